// The bus message channels: the whole message stream of one hardware interface of a
// vehicle bus board, of a DIO board's vehicle bus bank, or of a CAT ECM link channel.
// Three prefixes share one body with a message kind selector.
#include <stdlib.h>

#include "genvirt.h"
#include "qemlists.h"
#include "xdcrtypes.h"

using namespace chan;
using namespace xdcr;

namespace {

// The kind selector passed by each generated entry point set to every shared body function below.
constexpr int kVBus = 1, kCatEcm = 2, kDioVbm = 3;

const char *BoardType(int kind) {
    // Any kind other than kVBus and kDioVbm maps to the CAT ECM board type.
    return kind == kVBus ? "MS_VBUS" : kind == kDioVbm ? "MS_DIOVBB" : "MS_CATECM";
}

_vbusmsgxdcr *Rec(_genchan *c) { return static_cast<_vbusmsgxdcr *>(c->XdcrRec); }

// The board of a bus or bank message channel is named by the whole connector; a CAT ECM
// channel's connector is the board ID, ".v" and its channel number.
_genhard *MsgBoard(int kind, _genchan *c, int32_t *channel) {
    // For bus and bank channels, channel is left as the caller set it.
    std::string board = c->ConnID;
    if (kind == kCatEcm) {
        char id[QEM_ITEM_ID_SIZE] = {};
        // The same code 109 is given to XdcrVirtHardNameStr in ChkVBusMsgHardConfig. A connector
        // that does not parse yields no board.
        if (!VirtualConnIDParse(109, c->ConnID, id, channel))
            return nullptr;
        board = id;
    }
    _genhard *h = FindHard(c->Shared, c->NodeName, board.c_str());
    // Only a board of the channel's kind has a virtual module record.
    if (h == nullptr || h->ModRec == nullptr || h->Prefix == nullptr || strcmp(h->Prefix, c->HardType) != 0)
        return nullptr;
    return h;
}

_hardinterface *NamedInterface(_genhard *h, const char *name) {
    if (h == nullptr)
        return nullptr;
    // Returns the first interface whose name matches, comparing at most the Name field's size.
    for (_ptrList *p = static_cast<_virtmod *>(h->ModRec)->Interfaces; p != nullptr; p = p->next) {
        auto *e = static_cast<_hardinterface *>(p->data);
        if (e != nullptr && strncmp(e->Name, name, sizeof e->Name) == 0)
            return e;
    }
    return nullptr;
}

std::string DisplayName(const _genchan *c) {
    const TSharedGlobal *g = c->Shared;
    // Uses the channel module's name when TypeIdx indexes the module list. Otherwise it falls back
    // to the prefix, and failing that to an empty string.
    if (g != nullptr && g->ChanMods != nullptr && c->TypeIdx >= 0 && c->TypeIdx < g->NumChanMods)
        return g->ChanMods[c->TypeIdx].name;
    return c->Prefix != nullptr ? c->Prefix : "";
}

int Init(int kind, _genchan *c) {
    // NewRecord tags the new record with the board type of the kind.
    if (c == nullptr || !NewRecord(c, sizeof(_vbusmsgxdcr), BoardType(kind)))
        return 0;
    c->NodeName[0] = '\0';
    c->ConnID[0] = '\0';
    c->Description[0] = '\0';
    c->Type[0] = '\0';
    c->Units[0] = '\0';
    // A message channel holds at most one ID, has no sample rate, and carries byte data spanning 0
    // to 255.
    c->MaxIDs = 1;
    c->NumIDs = 0;
    c->IDs = nullptr;
    c->IsMessage = 1;
    c->SampleRate = 0.0f;
    c->ChanDataType = 264;
    c->HasValidFlags = 0;
    c->FSMin = 0.0f;
    c->FSMax = 255.0f;
    snprintf(c->CalDate, sizeof c->CalDate, "n/a");
    return 1;
}

int Load(int kind, _genchan *c, TQEMReadProfileState *state) {
    _vbusmsgxdcr *r = Rec(c);
    Keys k{c, state};
    // The data type is forced back to 264, whatever the profile holds.
    c->ChanDataType = 264;
    snprintf(r->HardInterface, sizeof r->HardInterface, "%s", k.get("VB_HardInterface", "", 16).c_str());
    if (kind == kCatEcm) {
        snprintf(r->DataBase, sizeof r->DataBase, "%s", k.get("VB_DataBase", "", 64).c_str());
        // The checksum is read as hexadecimal text. Text that does not parse gives 0.
        r->DBChecksum = static_cast<uint32_t>(strtoul(k.get("VB_DBChecksum", "0", 16).c_str(), nullptr, 16));
    }
    // Load always returns 1. The interface, database and checksum are checked later through
    // ChkVBusMsgHardConfig.
    XDVBusMsgBldSpecStr(c, c->SpecText);
    return 1;
}

int Save(int kind, _genchan *c, TQEMWriteProfileState *state) {
    _vbusmsgxdcr *r = Rec(c);
    WriteQEMProfileString(c->Section, "VB_HardInterface", r->HardInterface, state);
    if (kind == kCatEcm) {
        WriteQEMProfileString(c->Section, "VB_DataBase", r->DataBase, state);
        // Written as uppercase hex without a prefix, which is the form Load parses back with base
        // 16.
        WriteQEMProfileString(c->Section, "VB_DBChecksum",
                              FormatString("%lX", static_cast<unsigned long>(r->DBChecksum)).c_str(), state);
    }
    return 1;
}

int FilList(int kind, _genchan *c, FILE *f) {
    if (f == nullptr)
        return 1;
    _vbusmsgxdcr *r = Rec(c);
    fprintf(f, "    Hard Interface  = %s\n", r->HardInterface);
    if (kind == kCatEcm) {
        fprintf(f, "    Data Base File  = %s\n", r->DataBase);
        fprintf(f, "    D.B. Checksum   = 0x%08lX\n", static_cast<unsigned long>(r->DBChecksum));
    }
    return 1;
}

int BatchKIV(int kind, _genchan *c) {
    _vbusmsgxdcr *r = Rec(c);
    Batch b(c);
    int32_t channel = -1;
    // Bus and bank channels send the whole connector and channel -1. A CAT ECM channel sends its
    // board ID and its channel number.
    std::string connector = c->ConnID;
    if (kind == kCatEcm) {
        char board[QEM_ITEM_ID_SIZE] = {};
        if (!VirtualConnIDParse(109, c->ConnID, board, &channel))
            b.fail("Connector");
        connector = board;
    }
    uint32_t baud = 0;
    _hardinterface *entry = nullptr;
    // For CAT ECM, GetVBusMsgHardIF returns straight away, so the baud rate sent is 0.
    GetVBusMsgHardIF(kind, c, &entry, &baud);
    b.value("MsgType", kind == kCatEcm ? "ASCII" : "Binary");
    // For example, a bus board channel on interface "CAN" gets "VEHBUS_MSG_CAN".
    b.value("MsgClass", kind == kCatEcm ? std::string("CATECM_MSG_CHAN")
                                        : (kind == kVBus ? "VEHBUS_MSG_" : "DIOVBM_MSG_") + std::string(r->HardInterface));
    b.value("Connector", connector);
    b.value("Channel", FormatString("%d", channel));
    b.value("HardInterface", r->HardInterface);
    b.value("BaudRate", FormatString("%lu", static_cast<unsigned long>(baud)));
    return b.commit(false, nullptr, 1.0f);
}

int SetUnAvail(int kind, _genchan *c) {
    int32_t channel = -1;
    _genhard *h = MsgBoard(kind, c, &channel);
    // The board's Avail array is read as a virtual availability record.
    auto *a = h != nullptr ? reinterpret_cast<TVirtAvail *>(h->Avail) : nullptr;
    if (a == nullptr)
        return 1;
    // A bus or bank board has a single message stream flag. A CAT ECM board has one flag per
    // channel, cleared only for an index inside its range.
    if (kind != kCatEcm)
        a->MsgFree = 0;
    else if (a->Free != nullptr && channel >= 0 && channel < a->NumChans)
        a->Free[channel] = 0;
    return 1;
}

int AvailConn(int kind, _genchan *c, int32_t *wellFormed) {
    int32_t dummy = 0;
    if (wellFormed == nullptr)
        wellFormed = &dummy;
    // Bus and bank connectors always count as well-formed, so only their availability is checked.
    if (kind == kVBus) {
        *wellFormed = 1;
        return MatchAvailVBusMsgNetConn(c->Shared, c->NodeName, c->ConnID) ? 1 : 0;
    }
    if (kind == kDioVbm) {
        *wellFormed = 1;
        return MatchAvailDioVbmMsgNetConn(c->Shared, c->NodeName, c->ConnID) ? 1 : 0;
    }
    // A CAT ECM connector that is available counts as well-formed. Otherwise it is well-formed
    // only if it parses, and the result is 0.
    if (MatchAvailVirtualNetConn(c->Shared, "XDMS_CATECM", c->NodeName, c->ConnID)) {
        *wellFormed = 1;
        return 1;
    }
    char board[QEM_ITEM_ID_SIZE] = {};
    int32_t channel = 0;
    *wellFormed = VirtualConnIDParse(109, c->ConnID, board, &channel) ? 1 : 0;
    return 0;
}

int Display(int mode) {
    // Modes 1 to 3 get a not-applicable notice. Every mode returns 0.
    const char *key = mode == 1 ? "TEXT_DVM_NOTAPPL" : mode == 2 ? "TEXT_SCOPE_NOTAPPL" : mode == 3 ? "TEXT_SPECTRUM_NOTAPPL"
                                                                                                      : nullptr;
    if (key != nullptr)
        Notify(QEM_MAIN_WND, T(key), "TEXT_CAP_QEM", kInfo);
    return 0;
}

int GrpEdit(_ptrList *list) {
    const auto *first = list != nullptr ? static_cast<const _genchan *>(list->data) : nullptr;
    const std::string name = first != nullptr ? DisplayName(first) : std::string();
    // Group edits are always refused, and the notice names the first channel's module. An empty
    // list gives an empty name.
    Notify(QEM_MAIN_WND, F("TEXT_NO_GROUP_EDITS", name.c_str()), "TEXT_CAP_QEM", kInfo);
    return 0;
}

} // namespace

QEM_CAPI int XDVBusMsgBldSpecStr(_genchan *c, char *spec) {
    if (c == nullptr || c->XdcrRec == nullptr || spec == nullptr)
        return 0;
    // The spec is only the interface name, written into a buffer taken to hold 256 bytes.
    snprintf(spec, 256, "%s", Rec(c)->HardInterface);
    return 1;
}

// The channel's interface entry on its board and, for a "CAN" or "PWM" interface, its
// baud rate. The rate is the named interface's: the first entry of the board may be
// another interface, whose rate the device would then apply to this one.
QEM_CAPI int GetVBusMsgHardIF(int kind, _genchan *c, _hardinterface **entry, uint32_t *baud) {
    // The outputs are cleared first, so every failure path leaves null and 0.
    if (entry != nullptr)
        *entry = nullptr;
    if (baud != nullptr)
        *baud = 0;
    // CAT ECM channels are not looked up here and return 0.
    if ((kind != kVBus && kind != kDioVbm) || c == nullptr || c->XdcrRec == nullptr)
        return 0;
    int32_t channel = -1;
    _genhard *h = MsgBoard(kind, c, &channel);
    if (h == nullptr || static_cast<_virtmod *>(h->ModRec)->Interfaces == nullptr)
        return 0;
    _hardinterface *e = NamedInterface(h, Rec(c)->HardInterface);
    if (e == nullptr)
        return 0;
    if (entry != nullptr)
        *entry = e;
    if (baud != nullptr && e->Settings != nullptr &&
        (strcmp(e->Name, "CAN") == 0 || strcmp(e->Name, "PWM") == 0)) {
        float rate = 0.0f;
        // The first four bytes of Settings hold the rate as a float. For example, 500000.0 gives
        // 500000, while 0, a negative value, or anything beyond the 32-bit range gives 0.
        memcpy(&rate, e->Settings, sizeof rate);
        *baud = rate > 0.0f && rate < 4294967296.0f ? static_cast<uint32_t>(rate) : 0;
    }
    // Returns 1 once the entry is found, even when no baud rate applies.
    return 1;
}

QEM_CAPI int ChkVBusMsgHardConfig(HWND window, int kind, _genchan *c, int) {
    if (c == nullptr || c->XdcrRec == nullptr)
        return 0;
    _vbusmsgxdcr *r = Rec(c);
    int32_t channel = -1;
    _genhard *h = MsgBoard(kind, c, &channel);
    const _hardinterface *e = NamedInterface(h, r->HardInterface);
    // Shows a message when a window is given. Otherwise it writes a level-4 setup log entry tagged
    // with the profile key.
    auto report = [&](const std::string &text, const char *key) {
        if (window != nullptr)
            Notify(window, text, "TEXT_CAP_QEM", kInfo);
        else
            LogQEMSetupEntry(c->Shared, text.c_str(), 4, nullptr, key);
    };
    if (e == nullptr) {
        report(F("TEXT_GENVIRT_INT_NOCONFIG", r->HardInterface, DisplayName(c).c_str(), FirstID(c)),
               "VB_HardInterface");
        return 0;
    }
    // Bus and bank channels only need their named interface to exist on the board.
    if (kind != kCatEcm)
        return 1;
    const char *hard = XdcrVirtHardNameStr(109);
    const std::string name = hard != nullptr ? hard : "";
    const char *first = e->DBs != nullptr && e->DBs->text != nullptr ? e->DBs->text : "";
    // The CAT ECM interface must list exactly one database, named as the channel's, and its first
    // checksum must equal the stored one.
    if (e->NumDBs != 1 || strcmp(first, r->DataBase) != 0) {
        report(F("TEXT_GENVIRT_BADDBFILE", name.c_str(), r->DataBase, FirstID(c)), "VB_DataBase");
        return 0;
    }
    if (e->Checksums == nullptr || e->Checksums[0] != r->DBChecksum) {
        report(F("TEXT_GENVIRT_BADDBCHKSUM", name.c_str(), r->DataBase, FirstID(c)), "VB_DBChecksum");
        return 0;
    }
    return 1;
}

// Generates one set of entry points per prefix, each forwarding to the shared bodies with its
// kind. Chk4Run checks interactively, ChkLoadX only logs, and CheckRate always returns 1.
#define VBUSMSG_TYPE(P, KIND)                                                                                          \
    QEM_CAPI int32_t P##Init(_genchan *c) { return Init(KIND, c); }                                                  \
    QEM_CAPI int32_t P##Copy(_genchan *source, _genchan *target, int32_t) {                                         \
        return CopyRecord(source, target, sizeof(_vbusmsgxdcr)) ? 1 : 0;                                             \
    }                                                                                                                \
    QEM_CAPI int32_t P##Destroy(_genchan *c) {                                                                       \
        FreeRecord(c);                                                                                               \
        return 1;                                                                                                    \
    }                                                                                                                \
    QEM_CAPI int32_t P##Load(_genchan *c, TQEMReadProfileState *s, int32_t) { return Load(KIND, c, s); }             \
    QEM_CAPI int32_t P##Save(_genchan *c, TQEMWriteProfileState *s) { return Save(KIND, c, s); }                     \
    QEM_CAPI int32_t P##FilList(_genchan *c, FILE *f) { return FilList(KIND, c, f); }                                \
    QEM_CAPI int32_t P##BatchKIV(_genchan *c) { return BatchKIV(KIND, c); }                                          \
    QEM_CAPI int32_t P##SetUnAvail(_genchan *c) { return SetUnAvail(KIND, c); }                                      \
    QEM_CAPI int32_t P##AvailConn(_genchan *c, int32_t *wellFormed) { return AvailConn(KIND, c, wellFormed); }      \
    QEM_CAPI int32_t P##Chk4Run(_genchan *c) { return ChkVBusMsgHardConfig(QEM_MAIN_WND, KIND, c, 0); }            \
    QEM_CAPI int32_t P##ChkLoadX(_genchan *c) { return ChkVBusMsgHardConfig(nullptr, KIND, c, 0); }                \
    QEM_CAPI int32_t P##CheckRate(_genchan *) { return 1; }                                                          \
    QEM_CAPI int32_t P##Display(_genchan *, _netnode *, long, int32_t mode, float, int32_t) { return Display(mode); } \
    QEM_CAPI int32_t P##GrpEdit(_ptrList *list) { return GrpEdit(list); }

// Three instantiations, one per prefix, each passing its own kind to every shared body.
VBUSMSG_TYPE(XDVBUSMSG, kVBus)
VBUSMSG_TYPE(XDDIOVBMMSG, kDioVbm)
VBUSMSG_TYPE(XDCATECMMSG, kCatEcm)
