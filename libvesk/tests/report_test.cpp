/*
 * Tests error reporting through `e_report`. When a reporter function is installed, every report
 * reaches it with its line, source and flag unchanged. With none installed, the report is written
 * to standard error with a "no error reporter installed" note, and a null source prints as "?".
 */
#include "vesk/e_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Seen {
    unsigned long line;
    std::string source;
    uint32_t flag;
};
// The reporter is a plain function pointer with no context argument, so the test collects calls in
// a global.
std::vector<Seen> g_seen;

void record(unsigned long line, const char *source, uint32_t flag) { g_seen.push_back({line, source ? source : "", flag}); }

class Report : public ::testing::Test {
protected:
    void SetUp() override { g_seen.clear(); }
    // Removing the reporter after each test means no other test inherits `record`.
    void TearDown() override { e_set_error_reporter(nullptr); }
};

TEST_F(Report, InstalledReporterGetsEveryLocationAndFlag)
{
    EXPECT_EQ(e_set_error_reporter(record), nullptr) << "nothing was installed before";
    struct {
        unsigned long line;
        const char *source;
        uint32_t flag;
    } cases[] = {{130, "Vesk/Applcatn/Sysutls", 0x10}, {0, "x", 0}, {~0ul, "Vesk/Modules/Timhis", 0x80000000u}};
    for (const auto &c : cases)
        e_report(c.line, c.source, c.flag);
    ASSERT_EQ(g_seen.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(g_seen[i].line, cases[i].line);
        EXPECT_EQ(g_seen[i].source, cases[i].source);
        EXPECT_EQ(g_seen[i].flag, cases[i].flag);
    }
    // Setting a reporter returns the one it replaces.
    EXPECT_EQ(e_set_error_reporter(nullptr), record);
}

TEST_F(Report, UnwiredReportIsWrittenToStandardError)
{
    struct {
        const char *source;
        const char *want;
    } cases[] = {{"Vesk/Applcatn/Rdsk", "ERR_@ File Vesk/Applcatn/Rdsk Line 42: error 0x8"},
                 {nullptr, "ERR_@ File ? Line 42: error 0x8"}};
    for (const auto &c : cases) {
        ::testing::internal::CaptureStderr();
        e_report(42, c.source, 0x8);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.want), std::string::npos) << err;
        EXPECT_NE(err.find("no error reporter installed"), std::string::npos) << err;
    }
    EXPECT_TRUE(g_seen.empty());
}

} // namespace
