// The high-level board type reached by name through the host: its keys, listing, batch
// lines, board image, connectors and the templates of new channels.
#include "types_fixture.h"

#include "../src/xdcrtypes.h"

namespace {

using namespace chantest;
using namespace typestest;

// A calibration shared by most cases: slope 1000 and intercept 0, with step 1 as a defined value
// of 0 at signal 0 and step 2 as a defined span of 1000 at signal 1. Cases append their own
// XdcrMode line.
const char *const kCal = "CalDate=01/02/26\nCalSlope=1000\nCalIntercept=0\nCalSteps=2\nCalMode_1=Defined Value\n"
                         "CalEngValue_1=0\nCalSigValue_1=0\nCalMode_2=Defined Span\nCalEngValue_2=1000\n"
                         "CalSigValue_2=1\nPrerunZeroMode=Never\n";

class HiLevType : public BoardTypes {
protected:
    // The channel's data type defaults to 32. The load cases also use 784, 776 and 800, and 800 is
    // refused when the load checks.
    _genchan *hilev(const char *id, const char *conn, int dataType = 32) {
        _genchan *c = make("XDMS_HILEV", id, conn);
        c->ChanDataType = dataType;
        return c;
    }
    // Reads the type record behind the generic channel. It holds only for channels built with the
    // XDMS_HILEV prefix.
    _hilevxdcr *rec(_genchan *c) { return static_cast<_hilevxdcr *>(c->XdcrRec); }
};

// Each type operation is found as the prefix joined to the operation name, such as XDMS_HILEVLoad.
// A miss fails with the name in the message.
TEST_F(HiLevType, EveryOperationResolvesByName) {
    for (const char *op : {"Init", "Copy", "Destroy", "Load", "Save", "FilList", "BatchKIV", "XdcrFile", "SetUnAvail",
                           "Chk4Run", "ChkLoadX", "AvailConn", "CheckRate"})
        EXPECT_NE(Host::find((std::string("XDMS_HILEV") + op).c_str()), nullptr) << op;
    for (const char *name : {"XDHiLevBldSpecStr", "HiLevXdcrCopy", "HiLevXdcrDestroy", "HiLevXdcrConstruct",
                             "HiLevAmplConstruct", "GetGrpHiLevCalValues", "HiLevCalRun", "HiLevCalCheck",
                             "HiLevGrpZeroAdj", "SetHiLevDefaultConfig", "SetHiLevDefaultRate", "GetHiLevCalValue",
                             "HiLevCalExtValue", "HiLevCalExtSpan"})
        EXPECT_NE(Host::find(name), nullptr) << name;
}

TEST_F(HiLevType, LoadTable) {
    // Each row gives the data type, the keys, the check flag passed to load, the expected return,
    // the XdcrMode left in the record and the log entries written.
    struct Case {
        int dataType;
        std::string keys;
        int check, result, mode;
        const char *entries;
    };
    const Case cases[] = {
        {32, std::string(kCal) + "XdcrMode=5\n", 1, 1, 1, ""},
        {32, std::string(kCal) + "XdcrMode=-3\n", 1, 1, 0, ""},
        {784, std::string(kCal) + "XdcrMode=1\n", 1, 1, 1, ""},
        {776, std::string(kCal), 1, 1, 0, ""},
        {800, std::string(kCal), 1, 0, 0, "Error [ChanItem_1] [ChanDataType] TEXT_INVALID_XDUCER_TYPE\n"},
        {800, std::string(kCal), 0, 1, 0, ""},
        // +/-10 V direct, slope 1000: 20000 is beyond the signal range; the divider takes it.
        {32, std::string(kCal) + "XdcrMode=0\n", 1, 1, 0, "Warning [ChanItem_1] [] TEXT_FULL_SCALE_EXCEEDS\n"},
        {32, std::string(kCal) + "XdcrMode=1\n", 1, 1, 1, ""},
        {32, "CalSteps=2\nCalMode_1=Defined Value\nCalEngValue_1=0\nCalSigValue_1=0\nCalMode_2=Defined Span\n"
             "CalEngValue_2=1\nCalSigValue_2=1\nPrerunZeroMode=AllRuns\nPrerunZeroValue=30000\nXdcrMode=x\n",
         1, 1, 0, "Warning [ChanItem_1] [PrerunZeroValue] TEXT_PREZERO_FS_BAD\n"},
    };
    int n = 0;
    for (const Case &k : cases) {
        // The trace shows n before it is incremented, so the body sees n one higher. Row 6 traces
        // as 6 and runs with n equal to 7.
        SCOPED_TRACE(n++);
        _genchan *c = hilev("H1", "HLB1.c01", k.dataType);
        // Only rows 6 and 7 get ±20000. With slope 1000 that needs 20 V, beyond the direct ±10 V
        // range. Mode 0 warns and divider mode 1 stays quiet.
        c->FSMax = n == 7 || n == 8 ? 20000 : 10000;
        c->FSMin = -c->FSMax;
        // The mark makes entries() return only what this load logs.
        const size_t mark = logMark();
        EXPECT_EQ(load(c, k.keys, k.check), k.result);
        EXPECT_EQ(rec(c)->XdcrMode, k.mode);
        EXPECT_EQ(entries(mark), k.entries);
    }
}

TEST_F(HiLevType, ListingBatchSpecAndSaveGolden) {
    _genchan *c = hilev("VOLT1", "HLB1.c16");
    c->FSMin = -20000;
    c->FSMax = 20000;
    // Divider mode 1 adds the [VoltDivider] tag to the spec text and a Yes to the listing's last
    // line.
    ASSERT_EQ(load(c, std::string(kCal) + "XdcrMode=1\n", 1), 1);
    EXPECT_STREQ(c->SpecText, "[Flt32] FS=-20000/20000 N [VoltDivider]");
    const std::string list = listing(c);
    const std::string tail = "    Voltage Divider = Yes\n";
    ASSERT_GE(list.size(), tail.size());
    EXPECT_EQ(list.substr(list.size() - tail.size()), tail) << list;
    int result = 0;
    // DeviceID is the connector number less one: c16 gives 15.
    EXPECT_EQ(batch(c, &result), "PROF_set %ch_VOLT1 CalSlope 1000\nPROF_set %ch_VOLT1 CalIntercept 0\n"
                                 "PROF_set %ch_VOLT1 DeviceID 15\n");
    EXPECT_EQ(result, 1);
    const std::string saved = save(c);
    // The 11 characters are exactly "XdcrMode=1\n", so the mode is the last key saved.
    EXPECT_EQ(saved.substr(saved.size() - 11), "XdcrMode=1\n");
    rec(c)->XdcrMode = 0;
    EXPECT_STREQ(CHN(XDHiLevBldSpecStr)(c), "[Flt32] FS=-20000/20000 N ");
    // The same offset works because only the final line changes. "No" is one character shorter
    // than "Yes", and the earlier text keeps its length.
    EXPECT_EQ(listing(c).substr(list.size() - tail.size()), "    Voltage Divider = No\n");
    // Channel 17 is past the 16 connectors, x3 is not a c connector, and HLB1 has no connector
    // part. Each gives empty batch text and result 0.
    for (const char *bad : {"HLB1.c17", "HLB1.x3", "HLB1"}) {
        SCOPED_TRACE(bad);
        snprintf(c->ConnID, sizeof c->ConnID, "%s", bad);
        EXPECT_EQ(batch(c, &result), "");
        EXPECT_EQ(result, 0);
    }
}

TEST_F(HiLevType, InitLoadSaveLoadSaveIsStable) {
    _genchan *a = hilev("H1", "HLB1.c02", 784);
    EXPECT_EQ(rec(a)->Gen.XdcrType, 101);
    EXPECT_STREQ(a->HardType, "MS_HILEV");
    EXPECT_STREQ(rec(a)->Gen.SigUnits, "volts");
    ASSERT_EQ(load(a, std::string(kCal) + "XdcrMode=7\n", 0), 1);
    const std::string first = save(a);
    _genchan *b = hilev("H1", "HLB1.c02", 784);
    // The saved text is loaded again without its first line. Saving it must reproduce the first
    // save and the record byte for byte.
    ASSERT_EQ(load(b, first.substr(first.find('\n') + 1), 0), 1);
    EXPECT_EQ(save(b), first);
    EXPECT_EQ(memcmp(a->XdcrRec, b->XdcrRec, sizeof(_hilevxdcr)), 0);
    EXPECT_EQ(listing(a), listing(b));
    // A copy owns its record.
    auto *copy = static_cast<_genchan *>(malloc(sizeof(_genchan)));
    // The raw copy still points at a's record until Copy with mode 2 gives it its own. The later
    // save after a is destroyed shows this.
    memcpy(copy, a, sizeof *copy);
    EXPECT_EQ(op<OpCopy>("XDMS_HILEV", "Copy")(a, copy, 2), 1);
    // a leaves the fixture's owned list because it is destroyed and freed here. The copy takes its
    // place so the fixture releases it.
    owned.erase(std::find(owned.begin(), owned.end(), a));
    op<Op1>("XDMS_HILEV", "Destroy")(a);
    free(a);
    owned.push_back(copy);
    EXPECT_EQ(save(copy), first);
}

// The image of one board as the device reads it: slot mask, sixteen transducer blocks,
// sixteen amplifier blocks.
TEST_F(HiLevType, BoardImageByteForByte) {
    g->MasterSampleRate = 100000;
    _genchan *a = hilev("IN3", "HLB1.c04");
    // At master rate 100000 a rate of 0.5 is written as divisors 100000 and 2: 100000/100000/2 =
    // 0.5 Hz.
    a->SampleRate = 0.5f;
    snprintf(a->Type, sizeof a->Type, "Voltage");
    // The 63 characters are cut to 31 plus a terminator in the block's 32-byte description field.
    snprintf(a->Description, sizeof a->Description, "%s", std::string(63, 'x').c_str());
    snprintf(a->CalDate, sizeof a->CalDate, "01/02/26");
    rec(a)->XdcrMode = 1;
    rec(a)->Gen.CalSlope = 1000;
    rec(a)->Gen.CalIntercept = -5;
    rec(a)->Gen.PrerunZeroMode = 2;
    rec(a)->Gen.PrerunZeroValue = 7;
    a->FSMin = -20000;
    a->FSMax = 20000;
    _genchan *b = hilev("IN16", "HLB1.c16"); // never calibrated
    b->SampleRate = 1000;
    rec(b)->Gen.CalSlope = 3;
    b->FSMin = -1;
    b->FSMax = 250;
    // The image has 1992 bytes. They hold the slot mask at 0, then sixteen 100-byte transducer
    // blocks from byte 8, then sixteen 24-byte amplifier blocks from byte 1608. That is 8 + 1600 +
    // 384.
    std::vector<uint8_t> image(1992, 0);
    ASSERT_EQ(op<OpAnalogImage>("XDMS_HILEV", "XdcrFile")(a, 1, 3, image.data()), 1);
    ASSERT_EQ(op<OpAnalogImage>("XDMS_HILEV", "XdcrFile")(b, 1, 15, image.data()), 1);
    std::vector<uint8_t> want(1992, 0);
    auto put = [&](size_t at, const std::string &bytes) { memcpy(&want[at], bytes.data(), bytes.size()); };
    // Makes a fixed text field: at most n-1 characters, padded with zeros to n.
    auto text = [](const std::string &t, size_t n) {
        std::string s = t.substr(0, n - 1);
        s.resize(n, '\0');
        return s;
    };
    // Bits 3 and 15 mark the two slots written.
    put(0, u32((1u << 3) | (1u << 15)));
    // The transducer block holds four texts of 80 bytes in total, then the rate, the two rate
    // divisors at 84 and 88, the prerun zero mode 2 and the prerun zero value 7.
    put(8 + 100 * 3, text("IN3", 16) + text("Voltage", 16) + text("N", 16) + text(std::string(31, 'x'), 32) +
                         f32(0.5f) + u32(100000) + u32(2) + u32(2) + f32(7));
    // For 1000 Hz at master rate 100000 the divisors are 100 and 1.
    put(8 + 100 * 15, text("IN16", 16) + text("", 16) + text("N", 16) + text("", 32) + f32(1000) + u32(100) + u32(1) +
                          u32(0) + f32(0));
    // The amplifier block holds the full scale, slope 1000, intercept -5 twice, and a's XdcrMode
    // of 1 in the last word.
    put(1608 + 24 * 3, f32(-20000) + f32(20000) + f32(1000) + f32(-5) + f32(-5) + u32(1));
    // No calibration date: slope 0 and the full-scale maximum as intercept.
    put(1608 + 24 * 15, f32(-1) + f32(250) + f32(0) + f32(250) + f32(250) + u32(0));
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(image[i], want[i]) << "byte " << i;
    // Building the image also rewrites the undated channel's record to slope 0 and intercept 250.
    EXPECT_EQ(rec(b)->Gen.CalSlope, 0.0f);
    EXPECT_EQ(rec(b)->Gen.CalIntercept, 250.0f);
    // Only slots 0 to 15 exist, so 16 and -1 write nothing and return 0.
    EXPECT_EQ(op<OpAnalogImage>("XDMS_HILEV", "XdcrFile")(a, 1, 16, image.data()), 0);
    EXPECT_EQ(op<OpAnalogImage>("XDMS_HILEV", "XdcrFile")(a, 1, -1, image.data()), 0);
}

TEST_F(HiLevType, RateDivisorsOfSlowChannels) {
    const struct {
        float master, rate;
        uint32_t first, second;
    } cases[] = {{100000, 0.5f, 100000, 2}, {100000, 0.2f, 100000, 5}, {100000, 1, 100000, 1},
                 {100000, 0.1f, 100000, 10}, {98304, 0.8f, 61440, 2},  {98304, 1.6f, 61440, 1},
                 {98304, 0.4f, 61440, 4},    {100000, 2500, 40, 1}};
    // Example row: master 98304 with rate 0.8 gives 61440 and 2, since 98304/61440 = 1.6 and 1.6/2
    // = 0.8. Row 100000 with rate 2500 gives 40 and 1.
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.master) + " " + std::to_string(k.rate));
        g->MasterSampleRate = k.master;
        _genchan *c = hilev("H", "HLB1.c01");
        c->SampleRate = k.rate;
        std::vector<uint8_t> image(1992, 0);
        ASSERT_EQ(op<OpAnalogImage>("XDMS_HILEV", "XdcrFile")(c, 1, 0, image.data()), 1);
        // These are the two divisor words of slot 0's block, at 8 + 84 and 8 + 88.
        EXPECT_EQ(U32(image, 8 + 84), k.first);
        EXPECT_EQ(U32(image, 8 + 88), k.second);
    }
}

TEST_F(HiLevType, ConnectorsFreeUsedAndMalformed) {
    _genhard *h = typed("MS_HILEV", "B1", sizeof(_hilevmod));
    std::vector<int32_t> avail(16, 1);
    h->Avail = avail.data();
    _genchan *user = hilev("U", "B1.c03");
    op<Op1>("XDMS_HILEV", "SetUnAvail")(user);
    // Connector c03 clears entry 2, because the table is indexed by connector number less one.
    EXPECT_EQ(avail[2], 0);
    EXPECT_EQ(std::count(avail.begin(), avail.end(), 1), 15);
    const struct {
        const char *conn;
        int result, wellFormed;
    } cases[] = {{"B1.c01", 1, 1}, {"B1.c16", 1, 1}, {"B1.c03", 0, 1}, {"B1.x3", 0, 0},
                 {"B1.c17", 0, 0}, {"B2.c01", 0, 1}, {"B1.c00", 0, 0}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.conn);
        _genchan *c = hilev("C", k.conn);
        int32_t wellFormed = -1;
        EXPECT_EQ(op<int32_t (*)(_genchan *, int32_t *)>("XDMS_HILEV", "AvailConn")(c, &wellFormed), k.result);
        EXPECT_EQ(wellFormed, k.wellFormed);
    }
    // Connectors that cannot be placed, and a board of another type, change nothing.
    std::fill(avail.begin(), avail.end(), 1);
    _genhard *udb = typed("MS_UDB", "U1", sizeof(_udbmod));
    std::vector<int32_t> uavail(80, 1);
    udb->Avail = uavail.data();
    // These are malformed connectors, a missing board and a board of another type. None of them
    // may change either table.
    for (const char *conn : {"B1.c17", "B1.c0", "B1", "U1.c01", "B9.c01"})
        op<Op1>("XDMS_HILEV", "SetUnAvail")(hilev("C", conn));
    EXPECT_EQ(std::count(avail.begin(), avail.end(), 1), 16);
    EXPECT_EQ(std::count(uavail.begin(), uavail.end(), 1), 80);
}

TEST_F(HiLevType, TemplatesOfNewChannels) {
    // The ID hilev_1 is taken, so the template names the new channel hilev_2.
    _genchan *taken = hilev("hilev_1", "HLB1.c01");
    taken->SampleRate = 0; // not a close match for the rate below: another node
    snprintf(taken->NodeName, sizeof taken->NodeName, "Node9");
    std::vector<_genchan *> list = {taken};
    g->ChanItems = list.data();
    g->NumChan = 1;
    const struct {
        int index;
        int mode;
        float lo, hi;
        bool dated;
    } cases[] = {{1, 0, -10000, 10000, true}, {2, 1, -20000, 20000, true}, {0, 0, 0, 100, false}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.index);
        _genchan *c = hilev("X", "HLB1.c02");
        EXPECT_EQ(CHN(SetHiLevDefaultConfig)(k.index, "Voltage Input [10000 mv range]", c), 1);
        EXPECT_STREQ(c->IDs[0], "hilev_2");
        EXPECT_EQ(c->SampleRate, 100.0f);
        EXPECT_EQ(rec(c)->Gen.CalSteps, 2);
        EXPECT_STREQ(c->Description, "Voltage Input [10000 mv range]");
        EXPECT_EQ(rec(c)->XdcrMode, k.mode);
        EXPECT_EQ(c->FSMin, k.lo);
        EXPECT_EQ(c->FSMax, k.hi);
        EXPECT_EQ(c->CalDate[0] != '\0', k.dated);
        if (k.dated) {
            EXPECT_STREQ(c->Units, "millivolts");
            EXPECT_STREQ(c->Type, "Voltage");
            EXPECT_EQ(rec(c)->Gen.CalSlope, 1000.0f);
            EXPECT_EQ(rec(c)->Gen.Step[0].Mode, 2);
            EXPECT_EQ(rec(c)->Gen.Step[1].Mode, 3);
            EXPECT_EQ(rec(c)->Gen.Step[1].EngValue, 1000.0f);
            EXPECT_EQ(rec(c)->Gen.Step[1].SigValue, 1.0f);
        }
    }
    // A matching channel of the type gives its rate; without one 102.4 Hz at 98304.
    g->ChanList = taken;
    taken->SampleRate = 20;
    _genchan *c = hilev("X", "HLB1.c02");
    CHN(SetHiLevDefaultConfig)(1, "t", c);
    EXPECT_EQ(c->SampleRate, 20.0f);
    g->ChanList = nullptr;
    g->MasterSampleRate = 98304;
    CHN(SetHiLevDefaultConfig)(1, "t", c);
    EXPECT_NEAR(c->SampleRate, 102.4f, 1e-4);
    // list is local to this test, so the global pointer must not outlive it.
    g->ChanItems = nullptr;
    g->NumChan = 0;
}

} // namespace
