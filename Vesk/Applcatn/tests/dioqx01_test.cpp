// The DIO board module against the simulated DIO firmware in the test's own server: the
// commands of creation, configuration, start and stop, the counter and input frames that
// the board's packets fill through the DIO client, outputs, the recorder interface and
// the GPS clock.
#include "applcatn/devtypes.h"
#include "applcatn/dioqx01.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/vbbqx01.h"
#include "qem_diocounters.h"
#include "sim/digboards.h"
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

// Each test runs against a one-megabyte ramdisk tree, where the settings records live as files,
// and a server with a fresh logbook and cleared error flags. A BoardRack on that server plays the
// boards' firmware. Boards are placed with board() and created with DIOQX01_init. Their records
// are filled through settings(), fresh() and counter() before the calls under test.
class Dio : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = vesk::testing::make_ramdisk_tree("vesk-dio", 1u << 20);
        ASSERT_FALSE(root_.empty());
        // The ramdisk must be mapped and mounted before any settings record can be created in it.
        ASSERT_EQ(rdsk_map("/dev/ramdisk"), RDSK_MAP_OK);
        ASSERT_EQ(rdsk_mount(0, nullptr), 1);
        sv = vesk::testing::make_server();
        ASSERT_NE(sv, nullptr);
        sys_set_server(sv);
        logbook.assign(E_LOGBOOK_SIZE, 0);
        e_sv_logbook_attach(logbook.data());
        e_sv_logbook_reset();
        sys_clear_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
        rack = std::make_unique<vesk::testing::BoardRack>(sv);
    }
    void TearDown() override
    {
        // The test owns the DioBoard objects. For each slot of kind 22 or 4118 that holds one:
        // queued frames are flushed for every bank below bank_count, each queue list is freed, and
        // then the board itself is freed.
        for (uint32_t s = 0; s < SYS_SLOT_COUNT; s++) {
            auto *b = static_cast<DioBoard *>(Sys_SlotArray[s].object);
            if (!b || (Sys_SlotArray[s].kind != 22 && Sys_SlotArray[s].kind != 4118))
                continue;
            for (uint32_t bank = 0; bank < DIO_BANKS; bank++) {
                if (bank < b->bank_count)
                    DIOQX01_flush_channel(s, bank, DIO_KIND_INPUT);
                list_free(b->banks[bank].input_queue);
                for (uint32_t i = 0; i < DIO_COUNTERS; i++) {
                    // 4u << i is counter i's kind bit, as everywhere below: counter 0 is 4,
                    // counter 1 is 8, counter 5 is 128.
                    if (bank < b->bank_count)
                        DIOQX01_flush_channel(s, bank, 4u << i);
                    list_free(b->banks[bank].counter_queue[i]);
                }
            }
            free(b);
            Sys_SlotArray[s].object = nullptr;
        }
        // The rack was made on sv, so it goes before the server is freed.
        rack.reset();
        for (e_Relation *r : rows_)
            e_rel_free(r);
        // The Clock8192 option and all error flags are cleared, so the next test starts without
        // them.
        sys_clear_flags(SYS_OPTIONS, OPT_Clock8192);
        sys_clear_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
        e_sv_logbook_attach(nullptr);
        sys_set_server(nullptr);
        vesk::testing::free_server(sv);
        rdsk_unmap();
        vesk::testing::remove_tree(root_);
    }

    // A DIO board in the slot with its firmware, not yet initialised.
    vesk::testing::BoardRack::Board &board(int slot, uint32_t kind = 22, const char *app = "DIO",
                                           const char *serial = "QXDIO.01-0001", const char *gps = "")
    {
        // The row carries the version and serial that board info returns later. It is kept in
        // rows_ and freed in TearDown.
        e_Relation *row = e_rel_new(0, 0);
        row = e_rel_set_value(row, "version", "v2.1");
        row = e_rel_set_value(row, "serial", serial);
        rows_.push_back(row);
        // The name is DIO_ plus the slot number; eight bytes hold slot numbers of up to three
        // digits.
        char name[8];
        snprintf(name, sizeof name, "DIO_%d", slot);
        auto &b = rack->add(slot, kind, name, sv_dio_setup, 16, row);
        // SimDioFirmware answers the board's commands for the given kind, application name and GPS
        // model; the commands it receives are recorded in model.transcript.
        b.model.firmware = std::make_unique<SimDioFirmware>(b.model, static_cast<int>(kind), app, gps);
        return b;
    }
    SimDioFirmware &fw(vesk::testing::BoardRack::Board &b) { return static_cast<SimDioFirmware &>(*b.model.firmware); }
    DioBoard *obj(int slot) { return static_cast<DioBoard *>(Sys_SlotArray[slot].object); }

    // Finds the slot's record file \system\.<name> on the ramdisk and returns it unchanged when
    // present, so later calls see earlier edits. Otherwise it creates the file with
    // DIO_SETTINGS_SIZE zeroed bytes and the defaults below.
    uint8_t *settings(int slot)
    {
        char file[32];
        snprintf(file, sizeof file, "\\system\\.%s", Sys_SlotArray[slot].name);
        if (RdskFileEntry *e = rdsk_find_file(file, RDSK_QUIET, nullptr))
            return rdsk_file_data(e);
        EXPECT_NE(rdsk_create(file), nullptr);
        auto *p = static_cast<uint8_t *>(rdsk_extend(DIO_SETTINGS_SIZE));
        memset(p, 0, DIO_SETTINGS_SIZE);
        // Thresholds in range and the board mode each setup mode 1 needs.
        for (uint32_t bank = 0; bank < DIO_BANKS; bank++) {
            put32(p, bank, DIO_REC_THRESHOLD, 2400);
            put32(p, bank, DIO_REC_EXCITATION, 5);
            for (uint32_t i = 0; i < DIO_COUNTERS; i++) {
                put32(p, bank, DIO_REC_BOARD_MODE + 4 * i, 1);
                put32(p, bank, DIO_REC_SOURCE + 4 * i, 8 + i);
            }
        }
        return p;
    }
    // The record with nothing selected and thresholds in range.
    uint8_t *fresh(int slot)
    {
        uint8_t *p = settings(slot);
        memset(p, 0, DIO_SETTINGS_SIZE);
        for (uint32_t bank = 0; bank < DIO_BANKS; bank++)
            put32(p, bank, DIO_REC_THRESHOLD, 100);
        return p;
    }
    // Fields sit at bank × DIO_BANK_RECORD plus their offset in the bank record; memcpy writes
    // them without assuming alignment.
    static void put32(uint8_t *p, uint32_t bank, uint32_t at, uint32_t v) { memcpy(p + DIO_BANK_RECORD * bank + at, &v, 4); }
    static void putf(uint8_t *p, uint32_t bank, uint32_t at, float v) { memcpy(p + DIO_BANK_RECORD * bank + at, &v, 4); }
    static float getf(const uint8_t *p, uint32_t bank, uint32_t at)
    {
        float v;
        memcpy(&v, p + DIO_BANK_RECORD * bank + at, 4);
        return v;
    }
    // Offset of a field in counter i's record, and in counter i's calibration block, within a bank
    // record.
    static uint32_t crec(uint32_t i, uint32_t field) { return DIO_REC_COUNTER + DIO_COUNTER_RECORD * i + field; }
    static uint32_t cal(uint32_t i, uint32_t field) { return DIO_REC_CAL + DIO_CAL_SIZE * i + field; }
    // A counter of the bank selected in mask word 0 with its setup mode and divider field.
    void counter(uint8_t *p, uint32_t bank, uint32_t i, uint32_t mode, uint32_t divider_field, float rate = 100.0f)
    {
        uint32_t kinds;
        memcpy(&kinds, p + DIO_BANK_RECORD * bank + DIO_REC_MASK0, 4);
        put32(p, bank, DIO_REC_MASK0, kinds | (4u << i));
        put32(p, bank, DIO_REC_MASK1, kinds | (4u << i));
        static const uint32_t codes[6] = {0, 1, 1, 3, 2, 4};
        put32(p, bank, DIO_REC_BOARD_MODE + 4 * i, codes[mode]);
        put32(p, bank, crec(i, DIO_CREC_MODE), mode);
        put32(p, bank, crec(i, DIO_CREC_DIVIDER), divider_field);
        put32(p, bank, crec(i, DIO_CREC_DECIMATION), 1);
        putf(p, bank, crec(i, DIO_CREC_RATE), rate);
        putf(p, bank, cal(i, DIO_CAL_SLOPE), 1.0f);
    }
    bool logged(const std::string &t) { return vesk::testing::log_text().find(t) != std::string::npos; }
    // Errors this module reported since the last clear() (the error word itself is not
    // mapped here: a severe error would shut the test process down).
    size_t errors()
    {
        // Each entry from the Dioqx01 source adds one. bad() compares the count against seen_, the
        // count at the last clear(), so each check sees only errors raised since then.
        const std::string log = vesk::testing::log_text(), mark = "ERR_@ File Vesk/Applcatn/Dioqx01";
        size_t n = 0;
        for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
            n++;
        return n;
    }
    bool bad() { return errors() > seen_; }
    void clear() { seen_ = errors(); }
    size_t seen_ = 0;
    // Keeps the lines that contain part, in order; tests use it on the commands sent since a
    // recorded transcript size.
    static Lines matching(const Lines &all, const std::string &part)
    {
        Lines out;
        for (const auto &l : all)
            if (l.find(part) != std::string::npos)
                out.push_back(l);
        return out;
    }

    std::string root_;
    e_Server *sv = nullptr;
    std::vector<unsigned char> logbook;
    std::unique_ptr<vesk::testing::BoardRack> rack;
    std::vector<e_Relation *> rows_;
};

// Creation sends the timing and query commands in this order and leaves the GPS clock off. Board
// info then returns the row's version and the firmware's GPS model and application, writes 0 over
// the 7 in zero, and reports three banks.
TEST_F(Dio, CreationAsksModelAndApplicationAndParksTheGpsClock)
{
    auto &b = board(4, 22, "DIO", "QXDIO.01-0001", "GPS18x");
    DIOQX01_init(4);
    ASSERT_NE(obj(4), nullptr);
    rack->settle();
    EXPECT_EQ(b.model.transcript,
              (Lines{"SET CLOCKS_BEFORE_ZERO=10000", "SET EXPIRATION_TIME=4", "GET LUN=GPS NAME=MODEL",
                     "GET NAME=APP_NAME", "SET LUN=TIMING MODE=GPS_NO_DRIVE SYNC_CLOCK_RATE=100000 CLOCK_RUN=OFF"}));
    char version[16], serial[16], gps[24], app[24];
    uint16_t zero = 7, number = 0;
    DIOQX01_get_board_info(4, version, serial, &zero, &number, gps, app);
    EXPECT_STREQ(version, "v2.1");
    EXPECT_STREQ(gps, "GPS18x");
    EXPECT_STREQ(app, "DIO");
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(DIOQX01_get_bank_count(4), 3u);
    EXPECT_FALSE(bad());
}

// The application name decides which banks have counters: DIO only bank 0, DIO_2VBC banks 0 and 1.
// An unknown name becomes Invalid! and logs an error, but with serial AB-1, XYZ is kept and the
// error still comes. The kind 4118 board with an empty name becomes Invalid! without an error and
// has counters on its one bank.
TEST_F(Dio, ApplicationNamesAndTheirCounterBanks)
{
    struct Case {
        uint32_t kind;
        const char *app, *serial, *kept;
        bool no_counters[3];
        bool error;
    } cases[] = {
        {22, "DIO", "QXDIO.01-1", "DIO", {false, true, true}, false},
        {22, "DIO_2VBC", "QXDIO.01-1", "DIO_2VBC", {false, false, true}, false},
        {22, "XYZ", "QXDIO.01-1", "Invalid!", {true, true, true}, true},
        {22, "XYZ", "AB-1", "XYZ", {true, true, true}, true},
        {4118, "", "QXDIO.02-1", "Invalid!", {false, false, false}, false},
    };
    // Each case uses the next slot, so the fifth case, kind 4118, ends up in slot 4, which the
    // checks after the loop read.
    int slot = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.app) + "/" + c.serial);
        board(slot, c.kind, c.app, c.serial);
        DIOQX01_init(static_cast<uint32_t>(slot));
        DioBoard *o = obj(slot);
        ASSERT_NE(o, nullptr);
        EXPECT_STREQ(o->app_name, c.kept);
        if (strcmp(c.kept, "Invalid!") == 0) {
            EXPECT_TRUE(logged("ERR_DIO_APP_NAME : Invalid name <" + std::string(c.app) + "> returned for slot " +
                               std::to_string(slot)));
        }
        clear();
        for (uint32_t bank = 0; bank < o->bank_count; bank++) {
            EXPECT_EQ(DIOQX01_bank_without_counters(o, bank) != 0, c.no_counters[bank]) << bank;
            // The desktop offers counters by its own table: it must name the same banks.
            EXPECT_EQ(QemDioBankCounts(o->app_name, sizeof o->app_name, o->bank_count == 1, static_cast<int>(bank)),
                      c.no_counters[bank] ? 0 : 1)
                << bank;
        }
        EXPECT_EQ(bad(), c.error);
        clear();
        slot++;
    }
    // The lite board has one bank; a slot beyond the table or of another kind is none.
    EXPECT_EQ(DIOQX01_get_bank_count(4), 1u);
    // Slot 32 lies past the table, so the call returns null and logs an error.
    EXPECT_EQ(DIOQX01_get_board(32), nullptr);
    EXPECT_TRUE(bad());
}

// The DIO application has counters only on bank A, so bank B's counter 3 sends no PULSE_COUNTER
// command. On bank A, divider field 1000 goes out as 100, counter 2's default source goes out as 8
// + 2 = 10, and setup mode 1 goes out as PERIOD.
TEST_F(Dio, ConfigurationOfBank1OnDioFirmwareSendsNoCounterCommands)
{
    auto &b = board(2);
    DIOQX01_init(2);
    uint8_t *s = settings(2);
    counter(s, 0, 0, 1, 1000);
    counter(s, 1, 3, 1, 1000);
    size_t from = b.model.transcript.size();
    // 1u << 2 is the slot mask, bit 2 for slot 2.
    DIOQX01_configure_channels(1u << 2, 1);
    rack->settle();
    Lines sent(b.model.transcript.begin() + static_cast<long>(from), b.model.transcript.end());
    EXPECT_EQ(matching(sent, "IO_BANK_B PULSE_COUNTER"), Lines{});
    EXPECT_EQ(matching(sent, "IO_BANK_A PULSE_COUNTER_SAMPLE_RATE_DIVIDER"),
              Lines{"SET LUN=IO_BANK_A PULSE_COUNTER_SAMPLE_RATE_DIVIDER=100"});
    EXPECT_EQ(matching(sent, "IO_BANK_A CHANNEL=2 PULSE_COUNTER_SOURCE"),
              Lines{"SET LUN=IO_BANK_A CHANNEL=2 PULSE_COUNTER_SOURCE=10"});
    EXPECT_EQ(matching(sent, "IO_BANK_A CHANNEL=0 PULSE_COUNTER_MODE"),
              Lines{"SET LUN=IO_BANK_A CHANNEL=0 PULSE_COUNTER_MODE=PERIOD"});
    // The first configuration took every bank out of shutdown; the next one does not.
    EXPECT_EQ(matching(sent, "SHUTDOWN=OFF").size(), 3u);
    EXPECT_FALSE(fw(b).bank[2].shutdown);
    from = b.model.transcript.size();
    DIOQX01_configure_channels(1u << 2, 1);
    EXPECT_EQ(matching(Lines(b.model.transcript.begin() + static_cast<long>(from), b.model.transcript.end()),
                       "SHUTDOWN")
                  .size(),
              0u);
    EXPECT_FALSE(bad());
}

// Divider field 1000 goes out as 100, or as 83 with the Clock8192 option. A second counter with
// field 2000 is refused, yet the first counter's 100 is still sent. Thresholds 0 and 4801 are
// refused; 4800 and 4801 both go out as 4000 and 2400 as 2000, so even a refused value sends its
// line.
TEST_F(Dio, CounterDividersAndThresholds)
{
    struct Case {
        uint32_t second_field;
        bool clock8192;
        uint32_t threshold;
        const char *divider_line, *threshold_line;
        bool refused;
    } cases[] = {
        {1000, false, 2400, "PULSE_COUNTER_SAMPLE_RATE_DIVIDER=100", "INPUT_THRESHOLD_VOLTAGE=2000", false},
        {1000, true, 2400, "PULSE_COUNTER_SAMPLE_RATE_DIVIDER=83", "INPUT_THRESHOLD_VOLTAGE=2000", false},
        {2000, false, 2400, "PULSE_COUNTER_SAMPLE_RATE_DIVIDER=100", "INPUT_THRESHOLD_VOLTAGE=2000", true},
        {1000, false, 0, "PULSE_COUNTER_SAMPLE_RATE_DIVIDER=100", "INPUT_THRESHOLD_VOLTAGE=0", true},
        {1000, false, 4801, "PULSE_COUNTER_SAMPLE_RATE_DIVIDER=100", "INPUT_THRESHOLD_VOLTAGE=4000", true},
        {1000, false, 4800, "PULSE_COUNTER_SAMPLE_RATE_DIVIDER=100", "INPUT_THRESHOLD_VOLTAGE=4000", false},
    };
    auto &b = board(1);
    DIOQX01_init(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.second_field) + " " + std::to_string(c.threshold));
        if (c.clock8192)
            sys_set_flags(SYS_OPTIONS, OPT_Clock8192);
        else
            sys_clear_flags(SYS_OPTIONS, OPT_Clock8192);
        // fresh() runs for each case, so the previous case's counters and threshold do not remain.
        uint8_t *s = fresh(1);
        counter(s, 0, 0, 1, 1000);
        counter(s, 0, 1, 1, c.second_field);
        put32(s, 0, DIO_REC_THRESHOLD, c.threshold);
        size_t from = b.model.transcript.size();
        DIOQX01_configure_channels(1u << 1, 1);
        Lines sent(b.model.transcript.begin() + static_cast<long>(from), b.model.transcript.end());
        EXPECT_EQ(matching(sent, std::string("IO_BANK_A ") + c.divider_line).size(), 1u);
        EXPECT_EQ(matching(sent, std::string("IO_BANK_A ") + c.threshold_line).size(), 1u);
        EXPECT_EQ(bad(), c.refused);
        clear();
    }
}

// Each spoiler is applied to a record that has just configured without error, so the error after
// it comes from that one change alone. A configure with mode 3 is refused as well.
TEST_F(Dio, ConflictingCounterSettingsAreEachRefused)
{
    struct Case {
        const char *what;
        void (*spoil)(uint8_t *);
    } cases[] = {
        {"mode against board mode", [](uint8_t *p) { put32(p, 0, DIO_REC_BOARD_MODE, 2); }},
        {"source on an output line", [](uint8_t *p) { put32(p, 0, DIO_REC_SOURCE, 3); put32(p, 0, DIO_REC_OUTPUT_MASK, 1u << 3); }},
        {"counter decimation", [](uint8_t *p) { put32(p, 0, crec(0, DIO_CREC_DECIMATION), 2); }},
        {"unknown setup mode", [](uint8_t *p) { put32(p, 0, crec(0, DIO_CREC_MODE), 9); }},
    };
    board(1);
    DIOQX01_init(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t *s = fresh(1);
        counter(s, 0, 0, 1, 1000);
        DIOQX01_configure_channels(1u << 1, 1);
        EXPECT_FALSE(bad());
        c.spoil(s);
        DIOQX01_configure_channels(1u << 1, 1);
        EXPECT_TRUE(bad());
        clear();
    }
    DIOQX01_configure_channels(1u << 1, 3);
    EXPECT_TRUE(bad());
}

TEST_F(Dio, OutputsSinkOnWhenTheStateBitIsZero)
{
    auto &b = board(3);
    DIOQX01_init(3);
    uint8_t *s = settings(3);
    put32(s, 0, DIO_REC_OUTPUT_MASK, 0x000F);
    put32(s, 0, DIO_REC_THRESHOLD, 100);
    DIOQX01_configure_channels(1u << 3, 1);
    // Lines that are no outputs were switched off by the configuration.
    for (int line = 4; line < 8; line++)
        EXPECT_EQ(fw(b).bank[0].sinks[line], "OFF") << line;
    DIOQX01_set_outputs(3, 0, 0x00FF, 0x0005);
    rack->settle();
    const SimDioFirmware::Bank &k = fw(b).bank[0];
    EXPECT_EQ((Lines{k.sinks[0], k.sinks[1], k.sinks[2], k.sinks[3]}), (Lines{"OFF", "ON", "OFF", "ON"}));
    EXPECT_EQ(obj(3)->banks[0].output_state, 0x000A);
    EXPECT_EQ(b.model.transcript.back(), "SET LUN=IO_BANK_A CHANNEL=3 OUTPUT_SINK=ON");
    DIOQX01_init_outputs(3, 0, 1, 0x0001, 0x0001);
    rack->settle();
    EXPECT_EQ(fw(b).bank[0].sinks[0], "OFF");
    EXPECT_FALSE(bad());
    DIOQX01_init_outputs(3, 0, 2, 0x0001, 0);
    EXPECT_TRUE(bad());
    clear();
    DIOQX01_set_outputs(3, 3, 0x0001, 0);
    EXPECT_TRUE(bad());
}

// A block of 50 bytes is two whole scans of six 32-bit counts (48 bytes) plus 2 bytes left over.
// The leftover is reported as an incomplete scan, and the whole scans fill the frames: counter 0
// takes word 0 of each scan (100, 106), and counter 2 takes word 2 (108 in the second scan).
TEST_F(Dio, CounterBlocksOfPartScansAreReportedAndTheWholeScansHandedOn)
{
    board(5);
    DIOQX01_init(5);
    uint8_t *s = settings(5);
    counter(s, 0, 0, 1, 1000);
    counter(s, 0, 2, 1, 1000);
    DIOQX01_configure_channels(1u << 5, 1);
    DIOQX01_set_channel_frame_size(5, 0, 4, 2);
    DIOQX01_set_channel_frame_size(5, 0, 16, 2);
    DIOQX01_enable_channels(5, 0, 4 | 16);
    DIOQX01_start_channels(1u << 5, 1);
    std::vector<uint32_t> block(13);
    for (uint32_t i = 0; i < 13; i++)
        block[i] = 100 + i;
    DIOQX01_handle_counter_data(5, 0, block.data(), 50);
    EXPECT_TRUE(logged("Incomplete Pulse Counter scan, size = 50"));
    EXPECT_TRUE(bad());
    DataFrame *f0 = DIOQX01_read_frame(5, 0, 4);
    DataFrame *f2 = DIOQX01_read_frame(5, 0, 16);
    ASSERT_NE(f0, nullptr);
    ASSERT_NE(f2, nullptr);
    // Six 32-bit counts a scan: counter 0 at word 0, counter 2 at word 2 of each scan.
    EXPECT_EQ(static_cast<uint32_t *>(f0->samples)[0], 100u);
    EXPECT_EQ(static_cast<uint32_t *>(f0->samples)[1], 106u);
    EXPECT_EQ(static_cast<uint32_t *>(f2->samples)[1], 108u);
    frame_free(f0);
    frame_free(f2);
    DIOQX01_stop_channels(1u << 5);
}

// Counter values by setup mode, each scaled with slope 2 and offset 1. Modes 1 and 3 give 0.2 per
// count (10 → 2); mode 2 gives 5000000 / count (50000 → 100); mode 4 gives the rate 100 per count
// (3 → 300); mode 5 reads the count as signed (0xFFFFFFFE → −2). The scaled value is value × 2 +
// 1, and unscaling removes only the calibration: (scaled − 1) / 2.
TEST_F(Dio, CounterValuesByMode)
{
    struct Case {
        uint32_t mode;
        uint32_t count;
        float value;
        float scaled; // calibration slope 2, offset 1
    } cases[] = {
        {1, 10, 2.0f, 5.0f},
        {2, 50000, 100.0f, 201.0f},
        {3, 5, 1.0f, 3.0f},
        {4, 3, 300.0f, 601.0f},     // the counter's rate (100) per count
        {5, 0xFFFFFFFEu, -2.0f, -3.0f},
    };
    board(6);
    DIOQX01_init(6);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        uint8_t *s = fresh(6);
        counter(s, 0, 1, c.mode, 1000);
        putf(s, 0, cal(1, DIO_CAL_SLOPE), 2.0f);
        putf(s, 0, cal(1, DIO_CAL_OFFSET), 1.0f);
        // Scaling is loaded from the record before any value is read, so the slope and offset just
        // written take effect.
        DIOQX01_load_channel_scaling(1u << 6, 1);
        DioBank &k = obj(6)->banks[0];
        // The bank's latest count is set directly; get_counter_value for kind 8 (counter 1)
        // converts that count.
        k.last_counts[1] = c.count;
        EXPECT_FLOAT_EQ(DIOQX01_get_counter_value(6, 0, 8), c.value);
        DataFrame *f = frame_new(1, 4, 0);
        static_cast<uint32_t *>(f->samples)[0] = c.count;
        f->count = 1;
        // The frame is converted in place: the same frame comes back, with its 32-bit counts
        // replaced by floats.
        EXPECT_EQ(DIOQX01_scale_counter_frame(6, 0, 8, f), f);
        EXPECT_FLOAT_EQ(static_cast<float *>(f->samples)[0], c.scaled);
        float v = c.scaled;
        DIOQX01_unscale_value(6, 0, 8, &v);
        EXPECT_FLOAT_EQ(v, (c.scaled - 1.0f) / 2.0f);
        frame_free(f);
        EXPECT_FALSE(bad());
    }
    // The input word and a kind that is no counter.
    EXPECT_EQ(DIOQX01_get_counter_value(6, 0, 2), 0.0f);
    EXPECT_TRUE(bad());
}

// Kind 32 is counter 3, and on bank A it clears that counter's register. Bank B of the DIO
// application has no counters and kind 2 is no counter, so both calls are refused and nothing more
// is sent.
TEST_F(Dio, ClearCounterNeedsACounterOnABankThatHasThem)
{
    auto &b = board(7);
    DIOQX01_init(7);
    DIOQX01_clear_counter(7, 0, 32);
    rack->settle();
    EXPECT_EQ(b.model.transcript.back(), "SET LUN=IO_BANK_A CHANNEL=3 PULSE_COUNTER_REGISTER=0");
    EXPECT_FALSE(bad());
    size_t n = b.model.transcript.size();
    DIOQX01_clear_counter(7, 1, 32);
    EXPECT_TRUE(bad());
    clear();
    DIOQX01_clear_counter(7, 0, 2);
    EXPECT_TRUE(bad());
    EXPECT_EQ(b.model.transcript.size(), n);
}

// The recorder takes clocks before zero 10000, divider 5 and record mode 2, and counts one test
// start; when the firmware refuses the next start, the module reports an error. Starting GPS
// timing turns the recorder clock off. Stopping it ends with the timing in GPS_NO_DRIVE mode and
// its clock off, as the last five commands show.
TEST_F(Dio, RecorderInterfaceAndGpsClock)
{
    auto &b = board(8);
    DIOQX01_init(8);
    DIOQX01_dravon_enable(8, 10000, 5);
    DIOQX01_dravon_set_record_mode(8, 2);
    DIOQX01_dravon_start(8);
    rack->settle();
    const SimRecorder &r = fw(b).recorder;
    EXPECT_TRUE(r.enabled);
    EXPECT_TRUE(r.clock_on);
    EXPECT_EQ(r.clocks_before_zero, 10000);
    EXPECT_EQ(r.divider, 5);
    EXPECT_EQ(r.record_mode, 2);
    EXPECT_EQ(r.test_starts, 1);
    EXPECT_FALSE(bad());
    fw(b).recorder.refuse_test_start = true;
    DIOQX01_dravon_start(8);
    EXPECT_TRUE(bad());
    DIOQX01_dravon_stop(8);
    DIOQX01_start_gps_timing(8);
    rack->settle();
    EXPECT_FALSE(fw(b).recorder.clock_on);
    EXPECT_TRUE(fw(b).gps_timing);
    DIOQX01_stop_gps_timing(8, 1);
    rack->settle();
    EXPECT_FALSE(fw(b).gps_timing);
    Lines tail(b.model.transcript.end() - 5, b.model.transcript.end());
    EXPECT_EQ(tail, (Lines{"SET LUN=TIMING CLOCK_RUN=OFF MODE=GPS SYNC_CLOCK_RATE=100000",
                           "SET LUN=TIMING MASTER_SAMPLE_RATE_DIVIDER=10", "SET LUN=TIMING CLOCK_RUN=ON",
                           "SET LUN=TIMING MODE=GPS_NO_DRIVE", "SET LUN=TIMING CLOCK_RUN=OFF"}));
}

// Run mode 1 with kind 2 and counters 0 and 5. Divider fields 1000 and 500 go out as 100 and 50.
// Counter frames of 25 samples arrive in sequence 0 and 1, and counter 0 scales at 0.2 per count.
// Input decimation 2 keeps every second input word.
TEST_F(Dio, RunMode1FillsInputAndCounterFramesFromTheBoardsPackets)
{
    auto &b = board(9);
    DIOQX01_init(9);
    uint8_t *s = settings(9);
    counter(s, 0, 0, 1, 1000);
    counter(s, 0, 5, 1, 1000);
    uint32_t kinds = 2 | 4 | 128;
    put32(s, 0, DIO_REC_MASK0, kinds);
    put32(s, 0, DIO_REC_INPUT_DIVIDER, 500);
    put32(s, 0, DIO_REC_INPUT_DECIMATION, 2);
    putf(s, 0, DIO_REC_INPUT_RATE, 200.0f);
    // An input step of 1 makes consecutive input words differ by one, so the kept words 0, 2, 4,
    // and so on show the decimation.
    fw(b).bank[0].input_step = 1;
    DIOQX01_configure_channels(1u << 9, 1);
    DIOQX01_load_channel_scaling(1u << 9, 1);
    EXPECT_EQ(fw(b).bank[0].counter_divider, 100u);
    EXPECT_EQ(fw(b).bank[0].input_divider, 50u);
    DIOQX01_set_channel_frame_size(9, 0, 2, 10);
    DIOQX01_set_channel_frame_size(9, 0, 4, 25);
    DIOQX01_set_channel_frame_size(9, 0, 128, 25);
    DIOQX01_enable_channels(9, 0, kinds);
    DIOQX01_start_channels(1u << 9, 1);
    EXPECT_TRUE(fw(b).bank[0].counter_running);
    EXPECT_EQ(fw(b).bank[0].counter_port, 256);
    // For frame seq, sample n holds 25 × seq + n for counter 0 and six times that for counter 5,
    // so the frames follow on without a gap.
    for (uint32_t seq = 0; seq < 2; seq++) {
        DataFrame *c0 = DIOQX01_wait_frame(9, 0, 4, 1.0f);
        DataFrame *c5 = DIOQX01_wait_frame(9, 0, 128, 1.0f);
        ASSERT_NE(c0, nullptr);
        ASSERT_NE(c5, nullptr);
        EXPECT_EQ(c0->sequence, seq);
        auto *v0 = static_cast<uint32_t *>(c0->samples);
        auto *v5 = static_cast<uint32_t *>(c5->samples);
        for (uint32_t n = 0; n < 25; n++) {
            EXPECT_EQ(v0[n], (25 * seq + n) * 1u);
            EXPECT_EQ(v5[n], (25 * seq + n) * 6u);
        }
        DIOQX01_scale_counter_frame(9, 0, 4, c0);
        EXPECT_FLOAT_EQ(static_cast<float *>(c0->samples)[1], 0.2f * static_cast<float>(25 * seq + 1));
        frame_free(c0);
        frame_free(c5);
    }
    DataFrame *in = DIOQX01_read_frame(9, 0, 2);
    ASSERT_NE(in, nullptr);
    // Every second word is kept, the first one after the start included.
    auto *w = static_cast<uint16_t *>(in->samples);
    for (uint32_t n = 0; n < 10; n++)
        EXPECT_EQ(w[n], 2 * n);
    frame_free(in);
    DIOQX01_stop_channels(1u << 9);
    EXPECT_FALSE(fw(b).bank[0].counter_running);
    EXPECT_FALSE(fw(b).bank[0].input_running);
    EXPECT_FALSE(bad());
    EXPECT_FALSE(logged("ERR_@"));
}

// Counter 0 runs in quadrature mode 5 with slope 2 and zero 10; counter 1 runs in mode 1 with zero
// 1. Zeroing sets each offset to its zero minus the scaled current count and ends with run mode 0.
// Counter 0 is cleared first, giving 10 − 0 = 10. Counter 1 keeps 50 counts × 0.2 = 10, giving 1 −
// 10 = −9.
TEST_F(Dio, ZeroClearsQuadratureCountersAndMovesTheOffset)
{
    auto &b = board(10);
    DIOQX01_init(10);
    uint8_t *s = settings(10);
    counter(s, 0, 0, 5, 1000);
    counter(s, 0, 1, 1, 1000);
    put32(s, 0, DIO_REC_MASK1, 4 | 8);
    putf(s, 0, cal(0, DIO_CAL_SLOPE), 2.0f);
    putf(s, 0, crec(0, DIO_CREC_ZERO), 10.0f);
    putf(s, 0, crec(1, DIO_CREC_ZERO), 1.0f);
    fw(b).bank[0].counts[0] = 777;
    fw(b).bank[0].counts[1] = 50;
    DIOQX01_configure_channels(1u << 10, 2);
    DIOQX01_zero_channels(1u << 10);
    EXPECT_FALSE(logged("ERR_@"));
    // The quadrature counter was cleared before its sample: its count is 0.
    EXPECT_FLOAT_EQ(getf(s, 0, cal(0, DIO_CAL_OFFSET)), 10.0f);
    // The period counter kept 50 counts of 0.2: 10 units.
    EXPECT_FLOAT_EQ(getf(s, 0, cal(1, DIO_CAL_OFFSET)), 1.0f - 10.0f);
    EXPECT_EQ(obj(10)->run_mode, 0u);
}

} // namespace

namespace {

// The DIO client made from a reader device as the device file makes it: configured and
// started in run mode 1, the frames read through the server's reader hold the counts the
// simulated board sent, in sequence.
TEST_F(Dio, FramesThroughTheServersReaderDevice)
{
    // The row holds only a serial; TearDown frees it with the others.
    e_Relation *r = e_rel_new(0, 0);
    r = e_rel_set_value(r, "serial", "QXDIO.01-0042");
    rows_.push_back(r);
    auto &b = rack->add_device(11, 22, "DIO_11", "/dev/vesk/dio11", sv_dio_setup, 16, r);
    b.model.firmware = std::make_unique<SimDioFirmware>(b.model, 22, "DIO", "");
    DIOQX01_init(11);
    ASSERT_NE(obj(11), nullptr);
    uint8_t *s = settings(11);
    // Counter 2 runs in mode 2 at rate 50, and MASK0 then holds its bit 16 together with kind 2.
    counter(s, 0, 2, 2, 2000, 50.0f);
    put32(s, 0, DIO_REC_MASK0, 16 | 2);
    put32(s, 0, DIO_REC_INPUT_DIVIDER, 1000);
    // Step 0 keeps the count at 100000 in every scan, so each frame's last sample is 100000 and it
    // scales to 50.
    fw(b).bank[0].counts[2] = 100000;
    fw(b).bank[0].steps[2] = 0;
    fw(b).bank[0].input_word = 0x00F0;
    DIOQX01_configure_channels(1u << 11, 1);
    DIOQX01_load_channel_scaling(1u << 11, 1);
    DIOQX01_set_channel_frame_size(11, 0, 16, 10);
    DIOQX01_set_channel_frame_size(11, 0, 2, 10);
    DIOQX01_select_channels(1u << 11, 1);
    DIOQX01_start_channels(1u << 11, 1);
    for (uint32_t seq = 0; seq < 3; seq++) {
        DataFrame *f = DIOQX01_wait_frame(11, 0, 16, 1.0f);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->sequence, seq);
        EXPECT_EQ(static_cast<uint32_t *>(f->samples)[9], 100000u);
        // Mode 2: the period count gives 5000000 / 100000 = 50 per unit of calibration.
        DIOQX01_scale_counter_frame(11, 0, 16, f);
        EXPECT_FLOAT_EQ(static_cast<float *>(f->samples)[0], 50.0f);
        frame_free(f);
    }
    DataFrame *in = DIOQX01_read_frame(11, 0, DIO_KIND_INPUT);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(static_cast<uint16_t *>(in->samples)[0], 0x00F0);
    frame_free(in);
    DIOQX01_stop_channels(1u << 11);
    EXPECT_FALSE(fw(b).bank[0].counter_running);
    EXPECT_FALSE(bad());
}

} // namespace

namespace {

// A start in a mode other than frames (1) or samples (2) is a bad request that sends the
// board nothing; a board without its settings record selects nothing from it.
TEST_F(Dio, UnknownRunModeAndMissingRecordAreBadRequests)
{
    auto &b = board(13);
    DIOQX01_init(13);
    rack->settle();
    DIOQX01_enable_channels(13, 0, DIO_KIND_INPUT);
    const size_t from = b.model.transcript.size();
    clear();
    // Mode 3 is refused before anything is sent, so run_mode stays 0 and the transcript keeps its
    // length.
    DIOQX01_start_channels(1u << 13, 3);
    rack->settle();
    EXPECT_TRUE(bad());
    EXPECT_EQ(obj(13)->run_mode, 0u);
    EXPECT_EQ(b.model.transcript.size(), from);
    clear();
    // settings() was never called for slot 13, so there is no record to select from; the bank
    // keeps only the kind enabled above.
    DIOQX01_select_channels(1u << 13, 1);
    EXPECT_TRUE(bad());
    EXPECT_TRUE(logged("Dioqx01: slot 13 has no DIO settings record"));
    EXPECT_EQ(obj(13)->banks[0].active_kinds, static_cast<uint32_t>(DIO_KIND_INPUT));
}

// The active counters' frames are queued together when the shared position reaches the
// capacity of the first frame given; a larger frame goes with them, its rest zero.
TEST_F(Dio, CounterFramesAreQueuedTogetherAtTheSharedCapacity)
{
    // Counters 0 and 1 have frame size 8, but counter 0 is first given a frame of capacity 2, and
    // three scans of six words are fed. After two scans the shared position reaches 2 and both
    // frames are queued: counter 0's is the frame given, and counter 1's holds 1001 and 1007 (word
    // 1 of scans 0 and 1) followed by six zeros. The third scan starts the next frames at position
    // 1.
    board(12);
    DIOQX01_init(12);
    DIOQX01_set_channel_frame_size(12, 0, 4, 8);
    DIOQX01_set_channel_frame_size(12, 0, 8, 8);
    DataFrame *first = frame_new(2, 4, 0);
    DIOQX01_set_channel_frame(12, 0, 4, first);
    DIOQX01_enable_channels(12, 0, 4 | 8);
    DIOQX01_start_channels(1u << 12, 1);
    std::vector<uint32_t> scans(3 * 6);
    for (uint32_t n = 0; n < scans.size(); n++)
        scans[n] = 1000 + n;
    DIOQX01_handle_counter_data(12, 0, scans.data(), 3 * DIO_SCAN_SIZE);
    DataFrame *c0 = DIOQX01_read_frame(12, 0, 4);
    DataFrame *c1 = DIOQX01_read_frame(12, 0, 8);
    ASSERT_NE(c0, nullptr);
    ASSERT_NE(c1, nullptr);
    EXPECT_EQ(c0, first);
    EXPECT_EQ(c1->count, 8u);
    auto *v = static_cast<uint32_t *>(c1->samples);
    EXPECT_EQ((std::vector<uint32_t>(v, v + 8)), (std::vector<uint32_t>{1001, 1007, 0, 0, 0, 0, 0, 0}));
    // The third scan opened the next frames.
    EXPECT_EQ(obj(12)->banks[0].counter_fill_position, 1u);
    frame_free(c0);
    frame_free(c1);
    EXPECT_FALSE(bad());
}

} // namespace

namespace {

// A bus bank board on bank B, bus channel 1: the bank's excitation and threshold are the
// bus's (nothing sent; other values refused), outputs on lines 4 to 7 are refused and
// those lines' sinks are left to the bus.
TEST_F(Dio, BankUsedByABusBankBoard)
{
    struct Case {
        uint32_t excitation, threshold, outputs;
        bool refused;
    } cases[] = {{12, 2500, 0x0001, false}, {5, 2500, 0, true}, {12, 2400, 0, true}, {12, 2500, 0x0010, true}};
    auto &b = board(13);
    DIOQX01_init(13);
    e_Relation *bus = e_rel_new(0, 0);
    bus = e_rel_set_value(bus, "interface", "J1939");
    bus = e_rel_set_value(bus, "parent", "DIO_13");
    bus = e_rel_set_value(bus, "module_address", "LUN=IO_BANK_B CHANNEL=1");
    rows_.push_back(bus);
    // The bus bank board is placed in slot 14 by hand, with kind 513 and a bus row naming DIO_13
    // as parent; VBBQX01_init creates its object.
    BoardSlot &s = Sys_SlotArray[14];
    s = BoardSlot{};
    snprintf(s.name, sizeof s.name, "DVB_14");
    s.kind = 513;
    s.row = bus;
    VBBQX01_init(14, 0);
    ASSERT_NE(s.object, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.excitation) + " " + std::to_string(c.threshold));
        uint8_t *p = fresh(13);
        put32(p, 1, DIO_REC_EXCITATION, c.excitation);
        put32(p, 1, DIO_REC_THRESHOLD, c.threshold);
        put32(p, 1, DIO_REC_OUTPUT_MASK, c.outputs);
        // The sinks are emptied so the checks see only what this configuration writes.
        for (std::string &sink : fw(b).bank[1].sinks)
            sink.clear();
        size_t from = b.model.transcript.size();
        DIOQX01_configure_channels(1u << 13, 1);
        rack->settle();
        EXPECT_EQ(bad(), c.refused);
        clear();
        Lines sent(b.model.transcript.begin() + static_cast<long>(from), b.model.transcript.end());
        EXPECT_EQ(matching(sent, "IO_BANK_B EXCITATION").size(), 0u);
        EXPECT_EQ(matching(sent, "IO_BANK_A EXCITATION").size(), 1u);
        const SimDioFirmware::Bank &k = fw(b).bank[1];
        EXPECT_EQ(k.sinks[0], (c.outputs & 1) ? "" : "OFF");
        EXPECT_EQ(k.sinks[4], "");
    }
    // The VBB board is freed here, its queues first, because TearDown frees only DIO boards.
    auto *vbb = static_cast<VBBQX01_Board *>(s.object);
    for (uint32_t ch = 0; ch < vbb->channel_count; ch++)
        list_free(vbb->queue[ch]);
    free(vbb);
    s = BoardSlot{};
}

} // namespace
