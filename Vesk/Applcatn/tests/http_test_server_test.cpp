// A test run over HTTP on the real server ("-qem") on the default rack: the RAM disk holds
// a setup named "test" (two function generators into a time history stored on the PC
// card); browsers' requests start, watch, stop, end and re-initialise it while the test
// steps the loop timer and the master clock.
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "applcatn/pcmcia.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_run.h"
#include "applcatn/wud.h"
#include "linkclient.h"
#include "sim/devices.h"
#include "vesk/testing/ramdisk_prep.h"
#include "vesk/testing/server.h"
#include "vesk/testing/test_run_fixture.h"
#include "vesk/testing/webpeer.h"

namespace {

using vesk::testing::DeviceRoot;
using vesk::testing::ServerProcess;

constexpr uint32_t kTicks = 0x803C;

const char kSetup[] = "[ChanItem_1]\nID_1=a\nChanDataType=32\nSampleRate=1000\n[ChanItem_2]\nID_1=b\n"
                      "ChanDataType=32\nSampleRate=1000\n[DataItem_TH1]\nID=TH1\nPrefix=MS_TIMHIS\nInputCh_1=a\n"
                      "InputCh_2=b\nDataType=Float32\n";

std::vector<std::string> batch_lines(const char *pcm_storage = "1")
{
    std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
    run_test::append(s, run_test::fg_lines(0, "a", "Sine", "2", "1"));
    run_test::append(s, run_test::fg_lines(1, "b", "Square", "1", "0"));
    run_test::append(s, {"SHL_set t (PROF_create)", "PROF_set %t ID TH1", "PROF_set %t NumInputChs 2",
                         "PROF_set %t inode.0 (PROF_get %a onode.0)", "PROF_set %t inode.1 (PROF_get %b onode.0)",
                         "PROF_set %t SampleRate 1000", "PROF_set %t DataType Float32", "PROF_set %t HaveTimeChan 0",
                         std::string("PROF_set %t PCMStorage ") + pcm_storage, "PROF_set %t TriggerMode 0", "PROF_set %t TrackMinMax 0",
                         "PROF_set %t LabelDesc 0", "PROF_set %t Dim1Label Time", "PROF_set %t Dim1Units secs",
                         "PROF_set %engine.0 Mod0Init (MODULE_address MS_TIMHIS)",
                         "PROF_set %engine.0 Mod0Profile %t"});
    run_test::append(s, run_test::engine_lines(2, 1));
    return s;
}

struct Reply {
    std::string status; // status line
    std::string head;
    std::string body;
    bool closed = false;
};

class HttpTestRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vesk::testing::write_boot_files(root_));
        ASSERT_TRUE(root_.write("/var/state/hd_ident", "  function: 4\n"));
        ASSERT_TRUE(root_.write("/hd/Vesk/.keep", ""));
        ASSERT_TRUE(root_.write("/hd/yub/.keep", ""));
        prep_.short_name = "test";
        prep_.data_name = "test";
        prep_.long_name = "Bench rig";
        prep_.setup_text = kSetup;
        prep_.batch = batch_lines();
        prep_.card = true;
        prep_.run_number = 4;
    }
    void TearDown() override
    {
        for (int fd : open_)
            close(fd);
    }
    bool boot(const std::vector<std::string> &extra = {})
    {
        if (!vesk::testing::prepare_ramdisk(root_.root(), prep_) || !rack_.start())
            return false;
        std::vector<std::string> args = {"-no-fork", "-qem", "-db", "/Vesk/hw.db"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!server_.start(args, {{"VESK_SIM_CLOCK", "manual"}}) ||
            !server_.wait_log("BOOT_v4.8 (") || !tick_until("TEST_Initialized"))
            return false;
        // The initialisation has finished once the run state no longer changes: a stop
        // then finds no run instead of being refused.
        for (int i = 0; i < 20; i++) {
            if (ask("/teststop", 0).status == "HTTP/1.0 404 NoTestRunning")
                return true;
            tick();
        }
        return false;
    }
    std::string window() { return root_.path("/dev/mem"); }
    // One loop tick, the master clock moving 400 ticks before it.
    bool tick()
    {
        const uint16_t t = sim_window_peek16(window(), kTicks);
        sim_window_poke16(window(), kTicks, static_cast<uint16_t>(t + 400));
        return server_.step_ticks(1) && server_.wait_ticks_taken();
    }
    bool tick_until(const char *text, unsigned max = 100)
    {
        for (unsigned i = 0; i < max; ++i) {
            if (server_.log().find(text) != std::string::npos)
                return true;
            if (!tick()) {
                if (!server_.running())
                    return false;
                usleep(10000);
            }
        }
        return server_.wait_log(text, std::chrono::seconds(5));
    }
    // Sends the request and leaves the connection open.
    int send_request(const std::string &path)
    {
        int fd = vesk::testing::connect_tcp(2345);
        if (fd < 0)
            return -1;
        std::string req = "GET " + path + " HTTP/1.0\r\n\r\n";
        if (write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) {
            close(fd);
            return -1;
        }
        fcntl(fd, F_SETFL, O_NONBLOCK);
        open_.push_back(fd);
        return fd;
    }
    // What arrives within a short wait; sets closed when the server closed.
    std::string take(int fd, bool *closed, int wait_ms = 50)
    {
        std::string got;
        struct pollfd p = {fd, POLLIN, 0};
        while (poll(&p, 1, wait_ms) == 1) {
            char buf[4096];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) {
                *closed = true;
                break;
            }
            got.append(buf, static_cast<size_t>(n));
            wait_ms = 5;
        }
        return got;
    }
    // The whole answer, stepping a tick whenever nothing came; the ticks stepped go to *ticks.
    Reply ask(const std::string &path, unsigned max_ticks = 200, unsigned *ticks = nullptr)
    {
        Reply r;
        int fd = send_request(path);
        if (fd < 0)
            return r;
        std::string all;
        unsigned stepped = 0;
        while (!r.closed) {
            std::string got = take(fd, &r.closed);
            all += got;
            if (r.closed || !got.empty())
                continue;
            if (stepped++ >= max_ticks)
                break;
            tick();
        }
        if (ticks)
            *ticks = stepped;
        size_t end = all.find("\r\n\r\n");
        r.head = all.substr(0, end);
        r.status = all.substr(0, all.find("\r\n"));
        r.body = end == std::string::npos ? std::string() : all.substr(end + 4);
        return r;
    }
    // The server holds the store; a second mapping reads the same bytes.
    uint16_t run_number_in_store(std::string *description = nullptr)
    {
        setenv("VESK_ROOT", root_.root().c_str(), 1);
        uint16_t n = 0;
        if (rdsk_map("/dev/ramdisk") == RDSK_MAP_OK && rdsk_mount(0, nullptr) == 0) {
            n = rec_get_u16(rdsk_runparms() + RUNPARMS_RUN_NUMBER);
            if (description) {
                const char *d = reinterpret_cast<const char *>(rdsk_runparms() + RUNPARMS_DESCRIPTION);
                *description = std::string(d, strnlen(d, RUNPARMS_DESCRIPTION_LEN));
            }
        }
        rdsk_unmap();
        unsetenv("VESK_ROOT");
        return n;
    }

    // The data set's bytes as the server's store holds them (empty when there is none).
    std::string data_set_bytes()
    {
        setenv("VESK_ROOT", root_.root().c_str(), 1);
        std::string bytes;
        if (rdsk_map("/dev/ramdisk") == RDSK_MAP_OK && rdsk_mount(0, nullptr) == 0)
            if (RdskFileEntry *e = rdsk_find_file(("\\data\\" + prep_.data_name + ".wud").c_str(), RDSK_QUIET, nullptr))
                bytes.assign(reinterpret_cast<const char *>(rdsk_file_data(e)), rdsk_file_size(e, RDSK_QUIET, nullptr));
        rdsk_unmap();
        unsetenv("VESK_ROOT");
        return bytes;
    }

    DeviceRoot root_;
    vesk::testing::RackProcess rack_{root_};
    ServerProcess server_{root_};
    vesk::testing::RamDiskPrep prep_;
    std::vector<int> open_;
};

TEST_F(HttpTestRun, StartStopEndAndReinitialise)
{
    ASSERT_TRUE(boot()) << server_.log();

    // Nothing runs: stop is refused, the status says idle.
    Reply r = ask("/teststop");
    EXPECT_EQ(r.status, "HTTP/1.0 404 NoTestRunning") << server_.log();
    r = ask("/teststatus");
    EXPECT_NE(r.body.find("TestInitialized=1\r\n"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("Run=5\r\n"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("SetupFile=test.qem\r\n"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("RunTime="), std::string::npos) << r.body;

    // Triggers and the route's status record.
    r = ask("/interactivetriggers?Trigger3=1&Trigger4=7");
    EXPECT_NE(r.body.find("Trigger3=1\r\nTrigger4=0\r\n"), std::string::npos) << r.body;

    // Start: run 5, the description cut to 63; the answer comes once the run is on.
    unsigned ticks = 0;
    r = ask("/teststart?Description=" + std::string(100, 'd'), 200, &ticks);
    EXPECT_EQ(r.status, "HTTP/1.0 200 TestRunStarted") << server_.log();
    EXPECT_EQ(r.body, "Test run started.\r\n");
    EXPECT_GE(ticks, 1u);
    EXPECT_NE(server_.log().find("TEST_RunStart #5"), std::string::npos) << server_.log();
    std::string description;
    EXPECT_EQ(run_number_in_store(&description), 5);
    EXPECT_EQ(description, std::string(63, 'd'));

    // A second start is refused while it runs; the Tab status streams every 25 ticks.
    r = ask("/teststart");
    EXPECT_EQ(r.status, "HTTP/1.0 404 NoRunRun");
    int tab = send_request("/teststatus?Format=Tab");
    bool closed = false;
    std::string lines;
    for (int i = 0; i < 60 && !closed; i++) {
        lines += take(tab, &closed, 20);
        tick();
    }
    lines += take(tab, &closed);
    EXPECT_FALSE(closed);
    size_t at = lines.find("\r\n\r\n");
    ASSERT_NE(at, std::string::npos) << lines;
    std::string stream = lines.substr(at + 4);
    // The header line, the first status line and two more over the 60 ticks.
    EXPECT_EQ(std::count(stream.begin(), stream.end(), '\n'), 4) << stream;
    EXPECT_NE(stream.find("\r\n1\tDisabled\t5\t1\t1\t0\t0:00:0"), std::string::npos) << stream;

    // Stop: after the card's completion flags.
    r = ask("/teststop", 300);
    EXPECT_EQ(r.status, "HTTP/1.0 200 TestRunStopped") << server_.log();
    EXPECT_EQ(r.body, "Test run stopped.\r\n");
    EXPECT_NE(server_.log().find("TEST_RunStop"), std::string::npos);

    // End, then re-initialise from the ended test... which needs an initialised one:
    r = ask("/testend");
    EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << server_.log();
    EXPECT_EQ(r.body, "Test ended.\r\n");
    r = ask("/testreinit");
    EXPECT_EQ(r.status, "HTTP/1.0 404 NoReInitInit");
    r = ask("/teststart");
    EXPECT_EQ(r.status, "HTTP/1.0 404 NoRunInit");
}

TEST_F(HttpTestRun, PreviewTakesNoRunNumber)
{
    prep_.card = false;
    ASSERT_TRUE(boot()) << server_.log();
    Reply r = ask("/teststart?Preview=1");
    EXPECT_EQ(r.status, "HTTP/1.0 200 TestPreviewStarted") << server_.log();
    r = ask("/teststatus");
    EXPECT_NE(r.body.find("RunPreview=1\r\n"), std::string::npos) << r.body;
    r = ask("/testend");
    EXPECT_EQ(r.status, "HTTP/1.0 404 NoEndPreview");
    r = ask("/teststop", 300);
    EXPECT_EQ(r.status, "HTTP/1.0 200 TestRunStopped") << server_.log();
    EXPECT_EQ(run_number_in_store(), 4);
}

// A preview of the setup with card storage on: the time history, which writes to the card
// (its "PCMStorage" 1) or keeps its data in the data set only (0), and the data set itself
// put nothing on the card; the preview runs and stops like a run that stores nothing there,
// and a run after it stores as ever.
class HttpCardPreview : public HttpTestRun, public ::testing::WithParamInterface<const char *> {};

TEST_P(HttpCardPreview, PutsNothingOnTheCard)
{
    const std::string pcm = GetParam();
    prep_.batch = batch_lines(pcm.c_str());
    ASSERT_TRUE(boot()) << server_.log();
    const std::string card_before = root_.read("/hd/Vesk/wud00000.wuc");
    Reply r = ask("/teststart?Preview=1");
    ASSERT_EQ(r.status, "HTTP/1.0 200 TestPreviewStarted") << server_.log();
    for (int i = 0; i < 30; i++)
        ASSERT_TRUE(tick()) << server_.log();
    r = ask("/teststatus");
    EXPECT_NE(r.body.find("RunPreview=1\r\n"), std::string::npos) << r.body;
    r = ask("/teststop", 300);
    EXPECT_EQ(r.status, "HTTP/1.0 200 TestRunStopped") << server_.log();
    EXPECT_EQ(server_.log().find("ERR_@"), std::string::npos) << server_.log();
    EXPECT_FALSE(root_.exists("/hd/Vesk/wud00001.wuc"));
    EXPECT_EQ(root_.read("/hd/Vesk/wud00000.wuc"), card_before);
    EXPECT_EQ(run_number_in_store(), 4);

    ASSERT_EQ(ask("/teststart").status, "HTTP/1.0 200 TestRunStarted") << server_.log();
    for (int i = 0; i < 30; i++)
        tick();
    ASSERT_EQ(ask("/teststop", 300).status, "HTTP/1.0 200 TestRunStopped") << server_.log();
    EXPECT_EQ(server_.log().find("ERR_@"), std::string::npos) << server_.log();
    EXPECT_EQ(root_.exists("/hd/Vesk/wud00001.wuc"), pcm == "1");
    EXPECT_TRUE(server_.running()) << server_.log();
}

INSTANTIATE_TEST_SUITE_P(TimeHistoryStorage, HttpCardPreview, ::testing::Values("1", "0"));

// The PC card figures of the status are the simulated card's own (the default rack states
// no size: 512 MiB), not the host file system's: used is what the card's files take, and
// it moves with them (free by as much the other way) when a run stores its data there.
TEST_F(HttpTestRun, TheCardFiguresAreTheCardsOwnAndFollowTheRun)
{
    ASSERT_TRUE(boot()) << server_.log();
    // What the card's files take in KiB, each file in whole 512-byte blocks.
    auto card_kib = [&] {
        uint64_t bytes = 0;
        for (const auto &e : std::filesystem::recursive_directory_iterator(root_.path("/hd")))
            if (e.is_regular_file() && !e.is_symlink())
                bytes += (e.file_size() + 511) / 512 * 512;
        return bytes / 1024;
    };
    auto figure = [](const std::string &body, const char *key) {
        const size_t at = body.find(std::string(key) + "=");
        return at == std::string::npos ? -1L : strtol(body.c_str() + at + strlen(key) + 1, nullptr, 10);
    };
    Reply r = ask("/teststatus");
    const long total = 512L * 1024;
    EXPECT_EQ(figure(r.body, "PCCardTotal"), total) << r.body;
    const long used = figure(r.body, "PCCardUsed");
    EXPECT_EQ(used, static_cast<long>(card_kib())) << r.body;
    EXPECT_EQ(figure(r.body, "PCCardFree"), total - used) << r.body;

    ASSERT_EQ(ask("/teststart").status, "HTTP/1.0 200 TestRunStarted") << server_.log();
    for (int i = 0; i < 60; i++)
        tick();
    ASSERT_EQ(ask("/teststop", 300).status, "HTTP/1.0 200 TestRunStopped") << server_.log();
    ASSERT_TRUE(root_.exists("/hd/Vesk/wud00001.wuc"));
    r = ask("/teststatus");
    EXPECT_EQ(figure(r.body, "PCCardTotal"), total) << r.body;
    const long after = figure(r.body, "PCCardUsed");
    EXPECT_NE(after, used) << r.body;
    EXPECT_EQ(after, static_cast<long>(card_kib())) << r.body;
    EXPECT_EQ(figure(r.body, "PCCardFree"), total - after) << r.body;
}

// A preview of a setup without card storage whose time history's profile does not say
// whether it stores ("DataStorage" absent) leaves the last run's data set as it was: the
// module takes no part, as one that stores. The run after it stores as ever.
TEST_F(HttpTestRun, APreviewLeavesTheLastRunsDataSetAlone)
{
    prep_.card = false;
    prep_.batch = batch_lines("0");
    ASSERT_TRUE(boot()) << server_.log();
    const std::string before = data_set_bytes();
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(ask("/teststart?Preview=1").status, "HTTP/1.0 200 TestPreviewStarted") << server_.log();
    for (int i = 0; i < 30; i++)
        ASSERT_TRUE(tick()) << server_.log();
    EXPECT_NE(ask("/teststatus").body.find("RunPreview=1\r\n"), std::string::npos);
    ASSERT_EQ(ask("/teststop", 300).status, "HTTP/1.0 200 TestRunStopped") << server_.log();
    EXPECT_EQ(server_.log().find("ERR_@"), std::string::npos) << server_.log();
    const std::string after = data_set_bytes();
    EXPECT_EQ(after.size(), before.size());
    EXPECT_TRUE(after == before) << "the preview changed the data set";
    EXPECT_EQ(after.find("a.RN_4"), std::string::npos);

    ASSERT_EQ(ask("/teststart").status, "HTTP/1.0 200 TestRunStarted") << server_.log();
    for (int i = 0; i < 30; i++)
        tick();
    ASSERT_EQ(ask("/teststop", 300).status, "HTTP/1.0 200 TestRunStopped") << server_.log();
    const std::string run = data_set_bytes();
    EXPECT_GT(run.size(), before.size());
    EXPECT_NE(run.find("a.RN_5"), std::string::npos);
    EXPECT_TRUE(server_.running()) << server_.log();
}

// A new test initialised by a peer after the last one ended, its data set still on the
// RAM disk: the new test's data set starts from a header and records of its own, without
// the ended test's runs, as the boot's first initialisation made it; its first run stores
// into it.
TEST_F(HttpTestRun, ANewInitialisationStartsADataSetOfItsOwn)
{
    prep_.card = false;
    ASSERT_TRUE(boot()) << server_.log();
    const std::string fresh = data_set_bytes();
    ASSERT_EQ(ask("/teststart").status, "HTTP/1.0 200 TestRunStarted") << server_.log();
    for (int i = 0; i < 30; i++)
        tick();
    ASSERT_EQ(ask("/teststop", 300).status, "HTTP/1.0 200 TestRunStopped") << server_.log();
    ASSERT_EQ(ask("/testend").status, "HTTP/1.0 200 OK") << server_.log();
    ASSERT_NE(data_set_bytes().find("a.RN_5"), std::string::npos);

    // The desktop's run request asking to initialise, over the link.
    vesk::linkclient::Connection c = vesk::linkclient::Connection::tcp("127.0.0.1");
    vesk::linkclient::ControlPanel cp(c);
    cp.open();
    std::string request(RUNREQ_SIZE, '\0');
    request[RUNREQ_INITIALISE] = 1;
    cp.set_run_request(request);
    auto initialised = [&] {
        const std::string log = server_.log();
        size_t n = 0;
        for (size_t at = 0; (at = log.find("TEST_Initialized", at)) != std::string::npos; at++)
            n++;
        return n;
    };
    for (int i = 0; i < 100 && initialised() < 2; i++)
        tick();
    ASSERT_EQ(initialised(), 2u) << server_.log();
    EXPECT_NE(ask("/teststatus").body.find("TestInitialized=1\r\n"), std::string::npos);
    const std::string renewed = data_set_bytes();
    EXPECT_EQ(renewed.find("a.RN_5"), std::string::npos);
    EXPECT_EQ(renewed.size(), fresh.size());

    ASSERT_EQ(ask("/teststart").status, "HTTP/1.0 200 TestRunStarted") << server_.log();
    for (int i = 0; i < 30; i++)
        tick();
    ASSERT_EQ(ask("/teststop", 300).status, "HTTP/1.0 200 TestRunStopped") << server_.log();
    const std::string run = data_set_bytes();
    EXPECT_NE(run.find("a.RN_6"), std::string::npos);
    EXPECT_EQ(run.find("a.RN_5"), std::string::npos);
    EXPECT_EQ(server_.log().find("ERR_@"), std::string::npos) << server_.log();
}

TEST_F(HttpTestRun, ReinitialiseDeletesTheDataSetAndInitialisesAgain)
{
    ASSERT_TRUE(boot()) << server_.log();
    Reply r = ask("/teststart");
    ASSERT_EQ(r.status, "HTTP/1.0 200 TestRunStarted") << server_.log();
    for (int i = 0; i < 30; i++)
        tick();
    r = ask("/teststop", 300);
    ASSERT_EQ(r.status, "HTTP/1.0 200 TestRunStopped") << server_.log();
    r = ask("/testreinit?NewRunNumber=20", 400);
    EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << server_.log();
    EXPECT_EQ(r.body, "The test has been re-initialized.\r\n");
    EXPECT_NE(server_.log().find("**HTTP_TEST_ReInit Starting"), std::string::npos);
    EXPECT_NE(server_.log().find("**HTTP_TEST_ReInit Success"), std::string::npos);
    r = ask("/teststatus");
    EXPECT_NE(r.body.find("Run=20\r\n"), std::string::npos) << r.body;
    // The new initialisation's data set has only its first component file again.
    EXPECT_NE(r.body.find("PCCardFileCount=1\r\n"), std::string::npos) << r.body;
}

TEST_F(HttpTestRun, TestRoutesOfTheWebPort)
{
    constexpr int kWebPort = 23457;
    vesk::testing::WebPeer web(root_.path("/tmp/efdx"));
    ASSERT_TRUE(web.listening());
    ASSERT_TRUE(boot({"-web", std::to_string(kWebPort)})) << server_.log();
    vesk::testing::HttpReply r = vesk::testing::http_get(kWebPort, "/~/test/_DEFAULT_/status.json");
    EXPECT_EQ(r.status, 200) << r.head;
    EXPECT_EQ(r.body.substr(0, 2), "{\n") << r.body;
    EXPECT_NE(r.body.find("'SetupFile':'test.qem',\n"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("'LocalTime':'"), std::string::npos) << r.body;
    r = vesk::testing::http_get(kWebPort, "/-/test/0123456789ABCDEF/status.qem");
    EXPECT_EQ(r.body.substr(0, 16), "\n[TestStatus_1]\n") << r.body;
    EXPECT_NE(r.body.find("\nTestInitialized=1\n"), std::string::npos) << r.body;
    r = vesk::testing::http_get(kWebPort, "/~/test/_DEFAULT_/settings.txt?wud_disabled=0&yub_disabled=1");
    EXPECT_EQ(r.body, "wud_disabled=0\r\nyub_disabled=1\r\n");
    // A start through the route answers in its own text form whatever the format.
    int fd = vesk::testing::connect_tcp(kWebPort);
    ASSERT_GE(fd, 0);
    open_.push_back(fd);
    const std::string req = "GET /~/test/_DEFAULT_/start_node.json HTTP/1.0\r\n\r\n";
    ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    fcntl(fd, F_SETFL, O_NONBLOCK);
    bool closed = false;
    std::string got;
    for (int i = 0; i < 200 && !closed; i++) {
        std::string more = take(fd, &closed);
        got += more;
        if (more.empty() && !closed)
            tick();
    }
    EXPECT_EQ(got.substr(0, got.find("\r\n")), "HTTP/1.0 200 TestRunStarted") << server_.log();
    EXPECT_NE(got.find("\r\n\r\nTest run started.\r\n"), std::string::npos);
}

TEST_F(HttpTestRun, AnotherSetupNeedsForceNetwork)
{
    prep_.short_name = "rig";
    ASSERT_TRUE(boot()) << server_.log();
    Reply r = ask("/teststart");
    EXPECT_EQ(r.status, "HTTP/1.0 404 NoStartNetwork");
    EXPECT_EQ(r.body, "The Vesk is a member of a networked system - use QEM.\r\n");
    r = ask("/teststart?ForceNetwork=1");
    EXPECT_EQ(r.status, "HTTP/1.0 200 TestRunStarted") << server_.log();
}

TEST_F(HttpTestRun, SampleClockWritesTheDividerRegisters)
{
    ASSERT_TRUE(boot()) << server_.log();
    Reply r = ask("/sampleclock?MPBDivider=10&HLBDivider=65536&CounterDivider=1");
    EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
    EXPECT_EQ(sim_window_peek16(window(), 0x8030), 9);
    EXPECT_EQ(sim_window_peek16(window(), 0x8032), 0xFFFF);
    EXPECT_EQ(sim_window_peek16(window(), 0x8034), 0);
    r = ask("/sampleclock?MPBDivider=3&HLBDivider=0");
    EXPECT_EQ(r.status.substr(0, 13), "HTTP/1.0 404 ");
    EXPECT_EQ(sim_window_peek16(window(), 0x8030), 9);
    r = ask("/getversions");
    EXPECT_EQ(r.body, "SystemVersion=V3_9_0\r\nQemProtocolVersion=v4.8\r\n");
}

// A display list entry of 52 bytes: name, units, user range.
std::string rtd_entry(const char *name, const char *units, float min, float max)
{
    std::string e(52, '\0');
    memcpy(&e[0], name, strlen(name));
    memcpy(&e[13], units, strlen(units));
    memcpy(&e[32], &min, 4);
    memcpy(&e[36], &max, 4);
    return e;
}

TEST_F(HttpTestRun, DataOfTheRunOverHttp)
{
    prep_.files.push_back({"\\batch\\test.rtd", rtd_entry("a", "V", -3, 3) + rtd_entry("b", "V", -1, 1)});
    ASSERT_TRUE(boot()) << server_.log();
    Reply r = ask("/testftpdir");
    EXPECT_NE(r.body.find("<li><a href=\"/testftpget?File=%5Csetup%5Ctest.qem\">\\setup\\test.qem</a> ("),
              std::string::npos)
        << r.body;
    r = ask("/testftpget?File=%5Csetup%5Ctest.qem");
    EXPECT_EQ(r.body, kSetup);
    r = ask("/testftpget?File=nothing");
    EXPECT_EQ(r.status, "HTTP/1.0 404 FileNotFound");

    ASSERT_EQ(ask("/teststart").status, "HTTP/1.0 200 TestRunStarted") << server_.log();
    for (int i = 0; i < 30; i++)
        tick();
    // Live values while it runs: two outputs five ticks apart.
    r = ask("/realtime?Count=2&Rate=5&ChannelMap=2,a");
    EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
    EXPECT_NE(r.body.find("DM_NumLogChans=2\r\n"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("DM_ChanName=b\r\n"), std::string::npos) << r.body;
    size_t start = r.body.find("DM_Start=\r\n");
    ASSERT_NE(start, std::string::npos) << r.body;
    std::string values = r.body.substr(start + 11);
    // Two lines of two values each, every one a number while the run is on.
    EXPECT_EQ(std::count(values.begin(), values.end(), '\n'), 2) << values;
    EXPECT_EQ(std::count(values.begin(), values.end(), '\t'), 2) << values;
    ASSERT_EQ(ask("/teststop", 300).status, "HTTP/1.0 200 TestRunStopped") << server_.log();

    r = ask("/wudsetkeyword?Keyword=Operator&Value=JD");
    EXPECT_EQ(r.body, "OK\r\n") << server_.log();
    // A second value of the same length does not fit the first area: a new one is added.
    r = ask("/wudsetkeyword?Keyword=Operator&Value=cd");
    EXPECT_EQ(r.body, "OK\r\n") << server_.log();
    r = ask("/wudsetkeyword?Channel=TH1@a.RN_5&Keyword=Gain&Value=2.5");
    EXPECT_EQ(r.body, "OK\r\n") << server_.log();
    r = ask("/wudsetkeyword?Channel=nothing&Keyword=Gain&Value=1");
    EXPECT_EQ(r.status, "HTTP/1.0 404 SetChannelKeywordFailed");

    // The data set as one file: the component files in order.
    r = ask("/testgetwud", 400);
    EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << server_.log();
    const std::string card = root_.read("/hd/Vesk/wud00000.wuc") + root_.read("/hd/Vesk/wud00001.wuc");
    EXPECT_NE(r.head.find("Content-Length: " + std::to_string(card.size())), std::string::npos) << r.head;
    EXPECT_NE(r.head.find("filename=\"Bench rig.wud\""), std::string::npos) << r.head;
    EXPECT_EQ(r.body.size(), card.size());
    EXPECT_TRUE(r.body == card);
    EXPECT_EQ(server_.log().find("ERR_@"), std::string::npos) << server_.log();

    // The keyword records in the data set: name length with its zero byte, value length.
    // The first record keeps its bytes but its name is cleared so it no longer matches;
    // the second is a whole area of its own (56-byte header, lengths, name, value) after it.
    const std::string old_record("\0perator\0JD", 11);
    const std::string new_record("Operator\0cd", 11);
    const size_t at = r.body.find(old_record);
    ASSERT_NE(at, std::string::npos);
    ASSERT_GE(at, 8u);
    EXPECT_EQ(r.body.find(std::string("Operator\0JD", 11)), std::string::npos);
    const size_t at2 = r.body.find(new_record);
    ASSERT_NE(at2, std::string::npos);
    EXPECT_EQ(r.body.find(new_record, at2 + 1), std::string::npos);
    EXPECT_GT(at2, at);
    for (size_t record : {at, at2}) {
        uint32_t lengths[2];
        memcpy(lengths, r.body.data() + record - 8, 8);
        EXPECT_EQ(lengths[0], 9u);
        EXPECT_EQ(lengths[1], 2u);
        uint32_t area_length;
        memcpy(&area_length, r.body.data() + record - 64 + 4, 4);
        EXPECT_EQ(area_length, 56u + 8u + 9u + 2u);
        EXPECT_EQ(r.body[record - 64 + 52], 7) << "global keyword kind";
    }
    server_.stop();
    setenv("VESK_ROOT", root_.root().c_str(), 1);
    ASSERT_EQ(rdsk_map("/dev/ramdisk"), RDSK_MAP_OK);
    ASSERT_EQ(rdsk_mount(0, nullptr), 0);
    uint32_t len = 0;
    const char *gain = static_cast<const char *>(wud_get_named_channel_keyword("TH1@a.RN_5", "Gain", &len));
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(std::string(gain, len), std::string("2.5\0", 4)); // the channel keyword keeps its zero byte
    rdsk_unmap();
    unsetenv("VESK_ROOT");
}

// The test's card taken out after a run and another test's card put in: the data set is
// not served from that card's files, no keyword goes into them, and they stay as they were.
// With the test's own card back the data set is served again.
TEST_F(HttpTestRun, AnotherTestsCardIsLeftAlone)
{
    ASSERT_TRUE(boot()) << server_.log();
    ASSERT_EQ(ask("/teststart").status, "HTTP/1.0 200 TestRunStarted") << server_.log();
    for (int i = 0; i < 30; i++)
        tick();
    ASSERT_EQ(ask("/teststop", 300).status, "HTTP/1.0 200 TestRunStopped") << server_.log();
    Reply ours = ask("/testgetwud", 400);
    ASSERT_EQ(ours.status, "HTTP/1.0 200 OK") << server_.log();

    const std::string magic = root_.read("/hd/magic");
    const std::string copy = root_.read("/hd/Vesk/wud00000.wuc");
    const std::string theirs(3000, 'T');
    ASSERT_TRUE(root_.write("/hd/magic", "19990101000000"));
    ASSERT_TRUE(root_.write("/hd/Vesk/wud00000.wuc", theirs));
    Reply r = ask("/testgetwud", 400);
    EXPECT_EQ(r.status, "HTTP/1.0 404 NoDataFile");
    r = ask("/wudsetkeyword?Keyword=Operator&Value=JD");
    EXPECT_EQ(r.status.substr(0, 13), "HTTP/1.0 404 ") << r.body;
    EXPECT_TRUE(root_.read("/hd/Vesk/wud00000.wuc") == theirs) << "the other test's copy was written";
    EXPECT_NE(server_.log().find("Trace #7 : STAT_ERR_PCMAccessError"), std::string::npos) << server_.log();

    ASSERT_TRUE(root_.write("/hd/magic", magic));
    ASSERT_TRUE(root_.write("/hd/Vesk/wud00000.wuc", copy));
    // The card access error asked the run loop to look at the run request again.
    for (int i = 0; i < 5; i++)
        tick();
    r = ask("/testgetwud", 400);
    EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << server_.log();
    EXPECT_TRUE(r.body == ours.body);
}

} // namespace
