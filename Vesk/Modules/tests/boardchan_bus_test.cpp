// The bus board channel device on bus board objects: where the texts and full scale come
// from for each board kind, the validity bytes, the frames a poll publishes in each
// sample type, and the set-ups and starts that are refused.
#include <math.h>

#include "applcatn/vbbqx01.h"
#include "board_fixture.h"
#include "modules/boardchan.h"
#include "modules/setups.h"
#include "vesk/e_sample.h"

namespace {

using board_test::BoardDeviceTest;

// Kinds 18 and 4114 keep 254 channels behind a 64-byte head; the others 128 behind 32.
bool pcm(uint32_t kind) { return kind == 18 || kind == 4114; }
uint32_t xdcr_of(uint32_t kind, uint32_t ch) { return (pcm(kind) ? 64 : 32) + 295 * ch; }
uint32_t amp_of(uint32_t kind, uint32_t ch) { return (pcm(kind) ? 74996 : 37792) + 28 * ch; }
uint32_t file_size(uint32_t kind) { return pcm(kind) ? 75000 + 28 * 254 : 37792 + 28 * 128; }

class BusChan : public BoardDeviceTest {
protected:
    // A bus board of the kind in slot 5, its settings file of size bytes (the board's own
    // when 0, none when no_file); channel ch of the channel type, scaled.
    VBBQX01_Board *bus(uint32_t kind, uint32_t ch, uint32_t type, uint32_t size = 0, bool no_file = false)
    {
        slot(5, kind, "Bus_5", no_file ? 0 : size ? size : file_size(kind));
        auto *b = object<VBBQX01_Board>(
            5, [](VBBQX01_Board *o) { return ptrs(o->queue, VBB_CHANNELS_MAX); },
            [](VBBQX01_Board *o) { return ptrs(o->fill, VBB_CHANNELS_MAX); });
        b->kind = kind;
        b->channel_count = pcm(kind) ? 254 : 128;
        if (ch < VBB_CHANNELS_MAX) {
            b->type[ch] = type;
            b->size[ch] = static_cast<uint8_t>(type == 32 || type == 288 || type == 800 ? 4
                                               : type == 272 || type == 784        ? 2
                                                                                   : 1);
            b->eng_slope[ch] = 0.25f;
            b->eng_offset[ch] = -3.0f;
            b->cal_slope[ch] = 10.0f;
            b->cal_offset[ch] = 1.0f;
        }
        return b;
    }
    uint8_t *settings() { return rdsk_file_data(rdsk_find_file("\\system\\.Bus_5", RDSK_QUIET, nullptr)); }
    void has_valid(uint32_t kind, uint32_t ch, uint32_t v) { memcpy(settings() + xdcr_of(kind, ch) + 264, &v, 4); }
    bool device(const char *channel, const char *type, const char *rate = "50", const char *connector = "Bus_5")
    {
        return set_up(setup_XDMS_VBUS, {{"Connector", connector},
                                        {"DeviceID", channel},
                                        {"SampleRate", rate},
                                        {"odtype.0", type},
                                        {"onode.0", "1"},
                                        {"ID", "ignored"},
                                        {"FSMin", "-1"},
                                        {"FSMax", "1"}});
    }
    void next_case()
    {
        drop_device();
        TearDown();
        SetUp();
    }
};

// The board kind of the slot selects the records; the node's scale is the board's slope
// whatever the sample type (no factor for int8: a bus byte is a value of its own).
TEST_F(BusChan, TextsAndFullScaleFromTheRecordsOfTheSlotsKind)
{
    struct Case {
        uint32_t kind, ch;
        const char *type;
    } cases[] = {{18, 200, "776"}, {4114, 3, "32"}, {3, 127, "784"}, {513, 0, "264"}, {254, 40, "800"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " channel " << c.ch);
        bus(c.kind, c.ch, static_cast<uint32_t>(atoi(c.type)));
        // The other layout's records of the channel hold other values: reading them is a
        // fault. Written first: they may overlap the right ones.
        const uint32_t other = pcm(c.kind) ? 3 : 18;
        if (amp_of(other, c.ch) + 8 <= file_size(c.kind))
            describe(settings(), xdcr_of(other, c.ch), amp_of(other, c.ch), "WRONG", 1.0f, 2.0f);
        describe(settings(), xdcr_of(c.kind, c.ch), amp_of(c.kind, c.ch), "RPM", -50.0f, 8000.0f);
        // A bus channel's ID takes the 32 bytes before the units; the record has no type.
        put_text(settings(), xdcr_of(c.kind, c.ch), "Engine.Speed.Front.Left");
        ASSERT_TRUE(device(std::to_string(c.ch).c_str(), c.type)) << new_log();
        EXPECT_EQ(node_key(1, "ID"), "Engine.Speed.Front.Left");
        EXPECT_EQ(node_key(1, "Type"), "");
        EXPECT_EQ(node_key(1, "Units"), "ue");
        EXPECT_EQ(node_key(1, "Description"), "Channel RPM");
        EXPECT_EQ(node_key(1, "FSMin"), "-50");
        EXPECT_EQ(node_key(1, "FSMax"), "8000");
        EXPECT_EQ(node_key(1, "AOMType"), "(none)");
        DataNode *node = node_get(1, 0);
        EXPECT_EQ(node->sample_type, static_cast<uint32_t>(atoi(c.type)));
        EXPECT_EQ(node->scale, 0.25f);
        EXPECT_EQ(node->offset, -3.0f);
        EXPECT_TRUE(nothing_reported()) << new_log();
        next_case();
    }
}

// A description that fills its field ends where the channel's rate begins.
TEST_F(BusChan, DescriptionStopsAtTheEndOfItsField)
{
    bus(3, 2, 784);
    uint8_t *set = settings();
    describe(set, xdcr_of(3, 2), amp_of(3, 2), "X", 0.0f, 1.0f);
    memset(set + xdcr_of(3, 2) + 48, 'd', 32);
    memcpy(set + xdcr_of(3, 2) + 80, "RATE", 4);
    ASSERT_TRUE(device("2", "784")) << new_log();
    EXPECT_EQ(node_key(1, "Description"), std::string(32, 'd'));
}

// Frames are of the sample width, with a validity byte per sample when the channel's
// record says so; the enable names word channel / 32 and bit channel mod 32.
TEST_F(BusChan, FrameWidthValidityBytesAndEnableMask)
{
    struct Case {
        uint32_t kind, ch, type, valid_word;
        bool valid;
        uint32_t word, bit;
    } cases[] = {
        {3, 37, 784, 1, true, 1, 5},       {3, 37, 784, 0, false, 1, 5},  {18, 253, 776, 0x10000, true, 7, 29},
        {4114, 0, 800, 0, false, 0, 0},    {513, 31, 264, 7, true, 0, 31},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " channel " << c.ch << " type " << c.type);
        VBBQX01_Board *b = bus(c.kind, c.ch, c.type);
        has_valid(c.kind, c.ch, c.valid_word);
        ASSERT_TRUE(device(std::to_string(c.ch).c_str(), std::to_string(c.type).c_str())) << new_log();
        watch(1);
        EXPECT_EQ(slot_.poll(slot_.state), 0) << "nothing full yet";
        slot_.start(slot_.state);
        ASSERT_NE(b->fill[c.ch], nullptr);
        EXPECT_EQ(b->fill[c.ch]->capacity, 4u); // 50 / 12.5
        EXPECT_EQ(b->fill[c.ch]->valid != nullptr, c.valid);
        EXPECT_EQ(b->frame_size[c.ch], 4u);
        for (uint32_t w = 0; w < 8; ++w)
            EXPECT_EQ(b->active_mask[w], w == c.word ? 1u << c.bit : 0u) << "word " << w;
        // Published as read: the bytes of the board's samples, the validity bytes kept.
        const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        const size_t width = c.type == 800 ? 4 : c.type == 784 ? 2 : 1;
        DataFrame *&fill = b->fill[c.ch];
        memcpy(fill->samples, bytes.data(), 4 * width);
        if (fill->valid)
            memcpy(fill->valid, "\0\1\0\1", 4);
        fill->count = 4;
        list_append(b->queue[c.ch], fill);
        fill = nullptr;
        ASSERT_EQ(slot_.poll(slot_.state), 1);
        DataFrame *f = probe_.next();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->count, 4u);
        EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(f->samples), static_cast<uint8_t *>(f->samples) + 4 * width),
                  std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(4 * width)));
        ASSERT_EQ(f->valid != nullptr, c.valid);
        if (f->valid) {
            EXPECT_EQ(std::vector<uint8_t>(f->valid, f->valid + 4), (std::vector<uint8_t>{0, 1, 0, 1}));
        }
        frame_free(f);
        EXPECT_TRUE(nothing_reported()) << new_log();
        next_case();
    }
}

// A float32 node: a float channel is scaled in place with calibration set 1, a channel of
// another type becomes a new float frame; both keep the sample count and the sequence.
TEST_F(BusChan, Float32FramesKeepCountAndSequence)
{
    struct Case {
        uint32_t channel_type;
        bool valid;
    } cases[] = {{32, false}, {32, true}, {784, false}, {784, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "channel type " << c.channel_type << " valid " << c.valid);
        VBBQX01_Board *b = bus(3, 9, c.channel_type);
        has_valid(3, 9, c.valid ? 1 : 0);
        ASSERT_TRUE(device("9", "32", "37.5")) << new_log();
        watch(1);
        slot_.start(slot_.state);
        ASSERT_NE(b->fill[9], nullptr);
        ASSERT_EQ(b->fill[9]->capacity, 3u);
        if (c.channel_type == 32) {
            complete(b->fill[9], b->queue[9], std::vector<float>{1.0f, -2.0f, 0.5f});
            queue_frame(b->queue[9], std::vector<float>{3.0f, 4.0f, 5.0f}, c.valid);
        } else {
            complete(b->fill[9], b->queue[9], std::vector<int16_t>{4, -8, 400});
            queue_frame(b->queue[9], std::vector<int16_t>{0, 1, -32768}, c.valid);
        }
        if (c.valid)
            static_cast<DataFrame *>(b->queue[9]->last)->valid[1] = 1;
        const std::vector<std::vector<float>> expect =
            c.channel_type == 32
                ? std::vector<std::vector<float>>{{11.0f, -19.0f, 6.0f}, {31.0f, 41.0f, 51.0f}}
                : std::vector<std::vector<float>>{{-2.0f, -5.0f, 97.0f}, {-3.0f, -2.75f, -8195.0f}};
        for (uint32_t seq = 0; seq < 2; ++seq) {
            ASSERT_EQ(slot_.poll(slot_.state), 1);
            DataFrame *f = probe_.next();
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->count, expect[seq].size());
            EXPECT_EQ(f->sequence, seq);
            EXPECT_EQ(values<float>(f), expect[seq]);
            if (c.valid && seq == 1) {
                ASSERT_NE(f->valid, nullptr);
                EXPECT_EQ(std::vector<uint8_t>(f->valid, f->valid + 3), (std::vector<uint8_t>{0, 1, 0}));
            }
            frame_free(f);
        }
        EXPECT_EQ(slot_.poll(slot_.state), 0);
        EXPECT_EQ(probe_.next(), nullptr);
        slot_.stop(slot_.state);
        EXPECT_EQ(b->fill[9], nullptr);
        EXPECT_EQ(list_first(b->queue[9]), nullptr);
        EXPECT_TRUE(nothing_reported()) << new_log();
        next_case();
    }
}

TEST_F(BusChan, RefusedSetUpsInstallNothing)
{
    struct Case {
        const char *what;
        uint32_t kind;
        const char *connector, *channel, *type;
        bool no_file;
        uint32_t size;          // 0: the board's own
        uint32_t channel_count; // 0: the board's own
    } cases[] = {
        {"no such slot", 3, "Bus_6", "0", "784", false, 0, 0},
        {"no settings file", 3, "Bus_5", "0", "784", true, 0, 0},
        {"channel beyond the records of a 128-channel file", 3, "Bus_5", "128", "784", false, 0, 0},
        {"channel beyond the records of a 254-channel file", 18, "Bus_5", "254", "784", false, 0, 0},
        {"settings file cut short", 18, "Bus_5", "200", "784", false, 80000, 0},
        {"settings file of the other layout", 18, "Bus_5", "253", "784", false, 37792 + 28 * 128, 0},
        {"negative channel", 3, "Bus_5", "-1", "784", false, 0, 0},
        {"float64 is no bus sample", 3, "Bus_5", "0", "64", false, 0, 0},
        {"int64 is no bus sample", 3, "Bus_5", "0", "832", false, 0, 0},
        {"uint16 big-endian is no bus sample", 3, "Bus_5", "0", "4368", false, 0, 0},
        {"channel the board does not have", 3, "Bus_5", "9", "784", false, 0, 8},
        {"no bus board in the slot", 23, "Bus_5", "0", "784", false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VBBQX01_Board *b = bus(c.kind, 0, 784, c.size, c.no_file);
        if (c.channel_count)
            b->channel_count = c.channel_count;
        EXPECT_FALSE(device(c.channel, c.type, "50", c.connector));
        EXPECT_EQ(slot_.state, nullptr);
        EXPECT_NE(new_log().find("ERR_@ File "), std::string::npos) << new_log();
        // Nothing was told to the node.
        EXPECT_EQ(node_get(1, 0)->sample_type, 0u);
        EXPECT_EQ(prof_get(node_get(1, 0)->profile, "ID"), nullptr);
        next_case();
    }
}

// The board writes its channel's samples at its own width: a node of another width would
// read or be written past its frames. Only a float node converts any width.
TEST_F(BusChan, StartRefusesANodeWidthTheChannelDoesNotDeliver)
{
    struct Case {
        uint32_t channel_type;
        const char *node_type;
        bool refused;
    } cases[] = {{800, "784", true}, {776, "800", true}, {272, "784", false}, {264, "32", false},
                 {800, "32", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel_type << " node " << c.node_type);
        VBBQX01_Board *b = bus(3, 4, c.channel_type);
        ASSERT_TRUE(device("4", c.node_type)) << new_log();
        slot_.start(slot_.state);
        EXPECT_EQ(b->fill[4] == nullptr, c.refused);
        EXPECT_EQ(b->active_mask[0], c.refused ? 0u : 1u << 4);
        EXPECT_EQ(new_log().find("ERR_@ File ") != std::string::npos, c.refused) << new_log();
        next_case();
    }
}

} // namespace
