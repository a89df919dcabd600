// The shape every test command shares: the wait for the device and the steps around the
// node list of the initialised test.
#include "testcmd.h"

#include "qemids.h"

namespace qemmain {

namespace {

constexpr uint32_t kPollMs = 500;
// The count-down display opens once the device has kept us this long.
constexpr uint32_t kCountDownAfterMs = 15000;

} // namespace

// The loop runs while result stays nonzero. A Done poll breaks out with result still 1. A failed
// read, an abort or the time limit set it to 0. With a 30000 ms limit, the display first opens at
// the poll where elapsed reaches 15500, and it shows (30000 - 15500) / 1000 = 14 seconds.
int32_t waitForDevice(uint32_t limitMs, WaitCursor &cursor, const std::function<Poll()> &poll) {
    int32_t result = 1;
    uint32_t elapsed = 0;
    void *display = nullptr;
    bool displayOpen = false;
    while (result) {
        TickWait(kPollMs);
        const Poll p = poll();
        if (p == Poll::Failed) {
            result = 0;
            break;
        }
        if (p == Poll::Done)
            break;
        elapsed += kPollMs;
        if (elapsed > kCountDownAfterMs && !displayOpen) {
            // The caller's own cursor object is turned off here, so its destructor later finds it
            // off and does not end the wait a second time.
            cursor.off();
            CreateWaitProgress(&display, static_cast<int>(limitMs / 1000), msg("TEXT_TESTCTRL_WAIT"), 1);
            displayOpen = true;
        }
        if (displayOpen) {
            // Signed arithmetic is used so that the last round of a 30000 ms wait, at 30500 ms,
            // gives -500 / 1000 = 0 rather than a wrapped unsigned count.
            const long left = (static_cast<long>(limitMs) - static_cast<long>(elapsed)) / 1000;
            // A zero from the display update counts as the user's abort. Because result is then 0,
            // the time-out check below is skipped and no second message appears.
            if (UpdateWaitProgress(display, static_cast<int>(left)) == 0)
                result = 0;
        }
        if (result && elapsed > limitMs) {
            notify(msg("TEXT_TIMEOUTRUN"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
            result = 0;
        }
    }
    // The display is destroyed on every way out of the loop, including the break on a failed poll.
    if (displayOpen)
        DestroyWaitProgress(display);
    return result;
}

// The lambda captures done by value, so the caller's function object need not outlive the wait
// that uses the poll.
std::function<Poll()> runStatePoll(const std::function<bool(const TGenKIVRunState &)> &done) {
    return [done]() {
        TGenKIVRunState s{};
        if (!GetKIVRunState(SharedGlobal.CommLink, &s))
            return Poll::Failed;
        return done(s) ? Poll::Done : Poll::Pending;
    };
}

// The device's reasons are reported over SharedGlobal.CommLink, so this is called before the
// control link is closed, as DoInit_Main does.
void tellDroppedRequest(const char *abortKey) {
    notify(msg(abortKey), QEM_ICON_ERROR, QEM_BUTTONS_OK);
    ReportKIVErrStat(SharedGlobal.CommLink);
}

// The pointer is cleared even when nothing was freed, so a second release, or the destructor after
// one, does nothing.
void InitNodeList::release() {
    if (list != nullptr && PIdenMod != nullptr)
        PIdenMod->DeleteNodeListInit(&list);
    list = nullptr;
}

// The record is emptied first, so a failed open or load leaves no stale list. The network is
// closed after the load whether it succeeded or not.
int32_t readInitNodeList(QemMain *doc, InitNodeList *out) {
    out->release();
    out->initialised = 0;
    out->number = out->count = 0;
    WaitCursor cursor(true);
    if (!doc->OpenNetwork())
        return 0;
    const int32_t r = doc->LoadInitNodeList(&out->initialised, &out->number, &out->count, &out->list);
    doc->CloseNetwork();
    return r ? 1 : 0;
}

void tellNoTestInit() { tell(msg("TEXT_NO_TEST_INIT"), QEM_ICON_INFORMATION, QEM_BUTTONS_OK); }

// index counts from 0 in list order and is handed both to OpenNetNode and to step.
int32_t forEachNode(QemMain *doc, _netnode *list, bool cursorAroundOpen,
                    const std::function<int32_t(_netnode *, long)> &step) {
    long index = 0;
    for (_netnode *n = list; n != nullptr; n = n->Next, ++index) {
        int32_t opened;
        {
            // The cursor's scope ends right after the open, so step always runs without it.
            WaitCursor cursor(cursorAroundOpen);
            opened = doc->OpenNetNode(n, index);
        }
        if (!opened)
            return 0;
        const int32_t r = step(n, index);
        // The node is closed even when step fails. A failed open returns without a close, since
        // nothing was opened.
        doc->CloseNetNode();
        if (!r)
            return 0;
    }
    return 1;
}

void closeControlPanel(QemMain *doc) {
    // A status of 0 is a clean close; any other value is passed on as an unsigned error code.
    const int32_t status = doc->CloseControlPanel();
    if (status != 0)
        SortOutCommError(&SharedGlobal, static_cast<uint32_t>(status));
}

void tellResetLock() { tell(msg("TEXT_LINX_RESETLOCK"), QEM_ICON_INFORMATION, QEM_BUTTONS_OK); }

void tellRemoteCtrlActive() { tell(msg("TEXT_NOTASK_REMOTECTRL"), QEM_ICON_INFORMATION, QEM_BUTTONS_OK); }

} // namespace qemmain
