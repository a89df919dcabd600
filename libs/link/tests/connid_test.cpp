// Connector texts of every board kind: splitting, parsing, forming and their round trip.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>

#include "kivboards.h"

namespace {

// The split is at the last colon. Text with no colon, a connector over 12 characters, or a node of
// 256 characters gives "Error!" in both outputs. An empty node or connector is accepted, and a
// 255-character node is kept whole.
TEST(NetworkConnID, SplitsAtTheLastColon) {
    struct Case {
        const char *id, *node, *conn;
    } cases[] = {
        {"10.0.0.5:HLB1.c03", "10.0.0.5", "HLB1.c03"},
        {"a:b:HLB1.c03", "a:b", "HLB1.c03"},
        {"HLB1.c03", "Error!", "Error!"},
        {":HLB1.c03", "", "HLB1.c03"},
        {"node:", "node", ""},
        {"node:HLB123456.c03", "Error!", "Error!"}, // connector of 13 characters
        {"node:HLB12345.c03", "node", "HLB12345.c03"},
    };
    for (const Case &c : cases) {
        // The outputs are prefilled so the checks show the parser wrote both of them.
        char node[KIV_NETCONNID_SIZE] = "x", conn[KIV_CONNID_SIZE] = "x";
        NetworkConnIDParse(c.id, node, conn);
        EXPECT_STREQ(node, c.node) << c.id;
        EXPECT_STREQ(conn, c.conn) << c.id;
    }
    const std::string longNode(256, 'n');
    char node[KIV_NETCONNID_SIZE], conn[KIV_CONNID_SIZE];
    NetworkConnIDParse((longNode + ":HLB1.c01").c_str(), node, conn);
    EXPECT_STREQ(node, "Error!");
    NetworkConnIDParse((longNode.substr(1) + ":HLB1.c01").c_str(), node, conn);
    EXPECT_EQ(std::string(node), longNode.substr(1));
}

// A node longer than the width becomes "~" plus its last width − 1 characters. With width 8,
// "device-number-12" becomes "~mber-12". A node that fits the width, or is shorter, is left as it
// is.
TEST(NetworkConnID, FormersAbbreviateTheNodeAndNeverOverflow) {
    char out[KIV_NETCONNID_SIZE];
    FormNetworkConnID("10.0.0.5", "HLB1.c03", out);
    EXPECT_STREQ(out, "10.0.0.5:HLB1.c03");
    FormAbbrNetworkConnID("device-number-12", 8, "HLB1.c03", out);
    EXPECT_STREQ(out, "~mber-12:HLB1.c03");
    FormAbbrNetworkConnID("device-number-12", 16, "HLB1.c03", out);
    EXPECT_STREQ(out, "device-number-12:HLB1.c03");
    FormAbbrNetworkNodeID(out, "device-number-12", 8);
    EXPECT_STREQ(out, "~mber-12");
    FormAbbrNetworkNodeID(out, "dev", 8);
    EXPECT_STREQ(out, "dev");
    // 250 + ":" + 12 is over 255: nothing rather than a cut text.
    FormNetworkConnID(std::string(250, 'n').c_str(), "HLB1.c03xxxx", out);
    EXPECT_STREQ(out, "");
    // 242 + 1 + 12 is exactly 255, so it fits.
    FormNetworkConnID(std::string(242, 'n').c_str(), "HLB1.c03xxxx", out);
    EXPECT_EQ(strlen(out), 255u);
}

using Parse = std::function<int(const char *, char *, int32_t *, int32_t *)>;

// `a` and `b` are the expected outputs. `b` is checked only for parsers that fill two values.
struct ParseCase {
    const char *what;
    Parse parse;
    const char *conn;
    int ok;
    int32_t a, b;
};

// Adapts a one-output parser to the two-output shape, ignoring the second pointer. `virt` and `tc`
// do the same with the board type bound in.
Parse one(int (*f)(const char *, char *, int32_t *)) {
    return [f](const char *c, char *b, int32_t *x, int32_t *) { return f(c, b, x); };
}
Parse virt(int type) {
    return [type](const char *c, char *b, int32_t *x, int32_t *) { return VirtualConnIDParse(type, c, b, x); };
}
Parse tc(int type) {
    return [type](const char *c, char *b, int32_t *x, int32_t *) { return GenTCConnIDParse(type, c, b, x); };
}

// Low-level channels rotate: cNN gives (NN + 3) % 8, so c01 gives 4 and c05 gives 0. MPB cNN gives
// the mask 1 << (NN + 1), so c08 gives 512, and it needs two digits. DIO gives bank a/b/c as 0/1/2
// with a bit mask, where pc6 is 128. UDB gives kind bwo/di/pc/qd as 0–3, and di16B gives 15 * 2 +
// 1 = 31. Virtual type 108 reaches v254, the others v128. Standard TC bank b starts at 16.
TEST(ConnectorParsers, EveryKindsGrammar) {
    const Parse hi = one(HiLevConnIDParse), lo = one(LoLevConnIDParse), mpb = one(MpbDigConnIDParse);
    const Parse dio = DioDigConnIDParse, udb = UdbDigConnIDParse;
    const ParseCase cases[] = {
        {"hi c03", hi, "HLB1.c03", 1, 2, 0},
        {"hi c3", hi, "HLB1.c3", 1, 2, 0},
        {"hi c03x", hi, "HLB1.c03x", 1, 2, 0},
        {"hi c16", hi, "HLB1.c16", 1, 15, 0},
        {"hi c17", hi, "HLB1.c17", 0, 0, 0},
        {"hi c0", hi, "HLB1.c0", 0, 0, 0},
        {"hi c no digit", hi, "HLB1.cx", 0, 0, 0},
        {"hi empty board", hi, ".c01", 0, 0, 0},
        {"hi no point", hi, "HLB1c01", 0, 0, 0},
        {"hi 13 characters", hi, "HLB12345.c01", 1, 0, 0},
        {"hi too long", hi, "HLB123456.c01", 0, 0, 0},
        {"hi sign", hi, "HLB1.c+3", 1, 2, 0},
        {"hlss", one(HlssConnIDParse), "HSS1.c16", 1, 15, 0},
        {"bridge", one(BridgeConnIDParse), "BRG1.c01", 1, 0, 0},
        {"lo c01", lo, "LLB1.c01", 1, 4, 0},
        {"lo c05", lo, "LLB1.c05", 1, 0, 0},
        {"lo c08", lo, "LLB1.c08", 1, 3, 0},
        {"lo c09", lo, "LLB1.c09", 0, 0, 0},
        {"mpb c01", mpb, "MPB1.c01", 1, 4, 0},
        {"mpb c08", mpb, "MPB1.c08", 1, 512, 0},
        {"mpb c1", mpb, "MPB1.c1", 0, 0, 0},
        {"mpb c09", mpb, "MPB1.c09", 0, 0, 0},
        {"mpb bwo", mpb, "MPB1.bwo", 1, 1, 0},
        {"mpb bwi", mpb, "MPB1.bwi", 1, 2, 0},
        {"mpb bwix", mpb, "MPB1.bwix", 0, 0, 0},
        {"dio cpc6", dio, "DIO1.cpc6", 1, 2, 128},
        {"dio bpc2", dio, "DIO1.bpc2", 1, 1, 8},
        {"dio abwo", dio, "DIO1.abwo", 1, 0, 1},
        {"dio dbwi", dio, "DIO1.dbwi", 0, 0, 0},
        {"dio Abwi", dio, "DIO1.Abwi", 0, 0, 0},
        {"dio apc7", dio, "DIO1.apc7", 0, 0, 0},
        {"udb di16B", udb, "UDB1.di16B", 1, 1, 31},
        {"udb pc01A", udb, "UDB1.pc01A", 1, 2, 0},
        {"udb qd16", udb, "UDB1.qd16", 1, 3, 15},
        {"udb qd3", udb, "UDB1.qd3", 1, 3, 2},
        {"udb bwo", udb, "UDB1.bwo", 1, 0, 0},
        {"udb di1A", udb, "UDB1.di1A", 0, 0, 0},
        {"udb di17A", udb, "UDB1.di17A", 0, 0, 0},
        {"udb qd0", udb, "UDB1.qd0", 0, 0, 0},
        {"udb di01C", udb, "UDB1.di01C", 0, 0, 0},
        {"virt v128", virt(107), "VB1.v128", 1, 127, 0},
        {"virt v129", virt(107), "VB1.v129", 0, 0, 0},
        {"virt v129 pcm", virt(108), "VB1.v129", 1, 128, 0},
        {"virt v254 pcm", virt(108), "VB1.v254", 1, 253, 0},
        {"virt v255 pcm", virt(108), "VB1.v255", 0, 0, 0},
        {"iso t08", tc(110), "ITB1.t08", 1, 7, 0},
        {"iso t09", tc(110), "ITB1.t09", 0, 0, 0},
        {"std b16", tc(113), "TCB1.b16", 1, 31, 0},
        {"std a17", tc(113), "TCB1.a17", 1, 16, 0},
        {"std b17 names no channel", tc(113), "TCB1.b17", 0, 0, 0},
        {"std c01", tc(113), "TCB1.c01", 0, 0, 0},
        {"tc other type", tc(101), "TCB1.a01", 0, 0, 0},
    };
    for (const ParseCase &c : cases) {
        char board[64];
        int32_t a = -99, b = -99;
        ASSERT_EQ(c.parse(c.conn, board, &a, &b), c.ok) << c.what;
        if (c.ok == 0) continue;
        EXPECT_EQ(a, c.a) << c.what;
        // target() is non-null only when the std::function holds a plain four-argument function
        // pointer, so `b` is checked for the DIO and UDB parsers but not for the wrapping lambdas.
        if (c.parse.target<int (*)(const char *, char *, int32_t *, int32_t *)>() != nullptr) {
            EXPECT_EQ(b, c.b) << c.what;
        }
        // The board output must be the text before the first '.'.
        EXPECT_EQ(std::string(board), std::string(c.conn).substr(0, strcspn(c.conn, "."))) << c.what;
    }
    char board[64];
    int32_t kind = -1, index = -1;
    EXPECT_EQ(UdbDigConnIDParse("UDB1.di17A", board, &kind, &index), 0);
    EXPECT_EQ(kind, 1); // set before the number was refused
}

// form(parse(x)) = x for every canonical connector of every kind.
TEST(ConnectorFormers, RoundTripOfEveryCanonicalConnector) {
    int checked = 0;
    // An ASSERT inside this void lambda returns only from the lambda. A refused parse therefore
    // skips the forming and the count, and the test moves on to the next connector.
    auto check = [&](const std::string &conn, const std::function<int(char *, int32_t *, int32_t *)> &parse,
                     const std::function<void(const char *, int32_t, int32_t, char *)> &form) {
        char board[KIV_CONNID_SIZE];
        int32_t a = -1, b = -1;
        ASSERT_EQ(parse(board, &a, &b), 1) << conn;
        char out[KIV_CONNID_SIZE];
        form(board, a, b, out);
        EXPECT_EQ(std::string(out), conn);
        ++checked;
    };
    // Formats connectors 1..n with `fmt`, so every one-based channel is round-tripped in its
    // two-digit form.
    auto c16 = [&](const char *board, int (*p)(const char *, char *, int32_t *),
                   void (*f)(const char *, int32_t, char *), int n, const char *fmt) {
        for (int i = 1; i <= n; ++i) {
            char conn[32];
            snprintf(conn, sizeof conn, fmt, board, i);
            check(conn, [&](char *bd, int32_t *a, int32_t *) { return p(conn, bd, a); },
                  [&](const char *bd, int32_t a, int32_t, char *o) { f(bd, a, o); });
        }
    };
    c16("HLB1", HiLevConnIDParse, FormHiLevConnID, 16, "%s.c%02d");
    c16("HSS12", HlssConnIDParse, FormHlssConnID, 16, "%s.c%02d");
    c16("BRG1", BridgeConnIDParse, FormBridgeConnID, 16, "%s.c%02d");
    c16("LLB1", LoLevConnIDParse, FormLoLevConnID, 8, "%s.c%02d");
    // Type 108 numbers run to 254 and the other virtual types to 128, always written with three
    // digits.
    for (int type : {107, 108, 109, 111, 117, 119})
        for (int i = 1; i <= (type == 108 ? 254 : 128); ++i) {
            char conn[32];
            snprintf(conn, sizeof conn, "VB1.v%03d", i);
            check(conn, [&](char *bd, int32_t *a, int32_t *) { return VirtualConnIDParse(type, conn, bd, a); },
                  [&](const char *bd, int32_t a, int32_t, char *o) { FormVirtualConnID(bd, a, o); });
        }
    // The isolated board has t01..t08. The standard board's 32 channels are a01..a16 followed by
    // b01..b16.
    for (int type : {110, 113})
        for (int i = 0; i < (type == 110 ? 8 : 32); ++i) {
            char conn[32];
            if (type == 110) snprintf(conn, sizeof conn, "ITB1.t%02d", i + 1);
            else snprintf(conn, sizeof conn, "TCB1.%c%02d", i < 16 ? 'a' : 'b', i % 16 + 1);
            check(conn, [&](char *bd, int32_t *a, int32_t *) { return GenTCConnIDParse(type, conn, bd, a); },
                  [&](const char *bd, int32_t a, int32_t, char *o) { FormGenTCConnID(type, bd, a, o); });
        }
    std::vector<std::string> mpb = {"MPB1.bwo", "MPB1.bwi"};
    for (int i = 1; i <= 8; ++i)
        mpb.push_back("MPB1.c0" + std::to_string(i));
    for (const std::string &conn : mpb)
        check(conn, [&](char *bd, int32_t *a, int32_t *) { return MpbDigConnIDParse(conn.c_str(), bd, a); },
              [&](const char *bd, int32_t a, int32_t, char *o) { FormMpbDigConnID(bd, a, o); });
    // Three banks, each with bwo, bwi and pc1..pc6, give 24 connectors. The former takes the bit
    // value before the bank.
    for (char bank : {'a', 'b', 'c'})
        for (const std::string s : {"bwo", "bwi", "pc1", "pc2", "pc3", "pc4", "pc5", "pc6"}) {
            const std::string conn = std::string("DIO1.") + bank + s;
            check(conn, [&](char *bd, int32_t *a, int32_t *b) { return DioDigConnIDParse(conn.c_str(), bd, a, b); },
                  [&](const char *bd, int32_t a, int32_t b, char *o) { FormDioDigConnID(bd, b, a, o); });
        }
    // bwo plus, for each of the 16 numbers, diA, diB, pcA, pcB and qd, gives 81 connectors.
    std::vector<std::string> udb = {"UDB1.bwo"};
    for (int n = 1; n <= 16; ++n) {
        char t[32];
        for (const char *k : {"di", "pc"})
            for (char h : {'A', 'B'}) {
                snprintf(t, sizeof t, "UDB1.%s%02d%c", k, n, h);
                udb.push_back(t);
            }
        snprintf(t, sizeof t, "UDB1.qd%02d", n);
        udb.push_back(t);
    }
    for (const std::string &conn : udb)
        check(conn, [&](char *bd, int32_t *a, int32_t *b) { return UdbDigConnIDParse(conn.c_str(), bd, a, b); },
              [&](const char *bd, int32_t a, int32_t b, char *o) { FormUdbDigConnID(bd, a, b, o); });
    // The loops check 56 + 894 + 40 + 10 + 24 + 81 = 1105 connectors, so this guards against loops
    // that silently check little.
    EXPECT_GT(checked, 1000);
}

TEST(ConnectorFormers, EdgeValues) {
    char out[KIV_CONNID_SIZE];
    // These are the rotation's ends: 0 forms c05 and 7 forms c04.
    FormLoLevConnID("LLB1", 0, out);
    EXPECT_STREQ(out, "LLB1.c05");
    FormLoLevConnID("LLB1", 7, out);
    EXPECT_STREQ(out, "LLB1.c04");
    FormDioDigConnID("DIO1", 16, 1, out);
    EXPECT_STREQ(out, "DIO1.bpc3");
    FormDioDigConnID("DIO1", 1024, 0, out);
    EXPECT_STREQ(out, "DIO1.apc7");
    FormVirtualConnID("VB1", 11, out);
    EXPECT_STREQ(out, "VB1.v012");
    FormStdTCXdcrBankSuffix(16, out);
    EXPECT_STREQ(out, ".b01");
    // A value of 3 is not a single channel bit, so only the board is written.
    FormMpbDigConnID("MPB1", 3, out);
    EXPECT_STREQ(out, "MPB1");
    // Resets `out` so the empty result shows the former wrote it.
    strcpy(out, "x");
    FormUdbDigConnID("UDB1", 4, 0, out);
    EXPECT_STREQ(out, "");
    FormGenTCConnID(101, "TCB1", 0, out);
    EXPECT_STREQ(out, "");
    FormDIOXdcrBankSuffix(101, 0, 0, out);
    EXPECT_STREQ(out, "");
    // What would not fit in 12 characters gives nothing.
    FormHiLevConnID("HLB123456", 0, out);
    EXPECT_STREQ(out, "");
    FormHiLevConnID("HLB12345", 0, out);
    EXPECT_STREQ(out, "HLB12345.c01");
    // A channel whose text would overflow gives nothing.
    FormVirtualConnID("VB1", 2147483647, out);
    EXPECT_STREQ(out, "");
}

} // namespace
