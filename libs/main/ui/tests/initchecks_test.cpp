// The windowed test initialisation's last step: the full-scale check of each node in
// node order, the status it shows, where it stops, and that a batch run or a program
// without a main window skips it.
#include <string.h>

#include "mainui_fixture.h"

namespace {

using namespace mainuitest;

std::vector<std::string> g_steps;

// The nodes as the pass opens and closes them; a node named in failOpen cannot be opened.
class InitDoc : public WinDoc {
public:
    using QemMainWin::DoInitWindowedChecks;
    int32_t OpenNetNode(_netnode *node, long index) override {
        g_steps.push_back("open " + std::string(node->NodeName) + " " + std::to_string(index));
        if (failOpen == node->NodeName)
            return 0;
        open = node->NodeName;
        return 1;
    }
    int32_t CloseNetNode() override {
        g_steps.push_back("close");
        open.clear();
        return 1;
    }
    int32_t SetStatusMsg(long pane, const char *text) override {
        g_steps.push_back("pane " + std::to_string(pane) + " " + text);
        return WinDoc::SetStatusMsg(pane, text);
    }
    std::string failOpen, open;
};

// The check of the open node; a node named in failCheck cannot be read.
class CheckingChanMod : public _TAPI_CChanModule {
public:
    explicit CheckingChanMod(InitDoc *doc) : doc_(doc) {}
    int32_t DoInitFSCheck() override {
        g_steps.push_back("check " + doc_->open);
        return failCheck == doc_->open ? 0 : 1;
    }
    std::string failCheck;

private:
    InitDoc *doc_;
};

using InitChecks = MainUiTestOf<InitDoc>;

TEST_F(InitChecks, EachNodeIsCheckedInOrderUntilOneFails) {
    _netnode nodes[3] = {};
    const char *names[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
    for (int i = 0; i < 3; ++i) {
        snprintf(nodes[i].NodeName, sizeof nodes[i].NodeName, "%s", names[i]);
        nodes[i].Next = i < 2 ? &nodes[i + 1] : nullptr;
    }
    const std::string pane = "pane 2 Checking full scale settings ...";
    // The progress text goes when the checks end, whichever way they end.
    const std::string done = "pane 2 KIV test initialize completed", cleared = "pane 2 ";
    struct Case {
        const char *name;
        std::string failOpen, failCheck, batch;
        bool window;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"all nodes", "", "", "", true,
         {"open 10.0.0.1 0", pane, "check 10.0.0.1", "close", "open 10.0.0.2 1", pane, "check 10.0.0.2", "close",
          "open 10.0.0.3 2", pane, "check 10.0.0.3", "close", done}},
        {"a failed check stops", "", "10.0.0.2", "", true,
         {"open 10.0.0.1 0", pane, "check 10.0.0.1", "close", "open 10.0.0.2 1", pane, "check 10.0.0.2", "close",
          cleared}},
        {"a node that cannot be opened stops", "10.0.0.2", "", "", true,
         {"open 10.0.0.1 0", pane, "check 10.0.0.1", "close", "open 10.0.0.2 1", cleared}},
        {"the first node cannot be opened: nothing was shown", "10.0.0.1", "", "", true, {"open 10.0.0.1 0"}},
        {"a batch file runs", "", "", "run.bat", true, {}},
        {"no main window", "", "", "", false, {}},
    };
    _netnode *savedNodes = SharedGlobal.NodeList;
    const HWND savedMain = SharedGlobal.MainWnd;
    SharedGlobal.NodeList = nodes;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_steps.clear();
        // The module's base empties the shared channel list when made and when it goes.
        _genchan *const chans = SharedGlobal.ChanList;
        auto module = std::make_unique<CheckingChanMod>(doc.get());
        SharedGlobal.ChanList = chans;
        _TAPI_CChanModule *const previous = PChanMod;
        PChanMod = module.get();
        module->failCheck = c.failCheck;
        doc->failOpen = c.failOpen;
        snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", c.batch.c_str());
        SharedGlobal.MainWnd = c.window ? savedMain : nullptr;
        doc->DoInitWindowedChecks();
        PChanMod = previous;
        SharedGlobal.ChanList = nullptr;
        module.reset();
        SharedGlobal.ChanList = chans;
        EXPECT_EQ(g_steps, c.steps);
    }
    SharedGlobal.Paths[QEM_PATH_BATCH][0] = '\0';
    SharedGlobal.MainWnd = savedMain;
    SharedGlobal.NodeList = savedNodes;
}

} // namespace
