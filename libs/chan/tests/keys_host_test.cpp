// The generic keys of a channel: reading with the setup log's entries, writing, the
// listing lines and the device batch lines.
#include "chan_fixture.h"

namespace {

using namespace chantest;

// Each helper drives one generic-key routine through the real profile reader or writer, so the
// texts compared are exact file contents.
class Keys : public ChanTest {
protected:
    // Loads the generic keys of a section text into the channel.
    int load(Chan *c, const std::string &keys, int verify) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the reader opens it.
        const std::string path = tmp + "/in.qem";
        std::ofstream(path) << "[ChanItem_1]\n" << keys;
        TQEMReadProfileState *state = nullptr;
        EXPECT_EQ(CreateQEMReadProfiler(0, path.c_str(), 64, &state), 1);
        // With verify at 1 the values are checked and findings go to the log; with verify at 0 the
        // keys are read without checks, as the tests below show.
        const int r = CHN(GenXdcrLoad)(&c->c, c->gen(), state, verify);
        DestroyQEMReadProfiler(state);
        return r;
    }
    // Saves into a write profiler, flushes it to a file and returns that file's text.
    std::string save(Chan *c) {
        TQEMWriteProfileState *state = nullptr;
        EXPECT_EQ(CreateQEMWriteProfiler(64, &state), 1);
        CHN(GenXdcrSave)(&c->c, c->gen(), state);
        const std::string path = tmp + "/out.qem";
        EXPECT_EQ(FlushQEMWriteProfiler(path.c_str(), state), 1);
        DestroyQEMWriteProfiler(state);
        return readFile(path);
    }
    // Captures the listing lines in a memory file.
    std::string listing(Chan *c) {
        MemFile f;
        CHN(GenXdcrFilList)(&c->c, c->gen(), f.file());
        return f.text();
    }
    Chan *hilev() { return add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H1", "HLB1.c01"); }
};

// Every finding of a load is one error entry with its key; reading goes on after each.
TEST_F(Keys, EachErrorOnceAndReadingGoesOn) {
    // FSMin equal to FSMax produces the first finding, which is logged with an empty key. Entries
    // are numbered from 1 and each ends in a blank line.
    Chan *c = hilev();
    c->c.FSMin = 100;
    c->c.FSMax = 100;
    EXPECT_EQ(load(c, "CalDate=01/02/26\nCalSlope=0\nCalIntercept=1.5\nCalSteps=2\nCalMode_1=External Value\n"
                      "PrerunZeroMode=Sometimes\nPrerunZeroValue=3\n",
                   1),
              0);
    const std::string l = log.text();
    EXPECT_EQ(l, "*** Error 1 [ChanItem_1] [] " + M("TEXT_FSMINGTREQMAX", "Full Scale Max must be > Full Scale Min!") +
                     "\n\n*** Error 2 [ChanItem_1] [CalSlope] " +
                     M("TEXT_CALSLOPE_ZERO", "Calibration Slope cannot be 0.0!") +
                     "\n\n*** Error 3 [ChanItem_1] [PrerunZeroMode] " +
                     M("TEXT_INVALID_PRERUNSTR", "Invalid Prerun Rezero mode string <Sometimes>!") + "\n\n");
    // The intercept after the bad slope is still read, while the steps are left unread, so
    // Step[0].Mode keeps its −1. The unknown rezero string leaves the mode at 0.
    EXPECT_FLOAT_EQ(c->gen()->CalIntercept, 1.5f);
    EXPECT_EQ(c->gen()->Step[0].Mode, -1); // the steps were not read
    EXPECT_EQ(c->gen()->PrerunZeroMode, 0);
}

// An unknown name is refused as a string, and a name this type does not offer draws the same
// message. The first step also gets the per-type message.
TEST_F(Keys, ModeNamesAndModeRanges) {
    Chan *c = hilev();
    EXPECT_EQ(load(c, "CalSteps=2\nCalMode_1=Sideways\nCalMode_2=Shunt Tools ...\nCalEngValue_2=4\n", 1), 0);
    const std::string l = log.text();
    EXPECT_NE(l.find("[CalMode_1] " + M("TEXT_INVALID_CALMODESTR", "Invalid calibration mode string <Sideways>!")),
              std::string::npos);
    // A high-level channel has five modes: "Shunt Tools ..." is not among them.
    EXPECT_NE(l.find("[CalMode_2] " + M("TEXT_INVALID_CALMODESTR", "Invalid calibration mode string <Shunt Tools ...>!")),
              std::string::npos);
    EXPECT_NE(l.find("[CalMode_1] " + M("TEXT_CALMODE_INVALID_XDCR", "The calibration mode is invalid for this transducer type!")),
              std::string::npos);
    // A bridge channel has it and refuses it as a mode.
    Chan *b = add("XDMS_BRIDGE", 118, sizeof(_bridgexdcr), "B1", "BRG1.c01");
    // For the bridge the same name is known but refused as a mode, and its text names it.
    EXPECT_EQ(load(b, "CalSteps=2\nCalMode_1=Shunt Tools ...\nCalMode_2=External Value\n", 1), 0);
    EXPECT_NE(log.text().find("[CalMode_1] " + M("TEXT_CALMODE_INVALID", "Calibration mode <Shunt Tools ...> is invalid!")),
              std::string::npos);
}

// Only a step count of 2 is accepted. With 3 the step keys are skipped, but the rezero keys after
// them are still read: AllRuns gives 4.
TEST_F(Keys, ThreeStepsSkipTheStepsButNotThePrerunZero) {
    Chan *c = hilev();
    EXPECT_EQ(load(c, "CalSteps=3\nCalMode_1=External Value\nPrerunZeroMode=AllRuns\nPrerunZeroValue=7\n", 1), 0);
    EXPECT_EQ(log.text(), "*** Error 1 [ChanItem_1] [CalSteps] " +
                              M("TEXT_CALSTEPS_TWO", "The number of calibration steps must be 2!") + "\n\n");
    EXPECT_EQ(c->gen()->Step[0].Mode, -1);
    EXPECT_EQ(c->gen()->PrerunZeroMode, 4);
    EXPECT_FLOAT_EQ(c->gen()->PrerunZeroValue, 7);
}

// Across these tests the step modes map as External Value 0, Defined Value 2 and Defined Span 3.
// The rezero names map as Undefined 0, Never 1, FirstRun 2, AllRunsExPF 3 and AllRuns 4.
TEST_F(Keys, ValidTableLoadsWithoutEntries) {
    Chan *c = hilev();
    EXPECT_EQ(load(c, "CalDate=01/02/26\nCalSlope=2.5\nCalIntercept=-1\nCalExpSpan=3\nCalSteps=2\n"
                      "CalMode_1=External Value\nCalEngValue_1=0\nCalSigValue_1=0.4\n"
                      "CalMode_2=Defined Span\nCalEngValue_2=25\nCalSigValue_2=10\nPrerunZeroMode=FirstRun\n"
                      "PrerunZeroValue=5\n",
                   1),
              1);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(c->gen()->Step[1].Mode, 3);
    EXPECT_FLOAT_EQ(c->gen()->Step[0].SigValue, 0.4f);
    EXPECT_EQ(c->gen()->PrerunZeroMode, 2);
}

// With verify 0 the load returns 1 and logs nothing, even for FSMin above FSMax, a zero slope and
// nine steps; the step count is stored as given.
TEST_F(Keys, PlainReadChecksNothing) {
    Chan *c = hilev();
    c->c.FSMin = 5;
    c->c.FSMax = 1;
    EXPECT_EQ(load(c, "CalDate=x\nCalSlope=0\nCalSteps=9\nCalMode_1=Nope\nPrerunZeroMode=Never\n", 0), 1);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(c->gen()->PrerunZeroMode, 1);
    EXPECT_EQ(c->gen()->CalSteps, 9);
}

// A 1.1 file carries PretestValue in place of the rezero keys. The value is held to 0–100, so 150
// gives 100 and −3 gives 0. PretestValueAtRun=TRUE gives mode 2 instead of 1, and a non-numeric
// value gives mode 0 with value 0. Every case marks the load as modified.
TEST_F(Keys, OlderFilePretestValueIsTranslated) {
    struct Case {
        const char *keys;
        int mode;
        float value;
    } cases[] = {
        {"PretestValue=150\n", 1, 100},
        {"PretestValue=150\nPretestValueAtRun=TRUE\n", 2, 100},
        {"PretestValue=-3\nPretestValueAtRun=TRUE\n", 2, 0},
        {"PretestValue=abc\n", 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.keys);
        // Both flags are reset for each case, so the 1 seen afterwards comes from this load.
        g->FileIsCurrent = 0;
        g->LoadModified = 0;
        snprintf(g->ReadFileVersion, sizeof g->ReadFileVersion, "1.1");
        Chan *c = hilev();
        load(c, std::string("CalSteps=2\nCalMode_1=External Value\nCalEngValue_1=0\nCalMode_2=External Value\n"
                            "CalEngValue_2=1\nCalSigValue_2=1\n") +
                    k.keys,
             1);
        EXPECT_EQ(c->gen()->PrerunZeroMode, k.mode);
        EXPECT_FLOAT_EQ(c->gen()->PrerunZeroValue, k.value);
        EXPECT_EQ(g->LoadModified, 1u);
    }
}

TEST_F(Keys, SaveListAndBatch) {
    Chan *c = hilev();
    c->gen()->CalSteps = 2;
    // Each step is mode, engineering value, signal value.
    c->gen()->Step[0] = {0, 0.0f, 0.25f};
    c->gen()->Step[1] = {2, 50.0f, 5.0f};
    // Not calibrated: no slope keys, the signal value only for the Defined Value step.
    EXPECT_EQ(save(c), "[ChanItem_1]\nCalDate=\nCalSteps=2\nCalMode_1=External Value\nCalEngValue_1=0\n"
                       "CalMode_2=Defined Value\nCalEngValue_2=50\nCalSigValue_2=5\nPrerunZeroMode=Undefined\n"
                       "PrerunZeroValue=\n");
    // Uncalibrated, the listing shows no rezero value, [Undefined] in place of the external step's
    // signal, and [Not Calibrated] for the date.
    EXPECT_EQ(listing(c), "    Rezero Mode     = Not Applicable\n"
                          "    Cal Step #1\n"
                          "      Mode          = External Value\n"
                          "      Eng Value     = 0 N\n"
                          "      [Undefined]\n"
                          "    Cal Step #2\n"
                          "      Mode          = Defined Value\n"
                          "      Eng Value     = 50 N\n"
                          "      Sig Value     = 5 volts\n"
                          "    Cal Date        = [Not Calibrated]\n");
    snprintf(c->c.CalDate, sizeof c->c.CalDate, "01/02/26");
    c->gen()->CalSlope = 10;
    c->gen()->CalIntercept = 1.5f;
    c->gen()->CalExpSpan = 2;
    c->gen()->PrerunZeroMode = 3;
    c->gen()->PrerunZeroValue = 2.5f;
    c->gen()->Step[1].Mode = 3;
    // Once dated, the slope, intercept and expected span are written in exponent form, and the
    // external step's signal value is saved too.
    EXPECT_EQ(save(c), "[ChanItem_1]\nCalDate=01/02/26\nCalSlope= 1.00000000e+01\nCalIntercept= 1.50000000e+00\n"
                       "CalExpSpan= 2.00000000e+00\nCalSteps=2\nCalMode_1=External Value\nCalEngValue_1=0\n"
                       "CalSigValue_1=0.25\nCalMode_2=Defined Span\nCalEngValue_2=50\nCalSigValue_2=5\n"
                       "PrerunZeroMode=AllRunsExPF\nPrerunZeroValue=2.5\n");
    EXPECT_EQ(listing(c), "    Rezero Mode     = All Runs (except power fails)\n"
                          "    Rezero Value    = 2.5\n"
                          "    Cal Step #1\n"
                          "      Mode          = External Value\n"
                          "      Eng Value     = 0 N\n"
                          "      Sig Value     = 0.25 volts\n"
                          "    Cal Step #2\n"
                          "      Mode          = Defined Span\n"
                          "      Eng Span      = 50 N\n"
                          "      Sig Span      = 5 volts\n"
                          "    Cal Date        = 01/02/26\n"
                          "    Cal Slope       = 10 N/volts\n"
                          "    Cal Intercept   = 1.5 N (@ 0.0 volts)\n"
                          "    Cal Exp Span    = 2 N\n");
    // Batch lines: without a batch file nothing; with one, the two lines.
    EXPECT_EQ(CHN(GenXdcrBatchKIV)(&c->c, c->gen(), 2.0f), 0);
    // The call above returned 0 because no batch file was set; from here the lines go to a memory
    // file.
    MemFile batch;
    g->BatchFile = batch.file();
    // The factor scales only the slope: 10 × 0.5 = 5, while the intercept stays 1.5. The lines
    // address the channel by its ID, H1.
    EXPECT_EQ(CHN(GenXdcrBatchKIV)(&c->c, c->gen(), 0.5f), 1);
    EXPECT_EQ(batch.text(), "PROF_set %ch_H1 CalSlope 5\nPROF_set %ch_H1 CalIntercept 1.5\n");
    g->BatchFile = nullptr;
}

// IDs containing a space, parentheses, a percent sign or a quote, and the empty ID, are all
// refused. Each call returns 0 with one notice, and the batch file stays empty.
TEST_F(Keys, BatchLinesOnlyForPlainIDs) {
    Chan *c = hilev();
    MemFile batch;
    g->BatchFile = batch.file();
    for (const char *id : {"a b", "x(1)", "%v", "q\"t", ""}) {
        SCOPED_TRACE(id);
        host.clearRecords();
        setIDs(c, {id});
        EXPECT_EQ(CHN(GenXdcrBatchKIV)(&c->c, c->gen(), 1.0f), 0);
        EXPECT_EQ(host.notices().size(), 1u);
    }
    EXPECT_EQ(batch.text(), "");
    g->BatchFile = nullptr;
}

} // namespace
