// The setup document against the installation fixture: start-up, reading, checking,
// logging and writing setup files with every section kind.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "kivmstack.h"
#include "msgtable.h"
#include "qemupkeep.h"
#include "qem_filters.h"
#include "qemfixture.h"

using qemfixture::Instance;
using qemfixture::kHardMain;
using qemfixture::readAll;
using qemfixture::setup;

namespace qemmain_setup_test {

// Substring test used by the notice checks; an empty part always counts as found, because
// std::string::find of an empty string returns position 0.
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// True when any notice the fake host recorded since its last clearRecords holds the part. Tests
// that need a clean slate call clearRecords before the step they check.
bool noticed(Instance &in, const std::string &part) {
    for (const auto &n : in.host().notices())
        if (contains(n.text, part))
            return true;
    return false;
}

// Each test object builds its own Instance before SetUp runs. SetUp stops the test when the
// library did not load or start-up produced no handle, so the PQemMain and SharedGlobal uses below
// always have a started instance.
class Setup : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(in.loaded()) << in.error();
        ASSERT_NE(in.handle(), nullptr);
        in.host().setStrict(true);
        // Clearing here keeps the notices of start-up out of every noticed() check the test makes.
        in.host().clearRecords();
    }
    // Any question the host met without a scripted answer fails the test, so each case must script
    // exactly the answers its path asks for.
    void TearDown() override {
        for (const auto &n : in.host().unscripted())
            ADD_FAILURE() << "unscripted question: " << n.text;
    }
    Instance in;
};

// The fixture's full setup text serves both as input to open and as the expected bytes when a test
// checks that a file on disk was left unchanged.
std::string fullSetup() { return readAll(std::string(QEMFIXTURE_DIR) + "/full.qem"); }

// ---- start-up

TEST(Startup, UserIniIsCopiedFromTheInstallationAndRead) {
    Instance in;
    ASSERT_TRUE(in.loaded()) << in.error();
    ASSERT_NE(in.handle(), nullptr);
    // The handle's storage holds the address of the library's SharedGlobal, so callers reach the
    // shared state through the handle.
    EXPECT_EQ(*static_cast<TSharedGlobal **>(in.handle()), &SharedGlobal);
    // The user ini written into the instance's directory must equal the installation's copy byte
    // for byte before its values are read.
    EXPECT_EQ(readAll(in.path("QemMS.ini")), readAll(std::string(QEMFIXTURE_DIR) + "/install/QemMS.ini"));
    const TSharedGlobal &g = SharedGlobal;
    // Values are compared as doubles so integer and float fields share one table; "(ini)" marks a
    // value the fixture ini sets and "(default)" one start-up fills in when the ini is silent.
    struct {
        const char *what;
        double got, want;
    } cases[] = {
        {"RemoteControlMode (ini)", static_cast<double>(g.RemoteControlMode), 2},
        {"RemoteRunningOutBit (default)", static_cast<double>(g.RemoteRunningOutBit), 7},
        {"DIO_RemoteRunStopInBit (ini)", static_cast<double>(g.DIO_RemoteRunStopInBit), 11},
        {"DIO_RemoteAlarmOutBit (default)", static_cast<double>(g.DIO_RemoteAlarmOutBit), 6},
        {"CalToFSPercent (ini)", static_cast<double>(g.CalToFSPercent), 12.5},
        {"AOMFileFormatPref (ini)", static_cast<double>(g.AOMFileFormatPref), 1},
        {"LLBShuntCalModePref (default)", static_cast<double>(g.LLBShuntCalModePref), 3},
        {"SetCommOnFileOpen (ini)", static_cast<double>(g.SetCommOnFileOpen), 0},
        {"VerifyInitPCMPurge (default)", static_cast<double>(g.VerifyInitPCMPurge), 1},
        {"DoInitFSCheckBRG (default)", static_cast<double>(g.DoInitFSCheckBRG), 1},
        {"ConnectTimeout (ini)", static_cast<double>(g.CommPrefs->ConnectTimeout), 7.5},
        {"SockBufsize (ini)", static_cast<double>(g.CommPrefs->SockBufsize), 32768},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(c.got, c.want) << c.what;
    EXPECT_STREQ(g.Paths[QEM_PATH_SETUPDIR], "/tmp/setups");
    EXPECT_STREQ(g.Paths[QEM_PATH_DATADIR], g.Paths[QEM_PATH_WORKDIR]); // empty: the working directory
    EXPECT_STREQ(g.FileVersion, "1.2");
    EXPECT_STREQ(KIVName, "Vesk");
    EXPECT_STREQ(g.IdenMod->prefix, "QEMIDEN");
    EXPECT_EQ(g.NumDataMods, 15); // the two fixture types and the thirteen of the data mode library
    EXPECT_STREQ(g.TrigModeNames[0], "Always On");
    EXPECT_STREQ(g.SockBufNames[6], "1024");
    EXPECT_TRUE(in.host().notices().empty());
}

// mkdtemp rewrites the XXXXXX of the array in place, so the template must be a writable char array
// rather than a string literal.
TEST(Startup, NeitherDirectoryHoldsTheIniFiles) {
    char tmpl[] = "/tmp/qeminstall.XXXXXX";
    const std::string empty = mkdtemp(tmpl);
    {
        Instance in(true, empty);
        ASSERT_TRUE(in.loaded()) << in.error();
        EXPECT_EQ(in.handle(), nullptr); // no registry: start-up fails
        // The test expects exactly two "unable to find configuration file" notices when the
        // directory holds neither ini file.
        int missing = 0;
        for (const auto &n : in.host().notices())
            missing += contains(n.text, "unable to find configuration file") ? 1 : 0;
        EXPECT_EQ(missing, 2);
        // Even when start-up fails, the built-in defaults are in place; note the run/stop input
        // bit is 9 here, while the fixture ini sets 11 in the test above.
        EXPECT_EQ(SharedGlobal.RemoteRunningOutBit, 7);
        EXPECT_EQ(SharedGlobal.DIO_RemoteRunStopInBit, 9);
        EXPECT_FLOAT_EQ(SharedGlobal.ShuntDevPercent, 1.0f);
        EXPECT_EQ(SharedGlobal.CommPrefs, nullptr); // a failed start frees what it made
        EXPECT_EQ(SharedGlobal.HardMods, nullptr);
    }
    // The directory is removed only after the inner scope has destroyed the Instance that used it.
    std::filesystem::remove_all(empty);
}

TEST(Startup, EmptyDataModeListFailsAndLeavesNothingAllocated) {
    char tmpl[] = "/tmp/qeminstall.XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    std::string res = readAll(std::string(QEMFIXTURE_DIR) + "/install/QemMSRes.ini");
    // 14 is the length of "NumDataMods=15"; if the key were absent, find would return npos and
    // replace would throw std::out_of_range, stopping the test early.
    res.replace(res.find("NumDataMods=15"), 14, "NumDataMods=0");
    qemfixture::writeAll(dir + "/QemMSRes.ini", res);
    qemfixture::copyFilterTables(dir);
    // The user ini holds only a bad ConnectTimeout, so the failure seen here comes from the empty
    // data mode list alone.
    qemfixture::writeAll(dir + "/QemMS.ini", "[Defaults]\nConnectTimeout=abc\n");
    {
        Instance in(false, dir);
        ASSERT_TRUE(in.loaded()) << in.error();
        // The create call is made by the test itself, and the checks after it show that a refused
        // start leaves the module lists, the link preferences and PQemMain all null.
        EXPECT_EQ(TAPI_Instance_Create(), nullptr);
        EXPECT_TRUE(noticed(in, "TEXT_NODATA"));
        EXPECT_EQ(SharedGlobal.HardMods, nullptr);
        EXPECT_EQ(SharedGlobal.DataMods, nullptr);
        EXPECT_EQ(SharedGlobal.CommPrefs, nullptr);
        EXPECT_EQ(PQemMain, nullptr);
    }
    std::filesystem::remove_all(dir);
}

TEST(Startup, FilterSetsAndDataBasesLoadWithTheRegistryAndAMissingFamilyFailsTheStart) {
    {
        Instance in;
        ASSERT_TRUE(in.loaded()) << in.error();
        ASSERT_NE(in.handle(), nullptr);
        // With the fixture registry, each filter family holds two sets, and the low-level
        // standard, high-level power and other families are all loaded.
        EXPECT_EQ(SharedGlobal.NumLLBStdFilters, 2u);
        EXPECT_EQ(SharedGlobal.NumHLSPwrFilters, 2u);
        ASSERT_NE(SharedGlobal.HLSStdFilters, nullptr);
        EXPECT_STREQ(SharedGlobal.HLSStdFilters[0].FileName, "hlsstd1.flt");
        // The transducer library read the tables: each takes the name its file gives.
        EXPECT_STREQ(SharedGlobal.HLSStdFilters[0].Name, "Butterworth 8P");
        EXPECT_STREQ(SharedGlobal.HLSStdFilters[1].Name, "None");
        EXPECT_NE(SharedGlobal.HLSStdFilters[0].Entries, nullptr);
        ASSERT_NE(SharedGlobal.LLBPwrFilters, nullptr);
        EXPECT_NE(SharedGlobal.LLBPwrFilters[0].Entries, nullptr);
        EXPECT_NE(SharedGlobal.VBusDB, nullptr);
    }
    char tmpl[] = "/tmp/qeminstall.XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    std::string res = readAll(std::string(QEMFIXTURE_DIR) + "/install/QemMSRes.ini");
    // 18 is the length of "NumHLSStdFilters=2"; emptying just one filter family is enough to make
    // the whole start fail.
    res.replace(res.find("NumHLSStdFilters=2"), 18, "NumHLSStdFilters=0");
    qemfixture::writeAll(dir + "/QemMSRes.ini", res);
    qemfixture::copyFilterTables(dir);
    qemfixture::writeAll(dir + "/QemMS.ini", "[Defaults]\n");
    {
        Instance in(false, dir);
        ASSERT_TRUE(in.loaded()) << in.error();
        EXPECT_EQ(TAPI_Instance_Create(), nullptr);
        // Nothing stays loaded after a failed start.
        EXPECT_EQ(SharedGlobal.HardMods, nullptr);
        EXPECT_EQ(SharedGlobal.LLBStdFilters, nullptr);
        EXPECT_EQ(SharedGlobal.HLSStdFilters, nullptr);
        EXPECT_EQ(PQemMain, nullptr);
    }
    std::filesystem::remove_all(dir);
}

// A ConnectTimeout that does not parse as a number falls back to 5 seconds rather than failing the
// start.
TEST(Startup, ConnectTimeoutThatIsNoNumberTakesFiveSeconds) {
    char tmpl[] = "/tmp/qeminstall.XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    std::filesystem::copy_file(std::string(QEMFIXTURE_DIR) + "/install/QemMSRes.ini", dir + "/QemMSRes.ini");
    qemfixture::copyFilterTables(dir);
    qemfixture::writeAll(dir + "/QemMS.ini", "[Defaults]\nConnectTimeout=abc\n");
    {
        Instance in(true, dir);
        ASSERT_NE(in.handle(), nullptr);
        EXPECT_FLOAT_EQ(SharedGlobal.CommPrefs->ConnectTimeout, 5.0f);
    }
    std::filesystem::remove_all(dir);
}

// Creating a second instance while one exists still leaves a live PQemMain; one destroy then
// clears PQemMain, PIdenMod and CommPrefs, and a further destroy with nothing left must be
// harmless.
TEST(Startup, InstanceLifecycle) {
    Instance in;
    ASSERT_NE(in.handle(), nullptr);
    QemMain *first = PQemMain;
    ASSERT_NE(first, nullptr);
    void *second = TAPI_Instance_Create(); // the first instance goes first
    ASSERT_NE(second, nullptr);
    EXPECT_NE(PQemMain, nullptr);
    TAPI_Instance_Destroy();
    EXPECT_EQ(PQemMain, nullptr);
    EXPECT_EQ(PIdenMod, nullptr);
    EXPECT_EQ(SharedGlobal.CommPrefs, nullptr);
    TAPI_Instance_Destroy(); // nothing left: nothing happens
}

// The install path slot takes 1024 characters plus its terminator: 1024 'a's are stored whole,
// while 1025 'b's or a null path are refused and leave the stored 'a's in place.
TEST(Startup, InstallDirOverTheSlotIsRefused) {
    Instance in(false);
    const std::string ok(1024, 'a');
    EXPECT_EQ(TAPI_Set_InstallDir(ok.c_str()), 1);
    EXPECT_EQ(strlen(SharedGlobal.Paths[QEM_PATH_INSTALL]), 1024u);
    const std::string tooLong(1025, 'b');
    EXPECT_EQ(TAPI_Set_InstallDir(tooLong.c_str()), 0);
    EXPECT_EQ(SharedGlobal.Paths[QEM_PATH_INSTALL][0], 'a');
    EXPECT_EQ(TAPI_Set_InstallDir(nullptr), 0);
}

// The day names are split at '|' from the message table entry, and the entry itself still reads
// whole afterwards, so the split worked on a copy.
TEST(Startup, DayNamesAreSplitFromACopyAndEachLibraryKeepsItsStrings) {
    Instance in;
    ASSERT_NE(in.handle(), nullptr);
    const char *names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    for (int i = 0; i < 7; ++i)
        EXPECT_STREQ(RC_DayofWeek[i], names[i]);
    EXPECT_STREQ(_get_string_entry("TEXA_DAYOFWEEK"), "Sunday|Monday|Tuesday|Wednesday|Thursday|Friday|Saturday");
    // The slot table stays inside each library.
    void *h = dlopen(QEMMSMAIN_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    // A null lookup for "String" means the slot table is not exported, while SharedGlobal and
    // PQemMain are.
    EXPECT_EQ(dlsym(h, "String"), nullptr);
    EXPECT_NE(dlsym(h, "SharedGlobal"), nullptr);
    EXPECT_NE(dlsym(h, "PQemMain"), nullptr);
    dlclose(h);
}

// ---- the round trip

TEST_F(Setup, EverySectionKindRoundTripsByteForByte) {
    // Open, save, reopen the saved file and save again: the two saved files must match byte for
    // byte, so writing keeps every section that reading took in.
    ASSERT_EQ(in.open("full.qem", fullSetup()), 1);
    EXPECT_EQ(SharedGlobal.NumNodes, 2u);
    EXPECT_EQ(SharedGlobal.NumHard, 2u);
    EXPECT_EQ(SharedGlobal.NumChan, 2u);
    EXPECT_EQ(SharedGlobal.NumSoft, 1u);
    EXPECT_EQ(SharedGlobal.NumData, 1u);
    EXPECT_NE(SharedGlobal.IdenRecord, nullptr);
    EXPECT_FLOAT_EQ(SharedGlobal.SoftList->SampleRate, 1000.0f);
    EXPECT_EQ(in.save("first.qem"), 1);
    ASSERT_EQ(in.openFile("first.qem"), 1);
    EXPECT_EQ(in.save("second.qem"), 1);
    const std::string first = readAll(in.path("first.qem"));
    const std::string second = readAll(in.path("second.qem"));
    EXPECT_EQ(first, second);
    // The foreign sections come last, in their file order, unchanged.
    const size_t notes = first.find("[MyNotes]");
    ASSERT_NE(notes, std::string::npos);
    EXPECT_GT(notes, first.find("[DataItem_1]"));
    EXPECT_LT(notes, first.find("[OtherTool]"));
    EXPECT_TRUE(contains(first, "Line_1=Every section kind, read and written back.\n"));
    EXPECT_TRUE(contains(first, "Key=Value with = sign\n"));
    EXPECT_TRUE(contains(first, "[IdenInfo]\nPrefix=QEMIDEN\nTestName=Bench run\nOperator=A. Tester\nObjectID=7\n"));
    // Floats in the scientific form appear with a minus sign or a leading space, beside a value
    // kept in its plain text "-200".
    EXPECT_TRUE(contains(first, "FS_Min_1=-1.00000000e+02\n"));
    EXPECT_TRUE(contains(first, "FS_Max_1= 1.00000000e+02\n"));
    EXPECT_TRUE(contains(first, "FS_Min_1=-200\n"));
    EXPECT_TRUE(contains(first, "TrigCond=Always On\n"));
    EXPECT_TRUE(contains(first, "NumSmartItems=0\n"));
    // A successful save clears the modified flag.
    EXPECT_EQ(IsDirty, 0);
}

// ---- document edges

TEST_F(Setup, CriticalKeysRefuseTheFile) {
    // Each case lacks or spoils the version or the target KIV; every one must refuse the file and
    // tell that the open was aborted.
    struct {
        const char *name;
        std::string text;
        const char *message;
    } cases[] = {
        {"no version", "[Main]\nTargetKIV=Vesk\n", "version Error!."},
        {"version 1.0", "[Main]\nFileVersion=1.0\nTargetKIV=Vesk\n", "version 1.0."},
        {"no target", "[Main]\nFileVersion=1.2\n", "created for the  KIV, not the Vesk KIV!"},
        {"other target", "[Main]\nFileVersion=1.2\nTargetKIV=Other\n", "created for the Other KIV"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        in.host().clearRecords();
        // Emptying the setup name first lets the check below see that a refused open restores the
        // name it found, here the empty one.
        SharedGlobal.Paths[QEM_PATH_SETUP][0] = '\0';
        EXPECT_EQ(in.open("bad.qem", c.text), 0);
        EXPECT_TRUE(noticed(in, c.message));
        EXPECT_TRUE(noticed(in, "Qem setup file open has been aborted!"));
        EXPECT_STREQ(SharedGlobal.Paths[QEM_PATH_SETUP], ""); // the old name comes back
    }
}

TEST_F(Setup, OlderVersionIsTranslatedAndMarkedModified) {
    std::string text = setup(std::string(kHardMain) + qemfixture::kNodeMain,
                             qemfixture::node(1, "nodeA") + qemfixture::hardware());
    // 15 is the length of "FileVersion=1.2"; turning the version into 1.1 sends the read through
    // the translation of the older format.
    text.replace(text.find("FileVersion=1.2"), 15, "FileVersion=1.1");
    ASSERT_EQ(in.open("old.qem", text), 1);
    EXPECT_EQ(IsDirty, 1);
    EXPECT_STREQ(SharedGlobal.HardList->BoardID, "CON_01"); // old board IDs are translated
    EXPECT_TRUE(noticed(in, "is in the V1.1 Qem setup file format"));
    EXPECT_TRUE(noticed(in, "Help provided")); // the translation changed the setup
}

TEST_F(Setup, OlderVersionWithoutChangesSaysSo) {
    std::string text = setup("NumNetNodes=1\n", qemfixture::node(1, "nodeA"));
    text.replace(text.find("FileVersion=1.2"), 15, "FileVersion=1.1");
    // The third argument is the load-anyway flag that a setup without hardware needs; the text has
    // no hardware section, and the translation changes only the version, which the notice reports.
    ASSERT_EQ(in.open("old.qem", text, 1), 1);
    EXPECT_EQ(IsDirty, 1);
    EXPECT_TRUE(noticed(in, "(No modifications were required except for the version number!)"));
}

// A good file is opened first so the test can show that the failed read leaves neither its name
// nor its channels behind.
TEST_F(Setup, HardwarelessSetupNeedsTheLoadAnywayFlag) {
    const std::string text = setup("NumNetNodes=1\n", qemfixture::node(1, "nodeA"));
    ASSERT_EQ(in.open("good.qem", fullSetup()), 1);
    EXPECT_EQ(in.open("nohw.qem", text), 0);
    // The read failed after the document was emptied: an untitled setup, never the old
    // file's name over an empty document.
    EXPECT_STREQ(SharedGlobal.Paths[QEM_PATH_SETUP], "");
    EXPECT_EQ(SharedGlobal.ChanList, nullptr);
    // With the name emptied, FileSave has nothing to write to and returns 0, and the good file on
    // disk stays exactly as written.
    EXPECT_EQ(PQemMain->FileSave(), 0);
    EXPECT_EQ(readAll(in.path("good.qem")), fullSetup());
    EXPECT_EQ(in.open("nohw.qem", text, 1), 1);
    EXPECT_EQ(SharedGlobal.HardList, nullptr);
    EXPECT_EQ(SharedGlobal.NumNodes, 1u);
}

// For a modified untitled setup, Yes cannot save it and so returns 0; No discards it and returns
// 1; Cancel returns 0; with AskToSave off the check passes without asking, which the strict host
// would otherwise report.
TEST_F(Setup, UntitledSetupIsNeitherSavedNorDiscardedOnYes) {
    PQemMain->FileInitNew();
    SharedGlobal.Paths[QEM_PATH_SETUP][0] = '\0';
    EXPECT_EQ(PQemMain->FileSave(), 0);
    IsDirty = 1;
    in.host().scriptAnswers({QEM_ANSWER_YES});
    EXPECT_EQ(PQemMain->PreFileOpenChk(), 0);
    EXPECT_TRUE(noticed(in, "This untitled setup file has not been saved"));
    in.host().scriptAnswers({QEM_ANSWER_NO});
    EXPECT_EQ(PQemMain->PreFileOpenChk(), 1);
    in.host().scriptAnswers({QEM_ANSWER_CANCEL});
    EXPECT_EQ(PQemMain->PreFileOpenChk(), 0);
    PQemMain->AskToSave = 0;
    EXPECT_EQ(PQemMain->PreFileOpenChk(), 1);
}

// Extracting hardware from the very file that is open loads nothing, leaves the two hardware items
// in place and only tells the user.
TEST_F(Setup, ExtractHardwareFromTheOpenFileOnlyTellsSo) {
    ASSERT_EQ(in.open("full.qem", fullSetup()), 1);
    int32_t loaded = 0;
    PQemMain->ExtractHardSetup(in.path("full.qem").c_str(), loaded);
    EXPECT_EQ(loaded, 0);
    EXPECT_TRUE(noticed(in, "This is the original Qem setup file that was opened!"));
    EXPECT_EQ(SharedGlobal.NumHard, 2u);
}

// open_memstream collects the listing in memory; buf and size are only valid after fclose, and the
// caller must free buf.
TEST_F(Setup, ListingOfAnUntitledSetupNamesNoFile) {
    PQemMain->FileInitNew();
    SharedGlobal.Paths[QEM_PATH_SETUP][0] = '\0';
    char *buf = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    PQemMain->FileList(f);
    fclose(f);
    const std::string text(buf, size);
    free(buf);
    EXPECT_TRUE(contains(text, "*** Qem Setup File Listing\n\n"));
    EXPECT_TRUE(contains(text, "  Qem Setup File Name = [No File]\n\n"));
    EXPECT_TRUE(contains(text, "  [Not Defined]\n\n"));
}

// ---- load log

TEST_F(Setup, CleanLoadWritesTheGoldenLog) {
    const std::string text = setup(std::string(kHardMain) + qemfixture::kNodeMain,
                                   qemfixture::node(1, "nodeA") + qemfixture::hardware());
    ASSERT_EQ(in.open("clean.qem", text), 1);
    // The name is read after the open because the log's "File =" line carries the path the
    // document holds.
    const std::string file = SharedGlobal.Paths[QEM_PATH_SETUP];
    // Texts of the message table carry their key in the Linux build.
    EXPECT_EQ(in.log(), "*** <[[TEXT_OPENSETUP_VALIDATION_LOG]]>Qem Setup File Open Validation Log\n\n"
                        "*** File = " + file + "\n\n"
                        "*** AutoSetCorrect Mode = True\n\n"
                        "*** Pass 1 : Validate Modules\n\n"
                        "*** Pass 2 : Validate Module Dependencies\n\n"
                        "*** Errors = 0, Warnings = 0, Auto Sets = 0\n\n");
    EXPECT_TRUE(in.host().notices().empty());
    EXPECT_EQ(IsDirty, 0);
}

// LoadModified is set to 1 beforehand so that the check can show that a read starts by clearing
// it; AutoSetCorrect=0 in the main section reaches both the global and the log's mode line.
TEST_F(Setup, LoadModifiedStartsClearedForEveryRead) {
    SharedGlobal.LoadModified = 1;
    const std::string text = setup(std::string(kHardMain) + qemfixture::kNodeMain + "AutoSetCorrect=0\n",
                                   qemfixture::node(1, "nodeA") + qemfixture::hardware());
    ASSERT_EQ(in.open("clean.qem", text), 1);
    EXPECT_EQ(SharedGlobal.LoadModified, 0u);
    EXPECT_EQ(IsDirty, 0);
    EXPECT_EQ(SharedGlobal.AutoSetCorrect, 0u);
    EXPECT_TRUE(contains(in.log(), "AutoSetCorrect Mode = False"));
}

// A data item with the ID "1bad" gives one error and one warning; the two scripted answers, OK and
// then No, answer the two questions this load asks.
TEST_F(Setup, LoadErrorsAskToShowTheLogAndWarnOutsideBatchMode) {
    const std::string text = setup(std::string(kHardMain) + qemfixture::kNodeMain + "NumDataItems=1\n",
                                   qemfixture::node(1, "nodeA") + qemfixture::hardware() +
                                       "[DataItem_1]\nPrefix=FXDATA\nID=1bad\nInputChs=1\nInputCh_1=A\n\n");
    in.host().scriptAnswers({QEM_ANSWER_OK, QEM_ANSWER_NO});
    ASSERT_EQ(in.open("errors.qem", text), 1);
    EXPECT_TRUE(noticed(in, "opened with 1 Errors, 1 Warnings, and 0 Auto Sets!"));
    EXPECT_TRUE(noticed(in, "one or more modules was not loaded"));
    EXPECT_EQ(IsDirty, 1);
    EXPECT_FALSE(contains(in.log(), "Pass 2")); // items failed: no cross-module checks
}

// Batch mode combines an older version with a failing item, so both the translation notice and the
// failed-module notice are produced and neither may be shown.
TEST_F(Setup, BatchModeShowsNothingButStillWritesTheLog) {
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "run.bat");
    std::string text = setup(std::string(kHardMain) + qemfixture::kNodeMain + "NumDataItems=1\n",
                             qemfixture::node(1, "nodeA") + qemfixture::hardware() +
                                 "[DataItem_1]\nPrefix=FXDATA\nID=1bad\nInputChs=1\nInputCh_1=A\n\n");
    text.replace(text.find("FileVersion=1.2"), 15, "FileVersion=1.1");
    ASSERT_EQ(in.open("batch.qem", text), 1);
    // Nothing is shown; what the batch kept from the screen (the translation, the module
    // that did not load) goes to its caller.
    ASSERT_FALSE(in.host().notices().empty());
    for (const auto &n : in.host().notices())
        EXPECT_FALSE(n.shown) << n.text;
    EXPECT_TRUE(contains(in.log(), "*** Errors = 1, Warnings = 1, Auto Sets = 0\n\n"));
    EXPECT_EQ(IsDirty, 1);
}

}  // namespace qemmain_setup_test

namespace qemmain_setup_test {

// calloc zeroes the record, so Next is null and every other field empty; TypeIdx is -1, the node
// name is truncated to its field, and the caller frees the record.
_gensoft *softOf(const char *node) {
    auto *s = static_cast<_gensoft *>(calloc(1, sizeof(_gensoft)));
    snprintf(s->NodeName, sizeof s->NodeName, "%s", node);
    s->TypeIdx = -1;
    return s;
}

// The list A, B, A puts node A's computed channels on both sides of B's; the outputs start at 5 so
// the test can see that the call writes both of them.
TEST_F(Setup, ComputedChannelsOfANodeSplitByAnotherAreAnInternalError) {
    _gensoft *a1 = softOf("A"), *b = softOf("B"), *a2 = softOf("A");
    a1->Next = b;
    b->Next = a2;
    SharedGlobal.SoftList = a1;
    int32_t reordered = 5, ordered = 5;
    EXPECT_EQ(PQemMain->VerifySoftOrder(0, "A", &reordered, &ordered), 0);
    EXPECT_TRUE(noticed(in, "Computed channels list not sorted by network nodes!"));
    EXPECT_EQ(reordered, 0);
    EXPECT_EQ(ordered, 1);
    // A node without computed channels, and an empty list, are in order.
    EXPECT_EQ(PQemMain->VerifySoftOrder(0, "C", &reordered, &ordered), 1);
    SharedGlobal.SoftList = nullptr;
    EXPECT_EQ(PQemMain->VerifySoftOrder(0, "A", &reordered, &ordered), 1);
    EXPECT_EQ(ordered, 1);
    free(a1), free(b), free(a2);
}

// The fields are init, ordered, reordered and ask. A list that was reordered without asking only
// advises a save; a No to the question fails, with the wording depending on whether a load or a
// test initialisation asked; with nothing reordered, nothing is said.
TEST_F(Setup, SoftOrderActions) {
    struct {
        int init, ordered, reordered, ask;
        std::deque<int> answers;
        int result;
        const char *notice; // empty: none
    } cases[] = {
        {0, 0, 1, 0, {}, 1, "You are advised to save the modified Qem setup file"},
        {0, 1, 1, 1, {QEM_ANSWER_NO}, 0, "before continuing with the setup file load validation?"},
        {1, 1, 1, 1, {QEM_ANSWER_NO}, 0, "and continue with the test initialization?"},
        {0, 1, 0, 1, {}, 1, ""},
        {0, 0, 0, 1, {}, 1, ""},
    };
    for (const auto &c : cases) {
        in.host().clearRecords();
        in.host().scriptAnswers(c.answers);
        EXPECT_EQ(PQemMain->SoftOrderActions(c.init, c.ordered, c.reordered, c.ask), c.result);
        // An empty notice text in the table means the host must have recorded no notice at all.
        if (c.notice[0] != '\0') {
            EXPECT_TRUE(noticed(in, c.notice));
        } else {
            EXPECT_TRUE(in.host().notices().empty());
        }
    }
}

// The hardware item uses an old pulse counter key, so a question comes before reading: Cancel
// aborts the open, while the No, OK, No sequence reads on.
TEST_F(Setup, OldPulseCounterSetupAsksBeforeReading) {
    const std::string text =
        setup(std::string(kHardMain) + qemfixture::kNodeMain,
              qemfixture::node(1, "nodeA") +
                  "[HardItem_1]\nPrefix=MS_DIO\nNodeName=nodeA\nID=DIO1\nPulseCountMode_1_1=2\n\n");
    in.host().scriptAnswers({QEM_ANSWER_CANCEL});
    EXPECT_EQ(in.open("dio.qem", text), 0);
    EXPECT_TRUE(noticed(in, "QXDIO pulse counter parameters"));
    in.host().clearRecords();
    in.host().scriptAnswers({QEM_ANSWER_NO, QEM_ANSWER_OK, QEM_ANSWER_NO});
    EXPECT_EQ(in.open("dio.qem", text), 1); // read on; the unknown board is logged
    EXPECT_TRUE(noticed(in, "QXDIO pulse counter parameters"));
}

// The setup's hardware is taken from a second file; the merged document reports one board as
// loaded and is marked modified.
TEST_F(Setup, HardwareComesFromASecondFile) {
    qemfixture::writeAll(in.path("hw.qem"), setup(kHardMain, qemfixture::hardware()));
    const std::string text = setup("NumNetNodes=1\n", qemfixture::node(1, "nodeA"));
    qemfixture::writeAll(in.path("nohw.qem"), text);
    int32_t loaded = 0;
    ASSERT_EQ(PQemMain->ExecFileOpen(in.path("nohw.qem").c_str(), in.path("hw.qem").c_str(), loaded, 0), 1);
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(SharedGlobal.NumHard, 1u);
    EXPECT_EQ(IsDirty, 1);
}

// A write to a directory that does not exist fails and leaves the setup marked modified; a plain
// save to the open file's own name then clears the flag.
TEST_F(Setup, UnwritableFileKeepsTheModifiedState) {
    ASSERT_EQ(in.open("full.qem", fullSetup()), 1);
    IsDirty = 1;
    EXPECT_EQ(PQemMain->FileWrite(in.path("no/such/dir/x.qem").c_str()), 0);
    EXPECT_EQ(IsDirty, 1);
    EXPECT_EQ(PQemMain->FileSave(), 1);
    EXPECT_EQ(IsDirty, 0);
}

// The identification module writes its section and the node list, each field padded to line up on
// its equals sign.
TEST_F(Setup, ListingShowsTheIdentificationAndTheNodes) {
    ASSERT_EQ(in.open("full.qem", fullSetup()), 1);
    char *buf = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    PIdenMod->WrtListFile(f);
    fclose(f);
    const std::string text(buf, size);
    free(buf);
    EXPECT_TRUE(contains(text, "*** Qem Test ID Section\n\n  TestName           = Bench run\n"));
    EXPECT_TRUE(contains(text, "  Number of Network Nodes = 2\n\n  Node #1\n    Node Name          = nodeA\n"
                               "    Node Type          = <[[TEXT_NETMODE_MASTER]]>Master\n"
                               "    Connect Timeout    = 10.000000\n    Socket Buffer Size = 61440\n\n"));
}

}  // namespace qemmain_setup_test

namespace qemmain_setup_test {

// A symbolic link placed at the load log's name makes the open fail with a notice; the linked file
// keeps its text, and no log file stays open.
TEST_F(Setup, LoadLogNeverFollowsALinkPlacedInItsName) {
    const std::string target = in.path("elsewhere.txt");
    qemfixture::writeAll(target, "keep me\n");
    ASSERT_EQ(symlink(target.c_str(), in.path("LoadQEM.log").c_str()), 0);
    EXPECT_EQ(in.open("full.qem", fullSetup()), 0);
    EXPECT_EQ(readAll(target), "keep me\n");
    EXPECT_FALSE(in.host().notices().empty());
    EXPECT_EQ(SharedGlobal.LogFile, nullptr);
}

// Each load's log holds that load's lines alone, whatever stood at its name before; a
// file linked to the name keeps what it held.
TEST_F(Setup, EachLoadWritesItsLogAnew) {
    const std::string log = in.path("LoadQEM.log"), other = in.path("other.txt");
    const std::string stale = "stale line of an earlier load\n";
    struct Case {
        const char *name;
        void (*place)(const std::string &log, const std::string &other, const std::string &stale);
    };
    // Each case places something at the log's name before the load: nothing, an old longer log, an
    // empty file, or a hard link to another file.
    const Case cases[] = {
        {"no log yet", [](const std::string &, const std::string &, const std::string &) {}},
        {"a longer log of an earlier load",
         [](const std::string &log, const std::string &, const std::string &stale) {
             std::string text;
             // 500 stale lines make the old log longer than a fresh one, so a write that did not
             // truncate would leave stale text at the end.
             for (int i = 0; i < 500; ++i)
                 text += stale;
             qemfixture::writeAll(log, text);
         }},
        {"an empty file", [](const std::string &log, const std::string &, const std::string &) {
             qemfixture::writeAll(log, "");
         }},
        {"a second name of another file",
         [](const std::string &log, const std::string &other, const std::string &stale) {
             qemfixture::writeAll(other, stale);
             // A hard link gives the other file a second name; after the load, a link count of 1
             // shows that the log is a new file and not the shared one.
             ASSERT_EQ(link(other.c_str(), log.c_str()), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both names are removed before each case, so one case's leftovers cannot shape the next;
        // unlink of a missing name just fails quietly.
        unlink(log.c_str());
        unlink(other.c_str());
        c.place(log, other, stale);
        ASSERT_EQ(in.open("full.qem", fullSetup()), 1) << in.log();
        const std::string text = readAll(log);
        EXPECT_EQ(text.find("stale"), std::string::npos);
        EXPECT_NE(text.find("File = "), std::string::npos) << text;
        EXPECT_NE(text.find("Errors = "), std::string::npos) << text;
        struct stat st;
        ASSERT_EQ(lstat(log.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        // The other file exists only in the hard-link case, where it must still hold its stale
        // line.
        if (access(other.c_str(), F_OK) == 0) {
            EXPECT_EQ(readAll(other), stale);
        }
    }
}

// nodeB's items are deleted and the global channel list rebuilt to one channel; importing nodeB
// from the file then appends its channel after nodeA's.
TEST_F(Setup, ImportAppendsTheItemsOfOneNode) {
    ASSERT_EQ(in.open("full.qem", fullSetup()), 1);
    PChanMod->PropagateNodeDelete("nodeB");
    UpdateGlbChanList(&SharedGlobal, 0, nullptr, nullptr);
    ASSERT_EQ(SharedGlobal.NumChan, 1u);
    TQEMReadProfileState *p = nullptr;
    ASSERT_EQ(CreateQEMReadProfiler(1, in.path("full.qem").c_str(), 100, &p), 1);
    PChanMod->ImportNode("nodeB", p);
    DestroyQEMReadProfiler(p);
    ASSERT_EQ(SharedGlobal.NumChan, 2u);
    EXPECT_STREQ(SharedGlobal.ChanList->Next->IDs[0], "Temp1");
    EXPECT_STREQ(SharedGlobal.ChanList->Next->NodeName, "nodeB");
}

}  // namespace qemmain_setup_test

namespace qemmain_setup_test {

// The node's timeout and buffer size equal those the fixture ini sets, so applying the preferences
// reopens nothing and no wait display hook is called.
TEST_F(Setup, LinkPreferencesStayWhenANodeAlreadyMatchesThem) {
    const std::string text = setup(std::string(kHardMain) + "NumNetNodes=1\n",
                                   "[NetNode_1]\nNodeName=127.0.0.1\nNodeType=3\nConnectTimeout=7.5\n"
                                   "SockBufsize=32768\n\n" +
                                       qemfixture::hardware("127.0.0.1"));
    ASSERT_EQ(in.open("same.qem", text), 1);
    in.host().clearRecords();
    PQemMain->FileOpenSetCommPrefs();
    EXPECT_TRUE(in.host().hookCalls().empty()); // no wait display: nothing was reopened
    EXPECT_STREQ(SharedGlobal.CommPrefs->NetworkAddr, "127.0.0.1");
}

// A name that is not a setup file, or a null name, is refused before anything is read, and the
// setup name stays empty.
TEST_F(Setup, OnlySetupFileNamesAreOpened) {
    int32_t loaded = 0;
    EXPECT_EQ(PQemMain->ExecFileOpen(in.path("setup.txt").c_str(), nullptr, loaded, 0), 0);
    EXPECT_EQ(PQemMain->ExecFileOpen(nullptr, nullptr, loaded, 0), 0);
    EXPECT_STREQ(SharedGlobal.Paths[QEM_PATH_SETUP], "");
}

}  // namespace qemmain_setup_test
