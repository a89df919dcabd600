// Histogram bin definitions and the four histogram data modes, called by name.
#include "data_fixture.h"

namespace datatest {
namespace hist_host_test {

// Adds a log lookup to the fixture for the histogram load tests.
class Hist : public DataFixture {
protected:
    // True when the log names the entry as "[section] [key]", the form load errors use to point at
    // the offending line; section defaults to DataItem_1.
    bool logHas(const char *key, const char *section = "DataItem_1") {
        const std::string log = logText();
        return log.find(std::string("[") + section + "] [" + key + "]") != std::string::npos;
    }
};

// One load case: the lines fed to Load, its expected result, and for failures the message key and
// the entry key the log must point at.
struct LoadCase {
    const char *name;
    const char *prefix;
    std::vector<std::string> inputs;
    const char *lines;
    int expect;
    const char *message; // in the log, or null for none
    const char *key;     // of that error
};

TEST_F(Hist, LoadCases) {
    // Low must be below high: 4/5 loads, 5/5 and an infinite low fail, and with no bounds the
    // failure points at HiHistBound_1. Mode names must match case. User edges must rise strictly,
    // so 0 1 1 2 fails at D0_UBB2 and nan fails at D0_UBB1. 600 even bins fail for range-mean and
    // To-From but load in Range Only; 257 user bins fail, as do 0 bins.
    const LoadCase cases[] = {
        {"range only, no bounds", "RANFLW", {"F1", "F2"}, "Mode=Range Only\nBinType=Evenly Divided\n", 0,
         "TEXT_HISTMINGEMAX", "HiHistBound_1"},
        {"mode other case", "RANFLW", {"F1"}, "Mode=range only\nBinType=Nonsense\n", 0, "TEXT_BADHISTMODE", "Mode"},
        {"bad bin type", "RANFLW", {"F1"}, "BinType=Even\n", 0, "TEXT_BADHISTBINTYPE", "BinType"},
        {"negative hyst", "RANFLW", {"F1"}, "Hyst=-1\nLoHistBound_1=0\nHiHistBound_1=1\n", 0, "TEXT_BADHYST", "Hyst"},
        {"nan hyst", "RANFLW", {"F1"}, "Hyst=nan\nLoHistBound_1=0\nHiHistBound_1=1\n", 0, "TEXT_BADHYST", "Hyst"},
        {"inf bound", "RANFLW", {"F1"}, "LoHistBound_1=-inf\nHiHistBound_1=1\n", 0, "TEXT_HISTMINGEMAX",
         "LoHistBound_1"},
        {"5/5 bounds", "TAL_1D", {"F1"}, "LoHistBound_1=5\nHiHistBound_1=5\n", 0, "TEXT_HISTMINGEMAX",
         "HiHistBound_1"},
        {"4/5 bounds", "TAL_1D", {"F1"}, "LoHistBound_1=4\nHiHistBound_1=5\n", 1, nullptr, nullptr},
        {"no inputs", "TAL_1D", {}, "", 1, nullptr, nullptr},
        {"edges 0 1 1 2", "TAL_1D", {"F1"},
         "BinType=User Defined\nNumBins=3\nD0_UBB0=0\nD0_UBB1=1\nD0_UBB2=1\nD0_UBB3=2\n", 0,
         "TEXT_USERDEF_BIN_LESS_PREV", "D0_UBB2"},
        {"edge nan", "TAL_1D", {"F1"}, "BinType=User Defined\nNumBins=1\nD0_UBB0=0\nD0_UBB1=nan\n", 0,
         "TEXT_USERDEF_BIN_LESS_PREV", "D0_UBB1"},
        {"600 range-mean", "RANFLW", {"F1"}, "NumBins=600\n", 0, "TEXT_EVENBINLIMITS", "NumBins"},
        {"600 to-from", "PVMATR", {"F1"}, "Mode=To-From\nNumBins=600\n", 0, "TEXT_EVENBINLIMITS", "NumBins"},
        {"600 range only", "RANFLW", {"F1"}, "Mode=Range Only\nNumBins=600\nLoHistBound_1=0\nHiHistBound_1=1\n", 1,
         nullptr, nullptr},
        {"257 user", "RANFLW", {"F1"}, "Mode=Range Only\nBinType=User Defined\nNumBins=257\n", 0,
         "TEXT_USERBINLIMITS", "NumBins"},
        {"0 bins", "TAL_1D", {"F1"}, "NumBins=0\n", 0, "TEXT_EVENBINLIMITS", "NumBins"},
        {"timlev 3x9998", "TIMLEV", {"F1", "F2", "I16"}, "NumBins.0=9998\nNumBins.1=9998\nNumBins.2=9998\n", 0,
         "100,000,000", "NumBins"},
        {"timlev 4647 2149 428", "TIMLEV", {"F1", "F2", "I16"}, "NumBins.0=4647\nNumBins.1=2149\nNumBins.2=428\n", 0,
         "TEXT_TIMLEV_BINLIMIT", "NumBins"},
        {"timlev 2x9998", "TIMLEV", {"F1", "F2"},
         "NumBins.0=9998\nNumBins.1=9998\nLoHistBound_1=0\nHiHistBound_1=1\nLoHistBound_2=0\nHiHistBound_2=1\n", 1,
         nullptr, nullptr},
        {"timlev dim over", "TIMLEV", {"F1", "F2"}, "NumBins.0=10\nNumBins.1=10001\n", 0, "TEXT_TIMLEV_NUMBINS",
         "NumBins"},
        {"timlev 7 inputs", "TIMLEV", {"F1", "F2", "F1", "F2", "F1", "F2", "F1"}, "", 0, "TEXT_TIMLEV_TOOMANY",
         "NumInputChs"},
    };
    // In the TIMLEV rows, 9998 per dimension loads for two inputs (99,960,004 bins), while three
    // give about 9.99e11 and must cite 100,000,000. 4647·2149·428 = 4,274,180,484 must draw
    // TEXT_TIMLEV_BINLIMIT, and one dimension of 10001 or seven inputs are refused.
    for (const LoadCase &c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        _gendata *d = create(c.prefix, c.inputs);
        // A distinct SpecText before load shows that a failed load leaves it untouched.
        snprintf(d->SpecText, DATA_SPECTEXT_SIZE, "%s", "before");
        EXPECT_EQ(load(d, c.lines), c.expect);
        if (c.message != nullptr) {
            EXPECT_NE(logText().find(c.message), std::string::npos) << logText();
            EXPECT_TRUE(logHas(c.key)) << logText();
            EXPECT_STREQ(d->SpecText, "before");
        } else {
            // A successful load must log nothing at all.
            EXPECT_EQ(logText(), "");
        }
    }
}

// A refused Mode ends the load, so the bad BinType on the next line is never reported.
TEST_F(Hist, BadModeStopsBeforeTheBinType) {
    _gendata *d = create("RANFLW", {"F1"});
    EXPECT_EQ(load(d, "Mode=range only\nBinType=Nonsense\n"), 0);
    EXPECT_EQ(logText().find("TEXT_BADHISTBINTYPE"), std::string::npos);
}

// TIMLEV takes a missing or zero NumBins.N from NumBins, here 30 for both dimensions; with neither
// key it uses 10 per dimension.
TEST_F(Hist, TimlevBinCountFallback) {
    _gendata *d = create("TIMLEV", {"F1", "F2"});
    ASSERT_EQ(load(d, "NumBins.0=0\nNumBins=30\nLoHistBound_1=0\nHiHistBound_1=1\nLoHistBound_2=0\nHiHistBound_2=1\n"),
              1);
    EXPECT_NE(saveLines(d).find("NumBins.0=30\nNumBins.1=30\n"), std::string::npos) << saveLines(d);
    _gendata *e = create("TIMLEV", {"F1", "F2"});
    ASSERT_EQ(load(e, "LoHistBound_1=0\nHiHistBound_1=1\nLoHistBound_2=0\nHiHistBound_2=1\n"), 1);
    EXPECT_NE(saveLines(e).find("NumBins.0=10\nNumBins.1=10\n"), std::string::npos);
    EXPECT_STREQ(e->SpecText, "Bins=10 10 [Equally Spaced]");
}

// Memory for each mode and bin setup. Every input gets bounds 0..1 so each load passes, and only
// mode, bins and input count change the byte count.
TEST_F(Hist, MemoryTable) {
    struct Case {
        const char *name, *prefix;
        int inputs;
        const char *lines;
        uint32_t bytes;
    } cases[] = {
        {"ranflw range-mean", "RANFLW", 2, "", 9344},
        {"ranflw range only", "RANFLW", 2, "Mode=Range Only\n", 8288},
        {"pvmatr range-mean", "PVMATR", 2, "", 1152},
        {"pvmatr range only", "PVMATR", 2, "Mode=Range Only\n", 96},
        {"timlev 10 20 5", "TIMLEV", 3, "NumBins.0=10\nNumBins.1=20\nNumBins.2=5\n", 7392},
        {"ranflw 256 x 500", "RANFLW", 256, "NumBins=500\n", 259100672},
        {"timlev at limit", "TIMLEV", 2, "NumBins.0=9998\nNumBins.1=9998\n", 400000000},
        {"timlev no inputs", "TIMLEV", 0, "", 4},
        {"tal_1d", "TAL_1D", 2, "", 96},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> inputs;
        std::string lines = c.lines;
        // Inputs alternate F1, F2, F1, and so on, with LoHistBound_i and HiHistBound_i numbered
        // from 1; three inputs add bounds 1 to 3.
        for (int i = 0; i < c.inputs; ++i) {
            inputs.push_back(i % 2 ? "F2" : "F1");
            lines += "LoHistBound_" + std::to_string(i + 1) + "=0\nHiHistBound_" + std::to_string(i + 1) + "=1\n";
        }
        _gendata *d = create(c.prefix, inputs);
        ASSERT_EQ(load(d, lines), 1) << logText();
        EXPECT_EQ(memory(d), c.bytes);
    }
}

// Each record must load, give the expected spec text and reload from its own saved lines into an
// identical record. A Copy must then own its data and keep working after the source is destroyed.
TEST_F(Hist, RoundTripsAndSpecTexts) {
    struct Case {
        const char *prefix;
        std::vector<std::string> inputs;
        const char *lines;
        const char *spec;
    } cases[] = {
        {"RANFLW", {"F1", "F2"},
         "Hyst=0.5\nMode=Range Only\nNumBins=12\nLoHistBound_1=-1\nHiHistBound_1=2.5\nLoHistBound_2=0\n"
         "HiHistBound_2=3\nPCMStorage=7\n",
         "Hyst=0.5  Bins=12 [Equally Spaced] [PC Card]"},
        {"RANFLW", {"F1"}, "BinType=User Defined\nNumBins=2\nD0_UBB0=0\nD0_UBB1=1\nD0_UBB2=2\nD1_UBB0=-1\n"
                           "D1_UBB1=0\nD1_UBB2=1e+06\nAccumulateRuns=1\n",
         "Hyst=0  Bins=2 [User Defined] [Accumulate]"},
        {"PVMATR", {"F1"}, "Mode=To-From\nLoHistBound_1=0\nHiHistBound_1=1\n", "Hyst=0  Bins=10 [Equally Spaced]"},
        {"TAL_1D", {"F1"}, "BinType=User Defined\nNumBins=1\nD0_UBB0=0\nD0_UBB1=1\n", "Bins=1 [User Defined]"},
        {"TIMLEV", {"F1", "F2", "I16"},
         "BinType=User Defined\nNumBins.0=1\nNumBins.1=2\nNumBins.2=1\nD0_UBB0=0\nD0_UBB1=1\nD1_UBB0=0\n"
         "D1_UBB1=1\nD1_UBB2=3\nD2_UBB0=5\nD2_UBB1=6\n",
         "Bins=1 2 1 [User Defined]"},
    };
    // Spec texts seen here: Hyst first for the modes that have it, then Bins with one count per
    // TIMLEV dimension, then the bin type. [PC Card] follows for any nonzero PCMStorage such as 7,
    // and [Accumulate] when AccumulateRuns is set.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prefix);
        _gendata *d = create(c.prefix, c.inputs);
        ASSERT_EQ(load(d, c.lines), 1) << logText();
        EXPECT_STREQ(d->SpecText, c.spec);
        const std::string first = save(d);
        _gendata *e = create(c.prefix, c.inputs);
        // Loading saveLines(d) into a fresh record is the round trip; every output of e must then
        // match d.
        ASSERT_EQ(load(e, saveLines(d)), 1) << logText();
        EXPECT_EQ(save(e), first);
        EXPECT_EQ(batch(e), batch(d));
        EXPECT_EQ(filList(e), filList(d));
        EXPECT_STREQ(e->SpecText, d->SpecText);
        // A copy owns its arrays: it outlives the source.
        _gendata *copy = static_cast<_gendata *>(calloc(1, sizeof(_gendata)));
        // Copy is handed a byte copy of the source first, as in GenData's copy test, and must then
        // give copy its own arrays.
        memcpy(copy, d, sizeof *copy);
        ASSERT_EQ(op2(d, "Copy", reinterpret_cast<intptr_t>(copy)), 1);
        const std::string before = batch(d);
        // d leaves made_ before its explicit destroy and copy takes its place, so made_ lists only
        // live records.
        made_.erase(std::find(made_.begin(), made_.end(), d));
        destroy(d);
        made_.push_back(copy);
        EXPECT_EQ(batch(copy), before);
        EXPECT_EQ(save(copy), first);
    }
}

TEST_F(Hist, BatchLines) {
    // Turns on descriptive labels, which the batch output shows as LabelDesc 1.
    g_->UseDescLabel = 1;
    _gendata *d = create("RANFLW", {"F1"});
    ASSERT_EQ(load(d, "Hyst=0.25\nBinType=User Defined\nNumBins=1\nD0_UBB0=0\nD0_UBB1=1\nD1_UBB0=2\nD1_UBB1=3\n"
                      "PCMStorage=1\n"),
              1);
    int r = 0;
    // User-defined bins print BinType 2 and every edge as UBB<dimension>.<index>. Range-mean on
    // one input still has two edge dimensions and is labelled Cycles.
    EXPECT_EQ(batch(d, &r), "PROF_set %dm_DM1 NumBins 1\n"
                            "PROF_set %dm_DM1 BinType 2\n"
                            "PROF_set %dm_DM1 UBB0.0 0\n"
                            "PROF_set %dm_DM1 UBB0.1 1\n"
                            "PROF_set %dm_DM1 UBB1.0 2\n"
                            "PROF_set %dm_DM1 UBB1.1 3\n"
                            "PROF_set %dm_DM1 Hysteresis 0.25\n"
                            "PROF_set %dm_DM1 HistType 1\n"
                            "PROF_set %dm_DM1 StackSize 1024\n"
                            "PROF_set %dm_DM1 PCMStorage 1\n"
                            "PROF_set %dm_DM1 AccumulateRuns 0\n"
                            "PROF_set %dm_DM1 Dim1Label Cycles\n"
                            "PROF_set %dm_DM1 Dim1Units \"\"\n"
                            "PROF_set %dm_DM1 LabelDesc 1\n");
    EXPECT_EQ(r, 1);

    _gendata *t = create("TIMLEV", {"F1", "F2", "I16"});
    ASSERT_EQ(load(t, "NumBins.0=10\nNumBins.1=20\nNumBins.2=5\nLoHistBound_1=0\nHiHistBound_1=1\nLoHistBound_2=-2\n"
                      "HiHistBound_2=2\nLoHistBound_3=0\nHiHistBound_3=9\n"),
              1);
    // TIMLEV with even bins prints BinType 1 and, for each dimension, NumBins, HistMin and HistMax
    // from that input's bounds, labelled Counts.
    EXPECT_EQ(batch(t), "PROF_set %dm_DM1 BinType 1\n"
                        "PROF_set %dm_DM1 NumBins.0 10\nPROF_set %dm_DM1 HistMin.0 0\nPROF_set %dm_DM1 HistMax.0 1\n"
                        "PROF_set %dm_DM1 NumBins.1 20\nPROF_set %dm_DM1 HistMin.1 -2\nPROF_set %dm_DM1 HistMax.1 2\n"
                        "PROF_set %dm_DM1 NumBins.2 5\nPROF_set %dm_DM1 HistMin.2 0\nPROF_set %dm_DM1 HistMax.2 9\n"
                        "PROF_set %dm_DM1 PCMStorage 0\nPROF_set %dm_DM1 AccumulateRuns 0\n"
                        "PROF_set %dm_DM1 Dim1Label Counts\nPROF_set %dm_DM1 Dim1Units \"\"\n"
                        "PROF_set %dm_DM1 LabelDesc 1\n");

    // To-From with user-defined bins: one dimension only.
    _gendata *tf = create("RANFLW", {"F1"});
    ASSERT_EQ(load(tf, "Mode=To-From\nBinType=User Defined\nNumBins=1\nD0_UBB0=0\nD0_UBB1=1\n"), 1);
    const std::string lines = batch(tf);
    EXPECT_NE(lines.find("UBB0.1 1\n"), std::string::npos);
    EXPECT_EQ(lines.find("UBB1."), std::string::npos);
}

// An ID with a space is refused: no lines, the result is set to 0 from its starting 1, and one
// notice is raised.
TEST_F(Hist, BatchRefusesAnIdTheShellWouldSplit) {
    _gendata *d = create("TAL_1D", {"F1"});
    ASSERT_EQ(load(d, "LoHistBound_1=0\nHiHistBound_1=1\n"), 1);
    snprintf(d->ID, sizeof d->ID, "%s", "A B");
    int r = 1;
    EXPECT_EQ(batch(d, &r), "");
    EXPECT_EQ(r, 0);
    ASSERT_EQ(host_.notices().size(), 1u);
    EXPECT_NE(host_.notices()[0].text.find("TEXT_DATA_BATCH_REFUSED"), std::string::npos);
}

// Twelve user bins give 13 edges, listed five to a line in exponent form with four decimals as 5,
// 5 and 3; the Bin Type text is blank.
TEST_F(Hist, ListingBlocks) {
    _gendata *d = create("TAL_1D", {"F1"});
    ASSERT_EQ(load(d, "BinType=User Defined\nNumBins=12\nD0_UBB0=0\nD0_UBB1=1\nD0_UBB2=2\nD0_UBB3=3\nD0_UBB4=4\n"
                      "D0_UBB5=5\nD0_UBB6=6\nD0_UBB7=7\nD0_UBB8=8\nD0_UBB9=9\nD0_UBB10=10\nD0_UBB11=11\nD0_UBB12=12\n"),
              1);
    const std::string text = filList(d);
    EXPECT_NE(text.find("    Bins Dimension 1 : Bin Bounds ==>>\n"
                        "       0.0000e+00  1.0000e+00  2.0000e+00  3.0000e+00  4.0000e+00\n"
                        "       5.0000e+00  6.0000e+00  7.0000e+00  8.0000e+00  9.0000e+00\n"
                        "       1.0000e+01  1.1000e+01  1.2000e+01\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("    Bin Type        = \n"), std::string::npos);
    // A record with no inputs and no lines lists the defaults: 10 bins, an empty bounds section,
    // no PC Card and no accumulation.
    _gendata *e = create("TAL_1D");
    ASSERT_EQ(load(e, ""), 1);
    EXPECT_EQ(filList(e), "    Bin Type        = \n    # of Bins       = 10\n    Histogram Bounds\n"
                          "    PC Card Storage = No\n    Accumulate Runs = No\n");
}

// Verify on RANFLW with PCM storage plus accumulate must fail with only that notice, ahead of the
// unknown NOPE input, and must report PCMStorage through the out flag.
TEST_F(Hist, VerifyAndChkLoadX) {
    _gendata *d = create("RANFLW", {"NOPE"});
    ASSERT_EQ(load(d, "PCMStorage=1\nAccumulateRuns=1\nLoHistBound_1=0\nHiHistBound_1=1\n"), 1);
    int32_t pcm = 0;
    EXPECT_EQ(verify(d, kWindow, &pcm), 0);
    EXPECT_EQ(pcm, 1);
    ASSERT_EQ(host_.notices().size(), 1u);
    EXPECT_NE(host_.notices()[0].text.find("TEXT_NOHIST_PCM_ACCUM"), std::string::npos);

    // TAL_1D user bins on an int16 input with PCM storage fail Verify with a notice naming 32 Bit
    // Float.
    _gendata *u = create("TAL_1D", {"I16"});
    ASSERT_EQ(load(u, "BinType=User Defined\nNumBins=1\nD0_UBB0=0\nD0_UBB1=1\nPCMStorage=1\n"), 1);
    host_.clearRecords();
    EXPECT_EQ(verify(u, kWindow, &pcm), 0);
    ASSERT_EQ(host_.notices().size(), 1u);
    EXPECT_NE(host_.notices()[0].text.find("32 Bit Float"), std::string::npos);
    clearLog();
    // ChkLoadX with 0 fails and logs under the mode heading, pointing at PCMStorage with an empty
    // section; with 1 it passes and logs the input-channel text instead.
    EXPECT_EQ(op2(u, "ChkLoadX", 0), 0);
    EXPECT_NE(logText().find("Time @ Level data mode <DM1>"), std::string::npos) << logText();
    EXPECT_NE(logText().find("[] [PCMStorage]"), std::string::npos);
    clearLog();
    EXPECT_EQ(op2(u, "ChkLoadX", 1), 1); // the data-type rule stays a warning
    EXPECT_NE(logText().find("TEXT_LIMITED_INPUT_CHANNELS"), std::string::npos);

    // Mixing F1 with I16 in TIMLEV fails Verify with TEXT_TIMLEV_DATATYPE and clears the PCM flag,
    // yet ChkLoadX with 0 returns 1 and only logs that rule.
    _gendata *t = create("TIMLEV", {"F1", "I16"});
    ASSERT_EQ(load(t, "LoHistBound_1=0\nHiHistBound_1=1\nLoHistBound_2=0\nHiHistBound_2=1\n"), 1);
    host_.clearRecords();
    EXPECT_EQ(verify(t, kWindow, &pcm), 0);
    EXPECT_EQ(pcm, 0);
    ASSERT_EQ(host_.notices().size(), 1u);
    EXPECT_NE(host_.notices()[0].text.find("TEXT_TIMLEV_DATATYPE"), std::string::npos);
    clearLog();
    EXPECT_EQ(op2(t, "ChkLoadX", 0), 1);
    EXPECT_NE(logText().find("TEXT_TIMLEV_DATATYPE"), std::string::npos);
}

TEST_F(Hist, EditorsKeepBoundsAndEdges) {
    _gendata *d = create("TAL_1D", {"F1", "F2"});
    ASSERT_EQ(load(d, "LoHistBound_1=1\nHiHistBound_1=2\nLoHistBound_2=3\nHiHistBound_2=4\n"), 1);
    // Reads the GenHistBounds pointer held inside the mode's Params block.
    GenHistBounds *b = *reinterpret_cast<GenHistBounds **>(static_cast<char *>(d->Params) + 8);
    GenHistRBD *saved = nullptr;
    fn<void (*)(_gendata *, GenHistBounds *, GenHistRBD **)>("GenHistCreateRBD")(d, b, &saved);
    ASSERT_NE(saved, nullptr);
    setInputs(d, {"F2", "F200", "NOPE"});
    fn<void (*)(_gendata *, GenHistRBD *, GenHistBounds *)>("GenHistSetRBD")(d, saved, b);
    // Destroy frees the saved set and nulls the caller's pointer.
    fn<void (*)(GenHistRBD **)>("GenHistDestroyRBD")(&saved);
    EXPECT_EQ(saved, nullptr);
    EXPECT_FLOAT_EQ(b->Lower[0], 3);
    EXPECT_FLOAT_EQ(b->Upper[0], 4);
    EXPECT_FLOAT_EQ(b->Lower[1], 0); // full scale of F200
    EXPECT_FLOAT_EQ(b->Upper[1], 1);
    EXPECT_FLOAT_EQ(b->Upper[2], 0);

    float *edges[2] = {nullptr, nullptr};
    int32_t bins[2] = {10, 10};
    int32_t lengths[2] = {};
    // SetUBB sizes each dimension to bins+1 edges, so 10 bins give 11.
    fn<void (*)(int16_t, const int32_t *, float **, int32_t *)>("GenHistSetUBB")(2, bins, edges, lengths);
    for (int j = 0; j <= 10; ++j)
        edges[0][j] = static_cast<float>(j + 1);
    // After edges 1..11 are written, InitUBB leaves dimension 0 at 11 edges.
    fn<void (*)(int32_t, int16_t, const int32_t *, float **, int32_t *)>("GenHistInitUBB")(2, 2, bins, edges,
                                                                                         lengths);
    EXPECT_EQ(lengths[0], 11);
    bins[0] = 12;
    bins[1] = 8;
    // Resizing to 12 and 8 bins gives 13 and 9 edges; old edges are kept and the new ones start at
    // 0.
    fn<void (*)(int16_t, const int32_t *, float **, int32_t *)>("GenHistSetUBB")(2, bins, edges, lengths);
    EXPECT_EQ(lengths[0], 13);
    EXPECT_EQ(lengths[1], 9);
    EXPECT_FLOAT_EQ(edges[0][10], 11);
    EXPECT_FLOAT_EQ(edges[0][11], 0);
    EXPECT_FLOAT_EQ(edges[0][12], 0);
    bins[0] = 8;
    // Shrinking to 8 bins keeps the leading edges, so edge 8 still holds 9.
    fn<void (*)(int16_t, const int32_t *, float **, int32_t *)>("GenHistSetUBB")(2, bins, edges, lengths);
    EXPECT_FLOAT_EQ(edges[0][8], 9);
    // Frees both dimensions and nulls their pointers.
    fn<void (*)(int16_t, float **)>("GenUDBHistDestroy")(2, edges);
    EXPECT_EQ(edges[0], nullptr);
}

}  // namespace hist_host_test
} // namespace datatest
