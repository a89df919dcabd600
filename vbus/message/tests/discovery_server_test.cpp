// Discovery on the real server: a broadcast datagram to port 7734 that begins with
// "GET /serial" is answered with the serial of the rack's processor board row.
//
// The test runs in a network of its own (the harness moves it there) with a local
// broadcast route for 255.255.255.255 on loopback, so its broadcasts reach the server and
// nothing else.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "vesk/testing/server.h"

namespace {

ino_t network_namespace()
{
    struct stat st;
    return stat("/proc/self/ns/net", &st) == 0 ? st.st_ino : 0;
}

// The network the test program started in, taken before any fixture could leave it.
const ino_t g_start_network = network_namespace();

// True when the harness has moved this process into a network of its own.
bool in_private_network()
{
    ino_t now = network_namespace();
    return now != 0 && g_start_network != 0 && now != g_start_network;
}

// "ip route add broadcast 255.255.255.255 dev lo table local" through rtnetlink: 0, or the
// error number.
int add_loopback_broadcast_route()
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return errno;
    struct {
        struct nlmsghdr nh;
        struct rtmsg rt;
        char attrs[64];
    } req;
    memset(&req, 0, sizeof req);
    req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(struct rtmsg));
    req.nh.nlmsg_type = RTM_NEWROUTE;
    req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE;
    req.rt.rtm_family = AF_INET;
    req.rt.rtm_dst_len = 32;
    req.rt.rtm_table = RT_TABLE_LOCAL;
    req.rt.rtm_protocol = RTPROT_BOOT;
    req.rt.rtm_scope = RT_SCOPE_LINK;
    req.rt.rtm_type = RTN_BROADCAST;
    auto add_attr = [&](unsigned short type, const void *data, size_t len) {
        struct rtattr *a = reinterpret_cast<struct rtattr *>(reinterpret_cast<char *>(&req) + NLMSG_ALIGN(req.nh.nlmsg_len));
        a->rta_type = type;
        a->rta_len = static_cast<unsigned short>(RTA_LENGTH(len));
        memcpy(RTA_DATA(a), data, len);
        req.nh.nlmsg_len = NLMSG_ALIGN(req.nh.nlmsg_len) + RTA_ALIGN(a->rta_len);
    };
    in_addr_t dst = htonl(INADDR_BROADCAST);
    int lo = static_cast<int>(if_nametoindex("lo"));
    add_attr(RTA_DST, &dst, sizeof dst);
    add_attr(RTA_OIF, &lo, sizeof lo);
    int err = 0;
    if (send(fd, &req, req.nh.nlmsg_len, 0) < 0) {
        err = errno;
    } else {
        char buf[1024];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        const struct nlmsghdr *h = reinterpret_cast<const struct nlmsghdr *>(buf);
        if (n < 0)
            err = errno;
        else if (n >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(struct nlmsgerr))) && h->nlmsg_type == NLMSG_ERROR)
            err = -reinterpret_cast<const struct nlmsgerr *>(NLMSG_DATA(h))->error;
    }
    close(fd);
    return err;
}

class Discovery : public vesk::testing::ServerTest {
protected:
    void SetUp() override
    {
        if (!in_private_network())
            GTEST_SKIP() << "no network of our own here: broadcasts would reach the machine's network";
        ASSERT_EQ(add_loopback_broadcast_route(), 0);
        sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(sock, 0);
        int one = 1;
        ASSERT_EQ(setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &one, sizeof one), 0);
    }
    void TearDown() override
    {
        if (sock >= 0)
            close(sock);
        ServerTest::TearDown();
    }

    // Boots the server ("-qem") on a rack played by simrack.
    ::testing::AssertionResult boot(const std::string &rack_text)
    {
        std::string rack = root().scratch() + "/test.rack";
        std::ofstream(rack) << rack_text;
        if (!vesk::testing::write_boot_files(root()) || !rack_.start(rack))
            return ::testing::AssertionFailure() << "no rack";
        auto r = start_server({"-qem", "-db", "/Vesk/hw.db"});
        if (!r)
            return r;
        if (!server().wait_log("BOOT_"))
            return ::testing::AssertionFailure() << server().log();
        return ::testing::AssertionSuccess();
    }

    void broadcast(const std::string &text)
    {
        struct sockaddr_in to;
        memset(&to, 0, sizeof to);
        to.sin_family = AF_INET;
        to.sin_port = htons(7734);
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        ASSERT_EQ(sendto(sock, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
                  static_cast<ssize_t>(text.size()))
            << strerror(errno);
    }

    // The replies that came to our socket: waits for `want` of them (at most 10 s), then
    // takes whatever else is already there.
    std::vector<std::string> replies(size_t want)
    {
        std::vector<std::string> got;
        for (;;) {
            struct pollfd p = {sock, POLLIN, 0};
            if (poll(&p, 1, got.size() < want ? 10000 : 0) <= 0)
                return got;
            char buf[512];
            ssize_t n = recv(sock, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0)
                return got;
            got.emplace_back(buf, static_cast<size_t>(n));
        }
    }

    // A full round through the server's main loop after the datagrams sent so far: an
    // HTTP request answered. The datagrams were queued before its connection, so any reply
    // to them has been sent by then.
    void round_trip() { ASSERT_NE(server().exchange("GET /nothing HTTP/1.0\r\n\r\n"), "(no connection)"); }

    vesk::testing::RackProcess rack_{root()};
    int sock = -1;
};

const char kRackHead[] = "name\tkind\taddress\tserial\tversion\tdb_serial\tdevice\tchannels\tvolts\tprocessor\teeprom\ttcevisible\n";

TEST_F(Discovery, GetSerialIsAnsweredWithTheProcessorBoardSerialOnly)
{
    ASSERT_TRUE(boot(std::string(kRackHead) + "MPB_0\t255\t0\tSN-4711\tv4.8\t\t/dev/vesk/mpb\t\t\t1\t2\t\n" +
                     "Brg_3\t23\t3\tQXBRG.02-1\tv1.0\t\t/dev/vesk/brg3\t16\t0.5,1.5\t\t\t\n"));
    // Ignored: a shorter text, lower case, an empty datagram. Answered: the request text and
    // anything after it; two requests in a row get two replies.
    for (const char *text : {"GET /seria", "get /serial", "GET /SERIAL", "", "GET /serialX", "GET /serial"})
        broadcast(text);
    round_trip();
    std::vector<std::string> got = replies(2);
    EXPECT_EQ(got, (std::vector<std::string>{"SN-4711", "SN-4711"}));
    EXPECT_TRUE(server().running()) << server().log();
}

TEST_F(Discovery, WithoutAProcessorBoardRowTheServerStaysSilent)
{
    ASSERT_TRUE(boot(std::string(kRackHead) + "Brg_3\t23\t3\tQXBRG.02-1\tv1.0\t\t/dev/vesk/brg3\t16\t0.5,1.5\t\t\t\n"));
    broadcast("GET /serial");
    broadcast("GET /serialX");
    round_trip();
    EXPECT_TRUE(replies(0).empty());
    EXPECT_TRUE(server().running()) << server().log();
}

} // namespace
