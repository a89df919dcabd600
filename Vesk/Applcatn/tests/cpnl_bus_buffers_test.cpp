// The ControlPanel's sample buffers of the bus boards ('B' 4, 6, 7, 8, 12, 14): channels
// of one rate only, no more than the channel total, and float32 channels sent as the bus
// gave them, with the bus played by a scripted source client of the message layer.
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "applcatn/cpnl.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/vbbqx01.h"
#include "link_pair.h"
#include "vbus/sv_app.h"
#include "vbus/sv_legacy.h"
#include "vesk/testing/board_rack.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/logbook.h"
#include "vesk/testing/ramdisk_tree.h"

using namespace link_test;

namespace {

// The VBus board's slot; every slot mask below is 1u << kSlot, which is 4.
constexpr uint32_t kSlot = 2;
// Settings size: channel() writes each channel's calibration record at 37792 + 28 * ch, so this
// leaves room for 128 records of 28 bytes, one for each channel the two sets of four mask words
// can select.
constexpr uint32_t kSettings = 37792 + 28 * 128;

// Sets up a mounted ram disk and a server, with the VBus board in slot 2 on zeroed settings. A
// socketpair client plays the bus source whose messages the board decodes.
class CpnlBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = vesk::testing::make_ramdisk_tree("vesk-cpnlbus", 2u << 20);
        // Everything after this needs the tree, because the ram disk is mapped and mounted from
        // it.
        ASSERT_FALSE(root_.empty());
        mkdir((root_ + "/ram").c_str(), 0755);
        ASSERT_EQ(rdsk_map("/dev/ramdisk"), RDSK_MAP_OK);
        ASSERT_EQ(rdsk_mount(0, nullptr), 1);
        sv = vesk::testing::make_server();
        sys_set_server(sv);
        // The logbook is attached and reset here, so the log that board_errors() scans starts
        // empty for each test.
        logbook.assign(E_LOGBOOK_SIZE, 0);
        e_sv_logbook_attach(logbook.data());
        e_sv_logbook_reset();
        rack = std::make_unique<vesk::testing::BoardRack>(sv);
        // The only application hook installed is the server's route_data, which is set to the VBus
        // board's routing, so data decoded from the source client goes to the board.
        e_sv_AppHooks hooks{};
        hooks.route_data = VBBQX01_route_data;
        e_sv_install_app(&hooks);
        // The slot is cleared before its fields are set, so nothing left by an earlier test
        // remains; settings_size must equal the file created next.
        BoardSlot &s = Sys_SlotArray[kSlot];
        s = BoardSlot{};
        snprintf(s.name, SYS_SLOT_NAME_LEN, "VBus_2");
        s.kind = 3;
        s.client = -1;
        s.settings_size = kSettings;
        s.has_settings = 1;
        // The settings file is created and zeroed before VBBQX01_init runs on the slot. With all
        // zeros, no channel is selected and none has a type until channel() writes one.
        ASSERT_NE(rdsk_create("\\system\\.VBus_2"), nullptr);
        settings = static_cast<uint8_t *>(rdsk_extend(kSettings));
        memset(settings, 0, kSettings);
        VBBQX01_init(kSlot, 0);
        board = VBBQX01_get_board(kSlot);
        ASSERT_NE(board, nullptr);
        // sp[0] becomes the server's client; sp[1] is only held as peer and closed in TearDown.
        int sp[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
        e_Client *c = e_sv_new_client(sv, sp[0]);
        c->mode = ModeClient;
        c->connector = strdup("VBus_2");
        c->name = strdup("VBus_2");
        // The sample clock of 10000 matches the VBB_REC_CLOCK that channel() writes; configure
        // accepts any non-null relation by returning 1.
        c->src_iface = 0xFFFF;
        c->sample_clock = 10000;
        c->bound_channels = 1;
        c->configure = [](e_Server *, int, e_Relation *r) { return r ? 1 : 0; };
        // Bus::pass decodes its packets as this client id.
        source = c->client_id;
        peer = sp[1];
    }
    // Channels are stopped before their queues are flushed and freed, and the board is freed
    // before its slot is cleared. Pending deletions are processed while the server still exists.
    void TearDown() override
    {
        VBBQX01_stop_channels(1u << kSlot);
        for (uint32_t ch = 0; ch < board->channel_count; ch++) {
            VBBQX01_flush_channel(kSlot, ch);
            list_free(board->queue[ch]);
        }
        free(board);
        Sys_SlotArray[kSlot] = BoardSlot{};
        e_sv_process_deletions(sv);
        e_sv_install_app(nullptr);
        // Clears every error flag a test raised, so the flags do not carry into the next test.
        sys_clear_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
        rack.reset();
        close(peer);
        e_sv_logbook_attach(nullptr);
        sys_set_server(nullptr);
        vesk::testing::free_server(sv);
        rdsk_unmap();
        vesk::testing::remove_tree(root_);
    }
    // Channel records follow the two mask areas at byte 32, VBB_REC_SIZE bytes each; for example,
    // rec(2, VBB_REC_RATE) is 32 + 2 * VBB_REC_SIZE + VBB_REC_RATE.
    uint32_t rec(uint32_t ch, uint32_t f) const { return 32 + VBB_REC_SIZE * ch + f; }
    void put32(uint32_t at, uint32_t v) { memcpy(settings + at, &v, 4); }
    void putf(uint32_t at, float v) { memcpy(settings + at, &v, 4); }
    // strncpy pads the field with zero bytes up to size.
    void text(uint32_t at, const char *t, size_t size) { strncpy(reinterpret_cast<char *>(settings + at), t, size); }
    // A channel decoding the second byte of the bus's messages "41 xx", selected in both
    // mask words, with a calibration slope of 2 for the engineering scale.
    void channel(uint32_t ch, uint32_t type, float rate)
    {
        // Sets bit ch % 32 of word ch / 32 in both mask areas, keeping bits set earlier; channel
        // 33 sets bit 1 of the words at bytes 4 and 20.
        for (uint32_t at : {4 * (ch / 32), 16 + 4 * (ch / 32)}) {
            uint32_t w;
            memcpy(&w, settings + at, 4);
            put32(at, w | (1u << (ch % 32)));
        }
        char id[8];
        snprintf(id, sizeof id, "ch%u", ch);
        text(rec(ch, VBB_REC_ID), id, 32);
        putf(rec(ch, VBB_REC_RATE), rate);
        put32(rec(ch, VBB_REC_CLOCK), 10000);
        put32(rec(ch, VBB_REC_DECIMATION), 1);
        put32(rec(ch, VBB_REC_TYPE), type);
        text(rec(ch, VBB_REC_INTERFACE), "J1939", 16);
        text(rec(ch, VBB_REC_MASK), "FF", 32);
        text(rec(ch, VBB_REC_VALUE), "41", 32);
        text(rec(ch, VBB_REC_FORMAT), "ULSB", 16);
        put32(rec(ch, VBB_REC_BITLENGTH), 8);
        put32(rec(ch, VBB_REC_BITPOS), 8);
        putf(rec(ch, VBB_REC_SCALE), 1.0f);
        putf(37792 + 28 * ch + 8, 2.0f);
        putf(37792 + 28 * ch + 20, 1.0f);
    }
    // The request ends with a zero byte; cpnl_main runs the whole session, and connected tells
    // whether the link was still up at its end.
    std::string run(const std::string &request, bool *connected)
    {
        Pair p;
        p.send(request + std::string(1, '\0'));
        cpnl_main(&p.c);
        *connected = link_connected(&p.c);
        return p.reply();
    }
    // The board name, eight mask words with only the first one set, then an empty name that ends
    // the group; group(0x5) selects channels 0 and 2.
    static std::string group(uint32_t word0)
    {
        std::string g = link_test::text("VBus_2") + le32(word0);
        for (int i = 1; i < 8; i++)
            g += le32(0);
        return g + link_test::text("");
    }
    // Counts "ERR_@ File " marks whose file is not CPNL_SOURCE, so the ControlPanel's own logged
    // refusals do not count.
    size_t board_errors()
    {
        const std::string log = vesk::testing::log_text(), mark = "ERR_@ File ";
        size_t n = 0;
        for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
            if (log.compare(at + mark.size(), strlen(CPNL_SOURCE), CPNL_SOURCE) != 0)
                n++;
        return n;
    }

    std::string root_;
    e_Server *sv = nullptr;
    std::vector<unsigned char> logbook;
    std::unique_ptr<vesk::testing::BoardRack> rack;
    uint8_t *settings = nullptr;
    VBBQX01_Board *board = nullptr;
    int source = -1, peer = -1;
};

// One message a main loop pass, as a running bus sends them: "41 07".
struct Bus {
    int src;
    int sink;
    uint32_t stamp = 0;
    static int pass(e_Server *sv, void *arg, void *)
    {
        auto *b = static_cast<Bus *>(arg);
        unsigned char packet[2] = {0x41, 7};
        e_sv_client(sv, b->src)->time_stamp = static_cast<int32_t>(b->stamp);
        // Each message's time stamp is 1000 above the one before: 0, 1000, 2000 and so on.
        b->stamp += 1000;
        e_sv_decode(sv, b->src, packet, 2);
        if (b->sink >= 0)
            qem_callback_writer(sv, b->sink);
        return 0;
    }
};

// Each case must drop the link with an empty reply. The final check proves the refusals were made
// before the board logged anything.
TEST_F(CpnlBus, GroupsOfOneRateWithinTheTotal)
{
    channel(0, 32, 10.0f);
    channel(1, 272, 10.0f);
    channel(2, 32, 10.0f);
    VBBQX01_configure_channels(1u << kSlot, 1);
    VBBQX01_load_channel_scaling(1u << kSlot, 1);
    // Configuring must be free of errors, or the later count would not isolate the refusals.
    ASSERT_EQ(board_errors(), 0u) << vesk::testing::log_text();
    // The board runs one rate; a record written since (not applied yet) names another.
    putf(rec(2, VBB_REC_RATE), 20.0f);
    const std::string cases[] = {
        "B" + le8(4) + le8(1) + le32(3) + le32(3) + group(0x5),  // 10 Hz and 20 Hz
        "B" + le8(4) + le8(1) + le32(1) + le32(3) + group(0x3),  // two channels, total 1
        "B" + le8(4) + le8(1) + le32(0) + le32(3) + group(0x1),  // total 0
        "B" + le8(4) + le8(1) + le32(1) + le32(3) + group(0x8),  // channel 3 has no type
        "B" + le8(2) + le8(1) + le32(1) + le32(3) + le16(0) + group(0x1), // not a high level board
    };
    for (const std::string &c : cases) {
        bool connected = true;
        EXPECT_EQ(run(c, &connected), "") << c.size();
        EXPECT_FALSE(connected);
    }
    EXPECT_EQ(board_errors(), 0u) << vesk::testing::log_text();
}

// The request asks for 3 samples of one channel with a total of 1; the pass hook feeds one "41 07"
// message for each main loop pass while the ControlPanel waits.
TEST_F(CpnlBus, Float32ChannelIsSentAsTheBusGaveIt)
{
    channel(0, 32, 10.0f);
    VBBQX01_configure_channels(1u << kSlot, 1);
    VBBQX01_load_channel_scaling(1u << kSlot, 1);
    VBBQX01_enable_channels(kSlot, 0, 1);
    ASSERT_GE(board->source_id, 0);
    // The chains are rebuilt after enabling, so the board's new source is in them before the
    // channels start.
    e_sv_rebuild_filter_chains(sv);
    VBBQX01_start_channels(1u << kSlot, 1);
    // Packets are decoded as the test's client and flushed to the board's source_id.
    Bus bus{source, board->source_id};
    e_sv_hook_add(sv, &sv->pass_hooks, Bus::pass, &bus, 0);
    bool connected = false;
    const std::string r = run("B" + le8(4) + le8(1) + le32(1) + le32(3) + group(0x1), &connected);
    // The hook holds the address of the local bus, so it is removed before bus goes out of scope.
    e_sv_hook_remove(sv, &sv->pass_hooks, Bus::pass, &bus);
    EXPECT_TRUE(connected) << vesk::testing::log_text();
    // 12 bytes is 3 float32 samples.
    ASSERT_EQ(r.size(), 12u);
    // The calibration slope 2 is not applied: the value is the bus's 7.
    for (size_t at = 0; at < r.size(); at += 4)
        EXPECT_FLOAT_EQ(vesk::linkclient::get_f32(r, at), 7.0f) << at;
    EXPECT_EQ(board_errors(), 0u) << vesk::testing::log_text();
}

} // namespace
