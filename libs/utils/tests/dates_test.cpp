/*
 * Tests the date helpers. FormatDate and GetCurrDate are checked against a short date pattern set
 * through TAPI_Unix_SetShortDatePattern. Dates are packed from mm/dd/yy text into a decimal number
 * and unpacked again, and mktime_utc is checked against timegm. make_tm builds a UTC broken-down
 * time with tm_yday filled in, which mktime_utc reads. The pattern fixture resets the pattern to
 * null after each test, so the next test starts from the pattern a null argument selects.
 */
#include "qemdates.h"

#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <string>

namespace {

// Takes the year in full and the month as 1 to 12, and converts them to tm's offsets; 2004-03-05
// gives tm_year 104 and tm_mon 2.
struct tm make_tm(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // Let the C library fill in the day of the year for the calendar date.
    time_t secs = timegm(&t);
    // Round-tripping through timegm and gmtime_r sets tm_wday and tm_yday; for 2004-03-05, in a
    // leap year, tm_yday is 31 + 29 + 4 = 64.
    gmtime_r(&secs, &t);
    return t;
}

class DateFormatTest : public ::testing::Test {
protected:
    void TearDown() override { TAPI_Unix_SetShortDatePattern(nullptr); }
};

TEST_F(DateFormatTest, FollowsTheShortPattern) {
    struct Case {
        const char *shortPattern;
        const char *date;
        const char *pattern;
    };
    // Each row gives the pattern to set, the expected text for 2004-03-05, and the field order
    // FormatDate reports. The output follows the order of the day, month and year letters, with
    // two digits per field. It falls back to month/day/year when the pattern repeats a field or
    // starts with no field letter.
    const Case cases[] = {
        {"mm/dd/yy", "03/05/04", "mm/dd/yy"},
        {"dd/MM/yyyy", "05/03/04", "dd/mm/yy"},
        {"d.M.yy", "05/03/04", "dd/mm/yy"},
        {"yyyy-MM-dd", "04/03/05", "yy/mm/dd"},
        {"M/d/yyyy", "03/05/04", "mm/dd/yy"},
        {"dd/mm/dd", "03/05/04", "mm/dd/yy"},  // both ends the same field: unusable
        {"xx/yy/zz", "03/05/04", "mm/dd/yy"},  // first letter names no field
        {"----", "03/05/04", "mm/dd/yy"},
        {"y.d.m", "04/05/03", "yy/dd/mm"},
    };
    const struct tm t = make_tm(2004, 3, 5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shortPattern);
        TAPI_Unix_SetShortDatePattern(c.shortPattern);
        // The buffers are pre-filled, so any byte left unwritten shows up in the comparison; nine
        // bytes hold eight characters and the terminator.
        char date[9] = "XXXXXXXX";
        char pattern[9] = "**/**/**";
        FormatDate(&t, date, pattern);
        EXPECT_STREQ(date, c.date);
        EXPECT_STREQ(pattern, c.pattern);
    }
}

TEST_F(DateFormatTest, CurrentDate) {
    char date[9], pattern[9];
    // Sampling the clock on both sides of the call lets a midnight crossing during GetCurrDate
    // still match one of the two expected texts.
    time_t before = time(nullptr);
    GetCurrDate(date, pattern);
    time_t after = time(nullptr);
    EXPECT_STREQ(pattern, "mm/dd/yy");
    char expectBefore[9], expectAfter[9];
    struct tm t;
    localtime_r(&before, &t);
    strftime(expectBefore, sizeof expectBefore, "%m/%d/%y", &t);
    localtime_r(&after, &t);
    strftime(expectAfter, sizeof expectAfter, "%m/%d/%y", &t);
    EXPECT_TRUE(std::string(date) == expectBefore || std::string(date) == expectAfter) << date;

    // The pattern set here must not affect GetCurrDateEx, so its result is compared with the same
    // month/day/year texts.
    TAPI_Unix_SetShortDatePattern("yyyy-MM-dd");
    char ex[9];
    GetCurrDateEx(ex);  // always month, day, year
    EXPECT_TRUE(std::string(ex) == expectBefore || std::string(ex) == expectAfter) << ex;
}

TEST(Dates, PackedRoundTrip) {
    struct Case {
        const char *text;
        uint32_t packed;
        const char *back;  // ULongToDate of the packed value
    };
    // Packing reads mm/dd/yy as mm*10000 + dd*100 + yy, so 01/02/03 gives 10203. One-digit fields
    // are accepted but come back zero-padded. Text that does not parse gives 0, which unpacks to
    // 00/00/00.
    const Case cases[] = {
        {"12/31/99", 123199, "12/31/99"},
        {"01/02/03", 10203, "01/02/03"},
        {"1/2/3", 10203, "01/02/03"},
        {"00/00/00", 0, "00/00/00"},
        {"", 0, "00/00/00"},
        {"12/31", 0, "00/00/00"},
        {"ab/cd/ef", 0, "00/00/00"},
        {"-1/02/03", 0, "00/00/00"},
        {"123/01/01", 0, "00/00/00"},  // the first field takes two digits, then '/' is missing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DateToULong(c.text), c.packed);
        char out[9];
        ULongToDate(c.packed, out);
        EXPECT_STREQ(out, c.back);
        EXPECT_EQ(DateToULong(out), c.packed);
    }
    char out[9];
    // Each field is taken modulo 100: yy is 4294967295 % 100 = 95, dd is 42949672 % 100 = 72, and
    // mm is 429496 % 100 = 96.
    ULongToDate(4294967295u, out);  // fields wrap at 100
    EXPECT_STREQ(out, "96/72/95");
}

TEST(Dates, MktimeUtc) {
    struct Case {
        int year, month, day, hour, minute, second;
        time_t expect;
    };
    // Values are seconds since 1970-01-01 UTC. 2000-02-29 12:00 is 11016 days times 86400, plus
    // 43200, giving 951825600. The 2038 row is 2^31, so it needs a time_t wider than 32 bits.
    const Case cases[] = {
        {1970, 1, 1, 0, 0, 0, 0},
        {2000, 2, 29, 12, 0, 0, 951825600},
        {2000, 3, 1, 0, 0, 0, 951868800},
        {1999, 12, 31, 23, 59, 59, 946684799},
        {2100, 3, 1, 0, 0, 0, 4107542400},  // 2100 is no leap year
        {2038, 1, 19, 3, 14, 8, 2147483648},
        {1969, 12, 31, 23, 59, 59, -1},
    };
    for (const Case &c : cases) {
        struct tm t = make_tm(c.year, c.month, c.day, c.hour, c.minute, c.second);
        EXPECT_EQ(mktime_utc(&t), c.expect) << c.year << "-" << c.month << "-" << c.day;
        // The result must also agree with the C library's timegm for the same fields.
        EXPECT_EQ(mktime_utc(&t), timegm(&t));
    }
    // Only the day of the year counts; month and day of the month are not read.
    struct tm t;
    // In 2000, day of the year 59 counted from 0 is Feb 29, after 31 + 28 days. The contradicting
    // tm_mon 7 and tm_mday 30 must leave the result at 951825600.
    memset(&t, 0, sizeof t);
    t.tm_year = 100;
    t.tm_yday = 59;
    t.tm_hour = 12;
    t.tm_mon = 7;
    t.tm_mday = 30;
    EXPECT_EQ(mktime_utc(&t), 951825600);
}

}  // namespace
