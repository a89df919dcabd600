// The live display entries: the rate check before any traffic, and the road of wait
// message, node, preparation and sub-link closed in order when a step fails.
#include <gtest/gtest.h>

#include "dlg_fixture.h"
#include "fakedevice.h"
#include "kivmstack.h"
#include "qemmsiop.h"

QEM_CAPI int BridgeDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, void *record, float value,
                           int32_t flag);

namespace {

using dlgtest::DlgTest;
using vesk::testing::FakeDevice;

// What the road did, in order: wait messages opened and closed, links opened.
std::vector<std::string> *g_events = nullptr;
int RecordWaitOpen(void **handle, const char *text) {
    if (g_events != nullptr) g_events->push_back(std::string("wait ") + text);
    *handle = reinterpret_cast<void *>(1);
    return 1;
}
int RecordWaitClose(void *) {
    if (g_events != nullptr) g_events->push_back("wait closed");
    return 1;
}

class ChanDisplay : public DlgTest {
protected:
    void SetUp() override {
        IopSetTestPort(device.port());
        DlgTest::SetUp();
        if (HasFatalFailure()) return;
        g_events = &events;
        SetInitKIVWaitMsgProc(RecordWaitOpen);
        SetExitKIVWaitMsgProc(RecordWaitClose);
        ASSERT_NE(CreateMiStCommObject(g.get()), nullptr);
        g->CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "127.0.0.1", 5000, 61440);
        ASSERT_NE(g->CommLink->Network, nullptr);
    }
    void TearDown() override {
        g_events = nullptr;
        if (g && g->CommLink != nullptr) {
            CloseSubLink(g.get());
            NetNodeClose(g.get());
            FreeMiStCommObject(g.get());
            DestroyNetworkObject();
            g->CommLink = nullptr;
        }
        IopSetTestPort(0);
        EXPECT_EQ(device.failures(), "");
        DlgTest::TearDown();
    }
    _netnode node() {
        // The network object starts out open; the display opens the node itself.
        NetNodeClose(g.get());
        _netnode n{};
        snprintf(n.NodeName, sizeof n.NodeName, "127.0.0.1");
        n.ConnectTimeout = 10;
        n.SockBufsize = 61440;
        return n;
    }
    static std::string nodeBlock() {
        std::string nv(KIV_NVRAM_SIZE, '\0');
        nv[23] = static_cast<char>(992 & 0xff);
        nv[24] = static_cast<char>(992 >> 8);
        nv.replace(27, 4, FakeDevice::u32(10000));
        nv.replace(31, 4, FakeDevice::u32(61440));
        return nv;
    }
    std::string setupText() const { return F("TEXT_CHAN_DISPLAY_SETUP", "Bridge"); }
    std::vector<std::string> events;
    FakeDevice device;
};

TEST_F(ChanDisplay, SlowScopeIsRefusedBeforeAnyTraffic) {
    _genchan *c = bridge("b1", "br1.c01", 2.5f);
    _netnode n = node();
    drv.answerBox(IDOK);
    EXPECT_EQ(BridgeDisplay(c, &n, 0, 2, c->XdcrRec, 100000.0f, 0), 0);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_SCOPE_NOT_AVAIL", 5.0)});
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(device.sessions().empty());
}

TEST_F(ChanDisplay, NodeThatCannotOpenEndsTheDisplay) {
    // The DVM has no rate limit: the same channel goes on to the node, which is not there.
    IopSetTestPort(1);
    _genchan *c = bridge("b1", "br1.c01", 2.5f);
    _netnode n = node();
    n.ConnectTimeout = 0.2f;
    for (int i = 0; i < 3; ++i) drv.answerBox(IDOK);
    EXPECT_EQ(BridgeDisplay(c, &n, 0, 1, c->XdcrRec, 100000.0f, 0), 0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "wait " + setupText());
    EXPECT_EQ(events[1], "wait closed");
}

TEST_F(ChanDisplay, FailedPreparationClosesWaitMessageAndNode) {
    // The filter is unknown to the tables: the preparation refuses after the node opened.
    _genchan *c = bridge("b1", "br1.c01", 1000.0f);
    snprintf(static_cast<_bridgexdcr *>(c->XdcrRec)->Filter, 32, "Chebyshev 4P");
    device.add(FakeDevice::Script().open("ControlPanel").expect("N" + FakeDevice::u8(1)).send(nodeBlock()));
    _netnode n = node();
    for (int i = 0; i < 3; ++i) drv.answerBox(IDOK);
    EXPECT_EQ(BridgeDisplay(c, &n, 0, 1, c->XdcrRec, 100000.0f, 0), 0);
    ASSERT_EQ(events.size(), 2u) << (events.empty() ? "" : events[0]);
    EXPECT_EQ(events[1], "wait closed");
    // The preparation said why; the node was open by then and is closed again.
    ASSERT_FALSE(drv.boxes.empty());
    EXPECT_NE(drv.boxes[0].text.find("Chebyshev 4P"), std::string::npos) << drv.boxes[0].text;
    EXPECT_TRUE(device.wait_sessions(1));
    EXPECT_EQ(g->CommLink->Link, nullptr);
}

} // namespace
