// Peak-valley, slices and the message logger, called by name.
#include "data_fixture.h"

namespace datatest {
namespace slices_host_test {

// Tests the peak-valley slice (MS_PVSLICE), peak-valley (MS_PEKVAL), event slice (EVSLICE) and
// message logger (MSGLOG) data modes through the shared DataFixture. The tests cover loading, spec
// text, the save and reload round trip, batch commands, verification and load warnings. Slices
// adds nothing to the fixture, so every test builds items with create and drives them by name.
class Slices : public DataFixture {};

TEST_F(Slices, LoadSaveAndSpecTexts) {
    // inputs may be empty, which gives an item with no inputs. spec is checked for every case,
    // including failing loads, which must leave the spec text empty.
    struct Case {
        const char *name, *prefix;
        std::vector<std::string> inputs;
        const char *lines;
        int expect;
        const char *error; // key logged, or null
        const char *spec;
        const char *saved;
    } cases[] = {
        {"pvslice hyst 0", "MS_PVSLICE", {"F1", "TIME"}, "Hyst=0\nHaveTimeChan=1\n", 1, nullptr, "[] Hyst=0 [PC Card]",
         "DataType=Int16\nHyst=0\nHaveTimeChan=1\nPCMStorage=1\n"},
        {"pvslice hyst -0.1", "MS_PVSLICE", {"F1"}, "Hyst=-0.1\n", 0, "Hyst", "", nullptr},
        {"pekval hyst nan", "MS_PEKVAL", {"F1"}, "Hyst=nan\n", 0, "Hyst", "", nullptr},
        {"pekval ignores time", "MS_PEKVAL", {"F1"}, "HaveTimeChan=1\nPCMStorage=0\n", 1, nullptr, "[] Hyst=0",
         "DataType=Int16\nHyst=0\nPCMStorage=0\n"},
        {"evslice", "EVSLICE", {"F1"}, "DataType=Float32\n", 1, nullptr, "[] [PC Card] [StoreInitState]",
         "DataType=Float32\nHaveTimeChan=0\nPCMStorage=1\nStoreInitState=1\n"},
        {"evslice bad type", "EVSLICE", {"F1"}, "DataType=Int32\n", 0, "DataType", "", nullptr},
        {"msglog default", "MSGLOG", {"MSG"}, "", 1, nullptr, "[Input=MSG]", "PCMStorage=0\n"},
        {"msglog no input", "MSGLOG", {}, "PCMStorage=1\n", 1, nullptr, "[Input=] [PC Card]", "PCMStorage=1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        _gendata *d = create(c.prefix, c.inputs);
        EXPECT_EQ(load(d, c.lines), c.expect);
        // Spec text is compared before branching, so a failed load is held to an empty spec as
        // well.
        EXPECT_STREQ(d->SpecText, c.spec);
        if (c.error != nullptr) {
            EXPECT_NE(logText().find(std::string("[DataItem_1] [") + c.error + "]"), std::string::npos) << logText();
            // A failed load has nothing to save, so the round trip is skipped.
            continue;
        }
        EXPECT_EQ(logText(), "");
        EXPECT_NE(save(d).find(c.saved), std::string::npos) << save(d);
        _gendata *e = create(c.prefix, c.inputs);
        ASSERT_EQ(load(e, saveLines(d)), 1);
        EXPECT_EQ(save(e), save(d));
        // Besides the save, the reloaded item must produce the same batch commands as the
        // original.
        EXPECT_EQ(batch(e), batch(d));
    }
}

// The batch shapes differ by mode. The two slice modes label master and slave dimensions,
// MS_PEKVAL emits a single Dim1Label, and MSGLOG emits only PCMStorage and LabelDesc 1. Labels
// with spaces or empty units are quoted.
TEST_F(Slices, BatchLines) {
    struct Case {
        const char *prefix;
        std::vector<std::string> inputs;
        const char *lines;
        const char *batch;
    } cases[] = {
        {"MS_PVSLICE", {"F1", "TIME"}, "Hyst=0.5\nHaveTimeChan=1\nDataType=Int8\n",
         "PROF_set %dm_DM1 DataType Int8\nPROF_set %dm_DM1 Hysteresis 0.5\nPROF_set %dm_DM1 HaveTimeChan 1\n"
         "PROF_set %dm_DM1 TimeDataType 32\nPROF_set %dm_DM1 PCMStorage 1\n"
         "PROF_set %dm_DM1 MasterDim1Label \"PV Sequence\"\nPROF_set %dm_DM1 SlaveDim1Label \"PV Slave\"\n"
         "PROF_set %dm_DM1 Dim1Units \"\"\nPROF_set %dm_DM1 LabelDesc 0\n"},
        {"MS_PEKVAL", {"F1"}, "",
         "PROF_set %dm_DM1 DataType Int16\nPROF_set %dm_DM1 Hysteresis 0\nPROF_set %dm_DM1 PCMStorage 1\n"
         "PROF_set %dm_DM1 Dim1Label \"PV Sequence\"\nPROF_set %dm_DM1 Dim1Units \"\"\n"
         "PROF_set %dm_DM1 LabelDesc 0\n"},
        {"EVSLICE", {"F1"}, "StoreInitState=0\n",
         "PROF_set %dm_DM1 DataType Int16\nPROF_set %dm_DM1 HaveTimeChan 0\nPROF_set %dm_DM1 PCMStorage 1\n"
         "PROF_set %dm_DM1 StoreInitState 0\nPROF_set %dm_DM1 MasterDim1Label \"PV Sequence\"\n"
         "PROF_set %dm_DM1 SlaveDim1Label \"PV Slave\"\nPROF_set %dm_DM1 Dim1Units \"\"\n"
         "PROF_set %dm_DM1 LabelDesc 0\n"},
        {"MSGLOG", {"MSG"}, "", "PROF_set %dm_DM1 PCMStorage 0\nPROF_set %dm_DM1 LabelDesc 1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prefix);
        _gendata *d = create(c.prefix, c.inputs);
        ASSERT_EQ(load(d, c.lines), 1);
        EXPECT_EQ(batch(d), c.batch);
    }
}

// Verify fails for the TIME input while pcm reports the default PCM storage as 1. The load check
// then fails with both the time channel error and the PC storage warning for the peak valley mode.
TEST_F(Slices, ChecksAndPcWarnings) {
    // Peak-valley without a time channel setting still refuses a time channel input.
    _gendata *p = create("MS_PEKVAL", {"TIME"});
    ASSERT_EQ(load(p, "DataType=Float32\n"), 1);
    int32_t pcm = 0;
    EXPECT_EQ(verify(p, kWindow, &pcm), 0);
    EXPECT_EQ(pcm, 1);
    clearLog();
    EXPECT_EQ(op2(p, "ChkLoadX", 0), 0);
    EXPECT_NE(logText().find("TEXT_GENDATA_TIMECHAN"), std::string::npos);
    EXPECT_NE(logText().find("Peak Valley data mode <DM1>"), std::string::npos);

    // A message logger with PCM storage passes verify with no notice, yet ChkLoadX 0 still warns
    // about PC storage.
    _gendata *m = create("MSGLOG", {"MSG"});
    ASSERT_EQ(load(m, "PCMStorage=1\n"), 1);
    host_.clearRecords();
    EXPECT_EQ(verify(m, kWindow, &pcm), 1);
    EXPECT_EQ(pcm, 1);
    EXPECT_TRUE(host_.notices().empty());
    clearLog();
    EXPECT_EQ(op2(m, "ChkLoadX", 0), 0);
    EXPECT_NE(logText().find("Message Logger data mode <DM1>"), std::string::npos);
    m->SampleRate = 3.0f;
    // SetRate leaves the message logger's rate at 3 and keeps it limited to one input flagged as a
    // message input.
    op(m, "SetRate");
    EXPECT_FLOAT_EQ(m->SampleRate, 3.0f);
    EXPECT_EQ(m->MaxInputs, 1);
    EXPECT_EQ(m->MessageInput, 1);

    _gendata *s = create("EVSLICE", {"FZ", "F1"});
    ASSERT_EQ(load(s, ""), 1);
    // After loading, the event slice marks its master input as the first.
    EXPECT_EQ(s->MasterFirst, 1);
    EXPECT_EQ(verify(s, kWindow, &pcm), 0); // Int16 storage of a float without full scale
}

}  // namespace slices_host_test
} // namespace datatest
