// The remote control, device-specific and communication preferences: each board's bit
// limits and the output checks of 936, the shunt mode of 935, the group's keys written
// after OK only, and the link proved once after the communication dialog.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>

#include "mainui_fixture.h"
#include "shim.h"

namespace remoteprefs_test {

using namespace mainuitest;

enum : int {
    kMpb = 2467, kDio = 2468, kDisable = 2451, kEnable = 2452, kQuery = 2453, kRunStop = 2455, kRunningBit = 2456,
    kAlarmBit = 2457, kRamPct = 2458, kPcmPct = 2459, kRamBit = 2460, kPcmBit = 2461, kRunning = 2462, kAlarm = 2463,
    kRam = 2464, kPcm = 2465, kTitle = 2466, kSmart = 2354, kFixed = 2355, kAuto = 2356, kPipe5x = 2350,
    kMinMax = 2351, kRemoteRam = 2359,
};

// The ini each case starts from: both boards' low-memory percents differ from the record (33 and
// 44 against 10), so an expected result shows which board's keys OK rewrote, and CalToFSPercent,
// which no dialog here writes, stays in every expected result.
const char kIniBefore[] = "[Defaults]\n"
                          "RemoteRAMMemLowPercent=33\n"
                          "DIO_RemoteRAMMemLowPercent=44\n"
                          "CalToFSPercent=12.5\n"
                          "\n"
                          "[NetNodeList]\n"
                          "NetNodeCount=0\n";

// A recording document: the link test's opening and closing, with a settable result.
class CommDoc : public WinDoc {
public:
    // Each call is recorded, so the communication test can check that the link opened and then
    // closed; openResult lets a case make the opening fail.
    int32_t OpenNetwork() override {
        calls.push_back("open");
        return openResult;
    }
    // Closing always reports 1; only whether and when it is called is checked.
    int32_t CloseNetwork() override {
        calls.push_back("close");
        return 1;
    }
    std::vector<std::string> calls;
    int32_t openResult = 1;
};

class RemotePrefs : public MainUiTestOf<CommDoc> {
protected:
    // Profile writes are switched on here and off in TearDown, so the dialogs' OK really rewrites
    // QemMS.ini on disk and the tests can compare its text.
    void SetUp() override {
        MainUiTestOf<CommDoc>::SetUp();
        // A fatal failure in the base setup returns at once, so the ini and record are never
        // prepared over a failed fixture.
        if (HasFatalFailure())
            return;
        TAPI_Unix_EnableProfileWrites(1);
        ini = in->path("QemMS.ini");
        reset();
    }
    // The record and the ini as each case starts.
    void reset() {
        qemfixture::writeAll(ini, kIniBefore);
        TSharedGlobal &g = SharedGlobal;
        // Processor board record: run/stop input bit 1, outputs 7, 8 and 9, PC card output bit 0
        // (so that output starts unchecked), percents 10 and 20. These are exactly the values the
        // processor board case expects in the ini.
        g.RemoteControlMode = 1, g.RemoteRunStopInBit = 1, g.RemoteRunningOutBit = 7, g.RemoteAlarmOutBit = 8;
        g.RemoteRAMMemLowOutBit = 9, g.RemotePCMMemLowOutBit = 0, g.RemoteRAMMemLowPercent = 10.0f;
        g.RemotePCMMemLowPercent = 20.0f;
        // DIO board record: mode 2, input bit 9, outputs 5 to 8 and both percents 10, as the DIO
        // board case expects them written.
        g.DIO_RemoteControlMode = 2, g.DIO_RemoteRunStopInBit = 9, g.DIO_RemoteRunningOutBit = 5;
        g.DIO_RemoteAlarmOutBit = 6, g.DIO_RemoteRAMMemLowOutBit = 7, g.DIO_RemotePCMMemLowOutBit = 8;
        g.DIO_RemoteRAMMemLowPercent = 10.0f, g.DIO_RemotePCMMemLowPercent = 10.0f;
        // Shunt mode starts at 0, which SpecificOptions expects to be shown as auto and written
        // back as 1.
        g.DoRemoteRamDisk = 0, g.DefPipeFrameSize_5x = 1, g.TrackTimHisMinMax = 0, g.DoInitFSCheckLLB = 1;
        g.DoInitFSCheckHLS = 0, g.DoInitFSCheckBRG = 1, g.LLBShuntCalModePref = 0, g.UseDefaultLLBCalFilters = 1;
    }
    void TearDown() override {
        TAPI_Unix_EnableProfileWrites(0);
        MainUiTestOf<CommDoc>::TearDown();
    }
    // The whole file is read back, so the tests compare exact text, key order and blank lines
    // included.
    std::string iniNow() const { return qemfixture::readAll(ini); }

public:
    void set(CDialog &d, int id, const char *text) { d.SetDlgItemText(id, text); }
    // Clicking goes through the driver as a user's click would, so the dialog's own handlers run,
    // for example the handler that empties and disables an output's edits.
    void clickIn(CDialog &d, int id) { drv.click(d.GetDlgItem(id)->m_hWnd); }
    std::string ini;
};

// For each board, the source dialog opens with the processor board checked. The chosen board's
// setup carries its name in its title, and OK rewrites only that board's keys: a key already in
// the ini is replaced in place and the others are appended after CalToFSPercent in the order
// shown. No message box appears.
TEST_F(RemotePrefs, OkWritesTheChosenBoardsKeysInOrder) {
    const struct {
        const char *name;
        int source;
        std::string after;
    } cases[] = {
        // The PC card output is unchecked: bit 0, and its percent keeps its record value.
        {"processor board", kMpb,
         "[Defaults]\nRemoteRAMMemLowPercent=10\nDIO_RemoteRAMMemLowPercent=44\nCalToFSPercent=12.5\n"
         "RemoteControlMode=1\nRemoteRunStopInBit=1\nRemoteRunningOutBit=7\nRemoteAlarmOutBit=8\n"
         "RemoteRAMMemLowOutBit=9\nRemotePCMMemLowOutBit=0\nRemotePCMMemLowPercent=20\n\n[NetNodeList]\n"
         "NetNodeCount=0\n"},
        {"DIO board", kDio,
         "[Defaults]\nRemoteRAMMemLowPercent=33\nDIO_RemoteRAMMemLowPercent=10\nCalToFSPercent=12.5\n"
         "DIO_RemoteControlMode=2\nDIO_RemoteRunStopInBit=9\nDIO_RemoteRunningOutBit=5\nDIO_RemoteAlarmOutBit=6\n"
         "DIO_RemoteRAMMemLowOutBit=7\nDIO_RemotePCMMemLowOutBit=8\nDIO_RemotePCMMemLowPercent=10\n\n"
         "[NetNodeList]\nNetNodeCount=0\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The ini is rewritten before each case, because the previous case's OK changed it.
        qemfixture::writeAll(ini, kIniBefore);
        std::string title;
        // The setup handler is registered inside the source handler, so it is armed only once the
        // board is chosen; the source's OK then opens the setup.
        drv.onDialog(938, [&](CDialog &dlg) {
            EXPECT_EQ(check(dlg, kMpb), 1);
            clickIn(dlg, c.source);
            drv.onDialog(936, [&](CDialog &d) {
                title = text(d, kTitle);
                drv.click(d, IDOK);
            });
            drv.click(dlg, IDOK);
        });
        EXPECT_EQ(doc->DoPrefRemoteCtrl(), 1);
        EXPECT_EQ(title, std::string(c.source == kMpb ? "MPB" : "DIO") + " Source Board Preferences");
        EXPECT_EQ(iniNow(), c.after);
        EXPECT_TRUE(drv.boxes.empty());
    }
}

// One edge case: the board, text typed into fields, checkboxes clicked first, the exact refusal
// text or null, and checks on the record when the case is accepted.
struct RemoteEdge {
    const char *name;
    int source;
    std::vector<std::pair<int, const char *>> typed;
    std::vector<int> clicks;
    const char *refusal; // null: accepted
    std::function<void(const TSharedGlobal &)> after;
};

TEST_F(RemotePrefs, EdgesOfTheRemoteControlSetup) {
    // In the two-duplicates case, running and alarm share 3 and RAM and PC card share 4. The PC
    // card box is clicked on so its fields count, and the message names 4, the later pair. The PC
    // card cases must click kPcm because that output starts at bit 0 and so unchecked.
    const RemoteEdge edges[] = {
        {"DIO input 12", kDio, {{kRunStop, "12"}}, {}, nullptr,
         [](const TSharedGlobal &g) { EXPECT_EQ(g.DIO_RemoteRunStopInBit, 12); }},
        {"DIO input 13", kDio, {{kRunStop, "13"}}, {}, "Run/Stop Input Bit must be the range of 1 to 12!", nullptr},
        {"DIO output 9", kDio, {{kRunningBit, "9"}}, {}, "Running Output Bit must be the range of 1 to 8!", nullptr},
        {"processor output 10", kMpb, {{kAlarmBit, "10"}, {kRamBit, "2"}}, {}, nullptr,
         [](const TSharedGlobal &g) { EXPECT_EQ(g.RemoteAlarmOutBit, 10); }},
        {"processor input 11", kMpb, {{kRunStop, "11"}}, {}, "Run/Stop Input Bit must be the range of 1 to 10!",
         nullptr},
        {"processor alarm 11", kMpb, {{kAlarmBit, "11"}}, {}, "Alarm Output Bit must be the range of 1 to 10!", nullptr},
        {"input 0", kMpb, {{kRunStop, "0"}}, {}, "Run/Stop Input Bit must be the range of 1 to 10!", nullptr},
        // What is not one whole number is refused as a field is, before the range.
        {"input abc", kMpb, {{kRunStop, "ab"}}, {}, "Please enter an integer.", nullptr},
        {"input 5abc", kMpb, {{kRunStop, "5abc"}}, {}, "Please enter an integer.", nullptr},
        {"running and alarm on 3", kMpb, {{kRunningBit, "3"}, {kAlarmBit, "3"}}, {},
         "Output Bit 3 is assigned for more than one task!", nullptr},
        {"two duplicated bits: the last named", kMpb,
         {{kRunningBit, "3"}, {kAlarmBit, "3"}, {kRamBit, "4"}, {kPcmBit, "4"}, {kPcmPct, "5"}}, {kPcm},
         "Output Bit 4 is assigned for more than one task!", nullptr},
        {"input and output share 5", kMpb, {{kRunStop, "5"}, {kRunningBit, "5"}}, {},
         "At least one Bit is assigned as an input and an output!", nullptr},
        {"RAM low 100 percent", kMpb, {{kRamPct, "100"}}, {}, "RAM Memory Low Percent must be postive and less than 100%!",
         nullptr},
        {"RAM low 0 percent", kMpb, {{kRamPct, "0"}}, {}, "RAM Memory Low Percent must be postive and less than 100%!",
         nullptr},
        {"RAM low bit 11", kMpb, {{kRamBit, "11"}}, {}, "RAM Memory Low Output Bit must be the range of 1 to 10!",
         nullptr},
        {"PC card low bit 0", kMpb, {{kPcmBit, "0"}, {kPcmPct, "5"}}, {kPcm},
         "PC Card Memory Low Output Bit must be the range of 1 to 10!", nullptr},
        {"PC card low percent empty", kMpb, {{kPcmBit, "2"}}, {kPcm}, "Please enter a number.", nullptr},
        {"RAM low percent 3x", kMpb, {{kRamPct, "3x"}}, {}, "Please enter a number.", nullptr},
        {"RAM low 99 percent, mode query", kMpb, {{kRamPct, "99"}}, {kQuery}, nullptr,
         [](const TSharedGlobal &g) {
             EXPECT_EQ(g.RemoteRAMMemLowPercent, 99.0f);
             EXPECT_EQ(g.RemoteControlMode, 2);
         }},
        {"outputs unchecked: bit 0, percent kept", kMpb, {}, {kRunning, kAlarm, kRam}, nullptr,
         [](const TSharedGlobal &g) {
             EXPECT_EQ(g.RemoteRunningOutBit, 0);
             EXPECT_EQ(g.RemoteAlarmOutBit, 0);
             EXPECT_EQ(g.RemoteRAMMemLowOutBit, 0);
             EXPECT_EQ(g.RemoteRAMMemLowPercent, 10.0f);
         }},
    };
    // Every case starts from reset and an empty list of boxes, since both the record and the
    // driver's boxes carry over between cases.
    for (const RemoteEdge &e : edges) {
        SCOPED_TRACE(e.name);
        reset();
        // This copy lets a refusal be checked byte for byte against the record as it was before.
        const TSharedGlobal before = SharedGlobal;
        drv.boxes.clear();
        bool stillOpen = false;
        drv.onDialog(938, [&](CDialog &dlg) {
            clickIn(dlg, e.source);
            drv.onDialog(936, [&](CDialog &d) {
                // Clicks come before typing because unchecking an output empties its edits, which
                // would wipe text typed earlier.
                for (int id : e.clicks)
                    clickIn(d, id);
                for (const auto &[id, t] : e.typed)
                    set(d, id, t);
                // The answer to the expected message box is queued before OK is clicked, since the
                // box is shown during the click.
                if (e.refusal != nullptr)
                    drv.answerBox(IDOK);
                drv.click(d, IDOK);
                if (e.refusal == nullptr)
                    return;
                // After a refusal the setup must still be the open window for template 936 and
                // must keep the typed text; Cancel then closes it, so the whole call returns 0.
                stillOpen = ::IsWindow(d.m_hWnd) && drv.findTemplate(936) == d.m_hWnd;
                for (const auto &[id, t] : e.typed)
                    EXPECT_EQ(text(d, id), t) << id;
                drv.click(d, IDCANCEL);
            });
            drv.click(dlg, IDOK);
        });
        const int32_t done = doc->DoPrefRemoteCtrl();
        if (e.refusal != nullptr) {
            EXPECT_EQ(done, 0);
            EXPECT_TRUE(stillOpen);
            ASSERT_EQ(drv.boxes.size(), 1u);
            EXPECT_EQ(drv.boxes[0].text, e.refusal);
            // The framework's refusal of a field that holds no number carries the
            // program's caption and no icon.
            if (std::string(e.refusal).rfind("Please enter", 0) != 0) {
                EXPECT_EQ(drv.boxes[0].caption, "Qem Message");
                EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));
            }
            // A refusal must leave the record and the ini exactly as reset left them.
            EXPECT_EQ(memcmp(&before, &SharedGlobal, sizeof before), 0);
            EXPECT_EQ(iniNow(), kIniBefore);
        } else {
            EXPECT_EQ(done, 1);
            EXPECT_TRUE(drv.boxes.empty());
            e.after(SharedGlobal);
        }
    }
}

// Unchecking RAM empties and disables its bit and percent edits; checking it again enables them
// but does not bring back 9 or 10. Cancel makes the call return 0.
TEST_F(RemotePrefs, OutputBoxesEmptyAndDisableTheirEdits) {
    drv.onDialog(938, [&](CDialog &dlg) {
        drv.onDialog(936, [&](CDialog &d) {
            // Start: the PC card output has bit 0, so it is off.
            EXPECT_EQ(check(d, kPcm), 0);
            EXPECT_FALSE(enabled(d, kPcmBit));
            EXPECT_FALSE(enabled(d, kPcmPct));
            EXPECT_EQ(text(d, kRamBit), "9");
            EXPECT_EQ(text(d, kRamPct), "10");
            // The record's mode 1 shows as the enable option; the query option stores 2, as an
            // edge case shows.
            EXPECT_EQ(check(d, kEnable), 1);
            clickIn(d, kRam);
            EXPECT_EQ(text(d, kRamBit), "");
            EXPECT_EQ(text(d, kRamPct), "");
            EXPECT_FALSE(enabled(d, kRamBit));
            EXPECT_FALSE(enabled(d, kRamPct));
            clickIn(d, kRam);
            EXPECT_TRUE(enabled(d, kRamBit));
            EXPECT_TRUE(enabled(d, kRamPct));
            EXPECT_EQ(text(d, kRamBit), "");
            drv.click(d, IDCANCEL);
        });
        drv.click(dlg, IDOK);
    });
    EXPECT_EQ(doc->DoPrefRemoteCtrl(), 0);
}

TEST_F(RemotePrefs, CancellingTheSourceShowsNoSetup) {
    drv.onDialog(938, [&](CDialog &dlg) { drv.click(dlg, IDCANCEL); });
    EXPECT_EQ(doc->DoPrefRemoteCtrl(), 0);
    EXPECT_EQ(iniNow(), kIniBefore);
    // Cancelling the source must also leave the driver with no recorded failures, which would
    // appear if the setup dialog were shown with no handler registered for it.
    EXPECT_TRUE(drv.failures.empty());
}

// The two clicks turn on TrackTimHisMinMax and DoRemoteRamDisk; all eight keys are appended after
// CalToFSPercent in the order shown, and the others keep their record values.
TEST_F(RemotePrefs, SpecificOptions) {
    // Shunt mode 0 shows the auto range and is written back as 1.
    drv.onDialog(935, [&](CDialog &dlg) {
        EXPECT_EQ(check(dlg, kAuto), 1);
        EXPECT_EQ(check(dlg, kSmart), 0);
        EXPECT_EQ(check(dlg, kPipe5x), 1);
        EXPECT_EQ(check(dlg, kMinMax), 0);
        clickIn(dlg, kMinMax);
        clickIn(dlg, kRemoteRam);
        drv.click(dlg, IDOK);
    });
    EXPECT_EQ(doc->DoPrefSpecific(), 1);
    EXPECT_EQ(iniNow(), "[Defaults]\nRemoteRAMMemLowPercent=33\nDIO_RemoteRAMMemLowPercent=44\nCalToFSPercent=12.5\n"
                        "DoRemoteRamDisk=1\nDefPipeFrameSize_5x=1\nTrackTimHisMinMax=1\nDoInitFSCheckLLB=1\n"
                        "DoInitFSCheckHLS=0\nDoInitFSCheckBRG=1\nLLBShuntCalModePref=1\nUseDefaultLLBCalFilters=1\n\n"
                        "[NetNodeList]\nNetNodeCount=0\n");
    EXPECT_EQ(SharedGlobal.LLBShuntCalModePref, 1);
    // Each shunt button stores its own mode: smart 3, fixed 2 and auto 1.
    const std::pair<int, int32_t> modes[] = {{kSmart, 3}, {kFixed, 2}, {kAuto, 1}};
    for (const auto &[button, mode] : modes) {
        SCOPED_TRACE(mode);
        // The structured binding is copied into b because C++17 lambdas cannot capture a
        // structured binding.
        drv.onDialog(935, [&, b = button](CDialog &dlg) {
            clickIn(dlg, b);
            drv.click(dlg, IDOK);
        });
        EXPECT_EQ(doc->DoPrefSpecific(), 1);
        EXPECT_EQ(SharedGlobal.LLBShuntCalModePref, mode);
    }
    // Cancel: nothing.
    const std::string before = iniNow();
    drv.onDialog(935, [&](CDialog &dlg) {
        clickIn(dlg, kPipe5x);
        drv.click(dlg, IDCANCEL);
    });
    EXPECT_EQ(doc->DoPrefSpecific(), 0);
    EXPECT_EQ(SharedGlobal.DefPipeFrameSize_5x, 1);
    EXPECT_EQ(iniNow(), before);
}

// The link library's dialog comes from its companion, loaded as the windowed program
// loads it.
TEST_F(RemotePrefs, CommunicationOpensWaitsAndCloses) {
    // RTLD_NOW resolves every symbol at load, so a missing symbol fails here with dlerror's text
    // rather than partway through the test.
    void *link = dlopen(KIVMSTACKUI_PATH, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(link, nullptr) << dlerror();
    const struct {
        int32_t opened;
        std::vector<std::string> calls;
    } cases[] = {{1, {"open", "close"}}, {0, {"open"}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.opened);
        // One node and a timeout of 5, so typing 7.5 is a change that the checks can see.
        qemfixture::writeAll(ini, "[Defaults]\nNetworkAddr=127.0.0.1\nConnectTimeout=5\nSockBufsize=61440\n"
                                  "[NetNodeList]\nNetNodeCount=1\nNetAddress_1=127.0.0.1\n");
        doc->calls.clear();
        doc->openResult = c.opened;
        // The call must add at least 1000 to the fixture clock's wait total, whether or not the
        // opening succeeded.
        const uint32_t waited = clock.waited();
        drv.onDialog(350, [&](CDialog &dlg) {
            // The field with ID 12604 takes 7.5, which the checks below then find as
            // ConnectTimeout in both the record and the ini.
            CWnd::FromHandle(::GetDlgItem(dlg.m_hWnd, 12604))->SetWindowText("7.5");
            drv.click(dlg, IDOK);
        });
        EXPECT_EQ(doc->DoPrefComm(), 1);
        EXPECT_EQ(doc->calls, c.calls);
        EXPECT_GE(clock.waited() - waited, 1000u);
        // The new preferences stay, whether the link opened or not.
        EXPECT_EQ(SharedGlobal.CommPrefs->ConnectTimeout, 7.5f);
        EXPECT_TRUE(contains(iniNow(), "ConnectTimeout=7.5")) << iniNow();
    }
    // Cancelled: no link test.
    doc->calls.clear();
    // Cancel returns 0 and the document sees neither an open nor a close.
    drv.onDialog(350, [&](CDialog &dlg) { drv.click(dlg, IDCANCEL); });
    EXPECT_EQ(doc->DoPrefComm(), 0);
    EXPECT_TRUE(doc->calls.empty());
}

}  // namespace remoteprefs_test
