// The analog board channel devices on board objects of each kind: where the texts and
// full scale come from, the node's scale and analog output keys, the frames a poll
// publishes in each sample type, and the set-ups that are refused.
#include <math.h>

#include "board_fixture.h"
#include "modules/boardchan.h"
#include "modules/setups.h"
#include "vesk/e_sample.h"

namespace {

using board_test::BoardDeviceTest;

class BoardChan : public BoardDeviceTest {
protected:
    // A bridge board in slot 2 with channel 3 described and scaled.
    BrgBoard *bridge_ch3(bool analog_outputs = false)
    {
        BrgBoard *b = bridge(2);
        b->analog_outputs = analog_outputs;
        b->eng_slope[3] = 0.5f;
        b->eng_offset[3] = 1.0f;
        describe(rdsk_file_data(rdsk_find_file("\\system\\.Brg_2", RDSK_QUIET, nullptr)), 8 + 440 * 3, 7048 + 20 * 3,
                 "SG3", -2500.0f, 2500.0f);
        return b;
    }
    bool bridge_device(const char *type)
    {
        return set_up(setup_XDMS_BRIDGE, {{"Connector", "Brg_2"},
                                          {"DeviceID", "3"},
                                          {"SampleRate", "50"},
                                          {"odtype.0", type},
                                          {"onode.0", "1"},
                                          {"ID.0", "ignored"},
                                          {"FSMin", "-1"},
                                          {"FSMax", "1"}});
    }
};

TEST_F(BoardChan, BridgeFramesInEachSampleType)
{
    const std::vector<int16_t> counts = {0x1234, -0x100, 0x7FFF, -0x8000};
    struct Case {
        const char *type;
        float scale;
    } cases[] = {{"776", 128.0f}, {"784", 0.5f}, {"32", 0.5f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        BrgBoard *b = bridge_ch3();
        ASSERT_TRUE(bridge_device(c.type)) << new_log();
        DataNode *node = node_get(1, 0);
        EXPECT_EQ(node->sample_type, static_cast<uint32_t>(atoi(c.type)));
        // An int8 sample is the count's high byte: 256 counts to one step.
        EXPECT_EQ(node->scale, c.scale);
        EXPECT_EQ(node->offset, 1.0f);
        watch(1);
        EXPECT_EQ(slot_.poll(slot_.state), 0) << "nothing full yet";
        slot_.start(slot_.state);
        EXPECT_EQ(b->active_mask, 1u << 3);
        EXPECT_EQ(b->frame_size[3], 4u); // 50 / 12.5
        complete(b->fill[3], b->queue[3], counts);
        queue_frame(b->queue[3], counts);
        EXPECT_EQ(probe_.next(), nullptr);
        for (uint32_t seq = 0; seq < 2; ++seq) {
            ASSERT_EQ(slot_.poll(slot_.state), 1);
            DataFrame *f = probe_.next();
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->count, 4u);
            EXPECT_EQ(f->sequence, seq);
            if (node->sample_type == E_SAMPLE_INT8)
                EXPECT_EQ(values<int8_t>(f), (std::vector<int8_t>{0x12, -1, 0x7F, -0x80}));
            else if (node->sample_type == E_SAMPLE_INT16)
                EXPECT_EQ(values<int16_t>(f), counts);
            else
                EXPECT_EQ(values<float>(f), (std::vector<float>{1.0f + 0.5f * 0x1234, 1.0f - 128.0f,
                                                                1.0f + 0.5f * 0x7FFF, 1.0f - 0.5f * 0x8000}));
            frame_free(f);
        }
        EXPECT_EQ(slot_.poll(slot_.state), 0);
        slot_.stop(slot_.state);
        EXPECT_EQ(b->fill[3], nullptr);
        EXPECT_EQ(list_first(b->queue[3]), nullptr);
        EXPECT_TRUE(nothing_reported()) << new_log();
        drop_device();
        TearDown();
        SetUp();
    }
}

TEST_F(BoardChan, TextsAndFullScaleComeFromTheSettingsFile)
{
    bridge_ch3(true);
    ASSERT_TRUE(bridge_device("784")) << new_log();
    EXPECT_EQ(node_key(1, "ID"), "SG3");
    EXPECT_EQ(node_key(1, "Type"), "Strain");
    EXPECT_EQ(node_key(1, "Units"), "ue");
    EXPECT_EQ(node_key(1, "Description"), "Channel SG3");
    EXPECT_EQ(node_key(1, "FSMin"), "-2500");
    EXPECT_EQ(node_key(1, "FSMax"), "2500");
    // A bridge board with analog outputs: a data mode can address the channel.
    EXPECT_EQ(node_key(1, "AOMType"), "3");
    EXPECT_EQ(node_key(1, "Connector"), "Brg_2");
    EXPECT_EQ(node_key(1, "DeviceID"), "3");
}

// Each member reads its own records; only some can drive an analog output.
TEST_F(BoardChan, RecordsAndAnalogOutputKeysByMember)
{
    struct Case {
        const char *what;
        void (*setup)(void *, Profile *);
        uint32_t xdcr, amp; // channel 1's records
        const char *aom;
    } cases[] = {
        {"bridge without outputs", setup_XDMS_BRIDGE, 8 + 440, 7048 + 20, "(none)"},
        {"high level", setup_XDMS_HILEV, 8 + 100, 1608 + 24, "(none)"},
        {"smart-module high level 19", setup_XDMS_HLSS, 8 + 448, 7176 + 24, "2"},
        {"lite smart-module high level 4115", setup_XDMS_HLSS, 8 + 448, 7176 + 24, "(none)"},
        {"low level", setup_XDMS_LOLEV, 8 + 152, 1224 + 20, "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string what = c.what;
        const char *name = "Board_9";
        if (c.setup == setup_XDMS_BRIDGE) {
            bridge(9, 23, name)->eng_slope[1] = 2.0f;
        } else if (c.setup == setup_XDMS_HILEV) {
            highlevel(9, name)->eng_slope[1] = 2.0f;
        } else if (c.setup == setup_XDMS_HLSS) {
            smart(9, what.find("4115") != std::string::npos ? HLS_KIND_LITE : HLS_KIND_FULL, name)->cal1_slope[1] =
                2.0f;
        } else {
            lowlevel(9, name);
            LLBQX01_get_board(9)->eng_slope[1] = 2.0f;
        }
        uint8_t *set = rdsk_file_data(rdsk_find_file("\\system\\.Board_9", RDSK_QUIET, nullptr));
        describe(set, c.xdcr, c.amp, "C1", -10.0f, 10.5f);
        ASSERT_TRUE(set_up(c.setup, {{"Connector", name},
                                     {"DeviceID", "1"},
                                     {"SampleRate", "100"},
                                     {"odtype.0", "776"},
                                     {"onode.0", "2"}}))
            << new_log();
        EXPECT_EQ(node_key(2, "ID"), "C1");
        EXPECT_EQ(node_key(2, "FSMin"), "-10");
        EXPECT_EQ(node_key(2, "FSMax"), "10.5");
        EXPECT_EQ(node_key(2, "AOMType"), c.aom);
        EXPECT_EQ(node_get(2, 0)->scale, 512.0f);
        drop_device();
        TearDown();
        SetUp();
    }
}

TEST_F(BoardChan, ThermocoupleFullScaleByBoardKindAndValidityBytes)
{
    // The standard board's amplifier records lie at 3464, the isolated one's at 872.
    for (uint32_t kind : {17u, 21u}) {
        SCOPED_TRACE(kind);
        ITBQX01_Board *b = thermocouple(4, kind, "TC_4", 4104);
        b->eng_slope[2] = 2.0f;
        b->eng_offset[2] = 0.5f;
        uint8_t *set = rdsk_file_data(rdsk_find_file("\\system\\.TC_4", RDSK_QUIET, nullptr));
        describe(set, 8 + 108 * 2, 872 + 20 * 2, "T2", -100.0f, 100.0f);
        put_f32(set, 3464 + 20 * 2, -200.0f);
        put_f32(set, 3464 + 20 * 2 + 4, 1200.0f);
        ASSERT_TRUE(set_up(setup_XDMS_ISOTC, {{"Connector", "TC_4"},
                                              {"DeviceID", "2"},
                                              {"SampleRate", "37.5"},
                                              {"odtype.0", "32"},
                                              {"onode.0", "0"}}))
            << new_log();
        EXPECT_EQ(node_key(0, "FSMin"), kind == 17 ? "-100" : "-200");
        EXPECT_EQ(node_key(0, "FSMax"), kind == 17 ? "100" : "1200");
        watch(0);
        slot_.start(slot_.state);
        ASSERT_NE(b->fill[2], nullptr);
        ASSERT_NE(b->fill[2]->valid, nullptr) << "thermocouple frames carry validity bytes";
        // An open circuit reads -1000000: published, marked invalid.
        complete(b->fill[2], b->queue[2], std::vector<float>{1.0f, -1000000.0f, 3.0f});
        ASSERT_EQ(slot_.poll(slot_.state), 1);
        DataFrame *f = probe_.next();
        ASSERT_NE(f, nullptr);
        ASSERT_NE(f->valid, nullptr);
        EXPECT_EQ(values<float>(f)[0], 2.5f);
        EXPECT_EQ(values<float>(f)[2], 6.5f);
        EXPECT_EQ(std::vector<uint8_t>(f->valid, f->valid + 3), (std::vector<uint8_t>{0, 1, 0}));
        frame_free(f);
        EXPECT_TRUE(nothing_reported()) << new_log();
        drop_device();
        TearDown();
        SetUp();
    }
}

TEST_F(BoardChan, RefusedSetUpsInstallNothing)
{
    struct Case {
        const char *what;
        void (*setup)(void *, Profile *);
        const char *connector, *channel, *type;
        bool no_settings;
        uint32_t file_size; // 0: the board's own
    } cases[] = {
        {"no such slot", setup_XDMS_BRIDGE, "Brg_8", "0", "784", false, 0},
        {"no settings file", setup_XDMS_BRIDGE, "Brg_2", "0", "784", true, 0},
        {"channel beyond the records", setup_XDMS_BRIDGE, "Brg_2", "16", "784", false, 0},
        {"settings file cut short", setup_XDMS_BRIDGE, "Brg_2", "0", "784", false, 7000},
        {"int32 is no board sample", setup_XDMS_BRIDGE, "Brg_2", "0", "800", false, 0},
        {"thermocouple on a bridge slot", setup_XDMS_ISOTC, "Brg_2", "0", "32", false, 0},
        {"bridge on a lite board: channel 4", setup_XDMS_BRIDGE, "Brg_2", "4", "784", false, 0},
        {"negative channel", setup_XDMS_BRIDGE, "Brg_2", "-1", "784", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const bool lite = std::string(c.what).find("lite") != std::string::npos;
        if (c.no_settings) {
            slot(2, 23, "Brg_2", 0);
            object<BrgBoard>(
                2, [](BrgBoard *o) { return ptrs(o->queue, BRG_CHANNELS); },
                [](BrgBoard *o) { return ptrs(o->fill, BRG_CHANNELS); })
                ->channel_count = 16;
        } else {
            bridge(2, lite ? 4119 : 23, "Brg_2", c.file_size ? c.file_size : static_cast<uint32_t>(BRG_SETTINGS_SIZE));
        }
        EXPECT_FALSE(set_up(c.setup, {{"Connector", c.connector},
                                      {"DeviceID", c.channel},
                                      {"SampleRate", "100"},
                                      {"odtype.0", c.type},
                                      {"onode.0", "3"}}));
        EXPECT_EQ(slot_.state, nullptr);
        EXPECT_NE(new_log().find("ERR_@ File "), std::string::npos) << new_log();
        // Nothing was told to the node.
        EXPECT_EQ(node_get(3, 0)->sample_type, 0u);
        EXPECT_EQ(prof_get(node_get(3, 0)->profile, "ID"), nullptr);
        TearDown();
        SetUp();
    }
}

} // namespace
