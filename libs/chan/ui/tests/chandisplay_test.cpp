// The live display entries: the rate check before any traffic, and the road of wait
// message, node, preparation and sub-link closed in order when a step fails. Page 2's
// calibration on the same device: a run that reads the board and a check that plots.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "dlg_fixture.h"
#include "boardstack.h"
#include "devicemodel.h"
#include "fakedevice.h"
#include "kivmstack.h"
#include "qem_hardmods.h"
#include "qemmsiop.h"

QEM_CAPI int BridgeDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, void *record, float value,
                           int32_t flag);
QEM_CAPI int32_t XDMS_HILEVDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                   int32_t flag);
QEM_CAPI int32_t XDMS_DIGBWIDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                    int32_t flag);
QEM_CAPI int32_t XDMS_ISOTCDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                   int32_t flag);
QEM_CAPI int32_t XDMS_STDTCDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                   int32_t flag);
QEM_CAPI int32_t XDMS_UDBINDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                   int32_t flag);
QEM_CAPI int32_t XDMS_UDBINInit(_genchan *c);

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
        // The hardware library joins the global scope, as the program loads it.
        hard = dlopen(QEMMSHRD_PATH, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(hard, nullptr) << dlerror();
        if (auto dllMain = reinterpret_cast<BOOL (*)(HINSTANCE, DWORD, LPVOID)>(dlsym(hard, "DllMain")))
            dllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
        ASSERT_TRUE(host.loadMessages(QEMMSHRD_MESSAGE_FILE));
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
        if (hard != nullptr) {
            if (auto dllMain = reinterpret_cast<BOOL (*)(HINSTANCE, DWORD, LPVOID)>(dlsym(hard, "DllMain")))
                dllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
            dlclose(hard);
        }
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
    void *hard = nullptr;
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

TEST_F(ChanDisplay, TypeEntriesTakeTheSameRoadUnderTheirOwnNames) {
    // Every display kind, the spectrum too, goes to the node, which is not there.
    IopSetTestPort(1);
    struct Case {
        const char *name; // in the wait message
        std::function<_genchan *()> make;
        int32_t (*entry)(_genchan *, _netnode *, long, int32_t, float, int32_t);
    };
    const Case cases[] = {
        {"High Level", [&] { return hilev("h1", "hl1.c01", 1000.0f); }, XDMS_HILEVDisplay},
        {"Isolated Thermocouple", [&] { return thermo(110, "t1", "itc1.t01", 1.0f); }, XDMS_ISOTCDisplay},
        {"Thermocouple", [&] { return thermo(113, "t2", "stc1.a01", 1.0f); }, XDMS_STDTCDisplay},
        {"Universal Digital Input",
         [&] { return placedChan("XDMS_UDBIN", XDMS_UDBINInit, "u1", "udb1.pc01A", "MS_UDB", 1000.0f, "Frequency", "Hz"); },
         XDMS_UDBINDisplay},
    };
    for (const Case &k : cases) {
        for (int kind : {1, 2, 3}) {
            // The universal digital inputs refuse the FFT plot before the road.
            if (k.entry == XDMS_UDBINDisplay && kind == 3) continue;
            SCOPED_TRACE(testing::Message() << k.name << " " << kind);
            _genchan *c = k.make();
            // Slow channels' scope and spectrum are refused before the road: not these.
            c->SampleRate = 1000.0f;
            _netnode n = node();
            n.ConnectTimeout = 0.2f;
            events.clear();
            for (int i = 0; i < 3; ++i) drv.answerBox(IDOK);
            EXPECT_EQ(k.entry(c, &n, 0, kind, 100000.0f, 0), 0);
            EXPECT_EQ(events, (std::vector<std::string>{"wait " + F("TEXT_CHAN_DISPLAY_SETUP", k.name),
                                                        "wait closed"}));
        }
    }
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

TEST_F(ChanDisplay, CleanRunsStartSamplingThenStopIt) {
    using F = FakeDevice;
    TBaseModuleEntry mods[1] = {};
    snprintf(mods[0].name, sizeof mods[0].name, "MS_BRIDGE");
    snprintf(mods[0].prefix, sizeof mods[0].prefix, "MS_BRIDGE");
    g->HardMods = mods;
    g->NumHardMods = 1;
    _genhard *h = bridgeBoard("BRG1", {1, 2, 3});
    snprintf(h->SerialNum, sizeof h->SerialNum, "QXBRG.01-1");
    std::vector<unsigned char> modRec(sizeof(_bridgemod), 0);
    h->ModRec = modRec.data();
    std::string ecn = "Kelto_ECNRecord";
    ecn.resize(16, '\0');
    ecn += "V1.0" + F::u32(0) + F::u32(0);
    struct Case {
        int kind;
        uint8_t option; // buffered sampling for the scope
    };
    for (const Case &k : {Case{1, 0}, Case{2, 1}}) {
        SCOPED_TRACE(k.kind);
        _genchan *c = bridge("D1", "BRG1.c03", 1000.0f);
        auto *r = static_cast<_bridgexdcr *>(c->XdcrRec);
        r->Excitation = 5;
        r->BridgeType = 3;
        r->BridgeResist = 350;
        r->GageFactor = 2;
        r->BridgeFactor = 1;
        r->ExcitProportional = 0; // the amplifier's slope then stays 1
        void *sel = nullptr;
        ASSERT_EQ(GetHLSFilterParms(nullptr, 100000, g.get(), "D1", r->Filter, 1000, 200, &sel), 1);
        std::string block(KIV_BRIDGE_XDCR_SIZE, '\0');
        ASSERT_EQ(BridgeXdcrConstruct(c, r, 100000, 1000, sel, block.data()), 1);
        std::string word = F::cstr("BRG1") + F::u32(1u << 2);
        for (int w = 1; w < 8; ++w) word += F::u32(0);
        const std::string devs = F::u8(1) + word + F::u8(0);
        std::string applied = block;
        applied.replace(436, 4, F::f32(4.98f));
        device.add(F::Script().open("ControlPanel").expect("N" + F::u8(1)).send(nodeBlock()));
        device.add(F::Script().open("FileTransfer").expect(F::u32(0) + "D" + F::cstr("\\hsfilter\\")).send(
            F::cstr("one.cof") + F::cstr("")));
        device.add(F::Script()
                       .open("ControlPanel")
                       .expect("Q")
                       .send(F::cstr("BRG1") + F::cstr("") + F::u8(0))
                       .expect("H" + F::cstr("BRG1"))
                       .send(F::cstr("BRGQX01") + F::cstr("v1.1") + F::cstr("QXBRG.01-1") + F::u16(0) + F::u16(0) +
                             F::u16(1))
                       .expect("i" + F::cstr("BRG1"))
                       .send(F::u32(3))
                       .expect("J" + F::u32(3) + F::u8(1))
                       .send(F::u8(1) + F::u32(static_cast<uint32_t>(ecn.size())) + ecn)
                       .expect("T" + F::u8(13) + F::u8(2) + devs + block)
                       .send(F::u8(0))
                       .expect("A" + F::u8(13) + F::u8(2) + devs + F::f32(-10) + F::f32(10) + F::f32(1) + F::f32(0) +
                               F::f32(0))
                       .send(F::u8(0))
                       // The display asks for the excitation the board applies.
                       .expect("T" + F::u8(13) + F::u8(1) + devs)
                       .send(applied));
        device.add(F::Script()
                       .open("ControlPanel")
                       .expect("S" + F::u8(13) + F::u8(k.option) + F::u8(1) + word + F::u8(0))
                       .send(F::u8(0))
                       .expect("s" + F::u8(13) + F::u8(1) + word + F::u8(0))
                       .send(F::u8(0)));
        _netnode n = node();
        events.clear();
        // The display is closed before its first tick, which then ends it without a read.
        drv.onDialog(k.kind == 1 ? 410 : 412, [&](CDialog &d) {
            drv.pump();
            drv.click(d, IDCANCEL);
            drv.advance(250);
        });
        EXPECT_EQ(BridgeDisplay(c, &n, 0, k.kind, c->XdcrRec, 100000.0f, 0), 1) << (boxTexts().empty() ? "" : boxTexts()[0]);
        EXPECT_EQ(events, (std::vector<std::string>{"wait " + setupText(), "wait closed"}));
        EXPECT_EQ(g->CommLink->Link, nullptr);
    }
    g->HardMods = nullptr;
    g->NumHardMods = 0;
}

} // namespace

namespace {

// Bridge page 2's Calibrate on the device: the channel has no calibration and both steps
// read their signal on the board, so the run opens the channel's node, asks the device
// for its state and rate, lists the filter files, checks the board, sends the blocks
// and reads each value after its prompt. The run fills the table and locks it with the
// bridge configuration; a later check reads the board again and opens the slope plot
// once, leaving the record as the run left it.
class PageCalibration : public ChanDisplay {
protected:
    using F = FakeDevice;
    void SetUp() override {
        ChanDisplay::SetUp();
        if (HasFatalFailure()) return;
        snprintf(mods[0].name, sizeof mods[0].name, "MS_BRIDGE");
        snprintf(mods[0].prefix, sizeof mods[0].prefix, "MS_BRIDGE");
        g->HardMods = mods;
        g->NumHardMods = 1;
        // The page finds the channel's node by name in the setup's node list.
        NetNodeClose(g.get());
        snprintf(netNode.NodeName, sizeof netNode.NodeName, "127.0.0.1");
        netNode.ConnectTimeout = 10;
        netNode.SockBufsize = 61440;
        g->NodeList = &netNode;
        _genhard *h = bridgeBoard("BRG1", {1, 2, 3}, "127.0.0.1");
        snprintf(h->SerialNum, sizeof h->SerialNum, "QXBRG.01-1");
        modRec.assign(sizeof(_bridgemod), 0);
        h->ModRec = modRec.data();
    }
    void TearDown() override {
        if (g) {
            g->HardMods = nullptr;
            g->NumHardMods = 0;
            g->NodeList = nullptr;
        }
        ChanDisplay::TearDown();
    }
    _genchan *channel() {
        _genchan *c = bridge("Q1", "BRG1.c03");
        snprintf(c->NodeName, sizeof c->NodeName, "127.0.0.1");
        auto *r = static_cast<_bridgexdcr *>(c->XdcrRec);
        r->BridgeType = 3;
        r->BridgeResist = 350;
        r->GageFactor = 2;
        r->BridgeFactor = 1;
        r->ExcitProportional = 0; // the amplifier's slope then stays 1
        r->DoLeadWireCorr = 0;     // read values take no lead-wire correction
        r->Gen.Step[0] = {0, 0.0f, 0.0f};
        r->Gen.Step[1] = {0, 1000.0f, 0.0f};
        return c;
    }
    static std::string status() {
        std::string b(7 * 4 + 456 + 76, '\0');
        for (uint32_t w : {1000000u, 2000u, 0u, 0u, 3u, 4096u, 1u}) b += F::u32(w);
        return b;
    }
    // The device's side of one run or check that reads the two values given.
    void script(_genchan *c, float zero, float span) {
        auto *r = static_cast<_bridgexdcr *>(c->XdcrRec);
        void *sel = nullptr;
        float calRate = 0.0f;
        ASSERT_EQ(GetHLSCalFilterParms(nullptr, 100000, g.get(), "Q1", &calRate, &sel), 1);
        std::string block(KIV_BRIDGE_XDCR_SIZE, '\0');
        ASSERT_EQ(BridgeXdcrConstruct(c, r, 100000, calRate, sel, block.data()), 1);
        std::string word = F::cstr("BRG1") + F::u32(1u << 2);
        for (int w = 1; w < 8; ++w) word += F::u32(0);
        const std::string devs = F::u8(1) + word + F::u8(0);
        std::string ecn = "Kelto_ECNRecord";
        ecn.resize(16, '\0');
        ecn += "V1.0" + F::u32(0) + F::u32(0);
        device.add(F::Script().open("ControlPanel").expect("N" + F::u8(1)).send(nodeBlock()));
        // The setup task: no test initialised, the setup's master rate.
        device.add(F::Script().open("ControlPanel").expect("?").send(status()));
        device.add(F::Script().open("ControlPanel").expect("N" + F::u8(1)).send(nodeBlock()));
        device.add(F::Script().open("FileTransfer").expect(F::u32(0) + "D" + F::cstr("\\hsfilter\\")).send(
            F::cstr("one.cof") + F::cstr("")));
        device.add(F::Script()
                       .open("ControlPanel")
                       .expect("Q")
                       .send(F::cstr("BRG1") + F::cstr("") + F::u8(0))
                       .expect("H" + F::cstr("BRG1"))
                       .send(F::cstr("BRGQX01") + F::cstr("v1.1") + F::cstr("QXBRG.01-1") + F::u16(0) + F::u16(0) +
                             F::u16(1))
                       .expect("i" + F::cstr("BRG1"))
                       .send(F::u32(3))
                       .expect("J" + F::u32(3) + F::u8(1))
                       .send(F::u8(1) + F::u32(static_cast<uint32_t>(ecn.size())) + ecn)
                       .expect("T" + F::u8(13) + F::u8(2) + devs + block)
                       .send(F::u8(0))
                       .expect("A" + F::u8(13) + F::u8(3) + devs + F::f32(-10) + F::f32(10) + F::f32(1) +
                               F::f32(0) + F::f32(0))
                       .send(F::u8(0)));
        const std::string value = "V" + F::u8(13) + F::u8(2) + devs;
        device.add(F::Script()
                       .open("ControlPanel")
                       .expect(value)
                       .send(F::f32(zero))
                       .expect("?")
                       .send(status())
                       .expect(value)
                       .send(F::f32(span))
                       .expect("?")
                       .send(status()));
        // Each reading is asked for first.
        drv.answerBox(IDOK);
        drv.answerBox(IDOK);
    }
    // Runs page 2 with the script.
    void page(_genchan *c, const std::function<void(CDialog &)> &script) {
        int back = 0, flag = 1;
        CDlgBridgePage2 p(485, nullptr, c, c->XdcrRec, &back, &flag, kSetAll);
        drv.onDialog(485, script);
        p.DoModal();
    }
    // The readings the device was asked for, over all sessions so far.
    size_t readings() const {
        size_t n = 0;
        for (const auto &s : device.sessions())
            for (size_t at = s.received.find("V" + F::u8(13) + F::u8(2)); at != std::string::npos;
                 at = s.received.find("V" + F::u8(13) + F::u8(2), at + 1))
                ++n;
        return n;
    }

    TBaseModuleEntry mods[1] = {};
    _netnode netNode{};
    std::vector<unsigned char> modRec;
};

TEST_F(PageCalibration, RunReadsTheBoardLocksTheTableAndACheckPlotsOnce) {
    _genchan *c = channel();
    auto *x = static_cast<_genxdcr *>(c->XdcrRec);
    int plots = 0;
    std::string deviation;
    page(c, [&](CDialog &d) {
        ASSERT_TRUE(enabled(d, IDC_CALMODE1));
        ASSERT_NO_FATAL_FAILURE(script(c, 0.002f, 0.007f));
        drv.click(d, IDC_CALIBRATE);
        EXPECT_EQ(device.failures(), "");
        EXPECT_EQ(readings(), 2u);
        // Each reading was asked for with the engineering value it stands for.
        ASSERT_EQ(drv.boxes.size(), 2u);
        EXPECT_NE(drv.boxes[0].text.find("0.00000 microstrain"), std::string::npos) << drv.boxes[0].text;
        EXPECT_NE(drv.boxes[1].text.find("1000.00 microstrain"), std::string::npos) << drv.boxes[1].text;
        // 1000 units over 5 mV read on the board, through (2 mV, 0).
        EXPECT_NEAR(x->CalSlope / 200000.0f, 1.0f, 1e-4f);
        EXPECT_NEAR(x->CalIntercept, -400.0f, 0.05f);
        EXPECT_FLOAT_EQ(x->Step[0].SigValue, 0.002f);
        EXPECT_FLOAT_EQ(x->Step[1].SigValue, 0.007f);
        EXPECT_STRNE(c->CalDate, "");
        EXPECT_EQ(text(d, IDC_CALDATE), c->CalDate);
        EXPECT_EQ(text(d, IDC_CALSIG2), "0.007");
        for (int id : {IDC_CALMODE1, IDC_CALMODE2, IDC_CALENG1, IDC_CALENG2, IDC_CALSIG1, IDC_CALSIG2,
                       IDC_BRIDGETYPE, IDC_BRIDGERES, IDC_EXCITATION})
            EXPECT_FALSE(enabled(d, id)) << id;
        EXPECT_TRUE(enabled(d, IDC_CALIBRATE));
        EXPECT_EQ(g->CommLink->Link, nullptr);

        // The check reads the board again (1 mV off at the span) and plots what it found.
        const std::string date = c->CalDate;
        const float slope = x->CalSlope;
        drv.onDialog(400, [&](CDialog &options) {
            EXPECT_EQ(drv.check(item(options, 15603)->m_hWnd), BST_CHECKED);
            drv.click(options, IDOK);
        });
        drv.onDialog(401, [&](CDialog &plot) {
            ++plots;
            deviation = text(plot, 16208);
            drv.click(plot, IDOK);
        });
        ASSERT_NO_FATAL_FAILURE(script(c, 0.002f, 0.008f));
        drv.click(d, IDC_CALIBRATE);
        EXPECT_EQ(device.failures(), "");
        EXPECT_EQ(readings(), 4u);
        EXPECT_EQ(c->CalDate, date);
        EXPECT_EQ(x->CalSlope, slope);
        EXPECT_FALSE(enabled(d, IDC_CALMODE1));
        EXPECT_FALSE(enabled(d, IDC_BRIDGETYPE));
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(plots, 1);
    EXPECT_EQ(deviation.find("Max Deviation = 0 "), std::string::npos) << deviation;
    EXPECT_NE(deviation.find("Max Deviation = "), std::string::npos) << deviation;
}

} // namespace

namespace {

// The bit-wise input display on a modelled device: the processor board's I/O word comes
// from the device's non-volatile block.
class BitwiseDisplay : public ChanDisplay {
protected:
    void SetUp() override {
        ChanDisplay::SetUp();
        if (HasFatalFailure()) return;
        device.set_responder(&model);
        model.setExtension(&stack);
        stack.add(vesk::testing::BoardStack::processor("mpb1"));
        model.state().nvram = nodeBlock();
    }
    void TearDown() override {
        model.setExtension(nullptr);
        ChanDisplay::TearDown();
    }
    void ioWord(uint16_t word) {
        model.state().nvram[23] = static_cast<char>(word & 0xff);
        model.state().nvram[24] = static_cast<char>(word >> 8);
    }
    vesk::testing::DeviceModel model;
    vesk::testing::BoardStack stack;
};

TEST_F(BitwiseDisplay, AllOutputProcessorBoardEndsBeforeTheTester) {
    std::vector<int> free;
    for (int n = 1; n <= 28; ++n) free.push_back(n);
    bridgeBoard("mpb1", free, "Node1", "MS_MPB");
    _genchan *c = bitwise(1, "mpb1.bwi", 100.0f);
    setID(c, "in1");
    static_cast<_digbwixdcr *>(c->XdcrRec)->Bits[0] = 1;
    ioWord(0x3ff);
    _netnode n = node();
    drv.answerBox(IDOK);
    // The preparation skips its board checks (the last argument), as a run's display does.
    EXPECT_EQ(XDMS_DIGBWIDisplay(c, &n, 0, 1, 100000.0f, 1), 0);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{T("TEXT_DLG_NO_INPUT_BITS")});
    EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONSTOP));
    EXPECT_EQ(events, (std::vector<std::string>{"wait " + F("TEXT_CHAN_DISPLAY_SETUP", "Digital Input"),
                                                "wait closed"}));
    // The transducer block went to the board, sampling never started, the link is closed.
    const auto requests = stack.requests();
    ASSERT_EQ(requests.size(), 1u) << testing::PrintToString(requests);
    EXPECT_EQ(requests[0].rfind("T 1 mpb1", 0), 0u) << requests[0];
    for (const auto &e : model.events()) EXPECT_NE(e.request.rfind("S", 0), 0u) << e.request;
    EXPECT_EQ(g->CommLink->Link, nullptr);
}

TEST_F(BitwiseDisplay, ScopeAndSpectrumOpenNoConnection) {
    _genchan *c = bitwise(1, "mpb1.bwi", 100.0f);
    for (int kind : {2, 3}) {
        SCOPED_TRACE(kind);
        _netnode n = node();
        drv.answerBox(IDOK);
        EXPECT_EQ(XDMS_DIGBWIDisplay(c, &n, 0, kind, 100000.0f, 0), 0);
    }
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(device.sessions().empty());
}

} // namespace
