// The link service of the real server ("-qem"): the version answer, a ControlPanel status
// block over TCP 7734, a refused request that closes only its connection, and the
// listening address of VESK_LINK_ADDRESS.
#include <arpa/inet.h>
#include <netinet/in.h>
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

constexpr int kLinkPort = 7734;

// Makes one connection attempt and returns the connected descriptor, or -1 when connect fails; the
// caller owns and closes the descriptor.
int connect_at(const char *address, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &at.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The link thread starts with the boot; its socket may come a moment after port 2345.
int connect_link(const char *address = "127.0.0.1")
{
    // 200 attempts 50 ms apart give the link socket about 10 s to appear before -1 is returned.
    for (int i = 0; i < 200; i++) {
        const int fd = connect_at(address, kLinkPort);
        if (fd >= 0)
            return fd;
        // A poll with no descriptors serves here only as a 50 ms sleep.
        poll(nullptr, 0, 50);
    }
    return -1;
}

// Exactly n bytes, or what came before the peer closed or 10 s passed.
std::string read_n(int fd, size_t n)
{
    std::string out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // The 100 ms poll timeout lets the loop recheck the 10 s deadline even when nothing
        // arrives.
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        // The read is capped at the bytes still missing, so a block that follows stays queued for
        // the next read_n call (the 5-byte version, then the 588-byte status).
        const ssize_t r = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (r <= 0)
            break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

bool send_all(int fd, const std::string &bytes)
{
    // One send call must take the whole string; MSG_NOSIGNAL turns a write to a closed peer into a
    // failed result instead of a SIGPIPE.
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads four bytes little-endian, from the highest byte down: bytes 00 00 10 00 give 0x00100000,
// that is 1048576; s.at throws if the block is too short.
uint32_t u32_at(const std::string &s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = (v << 8) | static_cast<uint8_t>(s.at(at + i));
    return v;
}

// The explicit lengths keep the trailing NUL inside each string, as the wire carries it.
const std::string kVersion("v4.8\0", 5);
const std::string kControlPanel("ControlPanel\0", 13);

class LinkServer : public ::testing::Test {
protected:
    void start(const std::map<std::string, std::string> &env = {})
    {
        ASSERT_TRUE(vesk::testing::write_boot_files(root_));
        ASSERT_TRUE(server_.start({"-no-fork", "-qem"}, env));
        ASSERT_TRUE(server_.wait_listening()) << server_.log();
    }
    DeviceRoot root_;
    // Declared after root_, so the device root already exists when the server is built from it.
    ServerProcess server_{root_};
};

TEST_F(LinkServer, ControlPanelAnswersTheVersionThenTheStatusBlock)
{
    start();
    const int fd = connect_link();
    ASSERT_GE(fd, 0) << server_.log();
    ASSERT_TRUE(send_all(fd, kControlPanel + "?"));
    EXPECT_EQ(read_n(fd, 5), kVersion);
    const std::string status = read_n(fd, 588);
    ASSERT_EQ(status.size(), 588u) << server_.log();
    EXPECT_EQ(u32_at(status, 560), 1048576u) << "the RAM disk's size";

    // A refused letter closes this connection only; the server keeps serving.
    ASSERT_TRUE(send_all(fd, "K"));
    EXPECT_TRUE(vesk::testing::wait_peer_close(fd)) << server_.log();
    close(fd);
    EXPECT_TRUE(server_.running()) << server_.log();
    const int again = connect_link();
    ASSERT_GE(again, 0);
    // Two '?' letters ask for two status blocks: the refusal's error flag shows in the first and
    // is gone from the second.
    ASSERT_TRUE(send_all(again, kControlPanel + "??"));
    EXPECT_EQ(read_n(again, 5), kVersion);
    const std::string first = read_n(again, 588), second = read_n(again, 588);
    ASSERT_EQ(second.size(), 588u) << server_.log();
    EXPECT_EQ(u32_at(first, 568) & 0x10u, 0x10u) << "ERR_BadRequest once";
    EXPECT_EQ(u32_at(second, 568), 0u);
    close(again);
    EXPECT_NE(server_.log().find("ControlPanel: letter 0x4B refused"), std::string::npos) << server_.log();
    server_.stop();
}

TEST_F(LinkServer, ListensOnlyOnTheConfiguredAddress)
{
    start({{"VESK_LINK_ADDRESS", "127.0.0.2"}});
    const int fd = connect_link("127.0.0.2");
    ASSERT_GE(fd, 0) << server_.log();
    // An unknown application name still gets the version answer first.
    ASSERT_TRUE(send_all(fd, std::string("Nothing\0", 8)));
    EXPECT_EQ(read_n(fd, 5), kVersion);
    EXPECT_LT(connect_at("127.0.0.1", kLinkPort), 0) << "127.0.0.1:7734 is refused";
    close(fd);
    server_.stop();
}

TEST_F(LinkServer, UnusableAddressStopsTheStart)
{
    ASSERT_TRUE(vesk::testing::write_boot_files(root_));
    // A name instead of a dotted address makes the server exit with status 1 and log the unusable
    // address.
    ASSERT_TRUE(server_.start({"-no-fork", "-qem"}, {{"VESK_LINK_ADDRESS", "link.example"}}));
    EXPECT_EQ(server_.wait_exit(), 1) << server_.log();
    EXPECT_NE(server_.log().find("Unusable VESK_LINK_ADDRESS"), std::string::npos) << server_.log();
}

} // namespace
