// The link client against a scripted peer on the other end of an in-memory pair.
#include "linkclient.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

using namespace vesk::linkclient;

namespace {

// The device's end of a pair, played by a function on a thread of its own.
class Peer {
public:
    // Makes an in-memory pair, keeps the client end (with a 5 s limit, so a peer that stops
    // answering fails the test within 5 s) and runs play on the device's end in its own thread.
    explicit Peer(std::function<void(int)> play)
    {
        auto [c, fd] = Connection::pair();
        client = std::move(c);
        client.set_time_limit(5000);
        fd_ = fd;
        // fd_ is set before the thread starts because the lambda reads it through this.
        thread_ = std::thread([this, play] { play(fd_); });
    }
    ~Peer()
    {
        // Joining before closing keeps play from using a descriptor that is already closed.
        thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    // Connection has no default constructor, so the client starts as -1 and is replaced by move
    // assignment in the constructor.
    Connection client{-1};

private:
    int fd_ = -1;
    std::thread thread_;
};

// Returns fewer than n bytes when the client closes or recv fails, so a comparison fails instead
// of looping.
std::string take(int fd, size_t n)
{
    std::string s(n, '\0');
    size_t got = 0;
    while (got < n) {
        const ssize_t r = recv(fd, s.data() + got, n - got, 0);
        if (r <= 0)
            return s.substr(0, got);
        got += static_cast<size_t>(r);
    }
    return s;
}

void give(int fd, const std::string &b)
{
    // MSG_NOSIGNAL turns a send to a closed client into a failed call instead of a SIGPIPE that
    // would end the whole test binary.
    ASSERT_EQ(send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
}

// Joins the words little-endian through Wire, for example {1, 2} gives 8 bytes.
std::string u32s(std::initializer_list<uint32_t> v)
{
    Wire w;
    for (uint32_t x : v)
        w.u32(x);
    return w.bytes();
}

} // namespace

TEST(Wire, ElementsAreLittleEndianAndTextsEndInNul)
{
    struct Case {
        const char *what;
        Wire wire;
        std::string bytes;
    } cases[] = {
        {"u8", Wire().u8(0xA5), "\xA5"},
        {"u16", Wire().u16(0x1234), "\x34\x12"},
        {"u32", Wire().u32(0x12345678), "\x78\x56\x34\x12"},
        {"i32 -2", Wire().i32(-2), "\xFE\xFF\xFF\xFF"},
        {"f32 1.0", Wire().f32(1.0f), std::string("\x00\x00\x80\x3F", 4)},
        {"text", Wire().text("v4.8", 16), std::string("v4.8\0", 5)},
        {"empty text", Wire().text("", 16), std::string(1, '\0')},
        {"slot", Wire().slot("*"), std::string("*\0", 2)},
        {"block", Wire().block(std::string("\0\1", 2)), std::string("\0\1", 2)},
    };
    // The case name goes with each failure so the failing element is named.
    for (const Case &c : cases)
        EXPECT_EQ(c.wire.bytes(), c.bytes) << c.what;
}

TEST(Wire, TextsBeyondTheirLimitOrWithANulAreRefused)
{
    EXPECT_NO_THROW(Wire().slot(std::string(64, 'a')));
    // 65 characters is one past kSlotNameMax.
    EXPECT_THROW(Wire().slot(std::string(65, 'a')), LinkError);
    EXPECT_THROW(Wire().text(std::string("a\0b", 3), 16), LinkError);
}

TEST(Wire, GroupFormIsCountEntriesAndAnEmptyName)
{
    GroupEntry e{"*", {}};
    e.masks[0] = 5;
    e.masks[7] = 0x80000000u;
    const std::string b = Wire().group({e}).bytes();
    // A count byte, "*" and its NUL, eight 4-byte masks, then the empty name that ends the list.
    ASSERT_EQ(b.size(), 1u + 2u + 32u + 1u);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b.substr(1, 2), std::string("*\0", 2));
    EXPECT_EQ(get_u32(b, 3), 5u);
    // masks[7] starts at 3 + 7 × 4 = 31.
    EXPECT_EQ(get_u32(b, 3 + 28), 0x80000000u);
    EXPECT_EQ(b.back(), '\0');
    EXPECT_EQ(Wire().group({e, e}, 1).bytes()[0], 1) << "a wrong count is sent as given";
    EXPECT_THROW(Wire().group({GroupEntry{}}), LinkError) << "an empty name would end the list early";
}

TEST(StatusBlock, FieldsComeFromTheirOffsets)
{
    // Offsets in the 588 bytes: seven state words at 0 to 27, run parameters at 28 to 483, card
    // block at 484 to 559, then rdsk_size 560, rdsk_free 564, error_flags 568, card_mismatch 572,
    // card_files 576, card_bytes 580, card_verified 584.
    std::string b(588, '\0');
    auto put = [&](size_t at, uint32_t v) { b.replace(at, 4, u32s({v})); };
    put(4, 1);        // initialised
    put(12, 1);       // running
    b[28] = 'P';
    b[28 + 455] = 'Q';
    put(484, 1);      // card storage on
    put(484 + 28, 3); // component files
    put(560, 1u << 20);
    put(564, 1000);
    put(568, 0x10);
    put(576, 3);
    put(584, 1);
    const Status s = Status::decode(b);
    EXPECT_TRUE(s.initialised());
    EXPECT_TRUE(s.running());
    EXPECT_FALSE(s.post_run());
    EXPECT_EQ(s.run_parms.size(), 456u);
    EXPECT_EQ(s.run_parms.front(), 'P');
    EXPECT_EQ(s.run_parms.back(), 'Q');
    EXPECT_EQ(s.pcm_storage_on(), 1u);
    EXPECT_EQ(s.pcm_file_count(), 3u);
    EXPECT_EQ(s.rdsk_size, 1u << 20);
    EXPECT_EQ(s.rdsk_free, 1000u);
    // The 0x10 written at 568 must be named BadRequest.
    EXPECT_EQ(error_flag_names(s.error_flags), "BadRequest");
    EXPECT_EQ(s.card_files, 3u);
    EXPECT_EQ(s.card_verified, 1u);
    EXPECT_THROW(Status::decode(b.substr(1)), LinkError);
}

TEST(Connection, OpenSendsTheNameAndReadsTheVersion)
{
    Peer peer([](int fd) {
        EXPECT_EQ(take(fd, 13), std::string("ControlPanel\0", 13));
        give(fd, std::string("v4.8\0", 5));
    });
    ControlPanel cp(peer.client);
    EXPECT_NO_THROW(cp.open());
}

TEST(Connection, AShortReplyAndAClosedPeerAreErrors)
{
    Peer peer([](int fd) {
        // The peer takes the one request byte, sends 100 of the 588 and half-closes, so the
        // client's read meets the end of the stream.
        take(fd, 1);
        give(fd, std::string(100, '\0'));
        shutdown(fd, SHUT_WR);
    });
    ControlPanel cp(peer.client);
    EXPECT_THROW(cp.status(), LinkError);
}

TEST(Connection, ClosedByPeerTellsACloseFromAByte)
{
    Peer closes([](int fd) { shutdown(fd, SHUT_WR); });
    EXPECT_TRUE(closes.client.closed_by_peer());
    Peer talks([](int fd) { give(fd, "x"); });
    EXPECT_THROW(talks.client.closed_by_peer(), LinkError);
}

TEST(FileTransferClient, OpenTellsTheEmptyTextFromAHandleWithAZeroLowByte)
{
    Peer peer([](int fd) {
        // Each request is 12 bytes, 3 of them the name "\\a" and its NUL.
        take(fd, 4 + 1 + 3 + 4);
        give(fd, std::string(1, '\0'));
        take(fd, 4 + 1 + 3 + 4);
        // This reply's first byte is 0, like the empty text, yet it must be read as handle 0x1200
        // with length 10.
        give(fd, u32s({0x1200, 10}));
        take(fd, 4 + 1 + 3 + 4);
        // Mode FT_DELETE answers 0, 0, which comes back as a handle of 0, not as nothing.
        give(fd, u32s({0, 0}));
    });
    FileTransfer ft(peer.client);
    EXPECT_FALSE(ft.open("\\a", FT_FAIL_IF_EXISTS).has_value());
    const auto h = ft.open("\\b", 0);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->handle, 0x1200u);
    EXPECT_EQ(h->length, 10u);
    const auto d = ft.open("\\c", FT_DELETE);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->handle, 0u);
}

TEST(ControlPanelClient, StreamAsksInTriplesAndEndsWithZeros)
{
    Peer peer([](int fd) {
        // The call has offset 0, length 5, piece 3 and request 4, and the word at 5 is the piece.
        const std::string head = take(fd, 1 + 4 + 4 + 5);
        EXPECT_EQ(head[0], 'U');
        EXPECT_EQ(get_u32(head, 1), 0u);
        EXPECT_EQ(get_u32(head, 5), 3u);
        EXPECT_EQ(head.substr(9), std::string("\\a.b\0", 5));
        give(fd, std::string(1, '\0'));
        // Length 5 with requests of 4 asks for 4, then the last 1, then a triple of zeros that
        // ends the stream; the pieces join as "abcde".
        EXPECT_EQ(take(fd, 12), u32s({4, 4, 4}));
        give(fd, "abcd");
        EXPECT_EQ(take(fd, 12), u32s({1, 1, 1}));
        give(fd, "e");
        EXPECT_EQ(take(fd, 12), u32s({0, 0, 0}));
        give(fd, std::string(1, '\0'));
    });
    ControlPanel cp(peer.client);
    EXPECT_EQ(cp.stream("\\a.b", 0, 5, 3, 4), "abcde");
}

TEST(RealTimePlotClient, StopBytesEndTheCommandBeforeItsFields)
{
    Peer peer([](int fd) {
        EXPECT_EQ(take(fd, 1), "s");
        // busy = 1 ends 's' after the stop bytes, so no status byte is read and the second value
        // stays 0.
        give(fd, std::string("\1\0", 2));
        EXPECT_EQ(take(fd, 1), "r");
        give(fd, std::string("\0\0", 2));
        EXPECT_EQ(take(fd, 4), u32s({2}));
        // A ready byte of 1, then scale and offset, then 4 raw bytes, which the test expects for 2
        // samples of type 784.
        give(fd, std::string(1, '\1') + u32s({bits_of_f32(0.5f), bits_of_f32(-1.0f)}) + std::string("\1\0\2\0", 4));
    });
    RealTimePlot rt(peer.client);
    const auto s = rt.start_capture(2, 2);
    EXPECT_EQ(s.first.busy, 1);
    EXPECT_EQ(s.second, 0);
    const Capture c = rt.read_capture(2, 2, sample_size_of(784));
    ASSERT_TRUE(c.ready);
    EXPECT_EQ(c.scale, 0.5f);
    EXPECT_EQ(c.offset, -1.0f);
    EXPECT_EQ(c.raw, std::string("\1\0\2\0", 4));
}
