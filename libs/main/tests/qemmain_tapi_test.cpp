// The host's C functions: their argument checks, the instance they need, and the
// setup checks that run without a device.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "kivmstack.h"
#include "qemfixture.h"

using qemfixture::Instance;

namespace qemmain_tapi_test {

// True when part occurs anywhere in text; an empty part always matches, since std::string::find of
// an empty string returns 0.
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Looks through every notice the host has recorded and reports whether any text holds part; the
// tests clear the records just before the call under test, so a notice from an earlier step cannot
// make this true.
bool told(Instance &in, const std::string &part) {
    for (const auto &n : in.host().notices())
        if (contains(n.text, part))
            return true;
    return false;
}

// Instance(false) loads the library without the instance the C functions need; each function must
// then return 0, leave its output arguments as they were, and raise neither a notice nor a hook
// call.
TEST(TapiWithoutInstance, EveryFunctionReturnsZeroAndTouchesNothing) {
    Instance in(false);
    ASSERT_TRUE(in.loaded()) << in.error();
    // Values checked after the calls: a function that wrote through its pointer despite returning
    // 0 would change them.
    float rate = 1;
    int32_t a = 7, b = 7;
    uint16_t mask = 7;
    TSpeKIVTestStatus status{};
    TGenKIVRunState state{};
    long value = 0;
    // An array whose only element is null, so SaveAOMFile gets a valid pointer but no name in it.
    char *none[] = {nullptr};
    // Each entry pairs a name, printed when the result is not 0, with a lambda; the lambdas that
    // capture by reference write into the values above.
    const std::vector<std::pair<const char *, std::function<int32_t()>>> calls = {
        {"CommPrefs", [] { return TAPI_Setup_CommPrefs("127.0.0.1", 5.0f, 61440); }},
        {"LoadFromPCFile", [] { return TAPI_Setup_LoadFromPCFile("x.qem"); }},
        {"SaveToPCFile", [] { return TAPI_Setup_SaveToPCFile("x.qem"); }},
        {"HardwareQuery", [] { return TAPI_Setup_HardwareQuery(); }},
        {"IsModified", [] { return TAPI_Setup_IsModified(); }},
        {"NoComm", [] { return TAPI_Setup_VerifyForInitialize_NoComm(); }},
        {"SetKIV_Rate", [] { return TAPI_SetKIV_Rate(100000.0f); }},
        {"SetKIV_ResetOpts", [] { return TAPI_SetKIV_ResetOpts(1, 1); }},
        {"SetKIV_AOMInvertOption", [] { return TAPI_SetKIV_AOMInvertOption(1); }},
        {"SetKIV_DigitalOutMask", [] { return TAPI_SetKIV_DigitalOutMask(1); }},
        {"GetKIV_Rate", [&] { return TAPI_GetKIV_Rate(&rate); }},
        {"GetKIV_ResetOpts", [&] { return TAPI_GetKIV_ResetOpts(&a, &b); }},
        {"GetKIV_AOMInvertOption", [&] { return TAPI_GetKIV_AOMInvertOption(&a); }},
        {"GetKIV_DigitalOutMask", [&] { return TAPI_GetKIV_DigitalOutMask(&mask); }},
        {"SetKIV_Clock", [] { return TAPI_SetKIV_Clock(); }},
        {"SetKIV_Reset", [] { return TAPI_SetKIV_Reset(); }},
        {"SetKIV_ClearRAMDisk", [] { return TAPI_SetKIV_ClearRAMDisk(); }},
        {"SetKIV_FormatRAMDisk", [] { return TAPI_SetKIV_FormatRAMDisk(); }},
        {"GetKIV_LogFile", [] { return TAPI_GetKIV_LogFile("log.txt"); }},
        {"GetKIV_TestStatus", [&] { return TAPI_GetKIV_TestStatus(&status, &state, &value); }},
        {"Test_Initialize", [] { return TAPI_Test_Initialize(); }},
        {"Test_RunPreview", [] { return TAPI_Test_RunPreview(); }},
        {"Test_RunStart", [] { return TAPI_Test_RunStart("run"); }},
        {"Test_SaveAOMFile", [&] { return TAPI_Test_SaveAOMFile(none); }},
        {"Test_InstallShunts", [] { return TAPI_Test_InstallShunts(); }},
        {"Test_PrerunRezero", [] { return TAPI_Test_PrerunRezero(0, nullptr); }},
        {"Test_GetInteractiveTrigs", [&] { return TAPI_Test_GetInteractiveTrigs(&a, &b); }},
        {"Test_SetInteractiveTrigs", [&] { return TAPI_Test_SetInteractiveTrigs(&a); }},
        {"Test_RunStop", [] { return TAPI_Test_RunStop(); }},
        {"Test_End", [] { return TAPI_Test_End(); }},
        {"Test_GetSetupFile", [] { return TAPI_Test_GetSetupFile("s.qem"); }},
        {"Test_GetDataFile", [] { return TAPI_Test_GetDataFile("d.wud"); }},
        {"Test_WUCConsolidate", [] { return TAPI_Test_WUCConsolidate("wud00000.wuc", "out.wud"); }},
    };
    for (const auto &c : calls)
        EXPECT_EQ(c.second(), 0) << c.first;
    // Called outside the table because its result is not compared; it must still leave no trace,
    // which the empty notice and hook records below check.
    TAPI_Setup_Delete();
    EXPECT_EQ(rate, 1.0f);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(mask, 7);
    EXPECT_TRUE(in.host().notices().empty());
    EXPECT_TRUE(in.host().hookCalls().empty());
}

// Each test gets its own default-constructed Instance, which SetUp requires to be loaded and to
// have a handle; once strict mode is set, TearDown fails the test for every question the host
// lists as unscripted.
class Tapi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(in.loaded()) << in.error();
        ASSERT_NE(in.handle(), nullptr);
        in.host().setStrict(true);
        // Drops what loading recorded, so each test sees only what its own calls raise.
        in.host().clearRecords();
    }
    void TearDown() override {
        for (const auto &n : in.host().unscripted())
            ADD_FAILURE() << "unscripted question: " << n.text;
    }
    // No preferred node: a device command that passed its checks stops at the open.
    void noPreferredNode() { SharedGlobal.CommPrefs->NetworkAddr[0] = '\0'; }
    Instance in;
};

// Every call must return 0: a refused argument stops at its check, and an accepted one goes on
// until it meets the empty preferred node or a missing root file.
TEST_F(Tapi, ArgumentChecks) {
    noPreferredNode();
    struct Case {
        const char *name;
        std::function<int32_t()> call;
        std::vector<const char *> refusals; // every message of the checks, in order
    } cases[] = {
        {"rate 100000.5", [] { return TAPI_SetKIV_Rate(100000.5f); },
         {"TAPI_SetKIV_Rate() : The <MasterRate> parameter [100000] is invalid!"}},
        {"rate 98304", [] { return TAPI_SetKIV_Rate(98304.0f); }, {}},
        {"mask 0x3FF", [] { return TAPI_SetKIV_DigitalOutMask(0x3FF); }, {}},
        {"mask 0x400", [] { return TAPI_SetKIV_DigitalOutMask(0x400); },
         {"TAPI_SetKIV_DigitalOutMask() : The <DigOutMask> parameter [0x400] is invalid!"}},
        {"empty name and time-out 1", [] { return TAPI_Setup_CommPrefs("", 1.0f, 61440); },
         {"bad <NodeName>", "bad <ConnectTimeout>"}},
        {"name of 256 characters", [] { return TAPI_Setup_CommPrefs(std::string(256, 'a').c_str(), 5.0f, 61440); },
         {"bad <NodeName>"}},
        {"time-out above 10000", [] { return TAPI_Setup_CommPrefs("n", 10000.5f, 61440); }, {"bad <ConnectTimeout>"}},
        {"buffer 12345", [] { return TAPI_Setup_CommPrefs("n", 5.0f, 12345); }, {"bad <SockBufsize>"}},
        // The name is accepted: the consolidation itself runs and finds no root file there.
        {"first file WUD00000.WUC", [] { return TAPI_Test_WUCConsolidate("/data/WUD00000.WUC", "out.wud"); },
         {"PC file [/data/wud00000.wuc] open failure."}},
        {"first file wud00001.wuc", [] { return TAPI_Test_WUCConsolidate("/data/wud00001.wuc", "out.wud"); },
         {"The file selected is not a <wud00000.wuc> file!"}},
        {"no first file", [] { return TAPI_Test_WUCConsolidate(nullptr, "out.wud"); }, {"A required parameter"}},
        {"no rate output", [] { return TAPI_GetKIV_Rate(nullptr); }, {"A required parameter"}},
        // Without a windowed program nobody could be asked for the file.
        {"no setup copy file", [] { return TAPI_Test_GetSetupFile(nullptr); }, {"A required parameter"}},
        {"no log file", [] { return TAPI_GetKIV_LogFile(nullptr); }, {"A required parameter"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        in.host().clearRecords();
        EXPECT_EQ(c.call(), 0); // refused, or stopped where no device or operation exists
        std::vector<std::string> errors;
        // Only notices from the checks are compared: those naming a TAPI_ function, the root file
        // or a missing parameter. For example "/data/WUD00000.WUC" passes the name check despite
        // its capitals, and its open failure names the path in lower case, which "wud00000"
        // catches.
        for (const auto &n : in.host().notices())
            if (contains(n.text, "TAPI_") || contains(n.text, "wud00000") || contains(n.text, "required parameter"))
                errors.push_back(n.text);
        // ASSERT ends the whole test on a count mismatch, so the cases after a failing one are not
        // run.
        ASSERT_EQ(errors.size(), c.refusals.size());
        for (size_t i = 0; i < errors.size(); ++i)
            EXPECT_TRUE(contains(errors[i], c.refusals[i])) << errors[i];
        // Cases with no refusals go on past the checks and may raise notices the filter leaves
        // out, so their total is not compared.
        if (!c.refusals.empty()) {
            EXPECT_EQ(in.host().notices().size(), c.refusals.size()); // nothing further: no link tried
        }
    }
    EXPECT_STREQ(SharedGlobal.CommPrefs->NetworkAddr, ""); // refused preferences changed nothing
}

// Port 1 makes the link attempt fail, so the call returns 0 even though the values pass their
// checks; the asserts below show they were stored before the link was tried.
TEST_F(Tapi, AcceptedPreferencesAreStored) {
    IopSetTestPort(1); // nobody answers
    EXPECT_EQ(TAPI_Setup_CommPrefs("10.1.2.3", 2.0f, 32768), 0);
    // Undoes the port setting so it does not carry over into later tests.
    IopSetTestPort(0);
    EXPECT_STREQ(SharedGlobal.CommPrefs->NetworkAddr, "10.1.2.3");
    EXPECT_FLOAT_EQ(SharedGlobal.CommPrefs->ConnectTimeout, 2.0f);
    EXPECT_EQ(SharedGlobal.CommPrefs->SockBufsize, 32768u);
}

// A round trip: open the fixture setup, save it under a new name, delete it, then load the copy
// and find its 2 channels again.
TEST_F(Tapi, SetupFiles) {
    ASSERT_EQ(in.open("full.qem", qemfixture::readAll(std::string(QEMFIXTURE_DIR) + "/full.qem")), 1) << in.log();
    // A setup just opened counts as unmodified.
    EXPECT_EQ(TAPI_Setup_IsModified(), 0);
    // A name without the "qem" extension is refused by the name check; nothing is written.
    in.host().clearRecords();
    EXPECT_EQ(TAPI_Setup_SaveToPCFile(in.path("copy.txt").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(in.path("copy.txt")));
    EXPECT_EQ(TAPI_Setup_SaveToPCFile(in.path("copy.qem").c_str()), 1);
    // A successful save makes the copy the current setup path.
    EXPECT_STREQ(SharedGlobal.Paths[QEM_PATH_SETUP], in.path("copy.qem").c_str());
    // Delete clears both the channels and the setup path, so the load below has only the file to
    // go by.
    TAPI_Setup_Delete();
    EXPECT_EQ(SharedGlobal.NumChan, 0u);
    EXPECT_STREQ(SharedGlobal.Paths[QEM_PATH_SETUP], "");
    EXPECT_EQ(TAPI_Setup_LoadFromPCFile(in.path("copy.qem").c_str()), 1);
    EXPECT_EQ(SharedGlobal.NumChan, 2u);
    in.host().clearRecords();
    // A missing file returns 0 and raises the general failure notice rather than a name check
    // message.
    EXPECT_EQ(TAPI_Setup_LoadFromPCFile(in.path("missing.qem").c_str()), 0);
    EXPECT_TRUE(told(in, "TAPI_Setup_LoadFromPCFile() failed!"));
}

// Both calls fail; the notices show which stage stopped each one.
TEST_F(Tapi, VerifyForInitializeWithoutADevice) {
    ASSERT_EQ(in.open("full.qem", qemfixture::readAll(std::string(QEMFIXTURE_DIR) + "/full.qem")), 1) << in.log();
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "tapi.bat");
    // The preferences name no node of the setup.
    in.host().clearRecords();
    EXPECT_EQ(TAPI_Setup_VerifyForInitialize_NoComm(), 0);
    EXPECT_TRUE(told(in, "The network node <127.0.0.1> is not defined in the setup!"));
    // Its node: the channels and data modes pass, but the fixture has no processor board.
    snprintf(SharedGlobal.CommPrefs->NetworkAddr, 256, "nodeA");
    in.host().clearRecords();
    EXPECT_EQ(TAPI_Setup_VerifyForInitialize_NoComm(), 0);
    // Exactly one notice: the first failing stage reports and nothing else is added.
    ASSERT_EQ(in.host().notices().size(), 1u) << in.host().notices()[0].text;
    EXPECT_EQ(in.host().notices()[0].text, "No Main Processor found in test definition.");
    // The type is compared as well as the text, so a change in the kind of notice fails the test.
    EXPECT_EQ(in.host().notices()[0].type, 0x201u);
}

}  // namespace qemmain_tapi_test
