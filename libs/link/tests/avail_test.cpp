// Free connectors of the setup's boards and the capability questions about them.
#include "link_fixture.h"

#include "hardtable.h"
#include "kivboards.h"
#include "qem_xdcrrecs.h"
#include "qemlabels.h"

namespace linktest {
namespace avail_test {

using V = std::vector<std::string>;

// Builds a new hardware table over the shared state for each test. The ListAvail calls add
// "node:connector" strings to list, and take() copies them out and frees the list so the next call
// starts empty.
class Avail : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        hw = std::make_unique<HardTable>(shared.get());
    }
    void TearDown() override {
        // Frees whatever the last call left in list, in case a test ended without take().
        TStrListDest(&list);
        hw.reset();
        LinkTest::TearDown();
    }
    V take() {
        V v = texts(list);
        TStrListDest(&list);
        return v;
    }
    std::unique_ptr<HardTable> hw;
    _tstrList *list = nullptr;
};

// The reorder call rotates the found connectors so the list starts right after the one that
// matches conn and ends with it. Only the connector part is compared, since node n2 gives the same
// order as n1. An unknown or null connector, or a count of 1, leaves the order as found.
TEST_F(Avail, ReorderStartsAfterTheChannelsConnector) {
    _tstrList *found = nullptr;
    for (const char *t : {"n1:B.c01", "n1:B.c02", "n1:B.c03", "n2:B.c01"})
        TStrListAdd(&found, t);
    struct Case {
        const char *node, *conn;
        int count;
        V order;
    } cases[] = {
        {"n1", "B.c02", 4, {"n1:B.c03", "n2:B.c01", "n1:B.c01", "n1:B.c02"}},
        {"n2", "B.c02", 4, {"n1:B.c03", "n2:B.c01", "n1:B.c01", "n1:B.c02"}},
        {"n1", "B.c09", 4, {"n1:B.c01", "n1:B.c02", "n1:B.c03", "n2:B.c01"}},
        {"n1", nullptr, 4, {"n1:B.c01", "n1:B.c02", "n1:B.c03", "n2:B.c01"}},
        {"n1", "B.c02", 1, {"n1:B.c01", "n1:B.c02", "n1:B.c03", "n2:B.c01"}},
    };
    for (const Case &c : cases) {
        // found is reused in every case, so the call fills list with its own entries and leaves
        // found as it was.
        AvailNetConnReOrder(c.count, found, &list, c.node, c.conn);
        EXPECT_EQ(take(), c.order) << c.node << " " << (c.conn ? c.conn : "-") << " " << c.count;
    }
    TStrListDest(&found);
}

TEST_F(Avail, ProcessorBoardPairsAndBitwise) {
    // An MPB board with 28 availability entries; an entry of 0 marks that connector as used.
    _genhard *m = hw->add("MS_MPB", "n1", "MPB1", 28, sizeof(_mpbmod));
    m->Avail[0] = 0;
    m->Avail[3] = 0;
    // With entries 0 and 3 (c01 and c04) used, mode 3 returns 2 and lists c05 and c07, offering
    // neither c02 nor c03.
    EXPECT_EQ(ListAvailMpbDigNetConn(shared.get(), "XDMS_DIGPC", 3, &list, "n1", nullptr), 2);
    EXPECT_EQ(take(), (V{"n1:MPB1.c05", "n1:MPB1.c07"})); // 2+3 free but split across pairs
    m->Avail[0] = 1;
    char node[KIV_NETCONNID_SIZE], conn[KIV_CONNID_SIZE];
    // Freeing c01 again makes it the first choice for both mode 3 and mode 1.
    EXPECT_EQ(NextAvailMpbDigNetConn(shared.get(), "XDMS_DIGPC", 3, node, conn), 1);
    EXPECT_STREQ(conn, "MPB1.c01");
    EXPECT_EQ(NextAvailMpbDigNetConn(shared.get(), "XDMS_DIGPC", 1, node, conn), 1);
    EXPECT_STREQ(conn, "MPB1.c01");
    // The bit-wise input is a single connector for the whole board. Marking entry 12 used is
    // enough to make it unavailable.
    EXPECT_EQ(NextAvailMpbDigNetConn(shared.get(), "XDMS_DIGBWI", 0, node, conn), 1);
    EXPECT_STREQ(conn, "MPB1.bwi");
    m->Avail[12] = 0; // one input bit used by a bit-wise channel
    // On failure both outputs are cleared to empty strings.
    EXPECT_EQ(NextAvailMpbDigNetConn(shared.get(), "XDMS_DIGBWI", 0, node, conn), 0);
    EXPECT_STREQ(node, "");
    EXPECT_STREQ(conn, "");
    // The module-type check answers MS_DIGBWO with the bwo connector. For an unknown module type
    // it returns 0 and leaves conn as it was.
    EXPECT_EQ(ChkKIVAvailDMNetConn(shared.get(), "MS_DIGBWO", node, conn), 1);
    EXPECT_STREQ(conn, "MPB1.bwo");
    strcpy(conn, "keep");
    EXPECT_EQ(ChkKIVAvailDMNetConn(shared.get(), "MS_OTHER", node, conn), 0);
    EXPECT_STREQ(conn, "keep");
    // c03 is itself free yet fails for mode 3, in line with the list above; an unknown prefix
    // fails too.
    EXPECT_EQ(MatchAvailMpbDigNetConn(shared.get(), "XDMS_DIGPC", 3, "n1", "MPB1.c01"), 1);
    EXPECT_EQ(MatchAvailMpbDigNetConn(shared.get(), "XDMS_DIGPC", 3, "n1", "MPB1.c03"), 0);
    EXPECT_EQ(MatchAvailMpbDigNetConn(shared.get(), "XDMS_BOGUS", 3, "n1", "MPB1.c01"), 0);
}

TEST_F(Avail, DioAndUniversalDigital) {
    // A DIO board with 78 entries, of which entries 0 to 6 and 27 are marked used.
    _genhard *d = hw->add("MS_DIO", "n1", "DIO1", 78, sizeof(_diomod));
    for (int i = 0; i < 6; ++i)
        d->Avail[i] = 0;
    d->Avail[26 + 1] = 0;
    d->Avail[6] = 0;
    char node[KIV_NETCONNID_SIZE], conn[KIV_CONNID_SIZE];
    // With those entries used, the first pulse-count connector offered is bpc1 and the first
    // bit-wise input is bbwi.
    EXPECT_EQ(NextAvailDioDigNetConn(shared.get(), "XDMS_DIOPC", node, conn), 1);
    EXPECT_STREQ(conn, "DIO1.bpc1");
    EXPECT_EQ(NextAvailDioDigNetConn(shared.get(), "XDMS_DIOBWI", node, conn), 1);
    EXPECT_STREQ(conn, "DIO1.bbwi");
    // Given abwo as the start connector, the list rotates so abwo comes last, after bbwo and cbwo.
    EXPECT_EQ(ListAvailDioDigNetConn(shared.get(), "MS_DIOBWO", &list, "n1", "DIO1.abwo"), 3);
    EXPECT_EQ(take(), (V{"n1:DIO1.bbwo", "n1:DIO1.cbwo", "n1:DIO1.abwo"}));

    _genhard *u = hw->add("MS_UDB", "n1", "UDB1", 96, sizeof(_udbmod));
    for (int i = 88; i < 96; ++i)
        u->Avail[i] = 0; // bits 9-16 of the output used
    // Output bits 9 to 16 in use do not block the bit-wise output on a board without a
    // daughterboard; setting DaughterBoard to 1 does.
    EXPECT_EQ(NextAvailUdbDigNetConn(shared.get(), "MS_UDBBWO", 0, node, conn), 1);
    HardTable::mod<_udbmod>(u)->DaughterBoard = 1;
    EXPECT_EQ(NextAvailUdbDigNetConn(shared.get(), "MS_UDBBWO", 0, node, conn), 0);
    // Returns the daughterboard field for a known board, and -1 when the node has no such board.
    EXPECT_EQ(UDB_DaughterBoardType(shared.get(), "n1", "UDB1"), 1);
    EXPECT_EQ(UDB_DaughterBoardType(shared.get(), "n2", "UDB1"), -1);
    // After entries 0, 32 and 48 are marked used, the first offers are qd02 for mode 6, di01B for
    // mode 1 and pc01B for mode 3.
    u->Avail[0] = 0;
    u->Avail[32] = 0;
    u->Avail[48] = 0;
    EXPECT_EQ(NextAvailUdbDigNetConn(shared.get(), "XDMS_UDBIN", 6, node, conn), 1);
    EXPECT_STREQ(conn, "UDB1.qd02");
    EXPECT_EQ(NextAvailUdbDigNetConn(shared.get(), "XDMS_UDBIN", 1, node, conn), 1);
    EXPECT_STREQ(conn, "UDB1.di01B");
    EXPECT_EQ(NextAvailUdbDigNetConn(shared.get(), "XDMS_UDBIN", 3, node, conn), 1);
    EXPECT_STREQ(conn, "UDB1.pc01B");
    EXPECT_EQ(ListAvailUdbDigNetConn(shared.get(), "XDMS_UDBIN", 3, &list, "n1", nullptr), 15);
    TStrListDest(&list);
    // di16B matches, while di01A is refused after entry 0 was marked used.
    EXPECT_EQ(MatchAvailUdbDigNetConn(shared.get(), "XDMS_UDBIN", 1, "n1", "UDB1.di16B"), 1);
    EXPECT_EQ(MatchAvailUdbDigNetConn(shared.get(), "XDMS_UDBIN", 1, "n1", "UDB1.di01A"), 0);
    for (int mode : {0, 1, 2, 5, 6, 7})
        EXPECT_EQ(UdbInDevArrIdxFromXdcrMode(mode), mode == 1 ? 1 : mode == 6 ? 3 : (mode >= 2 && mode <= 5) ? 2 : 0);
}

TEST_F(Avail, AnalogBoardsAndBoardsWithoutArray) {
    // A board added with no availability entries is skipped by every search, so HLB0 neither
    // offers nor matches connectors.
    hw->add("MS_HILEV", "n1", "HLB0", 0); // no array: skipped
    _genhard *h = hw->add("MS_HILEV", "n1", "HLB1", 16);
    h->Avail[0] = 0;
    _genhard *l = hw->add("MS_LOLEV", "n1", "LLB1", 8);
    l->Avail[0] = 0;
    // The thermocouple board's first 16 entries are used, so its first free connector is b01.
    _genhard *t = hw->add("MS_STDTC", "n1", "TCB1", 32);
    for (int i = 0; i < 16; ++i)
        t->Avail[i] = 0;
    char node[KIV_NETCONNID_SIZE], conn[KIV_CONNID_SIZE];
    EXPECT_EQ(NextAvailHiLevNetConn(shared.get(), node, conn), 1);
    EXPECT_STREQ(node, "n1");
    EXPECT_STREQ(conn, "HLB1.c02");
    EXPECT_EQ(NextAvailLoLevNetConn(shared.get(), node, conn), 1);
    EXPECT_STREQ(conn, "LLB1.c02"); // connector order
    EXPECT_EQ(NextAvailStdTCNetConn(shared.get(), node, conn), 1);
    EXPECT_STREQ(conn, "TCB1.b01");
    // No bridge or isolated thermocouple board exists in this table, so both searches return 0.
    EXPECT_EQ(NextAvailBridgeNetConn(shared.get(), node, conn), 0);
    EXPECT_EQ(NextAvailIsoTCNetConn(shared.get(), node, conn), 0);
    // 16 connectors minus the used c01 leaves 15. The list starts at c11, after the given c10, and
    // ends with c10.
    EXPECT_EQ(ListAvailHiLevNetConn(shared.get(), &list, "n1", "HLB1.c10"), 15);
    V v = take();
    EXPECT_EQ(v.front(), "n1:HLB1.c11");
    EXPECT_EQ(v.back(), "n1:HLB1.c10");
    EXPECT_EQ(MatchAvailHiLevNetConn(shared.get(), "n1", "HLB1.c16"), 1);
    EXPECT_EQ(MatchAvailHiLevNetConn(shared.get(), "n1", "HLB1.c01"), 0);
    EXPECT_EQ(MatchAvailHiLevNetConn(shared.get(), "n1", "HLB0.c01"), 0);
    EXPECT_EQ(MatchAvailHiLevNetConn(shared.get(), "n1", "HLB1.c2"), 0); // exact text
    EXPECT_EQ(MatchAvailStdTCNetConn(shared.get(), "n1", "TCB1.b16"), 1);
    // A connector on the wrong node does not match.
    EXPECT_EQ(MatchAvailLoLevNetConn(shared.get(), "n2", "LLB1.c02"), 0);
}

TEST_F(Avail, SmartModuleFilters) {
    // SmartType records the module type per connector. Connectors 2, 3 and 4 carry one, and
    // connector 4 is also used.
    _genhard *s = hw->add("MS_HLSS", "n1", "HSS1", 16, sizeof(_hlssmod));
    auto *m = HardTable::mod<_hlssmod>(s);
    m->SmartType[1] = 2;
    m->SmartType[2] = 1;
    m->SmartType[3] = 2;
    s->Avail[3] = 0;
    // Filtering on type 2 lists only c02, because c04, which also has type 2, is used.
    EXPECT_EQ(ListAvailHlssNetConn(2, shared.get(), &list, "n1", nullptr), 1);
    EXPECT_EQ(take(), (V{"n1:HSS1.c02"}));
    // Without a module: 16 connectors minus the two free ones with a module (c02, c03) and the
    // used c04 leaves 13.
    EXPECT_EQ(ListAvailHlssNetConn(KIV_SMART_WITHOUT, shared.get(), &list, "n1", nullptr), 13);
    EXPECT_EQ(take().front(), "n1:HSS1.c01");
    EXPECT_EQ(ListAvailHlssNetConn(KIV_SMART_WITH, shared.get(), &list, "n1", nullptr), 2);
    TStrListDest(&list);
    char node[KIV_NETCONNID_SIZE], conn[KIV_CONNID_SIZE];
    EXPECT_EQ(NextAvailHlssNetConn(KIV_SMART_WITH, shared.get(), node, conn), 1);
    EXPECT_STREQ(conn, "HSS1.c02");
    // Type 1 picks c03, the only connector of that type.
    EXPECT_EQ(NextAvailHlssNetConn(1, shared.get(), node, conn), 1);
    EXPECT_STREQ(conn, "HSS1.c03");
    // KIV_SMART_ANY accepts c16, which has no module.
    EXPECT_EQ(MatchAvailHlssNetConn(KIV_SMART_ANY, shared.get(), "n1", "HSS1.c16"), 1);
    // This lookup reads a one-digit connector such as c2 and returns its type. An unknown letter
    // or an unknown node gives 0.
    EXPECT_EQ(GetHlssSmartTypeFromNetConnID(shared.get(), "n1", "HSS1.c2"), 2);
    EXPECT_EQ(GetHlssSmartTypeFromNetConnID(shared.get(), "n1", "HSS1.x2"), 0);
    EXPECT_EQ(GetHlssSmartTypeFromNetConnID(shared.get(), "n2", "HSS1.c02"), 0);
}

// Only the vehicle-bus channels have their connector rewritten with three digits when a
// setup is read: the other virtual kinds keep "CP1.v3" as written, and that names the
// same virtual connector as "CP1.v003".
TEST_F(Avail, VirtualConnectorsMatchWhateverTheirDigits) {
    struct Case {
        const char *module, *prefix, *connector;
        int free;
    } cases[] = {
        {"MS_CATPCM", "XDMS_CATPCM", "CP1.v3", 1},    {"MS_CATPCM", "XDMS_CATPCM", "CP1.v0003", 1},
        {"MS_CATPCM", "XDMS_CATPCM", "CP1.v254", 1},  {"MS_CATPCM", "XDMS_CATPCM", "CP1.v5", 0},
        {"MS_CATPCM", "XDMS_CATPCM", "CP1.v255", 0},  {"MS_CATECM", "XDMS_CATECM", "CP1.v12", 1},
        {"MS_CATECM", "XDMS_CATECM", "CP1.v129", 0},  {"MS_MPBSER", "XDMS_MPBSER", "CP1.v7", 1},
        {"MS_DIOGPS", "XDMS_DIOGPS", "CP1.v1", 1},    {"MS_DIOVBB", "XDMS_DIOVBB", "CP1.v99", 1},
        {"MS_VBUS", "XDMS_VBUS", "CP1.v3", 1},        {"MS_MPBSER", "XDMS_MPBSER", "CP2.v7", 0},
        {"MS_MPBSER", "XDMS_MPBSER", "CP1.c07", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + " " + c.connector);
        // A new table per case, so each case sees one virtual module CP1 whose fifth entry, v5 in
        // any digit count, is used.
        hw = std::make_unique<HardTable>(shared.get());
        // CATPCM modules get 254 channels and the others 128, which is why v254 is free for CATPCM
        // and v129 fails for CATECM.
        _genhard *h = hw->addVirtual(c.module, "n1", "CP1", strcmp(c.module, "MS_CATPCM") == 0 ? 254 : 128);
        HardTable::virtAvail(h)->Free[4] = 0;
        // Matching also fails for another module name (CP2) and for a non-virtual connector form
        // (c07).
        EXPECT_EQ(MatchAvailVirtualNetConn(shared.get(), c.prefix, "n1", c.connector), c.free);
    }
}

TEST_F(Avail, VirtualChannelsAndMessages) {
    // VB1 has v005 used; VB2 stays all free.
    _genhard *vb = hw->addVirtual("MS_VBUS", "n1", "VB1", 128);
    HardTable::virtAvail(vb)->Free[4] = 0;
    hw->addVirtual("MS_VBUS", "n1", "VB2", 128);
    // Given VB1.v010, the list holds only VB1's 127 free connectors in channel order, with v004
    // followed by v006 and no rotation. With no node and no connector, both modules count: 127 +
    // 128 = 255.
    EXPECT_EQ(ListAvailVirtualNetConn(shared.get(), "MS_VBUS", &list, "n1", "VB1.v010"), 127);
    V v = take();
    EXPECT_EQ(v[3], "n1:VB1.v004");
    EXPECT_EQ(v[4], "n1:VB1.v006");
    EXPECT_EQ(v.back(), "n1:VB1.v128");
    EXPECT_EQ(ListAvailVirtualNetConn(shared.get(), "MS_VBUS", &list, nullptr, nullptr), 255);
    TStrListDest(&list);
    int32_t wanted[128] = {};
    wanted[2] = wanted[4] = wanted[9] = 1;
    // Of the wanted entries 2, 4 and 9, only v003 comes back: v005 is used, and v010 is not
    // returned with these arguments. With no wanted array, all 128 connectors of VB2 come back.
    EXPECT_EQ(ListAvailVirtualDBNetConn(shared.get(), 1, 8, wanted, "n1", "VB1", &list, "n1", nullptr), 1);
    EXPECT_EQ(take(), (V{"n1:VB1.v003"}));
    EXPECT_EQ(ListAvailVirtualDBNetConn(shared.get(), 0, 0, nullptr, "n1", "VB2", &list, "n1", nullptr), 128);
    TStrListDest(&list);
    EXPECT_EQ(MatchAvailVirtualNetConn(shared.get(), "XDMS_VBUS", "n1", "VB2.v128"), 1);
    EXPECT_EQ(MatchAvailVirtualNetConn(shared.get(), "XDMS_VBUS", "n1", "VB1.v005"), 0);
    EXPECT_EQ(MatchAvailVirtualNetConn(shared.get(), "XDMS_CATPCM", "n1", "VB1.v001"), 0);

    // Message connectors: the whole module, with or without interfaces.
    char node[KIV_NETCONNID_SIZE], conn[KIV_CONNID_SIZE];
    // Asking for a module with interfaces fails while neither module has one. Asking for one
    // without interfaces returns VB1 first.
    EXPECT_EQ(NextAvailVBusMsgNetConn(1, shared.get(), node, conn), 0);
    EXPECT_EQ(NextAvailVBusMsgNetConn(0, shared.get(), node, conn), 1);
    EXPECT_STREQ(conn, "VB1");
    _ptrList *ifaces = nullptr;
    static _hardinterface can{};
    PtrListAdd(&ifaces, &can);
    // table[1] is VB2, the second module added.
    HardTable::mod<_virtmod>(hw->table[1])->NumInterfaces = 1;
    HardTable::mod<_virtmod>(hw->table[1])->Interfaces = ifaces;
    EXPECT_EQ(NextAvailVBusMsgNetConn(1, shared.get(), node, conn), 1);
    EXPECT_STREQ(conn, "VB2");
    // Clearing MsgFree makes VB1's message connector unavailable, while VB2's stays free.
    HardTable::virtAvail(vb)->MsgFree = 0;
    EXPECT_EQ(MatchAvailVBusMsgNetConn(shared.get(), "n1", "VB1"), 0);
    EXPECT_EQ(MatchAvailVBusMsgNetConn(shared.get(), "n1", "VB2"), 1);
    // No DIOVBB module exists, so no vehicle-bus message connector is listed.
    EXPECT_EQ(ListAvailDioVbmMsgNetConn(0, shared.get(), &list, "n1", nullptr), 0);
    PtrListDest(&ifaces);
}

TEST_F(Avail, MaxCopiesAndConnectionsInUse) {
    // One hi-level board. The channel sits on its c03 through Shared, NodeName and ConnID, and its
    // prefix is rewritten in each case.
    hw->add("MS_HILEV", "n1", "HLB1", 16);
    _genchan ch{};
    char prefix[32];
    ch.Prefix = prefix;
    ch.Shared = shared.get();
    strcpy(ch.NodeName, "n1");
    strcpy(ch.ConnID, "HLB1.c03");
    struct Case {
        const char *prefix;
        int isMessage, result;
    } cases[] = {{"XDMS_DIGBWI", 0, -1}, {"XDVBUSMSG", 0, -1}, {"XDSIMFG", 0, 16},
                 {"XDSIMMSG", 1, 16},    {"XDCOMPUTED", 0, 0}, {"XDMS_HILEV", 0, 16}};
    for (const Case &c : cases) {
        strcpy(prefix, c.prefix);
        ch.IsMessage = c.isMessage;
        // The answer depends on the prefix: the bit-wise and vehicle-bus message prefixes give -1,
        // the simulated ones give the passed maximum 16, and computed channels give 0. Only the
        // hi-level case fills the list, as the null checks show.
        EXPECT_EQ(GetNetXdcrMaxCopies(shared.get(), &ch, &list, 16), c.result) << c.prefix;
        if (strcmp(c.prefix, "XDMS_HILEV") != 0) {
            EXPECT_EQ(list, nullptr) << c.prefix;
        }
    }
    // The list starts at c04, right after the channel's own connector.
    EXPECT_EQ(take().front(), "n1:HLB1.c04");

    char n0[] = "n1", n1[] = "n2", c0[] = "HLB1.c03", c1[] = "DIO1.abwo";
    char *nodes[] = {n0, n1}, *conns[] = {c0, c1};
    // Builds one in-table entry, n1:HLB1.c03, and one out-table entry, n2:DIO1.abwo.
    hw->connTables(1, nodes, conns, 1, nodes + 1, conns + 1);
    // Each lookup compares the whole node:connector text against its own table only: c3 does not
    // find c03, and an input connector is not found in the output table.
    EXPECT_EQ(InNetConnIDExists("n1:HLB1.c03", shared.get()), 1);
    EXPECT_EQ(InNetConnIDExists("n1:HLB1.c3", shared.get()), 0);
    EXPECT_EQ(OutNetConnIDExists("n2:DIO1.abwo", shared.get()), 1);
    EXPECT_EQ(OutNetConnIDExists("n1:HLB1.c03", shared.get()), 0);
}

// Four connectors carry type-3 smart modules whose serial numbers differ as D against U and as 350
// against 120. The channel's record names the first serial.
TEST_F(Avail, SmartModuleCopies) {
    _genhard *s = hw->add("MS_HLSS", "n1", "HSS1", 16, sizeof(_hlssmod));
    auto *m = HardTable::mod<_hlssmod>(s);
    _smartmod mods[4] = {};
    const char *serials[4] = {"SMSTRQxD2-350-1234", "SMSTRQxD2-350-5678", "SMSTRQxU2-350-1111", "SMSTRQxD2-120-2222"};
    for (int i = 0; i < 4; ++i) {
        m->SmartType[i] = 3;
        m->Smart[i] = &mods[i];
        strcpy(mods[i].SerialNum, serials[i]);
    }
    _smartbridgeparms bridge{};
    bridge.BridgeType = 3;
    _hlssxdcr rec{};
    rec.SmartType = 3;
    strcpy(rec.SmartModSN, serials[0]);
    rec.SmartParms = &bridge;
    char prefix[] = "XDMS_HLSS";
    _genchan ch{};
    ch.Prefix = prefix;
    ch.XdcrRec = &rec;
    ch.Shared = shared.get();
    strcpy(ch.NodeName, "n1");
    strcpy(ch.ConnID, "HSS1.c01");
    s->Avail[0] = 0; // the channel's own connector
    // Same direction and completion resistance: only .c02 qualifies.
    EXPECT_EQ(GetNetXdcrMaxCopies(shared.get(), &ch, &list, 16), 1);
    EXPECT_EQ(take(), (V{"n1:HSS1.c02"}));
    // With bridge type 1 only the letter still matters: c02 and c04 qualify, and c03 with U does
    // not.
    bridge.BridgeType = 1; // resistance no longer compared
    EXPECT_EQ(GetNetXdcrMaxCopies(shared.get(), &ch, &list, 16), 2);
    EXPECT_EQ(take(), (V{"n1:HSS1.c02", "n1:HSS1.c04"}));
    rec.SmartType = 0; // without a module: the free connectors without one
    // Without a module, only the 12 connectors that have none count: 16 minus the four with
    // modules.
    EXPECT_EQ(GetNetXdcrMaxCopies(shared.get(), &ch, &list, 16), 12);
    TStrListDest(&list);
}

TEST_F(Avail, BoardQuestions) {
    AssignSetupKeyStrings(shared.get());
    _genhard *d = hw->add("MS_DIO", "n1", "DIO1", 78, sizeof(_diomod));
    auto *dm = HardTable::mod<_diomod>(d);
    // With bank 1's input mask at 0x0FF0, the bbwo lookup reports 0x0F.
    dm->Bank[1].InputMask = 0x0FF0;
    uint16_t bits = 0;
    EXPECT_EQ(GetNetDioBankDigIO(shared.get(), "n1", "DIO1.bbwo", &bits), 1);
    EXPECT_EQ(bits, 0x0F);
    // An unknown board or an unknown bank letter returns 0.
    EXPECT_EQ(GetNetDioBankDigIO(shared.get(), "n1", "DIO2.bbwo", &bits), 0);
    EXPECT_EQ(GetNetDioBankDigIO(shared.get(), "n1", "DIO1.xbwo", &bits), 0);
    char name[16] = "keep";
    int32_t count = -1;
    strcpy(dm->FirmwareType, "DIO_2VBC");
    // A firmware type of DIO_2VBC is copied into name with a count of 1. Another type leaves name
    // alone and sets the count to 0.
    GetDIOFirmwareVBB_Banks(d, name, &count);
    EXPECT_STREQ(name, "DIO_2VBC");
    EXPECT_EQ(count, 1);
    strcpy(dm->FirmwareType, "OTHER");
    strcpy(name, "keep");
    GetDIOFirmwareVBB_Banks(d, name, &count);
    EXPECT_STREQ(name, "keep");
    EXPECT_EQ(count, 0);
    // The Lite flag wins over the firmware type: name becomes DIO_LITE and the count 1, although
    // the type is still OTHER.
    dm->Lite = 1;
    GetDIOFirmwareVBB_Banks(d, name, &count);
    EXPECT_STREQ(name, "DIO_LITE");
    EXPECT_EQ(count, 1);

    // A vehicle-bus module attached to DIO1 at bank index 2 and connector index 1, through
    // interface J1708.
    _genhard *vbm = hw->addVirtual("MS_DIOVBB", "n1", "DVB1", 128);
    auto *vm = HardTable::mod<_virtmod>(vbm);
    strcpy(vm->VBMHardParentID, "DIO1");
    strcpy(vm->VBMHardInterface, "J1708");
    vm->VBMBankIdx = 2;
    vm->VBMConnIdx = 1;
    // Bank 2 with connector 1 reports J1708 and 1. Connector 0 reports None and 0.
    EXPECT_EQ(DIO_VehBusModule_InUse(d, 2, 1, name), 1);
    EXPECT_STREQ(name, "J1708");
    EXPECT_EQ(DIO_VehBusModule_InUse(d, 2, 0, name), 0);
    EXPECT_STREQ(name, "None");

    _genhard *b = hw->add("MS_BRIDGE", "n1", "BRG1", 16, sizeof(_bridgemod));
    HardTable::mod<_bridgemod>(b)->DaughterBoard = 1;
    _genhard *h = hw->add("MS_HLSS", "n1", "HSS1", 16, sizeof(_hlssmod));
    HardTable::mod<_hlssmod>(h)->Lite = 1;
    _genchan ch{};
    ch.Shared = shared.get();
    strcpy(ch.NodeName, "n1");
    strcpy(ch.ConnID, "BRG1.c01");
    // The board is found through the channel's Shared, NodeName and ConnID. A daughterboard gives
    // 1 unless the board is also Lite.
    EXPECT_EQ(Brg_Has_Analog_Outs(&ch), 1);
    HardTable::mod<_bridgemod>(b)->Lite = 1;
    EXPECT_EQ(Brg_Has_Analog_Outs(&ch), 0);
    EXPECT_EQ(Hlss_Is_Vesk_Lite(&ch), 0); // a bridge board is no smart-module board
    strcpy(ch.ConnID, "HSS1.c04");
    EXPECT_EQ(Hlss_Is_Vesk_Lite(&ch), 1);

    int32_t large = -1;
    // With no MPB on the node, the call returns 0, zeroes the output and posts one internal-error
    // notice.
    EXPECT_EQ(GetMPBHardFrameSize(shared.get(), "n1", &large), 0);
    EXPECT_EQ(large, 0);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_EQ(host.notices()[0].text, "QEM Internal Error : Can't find MPB card in GetMPBHardFrameSize()");
    EXPECT_EQ(host.notices()[0].type, 257u);
    _genhard *mpb = hw->add("MS_MPB", "n1", "MPB1", 28, sizeof(_mpbmod));
    // LargePipeFrames comes back as the frame-size output.
    HardTable::mod<_mpbmod>(mpb)->LargePipeFrames = 1;
    EXPECT_EQ(GetMPBHardFrameSize(shared.get(), "n1", &large), 1);
    EXPECT_EQ(large, 1);
}

}  // namespace avail_test
} // namespace linktest
