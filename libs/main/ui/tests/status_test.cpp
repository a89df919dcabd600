// The test status window of one node, fed from the fake device's model: what each state
// of the device shows, the pending notice, and the reads that fail before any window.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "mainui_fixture.h"

namespace {

using namespace mainuitest;

// Control IDs of dialog 916. show() reads every ID from 6502 to 6527 that the window has.
enum : int {
    kRemote = 6502, kInit = 6503, kRunning = 6504, kData = 6505, kSetup = 6506, kRamData = 6507, kRamTotal = 6508,
    kRamFree = 6509, kRamFreePct = 6510, kRamDataPct = 6511, kRunNumber = 6512, kPcmData = 6513, kPcmTotal = 6514,
    kPcmFree = 6515, kPcmFreePct = 6516, kPcmDataPct = 6517, kPostRun = 6522, kRunTime = 6523, kBuilt = 6524,
    kOrigin = 6527,
};

// Writes v as four bytes at offset at, encoded by FakeDevice::u32.
void put32(std::string &b, size_t at, uint32_t v) { b.replace(at, 4, FakeDevice::u32(v)); }

class Status : public MainUiTest {
protected:
    void SetUp() override {
        MainUiTest::SetUp();
        if (HasFatalFailure())
            return;
        // The 1234-byte data file gives kData "test.wud" and kRamData "1,234". The setup file
        // gives kSetup "bench.tci".
        model.putFile("\\data\\test.wud", std::string(1234, 'w'));
        model.putFile("\\setup\\bench.tci", "x");
        std::lock_guard<std::mutex> lock(model.mutex());
        DeviceModel::State &s = model.state();
        // The five bytes at 48 give the origin "bench.qem". The last run 7 at offset 40 gives
        // "Next Run # = 8" when idle and "Run # = 7" while running.
        s.runParms.replace(48, 5, std::string("bench", 5)); // the setup the test came from
        s.runParms.replace(40, 2, FakeDevice::u16(7));     // the last run
    }
    // The window's texts and states, read while it is open; the result of the read.
    int32_t show(std::map<int, std::string> *texts, std::map<int, int> *checks, std::map<int, bool> *enables,
                 std::string *title, int close = IDOK) {
        // Registered before the read so it runs when dialog 916 opens. It copies the output
        // pointers and close, which stay valid because show() waits for the read to return.
        drv.onDialog(916, [=, this](CDialog &d) {
            for (int id = 6502; id <= 6527; ++id) {
                CWnd *w = d.GetDlgItem(id);
                if (w == nullptr)
                    continue;
                (*texts)[id] = text(d, id);
                (*enables)[id] = enabled(d, id);
                // Only these four controls have their check state read.
                if (id == kInit || id == kRunning || id == kPostRun || id == kBuilt)
                    (*checks)[id] = check(d, id);
            }
            *title = caption(d);
            // OK or the close box. The close box makes the read return 0.
            if (close == IDOK)
                drv.click(d, IDOK);
            else
                drv.close(d.m_hWnd);
        });
        EXPECT_EQ(doc->OpenNetwork(), 1);
        TSpeKIVTestStatus status{};
        TGenKIVRunState request{};
        char data[256] = {}, setup[256] = {};
        long size = -1;
        // The status buffers only receive output. The texts come from the handler, and show()
        // returns the command's result.
        const int32_t r = doc->DoGetStatus_Main(&status, &request, data, setup, &size);
        doc->CloseNetwork();
        return r;
    }
};

// RAM figures: a total of 1,000,000 with 500,000 free gives (50), and 1,234 bytes of data gives
// (0). A zero total shows "0" and (0) for both percentages.
TEST_F(Status, WhatEachDeviceStateShows) {
    struct Case {
        const char *name;
        std::function<void(DeviceModel::State &)> device;
        std::map<int, std::string> texts; // only these are checked
        std::map<int, int> checks;
        std::map<int, bool> enables;
    } cases[] = {
        {"initialized and idle",
         [](DeviceModel::State &s) { s.run[1] = 1; },
         {{kRemote, "Remote Control Disabled"}, {kRunNumber, "Next Run # = 8"}, {kRunTime, "Run Time = "},
          {kSetup, "bench.tci"}, {kOrigin, "bench.qem"}, {kData, "test.wud"}, {kRamTotal, "1,000,000"},
          {kRamFree, "500,000"}, {kRamFreePct, "(50)"}, {kRamData, "1,234"}, {kRamDataPct, "(0)"}},
         {{kInit, BST_CHECKED}, {kRunning, BST_UNCHECKED}, {kPostRun, BST_UNCHECKED}},
         {{kRunTime, false}, {kRunNumber, true}}},
        {"running with remote control suspended",
         [](DeviceModel::State &s) {
             // A run time of 3*3600 + 2*60 + 5 = 10925 s shows as [003:02:05].
             s.run[1] = s.run[3] = 1;
             s.runParms.replace(4, 4, std::string("\1\0\1\0", 4));
             put32(s.runParms, 424, 3 * 3600 + 2 * 60 + 5);
         },
         {{kRemote, "Remote Control Suspended"}, {kRunNumber, "Run # = 7"}, {kRunTime, "Run Time = [003:02:05]"}},
         {{kInit, BST_CHECKED}, {kRunning, BST_CHECKED}},
         {{kRunTime, true}}},
        {"previewing, hours past a thousand",
         [](DeviceModel::State &s) {
             // A preview time of 1001*3600 + 59 s shows as [001:00:59]; the hours field keeps
             // three digits.
             s.run[1] = s.run[2] = 1;
             s.runParms.replace(4, 2, std::string("\1\0", 2));
             put32(s.runParms, 424, 1001 * 3600 + 59);
         },
         {{kRemote, "Remote Control Enabled"}, {kRunNumber, "Next Run # = 8"},
          {kRunTime, "Preview Time = [001:00:59]"}},
         {{kRunning, BST_CHECKED}},
         {}},
        {"no test initialized", [](DeviceModel::State &) {},
         {{kRemote, "Remote Control "}, {kRunNumber, "Next Run # = "}},
         {{kInit, BST_UNCHECKED}},
         {{kRemote, false}, {kRunNumber, false}}},
        {"a RAM disk of no size", [](DeviceModel::State &s) { s.tail[0] = 0; },
         {{kRamFreePct, "(0)"}, {kRamDataPct, "(0)"}, {kRamTotal, "0"}}, {}, {}},
        {"a PC card with the data set built on it",
         [](DeviceModel::State &s) {
             // Card values use the whole unsigned 32-bit range. Free 2,999,999,999 of
             // 3,000,000,000 rounds to (100), and data of 1,500,000,000 gives (50).
             put32(s.pcmConfig, 0, 1);
             put32(s.pcmConfig, 36, 3000000000u);
             put32(s.pcmConfig, 44, 2999999999u);
             put32(s.pcmConfig, 52, 1);
             s.tail[5] = 1500000000u;
         },
         {{kPcmTotal, "3,000,000,000"}, {kPcmFree, "2,999,999,999"}, {kPcmFreePct, "(100)"},
          {kPcmData, "1,500,000,000"}, {kPcmDataPct, "(50)"}},
         {{kBuilt, BST_CHECKED}},
         {{kBuilt, true}}},
        {"a data size the card cannot tell",
         [](DeviceModel::State &s) {
             // With tail[3] set, the data size and its percentage show n/a. The built box stays
             // enabled but unchecked.
             put32(s.pcmConfig, 0, 1);
             put32(s.pcmConfig, 36, 1000);
             s.tail[3] = 1;
         },
         {{kPcmData, "n/a"}, {kPcmDataPct, "n/a"}}, {{kBuilt, BST_UNCHECKED}}, {{kBuilt, true}}},
        {"no PC card", [](DeviceModel::State &) {}, {{kPcmData, "0"}}, {}, {{kBuilt, false}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a default state that keeps only NV and the run parameters. Bytes
        // 4..7 and the run time at 424 are zeroed, so no earlier case's run state leaks in.
        changeDevice([&](DeviceModel::State &s) {
            DeviceModel::State fresh;
            fresh.nvram = s.nvram;
            fresh.runParms = s.runParms;
            fresh.runParms.replace(4, 4, std::string(4, '\0'));
            put32(fresh.runParms, 424, 0);
            s = fresh;
            c.device(s);
        });
        std::map<int, std::string> texts;
        std::map<int, int> checks;
        std::map<int, bool> enables;
        std::string title;
        EXPECT_EQ(show(&texts, &checks, &enables, &title), 1);
        EXPECT_EQ(title, "Kiv Test Status [127.0.0.1]");
        for (const auto &[id, t] : c.texts)
            EXPECT_EQ(texts[id], t) << id;
        for (const auto &[id, v] : c.checks)
            EXPECT_EQ(checks[id], v) << id;
        for (const auto &[id, v] : c.enables)
            EXPECT_EQ(enables[id], v) << id;
        // None of these states raises the pending notice or any other box.
        EXPECT_TRUE(drv.boxes.empty());
    }
}

TEST_F(Status, ARequestedStateIsGreyAndNoticed) {
    // The desktop asked for an initialisation the device has not made yet.
    changeDevice([](DeviceModel::State &s) { s.settle_polls = 1000; });
    ASSERT_EQ(doc->OpenNetwork(), 1);
    ASSERT_EQ(doc->OpenControlPanel(), 1);
    // A run request with byte 4 set is written through the control panel. The slow-settling device
    // leaves it pending when the window opens.
    uint8_t block[KIV_RUNREQUEST_SIZE] = {};
    block[4] = 1;
    ASSERT_EQ(SetKIVRunRequest(SharedGlobal.CommLink, block), 1);
    doc->CloseControlPanel();
    doc->CloseNetwork();
    std::map<int, std::string> texts;
    std::map<int, int> checks;
    std::map<int, bool> enables;
    std::string title;
    // Answers the pending notice that opening the window raises.
    drv.answerBox(IDOK);
    EXPECT_EQ(show(&texts, &checks, &enables, &title), 1);
    EXPECT_EQ(checks[kInit], BST_INDETERMINATE);
    EXPECT_EQ(checks[kRunning], BST_UNCHECKED);
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text,
              "One or more of the Test State tasks is pending. The check box for a pending task is checked and "
              "grayed.");
    EXPECT_EQ(drv.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
}

TEST_F(Status, TheReadsAndHowTheWindowCloses) {
    std::map<int, std::string> texts;
    std::map<int, int> checks;
    std::map<int, bool> enables;
    std::string title;
    model.clearEvents();
    EXPECT_EQ(show(&texts, &checks, &enables, &title), 1);
    // Each of the four reads must appear among the recorded requests, in any order.
    const auto r = requests();
    for (const char *wanted : {"ControlPanel ?", "FileTransfer D \\data\\", "FileTransfer D \\setup\\",
                               "ControlPanel R get"})
        EXPECT_NE(std::find(r.begin(), r.end(), wanted), r.end()) << wanted;
    // Closed with the window's close box: a failed read.
    EXPECT_EQ(show(&texts, &checks, &enables, &title, IDCANCEL), 0);
}

TEST_F(Status, AnEmptyDataFileFailsWithoutAWindow) {
    model.putFile("\\data\\test.wud", "");
    TSpeKIVTestStatus status{};
    TGenKIVRunState request{};
    char data[256] = {}, setup[256] = {};
    long size = -1;
    ASSERT_EQ(doc->OpenNetwork(), 1);
    EXPECT_EQ(doc->DoGetStatus_Main(&status, &request, data, setup, &size), 0);
    doc->CloseNetwork();
    // The driver holds no template for 916, so the window never opened.
    EXPECT_EQ(drv.findTemplate(916), nullptr);
}

} // namespace
