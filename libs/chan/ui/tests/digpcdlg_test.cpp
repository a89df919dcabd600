// The pulse counter pages of the processor board and of the DIO board: blank channels
// through page 2, the mode and data type rules, the DIO grid of banks and bit groups on
// full and one-bank boards, the input bit written into the board on OK and put back when
// the setup is cancelled, the group edit's options and the entries found by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "dlg_fixture.h"
#include "qem_hardmods.h"

// Tests the pulse counter setup pages for the processor and DIO boards. Page 1 is driven modally
// through runPage1, or the config, display and group-edit entries are called directly with scripts
// registered by template number. dioBoard bridges a board from a list of free counters and gives
// it a zeroed _diomod record; the tests read its PCSources and PCModes to see what page 1 wrote.
// Message boxes are answered ahead of the action that raises them, so a refusal shows up as one
// box plus a control put back.
QEM_CAPI int32_t XDMS_DIGPCConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn);
QEM_CAPI int32_t XDMS_DIOPCConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn);
QEM_CAPI int32_t XDMS_DIGPCDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                   int32_t flag);
QEM_CAPI int32_t XDMS_DIOPCDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                   int32_t flag);
QEM_CAPI int GenDigPCXdcrGrpEdit(_ptrList *channels, int kind, int option);
QEM_CAPI int32_t XDMS_DIGPCGrpEdit(_ptrList *channels);
QEM_CAPI int32_t XDMS_DIOPCGrpEdit(_ptrList *channels);

namespace digpcdlg_test {

using dlgtest::DlgTest;

// Board kinds: these choose the page template and the entry that is called.
constexpr int kMpb = 1, kDio = 2;
constexpr int IDC_MODE1 = 15151, IDC_MODE2 = 15152, IDC_DUTY = 15153, IDC_MODE4 = 15154;
constexpr int IDC_ONTIME = 15160, IDC_QUAD = 15161, IDC_INPUTBIT = 15162;
// Nine group buttons sit at IDC_GRID1 + 0..8 and three bank buttons at IDC_BANKA + 0..2.
constexpr int IDC_GRID1 = 17040, IDC_BANKA = 17049;
// The five DIO mode buttons, in the order the tests number as modes 1 to 5; index 4 is the
// quadrature button.
constexpr int kDioModeIds[5] = {IDC_MODE1, IDC_MODE2, IDC_ONTIME, IDC_MODE4, IDC_QUAD};

class DigPCDlg : public DlgTest {
protected:
    // A processor board with the counters (1-8) free.
    _genhard *mpbBoard(const std::vector<int> &counters) { return bridgeBoard("mpb1", counters, "Node1", "MS_MPB"); }
    // A DIO board with the counters free, given as (bank, counter) from 0; its record
    // holds each counter's input bit and mode.
    _genhard *dioBoard(const char *id, const std::vector<std::pair<int, int>> &counters, bool lite = false) {
        std::vector<int> free;
        for (auto [bank, n] : counters) free.push_back(bank * 26 + n + 1);
        _genhard *h = bridgeBoard(id, free, "Node1", "MS_DIO");
        // mods is a deque, so earlier records keep their addresses as boards are added and each
        // h->ModRec stays valid.
        _diomod &m = mods.emplace_back();
        // Zeroing starts every PCModes entry at 0, so a nonzero mode later shows that an accepted
        // setup wrote it.
        memset(&m, 0, sizeof m);
        m.Lite = lite ? 1 : 0;
        memcpy(m.FirmwareType, "DIO", 3);
        for (auto &b : m.Bank) {
            b.InputMask = 0xFFF;
            // Counter n starts on input bit 2n+1, giving 1, 3, 5, 7, 9 and 11; pc4, for example,
            // opens on bit 7.
            for (int n = 0; n < 6; ++n) b.PCSources[n] = static_cast<uint16_t>(2 * n + 1);
        }
        h->ModRec = &m;
        return h;
    }
    // Six counters per bank over the given number of banks; the default of three banks gives 18
    // pairs.
    static std::vector<std::pair<int, int>> allCounters(int banks = 3) {
        std::vector<std::pair<int, int>> out;
        for (int b = 0; b < banks; ++b)
            for (int n = 0; n < 6; ++n) out.emplace_back(b, n);
        return out;
    }
    _genchan *pc(int kind, const char *id, const char *conn, int mode = 2) { return pulse(kind, id, conn, mode); }
    static _digpcxdcr *rec(_genchan *c) { return static_cast<_digpcxdcr *>(c->XdcrRec); }
    UINT page1(int kind) const { return kind == kMpb ? 426 : 470; }
    INT_PTR runPage1(int kind, _genchan *c, const std::function<void(CDialog &)> &script, int *page2 = nullptr) {
        int flag = 0;
        // When the caller passes no page2 pointer, the page writes into a local flag that is then
        // dropped.
        CDlgGenDigPCPage1 dlg(kind, page1(kind), nullptr, c, c->XdcrRec, page2 != nullptr ? page2 : &flag, kSetAll,
                              nullptr, nullptr);
        // Registered before DoModal, which returns once the script clicks OK or Cancel.
        drv.onDialog(page1(kind), script);
        return dlg.DoModal();
    }
    bool visible(CDialog &d, int id) { return item(d, id)->IsWindowVisible() != FALSE; }
    // Two defined calibration points, 0 to 0 and 1000 to 1000, plus a full scale of 0 to 1000, are
    // enough for page 2 to take OK.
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
    std::deque<_diomod> mods;
};

TEST_F(DigPCDlg, BlankChannelMustPassPageTwo) {
    struct Case {
        int kind;
        const char *conn;
        const char *connector; // the page's connector or board box
    };
    const Case cases[] = {{kMpb, "mpb1.c01", "Node1:mpb1.c01"}, {kDio, "dio1.apc1", "Node1:dio1"}};
    mpbBoard({1, 2, 3});
    dioBoard("dio1", allCounters());
    for (const Case &k : cases) {
        SCOPED_TRACE(k.kind);
        _genchan *c = pc(k.kind, "", "");
        // Clearing the ID and the connector makes page 1 open blank with OK disabled.
        setID(c, "");
        c->ConnID[0] = '\0';
        drv.boxes.clear();
        // Dialog 429 is answered with OK whenever it opens during the setup.
        drv.onDialog(429, [&](CDialog &d) { drv.click(d, IDOK); });
        drv.onDialog(page1(k.kind), [&](CDialog &d) {
            EXPECT_FALSE(enabled(d, IDOK));
            // The processor page lists the full connector, while the DIO page lists only the
            // board; the counter comes from the grid.
            EXPECT_EQ(text(d, IDC_CONNECTOR), k.connector);
            typeIn(d, IDC_CHANID, "p7");
            pick(d, IDC_SAMPLERATE, 0);
            // Page 2 is the only way forward, because OK is still disabled.
            drv.click(d, IDC_PAGE2);
        });
        drv.onDialog(427, [&](CDialog &d) {
            EXPECT_EQ(caption(d), "Pulse Counter Channel <p7> [2 of 2]");
            fillPage2(d);
            drv.click(d, IDOK);
        });
        const auto entry = k.kind == kMpb ? XDMS_DIGPCConfig : XDMS_DIOPCConfig;
        // Mode 1 of the config entry opens page 1, and the entry returns 1 after page 2's OK.
        EXPECT_EQ(entry(c, 1, nullptr, nullptr), 1);
        EXPECT_STREQ(c->IDs[0], "p7");
        EXPECT_STREQ(c->ConnID, k.conn);
        // The channel was made in mode 2 and leaves in it, with its signal units set to Hz.
        EXPECT_EQ(rec(c)->XdcrMode, 2);
        EXPECT_STREQ(rec(c)->Gen.SigUnits, "Hz");
        ASSERT_NE(c->SpecText, nullptr);
        EXPECT_STRNE(c->SpecText, "");
    }
}

TEST_F(DigPCDlg, DutyCycleNeedsAPairOfFreeCounters) {
    struct Case {
        std::vector<int> free;
        std::vector<std::string> rows; // after the click; empty: refused
    };
    const Case cases[] = {
        {{1, 3, 5, 7}, {}},
        {{1, 3, 4, 8}, {"Node1:mpb1.c03"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.free.size());
        // Each case builds the board from its own free list.
        boards.clear();
        mpbBoard(k.free);
        _genchan *c = pc(kMpb, "rate1", "mpb1.c01", 4);
        drv.boxes.clear();
        // The answer is queued only when a refusal box is expected.
        if (k.rows.empty()) drv.answerBox(IDOK);
        runPage1(kMpb, c, [&](CDialog &d) {
            EXPECT_EQ(drv.check(item(d, IDC_MODE4)->m_hWnd), BST_CHECKED);
            drv.click(item(d, IDC_DUTY)->m_hWnd);
            // On a refusal, mode 4 stays checked and the duty cycle button is left unchecked.
            if (k.rows.empty()) {
                EXPECT_EQ(drv.check(item(d, IDC_MODE4)->m_hWnd), BST_CHECKED);
                EXPECT_EQ(drv.check(item(d, IDC_DUTY)->m_hWnd), BST_UNCHECKED);
            } else {
                EXPECT_EQ(drv.items(item(d, IDC_CONNECTOR)->m_hWnd), k.rows);
                EXPECT_EQ(text(d, IDC_CONNECTOR), k.rows[0]);
            }
            drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(boxTexts(), k.rows.empty() ? std::vector<std::string>{T("TEXT_DLG_PCMODE_NO_CONN")}
                                             : std::vector<std::string>{});
    }
}

TEST_F(DigPCDlg, ProcessorBoardFrequencyAndDutyCycleKeepFloat) {
    struct Case {
        int mode;
        bool accepted; // "32 Bit Unsigned" taken
    };
    // Modes 2 and 3 refuse 32 Bit Unsigned; modes 4 and 1 accept it.
    const Case cases[] = {{2, false}, {3, false}, {4, true}, {1, true}};
    mpbBoard({1, 2, 3, 4});
    for (const Case &k : cases) {
        SCOPED_TRACE(k.mode);
        _genchan *c = pc(kMpb, "f1", "mpb1.c01", k.mode);
        drv.boxes.clear();
        if (!k.accepted) drv.answerBox(IDOK);
        runPage1(kMpb, c, [&](CDialog &d) {
            EXPECT_EQ(drv.items(item(d, IDC_DATATYPE)->m_hWnd),
                      (std::vector<std::string>{"32 Bit Float", "32 Bit Unsigned"}));
            pickText(d, IDC_DATATYPE, "32 Bit Unsigned");
            // A refusal puts the type back to float and shows a box; an acceptance disables the
            // mode 2 and duty cycle buttons.
            EXPECT_EQ(text(d, IDC_DATATYPE), k.accepted ? "32 Bit Unsigned" : "32 Bit Float");
            EXPECT_EQ(enabled(d, IDC_MODE2), !k.accepted);
            EXPECT_EQ(enabled(d, IDC_DUTY), !k.accepted);
            drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(boxTexts(), k.accepted ? std::vector<std::string>{}
                                         : std::vector<std::string>{T("TEXT_BAD_MPB_PCMODE_DTYPE")});
    }
}

TEST_F(DigPCDlg, DioDataTypeDecidesTheModes) {
    struct Case {
        int mode;
        const char *type;
        bool accepted;
        std::vector<bool> modesOn; // the five mode buttons after the choice
    };
    // Integer is taken only in mode 5 and then leaves just the fifth button enabled; Unsigned in
    // mode 4 leaves buttons 1, 3 and 4; a refused type goes back to float with all five buttons
    // enabled.
    const Case cases[] = {
        {5, "32 Bit Integer", true, {false, false, false, false, true}},
        {2, "32 Bit Integer", false, {true, true, true, true, true}},
        {4, "32 Bit Unsigned", true, {true, false, true, true, false}},
        {5, "32 Bit Unsigned", false, {true, true, true, true, true}},
        {1, "32 Bit Float", true, {true, true, true, true, true}},
    };
    dioBoard("dio1", allCounters());
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.mode << " " << k.type);
        _genchan *c = pc(kDio, "d1", "dio1.apc1", k.mode);
        drv.boxes.clear();
        if (!k.accepted) drv.answerBox(IDOK);
        runPage1(kDio, c, [&](CDialog &d) {
            EXPECT_EQ(drv.items(item(d, IDC_DATATYPE)->m_hWnd),
                      (std::vector<std::string>{"32 Bit Float", "32 Bit Unsigned", "32 Bit Integer"}));
            pickText(d, IDC_DATATYPE, k.type);
            EXPECT_EQ(text(d, IDC_DATATYPE), k.accepted ? k.type : "32 Bit Float");
            for (int m = 0; m < 5; ++m) EXPECT_EQ(enabled(d, kDioModeIds[m]), k.modesOn[m]) << "mode " << m + 1;
            drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(boxTexts(), k.accepted ? std::vector<std::string>{}
                                         : std::vector<std::string>{T("TEXT_BAD_PCMODE_DTYPE")});
    }
}

TEST_F(DigPCDlg, OneBankBoardOffersBankAsThreeGroups) {
    struct Case {
        int button;
        const char *conn;
        std::vector<std::string> bits;
    };
    const Case cases[] = {
        {IDC_GRID1 + 2, "dio2.apc1", {"1", "2", "3", "4"}},
        {IDC_GRID1 + 5, "dio2.apc3", {"5", "6", "7", "8"}},
        {IDC_GRID1 + 8, "dio2.apc5", {"9", "10", "11", "12"}},
    };
    // On a one-bank lite board, only the third button of each row of three is shown and the bank
    // buttons are hidden.
    dioBoard("dio2", allCounters(1), true);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.conn);
        _genchan *c = pc(kDio, "lite1", "dio2.apc1");
        EXPECT_EQ(runPage1(kDio, c,
                           [&](CDialog &d) {
                               for (int g = 0; g < 9; ++g) EXPECT_EQ(visible(d, IDC_GRID1 + g), g % 3 == 2) << g;
                               for (int b = 0; b < 3; ++b) EXPECT_FALSE(visible(d, IDC_BANKA + b));
                               EXPECT_EQ(text(d, 17054), "1-4");
                               EXPECT_EQ(text(d, 17058), "5-8");
                               EXPECT_EQ(text(d, 17061), "9-12");
                               // Group button g picks counter 2*(g/3)+1: +2 gives apc1 with bits
                               // 1-4, +5 gives apc3 with bits 5-8, and +8 gives apc5 with bits
                               // 9-12.
                               drv.click(item(d, k.button)->m_hWnd);
                               EXPECT_EQ(drv.items(item(d, IDC_INPUTBIT)->m_hWnd), k.bits);
                               drv.click(d, IDOK);
                           }),
                  IDOK);
        EXPECT_STREQ(c->ConnID, k.conn);
    }
}

TEST_F(DigPCDlg, TakenFirstCounterGivesTheSecondOnTheGroupsThirdBit) {
    auto counters = allCounters();
    // Index 2 of allCounters is (0, 2), which is bank a's pc3, so that counter is busy.
    counters.erase(counters.begin() + 2); // bank a's pc3
    _genhard *h = dioBoard("dio1", counters);
    auto *mod = static_cast<_diomod *>(h->ModRec);
    _genchan *c = pc(kDio, "wheel", "dio1.apc1");
    EXPECT_EQ(runPage1(kDio, c,
                       [&](CDialog &d) {
                           for (int b = 0; b < 3; ++b) EXPECT_TRUE(visible(d, IDC_BANKA + b));
                           EXPECT_EQ(text(d, 17054), "9-12");
                           // Button +1 covers bits 5-8; its first counter pc3 is taken, so pc4 is
                           // chosen and its default source 7 is shown.
                           drv.click(item(d, IDC_GRID1 + 1)->m_hWnd);
                           EXPECT_EQ(drv.items(item(d, IDC_INPUTBIT)->m_hWnd),
                                     (std::vector<std::string>{"5", "6", "7", "8"}));
                           EXPECT_EQ(text(d, IDC_INPUTBIT), "7");
                           drv.click(d, IDOK);
                       }),
              IDOK);
    EXPECT_STREQ(c->ConnID, "dio1.apc4");
    // OK writes the chosen bit into the board record and sets the counter's mode.
    EXPECT_EQ(mod->Bank[0].PCSources[3], 7);
    EXPECT_NE(mod->Bank[0].PCModes[3], 0);
}

TEST_F(DigPCDlg, ChannelReopensOnItsGroupAndBit) {
    _genhard *h = dioBoard("dio1", allCounters());
    // Bank c's pc5 is given bit 11 instead of its default 9.
    static_cast<_diomod *>(h->ModRec)->Bank[2].PCSources[4] = 11;
    _genchan *c = pc(kDio, "shaft", "dio1.cpc5");
    runPage1(kDio, c, [&](CDialog &d) {
        EXPECT_EQ(text(d, IDC_CONNECTOR), "Node1:dio1");
        // The channel reopens on group button +8 with its stored bit.
        EXPECT_EQ(drv.check(item(d, IDC_GRID1 + 8)->m_hWnd), BST_CHECKED);
        EXPECT_EQ(text(d, IDC_INPUTBIT), "11");
        drv.click(d, IDCANCEL);
    });
    // A board without a free counter is not listed: the first listed board is offered.
    _genchan *away = pc(kDio, "away", "dio9.apc1");
    runPage1(kDio, away, [&](CDialog &d) {
        EXPECT_EQ(text(d, IDC_CONNECTOR), "Node1:dio1");
        // The away channel gets the first group, button +0.
        EXPECT_EQ(drv.check(item(d, IDC_GRID1)->m_hWnd), BST_CHECKED);
        drv.click(d, IDCANCEL);
    });
}

// Reopened, a channel keeps its own counter even when the group's first one is free;
// only a new channel takes the first free counter of the group.
TEST_F(DigPCDlg, AReopenedChannelKeepsItsCounterAndANewOneTakesTheFirst) {
    _genhard *h = dioBoard("dio1", allCounters());
    auto *mod = static_cast<_diomod *>(h->ModRec);
    // Bank a's pc2 now uses bit 4 rather than its default 3.
    mod->Bank[0].PCSources[1] = 4;
    // An existing apc2 keeps its bit 4 and apc1 keeps bit 1, while an empty connector takes the
    // group's first free counter, apc1.
    const struct {
        const char *conn;
        const char *kept;
        const char *bit;
    } cases[] = {{"dio1.apc2", "dio1.apc2", "4"}, {"dio1.apc1", "dio1.apc1", "1"}, {"", "dio1.apc1", "1"}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.conn);
        _genchan *c = pc(kDio, "shaft", k.conn);
        EXPECT_EQ(runPage1(kDio, c,
                           [&](CDialog &d) {
                               EXPECT_EQ(text(d, IDC_INPUTBIT), k.bit);
                               drv.click(d, IDOK);
                           }),
                  IDOK);
        EXPECT_STREQ(c->ConnID, k.kept);
    }
    // Away to another group and back: still its own counter.
    _genchan *c = pc(kDio, "shaft", "dio1.apc2");
    runPage1(kDio, c, [&](CDialog &d) {
        // Clicking another group and then the first group again must not move the channel off
        // apc2.
        drv.click(item(d, IDC_GRID1 + 1)->m_hWnd);
        drv.click(item(d, IDC_GRID1)->m_hWnd);
        drv.click(d, IDOK);
    });
    EXPECT_STREQ(c->ConnID, "dio1.apc2");
}

TEST_F(DigPCDlg, QuadratureDecoderHoldsTheInputBit) {
    dioBoard("dio1", allCounters());
    _genchan *c = pc(kDio, "enc", "dio1.apc1", 1);
    runPage1(kDio, c, [&](CDialog &d) {
        EXPECT_TRUE(enabled(d, IDC_INPUTBIT));
        // The quadrature button disables the input bit and mode 4 enables it again; OK then stores
        // mode 4.
        drv.click(item(d, IDC_QUAD)->m_hWnd);
        EXPECT_FALSE(enabled(d, IDC_INPUTBIT));
        drv.click(item(d, IDC_MODE4)->m_hWnd);
        EXPECT_TRUE(enabled(d, IDC_INPUTBIT));
        drv.click(d, IDOK);
    });
    EXPECT_EQ(rec(c)->XdcrMode, 4);
    EXPECT_STREQ(rec(c)->Gen.SigUnits, "Hz");
}

TEST_F(DigPCDlg, EmptyDioListEndsTheSetup) {
    dioBoard("dio1", {});
    _genchan *c = pc(kDio, "none", "dio1.apc1");
    drv.answerBox(IDOK);
    // With no free counter the DIO list is empty, so the config entry shows a box and returns 0.
    EXPECT_EQ(XDMS_DIOPCConfig(c, 2, nullptr, nullptr), 0);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{T("TEXT_DLG_NO_DIOPC_CONN")});
}

TEST_F(DigPCDlg, BoardSettingStaysOnlyWhenTheSetupIsAccepted) {
    struct Case {
        int page2Button;
        int result;
        uint16_t source;
    };
    // OK keeps the page-1 bit and sets the mode; Cancel on page 2 restores bit 1 and mode 0.
    const Case cases[] = {{IDOK, 1, 2}, {IDCANCEL, 0, 1}};
    _genhard *h = dioBoard("dio1", allCounters());
    auto *mod = static_cast<_diomod *>(h->ModRec);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.result);
        // The board is reset on each pass because the first case leaves bit 2 and a nonzero mode
        // behind.
        mod->Bank[0].PCSources[0] = 1;
        mod->Bank[0].PCModes[0] = 0;
        _genchan *c = pc(kDio, "cnt", "dio1.apc1");
        drv.onDialog(470, [&](CDialog &d) {
            // Row 1 of the input bit list is bit 2, which page 1 writes into the board before page
            // 2 opens.
            pick(d, IDC_INPUTBIT, 1);
            drv.click(d, IDC_PAGE2);
        });
        drv.onDialog(427, [&](CDialog &d) {
            // Page 1 wrote the board already.
            EXPECT_EQ(mod->Bank[0].PCSources[0], 2);
            if (k.page2Button == IDOK) fillPage2(d);
            drv.click(d, k.page2Button);
        });
        EXPECT_EQ(XDMS_DIOPCConfig(c, 2, nullptr, nullptr), k.result);
        EXPECT_EQ(mod->Bank[0].PCSources[0], k.source);
        EXPECT_EQ(mod->Bank[0].PCModes[0] != 0, k.result == 1);
    }
}

TEST_F(DigPCDlg, GroupRateEditOffersNoDataTypeOption) {
    mpbBoard({1, 2, 3});
    _genchan *a = pc(kMpb, "a", "mpb1.c01");
    _genchan *b = pc(kMpb, "b", "mpb1.c02");
    // The two rates now differ, so the group rate box opens blank.
    b->SampleRate = 200.0f;
    _ptrList *sel = nullptr;
    PtrListAdd(&sel, a);
    PtrListAdd(&sel, b);
    // The data type option is refused for these channels, and the call returns 0.
    EXPECT_EQ(GenDigPCXdcrGrpEdit(sel, kMpb, kGrpDataType), 0);
    std::string chosen;
    drv.onDialog(406, [&](CDialog &d) {
        EXPECT_EQ(text(d, IDC_SAMPLERATE), "");
        pick(d, IDC_SAMPLERATE, 0);
        chosen = text(d, IDC_SAMPLERATE);
        drv.click(d, IDOK);
    });
    // Two boxes follow the rate choice, and both are answered with OK before the call.
    drv.answerBox(IDOK);
    drv.answerBox(IDOK);
    EXPECT_EQ(GenDigPCXdcrGrpEdit(sel, kMpb, kGrpRate), 1);
    // Both channels get the first listed rate, parsed back from the box's text.
    EXPECT_EQ(a->SampleRate, strtof(chosen.c_str(), nullptr));
    EXPECT_EQ(b->SampleRate, a->SampleRate);
    PtrListDest(&sel);
}

TEST_F(DigPCDlg, GroupEditEntriesAskTheOptionFirst) {
    struct Case {
        int kind;
        bool confirm; // Cancel otherwise
    };
    const Case cases[] = {{kMpb, false}, {kMpb, true}, {kDio, false}, {kDio, true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.kind << " " << k.confirm);
        _genchan *a = pc(k.kind, "a", k.kind == kMpb ? "mpb1.c01" : "dio1.apc1");
        _genchan *b = pc(k.kind, "b", k.kind == kMpb ? "mpb1.c02" : "dio1.apc2");
        // b gets different units so the group units box opens blank; a keeps its default Hz.
        snprintf(b->Units, sizeof b->Units, "kHz");
        _ptrList *sel = nullptr;
        PtrListAdd(&sel, a);
        PtrListAdd(&sel, b);
        if (k.confirm) {
            // Option dialog 428 is answered by picking control 16403, which leads on to units
            // dialog 407.
            pickGroupOption(428, 16403);
            drv.onDialog(407, [&](CDialog &d) {
                EXPECT_EQ(text(d, IDC_UNITS), "");
                typeIn(d, IDC_UNITS, "rpm");
                drv.click(d, IDOK);
            });
        } else {
            // Cancel on the option dialog ends the edit: the entry returns 0 and the units are
            // left unchanged.
            drv.onDialog(428, [&](CDialog &d) { drv.click(d, IDCANCEL); });
        }
        const auto entry = k.kind == kMpb ? XDMS_DIGPCGrpEdit : XDMS_DIOPCGrpEdit;
        EXPECT_EQ(entry(sel), k.confirm ? 1 : 0);
        EXPECT_STREQ(a->Units, k.confirm ? "rpm" : "Hz");
        EXPECT_STREQ(b->Units, k.confirm ? "rpm" : "kHz");
        PtrListDest(&sel);
    }
}

TEST_F(DigPCDlg, SpectrumIsRefusedBeforeAnyNode) {
    for (int kind : {kMpb, kDio}) {
        SCOPED_TRACE(kind);
        _genchan *c = pc(kind, "s", kind == kMpb ? "mpb1.c01" : "dio1.apc1");
        drv.boxes.clear();
        drv.answerBox(IDOK);
        const auto entry = kind == kMpb ? XDMS_DIGPCDisplay : XDMS_DIOPCDisplay;
        // Display kind 3 with a null node is refused with one box and a result of 0.
        EXPECT_EQ(entry(c, nullptr, 0, 3, 100000.0f, 0), 0);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{T("TEXT_SPECTRUM_NOTAPPL")});
    }
}

TEST_F(DigPCDlg, EntriesAreFoundByName) {
    // dlsym with RTLD_DEFAULT searches the global symbol scope, so each name must be exported,
    // including the Gen entries not declared in this file.
    for (const char *name : {"XDMS_DIGPCConfig", "XDMS_DIOPCConfig", "XDMS_DIGPCDisplay", "XDMS_DIOPCDisplay",
                             "XDMS_DIGPCGrpEdit", "XDMS_DIOPCGrpEdit", "GenDigPCConfig", "GenDigPCDisplay",
                             "GenDigPCXdcrGrpEdit"})
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
}

}  // namespace digpcdlg_test
