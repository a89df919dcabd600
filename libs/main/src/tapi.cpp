// The host's C functions: argument checks, then the document's operations, the device
// commands between an open and a close of the preferred node.
#include <cmath>
#include <climits>
#include <functional>

#include "kivmstack.h"
#include "main_internal.h"
#include "qem_hardmods.h"
#include "qemids.h"
#include "qemlookup.h"

using namespace qemmain;

namespace {

bool haveInstance() {
    // Every entry point checks all six module objects first. If any is missing it returns 0, or
    // nothing, without a message.
    return PQemMain != nullptr && PIdenMod != nullptr && PHardMod != nullptr && PChanMod != nullptr &&
           PSoftMod != nullptr && PDataMod != nullptr;
}

int32_t badArg(const char *function) {
    // Shows an error naming the function and returns 0, so callers can return its result directly.
    notify(FormatString(msg("TEXT_TAPI_BADARG"), function), QEM_ICON_ERROR, QEM_BUTTONS_OK);
    return 0;
}

void tellError(const std::string &text) { notify(text, QEM_ICON_ERROR, QEM_BUTTONS_OK); }

// The device-command pattern: the preferred node is open only while the operation runs.
int32_t wrapped(const std::function<int32_t()> &operation) {
    // The wait indicator covers only the connection attempt. If opening fails the operation never
    // runs and 0 is returned; otherwise CloseNetwork follows whatever the operation returned.
    InitKIVWait();
    const int32_t opened = PQemMain->OpenNetwork();
    ExitKIVWait();
    if (!opened)
        return 0;
    const int32_t result = operation();
    PQemMain->CloseNetwork();
    return result;
}

} // namespace

QEM_CAPI int32_t TAPI_Setup_CommPrefs(const char *nodeName, float connectTimeout, uint32_t sockBufsize) {
    if (!haveInstance())
        return 0;
    TSharedGlobal &g = SharedGlobal;
    bool ok = true;
    // All three arguments are checked before returning, so each bad one gets its own message. The
    // node name must be 1 to 255 characters.
    if (nodeName == nullptr || nodeName[0] == '\0' || strnlen(nodeName, 256) >= 256) {
        tellError("TAPI_Setup_CommPrefs failed - bad <NodeName>!");
        ok = false;
    }
    // Written as a negated range so that a NaN timeout also fails. Both 2 and 10000 are accepted.
    if (!(connectTimeout >= 2.0f && connectTimeout <= 10000.0f)) {
        tellError("TAPI_Setup_CommPrefs failed - bad <ConnectTimeout>!");
        ok = false;
    }
    bool knownSize = false;
    // The size must equal one of the first seven names read as decimals, stopping at a null entry;
    // for example the name "8192" matches 8192.
    for (int i = 0; g.SockBufNames != nullptr && i < 7 && g.SockBufNames[i] != nullptr; ++i)
        knownSize = knownSize || strtoul(g.SockBufNames[i], nullptr, 10) == sockBufsize;
    if (!knownSize) {
        tellError("TAPI_Setup_CommPrefs failed - bad <SockBufsize>!");
        ok = false;
    }
    if (!ok || g.CommPrefs == nullptr)
        return 0;
    copyText(g.CommPrefs->NetworkAddr, sizeof g.CommPrefs->NetworkAddr, nodeName);
    g.CommPrefs->ConnectTimeout = connectTimeout;
    g.CommPrefs->SockBufsize = sockBufsize;
    // Settings are stored first and then handed to SetKIVCommPrefs with the user ini path; its
    // result decides the return value.
    return SetKIVCommPrefs(&g, g.Paths[QEM_PATH_USERINI]) ? 1 : 0;
}

QEM_CAPI void TAPI_Setup_Delete(void) {
    if (!haveInstance())
        return;
    // Starts a new document and clears the setup path, so the document has no file name
    // afterwards.
    PQemMain->FileInitNew();
    SharedGlobal.Paths[QEM_PATH_SETUP][0] = '\0';
}

QEM_CAPI int32_t TAPI_Setup_LoadFromPCFile(const char *path) {
    if (!haveInstance())
        return 0;
    if (path == nullptr)
        return badArg("TAPI_Setup_LoadFromPCFile");
    if (!ValidQEMFileName(path))
        return 0;
    int32_t hardLoaded = 0;
    // The hardware count reported through hardLoaded is not used here.
    if (!PQemMain->ExecFileOpen(path, nullptr, hardLoaded, 0)) {
        tellError("TAPI_Setup_LoadFromPCFile() failed!");
        return 0;
    }
    return 1;
}

QEM_CAPI int32_t TAPI_Setup_SaveToPCFile(const char *path) {
    if (!haveInstance())
        return 0;
    if (path == nullptr)
        return badArg("TAPI_Setup_SaveToPCFile");
    if (!ValidQEMFileName(path))
        return 0;
    if (!PQemMain->FileWrite(path)) {
        tellError("SaveSetupToPCFile failed!");
        return 0;
    }
    // The setup path is recorded only after a successful write.
    copyPath(SharedGlobal.Paths[QEM_PATH_SETUP], path);
    return 1;
}

QEM_CAPI int32_t TAPI_Setup_HardwareQuery(void) {
    if (!haveInstance())
        return 0;
    // The query runs only after preparation succeeds; the replaced count is dropped.
    if (!PHardMod->DoPrepQuery())
        return 0;
    int32_t replaced = 0;
    return PHardMod->DoQuery(&replaced);
}

QEM_CAPI int32_t TAPI_Setup_IsModified(void) { return haveInstance() ? IsDirty : 0; }

QEM_CAPI int32_t TAPI_Setup_VerifyForInitialize_NoComm(void) {
    if (!haveInstance())
        return 0;
    TSharedGlobal &g = SharedGlobal;
    // The node opened last; without an open network object, the node of the preferences.
    const char *open = openNodeName();
    const char *address = open != nullptr ? open : (g.CommPrefs != nullptr ? g.CommPrefs->NetworkAddr : "");
    const _netnode *node = nullptr;
    // Nodes are matched by exact name.
    for (const _netnode *n = g.NodeList; n != nullptr && node == nullptr; n = n->Next)
        if (strcmp(n->NodeName, address) == 0)
            node = n;
    if (node == nullptr) {
        notify(FormatString(msg("TEXT_NOCOMM_NO_NODE"), address), QEM_ICON_WARNING, QEM_BUTTONS_OK);
        return 0;
    }
    const char *nodeName = node->NodeName;
    _tstrList *prefixes = nullptr, *files = nullptr, *modules = nullptr;
    _ptrList *shunts = nullptr;
    int32_t storage = 0;
    // The data module's check runs only when the channel check succeeds. The lists are released
    // either way, and each shunt entry's data is freed before its list.
    int32_t ok = PChanMod->VerifyNetList(nodeName, &prefixes, &files, &shunts) &&
                 PDataMod->VerifyNetList(nodeName, &modules, &storage);
    for (_ptrList *e = shunts; e != nullptr; e = e->next)
        free(e->data);
    PtrListDest(&shunts);
    TStrListDest(&prefixes);
    TStrListDest(&files);
    TStrListDest(&modules);
    if (!ok)
        return 0;
    const _mpbmod *mpb = nullptr;
    // Uses the first hardware entry with prefix MS_MPB on this node.
    for (const _genhard *h = g.HardList; h != nullptr && mpb == nullptr; h = h->Next)
        if (h->Prefix != nullptr && strcmp(h->Prefix, "MS_MPB") == 0 && strcmp(h->NodeName, nodeName) == 0)
            mpb = static_cast<const _mpbmod *>(h->ModRec);
    if (mpb == nullptr) {
        notify("No Main Processor found in test definition.", QEM_ICON_WARNING, QEM_BUTTONS_OK);
        return 0;
    }
    if (mpb->BoardKind == 1) {
        const unsigned long divider = PChanMod->Verify_MPBISR(QEM_OWNER_DEFAULT, nodeName, 0);
        if (divider == 0)
            return 0;
        // The base is the master rate divided by 10 at 100000 Hz, otherwise by 12. At 100000 with
        // divider 8 the result is 1250, above 1025, so the question is asked; at 98304 it is 8192
        // / 8 = 1024, and no question is asked.
        const double base = static_cast<double>(g.MasterSampleRate) / (g.MasterSampleRate == 100000.0f ? 10.0 : 12.0);
        if (!batchMode() && base / static_cast<double>(divider) > 1025.0 &&
            notify("Warning : Attempting to use Vesk-Razaruz MPB Digital Inputs or Pulse Counters at sample rates above "
                   "1024 Hz will most likely result in a MissedInterrupt error reset!\n\nAre you sure that you want to "
                   "proceed?",
                   QEM_ICON_QUESTION, QEM_BUTTONS_YESNO) != 0)
            return 0;
    }
    const bool card = mpb->PCMCardState == 3;
    // With neither data storage nor a remote RAM disk, verification passes, with a notice when a
    // card is present.
    if (storage == 0 && g.DoRemoteRamDisk == 0) {
        if (card)
            noticeUnlessBatch(msg("TEXT_PCM_CARDNOSTORE"), QEM_ICON_INFORMATION);
        return 1;
    }
    if (card) {
        // With a card present, only the RAMDISK format asks for confirmation; a nonzero result of
        // the question stops with 0.
        if (strcmp(mpb->PCMFormat, "RAMDISK") == 0 && !batchMode() &&
            notify("Warning : The DRAM memory is volatile. If a power failure or error reset occurs, all of the DRAM "
                   "memory (and hence all test data) will be lost. Furthermore, when the Vesk boots after a power "
                   "failure or error reset, the Vesk will set the PCMAcccessError flag and the re-initialization of "
                   "the test will be in a pending state. To restore normal operations, use the Qem Format KIV RAM Disk "
                   "menu option.\n\nAre you sure that you want to proceed?",
                   QEM_ICON_QUESTION, QEM_BUTTONS_YESNO, "TEXT_CAP_QEMWARN") != 0)
            return 0;
        return 1;
    }
    // Storage is wanted but there is no card. The message names data storage or the RAM disk,
    // whichever applies, and verification fails.
    const std::string text =
        std::string(msg(storage ? "TEXT_PCM_DM_ON_" : "TEXT_PCM_RAMDISK_ON_")) + msg("TEXT_PCM_BUT_NOCARD");
    notify(text, QEM_ICON_WARNING, QEM_BUTTONS_OK);
    return 0;
}

// ---- device commands ----

QEM_CAPI int32_t TAPI_SetKIV_Rate(float masterRate) {
    if (!haveInstance())
        return 0;
    // Only these two exact rates are accepted.
    if (masterRate != 100000.0f && masterRate != 98304.0f) {
        tellError(FormatString("TAPI_SetKIV_Rate() : The <MasterRate> parameter [%g] is invalid!",
                               static_cast<double>(masterRate)));
        return 0;
    }
    // The lambda runs inside wrapped before this function returns, so capturing the argument by
    // reference reaches it.
    return wrapped([&] { return PQemMain->DoSetKIVRate(masterRate); });
}

QEM_CAPI int32_t TAPI_SetKIV_ResetOpts(int32_t option1, int32_t option2) {
    if (!haveInstance())
        return 0;
    return wrapped([&] { return PQemMain->DoSetResetOpts(option1, option2); });
}

QEM_CAPI int32_t TAPI_SetKIV_AOMInvertOption(int32_t invert) {
    if (!haveInstance())
        return 0;
    return wrapped([&] { return PQemMain->DoSetKIVAOMInvert(invert); });
}

QEM_CAPI int32_t TAPI_SetKIV_DigitalOutMask(uint16_t mask) {
    if (!haveInstance())
        return 0;
    // Only the low ten bits may be set: 0x3FF is accepted, 0x400 is not.
    if (mask >= 0x400) {
        tellError(FormatString("TAPI_SetKIV_DigitalOutMask() : The <DigOutMask> parameter [0x%hx] is invalid!", mask));
        return 0;
    }
    return wrapped([&] { return PQemMain->DoSetKIVDigitalIO(mask); });
}

QEM_CAPI int32_t TAPI_GetKIV_Rate(float *masterRate) {
    if (!haveInstance())
        return 0;
    // Output pointers are checked before the network is opened.
    if (masterRate == nullptr)
        return badArg("TAPI_GetKIV_Rate");
    return wrapped([&] { return PQemMain->DoGetKIVRate(masterRate); });
}

QEM_CAPI int32_t TAPI_GetKIV_ResetOpts(int32_t *option1, int32_t *option2) {
    if (!haveInstance())
        return 0;
    if (option1 == nullptr || option2 == nullptr)
        return badArg("TAPI_GetKIV_ResetOpts");
    return wrapped([&] { return PQemMain->DoGetResetOpts(option1, option2); });
}

QEM_CAPI int32_t TAPI_GetKIV_AOMInvertOption(int32_t *invert) {
    if (!haveInstance())
        return 0;
    if (invert == nullptr)
        return badArg("TAPI_GetKIV_AOMInvertOption");
    return wrapped([&] { return PQemMain->DoGetKIVAOMInvert(invert); });
}

QEM_CAPI int32_t TAPI_GetKIV_DigitalOutMask(uint16_t *mask) {
    if (!haveInstance())
        return 0;
    if (mask == nullptr)
        return badArg("TAPI_GetKIV_DigitalOutMask");
    return wrapped([&] { return PQemMain->DoGetKIVDigitalIO(mask); });
}

QEM_CAPI int32_t TAPI_SetKIV_Clock(void) {
    // Commands without arguments only need the instance and the open node.
    return haveInstance() ? wrapped([] { return PQemMain->DoSetClock(); }) : 0;
}

QEM_CAPI int32_t TAPI_SetKIV_Reset(void) { return haveInstance() ? wrapped([] { return PQemMain->DoReset(); }) : 0; }

QEM_CAPI int32_t TAPI_SetKIV_ClearRAMDisk(void) {
    return haveInstance() ? wrapped([] { return PQemMain->DoClearKIVRdsk(); }) : 0;
}

QEM_CAPI int32_t TAPI_SetKIV_FormatRAMDisk(void) {
    return haveInstance() ? wrapped([] { return PQemMain->DoFormat(); }) : 0;
}

QEM_CAPI int32_t TAPI_GetKIV_LogFile(const char *pcFile) {
    if (!haveInstance())
        return 0;
    // The windowed program's menu asks for the file once the device is reached.
    if (pcFile == nullptr && !PQemMain->AsksForLocalFile())
        return badArg("TAPI_GetKIV_LogFile");
    // A null file is passed on only when AsksForLocalFile holds.
    return wrapped([&] { return PQemMain->DoDiagnostic(pcFile); });
}

QEM_CAPI int32_t TAPI_GetKIV_TestStatus(TSpeKIVTestStatus *status, TGenKIVRunState *state, long *value) {
    if (!haveInstance())
        return 0;
    if (status == nullptr || state == nullptr || value == nullptr)
        return badArg("TAPI_GetKIV_TestStatus");
    // The status text filled into these two buffers is discarded. This call runs without wrapped,
    // so it opens no node itself.
    char first[256] = {}, second[256] = {};
    return PQemMain->DoGetStatus(status, state, first, second, value);
}

// ---- tests ----

QEM_CAPI int32_t TAPI_Test_Initialize(void) { return haveInstance() ? PQemMain->DoInit() : 0; }
// A preview runs with flag 1 and no description; RunStart passes flag 0 and the caller's
// description.
QEM_CAPI int32_t TAPI_Test_RunPreview(void) { return haveInstance() ? PQemMain->DoRun(1, nullptr) : 0; }
QEM_CAPI int32_t TAPI_Test_RunStart(const char *description) {
    return haveInstance() ? PQemMain->DoRun(0, description) : 0;
}

QEM_CAPI int32_t TAPI_Test_SaveAOMFile(char **files) {
    if (!haveInstance())
        return 0;
    if (files == nullptr)
        return badArg("TAPI_Test_SaveAOMFile");
    return PQemMain->DoAOMFile(files);
}

QEM_CAPI int32_t TAPI_Test_InstallShunts(void) { return haveInstance() ? PQemMain->DoShunts() : 0; }

QEM_CAPI int32_t TAPI_Test_PrerunRezero(int32_t count, char **ids) {
    if (!haveInstance())
        return 0;
    // A count of 0 accepts a null ID list; a negative count is rejected.
    if (count < 0 || (count > 0 && ids == nullptr))
        return badArg("TAPI_Test_PrerunRezero");
    return wrapped([&] { return PQemMain->_TAPI_Rezero(count, ids); });
}

QEM_CAPI int32_t TAPI_Test_GetInteractiveTrigs(int32_t *first, int32_t *second) {
    if (!haveInstance())
        return 0;
    if (first == nullptr || second == nullptr)
        return badArg("TAPI_Test_GetInteractiveTrigs");
    return wrapped([&] { return PQemMain->DoGetUserTrig(first, second); });
}

QEM_CAPI int32_t TAPI_Test_SetInteractiveTrigs(int32_t *states) {
    if (!haveInstance())
        return 0;
    if (states == nullptr)
        return badArg("TAPI_Test_SetInteractiveTrigs");
    return wrapped([&] { return PQemMain->DoSetUserTrig(states); });
}

QEM_CAPI int32_t TAPI_Test_RunStop(void) { return haveInstance() ? PQemMain->DoStop() : 0; }
QEM_CAPI int32_t TAPI_Test_End(void) { return haveInstance() ? PQemMain->DoEnd() : 0; }

QEM_CAPI int32_t TAPI_Test_GetSetupFile(const char *pcFile) {
    if (!haveInstance())
        return 0;
    // The windowed program's menu asks for the file once the device is reached.
    if (pcFile == nullptr && !PQemMain->AsksForLocalFile())
        return badArg("TAPI_Test_GetSetupFile");
    return wrapped([&] { return PQemMain->DoGetSetup(pcFile); });
}

QEM_CAPI int32_t TAPI_Test_GetDataFile(const char *pcFile) {
    if (!haveInstance())
        return 0;
    if (pcFile == nullptr)
        return badArg("TAPI_Test_GetDataFile");
    // The upload is called directly, without wrapped.
    return PQemMain->DoUpload(nullptr, pcFile);
}

QEM_CAPI int32_t TAPI_Test_WUCConsolidate(const char *firstComponent, const char *output) {
    if (!haveInstance())
        return 0;
    if (firstComponent == nullptr || output == nullptr)
        return badArg("TAPI_Test_WUCConsolidate");
    const std::string path = firstComponent;
    const size_t sep = path.find_last_of("\\/");
    // The file name after the last slash or backslash must be "wud00000.wuc" in any letter case.
    // For example, "C:\data\WUD00000.WUC" passes with the folder "C:\data".
    const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    std::string lower = name.substr(0, 15);
    for (char &c : lower)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (name.size() > 15 || lower != "wud00000.wuc") {
        tellError(msg("TEXT_WUD00000_REQD"));
        return 0;
    }
    // A bare file name gives an empty folder.
    const std::string folder = sep == std::string::npos ? std::string() : path.substr(0, sep);
    // The operation works on its own copy of the output name: the caller's text stays as given.
    // The copy has room for the path of up to 1023 characters that the operation writes back.
    std::string outCopy(QEM_PATH_LEN, '\0');
    // snprintf cuts an output name longer than the copy can hold, keeping the terminator.
    snprintf(outCopy.data(), outCopy.size(), "%s", output);
    const int32_t result = PQemMain->DoWUCConsolidate(nullptr, folder.c_str(), outCopy.data());
    // Mux frames are translated only after a successful consolidation and when chaining is on,
    // using the path the operation wrote into the copy.
    if (result && PQemMain->DoChainXlatMuxFrames())
        PQemMain->WUDXlatMuxFrames(outCopy.c_str(), 1);
    return result;
}
