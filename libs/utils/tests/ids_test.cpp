/*
 * Tests the ID and small text helpers of the utility library. It covers name checks, parsing and
 * joining of channel lists, suffix numbering, old connection IDs, data type names and sizes,
 * comma-grouped numbers, tolerant float comparison and setup file names. Tests that show messages
 * use the NoticeTest fixture. It records each message in notices() instead of showing it, and
 * loads message texts that keep their "<[[key]]>" prefix, so a case can check both the key raised
 * and the arguments filled in. Each such case clears the shared list before its call.
 */
#include "qemids.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "ids_test_notify.h"

namespace {

using IdTest = NoticeTest;

TEST_F(IdTest, ValidIDNameRules) {
    struct Case {
        const char *id;
        int valid;
        const char *message;  // part of the one message shown, or null when valid
    };
    // ValidIDName is expected to accept up to 12 characters: a letter first, then letters, digits
    // or '_'. Reserved words are matched case-sensitively and whole, so "PI" is refused while
    // "pi", "Sqrt" and "sqrt2" pass.
    const Case cases[] = {
        {"A", 1, nullptr},
        {"Chan_01", 1, nullptr},
        {"ABCDEFGHIJ12", 1, nullptr},
        {"ABCDEFGHIJ123", 0, "<[[TEXT_IDTOOLONG]]>ID (ABCDEFGHIJ123) exceeds maximum allowable length of (12)"},
        {"", 0, "<[[TEXT_UTILS_NOIDFIELD]]>"},
        {"_abc", 0, "<[[TEXT_IDBAD1STCHAR]]>Illegal 1st character '_'"},
        {"1abc", 0, "<[[TEXT_IDBAD1STCHAR]]>Illegal 1st character '1'"},
        {"ab-c.d", 0, "<[[TEXT_IDBADCHAR]]>Illegal character '-'"},
        {"ab c", 0, "<[[TEXT_IDBADCHAR]]>Illegal character ' '"},
        {"log10", 0, "<[[TEXT_IDRESERVEDSTR]]>Reserved string <log10>"},
        {"PI", 0, "<[[TEXT_IDRESERVEDSTR]]>Reserved string <PI>"},
        {"pi", 1, nullptr},
        {"Sqrt", 1, nullptr},
        {"sqrt2", 1, nullptr},
    };
    // With a show flag of 0 each reserved word is refused silently; the emptiness check after the
    // loop confirms no message was queued.
    for (const char *r : {"abs", "sin", "cos", "tan", "asin", "acos", "atan", "sqrt", "log", "log10", "exp",
                          "sgn", "float", "PI", "round", "floor", "ceil"})
        EXPECT_EQ(ValidIDName(r, 0), 0) << r;
    EXPECT_TRUE(notices().empty()) << "no message without the show flag";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        notices().clear();
        EXPECT_EQ(ValidIDName(c.id, 1), c.valid);
        if (!c.message) {
            EXPECT_TRUE(notices().empty());
            continue;
        }
        ASSERT_EQ(notices().size(), 1u);
        EXPECT_NE(notices()[0].text.find(c.message), std::string::npos) << notices()[0].text;
        // Every refusal is expected to carry the same box type and the QEM caption.
        EXPECT_EQ(notices()[0].type, 0x301u);
        EXPECT_EQ(notices()[0].caption, "<[[TEXT_CAP_QEM]]>QEM Message");
    }
}

TEST_F(IdTest, MakeChanListParses) {
    struct Case {
        const char *name;
        int capacity;
        const char *text;
        int result;
        std::vector<std::string> ids;
        std::vector<std::string> messages;  // keys shown, in order
    };
    // Separators are blanks, tabs, commas and semicolons, and runs of them yield no empty IDs. A
    // bad word also produces the empty-field message after its own. Zero capacity reports both the
    // limit and the empty field.
    const Case cases[] = {
        {"comma and semicolon", 5, "Ch1, Ch2;Ch3", 1, {"Ch1", "Ch2", "Ch3"}, {}},
        {"tabs and blanks", 5, "  A\tB  ", 1, {"A", "B"}, {}},
        {"exactly capacity", 2, "A B", 1, {"A", "B"}, {}},
        {"empty", 5, "", 0, {}, {"TEXT_EMPTYINCHSFIELD"}},
        {"only separators", 5, " ,; ", 0, {}, {"TEXT_EMPTYINCHSFIELD"}},
        {"too many", 2, "A,B,C", 0, {}, {"TEXT_TOOMANYCHS]]>Exceeded limit of 2 "}},
        {"bad first word", 5, "1A B", 0, {}, {"TEXT_IDBAD1STCHAR", "TEXT_EMPTYINCHSFIELD"}},
        {"too long later word", 5, "A ABCDEFGHIJKLM", 0, {}, {"TEXT_IDTOOLONG]]>ID (ABCDEFGHIJKLM)"}},
        {"reserved word", 5, "A sin", 0, {}, {"TEXT_IDRESERVEDSTR"}},
        {"zero capacity", 0, "A", 0, {}, {"TEXT_TOOMANYCHS", "TEXT_EMPTYINCHSFIELD"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        notices().clear();
        std::string text = c.text;
        // count and ids start with junk values, which proves MakeChanList writes both on every
        // path, including failure, where ids must become null.
        int count = -7;
        char **ids = reinterpret_cast<char **>(0x1);
        EXPECT_EQ(MakeChanList(c.capacity, text.data(), &count, &ids), c.result);
        ASSERT_EQ(count, static_cast<int>(c.ids.size()));
        if (c.result) {
            for (int i = 0; i < count; ++i)
                EXPECT_EQ(ids[i], c.ids[static_cast<size_t>(i)]);
        } else {
            EXPECT_EQ(ids, nullptr);
        }
        ASSERT_EQ(notices().size(), c.messages.size());
        for (size_t i = 0; i < c.messages.size(); ++i)
            EXPECT_NE(notices()[i].text.find(c.messages[i]), std::string::npos) << notices()[i].text;
        // MakeChanList rewrites the caller's text in place, turning ',' and ';' into blanks, which
        // is why it gets a writable copy.
        EXPECT_EQ(text.find_first_of(",;"), std::string::npos) << "separators become blanks";
        // DeleteChanList is called on failure too, with a null list, and must still reset count to
        // 0.
        DeleteChanList(&count, ids);
        EXPECT_EQ(count, 0);
    }
}

TEST_F(IdTest, MakeChanStrJoinsWhatFits) {
    struct Case {
        int size;
        int result;
        const char *out;
    };
    // The size includes the terminator. "AB CD" needs 6 bytes, so 6 succeeds. With 5 or 3 only the
    // IDs that fit whole are kept ("AB" needs 3), and with 2 nothing fits. Each failure shows
    // exactly one message.
    const Case cases[] = {{8, 1, "AB CD"}, {6, 1, "AB CD"}, {5, 0, "AB"}, {3, 0, "AB"}, {2, 0, ""}};
    char a[] = "AB", b[] = "CD";
    char *ids[] = {a, b};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        notices().clear();
        char dest[16];
        // Filling with 'Z' makes a missing terminator visible to EXPECT_STREQ.
        memset(dest, 'Z', sizeof dest);
        EXPECT_EQ(MakeChanStr(c.size, dest, 2, ids), c.result);
        EXPECT_STREQ(dest, c.out);
        EXPECT_EQ(notices().size(), c.result ? 0u : 1u);
    }
    // A list made by MakeChanList comes back as the same text.
    std::string text = "X1 Y2 Z3";
    // In a round trip, MakeChanList splits the text and MakeChanStr joins the pieces back with
    // single blanks, giving the original.
    int count = 0;
    char **made = nullptr;
    ASSERT_EQ(MakeChanList(8, text.data(), &count, &made), 1);
    char dest[32];
    EXPECT_EQ(MakeChanStr(sizeof dest, dest, count, made), 1);
    EXPECT_STREQ(dest, "X1 Y2 Z3");
    DeleteChanList(&count, made);
}

TEST(Ids, IncrIDSuffix) {
    struct Case {
        const char *in;
        int result;
        const char *out;
    };
    // The trailing digits are incremented, keeping their width where the value fits (Ch009 to
    // Ch010) and growing on a carry (Ch99 to Ch100). An ID without digits gets "2". When the
    // result would exceed 12 characters, the ID is left as it was and 0 is returned.
    const Case cases[] = {
        {"Ch9", 1, "Ch10"},          {"Ch09", 1, "Ch10"},          {"Ch009", 1, "Ch010"},
        {"Ch99", 1, "Ch100"},        {"Chan", 1, "Chan2"},         {"ABCDEFGHIJK", 1, "ABCDEFGHIJK2"},
        {"ABCDEFGHIJKL", 0, "ABCDEFGHIJKL"}, {"ABCDEFGHIJ99", 0, "ABCDEFGHIJ99"}, {"ABCDEFGHIJ98", 1, "ABCDEFGHIJ99"},
        {"A0", 1, "A1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        char id[QEM_ID_SIZE + 4] = {};
        strcpy(id, c.in);
        EXPECT_EQ(IncrIDSuffix(id), c.result);
        EXPECT_STREQ(id, c.out);
    }
}

TEST(Ids, XlatV1p0ConnID) {
    struct Case {
        const char *in, *out;
    };
    // Only uppercase CON or DIG followed by nothing but digits is rewritten, with '_' inserted and
    // the number padded to at least two digits. Every other shape, including one already holding
    // '_', is left unchanged.
    const Case cases[] = {
        {"CON5", "CON_05"}, {"DIG12", "DIG_12"}, {"CON123", "CON_123"}, {"CON_05", "CON_05"},
        {"CONX", "CONX"},   {"CON", "CON"},      {"con5", "con5"},      {"ABC5", "ABC5"},
        {"CON5A", "CON5A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        char id[QEM_ID_SIZE] = {};
        strcpy(id, c.in);
        XlatV1p0ConnID(id);
        EXPECT_STREQ(id, c.out);
    }
}

TEST(Ids, DataTypes) {
    struct Case {
        int code;
        const char *longName, *shortName;
        int size;
    };
    const Case cases[] = {
        {32, "32 Bit Float", "Flt32", 4},      {264, "8 Bit Unsigned", "Uns8", 1},
        {272, "16 Bit Unsigned", "Uns16", 2},  {288, "32 Bit Unsigned", "Uns32", 4},
        {776, "8 Bit Integer", "Int8", 1},     {784, "16 Bit Integer", "Int16", 2},
        {800, "32 Bit Integer", "Int32", 4},   {33, "Undefined!", "???", 0},
        {0, "Undefined!", "???", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        char buf[32];
        // GetDataTypeString returns the buffer it filled; a third argument of 0 selects the long
        // name and 1 the short one.
        EXPECT_EQ(GetDataTypeString(buf, c.code, 0), buf);
        EXPECT_STREQ(buf, c.longName);
        GetDataTypeString(buf, c.code, 1);
        EXPECT_STREQ(buf, c.shortName);
        EXPECT_EQ(GetDataTypeSize(c.code), c.size);
    }
    // Out-of-range hardware indexes give null, while valid ones give a text containing the
    // matching message key.
    EXPECT_EQ(GetVirtHardNameStr(0), nullptr);
    EXPECT_EQ(GetVirtHardNameStr(7), nullptr);
    EXPECT_NE(std::string(GetVirtHardNameStr(5)).find("TEXT_VIRTHARD_DIOGPS"), std::string::npos);
    EXPECT_NE(std::string(GetGenTCHardNameStr(12)).find("TEXT_TCHARD_STDTC"), std::string::npos);
    EXPECT_EQ(GetGenTCHardNameStr(13), nullptr);
}

TEST(Ids, SprintCommaDWord) {
    struct Case {
        uint32_t value;
        const char *out;
    };
    // Digits are grouped by threes with commas; the 32-bit maximum takes 13 characters.
    const Case cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"},
                          {100000, "100,000"}, {4294967295u, "4,294,967,295"}};
    for (const Case &c : cases) {
        char buf[32];
        SprintCommaDWord(c.value, buf);
        EXPECT_STREQ(buf, c.out) << c.value;
    }
}

TEST(Ids, SprintCommaQWordGoesPastFourGiB) {
    struct Case {
        uint64_t value;
        const char *out;
    };
    const Case cases[] = {{0, "0"},
                          {4294967296ull, "4,294,967,296"},
                          {6000000000ull, "6,000,000,000"},
                          {18446744073709551615ull, "18,446,744,073,709,551,615"}};
    for (const Case &c : cases) {
        // 27 bytes hold the 20 digits, 6 commas and terminator of the largest 64-bit value.
        char buf[27];
        SprintCommaQWord(c.value, buf);
        EXPECT_STREQ(buf, c.out) << c.value;
    }
}

TEST(Ids, ChkIntMultiple) {
    struct Case {
        double first, second;
        int32_t result;
    };
    // The result is second divided by first when that quotient is a whole number, else 0. 0.3 /
    // 0.1 is slightly below 3 in binary yet must give 3, so the quotient is not plainly truncated.
    // A zero divisor and a quotient of 1e20, beyond int32, give 0.
    const Case cases[] = {
        {0.5, 2.0, 4}, {0.3, 1.0, 0}, {0.1, 0.3, 3}, {2.0, 1.0, 0}, {1.0, -3.0, -3},
        {0.0, 1.0, 0}, {1e-20, 1.0, 0},  // quotient far beyond 32 bits
    };
    for (const Case &c : cases)
        EXPECT_EQ(ChkIntMultiple(c.first, c.second), c.result) << c.first << " " << c.second;
}

TEST(Ids, FloatsAndDoublesEqual) {
    struct Case {
        double first, second, tolerance;
        int equal;
    };
    // The tolerance scales with the values. 100 vs 101 and 100 vs 99 differ by 1 = 0.01 × 100 and
    // count as equal, so the bound is included. Opposite signs never match, and 0 matches only 0.
    const Case cases[] = {
        {100.0, 101.0, 0.01, 1},  {100.0, 99.0, 0.01, 1},   {100.0, 101.5, 0.01, 0},
        {-100.0, -101.0, 0.01, 1}, {-100.0, -99.0, 0.01, 1}, {-100.0, -102.0, 0.01, 0},
        {-100.0, 100.0, 0.01, 0},  {0.0, 0.0, 0.01, 1},      {0.0, 1e-9, 0.01, 0},
        {8.0, 8.5, 0.0625, 1},      // bound included (exact in binary)
        {-8.0, -7.5, 0.0625, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " vs " + std::to_string(c.second));
        EXPECT_EQ(DoublesEqual(&c.first, &c.second, c.tolerance), c.equal);
        // The same rows are checked again with FloatsEqual on the values narrowed to float.
        const float f1 = static_cast<float>(c.first), f2 = static_cast<float>(c.second);
        EXPECT_EQ(FloatsEqual(&f1, &f2, static_cast<float>(c.tolerance)), c.equal);
    }
}

TEST(Ids, SmallTextHelpers) {
    char text[] = "  AbC xY";
    EXPECT_STREQ(SkipLeadingSpaces(text), "AbC xY");
    char tabbed[] = "\tA";
    EXPECT_STREQ(SkipLeadingSpaces(tabbed), "\tA");  // only blanks are skipped
    EXPECT_STREQ(ConvertToLower(text), "  abc xy");

    // MakeResStrArray splits at '|' in place; two adjacent bars yield an empty string, and the
    // entry after the last field is null.
    char res[] = "one|two||four";
    char *parts[5] = {};
    MakeResStrArray(res, parts);
    EXPECT_STREQ(parts[0], "one");
    EXPECT_STREQ(parts[1], "two");
    EXPECT_STREQ(parts[2], "");
    EXPECT_STREQ(parts[3], "four");
    EXPECT_EQ(parts[4], nullptr);

    EXPECT_DOUBLE_EQ(_ttof("2.5e3"), 2500.0);
    char dest[8];
    EXPECT_STREQ(pcStrToKIVstr(dest, "abc"), "abc");
    EXPECT_EQ(ValidString(nullptr, 0), 1);
}

TEST_F(IdTest, ValidQEMFileName) {
    struct Case {
        std::string name;
        int valid;
    };
    // Names must end in .qem in any case, with the extension after the last separator of either
    // kind. The part after the directory may hold at most 255 characters: 251 + 4 passes, and 252
    // + 4 fails with one message.
    const Case cases[] = {
        {"c:\\setups\\test.qem", 1},
        {"TEST.QEM", 1},
        {"/home/u/a.Qem", 1},
        {"test", 0},
        {"test.qemx", 0},
        {"dir.qem\\file", 0},
        {"d/" + std::string(251, 'a') + ".qem", 1},  // 255 characters without the directory
        {"d/" + std::string(252, 'a') + ".qem", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        notices().clear();
        EXPECT_EQ(ValidQEMFileName(c.name.c_str()), c.valid);
        ASSERT_EQ(notices().size(), c.valid ? 0u : 1u);
        if (!c.valid) {
            EXPECT_NE(notices()[0].text.find("TEXT_UTILS_BADFILENAME"), std::string::npos);
            EXPECT_EQ(notices()[0].type, 0x101u);
        }
    }
}

}  // namespace
