// The generic block, calibration arithmetic and checks, the generic keys and the rate
// lists, through the library loaded by name.
#include <dlfcn.h>
#include <math.h>

#include "chan_fixture.h"

namespace {

using namespace chantest;

// Core adds nothing to ChanTest; it only groups the tests below, each starting from the fixture's
// fresh state.
class Core : public ChanTest {};

// Each option list is looked up by its exported symbol name and read as an array of C strings, so
// the checks below test both that the symbol exists and what text sits at fixed indexes.
TEST_F(Core, OptionNameArraysHaveTheirNames) {
    auto pz = static_cast<char **>(Host::find("RC_PrerunZeroMode"));
    auto bt = static_cast<char **>(Host::find("RC_BridgeType"));
    auto fg = static_cast<char **>(Host::find("RC_SimFGMode"));
    auto mt = static_cast<char **>(Host::find("RC_MessageType"));
    // All four lookups must succeed before any element is indexed; a null array would otherwise
    // crash on the first EXPECT_STREQ rather than fail.
    ASSERT_TRUE(pz && bt && fg && mt);
    EXPECT_STREQ(pz[3], "All Runs (except power fails)");
    EXPECT_STREQ(pz[4], "All Runs");
    EXPECT_STREQ(bt[3], "Quarter Bridge");
    EXPECT_STREQ(fg[0], "File");
    EXPECT_STREQ(mt[1], "Binary");
    // The text table stays inside the library.
    EXPECT_EQ(Host::find("String"), nullptr);
}

// The library has to be loaded already: RTLD_NOLOAD gives a handle only for a library that is
// already in the process, and that adds a reference, which the dlclose at the end drops again.
TEST_F(Core, UnloadWithoutLoadFreesNothing) {
    void *lib = dlopen(QEMMSCHN_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    auto dllMain = reinterpret_cast<BOOL (*)(HINSTANCE, DWORD, LPVOID)>(dlsym(lib, "DllMain"));
    ASSERT_NE(dllMain, nullptr);
    // The array pointer is taken before the detach so its slots can still be read once their
    // strings are freed.
    auto bt = static_cast<char **>(Host::find("RC_BridgeType"));
    // Detach frees the names and nulls the slots, which bt[0] shows.
    EXPECT_EQ(dllMain(nullptr, DLL_PROCESS_DETACH, nullptr), 1);
    EXPECT_EQ(bt[0], nullptr);
    // A second detach finds only null slots, so it frees nothing and still returns 1.
    EXPECT_EQ(dllMain(nullptr, DLL_PROCESS_DETACH, nullptr), 1); // nothing left to free
    // A reason value that is neither attach nor detach, here 7, is also answered with 1.
    EXPECT_EQ(dllMain(nullptr, 7, nullptr), 1);
    // Attach refills the same array in place, so later tests read the option names through
    // pointers taken earlier.
    EXPECT_EQ(dllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
    EXPECT_STREQ(bt[0], "Diff Ampl");
    dlclose(lib);
}

// A new channel gets type 101, a first step mode of -1 (no mode chosen), room for one ID and data
// type 32.
TEST_F(Core, InitCopyDestroyOfTheIDList) {
    Chan *a = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H1", "HLB1.c01");
    EXPECT_EQ(a->gen()->XdcrType, 101);
    EXPECT_EQ(a->gen()->Step[0].Mode, -1);
    EXPECT_EQ(a->c.MaxIDs, 1);
    EXPECT_EQ(a->c.ChanDataType, 32);
    // The struct copy shares the IDs array and its strings with a->c; GenXdcrCopy must replace
    // both with new allocations, which the two ASSERT_NE checks prove.
    _genchan copy = a->c;
    CHN(GenXdcrCopy)(&copy, &a->c);
    ASSERT_NE(copy.IDs, a->c.IDs);
    ASSERT_NE(copy.IDs[0], a->c.IDs[0]);
    EXPECT_STREQ(copy.IDs[0], "H1");
    // Destroying the source sets its NumIDs to 0 while the copy's "H1" stays readable, so the two
    // no longer share storage.
    CHN(GenXdcrDestroy)(&a->c);
    EXPECT_EQ(a->c.NumIDs, 0);
    EXPECT_STREQ(copy.IDs[0], "H1");
    CHN(GenXdcrDestroy)(&copy);
    // No IDs: nothing allocated, nothing freed.
    _genchan empty{};
    // a->c was destroyed above, so the source has no IDs: the copy leaves empty.IDs null and the
    // destroy that follows has a null list to handle.
    CHN(GenXdcrCopy)(&empty, &a->c);
    EXPECT_EQ(empty.IDs, nullptr);
    CHN(GenXdcrDestroy)(&empty);
}

// Each type has its own number of calibration modes: low level 15, bridge 11, HLSS 9 (with SubType
// 202 set), high level 5.
TEST_F(Core, CalibrationModeListsAndShunts) {
    Chan *lo = add("XDMS_LOLEV", 102, sizeof(_lolevxdcr), "L1", "LLB1.c1");
    Chan *br = add("XDMS_BRIDGE", 118, sizeof(_bridgexdcr), "B1", "BRG1.c01");
    Chan *hs = add("XDMS_HLSS", 112, sizeof(_hlssxdcr), "S1", "HSS1.c01");
    Chan *hi = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H1", "HLB1.c01");
    hs->gen()->SubType = 202;
    EXPECT_EQ(CHN(GetNumCalModes)(lo->gen()), 15);
    EXPECT_EQ(CHN(GetNumCalModes)(br->gen()), 11);
    EXPECT_EQ(CHN(GetNumCalModes)(hs->gen()), 9);
    EXPECT_EQ(CHN(GetNumCalModes)(hi->gen()), 5);
    // Index 10 is the last of the bridge's 11 mode names.
    EXPECT_STREQ(CHN(GetCalModeStrArray)(g.get(), br->gen())[10], "500 KOhm Span");
    EXPECT_FLOAT_EQ(CHN(GetShuntResistFromIdx)(g.get(), hs->gen(), 1), 100.0f);
    // A low-level channel's shunt list ends at index 7 with 1280; index 8 and the negative index
    // -1 both give 0 rather than reading outside the list, and a high-level channel gives 0 even
    // at index 0.
    EXPECT_FLOAT_EQ(CHN(GetShuntResistFromIdx)(g.get(), lo->gen(), 7), 1280.0f);
    EXPECT_FLOAT_EQ(CHN(GetShuntResistFromIdx)(g.get(), lo->gen(), 8), 0.0f);
    EXPECT_FLOAT_EQ(CHN(GetShuntResistFromIdx)(g.get(), lo->gen(), -1), 0.0f);
    EXPECT_FLOAT_EQ(CHN(GetShuntResistFromIdx)(g.get(), hi->gen(), 0), 0.0f);
}

// The class code depends on the prefix, the type and the two step modes. One HILEV type shows how:
// modes (0,0) give 31, (2,3) give 10, and (1,0) and (4,0) both give 50.
TEST_F(Core, SchemeCodes) {
    struct Case {
        const char *prefix;
        int type, m1, m2, code;
    } cases[] = {
        {"XDMS_BRIDGE", 118, 0, 8, 50},  {"XDMS_BRIDGE", 118, 8, 5, 22}, {"XDMS_LOLEV", 102, 14, 5, 20},
        {"XDMS_HILEV", 101, 0, 0, 31},   {"XDMS_CATPCM", 108, 0, 3, 43}, {"XDMS_DIGPC", 105, 0, 0, 50},
        {"XDMS_HILEV", 101, 2, 3, 10},   {"XDMS_HILEV", 101, 1, 0, 50},  {"XDMS_HILEV", 101, 4, 0, 50},
        {"XDMS_HLSS", 112, 0, 3, 42},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.prefix) + " " + std::to_string(k.m1) + "," + std::to_string(k.m2));
        // The block is zeroed so that only the type and the two step modes differ from case to
        // case.
        _genxdcr b{};
        b.XdcrType = k.type;
        b.Step[0].Mode = k.m1;
        b.Step[1].Mode = k.m2;
        EXPECT_EQ(CHN(GenXdcrCalModeClass)(k.prefix, &b), k.code);
    }
}

TEST_F(Core, Arithmetic) {
    // The factor is n·R / (n·R + 2·lead): with R 350 and lead 10 one arm gives 350/370 ≈ 0.946 and
    // two arms 700/720 ≈ 0.972. The lead term does not grow with n.
    EXPECT_FLOAT_EQ(CHN(GetDesenseFactor)(1, 350.0f, 10.0f), 350.0f / 370.0f);
    EXPECT_FLOAT_EQ(CHN(GetDesenseFactor)(2, 350.0f, 10.0f), 700.0f / 720.0f);
    EXPECT_FLOAT_EQ(CHN(GenXdcrMaxCalDev)(2, 1, 2, 1, 0, 100), 0.0f);
    EXPECT_FLOAT_EQ(CHN(GenXdcrMaxCalDev)(2, 0, 2, 1, 0, 100), 1.0f);
    // With mode 0 the shunt voltage is −1000·V·R / (2R + 4·Rs): 10 V and 350 Ω across 100 kΩ give
    // −3,500,000 / 400,700 ≈ −8.73 mV.
    EXPECT_FLOAT_EQ(CHN(GetShuntMillivolts)(0, 350.0f, 100000.0f, 10.0f), -1000.0f * 10 * 350 / (700 + 400000.0f));
    // 350 / (2 × (350 + 100000)) × 10^6 ≈ 1743.9, hence the 1744 ± 1 tolerance.
    EXPECT_NEAR(CHN(GetEquivShuntStrain)(1, 350.0f, 100000.0f, 2.0f, 1.0f), 1744.0f, 1.0f);
    // With no lead resistance the correction factor is exactly 1.
    EXPECT_FLOAT_EQ(CHN(GetLeadWireCorrFactor)(1, 350, 0, 0), 1.0f);
    // When the two resistances are equal their ratio is 1, so 5 comes back unchanged.
    EXPECT_FLOAT_EQ(CHN(ScaleByLeadWireRatio)(350, 100000, 100000, 5), 5.0f);
    // The 7 and 8 are marker values: if the call wrote either output, the checks after it would
    // fail.
    float slope = 7, icpt = 8;
    Chan *c = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H1", "HLB1.c01");
    // With a null second argument the call returns 0 and leaves both outputs as they were.
    EXPECT_EQ(CHN(MPExtCalRun)(&c->c, nullptr, &icpt, &slope), 0);
    EXPECT_EQ(slope, 7);
    EXPECT_EQ(icpt, 8);
    // The part before the dot is compared as a whole: "B1" and "B12" differ, even though one is a
    // prefix of the other, and strings without a dot are compared whole.
    EXPECT_EQ(CHN(SameHardBoardConn)("B1.c01", "B1.c02"), 1);
    EXPECT_EQ(CHN(SameHardBoardConn)("B1.c01", "B12.c02"), 0);
    EXPECT_EQ(CHN(SameHardBoardConn)("B1", "B1"), 1);
    // Mode 1 allows 16 DVM channels per group, mode 2 allows 256.
    EXPECT_EQ(CHN(GetMaxGrpDvmChs)(1), 16);
    EXPECT_EQ(CHN(GetMaxGrpDvmChs)(2), 256);
}

TEST_F(Core, ZeroAdjustmentOfACalibration) {
    // Two mode-0 points, (0 eng, 0 sig) and (100 eng, 10 sig), with intercept 2.
    _genxdcr b{};
    b.XdcrType = 101;
    b.Step[0] = {0, 0.0f, 0.0f};
    b.Step[1] = {0, 100.0f, 10.0f};
    b.CalIntercept = 2.0f;
    int applies = -1;
    float adj = -1;
    // With a trailing '~' on the date string the adjustment applies and equals the block's
    // CalIntercept, 2.0; without it both outputs are cleared to 0.
    CHN(GenXdcrCalcZeroAdj)("01/02/26~", &b, &applies, &adj);
    EXPECT_EQ(applies, 1);
    EXPECT_FLOAT_EQ(adj, 2.0f);
    CHN(GenXdcrCalcZeroAdj)("01/02/26", &b, &applies, &adj);
    EXPECT_EQ(applies, 0);
    EXPECT_FLOAT_EQ(adj, 0.0f);
    Chan *c = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H1", "HLB1.c01");
    // The record pairs the channel with the adjustment to report; the notice's caption carries the
    // channel's ID and its text the value 1.5 with the unit N.
    TZeroAdjRecord r{&c->c, 1.5f};
    CHN(GenXdcrZeroAdjInfo)(QEM_MAIN_WND, &r);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_EQ(host.notices()[0].caption, M("TEXT_CALIBRATION", "QEM Calibration : <H1>"));
    EXPECT_EQ(host.notices()[0].text, M("TEXT_ZERO_ADJ_COMPLETE", "Zero adjustment completed with an adjustment of 1.5 N."));
}

// ---- calibration table check ----

struct TableCase {
    // Step 0's mode, engineering value and signal value.
    int m1;
    float e1, s1;
    // The same three values for step 1.
    int m2;
    float e2, s2;
    // The transducer type given to add; the block size stays the bridge's whatever the type.
    int type;
    const char *key; // the finding's message key, null when the table is valid
    // The bracketed field name searched for in front of the key; an empty string still needs the
    // empty "[]" pair.
    const char *logKey;
};

TEST_F(Core, CalibrationTableCheck) {
    // Worked example: in the first case both points have engineering value 0, so the two-point
    // check fails on the second point's engineering field. Mode 5 paired with mode 1 fails on type
    // 102 for want of a pre-shunt, yet mode 5 paired with mode 8 passes on type 118.
    const TableCase cases[] = {
        {0, 0, 0, 0, 0, 0, 101, "TEXT_TWO_PNT_CAL_EQUAL", "CalEngValue_2"},
        {2, 0, 1, 2, 5, 1, 101, "TEXT_DEFINED_VAL_EQUAL", "CalSigValue_2"},
        {1, 5, 1, 3, 5, 1, 101, "TEXT_CAL_TABLE_ERROR", ""},
        {5, 0, 0, 1, 5, 1, 102, "TEXT_PRESHUNT_CAL_REQS", ""},
        {5, 0, 0, 8, 5, 1, 118, nullptr, nullptr},
        {4, 0, 0, 1, 0, 0, 101, nullptr, nullptr},
        {1, 0, 1, 0, 0, 0, 101, "TEXT_EXT_SPAN_VAL_ZERO", "CalEngValue_1"},
        {3, 5, 0, 0, 0, 0, 101, "TEXT_DEFINED_VAL_EQUAL", "CalSigValue_1"},
        {0, 0, 0, 3, 10, 1, 101, nullptr, nullptr},
    };
    for (const TableCase &k : cases) {
        SCOPED_TRACE(std::to_string(k.m1) + "," + std::to_string(k.m2));
        log.text();
        // The log's length before the case, so that only the text this case adds is searched.
        const size_t before = log.text().size();
        Chan *c = add("XDMS_X", k.type, sizeof(_bridgexdcr), "C1", "B1.c01");
        c->gen()->Step[0] = {k.m1, k.e1, k.s1};
        c->gen()->Step[1] = {k.m2, k.e2, k.s2};
        // The result is 1 for a valid table and 0 for any finding; a valid table leaves no log
        // text and sets CalSteps to 2.
        const int r = CHN(GenXdcrLoadCalTable)(nullptr, &c->c, c->gen());
        EXPECT_EQ(r, k.key == nullptr ? 1 : 0);
        const std::string entry = log.text().substr(before);
        if (k.key != nullptr)
            EXPECT_NE(entry.find(std::string("[ChanItem_1] [") + k.logKey + "] <[[" + k.key + "]]>"), std::string::npos)
                << entry;
        else {
            EXPECT_EQ(entry, "");
            EXPECT_EQ(c->gen()->CalSteps, 2);
        }
    }
}

TEST_F(Core, ShuntAndLeadWireDefinitions) {
    Chan *c = add("XDMS_LOLEV", 102, sizeof(_lolevxdcr), "L1", "LLB1.c1");
    // Mode 14 is the last of the low-level channel's 15 calibration modes; it is the mode checked
    // against shunt, 1280 kΩ and pre-shunt rules.
    c->gen()->Step[0] = {14, 100, 0};
    c->gen()->Step[1] = {0, 0, 0};
    int prop = 0;
    // Without a window: AutoSetCorrect switches the setting on; warnings for 1280 and
    // pre-shunt follow; the result stays 1.
    EXPECT_EQ(CHN(StrValidShuntCalDef)(nullptr, &c->c, c->gen(), &prop, 1), 1);
    // The automatic correction turns the proportional-excitation setting on and marks the load as
    // modified.
    EXPECT_EQ(prop, 1);
    EXPECT_EQ(g->LoadModified, 1u);
    const std::string l = log.text();
    EXPECT_NE(l.find("*** Auto Set 1 [ChanItem_1] [ExcitProportional] <[[TEXT_OUT_PROP_EXCITE]]>"), std::string::npos);
    EXPECT_NE(l.find("<[[TEXT_1280_KOHM_SPAN_WARN]]>"), std::string::npos);
    EXPECT_NE(l.find("<[[TEXT_PRESHUNT_CAL_MODE]]>"), std::string::npos);
    // With a window and a "Diff Ampl" caller: one message, result 0.
    EXPECT_EQ(CHN(StrValidShuntCalDef)(QEM_MAIN_WND, &c->c, c->gen(), &prop, 0), 0);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_EQ(host.notices()[0].text,
              M("TEXT_NO_KOHM_SPAN_MODE", "KOhm Span cal mode cannot be used when Bridge Type = Diff Ampl!"));
    // Lead wires: a shunt span with six-wire and correction on is switched off.
    int lwc = 1;
    // A shunt span on six-wire with lead-wire correction on: the call switches the correction off
    // through lwc and returns 1.
    EXPECT_EQ(CHN(StrValidLeadWireCorr)(nullptr, &c->c, c->gen(), 1, &lwc), 1);
    EXPECT_EQ(lwc, 0);
    // With AutoSetCorrect cleared the call changes nothing for the caller: lwc stays 0, the result
    // is 0 and the finding is logged against DoLeadWireCorr.
    g->AutoSetCorrect = 0;
    lwc = 0;
    EXPECT_EQ(CHN(StrValidLeadWireCorr)(nullptr, &c->c, c->gen(), 0, &lwc), 0);
    EXPECT_EQ(lwc, 0);
    EXPECT_NE(log.text().find("[DoLeadWireCorr] <[[TEXT_LEAD_WIRE_ALWAYS]]>"), std::string::npos);
}

TEST_F(Core, PrerunZeroWithinFullScale) {
    Chan *c = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H1", "HLB1.c01");
    c->gen()->PrerunZeroMode = 2;
    c->gen()->PrerunZeroValue = 150;
    // Action 1 fails quietly and action 2 fails with a notice. Action 4 clamps the value from 150
    // to the full-scale limit of 100 N, says so in a second notice and returns 1.
    EXPECT_EQ(CHN(ChkValidPrerunFS)(QEM_MAIN_WND, &c->c, c->gen(), 1), 0);
    EXPECT_EQ(host.notices().size(), 0u);
    EXPECT_EQ(CHN(ChkValidPrerunFS)(QEM_MAIN_WND, &c->c, c->gen(), 2), 0);
    EXPECT_EQ(CHN(ChkValidPrerunFS)(QEM_MAIN_WND, &c->c, c->gen(), 4), 1);
    EXPECT_FLOAT_EQ(c->gen()->PrerunZeroValue, 100);
    ASSERT_EQ(host.notices().size(), 2u);
    EXPECT_NE(host.notices()[1].text.find("Prerun Rezero value to 100 N so"), std::string::npos);
    // With PrerunZeroMode 0 even a value of −5 is accepted.
    c->gen()->PrerunZeroMode = 0;
    c->gen()->PrerunZeroValue = -5;
    EXPECT_EQ(CHN(ChkValidPrerunFS)(QEM_MAIN_WND, &c->c, c->gen(), 2), 1);
}

TEST_F(Core, CalibrationSpanAgainstFullScale) {
    Chan *c = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H1", "HLB1.c01");
    snprintf(c->c.CalDate, sizeof c->c.CalDate, "01/01/26");
    // The two queued answers go to the two prompts below, in order: 0 to the first, which lets the
    // call proceed, and 3 to the second, which makes it fail.
    host.scriptAnswers({0, 3});
    // A span of 5 against a full-scale span of 100 is 5 %, which asks whether to proceed. A span
    // of 2000 makes the full scale 100/2000 = 5 % of the span, which warns. A span of 50 raises
    // neither.
    EXPECT_EQ(CHN(CheckGoodCal)(QEM_MAIN_WND, &c->c, 5.0f), 1);
    EXPECT_EQ(CHN(CheckGoodCal)(QEM_MAIN_WND, &c->c, 2000.0f), 0);
    EXPECT_EQ(CHN(CheckGoodCal)(QEM_MAIN_WND, &c->c, 50.0f), 1);
    ASSERT_EQ(host.notices().size(), 2u);
    EXPECT_EQ(host.notices()[0].text,
              M("TEXT_CAL_FS_SPAN", "Calibration span of transducer channel <H1> is only 5% of the full scale span.") +
                  M("TEXT__ASK_PROCEED", " Are you sure you want to proceed?"));
    EXPECT_EQ(host.notices()[0].type, 1026u);
    EXPECT_EQ(host.notices()[1].caption, M("TEXT_CAP_QEMWARN", "QEM Warning"));
    EXPECT_NE(host.notices()[1].text.find("is only 5% of the calibration span"), std::string::npos);
    // Once a batch path is set, the same 5 % span passes without a prompt.
    snprintf(g->Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "run.bat");
    EXPECT_EQ(CHN(CheckGoodCal)(QEM_MAIN_WND, &c->c, 5.0f), 1);
    EXPECT_EQ(host.notices().size(), 2u);
}

TEST_F(Core, FullScaleAgainstSignalRange) {
    Chan *c = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H1", "HLB1.c01");
    snprintf(c->c.CalDate, sizeof c->c.CalDate, "01/01/26");
    c->gen()->CalSlope = 10;
    c->c.FSMin = -50;
    c->c.FSMax = 200;
    int adjusted = -1;
    // With slope 10 and a zero intercept, the full-scale maximum of 200 needs 200/10 = 20 V,
    // beyond the 10 V limit, while the minimum of −50 needs −5 V and fits. Action 1 fails without
    // a notice, action 2 fails with the message, and action 3 brings FSMax back to 10 × 10 = 100
    // and reports the change through adjusted.
    EXPECT_EQ(CHN(GenXdcrFSSigChk)(QEM_MAIN_WND, &c->c, c->gen(), -10, 10, 1, &adjusted), 0);
    EXPECT_EQ(adjusted, 0);
    EXPECT_EQ(CHN(GenXdcrFSSigChk)(QEM_MAIN_WND, &c->c, c->gen(), -10, 10, 2, &adjusted), 0);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_EQ(host.notices()[0].text,
              M("TEXT_MAX_EQUIVALENT", M("TEXT_FULL_SCALE_INFO",
                                         "Based on the existing calibration of <H1>, the defined Full Scale") +
                                           " Max value is equivalent to an input signal of 20 volts.") +
                  M("TEXT_EXCEEDS_SIG_COND", " This exceeds the signal conditioner's range of -10 to 10 volts") +
                  M("TEXT_WITHOUT_VDIV_MODE", " [without using the VoltDivider mode]") + "!");
    EXPECT_EQ(CHN(GenXdcrFSSigChk)(QEM_MAIN_WND, &c->c, c->gen(), -10, 10, 3, &adjusted), 1);
    EXPECT_EQ(adjusted, 1);
    EXPECT_FLOAT_EQ(c->c.FSMin, -50);
    EXPECT_FLOAT_EQ(c->c.FSMax, 100);
    // Out by less than 0.001 % of the signal range passes.
    c->c.FSMax = 100.0015f;
    EXPECT_EQ(CHN(GenXdcrFSSigChk)(QEM_MAIN_WND, &c->c, c->gen(), -10, 10, 1, &adjusted), 1);
    // A slope of 0 cannot be resolved by any action.
    c->gen()->CalSlope = 0;
    EXPECT_EQ(CHN(GenXdcrFSSigChk)(QEM_MAIN_WND, &c->c, c->gen(), -10, 10, 3, &adjusted), 0);
    EXPECT_EQ(adjusted, 0);
    // Not calibrated: passes.
    c->c.CalDate[0] = '\0';
    EXPECT_EQ(CHN(GenXdcrFSSigChk)(QEM_MAIN_WND, &c->c, c->gen(), -10, 10, 1, &adjusted), 1);
}

TEST_F(Core, ShuntDeviationAndDisplayRates) {
    int rejected = 0;
    // A deviation of 0.5 at 350 Ω returns 0 with no notice. A deviation of 12 at 349.6 Ω raises a
    // prompt that rounds the resistance to 350 Ω; the queued answer 3 rejects it, so the call
    // returns 1.
    EXPECT_EQ(CHN(ReportShuntDev)(QEM_MAIN_WND, g.get(), "B1", 1, 0.5f, 350, 0, 0, &rejected), 0);
    EXPECT_EQ(host.notices().size(), 0u);
    host.scriptAnswers({3});
    EXPECT_EQ(CHN(ReportShuntDev)(QEM_MAIN_WND, g.get(), "B1", 1, 12.0f, 349.6f, 0, 0, &rejected), 1);
    EXPECT_EQ(rejected, 1);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_NE(host.notices()[0].text.find("appears to be 350 Ohms."), std::string::npos);
    EXPECT_EQ(host.notices()[0].caption, M("TEXT_CALIBRATION", "QEM Calibration : <B1>"));
    Chan *c = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H1", "HLB1.c01");
    c->c.SampleRate = 5.0f;
    // At the limit given as 2, 5.0 is accepted and 4.9 refused. With 1 as the limit, 4.9 returns 1
    // but still leaves a notice of type 257.
    EXPECT_EQ(CHN(VerifyDisplaySampleRate)(QEM_MAIN_WND, &c->c, 2), 1);
    c->c.SampleRate = 4.9f;
    EXPECT_EQ(CHN(VerifyDisplaySampleRate)(QEM_MAIN_WND, &c->c, 2), 0);
    EXPECT_EQ(CHN(VerifyDisplaySampleRate)(QEM_MAIN_WND, &c->c, 1), 1);
    EXPECT_EQ(host.notices().back().type, 257u);
}

// ---- rate lists ----

TEST_F(Core, TheTwentyFourRateLists) {
    struct Case {
        int type;
        int dec, bin;
        const char *firstDec, *firstBin;
    } cases[] = {
        {104, 7, 9, "2500", "2048"},    {101, 15, 18, "2500", "2048"}, {112, 21, 23, "100000", "98304"},
        {105, 10, 13, "2500", "2048"},  {103, 15, 18, "2500", "2048"}, {115, 12, 15, "10000", "8192"},
        {114, 17, 20, "10000", "8192"}, {102, 17, 20, "10000", "8192"}, {109, 10, 11, "100", "102.4"},
        {107, 13, 15, "1000", "1024"},  {108, 17, 16, "10000", "2048"}, {110, 6, 7, "5", "6.4"},
        {118, 21, 23, "100000", "98304"}, {120, 17, 20, "10000", "8192"}, {202, 7, 9, "2500", "2048"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.type);
        // Only a master rate of exactly 100000 selects the decimal list; 98304, and even 99999.99,
        // select the binary one.
        for (float master : {100000.0f, 98304.0f, 99999.99f}) {
            g->MasterSampleRate = master;
            int16_t n = -1;
            const char *const *list = nullptr;
            const char *const *r = CHN(GetChanSampleRateList)(g.get(), k.type, &n, &list);
            // The returned pointer and the out parameter must name the same list.
            ASSERT_EQ(r, list);
            const bool dec = master == 100000.0f;
            EXPECT_EQ(n, dec ? k.dec : k.bin);
            EXPECT_STREQ(list[0], dec ? k.firstDec : k.firstBin);
            // Most types' lists run down to 0.1. Types 104 and 202 stop at 50 (decimal) or 51.2
            // (binary), and types 105 and 115 at 5 or 3.2.
            const bool tenths = !(k.type == 104 || k.type == 202 || k.type == 105 || k.type == 115);
            const char *last = tenths ? "0.1" : k.type == 104 || k.type == 202 ? (dec ? "50" : "51.2") : (dec ? "5" : "3.2");
            EXPECT_STREQ(list[n - 1], last);
        }
    }
}

TEST_F(Core, RateCheckTakesTheListedValue) {
    Chan *c = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H1", "HLB1.c01");
    // 99.95 lies 0.05 from the listed 100 and is replaced by it; 99.8 lies 0.2 away, so it is
    // refused and left as it was.
    c->c.SampleRate = 99.95f;
    EXPECT_EQ(CHN(GenXdcrCheckRate)(&c->c, 101), 1);
    EXPECT_EQ(c->c.SampleRate, 100.0f);
    c->c.SampleRate = 99.8f;
    EXPECT_EQ(CHN(GenXdcrCheckRate)(&c->c, 101), 0);
    EXPECT_EQ(c->c.SampleRate, 99.8f);
    // Under the binary master the stored rate is the list's text parsed as a float, hence the
    // comparison with strtof of "409.6".
    g->MasterSampleRate = 98304.0f;
    c->c.SampleRate = 409.6f;
    EXPECT_EQ(CHN(GenXdcrCheckRate)(&c->c, 101), 1);
    EXPECT_EQ(c->c.SampleRate, strtof("409.6", nullptr));
}

} // namespace
