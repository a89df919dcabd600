// The thermocouple board module: its channel files (golden), the data source opened with
// them, scans decoded from a scripted source client's packets through the message layer,
// the status latch, hold, start refusals and scaling; and end to end through the server's
// thermocouple client with the simulated banks.
#include "applcatn/itbqx01.h"
#include "applcatn/devtypes.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/vbbqx01.h"
#include "sim/tcboard.h"
#include "vbus/sv_app.h"
#include "vbus/sv_devices.h"
#include "vbus/sv_legacy.h"
#include "vesk/bdev.h"
#include "vesk/e_rel.h"
#include "vesk/root.h"
#include "vesk/testing/board_rack.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/logbook.h"
#include "vesk/testing/ramdisk_tree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void expect_golden(const std::string &name, const std::string &text)
{
    // Goldens live in the source tree, not the build tree. With VESK_UPDATE_GOLDEN set in the
    // environment, the file is rewritten from the current text and nothing is compared, so that
    // run cannot fail on a golden.
    const std::string path = std::string(VESK_SOURCE_DIR) + "/Vesk/Applcatn/tests/golden/" + name;
    if (getenv("VESK_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    EXPECT_EQ(file_text(path), text) << name;
}

// Each test gets its own ramdisk tree, mapped ramdisk, register map, in-process server, logbook
// and board rack. TearDown undoes them in the reverse order, so boards are freed before the server
// that holds their clients.
class Itb : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = vesk::testing::make_ramdisk_tree("vesk-itb", 1u << 20);
        ASSERT_FALSE(root_.empty());
        // Channel files are written under the device root's /ram (the tests read them through
        // e_path("/ram/...")), so the directory is made here. The startable test removes it again.
        mkdir((root_ + "/ram").c_str(), 0755);
        ASSERT_EQ(rdsk_map("/dev/ramdisk"), RDSK_MAP_OK);
        ASSERT_EQ(rdsk_mount(0, nullptr), 1);
        ASSERT_NE(e_reg_map(), nullptr);
        sv = vesk::testing::make_server();
        sys_set_server(sv);
        // The logbook buffer is sized and zeroed before it is attached, so log_text() and the
        // "ERR_@" checks see only this test's entries.
        logbook.assign(E_LOGBOOK_SIZE, 0);
        e_sv_logbook_attach(logbook.data());
        e_sv_logbook_reset();
        sys_clear_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
        rack = std::make_unique<vesk::testing::BoardRack>(sv);
        // The server hands the data sources' scans to the board layer.
        e_sv_AppHooks hooks{};
        hooks.route_data = VBBQX01_route_data;
        e_sv_install_app(&hooks);
    }
    void TearDown() override
    {
        // Only slots holding kind 17 or 21 boards are torn down. Each is stopped first, then every
        // channel's queued frames are flushed before the queue list itself is freed, and the slot
        // is reset so the next test finds it empty.
        for (uint32_t slot = 0; slot < SYS_SLOT_COUNT; slot++) {
            auto *b = static_cast<ITBQX01_Board *>(Sys_SlotArray[slot].object);
            if (b && (Sys_SlotArray[slot].kind == 17 || Sys_SlotArray[slot].kind == 21)) {
                ITBQX01_stop_channels(1u << slot);
                for (uint32_t ch = 0; ch < ITB_CHANNELS; ch++) {
                    ITBQX01_flush_channel(slot, ch);
                    list_free(b->queue[ch]);
                }
                free(b);
                Sys_SlotArray[slot] = BoardSlot{};
            }
        }
        // Client deletions queued while stopping (such as a closed data source) are processed
        // while the server still exists, before the hooks and server are released.
        e_sv_process_deletions(sv);
        e_sv_install_app(nullptr);
        // The clock option and error flags are global, so they are cleared here so that no later
        // test inherits them.
        sys_clear_flags(SYS_OPTIONS, OPT_Clock8192);
        sys_clear_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
        rack.reset();
        // These are the test's ends of the source socket pairs. They are held open for the whole
        // test and closed only here.
        for (int fd : peers)
            close(fd);
        e_sv_logbook_attach(nullptr);
        sys_set_server(nullptr);
        vesk::testing::free_server(sv);
        e_reg_unmap();
        rdsk_unmap();
        vesk::testing::remove_tree(root_);
    }
    // A board of the kind in the slot with its settings record (all channels: 1 Hz... set
    // by the caller).
    ITBQX01_Board *add(uint32_t slot, uint32_t kind, const char *name, uint32_t running)
    {
        // The slot entry is filled only when its name is empty. A slot already set up by the rack
        // (as in the end-to-end test) keeps its name, kind, client and message number. The message
        // number is slot + 100, so slot 3 reports as 103.
        if (Sys_SlotArray[slot].name[0] == 0) {
            Sys_SlotArray[slot] = BoardSlot{};
            snprintf(Sys_SlotArray[slot].name, SYS_SLOT_NAME_LEN, "%s", name);
            Sys_SlotArray[slot].kind = kind;
            Sys_SlotArray[slot].client = -1;
            Sys_SlotArray[slot].message = static_cast<int16_t>(slot + 100);
        }
        // Kind 17 gives 8 channels and any other kind 32. The settings file is sized for that
        // count.
        const uint32_t n = kind == 17 ? 8 : 32;
        char file[32];
        // The settings live in a ramdisk file named after the board. The extended area is zeroed,
        // so every field a test does not set reads as 0, including the selection mask at offset 0.
        snprintf(file, sizeof file, "\\system\\.%s", name);
        EXPECT_NE(rdsk_create(file), nullptr);
        settings = static_cast<uint8_t *>(rdsk_extend(ITB_SETTINGS_SIZE(n)));
        memset(settings, 0, ITB_SETTINGS_SIZE(n));
        // channels must be set before cal() is used, because the calibration block starts after
        // all n channel records.
        channels = n;
        ITBQX01_init(slot, running);
        return ITBQX01_get_board(slot);
    }
    void put32(uint32_t at, uint32_t v) { memcpy(settings + at, &v, 4); }
    void putf(uint32_t at, float v) { memcpy(settings + at, &v, 4); }
    static uint32_t rec(uint32_t ch, uint32_t f) { return ITB_REC_AT + ITB_REC_SIZE * ch + f; }
    // Calibration entries follow the full run of channel records. For 8 channels, channel ch's
    // calibration is at ITB_REC_AT + 8 * ITB_REC_SIZE + ch * ITB_CAL_SIZE, plus the field offset.
    uint32_t cal(uint32_t ch, uint32_t f) const { return ITB_REC_AT + ITB_REC_SIZE * channels + ITB_CAL_SIZE * ch + f; }
    void channel(uint32_t ch, float rate, uint32_t clock, uint32_t decimation, float slope = 1.0f, float offset = 0.0f)
    {
        putf(rec(ch, ITB_REC_RATE), rate);
        put32(rec(ch, ITB_REC_CLOCK), clock);
        put32(rec(ch, ITB_REC_DECIMATION), decimation);
        putf(cal(ch, ITB_CAL_SLOPE), slope);
        putf(cal(ch, ITB_CAL_OFFSET), offset);
    }
    bool reported()
    {
        // Checks and then clears the logbook, so each later call sees only errors logged since the
        // previous one. That lets one test check several refusals in turn.
        const bool r = logged("ERR_@ File Vesk/Applcatn/Itbqx01");
        e_sv_logbook_reset();
        return r;
    }
    bool logged(const std::string &t) { return vesk::testing::log_text().find(t) != std::string::npos; }

    // A scripted source client named like the slot, as the board's own client would be.
    int source(const char *connector)
    {
        int sp[2];
        // The server owns sp[0] as a new client, made non-blocking. sp[1] is kept in peers so that
        // end stays open until TearDown.
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
        fcntl(sp[0], F_SETFL, O_NONBLOCK);
        e_Client *c = e_sv_new_client(sv, sp[0]);
        c->mode = ModeClient;
        c->connector = strdup(connector);
        // The connector and name match the board's slot name, which is how the board finds this
        // client as its data source.
        c->name = strdup(connector);
        c->src_iface = 0xFFFF;
        c->sample_clock = 10000;
        c->bound_channels = 1;
        // The configure callback accepts any non-null relation, so opening the source with the
        // board's channel file always succeeds here.
        c->configure = [](e_Server *, int, e_Relation *s) { return s ? 1 : 0; };
        peers.push_back(sp[1]);
        return c->client_id;
    }
    // One bank packet: length, port, time stamp, 16 floats.
    void packet(int src, uint16_t port, uint32_t stamp, const std::vector<float> &values)
    {
        std::string p = sim_tc_packet(port, stamp, values);
        e_Client *c = e_sv_client(sv, src);
        // The client's time stamp is set to the packet's stamp before decoding, so the scan the
        // message layer builds carries that stamp.
        c->time_stamp = static_cast<int32_t>(stamp);
        e_sv_decode(sv, src, reinterpret_cast<unsigned char *>(p.data()), static_cast<int>(p.size()));
    }
    void deliver(int id)
    {
        e_Client *c = e_sv_client(sv, id);
        ASSERT_NE(c, nullptr);
        // Runs the writer callback for the data source client. That is the step that hands its
        // queued scans on to the board through the route_data hook installed in SetUp.
        qem_callback_writer(sv, id);
    }

    std::string root_;
    e_Server *sv = nullptr;
    std::vector<unsigned char> logbook;
    std::unique_ptr<vesk::testing::BoardRack> rack;
    uint8_t *settings = nullptr;
    uint32_t channels = 0;
    std::vector<int> peers;
};

TEST_F(Itb, ChannelFilesOfBothKinds)
{
    ITBQX01_Board *iso = add(3, 17, "IsoTC_3", 0);
    ASSERT_NE(iso, nullptr);
    // Mask 0x3 selects channels 0 and 1, both at 10 Hz, so configuring reports no error.
    put32(0, 0x3);
    channel(0, 10.0f, 1000 * 10, 1);
    channel(1, 10.0f, 1000 * 10, 1);
    ITBQX01_configure_channels(1u << 3, 1);
    EXPECT_FALSE(logged("ERR_@"));
    const std::string iso_file = file_text(e_path("/ram/qem_chanfile_0.txt"));
    expect_golden("itb_chanfile_17.txt", iso_file);
    // The file has one line per channel plus one more. That makes 9 here and 33 for the 32-channel
    // board, whether or not a channel is selected.
    EXPECT_EQ(std::count(iso_file.begin(), iso_file.end(), '\n'), 9);
    EXPECT_NE(iso_file.find("ISO_8_TC\tIsoTC_3\tIsoTC_3 ch 7\t0x0000FFFF\t0x00000100\tFLSB\t32\t288\tF\t0\t0\t\t0.100125\t\t\t8\t7\tVOLTAGE_ONLY\n"),
              std::string::npos);

    // The second board configured writes qem_chanfile_1, while the first wrote qem_chanfile_0.
    ITBQX01_Board *std32 = add(5, 21, "StdTC_5", 1);
    ASSERT_NE(std32, nullptr);
    put32(0, 1u << 20);
    channel(20, 10.0f, 1000 * 10, 1);
    // Record type 3 is written out as K_TYPE and type 1 as T_TYPE. Channel 3 is not selected, yet
    // its line still carries its type.
    put32(rec(20, ITB_REC_TYPE), 3);
    put32(rec(3, ITB_REC_TYPE), 1);
    ITBQX01_configure_channels(1u << 5, 1);
    const std::string std_file = file_text(e_path("/ram/qem_chanfile_1.txt"));
    expect_golden("itb_chanfile_21.txt", std_file);
    EXPECT_EQ(std::count(std_file.begin(), std_file.end(), '\n'), 33);
    EXPECT_NE(std_file.find("BANK_B\tStdTC_5\tStdTC_5 ch 20\t0x0000FFFF\t0x00000200\tFLSB\t32\t192\tF\t0\t0\t\t0.100125\t\t\t32\t20\tK_TYPE\n"),
              std::string::npos);
    EXPECT_NE(std_file.find("StdTC_5 ch 3\t0x0000FFFF\t0x00000100\tFLSB\t32\t160\tF\t0\t0\t\t0.100125\t\t\t32\t3\tT_TYPE\n"),
              std::string::npos);

    // Different rates among the selected channels.
    put32(0, (1u << 20) | 1u);
    // Channels 0 (20 Hz) and 20 (10 Hz) are now both selected. Configuring is reported as an error
    // in mode 1 and again in mode 3.
    channel(0, 20.0f, 500 * 10, 1);
    e_sv_logbook_reset();
    ITBQX01_configure_channels(1u << 5, 1);
    EXPECT_TRUE(reported());
    ITBQX01_configure_channels(1u << 5, 3);
    EXPECT_TRUE(reported());
}

// A board can be started (and its data source opened) only once configured: its channel
// file written, even into a device root without the directory yet, and a divider that the
// start takes. Callers refuse requests for boards that are not.
TEST_F(Itb, StartableOnlyOnceConfigured)
{
    ITBQX01_Board *b = add(3, 17, "IsoTC_3", 0);
    ASSERT_NE(b, nullptr);
    // With /ram removed, configuring below must create it again before the channel file can be
    // written.
    rmdir((root_ + "/ram").c_str());
    const char *why = "";
    // Before configuring there is no divider, and that is the reason given even though no channel
    // file exists either.
    EXPECT_EQ(ITBQX01_startable(3, &why), 0);
    EXPECT_STREQ(why, "sample clock not configured");

    put32(0, 0x1);
    channel(0, 10.0f, 1000 * 10, 1);
    ITBQX01_configure_channels(1u << 3, 1);
    EXPECT_FALSE(logged("ERR_@"));
    EXPECT_EQ(ITBQX01_startable(3, &why), 1);

    // Deleting the file after configuring makes the board not startable again, so the file is
    // checked at each call and not only remembered from configure time.
    ASSERT_EQ(unlink(e_path("/ram/qem_chanfile_0.txt").c_str()), 0);
    EXPECT_EQ(ITBQX01_startable(3, &why), 0);
    EXPECT_STREQ(why, "no channel file");

    // Divider 3 does not divide the 10000 clocks before the zero.
    channel(0, 10.0f, 3 * 10, 1);
    ITBQX01_configure_channels(1u << 3, 1);
    EXPECT_EQ(ITBQX01_startable(3, &why), 0);
    EXPECT_STREQ(why, "sample clock not configured");

    // A slot without a board is refused, and a null reason pointer is accepted. Slot
    // SYS_SLOT_COUNT lies past the slot array and gives its own reason.
    EXPECT_EQ(ITBQX01_startable(4, nullptr), 0);
    EXPECT_EQ(ITBQX01_startable(SYS_SLOT_COUNT, &why), 0);
    EXPECT_STREQ(why, "no thermocouple board");
}

TEST_F(Itb, IdentityFromTheHardwareRow)
{
    struct Case {
        uint32_t kind;
        const char *row;
        uint16_t type;
        const char *version;
    } cases[] = {{17, "thermocouple_type=K_TYPE&version=v2.1&serial=ITB9", 3, "v2.1"},
                 {17, "thermocouple_type=X_TYPE&serial=ITB9", 0, "v?.?"},
                 {21, "thermocouple_type=K_TYPE&version=v1.0&serial=TCB1", 0, "v1.0"}};
    // Each case uses a fresh slot (3, 4, 5), built directly without a settings file, with the row
    // parsed from a query string.
    uint32_t slot = 3;
    for (const Case &c : cases) {
        Sys_SlotArray[slot] = BoardSlot{};
        snprintf(Sys_SlotArray[slot].name, SYS_SLOT_NAME_LEN, "TC_%u", slot);
        Sys_SlotArray[slot].kind = c.kind;
        Sys_SlotArray[slot].row = e_rel_decode_query_string(c.row, 0);
        Sys_SlotArray[slot].info = 77;
        ITBQX01_init(slot, 0);
        // The outputs are preset to 9 so the checks show that get_board_info writes type and zero
        // itself. Number comes from the slot's info field (77).
        uint16_t type = 9, zero = 9, number = 0;
        char version[16] = {}, serial[32] = {};
        ITBQX01_get_board_info(slot, &type, version, serial, &zero, &number);
        // Kind 17 maps K_TYPE to type 3 and an unknown type to 0. Kind 21 reports type 0 even for
        // K_TYPE. A row without version yields "v?.?".
        EXPECT_EQ(type, c.type) << c.row;
        EXPECT_STREQ(version, c.version) << c.row;
        EXPECT_EQ(zero, 0);
        EXPECT_EQ(number, 77);
        EXPECT_EQ(ITBQX01_get_board(slot)->channel_count, c.kind == 17 ? 8u : 32u);
        // The parsed row is freed and cleared here, since TearDown frees boards but not rows.
        e_rel_free(Sys_SlotArray[slot].row);
        Sys_SlotArray[slot].row = nullptr;
        slot++;
    }
    EXPECT_FALSE(logged("ERR_@"));
}

TEST_F(Itb, StartRefusesDividersThatDoNotDivideTheLeadIn)
{
    ITBQX01_Board *b = add(3, 17, "IsoTC_3", 0);
    ASSERT_NE(b, nullptr);
    struct Case {
        uint32_t divider, mode;
        bool ok;
        uint32_t skip;
    } cases[] = {{3, 1, false, 0}, {0, 1, false, 0}, {4, 3, false, 0}, {4, 1, true, 2500}, {1000, 2, true, 10}};
    for (const Case &c : cases) {
        b->divider = c.divider;
        // The divider and skip count are reset for each case, so a refused start shows that
        // scans_to_skip was not touched.
        b->scans_to_skip = 0;
        e_sv_logbook_reset();
        ITBQX01_start_channels(1u << 3, c.mode);
        EXPECT_EQ(reported(), !c.ok) << c.divider;
        EXPECT_EQ(b->scans_to_skip, c.skip) << c.divider;
    }
}

TEST_F(Itb, DecodedScansFillFramesAndTheStatusLatches)
{
    ITBQX01_Board *b = add(3, 17, "IsoTC_3", 0);
    ASSERT_NE(b, nullptr);
    int src = source("IsoTC_3");
    // Mask 0x5 selects channels 0 and 2, each with slope 2 and offset 1 for scaling.
    put32(0, 0x5);
    for (uint32_t ch = 0; ch < 8; ch++)
        channel(ch, 10.0f, 1000 * 10, 1, 2.0f, 1.0f);
    ITBQX01_configure_channels(1u << 3, 1);
    ITBQX01_load_channel_scaling(1u << 3, 1);
    // Both channels get a frame size of 3, but only channel 0 is given a frame here (3 samples,
    // width 4). Channel 2 must get its frame from the size alone, since it is read below.
    ITBQX01_set_channel_frame_size(3, 0, 3);
    ITBQX01_set_channel_frame_size(3, 2, 3);
    DataFrame *first = frame_new(3, 4, 1);
    ITBQX01_set_channel_frame(3, 0, first);
    ITBQX01_enable_channels(3, 0x5);
    ASSERT_GE(b->source_id, 0);
    e_sv_rebuild_filter_chains(sv);
    ITBQX01_start_channels(1u << 3, 1);
    // The lead-in skip set by the start is cleared, so the first scripted scans already fill
    // frames.
    b->scans_to_skip = 0;
    std::vector<float> v(8, 0.0f);
    // Eight scans stamped 0, 1000, ..., 7000. Channel 0 reads 20 + t, so its first frame of 3
    // holds 20, 21 and 22.
    for (uint32_t t = 0; t <= 7; t++) {
        v[0] = 20.0f + static_cast<float>(t);
        v[2] = 200000.0f; // beyond the range: marked when scaled
        packet(src, 1, 1000 * t, v);
    }
    deliver(b->source_id);
    DataFrame *f = ITBQX01_read_frame(3, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->sequence, 0u);
    EXPECT_FLOAT_EQ(static_cast<float *>(f->samples)[0], 20.0f);
    EXPECT_FLOAT_EQ(static_cast<float *>(f->samples)[2], 22.0f);
    EXPECT_EQ(ITBQX01_scale_frame(3, 0, 1, f), f);
    // Set 1 applies slope 2 and offset 1, so sample 1 (raw 21) becomes 1 + 2 * 21 = 43, and it
    // stays valid.
    EXPECT_FLOAT_EQ(static_cast<float *>(f->samples)[1], 1.0f + 2.0f * 21.0f);
    EXPECT_EQ(f->valid[1], 0);
    frame_free(f);
    f = ITBQX01_read_frame(3, 2);
    ASSERT_NE(f, nullptr);
    // Set 2 leaves the raw 200000, yet the out-of-range value is still marked invalid.
    ITBQX01_scale_frame(3, 2, 2, f); // set 2: unscaled, still marked
    EXPECT_FLOAT_EQ(static_cast<float *>(f->samples)[0], 200000.0f);
    EXPECT_EQ(f->valid[0], 1);
    frame_free(f);
    EXPECT_FALSE(logged("ERR_@"));

    // A scan whose status bit is set for an active channel: the next read reports the data
    // flow and nothing is taken until the next start.
    e_DataQueue *q = e_sv_client(sv, b->source_id)->queue;
    ASSERT_NE(q, nullptr);
    ASSERT_GE(dataq_count(q), 1);
    // The test sets status bit 2 (channel 2, which is active) in the first queued scan's status
    // word before handing the queue to the board.
    uint8_t *scan = dataq_scan(q, 0);
    uint32_t word = 0;
    memcpy(&word, scan + b->status_offset, 4);
    word |= 1u << 2;
    memcpy(scan + b->status_offset, &word, 4);
    ITBQX01_handle_data(3, 1, q);
    // The error latches. Later reads give no frame, the data flow error is logged with message 103
    // (slot 3 + 100), and only a new start clears the latch.
    EXPECT_EQ(b->data_error, 1);
    EXPECT_EQ(ITBQX01_read_frame(3, 0), nullptr);
    EXPECT_TRUE(logged("ERR_DataFlow BA 103 : ConnID IsoTC_3"));
    EXPECT_TRUE(reported());
    ITBQX01_start_channels(1u << 3, 1);
    EXPECT_EQ(b->data_error, 0);
}

// The channel file gives the source a filter for every channel of the board, selected or
// not, and the source marks a scan's values by filter: a channel's status bit is its own
// number, not its place among the active channels. A marked channel that is not active
// leaves the scan in use.
TEST_F(Itb, StatusBitsAreTheChannelsOwn)
{
    struct Case {
        uint32_t kind, active, status;
        bool refused;
    } cases[] = {
        {17, 0x5, 1u << 2, true},           // channel 2
        {17, 0x5, 1u << 1, false},          // channel 1, not active
        {17, 0xC0, 1u << 6, true},          // channel 6
        {17, 0xC0, 1u << 0, false},         // channel 0, not active
        {21, 0x80000001u, 1u << 31, true},  // channel 31
        {21, 0x80000001u, 1u << 1, false},  // channel 1, not active
    };
    uint32_t slot = 3;
    for (const Case &c : cases) {
        // Slots run 3 to 8. Each case builds its own board, source and settings, and stops the
        // board at the end.
        SCOPED_TRACE(testing::Message() << "active " << std::hex << c.active << " status " << c.status);
        const std::string name = (c.kind == 17 ? "IsoTC_" : "StdTC_") + std::to_string(slot);
        ITBQX01_Board *b = add(slot, c.kind, name.c_str(), slot);
        ASSERT_NE(b, nullptr);
        int src = source(name.c_str());
        put32(0, c.active);
        for (uint32_t ch = 0; ch < channels; ch++)
            channel(ch, 10.0f, 1000 * 10, 1);
        ITBQX01_configure_channels(1u << slot, 1);
        ITBQX01_load_channel_scaling(1u << slot, 1);
        ITBQX01_enable_channels(slot, c.active);
        ASSERT_GE(b->source_id, 0);
        e_sv_rebuild_filter_chains(sv);
        ITBQX01_start_channels(1u << slot, 1);
        b->scans_to_skip = 0;
        packet(src, 1, 0, std::vector<float>(16, 20.0f));
        e_DataQueue *q = e_sv_client(sv, b->source_id)->queue;
        ASSERT_NE(q, nullptr);
        ASSERT_GE(dataq_count(q), 1);
        uint8_t *scan = dataq_scan(q, 0);
        // All status words for the board are cleared first: (channels + 31) / 32 words, which is 1
        // for both 8 and 32 channels. Then only the case's bit is set.
        memset(scan + b->status_offset, 0, 4 * ((channels + 31) / 32));
        memcpy(scan + b->status_offset, &c.status, 4);
        ITBQX01_handle_data(slot, 1, q);
        // Only a bit whose channel number is in the active mask refuses the scan. A bit for an
        // inactive channel, even one inside the selection range, leaves data_error at 0.
        EXPECT_EQ(b->data_error, c.refused ? 1 : 0);
        ITBQX01_stop_channels(1u << slot);
        e_sv_logbook_reset();
        slot++;
    }
}

// A buffer request on one channel of a running group: only that channel gets a frame (no
// frame sizes set), and it fills from the next scans while the other channel runs on.
TEST_F(Itb, OneChannelsBufferFillsWhileTheGroupRuns)
{
    ITBQX01_Board *b = add(3, 17, "IsoTC_3", 0);
    ASSERT_NE(b, nullptr);
    int src = source("IsoTC_3");
    put32(0, 0x5);
    for (uint32_t ch = 0; ch < 8; ch++)
        channel(ch, 10.0f, 1000 * 10, 1, 2.0f, 1.0f);
    ITBQX01_configure_channels(1u << 3, 1);
    ITBQX01_load_channel_scaling(1u << 3, 1);
    ITBQX01_enable_channels(3, 0x5);
    ASSERT_GE(b->source_id, 0);
    e_sv_rebuild_filter_chains(sv);
    ITBQX01_start_channels(1u << 3, 1);
    b->scans_to_skip = 0;
    std::vector<float> v(8, 0.0f);
    // The frame is given to channel 2 only after starting and before any scans, with no frame
    // sizes set anywhere.
    ITBQX01_set_channel_frame(3, 2, frame_new(3, 4, 1));
    for (uint32_t t = 0; t <= 7; t++) {
        v[0] = 10.0f + static_cast<float>(t);
        v[2] = 20.0f + static_cast<float>(t);
        packet(src, 1, 1000 * t, v);
    }
    deliver(b->source_id);
    // Channel 0 runs without a frame, so there is nothing to read. Channel 2's frame holds the
    // first three scans (20, 21, 22), all valid.
    EXPECT_EQ(ITBQX01_read_frame(3, 0), nullptr);
    DataFrame *f = ITBQX01_read_frame(3, 2);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->count, 3u);
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_FLOAT_EQ(static_cast<float *>(f->samples)[i], 20.0f + static_cast<float>(i)) << i;
        EXPECT_EQ(f->valid[i], 0) << i;
    }
    frame_free(f);
    EXPECT_FALSE(logged("ERR_@"));
}

TEST_F(Itb, HoldKeepsTheLastGoodValueOverAnOpenThermocouple)
{
    ITBQX01_Board *b = add(3, 17, "IsoTC_3", 0);
    ASSERT_NE(b, nullptr);
    int src = source("IsoTC_3");
    put32(0, 0x1);
    // Offset 4 is set to the same mask as the selection. The channel record then turns hold on and
    // sets its zero value to 25.
    put32(4, 0x1);
    channel(0, 10.0f, 1000 * 10, 1);
    put32(rec(0, ITB_REC_HOLD), 1);
    putf(rec(0, ITB_REC_ZERO), 25.0f);
    ITBQX01_configure_channels(1u << 3, 1);
    ITBQX01_enable_channels(3, 0x1);
    e_sv_rebuild_filter_chains(sv);
    // This test starts in mode 2, where the earlier tests used mode 1.
    ITBQX01_start_channels(1u << 3, 2);
    b->scans_to_skip = 0;
    // The queue holds back its latest scans until later ones come: two more follow.
    const float readings[] = {21.5f, ITB_OPEN_VALUE, 22.0f, 22.0f, 22.0f};
    // The second scan reads ITB_OPEN_VALUE. With hold on, the channel value stays 21.5 from the
    // scan before, and then the next good reading gives 22.
    const float held[] = {21.5f, 21.5f, 22.0f};
    std::vector<float> v(8, 0.0f);
    for (uint32_t t = 0; t < 5; t++) {
        v[0] = readings[t];
        packet(src, 1, 1000 * t, v);
    }
    e_DataQueue *q = e_sv_client(sv, b->source_id)->queue;
    // Five scans were sent, and at least three are ready because the last two are held back. Each
    // handle_data call below takes one scan and sets sample_taken again.
    ASSERT_GE(dataq_ready_count(q), 3);
    for (int i = 0; i < 3; i++) {
        b->sample_taken = 0;
        ITBQX01_handle_data(3, 1, q);
        EXPECT_EQ(b->sample_taken, 1) << i;
        EXPECT_FLOAT_EQ(ITBQX01_get_channel_value(3, 0), held[i]) << i;
    }
    EXPECT_FALSE(logged("ERR_@"));
}

// The scripted source sends one bank packet a main loop pass.
struct Sender {
    int src;
    uint32_t stamp = 0;
    static int pass(e_Server *sv, void *arg, void *)
    {
        // Each pass sends one packet of 8 channels, all reading 30, and advances the stamp by
        // 1000, so the zero sees a steady reading.
        auto *s = static_cast<Sender *>(arg);
        std::string p = sim_tc_packet(1, s->stamp, std::vector<float>(8, 30.0f));
        e_sv_client(sv, s->src)->time_stamp = static_cast<int32_t>(s->stamp);
        s->stamp += 1000;
        e_sv_decode(sv, s->src, reinterpret_cast<unsigned char *>(p.data()), static_cast<int>(p.size()));
        return 0;
    }
};

TEST_F(Itb, ZeroMovesTheTransducerOffsetToTheZeroValue)
{
    ITBQX01_Board *b = add(3, 17, "IsoTC_3", 0);
    ASSERT_NE(b, nullptr);
    Sender sender{source("IsoTC_3")};
    put32(0, 0x2);
    put32(4, 0x2);
    channel(1, 10.0f, 1000 * 10, 1, 2.0f, 0.0f);
    putf(rec(1, ITB_REC_ZERO), 100.0f);
    ITBQX01_configure_channels(1u << 3, 1);
    // The hook is installed only around the zero call, so packets are fed while the zero runs and
    // stop once it returns.
    e_sv_hook_add(sv, &sv->pass_hooks, Sender::pass, &sender, 0);
    ITBQX01_zero_channels(1u << 3);
    e_sv_hook_remove(sv, &sv->pass_hooks, Sender::pass, &sender);
    EXPECT_FALSE(logged("ERR_@"));
    // After zeroing the board's data source is closed again, so source_id returns to -1.
    EXPECT_EQ(b->source_id, -1);
    float offset;
    memcpy(&offset, settings + cal(1, ITB_CAL_OFFSET), 4);
    // The new offset moves slope times reading onto the zero value: 100 - 2 * 30 = 40 is written
    // back into the settings' calibration.
    EXPECT_FLOAT_EQ(offset, 100.0f - 30.0f * 2.0f);
}

TEST_F(Itb, FramesThroughTheThermocoupleClient)
{
    // The isolated board behind its reader: the server's thermocouple client takes its
    // packets, the data source decodes them, and frames reach the module.
    auto &board = rack->add(3, 17, "IsoTC_3", sv_tc_setup, 8);
    ITBQX01_Board *b = add(3, 17, "IsoTC_3", 0);
    ASSERT_NE(b, nullptr);
    SimThermocoupleBanks banks(board.model, 8);
    for (int ch = 0; ch < 8; ch++)
        banks.temperatures[ch] = 20.0f + static_cast<float>(ch);
    // Mask 0x81 selects channels 0 and 7. The simulated banks read 20 + ch, so they give 20 and
    // 27.
    put32(0, 0x81);
    for (uint32_t ch : {0u, 7u})
        channel(ch, 10.0f, 1000 * 10, 1);
    ITBQX01_configure_channels(1u << 3, 1);
    ITBQX01_load_channel_scaling(1u << 3, 1);
    for (uint32_t ch : {0u, 7u}) {
        ITBQX01_set_channel_frame_size(3, ch, 4);
        ITBQX01_set_channel_frame(3, ch, frame_new(4, 4, 1)); // as the transducer device does
    }
    ITBQX01_enable_channels(3, 0x81);
    ASSERT_GE(b->source_id, 0);
    // The board has been up a while: its time stamps are far past the data source's first
    // scan until the client restarts its counter.
    EXPECT_TRUE(banks.clock(60000).empty());
    // Reconfiguring and a few main loop passes let the thermocouple client send its commands. The
    // last one turns the board on for port 1.
    e_sv_legacy_reconfigure(sv);
    for (int i = 0; i < 8; i++)
        e_sv_main_loop(sv);
    rack->settle();
    EXPECT_EQ(board.model.transcript.back(), "SET RUN_PORT=1 RUN=ON");
    EXPECT_EQ(board.model.get("BOARD", "RUN"), "ON");
    ITBQX01_start_channels(1u << 3, 1);
    // The 10000-clock lead-in divided by divider 1000 gives 10 scans to skip.
    EXPECT_EQ(b->scans_to_skip, 10u);
    // 10 lead-in scans, then two frames of 4.
    for (int i = 0; i < 40 && !b->queue[7]->first; i++) {
        std::string out = banks.clock(1000);
        e_sv_write(sv, board.board_id, out.data(), static_cast<int>(out.size()));
        rack->settle();
    }
    for (uint32_t ch : {0u, 7u}) {
        // With a timeout of 0 the frame must already be queued. Its last sample is the channel's
        // bank temperature, unchanged by the default slope 1 and offset 0.
        DataFrame *f = ITBQX01_wait_frame(3, ch, 0.0f);
        ASSERT_NE(f, nullptr) << ch;
        EXPECT_EQ(f->sequence, 0u);
        EXPECT_FLOAT_EQ(static_cast<float *>(f->samples)[3], 20.0f + static_cast<float>(ch));
        frame_free(f);
    }
    // The board is stopped before TearDown so no scan arrives while the slot is being freed.
    ITBQX01_stop_channels(1u << 3);
    EXPECT_FALSE(logged("ERR_@"));
}

} // namespace
