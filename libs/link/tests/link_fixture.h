// The device link library in the host with its messages, the fake device on loopback and
// the stepped clock; one shared global state per test.
#pragma once

// GCC 12 at -O3 warns of an overlap inside std::string's operator+ on a literal and a
// temporary (GCC bug 105329); the scripts build their bytes that way.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "fakedevice.h"
#include "kivmstack.h"
#include "qemhost.h"
#include "qempcfile.h"

namespace linktest {

using vesk::testing::FakeDevice;
using vesk::testing::SteppedClock;

inline std::string u8(uint8_t v) { return FakeDevice::u8(v); }
inline std::string u16(uint16_t v) { return FakeDevice::u16(v); }
inline std::string u32(uint32_t v) { return FakeDevice::u32(v); }
inline std::string cstr(const std::string &t) { return FakeDevice::cstr(t); }

// A non-volatile block with the socket parameters the device would hold.
inline std::string nvBlock(uint32_t readTimeout = 10000, uint32_t sockbuf = 61440) {
    std::string b(KIV_NVRAM_SIZE, '\0');
    b[23] = static_cast<char>(992 & 0xff);
    b[24] = static_cast<char>(992 >> 8);
    b.replace(27, 4, u32(readTimeout));
    b.replace(31, 4, u32(sockbuf));
    return b;
}

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        IopSetTestPort(device.port());
        IopSetRequestCap(0);
        std::string error;
        ASSERT_TRUE(host.load({QEMMSUTL_PATH, KIVMSTACK_PATH}, &error)) << error;
        ASSERT_TRUE(host.loadAllMessages());
        ASSERT_TRUE(host.installRecordingHooks());
        shared = std::make_unique<TSharedGlobal>();
        snprintf(shared->Paths[4], QEM_PATH_LEN, "%s", "/opt/qem");
        ASSERT_NE(CreateMiStCommObject(shared.get()), nullptr);
        snprintf(shared->CommPrefs->NetworkAddr, sizeof shared->CommPrefs->NetworkAddr, "127.0.0.1");
        shared->CommPrefs->ConnectTimeout = 5.0f;
        shared->CommPrefs->SockBufsize = 61440;
        shared->MasterSampleRate = 100000.0f;
    }
    void TearDown() override {
        if (shared && shared->CommLink != nullptr) {
            CloseSubLink(shared.get());
            NetNodeClose(shared.get());
        }
        FreeMiStCommObject(shared.get());
        DestroyNetworkObject();
        IopSetTestPort(0);
        IopSetRequestCap(0);
        EXPECT_EQ(device.failures(), "");
    }

    MiStCommObject *comm() { return shared->CommLink; }
    CMStackIoLink *link() { return shared->CommLink->Link; }

    // A network object without the open's own exchange, for tests of single commands.
    void attach() {
        shared->CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "127.0.0.1", 5000, 61440);
        ASSERT_NE(shared->CommLink->Network, nullptr);
    }
    // attach() and a control sub-link that plays the script after the opening.
    void control(FakeDevice::Script script) {
        attach();
        device.add(script);
        ASSERT_EQ(ControlLinkOpen(shared.get(), 1), 1);
    }
    static FakeDevice::Script cp() { return FakeDevice::Script().open("ControlPanel"); }
    // What the desktop sent on the session after its application name.
    std::string request(size_t session, const std::string &app = "ControlPanel") {
        EXPECT_TRUE(device.wait_sessions(session + 1));
        const auto s = device.sessions();
        if (s.size() <= session) return "(no session)";
        return s[session].received.substr(app.size() + 1);
    }
    std::vector<std::string> captions() const {
        std::vector<std::string> out;
        for (const auto &n : host.notices())
            out.push_back(n.caption);
        return out;
    }
    std::vector<unsigned> types() const {
        std::vector<unsigned> out;
        for (const auto &n : host.notices())
            out.push_back(n.type);
        return out;
    }

    // The PC's free space is one byte short of a 20,000-byte file while the object lives.
    struct OneByteShort {
        OneByteShort()
            : real(SetPCFreeSpaceQuery([](const char *, uint64_t *bytes) {
                  *bytes = 19999;
                  return 1;
              })) {}
        ~OneByteShort() { SetPCFreeSpaceQuery(real); }
        PCFreeSpaceQuery real;
    };
    // The one notice told the whole refusal of a 20,000-byte file for want of space in the
    // folder, both counts and the closing line included.
    void expectRefusedForSpaceIn(const std::string &folder) const {
        ASSERT_EQ(host.notices().size(), 1u);
        EXPECT_NE(host.notices()[0].text.find("Insufficient free disk space in the folder <" + folder +
                                              ">.\n\n  Bytes Avail = 19,999\n  Bytes Req'd = 20,000\n\nThe file "
                                              "transfer has been aborted!"),
                  std::string::npos)
            << host.notices()[0].text;
    }

    FakeDevice device;
    SteppedClock clock{&device};
    qemhost::Host host;
    std::unique_ptr<TSharedGlobal> shared;
};

} // namespace linktest
