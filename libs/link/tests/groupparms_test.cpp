// Parameter blocks of groups and single connectors against the fake device.
#include "link_fixture.h"

#include "kivparms.h"

namespace linktest {
namespace groupparms_test {

// The device list bytes of one board with its mask words.
std::string entry(const std::string &board, std::initializer_list<std::pair<int, uint32_t>> words) {
    // Words not named stay zero, so every entry carries eight mask words after the board name; a
    // word named twice keeps its later value.
    uint32_t mask[8] = {};
    for (const auto &[w, v] : words)
        mask[w] = v;
    std::string out = cstr(board);
    for (uint32_t m : mask)
        out += u32(m);
    return out;
}

// Owns the device list and block list that each test fills; TearDown frees both before the base
// teardown runs, and a test may leave either null.
class GroupParms : public LinkTest {
protected:
    void TearDown() override {
        DevListDest(&devices);
        PtrListDest(&blocks);
        LinkTest::TearDown();
    }
    _devList *devices = nullptr;
    _ptrList *blocks = nullptr;
};

// Each group or file call with a count of zero returns 1 without writing anything. Because the
// script is empty, an empty first request and a close status of 0 at the end show that every call
// in this test, refused ones included, stopped before sending.
TEST_F(GroupParms, CountZeroSendsNothing) {
    control(cp());
    EXPECT_EQ(GetHiLevGrpXdcrParms(comm(), 0, nullptr, nullptr), 1);
    EXPECT_EQ(SetBridgeGrpXdcrParms(comm(), 0, nullptr, nullptr), 1);
    EXPECT_EQ(SetLoLevGrpAmplParms(0, comm(), 0, nullptr, nullptr), 1);
    EXPECT_EQ(MakeGenVirtChanFile(comm(), 107, 0, nullptr), 1);
    // A type code without a board kind: refused unsent.
    DevListAdd(&devices, "V1", 0, 1);
    char block[KIV_GENVIRT_XDCR_SIZE] = {};
    PtrListAdd(&blocks, block);
    // Type code 999 maps to no board kind, so both the block set and the file request return 0
    // before any bytes go out.
    EXPECT_EQ(SetGenVirtGrpXdcrParms(comm(), 999, 1, devices, blocks), 0);
    EXPECT_EQ(MakeGenVirtChanFile(comm(), 999, 1, devices), 0);
    // Unparsable connectors and bit-wise selectors outside 1-3: refused unsent.
    EXPECT_EQ(GetHiLevXdcrParms(comm(), "HLB1.x9", block), 0);
    EXPECT_EQ(GetGenBWIOXdcrParms(comm(), 4, "MPB1.bwo", block), 0);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
    EXPECT_EQ(request(0), "");
}

// A set that gets no reply waits for a time that depends on the board kind. On the fixture clock
// the bridge board waits 30000 and the high-level board 10000, and both end with close status 4.
TEST_F(GroupParms, SetWaitsByBoardKind) {
    std::string amp(20, 'a');
    control(cp()
                .expect("A" + u8(13) + u8(2) + u8(1) + entry("BRG1", {{0, 4}}) + u8(0) + amp)
                .stall());
    char block[20];
    memcpy(block, amp.data(), 20);
    // The script never answers, so the clock difference is exactly the wait that the call allows.
    uint32_t start = clock.now();
    EXPECT_EQ(SetBridgeAmplParms(1, comm(), "BRG1.c03", block), 0);
    EXPECT_EQ(clock.now() - start, 30000u);
    EXPECT_EQ(ControlLinkClose(shared.get()), 4u);

    // A fresh script and a reopened link give the second command a session of its own after the
    // first one closed.
    device.add(cp().expect("A" + u8(2) + u8(2) + u8(1) + entry("HLB1", {{0, 1}}) + u8(0) + std::string(24, 'h')).stall());
    ASSERT_EQ(ControlLinkOpen(shared.get(), 1), 1);
    char hi[24];
    memset(hi, 'h', sizeof hi);
    start = clock.now();
    EXPECT_EQ(SetHiLevAmplParms(comm(), "HLB1.c01", hi), 0);
    EXPECT_EQ(clock.now() - start, 10000u);
    EXPECT_EQ(ControlLinkClose(shared.get()), 4u);
}

// Single-connector calls build the same group request as a one-board list. Low-level connector c1
// lands on bit 4 of word 0 and c4 on bit 7. The first argument changes the second request byte: 0
// gives 3 and 5 gives 2.
TEST_F(GroupParms, CentreFlagAndMasks) {
    const std::string lo(20, 'l');
    const std::string virt(KIV_GENVIRT_XDCR_SIZE, 'v');
    control(cp()
                .expect("A" + u8(3) + u8(3) + u8(1) + entry("LLB1", {{0, 1u << 4}}) + u8(0) + lo)
                .send(u8(0))
                .expect("A" + u8(3) + u8(2) + u8(1) + entry("LLB1", {{0, 1u << 7}}) + u8(0) + lo)
                .send(u8(0))
                .expect("T" + u8(4) + u8(1) + u8(1) + entry("VB1", {{1, 1u << 7}}) + u8(0))
                .send(virt)
                .expect("T" + u8(11) + u8(1) + u8(1) + entry("DIO1", {{1, 4}}) + u8(0))
                .send(std::string(KIV_GENDIGPC_XDCR_SIZE, 'd'))
                .expect("T" + u8(4) + u8(3) + u8(2) + entry("VB1", {{0, 3}}) + entry("VB2", {{0, 1}}) + u8(0))
                .send(u8(0)));
    char block[KIV_GENVIRT_XDCR_SIZE];
    memcpy(block, lo.data(), 20);
    EXPECT_EQ(SetLoLevAmplParms(0, comm(), "LLB1.c1", block), 1);
    EXPECT_EQ(SetLoLevAmplParms(5, comm(), "LLB1.c4", block), 1);
    // Connector v40 is index 39, which is word 39/32 = 1 and bit 39%32 = 7, so the mask is 1<<7 in
    // word 1.
    EXPECT_EQ(GetGenVirtXdcrParms(comm(), 107, "VB1.v40", block), 1);
    EXPECT_EQ(std::string(block, sizeof block), virt);
    char dio[KIV_GENDIGPC_XDCR_SIZE];
    EXPECT_EQ(GetGenDigPCXdcrParms(comm(), 2, "DIO1.bpc1", dio), 1);
    DevListAdd(&devices, "VB1", 0, 3);
    DevListAdd(&devices, "VB2", 0, 1);
    // The file request carries the board count and each board's mask taken from the device list,
    // and the single zero byte in reply counts as success.
    EXPECT_EQ(MakeGenVirtChanFile(comm(), 107, 2, devices), 1);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

// The device sends two whole 24-byte blocks and 3 bytes of a third, then cuts the link. The call
// returns 0, but the first two blocks keep what was read, and the close status after the cut is 5.
TEST_F(GroupParms, ShortThirdBlockKeepsTheFirstTwo) {
    const std::string b1(24, '1'), b2(24, '2');
    control(cp()
                .expect("A" + u8(9) + u8(1) + u8(1) + entry("HSS1", {{0, 7}}) + u8(0))
                .send(b1 + b2 + "333")
                .cut());
    DevListAdd(&devices, "HSS1", 0, 7);
    char blocks3[3][24] = {};
    for (auto &b : blocks3)
        PtrListAdd(&blocks, b);
    EXPECT_EQ(GetHlssGrpAmplParms(comm(), 1, devices, blocks), 0);
    EXPECT_EQ(std::string(blocks3[0], 24), b1);
    EXPECT_EQ(std::string(blocks3[1], 24), b2);
    EXPECT_EQ(ControlLinkClose(shared.get()), 5u);
}

}  // namespace groupparms_test
} // namespace linktest
