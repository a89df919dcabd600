// The automation object on a private session bus that the test starts: another program
// calls its method with a string or with another value and gets the handler's answer;
// without a bus nothing is offered.
#include <QCoreApplication>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "mfc/afxsvc.h"
#include "mfc/afxtest.h"

extern char **environ;

namespace {

std::vector<std::string> g_texts;
BOOL record(const char *text) {
    g_texts.push_back(text);
    return std::string(text) == "a.qem";
}

// Runs the command while the program's loop goes on; its output.
std::string callWhilePumping(std::vector<std::string> args) {
    const std::string out = "/tmp/afxauto." + std::to_string(getpid()) + ".out";
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return "spawn failed";
    const time_t until = time(nullptr) + 30;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (time(nullptr) > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    unlink(out.c_str());
    return s.str();
}

TEST(Automation, AnotherProgramCallsTheMethodOnThePrivateBus) {
    if (access("/usr/bin/dbus-daemon", X_OK) != 0 || access("/usr/bin/gdbus", X_OK) != 0)
        GTEST_SKIP() << "no dbus-daemon or gdbus";
    FILE *daemon = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    ASSERT_NE(daemon, nullptr);
    char address[512] = {}, pidText[32] = {};
    ASSERT_NE(fgets(address, sizeof address, daemon), nullptr);
    ASSERT_NE(fgets(pidText, sizeof pidText, daemon), nullptr);
    pclose(daemon);
    address[strcspn(address, "\n")] = '\0';
    const pid_t busPid = static_cast<pid_t>(atol(pidText));
    setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    char name[] = "automation_test";
    char *argv[] = {name, nullptr};
    AfxWinInit(1, argv);
    ASSERT_TRUE(AfxRegisterAutomation("Qem.Vesk", "/QemExternCtrl", "Qem.Vesk", "OpenSetupFile", record));
    struct Case {
        const char *value;
        const char *text;
        const char *answer;
    };
    const Case cases[] = {{"<'a.qem'>", "a.qem", "(true,)"}, {"<'b.qem'>", "b.qem", "(false,)"}, {"<5>", "", "(false,)"}};
    for (const Case &c : cases) {
        g_texts.clear();
        const std::string out = callWhilePumping({"gdbus", "call", "--session", "--dest", "Qem.Vesk", "--object-path",
                                                  "/QemExternCtrl", "--method", "Qem.Vesk.OpenSetupFile", c.value});
        EXPECT_EQ(out, std::string(c.answer) + "\n") << c.value;
        EXPECT_EQ(g_texts, std::vector<std::string>{c.text}) << c.value;
    }
    kill(busPid, SIGTERM);
}

} // namespace
