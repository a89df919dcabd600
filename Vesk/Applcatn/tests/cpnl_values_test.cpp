// The ControlPanel's live value and board letters: requests that are refused before any
// board operation runs (a board operation of the wrong family would shut the device down).
#include <gtest/gtest.h>

#include <string>

#include "applcatn/cpnl.h"
#include "cmdboard_fixture.h"
#include "link_pair.h"

using namespace link_test;

namespace {

class CpnlValues : public CmdBoardTest {
protected:
    CpnlValues() : CmdBoardTest(CPNL_SOURCE) {}
    void TearDown() override
    {
        for (BoardSlot &s : Sys_SlotArray)
            s = BoardSlot{};
        CmdBoardTest::TearDown();
    }
    void board(int slot, uint32_t kind, const char *name)
    {
        BoardSlot &s = Sys_SlotArray[slot];
        s = BoardSlot{};
        snprintf(s.name, sizeof s.name, "%s", name);
        s.kind = kind;
    }
    size_t board_errors()
    {
        const std::string log = vesk::testing::log_text(), mark = "ERR_@ File ";
        size_t n = 0;
        for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
            if (log.compare(at + mark.size(), strlen(CPNL_SOURCE), CPNL_SOURCE) != 0)
                n++;
        return n;
    }
};

std::string group(const char *name, uint32_t word0)
{
    std::string g = text(name) + le32(word0);
    for (int i = 1; i < CPNL_MASK_WORDS; i++)
        g += le32(0);
    return g + text("");
}

TEST_F(CpnlValues, BadRequestsCloseTheSessionWithoutBoardOperations)
{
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
    for (const std::string &c : cases) {
        Pair p;
        p.send(c + end);
        cpnl_main(&p.c);
        EXPECT_FALSE(link_connected(&p.c)) << c;
        EXPECT_EQ(p.reply(), "") << c;
    }
    EXPECT_EQ(board_errors(), 0u);
}

} // namespace
