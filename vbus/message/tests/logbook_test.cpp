// The log: time stamps, formatting, the LogBook text ring with its wrap and sanity reset.
#include "vbus/e_server.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Reads a little-endian 32-bit word at byte offset at. The top byte is cast to uint32_t before the
// shift so that shifting it by 24 never lands in the sign bit of int.
uint32_t word(const std::vector<unsigned char> &b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Writes v low byte first, the inverse of word.
void set_word(std::vector<unsigned char> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

class LogBook : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Filling with 0xAA means that any field the reset leaves unset shows up in the checks.
        record.assign(E_LOGBOOK_SIZE, 0xAA); // never formatted: garbage everywhere
        set_word(record, 0, 0x11223344);    // the application's words stay untouched
        set_word(record, 4, 0x55667788);
        // The buffer is attached before the reset so the reset formats this buffer. TearDown
        // detaches it so no later test writes into a freed vector.
        e_sv_logbook_attach(record.data());
        e_sv_logbook_reset();
    }
    void TearDown() override { e_sv_logbook_attach(nullptr); }

    uint32_t oldest() const { return word(record, E_LOGBOOK_OLDEST_AT); }
    uint32_t pos() const { return word(record, E_LOGBOOK_WRITE_AT); }
    std::string text()
    {
        const char *older, *newer;
        // The ring comes back in two parts, older and newer, which concatenate to the text in
        // order.
        e_sv_logbook_text(nullptr, &older, &newer);
        return std::string(older) + std::string(newer);
    }

    std::vector<unsigned char> record;
};

TEST_F(LogBook, EmptyHoldsOneNewlineAndThreeCharactersFollowIt)
{
    // After a reset, oldest equals the ring size 16384, meaning there is no older part, and the
    // write position is 1, just after the leading newline.
    EXPECT_EQ(oldest(), 16384u);
    EXPECT_EQ(pos(), 1u);
    EXPECT_EQ(text(), "\n");
    e_sv_log(nullptr, "abc");
    EXPECT_EQ(text(), "\nabc");
    // Writing "abc" moves the position from 1 to 4, where its terminating zero sits; the next text
    // overwrites that zero.
    EXPECT_EQ(pos(), 4u);
    EXPECT_EQ(word(record, 0), 0x11223344u);
    EXPECT_EQ(word(record, 4), 0x55667788u);
    // A null or empty text changes nothing.
    e_sv_log(nullptr, "");
    e_sv_log(nullptr, nullptr);
    EXPECT_EQ(pos(), 4u);
}

TEST_F(LogBook, WrapKeepsTheMostRecent16383Characters)
{
    // Lines of different lengths so that the wrap falls at many offsets.
    std::string all = "\n";
    for (int i = 0; i < 3000; i++) {
        // The i % 37 dots vary the line length, so the wrap point moves across many offsets over
        // the 3000 lines.
        std::string line = "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 37), '.') + "\n";
        e_sv_log(nullptr, line.c_str());
        all += line;
        ASSERT_LE(oldest(), 16384u);
        ASSERT_LT(pos(), 16384u);
        // At most 16383 characters are kept, because one of the 16384 bytes always holds the
        // terminating zero.
        std::string want = all.size() > 16383 ? all.substr(all.size() - 16383) : all;
        ASSERT_EQ(text(), want) << "after line " << i;
        if (all.size() > 16383) {
            ASSERT_EQ(oldest(), pos() + 1) << "the older part begins right after the newest text";
        }
    }
}

TEST_F(LogBook, ZeroOnTheLastByteThenTheNextTextWraps)
{
    // Fill so that the terminating zero lands on byte 16383.
    std::string filler(16383 - 1, 'f'); // written from position 1: zero at 16383
    e_sv_log(nullptr, filler.c_str());
    EXPECT_EQ(pos(), 16383u);
    EXPECT_EQ(oldest(), 16384u);
    // Tracing the wrap: X lands on 16383, Y wraps to 0 and the zero goes to 1, so the position
    // becomes 1.
    e_sv_log(nullptr, "XY");
    EXPECT_EQ(pos(), 1u);
    std::string all = "\n" + filler + "XY";
    EXPECT_EQ(text(), all.substr(all.size() - 16383));
}

TEST_F(LogBook, TextLongerThanTheRingKeepsItsTail)
{
    std::string huge;
    for (int i = 0; i < 40000; i++)
        huge += static_cast<char>('a' + i % 26);
    e_sv_log(nullptr, huge.c_str());
    // The 40000 characters overrun the ring several times; only the last 16383 remain.
    EXPECT_EQ(text(), huge.substr(huge.size() - 16383));
}

TEST_F(LogBook, DamagedPositionsResetTheRingAndSaySo)
{
    struct Case {
        uint32_t oldest, pos;
        bool reset;
    } cases[] = {{20000, 5, true}, {16385, 5, true}, {100, 16384, true}, {16384, 16383, false}, {0, 0, false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.oldest << "/" << k.pos);
        e_sv_logbook_reset();
        e_sv_log(nullptr, "before\n");
        set_word(record, E_LOGBOOK_OLDEST_AT, k.oldest);
        set_word(record, E_LOGBOOK_WRITE_AT, k.pos);
        e_sv_log(nullptr, "after\n");
        std::string t = text();
        EXPECT_EQ(t.find("LogBook failed sanity check!\n") != std::string::npos, k.reset) << t;
        if (k.reset) {
            EXPECT_EQ(t.find("before"), std::string::npos);
            // "after\n" is written after the reset and its sanity message, so it ends the text.
            EXPECT_EQ(t.rfind("after\n"), t.size() - 6);
            EXPECT_EQ(t.front(), '\n');
        }
    }
}

TEST_F(LogBook, SinceGivesTheTextAfterTheFirstMarker)
{
    e_sv_log(nullptr, "one MARK two MARK three");
    struct Case {
        const char *marker, *want;
        int not_found;
    } cases[] = {{"MARK", " two MARK three", 0}, {"three", "", 0}, {"absent", "\none MARK two MARK three", 1}};
    for (const Case &k : cases) {
        int nf = -1;
        char *got = e_sv_logbook_since(nullptr, k.marker, &nf);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, k.want) << k.marker;
        EXPECT_EQ(nf, k.not_found) << k.marker;
        free(got);
    }
    // With no record attached, both text parts come back null, and since still returns an
    // allocated empty string with not_found set.
    e_sv_logbook_attach(nullptr);
    const char *older = "x", *newer = "y";
    e_sv_logbook_text(nullptr, &older, &newer);
    EXPECT_EQ(older, nullptr);
    EXPECT_EQ(newer, nullptr);
    int nf = 0;
    char *none = e_sv_logbook_since(nullptr, "MARK", &nf);
    EXPECT_STREQ(none, "");
    EXPECT_EQ(nf, 1);
    free(none);
}

TEST_F(LogBook, FormattedMessagesAndTimeStamps)
{
    e_sv_logf(nullptr, "%T: value %d of %s\n", 42, "x");
    std::string t = text();
    // "\n" + "YYYY-MM-DDTHH:MM:SS+ZZZZ: " + message
    ASSERT_GE(t.size(), 27u);
    // Index 0 is the ring's newline and the year fills 1 to 4. The 24-character stamp ends at 24,
    // so the message starts at 25.
    EXPECT_EQ(t[5], '-');
    EXPECT_EQ(t[11], 'T');
    EXPECT_EQ(t.substr(25), ": value 42 of x\n");
    e_sv_logbook_reset();
    std::string big(5000, 'b'); // beyond the 1024-byte first buffer: kept whole
    e_sv_logf(nullptr, "<%s>", big.c_str());
    EXPECT_EQ(text(), "\n<" + big + ">");
    e_sv_logbook_reset();
    // An empty formatted result counts as a failure and logs this fixed message instead.
    e_sv_logf(nullptr, "%s", "");
    EXPECT_EQ(text(), "\ne_sv_vlogf failed to format log message!\n");
    e_sv_logbook_reset();
    unsigned char bytes[17];
    for (int i = 0; i < 17; i++)
        bytes[i] = static_cast<unsigned char>(0xF0 + i);
    // The bytes are printed sixteen per line. 0xF0 + 16 does not fit an unsigned char and wraps to
    // 00 on the second line.
    e_sv_log_hex(nullptr, "[", bytes, 17, "]");
    EXPECT_EQ(text(), "\n[F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF\n00]");
}

TEST(StrDupF, FormatsWholeTextsOfAnyLength)
{
    char *a = e_strdupf("%d-%s", 7, "x");
    EXPECT_STREQ(a, "7-x");
    free(a);
    std::string big(3000, 'z');
    // The 3001-character result checks that a long text is kept whole rather than cut.
    char *b = e_strdupf("%s!", big.c_str());
    EXPECT_EQ(std::string(b), big + "!");
    free(b);
}

} // namespace
