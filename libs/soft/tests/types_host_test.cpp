// The scaler, smoothing, samplers, trackers, statistics, triggers, zero suppression,
// gate and run control types through the host: Load rows with their log entries, the
// checks before a test, rates and inheritance, listing and batch lines.
#include "soft_fixture.h"

namespace types_host_test {

using namespace softtest;

// Builds the section text that Load reads. It writes Prefix, one ID, the input count, and one
// InputCh_n line per input numbered from 1, then appends keys verbatim, so each key needs its own
// trailing newline. For example, section("SMOOTH", {"F1"}, "TapCount=7\n") gives
// "Prefix=SMOOTH\nNumIDs=1\nID_1=C1\nInputChs=1\nInputCh_1=F1\nTapCount=7\n".
std::string section(const char *prefix, const std::vector<std::string> &inputs, const std::string &keys,
                    const char *id = "C1") {
    std::string s = std::string("Prefix=") + prefix + "\nNumIDs=1\nID_1=" + id + "\nInputChs=" +
                    std::to_string(inputs.size()) + "\n";
    for (size_t i = 0; i < inputs.size(); ++i)
        s += "InputCh_" + std::to_string(i + 1) + "=" + inputs[i] + "\n";
    return s + keys;
}

class Types : public SoftFixture {
protected:
    // Loads a section and settles sample rates before returning, so SampleRate and the
    // rate-dependent checks are already set when a test reads them. If load refuses the item,
    // rates are not settled and null comes back.
    _gensoft *item(const char *prefix, const std::vector<std::string> &inputs, const std::string &keys = "",
                   const char *id = "C1") {
        _gensoft *s = load(section(prefix, inputs, keys, id));
        if (s != nullptr)
            settleRates();
        return s;
    }
    // Counts occurrences of what in text. Each search restarts one character past the last hit, so
    // overlapping hits count: "aaa" holds "aa" twice.
    int countOf(const std::string &text, const std::string &what) {
        int n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
            ++n;
        return n;
    }
};

// Load rows: the section's keys, whether Load keeps the item, and a log entry it writes.
TEST_F(Types, LoadRowsAndTheirLogEntries) {
    // One Load case: result is what load stores through its out-parameter (0 refused, 1 kept), and
    // log is a substring expected somewhere in the log.
    struct Row {
        const char *prefix;
        std::vector<std::string> inputs;
        std::string keys;
        int result;
        std::string log; // empty: nothing logged
    };
    // Some rows show keys that are never read. RNGTRACK with ResetEnable=FALSE and TIMETRIG with
    // UseTrigDelay=0 load quietly despite bad trigger or mode keys. Some values pass Load and fail
    // only in Verify: TapCount=4, OnPeriod=-3. Over-long trigger IDs are kept with a truncation
    // warning. A Run Crasher mode must match its spacing exactly.
    const Row rows[] = {
        {"DSAMPLE", {"F1"}, "Factor=1\n", 0, "[SoftItem_1] [Factor] Factor must be >= 2!"},
        {"USAMPLE", {"F1"}, "Factor=99999999999\n", 0, "[Factor] Factor must be >= 2!"},
        {"DSAMPLE", {"F1"}, "", 1, ""},
        {"MINTRACK", {"F1"}, "ResetEnable=TRUE\nTrigChan=1bad\n", 0,
         "[SoftItem_1] [TrigChan] Trigger channel ID <1bad> is invalid!"},
        {"MAXTRACK", {"F1"}, "ResetEnable=TRUE\nTrigChan=L1\nTrigCond=when true\n", 0,
         "[TrigCond] Trigger condition <when true> is invalid!"},
        {"RNGTRACK", {"F1"}, "ResetEnable=FALSE\nTrigChan=1bad\nTrigCond=bad\n", 1, ""},
        {"MAXTRACK", {"F1"}, "ResetEnable=TRUE\nTrigChan=ABCDEFGHIJKLMN\n", 1,
         "[SoftItem_1] [TrigChan] Trigger channel ID field exceeds storage capacity and has been "
         "truncated!"},
        {"TIMETRIG", {"L1"}, "TrigCond=when true\n", 0,
         "[SoftItem_1] [TrigCond] Trigger condition <when true> is invalid!"},
        {"TIMETRIG", {"L1"}, "UseTrigDelay=0\nDelayMode=nonsense\n", 1, ""},
        {"TIMETRIG", {"L1"}, "UseTrigDelay=1\nDelayPeriod=1\nDelayMode=nonsense\nUseTrigSustain=1\nSustainMode=x\n",
         0, "[SustainMode] Trigger sustain mode <x> is invalid!"},
        {"BITMTRIG", {"BM"}, "BitmapCheckMode=Any bit\n", 0,
         "[BitmapCheckMode] The Bitmap Check Mode <Any bit> is invalid!"},
        {"TRIGZERO", {"F1"}, "TrigChan=L1\nTrigCond=Sometimes\n", 0,
         "[TrigCond] Trigger condition <Sometimes> is invalid!"},
        {"TRIGZERO", {"F1"}, "TrigChan=ABCDEFGHIJKLM\n", 1,
         "[SoftItem_1] [TrigChan] Trigger channel ID field exceeds storage capacity"},
        {"TRIGZERO", {"F1"}, "TrigChan=A-B\n", 0, "[TrigChan] Trigger channel ID <A-B> is invalid!"},
        {"RUN_CRASH", {"L1"}, "Mode=Math : Sqrt of -1.0\n", 1, ""},
        {"RUN_CRASH", {"L1"}, "Mode=Math: Sqrt of -1.0\n", 0,
         "[SoftItem_1] [Mode] The Run Crasher Mode <Math: Sqrt of -1.0> is invalid!"},
        {"STATISTICS", {"F1"}, "Mode=Median\n", 1, ""},
        {"TRIG_GEN", {"F1"}, "OnPeriod=-3\n", 1, ""},
        {"SMOOTH", {"F1"}, "TapCount=4\n", 1, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.prefix) + " " + r.keys);
        clearLog();
        // Starts at -1 so a load that never writes the result fails against both 0 and 1.
        int result = -1;
        load(section(r.prefix, r.inputs, r.keys), &result);
        EXPECT_EQ(result, r.result);
        if (r.log.empty()) {
            // A quiet row must leave the log completely empty, not just free of errors.
            EXPECT_EQ(logText(), "");
        } else {
            EXPECT_NE(logText().find(r.log), std::string::npos) << logText();
            // A refused item carries an error; a kept one only warnings.
            EXPECT_EQ(logText().find("*** Error") != std::string::npos, r.result == 0) << logText();
        }
    }
}

TEST_F(Types, ScalerAndSmoothing) {
    // The I16 input is integer, so the scaler takes it. Its spec text shows the Int16 to Flt32
    // conversion, and the item gets data type 32.
    _gensoft *e = item("ENGSCALE", {"I16"});
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->SpecText, "I16 : Int16 --> Flt32");
    EXPECT_STREQ(e->Type, "Torque");
    EXPECT_EQ(e->FSMin, -10.0f);
    EXPECT_EQ(e->ChanDataType, 32);
    EXPECT_EQ(verify(e, nullptr), 1);
    // The scaler writes no batch lines at all.
    EXPECT_EQ(batch(e), "");
    _gensoft *ef = item("ENGSCALE", {"F1"}, "", "C2");
    // A float input is refused. With a window, the reason arrives as exactly one notice naming the
    // item ID and the input's type.
    EXPECT_EQ(verify(ef, kWindow), 0);
    ASSERT_EQ(host_.notices().size(), 1u);
    EXPECT_NE(host_.notices()[0].text.find("<C2> : Arithmetic channel <F1> is an unsupported data type <32 Bit Float>!"),
              std::string::npos);
    // An unknown input still loads; its type shows as "?" in the spec text.
    _gensoft *el = item("ENGSCALE", {"Nowhere"}, "", "C3");
    EXPECT_STREQ(el->SpecText, "Nowhere : ? --> Flt32");

    struct Case {
        const char *taps;
        int result;
    };
    // Only odd lengths from 3 to 201 pass. 4 is even, 1 and 203 lie outside the range, and -3 is
    // negative, so each of these fails with the same TapCount message.
    const Case cases[] = {{"4", 0}, {"1", 0}, {"203", 0}, {"3", 1}, {"201", 1}, {"-3", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.taps);
        clearLog();
        _gensoft *s = item("SMOOTH", {"F1"}, std::string("TapCount=") + c.taps + "\n", "S1");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(verify(s, nullptr), c.result);
        if (!c.result) {
            EXPECT_NE(logText().find("[SoftItem_1] [TapCount] <[[TEXT_BADSMOOTHCOUNT]]>Filter Length must be an odd "
                                     "integer in the range of 3 to 201 samples!"),
                      std::string::npos);
        }
    }
    // With no TapCount key the length defaults to 3, and it appears in the spec text, batch line
    // and listing.
    _gensoft *si = item("SMOOTH", {"I16"}, "", "S2");
    EXPECT_EQ(si->ChanDataType, 784);
    EXPECT_EQ(static_cast<_smooth *>(si->Parms)->TapCount, 3);
    EXPECT_STREQ(si->SpecText, "I16 Length=3 ");
    EXPECT_EQ(batch(si), "PROF_set %ch_S2 TapCount 3\n");
    EXPECT_EQ(filList(si), "    Filter Length   = 3 (samples)\n");
    // A bad length and a bad data type: two messages with a window.
    host_.clearRecords();
    _gensoft *both = item("SMOOTH", {"I32"}, "TapCount=4\n", "S3");
    EXPECT_EQ(verify(both, kWindow), 0);
    EXPECT_EQ(host_.notices().size(), 2u);
    host_.clearRecords();
    // The test expects just the logical-input notice here, although TapCount=4 is also out of
    // range.
    _gensoft *logical = item("SMOOTH", {"L1"}, "TapCount=4\n", "S4");
    EXPECT_EQ(verify(logical, kWindow), 0);
    ASSERT_EQ(host_.notices().size(), 1u);
    EXPECT_NE(host_.notices()[0].text.find("Logical channel <L1> is not a valid input"), std::string::npos);
}

TEST_F(Types, Samplers) {
    struct Case {
        const char *prefix, *input, *factor;
        float rate;
    };
    // F1 runs at 1000 samples per second. A factor of 10 divides it to 100, and USAMPLE without a
    // Factor key multiplies by 10 to 10000. Factor 3 gives 1000/3. A factor of 101 or an unknown
    // input leaves the rate at 0.
    const Case cases[] = {
        {"DSAMPLE", "F1", "Factor=10\n", 100.0f},
        {"USAMPLE", "F1", "", 10000.0f},
        {"DSAMPLE", "F1", "Factor=3\n", 1000.0f / 3.0f},
        {"USAMPLE", "F1", "Factor=101\n", 0.0f},
        {"DSAMPLE", "Nowhere", "", 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + c.factor);
        _gensoft *s = item(c.prefix, {c.input}, c.factor, "S1");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->SampleRate, c.rate);
        // Rates of a single test pass: the module sets them again before a test.
        setRate(s, nullptr, 1);
        EXPECT_EQ(s->SampleRate, c.rate);
    }
    // Units and FSMax come from the input F1. The spec text is the input name, "@" and the factor,
    // with a trailing space.
    _gensoft *s = item("DSAMPLE", {"F1"}, "Factor=4\n", "S2");
    EXPECT_STREQ(s->SpecText, "F1@4 ");
    EXPECT_STREQ(s->Units, "N");
    EXPECT_EQ(s->FSMax, 10.0f);
    EXPECT_EQ(batch(s), "PROF_set %ch_S2 Factor 4\n");
    EXPECT_EQ(filList(s), "    Factor          = 4\n");
    EXPECT_EQ(verify(s, kWindow), 1);
}

TEST_F(Types, Trackers) {
    // The range tracker's full scale runs from 0 to 20 rather than copying the input's.
    _gensoft *r = item("RNGTRACK", {"F1"}, "", "R1");
    EXPECT_EQ(r->FSMin, 0.0f);
    EXPECT_EQ(r->FSMax, 20.0f);
    _gensoft *ri = item("RNGTRACK", {"I16"}, "", "R2");
    EXPECT_EQ(ri->ChanDataType, 272);
    _gensoft *off = item("MAXTRACK", {"F1"}, "ResetEnable=FALSE\n", "M1");
    // With reset disabled, the saved text holds only the reset key, and the listing prints n/a for
    // the trigger fields.
    EXPECT_EQ(save(off), "[SoftItem_1]\nPrefix=MAXTRACK\nResetEnable=FALSE\n");
    EXPECT_EQ(filList(off), "    Reset Enable    = FALSE\n    Trigger Chan    = n/a\n    Trigger Cond    = n/a\n");
    EXPECT_EQ(batch(off), "PROF_set %ch_M1 ResetEnable 0\n");
    // Without a trigger, the item reports using no channel.
    EXPECT_EQ(op2(off, "UsesChan", reinterpret_cast<intptr_t>("")), 0);
    _gensoft *on = item("MINTRACK", {"F1"}, "ResetEnable=TRUE\nTrigChan=L1\nTrigCond=On False-True Edge\n", "M2");
    // "On False-True Edge" is stored as condition 2, and the batch lines link bnode to the
    // trigger's onode.0 before setting that mode.
    EXPECT_EQ(static_cast<_tracker *>(on->Parms)->TrigCond, 2);
    EXPECT_STREQ(on->SpecText, "F1 [Reset on L1]");
    EXPECT_EQ(batch(on), "PROF_set %ch_M2 ResetEnable 1\nPROF_set %ch_M2 bnode (PROF_get %ch_L1 onode.0)\n"
                         "PROF_set %ch_M2 TriggerMode 2\n");
    EXPECT_EQ(op2(on, "UsesChan", reinterpret_cast<intptr_t>("L1")), 1);
    EXPECT_EQ(verify(on, nullptr), 1);
    EXPECT_EQ(on->SampleRate, 1000.0f);
    // A trigger at another rate.
    _gensoft *slow = item("MAXTRACK", {"F1"}, "ResetEnable=TRUE\nTrigChan=L100\n", "M3");
    EXPECT_EQ(slow->SampleRate, 0.0f);
    clearLog();
    EXPECT_EQ(setRate(slow, nullptr, 1), 0);
    EXPECT_NE(logText().find("Trigger channel rate is inconsistent"), std::string::npos);
    // An arithmetic trigger and an empty trigger field.
    clearLog();
    // An arithmetic trigger fails Verify. Its log entry carries an empty section name "[]" rather
    // than "[SoftItem_1]".
    _gensoft *arith = item("MAXTRACK", {"F1"}, "ResetEnable=TRUE\nTrigChan=F2\n", "M4");
    EXPECT_EQ(verify(arith, nullptr), 0);
    EXPECT_NE(logText().find("[] [TrigChan] <[[TEXT_TRIG_NOT_LOGICAL]]>"), std::string::npos) << logText();
    clearLog();
    // Reset enabled with no trigger channel logs two entries: one for an undefined trigger and one
    // for an empty field.
    _gensoft *empty = item("MAXTRACK", {"F1"}, "ResetEnable=TRUE\n", "M5");
    EXPECT_EQ(verify(empty, nullptr), 0);
    EXPECT_NE(logText().find("<[[TEXT_TRACKER_TRIG_UNDEF]]>"), std::string::npos);
    EXPECT_NE(logText().find("[SoftItem_1] [TrigChan] <[[TEXT_TRACKER_TRIG_EMPTY]]>"), std::string::npos);
    // Starts at 1 so the test can see batch clear it to 0 when nothing is written.
    int wrote = 1;
    EXPECT_EQ(batch(empty, &wrote), "");
    EXPECT_EQ(wrote, 0);
    _gensoft *i8 = item("MINTRACK", {"I8"}, "", "M6");
    EXPECT_EQ(verify(i8, kWindow), 0);
}

TEST_F(Types, Statistics) {
    // RMS is written as mode 2. A factor of 100 on the 1000 Hz input gives a rate of 10, and the
    // input rate itself goes into the batch lines.
    _gensoft *rms = item("STATISTICS", {"F1"}, "Mode=RMS\nFactor=100\n");
    EXPECT_EQ(batch(rms), "PROF_set %ch_C1 Mode 2\nPROF_set %ch_C1 DownSampleFactor 100\n"
                          "PROF_set %ch_C1 InputSampleRate 1000\n");
    EXPECT_EQ(rms->SampleRate, 10.0f);
    EXPECT_STREQ(rms->SpecText, "F1 Mode=RMS");
    EXPECT_STREQ(rms->Type, "Force");
    _gensoft *pct = item("STATISTICS", {"F1"}, "Mode=Xth-Percentile\nPercentile=95\n", "C2");
    EXPECT_STREQ(pct->SpecText, "F1 Mode=Xth-Percentile=95");
    // With no Factor key, the listing shows the default down-sample factor of 100.
    EXPECT_EQ(filList(pct), "    Statistic Mode  = Xth-Percentile\n    Xth Percentile  = 95\n"
                            "    DownSampleFactor= 100\n");
    EXPECT_NE(save(pct).find("Percentile=95\n"), std::string::npos);
    // Median loads without a log entry and is stored as mode 0.
    _gensoft *mean = item("STATISTICS", {"F1"}, "Mode=Median\n", "C3");
    EXPECT_EQ(static_cast<_statistics *>(mean->Parms)->Mode, 0);
    struct Case {
        const char *input, *keys, *message;
    };
    // An integer input, a percentile of 101, and a factor of 1 each fail Verify. The percentile
    // message names a statistics channel; the factor message names a computed channel.
    const Case cases[] = {
        {"I16", "", "<[[TEXT_BAD_ARITH_DTYPE]]>"},
        {"F1", "Mode=Xth-Percentile\nPercentile=101\n", "[Percentile] Statistics channel <C4> : The Xth-Percentile"},
        {"F1", "Factor=1\n", "[Factor] Computed channel <C4> : The Window Samples must be"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        clearLog();
        _gensoft *s = item("STATISTICS", {c.input}, c.keys, "C4");
        EXPECT_EQ(verify(s, nullptr), 0);
        EXPECT_NE(logText().find(c.message), std::string::npos) << logText();
    }
    // A factor of 0 leaves the rate at 0 instead of dividing by it.
    _gensoft *zero = item("STATISTICS", {"F1"}, "Factor=0\n", "C5");
    EXPECT_EQ(zero->SampleRate, 0.0f);
}

TEST_F(Types, TriggerGeneratorAndInteractiveTrigger) {
    // The defaults are no delay and one second on and one second off. At 1000 samples per second
    // that writes counts of 0, 1000 and 1000.
    _gensoft *g = item("TRIG_GEN", {"F1"});
    EXPECT_STREQ(g->SpecText, "F1 [Delay:0 On:1 Off:1] secs");
    EXPECT_EQ(g->ChanDataType, 264);
    EXPECT_EQ(batch(g), "PROF_set %ch_C1 DelaySamples 0\nPROF_set %ch_C1 OnSamples 1000\n"
                        "PROF_set %ch_C1 OffSamples 1000\n");
    // At F100's 100 samples per second, 0.004 s is 0.4 samples. The on count comes out as 1 and
    // the delay count as 0, while the default one-second off period gives 100.
    _gensoft *fast = item("TRIG_GEN", {"F100"}, "OnPeriod=0.004\nDelayPeriod=0.004\n", "C2");
    EXPECT_EQ(batch(fast), "PROF_set %ch_C2 DelaySamples 0\nPROF_set %ch_C2 OnSamples 1\nPROF_set %ch_C2 OffSamples 100\n");
    struct Case {
        const char *keys;
        int result;
    };
    // An on period of 4250000 s passes and an off period of 4250001 s fails. Zero on or off
    // periods, a negative delay, and nan fail; a zero delay passes.
    const Case cases[] = {{"OnPeriod=4250000\n", 1}, {"OffPeriod=4250001\n", 0}, {"DelayPeriod=0\n", 1},
                          {"OnPeriod=0\n", 0},       {"OffPeriod=0\n", 0},       {"DelayPeriod=-1\n", 0},
                          {"OnPeriod=nan\n", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        _gensoft *s = item("TRIG_GEN", {"F1"}, c.keys, "C3");
        EXPECT_EQ(verify(s, kWindow), c.result);
    }
    clearLog();
    // Both zero periods are reported, one error each, under their own keys.
    _gensoft *both = item("TRIG_GEN", {"FB"}, "OnPeriod=0\nOffPeriod=0\n", "C4");
    EXPECT_EQ(verify(both, nullptr), 0);
    EXPECT_EQ(countOf(logText(), "*** Error"), 2);
    EXPECT_NE(logText().find("[OnPeriod]"), std::string::npos);
    EXPECT_NE(logText().find("[OffPeriod]"), std::string::npos);
    EXPECT_EQ(logText().find("Network Node"), std::string::npos);
    // No rate: no counts to write.
    _gensoft *norate = item("TRIG_GEN", {"Nowhere"}, "", "C5");
    int wrote = 1;
    EXPECT_EQ(batch(norate, &wrote), "");
    EXPECT_EQ(wrote, 0);

    struct Index {
        const char *index;
        int result;
    };
    // Trigger indexes 1 to 8 are valid. For a valid index, TRIG_INTUserTrig sets only flags[index
    // - 1] and returns 1. For 0 or 9 it returns 0 and leaves all eight flags zero.
    for (const Index &c : {Index{"0", 0}, Index{"9", 0}, Index{"1", 1}, Index{"8", 1}}) {
        SCOPED_TRACE(c.index);
        _gensoft *s = item("TRIG_INT", {"F1"}, std::string("TrigIndex=") + c.index + "\n", "I1");
        EXPECT_EQ(verify(s, nullptr), c.result);
        int32_t flags[8] = {0};
        EXPECT_EQ(fn<int32_t (*)(_gensoft *, int32_t *)>("TRIG_INTUserTrig")(s, flags), c.result);
        const int idx = atoi(c.index);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(flags[i], (c.result && i == idx - 1) ? 1 : 0);
    }
    _gensoft *inv = item("TRIG_INT", {"F1"}, "TrigIndex=3\nTrigInvert=1\n", "I2");
    EXPECT_STREQ(inv->SpecText, "F1 [TrigIndex=3 Inverted]");
    EXPECT_EQ(filList(inv), "    Trigger Index   = 3\n    Trigger Invert  = Yes\n");
    EXPECT_EQ(batch(inv), "PROF_set %ch_I2 TrigIndex 3\nPROF_set %ch_I2 TrigInvert 1\n");
}

TEST_F(Types, TimedAndBitmapTriggers) {
    // "On False-True Edge" is condition 2. With delay and sustain off, the batch still writes a
    // delay count of 0 and a sustain count of 1.
    _gensoft *t = item("TIMETRIG", {"L1"}, "TrigCond=On False-True Edge\n");
    EXPECT_EQ(static_cast<_timetrig *>(t->Parms)->TrigCond, 2);
    EXPECT_STREQ(t->SpecText, "L1 [Delay=n/a] [Sustain=n/a]");
    EXPECT_EQ(batch(t), "PROF_set %ch_C1 TriggerMode 2\nPROF_set %ch_C1 DelayCount 0\nPROF_set %ch_C1 DelayMode 1\n"
                        "PROF_set %ch_C1 SustainCount 1\nPROF_set %ch_C1 SustainMode 1\n");
    EXPECT_EQ(verify(t, nullptr), 1);
    struct Case {
        float rate;
        const char *keys;
        int result;
        const char *message;
    };
    // The rate is forced after settling, so it sets the sample counts. At 50 Hz, 0.005 s is 0.25
    // samples and is refused as rounding to zero, while 0.01 s (half a sample) passes. At 1 Hz,
    // 5e9 s exceeds the 4.29497e+09 s limit, but at rate 0 it is not checked. A zero delay is
    // refused at 1000 Hz.
    const Case cases[] = {
        {50, "UseTrigDelay=1\nDelayPeriod=0.005\n", 0, "The Delay Period of 0.005 secs rounds off to 0.0 secs"},
        {50, "UseTrigDelay=1\nDelayPeriod=0.01\n", 1, ""},
        {1, "UseTrigSustain=1\nSustainPeriod=5e9\n", 0, "exceeds the limit of 4.29497e+09 secs"},
        {0, "UseTrigSustain=1\nSustainPeriod=5e9\n", 1, ""},
        {1000, "UseTrigDelay=1\nDelayPeriod=0\nUseTrigSustain=1\nSustainPeriod=-1\n", 0,
         "[DelayPeriod] <[[TEXT_BAD_DELAYPERIOD]]>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        clearLog();
        _gensoft *s = item("TIMETRIG", {"L1"}, c.keys, "C2");
        s->SampleRate = c.rate;
        EXPECT_EQ(verify(s, nullptr), c.result);
        // A row with an empty message always passes this check, since find("") returns 0.
        EXPECT_NE(logText().find(c.message), std::string::npos) << logText();
    }
    _gensoft *arith = item("TIMETRIG", {"F1"}, "", "C3");
    EXPECT_EQ(verify(arith, kWindow), 0);

    // Mask 0x0F is saved as 0xF and written in decimal as 15. Any Bit in Mask Set is written as
    // check mode 1.
    _gensoft *b = item("BITMTRIG", {"BM"}, "Mask=0x0F\nInvert=0\n", "B1");
    EXPECT_STREQ(b->SpecText, "BM [Any Bit in Mask Set:Mask=0xF:Invert=No]");
    EXPECT_EQ(batch(b), "PROF_set %ch_B1 BitmapCheckMode 1\nPROF_set %ch_B1 Mask 15\nPROF_set %ch_B1 DoInvert 0\n");
    EXPECT_EQ(save(b), "[SoftItem_1]\nPrefix=BITMTRIG\nBitmapCheckMode=Any Bit in Mask Set\nMask=0xF\nInvert=0\n");
    const struct {
        const char *mask;
        int result;
    } masks[] = {{"0x0", 0}, {"0x100", 0}, {"0x1", 1}, {"0xFF", 1}, {"12", 1}};
    for (const auto &m : masks) {
        SCOPED_TRACE(m.mask);
        _gensoft *s = item("BITMTRIG", {"BM"}, std::string("Mask=") + m.mask + "\n", "B2");
        EXPECT_EQ(verify(s, nullptr), m.result);
        if (strcmp(m.mask, "12") == 0) {
            EXPECT_EQ(static_cast<_bitmtrig *>(s->Parms)->Mask, 0xFFu);
        }
    }
    clearLog();
    // An 8-bit integer input is refused as a bitmap, and a float input is refused as not a bitmap
    // channel.
    _gensoft *i8 = item("BITMTRIG", {"BI8"}, "", "B3");
    EXPECT_EQ(verify(i8, nullptr), 0);
    EXPECT_NE(logText().find("Bitmap channel <BI8> is an unsupported data type <8 Bit Integer>!"), std::string::npos);
    _gensoft *f = item("BITMTRIG", {"F1"}, "", "B4");
    EXPECT_EQ(verify(f, kWindow), 0);
    ASSERT_FALSE(host_.notices().empty());
    EXPECT_NE(host_.notices().back().text.find("Channel <F1> is not a bitmap input channel!"), std::string::npos);
}

TEST_F(Types, ZeroSuppressionReadsItsValueByTheInputType) {
    struct Case {
        const char *input, *value, *written;
    };
    // The value is read by the input's type. I32 keeps -5 but turns 2.5 and the out-of-range
    // 99999999999 into 0. U32 turns -5 into 0 but keeps 4000000000. Float keeps 2.5 and turns junk
    // into 0. An unknown input keeps -5.
    const Case cases[] = {
        {"I32", "-5", "-5"}, {"I32", "2.5", "0"},  {"U32", "-5", "0"},           {"U32", "4000000000", "4000000000"},
        {"F1", "2.5", "2.5"}, {"F1", "junk", "0"}, {"I32", "99999999999", "0"}, {"Later", "-5", "-5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + c.value);
        _gensoft *s = item("TRIGZERO", {c.input}, std::string("TrigChan=L1\nSuppressionValue=") + c.value + "\n", "Z1");
        ASSERT_NE(s, nullptr);
        // The same value must appear in the saved text, the batch lines and the listing.
        EXPECT_NE(save(s).find(std::string("SuppressionValue=") + c.written + "\n"), std::string::npos);
        EXPECT_NE(batch(s).find(std::string("SuppValue ") + c.written + "\n"), std::string::npos);
        EXPECT_NE(filList(s).find(std::string("    Supp Value      = ") + c.written + "\n"), std::string::npos);
    }
    _gensoft *z = item("TRIGZERO", {"I32"}, "TrigChan=L1\nSuppressionValue=-5\n", "Z2");
    // A signed value is stored in the unsigned field as its bit pattern, so -5 reads back as
    // static_cast<uint32_t>(-5).
    EXPECT_EQ(static_cast<_trigzero *>(z->Parms)->SuppressionValue, static_cast<uint32_t>(-5));
    EXPECT_EQ(z->ChanDataType, 800);
    EXPECT_STREQ(z->SpecText, "I32 [Reset to -5 on L1]");
    EXPECT_EQ(batch(z), "PROF_set %ch_Z2 bnode (PROF_get %ch_L1 onode.0)\nPROF_set %ch_Z2 TriggerMode 1\n"
                        "PROF_set %ch_Z2 SuppValue -5\n");
    // Only the trigger counts as a used channel, not the input.
    EXPECT_EQ(op2(z, "UsesChan", reinterpret_cast<intptr_t>("L1")), 1);
    EXPECT_EQ(op2(z, "UsesChan", reinterpret_cast<intptr_t>("I32")), 0);
    EXPECT_EQ(verify(z, nullptr), 1);
    // An empty trigger field loads, and Verify names it.
    clearLog();
    // An empty trigger loads without a log entry. Verify then names it as undefined, and batch
    // writes nothing.
    _gensoft *e = item("TRIGZERO", {"F1"}, "", "Z3");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(logText(), "");
    EXPECT_EQ(verify(e, nullptr), 0);
    EXPECT_NE(logText().find("[] [TrigChan] <[[TEXT_TRACKER_TRIG_UNDEF]]>Computed channel <Z3> : Trigger channel <> "
                             "is not defined!"),
              std::string::npos);
    int wrote = 1;
    EXPECT_EQ(batch(e, &wrote), "");
    EXPECT_EQ(wrote, 0);
    // A trigger at another rate than the input.
    _gensoft *r = item("TRIGZERO", {"F200"}, "TrigChan=L100\n", "Z4");
    EXPECT_EQ(r->SampleRate, 0.0f);
    host_.clearRecords();
    // The third argument turns reporting on. Both calls return 0 for the mismatched rates, but
    // only the reporting call adds a notice.
    EXPECT_EQ(setRate(r, kWindow, 0), 0);
    EXPECT_TRUE(host_.notices().empty());
    EXPECT_EQ(setRate(r, kWindow, 1), 0);
    EXPECT_EQ(host_.notices().size(), 1u);
    _gensoft *i16 = item("TRIGZERO", {"I16"}, "TrigChan=L1\n", "Z5");
    EXPECT_EQ(verify(i16, kWindow), 0);
}

TEST_F(Types, GateAndRunControls) {
    // The spec text gives the input count and the first input followed by an ellipsis. An unknown
    // second input still passes Verify, and the gate writes no batch lines.
    _gensoft *g = item("FLAGGATE", {"VF", "Nowhere", "VF"}, "", "G1");
    EXPECT_STREQ(g->SpecText, "Chs=3, VF, ...");
    EXPECT_EQ(verify(g, kWindow), 1);
    EXPECT_EQ(batch(g), "");
    // Created directly rather than through load; a Load call with argument 0 leaves the spec text
    // empty, and destroy releases the item.
    _gensoft *none = create("FLAGGATE");
    op2(none, "Load", 0);
    EXPECT_STREQ(none->SpecText, "");
    destroy(none);
    _gensoft *noflags = item("FLAGGATE", {"VF", "F1", "F2"}, "", "G2");
    clearLog();
    EXPECT_EQ(verify(noflags, nullptr), 0);
    // Two inputs without invalid-data flags give exactly one such message.
    EXPECT_EQ(countOf(logText(), "does not have invalid data flags"), 1);
    clearLog();
    // F1 and F200 run at different rates, so the gate's rate stays 0.
    _gensoft *rates = item("FLAGGATE", {"F1", "F200"}, "", "G3");
    EXPECT_EQ(rates->SampleRate, 0.0f);
    // Logged even during the silent rate update.
    EXPECT_NE(logText().find("<G3> : Input channels have inconsistent sample rates."), std::string::npos);

    // An arithmetic input is refused for the run stop, while an unknown input passes.
    _gensoft *stop = item("RUN_STOP", {"F1"}, "", "R1");
    EXPECT_EQ(verify(stop, kWindow), 0);
    ASSERT_FALSE(host_.notices().empty());
    EXPECT_NE(host_.notices().back().text.find("Arithmetic channel <F1> is not a valid input channel!"),
              std::string::npos);
    _gensoft *stop2 = item("RUN_STOP", {"Nowhere"}, "", "R2");
    EXPECT_EQ(verify(stop2, kWindow), 1);
    _gensoft *crash = item("RUN_CRASH", {"L1"}, "Mode=Math : Sqrt of -1.0\n", "R3");
    // "Math : Sqrt of -1.0" is stored as mode 8, and that number goes into the batch line.
    EXPECT_EQ(static_cast<_run_crash *>(crash->Parms)->Mode, 8);
    EXPECT_EQ(batch(crash), "PROF_set %ch_R3 RunCrasherMode 8\n");
    EXPECT_STREQ(crash->SpecText, "L1 [Math : Sqrt of -1.0]");
    EXPECT_EQ(filList(crash), "    Run Crash Mode  = Math : Sqrt of -1.0\n");
    EXPECT_EQ(verify(crash, nullptr), 1);
}

// Every type: Init, Load, Save, Load, Save gives the same section twice.
TEST_F(Types, SaveLoadSaveIsStable) {
    struct Case {
        const char *prefix;
        std::vector<std::string> inputs;
        std::string keys;
    };
    const Case cases[] = {
        {"DESKCALC", {"F1"}, "InFixExpr=F1 * 2 + F2\n"},
        {"ENGSCALE", {"I16"}, ""},
        {"SMOOTH", {"F1"}, "TapCount=7\n"},
        {"DSAMPLE", {"F1"}, "Factor=5\n"},
        {"USAMPLE", {"F1"}, "Factor=2\n"},
        {"MINTRACK", {"F1"}, "ResetEnable=TRUE\nTrigChan=L1\nTrigCond=After True-False Edge\n"},
        {"MAXTRACK", {"F1"}, ""},
        {"RNGTRACK", {"F1"}, "ResetEnable=TRUE\nTrigChan=L1\n"},
        {"STATISTICS", {"F1"}, "Mode=Xth-Percentile\nPercentile=90\nFactor=50\n"},
        {"TRIG_GEN", {"F1"}, "DelayPeriod=0.5\nOnPeriod=2.25\nOffPeriod=1e-3\n"},
        {"TRIG_INT", {"F1"}, "TrigIndex=4\nTrigInvert=1\n"},
        {"TIMETRIG", {"L1"},
         "TrigCond=When True\nUseTrigDelay=1\nDelayPeriod=0.1\nDelayMode=If True At End\nUseTrigSustain=1\n"
         "SustainPeriod=3\nSustainMode=While True\n"},
        {"BITMTRIG", {"BM"}, "BitmapCheckMode=All Bits in Mask Set\nMask=0x81\nInvert=1\n"},
        {"TRIGZERO", {"I32"}, "TrigChan=L1\nTrigCond=On False-True Edge\nSuppressionValue=-7\n"},
        {"FLAGGATE", {"VF"}, ""},
        {"RUN_STOP", {"L1"}, ""},
        {"RUN_CRASH", {"L1"}, "Mode=Stack Corruption\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prefix);
        _gensoft *s = item(c.prefix, c.inputs, c.keys, "K1");
        ASSERT_NE(s, nullptr);
        const std::string first = save(s);
        // The saved text minus its first header line is fed back as keys, so Prefix appears twice:
        // once from section and once from the saved text. The second save, batch, listing and spec
        // text must all match the first.
        _gensoft *again = item(c.prefix, c.inputs, first.substr(first.find('\n') + 1), "K1");
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(save(again), first);
        EXPECT_EQ(batch(again), batch(s));
        EXPECT_EQ(filList(again), filList(s));
        EXPECT_STREQ(again->SpecText, s->SpecText);
    }
}

}  // namespace types_host_test

namespace types_host_test {

// A first ID or a trigger owner the shell would split or expand never reaches the
// script: the whole block is refused.
TEST_F(Types, BatchLinesRefuseWhatTheShellWouldReadOtherwise) {
    struct Case {
        const char *prefix, *input, *keys, *id;
    };
    // A space, a percent sign, a closing parenthesis, a double quote, and a leading parenthesis
    // with a command name are each refused.
    const Case cases[] = {
        {"SMOOTH", "F1", "", "S 1"},
        {"SMOOTH", "F1", "", "S%x"},
        {"SMOOTH", "F1", "", "S)"},
        {"STATISTICS", "F1", "", "A\"B"},
        {"DESKCALC", "F1", "InFixExpr=F1 + 1\n", "(PROF_x)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // The item loads under a plain ID. The hostile ID is written into IDs[0] afterwards,
        // bounded by QEM_ITEM_ID_SIZE, so only the batch step sees it.
        _gensoft *s = load(section(c.prefix, {c.input}, c.keys, "Ok"));
        ASSERT_NE(s, nullptr);
        snprintf(s->IDs[0], QEM_ITEM_ID_SIZE, "%s", c.id);
        int wrote = 1;
        EXPECT_EQ(batch(s, &wrote), "");
        EXPECT_EQ(wrote, 0);
    }
    // No script open: nothing written, refused.
    _gensoft *s = load(section("SMOOTH", {"F1"}, "", "S2"));
    // The BatchKIV op is called without the batch helper, and it returns 0.
    EXPECT_EQ(op(s, "BatchKIV"), 0);
}

}  // namespace types_host_test
