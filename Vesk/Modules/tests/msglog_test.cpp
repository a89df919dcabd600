// The message log data mode fed frame by frame: the bytes in each input's component file,
// the counts of bytes, frames and complete messages, the keywords copied from the input,
// a failed card write, the base-128 numbers of the Yub form, and the set-ups it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applcatn/wud_fixup.h"
#include "modules/msglog.h"
#include "vesk/testing/datamode_fixture.h"
#include "vesk/testing/wud_card_set.h"

namespace {

using namespace dm_test;

// One message record: its payload, time and continuation bit.
std::vector<uint8_t> record(const std::string &payload, uint64_t t, bool more = false)
{
    // The record starts with a 10-byte head: a 2-byte length word, then the high and low 32-bit
    // halves of the time. The length counts the head too, so "abc" gives a 13-byte record.
    const uint32_t len = static_cast<uint32_t>(payload.size()) + 10;
    std::vector<uint8_t> r(len);
    // Bit 0x8000 of the length word marks a record whose message goes on in the next record. The
    // length has to stay below 0x8000, or it would run into that bit.
    const uint32_t word = len | (more ? 0x8000u : 0u);
    r[0] = static_cast<uint8_t>(word);
    r[1] = static_cast<uint8_t>(word >> 8);
    // The high half of the time goes at offset 2 and the low half at offset 6. Both are written
    // through rec_put_u32, so its byte order decides the layout.
    rec_put_u32(r.data() + 2, static_cast<uint32_t>(t >> 32));
    rec_put_u32(r.data() + 6, static_cast<uint32_t>(t));
    memcpy(r.data() + 10, payload.data(), payload.size());
    return r;
}
// Joins records and stray bytes, in order, into one frame's bytes.
std::vector<uint8_t> cat(std::vector<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

class Msglog : public DataModeTest {
protected:
    bool set_up(const Keys &keys)
    {
        // Every test uses ID "L" with card storage on, which is why the channels are named
        // "L@<input>.RN_3".
        return DataModeTest::set_up(setup_MSGLOG, {{"ID", "L"}, {"PCMStorage", "1"}, {"LabelDesc", "1"}}, keys);
    }
    // The frame count is the 32-bit word right after axis 1's size, and the message count is the
    // next word, 4 bytes on.
    static uint32_t frames(Channel &c) { return w32(c.header + CDH_AXIS1 + AXIS_SIZE); }
    static uint32_t messages(Channel &c) { return w32(c.header + CDH_AXIS1 + AXIS_SIZE + 4); }
};

TEST_F(Msglog, FramesGoToTheFileAndAreCounted)
{
    // Two inputs on card storage. Only BUS carries MsgType and BaudRate keys, which are checked
    // below as the keywords copied into its channel.
    data_set({{"BUS", 264, 1, 0, "0", "0", {{"MsgType", "J1939"}, {"BaudRate", "250000"}}}, {"SER", 264}}, true);
    ASSERT_TRUE(set_up({})) << new_log();
    Channel a("L@BUS.RN_3"), b("L@SER.RN_3");
    ASSERT_NE(a.area, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(a.area + WUD_CA_DMNAME), "MESSAGE");
    EXPECT_EQ(rec_get_u16(a.area + WUD_AH_TYPE), 150);
    EXPECT_EQ(rec_get_u16(a.header + CDH_AXES), 1);
    EXPECT_EQ(rec_get_u16(a.header + CDH_TYPE), 264);
    EXPECT_EQ(w32(a.header + CDH_AREA_LENGTH), 100u);
    EXPECT_EQ(w32(a.header - WUD_AREA_HDR + WUD_AH_LENGTH), 204u);
    EXPECT_FLOAT_EQ(f32(a.header + CDH_AXIS1 + AXIS_STEP), 1.0f / 10000);
    EXPECT_STREQ(reinterpret_cast<const char *>(a.header + CDH_AXIS1 + AXIS_LABEL), "about BUS");
    // MsgType comes out under the keyword name MessageType, while BaudRate keeps its own name.
    EXPECT_EQ(a.keywords["MessageType"], "J1939");
    EXPECT_EQ(a.keywords["BaudRate"], "250000");
    EXPECT_EQ(a.keywords.count("DM_AcquisitionRate"), 0u);
    EXPECT_EQ(a.keywords.count("Connector"), 0u);
    ASSERT_EQ(a.data.size(), 1u);
    EXPECT_EQ(w32(a.data[0] + WUD_AH_LENGTH), 100u);
    // Each input gets its own component file, so the two first data areas must carry different PCM
    // sequence numbers.
    EXPECT_NE(wud_vote3(a.data[0] + WUD_PCM_SEQUENCE, 0, nullptr), wud_vote3(b.data[0] + WUD_PCM_SEQUENCE, 0, nullptr));

    // A message in two records, then one whole; the other input one message per frame.
    const auto f1 = cat({record("abc", 5, true), record("de", 6)});
    const auto f2 = record("xyz", 9);
    publish<uint8_t>(0, f1);
    publish<uint8_t>(1, f2);
    run_module();
    // One frame in, and one message completed by its second record.
    EXPECT_EQ(frames(a), 1u);
    EXPECT_EQ(messages(a), 1u);
    // f2 goes to both inputs again. Input a now has two frames and two messages, and input b also
    // has two messages, one from each frame.
    publish<uint8_t>(0, f2);
    publish<uint8_t>(1, f2);
    run_module();
    EXPECT_EQ(frames(a), 2u);
    EXPECT_EQ(messages(a), 2u);
    EXPECT_EQ(messages(b), 2u);
    // The range count and the point count are in bytes, not frames: 25 + 13 = 38 here.
    const uint32_t bytes = static_cast<uint32_t>(f1.size() + f2.size());
    EXPECT_EQ(w32(a.data[0] + WUD_AREA_HDR + RANGE_COUNT), bytes);
    EXPECT_EQ(a.points(), bytes);
    finish();
    const std::vector<uint8_t> all = cat({f1, f2});
    // File 1 is input a's frames written back to back, and file 2 is input b's two copies of f2,
    // 26 bytes.
    EXPECT_EQ(card_file(1), std::string(all.begin(), all.end()));
    EXPECT_EQ(card_file(2).size(), 2 * f2.size());
    EXPECT_TRUE(nothing_reported()) << new_log();
}

// A later card run read back on its own: its 100-byte data areas (with one input, the last
// area of the image) come out numbered and placed as in a data set of that run alone, so
// the pointer fix-up finds its files whole.
class MsglogRuns : public Msglog, public ::testing::WithParamInterface<int> {};

TEST_P(MsglogRuns, ALaterCardRunExtractsAsADataSetOfItsOwn)
{
    // The parameter is the number of inputs, 1 or 2.
    const int inputs = GetParam();
    if (inputs == 1)
        data_set({{"A", 264}}, true);
    else
        data_set({{"A", 264}, {"B", 264}}, true);
    // Run 3 is set up first. Before run 4, the first run is finished and released and the run
    // number is changed, so each run writes its own component files and run k publishes k frames.
    for (uint16_t run : {3, 4}) {
        if (run > 3) {
            finish();
            release();
            rec_put_u16(rdsk_runparms() + RUNPARMS_RUN_NUMBER, run);
        }
        ASSERT_NE(vesk::testing::add_rezero_keyword(run), nullptr);
        ASSERT_TRUE(set_up({})) << new_log();
        for (int k = 0; k < run; ++k) {
            publish<uint8_t>(0, record("abc", static_cast<uint64_t>(k)));
            if (inputs == 2)
                publish<uint8_t>(1, record("xy", static_cast<uint64_t>(k)));
            run_module();
        }
    }
    finish();
    store_test::make_dirs(host("/tmp"));
    uint32_t status = 99;
    // Status starts at 99, so a call that never sets it fails the check. The returned size has to
    // match the file written at WUD_EXTRACT_PATH.
    const uint32_t size = wud_extract_rezero_range(1, 4, 4, nullptr, 0, &status);
    ASSERT_EQ(status, 0u) << new_log();
    std::string file = store_test::read_text(host(WUD_EXTRACT_PATH));
    ASSERT_EQ(file.size(), size);
    const size_t n = static_cast<size_t>(inputs);
    std::vector<uint32_t> sizes(n), prefix(n);
    int mismatch = 1;
    // The fix-up fills sizes with each component file's length and clears mismatch. Mismatch
    // starts at 1, so a call that leaves it alone fails.
    wud_update_card_pointers_in_image(reinterpret_cast<uint8_t *>(file.data()), size, size, 0,
                                      static_cast<uint32_t>(inputs), sizes.data(), prefix.data(), &mismatch);
    EXPECT_EQ(mismatch, 0) << new_log();
    for (int f = 0; f < inputs; ++f) {
        EXPECT_GT(sizes[static_cast<size_t>(f)], 0u);
        // Run 3 wrote files 1..inputs and run 4 the next ones, so input f of run 4 is file inputs
        // + 1 + f. With two inputs that is file 3 or 4.
        EXPECT_EQ(sizes[static_cast<size_t>(f)], card_file(inputs + 1 + f).size()) << "its component file " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, MsglogRuns, ::testing::Values(1, 2),
                         [](const auto &info) { return info.param == 1 ? std::string("one") : std::string("two"); });

TEST_F(Msglog, CountingStopsAtARecordThatDoesNotFit)
{
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
        uint32_t messages;
    } cases[] = {
        {"two whole", cat({record("a", 1), record("b", 2)}), 2},
        {"continued only", record("a", 1, true), 0},
        {"cut head", cat({record("a", 1), std::vector<uint8_t>{12, 0, 0}}), 1},
        {"reaching past", cat({record("a", 1), std::vector<uint8_t>{40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}), 1},
        {"length below the head", cat({std::vector<uint8_t>{4, 0, 0, 0, 0, 0, 0, 0, 0, 0}, record("a", 1)}), 0},
        {"length 0", std::vector<uint8_t>(30, 0), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases show counting stopping at the first record that cannot be read. A tail shorter
        // than the 10-byte head, a length reaching past the end, a length below 10 and a length of
        // 0 all stop it there. A record with only the continuation bit set completes no message.
        EXPECT_EQ(msglog_count_messages(c.bytes.data(), c.bytes.size()), c.messages);
    }
}

TEST_F(Msglog, YubWalkNeedsWholeRecords)
{
    struct Seen {
        std::vector<std::string> payloads;
    };
    // Each callback is logged as the time, "+" when the record is continued, then the payload. The
    // case "two" shows the halves joined: 0x100000002 prints as 4294967298.
    auto fn = [](void *u, uint64_t t, int more, const uint8_t *p, uint32_t n) -> int {
        static_cast<Seen *>(u)->payloads.push_back(std::to_string(t) + (more ? "+" : "") +
                                                   std::string(reinterpret_cast<const char *>(p), n));
        return 0;
    };
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
        int rc;
        std::vector<std::string> seen;
    } cases[] = {
        {"two", cat({record("ab", 1, true), record("c", 0x100000002ull)}), 0, {"1+ab", "4294967298c"}},
        {"two bytes left over", cat({record("a", 1), std::vector<uint8_t>{1, 2}}), 0, {"1a"}},
        {"head cut", cat({record("a", 1), std::vector<uint8_t>{11, 0, 0}}), -1, {"1a"}},
        {"below the head", cat({std::vector<uint8_t>{9, 0, 0, 0, 0, 0, 0, 0, 0, 0}, record("a", 1)}), -1, {}},
        {"past the frame", std::vector<uint8_t>{11, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Seen seen;
        // A return of -1 comes after the callbacks for the records before the bad one, as "head
        // cut" shows. Two trailing bytes are ignored with a return of 0.
        EXPECT_EQ(msglog_walk_records(c.bytes.data(), c.bytes.size(), fn, &seen), c.rc);
        EXPECT_EQ(seen.payloads, c.seen);
    }
}

TEST(MsglogVarint, BigEndianBase128)
{
    const struct {
        uint64_t v;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {300, {0x82, 0x2C}},
        {~0ull, {0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    // The groups of 7 bits go out high first, and every byte but the last has bit 128 set. For
    // example 300 = 2 * 128 + 44, giving 0x82, 0x2C. A full 64-bit value needs 10 bytes: 9 groups
    // of 7 bits plus a top group holding 1.
    for (const auto &c : cases) {
        // The buffer is zeroed and two bytes larger than MSGLOG_VARINT_MAX. Only the n bytes the
        // call reports are compared.
        uint8_t out[MSGLOG_VARINT_MAX + 2] = {};
        const size_t n = msglog_put_varint(out, c.v);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes) << c.v;
    }
}

TEST_F(Msglog, FailedWriteCutsBackToTheCountedBytes)
{
    data_set({{"A", 264}, {"B", 264}}, true);
    ASSERT_TRUE(set_up({})) << new_log();
    Channel a("L@A.RN_3"), b("L@B.RN_3");
    const auto f = record(std::string(90, 'm'), 1);  // 100 bytes
    {
        // While limit is in scope, files are capped at 250 bytes. Two 100-byte frames fit, and the
        // third write fails.
        FileSizeLimit limit(250);
        for (int k = 0; k < 4; ++k) {
            publish<uint8_t>(0, f);
            publish<uint8_t>(1, f);
            run_module();
        }
    }
    // Four frames are offered, yet the full disk is reported only once.
    EXPECT_EQ(store_test::count_of(new_log(), "PCMDiskFull\n"), 1u) << new_log();
    EXPECT_EQ(card_file(1).size(), 200u);
    EXPECT_EQ(w32(a.data[0] + WUD_AREA_HDR + RANGE_COUNT), 200u);
    EXPECT_EQ(frames(a), 2u);
    // Input b's file had room, yet it stops at the same count as a.
    EXPECT_EQ(w32(b.data[0] + WUD_AREA_HDR + RANGE_COUNT), 200u) << "every input stops";
    finish();
    // Finishing writes nothing more after the failure.
    EXPECT_EQ(card_file(1).size(), 200u);
    EXPECT_EQ(card_file(2).size(), 200u);
}

TEST_F(Msglog, RefusedSetUps)
{
    const struct {
        const char *what;
        std::vector<NodeSpec> nodes;
        Keys keys;
    } cases[] = {
        {"no card storage", {{"A", 264}}, {{"PCMStorage", "0"}}},
        {"int16 input", {{"A", 784}}, {}},
        {"float input after a good one", {{"A", 264}, {"B", 32}}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The log is cleared first, so refused_at looks only at this case's messages.
        forget_log();
        data_set(c.nodes, true);
        EXPECT_FALSE(set_up(c.keys));
        EXPECT_TRUE(refused_at(MSGLOG_SOURCE)) << new_log();
        // The set-up is undone by hand so the next case starts from an empty node table and no
        // component file.
        release();
        node_table_free();
        node_reset_count();
        wud_set_component0(nullptr);
        if (comp0_)
            fclose(comp0_);
        comp0_ = nullptr;
    }
}

} // namespace
