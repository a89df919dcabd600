// The state mapper's dialog: the float input, the map file chosen and checked as the
// test preparation reads it, the default output and the latch period's checks.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "qem_statemapfile.h"
#include "sftui_fixture.h"

namespace statemapdlg_test {

using sftuitest::SoftDlgTest;

// Control ids of the mapper dialog 508. kCheckName, kListing and kCount belong to the listing
// dialog 507, which kCheck opens.
enum : int {
    kFile = 21015,
    kCheck = 21016,
    kCheckName = 21017,
    kBrowse = 21029,
    kUseDefault = 21501,
    kDefault = 21502,
    kDefaultLabel = 21503,
    kLatch = 21504,
    kListing = 21505,
    kCount = 21506,
};

// Fixture giving each test a fresh temporary directory, which holds states.txt with two valid
// entries.
class StateMapDlg : public SoftDlgTest {
protected:
    void SetUp() override {
        SoftDlgTest::SetUp();
        // If the base SetUp failed, no directory is made. TearDown then sees dir_ empty and
        // removes nothing.
        if (HasFatalFailure())
            return;
        // mkdtemp rewrites the XXXXXX of a writable array in place and returns null on failure.
        char tmpl[] = "/tmp/sftuismapXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        map_ = dir_ + "/states.txt";
        // Each entry is min, max and out, here 0 to 1 giving 5 and 1 to 2 giving 6.
        write(map_, "0 1 5\n1 2 6\n");
    }
    void TearDown() override {
        SoftDlgTest::TearDown();
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }
    static void write(const std::string &path, const std::string &bytes) {
        // trunc makes each write replace the previous case's bytes entirely.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    // Fills every field with a value the dialog accepts, so a case can spoil just one field. F1 is
    // picked by its row text.
    void fill(CDialog &d) {
        pickText(d, IDC_SOFT_INPUT, "F1  [Flt32] 1000");
        typeIn(d, IDC_SOFT_ID, "State");
        typeIn(d, IDC_SOFT_DESC, "Gear");
        typeIn(d, IDC_SOFT_TYPE, "Gear");
        typeIn(d, IDC_SOFT_UNITS, "step");
        typeIn(d, IDC_SOFT_FSMIN, "0");
        typeIn(d, IDC_SOFT_FSMAX, "6");
        typeIn(d, kFile, map_.c_str());
        typeIn(d, kDefault, "2.5");
        typeIn(d, kLatch, "0.5");
    }
    // What one Check File press showed: its boxes, whether the listing opened, and the listing's
    // name, count and text.
    struct Checked {
        std::vector<AfxDriver::Box> boxes;
        bool listed = false;
        std::string name, count, listing;
    };
    // Check File on the path; the boxes it shows and the listing it opens (only when
    // one is expected: an unexpected listing fails as an unscripted dialog).
    Checked check(const std::string &path, int boxes, bool listing) {
        Checked out;
        drv.boxes.clear();
        drv.onDialog(508, [&](CDialog &d) {
            typeIn(d, kFile, path.c_str());
            if (listing)
                drv.onDialog(507, [&](CDialog &c) {
                    out.listed = true;
                    out.name = text(c, kCheckName);
                    out.count = text(c, kCount);
                    out.listing = text(c, kListing);
                    drv.click(c, IDOK);
                });
            for (int i = 0; i < boxes; ++i)
                drv.answerBox(IDOK);
            drv.click(d, kCheck);
            drv.click(d, IDCANCEL);
        });
        // The dialog is always cancelled after the check, so addNew returns 0.
        EXPECT_EQ(addNew("STATEMAP"), 0);
        out.boxes = drv.boxes;
        return out;
    }
    std::string dir_, map_;
};

// The loaded item has UseDefaultOut=0, while a new item opens with the default used always. One
// click on kUseDefault brings the dialog to the loaded state.
TEST_F(StateMapDlg, AcceptedItemIsTheLoadedItem) {
    _gensoft *loaded = load("Prefix=STATEMAP\nNumIDs=1\nID_1=State\nDescription_1=Gear\nType_1=Gear\nUnits_1=step\n"
                            "FS_Min_1=0\nFS_Max_1=6\nInputChs=1\nInputCh_1=F1\nFileName=" + map_ +
                            "\nUseDefaultOut=0\nDefaultOut=2.5\nLatchPeriod=0.5\n");
    ASSERT_NE(loaded, nullptr);
    settleRates();
    const std::string section = save(loaded), block = softmode(loaded, 1), spec = loaded->SpecText;
    remove(loaded);
    std::string labelOn, labelOff, kept;
    drv.onDialog(508, [&](CDialog &d) {
        fill(d);
        // New items use the default always.
        labelOn = text(d, kDefaultLabel);
        drv.click(d, kUseDefault);
        labelOff = text(d, kDefaultLabel);
        kept = text(d, kDefault);
        drv.click(d, IDOK);
    });
    _gensoft *made = nullptr;
    ASSERT_EQ(addNew("STATEMAP", &made), 1);
    EXPECT_TRUE(drv.boxes.empty());
    EXPECT_EQ(labelOn, "Default Out (Always)");
    EXPECT_EQ(labelOff, "Default Out (Initial)");
    EXPECT_EQ(kept, "2.5");
    EXPECT_EQ(made->SpecText, spec);
    // The spec is the input's ID followed by File= and the map's path.
    EXPECT_EQ(spec, "F1 File=" + map_);
    EXPECT_EQ(save(made), section);
    EXPECT_EQ(softmode(made, 1), block);
    EXPECT_EQ(verify(made, nullptr), 1) << logText();
}

// Only Flt32 channels are offered; the Int16 I16 listed by the smoothing dialog is absent.
TEST_F(StateMapDlg, ListsFloatValueChannels) {
    std::vector<std::string> listed;
    drv.onDialog(508, [&](CDialog &d) {
        listed = rows(d, IDC_SOFT_INPUT);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(addNew("STATEMAP"), 0);
    EXPECT_EQ(listed, (std::vector<std::string>{"F1  [Flt32] 1000", "F2  [Flt32] 1000", "F200  [Flt32] 200",
                                                "F100  [Flt32] 100", "VF  [Flt32] 1000"}));
}

TEST_F(StateMapDlg, BadEntriesKeepTheDialogOpen) {
    struct Case {
        const char *what;
        std::function<void(CDialog &)> bad;
        int field;
        const char *good;
        std::string message;
    };
    // Each case spoils one field, then restores good. A good of nullptr restores the map path. The
    // latch cases show the refusal: 0.000001 s at 100 Hz rounds to 0.0 s and is refused, while 0
    // itself is zero or greater and is accepted. 20000 s is past the 10000 s limit, and 10000 is
    // accepted.
    const Case cases[] = {
        {"default out empty", [&](CDialog &d) { typeIn(d, kDefault, ""); }, kDefault, "2.5",
         "Please enter a number."},
        {"default out NaN", [&](CDialog &d) { typeIn(d, kDefault, "nan"); }, kDefault, "2.5",
         "Please enter a number."},
        {"latch empty", [&](CDialog &d) { typeIn(d, kLatch, ""); }, kLatch, "0.5",
         "Please enter a number."},
        {"latch negative", [&](CDialog &d) { typeIn(d, kLatch, "-1"); }, kLatch, "0.5",
         "The Latch Period must be zero or greater!"},
        {"latch rounding to no sample at 100 Hz",
         [&](CDialog &d) {
             pickText(d, IDC_SOFT_INPUT, "F100  [Flt32] 100");
             typeIn(d, kLatch, "0.000001");
         },
         kLatch, "0", "The Latch Period of 1e-06 secs rounds off to 0.0 secs (based on the sample rate of 100 Hz)!"},
        {"latch of 2,000,000 samples at 100 Hz",
         [&](CDialog &d) {
             pickText(d, IDC_SOFT_INPUT, "F100  [Flt32] 100");
             typeIn(d, kLatch, "20000");
         },
         kLatch, "10000",
         "The Latch Period of 20000 secs exceeds the limit of 10000 secs (based on the sample rate of 100 Hz)!"},
        {"map file empty", [&](CDialog &d) { typeIn(d, kFile, ""); }, kFile, nullptr,
         "The State Mapper ASCII file name is not defined!"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        drv.boxes.clear();
        bool open = false;
        drv.onDialog(508, [&](CDialog &d) {
            fill(d);
            // The spoilt field follows fill, so it overrides fill's good value.
            k.bad(d);
            drv.answerBox(IDOK);
            drv.click(d, IDOK);
            // The dialog must still be in its modal loop after the first OK. The field is then
            // restored and OK pressed again, so addNew returns 1.
            open = d.InModalLoop();
            typeIn(d, k.field, k.good != nullptr ? k.good : map_.c_str());
            drv.click(d, IDOK);
        });
        _gensoft *made = nullptr;
        EXPECT_EQ(addNew("STATEMAP", &made), 1);
        EXPECT_TRUE(open);
        // Only the first OK may raise a box, so exactly one is expected.
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_NE(drv.boxes[0].text.find(k.message), std::string::npos) << drv.boxes[0].text;
        if (made != nullptr)
            remove(made);
    }
}

// n valid entries, entry i being i, i+1 and i*10. For example, entries(2) is "0 1 0\n1 2 10\n".
std::string entries(int n) {
    std::string t;
    for (int i = 0; i < n; ++i)
        t += std::to_string(i) + " " + std::to_string(i + 1) + " " + std::to_string(i * 10) + "\n";
    return t;
}

TEST_F(StateMapDlg, CheckFileListsOrRefusesAsTheTestPreparationReads) {
    struct Case {
        const char *what;
        std::string bytes;
        std::vector<std::string> boxes; // texts, in order
        // The boxes must match in count, in text and in order.
        int listed;                     // entries listed, -1: no listing
    };
    const Case cases[] = {
        {"32 entries", entries(32), {}, 32},
        {"33 entries", entries(33), {"Check Failure : The number of entries (33) exceeds the limit of 32."}, -1},
        {"equal bounds at entry 2", "0 1 5 1 1 6", {"Check Failure : Min >= Max for entry 2."}, -1},
        {"a word at entry 2", "0 1 5\nword 2 6\n",
         {"Check Failure : Could not read <Min Max Out> values for entry 2."}, -1},
        {"a word first", "word\n0 1 5\n",
         {"Check Failure : Could not read <Min Max Out> values for entry 1.",
          "Check Failure : There are no data fields in this file."},
         -1},
        {"a NaN bound", "nan 1 5\n",
         {"Check Failure : Min >= Max for entry 1.", "Check Failure : There are no data fields in this file."}, -1},
        {"empty file", "", {"Check Failure : There are no data fields in this file."}, -1},
        {"an entry over three lines and two on one", "0\n1\n5\n1 2 6 2 3 7\n", {}, 3},
        {"a fault past 32 entries", entries(34) + "9 9 9\n",
         {"Check Failure : Min >= Max for entry 35.",
          "Check Failure : The number of entries (34) exceeds the limit of 32."},
         -1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        write(map_, k.bytes);
        // One answer is scripted per expected box, and a listing handler is set only when a
        // listing is expected.
        const Checked c = check(map_, static_cast<int>(k.boxes.size()), k.listed >= 0);
        ASSERT_EQ(c.boxes.size(), k.boxes.size());
        for (size_t i = 0; i < k.boxes.size(); ++i) {
            EXPECT_EQ(c.boxes[i].text, k.boxes[i]);
            EXPECT_EQ(c.boxes[i].caption, "QEM Message");
        }
        EXPECT_EQ(c.listed, k.listed >= 0);
        if (k.listed >= 0) {
            EXPECT_EQ(c.name, map_);
            EXPECT_EQ(c.count, "Number of Entries = " + std::to_string(k.listed));
            int lines = 0;
            // Each listed entry ends in CRLF, so the count of CRLF pairs is the count of entries
            // listed.
            for (size_t at = c.listing.find("\r\n"); at != std::string::npos; at = c.listing.find("\r\n", at + 2))
                ++lines;
            EXPECT_EQ(lines, k.listed);
        }
        // The test preparation's reader gives the same verdict.
        std::vector<uint8_t> table;
        int entry = 0;
        // The test preparation's converter returns Ok exactly when the dialog lists the file.
        EXPECT_EQ(qemtables::convertStateMap(k.bytes, &table, &entry) == qemtables::StateMapResult::Ok, k.listed >= 0);
    }
    write(map_, "0 1 5\n1.5 2 -6\n");
    const Checked c = check(map_, 0, true);
    // Each listing line is a right-aligned index, then min <= in < max, then the out value, ended
    // by CRLF.
    EXPECT_EQ(c.listing, "  1)  0 <= in < 1 : out = 5\r\n  2)  1.5 <= in < 2 : out = -6\r\n");
}

// These failures carry the caption "QEM Warning", unlike the "QEM Message" of the content failures
// above.
TEST_F(StateMapDlg, CheckFileRefusesWhatItCannotReadAndKeepsTheName) {
    const std::string fifo = dir_ + "/pipe.txt";
    // A FIFO is made in the temporary directory, so opening it is one of the refused cases.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char *what;
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {"empty name", "", "Check Failure : A filename is not specified."},
        {"missing file", dir_ + "/none.txt", "Check Failure : Could not open the specified file."},
        {"directory", dir_, "Check Failure : Could not open the specified file."},
        {"FIFO", fifo, "Check Failure : Could not open the specified file."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        drv.boxes.clear();
        _gensoft *s = create("STATEMAP");
        drv.onDialog(508, [&](CDialog &d) {
            typeIn(d, kFile, k.path.c_str());
            drv.answerBox(IDOK);
            drv.click(d, kCheck);
            drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(config("STATEMAP")(s, &mainWnd), 0);
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_EQ(drv.boxes[0].text, k.message);
        EXPECT_EQ(drv.boxes[0].caption, "QEM Warning");
        // After the cancel, the item's FileName still holds the path typed, even when the check
        // refused it.
        EXPECT_EQ(std::string(static_cast<_statemap *>(s->Parms)->FileName), k.path);
        destroy(s);
    }
}

TEST_F(StateMapDlg, BrowseSetsTheEditTheSetupDirectoryAndItsKey) {
    const std::string ini = dir_ + "/user.ini";
    // The user ini path and the setup directory are pointed at known places, so their changes
    // after Browse can be read back.
    snprintf(g_->Paths[QEM_PATH_USERINI], sizeof g_->Paths[QEM_PATH_USERINI], "%s", ini.c_str());
    snprintf(g_->Paths[QEM_PATH_SETUPDIR], sizeof g_->Paths[QEM_PATH_SETUPDIR], "/setups");
    // The 300-character directory name gives a long chosen path. It must come back whole in the
    // edit, in the setup directory and in the ini.
    const std::string deep = dir_ + "/" + std::string(300, 'm');
    const std::string chosen = deep + "/gears.txt";
    std::string afterCancel, afterChoice;
    drv.onDialog(508, [&](CDialog &d) {
        typeIn(d, kFile, "kept.txt");
        // A cancelled file choice leaves the edit as typed; the next click is scripted to choose
        // the file.
        drv.cancelFile();
        drv.click(d, kBrowse);
        afterCancel = text(d, kFile);
        drv.chooseFile(chosen);
        drv.click(d, kBrowse);
        afterChoice = text(d, kFile);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(addNew("STATEMAP"), 0);
    EXPECT_EQ(afterCancel, "kept.txt");
    EXPECT_EQ(afterChoice, chosen);
    // Both Browse clicks reach the file chooser, and the first call's title, extension, directory
    // and filter are checked.
    ASSERT_EQ(drv.fileCalls.size(), 2u);
    EXPECT_EQ(drv.fileCalls[0].title, "Select State Mapper File");
    EXPECT_EQ(drv.fileCalls[0].defExt, "txt");
    EXPECT_EQ(drv.fileCalls[0].initialDir, "/setups");
    EXPECT_EQ(drv.fileCalls[0].filter, "Text (*.txt)");
    // The chosen file's directory becomes the setup directory and is written to the ini as
    // LastQEMSetupDir.
    EXPECT_EQ(std::string(g_->Paths[QEM_PATH_SETUPDIR]), deep);
    EXPECT_NE(softtest::readFile(ini).find("LastQEMSetupDir=" + deep + "\n"), std::string::npos)
        << softtest::readFile(ini);
}

}  // namespace statemapdlg_test
