// Remote control and status outputs on the simulated register window, and the recorder
// interface and GPS clock calls by board kind.
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applcatn/boot.h"
#include "applcatn/rdsk.h"
#include "applcatn/remote.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_run.h"
#include "vesk/bdev.h"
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
    std::vector<const char *> calls;
};

class RemoteDravon : public Remote, public ::testing::WithParamInterface<DravonCase> {};

TEST_P(RemoteDravon, InterfaceCallsFollowTheBoardKind)
{
    const DravonCase c = GetParam();
    EXPECT_EQ(dravon_configure(), 0);  // no "\dravon\config"
    Sys_SlotArray[3].kind = c.kind;
    memcpy(Sys_SlotArray[3].name, "REC", 4);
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
    // The slot holds no board object: each call reaches the family's own code, which
    // refuses it at one place; no call goes to another family.
    const std::string log = new_log();
    std::string family(c.calls[0], 7);  // "MDIQX01" and so on: the source is "Mdiqx01"
    for (size_t i = 1; i < family.size(); ++i)
        family[i] = static_cast<char>(tolower(static_cast<unsigned char>(family[i])));
    const size_t mine = store_test::count_of(log, "ERR_@ File Vesk/Applcatn/" + family + " ");
    EXPECT_GE(mine, c.calls.size()) << log;
    EXPECT_EQ(store_test::count_of(log, "ERR_@ File "), mine) << log;
}

INSTANTIATE_TEST_SUITE_P(
    , RemoteDravon,
    ::testing::Values(DravonCase{20, {"MDIQX01_dravon_stop", "MDIQX01_dravon_set_clock", "MDIQX01_dravon_set_record_mode",
                                      "MDIQX01_dravon_start", "MDIQX01_dravon_stop"}},
                      DravonCase{22, {"DIOQX01_dravon_stop", "DIOQX01_dravon_enable", "DIOQX01_dravon_set_record_mode",
                                      "DIOQX01_dravon_start", "DIOQX01_dravon_stop"}},
                      DravonCase{4118, {"DIOQX01_dravon_stop", "DIOQX01_dravon_enable"}},
                      DravonCase{24, {"UDBQX01_dravon_stop", "UDBQX01_dravon_enable", "UDBQX01_dravon_set_record_mode",
                                      "UDBQX01_dravon_start"}}));

TEST_F(Remote, GpsClockOfTheNamedSlot)
{
    gps_timing_start();
    EXPECT_EQ(new_log().find("gps_timing"), std::string::npos);
    Sys_SlotArray[2].kind = 22;
    memcpy(Sys_SlotArray[2].name, "GPS_1", 6);
    memcpy(p_ + RUNPARMS_GPS_SLOT, "GPS_1", 6);
    // Slot 2 holds no DIO board object: the start and the stop each reach the DIO
    // board's code, which refuses them.
    forget_log();
    gps_timing_start();
    gps_timing_stop();
    EXPECT_EQ(store_test::count_of(new_log(), "ERR_@ File Vesk/Applcatn/Dioqx01"), 2u) << new_log();
    memset(p_ + RUNPARMS_GPS_SLOT, 0, RUNPARMS_GPS_SLOT_LEN);
}

}  // namespace
