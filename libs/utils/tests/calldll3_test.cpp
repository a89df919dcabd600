/*
 * Checks that CallDLL3 finds an exported entry by name and passes both arguments, and that a
 * missing entry raises a user notice and ends the process.
 */
#include "qem_calldll.h"

#include <signal.h>
#include <stdio.h>

#include <gtest/gtest.h>

#include "msgtable.h"

// Exported so the lookup finds it; the arguments 4 and 2 give 4*10+2 = 42.
extern "C" QEM_API int32_t qemCallDll3Probe(intptr_t first, intptr_t second) {
    return static_cast<int32_t>(first * 10 + second);
}

namespace {

TEST(CallDll3Test, CallsTheEntryWithBothArguments) {
    EXPECT_EQ(CallDLL3(nullptr, "qemCallDll3Probe", 4, 2), 42);
}

// Prints each notice to stderr so that the death assertion can match its type, caption and text.
int notifyToStderr(HWND, const char *text, const char *caption, UINT type) {
    fprintf(stderr, "NOTIFY type=%x caption=<%s> text=<%s>\n", type, caption, text);
    return QEM_ANSWER_OK;
}

TEST(CallDll3DeathTest, MissingEntryIsReportedAndEndsTheProgram) {
    // The threadsafe style runs the dying block in a fresh run of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TAPI_Unix_LoadStringTable((std::string(VESK_SOURCE_DIR) + "/platform/host/qemmsutl.msg").c_str());
            SetUserNotifyProc(notifyToStderr);
            CallDLL3(nullptr, "XDMS_BRIDGEConfig", 1, 2);
        },
        "NOTIFY type=101 caption=<.*Server/Application Error> text=<.*Fatal error locating XDMS_BRIDGEConfig\\.");
}

} // namespace
