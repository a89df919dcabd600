// The isolated and standard thermocouple types reached by name: keys and checks, spec
// strings, listings, batch lines, board images with their dividers, connector use, the
// copy that follows its new board, and the defaults of the setup dialogs.
#include "types_fixture.h"

#include "../src/xdcrtypes.h"

namespace {

using namespace typestest;

typedef OpAnalogImage OpImage;

// Shared calibration keys with two steps, slope 1 and intercept 0. Tests append the kind keys such
// as TCType after them.
const char *kCalKeys = "CalSteps=2\nCalMode_1=Defined Value\nCalEngValue_1=0\nCalSigValue_1=0\n"
                       "CalMode_2=Defined Span\nCalEngValue_2=1\nCalSigValue_2=1\nPrerunZeroMode=Never\n"
                       "CalDate=01/02/26\nCalSlope=1\nCalIntercept=0\n";

class TC : public Types {
protected:
    // Every channel starts with a full scale of -200 to 400 in units C. id may be nullptr, which
    // the dialog test uses so that the configuration assigns the id.
    _genchan *tc(const char *prefix, const char *id, const char *conn, float rate = 1) {
        _genchan *c = make(prefix, id, conn);
        c->SampleRate = rate;
        c->FSMin = -200;
        c->FSMax = 400;
        snprintf(c->Units, sizeof c->Units, "C");
        return c;
    }
    // The cast is valid only for channels made with a thermocouple prefix.
    _gentcxdcr *rec(_genchan *c) { return static_cast<_gentcxdcr *>(c->XdcrRec); }
};

// Both prefixes must export all 13 operations. PostCopy exists for XDMS_ISOTC only.
// _GenTCCurrentXdcrType is a data symbol, read as an int32 that starts at -1.
TEST_F(TC, EveryOperationOfTheMatrixResolves) {
    const std::vector<std::string> ops = {"Init",       "Copy",     "Destroy",   "Load",      "Save",
                                          "FilList",    "BatchKIV", "SetUnAvail", "ChkLoadX", "AvailConn",
                                          "CheckRate",  "Chk4Run",  "XdcrFile"};
    for (const char *p : {"XDMS_ISOTC", "XDMS_STDTC"})
        for (const std::string &o : ops)
            EXPECT_NE(Host::find((p + o).c_str()), nullptr) << p << o;
    EXPECT_NE(Host::find("XDMS_ISOTCPostCopy"), nullptr);
    EXPECT_EQ(Host::find("XDMS_STDTCPostCopy"), nullptr);
    for (const char *name : {"GenTCXdcrConstruct", "GenTCAmplConstruct", "XDGenTCBldSpecStr", "GenTCFSSigChk",
                             "SetGenTCDefaultConfig", "SetGenTCDefaultRate", "_GenTCCurrentXdcrType", "GenTCCalRun",
                             "GenTCCalCheck", "GenTCGrpZeroAdj", "GetGenTCCalValue", "GetGenTCSpanValue",
                             "GenTCGrpZeroAdjRead", "GetGenTCCalValueCurrentXdcrType"})
        EXPECT_NE(Host::find(name), nullptr) << name;
    EXPECT_EQ(*static_cast<int32_t *>(Host::find("_GenTCCurrentXdcrType")), -1);
}

TEST_F(TC, HardwareNamesOfTheTypeCodes) {
    auto name = CHN(XdcrGenTCHardNameStr);
    EXPECT_EQ(std::string(name(110)), M("TEXT_TCHARD_ISOTC", "Isolated Thermocouple"));
    EXPECT_EQ(std::string(name(113)), M("TEXT_TCHARD_STDTC", "Thermocouple"));
    // Only codes 110 and 113 have names; any other code, including -1, gives a null pointer.
    for (int other : {0, 101, 111, 112, -1})
        EXPECT_EQ(name(other), nullptr) << other;
}

TEST_F(TC, InitDefaultsAndSpecString) {
    _genchan *c = tc("XDMS_STDTC", "T1", "TCB1.a01");
    EXPECT_STREQ(c->HardType, "MS_STDTC");
    EXPECT_EQ(c->ChanDataType, 32);
    EXPECT_EQ(c->HasValidFlags, 1);
    EXPECT_EQ(rec(c)->TCType, 1);
    EXPECT_EQ(rec(c)->Gen.XdcrType, 113);
    EXPECT_STREQ(rec(c)->Gen.SigUnits, "C");
    ASSERT_EQ(load(c, std::string(kCalKeys) + "TCType=1\n"), 1);
    EXPECT_STREQ(c->SpecText, "[Flt32] FS=-200/400 C [Type T]");
}

// Each row sets the data type, optionally raises FSMax to 500, then loads with the given check
// flag. For example, data type 288 with the check on fails with TEXT_INVALID_XDUCER_TYPE. With the
// check off it loads and the spec string reads [Uns32].
TEST_F(TC, LoadTable) {
    const struct {
        const char *keys;
        int dataType;
        bool calibrated; // to 500 C
        int check;
        int result;
        int tcType;
        const char *logged;
        const char *spec;
    } cases[] = {
        // No "TCType": kind 0 with its wide limits, not the Init value. A kind outside the
        // table has no limits to hold the full scale.
        {"", 32, false, 1, 1, 0, nullptr, "[Flt32] FS=-200/400 C [Type ?]"},
        {"TCType=4\nDoInvalidFills=1\n", 32, false, 1, 1, 4, nullptr, "[Flt32] FS=-200/400 C [Type E]"},
        {"TCType=9\n", 32, false, 1, 1, 9, "TEXT_FULL_SCALE_EXCEEDS", "[Flt32] FS=-200/400 C []"},
        {"TCType=1\n", 288, false, 1, 0, 1, "TEXT_INVALID_XDUCER_TYPE", nullptr},
        {"TCType=1\n", 288, false, 0, 1, 1, nullptr, "[Uns32] FS=-200/400 C [Type T]"},
        // Type T reaches 400 C only; a calibrated channel to 500 is warned and kept.
        {"TCType=1\n", 32, true, 1, 1, 1, "TEXT_FULL_SCALE_EXCEEDS", "[Flt32] FS=-200/500 C [Type T]"},
        {"TCType=3\n", 32, true, 1, 1, 3, nullptr, "[Flt32] FS=-200/500 C [Type K]"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.keys);
        _genchan *c = tc("XDMS_ISOTC", "T1", "ITB1.t01");
        c->ChanDataType = t.dataType;
        if (t.calibrated)
            c->FSMax = 500;
        // The mark limits the compared log to the entries written by this case's load.
        const size_t mark = logMark();
        EXPECT_EQ(load(c, std::string(kCalKeys) + t.keys, t.check), t.result);
        EXPECT_EQ(rec(c)->TCType, t.tcType);
        const std::string entries = logSince(mark);
        if (t.logged != nullptr) {
            EXPECT_NE(entries.find(t.logged), std::string::npos) << entries;
        } else {
            EXPECT_EQ(entries, "");
        }
        if (t.spec != nullptr) {
            EXPECT_STREQ(c->SpecText, t.spec);
        }
    }
}

TEST_F(TC, LoadSaveLoadSaveIsByteIdenticalAndListed) {
    for (const char *p : {"XDMS_ISOTC", "XDMS_STDTC"}) {
        _genchan *a = tc(p, "T1", "B1.t01");
        ASSERT_EQ(load(a, std::string(kCalKeys) + "TCType=2\nDoInvalidFills=1\n"), 1);
        const std::string first = save(a);
        EXPECT_NE(first.find("TCType=2\nDoInvalidFills=1\n"), std::string::npos) << first;
        _genchan *b = tc(p, "T1", "B1.t01");
        ASSERT_EQ(reload(b, first), 1);
        EXPECT_EQ(save(b), first);
        const std::string l = listing(b);
        // The listing must begin with the mode and fill lines. TCType=2 lists as Type J.
        EXPECT_EQ(l.rfind("    Xdcr Mode       = Type J\n    Invalid Fills   = Yes\n", 0), 0u) << l;
    }
}

// Connectors map to device slots: t01 gives 0, t08 gives 7, and b03 gives 18, since the b bank
// follows 16 a slots. c03 and t09 return 0 and write no lines.
TEST_F(TC, BatchLinesNameTheSlot) {
    const struct {
        const char *prefix, *conn;
        int result;
        const char *device;
    } cases[] = {{"XDMS_ISOTC", "ITB1.t01", 1, "0"},
                 {"XDMS_ISOTC", "ITB1.t08", 1, "7"},
                 {"XDMS_STDTC", "TCB1.b03", 1, "18"},
                 {"XDMS_STDTC", "TCB1.c03", 0, nullptr},
                 {"XDMS_ISOTC", "ITB1.t09", 0, nullptr}};
    for (const auto &t : cases) {
        SCOPED_TRACE(t.conn);
        _genchan *c = tc(t.prefix, "isotc_1", t.conn);
        ASSERT_EQ(load(c, std::string(kCalKeys) + "TCType=1\n"), 1);
        int result = -1;
        const std::string lines = batch(c, &result);
        EXPECT_EQ(result, t.result);
        if (t.device != nullptr) {
            EXPECT_EQ(lines, std::string("PROF_set %ch_isotc_1 CalSlope 1\nPROF_set %ch_isotc_1 CalIntercept 0\n"
                                         "PROF_set %ch_isotc_1 DeviceID ") +
                                 t.device + "\n");
        } else {
            EXPECT_EQ(lines, "");
        }
    }
}

// Worked layout: the iso image has 8 slots and the std image has 32. Slot records of 108 bytes
// start at 8, so the amplifier blocks begin at 8+108*8=872 or 8+108*32=3464, with 20 bytes per
// slot. That gives 872+160=1032 and 3464+640=4104 bytes in total. In each row, master/(d1*d2)
// equals the rate, e.g. 98304/(61440*4)=0.4.
TEST_F(TC, ImagesWithTheirDividers) {
    const struct {
        const char *prefix, *conn;
        float master, rate;
        size_t imageSize, slot, amplAt;
        uint32_t d1, d2;
    } cases[] = {
        {"XDMS_ISOTC", "ITB1.t01", 100000, 0.1f, 1032, 0, 872, 100000, 10},
        {"XDMS_ISOTC", "ITB1.t08", 100000, 1, 1032, 7, 872 + 140, 100000, 1},
        {"XDMS_ISOTC", "ITB1.t03", 100000, 5, 1032, 2, 872 + 40, 20000, 1},
        {"XDMS_STDTC", "TCB1.b03", 100000, 0.5f, 4104, 18, 3464 + 360, 100000, 2},
        {"XDMS_STDTC", "TCB1.a16", 98304, 0.4f, 4104, 15, 3464 + 300, 61440, 4},
        {"XDMS_STDTC", "TCB1.b16", 98304, 6.4f, 4104, 31, 3464 + 620, 15360, 1},
    };
    auto tcMask = [](size_t slot) { return static_cast<uint32_t>(1u << slot); };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.conn);
        g->MasterSampleRate = t.master;
        _genchan *c = tc(t.prefix, "T1", t.conn, t.rate);
        snprintf(c->Type, sizeof c->Type, "Temperature");
        snprintf(c->Description, sizeof c->Description, "%s", std::string(40, 'd').c_str());
        ASSERT_EQ(load(c, std::string(kCalKeys) + "TCType=3\nDoInvalidFills=1\nPrerunZeroMode=Never\n"), 1);
        snprintf(c->CalDate, sizeof c->CalDate, "01/02/26");
        rec(c)->Gen.CalSlope = 1.8f;
        rec(c)->Gen.CalIntercept = 32;
        std::vector<uint8_t> image(t.imageSize, 0);
        ASSERT_EQ(op<OpImage>(t.prefix, "XdcrFile")(c, 1, static_cast<int32_t>(t.slot), image.data()), 1);
        EXPECT_EQ(U32(image, 0), tcMask(t.slot));
        // Slot record offsets: id at 0, type at 16, units at 32, description at 48 (cut from 40 to
        // 31 characters), rate at 80, dividers at 84 and 88.
        const size_t x = 8 + 108 * t.slot;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(&image[x])), "T1");
        EXPECT_EQ(std::string(reinterpret_cast<char *>(&image[x + 16])), "Temperature");
        EXPECT_EQ(std::string(reinterpret_cast<char *>(&image[x + 32])), "C");
        EXPECT_EQ(std::string(reinterpret_cast<char *>(&image[x + 48])), std::string(31, 'd'));
        EXPECT_EQ(F32(image, x + 80), t.rate);
        EXPECT_EQ(U32(image, x + 84), t.d1);
        EXPECT_EQ(U32(image, x + 88), t.d2);
        EXPECT_EQ(U32(image, x + 100), 1u);
        EXPECT_EQ(U32(image, x + 104), 3u);
        // The amplifier block follows ablock's layout: full scale -200/400, slope 1.8, then
        // intercept 32 twice.
        EXPECT_EQ(F32(image, t.amplAt), -200.0f);
        EXPECT_EQ(F32(image, t.amplAt + 4), 400.0f);
        EXPECT_EQ(F32(image, t.amplAt + 8), 1.8f);
        EXPECT_EQ(F32(image, t.amplAt + 12), 32.0f);
        EXPECT_EQ(F32(image, t.amplAt + 16), 32.0f);
        // Nothing outside the slot's two blocks and the mask.
        size_t written = 0;
        for (size_t i = 0; i < image.size(); ++i)
            if (image[i] != 0 && !(i < 4) && !(i >= x && i < x + 108) && !(i >= t.amplAt && i < t.amplAt + 20))
                ++written;
        EXPECT_EQ(written, 0u);
    }
    g->MasterSampleRate = 100000;
}

// Loaded with the check off and without calibration keys, and CalDate is then cleared. Slot 1's
// amplifier block sits at 872+20. Slot 8 on the 8-slot board and slots 32 and -1 on the 32-slot
// board are refused with 0.
TEST_F(TC, ImageOfAnUncalibratedChannelAndSlotsOutsideTheBoard) {
    _genchan *c = tc("XDMS_ISOTC", "T1", "ITB1.t02");
    ASSERT_EQ(load(c, "TCType=1\n", 0), 1);
    c->CalDate[0] = '\0';
    std::vector<uint8_t> image(1032, 0);
    ASSERT_EQ(op<OpImage>("XDMS_ISOTC", "XdcrFile")(c, 1, 1, image.data()), 1);
    EXPECT_EQ(F32(image, 872 + 20 + 8), 0.0f);
    EXPECT_EQ(F32(image, 872 + 20 + 12), 400.0f);
    EXPECT_EQ(op<OpImage>("XDMS_ISOTC", "XdcrFile")(c, 1, 8, image.data()), 0);
    EXPECT_EQ(op<OpImage>("XDMS_STDTC", "XdcrFile")(c, 1, 32, image.data()), 0);
    EXPECT_EQ(op<OpImage>("XDMS_STDTC", "XdcrFile")(c, 1, -1, image.data()), 0);
}

TEST_F(TC, ConnectorUseAndTheCopyThatFollowsItsBoard) {
    _genhard *iso = board("MS_ISOTC", "ITB1", "QX.01-1", sizeof(_tcmod));
    static_cast<_tcmod *>(iso->ModRec)->TCType = 3;
    std::vector<int32_t> isoAvail(8, 1);
    iso->Avail = isoAvail.data();
    _genhard *stdb = board("MS_STDTC", "TCB1", "QX.01-2", sizeof(_tcmod));
    std::vector<int32_t> stdAvail(32, 1);
    stdb->Avail = stdAvail.data();

    _genchan *a = tc("XDMS_ISOTC", "T1", "ITB1.t04");
    _genchan *b = tc("XDMS_STDTC", "T2", "TCB1.b03");
    // A XDMS_STDTC channel on the isolated board must leave both Avail arrays untouched. Only
    // index 3 (t04) and index 18 (b03) are cleared.
    _genchan *wrong = tc("XDMS_STDTC", "T3", "ITB1.t01"); // an isolated board is not its board
    for (_genchan *c : {a, b, wrong})
        op<Op1>(c->Prefix, "SetUnAvail")(c);
    EXPECT_EQ(isoAvail, std::vector<int32_t>({1, 1, 1, 0, 1, 1, 1, 1}));
    std::vector<int32_t> want(32, 1);
    want[18] = 0;
    EXPECT_EQ(stdAvail, want);

    // A copy onto the isolated board takes its kind, and its full scale the kind's limits
    // through the calibration.
    ASSERT_EQ(load(a, std::string(kCalKeys) + "TCType=1\n"), 1);
    snprintf(a->CalDate, sizeof a->CalDate, "01/02/26");
    a->FSMin = -500;
    a->FSMax = 5000;
    rec(a)->Gen.CalSlope = 1.8f;
    rec(a)->Gen.CalIntercept = 32;
    // The copy is a raw memcpy of the source channel. It is then passed through Copy and handed to
    // owned for release.
    auto *copy = static_cast<_genchan *>(malloc(sizeof(_genchan)));
    memcpy(copy, a, sizeof *copy);
    EXPECT_EQ(op<OpCopy>("XDMS_ISOTC", "Copy")(a, copy, 3), 1);
    owned.push_back(copy);
    snprintf(copy->ConnID, sizeof copy->ConnID, "ITB1.t05");
    // Moving the copy to t05 makes PostCopy take the board's TCType 3. The full scale is then
    // mapped through the calibration: -200*1.8+32=-328 and 1372*1.8+32=2501.6.
    EXPECT_EQ(op<Op1>("XDMS_ISOTC", "PostCopy")(copy), 1);
    EXPECT_EQ(rec(copy)->TCType, 3);
    EXPECT_FLOAT_EQ(copy->FSMin, -200 * 1.8f + 32);
    EXPECT_FLOAT_EQ(copy->FSMax, 1372 * 1.8f + 32);
    EXPECT_EQ(rec(a)->TCType, 1); // the source keeps its own
    EXPECT_STREQ(copy->SpecText, "[Flt32] FS=-328/2501.6 C [Type K]");
    // A connector on no board of the setup changes nothing.
    snprintf(copy->ConnID, sizeof copy->ConnID, "XX9.t01");
    // With a connector on no board, PostCopy still returns 1, and the kind set by hand stays.
    rec(copy)->TCType = 2;
    EXPECT_EQ(op<Op1>("XDMS_ISOTC", "PostCopy")(copy), 1);
    EXPECT_EQ(rec(copy)->TCType, 2);
}

TEST_F(TC, DefaultConfigurationOfTheDialog) {
    typedef int (*Config)(int, int, const char *, _genchan *);
    auto config = Host::function<Config>("SetGenTCDefaultConfig");
    _genhard *iso = board("MS_ISOTC", "ITB1", "QX.01-1", sizeof(_tcmod));
    static_cast<_tcmod *>(iso->ModRec)->TCType = 2;
    const struct {
        const char *prefix;
        int type, kind;
        float master;
        const char *id;
        int tcType;
        const char *units;
        float lo, hi, rate;
    } cases[] = {
        {"XDMS_ISOTC", 110, 1, 100000, "isotc_2", 2, "C", -200, 1200, 1},
        {"XDMS_ISOTC", 110, 2, 98304, "isotc_2", 2, "F", -328, 2192, 1.6f},
        {"XDMS_STDTC", 113, 3, 100000, "stdtc_1", 3, "C", -200, 1372, 1},
        {"XDMS_STDTC", 113, 8, 100000, "stdtc_1", 4, "F", -328, 1832, 1},
    };
    // isotc_1 is already taken by this channel, so the dialog gives the isolated channels isotc_2.
    add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "isotc_1", "HLB1.c01"); // takes the first number
    for (const auto &t : cases) {
        SCOPED_TRACE(t.kind);
        g->MasterSampleRate = t.master;
        _genchan *c = tc(t.prefix, nullptr, "ITB1.t01");
        EXPECT_EQ(config(t.type, t.kind, "TC temperature", c), 1);
        EXPECT_STREQ(c->IDs[0], t.id);
        EXPECT_EQ(rec(c)->TCType, t.tcType);
        EXPECT_STREQ(c->Units, t.units);
        EXPECT_STREQ(c->Type, "Temperature");
        EXPECT_STREQ(c->Description, "TC temperature");
        EXPECT_FLOAT_EQ(c->FSMin, t.lo);
        EXPECT_FLOAT_EQ(c->FSMax, t.hi);
        EXPECT_FLOAT_EQ(c->SampleRate, t.rate);
        EXPECT_NE(c->CalDate[0], '\0');
        const _genxdcr &gen = rec(c)->Gen;
        // F units take slope 1.8 and intercept 32, with step 2 at 212 for a signal of 100. So the
        // range -200 C becomes -328 F.
        if (t.units[0] == 'F') {
            EXPECT_EQ(gen.CalSlope, 1.8f);
            EXPECT_EQ(gen.CalIntercept, 32.0f);
            EXPECT_EQ(gen.Step[1].Mode, 2);
            EXPECT_EQ(gen.Step[1].EngValue, 212.0f);
            EXPECT_EQ(gen.Step[1].SigValue, 100.0f);
        } else {
            EXPECT_EQ(gen.CalSlope, 1.0f);
            EXPECT_EQ(gen.Step[1].Mode, 3);
        }
    }
    g->MasterSampleRate = 100000;
}

// With no boards in the setup, AvailConn returns 0 for every connector. wellFormed still reports
// whether the form matches: t plus two digits for isolated, a or b plus two digits for standard.
TEST_F(TC, ConnectorsAndTheFullScaleCheck) {
    typedef int32_t (*Avail)(_genchan *, int32_t *);
    const struct {
        const char *prefix, *conn;
        int wellFormed;
    } cases[] = {{"XDMS_ISOTC", "ITB1.t01", 1}, {"XDMS_ISOTC", "ITB1.t9", 0}, {"XDMS_ISOTC", "ITB1", 0},
                 {"XDMS_STDTC", "TCB1.a16", 1}, {"XDMS_STDTC", "TCB1.t01", 0}, {"XDMS_STDTC", "n/a", 0}};
    for (const auto &t : cases) {
        _genchan *c = tc(t.prefix, "T1", t.conn);
        int32_t wellFormed = -1;
        // No board of the setup: never free, but the form is told apart.
        EXPECT_EQ(op<Avail>(t.prefix, "AvailConn")(c, &wellFormed), 0) << t.conn;
        EXPECT_EQ(wellFormed, t.wellFormed) << t.conn;
    }
    // The full scale against the kind's limits through the calibration: Type T reaches
    // 400 C, so 401 C is outside, and 0 C to 400 C inside.
    _genchan *c = tc("XDMS_ISOTC", "T2", "ITB1.t02");
    ASSERT_EQ(load(c, std::string(kCalKeys) + "TCType=1\n"), 1);
    int adjusted = -1;
    c->FSMax = 401;
    // With the Type T calibration, a maximum of 401 fails the check. Once the range is 0 to 400 it
    // passes.
    EXPECT_EQ(CHN(GenTCFSSigChk)(nullptr, c, c->XdcrRec, 0, &adjusted), 0);
    c->FSMin = 0;
    c->FSMax = 400;
    EXPECT_EQ(CHN(GenTCFSSigChk)(nullptr, c, c->XdcrRec, 0, &adjusted), 1);
}

TEST_F(TC, RatesOfTheBoards) {
    const struct {
        float master, rate;
        int ok;
    } cases[] = {{100000, 5, 1}, {100000, 0.1f, 1}, {100000, 10, 0}, {98304, 1.6f, 1}, {98304, 1, 0}};
    for (const auto &t : cases) {
        g->MasterSampleRate = t.master;
        for (const char *p : {"XDMS_ISOTC", "XDMS_STDTC"}) {
            _genchan *c = tc(p, "T1", "B1.t01", t.rate);
            EXPECT_EQ(op<Op1>(p, "CheckRate")(c), t.ok) << p << " " << t.rate;
        }
    }
    g->MasterSampleRate = 100000;
}

} // namespace
