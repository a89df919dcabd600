// The ControlPanel's acquisition control letters ('S', 's', '0', 'L'): the kinds that do
// nothing, the mask words a rezero stores, and the requests refused before any board is
// touched.
#include <string.h>

#include <gtest/gtest.h>

#include <string>

#include "applcatn/cpnl.h"
#include "applcatn/sysrec.h"
#include "cmdboard_fixture.h"
#include "link_pair.h"
#include "vesk/testing/store_fixture.h"

using namespace link_test;

namespace {

// The name's text, then the given words, then zero words up to CPNL_MASK_WORDS, then an empty
// text. For example, {1} gives le32(1) followed by CPNL_MASK_WORDS - 1 zero words; a list that is
// already as long as CPNL_MASK_WORDS gets no padding.
std::string group(const char *name, std::initializer_list<uint32_t> words)
{
    std::string g = text(name);
    size_t i = 0;
    for (uint32_t w : words) {
        g += le32(w);
        i++;
    }
    for (; i < CPNL_MASK_WORDS; i++)
        g += le32(0);
    return g + text("");
}

// Each request gets a new Pair and ends with a zero byte; connected reports whether the link is
// still connected after cpnl_main. In these tests a refused request answers "" and leaves the link
// disconnected.
std::string run(const std::string &request, bool *connected = nullptr)
{
    Pair p;
    p.send(request + std::string(1, '\0'));
    cpnl_main(&p.c);
    if (connected)
        *connected = link_connected(&p.c);
    return p.reply();
}

class CpnlAcquire : public CmdBoardTest {
protected:
    CpnlAcquire() : CmdBoardTest(CPNL_SOURCE) {}
    void TearDown() override
    {
        // The slots are global and outlive a test, so every slot is reset before the base fixture
        // takes the server down.
        for (BoardSlot &s : Sys_SlotArray)
            s = BoardSlot{};
        CmdBoardTest::TearDown();
    }
    uint8_t *board(int slot, uint32_t kind, const char *name, uint32_t size)
    {
        // Replaces the slot with a named one of the given kind and returns its settings file
        // (created zeroed when new).
        BoardSlot &s = Sys_SlotArray[slot];
        s = BoardSlot{};
        snprintf(s.name, sizeof s.name, "%s", name);
        s.kind = kind;
        s.settings_size = size;
        return settings(slot, size);
    }
    // Errors raised anywhere but in the ControlPanel itself (its refusals log their own).
    size_t board_errors()
    {
        // Marks from the ControlPanel's own source are skipped because its refusals log their own
        // errors; any other mark means a board operation ran.
        const std::string log = vesk::testing::log_text(), mark = "ERR_@ File ";
        size_t n = 0;
        for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
            if (log.compare(at + mark.size(), strlen(CPNL_SOURCE), CPNL_SOURCE) != 0)
                n++;
        return n;
    }
};

TEST_F(CpnlAcquire, KindsWithoutFamilyDoNothingAndAnswerZero)
{
    board(1, 2, "HLB", 1992);
    bool connected = false;
    // Two requests in one call, 'S' and 's', each answered by one zero byte.
    EXPECT_EQ(run("S" + le8(0) + le8(1) + le8(1) + group("HLB", {1}) + "s" + le8(16) + le8(1) + group("HLB", {1}),
                  &connected),
              le8(0) + le8(0));
    EXPECT_TRUE(connected);
    EXPECT_EQ(board_errors(), 0u) << "no board operation ran";
}

TEST_F(CpnlAcquire, RezeroStoresTheKindsMaskWords)
{
    uint8_t *pcm = board(1, 18, "CTP", 82108);
    uint8_t *vbb = board(2, 3, "VBB", 41376);
    // Kind 6 stores all eight words in the CTP settings at offsets 32 to 60; kind 4 below takes
    // only the first four of its eight, at 16 to 28.
    const std::string words8 = "0" + le8(6) + le8(1) + group("CTP", {1, 2, 3, 4, 5, 6, 7, 8});
    const std::string words4 = "0" + le8(4) + le8(1) + group("VBB", {11, 12, 13, 14, 15, 16, 17, 18});
    EXPECT_EQ(run(words8 + words4), le8(0) + le8(0));
    for (uint32_t i = 0; i < 8; i++)
        EXPECT_EQ(rec_get_u32(pcm + 32 + 4 * i), i + 1) << i;
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(rec_get_u32(vbb + 16 + 4 * i), i + 11) << i;
    // Offset 32 is just past the four words, so the fifth word must not be stored.
    EXPECT_EQ(rec_get_u32(vbb + 32), 0u) << "only four words for kind 4";
}

TEST_F(CpnlAcquire, RefusedBeforeAnyBoardIsTouched)
{
    board(1, 2, "HLB", 1992);
    board(2, 23, "BRG", 7368);
    board(3, 22, "DIO", 100);  // settings too short for bank 1's mask
    // Every case is refused with an empty answer and a dropped link, and none reaches a board (no
    // error from outside the ControlPanel).
    const std::string cases[] = {
        "0" + le8(16) + le8(1) + group("HLB", {1}),
        "0" + le8(0) + le8(1) + group("HLB", {1}),
        "S" + le8(13) + le8(1) + le8(1) + group("HLB", {1}),
        "s" + le8(2) + le8(1) + group("BRG", {1}),
        "0" + le8(11) + le8(1) + group("DIO", {1, 1, 1}),
        "S" + le8(2) + le8(1) + le8(0) + group("HLB", {1}),
    };
    for (const std::string &c : cases) {
        bool connected = true;
        EXPECT_EQ(run(c, &connected), "");
        EXPECT_FALSE(connected);
    }
    EXPECT_EQ(board_errors(), 0u) << "no board operation ran";
}

// Uses the store fixture; slots are reset before and after, and every status flag is cleared
// after, since both are global.
class CpnlLoad : public store_test::StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        for (BoardSlot &s : Sys_SlotArray)
            s = BoardSlot{};
    }
    void TearDown() override
    {
        sys_clear_flags(SYS_STATUS_FLAGS, 0xFFFFFFFFu);
        for (BoardSlot &s : Sys_SlotArray)
            s = BoardSlot{};
        StoreTest::TearDown();
    }
};

TEST_F(CpnlLoad, WithoutSetupFilesNoBoardIsTouched)
{
    // A board whose operations would fail loudly without its module: none may run.
    snprintf(Sys_SlotArray[4].name, SYS_SLOT_NAME_LEN, "BRG");
    Sys_SlotArray[4].kind = 23;
    Sys_SlotArray[4].settings_size = 7368;
    // STAT_TestInitialised alone is the run state that the next test's refused cases lack.
    sys_set_flags(SYS_STATUS_FLAGS, STAT_TestInitialised);
    // Only the log written after this point is checked.
    const size_t mark = store_test::log_text().size();
    EXPECT_EQ(run("L"), le8(0));
    EXPECT_EQ(store_test::log_text().find("ERR_@", mark), std::string::npos) << store_test::log_text().substr(mark);
}

TEST_F(CpnlLoad, WrongRunStateLoadsNothing)
{
    struct Case {
        uint32_t flags;
    } cases[] = {{0}, {STAT_TestInitialised | STAT_RunStarted}, {STAT_TestInitialised | STAT_Preview},
                 {STAT_TestInitialised | STAT_PostRun}};
    for (const Case &c : cases) {
        sys_clear_flags(SYS_STATUS_FLAGS, 0xFFFFFFFFu);
        sys_set_flags(SYS_STATUS_FLAGS, c.flags);
        // Taken before the request so that the flags taken after it come from this request.
        sys_take_error_flags();
        bool connected = true;
        EXPECT_EQ(run("L", &connected), "") << std::hex << c.flags;
        EXPECT_FALSE(connected);
        EXPECT_NE(sys_take_error_flags() & ERR_BadRequest, 0u);
    }
}

} // namespace
