// Remote control and status outputs on the simulated register window, and the recorder
// interface and GPS clock calls by board kind.
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applcatn/app.h"
#include "applcatn/boot.h"
#include "applcatn/pcmcia.h"
#include "applcatn/rdsk.h"
#include "applcatn/remote.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_run.h"
#include "sim/digboards.h"
#include "sim/rack.h"
#include "vesk/bdev.h"
#include "vesk/testing/board_rack.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/run_fixture.h"

namespace {

constexpr uint32_t kInputs = 0x8036, kOutputs = 0x8038;

class Remote : public run_test::SlotsTest {
protected:
    void SetUp() override
    {
        SlotsTest::SetUp();
        ASSERT_NE(e_reg_map(), nullptr);
        // The non-volatile settings (and their output mask) are made at the first read.
        store_test::make_dirs(host("/Vesk"));
        p_ = rdsk_runparms();
        rec_put_u16(p_ + RUNPARMS_REMOTE_MODE, 1);
        p_[RUNPARMS_REMOTE_INPUT] = 3;
        for (uint32_t at : {RUNPARMS_RUN_OUTPUT, RUNPARMS_ERROR_OUTPUT, RUNPARMS_RAMDISK_OUTPUT, RUNPARMS_CARD_OUTPUT})
            p_[at] = 0;
        app_remote_reset();
    }
    void TearDown() override
    {
        e_reg_unmap();
        SlotsTest::TearDown();
    }
    void threshold(uint32_t at, float v)
    {
        uint32_t bits;
        memcpy(&bits, &v, 4);
        rec_put_u32(p_ + at, bits);
    }
    // Fills the RAM disk up to the given free share.
    void leave_free(double percent)
    {
        const uint32_t total = rdsk_vote_total();
        const uint32_t want_used = static_cast<uint32_t>(total * (1.0 - percent / 100.0));
        ASSERT_NE(rdsk_create("\\fill\\x"), nullptr);
        ASSERT_LT(rdsk_vote_used(), want_used);
        ASSERT_NE(rdsk_extend(want_used - rdsk_vote_used()), nullptr);
    }
    uint8_t *p_ = nullptr;
};

struct InputCase {
    unsigned input;
    uint16_t reg;
    int expect;
};

class RemoteInput : public Remote, public ::testing::WithParamInterface<InputCase> {};

TEST_P(RemoteInput, ProcessorBoardInputIsItsBit)
{
    const InputCase c = GetParam();
    p_[RUNPARMS_REMOTE_INPUT] = static_cast<uint8_t>(c.input);
    e_reg_write16(kInputs, c.reg);
    EXPECT_EQ(app_remote_io(0), c.expect);
}

INSTANTIATE_TEST_SUITE_P(, RemoteInput,
                         ::testing::Values(InputCase{3, 0x0004, 1}, InputCase{3, 0xFFFB, 0}, InputCase{1, 0x0001, 1},
                                           InputCase{16, 0x8000, 1}, InputCase{16, 0x7FFF, 0},
                                           InputCase{0, 0xFFFF, 2}, InputCase{17, 0xFFFF, 2},
                                           InputCase{255, 0xFFFF, 2}));

TEST_F(Remote, DioInputWithoutADioBoardIsUnknown)
{
    rec_put_u16(p_ + RUNPARMS_REMOTE_MODE, 2);
    app_remote_set_dio_slot(-1);
    EXPECT_EQ(app_remote_io(1), 2);
    EXPECT_EQ(app_remote_io(0), 2);
    EXPECT_EQ(new_log().find("expmod_send_packet"), std::string::npos);
}

// The DIO board is asked at the first call after a reset and then at every seventeenth;
// the calls between answer unknown. (The board here cannot answer: each question shows
// in the log as a command that found no server.)
TEST_F(Remote, DioInputIsAskedOnceThenSixteenCallsAreUnknown)
{
    rec_put_u16(p_ + RUNPARMS_REMOTE_MODE, 2);
    app_remote_set_dio_slot(4);
    const std::string asked = "expmod_send_packet: no board slot 4";
    EXPECT_EQ(app_remote_io(1), 2);
    EXPECT_EQ(store_test::count_of(new_log(), asked), 1u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(app_remote_io(0), 2);
    EXPECT_EQ(store_test::count_of(new_log(), asked), 1u);
    app_remote_io(0);
    EXPECT_EQ(store_test::count_of(new_log(), asked), 2u);
    // A reset asks at once.
    app_remote_io(0);
    app_remote_io(1);
    EXPECT_EQ(store_test::count_of(new_log(), asked), 3u);
    // An input number outside 1-16 is never asked for.
    p_[RUNPARMS_REMOTE_INPUT] = 0;
    app_remote_io(1);
    EXPECT_EQ(store_test::count_of(new_log(), asked), 3u);
    app_remote_set_dio_slot(-1);
}

TEST_F(Remote, RamDiskLowFollowsTheThreshold)
{
    p_[RUNPARMS_RAMDISK_OUTPUT] = 8;  // bit 7, enabled by the default output mask
    leave_free(10.0);
    threshold(RUNPARMS_RAMDISK_THRESHOLD, 12.5f);
    e_reg_write16(kOutputs, 0);
    app_remote_io(0);
    EXPECT_EQ(e_reg_read16(kOutputs), 0x80);
    threshold(RUNPARMS_RAMDISK_THRESHOLD, 9.5f);
    app_remote_io(0);
    EXPECT_EQ(e_reg_read16(kOutputs), 0);
}

// The remote input asks for a run every fourth tick while it is on; a start the device
// refuses must not use up a run number at each try, in master and in slave mode.
TEST_F(Remote, RefusedRemoteStartsKeepTheRunNumber)
{
    arm_shutdown();
    // Card storage on and no card that carries the configuration's mark: every start is
    // refused before the run begins.
    std::string config(PCMCIA_CONFIG_MIN_SIZE, '\0');
    config[PCMCIA_STORAGE_ON] = 1;
    ASSERT_NE(add_file(PCMCIA_CONFIG_NAME, config), nullptr);
    for (uint32_t sync : {0u, 2u}) {
        SCOPED_TRACE(sync);
        rec_put_u32(p_ + RUNPARMS_SYNC_MODE, sync);
        rec_put_u16(p_ + RUNPARMS_REMOTE_SUSPENDED, 0);
        rec_put_u16(p_ + RUNPARMS_RUN_NUMBER, 5);
        e_reg_write16(kInputs, 0x0004); // input 3 on
        sys_set_flags(SYS_STATUS_FLAGS, STAT_TestInitialised);
        rec_put_u32(rdsk_runreq() + RUNREQ_INITIALISE, 1); // the test stays initialised
        for (int i = 0; i < 12; ++i)
            app_timer_tick();
        ASSERT_FALSE(sys_test_flags(SYS_STATUS_FLAGS, STAT_RunStarted | STAT_PostRun)) << "the start was refused";
        EXPECT_EQ(store_test::count_of(new_log(), "PREP_RunStart #6"), 3u) << "one try every fourth tick";
        EXPECT_EQ(store_test::count_of(new_log(), "PREP_RunStart #7"), 0u);
        forget_log();
        EXPECT_EQ(rec_get_u16(p_ + RUNPARMS_RUN_NUMBER), 5);
        sys_clear_flags(SYS_STATUS_FLAGS, 0xFFFFFFFFu);
        sys_clear_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
    }
}

TEST_F(Remote, OutputsOutsideTheEnableMaskOrOutOfRangeDriveNothing)
{
    arm_shutdown();
    sys_set_flags(SYS_ERROR_FLAGS, ERR_PCMDataLosses);
    p_[RUNPARMS_ERROR_OUTPUT] = 1;  // bit 0: the default mask 992 leaves it off
    e_reg_write16(kOutputs, 0xFFFF);
    app_remote_io(0);
    EXPECT_EQ(e_reg_read16(kOutputs), 0);
    p_[RUNPARMS_ERROR_OUTPUT] = 7;
    app_remote_io(0);
    EXPECT_EQ(e_reg_read16(kOutputs), 0x40);
    p_[RUNPARMS_ERROR_OUTPUT] = 40;  // names no output
    e_reg_write16(kOutputs, 0x1234);
    app_remote_io(0);
    EXPECT_EQ(e_reg_read16(kOutputs), 0x1234);
    sys_clear_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
}

TEST_F(Remote, RunOutputIsOnWhileRequestedAndBlinksWithPeriodTenDuringARun)
{
    arm_shutdown();
    p_[RUNPARMS_RUN_OUTPUT] = 6;  // bit 5
    app_remote_io(0);
    EXPECT_EQ(e_reg_read16(kOutputs), 0);
    sys_set_flags(SYS_STATUS_FLAGS, STAT_RunRequestChanged);
    app_remote_io(0);
    EXPECT_EQ(e_reg_read16(kOutputs), 0x20);
    sys_clear_flags(SYS_STATUS_FLAGS, STAT_RunRequestChanged);
    sys_set_flags(SYS_STATUS_FLAGS, STAT_RunStarted);
    std::string pattern;
    for (int i = 0; i < 20; ++i) {
        app_remote_io(0);
        pattern += e_reg_read16(kOutputs) & 0x20 ? '1' : '0';
    }
    sys_clear_flags(SYS_STATUS_FLAGS, STAT_RunStarted);
    // Whatever the phase at the start, it changes on every fifth call.
    EXPECT_TRUE(pattern == "11111000001111100000" || pattern == "00000111110000011111") << pattern;
}

struct DravonCase {
    uint32_t kind;
    std::vector<const char *> commands;  // what the board receives, in this order
};

// A simulated board of the kind in the slot, its module's object made, within a server of
// the test's own.
class BoardInSlot {
public:
    BoardInSlot(int slot, uint32_t kind, const char *name)
        : sv_(vesk::testing::make_server()), slot_(slot), kind_(kind)
    {
        sys_set_server(sv_);
        rack_ = std::make_unique<vesk::testing::BoardRack>(sv_);
        board_ = &rack_->add(slot, kind, name);
        SimRackBoard spec;
        spec.kind = std::to_string(kind);
        board_->model.firmware = sim_make_firmware(board_->model, spec);
        if (kind == 20)
            MDIQX01_init(static_cast<uint32_t>(slot));
        else if (kind == 22 || kind == 4118)
            DIOQX01_init(static_cast<uint32_t>(slot));
        else
            UDBQX01_init(static_cast<uint32_t>(slot));
        rack_->settle();
        first_ = board_->model.transcript.size();
    }
    ~BoardInSlot()
    {
        void *o = Sys_SlotArray[slot_].object;
        if (kind_ == 22 || kind_ == 4118) {
            for (DioBank &k : static_cast<DioBoard *>(o)->banks) {
                list_free(k.input_queue);
                for (List *q : k.counter_queue)
                    list_free(q);
            }
        } else if (kind_ != 20) {
            for (UdbConnector &k : static_cast<UdbBoard *>(o)->ioc)
                for (UdbChannel &c : k.ch)
                    list_free(c.queue);
        }
        free(o);
        Sys_SlotArray[slot_].object = nullptr;
        rack_.reset();
        sys_set_server(nullptr);
        vesk::testing::free_server(sv_);
    }
    // The commands since the module made its object.
    std::vector<std::string> commands()
    {
        rack_->settle();
        const auto &t = board_->model.transcript;
        return std::vector<std::string>(t.begin() + static_cast<long>(first_), t.end());
    }

private:
    e_Server *sv_;
    int slot_;
    uint32_t kind_;
    std::unique_ptr<vesk::testing::BoardRack> rack_;
    vesk::testing::BoardRack::Board *board_ = nullptr;
    size_t first_ = 0;
};

class RemoteDravon : public Remote, public ::testing::WithParamInterface<DravonCase> {};

TEST_P(RemoteDravon, InterfaceCallsFollowTheBoardKind)
{
    const DravonCase c = GetParam();
    BoardInSlot board(3, c.kind, "REC");
    EXPECT_EQ(dravon_configure(), 0);  // no "\dravon\config"
    std::string config(8, '\0');
    rec_put_u32(reinterpret_cast<uint8_t *>(config.data()), 10240);
    rec_put_u32(reinterpret_cast<uint8_t *>(config.data()) + 4, 4);
    config += "NONE";
    ASSERT_NE(rdsk_create("\\dravon\\config"), nullptr);
    void *d = rdsk_extend(static_cast<uint32_t>(config.size()));
    ASSERT_NE(d, nullptr);
    memcpy(d, config.data(), config.size());
    EXPECT_EQ(dravon_configure(), 0);  // no slot of that name
    memcpy(static_cast<char *>(d) + 8, "REC\0", 4);
    forget_log();
    EXPECT_EQ(dravon_configure(), 1);
    dravon_set_record_mode(1);
    dravon_start();
    dravon_stop();
    EXPECT_TRUE(nothing_reported()) << new_log();
    const std::vector<std::string> sent = board.commands();
    EXPECT_EQ(sent, std::vector<std::string>(c.commands.begin(), c.commands.end()));
}

INSTANTIATE_TEST_SUITE_P(
    , RemoteDravon,
    ::testing::Values(
        DravonCase{20,
                   {"SET LUN=MDINTF DRAVON_CLOCK=OFF", "SET CLOCKS_BEFORE_ZERO=10240",
                    "SET LUN=MDINTF DRAVON_SAMPLE_RATE_DIVIDER=4", "SET LUN=MDINTF DRAVON_RECORD_MODE=1",
                    "SET LUN=MDINTF DRAVON_CLOCK=ON", "TEST_START", "SET LUN=MDINTF DRAVON_CLOCK=OFF"}},
        DravonCase{22,
                   {"SET LUN=MDINTF DRAVON_CLOCK=OFF", "SET LUN=MDINTF CLOCKS_BEFORE_ZERO=10240",
                    "SET LUN=MDINTF DRAVON_SAMPLE_RATE_DIVIDER=4", "SET LUN=MDINTF DRAVON_INTERFACE_ENABLE=ON",
                    "SET LUN=MDINTF DRAVON_RECORD_MODE=1", "SET LUN=MDINTF DRAVON_CLOCK=ON", "TEST_START",
                    "SET LUN=MDINTF DRAVON_CLOCK=OFF"}},
        DravonCase{4118,
                   {"SET LUN=MDINTF DRAVON_CLOCK=OFF", "SET LUN=MDINTF CLOCKS_BEFORE_ZERO=10240",
                    "SET LUN=MDINTF DRAVON_SAMPLE_RATE_DIVIDER=4", "SET LUN=MDINTF DRAVON_INTERFACE_ENABLE=ON",
                    "SET LUN=MDINTF DRAVON_RECORD_MODE=1", "SET LUN=MDINTF DRAVON_CLOCK=ON", "TEST_START",
                    "SET LUN=MDINTF DRAVON_CLOCK=OFF"}},
        // The universal board's recorder is not stopped at the end of the test.
        DravonCase{24,
                   {"SET LUN=MDINTF DRAVON_CLOCK=OFF", "SET LUN=MDINTF CLOCKS_BEFORE_ZERO=10240",
                    "SET LUN=MDINTF DRAVON_SAMPLE_RATE_DIVIDER=4", "SET LUN=MDINTF DRAVON_INTERFACE_ENABLE=ON",
                    "SET LUN=MDINTF DRAVON_RECORD_MODE=1", "SET LUN=MDINTF DRAVON_CLOCK=ON", "TEST_START"}}));

TEST_F(Remote, GpsClockOfTheNamedSlot)
{
    BoardInSlot board(2, 22, "GPS_1");
    gps_timing_start();
    EXPECT_EQ(board.commands().size(), 0u);
    memcpy(p_ + RUNPARMS_GPS_SLOT, "GPS_1", 6);
    gps_timing_start();
    gps_timing_stop();
    EXPECT_TRUE(nothing_reported()) << new_log();
    EXPECT_EQ(board.commands(),
              (std::vector<std::string>{"SET LUN=TIMING CLOCK_RUN=OFF MODE=GPS SYNC_CLOCK_RATE=100000",
                                        "SET LUN=TIMING MASTER_SAMPLE_RATE_DIVIDER=10", "SET LUN=TIMING CLOCK_RUN=ON",
                                        "SET LUN=TIMING MODE=GPS_NO_DRIVE", "SET LUN=TIMING CLOCK_RUN=OFF"}));
    memset(p_ + RUNPARMS_GPS_SLOT, 0, RUNPARMS_GPS_SLOT_LEN);
}

}  // namespace
