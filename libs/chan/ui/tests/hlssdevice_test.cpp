// The smart module utilities on the fake device: the hardware check before the dialog,
// programming (the text each module receives, a refused module, a cut connection),
// blinking a module's LEDs on the stepped clock, and its characterization block; page 2's
// displays and calibration on the board.
#include <dlfcn.h>
#include <math.h>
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
    // A display's run on the board: a smart-module board starts with its clock off, so
    // the sampling of the channels in `word` (buffered for the scope) starts inside
    // "O2, S, O1" and stops when the display closes.
    void scriptSampling(const std::string &word, uint8_t option = 0) {
        using F = FakeDevice;
        device.add(F::Script()
                       .open("ControlPanel")
                       .expect("O" + F::u8(2))
                       .send(F::u8(1))
                       .expect("S" + F::u8(9) + F::u8(option) + F::u8(1) + word + F::u8(0))
                       .send(F::u8(0))
                       .expect("O" + F::u8(1))
                       .send(F::u8(1))
                       .expect("s" + F::u8(9) + F::u8(1) + word + F::u8(0))
                       .send(F::u8(0)));
    }
    // Closes each display of the template after its first tick, counting them.
    void closeDisplays(int dialog, int &count) {
        drv.onDialog(dialog, [this, &count](CDialog &d) {
            ++count;
            drv.pump();
            drv.click(d, IDCANCEL);
            drv.advance(250);
        });
    }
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
        scriptSampling(smart::devices("SS1", {2}), k.option);
        _netnode n = node;
        int displays = 0;
        closeDisplays(k.dialog, displays);
        EXPECT_EQ(XDMS_HLSSDisplay(c, &n, 0, k.kind, 100000.0f, 0), 1) << (boxTexts().empty() ? "" : boxTexts()[0]);
        EXPECT_EQ(device.failures(), "");
        EXPECT_EQ(g->CommLink->Link, nullptr);
        EXPECT_EQ(displays, 1);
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
    scriptSampling(word);
    int meters = 0;
    closeDisplays(410, meters);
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

// Page 2's Calibrate options for a calibrated channel with a module at its connector.
// The device answers the node, the setup task's state and rate, the filter folder and
// the board check with SS1's five modules in place; each reading the page asks for
// comes after these.
class HlssPageCal : public HlssDevice {
protected:
    using Dev = FakeDevice;
    void SetUp() override {
        HlssDevice::SetUp();
        if (HasFatalFailure()) return;
        snprintf(boards[0].NodeName, sizeof boards[0].NodeName, "127.0.0.1");
        g->NodeList = &node;
        g->ShuntDevPercent = 1.0f;
    }
    void TearDown() override {
        if (g) g->NodeList = nullptr;
        HlssDevice::TearDown();
    }
    static std::vector<smart::Module> rack() {
        return {{1, 1, kFullSN, "v1.0", ""},
                {2, 2, kHalfSN, "v1.0", ""},
                {3, 3, kQuarterSN, "v1.0", ""},
                {4, 4, kUniversalSN, "v1.0", ""},
                {5, 5, kTCSN, "v1.0", ""}};
    }
    static std::string status() {
        std::string s(7 * 4 + 456 + 76, '\0');
        for (uint32_t w : {1000000u, 2000u, 0u, 0u, 3u, 4096u, 1u}) s += Dev::u32(w);
        return s;
    }
    static std::string devs(int conn) { return Dev::u8(1) + smart::devices("SS1", {conn}) + Dev::u8(0); }
    // The amplifier block of a raw reading: the module's signal limits, the slope scaled by
    // the excitation when the module's output follows it, no intercept, direct input.
    static std::string rawAmplifier(float lo, float hi, float slope) {
        return Dev::f32(lo) + Dev::f32(hi) + Dev::f32(slope) + Dev::f32(0.0f) + Dev::f32(0.0f) + Dev::u32(0);
    }
    // The module's channel on SS1, calibrated (dated, slope and intercept as given), on
    // the device's node.
    _genchan *calibrated(int conn, int type, const char *serial, float slope, float intercept) {
        char id[16];
        snprintf(id, sizeof id, "SS1.c%02d", conn);
        _genchan *c = hlss("M1", id, type, serial);
        snprintf(c->NodeName, sizeof c->NodeName, "127.0.0.1");
        snprintf(c->CalDate, sizeof c->CalDate, "12/01/26");
        rec(c)->Gen.CalSlope = slope;
        rec(c)->Gen.CalIntercept = intercept;
        rec(c)->Gen.CalExpSpan = 1000.0f;
        return c;
    }
    // The device's side of a calibration step's preparation, up to the blocks: the
    // transducer block at the calibration rate and the amplifier block as given.
    void scriptPrep(_genchan *c, int conn, const std::string &amplifier) {
        void *sel = nullptr;
        float calRate = 0.0f;
        ASSERT_EQ(GetHLSCalFilterParms(nullptr, 100000, g.get(), "M1", &calRate, &sel), 1);
        std::string block(KIV_HLSS_XDCR_SIZE, '\0');
        ASSERT_EQ(HlssXdcrConstruct(c, rec(c), 100000, calRate, sel, block.data()), 1);
        scriptNodeOpen();
        device.add(Dev::Script().open("ControlPanel").expect("?").send(status()));
        scriptNodeOpen();
        device.add(Dev::Script().open("FileTransfer").expect(Dev::u32(0) + "D" + Dev::cstr("\\hsfilter\\")).send(
            Dev::cstr("one.cof") + Dev::cstr("")));
        Dev::Script prep = Dev::Script().open("ControlPanel");
        smart::hardwareCheck(prep, "SS1", {conn}, rack());
        prep.expect("T" + Dev::u8(9) + Dev::u8(2) + devs(conn) + block)
            .send(Dev::u8(0))
            .expect("A" + Dev::u8(9) + Dev::u8(2) + devs(conn) + amplifier)
            .send(Dev::u8(0));
        device.add(prep);
    }
    // The device's readings of the connector, in order, each followed by the status query
    // that reports calibration errors.
    void scriptReadings(int conn, const std::vector<float> &values) {
        Dev::Script s = Dev::Script().open("ControlPanel");
        for (float v : values)
            s.expect("V" + Dev::u8(9) + Dev::u8(2) + devs(conn)).send(Dev::f32(v)).expect("?").send(status());
        device.add(s);
    }
    // The shunt of the 350 ohm bridge module on c01: sub-command 1 on one board with one
    // channel, its connector bit 0, the shunt number signed by its target, four-wire, the
    // bridge's resistance; the board reports the nominal 100 kOhm and the two readings.
    void scriptShunt(int8_t shunt, float unshunted, float shunted) {
        device.add(Dev::Script()
                       .open("ControlPanel")
                       .expect("C" + Dev::u8(1) + Dev::u8(9) + Dev::u8(1) + Dev::u16(1) + smart::devices("SS1", {1}) +
                               Dev::u8(0) + Dev::u8(0) + Dev::u8(static_cast<uint8_t>(shunt)) + Dev::u8(0) +
                               Dev::f32(350.0f))
                       .send(Dev::f32(100000.0f) + Dev::f32(unshunted) + Dev::f32(shunted) + Dev::u16(0) +
                             Dev::u32(0))
                       .expect("?")
                       .send(status()));
    }
    // Page 2 of the channel, run by the script.
    void page(_genchan *c, const std::function<void(CDialog &)> &script) {
        int back = 0, flag = 1;
        CDlgHlssPage2 p(IDD_HLSSPAGE2, nullptr, c, c->XdcrRec, &back, &flag, kSetAll);
        drv.onDialog(IDD_HLSSPAGE2, script);
        p.DoModal();
    }
    // The options a calibrated channel's Calibrate offers, preset to the check, answered
    // with the option's button.
    void choose(int option) {
        drv.onDialog(400, [this, option](CDialog &d) {
            EXPECT_EQ(drv.check(item(d, 15603)->m_hWnd), BST_CHECKED) << "the check is preset";
            drv.click(item(d, option)->m_hWnd);
            drv.click(d, IDOK);
        });
    }
    // The slope plot a check opens: defined slope and intercept, then the checked ones.
    struct Plot {
        int shown = 0;
        double slope1 = 0, icpt1 = 0, slope2 = 0, icpt2 = 0;
        std::string deviation;
    };
    void watchPlot(Plot *plot) {
        drv.onDialog(401, [this, plot](CDialog &d) {
            ++plot->shown;
            plot->slope1 = std::stod(text(d, 16202));
            plot->icpt1 = std::stod(text(d, 16203));
            plot->slope2 = std::stod(text(d, 16204));
            plot->icpt2 = std::stod(text(d, 16205));
            plot->deviation = text(d, 16208);
            drv.click(d, IDOK);
        });
    }
};

constexpr int kOptCheck = 15603, kOptDelete = 15604, kOptZero = 15605;

// The check of a calibration taken from two external values reads both on the board
// after their prompts; a full bridge module's output follows its 5 V excitation, so its
// readings are scaled by it, a thermocouple module's are taken as they come. The plot
// shows the defined calibration beside the checked one, and the check changes nothing.
TEST_F(HlssPageCal, CheckReadsBothExternalValuesOnTheModule) {
    struct Case {
        const char *name;
        int conn, type;
        const char *serial;
        float eng[2];
        float read[2];          // what the board reports
        float scale;            // the excitation the readings are multiplied by
        float lo, hi;           // the module's signal limits, sent as the raw amplifier's range
        float slope, intercept; // the defined calibration
    };
    float tcLo = 0.0f, tcHi = 0.0f;
    HlssGetSigLimits(5, 3, &tcLo, &tcHi);
    const Case cases[] = {
        {"full bridge", 1, 1, kFullSN, {0.0f, 1000.0f}, {0.0002f, 0.0012f}, 5.0f, -0.18f, 0.18f, 190000.0f, -150.0f},
        {"thermocouple", 5, 5, kTCSN, {20.0f, 100.0f}, {20.5f, 101.0f}, 1.0f, tcLo, tcHi, 1.0f, 0.5f},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        drv.boxes.clear();
        _genchan *c = calibrated(k.conn, k.type, k.serial, k.slope, k.intercept);
        auto *r = rec(c);
        if (k.type != 5) bridgeOf(c)->DoLeadWireCorr = 0; // external values take no correction
        r->Gen.Step[0] = {0, k.eng[0], 1.0f};
        r->Gen.Step[1] = {0, k.eng[1], 5.0f};
        const _genxdcr before = r->Gen;
        const std::string date = c->CalDate;
        const size_t sessions = device.sessions().size();
        Plot plot;
        page(c, [&](CDialog &d) {
            ASSERT_NO_FATAL_FAILURE(scriptPrep(c, k.conn, rawAmplifier(k.lo, k.hi, k.scale)));
            scriptReadings(k.conn, {k.read[0], k.read[1]});
            choose(kOptCheck);
            watchPlot(&plot);
            drv.answerBox(IDOK);
            drv.answerBox(IDOK);
            drv.click(d, IDC_CALIBRATE);
            EXPECT_EQ(device.failures(), "");
            // Each reading is asked for with the engineering value it stands for.
            EXPECT_EQ(boxTexts(), (std::vector<std::string>{
                                      F("TEXT_VERIFY_TRANSOUT_STABLE", static_cast<double>(k.eng[0]), c->Units),
                                      F("TEXT_VERIFY_TRANSOUT_STABLE", static_cast<double>(k.eng[1]), c->Units)}));
            EXPECT_EQ(text(d, IDC_CALDATE), date);
            EXPECT_FALSE(enabled(d, IDC_CALMODE1));
            EXPECT_EQ(g->CommLink->Link, nullptr);
            drv.click(d, IDCANCEL);
        });
        EXPECT_TRUE(device.wait_sessions(sessions + 6));
        ASSERT_EQ(plot.shown, 1);
        const double s0 = double(k.read[0]) * k.scale, s1 = double(k.read[1]) * k.scale;
        const double slope = (double(k.eng[1]) - k.eng[0]) / (s1 - s0);
        EXPECT_NEAR(plot.slope1 / k.slope, 1.0, 1e-5);
        EXPECT_NEAR(plot.icpt1, k.intercept, 1e-5);
        EXPECT_NEAR(plot.slope2 / slope, 1.0, 1e-4);
        EXPECT_NEAR(plot.icpt2, k.eng[0] - slope * s0, fabs(slope * s0) * 1e-4 + 1e-4);
        EXPECT_EQ(plot.deviation.find("Max Deviation = 0 "), std::string::npos) << plot.deviation;
        EXPECT_EQ(c->CalDate, date);
        EXPECT_EQ(r->Gen.CalSlope, before.CalSlope);
        EXPECT_EQ(r->Gen.CalIntercept, before.CalIntercept);
        EXPECT_EQ(r->Gen.Step[1].SigValue, before.Step[1].SigValue);
    }
}

// A full bridge module calibrated by its shunt (the module's defaults: pre-shunt zero and
// the 100 kOhm span) is checked by shunting it again: after the prompt the board gets the
// module's shunt request, and the zero and span come from its readings scaled by the
// excitation. The board here reports the ideal span of a 350 ohm bridge at 5 V, so the
// check finds the slope the shunt stands for, 2 % off the defined one.
TEST_F(HlssPageCal, CheckShuntsTheBridgeModuleAgain) {
    _genchan *c = calibrated(1, 1, kFullSN, 0.0f, 0.0f);
    auto *r = rec(c);
    const _smartbridgeparms *b = bridgeOf(c);
    ASSERT_EQ(r->Gen.Step[0].Mode, 5);
    ASSERT_EQ(r->Gen.Step[1].Mode, 8);
    const double E = 5.0, R = 350.0, Rs = 100000.0, s = b->ShuntTarget == 1 ? -1.0 : 1.0;
    const double span = -s * E * 0.5 * R / (R + 2 * Rs);
    const double eng = r->Gen.Step[1].EngValue;
    r->Gen.CalSlope = static_cast<float>(eng / span * 1.02);
    r->Gen.Step[1].SigValue = static_cast<float>(span / 1.02);
    const float unshunted = 0.0001f;
    const float shunted = static_cast<float>(unshunted + span / E);
    const _genxdcr before = r->Gen;
    Plot plot;
    page(c, [&](CDialog &d) {
        ASSERT_NO_FATAL_FAILURE(scriptPrep(c, 1, rawAmplifier(-0.18f, 0.18f, 5.0f)));
        scriptShunt(static_cast<int8_t>(2 * s), unshunted, shunted);
        choose(kOptCheck);
        watchPlot(&plot);
        drv.answerBox(IDOK);
        drv.click(d, IDC_CALIBRATE);
        EXPECT_EQ(device.failures(), "");
        ASSERT_EQ(drv.boxes.size(), 1u) << testing::PrintToString(boxTexts());
        EXPECT_NE(drv.boxes[0].text.find(F("TEXT_INTERNAL_CAL_XDCR", T("TEXT_XDCR_HLSS_NAME").c_str(), eng, c->Units)),
                  std::string::npos)
            << drv.boxes[0].text;
        EXPECT_EQ(g->CommLink->Link, nullptr);
        drv.click(d, IDCANCEL);
    });
    ASSERT_EQ(plot.shown, 1);
    const double slope = eng / span;
    EXPECT_NEAR(plot.slope1 / (slope * 1.02), 1.0, 1e-5);
    EXPECT_NEAR(plot.slope2 / slope, 1.0, 1e-4);
    EXPECT_NEAR(plot.icpt2, -slope * E * unshunted, fabs(slope * E * unshunted) * 1e-3);
    EXPECT_EQ(r->Gen.CalSlope, before.CalSlope);
    EXPECT_EQ(r->Gen.Step[0].SigValue, before.Step[0].SigValue);
    EXPECT_EQ(r->Gen.Step[1].SigValue, before.Step[1].SigValue);
    EXPECT_STREQ(c->CalDate, "12/01/26");
}

// An uncalibrated full bridge module at its defaults is calibrated by one shunt on the
// board: the pre-shunt step takes the zero and the span step the shunted change, both
// scaled by the excitation, and the table locks while the module's power stays closed.
TEST_F(HlssPageCal, RunShuntsTheUncalibratedBridgeModule) {
    _genchan *c = hlss("M1", "SS1.c01", 1, kFullSN);
    snprintf(c->NodeName, sizeof c->NodeName, "127.0.0.1");
    auto *r = rec(c);
    ASSERT_STREQ(c->CalDate, "");
    const double E = 5.0, R = 350.0, Rs = 100000.0, s = bridgeOf(c)->ShuntTarget == 1 ? -1.0 : 1.0;
    const double span = -s * E * 0.5 * R / (R + 2 * Rs);
    const double eng = r->Gen.Step[1].EngValue;
    const float unshunted = -0.0002f;
    page(c, [&](CDialog &d) {
        ASSERT_TRUE(enabled(d, IDC_CALMODE1));
        ASSERT_NO_FATAL_FAILURE(scriptPrep(c, 1, rawAmplifier(-0.18f, 0.18f, 5.0f)));
        scriptShunt(static_cast<int8_t>(2 * s), unshunted, static_cast<float>(unshunted + span / E));
        drv.answerBox(IDOK);
        drv.click(d, IDC_CALIBRATE);
        EXPECT_EQ(device.failures(), "");
        EXPECT_EQ(drv.boxes.size(), 1u) << testing::PrintToString(boxTexts());
        EXPECT_STRNE(c->CalDate, "");
        EXPECT_EQ(text(d, IDC_CALDATE), c->CalDate);
        for (int id : {IDC_CALMODE1, IDC_CALMODE2, IDC_CALENG1, IDC_CALENG2, IDC_CALSIG1, IDC_CALSIG2})
            EXPECT_FALSE(enabled(d, id)) << id;
        // 5 V times the unshunted -0.2 mV, with every digit of the stored step.
        EXPECT_EQ(text(d, IDC_CALSIG1), FloatText(r->Gen.Step[0].SigValue));
        EXPECT_NEAR(strtod(text(d, IDC_CALSIG1).c_str(), nullptr), -0.001, 1e-9);
        EXPECT_EQ(text(d, IDC_HLSS_POWER), "@Vesk");
        EXPECT_FALSE(enabled(d, IDC_HLSS_POWER));
        EXPECT_EQ(g->CommLink->Link, nullptr);
        drv.click(d, IDCANCEL);
    });
    const double slope = eng / span;
    EXPECT_NEAR(r->Gen.Step[0].SigValue, E * unshunted, 1e-9);
    EXPECT_NEAR(r->Gen.Step[1].SigValue / span, 1.0, 1e-4);
    EXPECT_NEAR(r->Gen.CalSlope / slope, 1.0, 1e-4);
    EXPECT_NEAR(r->Gen.CalIntercept, -slope * E * unshunted, fabs(slope * E * unshunted) * 1e-3);
    EXPECT_NEAR(r->Gen.CalExpSpan, fabs(eng), 1e-3);
}

// Delete needs no device: the record loses slope, intercept, span and date and keeps its
// steps; the page opens the table again, clearing the signal of a step the device had
// measured (a shunt module's pre-shunt and span) and keeping a typed one (the
// thermocouple module's defined values). The module keeps the input's power and divider
// closed. Accepting the pages then reports the edited channel as changed.
TEST_F(HlssPageCal, DeleteDropsTheCalibrationWithoutTheDevice) {
    struct Case {
        const char *name;
        int conn, type;
        const char *serial;
        float slope;
        bool sigKept; // the steps' signal values stay on show
    };
    const Case cases[] = {
        {"full bridge", 1, 1, kFullSN, 100000.0f, false},
        {"thermocouple", 5, 5, kTCSN, 1.0f, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        drv.boxes.clear();
        _genchan *c = calibrated(k.conn, k.type, k.serial, k.slope, 0.25f);
        auto *r = rec(c);
        r->Gen.Step[0].SigValue = 1.5f;
        r->Gen.Step[1].SigValue = 2.5f;
        const _calstep steps[2] = {r->Gen.Step[0], r->Gen.Step[1]};
        drv.onDialog(IDD_HLSSPAGE1, [&](CDialog &d) { drv.click(d, IDC_PAGE2); });
        drv.onDialog(IDD_HLSSPAGE2, [&](CDialog &d) {
            EXPECT_FALSE(enabled(d, IDC_CALMODE1));
            EXPECT_EQ(text(d, IDC_CALSIG1), "1.5");
            choose(kOptDelete);
            drv.click(d, IDC_CALIBRATE);
            EXPECT_EQ(text(d, IDC_CALDATE), "");
            EXPECT_EQ(text(d, IDC_CALSIG1), k.sigKept ? "1.5" : "");
            EXPECT_EQ(text(d, IDC_CALSIG2), k.sigKept ? "2.5" : "");
            for (int id : {IDC_CALMODE1, IDC_CALMODE2, IDC_CALENG1, IDC_CALENG2, IDC_CALIBRATE})
                EXPECT_TRUE(enabled(d, id)) << id;
            EXPECT_EQ(text(d, IDC_HLSS_POWER), "@Vesk");
            EXPECT_FALSE(enabled(d, IDC_HLSS_POWER));
            EXPECT_FALSE(enabled(d, IDC_HLSS_DIVIDER));
            drv.click(d, IDOK);
        });
        EXPECT_EQ(XDMS_HLSSConfig(c, 2, nullptr, nullptr), 1) << testing::PrintToString(boxTexts());
        EXPECT_STREQ(c->CalDate, "");
        EXPECT_EQ(r->Gen.CalSlope, 0.0f);
        EXPECT_EQ(r->Gen.CalIntercept, 0.0f);
        EXPECT_EQ(r->Gen.CalExpSpan, 0.0f);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(r->Gen.Step[i].Mode, steps[i].Mode) << i;
            // The page reads its table back as shown ("%g").
            EXPECT_NEAR(r->Gen.Step[i].EngValue, steps[i].EngValue, 1e-3) << i;
        }
        EXPECT_EQ(r->SmartType, k.type);
        EXPECT_STREQ(r->SmartModSN, k.serial);
        EXPECT_TRUE(drv.boxes.empty()) << testing::PrintToString(boxTexts());
    }
    EXPECT_TRUE(device.sessions().empty());
}

// Zero adjust sets the channel's raw amplifier on the board, reads the present value
// after its prompt and moves the intercept so that value reads 0: the full bridge
// module's reading scaled by its excitation, the thermocouple module's as it comes. The
// slope stays, the date gets its "~" on the record and the page, and the adjustment is
// reported in the channel's units.
TEST_F(HlssPageCal, ZeroAdjustMovesTheInterceptByTheModulesReading) {
    struct Case {
        const char *name;
        int conn, type;
        const char *serial;
        float slope, intercept;
        float read, scale; // scale: the excitation when the module's output follows it
        float lo, hi;
    };
    float tcLo = 0.0f, tcHi = 0.0f;
    HlssGetSigLimits(5, 3, &tcLo, &tcHi);
    const Case cases[] = {
        {"full bridge", 1, 1, kFullSN, 100000.0f, 30.0f, 0.0004f, 5.0f, -0.18f, 0.18f},
        {"full bridge, output not proportional", 1, 1, kFullSN, 100000.0f, 30.0f, 0.0004f, 1.0f, -0.18f, 0.18f},
        {"thermocouple", 5, 5, kTCSN, 1.0f, 0.5f, 21.25f, 1.0f, tcLo, tcHi},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        drv.boxes.clear();
        _genchan *c = calibrated(k.conn, k.type, k.serial, k.slope, k.intercept);
        auto *r = rec(c);
        if (k.type != 5) bridgeOf(c)->ExcitProportional = k.scale != 1.0f ? 1 : 0;
        const size_t sessions = device.sessions().size();
        page(c, [&](CDialog &d) {
            ASSERT_NO_FATAL_FAILURE(scriptPrep(c, k.conn, rawAmplifier(k.lo, k.hi, k.scale)));
            scriptReadings(k.conn, {k.read});
            choose(kOptZero);
            drv.answerBox(IDOK); // the reading's prompt
            drv.answerBox(IDOK); // the adjustment
            drv.click(d, IDC_CALIBRATE);
            EXPECT_EQ(device.failures(), "");
            EXPECT_EQ(text(d, IDC_CALDATE), "12/01/26~");
            EXPECT_FALSE(enabled(d, IDC_CALMODE1));
            EXPECT_EQ(g->CommLink->Link, nullptr);
            drv.click(d, IDCANCEL);
        });
        EXPECT_TRUE(device.wait_sessions(sessions + 6));
        const float fresh = -k.slope * (k.read * k.scale);
        EXPECT_NEAR(r->Gen.CalIntercept, fresh, fabsf(fresh) * 1e-5f);
        EXPECT_EQ(r->Gen.CalSlope, k.slope);
        EXPECT_STREQ(c->CalDate, "12/01/26~");
        ASSERT_EQ(drv.boxes.size(), 2u) << testing::PrintToString(boxTexts());
        EXPECT_EQ(drv.boxes[0].text, F("TEXT_VERIFY_TRANSOUT_STABLE", 0.0, c->Units));
        EXPECT_EQ(drv.boxes[1].text,
                  F("TEXT_ZERO_ADJ_COMPLETE", static_cast<double>(r->Gen.CalIntercept - k.intercept), c->Units));
    }
}

// The meter of a calibrated full bridge module from its page: the amplifier block carries
// the full scale and the calibration, its slope scaled by the module's 5 V excitation,
// and the board's transducer blocks are read back for the excitation it applies.
TEST_F(HlssPageCal, PageMeterSendsTheModulesCalibration) {
    _genchan *c = calibrated(1, 1, kFullSN, 100000.0f, 30.0f);
    auto *r = rec(c);
    void *sel = nullptr;
    ASSERT_EQ(GetHLSFilterParms(nullptr, 100000, g.get(), "M1", r->Filter, 1000, r->BreakFreq, &sel), 1);
    std::string block(KIV_HLSS_XDCR_SIZE, '\0');
    ASSERT_EQ(HlssXdcrConstruct(c, r, 100000, 1000, sel, block.data()), 1);
    const std::string word = smart::devices("SS1", {1});
    scriptNodeOpen();
    device.add(Dev::Script().open("ControlPanel").expect("?").send(status()));
    scriptNodeOpen();
    device.add(Dev::Script().open("FileTransfer").expect(Dev::u32(0) + "D" + Dev::cstr("\\hsfilter\\")).send(
        Dev::cstr("one.cof") + Dev::cstr("")));
    Dev::Script prep = Dev::Script().open("ControlPanel");
    smart::hardwareCheck(prep, "SS1", {1}, rack());
    prep.expect("T" + Dev::u8(9) + Dev::u8(2) + devs(1) + block)
        .send(Dev::u8(0))
        .expect("A" + Dev::u8(9) + Dev::u8(2) + devs(1) + Dev::f32(c->FSMin) + Dev::f32(c->FSMax) +
                Dev::f32(500000.0f) + Dev::f32(30.0f) + Dev::f32(30.0f) + Dev::u32(0))
        .send(Dev::u8(0))
        .expect("T" + Dev::u8(9) + Dev::u8(1) + devs(1))
        .send(block);
    device.add(prep);
    scriptSampling(word);
    int meters = 0;
    closeDisplays(410, meters);
    page(c, [&](CDialog &d) {
        drv.click(d, IDC_DVM);
        EXPECT_EQ(device.failures(), "");
        EXPECT_EQ(g->CommLink->Link, nullptr);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(meters, 1);
    EXPECT_TRUE(drv.boxes.empty()) << testing::PrintToString(boxTexts());
}

// A module of another serial number on the connector (swapped since the channel was set
// up) stops a check and a zero adjust at the board check, before any block or reading:
// the user is told which module the board holds, and the calibration stays as it was.
TEST_F(HlssPageCal, AnotherModuleStopsCheckAndZeroAdjustAtTheBoardCheck) {
    constexpr const char *kOther = "SMSTRF1DA-0099";
    for (int option : {kOptCheck, kOptZero}) {
        SCOPED_TRACE(option);
        drv.boxes.clear();
        _genchan *c = calibrated(1, 1, kFullSN, 100000.0f, 30.0f);
        const size_t sessions = device.sessions().size();
        page(c, [&](CDialog &d) {
            scriptNodeOpen();
            device.add(Dev::Script().open("ControlPanel").expect("?").send(status()));
            scriptNodeOpen();
            device.add(Dev::Script().open("FileTransfer").expect(Dev::u32(0) + "D" + Dev::cstr("\\hsfilter\\")).send(
                Dev::cstr("one.cof") + Dev::cstr("")));
            std::vector<smart::Module> swapped = rack();
            swapped[0].serial = kOther;
            Dev::Script check = Dev::Script().open("ControlPanel");
            smart::hardwareCheck(check, "SS1", {1}, swapped);
            device.add(check);
            choose(option);
            drv.answerBox(IDOK);
            drv.click(d, IDC_CALIBRATE);
            EXPECT_EQ(text(d, IDC_CALDATE), "12/01/26");
            EXPECT_EQ(g->CommLink->Link, nullptr);
            drv.click(d, IDCANCEL);
        });
        EXPECT_TRUE(device.wait_sessions(sessions + 5));
        EXPECT_EQ(device.failures(), "");
        ASSERT_EQ(drv.boxes.size(), 1u) << testing::PrintToString(boxTexts());
        EXPECT_NE(drv.boxes[0].text.find(kOther), std::string::npos) << drv.boxes[0].text;
        for (size_t i = sessions; i < device.sessions().size(); ++i) {
            EXPECT_EQ(device.sessions()[i].received.find("T" + Dev::u8(9)), std::string::npos);
            EXPECT_EQ(device.sessions()[i].received.find("V" + Dev::u8(9)), std::string::npos);
        }
        EXPECT_EQ(rec(c)->Gen.CalIntercept, 30.0f);
        EXPECT_STREQ(c->CalDate, "12/01/26");
    }
}

} // namespace
