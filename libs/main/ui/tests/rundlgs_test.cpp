// The run start and interactive trigger dialogs: the description's start by the room the
// test allows, and the trigger states sent to the fake device.
#include <gtest/gtest.h>

#include "devicemodel.h"
#include "fakedevice.h"
#include "kivmstack.h"
#include "wudui_fixture.h"

namespace {

using vesk::testing::DeviceModel;
using vesk::testing::FakeDevice;

// Dialog and control ids the tests look up, where IDC_TRIG1 is the first of consecutive trigger
// check boxes that the tests reach as IDC_TRIG1 + k.
enum { IDD_RUN = 912, IDD_TRIG = 913, IDC_DESC = 6421, IDC_RUNNUM = 6422, IDC_DESCTEXT = 6423, IDC_TRIG1 = 6411 };

class RunDialogs : public wudui::WudUiTest {
protected:
    // Returns the child control of a dialog that is already shown, found by its id.
    HWND item(CDialog &d, int id) { return ::GetDlgItem(d.m_hWnd, id); }
};

// Table-driven. room is the character limit passed to AskRunDescription: with 4 the box starts as
// "None", with 3 it starts empty, and with 0 it is disabled. OK returns 1 and Cancel returns 0.
TEST_F(RunDialogs, DescriptionStartsByTheRoomAllowed) {
    struct Case {
        const char *what;
        int room;
        const char *typed;  // nullptr: left as it starts
        int button;
        std::string start;
        bool enabled;
        int32_t result;
        std::string out;
    } cases[] = {
        {"4 characters start as None", 4, nullptr, IDOK, "None", true, 1, "None"},
        {"3 characters start empty", 3, nullptr, IDOK, "", true, 1, ""},
        {"no room: Start Run gives an empty description", 0, nullptr, IDOK, "", false, 1, ""},
        {"typed and cut to the room", 5, "warm up run", IDOK, "None", true, 1, "warm "},
        {"cancelled", 20, "anything", IDCANCEL, "None", true, 0, ""},
    };
    // With the prompt set, AskRunDescription opens IDD_RUN, and the handler below runs once the
    // dialog is shown.
    SharedGlobal.PromptForRunDesc = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        drv.onDialog(IDD_RUN, [&](CDialog &d) {
            // The dialog shows the run number passed in plus one, so 41 becomes "42".
            EXPECT_EQ(drv.text(item(d, IDC_RUNNUM)), "42");
            EXPECT_EQ(drv.text(item(d, IDC_DESCTEXT)), "Run Description (" + std::to_string(c.room) + " chars max)");
            EXPECT_EQ(drv.text(item(d, IDC_DESC)), c.start);
            EXPECT_EQ(drv.enabled(item(d, IDC_DESC)), c.enabled);
            // Cases with typed text replace the start value. Room 5 cuts "warm up run" to its
            // first five characters, "warm ".
            if (c.typed != nullptr)
                d.SetDlgItemText(IDC_DESC, c.typed);
            drv.click(d, c.button);
        });
        // Starting from "old" proves the buffer is overwritten, even with an empty string when the
        // room is 0.
        char description[64] = "old";
        EXPECT_EQ(doc.AskRunDescription(41, c.room, description), c.result);
        // A cancelled dialog returns 0, and the buffer is not checked then.
        if (c.result) {
            EXPECT_EQ(std::string(description), c.out);
        }
    }
    // Without the ini's prompt no dialog opens and the run gets no description.
    SharedGlobal.PromptForRunDesc = 0;
    char description[64] = "old";
    // With no prompt, the call still returns 1 but clears the description.
    EXPECT_EQ(doc.AskRunDescription(41, 20, description), 1);
    EXPECT_EQ(std::string(description), "");
}

// Connects the document to a FakeDevice whose requests are answered by a DeviceModel.
class Triggers : public RunDialogs {
protected:
    void SetUp() override {
        RunDialogs::SetUp();
        // The responder is attached before IopSetTestPort points the document's network code at
        // the device's port.
        device.set_responder(&model);
        IopSetTestPort(device.port());
        MiStCommPrefs *p = SharedGlobal.CommPrefs;
        snprintf(p->NetworkAddr, sizeof p->NetworkAddr, "127.0.0.1");
        p->ConnectTimeout = 10.0f;
        p->SockBufsize = 61440;
        // Model state is edited only under its mutex, because the device serves connections
        // alongside the test.
        std::lock_guard<std::mutex> lock(model.mutex());
        model.state().run[1] = 1;
    }
    // Undoes SetUp in reverse order: closes the nodes, clears the test port, then detaches the
    // responder.
    void TearDown() override {
        NetNodeClose(&SharedGlobal);
        IopSetTestPort(0);
        device.set_responder(nullptr);
        RunDialogs::TearDown();
    }
    // Overwrites runParms bytes 24–31 with the defined flags and bytes 32–39 with the states, one
    // byte per trigger. Both strings must be 8 bytes.
    void setTriggers(const std::string &defined, const std::string &states) {
        std::lock_guard<std::mutex> lock(model.mutex());
        model.state().runParms.replace(24, 8, defined);
        model.state().runParms.replace(32, 8, states);
    }
    // Counts the model's events whose request is "t"; each match adds 1.
    int sent() {
        int n = 0;
        for (const auto &e : model.events())
            n += e.request == "t";
        return n;
    }
    FakeDevice device;
    DeviceModel model;
};

// A disabled box keeps the state it was shown with and sends it back unchanged.
TEST_F(Triggers, ChosenStatesGoToTheDevice) {
    // Triggers 1, 2 and 4 are defined and 3 is not, and the states start as 0,1,1,0. Trigger 3
    // shows checked but disabled. The clicks flip 1 to on, 2 to off and 4 to on, giving 1,0,1,1.
    setTriggers(std::string("\1\1\0\1\0\0\0\0", 8), std::string("\0\1\1\0\0\0\0\0", 8));
    drv.onDialog(IDD_TRIG, [&](CDialog &d) {
        EXPECT_EQ(drv.check(item(d, IDC_TRIG1)), BST_UNCHECKED);
        EXPECT_EQ(drv.check(item(d, IDC_TRIG1 + 1)), BST_CHECKED);
        EXPECT_EQ(drv.check(item(d, IDC_TRIG1 + 2)), BST_CHECKED);
        EXPECT_FALSE(drv.enabled(item(d, IDC_TRIG1 + 2)));
        EXPECT_TRUE(drv.enabled(item(d, IDC_TRIG1 + 3)));
        drv.click(d, IDC_TRIG1);
        drv.click(d, IDC_TRIG1 + 1);
        drv.click(d, IDC_TRIG1 + 3);
        drv.click(d, IDOK);
    });
    ASSERT_TRUE(doc.OpenNetwork());
    // The dialog's choices, not this array, decide the states sent.
    int32_t ignored[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(doc.DoSetUserTrig(ignored), 1);
    doc.CloseNetwork();
    // Exactly one trigger request reaches the device.
    EXPECT_EQ(sent(), 1);
    std::lock_guard<std::mutex> lock(model.mutex());
    EXPECT_EQ(model.state().runParms.substr(32, 8), std::string("\1\0\1\1\0\0\0\0", 8));
}

TEST_F(Triggers, CancelAndNoTriggersSendNothing) {
    // Trigger 1 is defined, so the dialog opens and is cancelled, and the call returns 0.
    setTriggers(std::string("\1\0\0\0\0\0\0\0", 8), std::string(8, '\0'));
    drv.onDialog(IDD_TRIG, [&](CDialog &d) { drv.click(d, IDCANCEL); });
    ASSERT_TRUE(doc.OpenNetwork());
    EXPECT_EQ(doc.DoSetUserTrig(nullptr), 0);
    // With no trigger defined, no dialog opens. A message box, answered with IDOK, explains why,
    // and the call still returns 0.
    setTriggers(std::string(8, '\0'), std::string(8, '\0'));
    drv.answerBox(IDOK);
    EXPECT_EQ(doc.DoSetUserTrig(nullptr), 0);
    doc.CloseNetwork();
    EXPECT_EQ(sent(), 0);
    // Only the second call shows a box.
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_NE(drv.boxes[0].text.find("There are no interactive triggers defined in the test setup!"), std::string::npos)
        << drv.boxes[0].text;
}

// A test initialised on two nodes, each a modelled device of its own: the master keeps
// the test's node list, the slave follows it. The order in which run requests reach the
// two devices is kept across both.
class TwoNodeRun : public RunDialogs {
protected:
    // Serves a device's connections through its model and notes each run request ('R'
    // set) on the control link as it arrives, named by device.
    class Tap : public FakeDevice::Responder {
    public:
        // Both taps share one log and one mutex, so entries from the two devices form a single
        // ordered sequence.
        Tap(DeviceModel &model, std::string name, std::vector<std::string> &log, std::mutex &mu)
            : model_(model), name_(std::move(name)), log_(log), mu_(mu) {}
        void serve(const std::string &application, FakeDevice::Io &io) override {
            // Only ControlPanel connections get a tap pointer. Other applications get an Io with a
            // null tap that only passes bytes through.
            Io tapped(io, application == "ControlPanel" ? this : nullptr);
            model_.serve(application, tapped);
        }

    private:
        class Io : public FakeDevice::Io {
        public:
            Io(FakeDevice::Io &io, Tap *tap) : io_(io), tap_(tap) {}
            // Logs the device name when a one-byte read of value 2 directly follows a one-byte
            // read of "R".
            bool read(size_t n, std::string *out) override {
                if (!io_.read(n, out))
                    return false;
                if (tap_ != nullptr && n == 1 && last_ == "R" && (*out)[0] == 2) {
                    std::lock_guard<std::mutex> lock(tap_->mu_);
                    tap_->log_.push_back(tap_->name_);
                }
                // A read longer than one byte clears last_, so the two matching reads must come
                // back to back.
                last_ = n == 1 ? *out : std::string();
                return true;
            }
            void write(std::string_view bytes) override { io_.write(bytes); }
            void endWrites() override { io_.endWrites(); }

        private:
            // Refers to the Io handed to serve. The tapped wrapper is a local there, so it never
            // outlives that Io.
            FakeDevice::Io &io_;
            Tap *tap_;
            std::string last_;
        };
        DeviceModel &model_;
        std::string name_;
        std::vector<std::string> &log_;
        std::mutex &mu_;
    };

    void SetUp() override {
        RunDialogs::SetUp();
        in.host().lockNetwork(nullptr);
        const std::string nodes = "[Main]\nNumNetNodes=2\n\n[NetNode_1]\nNodeName=127.0.0.2\nNodeType=3\n"
                                  "ConnectTimeout=10\nSockBufsize=61440\n\n[NetNode_2]\nNodeName=127.0.0.3\n"
                                  "NodeType=2\nConnectTimeout=10\nSockBufsize=61440\n\n";
        for (int k = 0; k < 2; ++k) {
            DeviceModel &m = k == 0 ? master : slave;
            std::lock_guard<std::mutex> lock(m.mutex());
            DeviceModel::State &st = m.state();
            st.nvram = DeviceModel::nvBlock();
            st.run[1] = 1;
            // runParms offset 0 holds 3 for the master and 2 for the slave, matching their
            // NodeType. Offset 40 holds run number 6, so the next run is 7.
            st.runParms.replace(0, 4, FakeDevice::u32(k == 0 ? 3 : 2));
            st.runParms.replace(40, 2, FakeDevice::u16(6));
            st.runParms.replace(KIV_RUNPARMS_SETUPOFFSET, 4, FakeDevice::u32(1000));
            // Setup size and head size both equal the block's length. The block is placed at
            // offset 1000 by the 1000 zero bytes in memory below.
            st.runParms.replace(KIV_RUNPARMS_SETUPSIZE, 4, FakeDevice::u32(static_cast<uint32_t>(nodes.size())));
            st.runParms.replace(KIV_RUNPARMS_SETUPHEADSIZE, 4, FakeDevice::u32(static_cast<uint32_t>(nodes.size())));
            st.memory = std::string(1000, '\0') + nodes;
        }
        master.putFile("\\data\\test_1_2.wud", "set");
        slave.putFile("\\data\\test_2_2.wud", "set");
        masterDevice.set_responder(&masterTap);
        slaveDevice.set_responder(&slaveTap);
        IopSetTestPort(masterDevice.port());
        MiStCommPrefs *p = SharedGlobal.CommPrefs;
        snprintf(p->NetworkAddr, sizeof p->NetworkAddr, "127.0.0.2");
        p->ConnectTimeout = 10.0f;
        p->SockBufsize = 61440;
        // With the prompt set, DoRun opens IDD_RUN.
        SharedGlobal.PromptForRunDesc = 1;
    }
    void TearDown() override {
        NetNodeClose(&SharedGlobal);
        IopSetTestPort(0);
        masterDevice.set_responder(nullptr);
        slaveDevice.set_responder(nullptr);
        RunDialogs::TearDown();
    }
    // Members are built in declaration order. The models, log and mutex come before the taps that
    // refer to them, and masterDevice comes before slaveDevice, which takes its port.
    DeviceModel master, slave;
    std::vector<std::string> runRequests;
    std::mutex logMutex;
    Tap masterTap{master, "master", runRequests, logMutex}, slaveTap{slave, "slave", runRequests, logMutex};
    FakeDevice masterDevice{"127.0.0.2", 0};
    FakeDevice slaveDevice{"127.0.0.3", masterDevice.port()};
    vesk::testing::SteppedClock clock{std::vector<const FakeDevice *>{&masterDevice, &slaveDevice}};
};

// The description typed in the start dialog goes to both nodes with the next run number,
// and the slave is asked to run before its master.
TEST_F(TwoNodeRun, TheTypedDescriptionStartsTheRunOnEachNodeSlaveFirst) {
    drv.onDialog(IDD_RUN, [&](CDialog &d) {
        // Run number 6 in runParms is shown as the next run, "7".
        EXPECT_EQ(drv.text(item(d, IDC_RUNNUM)), "7");
        d.SetDlgItemText(IDC_DESC, "pull");
        drv.click(d, IDOK);
    });
    // On failure, the message boxes shown are printed.
    EXPECT_EQ(doc.DoRun(0, nullptr), 1) << boxes();
    {
        std::lock_guard<std::mutex> lock(logMutex);
        // The slave's run request arrived before the master's.
        EXPECT_EQ(runRequests, (std::vector<std::string>{"slave", "master"}));
    }
    // Each node got exactly one runParms set, carrying run 7 at offset 40 and "pull" with its NUL
    // at offset 328. Each also got exactly one run request, whose bytes 4–15 are the u32 values 1,
    // 0, 1.
    for (DeviceModel *m : {&master, &slave}) {
        const std::vector<std::string> parms = m->runParmsSet();
        ASSERT_EQ(parms.size(), 1u);
        EXPECT_EQ(parms[0].substr(40, 2), FakeDevice::u16(7));
        EXPECT_EQ(parms[0].substr(328, 5), std::string("pull\0", 5));
        const std::vector<std::string> requests = m->runRequests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].substr(4, 12), FakeDevice::u32(1) + FakeDevice::u32(0) + FakeDevice::u32(1));
    }
    // Success shows up as status text, with no message box.
    EXPECT_NE(doc.status.find("KIV test run started"), std::string::npos) << doc.status;
    EXPECT_TRUE(drv.boxes.empty()) << boxes();
}

} // namespace
