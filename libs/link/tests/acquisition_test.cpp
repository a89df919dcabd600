// Parameter list arrays and acquisition starts and stops of card device sets and single
// connectors against the fake device.
#include "link_fixture.h"

#include "kivboards.h"
#include "kivparms.h"
#include "qem_items.h"

namespace linktest {
namespace acquisition_test {

// Builds one board entry as requests carry it: the board name as cstr encodes it, then eight
// 32-bit words that are all zero except word `word`, which holds `value`. For example,
// entry("DVB1", 0, 3) is the name followed by u32(3) and seven u32(0).
std::string entry(const std::string &board, int word, uint32_t value) {
    std::string out = cstr(board);
    for (int w = 0; w < 8; ++w)
        out += u32(w == word ? value : 0);
    return out;
}

// Each test fills a zeroed card device set through kind(). TearDown frees every kind's device and
// channel lists and the parameter list array, whether or not the test created that array.
class CardSet : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        // Value-initialising clears every count and list head, so no board from an earlier test is
        // seen by this one.
        set = TSpeKIVCardDevSet{};
    }
    void TearDown() override {
        for (int i = 0; i < KIV_CDS_COUNT; ++i) {
            DevListDest(&set.DevList[i]);
            PtrListDest(&set.ChanList[i]);
        }
        _TAPI_DeleteXdcrAmplParmsListArray(shared.get(), &set, lists);
        LinkTest::TearDown();
    }
    // One board of kind i with channels selected by the mask in word 0.
    void kind(int i, const char *board, uint32_t mask, int channels) {
        DevListAdd(&set.DevList[i], board, 0, mask);
        // DevCount and ChanCount are kept by hand next to the list, so callers pass a channel
        // count that matches the mask's set bits: mask 3 with 2 channels, mask 1 with 1.
        ++set.DevCount[i];
        set.ChanCount[i] += channels;
    }
    TSpeKIVCardDevSet set;
    // One list slot per card kind; each stays null until the create call fills the slots that have
    // boards.
    _ptrList *lists[KIV_CDS_COUNT] = {};
};

TEST_F(CardSet, ListArrayOfVehicleBusBankChannels) {
    std::string blocks;
    for (int k = 0; k < 2; ++k) {
        std::string b(28, '\0');
        // Each 28-byte block carries a float at byte 12. The test later finds 0.25 and -1.5 as the
        // intercepts of the first and second channel, so blocks map to channels in list order.
        b.replace(12, 4, FakeDevice::f32(k == 0 ? 0.25f : -1.5f));
        blocks += b;
    }
    // Set slot 13 goes out as board kind 14 in every request. Both A exchanges are answered with
    // the same two blocks.
    control(cp()
                .expect("A" + u8(14) + u8(1) + u8(1) + entry("DVB1", 0, 3) + u8(0))
                .send(blocks)
                .expect("T" + u8(14) + u8(3) + u8(1) + entry("DVB1", 0, 3) + u8(0))
                .send(u8(0))
                .expect("A" + u8(14) + u8(1) + u8(1) + entry("DVB1", 0, 3) + u8(0))
                .send(blocks));
    kind(13, "DVB1", 3, 2);
    _genxdcr x[2] = {};
    _genchan c[2] = {};
    char prefix[] = "XDMS_DIOVBB";
    // Two channels match mask 3. Each points at its own transducer record, so the two intercepts
    // can be told apart.
    for (int k = 0; k < 2; ++k) {
        c[k].Prefix = prefix;
        c[k].XdcrRec = &x[k];
        PtrListAdd(&set.ChanList[13], &c[k]);
    }
    EXPECT_EQ(_TAPI_CreateXdcrAmplParmsListArray(shared.get(), &set, lists), 1);
    for (int i = 0; i < KIV_CDS_COUNT; ++i)
        EXPECT_EQ(lists[i] == nullptr, i != 13) << i;
    EXPECT_EQ(_TAPI_UpdateXdcrAmplParmsListArray(shared.get(), &set, lists), 1);
    // This call gets no link object, so the intercepts it writes come from data the earlier calls
    // stored in the lists.
    _TAPI_UpdateCdsFromXdcrParmsListArray(nullptr, &set, lists);
    EXPECT_EQ(x[0].CalIntercept, 0.25f);
    EXPECT_EQ(x[1].CalIntercept, -1.5f);
    // Returns KIV_CDS_COUNT although only one slot held a list, and nulls that slot, so the
    // TearDown call that follows meets an all-null array.
    EXPECT_EQ(_TAPI_DeleteXdcrAmplParmsListArray(nullptr, nullptr, lists), KIV_CDS_COUNT);
    EXPECT_EQ(lists[13], nullptr);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

TEST_F(CardSet, EmptySetStartsOnlyTheClockAndStopsNothing) {
    // As the test name says, the start sends only the O 2 and O 1 pair, with no per-kind command,
    // and the stop sends nothing.
    control(cp().expect("O" + u8(2)).send(u8(1)).expect("O" + u8(1)).send(u8(1)));
    EXPECT_EQ(_TAPI_CreateXdcrAmplParmsListArray(shared.get(), &set, lists), 1);
    EXPECT_EQ(StartDataAcquisition(comm(), &set, 0), 1);
    EXPECT_EQ(StopDataAcquisition(comm(), &set), 1);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
    // The recorded request bytes are exactly the two O commands, so no start or stop command for
    // any kind went out.
    EXPECT_EQ(request(0), "O" + u8(2) + "O" + u8(1));
}

TEST_F(CardSet, ThermocouplesOnly) {
    // The start puts one S per kind between O 2 and O 1, and the 5 passed to StartDataAcquisition
    // travels as the byte after each kind. The stop then sends one s per kind and no O command.
    control(cp()
                .expect("O" + u8(2))
                .send(u8(1))
                .expect("S" + u8(5) + u8(5) + u8(1) + entry("ITB1", 0, 1) + u8(0))
                .send(u8(0))
                .expect("S" + u8(10) + u8(5) + u8(1) + entry("TCB1", 0, 2) + u8(0))
                .send(u8(0))
                .expect("O" + u8(1))
                .send(u8(1))
                .expect("s" + u8(5) + u8(1) + entry("ITB1", 0, 1) + u8(0))
                .send(u8(0))
                .expect("s" + u8(10) + u8(1) + entry("TCB1", 0, 2) + u8(0))
                .send(u8(0)));
    kind(8, "ITB1", 1, 1);
    kind(9, "TCB1", 2, 1);
    EXPECT_EQ(StartDataAcquisition(comm(), &set, 5), 1);
    EXPECT_EQ(StopDataAcquisition(comm(), &set), 1);
    EXPECT_TRUE(host.notices().empty());
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

// The HLB1 board in slot 1 is started, then the BRG1 board in slot 12, whose reply is cut. The
// LLB1 board in slot 3 is never sent, and neither is the closing O 1.
TEST_F(CardSet, FailedBridgeStartLeavesTheClockOff) {
    control(cp()
                .expect("O" + u8(2))
                .send(u8(1))
                .expect("S" + u8(2) + u8(0) + u8(1) + entry("HLB1", 0, 1) + u8(0))
                .send(u8(0))
                .expect("S" + u8(13) + u8(0) + u8(1) + entry("BRG1", 0, 1) + u8(0))
                .cut());
    kind(1, "HLB1", 1, 1);
    kind(12, "BRG1", 1, 1);
    kind(3, "LLB1", 1, 1);
    // A failed start returns 0 and posts exactly one notice; the cut link closes with a nonzero
    // status.
    EXPECT_EQ(StartDataAcquisition(comm(), &set, 0), 0);
    ASSERT_EQ(host.notices().size(), 1u);
    // rfind at position 0 returns 0 only when the notice text begins with the given text.
    EXPECT_EQ(host.notices()[0].text.rfind("<[[TEXT_MSR_CLOCK_OFF]]>An error has occurred while starting", 0), 0u);
    EXPECT_EQ(host.notices()[0].type, 257u);
    EXPECT_NE(ControlLinkClose(shared.get()), 0u);
}

TEST_F(CardSet, SingleStartsBracketTheClockWhereTheyMust) {
    // The connector picks the mask bit: c01 gives 1, c02 gives 2, c03 gives 4 and TCB1.b2 gives 1
    // << 17. The HSS1 and TCB1 starts sit between O 2 and O 1, while the HLB1 start and the BRG1
    // stop go out alone. The last argument travels as the byte after the kind, as the 1 for HSS1
    // shows.
    control(cp()
                .expect("S" + u8(2) + u8(0) + u8(1) + entry("HLB1", 0, 1) + u8(0))
                .send(u8(0))
                .expect("O" + u8(2))
                .send(u8(1))
                .expect("S" + u8(9) + u8(1) + u8(1) + entry("HSS1", 0, 4) + u8(0))
                .send(u8(0))
                .expect("O" + u8(1))
                .send(u8(1))
                .expect("O" + u8(2))
                .send(u8(1))
                .expect("S" + u8(10) + u8(0) + u8(1) + entry("TCB1", 0, 1u << 17) + u8(0))
                .send(u8(0))
                .expect("O" + u8(1))
                .send(u8(1))
                .expect("s" + u8(13) + u8(1) + entry("BRG1", 0, 2) + u8(0))
                .send(u8(0)));
    EXPECT_EQ(StartHiLevADC(comm(), "HLB1.c01", 0), 1);
    EXPECT_EQ(StartHlssADC(comm(), "HSS1.c03", 1), 1);
    EXPECT_EQ(StartStdTCADC(comm(), "TCB1.b2", 0), 1);
    EXPECT_EQ(StopBridgeADC(comm(), "BRG1.c02"), 1);
    EXPECT_EQ(StartLoLevADC(comm(), "LLB1.q", 0), 0); // refused unsent
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

}  // namespace acquisition_test
} // namespace linktest
