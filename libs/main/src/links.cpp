// The document's links to the devices: node and sub-link wrappers that show what happens,
// the two status reads every command uses, the reset notice and the node list of the
// test initialised on the device.
#include "kivfiles.h"
#include "kivmstack.h"
#include "main_internal.h"
#include "qempcfile.h"

using namespace qemmain;

// NetNodePrefOpen reports success as 0, which is turned into 1 here. The status line shows network
// traffic only for the duration of the call.
int32_t QemMain::OpenNetwork() {
    SetStatusMsg(2, msg("TEXT_NETWORKCOMM"));
    const int r = NetNodePrefOpen(&SharedGlobal, 1);
    SetStatusMsg(2, msg("TEXT_NONE"));
    return r == 0 ? 1 : 0;
}

// The index is narrowed to int for NetNodeOpen. As with OpenNetwork, 0 from the call means
// success.
int32_t QemMain::OpenNetNode(_netnode *node, long index) {
    SetStatusMsg(2, msg("TEXT_NETWORKCOMM"));
    const int r = NetNodeOpen(node, static_cast<int>(index), &SharedGlobal, 1);
    SetStatusMsg(2, msg("TEXT_NONE"));
    return r == 0 ? 1 : 0;
}

// Both close functions go through the same call and always report 1.
int32_t QemMain::CloseNetwork() {
    NetNodeClose(&SharedGlobal);
    return 1;
}

int32_t QemMain::CloseNetNode() {
    NetNodeClose(&SharedGlobal);
    return 1;
}

// The opens give 1 or 0. The closes give the link's status, where anything other than 0 is an
// error code that the status reads pass to SortOutCommError.
int32_t QemMain::OpenControlPanel() { return ControlLinkOpen(&SharedGlobal, 1) ? 1 : 0; }
int32_t QemMain::CloseControlPanel() { return static_cast<int32_t>(ControlLinkClose(&SharedGlobal)); }
int32_t QemMain::OpenRTPlotComm() { return RTPlotLinkOpen(&SharedGlobal, 1) ? 1 : 0; }
int32_t QemMain::CloseRTPlotComm() { return static_cast<int32_t>(RTPlotLinkClose(&SharedGlobal)); }
int32_t QemMain::RTPlotCommInUse() { return RTPlotLinkInUse(&SharedGlobal); }

// Returns 0 when the control link does not open. A close error is reported even after a successful
// read, and the status line is reset on every path.
int32_t QemMain::ReadKIVRunStatus(TSpeKIVTestStatus *status, TSpeKIVErrStatus *err, int32_t tell) {
    int32_t result = 0;
    SetStatusMsg(2, msg("TEXT_COMMUNICATING"));
    if (OpenControlPanel()) {
        SetStatusMsg(2, msg("TEXT_CHKTESTSTATUS"));
        result = ReadKIVStatus(SharedGlobal.CommLink, status, err, tell);
        // The error status is shown only when the read worked and the caller asked for it.
        if (result && tell)
            InformKIVErrStat(err, 0, 0, 0);
        const int32_t linkStatus = CloseControlPanel();
        if (linkStatus != 0)
            SortOutCommError(&SharedGlobal, static_cast<uint32_t>(linkStatus));
    }
    SetStatusMsg(2, msg("TEXT_NONE"));
    return result ? 1 : 0;
}

// Follows the same path as ReadKIVRunStatus but never shows the error status itself.
int32_t QemMain::ReadKIVRunState(TGenKIVRunState *state, TSpeKIVErrStatus *err, int32_t tell) {
    int32_t result = 0;
    SetStatusMsg(2, msg("TEXT_COMMUNICATING"));
    if (OpenControlPanel()) {
        SetStatusMsg(2, msg("TEXT_CHKTESTSTATUS"));
        result = CheckKIVStatus(SharedGlobal.CommLink, state, err, tell);
        const int32_t linkStatus = CloseControlPanel();
        if (linkStatus != 0)
            SortOutCommError(&SharedGlobal, static_cast<uint32_t>(linkStatus));
    }
    SetStatusMsg(2, msg("TEXT_NONE"));
    return result ? 1 : 0;
}

// The error record is scratch and discarded; tell is passed as 1.
int32_t QemMain::GetRunState(TGenKIVRunState *state) {
    TSpeKIVErrStatus scratch{};
    return ReadKIVRunState(state, &scratch, 1);
}

// The network is closed before the user is told, and the result is always 1.
int32_t QemMain::ClearResetFlag() {
    CloseNetwork();
    tell(msg("TEXT_VESK_RESET"), QEM_ICON_INFORMATION, QEM_BUTTONS_OK);
    return 1;
}

namespace {

// The node number and count of a device data file name: "test" alone (one node) or
// "test_%lu_%lu"; a name without "test" means no test is initialised.
bool testNameNodes(const char *name, uint32_t *number, uint32_t *count) {
    // "test" may appear anywhere in the name. "test_2_3" gives node 2 of 3; "test" or "test_2"
    // gives node 1 of 1, as do values too large for 32 bits.
    const char *t = strstr(name, "test");
    if (t == nullptr)
        return false;
    unsigned long n = 0, c = 0;
    if (sscanf(t + 4, "_%lu_%lu", &n, &c) == 2 && n <= UINT32_MAX && c <= UINT32_MAX) {
        *number = static_cast<uint32_t>(n);
        *count = static_cast<uint32_t>(c);
    } else {
        *number = 1;
        *count = 1;
    }
    return true;
}

} // namespace

// All outputs are cleared first, so every early return leaves them empty. The result is 0 when the
// status or file check fails, and 1 without a list when the device holds no initialised test.
int32_t QemMain::LoadInitNodeList(int32_t *testState, uint32_t *nodeNumber, uint32_t *nodeCount, _netnode **nodeList) {
    if (nodeList != nullptr)
        *nodeList = nullptr;
    if (nodeCount != nullptr)
        *nodeCount = 0;
    if (nodeNumber != nullptr)
        *nodeNumber = 0;
    int initialised = 0;
    if (!CheckKIVInitialized(&SharedGlobal, &initialised, 1))
        return 0;
    if (testState != nullptr)
        *testState = initialised;
    char name[256] = {};
    if (!ChkKIVFileExists(&SharedGlobal, 1, name))
        return 0;
    uint32_t number = 0, count = 0;
    if (!testNameNodes(name, &number, &count))
        return 1;
    if (nodeNumber != nullptr)
        *nodeNumber = number;
    char pcCopy[QEM_PATH_LEN] = {};
    // The result is 0 unless a copy is extracted and read.
    const int extracted = ExtractQEMSetupToPC(&SharedGlobal, pcCopy, 1);
    int32_t result = 0;
    // A node number the device's own count does not hold names no section of the copy.
    if (extracted && (number == 0 || number > count)) {
        notify(msg("TEXT_NO_NETNODE_LIST"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
    } else if (extracted) {
        const uint32_t oldCurrent = SharedGlobal.FileIsCurrent;
        // FileIsCurrent is 1 only while the copy is read and is restored afterwards, so the
        // document's own flag is unchanged.
        SharedGlobal.FileIsCurrent = 1;
        uint32_t readCount = count;
        _netnode *list = nullptr;
        // readCount starts at the device's count but is replaced by the bounded count the copy
        // itself announces.
        result = PIdenMod != nullptr ? PIdenMod->LoadNodeListInit(pcCopy, number, &readCount, &list) : 0;
        SharedGlobal.FileIsCurrent = oldCurrent;
        // The copy must hold this device's own node section.
        if (result && number > readCount)
            result = 0;
        if (!result) {
            notify(msg("TEXT_NO_NETNODE_LIST"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
            if (PIdenMod != nullptr)
                PIdenMod->DeleteNodeListInit(&list);
        } else {
            // The caller takes ownership of the list. When the caller gave no slot for it, the
            // list is freed at once.
            if (nodeList != nullptr)
                *nodeList = list;
            else if (PIdenMod != nullptr)
                PIdenMod->DeleteNodeListInit(&list);
            if (nodeCount != nullptr)
                *nodeCount = readCount;
        }
    }
    // The copy is scratch: never left behind, whatever happened.
    if (pcCopy[0] != '\0')
        DeletePCFile(pcCopy);
    // Only a fully read list that holds this device's section gives 1.
    return result ? 1 : 0;
}
