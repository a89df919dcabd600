// Amplifier reads, analog output parameters, signal limit tables and the full-scale check.
#include "link_fixture.h"

#include <math.h>

#include "kivboards.h"

namespace linktest {
namespace amplifier_test {

// Copies the float's bytes into an integer so limits are compared bit for bit. This also tells -0
// from 0 and lets a case give a raw pattern such as 0x3E98967F directly.
uint32_t bitsOf(float f) {
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}
std::string f32(float v) { return FakeDevice::f32(v); }

// Each getter fills lo and hi for a mode. A mode it does not know yields 0 and 0, as the "mpb 5",
// "dio 0", "hi 2" and "tc 5" rows show.
TEST(SignalLimits, ExactTables) {
    struct Case {
        const char *what;
        void (*get)(int, float *, float *);
        int mode;
        uint32_t lo, hi;
    } cases[] = {
        {"mpb time", MpbDigPCGetSigLimits, 1, bitsOf(0.6f), bitsOf(3355443.5f)},
        {"mpb freq", MpbDigPCGetSigLimits, 2, 0x3E98967Fu, bitsOf(1666666.625f)},
        {"mpb duty", MpbDigPCGetSigLimits, 3, bitsOf(0.0f), bitsOf(1.0f)},
        {"mpb rate", MpbDigPCGetSigLimits, 4, bitsOf(0.0f), bitsOf(1000000.0f)},
        {"mpb 5", MpbDigPCGetSigLimits, 5, 0, 0},
        {"dio time", DioDigPCGetSigLimits, 1, bitsOf(0.4f), bitsOf(858993472.0f)},
        {"dio freq", DioDigPCGetSigLimits, 2, 0x3A989680u, bitsOf(2500000.0f)},
        {"dio on", DioDigPCGetSigLimits, 3, bitsOf(0.4f), bitsOf(858993472.0f)},
        {"dio quad", DioDigPCGetSigLimits, 5, bitsOf(-2147483648.0f), bitsOf(2147483648.0f)},
        {"dio 0", DioDigPCGetSigLimits, 0, 0, 0},
        {"udb bit", UnivDigGetSigLimits, 1, bitsOf(0.0f), bitsOf(1.0f)},
        {"udb time", UnivDigGetSigLimits, 2, bitsOf(0.4f), bitsOf(3355443.0f)},
        {"udb freq", UnivDigGetSigLimits, 3, 0x3E989681u, bitsOf(2500000.0f)},
        {"udb quad", UnivDigGetSigLimits, 6, bitsOf(-2147483648.0f), bitsOf(2147483648.0f)},
        {"hi 0", HiLevGetSigLimits, 0, bitsOf(-10.0f), bitsOf(10.0f)},
        {"hi 1", HiLevGetSigLimits, 1, bitsOf(-20.0f), bitsOf(20.0f)},
        {"hi 2", HiLevGetSigLimits, 2, 0, 0},
        {"tc ?", TCGetSigLimits, 0, bitsOf(-100000.0f), bitsOf(100000.0f)},
        {"tc K", TCGetSigLimits, 3, bitsOf(-200.0f), bitsOf(1372.0f)},
        {"tc E", TCGetSigLimits, 4, bitsOf(-200.0f), bitsOf(1000.0f)},
        {"tc 5", TCGetSigLimits, 5, 0, 0},
    };
    for (const Case &c : cases) {
        // Both outputs start at 7, so an expected 0 for an unknown mode proves the getter wrote it
        // rather than leaving the variable alone.
        float lo = 7, hi = 7;
        c.get(c.mode, &lo, &hi);
        EXPECT_EQ(bitsOf(lo), c.lo) << c.what;
        EXPECT_EQ(bitsOf(hi), c.hi) << c.what;
    }
    // HLSS limits depend on type and range together. Type 1 gives ±0.18 at range 5 but 0 and 0 at
    // range 0, and type 5 range 3 gives the same -200 to 1372 as thermocouple mode 3.
    struct Hlss {
        int type, range;
        float lo, hi;
    } hlss[] = {{5, 3, -200, 1372}, {1, 5, -0.18f, 0.18f}, {4, 10, -0.36f, 0.36f}, {1, 0, 0, 0},
                {0, 0, -10, 10},    {0, 1, -80, 80},       {6, 0, 0, 0}};
    for (const Hlss &h : hlss) {
        float lo = 7, hi = 7;
        HlssGetSigLimits(h.type, h.range, &lo, &hi);
        EXPECT_EQ(lo, h.lo) << h.type << "/" << h.range;
        EXPECT_EQ(hi, h.hi) << h.type << "/" << h.range;
    }
}

// The check clamps the full-scale pair into the signal limits seen through intercept and slope,
// and returns 1 only when it changed something. The HILEV rows fit the ±10 of mode 0 times slope
// 100, that is ±1000: 1200 becomes 1000 while -500 stays, 1000.015 is accepted unchanged, and
// -1200 with -1100 both become -1000. The VBUS prefix, slope 0 and a NaN maximum are left as they
// were, with result 0.
TEST(SignalLimits, FullScaleCheck) {
    struct Case {
        const char *prefix;
        int smart, mode;
        float fsMin, fsMax, intercept, slope;
        int changed;
        float outMin, outMax;
    } cases[] = {
        {"XDMS_HILEV", 0, 0, -500, 1200, 0, 100, 1, -500, 1000},
        {"XDMS_HILEV", 0, 0, -1000, 1000, 0, 100, 0, -1000, 1000},
        {"XDMS_HILEV", 0, 0, -500, 1000.015f, 0, 100, 0, -500, 1000.015f},
        {"XDMS_HILEV", 0, 0, -1200, 500, 0, 100, 1, -1000, 500},
        {"XDMS_HILEV", 0, 0, -1200, -1100, 0, 100, 1, -1000, -1000},
        {"XDMS_LOLEV", 0, 0, 0, 30, 5, 1, 1, 0, 15},
        {"XDMS_HLSS", 5, 3, -300, 2000, 0, 1, 1, -200, 1372},
        {"XDMS_DIGPC", 0, 3, 0, 2, 0, 1, 1, 0, 1},
        {"XDMS_VBUS", 0, 0, -500, 1200, 0, 100, 0, -500, 1200},
        {"XDMS_HILEV", 0, 0, -500, 1200, 0, 0, 0, -500, 1200},
        {"XDMS_HILEV", 0, 0, -500, NAN, 0, 100, 0, -500, NAN},
    };
    for (const Case &c : cases) {
        float lo = c.fsMin, hi = c.fsMax;
        EXPECT_EQ(ChkXdcrFSSigLimit(c.prefix, c.smart, c.mode, &lo, &hi, c.intercept, c.slope), c.changed)
            << c.prefix << " " << c.fsMin << " " << c.fsMax;
        EXPECT_EQ(lo, c.outMin) << c.prefix;
        // NaN never equals NaN, so an untouched NaN maximum is checked with isnan.
        if (isnan(c.outMax)) EXPECT_TRUE(isnan(hi));
        else EXPECT_EQ(hi, c.outMax) << c.prefix << " " << c.fsMax;
    }
}

class Amplifier : public LinkTest {};

// Each read sends a, the board kind byte, the board name and a channel byte: HLB1.c03 goes out as
// 2 and BRG1.c16 as 15. HLSS and bridge reads add one more byte, 1 for the limits and 2 for the
// info text.
TEST_F(Amplifier, ReadsSendBoardKindBoardAndChannel) {
    control(cp()
                .expect("a" + u8(2) + cstr("HLB1") + u8(2)).send(f32(-10) + f32(10))
                .expect("a" + u8(3) + cstr("LLB1") + u8(4))
                .send(f32(1) + f32(2) + f32(0.5f) + f32(0.25f) + f32(-5) + f32(5))
                .expect("a" + u8(9) + cstr("HSS1") + u8(0) + u8(1)).send(f32(-1) + f32(1))
                .expect("a" + u8(9) + cstr("HSS1") + u8(0) + u8(2)).send(cstr("smart bridge"))
                .expect("a" + u8(13) + cstr("BRG1") + u8(15) + u8(1)).send(f32(-2) + f32(2))
                .expect("a" + u8(13) + cstr("BRG1") + u8(15) + u8(2)).send(cstr("bridge"))
                .expect("a" + u8(2) + cstr("HLB1") + u8(0)).send(f32(-3) + f32(3)));
    float lo = 0, hi = 0, g1 = 0, g2 = 0, off = 0, fine = 0;
    EXPECT_EQ(ReadHiLevAmpl(comm(), "HLB1.c03", &lo, &hi), 1);
    EXPECT_EQ(hi, 10.0f);
    // The lo-level reply is six floats taken in parameter order: two gains, offset, fine, then the
    // limits. The checked values 2, 0.25 and -5 show this.
    EXPECT_EQ(ReadLoLevAmpl(comm(), "LLB1.c01", &g1, &g2, &off, &fine, &lo, &hi), 1);
    EXPECT_EQ(g2, 2.0f);
    EXPECT_EQ(fine, 0.25f);
    EXPECT_EQ(lo, -5.0f);
    EXPECT_EQ(ReadHlssAmpl(comm(), "HSS1.c01", &lo, &hi), 1);
    EXPECT_EQ(hi, 1.0f);
    char text[1024];
    EXPECT_EQ(ReadHlssChanInfo(comm(), "HSS1.c01", sizeof text, text), 1);
    EXPECT_STREQ(text, "smart bridge");
    EXPECT_EQ(ReadBridgeAmpl(comm(), "BRG1.c16", &lo, &hi), 1);
    EXPECT_EQ(lo, -2.0f);
    EXPECT_EQ(ReadBridgeChanInfo(comm(), "BRG1.c16", sizeof text, text), 1);
    EXPECT_STREQ(text, "bridge");
    // Unparsable connectors send nothing.
    EXPECT_EQ(ReadHiLevAmpl(comm(), "HLB1.c17", &lo, &hi), 0);
    EXPECT_EQ(ReadLoLevAmpl(comm(), "LLB1.c9", &g1, &g2, &off, &fine, &lo, &hi), 0);
    // The channel is resolved through its prefix and ConnID. A HILEV channel on c01 reads its
    // board's amplifier with channel byte 0.
    _genchan ch{};
    char prefix[] = "XDMS_HILEV";
    ch.Prefix = prefix;
    strcpy(ch.ConnID, "HLB1.c01");
    int compare = 9;
    // compare starts at 9, so the 0 written back is visible.
    EXPECT_EQ(GetKIVFullScales(comm(), &ch, &lo, &hi, &compare), 1);
    EXPECT_EQ(compare, 0);
    EXPECT_EQ(hi, 3.0f);
    char other[] = "XDMS_VBUS";
    ch.Prefix = other;
    compare = 9;
    // No exchange is scripted for a VBUS prefix, so nothing is sent. The call returns 0 and still
    // sets compare to 0.
    EXPECT_EQ(GetKIVFullScales(comm(), &ch, &lo, &hi, &compare), 0);
    EXPECT_EQ(compare, 0);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

// The reply stops after one of the two floats, so the read fails and the link status becomes 1.
TEST_F(Amplifier, ShortReplyIsStatus1) {
    control(cp().expect("a" + u8(2) + cstr("HLB1") + u8(2)).send(f32(-10)).cut());
    float lo = 0, hi = 0;
    EXPECT_EQ(ReadHiLevAmpl(comm(), "HLB1.c03", &lo, &hi), 0);
    EXPECT_EQ(ControlLinkClose(shared.get()), 1u);
}

// Each analog output read first asks r 1 for the run state. It sends its E command only for a
// running state; in the idle case the call returns 0 after the run-state exchange alone.
TEST_F(Amplifier, AnalogOutputParametersOnlyInARun) {
    std::string idle(KIV_RUNSTATE_SIZE, '\0'), running = idle;
    // This block counts as running, with 1 in the 32-bit word at byte 12.
    running.replace(12, 4, u32(1));
    control(cp()
                .expect("r" + u8(1)).send(idle)
                .expect("r" + u8(1)).send(running)
                .expect("E" + u8(3) + cstr("LLB1") + u8(0)).send(f32(2) + f32(0.5f) + f32(4))
                .expect("r" + u8(1)).send(running)
                .expect("E" + u8(13) + cstr("BRG1") + u8(12)).send(f32(3) + f32(1)));
    float scale = 0, offset = 0, factor = 0;
    EXPECT_EQ(GetLoLevAOMParms(comm(), "LLB1.c05", &scale, &offset, &factor), 0);
    // The reply floats fill scale, offset and factor in that order, so the third, 4, is the
    // factor.
    EXPECT_EQ(GetLoLevAOMParms(comm(), "LLB1.c05", &scale, &offset, &factor), 1);
    EXPECT_EQ(factor, 4.0f);
    // The unparsable connector is refused before the run-state query, so no r request goes out
    // either.
    EXPECT_EQ(GetHlssAOMParms(comm(), "HSS1.c99", &scale, &offset), 0); // nothing sent
    // The bridge read sends channel byte 12 for c13 and takes two floats, scale then offset.
    EXPECT_EQ(GetBridgeAOMParms(comm(), "BRG1.c13", &scale, &offset), 1);
    EXPECT_EQ(scale, 3.0f);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
}

}  // namespace amplifier_test
} // namespace linktest
