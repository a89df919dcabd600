// The test control panel on the fake device's model and the stepped clock: which buttons
// each device state enables, what each poll asks, how booked requests run, and how the
// panel ends.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "mainui_fixture.h"

namespace {

using namespace mainuitest;

// Drives the test control panel through the fixture's fake device and stepped clock. Each test
// sets the device state with changeDevice or freshDevice, opens the panel with panel(), and moves
// time with poll(); panel()'s script runs once the dialog is shown. PanelDoc stands in for the
// document: it logs each command the panel calls and whether the link was open at that moment, and
// its during hook lets a test act inside a command. The script has to bring the panel to an end
// itself, through exitPanel, a link failure answered No, a shutdown or a close made inside a
// command, before panel() can hand back DoPanel's result.
enum : int {
    kLight = 6004, kInitialize = 6341, kRun = 6342, kStop = 6343, kEnd = 6344, kRTDisplay = 6345, kUpload = 6346,
    kRamPct = 6347, kPcmPct = 6348, kOpenSetup = 6349, kTime = 6350, kPreview = 6351, kNetNode = 6407,
};
// Button ids in the order enables() reads them. This is also the column order of the V{...} rows
// in ButtonsFollowTheDeviceState, and it matches the order in which
// TwoClicksInOnePollRunInButtonOrderOnTwoPolls expects booked requests to run (Preview before
// End).
constexpr int kButtons[] = {kOpenSetup, kInitialize, kPreview, kRun, kRTDisplay, kStop, kEnd, kUpload, kNetNode};

// The panel's document: the node count of the initialized test can be set, and the
// commands the panel calls are recorded (and, when asked, act on the model).
class PanelDoc : public WinDoc {
public:
    // Lets a test give the initialized test nodes nodes. The base call's result is returned
    // unchanged. *count is overwritten only when that result is non-zero, nodes is above 0 and a
    // count pointer was passed, so nodes = 0 leaves the base count as it was.
    int32_t LoadInitNodeList(int32_t *a, uint32_t *b, uint32_t *count, _netnode **list) override {
        const int32_t r = WinDoc::LoadInitNodeList(a, b, count, list);
        if (r && nodes > 0 && count != nullptr)
            *count = nodes;
        return r;
    }
    void FileOpen() override { record("FileOpen"); }
    int32_t DoInit() override { return record("DoInit"); }
    // Any non-zero preview records "DoRun preview" whatever text holds. Otherwise the text is
    // recorded, or "(none)" for a null text, which is what the Run button yields in
    // TheCommandsTheButtonsRun.
    int32_t DoRun(int32_t preview, const char *text) override {
        return record(preview ? "DoRun preview" : std::string("DoRun ") + (text == nullptr ? "(none)" : text));
    }
    int32_t DoRTDisplay() override { return record("DoRTDisplay"); }
    int32_t DoStop() override { return record("DoStop"); }
    int32_t DoEnd() override { return record("DoEnd"); }
    // Records only whether parent and file are null, never their values; the Upload button gives
    // "DoUpload parent", a window and no file.
    int32_t DoUpload(void *parent, const char *file) override {
        return record(std::string("DoUpload ") + (parent != nullptr ? "parent" : "none") + (file ? " file" : ""));
    }
    int32_t ControlNetNode() override { return record("ControlNetNode"); }

    // Every command ends up here. The name is logged, the link is sampled before the during hook
    // can change anything, and 1 is returned so the panel sees each command succeed.
    int32_t record(const std::string &call) {
        calls.push_back(call);
        // The panel's own link is closed while a command runs.
        linkOpenDuringCall.push_back(SharedGlobal.CommLink != nullptr && SharedGlobal.CommLink->Network != nullptr);
        if (during)
            during(call);
        return 1;
    }

    // Node count that LoadInitNodeList reports; 0 keeps whatever the base reports.
    uint32_t nodes = 0;
    std::vector<std::string> calls;
    // One entry per calls entry at the same index: true when SharedGlobal's link and its Network
    // were both non-null as the command began.
    std::vector<bool> linkOpenDuringCall;
    // Optional hook run inside each command with its name, for example to close the panel or move
    // the device. It stays set for every later panel in the same test until cleared.
    std::function<void(const std::string &)> during;
};

// Fixture around PanelDoc. It keeps the panel's window handle so that hooks running inside a
// command, outside the script, can still reach the dialog.
class Panel : public MainUiTestOf<PanelDoc> {
protected:
    // Runs the panel with the script while it is open; the script must make it end.
    int32_t panel(const std::function<void(CDialog &)> &script) {
        // Handler for template 929, the dialog DoPanel opens. pump runs the messages queued while
        // it opened before the script looks at the controls. The reference captures stay valid
        // because the handler runs inside DoPanel, before panel() returns.
        drv.onDialog(929, [&](CDialog &d) {
            panelWnd = d.m_hWnd;
            drv.pump();
            script(d);
        });
        return doc->DoPanel();
    }
    // One step of 1500 on the stepped clock. EachPollAsksTheStatusAndTheDataDirectory shows that
    // each step gives exactly one poll: one status request and one directory request.
    void poll() { drv.advance(1500); }
    // A device as it powers up (its non-volatile settings kept) in the state the case sets.
    void freshDevice(const std::function<void(DeviceModel::State &)> &state = nullptr) {
        // Only nvram survives. Every other field returns to a default-built State before the
        // case's own changes, so no flag from an earlier case leaks in.
        changeDevice([&](DeviceModel::State &s) {
            DeviceModel::State fresh;
            fresh.nvram = s.nvram;
            s = fresh;
            if (state)
                state(s);
        });
    }
    // The data set's name and the setup copy on the device that names the test's nodes.
    void dataSet(const std::string &name, int nodes) {
        model.putFile("\\data\\" + name, "data");
        std::string text = "[Main]\nNumNetNodes=" + std::to_string(nodes) + "\n\n";
        for (int i = 1; i <= nodes; ++i)
            text += "[NetNode_" + std::to_string(i) + "]\nNodeName=127.0.0." + std::to_string(i) +
                    "\nNodeType=" + (i == 1 ? "3" : "2") + "\nConnectTimeout=10\nSockBufsize=61440\n\n";
        storeSetup(text);
    }
    // Nine flags in kButtons order, so a result compares directly with a V{...} row.
    std::vector<bool> enables(CDialog &d) {
        std::vector<bool> out;
        for (int id : kButtons)
            out.push_back(drv.enabled(d.GetDlgItem(id)->m_hWnd));
        return out;
    }
    // Cancel only books the exit, and the panel ends at the following poll. That is why the poll
    // belongs to exiting.
    void exitPanel(CDialog &d) {
        drv.click(d, IDCANCEL);
        poll();
    }
    // Exact matches among requests(); tests call model.clearEvents first so that only their own
    // polls are counted.
    int count(const std::string &request) {
        int n = 0;
        for (const auto &r : requests())
            n += r == request ? 1 : 0;
        return n;
    }
    // The middle of the light as the screen shows it.
    uint32_t shownLight(CDialog &d) {
        // Samples the pixel at the centre of what the screen shows for the light, so the test
        // checks what was drawn rather than a stored colour.
        const AfxDriver::Image img = drv.shown(d.GetDlgItem(kLight)->m_hWnd);
        return img.at(img.width / 2, img.height / 2);
    }
    // Gives a COLORREF the shown image's pixel form with full alpha. RGB(255, 0, 0) becomes
    // 0xffff0000 and RGB(192, 192, 192) becomes 0xffc0c0c0.
    static uint32_t argb(COLORREF c) {
        return 0xff000000u | (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) |
               GetBValue(c);
    }
    // Set by panel()'s handler each time the dialog opens. during hooks read it because they get
    // no CDialog.
    HWND panelWnd = nullptr;
};

TEST_F(Panel, ButtonsFollowTheDeviceState) {
    using V = std::vector<bool>;
    struct Case {
        const char *name;
        std::function<void(DeviceModel::State &)> state;
        uint32_t nodes;
        bool setup;            // a setup file is open
        const char *dataFile;  // on the device, "" for none
        V enabled;             // Open, Init, Preview, Run, RT, Stop, End, Upload, Node
    } cases[] = {
        {"idle, nothing open", [](DeviceModel::State &) {}, 1, false, "", V{1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"idle with a setup", [](DeviceModel::State &) {}, 1, true, "", V{1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"idle with a data set", [](DeviceModel::State &) {}, 1, false, "test_1_1.wud", V{1, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"idle with another file", [](DeviceModel::State &) {}, 1, false, "test_1_1.wux",
         V{1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"initialized", [](DeviceModel::State &s) { s.run[1] = 1; }, 1, true, "", V{0, 0, 1, 1, 0, 0, 1, 0, 0}},
        {"initialized with its data set, two nodes", [](DeviceModel::State &s) { s.run[1] = 1; }, 2, true,
         "test_1_2.wud", V{0, 0, 1, 1, 0, 0, 1, 1, 1}},
        {"previewing", [](DeviceModel::State &s) { s.run[1] = s.run[2] = 1; }, 1, true, "",
         V{0, 0, 0, 1, 1, 1, 0, 0, 0}},
        {"previewing, two nodes", [](DeviceModel::State &s) { s.run[1] = s.run[2] = 1; }, 2, true, "",
         V{0, 0, 0, 1, 1, 1, 0, 0, 1}},
        {"running", [](DeviceModel::State &s) { s.run[1] = s.run[3] = 1; }, 1, true, "", V{0, 0, 0, 0, 1, 1, 0, 0, 0}},
        {"post-run tasks, two nodes", [](DeviceModel::State &s) { s.run[4] = 1; }, 2, true, "",
         V{0, 0, 0, 0, 0, 0, 1, 0, 1}},
        {"changing state", [](DeviceModel::State &s) { s.run[1] = s.run[5] = 1; }, 2, true, "",
         V{0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        freshDevice(c.state);
        // Every file on the device is removed, so the case's own data set, if it has one, is the
        // only thing that can enable Upload.
        for (const auto &f : model.files())
            model.removeFile(f.first);
        // "idle with another file" differs from "idle with a data set" only in the extension, and
        // Upload stays off.
        if (*c.dataFile != '\0')
            dataSet(c.dataFile, static_cast<int>(c.nodes));
        // An empty path means no setup is open. Comparing "idle, nothing open" with "idle with a
        // setup" shows that Init is offered only with one.
        snprintf(SharedGlobal.Paths[QEM_PATH_SETUP], QEM_PATH_LEN, "%s", c.setup ? "/tmp/open.qem" : "");
        // Read through PanelDoc::LoadInitNodeList. Node is enabled only in two-node cases, as
        // "previewing" against "previewing, two nodes" shows, and not even then while the state is
        // changing.
        doc->nodes = c.nodes;
        V before, after;
        // Before the first poll nothing is known of the device, so all nine buttons start
        // disabled; the first poll sets them.
        EXPECT_EQ(panel([&](CDialog &d) {
                      before = enables(d);
                      poll();
                      after = enables(d);
                      poll(); // the same state keeps the same buttons
                      EXPECT_EQ(enables(d), after);
                      exitPanel(d);
                  }),
                  1);
        EXPECT_EQ(before, V(9, false));
        EXPECT_EQ(after, c.enabled);
    }
    // Paths belongs to the shared record, so the open setup is cleared for later tests.
    SharedGlobal.Paths[QEM_PATH_SETUP][0] = '\0';
}

TEST_F(Panel, EachPollAsksTheStatusAndTheDataDirectory) {
    EXPECT_EQ(panel([&](CDialog &d) {
                  // Drops the requests made while the panel opened, so only these three polls are
                  // counted.
                  model.clearEvents();
                  poll();
                  poll();
                  poll();
                  EXPECT_EQ(count("ControlPanel ?"), 3);
                  EXPECT_EQ(count("FileTransfer D \\data\\"), 3);
                  exitPanel(d);
              }),
              1);
    // The exit ended the panel at the next poll without asking again.
    EXPECT_EQ(count("ControlPanel ?"), 3);
    // Template 929 can no longer be found: the dialog is gone once DoPanel has returned.
    EXPECT_EQ(drv.findTemplate(929), nullptr);
}

TEST_F(Panel, TwoClicksInOnePollRunInButtonOrderOnTwoPolls) {
    // Initialized, so both End and Preview are offered.
    changeDevice([](DeviceModel::State &s) { s.run[1] = 1; });
    EXPECT_EQ(panel([&](CDialog &d) {
                  poll();
                  // Clicks only book requests; nothing runs until a poll.
                  drv.click(d, kEnd);
                  drv.click(d, kPreview);
                  EXPECT_TRUE(doc->calls.empty());
                  // Preview runs first although End was clicked first, and only one request runs
                  // per poll.
                  poll();
                  EXPECT_EQ(doc->calls, std::vector<std::string>{"DoRun preview"});
                  poll();
                  EXPECT_EQ(doc->calls, (std::vector<std::string>{"DoRun preview", "DoEnd"}));
                  // The fourth poll finds nothing left to run.
                  poll();
                  EXPECT_EQ(doc->calls.size(), 2u);
                  exitPanel(d);
              }),
              1);
    // For both commands the panel had closed its own link before calling them.
    EXPECT_EQ(doc->linkOpenDuringCall, (std::vector<bool>{false, false}));
}

TEST_F(Panel, ARequestForADisabledButtonIsDropped) {
    changeDevice([](DeviceModel::State &s) { s.run[1] = 1; });
    EXPECT_EQ(panel([&](CDialog &d) {
                  poll();
                  // Run is offered when clicked, but it is checked again when the request would
                  // run.
                  drv.click(d, kRun);
                  // The run began elsewhere before the next poll: Run is no longer offered.
                  changeDevice([](DeviceModel::State &s) { s.run[3] = 1; });
                  // Two polls: the request meets the buttons of the new state and is dropped, not
                  // kept for later.
                  poll();
                  poll();
                  EXPECT_TRUE(doc->calls.empty());
                  exitPanel(d);
              }),
              1);
}

TEST_F(Panel, TheCommandsTheButtonsRun) {
    struct Case {
        int button;
        std::function<void(DeviceModel::State &)> state;
        const char *call;
    } cases[] = {
        {kOpenSetup, [](DeviceModel::State &) {}, "FileOpen"},
        {kInitialize, [](DeviceModel::State &) {}, "DoInit"},
        {kRun, [](DeviceModel::State &s) { s.run[1] = 1; }, "DoRun (none)"},
        {kRTDisplay, [](DeviceModel::State &s) { s.run[1] = s.run[3] = 1; }, "DoRTDisplay"},
        {kStop, [](DeviceModel::State &s) { s.run[1] = s.run[3] = 1; }, "DoStop"},
        {kUpload, [](DeviceModel::State &) {}, "DoUpload parent"},
        {kNetNode, [](DeviceModel::State &s) { s.run[1] = 1; }, "ControlNetNode"},
    };
    // Set once for all cases so that Init is offered, and cleared after the loop.
    snprintf(SharedGlobal.Paths[QEM_PATH_SETUP], QEM_PATH_LEN, "%s", "/tmp/open.qem");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        freshDevice(c.state);
        // A fresh device plus a two-node data set, so Upload and Node are on wherever the case's
        // state allows them.
        dataSet("test_1_2.wud", 2);
        // calls lives on the one document for the whole loop, so it is emptied before each case.
        doc->calls.clear();
        EXPECT_EQ(panel([&](CDialog &d) {
                      poll();
                      drv.click(d, c.button);
                      poll();
                      // Exit is offered again once the command has returned.
                      EXPECT_TRUE(drv.enabled(d.GetDlgItem(IDCANCEL)->m_hWnd));
                      exitPanel(d);
                  }),
                  1);
        EXPECT_EQ(doc->calls, std::vector<std::string>{c.call});
    }
    SharedGlobal.Paths[QEM_PATH_SETUP][0] = '\0';
}

TEST_F(Panel, ExitDuringACommandEndsThePanelWhenItReturns) {
    changeDevice([](DeviceModel::State &s) { s.run[1] = 1; });
    bool stillOpenAfterCall = false;
    // Closes the panel from inside DoEnd. IsWindow right afterwards shows the window still exists
    // while the command is under way.
    doc->during = [&](const std::string &) {
        drv.close(panelWnd);
        stillOpenAfterCall = ::IsWindow(panelWnd) != FALSE;
    };
    // Starts at -1 so that a script which never reached the count fails the check.
    int pollsAfter = -1;
    EXPECT_EQ(panel([&](CDialog &d) {
                  poll();
                  drv.click(d, kEnd);
                  // Only the poll that runs End is counted.
                  model.clearEvents();
                  poll();
                  // No exitPanel here: the close made inside the command ends the panel once DoEnd
                  // returns.
                  pollsAfter = count("ControlPanel ?");
              }),
              1);
    EXPECT_TRUE(stillOpenAfterCall);
    EXPECT_EQ(doc->calls, std::vector<std::string>{"DoEnd"});
    // The poll that ran End asked the status once.
    EXPECT_EQ(pollsAfter, 1);
    EXPECT_EQ(drv.findTemplate(929), nullptr);
}

// Enter presses Exit when Exit has the focus, as it has after every command, and ends the
// panel the way Exit does; on a control that is no button it ends nothing. Either way the
// panel gives its link back, so the next device action can have it.
TEST_F(Panel, EnterEndsThePanelOnlyThroughExitAndLeavesTheLinkFree) {
    struct Case {
        const char *name;
        int focus;
        bool ends;
    } cases[] = {
        {"Enter on Exit", IDCANCEL, true},
        {"Enter on the light", kLight, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int pollsAfterEnter = -1;
        EXPECT_EQ(panel([&](CDialog &d) {
                      poll();
                      // Enter goes to the focused control; only with Cancel focused does it act as
                      // Exit.
                      drv.key(d.GetDlgItem(c.focus)->m_hWnd, VK_RETURN);
                      model.clearEvents();
                      poll();
                      // 0 when Enter on Exit had already ended the panel, so that poll asked
                      // nothing; 1 when the panel was still open.
                      pollsAfterEnter = count("ControlPanel ?");
                      // A panel that Enter left open is ended the normal way.
                      if (!c.ends)
                          exitPanel(d);
                  }),
                  1);
        EXPECT_EQ(pollsAfterEnter, c.ends ? 0 : 1);
        EXPECT_EQ(drv.findTemplate(929), nullptr);
        // The link opens again at once, so the panel gave it back. It is closed straight away so
        // that the next case starts with it free.
        EXPECT_EQ(NetNodePrefOpen(&SharedGlobal, 0), 0);
        NetNodeClose(&SharedGlobal);
    }
}

TEST_F(Panel, LinkFailuresAskFromTheSecondOnAndNoEndsThePanel) {
    int polled = 0;
    // Answers are used in order: Yes to the first question, No to the second.
    drv.answerBox(IDYES);
    drv.answerBox(IDNO);
    EXPECT_EQ(panel([&](CDialog &d) {
                  // Set only after the panel has opened, so the panel starts with a working link
                  // and fails from this poll on.
                  IopSetTestPort(1); // the device is gone: nothing listens there
                  poll(); // first failure: nothing asked
                  EXPECT_TRUE(drv.boxes.empty());
                  EXPECT_EQ(enables(d), std::vector<bool>(9, false));
                  poll(); // asked: Yes
                  poll(); // asked: No
                  // Set after the third poll. The script has no exitPanel because the No answer
                  // ends the panel.
                  polled = 3;
              }),
              1);
    EXPECT_EQ(polled, 3);
    ASSERT_EQ(drv.boxes.size(), 2u);
    for (const auto &b : drv.boxes) {
        // Both questions carry the same "2 more times", whichever failure asked.
        EXPECT_EQ(b.text,
                  "Do you want to continue to try (2 more times) to establish communications with the Kiv?");
        EXPECT_EQ(b.type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    }
    EXPECT_EQ(drv.findTemplate(929), nullptr);
}

TEST_F(Panel, APowerShutdownIsToldAndEndsThePanel) {
    // The power-shutdown case on top of an initialized test.
    changeDevice([](DeviceModel::State &s) { s.run[1] = s.run[6] = 1; });
    drv.answerBox(IDOK);
    // One poll finds the shutdown, shows the OK box that IDOK answers, and ends the panel without
    // exitPanel.
    EXPECT_EQ(panel([&](CDialog &) { poll(); }), 1);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"The Kiv has started a power shutdown!"});
    EXPECT_EQ(drv.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONWARNING));
    EXPECT_EQ(drv.findTemplate(929), nullptr);
}

TEST_F(Panel, MemoryAndTimeTexts) {
    struct Case {
        const char *name;
        std::function<void(DeviceModel::State &)> state;
        const char *ram, *pcm, *time;
    } cases[] = {
        {"a PC card of no size", [](DeviceModel::State &s) {
             s.run[1] = 1;
             // Only the word at offset 0 differs from "no PC card". With a size of zero the
             // percent reads " 0.00", padded to the width of "50.00", whereas with no card the
             // field stays empty.
             s.pcmConfig.replace(0, 4, FakeDevice::u32(1));
         },
         "50.00", " 0.00", ""},
        {"no PC card", [](DeviceModel::State &s) { s.run[1] = 1; }, "50.00", "", ""},
        {"a card of gigabytes", [](DeviceModel::State &s) {
             s.run[1] = 1;
             s.pcmConfig.replace(0, 4, FakeDevice::u32(1));
             // Both values exceed the signed 32-bit range. 75.00 is 3000000000 of 4000000000,
             // which comes out only if the values are read without sign.
             s.pcmConfig.replace(36, 4, FakeDevice::u32(4000000000u));
             s.pcmConfig.replace(44, 4, FakeDevice::u32(3000000000u));
         },
         "50.00", "75.00", ""},
        {"running", [](DeviceModel::State &s) {
             s.run[1] = s.run[3] = 1;
             // 3661 seconds is 1 h 1 min 1 s, shown with three digits of hours: 001:01:01.
             s.runParms.replace(424, 4, FakeDevice::u32(3661));
         },
         "50.00", "", "Run Time = 001:01:01"},
        {"previewing", [](DeviceModel::State &s) {
             s.run[1] = s.run[2] = 1;
             // 59 seconds shows as 000:00:59, and a preview labels it Preview Time rather than Run
             // Time.
             s.runParms.replace(424, 4, FakeDevice::u32(59));
         },
         "50.00", "", "Preview Time = 000:00:59"},
        {"not initialized: memory left as it was", [](DeviceModel::State &) {}, "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh device, since the text fields are read after a single
        // poll.
        freshDevice(c.state);
        std::string ram, pcm, time;
        EXPECT_EQ(panel([&](CDialog &d) {
                      poll();
                      ram = text(d, kRamPct);
                      pcm = text(d, kPcmPct);
                      time = text(d, kTime);
                      exitPanel(d);
                  }),
                  1);
        EXPECT_EQ(ram, c.ram);
        EXPECT_EQ(pcm, c.pcm);
        EXPECT_EQ(time, c.time);
    }
}

TEST_F(Panel, TheLightShowsTheState) {
    struct Case {
        const char *name;
        std::function<void(DeviceModel::State &)> state;
        COLORREF color;
    } cases[] = {
        {"idle: grey", [](DeviceModel::State &) {}, RGB(192, 192, 192)},
        {"ready to preview: red", [](DeviceModel::State &s) { s.run[1] = 1; }, RGB(255, 0, 0)},
        {"previewing: yellow", [](DeviceModel::State &s) { s.run[1] = s.run[2] = 1; }, RGB(255, 255, 0)},
        {"running: green", [](DeviceModel::State &s) { s.run[1] = s.run[3] = 1; }, RGB(0, 255, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        freshDevice(c.state);
        uint32_t pixel = 0;
        EXPECT_EQ(panel([&](CDialog &d) {
                      poll();
                      pixel = shownLight(d);
                      exitPanel(d);
                  }),
                  1);
        // On a mismatch the pixel is printed in hex, the same form as argb's value.
        EXPECT_EQ(pixel, argb(c.color)) << std::hex << pixel;
    }
}

// The light as the engineer sees it while the panel drives a test: red once the test is
// initialised (Preview offered), yellow while previewing, green while running, red again
// once stopped.
TEST_F(Panel, TheLightFollowsInitPreviewRunAndStop) {
    // Init is offered only with a setup open.
    snprintf(SharedGlobal.Paths[QEM_PATH_SETUP], QEM_PATH_LEN, "%s", "/tmp/open.qem");
    // Starts idle, so the first step, a poll only, must show grey.
    freshDevice();
    // Each command changes the device as it would.
    doc->during = [&](const std::string &call) {
        // Moves the model from inside each command as the command would, so the following poll
        // reads the new state. "DoRun (none)" ends the preview as it starts the run.
        changeDevice([&](DeviceModel::State &s) {
            if (call == "DoInit")
                s.run[1] = 1;
            else if (call == "DoRun preview")
                s.run[2] = 1;
            else if (call == "DoRun (none)")
                s.run[2] = 0, s.run[3] = 1;
            else if (call == "DoStop")
                s.run[2] = s.run[3] = 0;
        });
    };
    struct Step {
        int button; // 0: none, a poll only
        COLORREF color;
    };
    const Step steps[] = {{0, RGB(192, 192, 192)}, {kInitialize, RGB(255, 0, 0)}, {kPreview, RGB(255, 255, 0)},
                          {kRun, RGB(0, 255, 0)},   {kStop, RGB(255, 0, 0)}};
    std::vector<std::string> seen, want;
    EXPECT_EQ(panel([&](CDialog &d) {
                  for (const Step &st : steps) {
                      if (st.button != 0)
                          drv.click(d, st.button);
                      poll(); // the request runs
                      poll(); // the device's new state is read
                      // Hex strings keep a failing step readable when seen is compared with want.
                      std::ostringstream out;
                      out << std::hex << shownLight(d);
                      seen.push_back(out.str());
                      std::ostringstream expected;
                      expected << std::hex << argb(st.color);
                      want.push_back(expected.str());
                  }
                  exitPanel(d);
              }),
              1);
    EXPECT_EQ(seen, want);
    // Only the four clicked commands ran, in the order they were clicked.
    EXPECT_EQ(doc->calls, (std::vector<std::string>{"DoInit", "DoRun preview", "DoRun (none)", "DoStop"}));
    // The hook and the setup path are cleared so they cannot reach later tests.
    doc->during = nullptr;
    SharedGlobal.Paths[QEM_PATH_SETUP][0] = '\0';
}

// While a command runs (a question it asks, the run-time display it opens) the light shows
// what the poll before it found, and a preview from the command's start: red with the
// test initialised, yellow in a preview, green in a run.
TEST_F(Panel, WhileACommandRunsTheLightShowsTheStateThePollFound) {
    struct Case {
        const char *name;
        std::function<void(DeviceModel::State &)> state;
        int button;
        COLORREF color;
    } cases[] = {
        {"End asks its question of an initialised test", [](DeviceModel::State &s) { s.run[1] = 1; }, kEnd,
         RGB(255, 0, 0)},
        {"Run asks for its description of an initialised test", [](DeviceModel::State &s) { s.run[1] = 1; }, kRun,
         RGB(255, 0, 0)},
        {"Preview opens its run-time display", [](DeviceModel::State &s) { s.run[1] = 1; }, kPreview,
         RGB(255, 255, 0)},
        {"RT Display in a preview", [](DeviceModel::State &s) { s.run[1] = s.run[2] = 1; }, kRTDisplay,
         RGB(255, 255, 0)},
        {"RT Display in a run", [](DeviceModel::State &s) { s.run[1] = s.run[3] = 1; }, kRTDisplay, RGB(0, 255, 0)},
        {"Stop asks its question in a run", [](DeviceModel::State &s) { s.run[1] = s.run[3] = 1; }, kStop,
         RGB(0, 255, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Preview shows yellow although the hook never moves the device into a preview. The light
        // takes the command's start into account, not only the last poll.
        freshDevice(c.state);
        doc->calls.clear();
        uint32_t during = 0;
        // Samples the light inside the command through panelWnd, since the hook has no CDialog. It
        // leaves the device state as the poll found it.
        doc->during = [&](const std::string &) {
            const AfxDriver::Image img = drv.shown(GetDlgItem(panelWnd, kLight));
            during = img.at(img.width / 2, img.height / 2);
        };
        EXPECT_EQ(panel([&](CDialog &d) {
                      poll();
                      drv.click(d, c.button);
                      poll(); // the request runs
                      exitPanel(d);
                  }),
                  1);
        // Exactly one command per case, so during holds that command's sample.
        EXPECT_EQ(doc->calls.size(), 1u);
        EXPECT_EQ(during, argb(c.color)) << std::hex << during;
    }
    doc->during = nullptr;
}

TEST_F(Panel, NoTimerIsToldAndEndsThePanel) {
    // With timers refused the panel cannot poll. The empty script leaves the panel to end on its
    // own after the box.
    drv.refuseTimers(true);
    drv.answerBox(IDOK);
    // The panel still reports 1.
    EXPECT_EQ(panel([&](CDialog &) {}), 1);
    drv.refuseTimers(false);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"No timer is available for Qem usage!"});
    EXPECT_EQ(drv.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONWARNING));
}

// Set before DoPanel, unlike the link-failure test, so the first connection attempt fails.
TEST_F(Panel, NoPanelWithoutTheNetwork) {
    IopSetTestPort(1);
    drv.answerBox(IDOK); // the link library tells why it could not connect
    // 0 means no panel, and template 929 is not left open.
    EXPECT_EQ(doc->DoPanel(), 0);
    EXPECT_EQ(drv.findTemplate(929), nullptr);
}

} // namespace
