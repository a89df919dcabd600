// The channel name list of the group operations and the group meter's refusals that
// need no device: counts, names, nodes, the channels a meter cannot show and null meters.
#include "chan_fixture.h"

namespace {

using namespace chantest;

class Group : public ChanTest {
protected:
    std::vector<std::string> parse(int mode, const char *node, int count, const char *names, int *result) {
        TSharedGlobal *inst = g.get();
        _ptrList *list = nullptr;
        *result = CHN(_TAPI_Group_ParseChannels)(&inst, mode, node, count, names, &list);
        std::vector<std::string> out;
        for (_ptrList *p = list; p != nullptr; p = p->next)
            out.push_back(static_cast<_genchan *>(p->data)->IDs[0]);
        PtrListDest(&list);
        return out;
    }
};

TEST_F(Group, NameLists) {
    add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H1", "HLB1.c01", "Node1");
    add("XDMS_DIGBWI", 106, sizeof(_digbwixdcr), "D1", "MPB.b01", "Node1");
    add("XDMS_BRIDGE", 118, sizeof(_bridgexdcr), "B1", "BR1.c01", "Node1");
    add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "O1", "HLB1.c01", "Node2");
    struct Case {
        int mode;
        int count;
        const char *names;
        std::vector<std::string> ids;
        const char *error; // null: none
    };
    const Case cases[] = {
        {2, 3, "H1 D1 B1", {"H1", "D1", "B1"}, nullptr},
        // The meter leaves out what it cannot show, silently.
        {1, 3, "H1 D1 B1", {"H1", "B1"}, nullptr},
        // Names after the count are ignored.
        {2, 1, "B1 H1", {"B1"}, nullptr},
        {2, 3, "H1 B1", {}, "TAPI Error: Unable to find 3 channels in chs_list"},
        {2, 2, "H1  B1", {}, "TAPI Error: Channel \"\" not defined in setup"},
        {0, 1, "h1", {}, "TAPI Error: Channel \"h1\" not defined in setup"},
        {2, 2, "H1 O1", {}, "TAPI Error: Channel \"O1\" not on node Node1"},
    };
    for (const Case &c : cases) {
        host.clearRecords();
        int result = -1;
        EXPECT_EQ(parse(c.mode, "Node1", c.count, c.names, &result), c.ids) << c.names;
        EXPECT_EQ(result, static_cast<int>(c.ids.size())) << c.names;
        if (c.error == nullptr) {
            EXPECT_TRUE(host.notices().empty()) << c.names;
        } else {
            ASSERT_EQ(texts().size(), 1u) << c.names;
            EXPECT_EQ(texts()[0], c.error);
        }
    }
}

TEST_F(Group, MeterCountsAndNullMeters) {
    TSharedGlobal *inst = g.get();
    for (int count : {0, 257, -1}) {
        host.clearRecords();
        EXPECT_EQ(CHN(TAPI_GroupDVM_Create)(&inst, "Node1", count, "H1"), nullptr);
        ASSERT_EQ(texts().size(), 1u);
        EXPECT_EQ(texts()[0], "DVM channel count must be between 1 and 256");
    }
    // 256 names are accepted: the meter goes on to the device (here: no node to open).
    host.clearRecords();
    std::string names;
    for (int n = 1; n <= 256; ++n) {
        const std::string id = "C" + std::to_string(n);
        add("XDMS_HILEV", 101, sizeof(_hilevxdcr), id.c_str(), "HLB1.c01");
        names += (n > 1 ? " " : "") + id;
    }
    EXPECT_EQ(CHN(TAPI_GroupDVM_Create)(&inst, "Node1", 256, names.c_str()), nullptr);
    for (const auto &t : texts()) EXPECT_EQ(t.find("DVM channel count"), std::string::npos) << t;
    float v[1] = {0}, lo[1] = {0}, hi[1] = {0};
    EXPECT_EQ(CHN(TAPI_GroupDVM_Read)(nullptr, v), 0);
    EXPECT_EQ(CHN(TAPI_GroupDVM_SetUnitsMode)(nullptr, 0), 0);
    EXPECT_EQ(CHN(TAPI_GroupDVM_GetSatLimits)(nullptr, lo, hi), 0);
    EXPECT_EQ(CHN(TAPI_GroupDVM_Destroy)(nullptr), 0);
    // A list with no channel makes no meter; a list handed over is freed.
    _ptrList *list = nullptr;
    EXPECT_EQ(CHN(_TAPI_GroupDVM_Create)(1, 0, &list, nullptr, -1, 1, 100000, 0), nullptr);
}

} // namespace
