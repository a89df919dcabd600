// The fake device's records as a test reads them right after the desktop's side of an
// exchange ended: a plain socket plays the desktop.
#include "devicemodel.h"
#include "fakedevice.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using vesk::testing::DeviceModel;
using vesk::testing::FakeDevice;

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

} // namespace
