// The test driver: scripted dialogs, boxes and file dialogs, user input through the
// queue, and the stepped clock behind the timers.
#include <QCoreApplication>
#include <QListWidget>
#include <QMouseEvent>
#include <QWidget>

#include <cctype>
#include <cstdio>
#include <deque>

#include "internal.h"

using namespace afx;

namespace {
// The driver that current() hands out. The constructor sets it, and the destructor clears it only
// when it still points at the driver being destroyed, so a later driver's registration survives an
// earlier one's destruction.
AfxDriver *g_driver = nullptr;

// A timer seam that replaces real time: a timer falls due only when advance() moves the counted
// clock forward, so a test decides exactly when and how often ticks come.
class SteppedTimers : public AfxTimerSeam {
public:
    // period is the interval in milliseconds; due is the clock value at which the next tick is
    // posted.
    struct Timer {
        UINT period;
        uint64_t due;
    };
    // Starting a timer again with the same window and id replaces the entry, so its countdown
    // starts afresh from the current clock. While refuse is set the start reports failure and
    // nothing is stored.
    bool start(HWND wnd, UINT_PTR id, UINT elapse) override {
        if (refuse) return false;
        timers[{wnd, id}] = Timer{elapse, now + elapse};
        return true;
    }
    void stop(HWND wnd, UINT_PTR id) override { timers.erase({wnd, id}); }
    // Example: a 100 ms timer started at 0, then advance(250): now is 250, one tick is posted, and
    // due becomes 100 + ((250 - 100) / 100 + 1) * 100 = 300, the first slot after now.
    void advance(unsigned ms) {
        now += ms;
        for (auto &[key, t] : timers) {
            if (t.due > now) continue;
            // Ticks that fell due together arrive as one, as queued timer messages do.
            postTimer(key.first, key.second);
            // A zero period is counted as 1 so the catch-up step never divides by zero.
            const uint64_t period = t.period > 0 ? t.period : 1;
            // due moves to the first multiple of the period past now, so however far the clock
            // jumped, the timer posts once and stays on its original phase.
            t.due += ((now - t.due) / period + 1) * period;
        }
    }
    // Keyed by window and id, the pair that start and stop name a timer by.
    std::map<std::pair<HWND, UINT_PTR>, Timer> timers;
    uint64_t now = 0;
    bool refuse = false;
};
} // namespace

// Scripts for modal dialogs keyed by template id, answers for message boxes, and results for file
// dialogs. Each queue is used first in, first out.
struct AfxDriver::Impl {
    std::map<UINT, std::deque<std::function<void(CDialog &)>>> scripts;
    std::deque<std::function<int()>> answers;
    struct File {
        bool chosen;
        std::string path;
        DWORD error;
    };
    std::deque<File> files;
    SteppedTimers timers;
};

// Installs the stepped timers as the timer seam, so every timer started after this runs on the
// test clock.
AfxDriver::AfxDriver() : impl_(new Impl) {
    ensureApp();
    g_driver = this;
    AfxSetTimerSeam(&impl_->timers);
}

// The seam is detached before impl_ is deleted, so no start or stop call can reach the
// SteppedTimers once it is gone.
AfxDriver::~AfxDriver() {
    AfxSetTimerSeam(nullptr);
    if (g_driver == this) g_driver = nullptr;
    delete impl_;
}

AfxDriver *AfxDriver::current() { return g_driver; }

// Several scripts for one template run in the order they were given, one for each time a dialog
// with that template is shown modally.
void AfxDriver::onDialog(UINT templateId, std::function<void(CDialog &)> script) {
    impl_->scripts[templateId].push_back(std::move(script));
}
void AfxDriver::answerBox(int answer) {
    // A fixed answer is wrapped as a script so that nextBox handles both kinds alike.
    impl_->answers.push_back([answer] { return answer; });
}
void AfxDriver::answerBox(std::function<int()> script) { impl_->answers.push_back(std::move(script)); }
void AfxDriver::chooseFile(const std::string &path) { impl_->files.push_back({true, path, 0}); }
// A cancelled choice carries the error value that nextFile hands back, with an empty path.
void AfxDriver::cancelFile(DWORD error) { impl_->files.push_back({false, {}, error}); }

// Failures are kept in failures for the test to inspect, and also echoed to stderr.
void AfxDriver::fail(const std::string &what) {
    failures.push_back(what);
    std::fprintf(stderr, "window driver: %s\n", what.c_str());
}

// Takes the oldest script for the dialog's template and runs it on the dialog. With none left it
// records a failure naming the template and the open windows, and returns false.
bool AfxDriver::runScript(CDialog &dialog) {
    auto &q = impl_->scripts[dialog.GetTemplateId()];
    if (q.empty()) {
        fail("unscripted modal dialog " + std::to_string(dialog.GetTemplateId()) + "; open windows: " +
             describeWindows());
        return false;
    }
    // The script leaves the queue before it runs, so if it opens the same dialog again, that
    // dialog gets the next script.
    auto script = std::move(q.front());
    q.pop_front();
    script(dialog);
    return true;
}

// Unlike a file dialog, a message box with no queued answer is not recorded as a failure: the
// caller only gets false and leaves *answer untouched.
bool AfxDriver::nextBox(int *answer) {
    if (impl_->answers.empty()) return false;
    const std::function<int()> next = std::move(impl_->answers.front());
    impl_->answers.pop_front();
    *answer = next();
    return true;
}

// Returns true only for a chosen file; for a cancel, path and error are still filled from the
// queued entry. With nothing queued it records a failure, sets error to 0 and leaves path as it
// was.
bool AfxDriver::nextFile(std::string *path, DWORD *error) {
    if (impl_->files.empty()) {
        fail("unscripted file dialog; open windows: " + describeWindows());
        *error = 0;
        return false;
    }
    const Impl::File f = impl_->files.front();
    impl_->files.pop_front();
    *path = f.path;
    *error = f.error;
    return f.chosen;
}

// Runs pumpOne until it returns false.
void AfxDriver::pump() {
    while (pumpOne()) {
    }
}

// Asks the static control for its bitmap with STM_GETIMAGE. No bitmap, or one whose info cannot be
// read, gives 0 by 0.
SIZE AfxDriver::imageSize(HWND control) const {
    const auto *bitmap = reinterpret_cast<const CBitmap *>(SendMessage(control, STM_GETIMAGE, IMAGE_BITMAP, 0));
    BITMAP info{};
    return bitmap != nullptr && bitmap->GetBitmap(&info) != 0 ? SIZE{info.bmWidth, info.bmHeight} : SIZE{0, 0};
}

// Lets the toolkit handle its own pending events for up to the given milliseconds, then pumps
// whatever they posted.
void AfxDriver::pumpToolkit(unsigned milliseconds) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(milliseconds));
    pump();
}

void AfxDriver::click(HWND button) {
    // Press and release both sit at client point (2, 2), just inside the button's corner.
    PostMessage(button, WM_LBUTTONDOWN, 0, MAKELPARAM(2, 2));
    PostMessage(button, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    pump();
}

void AfxDriver::click(CWnd &dialog, int id) {
    // An id with no control in the dialog is recorded as a failure and nothing is posted.
    const HWND b = GetDlgItem(dialog.m_hWnd, id);
    if (b == nullptr) {
        fail("no control " + std::to_string(id) + " to click");
        return;
    }
    click(b);
}

// Unlike click, this goes through the toolkit rather than the message queue. The events go to
// whatever widget lies under the window's centre, so a child covering that point receives them as
// a real pointer would reach it.
void AfxDriver::mouseClick(HWND wnd) {
    WndRec *r = rec(wnd);
    if (r == nullptr || r->widget == nullptr) {
        fail("no window to click with the mouse");
        return;
    }
    QWidget *top = r->widget->window();
    // The centre of the window, mapped into the top-level widget's coordinates so childAt can
    // search the whole window.
    const QPoint inTop = r->widget->mapTo(top, r->widget->rect().center());
    QWidget *under = top->childAt(inTop);
    // When no child is under the point, the top-level widget itself takes the events.
    QWidget *target = under != nullptr ? under : top;
    const QPointF local = target->mapFrom(top, inTop);
    const QPointF global = top->mapToGlobal(inTop);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, local, global, Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
    }
    pump();
}

void AfxDriver::type(HWND wnd, const char *text) {
    // A null text types nothing; all posted keys are pumped once at the end.
    for (const char *p = text; p != nullptr && *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // Only letters, digits and space get a virtual key; letters use the uppercase code ('a'
        // gives 'A'). Any other character posts virtual key 0 and is identified only by the code
        // in lParam.
        const UINT vk = c == ' ' ? VK_SPACE : std::isalnum(c) ? static_cast<UINT>(std::toupper(c)) : 0u;
        // lParam holds a repeat count of 1 and the character code from bit 16 up; 'a' (97) gives 1
        // | 97 << 16 = 0x610001.
        PostMessage(wnd, WM_KEYDOWN, vk, static_cast<LPARAM>(1 | (static_cast<unsigned>(c) << 16)));
        PostMessage(wnd, WM_KEYUP, vk, 1);
    }
    pump();
}

void AfxDriver::key(HWND wnd, UINT vk) {
    // The key goes down and up with repeat count 1 and no modifiers.
    PostMessage(wnd, WM_KEYDOWN, vk, 1);
    PostMessage(wnd, WM_KEYUP, vk, 1);
    pump();
}

namespace {
// Returns the centre of a list line in the list widget's own coordinates, after scrolling the line
// into view. A window that is not a list widget, or an index out of range, gives (-1, -1).
LPARAM linePoint(HWND list, int index) {
    WndRec *r = rec(list);
    auto *l = r != nullptr ? qobject_cast<QListWidget *>(r->widget) : nullptr;
    if (l == nullptr || index < 0 || index >= l->count()) return MAKELPARAM(-1, -1);
    // Layout is forced first so item rectangles exist even if the list has not been painted yet.
    l->doItemsLayout();
    l->scrollToItem(l->item(index));
    const QRect vr = l->visualItemRect(l->item(index));
    // visualItemRect is in viewport coordinates; the centre is mapped from the viewport to the
    // list widget.
    const QPoint p = l->viewport()->mapTo(l, vr.center());
    return MAKELPARAM(p.x(), p.y());
}
} // namespace

// A bad index is not recorded as a failure; the clicks then go to (-1, -1).
void AfxDriver::clickLine(HWND list, int index) {
    const LPARAM at = linePoint(list, index);
    PostMessage(list, WM_LBUTTONDOWN, 0, at);
    PostMessage(list, WM_LBUTTONUP, 0, at);
    pump();
}

// A double click is posted as the native sequence: press, release, double-click, release.
void AfxDriver::doubleClickLine(HWND list, int index) {
    const LPARAM at = linePoint(list, index);
    PostMessage(list, WM_LBUTTONDOWN, 0, at);
    PostMessage(list, WM_LBUTTONUP, 0, at);
    PostMessage(list, WM_LBUTTONDBLCLK, 0, at);
    PostMessage(list, WM_LBUTTONUP, 0, at);
    pump();
}

void AfxDriver::close(HWND wnd) {
    PostMessage(wnd, WM_CLOSE, 0, 0);
    pump();
}

// The onAdvance hook sees the step before the timers move; then the ticks that fell due are posted
// and the queue is pumped.
void AfxDriver::advance(unsigned milliseconds) {
    if (onAdvance) onAdvance(milliseconds);
    impl_->timers.advance(milliseconds);
    pump();
}

// While refusal is on, SetTimer-style starts fail, as they do when the system cannot make a timer.
void AfxDriver::refuseTimers(bool refuse) { impl_->timers.refuse = refuse; }
// Counts timers started and not yet stopped; a timer that has fired stays counted, because timers
// here repeat.
size_t AfxDriver::activeTimers() const { return impl_->timers.timers.size(); }
