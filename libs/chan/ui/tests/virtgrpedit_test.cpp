// The virtual channels' group edit: the options dialog by type, the template the
// selected channels share, the querying rates that need a request, the output data
// type against each channel's raw type and invalid value, the stale data expiration,
// and the shared options with a Cat PCM channel's source counts.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "virt_fixture.h"

// Each type's group edit entry takes the selected channels; the tests below expect 0 when nothing
// is applied (Cancel, or a selection of another type) and 1 when an edit is written.
QEM_CAPI int32_t XDMS_VBUSGrpEdit(_ptrList *channels);
QEM_CAPI int32_t XDMS_CATPCMGrpEdit(_ptrList *channels);
QEM_CAPI int32_t XDMS_CATECMGrpEdit(_ptrList *channels);
QEM_CAPI int32_t XDMS_MPBSERGrpEdit(_ptrList *channels);
QEM_CAPI int32_t XDMS_DIOGPSGrpEdit(_ptrList *channels);
QEM_CAPI int32_t XDMS_DIOVBBGrpEdit(_ptrList *channels);

namespace {

using virttest::VirtTest;

// Each test starts from the base fixture plus boards 107 "VB1" and 108 "PCM1", so channels on
// connectors such as VB1.v001 or PCM1.v001 have a board to sit on.
class VirtGrpEdit : public VirtTest {
protected:
    void SetUp() override {
        VirtTest::SetUp();
        // A fatal failure in the base setup ends SetUp here, so no boards are added to a fixture
        // that is already broken.
        if (HasFatalFailure()) return;
        virtBoard(107, "VB1", {1, 2, 3});
        virtBoard(108, "PCM1", {1, 2});
    }
    void TearDown() override {
        // Releases the list from the last select call, so a test can leave its selection in place.
        PtrListDest(&sel);
        VirtTest::TearDown();
    }
    // Rebuilds sel from scratch on each call, so the list holds only the channels given. The
    // pointer returned is sel itself, and it goes stale at the next call.
    _ptrList *select(std::vector<_genchan *> cs) {
        PtrListDest(&sel);
        for (_genchan *c : cs) PtrListAdd(&sel, c);
        return sel;
    }
    // A type 107 channel whose Request is filled in. The active-query check in the rates edit asks
    // for a request on every channel.
    _genchan *requesting(const char *id, const char *conn) {
        _genchan *c = virt(107, id, conn);
        snprintf(rec(c)->Request, sizeof rec(c)->Request, "0x18EA00FE");
        return c;
    }
    _ptrList *sel = nullptr;
};

// For each type, the options dialog's caption, the rates label on button 16402 and the stale label
// are checked. The first option starts ticked, and Cancel returns 0 with the sample rate
// unchanged.
TEST_F(VirtGrpEdit, OptionsDialogNamesTheRatesByTypeAndCancelChangesNothing) {
    using GrpEditFn = int32_t (*)(_ptrList *);
    const struct {
        int code;
        GrpEditFn entry;
        const char *rates;
    } cases[] = {
        {107, XDMS_VBUSGrpEdit, "Query and Sample Rates"}, {108, XDMS_CATPCMGrpEdit, "Sample Rates"},
        {109, XDMS_CATECMGrpEdit, "Sample Rates"},         {111, XDMS_MPBSERGrpEdit, "Query and Sample Rates"},
        {117, XDMS_DIOGPSGrpEdit, "Query and Sample Rates"}, {119, XDMS_DIOVBBGrpEdit, "Query and Sample Rates"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.code);
        _genchan *c = virt(k.code, "a", "VB1.v001");
        const float rate = c->SampleRate;
        // The handler is registered before the entry runs and is invoked when that dialog opens.
        drv.onDialog(IDD_VIRTGRPOPTIONS, [&](CDialog &d) {
            EXPECT_EQ(caption(d), "Group Transducer Edit");
            EXPECT_EQ(text(d, 16402), k.rates);
            EXPECT_EQ(text(d, IDC_VIRTOPTSTALE), "Stale Data Expiration");
            EXPECT_EQ(drv.check(item(d, 16402)->m_hWnd), BST_CHECKED);
            drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(k.entry(select({c})), 0);
        EXPECT_EQ(c->SampleRate, rate);
        // Another type's selection is not this entry's: no dialog at all.
        _genchan *other = virt(k.code == 107 ? 108 : 107, "o", "VB1.v002");
        EXPECT_EQ(k.entry(select({other})), 0);
    }
    // Option 9 is outside the group options, so the generic edit returns 0 without any dialog.
    EXPECT_EQ(GenVirtXdcrGrpEdit(select({virt(107, "a", "VB1.v001")}), 9), 0) << "no such option";
}

// Each option button is paired with the dialog it must open. For 108, button 16402 opens 406
// rather than IDD_VIRTGRPRATES, and 109 reaches the stale dialog.
TEST_F(VirtGrpEdit, EachOptionOpensItsDialog) {
    const struct {
        int code, button;
        UINT dialog;
    } cases[] = {
        {107, 16402, IDD_VIRTGRPRATES}, {108, 16402, 406}, {107, 16404, 408},
        {107, 16405, 409},              {107, 16403, 407}, {107, 16406, IDD_VIRTGRPOUTPUT},
        {109, IDC_VIRTOPTSTALE, IDD_VIRTGRPSTALE},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << k.code << " " << k.button);
        // Type 107 channels go on VB1; the 108 and 109 channels go on PCM1.
        _genchan *c = virt(k.code, "a", k.code == 107 ? "VB1.v001" : "PCM1.v001");
        pickGroupOption(IDD_VIRTGRPOPTIONS, k.button);
        bool opened = false;
        drv.onDialog(k.dialog, [&](CDialog &d) {
            opened = true;
            drv.click(d, IDCANCEL);
        });
        // Picks the entry by code: 107 uses the VBUS entry, 108 the Cat PCM entry and 109 the Cat
        // ECM entry.
        EXPECT_EQ(k.code == 107 ? XDMS_VBUSGrpEdit(select({c})) : k.code == 108 ? XDMS_CATPCMGrpEdit(select({c}))
                                                                                : XDMS_CATECMGrpEdit(select({c})),
                  0);
        EXPECT_TRUE(opened);
    }
}

// Only a has "V", and b keeps "kPa" (see below). Both the full scale and the prerun dialogs then
// show "(Units vary!)", and Cancel leaves each channel's units as they were.
TEST_F(VirtGrpEdit, FullScaleOfDifferentUnitsSaysTheyVary) {
    _genchan *a = virt(107, "a", "VB1.v001");
    _genchan *b = virt(107, "b", "VB1.v002");
    snprintf(a->Units, sizeof a->Units, "V");
    for (int option : {kGrpFullScale, kGrpPrerun}) {
        SCOPED_TRACE(option);
        drv.onDialog(option == kGrpFullScale ? 408 : 409, [&](CDialog &d) {
            EXPECT_EQ(text(d, option == kGrpFullScale ? IDC_FSMAXUNITS : IDC_PRERUNUNITS), "(Units vary!)");
            drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(GenVirtXdcrGrpEdit(select({a, b}), option), 0);
    }
    EXPECT_STREQ(a->Units, "V");
    EXPECT_STREQ(b->Units, "kPa");
}

// The template's request comes from any selected channel, so querying can be switched
// on for a selection that opens on a channel without one; that channel then keeps all
// its rates, and No stops the channels after it.
TEST_F(VirtGrpEdit, ActiveQueryNeedsEachChannelsRequest) {
    // Each pass builds fresh channels, so the Yes and No runs do not share state.
    for (int answer : {IDYES, IDNO}) {
        SCOPED_TRACE(answer);
        _genchan *bare = virt(107, "bare", "VB1.v001");
        _genchan *a = requesting("a", "VB1.v002");
        _genchan *b = requesting("b", "VB1.v003");
        b->SampleRate = 20.0f; // the rates differ: none is selected
        int16_t count = 0;
        // The query rate the edit applies is expected to be the last entry of the rate list
        // fetched for code 111.
        const char *const *rates = GetChanSampleRateList(g.get(), 111, &count, nullptr);
        ASSERT_GT(count, 0);
        const float last = strtof(rates[count - 1], nullptr);
        float sampleRate = 0.0f;
        drv.onDialog(IDD_VIRTGRPRATES, [&](CDialog &d) {
            EXPECT_TRUE(enabled(d, IDC_VIRTQUERY));
            EXPECT_EQ(drv.check(item(d, IDC_VIRTQUERY)->m_hWnd), BST_UNCHECKED);
            EXPECT_EQ(text(d, IDC_SAMPLERATE), "");
            // With an empty sample rate, OK brings up TEXT_DLG_RATE_EMPTY and the dialog stays
            // open. The query box is then ticked and the first rate is picked.
            drv.click(d, IDOK); // no sample rate: refused
            drv.click(item(d, IDC_VIRTQUERY)->m_hWnd);
            pick(d, IDC_SAMPLERATE, 0);
            sampleRate = strtof(text(d, IDC_SAMPLERATE).c_str(), nullptr);
            drv.click(d, IDOK);
        });
        // Answers are used in queue order: OK for the empty-rate box, then Yes or No for the
        // question about bare's missing request.
        drv.answerBox(IDOK);
        drv.answerBox(answer);
        // The edit returns 1 even when No stops it.
        EXPECT_EQ(GenVirtXdcrGrpEdit(select({bare, a, b}), kGrpRate), 1);
        ASSERT_GE(drv.boxes.size(), 2u);
        EXPECT_EQ(drv.boxes[0].text, T("TEXT_DLG_RATE_EMPTY"));
        EXPECT_EQ(drv.boxes[1].text, F("TEXT_DLG_GRP_NO_REQUEST", "bare"));
        EXPECT_EQ(drv.boxes[1].caption, ChnString(kTextCaption));
        EXPECT_EQ(drv.boxes[1].type & MB_TYPEMASK, static_cast<UINT>(MB_YESNO));
        EXPECT_EQ(drv.boxes[1].type & MB_ICONMASK, static_cast<UINT>(MB_ICONQUESTION));
        // bare has no request, so it keeps its 10 and stays without a query.
        EXPECT_EQ(bare->SampleRate, 10.0f);
        EXPECT_EQ(rec(bare)->ActiveQuery, 0);
        for (_genchan *c : {a, b}) {
            SCOPED_TRACE(c->IDs[0]);
            const bool taken = answer == IDYES;
            // With Yes, a and b take the picked rate, the query and the last listed rate. With No,
            // both keep 10 and 20 with no query.
            EXPECT_EQ(c->SampleRate, taken ? sampleRate : c == a ? 10.0f : 20.0f);
            EXPECT_EQ(rec(c)->ActiveQuery, taken ? 1 : 0);
            EXPECT_EQ(rec(c)->QueryRate, taken ? last : 0.0f);
        }
        drv.boxes.clear();
    }
}

// The Cat PCM rates dialog (406) has no query box. The shared rate 10 is shown, and the picked
// rate reaches both channels with the query left off.
TEST_F(VirtGrpEdit, CatRatesTakeTheSampleRateOnly) {
    _genchan *a = virt(108, "a", "PCM1.v001");
    _genchan *b = virt(108, "b", "PCM1.v002");
    float chosen = 0.0f;
    drv.onDialog(406, [&](CDialog &d) {
        EXPECT_EQ(item(d, IDC_VIRTQUERY), nullptr);
        EXPECT_EQ(text(d, IDC_SAMPLERATE), "10");
        pick(d, IDC_SAMPLERATE, 0);
        chosen = strtof(text(d, IDC_SAMPLERATE).c_str(), nullptr);
        drv.click(d, IDOK);
    });
    EXPECT_EQ(GenVirtXdcrGrpEdit(select({a, b}), kGrpRate), 1);
    for (_genchan *c : {a, b}) {
        EXPECT_EQ(c->SampleRate, chosen);
        EXPECT_EQ(rec(c)->ActiveQuery, 0);
    }
}

TEST_F(VirtGrpEdit, OutputDataTypeGivesEachChannelItsOwnRawType) {
    // a converts to float, b outputs its raw 8 bits: the box starts unticked and the
    // label names no one raw type.
    _genchan *a = virt(107, "a", "VB1.v001");
    _genchan *b = virt(107, "b", "VB1.v002");
    // a outputs float (32). b is raw, with both its signal and channel types at 264.
    a->ChanDataType = 32;
    rec(b)->SigDataType = 264;
    b->ChanDataType = 264;
    drv.onDialog(IDD_VIRTGRPOUTPUT, [&](CDialog &d) {
        EXPECT_EQ(text(d, IDC_VIRTRAWTYPE), "[Signal Units]");
        EXPECT_EQ(drv.check(item(d, IDC_VIRTFLOAT)->m_hWnd), BST_UNCHECKED);
        drv.click(d, IDOK);
    });
    EXPECT_EQ(GenVirtXdcrGrpEdit(select({a, b}), kGrpDataType), 1);
    // OK with the float box unticked gives each channel its own raw type: a becomes 272, shown as
    // "[Uns16]" in its spec text, and b keeps 264.
    EXPECT_EQ(a->ChanDataType, 272);
    EXPECT_EQ(b->ChanDataType, 264);
    EXPECT_NE(std::string(a->SpecText).find("[Uns16]"), std::string::npos) << a->SpecText;
    // This pass ends with the float box ticked, so both channels go back to 32 with no message
    // box.
    answerGroupCheck(IDD_VIRTGRPOUTPUT, IDC_VIRTFLOAT, false, true);
    EXPECT_EQ(GenVirtXdcrGrpEdit(select({a, b}), kGrpDataType), 1);
    EXPECT_EQ(a->ChanDataType, 32);
    EXPECT_EQ(b->ChanDataType, 32);
    EXPECT_TRUE(drv.boxes.empty());
}

// Raw output needs the invalid value inside the raw range: a channel outside it stays
// converted, and No stops the channels after it.
TEST_F(VirtGrpEdit, RawOutputRefusedForAnInvalidValueOutsideTheRange) {
    for (int answer : {IDYES, IDNO}) {
        SCOPED_TRACE(answer);
        _genchan *out = virt(107, "out", "VB1.v001");
        _genchan *in = virt(107, "in", "VB1.v002");
        for (_genchan *c : {out, in}) c->ChanDataType = 32;
        // 70000 puts out's invalid value outside its raw range, while in keeps its own invalid
        // value.
        rec(out)->Invalid = 70000.0f;
        answerGroupCheck(IDD_VIRTGRPOUTPUT, IDC_VIRTFLOAT, true, false);
        drv.answerBox(answer);
        EXPECT_EQ(GenVirtXdcrGrpEdit(select({out, in}), kGrpDataType), 1);
        // Only one box appears, and it names out. Yes or No then decides whether in still switches
        // to raw 272.
        EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_DLG_GRP_INVALID", "out")});
        EXPECT_EQ(out->ChanDataType, 32);
        EXPECT_EQ(in->ChanDataType, answer == IDYES ? 272 : 32);
        drv.boxes.clear();
    }
}

TEST_F(VirtGrpEdit, StaleExpiration) {
    _genchan *a = virt(117, "a", "GPS1.v001");
    _genchan *b = virt(117, "b", "GPS1.v002");
    // Shared: shown; differing: empty, and an empty field is refused.
    drv.onDialog(IDD_VIRTGRPSTALE, [&](CDialog &d) {
        // a and b share an expiration of 5, which is shown. The dialog has no invalid-value field.
        EXPECT_EQ(text(d, IDC_VIRTSTALE), "5");
        EXPECT_EQ(item(d, IDC_VIRTINVALID), nullptr);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(GenVirtXdcrGrpEdit(select({a, b}), kGrpStale), 0);
    // b's 2 now differs from a's 5, so the field opens empty.
    rec(b)->Expires = 2.0f;
    drv.onDialog(IDD_VIRTGRPSTALE, [&](CDialog &d) {
        EXPECT_EQ(text(d, IDC_VIRTSTALE), "");
        // Each answer is queued before its click. An empty field gives kNotANumber and -1 gives
        // the negative-period box. 0 is accepted and written to both channels.
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
        typeIn(d, IDC_VIRTSTALE, "-1");
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
        typeIn(d, IDC_VIRTSTALE, "0");
        drv.click(d, IDOK);
    });
    EXPECT_EQ(GenVirtXdcrGrpEdit(select({a, b}), kGrpStale), 1);
    // The empty field holds no number: refused as a field is, before the period's check.
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{kNotANumber, T("TEXT_DLG_STALE_NEGATIVE")}));
    EXPECT_EQ(rec(a)->Expires, 0.0f);
    EXPECT_EQ(rec(b)->Expires, 0.0f);
}

// A calibrated Cat PCM channel's full scale is checked against its source counts; the
// refused channel keeps its limits and the edit goes on.
TEST_F(VirtGrpEdit, CatPcmFullScaleAgainstItsSourceCounts) {
    _genchan *narrow = virt(108, "narrow", "PCM1.v001");
    _genchan *wide = virt(108, "wide", "PCM1.v002");
    // Only wide gets a 16-bit source length. narrow keeps the fixture's length, against which 5000
    // counts conflicts.
    rec(wide)->SrcDataBitLength = 16;
    // Setting a calibration date puts the channels under the source-count check.
    for (_genchan *c : {narrow, wide}) snprintf(c->CalDate, sizeof c->CalDate, "2026-12-01");
    drv.onDialog(408, [&](CDialog &d) {
        typeIn(d, IDC_FSMAX, "5000");
        typeIn(d, IDC_FSMIN, "0");
        drv.click(d, IDOK);
    });
    drv.answerBox(IDNO); // do not use the values on narrow
    drv.answerBox(IDNO); // do not abort
    EXPECT_EQ(GenVirtXdcrGrpEdit(select({narrow, wide}), kGrpFullScale), 1);
    EXPECT_EQ(boxTexts(),
              (std::vector<std::string>{F("TEXT_DLG_GRP_FS_CONFLICT", "narrow"), T("TEXT_DLG_GRP_FS_ABORT")}));
    // narrow keeps its 100, while wide takes 5000 and shows "FS=0/5000" in its spec text.
    EXPECT_EQ(narrow->FSMax, 100.0f);
    EXPECT_EQ(wide->FSMax, 5000.0f);
    EXPECT_NE(std::string(wide->SpecText).find("FS=0/5000"), std::string::npos) << wide->SpecText;
}

TEST_F(VirtGrpEdit, MeasurementThroughTheEntry) {
    // GPS1 is added only here, for the type 117 channels the measurement edit reaches through the
    // DIOGPS entry.
    virtBoard(117, "GPS1", {1, 2});
    _genchan *a = virt(117, "a", "GPS1.v001");
    _genchan *b = virt(117, "b", "GPS1.v002");
    snprintf(b->Type, sizeof b->Type, "Speed");
    pickGroupOption(IDD_VIRTGRPOPTIONS, 16403);
    drv.onDialog(407, [&](CDialog &d) {
        // The types differ, so the field opens empty, while the shared units "kPa" are shown. The
        // typed values reach both channels and their spec texts.
        EXPECT_EQ(text(d, IDC_MEASTYPE), "") << "the types differ";
        EXPECT_EQ(text(d, IDC_UNITS), "kPa");
        typeIn(d, IDC_MEASTYPE, "Speed");
        typeIn(d, IDC_UNITS, "km/h");
        drv.click(d, IDOK);
    });
    EXPECT_EQ(XDMS_DIOGPSGrpEdit(select({a, b})), 1);
    for (_genchan *c : {a, b}) {
        EXPECT_STREQ(c->Type, "Speed");
        EXPECT_STREQ(c->Units, "km/h");
        EXPECT_NE(std::string(c->SpecText).find("km/h"), std::string::npos) << c->SpecText;
    }
}

// RTLD_DEFAULT searches the symbols already loaded. Each of the six prefixes must export its four
// operations, and both generic entries must be exported too.
TEST_F(VirtGrpEdit, EntriesAreFoundByName) {
    for (const char *prefix : {"XDMS_VBUS", "XDMS_CATPCM", "XDMS_CATECM", "XDMS_MPBSER", "XDMS_DIOGPS", "XDMS_DIOVBB"})
        for (const char *op : {"Config", "Display", "GrpEdit", "GroupAdd"}) {
            const std::string name = std::string(prefix) + op;
            EXPECT_NE(dlsym(RTLD_DEFAULT, name.c_str()), nullptr) << name;
        }
    for (const char *name : {"GenVirtDisplay", "GenVirtXdcrGrpEdit"})
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
}

} // namespace
