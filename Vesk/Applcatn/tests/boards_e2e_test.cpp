// Bridge and processor boards end to end: the server's own board reader clients on
// simulated reader devices, the boards configured and started through their modules, and
// the frames holding what the simulated boards sent, in sequence.
#include "applcatn/brgqx01.h"
#include "applcatn/devtypes.h"
#include "applcatn/mpb_e10.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "sim/devices.h"
#include "vbus/sv_expmod2.h"
#include "vbus/sv_legacy.h"
#include "vesk/bdev.h"
#include "vesk/testing/board_rack.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/logbook.h"
#include "vesk/testing/ramdisk_tree.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

namespace {

// Fixture for the end-to-end board tests. Each test gets a fresh 1 MiB ramdisk tree that is mapped
// and mounted, the register map, an in-process server with its logbook, and a board rack that adds
// simulated reader devices. TearDown undoes these steps in roughly the reverse order.
class BoardsE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = vesk::testing::make_ramdisk_tree("vesk-boards", 1u << 20);
        ASSERT_FALSE(root_.empty());
        ASSERT_EQ(rdsk_map("/dev/ramdisk"), RDSK_MAP_OK);
        ASSERT_EQ(rdsk_mount(0, nullptr), 1);
        ASSERT_NE(e_reg_map(), nullptr);
        sv = vesk::testing::make_server();
        sys_set_server(sv);
        logbook.assign(E_LOGBOOK_SIZE, 0);
        e_sv_logbook_attach(logbook.data());
        rack = std::make_unique<vesk::testing::BoardRack>(sv);
    }
    void TearDown() override
    {
        // Only boards a test actually initialised have an object in their slot. Each bridge
        // channel is flushed first, so its filling frame is dropped, and only then is its queue
        // list freed.
        if (auto *b = static_cast<BrgBoard *>(Sys_SlotArray[3].object)) {
            for (uint32_t ch = 0; ch < BRG_CHANNELS; ch++) {
                BRGQX01_flush_channel(3, ch);
                list_free(b->queue[ch]);
            }
            free(b);
        }
        if (auto *m = static_cast<MPB_E10_Board *>(Sys_SlotArray[0].object)) {
            // The processor's channels are named by single bits, so k steps through 2, 4, … 512.
            // Channel 4 is the one the counter test uses.
            for (uint32_t k = 2; k <= 512; k <<= 1)
                MPB_E10_flush_channel(0, k);
            list_free(m->input_queue);
            for (auto *q : m->counter_queue)
                list_free(q);
            free(m);
        }
        rack.reset();
        // The slots are emptied so the null checks above find nothing in the next test.
        Sys_SlotArray[0] = Sys_SlotArray[3] = BoardSlot{};
        e_sv_logbook_attach(nullptr);
        sys_set_server(nullptr);
        vesk::testing::free_server(sv);
        e_reg_unmap();
        rdsk_unmap();
        vesk::testing::remove_tree(root_);
    }
    // Creates the named settings file on the ramdisk, grows it to size and zeroes it. Every field
    // a test does not write is therefore zero, and the test fills the returned bytes in place.
    uint8_t *settings(const char *file, uint32_t size)
    {
        EXPECT_NE(rdsk_create(file), nullptr);
        auto *p = static_cast<uint8_t *>(rdsk_extend(size));
        memset(p, 0, size);
        return p;
    }

    std::string root_;
    e_Server *sv = nullptr;
    std::vector<unsigned char> logbook;
    std::unique_ptr<vesk::testing::BoardRack> rack;
};

TEST_F(BoardsE2E, BridgeFramesHoldTheBoardsSamplesInSequence)
{
    auto &b = rack->add_device(3, 23, "Brg_3", "/dev/vesk/brg3", sv_brg_setup);
    EXPECT_EQ(sv_expmod2_is_expmod2_client(sv, b.server_id), 1);
    BRGQX01_init(3);
    uint8_t *s = settings("\\system\\.Brg_3", BRG_SETTINGS_SIZE);
    // Mask 0x5 selects channels 0 and 2, the two channels the loops below set up and read.
    uint32_t mask = 0x5;
    memcpy(s, &mask, 4);
    // With a calibration slope of 50, set 1 should scale 0.5 V to 25 and -1.0 V to -50. The check
    // inside the read loop tests this within 0.01.
    float rate = 1000.0f, fs = 100.0f, fs_min = -100.0f, slope = 50.0f;
    for (uint32_t ch : {0u, 2u}) {
        memcpy(s + BRG_REC_AT + BRG_REC_SIZE * ch + BRG_REC_RATE, &rate, 4);
        memcpy(s + BRG_CAL_AT + BRG_CAL_SIZE * ch, &fs_min, 4);
        memcpy(s + BRG_CAL_AT + BRG_CAL_SIZE * ch + 4, &fs, 4);
        memcpy(s + BRG_CAL_AT + BRG_CAL_SIZE * ch + 8, &slope, 4);
    }
    b.model.input_volts[0] = 0.5;
    b.model.input_volts[2] = -1.0;
    // The first argument of these calls is a slot mask; 1u << 3 selects only slot 3.
    BRGQX01_excite_channels(1u << 3, 1);
    BRGQX01_filter_channels(1u << 3, 1);
    BRGQX01_center_channels(1u << 3, 1);
    for (uint32_t ch : {0u, 2u})
        BRGQX01_set_channel_frame_size(3, ch, 50);
    BRGQX01_enable_channels(3, mask);
    BRGQX01_start_channels(1u << 3, 1);
    // Each channel numbers its frames on its own. With frames of 50 samples, the two channels
    // together give sequences 0, 1, 2 in turn, and the last sample (index 49) must equal the
    // model's count for that input.
    for (uint32_t seq = 0; seq < 3; seq++) {
        for (uint32_t ch : {0u, 2u}) {
            DataFrame *f = BRGQX01_wait_frame(3, ch, 1.0f);
            ASSERT_NE(f, nullptr) << ch;
            EXPECT_EQ(f->sequence, seq);
            EXPECT_EQ(static_cast<int16_t *>(f->samples)[49], b.model.count_of(static_cast<int>(ch)));
            DataFrame *eng = BRGQX01_scale_frame(3, ch, 1, f);
            EXPECT_NEAR(static_cast<float *>(eng->samples)[0], b.model.input_volts[ch] * 50.0, 0.01);
            frame_free(eng);
            frame_free(f);
        }
    }
    BRGQX01_stop_channels(1u << 3);
    // Stopping sends one command to the board, so it is the last entry in the device's transcript.
    EXPECT_EQ(b.model.transcript.back(), "SET LUN=BRG_AIN CHANNEL=ALL RUN=OFF FILTERING_RUN=OFF");
}

TEST_F(BoardsE2E, ProcessorCounterScansReachFramesAfterTimeZero)
{
    auto &b = rack->add_device(0, 255, "MPB_0", "/dev/vesk/mpb", sv_mpb_setup);
    b.model.processor = true;
    MPB_E10_init(0, 0, nullptr);
    uint8_t *s = settings("\\system\\.MPB_0", MPB_SETTINGS_SIZE);
    // Channel 4 runs in counter mode with a rate of 100.
    uint32_t mask = 4, mode = 1, divisor = 10 * 100;
    float rate = 100.0f, slope = 1.0f;
    memcpy(s, &mask, 4);
    memcpy(s + MPB_SET_COUNTER_AT + MPB_SET_MODE, &mode, 4);
    memcpy(s + MPB_SET_COUNTER_AT + MPB_SET_DIVISOR, &divisor, 4);
    memcpy(s + MPB_SET_COUNTER_AT + MPB_SET_RATE, &rate, 4);
    memcpy(s + MPB_SET_CAL_AT, &slope, 4);
    MPB_E10_configure_channels(1, 1);
    MPB_E10_load_channel_scaling(1, 1);
    // The board runs at the divider the register holds.
    b.model.counter_divider = e_reg_read16(MPB_REG_COUNTER_DIVIDER) + 1u;
    EXPECT_EQ(b.model.counter_divider, 100u);
    MPB_E10_set_channel_frame_size(0, 4, 20);
    MPB_E10_enable_channels(0, 4);
    MPB_E10_start_channels(1, 1, 1);
    // The simulated reader runs only between the start and stop calls. The check after the stop
    // call confirms that it ends.
    EXPECT_TRUE(sim_reader_state(b.host).running);
    DataFrame *f = MPB_E10_wait_frame(0, 4, 1.0f);
    ASSERT_NE(f, nullptr);
    auto *v = static_cast<uint32_t *>(f->samples);
    // The first 99 scans fall before time zero; the counts then go up by one a scan.
    EXPECT_EQ(v[0], 100u);
    EXPECT_EQ(v[19], 119u);
    EXPECT_EQ(f->sequence, 0u);
    // The frame is scaled in place, so its own samples are read back as floats afterwards.
    MPB_E10_scale_counter_frame(0, 4, f);
    EXPECT_FLOAT_EQ(reinterpret_cast<float *>(f->samples)[0], 20.0f);
    frame_free(f);
    MPB_E10_stop_channels(1);
    EXPECT_FALSE(sim_reader_state(b.host).running);
}

} // namespace
