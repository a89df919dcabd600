// The simulated message, function generator and file replay channels reached by name:
// their keys and checks, listings, spec strings, batch lines, file numbers, refusals and
// defaults.
#include "types_fixture.h"

namespace {

using namespace typestest;

class Sim : public Types {};

// The thirteen common operations must resolve for each of the three types, and Chk4Run and
// XdcrFile must not. FileRef is checked only for the replay type.
TEST_F(Sim, EveryOperationOfTheMatrixResolvesAndNoOther) {
    const std::vector<std::string> common = {"Init",      "Copy",       "Destroy",  "Load",      "Save",
                                             "FilList",   "BatchKIV",   "SetUnAvail", "ChkLoadX", "AvailConn",
                                             "CheckRate", "Display",    "GrpEdit"};
    for (const char *p : {"XDSIMMSG", "XDSIMFG", "XDSIMFIL"}) {
        for (const std::string &o : common)
            EXPECT_NE(Host::find((p + o).c_str()), nullptr) << p << o;
        // The verification before a run skips them: no Chk4Run, no image.
        EXPECT_EQ(Host::find((std::string(p) + "Chk4Run").c_str()), nullptr) << p;
        EXPECT_EQ(Host::find((std::string(p) + "XdcrFile").c_str()), nullptr) << p;
    }
    // Only the replay type numbers files, so FileRef is looked up for it alone.
    EXPECT_NE(Host::find("XDSIMFILFileRef"), nullptr);
    for (const char *name : {"XDSimMsgBldSpecStr", "XDSimFGBldSpecStr", "XDSimFileBldSpecStr", "SetSimMsgDefaults",
                             "SetSimFGDefaults"})
        EXPECT_NE(Host::find(name), nullptr) << name;
}

// Each case holds the data type, full-scale maximum, message flag and saved keys that Init alone
// must produce.
TEST_F(Sim, InitSetsTheChannelWithoutHardware) {
    const struct {
        const char *prefix;
        int dataType;
        float fsMax;
        int message;
        const char *save;
    } cases[] = {
        {"XDSIMMSG", 264, 255, 1, "MsgType=ASCII\nMsgSize=0\nMsgInterval=0\n"},
        {"XDSIMFG", 32, 0, 0,
         "FGMode=Sine\nPeriodSamples=0\nDutyCycle=50\nScale=1\nOffset=0\nDecay=1\nDrift=0\nCycles=0\n"},
        {"XDSIMFIL", 32, 0, 0, "FileName=\nScale=1\nOffset=0\nDecay=1\nDrift=0\nCycles=0\n"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.prefix);
        // As Init leaves it, before the caller's keys.
        auto *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
        prefixes.emplace_back(t.prefix);
        c->Prefix = prefixes.back().data();
        c->Shared = g.get();
        c->Section = section;
        snprintf(c->ConnID, sizeof c->ConnID, "B1.c01");
        // The connector is set before Init, and AvailConn below must replace it with "n/a".
        ASSERT_EQ(op<Op1>(t.prefix, "Init")(c), 1);
        owned.push_back(c);
        EXPECT_EQ(c->ChanDataType, t.dataType);
        EXPECT_EQ(c->FSMin, 0.0f);
        EXPECT_EQ(c->FSMax, t.fsMax);
        EXPECT_EQ(c->IsMessage, t.message);
        EXPECT_EQ(c->MaxIDs, 1);
        EXPECT_STREQ(c->HardType, "n/a");
        EXPECT_STREQ(c->CalDate, "n/a");
        // The save right after Init shows the defaults, for example DutyCycle=50, Decay=1 and
        // Cycles=0 for the generator.
        EXPECT_EQ(save(c), std::string("[ChanItem_1]\n") + t.save);
        // Any connector is "n/a", and always free.
        int32_t wellFormed = 0;
        // Returns 1 and reports the connector well formed, whatever connector was set.
        EXPECT_EQ(op<int32_t (*)(_genchan *, int32_t *)>(t.prefix, "AvailConn")(c, &wellFormed), 1);
        EXPECT_EQ(wellFormed, 1);
        EXPECT_STREQ(c->ConnID, "n/a");
    }
}

// The first save is loaded into a fresh channel and saved again; both texts must match byte for
// byte.
TEST_F(Sim, LoadSaveLoadSaveIsByteIdentical) {
    const struct {
        const char *prefix;
        const char *keys;
    } cases[] = {
        {"XDSIMMSG", "MsgType=Binary\nMsgSize=40000\nMsgInterval=0.25\n"},
        {"XDSIMMSG", "MsgType=Morse\nMsgSize=12\nMsgInterval=1e-05\n"}, // no name: round-trips empty
        {"XDSIMFG", "FGMode=Triangle\nPeriodSamples=64\nDutyCycle=25\nScale=2.5\nOffset=-1\nDecay=0.99\n"
                    "Drift=0.01\nCycles=7\n"},
        {"XDSIMFIL", "FileName=/data/run 7/accel.dat\nScale=3\nOffset=0.5\nDecay=1\nDrift=0\nCycles=2\n"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.keys);
        // Each case uses a new pair of channels, so no values carry over from the case before.
        _genchan *a = make(t.prefix, "s1", "n/a");
        ASSERT_EQ(load(a, t.keys, 1), 1);
        const std::string first = save(a);
        _genchan *b = make(t.prefix, "s1", "n/a");
        ASSERT_EQ(reload(b, first), 1);
        EXPECT_EQ(save(b), first);
    }
}

// Each case lists keys, the check flag, the load result, the log entry expected and the Cycles
// saved. Absent Cycles becomes 999999999, and "1234567890" keeps its first nine digits, 123456789.
// Cycles=0 is refused only with checks on. The minimum periods are 8 for Sine, 2 for Square and 4
// for Triangle. DutyCycle 0 is refused for Triangle but allowed for Square, while 100.5 and "half"
// are refused. Every bad value passes when checks are off.
TEST_F(Sim, GeneratorLoadChecks) {
    const char *base = "FGMode=Sine\nPeriodSamples=100\n";
    const struct {
        std::string keys;
        int check;
        int result;
        const char *logged; // key of the entry, or null for none
        uint32_t cycles;    // expected in the saved keys when loaded
    } cases[] = {
        {base, 1, 1, nullptr, 999999999},                               // absent: the largest
        {std::string(base) + "Cycles=1234567890\n", 1, 1, nullptr, 123456789}, // nine digits read
        {std::string(base) + "Cycles=0\n", 1, 0, "TEXT_BADFGCYCLES", 0},
        {std::string(base) + "Cycles=0\n", 0, 1, nullptr, 0},
        {"FGMode=File\nPeriodSamples=100\n", 1, 0, "TEXT_BAD_FG_MODE_STRING", 0},
        {"FGMode=Sine\nPeriodSamples=7\n", 1, 0, "TEXT_BADFGPERIOD", 0},
        {"FGMode=Sine\nPeriodSamples=8\n", 1, 1, nullptr, 999999999},
        {"FGMode=Square\nPeriodSamples=2\n", 1, 1, nullptr, 999999999},
        {"FGMode=Triangle\nPeriodSamples=3\n", 1, 0, "TEXT_BADFGPERIOD", 0},
        {"FGMode=Triangle\nPeriodSamples=4\nDutyCycle=0\n", 1, 0, "TEXT_BADDUTYCYCLE", 0},
        {"FGMode=Square\nPeriodSamples=4\nDutyCycle=0\n", 1, 1, nullptr, 999999999},
        {"FGMode=Sine\nPeriodSamples=8\nDutyCycle=100.5\n", 1, 0, "TEXT_BADDUTYCYCLE", 0},
        {"FGMode=Sine\nPeriodSamples=8\nDutyCycle=half\n", 1, 0, "TEXT_BADDUTYCYCLE", 0},
        {"FGMode=Sawtooth\nPeriodSamples=0\nDutyCycle=-3\nCycles=0\n", 0, 1, nullptr, 0},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.keys);
        _genchan *c = make("XDSIMFG", "fg1", "n/a");
        // A valid full scale, so only the keys under test can fail.
        c->FSMin = -1;
        c->FSMax = 1;
        // Only log entries written after this mark are compared.
        const size_t mark = logMark();
        EXPECT_EQ(load(c, t.keys, t.check), t.result);
        const std::string entries = logSince(mark);
        if (t.logged == nullptr)
            EXPECT_EQ(entries, "");
        else
            EXPECT_NE(entries.find(t.logged), std::string::npos) << entries;
        if (t.result == 1) {
            EXPECT_NE(save(c).find("Cycles=" + std::to_string(t.cycles) + "\n"), std::string::npos);
            // Description is set only on success, as "Sim FG" and the ID.
            EXPECT_STREQ(c->Description, "Sim FG fg1");
        }
    }
}

// The message names the minimum, 4, and the mode, Triangle.
TEST_F(Sim, PeriodMessageNamesTheMinimumAndTheMode) {
    _genchan *c = make("XDSIMFG", "fg1", "n/a");
    const size_t mark = logMark();
    EXPECT_EQ(load(c, "FGMode=Triangle\nPeriodSamples=3\n"), 0);
    EXPECT_NE(logSince(mark).find("The FG Period (in terms of samples) must be 4 or greater for the Triangle mode!"),
              std::string::npos)
        << logSince(mark);
}

TEST_F(Sim, FullScaleMinAboveMaxIsRefusedWithCheck) {
    for (const char *p : {"XDSIMFG", "XDSIMFIL"}) {
        _genchan *c = make(p, "x1", "n/a");
        c->FSMin = 5;
        c->FSMax = 1;
        const size_t mark = logMark();
        // Both FileName and PeriodSamples are given, so each type's own checks pass and only full
        // scale (min 5 above max 1) can fail. The same channel then loads with checks off.
        EXPECT_EQ(load(c, "FileName=f.dat\nPeriodSamples=8\n", 1), 0) << p;
        EXPECT_NE(logSince(mark).find("TEXT_FSMINGTRMAX"), std::string::npos) << p;
        EXPECT_EQ(load(c, "FileName=f.dat\nPeriodSamples=8\n", 0), 1) << p;
    }
}

// A load refused for having no FileName leaves the Description as it was. A good load sets both
// Description and SpecText.
TEST_F(Sim, ReplayNeedsAFileNameAndKeepsDescriptionOnFailure) {
    _genchan *c = make("XDSIMFIL", "f1", "n/a");
    snprintf(c->Description, sizeof c->Description, "before");
    const size_t mark = logMark();
    EXPECT_EQ(load(c, "Cycles=3\n"), 0);
    EXPECT_NE(logSince(mark).find("TEXT_SIM_FILE_UNSPECIFIED"), std::string::npos);
    EXPECT_STREQ(c->Description, "before");
    ASSERT_EQ(load(c, "FileName=a.dat\n"), 1);
    EXPECT_STREQ(c->Description, "Sim File f1");
    EXPECT_STREQ(c->SpecText, "a.dat");
}

TEST_F(Sim, ReplayNameLongerThanTheSpecStringIsCut) {
    _genchan *c = make("XDSIMFIL", "f1", "n/a");
    const std::string name(700, 'n');
    ASSERT_EQ(load(c, "FileName=" + name + "\n"), 1);
    // SpecText keeps the first 255 of the 700 characters.
    EXPECT_EQ(std::string(c->SpecText), name.substr(0, 255));
    EXPECT_NE(save(c).find("FileName=" + name + "\n"), std::string::npos); // the record keeps it whole
}

// Empty, blank, negative, non-numeric and oversized values all load with result 1 and nothing
// logged.
TEST_F(Sim, MessageLoadNeverFails) {
    for (const char *keys : {"", "MsgType=\nMsgSize=-4\nMsgInterval=x\n", "MsgSize=99999999999999\n"}) {
        _genchan *c = make("XDSIMMSG", "m1", "n/a");
        const size_t mark = logMark();
        EXPECT_EQ(load(c, keys, 1), 1) << keys;
        EXPECT_EQ(logSince(mark), "");
        EXPECT_EQ(c->ChanDataType, 264);
        EXPECT_STREQ(c->Description, "Sim Msg m1");
    }
}

TEST_F(Sim, SpecStringsAndListings) {
    _genchan *fg = make("XDSIMFG", "fg1", "n/a");
    fg->SampleRate = 1000;
    snprintf(fg->Units, sizeof fg->Units, "mV");
    ASSERT_EQ(load(fg, "FGMode=Sine\nPeriodSamples=100\nScale=2\nOffset=0.5\nCycles=10\n"), 1);
    // The frequency is the rate over the period: 1000 / 100 = 10.
    EXPECT_STREQ(fg->SpecText, "Sine Freq=10");
    // The offset line carries the channel's units, here mV.
    EXPECT_EQ(listing(fg), "    Function Mode   = Sine\n    Period Samples  = 100\n    Duty Cycle      = 50%\n"
                           "    Scale Factor    = 2\n    Offset          = 0.5 mV\n    Decay Factor    = 1\n"
                           "    Drift Factor    = 0\n    Cycles          = 10\n");
    _genchan *m = make("XDSIMMSG", "m1", "n/a");
    ASSERT_EQ(load(m, "MsgType=Binary\nMsgSize=512\nMsgInterval=0.5\n"), 1);
    EXPECT_STREQ(m->SpecText, "Binary [Size =512 Interval = 0.5]");
    EXPECT_EQ(listing(m), "    Message Type    = Binary\n    Message Size    = 512 bytes\n"
                          "    Message Interval= 0.5 secs\n");
    _genchan *f = make("XDSIMFIL", "f1", "n/a");
    ASSERT_EQ(load(f, "FileName=a.dat\nDrift=0.25\n"), 1);
    // Cycles was not given, so the listing shows the 999999999 default.
    EXPECT_EQ(listing(f), "    File Name       = a.dat\n    Scale Factor    = 1\n    Offset          = 0 N\n"
                          "    Decay Factor    = 1\n    Drift Factor    = 0.25\n    Cycles          = 999999999\n");
    // A mode that matched no name (loaded without checks) shows no name and no frequency
    // for a period of 0.
    _genchan *none = make("XDSIMFG", "fg2", "n/a");
    ASSERT_EQ(load(none, "FGMode=Noise\n", 0), 1);
    EXPECT_STREQ(none->SpecText, " Freq=n/a");
}

// Each case gives keys, BatchKIV's result and the exact lines written. Intervals of 0.01 and 600
// are accepted; 0.005, 601 and the type Hex are refused with no lines at all. Sizes of 40000 and
// 4294967295 write the same FrameSize.
TEST_F(Sim, BatchLinesOfEachType) {
    const struct {
        const char *prefix;
        const char *keys;
        int result;
        const char *lines;
    } cases[] = {
        {"XDSIMMSG", "MsgType=Binary\nMsgSize=40000\nMsgInterval=0.5\n", 1,
         "PROF_set %ch_s1 MsgType Binary\nPROF_set %ch_s1 MsgClass \"Qem Simulation\"\n"
         "PROF_set %ch_s1 FrameSize 32757\nPROF_set %ch_s1 MsgSize 40000\nPROF_set %ch_s1 MsgInterval 0.5\n"},
        {"XDSIMMSG", "MsgType=ASCII\nMsgSize=100\nMsgInterval=600\n", 1,
         "PROF_set %ch_s1 MsgType ASCII\nPROF_set %ch_s1 MsgClass \"Qem Simulation\"\n"
         "PROF_set %ch_s1 FrameSize 110\nPROF_set %ch_s1 MsgSize 100\nPROF_set %ch_s1 MsgInterval 600\n"},
        {"XDSIMMSG", "MsgType=ASCII\nMsgSize=4294967295\nMsgInterval=0.01\n", 1,
         "PROF_set %ch_s1 MsgType ASCII\nPROF_set %ch_s1 MsgClass \"Qem Simulation\"\n"
         "PROF_set %ch_s1 FrameSize 32757\nPROF_set %ch_s1 MsgSize 4294967295\nPROF_set %ch_s1 MsgInterval 0.01\n"},
        {"XDSIMMSG", "MsgType=ASCII\nMsgSize=100\nMsgInterval=0.005\n", 0, ""},
        {"XDSIMMSG", "MsgType=ASCII\nMsgSize=100\nMsgInterval=601\n", 0, ""},
        {"XDSIMMSG", "MsgType=Hex\nMsgSize=100\nMsgInterval=1\n", 0, ""},
        {"XDSIMFG", "FGMode=Square\nPeriodSamples=50\nScale=1.5\nOffset=-2\nCycles=1000000\n", 1,
         "PROF_set %ch_s1 FGMode Square\nPROF_set %ch_s1 PeriodSamples 50\nPROF_set %ch_s1 DutyCycle 50\n"
         "PROF_set %ch_s1 Scale 1.5\nPROF_set %ch_s1 Offset -2\nPROF_set %ch_s1 Decay 1\nPROF_set %ch_s1 Drift 0\n"
         "PROF_set %ch_s1 Cycles 1000000\n"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.keys);
        _genchan *c = make(t.prefix, "s1", "n/a");
        ASSERT_EQ(load(c, t.keys), 1);
        // Notices are counted around the batch call, so one new notice means the block was
        // refused.
        const size_t before = host.notices().size();
        int result = -1;
        EXPECT_EQ(batch(c, &result), t.lines);
        EXPECT_EQ(result, t.result);
        // A refused block tells the user once which channel.
        EXPECT_EQ(host.notices().size(), before + (t.result == 0 ? 1u : 0u));
    }
    // A generator whose mode matched no name writes nothing.
    _genchan *c = make("XDSIMFG", "s2", "n/a");
    ASSERT_EQ(load(c, "FGMode=Noise\nPeriodSamples=50\n", 0), 1);
    int result = -1;
    EXPECT_EQ(batch(c, &result), "");
    EXPECT_EQ(result, 0);
}

// Files share one list and count across channels. A name seen before gets its old number: a=1,
// b=2, a again 1 with the count still 2, c=3, then b again 2.
TEST_F(Sim, ReplayFilesAreNumberedOnceEach) {
    typedef int32_t (*FileRef)(_genchan *, _tstrList **, int32_t *);
    auto fileRef = op<FileRef>("XDSIMFIL", "FileRef");
    _tstrList *files = nullptr;
    int32_t count = 0;
    const struct {
        const char *name;
        int number;
        int count;
    } cases[] = {{"a.dat", 1, 1}, {"b.dat", 2, 2}, {"a.dat", 1, 2}, {"c.dat", 3, 3}, {"b.dat", 2, 3}};
    int i = 0;
    for (const auto &t : cases) {
        SCOPED_TRACE(t.name);
        _genchan *c = make("XDSIMFIL", ("f" + std::to_string(++i)).c_str(), "n/a");
        ASSERT_EQ(load(c, std::string("FileName=") + t.name + "\nCycles=5\n"), 1);
        ASSERT_EQ(fileRef(c, &files, &count), 1);
        EXPECT_EQ(count, t.count);
        const std::string id = c->IDs[0];
        EXPECT_EQ(batch(c), "PROF_set %ch_" + id + " FGMode File\nPROF_set %ch_" + id + " FileVesk fil" +
                                std::to_string(t.number) + ".sim\nPROF_set %ch_" + id + " Scale 1\nPROF_set %ch_" + id +
                                " Offset 0\nPROF_set %ch_" + id + " Decay 1\nPROF_set %ch_" + id +
                                " Drift 0\nPROF_set %ch_" + id + " Cycles 5\n");
    }
    // The list keeps first-seen order from 0: a.dat at 0, c.dat at 2.
    EXPECT_EQ(StrListPosition(files, "c.dat"), 2);
    EXPECT_STREQ(StrListIndexed(files, 0), "a.dat");
    StrListDest(&files);
    // Without a file number (no FileRef yet) nothing is written.
    _genchan *c = make("XDSIMFIL", "f9", "n/a");
    ASSERT_EQ(load(c, "FileName=z.dat\n"), 1);
    int result = -1;
    EXPECT_EQ(batch(c, &result), "");
    EXPECT_EQ(result, 0);
}

// Display returns 0 for every kind. Kinds 1 to 3 each add one notice naming the view, and kind 4
// adds none. GrpEdit's notice names the module at the channel's TypeIdx, entry 2, "Function
// Generator", for all three types.
TEST_F(Sim, DisplayAndGroupEditRefuse) {
    std::vector<TBaseModuleEntry> mods(3);
    snprintf(mods[2].name, sizeof mods[2].name, "Function Generator");
    g->ChanMods = mods.data();
    g->NumChanMods = 3;
    typedef int32_t (*Display)(_genchan *, _netnode *, long, int32_t, float, int32_t);
    const struct {
        int kind;
        const char *key;
    } kinds[] = {{1, "TEXT_DVM_NOTAPPL"}, {2, "TEXT_SCOPE_NOTAPPL"}, {3, "TEXT_SPECTRUM_NOTAPPL"}, {4, nullptr}};
    for (const char *p : {"XDSIMMSG", "XDSIMFG", "XDSIMFIL"}) {
        _genchan *c = make(p, "d1", "n/a");
        c->TypeIdx = 2;
        for (const auto &k : kinds) {
            const size_t before = host.notices().size();
            EXPECT_EQ(op<Display>(p, "Display")(c, nullptr, 0, k.kind, 100000, 0), 0);
            ASSERT_EQ(host.notices().size(), before + (k.key != nullptr ? 1u : 0u)) << p << k.kind;
            if (k.key != nullptr) {
                EXPECT_NE(host.notices().back().text.find(k.key), std::string::npos);
                EXPECT_EQ(host.notices().back().type, 769u);
            }
        }
        _ptrList *list = nullptr;
        PtrListAdd(&list, c);
        EXPECT_EQ(op<int32_t (*)(_ptrList *)>(p, "GrpEdit")(list), 0);
        PtrListDest(&list);
        EXPECT_NE(host.notices().back().text.find("Group edits are not currently supported for Function Generator"),
                  std::string::npos);
    }
    // Cleared so the global does not keep pointing at the local vector.
    g->ChanMods = nullptr;
    g->NumChanMods = 0;
}

TEST_F(Sim, CopyOutlivesItsSourceAndTakesNoConnector) {
    for (const char *p : {"XDSIMMSG", "XDSIMFG", "XDSIMFIL"}) {
        _genchan *a = make(p, "SRC", "n/a");
        // One key set serves all three types, and each reads only its own keys.
        ASSERT_EQ(load(a, "MsgType=Binary\nFGMode=Square\nPeriodSamples=8\nFileName=q.dat\n"), 1) << p;
        const std::string before = save(a);
        // b starts as a byte copy of a, sharing a's pointers. Copy must give it data of its own,
        // since a is destroyed and freed before b is saved.
        auto *b = static_cast<_genchan *>(malloc(sizeof(_genchan)));
        memcpy(b, a, sizeof *b);
        snprintf(b->ConnID, sizeof b->ConnID, "B1.c03");
        EXPECT_EQ(op<OpCopy>(p, "Copy")(a, b, 3), 1);
        // a leaves owned before it is destroyed here, so the fixture does not release it a second
        // time; b takes its place.
        owned.erase(std::find(owned.begin(), owned.end(), a));
        op<Op1>(p, "Destroy")(a);
        free(a);
        owned.push_back(b);
        EXPECT_STREQ(b->IDs[0], "SRC");
        // Copy drops the connector set on b above and leaves "n/a".
        EXPECT_STREQ(b->ConnID, "n/a");
        EXPECT_EQ(save(b), before) << p;
    }
}

TEST_F(Sim, RatesOfTheGeneratorAndReplay) {
    const struct {
        float master, rate;
        int ok;
    } cases[] = {{100000, 1000, 1}, {100000, 50, 1}, {100000, 20, 0}, {98304, 102.4f, 1}, {98304, 1000, 0}};
    for (const auto &t : cases) {
        g->MasterSampleRate = t.master;
        for (const char *p : {"XDSIMFG", "XDSIMFIL"}) {
            _genchan *c = make(p, "r1", "n/a");
            c->SampleRate = t.rate;
            EXPECT_EQ(op<Op1>(p, "CheckRate")(c), t.ok) << p << " " << t.rate;
        }
        _genchan *m = make("XDSIMMSG", "r1", "n/a");
        m->SampleRate = 3.7f;
        EXPECT_EQ(op<Op1>("XDSIMMSG", "CheckRate")(m), 1);
    }
}

TEST_F(Sim, DefaultsOfTheDialogs) {
    typedef int (*Defaults)(int, int, _genchan *);
    auto fg = Host::function<Defaults>("SetSimFGDefaults");
    auto msg = Host::function<Defaults>("SetSimMsgDefaults");
    // A channel of the setup already holds the first number.
    Chan *taken = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "simfg_1", "HLB1.c01");
    (void)taken;
    const struct {
        float master;
        int kind;
        const char *mode;
        float rate;
    } cases[] = {{100000, 1, "Sine", 100}, {98304, 2, "Square", 102.4f}};
    for (const auto &t : cases) {
        g->MasterSampleRate = t.master;
        _genchan *c = make("XDSIMFG", nullptr, "n/a");
        snprintf(c->Description, sizeof c->Description, "kept");
        EXPECT_EQ(fg(t.kind, 0, c), 1);
        EXPECT_STREQ(c->IDs[0], "simfg_2");
        EXPECT_FLOAT_EQ(c->SampleRate, t.rate);
        EXPECT_STREQ(c->Units, "millivolts");
        EXPECT_EQ(c->FSMin, -1000.0f);
        EXPECT_EQ(c->FSMax, 1000.0f);
        // The defaults leave the Description that was already set.
        EXPECT_STREQ(c->Description, "kept");
        EXPECT_EQ(save(c), std::string("[ChanItem_1]\nFGMode=") + t.mode +
                               "\nPeriodSamples=100\nDutyCycle=50\nScale=1000\nOffset=0\nDecay=1\nDrift=0\n"
                               "Cycles=10000000\n");
    }
    _genchan *m = make("XDSIMMSG", nullptr, "n/a");
    EXPECT_EQ(msg(1, 7, m), 1);
    EXPECT_STREQ(m->IDs[0], "simmsg_1");
    EXPECT_EQ(save(m), "[ChanItem_1]\nMsgType=ASCII\nMsgSize=65535\nMsgInterval=5\n");
}

} // namespace
