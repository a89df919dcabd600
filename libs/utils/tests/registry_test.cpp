/*
 * Tests the module registry loader, which reads module lists from a resource ini named in the
 * global's QEM_PATH_RESINI slot, and tests calls by name through GetProcAddressW, CallDLL and
 * CallDLL2. The Registry fixture creates an empty temporary file, points the slot at it and
 * installs record_notice so warnings can be read back through notices(). Each test writes the ini
 * body, calls LoadQEMBaseModules, checks counts, tables, the failure code and notices, then calls
 * FreeQEMBaseModules before loading again. The death tests run the call in a child process and
 * match the notice text it prints to stderr before the process ends.
 */
#include "qem_calldll.h"
#include "qem_global.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ids_test_notify.h"
#include "msgtable.h"
#include "shim.h"

namespace {

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        global_ = std::make_unique<TSharedGlobal>();
        std::string path = ::testing::TempDir() + "QemMSResXXXXXX";
        // mkstemp replaces the XXXXXX in place in the string's buffer and creates the file, giving
        // a unique name; the descriptor is closed at once because only the name is used.
        const int fd = mkstemp(path.data());
        ASSERT_GE(fd, 0);
        close(fd);
        ini_ = path;
        snprintf(global_->Paths[QEM_PATH_RESINI], QEM_PATH_LEN, "%s", ini_.c_str());
        // Cleared before the hook is installed so a test sees only its own notices.
        notices().clear();
        SetUserNotifyProc(record_notice);
    }
    void TearDown() override {
        // Freed before the hook and file go away so a test that stops midway leaves no tables
        // behind.
        FreeQEMBaseModules(global_.get());
        SetUserNotifyProc(nullptr);
        unlink(ini_.c_str());
    }
    // Binary mode writes "\n" as it is; opening also truncates the previous body.
    void writeIni(const std::string &body) { std::ofstream(ini_, std::ios::binary) << body; }

    std::unique_ptr<TSharedGlobal> global_;
    std::string ini_;
};

// Each value is a name, a prefix and a library; two hardware types, one of each other kind and an
// identification entry.
const char kFullIni[] =
    "[HardMods]\nNumHardMods=2\nHard_1=High_Level MS_HILEV qemmshrd.dll\nHard_2=Cat_PCM MS_CATPCM qemmshrd.dll\n"
    "[ChanMods]\nNumChanMods=1\nChan_1=Bridge XDMS_BRIDGE qemmschn.dll\n"
    "[SoftMods]\nNumSoftMods=1\nSoft_1=Smooth SMOOTH qemmssft.dll\n"
    "[DataMods]\nNumDataMods=1\nData_1=Rainflow RANFLW qemmsdat.dll\n"
    "[IdenStyle]\nIden__=Test_Identification IDEN qemmsmain.dll\n";

// Lists are loaded in the order hardware, channels, computed, data; the first empty one stops the
// load with its failure code and, when messages are shown, one warning, while the lists before it
// stay loaded; with hardAndChanOnly set the load succeeds after channels; a negative count or a
// missing file counts as no hardware.
TEST_F(Registry, ListsCountsAndFailureCodes) {
    struct Case {
        const char *what;
        std::string ini;
        int hardAndChanOnly;
        int showMessages;
        int result;
        int failure;
        const char *message; // key of the one warning, or null for none
        int counts[4];
        bool iden;
    };
    const std::string hardChan = "[HardMods]\nNumHardMods=1\nHard_1=A PA a.dll\n[ChanMods]\nNumChanMods=1\nChan_1=B PB b.dll\n";
    const Case cases[] = {
        {"everything", kFullIni, 0, 1, 1, QEM_MODS_OK, nullptr, {2, 1, 1, 1}, true},
        {"no hardware with messages", "[HardMods]\nNumHardMods=0\n", 0, 1, 0, QEM_MODS_NOHARD, "TEXT_NOHARD", {0, 0, 0, 0}, false},
        {"no hardware without messages", "", 0, 0, 0, QEM_MODS_NOHARD, nullptr, {0, 0, 0, 0}, false},
        {"negative hardware count", "[HardMods]\nNumHardMods=-3\n", 0, 1, 0, QEM_MODS_NOHARD, "TEXT_NOHARD", {0, 0, 0, 0}, false},
        {"channel count missing", "[HardMods]\nNumHardMods=1\nHard_1=A PA a.dll\n", 0, 1, 0, QEM_MODS_NOCHAN, "TEXT_NOCHAN", {1, 0, 0, 0}, false},
        {"hardware and channels only", hardChan, 1, 1, 1, QEM_MODS_OK, nullptr, {1, 1, 0, 0}, false},
        {"no computed channels", hardChan, 0, 1, 0, QEM_MODS_NOSOFT, "TEXT_NOSOFT", {1, 1, 0, 0}, false},
        {"no data modes", hardChan + "[SoftMods]\nNumSoftMods=1\n", 0, 1, 0, QEM_MODS_NODATA, "TEXT_NODATA", {1, 1, 1, 0}, false},
        {"missing ini file", "", 0, 1, 0, QEM_MODS_NOHARD, "TEXT_NOHARD", {0, 0, 0, 0}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeIni(c.ini);
        // writeIni just recreated the file, so it is removed here for the missing-file case.
        if (std::string(c.what) == "missing ini file") unlink(ini_.c_str());
        notices().clear();
        // Starts at -1 so the check shows the loader set the failure code in every case.
        int failure = -1;
        // The owner handle is made from the number 77 to check the notice carries the caller's
        // window unchanged.
        EXPECT_EQ(LoadQEMBaseModules(c.hardAndChanOnly, global_.get(), &failure, c.showMessages,
                                     reinterpret_cast<HWND>(intptr_t{77})),
                  c.result);
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(global_->NumHardMods, c.counts[0]);
        EXPECT_EQ(global_->NumChanMods, c.counts[1]);
        EXPECT_EQ(global_->NumSoftMods, c.counts[2]);
        EXPECT_EQ(global_->NumDataMods, c.counts[3]);
        // A table is allocated only when its count is positive.
        EXPECT_EQ(global_->HardMods != nullptr, c.counts[0] > 0);
        EXPECT_EQ(global_->ChanMods != nullptr, c.counts[1] > 0);
        EXPECT_EQ(global_->SoftMods != nullptr, c.counts[2] > 0);
        EXPECT_EQ(global_->DataMods != nullptr, c.counts[3] > 0);
        EXPECT_EQ(global_->IdenMod != nullptr, c.iden);
        if (c.message == nullptr) {
            EXPECT_TRUE(notices().empty());
        } else {
            ASSERT_EQ(notices().size(), 1u);
            EXPECT_EQ(notices()[0].text, c.message);
            EXPECT_EQ(notices()[0].caption, "TEXT_CAP_QEM");
            EXPECT_EQ(notices()[0].type, 0x201u);
            EXPECT_EQ(notices()[0].owner, 77);
        }
        // Freed each round because the next case reuses the same global.
        FreeQEMBaseModules(global_.get());
    }
}

// Underscores in names become spaces, names are cut to 31 characters and prefixes to 15, blanks
// around '=' and between fields are skipped, a missing key gives "Error!" with an empty prefix,
// and a value with only a name gives an empty prefix; lib stays null because loading the list
// opens no library.
TEST_F(Registry, EntriesNamesPrefixesAndCatPcmFlag) {
    writeIni(
        "[HardMods]\nNumHardMods=4\n"
        "Hard_1=High_Level_Board MS_HILEV qemmshrd.dll\n"
        "Hard_2=Cat_PCM MS_CATPCM qemmshrd.dll\n"
        "Hard_4 =  A_name_much_longer_than_thirty_one_characters  PREFIX_LONGER_THAN_15  lib.dll\n"
        "[ChanMods]\nNumChanMods=2\nChan_1=Chan MS_CATPCM x.dll\nChan_2=Only_Name\n"
        "[SoftMods]\nNumSoftMods=1\nSoft_1=S S s\n[DataMods]\nNumDataMods=1\nData_1=D D d\n"
        "[IdenStyle]\nIden__=Setup_Identification IDEN_ qemmsmain.dll\n");
    int failure = -1;
    ASSERT_EQ(LoadQEMBaseModules(0, global_.get(), &failure, 1, QEM_OWNER_DEFAULT), 1);
    struct Case {
        const TBaseModuleEntry *entry;
        const char *name;
        const char *prefix;
    };
    const Case cases[] = {
        {&global_->HardMods[0], "High Level Board", "MS_HILEV"},
        {&global_->HardMods[1], "Cat PCM", "MS_CATPCM"},
        {&global_->HardMods[2], "Error!", ""}, // no Hard_3 key
        {&global_->HardMods[3], "A name much longer than thirty ", "PREFIX_LONGER_T"},
        {&global_->ChanMods[0], "Chan", "MS_CATPCM"},
        {&global_->ChanMods[1], "Only Name", ""},
        {global_->IdenMod, "Setup Identification", "IDEN_"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.entry->name, c.name);
        EXPECT_STREQ(c.entry->prefix, c.prefix);
        EXPECT_EQ(c.entry->lib, nullptr);
    }
    // Set because a hardware entry has the MS_CATPCM prefix.
    EXPECT_EQ(global_->CatPcm, 1);

    // The flag follows the hardware list only: a channel type with that prefix leaves it clear.
    FreeQEMBaseModules(global_.get());
    writeIni("[HardMods]\nNumHardMods=1\nHard_1=H MS_HILEV h\n[ChanMods]\nNumChanMods=1\nChan_1=C MS_CATPCM c\n");
    global_->CatPcm = 1;
    ASSERT_EQ(LoadQEMBaseModules(1, global_.get(), &failure, 1, QEM_OWNER_DEFAULT), 1);
    EXPECT_EQ(global_->CatPcm, 0);
    // An empty hardware list leaves it as it was.
    FreeQEMBaseModules(global_.get());
    writeIni("");
    global_->CatPcm = 1;
    EXPECT_EQ(LoadQEMBaseModules(1, global_.get(), &failure, 0, QEM_OWNER_DEFAULT), 0);
    EXPECT_EQ(global_->CatPcm, 1);
}

// Freeing resets the tables to null and counts to zero; a null global is ignored by free and makes
// load return 0.
TEST_F(Registry, FreeingTwiceIsHarmless) {
    writeIni(kFullIni);
    int failure = -1;
    ASSERT_EQ(LoadQEMBaseModules(0, global_.get(), &failure, 1, QEM_OWNER_DEFAULT), 1);
    FreeQEMBaseModules(global_.get());
    EXPECT_EQ(global_->HardMods, nullptr);
    EXPECT_EQ(global_->IdenMod, nullptr);
    EXPECT_EQ(global_->NumHardMods, 0);
    FreeQEMBaseModules(global_.get()); // ASan reports a second free of the same tables
    FreeQEMBaseModules(nullptr);
    EXPECT_EQ(LoadQEMBaseModules(0, nullptr, &failure, 0, QEM_OWNER_DEFAULT), 0);
}

// The lookup finds a function by name whatever the handle, null or 0x42; an unknown name or a null
// name gives null.
TEST(CallByName, LookupSearchesTheWholeScope) {
    EXPECT_EQ(reinterpret_cast<void *>(GetProcAddressW(nullptr, "CallDLL")), reinterpret_cast<void *>(&CallDLL));
    EXPECT_EQ(reinterpret_cast<void *>(GetProcAddressW(reinterpret_cast<HINSTANCE>(0x42), "CallDLL2")),
              reinterpret_cast<void *>(&CallDLL2));
    EXPECT_EQ(GetProcAddressW(nullptr, "MS_NOSUCHTYPEInit"), nullptr);
    EXPECT_EQ(GetProcAddressW(nullptr, nullptr), nullptr);
}

// Prints every notice argument on one line so the death test's regex can match it, then answers as
// if the user pressed OK.
int notifyToStderr(HWND owner, const char *text, const char *caption, UINT type) {
    fprintf(stderr, "NOTIFY owner=%ld type=%x caption=<%s> text=<%s>\n", static_cast<long>(reinterpret_cast<intptr_t>(owner)),
            type, caption, text);
    return QEM_ANSWER_OK;
}

// Runs in the death-test child: loads the message table from the source tree so notice texts
// resolve, installs the printer, then calls an entry point that does not exist.
void callMissing(const char *name, bool two) {
    ASSERT_EQ(TAPI_Unix_LoadStringTable((std::string(VESK_SOURCE_DIR) + "/platform/host/qemmsutl.msg").c_str()), 1);
    SetUserNotifyProc(notifyToStderr);
    if (two) CallDLL2(nullptr, name, 1, 2);
    else CallDLL(nullptr, name, nullptr);
}

TEST(CallByNameDeathTest, MissingEntryPointIsFatal) {
    // The threadsafe style re-runs the test binary for the child instead of only forking the
    // current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *name;
        bool two;
    };
    const Case cases[] = {{"MS_DIGBWOSetRate", false}, {"XDMS_BRIDGEVerify", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The regex escapes the square brackets and the final period; the text shows the message
        // key in <[[...]]> before the resolved text.
        const std::string want = std::string("NOTIFY owner=1 type=101 caption=<<\\[\\[TEXT_UTILS_SRVAPP_ERROR\\]\\]>QEM "
                                             "Server/Application Error> text=<<\\[\\[TEXT_BADDLL\\]\\]>Fatal error locating ") +
                                 c.name + "\\.";
        EXPECT_DEATH(callMissing(c.name, c.two), want);
    }
    // Abnormal termination, with no clean-up, even before any message file is loaded.
    EXPECT_EXIT(CallDLLError("XDMS_BRIDGEInit"), ::testing::KilledBySignal(SIGABRT), "");
}

} // namespace
