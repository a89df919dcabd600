// The user data a smart module is programmed with: the channel entries in order with
// their formats and conditions per module kind, and the storage limit the whole text
// keeps.
#include <gtest/gtest.h>

#include "hlss_fixture.h"

namespace {

using namespace hlsstest;

// Each list a test builds is registered in lists so that TearDown frees it, including lists built
// inside a test body.
class HlssUserData : public HlssTest {
protected:
    void TearDown() override {
        // Every registered list is freed with KeyValueListDest, whether or not the call that
        // filled it succeeded.
        for (_ptrList *&l : lists) KeyValueListDest(&l);
        HlssTest::TearDown();
    }
    // The list is registered before HlssUserDataList fills it, so it is freed even when the call
    // does not return 1. The program date passed here is the ProgramDate that kHead expects.
    _ptrList *userData(_genchan *c) {
        _ptrList *&l = lists.emplace_back(nullptr);
        EXPECT_EQ(HlssUserDataList(c, "12/14/26", &l), 1);
        return l;
    }
    std::string textOf(_genchan *c) {
        std::string t;
        // A null pass-through list means the text holds only the channel's entries.
        EXPECT_TRUE(HlssUserDataText(userData(c), nullptr, &t));
        return t;
    }
    static std::vector<std::string> names(_ptrList *l) {
        std::vector<std::string> out;
        for (; l != nullptr; l = l->next) out.emplace_back(static_cast<_keyvalue *>(l->data)->key);
        return out;
    }
    // A deque keeps references to its existing elements valid across emplace_back, so the _ptrList
    // *& handed out by userData and the tests stays usable after later lists are added.
    std::deque<_ptrList *> lists;
};

// The entries every channel has before its calibration values.
const char *const kHead = "ProgramDate=12/14/26\nFormat=QemIniChanFile_v1\nID_1=supply\nMasterSampleRate=100000\n"
                          "SampleRate=1000\nDescription_1=Sensor supply\nType_1=Voltage\nUnits_1=millivolts\n"
                          "ChanDataType=784\nFS_Min_1=-1.00000000e+04\nFS_Max_1= 1.25000000e+04\nObjectID=7\n"
                          "TransducerID=0\nLongDescription=\nLongUnits=\n";

TEST_F(HlssUserData, PlainChannelTextIsTheGolden) {
    _genchan *c = hlss("supply", "SS1.c06");
    snprintf(c->Description, sizeof c->Description, "Sensor supply");
    c->FSMax = 12500.0f;
    c->ObjectID = 7;
    // With no CalDate, the expected text has no slope, intercept or span. Both steps are written
    // under their default modes.
    rec(c)->Gen.CalSteps = 2;
    EXPECT_EQ(textOf(c), std::string(kHead) +
                             "CalDate=\nCalSteps=2\nCalMode_1=Defined Value\nCalEngValue_1=0\nCalSigValue_1=0\n"
                             "CalMode_2=Defined Span\nCalEngValue_2=1000\nCalSigValue_2=1\n"
                             "PrerunZeroMode=Undefined\nPrerunZeroValue=\nXdcrMode=0\nFilter=Butterworth 8P\n"
                             "BreakFreq=200\n");

    // Calibrated: slope, intercept and span in eight decimals; a step of another mode
    // keeps its signal value; the prerun mode by name with its value.
    snprintf(c->CalDate, sizeof c->CalDate, "12/01/26");
    rec(c)->Gen.CalSlope = 998.25f;
    rec(c)->Gen.CalIntercept = -0.5f;
    rec(c)->Gen.CalExpSpan = 1000.0f;
    rec(c)->Gen.Step[0] = {0, 0.0f, 0.0125f};
    // A step mode of -1 gives that step no entries: the expected text lists only CalMode_1 even
    // though CalSteps stays 2.
    rec(c)->Gen.Step[1] = {-1, 0.0f, 0.0f};
    rec(c)->Gen.PrerunZeroMode = 2;
    rec(c)->Gen.PrerunZeroValue = 1.5f;
    rec(c)->XdcrMode = 1;
    // A break frequency of 0 is written with an empty value, "BreakFreq=".
    rec(c)->BreakFreq = 0.0f;
    EXPECT_EQ(textOf(c), std::string(kHead) +
                             "CalDate=12/01/26\nCalSlope= 9.98250000e+02\nCalIntercept=-5.00000000e-01\n"
                             "CalExpSpan= 1.00000000e+03\nCalSteps=2\nCalMode_1=External Value\nCalEngValue_1=0\n"
                             "CalSigValue_1=0.0125\nPrerunZeroMode=FirstRun\nPrerunZeroValue=1.5\nXdcrMode=1\n"
                             "Filter=Butterworth 8P\nBreakFreq=\n");
}

TEST_F(HlssUserData, ModuleEntriesFollowTheModuleKind) {
    struct Case {
        const char *conn;
        int type;
        const char *serial;
        std::vector<std::string> tail; // the names after "BreakFreq"
    };
    const std::vector<std::string> bridge{"ExcitMode",    "Bridge_Type",    "Bridge_Resist", "GageFactor",
                                          "BridgeFactor", "DoLeadWireCorr", "ExLeadWireOhms"};
    std::vector<std::string> universal = bridge;
    universal.push_back("ShuntTarget");
    // Type 0 has nothing after BreakFreq. The full and quarter bridge kinds get the seven bridge
    // entries, the universal kind adds ShuntTarget, and the thermocouple kind gets only TCType.
    const Case cases[] = {
        {"SS1.c06", 0, "", {}},
        {"SS1.c01", 1, kFullSN, bridge},
        {"SS1.c03", 3, kQuarterSN, bridge},
        {"SS1.c04", 4, kUniversalSN, universal},
        {"SS1.c05", 5, kTCSN, {"TCType"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.conn);
        _genchan *c = hlss("m1", k.conn, k.type, k.serial);
        const std::vector<std::string> all = names(userData(c));
        const auto at = std::find(all.begin(), all.end(), "BreakFreq");
        // Asserting here keeps the at + 1 below from running past the end when BreakFreq is
        // missing.
        ASSERT_NE(at, all.end());
        EXPECT_EQ(std::vector<std::string>(at + 1, all.end()), k.tail);
        EXPECT_EQ(std::count(all.begin(), all.end(), "SmartModSN"), 0) << "the module has its own serial";
    }
    _genchan *b = hlss("b1", "SS1.c04", 4, kUniversalSN);
    // Excitation 10 is written as ExcitMode=2, and DoLeadWireCorr 1 is written as TRUE.
    bridgeOf(b)->Excitation = 10.0f;
    bridgeOf(b)->GageFactor = 2.125f;
    bridgeOf(b)->DoLeadWireCorr = 1;
    bridgeOf(b)->ExLeadWireOhms = 0.75f;
    bridgeOf(b)->ShuntTarget = 1;
    const std::string t = textOf(b);
    EXPECT_NE(t.find("\nExcitMode=2\nBridge_Type=1\nBridge_Resist=350\nGageFactor=2.125\nBridgeFactor=4\n"
                     "DoLeadWireCorr=TRUE\nExLeadWireOhms=0.75\nShuntTarget=1\n"),
              std::string::npos)
        << t;
}

TEST_F(HlssUserData, TextKeepsTheModuleLimitCountingFourBytesAnEntry) {
    // Channel entries of 2030 bytes by the entry rule leave 12 for pass-through entries:
    // UI_A with a value of 4 characters fits, of 5 does not.
    _ptrList *&channel = lists.emplace_back(nullptr);
    KeyValueListAdd(&channel, "Format", "QemIniChanFile_v1");
    const int used = GetSmartUserDataTextLen(channel);
    // The measured length charges each entry its key, its value and four bytes. "LongDescription"
    // is 15 characters, so 19 is taken off and the padding brings the total to exactly 2030.
    KeyValueListAdd(&channel, "LongDescription", std::string(static_cast<size_t>(2030 - used - 19), 'd').c_str());
    ASSERT_EQ(GetSmartUserDataTextLen(channel), 2030);
    struct Case {
        const char *value;
        bool fits;
    };
    // UI_A costs 4 + 4 bytes plus its value: "abcd" gives 12 for a total of 2042, "abcde" gives 13
    // and goes over, and an empty value gives 8.
    for (const Case &k : {Case{"abcd", true}, Case{"abcde", false}, Case{"", true}}) {
        SCOPED_TRACE(k.value);
        _ptrList *&pass = lists.emplace_back(nullptr);
        KeyValueListAdd(&pass, "UI_A", k.value);
        std::string text;
        EXPECT_EQ(HlssUserDataText(channel, pass, &text), k.fits);
        if (k.fits) {
            // The text spends two bytes an entry ("=" and newline) where the rule counts four.
            // With three entries (Format, LongDescription, UI_A) it is 2 × 3 bytes shorter than
            // the two measured lengths.
            EXPECT_EQ(text.size() + 2 * 3, static_cast<size_t>(GetSmartUserDataTextLen(channel) + GetSmartUserDataTextLen(pass)));
            // "UI_A=" is 5 characters and the newline 1, so the text ends with the pass-through
            // entry after every channel entry.
            EXPECT_EQ(text.substr(text.size() - 6 - strlen(k.value)), std::string("UI_A=") + k.value + "\n");
        }
    }
    // A pass-through value longer than the entry dialog takes is written whole.
    _ptrList *&longOne = lists.emplace_back(nullptr);
    KeyValueListAdd(&longOne, "UI_Long", std::string(400, 'x').c_str());
    std::string text;
    // A null channel list with a pass-through list gives a text of the pass-through entries alone.
    EXPECT_TRUE(HlssUserDataText(nullptr, longOne, &text));
    EXPECT_EQ(text, "UI_Long=" + std::string(400, 'x') + "\n");
}

} // namespace
