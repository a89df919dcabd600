#include "format.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <limits>
#include <string>

namespace {

struct Case {
    const char *what;
    std::string got;
    std::string want;
};

void check(const Case *cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(cases[i].got, cases[i].want);
    }
}

// Formats arrive from the message file, not as literals; this keeps them opaque to
// the compiler's format checks, as they are in the libraries.
const char *runtime(const char *f) {
    static volatile const char *sink;
    sink = f;
    return const_cast<const char *>(sink);
}

// A format with no arguments after it, called as the libraries call the function found by
// name: without the declaration's format checks.
std::string (*const formatByName)(const char *, ...) = FormatString;

TEST(FormatString, ConversionsAsMessagesUseThem) {
    const Case cases[] = {
        {"decimal then a doubled percent", FormatString("%d%%", 5), "5%"},
        {"text in brackets", FormatString("[%s]", "abc"), "[abc]"},
        {"text width gives no fill", FormatString("%20s|", "abc"), "abc|"},
        {"text precision is ignored", FormatString("%.1s|", "abc"), "abc|"},
        {"character from 65", FormatString("%c", 65), "A"},
        {"character keeps the low byte", FormatString("%c", 0x141), "A"},
        {"fixed point width 5 precision 2", FormatString("%5.2f", 3.14159), " 3.14"},
        {"unsigned and hex", FormatString("%u %x %X %o", 4000000000u, 255u, 255u, 8u), "4000000000 ff FF 10"},
        {"exponent and general", FormatString("%.2e %g", 12345.0, 0.5), "1.23e+04 0.5"},
        {"padding and sign flags reach numbers", FormatString("%+05d|%-4d|", 42, 7), "+0042|7   |"},
        {"star width and precision", FormatString("%*.*f|", 7, 3, 2.5), "  2.500|"},
        {"star width before a text is consumed", FormatString("%*s%d", 9, "x", 3), "x3"},
        {"long is read at its own size", FormatString("%ld %lu", -5000000000L, 5000000000UL), "-5000000000 5000000000"},
        {"long long and size_t", FormatString("%lld %zu", -1LL, static_cast<size_t>(77)), "-1 77"},
        {"several texts in a row", FormatString("%s/%s/%s", "a", "b", "c"), "a/b/c"},
        {"key message with text and number",
         FormatString("ID (%s) exceeds maximum allowable length of (%d) chars.", "ABCDEFGHIJKLMN", 12),
         "ID (ABCDEFGHIJKLMN) exceeds maximum allowable length of (12) chars."},
        {"character as drive letter", FormatString("drive <%c:>.", 'C'), "drive <C:>."},
    };
    check(cases, std::size(cases));
}

TEST(FormatString, ScanningRules) {
    const Case cases[] = {
        {"inserted text holding a conversion is not scanned and takes no argument",
         FormatString(runtime("%s and %d"), "50%d", 7), "50%d and 7"},
        {"last percent followed by blanks keeps the tail", FormatString(runtime("value %d %   "), 3), "value 3 %   "},
        {"lone trailing percent", formatByName(runtime("100%")), "100%"},
        {"only doubled percents", FormatString("%%%%"), "%%"},
        {"text without conversions", FormatString("plain"), "plain"},
        {"empty format", formatByName(runtime("")), ""},
        {"anything up to the next letter belongs to the conversion", FormatString(runtime("% abc|"), 65), "A|"},
        {"large fill is produced whole", FormatString("%300d", 1), std::string(299, ' ') + "1"},
    };
    check(cases, std::size(cases));
}

TEST(FormatString, UnsafeArgumentsAreRefused) {
    int untouched = 1234;
    // Through a volatile so that the optimiser cannot see the null at compile time.
    const char *volatile nullSource = nullptr;
    const char *nullText = nullSource;
    const Case cases[] = {
        {"%n writes nothing and inserts nothing", FormatString(runtime("ab%ncd%d"), &untouched, 9), "abcd9"},
        {"null text gets a visible placeholder", FormatString(runtime("[%s]"), nullText), "[(null)]"},
        {"null format gives an empty text", FormatString(nullptr), ""},
        // A malformed conversion is shown as written and still consumes its argument,
        // so the next conversion meets its own value.
        {"malformed number conversion", FormatString(runtime("%1k2d|%d"), 5, 6), "%1k2d|6"},
        {"absurd width is not passed on", FormatString(runtime("%999999999d|%d"), 5, 6), "%999999999d|6"},
    };
    check(cases, std::size(cases));
    EXPECT_EQ(untouched, 1234);
}

} // namespace

// A stored float shown for editing reads back as the same float, in "%g"'s look.
TEST(FloatText, ReadsBackToTheSameFloat) {
    const struct {
        float value;
        const char *want;
    } cases[] = {
        {0.1f, "0.1"},          {1000.0f, "1000"},  {-2500.0f, "-2500"},       {1e6f, "1e+06"},
        {1.5e-5f, "1.5e-05"},   {-0.0f, "-0"},      {-435.97389f, "-435.97388"}, {1.0f / 3.0f, "0.33333334"},
        {16777217.0f, "1.6777216e+07"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(FloatText(c.value), c.want);
        const float back = strtof(FloatText(c.value).c_str(), nullptr);
        EXPECT_EQ(memcmp(&back, &c.value, sizeof back), 0);
    }
    // Every float of a wide sweep, bit for bit.
    for (uint32_t bits = 0x00000001u; bits < 0x7f800000u; bits += 0x00012345u) {
        float v;
        memcpy(&v, &bits, sizeof v);
        const float back = strtof(FloatText(v).c_str(), nullptr);
        ASSERT_EQ(memcmp(&back, &v, sizeof v), 0) << FloatText(v);
    }
    EXPECT_EQ(FloatText(std::numeric_limits<float>::infinity()), "inf");
}
