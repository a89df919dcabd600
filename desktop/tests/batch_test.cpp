// The batch mode on a recording document: which operations each line runs, what the
// log beside the batch says, when the program is asked to close, and the zero-adjust
// arguments against the channel tables.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kivmstack.h"
#include "qemapp.h"

namespace {

// Every call the fake document and the fake library receive, in order; cases compare the whole
// list, so an extra or a missing call fails them.
std::vector<std::string> g_calls;

// The transducer library's batch zero adjust, as the program finds it by name.
extern "C" __attribute__((visibility("default"))) int CHANBatchZeroAdjust(float value, _ptrList *channels,
                                                                         _netnode *node, long nodeIndex,
                                                                         TSharedGlobal *) {
    // Records the value, each channel's first id in list order, and the node name and node index
    // it was given.
    std::string ids;
    for (_ptrList *p = channels; p != nullptr; p = p->next)
        ids += std::string(" ") + static_cast<_genchan *>(p->data)->IDs[0];
    char number[32];
    snprintf(number, sizeof number, "%g", value);
    g_calls.push_back(std::string("ZeroAdjust ") + number + ids + " on " + node->NodeName + " " +
                      std::to_string(nodeIndex));
    // Succeeds unless QEMMS_TEST_ZERO_FAILS is set, which lets one case see the library refuse.
    return getenv("QEMMS_TEST_ZERO_FAILS") == nullptr;
}

// A document whose file operations only record themselves; nothing is read from or written to
// disk.
class RecordingDoc : public QemMainWin {
public:
    // Any name containing "bad" fails to open; any other name becomes the open setup path, which
    // InitTest=* and SaveSetup=* fall back on.
    int32_t ExecFileOpen(const char *file, const char *, int32_t &, int32_t) override {
        g_calls.push_back(std::string("open ") + file);
        if (std::string(file).find("bad") != std::string::npos)
            return 0;
        snprintf(SharedGlobal.Paths[QEM_PATH_SETUP], QEM_PATH_LEN, "%s", file);
        return 1;
    }
    // Records the path current at the call, so the expected "save as /s/p.qem" shows that the
    // batch stored the new name before calling FileSaveAs.
    int32_t FileSave() override {
        g_calls.push_back(std::string("save ") + SharedGlobal.Paths[QEM_PATH_SETUP]);
        return failSave ? 0 : 1;
    }
    int32_t FileSaveAs() override {
        g_calls.push_back(std::string("save as ") + SharedGlobal.Paths[QEM_PATH_SETUP]);
        return failSave ? 0 : 1;
    }
    int32_t DoInit() override {
        g_calls.push_back("init");
        return failInit ? 0 : 1;
    }
    // The operations that fail without a message of their own.
    bool failInit = false, failSave = false;
};

class Batch : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts with an empty call list and no setup open.
        g_calls.clear();
        SharedGlobal.Paths[QEM_PATH_SETUP][0] = '\0';
        char tmpl[] = "/tmp/qemmsbatch.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Preferences with a sentinel address and known numbers, so that a refused CommPrefs can
        // be seen to leave them alone; TearDown detaches them before prefs_ goes away.
        prefs_ = MiStCommPrefs{};
        snprintf(prefs_.NetworkAddr, sizeof prefs_.NetworkAddr, "%s", "keep");
        prefs_.ConnectTimeout = 7;
        prefs_.SockBufsize = 4096;
        SharedGlobal.CommPrefs = &prefs_;
    }
    void TearDown() override {
        SharedGlobal.CommPrefs = nullptr;
        std::filesystem::remove_all(dir_);
    }
    struct Run {
        int result;
        int exitFlag;
        std::string log;
    };
    // Writes the batch in binary mode so "\r\n" endings reach the parser unchanged, runs it
    // against doc_, and returns the result, the exit flag and the log's text.
    Run run(const std::string &text) {
        const std::string path = dir_ + "/job.bat";
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << text;
        }
        FILE *f = fopen(path.c_str(), "r");
        EXPECT_NE(f, nullptr);
        std::vector<char> line(kBatchLineSize);
        QemBatchHost host;
        host.doc = &doc_;
        // Starts at -1, so a run that never sets the flag shows it.
        int exitFlag = -1;
        const std::string log = dir_ + "/job.log";
        // The previous case's log is removed, so a log this run never writes reads as empty.
        std::filesystem::remove(log);
        const int result = QemExecBatchCommands(host, f, line.data(), log.c_str(), &exitFlag);
        fclose(f);
        std::ifstream in(log, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return Run{result, exitFlag, s.str()};
    }
    RecordingDoc doc_;
    std::string dir_;
    MiStCommPrefs prefs_;
};

TEST_F(Batch, LinesRunTheirOperationsAndTheLogSaysHowItEnded) {
    struct Case {
        const char *what;
        std::string file;
        int result, exitFlag;
        std::string log;
        std::vector<std::string> calls;
    };
    // In the second case no line runs: the commented, blank, '='-less and lower-case lines are
    // skipped, leaving SaveSetup=* with no setup open to fail; the "Sometimes" case ignores the
    // unknown value, so Never holds.
    const Case cases[] = {
        {"the main job's lines",
         "Set_ExitQEM=OnOK\r\nOpenSetup=/s/a.qem\r\nInitTest=*\r\nSaveSetup=/s/p.qem\r\n", 1, 1, "OK",
         {"open /s/a.qem", "init", "save as /s/p.qem"}},
        {"comments, blank lines, unknown commands and lines without '=' are skipped",
         "// OpenSetup=/s/x.qem\n\n   \t\nOpenSetup /s/y.qem\nopensetup=/s/z.qem\nSaveSetup=*\n", 0, 0,
         "Fail\nSaveSetup\n", {}},
        {"a failing open names its command and keeps the program open under OnOK",
         "Set_ExitQEM=OnOK\nOpenSetup=/s/bad.qem\nSet_ExitQEM=Always\nInitTest=*\n", 0, 0, "Fail\nOpenSetup\n",
         {"open /s/bad.qem"}},
        {"Always before the failure still closes", "Set_ExitQEM=Always\nOpenSetup=/s/bad.qem\n", 0, 1,
         "Fail\nOpenSetup\n", {"open /s/bad.qem"}},
        {"the last of Always and Never holds", "Set_ExitQEM=Always\nSet_ExitQEM=Never\nSet_ExitQEM=Sometimes\n", 1,
         0, "OK", {}},
        {"a blank after '=' is part of the value", "OpenSetup= /s/a.qem\n", 1, 0, "OK", {"open  /s/a.qem"}},
        {"InitTest of a name opens it first", "InitTest=/s/a.qem\nSaveSetup=*\n", 1, 0, "OK",
         {"open /s/a.qem", "init", "save /s/a.qem"}},
        {"InitTest of a name that fails to open does not initialise", "InitTest=/s/bad.qem\n", 0, 0,
         "Fail\nInitTest\n", {"open /s/bad.qem"}},
        {"InitTest=* without a setup", "InitTest=*\n", 0, 0, "Fail\nInitTest\n", {}},
        {"CommPrefs with two values", "CommPrefs=10.0.0.1 5\n", 0, 0, "Fail\nCommPrefs\n", {}},
    };
    for (const Case &c : cases) {
        g_calls.clear();
        // Cleared for each case, because a successful open in an earlier case leaves its path
        // behind.
        SharedGlobal.Paths[QEM_PATH_SETUP][0] = '\0';
        const Run r = run(c.file);
        EXPECT_EQ(r.result, c.result) << c.what;
        EXPECT_EQ(r.exitFlag, c.exitFlag) << c.what;
        EXPECT_EQ(r.log, c.log) << c.what;
        EXPECT_EQ(g_calls, c.calls) << c.what;
    }
    // The refused preferences were never touched.
    EXPECT_STREQ(prefs_.NetworkAddr, "keep");
    EXPECT_EQ(prefs_.SockBufsize, 4096u);
}

// A failed line names the operation that failed, or why the line could not run it, on its
// own "batch: " line: the operations here fail without a message that would say it.
TEST_F(Batch, AFailedLineSaysWhatFailed) {
    struct Case {
        const char *file;
        bool failInit, failSave;
        std::string printed;
    };
    // Each case gives the whole stdout expected: one line per batch line, either done, or failed
    // with the name of the failing call or the line's reason.
    const Case cases[] = {
        {"OpenSetup=/s/a.qem\nSaveSetup=/s/b.qem\n", false, false,
         "batch: OpenSetup=/s/a.qem: done\nbatch: SaveSetup=/s/b.qem: done\n"},
        {"OpenSetup=/s/bad.qem\n", false, false, "batch: OpenSetup=/s/bad.qem: failed: ExecFileOpen\n"},
        {"InitTest=/s/bad.qem\n", false, false, "batch: InitTest=/s/bad.qem: failed: ExecFileOpen\n"},
        {"InitTest=*\n", false, false, "batch: InitTest=*: failed: no setup file is open\n"},
        {"SaveSetup=*\n", false, false, "batch: SaveSetup=*: failed: no setup file is open\n"},
        {"InitTest=/s/a.qem\n", true, false, "batch: InitTest=/s/a.qem: failed: DoInit\n"},
        {"OpenSetup=/s/a.qem\nInitTest=*\n", true, false,
         "batch: OpenSetup=/s/a.qem: done\nbatch: InitTest=*: failed: DoInit\n"},
        {"OpenSetup=/s/a.qem\nSaveSetup=*\n", false, true,
         "batch: OpenSetup=/s/a.qem: done\nbatch: SaveSetup=*: failed: FileSave\n"},
        {"SaveSetup=/s/b.qem\n", false, true, "batch: SaveSetup=/s/b.qem: failed: FileSaveAs\n"},
        {"CommPrefs=10.0.0.1 5\n", false, false,
         "batch: CommPrefs=10.0.0.1 5: failed: expected an address, a connect time-out and a socket buffer size\n"},
    };
    for (const Case &c : cases) {
        SharedGlobal.Paths[QEM_PATH_SETUP][0] = '\0';
        doc_.failInit = c.failInit;
        doc_.failSave = c.failSave;
        ::testing::internal::CaptureStdout();
        run(c.file);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed) << c.file;
    }
    // QEM_PATH_LEN letters plus "/s/" cannot fit in the setup path buffer, so the name is refused
    // before any save is attempted.
    const std::string tooLong = "SaveSetup=/s/" + std::string(QEM_PATH_LEN, 'a') + "\n";
    ::testing::internal::CaptureStdout();
    run(tooLong);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find(": failed: the setup file name is too long\n"),
              std::string::npos);
}

TEST_F(Batch, ALineLongerThanTheBufferFailsTheBatchInsteadOfRunningItsPieces) {
    // The tail of the long line would read as a command of its own.
    const std::string longLine = "Comment=" + std::string(kBatchLineSize, 'x') + "OpenSetup=/s/a.qem\n";
    // The first line exceeds kBatchLineSize; read in pieces, its tail would open a file, so the
    // batch must fail with no calls at all.
    const Run r = run(longLine + "InitTest=*\n");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.log.rfind("Fail\n", 0), 0u) << r.log;
    EXPECT_TRUE(g_calls.empty());
    // A line that just fits runs.
    const std::string fits = "OpenSetup=/s/" + std::string(kBatchLineSize - 1 - 18, 'a') + ".qem\n";
    // Checks that arithmetic before the run relies on it.
    ASSERT_EQ(fits.size(), kBatchLineSize - 1 + 0);
    EXPECT_EQ(run(fits).result, 1);
}

TEST_F(Batch, TheCommPrefsAddressIsBoundedByThePreference) {
    const Run r = run("CommPrefs=" + std::string(300, 'a') + " 5 61440\n");
    // The first 255 characters are the address; the rest reads as the time-out and fails.
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.log, "Fail\nCommPrefs\n");
    // The failed line leaves the sentinel address untouched.
    EXPECT_STREQ(prefs_.NetworkAddr, "keep");
}

// Only a lower-case ".bat" at the very end is replaced: a bare ".bat" gives ".log", and any other
// name gives an empty log path.
TEST(BatchLog, OnlyATrailingBatExtensionBecomesTheLog) {
    struct Case {
        const char *batch, *log;
    } const cases[] = {
        {"/s/job.bat", "/s/job.log"},
        {"/s/old.bat.d/job.bat", "/s/old.bat.d/job.log"},
        {"/s/old.bat.d/job.txt", ""},
        {"/s/JOB.BAT", ""},
        {"job", ""},
        {".bat", ".log"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QemBatchLogPath(c.batch), c.log) << c.batch;
}

// Three channels of node "n1" (one not calibrated) and one of node "n2".
class ZeroAdjust : public Batch {
protected:
    void SetUp() override {
        Batch::SetUp();
        const struct {
            const char *id, *second, *node, *cal;
        } chans[] = {{"a", "a2", "n1", "01/02/26"}, {"b", "b2", "n1", "01/02/26"}, {"u", "u2", "n1", "n/a"},
                     {"c", "c2", "n2", "01/02/26"}};
        for (size_t i = 0; i < 4; ++i) {
            _genchan &c = chans_[i];
            c = _genchan{};
            ids_[i][0] = const_cast<char *>(chans[i].id);
            ids_[i][1] = const_cast<char *>(chans[i].second);
            c.IDs = ids_[i];
            c.NumIDs = 2;
            snprintf(c.NodeName, sizeof c.NodeName, "%s", chans[i].node);
            snprintf(c.CalDate, sizeof c.CalDate, "%s", chans[i].cal);
            items_[i] = &c;
        }
        for (int i = 0; i < 2; ++i) {
            nodes_[i] = _netnode{};
            snprintf(nodes_[i].NodeName, sizeof nodes_[i].NodeName, "n%d", i + 1);
            nodeItems_[i] = &nodes_[i];
            nodeNames_[i] = nodes_[i].NodeName;
        }
        // The whole shared block is copied, but TearDown restores only the five fields changed
        // here.
        saved_ = SharedGlobal;
        SharedGlobal.NumChan = 4;
        SharedGlobal.ChanItems = items_;
        SharedGlobal.NumNodes = 2;
        SharedGlobal.NodeNames = nodeNames_;
        SharedGlobal.NodeItems = nodeItems_;
    }
    void TearDown() override {
        SharedGlobal.NumChan = saved_.NumChan;
        SharedGlobal.ChanItems = saved_.ChanItems;
        SharedGlobal.NumNodes = saved_.NumNodes;
        SharedGlobal.NodeNames = saved_.NodeNames;
        SharedGlobal.NodeItems = saved_.NodeItems;
        // Unset so that the refusing library does not carry over into other tests.
        unsetenv("QEMMS_TEST_ZERO_FAILS");
        Batch::TearDown();
    }
    _genchan chans_[4];
    char *ids_[4][2];
    _genchan *items_[4];
    _netnode nodes_[2];
    _netnode *nodeItems_[2];
    char *nodeNames_[2];
    TSharedGlobal saved_;
};

TEST_F(ZeroAdjust, ArgumentsAreCheckedBeforeTheTransducerLibraryIsCalled) {
    struct Case {
        const char *value;
        int result;
        std::string log;
        std::vector<std::string> calls;
    };
    // A channel may be named by either id but is reported by its first, so "a2" finds a; names
    // beyond the count, like the trailing c, are ignored; "1 3 a b" has four parameters where five
    // are needed.
    const Case cases[] = {
        {"0.5 2 a b", 1, "OK", {"ZeroAdjust 0.5 a b on n1 0"}},
        {"  1.5   2  a2   b c", 1, "OK", {"ZeroAdjust 1.5 a b on n1 0"}},
        {"-2 1 c", 1, "OK", {"ZeroAdjust -2 c on n2 1"}},
        {"x 1 a", 0, "Fail\nZeroAdjust\nBad <ZeroAdjustValue> value!\n", {}},
        {"", 0, "Fail\nZeroAdjust\nBad <ZeroAdjustValue> value!\n", {}},
        {"1 0 a", 0, "Fail\nZeroAdjust\nBad <NumChs> value!\n", {}},
        {"1 -3 a", 0, "Fail\nZeroAdjust\nBad <NumChs> value!\n", {}},
        {"1", 0, "Fail\nZeroAdjust\nBad <NumChs> value!\n", {}},
        {"1 2 a zz", 0, "Fail\nZeroAdjust\nCan't find channel <zz>!\n", {}},
        {"1 2 a c", 0, "Fail\nZeroAdjust\nChannels not all on same Network Node\n", {}},
        {"1 2 a u", 0, "Fail\nZeroAdjust\nChannel <u> not calibrated!\n", {}},
        {"1 3 a b", 0, "Fail\nZeroAdjust\nNot enough parameters <4> found on command line!\n", {}},
    };
    for (const Case &c : cases) {
        g_calls.clear();
        const Run r = run(std::string("ZeroAdjust=") + c.value + "\n");
        EXPECT_EQ(r.result, c.result) << c.value;
        EXPECT_EQ(r.log, c.log) << c.value;
        EXPECT_EQ(g_calls, c.calls) << c.value;
    }
    // A node the setup does not know.
    snprintf(chans_[3].NodeName, sizeof chans_[3].NodeName, "%s", "n9");
    EXPECT_EQ(run("ZeroAdjust=1 1 c\n").log, "Fail\nZeroAdjust\nCould not find Network Node!\n");
    // The library's refusal fails the line.
    setenv("QEMMS_TEST_ZERO_FAILS", "1", 1);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run("ZeroAdjust=1 1 a\n").log, "Fail\nZeroAdjust\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "batch: ZeroAdjust=1 1 a: failed: CHANBatchZeroAdjust\n");
    // Arguments the line refuses say why there too, as they do in the log.
    ::testing::internal::CaptureStdout();
    run("ZeroAdjust=1 2 a u\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "batch: ZeroAdjust=1 2 a u: failed: Channel <u> not calibrated!\n");
}

} // namespace
