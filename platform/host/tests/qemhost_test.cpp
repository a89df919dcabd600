// The host with the real utility library and two fake item-type libraries, all in one
// global scope, as the Linux builds of the desktop libraries run.
#include "qemhost.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "fakeitems.h"
#include "msgtable.h"
#include "qem_calldll.h"
#include "qem_global.h"

namespace {

using qemhost::Host;

// Entry points looked up by name in the global scope, typed as the tests call them.
typedef int (*LoadModsProc)(int, TSharedGlobal *, int *, int, HWND);
typedef void (*FreeModsProc)(TSharedGlobal *);
typedef int32_t (*CallProc)(HINSTANCE, const char *, void *);
typedef int32_t (*Call2Proc)(HINSTANCE, const char *, intptr_t, intptr_t);

// Every test starts with the utility library and both fake item libraries attached, the utility
// library's message file loaded and the recording hooks installed. The fixture's Host owns the
// process-wide records for the whole test.
class QemHost : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // The channel library (12 slots) before the hardware one (100 slots): were the
        // slot tables one shared symbol, the second library would fill 100 slots of a
        // 12-slot table.
        ASSERT_TRUE(host_.load({QEMMSUTL_PATH, QEMFAKECHAN_PATH, QEMFAKEHARD_PATH}, &error)) << error;
        // With no argument, loadMessages reads the utility library's own message file.
        ASSERT_TRUE(host_.loadMessages());
        // Installed before any test calls in, so every notification and progress call a test makes
        // is recorded by the host.
        ASSERT_TRUE(host_.installRecordingHooks());
        // Both resolve an operation by name. CallDLL2 passes two integers, which the string-slot
        // test uses for a slot index and a buffer pointer.
        callDLL_ = Host::function<CallProc>("CallDLL");
        callDLL2_ = Host::function<Call2Proc>("CallDLL2");
        ASSERT_NE(callDLL_, nullptr);
        ASSERT_NE(callDLL2_, nullptr);
    }

    // Reads a resource ini that lists the two fake types.
    void loadRegistry() {
        // mkstemp replaces the six Xs in place, so path must be a writable buffer. The descriptor
        // is closed at once because the file is then written through ofstream.
        std::string path = ::testing::TempDir() + "QemMSResXXXXXX";
        const int fd = mkstemp(path.data());
        ASSERT_GE(fd, 0);
        close(fd);
        // One board type and one channel type. Each line gives a name, an operation prefix and a
        // library file; the board's prefix FAKE_HW plus Init makes FAKE_HWInit.
        std::ofstream(path) << "[HardMods]\nNumHardMods=1\nHard_1=Fake_Board FAKE_HW libqemfakehard.so\n"
                               "[ChanMods]\nNumChanMods=1\nChan_1=Fake_Channel FAKE_CH libqemfakechan.so\n";
        // TearDown frees modules only when this global exists, which is only in tests that called
        // loadRegistry.
        global_ = std::make_unique<TSharedGlobal>();
        snprintf(global_->Paths[QEM_PATH_RESINI], QEM_PATH_LEN, "%s", path.c_str());
        int failure = -1;
        // The call reads the ini named by the global's resource path and fills HardMods and
        // ChanMods. failure starts at -1, so the later check fails unless the call wrote 0.
        ASSERT_EQ(Host::function<LoadModsProc>("LoadQEMBaseModules")(1, global_.get(), &failure, 1, QEM_OWNER_DEFAULT), 1);
        EXPECT_EQ(failure, 0);
        // The ini is only needed while the modules load.
        unlink(path.c_str());
    }

    // The modules are freed while the libraries are still loaded; host_ is destroyed after
    // TearDown and unloads them then.
    void TearDown() override {
        if (global_) Host::function<FreeModsProc>("FreeQEMBaseModules")(global_.get());
    }

    // Built with the fixture before SetUp, so each fixture test holds the one Host the process
    // allows. The lifetime test builds its own Host without the fixture.
    Host host_;
    std::unique_ptr<TSharedGlobal> global_;
    CallProc callDLL_ = nullptr;
    Call2Proc callDLL2_ = nullptr;
};

// Every name must resolve through the global scope, the same lookup Host::find uses, including
// names no test here calls.
TEST_F(QemHost, EveryExportIsInTheGlobalScope) {
    const char *const names[] = {
        // calls by name and the registry
        "LoadQEMBaseModules", "FreeQEMBaseModules", "GetProcAddressW", "CallDLL", "CallDLL2", "CallDLLError",
        // message formatting and table
        "FormatString", "DllMain", "TAPI_Unix_LoadStringTable", "_get_string_entry", "UserNotify",
        "SetUserNotifyProc", "defaultUserNotifyCallback", "UserNotifyCallback", "UserNotifyKept",
        "SetUserNotifyKeptProc", "defaultUserNotifyKeptCallback", "UserNotifyKeptCallback",
        // wait and progress entry points, setters and hook variables
        "InitKIVWait", "ExitKIVWait", "InitKIVWaitMsg", "ExitKIVWaitMsg", "CreateBasicProgress",
        "UpdateBasicProgress", "DestroyBasicProgress", "CreateWaitForExit", "UpdateWaitForExit",
        "DestroyWaitForExit", "CreateWaitProgress", "UpdateWaitProgress", "DestroyWaitProgress",
        "CreateFTPProgress", "UpdateFTPProgress", "DestroyFTPProgress", "CreatePCMIOProgress",
        "UpdatePCMIOProgress", "AuxInfoPCMIOProgress", "AuxInfo2PCMIOProgress", "DestroyPCMIOProgress",
        "SetInitKIVWaitProc", "SetExitKIVWaitProc", "SetInitKIVWaitMsgProc", "SetExitKIVWaitMsgProc",
        "SetCreateBasicProgressProc", "SetUpdateBasicProgressProc", "SetDestroyBasicProgressProc",
        "SetCreateWaitForExitProc", "SetUpdateWaitForExitProc", "SetDestroyWaitForExitProc",
        "SetCreateWaitProgressProc", "SetUpdateWaitProgressProc", "SetDestroyWaitProgressProc",
        "SetCreateFTPProgressProc", "SetUpdateFTPProgressProc", "SetDestroyFTPProgressProc",
        "SetCreatePCMIOProgressProc", "SetUpdatePCMIOProgressProc", "SetAuxInfoPCMIOProgressProc",
        "SetAuxInfo2PCMIOProgressProc", "SetDestroyPCMIOProgressProc", "InitKIVWaitCallback",
        "ExitKIVWaitCallback", "InitKIVWaitMsgCallback", "ExitKIVWaitMsgCallback", "CreateBasicProgressCallback",
        "UpdateBasicProgressCallback", "DestroyBasicProgressCallback", "CreateWaitForExitCallback",
        "UpdateWaitForExitCallback", "DestroyWaitForExitCallback", "CreateWaitProgressCallback",
        "UpdateWaitProgressCallback", "DestroyWaitProgressCallback", "CreateFTPProgressCallback",
        "UpdateFTPProgressCallback", "DestroyFTPProgressCallback", "CreatePCMIOProgressCallback",
        "UpdatePCMIOProgressCallback", "AuxInfoPCMIOProgressCallback", "AuxInfo2PCMIOProgressCallback",
        "DestroyPCMIOProgressCallback",
        // the Windows calls of the Linux build
        "GetPrivateProfileString", "WritePrivateProfileString", "MessageBoxA", "GetProcAddress", "Sleep",
        "GetTickCount", "GetLastError", "d2u_path", "_hack_fopen", "_hack_open", "_taccess", "_tmkdir",
        "_trename", "filelength", "GetFileAttributes", "CreateFile", "FindFirstFile", "FindNextFile",
        "FindClose", "convert_to_windows_newlines", "_hack_gethostbyname", "_hack_inet_addr",
        "TAPI_Unix_LockNetwork", "TAPI_Unix_DisableSave", "_TAPI_Unix_GetDisableSave",
        // profile reader and writer
        "CreateQEMReadProfiler", "GetQEMProfileString", "GetQEMProfileSection", "DestroyQEMReadProfiler",
        "CreateQEMWriteProfiler", "LoadQEMWriteProfiler", "WriteQEMProfileSBCSStr", "WriteQEMProfileString",
        "FlushQEMWriteProfiler", "DestroyQEMWriteProfiler",
        // item list upkeep
        "InitQEMChanMode", "DestQEMChanMode", "ResetHardInAvail", "ResetHardOutAvail", "SetChanConnectAvail",
        "SetDataConnectAvail", "UpdateGlbNodeList", "UpdateGlbHardList", "UpdateGlbChanList",
        "UpdateGlbSoftList", "UpdateGlbDataList", "UpdateGlbSoftInherit", "UpdateGlbSoftRates",
        "UpdateGlbDataRates", "UpdateDMFrameRateDepends",
        // ID lookups and channel properties
        "GetNetNodeIDIdx", "GetNetHardIDIdx", "GetNetHardSNIdx", "GetChanIDInfo", "GetChanIDIdx",
        "GetSoftIDInfo", "GetSoftIDIdx", "GetDataIDIdx", "GetProfOnode", "ChanIDExists", "SoftIDExists",
        "DataIDExists", "GetNetHardBoardSN", "GetChanSampRate", "GetChanUnits", "GetChanDesc",
        "GetChanMeasType", "GetChanFS", "GetChanDataType", "GetChanIsLogical", "GetChanIsBitmap",
        "GetChanIsMessage", "GetChanHasValidFlags", "GetChanNetNode", "AllIDsExist", "SameSampleRates",
        "SampleRatesMatch", "UniformUnitsStr", "SameGrpChanUnits", "SameGrpChanEngCal", "AllChansOnSameNode",
        "SetupNetNodeByName", "GetBoardModelFromSN",
        // lists
        "StrListAdd", "TStrListAdd", "StrListFind", "StrListPosition", "StrListIndexed", "StrListReplace",
        "StrListDelete", "StrListIdxDelete", "StrListDest", "TStrListDest", "PtrListAdd", "PtrListIndexed",
        "PtrListInsert", "PtrListIdxDelete", "PtrListDest", "DevListAdd", "DevListFind", "DevListPosition",
        "DevListIndexed", "DevListDest", "KeyValueListAdd", "KeyValueListCopy", "KeyValueListCompare",
        "KeyValueListDest",
        // PC file utilities
        "CanOpenPCFile", "DeletePCFile", "GetPCFileSize", "GetPCFileChecksum", "PCFileCompare", "PCFileCopy",
        "PCFileWriteAccess", "PCFilOpenErrMsg", "PCFilReadErrMsg", "PCFilWriteErrMsg", "PCFilDiskFullMsg",
        "PCDiskSpaceText", "GetAvailPCBytes", "GetAvailPCBytesEx", "GetDriveInfo", "GetFileExt", "StripOffPath",
        "StripOffExt", "StripOffFileName", "listDirectory", "fileCopy",
        // IDs, channel lists, small text and number functions
        "ValidIDName", "ValidQEMFileName", "ValidString", "MakeChanList", "DeleteChanList", "MakeChanStr",
        "IncrIDSuffix", "XlatV1p0ConnID", "GetDataTypeString", "GetDataTypeSize", "GetVirtHardNameStr",
        "GetGenTCHardNameStr", "SkipLeadingSpaces", "ConvertToLower", "SprintCommaDWord", "MakeResStrArray",
        "ChkIntMultiple", "FloatsEqual", "DoublesEqual", "TickWait", "_ttof", "pcStrToKIVstr",
        // dates
        "FormatDate", "GetCurrDate", "GetCurrDateEx", "DateToULong", "ULongToDate", "mktime_utc",
        "TAPI_Unix_SetShortDatePattern",
        // recent directories and setups, the setup log, label tables
        "SaveLastSetupDir", "SaveLastDataFileDir", "SaveLastCATPSetFileDir", "SaveLastCATESetFileDir",
        "SaveLastCATFlowFileDir", "LogQEMSetupEntry", "AssignSetupKeyStrings",
        // the fake item operations
        "FAKE_HWInit", "FAKE_HWVerify", "FAKE_HWStringSlot", "FAKE_CHInit", "FAKE_CHDestroy",
        "FAKE_CHStringSlot", "FAKE_SHAREDWhich",
    };
    // SCOPED_TRACE names the symbol in any failure message.
    for (const char *name : names) {
        SCOPED_TRACE(name);
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr);
    }
    // What each library keeps for itself stays out of the scope.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "String"), nullptr);
}

TEST_F(QemHost, CallsReachOperationsByPrefixAndName) {
    loadRegistry();
    ASSERT_NE(global_->HardMods, nullptr);
    ASSERT_NE(global_->ChanMods, nullptr);
    // The ini's underscores come out as spaces in the registered names.
    EXPECT_STREQ(global_->HardMods[0].name, "Fake Board");
    EXPECT_STREQ(global_->ChanMods[0].name, "Fake Channel");
    struct Case {
        const TBaseModuleEntry *entry;
        const char *operation;
        int32_t result;
        int32_t mark;
    };
    // Init writes each library's own mark into the item, and Destroy on the channel writes 0.
    const Case cases[] = {
        {&global_->HardMods[0], "Init", 1, FAKEHARD_MARK},
        {&global_->ChanMods[0], "Init", 1, FAKECHAN_MARK},
        {&global_->ChanMods[0], "Destroy", 1, 0},
    };
    for (const Case &c : cases) {
        // The operation is found by prefix plus name; for example, FAKE_CH with Destroy gives
        // FAKE_CHDestroy.
        const std::string name = std::string(c.entry->prefix) + c.operation;
        SCOPED_TRACE(name);
        // Both fields start at -1, so each expected mark, 0 included, is met only if the operation
        // wrote it.
        FakeItem item{-1, -1};
        EXPECT_EQ(callDLL_(c.entry->lib, name.c_str(), &item), c.result);
        EXPECT_EQ(item.initialised, c.mark);
    }
    // Two libraries exporting one name: the first loaded wins, whatever handle is passed.
    EXPECT_EQ(callDLL_(reinterpret_cast<HINSTANCE>(0x1234), "FAKE_SHAREDWhich", nullptr), FAKECHAN_MARK);
}

TEST_F(QemHost, NotificationsReachTheHostWithScriptedAnswers) {
    loadRegistry();
    const std::string verify = std::string(global_->HardMods[0].prefix) + "Verify";
    struct Case {
        std::deque<int> script;
        int32_t result;
        int32_t answer;
    };
    // A scripted No makes Verify return 0 and a scripted Yes makes it return 1. An empty script
    // gets Yes from the console default, so that case returns 1 as well.
    const Case cases[] = {
        {{QEM_ANSWER_NO}, 0, QEM_ANSWER_NO},
        {{QEM_ANSWER_YES}, 1, QEM_ANSWER_YES},
        {{}, 1, QEM_ANSWER_YES}, // the console default of a Yes/No question
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        // Records are cleared and the script replaced on each pass, so the single notice counted
        // is this pass's prompt.
        host_.clearRecords();
        host_.scriptAnswers(c.script);
        FakeItem item{0, -1};
        // Verify asks one question through the notification path and stores the answer it got in
        // the item.
        EXPECT_EQ(callDLL_(nullptr, verify.c_str(), &item), c.result);
        EXPECT_EQ(item.verified, c.answer);
        ASSERT_EQ(host_.notices().size(), 1u);
        EXPECT_EQ(host_.notices()[0].text, "Keep the board?");
        EXPECT_EQ(host_.notices()[0].caption, "<[[TEXT_CAP_QEM]]>QEM Message");
        EXPECT_EQ(host_.notices()[0].type, 0x402u);
        EXPECT_EQ(host_.notices()[0].owner, 1);
    }
}

// What a batch kept from the screen reaches the host among the notices, marked as not
// shown, and the host's callback sees it; it takes no scripted answer and is no
// unscripted question.
TEST_F(QemHost, NoticesABatchKeptReachTheHostAsNotShown) {
    // UserNotifyKept and UserNotify are called directly, with no registry loaded.
    typedef int (*NotifyProc)(HWND, const char *, const char *, UINT);
    const auto kept = Host::function<NotifyProc>("UserNotifyKept");
    const auto shown = Host::function<NotifyProc>("UserNotify");
    ASSERT_NE(kept, nullptr);
    host_.setStrict(true);
    // If the kept notice took this No, the shown prompt would find no script left and, under
    // strict mode, land in unscripted, which the last check forbids.
    host_.scriptAnswers({QEM_ANSWER_NO});
    std::vector<std::pair<std::string, bool>> called;
    // The callback captures called by reference; it is removed before the test ends, so the
    // records keep no lambda pointing at this test's local.
    host_.onNotice([&](const qemhost::Notice &n) { called.emplace_back(n.text, n.shown); });
    kept(QEM_OWNER_DEFAULT, "The hardware differs.", "QEM Message", 0x301);
    EXPECT_EQ(shown(QEM_OWNER_DEFAULT, "Keep the board?", "QEM Message", 0x402), QEM_ANSWER_NO);
    ASSERT_EQ(host_.notices().size(), 2u);
    EXPECT_EQ(host_.notices()[0].text, "The hardware differs.");
    EXPECT_EQ(host_.notices()[0].type, 0x301u);
    EXPECT_FALSE(host_.notices()[0].shown);
    EXPECT_TRUE(host_.notices()[1].shown);
    EXPECT_EQ(called, (std::vector<std::pair<std::string, bool>>{{"The hardware differs.", false},
                                                                 {"Keep the board?", true}}));
    EXPECT_TRUE(host_.unscripted().empty());
    host_.onNotice(nullptr);
    host_.setStrict(false);
}

TEST_F(QemHost, StrictModeDeclinesAndRecordsUnscriptedQuestions) {
    loadRegistry();
    const std::string verify = std::string(global_->HardMods[0].prefix) + "Verify";
    host_.setStrict(true);
    host_.clearRecords();
    // There is one scripted Yes for two calls of Verify: the first call uses it and the second
    // finds the script empty.
    host_.scriptAnswers({QEM_ANSWER_YES});
    FakeItem item{0, -1};
    EXPECT_EQ(callDLL_(nullptr, verify.c_str(), &item), 1); // scripted: answered as told
    EXPECT_TRUE(host_.unscripted().empty());
    // Without strict mode, this prompt would get the default Yes and Verify would return 1. Strict
    // mode answers No instead and records the prompt.
    EXPECT_EQ(callDLL_(nullptr, verify.c_str(), &item), 0); // the default Yes would pass it
    EXPECT_EQ(item.verified, QEM_ANSWER_NO);
    ASSERT_EQ(host_.unscripted().size(), 1u);
    EXPECT_EQ(host_.unscripted()[0].text, "Keep the board?");
    // clearRecords empties the unscripted list too.
    host_.clearRecords();
    EXPECT_TRUE(host_.unscripted().empty());
    host_.setStrict(false);
}

TEST_F(QemHost, EachLibraryKeepsItsOwnStringSlots) {
    struct Case {
        const char *op;
        const char *word;
        int slots;
    };
    // Each fake library keeps its own table of string slots with its own count. The tables are
    // read through CallDLL2 with the slot index and a text buffer.
    const Case cases[] = {{"FAKE_HWStringSlot", "hard", FAKEHARD_SLOTS}, {"FAKE_CHStringSlot", "chan", FAKECHAN_SLOTS}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        char text[64];
        // Every slot from 0 up to the count holds the library's word followed by its index; for
        // example, slot 3 of the channel library reads "chan 3".
        for (int i = 0; i < c.slots; ++i) {
            ASSERT_EQ(callDLL2_(nullptr, c.op, i, reinterpret_cast<intptr_t>(text)), 1) << i;
            EXPECT_EQ(std::string(text), std::string(c.word) + " " + std::to_string(i));
        }
        // The index one past the last slot is refused with 0.
        EXPECT_EQ(callDLL2_(nullptr, c.op, c.slots, reinterpret_cast<intptr_t>(text)), 0);
    }
    // Detaching every library frees each table once (the sanitizer checks the rest).
    host_.unload();
    std::string error;
    // Loading again shows that a second attach in the same process succeeds. It also leaves the
    // libraries loaded for TearDown and the Host destructor, as in every other test.
    ASSERT_TRUE(host_.load({QEMMSUTL_PATH, QEMFAKECHAN_PATH, QEMFAKEHARD_PATH}, &error)) << error;
}

TEST_F(QemHost, ProgressHooksAreRecorded) {
    auto create = Host::function<int (*)(void **, const char *)>("CreateBasicProgress");
    auto update = Host::function<int (*)(void *, int)>("UpdateBasicProgress");
    auto destroy = Host::function<int (*)(void *)>("DestroyBasicProgress");
    auto ftp = Host::function<int (*)(void **, long, const char *, const char *, const char *)>("CreateFTPProgress");
    void *handle = nullptr;
    // The create hook hands back the host's token, so the handle is not null.
    EXPECT_EQ(create(&handle, "Loading"), 1);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(update(handle, 40), 1);
    host_.setProgressAnswer(0); // the user presses Abort
    EXPECT_EQ(update(handle, 60), 0);
    // Destroy also returns the progress answer, now 0, and records 1 because the handle it got is
    // the token.
    EXPECT_EQ(destroy(handle), 0);
    // The byte count is above 2^32, which checks that it reaches the record's value unchanged.
    EXPECT_EQ(ftp(&handle, 5000000000L, "Upload", "a.wud", "b.wud"), 1);
    // Each call through a library entry point reaches the hook the host installed, which records
    // it under its own name.
    const std::vector<qemhost::HookCall> want = {
        {"CreateBasicProgress", "Loading", 0}, {"UpdateBasicProgress", "", 40},
        {"UpdateBasicProgress", "", 60},       {"DestroyBasicProgress", "", 1},
        {"CreateFTPProgress", "Upload|a.wud|b.wud", 5000000000L},
    };
    ASSERT_EQ(host_.hookCalls().size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(host_.hookCalls()[i].hook, want[i].hook);
        EXPECT_EQ(host_.hookCalls()[i].text, want[i].text);
        EXPECT_EQ(host_.hookCalls()[i].value, want[i].value);
    }
}

TEST_F(QemHost, HostSettings) {
    auto inetAddr = Host::function<uint32_t (*)(const char *)>("_hack_inet_addr");
    auto disabled = Host::function<int (*)(void)>("_TAPI_Unix_GetDisableSave");
    // While an address is locked, _hack_inet_addr returns loopback for any text. Once unlocked, it
    // gives the same result as inet_addr.
    ASSERT_TRUE(host_.lockNetwork("127.0.0.1"));
    EXPECT_EQ(inetAddr("10.0.0.9"), htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(host_.lockNetwork(nullptr));
    EXPECT_EQ(inetAddr("10.0.0.9"), inet_addr("10.0.0.9"));
    // The flag handed to the library is what its getter then reports.
    ASSERT_TRUE(host_.disableSave(1));
    EXPECT_EQ(disabled(), 1);
}

// The utility library keeps the locked address by pointer; a library that outlives its
// host (someone else still holds it) must not go on reading the host's copy.
TEST(QemHostLifetime, NetworkLockEndsWithTheHost) {
    // Opened before the host, so this handle keeps the utility library loaded after the host's
    // dlclose, together with its lock state.
    void *keep = dlopen(QEMMSUTL_PATH, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(keep, nullptr) << dlerror();
    {
        // The Host lives only inside this block; its destructor removes the lock before unloading.
        auto host = std::make_unique<Host>();
        std::string error;
        ASSERT_TRUE(host->load({QEMMSUTL_PATH}, &error)) << error;
        ASSERT_TRUE(host->lockNetwork("127.0.0.1"));
    }
    // Looked up through the handle that still holds the library.
    auto inetAddr = reinterpret_cast<uint32_t (*)(const char *)>(dlsym(keep, "_hack_inet_addr"));
    ASSERT_NE(inetAddr, nullptr);
    // The lock is gone, so the address converts normally instead of to loopback.
    EXPECT_EQ(inetAddr("10.0.0.9"), inet_addr("10.0.0.9"));
    dlclose(keep);
}

using QemHostDeathTest = QemHost;

TEST_F(QemHostDeathTest, MissingOperationEndsTheProcess) {
    // The threadsafe style runs the death statement in a freshly started copy of the test binary,
    // which repeats the fixture's SetUp first.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    loadRegistry();
    // Echo copies the notice to standard error, where EXPECT_DEATH matches it.
    host_.setEcho(true);
    // The board library exports no FAKE_HWDestroy, so this name cannot be found.
    const std::string name = std::string(global_->HardMods[0].prefix) + "Destroy"; // the board type has none
    // The pattern matches the echo line of a shown notice: the type is printed in hex, and
    // brackets and dots are escaped for the regular expression.
    EXPECT_DEATH(callDLL_(global_->HardMods[0].lib, name.c_str(), nullptr),
                 "type 101, caption <<\\[\\[TEXT_UTILS_SRVAPP_ERROR\\]\\]>QEM Server/Application Error>\\): "
                 "<<\\[\\[TEXT_BADDLL\\]\\]>Fatal error locating FAKE_HWDestroy\\.");
}

} // namespace
