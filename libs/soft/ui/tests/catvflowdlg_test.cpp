// The Cat viscous flow channel's dialog: three float input lists, the pressure option,
// the flowmeter's symmetric full scale, the two calibration files chosen, viewed and
// checked as the device reads them.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sftui_fixture.h"

namespace {

using sftuitest::SoftDlgTest;

// Control IDs of the Cat dialog and of its viewers; kViewName and kViewText belong to the viewer
// templates 522 and 523.
enum : int {
    kFile = 21015,
    kView = 21016,
    kTemp = 21021,
    kPres = 21028,
    kBrowse = 21029,
    kPressure = 21030,
    kFile2 = 21031,
    kView2 = 21032,
    kBrowse2 = 21033,
    kViewName = 21017,
    kViewText = 21505,
};

// Calibration contents the dialog's device check accepts, used wherever a good file is needed.
const char kMeter[] = "Meter\nSerial\nDate\nUnits\n10 90\n1 1\n2 2\n\n10 50\n1 1\n2 2\n\n10 20\n1 1\n2 2\n";
const char kOil[] = "Oil\nSAE 30\n40 100\n100 11\n";

class CatVFlowDlg : public SoftDlgTest {
protected:
    // Both specs are pushed before the base SetUp runs, so the channels it sets up include FM and
    // TP.
    void SetUp() override {
        // A flowmeter whose range is not symmetric, and a temperature.
        specs_.push_back({"FM", 32, 1000, 0, 0, 0, 0, "NodeA", -50, 200, "Flow", "l/min"});
        specs_.push_back({"TP", 32, 1000, 0, 0, 0, 0, "NodeA", 0, 150, "Temperature", "C"});
        SoftDlgTest::SetUp();
        // Stops if the base SetUp failed, leaving dir_ empty so TearDown removes nothing.
        if (HasFatalFailure())
            return;
        char tmpl[] = "/tmp/sftuicatvXXXXXX";
        // mkdtemp replaces the X's in place, so tmpl then holds the new directory's name.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // FM's description is set so the dialog's description can be checked against it.
        snprintf(chan("FM")->Description, sizeof chan("FM")->Description, "Flow");
        dir_ = tmpl;
        meter_ = dir_ + "/meter.cal";
        oil_ = dir_ + "/oil.fld";
        write(meter_, kMeter);
        write(oil_, kOil);
    }
    void TearDown() override {
        SoftDlgTest::TearDown();
        // Runs after the base TearDown and only when SetUp got as far as making the directory.
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }
    static void write(const std::string &path, const std::string &bytes) {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before any dialog reads it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    // Picks the flow and temperature inputs and types the ID and both file paths; full scale and
    // pressure are left as the dialog sets them.
    void fill(CDialog &d) {
        pickText(d, IDC_SOFT_INPUT, "FM  [Flt32] 1000");
        pickText(d, kTemp, "TP  [Flt32] 1000");
        typeIn(d, IDC_SOFT_ID, "Flow");
        typeIn(d, kFile, meter_.c_str());
        typeIn(d, kFile2, oil_.c_str());
    }
    // The text the viewer of the template shows for the file, or the boxes' texts.
    std::string viewOf(const std::string &path, int button, UINT viewer, std::string *shownName = nullptr) {
        // shown stays empty when the viewer never opens, as when the file is refused.
        std::string shown;
        drv.onDialog(520, [&](CDialog &d) {
            typeIn(d, button == kView ? kFile : kFile2, path.c_str());
            // The viewer's handler is registered before the view button is clicked, so it runs
            // when that click opens the viewer.
            drv.onDialog(viewer, [&](CDialog &v) {
                shown = text(v, kViewText);
                if (shownName != nullptr)
                    *shownName = text(v, kViewName);
                drv.click(v, IDOK);
            });
            // A box answer is queued in case viewing the file raises a message box.
            drv.answerBox(IDOK);
            drv.click(d, button);
            drv.click(d, IDCANCEL);
        });
        // The outer dialog is cancelled, so addNew must report 0.
        EXPECT_EQ(addNew("CATVFLOW"), 0);
        return shown;
    }
    std::string dir_, meter_, oil_;
};

// Loads each form of the item from text, keeps its saved section, block and spec, removes it, then
// expects the same from the dialog-made item.
TEST_F(CatVFlowDlg, AcceptedItemIsTheLoadedItem) {
    struct Case {
        const char *what;
        const char *inputs;
        bool pressure;
    };
    // Pressure correction off gives two inputs; on gives three, F2 being the pressure channel.
    const Case cases[] = {
        {"without pressure", "InputChs=2\nInputCh_1=FM\nInputCh_2=TP\nDoPressureCorr=0\n", false},
        {"with pressure", "InputChs=3\nInputCh_1=FM\nInputCh_2=TP\nInputCh_3=F2\nDoPressureCorr=1\n", true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        _gensoft *loaded = load("Prefix=CATVFLOW\nNumIDs=1\nID_1=Flow\nDescription_1=Flow\nFS_Min_1=-200\n"
                                "FS_Max_1=200\n" +
                                std::string(k.inputs) + "FileName=" + meter_ + "\nFileName2=" + oil_ + "\n");
        ASSERT_NE(loaded, nullptr);
        settleRates();
        const std::string section = save(loaded), block = softmode(loaded, 1), spec = loaded->SpecText;
        remove(loaded);
        std::string fsMin, fsMax, desc;
        bool presEnabled = true;
        drv.onDialog(520, [&](CDialog &d) {
            // Read before fill: a new item starts with the pressure list disabled.
            presEnabled = drv.enabled(d.GetDlgItem(kPres)->m_hWnd);
            fill(d);
            fsMin = text(d, IDC_SOFT_FSMIN);
            fsMax = text(d, IDC_SOFT_FSMAX);
            desc = text(d, IDC_SOFT_DESC);
            if (k.pressure) {
                drv.click(d, kPressure);
                pickText(d, kPres, "F2  [Flt32] 1000");
            }
            drv.click(d, IDOK);
        });
        _gensoft *made = nullptr;
        ASSERT_EQ(addNew("CATVFLOW", &made), 1);
        EXPECT_TRUE(drv.boxes.empty()) << drv.boxes[0].text;
        EXPECT_FALSE(presEnabled);
        // The flowmeter's maximum both ways, not its own minimum.
        EXPECT_EQ(fsMax, "200");
        EXPECT_EQ(fsMin, "-200");
        // The flowmeter's own description.
        EXPECT_EQ(desc, "Flow");
        EXPECT_STREQ(made->Type, "Flow");
        EXPECT_STREQ(made->Units, "l/min");
        EXPECT_EQ(made->SpecText, spec);
        EXPECT_EQ(save(made), section);
        EXPECT_EQ(softmode(made, 1), block);
        EXPECT_EQ(verify(made, nullptr), 1) << logText();
        remove(made);
    }
}

// An item with an unknown third input, Gone, and pressure correction on: only the pressure list
// carries Gone, marked ?, and selects it, while each list selects its own input.
TEST_F(CatVFlowDlg, ListsOfferFloatChannelsAndSelectTheirOwnInput) {
    _gensoft *s = create("CATVFLOW");
    setIds(&s->NumIDs, &s->IDs, {"Flow"});
    setIds(&s->NumInputChs, &s->InputChIDs, {"FM", "TP", "Gone"});
    static_cast<_catvflow *>(s->Parms)->DoPressureCorr = 1;
    std::vector<std::string> flow, temp, pres;
    std::string flowSel, tempSel, presSel;
    bool presEnabled = false;
    drv.onDialog(520, [&](CDialog &d) {
        flow = rows(d, IDC_SOFT_INPUT);
        temp = rows(d, kTemp);
        pres = rows(d, kPres);
        flowSel = text(d, IDC_SOFT_INPUT);
        tempSel = text(d, kTemp);
        presSel = text(d, kPres);
        presEnabled = drv.enabled(d.GetDlgItem(kPres)->m_hWnd);
        // Unchecked, the pressure list loses its choice and is greyed.
        drv.click(d, kPressure);
        EXPECT_EQ(text(d, kPres), "");
        EXPECT_FALSE(drv.enabled(d.GetDlgItem(kPres)->m_hWnd));
        drv.click(d, IDCANCEL);
    });
    // config is called directly on the created item instead of addNew; cancelling returns 0.
    EXPECT_EQ(config("CATVFLOW")(s, &mainWnd), 0);
    const std::vector<std::string> floats = {"F1  [Flt32] 1000", "F2  [Flt32] 1000", "F200  [Flt32] 200",
                                             "F100  [Flt32] 100", "VF  [Flt32] 1000", "FM  [Flt32] 1000",
                                             "TP  [Flt32] 1000"};
    EXPECT_EQ(flow, floats);
    EXPECT_EQ(temp, floats);
    std::vector<std::string> withGone = floats;
    withGone.push_back("Gone  ?");
    EXPECT_EQ(pres, withGone);
    EXPECT_EQ(flowSel, "FM  [Flt32] 1000");
    EXPECT_EQ(tempSel, "TP  [Flt32] 1000");
    EXPECT_EQ(presSel, "Gone  ?");
    EXPECT_TRUE(presEnabled);
    destroy(s);
}

// Unchecking pressure on an item that has three inputs leaves two and clears DoPressureCorr; the
// spec names both files by their base names.
TEST_F(CatVFlowDlg, UncheckedPressureStoresTwoInputs) {
    _gensoft *loaded = load("Prefix=CATVFLOW\nNumIDs=1\nID_1=Flow\nInputChs=3\nInputCh_1=FM\nInputCh_2=TP\n"
                            "InputCh_3=F2\nDoPressureCorr=1\nFileName=" + meter_ + "\nFileName2=" + oil_ + "\n");
    ASSERT_NE(loaded, nullptr);
    settleRates();
    drv.onDialog(520, [&](CDialog &d) {
        drv.click(d, kPressure);
        drv.click(d, IDOK);
    });
    _gensoft *kept = nullptr;
    ASSERT_EQ(edit(loaded, &kept), 1);
    EXPECT_TRUE(drv.boxes.empty());
    EXPECT_EQ(kept->NumInputChs, 2);
    EXPECT_EQ(static_cast<_catvflow *>(kept->Parms)->DoPressureCorr, 0);
    EXPECT_EQ(std::string(kept->SpecText), "FM [Temp=TP] Fluid File=oil.fld Flowmeter File=meter.cal");
}

// TP replaced by F200 at 200 Hz against FM's 1000 Hz: one warning box, yet the item is made, with
// a sample rate of 0.
TEST_F(CatVFlowDlg, DifferingRatesAreReportedAndAccepted) {
    drv.onDialog(520, [&](CDialog &d) {
        fill(d);
        pickText(d, kTemp, "F200  [Flt32] 200");
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
    });
    _gensoft *made = nullptr;
    ASSERT_EQ(addNew("CATVFLOW", &made), 1);
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_NE(drv.boxes[0].text.find("Computed channel <Flow> : Input channels have inconsistent sample rates."),
              std::string::npos)
        << drv.boxes[0].text;
    EXPECT_EQ(drv.boxes[0].caption, "QEM Warning");
    EXPECT_EQ(made->SampleRate, 0.0f);
}

TEST_F(CatVFlowDlg, BadEntriesKeepTheDialogOpen) {
    // A flowmeter file that ends early and a fluid file with a word where the third line's number
    // is expected.
    const std::string shortMeter = dir_ + "/short.cal", badOil = dir_ + "/bad.fld";
    write(shortMeter, "Meter\nSerial\nDate\nUnits\n10 90\n1 1\n");
    write(badOil, "Oil\nSAE 30\nforty\n100 11\n");
    struct Case {
        const char *what;
        std::function<void(CDialog &)> bad;
        int field;         // given its good text again
        std::string good;
        std::string message; // found in the box's text
        bool warning;        // the warning caption rather than the plain one
    };
    const Case cases[] = {
        {"empty ID", [&](CDialog &d) { typeIn(d, IDC_SOFT_ID, ""); }, IDC_SOFT_ID, "Flow",
         "Output channel ID field should not be empty.", false},
        {"ID of a transducer", [&](CDialog &d) { typeIn(d, IDC_SOFT_ID, "F1"); }, IDC_SOFT_ID, "Flow",
         "Output channel ID name has already been used.", false},
        {"full scale max NaN", [&](CDialog &d) { typeIn(d, IDC_SOFT_FSMAX, "nan"); }, IDC_SOFT_FSMAX, "200",
         "Please enter a number.", false},
        {"full scale min empty", [&](CDialog &d) { typeIn(d, IDC_SOFT_FSMIN, ""); }, IDC_SOFT_FSMIN, "-200",
         "Please enter a number.", false},
        {"full scale min above max", [&](CDialog &d) { typeIn(d, IDC_SOFT_FSMIN, "300"); }, IDC_SOFT_FSMIN, "-200",
         "Full Scale Min is greater than full scale Max.", false},
        {"pressure checked, none chosen", [&](CDialog &d) { drv.click(d, kPressure); }, kPressure, "",
         "Input channel is not selected.", false},
        {"flowmeter file empty", [&](CDialog &d) { typeIn(d, kFile, ""); }, kFile, "",
         "The Flowmeter Calibration file name is not defined!", false},
        {"fluid file empty", [&](CDialog &d) { typeIn(d, kFile2, ""); }, kFile2, "",
         "The Fluid Calibration file name is not defined!", false},
        {"flowmeter file missing", [&](CDialog &d) { typeIn(d, kFile, (dir_ + "/none.cal").c_str()); }, kFile, "",
         "Could not open computed channel Cat Flowmeter calibration file <" + dir_ + "/none.cal>!", false},
        {"flowmeter file the device refuses", [&](CDialog &d) { typeIn(d, kFile, shortMeter.c_str()); }, kFile, "",
         "Computed channel <Flow> : File <" + shortMeter + "> line ", false},
        {"fluid file the device refuses", [&](CDialog &d) { typeIn(d, kFile2, badOil.c_str()); }, kFile2, "",
         "Computed channel <Flow> : File <" + badOil + "> line 3: ", false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        drv.boxes.clear();
        bool open = false;
        drv.onDialog(520, [&](CDialog &d) {
            fill(d);
            // Full scale is typed again each time so every case starts from the valid range -200
            // to 200.
            typeIn(d, IDC_SOFT_FSMAX, "200");
            typeIn(d, IDC_SOFT_FSMIN, "-200");
            k.bad(d);
            drv.answerBox(IDOK);
            drv.click(d, IDOK);
            // Read right after OK, while the handler still runs: true means the error kept the
            // dialog modal.
            open = d.InModalLoop();
            // Mending: the pressure box is unchecked again, a file field gets its good path back,
            // any other field gets k.good.
            if (k.field == kPressure)
                drv.click(d, kPressure);
            else if (k.field == kFile || k.field == kFile2)
                typeIn(d, k.field, (k.field == kFile ? meter_ : oil_).c_str());
            else
                typeIn(d, k.field, k.good.c_str());
            drv.click(d, IDOK);
        });
        _gensoft *made = nullptr;
        // Once mended the dialog is accepted, so addNew returns 1 and the item is removed before
        // the next case.
        EXPECT_EQ(addNew("CATVFLOW", &made), 1);
        EXPECT_TRUE(open);
        ASSERT_EQ(drv.boxes.size(), 1u);
        // Matched as a substring, as the texts go on with detail such as a line number.
        EXPECT_NE(drv.boxes[0].text.find(k.message), std::string::npos) << drv.boxes[0].text;
        if (made != nullptr)
            remove(made);
    }
}

// The flowmeter viewer shows 29999 bytes but refuses 30000; the fluid viewer shows 999 but refuses
// 1000.
TEST_F(CatVFlowDlg, ViewersShowFilesUpToTheirLimits) {
    struct Case {
        const char *what;
        int button;
        UINT viewer;
        size_t bytes;
        bool shown;
    };
    const Case cases[] = {
        {"flowmeter file of 29999 bytes", kView, 522, 29999, true},
        {"flowmeter file of 30000 bytes", kView, 522, 30000, false},
        {"fluid file of 999 bytes", kView2, 523, 999, true},
        {"fluid file of 1000 bytes", kView2, 523, 1000, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        drv.boxes.clear();
        // Lines of 49 characters and a line feed, the last one cut.
        std::string bytes;
        // Each line is 50 bytes, 49 of one letter and a line feed; 999 bytes are 19 whole lines,
        // 950 bytes, and 49 letters without a line feed, and 29999 give 599 lines and the same cut
        // tail.
        while (bytes.size() < k.bytes)
            bytes += std::string(49, 'a' + static_cast<char>(bytes.size() % 26)) + "\n";
        bytes.resize(k.bytes);
        const std::string path = dir_ + "/sized";
        write(path, bytes);
        std::string name;
        const std::string shown = viewOf(path, k.button, k.viewer, &name);
        if (k.shown) {
            EXPECT_TRUE(drv.boxes.empty());
            // The viewer names the file by the path as typed.
            EXPECT_EQ(name, path);
            // Every line whole and in order, each ended by CR LF.
            std::string back = shown;
            // Turns each CR LF back into LF; searching again from at finds the next pair, as the
            // LF just written there cannot start one.
            for (size_t at = back.find("\r\n"); at != std::string::npos; at = back.find("\r\n", at))
                back.replace(at, 2, "\n");
            // A file without a final line feed still gets CR LF after its last line, so one LF is
            // expected there.
            EXPECT_EQ(back, bytes + (bytes.back() == '\n' ? "" : "\n"));
        } else {
            EXPECT_EQ(shown, "");
            ASSERT_EQ(drv.boxes.size(), 1u);
            EXPECT_EQ(drv.boxes[0].text, "File is too big!");
            EXPECT_EQ(drv.boxes[0].caption, "QEM Message");
        }
    }
}

TEST_F(CatVFlowDlg, ViewerCutsLongLinesAndShowsEveryByte) {
    const std::string path = dir_ + "/lines.cal";
    struct Case {
        const char *what;
        std::string bytes, shown;
    };
    // 150 characters split into a 99-character piece and the remaining 51, each ended by CR LF; CR
    // LF counts as one line end; NUL becomes a blank; a last line without LF still gets one.
    const Case cases[] = {
        {"150 characters", std::string(150, 'x') + "\n", std::string(99, 'x') + "\r\n" + std::string(51, 'x') + "\r\n"},
        {"CR LF line ends kept once", "a\r\nb\r\n", "a\r\nb\r\n"},
        {"NUL shown as a blank", std::string("a\0b\n", 4), "a b\r\n"},
        {"no last line feed", "a\nb", "a\r\nb\r\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        write(path, k.bytes);
        EXPECT_EQ(viewOf(path, kView, 522), k.shown);
    }
}

// Escape and the close command leave the flowmeter viewer open and only OK ends it; its edit is
// read-only without auto vertical scroll, while the fluid viewer's edit scrolls.
TEST_F(CatVFlowDlg, ViewerClosesOnlyWithOkAndScrollsOnlyForTheFluidFile) {
    DWORD calStyle = 0, fluidStyle = 0;
    bool openAfterCancel = false;
    drv.onDialog(520, [&](CDialog &d) {
        typeIn(d, kFile, meter_.c_str());
        typeIn(d, kFile2, oil_.c_str());
        drv.onDialog(522, [&](CDialog &v) {
            calStyle = v.GetDlgItem(kViewText)->GetStyle();
            drv.key(v.m_hWnd, VK_ESCAPE);
            drv.close(v.m_hWnd);
            openAfterCancel = v.InModalLoop();
            drv.click(v, IDOK);
        });
        drv.click(d, kView);
        drv.onDialog(523, [&](CDialog &v) {
            fluidStyle = v.GetDlgItem(kViewText)->GetStyle();
            drv.click(v, IDOK);
        });
        drv.click(d, kView2);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(addNew("CATVFLOW"), 0);
    EXPECT_TRUE(openAfterCancel);
    EXPECT_TRUE(calStyle & ES_READONLY);
    EXPECT_FALSE(calStyle & ES_AUTOVSCROLL);
    EXPECT_TRUE(fluidStyle & ES_AUTOVSCROLL);
}

TEST_F(CatVFlowDlg, ViewerRefusesWhatItCannotReadAndKeepsThePathTyped) {
    const std::string fifo = dir_ + "/pipe.cal";
    // A FIFO with no writer, made only for the refused-file case.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char *what;
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {"empty path", "", "Check Failure : A filename is not specified."},
        {"missing file", dir_ + "/none.cal", "Check Failure : Could not open the specified file."},
        {"directory", dir_, "Check Failure : Could not open the specified file."},
        // Nothing writes to it: reading it would wait for ever.
        {"FIFO", fifo, "Check Failure : Could not open the specified file."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        drv.boxes.clear();
        _gensoft *s = create("CATVFLOW");
        drv.onDialog(520, [&](CDialog &d) {
            typeIn(d, kFile, k.path.c_str());
            drv.answerBox(IDOK);
            drv.click(d, kView);
            drv.click(d, IDCANCEL);
        });
        // Cancelled, so config returns 0, yet the view button raised one warning box.
        EXPECT_EQ(config("CATVFLOW")(s, &mainWnd), 0);
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_EQ(drv.boxes[0].text, k.message);
        EXPECT_EQ(drv.boxes[0].caption, "QEM Warning");
        // The path typed went into the record even though the dialog was cancelled.
        EXPECT_EQ(std::string(static_cast<_catvflow *>(s->Parms)->FileName), k.path);
        destroy(s);
    }
}

TEST_F(CatVFlowDlg, ViewerReadsNoMoreThanItsLimitFromAFileThatGrows) {
    // A file whose size says 0 and that reads on: the process's own memory map, far
    // longer than the fluid viewer's 999 bytes under the sanitizers.
    const std::string shown = viewOf("/proc/self/maps", kView2, 523);
    ASSERT_FALSE(shown.empty());
    size_t bytes = 0;
    // Counts every character except the two of each CR LF pair, giving the content bytes without
    // line ends, which must not pass 999.
    for (size_t i = 0; i < shown.size(); ++i)
        if (!(shown[i] == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n') &&
            !(shown[i] == '\n' && i > 0 && shown[i - 1] == '\r'))
            ++bytes;
    EXPECT_LE(bytes, 999u);
    EXPECT_TRUE(drv.boxes.empty());
}

// A cancelled chooser leaves the edit as typed; a chosen file fills the edit, and its directory
// becomes the Cat flow path and is written to the user ini as LastCATFlowDir.
TEST_F(CatVFlowDlg, BrowseSetsTheEditTheDirectoryAndItsKey) {
    const std::string ini = dir_ + "/user.ini";
    // The user ini lives in the test's directory so the key written can be read back.
    snprintf(g_->Paths[QEM_PATH_USERINI], sizeof g_->Paths[QEM_PATH_USERINI], "%s", ini.c_str());
    snprintf(g_->Paths[QEM_PATH_CATFLOWDIR], sizeof g_->Paths[QEM_PATH_CATFLOWDIR], "/start");
    // A path far past 260 characters is held whole.
    const std::string deep = dir_ + "/" + std::string(300, 'd');
    const std::string chosen = deep + "/oil.fld";
    std::string flowAfterCancel, fluid;
    drv.onDialog(520, [&](CDialog &d) {
        typeIn(d, kFile, "kept.cal");
        // Each chooser answer is queued before the Browse click that opens the chooser.
        drv.cancelFile();
        drv.click(d, kBrowse);
        flowAfterCancel = text(d, kFile);
        drv.chooseFile(chosen);
        drv.click(d, kBrowse2);
        fluid = text(d, kFile2);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(addNew("CATVFLOW"), 0);
    EXPECT_EQ(flowAfterCancel, "kept.cal");
    EXPECT_EQ(fluid, chosen);
    // Both Browse clicks opened a chooser; the first starts in the configured directory /start
    // with the .cal filter selected.
    ASSERT_EQ(drv.fileCalls.size(), 2u);
    EXPECT_EQ(drv.fileCalls[0].title, "Select Cat Flowmeter File");
    EXPECT_EQ(drv.fileCalls[0].defExt, "cal");
    EXPECT_EQ(drv.fileCalls[0].initialDir, "/start");
    EXPECT_EQ(drv.fileCalls[0].filterIndex, 1u);
    EXPECT_EQ(drv.fileCalls[0].filter, "Cat Flowmeter (*.cal)");
    EXPECT_EQ(drv.fileCalls[1].title, "Select Cat Fluid File");
    EXPECT_EQ(drv.fileCalls[1].defExt, "fld");
    // The chosen file's directory, over 300 characters long, replaces /start.
    EXPECT_EQ(std::string(g_->Paths[QEM_PATH_CATFLOWDIR]), deep);
    EXPECT_NE(softtest::readFile(ini).find("LastCATFlowDir=" + deep + "\n"), std::string::npos) << softtest::readFile(ini);
}

} // namespace
