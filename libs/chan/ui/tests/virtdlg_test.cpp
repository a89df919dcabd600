// The virtual channels' setup entries and pages: only an existing channel is set up,
// the querying rate, the stale and invalid data fields, the output data type, the board
// warnings, a Cat PCM channel's full scale against its source counts, and the data base
// parameter view.
#include <gtest/gtest.h>

#include "virt_fixture.h"

// Each type's config entry; the tests call them with modes 1, 2 and 3.
QEM_CAPI int32_t XDMS_VBUSConfig(_genchan *c, int32_t mode, const char *, const char *);
QEM_CAPI int32_t XDMS_CATPCMConfig(_genchan *c, int32_t mode, const char *, const char *);
QEM_CAPI int32_t XDMS_CATECMConfig(_genchan *c, int32_t mode, const char *, const char *);
QEM_CAPI int32_t XDMS_MPBSERConfig(_genchan *c, int32_t mode, const char *, const char *);
QEM_CAPI int32_t XDMS_DIOGPSConfig(_genchan *c, int32_t mode, const char *, const char *);
QEM_CAPI int32_t XDMS_DIOVBBConfig(_genchan *c, int32_t mode, const char *, const char *);
QEM_CAPI int32_t XDMS_CATPCMDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                    int32_t flag);
QEM_CAPI int32_t XDMS_VBUSDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                  int32_t flag);

namespace {

using virttest::VirtTest;

using ConfigFn = int32_t (*)(_genchan *, int32_t, const char *, const char *);
// Pairs each type code with its config entry so one test can walk all six types.
const struct {
    int code;
    ConfigFn config;
} kConfigs[] = {{107, XDMS_VBUSConfig},   {108, XDMS_CATPCMConfig}, {109, XDMS_CATECMConfig},
                {111, XDMS_MPBSERConfig}, {117, XDMS_DIOGPSConfig}, {119, XDMS_DIOVBBConfig}};

class VirtDlg : public VirtTest {
protected:
    // Every test starts with VB1 (connectors 1 to 3 free) and PCM1 (1 and 2 free); the guard skips
    // this when the base setup already failed fatally.
    void SetUp() override {
        VirtTest::SetUp();
        if (HasFatalFailure()) return;
        virtBoard(107, "VB1", {1, 2, 3});
        virtBoard(108, "PCM1", {1, 2});
    }
    // Opens page 1 of the channel, lets `fill` work on it, presses OK and answers the
    // boxes with OK; the page's result.
    INT_PTR page1(_genchan *c, const std::function<void(CDialog &)> &fill, bool accepted = true) {
        // Types 108 and 109 use the Cat page template, which has no query group; the other four
        // use the querying page.
        const bool queries = rec(c)->Gen.XdcrType != 108 && rec(c)->Gen.XdcrType != 109;
        const UINT id = queries ? IDD_VIRTPAGE1 : IDD_VIRTCATPAGE1;
        int page2 = 0;
        CDlgVirtChanPage1 page(id, nullptr, c, rec(c), &page2, kVirtAll, c->NodeName, c->ConnID);
        // The handler captures by reference, which holds because page and fill outlive DoModal. On
        // a refusal the queued OK answers the box, the page stays open, and Cancel closes it so
        // DoModal returns IDCANCEL.
        drv.onDialog(id, [&](CDialog &d) {
            fill(d);
            if (!accepted) drv.answerBox(IDOK);
            drv.click(d, IDOK);
            if (!accepted) drv.click(d, IDCANCEL);
        });
        return page.DoModal();
    }
};

TEST_F(VirtDlg, NewChannelsAndCopiesComeOnlyFromGroupAdd) {
    for (const auto &k : kConfigs) {
        SCOPED_TRACE(k.code);
        _genchan *c = virt(k.code, "v1", k.code == 108 ? "PCM1.v001" : "VB1.v001");
        // Modes 1 and 3 return 0 on each type, with neither a box nor a dialog.
        for (int mode : {1, 3}) EXPECT_EQ(k.config(c, mode, nullptr, nullptr), 0);
        EXPECT_TRUE(drv.boxes.empty());
        EXPECT_TRUE(drv.failures.empty()) << "no dialog";
    }
    // Another type's channel is not this entry's.
    _genchan *other = virt(108, "p", "PCM1.v001");
    // Mode 2 opens the pages for the entry's own type, but on a 108 channel the 107 entry returns
    // 0.
    EXPECT_EQ(XDMS_VBUSConfig(other, 2, nullptr, nullptr), 0);
}

TEST_F(VirtDlg, PageOneOfAQueryingChannel) {
    _genchan *c = virt(107, "v1", "VB1.v002");
    // No request: querying cannot be switched on, and OK stores rate 0.
    rec(c)->ActiveQuery = 1;
    rec(c)->QueryRate = 5.0f;
    EXPECT_EQ(page1(c, [&](CDialog &d) {
                  EXPECT_EQ(caption(d), "Vehicle Bus Channel [1 of 2]");
                  EXPECT_EQ(text(d, IDC_CONNECTOR), "Node1:VB1.v002");
                  EXPECT_EQ(drv.check(item(d, IDC_VIRTQUERY)->m_hWnd), BST_UNCHECKED);
                  EXPECT_FALSE(enabled(d, IDC_VIRTQUERY));
                  EXPECT_FALSE(enabled(d, IDC_VIRTQUERYRATE));
                  EXPECT_EQ(text(d, IDC_VIRTQUERYRATE), "");
                  // virt's 12-bit "U" row is shown as its 16-bit raw type, with float output
                  // ticked.
                  EXPECT_EQ(text(d, IDC_VIRTRAWTYPE), "16 Bit Unsigned");
                  EXPECT_EQ(drv.check(item(d, IDC_VIRTFLOAT)->m_hWnd), BST_CHECKED);
                  EXPECT_EQ(text(d, IDC_VIRTSTALE), "5");
                  EXPECT_EQ(text(d, IDC_VIRTINVALID), "65535");
                  EXPECT_EQ(text(d, IDC_VIRTINVUNITS), "kPa");
              }),
              IDOK);
    EXPECT_EQ(rec(c)->ActiveQuery, 0);
    EXPECT_EQ(rec(c)->QueryRate, 0.0f);

    // A stored rate not in the list selects the last entry; a listed one selects itself.
    snprintf(rec(c)->Request, sizeof rec(c)->Request, "0x18EA00FE");
    int16_t count = 0;
    // At least two rates are needed so that the off-list case and the listed case select different
    // entries.
    const char *const *rates = GetChanSampleRateList(g.get(), 111, &count, nullptr);
    ASSERT_GT(count, 1);
    // A stored 3.33 is not in the list, so the last entry is shown and its parsed value is stored;
    // the first entry's own value is shown unchanged.
    for (const auto &[stored, listed] : std::vector<std::pair<float, std::string>>{
             {3.33f, rates[count - 1]}, {strtof(rates[0], nullptr), rates[0]}}) {
        // A variable of its own for the lambda: clang 14 cannot capture a structured binding.
        const std::string &shown = listed;
        SCOPED_TRACE(stored);
        rec(c)->ActiveQuery = 1;
        rec(c)->QueryRate = stored;
        EXPECT_EQ(page1(c, [&](CDialog &d) {
                      EXPECT_EQ(drv.check(item(d, IDC_VIRTQUERY)->m_hWnd), BST_CHECKED);
                      EXPECT_TRUE(enabled(d, IDC_VIRTQUERYRATE));
                      EXPECT_EQ(text(d, IDC_VIRTQUERYRATE), shown);
                  }),
                  IDOK);
        EXPECT_EQ(rec(c)->ActiveQuery, 1);
        EXPECT_EQ(rec(c)->QueryRate, strtof(shown.c_str(), nullptr));
    }
    // Unticking clears the rate; ticking again takes the last entry.
    EXPECT_EQ(page1(c, [&](CDialog &d) {
                  drv.click(item(d, IDC_VIRTQUERY)->m_hWnd);
                  EXPECT_FALSE(enabled(d, IDC_VIRTQUERYRATE));
                  EXPECT_EQ(text(d, IDC_VIRTQUERYRATE), "");
                  drv.click(item(d, IDC_VIRTQUERY)->m_hWnd);
                  EXPECT_EQ(text(d, IDC_VIRTQUERYRATE), rates[count - 1]);
                  drv.click(item(d, IDC_VIRTQUERY)->m_hWnd);
              }),
              IDOK);
    EXPECT_EQ(rec(c)->ActiveQuery, 0);
    EXPECT_EQ(rec(c)->QueryRate, 0.0f);
}

TEST_F(VirtDlg, StaleAndInvalidFields) {
    virtBoard(117, "GPS1", {1});
    struct Case {
        const char *stale, *invalid;
        const char *refusal; // null: accepted
        float expires, value;
    };
    // A null refusal means the page accepts. Refused cases keep virt's 65535 invalid value, and a
    // refused stale field keeps Expires at 5.
    const Case cases[] = {
        {"0", "100", nullptr, 0.0f, 100.0f},
        {"2.5", " 12 ", nullptr, 2.5f, 12.0f},
        {"-1", "100", "TEXT_DLG_STALE_NEGATIVE", 5.0f, 65535.0f},
        // What is not one number is refused as a field is, before the page's checks.
        {"abc", "100", kNotANumber, 5.0f, 65535.0f},
        {"", "100", kNotANumber, 5.0f, 65535.0f},
        {"5abc", "100", kNotANumber, 5.0f, 65535.0f},
        {"-", "100", kNotANumber, 5.0f, 65535.0f},
        {"1", "abc", kNotANumber, 1.0f, 65535.0f},
        {"1", "", kNotANumber, 1.0f, 65535.0f},
        {"1", "12abc", kNotANumber, 1.0f, 65535.0f},
        {"1", "1e40x", kNotANumber, 1.0f, 65535.0f},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.stale) + " / " + k.invalid);
        // A fresh channel for each case, so every unchanged value is virt's own.
        _genchan *c = virt(117, "g1", "GPS1.v001");
        drv.boxes.clear();
        const INT_PTR r = page1(
            c,
            [&](CDialog &d) {
                typeIn(d, IDC_VIRTSTALE, k.stale);
                typeIn(d, IDC_VIRTINVALID, k.invalid);
            },
            k.refusal == nullptr);
        EXPECT_EQ(r, k.refusal == nullptr ? IDOK : IDCANCEL);
        if (k.refusal != nullptr) {
            // Page refusals are text IDs looked up through T, while kNotANumber is compared as
            // given.
            EXPECT_EQ(boxTexts(), std::vector<std::string>{k.refusal == kNotANumber ? k.refusal : T(k.refusal)});
        }
        EXPECT_EQ(rec(c)->Expires, k.expires);
        EXPECT_EQ(rec(c)->Invalid, k.value);
    }
    // Without the channel's valid data flags the two fields stay off.
    _genchan *c = virt(117, "g1", "GPS1.v001");
    // With the flag cleared both fields are disabled whatever the record holds.
    c->HasValidFlags = 0;
    page1(c, [&](CDialog &d) {
        EXPECT_FALSE(enabled(d, IDC_VIRTSTALE));
        EXPECT_FALSE(enabled(d, IDC_VIRTINVALID));
    });
    // An invalid value outside the raw range of a channel that outputs raw data is told.
    c = virt(107, "v1", "VB1.v001");
    drv.boxes.clear();
    EXPECT_EQ(page1(
                  c,
                  [&](CDialog &d) {
                      // Float output starts ticked, so this click switches the channel to raw
                      // output; 70000 then lies outside 0..65535 and is refused with that range
                      // and the units.
                      drv.click(item(d, IDC_VIRTFLOAT)->m_hWnd);
                      typeIn(d, IDC_VIRTINVALID, "70000");
                  },
                  false),
              IDCANCEL);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_GENVIRT_INVALID_VALUE", 0.0, 65535.0, "kPa")});
}

TEST_F(VirtDlg, OutputDataTypeAndCatConnector) {
    _genchan *c = virt(108, "p1", "PCM1.v002");
    EXPECT_EQ(page1(c, [&](CDialog &d) {
                  EXPECT_EQ(caption(d), "Cat PCM Channel [1 of 2]");
                  // The Cat template lacks the query controls entirely, not merely disabled ones.
                  EXPECT_EQ(item(d, IDC_VIRTQUERY), nullptr) << "no query group";
                  // A Cat channel's connector list holds only its own connector and cannot be
                  // changed.
                  EXPECT_EQ(drv.items(item(d, IDC_CONNECTOR)->m_hWnd), std::vector<std::string>{"Node1:PCM1.v002"});
                  EXPECT_FALSE(enabled(d, IDC_CONNECTOR));
                  // Unticking float output stores the raw type 272; the second page opens
                  // unchecked, and ticking again stores 32.
                  drv.click(item(d, IDC_VIRTFLOAT)->m_hWnd);
              }),
              IDOK);
    EXPECT_EQ(c->ChanDataType, 272);
    EXPECT_EQ(page1(c, [&](CDialog &d) {
                  EXPECT_EQ(drv.check(item(d, IDC_VIRTFLOAT)->m_hWnd), BST_UNCHECKED);
                  drv.click(item(d, IDC_VIRTFLOAT)->m_hWnd);
              }),
              IDOK);
    EXPECT_EQ(c->ChanDataType, 32);
}

// Every warning is answered with OK and the page still returns IDOK.
TEST_F(VirtDlg, BoardWarningsDoNotStopThePage) {
    struct Case {
        const char *conn;
        std::string warning;
    };
    virtBoard(119, "DVB1", {1});
    // PCM1 is of the channel's own kind and raises no box; XX9 is no board; DVB1 is an MS_DIOVBB
    // board where MS_CATPCM is expected.
    const Case cases[] = {
        {"PCM1.v001", ""},
        {"XX9.v001", F("TEXT_DLG_HARD_UNDEF", "XX9")},
        {"DVB1.v001", FormatString(ChnString(kTextBoardKind), "DVB1.v001", "MS_DIOVBB", "MS_CATPCM")},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.conn);
        // A Cat channel's connector is its own, whatever board it names.
        _genchan *c = virt(108, "p1", k.conn);
        drv.boxes.clear();
        if (!k.warning.empty()) drv.answerBox(IDOK);
        EXPECT_EQ(page1(c, [](CDialog &) {}), IDOK);
        if (k.warning.empty()) {
            EXPECT_TRUE(drv.boxes.empty()) << boxTexts()[0];
        } else {
            EXPECT_EQ(boxTexts(), std::vector<std::string>{k.warning});
        }
    }
}

// 12 source bits count up to 4095, so a full scale of 4000 fits and 5000 conflicts. 16 and 40 bits
// accept 5000.
TEST_F(VirtDlg, CatPcmFullScaleAgainstItsSourceCounts) {
    struct Case {
        int32_t bits;
        float fsMax;
        bool conflict;
    };
    const Case cases[] = {{12, 4000.0f, false}, {12, 5000.0f, true}, {16, 5000.0f, false}, {40, 5000.0f, false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.bits << " bits, " << k.fsMax);
        _genchan *c = virt(108, "p1", "PCM1.v001");
        rec(c)->SrcDataBitLength = k.bits;
        snprintf(c->CalDate, sizeof c->CalDate, "2026-12-01");
        drv.boxes.clear();
        // Built on the heap so the handler can call ReadFullScale on the page while it is modal.
        auto page = std::make_unique<CDlgVirtChanPage2>(nullptr, c, rec(c), nullptr, nullptr, kSetAll);
        int read = -1;
        drv.onDialog(IDD_VIRTPAGE2, [&](CDialog &d) {
            EXPECT_EQ(caption(d), "Cat PCM Channel <p1> [2 of 2]");
            typeIn(d, IDC_FSMAX, FormatString("%g", static_cast<double>(k.fsMax)).c_str());
            typeIn(d, IDC_FSMIN, "0");
            // The conflict box is answered No, and ReadFullScale still returns 1.
            if (k.conflict) drv.answerBox(IDNO);
            read = page->ReadFullScale();
            // The dialog is closed directly because only the full scale read is under test.
            d.EndDialog(IDCANCEL);
        });
        page->DoModal();
        EXPECT_EQ(read, 1);
        if (k.conflict) {
            ASSERT_EQ(drv.boxes.size(), 1u);
            EXPECT_NE(drv.boxes[0].text.find("4095"), std::string::npos) << drv.boxes[0].text;
        } else {
            EXPECT_TRUE(drv.boxes.empty()) << boxTexts()[0];
        }
    }
}

TEST_F(VirtDlg, ConfigRunsBothPagesAndRebuildsTheDescription) {
    virtBoard(111, "SER1", {1, 2, 3});
    _genchan *c = virt(111, "s1", "SER1.v003");
    // The spec text must already exist, since 8 bytes are written into it.
    ASSERT_NE(c->SpecText, nullptr);
    snprintf(c->SpecText, 8, "old");
    // Page 1, page 2 and page 1 again, then page 2 with OK: the typed description must survive the
    // round trip.
    drv.onDialog(IDD_VIRTPAGE1, [&](CDialog &d) {
        typeIn(d, IDC_DESCRIPTION, "Engine Hours");
        drv.click(d, IDC_PAGE2);
    });
    drv.onDialog(IDD_VIRTPAGE2, [&](CDialog &d) {
        EXPECT_EQ(caption(d), "MPB Serial Channel <s1> [2 of 2]");
        drv.click(d, IDC_PAGE1);
    });
    drv.onDialog(IDD_VIRTPAGE1, [&](CDialog &d) {
        EXPECT_EQ(text(d, IDC_DESCRIPTION), "Engine Hours");
        drv.click(d, IDC_PAGE2);
    });
    drv.onDialog(IDD_VIRTPAGE2, [&](CDialog &d) { drv.click(d, IDOK); });
    // Mode 2 runs both pages and returns 1 on OK. The spec text is rebuilt from float output and
    // virt's 0 to 100 kPa range.
    EXPECT_EQ(XDMS_MPBSERConfig(c, 2, nullptr, nullptr), 1);
    EXPECT_STREQ(c->Description, "Engine Hours");
    EXPECT_STREQ(c->SpecText, "[Flt32] FS=0/100 kPa");
    // Cancel on either page ends with 0.
    drv.onDialog(IDD_VIRTPAGE1, [&](CDialog &d) { drv.click(d, IDC_PAGE2); });
    drv.onDialog(IDD_VIRTPAGE2, [&](CDialog &d) { drv.click(d, IDCANCEL); });
    // Cancel on page 2 returns 0.
    EXPECT_EQ(XDMS_MPBSERConfig(c, 2, nullptr, nullptr), 0);
}

TEST_F(VirtDlg, DataBaseInfo) {
    _genchan *c = virt(107, "v1", "VB1.v001");
    // The checksum appears as eight hex digits, 0x00001234, after the interface and data base
    // lines.
    rec(c)->DBChecksum = 0x1234;
    // Both handlers are registered before DoModal: the info button opens the parameter view, and
    // page 1 is cancelled once it closes.
    drv.onDialog(IDD_VIRTPAGE1, [&](CDialog &d) {
        drv.click(d, IDC_VIRTDBINFO);
        d.EndDialog(IDCANCEL);
    });
    drv.onDialog(IDD_VIRTDBINFO, [&](CDialog &d) {
        EXPECT_EQ(caption(d), "Vehicle Bus Data Base Parameters");
        const std::string t = text(d, IDC_VIRTDBTEXT);
        EXPECT_EQ(t.rfind("Hardware Interface = CAN\r\nData Base File = engine\r\nData Base Checksum = 0x00001234\r\n", 0),
                  0u)
            << t;
        drv.click(d, IDOK);
    });
    CDlgVirtChanPage1 page(IDD_VIRTPAGE1, nullptr, c, rec(c), nullptr, kVirtAll, nullptr, nullptr);
    page.DoModal();
}

TEST_F(VirtDlg, DisplayBelowTheViewsMinimumRateOpensNothing) {
    struct Case {
        int kind;
        float rate;
        std::string refusal;
    };
    // Kind 2 at 4 Hz is refused with a minimum of 5, and kind 3 at 40 Hz with a minimum of 50.
    const Case cases[] = {{2, 4.0f, F("TEXT_SCOPE_NOT_AVAIL", 5.0)}, {3, 40.0f, F("TEXT_SPECTRUM_NOT_AVAIL", 50.0)}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.kind);
        _genchan *c = virt(108, "p1", "PCM1.v001");
        c->SampleRate = k.rate;
        drv.boxes.clear();
        drv.answerBox(IDOK);
        // A refused view returns 0 after the single box.
        EXPECT_EQ(XDMS_CATPCMDisplay(c, nullptr, 0, k.kind, 0.0f, 0), 0);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{k.refusal});
    }
    // Another type's channel is not this entry's.
    _genchan *c = virt(108, "p1", "PCM1.v001");
    // The 107 display entry returns 0 on a 108 channel.
    EXPECT_EQ(XDMS_VBUSDisplay(c, nullptr, 0, 1, 0.0f, 0), 0);
}

} // namespace
