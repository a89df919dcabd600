// Numbers of a setup: the quick reading of whole numbers must give every value, sign
// and bit the C library's reading gives, and numbered names read as the library's
// decimal text of their number.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <limits.h>

#include <string>
#include <string_view>

#include "main_internal.h"

namespace {

TEST(SetupNumbers, FloatsReadAsTheLibraryReadsThem) {
    const std::string cases[] = {
        "0", "-0", "7", "-1", "0007", "1000", "-1000", "9999999", "-9999999",
        // Past seven digits, where a float may no longer hold the number exactly.
        "16777217", "-16777217", "99999999", "123456789", "00000000001",
        // Not a plain whole number.
        "+5", " 7", "7 ", "1e3", "1.5", "-", "", "--1", "12abc", "-x", "0x10", "inf", "-nan", "3.4e39",
        // A NUL inside the text ends it, as it ends the C string.
        std::string("12\0" "5", 4), std::string("-\0" "5", 3)};
    for (const std::string &text : cases) {
        const float quick = qemmain::toFloat(text);
        const float library = strtof(text.c_str(), nullptr);
        EXPECT_EQ(memcmp(&quick, &library, sizeof quick), 0)
            << '"' << text.c_str() << "\" read as " << quick << ", the library reads " << library;
    }
}

TEST(SetupNumbers, WholeNumbersReadAsTheLibraryReadsThem) {
    const std::string cases[] = {
        "0", "-0", "7", "-1", "0007", "999999999", "-999999999",
        // Past nine digits, and past what 32 bits hold.
        "1000000000", "2147483647", "2147483648", "-2147483649", "99999999999", "-99999999999",
        "0000000000012",
        // Not a plain whole number.
        "+5", " 7", "7 ", "1e3", "1.5", "-", "", "--1", "12abc", "0x10", std::string("12\0" "5", 4)};
    for (const std::string &text : cases) {
        const long library = strtol(text.c_str(), nullptr, 10);
        EXPECT_EQ(qemmain::toLong(text), library) << '"' << text.c_str() << '"';
        const int32_t clamped =
            library > INT32_MAX ? INT32_MAX : library < INT32_MIN ? INT32_MIN : static_cast<int32_t>(library);
        EXPECT_EQ(qemmain::toInt(text), clamped) << '"' << text.c_str() << '"';
    }
}

// A value is read where the profile holds it, cut to its field: the text goes on past the
// cut, and what is read must be what a copy of the cut text gives.
TEST(SetupNumbers, CutValuesReadAsCopiesOfTheirCut) {
    struct Case {
        const char *text;
        size_t keep;
    } const cases[] = {{"123456", 3}, {"-1234", 1}, {"-1234", 2}, {"12.5e3", 4}, {"1000x", 4},
                       {"99999999999", 10}, {"7", 1}, {"abc", 0}, {"0x1F", 2}, {"1e39", 3}};
    for (const Case &c : cases) {
        const std::string_view cut(c.text, c.keep);
        const std::string copy(cut);
        EXPECT_EQ(qemmain::toLong(cut), strtol(copy.c_str(), nullptr, 10)) << c.text << " cut to " << c.keep;
        const float quick = qemmain::toFloat(cut);
        const float library = strtof(copy.c_str(), nullptr);
        EXPECT_EQ(memcmp(&quick, &library, sizeof quick), 0) << c.text << " cut to " << c.keep;
        char field[8];
        memset(field, '#', sizeof field);
        qemmain::copyText(field, sizeof field, cut);
        EXPECT_EQ(std::string(field), copy.substr(0, sizeof field - 1)) << c.text << " cut to " << c.keep;
    }
}

TEST(SetupNumbers, NumberedNamesCarryTheDecimalNumber) {
    const int numbers[] = {0, 1, 9, 10, 20000, -1, -42, INT_MAX, INT_MIN};
    for (const char *stem : {"ChanItem_", "ID_", ""})
        for (const int n : numbers) {
            EXPECT_EQ(qemmain::numberedName(stem, n), stem + std::to_string(n));
            // The verification passes' names, held in place, read the same.
            EXPECT_EQ(qemmain::sectionName(stem, n).c_str(), stem + std::to_string(n));
        }
}

} // namespace
