// The vehicle bus module and the vehicle-bus adapter of the full rack when they misbehave,
// on the real server ("-qem") with simrack's boards: a module that answers late, slowly or
// not at all, and an adapter whose stream ends. The server's limits for the module count
// loop ticks, which the test steps itself: never faster than the device's 25 a second, so
// that a module slower than usual but within its limit is never cut off early on a busy
// machine, and not at all while a late answer is on its way.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vesk/testing/server.h"

namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

const char kModule[] = "/dev/vesk/vbm15";  // VBM_15, behind DIO_5
const char kAdapter[] = "/dev/vesk/vbb10"; // VBus_10

class BusFaults : public vesk::testing::ServerTest {
protected:
    void boot()
    {
        ASSERT_TRUE(vesk::testing::write_boot_files(root()));
        ASSERT_TRUE(rack_.start(std::string(VESK_SOURCE_DIR) + "/testing/racks/full.rack"));
        ASSERT_TRUE(server().start({"-no-fork", "-qem", "-db", "/Vesk/hw.db"}));
        ASSERT_TRUE(server().step_through_boot(rack_)) << server().log();
        ASSERT_TRUE(server().wait_listening()) << server().log();
        // The boot's clear sequence of the module is through.
        ASSERT_TRUE(until([&] { return heard(kModule).size() >= 3; })) << joined(heard(kModule));
    }
    void TearDown() override
    {
        for (int fd : logs_)
            close(fd);
        vesk::testing::ServerTest::TearDown();
    }
    // n loop ticks, each once the server took the one before and the rack answered.
    void ticks(unsigned n)
    {
        for (unsigned i = 0; i < n; i++) {
            ASSERT_TRUE(server().step_ticks(1));
            ASSERT_TRUE(server().wait_ticks_taken());
            ASSERT_TRUE(rack_.settle());
        }
    }
    // Ticks at most 25 a second until done.
    bool ticking_until(const std::function<bool()> &done, std::chrono::milliseconds limit = 60s)
    {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if (done())
                return true;
            const auto next = std::chrono::steady_clock::now() + 40ms;
            ticks(1);
            std::this_thread::sleep_until(next);
        }
        return done();
    }
    static bool until(const std::function<bool()> &done, std::chrono::milliseconds limit = 20s)
    {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if (done())
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return done();
    }
    // Tells simrack the board's fault and waits until the board has it.
    void fault(const std::string &device, const std::string &text)
    {
        ASSERT_TRUE(root().write(device + ".fault", text));
        ASSERT_TRUE(until([&] { return root().read(device + ".fault.taken") == text; })) << device << " " << text;
    }
    Lines heard(const std::string &device)
    {
        std::ifstream in(root().path(device + ".transcript"));
        Lines out;
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    static std::string joined(const Lines &lines)
    {
        std::string out;
        for (const std::string &l : lines)
            out += l + "\n";
        return out;
    }
    static Lines since(const Lines &all, size_t from)
    {
        return from < all.size() ? Lines(all.begin() + static_cast<long>(from), all.end()) : Lines{};
    }
    static size_t count(const Lines &lines, const std::string &line)
    {
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
    // A packet log on a bus client (the query after "packetlog?"): its filter configures the
    // client, and the server answers once the client's configuration is through. The
    // connection stays open to the end of the test.
    void log_packets(const std::string &query)
    {
        ask_packets(query);
        head();
    }
    void ask_packets(const std::string &query)
    {
        int fd = vesk::testing::connect_tcp(2345);
        ASSERT_GE(fd, 0);
        logs_.push_back(fd);
        const std::string req = "GET /packetlog?" + query + " HTTP/1.0\r\n\r\n";
        ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    }
    // The head of the last packet log's answer.
    void head()
    {
        ASSERT_FALSE(logs_.empty());
        const int fd = logs_.back();
        std::string got;
        char buf[4096];
        for (auto end = std::chrono::steady_clock::now() + 20s;
             got.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end;) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 100) != 1) {
                // The request is taken at a tick.
                ticks(1);
                continue;
            }
            const ssize_t n = read(fd, buf, sizeof buf);
            ASSERT_GT(n, 0) << got << server().log();
            got.append(buf, static_cast<size_t>(n));
        }
        ASSERT_NE(got.find(" 200 "), std::string::npos) << got << server().log();
    }
    vesk::testing::RackProcess rack_{root()};
    std::vector<int> logs_;
};

const char kCan[] = "connector=VBM_15&interface=CAN&baudrate=500000&mask=00&value=00&Active=1";

// An answer that comes after its command gave up is not the next command's: the module
// holds back its answer to the run sequence's RUN=YES past the limit, while the next
// configuration comes. Its commands each get their own answers, so it finds the module's
// free slots and hands it the periodic request.
TEST_F(BusFaults, ALateAnswerIsNotTakenForTheNextCommandsAnswer)
{
    boot();
    fault(kModule, "hold RUN=YES");
    const size_t from = heard(kModule).size();
    log_packets(std::string(kCan) + "&active=0");
    ASSERT_TRUE(until([&] { return count(since(heard(kModule), from), "RUN=YES") == 1; }))
        << joined(since(heard(kModule), from)) << server().log();
    ASSERT_TRUE(ticking_until([&] { return server().log().find("no answer to RUN=YES") != std::string::npos; }))
        << server().log();
    // The next configuration comes while that answer is still on its way (the server takes
    // the request at a tick).
    ask_packets(std::string(kCan) + "&active=1&request=0x0102&requestrate=10");
    ticks(10);
    fault(kModule, "release");
    head();
    ASSERT_TRUE(until([&] { return count(since(heard(kModule), from), "RUN=YES") == 2; }))
        << joined(since(heard(kModule), from)) << server().log();
    const Lines sent = since(heard(kModule), from);
    EXPECT_EQ(count(sent, "TXM=0102"), 1u) << joined(sent);
    EXPECT_EQ(count(sent, "SAVE_PERIODIC!"), 1u) << joined(sent);
    EXPECT_EQ(sent.back(), "RUN=YES");
    EXPECT_TRUE(server().wait_log("VBM_15: answer 0| to RUN=YES came after its time limit, dropped"));
    const std::string log = server().log();
    EXPECT_EQ(log.find("PERIODIC_SLOTS? failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("got unexpected result"), std::string::npos) << log;
}

// A module that answers nothing fails its first command after the limit and the rest of
// the sequence is not sent; the pending mark goes, so the server's wait for pending work
// does not run out, and once the module answers again the next configuration goes through.
TEST_F(BusFaults, ASilentModuleEndsItsSequenceAndTheNextOneRunsWhenItAnswersAgain)
{
    boot();
    fault(kModule, "silent");
    size_t from = heard(kModule).size();
    log_packets(std::string(kCan) + "&active=0");
    // The run sequence after it waits a while for a late answer, then fails the same way.
    ASSERT_TRUE(ticking_until([&] { return server().log().find("sequence 3 abandoned") != std::string::npos; }))
        << server().log();
    ASSERT_TRUE(server().wait_log("VBM_15: no answer to RUN=NO within 1000 ms")) << server().log();
    ASSERT_TRUE(server().wait_log("VBM_15: control sequence 2 abandoned")) << server().log();
    ASSERT_TRUE(server().wait_log("VBM_15: no answer to TIMESTAMP_COUNTER! within 1000 ms")) << server().log();
    EXPECT_EQ(since(heard(kModule), from), (Lines{"RUN=NO", "TIMESTAMP_COUNTER!"}));

    fault(kModule, "none");
    from = heard(kModule).size();
    log_packets(std::string(kCan) + "&active=1&request=0x0102&requestrate=10");
    ASSERT_TRUE(ticking_until([&] { return count(since(heard(kModule), from), "RUN=YES") >= 1; }))
        << joined(since(heard(kModule), from)) << server().log();
    const Lines sent = since(heard(kModule), from);
    EXPECT_EQ(count(sent, "HEARTBEAT_INTERVAL=10"), 1u) << joined(sent);
    EXPECT_EQ(count(sent, "SAVE_PERIODIC!"), 1u) << joined(sent);
    EXPECT_EQ(server().log().find("Timed out waiting for pending actions"), std::string::npos) << server().log();
}

// A module that answers every command slowly but within the limit runs whole sequences.
TEST_F(BusFaults, ASlowModuleWithinTheLimitRunsItsWholeSequences)
{
    boot();
    fault(kModule, "slow 300");
    const size_t from = heard(kModule).size();
    log_packets(std::string(kCan) + "&active=1&request=0x0102&requestrate=10");
    ASSERT_TRUE(ticking_until([&] { return count(since(heard(kModule), from), "RUN=YES") >= 1; }))
        << joined(since(heard(kModule), from)) << server().log();
    const Lines sent = since(heard(kModule), from);
    EXPECT_EQ(sent.front(), "RUN=NO");
    EXPECT_EQ(count(sent, "SAVE_PERIODIC!"), 1u) << joined(sent);
    EXPECT_EQ(count(sent, "HEARTBEAT_INTERVAL=10"), 1u) << joined(sent);
    EXPECT_EQ(server().log().find("no answer to"), std::string::npos) << server().log();
}

// The adapter's stream ends, as a lost adapter's does: the server reads the end of file,
// resets the adapter and raises the card exception, which the device's application takes
// as a severe error: it shuts down there, before any reopen.
TEST_F(BusFaults, AnAdapterWhoseStreamEndsRaisesTheCardException)
{
    boot();
    log_packets("connector=VBus_10&interface=CAN&baudrate=500000&mask=00&value=00&active=1&Active=1");
    ASSERT_TRUE(until([&] { return count(heard(kAdapter), "E1 99") == 1; })) << joined(heard(kAdapter));
    fault(kAdapter, "end");
    ASSERT_TRUE(server().wait_log("VBus_10: sv_avt reader EOF (NO_ERROR)")) << server().log();
    EXPECT_TRUE(server().wait_log("ERR_CardException")) << server().log();
    EXPECT_NE(server().wait_exit(), -1) << server().log();
    EXPECT_EQ(count(heard(kAdapter), "open"), 1u) << joined(heard(kAdapter));
}

} // namespace
