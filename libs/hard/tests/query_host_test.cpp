// Query replies of every kind against the fake device, byte for byte as the device lays
// them out: the board's own fields after the common part, then its ECN block.
#include <deque>

#include "hard_fixture.h"

namespace {

using namespace hardtest;

// The slot and ECN exchanges that follow a board's own fields.
FakeDevice::Script &ecn(FakeDevice::Script &s, const std::string &id, const std::string &block) {
    // Chains the exchange that follows a board's own fields. The host sends an 'i' request with
    // the board ID, and the device answers with a 32-bit 3. The host echoes that 3 in a 'J'
    // request with a byte 1. The device answers with a byte 1, the block's length as 32 bits, then
    // the block itself. The same script is returned so further expects and sends can follow.
    return s.expect("i" + cstr(id)).send(u32(3)).expect("J" + u32(3) + u8(1)).send(u8(1) + u32(static_cast<uint32_t>(block.size())) + block);
}

// Fixture whose query helper scripts one whole board exchange. Tests then inspect the returned
// board, host.notices() and device.failures().
class Query : public HardTest {
protected:
    // Plays an 'H' reply with the kind's fields, then the ECN exchange.
    _genhard *query(const char *prefix, const std::string &model, const std::string &code, const std::string &serial,
                    const std::string &fields, const std::string &block, int expect = 1, int interactive = 1,
                    FILE *fw = nullptr, int *step = nullptr) {
        // The script starts from cp()'s exchanges. The 'H' reply lays out model, code version and
        // serial as C strings, followed by the kind's own raw fields.
        FakeDevice::Script s = cp();
        s.expect("H" + cstr("B1")).send(cstr(model) + cstr(code) + cstr(serial) + fields);
        // An empty block scripts no ECN exchange at all, which suits the cases that are expected
        // to stop with 0 before reaching it.
        if (!block.empty()) ecn(s, "B1", block);
        // control() hands the finished script to the fake device. askBoard must succeed before
        // kivLoad runs, and kivLoad's result is checked against expect.
        control(s);
        _genhard *h = make(prefix);
        EXPECT_TRUE(askBoard(h));
        EXPECT_EQ(kivLoad(h, interactive, fw, step), expect);
        return h;
    }
};

TEST_F(Query, AnalogBoardsReadTheirWordsAndEcnList) {
    // Interactive is 0, so the bad characterization data ends up only in the spec text and raises
    // no notice. With one ECN entry the spec text begins "ECNs=1".
    _genhard *h = query("MS_ISOTC", "ITCQX01", "v1.0", "QX.01-7", u16(1) + u16(1) + u16(3),
                        ecnBlock({{1234, 120448}}), 1, 0);
    EXPECT_STREQ(h->SpecText, "ECNs=1 [Type K] [BadCharData]");
    EXPECT_TRUE(host.notices().empty()); // not interactive: nothing shown
    EXPECT_EQ(device.failures(), "");
}

TEST_F(Query, BadCharDataAndAnInvalidCardFileEntryAreShownWhenInteractive) {
    // The block is empty and expect is 0: the load returns 0 without any ECN exchange. Because the
    // test is interactive, both problems reach the notices, bad characterization data first and
    // the RAM disk slot second.
    _genhard *h = query("MS_HILEV", "HLBQX01", "v1.0", "QX.01-7", u16(1) + u16(0), "", 0, 1);
    (void)h;
    ASSERT_EQ(host.notices().size(), 2u);
    // find(...) == 0 means the notice text starts with the looked-up message. Further text after
    // it, such as the rest of the sentence, is allowed.
    EXPECT_EQ(host.notices()[0].text.find(M("TEXT_BADCHARDATA", "The characterization data loaded on card (QX.01-7)")), 0u);
    EXPECT_EQ(host.notices()[1].text.find(M("TEXT_BADRAMDISKSLOT", "The RAM Disk card file is not properly defined for card (QX.01-7).")), 0u);
}

TEST_F(Query, UniversalDigitalBoardGpsNameAndFirmwareLog) {
    MemFile fw;
    // The step counter starts at 4 and the logged update line reads "Step #5". The counter is
    // raised before its number is written, and it stays at 5 afterwards.
    int step = 4;
    // The reply's code version v0.9 differs from the v1.0ir7 named in the log, so one update step
    // is written to fw.
    _genhard *h = query("MS_UDB", "UDBQX01", "v0.9", "QX.01-8",
                        u16(0) + u16(1) + u16(0) + cstr("LEADTEK%209543LP") + cstr("UDB"), ecnBlock({}), 1, 1,
                        fw.file(), &step);
    // ModRec holds the UDB record. The GPS name read from the reply is stored as "Generic".
    auto *m = static_cast<_udbmod *>(h->ModRec);
    EXPECT_STREQ(m->GPSModel, "Generic");
    EXPECT_EQ(step, 5);
    EXPECT_EQ(fw.text(), M("TEXT_STD_FIRMUPDATELOG", "Step #5. Board ID <B1> [SN=QX.01-8] : Update firmware from <v0.9> to "
                                                     "<v1.0ir7> using file <Vesk/UDB_V1_0ir7.efd>.\n\n"));
    int n = 0;
    // Only 48 of the 96 Avail entries are set after the load, while a freshly made MS_UDB has all
    // 96 set.
    for (int i = 0; i < 96; ++i) n += h->Avail[i];
    EXPECT_EQ(n, 48);
}

// Batch mode shows no box for an old firmware and writes no update step; the batch's
// caller still learns of it.
TEST_F(Query, BatchModeKeepsAnOldFirmwareFromTheScreen) {
    // Writing a batch path into the shared paths is what turns this run into batch mode.
    snprintf(shared->Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "/tmp/run.bat");
    MemFile fw;
    int step = 0;
    // The firmware is the same old v0.9, yet step stays 0 and fw stays empty.
    query("MS_UDB", "UDBQX01", "v0.9", "QX.01-8", u16(0) + u16(1) + u16(1) + cstr("") + cstr("UDB"), ecnBlock({}), 1,
          1, fw.file(), &step);
    EXPECT_EQ(step, 0);
    EXPECT_EQ(fw.text(), "");
    ASSERT_EQ(host.notices().size(), 1u);
    // The notice is recorded but has shown false, so the caller can still read it.
    EXPECT_FALSE(host.notices()[0].shown);
    EXPECT_NE(host.notices()[0].text.find("QX.01-8"), std::string::npos) << host.notices()[0].text;
    EXPECT_EQ(host.notices()[0].text.find(M("TEXT_BADFIRMCODEVERS", "")), 0u) << host.notices()[0].text;
}

TEST_F(Query, DioWithVehicleBusFirmwareAndTheUpgradeNote) {
    MemFile fw;
    int step = 0;
    // Six bank words. Set words at index 1 and 4 come out as Bank[0].VBMAttached[1] and
    // Bank[2].VBMAttached[0], that is bank = index / 2 and half = index % 2. Two set words give
    // "VehBus Inputs=2".
    std::string banks = u16(0) + u16(1) + u16(0) + u16(0) + u16(1) + u16(0);
    _genhard *h = query("MS_DIO", "DIOQX01", "v1.2", "QX.01-9",
                        u16(0) + u16(1) + cstr("") + cstr("DIO_2VBC") + banks, ecnBlock({}), 1, 1, fw.file(), &step);
    EXPECT_STREQ(h->SpecText, "ECNs=0 [VehBus Inputs=2]");
    auto *m = static_cast<_diomod *>(h->ModRec);
    EXPECT_EQ(m->Bank[0].VBMAttached[1], 1);
    EXPECT_EQ(m->Bank[2].VBMAttached[0], 1);
    // Starting from 0, one update step is logged, so step becomes 1.
    EXPECT_EQ(step, 1);
    const std::string log = fw.text();
    // The log first holds the DIO_2VBC update from v1.2 to v1.5. Then comes a note naming the
    // plain DIO file. The last 16 characters are "reprogramming!" plus two newlines.
    EXPECT_EQ(log.find(M("TEXT_STD_FIRMUPDATELOG", "Step #1. Board ID <B1> [SN=QX.01-9] : Update firmware from <v1.2> to "
                                                   "<v1.5> using file <Vesk/DIO_2VBC_V1_5.efd>.\n\n")),
              0u);
    EXPECT_NE(log.find("<Vesk/DIO_V1_5.efd> that does not support"), std::string::npos);
    EXPECT_EQ(log.substr(log.size() - 16), "reprogramming!\n\n");
    EXPECT_EQ(host.notices().size(), 2u);
}

TEST_F(Query, DioVbbBankOutOfRangeFailsEvenWhenNotInteractive) {
    // Two out-of-range index pairs: bank 3 with half 0, and bank 0 with half 2. Other tests here
    // accept bank 2 half 1 and bank 1 half 1.
    for (auto [bank, half] : {std::pair<int, int>{3, 0}, {0, 2}}) {
        SCOPED_TRACE(bank);
        // Records are cleared so each round's single notice is counted from zero.
        host.clearRecords();
        FakeDevice::Script s = cp();
        // No ECN exchange is scripted, because the load stops at the bad index before it.
        s.expect("H" + cstr("B1"))
            .send(cstr("DVBQX01") + cstr("v2.4") + cstr("QX.01-1") + u16(1) + cstr("CAN") + cstr("DIO1") +
                  u16(static_cast<uint16_t>(bank)) + u16(static_cast<uint16_t>(half)));
        control(s);
        _genhard *h = make("MS_DIOVBB");
        ASSERT_TRUE(askBoard(h));
        // kivLoad runs non-interactive, yet the index error still produces a notice.
        EXPECT_EQ(kivLoad(h, 0), 0);
        ASSERT_EQ(host.notices().size(), 1u);
        EXPECT_EQ(host.notices()[0].text, "DIO board B1 : Invalid Bank index <" + std::to_string(bank) +
                                              "> or Connector index <" + std::to_string(half) + "> queried!");
        // Closes this round's board and link before the next round plays a new cp() script.
        closeAll();
    }
}

TEST_F(Query, DioVbbChecksItsInterfacesFirmware) {
    MemFile fw;
    int step = 2;
    // Step starts at 2, so the log line reads "Step #3". Bank index 2 with connector 1 reads "Bank
    // C:5-8". With no firmware file, the TEXT_NOFIRMFILEEXISTS message stands in the file-name
    // slot.
    _genhard *h = query("MS_DIOVBB", "DVBQX01", "v2.3", "QX.01-5",
                        u16(1) + cstr("CAN") + cstr("DIO1") + u16(2) + u16(1), ecnBlock({}), 1, 1, fw.file(), &step);
    EXPECT_STREQ(h->SpecText, "ECNs=0 [DIO1-CAN Bank C:5-8] [Not Configured]");
    EXPECT_EQ(fw.text(), M("TEXT_STD_FIRMUPDATELOG",
                           "Step #3. Board ID <B1> [SN=QX.01-5] : Update firmware from <v2.3> to <v2.4> using file <" +
                               M("TEXT_NOFIRMFILEEXISTS", "Firmware file does not exist - Contact Kelto!") + ">.\n\n"));
    closeAll();
    host.clearRecords();
    // The unknown interface name XYZ yields one notice, while the load still returns 1 (the
    // default expect).
    query("MS_DIOVBB", "DVBQX01", "v2.4", "QX.01-5", u16(1) + cstr("XYZ") + cstr("DIO1") + u16(0) + u16(0),
          ecnBlock({}), 1, 1);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_EQ(host.notices()[0].text, "DIO board B1 : Unknown Hardware Interface Name <XYZ> queried! Unable to proceed "
                                      "with firmware control version check.");
}

TEST_F(Query, DioGpsVersionKeepsWhatFollowsTheLastUnderscore) {
    // Only the part of the version after the last underscore is kept, so "GPS_v2.1" is stored as
    // "v2.1".
    _genhard *h = query("MS_DIOGPS", "GPSQX01", "GPS_v2.1", "QX.01-1", u16(1), ecnBlock({}));
    EXPECT_STREQ(h->CodeVersion, "v2.1");
    EXPECT_STREQ(h->SpecText, "ECNs=0 [Not Configured]");
}

TEST_F(Query, AnEcnBlockCountingMoreThanSixtyFails) {
    // The load returns 0 without interaction and leaves the link status at KIVLINK_READ.
    query("MS_HILEV", "HLBQX01", "v1.0", "QX.01-7", u16(0) + u16(1), ecnBlock({{1, 1}}, 1000), 0, 0);
    EXPECT_EQ(linkStatus(), static_cast<uint32_t>(KIVLINK_READ));
}

TEST_F(Query, ANoBlockAnswerIsTheEcnLoadFailureMessage) {
    FakeDevice::Script s = cp();
    // VL_PWR has no fields of its own, so the ECN exchange follows the serial directly.
    s.expect("H" + cstr("B1")).send(cstr("PWRVL01") + cstr("n/p") + cstr("VLPWR.00-0000"));
    // The device answers the 'J' request with a single zero byte and no length or block. The
    // resulting notice names the card by its ID, B1, not by its serial.
    s.expect("i" + cstr("B1")).send(u32(3)).expect("J" + u32(3) + u8(1)).send(u8(0));
    control(s);
    _genhard *h = make("VL_PWR");
    ASSERT_TRUE(askBoard(h));
    EXPECT_EQ(kivLoad(h, 1), 0);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_EQ(host.notices()[0].text,
              M("TEXT_ECNLOAD_FAILURE", "Load ECN information from the KIV failed for card (B1)! The ECN count for "
                                        "this card will be reported as 0!"));
}

// Every cut of a kind's own fields gives 0 and the read-failure status, without a leak.
TEST_F(Query, AReplyCutAtAnyByteFails) {
    // Each case holds one kind's own fields. The loop below cuts them at every length from 0 to
    // size - 1, so at least the last byte is always missing.
    struct Case {
        const char *prefix;
        std::string fields;
    } cases[] = {
        {"MS_HILEV", u16(0) + u16(1)},
        {"MS_BRIDGE", u16(1) + u16(0) + u16(1)},
        {"MS_ISOTC", u16(0) + u16(1) + u16(2)},
        {"MS_UDB", u16(0) + u16(1) + u16(1) + cstr("GPS") + cstr("UDB")},
        {"MS_MPB", u16(1) + cstr("CARD") + cstr("SN") + cstr("RAMDISK")},
        {"MS_DIOVBB", u16(1) + cstr("CAN") + cstr("DIO1") + u16(0) + u16(0)},
        {"MS_VBUS", u16(1)},
        {"MS_DIO", u16(0) + u16(1) + cstr("GPS") + cstr("DIO") + u16(0) + u16(0) + u16(0) + u16(0) + u16(0) + u16(0)},
    };
    for (const Case &c : cases) {
        for (size_t cut = 0; cut < c.fields.size(); ++cut) {
            SCOPED_TRACE(std::string(c.prefix) + " cut at " + std::to_string(cut));
            FakeDevice::Script s = cp();
            // .cut() ends the reply at that point. The model is simply "X", since the kind comes
            // from the prefix given to make.
            s.expect("H" + cstr("B1")).send(cstr("X") + cstr("v2.4") + cstr("QX.01-1") + c.fields.substr(0, cut)).cut();
            control(s);
            _genhard *h = make(c.prefix);
            ASSERT_TRUE(askBoard(h));
            // Each cut must return 0, leave a non-OK link status, and raise no notice because the
            // load is non-interactive.
            EXPECT_EQ(kivLoad(h, 0), 0);
            EXPECT_NE(linkStatus(), static_cast<uint32_t>(KIVLINK_OK));
            EXPECT_TRUE(host.notices().empty());
            closeAll();
        }
    }
}

// Signature of a kind's load steps when they are fetched by name with fn().
typedef int32_t (*OpPart)(_genhard *, MiStCommObject *, int);

TEST_F(Query, SmartBoardReadsItsModulesAndDataText) {
    std::string channels;
    // The text holds two CRLF-ended pairs, a bracketed pair and an unended "B". Of these, only A =
    // 1 survives to the listing.
    const std::string text = "A=1\r\nUI_X=2\r\n[K=v]\nB";
    // Channel 1 lays out type 5, module serial, version, the text's length as 16 bits, then the
    // text as a C string. Type 5 is listed as "Isolated Thermocouple".
    channels += u16(5) + cstr("SMITC1-0001") + cstr("v1.1") + u16(static_cast<uint16_t>(text.size())) + cstr(text);
    // Channels 2 to 4 each send a zero type word and nothing else.
    for (int c = 1; c < 4; ++c) channels += u16(0);
    FakeDevice::Script s = cp();
    s.expect("H" + cstr("B1")).send(cstr("HLSVL01") + cstr("v1.0") + cstr("VL.01-2") + u16(0) + u16(1) + channels);
    ecn(s, "B1", ecnBlock({{7, 10148}}));
    control(s);
    _genhard *h = make("MS_HLSS");
    ASSERT_TRUE(askBoard(h));
    // KIVLoad_1 and then KIVLoad_2 are called directly, in that order, in place of kivLoad, and
    // each must return 1.
    auto k1 = reinterpret_cast<OpPart>(fn("MS_HLSS", "KIVLoad_1"));
    auto k2 = reinterpret_cast<OpPart>(fn("MS_HLSS", "KIVLoad_2"));
    ASSERT_EQ(k1(h, shared->CommLink, 1), 1);
    ASSERT_EQ(k2(h, shared->CommLink, 1), 1);
    EXPECT_STREQ(h->SpecText, "ECNs=1 [Smart Chs=1]");
    const std::string listed = listing(h);
    EXPECT_NE(listed.find("    Ch01 Smart Type   = Isolated Thermocouple\n     Smart Module SN  = SMITC1-0001\n"
                          "     Smart Module CV  = v1.1\n     *** UserData Start\n     A = 1\n"),
              std::string::npos)
        << listed;
    // The pair that would read back as a section and the unended last line are dropped.
    EXPECT_EQ(listed.find("[K"), std::string::npos);
    EXPECT_EQ(listed.find(" B = "), std::string::npos);
    // Of the 16 Avail entries, exactly the first 4 are set.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(h->Avail[i], i < 4 ? 1 : 0);
}

TEST_F(Query, HostileSmartRepliesFailWithAReadStatus) {
    // Three bad channels: type 9; a 0xFFFF length followed by a one-character string; a 0x7FFF
    // length followed by only 100 bytes before the cut.
    struct Case {
        const char *name;
        std::string channel;
    } cases[] = {
        {"type 9", u16(9)},
        {"length 0xFFFF", u16(1) + cstr("SMB") + cstr("v1") + u16(0xFFFF) + cstr("x")},
        {"length 0x7FFF short", u16(1) + cstr("SMB") + cstr("v1") + u16(0x7FFF) + std::string(100, 'a')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice::Script s = cp();
        s.expect("H" + cstr("B1")).send(cstr("HLSQX01") + cstr("v1.0") + cstr("QX.01-2") + u16(0) + u16(1) + c.channel).cut();
        control(s);
        _genhard *h = make("MS_HLSS");
        ASSERT_TRUE(askBoard(h));
        auto k1 = reinterpret_cast<OpPart>(fn("MS_HLSS", "KIVLoad_1"));
        // KIVLoad_1 alone is run, non-interactive, and must return 0.
        EXPECT_EQ(k1(h, shared->CommLink, 0), 0);
        EXPECT_NE(linkStatus(), static_cast<uint32_t>(KIVLINK_OK));
        closeAll();
    }
}

// ---- the PC card purge before a test ----

typedef int32_t (*PrepProc)(_genhard *, MiStCommObject *);

// Runs PREP_PCMTestInit, looked up through Host, on a board with the shared comm link.
class Purge : public Query {
protected:
    int32_t prep(_genhard *h) { return Host::function<PrepProc>("PREP_PCMTestInit")(h, shared->CommLink); }
};

TEST_F(Purge, Cases) {
    // files is the count the device reports. verify goes into VerifyInitPCMPurge, and answers are
    // replies to any question asked. The table shows a question is asked only with files present
    // and verify set; a No means no purge is sent and the result is 0.
    struct Case {
        const char *name;
        uint32_t files;
        int32_t verify;
        std::deque<int> answers;
        bool purge;       // the purge is sent
        std::string done; // the device's purge answer; empty: it never answers
        int result;
        size_t notices;
    } cases[] = {
        {"empty card purged unasked", 0, 1, {}, true, u8(1), 1, 0},
        {"files, no question asked", 3, 0, {}, true, u8(1), 1, 0},
        {"files, Yes", 3, 1, {QEM_ANSWER_YES}, true, u8(1), 1, 1},
        {"files, No", 3, 1, {QEM_ANSWER_NO}, false, "", 0, 1},
        {"purge reported failed", 0, 1, {}, true, u8(0), 0, 1},
        {"purge times out", 0, 1, {}, true, "", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.clearRecords();
        host.scriptAnswers(c.answers);
        shared->VerifyInitPCMPurge = c.verify;
        FakeDevice::Script s = cp();
        // The first exchange sends 'Z' with the board ID, a byte 8 and two zero words. The device
        // answers with the file count.
        s.expect("Z" + cstr("MPB1") + u8(8) + u32(0) + u32(0)).send(u32(c.files));
        if (c.purge) {
            // The purge request is 'Z' with the ID, a byte 4 and a byte 0.
            s.expect("Z" + cstr("MPB1") + u8(4) + u8(0));
            if (!c.done.empty())
                s.send(c.done);
            else
                s.stall();
        }
        control(s);
        _genhard *h = make("MS_MPB", "MPB1");
        EXPECT_EQ(prep(h), c.result);
        EXPECT_EQ(host.notices().size(), c.notices);
        // When no question was scripted, a single notice is the purge I/O failure message.
        if (c.notices == 1 && c.answers.empty()) {
            EXPECT_EQ(host.notices()[0].text, M("TEXT_PCMCIA_PURGE_FAIL", "Disk purge failed on I/O error!"));
        }
        // When an answer was scripted, the first notice is the purge question itself.
        if (!c.answers.empty()) {
            EXPECT_EQ(host.notices()[0].text, M("TEXT_PCMCIA_PURGE", "The PC Card has not been purged. Do you want to "
                                                                     "proceed with the file purge?"));
        }
        closeAll();
    }
}

} // namespace
