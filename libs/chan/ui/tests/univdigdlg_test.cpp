// The universal digital input pages: the default types and their connectors, the mode
// [data type] list held to the connector kinds, the threshold rules, the connector
// suffixes of each mode, the bit-wise input's fixed scaling, the group edit's refusals
// and conflicts, and the entries found by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "dlg_fixture.h"
#include "qem_hardmods.h"

// Drives the universal digital input channel pages through a scripted dialog driver. Most tests
// build a board from a chosen free-connector table, place or create channels, and queue page
// scripts and message-box answers. They then call page 1, the config entry, the group edit or the
// display entry. Each test checks what the pages showed, which boxes appeared and what the channel
// records hold afterwards. Answers must be queued before the call that raises their boxes, in the
// order the boxes are asked.
QEM_CAPI int32_t XDMS_UDBINInit(_genchan *c);
QEM_CAPI int32_t XDMS_UDBINConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn);
QEM_CAPI int32_t XDMS_UDBINDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                   int32_t flag);
QEM_CAPI int UnivDigXdcrGrpEdit(_ptrList *channels, int option);
QEM_CAPI int32_t XDMS_UDBINGrpEdit(_ptrList *channels);

namespace {

using dlgtest::DlgTest;

// Page-1 control IDs. IDC_PROP through IDC_USER are consecutive, so a button's offset from
// IDC_PROP is the threshold mode the page stores: for example IDC_USER - IDC_PROP = 3.
constexpr int IDC_PROP = 16550, IDC_TTL = 16551, IDC_ZERO = 16552, IDC_USER = 16553;
constexpr int IDC_UPPER = 16554, IDC_LOWER = 16555, IDC_POWER = 16556, IDC_INTPERIOD = 16559;
// Dialog resources of page 1 and page 2, used as the keys when hooking scripts with drv.onDialog.
constexpr UINT kPage1 = 488, kPage2 = 427;

// Positions in a universal digital board's free table (1-based, as the fixture takes
// them): pulse counters .pc01A-.pc16B, quadrature decoders .qd01-.qd16, digital inputs
// .di01A-.di16B.
int pcAt(int n, char side) { return (n - 1) * 2 + (side - 'A') + 1; }
// Quadrature slots follow the 32 pulse-counter slots, so qdAt(1) = 33 and qdAt(16) = 48. Digital
// inputs follow those: diAt(3, 'B') = 48 + 4 + 1 + 1 = 54. Likewise pcAt(2, 'B') = 2 + 1 + 1 = 4.
int qdAt(int n) { return 32 + n; }
int diAt(int n, char side) { return 48 + (n - 1) * 2 + (side - 'A') + 1; }

// Fixture for page 1, the config entry and the group edits of XDMS_UDBIN channels on a board of
// type MS_UDB under node Node1.
class UnivDigDlg : public DlgTest {
protected:
    // Bridges a board and gives it a zeroed module record owned by mods. A deque keeps each
    // earlier record at its address when later ones are added, so ModRec pointers stay valid.
    // Tests that rebuild the board clear boards and mods together.
    _genhard *udbBoard(const char *id, const std::vector<int> &free) {
        _genhard *h = bridgeBoard(id, free, "Node1", "MS_UDB");
        _udbmod &m = mods.emplace_back();
        memset(&m, 0, sizeof m);
        h->ModRec = &m;
        return h;
    }
    // A channel of the mode and data type on a connector, with a two-step table page 2
    // accepts; not in the lists.
    _genchan *udb(const char *id, const char *conn, int mode = 3, int dataType = 32) {
        // Every channel starts as a 100 Hz frequency channel with units Hz. The tests that check
        // units rely on that default.
        _genchan *c = placedChan("XDMS_UDBIN", XDMS_UDBINInit, id, conn, "MS_UDB", 100.0f, "Frequency", "Hz");
        rec(c)->XdcrMode = mode;
        c->ChanDataType = dataType;
        rec(c)->Gen.Step[0] = {2, 0.0f, 0.0f};
        rec(c)->Gen.Step[1] = {3, 1.0f, 1.0f};
        rec(c)->Gen.CalSlope = 1.0f;
        c->FSMin = 0.0f;
        // A full scale of 0 to 1000 matches what fillPage2 types, so page 2 sees no change of
        // range.
        c->FSMax = 1000.0f;
        return c;
    }
    // Valid only for channels made with XDMS_UDBINInit, whose XdcrRec is the universal digital
    // record.
    static _univdigxdcr *rec(_genchan *c) { return static_cast<_univdigxdcr *>(c->XdcrRec); }
    // The script is registered before DoModal so that it runs when the page opens. Without a
    // caller flag, a local one stands in. With one, the caller can read after OK whether page 2 is
    // still wanted.
    INT_PTR runPage1(_genchan *c, const std::function<void(CDialog &)> &script, int *page2 = nullptr) {
        int flag = 0;
        CDlgUnivDigPage1 dlg(nullptr, c, c->XdcrRec, page2 != nullptr ? page2 : &flag, nullptr, nullptr);
        drv.onDialog(kPage1, script);
        return dlg.DoModal();
    }
    // Two defined-value points, 0→0 and 1000→1000, plus a full scale of 0 to 1000: values page 2
    // accepts as they stand.
    void fillPage2(CDialog &d) {
        pickText(d, IDC_CALMODE1, "Defined Value");
        typeIn(d, IDC_CALENG1, "0");
        typeIn(d, IDC_CALSIG1, "0");
        pickText(d, IDC_CALMODE2, "Defined Value");
        typeIn(d, IDC_CALENG2, "1000");
        typeIn(d, IDC_CALSIG2, "1000");
        typeIn(d, IDC_FSMAX, "1000");
        typeIn(d, IDC_FSMIN, "0");
    }
    // Returns the entries of a list or combo control, in the order shown.
    std::vector<std::string> rows(CDialog &d, int id) { return drv.items(item(d, id)->m_hWnd); }
    // Queues count OK answers, one per message box the next call is expected to raise.
    void answerBoxes(int count) {
        for (int i = 0; i < count; ++i) drv.answerBox(IDOK);
    }
    // Module records of the boards built so far, one per udbBoard call.
    std::deque<_udbmod> mods;
};

// Mode 5 with data type 288 must show as "Pulse Rate [Uns32]". The connector list holds only the
// single free pulse-counter connector, which is also the channel's own.
TEST_F(UnivDigDlg, ModeListShowsTheNineEntries) {
    udbBoard("udb1", {pcAt(1, 'A')});
    _genchan *c = udb("f1", "udb1.pc01A", 5, 288);
    runPage1(c, [&](CDialog &d) {
        EXPECT_EQ(caption(d), "Universal Digital Input Channel [1 of 2]");
        EXPECT_EQ(rows(d, IDC_DATATYPE),
                  (std::vector<std::string>{"Bitwise Input [Uns8]", "Time Period [Uns32]", "Time Period [Flt32]",
                                            "Frequency [Flt32]", "Duty Cycle [Flt32]", "Pulse Rate [Uns32]",
                                            "Pulse Rate [Flt32]", "Quad Decoder [Int32]", "Quad Decoder [Flt32]"}));
        EXPECT_EQ(text(d, IDC_DATATYPE), "Pulse Rate [Uns32]");
        EXPECT_EQ(rows(d, IDC_CONNECTOR), std::vector<std::string>{"Node1:udb1.pc01A"});
        EXPECT_EQ(text(d, IDC_CONNECTOR), "Node1:udb1.pc01A");
        // The integration period list has eight entries but is shown read-only here, as is the
        // proportional threshold button.
        EXPECT_EQ(rows(d, IDC_INTPERIOD).size(), 8u);
        EXPECT_EQ(text(d, IDC_INTPERIOD), "2621.44MS");
        EXPECT_FALSE(enabled(d, IDC_INTPERIOD));
        EXPECT_FALSE(enabled(d, IDC_PROP));
        EXPECT_EQ(rows(d, IDC_POWER), (std::vector<std::string>{"5 Volt @ 200 ma", "12 Volt @ 120 ma"}));
        EXPECT_TRUE(enabled(d, IDC_DATATYPE));
        drv.click(d, IDCANCEL);
    });
}

TEST_F(UnivDigDlg, ThresholdsOpenAsTheirLimitsAllow) {
    struct Case {
        int mode, upper, lower;
        int button;          // checked on opening
        const char *up, *lo; // shown
        bool editable;
    };
    // Proportional (mode 0) opens as TTL with the TTL preset 1800/800. TTL or zero mode whose
    // stored limits differ from the preset (700 or -400) opens as User with the limits editable.
    // User opens as User whatever its limits are.
    const Case cases[] = {
        {0, 0, 0, IDC_TTL, "1800", "800", false},       {1, 1800, 800, IDC_TTL, "1800", "800", false},
        {1, 1800, 700, IDC_USER, "1800", "700", true},  {2, 500, -500, IDC_ZERO, "500", "-500", false},
        {2, 500, -400, IDC_USER, "500", "-400", true},  {3, 1800, 800, IDC_USER, "1800", "800", true},
    };
    udbBoard("udb1", {pcAt(1, 'A')});
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.mode << " " << k.upper << "/" << k.lower);
        _genchan *c = udb("t1", "udb1.pc01A");
        rec(c)->ThresholdMode = k.mode;
        rec(c)->UpperThreshold = k.upper;
        rec(c)->LowerThreshold = k.lower;
        // Clears the box log so that each case starts counting from none.
        drv.boxes.clear();
        int page2 = 0;
        EXPECT_EQ(runPage1(
                      c,
                      [&](CDialog &d) {
                          for (int id : {IDC_PROP, IDC_TTL, IDC_ZERO, IDC_USER})
                              EXPECT_EQ(drv.check(item(d, id)->m_hWnd), id == k.button ? BST_CHECKED : BST_UNCHECKED);
                          EXPECT_EQ(text(d, IDC_UPPER), k.up);
                          EXPECT_EQ(text(d, IDC_LOWER), k.lo);
                          EXPECT_EQ(enabled(d, IDC_UPPER), k.editable);
                          EXPECT_EQ(enabled(d, IDC_LOWER), k.editable);
                          drv.click(d, IDOK);
                      },
                      &page2),
                  IDOK);
        // What the page showed is what OK stores: a proportional setup comes back as TTL.
        EXPECT_EQ(rec(c)->ThresholdMode, k.button - IDC_PROP);
        // Compared as decimal strings, so the sign of "-500" is checked as well.
        EXPECT_EQ(std::to_string(rec(c)->UpperThreshold), k.up);
        EXPECT_EQ(std::to_string(rec(c)->LowerThreshold), k.lo);
    }
}

TEST_F(UnivDigDlg, ThresholdButtonsSetTheirLimits) {
    udbBoard("udb1", {pcAt(1, 'A')});
    _genchan *c = udb("t1", "udb1.pc01A");
    // One page run clicks through Zero, User and TTL in turn, checking the fields after each
    // click.
    runPage1(c, [&](CDialog &d) {
        struct Step {
            int button;
            const char *up, *lo;
            bool editable;
        };
        // User takes over the limits the previous button left (500/-500 after Zero) and only
        // unlocks them. Zero and TTL write their presets and lock the fields.
        const Step steps[] = {{IDC_ZERO, "500", "-500", false},
                              {IDC_USER, "500", "-500", true},
                              {IDC_TTL, "1800", "800", false}};
        for (const Step &s : steps) {
            SCOPED_TRACE(s.button);
            drv.click(item(d, s.button)->m_hWnd);
            EXPECT_EQ(text(d, IDC_UPPER), s.up);
            EXPECT_EQ(text(d, IDC_LOWER), s.lo);
            EXPECT_EQ(enabled(d, IDC_UPPER), s.editable);
            // No threshold choice unlocks the integration period for this frequency channel.
            EXPECT_FALSE(enabled(d, IDC_INTPERIOD));
        }
        drv.click(d, IDCANCEL);
    });
}

TEST_F(UnivDigDlg, UserLimitsReadAsIntegers) {
    struct Case {
        const char *upper, *lower;
        int stored;          // the upper limit stored, when accepted
        const char *refusal; // the message, null when accepted
        int boxes;           // shown in all
    };
    // What is not one whole number is refused as a field is, before the page's checks.
    const char *const integer = "Please enter an integer.";
    // Accepted rows raise no box except the off-step note for 12. Refused rows raise exactly the
    // integer message. Text with trailing junk ("5abc", "3x") is refused, as are an empty field, a
    // lone minus sign and an out-of-range exponent form.
    const Case cases[] = {
        // 12 is off the board's 20 mv steps: the page says so and still closes.
        {"1200", "-200", 1200, nullptr, 0}, {"12", "-200", 12, nullptr, 1}, {"12.5", "-200", 0, integer, 1},
        {"", "-200", 0, integer, 1},        {"1200", "", 0, integer, 1},    {"abc", "-200", 0, integer, 1},
        {"5abc", "-200", 0, integer, 1},    {"1200", "3x", 0, integer, 1},  {"-", "-200", 0, integer, 1},
        {"1e40x", "-200", 0, integer, 1},
    };
    udbBoard("udb1", {pcAt(1, 'A')});
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "'" << k.upper << "' '" << k.lower << "'");
        _genchan *c = udb("t1", "udb1.pc01A");
        // Values from udb's defaults, kept to show that a refusal leaves the record alone.
        const int32_t upperBefore = rec(c)->UpperThreshold, lowerBefore = rec(c)->LowerThreshold;
        drv.boxes.clear();
        // One queued answer per expected box: the off-step note or the integer refusal.
        answerBoxes(k.boxes);
        int page2 = 0;
        runPage1(
            c,
            [&](CDialog &d) {
                drv.click(item(d, IDC_USER)->m_hWnd);
                typeIn(d, IDC_UPPER, k.upper);
                typeIn(d, IDC_LOWER, k.lower);
                drv.click(d, IDOK);
                // After a refusal the page stays open, so the script must cancel to end DoModal.
                if (k.refusal != nullptr) drv.click(d, IDCANCEL);
            },
            &page2);
        bool told = false;
        for (const auto &t : boxTexts()) told = told || (k.refusal != nullptr && t == k.refusal);
        EXPECT_EQ(told, k.refusal != nullptr);
        EXPECT_EQ(drv.boxes.size(), static_cast<size_t>(k.boxes));
        // When only the lower field is bad, only the lower limit is asserted. The upper limit is
        // left unchecked in that row.
        if (k.refusal != nullptr && std::string(k.upper) != "1200") {
            EXPECT_EQ(rec(c)->UpperThreshold, upperBefore);
            EXPECT_EQ(rec(c)->LowerThreshold, lowerBefore);
        } else if (k.refusal != nullptr) {
            EXPECT_EQ(rec(c)->LowerThreshold, lowerBefore);
        } else {
            // Typing limits after the User click stores mode 3 with both values as typed.
            EXPECT_EQ(rec(c)->ThresholdMode, 3);
            EXPECT_EQ(rec(c)->UpperThreshold, k.stored);
            EXPECT_EQ(rec(c)->LowerThreshold, -200);
        }
    }
}

TEST_F(UnivDigDlg, ConnectorSuffixMustFitTheMode) {
    struct Case {
        int entry; // mode [data type] row
        const char *conn;
        bool accepted;
    };
    // Entry 0 (bitwise) takes di01A to di16B only, entry 3 (frequency) takes pulse counters, and
    // entry 7 (quad decoder) takes qd01 to qd16 with no side letter. A name with no dot fits no
    // mode.
    const Case cases[] = {
        {0, "udb1.di16B", true}, {0, "udb1.di01A", true},  {0, "udb1.di17A", false}, {0, "udb1.di16C", false},
        {0, "udb1.pc01A", false}, {3, "udb1.pc16B", true}, {3, "udb1.qd01", false},  {7, "udb1.qd16", true},
        {7, "udb1.qd17", false}, {7, "udb1.qd01A", false}, {5, "udb1", false},
    };
    // One free connector of each kind, so every mode has something to list.
    udbBoard("udb1", {pcAt(1, 'A'), qdAt(1), diAt(1, 'A')});
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.entry << " " << k.conn);
        _genchan *c = udb("s1", "udb1.pc01A");
        drv.boxes.clear();
        if (!k.accepted) drv.answerBox(IDOK);
        // The part from the dot on, for example ".di17A". It is empty for "udb1", which has no
        // dot, and the refusal text is built from it.
        const std::string suffix = strchr(k.conn, '.') != nullptr ? strchr(k.conn, '.') : "";
        runPage1(c, [&](CDialog &d) {
            pick(d, IDC_DATATYPE, k.entry);
            // The list offers only free connectors; a stored setup may name any.
            const std::string row = std::string("Node1:") + k.conn;
            static_cast<CComboBox *>(item(d, IDC_CONNECTOR))->AddString(row.c_str());
            pickText(d, IDC_CONNECTOR, row);
            drv.click(d, IDOK);
            // A refused suffix keeps the page open, so the script cancels it after the single box.
            if (!k.accepted) drv.click(d, IDCANCEL);
        });
        bool refused = false;
        for (const auto &t : boxTexts()) refused = refused || t == F("TEXT_DLG_BAD_SUFFIX", suffix.c_str());
        EXPECT_EQ(refused, !k.accepted);
        EXPECT_EQ(drv.boxes.size(), k.accepted ? 0u : 1u);
    }
}

TEST_F(UnivDigDlg, ModeChangeKeepsOrRefillsTheConnector) {
    struct Case {
        std::vector<int> free;
        const char *entry;
        std::vector<std::string> rows; // the connector list after the change
        const char *shown;             // the entry shown after the change
        bool refused;
    };
    // Picking a mode refills the connector list with the free connectors of its kind and selects
    // the first. When none exists, the first and third rows here show the list and entry being put
    // back: the pulse-counter list, and "Frequency [Flt32]" in place of the bitwise entry.
    const Case cases[] = {
        {{pcAt(1, 'A'), pcAt(2, 'B'), qdAt(3), qdAt(4)},
         "Pulse Rate [Uns32]",
         {"Node1:udb1.pc01A", "Node1:udb1.pc02B"},
         "Pulse Rate [Uns32]",
         false},
        {{pcAt(1, 'A'), pcAt(2, 'B'), qdAt(3), qdAt(4)},
         "Quad Decoder [Int32]",
         {"Node1:udb1.qd03", "Node1:udb1.qd04"},
         "Quad Decoder [Int32]",
         false},
        {{pcAt(1, 'A')}, "Bitwise Input [Uns8]", {"Node1:udb1.pc01A"}, "Frequency [Flt32]", true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.entry);
        // Each case needs its own free table, so the previous udb1 board and its module record are
        // dropped first.
        boards.clear();
        mods.clear();
        udbBoard("udb1", k.free);
        _genchan *c = udb("m1", "udb1.pc01A");
        drv.boxes.clear();
        if (k.refused) drv.answerBox(IDOK);
        runPage1(c, [&](CDialog &d) {
            EXPECT_EQ(text(d, IDC_DATATYPE), "Frequency [Flt32]");
            pickText(d, IDC_DATATYPE, k.entry);
            EXPECT_EQ(rows(d, IDC_CONNECTOR), k.rows);
            EXPECT_EQ(text(d, IDC_CONNECTOR), k.rows[0]);
            EXPECT_EQ(text(d, IDC_DATATYPE), k.shown);
            drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(boxTexts(), k.refused ? std::vector<std::string>{T("TEXT_DLG_UDBMODE_NO_CONN")}
                                        : std::vector<std::string>{});
        // The mode the change stored stays, even though the page was cancelled.
        EXPECT_EQ(rec(c)->XdcrMode, k.refused ? 3 : std::string(k.entry).find("Quad") == 0 ? 6 : 5);
    }
}

TEST_F(UnivDigDlg, BitwiseInputSkipsPageTwoAndFixesItsScaling) {
    udbBoard("udb1", {diAt(3, 'B')});
    _genchan *c = udb("b1", "udb1.pc01A");
    // An empty calibration date together with a non-default range, prerun zero and slope, all of
    // which the bitwise choice must overwrite.
    snprintf(c->CalDate, sizeof c->CalDate, "%s", "");
    c->FSMin = -5.0f;
    c->FSMax = 50.0f;
    rec(c)->Gen.PrerunZeroMode = 1;
    rec(c)->Gen.PrerunZeroValue = 3.0f;
    rec(c)->Gen.CalSlope = 7.0f;
    // Starts set, so the expectation that it reads 0 after OK shows the bitwise input clearing the
    // page-2 request.
    int page2 = 1;
    EXPECT_EQ(runPage1(
                  c,
                  [&](CDialog &d) {
                      // OK starts disabled and is enabled by picking the bitwise entry, which also
                      // disables page 2.
                      EXPECT_FALSE(enabled(d, IDOK));
                      pickText(d, IDC_DATATYPE, "Bitwise Input [Uns8]");
                      // The channel sat on pc01A, but the bitwise mode lists only digital inputs
                      // and takes the one free, di03B.
                      EXPECT_EQ(text(d, IDC_CONNECTOR), "Node1:udb1.di03B");
                      EXPECT_FALSE(enabled(d, IDC_PAGE2));
                      EXPECT_TRUE(enabled(d, IDOK));
                      drv.click(d, IDOK);
                  },
                  &page2),
              IDOK);
    EXPECT_EQ(page2, 0);
    EXPECT_EQ(rec(c)->XdcrMode, 1);
    // OK stores data type 264 and marks the channel logical. Scaling is fixed to a 0 to 1 range
    // with unit slope and zero intercept, the two-step table is reset to 0 and 1, prerun zero is
    // turned off and the date is set to "n/a".
    EXPECT_EQ(c->ChanDataType, 264);
    EXPECT_EQ(c->IsLogical, 1);
    EXPECT_STREQ(rec(c)->Gen.SigUnits, "logic");
    EXPECT_STREQ(c->ConnID, "udb1.di03B");
    EXPECT_EQ(c->FSMin, 0.0f);
    EXPECT_EQ(c->FSMax, 1.0f);
    EXPECT_STREQ(c->CalDate, "n/a");
    EXPECT_EQ(rec(c)->Gen.CalSlope, 1.0f);
    EXPECT_EQ(rec(c)->Gen.CalIntercept, 0.0f);
    EXPECT_EQ(rec(c)->Gen.Step[0].Mode, 2);
    EXPECT_EQ(rec(c)->Gen.Step[0].EngValue, 0.0f);
    EXPECT_EQ(rec(c)->Gen.Step[1].Mode, 3);
    EXPECT_EQ(rec(c)->Gen.Step[1].EngValue, 1.0f);
    EXPECT_EQ(rec(c)->Gen.Step[1].SigValue, 1.0f);
    EXPECT_EQ(rec(c)->Gen.PrerunZeroMode, 0);
    EXPECT_EQ(rec(c)->Gen.PrerunZeroValue, 0.0f);
}

TEST_F(UnivDigDlg, BlankChannelOnAQuadConnectorNeedsAQuadMode) {
    udbBoard("udb1", {qdAt(2), qdAt(5)});
    // Created but not placed, so the config call must choose its type and connector.
    _genchan *c = newChan("XDMS_UDBIN", XDMS_UDBINInit);
    snprintf(c->Type, sizeof c->Type, "Rotation");
    snprintf(c->Units, sizeof c->Units, "counts");
    // One answer, for the no-connector box raised by the first page-2 click.
    drv.answerBox(IDOK);
    // The default-type dialog offers seven rows. OK without picking one leads to page 1 with the
    // frequency entry.
    drv.onDialog(429, [&](CDialog &d) {
        EXPECT_EQ(caption(d), "Select Default Type for Channel Add");
        EXPECT_EQ(drv.items(item(d, IDC_LISTSELECT)->m_hWnd).size(), 7u);
        drv.click(d, IDOK);
    });
    drv.onDialog(kPage1, [&](CDialog &d) {
        EXPECT_FALSE(enabled(d, IDOK));
        EXPECT_EQ(text(d, IDC_DATATYPE), "Frequency [Flt32]");
        // Only the free connectors of the mode's kind are listed: a frequency input offers
        // no quadrature decoder.
        EXPECT_EQ(rows(d, IDC_CONNECTOR), std::vector<std::string>{});
        // The record already names the first free quadrature connector, though the frequency list
        // cannot show it.
        EXPECT_STREQ(c->ConnID, "udb1.qd02");
        typeIn(d, IDC_CHANID, "enc1");
        pick(d, IDC_SAMPLERATE, 0);
        // Page 2 is refused while the list is empty. The page stays open so the mode can be
        // changed.
        drv.click(d, IDC_PAGE2);
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_EQ(drv.boxes.back().text, T("TEXT_DLG_NO_CONNECTOR"));
        pickText(d, IDC_DATATYPE, "Quad Decoder [Int32]");
        EXPECT_EQ(rows(d, IDC_CONNECTOR), (std::vector<std::string>{"Node1:udb1.qd02", "Node1:udb1.qd05"}));
        EXPECT_EQ(text(d, IDC_CONNECTOR), "Node1:udb1.qd02");
        drv.click(d, IDC_PAGE2);
    });
    drv.onDialog(kPage2, [&](CDialog &d) {
        // The caption carries the ID typed on page 1.
        EXPECT_EQ(caption(d), "Universal Digital Input Channel <enc1> [2 of 2]");
        fillPage2(d);
        drv.click(d, IDOK);
    });
    // Returns 1 once page 1 and page 2 both end with OK.
    EXPECT_EQ(XDMS_UDBINConfig(c, 1, nullptr, nullptr), 1);
    EXPECT_STREQ(c->ConnID, "udb1.qd02");
    // The quad pick stores mode 6 and data type 800. The signal units are taken from the channel's
    // units, "counts".
    EXPECT_EQ(rec(c)->XdcrMode, 6);
    EXPECT_EQ(c->ChanDataType, 800);
    EXPECT_STREQ(rec(c)->Gen.SigUnits, "counts");
    ASSERT_NE(c->SpecText, nullptr);
    EXPECT_STRNE(c->SpecText, "");
}

TEST_F(UnivDigDlg, DefaultTypeNeedsAConnectorOfItsKind) {
    struct Case {
        int row;
        std::vector<int> free;
        const char *conn;  // given, "" when refused
        const char *kind;  // the connector kind named when refused
    };
    // Rows 1, 2 and 6 each need a free connector of the kind their refusal names. With no free
    // connectors at all, the general no-connector text is shown instead. Row 1 with a digital
    // input free is accepted on di04A.
    const Case cases[] = {
        {1, {pcAt(1, 'A')}, "", "Digital Input"},
        {2, {diAt(1, 'A'), qdAt(1)}, "", "Pulse Counter"},
        {6, {pcAt(1, 'A')}, "", "QuadDecoder"},
        {0, {}, "", nullptr},
        {1, {diAt(4, 'A')}, "udb1.di04A", nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.row);
        boards.clear();
        mods.clear();
        udbBoard("udb1", k.free);
        _genchan *c = newChan("XDMS_UDBIN", XDMS_UDBINInit);
        drv.boxes.clear();
        // Only a refusal raises a box, so only then is an answer queued.
        if (k.conn[0] == '\0') drv.answerBox(IDOK);
        drv.onDialog(429, [&](CDialog &d) {
            drv.clickLine(item(d, IDC_LISTSELECT)->m_hWnd, k.row);
            drv.click(d, IDOK);
        });
        const bool given = k.conn[0] != '\0';
        // Page 1 is scripted only for the accepted case.
        if (given)
            drv.onDialog(kPage1, [&](CDialog &d) {
                // The default type's choices, with its ID and page 2 not needed.
                EXPECT_EQ(text(d, IDC_DATATYPE), "Bitwise Input [Uns8]");
                EXPECT_FALSE(enabled(d, IDC_PAGE2));
                EXPECT_TRUE(enabled(d, IDOK));
                drv.click(d, IDOK);
            });
        // The config entry returns 0 when the default type is refused.
        EXPECT_EQ(XDMS_UDBINConfig(c, 1, nullptr, nullptr), given ? 1 : 0);
        if (given) {
            EXPECT_STREQ(c->ConnID, k.conn);
            // The accepted channel gets the ID "udbin_1" and the bitwise date "n/a".
            EXPECT_STREQ(c->IDs[0], "udbin_1");
            EXPECT_STREQ(c->CalDate, "n/a");
        } else {
            const std::string told = k.kind != nullptr ? F("TEXT_DLG_NO_UDB_CONN_MODE", "", k.kind)
                                                       : F("TEXT_DLG_NO_CONN_AVAIL", "");
            EXPECT_EQ(boxTexts(), std::vector<std::string>{told});
        }
    }
}

TEST_F(UnivDigDlg, GroupEditRefusesBitwiseScalingBeforeAnyDialog) {
    struct Case {
        int option;
        const char *refusal; // null: the option's dialog opens
        UINT dialog;
    };
    // Full scale and prerun are refused for a selection holding a bitwise channel, with a
    // stop-icon box and no dialog. Rate and measurement open their dialogs 406 and 407.
    const Case cases[] = {
        {kGrpFullScale, "TEXT_DLG_UDB_BWI_FS", 0},
        {kGrpPrerun, "TEXT_DLG_UDB_BWI_PRERUN", 0},
        {kGrpRate, nullptr, 406},
        {kGrpMeasurement, nullptr, 407},
    };
    // No free connectors are needed: channels here are placed by connector name directly.
    udbBoard("udb1", {});
    _genchan *bit = udb("bit", "udb1.di01A", 1, 264);
    _genchan *freq = udb("freq", "udb1.pc01A");
    _ptrList *sel = nullptr;
    // The bitwise channel is second in the selection, yet the refusal still comes before any
    // dialog opens.
    PtrListAdd(&sel, freq);
    PtrListAdd(&sel, bit);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.option);
        drv.boxes.clear();
        bool opened = false;
        if (k.refusal != nullptr) {
            drv.answerBox(IDOK);
        } else {
            drv.onDialog(k.dialog, [&](CDialog &d) {
                opened = true;
                drv.click(d, IDCANCEL);
            });
        }
        // Returns 0 both for a refusal and for a cancelled dialog.
        EXPECT_EQ(UnivDigXdcrGrpEdit(sel, k.option), 0);
        EXPECT_EQ(opened, k.refusal == nullptr);
        if (k.refusal != nullptr) {
            ASSERT_EQ(drv.boxes.size(), 1u);
            EXPECT_EQ(drv.boxes[0].text, T(k.refusal));
            EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONSTOP));
        }
    }
    PtrListDest(&sel);
}

TEST_F(UnivDigDlg, FullScaleEditShowsVaryingUnitsAndKeepsThem) {
    udbBoard("udb1", {});
    _genchan *a = udb("a", "udb1.pc01A");
    _genchan *b = udb("b", "udb1.pc01B");
    _genchan *r = udb("r", "udb1.pc02A");
    snprintf(r->Units, sizeof r->Units, "rpm");
    _ptrList *sel = nullptr;
    for (_genchan *c : {a, b, r}) PtrListAdd(&sel, c);
    // Channel r's "rpm" differs from the others' "Hz", so the units field cannot show one unit.
    drv.onDialog(408, [&](CDialog &d) {
        EXPECT_EQ(text(d, IDC_FSMAXUNITS), "(Units vary!)");
        typeIn(d, IDC_FSMAX, "500");
        typeIn(d, IDC_FSMIN, "0");
        drv.click(d, IDOK);
    });
    // An accepted full-scale edit writes the new maximum to every channel and leaves each
    // channel's units as they were.
    EXPECT_EQ(UnivDigXdcrGrpEdit(sel, kGrpFullScale), 1);
    for (_genchan *c : {a, b, r}) EXPECT_EQ(c->FSMax, 500.0f) << c->IDs[0];
    EXPECT_STREQ(a->Units, "Hz");
    EXPECT_STREQ(r->Units, "rpm");
    PtrListDest(&sel);
}

TEST_F(UnivDigDlg, FullScaleConflictsOnCalibratedChannels) {
    struct Case {
        std::vector<int> answers; // to the questions in order
        float secondMax;          // the second channel's maximum after the edit
        float thirdMax;
    };
    // Duty cycle signals end at 1 (ratio): a full scale to 2 exceeds it.
    const Case cases[] = {
        {{IDNO, IDNO}, 10.0f, 2.0f},   // keep this one, go on with the rest
        {{IDNO, IDYES}, 10.0f, 10.0f}, // keep this one and stop
        {{IDYES, IDNO}, 2.0f, 2.0f},   // take it, and ask no more
    };
    udbBoard("udb1", {});
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.answers[0] << " " << k.answers[1]);
        // The first answer settles the conflict on b: NO keeps b's old maximum, YES takes 2. The
        // second box's text depends on the first answer, abort after NO and inform after YES.
        // After NO, the second answer decides whether c still gets 2.
        _genchan *a = udb("a", "udb1.pc01A", 4);
        _genchan *b = udb("b", "udb1.pc01B", 4);
        _genchan *c = udb("c", "udb1.pc02A", 4);
        for (_genchan *ch : {a, b, c}) {
            ch->FSMin = 0.0f;
            ch->FSMax = 10.0f;
        }
        // Only the middle channel is calibrated: the others are never asked about.
        snprintf(b->CalDate, sizeof b->CalDate, "2026-12-01");
        _ptrList *sel = nullptr;
        for (_genchan *ch : {a, b, c}) PtrListAdd(&sel, ch);
        drv.boxes.clear();
        drv.onDialog(408, [&](CDialog &d) {
            typeIn(d, IDC_FSMAX, "2");
            typeIn(d, IDC_FSMIN, "0");
            drv.click(d, IDOK);
        });
        for (int answer : k.answers) drv.answerBox(answer);
        EXPECT_EQ(UnivDigXdcrGrpEdit(sel, kGrpFullScale), 1);
        // Channel a comes before the conflict and is uncalibrated, so it takes the new maximum in
        // every case.
        EXPECT_EQ(a->FSMax, 2.0f);
        EXPECT_EQ(b->FSMax, k.secondMax);
        EXPECT_EQ(c->FSMax, k.thirdMax);
        // Exactly two boxes in every case: the conflict on b and the follow-up question.
        ASSERT_EQ(drv.boxes.size(), 2u);
        EXPECT_EQ(drv.boxes[0].text, F("TEXT_DLG_GRP_FS_CONFLICT", "b"));
        EXPECT_EQ(drv.boxes[1].text, T(k.answers[0] == IDNO ? "TEXT_DLG_GRP_FS_ABORT" : "TEXT_DLG_GRP_FS_INFORM"));
        PtrListDest(&sel);
    }
}

TEST_F(UnivDigDlg, PrerunOutsideTheNewFullScaleKeepsTheOldLimits) {
    udbBoard("udb1", {});
    _genchan *a = udb("a", "udb1.pc01A", 4);
    _genchan *b = udb("b", "udb1.pc01B", 4);
    // Calibrated a has prerun zero on at 5, outside the new 0 to 2 range. Uncalibrated b has no
    // prerun zero set.
    snprintf(a->CalDate, sizeof a->CalDate, "2026-12-01");
    a->FSMax = 10.0f;
    rec(a)->Gen.PrerunZeroMode = 1;
    rec(a)->Gen.PrerunZeroValue = 5.0f;
    _ptrList *sel = nullptr;
    PtrListAdd(&sel, a);
    PtrListAdd(&sel, b);
    drv.onDialog(408, [&](CDialog &d) {
        typeIn(d, IDC_FSMAX, "2");
        typeIn(d, IDC_FSMIN, "0");
        drv.click(d, IDOK);
    });
    drv.answerBox(IDYES); // use the values in spite of the signal limit
    drv.answerBox(IDYES); // keep informing
    drv.answerBox(IDYES); // continue after the prerun conflict
    // The prerun conflict keeps a's old maximum of 10 even after YES answers, while b still takes
    // 2. Only the presence of the prerun question is checked, not the box count.
    EXPECT_EQ(UnivDigXdcrGrpEdit(sel, kGrpFullScale), 1);
    EXPECT_EQ(a->FSMax, 10.0f);
    EXPECT_EQ(b->FSMax, 2.0f);
    bool asked = false;
    for (const auto &t : boxTexts()) asked = asked || t == F("TEXT_DLG_GRP_PRERUN", "a");
    EXPECT_TRUE(asked);
    PtrListDest(&sel);
}

TEST_F(UnivDigDlg, GroupEditEntryAsksTheOptionFirst) {
    udbBoard("udb1", {});
    for (bool confirm : {false, true}) {
        SCOPED_TRACE(confirm);
        _genchan *a = udb("a", "udb1.pc01A");
        _genchan *b = udb("b", "udb1.pc01B");
        _ptrList *sel = nullptr;
        PtrListAdd(&sel, a);
        PtrListAdd(&sel, b);
        if (confirm) {
            // Answers the option dialog 428 with the choice that leads to the measurement dialog
            // 407, where the units are changed.
            pickGroupOption(428, 16403);
            drv.onDialog(407, [&](CDialog &d) {
                typeIn(d, IDC_UNITS, "rpm");
                drv.click(d, IDOK);
            });
        } else {
            // Cancelling the option dialog ends the edit with 0 and opens nothing further.
            drv.onDialog(428, [&](CDialog &d) { drv.click(d, IDCANCEL); });
        }
        EXPECT_EQ(XDMS_UDBINGrpEdit(sel), confirm ? 1 : 0);
        // "Hz" is udb's default, so it shows that nothing was written.
        EXPECT_STREQ(b->Units, confirm ? "rpm" : "Hz");
        PtrListDest(&sel);
    }
}

TEST_F(UnivDigDlg, SpectrumIsRefusedBeforeAnyNode) {
    // No board is built, and none is needed for this refusal.
    _genchan *c = udb("s", "udb1.pc01A");
    drv.answerBox(IDOK);
    // With the kind this test passes and a null node, the display entry returns 0 after one box.
    EXPECT_EQ(XDMS_UDBINDisplay(c, nullptr, 0, 3, 100000.0f, 0), 0);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{T("TEXT_SPECTRUM_NOTAPPL")});
}

// RTLD_DEFAULT searches the global symbols of the loaded images, so each entry must be exported
// under exactly this name. UnivDigDisplay is looked up even though it is not declared above.
TEST_F(UnivDigDlg, EntriesAreFoundByName) {
    for (const char *name : {"XDMS_UDBINConfig", "XDMS_UDBINDisplay", "XDMS_UDBINGrpEdit", "UnivDigDisplay",
                             "UnivDigXdcrGrpEdit"})
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
}

} // namespace
