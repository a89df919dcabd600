// Time and burst histories, called by name.
#include "data_fixture.h"
#include "qem_hardmods.h"

namespace datatest {
namespace histories_host_test {

// Tests the time history (MS_TIMHIS) and burst history (BRSHIS) data modes through the fixture's
// by-name calls. The calls cover loading keyed lines, the save round trip, batch command text,
// verification, memory figures and load-time warnings. Histories can hang one fake processor
// board, with a chosen PCM format, on the shared hardware list, so checks that depend on the
// storage device see it. A failing load case expects a logged error naming the item and key; a
// passing case expects a clean log and a save that reloads into an identical item.
class Histories : public DataFixture {
protected:
    // Replaces any earlier board. mpb_ and board_ own the records and HardList points into them,
    // so HardList has to be cleared before they are replaced or freed; TearDown does this, and so
    // does each BurstChecks case.
    void addBoard(const char *format) {
        mpb_ = std::make_unique<_mpbmod>();
        snprintf(mpb_->PCMFormat, sizeof mpb_->PCMFormat, "%s", format);
        board_ = std::make_unique<_genhard>();
        // Prefix is a non-const pointer, so the literal is cast; nothing may write through it.
        board_->Prefix = const_cast<char *>("MS_MPB");
        snprintf(board_->NodeName, sizeof board_->NodeName, "%s", "NodeA");
        board_->ModRec = mpb_.get();
        g_->HardList = board_.get();
    }
    void TearDown() override {
        // Unhooks the fixture-owned board before the base teardown, so the shared globals hold no
        // pointer into board_ once the fixture goes away.
        g_->HardList = nullptr;
        DataFixture::TearDown();
    }
    std::unique_ptr<_mpbmod> mpb_;
    std::unique_ptr<_genhard> board_;
};

// expect is load's return value. For failing cases, message and key name the logged text and the
// bracketed key. For passing cases, saved is a substring the saved lines must contain.
struct LoadCase {
    const char *name, *prefix, *lines;
    int expect;
    const char *message, *key;
    const char *saved; // a line the save holds
};

TEST_F(Histories, LoadCases) {
    // Bounds worth noting: lower-case "float32" is rejected, so type names match case-sensitively.
    // Brst=251 fails only with MaxBurstsMode=1 (250 passes), while plain mode accepts it.
    // PCMDirectMode=1 is saved as 0 because BRSHIS defaults to no PCM storage. nan and inf are
    // rejected for the trigger times and the reference value.
    const LoadCase cases[] = {
        {"timhis defaults", "MS_TIMHIS", "", 1, nullptr, nullptr, "DataType=Int16\nHaveTimeChan=0\nPCMStorage=1\n"},
        {"timhis lower case", "MS_TIMHIS", "DataType=float32\n", 0, "TEXT_BADDATATYPE", "DataType", nullptr},
        {"brshis defaults", "BRSHIS", "", 1, nullptr, nullptr,
         "DataType=Int16\nPosttrigger=0\nPretrigger=0\nBrst=1\nMaxBurstsMode=0\nMaxBurstsRefValue=0\nPCMStorage=0\n"
         "PCMDirectMode=0\n"},
        {"direct without pcm", "BRSHIS", "PCMDirectMode=1\n", 1, nullptr, nullptr, "PCMDirectMode=0\n"},
        {"brst 250 max", "BRSHIS", "Brst=250\nMaxBurstsMode=1\n", 1, nullptr, nullptr, "Brst=250\n"},
        {"brst 251 max", "BRSHIS", "Brst=251\nMaxBurstsMode=1\n", 0, "TEXT_BADNUMMAXBURSTS", "Brst", nullptr},
        {"brst 251 plain", "BRSHIS", "Brst=251\n", 1, nullptr, nullptr, "Brst=251\n"},
        {"brst 0", "BRSHIS", "Brst=0\n", 0, "TEXT_BADNUMBURSTS", "Brst", nullptr},
        {"negative post", "BRSHIS", "Posttrigger=-1\n", 0, "TEXT_BADPOSTTRIG", "Posttrigger", nullptr},
        {"nan pre", "BRSHIS", "Pretrigger=nan\n", 0, "TEXT_BADPRETRIG", "Pretrigger", nullptr},
        {"inf ref", "BRSHIS", "MaxBurstsRefValue=inf\n", 0, "TEXT_BADREFVALUE", "MaxBurstsRefValue", nullptr},
    };
    for (const LoadCase &c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        // Each case starts from a fresh item with the single input F1, so one case's state never
        // leaks into the next.
        _gendata *d = create(c.prefix, {"F1"});
        EXPECT_EQ(load(d, c.lines), c.expect);
        if (c.message != nullptr) {
            EXPECT_NE(logText().find(c.message), std::string::npos) << logText();
            // The error must locate the item as DataItem_1 and name the offending key in brackets.
            EXPECT_NE(logText().find(std::string("[DataItem_1] [") + c.key + "]"), std::string::npos) << logText();
        } else {
            EXPECT_EQ(logText(), "");
            EXPECT_NE(saveLines(d).find(c.saved), std::string::npos) << saveLines(d);
            _gendata *e = create(c.prefix, {"F1"});
            // Round trip: reloading the saved lines into a second item must succeed and reproduce
            // the same save and the same spec text.
            ASSERT_EQ(load(e, saveLines(d)), 1);
            EXPECT_EQ(save(e), save(d));
            EXPECT_STREQ(e->SpecText, d->SpecText);
        }
    }
}

// Direct mode without PCM storage still loads, but the file list reports no PC card storage and
// the spec text shows only the burst count.
TEST_F(Histories, DirectModeWithoutPcmListsNo) {
    _gendata *d = create("BRSHIS", {"F1"});
    ASSERT_EQ(load(d, "PCMDirectMode=1\nBrst=3\n"), 1);
    EXPECT_NE(filList(d).find("    PC Card Storage = No\n"), std::string::npos);
    EXPECT_STREQ(d->SpecText, "[] Bursts=3");
}

TEST_F(Histories, TimeHistoryBatchLines) {
    // The global TrackTimHisMinMax flag is what makes the batch emit TrackMinMax 1.
    g_->TrackTimHisMinMax = 1;
    _gendata *d = create("MS_TIMHIS", {"F1", "TIME"});
    ASSERT_EQ(load(d, "DataType=Float32\nHaveTimeChan=1\nPCMStorage=0\n"), 1);
    // The TIME input supplies the time channel, so a TimeDataType 32 line follows HaveTimeChan.
    EXPECT_EQ(batch(d), "PROF_set %dm_DM1 DataType Float32\nPROF_set %dm_DM1 HaveTimeChan 1\n"
                        "PROF_set %dm_DM1 TimeDataType 32\nPROF_set %dm_DM1 PCMStorage 0\n"
                        "PROF_set %dm_DM1 TriggerMode 0\nPROF_set %dm_DM1 TrackMinMax 1\n"
                        "PROF_set %dm_DM1 Dim1Label Time\nPROF_set %dm_DM1 Dim1Units secs\n"
                        "PROF_set %dm_DM1 LabelDesc 0\n");
    EXPECT_NE(filList(d).find("    Time Channel    = TIME\n"), std::string::npos);
    // Trigger conditions 1 to 3 each switch the first dimension label to the quoted "Collection
    // Time".
    for (int cond : {1, 2, 3}) {
        d->TrigCond = cond;
        EXPECT_NE(batch(d).find("Dim1Label \"Collection Time\"\n"), std::string::npos) << cond;
    }
    // A time channel of unknown data type leaves the block out.
    _gendata *u = create("MS_TIMHIS", {"F1", "NOPE"});
    ASSERT_EQ(load(u, "HaveTimeChan=1\n"), 1);
    // r starts at 1 so the test shows that batch itself reports failure by writing 0.
    int r = 1;
    EXPECT_EQ(batch(u, &r), "");
    EXPECT_EQ(r, 0);
}

// Point counts at 10 samples per second: PreTriggerPts is 0.7 s × 10 = 7, and BurstPts is 18, one
// more than the 17 points in the 0.7 + 1 s window.
TEST_F(Histories, BurstBatchLinesAndPointCounts) {
    _gendata *d = create("BRSHIS", {"F1"});
    ASSERT_EQ(load(d, "Pretrigger=0.7\nPosttrigger=1\nBrst=4\n"), 1);
    // Naming a trigger channel adds a leading bnode line that reads that channel's onode.0.
    snprintf(d->TrigChan, sizeof d->TrigChan, "%s", "L1");
    d->TrigCond = 1;
    d->SampleRate = 10.0f;
    EXPECT_EQ(batch(d), "PROF_set %dm_DM1 bnode (PROF_get %ch_L1 onode.0)\nPROF_set %dm_DM1 DataType Int16\n"
                        "PROF_set %dm_DM1 NumBursts 4\nPROF_set %dm_DM1 PreTriggerPts 7\n"
                        "PROF_set %dm_DM1 BurstPts 18\nPROF_set %dm_DM1 MaxBurstsMode 0\n"
                        "PROF_set %dm_DM1 MaxBurstsRefValue 0\nPROF_set %dm_DM1 TrigResetReqd 1\n"
                        "PROF_set %dm_DM1 PCMStorage 0\nPROF_set %dm_DM1 PCMDirectMode 0\n"
                        "PROF_set %dm_DM1 Dim1Label Time\nPROF_set %dm_DM1 Dim1Units secs\n"
                        "PROF_set %dm_DM1 LabelDesc 0\n");
    // An unknown trigger channel makes batch return nothing, set r to 0 and post a notice naming
    // DM1.
    snprintf(d->TrigChan, sizeof d->TrigChan, "%s", "NOPE");
    int r = 1;
    EXPECT_EQ(batch(d, &r), "");
    EXPECT_EQ(r, 0);
    ASSERT_FALSE(host_.notices().empty());
    EXPECT_NE(host_.notices().back().text.find("DM1"), std::string::npos);
}

// Trace of the bounds: at 1 Hz with MaxBurstsMode, Posttrigger 99999 gives 100000 points and
// passes, while 100000 fails; a rate of 0 skips the check. Direct FAT recording needs at least 5 s
// (2 + 3 passes, 1.9 + 3 fails), except on RAMDISK. Int16 direct storage is refused. Pretrigger
// 1e9 at 100 Hz exceeds 32 bits of points. With no board, verification fails without a notice.
TEST_F(Histories, BurstChecks) {
    struct Case {
        const char *name, *lines, *format;
        float rate;
        int expect;
        const char *message;
    } cases[] = {
        {"100000 points", "MaxBurstsMode=1\nPosttrigger=99999\n", nullptr, 1.0f, 1, nullptr},
        {"100001 points", "MaxBurstsMode=1\nPosttrigger=100000\n", nullptr, 1.0f, 0, "TEXT_BRSHIS_NUMBURSTS"},
        {"rate 0 unchecked", "MaxBurstsMode=1\nPosttrigger=100000\n", nullptr, 0.0f, 1, nullptr},
        {"max bursts with pcm", "MaxBurstsMode=1\nPCMStorage=1\n", "FAT", 1.0f, 0, "TEXT_BRSHIS_NOPCMCIA"},
        {"5 s direct", "DataType=Float32\nPCMStorage=1\nPCMDirectMode=1\nPretrigger=2\nPosttrigger=3\n", "FAT", 100,
         1, nullptr},
        {"4.9 s direct", "DataType=Float32\nPCMStorage=1\nPCMDirectMode=1\nPretrigger=1.9\nPosttrigger=3\n", "FAT",
         100, 0, "TEXT_BRSHIS_MINRECSIZE"},
        {"4.9 s ramdisk", "DataType=Float32\nPCMStorage=1\nPCMDirectMode=1\nPretrigger=1.9\nPosttrigger=3\n",
         "RAMDISK", 100, 1, nullptr},
        {"direct int16", "PCMStorage=1\nPCMDirectMode=1\nPretrigger=9\n", "FAT", 100, 0, "TEXT_BRSHIS_NOPCMFLTCONV"},
        {"dram on ramdisk", "PCMStorage=1\n", "RAMDISK", 100, 0, "TEXT_BRSHIS_NO_DRAM_DRAM"},
        {"no board", "PCMStorage=1\n", nullptr, 100, 0, nullptr},
        {"beyond 32 bits", "Pretrigger=1e9\n", nullptr, 100, 0, "TEXT_BRSHIS_TOOMANYPOINTS"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Detaches the previous case's board first, because addBoard runs only for cases that name
        // a format.
        g_->HardList = nullptr;
        if (c.format != nullptr)
            addBoard(c.format);
        _gendata *d = create("BRSHIS", {"F1"});
        ASSERT_EQ(load(d, c.lines), 1) << logText();
        d->SampleRate = c.rate;
        // Clears earlier records so the notice count reflects this verify call alone.
        host_.clearRecords();
        int32_t pcm = -1;
        EXPECT_EQ(verify(d, kWindow, &pcm), c.expect);
        if (c.message != nullptr) {
            ASSERT_EQ(host_.notices().size(), 1u);
            EXPECT_NE(host_.notices()[0].text.find(c.message), std::string::npos) << host_.notices()[0].text;
            clearLog();
            // The same fault must also fail the load check ChkLoadX with argument 1 and log the
            // same message.
            EXPECT_EQ(op2(d, "ChkLoadX", 1), 0);
            EXPECT_NE(logText().find(c.message), std::string::npos);
        } else {
            EXPECT_TRUE(host_.notices().empty());
        }
    }
}

TEST_F(Histories, MemoryAndPcWarnings) {
    _gendata *d = create("BRSHIS", {"F1", "NOPE"});
    ASSERT_EQ(load(d, "Pretrigger=0.5\nPosttrigger=1\n"), 1);
    d->SampleRate = 100.0f;
    // With PCM storage off, the item reports a memory need. With PCM storage on, as here and by
    // default for the time history, it reports 0.
    EXPECT_EQ(memory(d), 302u);
    _gendata *p = create("BRSHIS", {"F1"});
    ASSERT_EQ(load(p, "PCMStorage=1\n"), 1);
    EXPECT_EQ(memory(p), 0u);
    _gendata *t = create("MS_TIMHIS", {"F1"});
    ASSERT_EQ(load(t, ""), 1);
    EXPECT_EQ(memory(t), 0u);
    clearLog();
    // The PC storage warning names the mode and the PCMStorage key. It fails ChkLoadX with
    // argument 0 but not with argument 1.
    EXPECT_EQ(op2(t, "ChkLoadX", 0), 0);
    EXPECT_NE(logText().find("Time History data mode <DM1>"), std::string::npos);
    EXPECT_NE(logText().find("[] [PCMStorage]"), std::string::npos);
    EXPECT_EQ(op2(t, "ChkLoadX", 1), 1);
}

TEST_F(Histories, FullScaleWithIntegerStorage) {
    _gendata *t = create("MS_TIMHIS", {"FZ"});
    ASSERT_EQ(load(t, "PCMStorage=0\n"), 1);
    // pcm is set to -1 first so the checks see verify write it. In both cases pcm ends equal to
    // the item's PCMStorage setting.
    int32_t pcm = -1;
    // Integer storage of the FZ input fails verification, while Float32 storage of the same input
    // passes.
    EXPECT_EQ(verify(t, kWindow, &pcm), 0);
    EXPECT_EQ(pcm, 0);
    _gendata *f = create("MS_TIMHIS", {"FZ"});
    ASSERT_EQ(load(f, "DataType=Float32\n"), 1);
    EXPECT_EQ(verify(f, kWindow, &pcm), 1);
    EXPECT_EQ(pcm, 1);
}

}  // namespace histories_host_test
} // namespace datatest
