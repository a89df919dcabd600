// The transport against the fake device on loopback, with the stepped clock.

// GCC 12 at -O3 warns of an overlap inside std::string's operator+ on a literal and a
// temporary (GCC bug 105329); the scripts build their bytes that way.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "fakedevice.h"
#include "qemmsiop.h"
#include "shim.h"

using vesk::testing::FakeDevice;
using vesk::testing::SteppedClock;

namespace {

// Every test gets a fresh fake device, a stepped clock bound to it, and the one network object,
// aimed at the device's port.
class Transport : public ::testing::Test {
protected:
    void SetUp() override {
        // The port connections go to; later tests change it between connects, and TearDown sets it
        // back to 0.
        IopSetTestPort(device.port());
        // With a cap of 0 blocks go out whole, as FramingRoundTrip relies on;
        // RequestCapShortensBlocks sets one.
        IopSetRequestCap(0);
        // The getters checked in OneNetworkObjectPerProcess read 10000 and 4096 for this object,
        // not these arguments.
        net = CreateNetworkObject(7734, "127.0.0.1", 5000, 61440);
        ASSERT_NE(net, nullptr);
    }
    void TearDown() override {
        // Only one network object may exist at a time, so it must go before the next test's SetUp
        // can create its own.
        DestroyNetworkObject();
        IopSetTestPort(0);
        IopSetRequestCap(0);
        // Anything the fake device reported as a failure fails the test; checked after the network
        // object is gone.
        EXPECT_EQ(device.failures(), "");
    }
    // Every sub-link offers the version "v4.8"; a device answering another version sets
    // VersionMismatch (AnotherVersionIsAMismatch).
    std::unique_ptr<CMStackIoLink> open(char letter) {
        return std::make_unique<CMStackIoLink>(net, letter, "v4.8");
    }
    FakeDevice device;
    // Tests measure elapsed time as differences of this clock's now(), so time-outs show as exact
    // stepped amounts.
    SteppedClock clock{&device};
    CEtherNetLink *net = nullptr;
};

TEST_F(Transport, OneNetworkObjectPerProcess) {
    // A second create while one exists gives null, and the existing object keeps its own address
    // and sizes.
    EXPECT_EQ(CreateNetworkObject(7734, "127.0.0.1", 1000, 4096), nullptr);
    EXPECT_STREQ(net->Address(), "127.0.0.1");
    EXPECT_EQ(net->ReadTimeout(), 10000u);
    EXPECT_EQ(net->WriteBlockSize(), 4096u);
    EXPECT_EQ(net->ReadBlockSize(), 4096u);
}

TEST_F(Transport, ConnectOnlyChecksTheDeviceAccepts) {
    EXPECT_EQ(net->Connect(), 1);
    // The check's connection names no application.
    ASSERT_TRUE(device.wait_connections(1));
    ASSERT_EQ(device.connections().size(), 1u);
    EXPECT_TRUE(device.connections()[0].probe);
}

// A loopback listener whose queue of connections not yet accepted is full: the kernel
// drops further handshakes, so a connect to it never completes.
class FullListener {
public:
    // Port 0 lets the kernel choose; getsockname reads the chosen port back. Any failed step
    // leaves port_ at 0, which the test asserts against.
    FullListener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<struct sockaddr *>(&sa), len) != 0 || listen(fd_, 0) != 0 ||
            getsockname(fd_, reinterpret_cast<struct sockaddr *>(&sa), &len) != 0)
            return;
        port_ = ntohs(sa.sin_port);
        waiting_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // This connection takes the one place a backlog of 0 leaves, so later handshakes are
        // dropped.
        if (waiting_ < 0 || connect(waiting_, reinterpret_cast<struct sockaddr *>(&sa), len) != 0) port_ = 0;
    }
    // Closes only the sockets that were opened; both start at -1.
    ~FullListener() {
        if (waiting_ >= 0) close(waiting_);
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1, waiting_ = -1, port_ = 0;
};

// A connect that the device does not take within the connect time-out has timed out,
// after all of that time. The clock here lets every wait run out at once: the handshake
// the listener drops would keep the stepped clock waiting for it in real time.
TEST(TransportConnect, ADeviceThatTakesNoConnectionInTimeHasTimedOut) {
    FullListener full;
    ASSERT_NE(full.port(), 0);
    // Clock callbacks over a plain DWORD: each wait adds its whole length at once, and waitFd
    // reports nothing ready (0), so every wait runs to its end instantly.
    struct RunsOut {
        static DWORD now(void *self) { return *static_cast<DWORD *>(self); }
        static void wait(void *self, DWORD ms) { *static_cast<DWORD *>(self) += ms; }
        static int waitFd(void *self, int, short, DWORD ms) {
            *static_cast<DWORD *>(self) += ms;
            return 0;
        }
    };
    DWORD now = 1000;
    const TQemClock clock = {RunsOut::now, RunsOut::wait, RunsOut::waitFd, &now};
    // Installed before the network object is made, so the connect's waits use it.
    TAPI_Unix_SetClock(&clock);
    IopSetTestPort(full.port());
    CEtherNetLink *net = CreateNetworkObject(7734, "127.0.0.1", 1500, 4096);
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->Connect(), 0);
    EXPECT_EQ(net->FailureErrno(), ETIMEDOUT);
    EXPECT_EQ(net->FailureLookup(), 0);
    EXPECT_STREQ(net->FailureText(), "Connection timed out");
    // Starting from 1000, 2500 means the waits added up to 1500, the third argument of the create
    // above.
    EXPECT_EQ(now, 2500u);
    // Undoes the object, port and clock so that later tests start as SetUp expects.
    DestroyNetworkObject();
    IopSetTestPort(0);
    TAPI_Unix_SetClock(nullptr);
}

TEST_F(Transport, AConnectionThatCannotBeMadeSaysWhy) {
    struct Case {
        const char *what, *address;
        int port;
        int error, lookup;
        std::string text;
    };
    const Case cases[] = {
        {"nothing listens on port 1 of loopback", "127.0.0.1", 1, ECONNREFUSED, 0, "Connection refused"},
        // A name no host can have: the resolver refuses it without asking a name server.
        {"a name that is no host's", "no!device", 1, 0, HOST_NOT_FOUND, "Unknown host"},
        {"the device takes the connection", "127.0.0.1", device.port(), 0, 0, ""},
    };
    // Each case starts with a new network object on its own address and port; Connect answers 1
    // only when neither an errno nor a lookup error is expected.
    for (const Case &c : cases) {
        DestroyNetworkObject();
        IopSetTestPort(c.port);
        net = CreateNetworkObject(7734, c.address, 1000, 4096);
        const uint32_t start = clock.now();
        EXPECT_EQ(net->Connect(), c.error == 0 && c.lookup == 0 ? 1 : 0) << c.what;
        EXPECT_EQ(net->FailureErrno(), c.error) << c.what;
        EXPECT_EQ(net->FailureLookup(), c.lookup) << c.what;
        EXPECT_EQ(net->FailureText(), c.text) << c.what;
        // None of these outcomes waits on the stepped clock: refusal, a failed lookup and success
        // all come back with no time spent.
        EXPECT_EQ(clock.now() - start, 0u) << c.what;
    }
    // A sub-link whose connection fails leaves why on the network object, and a later
    // connection that is made clears it.
    IopSetTestPort(1);
    // Port 1 refuses, so the sub-link's Error reads 1 and its reason lands on the shared network
    // object.
    EXPECT_EQ(open('C')->Error(), 1);
    EXPECT_STREQ(net->FailureText(), "Connection refused");
    IopSetTestPort(device.port());
    EXPECT_EQ(net->Connect(), 1);
    EXPECT_STREQ(net->FailureText(), "");
}

TEST_F(Transport, NamesResolveThroughTheHostsLockedAddress) {
    DestroyNetworkObject();
    static const char locked[] = "127.0.0.1";
    // While the lock is set, a name that resolves nowhere still connects, to the locked loopback
    // address.
    TAPI_Unix_LockNetwork(locked);
    net = CreateNetworkObject(7734, "no-such-device.invalid", 1000, 4096);
    EXPECT_EQ(net->Connect(), 1);
    // Unlocked before TearDown so that later tests resolve names normally.
    TAPI_Unix_LockNetwork(nullptr);
}

TEST_F(Transport, SubLinksNameTheirApplication) {
    struct Case {
        char letter;
        const char *name;
    } cases[] = {{'C', "ControlPanel"}, {'F', "FileTransfer"}, {'R', "RealTimePlot"}};
    for (const Case &c : cases) {
        // Each script is queued before its sub-link opens, so session i below belongs to case i.
        device.add(FakeDevice::Script().open(c.name));
        auto link = open(c.letter);
        EXPECT_EQ(link->Error(), 0) << c.name;
        EXPECT_EQ(link->VersionMismatch(), 0) << c.name;
    }
    // Waits until the device has recorded three sessions before they are read.
    ASSERT_TRUE(device.wait_sessions(3));
    const auto s = device.sessions();
    EXPECT_EQ(s[0].received, FakeDevice::cstr("ControlPanel"));
    // The device answers the same version the link offered, so no mismatch is seen.
    EXPECT_EQ(s[0].sent, FakeDevice::cstr("v4.8"));
    EXPECT_EQ(s[1].received, FakeDevice::cstr("FileTransfer"));
    EXPECT_EQ(s[2].received, FakeDevice::cstr("RealTimePlot"));
}

TEST_F(Transport, AnotherVersionIsAMismatch) {
    device.add(FakeDevice::Script().open("ControlPanel", "v4.7"));
    auto link = open('C');
    EXPECT_EQ(link->VersionMismatch(), 1);
    EXPECT_EQ(link->Error(), 0);
}

TEST_F(Transport, FramingRoundTrip) {
    // The expected bytes are built with the same encoders the reply uses: one byte, 16-bit and
    // 32-bit words, NUL-ended texts, and raw block bytes.
    device.add(FakeDevice::Script()
                   .open("ControlPanel")
                   .expect("x" + FakeDevice::u16(0x1234) + FakeDevice::u32(0xa1b2c3d4) + FakeDevice::cstr("abc") + "BLK")
                   .send(FakeDevice::u8(7) + FakeDevice::u16(0xbeef) + FakeDevice::u32(0x01020304) +
                         FakeDevice::cstr("hello") + "raw!"));
    auto link = open('C');
    link->writeByte('x');
    link->writeWord(0x1234);
    link->writeDWord(0xa1b2c3d4);
    link->writeString("abc");
    EXPECT_EQ(link->writeBlock("BLK", 3), 3u);
    // The reads come after the Flush: the script sends its reply only after the expected bytes
    // have arrived.
    ASSERT_EQ(link->Flush(), 1);
    EXPECT_EQ(link->readByte(), 7);
    EXPECT_EQ(link->readWord(), 0xbeef);
    EXPECT_EQ(link->readDWord(), 0x01020304u);
    char text[16];
    // readString answers 1 when the whole text fitted in the buffer.
    EXPECT_EQ(link->readString(text, sizeof text), 1);
    EXPECT_STREQ(text, "hello");
    char raw[4];
    EXPECT_EQ(link->readBlock(raw, 4), 4u);
    EXPECT_EQ(memcmp(raw, "raw!", 4), 0);
    EXPECT_EQ(link->Error(), 0);
}

TEST_F(Transport, ATextLongerThanItsLimitIsAReadErrorAndStaysTerminated) {
    device.add(FakeDevice::Script().open("ControlPanel").send(FakeDevice::cstr("0123456789")));
    auto link = open('C');
    char text[8];
    // Filled with 'z' so a terminator at text[7] proves readString wrote one.
    memset(text, 'z', sizeof text);
    // Ten characters plus their NUL cannot fit in eight bytes: the read fails, the buffer keeps a
    // terminator in its last byte, and the link's Error turns 1.
    EXPECT_EQ(link->readString(text, sizeof text), 0);
    EXPECT_EQ(text[7], '\0');
    EXPECT_EQ(link->Error(), 1);
}

TEST_F(Transport, AnUnansweredReadEndsAtTheReadTimeOut) {
    device.add(FakeDevice::Script().open("ControlPanel").stall());
    auto link = open('C');
    const uint32_t start = clock.now();
    EXPECT_EQ(link->readByte(), 0);
    EXPECT_EQ(link->Error(), 1);
    // 10000 is the read time-out OneNetworkObjectPerProcess reads from this object.
    EXPECT_EQ(clock.now() - start, 10000u);
}

TEST_F(Transport, ACutMidBlockGivesTheBytesThatCame) {
    device.add(FakeDevice::Script().open("ControlPanel").send("abc").cut());
    auto link = open('C');
    char buf[8];
    // The cut ends the block after 3 of the 8 bytes asked for; those 3 are given and the link's
    // Error is set.
    EXPECT_EQ(link->readBlock(buf, 8), 3u);
    EXPECT_EQ(link->Error(), 1);
}

TEST_F(Transport, RequestCapShortensBlocks) {
    device.add(FakeDevice::Script().open("ControlPanel"));
    auto link = open('C');
    // Set after the open. Then 'a' plus "bcd" take 4 of the 6 bytes, so only 2 of "efgh" fit.
    IopSetRequestCap(6);
    link->writeByte('a');
    EXPECT_EQ(link->writeBlock("bcd", 3), 3u);
    EXPECT_EQ(link->writeBlock("efgh", 4), 2u);
}

struct OpenCase {
    const char *what;
    std::string reply;
    int error;
    int noFile;
    uint32_t handle;
    uint32_t length;
};

TEST_F(Transport, FileOpenReplies) {
    // The open request is u32(0), "O", the name and the mode; its reply is a handle and then a
    // length, and a lone NUL means there is no such file.
    const OpenCase cases[] = {
        {"handle beginning with 0", FakeDevice::u32(0x100) + FakeDevice::u32(42), 0, 0, 0x100, 42},
        {"plain handle", FakeDevice::u32(0x12345) + FakeDevice::u32(7), 0, 0, 0x12345, 7},
        {"lone NUL: no file", std::string(1, '\0'), 1, 1, 0, 0},
        {"mode 2 reply", FakeDevice::u32(0) + FakeDevice::u32(0), 0, 0, 0, 0},
    };
    for (const OpenCase &c : cases) {
        device.add(FakeDevice::Script()
                       .open("FileTransfer")
                       .expect(FakeDevice::u32(0) + "O" + FakeDevice::cstr("\\setup\\x.qem") + FakeDevice::u32(6))
                       .send(c.reply));
        auto link = open('F');
        // The file is opened with mode 6, the u32(6) the script expects.
        CMStackFile file(link.get(), "\\setup\\x.qem", 6);
        EXPECT_EQ(file.Error(), c.error) << c.what;
        EXPECT_EQ(file.NoFile(), c.noFile) << c.what;
        EXPECT_EQ(file.Handle(), c.handle) << c.what;
        EXPECT_EQ(file.Length(), c.length) << c.what;
        // A failed open leaves the sub-link usable.
        EXPECT_EQ(link->Error(), 0) << c.what;
    }
}

TEST_F(Transport, FileNamesMustFitTheDeviceLimit) {
    device.add(FakeDevice::Script().open("FileTransfer"));
    auto link = open('F');
    const std::string name(64, 'n');
    // A name of 64 characters is over the limit: the file reports an error, and the sub-link's
    // Error stays 0.
    CMStackFile file(link.get(), name.c_str(), 0);
    EXPECT_EQ(file.Error(), 1);
    EXPECT_EQ(link->Error(), 0);
}

TEST_F(Transport, FileReadWriteAndInfo) {
    // Every request after the open starts with the handle the open returned.
    const std::string handle = FakeDevice::u32(0x200);
    // Info answers size, then year, month, day, hour, minute and second; Read sends offset and
    // length; Write sends offset, length and the bytes, answered by one byte.
    device.add(FakeDevice::Script()
                   .open("FileTransfer")
                   .expect(FakeDevice::u32(0) + "O" + FakeDevice::cstr("a") + FakeDevice::u32(0))
                   .send(handle + FakeDevice::u32(5))
                   .expect(handle + "I")
                   .send(FakeDevice::u32(5) + FakeDevice::u16(2026) + FakeDevice::u16(12) + FakeDevice::u16(12) +
                         FakeDevice::u16(16) + FakeDevice::u16(45) + FakeDevice::u16(30))
                   .expect(handle + "R" + FakeDevice::u32(0) + FakeDevice::u32(5))
                   .send(FakeDevice::u32(5) + "hello")
                   .expect(handle + "W" + FakeDevice::u32(5) + FakeDevice::u32(2) + "!!")
                   .send(FakeDevice::u8(1)));
    auto link = open('F');
    CMStackFile file(link.get(), "a", 0);
    ASSERT_EQ(file.Error(), 0);
    uint32_t size = 0;
    uint16_t y, mo, d, h, mi, s;
    ASSERT_EQ(file.Info(&size, &y, &mo, &d, &h, &mi, &s), 1);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(y, 2026);
    EXPECT_EQ(s, 30);
    char buf[5];
    EXPECT_EQ(file.Read(buf, 5), 5u);
    EXPECT_EQ(memcmp(buf, "hello", 5), 0);
    // The write goes out at offset 5, just past the 5 bytes read.
    EXPECT_EQ(file.Write("!!", 2), 2u);
    EXPECT_EQ(file.Error(), 0);
}

TEST_F(Transport, DirectoryForms) {
    device.add(FakeDevice::Script()
                   .open("FileTransfer")
                   .expect(FakeDevice::u32(0) + "D" + FakeDevice::cstr("\\setup\\"))
                   .send(FakeDevice::cstr("a.qem") + FakeDevice::cstr("b.qem") + FakeDevice::cstr(""))
                   .expect(FakeDevice::u32(0) + "D" + FakeDevice::cstr("*"))
                   .send(FakeDevice::cstr("\\setup\\a.qem 0x00000100 12 []") + FakeDevice::cstr("")));
    auto link = open('F');
    std::vector<std::string> names;
    {
        // "\\setup" goes out as "\\setup\\" and the pattern is not sent; an empty name ends the
        // listing, so Query then answers 0.
        CMStackDir dir(link.get(), "\\setup", "*");
        char name[256];
        while (dir.Query(name, sizeof name))
            names.push_back(name);
        EXPECT_EQ(dir.Error(), 0);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a.qem", "b.qem"}));
    // With "*" for the folder only "*" goes out, and each line is given back whole.
    CMStackDir all(link.get(), "*", "*");
    char line[256];
    ASSERT_EQ(all.Query(line, sizeof line), 1);
    EXPECT_STREQ(line, "\\setup\\a.qem 0x00000100 12 []");
    EXPECT_EQ(all.Query(line, sizeof line), 0);
}

TEST(TransportAddress, SameAddress) {
    EXPECT_EQ(IsSameIPAddress("127.0.0.1", "127.0.0.1"), 1);
    EXPECT_EQ(IsSameIPAddress("127.0.0.1", "127.0.0.2"), 0);
    // Host names compare regardless of case; an empty address matches nothing.
    EXPECT_EQ(IsSameIPAddress("LOCALHOST", "localhost"), 1);
    EXPECT_EQ(IsSameIPAddress("", "127.0.0.1"), 0);
}

} // namespace
