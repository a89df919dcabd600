// Live values, sample buffers and bit-wise words against the fake device.
#include "link_fixture.h"

#include <math.h>

#include <functional>
#include <limits>

#include "kivparms.h"
#include "qem_items.h"

namespace linktest {
namespace livevalues_test {

// Builds one device-list entry as the requests carry it: the board's string, then eight 32-bit
// words, with value in slot word and zero in the rest. For example, entry("B1", 0, 7) is
// cstr("B1"), then u32(7), then seven u32(0).
std::string entry(const std::string &board, int word, uint32_t value) {
    std::string out = cstr(board);
    for (int w = 0; w < 8; ++w)
        out += u32(w == word ? value : 0);
    return out;
}

// Adds a device list and a channel list that the library calls read, with records as the storage
// the channel list points into.
class Values : public LinkTest {
protected:
    // Frees both lists before the base TearDown closes the link and frees the shared state.
    void TearDown() override {
        DevListDest(&devices);
        PtrListDest(&channels);
        LinkTest::TearDown();
    }
    // Adds boards B1 to Bn to the device list, each with last argument 1. It also appends the
    // matching entry (word 0 set to 1) to devBytes, so devBytes is the device part of the expected
    // request. It appends rather than resets, so callers clear both first.
    void boards(int n) {
        for (int i = 0; i < n; ++i) {
            const std::string id = "B" + std::to_string(i + 1);
            DevListAdd(&devices, id.c_str(), 0, 1);
            devBytes += entry(id, 0, 1);
        }
    }
    // The vector is sized before any PtrListAdd, because the list stores addresses into records.
    // Call it only once per test, since a later resize could move them.
    void chans(int n) {
        records.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const std::string id = "B1.c0" + std::to_string(i + 1);
            char *out = records[static_cast<size_t>(i)].ConnID;
            // copy stops one short of the field, and the terminator goes at the count it returns.
            // Here the names are B1.c01, B1.c02 and B1.c03.
            out[id.copy(out, sizeof records[0].ConnID - 1)] = '\0';
            PtrListAdd(&channels, &records[static_cast<size_t>(i)]);
        }
    }
    _devList *devices = nullptr;
    _ptrList *channels = nullptr;
    std::vector<_genchan> records;
    std::string devBytes;
};

// For each case, the device stalls after reading the request and the call gives up with 0. The
// stepped clock must show exactly the case's wait: 15600, 60000, 15000 or 16000 for the family,
// mode and board count shown.
TEST_F(Values, WaitsByFamilyModeAndDevices) {
    struct Case {
        const char *what;
        int boards;
        uint32_t wait;
        std::function<int(MiStCommObject *, _devList *, float *)> call;
        std::string head;
    };
    const Case cases[] = {
        {"high-level, 3 boards", 3, 15600,
         [](MiStCommObject *c, _devList *d, float *v) { return GetHiLevGrpVoltages(c, 3, nullptr, 3, d, v); },
         "V" + u8(2) + u8(3)},
        {"bridge mode 2, 3 boards", 3, 60000,
         [](MiStCommObject *c, _devList *d, float *v) { return GetBridgeGrpVoltages(c, 3, nullptr, 3, d, 2, v); },
         "V" + u8(13) + u8(2) + u8(3)},
        {"bridge mode 1, 3 boards", 3, 15000,
         [](MiStCommObject *c, _devList *d, float *v) { return GetBridgeGrpVoltages(c, 3, nullptr, 3, d, 1, v); },
         "V" + u8(13) + u8(1) + u8(3)},
        {"low-level mode 2, 1 board", 1, 16000,
         [](MiStCommObject *c, _devList *d, float *v) { return GetLoLevGrpVoltages(c, 1, nullptr, 1, d, 2, v); },
         "V" + u8(3) + u8(2) + u8(1)},
    };
    // Each case starts from a fresh device list, a fresh network object and a new stalling script.
    // The node is closed at the end so that the next attach() begins unattached.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DevListDest(&devices);
        devBytes.clear();
        boards(c.boards);
        attach();
        // The expected request is the case's head, then one entry per board, then a zero byte.
        // stall() leaves it unanswered.
        device.add(cp().expect(c.head + devBytes + u8(0)).stall());
        ASSERT_EQ(ControlLinkOpen(shared.get(), 1), 1);
        float v[3] = {};
        const uint32_t start = clock.now();
        EXPECT_EQ(c.call(comm(), devices, v), 0);
        EXPECT_EQ(clock.now() - start, c.wait);
        // A close after the stalled exchange returns 4, where closes after answered exchanges in
        // this file return 0.
        EXPECT_EQ(ControlLinkClose(shared.get()), 4u);
        NetNodeClose(shared.get());
    }
}

// Only the middle channel's value changes from case to case. A legal one returns 1 with no notice.
// An illegal one (above the limit, NaN, or far negative) returns 0 and raises one notice naming
// B1.c02, the second channel set up by chans(3).
TEST_F(Values, IllegalValuesNameTheirChannel) {
    const float nearest = 1e30f; // slightly above 1e30 once widened
    struct Case {
        float second;
        bool legal;
    } cases[] = {{2e30f, false}, {9.9e29f, true}, {-9.9e29f, true}, {nearest, false},
                 {std::numeric_limits<float>::quiet_NaN(), false}, {-2e30f, false}};
    // Channels 0 to 2 of one board.
    DevListAdd(&devices, "B1", 0, 7);
    // The entry's word 0 is 7, matching the last argument of the DevListAdd above.
    devBytes = entry("B1", 0, 7);
    chans(3);
    // Every case's exchange is queued in order on one session, before control() opens it.
    auto script = cp();
    for (const Case &c : cases)
        script.expect("V" + u8(2) + u8(1) + devBytes + u8(0))
            .send(FakeDevice::f32(1.5f) + FakeDevice::f32(c.second) + FakeDevice::f32(-2.0f));
    control(script);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.second);
        host.clearRecords();
        float v[3] = {};
        EXPECT_EQ(GetHiLevGrpVoltages(comm(), 3, channels, 1, devices, v), c.legal ? 1 : 0);
        EXPECT_EQ(v[2], -2.0f); // filled before the check
        if (c.legal) {
            EXPECT_TRUE(host.notices().empty());
        } else {
            ASSERT_EQ(host.notices().size(), 1u);
            EXPECT_NE(host.notices()[0].text.find("has been returned on B1.c02."), std::string::npos)
                << host.notices()[0].text;
            EXPECT_EQ(host.notices()[0].type, 257u);
        }
    }
    // Every queued exchange was answered, so the close reports 0.
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

// With zero cards, the digital group call returns 1 silently. The high-level call returns 0 with
// an internal-error notice of type 769. Neither sends anything, so the session holds only the
// application name.
TEST_F(Values, NoDevices) {
    control(cp());
    float v = 0;
    EXPECT_EQ(GetUnivDigGrpValues(comm(), 0, nullptr, 0, nullptr, &v), 1);
    EXPECT_TRUE(host.notices().empty());
    EXPECT_EQ(GetHiLevGrpVoltages(comm(), 0, nullptr, 0, nullptr, &v), 0);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_EQ(host.notices()[0].text, "<[[TEXT_QEM_IE_XDCR]]>QEM Internal Error : Illegal card count!");
    EXPECT_EQ(host.notices()[0].type, 769u);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
    EXPECT_EQ(request(0), "");
}

// The script lists each call's request and reply in the order the calls below are made, since all
// of them share one session. The HSS1.c05 request carries an entry whose word 0 is 1u<<4, which is
// 16.
TEST_F(Values, SingleValueAndBuffers) {
    control(cp()
                .expect("V" + u8(9) + u8(2) + u8(1) + entry("HSS1", 0, 1u << 4) + u8(0))
                .send(FakeDevice::f32(3.25f))
                .expect("B" + u8(15) + cstr("UDB1") + u8(2) + u8(2) + u32(1) + u32(3))
                .send(u32(7) + u32(8) + u32(9))
                .expect("B" + u8(9) + cstr("HSS1") + u32(0) + u32(1000) + u16(1))
                .send(std::string(2000, 'x'))
                .expect("B" + u8(13) + cstr("BRG1") + u32(1) + u32(1000) + u16(0))
                .send(std::string(4000, 'y'))
                .expect("B" + u8(2) + u8(1) + u32(2) + u32(3) + u16(1) + entry("HLB1", 0, 5) + u8(0))
                .send(std::string(12, 'z'))
                .expect("v" + u8(11) + cstr("DIO1") + u8(2) + u32(2))
                .send(u16(0xA5))
                .expect("v" + u8(15) + cstr("UDB1") + u16(0) + u16(0xF0) + u16(0x30))
                .send(u8(0)));
    float v = 0;
    EXPECT_EQ(GetHlssVoltage(comm(), "HSS1.c05", 2, &v), 1);
    EXPECT_EQ(v, 3.25f);
    uint32_t counts[3];
    EXPECT_EQ(GetUnivDigBuff(comm(), "UDB1.pc03B", 3, counts, 0.5f), 1);
    EXPECT_EQ(counts[2], 9u);
    // Sized to the largest reply, the 4000 bytes of 'y'. Checking buffer[3999] shows the whole
    // reply was copied.
    std::vector<char> buffer(4000);
    EXPECT_EQ(GetHlssBuff(comm(), "HSS1.c01", 1, 1000, buffer.data(), 0), 1);
    EXPECT_EQ(GetBridgeBuff(comm(), "BRG1.c02", 0, 1000, buffer.data(), 0), 1);
    EXPECT_EQ(buffer[3999], 'y');
    DevListAdd(&devices, "HLB1", 0, 5);
    EXPECT_EQ(GetHiLevGrpBuffers(comm(), 2, 1, devices, 1, 3, buffer.data(), 0), 1);
    EXPECT_EQ(std::string(buffer.data(), 12), std::string(12, 'z'));
    uint16_t word = 0;
    EXPECT_EQ(GetGenMiStDigBWI(comm(), 2, "DIO1.cbwi", &word), 1);
    EXPECT_EQ(word, 0xA5);
    EXPECT_EQ(SetGenMiStDigBWO(comm(), 3, "UDB1.bwo", 0xF0, 0x30), 1);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

// Here the device stalls a low-level buffer read with 0.5 as the last argument. The expected total
// on the stepped clock is 15500, and the close then returns 4, as after any stalled exchange.
TEST_F(Values, BufferWaitFollowsTheSeconds) {
    control(cp().expect("B" + u8(3) + cstr("LLB1") + u32(3) + u32(10) + u16(0)).stall());
    std::vector<char> buffer(40);
    const uint32_t start = clock.now();
    EXPECT_EQ(GetLoLevBuff(comm(), "LLB1.c8", 0, 10, buffer.data(), 0.5f), 0);
    EXPECT_EQ(clock.now() - start, 15500u);
    EXPECT_EQ(ControlLinkClose(shared.get()), 4u);
}

}  // namespace livevalues_test
} // namespace linktest
