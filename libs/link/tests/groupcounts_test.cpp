// The group commands hold the caller's count of values, blocks or words to the channels
// their masks select, which is what the device answers: a count that differs is refused
// before anything is sent, and a reply longer than the masks ask for fails instead of
// being read as the next request's.
#include "link_fixture.h"

#include <functional>

#include "kivparms.h"
#include "qem_items.h"

namespace linktest {
namespace {

std::string entry(const std::string &board, uint32_t word0) {
    std::string out = cstr(board);
    for (int w = 0; w < 8; ++w)
        out += u32(w == 0 ? word0 : 0);
    return out;
}

class GroupCounts : public LinkTest {
protected:
    void TearDown() override {
        DevListDest(&devices);
        PtrListDest(&list);
        LinkTest::TearDown();
    }
    _devList *devices = nullptr;
    _ptrList *list = nullptr;
};

// Three high-level channels (bits 0, 1 and 5) and a low-level board's channel 3.
TEST_F(GroupCounts, ACountOtherThanTheMasksSelectIsRefusedUnsent) {
    static float values[8];
    static char blocks[4][KIV_HILEV_XDCR_SIZE];
    struct Case {
        const char *what;
        uint32_t mask;       // mask word 0 of the one board
        int n;               // the caller's count
        std::function<int(MiStCommObject *, _devList *, _ptrList *, int)> call;
    } cases[] = {
        {"values, one short", 0x23, 2,
         [](MiStCommObject *c, _devList *d, _ptrList *, int n) { return GetHiLevGrpVoltages(c, n, nullptr, 1, d, values); }},
        {"values, one over", 0x23, 4,
         [](MiStCommObject *c, _devList *d, _ptrList *, int n) { return GetHiLevGrpVoltages(c, n, nullptr, 1, d, values); }},
        {"values, bits past the board", 0x10003, 3,
         [](MiStCommObject *c, _devList *d, _ptrList *, int n) { return GetHiLevGrpVoltages(c, n, nullptr, 1, d, values); }},
        {"counters of the processor board", 0x0f, 4,
         [](MiStCommObject *c, _devList *d, _ptrList *, int n) { return GetGenDigPCGrpValues(c, 1, n, nullptr, 1, d, values); }},
        {"blocks read, one short", 0x23, 2,
         [](MiStCommObject *c, _devList *d, _ptrList *l, int) { return GetHiLevGrpXdcrParms(c, 1, d, l); }},
        {"blocks written, one over", 0x23, 4,
         [](MiStCommObject *c, _devList *d, _ptrList *l, int) { return SetHiLevGrpXdcrParms(c, 1, d, l); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DevListDest(&devices);
        PtrListDest(&list);
        DevListAdd(&devices, "B1", 0, c.mask);
        for (int i = 0; i < c.n; ++i)
            PtrListAdd(&list, blocks[i]);
        host.clearRecords();
        control(cp().stall());
        EXPECT_EQ(c.call(comm(), devices, list, c.n), 0);
        EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
        ASSERT_EQ(host.notices().size(), 1u);
        EXPECT_NE(host.notices()[0].text.find("Illegal card count!"), std::string::npos);
        DestroyNetworkObject();
        comm()->Network = nullptr;
    }
    // Nothing of any request went out.
    ASSERT_TRUE(device.wait_sessions(std::size(cases)));
    for (const auto &s : device.sessions())
        EXPECT_EQ(s.received, std::string("ControlPanel") + '\0');
}

// The device answers more than the masks ask for: the command fails (status 1) rather
// than leave the rest to be read as the next reply.
TEST_F(GroupCounts, AReplyLongerThanAskedFails) {
    DevListAdd(&devices, "B1", 0, 0x3);
    const std::string v = "V" + u8(2) + u8(1) + entry("B1", 0x3) + u8(0);
    const std::string t = "T" + u8(2) + u8(1) + u8(1) + entry("B1", 0x3) + u8(0);
    const std::string block(KIV_HILEV_XDCR_SIZE, 'b');
    control(cp()
                .expect(v).send(FakeDevice::f32(1) + FakeDevice::f32(2))
                .expect(v).send(FakeDevice::f32(1) + FakeDevice::f32(2) + FakeDevice::f32(3))
                .expect(t).send(block + block + u8(0)));
    float values[3] = {};
    EXPECT_EQ(GetHiLevGrpVoltages(comm(), 2, nullptr, 1, devices, values), 1);
    EXPECT_EQ(link()->KIVLinkStatus, 0u);
    EXPECT_EQ(GetHiLevGrpVoltages(comm(), 2, nullptr, 1, devices, values), 0);
    EXPECT_EQ(link()->KIVLinkStatus, static_cast<uint32_t>(KIVLINK_READ));
    link()->KIVLinkStatus = 0;
    char blocks[2][KIV_HILEV_XDCR_SIZE];
    PtrListAdd(&list, blocks[0]);
    PtrListAdd(&list, blocks[1]);
    EXPECT_EQ(GetHiLevGrpXdcrParms(comm(), 1, devices, list), 0);
    EXPECT_EQ(ControlLinkClose(shared.get()), static_cast<uint32_t>(KIVLINK_READ));
}

} // namespace
} // namespace linktest
