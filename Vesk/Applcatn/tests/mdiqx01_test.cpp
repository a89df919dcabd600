// The recorder interface board module against the simulated board: its commands and the
// refused recorder start.
#include "applcatn/mdiqx01.h"
#include "cmdboard_fixture.h"
#include "sim/digboards.h"

#include <stdlib.h>

namespace {

class Mdi : public CmdBoardTest {
protected:
    // The fixture is built on the command board base, which is given this module's path.
    Mdi() : CmdBoardTest("Vesk/Applcatn/Mdiqx01") {}
    void release() override
    {
        // The object is freed only while slot 2 still holds kind 20. The pointer is cleared either
        // way, so the next test never finds a stale object in the slot.
        if (Sys_SlotArray[2].kind == 20)
            free(Sys_SlotArray[2].object);
        Sys_SlotArray[2].object = nullptr;
    }
    vesk::testing::BoardRack::Board &board()
    {
        // Slot 2 gets kind 20 and the serial row. The simulated recorder firmware is attached
        // before MDIQX01_init, so the commands the init sends reach the simulator and are kept in
        // the transcript.
        auto &b = rack->add(2, 20, "MDI_2", nullptr, 16, row("QXMDI.01-0003"));
        b.model.firmware = std::make_unique<SimMdiFirmware>();
        MDIQX01_init(2);
        return b;
    }
    // The static_cast holds only for boards made by board(), whose firmware is always a
    // SimMdiFirmware.
    SimRecorder &recorder(vesk::testing::BoardRack::Board &b) { return static_cast<SimMdiFirmware &>(*b.model.firmware).recorder; }
};

TEST_F(Mdi, CreationEnablesTheInterfaceWithItsClockOff)
{
    auto &b = board();
    EXPECT_EQ(b.model.transcript, (Lines{"SET LUN=MDINTF DRAVON_INTERFACE_ENABLE=ON", "SET LUN=MDINTF DRAVON_CLOCK=OFF",
                                         "SET LUN=MDINTF DRAVON_RECORD_MODE=0"}));
    char version[16], serial[16];
    MDIQX01_get_board_info(2, version, serial);
    EXPECT_STREQ(version, "v3.0");
    EXPECT_STREQ(serial, "QXMDI.01-0003");
    EXPECT_TRUE(recorder(b).enabled);
    EXPECT_FALSE(bad());
}

TEST_F(Mdi, ClockSettingGoesToTheBoardAndSendsNoEnable)
{
    auto &b = board();
    // This marks the transcript length, so only the commands sent after creation are compared.
    size_t from = b.model.transcript.size();
    MDIQX01_dravon_set_clock(2, 10000, 5);
    MDIQX01_dravon_set_record_mode(2, 3);
    EXPECT_EQ(since(b.model.transcript, from),
              (Lines{"SET CLOCKS_BEFORE_ZERO=10000", "SET LUN=MDINTF DRAVON_SAMPLE_RATE_DIVIDER=5",
                     "SET LUN=MDINTF DRAVON_RECORD_MODE=3"}));
    EXPECT_EQ(recorder(b).clocks_before_zero, 10000);
    EXPECT_EQ(recorder(b).divider, 5);
    EXPECT_EQ(recorder(b).record_mode, 3);
    EXPECT_FALSE(bad());
}

TEST_F(Mdi, RefusedStartIsABadRequestAndLeavesTheClockOn)
{
    auto &b = board();
    // The first start is accepted: the clock goes on and one test start is counted.
    MDIQX01_dravon_start(2);
    EXPECT_TRUE(recorder(b).clock_on);
    EXPECT_EQ(recorder(b).test_starts, 1);
    EXPECT_FALSE(bad());
    MDIQX01_dravon_stop(2);
    EXPECT_FALSE(recorder(b).clock_on);
    // With refusal set, the second start is reported as a bad request. The clock stays on and
    // TEST_START is still the last command sent.
    recorder(b).refuse_test_start = true;
    MDIQX01_dravon_start(2);
    EXPECT_TRUE(bad());
    EXPECT_TRUE(recorder(b).clock_on);
    EXPECT_EQ(b.model.transcript.back(), "TEST_START");
}

TEST_F(Mdi, OnlyTheRecorderInterfaceKind)
{
    // Slot 3 holds kind 22, not the recorder interface kind. clear() resets the bad flag between
    // checks so each refusal is seen on its own.
    rack->add(3, 22, "DIO_3", nullptr, 16, row("QXDIO.01-1"));
    EXPECT_EQ(MDIQX01_get_board(3), nullptr);
    EXPECT_TRUE(bad());
    clear();
    MDIQX01_init(3);
    EXPECT_TRUE(bad());
    EXPECT_EQ(Sys_SlotArray[3].object, nullptr);
    clear();
    EXPECT_EQ(MDIQX01_get_board(32), nullptr);
    EXPECT_TRUE(bad());
}

} // namespace
