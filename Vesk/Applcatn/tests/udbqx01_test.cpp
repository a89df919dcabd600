// The universal digital board module against the simulated firmware: connectors, ports,
// the configuration's threshold and mode checks, period counter pairs, outputs, and
// frames filled through the board client's packets.
#include "applcatn/devtypes.h"
#include "applcatn/link.h"
#include "applcatn/udbqx01.h"
#include "cmdboard_fixture.h"
#include "sim/digboards.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

class Udb : public CmdBoardTest {
protected:
    Udb() : CmdBoardTest("Vesk/Applcatn/Udbqx01") {}
    // Frees the board of each slot whose kind is one of the two kinds this fixture builds. Each
    // channel's queued frames, its partly filled frame and its queue are freed before the board
    // itself. The slot's pointer is then cleared, so nothing is freed twice.
    void release() override
    {
        for (uint32_t s = 0; s < SYS_SLOT_COUNT; s++) {
            auto *b = static_cast<UdbBoard *>(Sys_SlotArray[s].object);
            if (!b || (Sys_SlotArray[s].kind != 24 && Sys_SlotArray[s].kind != 4120))
                continue;
            for (UdbConnector &k : b->ioc)
                for (UdbChannel &c : k.ch) {
                    while (auto *f = static_cast<DataFrame *>(list_pop(c.queue)))
                        frame_free(f);
                    if (c.fill)
                        frame_free(c.fill);
                    list_free(c.queue);
                }
            free(b);
            Sys_SlotArray[s].object = nullptr;
        }
    }
    // Adds the board to the rack, gives it simulated firmware for kind and daughter string db, and
    // runs the driver's init for the slot. Settling lets the init's commands be answered before
    // the test looks at anything.
    vesk::testing::BoardRack::Board &board(int slot, uint32_t kind = 24, const char *db = "")
    {
        // "UDB_" plus up to three digits and the NUL fits in eight bytes.
        char name[8];
        snprintf(name, sizeof name, "UDB_%d", slot);
        auto &b = rack->add(slot, kind, name, sv_udb_setup, 16, row("QXUDB.01-0001", db));
        b.model.firmware = std::make_unique<SimUdbFirmware>(b.model, static_cast<int>(kind), db, "UDB", "");
        UDBQX01_init(static_cast<uint32_t>(slot));
        rack->settle();
        return b;
    }
    SimUdbFirmware &fw(vesk::testing::BoardRack::Board &b) { return static_cast<SimUdbFirmware &>(*b.model.firmware); }
    uint8_t *record(int slot) { return settings(slot, UDB_SETTINGS_SIZE); }
    // Offset of one field of one port's record. For example, port 2 gives base + 2 × UDB_REC_SIZE
    // + field.
    static uint32_t rec(uint32_t base, uint32_t port, uint32_t field) { return base + UDB_REC_SIZE * port + field; }
    // Selects a channel in both mask words.
    static void select(uint8_t *p, uint32_t word, uint32_t port)
    {
        // Read, OR and write back, so channels selected earlier stay selected. memcpy reads the
        // word without an aligned load.
        for (uint32_t at : {UDB_SET_MASK0 + 4 * word, UDB_SET_MASK1 + 4 * word}) {
            uint32_t v;
            memcpy(&v, p + at, 4);
            put32(p, at, v | (1u << port));
        }
    }
};

TEST_F(Udb, ConnectorCountsAndLogicalUnits)
{
    struct Case {
        uint32_t kind;
        const char *db;
        uint32_t connectors;
    } cases[] = {{24, "DBUDB-0001", 16}, {24, "", 8}, {24, "DBAOB-1", 8}, {4120, "DBUDB-1", 4}};
    int slot = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(slot);
        auto &b = board(slot, c.kind, c.db);
        EXPECT_EQ(UDBQX01_get_bank_count(static_cast<uint32_t>(slot)), c.connectors);
        uint16_t count = 0;
        // Preset to 9, so a call that never writes the flag cannot pass as 0.
        uint32_t daughter = 9;
        UDBQX01_get_board_info(static_cast<uint32_t>(slot), nullptr, nullptr, nullptr, nullptr, nullptr, &daughter,
                               nullptr, &count);
        EXPECT_EQ(count, c.connectors);
        EXPECT_EQ(daughter, strncmp(c.db, "DBUDB", 5) == 0 ? 1u : 0u);
        // The last connector answers as its unit; one beyond is none.
        UDBQX01_clear_quadrature_counter(static_cast<uint32_t>(slot), c.connectors - 1);
        EXPECT_EQ(b.model.transcript.back(),
                  "SET LUN=IOC" + std::to_string(c.connectors) + " QUADRATURE_COUNTER_REGISTER=0");
        EXPECT_FALSE(bad());
        UDBQX01_clear_quadrature_counter(static_cast<uint32_t>(slot), c.connectors);
        EXPECT_TRUE(bad());
        clear();
        slot++;
    }
    // The first case's one-beyond call logs bank 16.
    EXPECT_TRUE(logged("Tried to get UDB channel from bad identifier: slot 0 bank 16 type 2 channel 0"));
}

TEST_F(Udb, StartSendsEachChannelItsDataPort)
{
    auto &b = board(1);
    UDBQX01_enable_channels(1, 2, 1u << 7);  // pulse counter 1 of connector 3
    UDBQX01_enable_channels(1, 3, 1u << 3);  // quadrature counter of connector 3
    UDBQX01_enable_channels(1, 1, 1u << 0);  // input 0 of connector 0
    // Marks the transcript, so since() returns only what the start sent.
    size_t from = b.model.transcript.size();
    UDBQX01_start_channels(1u << 1, 1);
    rack->settle();
    // Connector 0's lines come before connector 3's, whatever order the channels were enabled in.
    // Each started connector ends with a timestamp reset.
    EXPECT_EQ(since(b.model.transcript, from),
              (Lines{"SET LUN=IOC1 CHANNEL=0 INPUT_PORT=0 INPUT_RUN=ON", "SET LUN=IOC1 TIMESTAMP_COUNTER=0",
                     "SET LUN=IOC4 CHANNEL=1 PULSE_COUNTER_PORT=305 PULSE_COUNTER_RUN=ON",
                     "SET LUN=IOC4 CHANNEL=0 QUADRATURE_COUNTER_PORT=560 QUADRATURE_COUNTER_RUN=ON",
                     "SET LUN=IOC4 TIMESTAMP_COUNTER=0"}));
    // The channel keeps the bit it was enabled with, 7.
    EXPECT_EQ(UDBQX01_get_channel(1, 2, 3, 1)->port, 7u);
    EXPECT_FALSE(bad());
    // Channel type 4 is refused, and so is a start with mode 3.
    UDBQX01_enable_channels(1, 4, 1);
    EXPECT_TRUE(bad());
    clear();
    UDBQX01_start_channels(1u << 1, 3);
    EXPECT_TRUE(bad());
    clear();
    from = b.model.transcript.size();
    UDBQX01_stop_channels(1u << 1);
    rack->settle();
    // Five lines for each of this board's eight connectors, not only the started ones.
    EXPECT_EQ(b.model.transcript.size() - from, 8u * 5u);
    EXPECT_FALSE(fw(b).ioc[3].ch[3].running);
}

TEST_F(Udb, FixedThresholdsMustBeOrderedMultiplesOfTenWithinRange)
{
    struct Case {
        int32_t upper, lower;
        bool refused;
    } cases[] = {{2000, -2000, false}, {2005, -2000, true}, {6000, -2000, true},
                 {-2000, 2000, true},  {5000, -5000, false}, {100, 100, true}};
    auto &b = board(2);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.upper) + " " + std::to_string(c.lower));
        uint8_t *p = record(2);
        memset(p, 0, UDB_SETTINGS_SIZE);
        select(p, 1, 0);
        put32(p, rec(UDB_SET_INPUT, 0, UDB_REC_THRESHOLD_MODE), 1);
        put32(p, rec(UDB_SET_INPUT, 0, UDB_REC_UPPER), static_cast<uint32_t>(c.upper));
        put32(p, rec(UDB_SET_INPUT, 0, UDB_REC_LOWER), static_cast<uint32_t>(c.lower));
        put32(p, rec(UDB_SET_INPUT, 0, UDB_REC_DIVIDER), 1000);
        size_t from = b.model.transcript.size();
        UDBQX01_configure_channels(1u << 2, 1);
        rack->settle();
        EXPECT_EQ(bad(), c.refused);
        clear();
        Lines sent = since(b.model.transcript, from);
        // Every case, refused or not, still sends the upper threshold exactly as given.
        EXPECT_EQ(matching(sent, "IOC1 CHANNEL=0 INPUT_UPPER_THRESHOLD_VOLTAGE=" + std::to_string(c.upper)).size(), 1u);
        EXPECT_EQ(matching(sent, "IOC1 CHANNEL=0 INPUT_THRESHOLD_MODE=FIXED").size(), 1u);
        // A divider of 1000 goes out as 100.
        EXPECT_EQ(matching(sent, "IOC1 CHANNEL=0 INPUT_SAMPLE_RATE_DIVIDER=100").size(), 1u);
        EXPECT_EQ(fw(b).ioc[0].excitation, "5V");
    }
}

TEST_F(Udb, ChannelsOfOneConnectorMustAgree)
{
    struct Case {
        const char *what;
        void (*spoil)(uint8_t *);
    } cases[] = {
        {"excitation", [](uint8_t *p) { put32(p, rec(UDB_SET_PULSE, 0, UDB_REC_EXCITATION), 1); }},
        {"integration period", [](uint8_t *p) { put32(p, rec(UDB_SET_PULSE, 0, UDB_REC_INTEGRATION), 3); }},
        {"threshold mode", [](uint8_t *p) { put32(p, rec(UDB_SET_PULSE, 0, UDB_REC_THRESHOLD_MODE), 1); }},
        {"pulse counter mode", [](uint8_t *p) { put32(p, rec(UDB_SET_PULSE, 0, UDB_REC_MODE), 1); }},
    };
    auto &b = board(3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t *p = record(3);
        memset(p, 0, UDB_SETTINGS_SIZE);
        select(p, 1, 0);  // input 0 and pulse counter 0 share line 0
        select(p, 2, 0);
        // Both channels start with integration 2, so the first configure agrees and reports
        // nothing.
        put32(p, rec(UDB_SET_PULSE, 0, UDB_REC_MODE), 5);
        for (uint32_t base : {UDB_SET_INPUT, UDB_SET_PULSE})
            put32(p, rec(base, 0, UDB_REC_INTEGRATION), 2);
        UDBQX01_configure_channels(1u << 3, 1);
        EXPECT_FALSE(bad());
        // Changes only the pulse counter, so it now disagrees with input 0 on the shared line.
        c.spoil(p);
        size_t from = b.model.transcript.size();
        UDBQX01_configure_channels(1u << 3, 1);
        EXPECT_TRUE(bad());
        clear();
        // The first channel's values are kept.
        rack->settle();
        Lines sent = since(b.model.transcript, from);
        // The input's integration period is still sent unchanged.
        EXPECT_EQ(matching(sent, "IOC1 CHANNEL=0 INPUT_THRESHOLD_INTEGRATION_PERIOD=1310.72MS").size(), 1u);
        EXPECT_EQ(matching(sent, "IOC1 EXCITATION=5V").size(), 1u);
    }
}

TEST_F(Udb, PeriodCounterPairsPassTheWordOfTheirMode)
{
    struct Case {
        uint32_t mode;
        uint32_t first, second;
    } cases[] = {{4, 2, 4}, {2, 1, 3}, {3, 1, 3}};
    board(4);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        uint8_t *p = record(4);
        memset(p, 0, UDB_SETTINGS_SIZE);
        select(p, 2, 2);  // pulse counter 0 of connector 1
        put32(p, rec(UDB_SET_PULSE, 2, UDB_REC_MODE), c.mode);
        put32(p, rec(UDB_SET_PULSE, 2, UDB_REC_DIVIDER), 1000);
        UDBQX01_configure_channels(1u << 4, 1);
        // A frame size of 2 fills one frame from the two words picked out of the block.
        UDBQX01_set_channel_frame_size(4, 2, 1, 0, 2);
        UDBQX01_select_channels(1u << 4, 1);
        UDBQX01_start_channels(1u << 4, 1);
        const uint32_t block[4] = {1, 2, 3, 4};
        UDBQX01_handle_data(4, 1, 1, 0, block, 16);
        DataFrame *f = UDBQX01_read_frame(4, 2, 1, 0);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(static_cast<uint32_t *>(f->samples)[0], c.first);
        EXPECT_EQ(static_cast<uint32_t *>(f->samples)[1], c.second);
        frame_free(f);
        UDBQX01_stop_channels(1u << 4);
        // Flushed so the next case starts with an empty channel.
        UDBQX01_flush_channel(4, 2, 1, 0);
        EXPECT_FALSE(bad());
    }
    // A port beyond the board's connectors is reported and dropped.
    const uint32_t block[2] = {1, 2};
    // Bank 9 is past this board's eight connectors.
    UDBQX01_handle_data(4, 9, 1, 0, block, 8);
    EXPECT_TRUE(logged("Tried to get UDB channel from bad identifier: slot 4 bank 9 type 1 channel 0"));
}

TEST_F(Udb, OutputsAndExcitation)
{
    auto &b = board(5, 24, "DBUDB-7");
    // Mask 0x0003 picks connectors 0 and 1. A set value bit gives OFF, so connector 0 goes OFF and
    // connector 1 goes ON.
    UDBQX01_set_outputs(5, 0, 0x0003, 0x0001);
    rack->settle();
    EXPECT_EQ(fw(b).ioc[0].sink, "OFF");
    EXPECT_EQ(fw(b).ioc[1].sink, "ON");
    EXPECT_EQ(since(b.model.transcript, b.model.transcript.size() - 2),
              (Lines{"SET LUN=IOC1 OUTPUT_SINK=OFF", "SET LUN=IOC2 OUTPUT_SINK=ON"}));
    UDBQX01_set_excitation(5, 0, 0x8000, 0x8001, 0x0000);
    rack->settle();
    EXPECT_FALSE(fw(b).ioc[15].shutdown);
    EXPECT_EQ(fw(b).ioc[15].excitation, "12V");
    EXPECT_EQ(fw(b).ioc[0].excitation, "5V");
    // Setting the excitation leaves connector 15's sink ON.
    EXPECT_EQ(fw(b).ioc[15].sink, "ON");
    EXPECT_FALSE(bad());
    UDBQX01_set_outputs(5, 1, 0x0001, 0);
    EXPECT_TRUE(bad());
}

TEST_F(Udb, RunFillsFramesFromTheBoardsPacketsAndValuesReachTheLink)
{
    auto &b = board(6);
    uint8_t *p = record(6);
    select(p, 1, 2);  // input 0 of connector 1
    select(p, 2, 3);  // pulse counter 1 of connector 1
    select(p, 3, 1);  // quadrature counter of connector 1
    // Mode 5 makes pulse counter 1 count events, as the check of its mode below shows.
    put32(p, rec(UDB_SET_PULSE, 3, UDB_REC_MODE), 5);
    putf(p, rec(UDB_SET_PULSE, 3, UDB_REC_RATE), 100.0f);
    for (auto [base, port] : {std::pair{UDB_SET_INPUT, 2u}, {UDB_SET_PULSE, 3u}, {UDB_SET_QUAD, 1u}}) {
        put32(p, rec(base, port, UDB_REC_DIVIDER), 1000);
        putf(p, rec(base, port, UDB_REC_RATE), 100.0f);
    }
    putf(p, UDB_SET_PULSE_CAL + UDB_CAL_SIZE * 3 + UDB_CAL_SLOPE, 2.0f);
    putf(p, UDB_SET_QUAD_CAL + UDB_CAL_SIZE * 1 + UDB_CAL_SLOPE, 1.0f);
    putf(p, UDB_SET_INPUT_CAL + UDB_CAL_SIZE * 2 + UDB_CAL_SLOPE, 1.0f);
    // The simulated counters start at 10 and at −3.
    fw(b).ioc[1].ch[3].count = 10;
    fw(b).ioc[1].ch[4].count = static_cast<uint32_t>(-3);
    UDBQX01_configure_channels(1u << 6, 1);
    UDBQX01_load_channel_scaling(1u << 6, 1);
    EXPECT_EQ(fw(b).ioc[1].ch[3].mode, "EVENT");
    UDBQX01_set_channel_frame_size(6, 1, 1, 0, 32);
    UDBQX01_set_channel_frame_size(6, 2, 1, 1, 20);
    UDBQX01_set_channel_frame_size(6, 3, 1, 0, 20);
    UDBQX01_select_channels(1u << 6, 1);
    UDBQX01_start_channels(1u << 6, 1);
    DataFrame *pulse = UDBQX01_wait_frame(6, 2, 1, 1, 1.0f);
    DataFrame *quad = UDBQX01_wait_frame(6, 3, 1, 0, 1.0f);
    DataFrame *in = UDBQX01_wait_frame(6, 1, 1, 0, 1.0f);
    ASSERT_NE(pulse, nullptr);
    ASSERT_NE(quad, nullptr);
    ASSERT_NE(in, nullptr);
    // Starting from 10 and rising one per sample, the twentieth sample is 10 + 19 = 29.
    EXPECT_EQ(static_cast<uint32_t *>(pulse->samples)[19], 29u);
    EXPECT_EQ(UDBQX01_scale_frame(6, 2, 1, 1, pulse), pulse);
    // Event counts in units of the rate, times the calibration slope.
    EXPECT_FLOAT_EQ(static_cast<float *>(pulse->samples)[0], 10.0f * 100.0f * 2.0f);
    UDBQX01_scale_frame(6, 3, 1, 0, quad);
    EXPECT_FLOAT_EQ(static_cast<float *>(quad->samples)[0], -3.0f);
    // The board toggles the line each sample, first low; the client unpacks its words.
    auto *bits = static_cast<uint8_t *>(in->samples);
    for (uint32_t n = 0; n < 32; n++)
        EXPECT_EQ(bits[n], n % 2) << n;
    // Input frames are not scaled, so the call returns null.
    EXPECT_EQ(UDBQX01_scale_frame(6, 1, 1, 0, in), nullptr);
    frame_free(pulse);
    frame_free(quad);
    frame_free(in);
    clear();
    UDBQX01_stop_channels(1u << 6);
    fw(b).ioc[1].ch[4].count = static_cast<uint32_t>(-3);
    // A step of 0 holds the count at −3 for the sampled value.
    fw(b).ioc[1].ch[4].step = 0;
    UDBQX01_select_channels(1u << 6, 1);
    UDBQX01_start_channels(1u << 6, 2);
    UDBQX01_sample_channels(1u << 6);
    EXPECT_FALSE(bad());
    EXPECT_FLOAT_EQ(UDBQX01_get_channel_value(6, 3, 1, 0), -3.0f);
    // Selects pulse counter port 3 (type 2) and quadrature port 1 (type 3) for the link.
    const uint32_t mask[4] = {0, 0, 1u << 3, 1u << 1};
    // The two selected values go to the control panel's connection as IEEE single bits.
    LinkConnection link{};
    int peer = -1;
    ASSERT_EQ(link_pair(&link, &peer), 0);
    UDBQX01_send_channel_values(&link, 6, mask);
    link_close(&link);
    std::string sent;
    char buf[64];
    for (ssize_t r; (r = read(peer, buf, sizeof buf)) > 0;)
        sent.append(buf, static_cast<size_t>(r));
    close(peer);
    // Two four-byte values.
    ASSERT_EQ(sent.size(), 8u);
    const float minus3 = -3.0f;
    uint32_t bits3;
    memcpy(&bits3, &minus3, 4);
    // The little-endian bytes of −3.0f, so the check finds the quadrature value among the eight
    // bytes.
    const std::string le3{static_cast<char>(bits3), static_cast<char>(bits3 >> 8), static_cast<char>(bits3 >> 16),
                          static_cast<char>(bits3 >> 24)};
    EXPECT_NE(sent.find(le3), std::string::npos);
    UDBQX01_stop_channels(1u << 6);
}

TEST_F(Udb, ZeroClearsTheQuadratureCounterAndMovesTheOffsets)
{
    auto &b = board(7);
    uint8_t *p = record(7);
    select(p, 3, 0);
    select(p, 2, 0);
    put32(p, rec(UDB_SET_PULSE, 0, UDB_REC_MODE), 2);
    for (uint32_t base : {UDB_SET_PULSE, UDB_SET_QUAD}) {
        put32(p, rec(base, 0, UDB_REC_DIVIDER), 1000);
        putf(p, rec(base, 0, UDB_REC_RATE), 100.0f);
        putf(p, rec(base, 0, UDB_REC_ZERO), 5.0f);
    }
    putf(p, UDB_SET_PULSE_CAL + UDB_CAL_SLOPE, 1.0f);
    putf(p, UDB_SET_QUAD_CAL + UDB_CAL_SLOPE, 1.0f);
    fw(b).ioc[0].ch[4].count = 1234;
    fw(b).ioc[0].ch[2].count = 50;
    // Steps of 0 hold the counts at 1234 and 50 while zeroing.
    fw(b).ioc[0].ch[4].step = fw(b).ioc[0].ch[2].step = 0;
    UDBQX01_configure_channels(1u << 7, 2);
    UDBQX01_zero_channels(1u << 7);
    EXPECT_FALSE(bad());
    // Zeroing clears the quadrature counter, and its offset becomes the zero value, 5.
    EXPECT_FLOAT_EQ(getf(p, UDB_SET_QUAD_CAL + UDB_CAL_OFFSET), 5.0f);
    // The pulse offset becomes 5 − 0.2 × 50 = −5.
    EXPECT_FLOAT_EQ(getf(p, UDB_SET_PULSE_CAL + UDB_CAL_OFFSET), 5.0f - 0.2f * 50.0f);
}

} // namespace
