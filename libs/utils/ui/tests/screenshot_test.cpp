// Dialog 301 rendered on a real X server (Xvfb) and grabbed from the screen: the image
// has the dialog's size, the bar is blue over its left 40 % only and the texts show.
// The test is skipped where Xvfb is not installed (CI installs it).
#define AFXTEST_NO_OFFSCREEN
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <string>

#include "ui_fixture.h"

extern char **environ;

namespace {

std::string findProgram(const char *name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

// An X server of our own for this process; it tells its display number when ready.
class Xvfb {
public:
    bool start(const std::string &program) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        const std::string fd = std::to_string(fds[1]);
        const char *argv[] = {program.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                              "-nolisten", "tcp", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, const_cast<char **>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            pid_ = -1;
            return false;
        }
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty()) return false;
        display_ = ":" + number;
        return true;
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string &display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

bool isBlue(QRgb p) { return qBlue(p) > 200 && qRed(p) < 60 && qGreen(p) < 60; }
bool isDark(QRgb p) { return qRed(p) < 100 && qGreen(p) < 100 && qBlue(p) < 100; }

TEST(Screenshot, BasicProgressAtFortyPercentRenders) {
    const std::string program = findProgram("Xvfb");
    if (program.empty()) GTEST_SKIP() << "Xvfb is not installed";
    Xvfb server;
    ASSERT_TRUE(server.start(program)) << "Xvfb did not start";
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);

    qemhost::Host host;
    std::string error;
    ASSERT_TRUE(host.load({QEMMSUTL_PATH, QEMMSUTLUI_PATH}, &error)) << error;
    AfxDriver drv;
    ASSERT_EQ(QemUtlUiInstall(), 1);

    void *h = nullptr;
    ASSERT_EQ(CreateBasicProgress(&h, "Uploading setup"), 1);
    auto *dlg = static_cast<CDialog *>(h);
    auto *widget = static_cast<QWidget *>(dlg->GetWidget());
    // Wait for the server to show the window: its events, with a ticking timer so that
    // each wait returns, and a generous bound for a loaded machine.
    const auto exposed = [&] { return widget->windowHandle() != nullptr && widget->windowHandle()->isExposed(); };
    QTimer tick;
    tick.start(20);
    QElapsedTimer since;
    since.start();
    while (!exposed() && since.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    tick.stop();
    ASSERT_TRUE(exposed());
    ASSERT_EQ(UpdateBasicProgress(h, 40), 1);
    widget->repaint();
    QCoreApplication::processEvents(QEventLoop::AllEvents);

    const QImage shot = widget->screen()->grabWindow(widget->winId()).toImage();
    const std::string png = VESK_BINARY_DIR "/dialog301_40percent.png";
    EXPECT_TRUE(shot.save(QString::fromStdString(png)));
    ASSERT_EQ(shot.size(), widget->size());

    auto *bar = static_cast<QWidget *>(CWnd::FromHandle(GetDlgItem(dlg->m_hWnd, 10204))->GetWidget());
    const QPoint at = bar->mapTo(widget, QPoint(0, 0));
    const int y = at.y() + bar->height() / 2;
    const int filled = static_cast<int>(bar->width() * 40 / 100.0);
    int blueInside = 0, blueOutside = 0;
    for (int x = at.x() + 2; x < at.x() + filled - 2; ++x)
        blueInside += isBlue(shot.pixel(x, y)) ? 1 : 0;
    for (int x = at.x() + filled + 2; x < at.x() + bar->width() - 2; ++x)
        blueOutside += isBlue(shot.pixel(x, y)) ? 1 : 0;
    EXPECT_EQ(blueInside, filled - 4);
    EXPECT_EQ(blueOutside, 0);

    auto *percent = static_cast<QWidget *>(CWnd::FromHandle(GetDlgItem(dlg->m_hWnd, 10203))->GetWidget());
    const QRect text(percent->mapTo(widget, QPoint(0, 0)), percent->size());
    int dark = 0;
    for (int yy = text.top(); yy <= text.bottom(); ++yy)
        for (int x = text.left(); x <= text.right(); ++x)
            dark += isDark(shot.pixel(x, yy)) ? 1 : 0;
    EXPECT_GT(dark, 5) << "no text drawn in the percentage";
    EXPECT_EQ(DestroyBasicProgress(h), 1);
}

} // namespace
