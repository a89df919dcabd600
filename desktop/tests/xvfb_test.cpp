// The program on a real X server (Xvfb) of 1600 by 1000 pixels, used as a person uses
// it: the pointer moved and clicked by the X server's own input (xdotool), the frame and
// its item windows as the server shows them. Every wait has a limit and, when it runs
// out, says what it waited for. Skipped where Xvfb or xdotool is missing (CI installs
// both).
#define AFXTEST_NO_OFFSCREEN
#include <signal.h>
#include <sys/wait.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QWidget>

#include <string.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "button_room.h"
#include "device_fixture.h"
#include "rtplot.h"
#include "xvfb.h"

namespace {

vesk_xvfb::Xvfb *g_server = nullptr;
bool g_started = false;

// Generous for a loaded machine, short of the test's own limit.
constexpr int kWaitMs = 15000;

// Runs xdotool with the arguments on the test's X server and waits at most `limitMs` for
// it (it is killed after that). Empty when it ended well, else what went wrong.
std::string xdotool(const std::vector<std::string> &args, int limitMs = 5000) {
    const std::string program = vesk_xvfb::findProgram("xdotool");
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    std::string line = "xdotool";
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
        line += " " + a;
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (vesk::testing::spawn_tied(&pid, program, {}, argv.data(), environ) != 0)
        return line + ": could not be started";
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return line + ": did not end within " + std::to_string(limitMs) + " ms";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return line + ": failed with status " + std::to_string(status);
    return {};
}

// Lets the toolkit take what the server sent and the layer dispatch it until `done`, at
// most `limitMs`; false (with a failure naming `what`) when the limit ran out first.
bool settle(AfxDriver &drv, const std::function<bool()> &done, const std::string &what, int limitMs = kWaitMs) {
    QElapsedTimer since;
    since.start();
    while (!done() && since.elapsed() < limitMs)
        drv.pumpToolkit(20);
    if (done())
        return true;
    ADD_FAILURE() << "waited " << limitMs << " ms for " << what << "; open windows: " << AfxOpenWindows();
    return false;
}

QWidget *widgetOf(HWND wnd) {
    CWnd *w = CWnd::FromHandle(wnd);
    return w != nullptr ? static_cast<QWidget *>(w->GetWidget()) : nullptr;
}

// A left click of the server's pointer at the middle of the window, once the server shows
// the window.
bool pointerClick(AfxDriver &drv, HWND wnd, const std::string &what) {
    QWidget *w = widgetOf(wnd);
    if (w == nullptr) {
        ADD_FAILURE() << what << " has no window";
        return false;
    }
    if (!vesk_xvfb::waitExposed(w->window(), kWaitMs)) {
        ADD_FAILURE() << "waited " << kWaitMs << " ms for the server to show the window of " << what;
        return false;
    }
    const QPoint at = w->mapToGlobal(w->rect().center());
    // No --sync: it waits for the pointer to move, and never returns when it is there already.
    const std::string failed =
        xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
    if (!failed.empty()) {
        ADD_FAILURE() << what << ": " << failed;
        return false;
    }
    drv.pumpToolkit(50);
    return true;
}

class OnXvfb : public DeviceProgramTest {
protected:
    static void SetUpTestSuite() {
        const std::string program = vesk_xvfb::findProgram("Xvfb");
        if (program.empty() || vesk_xvfb::findProgram("xdotool").empty())
            return;
        g_server = new vesk_xvfb::Xvfb;
        g_started = g_server->start(program, "1600x1000x24");
    }
    static void TearDownTestSuite() {
        delete g_server;
        g_server = nullptr;
    }
    void SetUp() override {
        if (g_server == nullptr)
            GTEST_SKIP() << "Xvfb or xdotool is not installed";
        ASSERT_TRUE(g_started) << "Xvfb did not start";
        DeviceProgramTest::SetUp();
    }
    vesk::testing::DeviceModel::Extension *extension() override { return nullptr; }
    static RECT rectOf(HWND w) {
        RECT r;
        ::GetWindowRect(w, &r);
        return r;
    }
    // Shows the frame and waits until the server does.
    void showFrame() {
        frame_->ShowWindow(SW_SHOW);
        drv.pump();
        ASSERT_TRUE(vesk_xvfb::waitExposed(widgetOf(frame_->m_hWnd), kWaitMs))
            << "waited " << kWaitMs << " ms for the server to show the main frame";
    }
    // Opens a copy of the main job's setup, shows the frame and the item windows of these
    // view commands that are not open yet.
    void openSetupWindows(std::initializer_list<UINT> views) {
        const std::string setup = scratch_ + "/generators.qem";
        std::filesystem::copy_file(std::string(VESK_SOURCE_DIR) + "/testing/mainjob/generators.qem", setup);
        int32_t hardLoaded = 0;
        ASSERT_EQ(frame_->document->ExecFileOpen(setup.c_str(), nullptr, hardLoaded, 0), 1)
            << testing::PrintToString(boxTexts());
        showFrame();
        for (UINT view : views) {
            if ((drv.menuState(frame_->m_hWnd, view) & MF_CHECKED) == 0) {
                EXPECT_TRUE(drv.chooseMenu(frame_->m_hWnd, view)) << view;
            }
        }
        drv.pumpToolkit(100);
    }
};

// Kiv Setup > Set Kiv Master Sample Rate: the dialog opens under the command's wait
// cursor, and the pointer's clicks on " 98304 Hz" and OK reach it; the new rate goes
// to the device.
TEST_F(OnXvfb, TheMasterSampleRateDialogAnswersThePointer) {
    {
        std::lock_guard<std::mutex> lock(model.mutex());
        model.state().nvram = vesk::testing::DeviceModel::nvBlock();
        model.state().nvram[12] = '\0';
    }
    showFrame();
    bool opened = false, ended = false;
    drv.onDialog(901, [&](CDialog &dlg) {
        opened = true;
        const HWND rate = dlg.GetDlgItem(6103)->m_hWnd;
        if (pointerClick(drv, rate, "the 98304 Hz button"))
            settle(drv, [&] { return drv.check(rate) == BST_CHECKED; }, "the 98304 Hz button to be checked");
        if (pointerClick(drv, dlg.GetDlgItem(IDOK)->m_hWnd, "the OK button"))
            ended = settle(drv, [&] { return dlg.ModalResult() == IDOK; }, "OK to end the dialog");
        if (!ended)
            dlg.EndDialog(IDCANCEL); // never left open
    });
    drv.answerBox(IDOK); // the device resets itself after a new rate
    EXPECT_TRUE(drv.chooseMenu(frame_->m_hWnd, 33020));
    EXPECT_TRUE(opened);
    ASSERT_TRUE(ended);
    {
        std::lock_guard<std::mutex> lock(model.mutex());
        EXPECT_EQ(model.state().nvram[12], '\1');
    }
    bool set = false; // the events are read under the model's own lock
    for (const auto &e : model.events())
        set = set || (e.application == "ControlPanel" && e.request == "N set");
    EXPECT_TRUE(set);
}

// Test Control > Control Panel on a device that holds an initialised test: the panel's
// state light as the server shows it, poll by poll, while the device previews, runs and
// stops.
TEST_F(OnXvfb, TheControlPanelsLightShowsTheDeviceStateOnTheScreen) {
    using State = vesk::testing::DeviceModel::State;
    struct Step {
        const char *name;
        std::function<void(State &)> change;
        QRgb color;
    };
    const Step steps[] = {
        {"initialised: Preview offered", [](State &s) { s.run[1] = 1; }, qRgb(255, 0, 0)},
        {"previewing", [](State &s) { s.run[2] = 1; }, qRgb(255, 255, 0)},
        {"running", [](State &s) { s.run[2] = 0, s.run[3] = 1; }, qRgb(0, 255, 0)},
        {"stopped", [](State &s) { s.run[3] = 0; }, qRgb(255, 0, 0)},
    };
    showFrame();
    std::vector<std::string> seen, want;
    bool opened = false;
    drv.onDialog(929, [&](CDialog &d) {
        opened = true;
        drv.pump(); // the panel's start: its poll timer runs
        QWidget *light = widgetOf(d.GetDlgItem(6004)->m_hWnd);
        ASSERT_NE(light, nullptr);
        ASSERT_TRUE(vesk_xvfb::waitExposed(light->window(), kWaitMs))
            << "waited " << kWaitMs << " ms for the server to show the panel";
        for (const Step &st : steps) {
            {
                std::lock_guard<std::mutex> lock(model.mutex());
                st.change(model.state());
            }
            drv.advance(1500);
            // What the server shows once the panel's paint reached it.
            QRgb shown = 0;
            settle(drv, [&] { return (shown = vesk_xvfb::screenPixel(light)) == st.color; },
                   std::string("the light to show ") + st.name);
            seen.push_back(st.name + std::string(": ") + QColor(shown).name().toStdString());
            want.push_back(st.name + std::string(": ") + QColor(st.color).name().toStdString());
        }
        drv.click(d, IDCANCEL);
        drv.advance(1500);
    });
    EXPECT_TRUE(drv.chooseMenu(frame_->m_hWnd, 33034));
    EXPECT_TRUE(opened);
    EXPECT_EQ(seen, want);
    EXPECT_EQ(drv.findTemplate(929), nullptr);
}

namespace {
// A record of the run-time display's channel table as the device keeps it: one channel
// sampled at 100 Hz as floats.
std::string displayChannel(const char *name, float lo, float hi) {
    std::string rec(52, '\0');
    rec.replace(0, strlen(name), name);
    rec.replace(13, 1, "V");
    const auto f32 = [](float v) {
        uint32_t bits;
        memcpy(&bits, &v, 4);
        return vesk::testing::FakeDevice::u32(bits);
    };
    rec.replace(32, 4, f32(lo));
    rec.replace(36, 4, f32(hi));
    rec.replace(40, 4, f32(100.0f));
    rec.replace(44, 4, vesk::testing::FakeDevice::u32(32));
    return rec;
}
} // namespace

// The control panel's light as the server shows it while a command of the panel has a
// window open over it: red under "End Test - Are you sure?" with the test initialised,
// yellow with the run-time display open in a preview, green in a run.
TEST_F(OnXvfb, TheControlPanelsLightKeepsTheStateUnderTheWindowsOfItsCommands) {
    using State = vesk::testing::DeviceModel::State;
    vesk::testing::RealTimePlotModel plot{[this] { return clock.now(); }};
    plot.setChannel(0, {});
    model.setRealTimePlot(&plot);
    model.putFile("\\batch\\test.rtd", displayChannel("CH1", -10.0f, 10.0f));
    model.putFile("\\last\\test.rtd", std::string(72, '\0'));
    SharedGlobal.VerifyCtrlStep = 1;
    struct Case {
        const char *name;
        std::function<void(State &)> state;
        int button;
        QRgb color;
    };
    const Case cases[] = {
        {"End's question on an initialised test", [](State &) {}, 6344, qRgb(255, 0, 0)},
        {"the run-time display in a preview", [](State &s) { s.run[2] = 1; }, 6345, qRgb(255, 255, 0)},
        {"the run-time display in a run", [](State &s) { s.run[3] = 1; }, 6345, qRgb(0, 255, 0)},
    };
    showFrame();
    std::vector<std::string> seen, want;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(model.mutex());
            State &s = model.state();
            for (uint32_t &v : s.run)
                v = 0;
            s.run[1] = 1;
            s.runParms.replace(304, 4, std::string("test", 4));
            c.state(s);
        }
        QWidget *light = nullptr;
        // What the server shows of the light while the command's window is open.
        const auto read = [&] {
            QRgb shown = 0;
            settle(drv, [&] { return (shown = vesk_xvfb::screenPixel(light)) == c.color; },
                   std::string("the light to show ") + c.name);
            seen.push_back(c.name + std::string(": ") + QColor(shown).name().toStdString());
            want.push_back(c.name + std::string(": ") + QColor(c.color).name().toStdString());
        };
        if (c.button == 6344) {
            drv.answerBox([&] {
                read();
                return IDNO;
            });
        } else {
            drv.onDialog(906, [&](CDialog &w) {
                drv.pump();
                // The display opens over the panel; as a person would, it is moved aside
                // to see the light, and shown by the server before the light is read.
                w.MoveWindow(0, 0, rectOf(w.m_hWnd).right - rectOf(w.m_hWnd).left,
                             rectOf(w.m_hWnd).bottom - rectOf(w.m_hWnd).top);
                drv.pumpToolkit(50);
                const QRect display(widgetOf(w.m_hWnd)->window()->frameGeometry());
                const QRect lit(light->mapToGlobal(QPoint(0, 0)), light->size());
                EXPECT_FALSE(display.intersects(lit)) << "the display still covers the light";
                EXPECT_TRUE(vesk_xvfb::waitExposed(widgetOf(w.m_hWnd)->window(), kWaitMs))
                    << "waited " << kWaitMs << " ms for the server to show the run-time display";
                read();
                drv.click(w, IDCANCEL);
                drv.advance(250);
            });
        }
        bool opened = false;
        drv.onDialog(929, [&](CDialog &d) {
            opened = true;
            drv.pump();
            light = widgetOf(d.GetDlgItem(6004)->m_hWnd);
            ASSERT_TRUE(vesk_xvfb::waitExposed(light->window(), kWaitMs))
                << "waited " << kWaitMs << " ms for the server to show the panel";
            drv.advance(1500); // the first poll offers the state's buttons
            drv.click(d, c.button);
            drv.advance(1500); // the next one runs the command
            drv.click(d, IDCANCEL);
            drv.advance(1500);
        });
        EXPECT_TRUE(drv.chooseMenu(frame_->m_hWnd, 33034));
        EXPECT_TRUE(opened);
        EXPECT_EQ(drv.findTemplate(929), nullptr);
    }
    EXPECT_EQ(seen, want);
    model.setRealTimePlot(nullptr);
}

// A press on a panel's button that leaves the button before it is let go does nothing
// (Exit leaves the panel open, End asks nothing); pressed and let go on it, it acts.
TEST_F(OnXvfb, APanelButtonActsOnlyWhenReleasedOnIt) {
    {
        std::lock_guard<std::mutex> lock(model.mutex());
        model.state().run[1] = 1;
    }
    SharedGlobal.VerifyCtrlStep = 1;
    showFrame();
    bool opened = false, stayed = false;
    std::vector<std::string> asked;
    drv.onDialog(929, [&](CDialog &d) {
        opened = true;
        drv.pump();
        ASSERT_TRUE(vesk_xvfb::waitExposed(widgetOf(d.m_hWnd)->window(), kWaitMs))
            << "waited " << kWaitMs << " ms for the server to show the panel";
        drv.advance(1500); // End offered
        const auto pressLeaveRelease = [&](int id) {
            QWidget *b = widgetOf(d.GetDlgItem(id)->m_hWnd);
            const QPoint on = b->mapToGlobal(b->rect().center());
            const QPoint off = b->mapToGlobal(QPoint(b->width() / 2, b->height() + 60));
            const std::string failed =
                xdotool({"mousemove", std::to_string(on.x()), std::to_string(on.y()), "mousedown", "1", "mousemove",
                         std::to_string(off.x()), std::to_string(off.y()), "mouseup", "1"});
            EXPECT_TRUE(failed.empty()) << failed;
            drv.pumpToolkit(100);
            drv.advance(1500);
            drv.pumpToolkit(100);
        };
        pressLeaveRelease(IDCANCEL);
        pressLeaveRelease(6344);
        stayed = IsWindow(d.m_hWnd) && drv.enabled(d.GetDlgItem(6344)->m_hWnd);
        for (const auto &b : drv.boxes)
            asked.push_back(b.text);
        if (pointerClick(drv, d.GetDlgItem(IDCANCEL)->m_hWnd, "Exit"))
            settle(drv, [&] {
                drv.advance(1500);
                return d.ModalResult() == IDCANCEL;
            }, "Exit pressed and released on it to end the panel");
        if (d.ModalResult() == -1)
            d.EndDialog(IDCANCEL); // never left open
    });
    EXPECT_TRUE(drv.chooseMenu(frame_->m_hWnd, 33034));
    EXPECT_TRUE(opened);
    EXPECT_TRUE(stayed);
    EXPECT_EQ(asked, std::vector<std::string>{});
    EXPECT_EQ(drv.findTemplate(929), nullptr);
}

// The device's status message (its text, OK and Help) answers the keyboard's Enter, with
// the pointer's focus in its text, with OK: the message closes and no help opens.
TEST_F(OnXvfb, EnterClosesTheDeviceStatusMessageWithOk) {
    showFrame();
    TSpeKIVErrStatus flags{};
    flags.Flag[KIVERR_WarmBoot] = 1;
    const size_t helpsBefore = AfxHelpCalls().size();
    int result = -1;
    drv.onDialog(352, [&](CDialog &dlg) {
        if (pointerClick(drv, dlg.GetDlgItem(12801)->m_hWnd, "the message's text")) {
            // The server's keyboard focus on the message (there is no window manager to
            // give it), then the key as the keyboard sends it.
            const std::string window = std::to_string(widgetOf(dlg.m_hWnd)->window()->winId());
            const std::string failed = xdotool({"windowfocus", window, "key", "Return"});
            EXPECT_TRUE(failed.empty()) << failed;
            settle(drv, [&] { return dlg.ModalResult() != -1 || AfxHelpCalls().size() != helpsBefore; },
                   "Enter to end the message or open its help");
        }
        result = dlg.ModalResult();
        if (result == -1)
            dlg.EndDialog(IDCANCEL); // never left open
    });
    drv.answerBox(IDOK); // the help a wrong default would open tells it has no viewer
    InformKIVErrStat(&flags, 0, 0, 0);
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(AfxHelpCalls().size(), helpsBefore);
}

// The window keys as the keyboard sends them, after the keyboard used the menu bar
// (Alt+W, T tiles): F7 maximises the active item window and restores it, F5 brings the
// next one forward. The menu took Alt's release; Alt is not held for the keys after it.
TEST_F(OnXvfb, TheWindowKeysWorkAfterTheKeyboardUsedTheMenuBar) {
    ASSERT_NO_FATAL_FAILURE(openSetupWindows({33037u, 33038u}));
    ASSERT_GE(frame_->children.size(), 2u);
    const std::string window = std::to_string(widgetOf(frame_->m_hWnd)->window()->winId());
    const auto keys = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"windowfocus", window, "key"});
        const std::string failed = xdotool(args);
        EXPECT_TRUE(failed.empty()) << failed;
    };
    const auto maximised = [&] {
        BOOL max = FALSE;
        return frame_->MDIGetActive(&max) != nullptr && max != FALSE;
    };
    const RECT first = rectOf(frame_->children.front()->m_hWnd);
    keys({"alt+w", "t"});
    settle(drv, [&] {
        const RECT now = rectOf(frame_->children.front()->m_hWnd);
        return now.left != first.left || now.top != first.top || now.right != first.right || now.bottom != first.bottom;
    }, "Alt+W, T to tile the item windows");
    keys({"F7"});
    settle(drv, maximised, "F7 to maximise the active item window");
    keys({"F7"});
    settle(drv, [&] { return !maximised(); }, "F7 to restore the active item window");
    CMDIChildWnd *before = frame_->MDIGetActive();
    keys({"F5"});
    settle(drv, [&] { return frame_->MDIGetActive() != before; }, "F5 to bring the next item window forward");
}

// Window > Tile with the five item windows of a setup: the frame keeps its size; every
// item window keeps at least the least size it asks for, its buttons inside it and clear
// of each other, each time. On the whole screen the windows lie inside the client with
// every button in sight; in a frame too small for them the client scrolls to the rest.
TEST_F(OnXvfb, TileKeepsEveryItemWindowAtItsLeastSizeWithItsButtonsInSight) {
    ASSERT_NO_FATAL_FAILURE(openSetupWindows({33036u, 33037u, 33038u, 33039u, 33040u}));
    ASSERT_EQ(frame_->children.size(), 5u);
    auto *mdi = qobject_cast<QAbstractScrollArea *>(widgetOf(frame_->m_hWndMDIClient));
    ASSERT_NE(mdi, nullptr);
    QWidget *area = mdi->viewport();
    const RECT screen = rectOf(frame_->m_hWnd);
    struct Size {
        const char *what;
        int width, height;
        bool fits;
    };
    const Size sizes[] = {{"the whole screen", screen.right - screen.left, screen.bottom - screen.top, true},
                          {"a small frame", 1000, 640, false}};
    for (const Size &size : sizes) {
        SCOPED_TRACE(size.what);
        frame_->MoveWindow(screen.left, screen.top, size.width, size.height);
        drv.pumpToolkit(100);
        const RECT before = rectOf(frame_->m_hWnd);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            EXPECT_TRUE(drv.chooseMenu(frame_->m_hWnd, {"&Window", "&Tile"}));
            drv.pumpToolkit(100);
            const RECT after = rectOf(frame_->m_hWnd);
            EXPECT_EQ(after.right - after.left, before.right - before.left);
            EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
            EXPECT_LE(after.right - after.left, 1600);
            const RECT client = rectOf(frame_->m_hWndMDIClient);
            bool allInside = true;
            for (CMDIChildWnd *c : frame_->children) {
                CString title;
                c->GetWindowText(title);
                SCOPED_TRACE(title.str());
                const RECT r = rectOf(c->m_hWnd);
                MINMAXINFO least{};
                ::SendMessage(c->m_hWnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&least));
                EXPECT_GE(r.right - r.left, least.ptMinTrackSize.x);
                EXPECT_GE(r.bottom - r.top, least.ptMinTrackSize.y);
                const bool inside =
                    r.left >= client.left && r.top >= client.top && r.right <= client.right && r.bottom <= client.bottom;
                allInside = allInside && inside;
                if (size.fits) {
                    EXPECT_TRUE(inside) << r.left << "," << r.top << "-" << r.right << "," << r.bottom << " outside "
                                        << client.left << "," << client.top << "-" << client.right << ","
                                        << client.bottom;
                }
                // The buttons as the server shows them, in the window's client and, for a
                // window inside the MDI client, in sight.
                QWidget *inner = widgetOf(c->m_hWnd);
                ASSERT_NE(inner, nullptr);
                std::vector<std::pair<std::string, QRect>> buttons;
                for (QAbstractButton *b : inner->findChildren<QAbstractButton *>()) {
                    if (!b->isVisibleTo(inner)) continue;
                    const QRect at(b->mapTo(inner, QPoint(0, 0)), b->size());
                    buttons.emplace_back(b->text().toStdString(), at);
                    EXPECT_TRUE(inner->rect().contains(at)) << b->text().toStdString() << " is cut by its window";
                    const QRect shown(b->mapTo(area, QPoint(0, 0)), b->size());
                    if (inside) {
                        EXPECT_TRUE(area->rect().contains(shown)) << b->text().toStdString() << " lies out of sight";
                    }
                }
                EXPECT_GE(buttons.size(), 3u); // the hardware window has three
                QemExpectButtonsFitTheirLabels(c->m_hWnd, 3);
                for (size_t i = 0; i < buttons.size(); ++i)
                    for (size_t k = 0; k < i; ++k)
                        EXPECT_FALSE(buttons[i].second.intersects(buttons[k].second))
                            << buttons[i].first << " covers " << buttons[k].first;
            }
            EXPECT_EQ(allInside, size.fits);
            // What lies outside is reached by scrolling the client.
            EXPECT_EQ(mdi->verticalScrollBar()->maximum() > 0 || mdi->horizontalScrollBar()->maximum() > 0, !allInside);
        }
        if (size.fits) {
            const QImage shot = vesk_xvfb::grab(widgetOf(frame_->m_hWnd));
            EXPECT_FALSE(shot.isNull());
            const std::filesystem::path dir = std::filesystem::path(VESK_BINARY_DIR) / "gallery";
            std::filesystem::create_directories(dir);
            EXPECT_TRUE(shot.save(QString::fromStdString((dir / "xvfb_tiled_frame.png").string())));
        }
    }
}

// File > Save Listing As on a real desktop, Yes to the offer to view it: with no opener
// to start, the notice names the listing by its full path; with one (a stand-in first on
// PATH), the listing goes to it. (The failure first: the toolkit keeps an opener once it
// found one.)
TEST_F(OnXvfb, TheListingOpensInTheDesktopsViewer) {
    vesk_xvfb::OpenerStandIn opener;
    ASSERT_TRUE(opener.ready());
    showFrame();
    drv.desktopOpens = true;
    const std::string listing = scratch_ + "/setup.qcl";
    const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin";
    const std::string question = "Do you want to view the file with a text viewer?";
    struct Case {
        std::string searched;
        std::vector<int> answers;
        std::vector<std::string> told;
        std::string opened;
    } const cases[] = {
        {opener.dir() + "/nothing-here",
         {IDYES, IDOK},
         {question, "Couldn't open a text viewer for the file <" + listing + ">!"},
         ""},
        {opener.dir() + ":" + path, {IDYES}, {question}, "file://" + listing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.searched);
        drv.boxes.clear();
        drv.chooseFile(listing);
        for (int answer : c.answers)
            drv.answerBox(answer);
        setenv("PATH", c.searched.c_str(), 1);
        EXPECT_TRUE(drv.chooseMenu(frame_->m_hWnd, 33005));
        setenv("PATH", path.c_str(), 1);
        EXPECT_EQ(boxTexts(), c.told);
        if (!c.opened.empty()) {
            EXPECT_EQ(opener.next(), c.opened);
        }
        std::filesystem::remove(listing);
    }
}

} // namespace
