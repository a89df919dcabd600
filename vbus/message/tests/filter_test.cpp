// Filters: set-up from settings, bit field extraction in every format, decode chains and
// the dispatch of packets to the filters of their value.
#include "filter_test_util.h"

#include <float.h>
#include <limits.h>

#include <map>

using namespace filtertest;

namespace {

// Reuses one filter f: each case frees it before its setup, and TearDown frees the last one.
class Filters : public ServerFixture {
protected:
    void TearDown() override
    {
        filter_free(&f);
        ServerFixture::TearDown();
    }
    // Parses the query into a relation and sets f up from it; the result is null on success or the
    // error text.
    const char *setup(const char *query) { return e_sv_filter_setup(sv, &f, e_rel_decode_query_string(query, 0)); }
    e_Filter f{};
};

std::vector<unsigned char> bytes(const unsigned char *p, int n) { return std::vector<unsigned char>(p, p + n); }

struct SetupCase {
    const char *query;
    const char *error; // null: set up
    std::vector<unsigned char> mask, value;
};

TEST_F(Filters, MaskAndValueFromHexSettings)
{
    // Hex settings are read two digits to a byte, with + ignored. No mask at all, or one with no
    // valid bytes, gives one zero mask byte and one zero value byte.
    const SetupCase cases[] = {
        {"", nullptr, {0x00}, {0x00}},                              // matches every packet of its source
        {"mask=FF00&value=1234", nullptr, {0xFF, 0x00}, {0x12, 0x00}}, // value stored masked
        {"mask=0xF&value=0xA", nullptr, {0xF0}, {0xA0}},              // odd digits: low nibble 0
        {"mask=+ff+0f&value=12+34", nullptr, {0xFF, 0x0F}, {0x12, 0x04}},
        {"mask=zz", nullptr, {0x00}, {0x00}},                        // invalid: no bytes
        {"mask=FFFF&value=123456", "mask and value are different sizes", {}, {}},
        {"mask=FF", "mask and value are different sizes", {}, {}},
        {"min=5&max=1", "min larger than max", {}, {}},
        {"bitlength=-1", "Invalid bit field", {}, {}},
        {"bitpos=-8", "Invalid bit field", {}, {}},
        {"bitlength=100000", "Invalid bit field", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        filter_free(&f);
        const char *err = setup(c.query);
        if (c.error) {
            ASSERT_NE(err, nullptr);
            EXPECT_STREQ(err, c.error);
            continue;
        }
        ASSERT_EQ(err, nullptr);
        ASSERT_EQ(f.filter_len, static_cast<int>(c.mask.size()));
        EXPECT_EQ(bytes(f.mask, f.filter_len), c.mask);
        EXPECT_EQ(bytes(f.value, f.filter_len), c.value);
    }
    filter_free(&f);
    // With no relation at all, the setup fails with its own message.
    EXPECT_STREQ(e_sv_filter_setup(sv, &f, nullptr), "Invalid e_Relation");
}

TEST_F(Filters, RangeDefaultsFollowTheFormat)
{
    struct Case {
        const char *query;
        float min, max;
    } cases[] = {
        {"dataformat=UMSB&bitlength=8&scale=2&offset=1", 1.0f, 511.0f},
        {"dataformat=ULSB&bitlength=32&offset=3", 3.0f, 3.0f}, // 2^(32 mod 32) - 1 = 0
        {"dataformat=SMSB&bitlength=8&scale=2&offset=1", -255.0f, 255.0f},
        {"dataformat=SLSB&bitlength=16", -32768.0f, 32767.0f},
        {"dataformat=RAW&bitlength=8", FLT_MIN, FLT_MAX},
        {"dataformat=FMSB&bitlength=32", FLT_MIN, FLT_MAX},
        {"dataformat=nonsense&bitlength=8", FLT_MIN, FLT_MAX},
        {"dataformat=UMSB&bitlength=8&min=-1&max=2", -1.0f, 2.0f},
    };
    // Unsigned ranges run from offset to (2^len - 1) * scale + offset, e.g. 255 * 2 + 1 = 511.
    // Signed ranges run from -2^(len-1) * scale + offset to (2^(len-1) - 1) * scale + offset, e.g.
    // -255 to 255. Raw, float and unknown formats get FLT_MIN to FLT_MAX, and a min and max given
    // explicitly take precedence.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        filter_free(&f);
        ASSERT_EQ(setup(c.query), nullptr);
        EXPECT_FLOAT_EQ(f.min, c.min);
        EXPECT_FLOAT_EQ(f.max, c.max);
    }
}

TEST_F(Filters, OutputSizeAndInvalidValue)
{
    struct Case {
        const char *query;
        std::vector<unsigned char> invalid;
        int output_format;
    } cases[] = {
        {"bitlength=12", {0xFF, 0xFF}, 0},
        {"outputformat=S2&invalid=-2", {0xFE, 0xFF}, E_OUT_S2},
        {"outputformat=U2&invalid=5&scale=2&offset=1", {0x02, 0x00}, E_OUT_U2}, // raw units
        {"outputformat=U1&invalid=300", {0x2C}, E_OUT_U1},
        {"outputformat=S4&invalid=1e30", {0xFF, 0xFF, 0xFF, 0x7F}, E_OUT_S4},  // saturates
        {"outputformat=F&invalid=1", {0x00, 0x00, 0x80, 0x3F}, E_OUT_F},
        {"outputformat=NF&invalid=1", {0x3F, 0x80, 0x00, 0x00}, E_OUT_NF},
        {"outputformat=NU2&invalid=1", {0xFF, 0xFF}, E_OUT_NU2},
        {"outputformat=int16_be&invalid=1", {0x00, 0x01}, 4880},
        {"outputformat=bogus&bitlength=8", {0xFF}, 0},
    };
    // The invalid value is stored as output bytes in raw units: (5 - 1) / 2 = 2 for U2 with scale
    // 2 and offset 1, 300 cut to 0x2C for U1, 1e30 saturated to 0x7FFFFFFF for S4, and -2 as FE FF
    // for S2. With no output format, the size comes from bitlength, 12 bits taking 2 bytes of FF.
    // An unknown name leaves the format at 0, and int16_be maps to code 4880.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        filter_free(&f);
        ASSERT_EQ(setup(c.query), nullptr);
        EXPECT_EQ(f.output_format, c.output_format);
        ASSERT_EQ(f.rawout_size, static_cast<int>(c.invalid.size()));
        EXPECT_EQ(bytes(f.invalid_val, f.rawout_size), c.invalid);
    }
}

struct ExtractCase {
    const char *query;
    std::vector<unsigned char> packet;
    int ok;
    float value;
    std::vector<unsigned char> raw;
};

TEST_F(Filters, ExtractionInEveryFormat)
{
    // Bits 4 to 15 of AB CD are 0xBCD in UMSB and 0xDAB in ULSB. SMSB reads 0xFF as -1, giving -1
    // * 3 + 10 = 7, while S4 writes the unscaled field, FF FF FF FF. FMSB ignores scale and
    // offset, but FLSBX is scaled: 0x0100 * 2 = 512. UMSBX reads {1, 2, 3} reversed as {3, 2, 1},
    // giving 0x0203, and ULSBX gives 0x0302.
    const ExtractCase cases[] = {
        {"bitpos=4&bitlength=12&dataformat=UMSB&outputformat=U4", {0xAB, 0xCD}, 1, 0xBCD, {0xCD, 0x0B, 0, 0}},
        {"bitpos=4&bitlength=12&dataformat=ULSB&outputformat=U4", {0xAB, 0xCD}, 1, 0xDAB, {0xAB, 0x0D, 0, 0}},
        {"bitpos=4&bitlength=12&dataformat=UMSB", {0xAB, 0xCD}, 1, 0xBCD, {0x0B, 0xCD}}, // raw copy, top masked
        {"bitpos=4&bitlength=12&dataformat=UMSB&outputformat=NU2", {0xAB, 0xCD}, 1, 0xBCD, {0x0B, 0xCD}},
        {"bitpos=0&bitlength=8&dataformat=SMSB&scale=3&offset=10&outputformat=S4", {0xFF}, 1, 7.0f, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"bitpos=0&bitlength=16&dataformat=SLSB&outputformat=S2", {0x00, 0x80}, 1, -32768.0f, {0x00, 0x80}},
        {"bitpos=0&bitlength=32&dataformat=FMSB&scale=7&offset=5&outputformat=F", {0x3F, 0x80, 0, 0}, 1, 1.0f, {0, 0, 0x80, 0x3F}},
        {"bitpos=0&bitlength=32&dataformat=FLSB&outputformat=NF", {0, 0, 0x80, 0x3F}, 1, 1.0f, {0x3F, 0x80, 0, 0}},
        {"bitpos=0&bitlength=32&dataformat=SFLSB", {0, 0, 0x80, 0x3F}, 1, 1.0f, {0, 0, 0x80, 0x3F}},
        {"bitpos=0&bitlength=16&dataformat=UMSBX&outputformat=U2", {0x01, 0x02, 0x03}, 1, 0x0203, {0x03, 0x02}},
        {"bitpos=0&bitlength=16&dataformat=ULSBX&outputformat=U2", {0x01, 0x02, 0x03}, 1, 0x0302, {0x02, 0x03}},
        {"bitpos=0&bitlength=8&dataformat=SLSBX&outputformat=S1", {0x01, 0x80}, 1, -128.0f, {0x80}},
        {"bitpos=0&bitlength=16&dataformat=FLSBX&scale=2&outputformat=U2", {0x00, 0x01}, 1, 512.0f, {0x00, 0x01}},
        {"bitpos=0&bitlength=8&dataformat=RAW&outputformat=U1", {0x9C}, 1, 156.0f, {0x9C}},
        {"bitpos=0&bitlength=8&outputformat=bogus", {0x9C}, 1, 156.0f, {0x9C}},
        {"bitpos=0&bitlength=40&dataformat=UMSB&offset=2", {1, 2, 3, 4, 5}, 1, 2.0f, {1, 2, 3, 4, 5}}, // over 32 bits
        {"bitpos=8&bitlength=16&dataformat=UMSB", {0x01, 0x02}, 0, 0, {}},   // last byte outside
        {"bitpos=2147483000&bitlength=32768", {0x01, 0x02}, 0, 0, {}},        // no overflow past the packet
        {"bitpos=0&bitlength=0&outputformat=U4", {0x77}, 1, 0.0f, {0, 0, 0, 0}},
    };
    // A field over 32 bits gives the offset alone as its value but is still copied raw. A
    // zero-length field gives 0, and a huge bitpos is refused without overflowing.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        filter_free(&f);
        ASSERT_EQ(setup(c.query), nullptr);
        std::vector<unsigned char> pkt = c.packet;
        // 8 extra bytes of 0xEE past the output catch any write beyond rawout_size.
        std::vector<unsigned char> raw(static_cast<size_t>(f.rawout_size) + 8, 0xEE);
        float v = -99;
        ASSERT_EQ(filter_extract(sv, &f, pkt.data(), static_cast<int>(pkt.size()), raw.data(), &v), c.ok);
        // Reversed formats must hand the packet back in its original order.
        EXPECT_EQ(pkt, c.packet) << "packet restored after a reversed format";
        if (!c.ok)
            continue;
        EXPECT_FLOAT_EQ(v, c.value);
        ASSERT_EQ(f.rawout_size, static_cast<int>(c.raw.size()));
        EXPECT_EQ(std::vector<unsigned char>(raw.begin(), raw.begin() + f.rawout_size), c.raw);
        for (size_t i = static_cast<size_t>(f.rawout_size); i < raw.size(); i++)
            EXPECT_EQ(raw[i], 0xEE) << "written past the output at " << i;
    }
}

TEST_F(Filters, MatchNeedsTheValueAtTheOffsetAndRoomForTheField)
{
    struct Case {
        const char *query;
        std::vector<unsigned char> packet;
        int match;
    } cases[] = {
        {"mask=FF00&value=1234", {0x12, 0x99}, 1},
        {"mask=FF00&value=1234", {0x13, 0x00}, 0},
        {"mask=FF00&value=1234", {0x12}, 0},
        {"mask=FF&value=07&filteroffset=2", {0, 0, 7}, 1},
        {"mask=FF&value=07&filteroffset=2", {7, 0}, 0},
        {"mask=FF&value=07&filteroffset=-1", {7, 7}, 0},
        {"mask=FF&value=07&bitpos=8&bitlength=16", {7, 1}, 0},
        {"mask=FF&value=07&bitpos=8&bitlength=16", {7, 1, 2}, 1},
    };
    // A filter matches when the masked bytes at filteroffset equal its value and the packet also
    // holds the whole bit field; bitpos 8 with bitlength 16 needs 3 bytes. A negative offset never
    // matches.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        filter_free(&f);
        ASSERT_EQ(setup(c.query), nullptr);
        EXPECT_EQ(filter_match(&f, c.packet.data(), static_cast<int>(c.packet.size())), c.match);
    }
}

TEST_F(Filters, SourceAndInterfaceComeFromTheNamedClient)
{
    // The connector names a client, and interface names resolve through the codes set with
    // e_sv_set_interface (CAN1 is 3). An unknown interface or connector name gives 0xFFFF, and
    // setup still succeeds.
    int src = pair_client("VBus_1");
    e_sv_set_interface(sv, src, "CAN1", 3);
    ASSERT_EQ(setup("connector=VBus_1&interface=CAN1"), nullptr);
    EXPECT_EQ(f.source.connector, src);
    EXPECT_EQ(f.source.interface, 3);
    filter_free(&f);
    ASSERT_EQ(setup("connector=VBus_1&interface=J1850"), nullptr);
    EXPECT_EQ(f.source.interface, 0xFFFF);
    filter_free(&f);
    ASSERT_EQ(setup("connector=Nobody"), nullptr);
    EXPECT_EQ(f.source.connector, 0xFFFF);
}

// ---- chains and decoding ----

std::map<std::string, int> g_hits;
int counting_decoder(e_Server *, int, e_SourceRef *, int, e_Filter *f, unsigned char *, int)
{
    // Counts decoder calls by filter description, using "?" for a filter without one.
    g_hits[f->description ? f->description : "?"]++;
    return 1;
}

// Each test has one source client, VBus_1, and one consumer, owner. Filters added to owner with
// add read packets from the source and count into g_hits.
class Chains : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        g_hits.clear();
        src = pair_client("VBus_1");
        owner = pair_client("consumer");
    }
    void add(const char *desc, const char *mask, const char *value, const char *connector = "VBus_1")
    {
        e_Filter *f = e_sv_append_filter(sv, owner, nullptr, "connector", connector, "description", desc, "mask", mask,
                                         "value", value, nullptr);
        ASSERT_NE(f, nullptr);
        f->decoder = counting_decoder;
    }
    int src = -1, owner = -1;
};

TEST_F(Chains, OneChainPerMaskWithATableOfEightSlotsPerGroup)
{
    struct Case {
        int groups;
        unsigned size;
    } cases[] = {{1, 8}, {2, 16}, {3, 32}, {4, 32}, {5, 64}};
    // Every value group gets eight table slots, rounded up to a power of two: 3 groups need 24
    // slots and get 32, 5 need 40 and get 64. Filters with the same mask and value share a group,
    // and one chain serves the one mask.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.groups);
        // Each case starts with no filters on owner; the chains are then rebuilt by hand.
        e_sv_filters_release(sv, client(owner));
        for (int g = 0; g < c.groups; g++) {
            char v[16];
            snprintf(v, sizeof v, "%02X", (g + 1) & 0xFF);
            add("x", "FF", v);
            add("y", "FF", v); // a second member of the same value group
        }
        e_sv_rebuild_filter_chains(sv);
        e_ChainNode *n = client(src)->chains;
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->next, nullptr);
        EXPECT_EQ(n->groups, c.groups);
        EXPECT_EQ(n->hash_mask + 1, c.size);
        int used = 0;
        for (unsigned i = 0; i <= n->hash_mask; i++)
            used += n->table[i].ref.client_id >= 0;
        EXPECT_EQ(used, c.groups);
    }
}

TEST_F(Chains, LongerMasksComeFirst)
{
    add("short", "FF", "01");
    add("long", "FFFF", "0102");
    add("none", "", "");
    // Chains are ordered by mask length, longest first. The empty mask becomes one zero byte, so
    // it counts as 1.
    e_sv_rebuild_filter_chains(sv);
    std::vector<int> lens;
    for (e_ChainNode *n = client(src)->chains; n; n = n->next)
        lens.push_back(e_sv_filter_by_ref(sv, n->first)->filter_len);
    EXPECT_EQ(lens, (std::vector<int>{2, 1, 1}));
}

TEST_F(Chains, PacketsReachTheFiltersOfTheirValueOnly)
{
    add("one", "FF", "01");
    add("two", "FF", "02");
    add("one-b", "FF", "01");
    add("seventeen", "FF", "11"); // 3 * 0x11 lands on the slot of 3 * 0x01: probed past
    add("pair", "FFFF", "0102");
    add("all", "", "");
    add("elsewhere", "FF", "01", "Nobody");
    struct Case {
        std::vector<unsigned char> packet;
        std::map<std::string, int> hits;
    } cases[] = {
        {{0x01}, {{"one", 1}, {"one-b", 1}, {"all", 1}}},
        {{0x01, 0x02}, {{"one", 1}, {"one-b", 1}, {"pair", 1}, {"all", 1}}},
        {{0x02, 0x02}, {{"two", 1}, {"all", 1}}},
        {{0x11}, {{"seventeen", 1}, {"all", 1}}},
        {{0x33}, {{"all", 1}}},
        {{}, {}},
    };
    // Every matching chain runs for a packet. The 2-byte pair filter sees only packets of 2 bytes
    // or more, all sees every non-empty packet, and elsewhere, tied to an unknown connector, never
    // runs. An empty packet reaches no filter but is still counted, so all six packets appear in
    // packets_decoded.
    for (const auto &c : cases) {
        g_hits.clear();
        decode(src, c.packet, 0);
        EXPECT_EQ(g_hits, c.hits) << "packet of " << c.packet.size() << " bytes";
    }
    EXPECT_EQ(client(src)->packets_decoded, 6);
}

TEST_F(Chains, GroupsWhoseHashesCollideInFullAreBothFound)
{
    // Two-byte values with the same 32-bit hash (h = ((3a) * 13) ^ 3b).
    int a1 = -1, b1 = -1, a2 = -1, b2 = -1;
    // Searches for values (a, b) and (c, d) with c > a and equal hashes: rest is chosen so that
    // (3c * 13) ^ 3d equals h1 when d = rest / 3. The first pair found is a = b = 0 with c = 1, d
    // = 13, since 39 ^ 39 = 0.
    for (int a = 0; a < 256 && a2 < 0; a++)
        for (int b = 0; b < 256 && a2 < 0; b++)
            for (int c = a + 1; c < 256 && a2 < 0; c++) {
                unsigned h1 = (3u * a * 13u) ^ (3u * b);
                unsigned rest = h1 ^ (3u * c * 13u);
                if (rest % 3 == 0 && rest / 3 < 256) {
                    a1 = a, b1 = b, a2 = c, b2 = static_cast<int>(rest / 3);
                }
            }
    ASSERT_GE(a2, 0);
    char v1[16], v2[16];
    snprintf(v1, sizeof v1, "%02X%02X", a1, b1);
    snprintf(v2, sizeof v2, "%02X%02X", a2, b2);
    add("first", "FFFF", v1);
    add("second", "FFFF", v2);
    // The lookup compares the value itself, so only the second group's filter runs.
    decode(src, {static_cast<unsigned char>(a2), static_cast<unsigned char>(b2)}, 0);
    EXPECT_EQ(g_hits, (std::map<std::string, int>{{"second", 1}}));
}

TEST_F(Chains, AFilterOffsetMovesTheLookupToItsBytes)
{
    // filteroffset 2 moves the comparison to byte 2, so at2 needs 3 bytes; at0 still reads byte 0.
    e_Filter *f = e_sv_append_filter(sv, owner, nullptr, "connector", "VBus_1", "description", "at2", "mask", "FF",
                                     "value", "07", "filteroffset", "2", nullptr);
    ASSERT_NE(f, nullptr);
    f->decoder = counting_decoder;
    add("at0", "FF", "07");
    struct Case {
        std::vector<unsigned char> packet;
        std::map<std::string, int> hits;
    } cases[] = {
        {{0x07, 0x00, 0x07}, {{"at2", 1}, {"at0", 1}}},
        {{0x00, 0x00, 0x07}, {{"at2", 1}}},
        {{0x07, 0x00}, {{"at0", 1}}},
    };
    for (const auto &c : cases) {
        g_hits.clear();
        decode(src, c.packet, 0);
        EXPECT_EQ(g_hits, c.hits);
    }
}

TEST_F(Chains, TheInterfaceCodeMustMatch)
{
    e_sv_set_interface(sv, src, "CAN1", 1);
    e_sv_set_interface(sv, src, "CAN2", 2);
    e_Filter *f = e_sv_append_filter(sv, owner, nullptr, "connector", "VBus_1", "interface", "CAN2", "description",
                                     "can2", nullptr);
    ASSERT_NE(f, nullptr);
    f->decoder = counting_decoder;
    // The client's src_iface is the packet's interface code; only 2 matches the filter set to
    // CAN2.
    client(src)->src_iface = 1;
    decode(src, {0}, 0);
    EXPECT_TRUE(g_hits.empty());
    client(src)->src_iface = 2;
    decode(src, {0}, 0);
    EXPECT_EQ(g_hits["can2"], 1);
}

// Each decoder call names the client that owns the filter and the packet's source, also for
// the later members of a group that several consumers share.
struct DecoderCall {
    int owner;
    int filter_owner;
    uint16_t connector, interface;
    bool operator==(const DecoderCall &) const = default;
};
std::vector<DecoderCall> g_calls;
int recording_decoder(e_Server *, int, e_SourceRef *ref, int owner, e_Filter *f, unsigned char *, int)
{
    // ref may be null, in which case 0xFFFF is recorded.
    g_calls.push_back({owner, f->self.client_id, ref ? ref->connector : uint16_t(0xFFFF),
                       ref ? ref->interface : uint16_t(0xFFFF)});
    return 1;
}

TEST_F(Chains, EachDecoderIsToldItsOwnerAndTheSource)
{
    const int other = pair_client("consumer2");
    // Four filters with the same mask and value, alternating owners, form one group.
    const int owners[] = {owner, other, owner, other};
    for (int o : owners) {
        e_Filter *f = e_sv_append_filter(sv, o, nullptr, "connector", "VBus_1", "description", "shared", "mask",
                                         "FF", "value", "2A", nullptr);
        ASSERT_NE(f, nullptr);
        f->decoder = recording_decoder;
    }
    g_calls.clear();
    // Each call names the owner of its own filter, and every call sees source src; the interface
    // is 0xFFFF here.
    decode(src, {0x2A, 0x01}, 0);
    const uint16_t s = static_cast<uint16_t>(src);
    // Table order: the first client's filters, then the second's.
    const std::vector<DecoderCall> want = {
        {owner, owner, s, 0xFFFF}, {owner, owner, s, 0xFFFF}, {other, other, s, 0xFFFF}, {other, other, s, 0xFFFF}};
    EXPECT_EQ(g_calls, want);
    g_calls.clear();
    // A packet with another value reaches no filter.
    decode(src, {0x2B, 0x01}, 0);
    EXPECT_TRUE(g_calls.empty());
    e_sv_delete_client(sv, other);
}

// A decoder that replaces its own client's filters: the decode must stop walking what went away.
int g_reconfigs = 0;
int reconfiguring_decoder(e_Server *sv, int, e_SourceRef *, int owner, e_Filter *, unsigned char *, int)
{
    g_reconfigs++;
    // Replaces the owner's whole filter set with one that matches every VBus_1 packet, while the
    // decode is still walking the old set.
    Rel s = rel("connector=VBus_1&ExtraFilters=0");
    e_sv_setup_filters(sv, owner, s.get());
    return 1;
}

TEST_F(Chains, ADecoderThatFreesFiltersEndsThePacketSafely)
{
    add("a", "FF", "01");
    add("b", "FF", "01");
    client(owner)->sink->filter[0].decoder = reconfiguring_decoder;
    g_reconfigs = 0;
    // The decode stops after the first filter: b never runs, and nothing is counted.
    decode(src, {0x01}, 0);
    EXPECT_EQ(g_reconfigs, 1);
    EXPECT_TRUE(g_hits.empty());
    decode(src, {0x01}, 0); // rebuilt: the new sink's filter matches every packet
    EXPECT_EQ(client(owner)->sink->filter_count, 1);
}

TEST_F(Chains, DeletingTheOwnerTakesItsFiltersOutOfTheChains)
{
    add("gone", "FF", "01");
    decode(src, {0x01}, 0);
    EXPECT_EQ(g_hits["gone"], 1);
    // After e_sv_delete_client, the next decode reaches none of the deleted client's filters.
    e_sv_delete_client(sv, owner);
    g_hits.clear();
    decode(src, {0x01}, 0);
    EXPECT_TRUE(g_hits.empty());
}

// ---- filters of a client ----

TEST_F(Chains, ChannelTableRowsTakeTheClientsSettingsFirst)
{
    // Tab-separated table: a header row of setting names, then one filter per row. The client's
    // own settings take precedence over each row's, as description=over shows.
    ASSERT_TRUE(root.write("/ram/chan.txt", "description\tbitlength\toutputformat\tconnector\n"
                                            "speed\t8\tF\tVBus_1\n"
                                            "rpm\t16\tU2\tVBus_1\n"
                                            "temp\t12\t\tVBus_1\n"));
    struct Case {
        const char *query;
        int ok;
        const char *error;
    } cases[] = {
        {"ChannelFile=chan.txt&description=over", 1, nullptr},
        {"ChannelFile=/ram/chan.txt", 1, nullptr},
        {"ChannelFile=../Vesk/x.txt", 0, "Couldn't open config file"},
        {"ChannelFile=/etc/passwd", 0, "Couldn't open config file"},
        {"ChannelFile=missing.txt", 0, "Couldn't open config file"},
        // A link inside the directory is not followed, even to a table beside it.
        {"ChannelFile=via/chan.txt", 0, "Couldn't open config file"},
        {"ChannelFile=chanlink.txt", 0, "Couldn't open config file"},
    };
    // via is a link to the /ram directory itself, and chanlink is a link to chan.txt beside it;
    // neither link is followed.
    ASSERT_EQ(symlink(root.path("/ram").c_str(), root.path("/ram/via").c_str()), 0);
    ASSERT_EQ(symlink("chan.txt", root.path("/ram/chanlink.txt").c_str()), 0);
    // Relative names resolve inside /ram, and an absolute path inside /ram works too. Paths that
    // leave it through .., point elsewhere, are missing or go through a link all fail with the
    // same message.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        Rel s = rel(c.query);
        ASSERT_EQ(e_sv_setup_filters(sv, owner, s.get()), c.ok);
        e_DataSink *sink = client(owner)->sink;
        ASSERT_NE(sink, nullptr);
        // A failed setup still leaves a sink holding the error message, and the client gets no
        // queue.
        if (!c.ok) {
            EXPECT_STREQ(sink->error_message, c.error);
            EXPECT_EQ(client(owner)->queue, nullptr);
            continue;
        }
        ASSERT_GE(sink->filter_count, 3);
        // F takes 4 bytes, U2 takes 2, and temp, with no output format, takes 2 for its 12 bits.
        // Each filter's rawout_offset is the sum of the sizes before it.
        EXPECT_EQ(sink->raw_data_size, 4 + 2 + 2);
        EXPECT_EQ(sink->filter[1].rawout_offset, 4);
        EXPECT_EQ(sink->filter[2].rawout_offset, 6);
        const char *want = strstr(c.query, "over") ? "over" : "speed";
        EXPECT_STREQ(sink->filter[0].description, want);
        EXPECT_EQ(sink->filter[0].decoder, e_sv_value_decoder);
        // One updater for the one source behind the three channels.
        EXPECT_EQ(sink->filter_count, 4);
        EXPECT_STREQ(sink->filter[3].description, "UPDATER");
    }
}

TEST_F(Chains, SettingsFileInsideTheFilterDirectory)
{
    // The file's settings take precedence over the given ones: fromfile replaces given.
    ASSERT_TRUE(root.write("/ram/f.qs", "connector=VBus_1&description=fromfile&ExtraFilters=0"));
    Rel s = rel("File=f.qs&description=given");
    ASSERT_EQ(e_sv_setup_filters(sv, owner, s.get()), 1);
    EXPECT_STREQ(client(owner)->sink->filter[0].description, "fromfile");
    // A File path that leads out through .. or through a link is not read; the setup still
    // succeeds on the given settings alone.
    s = rel("File=../ram/f.qs&description=given&ExtraFilters=0");
    ASSERT_EQ(e_sv_setup_filters(sv, owner, s.get()), 1);
    EXPECT_STREQ(client(owner)->sink->filter[0].description, "given");
    ASSERT_EQ(symlink(root.path("/ram").c_str(), root.path("/ram/via").c_str()), 0);
    s = rel("File=via/f.qs&description=given&ExtraFilters=0");
    ASSERT_EQ(e_sv_setup_filters(sv, owner, s.get()), 1);
    EXPECT_STREQ(client(owner)->sink->filter[0].description, "given") << "a link on the way is not followed";
}

TEST_F(Chains, ALaterFilterWithTheSameRequestIsMadeInactive)
{
    ASSERT_TRUE(root.write("/ram/req.txt", "description\tactive\trequest\trequestrate\tconnector\n"
                                           "a\t1\t0102\t2\tVBus_1\n"
                                           "b\t1\t0102\t2.00001\tVBus_1\n"
                                           "c\t1\t0102\t5\tVBus_1\n"
                                           "d\t1\t0103\t2\tVBus_1\n"));
    // Filters with the same request bytes and the same rate are duplicates, and the later one is
    // made inactive; 2 and 2.00001 count as the same rate, 5 does not. A different request stays
    // active.
    Rel s = rel("ChannelFile=req.txt&Active=1&ExtraFilters=0");
    ASSERT_EQ(e_sv_setup_filters(sv, owner, s.get()), 1);
    e_DataSink *sink = client(owner)->sink;
    std::vector<int> active;
    for (int i = 0; i < sink->filter_count; i++)
        active.push_back(sink->filter[i].active);
    EXPECT_EQ(active, (std::vector<int>{1, 0, 1, 1}));
}

TEST(FilterHex, ParseHex)
{
    struct Case {
        const char *query;
        bool ok;
        int bits;
        std::vector<unsigned char> out;
    } cases[] = {
        {"x=0x1234", true, 16, {0x12, 0x34}},
        {"x=+++ab+c", true, 12, {0xAB, 0xC0}},
        {"x=12g4", false, 0, {}},
        {"x=", true, 0, {}},
        {"y=12", false, 0, {}},
    };
    // e_sv_parse_hex returns allocated bytes, freed with free, and sets bits to four per digit. +
    // is skipped, so 3 digits give 12 bits with the last nibble in the high half. A bad digit or a
    // missing key gives nullptr, while an empty value gives a non-null result of 0 bits.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        Rel r = rel(c.query);
        int bits = -1;
        unsigned char *p = e_sv_parse_hex(r.get(), "x", &bits);
        EXPECT_EQ(p != nullptr, c.ok);
        if (p) {
            EXPECT_EQ(bits, c.bits);
            EXPECT_EQ(std::vector<unsigned char>(p, p + c.out.size()), c.out);
        }
        free(p);
    }
}

} // namespace
