// Sub-links, the wait for a reply and the bytes of every framing helper.
#include "link_fixture.h"

namespace linktest {
namespace framing_test {

// The device and block lists are filled per test and destroyed in TearDown before the base
// fixture's teardown runs.
class Framing : public LinkTest {
protected:
    void TearDown() override {
        DevListDest(&devices);
        PtrListDest(&blocks);
        LinkTest::TearDown();
    }
    // "LLB1" with word 0 = 0x10.
    std::string entry(const char *id, uint32_t word0) {
        // The id with its NUL, then eight u32 words, word0 first and seven zeros after it; for
        // "LLB1" that is 5 + 32 = 37 bytes.
        std::string e = cstr(id) + u32(word0);
        for (int i = 1; i < 8; ++i)
            e += u32(0);
        return e;
    }
    _devList *devices = nullptr;
    _ptrList *blocks = nullptr;
};

TEST_F(Framing, StartGroupBytes) {
    DevListAdd(&devices, "LLB1", 0, 0x10);
    const std::string req = "S" + u8(3) + u8(1) + u8(1) + entry("LLB1", 0x10) + u8(0);
    // Letter, three one-byte fields, the 37-byte entry and a closing zero byte: 42 in all.
    ASSERT_EQ(req.size(), 4u + 5 + 32 + 1);
    control(cp().expect(req).send(u8(0)));
    EXPECT_EQ(StartKIVGroup(comm(), 3, 1, devices, 1), 1);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
    // The device received exactly req as its first request.
    EXPECT_EQ(request(0), req);
}

struct GroupCase {
    const char *name;
    char letter;
    std::string head; // after the letter
};

TEST_F(Framing, StopRezeroAndClockBytes) {
    DevListAdd(&devices, "HLB1", 0, 0xff);
    DevListAdd(&devices, "HLB2", 1, 0x1);
    // The hand-built HLB2 entry has 0 in word 0 and 1 in word 1: the expected bytes put each
    // DevListAdd value in the word its middle argument selects, as HLB1 (0, 0xff) fills word 0.
    std::string list = entry("HLB1", 0xff) + cstr("HLB2") + u32(0) + u32(1);
    for (int i = 2; i < 8; ++i)
        list += u32(0);
    const std::string stop = "s" + u8(2) + u8(2) + list + u8(0);
    const std::string rezero = "0" + u8(2) + u8(2) + list + u8(0);
    // Stop and rezero are answered with u8(0) and the clock requests with u8(1); SetKIVMsrClock(1)
    // sends "O" with 1 and SetKIVMsrClock(0) sends "O" with 2.
    control(cp().expect(stop).send(u8(0)).expect(rezero).send(u8(0)).expect("O" + u8(1)).send(u8(1)).expect("O" + u8(2)).send(u8(1)));
    EXPECT_EQ(StopKIVGroup(comm(), 2, 2, devices), 1);
    EXPECT_EQ(RezeroKIVGroup(comm(), 2, 2, devices), 1);
    EXPECT_EQ(SetKIVMsrClock(comm(), 1), 1);
    EXPECT_EQ(SetKIVMsrClock(comm(), 0), 1);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

TEST_F(Framing, GroupListsTheDeviceWouldRefuseAreNotSent) {
    DevListAdd(&devices, "LLB1", 0, 1);
    struct Case {
        int kind, count, result;
    } cases[] = {{3, 0, 1}, {0, 1, 0}, {16, 1, 0}, {255, 1, 0}, {3, 2, 0}, {3, -1, 0}};
    control(cp());
    for (const Case &c : cases) {
        EXPECT_EQ(StartKIVGroup(comm(), c.kind, c.count, devices, 1), c.result) << c.kind << " " << c.count;
        EXPECT_EQ(StopKIVGroup(comm(), c.kind, c.count, devices), c.result);
        EXPECT_EQ(RezeroKIVGroup(comm(), c.kind, c.count, devices), c.result);
        EXPECT_EQ(GetKIVGroupBlocks('T', c.kind, comm(), c.count, devices, nullptr, 4), c.result);
        EXPECT_EQ(SetKIVGroupBlocks('T', c.kind, 2, comm(), c.count, devices, nullptr, 4), c.result);
        // A refusal leaves the link status at 0.
        EXPECT_EQ(link()->KIVLinkStatus, 0u);
    }
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
    // Nothing was sent, not even for the count-0 case that returned 1.
    EXPECT_EQ(request(0), "");
}

TEST_F(Framing, GroupGetFillsEachBlockAndAShortOneStops) {
    DevListAdd(&devices, "LLB1", 0, 7);
    char a[4] = {}, b[4] = {}, c[4] = {};
    PtrListAdd(&blocks, a);
    PtrListAdd(&blocks, b);
    PtrListAdd(&blocks, c);
    const std::string req = "T" + u8(3) + u8(1) + u8(1) + entry("LLB1", 7) + u8(0);
    // The first reply fills all three 4-byte blocks; the second has only 10 bytes before the cut,
    // so c would get 2 of its 4.
    control(cp().expect(req).send("AAAABBBBCCCC").expect(req).send("aaaabbbbcc").cut());
    EXPECT_EQ(GetKIVGroupBlocks('T', 3, comm(), 1, devices, blocks, 4), 1);
    EXPECT_EQ(std::string(c, 4), "CCCC");
    // The short reply fails the get with status 5, but a and b are filled before it stops.
    EXPECT_EQ(GetKIVGroupBlocks('T', 3, comm(), 1, devices, blocks, 4), 0);
    EXPECT_EQ(link()->KIVLinkStatus, 5u);
    EXPECT_EQ(std::string(a, 4), "aaaa");
    EXPECT_EQ(std::string(b, 4), "bbbb");
    EXPECT_EQ(ControlLinkClose(shared.get()), 5u);
}

// The device answers a record for each of the three channels: a get with no block to
// take them is refused unsent, or the records would be read as the next request's reply.
TEST_F(Framing, GroupGetWithNoBlocksForSelectedChannelsIsRefused) {
    DevListAdd(&devices, "LLB1", 0, 7);
    // The device script never answers; the check is that no request was recorded at all.
    control(cp().stall());
    EXPECT_EQ(GetKIVGroupBlocks('T', 3, comm(), 1, devices, nullptr, 4), 0);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
    EXPECT_EQ(request(0), "");
}

TEST_F(Framing, GroupSetSendsEveryBlockAndAShortWriteSendsNothing) {
    DevListAdd(&devices, "LLB1", 0, 7);
    const char a[4] = {'a', 'a', 'a', 'a'}, b[4] = {'b', 'b', 'b', 'b'}, c[4] = {'c', 'c', 'c', 'c'};
    PtrListAdd(&blocks, const_cast<char *>(a));
    PtrListAdd(&blocks, const_cast<char *>(b));
    PtrListAdd(&blocks, const_cast<char *>(c));
    const std::string head = "T" + u8(3) + u8(2) + u8(1) + entry("LLB1", 7) + u8(0);
    // Only the expected bytes are scripted: the head and all three blocks in one request, with no
    // reply.
    control(cp().expect(head + "aaaabbbbcccc"));
    EXPECT_EQ(SetKIVGroupBlocks('T', 3, 2, comm(), 1, devices, blocks, 4), 1);
    // The request may take the head, the first block and half the second.
    IopSetRequestCap(static_cast<uint32_t>(head.size()) + 6);
    // With the cap the write comes up short, so the call returns 0 with status 6.
    EXPECT_EQ(SetKIVGroupBlocks('T', 3, 2, comm(), 1, devices, blocks, 4), 0);
    EXPECT_EQ(link()->KIVLinkStatus, 6u);
    // The cap goes back to 0 before the close.
    IopSetRequestCap(0);
    EXPECT_EQ(ControlLinkClose(shared.get()), 6u);
    // Only the first, complete request reached the device; the capped one sent nothing.
    EXPECT_EQ(request(0), head + "aaaabbbbcccc");
}

TEST_F(Framing, BlockGetAndSet) {
    // GetKIVBlock sends its letter and 1 and then reads exactly the given length; SetKIVBlock
    // sends its letter, 2 and the data.
    control(cp().expect("N" + u8(1)).send("12345").expect("P" + u8(2) + "abc").send(u8(0)));
    char buf[5];
    EXPECT_EQ(GetKIVBlock('N', comm(), buf, 5), 1);
    EXPECT_EQ(std::string(buf, 5), "12345");
    EXPECT_EQ(SetKIVBlock('P', comm(), "abc", 3), 1);
    // The acknowledgement is the caller's to read.
    EXPECT_EQ(link()->readByte(), 0);
}

TEST_F(Framing, AWaitWithTimeOutZeroStillWaitsTheReadTimeOut) {
    control(cp().stall());
    // A zero timeout still takes 10000 on the clock, while 30000 takes 30000.
    const uint32_t start = clock.now();
    EXPECT_EQ(ReadQueueReady(link(), 1, 0, "test"), 0);
    EXPECT_EQ(clock.now() - start, 10000u);
    const uint32_t again = clock.now();
    EXPECT_EQ(ReadQueueReady(link(), 1, 30000, "test"), 0);
    EXPECT_EQ(clock.now() - again, 30000u);
}

TEST_F(Framing, WaitEndsWhenTheBytesCome) {
    control(cp().expect("?").send("ab"));
    link()->writeByte('?');
    link()->Flush();
    // Two bytes are asked for and the device sends "ab", so the wait ends with 1.
    EXPECT_EQ(ReadQueueReady(link(), 2, 10000, "test"), 1);
}

TEST_F(Framing, UnansweredStartTimesOutWithStatus4) {
    DevListAdd(&devices, "LLB1", 0, 1);
    control(cp().stall());
    const uint32_t start = clock.now();
    EXPECT_EQ(StartKIVGroup(comm(), 3, 1, devices, 1), 0);
    // The start waits the same 10000 as a zero-timeout wait and closes with status 4.
    EXPECT_EQ(clock.now() - start, 10000u);
    EXPECT_EQ(ControlLinkClose(shared.get()), 4u);
    // The next sub-link works.
    device.add(cp().expect("O" + u8(1)).send(u8(1)));
    ASSERT_EQ(ControlLinkOpen(shared.get(), 1), 1);
    EXPECT_EQ(SetKIVMsrClock(comm(), 1), 1);
}

TEST_F(Framing, WriteOfDevListOnlyForKnownKinds) {
    DevListAdd(&devices, "X", 0, 1);
    // Kinds 0 and 16 write nothing and 15 writes the entry: "X", its NUL, word0 of 1 and seven
    // zero words; the 'E' shows that nothing else came before it.
    control(cp().expect(cstr("X") + u32(1) + std::string(28, '\0') + "E"));
    WriteDevList(link(), 0, devices);
    WriteDevList(link(), 16, devices);
    WriteDevList(link(), 15, devices);
    link()->writeByte('E');
    EXPECT_EQ(link()->Flush(), 1);
}

TEST_F(Framing, Tables) {
    // Types 101 to 121 map to kinds; 104 and every type outside that range give -1.
    const int kinds[][2] = {{101, 2}, {102, 3}, {103, 1}, {104, -1}, {105, 1}, {106, 1}, {107, 4}, {108, 6},
                            {109, 7}, {110, 5}, {111, 8}, {112, 9},  {113, 10}, {114, 11}, {115, 11}, {116, 11},
                            {117, 12}, {118, 13}, {119, 14}, {120, 15}, {121, 15}, {100, -1}, {122, -1}, {0, -1}};
    for (const auto &k : kinds)
        EXPECT_EQ(XdcrTypeToLinkBoardKind(k[0]), k[1]) << k[0];
    // One count per index 0 to 15; -1 lies outside the table and gives 0.
    const int counts[] = {0, 16, 16, 8, 128, 128, 254, 128, 8, 32, 0, 128, 16, 128, 0, 0};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(CDSIndexChannelCount(i), counts[i]) << i;
    EXPECT_EQ(CDSIndexChannelCount(-1), 0);
}

TEST_F(Framing, ClosingWithoutASubLinkGivesZero) {
    attach();
    // Closing a sub-link that was never opened returns status 0, and an open with no shared block
    // returns 0.
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
    EXPECT_EQ(RTPlotLinkClose(shared.get()), 0u);
    EXPECT_EQ(ControlLinkOpen(nullptr, 1), 0);
}

TEST_F(Framing, AFailedSubLinkOpenSaysSoOnlyWhenAsked) {
    attach();
    // Each script names its sub-link and cuts the connection, so both opens fail.
    device.add(FakeDevice::Script().name("ControlPanel").cut());
    // With 0 as the last argument the failure raises no notice; with 1 it raises the
    // communications error and leaves no link.
    EXPECT_EQ(ControlLinkOpen(shared.get(), 0), 0);
    EXPECT_TRUE(host.notices().empty());
    device.add(FakeDevice::Script().name("RealTimePlot").cut());
    EXPECT_EQ(RTPlotLinkOpen(shared.get(), 1), 0);
    EXPECT_EQ(link(), nullptr);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_EQ(host.notices()[0].text,
              "<[[TEXT_OPENCOMMERR]]>Could not open I/O link communications with the Vesk unit <127.0.0.1>.");
}

}  // namespace framing_test
} // namespace linktest
