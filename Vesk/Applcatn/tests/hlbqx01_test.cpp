// The high-level board module against the simulated board: board memory and its checksum,
// the clock setting shared by the boards, scaling, the scan handler's drop, half block and
// decimation, single samples and zero.
#include "applcatn/devtypes.h"
#include "applcatn/eeprom.h"
#include "applcatn/hlbqx01.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "sim/hlboard.h"
#include "vesk/bdev.h"
#include "vesk/testing/board_rack.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/logbook.h"
#include "vesk/testing/ramdisk_tree.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Each test gets a 1 MiB ramdisk, mapped board registers, an in-process server with a logbook, and
// a rack for two simulated boards in slots 2 and 3. A board only exists once the test calls add.
class Hlb : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = vesk::testing::make_ramdisk_tree("vesk-hlb", 1u << 20);
        ASSERT_FALSE(root_.empty());
        // The ramdisk must be mapped and mounted before add creates the settings files under
        // \system.
        ASSERT_EQ(rdsk_map("/dev/ramdisk"), RDSK_MAP_OK);
        ASSERT_EQ(rdsk_mount(0, nullptr), 1);
        ASSERT_NE(e_reg_map(), nullptr);
        sv = vesk::testing::make_server();
        sys_set_server(sv);
        // The fixture owns the logbook buffer and attaches it to the server. log_text and reported
        // read from it, so the buffer must stay alive until TearDown detaches it.
        logbook.assign(E_LOGBOOK_SIZE, 0);
        e_sv_logbook_attach(logbook.data());
        e_sv_logbook_reset();
        // The error flags are process-wide, so clearing them keeps one test's errors from showing
        // in the next.
        sys_clear_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
        rack = std::make_unique<vesk::testing::BoardRack>(sv);
        for (int i = 0; i < 2; i++) {
            // Calibration set 0 for channel 3 of both models: 1000 counts per volt gives a volt
            // slope of 0.001. The module reads the offset -0.5 back as +0.5 V, which the scaling
            // and zero tests rely on.
            model[i].cal[3].gain[0] = 1000.0f; // 1 mV per count
            model[i].cal[3].offset[0] = -0.5f; // stored inverted: +0.5 V
            // The module takes set 1 (100 counts per volt, a slope of 0.01) when channel 3's range
            // bit is set.
            model[i].cal[3].gain[1] = 100.0f;
            // The identities come back as the serial from HLBQX01_get_board_info.
            model[i].identity = i ? "HLB-SECOND" : "HLB-FIRST";
        }
    }
    // Releases only what add made in slots 2 and 3. Each channel is flushed before its queue is
    // freed, then the board is freed, and the slot is reset so the next test finds it empty.
    void TearDown() override
    {
        for (uint32_t slot : {2u, 3u}) {
            auto *b = static_cast<HLBQX01_Board *>(Sys_SlotArray[slot].object);
            if (b) {
                for (uint32_t ch = 0; ch < HLB_CHANNELS; ch++) {
                    HLBQX01_flush_channel(slot, ch);
                    list_free(b->queue[ch]);
                }
                free(b);
            }
            Sys_SlotArray[slot] = BoardSlot{};
        }
        // Some tests set the 8192 clock option, which is process-wide; clearing it keeps later
        // divider and skip results on the default clock.
        sys_clear_flags(SYS_OPTIONS, OPT_Clock8192);
        sys_clear_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
        // The rack goes before the server it was made with, and the register and ramdisk maps are
        // released last.
        rack.reset();
        e_sv_logbook_attach(nullptr);
        sys_set_server(nullptr);
        vesk::testing::free_server(sv);
        e_reg_unmap();
        rdsk_unmap();
        vesk::testing::remove_tree(root_);
    }
    // A board in slot (2 or 3) with board number = slot - 1 and its settings record.
    HLBQX01_Board *add(uint32_t slot)
    {
        // Slot 2 uses model[0] and slot 3 uses model[1]. The board number is slot - 1, so slot 2
        // is board 1, the number reg() takes.
        SimHighLevelBoard &m = model[slot - 2];
        const uint16_t number = static_cast<uint16_t>(slot - 1);
        std::string mem = m.memory();
        // Each board's memory image goes to the EEPROM at number << 13, 8192 bytes apart: board 1
        // at 8192, board 2 at 16384.
        EXPECT_TRUE(eeprom_write(static_cast<unsigned long>(number) << 13, mem.size(), mem.data()));
        snprintf(Sys_SlotArray[slot].name, SYS_SLOT_NAME_LEN, "HLB_%u", slot);
        Sys_SlotArray[slot].kind = 2;
        Sys_SlotArray[slot].address = static_cast<int16_t>(number);
        // info is 40 + slot, so slot 2 reports board number 42 from get_board_info.
        Sys_SlotArray[slot].info = static_cast<uint16_t>(40 + slot);
        Sys_SlotArray[slot].client = -1;
        char file[32];
        snprintf(file, sizeof file, "\\system\\.HLB_%u", slot);
        // The settings record is created as a ramdisk file named after the slot and zeroed, so
        // every mask, rate and calibration reads 0 until the test writes it.
        EXPECT_NE(rdsk_create(file), nullptr);
        settings[slot - 2] = static_cast<uint8_t *>(rdsk_extend(HLB_SETTINGS_SIZE));
        memset(settings[slot - 2], 0, HLB_SETTINGS_SIZE);
        // HLBQX01_init reads the board memory and slot entry written above, so both must be in
        // place before it runs.
        HLBQX01_init(slot);
        return HLBQX01_get_board(slot);
    }
    // The settings record is raw bytes; memcpy allows any offset without an aligned access.
    void put32(uint32_t slot, uint32_t at, uint32_t v) { memcpy(settings[slot - 2] + at, &v, 4); }
    void putf(uint32_t slot, uint32_t at, float v) { memcpy(settings[slot - 2] + at, &v, 4); }
    float getf(uint32_t slot, uint32_t at)
    {
        float v;
        memcpy(&v, settings[slot - 2] + at, 4);
        return v;
    }
    void channel(uint32_t slot, uint32_t ch, float rate, uint32_t clock, uint32_t decimation)
    {
        // Each channel's record is 100 bytes long, with rate, clock and decimation at fixed
        // offsets inside it.
        putf(slot, HLB_REC_RATE + 100 * ch, rate);
        put32(slot, HLB_REC_CLOCK + 100 * ch, clock);
        put32(slot, HLB_REC_DECIMATION + 100 * ch, decimation);
    }
    // Whether the module reported an error since the last look; the log is emptied. (The
    // flag words need the run's LogBook, which the tests leave unmapped.)
    bool reported()
    {
        // Only errors tagged with this module's file count, so messages from other parts leave the
        // result false.
        const bool r = logged("ERR_@ File Vesk/Applcatn/Hlbqx01");
        e_sv_logbook_reset();
        return r;
    }
    bool logged(const std::string &t) { return vesk::testing::log_text().find(t) != std::string::npos; }
    // A board register's address is the block base, plus one stride per board number, plus the
    // register's offset.
    static uint32_t reg(uint16_t number, uint32_t r) { return HLB_REG_BLOCK + HLB_REG_STRIDE * number + r; }

    std::string root_;
    e_Server *sv = nullptr;
    std::vector<unsigned char> logbook;
    std::unique_ptr<vesk::testing::BoardRack> rack;
    SimHighLevelBoard model[2];
    uint8_t *settings[2] = {};
};

TEST_F(Hlb, CreationWritesRegistersAndChecksTheBoardMemory)
{
    // Only the second model has a bad checksum. So slot 2 must come up clean, and slot 3 must log
    // ERR_BA_2 yet still return a board.
    model[1].bad_checksum = true;
    ASSERT_NE(add(2), nullptr);
    // A fresh board gets range register 0 (no channel on set 1) and control register 4.
    EXPECT_EQ(e_reg_read16(reg(1, HLB_REG_RANGE)), 0);
    EXPECT_EQ(e_reg_read16(reg(1, HLB_REG_CONTROL)), 4);
    EXPECT_FALSE(logged("ERR_@"));
    char version[8] = {}, serial[32] = {};
    uint16_t flag = 9, number = 0;
    HLBQX01_get_board_info(2, version, serial, &flag, &number);
    // The version reads n/a, and flag 0 means the checksum matched. Number 42 is info 40 + slot 2.
    EXPECT_STREQ(version, "n/a");
    EXPECT_STREQ(serial, "HLB-FIRST");
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(number, 42);

    ASSERT_NE(add(3), nullptr); // stays usable
    EXPECT_TRUE(logged("ERR_BA_2 : Slot HLB_3"));
    EXPECT_TRUE(reported());
    HLBQX01_get_board_info(3, version, serial, &flag, &number);
    // Flag 1 marks the board whose memory checksum failed.
    EXPECT_EQ(flag, 1);
    EXPECT_STREQ(serial, "HLB-SECOND");

    // Slot 32 and the empty slot 4 have no board: get_board must return null and report for each.
    struct Case {
        uint32_t slot;
    } bad[] = {{32}, {4}};
    for (const Case &c : bad) {
        e_sv_logbook_reset();
        EXPECT_EQ(HLBQX01_get_board(c.slot), nullptr);
        EXPECT_TRUE(reported()) << c.slot;
    }
    e_sv_logbook_reset();
    // The module refuses channel 16 and logs an error.
    HLBQX01_set_channel_frame_size(2, 16, 4);
    EXPECT_TRUE(logged("ERR_@ File Vesk/Applcatn/Hlbqx01"));
}

TEST_F(Hlb, ClockSettingTakesOneReferenceForAllBoards)
{
    HLBQX01_Board *a = add(2), *b = add(3);
    ASSERT_TRUE(a && b);
    // Word 0 is the channel mask for selector 1. Here 0x3 enables channels 0 and 1 on slot 2, and
    // 0x1 enables channel 0 on slot 3.
    put32(2, 0, 0x3);
    put32(3, 0, 0x1);
    channel(2, 0, 2500.0f, 40, 2);
    channel(2, 1, 2500.0f, 40, 2);
    // Slot 3 asks for 1250 instead of 2500. The module reports the mismatch, and the loop checks
    // that both boards still end on one reference: 2500, divider 4, decimation 2.
    channel(3, 0, 1250.0f, 80, 2); // another rate
    // Mask 0xC selects slots 2 and 3; bit n stands for slot n.
    HLBQX01_configure_channels(0xC, 1);
    EXPECT_TRUE(reported());
    for (HLBQX01_Board *x : {a, b}) {
        EXPECT_EQ(x->sample_rate, 2500.0f);
        EXPECT_EQ(x->divider, 4u);
        EXPECT_EQ(x->decimation, 2u);
    }
    // The shared divider register holds divider - 1, so 4 is written as 3 (and 5 as 4 in the clock
    // register test).
    EXPECT_EQ(e_reg_read16(SYS_REG_HLB_DIVIDER), 3);

    // With the 8192 clock option, a clock value of 48 gives the same divider 4 that 40 gives on
    // the default clock. All three channels agree, so nothing is logged.
    sys_set_flags(SYS_OPTIONS, OPT_Clock8192);
    channel(3, 0, 2500.0f, 48, 2);
    channel(2, 0, 2500.0f, 48, 2);
    channel(2, 1, 2500.0f, 48, 2);
    e_sv_logbook_reset();
    HLBQX01_configure_channels(0xC, 1);
    EXPECT_FALSE(logged("ERR_@"));
    EXPECT_EQ(b->divider, 4u);

    // A clock value below one divider step would make a divider of 0.
    channel(2, 0, 2500.0f, 5, 2);
    channel(2, 1, 2500.0f, 5, 2);
    channel(3, 0, 2500.0f, 5, 2);
    e_sv_logbook_reset();
    HLBQX01_configure_channels(0xC, 1);
    EXPECT_TRUE(reported());
    // After the refusal the divider keeps its last good value, 4.
    EXPECT_EQ(b->divider, 4u);
    e_sv_logbook_reset();
    // Selector 3 is outside 1 and 2 and is reported too.
    HLBQX01_configure_channels(0xC, 3);
    EXPECT_TRUE(reported());
}

TEST_F(Hlb, ScalingChoosesTheCalibrationSetAndTheRangeBit)
{
    HLBQX01_Board *b = add(2);
    ASSERT_NE(b, nullptr);
    // Enables channel 3 in word 0 (selector 1) and writes its transducer slope 2 and offset 1 into
    // its calibration entry; entries are 24 bytes per channel.
    put32(2, 0, 1u << 3);
    putf(2, HLB_CAL_AT + 24 * 3 + HLB_CAL_SLOPE, 2.0f);
    putf(2, HLB_CAL_AT + 24 * 3 + HLB_CAL_OFFSET, 1.0f);
    HLBQX01_load_channel_scaling(1u << 2, 1);
    // From the model: volt slope 1/1000 = 0.001 and volt offset +0.5. So the engineering slope is
    // 2 x 0.001 = 0.002 and the offset is 2 x 0.5 + 1 = 2.0.
    EXPECT_FLOAT_EQ(b->volt_slope[3], 0.001f);
    EXPECT_FLOAT_EQ(b->volt_offset[3], 0.5f);
    EXPECT_FLOAT_EQ(b->eng_slope[3], 0.002f);
    EXPECT_FLOAT_EQ(b->eng_offset[3], 2.0f);
    EXPECT_EQ(e_reg_read16(reg(1, HLB_REG_RANGE)), 0);
    b->captured[3] = 1000;
    // 1000 counts x 0.002 + 2.0 = 4.0.
    EXPECT_FLOAT_EQ(HLBQX01_get_channel_value(2, 3), 4.0f);
    float v = 4.0f;
    HLBQX01_unscale_value(2, 3, &v);
    // Going back through slope 2 and offset 1: (4.0 - 1) / 2 = 1.5.
    EXPECT_FLOAT_EQ(v, 1.5f);

    // A range entry of 1 picks calibration set 1 (slope 0.01) and sets bit 3, channel 3's bit, in
    // the range register.
    put32(2, HLB_CAL_AT + 24 * 3 + HLB_CAL_RANGE, 1);
    HLBQX01_load_channel_scaling(1u << 2, 1);
    EXPECT_FLOAT_EQ(b->volt_slope[3], 0.01f);
    EXPECT_EQ(e_reg_read16(reg(1, HLB_REG_RANGE)), 1u << 3);

    b->eng_slope[5] = 0.001f;
    b->eng_offset[5] = 0;
    float lo = 0, hi = 0;
    HLBQX01_get_channel_range(2, 5, &lo, &hi);
    // The span is the 16-bit count range -32768..32767 times the slope 0.001.
    EXPECT_FLOAT_EQ(lo, -32.768f);
    EXPECT_FLOAT_EQ(hi, 32.767f);
    b->eng_slope[5] = -0.001f;
    HLBQX01_get_channel_range(2, 5, &lo, &hi);
    // With a negative slope the ends are swapped so lo stays the smaller: 32767 x -0.001 =
    // -32.767.
    EXPECT_FLOAT_EQ(lo, -32.767f);
    b->xdcr_slope[5] = 0;
    v = 3.0f;
    HLBQX01_unscale_value(2, 5, &v);
    // A zero transducer slope yields 0 instead of a division by it.
    EXPECT_EQ(v, 0.0f);
}

// A selector other than 1 or 2 is a bad request that changes no scale.
TEST_F(Hlb, ScalingRefusesSelectorsOtherThanOneOrTwo)
{
    HLBQX01_Board *b = add(2);
    ASSERT_NE(b, nullptr);
    // Word 4 is the mask for selector 2, so only that selector finds channel 3.
    put32(2, 4, 1u << 3);
    putf(2, HLB_CAL_AT + 24 * 3 + HLB_CAL_SLOPE, 2.0f);
    for (uint32_t selector : {0u, 3u}) {
        HLBQX01_load_channel_scaling(1u << 2, selector);
        EXPECT_TRUE(reported()) << selector;
        // A refused selector leaves the engineering slope at its starting 0.
        EXPECT_EQ(b->eng_slope[3], 0.0f) << selector;
    }
    HLBQX01_load_channel_scaling(1u << 2, 2);
    EXPECT_FALSE(reported());
    // Selector 2 gives 2 x 0.001.
    EXPECT_FLOAT_EQ(b->eng_slope[3], 0.002f);
}

TEST_F(Hlb, DropFlagSkipsTheScansBeforeZero)
{
    HLBQX01_Board *b = add(2);
    ASSERT_NE(b, nullptr);
    // Fields: clock option, divider, drop flag, then the expected skip count and half-block flag.
    // On the default clock the skip is 10000 / divider / 2: divider 4 gives 1250, and divider 3
    // gives 1666.67, so 1666 plus the half flag. The 8192 option with divider 4 gives 1280.
    // Without the drop flag, two scans are still skipped.
    struct Case {
        bool clock8192;
        uint32_t divider, drop, skip;
        uint16_t half;
    } cases[] = {{false, 4, 1, 1250, 0}, {false, 3, 1, 1666, 1}, {true, 4, 1, 1280, 0}, {false, 4, 0, 2, 0}};
    for (const Case &c : cases) {
        if (c.clock8192)
            sys_set_flags(SYS_OPTIONS, OPT_Clock8192);
        else
            sys_clear_flags(SYS_OPTIONS, OPT_Clock8192);
        b->divider = c.divider;
        HLBQX01_start_channels(1u << 2, 1, c.drop);
        EXPECT_EQ(b->blocks_to_skip, c.skip) << c.divider;
        EXPECT_EQ(b->half_block, c.half) << c.divider;
        // Stopping between cases means each start begins from a stopped board.
        HLBQX01_stop_channels(1u << 2);
    }
    // Never configured: nothing to divide by.
    b->divider = 0;
    e_sv_logbook_reset();
    HLBQX01_start_channels(1u << 2, 1, 1);
    // A start with divider 0 is reported.
    EXPECT_TRUE(reported());
}

TEST_F(Hlb, DecimationKeepsEveryThirdRowAcrossScans)
{
    HLBQX01_Board *b = add(2);
    ASSERT_NE(b, nullptr);
    // Only channel 0, in frames of 3 samples, keeping one row in three.
    b->decimation = 3;
    HLBQX01_enable_channels(2, 1u << 0);
    HLBQX01_set_channel_frame_size(2, 0, 3);
    // Even with drop flag 0, the start skips the first two scans.
    HLBQX01_start_channels(1u << 2, 1, 0);
    // number_rows makes each row's sample equal to its row number, so the kept rows can be read
    // off the frame.
    model[0].number_rows = true;
    // 12 rows at divider 1 arrive as 6 scans of 2 rows each.
    std::vector<std::string> scans = model[0].clock(2 * 6, 1); // rows 0..11
    ASSERT_EQ(scans.size(), 6u);
    // The first two scans are dropped; the rest hold rows 4..11.
    for (const std::string &s : scans)
        HLBQX01_handle_data(2, s.data());
    // Rows 4 to 11 survive the skip. Keeping every third from the first gives 4, 7 and 10, which
    // fill the frame of 3 as sequence 0; the other rows make no second frame.
    DataFrame *f = HLBQX01_read_frame(2, 0);
    ASSERT_NE(f, nullptr);
    const int16_t *v = static_cast<const int16_t *>(f->samples);
    // Scan 1: row 0, scan 2: row 1, scan 3: none, scan 4: row 0.
    EXPECT_EQ(v[0], 4);
    EXPECT_EQ(v[1], 7);
    EXPECT_EQ(v[2], 10);
    EXPECT_EQ(f->sequence, 0u);
    frame_free(f);
    EXPECT_EQ(HLBQX01_read_frame(2, 1), nullptr);
}

TEST_F(Hlb, HalfBlockKeepsOnlyTheSecondRowAndClosedFramesDropData)
{
    HLBQX01_Board *b = add(2);
    ASSERT_NE(b, nullptr);
    // Divider 3 gives 1666.67 scans, so the start sets the half-block flag. The skip is then
    // zeroed so no scan is dropped.
    b->divider = 3;
    HLBQX01_enable_channels(2, 1u << 1);
    HLBQX01_start_channels(1u << 2, 1, 1); // 10000 / 3: 1666 scans and a half
    ASSERT_EQ(b->half_block, 1);
    b->blocks_to_skip = 0;
    model[0].number_rows = true;
    // 12 rows at divider 3 arrive as 2 scans.
    std::vector<std::string> scans = model[0].clock(3 * 4, 3);
    ASSERT_EQ(scans.size(), 2u);
    // Channel 1 is enabled but has no frame size yet, so no fill frame exists and the scan's data
    // are dropped.
    HLBQX01_handle_data(2, scans[0].data()); // frames closed: dropped
    EXPECT_EQ(b->fill[1], nullptr);
    // The half flag is set again before the same data are fed a second time.
    b->half_block = 1;
    HLBQX01_set_channel_frame_size(2, 1, 3);
    HLBQX01_handle_data(2, scans[0].data());
    HLBQX01_handle_data(2, scans[1].data());
    DataFrame *f = HLBQX01_read_frame(2, 1);
    ASSERT_NE(f, nullptr);
    const int16_t *v = static_cast<const int16_t *>(f->samples);
    // The kept rows give 1, 2 and 3, which fill the frame of 3.
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], 3);
    frame_free(f);
    EXPECT_EQ(HLBQX01_read_frame(2, 0), nullptr); // not started
}

// Sends the model's scans of each main loop pass to the module, as the "HiLev_" reader does.
struct Feeder {
    // The model to clock, the slot its scans go to, and the divider to clock it at.
    SimHighLevelBoard *model;
    uint32_t slot, divider;
    // Pass hook: each main loop pass clocks 1000 rows at the divider and hands every scan to the
    // module. A routine that waits on passes therefore sees data arrive.
    static int feed(e_Server *, void *arg, void *)
    {
        auto *f = static_cast<Feeder *>(arg);
        for (const std::string &s : f->model->clock(1000, f->divider))
            HLBQX01_handle_data(f->slot, s.data());
        return 0;
    }
};

TEST_F(Hlb, ZeroMovesTheTransducerOffsetToTheZeroValue)
{
    HLBQX01_Board *b = add(2);
    ASSERT_NE(b, nullptr);
    // Channel 3 is enabled for selector 1 (word 0) and selector 2 (word 4).
    put32(2, 0, 1u << 3);
    put32(2, 4, 1u << 3);
    channel(2, 3, 2500.0f, 40, 1);
    putf(2, HLB_CAL_AT + 24 * 3 + HLB_CAL_SLOPE, 2.0f);
    putf(2, HLB_CAL_AT + 24 * 3 + HLB_CAL_OFFSET, 1.0f);
    // The zero value: after zeroing, channel 3 must read 10 at its present input.
    putf(2, HLB_REC_ZERO + 100 * 3, 10.0f);
    HLBQX01_configure_channels(1u << 2, 1);
    model[0].counts[3] = 1500; // 1.5 V + 0.5 V = 2 V
    Feeder feeder{&model[0], 2, 4};
    // Zeroing waits through main loop passes, so the feeder is hooked only around that call.
    e_sv_hook_add(sv, &sv->pass_hooks, Feeder::feed, &feeder, 0);
    HLBQX01_zero_channels(1u << 2);
    e_sv_hook_remove(sv, &sv->pass_hooks, Feeder::feed, &feeder);
    EXPECT_FALSE(logged("ERR_@"));
    // Zeroing leaves the board stopped with no channel active.
    EXPECT_EQ(b->run_mode, 0u);
    EXPECT_EQ(b->active_mask, 0u);
    // 2 V now reads 10.
    EXPECT_FLOAT_EQ(getf(2, HLB_CAL_AT + 24 * 3 + HLB_CAL_OFFSET), 10.0f - 2.0f * 2.0f);
    // The offset became 10 - 2 x 2 = 6. Reloaded, 2 V gives 2 x 2 + 6 = 10.
    HLBQX01_load_channel_scaling(1u << 2, 1);
    EXPECT_FLOAT_EQ(HLBQX01_get_channel_value(2, 3), 10.0f);
}

TEST_F(Hlb, SampleWaitTimesOutWithoutScans)
{
    HLBQX01_Board *b = add(2);
    ASSERT_NE(b, nullptr);
    b->sample_rate = 0.5f; // (2 s x 1000 + 5000) / 50 polls
    // Run mode 2 is sample mode. No feeder is hooked, so no scan ever arrives.
    HLBQX01_start_channels(1u << 2, 2, 0);
    HLBQX01_sample_channels(1u << 2);
    // The wait gives up after 1 / 0.5 Hz = 2 s, i.e. (2000 + 5000) / 50 = 140 polls, then logs
    // ERR_BA_1 for the slot.
    EXPECT_TRUE(logged("ERR_BA_1 : Slot HLB_2"));
    EXPECT_TRUE(reported());
    e_sv_logbook_reset();
    // Slot 5 has no board.
    HLBQX01_sample_channels(1u << 5);
    EXPECT_TRUE(reported());
}

TEST_F(Hlb, ClockRegistersSetTheRateOfEveryChannel)
{
    HLBQX01_Board *b = add(2);
    ASSERT_NE(b, nullptr);
    // Divider 5 and range register value 0x0101.
    HLBQX01_ClockRecord r{5, 0x0101};
    HLBQX01_set_clock_registers(2, &r);
    EXPECT_EQ(e_reg_read16(SYS_REG_HLB_DIVIDER), 4);
    EXPECT_EQ(e_reg_read16(reg(1, HLB_REG_RANGE)), 0x0101);
    // 10000 / 5 = 2000 Hz is stored for every channel; 15 is the last one checked.
    EXPECT_FLOAT_EQ(getf(2, HLB_REC_RATE + 100 * 15), 2000.0f);
    HLBQX01_prepare_reset(1u << 2);
    // Preparing the reset writes 1 to the board's reset register.
    EXPECT_EQ(e_reg_read16(reg(1, HLB_REG_RESET)), 1);
    // The range register is cleared so that end_reset has to write it again.
    e_reg_write16(reg(1, HLB_REG_RANGE), 0);
    HLBQX01_end_reset(1u << 2);
    EXPECT_EQ(e_reg_read16(reg(1, HLB_REG_RANGE)), 0x0101);
    // Ending the reset restores the range and sets one scan to skip.
    EXPECT_EQ(b->blocks_to_skip, 1u);
    r.divider = 0;
    e_sv_logbook_reset();
    HLBQX01_set_clock_registers(2, &r);
    EXPECT_TRUE(reported());
}

TEST_F(Hlb, ScansThroughTheHighLevelReaderFillScaledFrames)
{
    HLBQX01_Board *b = add(2);
    ASSERT_NE(b, nullptr);
    // Channel 3 on selector 1 with transducer slope 1 and offset 0, so its value is in volts.
    put32(2, 0, 1u << 3);
    channel(2, 3, 2500.0f, 40, 1);
    putf(2, HLB_CAL_AT + 24 * 3 + HLB_CAL_SLOPE, 1.0f);
    HLBQX01_configure_channels(1u << 2, 1);
    HLBQX01_load_channel_scaling(1u << 2, 1);
    int sp[2];
    // The data come through a real socket: one end becomes the server's client, and the test
    // writes to the other end.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
    e_Client *c = e_sv_new_client(sv, sp[0]);
    // The connector name marks the client as a high-level reader. sv_hlb_setup then sets it up, so
    // the client is looked up again by id.
    c->connector = strdup("HiLev_1");
    ASSERT_EQ(sv_hlb_setup(sv, c->client_id), 1);
    c = e_sv_client(sv, c->client_id);
    // Links the reader to slot 2 so its scans go to that board.
    c->board_slot = 2;
    HLBQX01_enable_channels(2, 1u << 3);
    HLBQX01_set_channel_frame_size(2, 3, 4);
    HLBQX01_start_channels(1u << 2, 1, 0);
    model[0].counts[3] = 250;
    std::string bytes;
    // 32 rows at divider 4 make 4 scans. With drop flag 0 the start skips two, and the two kept
    // fill the frame of 4.
    for (const std::string &s : model[0].clock(4 * 8, 4)) // 2 dropped, 2 kept
        bytes += s;
    ASSERT_EQ(bytes.size(), 4u * HLB_SCAN_SIZE);
    // All four scans go in one write and are taken in by the single e_sv_read_client call.
    ASSERT_EQ(write(sp[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    e_sv_read_client(sv, c->client_id);
    // Timeout 0: the frame must already exist after that one read.
    DataFrame *f = HLBQX01_wait_frame(2, 3, 0.0f);
    ASSERT_NE(f, nullptr);
    DataFrame *v = HLBQX01_scale_frame(2, 3, 1, f);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->count, 4u);
    // 250 counts x 0.001 + 0.5 = 0.75 V at slope 1.
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_FLOAT_EQ(static_cast<float *>(v->samples)[i], 0.75f); // 0.25 V + 0.5 V
    frame_free(v);
    frame_free(f);
    HLBQX01_stop_channels(1u << 2);
    EXPECT_FALSE(logged("ERR_@"));
    // Deleting the client gives up its end of the socket; the test closes the other end.
    e_sv_delete_client(sv, c->client_id);
    close(sp[1]);
}

} // namespace
