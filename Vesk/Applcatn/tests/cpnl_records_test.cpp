// The ControlPanel's channel setting records ('T', 'A') on slot settings in the RAM disk:
// which records a group selects per board kind, what a set stores, and the requests that
// are refused whole.
#include <string.h>

#include <gtest/gtest.h>

#include <string>

#include "applcatn/cpnl.h"
#include "applcatn/sysrec.h"
#include "cmdboard_fixture.h"
#include "link_pair.h"

using namespace link_test;

namespace {

// Builds on CmdBoardTest with CPNL_SOURCE. Each test places boards whose RAM-disk settings hold a
// known byte pattern, sends 'T' and 'A' requests through cpnl_main, and compares reply bytes or
// settings bytes at the offsets of each kind's layout. A request is the letter, a kind byte, an
// operation byte, a group count of 1 and one group. The group is a board name, CPNL_MASK_WORDS
// 32-bit mask words and an empty text. Operation 1 gets records and 2 sets them, while 3 on kind 4
// stores only masks. The CpnlParts test calls the part lookup functions directly.
class CpnlRecords : public CmdBoardTest {
protected:
    CpnlRecords() : CmdBoardTest(CPNL_SOURCE) {}
    void TearDown() override
    {
        // Slots are global, so they are cleared before the base fixture tears down.
        for (BoardSlot &s : Sys_SlotArray)
            s = BoardSlot{};
        CmdBoardTest::TearDown();
    }
    // A board in a slot with settings of size bytes, byte i holding i * 7 + 1.
    uint8_t *board(int slot, uint32_t kind, const char *name, uint32_t size)
    {
        BoardSlot &s = Sys_SlotArray[slot];
        // The whole slot is reset before it is filled. The pattern gives, for example, byte 8 the
        // value 57, so untouched bytes can be told from written ones.
        s = BoardSlot{};
        snprintf(s.name, sizeof s.name, "%s", name);
        s.kind = kind;
        s.settings_size = size;
        uint8_t *p = settings(slot, size);
        for (uint32_t i = 0; i < size; i++)
            p[i] = static_cast<uint8_t>(i * 7 + 1);
        return p;
    }
    static std::string bytes(const uint8_t *p, uint32_t at, uint32_t n)
    {
        return std::string(reinterpret_cast<const char *>(p + at), n);
    }
    // A group of one board with its mask words.
    static std::string group(const char *name, std::initializer_list<uint32_t> words)
    {
        std::string g = text(name);
        size_t i = 0;
        // Mask words not given are padded with zeros up to CPNL_MASK_WORDS, and an empty text
        // follows the words.
        for (uint32_t w : words) {
            g += le32(w);
            i++;
        }
        for (; i < CPNL_MASK_WORDS; i++)
            g += le32(0);
        return g + text("");
    }
    static std::string cmd(char letter, uint8_t kind, uint8_t op, const std::string &group_list)
    {
        return std::string(1, letter) + le8(kind) + le8(op) + le8(1) + group_list;
    }
    std::string session(const std::string &request, bool *connected = nullptr)
    {
        Pair p;
        p.send(request + std::string(1, '\0'));
        cpnl_main(&p.c);
        if (connected)
            *connected = link_connected(&p.c);
        return p.reply();
    }
};

TEST_F(CpnlRecords, GetSelectsRecordsByKindLayout)
{
    uint8_t *hlb = board(1, 2, "HLB", 1992);
    uint8_t *dio = board(2, 22, "DIO", 2508);
    uint8_t *pcm = board(3, 18, "CTP", 82108);
    uint8_t *mpb = board(0, 255, "MPB", 1024);
    struct Case {
        const char *what;
        std::string request, expected;
    } cases[] = {
        {"high level 0x5: channels 0 and 2", cmd('T', 2, 1, group("HLB", {0x5})),
         bytes(hlb, 8, 100) + bytes(hlb, 208, 100)},
        {"high level amplifier channel 15, bits above ignored", cmd('A', 2, 1, group("HLB", {0x18000})),
         bytes(hlb, 1608 + 24 * 15, 24)},
        {"DIO bank by bank", cmd('T', 11, 1, group("DIO", {0x1, 0, 0x104})),
         bytes(dio, 68, 12) + bytes(dio, 836 * 2 + 92, 104)},
        {"DIO amplifier bank 1 channel 7", cmd('A', 11, 1, group("DIO", {0, 0x80})), bytes(dio, 836 + 716 + 100, 20)},
        {"CAT PCM under kind 4 takes 254 channels", cmd('T', 4, 1, group("CTP", {0, 0, 0, 0, 0, 0, 0, 0x1})),
         bytes(pcm, 64 + 295 * 224, 295)},
        {"processor board channels 1 and 2", cmd('T', 1, 1, group("*", {0x6})),
         bytes(mpb, 20, 12) + bytes(mpb, 32, 104)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(session(c.request), c.expected) << c.what;
}

TEST_F(CpnlRecords, SetStoresRecordsAndTheMask)
{
    uint8_t *hlb = board(1, 2, "HLB", 1992);
    const std::string r1(100, 'x');
    // Setting channel 1 answers 0 and stores the 100 bytes at 8 + 100. The mask goes to offset 4,
    // and byte 8 keeps its pattern value of 57.
    EXPECT_EQ(session(cmd('T', 2, 2, group("HLB", {0x2})) + r1), le8(0));
    EXPECT_EQ(bytes(hlb, 108, 100), r1);
    EXPECT_EQ(rec_get_u32(hlb + 4), 0x2u);
    EXPECT_EQ(hlb[8], 8u * 7 + 1) << "channel 0 untouched";
}

TEST_F(CpnlRecords, BusBoardOperationThreeStoresMasksWithoutRecords)
{
    uint8_t *vbb = board(4, 3, "VBB", 41376);
    const std::string before = bytes(vbb, 32, 295 * 2);
    bool connected = false;
    // Mask word 0 lands at offset 16 and word 3 at 28, and the records from offset 32 are
    // unchanged. The trailing '?' is read as a new command, which keeps the link open, so only the
    // first reply byte is compared.
    EXPECT_EQ(session(cmd('T', 4, 3, group("VBB", {0x3, 0, 0, 0x80000000})) + "?", &connected).substr(0, 1), le8(0));
    EXPECT_TRUE(connected) << "the next letter is read as a command";
    EXPECT_EQ(rec_get_u32(vbb + 16), 0x3u);
    EXPECT_EQ(rec_get_u32(vbb + 28), 0x80000000u);
    EXPECT_EQ(bytes(vbb, 32, 295 * 2), before);
}

TEST_F(CpnlRecords, RequestsRefusedWhole)
{
    uint8_t *hlb = board(1, 2, "HLB", 1992);
    board(2, 22, "DIO", 2508);
    board(0, 255, "MPB", 1024);
    BoardSlot &pwr = Sys_SlotArray[5];
    snprintf(pwr.name, sizeof pwr.name, "PWR");
    pwr.kind = 4349;
    board(6, 23, "BRG", 100);  // settings shorter than the bridge layout
    const std::string before = bytes(hlb, 0, 1992);
    const std::string cases[] = {
        cmd('A', 2, 3, group("HLB", {0x1})) + std::string(24, 'a'),
        cmd('T', 2, 3, group("HLB", {0x1})),
        cmd('T', 2, 4, group("HLB", {0x1})),
        cmd('A', 11, 1, group("DIO", {0, 0x2})),
        cmd('A', 1, 2, group("*", {0x1})),
        cmd('T', 2, 1, group("PWR", {0x1})),
        cmd('T', 13, 2, group("BRG", {0x1})) + std::string(440, 'b'),
    };
    for (const std::string &c : cases) {
        bool connected = true;
        // Each of these requests gets no reply and closes the link, and the HLB settings stay byte
        // for byte as they were, even when record bytes followed.
        EXPECT_EQ(session(c, &connected), "");
        EXPECT_FALSE(connected);
    }
    EXPECT_EQ(bytes(hlb, 0, 1992), before);
}

} // namespace

namespace {

TEST(CpnlParts, RecordPartsOfBoardsWithAndWithoutBanks)
{
    struct Case {
        int (*lookup)(uint32_t, uint32_t, uint32_t *, uint32_t *);
        uint32_t bank, part;
        int ok;
        uint32_t at, size;
    } cases[] = {
        {cpnl_xdcr_bank_part, 1, 2, 1, 928, 104},   {cpnl_xdcr_bank_part, 0, 0, 1, 68, 12},
        {cpnl_xdcr_bank_part, 2, 1, 1, 1752, 12},   {cpnl_xdcr_bank_part, 0, 8, 0, 0, 0},
        {cpnl_xdcr_bank_part, 3, 0, 0, 0, 0},       {cpnl_ampl_bank_part, 1, 7, 1, 836 + 716 + 100, 20},
        {cpnl_ampl_bank_part, 0, 1, 0, 0, 0},
    };
    for (const Case &c : cases) {
        uint32_t at = 0, size = 0;
        // DIO transducer bank b starts at 836 × b. Part 0 is at 68 with 12 bytes, part 1 at 80 and
        // part 2 at 92 with 104 bytes, so bank 1 part 2 is 928 and bank 2 part 1 is 1752. Part 8
        // and bank 3 fail.
        EXPECT_EQ(c.lookup(c.bank, c.part, &at, &size), c.ok) << c.bank << " " << c.part;
        if (c.ok) {
            EXPECT_EQ(at, c.at);
            EXPECT_EQ(size, c.size);
        }
    }
    uint32_t at = 0, size = 0;
    EXPECT_TRUE(cpnl_xdcr_part(1, &at, &size));
    EXPECT_EQ(at, 20u);
    EXPECT_TRUE(cpnl_xdcr_part(9, &at, &size));
    // On boards without banks, part 1 is at 20 and part n from 2 is at 32 + 104 × (n − 2), so part
    // 9 is at 760 and part 10 fails. Amplifier part 1 fails and part 2 is at 864.
    EXPECT_EQ(at, 32u + 104 * 7);
    EXPECT_FALSE(cpnl_xdcr_part(10, &at, &size));
    EXPECT_FALSE(cpnl_ampl_part(1, &at, &size));
    EXPECT_TRUE(cpnl_ampl_part(2, &at, &size));
    EXPECT_EQ(at, 864u);
}

} // namespace
