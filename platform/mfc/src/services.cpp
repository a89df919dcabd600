// The desktop services in their Linux form: help pages and shell opens through the
// desktop's opener, window classes as per-user locks, the registry key name, and the
// driver's finding and rendering of windows.
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "internal.h"
#include "mfc/afxext.h"

using namespace afx;

namespace {

std::string slashed(const char *path) {
    std::string p = path != nullptr ? path : "";
    for (char &c : p)
        if (c == '\\') c = '/';
    return p;
}

bool isRegularFile(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

// Names that become file names: no separators, no hidden or relative names.
bool plainName(const std::string &name, size_t most) {
    if (name.empty() || name.size() > most || name[0] == '.') return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
    return true;
}

// False when the desktop has no opener to start (on X11 and Wayland: no xdg-open or
// desktop environment's own opener on the PATH; the offscreen platform has none). What
// the opener does once started is its own: a file type it has no program for is not
// reported back.
bool openWithDesktop(const QUrl &url) {
    ensureApp();
    return QDesktopServices::openUrl(url);
}

} // namespace

// ---------------------------------------------------------------------------------
// Help

namespace {
std::vector<AfxHelpCall> &helpCalls() {
    static std::vector<AfxHelpCall> calls;
    return calls;
}
} // namespace

BOOL WinHelp(HWND, LPCTSTR helpFile, UINT command, DWORD_PTR data) {
    if (helpFile == nullptr) return FALSE;
    helpCalls().push_back(AfxHelpCall{helpFile, command, data});
    if (command == HELP_QUIT) return TRUE;
    std::string page;
    if (command == HELP_CONTEXT) page = std::to_string(data) + ".html";
    else if (command == HELP_CONTENTS || command == HELP_FINDER) page = "index.html";
    else return FALSE;
    std::string stem = slashed(helpFile);
    const size_t slash = stem.rfind('/');
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.erase(dot);
    const std::string path = QFileInfo(QString::fromStdString(stem + ".help/" + page)).absoluteFilePath().toStdString();
    // A missing page fails, so that the dialog says that help could not be found.
    if (!isRegularFile(path)) return FALSE;
    if (AfxDriver *d = AfxDriver::current()) {
        d->helpPages.push_back(path);
        if (!d->desktopOpens) return TRUE;
    }
    return openWithDesktop(QUrl::fromLocalFile(QString::fromStdString(path))) ? TRUE : FALSE;
}
const std::vector<AfxHelpCall> &AfxHelpCalls() { return helpCalls(); }

// ---------------------------------------------------------------------------------
// Shell

HINSTANCE ShellExecute(HWND, LPCSTR operation, LPCSTR file, LPCSTR, LPCSTR directory, int) {
    const auto result = [](intptr_t code) { return reinterpret_cast<HINSTANCE>(code); };
    if (operation != nullptr && strcasecmp(operation, "open") != 0) return result(SE_ERR_NOASSOC);
    if (file == nullptr || file[0] == '\0') return result(SE_ERR_FNF);
    const std::string target = file;
    QUrl url;
    const auto startsWith = [&](const char *prefix) { return strncasecmp(file, prefix, strlen(prefix)) == 0; };
    if (startsWith("http://") || startsWith("https://")) {
        url = QUrl(QString::fromStdString(target), QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty()) return result(SE_ERR_NOASSOC);
    } else if (startsWith("file:")) {
        url = QUrl(QString::fromStdString(target), QUrl::StrictMode);
        if (!url.isValid() || !url.isLocalFile()) return result(SE_ERR_NOASSOC);
        if (!QFileInfo::exists(url.toLocalFile())) return result(SE_ERR_FNF);
    } else {
        // Any other scheme ("mailto:", "smb://", ...) is refused; a drive letter is a
        // path that is not there.
        const size_t colon = target.find(':');
        if (colon != std::string::npos && colon > 1) {
            bool scheme = std::isalpha(static_cast<unsigned char>(target[0])) != 0;
            for (size_t i = 1; i < colon && scheme; ++i)
                scheme = std::isalnum(static_cast<unsigned char>(target[i])) || target[i] == '+' || target[i] == '-' ||
                         target[i] == '.';
            if (scheme) return result(SE_ERR_NOASSOC);
        }
        QString path = QString::fromStdString(slashed(file));
        if (QFileInfo(path).isRelative() && directory != nullptr && directory[0] != '\0')
            path = QDir(QString::fromStdString(slashed(directory))).filePath(path);
        const QFileInfo info(path);
        if (!info.exists()) return result(SE_ERR_FNF);
        url = QUrl::fromLocalFile(info.absoluteFilePath());
    }
    if (AfxDriver *d = AfxDriver::current()) {
        d->shellOpens.push_back(url.toString(QUrl::FullyEncoded).toStdString());
        if (!d->desktopOpens) return result(42);
    }
    return result(openWithDesktop(url) ? 42 : SE_ERR_NOASSOC);
}

// ---------------------------------------------------------------------------------
// Window classes

namespace {

struct ClassLocks {
    std::map<std::string, int> held; // class name -> lock descriptor (-1: held without a lock)
    ~ClassLocks() {
        for (auto &[name, fd] : held)
            if (fd >= 0) close(fd);
    }
};
ClassLocks &classLocks() {
    static ClassLocks locks;
    return locks;
}

// "" when there is no runtime folder for the user.
std::string lockPath(const std::string &className) {
    const char *run = getenv("XDG_RUNTIME_DIR");
    if (run == nullptr || run[0] != '/') return {};
    return std::string(run) + "/vesk-" + className + ".lock";
}

bool lockedElsewhere(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock l = {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    const bool held = fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type != F_UNLCK;
    close(fd);
    return held;
}

} // namespace

LRESULT DefWindowProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd *w = CWnd::FromHandle(wnd);
    return w != nullptr ? w->CWnd::DefWindowProc(message, wParam, lParam) : 0;
}

BOOL AfxRegisterClass(WNDCLASS *wndClass) {
    if (wndClass == nullptr || wndClass->lpszClassName == nullptr) return FALSE;
    const std::string name = wndClass->lpszClassName;
    if (!plainName(name, 64)) return FALSE;
    auto &held = classLocks().held;
    if (held.count(name) != 0) return TRUE;
    const std::string path = lockPath(name);
    if (path.empty()) {
        static bool told = false;
        if (!told) std::fprintf(stderr, "window classes: no XDG_RUNTIME_DIR, so a second instance cannot be seen\n");
        told = true;
        held[name] = -1;
        return TRUE;
    }
    // An open file description's lock: it conflicts with every other open of the file,
    // goes with the process, and can be tested without being taken.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return FALSE;
    struct flock l = {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &l) != 0) {
        close(fd);
        return FALSE;
    }
    held[name] = fd;
    return TRUE;
}

BOOL UnregisterClass(LPCSTR className, HINSTANCE) {
    if (className == nullptr) return FALSE;
    auto &held = classLocks().held;
    const auto it = held.find(className);
    if (it == held.end()) return FALSE;
    if (it->second >= 0) close(it->second);
    held.erase(it);
    return TRUE;
}

HWND FindWindow(LPCSTR className, LPCSTR windowName) {
    if (className != nullptr) {
        const std::string name = className;
        if (!plainName(name, 64) || classLocks().held.count(name) != 0) return nullptr;
        const std::string path = lockPath(name);
        // Never a handle of this process's window map (those start far above).
        return !path.empty() && lockedElsewhere(path) ? reinterpret_cast<HWND>(static_cast<uintptr_t>(1)) : nullptr;
    }
    if (windowName == nullptr) return nullptr;
    const std::vector<HWND> all = topLevelWindows();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (getText(*it) == windowName) return *it;
    return nullptr;
}

// ---------------------------------------------------------------------------------
// The application's help file and registry key

namespace afx {
const char *defaultHelpFile() {
    static const std::string path = [] {
        char exe[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return std::string("qemms.hlp");
        std::string p(exe, static_cast<size_t>(n));
        const size_t slash = p.rfind('/');
        const size_t dot = p.rfind('.');
        if (dot != std::string::npos && dot > slash) p.erase(dot);
        return p + ".hlp";
    }();
    return path.c_str();
}
} // namespace afx

void CWinApp::SetRegistryKey(LPCTSTR key) {
    registryKey_ = key != nullptr ? key : "";
    m_pszRegistryKey = registryKey_.c_str();
}

// ---------------------------------------------------------------------------------
// The driver's reach

HWND AfxDriver::findTemplate(UINT templateId) const {
    const std::vector<HWND> all = topLevelWindows();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (WndRec *r = rec(*it); r != nullptr && r->templateId == templateId) return *it;
    return nullptr;
}

HWND AfxDriver::findTitle(const std::string &title) const { return FindWindow(nullptr, title.c_str()); }

std::string AfxDriver::render(HWND wnd, const std::string &name) {
    WndRec *r = rec(wnd);
    if (r == nullptr || r->widget == nullptr) {
        fail("render " + name + ": no such window");
        return {};
    }
    if (!plainName(name, 128)) {
        fail("render: \"" + name + "\" is no plain file name");
        return {};
    }
    const std::string dir = AFX_GALLERY_DIR;
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        fail("render " + name + ": cannot make " + dir);
        return {};
    }
    // Pending paints first, so that the image shows what the window would show.
    pump();
    r = rec(wnd);
    if (r == nullptr) {
        fail("render " + name + ": the window went while it painted");
        return {};
    }
    const std::string path = dir + "/" + name + ".png";
    if (!r->widget->grab().save(QString::fromStdString(path), "PNG")) {
        fail("render " + name + ": cannot write " + path);
        return {};
    }
    return path;
}

bool AfxDriver::onScreen(HWND wnd) const {
    WndRec *r = rec(wnd);
    if (r == nullptr || r->widget == nullptr || !r->widget->isVisible()) return false;
    // The toolkit paints a top-level window to the screen only once it has taken the
    // window system's word that the window is exposed.
    const QWidget *top = r->widget->window();
    const QWindow *handle = top->windowHandle();
    return top->testAttribute(Qt::WA_Mapped) && handle != nullptr && handle->isExposed();
}

AfxDriver::Image AfxDriver::shown(HWND wnd) {
    Image out;
    // Pending paints first, as for a render.
    pump();
    WndRec *r = rec(wnd);
    if (r == nullptr || r->widget == nullptr) {
        fail("shown: no such window");
        return out;
    }
    const QImage img = r->widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    out.width = img.width();
    out.height = img.height();
    out.pixels.reserve(static_cast<size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.pixels.push_back(img.pixel(x, y));
    return out;
}
