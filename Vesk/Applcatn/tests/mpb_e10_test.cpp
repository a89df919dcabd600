// The processor board module: register programming, start timing, the two data handlers,
// scaling with missing counts, and single values.
#include "applcatn/mpb_e10.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "vesk/bdev.h"
#include "vesk/testing/board_rack.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/logbook.h"
#include "vesk/testing/ramdisk_tree.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// SetUp maps and mounts a 1 MiB ramdisk tree, maps the registers, installs an in-process server
// and a logbook, then adds a rack and a processor board in slot 0. That board's zeroed settings
// record is s. TearDown undoes these steps in reverse order.
class Mpb : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = vesk::testing::make_ramdisk_tree("vesk-mpb", 1u << 20);
        ASSERT_FALSE(root_.empty());
        ASSERT_EQ(rdsk_map("/dev/ramdisk"), RDSK_MAP_OK);
        ASSERT_EQ(rdsk_mount(0, nullptr), 1);
        ASSERT_NE(e_reg_map(), nullptr);
        sv = vesk::testing::make_server();
        sys_set_server(sv);
        logbook.assign(E_LOGBOOK_SIZE, 0);
        e_sv_logbook_attach(logbook.data());
        e_sv_logbook_reset();
        rack = std::make_unique<vesk::testing::BoardRack>(sv);
        b = add_board(0, &s);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(s, nullptr);
        e_sv_logbook_reset(); // the missing settings file of the init is not what is tested
    }
    void TearDown() override
    {
        free_board(0);
        // Some tests set the 8192 clock option. It is cleared here so it does not carry into the
        // next test's setup.
        sys_clear_flags(SYS_OPTIONS, OPT_Clock8192);
        rack.reset();
        e_sv_logbook_attach(nullptr);
        sys_set_server(nullptr);
        vesk::testing::free_server(sv);
        e_reg_unmap();
        rdsk_unmap();
        vesk::testing::remove_tree(root_);
    }
    // A processor board in the slot, made as the boot makes it, and its settings record
    // (zeroed) in *record.
    static MPB_E10_Board *add_board(uint32_t slot, uint8_t **record)
    {
        snprintf(Sys_SlotArray[slot].name, SYS_SLOT_NAME_LEN, "MPB_%u", slot);
        // Kind 255 and client -1 are set before MPB_E10_init, in the same way the boot fills the
        // slot.
        Sys_SlotArray[slot].kind = 255;
        Sys_SlotArray[slot].client = -1;
        MPB_E10_init(slot, 7, nullptr);
        // The settings file name is built from the slot name, for example "\\system\\.MPB_0". The
        // record is an extent of MPB_SETTINGS_SIZE bytes, zeroed, or null when the file cannot be
        // created.
        const std::string file = "\\system\\." + std::string(Sys_SlotArray[slot].name);
        *record = rdsk_create(file.c_str()) ? static_cast<uint8_t *>(rdsk_extend(MPB_SETTINGS_SIZE)) : nullptr;
        if (*record)
            memset(*record, 0, MPB_SETTINGS_SIZE);
        return MPB_E10_get_board(slot);
    }
    // The board of the slot and its frames freed, the slot emptied.
    static void free_board(uint32_t slot)
    {
        MPB_E10_Board *board = MPB_E10_get_board(slot);
        // Every kind bit from 2 to 512 is flushed, so queued frames are freed before the queues
        // and the board itself.
        for (uint32_t k : {2u, 4u, 8u, 16u, 32u, 64u, 128u, 256u, 512u})
            MPB_E10_flush_channel(slot, k);
        list_free(board->input_queue);
        for (auto *q : board->counter_queue)
            list_free(q);
        free(board);
        // The slot is reset to a default BoardSlot so a later add_board finds it empty.
        Sys_SlotArray[slot] = BoardSlot{};
    }
    void put32(uint32_t at, uint32_t v) { memcpy(s + at, &v, 4); }
    void putf(uint32_t at, float v) { memcpy(s + at, &v, 4); }
    // This gives the offset of field f in counter j's settings block. For j = 2 it is
    // MPB_SET_COUNTER_AT + 2 * MPB_SET_COUNTER_SIZE + f.
    static uint32_t counter(uint32_t j, uint32_t f) { return MPB_SET_COUNTER_AT + MPB_SET_COUNTER_SIZE * j + f; }
    bool logged(const std::string &t) { return vesk::testing::log_text().find(t) != std::string::npos; }
    // One scan record is MPB_SCAN_SIZE bytes. The 16-bit fresh word sits at offset 0 and the
    // counts follow from offset 2. Missing values are padded with zeros, and 32 bytes are copied:
    // eight 32-bit counts.
    static std::string record(uint16_t fresh, std::vector<uint32_t> values)
    {
        std::string r(MPB_SCAN_SIZE, '\0');
        memcpy(r.data(), &fresh, 2);
        values.resize(MPB_COUNTERS);
        memcpy(r.data() + 2, values.data(), 32);
        return r;
    }

    std::string root_;
    e_Server *sv = nullptr;
    std::vector<unsigned char> logbook;
    std::unique_ptr<vesk::testing::BoardRack> rack;
    MPB_E10_Board *b = nullptr;
    uint8_t *s = nullptr;
};

TEST_F(Mpb, SlowInputRunsAtTheLowestHardwareRateAndKeepsOneInFour)
{
    sys_set_flags(SYS_OPTIONS, OPT_Clock8192);
    put32(0, MPB_KIND_INPUT);
    putf(MPB_SET_INPUT_RATE, 12.8f);
    put32(MPB_SET_INPUT_DIVISOR, 4800);
    MPB_E10_configure_channels(1, 1);
    // The input divider register takes one less than the divider, so 160 becomes 159. With no
    // counter kinds set, the counter divider register reads 0xFFFF and the mode register reads 0.
    EXPECT_EQ(b->input_divider, 160u);
    EXPECT_EQ(b->input_decimation, 3u);
    EXPECT_EQ(e_reg_read16(MPB_REG_INPUT_DIVIDER), 159);
    EXPECT_EQ(e_reg_read16(MPB_REG_COUNTER_DIVIDER), 0xFFFF);
    EXPECT_EQ(e_reg_read16(MPB_REG_COUNTER_MODE), 0);
    EXPECT_FALSE(logged("ERR_@"));
}

TEST_F(Mpb, CounterModesAndRefusedSettings)
{
    // The kind word sets bit 4 shifted by 0, 1 and 2, that is 4 | 8 | 16, so counters 0, 1 and 2
    // are enabled.
    put32(0, (4u << 0) | (4u << 1) | (4u << 2));
    for (uint32_t j : {0u, 1u, 2u}) {
        put32(counter(j, MPB_SET_DIVISOR), 1000);
        putf(counter(j, MPB_SET_RATE), 100.0f);
    }
    put32(counter(0, MPB_SET_MODE), 1);
    put32(counter(1, MPB_SET_MODE), 2);
    put32(counter(2, MPB_SET_MODE), 3);
    MPB_E10_configure_channels(1, 1);
    // The expected bits come from modes 1, 2 and 3 on counters 0, 1 and 2. The mode-3 counter
    // contributes 7 << 3.
    EXPECT_EQ(b->counter_mode_bits, 0x1 | 0x4 | (7 << 3));
    EXPECT_EQ(e_reg_read16(MPB_REG_COUNTER_MODE), 0x1 | 0x4 | (7 << 3));
    EXPECT_EQ(b->counter_divider, 100u);
    EXPECT_FALSE(logged("ERR_@"));

    // Each case changes one field of the good setup and expects the module's error in the log. The
    // old value is then restored, so each case differs from the good setup in that field alone.
    struct Case {
        const char *what;
        uint32_t j, field, value;
    } cases[] = {{"two dividers", 1, MPB_SET_DIVISOR, 2000},
                 {"divider 0", 0, MPB_SET_DIVISOR, 5},
                 {"ratio on an odd counter", 1, MPB_SET_MODE, 3}};
    for (const Case &c : cases) {
        uint32_t old;
        memcpy(&old, s + counter(c.j, c.field), 4);
        put32(counter(c.j, c.field), c.value);
        e_sv_logbook_reset();
        MPB_E10_configure_channels(1, 1);
        EXPECT_TRUE(logged("ERR_@ File Vesk/Applcatn/Mpb_e10")) << c.what;
        put32(counter(c.j, c.field), old);
    }
    // An input channel with rate 0 is refused with its own message, not the module error.
    put32(0, MPB_KIND_INPUT);
    putf(MPB_SET_INPUT_RATE, 0.0f);
    put32(MPB_SET_INPUT_DIVISOR, 1000);
    e_sv_logbook_reset();
    MPB_E10_configure_channels(1, 1);
    EXPECT_TRUE(logged("cannot be run"));
}

// A board whose setup cannot run ends the walk: the boards after it keep what they had.
TEST_F(Mpb, ARefusedBoardEndsTheWalkOfTheBoardsAfterIt)
{
    uint8_t *s1 = nullptr;
    MPB_E10_Board *second = add_board(1, &s1);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(s1, nullptr);
    for (uint8_t *p : {s, s1}) {
        const uint32_t kinds = 4u << 0, mode = 1, divisor = 1000;
        const float rate = 100.0f, slope = 2.0f;
        memcpy(p, &kinds, 4);
        memcpy(p + counter(0, MPB_SET_MODE), &mode, 4);
        memcpy(p + counter(0, MPB_SET_DIVISOR), &divisor, 4);
        memcpy(p + counter(0, MPB_SET_RATE), &rate, 4);
        memcpy(p + MPB_SET_CAL_AT, &slope, 4);
    }
    put32(counter(0, MPB_SET_DIVISOR), 5);  // a divider of 0 on this board's clock
    e_sv_logbook_reset();
    // Both boards share the same setup except for the divisor on slot 0.
    MPB_E10_configure_channels(3, 1);
    EXPECT_TRUE(logged("ERR_@ File Vesk/Applcatn/Mpb_e10"));
    // After the refusal, the second board keeps its zero divider and zero mode; neither was ever
    // set on it.
    EXPECT_EQ(second->counter_divider, 0u);
    EXPECT_EQ(second->modes[0], 0u);
    // Both setups good: both boards take them.
    put32(counter(0, MPB_SET_DIVISOR), 1000);
    MPB_E10_configure_channels(3, 1);
    EXPECT_EQ(second->counter_divider, 100u);
    EXPECT_EQ(b->counter_divider, 100u);
    // Both boards get the same slope from the same calibration value.
    MPB_E10_load_channel_scaling(3, 1);
    EXPECT_FLOAT_EQ(second->slope[0], 0.4f);
    EXPECT_FLOAT_EQ(b->slope[0], 0.4f);
    free_board(1);
}

TEST_F(Mpb, SynchronousStartNeedsADividerOfTheClocksBeforeZero)
{
    sys_set_flags(SYS_OPTIONS, OPT_Clock8192);
    put32(0, 4);
    put32(counter(0, MPB_SET_DIVISOR), 12 * 300);
    put32(counter(0, MPB_SET_MODE), 1);
    MPB_E10_configure_channels(1, 1);
    MPB_E10_load_channel_scaling(1, 1);
    MPB_E10_enable_channels(0, 4);
    e_sv_logbook_reset();
    MPB_E10_start_channels(1, 1, 1);
    // The second try uses divisor 12 * 256, which divides 10240 evenly.
    EXPECT_TRUE(logged("ERR_@ File Vesk/Applcatn/Mpb_e10")); // 10240 % 300 != 0
    put32(counter(0, MPB_SET_DIVISOR), 12 * 256);
    MPB_E10_configure_channels(1, 1);
    e_sv_logbook_reset();
    MPB_E10_start_channels(1, 1, 1);
    EXPECT_FALSE(logged("ERR_@"));
    // 10240 / 256 - 1 = 39.
    EXPECT_EQ(b->counter_countdown, 10240u / 256 - 1);
}

TEST_F(Mpb, CounterScansDiscardTheFirstValueAndMarkMissingOnes)
{
    put32(counter(0, MPB_SET_MODE), 1);
    MPB_E10_load_channel_scaling(1, 1);
    b->modes[0] = 1;
    MPB_E10_enable_channels(0, 4);
    MPB_E10_set_channel_frame_size(0, 4, 4);
    b->run_mode = 1;
    // The four records carry counts 100, 200, 0, and 999 with a zero fresh word. The first call
    // takes the first 68 bytes. The second takes the next 70 bytes, which are not whole scans and
    // are logged as incomplete.
    std::string scans = record(1, {100}) + record(1, {200}) + record(1, {0}) + record(0, {999});
    MPB_E10_handle_counter_data(0, scans.data(), 68);
    MPB_E10_handle_counter_data(0, scans.data() + 68, 70);
    EXPECT_TRUE(logged("Incomplete e10 MPB Pulse Counter scan, size = 70"));
    DataFrame *f = MPB_E10_read_frame(0, 4);
    ASSERT_NE(f, nullptr);
    auto *v = static_cast<uint32_t *>(f->samples);
    // The first count read is discarded and shows as MPB_MISSING. A count of 0 is also marked
    // missing.
    EXPECT_EQ(v[0], uint32_t{MPB_MISSING});
    EXPECT_EQ(v[1], 200u);
    EXPECT_EQ(v[2], uint32_t{MPB_MISSING});
    EXPECT_EQ(v[3], uint32_t{MPB_MISSING}); // no new value: the previous one again
    // Scaling keeps a missing count missing.
    b->slope[0] = 2.0f;
    b->offset[0] = 1.0f;
    MPB_E10_scale_counter_frame(0, 4, f);
    auto *fv = static_cast<float *>(f->samples);
    EXPECT_TRUE(std::isnan(fv[0]));
    // Scaling is slope times count plus offset: 200 * 2 + 1 = 401. The missing count becomes NaN.
    EXPECT_FLOAT_EQ(fv[1], 401.0f);
    frame_free(f);
}

// The frame operations of a kind reach that kind's frames: a frame handed in is the one
// filled, a flush drops what was queued; a kind the board lacks, or no frame, is a bad request.
TEST_F(Mpb, FrameOperationsReachTheirKindAndRefuseOthers)
{
    MPB_E10_enable_channels(0, MPB_KIND_INPUT);
    MPB_E10_set_channel_frame_size(0, MPB_KIND_INPUT, 2);
    DataFrame *given = frame_new(2, 2, 0);
    ASSERT_NE(given, nullptr);
    // The handed-in frame must be the one filled and returned, not a newly made frame.
    MPB_E10_set_channel_frame(0, MPB_KIND_INPUT, given);
    b->run_mode = 1;
    uint16_t words[4] = {0xFC01, 7, 0xFC01, 8};
    MPB_E10_handle_input_data(0, words, sizeof words);
    DataFrame *f = MPB_E10_read_frame(0, MPB_KIND_INPUT);
    EXPECT_EQ(f, given);
    frame_free(f);
    MPB_E10_handle_input_data(0, words, sizeof words);
    // The second batch is queued and then dropped by the flush, so the read that follows finds
    // nothing.
    MPB_E10_flush_channel(0, MPB_KIND_INPUT);
    EXPECT_EQ(MPB_E10_read_frame(0, MPB_KIND_INPUT), nullptr);
    EXPECT_FALSE(logged("ERR_@"));

    DataFrame *spare = frame_new(2, 4, 0);
    // Kinds 1 and 1024 lie outside the bits 2 to 512 that free_board flushes, and the third case
    // gives no frame. Each operation must log the module error on its own.
    const std::vector<std::pair<const char *, std::function<void()>>> refused = {
        {"size", [] { MPB_E10_set_channel_frame_size(0, 1, 2); }},
        {"frame", [&] { MPB_E10_set_channel_frame(0, 1024, spare); }},
        {"no frame", [] { MPB_E10_set_channel_frame(0, 4, nullptr); }},
        {"flush", [] { MPB_E10_flush_channel(0, 1); }},
        {"read", [] { EXPECT_EQ(MPB_E10_read_frame(0, 1), nullptr); }},
    };
    for (const auto &[what, op] : refused) {
        e_sv_logbook_reset();
        op();
        EXPECT_TRUE(logged("ERR_@ File Vesk/Applcatn/Mpb_e10")) << what;
    }
    frame_free(spare);
}

TEST_F(Mpb, InputWordFramesAndSampling)
{
    // Waiting on the input kind before it is enabled is refused and returns null.
    EXPECT_EQ(MPB_E10_wait_frame(0, MPB_KIND_INPUT, 0.1f), nullptr);
    EXPECT_TRUE(logged("ERR_@ File Vesk/Applcatn/Mpb_e10"));
    MPB_E10_enable_channels(0, MPB_KIND_INPUT);
    MPB_E10_set_channel_frame_size(0, MPB_KIND_INPUT, 2);
    b->run_mode = 1;
    uint16_t words[3] = {0xFC01, 2, 3};
    // Five bytes hold two whole words and one stray byte. The stray byte is logged, but the whole
    // words still fill a frame.
    MPB_E10_handle_input_data(0, words, 5);
    EXPECT_TRUE(logged("Incomplete e10 MPB Digital Input scan, size = 5"));
    DataFrame *f = MPB_E10_read_frame(0, MPB_KIND_INPUT);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(static_cast<uint16_t *>(f->samples)[1], 2);
    frame_free(f);
    // In run mode 2 with a 100 rate and 1 ms passes, sample_channels waits on server passes. The
    // Feeder hook hands in one input word on every pass, so a sample arrives during the wait.
    b->run_mode = 2;
    b->input_rate = 100.0f;
    rack->pass_ms = 1;
    struct Feeder {
        static int feed(e_Server *, void *arg, void *)
        {
            uint16_t w = 0xFC01;
            MPB_E10_handle_input_data(*static_cast<uint32_t *>(arg), &w, 2);
            return 0;
        }
    };
    uint32_t slot = 0;
    e_sv_hook_add(sv, &sv->pass_hooks, Feeder::feed, &slot, 0);
    uint16_t out = 0;
    EXPECT_EQ(MPB_E10_sample_channels(0, MPB_KIND_INPUT, &out), 1);
    EXPECT_EQ(out, 0x001);
    // The hook holds the address of the local slot, so it is removed before the test returns.
    e_sv_hook_remove(sv, &sv->pass_hooks, Feeder::feed, &slot);
}

TEST_F(Mpb, RatioFramesAndZeroDivisors)
{
    // Counter 0 is in ratio mode with slope 1, so each result is the second count over the first:
    // 5 / 2 = 2.5.
    b->modes[0] = 3;
    b->slope[0] = 1.0f;
    DataFrame *a = frame_new(3, 4, 0), *c = frame_new(3, 4, 0);
    uint32_t av[3] = {2, 0, MPB_MISSING}, cv[3] = {5, 5, 5};
    memcpy(a->samples, av, 12);
    memcpy(c->samples, cv, 12);
    a->count = c->count = 3;
    a->sequence = 9;
    DataFrame *r = MPB_E10_convert_ratio_frames(0, 4, a, c);
    ASSERT_NE(r, nullptr);
    auto *rv = static_cast<float *>(r->samples);
    EXPECT_FLOAT_EQ(rv[0], 2.5f);
    // A zero first count and a missing first count both give NaN. The sequence is taken from the
    // first frame.
    EXPECT_TRUE(std::isnan(rv[1]));
    EXPECT_TRUE(std::isnan(rv[2]));
    EXPECT_EQ(r->sequence, 9u);
    frame_free(r);
    frame_free(a);
    frame_free(c);
}

TEST_F(Mpb, ResetAndOutputsWriteTheirRegisters)
{
    char version[8], serial[16], product[44], second[24], fs[16];
    uint16_t mounted = 9;
    // mounted starts at 9, so reading 0 shows the call writes it.
    MPB_E10_get_board_info(0, version, serial, &mounted, product, second, fs);
    EXPECT_STREQ(version, "v4.8");
    EXPECT_EQ(mounted, 0);
    // Preparing the reset writes 1 to the reset register and puts the saved outputs back.
    MPB_E10_prepare_reset(1);
    EXPECT_EQ(e_reg_read16(MPB_REG_RESET), 1);
    EXPECT_EQ(e_reg_read16(MPB_REG_OUTPUTS), b->saved_outputs);
    MPB_E10_set_outputs(0, 0x20);
    // Setting output 0x20 clears that bit in the register, while the saved copy stays as it was.
    EXPECT_EQ(e_reg_read16(MPB_REG_OUTPUTS), b->saved_outputs & ~0x20);
    MPB_E10_restore_outputs(0);
    EXPECT_EQ(e_reg_read16(MPB_REG_OUTPUTS), b->saved_outputs);
    b->input_divider = 100;
    b->counter_divider = 0x10000;
    b->counter_mode_bits = 5;
    // Ending the reset writes each divider minus one. A counter divider of 0x10000 gives 0xFFFF,
    // and the mode bits are written unchanged.
    MPB_E10_end_reset(1);
    EXPECT_EQ(e_reg_read16(MPB_REG_INPUT_DIVIDER), 99);
    EXPECT_EQ(e_reg_read16(MPB_REG_COUNTER_DIVIDER), 0xFFFF);
    EXPECT_EQ(e_reg_read16(MPB_REG_COUNTER_MODE), 5);
}

} // namespace
