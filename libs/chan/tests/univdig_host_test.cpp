// The universal digital input type reached by name through the host: its keys and their
// corrections, the data type rules of modes and connectors, thresholds and power, the
// rate warning, listings, batch lines, the board image and the defaults.
#include "types_fixture.h"

#include "../src/xdcrtypes.h"

namespace {

using namespace chantest;
using namespace typestest;

// Tests the XDMS_UDBIN channel type and its named helpers by calling them through the host and
// checking return codes, log entries, window notes, saved text, batch lines and a device image.
// Channels come from the fixture, which creates them, sets their data type and reads their record
// as _univdigxdcr. Log findings are read by taking logMark before a call and entries or logSince
// after it. Notes shown in a window are read through texts, after host.clearRecords. kCal is the
// two-step calibration text, with slope 1 and PrerunZeroMode Never, that each loaded text starts
// with before a test appends its own keys.
const char *const kCal = "CalDate=01/02/26\nCalSlope=1\nCalIntercept=0\nCalSteps=2\nCalMode_1=Defined Value\n"
                         "CalEngValue_1=0\nCalSigValue_1=0\nCalMode_2=Defined Span\nCalEngValue_2=1\n"
                         "CalSigValue_2=1\nPrerunZeroMode=Never\n";

// Fixture that adds universal digital channel and board builders to BoardTypes.
class UnivDigType : public BoardTypes {
protected:
    // Sets ChanDataType after make, so a test can give any data type; 32 is also the value Init
    // leaves, as InitDefaults shows.
    _genchan *udb(const char *id, const char *conn, int dataType = 32) {
        _genchan *c = make("XDMS_UDBIN", id, conn);
        c->ChanDataType = dataType;
        return c;
    }
    // The cast holds only for channels of this type, whose XdcrRec points at a _univdigxdcr.
    _univdigxdcr *rec(_genchan *c) { return static_cast<_univdigxdcr *>(c->XdcrRec); }
    // A universal digital board of the node with every connector free.
    _genhard *udbBoard(const char *id) {
        // The board record is sized for _udbmod, and its Avail points into a new 80-entry vector
        // with every entry 1 (free).
        _genhard *h = typed("MS_UDB", id, sizeof(_udbmod));
        avail.emplace_back(80, 1);
        h->Avail = avail.back().data();
        return h;
    }
    // A deque keeps each earlier vector at its place as boards are added, so an Avail pointer
    // taken before stays valid while the fixture lives.
    std::deque<std::vector<int32_t>> avail;
};

// Each per-type operation is looked up as the type name followed by the operation name, such as
// XDMS_UDBIN plus Init.
TEST_F(UnivDigType, EveryOperationResolvesByName) {
    for (const char *op : {"Init", "Copy", "Destroy", "Load", "Save", "FilList", "BatchKIV", "XdcrFile", "SetUnAvail",
                           "Chk4Run", "ChkLoadX", "AvailConn", "CheckRate"})
        EXPECT_NE(Host::find((std::string("XDMS_UDBIN") + op).c_str()), nullptr) << op;
    // The helpers are looked up by their bare names.
    for (const char *name : {"UnivDigDataTypeValid", "UnivDigVerify_Power_Thresholds", "UnivDigXlatXdcrMode",
                             "XDUnivDigBldSpecStr", "UnivDigXdcrConstruct", "UnivDigAmplConstruct", "UnivDigFSSigChk",
                             "ChkUnivDigRateWarn", "SetUnivDigDefaultConfig", "SetUnivDigDefaultRate", "UnivDigCalRun",
                             "UnivDigCalCheck", "UnivDigGrpZeroAdj", "UnivDigReadAverage", "GetUnivDigCalValue",
                             "GetUnivDigSpanValue", "UnivDigGrpZeroAdjRead"})
        EXPECT_NE(Host::find(name), nullptr) << name;
}

TEST_F(UnivDigType, InitDefaults) {
    _genchan *c = udb("U1", "UDB1.pc01A");
    _univdigxdcr *r = rec(c);
    EXPECT_STREQ(c->HardType, "MS_UDB");
    EXPECT_EQ(r->Gen.XdcrType, 120);
    EXPECT_EQ(c->ChanDataType, 32);
    EXPECT_STREQ(r->Gen.SigUnits, "Hz");
    EXPECT_EQ(r->XdcrMode, 3);
    EXPECT_EQ(r->ThresholdMode, 1);
    EXPECT_EQ(r->ThresholdIntPeriodOption, 1);
    EXPECT_EQ(r->UpperThreshold, 1800);
    EXPECT_EQ(r->LowerThreshold, 800);
    EXPECT_EQ(r->OutputPower, 0);
}

// UnivDigDataTypeValid returns 1 or 0 for each pair. For example, 264 allows only mode 1, 800
// allows only mode 6, and 784 and 776 allow all six.
TEST_F(UnivDigType, DataTypeRuleOfTheModes) {
    // Rows: data type; columns: modes 1 to 6.
    const struct {
        int type;
        int allowed[6];
    } rows[] = {{32, {0, 1, 1, 1, 1, 1}},  {264, {1, 0, 0, 0, 0, 0}}, {288, {1, 1, 0, 0, 1, 0}},
                {800, {0, 0, 0, 0, 0, 1}}, {784, {1, 1, 1, 1, 1, 1}}, {776, {1, 1, 1, 1, 1, 1}}};
    for (const auto &r : rows)
        for (int mode = 1; mode <= 6; ++mode)
            EXPECT_EQ(CHN(UnivDigDataTypeValid)(r.type, mode), r.allowed[mode - 1]) << r.type << " mode " << mode;
    // Mode names map to numbers only on an exact match: "Frequency " with a trailing space gives
    // 0.
    EXPECT_EQ(CHN(UnivDigXlatXdcrMode)(g.get(), "Quad Decoder"), 6);
    EXPECT_EQ(CHN(UnivDigXlatXdcrMode)(g.get(), "Bitwise Input"), 1);
    EXPECT_EQ(CHN(UnivDigXlatXdcrMode)(g.get(), "Frequency "), 0);
}

// Runs Load over each connector kind, the di, pc and qd parts after the dot, with data types and
// modes. It checks the result, the single Error line, the stored mode, IsLogical, the signal units
// and the spec text.
TEST_F(UnivDigType, LoadTableOfModesDataTypesAndConnectors) {
    struct Case {
        const char *conn;
        int dataType;
        const char *mode;
        int check, result;
        // Fields: check is Load's check flag and result its expected return; xdcrMode, logical and
        // sigUnits are what the channel must hold afterwards.
        const char *entry; // the log line's "[key] <text>" part, or null for no error entry
        int xdcrMode, logical;
        const char *sigUnits;
    };
    // Traced rows: Bitwise Input with 264 passes on di01A but is refused on pc01A, while IsLogical
    // is still 1. Frequency on a di connector is refused. Stopwatch names no mode, so XdcrMode
    // becomes -1. With "n/a" as the connector, Frequency with type 32 passes.
    const Case cases[] = {
        {"U.di01A", 32, "Bitwise Input", 1, 0, "[XdcrMode] TEXT_BAD_PCMODE_DTYPE", 1, 0, "logic"},
        {"U.di01A", 264, "Bitwise Input", 1, 1, nullptr, 1, 1, "logic"},
        {"U.pc01A", 264, "Bitwise Input", 1, 0, "[XdcrMode] TEXT_BAD_PCMODE_DTYPE", 1, 1, "logic"},
        {"U.di03B", 32, "Frequency", 1, 0, "[XdcrMode] TEXT_BAD_PCMODE_DTYPE", 3, 0, "Hz"},
        {"U.pc03B", 32, "Frequency", 1, 1, nullptr, 3, 0, "Hz"},
        {"U.pc03B", 288, "Frequency", 1, 0, "[XdcrMode] TEXT_BAD_PCMODE_DTYPE", 3, 0, "Hz"},
        {"U.pc03B", 288, "Time Period", 1, 1, nullptr, 2, 0, "usecs"},
        {"U.pc03B", 288, "Pulse Rate", 1, 1, nullptr, 5, 0, "Hz"},
        {"U.pc03B", 288, "Bitwise Input", 1, 0, "[XdcrMode] TEXT_BAD_PCMODE_DTYPE", 1, 0, "logic"},
        {"U.pc03B", 32, "Duty Cycle", 1, 1, nullptr, 4, 0, "ratio"},
        {"U.qd16", 32, "Quad Decoder", 1, 1, nullptr, 6, 0, "counts"},
        {"U.qd16", 800, "Quad Decoder", 1, 1, nullptr, 6, 0, "counts"},
        {"U.qd16", 288, "Quad Decoder", 1, 0, "[XdcrMode] TEXT_BAD_PCMODE_DTYPE", 6, 0, "counts"},
        {"U.pc03B", 32, "Stopwatch", 1, 0, "[XdcrMode] TEXT_INVALID_TRANS_OUTMODE", -1, 0, "Hz"},
        // Read back from a device: nothing checked, nothing logged.
        {"U.pc03B", 32, "Stopwatch", 0, 1, nullptr, -1, 0, "Hz"},
        {"U.di01A", 32, "Bitwise Input", 0, 1, nullptr, 1, 0, "logic"},
        {"n/a", 32, "Frequency", 1, 1, nullptr, 3, 0, "Hz"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.conn) + " " + std::to_string(k.dataType) + " " + k.mode);
        _genchan *c = udb("U1", k.conn, k.dataType);
        const size_t mark = logMark();
        // The keys appended to kCal pick the mode and set the TTL thresholds 800 and 1800, which
        // pass the threshold check in every row.
        EXPECT_EQ(load(c, std::string(kCal) + "XdcrMode=" + k.mode + "\nThresholdMode=TTL\nLowerThreshold=800\n"
                                                                       "UpperThreshold=1800\n",
                       k.check),
                  k.result);
        // Only lines starting "Error " are kept, so warnings in the log do not affect the
        // comparison.
        std::string errors;
        std::istringstream all(entries(mark));
        for (std::string l; std::getline(all, l);)
            if (l.rfind("Error ", 0) == 0)
                errors += l + "\n";
        EXPECT_EQ(errors, k.entry != nullptr ? std::string("Error [ChanItem_1] ") + k.entry + "\n" : "");
        // With the check flag 0 the log must stay wholly empty, warnings included.
        if (k.check == 0) {
            EXPECT_EQ(logSince(mark), "");
        }
        EXPECT_EQ(rec(c)->XdcrMode, k.xdcrMode);
        EXPECT_EQ(c->IsLogical, k.logical);
        EXPECT_STREQ(rec(c)->Gen.SigUnits, k.sigUnits);
        // On success the spec text names the mode. For mode -1 it shows "[Flt32 : ]" instead: the
        // data type 32 with an empty mode name.
        if (k.result) {
            EXPECT_NE(std::string(c->SpecText).find(k.xdcrMode > 0 ? k.mode : "[Flt32 : ]"), std::string::npos)
                << c->SpecText;
        }
    }
}

// With either check flag, Load turns Proportional into TTL (1), resets the thresholds to 800 and
// 1800, and logs exactly one Auto Set entry. Meanwhile 655.36MS is stored as option 3 and "12 Volt
// @ 120 ma" as power 1.
TEST_F(UnivDigType, ProportionalThresholdBecomesTtlWithOneAutoSetEntry) {
    for (int check : {1, 0}) {
        SCOPED_TRACE(check);
        _genchan *c = udb("U1", "U.pc01A");
        // Cleared first, so the 1 expected below can only come from this load.
        g->LoadModified = 0;
        const size_t mark = logMark();
        EXPECT_EQ(load(c, std::string(kCal) + "XdcrMode=Frequency\nThresholdMode=Proportional\n"
                                              "ThresholdIntPeriodOption=655.36MS\nLowerThreshold=-100\n"
                                              "UpperThreshold=40\nOutputPower=12 Volt @ 120 ma\n",
                       check),
                  1);
        EXPECT_EQ(rec(c)->ThresholdMode, 1);
        EXPECT_EQ(rec(c)->LowerThreshold, 800);
        EXPECT_EQ(rec(c)->UpperThreshold, 1800);
        EXPECT_EQ(rec(c)->ThresholdIntPeriodOption, 3);
        EXPECT_EQ(rec(c)->OutputPower, 1);
        EXPECT_EQ(g->LoadModified, 1);
        EXPECT_EQ(entries(mark), "Auto Set [ChanItem_1] [ThresholdMode] TEXT_UDB_PROPORTIONAL_TTL\n");
    }
}

// Unknown names fall back: Schmitt gives threshold mode 3, 1MS gives option 1 and 48V gives power
// 0. Under mode 3 the thresholds -2500 and 2500 are accepted.
TEST_F(UnivDigType, UnknownOptionNamesTakeTheirFallbacks) {
    _genchan *c = udb("U1", "U.pc01A");
    EXPECT_EQ(load(c, std::string(kCal) + "ThresholdMode=Schmitt\nThresholdIntPeriodOption=1MS\nOutputPower=48V\n"
                                          "LowerThreshold=-2500\nUpperThreshold=2500\n",
                   1),
              1);
    EXPECT_EQ(rec(c)->XdcrMode, 3); // the mode's default name
    EXPECT_EQ(rec(c)->ThresholdMode, 3);
    EXPECT_EQ(rec(c)->ThresholdIntPeriodOption, 1);
    EXPECT_EQ(rec(c)->OutputPower, 0);
}

// With a window given, each finding becomes one shown note. Worked cases: in mode 1, lower 810 is
// refused where 800 passes. Equal (1000, 1000) or reversed (1020, 1000) thresholds are refused. In
// modes 2 and 3, -2500 to 2500 pass but -2520 or 2520 do not. Mode 0 gives the proportional note.
// Power 2 and -1 are refused.
TEST_F(UnivDigType, ThresholdAndPowerChecks) {
    const struct {
        int mode, lower, upper, power, result;
        const char *key; // the note's text key, or null
    } cases[] = {
        {1, 800, 1800, 0, 1, nullptr},
        {1, 810, 1800, 0, 0, "TEXT_UDB_THRESH_LIMITS"},
        {3, 800, 1810, 1, 0, "TEXT_UDB_THRESH_LIMITS"},
        {2, -2500, 2500, 0, 1, nullptr},
        {3, -2520, 2500, 0, 0, "TEXT_UDB_THRESH_LIMITS"},
        {3, -2500, 2520, 0, 0, "TEXT_UDB_THRESH_LIMITS"},
        {1, 1000, 1000, 0, 0, "TEXT_UDB_THRESH_LIMITS"},
        {1, 1020, 1000, 0, 0, "TEXT_UDB_THRESH_LIMITS"},
        {0, 800, 1800, 0, 0, "TEXT_UDB_PROPORTIONAL_BAD"},
        {1, 800, 1800, 2, 0, "TEXT_UDB_BAD_POWER"},
        {1, 810, 1800, -1, 0, "TEXT_UDB_BAD_POWER"}, // the power note ends the check
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.mode) + " " + std::to_string(k.lower) + " " + std::to_string(k.upper) + " " +
                     std::to_string(k.power));
        // Clears earlier notes so texts holds only this case's.
        host.clearRecords();
        _genchan *c = udb("U1", "UDB1.pc02B");
        _univdigxdcr *r = rec(c);
        r->ThresholdMode = k.mode;
        r->LowerThreshold = k.lower;
        r->UpperThreshold = k.upper;
        r->OutputPower = k.power;
        // Passing QEM_MAIN_WND sends findings to the window as notes rather than to the log.
        EXPECT_EQ(CHN(UnivDigVerify_Power_Thresholds)(QEM_MAIN_WND, c), k.result);
        const auto t = texts();
        if (k.key == nullptr) {
            EXPECT_TRUE(t.empty());
        } else {
            ASSERT_EQ(t.size(), 1u);
            EXPECT_NE(t[0].find(k.key), std::string::npos) << t[0];
        }
    }
}

// With a null window the check keeps going after a bad power value, unlike the windowed last case
// above, and logs both findings, power first.
TEST_F(UnivDigType, ThresholdFindingsInLogMode) {
    _genchan *c = udb("U1", "UDB1.pc02B");
    _univdigxdcr *r = rec(c);
    r->OutputPower = 5;
    r->LowerThreshold = 810;
    size_t mark = logMark();
    EXPECT_EQ(CHN(UnivDigVerify_Power_Thresholds)(nullptr, c), 0);
    // Both findings, without section and key, at level 4.
    EXPECT_EQ(entries(mark), "Warning [] [] TEXT_UDB_BAD_POWER\nWarning [] [] TEXT_UDB_THRESH_LIMITS\n");
    // Lower stays at 810, yet only the proportional entry appears, so threshold mode 0 ends the
    // check before the thresholds are compared.
    r->OutputPower = 0;
    r->ThresholdMode = 0;
    mark = logMark();
    EXPECT_EQ(CHN(UnivDigVerify_Power_Thresholds)(nullptr, c), 0);
    EXPECT_EQ(entries(mark), "Warning [ChanItem_1] [ThresholdMode] TEXT_UDB_PROPORTIONAL_BAD\n");
}

// Only mode 5 warns, and only below a minimum that depends on the master rate. At 100000, rates 2
// and 4.9 warn while 5 does not. At 98304, 1.6 warns and 3.2 does not. ChkUnivDigRateWarn returns
// 0 when it warns and 1 otherwise.
TEST_F(UnivDigType, PulseRateWarnsBelowTheIntegratorsMinimumRate) {
    const struct {
        float master, rate;
        int mode;
        bool warns;
    } cases[] = {{100000, 2, 5, true},  {100000, 5, 5, false},  {100000, 4.9f, 5, true}, {98304, 1.6f, 5, true},
                 {98304, 3.2f, 5, false}, {100000, 2, 3, false}, {98304, 0.1f, 2, false}};
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.master) + " " + std::to_string(k.rate));
        g->MasterSampleRate = k.master;
        _genchan *c = udb("U1", "UDB1.pc01A");
        c->SampleRate = k.rate;
        rec(c)->XdcrMode = k.mode;
        size_t mark = logMark();
        EXPECT_EQ(CHN(ChkUnivDigRateWarn)(nullptr, c), k.warns ? 0 : 1);
        EXPECT_EQ(entries(mark), k.warns ? "Warning [ChanItem_1] [SampleRate] TEXT_UDB_WARN_RATE_RATE\n" : "");
        // Load warns whatever its check flag.
        const char *name = k.mode == 5 ? "Pulse Rate" : k.mode == 3 ? "Frequency" : "Time Period";
        mark = logMark();
        EXPECT_EQ(load(c, std::string(kCal) + "XdcrMode=" + name + "\nThresholdMode=TTL\nLowerThreshold=800\n"
                                                                     "UpperThreshold=1800\n",
                       0),
                  1);
        EXPECT_EQ(entries(mark), k.warns ? "Warning [ChanItem_1] [SampleRate] TEXT_UDB_WARN_RATE_RATE\n" : "");
    }
}

// Loading the text saved from a load, then saving again, must reproduce the text, the whole record
// byte for byte, and the listing.
TEST_F(UnivDigType, InitLoadSaveLoadSaveIsStable) {
    const char *const keys[] = {
        "XdcrMode=Quad Decoder\nThresholdMode=User Defined\nThresholdIntPeriodOption=40.96MS\nLowerThreshold=-400\n"
        "UpperThreshold=2500\nOutputPower=12 Volt @ 120 ma\n",
        // A mode that matched no name saves an empty one and reads back as none again.
        "XdcrMode=Stopwatch\nThresholdMode=Zero Crossing\nThresholdIntPeriodOption=5242.88MS\nLowerThreshold=0\n"
        "UpperThreshold=20\nOutputPower=5 Volt @ 200 ma\n",
    };
    for (const char *k : keys) {
        SCOPED_TRACE(k);
        _genchan *a = udb("U1", "UDB1.qd02", 800);
        ASSERT_EQ(load(a, std::string(kCal) + k, 0), 1);
        const std::string first = save(a);
        _genchan *b = udb("U1", "UDB1.qd02", 800);
        // The saved text is loaded without its first line, and the second save must still equal
        // the first, so save writes that line itself.
        ASSERT_EQ(load(b, first.substr(first.find('\n') + 1), 0), 1);
        EXPECT_EQ(save(b), first);
        EXPECT_EQ(memcmp(a->XdcrRec, b->XdcrRec, sizeof(_univdigxdcr)), 0);
        EXPECT_EQ(listing(a), listing(b));
    }
    // The saved text must end with the keys in this order and spelled as loaded, such as "40.96MS"
    // and "12 Volt @ 120 ma".
    _genchan *c = udb("U1", "UDB1.qd02", 800);
    ASSERT_EQ(load(c, std::string(kCal) + keys[0], 0), 1);
    const std::string text = save(c);
    const std::string tail = "XdcrMode=Quad Decoder\nThresholdMode=User Defined\nThresholdIntPeriodOption=40.96MS\n"
                             "LowerThreshold=-400\nUpperThreshold=2500\nOutputPower=12 Volt @ 120 ma\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
}

// Golden listing, spec and batch output for a Bitwise Input channel of type 264 on di03B.
TEST_F(UnivDigType, ListingBatchAndSpecGolden) {
    _genchan *c = udb("FREQ1", "UDB1.di03B", 264);
    ASSERT_EQ(load(c, std::string(kCal) + "XdcrMode=Bitwise Input\nThresholdMode=Zero Crossing\n"
                                          "ThresholdIntPeriodOption=81.92MS\nLowerThreshold=-20\nUpperThreshold=20\n"
                                          "OutputPower=12 Volt @ 120 ma\n",
                   1),
              1);
    const std::string list = listing(c);
    const std::string tail = "    Xdcr Mode       = Bitwise Input\n"
                             "    Threshold Mode  = Zero Crossing\n"
                             "    Integration Per = 81.92MS\n"
                             "    Lower Threshold = -20 millivolts\n"
                             "    Upper Threshold = 20 millivolts\n"
                             "    Out Power Mode  = 12 Volt @ 120 ma\n";
    ASSERT_GE(list.size(), tail.size());
    EXPECT_EQ(list.substr(list.size() - tail.size()), tail) << list;
    // Data type 264 shows as Uns8, followed by the full scale 0/100 and the units N the channel
    // already holds.
    EXPECT_STREQ(c->SpecText, "[Uns8 : Bitwise Input] FS=0/100 N");
    // Set after the load, so the batch lines carry these values rather than kCal's.
    rec(c)->Gen.CalSlope = 2.5f;
    rec(c)->Gen.CalIntercept = -1;
    int result = 0;
    // For di03B, BankIndex is the connector number less one (2), DevArrIdx is 1 for di, and
    // SubDevID is 1 for the B half.
    EXPECT_EQ(batch(c, &result), "PROF_set %ch_FREQ1 CalSlope 2.5\nPROF_set %ch_FREQ1 CalIntercept -1\n"
                                 "PROF_set %ch_FREQ1 BankIndex 2\nPROF_set %ch_FREQ1 DevArrIdx 1\n"
                                 "PROF_set %ch_FREQ1 SubDevID 1\nPROF_set %ch_FREQ1 XdcrMode 1\n");
    EXPECT_EQ(result, 1);
    // The same channel with other connectors: pc gives DevArrIdx 2 and qd gives 3. A qd has no
    // half letter and gets SubDevID 0, and qd16 or pc16B give bank 15.
    const struct {
        const char *conn;
        const char *lines; // after the generic lines; null: refused
    } conns[] = {
        {"UDB1.qd16", "BankIndex 15\nDevArrIdx 3\nSubDevID 0\n"},
        {"UDB1.pc01A", "BankIndex 0\nDevArrIdx 2\nSubDevID 0\n"},
        {"UDB1.pc16B", "BankIndex 15\nDevArrIdx 2\nSubDevID 1\n"},
        {"UDB1.bwo", nullptr}, // the board refuses inputs on its outputs
        {"UDB1.di17A", nullptr},
    };
    for (const auto &k : conns) {
        SCOPED_TRACE(k.conn);
        // Writes the connector directly without a reload, so XdcrMode stays 1 in every expected
        // output.
        snprintf(c->ConnID, sizeof c->ConnID, "%s", k.conn);
        const std::string out = batch(c, &result);
        // A refused connector yields no lines at all, not even the calibration ones, and result 0.
        if (k.lines == nullptr) {
            EXPECT_EQ(out, "");
            EXPECT_EQ(result, 0);
            continue;
        }
        std::string want = "PROF_set %ch_FREQ1 CalSlope 2.5\nPROF_set %ch_FREQ1 CalIntercept -1\n";
        // Prefixes each expected line. Every entry in lines must end in a newline, since strchr
        // would otherwise return null.
        for (const char *p = k.lines; *p != '\0';) {
            const char *e = strchr(p, '\n');
            want += "PROF_set %ch_FREQ1 " + std::string(p, e + 1);
            p = e + 1;
        }
        want += "PROF_set %ch_FREQ1 XdcrMode 1\n";
        EXPECT_EQ(out, want);
    }
}

// The image of one board as the device reads it: the slot masks of the three connector
// kinds, then per kind its transducer blocks and amplifier blocks.
TEST_F(UnivDigType, BoardImageByteForByte) {
    // At master 100000, DI5 at 1000 Hz gets divisors 100 and 1 (100000 / 100 = 1000). QD15 at its
    // rate of 100 gets 1000 and 1. PC0 at 0.5 Hz gets 20000 and 10 (100000 / 20000 = 5, then 5 /
    // 10 = 0.5).
    g->MasterSampleRate = 100000;
    _genchan *di = udb("DI5", "UDB1.di03B", 264);
    rec(di)->XdcrMode = 1;
    di->SampleRate = 1000;
    _genchan *pc = udb("PC0", "UDB1.pc01A");
    pc->SampleRate = 0.5f; // a slow counter: averaged over a second stage
    rec(pc)->Gen.CalSlope = 2;
    rec(pc)->Gen.CalIntercept = 3;
    rec(pc)->Gen.PrerunZeroMode = 1;
    rec(pc)->Gen.PrerunZeroValue = 4;
    _genchan *qd = udb("QD15", "UDB1.qd16", 800);
    rec(qd)->XdcrMode = 6;
    rec(qd)->OutputPower = 1;
    rec(qd)->ThresholdMode = 3;
    rec(qd)->ThresholdIntPeriodOption = 7;
    rec(qd)->UpperThreshold = 2500;
    rec(qd)->LowerThreshold = -2500;
    qd->FSMin = -10;
    // A 40-character description is cut to 31 characters plus a NUL in the 32-byte field.
    snprintf(qd->Description, sizeof qd->Description, "%s", std::string(40, 'd').c_str());
    snprintf(qd->Type, sizeof qd->Type, "Rotation");
    // All three channels write into one zeroed image. Each call must therefore fill only its own
    // slot bit and blocks and leave every other byte at zero.
    std::vector<uint8_t> image(11552, 0);
    for (_genchan *c : {di, pc, qd})
        ASSERT_EQ(op<OpDigitalImage>("XDMS_UDBIN", "XdcrFile")(c, 12345, image.data()), 1);
    std::vector<uint8_t> want(11552, 0);
    auto put = [&](size_t at, const std::string &bytes) { memcpy(&want[at], bytes.data(), bytes.size()); };
    // Builds a fixed-size text field: at most n - 1 characters, padded with NULs to n.
    auto text = [](const std::string &t, size_t n) {
        std::string s = t.substr(0, n - 1);
        s.resize(n, '\0');
        return s;
    };
    // One 124-byte transducer block: four text fields of 16, 16, 16 and 32 bytes, then the rate,
    // the two divisors, the prerun mode and value, and the six mode, power and threshold words.
    auto block = [&](const char *id, const char *type, const char *desc, float rate, uint32_t d1, uint32_t d2,
                     const _univdigxdcr *r) {
        return text(id, 16) + text(type, 16) + text("N", 16) + text(desc, 32) + f32(rate) + u32(d1) + u32(d2) +
               u32(static_cast<uint32_t>(r->Gen.PrerunZeroMode)) + f32(r->Gen.PrerunZeroValue) +
               u32(static_cast<uint32_t>(r->XdcrMode)) + u32(static_cast<uint32_t>(r->OutputPower)) +
               u32(static_cast<uint32_t>(r->ThresholdMode)) + u32(static_cast<uint32_t>(r->ThresholdIntPeriodOption)) +
               u32(static_cast<uint32_t>(r->UpperThreshold)) + u32(static_cast<uint32_t>(r->LowerThreshold));
    };
    put(4, u32(1u << 5));   // di03B: index 5
    put(8, u32(1u << 0));   // pc01A: index 0
    put(12, u32(1u << 15)); // qd16: index 15
    // The di transducer blocks start at 32 and the di amplifier blocks at 4000, one per slot. The
    // pc blocks use 4640 and 8608, and the qd blocks 9248 and 11232. The last qd amplifier block
    // ends exactly at 11552.
    put(32 + 124 * 5, block("DI5", "", "", 1000, 100, 1, rec(di)));
    // Each 20-byte amplifier block holds five floats, starting with FSMin and FSMax (100 here).
    put(4000 + 20 * 5, f32(0) + f32(100) + f32(0) + f32(0) + f32(0));
    put(4640, block("PC0", "", "", 0.5f, 20000, 10, rec(pc)));
    put(8608, f32(0) + f32(100) + f32(2) + f32(3) + f32(3));
    put(9248 + 124 * 15, block("QD15", "Rotation", std::string(31, 'd').c_str(), 100, 1000, 1, rec(qd)));
    put(11232 + 20 * 15, f32(-10) + f32(100) + f32(0) + f32(0) + f32(0));
    // Confirms the block size the offsets above assume.
    ASSERT_EQ(block("X", "", "", 1, 1, 1, rec(qd)).size(), 124u);
    // Compares every byte and stops at the first difference, reporting its offset.
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(image[i], want[i]) << "byte " << i;
}

// The two divisors sit 84 and 88 bytes into pc02A's block (slot 2). Traced: 98304 at 0.8 Hz gives
// 30720 and 4 (98304 / 30720 = 3.2, and 3.2 / 4 = 0.8). 100000 at 2 Hz gives 16666 and 3. 98304 at
// 3.0 gives 32768 and 1.
TEST_F(UnivDigType, ImageRatesAndIllegalConnectors) {
    const struct {
        float master, rate;
        uint32_t d1, d2;
    } rates[] = {{100000, 0.5f, 20000, 10}, {100000, 5, 20000, 1},  {100000, 2, 16666, 3},
                 {98304, 0.8f, 30720, 4},   {98304, 3.2f, 30720, 1}, {98304, 3.0f, 32768, 1}};
    for (const auto &k : rates) {
        SCOPED_TRACE(std::to_string(k.master) + " " + std::to_string(k.rate));
        g->MasterSampleRate = k.master;
        _genchan *c = udb("P", "UDB1.pc02A");
        c->SampleRate = k.rate;
        std::vector<uint8_t> image(11552, 0);
        ASSERT_EQ(op<OpDigitalImage>("XDMS_UDBIN", "XdcrFile")(c, 0, image.data()), 1);
        EXPECT_EQ(U32(image, 8), 1u << 2);
        EXPECT_EQ(U32(image, 4640 + 124 * 2 + 84), k.d1);
        EXPECT_EQ(U32(image, 4640 + 124 * 2 + 88), k.d2);
    }
    // The image refuses an output connector, a board with no connector part and "n/a". It returns
    // 0, writes nothing and shows one notice, even though Load accepts "n/a".
    for (const char *conn : {"UDB1.bwo", "UDB1", "n/a"}) {
        SCOPED_TRACE(conn);
        host.clearRecords();
        _genchan *c = udb("P", conn);
        std::vector<uint8_t> image(11552, 0);
        EXPECT_EQ(op<OpDigitalImage>("XDMS_UDBIN", "XdcrFile")(c, 0, image.data()), 0);
        EXPECT_EQ(std::count(image.begin(), image.end(), 0), 11552);
        ASSERT_EQ(host.notices().size(), 1u);
        EXPECT_NE(host.notices()[0].text.find("TEXT_UDB_ILLEGAL_DEVARRIDX"), std::string::npos);
        EXPECT_NE(host.notices()[0].caption.find("TEXT_CAP_QEMINTERR"), std::string::npos);
    }
}

// The availability index of each connector: pc entries take 0 to 31, two per number, with B after
// A, so pc16B is 15 * 2 + 1 = 31. qd takes 32 to 47, and di takes 48 to 79, so di03B is 48 + 2 * 2
// + 1 = 53.
TEST_F(UnivDigType, SetUnAvailAndAvailConn) {
    _genhard *h = udbBoard("UDB1");
    const struct {
        const char *conn;
        int entry;
    } cases[] = {{"UDB1.pc01A", 0}, {"UDB1.pc16B", 31}, {"UDB1.qd01", 32}, {"UDB1.qd16", 47},
                 {"UDB1.di01A", 48}, {"UDB1.di03B", 53}, {"UDB1.di16B", 79}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.conn);
        _genchan *c = udb("U", k.conn);
        int32_t wellFormed = -1;
        // AvailConn returns 1 for a free connector and sets its second argument to 1 when the
        // connector name is well formed.
        EXPECT_EQ(op<int32_t (*)(_genchan *, int32_t *)>("XDMS_UDBIN", "AvailConn")(c, &wellFormed), 1);
        EXPECT_EQ(wellFormed, 1);
        // Refilled before each case, so SetUnAvail must clear exactly this connector's entry.
        std::fill(avail.back().begin(), avail.back().end(), 1);
        op<Op1>("XDMS_UDBIN", "SetUnAvail")(c);
        for (int i = 0; i < 80; ++i)
            ASSERT_EQ(h->Avail[i], i == k.entry ? 0 : 1) << i;
        // Once taken, the connector is no longer available, but its name is still reported as well
        // formed.
        EXPECT_EQ(op<int32_t (*)(_genchan *, int32_t *)>("XDMS_UDBIN", "AvailConn")(c, &wellFormed), 0);
        EXPECT_EQ(wellFormed, 1);
    }
    std::fill(avail.back().begin(), avail.back().end(), 1);
    // Malformed or out-of-range connectors are reported as not well formed, and SetUnAvail leaves
    // all 80 entries free.
    for (const char *conn : {"UDB1.bwo", "UDB1.di17A", "UDB1.x01"}) {
        SCOPED_TRACE(conn);
        _genchan *c = udb("U", conn);
        int32_t wellFormed = -1;
        EXPECT_EQ(op<int32_t (*)(_genchan *, int32_t *)>("XDMS_UDBIN", "AvailConn")(c, &wellFormed), 0);
        EXPECT_EQ(wellFormed, 0);
        op<Op1>("XDMS_UDBIN", "SetUnAvail")(c);
        EXPECT_EQ(std::count(avail.back().begin(), avail.back().end(), 1), 80);
    }
    // A board of another type keeps its connectors.
    _genhard *other = typed("MS_HILEV", "HL1", 64);
    std::vector<int32_t> hl(16, 1);
    other->Avail = hl.data();
    op<Op1>("XDMS_UDBIN", "SetUnAvail")(udb("U", "HL1.pc01A"));
    EXPECT_EQ(std::count(hl.begin(), hl.end(), 1), 16);
}

// A di connector cannot deliver data type 32 under the mode Init leaves, so Chk4Run fails with the
// data type note.
TEST_F(UnivDigType, BeforeARunTheConnectorMustDeliverTheDataType) {
    _genchan *c = udb("U1", "UDB1.di02A", 32);
    snprintf(c->CalDate, sizeof c->CalDate, "01/02/26");
    rec(c)->Gen.CalSlope = 1;
    rec(c)->Gen.CalExpSpan = 100;
    EXPECT_EQ(op<Op1>("XDMS_UDBIN", "Chk4Run")(c), 0);
    ASSERT_FALSE(texts().empty());
    EXPECT_NE(texts().back().find("TEXT_BAD_PCMODE_DTYPE"), std::string::npos) << texts().back();
    host.clearRecords();
    // With threshold mode 0 exactly one note appears, the proportional one, so the data type
    // mismatch is no longer reported.
    rec(c)->ThresholdMode = 0;
    EXPECT_EQ(op<Op1>("XDMS_UDBIN", "Chk4Run")(c), 0);
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_NE(texts()[0].find("TEXT_UDB_PROPORTIONAL_BAD"), std::string::npos) << texts()[0];
}

// Each dialog kind gets its own mode, data type, units, range and two-step calibration. The slope
// is the second step's engineering value over its signal value: 360 / 1024 = 0.3515625 for kind 6,
// and 1 / 1000 = 0.001 for kind 4.
TEST_F(UnivDigType, DefaultConfigurationsOfTheDialogsKinds) {
    _genchan *other = udb("udbpc_1", "UDB1.pc01A");
    // udbpc_1 is taken, so the pc kinds get udbpc_2, while kinds 1 and 6 start their own series at
    // _1.
    other->SampleRate = 20; // a channel of the type: new ones take its rate
    std::vector<_genchan *> list = {other};
    // The host reads the channel list through this pointer, so list must outlive the calls.
    g->ChanItems = list.data();
    g->NumChan = 1;
    g->ChanList = other;
    const struct {
        int kind;
        const char *id;
        int mode, dataType;
        const char *units, *quantity;
        float lo, hi, slope, eng2, sig2;
        bool dated;
        const char *sigUnits;
    } cases[] = {
        {1, "udbin_1", 1, 264, "logic", "Logical", 0, 1, 1, 1, 1, false, "logic"},
        {2, "udbpc_2", 3, 32, "Hz", "Frequency", 0, 50000, 1, 1, 1, true, "Hz"},
        {3, "udbpc_2", 5, 288, "Hz", "Frequency", 0, 1000000, 1, 1, 1, true, "Hz"},
        {4, "udbpc_2", 2, 288, "msecs", "Time", 0, 3000, 0.001f, 1, 1000, true, "usecs"},
        {5, "udbpc_2", 4, 32, "%", "Duty Cycle", 0, 100, 100, 100, 1, true, "ratio"},
        {6, "udbqd_1", 6, 800, "degrees", "Rotation", -1000000, 1000000, 0.3515625f, 360, 1024, true, "counts"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.kind);
        _genchan *c = udb("X", "UDB1.pc02A");
        // Zeroed so that the expected 20 can only come from the existing channel.
        c->SampleRate = 0;
        EXPECT_EQ(CHN(SetUnivDigDefaultConfig)(k.kind, "a kind", c), 1);
        _univdigxdcr *r = rec(c);
        EXPECT_STREQ(c->IDs[0], k.id);
        EXPECT_EQ(c->NumIDs, 1);
        EXPECT_EQ(r->XdcrMode, k.mode);
        EXPECT_EQ(c->ChanDataType, k.dataType);
        EXPECT_STREQ(c->Units, k.units);
        EXPECT_STREQ(c->Type, k.quantity);
        EXPECT_STREQ(c->Description, "a kind");
        EXPECT_EQ(c->FSMin, k.lo);
        EXPECT_EQ(c->FSMax, k.hi);
        EXPECT_EQ(r->Gen.CalSlope, k.slope);
        EXPECT_EQ(r->Gen.CalIntercept, 0.0f);
        EXPECT_EQ(r->Gen.CalSteps, 2);
        EXPECT_EQ(r->Gen.Step[0].Mode, 2);
        EXPECT_EQ(r->Gen.Step[1].Mode, 3);
        EXPECT_EQ(r->Gen.Step[1].EngValue, k.eng2);
        EXPECT_EQ(r->Gen.Step[1].SigValue, k.sig2);
        EXPECT_STREQ(r->Gen.SigUnits, k.sigUnits);
        if (k.dated) {
            // Kind 1 keeps "n/a" as its calibration date; every other kind gets a date, and none
            // gets an empty one.
            EXPECT_STRNE(c->CalDate, "n/a");
        } else {
            EXPECT_STREQ(c->CalDate, "n/a");
        }
        EXPECT_STRNE(c->CalDate, "");
        EXPECT_EQ(c->SampleRate, 20.0f);
    }
    // Without one: the first rate above 99 Hz of the master rate's list.
    g->ChanItems = nullptr;
    g->NumChan = 0;
    g->ChanList = nullptr;
    for (float master : {100000.0f, 98304.0f}) {
        g->MasterSampleRate = master;
        _genchan *c = udb("X", "UDB1.pc02A");
        EXPECT_EQ(CHN(SetUnivDigDefaultConfig)(2, "k", c), 1);
        EXPECT_STREQ(c->IDs[0], "udbpc_1");
        // 100 Hz at master 100000 and 102.4 Hz at 98304. The first is compared with a tolerance,
        // since 102.4 is not exact as a float.
        EXPECT_NEAR(c->SampleRate, master == 100000.0f ? 100.0f : 102.4f, 1e-4);
    }
}

// With slope 1 and Duty Cycle, a full scale of 0 to 2 is refused and 0 to 1 accepted.
TEST_F(UnivDigType, FullScaleSignalLimitsOfTheMode) {
    _genchan *c = udb("U1", "UDB1.pc01A");
    snprintf(c->CalDate, sizeof c->CalDate, "01/02/26");
    _univdigxdcr *r = rec(c);
    r->Gen.CalSlope = 1;
    r->XdcrMode = 4; // Duty Cycle: 0 to 1
    c->FSMin = 0;
    c->FSMax = 2;
    int adjusted = -1;
    EXPECT_EQ(CHN(UnivDigFSSigChk)(nullptr, c, r, 1, &adjusted), 0);
    c->FSMax = 1;
    EXPECT_EQ(CHN(UnivDigFSSigChk)(nullptr, c, r, 1, &adjusted), 1);
    // At Load a full scale outside the limits warns and the channel stays.
    const size_t mark = logMark();
    // FSMax is not a key in this text, so the load keeps the 1 set above and logs nothing.
    EXPECT_EQ(load(c, "CalDate=01/02/26\nCalSlope=1\nCalSteps=2\nCalMode_1=Defined Value\nCalEngValue_1=0\n"
                      "CalSigValue_1=0\nCalMode_2=Defined Span\nCalEngValue_2=1\nCalSigValue_2=1\n"
                      "PrerunZeroMode=Never\nXdcrMode=Duty Cycle\nThresholdMode=TTL\nLowerThreshold=800\n"
                      "UpperThreshold=1800\n",
                   1),
              1);
    EXPECT_EQ(logSince(mark), "");
    // Raised to 5, the full scale now exceeds the mode's limits, so the same load logs a warning
    // with an empty key and still returns 1.
    c->FSMax = 5;
    const size_t mark2 = logMark();
    EXPECT_EQ(load(c, "CalDate=01/02/26\nCalSlope=1\nCalSteps=2\nCalMode_1=Defined Value\nCalEngValue_1=0\n"
                      "CalSigValue_1=0\nCalMode_2=Defined Span\nCalEngValue_2=1\nCalSigValue_2=1\n"
                      "PrerunZeroMode=Never\nXdcrMode=Duty Cycle\nThresholdMode=TTL\nLowerThreshold=800\n"
                      "UpperThreshold=1800\n",
                   1),
              1);
    EXPECT_EQ(entries(mark2), "Warning [ChanItem_1] [] TEXT_FULL_SCALE_EXCEEDS\n");
}

} // namespace
