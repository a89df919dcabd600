// Transducer kind lookups and the card device sets built from channel lists.
#include <gtest/gtest.h>

#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "kivboards.h"

namespace {

// The 15 codes are indexed by position. Each code and index must map to the other, and codes
// outside the table give -1 while indices outside 0..14 give 0.
TEST(XdcrKinds, CodesAndIndicesMatch) {
    const int codes[KIV_CDS_COUNT] = {105, 101, 112, 102, 107, 111, 108, 109, 110, 113, 115, 117, 118, 119, 120};
    for (int t = 0; t < KIV_CDS_COUNT; ++t) {
        EXPECT_EQ(CDSIndexFromXdcrType(codes[t]), t);
        EXPECT_EQ(XdcrTypeFromCDSIndex(t), codes[t]);
    }
    for (int code : {103, 106, 114, 116, 121, 0, 100, 122})
        EXPECT_EQ(CDSIndexFromXdcrType(code), -1) << code;
    EXPECT_EQ(XdcrTypeFromCDSIndex(-1), 0);
    EXPECT_EQ(XdcrTypeFromCDSIndex(15), 0);
    char board[KIV_CONNID_SIZE];
    int32_t ch = -1;
    // The generic parser follows the kind index: kind 6 takes "CP1.v254" as zero-based channel
    // 253, while kind 4 refuses v254. Kind 9 puts bank b at 16, and kind 0 refuses "MPB1.c01".
    EXPECT_EQ(GenXdcrConnIDParse(6, "CP1.v254", board, &ch), 1);
    EXPECT_EQ(ch, 253);
    EXPECT_EQ(GenXdcrConnIDParse(4, "VB1.v254", board, &ch), 0);
    EXPECT_EQ(GenXdcrConnIDParse(9, "TCB1.b01", board, &ch), 1);
    EXPECT_EQ(ch, 16);
    EXPECT_EQ(GenXdcrConnIDParse(0, "MPB1.c01", board, &ch), 0);
    char out[KIV_CONNID_SIZE] = "x";
    // The channel is zero-based: 2 becomes the one-based "t03".
    FormGenXdcrConnID(8, "ITB1", 2, out);
    EXPECT_STREQ(out, "ITB1.t03");
}

// Channels built by hand, as the setup lists hold them.
struct Channels {
    // A deque keeps the addresses of earlier elements valid as more are added, which matters
    // because the list holds pointers to channels and each Prefix points into `prefixes`.
    std::deque<_genchan> chans;
    std::deque<std::string> prefixes;
    _ptrList *list = nullptr;
    _genxdcr xdcr{};
    // Frees only the list nodes; the channels belong to the deques.
    ~Channels() { PtrListDest(&list); }
    _genchan *add(const char *prefix, const char *conn, const char *node = "10.0.0.5") {
        prefixes.emplace_back(prefix);
        _genchan &c = chans.emplace_back();
        // Zeroing gives every unset field a known value. All channels share the one `xdcr` record.
        memset(&c, 0, sizeof c);
        c.Prefix = prefixes.back().data();
        c.XdcrRec = &xdcr;
        snprintf(c.ConnID, sizeof c.ConnID, "%s", conn);
        snprintf(c.NodeName, sizeof c.NodeName, "%s", node);
        PtrListAdd(&list, &c);
        return &c;
    }
};

// Copies the channel pointers in list order so whole orderings can be compared with one EXPECT_EQ.
std::vector<_genchan *> chanList(const _ptrList *l) {
    std::vector<_genchan *> v;
    for (; l != nullptr; l = l->next)
        v.push_back(static_cast<_genchan *>(l->data));
    return v;
}

// Pairs each CreateCardDevLists with FreeCardDevLists, so every case frees its lists even when an
// assertion returns early.
struct Set {
    TSpeKIVCardDevSet s;
    explicit Set(_ptrList *l) { CreateCardDevLists(l, &s); }
    ~Set() { FreeCardDevLists(&s); }
};

// With no channels, every count is zero and every pointer is null.
TEST(CardDevSet, EmptyListGivesZeros) {
    Set set(nullptr);
    TSpeKIVCardDevSet zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&set.s, &zero, sizeof zero), 0);
}

// Kind index 1 holds code 101. c03 then c01 on one board give one device with mask 5 (c01 is bit
// 0, c03 bit 2) and channels in connector order. Positions give each channel's place in the input:
// c01 was 1 and c03 was 0.
TEST(CardDevSet, HighLevelChannelsInDeviceOrder) {
    Channels c;
    _genchan *c3 = c.add("XDMS_HILEV", "HLB1.c03");
    _genchan *c1 = c.add("XDMS_HILEV", "HLB1.c01");
    Set set(c.list);
    EXPECT_EQ(set.s.DevCount[1], 1);
    ASSERT_NE(set.s.DevList[1], nullptr);
    EXPECT_STREQ(set.s.DevList[1]->id, "HLB1");
    EXPECT_EQ(set.s.DevList[1]->mask[0], 5u);
    EXPECT_EQ(chanList(set.s.ChanList[1]), (std::vector<_genchan *>{c1, c3}));
    EXPECT_EQ(set.s.Positions[1][0], 1);
    EXPECT_EQ(set.s.Positions[1][1], 0);
    EXPECT_EQ(set.s.TotalDevs, 1);
    EXPECT_EQ(set.s.TotalChans, 2);
    TSpeKIVCardDevMember m;
    // The member for code 101 points at the same arrays as index 1; it does not copy them.
    FormGenCardDevMember(&set.s, 101, &m);
    EXPECT_EQ(m.DevCount, 1);
    EXPECT_EQ(m.ChanCount, 2);
    EXPECT_EQ(m.DevList, set.s.DevList[1]);
    EXPECT_EQ(m.Positions, set.s.Positions[1]);
}

// Each connector alone gives one device of its kind, with its bit in the stated mask word. For
// example, LLB1.c01 sets bit 4 and LLB1.c05 bit 0.
TEST(CardDevSet, MaskWordAndBitPerKind) {
    struct Case {
        const char *prefix, *conn;
        int t, word;
        uint32_t bits;
    } cases[] = {
        {"XDMS_LOLEV", "LLB1.c01", 3, 0, 1u << 4},  {"XDMS_LOLEV", "LLB1.c05", 3, 0, 1u << 0},
        {"XDMS_DIOPC", "DIO1.bpc2", 10, 1, 8u},      {"XDMS_UDBIN", "UDB1.di02B", 14, 1, 1u << 3},
        {"XDMS_UDBIN", "UDB1.qd16", 14, 3, 1u << 15}, {"XDMS_VBUS", "VB1.v040", 4, 1, 1u << 7},
        {"XDMS_DIGPC", "MPB1.c08", 0, 0, 512u},      {"XDMS_CATPCM", "CP1.v254", 6, 7, 1u << 29},
        {"XDMS_STDTC", "TCB1.b16", 9, 0, 1u << 31},  {"XDMS_HLSS", "HLSS1.c3", 2, 0, 1u << 2},
    };
    for (const Case &k : cases) {
        Channels c;
        c.add(k.prefix, k.conn);
        Set set(c.list);
        ASSERT_EQ(set.s.DevCount[k.t], 1) << k.conn;
        EXPECT_EQ(set.s.DevList[k.t]->mask[k.word], k.bits) << k.conn;
        EXPECT_EQ(set.s.ChanCount[k.t], 1) << k.conn; // found again, canonical or not
        EXPECT_EQ(set.s.TotalChans, 1) << k.conn;
    }
}

// c05, c06 and c01 set bits 0, 1 and 4, so the mask is 0x13. c06 is on another node but joins the
// same device because the board ID matches. Channels follow bit order, and the positions 3, 4, 1
// count the unparsed and kindless entries.
TEST(CardDevSet, LowLevelDeviceOrderSkipsAndSharedBoards) {
    Channels c;
    c.add("XDMS_DIGBWI", "MPB1.bwi");            // no kind, but holds position 0
    _genchan *a = c.add("XDMS_LOLEV", "LLB1.c01");
    c.add("XDMS_HILEV", "HLB1.c99");             // does not parse: skipped
    _genchan *b = c.add("XDMS_LOLEV", "LLB1.c05");
    _genchan *n2 = c.add("XDMS_LOLEV", "LLB1.c06", "10.0.0.6"); // same board ID on another node
    Set set(c.list);
    EXPECT_EQ(set.s.DevCount[3], 1);
    EXPECT_EQ(set.s.DevList[3]->mask[0], 0x13u);
    EXPECT_EQ(chanList(set.s.ChanList[3]), (std::vector<_genchan *>{b, n2, a}));
    EXPECT_EQ(set.s.Positions[3][0], 3);
    EXPECT_EQ(set.s.Positions[3][1], 4);
    EXPECT_EQ(set.s.Positions[3][2], 1);
    EXPECT_EQ(set.s.DevCount[1], 0);
    EXPECT_EQ(set.s.ChanCount[1], 0);
    EXPECT_EQ(set.s.Positions[1], nullptr);
    EXPECT_EQ(set.s.TotalChans, 3);
}

// "c3" and "c03" name the same connector, so only the first one listed is kept, even though they
// sit on different nodes.
TEST(CardDevSet, SameConnectorTwiceCountsWhatIsListed) {
    Channels c;
    _genchan *first = c.add("XDMS_HILEV", "HLB1.c3");
    c.add("XDMS_HILEV", "HLB1.c03", "10.0.0.6");
    Set set(c.list);
    EXPECT_EQ(set.s.ChanCount[1], 1);
    EXPECT_EQ(chanList(set.s.ChanList[1]), (std::vector<_genchan *>{first}));
}

} // namespace
