// Date and time values: texts read in the user's locale, the zero date, and the
// arithmetic the lists sort their time columns by.
#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>
#include <string>

#include "mfc/afxdisp.h"

namespace {

class DateTime : public ::testing::Test {
protected:
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

TEST_F(DateTime, TextsAreReadInTheUsersLocaleIsoAndAsBareTimesOfDay) {
    struct Case {
        const char *locale;
        const char *text;
        bool ok;
        int y, mo, d, h, mi, s;
    };
    const Case cases[] = {
        // The locale's short and long forms, with and without the time.
        {"de_DE", "13.12.26 15:04", true, 2026, 12, 13, 15, 4, 0},
        {"de_DE", "13.12.26", true, 2026, 12, 13, 0, 0, 0},
        {"de_DE", "13.12.29", true, 2029, 12, 13, 0, 0, 0},
        {"en_US", "12/13/26 3:04 PM", true, 2026, 12, 13, 15, 4, 0},
        {"de_DE", "Sonntag, 13. Dezember 2026", true, 2026, 12, 13, 0, 0, 0},
        {"en_US", "12/13/26", true, 2026, 12, 13, 0, 0, 0},
        // A two-digit year keeps to 1930 to 2029.
        {"en_US", "1/2/30", true, 1930, 1, 2, 0, 0, 0},
        {"en_US", "1/2/29", true, 2029, 1, 2, 0, 0, 0},
        // Each form is tried only where the text holds its separators: a text with them
        // all is read in the first form that fits, quoted words of a form included.
        {"C", "13 Dec 2026 15:04:05", true, 2026, 12, 13, 15, 4, 5},
        {"C", "13 Dec 2026", true, 2026, 12, 13, 0, 0, 0},
        {"C", "15:04:05", true, 1899, 12, 30, 15, 4, 5},
        {"es_ES", "domingo, 13 de diciembre de 2026", true, 2026, 12, 13, 0, 0, 0},
        {"de_DE", "13.12.26 15:04:05", false, 0, 0, 0, 0, 0, 0},
        {"en_US", "12/13/26 3:04PM", false, 0, 0, 0, 0, 0, 0},
        // ISO 8601 in any locale.
        {"de_DE", "2026-12-13T15:04:05", true, 2026, 12, 13, 15, 4, 5},
        {"en_US", "2026-12-13", true, 2026, 12, 13, 0, 0, 0},
        // A time of day alone lies on the zero date.
        {"en_US", "23:30", true, 1899, 12, 30, 23, 30, 0},
        {"de_DE", "0:15:09", true, 1899, 12, 30, 0, 15, 9},
        {"de_DE", "  07:05 ", true, 1899, 12, 30, 7, 5, 0},
        // Not a date: refused.
        {"en_US", "", false, 0, 0, 0, 0, 0, 0},
        {"en_US", "soon", false, 0, 0, 0, 0, 0, 0},
        {"en_US", "25:00", false, 0, 0, 0, 0, 0, 0},
        {"de_DE", "31.02.26", false, 0, 0, 0, 0, 0, 0},
        {"en_US", "12:30 and more", false, 0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " \"" + c.text + "\"");
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        COleDateTime v(2000, 1, 1, 1, 1, 1);
        EXPECT_EQ(v.ParseDateTime(c.text), c.ok);
        EXPECT_EQ(v.GetStatus(), c.ok ? COleDateTime::valid : COleDateTime::invalid);
        if (!c.ok) continue;
        EXPECT_EQ(v.GetYear(), c.y);
        EXPECT_EQ(v.GetMonth(), c.mo);
        EXPECT_EQ(v.GetDay(), c.d);
        EXPECT_EQ(v.GetHour(), c.h);
        EXPECT_EQ(v.GetMinute(), c.mi);
        EXPECT_EQ(v.GetSecond(), c.s);
    }
    EXPECT_FALSE(COleDateTime().ParseDateTime(nullptr));
}

TEST_F(DateTime, ZeroDateSpansAndOrder) {
    const COleDateTime zero;
    EXPECT_EQ(zero.GetStatus(), COleDateTime::valid);
    EXPECT_EQ(zero.GetYear(), 1899);
    EXPECT_EQ(zero.GetMonth(), 12);
    EXPECT_EQ(zero.GetDay(), 30);
    EXPECT_EQ(COleDateTime(2026, 2, 30, 0, 0, 0).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(COleDateTime(2026, 1, 1, 24, 0, 0).GetStatus(), COleDateTime::invalid);

    // A day added to a time past midnight puts it after an evening one.
    COleDateTime evening, night;
    ASSERT_TRUE(evening.ParseDateTime("23:30"));
    ASSERT_TRUE(night.ParseDateTime("00:15"));
    EXPECT_LT(night, evening);
    night += COleDateTimeSpan(1, 0, 0, 0);
    EXPECT_GT(night, evening);
    EXPECT_DOUBLE_EQ(std::round((night - evening).GetTotalSeconds()), 45.0 * 60);
    EXPECT_EQ((night + COleDateTimeSpan(0, 1, 2, 3)).GetHour(), 1);

    // Across years, in whole seconds.
    const COleDateTime a(2026, 12, 31, 23, 59, 59), b(2027, 1, 1, 0, 0, 1);
    EXPECT_DOUBLE_EQ(std::round((b - a).GetTotalSeconds()), 2.0);
    EXPECT_EQ(b.GetYear(), 2027);
    EXPECT_EQ(a.GetSecond(), 59);
}

} // namespace
