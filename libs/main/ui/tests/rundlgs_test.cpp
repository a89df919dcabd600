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

enum { IDD_RUN = 912, IDD_TRIG = 913, IDC_DESC = 6421, IDC_RUNNUM = 6422, IDC_DESCTEXT = 6423, IDC_TRIG1 = 6411 };

class RunDialogs : public wudui::WudUiTest {
protected:
    HWND item(CDialog &d, int id) { return ::GetDlgItem(d.m_hWnd, id); }
};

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
    SharedGlobal.PromptForRunDesc = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        drv.onDialog(IDD_RUN, [&](CDialog &d) {
            EXPECT_EQ(drv.text(item(d, IDC_RUNNUM)), "42");
            EXPECT_EQ(drv.text(item(d, IDC_DESCTEXT)), "Run Description (" + std::to_string(c.room) + " chars max)");
            EXPECT_EQ(drv.text(item(d, IDC_DESC)), c.start);
            EXPECT_EQ(drv.enabled(item(d, IDC_DESC)), c.enabled);
            if (c.typed != nullptr)
                d.SetDlgItemText(IDC_DESC, c.typed);
            drv.click(d, c.button);
        });
        char description[64] = "old";
        EXPECT_EQ(doc.AskRunDescription(41, c.room, description), c.result);
        if (c.result) {
            EXPECT_EQ(std::string(description), c.out);
        }
    }
    // Without the ini's prompt no dialog opens and the run gets no description.
    SharedGlobal.PromptForRunDesc = 0;
    char description[64] = "old";
    EXPECT_EQ(doc.AskRunDescription(41, 20, description), 1);
    EXPECT_EQ(std::string(description), "");
}

class Triggers : public RunDialogs {
protected:
    void SetUp() override {
        RunDialogs::SetUp();
        device.set_responder(&model);
        IopSetTestPort(device.port());
        MiStCommPrefs *p = SharedGlobal.CommPrefs;
        snprintf(p->NetworkAddr, sizeof p->NetworkAddr, "127.0.0.1");
        p->ConnectTimeout = 10.0f;
        p->SockBufsize = 61440;
        std::lock_guard<std::mutex> lock(model.mutex());
        model.state().run[1] = 1;
    }
    void TearDown() override {
        NetNodeClose(&SharedGlobal);
        IopSetTestPort(0);
        device.set_responder(nullptr);
        RunDialogs::TearDown();
    }
    void setTriggers(const std::string &defined, const std::string &states) {
        std::lock_guard<std::mutex> lock(model.mutex());
        model.state().runParms.replace(24, 8, defined);
        model.state().runParms.replace(32, 8, states);
    }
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
    int32_t ignored[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(doc.DoSetUserTrig(ignored), 1);
    doc.CloseNetwork();
    EXPECT_EQ(sent(), 1);
    std::lock_guard<std::mutex> lock(model.mutex());
    EXPECT_EQ(model.state().runParms.substr(32, 8), std::string("\1\0\1\1\0\0\0\0", 8));
}

TEST_F(Triggers, CancelAndNoTriggersSendNothing) {
    setTriggers(std::string("\1\0\0\0\0\0\0\0", 8), std::string(8, '\0'));
    drv.onDialog(IDD_TRIG, [&](CDialog &d) { drv.click(d, IDCANCEL); });
    ASSERT_TRUE(doc.OpenNetwork());
    EXPECT_EQ(doc.DoSetUserTrig(nullptr), 0);
    setTriggers(std::string(8, '\0'), std::string(8, '\0'));
    drv.answerBox(IDOK);
    EXPECT_EQ(doc.DoSetUserTrig(nullptr), 0);
    doc.CloseNetwork();
    EXPECT_EQ(sent(), 0);
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_NE(drv.boxes[0].text.find("There are no interactive triggers defined in the test setup!"), std::string::npos)
        << drv.boxes[0].text;
}

} // namespace
