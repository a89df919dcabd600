// The fake device's records as a test reads them right after the desktop's side of an
// exchange ended: a plain socket plays the desktop.
#include "devicemodel.h"
#include "fakedevice.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "shim.h"

namespace {

using vesk::testing::DeviceModel;
using vesk::testing::FakeDevice;
using vesk::testing::SteppedClock;

int connect_to(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::string &bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Everything up to the device's end of the connection.
std::string read_to_end(int fd) {
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
        got.append(buf, static_cast<size_t>(n));
    return got;
}

// A piece that fails every request of its letter: the model ends the connection unanswered.
struct Failing : DeviceModel::Extension {
    bool handles(char letter) const override { return letter == 'X'; }
    bool serve(char, FakeDevice::Io &, std::string *request, std::string *) override {
        *request = "X failed";
        return false;
    }
};

// What the desktop still sent after a failed request is whole as soon as the desktop has
// closed, though the device thread reads the close later.
TEST(FakeDeviceModel, WhatFollowedARefusalIsWholeOnceTheDesktopClosed) {
    FakeDevice device;
    DeviceModel model;
    Failing failing;
    device.set_responder(&model);
    model.setExtension(&failing);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        model.clearEvents();
        const int fd = connect_to(device.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, FakeDevice::cstr("ControlPanel")));
        ASSERT_TRUE(send_all(fd, "X"));
        EXPECT_EQ(read_to_end(fd), FakeDevice::cstr("v4.8"));
        ASSERT_TRUE(send_all(fd, "tail"));
        close(fd);
        EXPECT_EQ(model.afterRefusals(), std::vector<std::string>{"tail"});
    }
    model.setExtension(nullptr);
    device.set_responder(nullptr);
}

// The desktop's side of one exchange over a loopback that holds every packet for some
// milliseconds, as the kernel of a busy machine may hold loopback deliveries: its connect,
// its request and the device's reply are each on their way for a while, and the stepped
// clock must wait for them instead of timing the desktop's waits out. Run in a child with a
// network of its own; its exit code says where it stopped (77: no such network here).
enum SlowExit { Done = 0, ConnectTimedOut = 2, ReplyTimedOut, EndedEarly, EndTimedOut, IdleNotTimedOut, Failures,
                NoNetwork = 77 };

int exchange_on_a_slow_loopback(bool device_ends) {
    if (unshare(CLONE_NEWNET) != 0) return NoNetwork;
    // Packets no larger than the queue's bucket, each let out at its own pace.
    if (system("ip link set lo mtu 1500 up && tc qdisc add dev lo root tbf rate 50kbit burst 1600 "
               "peakrate 100kbit mtu 200 latency 500ms") != 0)
        return NoNetwork;
    FakeDevice device;
    FakeDevice::Script script = FakeDevice::Script().open("ControlPanel").expect("ping").send("pong");
    if (device_ends) script.cut();
    device.add(script);
    SteppedClock clock(&device);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(device.port()));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) return ConnectTimedOut;
    int err = 0;
    socklen_t len = sizeof err;
    if (TAPI_Unix_WaitFd(fd, POLLOUT, 1000) <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
        return ConnectTimedOut;
    if (!send_all(fd, FakeDevice::cstr("ControlPanel") + "ping")) return EndedEarly;
    const std::string want = FakeDevice::cstr("v4.8") + "pong";
    std::string got;
    char buf[64];
    while (got.size() < want.size()) {
        if (TAPI_Unix_WaitFd(fd, POLLIN, 1000) <= 0) return ReplyTimedOut;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return EndedEarly;
        got.append(buf, static_cast<size_t>(n));
    }
    // Then either the device's end of the connection, or nothing: a device that waits for
    // the desktop is idle, and that wait times out at once on the stepped clock.
    const auto start = std::chrono::steady_clock::now();
    const int last = TAPI_Unix_WaitFd(fd, POLLIN, 1000);
    if (device_ends && (last <= 0 || recv(fd, buf, sizeof buf, 0) != 0)) return EndTimedOut;
    if (!device_ends && (last != 0 || std::chrono::steady_clock::now() - start > std::chrono::seconds(5)))
        return IdleNotTimedOut;
    close(fd);
    if (!device.wait_sessions(1) || got != want || !device.failures().empty()) return Failures;
    return Done;
}

TEST(SteppedClock, WaitsForBytesOnTheirWayOverABusyLoopback) {
    const struct {
        bool device_ends;
        const char *what;
    } cases[] = {{false, "the device keeps the connection"}, {true, "the device ends it after its reply"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(exchange_on_a_slow_loopback(c.device_ends));
        int st = 0;
        ASSERT_EQ(waitpid(child, &st, 0), child);
        ASSERT_TRUE(WIFEXITED(st)) << "the desktop's side died: status " << st;
        if (WEXITSTATUS(st) == NoNetwork) GTEST_SKIP() << "no network with a slowed loopback for a process here";
        const char *stops[] = {"", "", "the connect timed out", "the reply timed out", "the device ended first",
                               "the device's end of the connection timed out", "a wait on an idle device did not time out",
                               "the device's records differ"};
        const int code = WEXITSTATUS(st);
        EXPECT_EQ(code, Done) << (code < 8 ? stops[code] : "?");
    }
}

} // namespace
