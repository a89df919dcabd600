// The shunt loop's log: its head and statistics as the file shows them, and a name that
// something other than a log holds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dlg_fixture.h"
#include "shuntloop.h"

namespace {

using dlgtest::DlgTest;

// Builds one statistics record: the ID is copied with snprintf, so it is cut to fit ConnID and
// always ends in a terminator, and Count, Sum, Min and Max are stored as given, with no average of
// its own.
ShuntLoopStat Stat(const char *conn, int count, double sum, double lo, double hi) {
    ShuntLoopStat s{};
    snprintf(s.ConnID, sizeof s.ConnID, "%s", conn);
    s.Count = count;
    s.Sum = sum;
    s.Min = lo;
    s.Max = hi;
    return s;
}

// The expected text shows the layout: the head, then the data lines exactly as the caller wrote
// them, then the stats block. The average column is Sum/Count, so 1.65/3 prints +0.550 and -0.3/3
// prints -0.100. Count is printed with four digits, values are signed with three decimals, and the
// closing line has no newline after it.
TEST(ShuntLoopLogText, ThreeLoopsOverTwoChannels) {
    const std::string data = "br1.c01\t  +1.250\t    +0.020\t    +5.083\t    +5.063\n";
    const std::string log = ShuntLoopLogHead() + data +
                            ShuntLoopLogStats({Stat("br1.c01", 3, 1.65, 0.15, 1.25), Stat("br1.c02", 3, -0.3, -0.2, 0.0)},
                                              3, 3);
    EXPECT_EQ(log, "Log of Shunt Calibration Loop Checks\n"
                   "\n"
                   "ConnID\t%DevIdeal\tPreShunt(mv)\tPostShunt(mv)\tShuntSpan\n"
                   "br1.c01\t  +1.250\t    +0.020\t    +5.083\t    +5.063\n"
                   "\n"
                   "Stats on %DevIdeal\n"
                   "\n"
                   "ConnID\tCount\tAverage\tMinimum\tMaximum\n"
                   "br1.c01\t0003\t  +0.550\t  +0.150\t  +1.250\n"
                   "br1.c02\t0003\t  -0.100\t  -0.200\t  +0.000\n"
                   "\n"
                   "3 of 3 loops completed!");
}

TEST(ShuntLoopLogText, StatisticsOfEveryRecord) {
    struct Case {
        const char *name;
        std::vector<ShuntLoopStat> stats;
        long done, total;
        std::string lines;
    };
    // Every stats block starts with a blank line and the column header, so each case's expected
    // text is this prefix plus its own lines.
    const std::string head = "\nStats on %DevIdeal\n\nConnID\tCount\tAverage\tMinimum\tMaximum\n";
    // The formatter gets copies of these two untouched records. The "never updated" case shows
    // that a record with Count 0 prints NotSet! and zeros, not its extreme Min and Max or a
    // division by zero.
    std::vector<ShuntLoopStat> fresh = NewShuntLoopStats(2);
    const Case cases[] = {
        {"never updated", fresh, 10, 10,
         "NotSet!\t0000\t  +0.000\t  +0.000\t  +0.000\nNotSet!\t0000\t  +0.000\t  +0.000\t  +0.000\n\n10 of 10 loops completed!"},
        {"failed in loop 4", {Stat("br1.c03", 3, 0.3, -0.5, 0.6)}, 3, 10,
         "br1.c03\t0003\t  +0.100\t  -0.500\t  +0.600\n\n3 of 10 loops completed!"},
        {"no channels", {}, 0, 1, "\n0 of 1 loops completed!"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(ShuntLoopLogStats(k.stats, k.done, k.total), head + k.lines);
    }
    // After formatting, the fresh records still hold Count 0, with Min above 1e300 and Max below
    // -1e300. The zeros printed for them come from the formatter, not from the record.
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(fresh[0].Count, 0);
    EXPECT_GT(fresh[0].Min, 1e300);
    EXPECT_LT(fresh[0].Max, -1e300);
}

// Each test runs with the working directory set to "Run Dir" under tmp, a name with a space in it.
// TearDown moves back to the directory that was current before.
class ShuntLoopLogFileTest : public DlgTest {
protected:
    void SetUp() override {
        DlgTest::SetUp();
        // If the base SetUp failed fatally, old stays all zero, so TearDown does not chdir.
        if (HasFatalFailure()) return;
        ASSERT_NE(getcwd(old, sizeof old), nullptr);
        dir = tmp + "/Run Dir";
        // The mkdir result is not checked; a failure shows up as the chdir assertion below.
        mkdir(dir.c_str(), 0755);
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override {
        // old is empty only when SetUp returned before getcwd filled it.
        if (old[0] != '\0') {
            EXPECT_EQ(chdir(old), 0);
        }
        DlgTest::TearDown();
    }
    // Reads a whole file into a string; a file that cannot be opened gives an empty string.
    static std::string slurp(const std::string &p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    char old[4096] = {};
    std::string dir;
};

// write takes a name relative to tmp, so it plants an old log in the working directory.
// BeginShuntLoopLog must report the absolute path built from the working directory and keep the
// old content visible until EndShuntLoopLog.
TEST_F(ShuntLoopLogFileTest, ReplacesAnOldLogInTheWorkingDirectoryAsItIsSpelled) {
    write("Run Dir/shntloop.log", "old log\n");
    ShuntLoopLogFile log;
    ASSERT_TRUE(BeginShuntLoopLog(&log));
    EXPECT_EQ(log.path, dir + "/shntloop.log");
    fputs("new log", log.stream);
    // The old log stays until the new one is complete.
    EXPECT_EQ(slurp(dir + "/shntloop.log"), "old log\n");
    EXPECT_TRUE(EndShuntLoopLog(&log));
    EXPECT_EQ(slurp(dir + "/shntloop.log"), "new log");
    // A successful begin and end shows no message box.
    EXPECT_TRUE(drv.boxes.empty());
}

// Each case puts something at the log's name that is not a plain file. Begin must fail with a null
// stream and a single box naming the full path. It must not write through a link, create a link's
// missing target or leave any other file behind.
TEST_F(ShuntLoopLogFileTest, ANameHeldByADirectoryOrALinkIsAnOpenFailure) {
    const std::string target = tmp + "/elsewhere.txt";
    write("elsewhere.txt", "keep\n");
    struct Case {
        const char *name;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"directory", [&] { mkdir((dir + "/shntloop.log").c_str(), 0755); }},
        {"link", [&] { ASSERT_EQ(symlink(target.c_str(), (dir + "/shntloop.log").c_str()), 0); }},
        {"dangling link", [&] { ASSERT_EQ(symlink((tmp + "/none").c_str(), (dir + "/shntloop.log").c_str()), 0); }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // remove_all clears what the previous case planted; on a symlink it removes the link
        // itself, not its target.
        std::filesystem::remove_all(dir + "/shntloop.log");
        k.plant();
        drv.boxes.clear();
        // Queues the answer for the one error box that Begin is expected to show.
        drv.answerBox(IDOK);
        ShuntLoopLogFile log;
        EXPECT_FALSE(BeginShuntLoopLog(&log));
        EXPECT_EQ(log.stream, nullptr);
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_NE(drv.boxes[0].text.find(dir + "/shntloop.log"), std::string::npos) << drv.boxes[0].text;
        // Nothing was written anywhere: the directory holds only what was planted.
        EXPECT_EQ(slurp(target), "keep\n");
        // Only the planted entry may remain, so no temporary or partial log is left in the
        // directory.
        size_t entries = 0;
        for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir)) ++entries;
        EXPECT_EQ(entries, 1u);
        EXPECT_FALSE(std::filesystem::exists(tmp + "/none"));
    }
}

// Nests 37-character components until the path is longer than 300 characters, then runs Begin from
// there. It must fail with one box and create nothing in that directory.
TEST_F(ShuntLoopLogFileTest, AWorkingDirectoryTooLongForThePathIsAnOpenFailure) {
    std::string deep = dir;
    while (deep.size() <= 300) {
        deep += "/abcdefghijklmnopqrstuvwxyz0123456789";
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    ASSERT_EQ(chdir(deep.c_str()), 0);
    drv.answerBox(IDOK);
    ShuntLoopLogFile log;
    EXPECT_FALSE(BeginShuntLoopLog(&log));
    EXPECT_EQ(log.stream, nullptr);
    EXPECT_EQ(drv.boxes.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(deep));
}

} // namespace
