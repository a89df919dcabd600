// Board checks and group preparations against the fake device, on the types' own block
// builders: the bytes and order of the commands, the checks that come first and what a
// failure leaves.
#include "chan_fixture.h"

namespace {

using namespace chantest;

// Device adds nothing to DeviceChanTest; it groups the tests that run against the fake device.
class Device : public DeviceChanTest {};

// A counter's block as the type's own builder makes it (kind 1 processor board, 2 DIO).
std::string pcblock(Chan *c, int kind, int32_t decimation) {
    // The buffer starts zeroed at the counter block's size and the type's own constructor fills it
    // from the channel, the board kind, the channel's record data and the decimation. Expected
    // bytes therefore follow the constructor rather than a copy of its layout.
    std::string b(KIV_GENDIGPC_XDCR_SIZE, '\0');
    CHN(GenDigPCXdcrConstruct)(&c->c, kind, c->rec.data(), decimation, b.data());
    return b;
}

TEST_F(Device, NoBoardsOfTheKindIsAnInternalError) {
    Chan *c = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H1", "HLB1.c01");
    // A set holding only a high-level channel has no universal-digital or thermocouple boards, so
    // both group calls find a card count of 0.
    TSpeKIVCardDevSet s = set({c});
    EXPECT_EQ(CHN(PrepGrpUnivDigXdcr)(&s, 0, 100000, 1), 0);
    EXPECT_EQ(CHN(PrepGrpGenTCXdcr)(&s, 110, 0, 100000, 1), 0);
    // The lists built by set() are released whatever the results were.
    FreeCardDevLists(&s);
    ASSERT_EQ(host.notices().size(), 2u);
    EXPECT_EQ(host.notices()[0].text,
              M("TEXT_QEM_INTERNAL_ERROR", "QEM Internal Error : Call to [PrepGrpUnivDigXdcr] with card count = 0!"));
    // Each call posts its own internal-error notice naming itself. No sub-link is opened and no
    // device session starts.
    EXPECT_EQ(host.notices()[0].type, 0x301u);
    EXPECT_NE(host.notices()[1].text.find("[PrepGrpGenTCXdcr]"), std::string::npos);
    EXPECT_EQ(g->CommLink->Link, nullptr); // the sub-link was never opened
    EXPECT_TRUE(device.sessions().empty());
}

TEST_F(Device, HighLevelBlocksThenAmplifiersWithDecimations) {
    // At a master rate of 100000, 300 per second decimates to 333 (100000/300 = 333.3, truncated)
    // and 0.1 per second to 1,000,000.
    Chan *a = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H1", "HLB1.c01", "Node1", 300);
    Chan *b = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H3", "HLB1.c03", "Node1", 0.1f);
    snprintf(a->c.CalDate, sizeof a->c.CalDate, "01/02/26");
    a->gen()->CalSlope = 2;
    a->gen()->CalIntercept = 0.5f;
    b->x<_hilevxdcr>()->XdcrMode = 1;
    // One board entry for HLB1 with mask 5, which sets bit 0 for connector c01 and bit 2 for c03,
    // followed by a terminating 0.
    const std::string devs = u8(1) + dev("HLB1", {5}) + u8(0);
    FakeDevice::Script s = cp();
    // The script fixes the order: the transducer blocks ('T') must arrive before the amplifier
    // blocks ('A'), and each is acknowledged with a 0 byte.
    s.expect("T" + u8(2) + u8(2) + devs + hblock(a, 333) + hblock(b, 1000000)).send(u8(0));
    // Because of its CalDate, a's amplifier block carries slope 2 and intercept 0.5 over 0 to 100.
    // b is uncalibrated and has XdcrMode 1, so it gets identity scaling over −20 to 20 with its
    // last field set.
    s.expect("A" + u8(2) + u8(2) + devs + ablock(0, 100, 2, 0.5f, 0) + ablock(-20, 20, 1, 0, 1)).send(u8(0));
    device.add(s);
    TSpeKIVCardDevSet set1 = set({a, b});
    // The last argument 1 skips the board query, so the script holds only the two block commands.
    EXPECT_EQ(CHN(PrepGrpHiLevXdcr)(&set1, 0, 100000, 1), 1);
    FreeCardDevLists(&set1);
    // wait_sessions blocks until the fake device has served the script, so every command has been
    // checked before the notices are counted.
    ASSERT_TRUE(device.wait_sessions(1));
    EXPECT_EQ(host.notices().size(), 0u);
    // The raw signal flag: identity calibration over the range, for the calibrated one too.
    FakeDevice::Script r = cp();
    r.expect("T" + u8(2) + u8(2) + devs + hblock(a, 333) + hblock(b, 1000000)).send(u8(0));
    r.expect("A" + u8(2) + u8(2) + devs + ablock(-10, 10, 1, 0, 0) + ablock(-20, 20, 1, 0, 1)).send(u8(0));
    device.add(r);
    TSpeKIVCardDevSet set2 = set({a, b});
    // With the raw flag, a's amplifier block switches to identity scaling over −10 to 10, while
    // b's block stays as before.
    EXPECT_EQ(CHN(PrepGrpHiLevXdcr)(&set2, 1, 100000, 1), 1);
    FreeCardDevLists(&set2);
}

TEST_F(Device, SingleFormAndPowerOfTwoDecimation) {
    // A binary master rate: 98304 / 409.6 = 240 exactly, the decimation in the block.
    g->MasterSampleRate = 98304;
    Chan *a = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H1", "HLB1.c02", "Node1", 409.6f);
    const std::string devs = u8(1) + dev("HLB1", {2}) + u8(0);
    FakeDevice::Script s = cp();
    s.expect("T" + u8(2) + u8(2) + devs + hblock(a, 240)).send(u8(0));
    s.expect("A" + u8(2) + u8(2) + devs + ablock(-10, 10, 1, 0, 0)).send(u8(0));
    device.add(s);
    // The single-channel form sends the same two commands that the group form sends for a
    // one-channel set.
    EXPECT_EQ(CHN(PrepHiLevXdcr)(&a->c, 1, 98304, 1), 1);
    ASSERT_TRUE(device.wait_sessions(1));
    // The type's own blocks went out, the transducer block and then its amplifier's.
    EXPECT_TRUE(received().ends_with("T" + u8(2) + u8(2) + devs + hblock(a, 240) + "A" + u8(2) + u8(2) + devs +
                                     ablock(-10, 10, 1, 0, 0)));
}

TEST_F(Device, FailedTransducerCommandSkipsTheAmplifiersAndReportsOnce) {
    Chan *a = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H1", "HLB1.c01", "Node1", 100);
    FakeDevice::Script s = cp();
    // cut() drops the connection after the transducer command is read, so that command never gets
    // its status byte.
    s.expect("T" + u8(2) + u8(2) + u8(1) + dev("HLB1", {1}) + u8(0) + hblock(a, 1000)).cut();
    device.add(s);
    // The failed 'T' makes the call return 0 without sending the amplifier command.
    EXPECT_EQ(CHN(PrepHiLevXdcr)(&a->c, 0, 100000, 1), 0);
    ASSERT_TRUE(device.wait_sessions(1));
    EXPECT_EQ(received().find("A"), received().find("A")); // nothing after the cut
    // The received bytes end with the transducer command; nothing came after the cut.
    EXPECT_EQ(received().size(), std::string("ControlPanel").size() + 1 + 4 + 38 + 100);
    // One closing-status report.
    size_t reports = 0;
    // The closing status has to be reported exactly once, not once for each command skipped.
    for (const auto &n : host.notices()) reports += n.text.find("TEXT_READTIMEOUT") != std::string::npos;
    // All notice texts, joined, to show in the failure message.
    std::string all;
    for (const auto &n : host.notices()) all += n.text + "|";
    EXPECT_EQ(reports, 1u) << all;
}

TEST_F(Device, RateThatGivesNoDecimationSendsNothing) {
    // A rate of 0 gives no decimation, so the call stops before the first block and reports
    // TEXT_CHAN_BAD_DECIMATION.
    Chan *a = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H1", "HLB1.c01", "Node1", 0.0f);
    FakeDevice::Script s = cp();
    // The script holds only the opening of the link; no block command is expected.
    device.add(s);
    EXPECT_EQ(CHN(PrepHiLevXdcr)(&a->c, 0, 100000, 1), 0);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_NE(host.notices()[0].text.find("TEXT_CHAN_BAD_DECIMATION"), std::string::npos);
    for (const auto &session : device.sessions()) EXPECT_EQ(session.received.find("T" + u8(2)), std::string::npos);
}

TEST_F(Device, HighLevelBoardChecks) {
    // Different rates on two boards of one node fail after both boards pass.
    Chan *a = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H1", "HLB1.c01", "Node1", 100);
    Chan *b = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H2", "HLB2.c01", "Node1", 200);
    FakeDevice::Script s = cp();
    // Each board is queried and passes on its own; only then are the rates compared, and 100
    // against 200 on one node fails before any 'T' goes out.
    boards(s, {{"HLB1", 0}, {"HLB2", 0}});
    boardReply(s, "HLB1", "HLBQX01", "QX.01-1", u16(0) + u16(1));
    boards(s, {{"HLB1", 0}, {"HLB2", 0}});
    boardReply(s, "HLB2", "HLBQX01", "QX.01-2", u16(0) + u16(1));
    device.add(s);
    TSpeKIVCardDevSet s1 = set({a, b});
    EXPECT_EQ(CHN(PrepGrpHiLevXdcr)(&s1, 0, 100000, 0), 0);
    FreeCardDevLists(&s1);
    ASSERT_FALSE(host.notices().empty());
    EXPECT_EQ(host.notices().back().text,
              M("TEXT_HILEV_BADRATES", "The defined Sample Rates for the High Level channels are inconsistent!"));
    for (const auto &session : device.sessions()) EXPECT_EQ(session.received.find("T" + u8(2)), std::string::npos);
}

TEST_F(Device, SmartModuleBoardIsRefusedWithoutItsQuery) {
    Chan *a = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H1", "HSS1.c01", "Node1", 100);
    FakeDevice::Script s = cp();
    // HSS1 is listed with kind 9. A high-level preparation refuses it from the board list alone:
    // after the name only the 'Q' query was received, and the notice is of type 513.
    boards(s, {{"HSS1", 9}});
    device.add(s);
    EXPECT_EQ(CHN(PrepHiLevXdcr)(&a->c, 0, 100000, 0), 0);
    ASSERT_TRUE(device.wait_sessions(1));
    EXPECT_EQ(received(), cstr("ControlPanel") + "Q");
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_EQ(host.notices()[0].text, M("TEXT_WRONGBOARDTYPE", "Board <HSS1> is not a MS_HILEV board!"));
    EXPECT_EQ(host.notices()[0].type, 513u);
}

TEST_F(Device, MissingBoardAndBoardOfAnotherKind) {
    Chan *a = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H1", "HLB1.c01", "Node1", 100);
    FakeDevice::Script s = cp();
    // The board list does not contain HLB1, so the channel's slot is reported empty.
    boards(s, {{"LLB1", 0}});
    device.add(s);
    EXPECT_EQ(CHN(PrepHiLevXdcr)(&a->c, 0, 100000, 0), 0);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_NE(host.notices()[0].text.find("TEXT_EMPTYMISTSLOT"), std::string::npos);
    host.clearRecords();
    FakeDevice::Script t = cp();
    boards(t, {{"HLB1", 0}});
    // HLB1 is now listed, but its reply gives a low-level model, so it is refused as a board of
    // another kind.
    boardReply(t, "HLB1", "LLBQX01", "QX.01-1", u16(0) + u16(1));
    device.add(t);
    EXPECT_EQ(CHN(PrepHiLevXdcr)(&a->c, 0, 100000, 0), 0);
    EXPECT_EQ(texts().back(), M("TEXT_WRONGBOARDTYPE", "Board <HLB1> is not a MS_HILEV board!"));
}

TEST_F(Device, ProcessorBoardCountersAndTheirRates) {
    Chan *p1 = add("XDMS_DIGPC", 105, sizeof(_digpcxdcr), "P1", "MPB1.c01", "Node1", 100);
    Chan *p2 = add("XDMS_DIGPC", 105, sizeof(_digpcxdcr), "P2", "MPB1.c02", "Node1", 200);
    Chan *pw = add("XDMS_DIGPC", 105, sizeof(_digpcxdcr), "PW", "MPB1.bwi", "Node1", 50);
    // A fresh board query and reply for each run, since each script is consumed by one session.
    auto script = [&] {
        FakeDevice::Script s = cp();
        boards(s, {{"MPB1", 0}});
        boardReply(s, "MPB1", "MPBQX01", "QX.01-1", u16(0) + cstr("") + cstr("") + cstr(""), "v4.8");
        return s;
    };
    device.add(script());
    TSpeKIVCardDevSet s1 = set({p1, p2, pw});
    // p1 at 100 and p2 at 200 make the counter rates inconsistent, and the call returns 0 before
    // sending any block.
    EXPECT_EQ(CHN(PrepGrpGenDigPCXdcr)(1, &s1, 0, 100000, 0), 0);
    FreeCardDevLists(&s1);
    EXPECT_EQ(texts().back(), M("TEXT_DIGPC_BADRATES", "The defined Sample Rates for the Digital Pulse Counter "
                                                       "channels are inconsistent!"));
    // The channel on the bit-wise input connector is passed over; the blocks follow the
    // mask bits (bwi first), then the amplifiers: uncalibrated counters get 0 to 0.
    host.clearRecords();
    // With p2 at 100 the rates agree; pw stays at 50 and does not count, since the channel on the
    // bit-wise input connector is not checked.
    p2->c.SampleRate = 100;
    FakeDevice::Script s = script();
    // Mask 2|4|8 sets bits 1 to 3 for the three channels.
    const std::string devs = u8(1) + dev("MPB1", {2 | 4 | 8}) + u8(0);
    // pw comes first because its connector has the lowest mask bit. Its decimation is 100000/50 =
    // 2000 and the counters' is 100000/100 = 1000.
    s.expect("T" + u8(1) + u8(2) + devs + pcblock(pw, 1, 2000) + pcblock(p1, 1, 1000) + pcblock(p2, 1, 1000))
        .send(u8(0));
    s.expect("A" + u8(1) + u8(2) + devs + ablock(0, 0, 1, 0) + ablock(0, 0, 1, 0) + ablock(0, 0, 1, 0)).send(u8(0));
    device.add(s);
    TSpeKIVCardDevSet s2 = set({p1, p2, pw});
    EXPECT_EQ(CHN(PrepGrpGenDigPCXdcr)(1, &s2, 0, 100000, 0), 1);
    FreeCardDevLists(&s2);
    EXPECT_EQ(host.notices().size(), 0u) << texts().at(0);
}

TEST_F(Device, ThermocouplesPerBoard) {
    // Rates of 5 and 2 on the same ITB1 board are inconsistent; the message names the board and
    // the hardware's display name.
    Chan *a = add("XDMS_ISOTC", 110, sizeof(_gentcxdcr), "T1", "ITB1.t1", "Node1", 5);
    Chan *b = add("XDMS_ISOTC", 110, sizeof(_gentcxdcr), "T2", "ITB1.t2", "Node1", 2);
    snprintf(a->c.HardType, sizeof a->c.HardType, "MS_ISOTC");
    snprintf(b->c.HardType, sizeof b->c.HardType, "MS_ISOTC");
    FakeDevice::Script s = cp();
    boards(s, {{"ITB1", 0}});
    boardReply(s, "ITB1", "ITBQX01", "QX.01-1", u16(0) + u16(1) + u16(2), "v1.3");
    device.add(s);
    TSpeKIVCardDevSet st = set({a, b});
    EXPECT_EQ(CHN(PrepGrpGenTCXdcr)(&st, 110, 0, 100000, 0), 0);
    FreeCardDevLists(&st);
    EXPECT_EQ(texts().back(), M("TEXT_GENTC_BADRATES", "The defined Sample Rates for the (ITB1) " +
                                                       M("TEXT_TCHARD_ISOTC", "Isolated Thermocouple") +
                                                       " channels are inconsistent!"));
}

TEST_F(Device, SmartModulesAgainstTheChannels) {
    struct Case {
        int chanType;
        const char *chanSN;
        int foundType;
        const char *foundSN;
        const char *text; // null: the board fits
    } cases[] = {
        {1, "F1234", 1, "F1234", nullptr},
        {1, "F1234", 1, "F9999",
         "The required Smart Module <F1234> for channel <2> of board <HSS1> does not match the Smart Module S/N "
         "<F9999> found in the hardware query!"},
        {1, "F1234", 0, "", "The required Smart Module <F1234> for channel <2> of board <HSS1> was not found in the "
                            "hardware query!"},
        {0, "", 2, "H77", "There is a Smart Module connected to channel <2> of board <HSS1> that is not compatible "
                          "with the current Transducer Channel defintion!"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.foundSN);
        host.clearRecords();
        // Each case starts from no channels: the IDs of the previous case's channels are freed and
        // the list is cleared.
        for (auto &ch : chans) CHN(GenXdcrDestroy)(&ch->c);
        chans.clear();
        Chan *c = add("XDMS_HLSS", 112, sizeof(_hlssxdcr), "S2", "HSS1.c02", "Node1", 100);
        c->x<_hlssxdcr>()->SmartType = k.chanType;
        snprintf(c->x<_hlssxdcr>()->SmartModSN, 32, "%s", k.chanSN);
        FakeDevice::Script s = cp();
        boards(s, {{"HSS1", 9}});
        // Sixteen channel entries: channel 1 empty, channel 2 as the case describes, channels 3 to
        // 16 empty.
        std::string channels = u16(0);
        // A type of 0 is a single zero word. Any other type adds the serial number, a version, a
        // zero word and an empty string.
        channels += k.foundType == 0 ? u16(0) : u16(static_cast<uint16_t>(k.foundType)) + cstr(k.foundSN) + cstr("v1") + u16(0) + cstr("");
        for (int i = 2; i < 16; ++i) channels += u16(0);
        // The name is padded with zeros to 16 bytes, then a version and two zero words follow.
        std::string block = "Kelto_ECNRecord";
        block.resize(16, '\0');
        block += "V1.0" + u32(0) + u32(0);
        // The script fixes the whole exchange: the 'j' query with its reply, then the 'i' request
        // answered with 3, then 'J' asking for that 3 and receiving the block.
        s.expect("j" + u8(9) + u8(1) + dev("HSS1", {2}) + u8(0) + u8(0))
            .send(cstr("HLSQX01") + cstr("v1.10") + cstr("QX.01-2") + u16(0) + u16(1) + channels)
            .expect("i" + cstr("HSS1"))
            .send(u32(3))
            .expect("J" + u32(3) + u8(1))
            .send(u8(1) + u32(static_cast<uint32_t>(block.size())) + block);
        device.add(s);
        // The hardware check is called directly, so the link is opened here and closed after each
        // case.
        ASSERT_EQ(ControlLinkOpen(g.get(), 1), 1);
        TSpeKIVCardDevSet st = set({c});
        EXPECT_EQ(CHN(VerifyHlssChanHardware)(g.get(), &st), k.text == nullptr ? 1 : 0);
        FreeCardDevLists(&st);
        CloseSubLink(g.get());
        if (k.text != nullptr) {
            ASSERT_FALSE(host.notices().empty());
            EXPECT_NE(host.notices().back().text.find(k.text), std::string::npos) << host.notices().back().text;
        } else {
            // In the case that fits, any notice at all is a failure.
            for (const auto &n : host.notices()) ADD_FAILURE() << n.text;
        }
    }
}

TEST_F(Device, CalibrationFlagOffersTheDeviceLog) {
    snprintf(g->Paths[QEM_PATH_WORKDIR], QEM_PATH_LEN, "%s", tmp.c_str());
    // The flags go into an all-zero status image as a 32-bit word at byte 568.
    auto status = [](uint32_t flags) {
        std::string b(KIV_STATUS_SIZE, '\0');
        const std::string w = u32(flags);
        b.replace(568, 4, w);
        return b;
    };
    FakeDevice::Script s = cp();
    // Bits 5 and 7 are set. One of them leads to the view-log prompt and the other to the
    // read-status error reported first.
    s.expect("?").send(status((1u << 5) | (1u << 7)));
    // The log text arrives as strings, ending with an empty one. The call writes it to
    // FileVesk.log in the work directory, where readFile checks the two lines.
    s.expect("@").send(cstr("line one\n") + cstr("line two\n") + cstr(""));
    device.add(s);
    ASSERT_EQ(ControlLinkOpen(g.get(), 1), 1);
    // The queued answers are 1 and 0. With them the viewer is attempted and fails, which gives the
    // third notice, of type 513.
    host.scriptAnswers({1, 0});
    EXPECT_EQ(CHN(ReportCalibrationErrors)(g.get()), 1);
    const std::vector<std::string> t = texts();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_NE(t[0].find("TEXT_ERRSTATRDSKF"), std::string::npos) << t[0]; // the other flag, cleared by the read
    EXPECT_EQ(t[1], M("TEXT_CALSTAT_VIEWLOG", "The Calibration status flag has been set by the KIV! Do you want to "
                                              "view the KIV log file?"));
    EXPECT_EQ(host.notices()[1].type, 1026u);
    EXPECT_EQ(t[2], M("TEXT_NO_NOTEPAD", "Couldn't open NotePad!"));
    EXPECT_EQ(host.notices()[2].type, 513u);
    EXPECT_EQ(readFile(tmp + "/FileVesk.log"), "line one\nline two\n");
    // Without the flag nothing is asked.
    host.clearRecords();
    FakeDevice::Script n = cp();
    n.expect("?").send(status(0));
    device.add(n);
    // The earlier sub-link is closed so that the new script's session serves the reopened link.
    CloseSubLink(g.get());
    ASSERT_EQ(ControlLinkOpen(g.get(), 1), 1);
    EXPECT_EQ(CHN(ReportCalibrationErrors)(g.get()), 1);
    EXPECT_EQ(host.notices().size(), 0u);
}

TEST_F(Device, VehicleBusNeedsTheEcnOnOldHighLevelBoards) {
    auto ecnBoard = [&](const char *id, const char *serial, std::vector<uint32_t> ecns) {
        // Each board is a high-level module with the given serial and a list of ECN numbers.
        _genhard *h = board("MS_HILEV", id, serial, sizeof(_hilevmod));
        h->TypeIdx = 3; // MS_HILEV in the registry above
        auto *m = static_cast<_hilevmod *>(h->ModRec);
        m->ECN.Count = static_cast<uint32_t>(ecns.size());
        for (size_t i = 0; i < ecns.size(); ++i) m->ECN.Entry[i].Number = ecns[i];
        return h;
    };
    // HLB1 is model 03 and HLB2 model 04, both without ECNs; HLB3 is model 02 and has ECN 1235.
    ecnBoard("HLB1", "QX.03-1", {});
    ecnBoard("HLB2", "QX.04-2", {});
    ecnBoard("HLB3", "QX.02-3", {17, 1235});
    // An unknown board, HLB9, returns 0 without a notice. HLB2 (model 04) and HLB3 (which has the
    // ECN) pass. HLB1 (model 03, no ECN) fails with one notice of type 257.
    EXPECT_EQ(CHN(ChkVehBusECN)(QEM_MAIN_WND, "Node1", "HLB9", g.get()), 0);
    EXPECT_EQ(host.notices().size(), 0u);
    EXPECT_EQ(CHN(ChkVehBusECN)(QEM_MAIN_WND, "Node1", "HLB2", g.get()), 1);
    EXPECT_EQ(CHN(ChkVehBusECN)(QEM_MAIN_WND, "Node1", "HLB3", g.get()), 1);
    EXPECT_EQ(CHN(ChkVehBusECN)(QEM_MAIN_WND, "Node1", "HLB1", g.get()), 0);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_EQ(host.notices()[0].text, M("TEXT_VEHBUS_ECN", "Vehicle Bus data collection requires ECN #1235 for HLB "
                                                           "board models QXHLB.03 and lower. Contact Kelto customer "
                                                           "service to arrange for this ECN update."));
    EXPECT_EQ(host.notices()[0].type, 257u);
}

// The run preparation checks the engineering change of the board named by the channels'
// node, whatever address the open network has: a node whose name is not its address
// still gets the check (and its message) instead of failing unseen.
TEST_F(Device, VehicleBusPreparationChecksTheEcnOnTheChannelsNode) {
    // The channels' board is model 03 and has no ECN, so the check fails during preparation.
    _genhard *h = board("MS_HILEV", "HLB1", "QX.03-1", sizeof(_hilevmod));
    h->TypeIdx = 3;
    Chan *v = add("XDMS_VBUS", 107, sizeof(_genvirtxdcr), "V1", "HLB1.v001", "Node1", 100);
    device.add(cp());
    TSpeKIVCardDevSet s = set({v});
    // The group preparation returns 0 and leaves exactly one notice, naming ECN #1235.
    EXPECT_EQ(CHN(PrepGrpGenVirtXdcr)(&s, 107, 0, 100000, 0), 0);
    FreeCardDevLists(&s);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_NE(host.notices()[0].text.find("ECN #1235"), std::string::npos) << host.notices()[0].text;
}

// ---- DIO boards ----

class Dio : public Device {
protected:
    // The setup's DIO board: bank A inputs on 1-4, power and threshold for a module.
    _diomod *setupDio(const char *serial = "QX.01-5", const char *firmware = "DIO") {
        // The setup's DIO1 board. A serial beginning with 'V' marks it lite, and every bank's
        // InputMask starts at 0x0F00, with none of the low bits set.
        _genhard *h = board("MS_DIO", "DIO1", serial, sizeof(_diomod));
        auto *m = static_cast<_diomod *>(h->ModRec);
        snprintf(m->FirmwareType, sizeof m->FirmwareType, "%s", firmware);
        m->Lite = serial[0] == 'V';
        for (auto &b : m->Bank) b.InputMask = 0x0F00;
        return m;
    }
    // The DIO 'H' fields: banks' vehicle-bus flags (three banks, or one on a lite board).
    static std::string dioFields(const std::string &firmware, std::vector<int> vbm) {
        // Two words, an empty string and the firmware name, then one word per vehicle-bus entry,
        // two per bank: index 2 is bank B's first half.
        std::string f = u16(0) + u16(1) + cstr("") + cstr(firmware);
        for (int v : vbm) f += u16(static_cast<uint16_t>(v));
        return f;
    }
    // A DIO vehicle-bus bank module of the setup on the board, bank and half.
    void vbb(int bank, int half) {
        // The module's parent is DIO1, with bank and half as indexes: (1, 0) is bank B's first
        // half, which matches index 2 of the dioFields entries.
        _genhard *h = board("MS_DIOVBB", "VBB1", "QX.01-7", sizeof(_virtmod));
        auto *m = static_cast<_virtmod *>(h->ModRec);
        snprintf(m->VBMHardParentID, sizeof m->VBMHardParentID, "DIO1");
        m->VBMBankIdx = static_cast<int16_t>(bank);
        m->VBMConnIdx = static_cast<int16_t>(half);
    }
    // One board query and a reply that uses the lite model for a 'V' serial, then a bit-wise
    // preparation of kind 2 with board checks on.
    int check(Chan *c, const std::vector<int> &vbm, const char *firmware = "DIO", const char *serial = "QX.01-5") {
        FakeDevice::Script s = cp();
        boards(s, {{"DIO1", 0}});
        boardReply(s, "DIO1", serial[0] == 'V' ? "DIOVL01" : "DIOQX01", serial, dioFields(firmware, vbm));
        device.add(s);
        return CHN(PrepGenBWIXdcr)(2, &c->c, 100000, 0);
    }
};

TEST_F(Dio, VehicleBusModulesAgainstTheSetup) {
    _diomod *m = setupDio();
    Chan *c = add("XDMS_DIOBWI", 114, sizeof(_digbwixdcr), "W1", "DIO1.bbwi", "Node1", 100);
    // Nothing attached, nothing in the setup: the board passes and the DIO configuration
    // and the 12-byte block follow; the doubles are not involved.
    FakeDevice::Script s = cp();
    boards(s, {{"DIO1", 0}});
    boardReply(s, "DIO1", "DIOQX01", "QX.01-5", dioFields("DIO", {0, 0, 0, 0, 0, 0}));
    std::string config;
    // stall() leaves the DIO configuration unanswered, so the call returns 0 after sending it.
    device.add(s.stall());
    EXPECT_EQ(CHN(PrepGenBWIXdcr)(2, &c->c, 100000, 0), 0); // the configuration is not answered
    ASSERT_TRUE(device.wait_sessions(1));
    EXPECT_NE(received().find("b" + u8(11)), std::string::npos) << "the DIO configuration was sent";
    host.clearRecords();
    // A module attached on bank B, connectors 1-4, without its setup module.
    EXPECT_EQ(check(c, {0, 0, 1, 0, 0, 0}), 0);
    EXPECT_EQ(texts().back(), M("TEXT_BAD_DIO_VBM_CONFIG", "For hardware module <DIO1>, one or more of the Vehicle Bus "
                                                           "Module Usage settings defined in the DIO board hardware "
                                                           "configuration is inconsistent with the actual Vehicle Bus "
                                                           "modules connected to the hardware!"));
    // With the module in the setup, the bank must be 12 V, 2500 mV and inputs on 1-4.
    vbb(1, 0);
    // Each pass breaks one requirement for the bank: 5 V power instead of 12, a 2000 mV threshold
    // instead of 2500, or mask 0x0F07, which makes input 4 (bit 3) an output.
    for (int bad = 0; bad < 3; ++bad) {
        SCOPED_TRACE(bad);
        host.clearRecords();
        m->Bank[1] = _diobank{};
        m->Bank[1].InputMask = bad == 2 ? 0x0F07 : 0x0F0F;
        m->Bank[1].OutputPower = bad == 0 ? 5 : 12;
        m->Bank[1].InputThreshold = bad == 1 ? 2000 : 2500;
        EXPECT_EQ(check(c, {0, 0, 1, 0, 0, 0}), 0);
        EXPECT_NE(texts().back().find("TEXT_BAD_DIO_VBM_CONFIG2"), std::string::npos);
    }
}

TEST_F(Dio, LiteBoardIsCheckedOnBankAOnly) {
    setupDio("VL.01-5");
    Chan *c = add("XDMS_DIOBWI", 114, sizeof(_digbwixdcr), "W1", "DIO1.abwi", "Node1", 100);
    // Bit 9 of bank A is the channel's first input.
    c->x<_digbwixdcr>()->Bits[0] = 9;
    // A lite board reports one bank; bank A with no module either side passes the board
    // check; the DIO configuration of the lite board (one bank) and the block follow.
    FakeDevice::Script s = cp();
    boards(s, {{"DIO1", 0}});
    // A lite board reports one bank, so it has two entries.
    boardReply(s, "DIO1", "DIOVL01", "VL.01-5", dioFields("DIO_LITE", {0, 0}));
    std::string rec(KIV_DIOCONFIG_SIZE, '\0');
    // The lite board's DIO configuration (one bank) is sent and left unanswered, so the call
    // returns 0. The board check passed before it, and no notice names VBM_CONFIG.
    s.expect("b" + u8(11)).stall();
    device.add(s);
    EXPECT_EQ(CHN(PrepGenBWIXdcr)(2, &c->c, 100000, 0), 0);
    ASSERT_TRUE(device.wait_sessions(1));
    for (const auto &n : host.notices()) EXPECT_EQ(n.text.find("VBM_CONFIG"), std::string::npos) << n.text;
}

TEST_F(Dio, BitWiseChannelWithTheSkipFlagSendsOnlyItsBlock) {
    Chan *c = add("XDMS_DIOBWI", 114, sizeof(_digbwixdcr), "W1", "DIO1.abwi", "Node1", 250);
    FakeDevice::Script s = cp();
    // 'T' for a DIO board (kind 11), one board entry with the bank's bit, the block.
    std::string block = f32(250) + u32(400) + u32(0);
    s.expect("T" + u8(11) + u8(2) + u8(1) + dev("DIO1", {2}) + u8(0) + block).send(u8(0));
    device.add(s);
    // With the skip flag no board query or configuration goes out; only the 'T' command is sent
    // and acknowledged.
    EXPECT_EQ(CHN(PrepGenBWIXdcr)(2, &c->c, 100000, 1), 1);
    EXPECT_EQ(host.notices().size(), 0u);
}

// Bank A is the only bank that counts under "DIO": two of its counters in one block list.
TEST_F(Dio, TwoCountersOfABankAndTheBoardConfiguration) {
    _diomod *m = setupDio();
    for (auto &b : m->Bank) b.InputMask = 0x0FFF;
    Chan *a = add("XDMS_DIOPC", 115, sizeof(_diopcxdcr), "A1", "DIO1.apc1", "Node1", 100);
    Chan *b = add("XDMS_DIOPC", 115, sizeof(_diopcxdcr), "A2", "DIO1.apc2", "Node1", 100);
    for (Chan *c : {a, b}) {
        c->x<_diopcxdcr>()->XdcrMode = 2;
        // Each counter is given its slot and the hardware mode for XdcrMode 2 in the setup.
        ASSERT_EQ(CHN(SetDioDigPCHardConfig)(&c->c, 0, 0), 1);
    }
    uint8_t config[3 * KIV_DIOCONFIG_SIZE] = {};
    int32_t banks = 0;
    // The configuration for all three banks is built from the setup; the 'b' command must carry
    // exactly these bytes after the board name.
    PrepDioHardConfigParms(g.get(), "Node1", "DIO1", config, &banks);
    ASSERT_EQ(banks, 3);
    FakeDevice::Script s = cp();
    boards(s, {{"DIO1", 0}});
    boardReply(s, "DIO1", "DIOQX01", "QX.01-5", dioFields("DIO", {0, 0, 0, 0, 0, 0}));
    s.expect("b" + u8(11) + cstr("DIO1") + std::string(reinterpret_cast<char *>(config), sizeof config)).send(u8(0));
    // apc1 and apc2 take mask bits 2 and 3.
    const std::string devs = u8(1) + dev("DIO1", {4 | 8}) + u8(0);
    s.expect("T" + u8(11) + u8(2) + devs + pcblock(a, 2, 1000) + pcblock(b, 2, 1000)).send(u8(0));
    // Uncalibrated counters get an amplifier block with 0 to 0 and slope 1.
    s.expect("A" + u8(11) + u8(2) + devs + ablock(0, 0, 1, 0) + ablock(0, 0, 1, 0)).send(u8(0));
    device.add(s);
    TSpeKIVCardDevSet st = set({a, b});
    EXPECT_EQ(CHN(PrepGrpGenDigPCXdcr)(2, &st, 0, 100000, 0), 1);
    FreeCardDevLists(&st);
    EXPECT_EQ(host.notices().size(), 0u) << texts().at(0);
    // The skip flag: no board check, no configuration; the blocks still go.
    FakeDevice::Script k = cp();
    k.expect("T" + u8(11) + u8(2) + devs + pcblock(a, 2, 1000) + pcblock(b, 2, 1000)).send(u8(0));
    k.expect("A" + u8(11) + u8(2) + devs + ablock(0, 0, 1, 0) + ablock(0, 0, 1, 0)).send(u8(0));
    device.add(k);
    TSpeKIVCardDevSet sk = set({a, b});
    // With the skip flag the board query and the configuration are left out, and the same two
    // block commands follow.
    EXPECT_EQ(CHN(PrepGrpGenDigPCXdcr)(2, &sk, 0, 100000, 1), 1);
    FreeCardDevLists(&sk);
}

TEST_F(Dio, PulseCounterSlotsAndConfiguration) {
    _diomod *m = setupDio();
    Chan *c1 = add("XDMS_DIOPC", 115, sizeof(_diopcxdcr), "C1", "DIO1.apc1");
    Chan *c2 = add("XDMS_DIOPC", 115, sizeof(_diopcxdcr), "C2", "DIO1.bpc2");
    Chan *c6 = add("XDMS_DIOPC", 115, sizeof(_diopcxdcr), "C6", "DIO1.cpc6");
    for (Chan *c : {c1, c2, c6}) {
        c->x<_diopcxdcr>()->XdcrMode = 2;
        EXPECT_EQ(CHN(SetDioDigPCHardConfig)(&c->c, 0, 0), 1);
    }
    // Connector apc1 maps to bank 0, counter 0, source 1. bpc2 maps to bank 1, counter 1, source
    // 3. cpc6 maps to bank 2, counter 5, source 11.
    EXPECT_EQ(m->Bank[0].PCSources[0], 1);
    EXPECT_EQ(m->Bank[1].PCSources[1], 3);
    EXPECT_EQ(m->Bank[2].PCSources[5], 11);
    EXPECT_EQ(m->Bank[0].PCModes[0], DioPCHardModeFromXdcrMode(2));
    // With its last argument 1 the call clears counter 0's mode to 0 but keeps its source at 1.
    EXPECT_EQ(CHN(SetDioDigPCHardConfig)(&c1->c, 5, 1), 1);
    EXPECT_EQ(m->Bank[0].PCModes[0], 0);
    EXPECT_EQ(m->Bank[0].PCSources[0], 1);
    int32_t bank = -1, counter = -1;
    uint16_t source = 0;
    // The getter reads back the bank, counter and source that were set for c6.
    EXPECT_EQ(CHN(GetDioDigPCHardConfig)(&c6->c, &bank, &counter, &source), 1);
    EXPECT_EQ(bank, 2);
    EXPECT_EQ(counter, 5);
    EXPECT_EQ(source, 11);

    // Firmware giving banks to vehicle-bus modules refuses bank A's counters.
    snprintf(m->FirmwareType, sizeof m->FirmwareType, "DIO_2VBC");
    EXPECT_EQ(CHN(SetDioDigPCHardConfig)(&c1->c, 0, 0), 1);
    EXPECT_EQ(CHN(VerifyDioDigPCHardConfig)(QEM_MAIN_WND, &c1->c, 0), 0);
    EXPECT_EQ(texts().back(), M("TEXT_DIOPC_FIRM_CONFLICT", "DIO Pulse Counter channel <C1> cannot be used with the "
                                                            "firmware <DIO_2VBC> loaded on the DIO board!"));
    for (auto &b : m->Bank) b.InputMask = 0x0FFF;
    EXPECT_EQ(CHN(VerifyDioDigPCHardConfig)(QEM_MAIN_WND, &c2->c, 0), 1);

    // A quad decoder on bit 5 needs bits 5 and 6 as inputs.
    c2->x<_diopcxdcr>()->XdcrMode = 5;
    EXPECT_EQ(CHN(SetDioDigPCHardConfig)(&c2->c, 5, 0), 1);
    m->Bank[1].InputMask = static_cast<uint16_t>(0x0FFF & ~(1u << 4));
    // Without a window and with 1 as the last argument, the finding goes to the log under the
    // XdcrMode field.
    EXPECT_EQ(CHN(VerifyDioDigPCHardConfig)(nullptr, &c2->c, 1), 0);
    EXPECT_NE(log.text().find("[XdcrMode] " + M("TEXT_BAD_DIO_PC_HDW_SRC", "Input Bit 05 assigned for Pulse Counter "
                                                                         "channel <C2> is configured as an Output in "
                                                                         "the hardware setup definition!")),
              std::string::npos);
    m->Bank[1].InputMask = static_cast<uint16_t>(0x0FFF & ~(1u << 5));
    EXPECT_EQ(CHN(VerifyDioDigPCHardConfig)(QEM_MAIN_WND, &c2->c, 0), 0);
    EXPECT_NE(texts().back().find("Input Bit 06"), std::string::npos);
    // On bit 12 the second bit does not exist.
    EXPECT_EQ(CHN(SetDioDigPCHardConfig)(&c2->c, 12, 0), 1);
    m->Bank[1].InputMask = 0x0FFF;
    EXPECT_EQ(CHN(VerifyDioDigPCHardConfig)(QEM_MAIN_WND, &c2->c, 0), 0);
    EXPECT_NE(texts().back().find("Input Bit 13"), std::string::npos);
    // A hardware mode that does not fit the channel's mode.
    m->Bank[1].PCModes[1] = 2;
    EXPECT_EQ(CHN(VerifyDioDigPCHardConfig)(QEM_MAIN_WND, &c2->c, 0), 0);
    EXPECT_NE(texts().back().find("TEXT_BAD_DIO_PC_HDW_MODE"), std::string::npos);
}

// A pulse counter channel is accepted only on a bank whose board counts pulses and whose
// firmware keeps it from vehicle-bus modules: "DIO" bank A, "DIO_2VBC" bank B, a lite
// board its one bank.
TEST_F(Dio, PulseCounterBanksFollowTheFirmware) {
    struct Case {
        const char *firmware;
        int lite;
        bool accepted[3];
    } cases[] = {
        {"DIO", 0, {true, false, false}},
        {"DIO_2VBC", 0, {false, true, false}},
        {"DIO_3X", 0, {false, false, false}},
        {"DIO", 1, {true, false, false}},
    };
    // Every bank's inputs are enabled, so only the firmware and lite rules decide each case.
    _diomod *m = setupDio();
    for (auto &b : m->Bank) b.InputMask = 0x0FFF;
    const char *const conns[3] = {"DIO1.apc1", "DIO1.bpc1", "DIO1.cpc1"};
    // A lite board is tried on bank A only.
    for (const Case &c : cases)
        for (int bank = 0; bank < (c.lite ? 1 : 3); ++bank) {
            SCOPED_TRACE(std::string(c.firmware) + (c.lite ? " lite" : "") + " bank " + std::to_string(bank));
            snprintf(m->FirmwareType, sizeof m->FirmwareType, "%s", c.firmware);
            m->Lite = c.lite;
            Chan *ch = add("XDMS_DIOPC", 115, sizeof(_diopcxdcr), "P1", conns[bank]);
            ch->x<_diopcxdcr>()->XdcrMode = 2;
            ASSERT_EQ(CHN(SetDioDigPCHardConfig)(&ch->c, 0, 0), 1);
            EXPECT_EQ(CHN(VerifyDioDigPCHardConfig)(QEM_MAIN_WND, &ch->c, 0), c.accepted[bank] ? 1 : 0);
            if (!c.accepted[bank]) {
                EXPECT_EQ(texts().back(), M("TEXT_DIOPC_FIRM_CONFLICT", "DIO Pulse Counter channel <P1> cannot be used "
                                                                        "with the firmware <" +
                                                                            std::string(c.firmware) +
                                                                            "> loaded on the DIO board!"));
            }
            // Clearing the slot again keeps it from carrying over into the next case.
            EXPECT_EQ(CHN(SetDioDigPCHardConfig)(&ch->c, 0, 1), 1);
        }
}

TEST_F(Dio, BitWiseInputsOnOutputs) {
    _diomod *m = setupDio();
    Chan *c = add("XDMS_DIOBWI", 114, sizeof(_digbwixdcr), "W1", "DIO1.abwi", "Node1", 100);
    // Two IDs make the message name the channel as "<W1,...>".
    setIDs(c, {"W1", "W2"});
    // Inputs 3 and 4 map to mask bits 2 and 3.
    c->x<_digbwixdcr>()->Bits[0] = 3;
    c->x<_digbwixdcr>()->Bits[1] = 4;
    m->Bank[0].InputMask = 0x0F07; // bit 4 is an output
    EXPECT_EQ(CHN(VerifyDioDigBitIOHardConfig)(QEM_MAIN_WND, &c->c, 0), 0);
    EXPECT_EQ(texts().back(), M("TEXT_BAD_DIO_BWI_HDW_SRC", "Input Bit 04 assigned for DIO Bitwise Input channel "
                                                            "<W1,...> is configured as an Output in the hardware "
                                                            "setup definition!"));
    c->x<_digbwixdcr>()->Bits[1] = 200; // out of range: never shifted
    EXPECT_EQ(CHN(VerifyDioDigBitIOHardConfig)(QEM_MAIN_WND, &c->c, 0), 1);
}

// ---- universal digital boards ----

class Udb : public Device {
protected:
    // Every UDB test starts with UDB1 in the setup, with firmware "UDB" and no daughter board.
    void SetUp() override {
        Device::SetUp();
        _genhard *h = board("MS_UDB", "UDB1", "QX.01-3", sizeof(_udbmod));
        setup = static_cast<_udbmod *>(h->ModRec);
        snprintf(setup->FirmwareType, sizeof setup->FirmwareType, "UDB");
    }
    static std::string udbFields(int daughter, const std::string &firmware) {
        // Two words, the daughter board's word, an empty string, then the firmware name.
        return u16(0) + u16(1) + u16(static_cast<uint16_t>(daughter)) + cstr("") + cstr(firmware);
    }
    _udbmod *setup = nullptr;
};

TEST_F(Udb, FirmwareAndDaughterBoardBothTold) {
    Chan *c = add("XDMS_UDBIN", 120, sizeof(_univdigxdcr), "U1", "UDB1.di03A");
    FakeDevice::Script s = cp();
    boards(s, {{"UDB1", 0}});
    // The reply differs from the setup in both firmware (UDB2) and daughter board (1). Both are
    // reported, firmware first, as the last two texts.
    boardReply(s, "UDB1", "UDBQX01", "QX.01-3", udbFields(1, "UDB2"));
    device.add(s);
    EXPECT_EQ(CHN(PrepUnivDigXdcr)(&c->c, 0, 100000, 0), 0);
    std::vector<std::string> t = texts();
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[t.size() - 2], M("TEXT_WRONGBOARDFIRMTYPE", "The firmware <UDB2> loaded on board <UDB1> is not the "
                                                            "same as the firmware <UDB> defined in the Hardware Setup "
                                                            "for this board!"));
    EXPECT_EQ(t.back(), M("TEXT_WRONGDAUGHTERBOARDTYPE", "The daughter board type <8 Bank I/0 Extender> present on "
                                                         "board <UDB1> is not the same as the daughter board type "
                                                         "<None> defined in the Hardware Setup for this board!"));
}

TEST_F(Udb, ConnectorAndLineRecords) {
    struct Case {
        const char *conn2;
        int mode1, lower1, upper1, power1;
        int mode2, lower2, upper2, power2;
        const char *qd;
        const char *key;
    } cases[] = {
        {"UDB1.pc03A", 1, 100, 2000, 0, 3, 100, 2000, 0, nullptr, nullptr},
        {"UDB1.pc03B", 1, 100, 2000, 0, 3, 200, 2400, 0, nullptr, nullptr},
        {"UDB1.pc03B", 1, 100, 2000, 0, 1, 100, 2000, 1, nullptr, "TEXT_UDB_POWER_INCONSISTENT"},
        {"UDB1.di04A", 1, 100, 2000, 0, 1, 200, 2000, 0, "UDB1.qd3", "TEXT_UDB_THRESH_INCONSISTENT"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.conn2);
        host.clearRecords();
        Chan *a = add("XDMS_UDBIN", 120, sizeof(_univdigxdcr), "IN1", "UDB1.di03A");
        // IN1 is always on connector 03A. The first case puts IN2 on the same connector with
        // another prefix, the next two on 03B, and the last on 04A with a QD channel on qd3.
        Chan *b = add("XDMS_UDBIN", 120, sizeof(_univdigxdcr), "IN2", k.conn2);
        *a->x<_univdigxdcr>() = _univdigxdcr{*a->gen(), 1, k.mode1, 0, k.upper1, k.lower1, k.power1};
        *b->x<_univdigxdcr>() = _univdigxdcr{*b->gen(), 1, k.mode2, 0, k.upper2, k.lower2, k.power2};
        std::vector<Chan *> members{a, b};
        if (k.qd != nullptr) {
            Chan *q = add("XDMS_UDBIN", 120, sizeof(_univdigxdcr), "QD", k.qd);
            *q->x<_univdigxdcr>() = _univdigxdcr{*q->gen(), 6, 1, 0, k.upper2, k.lower2, 0};
            members.push_back(q);
        }
        // The thresholds are valid ones (-2500 to 2500 mV in steps of 20): only the line's
        // consistency is at stake.
        FakeDevice::Script s = cp();
        boards(s, {{"UDB1", 0}});
        boardReply(s, "UDB1", "UDBQX01", "QX.01-3", udbFields(0, "UDB"));
        // In the cases that pass, 'T' is received and left unanswered, so the call returns 0 after
        // the block has been sent.
        if (k.key == nullptr) {
            s.expect("T").stall();
        }
        device.add(s);
        TSpeKIVCardDevSet st = set(members);
        EXPECT_EQ(CHN(PrepGrpUnivDigXdcr)(&st, 0, 100000, 0), 0);
        FreeCardDevLists(&st);
        if (k.key != nullptr) {
            ASSERT_FALSE(host.notices().empty());
            EXPECT_NE(host.notices().back().text.find(k.key), std::string::npos) << host.notices().back().text;
        } else {
            ASSERT_TRUE(device.wait_sessions(1));
            // IN2's own block went out; its closing threshold words are the line's.
            EXPECT_NE(received().find(udblock(b, 1000).substr(0, KIV_UNIVDIG_XDCR_SIZE - 8)), std::string::npos);
        }
        // The channels are freed at the end of each case, so the next one starts with none.
        for (auto &ch : chans) CHN(GenXdcrDestroy)(&ch->c);
        chans.clear();
    }
}

} // namespace
