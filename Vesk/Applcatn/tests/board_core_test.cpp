// The board modules' shared core on a board of its own: the channel frames a board fills and
// hands on numbered, the checks before each operation (reported under the module's source
// name), the scales, a board stopped by a data error, and the wait for one sample of each
// board.
#include "../src/boards/frames.h"

#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "vbus/e_server.h"
#include "vesk/testing/board_rack.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/logbook.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSlot = 5, kKind = 77, kChannels = 3;
constexpr char kToySource[] = "Vesk/Applcatn/Toyqx01";

// A board record named as every board module names its frame fields.
struct ToyBoard {
    ToyBoard *self;
    uint32_t channel_count;
    uint16_t frames_closed;
    uint32_t frame_size[4];
    List *queue[4];
    DataFrame *fill[4];
    uint32_t sequence[4];
    uint32_t decimation[4], countdown[4];
    float eng_slope[4], eng_offset[4], volt_slope[4], volt_offset[4];
    uint16_t data_error;
};

int g_refusals = 0;

struct ToyFrames : boards::FrameTraits<ToyBoard> {
    static constexpr const char *kSource = kToySource;
    static constexpr int kWaitMs = 5000;
    static constexpr auto kSlope = &ToyBoard::eng_slope;
    static constexpr auto kOffset = &ToyBoard::eng_offset;
    static constexpr auto kSlope2 = &ToyBoard::volt_slope;
    static constexpr auto kOffset2 = &ToyBoard::volt_offset;
    static ToyBoard *board(uint32_t slot)
    {
        return boards::board_of<ToyBoard>(slot, [](uint32_t kind) { return kind == kKind; }, kSource);
    }
    static bool halted(const ToyBoard *b) { return b->data_error != 0; }
    static void refuse(uint32_t) { g_refusals++; }
};
using Toy = boards::ChannelFrames<ToyFrames>;

class BoardCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        sv = vesk::testing::make_server();
        sys_set_server(sv);
        logbook.assign(E_LOGBOOK_SIZE, 0);
        e_sv_logbook_attach(logbook.data());
        e_sv_logbook_reset();
        sys_clear_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
        // Keeps the main loop's passes short and its clock stepped.
        rack = std::make_unique<vesk::testing::BoardRack>(sv);
        g_refusals = 0;
        b = boards::new_board<ToyBoard>(kSlot, [](uint32_t) { return true; }, kToySource);
        ASSERT_NE(b, nullptr);
        b->channel_count = kChannels;
        b->frames_closed = 1;
        for (uint32_t ch = 0; ch < 4; ch++) {
            b->queue[ch] = list_new();
            b->decimation[ch] = 1;
        }
        Sys_SlotArray[kSlot].kind = kKind;
        Sys_SlotArray[kSlot].object = b;
    }
    void TearDown() override
    {
        for (uint32_t ch = 0; ch < 4; ch++) {
            frame_drop_all(b->queue[ch], &b->fill[ch]);
            list_free(b->queue[ch]);
        }
        free(b);
        Sys_SlotArray[kSlot] = BoardSlot{};
        sys_clear_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
        rack.reset();
        e_sv_logbook_attach(nullptr);
        sys_set_server(nullptr);
        vesk::testing::free_server(sv);
    }
    // Whether the module reported a fault since the last look; the log is emptied.
    bool reported()
    {
        const bool r = vesk::testing::log_text().find(std::string("ERR_@ File ") + kToySource) != std::string::npos;
        e_sv_logbook_reset();
        return r;
    }
    // A wait ran into its time-out (the slot is named as a bad one).
    static bool timed_out() { return vesk::testing::log_text().find("ERR_BA_") != std::string::npos; }
    static void counts(ToyBoard *board, uint32_t ch, std::vector<int16_t> v)
    {
        boards::fill_counts(board, ch, static_cast<uint32_t>(2 * v.size()), v.data());
    }
    static std::vector<int16_t> samples(const DataFrame *f)
    {
        const auto *p = static_cast<const int16_t *>(f->samples);
        return std::vector<int16_t>(p, p + f->count);
    }

    e_Server *sv = nullptr;
    std::unique_ptr<vesk::testing::BoardRack> rack;
    std::vector<uint8_t> logbook;
    ToyBoard *b = nullptr;
};

// Counts fill frames of the size set, one kept in every decimation-th across blocks; full
// frames are read in order, numbered from 0, and a flush ends the filling.
TEST_F(BoardCore, FramesFillDecimateAndAreReadNumberedInOrder)
{
    struct Case {
        uint32_t decimation;
        std::vector<std::vector<int16_t>> blocks;
        std::vector<std::vector<int16_t>> frames;
        std::vector<int16_t> left; // the frame still filling
    } cases[] = {
        {1, {{1, 2, 3}, {4, 5, 6, 7}}, {{1, 2, 3}, {4, 5, 6}}, {7}},
        {3, {{1, 2, 3, 4}, {5, 6, 7, 8, 9, 10}}, {{1, 4, 7}}, {10}},
        {2, {{1}, {2}, {3}, {4}, {5}, {6}}, {{1, 3, 5}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.decimation);
        b->decimation[1] = c.decimation;
        b->countdown[1] = 0;
        b->sequence[1] = 0;
        Toy::set_size(kSlot, 1, 3);
        for (const auto &block : c.blocks)
            counts(b, 1, block);
        for (size_t n = 0; n < c.frames.size(); n++) {
            DataFrame *f = Toy::read(kSlot, 1);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(samples(f), c.frames[n]);
            EXPECT_EQ(f->sequence, n);
            frame_free(f);
        }
        EXPECT_EQ(Toy::read(kSlot, 1), nullptr);
        EXPECT_EQ(b->fill[1] ? samples(b->fill[1]) : std::vector<int16_t>{}, c.left);
        Toy::flush(kSlot, 1);
        EXPECT_EQ(b->fill[1], nullptr);
        counts(b, 1, {9, 9, 9});
        EXPECT_EQ(b->fill[1], nullptr) << "a flushed channel makes no frames until a size is set";
        EXPECT_FALSE(reported());
    }
}

// Each operation checks the slot's board and the channel first and reports a bad one under
// the module's own name, touching nothing; a frame handed in must be a sound one.
TEST_F(BoardCore, OperationsRefuseWhatTheBoardDoesNotHave)
{
    DataFrame broken{};
    broken.self = nullptr;
    struct Case {
        const char *what;
        uint32_t slot, ch;
        DataFrame *frame;
    } cases[] = {
        {"a channel beyond the board's", kSlot, kChannels, nullptr},
        {"a slot of another kind", kSlot + 1, 0, nullptr},
        {"a slot beyond the table", SYS_SLOT_COUNT, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Toy::set_size(c.slot, c.ch, 8);
        EXPECT_TRUE(reported());
        EXPECT_EQ(b->frames_closed, 1) << "no frames opened";
        EXPECT_EQ(Toy::read(c.slot, c.ch), nullptr);
        EXPECT_TRUE(reported());
        float slope = -1, offset = -1;
        Toy::get_scale(c.slot, c.ch, &slope, &offset);
        EXPECT_TRUE(reported());
        EXPECT_EQ(slope, -1);
        EXPECT_EQ(Toy::wait(c.slot, c.ch, 10.0f), nullptr);
        EXPECT_FALSE(timed_out()) << "the wait ends at once";
        EXPECT_TRUE(reported());
    }
    Toy::set_frame(kSlot, 0, nullptr);
    EXPECT_TRUE(reported());
    Toy::set_frame(kSlot, 0, &broken);
    EXPECT_TRUE(reported());
    EXPECT_EQ(b->fill[0], nullptr);
    // A sound frame replaces the one the channel was filling.
    DataFrame *first = frame_new(4, 2, 0), *second = frame_new(4, 2, 0);
    Toy::set_frame(kSlot, 0, first);
    Toy::set_frame(kSlot, 0, second);
    EXPECT_EQ(b->fill[0], second);
    EXPECT_FALSE(reported());
}

// Set 1 scales counts to engineering units, set 2 to volts; any other set is refused. The
// int8 form keeps each count's high byte.
TEST_F(BoardCore, ScalesAndTheHighByteOfCounts)
{
    b->eng_slope[2] = 0.5f;
    b->eng_offset[2] = 1.0f;
    b->volt_slope[2] = 2.0f;
    b->volt_offset[2] = -1.0f;
    DataFrame *in = frame_new(3, 2, 0);
    const int16_t v[3] = {-256, 2, 0x7F01};
    memcpy(in->samples, v, sizeof v);
    in->count = 3;
    in->sequence = 9;
    struct Case {
        uint32_t set;
        std::vector<float> out;
    } cases[] = {{1, {-127.0f, 2.0f, 16257.5f}}, {2, {-513.0f, 3.0f, 65025.0f}}, {3, {}}, {0, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set);
        DataFrame *out = Toy::scale_frame(kSlot, 2, c.set, in);
        if (c.out.empty()) {
            EXPECT_EQ(out, nullptr);
            EXPECT_TRUE(reported());
            continue;
        }
        ASSERT_NE(out, nullptr);
        const auto *f = static_cast<const float *>(out->samples);
        EXPECT_EQ(std::vector<float>(f, f + out->count), c.out);
        EXPECT_EQ(out->sequence, 9u);
        frame_free(out);
    }
    float slope = 0, offset = 0;
    Toy::get_scale(kSlot, 2, &slope, &offset);
    EXPECT_EQ(slope, 0.5f);
    EXPECT_EQ(offset, 1.0f);
    Toy::get_scale(kSlot, 2, nullptr, nullptr); // nothing wanted, nothing written
    DataFrame *high = Toy::frame_to_int8(kSlot, 2, in);
    ASSERT_NE(high, nullptr);
    const auto *h = static_cast<const int8_t *>(high->samples);
    EXPECT_EQ(std::vector<int8_t>(h, h + high->count), (std::vector<int8_t>{-1, 0, 0x7F}));
    frame_free(high);
    EXPECT_EQ(Toy::frame_to_int8(kSlot, 2, nullptr), nullptr);
    EXPECT_TRUE(reported());
    frame_free(in);
}

// After a data error a board's frames are refused as its module says, and a wait for one
// ends at once instead of running into its time-out.
TEST_F(BoardCore, ABoardStoppedByADataErrorRefusesItsFrames)
{
    Toy::set_size(kSlot, 0, 2);
    counts(b, 0, {1, 2});
    b->data_error = 1;
    EXPECT_EQ(Toy::read(kSlot, 0), nullptr);
    EXPECT_EQ(g_refusals, 1);
    EXPECT_EQ(Toy::wait(kSlot, 0, 30.0f), nullptr);
    EXPECT_EQ(g_refusals, 2);
    EXPECT_FALSE(timed_out());
    EXPECT_FALSE(reported());
    b->data_error = 0;
    DataFrame *f = Toy::wait(kSlot, 0, 30.0f);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(samples(f), (std::vector<int16_t>{1, 2}));
    frame_free(f);
}

// One sample of each board: a mask without a board is a bad request, boards that have
// taken theirs end the wait, and a board stopped by a data error is told and not waited for.
TEST_F(BoardCore, SampleWaitEndsWhenEveryBoardHasTakenItsSample)
{
    EXPECT_FALSE(boards::sample_boards(
        kToySource, 1u << (kSlot + 1), 5000, ToyFrames::board, [](ToyBoard *) { return 100.0f; },
        [](uint32_t) { return true; }));
    EXPECT_TRUE(reported());
    float readied = 0;
    EXPECT_TRUE(boards::sample_boards(
        kToySource, 1u << kSlot, 5000, ToyFrames::board,
        [&](ToyBoard *board) {
            readied = static_cast<float>(board->channel_count);
            return 100.0f;
        },
        [](uint32_t slot) { return slot == kSlot; }));
    EXPECT_EQ(readied, 3.0f);
    EXPECT_FALSE(reported());
    EXPECT_TRUE(boards::await_samples(kToySource, 1u << kSlot, 100.0f, 5000,
                                      [](uint32_t slot) { return boards::data_error_ends_wait(kToySource, slot); }));
    EXPECT_TRUE(reported());
}

} // namespace
