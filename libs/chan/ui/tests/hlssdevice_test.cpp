// The smart module utilities on the fake device: the hardware check before the dialog,
// programming (the text each module receives, a refused module, a cut connection),
// blinking a module's LEDs on the stepped clock, and its characterization block; page 2's
// displays and calibration on the board.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "calentries.h"
#include "fakedevice.h"
#include "hlss_fixture.h"
#include "kivmstack.h"
#include "msgtable.h"
#include "qemdates.h"
#include "qemmsiop.h"
#include "smartmods.h"

QEM_CAPI int32_t XDMS_HLSSDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                  int32_t flag);

namespace {

using namespace hlsstest;
using vesk::testing::FakeDevice;
using vesk::testing::SteppedClock;
namespace smart = vesk::testing::smart;

constexpr int IDC_UTILLIST = 15009;
constexpr int IDC_OPTBLANK = 16533;
constexpr int IDC_OPTLED = 16534;
constexpr int IDC_OPTCHARDATA = 16537;

// The wait-for-exit display of the LED loop: its texts and the states it was shown, and
// how many updates it allows before the user ends it.
std::vector<std::string> *g_display = nullptr;
int g_updatesLeft = 0;
int OnCreate(void **handle, const char *text) {
    if (g_display != nullptr) g_display->push_back(std::string("open ") + text);
    *handle = reinterpret_cast<void *>(1);
    return 1;
}
int OnUpdate(void *, int state) {
    if (g_display != nullptr) g_display->push_back("state " + std::to_string(state));
    return g_updatesLeft-- > 0 ? 1 : 0;
}
int OnDestroy(void *) {
    if (g_display != nullptr) g_display->push_back("closed");
    return 1;
}

class HlssDevice : public HlssTest {
protected:
    void SetUp() override {
        IopSetTestPort(device.port());
        HlssTest::SetUp();
        if (HasFatalFailure()) return;
        hard = dlopen(QEMMSHRD_PATH, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(hard, nullptr) << dlerror();
        if (auto dllMain = reinterpret_cast<BOOL (*)(HINSTANCE, DWORD, LPVOID)>(dlsym(hard, "DllMain")))
            dllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
        ASSERT_TRUE(host.loadMessages(QEMMSHRD_MESSAGE_FILE));
        snprintf(hardMods[0].name, sizeof hardMods[0].name, "MS_HLSS");
        snprintf(hardMods[0].prefix, sizeof hardMods[0].prefix, "MS_HLSS");
        g->HardMods = hardMods;
        g->NumHardMods = 1;
        ASSERT_NE(CreateMiStCommObject(g.get()), nullptr);
        g->CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "127.0.0.1", 5000, 61440);
        ASSERT_NE(g->CommLink->Network, nullptr);
        NetNodeClose(g.get());
        snprintf(node.NodeName, sizeof node.NodeName, "127.0.0.1");
        node.ConnectTimeout = 10;
        node.SockBufsize = 61440;
        g_display = &display;
        SetCreateWaitForExitProc(OnCreate);
        SetUpdateWaitForExitProc(OnUpdate);
        SetDestroyWaitForExitProc(OnDestroy);
    }
    void TearDown() override {
        g_display = nullptr;
        SetCreateWaitForExitProc(nullptr);
        SetUpdateWaitForExitProc(nullptr);
        SetDestroyWaitForExitProc(nullptr);
        PtrListDest(&sel);
        if (g && g->CommLink != nullptr) {
            CloseSubLink(g.get());
            NetNodeClose(g.get());
            FreeMiStCommObject(g.get());
            DestroyNetworkObject();
            g->CommLink = nullptr;
        }
        IopSetTestPort(0);
        EXPECT_EQ(device.failures(), "");
        HlssTest::TearDown();
        if (hard != nullptr) {
            if (auto dllMain = reinterpret_cast<BOOL (*)(HINSTANCE, DWORD, LPVOID)>(dlsym(hard, "DllMain")))
                dllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
            dlclose(hard);
        }
    }
    static std::string nodeBlock() {
        std::string nv(KIV_NVRAM_SIZE, '\0');
        nv[23] = static_cast<char>(992 & 0xff);
        nv[24] = static_cast<char>(992 >> 8);
        nv.replace(27, 4, FakeDevice::u32(10000));
        nv.replace(31, 4, FakeDevice::u32(61440));
        return nv;
    }
    void scriptNodeOpen() { device.add(FakeDevice::Script().open("ControlPanel").expect("N" + FakeDevice::u8(1)).send(nodeBlock())); }
    // The channels on SS1 as the fixture's modules carry them.
    void channels() {
        half = hlss("half", "SS1.c02", 2, kHalfSN);
        tc = hlss("tc", "SS1.c05", 5, kTCSN);
        PtrListAdd(&sel, half);
        PtrListAdd(&sel, tc);
    }
    std::vector<smart::Module> modules() const {
        return {{2, 2, kHalfSN, "v1.0", ""}, {5, 5, kTCSN, "v1.0", ""}};
    }
    // The text the module of the channel receives today, with its pass-through entries.
    std::string textOf(_genchan *c) {
        char date[16] = "**/**/**", pattern[16] = "**/**/**";
        GetCurrDate(date, pattern);
        _ptrList *user = nullptr, *pass = nullptr;
        HlssUserDataList(c, date, &user);
        KeyValueListCopy(&pass, HlssModuleAt(c)->UserData);
        std::string t;
        EXPECT_TRUE(HlssUserDataText(user, pass, &t));
        KeyValueListDest(&user);
        KeyValueListDest(&pass);
        return t;
    }
    // The dialog after the hardware check, the script run in it.
    void openUtilities(const std::function<void(CDialog &)> &script) {
        scriptNodeOpen();
        FakeDevice::Script check = FakeDevice::Script().open("ControlPanel");
        smart::hardwareCheck(check, "SS1", {2, 5}, modules());
        device.add(check);
        drv.onDialog(IDD_SMARTMODUTILS, script);
        HlssSmartModProgram(2, sel, &node, 0);
    }
    FakeDevice device;
    void *hard = nullptr;
    TBaseModuleEntry hardMods[1] = {};
    _netnode node{};
    _ptrList *sel = nullptr;
    _genchan *half = nullptr, *tc = nullptr;
    std::vector<std::string> display;
};

TEST_F(HlssDevice, HardwareCheckKeepsTheDialogClosedOnAnotherModule) {
    channels();
    scriptNodeOpen();
    FakeDevice::Script check = FakeDevice::Script().open("ControlPanel");
    smart::hardwareCheck(check, "SS1", {2, 5}, {{2, 2, "SMSTRH1UA-0099", "v1.0", ""}, {5, 5, kTCSN, "v1.0", ""}});
    device.add(check);
    drv.answerBox(IDOK);
    HlssSmartModProgram(2, sel, &node, 0); // an unscripted 471 would fail the test
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_NE(drv.boxes[0].text.find("SMSTRH1UA-0099"), std::string::npos) << drv.boxes[0].text;
    EXPECT_TRUE(device.wait_sessions(2));
    for (const auto &s : device.sessions()) EXPECT_EQ(s.received.find("w" + FakeDevice::u8(9)), std::string::npos);
}

TEST_F(HlssDevice, ProgramWritesEachModulesTextAndCountsTheVerifiedOnes) {
    channels();
    openUtilities([&](CDialog &d) {
        EXPECT_EQ(drv.selection(item(d, IDC_UTILLIST)->m_hWnd), (std::vector<int>{0, 1}));
        scriptNodeOpen();
        FakeDevice::Script run = FakeDevice::Script().open("ControlPanel");
        smart::hardwareCheck(run, "SS1", {2}, modules());
        smart::userDataWrite(run, "SS1", 2, textOf(half), 0); // not acknowledged
        smart::hardwareCheck(run, "SS1", {5}, modules());
        smart::userDataWrite(run, "SS1", 5, textOf(tc), 1);
        device.add(run);
        drv.answerBox(IDOK);  // the verify failure
        drv.answerBox(IDYES); // go on with the others
        drv.answerBox(IDOK);  // summary
        drv.answerBox(IDOK);  // query advice
        drv.click(d, IDOK);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{F("TEXT_PROG_SM_NOVERIFY", "SS1.c02"), T("TEXT_DLG_SM_PROCEED_ASK"),
                                                    F("TEXT_DLG_SM_SUMMARY", 1L), T("TEXT_DLG_SM_QUERY_ADVICE")}));
}

TEST_F(HlssDevice, BlankWritesAnEmptyTextAndACutConnectionEndsTheRun) {
    channels();
    openUtilities([&](CDialog &d) {
        scriptNodeOpen();
        FakeDevice::Script run = FakeDevice::Script().open("ControlPanel");
        smart::hardwareCheck(run, "SS1", {2}, modules());
        smart::userDataWrite(run, "SS1", 2, "", 1);
        smart::hardwareCheck(run, "SS1", {5}, modules());
        run.expect("w" + FakeDevice::u8(9) + FakeDevice::cstr("SS1") + FakeDevice::u8(4) + FakeDevice::cstr("")).cut();
        device.add(run);
        drv.click(item(d, IDC_OPTBLANK)->m_hWnd);
        drv.answerBox(IDYES); // erase?
        for (int i = 0; i < 4; ++i) drv.answerBox(IDOK);
        drv.click(d, IDOK);
        drv.click(d, IDCANCEL);
    });
    const std::vector<std::string> texts = boxTexts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], T("TEXT_DLG_SM_BLANK_ASK"));
    // The link reports the cut; the summary counts the module done before it.
    EXPECT_NE(std::find(texts.begin(), texts.end(), F("TEXT_DLG_SM_SUMMARY", 1L)), texts.end());
}

TEST_F(HlssDevice, LedLocateBlinksOnTheSteppedClockUntilTheDisplayEnds) {
    channels();
    SteppedClock clock(&device);
    openUtilities([&](CDialog &d) {
        drv.clickRow(item(d, IDC_UTILLIST)->m_hWnd, 0);
        scriptNodeOpen();
        FakeDevice::Script run = FakeDevice::Script().open("ControlPanel");
        smart::hardwareCheck(run, "SS1", {2}, modules());
        for (int cycle = 0; cycle < 2; ++cycle) {
            smart::led(run, 1, "SS1", {2}, {0x5a}, 1);
            smart::led(run, 0, "SS1", {2}, {0x5a}, 1);
        }
        device.add(run);
        g_updatesLeft = 3; // on, off, on: the second cycle's "off" sees the end
        drv.click(item(d, IDC_OPTLED)->m_hWnd);
        const uint32_t before = clock.waited();
        drv.click(d, IDOK);
        EXPECT_EQ(clock.waited() - before, 100u + 1400u + 100u);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(display, (std::vector<std::string>{"open " + F("TEXT_DLG_SM_LOCATE", "SS1.c02"), "state 1", "state 0",
                                                 "state 1", "state 0", "closed"}));
    EXPECT_TRUE(drv.boxes.empty()) << boxTexts()[0];
}

TEST_F(HlssDevice, LedLocateWithoutAcknowledgementTellsTheGroup) {
    channels();
    openUtilities([&](CDialog &d) {
        scriptNodeOpen();
        FakeDevice::Script run = FakeDevice::Script().open("ControlPanel");
        smart::hardwareCheck(run, "SS1", {2, 5}, modules());
        smart::led(run, 1, "SS1", {2, 5}, {0x5a}, 0);
        device.add(run);
        g_updatesLeft = 10;
        drv.click(item(d, IDC_OPTLED)->m_hWnd);
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_DLG_SM_LOCATE_FAILED", "[Group]")});
}

TEST_F(HlssDevice, CharacterizationDataOfAThermocoupleModule) {
    channels();
    std::string block(kSmartTCCharBytes, '\0');
    block.replace(0, strlen(kTCSN), kTCSN);
    block.replace(32, 4, FakeDevice::f32(0.5f));
    block.replace(36, 4, FakeDevice::f32(-0.25f));
    block.replace(40, 2, FakeDevice::u16(static_cast<uint16_t>(-3)));
    block.replace(42, 2, FakeDevice::u16(12));
    block.replace(44, 4, "v3.1");
    openUtilities([&](CDialog &d) {
        drv.clickRow(item(d, IDC_UTILLIST)->m_hWnd, 1);
        scriptNodeOpen();
        FakeDevice::Script run = FakeDevice::Script().open("ControlPanel");
        smart::hardwareCheck(run, "SS1", {2, 5}, modules());
        smart::charData(run, "SS1", 5, 5, 1, block);
        device.add(run);
        drv.click(item(d, IDC_OPTCHARDATA)->m_hWnd);
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
        drv.click(d, IDCANCEL);
    });
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].caption, "Qem Info");
    EXPECT_EQ(drv.boxes[0].text, std::string("SN = ") + kTCSN +
                                     "\nCV = v3.1\nD/A Gain   = 0.5\nCJC Offset = -0.25\nA/D Offset = 12\n"
                                     "A/D Slope Deviation = -3\n");
}

// The display entry of a smart-module channel on the device: the meter and the scope send
// the channel's blocks after the board's hardware check, start sampling on the board
// and stop it when the display closes; a node that cannot open ends the road before any
// block; a scope too fast for the channel is refused before any traffic.
TEST_F(HlssDevice, DisplayRunsSendTheBlocksAfterTheHardwareCheck) {
    using F = FakeDevice;
    struct Case {
        int kind;
        int dialog;
        uint8_t option; // buffered sampling for the scope
    };
    for (const Case &k : {Case{1, 410, 0}, Case{2, 412, 1}}) {
        SCOPED_TRACE(k.kind);
        _genchan *c = hlss("D1", "SS1.c02", 2, kHalfSN);
        auto *r = rec(c);
        void *sel = nullptr;
        ASSERT_EQ(GetHLSFilterParms(nullptr, 100000, g.get(), "D1", r->Filter, 1000, r->BreakFreq, &sel), 1);
        std::string block(KIV_HLSS_XDCR_SIZE, '\0');
        ASSERT_EQ(HlssXdcrConstruct(c, r, 100000, 1000, sel, block.data()), 1);
        const std::string devs = F::u8(1) + smart::devices("SS1", {2}) + F::u8(0);
        scriptNodeOpen();
        device.add(F::Script().open("FileTransfer").expect(F::u32(0) + "D" + F::cstr("\\hsfilter\\")).send(
            F::cstr("one.cof") + F::cstr("")));
        F::Script prep = F::Script().open("ControlPanel");
        smart::hardwareCheck(prep, "SS1", {2}, modules());
        // The amplifier block's figures are the preparation's own: only its place is checked.
        prep.expect("T" + F::u8(9) + F::u8(2) + devs + block)
            .send(F::u8(0))
            .expect("A" + F::u8(9) + F::u8(2) + devs)
            .take(24)
            .send(F::u8(0))
            // The display asks for the excitation the board applies.
            .expect("T" + F::u8(9) + F::u8(1) + devs)
            .send(block);
        device.add(prep);
        const std::string word = smart::devices("SS1", {2});
        device.add(F::Script()
                       .open("ControlPanel")
                       // A smart-module board starts with the clock off.
                       .expect("O" + F::u8(2))
                       .send(F::u8(1))
                       .expect("S" + F::u8(9) + F::u8(k.option) + F::u8(1) + word + F::u8(0))
                       .send(F::u8(1))
                       .expect("O" + F::u8(1))
                       .send(F::u8(1))
                       .expect("s" + F::u8(9) + F::u8(1) + word + F::u8(0))
                       .send(F::u8(1)));
        _netnode n = node;
        drv.onDialog(k.dialog, [&](CDialog &d) {
            drv.pump();
            drv.click(d, IDCANCEL);
            drv.advance(250);
        });
        EXPECT_EQ(XDMS_HLSSDisplay(c, &n, 0, k.kind, 100000.0f, 0), 1) << (boxTexts().empty() ? "" : boxTexts()[0]);
        EXPECT_EQ(device.failures(), "");
        EXPECT_EQ(g->CommLink->Link, nullptr);
    }
}

// Page 2's Calibrate on the device for a direct input without calibration: both steps
// read the board, so the run asks the device for its state and rate, checks the board,
// sends the blocks at the calibration rate and reads each value after its prompt; the
// slope through the two readings and the date land in the record and on the page.
TEST_F(HlssDevice, PageCalibrationReadsBothStepsOnTheBoard) {
    using F = FakeDevice;
    _genchan *c = hlss("Q1", "SS1.c06");
    snprintf(c->NodeName, sizeof c->NodeName, "127.0.0.1");
    snprintf(boards[0].NodeName, sizeof boards[0].NodeName, "127.0.0.1");
    g->NodeList = &node;
    auto *r = rec(c);
    r->Gen.Step[0] = {0, 0.0f, 0.0f};
    r->Gen.Step[1] = {0, 1000.0f, 0.0f};
    void *sel = nullptr;
    float calRate = 0.0f;
    ASSERT_EQ(GetHLSCalFilterParms(nullptr, 100000, g.get(), "Q1", &calRate, &sel), 1);
    std::string block(KIV_HLSS_XDCR_SIZE, '\0');
    ASSERT_EQ(HlssXdcrConstruct(c, r, 100000, calRate, sel, block.data()), 1);
    std::string status(7 * 4 + 456 + 76, '\0');
    for (uint32_t w : {1000000u, 2000u, 0u, 0u, 3u, 4096u, 1u}) status += F::u32(w);
    const std::string devs = F::u8(1) + smart::devices("SS1", {6}) + F::u8(0);
    scriptNodeOpen();
    device.add(F::Script().open("ControlPanel").expect("?").send(status));
    scriptNodeOpen();
    device.add(F::Script().open("FileTransfer").expect(F::u32(0) + "D" + F::cstr("\\hsfilter\\")).send(
        F::cstr("one.cof") + F::cstr("")));
    F::Script prep = F::Script().open("ControlPanel");
    smart::hardwareCheck(prep, "SS1", {6}, modules());
    prep.expect("T" + F::u8(9) + F::u8(2) + devs + block)
        .send(F::u8(0))
        .expect("A" + F::u8(9) + F::u8(2) + devs)
        .take(24)
        .send(F::u8(0));
    device.add(prep);
    const std::string value = "V" + F::u8(9) + F::u8(2) + devs;
    device.add(F::Script()
                   .open("ControlPanel")
                   .expect(value)
                   .send(F::f32(0.5f))
                   .expect("?")
                   .send(status)
                   .expect(value)
                   .send(F::f32(2.5f))
                   .expect("?")
                   .send(status));
    drv.answerBox(IDOK);
    drv.answerBox(IDOK);
    int back = 0, flag = 1;
    CDlgHlssPage2 page(IDD_HLSSPAGE2, nullptr, c, c->XdcrRec, &back, &flag, kSetAll);
    drv.onDialog(IDD_HLSSPAGE2, [&](CDialog &d) {
        drv.click(d, IDC_CALIBRATE);
        EXPECT_EQ(device.failures(), "");
        EXPECT_EQ(drv.boxes.size(), 2u);
        // 1000 units over the 2 V between the readings, through (0.5 V, 0).
        EXPECT_NEAR(r->Gen.CalSlope, 500.0f, 0.01f);
        EXPECT_NEAR(r->Gen.CalIntercept, -250.0f, 0.01f);
        EXPECT_FLOAT_EQ(r->Gen.Step[0].SigValue, 0.5f);
        EXPECT_FLOAT_EQ(r->Gen.Step[1].SigValue, 2.5f);
        EXPECT_STRNE(c->CalDate, "");
        EXPECT_EQ(text(d, IDC_CALDATE), c->CalDate);
        EXPECT_EQ(g->CommLink->Link, nullptr);
        drv.click(d, IDCANCEL);
    });
    page.DoModal();
    g->NodeList = nullptr;
}

// Page 2's meter button takes the page's road: the node by the channel's name, the
// device's state and rate, then the same blocks and the clock-bracketed start and stop.
TEST_F(HlssDevice, PageMeterTakesThePagesRoadToTheBoard) {
    using F = FakeDevice;
    _genchan *c = hlss("D1", "SS1.c06");
    snprintf(c->NodeName, sizeof c->NodeName, "127.0.0.1");
    snprintf(boards[0].NodeName, sizeof boards[0].NodeName, "127.0.0.1");
    g->NodeList = &node;
    auto *r = rec(c);
    void *sel = nullptr;
    ASSERT_EQ(GetHLSFilterParms(nullptr, 100000, g.get(), "D1", r->Filter, 1000, r->BreakFreq, &sel), 1);
    std::string block(KIV_HLSS_XDCR_SIZE, '\0');
    ASSERT_EQ(HlssXdcrConstruct(c, r, 100000, 1000, sel, block.data()), 1);
    std::string status(7 * 4 + 456 + 76, '\0');
    for (uint32_t w : {1000000u, 2000u, 0u, 0u, 3u, 4096u, 1u}) status += F::u32(w);
    const std::string word = smart::devices("SS1", {6});
    const std::string devs = F::u8(1) + word + F::u8(0);
    scriptNodeOpen();
    device.add(F::Script().open("ControlPanel").expect("?").send(status));
    scriptNodeOpen();
    device.add(F::Script().open("FileTransfer").expect(F::u32(0) + "D" + F::cstr("\\hsfilter\\")).send(
        F::cstr("one.cof") + F::cstr("")));
    F::Script prep = F::Script().open("ControlPanel");
    smart::hardwareCheck(prep, "SS1", {6}, modules());
    prep.expect("T" + F::u8(9) + F::u8(2) + devs + block)
        .send(F::u8(0))
        .expect("A" + F::u8(9) + F::u8(2) + devs)
        .take(24)
        .send(F::u8(0))
        .expect("T" + F::u8(9) + F::u8(1) + devs)
        .send(block);
    device.add(prep);
    device.add(F::Script()
                   .open("ControlPanel")
                   .expect("O" + F::u8(2))
                   .send(F::u8(1))
                   .expect("S" + F::u8(9) + F::u8(0) + F::u8(1) + word + F::u8(0))
                   .send(F::u8(1))
                   .expect("O" + F::u8(1))
                   .send(F::u8(1))
                   .expect("s" + F::u8(9) + F::u8(1) + word + F::u8(0))
                   .send(F::u8(1)));
    int meters = 0;
    drv.onDialog(410, [&](CDialog &d) {
        ++meters;
        drv.pump();
        drv.click(d, IDCANCEL);
        drv.advance(250);
    });
    int back = 0, flag = 1;
    CDlgHlssPage2 page(IDD_HLSSPAGE2, nullptr, c, c->XdcrRec, &back, &flag, kSetAll);
    drv.onDialog(IDD_HLSSPAGE2, [&](CDialog &d) {
        drv.click(d, IDC_DVM);
        EXPECT_EQ(device.failures(), "");
        EXPECT_EQ(g->CommLink->Link, nullptr);
        drv.click(d, IDCANCEL);
    });
    page.DoModal();
    EXPECT_EQ(meters, 1);
    g->NodeList = nullptr;
}

} // namespace
