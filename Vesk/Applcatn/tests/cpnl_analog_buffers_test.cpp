// The ControlPanel's sample buffers of the analog boards against the simulated boards in
// the test's own server: the bridge's single-channel form and the high level board's group
// form, raw (the board's counts as int16) and scaled (float32 of calibration set 2).
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applcatn/brgqx01.h"
#include "applcatn/cpnl.h"
#include "applcatn/devtypes.h"
#include "applcatn/eeprom.h"
#include "applcatn/hlbqx01.h"
#include "cmdboard_fixture.h"
#include "link_pair.h"
#include "sim/hlboard.h"
#include "vesk/bdev.h"

using namespace link_test;

namespace {

class CpnlAnalog : public CmdBoardTest {
protected:
    // This prefix would match any error under Vesk/Applcatn/, so the tests count with
    // board_errors() instead.
    CpnlAnalog() : CmdBoardTest("Vesk/Applcatn/") {}
    void release() override
    {
        // For each slot with a board object, bridge (kind 23) and high level (kind 2) channels are
        // flushed and their queues freed before the object itself is freed; the register map
        // mapped by the high level test is then unmapped.
        for (uint32_t s = 0; s < SYS_SLOT_COUNT; s++) {
            BoardSlot &slot = Sys_SlotArray[s];
            if (!slot.object)
                continue;
            if (slot.kind == 23) {
                auto *b = static_cast<BrgBoard *>(slot.object);
                for (uint32_t ch = 0; ch < BRG_CHANNELS; ch++) {
                    BRGQX01_flush_channel(s, ch);
                    list_free(b->queue[ch]);
                }
            } else if (slot.kind == 2) {
                auto *b = static_cast<HLBQX01_Board *>(slot.object);
                for (uint32_t ch = 0; ch < HLB_CHANNELS; ch++) {
                    HLBQX01_flush_channel(s, ch);
                    list_free(b->queue[ch]);
                }
            }
            free(slot.object);
            slot = BoardSlot{};
        }
        e_reg_unmap();
    }
    // Marks the slot as having settings of this size before the file is made or found.
    uint8_t *slot_settings(int slot, uint32_t size)
    {
        Sys_SlotArray[slot].settings_size = size;
        Sys_SlotArray[slot].has_settings = 1;
        return settings(slot, size);
    }
    std::string run(const std::string &request, bool *connected)
    {
        Pair p;
        p.send(request + std::string(1, '\0'));
        cpnl_main(&p.c);
        *connected = link_connected(&p.c);
        return p.reply();
    }
    // Always eight words: word0 and seven zero words, between the name's text and an empty text.
    static std::string group(const char *name, uint32_t word0)
    {
        std::string g = text(name) + le32(word0);
        for (int i = 1; i < 8; i++)
            g += le32(0);
        return g + text("");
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

// A bridge channel started in frame mode: raw, the board's counts as int16; scaled, four
// bytes a sample.
TEST_F(CpnlAnalog, BridgeChannelRawAndScaled)
{
    auto &b = rack->add(3, 23, "Brg_3", sv_brg_setup, 16, row("QXBRG.02-1"));
    // The board model is added first; settle() lets the init's commands reach it.
    BRGQX01_init(3);
    rack->settle();
    b.model.input_volts[1] = 1.0;
    uint8_t *p = slot_settings(3, BRG_SETTINGS_SIZE);
    putf(p, BRG_REC_AT + BRG_REC_SIZE * 1 + 80, 1000.0f);
    bool connected = false;
    // Group word 0x2 selects channel 1; the start answers a single zero byte.
    EXPECT_EQ(run("S" + le8(13) + le8(1) + le8(1) + group("Brg_3", 0x2), &connected), le8(0));
    // Channel 1, 50 samples, last field 1 for raw: 50 × 2 = 100 bytes, each int16 equal to the
    // model's count for channel 1.
    const std::string raw = run("B" + le8(13) + text("Brg_3") + le32(1) + le32(50) + le16(1), &connected);
    EXPECT_TRUE(connected) << vesk::testing::log_text();
    ASSERT_EQ(raw.size(), 100u);
    for (size_t at = 0; at < raw.size(); at += 2)
        EXPECT_EQ(static_cast<int16_t>(get_u16(raw, at)), b.model.count_of(1)) << at;
    // The same request with 0 answers scaled samples, 50 × 4 = 200 bytes.
    const std::string scaled = run("B" + le8(13) + text("Brg_3") + le32(1) + le32(50) + le16(0), &connected);
    EXPECT_TRUE(connected);
    EXPECT_EQ(scaled.size(), 200u);
    EXPECT_EQ(board_errors(), 0u) << vesk::testing::log_text();
    // The mask has bit 3 for slot 3.
    BRGQX01_stop_channels(1u << 3);
}

// The high level board's group form: two channels, samples x 2 bytes each raw and
// samples x 4 bytes each scaled, channel 0 before channel 3.
TEST_F(CpnlAnalog, HighLevelGroupRawAndScaled)
{
    // The high level board needs the register map; release() unmaps it.
    ASSERT_NE(e_reg_map(), nullptr);
    SimHighLevelBoard model;
    // Index 1 of cal is the second calibration set, the one scaled samples use; only channels 0
    // and 3 get a gain.
    model.cal[0].gain[1] = 1000.0f;
    model.cal[3].gain[1] = 1000.0f;
    const std::string mem = model.memory();
    // The model's memory is written at byte address 1 << 13, i.e. 8192, before the board's init
    // reads it.
    ASSERT_TRUE(eeprom_write(1ul << 13, mem.size(), mem.data()));
    BoardSlot &s = Sys_SlotArray[2];
    snprintf(s.name, SYS_SLOT_NAME_LEN, "HLB_2");
    s.kind = 2;
    s.address = 1;
    s.client = -1;
    uint8_t *p = slot_settings(2, HLB_SETTINGS_SIZE);
    // Channel records are 100 bytes apart and calibration records 24 bytes apart; only channels 0
    // and 3 get a rate of 2500, clock 40, decimation 1 and slope 1.
    for (uint32_t ch : {0u, 3u}) {
        putf(p, HLB_REC_RATE + 100 * ch, 2500.0f);
        put32(p, HLB_REC_CLOCK + 100 * ch, 40);
        put32(p, HLB_REC_DECIMATION + 100 * ch, 1);
        putf(p, HLB_CAL_AT + 24 * ch + HLB_CAL_SLOPE, 1.0f);
    }
    HLBQX01_init(2);
    ASSERT_NE(HLBQX01_get_board(2), nullptr);
    e_sv_logbook_reset(); // what the board's creation logs is not what is tested
    // 0x9 has bits 0 and 3, i.e. channels 0 and 3, the same mask given to enable and to the group
    // below.
    put32(p, 0, 0x9);
    // The masks with 1u << 2 select slot 2.
    HLBQX01_configure_channels(1u << 2, 1);
    HLBQX01_load_channel_scaling(1u << 2, 1);
    HLBQX01_enable_channels(2, 0x9);
    HLBQX01_start_channels(1u << 2, 1, 0);
    model.counts[0] = 100;
    model.counts[3] = 250;
    // A pass hook: on each server pass it hands the model's scans to the board, so samples keep
    // arriving while cpnl_main waits for them; it returns 0.
    struct Feeder {
        SimHighLevelBoard *model;
        static int feed(e_Server *, void *arg, void *)
        {
            for (const std::string &scan : static_cast<Feeder *>(arg)->model->clock(8, 4))
                HLBQX01_handle_data(2, scan.data());
            return 0;
        }
    } feeder{&model};
    // feeder lives on the stack, so the hook must be removed before the test returns.
    e_sv_hook_add(sv, &sv->pass_hooks, Feeder::feed, &feeder, 0);
    bool connected = false;
    // A channel total of 2 and 6 samples per channel.
    const std::string head = "B" + le8(2) + le8(1) + le32(2) + le32(6);
    const std::string raw = run(head + le16(1) + group("HLB_2", 0x9), &connected);
    EXPECT_TRUE(connected) << vesk::testing::log_text();
    // 2 channels × 6 samples × 2 bytes = 24; channel 0's samples fill bytes 0 to 11 and channel
    // 3's fill bytes 12 to 23.
    ASSERT_EQ(raw.size(), 2u * 6 * 2);
    for (size_t i = 0; i < 6; i++) {
        EXPECT_EQ(static_cast<int16_t>(get_u16(raw, 2 * i)), 100) << i;
        EXPECT_EQ(static_cast<int16_t>(get_u16(raw, 12 + 2 * i)), 250) << i;
    }
    const std::string scaled = run(head + le16(0) + group("HLB_2", 0x9), &connected);
    e_sv_hook_remove(sv, &sv->pass_hooks, Feeder::feed, &feeder);
    EXPECT_TRUE(connected);
    // 2 channels × 6 samples × 4 bytes = 48.
    EXPECT_EQ(scaled.size(), 2u * 6 * 4);
    // A channel total below the selection is refused.
    EXPECT_EQ(run("B" + le8(2) + le8(1) + le32(1) + le32(6) + le16(1) + group("HLB_2", 0x9), &connected), "");
    // The refusal drops the link; the group's mask selects 2 channels against a total of 1.
    EXPECT_FALSE(connected);
    EXPECT_EQ(board_errors(), 0u) << vesk::testing::log_text();
    // Stops the channels of slot 2 before release() frees the board.
    HLBQX01_stop_channels(1u << 2);
}

} // namespace
