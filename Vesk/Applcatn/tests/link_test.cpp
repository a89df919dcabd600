// The link transport and service thread: wire elements, application names and the
// version answer, pre-emption by a second desktop, a client lost in the middle of a
// block, and the listening address.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "applcatn/link.h"
#include "link_pair.h"
#include "vesk/testing/descriptor_limit.h"
#include "vbus/e_server.h"

using link_test::Pair;
using link_test::text;

namespace {

int connect_to(const char *address, uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    inet_pton(AF_INET, address, &at.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(LinkWire, WritesAreLittleEndianWithTheirNuls)
{
    Pair p;
    link_write_u8(&p.c, 0xAB);
    link_write_u16(&p.c, 0x1234);
    link_write_u32(&p.c, 0xDEADBEEF);
    link_write_i32(&p.c, -2);
    link_write_f32(&p.c, 1.5f);
    link_write_string(&p.c, "ab");
    link_write_line(&p.c, "x");
    const std::string want("\xAB\x34\x12\xEF\xBE\xAD\xDE\xFE\xFF\xFF\xFF\x00\x00\xC0\x3F"
                           "ab\0x\0\n\0",
                           22);
    EXPECT_EQ(p.reply(), want);
}

TEST(LinkWire, ReadsTakeExactlyTheirBytes)
{
    Pair p;
    p.send(std::string("\x01\x02\x03\x04\x05\x06\x07\x00\x00\xC0\x3F"
                       "name\0rest",
                       20));
    uint8_t a = 0;
    uint16_t b = 0;
    uint32_t w = 0;
    float f = 0;
    char s[17];
    ASSERT_EQ(link_read_u8(&p.c, &a), 1);
    ASSERT_EQ(link_read_u16(&p.c, &b), 2);
    ASSERT_EQ(link_read_u32(&p.c, &w), 4);
    ASSERT_EQ(link_read_f32(&p.c, &f), 4);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0x0302);
    EXPECT_EQ(w, 0x07060504u);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(link_read_string(&p.c, s, 16), 4);
    EXPECT_STREQ(s, "name");
    EXPECT_EQ(link_read_string(&p.c, s, 16), -1) << "the text ended without its NUL";
    EXPECT_STREQ(s, "rest");
    EXPECT_FALSE(link_connected(&p.c));
    EXPECT_EQ(link_read(&p.c, &a, 1), -1) << "a lost connection stays lost";
    EXPECT_EQ(link_read(&p.c, &a, 0), -1);
}

TEST(LinkWire, StringLimitCutsAndKeepsTheRest)
{
    Pair p;
    p.send("ABCDEFGHIJKLMNOPQRST" + std::string(1, '\0'));
    char s[17];
    ASSERT_EQ(link_read_string(&p.c, s, 16), 16);
    EXPECT_STREQ(s, "ABCDEFGHIJKLMNOP");
    ASSERT_EQ(link_read_string(&p.c, s, 16), 4);
    EXPECT_STREQ(s, "QRST");
}

TEST(LinkWire, CloseInTheMiddleOfABlockWritesNothingMore)
{
    Pair p;
    p.send("ab");
    uint8_t block[4];
    EXPECT_EQ(link_read(&p.c, block, sizeof block), -1);
    EXPECT_FALSE(link_connected(&p.c));
    EXPECT_EQ(p.c.client_fd, -1);
    EXPECT_EQ(link_write(&p.c, "xyz", 3), 3) << "the result of a write is always its count";
    link_write_u32(&p.c, 7);
    EXPECT_EQ(p.reply(false), "");
}

TEST(LinkWire, WriteToAGonePeerMarksTheConnectionLost)
{
    Pair p;
    close(p.peer);
    p.peer = -1;
    link_write_u32(&p.c, 1);  // no SIGPIPE may end the process
    EXPECT_FALSE(link_connected(&p.c));
}

// The service's answers to a sequence of application names; the applications themselves
// end at once here (ControlPanel on its NUL).
TEST(LinkService, NamesGetTheVersionWhateverTheyAre)
{
    struct Case {
        const char *what;
        std::string request;
        int versions;
    } cases[] = {
        {"control panel, then its NUL", text("ControlPanel") + std::string(1, '\0'), 1},
        {"unknown name, then another", text("Foo") + text("Bar"), 2},
        {"20 characters: cut at 16, the rest a new name", "ABCDEFGHIJKLMNOPQRST" + std::string(1, '\0'), 2},
        {"a name with a tail matches nothing", text("ControlPanelX"), 1},
        {"nothing at all", "", 1},
        {"file transfer's end, then a name", text("FileTransfer") + link_test::le32(0xFFFFFFFFu) + text("Foo"), 2},
        {"real-time plot's end, then a name", text("RealTimePlot") + link_test::le8(0) + text("Foo"), 2},
    };
    for (const Case &k : cases) {
        Pair p;
        p.send(k.request);
        link_serve_client(&p.c);
        EXPECT_FALSE(link_connected(&p.c)) << k.what;
        std::string want;
        for (int i = 0; i < k.versions; i++)
            want += text(LINK_VERSION);
        // With nothing at all the read failed first: the version is not written to a lost peer.
        if (k.request.empty())
            want.clear();
        EXPECT_EQ(p.reply(), want) << k.what;
    }
}

TEST(LinkService, ControlPanelGetsTheVersionBeforeItsFirstCommand)
{
    Pair p;
    p.send(text("ControlPanel"), false);
    std::thread serve([&] { link_serve_client(&p.c); });
    char got[5];
    ASSERT_EQ(recv(p.peer, got, sizeof got, MSG_WAITALL), 5);
    EXPECT_EQ(std::string(got, 5), text(LINK_VERSION));
    shutdown(p.peer, SHUT_WR);
    serve.join();
}

TEST(LinkService, ApplicationTableNamesTheThree)
{
    size_t n = 0;
    const LinkApplicationEntry *apps = link_applications(&n);
    ASSERT_EQ(n, 3u);
    EXPECT_STREQ(apps[0].name, "ControlPanel");
    EXPECT_STREQ(apps[1].name, "FileTransfer");
    EXPECT_STREQ(apps[2].name, "RealTimePlot");
    EXPECT_EQ(apps[0].run, cpnl_main);
    EXPECT_EQ(apps[1].run, ftp_main);
    EXPECT_EQ(apps[2].run, rtplt_main);
}

class LinkTcp : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(link_open(&c_, "127.0.0.1", 0), 0); }
    void TearDown() override { link_close(&c_); }
    // After the first desktop was dropped: the one waiting on `peer` is accepted and served.
    void expect_served(int peer)
    {
        link_wait_client(&c_);
        ASSERT_TRUE(link_connected(&c_));
        ASSERT_EQ(send(peer, "\x2A", 1, 0), 1);
        uint8_t v = 0;
        EXPECT_EQ(link_read_u8(&c_, &v), 1);
        EXPECT_EQ(v, 0x2A) << "the second desktop is served";
    }
    LinkConnection c_{};
};

TEST_F(LinkTcp, SecondDesktopPreemptsAWaitingFirst)
{
    const uint16_t port = link_local_port(&c_);
    ASSERT_NE(port, 0);
    const int first = connect_to("127.0.0.1", port);
    ASSERT_GE(first, 0);
    link_wait_client(&c_);
    ASSERT_TRUE(link_connected(&c_));

    int32_t got = 0;
    std::thread waiting([&] {
        uint32_t v;
        got = link_read(&c_, &v, sizeof v);
    });
    const int second = connect_to("127.0.0.1", port);
    ASSERT_GE(second, 0);
    waiting.join();
    EXPECT_EQ(got, -1);
    EXPECT_FALSE(link_connected(&c_));
    char b;
    EXPECT_EQ(recv(first, &b, 1, 0), 0) << "the first desktop's connection is closed";

    expect_served(second);
    close(first);
    close(second);
}

// A desktop that stopped reading in the middle of a long reply (hung, or its network gone)
// must not keep every other desktop out: the waiting write gives way as a read does.
TEST_F(LinkTcp, SecondDesktopPreemptsAFirstThatStoppedReading)
{
    const uint16_t port = link_local_port(&c_);
    ASSERT_NE(port, 0);
    // A small receive buffer, so that the reply below can never fit the connection.
    const int first = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(first, 0);
    const int small = 4096;
    setsockopt(first, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
    ASSERT_EQ(connect(first, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    link_wait_client(&c_);
    ASSERT_TRUE(link_connected(&c_));

    const std::string reply(16u << 20, 'x');
    std::promise<void> written;
    std::future<void> done = written.get_future();
    std::thread writing([&] {
        link_write(&c_, reply.data(), static_cast<uint32_t>(reply.size()));
        written.set_value();
    });
    const int second = connect_to("127.0.0.1", port);
    ASSERT_GE(second, 0);
    const bool gave_way = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!gave_way)
        shutdown(c_.client_fd, SHUT_RDWR);  // ends the write, so that the test fails instead of hanging
    writing.join();
    EXPECT_TRUE(gave_way) << "the write waited on the first desktop while a second one connected";
    EXPECT_FALSE(link_connected(&c_));
    EXPECT_EQ(c_.client_fd, -1);

    expect_served(second);
    close(first);
    close(second);
}

TEST_F(LinkTcp, WaitAcceptsOnlyWithoutAClient)
{
    const uint16_t port = link_local_port(&c_);
    const int first = connect_to("127.0.0.1", port);
    link_wait_client(&c_);
    const int fd = c_.client_fd;
    link_wait_client(&c_);
    EXPECT_EQ(c_.client_fd, fd);
    close(first);
}

TEST(LinkAddress, ListensOnlyOnTheGivenAddress)
{
    LinkConnection c{};
    ASSERT_EQ(link_open(&c, "127.0.0.2", 0), 0);
    const uint16_t port = link_local_port(&c);
    EXPECT_LT(connect_to("127.0.0.1", port), 0) << "127.0.0.1 is refused";
    const int fd = connect_to("127.0.0.2", port);
    EXPECT_GE(fd, 0);
    if (fd >= 0)
        close(fd);
    link_close(&c);
}

TEST(LinkAddress, UnusableAddressIsNoListener)
{
    for (const char *bad : {"localhost", "127.0.0", "::1", "1.2.3.4.5", "999.0.0.1"})
        EXPECT_EQ(link_listen(bad, 0), -1) << bad;
}

TEST(LinkAddressDeathTest, UnusableAddressStopsTheStart)
{
    EXPECT_EXIT(
        {
            setenv(LINK_ADDRESS_ENV, "not-an-address", 1);
            link_init();
        },
        ::testing::ExitedWithCode(1), "Unusable VESK_LINK_ADDRESS");
}

// Descriptors run out while a desktop waits to connect (a flood on the web port takes
// them): the link waits until one is free again and then serves the desktop, where it
// used to end the whole server.
int g_pauses;
int g_spare_fd;
void free_one_at_third_pause(int)
{
    if (++g_pauses == 3)
        close(g_spare_fd);
}

TEST(LinkAcceptDeathTest, ADesktopWaitingWhileDescriptorsRunOutIsAcceptedOnceOneIsFree)
{
    EXPECT_EXIT(
        {
            LinkConnection c{};
            if (link_open(&c, "127.0.0.1", 0) != 0)
                _exit(2);
            const int desktop = connect_to("127.0.0.1", link_local_port(&c));
            if (desktop < 0)
                _exit(3);
            vesk::testing::lower_descriptor_limit(64);
            g_spare_fd = -1;
            for (int fd; (fd = dup(desktop)) >= 0;)
                g_spare_fd = fd;
            if (g_spare_fd < 0 || errno != EMFILE)
                _exit(5);
            e_sv_set_sleep(free_one_at_third_pause);
            link_wait_client(&c);
            _exit(link_connected(&c) && g_pauses == 3 ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "^Error in accept: Too many open files, trying again\n$");
}

// No wait mends a listening socket that is not one: that still ends the server.
TEST(LinkAcceptDeathTest, ABrokenListenerStopsTheServer)
{
    EXPECT_EXIT(
        {
            LinkConnection c{};
            c.listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            c.client_fd = -1;
            link_wait_client(&c);
        },
        ::testing::ExitedWithCode(1), "Error in accept\n");
}

} // namespace
