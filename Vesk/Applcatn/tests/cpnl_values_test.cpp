// The ControlPanel's live value and board letters: requests that are refused before any
// board operation runs (a board operation of the wrong family would shut the device down).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "applcatn/cpnl.h"
#include "applcatn/hlsqx01.h"
#include "cmdboard_fixture.h"
#include "link_pair.h"

using namespace link_test;

namespace {

// Fixture that places boards by hand in the global Sys_SlotArray. board() puts a named board of a
// given kind in a slot. board_errors() counts errors logged from any source file other than
// CPNL_SOURCE, so a count of zero shows that no board module reported a fault while a request was
// refused.
class CpnlValues : public CmdBoardTest {
protected:
    // CPNL_SOURCE is also the file name that board_errors() leaves out, so errors the ControlPanel
    // itself logs for a refused request do not count against a test.
    CpnlValues() : CmdBoardTest(CPNL_SOURCE) {}
    // Every slot goes back to a default BoardSlot before the base teardown, so names, kinds,
    // settings sizes or object pointers set by one test are never seen by the next.
    void TearDown() override
    {
        for (BoardSlot &s : Sys_SlotArray)
            s = BoardSlot{};
        CmdBoardTest::TearDown();
    }
    // Resets the slot before filling it, so fields from an earlier placement, such as
    // settings_size or object, do not stay behind. The name is copied with snprintf, which cuts it
    // to the field's size and always ends it with a zero byte.
    void board(int slot, uint32_t kind, const char *name)
    {
        BoardSlot &s = Sys_SlotArray[slot];
        s = BoardSlot{};
        snprintf(s.name, sizeof s.name, "%s", name);
        s.kind = kind;
    }
    size_t board_errors()
    {
        // Each log entry begins with the mark, and the text right after it is the reporting file.
        // Only entries whose file does not start with CPNL_SOURCE are counted: an entry from a
        // board module adds 1, while one from the ControlPanel adds nothing.
        const std::string log = vesk::testing::log_text(), mark = "ERR_@ File ";
        size_t n = 0;
        // Searching again from at + 1 moves past the match just found, so each entry is counted
        // once; the loop ends when find returns npos.
        for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
            if (log.compare(at + mark.size(), strlen(CPNL_SOURCE), CPNL_SOURCE) != 0)
                n++;
        return n;
    }
};

// Builds one board group: the board name, then CPNL_MASK_WORDS little-endian 32-bit mask words
// with word0 first and the rest zero, then an empty text, which the shown requests place after
// their last group. For example, 0x5 sets bits 0 and 2 of word 0.
std::string group(const char *name, uint32_t word0)
{
    std::string g = text(name) + le32(word0);
    for (int i = 1; i < CPNL_MASK_WORDS; i++)
        g += le32(0);
    return g + text("");
}

// Every request below is complete except for the one refused field named in its comment. The
// ControlPanel must close the session without a reply byte, and no board module may log an error,
// which shows the refusal came before any board operation.
TEST_F(CpnlValues, BadRequestsCloseTheSessionWithoutBoardOperations)
{
    // Four boards of different families, so each case can name a board of the wrong family for its
    // request; no board is named GONE, which the no such slot case needs.
    board(0, 255, "MPB");
    board(1, 2, "HLB");
    board(2, 23, "BRG");
    board(3, 22, "DIO");
    const std::string end(1, '\0');
    const std::string cases[] = {
        "V" + le8(13) + le8(1) + le8(0) + text(""),                 // count 0
        "V" + le8(13) + le8(3) + le8(1) + group("BRG", 0x5),        // mode 3
        "V" + le8(2) + le8(1) + group("BRG", 0x5),                  // bridge under the high level kind
        "V" + le8(13) + le8(1) + le8(1) + group("GONE", 0x5),       // no such slot
        "v" + le8(1) + text("MPB") + le32(3),                       // operation 3
        "v" + le8(11) + text("HLB") + le8(0) + le32(1) + le16(1),   // not a DIO board
        "w" + le8(9) + text("BRG") + le8(0) + text("data"),         // not a smart module board
        "x" + le8(11) + text("BRG") + le8(0) + le32(4),             // not a DIO board
        "X" + le8(3) + text("HLB") + std::string(95, '\0'),         // not a low level board
        "X" + le8(2) + text("MPB") + le16(1) + le16(2),             // not a high level board
    };
    // Each case gets a new Pair, so a link closed by the previous case is never reused; on a
    // failure the request itself is printed.
    for (const std::string &c : cases) {
        Pair p;
        p.send(c + end);
        cpnl_main(&p.c);
        EXPECT_FALSE(link_connected(&p.c)) << c;
        EXPECT_EQ(p.reply(), "") << c;
    }
    // Checked once after all ten cases: no board module logged an error in any of them.
    EXPECT_EQ(board_errors(), 0u);
}

} // namespace

namespace {

// Buffer (B) requests refused for their rate, channel total, channel number, kind or sample count.
// Each must end in the same closed session and empty reply as above, with no board errors, and no
// frame is ever given.
TEST_F(CpnlValues, BufferRequestsRefusedBeforeAnyFrameIsGiven)
{
    board(1, 2, "HLB");
    board(2, 23, "BRG");
    board(3, 2, "HLB2");
    // Rates of the high level channels 0 (1000) and 1 (500) in their transducer records.
    Sys_SlotArray[1].settings_size = 1992;
    uint8_t *set = settings(1, 1992);
    putf(set, 8 + 80, 1000.0f);
    putf(set, 8 + 100 + 80, 500.0f);
    // The bridge board gets a 7368-byte record with no rate written into it, which the rate 0 case
    // uses; HLB2 gets no record at all, for the no settings case.
    Sys_SlotArray[2].settings_size = 7368;
    settings(2, 7368);
    // Wraps a group in a B request of kind 2 with the given channel total and sample count. For
    // example, total 1 with word0 0x3 selects two channels, bits 0 and 1, against a total of one.
    auto hl_group = [](uint32_t total, uint32_t samples, const char *name, uint32_t word0) {
        std::string g = "B" + le8(2) + le8(1) + le32(total) + le32(samples) + le16(1) + text(name) + le32(word0);
        for (int i = 1; i < CPNL_MASK_WORDS; i++)
            g += le32(0);
        return g + text("");
    };
    const std::string end(1, '\0');
    const std::string cases[] = {
        hl_group(2, 100, "HLB", 0x3),                                       // mixed rates
        hl_group(0, 100, "HLB", 0x1),                                       // channel total 0
        hl_group(1, 100, "HLB", 0x3),                                       // more channels than the total
        hl_group(2, 100, "HLB2", 0x1),                                      // no settings, no rate
        hl_group(2, 100000000, "HLB", 0x1),                                 // beyond the buffer limit
        "B" + le8(13) + text("BRG") + le32(0) + le32(100) + le16(0),        // rate 0 in the record
        "B" + le8(13) + text("BRG") + le32(16) + le32(100) + le16(0),       // channel 16
        "B" + le8(13) + text("HLB") + le32(0) + le32(100) + le16(0),        // not a bridge
        "B" + le8(13) + text("BRG") + le32(0) + le32(0) + le16(0),          // no samples
    };
    for (const std::string &c : cases) {
        Pair p;
        p.send(c + end);
        cpnl_main(&p.c);
        EXPECT_FALSE(link_connected(&p.c)) << c.size();
        EXPECT_EQ(p.reply(), "") << c.size();
    }
    EXPECT_EQ(board_errors(), 0u);
}

} // namespace

namespace {

// Smart module (j, k, l) requests refused for a wrong kind, board family, module type or value
// count, or for a channel the lite board HLSL lacks. The same three checks as above apply to each.
TEST_F(CpnlValues, SmartModuleRequestsRefusedBeforeAnyModuleIsAsked)
{
    board(1, 19, "HLS");
    board(2, 4115, "HLSL");
    board(3, 23, "BRG");
    // Same layout as group(): name, mask words with word0 first, then the empty text. Here 0x10
    // sets bit 4, the channel 4 that the lite board does not accept.
    auto grp = [](const char *name, uint32_t word0) {
        std::string g = text(name) + le32(word0);
        for (int i = 1; i < CPNL_MASK_WORDS; i++)
            g += le32(0);
        return g + text("");
    };
    const std::string end(1, '\0');
    const std::string cases[] = {
        "j" + le8(13) + le8(1) + grp("HLS", 1) + le8(0),                       // kind 13
        "j" + le8(9) + le8(1) + grp("BRG", 1) + le8(0),                        // not a smart module board
        "k" + le8(9) + text("HLS") + le8(0) + le32(6),                         // module type 6
        "k" + le8(9) + text("HLS") + le8(0) + le32(0),                         // module type 0
        "k" + le8(9) + text("HLSL") + le8(4) + le32(5),                        // channel 4 of a lite board
        "k" + le8(2) + text("HLS") + le8(0) + le32(5),                         // kind 2
        "l" + le8(9) + le8(1) + le8(1) + le8(1) + grp("HLS", 0x3),             // two channels, one value
        "l" + le8(9) + le8(0) + le8(1) + le8(1) + grp("HLS", 0x1),             // value count 0
        "l" + le8(9) + le8(4) + le8(1) + le8(1) + grp("HLSL", 0x10),           // channel 4 of a lite board
    };
    for (const std::string &c : cases) {
        Pair p;
        p.send(c + end);
        cpnl_main(&p.c);
        EXPECT_FALSE(link_connected(&p.c)) << c.size();
        EXPECT_EQ(p.reply(), "") << c.size();
    }
    EXPECT_EQ(board_errors(), 0u);
}

} // namespace

namespace {

// A k request for channel 3 with the module type that channel holds (5) returns a 1 byte and the
// first 52 bytes of the channel's block. The same request with type 3 returns only a 0 byte, and
// the session still answers it after the first.
TEST_F(CpnlValues, SmartModuleBlockOfTheChannelsModuleType)
{
    auto hls = std::make_unique<HlsBoard>();
    hls->self = hls.get();
    hls->channel_count = 16;
    // Bytes 1 to 72 make any shift in the block's start or length show up in the comparison.
    uint8_t data[72];
    for (int i = 0; i < 72; i++)
        data[i] = static_cast<uint8_t>(i + 1);
    hls->sm_type[3] = 5;
    hls->sm_data[3] = data;
    board(1, 19, "HLS");
    Sys_SlotArray[1].object = hls.get();
    Pair p;
    p.send("k" + le8(9) + text("HLS") + le8(3) + le32(5) + "k" + le8(9) + text("HLS") + le8(3) + le32(3) +
           std::string(1, '\0'));
    cpnl_main(&p.c);
    EXPECT_EQ(p.reply(), le8(1) + std::string(reinterpret_cast<char *>(data), 52) + le8(0));
    // The slot must not keep a pointer to the board, which is freed when hls goes out of scope.
    Sys_SlotArray[1].object = nullptr;
}

} // namespace

namespace {

// A b request to the DIO board carries 180 bytes, three 60-byte pieces. Piece b is written at
// offset 836 × b of the 2508-byte record (3 × 836 = 2508), so the bytes valued 61 to 120 land at
// 836; the reply is one 0 byte.
TEST_F(CpnlValues, DioBankSettingsGoToEachBanksBlock)
{
    board(2, 22, "DIO");
    Sys_SlotArray[2].settings_size = 2508;
    uint8_t *set = settings(2, 2508);
    std::string banks;
    for (int i = 0; i < 180; i++)
        banks.push_back(static_cast<char>(i + 1));
    Pair p;
    p.send("b" + le8(11) + text("DIO") + banks + std::string(1, '\0'));
    cpnl_main(&p.c);
    EXPECT_EQ(p.reply(), le8(0));
    for (int b = 0; b < 3; b++)
        EXPECT_EQ(std::string(reinterpret_cast<char *>(set + 836 * b), 60), banks.substr(60 * b, 60)) << b;
    EXPECT_EQ(set[60], 0u) << "the rest of bank 0 untouched";
}

// Shunt (C, c) and diagnostic (a, E, b) requests refused before any board operation: wrong kinds,
// channel totals that disagree with the groups, a channel out of step, numbers out of range, no
// run started, a settings record too short, and shunt selectors the boards do not have.
TEST_F(CpnlValues, ShuntAndDiagnosticRequestsRefused)
{
    board(1, 23, "BRG");
    board(2, 1, "LLB");
    board(3, 1, "LLB2");
    board(4, 22, "DIO");
    // Only 100 bytes of settings, far short of the three 836-byte bank blocks a b request writes;
    // the settings too short case uses this.
    Sys_SlotArray[4].settings_size = 100;
    settings(4, 100);
    // Unlike group(), grp1 leaves out the empty text, so a request can list several groups and
    // then add none once.
    auto grp1 = [](const char *name, uint32_t word0) {
        std::string g = text(name) + le32(word0);
        for (int i = 1; i < CPNL_MASK_WORDS; i++)
            g += le32(0);
        return g;
    };
    const std::string none = text("");
    // Seven bytes of per-channel data; the channel out of step case puts two copies after its
    // group.
    const std::string chan = le8(0) + le8(2) + le8(0) + std::string(4, '\0');
    const std::string end(1, '\0');
    const std::string cases[] = {
        "C" + le8(0) + le8(2) + le8(1) + le16(1) + grp1("BRG", 1) + none,                         // kind 2
        "C" + le8(0) + le8(13) + le8(2) + le16(1) + grp1("BRG", 1) + none,                        // total below count
        "C" + le8(0) + le8(3) + le8(2) + le16(3) + grp1("LLB", 1) + grp1("LLB2", 1) + none,       // low level total
        "C" + le8(0) + le8(13) + le8(1) + le16(1) + grp1("BRG", 3) + none,                        // two channels, total 1
        "C" + le8(0) + le8(13) + le8(1) + le16(2) + grp1("BRG", 3) + none + chan + chan,          // channel out of step
        "c" + le8(13) + le8(1) + le16(1) + grp1("LLB", 1) + none + le32(2),                       // not a bridge
        "a" + le8(13) + text("BRG") + le8(0) + le8(3),                                            // request 3
        "a" + le8(13) + text("BRG") + le8(16) + le8(1),                                           // channel 16
        "E" + le8(13) + text("BRG") + le8(0),                                                     // no run started
        "b" + le8(15) + text("BRG") + le16(1) + le16(1),                                          // not a universal digital board
        "b" + le8(11) + text("DIO") + std::string(180, 'x'),                                      // settings too short
        // Shunt selectors beyond the boards' resistors (the board operations would take them
        // for faults of the device).
        "C" + le8(0) + le8(13) + le8(1) + le16(1) + grp1("BRG", 1) + none + le8(0) + le8(5) + le8(0) + le32(0),
        "C" + le8(0) + le8(13) + le8(1) + le16(1) + grp1("BRG", 1) + none + le8(0) + le8(0xFB) + le8(0) + le32(0),
        "C" + le8(0) + le8(3) + le8(1) + le16(1) + grp1("LLB", 1) + none + le8(0) + le8(9) + le8(0) + le32(0),
        "C" + le8(0) + le8(3) + le8(1) + le16(1) + grp1("LLB", 1) + none + le8(0) + le8(0) + le8(0) + le32(0),
        "c" + le8(13) + le8(1) + le16(1) + grp1("BRG", 1) + none + le32(0xFFFFFFFA),
    };
    for (const std::string &c : cases) {
        Pair p;
        p.send(c + end);
        cpnl_main(&p.c);
        EXPECT_FALSE(link_connected(&p.c)) << c.size();
        EXPECT_EQ(p.reply(), "") << c.size();
    }
    EXPECT_EQ(board_errors(), 0u);
}

} // namespace
