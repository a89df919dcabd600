// Opening and saving setups through the file dialogs, the backup copy the reader asks
// for, and reading one network node of another setup for the node import.
#include <gtest/gtest.h>

#include <math.h>
#include <sys/stat.h>

#include <functional>
#include <optional>

#include "mainui_fixture.h"
#include "qemrecent.h"
#include "shim.h"

namespace {

using namespace mainuitest;
using qemfixture::readAll;
using qemfixture::writeAll;

// The fixture's one-board setup with its node.
std::string oneNodeSetup(const std::string &rate = "100000") {
    // Builds a setup whose main section has the given rate, one hardware item and one network
    // node, then adds node 1 named nodeA and the fixture's hardware. The default rate of 100000 is
    // what the node import cases compare against; for example, 98304 counts as a different rate.
    return qemfixture::setup("MasterSampleRate=" + rate + "\nNumHardItems=1\nNumNetNodes=1\n",
                             qemfixture::node(1, "nodeA") + qemfixture::hardware());
}

// The fixture for the file commands. Each test starts with the setup directory set to the
// fixture's temporary directory, so the first dialog's initial directory can be compared with
// in->dir().
class FileOps : public MainUiTest {
protected:
    void SetUp() override {
        MainUiTest::SetUp();
        // After a fatal failure in the base setup, `in` may not be usable, so the directory is
        // left unset.
        if (HasFatalFailure())
            return;
        snprintf(SharedGlobal.Paths[QEM_PATH_SETUPDIR], QEM_PATH_LEN, "%s", in->dir().c_str());
    }
};

// The first name chosen, notes.txt, is refused by the name check, which shows its own box
// (answered OK). The dialog then runs again and second.qem is accepted. So there are exactly two
// dialog runs and one box, and the setup path and setup directory both move to the new location.
TEST_F(FileOps, SaveAsAsksUntilTheNameIsASetupName) {
    ASSERT_EQ(in->open("first.qem", oneNodeSetup()), 1) << in->log();
    mkdir(in->path("other").c_str(), 0755);
    // Queued dialog choices and box answers are used up in the order they are queued.
    drv.chooseFile(in->path("other/notes.txt"));
    drv.answerBox(IDOK); // the name is refused by the name check's own box
    drv.chooseFile(in->path("other/second.qem"));
    ASSERT_EQ(doc->FileSaveAs(), 1);
    ASSERT_EQ(drv.fileCalls.size(), 2u);
    for (const auto &f : drv.fileCalls) {
        EXPECT_TRUE(f.save);
        EXPECT_EQ(f.title, "Save Qem Setup File As");
        EXPECT_EQ(f.defExt, "qem");
        EXPECT_EQ(f.filterIndex, 1u);
    }
    // Only the first run is checked for its initial directory; it comes from the setup directory
    // set in SetUp.
    EXPECT_EQ(drv.fileCalls[0].initialDir, in->dir());
    EXPECT_STREQ(SharedGlobal.Paths[QEM_PATH_SETUP], in->path("other/second.qem").c_str());
    EXPECT_STREQ(SharedGlobal.Paths[QEM_PATH_SETUPDIR], in->path("other").c_str());
    // Finding the node's name in the new file shows that the whole setup was written, not just an
    // empty file.
    EXPECT_NE(readAll(in->path("other/second.qem")).find("NodeName=nodeA"), std::string::npos);
    EXPECT_EQ(drv.boxes.size(), 1u);
}

// A cancelled dialog makes the command return 0 and leaves the current setup path as it was.
TEST_F(FileOps, SaveAsCancelledWritesNothing) {
    ASSERT_EQ(in->open("first.qem", oneNodeSetup()), 1) << in->log();
    drv.cancelFile();
    EXPECT_EQ(doc->FileSaveAs(), 0);
    EXPECT_STREQ(SharedGlobal.Paths[QEM_PATH_SETUP], in->path("first.qem").c_str());
}

// A non-empty batch path puts the command in batch mode, where the current setup path is written
// without a dialog. A .txt name is still refused, and that box is shown even in batch mode, so the
// command returns 0 and no file appears.
TEST_F(FileOps, InBatchModeSaveAsWritesTheCurrentPathWithoutADialog) {
    struct Case {
        const char *name;
        const char *file;
        int32_t result;
        bool told; // the refused name is an error: shown even in a batch run
    } cases[] = {
        {"a setup name", "batch.qem", 1, false},
        {"not a setup name", "batch.txt", 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(in->open("first.qem", oneNodeSetup()), 1) << in->log();
        snprintf(SharedGlobal.Paths[QEM_PATH_SETUP], QEM_PATH_LEN, "%s", in->path(c.file).c_str());
        // This is the only thing that switches batch mode on; the value just has to be non-empty.
        snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "run.bat");
        drv.boxes.clear();
        if (c.told)
            drv.answerBox(IDOK);
        EXPECT_EQ(doc->FileSaveAs(), c.result);
        // The batch path is cleared before the checks. The next iteration's ASSERT, or a later
        // test, then starts outside batch mode.
        SharedGlobal.Paths[QEM_PATH_BATCH][0] = '\0';
        EXPECT_TRUE(drv.fileCalls.empty());
        EXPECT_EQ(std::filesystem::exists(in->path(c.file)), c.result == 1);
        EXPECT_EQ(drv.boxes.size(), c.told ? 1u : 0u);
    }
}

// With a current path set, FileSave rewrites that file without a dialog, which recreates the file
// removed just before. With the path emptied, it falls back to the Save As dialog, and cancelling
// it returns 0.
TEST_F(FileOps, SaveWritesTheCurrentFileOrAsksForAName) {
    ASSERT_EQ(in->open("first.qem", oneNodeSetup()), 1) << in->log();
    std::filesystem::remove(in->path("first.qem"));
    EXPECT_EQ(doc->FileSave(), 1);
    EXPECT_TRUE(drv.fileCalls.empty());
    EXPECT_TRUE(std::filesystem::exists(in->path("first.qem")));
    SharedGlobal.Paths[QEM_PATH_SETUP][0] = '\0';
    drv.cancelFile();
    EXPECT_EQ(doc->FileSave(), 0);
    EXPECT_EQ(drv.fileCalls.size(), 1u);
}

// Opening runs the open dialog, not the save one, starting in the setup directory. Loading the
// chosen file sets the setup path and the hardware count; the 1 here comes from NumHardItems=1.
TEST_F(FileOps, OpenRunsTheDialogAndOpensTheChoice) {
    writeAll(in->path("chosen.qem"), oneNodeSetup());
    drv.chooseFile(in->path("chosen.qem"));
    doc->FileOpen();
    ASSERT_EQ(drv.fileCalls.size(), 1u);
    EXPECT_FALSE(drv.fileCalls[0].save);
    EXPECT_EQ(drv.fileCalls[0].title, "Open Qem Setup File");
    EXPECT_EQ(drv.fileCalls[0].initialDir, in->dir());
    EXPECT_STREQ(SharedGlobal.Paths[QEM_PATH_SETUP], in->path("chosen.qem").c_str());
    EXPECT_EQ(SharedGlobal.NumHard, 1u);
}

// While the setup is marked modified, the save question comes first, and Cancel ends the command
// before any file dialog. Once the setup is clean, a cancelled dialog keeps the setup that was
// already open.
TEST_F(FileOps, OpenStopsAtARefusalOrNoChoice) {
    ASSERT_EQ(in->open("first.qem", oneNodeSetup()), 1) << in->log();
    // A modified setup: the save question answered Cancel ends the command.
    IsDirty = 1;
    drv.answerBox(IDCANCEL);
    doc->FileOpen();
    EXPECT_TRUE(drv.fileCalls.empty());
    IsDirty = 0;
    drv.cancelFile();
    doc->FileOpen();
    EXPECT_EQ(drv.fileCalls.size(), 1u);
    EXPECT_STREQ(SharedGlobal.Paths[QEM_PATH_SETUP], in->path("first.qem").c_str());
}

// A document whose opening reports the hardware list missing, as a reader that accepts
// such a setup would: what the open command does with it.
class NoHardDoc : public WinDoc {
public:
    // Records each call as "file|hardFile-or-dash|loadAnyway". The hardware counts as loaded when
    // a hardware file was given and hardGives is set, or when loadAnyway is set. The first call
    // returns firstResult and every later call returns 1. For example, ("A", nullptr, 0) records
    // "A|-|0" and leaves hardLoaded at 0, which makes the open command ask about the missing list.
    int32_t ExecFileOpen(const char *file, const char *hardFile, int32_t &hardLoaded, int32_t loadAnyway) override {
        opens.push_back(std::string(file) + "|" + (hardFile != nullptr ? hardFile : "-") + "|" +
                        std::to_string(loadAnyway));
        hardLoaded = (hardFile != nullptr && hardGives) || loadAnyway ? 1 : 0;
        return opens.size() == 1 ? firstResult : 1;
    }
    // These are the calls in order; each case clears them.
    std::vector<std::string> opens;
    // A 0 here makes the first opening fail.
    int32_t firstResult = 1;
    // When false, even an extraction from a chosen file reports no hardware.
    bool hardGives = true;
};
using HardExtract = MainUiTestOf<NoHardDoc>;

// Trace of the last case: A|-|0 loads no hardware, so the question is asked and answered Yes. The
// extraction dialog picks H, giving A|H|0, but hardGives is false, so the question comes again. No
// then gives A|-|1 with loadAnyway set, hardware counts as loaded, and the loop ends after two
// boxes.
TEST_F(HardExtract, ASetupWithoutHardwareOffersExtractionOrAcceptance) {
    struct Case {
        const char *name;
        int32_t firstResult;
        std::vector<int> answers; // to the question, in turn
        bool hardGives;
        std::vector<std::string> opens;
    } cases[] = {
        {"a failed opening asks nothing", 0, {}, true, {"A|-|0"}},
        {"No accepts the setup as it is", 1, {IDNO}, true, {"A|-|0", "A|-|1"}},
        {"Yes extracts from the chosen file", 1, {IDYES}, true, {"A|-|0", "A|H|0"}},
        {"an extraction without hardware asks again", 1, {IDYES, IDNO}, false, {"A|-|0", "A|H|0", "A|-|1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        doc->opens.clear();
        doc->firstResult = c.firstResult;
        doc->hardGives = c.hardGives;
        drv.boxes.clear();
        drv.fileCalls.clear();
        // The first queued choice is the setup itself. Each Yes answer also queues H for the
        // extraction dialog that follows it.
        drv.chooseFile("A");
        for (int a : c.answers) {
            drv.answerBox(a);
            if (a == IDYES)
                drv.chooseFile("H");
        }
        doc->FileOpen();
        EXPECT_EQ(doc->opens, c.opens);
        // There is one box per answer, so a failed first opening shows none.
        ASSERT_EQ(drv.boxes.size(), c.answers.size());
        for (const auto &b : drv.boxes) {
            EXPECT_TRUE(contains(b.text, "Hardware module list is missing")) << b.text;
            EXPECT_EQ(b.type, static_cast<UINT>(MB_YESNO | MB_ICONSTOP));
        }
        // The loop starts at 1 because call 0 is the open dialog; every later call is an
        // extraction dialog.
        for (size_t i = 1; i < drv.fileCalls.size(); ++i)
            EXPECT_EQ(drv.fileCalls[i].title, "Extract Hardware Info from Qem Setup File");
    }
}

// In batch mode, a setup without hardware is opened once, with loadAnyway 0, and no question is
// asked.
TEST_F(HardExtract, InBatchModeNothingIsAsked) {
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "run.bat");
    drv.chooseFile("A");
    doc->FileOpen();
    SharedGlobal.Paths[QEM_PATH_BATCH][0] = '\0';
    EXPECT_EQ(doc->opens, std::vector<std::string>{"A|-|0"});
    EXPECT_TRUE(drv.boxes.empty());
}

// A library below the test library (the transducer library's device log) finds the
// viewer by name and shows its file as the document shows its own, without asking again.
TEST_F(FileOps, ALowerLibraryShowsItsFileInTheDesktopsViewer) {
    // Finds the exported viewer by name, as the lower library does, and calls it through a pointer
    // taking a C string and returning int32_t.
    const auto view = reinterpret_cast<int32_t (*)(const char *)>(GetProcAddress(nullptr, "QemUiViewTextFile"));
    ASSERT_NE(view, nullptr);
    writeAll(in->path("FileVesk.log"), "log\n");
    EXPECT_EQ(view(in->path("FileVesk.log").c_str()), QEM_ANSWER_OK);
    EXPECT_EQ(drv.shellOpens, std::vector<std::string>{"file://" + in->path("FileVesk.log")});
    EXPECT_TRUE(drv.boxes.empty());
}

// The backup uses the Save As dialog, and the copy is byte-for-byte the setup on disk. A cancelled
// dialog returns 0.
TEST_F(FileOps, BackupCopiesTheSetupUnderTheChosenName) {
    ASSERT_EQ(in->open("first.qem", oneNodeSetup()), 1) << in->log();
    const std::string original = readAll(in->path("first.qem"));
    drv.chooseFile(in->path("copy.qem"));
    EXPECT_EQ(doc->BackupQEMprofile(), 1);
    ASSERT_EQ(drv.fileCalls.size(), 1u);
    EXPECT_EQ(drv.fileCalls[0].title, "Save Qem Setup File As");
    EXPECT_EQ(readAll(in->path("copy.qem")), original);
    // Cancelled: no copy.
    drv.cancelFile();
    EXPECT_EQ(doc->BackupQEMprofile(), 0);
}

// Yes to the copy question leads to the dialog. The chosen path lies under directories that do not
// exist, so the copy cannot be written. The error box (OK, stop icon, caption from the string
// table) is shown, the opening returns 0, and the setup path never becomes old.qem.
TEST_F(FileOps, AnUnwritableBackupIsToldAndStopsTheOpening) {
    // A processor digital I/O board with pulse counter settings of the older kind makes
    // the reader ask for the copy.
    const std::string old = qemfixture::setup(
        "MasterSampleRate=100000\nNumHardItems=1\nNumNetNodes=1\n",
        qemfixture::node(1, "nodeA") +
            "[HardItem_1]\nPrefix=MS_DIO\nNodeName=nodeA\nID=CON1\nCode=1.0\nSN=1\nPulseCountMode_1_1=1\n\n");
    writeAll(in->path("old.qem"), old);
    drv.answerBox(IDYES); // save an unmodified copy
    drv.chooseFile(in->path("missing/dir/copy.qem"));
    // This answers the error box, the second box the opening shows.
    drv.answerBox(IDOK);
    EXPECT_EQ(in->openFile("old.qem"), 0);
    ASSERT_EQ(drv.boxes.size(), 2u);
    EXPECT_TRUE(contains(drv.boxes[0].text, "Do you want to save an unmodified copy?"));
    EXPECT_EQ(plain(drv.boxes[1].text), "Unable to create backup profile (" + in->path("missing/dir/copy.qem") + ")");
    EXPECT_EQ(drv.boxes[1].type, static_cast<UINT>(MB_OK | MB_ICONSTOP));
    EXPECT_EQ(drv.boxes[1].caption, plain(_get_string_entry("TEXT_CAP_QEM")));
    ASSERT_EQ(drv.fileCalls.size(), 1u);
    EXPECT_EQ(drv.fileCalls[0].title, "Save Qem Setup File As");
    EXPECT_NE(std::string(SharedGlobal.Paths[QEM_PATH_SETUP]), in->path("old.qem"));
}

// ---- node import ----

class NodeImport : public MainUiTest {
protected:
    // Each test gets a fresh module object. A temporary file serves as the log, so the warnings
    // written about corrected values can be read back.
    void SetUp() override {
        MainUiTest::SetUp();
        if (HasFatalFailure())
            return;
        mod = std::make_unique<_TAPI_CIdenModuleWin>();
        log = tmpfile();
        ASSERT_NE(log, nullptr);
        SharedGlobal.LogFile = log;
    }
    void TearDown() override {
        // The global log pointer is cleared before the file is closed, so nothing later writes
        // through a closed FILE.
        SharedGlobal.LogFile = nullptr;
        if (log != nullptr)
            fclose(log);
        mod.reset();
        MainUiTest::TearDown();
    }
    // The node read from the other setup's text.
    _netnode *import(const std::string &text) {
        writeAll(in->path("other.qem"), text);
        TQEMReadProfileState *p = nullptr;
        // Reads the other setup through the reader. AddNodeToList returns the node picked, or
        // null. The reader is destroyed either way, and the caller owns the node and frees it with
        // free().
        EXPECT_EQ(CreateQEMReadProfiler(1, in->path("other.qem").c_str(), 100, &p), 1);
        _netnode *n = mod->AddNodeToList(p);
        DestroyQEMReadProfiler(p);
        return n;
    }
    // Flushes pending writes and rewinds, then reads the whole log in 512-byte chunks.
    std::string logText() {
        fflush(log);
        rewind(log);
        std::string s;
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, log)) > 0)
            s.append(buf, n);
        return s;
    }
    // Gives the smallest text the reader accepts: a main section followed by the given sections.
    static std::string nodes(const std::string &main, const std::string &sections) {
        return "[Main]\n" + main + "\n" + sections;
    }
    // The default time-out (10.0), buffer size (61440) and type (2) pass the reader unchanged. The
    // cases vary one of them at a time.
    static std::string node(int n, const std::string &name, const std::string &timeout = "10.0",
                            const std::string &buf = "61440", int type = 2) {
        return "[NetNode_" + std::to_string(n) + "]\nNodeName=" + name + "\nNodeType=" + std::to_string(type) +
               "\nConnectTimeout=" + timeout + "\nSockBufsize=" + buf + "\n\n";
    }

    std::unique_ptr<_TAPI_CIdenModuleWin> mod;
    FILE *log = nullptr;
};

// Worked corrections: a time-out of 1.5 becomes 2.0 and 20000 becomes 10000; nan or a missing
// time-out gives 2.0; buffer 12345 gives 61440. Each correction is logged and none shows a box. A
// rate other than 100000 is refused only when the open setup has nodes. A count of 40000 stops at
// the last section present. Nodes with names already defined (nodeA) are dropped, and a single
// survivor is taken without the pick dialog.
TEST_F(NodeImport, TheNodeAndItsCorrections) {
    struct Case {
        const char *name;
        bool openHasNodes;
        std::string other;
        std::optional<std::string> node; // name taken, none: null
        float timeout;
        uint32_t buf;
        const char *told;   // part of the box shown, "" for none
        const char *logged; // part of the log, "" for none
    } cases[] = {
        {"a rate that differs from a setup with nodes", true,
         nodes("MasterSampleRate=98304\nNumNetNodes=1", node(1, "nodeB")), std::nullopt, 0, 0,
         "Master Sample Rate for the selected Qem setup file is inconsistent", ""},
        {"any rate into a setup without nodes", false,
         nodes("MasterSampleRate=98304\nNumNetNodes=1", node(1, "nodeB")), "nodeB", 10.0f, 61440, "", ""},
        {"no node count", true, nodes("MasterSampleRate=100000", node(1, "nodeB")), std::nullopt, 0, 0,
         "There are no network nodes defined", ""},
        {"a negative count is none", true, nodes("MasterSampleRate=100000\nNumNetNodes=-3", node(1, "nodeB")),
         std::nullopt, 0, 0, "There are no network nodes defined", ""},
        {"a count past the sections stops at the last", true,
         nodes("MasterSampleRate=100000\nNumNetNodes=40000", node(1, "nodeB")), "nodeB", 10.0f, 61440, "", ""},
        {"the only node a duplicate", true, nodes("MasterSampleRate=100000\nNumNetNodes=1", node(1, "nodeA")),
         std::nullopt, 0, 0, "duplicates of those already defined", ""},
        {"one left after the duplicates is taken without asking", true,
         nodes("MasterSampleRate=100000\nNumNetNodes=2", node(1, "nodeA") + node(2, "nodeC", "7.5", "8192")), "nodeC",
         7.5f, 8192, "", ""},
        {"a short time-out", true, nodes("MasterSampleRate=100000\nNumNetNodes=1", node(1, "nodeB", "1.5")), "nodeB",
         2.0f, 61440, "", "Connect Timeout Period must be in the range of 2 to 10000 secs!"},
        {"a long time-out", true, nodes("MasterSampleRate=100000\nNumNetNodes=1", node(1, "nodeB", "20000")),
         "nodeB", 10000.0f, 61440, "", "Connect Timeout Period must be in the range of 2 to 10000 secs!"},
        {"a time-out that is not a number", true,
         nodes("MasterSampleRate=100000\nNumNetNodes=1", node(1, "nodeB", "nan")), "nodeB", 2.0f, 61440, "",
         "Connect Timeout Period must be in the range"},
        {"an unknown buffer size", true,
         nodes("MasterSampleRate=100000\nNumNetNodes=1", node(1, "nodeB", "10", "12345")), "nodeB", 10.0f, 61440,
         "", "Socket Buffer Size was incorrect"},
        {"a missing time-out", true,
         nodes("MasterSampleRate=100000\nNumNetNodes=1", "[NetNode_1]\nNodeName=nodeB\n\n"), "nodeB", 2.0f, 61440,
         "", "Connect Timeout Period"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases without nodes start from a new setup and then delete its node list, so
        // NodeList is null.
        if (c.openHasNodes)
            ASSERT_EQ(in->open("first.qem", oneNodeSetup()), 1) << in->log();
        else
            PQemMain->FileInitNew();
        if (!c.openHasNodes)
            PIdenMod->DeleteNodeList();
        ASSERT_EQ(SharedGlobal.NodeList != nullptr, c.openHasNodes);
        // The log pointer is set again for each case, so the reader's messages go to this test's
        // file.
        SharedGlobal.LogFile = log;
        // Truncating and rewinding leaves only this case's messages in the log.
        ASSERT_EQ(ftruncate(fileno(log), 0), 0);
        rewind(log);
        drv.boxes.clear();
        if (*c.told != '\0')
            drv.answerBox(IDOK);
        _netnode *n = import(c.other);
        EXPECT_EQ(n != nullptr, c.node.has_value());
        if (n != nullptr) {
            EXPECT_EQ(std::string(n->NodeName), *c.node);
            // The imported node comes back unlinked from any list.
            EXPECT_EQ(n->Next, nullptr);
            EXPECT_FLOAT_EQ(n->ConnectTimeout, c.timeout);
            EXPECT_EQ(n->SockBufsize, c.buf);
            free(n);
        }
        if (*c.told != '\0') {
            ASSERT_EQ(drv.boxes.size(), 1u);
            EXPECT_TRUE(contains(drv.boxes[0].text, c.told)) << drv.boxes[0].text;
        } else {
            EXPECT_TRUE(drv.boxes.empty());
        }
        const std::string logged = logText();
        if (*c.logged != '\0')
            EXPECT_TRUE(contains(logged, c.logged)) << logged;
        else
            EXPECT_EQ(logged, "");
    }
}

TEST_F(NodeImport, SeveralNodesLetTheUserPick) {
    ASSERT_EQ(in->open("first.qem", oneNodeSetup()), 1) << in->log();
    const std::string other = nodes("MasterSampleRate=100000\nNumNetNodes=3",
                                    node(1, "nodeB") + node(2, "nodeA") + node(3, "nodeC", "3", "4096", 3));
    std::vector<std::string> offered;
    std::string title;
    drv.onDialog(306, [&](CDialog &d) {
        HWND list = ::GetDlgItem(d.m_hWnd, 10003);
        offered = drv.items(list);
        title = caption(d);
        drv.clickLine(list, 1);
        drv.click(d, IDOK);
    });
    _netnode *n = import(other);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(offered, (std::vector<std::string>{"nodeB", "nodeC"}));
    EXPECT_EQ(title, "Select Node to Import");
    EXPECT_STREQ(n->NodeName, "nodeC");
    EXPECT_EQ(n->NodeType, 3u);
    EXPECT_FLOAT_EQ(n->ConnectTimeout, 3.0f);
    EXPECT_EQ(n->SockBufsize, 4096u);
    free(n);
    // No choice: nothing.
    drv.onDialog(306, [&](CDialog &d) { drv.click(d, IDCANCEL); });
    EXPECT_EQ(import(other), nullptr);
}

} // namespace
