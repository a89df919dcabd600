// The consistency checks between channels that share a board, bank, connector or
// module, and the processor board's interrupt rates.
#include "chan_fixture.h"
#include "qem_datarecs.h"

namespace {

using namespace chantest;

// Channel checks without the device; each test builds channels with add() and reads the recorded
// notices or the log.
class Checks : public ChanTest {
protected:
    // Every text followed by "|", so a search can match across notice boundaries.
    std::string allTexts() const {
        std::string s;
        for (const auto &t : texts()) s += t + "|";
        return s;
    }
};

TEST_F(Checks, ExcitationClasses) {
    // Bridge excitation voltage to mode pairs, covering each boundary: 4 V gives 0, 4.5 V gives 1
    // and 10 V gives 2.
    const std::pair<float, int> bridge[] = {{0, 0}, {4, 0}, {4.5f, 1}, {9, 1}, {10, 2}};
    for (auto [v, m] : bridge) EXPECT_EQ(CHN(GetBridgeExcitMode)(v), m) << v;
    // For low level, 19 V is still class 2 and 20 V is class 3; LowLevelPeerGivesUpToThreeMessages
    // relies on that step.
    const std::pair<float, int> low[] = {{4, 0}, {5, 1}, {10, 2}, {15, 2}, {19, 2}, {20, 3}, {21, 3}, {22, 4}};
    for (auto [v, m] : low) EXPECT_EQ(CHN(GetLoLevExcitMode)(v), m) << v;
}

TEST_F(Checks, PulseCounterRatesByBoardAndBank) {
    // P1 and P2 share board M1 but run at 100 and 50 Hz; P3 on M2 at 10 Hz does not raise a
    // notice, so only one is expected.
    Chan *a = add("XDMS_DIGPC", 105, sizeof(_digpcxdcr), "P1", "M1.c01", "Node1", 100);
    add("XDMS_DIGPC", 105, sizeof(_digpcxdcr), "P2", "M1.c02", "Node1", 50);
    add("XDMS_DIGPC", 105, sizeof(_digpcxdcr), "P3", "M2.c01", "Node1", 10);
    EXPECT_EQ(CHN(ChkMpbDigPCConsistent)(QEM_MAIN_WND, &a->c, 0), 0);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_EQ(host.notices()[0].text,
              M("TEXT_RATES_INCONSISTENT", "The Sample Rate (100 Hz) defined for channel <P1> is inconsistent with "
                                           "the Sample Rate (50 Hz) defined for the associated channel <P2>."));
    EXPECT_EQ(host.notices()[0].caption, M("TEXT_CAP_QEM", "QEM Message"));
    EXPECT_EQ(host.notices()[0].type, 769u);
    // Without an owner: a warning entry with the key, nothing shown.
    EXPECT_EQ(CHN(ChkMpbDigPCConsistent)(nullptr, &a->c, 1), 0);
    // With no owner window the notice count does not grow; the failure only reaches the log.
    EXPECT_EQ(host.notices().size(), 1u);
    // The log entry carries the message key and the field name, and the ID slot is left empty.
    EXPECT_NE(log.text().find("*** Warning 1 [] [SampleRate] <[[TEXT_RATES_INCONSISTENT]]>"), std::string::npos);

    Chan *d = add("XDMS_DIOPC", 115, sizeof(_digpcxdcr), "D1", "D1.apc1", "Node1", 100);
    add("XDMS_DIOPC", 115, sizeof(_digpcxdcr), "D2", "D1.bpc1", "Node1", 200);
    // apc1 and bpc1 are in different banks of D1, so 100 and 200 Hz pass; D3 on apc2 at 200 Hz
    // against D1's 100 Hz then fails.
    EXPECT_EQ(CHN(ChkDioDigPCConsistent)(QEM_MAIN_WND, &d->c, 0), 1);
    add("XDMS_DIOPC", 115, sizeof(_digpcxdcr), "D3", "D1.apc2", "Node1", 200);
    EXPECT_EQ(CHN(ChkDioDigPCConsistent)(QEM_MAIN_WND, &d->c, 0), 0);
}

TEST_F(Checks, HighLevelRatesAcrossBoardsAndThermocouplesPerBoard) {
    Chan *a = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H1", "HLB1.c01", "Node1", 100);
    add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H2", "HLB2.c01", "Node1", 200);
    add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H3", "HLB3.c01", "Node2", 500);
    // H1 at 100 Hz and H2 at 200 Hz are on different boards of one node and are flagged; H3 is on
    // Node2.
    EXPECT_EQ(CHN(ChkHiLevConsistent)(QEM_MAIN_WND, &a->c, 0), 0);
    EXPECT_NE(texts().at(0).find("<H2>"), std::string::npos);
    // The HLSS check on the same channel returns 1.
    EXPECT_EQ(CHN(ChkHlssConsistent)(QEM_MAIN_WND, &a->c, 0), 1);
}

TEST_F(Checks, LowLevelPeerGivesUpToThreeMessages) {
    Chan *a = add("XDMS_LOLEV", 102, sizeof(_lolevxdcr), "L1", "L1.c1", "Node1", 100);
    Chan *b = add("XDMS_LOLEV", 102, sizeof(_lolevxdcr), "L2", "L1.c2", "Node1", 200);
    snprintf(a->x<_lolevxdcr>()->Filter, 32, "None");
    snprintf(b->x<_lolevxdcr>()->Filter, 32, "Butterworth 8P");
    b->x<_lolevxdcr>()->BreakFreq = 20;
    a->x<_lolevxdcr>()->Excitation = 19;
    b->x<_lolevxdcr>()->Excitation = 20;
    // Rate (100 vs 200 Hz), filter and excitation class (19 V is class 2, 20 V is class 3) all
    // differ, and selector 3 yields three notices.
    EXPECT_EQ(CHN(ChkLoLevConsistent)(QEM_MAIN_WND, &a->c, 3, 1), 0);
    ASSERT_EQ(host.notices().size(), 3u);
    EXPECT_EQ(host.notices()[1].text,
              M("TEXT_FILTERS_INCONSISTENT", "The Filter (None @ 0 Hz) defined for channel <L1> is inconsistent with "
                                             "the Filter (Butterworth 8P @ 20 Hz) defined for the associated channel <L2>."));
    EXPECT_EQ(host.notices()[2].caption, M("TEXT_CAP_QEMWARN", "QEM Warning"));
    // Recorded notices are cleared so the next count starts from zero.
    host.clearRecords();
    // Selector 2 compares the excitation class alone: 10 V and 15 V are alike.
    a->x<_lolevxdcr>()->Excitation = 10;
    b->x<_lolevxdcr>()->Excitation = 15;
    // Rates and filters still differ here, yet selector 2 with last argument 0 raises nothing.
    EXPECT_EQ(CHN(ChkLoLevConsistent)(QEM_MAIN_WND, &a->c, 2, 0), 1);
    EXPECT_EQ(host.notices().size(), 0u);
}

TEST_F(Checks, BridgeBanks) {
    // The two boards differ only in ID and serial number; BR1 is treated as banked and BR2 is not.
    board("MS_BRIDGE", "BR1", "QX.01-12", sizeof(_bridgemod));
    board("MS_BRIDGE", "BR2", "QX.01-11", sizeof(_bridgemod));
    Chan *c5 = add("XDMS_BRIDGE", 118, sizeof(_bridgexdcr), "B5", "BR1.c05");
    Chan *c8 = add("XDMS_BRIDGE", 118, sizeof(_bridgexdcr), "B8", "BR1.c08");
    Chan *c4 = add("XDMS_BRIDGE", 118, sizeof(_bridgexdcr), "B4", "BR1.c04");
    c5->x<_bridgexdcr>()->Excitation = 10;
    c8->x<_bridgexdcr>()->Excitation = 5;
    c4->x<_bridgexdcr>()->Excitation = 5;
    // Banked: 5 and 8 are compared, 4 and 5 are not.
    EXPECT_EQ(CHN(ChkBridgeConsistent)(QEM_MAIN_WND, &c5->c, 1), 0);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_EQ(host.notices()[0].text, M("TEXT_EXCIT_INCONSISTENT_BANK",
                                        "Connectors 5 through 8 must have the same excitation.\nConnector 5 (channel "
                                        "'B5') and connector 8(channel 'B8') are not equivalent."));
    // B4 at 5 V passes even though B5 is at 10 V, because connector 4 lies outside the bank of 5
    // through 8.
    EXPECT_EQ(CHN(ChkBridgeConsistent)(QEM_MAIN_WND, &c4->c, 1), 1);
    // Unbanked board: every connector.
    Chan *u1 = add("XDMS_BRIDGE", 118, sizeof(_bridgexdcr), "U1", "BR2.c01");
    Chan *u9 = add("XDMS_BRIDGE", 118, sizeof(_bridgexdcr), "U9", "BR2.c16");
    u9->x<_bridgexdcr>()->Excitation = 10;
    // U9's 10 V against U1's untouched excitation fails across the whole unbanked board; with no
    // window the result goes to the log under ExcitMode.
    EXPECT_EQ(CHN(ChkBridgeConsistent)(nullptr, &u1->c, 1), 0);
    EXPECT_NE(log.text().find("[U1] [ExcitMode] <[[TEXT_EXCIT_INCONSISTENT_NOBANK]]>"), std::string::npos);
    // A board the setup does not hold: 0, and the user is told which board is missing,
    // over the window or in the setup log.
    Chan *x = add("XDMS_BRIDGE", 118, sizeof(_bridgexdcr), "X", "BR9.c01");
    host.clearRecords();
    // BR9 is not among the boards the test added, so the check returns 0 and names the missing
    // connector.
    EXPECT_EQ(CHN(ChkBridgeConsistent)(QEM_MAIN_WND, &x->c, 1), 0);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_EQ(host.notices()[0].text,
              M("TEXT_DLG_HARD_UNDEF", "Referenced hardware connector <BR9> is not defined."));
    EXPECT_EQ(host.notices()[0].caption, M("TEXT_CAP_QEMWARN", "QEM Warning"));
    host.clearRecords();
    // With no owner and last argument 0, the same failure is only logged.
    EXPECT_EQ(CHN(ChkBridgeConsistent)(nullptr, &x->c, 0), 0);
    EXPECT_TRUE(host.notices().empty());
    EXPECT_NE(log.text().find("[X] [Connector] <[[TEXT_DLG_HARD_UNDEF]]>Referenced hardware connector <BR9>"),
              std::string::npos)
        << log.text();
}

TEST_F(Checks, UniversalDigitalThresholdsAndPower) {
    Chan *in = add("XDMS_UDBIN", 120, sizeof(_univdigxdcr), "IN", "U1.di03A");
    Chan *pc = add("XDMS_UDBIN", 120, sizeof(_univdigxdcr), "PC", "U1.pc03B");
    // PC's threshold settings now differ from IN's, but they are on the A and B sides, so only
    // power is compared.
    pc->x<_univdigxdcr>()->ThresholdMode = 1;
    pc->x<_univdigxdcr>()->UpperThreshold = 3000;
    // Different sides: thresholds are not compared, power is.
    EXPECT_EQ(CHN(ChkUdbDigAllConsistent)(QEM_MAIN_WND, &in->c, 0), 1);
    pc->x<_univdigxdcr>()->OutputPower = 1;
    // Setting one power mode on PC makes the pair fail.
    EXPECT_EQ(CHN(ChkUdbDigAllConsistent)(QEM_MAIN_WND, &in->c, 0), 0);
    EXPECT_EQ(texts().back(), M("TEXT_UDB_POWER_INCONSISTENT",
                                "The Power mode <5 Volt @ 200 ma> defined for channel <IN> is inconsistent with the "
                                "Power mode <12 Volt @ 120 ma> defined for the associated Universal Digital channel <PC>."));
    pc->x<_univdigxdcr>()->OutputPower = 0;
    // A quadrature decoder on the connector is compared with both sides.
    Chan *qd = add("XDMS_UDBIN", 120, sizeof(_univdigxdcr), "QD", "U1.qd3");
    // QD's default thresholds fail against PC's threshold mode 1 at 3000.
    EXPECT_EQ(CHN(ChkUdbDigAllConsistent)(QEM_MAIN_WND, &qd->c, 0), 0);
    EXPECT_NE(texts().back().find("TEXT_UDB_THRESH_INCONSISTENT"), std::string::npos);
    // A bit-wise output data mode whose bit 3 has the other power mode.
    pc->x<_univdigxdcr>()->ThresholdMode = 0;
    // Entry 1 is bit 3 with its last field 1, and NumInputs counts the two entries.
    _bwoudb bwo{};
    bwo.Entry[0] = {7, 0, 0, 0};
    bwo.Entry[1] = {3, 0, 0, 1};
    _gendata d{};
    snprintf(d.ID, sizeof d.ID, "BWO1");
    snprintf(d.NodeName, sizeof d.NodeName, "Node1");
    snprintf(d.Connector, sizeof d.Connector, "U1.bwo");
    char prefix[] = "MS_UDBBWO";
    d.Prefix = prefix;
    d.Params = &bwo;
    d.NumInputs = 2;
    _gendata *items[] = {&d};
    // The data table points at locals, so it is cleared at the end of the test before they go out
    // of scope.
    g->DataItems = items;
    g->NumData = 1;
    EXPECT_EQ(CHN(ChkUdbDigAllConsistent)(QEM_MAIN_WND, &in->c, 0), 0);
    EXPECT_EQ(texts().back(), M("TEXT_UDB_POWER_INCONSISTENT2",
                                "The Power mode <5 Volt @ 200 ma> defined for channel <IN> is inconsistent with the Power "
                                "mode <12 Volt @ 120 ma> defined for bit <3> in the associated Universal Digital "
                                "Bitwise Output data mode module <BWO1>."));
    g->DataItems = nullptr;
    g->NumData = 0;
}

TEST_F(Checks, VirtualModuleRatesAndFillOnceEach) {
    // V1 at 100 Hz against V2 at 50 and V3 at 20, with valid flags only on V2 and V3.
    Chan *a = add("XDMS_CATPCM", 108, sizeof(_genvirtxdcr), "V1", "CP1.v1", "Node1", 100);
    Chan *b = add("XDMS_CATPCM", 108, sizeof(_genvirtxdcr), "V2", "CP1.v2", "Node1", 50);
    Chan *c = add("XDMS_CATPCM", 108, sizeof(_genvirtxdcr), "V3", "CP1.v3", "Node1", 20);
    b->c.HasValidFlags = 1;
    c->c.HasValidFlags = 1;
    EXPECT_EQ(CHN(ChkGenVirtConsistent)(QEM_MAIN_WND, &a->c, 0, 1), 0);
    // Two peers differ in both rate and fill, but each kind of message appears once, so there are
    // two notices.
    ASSERT_EQ(host.notices().size(), 2u);
    EXPECT_NE(host.notices()[0].text.find("TEXT_RATES_INCONSISTENT"), std::string::npos);
    EXPECT_NE(host.notices()[1].text.find("TEXT_INVALID_FILL_INCONSISTENT"), std::string::npos);
    // Frame-rate warnings of the module's first channel.
    host.clearRecords();
    // Rates and flags are made equal so that only frame-rate messages remain.
    b->c.SampleRate = c->c.SampleRate = 100;
    b->c.HasValidFlags = c->c.HasValidFlags = 0;
    a->x<_genvirtxdcr>()->DataFrameRate = 101;
    // A frame rate of 101 against 100 Hz gives the first warning and 0.
    EXPECT_EQ(CHN(ChkGenVirtConsistent)(QEM_MAIN_WND, &a->c, 0, 1), 0);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_NE(host.notices()[0].text.find("TEXT_CATPCM_FRAMERATE_WARN1"), std::string::npos);
    a->x<_genvirtxdcr>()->DataFrameRate = 200;
    // At 200 the check returns 1 but still notes that the rate is 2 times the specified one.
    EXPECT_EQ(CHN(ChkGenVirtConsistent)(QEM_MAIN_WND, &a->c, 0, 1), 1);
    EXPECT_NE(host.notices().back().text.find("is 2 times the specified"), std::string::npos);
    EXPECT_EQ(CHN(ChkGenVirtConsistent)(QEM_MAIN_WND, &b->c, 0, 1), 1); // not the first of its type
}

TEST_F(Checks, InterruptRates) {
    // Master rate, Node1 pulse counter rates, expected result, and the maximum rate expected in
    // the notice, or null when no notice is expected.
    struct Case {
        float master;
        std::vector<float> rates;
        int result;
        const char *maxRate;
    } cases[] = {
        {100000, {1000, 400}, 5, nullptr},
        {100000, {1000, 3000}, 0, "2500"},
        {98304, {1024, 512}, 8, nullptr},
        {100000, {}, -1, nullptr},
        {100000, {1000, 0}, 0, "2500"},
        {100000, {1000, -5}, 0, "2500"},
        {100000, {100000}, 0, "2500"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.result);
        host.clearRecords();
        // Each case starts from an empty channel table so rates from earlier cases do not count.
        for (auto &ch : chans) CHN(GenXdcrDestroy)(&ch->c);
        chans.clear();
        table.clear();
        g->ChanItems = nullptr;
        g->NumChan = 0;
        g->MasterSampleRate = k.master;
        int i = 0;
        for (float r : k.rates) {
            const std::string id = "P" + std::to_string(++i);
            const std::string conn = "M1.c0" + std::to_string(i);
            // Connectors M1.c01, M1.c02 and so on keep every case channel on one board of Node1.
            add("XDMS_DIGPC", 105, sizeof(_digpcxdcr), id.c_str(), conn.c_str(), "Node1", r);
        }
        // A 3 Hz channel on Node2 is present in every case; the Node1 check leaves it out, and the
        // final Node2 call counts only it.
        add("XDMS_DIGPC", 105, sizeof(_digpcxdcr), "Other", "M9.c01", "Node2", 3);
        // Expected results include 5 for 1000 and 400 Hz at 100000, 8 for 1024 and 512 Hz at
        // 98304, and -1 with no Node1 channels; any case that gives 0 must also report the 2500 Hz
        // ceiling.
        EXPECT_EQ(CHN(ChkMPBISRRatesConsistent)(QEM_MAIN_WND, "Node1", nullptr, g.get(), 0), k.result);
        if (k.maxRate != nullptr) {
            ASSERT_EQ(host.notices().size(), 1u);
            EXPECT_NE(host.notices()[0].text.find(std::string("maximum interrupt rate of ") + k.maxRate + " Hz"),
                      std::string::npos);
        } else {
            EXPECT_EQ(host.notices().size(), 0u);
        }
    }
    EXPECT_EQ(CHN(CHANChkMPBISRRates)(QEM_MAIN_WND, "Node2", g.get(), 0), 3333); // 10000 / 3 Hz
}

// Only the processor board's channel and data mode types on the node asked count
// towards its interrupt rate: look-alike types, other nodes and records without a type
// stay out. One counted rate of 400 Hz beside 1000 Hz brings the decimation from 10 to 5.
TEST_F(Checks, InterruptRatesCountOnlyTheBoardTypesOfTheNode) {
    // One case per candidate record; channel cases put the record in the channel table unless it
    // is handed in as the extra argument, and data mode cases put it in the data table.
    struct Case {
        const char *what;
        bool channel; // else a data mode
        const char *prefix;
        const char *node;
        bool extra; // handed in beside the table
        int result;
    } cases[] = {
        {"pulse counter", true, "XDMS_DIGPC", "Node1", false, 5},
        {"bandwidth input", true, "XDMS_DIGBWI", "Node1", false, 5},
        {"extra bandwidth input", true, "XDMS_DIGBWI", "Node1", true, 5},
        {"extra on another node", true, "XDMS_DIGBWI", "Node2", true, 10},
        {"longer look-alike", true, "XDMS_DIGPCX", "Node1", false, 10},
        {"shorter look-alike", true, "XDMS_DIGBW", "Node1", false, 10},
        {"other type", true, "MS_DIGBWO", "Node1", false, 10},
        {"another node", true, "XDMS_DIGPC", "Node2", false, 10},
        {"no type", true, nullptr, "Node1", false, 10},
        {"bandwidth output", false, "MS_DIGBWO", "Node1", false, 5},
        {"output on another node", false, "MS_DIGBWO", "Node2", false, 10},
        {"output look-alike", false, "MS_DIGBWOX", "Node1", false, 10},
        {"output of another type", false, "XDMS_DIGPC", "Node1", false, 10},
        {"output with no type", false, nullptr, "Node1", false, 10},
    };
    g->MasterSampleRate = 100000;
    // P1 alone at 1000 Hz gives 10, which every uncounted case expects.
    add("XDMS_DIGPC", 105, sizeof(_digpcxdcr), "P1", "M1.c01", "Node1", 1000);
    const std::vector<_genchan *> base = table;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Each case starts from a copy of the base table, so a record added in one case does not
        // carry over to the next.
        std::vector<_genchan *> chanTable = base;
        _genchan other{};
        other.Prefix = const_cast<char *>(k.prefix);
        snprintf(other.NodeName, sizeof other.NodeName, "%s", k.node);
        other.SampleRate = 400;
        _gendata mode{};
        mode.Prefix = const_cast<char *>(k.prefix);
        snprintf(mode.NodeName, sizeof mode.NodeName, "%s", k.node);
        mode.SampleRate = 400;
        _gendata *modes[] = {&mode};
        if (k.channel && !k.extra)
            chanTable.push_back(&other);
        g->ChanItems = chanTable.data();
        g->NumChan = static_cast<uint32_t>(chanTable.size());
        g->DataItems = k.channel ? nullptr : modes;
        g->NumData = k.channel ? 0 : 1;
        // The extra channel is passed as the third argument rather than put in the table.
        EXPECT_EQ(CHN(ChkMPBISRRatesConsistent)(QEM_MAIN_WND, "Node1", k.extra ? &other : nullptr, g.get(), 0),
                  k.result);
        g->DataItems = nullptr;
        g->NumData = 0;
    }
    // The shared state is pointed back at the fixture's table, since chanTable and the locals of
    // each case are gone.
    g->ChanItems = table.data();
    g->NumChan = static_cast<uint32_t>(table.size());
    // None of these cases raises a notice.
    EXPECT_EQ(host.notices().size(), 0u);
}

} // namespace
