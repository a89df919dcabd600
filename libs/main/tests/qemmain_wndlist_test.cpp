// The item modules tell their windows what changed: each module operation makes the
// calls the windows expect, with the selection as a count and an array of lines (the
// hardware window: the line itself), and nothing at all when the module has no window.
#include <gtest/gtest.h>

#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "qemfixture.h"
#include "qemupkeep.h"

using qemfixture::Instance;

namespace {

// A list window that writes every call into the shared log, with the lines it was
// told to select.
class LogList : public _TAPI_CUserWndList {
public:
    // The log is shared and not owned; multi decides whether the selected lines are written after
    // the count.
    LogList(std::vector<std::string> *log, std::string name, bool multi) : log_(log), name_(std::move(name)), multi_(multi) {}
    ~LogList() = default;
    // Writes "name update count", then, for multi-line windows, each selected line in brackets,
    // e.g. "chan update 1 [0]". A positive count with a null array is written as "(no lines)".
    void UpdateWndList(long count, long *selection) override {
        std::string s = name_ + " update " + std::to_string(count);
        if (multi_) {
            if (count > 0 && selection == nullptr)
                s += " (no lines)";
            // Stops at count or at a null array, so a null selection is never read.
            for (long i = 0; i < count && selection != nullptr; ++i)
                s += " [" + std::to_string(selection[i]) + "]";
        }
        log_->push_back(s);
    }

protected:
    std::vector<std::string> *log_;
    std::string name_;
    bool multi_;
};

// The hardware window with a line selected.
class SelList : public LogList {
public:
    SelList(std::vector<std::string> *log, int line) : LogList(log, "hard", false), line_(line) {}
    // Logs that it was asked, so a test can see that this call came before the update.
    int GetSelIdx() override {
        log_->push_back("hard selected");
        return line_;
    }

private:
    int line_;
};

// The node window logs list updates with their lines, like a multi-line LogList, and logs
// identification updates as "iden".
class LogIden : public _TAPI_CIdenWnd {
public:
    explicit LogIden(std::vector<std::string> *log) : log_(log) {}
    ~LogIden() = default;
    void UpdateWndList(long count, long *selection) override {
        std::string s = "nodes update " + std::to_string(count);
        for (long i = 0; i < count && selection != nullptr; ++i)
            s += " [" + std::to_string(selection[i]) + "]";
        log_->push_back(s);
    }
    void UpdateIden() override { log_->push_back("iden"); }

private:
    std::vector<std::string> *log_;
};

class WndList : public ::testing::Test {
public:
    // Sets the batch path and opens full.qem from the fixture directory; the open's log is printed
    // if it fails.
    void SetUp() override {
        ASSERT_TRUE(in.loaded()) << in.error();
        ASSERT_NE(in.handle(), nullptr);
        in.host().setStrict(true);
        snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "wnd.bat");
        ASSERT_EQ(in.open("full.qem", qemfixture::readAll(std::string(QEMFIXTURE_DIR) + "/full.qem")), 1) << in.log();
    }
    // The windows are fixture members destroyed after the test, so the modules' pointers to them
    // are cleared first.
    void TearDown() override { detach(); }
    void attach() {
        PHardMod->WndList = &hard;
        PChanMod->WndList = &chan;
        PSoftMod->WndList = &soft;
        PDataMod->WndList = &data;
        PIdenMod->Wnd = &iden;
    }
    void detach() {
        // Each module pointer is checked, because TearDown still runs when SetUp stopped at a
        // failed assertion.
        if (PHardMod != nullptr) PHardMod->WndList = nullptr;
        if (PChanMod != nullptr) PChanMod->WndList = nullptr;
        if (PSoftMod != nullptr) PSoftMod->WndList = nullptr;
        if (PDataMod != nullptr) PDataMod->WndList = nullptr;
        if (PIdenMod != nullptr) PIdenMod->Wnd = nullptr;
    }
    // The other setup read as a profile for the operation.
    void withProfile(const std::function<void(TQEMReadProfileState *)> &op) {
        TQEMReadProfileState *p = nullptr;
        // A failed assertion returns here before op runs; otherwise the profiler is destroyed
        // after op.
        ASSERT_EQ(CreateQEMReadProfiler(1, in.path("full.qem").c_str(), 100, &p), 1);
        op(p);
        DestroyQEMReadProfiler(p);
    }
    // A board as the query reports the setup's first one.
    static _genhard *sameBoard() {
        // Reads the setup's first board, so at least one must exist. Its type, prefix and text
        // fields are copied into a fresh record, so the confirmation sees the same board.
        const _genhard *s = SharedGlobal.HardList;
        auto *h = static_cast<_genhard *>(calloc(1, sizeof(_genhard)));
        h->TypeIdx = s->TypeIdx;
        h->Prefix = s->Prefix;
        h->Shared = &SharedGlobal;
        // The library's board init runs before ModRec is written below.
        CallDLL(nullptr, "FXHARDInit", h);
        h->ModuleLoaded = 1;
        // Copies the module record as text, at most 63 characters plus the terminator.
        snprintf(static_cast<char *>(h->ModRec), 64, "%s", static_cast<const char *>(s->ModRec));
        snprintf(h->BoardID, sizeof h->BoardID, "%s", s->BoardID);
        snprintf(h->NodeName, sizeof h->NodeName, "%s", s->NodeName);
        snprintf(h->SerialNum, sizeof h->SerialNum, "%s", s->SerialNum);
        snprintf(h->CodeVersion, sizeof h->CodeVersion, "%s", s->CodeVersion);
        return h;
    }

    Instance in;
    std::vector<std::string> log;
    SelList hard{&log, 1};
    LogList chan{&log, "chan", true}, soft{&log, "soft", true}, data{&log, "data", true};
    LogIden iden{&log};
};

TEST_F(WndList, EachOperationCallsItsWindowWithTheSelection) {
    struct Case {
        const char *name;
        // Runs before the windows are attached, so its calls are never logged.
        std::function<void(WndList &)> before; // without windows
        std::function<void(WndList &)> run;
        std::vector<std::string> calls;
    } cases[] = {
        {"channels emptied", nullptr, [](WndList &) { PChanMod->DeleteList(); }, {"chan update 0"}},
        {"computed channels emptied", nullptr, [](WndList &) { PSoftMod->DeleteList(); }, {"soft update 0"}},
        {"data modes emptied", nullptr, [](WndList &) { PDataMod->DeleteList(); }, {"data update 0"}},
        {"channels loaded", [](WndList &) { PChanMod->DeleteList(); },
         [](WndList &t) { t.withProfile([](TQEMReadProfileState *p) { PChanMod->LoadList(p); }); },
         {"chan update 1 [0]"}},
        {"computed channels loaded", [](WndList &) { PSoftMod->DeleteList(); },
         [](WndList &t) { t.withProfile([](TQEMReadProfileState *p) { PSoftMod->LoadList(p); }); },
         {"soft update 1 [0]"}},
        {"data modes loaded", [](WndList &) { PDataMod->DeleteList(); },
         [](WndList &t) { t.withProfile([](TQEMReadProfileState *p) { PDataMod->LoadList(p); }); },
         {"data update 1 [0]"}},
        {"nothing loaded: no line", [](WndList &) { PChanMod->DeleteList(); },
         [](WndList &) {
             // A setup with no channel items, so the load reports a count of 0.
             TQEMReadProfileState *p = nullptr;
             qemfixture::writeAll("empty.qem", "[Main]\nNumChanItems=0\n\n");
             ASSERT_EQ(CreateQEMReadProfiler(1, "empty.qem", 100, &p), 1);
             PChanMod->LoadList(p);
             DestroyQEMReadProfiler(p);
         },
         {"chan update 0"}},
        {"channels of a node imported", [](WndList &) {
             PChanMod->PropagateNodeDelete("nodeB");
             UpdateGlbChanList(&SharedGlobal, 0, nullptr, nullptr);
         },
         [](WndList &t) { t.withProfile([](TQEMReadProfileState *p) { PChanMod->ImportNode("nodeB", p); }); },
         {"chan update 1 [0]"}},
        {"hardware emptied with the refresh", nullptr,
         [](WndList &) { PHardMod->DeleteList(&SharedGlobal.HardList, 1); }, {"hard update 0"}},
        {"hardware loaded", [](WndList &) { PHardMod->DeleteList(&SharedGlobal.HardList, 0); },
         [](WndList &t) { t.withProfile([](TQEMReadProfileState *p) { PHardMod->LoadList(p); }); },
         {"hard update 0"}},
        {"hardware of a node imported: the first line", [](WndList &) {
             PHardMod->PropagateNodeDelete("nodeB");
             UpdateGlbHardList(&SharedGlobal);
         },
         [](WndList &t) { t.withProfile([](TQEMReadProfileState *p) { PHardMod->ImportNode("nodeB", p); }); },
         {"hard update -1"}},
        {"hardware confirmed unchanged keeps the selected line", nullptr,
         [](WndList &) {
             int32_t replaced = -1;
             // Keeps only the first board, so the board from sameBoard matches the whole list.
             PHardMod->DeleteList(&SharedGlobal.HardList->Next, 0);
             UpdateGlbHardList(&SharedGlobal);
             // The expected log shows the selected line asked for first, then an update reporting
             // that line, 1.
             EXPECT_EQ(PHardMod->ConfirmKIVHardList(sameBoard(), SharedGlobal.MasterSampleRate, &replaced), 1);
         },
         {"hard selected", "hard update 1"}},
        {"nodes emptied", nullptr, [](WndList &) { PIdenMod->DeleteNodeList(); }, {"nodes update 0"}},
        {"identification emptied", nullptr, [](WndList &) { PIdenMod->DeleteIden(); }, {"iden"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Reopens full.qem for every case, so an earlier case's deletions don't carry over.
        ASSERT_EQ(in.openFile("full.qem"), 1) << in.log();
        if (c.before)
            c.before(*this);
        // Cleared after the before step, so only the run's calls are compared.
        log.clear();
        attach();
        c.run(*this);
        // Detached before the next case, whose before step must run without windows.
        detach();
        EXPECT_EQ(log, c.calls);
    }
}

TEST_F(WndList, WithoutWindowsNoCallAndNoFailure) {
    // No windows are attached here, so nothing may be logged.
    log.clear();
    PChanMod->DeleteList();
    PHardMod->DeleteList(&SharedGlobal.HardList, 1);
    PIdenMod->DeleteNodeList();
    PIdenMod->DeleteIden();
    withProfile([](TQEMReadProfileState *p) {
        PHardMod->LoadList(p);
        PChanMod->LoadList(p);
    });
    EXPECT_TRUE(log.empty());
    // Reloading channels from full.qem brings the count back to 2.
    EXPECT_EQ(SharedGlobal.NumChan, 2u);
}

// A window that keeps the library's GetSelIdx: a confirmation selects the first line.
TEST_F(WndList, TheDefaultSelectionIsTheFirstLine) {
    // Same one-board setup as the confirmation case, but the window keeps the library's GetSelIdx.
    PHardMod->DeleteList(&SharedGlobal.HardList->Next, 0);
    UpdateGlbHardList(&SharedGlobal);
    LogList plain(&log, "hard", false);
    PHardMod->WndList = &plain;
    int32_t replaced = -1;
    EXPECT_EQ(PHardMod->ConfirmKIVHardList(sameBoard(), SharedGlobal.MasterSampleRate, &replaced), 1);
    PHardMod->WndList = nullptr;
    EXPECT_EQ(log, std::vector<std::string>{"hard update 0"});
    // The library's own window does nothing and selects the first line.
    struct Quiet : _TAPI_CIdenWnd {};
    // Quiet overrides nothing, so every call goes to the library's own window.
    Quiet quiet;
    PIdenMod->Wnd = &quiet;
    PIdenMod->DeleteNodeList();
    EXPECT_EQ(quiet.GetSelIdx(), 0);
    PIdenMod->Wnd = nullptr;
}

} // namespace
