// The library as the test library and the desktop reach it: every operation of every
// type by name, the base functions of the record and the ordering they drive.
#include <dlfcn.h>

#include "soft_fixture.h"

namespace {

using namespace softtest;

// Each prefix must export every one of these operations as prefix + name; the first test looks
// each one up with dlsym.
const char *const kOps[] = {"Init",    "Copy",     "Destroy", "Load",   "Save",    "FilList",
                            "BatchKIV", "Verify",  "RefB4Def", "SetRate", "UsesChan"};
// The prefixes that export SetInherit, and only these: the first test expects the symbol exactly
// when the prefix is listed here.
const char *const kInheriting[] = {"DSAMPLE", "ENGSCALE", "MAXTRACK", "MINTRACK", "RNGTRACK",
                                   "SMOOTH",  "STATISTICS", "TRIGZERO", "USAMPLE",
                                   "ANOM_DETECT", "TIMEBASE", "FATDAMAGE", "EQUIVLOAD", "CATVFLOW", "SGNSPEED"};

class GenSoft : public SoftFixture {
protected:
    // Creates a record of the given type on a node (NodeA unless named), gives it one ID and the
    // given inputs, and leaves it for the caller to destroy(). MaxInputChs is raised to 256 before
    // the inputs are set, whatever the type's default is (1 for ENGSCALE in
    // InitDefaultsOfTheRecord).
    _gensoft *make(const char *prefix, const char *id, std::vector<std::string> inputs, const char *node = "NodeA") {
        _gensoft *s = create(prefix, node);
        setIds(&s->NumIDs, &s->IDs, {id});
        s->MaxInputChs = 256;
        setIds(&s->NumInputChs, &s->InputChIDs, inputs);
        return s;
    }

    // The ordering of the computed channel module, by RefB4Def: placed first in one
    // walk, then passes over the waiting ones until a pass places nothing.
    std::vector<std::string> order(std::vector<_gensoft *> chain, int *result) {
        // The list of placed records starts empty, and PtrListAdd grows it through its address.
        // The lambda below captures it by reference, so each RefB4Def call sees every record
        // placed so far.
        _ptrList *placed = nullptr;
        std::vector<_gensoft *> waiting, out;
        auto refB4Def = [&](_gensoft *s) { return op2(s, "RefB4Def", reinterpret_cast<intptr_t>(placed)); };
        auto add = fn<int (*)(_ptrList **, void *)>("PtrListAdd");
        for (_gensoft *s : chain) {
            // A nonzero answer means the record reads something not yet placed, so it waits for a
            // later pass.
            if (refB4Def(s))
                waiting.push_back(s);
            else {
                add(&placed, s);
                out.push_back(s);
            }
        }
        *result = 1;
        // Example "defined later in the file": A waits for B, B is placed, C waits for A. The
        // first pass then places A and, in the same pass, C, giving B, A, C with result 1.
        while (!waiting.empty()) {
            std::vector<_gensoft *> still;
            for (_gensoft *s : waiting) {
                if (refB4Def(s))
                    still.push_back(s);
                else {
                    add(&placed, s);
                    out.push_back(s);
                }
            }
            // A pass that places nothing ends the walk. For X reading Y and Y reading X, both
            // still wait after Z is placed, so 2 == 2; they are appended in their waiting order
            // and the result is 0.
            if (still.size() == waiting.size()) {
                *result = 0;
                out.insert(out.end(), still.begin(), still.end());
                break;
            }
            waiting = still;
        }
        // Frees only the list nodes; the records stay with the caller.
        fn<void (*)(_ptrList **)>("PtrListDest")(&placed);
        std::vector<std::string> ids;
        for (_gensoft *s : out)
            ids.push_back(s->IDs[0]);
        return ids;
    }
};

TEST_F(GenSoft, EveryOperationOfTheMatrixResolvesByName) {
    for (const char *prefix : kPrefixes) {
        SCOPED_TRACE(prefix);
        for (const char *name : kOps)
            EXPECT_NE(dlsym(RTLD_DEFAULT, (std::string(prefix) + name).c_str()), nullptr) << name;
        bool inherits = false;
        for (const char *p : kInheriting)
            inherits = inherits || strcmp(p, prefix) == 0;
        // SetInherit is exported exactly for the kInheriting prefixes, and UserTrig only for
        // TRIG_INT.
        EXPECT_EQ(dlsym(RTLD_DEFAULT, (std::string(prefix) + "SetInherit").c_str()) != nullptr, inherits);
        EXPECT_EQ(dlsym(RTLD_DEFAULT, (std::string(prefix) + "UserTrig").c_str()) != nullptr,
                  strcmp(prefix, "TRIG_INT") == 0);
        // FileRef is exported only for CATVFLOW and STATEMAP, and FileRef2 only for CATVFLOW.
        const bool files = strcmp(prefix, "CATVFLOW") == 0 || strcmp(prefix, "STATEMAP") == 0;
        EXPECT_EQ(dlsym(RTLD_DEFAULT, (std::string(prefix) + "FileRef").c_str()) != nullptr, files);
        EXPECT_EQ(dlsym(RTLD_DEFAULT, (std::string(prefix) + "FileRef2").c_str()) != nullptr,
                  strcmp(prefix, "CATVFLOW") == 0);
    }
    for (const char *name : {"GenSoftInit", "GenSoftCopy", "GenSoftDestroy", "GenSoftRefB4Def", "GenSoftNodeVerify",
                             "GenSoftVerifyNoMsgChs", "GenericSetDecRate", "StatModeStr", "DllMain"})
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
    // The library's message slots stay its own.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "String"), nullptr);
    // StatModeStr is looked up as data, an array of strings: index 0 holds "Min" and index 2 holds
    // "Range".
    const char *const *kinds = static_cast<const char *const *>(dlsym(RTLD_DEFAULT, "StatModeStr"));
    ASSERT_NE(kinds, nullptr);
    EXPECT_STREQ(kinds[0], "Min");
    EXPECT_STREQ(kinds[2], "Range");
}

TEST_F(GenSoft, EveryTypeInitsCopiesAndDestroysWithoutLeaks) {
    for (const char *prefix : kPrefixes) {
        SCOPED_TRACE(prefix);
        _gensoft *s = make(prefix, "C1", {"F1"});
        // EQUIVLOAD has room for two IDs, an output and its cycle count; every other type has room
        // for one.
        EXPECT_EQ(s->MaxIDs, strcmp(prefix, "EQUIVLOAD") == 0 ? 2 : 1);
        ASSERT_NE(s->SpecText, nullptr);
        snprintf(s->SpecText, SOFT_SPECTEXT_SIZE, "spec");
        // The copy starts as a bitwise copy that shares every pointer with s. Copy must replace
        // the shared pointers with its own allocations, which the checks below test by comparing
        // addresses. Next is cleared so the copy is not linked to what follows s.
        _gensoft *copy = static_cast<_gensoft *>(malloc(sizeof(_gensoft)));
        memcpy(copy, s, sizeof(_gensoft));
        copy->Next = nullptr;
        EXPECT_EQ(op2(s, "Copy", reinterpret_cast<intptr_t>(copy)), 1);
        EXPECT_NE(copy->IDs, s->IDs);
        EXPECT_NE(copy->SpecText, s->SpecText);
        EXPECT_STREQ(copy->SpecText, "spec");
        EXPECT_STREQ(copy->InputChIDs[0], "F1");
        // Only types that own a parameter block have Parms set.
        if (s->Parms != nullptr) {
            EXPECT_NE(copy->Parms, s->Parms);
        }
        destroy(s);
        destroy(copy);
    }
}

TEST_F(GenSoft, InitDefaultsOfTheRecord) {
    struct Case {
        const char *prefix;
        int32_t maxInputs, inherits, dataType, logical;
        float fsMax;
    };
    // The logical types share data type 264, FSMax 1 and Type "Logical". FLAGGATE accepts up to
    // 256 inputs and DESKCALC up to 128.
    const Case cases[] = {
        {"DESKCALC", 128, 0, 32, 0, 0},  {"ENGSCALE", 1, 1, 32, 0, 0},   {"SMOOTH", 1, 1, 32, 0, 0},
        {"TRIG_GEN", 1, 0, 264, 1, 1},   {"TRIG_INT", 1, 0, 264, 1, 1},  {"TIMETRIG", 1, 0, 264, 1, 1},
        {"BITMTRIG", 1, 0, 264, 1, 1},   {"FLAGGATE", 256, 0, 264, 1, 1}, {"RUN_STOP", 1, 0, 264, 1, 1},
        {"RUN_CRASH", 1, 0, 264, 1, 1},  {"TRIGZERO", 1, 1, 32, 0, 0},   {"STATISTICS", 1, 1, 32, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prefix);
        _gensoft *s = create(c.prefix);
        EXPECT_EQ(s->MaxInputChs, c.maxInputs);
        EXPECT_EQ(s->Inherits, c.inherits);
        EXPECT_EQ(s->ChanDataType, c.dataType);
        EXPECT_EQ(s->IsLogical, c.logical);
        EXPECT_EQ(s->FSMax, c.fsMax);
        if (c.logical) {
            EXPECT_STREQ(s->Type, "Logical");
        }
        destroy(s);
    }
}

TEST_F(GenSoft, CopyOfARecordWithoutInputsHasNoInputList) {
    _gensoft *s = make("FLAGGATE", "G1", {});
    // The copy lives on the stack, so GenSoftDestroy may free only what the record points to,
    // never the record itself. Afterwards IDs is null.
    _gensoft copy;
    memcpy(&copy, s, sizeof copy);
    EXPECT_EQ(fn<int32_t (*)(_gensoft *, _gensoft *)>("GenSoftCopy")(s, &copy), 1);
    EXPECT_EQ(copy.InputChIDs, nullptr);
    EXPECT_EQ(copy.NumInputChs, 0);
    ASSERT_NE(copy.IDs, nullptr);
    EXPECT_NE(copy.IDs, s->IDs);
    fn<int32_t (*)(_gensoft *)>("GenSoftDestroy")(&copy);
    EXPECT_EQ(copy.IDs, nullptr);
    destroy(s);
}

TEST_F(GenSoft, UnloadWithoutLoadFreesNothing) {
    auto dllMain = reinterpret_cast<BOOL (*)(HINSTANCE, DWORD, LPVOID)>(dlsym(RTLD_DEFAULT, "DllMain"));
    // The first name in the scope is the utility library's; ours is reached through our handle.
    void *h = dlopen(QEMMSSFT_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    dllMain = reinterpret_cast<BOOL (*)(HINSTANCE, DWORD, LPVOID)>(dlsym(h, "DllMain"));
    EXPECT_EQ(dllMain(h, DLL_PROCESS_DETACH, nullptr), 1);
    EXPECT_EQ(dllMain(h, DLL_PROCESS_DETACH, nullptr), 1); // nothing left to free: no double free
    // Reason 2 is DLL_THREAD_ATTACH, which must also return 1.
    EXPECT_EQ(dllMain(h, 2, nullptr), 1);
    EXPECT_EQ(dllMain(h, DLL_PROCESS_ATTACH, nullptr), 1);
    dlclose(h);
}

TEST_F(GenSoft, RefB4DefAndTheOrderingItDrives) {
    auto refB4Def = fn<int32_t (*)(_gensoft *, const char *, _ptrList *)>("GenSoftRefB4Def");
    _gensoft *empty = make("FLAGGATE", "E1", {});
    // With an empty input list, a null second argument and "F1", a fixture transducer channel,
    // both give 0, while "Nowhere" gives 1.
    EXPECT_EQ(refB4Def(empty, nullptr, nullptr), 0);
    EXPECT_EQ(refB4Def(empty, "F1", nullptr), 0);
    EXPECT_EQ(refB4Def(empty, "Nowhere", nullptr), 1);
    destroy(empty);

    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> chain; // id, input
        std::vector<std::string> expected;
        int result;
    };
    // Reverse order traced: C and B wait, and A is placed. Pass 1 places B, while C still waits
    // for it. Pass 2 places C, giving A, B, C.
    const Case cases[] = {
        {"defined later in the file", {{"A", "B"}, {"B", "F1"}, {"C", "A"}}, {"B", "A", "C"}, 1},
        {"already in order", {{"B", "F1"}, {"A", "B"}, {"C", "A"}}, {"B", "A", "C"}, 1},
        {"reverse order", {{"C", "B"}, {"B", "A"}, {"A", "F1"}}, {"A", "B", "C"}, 1},
        {"mutual references kept last", {{"X", "Y"}, {"Y", "X"}, {"Z", "F1"}}, {"Z", "X", "Y"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<_gensoft *> chain;
        for (const auto &[id, input] : c.chain)
            chain.push_back(make("ENGSCALE", id.c_str(), {input}));
        int result = -1;
        EXPECT_EQ(order(chain, &result), c.expected);
        EXPECT_EQ(result, c.result);
        for (_gensoft *s : chain)
            destroy(s);
    }
}

TEST_F(GenSoft, TriggerChannelsTakePartInTheOrdering) {
    _gensoft *tracker = load("Prefix=MAXTRACK\nNumIDs=1\nID_1=T1\nInputChs=1\nInputCh_1=F1\nResetEnable=TRUE\n"
                             "TrigChan=Later\n");
    ASSERT_NE(tracker, nullptr);
    // TrigChan names Later, so the tracker waits even though its only input, F1, exists. UsesChan
    // answers for the trigger channel but not for the input.
    EXPECT_EQ(op2(tracker, "RefB4Def", 0), 1);
    EXPECT_EQ(op2(tracker, "UsesChan", reinterpret_cast<intptr_t>("Later")), 1);
    EXPECT_EQ(op2(tracker, "UsesChan", reinterpret_cast<intptr_t>("F1")), 0);
    _gensoft *later = make("TIMETRIG", "Later", {"L1"});
    // A one-node list built by hand holding Later, which is enough for RefB4Def to count it as
    // placed.
    _ptrList node{later, nullptr};
    EXPECT_EQ(op2(tracker, "RefB4Def", reinterpret_cast<intptr_t>(&node)), 0);
    destroy(later);
}

// Rates and inherited properties settle through computed channels defined later in
// the file, as the module's loop after a load repeats SetRate and SetInherit.
TEST_F(GenSoft, RatesAndInheritanceSettleAcrossLaterChannels) {
    // The three records are loaded reader first, so settling has to pass the rates and properties
    // back through the channels defined later.
    _gensoft *down = load("Prefix=DSAMPLE\nNumIDs=1\nID_1=Down\nInputChs=1\nInputCh_1=Range\nFactor=10\n");
    _gensoft *range = load("Prefix=RNGTRACK\nNumIDs=1\nID_1=Range\nInputChs=1\nInputCh_1=Smooth\n");
    _gensoft *smooth = load("Prefix=SMOOTH\nNumIDs=1\nID_1=Smooth\nInputChs=1\nInputCh_1=I16\n");
    ASSERT_NE(down, nullptr);
    ASSERT_NE(range, nullptr);
    ASSERT_NE(smooth, nullptr);
    settleRates();
    // Smooth takes I16's 1000 Hz and data type 784. Range tracks I16's -10..10, so it spans 0..20
    // as type 272. Down divides 1000 Hz by Factor 10 to get 100 Hz, and the unit "Nm" passes all
    // the way from I16.
    EXPECT_EQ(smooth->SampleRate, 1000.0f);
    EXPECT_EQ(smooth->ChanDataType, 784);
    EXPECT_EQ(range->ChanDataType, 272);
    EXPECT_EQ(range->FSMin, 0.0f);
    EXPECT_EQ(range->FSMax, 20.0f);
    EXPECT_EQ(down->SampleRate, 100.0f);
    EXPECT_EQ(down->ChanDataType, 272);
    EXPECT_EQ(down->FSMax, 20.0f);
    EXPECT_STREQ(down->Units, "Nm");
}

TEST_F(GenSoft, NodeAndMessageChecksReportTheFirstFaultyInput) {
    auto nodeVerify = fn<int32_t (*)(HWND, _gensoft *)>("GenSoftNodeVerify");
    auto noMsg = fn<int32_t (*)(HWND, _gensoft *)>("GenSoftVerifyNoMsgChs");
    // The inputs are: Nowhere, an unknown channel; F1 on NodeA; FB and FB2 on NodeB; and MSG, a
    // message channel.
    _gensoft *s = make("FLAGGATE", "G1", {"Nowhere", "F1", "FB", "FB2", "MSG"});
    EXPECT_EQ(nodeVerify(kWindow, s), 0);
    ASSERT_EQ(host_.notices().size(), 1u);
    EXPECT_EQ(host_.notices()[0].text, M("TEXT_GENSOFT_BADNODE", "Computed channel <G1> : Input channel <FB> does not "
                                                                 "originate on the Network Node defined for this "
                                                                 "computed channel!"));
    // With a window, the fault goes to the host as a notice of type 769. With a null window, it
    // goes to the log as a warning instead.
    EXPECT_EQ(host_.notices()[0].type, 769u);
    host_.clearRecords();
    EXPECT_EQ(nodeVerify(nullptr, s), 0);
    EXPECT_EQ(host_.notices().size(), 0u);
    EXPECT_NE(logText().find("*** Warning 1 [] [] <[[TEXT_GENSOFT_BADNODE]]>Computed channel <G1> : Input channel <FB> does"),
              std::string::npos);
    // The check stops at the first faulty input, so FB2 is never reported.
    EXPECT_EQ(logText().find("FB2"), std::string::npos);
    EXPECT_EQ(noMsg(nullptr, s), 0);
    EXPECT_NE(logText().find("Input channel <MSG> is a message channel"), std::string::npos);
    // Inputs found nowhere pass both checks.
    _gensoft *unknown = make("FLAGGATE", "G2", {"Nowhere", "F1"});
    EXPECT_EQ(nodeVerify(kWindow, unknown), 1);
    EXPECT_EQ(noMsg(kWindow, unknown), 1);
    destroy(unknown);
    destroy(s);
}

TEST_F(GenSoft, DecimatedRates) {
    auto rate = fn<int32_t (*)(_gensoft *, int32_t, int32_t, HWND, int32_t)>("GenericSetDecRate");
    struct Case {
        const char *input;
        int up, factor;
        float expected;
        int result;
        const char *key, *message;
    };
    // F1 runs at 1000 Hz. Down 10 gives 100 Hz, up 10 gives 10000 Hz, and down 3 gives 333.3 Hz.
    // Up 101 would give 101000 Hz, over the 100000 Hz limit, and factor 0 is rejected; both leave
    // the rate at 0. An unknown input leaves the rate 0 with result 1.
    const Case cases[] = {
        {"F1", 0, 10, 100.0f, 1, nullptr, nullptr},
        {"F1", 1, 10, 10000.0f, 1, nullptr, nullptr},
        {"F1", 0, 3, 1000.0f / 3.0f, 1, nullptr, nullptr},
        {"F1", 1, 101, 0.0f, 0, "TEXT_RATETOOBIG", "Computed channel <S1> : Sample rate exceeds maximum of 100000 Hz."},
        {"F1", 0, 0, 0.0f, 0, "TEXT_CCHAN_INVALID_UPDOWN", "Computed channel <S1> : Up/Down Sample Factor <0> is invalid!"},
        {"Nowhere", 0, 10, 0.0f, 1, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + std::to_string(c.factor));
        host_.clearRecords();
        _gensoft *s = make("DSAMPLE", "S1", {c.input});
        EXPECT_EQ(rate(s, c.up, c.factor, kWindow, 1), c.result);
        EXPECT_EQ(s->SampleRate, c.expected);
        if (c.message != nullptr) {
            ASSERT_EQ(host_.notices().size(), 1u);
            EXPECT_EQ(host_.notices()[0].text, M(c.key, c.message));
            // Rate errors reach the host as notices of type 513.
            EXPECT_EQ(host_.notices()[0].type, 513u);
        } else {
            EXPECT_TRUE(host_.notices().empty());
        }
        // A window without the report flag stays silent.
        host_.clearRecords();
        // With the last argument 0, the call reports nothing, whatever its result.
        rate(s, c.up, c.factor, kWindow, 0);
        EXPECT_TRUE(host_.notices().empty());
        destroy(s);
    }
}

} // namespace
