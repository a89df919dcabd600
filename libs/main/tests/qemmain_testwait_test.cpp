// The initialise request of one node against the fake device: the run parameter bytes,
// the request block, and the device wait (completion, count-down, abort, time-out,
// failed read) with the wait cursor begun and ended once on every path.
#include <gtest/gtest.h>

#include <cstring>

#include "fakedevice.h"
#include "kivmstack.h"
#include "qemfixture.h"
#include "recordingmain.h"
#include "testcmd.h"

using qemfixture::Instance;
using vesk::testing::FakeDevice;
using vesk::testing::SteppedClock;

namespace qemmain_testwait_test {

std::string u8(uint8_t v) { return FakeDevice::u8(v); }
std::string u32(uint32_t v) { return FakeDevice::u32(v); }

std::string nvBlock() {
    std::string b(KIV_NVRAM_SIZE, '\0');
    b.replace(27, 4, u32(10000));
    b.replace(31, 4, u32(61440));
    return b;
}

std::string state(uint32_t init, uint32_t post = 0, uint32_t change = 0) {
    return u32(0) + u32(init) + u32(0) + u32(0) + u32(post) + u32(change) + u32(0);
}

// The state of a device that has the request and has not taken it up yet.
std::string notTakenUp() { return state(0, 0, 1); }

FakeDevice::Script cp() { return FakeDevice::Script().open("ControlPanel"); }

int count(const std::vector<qemhost::HookCall> &calls, const std::string &hook) {
    int n = 0;
    for (const auto &c : calls)
        n += c.hook == hook ? 1 : 0;
    return n;
}

class InitMain : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(in.loaded()) << in.error();
        in.host().setStrict(true);
        IopSetTestPort(device.port());
        MiStCommPrefs *p = SharedGlobal.CommPrefs;
        snprintf(p->NetworkAddr, sizeof p->NetworkAddr, "127.0.0.1");
        p->ConnectTimeout = 5.0f;
        p->SockBufsize = 61440;
        SharedGlobal.RemoteRunStopInBit = 1;
        SharedGlobal.RemoteRunningOutBit = 7;
        SharedGlobal.RemoteAlarmOutBit = 8;
        SharedGlobal.RemoteRAMMemLowOutBit = 9;
        SharedGlobal.RemotePCMMemLowOutBit = 10;
        SharedGlobal.RemoteRAMMemLowPercent = 12.5f;
        SharedGlobal.RemotePCMMemLowPercent = 20.0f;
        SharedGlobal.DIO_RemoteRunStopInBit = 9;
        SharedGlobal.DIO_RemoteRunningOutBit = 5;
        SharedGlobal.DIO_RemoteAlarmOutBit = 6;
        SharedGlobal.DIO_RemoteRAMMemLowOutBit = 7;
        SharedGlobal.DIO_RemotePCMMemLowOutBit = 8;
        SharedGlobal.DIO_RemoteRAMMemLowPercent = 5.0f;
        SharedGlobal.DIO_RemotePCMMemLowPercent = 6.0f;
    }
    void TearDown() override {
        NetNodeClose(&SharedGlobal);
        IopSetTestPort(0);
        EXPECT_EQ(device.failures(), "");
        for (const auto &n : in.host().unscripted())
            ADD_FAILURE() << "unscripted question: " << n.text;
    }
    void openNetwork() {
        device.add(cp().expect("N" + u8(1)).send(nvBlock()));
        ASSERT_EQ(PQemMain->OpenNetwork(), 1);
        in.host().clearRecords();
    }
    Instance in;
    FakeDevice device;
    SteppedClock clock{&device};
};

TKIVTestInitParms parmsOf(const char *test, const char *gps = "") {
    TKIVTestInitParms p{};
    snprintf(p.TestName, sizeof p.TestName, "%s", test);
    snprintf(p.GPSClockBoard, sizeof p.GPSClockBoard, "%s", gps);
    p.RefShuntSize = 244;
    p.UserTriggers[0] = 1;
    p.UserTriggers[3] = 0x1ff; // only the low byte goes to the device
    return p;
}

// The block as the device must receive it, built field by field from the table.
std::string expectedParms(int source, int nodeType, const std::string &setup, const std::string &test,
                          const std::string &gps) {
    std::string b(KIV_RUNPARMS_SIZE, '\0');
    auto put32 = [&](size_t off, uint32_t v) { b.replace(off, 4, u32(v)); };
    auto putF = [&](size_t off, float v) { b.replace(off, 4, FakeDevice::f32(v)); };
    put32(0, static_cast<uint32_t>(nodeType));
    b[4] = static_cast<char>(source);
    if (source == 1) {
        b[8] = 1, b[12] = 7, b[13] = 8, b[14] = 9, b[15] = 10;
        putF(16, 12.5f), putF(20, 20.0f);
    } else {
        b[8] = 9, b[12] = 5, b[13] = 6, b[14] = 7, b[15] = 8;
        putF(16, 5.0f), putF(20, 6.0f);
    }
    b[24] = 1;
    b[27] = static_cast<char>(0xff);
    b.replace(48, setup.size(), setup);
    b.replace(304, test.size(), test);
    b.replace(316, test.size(), test);
    put32(420, 244);
    put32(432, 3);
    put32(436, 150);
    b.replace(444, gps.size(), gps);
    return b;
}

TEST_F(InitMain, RunParametersAndRequestBytes) {
    struct Case {
        const char *name;
        uint16_t source;
        int nodeType;
        const char *test;
        const char *gps;
    } cases[] = {
        {"stand alone, processor board bits", 1, 1, "test", ""},
        {"slave of three, DIO bits", 2, 2, "test_2_3", ""},
        {"no remote control takes the DIO values", 0, 6, "test_99_99", "DIOGPS1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        openNetwork();
        std::string request(KIV_RUNREQUEST_SIZE, '\0');
        request.replace(4, 4, u32(1));
        device.add(cp()
                       .expect("P" + u8(2) + expectedParms(c.source, c.nodeType, "bench", c.test, c.gps))
                       .send(u8(0))
                       .expect("R" + u8(2) + request)
                       .send(u8(0))
                       .expect("r" + u8(1))
                       .send(state(1)));
        TKIVTestInitParms p = parmsOf(c.test, c.gps);
        EXPECT_EQ(PQemMain->DoInit_Main(&p, "bench", c.source, c.nodeType), 1);
        PQemMain->CloseNetwork();
        EXPECT_TRUE(in.host().notices().empty());
    }
}

TEST_F(InitMain, DeviceWait) {
    struct Case {
        const char *name;
        int pending;         // polls answered "not yet" (initialised but post-run tasks, or not initialised)
        bool done;           // then one poll that completes
        bool cut;            // the device drops the link instead
        int progressAnswer;  // what the count-down display answers
        int result;
        int creates, updates;
        int lastUpdate;      // seconds shown by the last update
        int timeouts;
    } cases[] = {
        {"at the first poll", 0, true, false, 1, 1, 0, 0, -1, 0},
        {"within 15 s: no count-down", 30, true, false, 1, 1, 0, 0, -1, 0},
        {"past 15 s: count-down once", 31, true, false, 1, 1, 1, 1, 14, 0},
        {"time-out after 30 s", 61, false, false, 1, 0, 1, 31, 0, 1},
        {"user aborts the count-down", 31, false, false, 0, 0, 1, 1, 14, 0},
        {"failed read", 3, false, true, 1, 0, 0, 0, -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        openNetwork();
        in.host().setProgressAnswer(c.progressAnswer);
        std::string request(KIV_RUNREQUEST_SIZE, '\0');
        request.replace(4, 4, u32(1));
        FakeDevice::Script script = cp();
        script.expect("P" + u8(2) + expectedParms(1, 3, "s", "test", "")).send(u8(0));
        script.expect("R" + u8(2) + request).send(u8(0));
        // Not yet: either the request not taken up, or initialised with the post-run tasks busy.
        for (int i = 0; i < c.pending; ++i)
            script.expect("r" + u8(1)).send(i % 2 ? state(1, 1) : notTakenUp());
        if (c.done)
            script.expect("r" + u8(1)).send(state(1));
        if (c.cut)
            script.expect("r" + u8(1)).cut();
        device.add(std::move(script));
        TKIVTestInitParms p = parmsOf("test");
        const uint32_t before = clock.waited();
        EXPECT_EQ(PQemMain->DoInit_Main(&p, "s", 1, 3), c.result);
        PQemMain->CloseNetwork();
        const auto &calls = in.host().hookCalls();
        EXPECT_EQ(count(calls, "InitKIVWait"), 1);
        EXPECT_EQ(count(calls, "ExitKIVWait"), 1);
        EXPECT_EQ(count(calls, "CreateWaitProgress"), c.creates);
        EXPECT_EQ(count(calls, "UpdateWaitProgress"), c.updates);
        EXPECT_EQ(count(calls, "DestroyWaitProgress"), c.creates);
        int last = -1;
        bool exitBeforeCreate = true;
        bool exited = false;
        for (const auto &call : calls) {
            if (call.hook == "UpdateWaitProgress")
                last = static_cast<int>(call.value);
            if (call.hook == "ExitKIVWait")
                exited = true;
            if (call.hook == "CreateWaitProgress") {
                exitBeforeCreate = exited;
                // 30 s shown, flag 1.
                EXPECT_EQ(call.value, 301);
                EXPECT_NE(call.text.find("Waiting for Test Control Response"), std::string::npos);
            }
        }
        EXPECT_TRUE(exitBeforeCreate);
        EXPECT_EQ(last, c.lastUpdate);
        int timeouts = 0;
        for (const auto &n : in.host().notices())
            timeouts += n.text.find("timed out on a KIV control task") != std::string::npos ? 1 : 0;
        EXPECT_EQ(timeouts, c.timeouts);
        // One 500 ms pause before every poll (a dropped link adds the link's own waits).
        if (c.cut)
            continue;
        const int polls = c.pending + (c.done || c.cut ? 1 : 0);
        EXPECT_EQ(clock.waited() - before, 500u * static_cast<uint32_t>(polls));
    }
}

// The device shows the request taken up (no change pending) and no test: the request is
// read back. Still asked for, the device is slow and the wait goes on; asked for no more,
// the device dropped it, and that is told at once with the device's own reasons (here
// the PC card it could not write), read from its status, with no time-out message.
TEST_F(InitMain, ARequestTakenUpWithoutATestIsReadBack) {
    std::string asked(KIV_RUNREQUEST_SIZE, '\0');
    asked.replace(4, 4, u32(1));
    const std::string none(KIV_RUNREQUEST_SIZE, '\0');
    std::string status = state(0) + std::string(KIV_RUNPARMS_SIZE, '\0') + std::string(KIV_PCMCONFIG_SIZE, '\0');
    status += u32(1000000) + u32(2000) + u32(1u << 17) + u32(0) + u32(0) + u32(0) + u32(0);
    struct Case {
        const char *name;
        std::vector<std::string> backs; // requests read back, one per poll that shows no test
        bool dropped;
        int result;
        int polls;
    } cases[] = {
        {"held: a slow device, then the test", {asked, asked}, false, 1, 3},
        {"dropped at the first poll", {none}, true, 0, 1},
        {"held, then dropped", {asked, none}, true, 0, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        openNetwork();
        FakeDevice::Script script = cp();
        script.expect("P" + u8(2) + expectedParms(1, 3, "s", "test", "")).send(u8(0));
        script.expect("R" + u8(2) + asked).send(u8(0));
        for (const auto &back : c.backs)
            script.expect("r" + u8(1)).send(state(0)).expect("R" + u8(1)).send(back);
        if (c.dropped)
            script.expect("?").send(status);
        else
            script.expect("r" + u8(1)).send(state(1));
        device.add(std::move(script));
        TKIVTestInitParms p = parmsOf("test");
        const uint32_t before = clock.waited();
        EXPECT_EQ(PQemMain->DoInit_Main(&p, "s", 1, 3), c.result);
        PQemMain->CloseNetwork();
        EXPECT_EQ(clock.waited() - before, 500u * static_cast<uint32_t>(c.polls));
        std::vector<std::string> texts;
        for (const auto &n : in.host().notices())
            texts.push_back(n.text);
        auto told = [&](const std::string &part) {
            return std::any_of(texts.begin(), texts.end(),
                               [&](const std::string &t) { return t.find(part) != std::string::npos; });
        };
        EXPECT_EQ(told("Test initialize has been aborted by the KIV!"), c.dropped) << ::testing::PrintToString(texts);
        EXPECT_EQ(told("PCMAccessError"), c.dropped) << ::testing::PrintToString(texts);
        EXPECT_FALSE(told("timed out on a KIV control task"));
        EXPECT_EQ(texts.size(), c.dropped ? 2u : 0u) << ::testing::PrintToString(texts);
    }
}

}  // namespace qemmain_testwait_test
