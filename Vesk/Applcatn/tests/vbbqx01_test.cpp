// The bus board module: channel files (golden) with raw block mode, merged requests and
// expiry, refused setup texts, start refusals, the interface info of the DIO bus bank,
// and scans decoded from a scripted source client through the message layer: lead-in,
// decimation, frames and the data-error latch.
#include "applcatn/vbbqx01.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "vbus/sv_app.h"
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

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, so a missing
// golden file shows up as a mismatch in expect_golden.
std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Compares text with the golden file of that name under the source tree. With VESK_UPDATE_GOLDEN
// set in the environment it rewrites the file with text instead and checks nothing, so such a run
// passes whatever the text is.
void expect_golden(const std::string &name, const std::string &text)
{
    const std::string path = std::string(VESK_SOURCE_DIR) + "/Vesk/Applcatn/tests/golden/" + name;
    if (getenv("VESK_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    EXPECT_EQ(file_text(path), text) << name;
}

// std::getline drops each line feed, and a text that ends in one gives no empty last entry. The
// sizes asserted below are therefore rows of the channel file.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);)
        out.push_back(l);
    return out;
}

// Holds what channel() writes into one channel record. The defaults are a plain channel that each
// test changes field by field. framesize is 16 bits because channel() copies exactly two bytes of
// it into the record.
struct Channel {
    const char *id = "ch";
    const char *interface = "J1939";
    const char *mask = "FF";
    const char *value = "41";
    const char *format = "ULSB";
    const char *request = "";
    uint32_t type = 32, active = 0, status = 0, bitlength = 8, bitpos = 8;
    float rate = 10.0f, request_rate = 0.0f, expiry = 0.0f, invalid = 0.0f, offset = 0.0f, scale = 1.0f;
    uint32_t clock = 10000, decimation = 1;
    int16_t framesize = 0;
};

class Vbb : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The ramdisk tree has to exist before rdsk_map and rdsk_mount, since add() creates each
        // board's settings file on that disk.
        root_ = vesk::testing::make_ramdisk_tree("vesk-vbb", 2u << 20);
        ASSERT_FALSE(root_.empty());
        mkdir((root_ + "/ram").c_str(), 0755);
        ASSERT_EQ(rdsk_map("/dev/ramdisk"), RDSK_MAP_OK);
        ASSERT_EQ(rdsk_mount(0, nullptr), 1);
        sv = vesk::testing::make_server();
        sys_set_server(sv);
        // The logbook is attached and reset before any board runs, so logged() and reported() see
        // only this test's entries.
        logbook.assign(E_LOGBOOK_SIZE, 0);
        e_sv_logbook_attach(logbook.data());
        e_sv_logbook_reset();
        sys_clear_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
        rack = std::make_unique<vesk::testing::BoardRack>(sv);
        // Only route_data is hooked. It carries the packets the server decodes on to the boards,
        // which the decoding tests rely on.
        e_sv_AppHooks hooks{};
        hooks.route_data = VBBQX01_route_data;
        e_sv_install_app(&hooks);
    }
    void TearDown() override
    {
        // Tears each occupied slot down in order: its channels are stopped, then its queues are
        // flushed and freed, then the board, then its row, and finally the slot is cleared.
        // Pending deletions are processed while the server still exists, and the server is freed
        // before the ramdisk is unmapped and removed.
        for (uint32_t slot = 0; slot < SYS_SLOT_COUNT; slot++) {
            auto *b = static_cast<VBBQX01_Board *>(Sys_SlotArray[slot].object);
            if (!b)
                continue;
            VBBQX01_stop_channels(1u << slot);
            for (uint32_t ch = 0; ch < b->channel_count; ch++) {
                VBBQX01_flush_channel(slot, ch);
                list_free(b->queue[ch]);
            }
            free(b);
            e_rel_free(Sys_SlotArray[slot].row);
            Sys_SlotArray[slot] = BoardSlot{};
        }
        e_sv_process_deletions(sv);
        e_sv_install_app(nullptr);
        sys_clear_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
        rack.reset();
        for (int fd : peers)
            close(fd);
        e_sv_logbook_attach(nullptr);
        sys_set_server(nullptr);
        vesk::testing::free_server(sv);
        rdsk_unmap();
        vesk::testing::remove_tree(root_);
    }
    // Puts a board of this kind in the slot, creates its zeroed settings file "\system\.<name>"
    // and runs VBBQX01_init. settings keeps pointing into that file, so writes through it after
    // init are what later configure, scaling and zero calls read. Kinds 18 and 4114 take the
    // larger layout of 82108 bytes, the others 41376. The row passes to the slot, and TearDown
    // frees it.
    VBBQX01_Board *add(uint32_t slot, uint32_t kind, const char *name, uint32_t running, e_Relation *row = nullptr)
    {
        Sys_SlotArray[slot] = BoardSlot{};
        snprintf(Sys_SlotArray[slot].name, SYS_SLOT_NAME_LEN, "%s", name);
        Sys_SlotArray[slot].kind = kind;
        Sys_SlotArray[slot].client = -1;
        Sys_SlotArray[slot].row = row;
        ctp = kind == 18 || kind == 4114;
        const uint32_t size = ctp ? 82108 : 41376;
        char file[32];
        snprintf(file, sizeof file, "\\system\\.%s", name);
        EXPECT_NE(rdsk_create(file), nullptr);
        settings = static_cast<uint8_t *>(rdsk_extend(size));
        memset(settings, 0, size);
        VBBQX01_init(slot, running);
        return VBBQX01_get_board(slot);
    }
    // Gives the offset of field f in channel ch's record. The records follow a head of two
    // selector masks: 2 × 8 words = 64 bytes on the larger layout, 2 × 4 words = 32 otherwise. For
    // example, channel 2 on the smaller layout is at 32 + 2·VBB_REC_SIZE + f.
    uint32_t rec(uint32_t ch, uint32_t f) const { return (ctp ? 64 : 32) + VBB_REC_SIZE * ch + f; }
    // Calibration entries are 28 bytes, seven 4-byte floats each. For example, channel 127's entry
    // on the smaller layout ends at 37792 + 28·128 = 41376, the file size; on the larger layout
    // 74996 + 28·254 = 82108.
    uint32_t cal(uint32_t ch, uint32_t w) const { return (ctp ? 74996 : 37792) + 28 * ch + 4 * w; }
    void put32(uint32_t at, uint32_t v) { memcpy(settings + at, &v, 4); }
    void putf(uint32_t at, float v) { memcpy(settings + at, &v, 4); }
    // strncpy zero-pads up to size and writes no terminator when t fills the field, which the
    // full-field case below depends on.
    void puts_(uint32_t at, const char *t, size_t size) { strncpy(reinterpret_cast<char *>(settings + at), t, size); }
    // Sets channel ch's bit in selector 1's mask at the file start, or in selector 2's mask right
    // after it. For example, on the smaller layout select(2, 40) gives at = 16 + 4·1 = 20 and sets
    // bit 8.
    void select(uint32_t selector, uint32_t ch)
    {
        const uint32_t words = ctp ? 8 : 4;
        const uint32_t at = (selector == 1 ? 0 : 4 * words) + 4 * (ch / 32);
        uint32_t w;
        memcpy(&w, settings + at, 4);
        w |= 1u << (ch % 32);
        put32(at, w);
    }
    // A channel of a raw block: its status on, the block's frame size in words.
    static Channel raw_channel(int16_t framesize)
    {
        Channel c;
        c.type = 272;
        c.status = 1;
        c.framesize = framesize;
        return c;
    }
    // Writes every record field of c for channel ch and selects it under both selectors. The id
    // gets ch appended, as in "ch3". Calibration words 2 and 5, the calibration and raw slopes,
    // are set to 1 so values pass unscaled unless a test overwrites them.
    void channel(uint32_t ch, const Channel &c)
    {
        select(1, ch);
        select(2, ch);
        char id[32];
        snprintf(id, sizeof id, "%s%u", c.id, ch);
        puts_(rec(ch, VBB_REC_ID), id, 32);
        puts_(rec(ch, VBB_REC_UNITS), "rpm", 16);
        puts_(rec(ch, VBB_REC_DESCRIPTION), "engine speed", 32);
        putf(rec(ch, VBB_REC_RATE), c.rate);
        put32(rec(ch, VBB_REC_CLOCK), c.clock);
        put32(rec(ch, VBB_REC_DECIMATION), c.decimation);
        put32(rec(ch, VBB_REC_TYPE), c.type);
        put32(rec(ch, VBB_REC_ACTIVE), c.active);
        putf(rec(ch, VBB_REC_REQUEST_RATE), c.request_rate);
        puts_(rec(ch, VBB_REC_INTERFACE), c.interface, 16);
        puts_(rec(ch, VBB_REC_MASK), c.mask, 32);
        puts_(rec(ch, VBB_REC_VALUE), c.value, 32);
        puts_(rec(ch, VBB_REC_FORMAT), c.format, 16);
        put32(rec(ch, VBB_REC_BITLENGTH), c.bitlength);
        put32(rec(ch, VBB_REC_BITPOS), c.bitpos);
        putf(rec(ch, VBB_REC_OFFSET), c.offset);
        putf(rec(ch, VBB_REC_SCALE), c.scale);
        puts_(rec(ch, VBB_REC_REQUEST), c.request, 32);
        put32(rec(ch, VBB_REC_STATUS), c.status);
        putf(rec(ch, VBB_REC_EXPIRY), c.expiry);
        putf(rec(ch, VBB_REC_INVALID), c.invalid);
        memcpy(settings + rec(ch, VBB_REC_FRAMESIZE), &c.framesize, 2);
        putf(cal(ch, 2), 1.0f);
        putf(cal(ch, 5), 1.0f);
    }
    bool reported()
    {
        // True if the module logged an error from its own source file since the last reset. It
        // resets the logbook either way, so each check sees only new entries.
        const bool r = logged("ERR_@ File Vesk/Applcatn/Vbbqx01");
        e_sv_logbook_reset();
        return r;
    }
    bool logged(const std::string &t) { return vesk::testing::log_text().find(t) != std::string::npos; }
    int source(const char *connector)
    {
        int sp[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
        fcntl(sp[0], F_SETFL, O_NONBLOCK);
        e_Client *c = e_sv_new_client(sv, sp[0]);
        c->mode = ModeClient;
        c->connector = strdup(connector);
        c->name = strdup(connector);
        c->src_iface = 0xFFFF;
        c->sample_clock = 10000;
        c->bound_channels = 1;
        c->configure = [](e_Server *, int, e_Relation *s) { return s ? 1 : 0; };
        peers.push_back(sp[1]);
        return c->client_id;
    }
    void decode(int src, std::vector<unsigned char> packet, uint32_t stamp)
    {
        // The stamp is set on the client before decoding, so the packet is decoded with it as its
        // time.
        e_sv_client(sv, src)->time_stamp = static_cast<int32_t>(stamp);
        e_sv_decode(sv, src, packet.data(), static_cast<int>(packet.size()));
    }
    std::string chanfile(uint32_t n)
    {
        char name[64];
        // The module names channel file n; it is read through e_path.
        VBBQX01_channel_file_name(n, name, sizeof name);
        return file_text(e_path(name));
    }

    std::string root_;
    e_Server *sv = nullptr;
    std::vector<unsigned char> logbook;
    std::unique_ptr<vesk::testing::BoardRack> rack;
    uint8_t *settings = nullptr;
    bool ctp = false;
    std::vector<int> peers;
};

TEST_F(Vbb, RawBlockModeOrAFloatChannel)
{
    // Uses the larger layout.
    VBBQX01_Board *b = add(6, 18, "CTP_6", 2);
    ASSERT_NE(b, nullptr);
    Channel c = raw_channel(12);
    c.expiry = 0.5f;
    c.invalid = 70000.0f;
    c.offset = 0;
    c.scale = 1.0f;
    channel(3, c);
    c.invalid = -5.0f;
    channel(9, c);
    // Channels 3 and 9 share an expiry and a frame size, so the board enters raw block mode.
    // scan_bytes is 12 words × 2 bytes = 24. An invalid of 70000 is held to 65535 and −5 to 0,
    // both 16-bit raw values.
    VBBQX01_configure_channels(1u << 6, 1);
    EXPECT_FALSE(logged("ERR_@"));
    EXPECT_EQ(b->raw_block, 1);
    EXPECT_EQ(b->scan_bytes, 24u);
    EXPECT_EQ(b->invalid_raw[3], 65535);
    EXPECT_EQ(b->invalid_raw[9], 0);
    // In raw block mode the file holds the header and a single line for the whole block.
    const std::string raw = chanfile(2);
    expect_golden("vbb_chanfile_raw.txt", raw);
    std::vector<std::string> lines = lines_of(raw);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "J1939\tCTP_6\tRaw Block\t\t\tRAW\t192\t48\tR\t0\t0\t\t0.5\t\t\t12\t0\t0");

    // A float channel among them ends raw block mode, giving the header plus one line per channel:
    // three.
    c.type = 32;
    channel(20, c);
    VBBQX01_configure_channels(1u << 6, 1);
    EXPECT_EQ(b->raw_block, 0);
    const std::string per = chanfile(2);
    expect_golden("vbb_chanfile_ctp.txt", per);
    lines = lines_of(per);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(0, 30), "interface\tconnector\tid\tdescrip");
    EXPECT_NE(lines[3].find("\tch20\tengine speed\trpm\tFF\t41\tULSB\t8\t8\tF\t"), std::string::npos);

    // Two expiry times among the flagged channels also end raw block mode.
    c.type = 272;
    channel(20, c);
    putf(rec(9, VBB_REC_EXPIRY), 0.25f);
    VBBQX01_configure_channels(1u << 6, 1);
    EXPECT_EQ(b->raw_block, 0);
}

// A channel that names its source address and baud rate has them in its line, in the raw
// block's line too; the scan period and a quarter is the expiry the channel's own does not
// exceed.
TEST_F(Vbb, SourceAddressAndBaudRateOfTheChannelLines)
{
    VBBQX01_Board *b = add(6, 18, "CTP_6", 2);
    ASSERT_NE(b, nullptr);
    Channel c = raw_channel(12);
    channel(3, c);
    put32(rec(3, VBB_REC_HAS_SOURCE), 1);
    // The source byte is printed in hex without a leading zero, so 0x0B appears as "B" below.
    settings[rec(3, VBB_REC_SOURCE)] = 0x2A;
    putf(rec(3, VBB_REC_BAUD), 250000.0f);
    VBBQX01_configure_channels(1u << 6, 1);
    ASSERT_EQ(b->raw_block, 1);
    std::vector<std::string> lines = lines_of(chanfile(2));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("\t0.100125\t2A\t250000\t12\t"), std::string::npos) << lines[1];
    c.type = 32;
    channel(20, c);
    put32(rec(20, VBB_REC_HAS_SOURCE), 1);
    settings[rec(20, VBB_REC_SOURCE)] = 0x0B;
    // Once a float channel ends the block, each channel line carries its own source, and channel
    // 20 names no baud rate.
    VBBQX01_configure_channels(1u << 6, 1);
    ASSERT_EQ(b->raw_block, 0);
    lines = lines_of(chanfile(2));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("\t2A\t250000\t"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("\t0.100125\t0\t0\tB\t\t12\t"), std::string::npos) << lines[2];
}

TEST_F(Vbb, ExpiryMergedRequestsAndRefusedTexts)
{
    VBBQX01_Board *b = add(2, 3, "VBus_2", 0);
    ASSERT_NE(b, nullptr);
    Channel c;
    // This divider is derived as clock / rate = 1000 / 10 = 100, checked below.
    c.clock = 1000; // divider 100
    c.request = "REQ_A";
    c.active = 1;
    c.request_rate = 10.0f;
    // Channels 0 and 1 share REQ_A at 10 and 20 Hz; channel 2 has REQ_B with its own expiry.
    channel(0, c);
    c.request_rate = 20.0f;
    channel(1, c);
    c.request = "REQ_B";
    c.expiry = 0.5f;
    channel(2, c);
    VBBQX01_configure_channels(1u << 2, 1);
    EXPECT_FALSE(logged("ERR_@"));
    const std::string text = chanfile(0);
    expect_golden("vbb_chanfile_merged.txt", text);
    std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 4u);
    // The shared request is kept once, active at the higher rate 20 on the first channel's line.
    // The second channel's line shows it inactive with rate 0.
    EXPECT_NE(lines[1].find("\t1\t20\tREQ_A\t0.010125\t"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("\t0\t0\tREQ_A\t0.010125\t"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("\t1\t20\tREQ_B\t0.5\t"), std::string::npos) << lines[3];
    EXPECT_EQ(b->divider, 100u);
    EXPECT_EQ(b->any_active, 1);

    // A tab, carriage return or line feed in a setup text would add columns or rows.
    for (const char *bad : {"a\tb", "a\rb", "a\nb"}) {
        // Each bad description is refused and reported, and it leaves the channel file exactly as
        // before.
        puts_(rec(1, VBB_REC_DESCRIPTION), bad, 32);
        e_sv_logbook_reset();
        VBBQX01_configure_channels(1u << 2, 1);
        EXPECT_TRUE(reported()) << bad;
        EXPECT_EQ(chanfile(0), text);
    }
    // The description is restored so the next configure is accepted.
    puts_(rec(1, VBB_REC_DESCRIPTION), "engine speed", 32);
    // A text that fills its field is read within it.
    memset(settings + rec(1, VBB_REC_UNITS), 'u', 16);
    VBBQX01_configure_channels(1u << 2, 1);
    EXPECT_NE(chanfile(0).find("\tuuuuuuuuuuuuuuuu\tFF\t"), std::string::npos);

    // Another rate among the channels.
    putf(rec(2, VBB_REC_RATE), 20.0f);
    e_sv_logbook_reset();
    VBBQX01_configure_channels(1u << 2, 1);
    EXPECT_TRUE(reported());
}

TEST_F(Vbb, StartRefusesDividersThatDoNotDivideTheLeadIn)
{
    VBBQX01_Board *b = add(2, 3, "VBus_2", 0);
    ASSERT_NE(b, nullptr);
    // In the accepted cases, divider × skip is a lead-in of 10000 ticks: 1000 × 10 and 4 × 2500. 3
    // does not divide it, 0 is refused, and mode 0 is refused even with a divider that divides it.
    // skip is cleared before each start, so a refused start leaves 0.
    struct Case {
        uint32_t divider, mode;
        bool ok;
        uint32_t skip;
    } cases[] = {{3, 1, false, 0}, {0, 1, false, 0}, {4, 0, false, 0}, {1000, 1, true, 10}, {4, 2, true, 2500}};
    for (const Case &c : cases) {
        b->divider = c.divider;
        b->skip = 0;
        e_sv_logbook_reset();
        VBBQX01_start_channels(1u << 2, c.mode);
        EXPECT_EQ(reported(), !c.ok) << c.divider;
        EXPECT_EQ(b->skip, c.skip) << c.divider;
    }
}

TEST_F(Vbb, InterfaceInfoOfTheDioBusBank)
{
    // %20 and %3D decode to a space and "=", so module_address reads "IO_BANK_C CHANNEL=2", from
    // which bank 2 and channel 2 are expected.
    e_Relation *row = e_rel_decode_query_string("interface=CAN1&parent=DIO_4&module_address=IO_BANK_C%20CHANNEL%3D2", 0);
    ASSERT_NE(add(4, 513, "DVB_4", 0, row), nullptr);
    char iface[16] = {}, parent[16] = {};
    // The 9s show that the call writes both outputs.
    uint16_t bank = 9, chan = 9;
    VBBQX01_get_interface_info(4, iface, sizeof iface, parent, sizeof parent, &bank, &chan);
    EXPECT_FALSE(logged("ERR_@"));
    EXPECT_STREQ(iface, "CAN1");
    EXPECT_STREQ(parent, "DIO_4");
    EXPECT_EQ(bank, 2);
    EXPECT_EQ(chan, 2);
    // The row has no version key, so the version reads "v?.?".
    char version[16] = {};
    VBBQX01_get_board_info(4, version, nullptr, nullptr);
    EXPECT_STREQ(version, "v?.?");

    // The row lacks parent, so the call reports an error.
    e_Relation *partial = e_rel_decode_query_string("interface=CAN1&module_address=IO_BANK_C", 0);
    ASSERT_NE(add(5, 513, "DVB_5", 1, partial), nullptr);
    e_sv_logbook_reset();
    VBBQX01_get_interface_info(5, iface, sizeof iface, parent, sizeof parent, &bank, &chan);
    EXPECT_TRUE(reported()); // a missing key: an internal error
    // A kind-254 board with no row: interface info is reported and the version reads "n/a".
    ASSERT_NE(add(6, 254, "MPS_6", 2), nullptr);
    e_sv_logbook_reset();
    VBBQX01_get_interface_info(6, iface, sizeof iface, parent, sizeof parent, &bank, &chan);
    EXPECT_TRUE(reported());
    VBBQX01_get_board_info(6, version, nullptr, nullptr);
    EXPECT_STREQ(version, "n/a");
}

// The calibration entries end the settings file: the last channel's entry ends on its
// last byte, for the 254-channel boards as for the others.
TEST_F(Vbb, ScalingReadsTheCalibrationEntriesWhereTheFileHoldsThem)
{
    struct Case {
        uint32_t kind, channel;
    } cases[] = {{18, 253}, {4114, 0}, {3, 127}, {3, 0}};
    // Each case takes a fresh slot; TearDown frees them all.
    uint32_t slot = 2;
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << k.kind << " channel " << k.channel);
        const std::string name = "VBus_" + std::to_string(slot);
        VBBQX01_Board *b = add(slot, k.kind, name.c_str(), slot);
        ASSERT_NE(b, nullptr);
        Channel c;
        channel(k.channel, c);
        // The words are fs_min, fs_max, calibration slope, calibration offset, one word not
        // checked here, raw slope and raw offset.
        const float entry[7] = {-5.0f, 250.0f, 3.0f, 0.5f, 99.0f, 2.0f, -1.0f};
        for (uint32_t w = 0; w < 7; w++)
            putf(cal(k.channel, w), entry[w]);
        // Only for the layout's last channel: the end of its entry, word 7, equals the file size.
        if (k.channel == (ctp ? 253u : 127u)) {
            EXPECT_EQ(cal(k.channel, 7), ctp ? 82108u : 41376u);
        }
        select(1, k.channel);
        VBBQX01_load_channel_scaling(1u << slot, 1);
        EXPECT_EQ(b->fs_min[k.channel], -5.0f);
        EXPECT_EQ(b->fs_max[k.channel], 250.0f);
        EXPECT_EQ(b->cal_slope[k.channel], 3.0f);
        EXPECT_EQ(b->cal_offset[k.channel], 0.5f);
        EXPECT_EQ(b->raw_slope[k.channel], 2.0f);
        EXPECT_EQ(b->raw_offset[k.channel], -1.0f);
        float slope = 0.0f, offset = 0.0f;
        VBBQX01_get_channel_scale(slot, k.channel, &slope, &offset);
        // The raw scaling is applied first, then the calibration: slope 3 × 2 = 6 and offset 3 ×
        // (−1) + 0.5 = −2.5.
        EXPECT_EQ(slope, 6.0f);
        EXPECT_EQ(offset, -2.5f);
        EXPECT_FALSE(logged("ERR_@"));
        e_sv_logbook_reset();
        slot++;
    }
}

// A selector other than 1 or 2 is a bad request of each board, which keeps its selection and
// its scales.
TEST_F(Vbb, SelectorsOtherThanOneOrTwoAreRefused)
{
    VBBQX01_Board *b = add(2, 3, "VBus_2", 2);
    ASSERT_NE(b, nullptr);
    Channel c;
    channel(0, c);
    putf(cal(0, 2), 3.0f);
    select(1, 0);
    select(2, 0);
    // The mask is set by hand so that any change made by a refused selection would show.
    b->active_mask[0] = 0x80;
    for (uint32_t selector : {0u, 3u}) {
        e_sv_logbook_reset();
        VBBQX01_select_channels(1u << 2, selector);
        EXPECT_TRUE(reported()) << selector;
        EXPECT_EQ(b->active_mask[0], 0x80u) << selector;
        VBBQX01_load_channel_scaling(1u << 2, selector);
        EXPECT_TRUE(reported()) << selector;
        // No configure or scaling load has succeeded, so the slope is still 0 from init.
        EXPECT_EQ(b->cal_slope[0], 0.0f) << selector;
    }
    // A valid selector loads slope 3 from word 2, written above.
    VBBQX01_load_channel_scaling(1u << 2, 2);
    EXPECT_EQ(b->cal_slope[0], 3.0f);
}

TEST_F(Vbb, DecodedScansAfterTheLeadInWithDecimation)
{
    VBBQX01_Board *b = add(2, 3, "VBus_2", 0);
    ASSERT_NE(b, nullptr);
    int src = source("VBus_2");
    Channel c;
    c.decimation = 4;
    channel(0, c);
    VBBQX01_configure_channels(1u << 2, 1);
    VBBQX01_load_channel_scaling(1u << 2, 1);
    // Frame size 3 and a three-sample frame, then the channel is enabled. After this the board has
    // found the source client by its connector.
    VBBQX01_set_channel_frame_size(2, 0, 3);
    VBBQX01_set_channel_frame(2, 0, frame_new(3, 4, 0));
    VBBQX01_enable_channels(2, 0, 1);
    ASSERT_GE(b->source_id, 0);
    // The chains are rebuilt so decoded packets reach the board's channel.
    e_sv_rebuild_filter_chains(sv);
    VBBQX01_start_channels(1u << 2, 1);
    EXPECT_EQ(b->skip, 10u);
    // Scans every 250 ticks (10 Hz x 4): 10 dropped, then 1, 5, 9 ... of the rest kept.
    for (uint32_t t = 0; t < 30; t++)
        decode(src, {0x41, static_cast<unsigned char>(t)}, 250 * t);
    // The source's writer is run before reading so that the frame holds the decoded scans.
    qem_callback_writer(sv, b->source_id);
    DataFrame *f = VBBQX01_read_frame(2, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_FLOAT_EQ(static_cast<float *>(f->samples)[0], 10.0f);
    EXPECT_FLOAT_EQ(static_cast<float *>(f->samples)[1], 14.0f);
    EXPECT_FLOAT_EQ(static_cast<float *>(f->samples)[2], 18.0f);
    // For float channels, scale_frame returns f itself, so f is freed once.
    DataFrame *s = VBBQX01_scale_frame(2, 0, 1, f);
    EXPECT_EQ(s, f); // float channels in place
    frame_free(f);
    EXPECT_FALSE(logged("ERR_@"));
}

// The scripted source sends one packet a main loop pass, as a running bus would.
struct Sender {
    e_Server *sv;
    int src;
    uint32_t stamp = 0;
    unsigned char value = 7;
    // Runs on every main loop pass. The stamp advances 1000 ticks, one period at 10 Hz on the
    // 10000 clock, so each pass is one scan reading value 7.
    static int pass(e_Server *sv, void *arg, void *)
    {
        auto *s = static_cast<Sender *>(arg);
        unsigned char packet[2] = {0x41, s->value};
        e_sv_client(sv, s->src)->time_stamp = static_cast<int32_t>(s->stamp);
        s->stamp += 1000;
        e_sv_decode(sv, s->src, packet, 2);
        return 0;
    }
};

TEST_F(Vbb, ZeroMovesTheCalibrationOffsetToTheZeroValue)
{
    VBBQX01_Board *b = add(2, 3, "VBus_2", 0);
    ASSERT_NE(b, nullptr);
    Sender sender{sv, source("VBus_2")};
    Channel c;
    channel(0, c);
    putf(cal(0, 2), 2.0f);  // calibration slope
    putf(rec(0, VBB_REC_ZERO), 100.0f);
    VBBQX01_configure_channels(1u << 2, 1);
    // The hook is present only while zero_channels runs, so packets flow just during its wait.
    e_sv_hook_add(sv, &sv->pass_hooks, Sender::pass, &sender, 0);
    VBBQX01_zero_channels(1u << 2);
    e_sv_hook_remove(sv, &sv->pass_hooks, Sender::pass, &sender);
    EXPECT_FALSE(logged("ERR_@"));
    // Zeroing gives its source back and leaves the board stopped.
    EXPECT_EQ(b->source_id, -1);
    EXPECT_EQ(b->run_mode, 0u);
    // The bus reads 7 (raw slope 1): 7 x 2 + offset must read 100.
    float offset;
    // The new offset is stored in calibration word 3 of the settings file: 100 − 7 × 2 = 86.
    memcpy(&offset, settings + cal(0, 3), 4);
    EXPECT_FLOAT_EQ(offset, 100.0f - 7.0f * 2.0f);
    VBBQX01_load_channel_scaling(1u << 2, 1);
    EXPECT_FLOAT_EQ(VBBQX01_get_channel_value(2, 0), 100.0f);
    // Without data the wait runs out of polls.
    e_sv_logbook_reset();
    // With the hook removed no packet arrives, so sampling runs out of polls and logs ERR_BA_0 for
    // the slot.
    VBBQX01_select_channels(1u << 2, 1);
    VBBQX01_start_channels(1u << 2, 2);
    VBBQX01_sample_channels(1u << 2);
    EXPECT_TRUE(logged("ERR_BA_0 : Slot VBus_2"));
    EXPECT_TRUE(reported());
}

TEST_F(Vbb, RawBlockWithoutStatusLatchesADataError)
{
    VBBQX01_Board *b = add(6, 18, "CTP_6", 2);
    ASSERT_NE(b, nullptr);
    Channel c;
    // status stays 0 from the Channel defaults.
    c.type = 272;
    c.framesize = 2;
    channel(0, c);
    channel(1, c);
    VBBQX01_configure_channels(1u << 6, 1);
    ASSERT_EQ(b->raw_block, 1);
    // Scans made by hand: two 16-bit values and the flag byte.
    b->active_mask[0] = 0x3;
    b->divider = 1000;
    VBBQX01_start_channels(1u << 6, 2);
    b->skip = 0;
    // Two little-endian values, 0x1234 and 0x5678, then the flag byte 0.
    uint8_t scan[5] = {0x34, 0x12, 0x78, 0x56, 0};
    b->handler(b, scan);
    EXPECT_EQ(b->last[0], 0x1234u);
    EXPECT_EQ(b->last[1], 0x5678u);
    b->captured = 0;
    // A set flag byte on a raw block without status latches data_error. Reads then give nothing
    // until the next start clears the latch.
    scan[4] = 1;
    b->handler(b, scan);
    EXPECT_EQ(b->data_error, 1);
    EXPECT_EQ(VBBQX01_read_frame(6, 0), nullptr);
    EXPECT_TRUE(logged("ERR_DataFlow BA 6 : ConnID CTP_6"));
    EXPECT_TRUE(reported());
    VBBQX01_start_channels(1u << 6, 2);
    EXPECT_EQ(b->data_error, 0);
}

} // namespace
