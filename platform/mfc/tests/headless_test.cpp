// A program that runs on the offscreen platform without a test driver (a batch run)
// has nobody to answer its boxes: each is printed and answered with the choice that
// does least, so that a run never waits for a click that cannot come.
#include "mfc/afxtest.h"

namespace {

TEST(HeadlessBoxes, ArePrintedAndAnsweredWithTheChoiceThatDoesLeast) {
    ASSERT_EQ(AfxDriver::current(), nullptr);
    struct Case {
        UINT type;
        int answer;
        const char *line;
    };
    const Case cases[] = {
        {MB_OK, IDOK, "message box \"Cap\": Text\n"},
        {MB_OK | MB_ICONERROR, IDOK, "message box [error] \"Cap\": Text\n"},
        {MB_OKCANCEL | MB_ICONWARNING, IDCANCEL, "message box [warning] \"Cap\": Text\n"},
        {MB_YESNOCANCEL | MB_ICONQUESTION, IDCANCEL, "message box [question] \"Cap\": Text\n"},
        {MB_YESNO | MB_ICONQUESTION, IDNO, "message box [question] \"Cap\": Text\n"},
        {MB_RETRYCANCEL, IDCANCEL, "message box \"Cap\": Text\n"},
        {MB_ABORTRETRYIGNORE | MB_ICONINFORMATION, IDABORT, "message box [information] \"Cap\": Text\n"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        const int answer = MessageBox(nullptr, "Text", "Cap", c.type);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.type;
        EXPECT_EQ(answer, c.answer) << c.type;
    }
}

} // namespace
