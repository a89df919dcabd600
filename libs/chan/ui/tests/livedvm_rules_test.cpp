// The live meter's plain rules: number forms and their texts, the rate bar's steps, the
// low-level amplitude list, and each kind's limits, factor and conversion on its record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "livedlg.h"
#include "qem_xdcrrecs.h"

namespace {

// DvmExp takes r as the larger of |lower| and |upper| times the factor. For example, -10..10 at
// 9.99 gives r = 99.9, which is fixed with 4 decimals. 2 000 000 at 9.99 is too wide for fixed, so
// it gets the exponent form. Ranges below 1 are scaled by a power of ten (exponent -1 or -2,
// multiplier 10 or 100). A zero range, a zero factor, an infinite bound and a NaN bound all give
// the exponent form with no scaling.
TEST(DvmFormatRules, RangesGiveDecimalsExponentAndBound) {
    struct Case {
        float lower, upper, factor;
        int fixed, decimals, exponent;
        float multiplier;
    } const cases[] = {
        {-10, 10, 9.99f, 1, 4, 0, 1},           // r 99.9
        {0, 100000, 9.99f, 1, 0, 0, 1},         // r 999000
        {0, 2000000, 9.99f, 0, 0, 0, 1},        // r 19 980 000: exponent form
        {-1, 0.5f, 1.0f, 1, 5, 0, 1},           // r exactly 1
        {0, 0.99f, 1.0f, 1, 5, -1, 10},         // just below 1
        {0, 0.004f, 9.99f, 1, 5, -2, 100},      // r 0.03996
        {-3, 2, 9.99f, 1, 4, 0, 1},             // the larger magnitude counts
        {0, 1000.0f / 9.99f, 9.99f, 1, 2, 0, 1},
        {0, 1, 10000.0f, 1, 1, 0, 1},           // [10 000, 100 000)
        {0, 0, 9.99f, 0, 0, 0, 1},              // nothing to scale: exponent form at once
        {-5, 5, 0.0f, 0, 0, 0, 1},
        {0, std::numeric_limits<float>::infinity(), 9.99f, 0, 0, 0, 1},
        {0, std::numeric_limits<float>::quiet_NaN(), 9.99f, 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.lower << ".." << c.upper << " x " << c.factor);
        const DvmFormat f = DvmExp(c.lower, c.upper, c.factor);
        EXPECT_EQ(f.fixed, c.fixed);
        // The decimals are compared only in fixed form, because the exponent form's decimals are
        // not part of these rules.
        if (c.fixed) {
            EXPECT_EQ(f.decimals, c.decimals);
        }
        EXPECT_EQ(f.exponent, c.exponent);
        EXPECT_FLOAT_EQ(f.multiplier, c.multiplier);
    }
    // The bound is r itself: 10 x 9.99 = 99.9.
    EXPECT_FLOAT_EQ(DvmExp(-10, 10, 9.99f).bound, 99.9f);
}

// A fixed text is eight characters, followed by a six-character tail: blanks when unscaled, or "
// E-0n" for a scaled range. Values above the bound show as "++++++" and values below its negative
// as "- - - - - -". The exponent form has no tail. In scaled cases the value passed is already
// multiplied, for example 0.0025 x 100; so 4.0 exceeds the scaled bound 3.996.
TEST(DvmFormatRules, ValueTexts) {
    const std::string blanks(6, ' ');
    struct Case {
        float lower, upper, factor, value;
        std::string text;
    } const cases[] = {
        {-10, 10, 9.99f, 12.3456f, " 12.3456" + blanks},
        {-10, 10, 9.99f, 120.0f, "++++++" + blanks},
        {-10, 10, 9.99f, -120.0f, "- - - - - -" + blanks},
        {-10, 10, 9.99f, 99.0f, " 99.0000" + blanks},
        {0, 100000, 9.99f, 1234.6f, "    1235" + blanks},
        {0, 2000000, 9.99f, 1234.6f, " 1.2346e+03"},
        {0, 2000000, 9.99f, 1e30f, " 1.0000e+30"}, // no over-range mark in that form
        // 0.004 shows in hundredths, its bound 0.03996 as 3.996 of them.
        {0, 0.004f, 9.99f, 0.0025f * 100, " 0.25000  E-02"},
        {0, 0.004f, 9.99f, 3.9f, " 3.90000  E-02"},
        {0, 0.004f, 9.99f, 4.0f, "++++++  E-02"},
        {0, 0.004f, 9.99f, -4.0f, "- - - - - -  E-02"},
        {0, 0.99f, 1.0f, 5.0f, " 5.00000  E-01"},
        {0, 0, 9.99f, 0.0f, " 0.0000e+00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DvmValueText(DvmExp(c.lower, c.upper, c.factor), c.value), c.text);
    }
}

// DvmScrollInterval moves the interval by 20 per line and 200 per page, clamped to 10..1000; for
// example, a line up from 20 lands on 10, and a page down from 900 lands on 1000. Top gives 10,
// bottom gives 1000, and a thumb position takes pos, raised to 10 when smaller. Thumb tracking and
// end of scroll return -1.
TEST(DvmFormatRules, RateBarSteps) {
    struct Case {
        UINT code;
        int pos, current, interval;
    } const cases[] = {
        {SB_LINEUP, 0, 100, 80},        {SB_LINEDOWN, 0, 100, 120},   {SB_PAGEUP, 0, 500, 300},
        {SB_PAGEDOWN, 0, 500, 700},     {SB_THUMBPOSITION, 640, 100, 640}, {SB_TOP, 0, 500, 10},
        {SB_BOTTOM, 0, 100, 1000},      {SB_LINEUP, 0, 20, 10},       {SB_PAGEDOWN, 0, 900, 1000},
        {SB_THUMBPOSITION, 5, 100, 10}, {SB_THUMBTRACK, 300, 100, -1}, {SB_ENDSCROLL, 0, 100, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DvmScrollInterval(c.code, c.pos, c.current), c.interval) << c.code << " " << c.current;
}

TEST(DvmFormatRules, LowLevelAmplitudeList) {
    std::vector<std::string> texts;
    // The thirteen amplitudes, largest first, run in 1-2-5 steps from 10 v down to 1 mv, with the
    // unit written in lower case after a space.
    for (int mv : kLoLevAmplitudes) texts.push_back(LoLevAmplText(mv));
    EXPECT_EQ(texts, (std::vector<std::string>{"10 v", "5 v", "2 v", "1 v", "500 mv", "200 mv", "100 mv", "50 mv",
                                               "20 mv", "10 mv", "5 mv", "2 mv", "1 mv"}));
}

// Each kind on its own record: signal limits, the meter's factor in signal units, and a
// value of 2 in both units (calibration 3 x + 1; a proportional output scales by the
// record's excitation in engineering units and by the caller's factor in signal units).
TEST(LiveTypeRules, LimitsFactorAndConversionByKind) {
    _genchan c{};
    _hilevxdcr hi{};
    hi.XdcrMode = 1;
    _hlssxdcr hlss{};
    _smartbridgeparms smart{};
    smart.Excitation = 5.0f;
    smart.ExcitProportional = 1;
    hlss.SmartType = 1;
    hlss.SmartParms = &smart;
    _hlssxdcr plain{};
    plain.XdcrMode = 1;
    _bridgexdcr br{};
    br.Excitation = 10.0f;
    br.ExcitProportional = 1;
    _lolevxdcr lo{};
    lo.Excitation = 5.0f;
    _gentcxdcr tc{};
    tc.TCType = 2;
    _genvirtxdcr pcm{};
    pcm.Gen.XdcrType = 108;
    pcm.DataBitLength = 12;
    // The copies differ from the 12-bit PCM record only in bit length. 12 bits gives limits
    // 0..4095, while both 32 and 400 give 0..4294967295, so a bit length above 32 yields the same
    // limits as 32.
    _genvirtxdcr pcm32 = pcm, pcmBad = pcm;
    pcm32.DataBitLength = 32;
    pcmBad.DataBitLength = 400;
    _genvirtxdcr vbus{};
    vbus.Gen.XdcrType = 107;
    vbus.SigDataMin = -40;
    vbus.SigDataMax = 215;
    _univdigxdcr ud{}, ud4{};
    ud.XdcrMode = 2;
    ud4.XdcrMode = 4;
    _digpcxdcr pc{}, pc3{};
    pc.XdcrMode = 1;
    pc3.XdcrMode = 3;
    // Every record gets calibration 3 x + 1, so without excitation scaling a signal of 2 converts
    // to 7 engineering units.
    for (_genxdcr *g : {&hi.Gen, &hlss.Gen, &plain.Gen, &br.Gen, &lo.Gen, &tc.Gen, &pcm.Gen, &pcm32.Gen,
                        &pcmBad.Gen, &vbus.Gen, &ud.Gen, &ud4.Gen, &pc.Gen, &pc3.Gen}) {
        g->CalSlope = 3.0f;
        g->CalIntercept = 1.0f;
    }
    // In each channel the fifth value (0.5 for the analog kinds) scales the signal-unit
    // conversion, and the last is the board kind. A proportional output multiplies by its
    // excitation first: for the bridge, 3 x (2 x 10) + 1 = 61 and 2 x 0.5 = 1. For the HLSS
    // module, 3 x (2 x 5) + 1 = 31.
    struct Case {
        const char *what;
        LiveChannel l;
        float lower, upper, factor, eng, sig;
    } const cases[] = {
        {"high level divider", {LiveType::HiLev, &c, &hi, nullptr, 0.5f, 0}, -20, 20, 9.99f, 7, 2},
        {"HLSS bridge module", {LiveType::Hlss, &c, &hlss, nullptr, 0.5f, 0}, -0.18f, 0.18f, 9.99f, 31, 1},
        {"HLSS without module", {LiveType::Hlss, &c, &plain, nullptr, 0.5f, 0}, -80, 80, 9.99f, 7, 2},
        {"bridge", {LiveType::Bridge, &c, &br, nullptr, 0.5f, 0}, -10, 10, 9.99f, 61, 1},
        {"low level", {LiveType::LoLev, &c, &lo, nullptr, 0.5f, 0}, -10, 10, 9.99f, 7, 2},
        {"thermocouple", {LiveType::GenTC, &c, &tc, nullptr, 0, 0}, -200, 1200, 9.99f, 7, 2},
        {"CAT PCM 12 bits", {LiveType::GenVirt, &c, &pcm, nullptr, 0, 0}, 0, 4095, 9.99f, 7, 2},
        {"CAT PCM 32 bits", {LiveType::GenVirt, &c, &pcm32, nullptr, 0, 0}, 0, 4294967295.0f, 9.99f, 7, 2},
        {"CAT PCM bits out of reason", {LiveType::GenVirt, &c, &pcmBad, nullptr, 0, 0}, 0, 4294967295.0f, 9.99f, 7, 2},
        {"vehicle bus", {LiveType::GenVirt, &c, &vbus, nullptr, 0, 0}, -40, 215, 9.99f, 7, 2},
        {"universal digital mode 2", {LiveType::UnivDig, &c, &ud, nullptr, 0, 0}, 0.4f, 3355443.0f, 1.1f, 7, 2},
        {"universal digital mode 4", {LiveType::UnivDig, &c, &ud4, nullptr, 0, 0}, 0, 1, 9.99f, 7, 2},
        {"processor counter mode 1", {LiveType::GenDigPC, &c, &pc, nullptr, 0, 1}, 0.6f, 3355443.5f, 1.1f, 7, 2},
        {"processor counter mode 3", {LiveType::GenDigPC, &c, &pc3, nullptr, 0, 1}, 0, 1, 9.99f, 7, 2},
        {"DIO counter mode 3", {LiveType::GenDigPC, &c, &pc3, nullptr, 0, 2}, 0, 0, 1.1f, 7, 2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        float lower = -1, upper = -1;
        LiveSigLimits(k.l, &lower, &upper);
        // Counter limits are checked against the table only on board kind 1. The DIO counter's
        // zeros in the table are not used; its limits are instead compared with
        // DioDigPCGetSigLimits for mode 3 below.
        if (k.l.type != LiveType::GenDigPC || k.l.boardKind == 1) {
            EXPECT_FLOAT_EQ(lower, k.lower);
            EXPECT_FLOAT_EQ(upper, k.upper);
        }
        // The factor is 1.1 for universal digital mode 2 and for counter modes 1 and 3 on board
        // kinds 1 and 2, as checked; it is 9.99 for every other case.
        EXPECT_FLOAT_EQ(LiveSigFactor(k.l), k.factor);
        EXPECT_FLOAT_EQ(LiveConvert(k.l, 1, 2.0f), k.eng);
        EXPECT_FLOAT_EQ(LiveConvert(k.l, 0, 2.0f), k.sig);
    }
    float lower = 0, upper = 0;
    LiveChannel dio{LiveType::GenDigPC, &c, &pc3, nullptr, 0, 2};
    LiveSigLimits(dio, &lower, &upper);
    float dl = 0, du = 0;
    DioDigPCGetSigLimits(3, &dl, &du);
    EXPECT_EQ(lower, dl);
    EXPECT_EQ(upper, du);
    // The low-level and bridge kinds get different help ids, 2305 and 2306.
    EXPECT_EQ(LiveDvmHelp({LiveType::LoLev, &c, &lo, nullptr, 0, 0}), 2305u);
    EXPECT_EQ(LiveDvmHelp({LiveType::Bridge, &c, &br, nullptr, 0, 0}), 2306u);
}

} // namespace

namespace {

// GrpDvmExp writes the bound and the number of decimals, with -1 meaning exponent form. For
// example, -500..500 at 9.99 gives bound 4995 with 2 decimals, so 250 shows as "  250.00" and 5000
// shows as "++++++". The bound text is the same value left-aligned, with no padding.
TEST(GrpDvmRules, BoundsDecimalsAndTexts) {
    struct Case {
        float lower, upper, factor, value;
        int decimals;
        const char *value_text, *bound_text;
    } const cases[] = {
        {-500, 500, 9.99f, 250, 2, "  250.00", "250.00"},
        {-500, 500, 9.99f, 5000, 2, "++++++", "++++++"},
        {-500, 500, 9.99f, -5000, 2, "- - - - - -", "- - - - - -"},
        {-10, 10, 1.1f, -10, 4, "-10.0000", "-10.0000"},
        {0, 100000, 9.99f, 1234.6f, 0, "    1235", "1235"},
        {0, 2000000, 9.99f, 1234.6f, -1, " 1.2346e+03", "1.2346e+03"}, // no exponent suffix here
        {0, 0.05f, 9.99f, 0.01f, -1, " 1.0000e-02", "1.0000e-02"},     // a bound below 1
        {0, 0, 9.99f, 0, -1, " 0.0000e+00", "0.0000e+00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value_text);
        float bound = 0;
        // Starting values unlike any expected result, so a case passes only if GrpDvmExp writes
        // both outputs.
        int decimals = 9;
        GrpDvmExp(c.lower, c.upper, c.factor, &bound, &decimals);
        EXPECT_EQ(decimals, c.decimals);
        EXPECT_EQ(GrpValueText(c.value, bound, decimals), c.value_text);
        EXPECT_EQ(GrpBoundText(c.value, bound, decimals), c.bound_text);
    }
}

// A row's value text is the C library's "% 8.Nf" of the value (its bound text the
// left-aligned form, trailing spaces cut) for every value and number of decimals:
// ties of the binary value, negative zero, the widths around eight places, values far
// beyond them, and values drawn at random over every scale.
TEST(GrpDvmRules, TextsWriteWhatTheCLibraryWrites) {
    // An infinite bound puts every finite value inside it, so only the number formatting is
    // compared.
    const float inf = std::numeric_limits<float>::infinity();
    // Hand-picked values: ties whose binary value rounds one way, negative zero, values just under
    // a rounding carry, widths near eight characters, the float extremes, a subnormal, both
    // infinities and NaN.
    std::vector<float> values = {0.0f,     -0.0f,     0.5f,      1.5f,     2.5f,      -2.5f,    0.125f,   0.375f,
                                 -0.125f,  1.005f,    2.675f,    9.99995f, 99.99995f, 1234.5f,  -1234.5f, 99999.5f,
                                 999999.f, -999999.f, 1234567.f, 1e7f,     -1e7f,     3.4e38f,  -3.4e38f, 1e-6f,
                                 -1e-6f,   0.00005f,  -0.00005f, 1e-40f,   inf,       -inf,     std::numeric_limits<float>::quiet_NaN()};
    // A fixed seed makes the 4000 random values the same on every run. Each is a mantissa in
    // -10..10 times a power of ten from 1e-6 to 1e7.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> mantissa(-10.0f, 10.0f);
    std::uniform_int_distribution<int> scale(-6, 7);
    for (int i = 0; i < 4000; ++i) values.push_back(mantissa(random) * std::pow(10.0f, static_cast<float>(scale(random))));
    // Formats with the precision given as an argument, passing the value as a double, as %f
    // expects. 128 characters hold even 3.4e38 at five decimals.
    const auto c = [](const char *format, int decimals, float v) {
        char text[128];
        snprintf(text, sizeof text, format, decimals, static_cast<double>(v));
        return std::string(text);
    };
    for (const float v : values)
        for (int decimals = 0; decimals <= 5; ++decimals) {
            SCOPED_TRACE(testing::Message() << v << " with " << decimals << " decimals");
            // The expected bound text is the left-aligned %-8.*f form with trailing spaces
            // removed.
            std::string left = c("%-8.*f", decimals, v);
            while (!left.empty() && left.back() == ' ') left.pop_back();
            // No bound: every value is written, none marked over or under.
            EXPECT_EQ(GrpValueText(v, inf, decimals), c("% 8.*f", decimals, v));
            EXPECT_EQ(GrpBoundText(v, inf, decimals), left);
        }
}

} // namespace
