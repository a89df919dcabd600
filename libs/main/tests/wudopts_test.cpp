// The data-set file options' reading of a data set: the keyword chain and a keyword's
// text, the reference shunt block, the message channels and their messages as text, on
// sound sets and on sets whose links, sizes and blocks lie.
#include <gtest/gtest.h>

#include <math.h>

#include <limits>

#include "qemwudopts.h"
#include "wudsets.h"

using wudsets::Builder;

namespace {

// kUns8 and kUns16 are the sample-type codes written into a message channel's description; the
// cases below accept only kUns8 as a message channel and treat kUns16 (two-byte samples) as
// invalid.
constexpr uint16_t kUns8 = 0x108, kUns16 = 0x110;

// Holds the given bytes in an anonymous temporary file and records their count in size, which the
// readers take as the file's length; the stream stays open until the object is destroyed.
struct File {
    // The default member initialiser opens the stream before the constructor body runs, so the
    // body can write to it at once.
    FILE *f = tmpfile();
    explicit File(const std::string &bytes) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        // C needs a flush or a seek between writing and reading on one stream; the flush lets the
        // readers, which seek within this same FILE, see every byte written.
        fflush(f);
        size = bytes.size();
    }
    ~File() { fclose(f); }
    uint64_t size = 0;
};

// Flushes what was written, rewinds and reads to EOF one byte at a time, so NUL bytes are kept in
// the returned string.
std::string contents(FILE *out) {
    fflush(out);
    std::string s;
    rewind(out);
    for (int c; (c = fgetc(out)) != EOF;)
        s += static_cast<char>(c);
    return s;
}

// One message block: its head (length with the continuation bit, time in two words) and
// the message bytes.
std::string block(const std::string &bytes, uint32_t ticks, bool more = false, int lengthSkew = 0) {
    // The stated length counts the 10-byte head plus the message plus lengthSkew; "hello" gives
    // 15, while "abc" with skew -4 gives 9, shorter than the head, and an empty message with skew
    // -10 gives 0.
    const uint32_t len = static_cast<uint32_t>(bytes.size() + 10 + lengthSkew);
    std::string b(10, '\0');
    // The low 15 bits hold the length and the top bit marks a block continued by the next one; the
    // word is stored low byte first in bytes 0 and 1.
    const uint16_t word = static_cast<uint16_t>((len & 0x7fff) | (more ? 0x8000 : 0));
    b[0] = static_cast<char>(word);
    b[1] = static_cast<char>(word >> 8);
    // The tick count is split into 16-bit halves, each stored as a 4-byte little-endian word: high
    // at bytes 2 to 5, low at 6 to 9. For 70000 (0x11170), hi is 1 and lo is 0x1170.
    const uint32_t hi = ticks >> 16, lo = ticks & 0xffff;
    for (int i = 0; i < 4; ++i) {
        b[2 + i] = static_cast<char>(hi >> (8 * i));
        b[6 + i] = static_cast<char>(lo >> (8 * i));
    }
    return b + bytes;
}

// A message channel over stream bytes placed at the end of the set.
struct MsgChannel {
    // The defaults describe a channel the reader accepts; pointsSkew and offsetSkew make the
    // record's point count or data offset disagree with the stream actually stored.
    std::string name = "GpsPosition", label = "Serial 1", messageType = "ASCII";
    uint16_t run = 3, sampleType = kUns8;
    float period = 0.001f;
    // frames and messages go to the description words at d+196 and d+200; the valid cases expect
    // frames read back as 2.
    uint32_t frames = 2, messages = 2;
    int pointsSkew = 0, offsetSkew = 0;
    std::string stream;
};

// Builds a set with one ordinary channel "Temp" first, then per message channel its area,
// description, optional MessageType keyword and record. The streams are appended only after all
// areas exist, so they lie at the very end of the set, and each record's data offset is set
// afterwards; offsets, when given, receives each stream's start.
std::string messageSet(const std::vector<MsgChannel> &chans, std::vector<uint32_t> *offsets = nullptr) {
    Builder w;
    w.channel("Temp", 101);
    std::vector<uint32_t> recs;
    for (const MsgChannel &c : chans) {
        const uint32_t ca = w.channel("", 150, c.run);
        // The name field is 32 bytes; a 32-character name leaves no NUL in it, which the cases
        // read as an invalid channel.
        w.putText(ca + 56, c.name.substr(0, 32));
        const uint32_t d = w.desc(ca, c.sampleType, {static_cast<uint32_t>(c.stream.size())});
        uint32_t bits;
        // memcpy moves the float's bit pattern into a 32-bit word, so zero, negative, NaN and
        // infinite periods reach the file unchanged.
        memcpy(&bits, &c.period, 4);
        w.put32(d + 112, bits);
        // The label field is first filled with 32 NUL bytes, so the bytes after a shorter label
        // are zero.
        w.putText(d + 116, std::string(32, '\0'));
        w.putText(d + 116, c.label.substr(0, 32));
        w.put32(d + 196, c.frames);
        w.put32(d + 200, c.messages);
        if (!c.messageType.empty())
            w.keyword("MessageType", c.messageType + std::string(1, '\0'), ca);
        // The record's point count is the stream length plus pointsSkew, so any nonzero skew makes
        // the count disagree with the bytes.
        recs.push_back(w.record(ca, 0, 0, static_cast<uint32_t>(c.stream.size()) + c.pointsSkew));
    }
    for (size_t i = 0; i < chans.size(); ++i) {
        // at is the current end of the set, so each stream follows everything built before it;
        // offsetSkew then shifts the stated offset so the data would run past the file.
        const uint32_t at = w.size();
        w.putText(at, chans[i].stream);
        w.rda(recs[i], 150, at + chans[i].offsetSkew, 0);
        if (offsets != nullptr)
            offsets->push_back(at);
    }
    return w.bytes();
}

// Each case builds a two-keyword chain, damages it through the two area offsets, and checks only
// the walk's result; the text is read only when the keyword is found.
TEST(WudOptions, KeywordChainEndsOnMissingNamesBackwardLinksAndDataOutsideTheFile) {
    struct Case {
        const char *what;
        std::function<void(Builder &, uint32_t k1, uint32_t k2)> damage;
        int32_t result;
    } cases[] = {
        {"found", [](Builder &, uint32_t, uint32_t) {}, WUD_WALK_FOUND},
        {"the name is not there", [](Builder &w, uint32_t, uint32_t k2) { w.putText(k2 + 64, "DF_SetupFilx"); },
         WUD_WALK_NOT_FOUND},
        {"a link back to the first area",
         [](Builder &w, uint32_t k1, uint32_t) { w.put32(k1 + 8, k1); },
         WUD_WALK_BACKWARD},
        {"the data reaches past the file", [](Builder &w, uint32_t, uint32_t k2) { w.put32(k2 + 60, 1u << 31); },
         WUD_WALK_DAMAGED},
        {"the name distance reaches past the file",
         [](Builder &w, uint32_t, uint32_t k2) { w.put32(k2 + 56, 0xfffffff0u); }, WUD_WALK_DAMAGED},
        {"a link past the file", [](Builder &w, uint32_t k1, uint32_t) { w.put32(k1 + 8, 0x7fffff00u); },
         WUD_WALK_DAMAGED},
        {"a name without its end", [](Builder &w, uint32_t, uint32_t k2) { w.putText(k2 + 64, std::string(2000, 'N')); },
         WUD_WALK_DAMAGED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Builder w;
        // The stored values include their trailing NUL, so the second keyword's length is 13 while
        // the text read back holds 12 characters.
        const uint32_t k1 = w.keyword("DF_RunDescFile", std::string("run 1\0", 6));
        const uint32_t k2 = w.keyword("DF_SetupFile", std::string("[Setup]\nA=1\n\0", 13));
        c.damage(w, k1, k2);
        File f(w.bytes());
        TWudKeywordPlace p{};
        // The search is for the second keyword, so the walk must follow the first area's link;
        // each damage lies on that path.
        EXPECT_EQ(WUD_FindKeyword(f.f, f.size, "DF_SetupFile", &p), c.result);
        if (c.result == WUD_WALK_FOUND) {
            EXPECT_EQ(p.area, k2);
            EXPECT_EQ(p.length, 13u);
            std::string text;
            // The text is read with a limit of 1023 bytes, enough for this 13-byte value.
            ASSERT_TRUE(WUD_KeywordText(f.f, p, 1023, &text));
            EXPECT_EQ(text, "[Setup]\nA=1\n");
        }
    }
}

// The copy ends at a NUL only in the piece after which fewer than 10 bytes remain.
TEST(WudOptions, KeywordTextCopyEndsAtTheNulOfItsLastPiece) {
    // big supplies the long runs that let a value span more than one piece.
    const std::string big(70000, 'x');
    struct Case {
        const char *what;
        std::string value;
        int32_t crlf;
        int32_t result;
        std::string want;
    } cases[] = {
        {"a NUL in the last 9 bytes ends the text", std::string("abc\0defghi", 10), 0, WUD_TEXT_OK, "abc"},
        {"a NUL right at the end", std::string("abc\0", 4), 0, WUD_TEXT_OK, "abc"},
        {"no NUL", "abcdef", 0, WUD_TEXT_NO_NUL, "abcdef"},
        {"an early NUL with 10 or more bytes after its piece is copied",
         big.substr(0, 100) + std::string(1, '\0') + big.substr(0, 65434) + "tail-text-end" + std::string(1, '\0'),
         0, WUD_TEXT_OK, big.substr(0, 100) + std::string(1, '\0') + big.substr(0, 65434) + "tail-text-end"},
        {"a NUL early in a piece that leaves 9 bytes ends there",
         std::string(200, 'y') + std::string(1, '\0') + std::string(65334 + 9, 'z'), 0, WUD_TEXT_OK,
         std::string(200, 'y')},
        {"the log's line ends become CR LF", std::string("a\nb\n\0", 5), 1, WUD_TEXT_OK, "a\r\nb\r\n"},
    };
    // Case 4 is 100 + 1 + 65434 + 13 + 1 = 65549 bytes, and its NUL at index 100 is copied
    // through; case 5 is 200 + 1 + 65343 = 65544 bytes, and its copy stops at the NUL at index
    // 200.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Builder w;
        w.keyword("DF_KIV_LogFile", c.value);
        File f(w.bytes());
        TWudKeywordPlace p{};
        ASSERT_EQ(WUD_FindKeyword(f.f, f.size, "DF_KIV_LogFile", &p), WUD_WALK_FOUND);
        FILE *out = tmpfile();
        // crlf 1 turns each LF of the text into CR LF, as the last case shows.
        EXPECT_EQ(WUD_CopyKeywordText(f.f, p, out, c.crlf), c.result);
        const std::string got = contents(out);
        // Length and content are checked separately; the wanted text may itself hold a NUL, which
        // std::string keeps.
        EXPECT_EQ(got.size(), c.want.size());
        EXPECT_TRUE(got == c.want);
        fclose(out);
    }
}

TEST(WudOptions, ShuntBlockStaysInTheFileAndHoldsItsRecords) {
    // The block appended after the keyword: a 4-byte little-endian stated size, then size bytes
    // whose first two hold the signed record count, low byte first.
    auto shunt = [](int16_t n, uint32_t size, uint32_t stated) {
        std::string b(size, '\0');
        b[0] = static_cast<char>(n);
        b[1] = static_cast<char>(static_cast<uint16_t>(n) >> 8);
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i)
            s[i] = static_cast<char>(stated >> (8 * i));
        return s + b;
    };
    struct Case {
        const char *what;
        int16_t n;
        uint32_t size, stated;
        int32_t result;
    } cases[] = {
        {"no records", 0, 2, 2, WUD_SHUNT_NONE},
        {"two records", 2, 242, 242, WUD_SHUNT_OK},
        {"a record short of its bytes", 2, 241, 241, WUD_SHUNT_DAMAGED},
        {"a negative count", -1, 242, 242, WUD_SHUNT_DAMAGED},
        {"a size past the file", 1, 122, 1u << 31, WUD_SHUNT_DAMAGED},
        {"a size below the count", 0, 2, 1, WUD_SHUNT_DAMAGED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Builder w;
        const uint32_t k = w.keyword("DF_RefShuntFile", "ab");
        const std::string bytes = w.bytes() + shunt(c.n, c.size, c.stated);
        // The block follows the keyword's data directly: the keyword is the last area.
        ASSERT_EQ(k + 64 + 16 + 2, w.size());
        File f(bytes);
        TWudKeywordPlace p{};
        ASSERT_EQ(WUD_FindKeyword(f.f, f.size, "DF_RefShuntFile", &p), WUD_WALK_FOUND);
        std::vector<uint8_t> block;
        // On success the block holds exactly the size bytes that follow the stated-size word.
        EXPECT_EQ(WUD_RefShuntBlock(f.f, f.size, p, &block), c.result);
        if (c.result == WUD_SHUNT_OK) {
            EXPECT_EQ(block.size(), c.size);
        }
    }
}

TEST(WudOptions, MessageChannelsAreReadAndCheckedAgainstTheFile) {
    // Two blocks of 10-byte head plus 5 bytes each: 30 bytes in all, the totalBytes expected
    // below.
    const std::string stream = block("hello", 1000) + block("world", 2000);
    struct Case {
        const char *what;
        std::function<void(MsgChannel &)> change;
        int32_t valid, type;
    } cases[] = {
        {"sound, text messages", [](MsgChannel &) {}, 1, 0},
        {"raw bytes", [](MsgChannel &c) { c.messageType = "Binary"; }, 1, 1},
        {"no message type keyword", [](MsgChannel &c) { c.messageType.clear(); }, 1, 1},
        {"two-byte samples", [](MsgChannel &c) { c.sampleType = kUns16; }, 0, 0},
        {"record points differ", [](MsgChannel &c) { c.pointsSkew = 1; }, 0, 0},
        {"data past the end of the file", [](MsgChannel &c) { c.offsetSkew = 1; }, 0, 0},
        {"data offset far past the file", [](MsgChannel &c) { c.offsetSkew = 0x7ffffff0; }, 0, 0},
        {"period 0", [](MsgChannel &c) { c.period = 0; }, 0, 0},
        {"negative period", [](MsgChannel &c) { c.period = -0.001f; }, 0, 0},
        {"period not a number", [](MsgChannel &c) { c.period = std::numeric_limits<float>::quiet_NaN(); }, 0, 0},
        {"infinite period", [](MsgChannel &c) { c.period = std::numeric_limits<float>::infinity(); }, 0, 0},
        {"a name filling its field", [](MsgChannel &c) { c.name = std::string(32, 'n'); }, 0, 0},
        {"a label filling its field", [](MsgChannel &c) { c.label = std::string(32, 'l'); }, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MsgChannel m;
        m.stream = stream;
        c.change(m);
        File f(messageSet({m}));
        // The count includes channels that fail validation, so it is 1 in every case.
        EXPECT_EQ(WUD_CountMessageChannels(f.f, f.size), 1u);
        int32_t links = 0;
        // "ASCII" is the message type read as text (type 0); links counts chain links found
        // turning back, none in a one-channel set.
        const auto chans = WUD_MessageChannels(f.f, f.size, "ASCII", &links);
        ASSERT_EQ(chans.size(), 1u);
        EXPECT_EQ(chans[0].valid, c.valid);
        EXPECT_EQ(links, 0);
        if (c.valid) {
            EXPECT_STREQ(chans[0].name, "GpsPosition");
            EXPECT_STREQ(chans[0].label, "Serial 1");
            EXPECT_EQ(chans[0].run, 3);
            EXPECT_EQ(chans[0].type, c.type);
            EXPECT_EQ(chans[0].totalBytes, stream.size());
            // A period of 0.001 s gives 1000 ticks per second.
            EXPECT_EQ(chans[0].ticksPerSecond, 1000.0);
            EXPECT_EQ(chans[0].frames, 2u);
        }
    }
    // Without message channels there is nothing to list.
    Builder w;
    w.channel("Temp", 101);
    File none(w.bytes());
    EXPECT_EQ(WUD_CountMessageChannels(none.f, none.size), 0u);
    // A null links pointer is accepted.
    EXPECT_TRUE(WUD_MessageChannels(none.f, none.size, "ASCII", nullptr).empty());
}

// A channel chain that turns back ends the walk: the channels before stay, none is read twice.
TEST(WudOptions, MessageChannelChainMustLeadForward) {
    // Two channels whose streams are each a single 11-byte block.
    MsgChannel a, b;
    a.stream = block("a", 1);
    b.name = "Second";
    b.stream = block("b", 1);
    std::string set = messageSet({a, b});
    File good(set);
    const auto both = WUD_MessageChannels(good.f, good.size, "ASCII", nullptr);
    ASSERT_EQ(both.size(), 2u);
    // Point the first message channel's next link back at the header's first channel.
    uint32_t first = 0;
    memcpy(&first, set.data() + 88, 4);
    uint32_t second = 0;
    memcpy(&second, set.data() + first + 8, 4);
    // first is the word at offset 88 of the header, Temp's area; its link gives the first message
    // channel, and writing first into that channel's link sends the chain back to Temp, so both
    // walks keep only that one channel.
    memcpy(set.data() + second + 8, &first, 4);
    File loop(set);
    EXPECT_EQ(WUD_MessageChannels(loop.f, loop.size, "ASCII", nullptr).size(), 1u);
    EXPECT_EQ(WUD_CountMessageChannels(loop.f, loop.size), 1u);
}

TEST(WudOptions, MessagesAreSavedAsTimedHexLines) {
    // 25 bytes: with the 10-byte head the block is 35 bytes long.
    const std::string m25 = "ABCDEFGHIJKLMNOPQRSTUVWXY";
    std::string pairs25;
    for (char ch : m25)
        pairs25 += " " + std::string(1, "0123456789ABCDEF"[ch >> 4]) + "0123456789ABCDEF"[ch & 15];
    struct Case {
        const char *what;
        std::string stream;
        int32_t result;
        std::string want;
    } cases[] = {
        {"25 bytes in one block of 35", block(m25, 1500), WUD_SAVE_OK, "# GpsPosition (Serial 1)\nRX 1.5000000:" + pairs25 + "\n"},
        {"one message in two blocks", block(m25.substr(0, 10), 1500, true) + block(m25.substr(10), 1600), WUD_SAVE_OK,
         "# GpsPosition (Serial 1)\nRX 1.5000000:" + pairs25 + "\n"},
        {"two messages", block("\x01\xff", 70000) + block("", 70001), WUD_SAVE_OK,
         "# GpsPosition (Serial 1)\nRX 70.0000000: 01 FF\nRX 70.0010000:\n"},
        {"a block shorter than its head", block("abc", 1, false, -4), WUD_SAVE_READ, ""},
        {"a block of length 0", block("", 1, false, -10) + std::string(4, 'z'), WUD_SAVE_READ, ""},
        {"a block past the channel's bytes", block("abc", 1, false, 1), WUD_SAVE_READ, ""},
        {"bytes left that cannot hold a head", block("abc", 1) + "xyz", WUD_SAVE_READ, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MsgChannel m;
        m.stream = c.stream;
        File f(messageSet({m}));
        const auto chans = WUD_MessageChannels(f.f, f.size, "ASCII", nullptr);
        ASSERT_EQ(chans.size(), 1u);
        // Every case is a valid channel, so any failure comes from saving alone.
        ASSERT_EQ(chans[0].valid, 1);
        FILE *out = tmpfile();
        EXPECT_EQ(WUD_SaveMessageChannels(f.f, f.size, chans.data(), 1, out), c.result);
        if (c.result == WUD_SAVE_OK) {
            EXPECT_EQ(contents(out), c.want);
        }
        fclose(out);
    }
    // Two channels: a blank line between them, each with its own head line.
    MsgChannel a, b;
    a.stream = block("a", 1000);
    b.name = "Second";
    b.label = "";
    b.period = 0.5f;
    b.stream = block("b", 3);
    File f(messageSet({a, b}));
    const auto chans = WUD_MessageChannels(f.f, f.size, "ASCII", nullptr);
    ASSERT_EQ(chans.size(), 2u);
    FILE *out = tmpfile();
    EXPECT_EQ(WUD_SaveMessageChannels(f.f, f.size, chans.data(), 2, out), WUD_SAVE_OK);
    EXPECT_EQ(contents(out), "# GpsPosition (Serial 1)\nRX 1.0000000: 61\n\n# Second ()\nRX 1.5000000: 62\n");
    fclose(out);
}

}  // namespace
