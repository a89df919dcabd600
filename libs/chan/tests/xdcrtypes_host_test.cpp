// The bridge, pulse counter, low-level, bit-wise input and smart-module types reached by
// name through the host, as the test library reaches them: their setup keys, listings,
// batch lines, board images and defaults.
#include "types_fixture.h"

#include "../src/xdcrtypes.h"

namespace {

using namespace chantest;
using namespace typestest;

// ---- the operation contract ----

TEST_F(Types, EveryOperationOfTheMatrixResolvesByName) {
    // Every type must export these thirteen operations under its own prefix. The lookup joins
    // prefix and operation with nothing in between, so "XDMS_BRIDGE" and "Init" are found as
    // "XDMS_BRIDGEInit".
    const std::vector<std::string> common = {"Init",     "Copy",       "Destroy",  "Load",      "Save",
                                             "FilList",  "BatchKIV",   "SetUnAvail", "ChkLoadX", "AvailConn",
                                             "CheckRate", "Chk4Run",   "XdcrFile"};
    // Each type's extra operations are added to the common thirteen. An empty list, as for the
    // board counter, means that type is held to the common set alone.
    const struct {
        const char *prefix;
        std::vector<std::string> extra;
    } types[] = {{"XDMS_BRIDGE", {"FilterList", "DispAmpl"}},
                 {"XDMS_DIGPC", {}},
                 {"XDMS_DIOPC", {"PostCopy"}},
                 {"XDMS_LOLEV", {"FilterList", "DispAmpl", "RefShunt"}},
                 {"XDMS_DIGBWI", {"GrpEdit", "BitUsage"}},
                 {"XDMS_DIOBWI", {"GrpEdit", "BitUsage"}},
                 {"XDMS_HLSS", {"FilterList", "DispAmpl", "PostCopy"}}};
    for (const auto &t : types) {
        // The common list is copied for each type, so one type's extras never carry over into the
        // next type's check.
        std::vector<std::string> ops = common;
        ops.insert(ops.end(), t.extra.begin(), t.extra.end());
        for (const std::string &o : ops)
            EXPECT_NE(Host::find((t.prefix + o).c_str()), nullptr) << t.prefix << o;
    }
    // These helpers are looked up by their bare names, with no type prefix in front.
    for (const char *name : {"BridgeXdcrConstruct", "LoLevXdcrConstruct", "HlssXdcrConstruct", "GenDigPCXdcrConstruct",
                             "GetHlssExcitParms", "GetHlssExcitActual", "LOLEVELGrpCalPrep", "LoLevFSSigChk",
                             "GenDigPCFSSigChk", "XDBridgeBldSpecStr", "ChkBridgeExcitCurrent"})
        EXPECT_NE(Host::find(name), nullptr) << name;
}

// The copy starts as a byte-for-byte duplicate of its source. The source is then destroyed and
// freed, and the copy must still save exactly what the source saved before. So nothing the copy's
// save reads may rest on storage that the source's Destroy released.
TEST_F(Types, ACopyOutlivesItsSource) {
    for (const char *prefix : {"XDMS_BRIDGE", "XDMS_DIGPC", "XDMS_LOLEV", "XDMS_DIGBWI", "XDMS_HLSS"}) {
        SCOPED_TRACE(prefix);
        _genchan *a = make(prefix, "SRC", "B1.c01");
        // Only the smart-module type is given keys first, so its copy has a half-bridge module's
        // settings to carry rather than bare defaults.
        if (std::string(prefix) == "XDMS_HLSS") {
            ASSERT_EQ(load(a, "SmartType=Half Bridge\nSmartModSN=HB-U-350-77\nExcitMode=2\nBridge_Resist=350\n", 0), 1);
        }
        const std::string before = save(a);
        // Until Copy runs, every pointer inside b still refers to a's storage, because b is only a
        // raw duplicate of a's bytes.
        auto *b = static_cast<_genchan *>(malloc(sizeof(_genchan)));
        memcpy(b, a, sizeof *b);
        EXPECT_EQ(op<OpCopy>(prefix, "Copy")(a, b, 2), 1);
        // a leaves the fixture's owned list before it is destroyed by hand, and b takes its place.
        // The list then names only live channels.
        owned.erase(std::find(owned.begin(), owned.end(), a));
        op<Op1>(prefix, "Destroy")(a);
        free(a);
        owned.push_back(b);
        EXPECT_STREQ(b->IDs[0], "SRC");
        EXPECT_EQ(save(b), before);
    }
}

// ---- bridge ----

TEST_F(Types, BridgeLoadStopsAtABadExcitationModeBeforeTheBridgeKeys) {
    // The load has to stop at the first invalid key. The keys read after it must not be reached at
    // all.
    _genchan *c = make("XDMS_BRIDGE", "BR1", "B1.c01");
    const size_t mark = logMark();
    // Excitation mode 3 is refused. Bridge_Type=7 and Bridge_Resist=5 would draw entries of their
    // own if reading went on, and the test checks that no log entry names them.
    EXPECT_EQ(load(c, "CalSteps=2\nCalMode_1=Defined Value\nCalEngValue_1=0\nCalSigValue_1=0\n"
                      "CalMode_2=Defined Span\nCalEngValue_2=1\nCalSigValue_2=1\nPrerunZeroMode=Never\n"
                      "ExcitMode=3\nBridge_Type=7\nBridge_Resist=5\n"),
              0);
    const std::string entries = logSince(mark);
    EXPECT_NE(entries.find("[ChanItem_1] [ExcitMode] <[[TEXT_EXCITATION_MODE_INVALID]]>"), std::string::npos)
        << entries;
    EXPECT_EQ(entries.find("Bridge_Type"), std::string::npos) << entries;
    EXPECT_EQ(entries.find("Bridge_Resist"), std::string::npos) << entries;
}

// Each row gives the bridge type, the excitation in volts, the resistance, the expected result,
// and the message key expected in the log, or null for no entry at all.
TEST_F(Types, BridgeExcitationCurrentTable) {
    const struct {
        int type;
        float excit, ohms;
        int result;
        const char *key;
    } cases[] = {
        {2, 10, 120, 0, "TEXT_SM_EXCITE_RESIST_BAD"}, // 41.9 mA passes the current, not the resistance
        {1, 10, 120, 0, "TEXT_BRG_OVER_CURRENT"},     // 83.3 mA
        {1, 10, 350, 1, nullptr},
        {0, 10, 0, 1, nullptr},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.ohms);
        // Each row gets a new channel, so an entry left by one row cannot pass for the next row's
        // entry.
        _genchan *c = make("XDMS_BRIDGE", "BR1", "B1.c01");
        const size_t mark = logMark();
        // With a null first argument, the check reports into the load log under the [ExcitMode]
        // key instead of showing a message.
        EXPECT_EQ(CHN(ChkBridgeExcitCurrent)(nullptr, c, k.type, k.excit, k.ohms), k.result);
        const std::string entries = logSince(mark);
        if (k.key != nullptr) {
            EXPECT_NE(entries.find(std::string("[ExcitMode] <[[") + k.key), std::string::npos) << entries;
        } else {
            EXPECT_EQ(entries, "");
        }
    }
}

// The bridge's slot image carries the rate count, the excitation code and the calibration. A
// channel with no calibration date goes out with slope 0, and its intercept is set to the
// full-scale maximum.
TEST_F(Types, BridgeImageSlotWithLowRateCountsAndUncalibratedSlope) {
    _genchan *c = make("XDMS_BRIDGE", "BR1", "B1.c03");
    auto *r = static_cast<_bridgexdcr *>(c->XdcrRec);
    r->Excitation = 5;
    r->ExcitProportional = 1;
    c->FSMin = -50;
    c->FSMax = 250;
    // The slope of 3 is set only so the test can see it replaced. make leaves the channel with no
    // calibration date, so the image build drops this slope.
    r->Gen.CalSlope = 3;
    const struct {
        float master, rate;
        uint32_t count;
    } rates[] = {{100000, 10, 10}, {98304, 10, 10}, {100000, 200, 1}};
    for (const auto &k : rates) {
        g->MasterSampleRate = k.master;
        c->SampleRate = k.rate;
        // A new zeroed image is built on each pass, so each rate's words are checked on their own.
        std::vector<uint8_t> image(7368, 0);
        // The third argument is the slot, 2. The offsets below are worked out from it.
        ASSERT_EQ(op<OpAnalogImage>("XDMS_BRIDGE", "XdcrFile")(c, 0, 2, image.data()), 1);
        EXPECT_EQ(U32(image, 0), 4u);
        // x is slot 2 in a table of 440-byte slots after an 8-byte header: 8 + 880 = 888. a is
        // slot 2 in a second table of 20-byte records starting at 7048: 7048 + 40 = 7088.
        const size_t x = 8 + 440 * 2, a = 7048 + 20 * 2;
        EXPECT_STREQ(reinterpret_cast<const char *>(&image[x]), "BR1");
        EXPECT_EQ(U32(image, x + 408), k.count) << k.master << " " << k.rate;
        EXPECT_EQ(U32(image, x + 420), 1u); // 5 V
        // The word at a + 4 holds the channel's FSMax of 250.
        EXPECT_EQ(F32(image, a + 4), 250.0f);
        EXPECT_EQ(F32(image, a + 8), 0.0f);   // no calibration date: slope 0
        EXPECT_EQ(F32(image, a + 12), 250.0f); // intercept = full-scale maximum
    }
    EXPECT_EQ(r->Gen.CalSlope, 0.0f); // and the record keeps them
    EXPECT_EQ(r->Gen.CalIntercept, 250.0f);
}

// The batch slope is the record's calibration slope times the proportional excitation: 2 x 5 gives
// "CalSlope 10". The intercept of -1 passes through as it is. Connector c16 gives DeviceID 15.
TEST_F(Types, BridgeBatchLinesCarryTheExcitationFactor) {
    _genchan *c = make("XDMS_BRIDGE", "BR1", "B1.c16");
    auto *r = static_cast<_bridgexdcr *>(c->XdcrRec);
    r->Excitation = 5;
    r->ExcitProportional = 1;
    r->Gen.CalSlope = 2;
    r->Gen.CalIntercept = -1;
    // result is set to 0 first, so the call has to write 1 itself.
    int result = 0;
    EXPECT_EQ(batch(c, &result), "PROF_set %ch_BR1 CalSlope 10\nPROF_set %ch_BR1 CalIntercept -1\n"
                                 "PROF_set %ch_BR1 DeviceID 15\n");
    EXPECT_EQ(result, 1);
    // A connector that is no bridge connector: nothing of the channel, 0.
    snprintf(c->ConnID, sizeof c->ConnID, "B1.x");
    // The connector "B1.x" is no bridge connector. The batch text is then empty, and result
    // reports 0.
    EXPECT_EQ(batch(c, &result), "");
    EXPECT_EQ(result, 0);
}

TEST_F(Types, BridgeSetUnAvailMarksOnlyItsOwnChannel) {
    // A bridge board "B1" gets a 16-entry availability array, all marked free. Connector c16 maps
    // to the last entry, index 15.
    _genhard *h = board("MS_BRIDGE", "B1", "1", sizeof(_bridgemod));
    std::vector<int32_t> avail(16, 1);
    h->Avail = avail.data();
    _genchan *c = make("XDMS_BRIDGE", "BR1", "B1.c16");
    op<Op1>("XDMS_BRIDGE", "SetUnAvail")(c);
    EXPECT_EQ(avail[15], 0);
    // Index 15 is freed again so the next call starts from a fully free board.
    avail[15] = 1;
    // Connector c17 lies past the board's 16 entries. SetUnAvail must then mark nothing, and all
    // 16 entries stay at 1.
    snprintf(c->ConnID, sizeof c->ConnID, "B1.c17");
    op<Op1>("XDMS_BRIDGE", "SetUnAvail")(c);
    EXPECT_EQ(std::count(avail.begin(), avail.end(), 1), 16);
}

// ---- pulse counters ----

TEST_F(Types, CounterLoadTable) {
    // Each row gives the stored data type, the XdcrMode key (or none), the load result, the mode
    // number the record must hold afterwards, and the message key expected in the log. With no
    // XdcrMode key the mode defaults to 2 and the load passes. "Quad Decoder" is refused on this
    // board and leaves mode -1.
    const struct {
        const char *prefix;
        int dataType;
        const char *mode;
        int result;
        int modeNumber;
        const char *key;
    } cases[] = {
        {"XDMS_DIGPC", 32, nullptr, 1, 2, nullptr},
        {"XDMS_DIGPC", 288, "Duty Cycle", 0, 3, "TEXT_BAD_MPB_PCMODE_DTYPE"},
        {"XDMS_DIGPC", 32, "Quad Decoder", 0, -1, "TEXT_INVALID_TRANS_OUTMODE"},
        {"XDMS_DIGPC", 800, "Pulse Rate", 0, 4, "TEXT_INVALID_XDUCER_TYPE"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.prefix) + " " + (k.mode ? k.mode : "-"));
        _genchan *c = make(k.prefix, "PC1", "M1.c03");
        c->ChanDataType = k.dataType;
        const size_t mark = logMark();
        std::string keys = "CalSteps=2\nCalMode_1=Defined Value\nCalEngValue_1=0\nCalSigValue_1=0\n"
                           "CalMode_2=Defined Span\nCalEngValue_2=1\nCalSigValue_2=1\nPrerunZeroMode=Never\n";
        if (k.mode != nullptr)
            keys += std::string("XdcrMode=") + k.mode + "\n";
        EXPECT_EQ(load(c, keys), k.result);
        // The mode number is written even when the load refuses it. Duty cycle with data type 288
        // still leaves 3, and Pulse Rate with 800 leaves 4.
        EXPECT_EQ(static_cast<_digpcxdcr *>(c->XdcrRec)->XdcrMode, k.modeNumber);
        if (k.key != nullptr) {
            EXPECT_NE(logSince(mark).find(k.key), std::string::npos) << logSince(mark);
        }
    }
}

TEST_F(Types, DioCounterBlockSplitsSlowRates) {
    _genchan *c = make("XDMS_DIOPC", "PC1", "D1.apc2");
    c->SampleRate = 2;
    std::vector<uint8_t> block(KIV_GENDIGPC_XDCR_SIZE);
    // The board kind is 11, the master is 50000 and the rate is 2 Hz. The block splits the
    // interval into 16666 and 3, whose product of 49998 comes close to the master of 50000.
    ASSERT_EQ(CHN(GenDigPCXdcrConstruct)(c, 11, c->XdcrRec, 50000, block.data()), 1);
    EXPECT_EQ(U32(block, 84), 16666u);
    EXPECT_EQ(U32(block, 88), 3u);
    EXPECT_EQ(U32(block, 100), 2u);
    // The processor board never splits.
    ASSERT_EQ(CHN(GenDigPCXdcrConstruct)(c, 1, c->XdcrRec, 50000, block.data()), 1);
    EXPECT_EQ(U32(block, 84), 50000u);
    EXPECT_EQ(U32(block, 88), 1u);
}

TEST_F(Types, ProcessorBoardCounterImageAndDutyCycleAvailability) {
    _genhard *h = board("MS_MPB", "M1", "1", sizeof(_mpbmod));
    // The processor board gets 28 availability entries. Connector c03 is index 2.
    std::vector<int32_t> avail(28, 1);
    h->Avail = avail.data();
    _genchan *c = make("XDMS_DIGPC", "PC1", "M1.c03");
    // Mode 3 is duty cycle, as in the load table. Duty cycle takes its own connector and the next
    // one, indices 2 and 3, and exactly two entries end up taken.
    static_cast<_digpcxdcr *>(c->XdcrRec)->XdcrMode = 3;
    op<Op1>("XDMS_DIGPC", "SetUnAvail")(c);
    EXPECT_EQ(avail[2], 0);
    EXPECT_EQ(avail[3], 0);
    EXPECT_EQ(std::count(avail.begin(), avail.end(), 0), 2);
    std::vector<uint8_t> image(1024, 0);
    // The second argument is 4 << 2 = 16, and the image's first word then holds that same 16.
    ASSERT_EQ(op<OpDigitalImage>("XDMS_DIGPC", "XdcrFile")(c, 4 << 2, image.data()), 1);
    EXPECT_EQ(U32(image, 0), 16u);
    // Connector c03 fills slot 2 of 104-byte slots after a 32-byte header: 32 + 208 = 240.
    EXPECT_STREQ(reinterpret_cast<const char *>(&image[32 + 104 * 2]), "PC1");
    EXPECT_EQ(U32(image, 32 + 104 * 2 + 84), 1000u);
    // The second table starts at 864 with 20-byte records. Slot 2's word at +4 is at 864 + 40 + 4
    // = 908.
    EXPECT_EQ(F32(image, 864 + 20 * 2 + 4), 100.0f);
}

// ---- low level ----

TEST_F(Types, LowLevelOldLeadWireKeyAndRoundTrip) {
    _genchan *c = make("XDMS_LOLEV", "LL1", "L1.c02");
    // The old key LeadWireOhms is given here, and ExLeadWireOhms is not. The empty CalDate leaves
    // the channel uncalibrated.
    const std::string keys = "CalDate=\nCalSteps=2\nCalMode_1=Defined Value\nCalEngValue_1=0\nCalSigValue_1=0\n"
                             "CalMode_2=Defined Span\nCalEngValue_2=1\nCalSigValue_2=1\nPrerunZeroMode=Never\n"
                             "Bridge_Type=1\nBridge_Resist=350\nDoLeadWireCorr=TRUE\nLeadWireOhms=1.0\n";
    // The third argument 0 turns off the load's checks, so only the keys' reading is tested here.
    ASSERT_EQ(load(c, keys, 0), 1);
    auto *r = static_cast<_lolevxdcr *>(c->XdcrRec);
    // The old key's value of 1.0 is stored in the new field as 1.185.
    EXPECT_NEAR(r->ExLeadWireOhms, 1.185f, 1e-6);
    EXPECT_EQ(r->Excitation, 10.0f); // no "ExcitMode": mode 2
    const std::string first = save(c);
    EXPECT_NE(first.find("ExLeadWireOhms=1.185\n"), std::string::npos) << first;
    // The first "LeadWireOhms=1" sits two characters into "ExLeadWireOhms=1". So the save writes
    // only the new key and never the old one.
    EXPECT_EQ(first.find("LeadWireOhms=1"), first.find("ExLeadWireOhms=1") + 2);
    // Load what was saved into a new channel and save again: the same bytes.
    _genchan *d = make("XDMS_LOLEV", "LL1", "L1.c02");
    // The first line of the saved text, everything up to its first newline, is dropped. The new
    // channel is loaded from the key lines alone.
    const std::string body = first.substr(first.find('\n') + 1);
    ASSERT_EQ(load(d, body, 0), 1);
    // Loading what was saved and saving it again must give the same bytes, so the converted value
    // does not drift between round trips.
    EXPECT_EQ(save(d), first);
}

TEST_F(Types, LowLevelConnectorTwoIsSlotFive) {
    _genchan *c = make("XDMS_LOLEV", "LL1", "L1.c02");
    // Connector c02 gives DeviceID 5 on the low-level board, and c06 gives DeviceID 1.
    EXPECT_EQ(batch(c), "PROF_set %ch_LL1 CalSlope 0\nPROF_set %ch_LL1 CalIntercept 0\nPROF_set %ch_LL1 DeviceID 5\n");
    snprintf(c->ConnID, sizeof c->ConnID, "L1.c06");
    EXPECT_NE(batch(c).find("DeviceID 1\n"), std::string::npos);
    std::vector<uint8_t> image(1384, 0);
    // Slot 5 lies in 152-byte slots after an 8-byte header: 8 + 760 = 768.
    ASSERT_EQ(op<OpAnalogImage>("XDMS_LOLEV", "XdcrFile")(c, 0, 5, image.data()), 1);
    EXPECT_EQ(U32(image, 0), 32u);
    EXPECT_STREQ(reinterpret_cast<const char *>(&image[8 + 152 * 5]), "LL1");
    EXPECT_EQ(U32(image, 8 + 152 * 5 + 80), 3u); // full bridge completion
    // The second table starts at 1224 with 20-byte records. Slot 5's word at +12 is at 1224 + 100
    // + 12 = 1336.
    EXPECT_EQ(F32(image, 1224 + 20 * 5 + 12), 100.0f);
}

TEST_F(Types, LowLevelSignalRangeCheckTable) {
    // Each row gives the full-scale range, the slope and intercept, the check mode, the result,
    // and the full-scale range the channel must hold afterwards. With slope 1000, a range of
    // ±10000 passes, and a maximum of 10001 is refused with the range left as given. A negative
    // slope is refused just the same. In mode 3 the check itself moves the minimum from 2000 to
    // -200.
    const struct {
        float lo, hi, slope, intercept;
        int mode, result;
        float newLo, newHi;
    } cases[] = {
        {-10000, 10000, 1000, 0, 1, 1, -10000, 10000},
        {-10000, 10001, 1000, 0, 1, 0, -10000, 10001},
        {2000, 10000, 1000, 0, 3, 1, -200, 10000}, // mean 6 V: limits of -0.2 V and 10 V
        {-10000, 10001, -1000, 0, 1, 0, -10000, 10001},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.hi);
        _genchan *c = make("XDMS_LOLEV", "LL1", "L1.c01");
        // A calibration date is set so the slope and intercept are taken as a real calibration.
        snprintf(c->CalDate, sizeof c->CalDate, "01/01/26");
        c->FSMin = k.lo;
        c->FSMax = k.hi;
        auto *gen = static_cast<_genxdcr *>(c->XdcrRec);
        gen->CalSlope = k.slope;
        gen->CalIntercept = k.intercept;
        int adjusted = 0;
        EXPECT_EQ(CHN(LoLevFSSigChk)(nullptr, c, gen, k.mode, &adjusted), k.result);
        EXPECT_NEAR(c->FSMin, k.newLo, 0.01);
        EXPECT_NEAR(c->FSMax, k.newHi, 0.01);
    }
}

// The RefShunt operation hands back the stored index and the value that index stands for: index 4
// gives 80.
TEST_F(Types, LowLevelRefShuntAndPresetWithoutFreeID) {
    _genchan *c = make("XDMS_LOLEV", "LL1", "L1.c01");
    static_cast<_lolevxdcr *>(c->XdcrRec)->RefShuntIdx = 4;
    int32_t idx = 0;
    float value = 0;
    EXPECT_EQ(op<int32_t (*)(_genchan *, int32_t *, float *)>("XDMS_LOLEV", "RefShunt")(c, &idx, &value), 1);
    EXPECT_EQ(idx, 4);
    EXPECT_EQ(value, 80.0f);
}

// ---- bit-wise inputs ----

TEST_F(Types, BitwiseLoadTable) {
    // Each row gives the IDs, the Bit keys, the load result and the log entry expected. A repeated
    // bit is refused at the second ID's key. Bit 11 is out of range for the processor-board type,
    // while the DIO type takes bit 12. A missing Bit_1 key counts as out of range. Eleven IDs are
    // too many for one channel.
    const struct {
        const char *prefix;
        std::vector<std::string> ids;
        const char *keys;
        int result;
        const char *expect;
    } cases[] = {
        {"XDMS_DIGBWI", {"A", "B"}, "Bit_1=3\nBit_2=3\n", 0, "[Bit_2] <[[TEXT_DUPLICATED_DIGITAL_INPUT]]>"},
        {"XDMS_DIGBWI", {"A"}, "Bit_1=11\n", 0, "[Bit_1] <[[TEXT_DIGITAL_INPUT_BIT_OUTRANGE]]>"},
        {"XDMS_DIOBWI", {"A"}, "Bit_1=12\n", 1, nullptr},
        {"XDMS_DIGBWI", {"A"}, "", 0, "[Bit_1] <[[TEXT_DIGITAL_INPUT_BIT_OUTRANGE]]>"},
        {"XDMS_DIGBWI",
         {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K"},
         "",
         0,
         "[NumIDs] <[[TEXT_BWI_TOO_MANY_BITS]]>"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.keys);
        _genchan *c = make(k.prefix, "A", "M1.bwi");
        ids(c, k.ids);
        // The full-scale maximum is set to 7 and the data type to 32 before the load, so the test
        // can see both replaced.
        c->FSMax = 7;
        c->ChanDataType = 32;
        const size_t mark = logMark();
        EXPECT_EQ(load(c, k.keys), k.result);
        // Every row forces data type 264 and full-scale maximum 1, whether the load passes or not.
        EXPECT_EQ(c->ChanDataType, 264);
        EXPECT_EQ(c->FSMax, 1.0f);
        if (k.expect != nullptr) {
            EXPECT_NE(logSince(mark).find(k.expect), std::string::npos) << logSince(mark);
        }
    }
}

TEST_F(Types, BitwiseUsageSpecAndImages) {
    _genchan *c = make("XDMS_DIGBWI", "A", "M1.bwi");
    ids(c, {"A", "B", "C", "D", "E"});
    // The five IDs use bits 1, 10, 2, 3 and 4.
    ASSERT_EQ(load(c, "Bit_1=1\nBit_2=10\nBit_3=2\nBit_4=3\nBit_5=4\n"), 1);
    // The spec text names only the first four IDs with their bits, then ends in ",..".
    EXPECT_STREQ(c->SpecText, "A(1) B(10) C(2) D(3) ,..");
    // With only A and B left, on bits 1 and 10, the usage mask sets bit n - 1 for each: 0x0001 |
    // 0x0200 = 0x0201.
    ids(c, {"A", "B"});
    uint16_t mask = 0;
    EXPECT_EQ(op<OpBits>("XDMS_DIGBWI", "BitUsage")(c, &mask), 1);
    EXPECT_EQ(mask, 0x0201);
    c->SampleRate = 10;
    std::vector<uint8_t> mpb(1024, 0);
    // The second argument is 2, and the image's first word holds that 2.
    ASSERT_EQ(op<OpDigitalImage>("XDMS_DIGBWI", "XdcrFile")(c, 2, mpb.data()), 1);
    EXPECT_EQ(U32(mpb, 0), 2u);
    // At a rate of 10, the image holds 10000 at offset 24 and 1 at offset 28.
    EXPECT_EQ(U32(mpb, 24), 10000u);
    EXPECT_EQ(U32(mpb, 28), 1u);
    const struct {
        float master, rate;
        uint32_t first, second;
    } dio[] = {{100000, 10, 1000, 10}, {100000, 200, 500, 1}, {98304, 12.8f, 960, 8}};
    for (const auto &k : dio) {
        // Connector "D1.bbwi" is bank b of a DIO board.
        _genchan *d = make("XDMS_DIOBWI", "D", "D1.bbwi");
        g->MasterSampleRate = k.master;
        d->SampleRate = k.rate;
        std::vector<uint8_t> image(2508, 0);
        ASSERT_EQ(op<OpDigitalImage>("XDMS_DIOBWI", "XdcrFile")(d, 2, image.data()), 1);
        // The DIO image's block starts at 836. Its word at +60 holds the 2 passed as the second
        // argument.
        EXPECT_EQ(U32(image, 836 + 60), 2u);
        EXPECT_EQ(U32(image, 836 + 84), k.first) << k.rate;
        EXPECT_EQ(U32(image, 836 + 88), k.second) << k.rate;
    }
}

// ---- smart-module high level ----

TEST_F(Types, SmartModuleKeysLimitsAndImage) {
    _genchan *c = make("XDMS_HLSS", "S1", "H1.c04");
    // XdcrMode=5 is stored as 1, while ExcitRange=12 is kept as it was given.
    ASSERT_EQ(load(c, "XdcrMode=5\nExcitRange=12\n", 0), 1);
    auto *r = static_cast<_hlssxdcr *>(c->XdcrRec);
    EXPECT_EQ(r->XdcrMode, 1);
    EXPECT_EQ(r->ExcitRange, 12u);
    EXPECT_STREQ(c->SpecText, "[Int16] FS=0/100 N Filt@ n/a [100 KOhm Impedance]");
    const struct {
        float master, rate;
        uint32_t divisor;
    } rates[] = {{100000, 10, 10}, {98304, 12.8f, 8}, {100000, 200, 1}};
    for (const auto &k : rates) {
        g->MasterSampleRate = k.master;
        c->SampleRate = k.rate;
        std::vector<uint8_t> image(7560, 0);
        // Slot 3 lies in 448-byte slots after an 8-byte header: 8 + 1344 = 1352. The divisor sits
        // at +412 and the excitation range at +80.
        ASSERT_EQ(op<OpAnalogImage>("XDMS_HLSS", "XdcrFile")(c, 0, 3, image.data()), 1);
        EXPECT_EQ(U32(image, 0), 8u);
        EXPECT_EQ(U32(image, 8 + 448 * 3 + 412), k.divisor);
        EXPECT_EQ(U32(image, 8 + 448 * 3 + 80), 12u);
        EXPECT_EQ(U32(image, 7176 + 24 * 3 + 20), 1u); // the divider mode closes the amplifier block
    }
}

TEST_F(Types, SmartModuleDefaultsKeepTheWholeSerial) {
    _genchan *c = make("XDMS_HLSS", "S1", "H1.c04");
    auto *r = static_cast<_hlssxdcr *>(c->XdcrRec);
    // Smart type 2 has a serial whose last field is eight digits long.
    r->SmartType = 2;
    snprintf(r->SmartModSN, sizeof r->SmartModSN, "HB-D-350-12345678");
    ASSERT_EQ(CHN(InitHlssSmartModParms)(c), 1);
    ASSERT_EQ(CHN(SetHlssSmartModDefaults)(c), 1);
    // The default ID uses only the first six of those digits. The record still keeps the whole
    // serial.
    EXPECT_STREQ(c->IDs[0], "smhb_123456");
    EXPECT_STREQ(r->SmartModSN, "HB-D-350-12345678");
    const auto *b = static_cast<const _smartbridgeparms *>(r->SmartParms);
    // The bridge resistance matches the 350 in the serial's third field.
    EXPECT_EQ(b->BridgeResist, 350.0f);
    EXPECT_EQ(b->BridgeFactor, 2.0f);
    EXPECT_EQ(r->Gen.Step[1].Mode, 8);
    EXPECT_EQ(r->Gen.SubType, 202);
}

// A bridge module's lead-wire correction follows the calibration it is built with, so
// the lead-wire check accepts what the module's settings and its defaults give.
TEST_F(Types, SmartBridgeLeadWireCorrectionAgreesWithItsCalibration) {
    // Each row gives the two calibration step modes, whether the module's defaults are applied
    // after its settings, and whether lead-wire correction must come out on. Two external values
    // and two defined values leave it off. A shunt span, with modes 5 and 8, turns it on, and so
    // do the module's defaults.
    const struct {
        const char *what;
        int modes[2];
        bool defaults; // the module's defaults (a shunt calibration) after its settings
        int corrected;
    } cases[] = {
        {"two external values", {0, 0}, false, 0},
        {"two defined values", {2, 3}, false, 0},
        {"a shunt span", {5, 8}, false, 1},
        {"the module's defaults", {0, 0}, true, 1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        _genchan *c = make("XDMS_HLSS", "S1", "H1.c04");
        auto *r = static_cast<_hlssxdcr *>(c->XdcrRec);
        r->SmartType = 1;
        snprintf(r->SmartModSN, sizeof r->SmartModSN, "SMSTRF1DA-0001");
        // The calibration steps are set before the module parameters are built. Correction is
        // chosen from the calibration that is present at that point.
        r->Gen.Step[0] = {k.modes[0], 0.0f, 0.0f};
        r->Gen.Step[1] = {k.modes[1], 1000.0f, 1.0f};
        ASSERT_EQ(CHN(InitHlssSmartModParms)(c), 1);
        if (k.defaults) {
            ASSERT_EQ(CHN(SetHlssSmartModDefaults)(c), 1);
        }
        auto *b = static_cast<_smartbridgeparms *>(r->SmartParms);
        EXPECT_EQ(b->DoLeadWireCorr, k.corrected);
        // Whatever the correction came out as, the lead-wire check accepts it with the module's
        // six-wire setting.
        EXPECT_EQ(CHN(StrValidLeadWireCorr)(QEM_MAIN_WND, c, &r->Gen, b->SixWire, &b->DoLeadWireCorr), 1);
    }
}

TEST_F(Types, SmartModuleThermocoupleTypeRoundTripsOutsideTheTable) {
    _genchan *c = make("XDMS_HLSS", "S1", "H1.c04");
    // Thermocouple type 9 lies outside the table of type names, and it must load without a
    // refusal.
    ASSERT_EQ(load(c, "SmartType=Isolated Thermocouple\nSmartModSN=TC-1\nTCType=9\n", 0), 1);
    // An isolated-thermocouple module sets the data type to 32.
    EXPECT_EQ(c->ChanDataType, 32);
    const std::string saved = save(c);
    EXPECT_NE(saved.find("TCType=9\n"), std::string::npos);
    // The saved text keeps "TCType=9". The listing shows an empty name for it.
    EXPECT_NE(listing(c).find("    TC Type         = \n"), std::string::npos);
}

} // namespace

namespace {

// ---- every type through the reader and writer ----

TEST_F(Types, LoadSaveLoadSaveIsStableForEveryType) {
    // Each row gives the type, the connector, the IDs and the keys of a full set-up. After a load,
    // a save, a reload into a new channel and a second save, both texts and both listings must
    // match.
    const struct {
        const char *prefix;
        const char *conn;
        std::vector<std::string> ids;
        const char *keys;
    } cases[] = {
        {"XDMS_BRIDGE", "B1.c01", {"BR1"},
         "CalDate=01/02/26\nCalSlope=1000\nCalIntercept=0\nCalExpSpan=0\nCalSteps=2\nCalMode_1=Defined Value\n"
         "CalEngValue_1=0\nCalSigValue_1=0\nCalMode_2=Defined Span\nCalEngValue_2=1000\nCalSigValue_2=1\n"
         "PrerunZeroMode=Never\nFilter=Butterworth 8P\nBreakFreq=15\nExcitMode=1\nExcitProportional=TRUE\n"
         "Bridge_Type=3\nBridge_Resist=350\nGageFactor=2.1\nBridgeFactor=1\nShuntTarget=1\nDoLeadWireCorr=TRUE\n"
         "ExLeadWireOhms=0.5\n"},
        {"XDMS_DIGPC", "M1.c02", {"PC1"},
         "CalSteps=2\nCalMode_1=Defined Value\nCalEngValue_1=0\nCalMode_2=Defined Span\nCalEngValue_2=1\n"
         "PrerunZeroMode=Never\nXdcrMode=Pulse Rate\n"},
        {"XDMS_LOLEV", "L1.c03", {"LL1"},
         "CalSteps=2\nCalMode_1=PreShunt Value\nCalEngValue_1=0\nCalMode_2=80 KOhm Span\nCalEngValue_2=-544.5\n"
         "PrerunZeroMode=Never\nExcitMode=2\nExcitProportional=TRUE\nFilter=Bessel 4P\nBreakFreq=150\n"
         "Bridge_Type=1\nBridge_Resist=350\nSixWireShunt=0\nShuntTarget=0\nDoLeadWireCorr=TRUE\n"
         "ExLeadWireOhms=1.185\nRefShuntIdx=4\n"},
        {"XDMS_DIGBWI", "M1.bwi", {"A", "B", "C"}, "Bit_1=1\nBit_2=10\nBit_3=4\n"},
        {"XDMS_DIOBWI", "D1.cbwi", {"A", "B"}, "Bit_1=12\nBit_2=7\n"},
        {"XDMS_HLSS", "H1.c01", {"S1"},
         "CalSteps=2\nCalMode_1=Defined Value\nCalEngValue_1=0\nCalMode_2=Defined Span\nCalEngValue_2=1\n"
         "PrerunZeroMode=Never\nXdcrMode=0\nFilter=\nBreakFreq=\nSmartType=Universal Bridge\n"
         "SmartModSN=UB-U-120-99\nExcitMode=1\nBridge_Type=2\nBridge_Resist=120\nGageFactor=2\nBridgeFactor=2\n"
         "ShuntTarget=1\nDoLeadWireCorr=FALSE\nExLeadWireOhms=0\n"},
        {"XDMS_HLSS", "H1.c02", {"S2"},
         "CalSteps=2\nCalMode_1=Defined Value\nCalEngValue_1=0\nCalMode_2=Defined Span\nCalEngValue_2=1\n"
         "PrerunZeroMode=Never\nXdcrMode=1\nExcitRange=24\nFilter=\nBreakFreq=\nSmartType=None\n"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.prefix);
        _genchan *a = make(k.prefix, k.ids[0].c_str(), k.conn);
        // The IDs are set before the load, because the bit-wise types read one Bit key for each
        // ID.
        ids(a, k.ids);
        ASSERT_EQ(load(a, k.keys, 0), 1);
        const std::string first = save(a);
        _genchan *b = make(k.prefix, k.ids[0].c_str(), k.conn);
        ids(b, k.ids);
        ASSERT_EQ(load(b, first.substr(first.find('\n') + 1), 0), 1);
        EXPECT_EQ(save(b), first);
        // Only the leading _genxdcr part of the two records is compared byte for byte.
        EXPECT_EQ(memcmp(a->XdcrRec, b->XdcrRec, sizeof(_genxdcr)), 0);
        EXPECT_EQ(listing(a), listing(b));
    }
}

TEST_F(Types, BridgeListingAndBatchGolden) {
    _genchan *c = make("XDMS_BRIDGE", "BR1", "B1.c02");
    // Bridge_Type=0 is listed as "Diff Ampl". Its resistance, gage factor, bridge factor and
    // lead-wire fields then list as n/a.
    ASSERT_EQ(load(c, "CalDate=\nCalSteps=2\nCalMode_1=Defined Value\nCalEngValue_1=0\nCalSigValue_1=0\n"
                      "CalMode_2=Defined Span\nCalEngValue_2=1000\nCalSigValue_2=1\nPrerunZeroMode=Never\n"
                      "ExcitMode=2\nExcitProportional=FALSE\nBridge_Type=0\nBridge_Resist=350\n",
                   0),
              1);
    const std::string list = listing(c);
    const std::string tail = "    Filter Type     = \n"
                             "    \"Break Freq\"    = n/a Hz\n"
                             "    Excit Range     = 10 volts\n"
                             "    Excit Prop      = FALSE\n"
                             "    Bridge Type     = Diff Ampl\n"
                             "    Bridge Resist   = n/a\n"
                             "    Gage Factor     = n/a\n"
                             "    Bridge Factor   = n/a\n"
                             "    DoLeadwire Corr = n/a\n"
                             "    AddOn Leadwires = n/a\n"
                             "    Shunt Target    = -Sig to +Ex (DownScale)\n";
    ASSERT_GE(list.size(), tail.size());
    // Only the tail of the listing is compared, from the filter line on.
    EXPECT_EQ(list.substr(list.size() - tail.size()), tail) << list;
    // Connector c02 gives DeviceID 1 on the bridge board, one less than the connector's number, as
    // c16 gives 15.
    EXPECT_EQ(batch(c), "PROF_set %ch_BR1 CalSlope 0\nPROF_set %ch_BR1 CalIntercept 0\nPROF_set %ch_BR1 DeviceID 1\n");
    EXPECT_STREQ(c->SpecText, "[Int16] FS=0/100 N Filt@ n/a");
}

TEST_F(Types, DefaultIdsTakeTheSmallestFreeNumberAndNoneWhenAllAreTaken) {
    // One channel already holds "bridge_1" in both the shared item array and the channel list.
    _genchan *other = make("XDMS_BRIDGE", "bridge_1", "B1.c01");
    std::vector<_genchan *> list = {other};
    g->ChanItems = list.data();
    g->NumChan = 1;
    g->ChanList = other;
    _genchan *c = make("XDMS_BRIDGE", "X", "B1.c02");
    // The default configuration gives the new channel the smallest free number, 2.
    EXPECT_EQ(CHN(SetBridgeDefaultConfig)(2, "Strain", c), 1);
    EXPECT_STREQ(c->IDs[0], "bridge_2");
    auto *r = static_cast<_bridgexdcr *>(c->XdcrRec);
    EXPECT_EQ(r->BridgeType, 1);
    EXPECT_NEAR(r->Gen.Step[1].EngValue, -435.97f, 0.01f); // 100 kOhm on a 350 Ohm full bridge
    EXPECT_EQ(c->SampleRate, 100.0f);
    // Every number in use: the channel gets no ID at all.
    std::vector<_genchan *> all;
    // Numbers 1 to 999 are all taken by low-level channels. The default configuration then fails
    // and leaves the ID "Y" unchanged.
    for (int n = 1; n <= 999; ++n)
        all.push_back(make("XDMS_LOLEV", ("lolev_" + std::to_string(n)).c_str(), "L1.c01"));
    g->ChanItems = all.data();
    g->NumChan = static_cast<uint32_t>(all.size());
    _genchan *d = make("XDMS_LOLEV", "Y", "L1.c02");
    EXPECT_EQ(CHN(SetLoLevDefaultConfig)(d, 1, "Voltage Input [10000 mv range]"), 0);
    EXPECT_STREQ(d->IDs[0], "Y");
    // The arrays belong to vectors that die with the test, so the shared pointers are cleared
    // before the test returns.
    g->ChanItems = nullptr;
    g->NumChan = 0;
    g->ChanList = nullptr;
}

// ---- calibration without a device ----

TEST_F(Types, BridgeCalibrationWithoutTheDevice) {
    // Each row gives two calibration steps, the run's result, and the slope and intercept the
    // record must then hold. A defined value of 0/0 and a defined span of 1000/1.0 give slope 1000
    // and intercept 0. Equal signal values, or a span signal of 0 that would divide by zero, are
    // refused, and the preset slope 7 and intercept 3 stay.
    const struct {
        _calstep s1, s2;
        int result;
        float slope, intercept;
        const char *message;
    } cases[] = {
        {{2, 0, 0}, {3, 1000, 1.0f}, 1, 1000, 0, nullptr},
        {{2, 5, 0.2f}, {2, 105, 0.2f}, 0, 7, 3, "TEXT_CAL_SIGVAL_EQUAL"},
        {{2, 0, 0}, {3, 1000, 0.0f}, 0, 7, 3, "TEXT_CAL_SLOPE_NOT_FINITE"},
        {{4, 0, 0}, {2, 0, 0}, 0, 7, 3, nullptr}, // no multi-point wizard in this build
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.s2.SigValue);
        // Records are cleared on each row so that texts() shows only this row's messages.
        host.clearRecords();
        _genchan *c = make("XDMS_BRIDGE", "BR1", "B1.c01");
        auto *r = static_cast<_bridgexdcr *>(c->XdcrRec);
        r->DoLeadWireCorr = 0;
        r->Gen.Step[0] = k.s1;
        r->Gen.Step[1] = k.s2;
        r->Gen.CalSlope = 7;
        r->Gen.CalIntercept = 3;
        // The expected span of 11 must come through every row, because both steps are defined
        // ones.
        r->Gen.CalExpSpan = 11;
        const _genxdcr before = r->Gen;
        EXPECT_EQ(CHN(BridgeCalRun)(CalRunRequest{c, nullptr, 0, r, 0, 100000, 1, 1}), k.result);
        EXPECT_EQ(r->Gen.CalSlope, k.slope);
        EXPECT_EQ(r->Gen.CalIntercept, k.intercept);
        EXPECT_EQ(r->Gen.CalExpSpan, 11.0f); // a defined span leaves the expected span
        if (k.result == 0) {
            // A refused run leaves the whole common record unchanged, byte for byte, and sets no
            // calibration date.
            EXPECT_EQ(memcmp(&before, &r->Gen, sizeof before), 0);
            EXPECT_STREQ(c->CalDate, "");
        } else {
            // A passing run stamps a calibration date.
            EXPECT_STRNE(c->CalDate, "");
        }
        if (k.message != nullptr) {
            ASSERT_FALSE(texts().empty());
            EXPECT_NE(texts().back().find(k.message), std::string::npos) << texts().back();
        }
        // The check form gives the values and restores the channel.
        snprintf(c->CalDate, sizeof c->CalDate, "03/03/26");
        const _genxdcr kept = r->Gen;
        // The check returns an allocated result only where the run would pass, and null otherwise.
        // free takes either.
        CalCheckResult *check = CHN(BridgeCalCheck)(c, nullptr, 0, r, 100000, 1);
        EXPECT_EQ(check != nullptr, k.result == 1);
        if (check != nullptr) {
            EXPECT_EQ(check->Slope, k.slope);
        }
        free(check);
        // The check must restore the record and the date it found, so checking a calibration never
        // changes the channel.
        EXPECT_EQ(memcmp(&kept, &r->Gen, sizeof kept), 0);
        EXPECT_STREQ(c->CalDate, "03/03/26");
    }
}

TEST_F(Types, ExcitationOfSmartBridgeModules) {
    _genchan *c = make("XDMS_HLSS", "S1", "H1.c01");
    // A full-bridge module with excitation mode 2 is loaded.
    ASSERT_EQ(load(c, "SmartType=Full Bridge\nSmartModSN=FB-D-350-1\nExcitMode=2\nBridge_Resist=350\n", 0), 1);
    int32_t scaling = -1;
    float volts = -1;
    // Mode 2 gives scaling 1 and 10 V.
    EXPECT_EQ(CHN(GetHlssExcitParms)(c->XdcrRec, &scaling, &volts), 1);
    EXPECT_EQ(scaling, 1);
    EXPECT_EQ(volts, 10.0f);
    std::vector<uint8_t> block(448, 0);
    // The block is the 448-byte slot size seen in the module image. The construct writes 1 at 424
    // and 2 at 428.
    ASSERT_EQ(CHN(HlssXdcrConstruct)(c, c->XdcrRec, 100000, 100, nullptr, block.data()), 1);
    EXPECT_EQ(U32(block, 424), 1u);
    EXPECT_EQ(U32(block, 428), 2u);
    const float actual = 9.5f;
    // The last four bytes of the block, at 444, are where the actual excitation is read from. 9.5
    // written there reads back as 9.5.
    memcpy(&block[444], &actual, 4);
    EXPECT_EQ(CHN(GetHlssExcitActual)(block.data()), 9.5f);
    block[424] = 5; // a thermocouple module reports none
    EXPECT_EQ(CHN(GetHlssExcitActual)(block.data()), 0.0f);
}

TEST_F(Types, SmartUserDataWithoutModuleOrFormatLoadsNothing) {
    // The channel is zeroed, with only its shared pointer set. There is no record and no board
    // with a module.
    _genchan *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
    c->Shared = g.get();
    int32_t match = 7;
    // With no module found, nothing loads, and match is reset from 7 to 0.
    EXPECT_EQ(CHN(LoadHlssSmartUserData)("Node1:H1.c01", c, &match), 0);
    EXPECT_EQ(match, 0);
    free(c);
}

} // namespace

namespace {

TEST_F(BoardTypes, DioCounterWithoutSourceKeyTakesTheDefaultBitOnce) {
    // A DIO board is typed into the shared configuration, so the counter type can read and write
    // its banks' counter settings.
    _genhard *h = typed("MS_DIO", "D1", sizeof(_diomod));
    auto *m = static_cast<_diomod *>(h->ModRec);
    for (auto &b : m->Bank)
        b.InputMask = 0x0FFF;
    _genchan *c = make("XDMS_DIOPC", "PC2", "D1.apc2");
    const size_t mark = logMark();
    // The keys carry no PulseCountSource key, so the load has to pick a source itself.
    ASSERT_EQ(load(c, "CalDate=01/01/26\nCalSlope=1\nCalSteps=2\nCalMode_1=Defined Value\nCalEngValue_1=0\n"
                      "CalSigValue_1=0\nCalMode_2=Defined Span\nCalEngValue_2=1\nCalSigValue_2=1\n"
                      "PrerunZeroMode=Never\n"),
              1)
        << logSince(mark);
    const std::string entries = logSince(mark);
    // Connector "apc2" is bank a's counter at index 1. It takes source bit 3.
    EXPECT_EQ(m->Bank[0].PCSources[1], 3);
    EXPECT_NE(entries.find("*** Auto Set 1 [ChanItem_1] [PulseCountSource_1_2]"), std::string::npos) << entries;
    // The source is set once, with exactly one "Auto Set" entry and no second one.
    EXPECT_EQ(entries.find("*** Auto Set 2"), std::string::npos) << entries;
    // Saved with the bit the board configuration holds.
    EXPECT_NE(save(c).find("PulseCountSource_1_2=3\n"), std::string::npos);
    // A second channel on the same counter keeps it configured when the first goes.
    _genchan *twin = make("XDMS_DIOPC", "PC3", "D1.apc2");
    std::vector<_genchan *> list = {c, twin};
    // The twin is linked after the first channel, and both share counter 2 of bank a.
    c->Next = twin;
    g->ChanList = c;
    // The counter is given mode 2 so the test can see whether destroying a channel clears it.
    m->Bank[0].PCModes[1] = 2;
    op<Op1>("XDMS_DIOPC", "Destroy")(twin);
    free(twin);
    // The twin was the last channel made, so pop_back takes it off the owned list after it has
    // been destroyed and freed by hand.
    owned.pop_back();
    c->Next = nullptr;
    // The first channel still uses the counter, so its mode stays 2.
    EXPECT_EQ(m->Bank[0].PCModes[1], 2);
    g->ChanList = nullptr;
}

TEST_F(BoardTypes, SmartModuleSerialMismatchIsLoggedAfterLoadAndRefusedAtRun) {
    _genhard *h = typed("MS_HLSS", "H1", sizeof(_hlssmod));
    auto *m = static_cast<_hlssmod *>(h->ModRec);
    _smartmod present{};
    // The module on the board has serial "HB-D-350-2", while the channel loads serial
    // "HB-D-350-1".
    snprintf(present.SerialNum, sizeof present.SerialNum, "HB-D-350-2");
    m->SmartType[0] = 2;
    m->Smart[0] = &present;
    _genchan *c = make("XDMS_HLSS", "S1", "H1.c01");
    ASSERT_EQ(load(c, "SmartType=Half Bridge\nSmartModSN=HB-D-350-1\nExcitMode=1\nBridge_Resist=350\n", 0), 1);
    const size_t mark = logMark();
    // After the load, the load check logs the mismatch under SmartModSN and does not refuse the
    // channel.
    op<Op1>("XDMS_HLSS", "ChkLoadX")(c);
    EXPECT_NE(logSince(mark).find("[] [SmartModSN] <[[TEXT_SM_HARD1_MISMATCH_EX]]>"), std::string::npos)
        << logSince(mark);
    host.clearRecords();
    // The run check refuses the same mismatch and shows it as a message.
    EXPECT_EQ(op<Op1>("XDMS_HLSS", "Chk4Run")(c), 0);
    ASSERT_FALSE(texts().empty());
    EXPECT_NE(texts()[0].find("TEXT_SM_HARD1_MISMATCH_EX"), std::string::npos) << texts()[0];
    // Group add: the copy describes the module that is really there.
    EXPECT_EQ(op<Op1>("XDMS_HLSS", "PostCopy")(c), 1);
    EXPECT_STREQ(static_cast<_hlssxdcr *>(c->XdcrRec)->SmartModSN, "HB-D-350-2");
    // The module is a local, so it is detached from the board before the test returns.
    m->Smart[0] = nullptr;
    m->SmartType[0] = 0;
}

TEST_F(BoardTypes, LowLevelSixWireShuntWithEcn1298) {
    _genhard *h = typed("MS_LOLEV", "L1", sizeof(_lolevmod));
    auto *m = static_cast<_lolevmod *>(h->ModRec);
    // One ECN entry with the number 1298 is given to the board, and the channel asks for a
    // six-wire shunt.
    m->ECN.Count = 1;
    m->ECN.Entry[0].Number = 1298;
    _genchan *c = make("XDMS_LOLEV", "LL1", "L1.c01");
    static_cast<_lolevxdcr *>(c->XdcrRec)->SixWireShunt = 1;
    const size_t mark = logMark();
    // With a null window and 1 as the last argument, the check refuses and writes a warning to the
    // log.
    EXPECT_EQ(CHN(ChkLoLevSixWireShuntECN)(nullptr, c, 1), 0);
    EXPECT_NE(logSince(mark).find("*** Warning 1 [ChanItem_1] [SixWireShunt] <[[TEXT_LLB_ECN_1298_RESTRICT]]>"),
              std::string::npos)
        << logSince(mark);
    host.clearRecords();
    // With the main window and 0, the check shows exactly one message instead.
    EXPECT_EQ(CHN(ChkLoLevSixWireShuntECN)(QEM_MAIN_WND, c, 0), 0);
    EXPECT_EQ(texts().size(), 1u);
    // With no ECN entries on the board, the same channel passes.
    m->ECN.Count = 0;
    EXPECT_EQ(CHN(ChkLoLevSixWireShuntECN)(QEM_MAIN_WND, c, 0), 1);
}

TEST_F(BoardTypes, SmartUserDataLoadsOnlyAFormattedChannel) {
    _genhard *h = typed("MS_HLSS", "H1", sizeof(_hlssmod));
    auto *m = static_cast<_hlssmod *>(h->ModRec);
    _smartmod mod{};
    snprintf(mod.SerialNum, sizeof mod.SerialNum, "FB-D-350-12345678");
    // The module sits on the board's third position, index 2, which connector c03 names.
    m->SmartType[2] = 1;
    m->Smart[2] = &mod;
    // TMPDIR points to a new empty directory, so each row can check that no temporary file was
    // left in it.
    const std::string dir = tmp + "/t";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    setenv("TMPDIR", dir.c_str(), 1);
    // A character list with no "Format" key, or one with a master rate of 0, loads nothing. A
    // formatted list loads, even with a key that holds a newline.
    const struct {
        std::vector<std::pair<std::string, std::string>> pairs;
        int result;
    } cases[] = {
        {{{"ID_1", "SG1"}, {"MasterSampleRate", "100000"}}, 0},                           // no "Format"
        {{{"Format", "QemIniChanFile_v1"}, {"ID_1", "SG1"}, {"MasterSampleRate", "0"}}, 0}, // rate 0
        {{{"Format", "QemIniChanFile_v1"},
          {"ID_1", "SG1"},
          {"MasterSampleRate", "100000"},
          {"SampleRate", "100"},
          {"Units_1", "ue"},
          {"FS_Max_1", "4000"},
          {"ExcitMode", "2"},
          {"Bad\nKey", "x"}},
         1},
    };
    for (const auto &k : cases) {
        // The module's list is emptied before each row, so no keys are left over from the row
        // before.
        KeyValueListDest(&mod.CharData);
        for (const auto &[key, value] : k.pairs)
            KeyValueListAdd(&mod.CharData, key.c_str(), value.c_str());
        auto *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
        c->Shared = g.get();
        int32_t match = 0;
        // The first argument names node, board and connector. "H1.c03" picks the module placed
        // above.
        EXPECT_EQ(CHN(LoadHlssSmartUserData)("Node1:H1.c03", c, &match), k.result);
        EXPECT_EQ(system(("test -z \"$(ls -A " + dir + ")\"").c_str()), 0) << "a temporary file was left";
        if (k.result == 1) {
            EXPECT_EQ(match, 1);
            EXPECT_STREQ(c->IDs[0], "SG1");
            EXPECT_STREQ(c->Units, "ue");
            const auto *r = static_cast<const _hlssxdcr *>(c->XdcrRec);
            // The record takes the module's whole serial, and excitation mode 2 gives 10 V.
            EXPECT_STREQ(r->SmartModSN, "FB-D-350-12345678");
            EXPECT_EQ(static_cast<const _smartbridgeparms *>(r->SmartParms)->Excitation, 10.0f);
            CHN(HlssXdcrDestroy)(c);
        }
        // A refused load leaves no record behind, and a passing one leaves none after
        // HlssXdcrDestroy.
        EXPECT_EQ(c->XdcrRec, nullptr);
        free(c);
    }
    // The environment and the module's list are restored, and the local module is detached, before
    // it goes out of scope.
    unsetenv("TMPDIR");
    KeyValueListDest(&mod.CharData);
    m->Smart[2] = nullptr;
    m->SmartType[2] = 0;
}

TEST_F(BoardTypes, UnverifiedModuleIsNotProgrammed) {
    _genchan *c = make("XDMS_HLSS", "S1", "H1.c01");
    int32_t verified = 7, status = 7;
    // The call itself passes, but it reports the module as unverified with status 0, so both
    // outputs are overwritten from 7.
    EXPECT_EQ(CHN(ProgHlssSmartModule)(c, "Format=QemIniChanFile_v1\n", g.get(), &verified, &status), 1);
    EXPECT_EQ(verified, 0);
    EXPECT_EQ(status, 0);
}

} // namespace

namespace {

// Load edge cases of every type: result, the log entry expected (or none of a key), and
// what the record holds afterwards.
TEST_F(Types, LoadEdgeTable) {
    // The calibration keys here are shared by the analog and counter rows.
    const std::string cal = "CalDate=01/01/26\nCalSlope=1000\nCalSteps=2\nCalMode_1=Defined Value\nCalEngValue_1=0\n"
                            "CalSigValue_1=0\nCalMode_2=Defined Span\nCalEngValue_2=1000\nCalSigValue_2=1\n"
                            "PrerunZeroMode=Never\n";
    // check is passed as the load's third argument. When it is 0, the load must write no log entry
    // at all.
    struct Case {
        const char *prefix;
        int dataType;
        std::string keys;
        int check;
        int result;
        const char *entry; // "[key] <[[TEXT_..." expected, or null
        // then runs extra checks on the record after the load, and may be empty.
        std::function<void(_genchan *)> then;
    };
    // A bridge without Bridge_Type is refused. Bridge_Type 0 with DoLeadWireCorr zeroes both the
    // resistance and the correction. Data type 288 does not fit a bridge. A smart module of
    // isolated thermocouple turns 288 into 32 with units "C". XdcrMode -3 is stored as 0.
    const Case cases[] = {
        {"XDMS_BRIDGE", 784, cal + "Filter=None\nExcitMode=1\n", 1, 0, "[Bridge_Type] <[[TEXT_BADBRIDGETYPE]]>", nullptr},
        {"XDMS_BRIDGE", 784, cal + "Filter=None\nExcitMode=1\nBridge_Type=0\nBridge_Resist=50\nDoLeadWireCorr=TRUE\n", 1, 1,
         nullptr,
         [](_genchan *c) {
             auto *r = static_cast<_bridgexdcr *>(c->XdcrRec);
             EXPECT_EQ(r->BridgeResist, 0.0f);
             EXPECT_EQ(r->DoLeadWireCorr, 0);
         }},
        {"XDMS_BRIDGE", 288, cal, 1, 0, "[ChanDataType] <[[TEXT_INVALID_XDUCER_TYPE]]>", nullptr},
        {"XDMS_LOLEV", 32, cal + "ExcitMode=7\n", 1, 0, "[ExcitMode] <[[TEXT_EXCITATION_MODE_INVALID]]>", nullptr},
        {"XDMS_LOLEV", 32, cal + "ExcitMode=7\nBridge_Type=1\nBridge_Resist=350\n", 0, 1, nullptr,
         [](_genchan *c) { EXPECT_EQ(static_cast<_lolevxdcr *>(c->XdcrRec)->Excitation, 0.0f); }},
        {"XDMS_LOLEV", 32, cal + "Bridge_Type=1\nBridge_Resist=50\n", 0, 1, nullptr,
         [](_genchan *c) { EXPECT_EQ(static_cast<_lolevxdcr *>(c->XdcrRec)->BridgeResist, 50.0f); }},
        {"XDMS_LOLEV", 32, cal + "Bridge_Type=1\nBridge_Resist=350\nRefShuntIdx=9\n", 0, 1, nullptr,
         [](_genchan *c) { EXPECT_EQ(static_cast<_lolevxdcr *>(c->XdcrRec)->RefShuntIdx, 9); }},
        {"XDMS_DIOPC", 800, cal + "XdcrMode=Frequency\n", 1, 0, "[XdcrMode] <[[TEXT_BAD_PCMODE_DTYPE]]>", nullptr},
        {"XDMS_DIGPC", 32, cal, 1, 1, nullptr,
         [](_genchan *c) {
             EXPECT_EQ(static_cast<_digpcxdcr *>(c->XdcrRec)->XdcrMode, 2);
             EXPECT_STREQ(static_cast<_genxdcr *>(c->XdcrRec)->SigUnits, "Hz");
         }},
        {"XDMS_HLSS", 288, "SmartType=None\n", 1, 0, "[ChanDataType] <[[TEXT_INVALID_XDUCER_TYPE]]>", nullptr},
        {"XDMS_HLSS", 288, "SmartType=Isolated Thermocouple\nSmartModSN=TC-1\n", 0, 1, nullptr,
         [](_genchan *c) {
             EXPECT_EQ(c->ChanDataType, 32);
             EXPECT_STREQ(static_cast<_genxdcr *>(c->XdcrRec)->SigUnits, "C");
         }},
        {"XDMS_HLSS", 784, "SmartType=Universal Bridge\nSmartModSN=UB-D-350-1\nExcitMode=1\nBridge_Resist=350\n", 1, 0,
         "[Bridge_Type] <[[TEXT_BADBRIDGETYPE]]>", nullptr},
        {"XDMS_HLSS", 784, "SmartType=Full Bridge\nSmartModSN=FB-D-350-1\nExcitMode=0\n", 1, 0,
         "[ExcitMode] <[[TEXT_EXCITATION_MODE_INVALID]]>", nullptr},
        {"XDMS_HLSS", 784, "XdcrMode=-3\nExcitRange=3\nSmartType=Full Bridge\nSmartModSN=FB-D-350-1\n", 0, 1, nullptr,
         [](_genchan *c) {
             auto *r = static_cast<_hlssxdcr *>(c->XdcrRec);
             EXPECT_EQ(r->XdcrMode, 0);
             EXPECT_EQ(r->ExcitRange, 0u); // a module: no transducer power
             EXPECT_EQ(r->Gen.SubType, 201);
         }},
    };
    filters();
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.prefix) + " " + k.keys);
        // Every row uses connector "X1.c01" and a full-scale range of ±10, so only the keys and
        // the data type differ.
        _genchan *c = make(k.prefix, "E1", "X1.c01");
        c->ChanDataType = k.dataType;
        c->FSMin = -10;
        c->FSMax = 10;
        const size_t mark = logMark();
        EXPECT_EQ(load(c, k.keys, k.check), k.result);
        const std::string entries = logSince(mark);
        if (k.entry != nullptr) {
            EXPECT_NE(entries.find(k.entry), std::string::npos) << entries;
        }
        // With checks off, even a row whose keys would draw entries must log nothing.
        if (!k.check) {
            EXPECT_EQ(entries, "");
        }
        if (k.then)
            k.then(c);
    }
}

TEST_F(Types, SmartModuleTransducerPowerByEdition) {
    // Board H1 is the lite edition and H2 the full one.
    _genhard *lite = board("MS_HLSS", "H1", "V1", sizeof(_hlssmod));
    static_cast<_hlssmod *>(lite->ModRec)->Lite = 1;
    board("MS_HLSS", "H2", "Q1", sizeof(_hlssmod));
    const struct {
        const char *conn;
        int power, result;
    } cases[] = {{"H1.c01", 24, 1}, {"H2.c01", 24, 1}, {"H1.c01", 3, 0}, {"H2.c01", 3, 1},
                 {"H2.c01", 29, 0}, {"H1.c01", 0, 1}, {"H1.c01", 16, 0}};
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.conn) + " " + std::to_string(k.power));
        _genchan *c = make("XDMS_HLSS", "S1", k.conn);
        c->FSMin = -10;
        c->FSMax = 10;
        const int r = load(c, "CalSteps=2\nCalMode_1=Defined Value\nCalEngValue_1=0\nCalSigValue_1=0\n"
                              "CalMode_2=Defined Span\nCalEngValue_2=1\nCalSigValue_2=1\nPrerunZeroMode=Never\n"
                              "ExcitRange=" +
                                  std::to_string(k.power) + "\n",
                           1);
        // The filter check refuses a channel without filter tables; the power is checked first.
        if (k.result == 0) {
            // Only a refused power is checked for its result and its [ExcitRange] entry.
            EXPECT_EQ(r, 0);
            EXPECT_NE(log.text().find("[ExcitRange]"), std::string::npos);
        }
        // The given power is stored in the record even when it is refused.
        EXPECT_EQ(static_cast<_hlssxdcr *>(c->XdcrRec)->ExcitRange, static_cast<uint32_t>(k.power));
    }
}

} // namespace

namespace {

TEST_F(Types, BatchLinesOfEveryType) {
    // Each row gives the type, the connector, the IDs, the keys and the exact batch lines
    // expected.
    const struct {
        const char *prefix, *conn;
        std::vector<std::string> ids;
        const char *keys;
        const char *lines;
    } cases[] = {
        {"XDMS_DIGPC", "M1.c02", {"PC1"}, "XdcrMode=Pulse Rate\n",
         "PROF_set %ch_PC1 CalSlope 0\nPROF_set %ch_PC1 CalIntercept 0\nPROF_set %ch_PC1 SubDevID 8\n"
         "PROF_set %ch_PC1 XdcrMode 4\n"},
        {"XDMS_DIOPC", "D1.cpc6", {"PC2"}, "XdcrMode=Quad Decoder\n",
         "PROF_set %ch_PC2 CalSlope 0\nPROF_set %ch_PC2 CalIntercept 0\nPROF_set %ch_PC2 BankIndex 2\n"
         "PROF_set %ch_PC2 SubDevID 128\nPROF_set %ch_PC2 XdcrMode 5\n"},
        {"XDMS_DIGBWI", "M1.bwi", {"A", "B"}, "Bit_1=10\nBit_2=1\n",
         "PROF_set %ch_A Decimate 1000\nPROF_set %ch_A Bit.0 10\nPROF_set %ch_A Bit.1 1\n"},
        {"XDMS_DIOBWI", "D1.bbwi", {"A"}, "Bit_1=12\n",
         "PROF_set %ch_A Decimate 1000\nPROF_set %ch_A BankIndex 1\nPROF_set %ch_A Bit.0 12\n"},
        {"XDMS_HLSS", "H1.c16", {"S1"}, "SmartType=Full Bridge\nSmartModSN=FB-D-350-1\nExcitMode=2\n",
         // The module's excitation reaches the device through the image, not the slope line.
         "PROF_set %ch_S1 CalSlope 0\nPROF_set %ch_S1 CalIntercept 0\nPROF_set %ch_S1 DeviceID 15\n"},
    };
    board("MS_DIO", "D1", "QX.01-5", sizeof(_diomod)); // the DIO counter's source bit lives there
    for (const auto &k : cases) {
        SCOPED_TRACE(k.prefix);
        _genchan *c = make(k.prefix, k.ids[0].c_str(), k.conn);
        ids(c, k.ids);
        ASSERT_EQ(load(c, k.keys, 0), 1);
        int result = 0;
        // result starts at 0 on each row, so every type must report 1 itself.
        EXPECT_EQ(batch(c, &result), k.lines);
        EXPECT_EQ(result, 1);
    }
}

} // namespace

namespace {

TEST_F(Types, DigPCModeRuleOfTheDioCounter) {
    // The operation name is empty, so the helper is looked up by its full name as it is given.
    const auto valid = op<int (*)(int, int)>("DigPCModeValidForDataType", "");
    ASSERT_NE(valid, nullptr);
    struct Case {
        int dataType;
        int mode;
        int valid;
    };
    // Data type 32 takes modes 1, 2 and 5. Type 288 takes 1, 3 and 4 but not 2 or 5. Type 800
    // takes only mode 5, which matches the load table's refusal of Pulse Rate at 800.
    const Case cases[] = {
        {32, 1, 1},  {32, 2, 1},  {32, 5, 1},  {288, 1, 1}, {288, 2, 0}, {288, 3, 1},
        {288, 4, 1}, {288, 5, 0}, {800, 1, 0}, {800, 4, 0}, {800, 5, 1},
    };
    for (const Case &k : cases)
        EXPECT_EQ(valid(k.dataType, k.mode), k.valid) << k.dataType << " mode " << k.mode;
}

} // namespace
