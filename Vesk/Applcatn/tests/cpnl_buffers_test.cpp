// The ControlPanel's sample buffers ('B') of the digital boards and the universal digital
// bank power ('b' 15), against the simulated boards in the test's own server: what the
// board sent comes back converted with its counter mode, and what the board was told
// shows in its transcript.
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applcatn/cpnl.h"
#include "applcatn/devtypes.h"
#include "applcatn/dioqx01.h"
#include "applcatn/mpb_e10.h"
#include "applcatn/udbqx01.h"
#include "cmdboard_fixture.h"
#include "link_pair.h"
#include "sim/digboards.h"
#include "vesk/bdev.h"

using namespace link_test;

namespace {

using vesk::linkclient::get_f32;

class CpnlBuffers : public CmdBoardTest {
protected:
    CpnlBuffers() : CmdBoardTest("Vesk/Applcatn/") {}
    void release() override
    {
        for (uint32_t s = 0; s < SYS_SLOT_COUNT; s++) {
            BoardSlot &slot = Sys_SlotArray[s];
            if (!slot.object)
                continue;
            if (slot.kind == 22) {
                auto *b = static_cast<DioBoard *>(slot.object);
                for (uint32_t bank = 0; bank < b->bank_count; bank++) {
                    DIOQX01_flush_channel(s, bank, DIO_KIND_INPUT);
                    for (uint32_t i = 0; i < DIO_COUNTERS; i++)
                        DIOQX01_flush_channel(s, bank, 4u << i);
                }
                for (uint32_t bank = 0; bank < DIO_BANKS; bank++) {
                    list_free(b->banks[bank].input_queue);
                    for (uint32_t i = 0; i < DIO_COUNTERS; i++)
                        list_free(b->banks[bank].counter_queue[i]);
                }
            } else if (slot.kind == 24) {
                auto *b = static_cast<UdbBoard *>(slot.object);
                for (UdbConnector &k : b->ioc)
                    for (UdbChannel &c : k.ch) {
                        while (auto *f = static_cast<DataFrame *>(list_pop(c.queue)))
                            frame_free(f);
                        if (c.fill)
                            frame_free(c.fill);
                        list_free(c.queue);
                    }
            } else if (slot.kind == 255) {
                auto *b = static_cast<MPB_E10_Board *>(slot.object);
                for (uint32_t k : {2u, 4u, 8u, 16u, 32u, 64u, 128u, 256u, 512u})
                    MPB_E10_flush_channel(s, k);
                list_free(b->input_queue);
                for (auto *q : b->counter_queue)
                    list_free(q);
            }
            free(slot.object);
            slot = BoardSlot{};
        }
    }
    // The slot's settings file, of the size the boot gives the slot.
    uint8_t *slot_settings(int slot, uint32_t size)
    {
        Sys_SlotArray[slot].settings_size = size;
        Sys_SlotArray[slot].has_settings = 1;
        return settings(slot, size);
    }
    // One ControlPanel session over the request; the reply and whether the session
    // stayed open.
    std::string run(const std::string &request, bool *connected = nullptr)
    {
        Pair p;
        p.send(request + std::string(1, '\0'));
        cpnl_main(&p.c);
        if (connected)
            *connected = link_connected(&p.c);
        return p.reply();
    }
    static std::vector<float> floats(const std::string &r)
    {
        std::vector<float> v;
        for (size_t at = 0; at + 4 <= r.size(); at += 4)
            v.push_back(get_f32(r, at));
        return v;
    }
    // Errors raised anywhere but in the ControlPanel itself (its refusals log their own).
    size_t all_errors()
    {
        const std::string log = vesk::testing::log_text(), mark = "ERR_@ File ";
        size_t n = 0;
        for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
            if (log.compare(at + mark.size(), strlen(CPNL_SOURCE), CPNL_SOURCE) != 0)
                n++;
        return n;
    }
};

// A DIO counter in mode 1 (a period in 0.2 us units): the board's counts come back times
// the unit, the first count after the start first.
TEST_F(CpnlBuffers, DioCounterComesBackInItsModesUnit)
{
    auto &b = rack->add(5, 22, "DIO_5", sv_dio_setup, 16, row("QXDIO.01-0001"));
    b.model.firmware = std::make_unique<SimDioFirmware>(b.model, 22, "DIO", "");
    auto &fw = static_cast<SimDioFirmware &>(*b.model.firmware);
    DIOQX01_init(5);
    rack->settle();
    uint8_t *p = slot_settings(5, DIO_SETTINGS_SIZE);
    for (uint32_t bank = 0; bank < DIO_BANKS; bank++) {
        put32(p, DIO_BANK_RECORD * bank + DIO_REC_THRESHOLD, 2400);
        put32(p, DIO_BANK_RECORD * bank + DIO_REC_EXCITATION, 5);
    }
    put32(p, DIO_REC_MASK0, 8);
    put32(p, DIO_REC_MASK1, 8);
    const uint32_t c1 = DIO_REC_COUNTER + DIO_COUNTER_RECORD * 1;
    put32(p, DIO_REC_BOARD_MODE + 4, 1);
    put32(p, DIO_REC_SOURCE + 4, 9);
    put32(p, c1 + DIO_CREC_MODE, 1);
    put32(p, c1 + DIO_CREC_DIVIDER, 1000);
    put32(p, c1 + DIO_CREC_DECIMATION, 1);
    putf(p, c1 + DIO_CREC_RATE, 100.0f);
    putf(p, DIO_REC_CAL + DIO_CAL_SIZE * 1 + DIO_CAL_SLOPE, 1.0f);
    DIOQX01_configure_channels(1u << 5, 1);
    DIOQX01_load_channel_scaling(1u << 5, 1);
    // Started in frame mode as the desktop does before it asks for buffers.
    bool connected = false;
    std::string group = text("DIO_5") + le32(8);
    for (int i = 1; i < 8; i++)
        group += le32(0);
    EXPECT_EQ(run("S" + le8(11) + le8(1) + le8(1) + group + text(""), &connected), le8(0));
    EXPECT_TRUE(connected);
    EXPECT_TRUE(fw.bank[0].counter_running);
    const std::string r = run("B" + le8(11) + text("DIO_5") + le8(0) + le32(8) + le32(20), &connected);
    EXPECT_TRUE(connected) << vesk::testing::log_text();
    const std::vector<float> v = floats(r);
    ASSERT_EQ(v.size(), 20u);
    // Counter 1 steps by 2 each scan.
    for (uint32_t n = 0; n < 20; n++)
        EXPECT_FLOAT_EQ(v[n], 0.2f * static_cast<float>(2 * n)) << n;
    EXPECT_EQ(all_errors(), 0u) << vesk::testing::log_text();
    DIOQX01_stop_channels(1u << 5);
}

// Requests the board operations would take for device faults are refused first: the
// session ends, the board hears nothing and no error is raised.
TEST_F(CpnlBuffers, DigitalRequestsRefusedBeforeTheBoardIsAsked)
{
    auto &dio = rack->add(5, 22, "DIO_5", sv_dio_setup, 16, row("QXDIO.01-0001"));
    dio.model.firmware = std::make_unique<SimDioFirmware>(dio.model, 22, "DIO", "");
    DIOQX01_init(5);
    auto &udb = rack->add(6, 24, "UDB_6", sv_udb_setup, 16, row("QXUDB.01-0001"));
    udb.model.firmware = std::make_unique<SimUdbFirmware>(udb.model, 24, "", "UDB", "");
    UDBQX01_init(6);
    rack->settle();
    uint8_t *d = slot_settings(5, DIO_SETTINGS_SIZE);
    putf(d, DIO_REC_COUNTER + DIO_CREC_RATE, 100.0f); // counter 0 of bank 0 has a rate, no mode
    uint8_t *u = slot_settings(6, UDB_SETTINGS_SIZE);
    putf(u, UDB_SET_PULSE + UDB_CAL_SIZE * 0 + UDB_REC_RATE, 100.0f);
    const size_t dio_heard = dio.model.transcript.size(), udb_heard = udb.model.transcript.size();
    const std::string cases[] = {
        "B" + le8(11) + text("DIO_5") + le8(1) + le32(4) + le32(10),   // bank 1 has no counters ("DIO")
        "B" + le8(11) + text("DIO_5") + le8(3) + le32(4) + le32(10),   // no bank 3
        "B" + le8(11) + text("DIO_5") + le8(0) + le32(2) + le32(10),   // the input word is no counter
        "B" + le8(11) + text("DIO_5") + le8(0) + le32(4) + le32(10),   // counter without a mode
        "B" + le8(11) + text("UDB_6") + le8(0) + le32(4) + le32(10),   // not a DIO board
        "B" + le8(15) + text("UDB_6") + le8(4) + le8(0) + le32(0) + le32(10),  // channel kind 4
        "B" + le8(15) + text("UDB_6") + le8(1) + le8(8) + le32(0) + le32(10),  // connector 8 of 8
        "B" + le8(15) + text("UDB_6") + le8(3) + le8(0) + le32(1) + le32(10),  // one quadrature counter
        "B" + le8(15) + text("UDB_6") + le8(2) + le8(0) + le32(0) + le32(10),  // pulse counter without a mode
        "B" + le8(15) + text("UDB_6") + le8(1) + le8(0) + le32(0) + le32(0x40000000), // beyond the byte cap
        "B" + le8(1) + text("DIO_5") + le32(4) + le32(10),             // not a processor board
        "b" + le8(15) + text("DIO_5") + le16(1) + le16(1),             // not a universal digital board
    };
    for (const std::string &c : cases) {
        bool connected = true;
        EXPECT_EQ(run(c, &connected), "") << c.size();
        EXPECT_FALSE(connected);
    }
    rack->settle();
    EXPECT_EQ(dio.model.transcript.size(), dio_heard);
    EXPECT_EQ(udb.model.transcript.size(), udb_heard);
    EXPECT_EQ(all_errors(), 0u) << vesk::testing::log_text();
}

// Universal digital inputs arrive as one byte a sample and go out widened to floats.
TEST_F(CpnlBuffers, UniversalInputBytesAreWidenedToFloats)
{
    auto &b = rack->add(6, 24, "UDB_6", sv_udb_setup, 16, row("QXUDB.01-0001"));
    b.model.firmware = std::make_unique<SimUdbFirmware>(b.model, 24, "", "UDB", "");
    UDBQX01_init(6);
    rack->settle();
    uint8_t *p = slot_settings(6, UDB_SETTINGS_SIZE);
    const uint32_t in2 = UDB_SET_INPUT + UDB_REC_SIZE * 2; // input 0 of connector 1
    for (uint32_t at : {UDB_SET_MASK0 + 4, UDB_SET_MASK1 + 4})
        put32(p, at, 1u << 2);
    put32(p, in2 + UDB_REC_DIVIDER, 1000);
    putf(p, in2 + UDB_REC_RATE, 100.0f);
    putf(p, UDB_SET_INPUT_CAL + UDB_CAL_SIZE * 2 + UDB_CAL_SLOPE, 1.0f);
    UDBQX01_configure_channels(1u << 6, 1);
    UDBQX01_load_channel_scaling(1u << 6, 1);
    std::string group = text("UDB_6") + le32(0) + le32(1u << 2);
    for (int i = 2; i < 8; i++)
        group += le32(0);
    bool connected = false;
    EXPECT_EQ(run("S" + le8(15) + le8(1) + le8(1) + group + text(""), &connected), le8(0));
    const std::string r = run("B" + le8(15) + text("UDB_6") + le8(1) + le8(1) + le32(0) + le32(32), &connected);
    EXPECT_TRUE(connected) << vesk::testing::log_text();
    const std::vector<float> v = floats(r);
    ASSERT_EQ(v.size(), 32u);
    // The board toggles the line each sample, first low.
    for (uint32_t n = 0; n < 32; n++)
        EXPECT_EQ(v[n], static_cast<float>(n % 2)) << n;
    EXPECT_EQ(all_errors(), 0u) << vesk::testing::log_text();
    UDBQX01_stop_channels(1u << 6);
}

// 'b' 15 powers the banks of the mask at the level their bits choose and leaves their
// outputs off; the other banks are not touched.
TEST_F(CpnlBuffers, UniversalBankPowerByMaskAndLevel)
{
    auto &b = rack->add(6, 24, "UDB_6", sv_udb_setup, 16, row("QXUDB.01-0001", "DBUDB-1"));
    b.model.firmware = std::make_unique<SimUdbFirmware>(b.model, 24, "DBUDB-1", "UDB", "");
    auto &fw = static_cast<SimUdbFirmware &>(*b.model.firmware);
    UDBQX01_init(6);
    rack->settle();
    const size_t from = b.model.transcript.size();
    bool connected = false;
    EXPECT_EQ(run("b" + le8(15) + text("UDB_6") + le16(0x8003) + le16(0x8002), &connected), le8(0));
    EXPECT_TRUE(connected);
    rack->settle();
    EXPECT_EQ(fw.ioc[0].excitation, "5V");
    EXPECT_EQ(fw.ioc[1].excitation, "12V");
    EXPECT_EQ(fw.ioc[15].excitation, "12V");
    EXPECT_EQ(fw.ioc[2].excitation, "");
    for (int n : {0, 1, 15}) {
        EXPECT_FALSE(fw.ioc[n].shutdown) << n;
        EXPECT_EQ(fw.ioc[n].sink, "OFF") << n;
    }
    const Lines heard = since(b.model.transcript, from);
    EXPECT_EQ(matching(heard, "IOC3 ").size(), 0u);
    EXPECT_EQ(matching(heard, "EXCITATION=").size(), 3u);
    EXPECT_EQ(all_errors(), 0u) << vesk::testing::log_text();
}

// The processor board in ratio mode combines the counter with the next one: each sample
// is the next counter's count over the counter's (the first scan after the start has no
// value of its own).
TEST_F(CpnlBuffers, ProcessorCounterPairInRatioMode)
{
    ASSERT_NE(e_reg_map(), nullptr);
    snprintf(Sys_SlotArray[0].name, SYS_SLOT_NAME_LEN, "MPB_0");
    Sys_SlotArray[0].kind = 255;
    Sys_SlotArray[0].client = -1;
    MPB_E10_init(0, 7, nullptr);
    MPB_E10_Board *b = MPB_E10_get_board(0);
    ASSERT_NE(b, nullptr);
    e_sv_logbook_reset(); // the init's missing files are not what is tested
    uint8_t *s = slot_settings(0, MPB_SETTINGS_SIZE);
    put32(s, MPB_SET_COUNTER_AT + MPB_SET_MODE, 3);
    putf(s, MPB_SET_COUNTER_AT + MPB_SET_RATE, 100.0f);
    b->modes[0] = b->modes[1] = 3;
    MPB_E10_enable_channels(0, 4 | 8);
    b->run_mode = 1;
    struct Feeder {
        static int feed(e_Server *, void *, void *)
        {
            std::string scan(MPB_SCAN_SIZE, '\0');
            const uint16_t fresh = 3;
            const uint32_t counts[2] = {2, 5};
            memcpy(scan.data(), &fresh, 2);
            memcpy(scan.data() + 2, counts, 8);
            MPB_E10_handle_counter_data(0, scan.data(), MPB_SCAN_SIZE);
            return 0;
        }
    };
    e_sv_hook_add(sv, &sv->pass_hooks, Feeder::feed, nullptr, 0);
    bool connected = false;
    const std::string r = run("B" + le8(1) + text("MPB_0") + le32(4) + le32(6), &connected);
    e_sv_hook_remove(sv, &sv->pass_hooks, Feeder::feed, nullptr);
    EXPECT_TRUE(connected) << vesk::testing::log_text();
    const std::vector<float> v = floats(r);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_TRUE(std::isnan(v[0]));
    for (size_t n = 1; n < v.size(); n++)
        EXPECT_FLOAT_EQ(v[n], 2.5f) << n;
    // A counter the board does not run in ratio mode while its record says so, and the
    // last counter (which has no next one), are refused.
    b->modes[0] = 1;
    EXPECT_EQ(run("B" + le8(1) + text("MPB_0") + le32(4) + le32(6), &connected), "");
    EXPECT_FALSE(connected);
    put32(s, MPB_SET_COUNTER_AT + MPB_SET_COUNTER_SIZE * 7 + MPB_SET_MODE, 3);
    putf(s, MPB_SET_COUNTER_AT + MPB_SET_COUNTER_SIZE * 7 + MPB_SET_RATE, 100.0f);
    b->modes[7] = 3;
    EXPECT_EQ(run("B" + le8(1) + text("MPB_0") + le32(512) + le32(6), &connected), "");
    EXPECT_FALSE(connected);
    EXPECT_EQ(all_errors(), 0u) << vesk::testing::log_text();
    e_reg_unmap();
}

} // namespace
