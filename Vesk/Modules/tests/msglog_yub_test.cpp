// The message log's Yub output on its own (Wud output off): the records of each frame
// become messages in the channel's blocks, each block starting with an absolute time and
// going on with time steps and sizes as base-128 numbers; a continued record's bytes go
// before those of the record that ends its message; a malformed frame is reported and
// its rest skipped. Read back block by block from the file.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "applcatn/frame.h"
#include "applcatn/node.h"
#include "applcatn/prof.h"
#include "applcatn/slots.h"
#include "applcatn/yub_hooks.h"
#include "modules/msglog.h"
#include "vesk/testing/module_harness.h"
#include "vesk/testing/yubdm_module_fixture.h"
#include "yub/yub.h"

using namespace yubdmtest;

namespace {

// Same layout as the card tests. Each 4-byte half of the time is written low byte first: the high
// half at 2..5 and the low half at 6..9.
std::vector<uint8_t> record(const std::string &payload, uint64_t t, bool more = false)
{
    const uint32_t len = static_cast<uint32_t>(payload.size()) + 10;
    std::vector<uint8_t> r(len);
    const uint32_t word = len | (more ? 0x8000u : 0u);
    r[0] = static_cast<uint8_t>(word);
    r[1] = static_cast<uint8_t>(word >> 8);
    for (int k = 0; k < 4; ++k) {
        r[2 + k] = static_cast<uint8_t>((t >> 32) >> (8 * k));
        r[6 + k] = static_cast<uint8_t>(t >> (8 * k));
    }
    memcpy(r.data() + 10, payload.data(), payload.size());
    return r;
}

// One message as read back: its absolute time, its bytes and whether it opened a block.
struct Message {
    uint64_t t;
    std::string bytes;
    bool first_in_block;
};

class MsglogYub : public ModuleYubFixture {
protected:
    // The fixture provides one input node of type 264.
    MsglogYub() : ModuleYubFixture({264}) {}
    // One run over the frames, its finish included.
    void run(const std::vector<std::vector<uint8_t>> &frames)
    {
        use_setup({channel("ChanItem_1", "m", 264), dm_section("ML", "MSGLOG", {{"InputCh_1", "m"}})});
        e_YubDatamode *dm = attach(&msglog_yub_ops, "ML", {{"inode.0", "0"}});
        ASSERT_NE(dm, nullptr);
        e_yub_test_channels(f_);
        e_yub_test_start_done(f_);
        // Each frame is published on node 0, then the data mode's write step runs once.
        for (const auto &v : frames) {
            vesk::testing::publish_frame(node_get(0, 0), vesk::testing::samples(v));
            vesk::testing::step_module(slot_, [dm](List *work) { dm->ops.write(dm, work); });
        }
        // After the last frame, finish runs before the stop calls.
        dm->ops.finish(dm);
        e_yub_test_stop_begin(f_);
        e_yub_test_stop(f_);
    }
    // The messages of the channel's blocks, parsed by the form's rules.
    std::vector<Message> messages()
    {
        std::vector<Message> out;
        yub_Context *ctx = yub_context_new();
        yub_File *file = yub_file_open(ctx, data_path().c_str());
        EXPECT_NE(file, nullptr);
        if (!file) {
            yub_context_done(ctx);
            return out;
        }
        long group = -1;
        for (const yub_XmlElement *e = yub_xml_walk_next(file, nullptr); e; e = yub_xml_walk_next(file, e)) {
            const char *name = yub_xml_get_attribute(e, "name");
            if (strcmp(yub_xml_get_name(e), "ch") == 0 && name && std::string(name) == "ML@m.RN_1" &&
                yub_xml_get_attribute(e, "group"))
                group = std::stol(yub_xml_get_attribute(e, "group"));
        }
        EXPECT_GE(group, 0);
        for (size_t i = 0; group >= 0 && i < yub_file_block_count(file); ++i) {
            // Blocks of other groups are skipped.
            if (long(yub_file_block(file, i)->group) != group)
                continue;
            size_t len = 0;
            const uint8_t *p = yub_file_block_payload(file, i, &len);
            EXPECT_GE(len, 8u);
            // A block opens with the 8-byte absolute time, low byte first.
            uint64_t t = 0;
            for (int k = 0; k < 8 && k < static_cast<int>(len); ++k)
                t |= uint64_t{p[k]} << (8 * k);
            size_t at = 8;
            // Decodes high group first, as msglog_put_varint writes. It stops at a byte without
            // bit 128, or at the end of the payload.
            auto varint = [&]() {
                uint64_t v = 0;
                while (at < len) {
                    const uint8_t b = p[at++];
                    v = v * 128 + (b & 127);
                    if (!(b & 128))
                        break;
                }
                return v;
            };
            bool first = true;
            // Each message is a time step added to the running time, a size, then that many bytes.
            // So times accumulate only within a block.
            while (at < len) {
                t += varint();
                const uint64_t n = varint();
                EXPECT_LE(at + n, len);
                out.push_back({t, std::string(reinterpret_cast<const char *>(p + at), n), first});
                at += n;
                first = false;
            }
        }
        yub_release(file);
        yub_context_done(ctx);
        return out;
    }
};

std::vector<uint8_t> cat(std::vector<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(MsglogYub, ContinuedRecordsMakeOneMessage)
{
    run({cat({record("abc", 100, true), record("de", 100)}), record("xyz", 130)});
    const std::vector<Message> m = messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].t, 100u);
    EXPECT_EQ(m[0].bytes, "abcde");
    EXPECT_EQ(m[1].t, 130u);
    EXPECT_EQ(m[1].bytes, "xyz");
}

TEST_F(MsglogYub, EveryBlockStartsWithAnAbsoluteTime)
{
    std::vector<std::vector<uint8_t>> frames;
    const std::string payload(200, 'p');
    for (uint64_t k = 0; k < 200; ++k)
        frames.push_back(record(payload, (uint64_t{1} << 40) + 1000 * k));
    run(frames);
    const std::vector<Message> m = messages();
    ASSERT_EQ(m.size(), 200u);
    size_t blocks = 0;
    for (size_t k = 0; k < m.size(); ++k) {
        EXPECT_EQ(m[k].t, (uint64_t{1} << 40) + 1000 * k) << k;
        EXPECT_EQ(m[k].bytes, payload);
        blocks += m[k].first_in_block;
    }
    EXPECT_GE(blocks, 4u) << "40 kB of messages in blocks of about 8 kB";
}

TEST_F(MsglogYub, MalformedFrameIsReportedAndItsRestSkipped)
{
    // The second record claims 40 bytes while only 24 follow it. The rest of that frame, "lost"
    // included, is dropped, and the next frame is read as usual.
    run({cat({record("ok", 5), std::vector<uint8_t>{40, 0, 0, 0, 0, 0, 0, 0, 0, 0}, record("lost", 6)}),
         record("next", 7)});
    const std::vector<Message> m = messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].bytes, "ok");
    EXPECT_EQ(m[1].bytes, "next");
    EXPECT_EQ(count_of(cap().log, "Improper Message Format"), 1u) << cap().log;
}

} // namespace
