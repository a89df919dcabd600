// The library's load hook, the communication object, the preferences and the network
// nodes: one device at a time.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "format.h"
#include "link_internal.h"
#include "qemids.h"
#include "qemlookup.h"
#include "shim.h"

using namespace kivlink;

namespace {

// Number of string slots, each filled with its own empty heap string at load.
constexpr int kStringSlots = 100;
// The string slots of this library; each desktop library keeps its own, hidden.
char *String[kStringSlots];
// Makes a repeated attach or detach do nothing, so slots are neither filled twice nor freed twice.
bool g_stringsFilled = false;

// Installation default of the preferred device address.
constexpr const char *kDefaultNetworkAddr = "192.168.1.100";

// The desktop's main window hears of every open (node index + 1, 0 for the preference
// connection) and close (-1) through the hook its windowed companion installs; without
// one nobody is told.
KIVLinkChangeProc g_linkChange = nullptr;
// Called in openNode once the connection stands, before the device is checked, and at the start of
// every NetNodeClose, even when nothing is open.
void NotifyLinkChange(int state) {
    if (g_linkChange != nullptr)
        g_linkChange(state);
}

// Why the latest open ended. Results: 0 opened, 1 no network object, 2 connect failed, 3 no setup
// or address, 4 the device did not accept the link.
KIVOpenFailure g_openFailure;

// Keeps why an open ended as it did and hands its result on.
int openEnded(int result, const char *address, const std::string &reason) {
    // Address and reason are truncated to their fields; a null address is kept as "".
    g_openFailure.Result = result;
    snprintf(g_openFailure.Address, sizeof g_openFailure.Address, "%s", address != nullptr ? address : "");
    snprintf(g_openFailure.Reason, sizeof g_openFailure.Reason, "%s", reason.c_str());
    return result;
}

} // namespace

// A null proc removes the hook.
void SetKIVLinkChangeProc(KIVLinkChangeProc proc) { g_linkChange = proc; }

// Only the caption is a key to look up; the message is shown as given.
int kivlink::notify(const std::string &message, const char *captionKey, UINT type) {
    return UserNotify(QEM_OWNER_DEFAULT, message.c_str(), text(captionKey), type);
}

// Attach gives every slot a strdup'd empty string, and detach frees them and nulls the pointers.
// The result is TRUE either way.
BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH && !g_stringsFilled) {
        for (char *&slot : String)
            slot = strdup("");
        g_stringsFilled = true;
    } else if (reason == DLL_PROCESS_DETACH && g_stringsFilled) {
        for (char *&slot : String) {
            free(slot);
            slot = nullptr;
        }
        g_stringsFilled = false;
    }
    return TRUE;
}

// Both objects come zeroed from calloc and are stored in shared. The result is the communication
// object, which is null when its allocation failed.
MiStCommObject *CreateMiStCommObject(TSharedGlobal *shared) {
    if (shared == nullptr) return nullptr;
    shared->CommPrefs = static_cast<MiStCommPrefs *>(calloc(1, sizeof(MiStCommPrefs)));
    shared->CommLink = static_cast<MiStCommObject *>(calloc(1, sizeof(MiStCommObject)));
    return shared->CommLink;
}

// Nulls both pointers after freeing, so a second call only frees null.
void FreeMiStCommObject(TSharedGlobal *shared) {
    if (shared == nullptr) return;
    free(shared->CommPrefs);
    free(shared->CommLink);
    shared->CommPrefs = nullptr;
    shared->CommLink = nullptr;
}

// Reads three keys from the Defaults section. A timeout that does not parse becomes 5.0, and
// "61440UL" parses as 61440 because %lu stops at the U.
void LoadKIVCommPrefs(TSharedGlobal *shared, const char *iniPath) {
    if (shared == nullptr || shared->CommPrefs == nullptr) return;
    MiStCommPrefs *prefs = shared->CommPrefs;
    // The whole field: a host name may well be longer than 32 characters.
    GetPrivateProfileString("Defaults", "NetworkAddr", kDefaultNetworkAddr, prefs->NetworkAddr,
                            sizeof prefs->NetworkAddr, iniPath);
    // Longer values are cut to 15 characters by the profile call.
    char value[16];
    GetPrivateProfileString("Defaults", "ConnectTimeout", "5.0", value, sizeof value, iniPath);
    float timeout;
    prefs->ConnectTimeout = sscanf(value, "%g", &timeout) == 1 ? timeout : 5.0f;
    GetPrivateProfileString("Defaults", "SockBufsize", "61440UL", value, sizeof value, iniPath);
    unsigned long size;
    prefs->SockBufsize = sscanf(value, "%lu", &size) == 1 ? static_cast<uint32_t>(size) : 61440u;
}

// Reads NetNodeCount, then NetAddress_1 up to that count. Missing entries are still pushed as "",
// so the result has exactly count entries. A count that is negative or does not parse gives an
// empty list, and addresses are cut to 255 characters.
std::vector<std::string> ReadNetNodeAddresses(const char *iniPath) {
    std::vector<std::string> out;
    char text[32] = {};
    GetPrivateProfileString("NetNodeList", "NetNodeCount", "0", text, sizeof text, iniPath);
    int count = 0;
    if (sscanf(text, "%d", &count) != 1)
        count = 0;
    for (int i = 1; i <= count; ++i) {
        char addr[256] = {};
        GetPrivateProfileString("NetNodeList", FormatString("NetAddress_%d", i).c_str(), "", addr, sizeof addr, iniPath);
        out.push_back(addr);
    }
    return out;
}

// Tests the preferences by opening with them. A link that was open is closed first and stays open
// on the new preferences when they work. One that was not open is closed again, leaving the state
// as it was. The preferences are written to the file even when the open failed, and the result is
// 1 only when it succeeded.
int SetKIVCommPrefs(TSharedGlobal *shared, const char *iniPath) {
    if (shared == nullptr || shared->CommPrefs == nullptr || shared->CommLink == nullptr)
        return openEnded(3, "", text("TEXT_COM_PREFERENCE")) == 0;
    // The network object's presence is what marks the link as open.
    const bool wasOpen = shared->CommLink->Network != nullptr;
    if (wasOpen) NetNodeClose(shared);
    // No message boxes during the test; why it failed is kept for GetKIVOpenFailure.
    const bool opened = NetNodePrefOpen(shared, 0) == 0;
    if (opened && !wasOpen) NetNodeClose(shared);
    const MiStCommPrefs *prefs = shared->CommPrefs;
    WritePrivateProfileString("Defaults", "NetworkAddr", prefs->NetworkAddr, iniPath);
    WritePrivateProfileString("Defaults", "ConnectTimeout", FormatString("%g", prefs->ConnectTimeout).c_str(),
                              iniPath);
    WritePrivateProfileString("Defaults", "SockBufsize",
                              FormatString("%lu", static_cast<unsigned long>(prefs->SockBufsize)).c_str(), iniPath);
    return opened ? 1 : 0;
}

namespace {

// Seconds to whole milliseconds, truncated; what cannot be a time becomes 0.
uint32_t timeoutMs(float seconds) {
    // For example, 2.5 s gives 2500 ms. NaN, zero and negative times give 0, and anything from
    // 2^32 - 1 ms up saturates.
    const double ms = static_cast<double>(seconds) * 1000.0;
    if (!(ms > 0.0)) return 0;
    if (ms >= 4294967295.0) return 0xffffffffu;
    return static_cast<uint32_t>(ms);
}

// Creates the network object, connects, tells the listener, then asks the device to take the
// socket parameters over a control link. Each way out is recorded with its result code, and user
// messages depend on notifyUser.
int openNode(const char *address, float timeout, uint32_t sockbuf, int index, TSharedGlobal *shared, int notifyUser) {
    if (shared == nullptr || shared->CommLink == nullptr) return openEnded(3, address, text("TEXT_COM_PREFERENCE"));
    if (address == nullptr || address[0] == '\0') {
        if (notifyUser) notify(text("TEXT_COM_PREFERENCE"), "TEXT_CAP_QEM", kErrorOk);
        return openEnded(3, address, text("TEXT_COM_PREFERENCE"));
    }
    // The device port is fixed; only the address, timeout and socket buffer come from the node or
    // preferences.
    CEtherNetLink *network = CreateNetworkObject(KIV_LINK_PORT, address, timeoutMs(timeout), sockbuf);
    if (network == nullptr) {
        if (notifyUser) notify(text("TEXT_COM_INUSE"), "TEXT_CAP_QEM", kErrorOk);
        return openEnded(1, address, text("TEXT_COM_INUSE"));
    }
    MiStCommObject *comm = shared->CommLink;
    comm->Network = network;
    if (!network->Connect()) {
        if (notifyUser) NetOpenErrorMsg(address);
        // The reason is taken before the network object is destroyed, because it comes from that
        // object.
        const std::string reason = network->FailureText();
        DestroyNetworkObject();
        comm->Network = nullptr;
        return openEnded(2, address, reason);
    }
    NotifyLinkChange(index + 1);
    bool accepted = false;
    std::string reason;
    // Accepted only when SetKIVSocketParms returns 1. The control link's closing status gives the
    // reason only on refusal, and only when it has a message key.
    if (ControlLinkOpen(shared, notifyUser)) {
        accepted = SetKIVSocketParms(comm, network->ReadTimeout(), sockbuf) == 1;
        const uint32_t status = ControlLinkClose(shared);
        if (const char *key = statusKey(status); !accepted && key != nullptr) reason = FormatString(text(key), "");
    } else {
        // The control link's own connection may have been refused where the check's was not.
        reason = network->FailureText();
    }
    if (!accepted) {
        // A refusal with no known reason still gets a generic message.
        if (reason.empty()) reason = FormatString(text("TEXT_OPENCOMMERR"), "");
        // Closing here also tells the listener -1 after the earlier open notice.
        NetNodeClose(shared);
        return openEnded(4, address, reason);
    }
    // Success clears the address and reason of any earlier failure.
    return openEnded(0, "", "");
}

} // namespace

// A null node means the preference connection. NodeName may fill its field with no terminator, so
// it is copied bounded into a buffer one byte larger.
int NetNodeOpen(_netnode *node, int index, TSharedGlobal *shared, int notifyUser) {
    if (node == nullptr) return NetNodePrefOpen(shared, notifyUser);
    char address[sizeof node->NodeName + 1];
    snprintf(address, sizeof address, "%.*s", static_cast<int>(sizeof node->NodeName), node->NodeName);
    return openNode(address, node->ConnectTimeout, node->SockBufsize, index, shared, notifyUser);
}

int NetNodeOpenByName(const char *name, TSharedGlobal *shared, int notifyUser) {
    _netnode *node = nullptr;
    int index = -1;
    // A name the lookup does not find leaves node null, and the preference connection is opened
    // instead.
    SetupNetNodeByName(shared, name, &node, &index);
    return NetNodeOpen(node, index, shared, notifyUser);
}

// Index -1 makes the listener hear 0, the preference connection.
int NetNodePrefOpen(TSharedGlobal *shared, int notifyUser) {
    if (shared == nullptr || shared->CommPrefs == nullptr) return openEnded(3, "", text("TEXT_COM_PREFERENCE"));
    const MiStCommPrefs *prefs = shared->CommPrefs;
    char address[sizeof prefs->NetworkAddr + 1];
    snprintf(address, sizeof address, "%.*s", static_cast<int>(sizeof prefs->NetworkAddr), prefs->NetworkAddr);
    return openNode(address, prefs->ConnectTimeout, prefs->SockBufsize, -1, shared, notifyUser);
}

void NetNodeClose(TSharedGlobal *shared) {
    // Sent first, even when shared is null or nothing is open.
    NotifyLinkChange(-1);
    if (shared == nullptr || shared->CommLink == nullptr) return;
    MiStCommObject *comm = shared->CommLink;
    if (comm->Network != nullptr) {
        // A sub-link left open by a caller dies with its network object.
        if (comm->Link != nullptr) CloseSubLink(shared);
        // The order is sub-link, then disconnect, then destroy, and the pointer is nulled so the
        // link reads as closed.
        comm->Network->Disconnect();
        DestroyNetworkObject();
        comm->Network = nullptr;
    }
}

namespace {

// Close, count down, open again. Returns 1 when aborted or reopened, 0 when the open failed.
template <typename Open> int reopen(TSharedGlobal *shared, uint32_t waitMs, const char *caption, int *aborted, Open open) {
    // Lets callers pass a null aborted.
    int dummy = 0;
    if (aborted == nullptr) aborted = &dummy;
    *aborted = 0;
    NetNodeClose(shared);
    void *handle = nullptr;
    // The progress box counts whole seconds: 7500 ms starts at 7.
    CreateWaitProgress(&handle, static_cast<int>(waitMs / 1000), caption, 1);
    const DWORD start = GetTickCount();
    for (;;) {
        // Unsigned subtraction keeps elapsed right across the tick counter's wrap.
        const uint32_t elapsed = static_cast<uint32_t>(GetTickCount() - start);
        if (elapsed >= waitMs) break;
        // A progress update returning 0 means the user stopped the wait.
        if (UpdateWaitProgress(handle, static_cast<int>((waitMs - elapsed) / 1000)) == 0) {
            *aborted = 1;
            break;
        }
        // One tick of the count-down; the display shows whole seconds.
        const uint32_t left = waitMs - elapsed;
        // Sleeps at most 100 ms, and less on the last step: 40 ms left sleeps 40.
        TickWait(left < 100 ? left : 100);
    }
    // A destroy returning 0 is also counted as an abort.
    if (DestroyWaitProgress(handle) == 0) *aborted = 1;
    if (*aborted) return 1;
    // The open functions return 0 on success, which maps to 1 here.
    return open() == 0 ? 1 : 0;
}

} // namespace

int NetPrefReOpen(TSharedGlobal *shared, uint32_t waitMs, const char *caption, int *aborted) {
    // The preference reopen shows no messages.
    return reopen(shared, waitMs, caption, aborted, [&] { return NetNodePrefOpen(shared, 0); });
}

int NetNodeReOpen(_netnode *node, int index, TSharedGlobal *shared, uint32_t waitMs, const char *caption,
                  int *aborted) {
    // A node reopen shows messages to the user.
    return reopen(shared, waitMs, caption, aborted, [&] { return NetNodeOpen(node, index, shared, 1); });
}

int CompareIPAddress(const char *first, const char *second) { return IsSameIPAddress(first, second); }

void GetKIVOpenFailure(KIVOpenFailure *failure) {
    // A null pointer is ignored; otherwise the whole record is copied.
    if (failure != nullptr) *failure = g_openFailure;
}
