// The simulated channels' dialogs: the message size, interval and byte rate limits, the
// generator's smallest periods per waveform, its duty cycle lock and limits, the full
// scale order, the value file check's three outcomes, a cancelled new generator keeping
// its defaults, and the entries found by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "dlg_fixture.h"

// These entry points are declared so that the tests can call them directly; the last test also
// finds them by symbol name.
QEM_CAPI int32_t XDSIMMSGConfig(_genchan *c, int32_t mode, const char *, const char *);
QEM_CAPI int32_t XDSIMFGConfig(_genchan *c, int32_t mode, const char *, const char *);
QEM_CAPI int32_t XDSIMFILConfig(_genchan *c, int32_t mode, const char *, const char *);

namespace {

using dlgtest::DlgTest;

constexpr int IDC_DUTY = 16302, IDC_SINE = 16303, IDC_SQUARE = 16305, IDC_FILENAME = 16306, IDC_PERIOD = 16307;
constexpr int IDC_CYCLES = 16310, IDC_CHECKFILE = 16311, IDC_DUTYLABEL = 16312, IDC_MSGSIZE = 15158;
constexpr int IDC_BINARY = 16316, IDC_BROWSEFILE = 15014;

// Two network nodes are registered for every test; a channel that picks none ends up on Node1, as
// the file dialog test shows.
class SimDlg : public DlgTest {
protected:
    void SetUp() override {
        DlgTest::SetUp();
        if (HasFatalFailure()) return;
        netNodes({"Node1", "Node2"});
    }
    _genchan *msg() { return simMsg(); }
    _genchan *fg() { return simFG(); }
    _genchan *fil() { return simFil(); }
    // Runs the dialog with the script and OK; the boxes it showed (each answered).
    std::vector<std::string> runOK(CDlgSimBase &dlg, UINT id, const std::function<void(CDialog &)> &fill,
                                   int expectBoxes, INT_PTR *result = nullptr) {
        drv.boxes.clear();
        drv.onDialog(id, [&](CDialog &d) {
            fill(d);
            for (int i = 0; i < expectBoxes; ++i) drv.answerBox(IDOK);
            drv.click(d, IDOK);
            if (expectBoxes > 0) drv.click(d, IDCANCEL);
        });
        const INT_PTR r = dlg.DoModal();
        if (result != nullptr) *result = r;
        return boxTexts();
    }
    // A function generator filled so that OK passes, then the edits of the case.
    void fillFG(CDialog &d) {
        typeIn(d, IDC_CHANID, "gen1");
        typeIn(d, IDC_UNITS, "mV");
        drv.click(item(d, IDC_SQUARE)->m_hWnd);
        typeIn(d, IDC_PERIOD, "100");
        typeIn(d, IDC_DUTY, "50");
        typeIn(d, IDC_CYCLES, "10");
        pick(d, IDC_SAMPLERATE, 0);
        typeIn(d, IDC_FSMIN, "-1");
        typeIn(d, IDC_FSMAX, "1");
    }
};

// The size must be 1 to 100000 and the interval 0.1 to 600, both inclusive. Size divided by
// interval must not exceed 100000. For example, 100000 at 1 gives exactly 100000 and passes, while
// 100000 at 0.5 gives 200000 and is refused with the rate box.
TEST_F(SimDlg, MessageSizeIntervalAndRate) {
    const std::string size = FormatString(T("TEXT_DLG_SIM_MSG_SIZE").c_str(), 1ul, 100000ul);
    const std::string interval = FormatString(T("TEXT_DLG_SIM_MSG_INTERVAL").c_str(), 0.1, 600.0);
    const std::string rate = FormatString(T("TEXT_DLG_SIM_MSG_RATE").c_str(), 100000.0);
    struct Case {
        const char *size, *interval;
        std::string refusal; // "" accepted
    };
    const Case cases[] = {
        {"0", "1", size},           {"1", "1", ""},           {"100000", "1", ""},  {"100001", "1", size},
        {"10", "0.09", interval},   {"10", "0.1", ""},        {"10", "600", ""},    {"10", "600.5", interval},
        {"100000", "0.5", rate},
        // What is not a number is refused as the framework refuses it, before the range.
        {"10", "", "Please enter a number."}, {"", "1", "Please enter a positive integer."},
        {"10abc", "1", "Please enter a positive integer."}, {"10", "1s", "Please enter a number."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.size << " / " << k.interval);
        _genchan *c = msg();
        CDlgSimMsgConfig dlg(nullptr, c);
        INT_PTR r = 0;
        const auto boxes = runOK(dlg, 432, [&](CDialog &d) {
            typeIn(d, IDC_CHANID, "m1");
            // Choosing the binary message type is stored as Type 1.
            drv.click(item(d, IDC_BINARY)->m_hWnd);
            typeIn(d, IDC_MSGSIZE, k.size);
            typeIn(d, IDC_PERIOD, k.interval);
        }, k.refusal.empty() ? 0 : 1, &r);
        if (k.refusal.empty()) {
            EXPECT_EQ(r, IDOK);
            EXPECT_TRUE(boxes.empty());
            EXPECT_STREQ(c->Description, "Sim Msg m1");
            EXPECT_EQ(static_cast<_simmsgxdcr *>(c->XdcrRec)->Type, 1);
            EXPECT_EQ(static_cast<_simmsgxdcr *>(c->XdcrRec)->Size, strtoul(k.size, nullptr, 10));
        } else {
            EXPECT_EQ(r, IDCANCEL);
            EXPECT_EQ(boxes, std::vector<std::string>{k.refusal});
        }
    }
}

// The shortest period is 8 for sine and 2 for square. The duty cycle may be 0 to 100 inclusive. An
// equal minimum and maximum is accepted, while a minimum above the maximum is refused.
TEST_F(SimDlg, GeneratorPeriodDutyAndFullScale) {
    struct Case {
        const char *name;
        int wave; // button
        const char *period, *duty, *min, *max;
        std::string refusal;
    };
    const std::string sine7 = FormatString(T("TEXT_BADFGPERIOD").c_str(), 8u, "Sine");
    const Case cases[] = {
        {"sine 7", IDC_SINE, "7", "50", "-1", "1", sine7},
        {"sine 8", IDC_SINE, "8", "50", "-1", "1", ""},
        {"square 2", IDC_SQUARE, "2", "50", "-1", "1", ""},
        {"square 1", IDC_SQUARE, "1", "50", "-1", "1",
         FormatString(T("TEXT_BADFGPERIOD").c_str(), 2u, "Square")},
        {"duty 0", IDC_SQUARE, "10", "0", "-1", "1", ""},
        {"duty 100", IDC_SQUARE, "10", "100", "-1", "1", ""},
        {"duty -1", IDC_SQUARE, "10", "-1", "-1", "1", T("TEXT_BADDUTYCYCLE")},
        {"duty 100.5", IDC_SQUARE, "10", "100.5", "-1", "1", T("TEXT_BADDUTYCYCLE")},
        {"duty empty", IDC_SQUARE, "10", "", "-1", "1", "Please enter a number."},
        {"period with letters", IDC_SINE, "100abc", "50", "-1", "1", "Please enter a positive integer."},
        {"min = max", IDC_SQUARE, "10", "50", "5", "5", ""},
        {"min > max", IDC_SQUARE, "10", "50", "6", "5", T("TEXT_FSMINGTRMAX")},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        _genchan *c = fg();
        CDlgSimFGConfig dlg(nullptr, c);
        INT_PTR r = 0;
        const auto boxes = runOK(dlg, 423, [&](CDialog &d) {
            fillFG(d);
            drv.click(item(d, k.wave)->m_hWnd);
            typeIn(d, IDC_PERIOD, k.period);
            // The duty field is typed only for square waves, because sine locks it, as the next
            // test shows.
            if (k.wave != IDC_SINE) typeIn(d, IDC_DUTY, k.duty);
            typeIn(d, IDC_FSMIN, k.min);
            typeIn(d, IDC_FSMAX, k.max);
        }, k.refusal.empty() ? 0 : 1, &r);
        auto *rec = static_cast<_simfgxdcr *>(c->XdcrRec);
        if (k.refusal.empty()) {
            EXPECT_EQ(r, IDOK);
            EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0]);
            EXPECT_EQ(rec->Mode, k.wave == IDC_SINE ? 1 : 3);
            EXPECT_EQ(rec->Period, strtoul(k.period, nullptr, 10));
            EXPECT_EQ(rec->Cycles, 10u);
            EXPECT_FLOAT_EQ(c->FSMax, strtof(k.max, nullptr));
            EXPECT_STREQ(c->Description, "Sim FG gen1");
        } else {
            EXPECT_EQ(r, IDCANCEL);
            EXPECT_EQ(boxes, std::vector<std::string>{k.refusal});
        }
    }
}

// The record starts as a square wave with duty 20. Sine sets the duty to 50 and disables the field
// and its label. Going back to square enables them again but keeps 50; the earlier 20 is not
// restored.
TEST_F(SimDlg, SineLocksTheDutyCycleAtFifty) {
    _genchan *c = fg();
    auto *rec = static_cast<_simfgxdcr *>(c->XdcrRec);
    rec->Mode = 3;
    rec->DutyCycle = 20.0f;
    CDlgSimFGConfig dlg(nullptr, c);
    drv.onDialog(423, [&](CDialog &d) {
        EXPECT_TRUE(enabled(d, IDC_DUTY));
        EXPECT_EQ(text(d, IDC_DUTY), "20");
        drv.click(item(d, IDC_SINE)->m_hWnd);
        EXPECT_EQ(text(d, IDC_DUTY), "50");
        EXPECT_FALSE(enabled(d, IDC_DUTY));
        EXPECT_FALSE(enabled(d, IDC_DUTYLABEL));
        drv.click(item(d, IDC_SQUARE)->m_hWnd);
        EXPECT_TRUE(enabled(d, IDC_DUTY));
        EXPECT_TRUE(enabled(d, IDC_DUTYLABEL));
        EXPECT_EQ(text(d, IDC_DUTY), "50");
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

// Fields are split on any whitespace, newlines included. "1 2 word 3" is refused at field 3, and
// "5\n-2   7" counts 3 points from -2 to 7. An empty or blank file has no points, and an empty
// name gets its own message. A missing file, a FIFO or a directory gets the open error, which
// names the file.
TEST_F(SimDlg, CheckFileTellsPointsRangeOrTheBadField) {
    struct Case {
        const char *name, *content;
        std::string told;
    };
    const Case cases[] = {
        {"word.txt", "1 2 word 3\n", FormatString(T("TEXT_DLG_SIM_BAD_FIELD").c_str(), 3ul)},
        {"three.txt", "5\n-2   7\n", FormatString(T("TEXT_DLG_SIM_FILE_CHECKED").c_str(), 3ul, -2.0, 7.0)},
        {"empty.txt", "", T("TEXT_DLG_SIM_NO_POINTS")},
        {"blank.txt", " \n\t\n", T("TEXT_DLG_SIM_NO_POINTS")},
        {"", nullptr, T("TEXT_DLG_SIM_NO_FILENAME")},
        {"missing.txt", nullptr, ""},
        {"pipe.txt", nullptr, ""},
        {"folder.txt", nullptr, ""},
    };
    ASSERT_EQ(mkfifo((tmp + "/pipe.txt").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((tmp + "/folder.txt").c_str(), 0700), 0);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        if (k.content != nullptr) write(k.name, k.content);
        // An empty name stays empty; every other name becomes an absolute path under tmp.
        const std::string path = k.name[0] != '\0' ? tmp + "/" + k.name : "";
        _genchan *c = fil();
        CDlgSimFilConfig dlg(nullptr, c);
        drv.boxes.clear();
        drv.onDialog(424, [&](CDialog &d) {
            typeIn(d, IDC_FILENAME, path.c_str());
            drv.answerBox(IDOK);
            drv.click(item(d, IDC_CHECKFILE)->m_hWnd);
            drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        ASSERT_EQ(drv.boxes.size(), 1u);
        // What cannot be read as a regular file is told by the file open error.
        if (k.told.empty())
            EXPECT_NE(drv.boxes[0].text.find(k.name), std::string::npos) << drv.boxes[0].text;
        else
            EXPECT_EQ(drv.boxes[0].text, k.told);
        // The check keeps only the name.
        EXPECT_STREQ(static_cast<_simfilxdcr *>(c->XdcrRec)->FileName, path.c_str());
        // The check stores only the file name and adds no channel IDs.
        EXPECT_EQ(c->NumIDs, 0);
    }
}

// A directory or an empty name returns 0. A bad field still returns 1: the points before it are
// counted, so "1e3 -4.5 2 x" gives 3 points, bad field 4, min -4.5 and max 1000.
TEST_F(SimDlg, CheckFunctionRefusesWhatIsNoRegularFile) {
    SimFileStats s{};
    EXPECT_EQ(XDSimFileCheck(tmp.c_str(), &s), 0);
    EXPECT_EQ(XDSimFileCheck("", &s), 0);
    write("v.txt", "1e3 -4.5 2 x");
    EXPECT_EQ(XDSimFileCheck((tmp + "/v.txt").c_str(), &s), 1);
    EXPECT_EQ(s.Points, 3u);
    EXPECT_EQ(s.BadField, 4u);
    EXPECT_FLOAT_EQ(s.Min, -4.5f);
    EXPECT_FLOAT_EQ(s.Max, 1000.0f);
}

// The file chooser's answer is preset, so clicking Browse fills in the name. The chooser must be
// called once, with this title and the default extension txt.
TEST_F(SimDlg, FileDialogStoresAndBrowses) {
    write("v.txt", "1 2\n");
    _genchan *c = fil();
    CDlgSimFilConfig dlg(nullptr, c);
    drv.chooseFile(tmp + "/v.txt");
    drv.onDialog(424, [&](CDialog &d) {
        drv.click(item(d, IDC_BROWSEFILE)->m_hWnd);
        EXPECT_EQ(text(d, IDC_FILENAME), tmp + "/v.txt");
        typeIn(d, IDC_CHANID, "f1");
        typeIn(d, IDC_UNITS, "V");
        typeIn(d, IDC_CYCLES, "3");
        pick(d, IDC_SAMPLERATE, 0);
        drv.click(d, IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(drv.boxes.empty());
    ASSERT_EQ(drv.fileCalls.size(), 1u);
    EXPECT_EQ(drv.fileCalls[0].title, "Select Simulation Xdcr File");
    EXPECT_EQ(drv.fileCalls[0].defExt, "txt");
    EXPECT_STREQ(static_cast<_simfilxdcr *>(c->XdcrRec)->FileName, (tmp + "/v.txt").c_str());
    EXPECT_STREQ(c->Description, "Sim File f1");
    // No node was picked, so the channel takes the first registered node.
    EXPECT_STREQ(c->NodeName, "Node1");
    EXPECT_EQ(static_cast<_simfilxdcr *>(c->XdcrRec)->Cycles, 3u);
}

TEST_F(SimDlg, EmptyFileNameAndUsedIDAreRefused) {
    // Creates a channel that already uses the ID "taken", so the second case runs into it.
    _genchan *used = hilev("taken", "hl1.c01", 1000.0f, true);
    (void)used;
    struct Case {
        const char *id, *file;
        std::string refusal;
    };
    const Case cases[] = {{"f1", "", T("TEXT_DLG_SIM_FILE_UNSPEC")}, {"taken", "a.txt", T("TEXT_DLG_ID_USED")}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.id);
        _genchan *c = fil();
        CDlgSimFilConfig dlg(nullptr, c);
        const auto boxes = runOK(dlg, 424, [&](CDialog &d) {
            typeIn(d, IDC_CHANID, k.id);
            typeIn(d, IDC_FILENAME, k.file);
        }, 1);
        EXPECT_EQ(boxes, std::vector<std::string>{k.refusal});
        // The ID list is replaced before the checks that follow it.
        ASSERT_EQ(c->NumIDs, 1);
        EXPECT_STREQ(c->IDs[0], k.id);
    }
}

// Mode 1 first shows the template list. Row 2 fills the generator dialog with ID simfg_1 and a
// square wave. Cancelling that dialog returns 0, yet the channel keeps the template's mode,
// period, full scale and ID.
TEST_F(SimDlg, CancelledNewGeneratorKeepsItsDefaults) {
    _genchan *c = fg();
    drv.onDialog(429, [&](CDialog &d) {
        EXPECT_EQ(drv.items(item(d, IDC_LISTSELECT)->m_hWnd),
                  (std::vector<std::string>{"Blank [No defaults]", "Sine Wave Generator", "Square Wave Generator"}));
        drv.clickLine(item(d, IDC_LISTSELECT)->m_hWnd, 2);
        drv.click(d, IDOK);
    });
    drv.onDialog(423, [&](CDialog &d) {
        EXPECT_EQ(text(d, IDC_CHANID), "simfg_1");
        EXPECT_EQ(drv.check(item(d, IDC_SQUARE)->m_hWnd), BST_CHECKED);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(XDSIMFGConfig(c, 1, nullptr, nullptr), 0);
    auto *rec = static_cast<_simfgxdcr *>(c->XdcrRec);
    EXPECT_EQ(rec->Mode, 3);
    EXPECT_EQ(rec->Period, 100u);
    EXPECT_FLOAT_EQ(c->FSMax, 1000.0f);
    ASSERT_EQ(c->NumIDs, 1);
    EXPECT_STREQ(c->IDs[0], "simfg_1");
}

// OK on the template list with no row clicked goes on to the message dialog. After OK there, the
// call returns 1 and the summary text records the size.
TEST_F(SimDlg, AcceptedEntriesBuildTheSummary) {
    _genchan *c = msg();
    drv.onDialog(429, [&](CDialog &d) { drv.click(d, IDOK); });
    drv.onDialog(432, [&](CDialog &d) {
        pickText(d, IDC_CONNECTOR, "Node2");
        typeIn(d, IDC_CHANID, "m1");
        drv.click(item(d, IDC_BINARY)->m_hWnd);
        typeIn(d, IDC_MSGSIZE, "200");
        typeIn(d, IDC_PERIOD, "2");
        drv.click(d, IDOK);
    });
    EXPECT_EQ(XDSIMMSGConfig(c, 1, nullptr, nullptr), 1);
    EXPECT_STREQ(c->NodeName, "Node2");
    EXPECT_NE(std::string(c->SpecText).find("Size =200"), std::string::npos) << c->SpecText;
}

// With RTLD_DEFAULT, dlsym searches every object loaded in the process, so each entry point must
// be exported under its plain C name.
TEST_F(SimDlg, EntriesAreFoundByName) {
    for (const char *name : {"XDSIMMSGConfig", "XDSIMFGConfig", "XDSIMFILConfig"})
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
}

} // namespace
