// The bridge board module against a simulated board in the test's own server: command
// transcripts of init, excitation, filters and centring, the frame handlers, the waits on
// the stepped clock and the scales.
#include "applcatn/brgqx01.h"
#include "applcatn/devtypes.h"
#include "applcatn/expmod.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "vesk/testing/board_rack.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/logbook.h"
#include "vesk/testing/ramdisk_tree.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Fixture for the bridge board tests: each test gets a 1 MiB RAM disk tree mapped and mounted, an
// in-process server installed as the system server, a zeroed log book that logged() searches, and
// a board rack on that server that puts simulated boards into slots; TearDown takes these down in
// the reverse order.
class Brg : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = vesk::testing::make_ramdisk_tree("vesk-brg", 1u << 20);
        ASSERT_FALSE(root_.empty());
        ASSERT_EQ(rdsk_map("/dev/ramdisk"), RDSK_MAP_OK);
        // The mount must report 1; settings() and filter_file() create their files in this mounted
        // store.
        ASSERT_EQ(rdsk_mount(0, nullptr), 1);
        sv = vesk::testing::make_server();
        ASSERT_NE(sv, nullptr);
        sys_set_server(sv);
        // The log book buffer is zeroed to E_LOGBOOK_SIZE before it is attached, and TearDown
        // detaches it before the vector is destroyed with the fixture.
        logbook.assign(E_LOGBOOK_SIZE, 0);
        e_sv_logbook_attach(logbook.data());
        e_sv_logbook_reset();
        // The rack is made last because it works through sv, and TearDown resets it before the
        // server is freed.
        rack = std::make_unique<vesk::testing::BoardRack>(sv);
    }
    void TearDown() override
    {
        // Bridge board objects are freed here by hand, and only in slots of kind 23 or 4119, the
        // two kinds board() makes; per channel the queued frames are drained, the partly filled
        // frame is freed, then the queue list itself.
        for (uint32_t s = 0; s < SYS_SLOT_COUNT; s++) {
            auto *b = static_cast<BrgBoard *>(Sys_SlotArray[s].object);
            if (b && (Sys_SlotArray[s].kind == 23 || Sys_SlotArray[s].kind == 4119)) {
                for (uint32_t ch = 0; ch < BRG_CHANNELS; ch++) {
                    while (auto *f = static_cast<DataFrame *>(list_pop(b->queue[ch])))
                        frame_free(f);
                    if (b->fill[ch])
                        frame_free(b->fill[ch]);
                    list_free(b->queue[ch]);
                }
                free(b);
            }
        }
        rack.reset();
        // Hardware rows are freed only after the rack that was given them in add() is gone.
        for (e_Relation *r : rows_)
            e_rel_free(r);
        e_sv_logbook_attach(nullptr);
        sys_set_server(nullptr);
        vesk::testing::free_server(sv);
        rdsk_unmap();
        vesk::testing::remove_tree(root_);
    }

    // A bridge board in the slot with its hardware row, initialised.
    vesk::testing::BoardRack::Board &board(int slot, uint32_t kind = 23, const char *serial = "QXBRG.01-0001",
                                           const char *db_serial = "")
    {
        // e_rel_set_value hands back the row to keep, so each result replaces row; only the last
        // pointer is stored in rows_ and freed in TearDown.
        e_Relation *row = e_rel_new(0, 0);
        row = e_rel_set_value(row, "version", "v1.2");
        row = e_rel_set_value(row, "serial", serial);
        row = e_rel_set_value(row, "db_serial", db_serial);
        rows_.push_back(row);
        // Eight bytes hold "Brg_", up to three digits and the terminator; the slots used here go
        // no higher than 18.
        char name[8];
        snprintf(name, sizeof name, "Brg_%d", slot);
        // A full board (kind 23) is modelled with 16 channels, any other kind with 4; the lite
        // test relies on the 4.
        auto &b = rack->add(slot, kind, name, sv_brg_setup, kind == 23 ? 16 : 4, row);
        return b;
    }
    // Null until BRGQX01_init has run for the slot.
    BrgBoard *obj(int slot) { return static_cast<BrgBoard *>(Sys_SlotArray[slot].object); }

    // The slot's setup record in the RAM disk, zeroed.
    uint8_t *settings(int slot)
    {
        // 32 bytes hold "\system\." and the slot's name.
        char file[32];
        snprintf(file, sizeof file, "\\system\\.%s", Sys_SlotArray[slot].name);
        // An existing file is returned as it stands, so only the first call for a slot gives a
        // zeroed record; BadFiltersAreRefused relies on getting the same record back on every
        // case.
        if (RdskFileEntry *e = rdsk_find_file(file, RDSK_QUIET, nullptr))
            return rdsk_file_data(e);
        EXPECT_NE(rdsk_create(file), nullptr);
        // rdsk_extend grows the file rdsk_create just made by the record's size, and that new
        // space is cleared.
        auto *p = static_cast<uint8_t *>(rdsk_extend(BRG_SETTINGS_SIZE));
        memset(p, 0, BRG_SETTINGS_SIZE);
        return p;
    }
    // memcpy writes in host byte order and needs no alignment at the offset.
    static void put32(uint8_t *p, uint32_t at, uint32_t v) { memcpy(p + at, &v, 4); }
    static void putf(uint8_t *p, uint32_t at, float v) { memcpy(p + at, &v, 4); }
    static float getf(const uint8_t *p, uint32_t at)
    {
        float v;
        memcpy(&v, p + at, 4);
        return v;
    }
    // Offset of a field in channel ch's record, e.g. rec(1, f) = BRG_REC_AT + BRG_REC_SIZE + f;
    // cal() likewise gives word w of the channel's four-word calibration block.
    static uint32_t rec(uint32_t ch, uint32_t field) { return BRG_REC_AT + BRG_REC_SIZE * ch + field; }
    static uint32_t cal(uint32_t ch, uint32_t word) { return BRG_CAL_AT + BRG_CAL_SIZE * ch + 4 * word; }
    // The calibration of a channel in the record: its full scale, slope and offset.
    static void calibration(uint8_t *s, uint32_t ch, float fs_min, float fs_max, float slope, float offset)
    {
        // Word 0 is full-scale minimum, 1 maximum, 2 slope, 3 offset; tests poke cal(ch, 1) as the
        // maximum and read cal(ch, 3) as the offset.
        const float words[4] = {fs_min, fs_max, slope, offset};
        for (uint32_t w = 0; w < 4; w++)
            putf(s, cal(ch, w), words[w]);
    }
    // A filter file is a u16 tap count, a u16 delay, a float gain, then the taps as int16 values,
    // stored under \hsfilter\.
    void filter_file(const char *name, std::vector<int16_t> taps, float gain, uint16_t delay = 0)
    {
        std::string file = std::string("\\hsfilter\\") + name;
        ASSERT_NE(rdsk_create(file.c_str()), nullptr);
        uint16_t len = static_cast<uint16_t>(taps.size());
        auto *p = static_cast<uint8_t *>(rdsk_extend(8 + 2 * len));
        memcpy(p, &len, 2);
        memcpy(p + 2, &delay, 2);
        memcpy(p + 4, &gain, 4);
        // With no taps nothing is copied, so an empty vector's data pointer is never used.
        if (len)
            memcpy(p + 8, taps.data(), 2 * len);
    }
    // Searches the whole log text; tests call e_sv_logbook_reset first when only the next call's
    // lines should count.
    bool logged(const std::string &t) { return vesk::testing::log_text().find(t) != std::string::npos; }
    // Tests record the transcript's size before a call, so this yields exactly the commands that
    // call sent.
    Lines since(const Lines &all, size_t from) { return Lines(all.begin() + static_cast<long>(from), all.end()); }

    std::string root_;
    e_Server *sv = nullptr;
    std::vector<unsigned char> logbook;
    std::unique_ptr<vesk::testing::BoardRack> rack;
    std::vector<e_Relation *> rows_;
};

// Init sends seven board-wide commands, then 22 GETs per channel; the board's overrides are added
// to the nominal values, so channel 3's 5 V excitation reads 5.01 and its 50 kΩ shunt 50012.5,
// while channel 0 keeps 10.0 for its 10 V excitation.
TEST_F(Brg, InitTranscriptAndConstants)
{
    auto &b = board(2, 23, "QXBRG.02-0007", "DBAOB-42");
    b.model.set("BRG_AIN", "EXCITATION_5V_OFFSET", "0.01", 3);
    b.model.set("BRG_AIN", "SHUNT_RESISTANCE_50K_OFFSET", "12.5", 3);
    BRGQX01_init(2);
    BrgBoard *o = obj(2);
    ASSERT_NE(o, nullptr);
    Lines head(b.model.transcript.begin(), b.model.transcript.begin() + 8);
    EXPECT_EQ(head, (Lines{"SET SHUTDOWN=OFF", "SET MASTER_SAMPLE_CLOCK=10000", "SET CLOCKS_BEFORE_ZERO=10000",
                           "SET LUN=BRG_AIN ADC_RUN=ON", "SET LUN=BRG_AIN EXCITATION_LEVEL=OFF",
                           "SET LUN=BRG_AIN CHANNEL=ALL ATTENUATOR1=1/1", "SET LUN=BRG_AIN ENABLE_BANKED_EXCITATION=ON",
                           "GET LUN=BRG_AIN CHANNEL=0 NAME=EXCITATION_5V_OFFSET"}));
    // 7 board-wide lines plus 16 channels of 22 reads: 359 lines.
    EXPECT_EQ(b.model.transcript.size(), 7u + 16u * 22u);
    EXPECT_EQ(b.model.transcript.back(), "GET LUN=BRG_AIN CHANNEL=15 NAME=ANALOG_OUT_DAC_SLOPE");
    EXPECT_FLOAT_EQ(o->constants[3][BRG_K_EXC5], 5.01f);
    EXPECT_FLOAT_EQ(o->constants[3][BRG_K_SHUNT50K], 50012.5f);
    EXPECT_FLOAT_EQ(o->constants[0][BRG_K_EXC10], 10.0f);
    EXPECT_EQ(o->analog_outputs, 1u);
    EXPECT_EQ(BRGQX01_has_analog_outputs(2), 1);
    EXPECT_STREQ(o->version, "v1.2");
    EXPECT_EQ(o->run_mode, 0u);
    EXPECT_EQ(o->frames_closed, 1);
}

// A lite board sends one board-wide command and one read per channel fewer (6 + 4 × 21 = 90
// lines), and its daughter board serial is left empty, giving no analog outputs.
TEST_F(Brg, LiteBoardReadsFourChannelsAndNoDaughterBoard)
{
    auto &b = board(1, 4119, "QXBRG.01-0001", "DBAOB-1");
    BRGQX01_init(1);
    EXPECT_EQ(obj(1)->channel_count, 4u);
    EXPECT_EQ(obj(1)->analog_outputs, 0u);
    EXPECT_STREQ(obj(1)->db_serial, "");
    EXPECT_EQ(b.model.transcript.size(), 6u + 4u * 21u);
}

// Three refusals: a slot number past the 32-slot table, a slot of a kind that is no bridge kind,
// and a board whose self pointer no longer points at itself.
TEST_F(Brg, GetBoardRefusesWhatIsNoBridgeBoard)
{
    board(3);
    BRGQX01_init(3);
    EXPECT_EQ(BRGQX01_get_board(32), nullptr);
    EXPECT_TRUE(logged("ERR_@ File Vesk/Applcatn/Brgqx01"));
    Sys_SlotArray[4].kind = 22;
    EXPECT_EQ(BRGQX01_get_board(4), nullptr);
    // The slot is emptied again so TearDown finds no object in it.
    Sys_SlotArray[4] = BoardSlot{};
    obj(3)->self = nullptr;
    EXPECT_EQ(BRGQX01_get_board(3), nullptr);
    EXPECT_TRUE(logged(" != 0x"));
    // The self pointer is put back so the board is whole again for TearDown.
    obj(3)->self = obj(3);
}

// A board whose serial carries "02" takes both excitation levels; one with "01" refuses the second
// channel's 10 V, logs an ERR_@ line and sends none of that channel's commands.
TEST_F(Brg, ExcitationOnOneLevelBoardsAndBankedBoards)
{
    struct Case {
        const char *serial;
        bool second_refused;
    } cases[] = {{"QXBRG.02-0001", false}, {"QXBRG.01-0001", true}};
    int slot = 5;
    for (const Case &c : cases) {
        auto &b = board(slot, 23, c.serial);
        BRGQX01_init(static_cast<uint32_t>(slot));
        uint8_t *s = settings(slot);
        // Offset 0 holds the mask of channels to excite: bits 0 and 1.
        put32(s, 0, 0x3);
        // Code 1 is sent as 5 V and code 2 as 10 V; bridge type 3 is sent as QUARTER, while
        // channel 0's type left at zero goes out as FULL.
        put32(s, rec(0, BRG_REC_EXCITATION), 1);
        put32(s, rec(1, BRG_REC_EXCITATION), 2);
        put32(s, rec(1, BRG_REC_BRIDGE_TYPE), 3);
        size_t from = b.model.transcript.size();
        e_sv_logbook_reset();
        BRGQX01_excite_channels(1u << slot, 1);
        Lines expect = {"SET LUN=BRG_AIN CHANNEL=0 SHUNT=OFF", "SET LUN=BRG_AIN CHANNEL=0 BRIDGE_TYPE=FULL",
                        "SET LUN=BRG_AIN EXCITATION_LEVEL=5V CHANNEL=0"};
        if (!c.second_refused)
            expect.insert(expect.end(), {"SET LUN=BRG_AIN CHANNEL=1 SHUNT=OFF", "SET LUN=BRG_AIN CHANNEL=1 BRIDGE_TYPE=QUARTER",
                                         "SET LUN=BRG_AIN EXCITATION_LEVEL=10V CHANNEL=1"});
        expect.push_back("GET LUN=BRG_AIN CHANNEL=0 NAME=GAIN_FACTOR_1X");
        EXPECT_EQ(since(b.model.transcript, from), expect) << c.serial;
        EXPECT_EQ(logged("ERR_@"), c.second_refused) << c.serial;
        // The excitation actually set is written back into the channel's record in volts.
        EXPECT_FLOAT_EQ(getf(s, rec(0, BRG_REC_EXCITATION_VOLTS)), 5.0f);
        slot++;
    }
}

// Each filter file is loaded into a coefficient set once, and sets are numbered by first use: A
// becomes set 0 and B set 1, though both are used on two channels.
TEST_F(Brg, FiltersAreLoadedOnceAndNumberedByFirstUse)
{
    auto &b = board(6);
    BRGQX01_init(6);
    uint8_t *s = settings(6);
    put32(s, 4, 0x3); // control panel mask: channels 0 and 1
    // A stage is an int32 decimation factor followed by the NUL-terminated name of its filter
    // file, four bytes on.
    auto stage = [&](uint32_t ch, int i, int32_t d, const char *name) {
        put32(s, rec(ch, BRG_REC_STAGE_AT + BRG_REC_STAGE_SIZE * i), static_cast<uint32_t>(d));
        memcpy(s + rec(ch, BRG_REC_STAGE_AT + BRG_REC_STAGE_SIZE * i) + 4, name, strlen(name) + 1);
    };
    put32(s, rec(0, BRG_REC_STAGES), 2);
    stage(0, 0, 2, "A");
    stage(0, 1, 4, "B");
    put32(s, rec(1, BRG_REC_STAGES), 2);
    stage(1, 0, -2, "B");
    stage(1, 1, 1, "A");
    putf(s, rec(0, BRG_REC_RATE), 100.0f);
    put32(s, rec(0, BRG_REC_DECIMATION), 4);
    filter_file("A", {1, -2}, 1.5f, 3);
    filter_file("B", {7}, 0.5f);
    size_t from = b.model.transcript.size();
    BRGQX01_filter_channels(1u << 6, 2);
    Lines expect = {
        "SET LUN=BRG_AIN CHANNEL=ALL RUN=OFF FILTERING_RUN=OFF",
        "FILTER_SET_TAP LUN=BRG_AIN COEFFICIENT_SET=0 TAP_INDEX=0 TAP_COEFFICIENT=1",
        "FILTER_SET_TAP LUN=BRG_AIN COEFFICIENT_SET=0 TAP_INDEX=1 TAP_COEFFICIENT=-2",
        "FILTER_SET_PARAM LUN=BRG_AIN COEFFICIENT_SET=0 FILTER_LENGTH=2 FILTER_GAIN=0.500000 FILTER_DELAY=3",
        "FILTER_SET_TAP LUN=BRG_AIN COEFFICIENT_SET=1 TAP_INDEX=0 TAP_COEFFICIENT=7",
        "FILTER_SET_PARAM LUN=BRG_AIN COEFFICIENT_SET=1 FILTER_LENGTH=1 FILTER_GAIN=-0.500000 FILTER_DELAY=0",
        "FILTER_CLEAR LUN=BRG_AIN CHANNEL=0 FILTER_INDEX=ALL",
        "FILTER_SET LUN=BRG_AIN CHANNEL=0 FILTER_INDEX=0 DECIMATION_FACTOR=2 COEFFICIENT_SET=0",
        "FILTER_GET_PARAM LUN=BRG_AIN COEFFICIENT_SET=0 ",
        "FILTER_SET LUN=BRG_AIN CHANNEL=0 FILTER_INDEX=1 DECIMATION_FACTOR=4 COEFFICIENT_SET=1",
        "FILTER_GET_PARAM LUN=BRG_AIN COEFFICIENT_SET=1 ",
        "FILTER_CLEAR LUN=BRG_AIN CHANNEL=1 FILTER_INDEX=ALL",
        "FILTER_SET LUN=BRG_AIN CHANNEL=1 FILTER_INDEX=0 DECIMATION_FACTOR=-2 COEFFICIENT_SET=1",
        "FILTER_GET_PARAM LUN=BRG_AIN COEFFICIENT_SET=1 ",
        "FILTER_SET LUN=BRG_AIN CHANNEL=1 FILTER_INDEX=1 DECIMATION_FACTOR=1 COEFFICIENT_SET=0",
        "FILTER_GET_PARAM LUN=BRG_AIN COEFFICIENT_SET=0 ",
    };
    EXPECT_EQ(since(b.model.transcript, from), expect);
    BrgBoard *o = obj(6);
    // Channel 0's overall gain is the product of its stages' file gains, 1.5 × 0.5.
    EXPECT_FLOAT_EQ(o->filter_gain[0], 1.5f * 0.5f);
    // Stage 1 of channel 1 follows a stage of factor -2: its gain 0.5 is divided by 2.
    EXPECT_FLOAT_EQ(o->filter_gain[1], 0.5f * 1.25f);
    // The channel's decimation comes from BRG_REC_DECIMATION, 4, not from its stage factors.
    EXPECT_EQ(o->decimation[0], 4u);
    EXPECT_FLOAT_EQ(o->sample_rate[0], 100.0f);
}

// Each case must be refused with an ERR_@ line: 17 stages, a named file that does not exist, a
// file of no taps, and a file of 65 taps.
TEST_F(Brg, BadFiltersAreRefused)
{
    struct Case {
        uint32_t stages;
        bool file;
        std::vector<int16_t> taps;
    } cases[] = {{17, true, {1}}, {1, false, {1}}, {1, true, {}}, {1, true, std::vector<int16_t>(65, 1)}};
    int n = 0;
    for (const Case &c : cases) {
        int slot = 7;
        // The board in slot 7 is made only once; later cases reuse it and its record.
        if (!obj(slot)) {
            board(slot);
            BRGQX01_init(7);
        }
        uint8_t *s = settings(slot);
        put32(s, 0, 1);
        put32(s, rec(0, BRG_REC_STAGES), c.stages);
        // Names F0 to F3 keep one case's file from being found by the next.
        std::string name = "F" + std::to_string(n++);
        memcpy(s + rec(0, BRG_REC_STAGE_AT) + 4, name.c_str(), name.size() + 1);
        if (c.file)
            filter_file(name.c_str(), c.taps, 1.0f);
        e_sv_logbook_reset();
        BRGQX01_filter_channels(1u << slot, 1);
        EXPECT_TRUE(logged("ERR_@ File Vesk/Applcatn/Brgqx01")) << n;
    }
    // A filter file shorter than its header says.
    uint8_t *s = settings(7);
    put32(s, rec(0, BRG_REC_STAGES), 1);
    memcpy(s + rec(0, BRG_REC_STAGE_AT) + 4, "SHORT", 6);
    ASSERT_NE(rdsk_create("\\hsfilter\\SHORT"), nullptr);
    auto *p = static_cast<uint8_t *>(rdsk_extend(10));
    uint16_t len = 8;
    memcpy(p, &len, 2);
    e_sv_logbook_reset();
    BRGQX01_filter_channels(1u << 7, 1);
    EXPECT_TRUE(logged("is not a filter of 1 to 64 taps"));
}

// Centring asks for the calibrated range widened by 1 %: -100..100 units at slope 50 is ±2 V,
// asked for as ±2.02 V.
TEST_F(Brg, CentringAsksForTheWidenedRangeAndTakesTheScale)
{
    auto &b = board(8);
    BRGQX01_init(8);
    uint8_t *s = settings(8);
    put32(s, 0, 1u << 2);
    calibration(s, 2, -100.0f, 100.0f, 50.0f, 0.0f);
    size_t from = b.model.transcript.size();
    BRGQX01_center_channels(1u << 8, 1);
    Lines expect = {"CENTER LUN=BRG_AIN CHANNEL=2 REQUESTED_FS_UPPER_LIMIT=2.020000 REQUESTED_FS_LOWER_LIMIT=-2.020000",
                    "REZERO LUN=BRG_AIN CHANNEL=2",
                    "GET LUN=BRG_AIN CHANNEL=0 NAME=GAIN_FACTOR_1X",
                    "GET LUN=BRG_AIN CHANNEL=2 NAME=ACTUAL_FS_UPPER_LIMIT",
                    "GET LUN=BRG_AIN CHANNEL=2 NAME=ACTUAL_FS_LOWER_LIMIT",
                    "GET LUN=BRG_AIN CHANNEL=2 NAME=OFFSET_VOLTAGE",
                    "GET LUN=BRG_AIN CHANNEL=2 NAME=FILTERED_SCALAR"};
    EXPECT_EQ(since(b.model.transcript, from), expect);
    BrgBoard *o = obj(8);
    EXPECT_NEAR(o->actual_upper[2], 2.02f, 1e-6);
    // Volts per count spread the actual span of 4.04 V over 65535 counts; the engineering slope is
    // that times the calibration slope 50.
    EXPECT_NEAR(o->volts_per_count[2], 4.04f / 65535.0f, 1e-9);
    EXPECT_NEAR(o->eng_slope[2], 50.0f * 4.04f / 65535.0f, 1e-6);
    float lo, hi;
    o->filter_gain[2] = 0.5f;
    // With filter gain 0.5 the range covers counts -16384..16383, half the 16-bit span, mapped
    // through the engineering slope and offset.
    BRGQX01_get_channel_range(8, 2, &lo, &hi);
    EXPECT_NEAR(lo, -16384 * o->eng_slope[2] + o->eng_offset[2], 1e-4);
    EXPECT_NEAR(hi, 16383 * o->eng_slope[2] + o->eng_offset[2], 1e-4);
}

// A ratiometric channel's range is in volts per volt of its excitation: the window it is
// centred on is that range at the excitation, widened as any other; at 10 V it stops at the
// board's limit before it is widened.
TEST_F(Brg, RatiometricCentringScalesTheRangeByTheExcitation)
{
    board(8);
    BRGQX01_init(8);
    uint8_t *s = settings(8);
    put32(s, 0, 1u << 2);
    // -10..20 units at slope 50 is -0.2..0.4 V/V of excitation.
    calibration(s, 2, -10.0f, 20.0f, 50.0f, 0.0f);
    BrgBoard *o = obj(8);
    o->ratiometric[2] = 1;
    o->excitation[2] = 1;
    // Excitation code 1 must give more than 4 volts for the check against the board's 10 V limit
    // below to mean anything.
    const float e = BRGQX01_excitation_volts(8, 2);
    ASSERT_GT(e, 4.0f);
    BRGQX01_center_channels(1u << 8, 1);
    // -0.2 .. 0.4 V/V at e volts, widened by 1 % about the middle.
    const float lo = -0.2f * e, hi = 0.4f * e, mid = (lo + hi) / 2, half = (hi - lo) * 0.505f;
    EXPECT_NEAR(o->req_lower[2], mid - half, 1e-5);
    EXPECT_NEAR(o->req_upper[2], mid + half, 1e-5);
    o->excitation[2] = 2;
    // 100 units at slope 50 is 2 V/V, more than 4 V times 2 and so past 10 V; the upper end is cut
    // to 10 before widening.
    putf(s, cal(2, 1), 100.0f);  // 2 V/V: 20 V, beyond the board's 10
    BRGQX01_center_channels(1u << 8, 1);
    const float lo10 = -0.2f * BRGQX01_excitation_volts(8, 2);
    EXPECT_NEAR(o->req_upper[2], (10.0f + lo10) / 2 + (10.0f - lo10) * 0.505f, 1e-5);
}

// When the board refuses CENTER, the second command sent must be a retry at ±9.5 V, and both
// centring errors are logged under the slot's channel name.
TEST_F(Brg, RefusedCentringRetriesAtNineAndAHalfVolts)
{
    auto &b = board(9, 23, "QXBRG.01-0001", "DBAOB-1");
    BRGQX01_init(9);
    uint8_t *s = settings(9);
    put32(s, 0, 1);
    // Full-scale maximum 1 at slope 1: a 0..1 V window.
    putf(s, cal(0, 1), 1.0f);
    putf(s, cal(0, 2), 1.0f);
    b.model.refuse_verb = "CENTER";
    size_t from = b.model.transcript.size();
    BRGQX01_center_channels(1u << 9, 1);
    Lines got = since(b.model.transcript, from);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[1], "CENTER LUN=BRG_AIN CHANNEL=0 REQUESTED_FS_UPPER_LIMIT=9.500000 REQUESTED_FS_LOWER_LIMIT=-9.500000");
    EXPECT_TRUE(logged("ERR_volt_center0 [Brg_9.c01] Analog outputs not centered"));
    EXPECT_TRUE(logged("ERR_volt_center1 [Brg_9.c01]"));
}

// 16 bytes are 8 samples; frames fill to the frame size, sequence numbers count from 0, and the
// remainder waits in the channel's fill frame.
TEST_F(Brg, FrameHandlerFillsQueuesAndDecimates)
{
    board(10);
    BRGQX01_init(10);
    BrgBoard *o = obj(10);
    std::vector<int16_t> block = {1, 2, 3, 4, 5, 6, 7, 8};
    // Before a frame size: dropped.
    o->handler = BRGQX01_fill_frames;
    // With no frame size set for the channel, the block is dropped and no frame is queued.
    BRGQX01_handle_data(10, 0, block.data(), 16);
    EXPECT_EQ(BRGQX01_read_frame(10, 0), nullptr);
    BRGQX01_set_channel_frame_size(10, 0, 3);
    // At a frame size of 3 the 8 samples make two full frames and leave 2 in the fill frame.
    BRGQX01_handle_data(10, 0, block.data(), 16); // 3 + 3 + 2 of the next
    DataFrame *f0 = BRGQX01_read_frame(10, 0), *f1 = BRGQX01_read_frame(10, 0);
    ASSERT_TRUE(f0 && f1);
    EXPECT_EQ(BRGQX01_read_frame(10, 0), nullptr);
    EXPECT_EQ(f0->sequence, 0u);
    EXPECT_EQ(f1->sequence, 1u);
    EXPECT_EQ(static_cast<int16_t *>(f1->samples)[0], 4);
    EXPECT_EQ(o->fill[0]->count, 2u);
    frame_free(f0);
    frame_free(f1);
    BRGQX01_flush_channel(10, 0);
    // Decimation 4 keeps samples 1 and 5 of 8.
    BRGQX01_set_channel_frame_size(10, 1, 2);
    o->decimation[1] = 4;
    // Decimation 4 keeps samples at index 0 and 4, values 1 and 5, which exactly fill one frame of
    // 2.
    BRGQX01_handle_data(10, 1, block.data(), 16);
    DataFrame *d = BRGQX01_read_frame(10, 1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(static_cast<int16_t *>(d->samples)[0], 1);
    EXPECT_EQ(static_cast<int16_t *>(d->samples)[1], 5);
    frame_free(d);
    // A channel beyond the board's is dropped.
    BRGQX01_handle_data(10, 16, block.data(), 16);
}

// A 0.5 s wait on a channel that never delivers gives up after 160 polls, logs the slot's name and
// returns null.
TEST_F(Brg, WaitFrameOnASilentChannelMakes160Polls)
{
    board(11);
    BRGQX01_init(11);
    rack->keep_busy();
    // The sleep counter is zeroed so it counts only this wait's polls.
    rack->sleeps = 0;
    EXPECT_EQ(BRGQX01_wait_frame(11, 0, 0.5f), nullptr);
    EXPECT_EQ(rack->sleeps, 160);
    EXPECT_TRUE(logged("ERR_BA_0 : Slot Brg_11"));
}

TEST_F(Brg, StartDeliversTheModelsSamplesAndStopEndsThem)
{
    auto &b = board(12);
    BRGQX01_init(12);
    // The model turns 1 V on channel 0 into counts; frames must carry that count as their samples.
    b.model.input_volts[0] = 1.0;
    BRGQX01_set_channel_frame_size(12, 0, 100);
    BRGQX01_enable_channels(12, 1);
    size_t from = b.model.transcript.size();
    // Starting in mode 1 resends the master clock, then runs only the enabled channel 0.
    BRGQX01_start_channels(1u << 12, 1);
    EXPECT_EQ(since(b.model.transcript, from),
              (Lines{"SET MASTER_SAMPLE_CLOCK=10000", "SET LUN=BRG_AIN CHANNEL=0 RUN_PORT=0 FILTERING_RUN=ON RUN=ON"}));
    DataFrame *f = BRGQX01_wait_frame(12, 0, 1.0f);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->count, 100u);
    EXPECT_EQ(static_cast<int16_t *>(f->samples)[0], b.model.count_of(0));
    EXPECT_EQ(f->sequence, 0u);
    frame_free(f);
    f = BRGQX01_wait_frame(12, 0, 1.0f);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->sequence, 1u);
    frame_free(f);
    BRGQX01_stop_channels(1u << 12);
    EXPECT_EQ(b.model.transcript.back(), "SET LUN=BRG_AIN CHANNEL=ALL RUN=OFF FILTERING_RUN=OFF");
    // Stop returns run mode and the active channel mask to zero.
    EXPECT_EQ(obj(12)->run_mode, 0u);
    EXPECT_EQ(obj(12)->active_mask, 0u);
    // Run mode 3 is refused with an ERR_@ line.
    BRGQX01_start_channels(1u << 12, 3);
    EXPECT_TRUE(logged("ERR_@ File Vesk/Applcatn/Brgqx01"));
}

// Locate measures in pass 0 and centres again in pass 1 only when needed: 0.5 V is placed at once,
// 0.01 V is asked for again as 0..0.02 V, and 3 V as ±10 V.
TEST_F(Brg, LocateAsksForTheRangeAroundTheSignal)
{
    struct Case {
        double volts;
        int centres;         // 1: located in pass 0
        double upper, lower; // asked for in pass 1
    } cases[] = {{0.5, 1, 0, 0}, {0.01, 2, 0.02, 0.0}, {3.0, 2, 10.0, -10.0}};
    int slot = 13;
    for (const Case &c : cases) {
        auto &b = board(slot);
        BRGQX01_init(static_cast<uint32_t>(slot));
        uint8_t *s = settings(slot);
        put32(s, 4, 1);
        putf(s, rec(0, BRG_REC_RATE), 10.0f);
        b.model.input_volts[0] = c.volts;
        size_t from = b.model.transcript.size();
        BRGQX01_locate_channels(1u << slot, 2);
        Lines got = since(b.model.transcript, from);
        int centres = 0;
        // Both stay 0 when there is no second CENTER line.
        double upper = 0, lower = 0;
        for (const std::string &l : got) {
            // rfind with position 0 tests for the "CENTER" prefix.
            if (l.rfind("CENTER", 0) != 0)
                continue;
            if (++centres == 2)
                sscanf(l.c_str(), "CENTER LUN=BRG_AIN CHANNEL=0 REQUESTED_FS_UPPER_LIMIT=%lf REQUESTED_FS_LOWER_LIMIT=%lf",
                       &upper, &lower);
        }
        EXPECT_EQ(centres, c.centres) << c.volts;
        // The signal is measured through the board's counts, so within a count or two.
        EXPECT_NEAR(upper, c.upper, 1e-4) << c.volts;
        EXPECT_NEAR(lower, c.lower, 1e-4) << c.volts;
        // Mode 1 reads the voltage the locate measured on the channel.
        EXPECT_NEAR(BRGQX01_get_channel_value(1, static_cast<uint32_t>(slot), 0), c.volts, 0.01) << c.volts;
        slot++;
    }
}

// A sample kept in run mode 2 and the voltage of a locate are two readings: taking one
// never changes what the other reads, whether the channel was located or not.
TEST_F(Brg, CapturedCountsAndLocatedVoltsStayApart)
{
    // Only channel 0 is located, so channels 1 and 2 read 0 V in mode 1.
    auto &rig = board(14);
    BRGQX01_init(14);
    uint8_t *s = settings(14);
    put32(s, 4, 1); // the locate measures channel 0 only
    putf(s, rec(0, BRG_REC_RATE), 10.0f);
    rig.model.input_volts[0] = 0.5;
    BRGQX01_locate_channels(1u << 14, 2);
    ASSERT_NEAR(BRGQX01_get_channel_value(1, 14, 0), 0.5f, 0.01f);
    BrgBoard *b = obj(14);
    struct Case {
        uint32_t channel;
        int16_t count;
        float located; // what the last locate measured on the channel
    } cases[] = {{0, 1000, 0.5f}, {1, 1000, 0.0f}, {2, -7, 0.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channel);
        // Cleared before each capture so the block's sample is taken.
        b->captured[c.channel] = 0;
        const int16_t block[2] = {0, c.count};
        // Of the two samples in the block, the second is the one mode 0 reads back.
        BRGQX01_capture_sample(b, c.channel, sizeof block, block);
        EXPECT_NEAR(BRGQX01_get_channel_value(1, 14, c.channel), c.located, 0.01f);
        // Mode 0 converts the captured count: count × volts per count + offset voltage.
        EXPECT_EQ(BRGQX01_get_channel_value(0, 14, c.channel),
                  static_cast<float>(c.count) * b->volts_per_count[c.channel] + b->offset_voltage[c.channel]);
    }
}

TEST_F(Brg, QuickZeroStoresTheOffsetThatReadsTheZeroValue)
{
    auto &b = board(16);
    BRGQX01_init(16);
    uint8_t *s = settings(16);
    put32(s, 4, 1);
    putf(s, rec(0, BRG_REC_RATE), 100.0f);
    // The zero value, 5 units, is what the channel should read once zeroed.
    putf(s, rec(0, BRG_REC_ZERO), 5.0f);
    calibration(s, 0, -100.0f, 100.0f, 50.0f, 0.0f);
    b.model.input_volts[0] = 0.5;
    BRGQX01_zero_channels(1u << 16, 1);
    // 0.5 V reads 25 units at slope 50; the new offset makes it read 5.
    EXPECT_NEAR(getf(s, cal(0, 3)), 5.0f - 25.0f, 0.05f);
}

// Code -2 shunts channel 1 upscale with the 100 kΩ shunt; the model's input ignores the shunt, so
// both readings are 0.3 V.
TEST_F(Brg, ShuntCalibrationMeasuresWithAndWithoutTheShunt)
{
    auto &b = board(17);
    b.model.set("BRG_AIN", "SHUNT_RESISTANCE_100K_OFFSET", "25", 1);
    BRGQX01_init(17);
    settings(17);
    b.model.input_volts[1] = 0.3;
    BrgShuntRequest r{};
    r.slot = 17;
    r.code = -2;
    r.channel = 1;
    size_t from = b.model.transcript.size();
    BRGQX01_shunt_channels(1u << 17, 1, &r);
    Lines got = since(b.model.transcript, from);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], "SET LUN=BRG_AIN CHANNEL=1 SHUNT_DIRECTION=UPSCALE");
    EXPECT_EQ(got[1], "SET LUN=BRG_AIN CHANNEL=1 SHUNT=100K");
    EXPECT_NE(std::find(got.begin(), got.end(), "SET LUN=BRG_AIN CHANNEL=1 SHUNT=OFF"), got.end());
    EXPECT_NEAR(r.value_on, 0.3f, 0.01f);
    EXPECT_NEAR(r.value_off, 0.3f, 0.01f);
    // The 100 kΩ shunt's resistance includes the board's offset of 25 Ω.
    EXPECT_FLOAT_EQ(r.resistance, 100025.0f);
    // The shunt mask records channel 1 as shunted.
    EXPECT_EQ(obj(17)->shunt_mask, 1u << 1);
}

// The report turns the board's settings into figures: the 4X gain plus its 0.01 factor reads 4.01,
// attenuator 2/5 reads 0.4.
TEST_F(Brg, ChannelReportNamesTheGainStages)
{
    auto &b = board(18);
    b.model.set("BRG_AIN", "GAIN_FACTOR_GAIN2_4X", "0.01", 0);
    b.model.set("BRG_AIN", "ATTENUATOR1", "1/1", 0);
    b.model.set("BRG_AIN", "ATTENUATOR2", "2/5", 0);
    b.model.set("BRG_AIN", "GAIN1", "1X", 0);
    b.model.set("BRG_AIN", "GAIN2", "4X", 0);
    b.model.set("BRG_AIN", "OFFSET_VOLTAGE", "0.25", 0);
    BRGQX01_init(18);
    obj(18)->volts_per_count[0] = 0.001f;
    obj(18)->filter_gain[0] = 1.0f;
    char text[512];
    BRGQX01_format_channel_report(18, 0, text, sizeof text);
    // Full scale at 0.001 V per count and gain 1: 32767 counts is 32767 mV, -32768 counts is
    // -32768 mV; excitation was never set, so 0 volts.
    EXPECT_STREQ(text, "Excit = 0 volts\nBase1Gain = 1\nAtten1 = 1\nAtten2 = 0.4\nGain1 = 1\nGain2 = 4.01\n"
                       "Offset = 0.25 volts\nFS Max = 32767 mv\nFS Min = -32768 mv\n");
}

TEST_F(Brg, SmallHelpers)
{
    // Limits are clamped to ±10 V, and the return is 1 when either end was changed, 0 when neither
    // was.
    struct Clamp {
        float lo, hi, want_lo, want_hi;
        int clamped;
    } clamps[] = {{-12, 3, -10, 3, 1}, {-1, 11, -1, 10, 1}, {-1, 1, -1, 1, 0}};
    for (const Clamp &c : clamps) {
        float lo = c.lo, hi = c.hi;
        EXPECT_EQ(BRGQX01_clamp_limits(&lo, &hi), c.clamped);
        EXPECT_EQ(lo, c.want_lo);
        EXPECT_EQ(hi, c.want_hi);
    }
    EXPECT_EQ(BRGQX01_bridge_type_code(0), 0u);
    EXPECT_EQ(BRGQX01_bridge_type_code(1), 0u);
    EXPECT_EQ(BRGQX01_bridge_type_code(2), 1u);
    EXPECT_EQ(BRGQX01_bridge_type_code(3), 2u);
    // Type 4 gives code 0 and an ERR_@ line, unlike types 0 and 1, which give 0 silently.
    EXPECT_EQ(BRGQX01_bridge_type_code(4), 0u);
    EXPECT_TRUE(logged("ERR_@"));
}

} // namespace
