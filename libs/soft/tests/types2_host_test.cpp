// The anomaly detector, time base, elapsed time and the later computed channel types
// through the host: Load rows with their log entries, the checks before a test, rates,
// listing and batch lines, and the round trip through Save.
#include <dlfcn.h>

#include "soft_fixture.h"

namespace {

using namespace softtest;

// Builds the text of a one-ID section in the key=value form that load reads: the prefix, one ID,
// the input count, the inputs as InputCh_1, InputCh_2 and so on, then the caller's keys appended
// unchanged. Each key line in keys must therefore end in a newline. Example: section("TIMEBASE",
// {"F1"}, "ShiftCount=5\n") gives six lines: Prefix, NumIDs, ID_1, InputChs=1, InputCh_1=F1 and
// ShiftCount=5.
std::string section(const char *prefix, const std::vector<std::string> &inputs, const std::string &keys,
                    const char *id = "C1") {
    std::string s = std::string("Prefix=") + prefix + "\nNumIDs=1\nID_1=" + id + "\nInputChs=" +
                    std::to_string(inputs.size()) + "\n";
    for (size_t i = 0; i < inputs.size(); ++i)
        s += "InputCh_" + std::to_string(i + 1) + "=" + inputs[i] + "\n";
    return s + keys;
}

class Types2 : public SoftFixture {
protected:
    // Loads one item from a built section. Only when the load gives an item does it call
    // settleRates, so rates are in place before the test reads SampleRate or calls verify, batch
    // or filList. A failed load returns null without the rate step, and each caller asserts
    // non-null before using the item.
    _gensoft *item(const char *prefix, const std::vector<std::string> &inputs, const std::string &keys = "",
                   const char *id = "C1") {
        _gensoft *s = load(section(prefix, inputs, keys, id));
        if (s != nullptr)
            settleRates();
        return s;
    }
    // Plain substring test, used to find one fragment in a whole log, batch or save text.
    bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }
};

TEST_F(Types2, AnomalyDetectorReadsOnlyTheSelectedTests) {
    // 5 = flat line and limits: DriftGate and Kurtosis_Max stay unread.
    _gensoft *s = item("ANOM_DETECT", {"F1"},
                       "ActiveBitMap=5\nFlatLineGate=0.25\nDriftGate=7\nLimit_Max=3\nLimit_Min=-2\nKurtosis_Max=9\n");
    ASSERT_NE(s, nullptr);
    // Parms is cast to the anomaly block to read the stored values. DriftGate and Kurtosis_Max
    // were given in the keys but are compared exactly to 0, because bits 2 and 8 are not set in
    // the map.
    const _anom_detect *p = static_cast<const _anom_detect *>(s->Parms);
    EXPECT_EQ(p->ActiveBitMap, 5);
    EXPECT_FLOAT_EQ(p->FlatLineGate, 0.25f);
    EXPECT_EQ(p->DriftGate, 0.0f);
    EXPECT_EQ(p->Kurtosis_Max, 0.0f);
    EXPECT_FLOAT_EQ(p->Limit_Max, 3.0f);
    EXPECT_FLOAT_EQ(p->Limit_Min, -2.0f);
    // The full scale follows the map that was read.
    EXPECT_EQ(s->FSMax, 5.0f);
    EXPECT_EQ(s->ChanDataType, 264);
    // The listing shows only the fields of the selected tests, plus DownSampleFactor at its value
    // of 100 when no Factor key is given.
    EXPECT_EQ(filList(s), "    Active Bit Map  = 0x5\n    Flat Line Gate  = 0.25\n    Limit Max       = 3\n"
                          "    Limit Min       = -2\n    DownSampleFactor= 100\n");
    // The batch adds InputSampleRate 1000, taken from F1's rate after settleRates, and keeps the
    // same field order as the listing.
    EXPECT_EQ(batch(s), "PROF_set %ch_C1 ActiveBitMap 5\nPROF_set %ch_C1 FlatLineGate 0.25\n"
                        "PROF_set %ch_C1 LimitMax 3\nPROF_set %ch_C1 LimitMin -2\n"
                        "PROF_set %ch_C1 DownSampleFactor 100\nPROF_set %ch_C1 InputSampleRate 1000\n");
    // 1000 Hz in windows of 100.
    EXPECT_FLOAT_EQ(s->SampleRate, 10.0f);
    EXPECT_STREQ(s->SpecText, "F1");
    // A null window means verify only logs its findings. A return of 1 is a pass and 0 a fault.
    EXPECT_EQ(verify(s, nullptr), 1);
}

TEST_F(Types2, AnomalyDetectorChecks) {
    struct Case {
        const char *input, *keys;
        int ok;
        const char *log;
    };
    // Each row gives the input, the keys, the expected verify result and a log fragment, where an
    // empty fragment means the log is not checked. A map of 0 selects nothing and fails. Limits
    // fail when Max equals Min (2 and 2) and pass at 2 over 1. Factor fails both at 1 and at
    // 99999999999, a value beyond 32 bits.
    const Case cases[] = {
        {"F1", "ActiveBitMap=0\nFactor=100\n", 0, "[ActiveBitMap] Anomaly Detect channel <C1> : There are no Anomaly"},
        {"F1", "ActiveBitMap=4\nLimit_Max=2\nLimit_Min=2\n", 0, "[Limit_Max] Anomaly Detect channel <C1> : The Maximum"},
        {"F1", "ActiveBitMap=4\nLimit_Max=2\nLimit_Min=1\n", 1, ""},
        {"F1", "ActiveBitMap=1\nFlatLineGate=-0.1\n", 0, "[FlatLineGate] Anomaly Detect channel <C1> : The Flat Line"},
        {"F1", "ActiveBitMap=2\nDriftGate=-1\n", 0, "[DriftGate] Anomaly Detect channel <C1> : The Drift Mean"},
        {"F1", "ActiveBitMap=8\nKurtosis_Max=-1\n", 0, "[Kurtosis_Max] Anomaly Detect channel <C1> : The Kurtosis"},
        {"F1", "ActiveBitMap=1\nFactor=1\n", 0, "[Factor] Computed channel <C1> : The Window Samples must be"},
        {"F1", "ActiveBitMap=1\nFactor=99999999999\n", 0, "[Factor] Computed channel <C1> : The Window Samples"},
        {"I16", "ActiveBitMap=1\n", 0, "Arithmetic channel <I16> is an unsupported data type <16 Bit Integer>!"},
        {"L1", "ActiveBitMap=1\n", 0, "Logical channel <L1> is not a valid input channel!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        clearLog();
        _gensoft *s = item("ANOM_DETECT", {c.input}, c.keys);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(verify(s, nullptr), c.ok);
        // Only rows with a log fragment search the log.
        if (*c.log != '\0') {
            EXPECT_TRUE(has(logText(), c.log)) << logText();
        }
        // With a window the first fault is shown and Verify stops.
        EXPECT_EQ(verify(s, kWindow), c.ok);
    }
    // The window runs above report through the host's notices, so at least one notice must have
    // been collected.
    EXPECT_FALSE(host_.notices().empty());
}

TEST_F(Types2, AnomalyDetectorRateWithoutAUsableWindow) {
    // Factor 0 reaches SetRate before Verify: no division, rate 0.
    _gensoft *s = item("ANOM_DETECT", {"F1"}, "ActiveBitMap=1\nFactor=0\n");
    ASSERT_NE(s, nullptr);
    // With a factor of 0 the call still returns 1 and leaves SampleRate at 0, while the input rate
    // of 1000 Hz is still stored in the block.
    EXPECT_EQ(setRate(s, nullptr, 0), 1);
    EXPECT_EQ(s->SampleRate, 0.0f);
    EXPECT_FLOAT_EQ(static_cast<const _anom_detect *>(s->Parms)->InputSampleRate, 1000.0f);
}

TEST_F(Types2, TimeBaseShift) {
    struct Case {
        const char *keys, *spec, *line;
        int ok;
    };
    // Lead gives a positive ShiftCount in the batch and lag a negative one, and the spec text
    // shows the count as given. Rows with no Lag key come out as lag. The valid range is 1 to 1000
    // inclusive, so 0, -3 and 1001 fail verify. The sign is still flipped for -3, which gives
    // "ShiftCount 3".
    const Case cases[] = {
        {"Lag=FALSE\nShiftCount=5\n", "F1 Lead@5 ", "PROF_set %ch_C1 ShiftCount 5\n", 1},
        {"Lag=TRUE\nShiftCount=5\n", "F1 Lag@5 ", "PROF_set %ch_C1 ShiftCount -5\n", 1},
        // Only the exact text is a lag.
        {"Lag=true\nShiftCount=5\n", "F1 Lead@5 ", "PROF_set %ch_C1 ShiftCount 5\n", 1},
        {"ShiftCount=0\n", "F1 Lag@0 ", "PROF_set %ch_C1 ShiftCount 0\n", 0},
        {"ShiftCount=-3\n", "F1 Lag@-3 ", "PROF_set %ch_C1 ShiftCount 3\n", 0},
        {"ShiftCount=1001\n", "F1 Lag@1001 ", "PROF_set %ch_C1 ShiftCount -1001\n", 0},
        {"ShiftCount=1\n", "F1 Lag@1 ", "PROF_set %ch_C1 ShiftCount -1\n", 1},
        {"ShiftCount=1000\n", "F1 Lag@1000 ", "PROF_set %ch_C1 ShiftCount -1000\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        clearLog();
        _gensoft *s = item("TIMEBASE", {"F1"}, c.keys);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->SpecText, c.spec);
        EXPECT_EQ(batch(s), c.line);
        EXPECT_EQ(verify(s, nullptr), c.ok);
        // Every out-of-range row must log the same range message under the ShiftCount key.
        if (!c.ok) {
            EXPECT_TRUE(has(logText(), "[ShiftCount] <[[TEXT_BADSHIFTCOUNT]]>Shift Count must be in range of 1 to 1000"))
                << logText();
        }
    }
    // The output is the input's, shifted.
    _gensoft *s = item("TIMEBASE", {"I16"}, "", "C2");
    ASSERT_NE(s, nullptr);
    // The output's data type, units, type, full scale and rate all match those the test expects
    // from the I16 input.
    EXPECT_EQ(s->ChanDataType, 784);
    EXPECT_STREQ(s->Units, "Nm");
    EXPECT_STREQ(s->Type, "Torque");
    EXPECT_EQ(s->FSMin, -10.0f);
    EXPECT_FLOAT_EQ(s->SampleRate, 1000.0f);
    // With no keys the item is a lag of 1 sample, so the default count is 1, not the 0 read from
    // "ShiftCount=0" above.
    EXPECT_EQ(filList(s), "    Lead/Lag        = Lag\n    Shift Count     = 1 (samples)\n");
}

TEST_F(Types2, ElapsedTimeOutputType) {
    struct Case {
        const char *keys;
        int loads;
        int32_t type;
        const char *spec;
    };
    // Rows give the keys, whether the load succeeds, the resulting data type and the spec text.
    // DoDoubleSum defaults to on for type 32 and is not shown for 288. Only 32 and 288 load; 800
    // alone and 264 are refused at load time.
    const Case cases[] = {
        {"", 1, 288, "Time[F1] [Uns32]"},
        {"ChanDataType=32\n", 1, 32, "Time[F1] [Flt32 DoDoubleSum]"},
        {"ChanDataType=32\nDoDoubleSum=FALSE\n", 1, 32, "Time[F1] [Flt32]"},
        {"ChanDataType=288\nDoDoubleSum=TRUE\n", 1, 288, "Time[F1] [Uns32]"},
        // An older key names the type: always seconds.
        {"ChanDataType=800\nDataType=anything\n", 1, 32, "Time[F1] [Flt32 DoDoubleSum]"},
        {"ChanDataType=800\n", 0, 0, ""},
        {"ChanDataType=264\n", 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        clearLog();
        int r = -1;
        // r receives load's own result, so a refused section is checked both by r and by the null
        // item.
        _gensoft *s = load(section("TIMECHAN", {"F1"}, c.keys), &r);
        EXPECT_EQ(r, c.loads);
        // A refused type logs under the item's SoftItem_1 tag and the ChanDataType key, then the
        // loop moves to the next row.
        if (!c.loads) {
            EXPECT_EQ(s, nullptr);
            EXPECT_TRUE(has(logText(), "[SoftItem_1] [ChanDataType] <[[TEXT_INVALID_COMPCHAN_TYPE]]>Invalid computed"))
                << logText();
            continue;
        }
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->ChanDataType, c.type);
        EXPECT_STREQ(s->SpecText, c.spec);
        EXPECT_EQ(verify(s, nullptr), 1);
    }
    _gensoft *s = item("TIMECHAN", {"F100"}, "ChanDataType=32\nDoDoubleSum=FALSE\n", "T2");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(batch(s), "PROF_set %ch_T2 DataType 32\nPROF_set %ch_T2 DoDoubleSum 0\n");
    EXPECT_EQ(filList(s), "    Do Double Sum   = FALSE\n");
    // The F100 input gives this item a rate of 100 Hz.
    EXPECT_FLOAT_EQ(s->SampleRate, 100.0f);
    // The data type goes with the common key, never the type's own.
    EXPECT_FALSE(has(save(s), "DataType"));
    // RTLD_DEFAULT searches the process's global symbol scope, so the table must be exported by
    // the loaded code. It starts with 2 and then lists 32 and 288, the two types the load rows
    // accept.
    const int32_t *types = static_cast<const int32_t *>(dlsym(RTLD_DEFAULT, "TimeChanDataTypes"));
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(types[0], 2);
    EXPECT_EQ(types[1], 32);
    EXPECT_EQ(types[2], 288);
}

TEST_F(Types2, FatigueDamageModelsAndUnits) {
    _gensoft *fresh = create("FATDAMAGE");
    // Init keeps the fixed units text beside index 0.
    EXPECT_STREQ(fresh->Units, "microdamage");
    // A freshly created item has OutputUnits index 0 alongside the units text "microdamage".
    EXPECT_EQ(static_cast<const _fatdamage *>(fresh->Parms)->OutputUnits, 0);
    destroy(fresh);

    struct Case {
        const char *keys, *units, *factorLine, *spec;
    };
    // Rows give the keys, the expected units, a batch fragment and the spec text. A loaded item
    // with no OutputUnits key gets "damage" with factor 1; percent life gives 100 and microdamage
    // 1e+06. The model name is matched whatever its case, and an unknown units name falls back to
    // damage. A trigger adds "[Sum when L1 True]" to the spec.
    const Case cases[] = {
        {"", "damage", "UnitsFactor 1\n", "F1 [Model=Basic Load-Life : Hyst=0]"},
        {"FatigueModel=basic load-life\nOutputUnits=percent life\n", "percent life", "UnitsFactor 100\n",
         "F1 [Model=Basic Load-Life : Hyst=0]"},
        {"FatigueModel=Basic Strain-Life\nOutputUnits=microdamage\nHyst=2.5\n", "microdamage", "UnitsFactor 1e+06\n",
         "F1 [Model=Basic Strain-Life : Hyst=2.5]"},
        {"SumOnTrigTrue=TRUE\nTrigChan=L1\nOutputUnits=nothing\n", "damage", "UnitsFactor 1\n",
         "F1 [Model=Basic Load-Life : Hyst=0] [Sum when L1 True]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        _gensoft *s = item("FATDAMAGE", {"F1"}, c.keys);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->Units, c.units);
        EXPECT_TRUE(has(batch(s), c.factorLine)) << batch(s);
        EXPECT_STREQ(s->SpecText, c.spec);
    }
    // Only the chosen model's keys are read and saved; the others stay in memory.
    _gensoft *s = item("FATDAMAGE", {"F1"},
                       "FatigueModel=Basic Strain-Life\nElasticModulus=2e5\nFatigueStrengthCoeff=900\n"
                       "FatigueStrengthExp=-0.1\nFatigueDuctilityCoeff=0.5\nFatigueDuctilityExp=-0.7\n"
                       "EnduranceLimit=33\n", "S1");
    ASSERT_NE(s, nullptr);
    // StrainLife holds E, the strength coefficient, the ductility coefficient, the strength
    // exponent and the ductility exponent in that order. This is not the order the keys are
    // written in. LoadLife[2] stays 0 because the load-life keys were never given.
    const _fatdamage *p = static_cast<const _fatdamage *>(s->Parms);
    EXPECT_FLOAT_EQ(p->StrainLife[0], 2e5f);
    EXPECT_FLOAT_EQ(p->StrainLife[1], 900.0f);
    EXPECT_FLOAT_EQ(p->StrainLife[2], 0.5f);
    EXPECT_FLOAT_EQ(p->StrainLife[3], -0.1f);
    EXPECT_FLOAT_EQ(p->StrainLife[4], -0.7f);
    EXPECT_EQ(p->LoadLife[2], 0.0f);
    // EnduranceLimit is absent from the strain-life save even though it was in the keys. TrigChan
    // is absent because summing on a trigger was not turned on.
    const std::string saved = save(s);
    EXPECT_FALSE(has(saved, "EnduranceLimit")) << saved;
    EXPECT_FALSE(has(saved, "TrigChan")) << saved;
    EXPECT_TRUE(has(saved, "FatigueDuctilityExp=-0.7")) << saved;
    // The batch names the model by number and the strain-life fields by their short names (E, sfp,
    // b, efp, c). It then adds the defaults: factor 100, stack 1024 and the 1000 Hz input rate.
    EXPECT_EQ(batch(s), "PROF_set %ch_S1 FatigueModel 2\nPROF_set %ch_S1 Hysteresis 0\nPROF_set %ch_S1 E 200000\n"
                        "PROF_set %ch_S1 sfp 900\nPROF_set %ch_S1 b -0.1\nPROF_set %ch_S1 efp 0.5\n"
                        "PROF_set %ch_S1 c -0.7\nPROF_set %ch_S1 ScaleFactor 1\nPROF_set %ch_S1 UnitsFactor 1\n"
                        "PROF_set %ch_S1 SumOnTrue 0\nPROF_set %ch_S1 DownSampleFactor 100\n"
                        "PROF_set %ch_S1 StackSize 1024\nPROF_set %ch_S1 InputSampleRate 1000\n");
    EXPECT_EQ(verify(s, nullptr), 1);
    // UsesChan reports 0 for L1 here because no trigger is set.
    EXPECT_EQ(op2(s, "UsesChan", reinterpret_cast<intptr_t>("L1")), 0);
}

TEST_F(Types2, FatigueDamageChecks) {
    const std::string stress = "FatigueModel=Basic Stress-Life\nFatigueStrengthCoeff=900\nFatigueStrengthExp=-0.1\n";
    struct Case {
        std::string keys;
        int ok;
        const char *log;
    };
    // These rows test the boundaries. A hysteresis and an endurance limit of exactly 0 pass, and
    // any value below 0 fails. The strength exponent must be below 0. A missing coefficient is
    // logged by the symbol of the model in force: S' for stress-life, P' for the default model,
    // and E first for strain-life. A factor of 1 fails and 2 passes. A trigger must exist and must
    // be logical.
    const Case cases[] = {
        {stress + "Hyst=0\n", 1, ""},
        {stress + "Hyst=-0.001\n", 0, "[Hyst] Fatigue Damage channel <C1> : Hysteresis level must be 0 or greater!"},
        {stress + "EnduranceLimit=0\n", 1, ""},
        {stress + "EnduranceLimit=-1e-9\n", 0, "[EnduranceLimit] Fatigue Damage channel <C1> : Endurance Limit must"},
        {"FatigueModel=Basic Stress-Life\nFatigueStrengthCoeff=900\nFatigueStrengthExp=0\n", 0,
         "[FatigueStrengthExp] Fatigue Damage channel <C1> : Exponent <b> must be less than 0.0!"},
        {"FatigueModel=Basic Stress-Life\n", 0, "[FatigueStrengthCoeff] Fatigue Damage channel <C1> : Coefficient <S'>"},
        {"", 0, "[FatigueStrengthCoeff] Fatigue Damage channel <C1> : Coefficient <P'> must be greater than 0.0!"},
        {"FatigueModel=Basic Strain-Life\n", 0, "[ElasticModulus] Fatigue Damage channel <C1> : Coefficient <E>"},
        {stress + "Factor=1\n", 0, "[Factor] Computed channel <C1> : The Down Sample Factor must be a positive"},
        {stress + "Factor=2\n", 1, ""},
        {stress + "SumOnTrigTrue=TRUE\nTrigChan=F2\n", 0, "Trigger channel <F2> is not a logical channel!"},
        {stress + "SumOnTrigTrue=TRUE\nTrigChan=Nowhere\n", 0, "Trigger channel <Nowhere> is not defined!"},
        {stress + "SumOnTrigTrue=TRUE\nTrigChan=L1\n", 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        clearLog();
        _gensoft *s = item("FATDAMAGE", {"F1"}, c.keys);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(verify(s, nullptr), c.ok);
        if (*c.log != '\0') {
            EXPECT_TRUE(has(logText(), c.log)) << logText();
        }
    }
    // An invalid gate ID fails the load.
    int r = -1;
    // The trigger ID "a b" holds a space, and the section is refused at load time, so no item
    // exists to verify.
    EXPECT_EQ(load(section("FATDAMAGE", {"F1"}, "SumOnTrigTrue=TRUE\nTrigChan=a b\n"), &r), nullptr);
    EXPECT_EQ(r, 0);
}

TEST_F(Types2, FatigueDamageRates) {
    const std::string stress = "FatigueModel=Basic Stress-Life\nFatigueStrengthCoeff=900\nFatigueStrengthExp=-0.1\n";
    _gensoft *s = item("FATDAMAGE", {"F1"}, stress, "R1");
    ASSERT_NE(s, nullptr);
    // 1000 Hz from F1 divided by the default factor of 100 gives an output rate of 10 Hz.
    EXPECT_EQ(setRate(s, nullptr, 0), 1);
    EXPECT_FLOAT_EQ(s->SampleRate, 10.0f);
    EXPECT_FLOAT_EQ(static_cast<const _fatdamage *>(s->Parms)->InputSampleRate, 1000.0f);
    // A gate at another rate than the input: no rate, refused.
    _gensoft *gated = item("FATDAMAGE", {"F1"}, stress + "SumOnTrigTrue=TRUE\nTrigChan=L100\n", "R2");
    ASSERT_NE(gated, nullptr);
    clearLog();
    // setRate returns 0, leaves the output rate at 0 and logs the trigger-rate message.
    EXPECT_EQ(setRate(gated, nullptr, 0), 0);
    EXPECT_EQ(gated->SampleRate, 0.0f);
    EXPECT_TRUE(has(logText(), "TEXT_BADTRIGRATE")) << logText();
    // With summing on a trigger enabled, UsesChan does report the trigger channel.
    EXPECT_EQ(op2(gated, "UsesChan", reinterpret_cast<intptr_t>("L100")), 1);
    // An input that is not found keeps the input rate.
    _gensoft *lost = item("FATDAMAGE", {"Nowhere"}, stress, "R3");
    ASSERT_NE(lost, nullptr);
    // The rate is preset to 7 so the test can show that setRate keeps it when the input cannot be
    // found, instead of resetting it.
    static_cast<_fatdamage *>(lost->Parms)->InputSampleRate = 7.0f;
    EXPECT_EQ(setRate(lost, nullptr, 0), 1);
    EXPECT_EQ(static_cast<const _fatdamage *>(lost->Parms)->InputSampleRate, 7.0f);
}

// Builds an equivalent-load section with two IDs: the given ID and the same ID with "c" appended.
// Both share one input, and the caller's keys are appended unchanged.
std::string equivSection(const std::string &keys, const char *id = "E1", const char *input = "F1") {
    return std::string("Prefix=EQUIVLOAD\nNumIDs=2\nID_1=") + id + "\nID_2=" + id + "c\nInputChs=1\nInputCh_1=" +
           input + "\n" + keys;
}

TEST_F(Types2, EquivalentLoadSecondOutput) {
    _gensoft *fresh = create("EQUIVLOAD");
    // A fresh item allows two IDs and has separate output properties, with its second output
    // preset to Cycles, counts and a full-scale maximum of 1e7.
    EXPECT_EQ(fresh->MaxIDs, 2);
    EXPECT_EQ(fresh->MultiOutProps, 1);
    const _equivload *fp = static_cast<const _equivload *>(fresh->Parms);
    EXPECT_STREQ(fp->Output2.Type, "Cycles");
    EXPECT_STREQ(fp->Output2.Units, "counts");
    EXPECT_EQ(fp->Output2.FSMax, 1e7f);
    destroy(fresh);

    // ChanDataType_2 is given as 800, but the look-up, the save and the batch below all report 32
    // for the second output.
    _gensoft *s = load(equivSection("Description_2=Closed\nType_2=Count\nUnits_2=cyc\nFS_Min_2=1\nFS_Max_2=50\n"
                                    "ChanDataType_2=800\nSlope=5\nHyst=0.5\n"));
    ASSERT_NE(s, nullptr);
    settleRates();
    // The look-ups give the second ID the second output's properties.
    char *text = nullptr;
    // fn fetches a host function by name as the given pointer type. Each look-up returns nonzero
    // on success and fills the out value for the named ID: "E1c" gets the second output's values
    // and "E1" the first's.
    ASSERT_TRUE(fn<int (*)(const char *, TSharedGlobal *, char **)>("GetChanUnits")("E1c", g_.get(), &text));
    EXPECT_STREQ(text, "cyc");
    ASSERT_TRUE(fn<int (*)(const char *, TSharedGlobal *, char **)>("GetChanUnits")("E1", g_.get(), &text));
    EXPECT_STREQ(text, "N");
    int32_t type = 0;
    ASSERT_TRUE(fn<int (*)(const char *, TSharedGlobal *, int32_t *)>("GetChanDataType")("E1c", g_.get(), &type));
    EXPECT_EQ(type, 32);
    float lo = 0, hi = 0;
    ASSERT_TRUE(fn<int (*)(const char *, TSharedGlobal *, float *, float *)>("GetChanFS")("E1c", g_.get(), &lo, &hi));
    EXPECT_EQ(lo, 1.0f);
    EXPECT_EQ(hi, 50.0f);
    EXPECT_TRUE(has(save(s), "ChanDataType_2=32")) << save(s);
    EXPECT_STREQ(s->SpecText, "F1 [Slope=5 : Hyst=0.5]");
    EXPECT_STREQ(s->Type, "Force");
    // The batch writes the second output's text fields in quotes, then the fields shared by both
    // outputs, then odtype.1 for the second output's data type.
    EXPECT_EQ(batch(s), "PROF_set %ch_E1 Description2 \"Closed\"\nPROF_set %ch_E1 Type2 \"Count\"\n"
                        "PROF_set %ch_E1 Units2 \"cyc\"\nPROF_set %ch_E1 FSMin2 1\nPROF_set %ch_E1 FSMax2 50\n"
                        "PROF_set %ch_E1 Hysteresis 0.5\nPROF_set %ch_E1 Slope 5\n"
                        "PROF_set %ch_E1 DownSampleFactor 100\nPROF_set %ch_E1 StackSize 1024\n"
                        "PROF_set %ch_E1 InputSampleRate 1000\nPROF_set %ch_E1 odtype.1 32\n");
    EXPECT_EQ(filList(s), "    Data Type2      = 32 Bit Float\n    Description2    = Closed\n    Type2           = Count\n"
                          "    Units2          = cyc\n    Full Scale Min2 = 1 cyc\n    Full Scale Max2 = 50 cyc\n"
                          "    Hysteresis      = 0.5 N\n    Damage Slope    = 5\n    DownSampleFactor= 100\n");
    EXPECT_FLOAT_EQ(s->SampleRate, 10.0f);
    // A text the shell would cut refuses the block.
    snprintf(static_cast<_equivload *>(s->Parms)->Output2.Units, QEM_UNITS_SIZE, "%s", "a\"b");
    // wrote is preset to 1 so the test can show that batch clears it when it refuses the block.
    int wrote = 1;
    EXPECT_EQ(batch(s, &wrote), "");
    EXPECT_EQ(wrote, 0);
}

TEST_F(Types2, EquivalentLoadChecks) {
    struct Case {
        const char *keys;
        int loads, ok;
        const char *log;
    };
    // Equal full-scale values load and pass. An inverted pair is refused at load time, so verify
    // is skipped. Slope must lie in 1 to 20 inclusive, hysteresis must be 0 or more, and a factor
    // of 1 fails.
    const Case cases[] = {
        {"FS_Min_2=4\nFS_Max_2=4\n", 1, 1, ""},
        {"FS_Min_2=5\nFS_Max_2=4\n", 0, 0, "[SoftItem_1] [] Invalid Full Scale values (Min > Max)!"},
        {"Slope=1\n", 1, 1, ""},
        {"Slope=20\n", 1, 1, ""},
        {"Slope=0.999\n", 1, 0, "[Slope] <[[TEXT_BAD_DAMAGE_SLOPE]]>Equivalent Load channel <E1> : The Damage Slope must be "
                               "between 1 and 20!"},
        {"Slope=20.001\n", 1, 0, "[Slope] <[[TEXT_BAD_DAMAGE_SLOPE]]>"},
        {"Hyst=0\n", 1, 1, ""},
        {"Hyst=-1\n", 1, 0, "[Hyst] <[[TEXT_BAD_HYST]]>Equivalent Load channel <E1> : Hysteresis level must be 0"},
        {"Factor=1\n", 1, 0, "[Factor] Computed channel <E1> : The Down Sample Factor must be"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        clearLog();
        int r = -1;
        _gensoft *s = load(equivSection(c.keys), &r);
        EXPECT_EQ(r, c.loads);
        // Only a loaded item is settled and verified. The log is still checked for rows that fail
        // the load.
        if (s != nullptr) {
            settleRates();
            EXPECT_EQ(verify(s, nullptr), c.ok);
        }
        if (*c.log != '\0') {
            EXPECT_TRUE(has(logText(), c.log)) << logText();
        }
    }
    // The inverted full scale names no key.
    clearLog();
    load(equivSection("FS_Min_2=5\nFS_Max_2=4\n"));
    EXPECT_FALSE(has(logText(), "[FS_Min_2]")) << logText();
}

// Writes text as bytes to a file under the test temp directory, replacing any earlier file of the
// same name, and returns the full path for use in FileName keys.
std::string writeFile(const std::string &name, const std::string &text) {
    const std::string path = testing::TempDir() + name;
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return path;
}

const char kGoodCal[] = "Meter\nSerial\nDate\nUnits\n10 90\n1 1\n2 2\n\n10 50\n1 1\n2 2\n\n10 20\n1 1\n2 2\n";
const char kGoodFld[] = "Oil\nSAE 30\n40 100\n100 11\n";

TEST_F(Types2, FlowmeterFilesAreNumberedPerList) {
    _tstrList *flow = nullptr, *fluid = nullptr;
    int32_t flowCount = 0, fluidCount = 0;
    // The three items pair paths so that each list sees one repeat. The flow list gets a, a, b and
    // the fluid list gets oil, other, oil. The same path reuses its number, so expect holds 1,1
    // then 1,2 then 2,1. flow and fluid persist across iterations, which makes each list and its
    // count shared by all three items.
    const char *paths[][2] = {{"/pc/a.cal", "/pc/oil.fld"}, {"/pc/a.cal", "/pc/other.fld"}, {"/pc/b.cal", "/pc/oil.fld"}};
    const int32_t expect[][2] = {{1, 1}, {1, 2}, {2, 1}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::string keys = std::string("FileName=") + paths[i][0] + "\nFileName2=" + paths[i][1] + "\n";
        _gensoft *s = item("CATVFLOW", {"F1", "F2"}, keys, ("V" + std::to_string(i)).c_str());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(fn<int32_t (*)(_gensoft *, _tstrList **, int32_t *)>("CATVFLOWFileRef")(s, &flow, &flowCount), 1);
        EXPECT_EQ(fn<int32_t (*)(_gensoft *, _tstrList **, int32_t *)>("CATVFLOWFileRef2")(s, &fluid, &fluidCount), 1);
        const _catvflow *p = static_cast<const _catvflow *>(s->Parms);
        EXPECT_EQ(p->FlowFileNum, expect[i][0]);
        EXPECT_EQ(p->FluidFileNum, expect[i][1]);
        const std::string b = batch(s);
        // The batch names each file by its list number, not by its path: filN.cal for the flow
        // list and filN.fld for the fluid list.
        EXPECT_TRUE(has(b, "FileVesk fil" + std::to_string(expect[i][0]) + ".cal\n")) << b;
        EXPECT_TRUE(has(b, "FileVesk2 fil" + std::to_string(expect[i][1]) + ".fld\n")) << b;
    }
    // Two distinct paths per list give a count of 2 each.
    EXPECT_EQ(flowCount, 2);
    EXPECT_EQ(fluidCount, 2);
    // The lists were built up by the FileRef calls and are released with the host's destroy
    // function.
    fn<void (*)(_tstrList **)>("TStrListDest")(&flow);
    fn<void (*)(_tstrList **)>("TStrListDest")(&fluid);
}

TEST_F(Types2, FlowmeterChecks) {
    const std::string files = "FileName=/pc/a.cal\nFileName2=/pc/b.fld\n";
    struct Case {
        std::vector<std::string> inputs;
        std::string keys;
        int ok;
        const char *log;
    };
    // Pressure correction needs a third input, which cannot be logical. Without it, two inputs are
    // required, and only arithmetic inputs of a supported type are accepted. Each file name key
    // must be present. Without a window no file is opened, so the /pc paths need not exist.
    const Case cases[] = {
        {{"F1", "F2", "L1"}, "DoPressureCorr=0\n" + files, 1, ""},
        {{"F1", "F2", "L1"}, "DoPressureCorr=1\n" + files, 0, "Logical channel <L1> is not a valid input channel!"},
        {{"F1", "I16"}, files, 0, "Arithmetic channel <I16> is an unsupported data type"},
        {{"F1"}, files, 0, "The channel needs 2 input channels!"},
        {{"F1", "F2"}, "DoPressureCorr=1\n" + files, 0, "The channel needs 3 input channels!"},
        {{"F1", "F2"}, "FileName2=/pc/b.fld\n", 0, "[FileName] The Flowmeter Calibration file name is not defined!"},
        {{"F1", "F2"}, "FileName=/pc/a.cal\n", 0, "[FileName2] The Fluid Calibration file name is not defined!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        clearLog();
        _gensoft *s = item("CATVFLOW", c.inputs, c.keys);
        ASSERT_NE(s, nullptr);
        // Without a window nothing is opened.
        EXPECT_EQ(verify(s, nullptr), c.ok);
        if (*c.log != '\0') {
            EXPECT_TRUE(has(logText(), c.log)) << logText();
        }
    }
    // With a window both files are read by the device's rules.
    const std::string cal = writeFile("good.cal", kGoodCal), fld = writeFile("good.fld", kGoodFld);
    const std::string badCal = writeFile("bad.cal", "a\nb\nc\nd\n10 90\n1 1\n2 2\n\n10 50\n1 1\n2 2\n");
    const std::string badFld = writeFile("bad.fld", "Oil\nSAE\n40 100\n40 11\n");
    struct FileCase {
        std::string cal, fld;
        int ok;
        std::string notice;
    };
    const FileCase fileCases[] = {
        {cal, fld, 1, ""},
        {badCal, fld, 0, "File <" + badCal + "> line 12: fewer than 3 curves!"},
        {cal, badFld, 0, "File <" + badFld + "> line 4: the fluid's two temperatures are equal!"},
        {cal, "/nowhere/x.fld", 0, "Could not open computed channel Cat Fluid calibration file </nowhere/x.fld>!"},
    };
    for (const FileCase &c : fileCases) {
        SCOPED_TRACE(c.notice);
        _gensoft *s = item("CATVFLOW", {"F1", "F2"}, "FileName=" + c.cal + "\nFileName2=" + c.fld + "\n", "W1");
        ASSERT_NE(s, nullptr);
        // The notice count is taken before verify, so a failing row must add a new notice, and the
        // last notice carries the expected text.
        const size_t before = host_.notices().size();
        EXPECT_EQ(verify(s, kWindow), c.ok);
        if (!c.ok) {
            ASSERT_GT(host_.notices().size(), before);
            EXPECT_TRUE(has(host_.notices().back().text, c.notice)) << host_.notices().back().text;
        }
    }
}

TEST_F(Types2, FlowmeterPathsAndRates) {
    const std::string longPath = "/" + std::string(1017, 'd') + "/x.cal";
    ASSERT_EQ(longPath.size(), 1024u);
    // The third input repeats F2, so temperature and pressure share one channel, as the spec text
    // shows.
    _gensoft *s = item("CATVFLOW", {"F1", "F2", "F2"},
                       "DoPressureCorr=1\nFileName=" + longPath + "\nFileName2=/pc/fluids/oil.fld\n", "P1");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->SpecText, "F1 [Temp=F2] [Pres=F2] Fluid File=oil.fld Flowmeter File=x.cal");
    EXPECT_STREQ(static_cast<const _catvflow *>(s->Parms)->FileName, longPath.c_str());
    const std::string first = save(s);
    // The saved text without its first line is fed back as keys. Both the save and the listing
    // must match, and the 1024-character path must come back unchanged.
    _gensoft *again = item("CATVFLOW", {"F1", "F2", "F2"}, first.substr(first.find('\n') + 1), "P1");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(save(again), first);
    EXPECT_EQ(filList(again), filList(s));
    EXPECT_STREQ(static_cast<const _catvflow *>(again->Parms)->FileName, longPath.c_str());
    // A file name part too long for the summary text is cut at 255 characters.
    const std::string longName = "/pc/" + std::string(400, 'n') + ".cal";
    _gensoft *cut = item("CATVFLOW", {"F1", "F2"}, "FileName=" + longName + "\nFileName2=/pc/oil.fld\n", "P2");
    ASSERT_NE(cut, nullptr);
    // The 400-character file name pushes the spec text past its limit, and the result is exactly
    // 255 characters long.
    EXPECT_EQ(strlen(cut->SpecText), 255u);
    EXPECT_STREQ(cut->Units, "N");
    // Inputs at two rates: no rate; with a window and no report, silently.
    _gensoft *mixed = item("CATVFLOW", {"F100", "F200"}, "", "P3");
    ASSERT_NE(mixed, nullptr);
    const size_t before = host_.notices().size();
    // F100 and F200 run at different rates. With a window setRate returns 0 and sets the rate to
    // 0, and the notice count stays the same.
    EXPECT_EQ(setRate(mixed, kWindow, 0), 0);
    EXPECT_EQ(mixed->SampleRate, 0.0f);
    EXPECT_EQ(host_.notices().size(), before);
    clearLog();
    // Without a window the same refusal is logged instead.
    EXPECT_EQ(setRate(mixed, nullptr, 0), 0);
    EXPECT_TRUE(has(logText(), "Input channels have inconsistent sample rates.")) << logText();
}

TEST_F(Types2, StateMapperLatchCounts) {
    struct Case {
        const char *period;
        int ok;
        const char *line, *log;
    };
    // The latch count is the period times the 100 Hz rate of F100. For example, 0.006 gives 0.6,
    // which rounds to 1, and 10000 gives 1000000. 10000.01 gives 1000001, just past the limit.
    // 50000000 gives 5e9, and the batch shows 705032704, which is 5e9 minus 2^32, yet verify must
    // still report the limit.
    const Case cases[] = {
        {"0", 1, "LatchCount 0\n", ""},
        {"0.004", 0, "LatchCount 0\n", "The Latch Period of 0.004 secs rounds off to 0.0 secs (based on the sample rate of 100 Hz)!"},
        // float32 0.005 lies just below 0.005.
        {"0.005", 0, "LatchCount 0\n", "rounds off to 0.0 secs"},
        {"0.006", 1, "LatchCount 1\n", ""},
        {"10000", 1, "LatchCount 1000000\n", ""},
        {"10000.01", 0, "LatchCount 1000001\n", "exceeds the limit of 10000 secs (based on the sample rate of 100 Hz)!"},
        // Beyond 32 bits the count must not wrap below the limit.
        {"50000000", 0, "LatchCount 705032704\n", "exceeds the limit of 10000 secs"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.period);
        clearLog();
        _gensoft *s = item("STATEMAP", {"F100"}, std::string("FileName=/pc/map.txt\nLatchPeriod=") + c.period + "\n");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(verify(s, nullptr), c.ok);
        EXPECT_TRUE(has(batch(s), c.line)) << batch(s);
        if (*c.log != '\0') {
            EXPECT_TRUE(has(logText(), c.log)) << logText();
        }
    }
}

TEST_F(Types2, StateMapperChecksAndFiles) {
    // Both setting faults are logged, the latch checks skipped.
    clearLog();
    _gensoft *s = item("STATEMAP", {"F100"}, "LatchPeriod=-1\n");
    ASSERT_NE(s, nullptr);
    // With no FileName and a negative period both faults are logged, and the latch range checks do
    // not run.
    EXPECT_EQ(verify(s, nullptr), 0);
    EXPECT_TRUE(has(logText(), "[FileName] <[[TEXT_STATE_MAPPER_NOFILE]]>")) << logText();
    EXPECT_TRUE(has(logText(), "[LatchPeriod] <[[TEXT_BADLATCHPERIOD]]>")) << logText();
    // UseDefaultOut is on when no key sets it.
    EXPECT_EQ(static_cast<const _statemap *>(s->Parms)->UseDefaultOut, 1);
    // The device maps into float32 only.
    clearLog();
    _gensoft *wide = item("STATEMAP", {"F100"}, "ChanDataType=800\nFileName=/pc/m.txt\n", "S2");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(verify(wide, nullptr), 0);
    EXPECT_TRUE(has(logText(), "[ChanDataType] <[[TEXT_INVALID_COMPCHAN_TYPE]]>")) << logText();
    _gensoft *logical = item("STATEMAP", {"L1"}, "FileName=/pc/m.txt\n", "S3");
    ASSERT_NE(logical, nullptr);
    EXPECT_EQ(verify(logical, nullptr), 0);
    // No rate yet: the latch checks wait.
    _gensoft *lost = item("STATEMAP", {"Nowhere"}, "FileName=/pc/m.txt\nLatchPeriod=0.001\n", "S4");
    ASSERT_NE(lost, nullptr);
    // The missing input leaves the rate at 0. A 0.001 s period, which would round to 0 at 100 Hz,
    // therefore passes verify.
    EXPECT_EQ(lost->SampleRate, 0.0f);
    EXPECT_EQ(verify(lost, nullptr), 1);
    // Map files are shared per list.
    _tstrList *maps = nullptr;
    int32_t count = 0;
    auto ref = fn<int32_t (*)(_gensoft *, _tstrList **, int32_t *)>("STATEMAPFileRef");
    _gensoft *a = item("STATEMAP", {"F1"}, "FileName=/pc/a.txt\n", "M1");
    _gensoft *b = item("STATEMAP", {"F1"}, "FileName=/pc/a.txt\n", "M2");
    _gensoft *c = item("STATEMAP", {"F1"}, "FileName=/pc/c.txt\n", "M3");
    // Each item is registered in the shared maps list. a and b share a path and get number 1,
    // while c gets 2, so the count ends at 2.
    for (_gensoft *m : {a, b, c})
        EXPECT_EQ(ref(m, &maps, &count), 1);
    EXPECT_EQ(static_cast<const _statemap *>(a->Parms)->MapFileNum, 1);
    EXPECT_EQ(static_cast<const _statemap *>(b->Parms)->MapFileNum, 1);
    EXPECT_EQ(static_cast<const _statemap *>(c->Parms)->MapFileNum, 2);
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(has(batch(c), "PROF_set %ch_M3 FileVesk fil2.smb\n")) << batch(c);
    fn<void (*)(_tstrList **)>("TStrListDest")(&maps);
    EXPECT_STREQ(c->SpecText, "F1 File=/pc/c.txt");
    EXPECT_EQ(filList(c), "    Map FileName    = /pc/c.txt\n    Use Default Out = Yes\n    Default Out     = 0\n"
                          "    Latch Period    = 0 (secs)\n");
}

TEST_F(Types2, IntegratorOptionsAndLimits) {
    struct Case {
        const char *input;
        std::string keys;
        int ok;
        const char *log;
    };
    // For integer inputs (U32, I32) the exceed value must be a positive whole number, and its text
    // is judged as well, so "2.0" fails. For F1 any positive value passes. Reset on exceed
    // together with a trigger option is reported as a conflicting option instead of a bad limit. A
    // triggered reset accepts only After True-False Edge. A reset with no trigger logs both the
    // empty key and an undefined empty channel.
    const Case cases[] = {
        {"U32", "ResetOnSumExceed=TRUE\nSumExceedValue=10.5\n", 0, "[SumExceedValue] <[[TEXT_SUMER_EXCEED_BAD_INT]]>"},
        {"U32", "ResetOnSumExceed=TRUE\nSumExceedValue=10\n", 1, ""},
        {"U32", "ResetOnSumExceed=TRUE\nSumExceedValue=0\n", 0, "[SumExceedValue] <[[TEXT_SUMER_EXCEED_NOT_POS]]>"},
        {"I32", "ResetOnSumExceed=TRUE\nSumExceedValue=-4\n", 0, "[SumExceedValue] <[[TEXT_SUMER_EXCEED_NOT_POS]]>"},
        {"I32", "ResetOnSumExceed=TRUE\nSumExceedValue=2.0\n", 0, "[SumExceedValue] <[[TEXT_SUMER_EXCEED_BAD_INT]]>"},
        {"F1", "ResetOnSumExceed=TRUE\nSumExceedValue=0.001\n", 1, ""},
        {"F1", "ResetOnSumExceed=TRUE\nSumExceedValue=-1\n", 0, "[SumExceedValue] <[[TEXT_SUMER_EXCEED_NOT_POS]]>"},
        // The limit is not judged beside a trigger option.
        {"F1", "ResetOnSumExceed=TRUE\nSumExceedValue=-1\nSumOnTrigTrue=TRUE\nTrigChan=L1\n", 0,
         "[ResetOnSumExceed] <[[TEXT_SUMER_EXCEED_RESET_OPT]]>"},
        {"F1", "SumOnTrigTrue=TRUE\nResetEnable=TRUE\nTrigChan=L1\nTrigCond=When True\n", 0,
         "[TrigCond] <[[TEXT_SUMER_INTEGRATE_RESET]]>The Integrator Reset Mode is limited to the <After True-False Edge>"},
        {"F1", "SumOnTrigTrue=TRUE\nResetEnable=TRUE\nTrigChan=L1\nTrigCond=After True-False Edge\n", 1, ""},
        {"F1", "ResetEnable=TRUE\n", 0, "[TrigChan] <[[TEXT_SUMER_TRIGGER_EMPTY]]>"},
        {"F1", "ResetEnable=TRUE\n", 0, "Integrator computed channel <C1> : Trigger channel <> is not defined!"},
        {"F1", "SumOnTrigTrue=TRUE\nTrigChan=F2\n", 0, "Trigger channel <F2> is not a logical channel!"},
        {"I16", "", 0, "Arithmetic channel <I16> is an unsupported data type"},
        {"L1", "", 0, "Logical channel <L1> is not a valid input channel!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input + (" " + c.keys));
        clearLog();
        _gensoft *s = item("SUMER", {c.input}, c.keys);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(verify(s, nullptr), c.ok);
        if (*c.log != '\0') {
            EXPECT_TRUE(has(logText(), c.log)) << logText();
        }
    }
    // An invalid condition fails the load only when the reset reads it.
    clearLog();
    int r = -1;
    EXPECT_EQ(load(section("SUMER", {"F1"}, "ResetEnable=TRUE\nTrigChan=L1\nTrigCond=Rising\n"), &r), nullptr);
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(has(logText(), "[TrigCond] Trigger condition <Rising> is invalid!")) << logText();
    // Without ResetEnable the same bad condition is not read, and the item loads.
    EXPECT_NE(item("SUMER", {"F1"}, "TrigCond=Rising\n", "C2"), nullptr);
}

TEST_F(Types2, IntegratorOutputTypeAndLines) {
    _gensoft *s = item("SUMER", {"I32"}, "ResetOnSumExceed=TRUE\nSumExceedValue=10\n", "N1");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->SpecText, "I32 [Reset on Sum Exceeds <10>]");
    EXPECT_EQ(verify(s, nullptr), 1);
    // The I32 input gives the output type 800, and the batch sends DoDoubleSum 1 with no key
    // setting it.
    EXPECT_EQ(s->ChanDataType, 800);
    EXPECT_EQ(batch(s), "PROF_set %ch_N1 InitialValue 0\nPROF_set %ch_N1 ScaleFactor 1\nPROF_set %ch_N1 ResetEnable 0\n"
                        "PROF_set %ch_N1 SumOnTrue 0\nPROF_set %ch_N1 ResetOnExceed 1\n"
                        "PROF_set %ch_N1 SumExceedValue 10\nPROF_set %ch_N1 DoDoubleSum 1\n");
    _gensoft *f = item("SUMER", {"F1"}, "ScaleFactor=0.5\nResetEnable=TRUE\nTrigChan=L1\nTrigCond=On False-True Edge\n",
                       "N2");
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->SpecText, "F1 ScaleFactor=0.5 [DoDoubleSum] [Reset on L1]");
    // The reset node is taken from the trigger's output, and On False-True Edge is sent as
    // TriggerMode 2.
    EXPECT_TRUE(has(batch(f), "PROF_set %ch_N2 bnode (PROF_get %ch_L1 onode.0)\nPROF_set %ch_N2 TriggerMode 2\n"))
        << batch(f);
    EXPECT_EQ(filList(f), "    Initial Value   = 0 Units?\n    Scale Factor    = 0.5\n    Triggered Reset = TRUE\n"
                          "    Reset Sum Exceed= FALSE\n    Triggered Sum   = FALSE\n    Trigger Chan    = L1\n"
                          "    Trigger Cond    = On False-True Edge\n    Do Double Sum   = TRUE\n");
    EXPECT_EQ(op2(f, "UsesChan", reinterpret_cast<intptr_t>("L1")), 1);
    // A trigger at another rate.
    _gensoft *slow = item("SUMER", {"F1"}, "SumOnTrigTrue=TRUE\nTrigChan=L100\n", "N3");
    ASSERT_NE(slow, nullptr);
    // The trigger L100 runs at a different rate from F1, so setRate returns 0 and leaves the rate
    // at 0.
    EXPECT_EQ(setRate(slow, nullptr, 0), 0);
    EXPECT_EQ(slow->SampleRate, 0.0f);
    // A limit that is not one decimal number never reaches the shell.
    for (const char *limit : {"10 20", "10)", "1e5x", "\"5\""}) {
        SCOPED_TRACE(limit);
        _gensoft *odd = item("SUMER", {"F1"}, std::string("ResetOnSumExceed=TRUE\nSumExceedValue=") + limit + "\n", "N4");
        ASSERT_NE(odd, nullptr);
        int wrote = 1;
        EXPECT_EQ(batch(odd, &wrote), "");
        EXPECT_EQ(wrote, 0);
    }
}

TEST_F(Types2, PulseCounter) {
    _gensoft *fresh = create("PULSE");
    EXPECT_EQ(static_cast<const _pulse *>(fresh->Parms)->Factor, 100);
    destroy(fresh);
    // The default factor follows the master rate: 100000 Hz gives 100 and 128000 Hz gives 128. The
    // rate is then put back to 100000 so the items below are made under it.
    g_->MasterSampleRate = 128000.0f;
    fresh = create("PULSE");
    EXPECT_EQ(static_cast<const _pulse *>(fresh->Parms)->Factor, 128);
    destroy(fresh);
    g_->MasterSampleRate = 100000.0f;

    struct Case {
        const char *input, *keys;
        int ok;
        const char *log;
    };
    // A factor below 10 fails, with or without a key. MinFreq must lie in 0.001 to 1 Hz inclusive,
    // and a CalScale of 0 fails. Only logical inputs are valid.
    const Case cases[] = {
        {"L1", "", 0, "[Factor] <[[TEXT_PULSE_BAD_RATE_FACTOR]]>"},
        {"L1", "Factor=9\n", 0, "[Factor] <[[TEXT_PULSE_BAD_RATE_FACTOR]]>"},
        {"L1", "Factor=10\n", 1, ""},
        {"L1", "Factor=10\nMinFreq=0.001\n", 1, ""},
        {"L1", "Factor=10\nMinFreq=1\n", 1, ""},
        {"L1", "Factor=10\nMinFreq=0.0005\n", 0, "[MinFreq] <[[TEXT_PULSE_MIN_FREQ_OUT]]>The Min Freq Limit is not within "
                                                 "the required limits of 0.001 to 1 Hz!"},
        {"L1", "Factor=10\nMinFreq=1.5\n", 0, "[MinFreq] <[[TEXT_PULSE_MIN_FREQ_OUT]]>"},
        {"L1", "Factor=10\nCalScale=0\n", 0, "[CalScale] <[[TEXT_PULSE_CAL_SCALE_ZERO]]>"},
        // 100 Hz allows at most 1 Hz; 0.6 passes there, so use a tighter input.
        {"L100", "Factor=10\nMinFreq=1\n", 1, ""},
        {"F1", "Factor=10\n", 0, "Arithmetic channel <F1> is not a valid input channel!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        clearLog();
        _gensoft *s = item("PULSE", {c.input}, c.keys);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(verify(s, nullptr), c.ok);
        if (*c.log != '\0') {
            EXPECT_TRUE(has(logText(), c.log)) << logText();
        }
    }
    _gensoft *s = item("PULSE", {"L1"}, "Factor=100\nMinFreq=0.5\nCalScale=2\n", "P1");
    ASSERT_NE(s, nullptr);
    EXPECT_FLOAT_EQ(s->SampleRate, 10.0f);
    // ResetCount 2000 is what 10 Hz over 0.5 Hz times the factor of 100 gives.
    EXPECT_EQ(batch(s), "PROF_set %ch_P1 Factor 100\nPROF_set %ch_P1 CalScale 2\nPROF_set %ch_P1 ResetCount 2000\n");
    EXPECT_STREQ(s->SpecText, "L1@100 [MinFreq=0.5]");
    EXPECT_EQ(filList(s), "    Decimate Factor = 100\n    Cal Scale       = 2\n    Min Freq Limit  = 0.5 Hz\n");
    // The device refuses a reset count of 0; one beyond 32 bits would arrive cut.
    static_cast<_pulse *>(s->Parms)->MinFreq = 1e-9f;
    int wrote = 1;
    EXPECT_EQ(batch(s, &wrote), "");
    EXPECT_EQ(wrote, 0);
    // With the output rate at 0 the count comes to 0, which is also refused.
    s->SampleRate = 0.0f;
    static_cast<_pulse *>(s->Parms)->MinFreq = 0.5f;
    EXPECT_EQ(batch(s, &wrote), "");
    EXPECT_EQ(wrote, 0);
}

TEST_F(Types2, PulseMinimumFrequencyByInputRate) {
    // A logical input at 50 Hz: the limit is 0.5 Hz, and the other checks still run.
    chan("L100")->SampleRate = 50.0f;
    clearLog();
    _gensoft *s = item("PULSE", {"L100"}, "Factor=9\nMinFreq=0.6\n");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(verify(s, nullptr), 0);
    EXPECT_TRUE(has(logText(), "[MinFreq] <[[TEXT_PULSE_BAD_MIN_FREQ]]>Pulse computed channel <C1> : Based on the input "
                               "channel sample rate of 50 Hz, the Min Freq Limit cannot exceed 0.5 Hz!"))
        << logText();
    EXPECT_TRUE(has(logText(), "[Factor] <[[TEXT_PULSE_BAD_RATE_FACTOR]]>")) << logText();
}

TEST_F(Types2, DirectionalVelocity) {
    struct Case {
        std::vector<std::string> inputs;
        const char *keys;
        int ok;
        const char *log;
    };
    // Rollover checking requires the second input, the speed channel, to be I32. Without the
    // check, F2 and even an undefined second input pass. The first input must be an arithmetic
    // type other than I32 or I16. Two inputs are required.
    const Case cases[] = {
        {{"F1", "F2"}, "ChkRollover=1\n", 0, "[ChkRollover] Directional Velocity computed channel <C1> : The data type of "
                                             "the Speed Channel <F2> is not the required Int32 data type!"},
        {{"F1", "I32"}, "ChkRollover=1\n", 1, ""},
        {{"F1", "F2"}, "ChkRollover=0\n", 1, ""},
        {{"F1", "I32"}, "", 1, ""},
        {{"L1", "F2"}, "", 0, "Logical channel <L1> is not a valid input channel!"},
        {{"F1", "I16"}, "", 0, "Arithmetic channel <I16> is an unsupported data type"},
        {{"I32", "F2"}, "", 0, "Arithmetic channel <I32> is an unsupported data type"},
        {{"F1"}, "", 0, "The channel needs 2 input channels!"},
        {{"F1", "Gone"}, "ChkRollover=1\n", 0, "Input channel is not defined."},
        {{"F1", "Gone"}, "ChkRollover=0\n", 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.inputs[0] + " " + c.keys);
        clearLog();
        _gensoft *s = item("SGNSPEED", c.inputs, c.keys);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(verify(s, nullptr), c.ok);
        if (*c.log != '\0') {
            EXPECT_TRUE(has(logText(), c.log)) << logText();
        }
    }
    _gensoft *s = item("SGNSPEED", {"I16", "I32"}, "ChkRollover=1\n", "V1");
    ASSERT_NE(s, nullptr);
    // The output takes its data type and units from the first input, I16, and the spec shows the
    // second input as the sign channel.
    EXPECT_EQ(s->ChanDataType, 784);
    EXPECT_STREQ(s->Units, "Nm");
    EXPECT_STREQ(s->SpecText, "I16 [Sign=I32]");
    EXPECT_EQ(batch(s), "PROF_set %ch_V1 Chk_Rollover 1\n");
    EXPECT_EQ(filList(s), "    Check Rollover  = TRUE\n");
    // Inputs at two rates give no rate, as for the other types of several inputs.
    _gensoft *mixed = item("SGNSPEED", {"F100", "F200"}, "", "V2");
    ASSERT_NE(mixed, nullptr);
    // The rate is preset to 7 so the test can show that the refusal resets it to 0.
    mixed->SampleRate = 7.0f;
    clearLog();
    EXPECT_EQ(setRate(mixed, nullptr, 0), 0);
    EXPECT_EQ(mixed->SampleRate, 0.0f);
    EXPECT_TRUE(has(logText(), "Computed channel <V2> : Input channels have inconsistent sample rates.")) << logText();
}

// Init, Load, Save, Load, Save gives the same section twice.
TEST_F(Types2, SaveLoadSaveIsStable) {
    struct Case {
        const char *prefix;
        std::vector<std::string> inputs;
        std::string keys;
    };
    // Each row is loaded, saved, loaded again from that save and saved again. The two saves,
    // batches, listings and spec texts must match. The rows cover every type's optional keys,
    // including a path with a space.
    const Case cases[] = {
        {"ANOM_DETECT", {"F1"}, "ActiveBitMap=15\nFlatLineGate=0.5\nDriftGate=2\nLimit_Max=8\nLimit_Min=-8\n"
                                "Kurtosis_Max=4.5\nFactor=250\n"},
        {"ANOM_DETECT", {"F1"}, "ActiveBitMap=2\nDriftGate=0.125\n"},
        {"TIMEBASE", {"F1"}, "Lag=FALSE\nShiftCount=17\n"},
        {"TIMECHAN", {"F1"}, "ChanDataType=32\nDoDoubleSum=FALSE\n"},
        {"TIMECHAN", {"F1"}, ""},
        {"FATDAMAGE", {"F1"}, "FatigueModel=Basic Stress-Life\nHyst=0.25\nFatigueStrengthCoeff=800\n"
                              "FatigueStrengthExp=-0.125\nEnduranceLimit=12\nOutputUnits=percent life\n"
                              "SumOnTrigTrue=TRUE\nTrigChan=L1\nFactor=20\n"},
        {"FATDAMAGE", {"F1"}, "FatigueModel=Basic Strain-Life\nElasticModulus=2e5\nFatigueDuctilityExp=-0.5\n"},
        {"STATEMAP", {"F1"}, "FileName=/pc/x y/map.txt\nUseDefaultOut=0\nDefaultOut=2.5\nLatchPeriod=0.25\n"},
        {"SUMER", {"F1"}, "InitialValue=3\nScaleFactor=0.25\nResetEnable=TRUE\nSumOnTrigTrue=TRUE\nTrigChan=L1\n"
                          "TrigCond=After True-False Edge\nDoDoubleSum=FALSE\n"},
        {"SUMER", {"U32"}, "ResetOnSumExceed=TRUE\nSumExceedValue=77\n"},
        {"PULSE", {"L1"}, "Factor=50\nCalScale=-2\nMinFreq=0.25\n"},
        {"SGNSPEED", {"F1", "I32"}, "ChkRollover=1\n"},
    };
    // EQUIVLOAD has two IDs: its sections are built whole.
    for (const char *keys : {"Description_2=Cyc count\nType_2=Cycles\nUnits_2=counts\nFS_Max_2=1e+07\nSlope=7.5\n",
                             "Hyst=0.125\nFactor=40\n"}) {
        // Its two-ID header is rebuilt by equivSection. Only the part of the save from
        // ChanDataType_2 on is reused as keys, so the save must contain that key.
        _gensoft *s = load(equivSection(keys, "Q1"));
        ASSERT_NE(s, nullptr);
        const std::string first = save(s);
        _gensoft *again = load(equivSection(first.substr(first.find("ChanDataType_2")), "Q1"));
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(save(again), first);
        EXPECT_EQ(batch(again), batch(s));
        EXPECT_EQ(filList(again), filList(s));
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prefix + (" " + c.keys));
        _gensoft *s = item(c.prefix, c.inputs, c.keys, "K1");
        ASSERT_NE(s, nullptr);
        const std::string first = save(s);
        // The save's first line is dropped and the rest is reused as keys. A data type other than
        // 288 is added as a key, so the reloaded item is built with the same type.
        std::string again_keys = first.substr(first.find('\n') + 1);
        if (s->ChanDataType != 288)
            again_keys += "ChanDataType=" + std::to_string(s->ChanDataType) + "\n";
        _gensoft *again = item(c.prefix, c.inputs, again_keys, "K1");
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(save(again), first);
        EXPECT_EQ(batch(again), batch(s));
        EXPECT_EQ(filList(again), filList(s));
        EXPECT_STREQ(again->SpecText, s->SpecText);
    }
}

} // namespace
