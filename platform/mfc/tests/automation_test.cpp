// The automation object on a private session bus that the test starts: another program
// calls its method with a string or with another value and gets the handler's answer;
// without a bus nothing is offered.
#include <QCoreApplication>

#include "mfc/afxsvc.h"
#include "mfc/afxtest.h"
#include "mfc/afxtestbus.h"

namespace {

std::vector<std::string> g_texts;
BOOL record(const char *text) {
    g_texts.push_back(text);
    return std::string(text) == "a.qem";
}

TEST(Automation, AnotherProgramCallsTheMethodOnThePrivateBus) {
    afxtest::PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << "no dbus-daemon or gdbus";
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
        const std::string out = afxtest::runWhilePumping(
            {"gdbus", "call", "--session", "--dest", "Qem.Vesk", "--object-path", "/QemExternCtrl", "--method",
             "Qem.Vesk.OpenSetupFile", c.value},
            [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); });
        EXPECT_EQ(out, std::string(c.answer) + "\n") << c.value;
        EXPECT_EQ(g_texts, std::vector<std::string>{c.text}) << c.value;
    }
}

} // namespace
