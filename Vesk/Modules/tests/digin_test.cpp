// The digital input devices on board objects: bit channels of an input word, the counter
// records by sub-device, the sample type and mode pairs, the universal board's device
// arrays and the processor board's ratio mode.
#include <math.h>

#include "board_fixture.h"
#include "modules/boardchan.h"
#include "modules/setups.h"
#include "vesk/e_sample.h"

namespace {

using board_test::BoardDeviceTest;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Drives the board set-up functions through slot_ and a profile built from key pairs. The boards
// and their frames come from BoardDeviceTest helpers such as processor, dio, universal, describe,
// complete and queue_frame.
class DigIn : public BoardDeviceTest {
protected:
    // Builds a profile from the pairs in order, points slot_.self at slot_, runs the set-up and
    // deletes the profile straight after. Success is judged only by whether the set-up left
    // slot_.state non-null.
    bool set_up_pairs(void (*setup)(void *, Profile *), const Pairs &keys)
    {
        Profile *p = prof_new();
        for (const auto &k : keys)
            prof_set(p, k.first.c_str(), k.second.c_str());
        slot_.self = &slot_;
        setup(&slot_, p);
        prof_delete(p);
        return slot_.state != nullptr;
    }
    // Three bit channels on nodes 0 to 2: bits 1, 16 and 5 of the word.
    static Pairs bits(const char *connector, const char *bank = nullptr)
    {
        Pairs k = {{"Connector", connector}, {"SampleRate", "50"}, {"NumIDs", "3"},
                   {"Type", "Digital"},      {"Units", "state"},  {"FSMin", "0"},
                   {"FSMax", "1"},           {"Description", "not used"}};
        if (bank)
            k.push_back({"BankIndex", bank});
        const char *bit[] = {"1", "16", "5"};
        for (int i = 0; i < 3; ++i) {
            const std::string n = std::to_string(i);
            k.push_back({"onode." + n, n});
            k.push_back({"odtype." + n, "264"});
            k.push_back({"Bit." + n, bit[i]});
            k.push_back({"ID." + n, "D" + n});
        }
        return k;
    }
    // Replaces the value of the first pair with this key, or appends the pair when none has it.
    static void set_key(Pairs &k, const std::string &key, const std::string &value)
    {
        for (auto &p : k)
            if (p.first == key) {
                p.second = value;
                return;
            }
        k.push_back({key, value});
    }
    // Removes only the first pair with this key; an absent key leaves the list unchanged.
    static void drop_key(Pairs &k, const std::string &key)
    {
        for (auto it = k.begin(); it != k.end(); ++it)
            if (it->first == key) {
                k.erase(it);
                return;
            }
    }
    // Looks up the board's settings file "\system\.<name>" quietly and returns its data, into
    // which describe() writes the channel's records.
    uint8_t *settings(const char *name)
    {
        return rdsk_file_data(rdsk_find_file((std::string("\\system\\.") + name).c_str(), RDSK_QUIET, nullptr));
    }
};

// One word frame gives one byte frame per bit channel, with the word frame's sequence.
TEST_F(DigIn, BitChannelsOfTheProcessorBoardAndOfADioBank)
{
    // Bit 1 is set in words 0 and 3, bit 16 in words 1 and 3, and bit 5 in words 2 and 3. These
    // give the want rows below.
    const std::vector<uint16_t> words = {0x0001, 0x8000, 0x0010, 0xFFFF};
    // The same run on the processor board and on bank 2 of a DIO board, with TearDown and SetUp at
    // the end so the second pass starts clean.
    for (bool on_dio : {false, true}) {
        SCOPED_TRACE(on_dio ? "DIO bank 2" : "processor board");
        List **queue;
        DataFrame **fill;
        if (on_dio) {
            DioBoard *b = dio(5);
            queue = &b->banks[2].input_queue;
            fill = &b->banks[2].input_fill;
            ASSERT_TRUE(set_up_pairs(setup_XDMS_DIOBWI, bits("DIO_5", "2"))) << new_log();
        } else {
            MPB_E10_Board *b = processor(0);
            queue = &b->input_queue;
            fill = &b->input_fill;
            ASSERT_TRUE(set_up_pairs(setup_XDMS_DIGBWI, bits("MPB_0"))) << new_log();
        }
        for (long n = 0; n < 3; ++n) {
            DataNode *node = node_get(n, 0);
            EXPECT_EQ(node->sample_type, static_cast<uint32_t>(E_SAMPLE_UINT8));
            EXPECT_EQ(node->scale, 1.0f);
            EXPECT_EQ(node->offset, 0.0f);
            EXPECT_EQ(node_key(n, "ID"), "D" + std::to_string(n));
            // Set-up replaces the profile's Description with its own text built from the ID.
            EXPECT_EQ(node_key(n, "Description"), "Dig BWI D" + std::to_string(n));
            EXPECT_EQ(node_key(n, "Units"), "state");
            EXPECT_EQ(node_key(n, "FSMax"), "1");
        }
        vesk::testing::FrameProbe probes[3];
        for (long n = 0; n < 3; ++n)
            probes[n].attach(node_get(n, 0));
        // Before start no frame is ready, so poll reports 0.
        EXPECT_EQ(slot_.poll(slot_.state), 0);
        slot_.start(slot_.state);
        // complete() finishes the frame in the fill slot and queue_frame adds a second. Two polls
        // then each deliver one frame to all three channels, with sequences 0 and 1.
        complete(*fill, *queue, words);
        queue_frame(*queue, words);
        const std::vector<uint8_t> want[3] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
        for (uint32_t seq = 0; seq < 2; ++seq) {
            ASSERT_EQ(slot_.poll(slot_.state), 3);
            for (int n = 0; n < 3; ++n) {
                DataFrame *f = probes[n].next();
                ASSERT_NE(f, nullptr);
                EXPECT_EQ(values<uint8_t>(f), want[n]) << "bit channel " << n;
                EXPECT_EQ(f->sequence, seq);
                frame_free(f);
                EXPECT_EQ(probes[n].next(), nullptr);
            }
        }
        slot_.stop(slot_.state);
        // Stop releases the fill frame and empties the queue.
        EXPECT_EQ(*fill, nullptr);
        EXPECT_EQ(list_first(*queue), nullptr);
        EXPECT_TRUE(nothing_reported()) << new_log();
        for (auto &p : probes)
            p.drop();
        drop_device();
        TearDown();
        SetUp();
    }
}

// Each case makes one change to an otherwise valid three-channel DIO set-up; a null value removes
// the key instead.
TEST_F(DigIn, RefusedBitChannels)
{
    struct Case {
        const char *what;
        const char *key, *value; // value null: key removed
        bool one_bank = false;
    } cases[] = {
        {"Bit 0", "Bit.1", "0"},
        {"Bit 17", "Bit.2", "17"},
        {"no channels", "NumIDs", "0"},
        {"more channels than keys", "NumIDs", "4"},
        {"a 16-bit channel", "odtype.1", "272"},
        {"no ID", "ID.2", nullptr},
        {"no Bit", "Bit.0", nullptr},
        {"bank beyond a one-bank board", "BankIndex", "1", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The last case builds the board as a one-bank board, so BankIndex 1 lies beyond it.
        dio(5, c.one_bank ? 4118 : 22);
        Pairs k = bits("DIO_5", "0");
        if (c.value)
            set_key(k, c.key, c.value);
        else
            drop_key(k, c.key);
        EXPECT_FALSE(set_up_pairs(setup_XDMS_DIOBWI, k));
        EXPECT_NE(new_log().find("ERR_@ File "), std::string::npos) << new_log();
        // A refused set-up must leave all three nodes untaken, including channels that were valid
        // in the case.
        for (long n = 0; n < 3; ++n)
            EXPECT_EQ(node_get(n, 0)->sample_type, 0u) << "node " << n << " was taken";
        TearDown();
        SetUp();
    }
}

// The processor board's counter records follow the sub-device code 4 x 2^k.
TEST_F(DigIn, ProcessorCounterRecordsBySubDevice)
{
    // Sub-device 4 is counter 0 and 512 is counter 7 (4 x 2^7). xdcr and amp are where describe()
    // writes that counter's records in the settings file.
    struct Case {
        const char *code;
        uint32_t xdcr, amp;
    } cases[] = {{"4", 32, 864}, {"512", 760, 1004}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        MPB_E10_Board *b = processor(0);
        const uint32_t j = c.code[0] == '4' ? 0 : 7;
        b->slope[j] = 0.25f;
        b->offset[j] = -3.0f;
        b->modes[j] = 1;
        // The record's ID "P" and full scale 0 to 9000 come back below as the node's keys.
        describe(settings("MPB_0"), c.xdcr, c.amp, "P", 0.0f, 9000.0f);
        ASSERT_TRUE(set_up_pairs(setup_XDMS_DIGPC, {{"Connector", "MPB_0"},
                                                    {"SampleRate", "25"},
                                                    {"SubDevID", c.code},
                                                    {"XdcrMode", "1"},
                                                    {"odtype.0", "32"},
                                                    {"onode.0", "4"}}))
            << new_log();
        EXPECT_EQ(node_key(4, "ID"), "P");
        EXPECT_EQ(node_key(4, "Description"), "Channel P");
        EXPECT_EQ(node_key(4, "FSMax"), "9000");
        // The counter's own slope and offset, with no factor.
        EXPECT_EQ(node_get(4, 0)->scale, 0.25f);
        EXPECT_EQ(node_get(4, 0)->offset, -3.0f);
        watch(4);
        slot_.start(slot_.state);
        // Start enables the chosen counter.
        EXPECT_EQ(b->counter_enabled[j], 1u);
        // Counts 4 and 40, with slope 0.25 and offset -3, give 1 - 3 = -2 and 10 - 3 = 7.
        complete(b->counter_fill[j], b->counter_queue[j], std::vector<uint32_t>{4, 40});
        ASSERT_EQ(slot_.poll(slot_.state), 1);
        DataFrame *f = probe_.next();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(values<float>(f), (std::vector<float>{-2.0f, 7.0f}));
        frame_free(f);
        EXPECT_TRUE(nothing_reported()) << new_log();
        drop_device();
        TearDown();
        SetUp();
    }
}

// Each case names the set-up, its keys, and where describe() writes that channel's records in the
// settings file.
TEST_F(DigIn, DioAndUniversalRecords)
{
    struct Case {
        const char *what;
        void (*setup)(void *, Profile *);
        Pairs keys;
        uint32_t xdcr, amp;
    } cases[] = {
        {"DIO bank 1 counter 2", setup_XDMS_DIOPC, {{"SubDevID", "16"}, {"BankIndex", "1"}, {"odtype.0", "288"}},
         92 + 836 + 208, 716 + 836 + 40},
        {"UDB array 1 bank 3 channel 1", setup_XDMS_UDBIN,
         {{"SubDevID", "1"}, {"BankIndex", "3"}, {"DevArrIdx", "1"}, {"odtype.0", "264"}}, 32 + 124 * 7,
         4000 + 20 * 7},
        {"UDB array 2 bank 1 channel 0", setup_XDMS_UDBIN,
         {{"SubDevID", "0"}, {"BankIndex", "1"}, {"DevArrIdx", "2"}, {"odtype.0", "32"}}, 4640 + 124 * 2,
         8608 + 20 * 2},
        {"UDB array 3 bank 5", setup_XDMS_UDBIN,
         {{"SubDevID", "0"}, {"BankIndex", "5"}, {"DevArrIdx", "3"}, {"odtype.0", "800"}}, 9248 + 124 * 5,
         11232 + 20 * 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The UDB cases are told apart by their set-up function.
        const bool udb = c.setup == setup_XDMS_UDBIN;
        const char *name = udb ? "UDB_7" : "DIO_5";
        if (udb)
            universal(7, name);
        else
            dio(5, 22, name);
        describe(settings(name), c.xdcr, c.amp, "U", -1.0f, 1.0f);
        Pairs k = c.keys;
        k.push_back({"Connector", name});
        k.push_back({"SampleRate", "50"});
        k.push_back({"XdcrMode", "1"});
        k.push_back({"onode.0", "5"});
        ASSERT_TRUE(set_up_pairs(c.setup, k)) << new_log();
        EXPECT_EQ(node_key(5, "ID"), "U");
        EXPECT_EQ(node_key(5, "FSMin"), "-1");
        slot_.start(slot_.state);
        if (udb) {
            UdbBoard *b = UDBQX01_get_board(7);
            // The keys are read by position, so the UDB cases must list SubDevID, BankIndex and
            // DevArrIdx in that order.
            const std::string arr = c.keys[2].second, bank = c.keys[1].second, sub = c.keys[0].second;
            const uint32_t a = std::stoul(arr), g = std::stoul(bank), s = std::stoul(sub);
            // Channel slot within the bank: array 1 takes slots 0 and 1 by sub-device, array 2
            // takes slots 2 and 3, and array 3 takes slot 4.
            UdbChannel &ch = b->ioc[g].ch[a == 1 ? s : a == 2 ? 2 + s : 4];
            ASSERT_NE(ch.fill, nullptr);
            EXPECT_EQ(ch.fill->capacity, 4u);
            // For array 3 the active bit is bank plus sub-device; otherwise it is sub-device plus
            // twice the bank. Array 1 bank 3 sub 1 gives bit 7, array 2 bank 1 sub 0 bit 2, and
            // array 3 bank 5 bit 5.
            const uint32_t bit = a == 3 ? g + s : s + 2 * g;
            EXPECT_EQ(b->active[a], 1u << bit);
        } else {
            DioBoard *b = DIOQX01_get_board(5);
            // SubDevID 16 is counter 2 (4 x 2^2) of bank 1.
            ASSERT_NE(b->banks[1].counter_fill[2], nullptr);
            EXPECT_EQ(b->banks[1].active_kinds & 16u, 16u);
        }
        EXPECT_TRUE(nothing_reported()) << new_log();
        drop_device();
        TearDown();
        SetUp();
    }
}

// Which sample types each member delivers in which mode.
TEST_F(DigIn, SampleTypeAndModePairs)
{
    // A case gives a board kind, the device array (UDB only), node type, XdcrMode and SubDevID. It
    // also says whether set-up should accept, and the bank, "0" unless given.
    struct Case {
        void (*setup)(void *, Profile *);
        const char *array, *type, *mode, *sub;
        bool accepted;
        const char *bank = "0";
    } cases[] = {
        {setup_XDMS_DIGPC, nullptr, "32", "2", "4", true},
        {setup_XDMS_DIGPC, nullptr, "288", "1", "4", true},
        {setup_XDMS_DIGPC, nullptr, "288", "4", "4", true},
        {setup_XDMS_DIGPC, nullptr, "288", "2", "4", false},
        {setup_XDMS_DIGPC, nullptr, "800", "5", "4", false},
        {setup_XDMS_DIGPC, nullptr, "32", "1", "12", false}, // no such counter code
        {setup_XDMS_DIGPC, nullptr, "32", "3", "512", false}, // ratio: no counter after the last
        {setup_XDMS_DIOPC, nullptr, "288", "3", "4", true},
        {setup_XDMS_DIOPC, nullptr, "288", "2", "4", false},
        {setup_XDMS_DIOPC, nullptr, "800", "5", "8", true},
        {setup_XDMS_DIOPC, nullptr, "800", "1", "8", false},
        {setup_XDMS_DIOPC, nullptr, "32", "2", "256", false}, // DIO banks have six counters
        {setup_XDMS_DIOPC, nullptr, "32", "1", "4", false, "2"}, // bank C has no counters
        {setup_XDMS_UDBIN, "1", "264", "0", "0", true},
        {setup_XDMS_UDBIN, "1", "32", "0", "0", false},
        {setup_XDMS_UDBIN, "2", "288", "5", "1", true},
        {setup_XDMS_UDBIN, "2", "288", "3", "1", false},
        {setup_XDMS_UDBIN, "2", "32", "3", "2", false}, // sub-device 0 or 1 only
        {setup_XDMS_UDBIN, "3", "800", "0", "0", true},
        {setup_XDMS_UDBIN, "3", "32", "0", "1", false},
        {setup_XDMS_UDBIN, "3", "288", "2", "0", false},
        {setup_XDMS_UDBIN, "4", "32", "0", "0", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.setup == setup_XDMS_DIGPC ? "processor" : c.setup == setup_XDMS_DIOPC ? "DIO" : "UDB") +
                     " array " + (c.array ? c.array : "-") + " type " + c.type + " mode " + c.mode + " sub " + c.sub);
        // Every case uses board 9 under one name, dropped and torn down at the end of its
        // iteration.
        const char *name = "B_9";
        if (c.setup == setup_XDMS_DIGPC)
            processor(9, name);
        else if (c.setup == setup_XDMS_DIOPC)
            dio(9, 22, name);
        else
            universal(9, name);
        Pairs k = {{"Connector", name}, {"SampleRate", "50"}, {"SubDevID", c.sub},
                   {"XdcrMode", c.mode}, {"odtype.0", c.type}, {"onode.0", "6"},
                   {"BankIndex", c.bank}};
        if (c.array)
            k.push_back({"DevArrIdx", c.array});
        EXPECT_EQ(set_up_pairs(c.setup, k), c.accepted) << new_log();
        // A refusal must log an error and leave node 6 untaken.
        if (!c.accepted) {
            EXPECT_NE(new_log().find("ERR_@ File "), std::string::npos) << new_log();
            EXPECT_EQ(node_get(6, 0)->sample_type, 0u);
        }
        drop_device();
        TearDown();
        SetUp();
    }
}

TEST_F(DigIn, RatioModePublishesOneFramePerPair)
{
    MPB_E10_Board *b = processor(0);
    // Mode 3 on counter 1, SubDevID 8 being 4 x 2^1, pairs it with counter 2.
    b->modes[1] = 3;
    b->slope[1] = 10.0f;
    b->offset[1] = 1.0f;
    ASSERT_TRUE(set_up_pairs(setup_XDMS_DIGPC, {{"Connector", "MPB_0"},
                                                {"SampleRate", "25"},
                                                {"SubDevID", "8"},
                                                {"XdcrMode", "3"},
                                                {"odtype.0", "32"},
                                                {"onode.0", "1"}}))
        << new_log();
    watch(1);
    slot_.start(slot_.state);
    // Both counters hold a frame of their own; the board enables the pair.
    ASSERT_NE(b->counter_fill[1], nullptr);
    ASSERT_NE(b->counter_fill[2], nullptr);
    EXPECT_EQ(b->counter_enabled[1], 1u);
    EXPECT_EQ(b->counter_enabled[2], 1u);
    // Counter 1 counts 2 and 4 and counter 2 counts 6 and 2, so the pairs are 6/2 and 2/4, giving
    // 31 and 6.
    complete(b->counter_fill[1], b->counter_queue[1], std::vector<uint32_t>{2, 4});
    complete(b->counter_fill[2], b->counter_queue[2], std::vector<uint32_t>{6, 2});
    // The pair gives one frame, and the next poll finds nothing more.
    ASSERT_EQ(slot_.poll(slot_.state), 1);
    DataFrame *f = probe_.next();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(values<float>(f), (std::vector<float>{31.0f, 6.0f})); // 1 + 10 x second / first
    EXPECT_EQ(f->sequence, 0u);
    frame_free(f);
    EXPECT_EQ(probe_.next(), nullptr) << "one frame per pair";
    EXPECT_EQ(slot_.poll(slot_.state), 0);
    EXPECT_TRUE(nothing_reported()) << new_log();

    // The first counter's frame without its pair is an internal fault; the frame is dropped.
    queue_frame(b->counter_queue[1], std::vector<uint32_t>{1, 1});
    EXPECT_EQ(slot_.poll(slot_.state), 0);
    EXPECT_TRUE(reported(DIGIN_SOURCE, 430)) << new_log();
    EXPECT_EQ(probe_.next(), nullptr);
    // The lone frame is taken off counter 1's queue rather than left waiting for a pair.
    EXPECT_EQ(list_first(b->counter_queue[1]), nullptr);

    // A frame is left waiting in counter 2's queue when stop is called.
    queue_frame(b->counter_queue[2], std::vector<uint32_t>{1, 1});
    slot_.stop(slot_.state);
    EXPECT_EQ(list_first(b->counter_queue[2]), nullptr) << "stop flushes both counters";
    // Stop also releases counter 1's fill frame.
    EXPECT_EQ(b->counter_fill[1], nullptr);
}

TEST_F(DigIn, CounterSetUpsRefuseWhatTheFileDoesNotHold)
{
    // No settings file.
    slot(0, 255, "MPB_0", 0);
    // The board object is registered with its counter queues and fill slots as arrays of
    // MPB_COUNTERS pointers.
    object<MPB_E10_Board>(
        0, [](MPB_E10_Board *o) { return ptrs(o->counter_queue, MPB_COUNTERS); },
        [](MPB_E10_Board *o) { return ptrs(o->counter_fill, MPB_COUNTERS); });
    const Pairs k = {{"Connector", "MPB_0"}, {"SampleRate", "25"}, {"SubDevID", "4"},
                     {"XdcrMode", "1"},      {"odtype.0", "32"},   {"onode.0", "1"}};
    EXPECT_FALSE(set_up_pairs(setup_XDMS_DIGPC, k));
    EXPECT_NE(new_log().find("has no settings file"), std::string::npos) << new_log();
    TearDown();
    SetUp();
    // A file too short for the eighth counter's amplifier record.
    slot(0, 255, "MPB_0", 1008);
    object<MPB_E10_Board>(
        0, [](MPB_E10_Board *o) { return ptrs(o->counter_queue, MPB_COUNTERS); },
        [](MPB_E10_Board *o) { return ptrs(o->counter_fill, MPB_COUNTERS); });
    Pairs last = k;
    set_key(last, "SubDevID", "512");
    EXPECT_FALSE(set_up_pairs(setup_XDMS_DIGPC, last));
    EXPECT_NE(new_log().find("lie beyond"), std::string::npos) << new_log();
    // SubDevID 256 is counter 6, whose records fit in the same short file, so the file ends inside
    // the eighth counter's records.
    set_key(last, "SubDevID", "256");
    EXPECT_TRUE(set_up_pairs(setup_XDMS_DIGPC, last)) << new_log();
}

} // namespace
