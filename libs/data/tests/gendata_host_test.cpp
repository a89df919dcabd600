// The record operations and checks every data mode type shares, called by name.
#include <dlfcn.h>

#include "data_fixture.h"

namespace datatest {
namespace gendata_host_test {

// Empty subclass grouping the shared record tests; bare, setInputs, fn and host_ come from
// DataFixture.
class GenData : public DataFixture {};

// Shared helpers and the RC_ option tables must resolve globally, while the library's internal
// helpers must not be found through its own handle.
TEST_F(GenData, CommonExportsAreFoundAndInternalsAreNot) {
    for (const char *name : {"GenDataInit", "GenDataCopy", "GenDataDestroy", "GenData_SetRate", "GenData_Verify",
                             "TimeChanVerify", "ChanFSVerify", "GENDATASetRate", "GENDATAVerify", "RC_FloatStoreType",
                             "RC_HistMode", "RC_StdTrigCond", "RC_BrsTrigCond", "RC_BinType", "RC_BWOMode",
                             "RC_BWOModeAbbr", "RC_BWOState", "RC_BWOPowerAbbr"})
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
    // RTLD_NOLOAD returns a handle only if QEMMSDAT_PATH is already loaded, so this asserts the
    // library is present without loading another copy.
    void *lib = dlopen(QEMMSDAT_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    // DllMain must still be exported from the library itself.
    EXPECT_NE(dlsym(lib, "DllMain"), nullptr);
    for (const char *name : {"String", "GenDataTypeAllowed", "BatchBlock", "dataTypeAllowed"})
        EXPECT_EQ(dlsym(lib, name), nullptr) << name;
    // Releases the reference the dlopen call added.
    dlclose(lib);
}

TEST_F(GenData, OptionNamesAreEmptyTextsOnLinux) {
    // The symbol's address is read as the table itself, an array of string pointers; the first
    // five entries must exist and be empty.
    auto *names = static_cast<char **>(Host::find("RC_BWOMode"));
    ASSERT_NE(names, nullptr);
    for (int i = 0; i < 5; ++i) {
        ASSERT_NE(names[i], nullptr) << i;
        EXPECT_STREQ(names[i], "") << i;
    }
    auto *power = static_cast<char **>(Host::find("RC_BWOPowerAbbr"));
    EXPECT_STREQ(power[1], "");
}

// A bare record of each kind gets the base defaults. Burst history alone is limited to 255 inputs;
// others such as RANFLW keep 256.
TEST_F(GenData, InitGivesBaseDefaultsAndBurstHistoryItsInputLimit) {
    _gendata *d = bare("BRSHIS", DM_BRSHIS);
    EXPECT_EQ(d->MaxInputs, 255);
    EXPECT_EQ(d->TrigSet, 1);
    EXPECT_EQ(d->DataStorage, 1);
    EXPECT_STREQ(d->Connector, "n/a");
    EXPECT_STREQ(d->BoardType, "n/a");
    EXPECT_EQ(bare("RANFLW", DM_RANFLW)->MaxInputs, 256);
}

// Mimics how callers copy. A byte copy first shares d's input list; GenDataCopy must then replace
// it with c's own list and strings, so destroying c leaves d intact and empties c.
TEST_F(GenData, CopyGivesOwnInputsAndDestroyEmptiesTheList) {
    _gendata *d = bare("RANFLW", DM_RANFLW);
    setInputs(d, {"F1", "F2"});
    _gendata *c = bare("RANFLW", DM_RANFLW);
    char **keep = c->Inputs;
    ASSERT_EQ(keep, nullptr);
    // The shallow copy must come before GenDataCopy; without it c would start empty, and the test
    // would not show that the shared pointers get replaced.
    memcpy(c, d, sizeof *c);
    fn<void (*)(_gendata *, _gendata *)>("GenDataCopy")(d, c);
    ASSERT_NE(c->Inputs, d->Inputs);
    ASSERT_EQ(c->NumInputs, 2);
    EXPECT_NE(c->Inputs[0], d->Inputs[0]);
    EXPECT_STREQ(c->Inputs[1], "F2");
    fn<void (*)(_gendata *)>("GenDataDestroy")(c);
    // Destroy must reset both the count and the pointer, so a later destroy or reuse of c sees an
    // empty list.
    EXPECT_EQ(c->NumInputs, 0);
    EXPECT_EQ(c->Inputs, nullptr);
}

// One GENDATASetRate case: input names, trigger setup, expected return and SampleRate, and the
// text key the single notice must contain when notify is on.
struct RateCase {
    const char *name;
    std::vector<std::string> inputs;
    int32_t trigSet, trigCond;
    const char *trig;
    int32_t expect;
    float rate;
    const char *message; // with notify
};

TEST_F(GenData, RateRule) {
    // Input rates are compared and unknown names skipped: F1 and F2 agree within 1e-6 and give
    // 100, while F1 against F200 returns 0 with rate 0. A trigger of another rate fails only when
    // TrigCond is nonzero or TrigSet is 2. An unknown trigger is passed over.
    const RateCase cases[] = {
        {"no inputs", {}, 1, 0, "", 1, 0.0f, nullptr},
        {"within 1e-6", {"F1", "F2"}, 1, 0, "", 1, 100.0f, nullptr},
        {"unknown skipped", {"NOPE", "F1"}, 1, 0, "", 1, 100.0f, nullptr},
        {"disagree", {"F1", "F200"}, 1, 0, "", 0, 0.0f, "TEXT_BADDATARATE"},
        {"gated other rate", {"F1"}, 1, 2, "L200", 0, 100.0f, "TEXT_DM_BADTRIGRATE"},
        {"always on other rate", {"F1"}, 1, 0, "L200", 1, 100.0f, nullptr},
        {"burst set other rate", {"F1"}, 2, 0, "L200", 0, 100.0f, "TEXT_DM_BADTRIGRATE"},
        {"gated same rate", {"F1"}, 1, 3, "L1", 1, 100.0f, nullptr},
        {"gated unknown trigger", {"F1"}, 1, 3, "NOPE", 1, 100.0f, nullptr},
    };
    auto setRate = fn<int32_t (*)(_gendata *, HWND, int32_t)>("GENDATASetRate");
    for (const RateCase &c : cases) {
        SCOPED_TRACE(c.name);
        _gendata *d = bare("RANFLW", DM_RANFLW);
        setInputs(d, c.inputs);
        d->TrigSet = c.trigSet;
        d->TrigCond = c.trigCond;
        snprintf(d->TrigChan, sizeof d->TrigChan, "%s", c.trig);
        // 55 matches no expected rate, so every case proves the call rewrote SampleRate, to 0
        // where no rate can be settled.
        d->SampleRate = 55.0f;
        host_.clearRecords();
        EXPECT_EQ(setRate(d, kWindow, 1), c.expect);
        EXPECT_FLOAT_EQ(d->SampleRate, c.rate);
        if (c.message != nullptr) {
            ASSERT_EQ(host_.notices().size(), 1u);
            EXPECT_NE(host_.notices()[0].text.find(c.message), std::string::npos);
            // Every failure notice here carries the same type value.
            EXPECT_EQ(host_.notices()[0].type, 0x301u);
        } else {
            EXPECT_TRUE(host_.notices().empty());
        }
        host_.clearRecords();
        // The same record with notify 0 must stay silent, even in a failing case, so the third
        // argument only controls reporting.
        setRate(d, kWindow, 0);
        EXPECT_TRUE(host_.notices().empty());
    }
}

// One GenData_Verify case: kind and inputs, the MessageInput, MasterFirst and HaveTimeChan flags,
// the trigger, whether a window is passed, the warning flag, the expected return and the report
// keys in order.
struct VerifyCase {
    const char *name;
    int32_t kind;
    std::vector<std::string> inputs;
    int32_t messageInput, masterFirst, haveTime;
    int32_t trigCond;
    const char *trig;
    bool window;
    int32_t warning;
    int32_t expect;
    std::vector<const char *> reports; // in order, shown or logged
};

TEST_F(GenData, InputAndTriggerChecks) {
    // With a window, checking stops at the first report and returns 0, unless the warning flag is
    // set; then it goes on and returns 1. With no window every problem is logged, and the warning
    // flag does not rescue the result. Allowed data types depend on kind and position: PVSLICE
    // checks its master first input, TIMHIS its time channel. The trigger is checked only when
    // TrigCond is nonzero.
    const VerifyCase cases[] = {
        {"no inputs", DM_RANFLW, {}, 0, 0, 0, 0, "", true, 0, 1, {}},
        {"msg missing, window+warn", DM_MSGLOG, {"NOPE"}, 1, 0, 0, 0, "", true, 1, 1, {"TEXT_BADDATAINPID"}},
        {"msg missing, no window", DM_MSGLOG, {"NOPE"}, 1, 0, 0, 0, "", false, 1, 0, {"TEXT_BADDATAINPID"}},
        {"msg not message", DM_MSGLOG, {"F1"}, 1, 0, 0, 0, "", false, 0, 0, {"TEXT_GENDATA_NOT_MSG_CH"}},
        {"msg ok, trigger ignored", DM_MSGLOG, {"MSG"}, 1, 0, 0, 2, "NOPE", true, 0, 1, {}},
        {"missing, window", DM_TIMHIS, {"NOPE", "X2"}, 0, 0, 0, 0, "", true, 0, 0, {"TEXT_BADDATAINPID"}},
        {"missing, window+warn goes on", DM_TIMHIS, {"NOPE", "X2"}, 0, 0, 0, 0, "", true, 1, 1,
         {"TEXT_BADDATAINPID", "TEXT_BADDATAINPID"}},
        {"missing, log goes on", DM_TIMHIS, {"NOPE", "X2"}, 0, 0, 0, 0, "", false, 0, 0,
         {"TEXT_BADDATAINPID", "TEXT_BADDATAINPID"}},
        {"message input stops log", DM_TIMHIS, {"MSG", "NOPE"}, 0, 0, 0, 0, "", false, 0, 0,
         {"TEXT_GENDATA_BAD_MSG_CH"}},
        {"other node and type, log", DM_RANFLW, {"U16B"}, 0, 0, 0, 0, "", false, 0, 0,
         {"TEXT_GENDATA_BADNODE", "TEXT_GENDATA_BAD_DATA_TYPE"}},
        {"other node, window", DM_RANFLW, {"U16B"}, 0, 0, 0, 0, "", true, 0, 0, {"TEXT_GENDATA_BADNODE"}},
        {"pekval int32 refused", DM_PEKVAL, {"I32"}, 0, 0, 0, 0, "", true, 0, 0, {"TEXT_GENDATA_BAD_DATA_TYPE"}},
        {"pvslice master int16", DM_PVSLICE, {"I16", "I32"}, 0, 1, 0, 0, "", true, 0, 1, {}},
        {"pvslice master int32", DM_PVSLICE, {"I32", "F1"}, 0, 1, 0, 0, "", true, 0, 0,
         {"TEXT_GENDATA_BAD_DATA_TYPE"}},
        {"timhis time uns32", DM_TIMHIS, {"I32", "U32"}, 0, 0, 1, 0, "", true, 0, 1, {}},
        {"timhis time int16", DM_TIMHIS, {"F1", "I16"}, 0, 0, 1, 0, "", true, 0, 0, {"TEXT_GENDATA_BAD_DATA_TYPE"}},
        {"bwo uns8 only", DM_DIGBWO, {"L1", "F1"}, 0, 0, 0, 0, "", false, 0, 0, {"TEXT_GENDATA_BAD_DATA_TYPE"}},
        {"udbbwo every type", DM_UDBBWO, {"I32", "F1"}, 0, 0, 0, 0, "", true, 0, 1, {}},
        {"no kind none", DM_NONE, {"F1"}, 0, 0, 0, 0, "", true, 0, 0, {"TEXT_GENDATA_BAD_DATA_TYPE"}},
        {"trigger message", DM_TIMHIS, {"F1"}, 0, 0, 0, 1, "MSG", false, 0, 0, {"TEXT_GENDATA_BAD_MSG_CH"}},
        {"trigger missing, warn", DM_TIMHIS, {"F1"}, 0, 0, 0, 1, "NOPE", true, 1, 1, {"TEXT_BADTRIGID"}},
        {"trigger missing", DM_TIMHIS, {"F1"}, 0, 0, 0, 1, "NOPE", true, 0, 0, {"TEXT_BADTRIGID"}},
        {"trigger not logical", DM_TIMHIS, {"F1"}, 0, 0, 0, 1, "F2", false, 0, 0, {"TEXT_NOTLOGICTRIG"}},
        {"trigger always on unchecked", DM_TIMHIS, {"F1"}, 0, 0, 0, 0, "NOPE", true, 0, 1, {}},
    };
    auto verify = fn<int32_t (*)(HWND, _gendata *, int32_t)>("GenData_Verify");
    for (const VerifyCase &c : cases) {
        SCOPED_TRACE(c.name);
        // No case uses DM_BRSHIS, so each record here is built as RANFLW with the case's kind set.
        _gendata *d = bare(c.kind == DM_BRSHIS ? "BRSHIS" : "RANFLW", c.kind);
        setInputs(d, c.inputs);
        d->MessageInput = c.messageInput;
        d->MasterFirst = c.masterFirst;
        d->HaveTimeChan = c.haveTime;
        d->TrigCond = c.trigCond;
        snprintf(d->TrigChan, sizeof d->TrigChan, "%s", c.trig);
        host_.clearRecords();
        clearLog();
        // A null window sends reports to the log instead of notices.
        EXPECT_EQ(verify(c.window ? kWindow : nullptr, d, c.warning), c.expect);
        std::vector<std::string> got;
        if (c.window) {
            for (const auto &n : host_.notices())
                got.push_back(n.text);
        } else {
            EXPECT_TRUE(host_.notices().empty());
            std::string log = logText();
            // Each logged report starts with "*** Warning" and ends at the next blank line; a last
            // report without one runs to the end of the log.
            for (size_t p = log.find("*** Warning"); p != std::string::npos; p = log.find("*** Warning", p + 1))
                got.push_back(log.substr(p, log.find("\n\n", p) - p));
        }
        ASSERT_EQ(got.size(), c.reports.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NE(got[i].find(c.reports[i]), std::string::npos) << got[i];
    }
}

// A set warning flag must mark the notice caption as a warning.
TEST_F(GenData, WarningFlagSetsTheCaption) {
    _gendata *d = bare("RANFLW", DM_RANFLW);
    setInputs(d, {"NOPE"});
    fn<int32_t (*)(HWND, _gendata *, int32_t)>("GenData_Verify")(kWindow, d, 1);
    ASSERT_EQ(host_.notices().size(), 1u);
    EXPECT_NE(host_.notices()[0].caption.find("TEXT_CAP_QEMWARN"), std::string::npos);
}

struct TimeCase {
    const char *name;
    std::vector<std::string> inputs;
    int32_t haveTime;
    bool window;
    int32_t expect;
    std::vector<const char *> reports;
};

// With HaveTimeChan set, the last input must be a time channel, and an unknown last name is passed
// over. A TIME input anywhere else is refused, and with no window both reports reach the log.
TEST_F(GenData, ElapsedTimeChannelChecks) {
    const TimeCase cases[] = {
        {"time last", {"F1", "TIME"}, 1, true, 1, {}},
        {"transducer last", {"F1", "F2"}, 1, true, 0, {"TEXT_GENDATA_NOTTIMECHN"}},
        {"computed, not time, last", {"F1", "SC1"}, 1, true, 0, {"TEXT_GENDATA_NOTTIMECHN"}},
        {"unknown last skipped", {"F1", "NOPE"}, 1, true, 1, {}},
        {"time elsewhere", {"TIME", "F1"}, 0, true, 0, {"TEXT_GENDATA_TIMECHAN"}},
        {"time elsewhere and last wrong, log", {"TIME", "F1"}, 1, false, 0,
         {"TEXT_GENDATA_TIMECHAN", "TEXT_GENDATA_NOTTIMECHN"}},
    };
    auto check = fn<int32_t (*)(HWND, _gendata *)>("TimeChanVerify");
    for (const TimeCase &c : cases) {
        SCOPED_TRACE(c.name);
        _gendata *d = bare("RANFLW", DM_TIMHIS);
        setInputs(d, c.inputs);
        d->HaveTimeChan = c.haveTime;
        host_.clearRecords();
        clearLog();
        EXPECT_EQ(check(c.window ? kWindow : nullptr, d), c.expect);
        // With a window only the first notice text is searched, so the window cases list at most
        // one report and also check the notice count.
        const std::string all = c.window ? (host_.notices().empty() ? "" : host_.notices()[0].text) : logText();
        if (c.window) {
            EXPECT_EQ(host_.notices().size(), c.reports.size());
        }
        for (const char *r : c.reports)
            EXPECT_NE(all.find(r), std::string::npos) << r;
    }
}

// ChanFSVerify with store type 0 leaves float inputs alone. FZ, which the case names give a full
// scale of 0..0, fails once a store type asks for scaling; the time channel and int16 inputs are
// skipped.
TEST_F(GenData, FullScaleCheck) {
    struct Case {
        const char *name;
        std::vector<std::string> inputs;
        int32_t haveTime;
        int16_t store;
        int32_t expect;
    } cases[] = {
        {"flt32 kept", {"FZ"}, 0, 0, 1},      {"int16 store, fs 0..0", {"FZ"}, 0, 1, 0},
        {"time chan unchecked", {"F1", "FZ"}, 1, 1, 1}, {"int16 input unchecked", {"I16"}, 0, 2, 1},
        {"good fs", {"F1", "F2"}, 0, 2, 1},
    };
    auto check = fn<int32_t (*)(HWND, _gendata *, int16_t, int32_t)>("ChanFSVerify");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        _gendata *d = bare("RANFLW", DM_TIMHIS);
        setInputs(d, c.inputs);
        d->HaveTimeChan = c.haveTime;
        host_.clearRecords();
        // A failure must raise exactly one full-scale notice under the warning caption.
        EXPECT_EQ(check(kWindow, d, c.store, 1), c.expect);
        if (c.expect == 0) {
            ASSERT_EQ(host_.notices().size(), 1u);
            EXPECT_NE(host_.notices()[0].text.find("TEXT_FSUNDEFINED"), std::string::npos);
            EXPECT_NE(host_.notices()[0].caption.find("TEXT_CAP_QEMWARN"), std::string::npos);
        }
    }
}

}  // namespace gendata_host_test
} // namespace datatest
