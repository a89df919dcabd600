// The HLS board module against the simulated HLS board and its smart modules in the test's
// own server: every main loop pass is one timer tick (and 40 ms of board data), so the
// channel tasks, their state manager and the module handlers run as on the device.
#include "applcatn/hlsqx01.h"
#include "applcatn/devtypes.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "vbus/req_pf.h"
#include "vbus/sm.h"
#include "vbus/sv_app.h"
#include "vbus/sv_routes.h"
#include "vesk/testing/board_rack.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/logbook.h"
#include "vesk/testing/ramdisk_tree.h"

#include <gtest/gtest.h>

#include <math.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Collects the codes passed to the app's set_control hook. The lambdas given to e_sv_AppHooks
// capture nothing, so they record here; each test clears it before use.
std::vector<int> g_controls;

TEST(HlsRules, SmartModuleTypeFromSerial)
{
    // A serial and the type expected for it; 0 means no known module.
    struct Row {
        const char *serial;
        int type;
    } rows[] = {{"SMITC1-1234", 5},          {"SMITC0-1234", 0},         {"SMITC1-123", 0},
                {"SMITCZ-12345678", 5},      {"SMITC1-123456789", 5},    {"SMSTRBA-350-12345678", 4},
                {"SMSTRBA-99-12345678", 0},  {"SMSTRBA-100000-1234", 4}, {"SMSTRF1UA-1234", 1},
                {"SMSTRF1XA-1234", 0},       {"SMSTRH1D9-1234", 2},      {"SMSTRQ1UB-350-1234", 3},
                {"SMSTRQ1UB-1234", 0},       {"SMSTRF1Ua-1234", 0},      {"XMSTRF1UA-1234", 0},
                {"SMSTRF1UA-12a4", 0},       {"", 0}};
    // Type 0 cases: a three-digit number (SMITC1-123), SMITC0, a two-digit SMSTRBA field (99,
    // where 350 and 100000 pass), SMSTRQ1UB without its field, a lower-case letter, a wrong first
    // letter, and a non-digit in the number.
    for (const Row &r : rows)
        EXPECT_EQ(hls_sm_type_from_serial(r.serial), r.type) << r.serial;
}

TEST(HlsRules, TicksOfTheWaits)
{
    // Waits are counted in 40 ms timer ticks, and a lower rate waits longer: 0.4 Hz gives 237
    // ticks where 1000 Hz gives 187.
    EXPECT_EQ(hls_sample_ticks(1000), 187);
    EXPECT_EQ(hls_sample_ticks(0.4f), 237);
    EXPECT_EQ(hls_wait_ticks(0.2f), 192);
    EXPECT_EQ(hls_catch_up_ticks(100), 3);
    // A frame wait at rate 0 gets 150 tries.
    EXPECT_EQ(HLSQX01_wait_frame_tries(0.5f), 160u);
    EXPECT_EQ(HLSQX01_wait_frame_tries(0), 150u);
}

TEST(HlsRules, WindowsAndLimits)
{
    // Centre, half width, limit and range in; expected window ends out.
    struct Row {
        float centre, half, limit;
        uint16_t range;
        float low, high;
    } rows[] = {{0, 8, 10.1f, 0, -8, 8},
                {4.2f, 8.0f / 160, 10.1f, 0, 4.15f, 4.25f},
                {10.05f, 0.1f, 10.1f, 0, 9.9f, 10},
                {-10.05f, 0.1f, 10.1f, 0, -10, -9.9f},
                {0, 64, 80.8f, 1, -64, 64}};
    // A window that fits is centre ± half (0 ± 8, 4.2 ± 0.05). One that runs past the side keeps
    // its width and is moved inside: 10.05 ± 0.1 becomes 9.9..10, and its mirror becomes
    // -10..-9.9. Range 1 takes ±64 within 80.8.
    for (const Row &r : rows) {
        float lo, hi;
        hls_locate_window(r.centre, r.half, r.limit, r.range, &lo, &hi);
        EXPECT_NEAR(lo, r.low, 1e-4) << r.centre;
        EXPECT_NEAR(hi, r.high, 1e-4) << r.centre;
    }
    float lo = -50, hi = 50;
    // On range 0, limits past ±10 are clamped to ±10 and the call returns 1; on range 1 it returns
    // 0.
    EXPECT_EQ(HLSQX01_clamp_limits(0, &lo, &hi), 1);
    EXPECT_EQ(lo, -10);
    EXPECT_EQ(hi, 10);
    lo = -50, hi = 50;
    EXPECT_EQ(HLSQX01_clamp_limits(1, &lo, &hi), 0);
    // The ITC type code swaps 1 and 3 and passes 7 through.
    EXPECT_EQ(hls_smitc_type_code(1), 3);
    EXPECT_EQ(hls_smitc_type_code(3), 1);
    EXPECT_EQ(hls_smitc_type_code(7), 7);
}

// Fixture: a ramdisk, a server with a logbook, a board rack, and a pass hook that makes every main
// loop pass a timer tick with board data. Boards and their modules are added per test with board()
// and made by init().
class Hls : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = vesk::testing::make_ramdisk_tree("vesk-hls", 1u << 20);
        ASSERT_FALSE(root_.empty());
        ASSERT_EQ(rdsk_map("/dev/ramdisk"), RDSK_MAP_OK);
        ASSERT_EQ(rdsk_mount(0, nullptr), 1);
        sv = vesk::testing::make_server();
        ASSERT_NE(sv, nullptr);
        sys_set_server(sv);
        logbook.assign(E_LOGBOOK_SIZE, 0);
        e_sv_logbook_attach(logbook.data());
        e_sv_logbook_reset();
        rack = std::make_unique<vesk::testing::BoardRack>(sv);
        // on_pass receives this fixture as its argument, so TearDown must remove the hook before
        // the fixture goes.
        e_sv_hook_add(sv, &sv->pass_hooks, on_pass, this, 0);
    }
    void TearDown() override
    {
        e_sv_hook_remove(sv, &sv->pass_hooks, on_pass, this);
        // Releases every slot holding an HLS board of either kind: queued frames, the frame being
        // filled, each channel's queue and module buffers, then the board. Other slot kinds are
        // left alone.
        for (uint32_t s = 0; s < SYS_SLOT_COUNT; s++) {
            auto *b = static_cast<HlsBoard *>(Sys_SlotArray[s].object);
            if (!b || (Sys_SlotArray[s].kind != HLS_KIND_FULL && Sys_SlotArray[s].kind != HLS_KIND_LITE))
                continue;
            for (uint32_t ch = 0; ch < HLS_CHANNELS; ch++) {
                while (auto *f = static_cast<DataFrame *>(list_pop(b->queue[ch])))
                    frame_free(f);
                if (b->fill[ch])
                    frame_free(b->fill[ch]);
                list_free(b->queue[ch]);
                free(b->sm_data[ch]);
                free(b->sm_text[ch]);
                free(b->sm_config[ch]);
            }
            free(b);
        }
        // The rack goes before the relations its boards were given, and the server goes before the
        // ramdisk.
        rack.reset();
        for (e_Relation *r : rows_)
            e_rel_free(r);
        e_sv_logbook_attach(nullptr);
        sys_set_server(nullptr);
        vesk::testing::free_server(sv);
        rdsk_unmap();
        vesk::testing::remove_tree(root_);
    }
    // Every pass is a timer tick and 40 ms of the boards' master clock.
    static int on_pass(e_Server *sv, void *arg, void *)
    {
        auto *t = static_cast<Hls *>(arg);
        // 400 ticks of the 10000 Hz master clock are 40 ms, one timer tick's worth. The output is
        // written to the board's client as if it came from the board.
        sv->ticks_pending++;
        t->passes++;
        for (auto *b : t->boards) {
            std::string out = b->clock(400);
            if (!out.empty())
                e_sv_write(sv, b->board_id, out.data(), static_cast<int>(out.size()));
        }
        return 0;
    }

    // An HLS board in the slot with its hardware row; its modules plugged by serial; then
    // the board objects made as the boot makes them.
    SimHlsBoard &board(int slot, std::vector<std::pair<int, std::string>> modules = {}, uint32_t kind = 19)
    {
        // The hardware row supplies the version and serial the module reports later. The fixture
        // keeps the row and frees it in TearDown.
        e_Relation *row = e_rel_new(0, 0);
        row = e_rel_set_value(row, "version", "v3.1");
        row = e_rel_set_value(row, "serial", "QXHLS.01-0007");
        rows_.push_back(row);
        char name[8];
        snprintf(name, sizeof name, "HLSS_%d", slot);
        // Kind 19 gets 16 channels; any other kind gets 4.
        auto &b = rack->add_hls(slot, kind, name, sv_hlss_setup, kind == 19 ? 16 : 4, row);
        boards.push_back(&b);
        // Each pair plugs a simulated module with that serial into a channel.
        for (auto &[ch, serial] : modules)
            b.hls->plug(ch, std::make_unique<SimSmartModule>(serial));
        // Creates the slot's zeroed settings file now so the module finds it at init.
        settings(slot);
        return *b.hls;
    }
    void init(std::vector<uint32_t> slots)
    {
        // All slots go in one call; settle then runs the server until the boards' startup
        // exchanges finish.
        HLSQX01_init(static_cast<uint32_t>(slots.size()), slots.data());
        rack->settle();
    }
    HlsBoard *obj(int slot) { return static_cast<HlsBoard *>(Sys_SlotArray[slot].object); }

    uint8_t *settings(int slot)
    {
        char file[32];
        snprintf(file, sizeof file, "\\system\\.%s", Sys_SlotArray[slot].name);
        // An existing file's data are returned, so the test and the module share one copy. Only a
        // file not yet there is created, zeroed, at HLS_SETTINGS_SIZE.
        if (RdskFileEntry *e = rdsk_find_file(file, RDSK_QUIET, nullptr))
            return rdsk_file_data(e);
        EXPECT_NE(rdsk_create(file), nullptr);
        auto *p = static_cast<uint8_t *>(rdsk_extend(HLS_SETTINGS_SIZE));
        memset(p, 0, HLS_SETTINGS_SIZE);
        return p;
    }
    // Offsets of a channel's record and centring entry, HLS_REC_SIZE and HLS_CTR_SIZE bytes apart.
    static uint32_t rec(uint32_t ch, uint32_t field) { return HLS_REC_AT + HLS_REC_SIZE * ch + field; }
    static uint32_t ctr(uint32_t ch, uint32_t field) { return HLS_CTR_AT + HLS_CTR_SIZE * ch + field; }
    static void put32(uint8_t *p, uint32_t at, uint32_t v) { memcpy(p + at, &v, 4); }
    static void putf(uint8_t *p, uint32_t at, float v) { memcpy(p + at, &v, 4); }
    static float getf(const uint8_t *p, uint32_t at)
    {
        float v;
        memcpy(&v, p + at, 4);
        return v;
    }
    void stage(int slot, uint32_t ch, uint32_t i, int32_t decimation, const char *file)
    {
        uint8_t *s = settings(slot);
        // The stage count only grows: writing stage 1 after stage 0 leaves 2.
        put32(s, rec(ch, HLS_REC_STAGES), std::max<uint32_t>(i + 1, *(uint32_t *)(s + rec(ch, HLS_REC_STAGES))));
        put32(s, rec(ch, HLS_REC_STAGE_AT + HLS_REC_STAGE_SIZE * i), static_cast<uint32_t>(decimation));
        // The 16-byte name field is zeroed before the name is copied, so a shorter name ends in
        // zero.
        memset(s + rec(ch, HLS_REC_STAGE_AT + HLS_REC_STAGE_SIZE * i + 4), 0, 16);
        memcpy(s + rec(ch, HLS_REC_STAGE_AT + HLS_REC_STAGE_SIZE * i + 4), file, strlen(file));
    }
    // Filter file layout under \hsfilter: tap count (16 bits), delay (16 bits), gain (float), then
    // the taps as 16-bit values. An empty tap list writes only the 8-byte head.
    void filter_file(const char *name, std::vector<int16_t> taps, float gain, uint16_t delay = 0)
    {
        std::string file = std::string("\\hsfilter\\") + name;
        ASSERT_NE(rdsk_create(file.c_str()), nullptr);
        uint16_t len = static_cast<uint16_t>(taps.size());
        auto *p = static_cast<uint8_t *>(rdsk_extend(8 + 2 * len));
        memcpy(p, &len, 2);
        memcpy(p + 2, &delay, 2);
        memcpy(p + 4, &gain, 4);
        if (len)
            memcpy(p + 8, taps.data(), 2 * len);
    }
    bool logged(const std::string &t) { return vesk::testing::log_text().find(t) != std::string::npos; }
    static Lines matching(const Lines &all, const std::string &part)
    {
        Lines out;
        for (const auto &l : all)
            if (l.find(part) != std::string::npos)
                out.push_back(l);
        return out;
    }
    // Mask word 1 sits at offset 0, and any other word at offset 4. The selector given to a
    // routine picks which word it reads.
    void mask(int slot, uint32_t word, uint32_t m) { put32(settings(slot), word == 1 ? 0 : 4, m); }

    std::string root_;
    e_Server *sv = nullptr;
    std::vector<uint8_t> logbook;
    std::unique_ptr<vesk::testing::BoardRack> rack;
    std::vector<vesk::testing::BoardRack::Board *> boards;
    std::vector<e_Relation *> rows_;
    int passes = 0;
};

TEST_F(Hls, InitReadsConstantsAndFindsTheModules)
{
    SimHlsBoard &m = board(3, {{1, "SMSTRF1UA-1234"}, {6, "SMITC1-1234"}});
    // Gain factor 0.002 for channel 5, which init reads into gains[5][1].
    m.board.set("HLSS_AIN", "GAIN_FACTOR_ATTEN1_1/8", "0.002", 5);
    init({3});
    HlsBoard *b = obj(3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->channel_count, 16u);
    EXPECT_STREQ(b->version, "v3.1");
    EXPECT_FLOAT_EQ(b->gains[5][1], 0.002f);
    ASSERT_GE(m.transcript.size(), 6u);
    Lines head(m.transcript.begin(), m.transcript.begin() + 6);
    // In order: shutdown off, master clock 10000, clocks before zero, ADC run and excitation
    // master on, then all excitation at 0.
    EXPECT_EQ(head, (Lines{"SET SHUTDOWN=OFF", "SET MASTER_SAMPLE_CLOCK=10000", "SET CLOCKS_BEFORE_ZERO=10000",
                           "SET LUN=HLSS_AIN ADC_RUN=ON", "SET LUN=HLSS_AIN EXCITATION_MASTER_ON=ON",
                           "SET LUN=HLSS_AIN CHANNEL=ALL EXCITATION_VOLTAGE=0"}));
    // Types come from the serials: SMSTRF1UA is 1, SMITC1 is 5, and an empty channel is 0.
    EXPECT_EQ(b->sm_type[1], 1u);
    EXPECT_EQ(b->sm_type[6], 5u);
    EXPECT_EQ(b->sm_type[0], 0u);
    EXPECT_EQ(HLSQX01_has_bridge_module(3, 1), 1);
    EXPECT_EQ(HLSQX01_has_itc_module(3, 6), 1);
    // The bridge module was configured after its data were read (LED on, LED off): its codes in
    // order, the LED last.
    Lines codes;
    for (auto &[op, v] : m.module(1)->writes)
        codes.push_back(std::to_string(op) + "=" + std::to_string((uint8_t)v[0]));
    ASSERT_GE(codes.size(), 5u);
    // The first code turns the LED on (106=1); the last five are configuration codes, ending with
    // the LED off.
    EXPECT_EQ(codes.front(), "106=1");
    EXPECT_EQ(Lines(codes.end() - 5, codes.end()), (Lines{"129=0", "132=0", "130=0", "131=0", "106=0"}));
    uint32_t type = 0;
    uint8_t *data = nullptr;
    char *text = nullptr;
    char model[8] = {};
    ASSERT_EQ(HLSQX01_get_smart_module(3, 1, &type, &data, &text, model), 1);
    EXPECT_STREQ(reinterpret_cast<char *>(data), "SMSTRF1UA-1234");
    // The module's user text and model come back with its data.
    EXPECT_STREQ(text, "owner=lab\n");
    EXPECT_STREQ(model, "brg350");
    float excit5;
    memcpy(&excit5, data + HLS_SB_VALUES, 4);
    EXPECT_FLOAT_EQ(excit5, 5.01f);
    // Every channel waited 2 s with its excitation off before the detection.
    EXPECT_EQ(matching(m.transcript, "EXCITATION_VOLTAGE=0").size(), 17u);
    EXPECT_GE(passes, 50);
}

TEST_F(Hls, QueryReportsFoundModulesAndBoardInfo)
{
    board(2, {{0, "SMSTRBA-350-12345678"}, {9, "SMITC1-1234"}});
    init({2});
    uint32_t slots[1] = {2}, found[1] = {0xFFFF}, masks[1] = {0};
    char versions[1][16] = {}, serials[1][16] = {};
    uint16_t zeros[1] = {7}, numbers[1] = {7};
    // info supplies the board number the query reports.
    Sys_SlotArray[2].info = 12;
    // The last two arguments, the pulled-module check and the reconfiguring, are both off here.
    HLSQX01_query_channels(1, slots, versions, serials, zeros, numbers, masks, found, 0, 0);
    // The found mask has bit n for each channel with a module, here 0 and 9.
    EXPECT_EQ(found[0], (1u << 0) | (1u << 9));
    EXPECT_STREQ(versions[0], "v3.1");
    EXPECT_STREQ(serials[0], "QXHLS.01-0007");
    // The query overwrites the 7 in zeros with 0.
    EXPECT_EQ(zeros[0], 0);
    EXPECT_EQ(numbers[0], 12);
    // SMSTRBA with a 350 field is type 4.
    EXPECT_EQ(obj(2)->sm_type[0], 4u);
}

// A bridge module's setup writes its codes in order, the polarity code (134) on a type 4
// module only; a configuring query leaves the channel with no excitation selected.
TEST_F(Hls, BridgeModuleSetupCodesByType)
{
    SimHlsBoard &m = board(2, {{0, "SMSTRBA-350-12345678"}, {4, "SMSTRF1UA-1234"}});
    init({2});
    // Reads a module's writes as op=first byte, then clears them so the next call sees only new
    // writes.
    auto codes = [&](int ch) {
        Lines out;
        for (auto &[op, v] : m.module(ch)->writes)
            out.push_back(std::to_string(op) + "=" + std::to_string((uint8_t)v[0]));
        m.module(ch)->writes.clear();
        return out;
    };
    const Lines type4 = codes(0), type1 = codes(4);
    ASSERT_GE(type4.size(), 6u);
    // The type 4 module ends with 134 and then the common five; the type 1 module never gets 134.
    EXPECT_EQ(Lines(type4.end() - 6, type4.end()), (Lines{"134=0", "129=0", "132=0", "130=0", "131=0", "106=0"}));
    EXPECT_EQ(std::count(type1.begin(), type1.end(), "134=0"), 0);
    obj(2)->excitation_select[0] = 2;
    uint32_t slots[1] = {2}, found[1] = {0};
    // A last argument of 1 makes the query configure the modules again. This writes 129 once and
    // resets the excitation selection to 0.
    HLSQX01_query_channels(1, slots, nullptr, nullptr, nullptr, nullptr, nullptr, found, 0, 1);
    EXPECT_EQ(found[0], (1u << 0) | (1u << 4));
    EXPECT_EQ(obj(2)->excitation_select[0], 0u);
    const Lines again = codes(0);
    EXPECT_EQ(std::count(again.begin(), again.end(), "129=0"), 1);
}

TEST_F(Hls, PulledModuleIsClearedByTheNextQuery)
{
    SimHlsBoard &m = board(2, {{4, "SMSTRF1UA-1234"}});
    init({2});
    ASSERT_EQ(obj(2)->sm_type[4], 1u);
    // Unplugging changes only the simulated board; the board object keeps the type until a query
    // checks.
    m.plug(4, nullptr);
    uint32_t slots[1] = {2}, found[1] = {0};
    // A next-to-last argument of 1 makes the query look for pulled modules, so channel 4's type is
    // cleared.
    HLSQX01_query_channels(1, slots, nullptr, nullptr, nullptr, nullptr, nullptr, found, 1, 0);
    EXPECT_EQ(found[0], 0u);
    EXPECT_EQ(obj(2)->sm_type[4], 0u);
    EXPECT_EQ(HLSQX01_has_smart_module(2, 4), 0);
}

TEST_F(Hls, DecimationKeepsEveryThirdSample)
{
    board(1);
    init({1});
    HlsBoard *b = obj(1);
    HLSQX01_set_channel_frame_size(1, 2, 4);
    // Keeps one sample in 3, starting with the first because the countdown is 0.
    b->decimation[2] = 3;
    b->countdown[2] = 0;
    int16_t block[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // sizeof block is 20 bytes, i.e. ten 16-bit samples.
    HLSQX01_fill_frames(b, 2, sizeof block, block);
    DataFrame *f = HLSQX01_read_frame(1, 2);
    ASSERT_NE(f, nullptr);
    auto *s = static_cast<int16_t *>(f->samples);
    // 1, 4, 7 and 10 fill the frame of 4; the countdown left is 2, the gap to the next kept
    // sample.
    EXPECT_EQ((std::vector<int16_t>{s[0], s[1], s[2], s[3]}), (std::vector<int16_t>{1, 4, 7, 10}));
    EXPECT_EQ(b->countdown[2], 2u);
    EXPECT_EQ(f->sequence, 0u);
    frame_free(f);
    // A block larger than the room completes the frame and starts the next.
    b->decimation[2] = 1;
    int16_t big[6] = {1, 2, 3, 4, 5, 6};
    HLSQX01_fill_frames(b, 2, sizeof big, big);
    f = HLSQX01_read_frame(1, 2);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->sequence, 1u);
    frame_free(f);
    ASSERT_NE(b->fill[2], nullptr);
    EXPECT_EQ(b->fill[2]->count, 2u);
}

TEST_F(Hls, RangeAndCalibration)
{
    board(1);
    // A lite board in slot 4, used for the calibration refusal at the end.
    board(4, {}, HLS_KIND_LITE);
    init({1, 4});
    HlsBoard *b = obj(1);
    b->cal1_slope[0] = 1;
    b->cal1_offset[0] = 0;
    b->range_fraction[0] = 0.5f;
    float lo, hi;
    HLSQX01_get_channel_range(1, 0, &lo, &hi);
    // Half the 16-bit range: -32768 x 0.5 = -16384, and 32767 x 0.5 truncated to 16383.
    EXPECT_EQ(lo, -16384);
    EXPECT_EQ(hi, 16383);
    b->range_fraction[0] = 1;
    b->cal1_slope[0] = -2;
    HLSQX01_get_channel_range(1, 0, &lo, &hi);
    // Slope -2 swaps the ends: 32767 x -2 = -65534 is low, and -32768 x -2 = 65536 is high.
    EXPECT_EQ(lo, -65534);
    EXPECT_EQ(hi, 65536);
    // Analog output scaling: slope a / gain, offset b - a * offset / gain.
    b->eng_slope[3] = 2;
    b->eng_offset[3] = 1;
    b->ao_gain[3] = 4;
    b->ao_offset[3] = 0.5f;
    float slope = 0, offset = 0;
    EXPECT_EQ(HLSQX01_get_channel_calibration(1, 3, &slope, &offset), 1);
    EXPECT_FLOAT_EQ(slope, 0.5f);
    // Slope 2 / 4 = 0.5; offset 1 - 2 x 0.5 / 4 = 0.75.
    EXPECT_FLOAT_EQ(offset, 0.75f);
    EXPECT_FALSE(logged("ERR_@ File Vesk/Applcatn/Hlsqx01"));
    // On the lite board the call returns 0 and logs a module error.
    EXPECT_EQ(HLSQX01_get_channel_calibration(4, 0, &slope, &offset), 0);
    EXPECT_TRUE(logged("ERR_@ File Vesk/Applcatn/Hlsqx01"));
}

TEST_F(Hls, ExcitationOfPlainSmartAndIcpChannels)
{
    SimHlsBoard &m = board(1, {{2, "SMSTRBA-350-12345678"}});
    SimHlsBoard &lite = board(5, {}, HLS_KIND_LITE);
    init({1, 5});
    uint8_t *s = settings(1);
    // Channel 0 is plain and asks for 10 V. Channel 2 has a bridge module with excitation
    // selection 2, type 4 byte 3 and per-excitation flag 1.
    put32(s, rec(0, HLS_REC_EXCITATION), 10);
    put32(s, rec(2, HLS_REC_SB_SELECT), 2);
    s[rec(2, HLS_REC_SB_TYPE4)] = 3;
    uint16_t per = 1;
    memcpy(s + rec(2, HLS_REC_SB_PER_EXC), &per, 2);
    mask(1, 1, (1u << 0) | (1u << 2));
    uint8_t *t = settings(5);
    put32(t, rec(1, HLS_REC_EXCITATION), 24);
    // The lite board's channel 1 asks for 24 V.
    mask(5, 1, 1u << 1);
    size_t at = m.transcript.size(), at_lite = lite.transcript.size();
    m.module(2)->writes.clear();
    // Slots 1 and 5 in one call.
    HLSQX01_excite_channels((1u << 1) | (1u << 5), 1);
    Lines sets = matching(Lines(m.transcript.begin() + (long)at, m.transcript.end()), "EXCITATION");
    // The plain channel is sent its 10 V; the bridge channel is sent 15.
    EXPECT_EQ(sets, (Lines{"SET LUN=HLSS_AIN CHANNEL=0 EXCITATION_VOLTAGE=10",
                           "SET LUN=HLSS_AIN CHANNEL=2 EXCITATION_VOLTAGE=15"}));
    Lines icp(lite.transcript.begin() + (long)at_lite, lite.transcript.end());
    // On the lite board, 24 V becomes excitation 0 with ICP on.
    EXPECT_EQ(icp, (Lines{"SET LUN=HLSS_AIN CHANNEL=1 EXCITATION_VOLTAGE=0",
                          "SET LUN=HLSS_AIN CHANNEL=1 EXCITATION_ICP=YES"}));
    Lines codes;
    for (auto &[op, v] : m.module(2)->writes)
        codes.push_back(std::to_string(op) + "=" + std::to_string((uint8_t)v[0]));
    // Codes to the bridge module: LED off, 131=0, polarity 134=2, then excitation selection 129=2.
    EXPECT_EQ(codes, (Lines{"106=0", "131=0", "134=2", "129=2"}));
    EXPECT_EQ(obj(1)->per_excitation[2], 1);
    // The module's excitation voltage is written back into the record, and
    // HLSQX01_sm_excitation_volts reads the same value.
    EXPECT_FLOAT_EQ(getf(s, rec(2, HLS_REC_SB_VOLTS)), 10.02f);
    EXPECT_FLOAT_EQ(HLSQX01_sm_excitation_volts(1, 2), 10.02f);
}

TEST_F(Hls, FiltersShareCoefficientSetsAndGiveTheRangeFraction)
{
    SimHlsBoard &m = board(1);
    init({1});
    // lp100 has three taps, gain 1.5 and delay 1; hp10 has one tap and gain 2.
    filter_file("lp100", {1, 2, 3}, 1.5f, 1);
    filter_file("hp10", {4}, 2.0f);
    // Channel 0 gets two stages (decimation -2 then 4), channel 1 reuses lp100 for one stage, and
    // channel 2 gets none.
    stage(1, 0, 0, -2, "lp100");
    stage(1, 0, 1, 4, "hp10");
    stage(1, 1, 0, 2, "lp100");
    mask(1, 1, 0x7);
    uint8_t *s = settings(1);
    putf(s, rec(0, HLS_REC_RATE), 500);
    put32(s, rec(0, HLS_REC_DECIMATION), 3);
    size_t at = m.transcript.size();
    HLSQX01_filter_channels(1u << 1, 1);
    Lines t(m.transcript.begin() + (long)at, m.transcript.end());
    // lp100 serves two channels but is loaded once, as set 0, and hp10 becomes set 1. Each gain is
    // sent less one: 1.5 as 0.5 and 2.0 as 1.0.
    EXPECT_EQ(matching(t, "FILTER_SET_PARAM"),
              (Lines{"FILTER_SET_PARAM LUN=HLSS_AIN COEFFICIENT_SET=0 FILTER_LENGTH=3 FILTER_GAIN=0.500000 FILTER_DELAY=1",
                     "FILTER_SET_PARAM LUN=HLSS_AIN COEFFICIENT_SET=1 FILTER_LENGTH=1 FILTER_GAIN=1.000000 FILTER_DELAY=0"}));
    // 3 + 1 taps.
    EXPECT_EQ(matching(t, "FILTER_SET_TAP").size(), 4u);
    Lines sets = matching(t, "FILTER_SET LUN");
    // Sorted because the order of the per-channel lines is not checked.
    std::sort(sets.begin(), sets.end());
    EXPECT_EQ(sets,
              (Lines{"FILTER_SET LUN=HLSS_AIN CHANNEL=0 FILTER_INDEX=0 DECIMATION_FACTOR=-2 COEFFICIENT_SET=0",
                     "FILTER_SET LUN=HLSS_AIN CHANNEL=0 FILTER_INDEX=1 DECIMATION_FACTOR=4 COEFFICIENT_SET=1",
                     "FILTER_SET LUN=HLSS_AIN CHANNEL=1 FILTER_INDEX=0 DECIMATION_FACTOR=2 COEFFICIENT_SET=0"}));
    // Each channel in the mask 0x7 is cleared.
    EXPECT_EQ(matching(t, "FILTER_CLEAR").size(), 3u);  // channel 2 has no stages
    // One RUN=OFF for all channels before loading.
    EXPECT_EQ(matching(t, "RUN=OFF FILTERING_RUN=OFF").size(), 1u);
    // Gains 0.5 and 1.0, the first stage decimating by -2: 1.5 x (1.0 / 2 + 1).
    EXPECT_FLOAT_EQ(obj(1)->range_fraction[0], 2.25f);
    // One lp100 stage gives 1.5.
    EXPECT_FLOAT_EQ(obj(1)->range_fraction[1], 1.5f);
    EXPECT_FLOAT_EQ(obj(1)->sample_rate[0], 500.0f);
    // The record's rate and decimation are copied into the board object.
    EXPECT_EQ(obj(1)->decimation[0], 3u);
}

TEST_F(Hls, CentreSendsTheWidenedWindowAndReadsTheScales)
{
    SimHlsBoard &m = board(1);
    init({1});
    uint8_t *s = settings(1);
    // Channel 0 asks for -1..3 at slope 1; channel 1 asks for -50..50, beyond range 0's ±10.
    putf(s, ctr(0, HLS_CTR_LOW), -1);
    putf(s, ctr(0, HLS_CTR_HIGH), 3);
    putf(s, ctr(0, HLS_CTR_SLOPE), 1);
    putf(s, ctr(1, HLS_CTR_LOW), -50);
    putf(s, ctr(1, HLS_CTR_HIGH), 50);
    putf(s, ctr(1, HLS_CTR_SLOPE), 1);
    mask(1, 1, 0x3);
    size_t at = m.transcript.size();
    HLSQX01_center_channels(1u << 1, 1);
    Lines t(m.transcript.begin() + (long)at, m.transcript.end());
    // Each side is widened by half a percent of the span: 4 x 0.005 = 0.02 gives -1.02..3.02.
    // Channel 1 is first clamped to ±10, then 20 x 0.005 = 0.1 gives ±10.1.
    EXPECT_EQ(matching(t, "CENTER"),
              (Lines{"CENTER LUN=HLSS_AIN CHANNEL=0 REQUESTED_FS_UPPER_LIMIT=3.020000 REQUESTED_FS_LOWER_LIMIT=-1.020000",
                     "CENTER LUN=HLSS_AIN CHANNEL=1 REQUESTED_FS_UPPER_LIMIT=10.100000 REQUESTED_FS_LOWER_LIMIT=-10.100000"}));
    EXPECT_EQ(matching(t, "REZERO").size(), 2u);
    EXPECT_EQ(matching(t, "INPUT_IMPEDANCE=10M").size(), 2u);
    HlsBoard *b = obj(1);
    // Volts per count come from the sent window, 4.04 / 65535, and the offset 1.0 is the window's
    // centre.
    EXPECT_NEAR(b->cal2_slope[0], 4.04 / 65535.0, 1e-7);
    EXPECT_NEAR(b->cal2_offset[0], 1.0, 1e-5);
    // Set 1 takes the same slope, and the analog output gain is 1.
    EXPECT_FLOAT_EQ(b->cal1_slope[0], b->cal2_slope[0]);
    EXPECT_FLOAT_EQ(b->ao_gain[0], 1.0f);
}

TEST_F(Hls, StartReadStopAndSample)
{
    SimHlsBoard &m = board(1);
    init({1});
    // Channel 3's simulated input is 1.5 V, inside the window -2..2.
    m.board.input_volts[3] = 1.5;
    uint8_t *s = settings(1);
    putf(s, ctr(3, HLS_CTR_LOW), -2);
    putf(s, ctr(3, HLS_CTR_HIGH), 2);
    putf(s, ctr(3, HLS_CTR_SLOPE), 1);
    putf(s, rec(3, HLS_REC_RATE), 1000);
    mask(1, 1, 1u << 3);
    // Filtering and centring set the channel's rate and scales before the start.
    HLSQX01_filter_channels(1u << 1, 1);
    HLSQX01_center_channels(1u << 1, 1);
    HLSQX01_enable_channels(1, 1u << 3);
    HLSQX01_set_channel_frame_size(1, 3, 80);
    size_t at = m.transcript.size();
    // Run mode 1 with the drop flag set.
    HLSQX01_start_channels(1u << 1, 1, 1);
    EXPECT_EQ(obj(1)->run_mode, 1u);
    // Waits at most 1 s worth of passes for the first full frame of 80.
    DataFrame *f = HLSQX01_wait_frame(1, 3, 1.0f);
    ASSERT_NE(f, nullptr);
    // Selector 2 scales with the centring's set and gives back the 1.5 V input.
    DataFrame *v = HLSQX01_scale_frame(1, 3, 2, f);
    ASSERT_NE(v, nullptr);
    EXPECT_NEAR(static_cast<float *>(v->samples)[0], 1.5f, 0.001f);
    frame_free(v);
    frame_free(f);
    HLSQX01_stop_channels(1u << 1);
    EXPECT_EQ(obj(1)->run_mode, 0u);
    EXPECT_EQ(obj(1)->active_mask, 0u);
    Lines t(m.transcript.begin() + (long)at, m.transcript.end());
    // The start and the stop are the only commands naming channel 3, and the master clock is sent
    // once.
    EXPECT_EQ(matching(t, "CHANNEL=3"), (Lines{"SET LUN=HLSS_AIN CHANNEL=3 RUN_PORT=3 FILTERING_RUN=ON RUN=ON",
                                                "SET LUN=HLSS_AIN CHANNEL=3 RUN=OFF FILTERING_RUN=OFF"}));
    EXPECT_EQ(matching(t, "MASTER_SAMPLE_CLOCK").size(), 1u);
    // One sample in sample mode.
    HLSQX01_enable_channels(1, 1u << 3);
    // Run mode 2 is sample mode.
    HLSQX01_start_channels(1u << 1, 2, 0);
    HLSQX01_sample_channels(1u << 1);
    EXPECT_EQ(obj(1)->taken[3], 1);
    EXPECT_NEAR(HLSQX01_get_channel_value(0, 1, 3), 1.5f, 0.001f);
    HLSQX01_stop_channels(1u << 1);
}

TEST_F(Hls, LocateConvergesOnThePlainInput)
{
    SimHlsBoard &m = board(1);
    init({1});
    // 4.2 V on channel 0 with no centring window, so locating must find it.
    m.board.input_volts[0] = 4.2;
    uint8_t *s = settings(1);
    putf(s, rec(0, HLS_REC_RATE), 1000);
    putf(s, ctr(0, HLS_CTR_SLOPE), 1);
    mask(1, 1, 1u);
    HLSQX01_filter_channels(1u << 1, 1);
    size_t at = m.transcript.size();
    e_sv_AppHooks h{};
    // A capture-less lambda, so it converts to the plain function pointer the hook takes; it
    // records into g_controls.
    h.set_control = [](int code) { g_controls.push_back(code); };
    e_sv_install_app(&h);
    g_controls.clear();
    HLSQX01_locate_channels(1u << 1, 1);
    // The hooks are removed before the assertion, so a failure leaves no hook installed.
    e_sv_install_app(nullptr);
    // Each pass stops the sample clock for the start and runs it for the wait.
    EXPECT_EQ(g_controls, (std::vector<int>{5, 4, 5, 4}));
    Lines c = matching(Lines(m.transcript.begin() + (long)at, m.transcript.end()), "CENTER");
    ASSERT_EQ(c.size(), 2u);
    // The first pass looks across ±8 V. The second narrows to 4.2 ± 0.05, the window the rules
    // test gives for half width 8 / 160.
    EXPECT_EQ(c[0], "CENTER LUN=HLSS_AIN CHANNEL=0 REQUESTED_FS_UPPER_LIMIT=8.000000 REQUESTED_FS_LOWER_LIMIT=-8.000000");
    double up = 0, low = 0;
    ASSERT_EQ(sscanf(c[1].c_str(), "CENTER LUN=HLSS_AIN CHANNEL=0 REQUESTED_FS_UPPER_LIMIT=%lf REQUESTED_FS_LOWER_LIMIT=%lf",
                     &up, &low),
              2);
    EXPECT_NEAR(up, 4.25, 1e-4);
    EXPECT_NEAR(low, 4.15, 1e-4);
    // The value read after locating is within 0.01 of the input.
    EXPECT_NEAR(HLSQX01_get_channel_value(1, 1, 0), 4.2f, 0.01f);
}

TEST_F(Hls, ZeroWithoutSlopeChangesNothing)
{
    SimHlsBoard &m = board(1);
    init({1});
    uint8_t *s = settings(1);
    // Channel 0 has offset 7 but slope 0. Zeroing with word 2's mask must send nothing and keep
    // the 7.
    putf(s, ctr(0, HLS_CTR_OFFSET), 7);
    mask(1, 2, 1u);
    size_t at = m.transcript.size();
    HLSQX01_zero_channels(1u << 1, 1);
    EXPECT_EQ(Lines(m.transcript.begin() + (long)at, m.transcript.end()), Lines{});
    EXPECT_FLOAT_EQ(getf(s, ctr(0, HLS_CTR_OFFSET)), 7);
}

TEST_F(Hls, ShuntOnATypeFourModule)
{
    SimHlsBoard &m = board(1, {{5, "SMSTRBA-350-12345678"}});
    init({1});
    uint8_t *s = settings(1);
    putf(s, rec(5, HLS_REC_RATE), 1000);
    // Excitation selection 1 gives the shunt an excited module.
    put32(s, rec(5, HLS_REC_SB_SELECT), 1);
    mask(1, 1, 1u << 5);
    HLSQX01_excite_channels(1u << 1, 1);
    m.module(5)->writes.clear();
    HlsShuntRequest q{};
    q.slot = 1;
    q.channel = 5;
    // A negative selection gives polarity 0 and size 2.
    q.selection = -2;
    HLSQX01_shunt_channels(1, &q);
    EXPECT_EQ(m.module(5)->codes[135], 0);
    EXPECT_FLOAT_EQ(q.shunt_value, 1.0f);
    Lines shunt;
    for (auto &[op, v] : m.module(5)->writes)
        if (op == 131 || op == 135)
            shunt.push_back(std::to_string(op) + "=" + std::to_string((uint8_t)v[0]));
    // The shunt is set (135=0, 131=2), measured and then removed (131=0), giving a shunt value of
    // 1.0.
    EXPECT_EQ(shunt, (Lines{"135=0", "131=2", "131=0"}));
}

// Installing a shunt sets its polarity and size and measures nothing; a measure takes shunts
// of size 1 or 2 only, where an install passes on the size it is given.
TEST_F(Hls, ShuntInstallSetsTheShuntAndMeasuresNothing)
{
    SimHlsBoard &m = board(1, {{5, "SMSTRBA-350-12345678"}});
    init({1});
    auto shunt_codes = [&] {
        Lines out;
        for (auto &[op, v] : m.module(5)->writes)
            if (op == 131 || op == 135)
                out.push_back(std::to_string(op) + "=" + std::to_string((uint8_t)v[0]));
        m.module(5)->writes.clear();
        return out;
    };
    m.module(5)->writes.clear();
    size_t at = m.transcript.size();
    HlsShuntRequest q{};
    q.slot = 1;
    q.channel = 5;
    q.selection = -2;
    // Putting 99 in every result field shows which fields the install leaves untouched.
    q.with_shunt = q.without_shunt = q.shunt_value = 99;
    HLSQX01_shunt_install_channels(1, &q);
    EXPECT_EQ(shunt_codes(), (Lines{"135=0", "131=2"}));
    // No LOCATE line: the install measures nothing.
    EXPECT_EQ(matching(Lines(m.transcript.begin() + (long)at, m.transcript.end()), "LOCATE"), Lines{});
    EXPECT_FLOAT_EQ(q.with_shunt, 99);
    EXPECT_FLOAT_EQ(q.shunt_value, 99);

    // Selection 3 gives polarity 1 and size 3. The install passes size 3 on, but a measure with it
    // is refused, sends no code and logs a centring error.
    q.selection = 3;
    HLSQX01_shunt_install_channels(1, &q);
    EXPECT_EQ(shunt_codes(), (Lines{"135=1", "131=3"}));
    e_sv_logbook_reset();
    HLSQX01_shunt_channels(1, &q);
    EXPECT_EQ(shunt_codes(), Lines{});
    EXPECT_TRUE(logged("ERR_@ File Vesk/Applcatn/Hlsqx01_centre"));
    EXPECT_FLOAT_EQ(q.shunt_value, 99);
}

// A channel that sends no sample ends its wait with a time-out on its slot, not a value.
TEST_F(Hls, SampleOfAChannelThatSendsNothingTimesOut)
{
    board(2);
    init({2});
    HLSQX01_enable_channels(2, 1u << 4);
    e_sv_logbook_reset();
    // passes counts on_pass calls, so the difference is the number of ticks waited.
    const int before = passes;
    HLSQX01_sample_channels(1u << 2);
    EXPECT_EQ(obj(2)->taken[4], 0);
    // At least the ticks a sample wait at rate 0 allows.
    EXPECT_GE(passes - before, hls_sample_ticks(0));
    EXPECT_TRUE(logged("ERR_@ File Vesk/Applcatn/Hlsqx01_tasks"));
    EXPECT_TRUE(logged("Slot HLSS_2"));
}

// The temperature module's data: its serial first, its factory deviation and offset, its
// model in lower case; configured, it takes its codes.
TEST_F(Hls, TemperatureModuleDataAndCodes)
{
    SimHlsBoard &m = board(3, {{6, "SMITC1-1234"}});
    // Factory values that must show up in the module's data.
    m.module(6)->factory = {{"SN", "SMITC1-1234"}, {"model", "ITC8"}, {"ADC_SLOPE_DEV", "12"}, {"ADC_OFFSET", "-7"}};
    init({3});
    uint32_t type = 0;
    uint8_t *data = nullptr;
    char *text = nullptr;
    char model[8] = {};
    ASSERT_EQ(HLSQX01_get_smart_module(3, 6, &type, &data, &text, model), 1);
    EXPECT_EQ(type, 5u);
    EXPECT_STREQ(reinterpret_cast<char *>(data), "SMITC1-1234");
    int16_t dev, off;
    memcpy(&dev, data + HLS_ITC_SLOPE_DEV, 2);
    memcpy(&off, data + HLS_ITC_OFFSET, 2);
    EXPECT_EQ(dev, 12);
    EXPECT_EQ(off, -7);
    // The model ITC8 comes back in lower case.
    EXPECT_STREQ(model, "itc8");
    Lines codes;
    for (auto &[op, v] : m.module(6)->writes)
        codes.push_back(std::to_string(op) + "=" + std::to_string((uint8_t)v[0]));
    ASSERT_GE(codes.size(), 2u);
    // The configured module's last codes are 144=0, then the LED off.
    EXPECT_EQ(Lines(codes.end() - 2, codes.end()), (Lines{"144=0", "106=0"}));
}

TEST_F(Hls, LedLeavesTheExcitationSelection)
{
    SimHlsBoard &m = board(1, {{2, "SMSTRF1UA-1234"}});
    init({1});
    obj(1)->excitation_select[2] = 2;
    // Config byte 1 holds code 129, the excitation selection, as hls_sm_config_byte shows below.
    obj(1)->sm_config[2][1] = 2;
    m.module(2)->writes.clear();
    EXPECT_EQ(HLSQX01_run_smart_led(1, 2, 1), 1);
    EXPECT_EQ(m.module(2)->led, 1);
    // While the LED is on, the excitation selection is 0. Turning the LED off restores 2, and the
    // stored config byte is kept.
    EXPECT_EQ(m.module(2)->codes[129], 0);
    EXPECT_EQ(HLSQX01_run_smart_led(1, 2, 0), 1);
    EXPECT_EQ(m.module(2)->led, 0);
    EXPECT_EQ(m.module(2)->codes[129], 2);
    EXPECT_EQ(hls_sm_config_byte(1, 2, 129), 2);
}

TEST_F(Hls, InhibitedModuleTakesNoCodes)
{
    SimHlsBoard &m = board(1, {{2, "SMSTRF1UA-1234"}});
    init({1});
    // With the inhibit byte set, the LED call still returns 1 but writes nothing.
    obj(1)->sm_config[2][7] = 1;  // the inhibit byte
    m.module(2)->writes.clear();
    EXPECT_EQ(HLSQX01_sm_config_inhibited(1, 2), 1);
    EXPECT_EQ(HLSQX01_run_smart_led(1, 2, 1), 1);
    EXPECT_TRUE(m.module(2)->writes.empty());
    EXPECT_EQ(hls_sm_config_byte(1, 2, 106), 0);
}

// A peer's LED request while a starter runs has a manager of its own: both finish.
TEST_F(Hls, LedRequestDuringAStarter)
{
    SimHlsBoard &m = board(1, {{2, "SMSTRF1UA-1234"}});
    init({1});
    // Board ops let the peer's request reach the HLS board's client.
    hls_install_board_ops();
    e_Client *hc = e_sv_client(sv, Sys_SlotArray[1].client);
    // The board client needs the serial and slot that the request is matched against.
    hc->settings = e_rel_set_value(e_rel_new(0, 0), "serial", "QXHLS.01-0007");
    hc->board_slot = 1;
    int sp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
    e_Client *c = e_sv_new_client(sv, sp[0]);
    c->mode = ModeClient;
    // The peer's settings name the module by its serial and ask for lit=1.
    c->settings = e_rel_set_value(e_rel_set_value(e_rel_new(0, 0), "?1", "SMSTRF1UA-1234"), "lit", "1");
    c->handler_budget = 500;
    int id = c->client_id;
    uint8_t *s = settings(1);
    put32(s, rec(0, HLS_REC_EXCITATION), 5);
    mask(1, 1, 0x1);
    m.module(2)->writes.clear();
    size_t at = m.transcript.size();
    // The LED request starts, then excitation of slot 1 runs while the request is pending.
    req_pf_start(sv, id, req_pf_hardware_sm_led, "hardware_sm_led");
    HLSQX01_excite_channels(1u << 1, 1);
    rack->settle();
    // Runs passes until the client is gone or its request record clears, at most 50 of them.
    for (int i = 0; i < 50 && e_sv_client(sv, id) && e_sv_client(sv, id)->kind_record; i++)
        e_sv_main_loop(sv);
    EXPECT_EQ(m.module(2)->led, 1);
    // The excitation went out once despite the interleaved request.
    EXPECT_EQ(matching(Lines(m.transcript.begin() + (long)at, m.transcript.end()), "EXCITATION_VOLTAGE=5").size(), 1u);
    EXPECT_FALSE(logged("ERR_@"));
    char buf[4096];
    ssize_t n = read(sp[1], buf, sizeof buf);
    ASSERT_GT(n, 0);
    // The reply read from the peer's socket includes lit=1.
    EXPECT_NE(std::string(buf, (size_t)n).find("lit=1\n"), std::string::npos);
    close(sp[1]);
    // Board ops are removed so later tests run without them.
    e_sv_install_board_ops(nullptr);
}

TEST_F(Hls, UserDataWrittenAreReadBack)
{
    SimHlsBoard &m = board(1, {{7, "SMSTRF1UA-1234"}});
    init({1});
    size_t at = m.transcript.size();
    EXPECT_EQ(HLSQX01_run_smart_write(1, 7, "owner=bench\nnote=calibrated\n"), 1);
    sm_Module *mod = sm_get_module(sv, Sys_SlotArray[1].client, 7);
    ASSERT_NE(mod, nullptr);
    EXPECT_STREQ(e_rel_value(mod->user, "owner"), "bench");
    EXPECT_STREQ(e_rel_value(mod->user, "note"), "calibrated");
    Lines t(m.transcript.begin() + (long)at, m.transcript.end());
    // The write is bracketed by EXPIRATION_TIME 0 and 4 on the board, and the module gets 101
    // before 104.
    EXPECT_EQ(t, (Lines{"SET EXPIRATION_TIME=0", "SET EXPIRATION_TIME=4"}));
    std::vector<int> ops;
    for (auto &w : m.module(7)->writes)
        if (w.first == 101 || w.first == 104)
            ops.push_back(w.first);
    EXPECT_EQ(ops, (std::vector<int>{101, 104}));
    // Too much to pack: refused, nothing sent.
    std::string big;
    // 600 lines of about 20 bytes each, more than the module can pack.
    for (int i = 0; i < 600; i++)
        big += "name" + std::to_string(i) + "=value_value\n";
    size_t writes = m.module(7)->writes.size();
    EXPECT_EQ(HLSQX01_run_smart_write(1, 7, big.c_str()), 0);
    // A refused write sends no code.
    EXPECT_EQ(m.module(7)->writes.size(), writes);
}

TEST_F(Hls, ChannelReportAddsNominalFactors)
{
    SimHlsBoard &m = board(1);
    init({1});
    // Channel 4 gets attenuator 1/8, gain 2X and offset 0.25 V before the report is formatted into
    // 512 bytes.
    m.board.set("HLSS_AIN", "ATTENUATOR1", "1/8", 4);
    m.board.set("HLSS_AIN", "GAIN2", "2X", 4);
    m.board.set("HLSS_AIN", "OFFSET_VOLTAGE", "0.25", 4);
    char text[512];
    HLSQX01_format_channel_report(1, 4, text, sizeof text);
    std::string r = text;
    // The report shows the nominal factors next to the settings.
    EXPECT_NE(r.find("Base1Gain = 1.001\n"), std::string::npos) << r;
    EXPECT_NE(r.find("Atten1 = 0.126\n"), std::string::npos) << r;
    EXPECT_NE(r.find("Atten2 = 1\n"), std::string::npos) << r;
    EXPECT_NE(r.find("Gain2 = 0\n"), std::string::npos) << r;
    EXPECT_NE(r.find("Offset = 0.25 volts\n"), std::string::npos) << r;
    EXPECT_NE(r.find("FS Max = "), std::string::npos) << r;
}

// Query, excitation, filters, centring, start, frames and stop of a board with two modules,
// command by command.
TEST_F(Hls, GoldenRunOfTwoChannels)
{
    e_sv_AppHooks h{};
    h.set_control = [](int code) { g_controls.push_back(code); };
    e_sv_install_app(&h);
    g_controls.clear();
    SimHlsBoard &m = board(1, {{0, "SMSTRF1UA-1234"}, {1, "SMITC1-1234"}});
    init({1});
    uint32_t slots[1] = {1}, found[1] = {0};
    // Both modules are found: mask 3 for channels 0 and 1.
    HLSQX01_query_channels(1, slots, nullptr, nullptr, nullptr, nullptr, nullptr, found, 0, 0);
    EXPECT_EQ(found[0], 3u);
    m.board.input_volts[2] = -0.5;
    filter_file("fir", {1, -1}, 1.0f);
    uint8_t *s = settings(1);
    // Channel 0 has the bridge module with excitation selection 1, sent as 8 V. Channel 2 is
    // plain, with 5 V, a fir stage decimating by 2, and a window of -1..1 at slope 2.
    put32(s, rec(0, HLS_REC_SB_SELECT), 1);
    stage(1, 2, 0, 2, "fir");
    putf(s, rec(2, HLS_REC_RATE), 100);
    put32(s, rec(2, HLS_REC_EXCITATION), 5);
    putf(s, ctr(2, HLS_CTR_LOW), -1);
    putf(s, ctr(2, HLS_CTR_HIGH), 1);
    putf(s, ctr(2, HLS_CTR_SLOPE), 2);
    mask(1, 1, (1u << 0) | (1u << 2));
    size_t at = m.transcript.size();
    HLSQX01_excite_channels(1u << 1, 1);
    HLSQX01_filter_channels(1u << 1, 1);
    HLSQX01_center_channels(1u << 1, 1);
    HLSQX01_enable_channels(1, 1u << 2);
    HLSQX01_set_channel_frame_size(1, 2, 10);
    HLSQX01_start_channels(1u << 1, 1, 1);
    DataFrame *f = HLSQX01_wait_frame(1, 2, 1.0f);
    ASSERT_NE(f, nullptr);
    DataFrame *e = HLSQX01_scale_frame(1, 2, 1, f);
    ASSERT_NE(e, nullptr);
    EXPECT_NEAR(static_cast<float *>(e->samples)[0], -1.0f, 0.01f);  // -0.5 V at 2 units per volt
    frame_free(e);
    frame_free(f);
    HLSQX01_stop_channels(1u << 1);
    rack->settle();
    Lines t(m.transcript.begin() + (long)at, m.transcript.end());
    // The opening commands in order: excitation, all channels stopped, taps, parameters (gain 1.0
    // sent as 0), clears of both masked channels, the stage, and a read of the set's parameters.
    Lines want = {
        "SET LUN=HLSS_AIN CHANNEL=0 EXCITATION_VOLTAGE=8",
        "SET LUN=HLSS_AIN CHANNEL=2 EXCITATION_VOLTAGE=5",
        "SET LUN=HLSS_AIN CHANNEL=ALL RUN=OFF FILTERING_RUN=OFF",
        "FILTER_SET_TAP LUN=HLSS_AIN COEFFICIENT_SET=0 TAP_INDEX=0 TAP_COEFFICIENT=1",
        "FILTER_SET_TAP LUN=HLSS_AIN COEFFICIENT_SET=0 TAP_INDEX=1 TAP_COEFFICIENT=-1",
        "FILTER_SET_PARAM LUN=HLSS_AIN COEFFICIENT_SET=0 FILTER_LENGTH=2 FILTER_GAIN=0.000000 FILTER_DELAY=0",
        "FILTER_CLEAR LUN=HLSS_AIN CHANNEL=0 FILTER_INDEX=ALL",
        "FILTER_CLEAR LUN=HLSS_AIN CHANNEL=2 FILTER_INDEX=ALL",
        "FILTER_SET LUN=HLSS_AIN CHANNEL=2 FILTER_INDEX=0 DECIMATION_FACTOR=2 COEFFICIENT_SET=0",
        "FILTER_GET_PARAM LUN=HLSS_AIN COEFFICIENT_SET=0 ",
    };
    ASSERT_GE(t.size(), want.size());
    EXPECT_EQ(Lines(t.begin(), t.begin() + (long)want.size()), want);
    // Centring: the bridge module's zero locate, the plain channel's widened window.
    EXPECT_EQ(matching(t, "CENTER"),
              (Lines{"CENTER LUN=HLSS_AIN CHANNEL=2 REQUESTED_FS_UPPER_LIMIT=0.505000 REQUESTED_FS_LOWER_LIMIT=-0.505000",
                     "CENTER LUN=HLSS_AIN CHANNEL=0 REQUESTED_FS_UPPER_LIMIT=0.001000 REQUESTED_FS_LOWER_LIMIT=-0.001000"}));
    // Channel 2's window -1..1 at 2 units per volt is ±0.5 V, widened by 0.005 to ±0.505. Only the
    // bridge channel is located, and its window is ±0.001 V.
    EXPECT_EQ(matching(t, "LOCATE"), (Lines{"LOCATE LUN=HLSS_AIN CHANNEL=0"}));
    EXPECT_EQ(matching(t, "RUN=ON"), (Lines{"SET LUN=HLSS_AIN CHANNEL=2 RUN_PORT=2 FILTERING_RUN=ON RUN=ON"}));
    EXPECT_EQ(t.back(), "SET LUN=HLSS_AIN CHANNEL=2 RUN=OFF FILTERING_RUN=OFF");
    // Every starter assumed the sample clock as its tasks want it: no switch.
    EXPECT_TRUE(g_controls.empty());
    e_sv_install_app(nullptr);
}

TEST_F(Hls, StartInRunModeThreeIsABadRequest)
{
    board(1);
    init({1});
    HLSQX01_enable_channels(1, 1);
    // Run mode 3 is neither run (1) nor sample (2).
    HLSQX01_start_channels(1u << 1, 3, 0);
    EXPECT_TRUE(logged("ERR_@ File Vesk/Applcatn/Hlsqx01_tasks"));
    // The board stays stopped.
    EXPECT_EQ(obj(1)->run_mode, 0u);
}

} // namespace

namespace {

// A bridge module whose configuration block is gone (its setup could not have one) has no
// excitation or gain selection: both read as unknown, nothing is read through the gap.
TEST_F(Hls, BridgeModuleWithoutItsConfigurationHasNoExcitationOrGain)
{
    board(1, {{2, "SMSTRF1UA-1234"}});
    init({1});
    // The module's data exist; only its configuration block is freed and nulled, so every reader
    // has to check for null.
    ASSERT_NE(obj(1)->sm_data[2], nullptr);
    free(obj(1)->sm_config[2]);
    obj(1)->sm_config[2] = nullptr;
    EXPECT_EQ(HLSQX01_sm_excitation_volts(1, 2), 0.0f);
    EXPECT_EQ(HLSQX01_sm_bridge_gain(1, 2), 0.0f);
    EXPECT_EQ(hls_sm_config_byte(1, 2, 129), 0);
    // Each reader returns 0, and the absent block is logged.
    EXPECT_TRUE(logged("ERR_@ File Vesk/Applcatn/Hlsqx01"));
}

} // namespace
