// The test-control requests against a played application: the refusal table, the run
// request each one raises and the answer it waits for, the status in its three forms,
// the triggers, the output switches and the sample clock.
#include "http_test_util.h"

#include "vbus/sv_routes.h"

#include <algorithm>

namespace {

using http_test::HttpFixture;

// Adds nothing to HttpFixture; it only groups these tests under one name.
class TestControl : public HttpFixture {};

// ---- the refusal table ----

struct RefusalCase {
    const char *label;
    e_sv_handler_fn handler;
    uint32_t status;
    // Case 1 sets remote_enabled alone, case 2 sets remote_enabled and remote_suspended.
    int remote; // 0 off, 1 enabled, 2 suspended
    // Written into state.setup; the cases use "rig" to meet the network refusals and "test" to
    // avoid them.
    const char *setup;
    // Sends ForceNetwork=1 with the request.
    bool force;
    const char *reason; // null: no refusal
    const char *message;
};

// Status values are written raw into state.status; a row with a null reason expects the handler to
// accept, raise one run request and wait with no output.
const RefusalCase kRefusals[] = {
    {"start changing", e_sv_http_teststart, 0x3, 0, "test", false, "RunStateChange",
     "The Vesk is in the process of changing its run state."},
    {"stop changing", e_sv_http_teststop, 0x5, 0, "test", false, "RunStateChange",
     "The Vesk is in the process of changing its run state."},
    {"end reset lock", e_sv_http_testend, 0x102, 0, "test", false, "ResetLock",
     "The Vesk is in the process of initializing from a reset."},
    {"reinit reset lock", e_sv_http_testreinit, 0x100, 0, "test", false, "ResetLock",
     "The Vesk is in the process of initializing from a reset."},
    {"start no init", e_sv_http_teststart, 0x0, 0, "test", false, "NoRunInit", "No test initialized."},
    {"end no init", e_sv_http_testend, 0x0, 0, "test", false, "NoEndInit", "No test initialized."},
    {"reinit no init", e_sv_http_testreinit, 0x0, 0, "test", false, "NoReInitInit", "No test initialized."},
    {"start running", e_sv_http_teststart, 0x6, 0, "test", false, "NoRunRun", "A test is already running."},
    {"start post-run", e_sv_http_teststart, 0xA, 0, "test", false, "NoRunRun", "A test is already running."},
    {"end running", e_sv_http_testend, 0x6, 0, "test", false, "NoEndRun", "A test is running."},
    {"reinit running", e_sv_http_testreinit, 0x6, 0, "test", false, "NoReInitRun", "A test is running."},
    {"start remote", e_sv_http_teststart, 0x2, 1, "test", false, "NOTASK_REMOTECTRL",
     "The Vesk is under remote control."},
    {"start remote suspended", e_sv_http_teststart, 0x2, 2, "test", false, nullptr, nullptr},
    {"stop remote", e_sv_http_teststop, 0x6, 1, "test", false, "NOTASK_REMOTECTRL",
     "The Vesk is under remote control."},
    {"start network", e_sv_http_teststart, 0x2, 0, "rig", false, "NoStartNetwork",
     "The Vesk is a member of a networked system - use QEM."},
    {"start network forced", e_sv_http_teststart, 0x2, 0, "rig", true, nullptr, nullptr},
    {"stop network", e_sv_http_teststop, 0x6, 0, "rig", false, "NoStopNetwork",
     "The Vesk is a member of a networked system - use QEM."},
    {"end network", e_sv_http_testend, 0x2, 0, "rig", false, "NoEndNetwork",
     "The Vesk is a member of a networked system - use QEM."},
    {"reinit network", e_sv_http_testreinit, 0x2, 0, "rig", false, "NoReInitNetwork",
     "The Vesk is a member of a networked system - use QEM."},
    // The network check comes before the preview check.
    {"start preview network", e_sv_http_teststart, 0x4002, 0, "rig", false, "NoStartNetwork",
     "The Vesk is a member of a networked system - use QEM."},
    {"start preview", e_sv_http_teststart, 0x4002, 0, "test", false, "NoRunPreview", "A test is already previewing."},
    {"end preview", e_sv_http_testend, 0x4002, 0, "test", false, "NoEndPreview", "A test is previewing."},
    {"reinit preview", e_sv_http_testreinit, 0x4002, 0, "test", false, "NoReInitPreview", "A test is previewing."},
    {"stop idle", e_sv_http_teststop, 0x2, 0, "test", false, "NoTestRunning", "No test is running."},
    // teststop asks neither for an initialised test nor checks the preview as a refusal.
    {"stop idle remote", e_sv_http_teststop, 0x2, 1, "rig", false, "NoTestRunning", "No test is running."},
    {"stop preview", e_sv_http_teststop, 0x4002, 0, "test", false, nullptr, nullptr},
};

TEST_F(TestControl, RefusalTable)
{
    // All rows share one fixture and server; each row rewrites status, remote, setup and the
    // recorded requests, but request words stored by an earlier accepted row remain in
    // state.request.
    for (const RefusalCase &rc : kRefusals) {
        SCOPED_TRACE(rc.label);
        app.state.status = rc.status;
        app.state.remote_enabled = rc.remote != 0;
        app.state.remote_suspended = rc.remote == 2;
        strcpy(app.state.setup, rc.setup);
        app.requests.clear();
        std::vector<std::pair<std::string, std::string>> q;
        if (rc.force)
            q.push_back({"ForceNetwork", "1"});
        int id = request(rc.handler, q);
        std::string reply = out(id);
        // A refusal is a 404 whose reason text is the table's reason, a body of the message plus
        // CRLF, a closed connection and no run request.
        if (rc.reason) {
            EXPECT_EQ(status_line(reply), std::string("HTTP/1.0 404 ") + rc.reason);
            EXPECT_EQ(body(reply), std::string(rc.message) + "\r\n");
            EXPECT_FALSE(alive(id));
            EXPECT_TRUE(app.requests.empty());
        } else {
            EXPECT_EQ(reply, "");
            EXPECT_EQ(app.requests.size(), 1u);
            // An accepted request has moved to handler state 1 and waits for ticks.
            EXPECT_EQ(state_of(id), 1);
        }
    }
}

TEST_F(TestControl, WithoutTheApplicationEveryTestRequestRefuses)
{
    // With no ops installed each of the four handlers must still answer 404 and close; only the
    // status code is checked, not the reason.
    e_sv_install_test_ops(nullptr);
    for (e_sv_handler_fn h : {e_sv_http_teststart, e_sv_http_teststop, e_sv_http_testend, e_sv_http_testreinit}) {
        int id = request(h, {});
        EXPECT_EQ(status_line(out(id)).substr(0, 13), "HTTP/1.0 404 ");
        EXPECT_FALSE(alive(id));
    }
}

// ---- start ----

TEST_F(TestControl, StartRaisesTheRunAndAnswersOnceItIsOn)
{
    // A 100-character description is cut to its first 63 characters; with no RunNumber the run
    // number goes from the fixture's 4 to 5, which also heads the run log line.
    std::string desc(100, 'd');
    int id = request(e_sv_http_teststart, {{"Description", desc}});
    ASSERT_EQ(app.requests.size(), 1u);
    EXPECT_EQ(app.requests[0], (std::vector<uint32_t>{1, 0, 1, 0}));
    EXPECT_EQ(app.state.run_number, 5);
    EXPECT_EQ(app.description, desc.substr(0, 63));
    EXPECT_EQ(app.run_log, "5." + desc.substr(0, 63) + "\r\n");
    // run_request left E_SV_TEST_CHANGING set, so three ticks pass with no answer; only once the
    // status shows the run on does the next tick answer and close.
    tick(3);
    EXPECT_EQ(out(id), "");
    EXPECT_TRUE(alive(id));
    app.state.status = E_SV_TEST_INITIALISED | E_SV_TEST_RUNNING;
    tick();
    std::string reply = out(id);
    EXPECT_EQ(status_line(reply), "HTTP/1.0 200 TestRunStarted");
    EXPECT_EQ(body(reply), "Test run started.\r\n");
    EXPECT_FALSE(alive(id));
}

TEST_F(TestControl, StartWithRunNumberAndNoDescription)
{
    request(e_sv_http_teststart, {{"RunNumber", "17"}});
    EXPECT_EQ(app.state.run_number, 17);
    // With no Description the stored text is "None".
    EXPECT_EQ(app.description, "None");
}

// The run number has 16 bits and 0 is no run: a number outside them is refused before
// anything changes, whether asked for or the one after the last.
TEST_F(TestControl, StartRefusesARunNumberOutsideSixteenBits)
{
    struct Case {
        // Traced cases: "0", "-3" and "65536" are refused; "65535" is stored; with none given,
        // 65534 becomes 65535 while 65535 would become 65536 and is refused.
        const char *given; // null: none given
        int current;
        int stored; // 0: refused
    } cases[] = {
        {"0", 4, 0}, {"-3", 4, 0}, {"65536", 4, 0},
        {"65535", 4, 65535}, {nullptr, 65534, 65535}, {nullptr, 65535, 0},
    };
    // Restoring this copy each case undoes the request words and CHANGING bit an accepted case
    // leaves in the state.
    const e_sv_TestState idle = app.state;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given ? c.given : "none");
        app.state = idle;
        app.state.run_number = c.current;
        app.requests.clear();
        app.run_log.clear();
        std::vector<std::pair<std::string, std::string>> q;
        if (c.given)
            q.push_back({"RunNumber", c.given});
        const int id = request(e_sv_http_teststart, q);
        // A refusal is 400 BadRunNumber and leaves the run number, the requests and the run log as
        // they were.
        if (c.stored == 0) {
            const std::string reply = out(id);
            EXPECT_EQ(status_line(reply), "HTTP/1.0 400 BadRunNumber");
            EXPECT_FALSE(alive(id));
            EXPECT_TRUE(app.requests.empty());
            EXPECT_EQ(app.state.run_number, c.current);
            EXPECT_EQ(app.run_log, "");
        } else {
            EXPECT_EQ(app.state.run_number, c.stored);
            EXPECT_EQ(app.requests.size(), 1u);
        }
    }
}

TEST_F(TestControl, PreviewLeavesRunNumberAndDescription)
{
    int id = request(e_sv_http_teststart, {{"Preview", "1"}, {"Description", "x"}});
    ASSERT_EQ(app.requests.size(), 1u);
    // A preview raises {1, 1, 0, 0}; set_run_number is never called and the description keeps its
    // empty default.
    EXPECT_EQ(app.requests[0], (std::vector<uint32_t>{1, 1, 0, 0}));
    EXPECT_TRUE(app.run_numbers.empty());
    EXPECT_EQ(app.description, "");
    app.state.status = E_SV_TEST_INITIALISED | E_SV_TEST_PREVIEW;
    tick();
    EXPECT_EQ(status_line(out(id)), "HTTP/1.0 200 TestPreviewStarted");
}

TEST_F(TestControl, DroppedRunRequestAnswersTestRunAbort)
{
    int id = request(e_sv_http_teststart, {});
    tick();
    EXPECT_EQ(out(id), "");
    // run_request had stored 1 in request[3]; a status without the run and that word cleared make
    // the handler answer TESTRUNABORT.
    app.state.status = E_SV_TEST_INITIALISED;
    app.state.request[3] = 0;
    tick();
    std::string reply = out(id);
    EXPECT_EQ(status_line(reply), "HTTP/1.0 404 TESTRUNABORT");
    EXPECT_EQ(body(reply), "TESTRUNABORT\r\n");
}

TEST_F(TestControl, StartThatNeverHappensEndsWithTheBudget)
{
    // The status keeps E_SV_TEST_CHANGING, so the run never starts; after the budget the client is
    // gone and nothing was ever written.
    int id = request(e_sv_http_teststart, {});
    tick(E_SV_HTTP_REQUEST_BUDGET + 2);
    EXPECT_FALSE(alive(id));
    EXPECT_EQ(out(id), "");
}

// ---- stop, end, re-initialise ----

TEST_F(TestControl, StopWaitsForTheCardCopyAfterARun)
{
    app.state.status = E_SV_TEST_INITIALISED | E_SV_TEST_RUNNING;
    // request[3] set to 1 marks a run rather than a preview, which makes the stop wait for
    // card_complete.
    app.state.request[3] = 1;
    int id = request(e_sv_http_teststop, {});
    ASSERT_EQ(app.requests.size(), 1u);
    EXPECT_EQ(app.requests[0], (std::vector<uint32_t>{1, 0, 0, 0}));
    app.state.status = E_SV_TEST_INITIALISED;
    app.state.card_complete = 0;
    // With the run ended but card_complete 0, two ticks give no answer; setting it to 1 lets the
    // next tick answer.
    tick(2);
    EXPECT_EQ(out(id), "");
    app.state.card_complete = 1;
    tick();
    std::string reply = out(id);
    EXPECT_EQ(status_line(reply), "HTTP/1.0 200 TestRunStopped");
    EXPECT_EQ(body(reply), "Test run stopped.\r\n");
}

TEST_F(TestControl, StoppedPreviewDoesNotWaitForTheCard)
{
    app.state.status = E_SV_TEST_INITIALISED | E_SV_TEST_PREVIEW;
    // request[2] set to 1 marks a preview, so the stop answers on the first tick despite
    // card_complete being 0.
    app.state.request[2] = 1;
    int id = request(e_sv_http_teststop, {});
    app.state.status = E_SV_TEST_INITIALISED;
    app.state.card_complete = 0;
    tick();
    EXPECT_EQ(status_line(out(id)), "HTTP/1.0 200 TestRunStopped");
}

TEST_F(TestControl, EndAnswersWhenTheTestIsNoLongerInitialised)
{
    int id = request(e_sv_http_testend, {});
    ASSERT_EQ(app.requests.size(), 1u);
    // End raises {0, 0, 0, 0} and answers once status no longer shows an initialised test.
    EXPECT_EQ(app.requests[0], (std::vector<uint32_t>{0, 0, 0, 0}));
    tick();
    EXPECT_EQ(out(id), "");
    app.state.status = 0;
    tick();
    std::string reply = out(id);
    EXPECT_EQ(status_line(reply), "HTTP/1.0 200 OK");
    EXPECT_EQ(body(reply), "Test ended.\r\n");
}

TEST_F(TestControl, ReinitEndsReinitialisesAndInitialisesAgain)
{
    int id = request(e_sv_http_testreinit, {{"NewRunNumber", "0"}});
    // Stored at once as one below the clamped number: 0 gives 0 here, 12 gives 11 and 70000 gives
    // 65534 in the tests below.
    EXPECT_EQ(app.state.run_number, 0); // values below 1 count as 1
    ASSERT_EQ(app.requests.size(), 1u);
    // With the end done, the next tick calls reinitialize once and raises {1, 0, 0, 0}; the answer
    // waits for the initialised status.
    app.state.status = 0;
    tick();
    EXPECT_EQ(app.reinit_calls, 1);
    ASSERT_EQ(app.requests.size(), 2u);
    EXPECT_EQ(app.requests[1], (std::vector<uint32_t>{1, 0, 0, 0}));
    EXPECT_EQ(out(id), "");
    app.state.status = E_SV_TEST_INITIALISED;
    tick();
    std::string reply = out(id);
    EXPECT_EQ(status_line(reply), "HTTP/1.0 200 OK");
    EXPECT_EQ(body(reply), "The test has been re-initialized.\r\n");
    EXPECT_EQ(app.log, (std::vector<std::string>{"\n**HTTP_TEST_ReInit Starting", "**HTTP_TEST_ReInit Success"}));
}

TEST_F(TestControl, ReinitKeepsTheNewRunNumberWithinSixteenBits)
{
    request(e_sv_http_testreinit, {{"NewRunNumber", "70000"}});
    EXPECT_EQ(app.state.run_number, 65534);
}

TEST_F(TestControl, FailedReinitAnswersAndStillAsksForInitialisation)
{
    // Even when reinitialize fails, the handler raises the initialisation request and answers 404
    // ReInitFailed on that tick.
    app.reinit_result = 0;
    int id = request(e_sv_http_testreinit, {{"NewRunNumber", "12"}});
    EXPECT_EQ(app.state.run_number, 11);
    app.state.status = 0;
    tick();
    std::string reply = out(id);
    EXPECT_EQ(status_line(reply), "HTTP/1.0 404 ReInitFailed");
    EXPECT_EQ(body(reply), "The test re-initialization failed.\r\n");
    ASSERT_EQ(app.requests.size(), 2u);
    EXPECT_EQ(app.requests[1], (std::vector<uint32_t>{1, 0, 0, 0}));
}

TEST_F(TestControl, ReinitTimeOutIsLogged)
{
    int id = request(e_sv_http_testreinit, {});
    // The status never changes, so the handler runs out of budget and logs the timeout failure
    // last.
    tick(E_SV_HTTP_REQUEST_BUDGET + 2);
    EXPECT_FALSE(alive(id));
    ASSERT_FALSE(app.log.empty());
    EXPECT_EQ(app.log.back(), "**HTTP_TEST_ReInit Failure (timeout)");
}

// ---- status ----

TEST_F(TestControl, StatusTextWhileIdleHasNoRunTime)
{
    // While idle, Run shows the next run number, 8 for a stored 7; ErrorFlags is decimal, 0x400
    // giving 1024; free space is total minus used, 1000 - 300 = 700.
    app.state.run_number = 7;
    app.state.error_flags = 0x400;
    app.state.ramdisk_total = 1000;
    app.state.ramdisk_used = 300;
    std::string reply = out(request(e_sv_http_teststatus, {}));
    std::string b = body(reply);
    EXPECT_EQ(status_line(reply), "HTTP/1.0 200 OK");
    EXPECT_EQ(b.find("RunTime="), std::string::npos);
    for (const char *line : {"TestInitialized=1\r\n", "RemoteControl=Disabled\r\n", "Run=8\r\n", "RunRequested=0\r\n",
                             "SetupFileLong=Test rig.qem\r\n", "SetupFile=test.qem\r\n", "DataFile=t.wud\r\n",
                             "ErrorFlags=1024\r\n", "RamDiskTotal=1000\r\n", "RamDiskUsed=300\r\n",
                             "RamDiskFree=700\r\n", "WudFileOnDisk=0\r\n", "SchedulerRunning=0\r\n"})
        EXPECT_NE(b.find(line), std::string::npos) << line << b;
    // "SchedulerRunning=0\r\n" is 20 characters, so this checks that it is the body's last line.
    EXPECT_EQ(b.rfind("SchedulerRunning=0\r\n"), b.size() - 20);
}

TEST_F(TestControl, StatusTextWhileRunning)
{
    app.state.status = E_SV_TEST_INITIALISED | E_SV_TEST_RUNNING;
    app.state.run_number = 7;
    app.state.request[3] = 1;
    // 3,603,662 seconds is 1001 hours, 1 minute and 2 seconds; the expected text drops 1000 of
    // those hours and pads minutes and seconds to two digits.
    app.state.run_time = 3600 * 1001 + 62;
    app.state.remote_enabled = 1;
    // Enabled and suspended together show as Suspended; while running, Run shows the stored number
    // itself.
    app.state.remote_suspended = 1;
    std::string b = body(out(request(e_sv_http_teststatus, {})));
    for (const char *line : {"Run=7\r\n", "RunRequested=1\r\n", "RunStarted=1\r\n", "RunTime=1:01:02\r\n",
                             "RemoteControl=Suspended\r\n"})
        EXPECT_NE(b.find(line), std::string::npos) << line << b;
}

TEST_F(TestControl, TabStatusWritesALineEvery25Ticks)
{
    int id = request(e_sv_http_teststatus, {{"Format", "Tab"}});
    std::string first = body(out(id));
    ASSERT_EQ(first.substr(0, first.find("\r\n")),
              "TestInitialized\tRemoteControl\tRun\tRunRequested\tRunStarted\tRunPreview\tRunTime\tPostRunTasks\t"
              "SetupFileLong\tSetupFile\tDataFile\tErrorFlags\tPCCardTotal\tPCCardUsed\tPCCardFree\tPCCardDataFile\t"
              "PCCardFileCount\tRamDiskTotal\tRamDiskUsed\tRamDiskFree");
    std::string line = first.substr(first.find("\r\n") + 2);
    // 20 fields; the run time is empty while idle; no WudFileOnDisk or SchedulerRunning.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 19);
    // The data line gives Run=5, the next after the fixture's 4, and an empty run time field.
    EXPECT_EQ(line.substr(0, 20), "1\tDisabled\t5\t0\t0\t0\t\t");
    // No line comes in the 24 ticks after the first answer; the 25th tick writes one, with Run=10
    // for a stored 9.
    tick(24);
    EXPECT_EQ(out(id), "");
    app.state.run_number = 9;
    tick();
    std::string next = out(id);
    EXPECT_EQ(next.substr(0, 13), "1\tDisabled\t10");
    // The stream outlives the handler budget.
    tick(600);
    EXPECT_TRUE(alive(id));
    std::string later = out(id);
    // 600 ticks at one line per 25 ticks make 24 lines.
    EXPECT_EQ(std::count(later.begin(), later.end(), '\n'), 24);
}

TEST_F(TestControl, StatusRouteInJsonAndQem)
{
    // The "?3" parameter picks the format: json yields a brace-enclosed record of single-quoted
    // pairs, qem a "[TestStatus_1]" section of name=value lines.
    int id = request(e_sv_http_test_status_route, {{"?3", "json"}});
    std::string b = body(out(id));
    EXPECT_EQ(b.substr(0, 2), "{\n");
    EXPECT_NE(b.find("'TestInitialized':'1',\n"), std::string::npos);
    EXPECT_NE(b.find("'SetupFile':'test.qem',\n"), std::string::npos);
    EXPECT_NE(b.find("'LocalTime':'"), std::string::npos);
    EXPECT_EQ(b.substr(b.size() - 2), "}\n");
    id = request(e_sv_http_test_status_route, {{"?3", "qem"}});
    b = body(out(id));
    EXPECT_EQ(b.substr(0, 15), "\n[TestStatus_1]");
    EXPECT_NE(b.find("\nRun=5\n"), std::string::npos);
}

TEST_F(TestControl, StatusRecordEscapesTheSetupName)
{
    // Both the single and the double quote must come out backslash-escaped, with ".qem" still
    // appended.
    strcpy(app.state.setup_long, "a'b\"c");
    std::string b = body(out(request(e_sv_http_test_status_route, {{"?3", "json"}})));
    EXPECT_NE(b.find("'SetupFileLong':'a\\'b\\\"c.qem'"), std::string::npos) << b;
}

// ---- triggers, settings, sample clock, versions ----

TEST_F(TestControl, TriggersStoreOnlyZeroOrOne)
{
    app.triggers[4] = 1;
    // Trigger3=1 is stored; Trigger4=7 is ignored and its earlier 1 kept; the reply always lists
    // Trigger1 to Trigger8.
    std::string reply = out(request(e_sv_http_interactivetriggers, {{"Trigger3", "1"}, {"Trigger4", "7"}}));
    EXPECT_EQ(body(reply),
              "Trigger1=0\r\nTrigger2=0\r\nTrigger3=1\r\nTrigger4=1\r\nTrigger5=0\r\nTrigger6=0\r\nTrigger7=0\r\n"
              "Trigger8=0\r\n");
    app.state.status = 0;
    reply = out(request(e_sv_http_interactivetriggers, {{"Trigger3", "0"}}));
    // Without an initialised test the request is refused and the trigger is left as it was.
    EXPECT_EQ(status_line(reply), "HTTP/1.0 404 NoInit");
    EXPECT_EQ(app.triggers[3], 1);
}

TEST_F(TestControl, SettingsSwitchTheOutputs)
{
    // The reply always lists both switches; sv->wud_off carries the wud setting.
    std::string reply = out(request(e_sv_http_test_settings, {{"wud_disabled", "1"}}));
    EXPECT_EQ(body(reply), "wud_disabled=1\r\nyub_disabled=0\r\n");
    EXPECT_EQ(sv->wud_off, 1);
    reply = out(request(e_sv_http_test_settings, {{"yub_disabled", "1"}, {"wud_disabled", "0"}}));
    EXPECT_EQ(body(reply), "wud_disabled=0\r\nyub_disabled=1\r\n");
}

TEST_F(TestControl, SampleClockWritesDividersAndControlCodes)
{
    // The dividers go to three registers in this order, and 65536 is accepted for HLBDivider; the
    // control codes are compared as an exact ordered list.
    std::string reply = out(request(e_sv_http_sampleclock, {{"MPBDivider", "1"},
                                                            {"HLBDivider", "65536"},
                                                            {"CounterDivider", "10"},
                                                            {"MasterRate", "Binary"},
                                                            {"Source", "External"},
                                                            {"Run", "1"},
                                                            {"Drive", "0"},
                                                            {"Gate", "1"}}));
    EXPECT_EQ(status_line(reply), "HTTP/1.0 200 OK");
    EXPECT_EQ(app.dividers,
              (std::vector<std::pair<uint32_t, uint32_t>>{{0x8030, 1}, {0x8032, 65536}, {0x8034, 10}}));
    EXPECT_EQ(http_test::g_controls, (std::vector<int>{0, 3, 4, 6, 9}));
    http_test::g_controls.clear();
    out(request(e_sv_http_sampleclock, {{"MasterRate", "100000"}, {"Source", "Internal"}, {"Run", "0"}}));
    EXPECT_EQ(http_test::g_controls, (std::vector<int>{1, 2, 5}));
}

TEST_F(TestControl, SampleClockRefusesDividersOutsideTheRegister)
{
    // Each bad HLBDivider gives 404 with no divider written, not even the valid MPBDivider, and no
    // control code, so checking comes before any write.
    for (const char *bad : {"0", "65537", "-3"}) {
        http_test::g_controls.clear();
        app.dividers.clear();
        std::string reply =
            out(request(e_sv_http_sampleclock, {{"MPBDivider", "5"}, {"HLBDivider", bad}, {"Run", "1"}}));
        EXPECT_EQ(status_line(reply).substr(0, 13), "HTTP/1.0 404 ") << bad;
        EXPECT_TRUE(app.dividers.empty()) << bad;
        EXPECT_TRUE(http_test::g_controls.empty()) << bad;
    }
}

TEST_F(TestControl, Versions)
{
    EXPECT_EQ(body(out(request(e_sv_http_getversions, {}))), "SystemVersion=V3_9_0\r\nQemProtocolVersion=v4.8\r\n");
}

TEST_F(TestControl, NamedRequestsAndRoutesAreServed)
{
    for (const char *name : {"teststart", "teststop", "testend", "testreinit", "teststatus", "interactivetriggers",
                             "sampleclock", "getversions", "testftpdir", "testftpget", "testgetwud", "wudsetkeyword",
                             "realtime", "avtinfo", "reset", "deviceproxy", "expmod", "vbusrequest", "sendpacket",
                             "expmodpacket", "expmod2packet", "dravonclock", "expmod2requestdebug", "avtreflash",
                             "packetplay"})
        EXPECT_NE(e_sv_http_find_request(name), nullptr) << name;
    e_sv_http_route *r = e_sv_http_route_at(5);
    ASSERT_NE(r, nullptr);
    // The route's request table ends at the first entry with a null name, and every entry before
    // it must have a handler.
    for (const e_sv_http_request *q = r->requests; q->name; q++)
        EXPECT_NE(q->handler, nullptr) << q->name;
}

} // namespace
