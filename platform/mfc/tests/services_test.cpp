// The desktop services: help pages by context, the shell's "open" for web addresses and
// files only, window classes as per-user locks that another process sees, the
// registry key, and the driver's finding and rendering of windows.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>

#include <filesystem>
#include <fstream>

#include "mfc/afxext.h"
#include "mfc/afxtest.h"

// Tests the desktop services through the test driver. WinHelp maps a .hlp path to a directory of
// HTML pages, and ShellExecute opens only http and https addresses and existing local files.
// Window classes registered in one process are seen by FindWindow in another, CWinApp keeps its
// help path and registry key, and the driver records file dialogs and finds and renders windows.
// Each test gets a temporary directory that SetUp creates and TearDown removes, and the tests read
// results from the driver's records, clearing them before each case. The lock test runs this same
// program again with AFX_CLASS_HOLDER set, and the g_holder initializer turns that run into the
// class holder before any test starts.
extern char **environ;

namespace {

// This class name is shared by the parent test and the holder process.
const char kClass[] = "QEMMainWindow32_MS";

// Run as the second process of the lock test: holds the class until its input closes.
const bool g_holder = [] {
    // Without the variable the initializer returns false and the normal test run goes on. With it,
    // the process ends in _exit and never reaches the tests.
    if (getenv("AFX_CLASS_HOLDER") == nullptr) return false;
    WNDCLASS wc = {};
    wc.lpszClassName = kClass;
    const bool ok = AfxRegisterClass(&wc) != FALSE;
    const char *answer = ok ? "held\n" : "refused\n";
    // The one-line answer goes to standard output, which is the pipe that startHolder reads. A
    // failed write exits with status 2.
    if (write(1, answer, strlen(answer)) < 0) _exit(2);
    char c;
    // The holder blocks here until the parent closes the other end of its input, keeping the class
    // registered. It then exits with 0 if it held the class and 1 if it was refused.
    while (read(0, &c, 1) > 0) {
    }
    _exit(ok ? 0 : 1);
}();

class Services : public afxtest::DriverTest {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/afxsvcXXXXXX";
        // mkdtemp replaces the XXXXXX in tmpl itself, so tmpl then holds the new directory's path.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        afxtest::DriverTest::TearDown();
    }
    void put(const std::string &name, const std::string &body = "<html></html>") {
        // Parent directories such as QemMS.help/ are created first, so nested names work.
        std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + name).parent_path());
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the test uses it.
        std::ofstream(dir_ + "/" + name) << body;
    }
    std::string dir_;
};

TEST_F(Services, HelpOpensThePageOfItsContextOrFails) {
    put("QemMS.help/3205.html");
    put("QemMS.help/index.html");
    const std::string file = dir_ + "/QemMS.hlp";
    std::string backslashed = file;
    for (char &c : backslashed)
        if (c == '/') c = '\\';
    struct Case {
        std::string file;
        UINT command;
        DWORD_PTR data;
        BOOL result;
        std::string page; // "" when nothing is opened
    };
    // The page is found beside the .hlp file: "dir/QemMS.hlp" with context 3205 opens
    // "dir/QemMS.help/3205.html", and backslashes count as slashes. Context 1793 has no page, so
    // the call returns FALSE. Contents and finder open index.html, help-on-help is refused, and
    // quit succeeds but opens nothing. Other.hlp has no page directory.
    const Case cases[] = {
        {file, HELP_CONTEXT, 3205, TRUE, "QemMS.help/3205.html"},
        {backslashed, HELP_CONTEXT, 3205, TRUE, "QemMS.help/3205.html"},
        {file, HELP_CONTEXT, 1793, FALSE, ""},
        {file, HELP_CONTENTS, 0, TRUE, "QemMS.help/index.html"},
        {file, HELP_FINDER, 0, TRUE, "QemMS.help/index.html"},
        {file, HELP_HELPONHELP, 0, FALSE, ""},
        {file, HELP_QUIT, 0, TRUE, ""},
        {dir_ + "/Other.hlp", HELP_CONTEXT, 3205, FALSE, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file + " " + std::to_string(c.command) + " " + std::to_string(c.data));
        drv.helpPages.clear();
        // Every call, whether it succeeds or fails, adds exactly one entry to AfxHelpCalls.
        const size_t calls = AfxHelpCalls().size();
        EXPECT_EQ(WinHelp(nullptr, c.file.c_str(), c.command, c.data), c.result);
        EXPECT_EQ(AfxHelpCalls().size(), calls + 1);
        if (c.page.empty()) EXPECT_TRUE(drv.helpPages.empty());
        else EXPECT_EQ(drv.helpPages, std::vector<std::string>{dir_ + "/" + c.page});
    }
}

TEST_F(Services, ShellOpensWebAddressesAndFilesOnly) {
    put("notes.txt", "x");
    struct Case {
        const char *verb;
        std::string file;
        const char *directory;
        intptr_t result;   // above 32: opened
        std::string opened;
    };
    const Case cases[] = {
        {"open", "http://kelto.example/", nullptr, 42, "http://kelto.example/"},
        {"open", "https://192.168.0.9/pccard?x=1", nullptr, 42, "https://192.168.0.9/pccard?x=1"},
        {nullptr, "HTTPS://Kelto.example", nullptr, 42, "https://kelto.example"},
        {"OPEN", "file://" + dir_ + "/notes.txt", nullptr, 42, "file://" + dir_ + "/notes.txt"},
        {"open", dir_ + "/notes.txt", nullptr, 42, "file://" + dir_ + "/notes.txt"},
        {"open", "notes.txt", dir_.c_str(), 42, "file://" + dir_ + "/notes.txt"},
        {"open", "file://" + dir_ + "/none.txt", nullptr, SE_ERR_FNF, ""},
        {"open", dir_ + "/none.txt; rm -rf /", nullptr, SE_ERR_FNF, ""},
        {"open", "C:\\Vesk\\notes.txt", nullptr, SE_ERR_FNF, ""},
        {"open", "", nullptr, SE_ERR_FNF, ""},
        {"open", "http://", nullptr, SE_ERR_NOASSOC, ""},
        {"open", "ftp://kelto.example/", nullptr, SE_ERR_NOASSOC, ""},
        {"open", "mailto:someone@kelto.example", nullptr, SE_ERR_NOASSOC, ""},
        {"open", "javascript:alert(1)", nullptr, SE_ERR_NOASSOC, ""},
        {"open", "smb://server/share", nullptr, SE_ERR_NOASSOC, ""},
        {"print", dir_ + "/notes.txt", nullptr, SE_ERR_NOASSOC, ""},
        {"runas", "http://kelto.example/", nullptr, SE_ERR_NOASSOC, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.verb ? c.verb : "(none)") + " " + c.file);
        drv.shellOpens.clear();
        // The "-x" parameters never appear in the recorded address.
        const intptr_t r = reinterpret_cast<intptr_t>(ShellExecute(nullptr, c.verb, c.file.c_str(), "-x", c.directory, SW_SHOW));
        // Any return above 32 means the open succeeded, so those values are folded to 42 for the
        // comparison.
        EXPECT_EQ(r > 32 ? 42 : r, c.result);
        if (c.opened.empty()) EXPECT_TRUE(drv.shellOpens.empty());
        else EXPECT_EQ(drv.shellOpens, std::vector<std::string>{c.opened});
    }
}

// A second process of the program finds the first one's class while it runs.
class ClassLock : public Services {
protected:
    void SetUp() override {
        Services::SetUp();
        // The old value is saved along with whether it was set at all, so TearDown can restore it
        // or unset it. Pointing the variable at dir_ keeps the class files of this test and of the
        // holder in the test directory.
        const char *old = getenv("XDG_RUNTIME_DIR");
        oldRuntime_ = old != nullptr ? old : "";
        hadRuntime_ = old != nullptr;
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        // The class is dropped while the variable still names the test directory it was registered
        // under.
        UnregisterClass(kClass, nullptr);
        if (hadRuntime_) setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        Services::TearDown();
    }
    // Starts this program as the holder; its input pipe is returned to end it.
    pid_t startHolder(int *input) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return -1;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // In the child, the read end of `in` becomes standard input and the write end of `out`
        // becomes standard output, and the parent's ends are closed.
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        // The child gets only these three variables. The offscreen platform lets its toolkit start
        // without a display.
        std::vector<std::string> env{"AFX_CLASS_HOLDER=1", "XDG_RUNTIME_DIR=" + dir_, "QT_QPA_PLATFORM=offscreen"};
        std::vector<char *> envp;
        for (auto &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // /proc/self/exe is this test program, so the child reaches the g_holder initializer.
        char self[] = "/proc/self/exe";
        char *argv[] = {self, nullptr};
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, self, &fa, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&fa);
        // Once the parent closes the child's ends, reading out[0] ends if the child dies without
        // an answer. Closing in[1] later is what ends the child.
        close(in[0]);
        close(out[1]);
        if (rc != 0) return -1;
        *input = in[1];
        std::string said;
        char c;
        // The answer is read up to the newline, and only "held" returns the pid.
        while (read(out[0], &c, 1) == 1 && c != '\n')
            said += c;
        close(out[0]);
        return said == "held" ? pid : -1;
    }
    std::string oldRuntime_;
    bool hadRuntime_ = false;
};

TEST_F(ClassLock, AnotherProcessHoldingTheClassIsFoundUntilItEnds) {
    WNDCLASS wc = {};
    wc.lpszClassName = kClass;
    wc.lpfnWndProc = DefWindowProc;
    // Before the holder starts, no process holds the class.
    EXPECT_EQ(FindWindow(kClass, nullptr), nullptr);

    int input = -1;
    const pid_t holder = startHolder(&input);
    ASSERT_GT(holder, 0);
    // While the holder lives, FindWindow returns a non-null handle that is no window of this
    // process. Registering the class here is refused.
    EXPECT_NE(FindWindow(kClass, nullptr), nullptr);
    EXPECT_FALSE(IsWindow(FindWindow(kClass, nullptr)));
    EXPECT_FALSE(AfxRegisterClass(&wc));
    // Closing the pipe ends the holder. An exit status of 0 confirms that it had held the class.
    close(input);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(FindWindow(kClass, nullptr), nullptr);
    // After the holder ends, the class is free. Registering it again in the same process still
    // succeeds.
    EXPECT_TRUE(AfxRegisterClass(&wc));
    EXPECT_TRUE(AfxRegisterClass(&wc));
    // Its own class is no other instance.
    EXPECT_EQ(FindWindow(kClass, nullptr), nullptr);
    // Only the first unregister finds the class.
    EXPECT_TRUE(UnregisterClass(kClass, nullptr));
    EXPECT_FALSE(UnregisterClass(kClass, nullptr));
}

TEST_F(ClassLock, NamesThatAreNoPlainFileNamesAreRefused) {
    // These are names with path separators, a parent step, a leading dot, nothing at all and a
    // space. Each is refused, and the final check shows that no file was left in the test
    // directory.
    for (const char *name : {"../evil", "a/b", ".hidden", "", "x y"}) {
        SCOPED_TRACE(name);
        WNDCLASS wc = {};
        wc.lpszClassName = name;
        EXPECT_FALSE(AfxRegisterClass(&wc));
        EXPECT_EQ(FindWindow(name, nullptr), nullptr);
    }
    EXPECT_EQ(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator());
}

TEST_F(Services, ApplicationKeepsItsRegistryKeyAndHelpFile) {
    CWinApp app("Qem");
    ASSERT_NE(app.m_pszHelpFilePath, nullptr);
    // read_symlink resolves /proc/self/exe, so the help path is the executable's real path with
    // ".hlp" added.
    EXPECT_EQ(std::string(app.m_pszHelpFilePath), std::filesystem::read_symlink("/proc/self/exe").string() + ".hlp");
    // The registry key stays null until SetRegistryKey is called.
    EXPECT_EQ(app.m_pszRegistryKey, nullptr);
    app.SetRegistryKey("Kelto");
    EXPECT_STREQ(app.m_pszRegistryKey, "Kelto");
}

// The driver keeps the name each file dialog offered: what the buffer held as it opened,
// no further than the buffer's size when the caller left no end in it.
TEST_F(Services, DriverRecordsTheNameAFileDialogOffers) {
    struct Case {
        const char *name;
        bool save;
        std::string buffer;
        DWORD maxFile;
        const char *offered;
    } const cases[] = {
        {"save with a name", true, std::string("xllb5678\0", 9), 64, "xllb5678"},
        {"open with no name", false, std::string(1, '\0'), 64, ""},
        {"name filling the buffer", true, "abcdefgh", 4, "abcd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        drv.fileCalls.clear();
        // The dialog is set to cancel, so each call returns FALSE and only the offer is recorded.
        drv.cancelFile();
        std::string buffer = c.buffer;
        OPENFILENAMEA ofn = {};
        ofn.lpstrFile = buffer.data();
        ofn.nMaxFile = c.maxFile;
        EXPECT_FALSE(c.save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn));
        ASSERT_EQ(drv.fileCalls.size(), 1u);
        EXPECT_EQ(drv.fileCalls[0].save, c.save);
        EXPECT_EQ(drv.fileCalls[0].file, c.offered);
    }
}

// A filter list as written in a program: every zero in it, the last included.
template <size_t N> std::string lines(const char (&text)[N]) { return std::string(text, N - 1); }

// The toolkit reads a filter line's patterns from the parentheses that end it: a
// description that names its patterns there shows them once.
TEST_F(Services, FileDialogFiltersShowEachPatternOnce) {
    // When the parentheses that end a description list exactly the line's patterns, it is shown as
    // it is. Otherwise the patterns are added in parentheses, with semicolons turned into spaces.
    // "*.qcl" does not match "*.txt", so "(*.txt)" is added after "(*.qcl)".
    struct Case {
        const char *name;
        std::string filter;
        std::vector<std::string> shown;
    } const cases[] = {
        {"named in the description", lines("Test setup (*.qem)\0*.qem\0\0"), {"Test setup (*.qem)"}},
        {"plain description", lines("Wud\0*.wud\0\0"), {"Wud (*.wud)"}},
        {"several patterns", lines("Data\0*.wud;*.wuc\0\0"), {"Data (*.wud *.wuc)"}},
        {"two lines, one named", lines("Wud (*.wud)\0*.wud\0All files\0*.*\0\0"),
         {"Wud (*.wud)", "All files (*.*)"}},
        {"other patterns in the description", lines("Old (*.qcl)\0*.txt\0\0"), {"Old (*.qcl) (*.txt)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        drv.fileCalls.clear();
        drv.cancelFile();
        char buffer[64] = {};
        OPENFILENAMEA ofn = {};
        ofn.lpstrFile = buffer;
        ofn.nMaxFile = sizeof buffer;
        // The std::string keeps the embedded zeros, so c_str() carries the whole list up to its
        // closing double zero.
        ofn.lpstrFilter = c.filter.c_str();
        EXPECT_FALSE(GetOpenFileNameA(&ofn));
        ASSERT_EQ(drv.fileCalls.size(), 1u);
        EXPECT_EQ(drv.fileCalls[0].shownFilters, c.shown);
    }
}

TEST_F(Services, DriverFindsWindowsAndRendersThem) {
    enum { IDD_FOUND = 9401 };
    static const AfxDlgItem items[] = {{IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON, "OK", 10, 10, 40, 14}};
    static const AfxDlgTemplate templates[] = {{IDD_FOUND, "Found Me", 100, 60, nullptr, 0, items, 1}};
    // The dialog is created from this template, so findTemplate can match it by number.
    AfxRegisterTemplates(templates, 1);
    CDialog dlg;
    ASSERT_TRUE(dlg.Create(IDD_FOUND));
    CWnd frame;
    ASSERT_TRUE(frame.Create(nullptr, "Main Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 120, 80), nullptr, 0));
    // Pumping processes the pending creation and showing before the lookups.
    drv.pump();
    EXPECT_EQ(drv.findTemplate(IDD_FOUND), dlg.m_hWnd);
    EXPECT_EQ(drv.findTitle("Found Me"), dlg.m_hWnd);
    EXPECT_EQ(drv.findTitle("Main Frame"), frame.m_hWnd);
    EXPECT_EQ(drv.findTemplate(IDD_FOUND + 1), nullptr);
    EXPECT_EQ(drv.findTitle("Nobody"), nullptr);

    // render saves the frame's client area and returns the image path. The image matches the
    // client rect, whose origin is 0,0, so right and bottom are the width and height.
    const std::string path = drv.render(frame.m_hWnd, "services_frame");
    ASSERT_FALSE(path.empty());
    const QImage img(QString::fromStdString(path));
    RECT rc;
    frame.GetClientRect(&rc);
    EXPECT_EQ(img.width(), rc.right);
    EXPECT_EQ(img.height(), rc.bottom);

    // A name that climbs out of the directory and a null window each return "" and add one
    // failure, which makes two.
    EXPECT_EQ(drv.render(frame.m_hWnd, "../escape"), "");
    EXPECT_EQ(drv.render(nullptr, "nothing"), "");
    EXPECT_EQ(drv.failures.size(), 2u);
    drv.failures.clear();
    dlg.DestroyWindow();
    // Once the dialog is destroyed, it is no longer found by its template.
    EXPECT_EQ(drv.findTemplate(IDD_FOUND), nullptr);
    frame.DestroyWindow();
}

} // namespace
