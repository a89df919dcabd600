// Decoding gives, bit for bit, what it gave before its speed work: the same random filter
// tables and packets (fixed seeds) through e_sv_decode and through the old path
// (bench/decode_frozen.cpp), each on a server of its own, must leave the same scans, raw
// records and stale times.
#include "decode_frozen.h"
#include "vbus/e_server.h"
#include "vbus/filter.h"
#include "vesk/e_rel.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/server.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct Packet {
    int source;                        // 0 or 1
    int stamp;
    std::vector<unsigned char> bytes;
};

struct Row {
    std::vector<unsigned char> mask, value;
    int offset;
};

struct Workload {
    std::string tables[2];             // one per consumer
    std::vector<Packet> packets;
};

// What a run leaves: every scan the consumers took, then what they still hold.
struct Outcome {
    std::vector<std::vector<unsigned char>> scans;
    std::vector<unsigned char> raw;
    std::vector<uint32_t> stale_after;
    long decoded = 0;
    bool operator==(const Outcome &) const = default;
};

std::string hex(const std::vector<unsigned char> &b)
{
    std::string s;
    char t[4];
    for (unsigned char c : b) {
        snprintf(t, sizeof t, "%02X", c);
        s += t;
    }
    return s;
}

// Masks, values and offsets come from small pools, so that chains share masks, groups
// have several members, and packets often carry a value some filter waits for. Mask
// lengths cover the empty mask, keys of up to 8 bytes and longer ones.
Workload make_workload(unsigned seed, int rows_per_table, int npackets)
{
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    static const int mask_lens[] = {0, 1, 1, 2, 2, 3, 4, 5, 8, 9, 12};
    std::vector<Row> pool;
    for (int m = 0; m < 6; m++) {
        Row r;
        int len = mask_lens[pick(11)];
        for (int i = 0; i < len; i++)
            r.mask.push_back(static_cast<unsigned char>(pick(3) == 0 ? 0xFF : rng() & 0xFF));
        r.offset = pick(4);
        pool.push_back(r);
    }
    std::vector<Row> rows;
    static const char *formats[] = {"RAW",   "UMSB",  "ULSB",  "SMSB",  "SLSB",  "FLSB",  "FMSB",
                                    "UMSBX", "ULSBX", "SMSBX", "SLSBX", "FLSBX", "FMSBX", "SFLSB"};
    static const char *outputs[] = {"", "F", "U1", "U2", "U4", "S1", "S2", "S4", "NF", "NU2", "NU4"};
    static const int lengths[] = {1, 3, 7, 8, 9, 12, 16, 17, 24, 31, 32, 33, 40};
    static const char *scales[] = {"1", "0.5", "3", "0.001", "1e3"};
    static const char *offsets[] = {"0", "1.5", "-100", "7"};
    Workload w;
    for (auto &table : w.tables) {
        table = "description\tconnector\tmask\tvalue\tfilteroffset\tbitpos\tbitlength\tdataformat\toutputformat\tscale\toffset\n";
        for (int i = 0; i < rows_per_table; i++) {
            Row r = pool[static_cast<size_t>(pick(static_cast<int>(pool.size())))];
            r.value.clear();
            for (unsigned char m : r.mask)
                r.value.push_back(static_cast<unsigned char>((pick(2) ? rng() & 0xFF : 0x5A) & m));
            char line[512];
            snprintf(line, sizeof line, "ch%d\tVBus_%d\t%s\t%s\t%d\t%d\t%d\t%s\t%s\t%s\t%s\n", i, 1 + pick(2),
                     hex(r.mask).c_str(), hex(r.value).c_str(), r.offset, pick(48), lengths[pick(13)],
                     formats[pick(14)], outputs[pick(11)], scales[pick(5)], offsets[pick(4)]);
            table += line;
            rows.push_back(r);
        }
    }
    int stamp = 0;
    for (int k = 0; k < npackets; k++) {
        Packet p;
        p.source = pick(2);
        // Mostly forward in small steps; now and then back a little, or far ahead.
        int step = pick(20) == 0 ? -pick(150) : pick(20) == 0 ? 500 + pick(2000) : pick(60);
        stamp += step;
        p.stamp = stamp;
        p.bytes.resize(static_cast<size_t>(pick(17)));
        for (auto &b : p.bytes)
            b = static_cast<unsigned char>(rng() & 0xFF);
        if (pick(5) < 3 && !rows.empty()) {
            const Row &r = rows[static_cast<size_t>(pick(static_cast<int>(rows.size())))];
            for (size_t i = 0; i < r.mask.size(); i++)
                if (r.offset + i < p.bytes.size())
                    p.bytes[r.offset + i] = static_cast<unsigned char>((p.bytes[r.offset + i] & ~r.mask[i]) | r.value[i]);
        }
        w.packets.push_back(std::move(p));
    }
    return w;
}

// Every data format with every kind of output (and an unknown one), for fields placed so that each way of
// reading them is taken: inside the first bytes of a short packet, ending in byte 3 to 6
// within 4 bytes or across 5, ending beyond byte 7, at every bit offset within a byte,
// 1 to 32 bits long (and one longer, which is read step by step). Each row matches every
// packet; packets of 0 to 24 bytes with random bits leave some fields beyond their end.
Workload every_format_workload(unsigned seed, int npackets)
{
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    static const char *formats[] = {"RAW",   "UMSB",  "ULSB",  "SMSB",  "SLSB",  "FLSB",  "FMSB",
                                    "UMSBX", "ULSBX", "SMSBX", "SLSBX", "FLSBX", "FMSBX", "SFLSB"};
    static const char *outputs[] = {"", "F", "U1", "S2", "U4", "NF", "NU2", "NU4", "float64"};
    static const struct {
        int pos, len;
    } fields[] = {{0, 1},   {3, 5},   {7, 9},   {0, 8},   {4, 12},  {12, 16}, {5, 17},  {9, 24},
                  {1, 31},  {0, 32},  {7, 32},  {20, 12}, {30, 20}, {40, 8},  {50, 14}, {61, 3},
                  {56, 32}, {33, 40}, {2, 30},  {17, 15}};
    // Half the formats for each consumer and source (a channel table is read in time
    // that grows with the square of its rows).
    Workload w;
    int row = 0;
    for (int half = 0; half < 2; half++) {
        std::string &t = w.tables[half];
        t = "description\tconnector\tmask\tvalue\tbitpos\tbitlength\tdataformat\toutputformat\tscale\toffset\n";
        for (int i = half * 7; i < half * 7 + 7; i++)
            for (const char *out : outputs)
                for (const auto &f : fields) {
                    char line[256];
                    snprintf(line, sizeof line, "ch%d\tVBus_%d\t\t\t%d\t%d\t%s\t%s\t%s\t%s\n", row, half + 1, f.pos,
                             f.len, formats[i], out, row % 3 ? "0.5" : "3", row % 2 ? "-100" : "0");
                    t += line;
                    row++;
                }
    }
    int stamp = 0;
    for (int k = 0; k < npackets; k++) {
        Packet p;
        p.source = pick(2);
        stamp += pick(20);
        p.stamp = stamp;
        p.bytes.resize(static_cast<size_t>(pick(25)));
        for (auto &b : p.bytes)
            b = static_cast<unsigned char>(rng() & 0xFF);
        w.packets.push_back(std::move(p));
    }
    return w;
}

int report_time_base(e_Server *, int, e_Relation *settings) { return settings ? 1 : 0; }

Outcome run(const Workload &w, bool before)
{
    Outcome out;
    vesk::testing::DeviceRoot root;
    e_Server *sv = vesk::testing::open_server(root);
    EXPECT_NE(sv, nullptr);
    if (!sv)
        return out;
    int src[2], own[2];
    for (int i = 0; i < 2; i++) {
        e_Client *s = e_sv_new_client(sv, -1);
        s->connector = strdup(i == 0 ? "VBus_1" : "VBus_2");
        s->src_iface = 0xFFFF;
        s->sample_clock = 10000;
        s->bound_channels = 1;
        s->configure = report_time_base;
        src[i] = s->client_id;
    }
    for (int i = 0; i < 2; i++) {
        own[i] = e_sv_new_client(sv, -1)->client_id;
        std::string name = "/ram/t" + std::to_string(i) + ".txt";
        EXPECT_TRUE(root.write(name, w.tables[i]));
        std::string q = "ChannelFile=t" + std::to_string(i) + ".txt&Rate=" + (i == 0 ? "100" : "250");
        e_Relation *r = e_rel_decode_query_string(q.c_str(), 0);
        EXPECT_EQ(e_sv_setup_filters(sv, own[i], r), 1)
            << (e_sv_client(sv, own[i])->sink ? e_sv_client(sv, own[i])->sink->error_message : "");
        e_rel_free(r);
    }
    e_sv_rebuild_filter_chains(sv);
    for (const Packet &p : w.packets) {
        e_Client *s = e_sv_client(sv, src[p.source]);
        s->time_stamp = p.stamp;
        std::vector<unsigned char> bytes = p.bytes;
        unsigned char *data = bytes.empty() ? nullptr : bytes.data();
        if (before)
            decode_frozen::decode(sv, src[p.source], data, static_cast<int>(bytes.size()));
        else
            e_sv_decode(sv, src[p.source], data, static_cast<int>(bytes.size()));
        EXPECT_EQ(bytes, p.bytes) << "the packet is left as it came";
        for (int i = 0; i < 2; i++) {
            e_DataQueue *q = e_sv_client(sv, own[i])->queue;
            if (!q)
                continue;
            int n = before ? decode_frozen::ready_count(q) : dataq_ready_count(q);
            for (; n > 0; n--) {
                unsigned char *scan = dataq_scan(q, 0);
                out.scans.emplace_back(scan, scan + q->framesize);
                if (before)
                    decode_frozen::pop_scan(q);
                else
                    dataq_pop_scan(q);
            }
        }
    }
    for (int i = 0; i < 2; i++) {
        e_Client *o = e_sv_client(sv, own[i]);
        e_DataSink *sink = o->sink;
        out.raw.insert(out.raw.end(), sink->raw_data, sink->raw_data + sink->raw_data_size);
        for (int f = 0; f < sink->filter_count; f++)
            out.stale_after.push_back(sink->filter[f].stale_after);
        // Counted from the ring itself: the old path keeps no count of its own.
        int held = 0;
        if (o->queue) {
            const e_Ring *r = o->queue->out_q;
            held = ((r->tail - r->head + r->buf_size) % r->buf_size) / r->elem_size;
        }
        for (int k = 0; k < held; k++) {
            unsigned char *scan = dataq_scan(o->queue, k);
            out.scans.emplace_back(scan, scan + o->queue->framesize);
        }
    }
    for (int i = 0; i < 2; i++)
        out.decoded += e_sv_client(sv, src[i])->packets_decoded;
    vesk::testing::close_server(sv);
    return out;
}

TEST(DecodeEquivalence, SameScansAsThePathBeforeOverRandomFiltersAndPackets)
{
    struct Case {
        unsigned seed;
        int rows;
        int packets;
    } cases[] = {{1, 1, 3000}, {2, 6, 3000}, {3, 20, 4000}, {4, 60, 4000}, {5, 150, 3000}, {6, 12, 6000}};
    for (const Case &c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        Workload w = make_workload(c.seed, c.rows, c.packets);
        Outcome now = run(w, false);
        Outcome then = run(w, true);
        EXPECT_EQ(now.decoded, c.packets);
        EXPECT_FALSE(now.scans.empty());
        EXPECT_EQ(now.scans.size(), then.scans.size());
        for (size_t k = 0; k < now.scans.size() && k < then.scans.size(); k++)
            ASSERT_EQ(now.scans[k], then.scans[k]) << "scan " << k;
        EXPECT_EQ(now.raw, then.raw);
        EXPECT_EQ(now.stale_after, then.stale_after);
    }
}

} // namespace

namespace {

TEST(DecodeEquivalence, EveryFormatAndOutputAsThePathBefore)
{
    for (unsigned seed : {11u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Workload w = every_format_workload(seed, 400);
        Outcome now = run(w, false);
        Outcome then = run(w, true);
        EXPECT_FALSE(now.scans.empty());
        ASSERT_EQ(now.scans.size(), then.scans.size());
        for (size_t k = 0; k < now.scans.size(); k++)
            ASSERT_EQ(now.scans[k], then.scans[k]) << "scan " << k;
        EXPECT_EQ(now.raw, then.raw);
        EXPECT_EQ(now.stale_after, then.stale_after);
    }
}

} // namespace

namespace {

// Decoding reads a filter's field as the filter describes it when the packet comes, also
// where its bit field or formats were changed after the chains were built.
TEST(DecodeEquivalence, AFilterChangedAfterTheChainBuildIsReadAsItIsNow)
{
    vesk::testing::DeviceRoot root;
    e_Server *sv = vesk::testing::open_server(root);
    ASSERT_NE(sv, nullptr);
    e_Client *s = e_sv_new_client(sv, -1);
    s->connector = strdup("VBus_1");
    s->src_iface = 0xFFFF;
    s->sample_clock = 10000;
    s->bound_channels = 1;
    s->configure = report_time_base;
    const int src = s->client_id, own = e_sv_new_client(sv, -1)->client_id;
    ASSERT_TRUE(root.write("/ram/c.txt", "description\tconnector\tmask\tvalue\tbitpos\tbitlength\tdataformat\toutputformat\n"
                                          "ch0\tVBus_1\tFF\t07\t8\t8\tUMSB\tU1\n"));
    e_Relation *r = e_rel_decode_query_string("ChannelFile=c.txt&Rate=100", 0);
    ASSERT_EQ(e_sv_setup_filters(sv, own, r), 1);
    e_rel_free(r);
    e_sv_rebuild_filter_chains(sv);
    e_DataSink *sink = e_sv_client(sv, own)->sink;
    e_Filter &f = sink->filter[0];
    struct Step {
        int bit_pos, bit_len, dataformat;
        unsigned char want;
    } steps[] = {
        {8, 8, E_FMT_UMSB, 42},    // as built
        {16, 8, E_FMT_UMSB, 0x81}, // another byte
        {16, 4, E_FMT_SMSB, 0xF8}, // 1000b, signed
        {12, 8, E_FMT_ULSB, 0xA8}, // across two bytes
    };
    for (const Step &st : steps) {
        f.bit_pos = st.bit_pos;
        f.bit_len = st.bit_len;
        f.dataformat = st.dataformat;
        unsigned char pkt[3] = {7, 42, 0x81};
        e_sv_decode(sv, src, pkt, 3);
        EXPECT_EQ(sink->raw_data[f.rawout_offset], st.want) << "bit " << st.bit_pos << " length " << st.bit_len;
    }
    vesk::testing::close_server(sv);
}

} // namespace
