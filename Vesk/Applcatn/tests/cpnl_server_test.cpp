// The ControlPanel's board commands on the real server ("-qem") over TCP 7734: what the
// desktop's log copy and board checks read from a freshly booted device.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "vesk/testing/server.h"

namespace {

using vesk::testing::DeviceRoot;
using vesk::testing::ServerProcess;

const std::string kVersion("v4.8\0", 5);
const std::string kControlPanel("ControlPanel\0", 13);
// Ends the ControlPanel session and asks for an application of no name: its version
// answer marks the end of the reply before it.
const std::string kEndMark = std::string(1, '\0') + std::string("Nothing\0", 8);

int connect_link()
{
    for (int i = 0; i < 200; i++) {
        const int fd = vesk::testing::connect_tcp(7734);
        if (fd >= 0)
            return fd;
        poll(nullptr, 0, 50);
    }
    return -1;
}

bool send_all(int fd, const std::string &bytes)
{
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// What arrives until the data ends with tail (or 10 s pass or the peer closes).
std::string read_until(int fd, const std::string &tail)
{
    std::string out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ends_with(out, tail) && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        const ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r <= 0)
            break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

std::string t(const std::string &s) { return s + std::string(1, '\0'); }
std::string line(const std::string &s) { return t(s) + t("\n"); }

class CpnlServer : public ::testing::Test {
protected:
    void start()
    {
        ASSERT_TRUE(vesk::testing::write_boot_files(root_));
        ASSERT_TRUE(server_.start({"-no-fork", "-qem"}));
        ASSERT_TRUE(server_.wait_listening()) << server_.log();
        ASSERT_TRUE(server_.wait_log("BOOT_PowerFail")) << server_.log();
    }
    // One ControlPanel exchange; the reply between the two version answers.
    std::string exchange(const std::string &request)
    {
        const int fd = connect_link();
        EXPECT_GE(fd, 0) << server_.log();
        if (fd < 0)
            return "";
        EXPECT_TRUE(send_all(fd, kControlPanel + request + kEndMark));
        std::string r = read_until(fd, std::string(1, '\0') + kVersion);
        close(fd);
        EXPECT_TRUE(r.size() >= 2 * kVersion.size() && r.compare(0, kVersion.size(), kVersion) == 0) << r;
        EXPECT_TRUE(ends_with(r, kVersion)) << server_.log();
        if (r.size() < 2 * kVersion.size())
            return "";
        return r.substr(kVersion.size(), r.size() - 2 * kVersion.size());
    }
    DeviceRoot root_;
    ServerProcess server_{root_};
};

TEST_F(CpnlServer, LogBookCarriesTheBootLinesThenTheSlotTable)
{
    start();
    const std::string r = exchange("@");
    const std::string start_line = line("<** LogBook Start **>");
    ASSERT_EQ(r.compare(0, start_line.size(), start_line), 0) << r;
    EXPECT_NE(r.find(std::string("BOOT_v4.8 (")), std::string::npos) << r;
    const size_t end = r.find(line("\n<** LogBook End **>\n") + line("Slot Jumpers : Type      Name"));
    ASSERT_NE(end, std::string::npos) << r;
    EXPECT_LT(r.find("BOOT_PowerFail"), end);
    EXPECT_EQ(r.back(), '\0');
    // Every log line is one text, followed by its own "\n" text: no newline inside a text.
    for (size_t at = start_line.size(); at < end;) {
        const size_t nul = r.find('\0', at);
        ASSERT_NE(nul, std::string::npos);
        const std::string text = r.substr(at, nul - at);
        EXPECT_TRUE(text == "\n" || text.find('\n') == std::string::npos) << text;
        at = nul + 1;
    }
    server_.stop();
}

TEST_F(CpnlServer, BoardQueriesOfTheBootedDeviceAndARefusedSlot)
{
    start();
    // Without boards in the hardware database the lists are empty.
    EXPECT_EQ(exchange("o"), std::string(1, '\0'));
    const std::string q = exchange("Q");
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(q.find(std::string(1, '\x09')), std::string::npos) << "no smart module board";

    const int fd = connect_link();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, kControlPanel + "H" + t("NoSuch")));
    EXPECT_TRUE(vesk::testing::wait_peer_close(fd)) << server_.log();
    close(fd);
    EXPECT_TRUE(server_.running()) << "a refused request is no shutdown";
    EXPECT_NE(server_.log().find("ControlPanel: slot name \"NoSuch\" refused"), std::string::npos) << server_.log();
    server_.stop();
}

} // namespace
