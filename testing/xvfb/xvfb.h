// Screenshot tests: an X server of the test's own (Xvfb) that the toolkit is pointed
// at, a wait for a window to be shown on it, and the window's image as the server
// shows it. A test skips itself where Xvfb is not installed (CI installs it).
#pragma once

#include "vesk/testing/tied_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <filesystem>
#include <fstream>
#include <string>

extern char **environ;

namespace vesk_xvfb {

// The program's path in $PATH, or "".
inline std::string findProgram(const char *name) { return vesk::testing::find_program(name); }

// An X server for this process; it tells its display number when ready and is ended
// with the object, or with the process when that is killed.
class Xvfb {
public:
    Xvfb() = default;
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Starts the server and points the toolkit of this process at it (before the
    // application object is made). False when it could not start.
    //
    // The display number is taken by a lock file, /tmp/.vesk-xvfb-<n>.lock, that the
    // server itself holds for its life. Left to itself (-displayfd alone) Xvfb finds a free
    // number by binding its abstract socket, which belongs to one network namespace, while
    // the keymap it compiles at start (server-<n>.xkm) and its socket file are shared by
    // every namespace: a test in a network of its own and one outside it both took :0 and
    // one of them failed to start or lost its socket. Shell tests start theirs with
    // xvfb.sh, which takes its number the same way.
    //
    // The server never resets (-noreset): left to its default it starts over whenever its
    // last client leaves and drops the connections it has not yet served meanwhile, so a
    // program that connected while a short-lived client (xdotool) left could not connect.
    bool start(const std::string &program, const char *screen = "1024x768x24") {
        int spawned = 0;
        for (int n = kFirstDisplay; n <= kLastDisplay && spawned < kMostStarts; n++) {
            const std::string lock = "/tmp/.vesk-xvfb-" + std::to_string(n) + ".lock";
            const int lock_fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (lock_fd < 0)
                continue;
            if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(lock_fd);
                continue;
            }
            spawned++;
            const bool up = startOn(program, screen, n, lock_fd);
            ::close(lock_fd);
            if (up)
                return true;
            // Only a server of another kind already on that number (in this network) ends a
            // start at once; a server that cannot start at all fails every try alike.
        }
        return false;
    }
    const std::string &display() const { return display_; }

private:
    static constexpr int kFirstDisplay = 100;
    static constexpr int kLastDisplay = 999;
    static constexpr int kMostStarts = 20;

    // One server on display n; it keeps lock_fd open (and the lock with it) until it ends.
    bool startOn(const std::string &program, const char *screen, int n, int lock_fd) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        const std::string display = ":" + std::to_string(n);
        const std::string fd = std::to_string(fds[1]);
        const char *argv[] = {program.c_str(), display.c_str(), "-displayfd", fd.c_str(), "-noreset",
                              "-screen", "0", screen, "-nolisten", "tcp", nullptr};
        vesk::testing::ChildFiles files;
        files.close(fds[0]).dup2(fds[1], fds[1]).dup2(lock_fd, lock_fd);
        const int rc = vesk::testing::spawn_tied(&pid_, program, files, const_cast<char **>(argv), environ);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            pid_ = -1;
            return false;
        }
        // The server tells its display once it listens; one that never does is given up
        // after a bound, so that no test waits for it for ever.
        std::string number;
        char c;
        pollfd ready{fds[0], POLLIN, 0};
        while (poll(&ready, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number != std::to_string(n)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return false;
        }
        display_ = display;
        setenv("DISPLAY", display_.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        return true;
    }

    pid_t pid_ = -1;
    std::string display_;
};

// Waits for the server to show the window: its events, with a ticking timer so that
// each wait returns, and a generous bound for a loaded machine.
inline bool waitExposed(QWidget *widget, int milliseconds = 30000) {
    const auto exposed = [&] { return widget->windowHandle() != nullptr && widget->windowHandle()->isExposed(); };
    QTimer tick;
    tick.start(20);
    QElapsedTimer since;
    since.start();
    while (!exposed() && since.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return exposed();
}

// The top-level window as the server shows it, after it repainted.
inline QImage grab(QWidget *widget) {
    widget->repaint();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return widget->screen()->grabWindow(widget->winId()).toImage();
}

// The pixel the server shows at the middle of the widget, read back from the screen
// itself (not painted anew), in 0xffRRGGBB.
inline QRgb screenPixel(QWidget *widget) {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    const QImage img = widget->screen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage();
    return img.isNull() ? 0 : img.pixel(0, 0) | 0xff000000u;
}

// A stand-in for the desktop's opener: an "xdg-open" alone in a folder of its own that
// hands the arguments it is started with to the test, a line each time, through a pipe.
// With the folder first on PATH the toolkit starts it as the desktop's opener.
class OpenerStandIn {
public:
    OpenerStandIn() {
        char tmpl[] = "/tmp/vesk-opener.XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return;
        dir_ = tmpl;
        const std::string fifo = dir_ + "/opened";
        if (mkfifo(fifo.c_str(), 0600) != 0)
            return;
        // Read and write: the test holds a writer itself, so that the pipe never reads
        // as ended between two openers, and an opener's write never waits for a reader.
        fd_ = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        const std::string script = dir_ + "/xdg-open";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >" << fifo << "\n";
        chmod(script.c_str(), 0700);
    }
    ~OpenerStandIn() {
        if (fd_ >= 0)
            close(fd_);
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }
    OpenerStandIn(const OpenerStandIn &) = delete;
    OpenerStandIn &operator=(const OpenerStandIn &) = delete;

    bool ready() const { return fd_ >= 0; }
    // The folder to put in front of PATH.
    const std::string &dir() const { return dir_; }
    // The arguments of the next start of the opener; "" when none came within the bound
    // (generous: the opener is started apart from the test's process).
    std::string next(int milliseconds = 30000) {
        std::string line;
        char c;
        pollfd in{fd_, POLLIN, 0};
        while (fd_ >= 0 && poll(&in, 1, milliseconds) == 1) {
            while (read(fd_, &c, 1) == 1) {
                if (c == '\n')
                    return line;
                line += c;
            }
        }
        return {};
    }

private:
    std::string dir_;
    int fd_ = -1;
};

} // namespace vesk_xvfb
