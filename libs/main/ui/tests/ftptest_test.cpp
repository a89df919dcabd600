// The file transfer test against the fake device's RAM disk: the setup's sizes, cycles
// of clearing, sending, reading back and verifying on the stepped clock, the log, Quit,
// and the refusal while a test is initialised.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "devicemodel.h"
#include "diagdlgs.h"
#include "fakedevice.h"
#include "kivmstack.h"
#include "qempcfile.h"
#include "wudui_fixture.h"

namespace {

using vesk::testing::DeviceModel;
using vesk::testing::FakeDevice;
using vesk::testing::SteppedClock;

enum { IDD_SETUP = 930, IDD_TEST = 931, IDC_SIZE = 6431, IDC_LOGFILE = 6433, IDC_DOWN_OK = 6401, IDC_UP_OK = 6411,
       IDC_YES = 6420, IDC_NO = 6421, IDC_BYTES = 6419, IDC_DOWN_OPEN = 6406, IDC_CLEARS = 6423,
       IDC_RECONNECTS = 6424 };

class FtpTest : public wudui::WudUiTest {
protected:
    void SetUp() override {
        WudUiTest::SetUp();
        device.set_responder(&model);
        IopSetTestPort(device.port());
        MiStCommPrefs *p = SharedGlobal.CommPrefs;
        snprintf(p->NetworkAddr, sizeof p->NetworkAddr, "127.0.0.1");
        p->ConnectTimeout = 10.0f;
        p->SockBufsize = 61440;
        snprintf(SharedGlobal.Paths[QEM_PATH_WORKDIR], QEM_PATH_LEN, "%s", in.dir().c_str());
    }
    void TearDown() override {
        NetNodeClose(&SharedGlobal);
        IopSetTestPort(0);
        device.set_responder(nullptr);
        WudUiTest::TearDown();
    }
    HWND item(CDialog &d, int id) { return ::GetDlgItem(d.m_hWnd, id); }
    int count(const std::string &request) {
        int n = 0;
        for (const auto &e : model.events())
            n += e.request == request;
        return n;
    }
    FakeDevice device;
    DeviceModel model;
};

TEST_F(FtpTest, CyclesSendReadBackAndVerifyUntilQuit) {
    drv.onDialog(IDD_SETUP, [&](CDialog &d) {
        EXPECT_EQ(drv.items(item(d, IDC_SIZE)),
                  (std::vector<std::string>{"10,000", "50,000", "100,000", "500,000", "1,000,000", "2,000,000",
                                            "3,000,000"}));
        EXPECT_EQ(drv.text(item(d, IDC_SIZE)), "1,000,000");
        drv.pick(item(d, IDC_SIZE), 0);
        drv.click(d, IDC_LOGFILE);
        drv.click(d, IDOK);
    });
    drv.onDialog(IDD_TEST, [&](CDialog &d) {
        EXPECT_EQ(drv.text(item(d, IDC_BYTES)), "10,000");
        EXPECT_EQ(drv.text(item(d, IDC_DOWN_OK)), "0");
        // The test file exists while the test runs.
        EXPECT_EQ(std::filesystem::file_size(in.path("FileVesk.txt")), 10000u);
        drv.pump();  // the posted start sets the first tick
        drv.advance(250);
        EXPECT_EQ(drv.text(item(d, IDC_DOWN_OK)), "1");
        EXPECT_EQ(drv.text(item(d, IDC_UP_OK)), "1");
        EXPECT_EQ(drv.text(item(d, IDC_YES)), "1");
        EXPECT_EQ(drv.text(item(d, IDC_NO)), "0");
        drv.advance(2000);
        EXPECT_EQ(drv.text(item(d, IDC_YES)), "2");
        // Quit during a run ends at the next tick.
        drv.click(d, IDCANCEL);
        drv.advance(2000);
    });
    ASSERT_TRUE(doc.OpenNetwork());
    EXPECT_EQ(doc.DoTestFTP(), 1);
    doc.CloseNetwork();
    EXPECT_TRUE(drv.boxes.empty()) << boxes();
    EXPECT_EQ(count("!FILEDEL"), 2);
    const std::string sent = model.file("\\data\\FileVesk.txt");
    ASSERT_EQ(sent.size(), 10000u);
    EXPECT_EQ(sent.substr(0, 4), "*U*U");
    EXPECT_FALSE(std::filesystem::exists(in.path("FileVesk.txt")));
    EXPECT_FALSE(std::filesystem::exists(in.path("FileVesk.chk")));
    const std::string log = qemfixture::readAll(in.path("dftp_kiv.log"));
    EXPECT_EQ(log.rfind("Qem/Kiv FTP Diagnostic Test Log\nFileSize=10000\n    1 ToKiv  Rate=", 0), 0u) << log;
    EXPECT_NE(log.find(" Verify=Yes \n    2 ToKiv "), std::string::npos) << log;
    EXPECT_EQ(doc.status, "Kiv FTP diagnostic test ended");
}

// A transfer that fails is counted by its kind; the next tick closes the link, waits
// the reconnection time out on the clock and opens it again, counts the reconnection and
// goes on with the cycle where it stopped being possible: send, read back, verify.
TEST_F(FtpTest, AFailedTransferIsCountedAndTheLinkReconnectedBeforeTheNextCycle) {
    SteppedClock clock(&device);
    {
        std::lock_guard<std::mutex> lock(model.mutex());
        model.state().refuse_files = true;
    }
    drv.onDialog(IDD_SETUP, [&](CDialog &d) {
        drv.pick(item(d, IDC_SIZE), 0);
        drv.click(d, IDOK);
    });
    uint32_t waitedAtFailure = 0;
    drv.onDialog(IDD_TEST, [&](CDialog &d) {
        drv.pump();
        drv.advance(250);
        EXPECT_EQ(drv.text(item(d, IDC_DOWN_OPEN)), "1");
        EXPECT_EQ(drv.text(item(d, IDC_DOWN_OK)), "0");
        EXPECT_EQ(drv.text(item(d, IDC_RECONNECTS)), "0");
        EXPECT_EQ(drv.text(item(d, IDC_CLEARS)), "0");
        waitedAtFailure = clock.waited();
        {
            std::lock_guard<std::mutex> lock(model.mutex());
            model.state().refuse_files = false;
        }
        drv.advance(2000);
        EXPECT_EQ(drv.text(item(d, IDC_RECONNECTS)), "1");
        EXPECT_EQ(drv.text(item(d, IDC_DOWN_OPEN)), "1");
        EXPECT_EQ(drv.text(item(d, IDC_DOWN_OK)), "1");
        EXPECT_EQ(drv.text(item(d, IDC_UP_OK)), "1");
        EXPECT_EQ(drv.text(item(d, IDC_YES)), "1");
        // Once reconnected, the next cycle does not reconnect again.
        drv.advance(2000);
        EXPECT_EQ(drv.text(item(d, IDC_RECONNECTS)), "1");
        EXPECT_EQ(drv.text(item(d, IDC_YES)), "2");
        drv.click(d, IDCANCEL);
        drv.advance(2000);
    });
    ASSERT_TRUE(doc.OpenNetwork());
    EXPECT_EQ(doc.DoTestFTP(), 1);
    doc.CloseNetwork();
    EXPECT_TRUE(drv.boxes.empty()) << boxes();
    // The reconnection waited its 30 seconds out.
    EXPECT_GE(clock.waited() - waitedAtFailure, 30000u);
    EXPECT_EQ(model.file("\\data\\FileVesk.txt").size(), 10000u);
}

// No timer for the cycles: the engineer is told, the test ends before anything is sent,
// its files go, and it counts as failed, not as a test that ended.
TEST_F(FtpTest, ARefusedTimerEndsTheTestBeforeItSends) {
    drv.onDialog(IDD_SETUP, [&](CDialog &d) {
        drv.pick(item(d, IDC_SIZE), 0);
        drv.click(d, IDOK);
    });
    drv.onDialog(IDD_TEST, [&](CDialog &) { drv.pump(); }); // the posted start asks for the timer
    drv.answerBox(IDOK);
    drv.refuseTimers(true);
    ASSERT_TRUE(doc.OpenNetwork());
    const int32_t result = doc.DoTestFTP();
    drv.refuseTimers(false);
    doc.CloseNetwork();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(doc.status, "");
    ASSERT_EQ(drv.boxes.size(), 1u) << boxes();
    EXPECT_EQ(drv.boxes[0].text, "No timer is available for Qem usage!");
    EXPECT_EQ(count("!FILEDEL"), 0);
    EXPECT_FALSE(model.hasFile("\\data\\FileVesk.txt"));
    EXPECT_FALSE(std::filesystem::exists(in.path("FileVesk.txt")));
}

// The log cannot be written out at the end (the file size limit of the process stands in
// for a full disk): the engineer is told, the run does not count as ended well, and the
// test files are gone.
TEST_F(FtpTest, ALogThatCannotBeWrittenIsToldAndFailsTheRun) {
    drv.onDialog(IDD_SETUP, [&](CDialog &d) {
        drv.pick(item(d, IDC_SIZE), 0);
        drv.click(d, IDC_LOGFILE);
        drv.click(d, IDOK);
    });
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore{}, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    drv.onDialog(IDD_TEST, [&](CDialog &d) {
        drv.pump();
        drv.advance(250);
        EXPECT_EQ(drv.text(item(d, IDC_YES)), "1");
        // From here no file of the process grows past a few bytes.
        rlimit small = saved;
        small.rlim_cur = 8;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        drv.click(d, IDCANCEL);
        drv.advance(2000);
    });
    drv.answerBox(IDOK);
    ASSERT_TRUE(doc.OpenNetwork());
    const int result = doc.DoTestFTP();
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    doc.CloseNetwork();
    EXPECT_EQ(result, 0);
    ASSERT_EQ(drv.boxes.size(), 1u) << boxes();
    EXPECT_NE(drv.boxes[0].text.find("dftp_kiv.log"), std::string::npos) << drv.boxes[0].text;
    EXPECT_EQ(doc.status, "");
    EXPECT_FALSE(std::filesystem::exists(in.path("FileVesk.txt")));
    EXPECT_FALSE(std::filesystem::exists(in.path("FileVesk.chk")));
}

TEST_F(FtpTest, RefusedWhileATestIsInitialisedAndOnCancel) {
    {
        std::lock_guard<std::mutex> lock(model.mutex());
        model.state().run[1] = 1;
    }
    drv.answerBox(IDOK);
    ASSERT_TRUE(doc.OpenNetwork());
    EXPECT_EQ(doc.DoTestFTP(), 0);
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text, "The diagnostic test cannot be run when a test is initialized.");
    {
        std::lock_guard<std::mutex> lock(model.mutex());
        model.state().run[1] = 0;
    }
    drv.onDialog(IDD_SETUP, [&](CDialog &d) { drv.click(d, IDCANCEL); });
    EXPECT_EQ(doc.DoTestFTP(), 0);
    doc.CloseNetwork();
    EXPECT_FALSE(std::filesystem::exists(in.path("FileVesk.txt")));
    EXPECT_EQ(count("!FILEDEL"), 0);
}

uint64_t g_freeBytes;
int freeSpace(const char *, uint64_t *bytes) {
    *bytes = g_freeBytes;
    return 1;
}

// The test file and its check file need twice the chosen size on the PC: one byte short
// refuses before anything is made or sent; exactly enough runs the test.
TEST_F(FtpTest, FreeSpaceForTheTestAndCheckFiles) {
    struct Case {
        uint64_t free;
        int result;
        bool refused;
    };
    const Case cases[] = {{1999999, 0, true}, {2000000, 1, false}};
    const PCFreeSpaceQuery real = SetPCFreeSpaceQuery(freeSpace);
    ASSERT_TRUE(doc.OpenNetwork());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.free);
        g_freeBytes = c.free;
        drv.boxes.clear();
        bool ran = false;
        drv.answerBox(IDOK);
        drv.onDialog(IDD_SETUP, [&](CDialog &d) {
            EXPECT_EQ(drv.text(item(d, IDC_SIZE)), "1,000,000");
            drv.click(d, IDOK);
        });
        drv.onDialog(IDD_TEST, [&](CDialog &d) {
            ran = true;
            drv.pump();
            drv.click(d, IDCANCEL);
            drv.advance(2000);
        });
        const int sentBefore = count("!FILEDEL");
        EXPECT_EQ(doc.DoTestFTP(), c.result);
        EXPECT_EQ(ran, !c.refused);
        if (c.refused) {
            ASSERT_EQ(drv.boxes.size(), 1u) << boxes();
            // The working folder is a Linux path: no drive letter, so the folder is named.
            EXPECT_NE(drv.boxes[0].text.find("Insufficient free disk space in the folder <" + in.dir() +
                                             ">.\n\n  Bytes Avail = 1,999,999\n  Bytes Req'd = 2,000,000\n\nThe FTP "
                                             "test has been aborted!"),
                      std::string::npos)
                << drv.boxes[0].text;
            EXPECT_EQ(count("!FILEDEL"), sentBefore);
        } else {
            EXPECT_TRUE(drv.boxes.empty()) << boxes();
        }
        EXPECT_FALSE(std::filesystem::exists(in.path("FileVesk.txt")));
    }
    doc.CloseNetwork();
    SetPCFreeSpaceQuery(real);
}

// The verification alone, on check files of the tests' own: a file shorter or longer than
// the test file fails; several wrong bytes report the first with the total; the 21st and
// later failures are counted but no longer listed.
class VerifyingDlg : public CDlgFTPTest {
public:
    using CDlgFTPTest::CDlgFTPTest;
    using CDlgFTPTest::Verify;
};

TEST_F(FtpTest, VerificationOfTheCheckFile) {
    std::string good(20000, '*');
    for (size_t i = 1; i < good.size(); i += 2)
        good[i] = 'U';
    const std::string check = in.path("FileVesk.chk");
    FILE *log = tmpfile();
    struct Case {
        const char *what;
        std::string bytes;
        int verdict;
        std::string entry;  // the log list's newest line
    } cases[] = {
        {"the test file", good, 1, ""},
        {"one byte short", good.substr(0, 19999), 0, "85 --> 0 @ 19999"},
        {"one byte long", good + "*", 0, "42 --> 42 @ 20000"},
        {"two wrong bytes", [&] { std::string b = good; b[7] = 'x'; b[12001] = 'y'; return b; }(), 0,
         "85 --> 120 @ 7"},
    };
    drv.onDialog(IDD_TEST, [&](CDialog &d) {
        auto &v = static_cast<VerifyingDlg &>(d);
        drv.pump();  // the first tick is set, and only stepped at the end
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            qemfixture::writeAll(check, c.bytes);
            EXPECT_EQ(v.Verify(), c.verdict);
            if (!c.entry.empty()) {
                const auto lines = drv.items(item(d, 6422));
                ASSERT_FALSE(lines.empty());
                EXPECT_EQ(lines.back(), c.entry);
            }
        }
        // The 21st failure and later: counted, not listed.
        qemfixture::writeAll(check, "short");
        for (int i = 0; i < 20; ++i)
            v.Verify();
        EXPECT_EQ(v.verifyNo, 23u);
        EXPECT_EQ(drv.items(item(d, 6422)).size(), 20u);
        EXPECT_EQ(drv.text(item(d, IDC_NO)), "23");
        EXPECT_EQ(drv.text(item(d, IDC_YES)), "1");
        drv.click(d, IDCANCEL);
        drv.advance(250);
    });
    VerifyingDlg dlg(&mainWnd, in.path("FileVesk.txt").c_str(), "\\data\\FileVesk.txt", check.c_str(), log, 1, 20000);
    dlg.DoModal();
    fflush(log);
    rewind(log);
    std::string text(4096, '\0');
    text.resize(fread(text.data(), 1, text.size(), log));
    fclose(log);
    EXPECT_NE(text.find(" Verify= No  85 --> 120 @ 7 : Tot=2 "), std::string::npos) << text;
    EXPECT_NE(text.find(" Verify= No  85 --> 0 @ 19999 : Tot=1 "), std::string::npos) << text;
}

} // namespace
