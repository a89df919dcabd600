// Smart module serials and keywords, firmware versions, pulse counter and shunt modes.
#include "link_fixture.h"

#include "kivboards.h"
#include "qem_filters.h"
#include "qem_hardmods.h"
#include "qem_xdcrrecs.h"

namespace linktest {
namespace smart_test {

TEST(SmartSerials, BridgeSerials) {
    // The outputs start at -1, and every row expects them written, even on refusal. A three-digit
    // tail returns 0 yet still gives type 1 and flag 1. Resistances of 99 and 100001 are refused
    // but still stored. Unknown prefixes come back with zeros.
    struct Case {
        const char *sn;
        int ok, type, flag;
        float ohms;
    } cases[] = {
        {"SMSTRFxU1-1234", 1, 1, 1, 0},
        {"SMSTRFxU1-123", 0, 1, 1, 0},
        {"SMSTRFxU1-123456789", 1, 1, 1, 0},
        {"SMSTRFxU1-1234567", 1, 1, 1, 0},
        {"SMSTRFxU1-12a4", 0, 1, 1, 0},
        {"SMSTRFxX1-1234", 0, 1, 0, 0},
        {"SMSTRFxU0-1234", 0, 1, 1, 0},
        {"SMSTRHxDZ-1234", 1, 2, 0, 0},
        {"SMSTRQxD2-350-12345678", 1, 3, 0, 350},
        {"SMSTRQxD2-99-1234", 0, 3, 0, 99},
        {"SMSTRQxD2-350", 0, 3, 0, 0},
        {"SMSTRQxD2-100001-1234", 0, 3, 0, 100001},
        {"SMSTRB5-120-1234", 1, 4, 1, 120},
        {"SMSTRX", 0, 0, 0, 0},
        {"SMSTRF", 0, 1, 0, 0},
        {"SMITCK-1234", 0, 0, 0, 0},
    };
    // Tails of 4, 7 and 9 digits pass here, while 3 digits or a letter among them fails.
    for (const Case &c : cases) {
        int32_t type = -1, flag = -1;
        float ohms = -1;
        EXPECT_EQ(ParseSmartBridgeSN(c.sn, &type, &flag, &ohms), c.ok) << c.sn;
        EXPECT_EQ(type, c.type) << c.sn;
        EXPECT_EQ(flag, c.flag) << c.sn;
        EXPECT_EQ(ohms, c.ohms) << c.sn;
    }
    // Null input returns 0.
    EXPECT_EQ(ParseSmartBridgeSN(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ParseSmartIsoTCSN("SMITCK-1234"), 1);
    EXPECT_EQ(ParseSmartIsoTCSN("SMITCK-12a4"), 0);
    EXPECT_EQ(ParseSmartIsoTCSN("SMITCK1234"), 0);
    EXPECT_EQ(ParseSmartIsoTCSN("SMITC"), 0);
    EXPECT_EQ(IsSmartBridgeType(4), 1);
    EXPECT_EQ(IsSmartBridgeType(5), 0);
    EXPECT_EQ(IsSmartBridgeExXdcr(204), 1);
    EXPECT_EQ(IsSmartBridgeExXdcr(200), 0);
}

TEST(Firmware, VersionRule) {
    struct Case {
        const char *actual, *required;
        int ok;
    } cases[] = {
        {"v1.10", "v1.2", 1}, {"v1.1", "v1.2", 0}, {"v2.0", "v1.9", 0}, {"v0.0", "v9.9", 1},
        {"n/a", "n/a", 1},    {"n/a", "v1.3", 0},  {"v1.0", "", 1},     {"v1.0ir7", "v1.0", 1},
        {"v1", "v1.0", 0},    {"1.5", "v1.0", 0},  {"v1.2", "v1.2", 1},
    };
    // Minors compare as numbers (v1.10 passes v1.2). A different major fails either way (v2.0
    // against v1.9), and v0.0 passes anything. n/a matches only n/a, and an empty requirement
    // passes. Text after the minor is ignored, but a missing minor or a missing v fails.
    for (const Case &c : cases)
        EXPECT_EQ(CheckFirmCodeVersion(c.actual, c.required), c.ok) << c.actual << " " << c.required;
}

TEST(DioPulseCounterModes, HardwareModes) {
    // Modes 0 to 6 map to 0, 1, 1, 3, 2, 4 and 0.
    const int expected[] = {0, 1, 1, 3, 2, 4, 0};
    for (int mode = 0; mode <= 6; ++mode)
        EXPECT_EQ(DioPCHardModeFromXdcrMode(mode), expected[mode]);
    // Hardware mode 2 matches transducer mode 4, which maps to it. Hardware mode 0 matches neither
    // 0 nor 6, though both map to 0.
    EXPECT_EQ(DioPCModeHardConsistent(2, 4), 1);
    EXPECT_EQ(DioPCModeHardConsistent(2, 1), 0);
    EXPECT_EQ(DioPCModeHardConsistent(0, 0), 0);
    EXPECT_EQ(DioPCModeHardConsistent(0, 6), 0);
}

TEST(ShuntModes, PerTypeAndSmartBridge) {
    _genxdcr lo{}, brg{}, smart{}, hi{};
    lo.XdcrType = 102;
    brg.XdcrType = 118;
    smart.XdcrType = 112;
    smart.SubType = 203;
    hi.XdcrType = 101;
    // Span modes depend on the type: 14 counts for 102, 10 for 118, and 8 for 112 with subtype
    // 203.
    EXPECT_EQ(IsShuntSpanMode(14, &lo), 1);
    EXPECT_EQ(IsShuntSpanMode(6, &lo), 0);
    EXPECT_EQ(IsShuntSpanMode(11, &brg), 0);
    EXPECT_EQ(IsShuntSpanMode(10, &brg), 1);
    EXPECT_EQ(IsShuntSpanMode(8, &smart), 1);
    EXPECT_EQ(IsShuntSpanMode(9, &smart), 0);
    EXPECT_EQ(Get1stShuntCalIdx(&lo), 7);
    EXPECT_EQ(Get1stShuntCalIdx(&smart), 7);
    EXPECT_EQ(Get1stShuntCalIdx(&hi), -1);
    // Step 1 in mode 9 makes the check report shunt use. With that step set to -1 and step 0 in
    // mode 2, it reports none.
    lo.Step[0].Mode = 2;
    lo.Step[1].Mode = 9;
    EXPECT_EQ(CalUsesKIVShunt(&lo), 1);
    lo.Step[1].Mode = -1;
    EXPECT_EQ(CalUsesKIVShunt(&lo), 0);
}

TEST(SmartTypes, FromTheChannelsTypeRecord) {
    _hlssxdcr rec{};
    rec.SmartType = 3;
    _genchan ch{};
    char prefix[] = "XDMS_HLSS";
    ch.Prefix = prefix;
    ch.XdcrRec = &rec;
    // The type is read from the record only under the XDMS_HLSS prefix; with another prefix the
    // same record gives 0.
    EXPECT_EQ(GetSmartTypeFromChanMode(&ch), 3);
    char other[] = "XDMS_HILEV";
    ch.Prefix = other;
    EXPECT_EQ(GetSmartTypeFromChanMode(&ch), 0);
}

class Keywords : public LinkTest {};

TEST_F(Keywords, PassThroughKeywords) {
    struct Case {
        const char *keyword;
        int ok;
    } cases[] = {{"UI_Gain_2", 1}, {"UI_Gain-2", 0}, {"ui_Gain", 0}, {"UI_Gain 2", 0}, {"UI_", 1}};
    // Only these two pass: UI_Gain_2 and UI_ alone. A hyphen, a space or a lowercase ui_ each
    // fails.
    for (const Case &c : cases) {
        // Clearing per case makes the notice count cover this keyword only.
        host.clearRecords();
        EXPECT_EQ(ValidSMPassThruKeyword(nullptr, c.keyword, shared.get(), "SmartItem_1"), c.ok) << c.keyword;
        ASSERT_EQ(host.notices().size(), c.ok ? 0u : 1u) << c.keyword;
        if (c.ok) continue;
        // Each refusal raises exactly one notice, of type 769, naming the keyword and carrying the
        // caption checked below.
        EXPECT_EQ(host.notices()[0].type, 769u);
        EXPECT_NE(host.notices()[0].text.find(std::string("Keyword <") + c.keyword + "> is invalid; it must start with <UI_>"),
                  std::string::npos);
        EXPECT_EQ(host.notices()[0].caption, "<[[TEXT_CAP_QEM]]>QEM Message");
    }
}

}  // namespace smart_test
} // namespace linktest
