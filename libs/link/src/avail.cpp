// Free connectors of the setup's boards: what the availability arrays of the hardware
// table say is present and used by no channel or data mode. Nothing here talks to a
// device; the arrays are kept current by the utility library's list upkeep.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "kivboards.h"
#include "qem_hardmods.h"
#include "qem_xdcrrecs.h"
#include "shared_tables.h"

using namespace kivlink;

namespace {

// One free connector: the node name of its board and the connector ID that add forms from the
// board ID and a suffix. A Found keeps them in hardware table order, and both next and
// AvailNetConnReOrder rely on that order.
struct Conn {
    std::string node, connector;
};
using Found = std::vector<Conn>;

// Both strings must be non-null to compare equal. A null kind, prefix or table entry therefore
// never matches, and the search that depends on it finds nothing.
bool is(const char *a, const char *b) { return a != nullptr && b != nullptr && strcmp(a, b) == 0; }

// Calls f on every board of the table with the prefix and an availability array.
template <typename F> void eachBoard(TSharedGlobal *shared, const char *prefix, F f) {
    for (int32_t i = 0; i < hardCount(shared); ++i) {
        _genhard *h = hardItem(shared, i);
        // Because of this filter, the callbacks below index h->Avail without checking it, and null
        // table items never reach them.
        if (h != nullptr && h->Avail != nullptr && is(h->Prefix, prefix)) f(h);
    }
}

// Nonzero entries mean free, so a data mode needs every one of the n entries from index from
// onward. allFree(a, 8, 10) checks a[8] through a[17], and n of zero gives true.
bool allFree(const int32_t *a, int from, int n) {
    for (int i = from; i < from + n; ++i)
        if (a[i] == 0) return false;
    return true;
}

void add(Found &out, const _genhard *h, const char *suffix) {
    // snprintf cuts the ID at 63 characters; board "MP1" with suffix ".c03" gives "MP1.c03".
    char conn[64];
    snprintf(conn, sizeof conn, "%s%s", h->BoardID, suffix);
    out.push_back({h->NodeName, conn});
}

std::string fmt(const char *format, int n) {
    // Only short suffixes fit the 32-byte buffer: fmt(".c%02d", 3) gives ".c03" and fmt(".v%03d",
    // 12) gives ".v012".
    char s[32];
    snprintf(s, sizeof s, format, n);
    return s;
}

// The processor board's array holds counters in entries 0-7, the input data mode's bits in 8-17
// and the output data mode's bits in 18-27. A kind other than the three compared below finds
// nothing, and mode matters only for counters.
Found mpb(TSharedGlobal *shared, const char *kind, int mode) {
    Found out;
    eachBoard(shared, "MS_MPB", [&](const _genhard *h) {
        const int32_t *a = h->Avail;
        if (is(kind, "XDMS_DIGPC")) {
            // With a[2] and a[3] both free the result is ".c03"; if only one of a pair is free,
            // the pair is skipped.
            if (mode == 3) {
                // Duty cycle takes a pair of neighbouring counters, named by the odd one.
                for (int i = 0; i < 8; i += 2)
                    if (a[i] != 0 && a[i + 1] != 0) add(out, h, fmt(".c%02d", i + 1).c_str());
            } else {
                // Any other counter mode takes single counters, so a free a[7] gives ".c08".
                for (int i = 0; i < 8; ++i)
                    if (a[i] != 0) add(out, h, fmt(".c%02d", i + 1).c_str());
            }
        } else if (is(kind, "XDMS_DIGBWI")) {
            // One ".bwi" entry per board, and only when all ten input bits are free.
            if (allFree(a, 8, 10)) add(out, h, ".bwi");
        } else if (is(kind, "MS_DIGBWO")) {
            // Same rule for the ten output bits in entries 18-27, named ".bwo".
            if (allFree(a, 18, 10)) add(out, h, ".bwo");
        }
    });
    return out;
}

// The DIO board's array has three banks of 26 entries. Within a bank, 0-5 are counters, 6-17 the
// input bits and 18-25 the output bits, so bank 2 starts at entry 52.
Found dio(TSharedGlobal *shared, const char *kind) {
    Found out;
    eachBoard(shared, "MS_DIO", [&](const _genhard *h) {
        const int32_t *a = h->Avail;
        for (int b = 0; b < 3; ++b) {
            const int base = b * 26;
            char suffix[KIV_CONNID_SIZE];
            if (is(kind, "XDMS_DIOPC")) {
                for (int i = 0; i < 6; ++i)
                    if (a[base + i] != 0) {
                        // FormDIOXdcrBankSuffix builds the name from bank and index. Its first
                        // argument differs per kind, so counters, input modes and output modes get
                        // different suffix forms.
                        FormDIOXdcrBankSuffix(115, b, i, suffix);
                        add(out, h, suffix);
                    }
            } else if (is(kind, "XDMS_DIOBWI")) {
                // A bank yields one input data mode only if all 12 of its input bits are free, and
                // one output data mode only with all 8 output bits free.
                if (allFree(a, base + 6, 12)) {
                    FormDIOXdcrBankSuffix(114, b, 0, suffix);
                    add(out, h, suffix);
                }
            } else if (is(kind, "MS_DIOBWO")) {
                if (allFree(a, base + 18, 8)) {
                    FormDIOXdcrBankSuffix(116, b, 0, suffix);
                    add(out, h, suffix);
                }
            }
        }
    });
    return out;
}

int udbOutputBits(const _genhard *h) {
    // The output data mode spans 16 bits when the module record reports daughter board 1.
    // Otherwise it spans 8, including when the board has no module record.
    const auto *m = static_cast<const _udbmod *>(h->ModRec);
    return m != nullptr && m->DaughterBoard == 1 ? 16 : 8;
}

// connectorKind picks the range of the UDB array: 3 takes entries 32-47 named ".qd", 1 takes
// entries 48-79 named ".di", and any other value takes entries 0-31 named ".pc". Output data modes
// use the entries from 80 on.
Found udb(TSharedGlobal *shared, const char *kind, int connectorKind) {
    Found out;
    eachBoard(shared, "MS_UDB", [&](const _genhard *h) {
        const int32_t *a = h->Avail;
        if (is(kind, "XDMS_UDBIN")) {
            if (connectorKind == 3) {
                for (int i = 0; i < 16; ++i)
                    if (a[32 + i] != 0) add(out, h, fmt(".qd%02d", i + 1).c_str());
            } else {
                const int base = connectorKind == 1 ? 48 : 0;
                for (int i = 0; i < 32; ++i)
                    if (a[base + i] != 0) {
                        char suffix[16];
                        // Two entries share one number and are told apart by A or B: i = 0 gives
                        // ".pc01A" and i = 5 gives ".pc03B".
                        snprintf(suffix, sizeof suffix, "%s%02d%c", connectorKind == 1 ? ".di" : ".pc", i / 2 + 1,
                                 'A' + i % 2);
                        add(out, h, suffix);
                    }
            }
        } else if (is(kind, "MS_UDBBWO")) {
            // Entries 80-95 are checked with a daughter board, 80-87 without.
            if (allFree(a, 80, udbOutputBits(h))) add(out, h, ".bwo");
        }
    });
    return out;
}

// The analog and thermocouple boards: one entry per connector.
Found plain(TSharedGlobal *shared, const char *prefix) {
    Found out;
    const bool stdtc = is(prefix, "MS_STDTC");
    // Low-level and isolated thermocouple boards have 8 connectors and standard thermocouple
    // boards 32. Every other prefix, high-level and bridge among them, has 16.
    const int n = is(prefix, "MS_LOLEV") || is(prefix, "MS_ISOTC") ? 8 : stdtc ? 32 : 16;
    // Isolated thermocouple connectors are named ".t01" onward. Standard thermocouple names come
    // from FormStdTCXdcrBankSuffix, and all others are ".c01" onward.
    const char *format = is(prefix, "MS_ISOTC") ? ".t%02d" : ".c%02d";
    eachBoard(shared, prefix, [&](const _genhard *h) {
        for (int i = 0; i < n; ++i) {
            if (h->Avail[i] == 0) continue;
            char suffix[KIV_CONNID_SIZE];
            if (stdtc) FormStdTCXdcrBankSuffix(i, suffix);
            else snprintf(suffix, sizeof suffix, format, i + 1);
            add(out, h, suffix);
        }
    });
    return out;
}

int smartTypeOf(const _genhard *h, int i) {
    const auto *m = static_cast<const _hlssmod *>(h->ModRec);
    // A board without a module record counts every channel as smart type 0.
    return m != nullptr ? m->SmartType[i] : 0;
}

// KIV_SMART_WITH accepts any nonzero smart type, KIV_SMART_WITHOUT only 0, and KIV_SMART_ANY all.
// Any other filter value is itself a smart type that must match exactly.
bool passes(int filter, int type) {
    switch (filter) {
    case KIV_SMART_WITH: return type != 0;
    case KIV_SMART_WITHOUT: return type == 0;
    case KIV_SMART_ANY: return true;
    default: return type == filter;
    }
}

// Each of the 16 channels of every high-level smart board is listed when free and when its smart
// type passes the filter, in board then channel order.
Found hlss(TSharedGlobal *shared, int filter) {
    Found out;
    eachBoard(shared, "MS_HLSS", [&](const _genhard *h) {
        for (int i = 0; i < 16; ++i)
            if (h->Avail[i] != 0 && passes(filter, smartTypeOf(h, i))) add(out, h, fmt(".c%02d", i + 1).c_str());
    });
    return out;
}

// The availability pointer is reinterpreted, so this is meaningful only for boards whose Avail
// points at a TVirtAvail; callers pick those boards by module kind.
const TVirtAvail *virtAvail(const _genhard *h) { return reinterpret_cast<const TVirtAvail *>(h->Avail); }

int virtChannels(const TVirtAvail *v) {
    if (v->Free == nullptr || v->NumChans < 0) return 0;
    // No free array or a negative count gives no channels. The count is capped at 254, so a board
    // reporting 300 channels lists at most ".v001" to ".v254".
    return v->NumChans > 254 ? 254 : v->NumChans;
}

// The board ID part of a module connector ("VB1.v001" or the bare "VB1").
std::string boardPart(const char *connector) {
    // Everything before the first point is the board ID; a connector without a point is taken
    // whole.
    const char *point = strchr(connector, '.');
    return point != nullptr ? std::string(connector, static_cast<size_t>(point - connector)) : std::string(connector);
}

Found virt(TSharedGlobal *shared, const char *moduleType, const char *node, const char *moduleConnector) {
    Found out;
    // With both node and module connector given, only that one board is searched; with either
    // null, every board of the kind is.
    const bool one = node != nullptr && moduleConnector != nullptr;
    const std::string board = one ? boardPart(moduleConnector) : std::string();
    eachBoard(shared, moduleType, [&](const _genhard *h) {
        if (one && (strcmp(h->NodeName, node) != 0 || board != h->BoardID)) return;
        const TVirtAvail *v = virtAvail(h);
        // Channels are named with three digits counted from 1, so i = 6 gives ".v007".
        for (int i = 0; i < virtChannels(v); ++i)
            if (v->Free[i] != 0) add(out, h, fmt(".v%03d", i + 1).c_str());
    });
    return out;
}

// Message connectors are whole boards: one entry per board whose TVirtAvail reports a free message
// slot, named by the bare board ID.
Found messages(TSharedGlobal *shared, const char *moduleType, int requireInterfaces) {
    Found out;
    eachBoard(shared, moduleType, [&](const _genhard *h) {
        if (virtAvail(h)->MsgFree == 0) return;
        const auto *m = static_cast<const _virtmod *>(h->ModRec);
        // With requireInterfaces set, a board also needs a module record with a positive interface
        // count and a non-null interface array.
        if (requireInterfaces && (m == nullptr || m->NumInterfaces <= 0 || m->Interfaces == nullptr)) return;
        out.push_back({h->NodeName, h->BoardID});
    });
    return out;
}

// Only the first found connector is reported, in table order. With none, both outputs become empty
// strings and 0 is returned. Buffers must hold KIV_NETCONNID_SIZE and KIV_CONNID_SIZE bytes, the
// sizes snprintf truncates to.
int next(const Found &f, char *node, char *connector) {
    if (f.empty()) {
        if (node != nullptr) node[0] = '\0';
        if (connector != nullptr) connector[0] = '\0';
        return 0;
    }
    if (node != nullptr) snprintf(node, KIV_NETCONNID_SIZE, "%s", f[0].node.c_str());
    if (connector != nullptr) snprintf(connector, KIV_CONNID_SIZE, "%s", f[0].connector.c_str());
    return 1;
}

// Each connector becomes one network connection ID from FormNetworkConnID. The returned list
// belongs to the caller; listed frees it with TStrListDest after copying.
_tstrList *toList(const Found &f) {
    _tstrList *l = nullptr;
    for (const Conn &c : f) {
        char id[KIV_NETCONNID_SIZE];
        FormNetworkConnID(c.node.c_str(), c.connector.c_str(), id);
        TStrListAdd(&l, id);
    }
    return l;
}

// Returns the number of connectors found and appends them to *list after the rotation by
// AvailNetConnReOrder; *list is not cleared first. A null list returns 0, though the search has
// already run.
int listed(const Found &f, _tstrList **list, const char *node, const char *connector) {
    if (list == nullptr) return 0;
    _tstrList *found = toList(f);
    const int n = static_cast<int>(f.size());
    AvailNetConnReOrder(n, found, list, node, connector);
    TStrListDest(&found);
    return n;
}

// Node and connector must equal an entry exactly, so "CP1.v3" differs from "CP1.v003". A null
// argument gives 0.
int match(const Found &f, const char *node, const char *connector) {
    if (node == nullptr || connector == nullptr) return 0;
    for (const Conn &c : f)
        if (c.node == node && c.connector == connector) return 1;
    return 0;
}

// Maps a channel's transducer prefix to the module kind whose boards hold its connectors; an
// unknown prefix gives null.
const char *virtualModuleOf(const char *xdcrPrefix) {
    static const char *const pairs[][2] = {{"XDMS_VBUS", "MS_VBUS"},     {"XDMS_MPBSER", "MS_MPBSER"},
                                           {"XDMS_DIOGPS", "MS_DIOGPS"}, {"XDMS_CATPCM", "MS_CATPCM"},
                                           {"XDMS_CATECM", "MS_CATECM"}, {"XDMS_DIOVBB", "MS_DIOVBB"}};
    for (const auto &p : pairs)
        if (is(xdcrPrefix, p[0])) return p[1];
    return nullptr;
}

// Only these kinds carry a TVirtAvail behind their availability pointer.
bool isVirtualModule(const char *prefix) {
    for (const char *m : {"MS_VBUS", "MS_MPBSER", "MS_DIOGPS", "MS_CATPCM", "MS_CATECM", "MS_DIOVBB"})
        if (is(prefix, m)) return true;
    return false;
}

} // namespace

// Appends found to *list rotated so that the entry after the channel's own connector comes first
// and the entries before it wrap to the end. The order is left as found when the connector is null
// or fewer than two entries exist.
void AvailNetConnReOrder(int count, _tstrList *found, _tstrList **list, const char *node, const char *connector) {
    if (list == nullptr) return;
    int p = -1;
    if (connector != nullptr && count > 1) {
        // Pass 1 looks on the channel's own node for the first connector sorting after the given
        // one. If there is none, pass 2 takes the first such connector on any node. "First" means
        // first in table order, not necessarily the smallest greater one.
        for (int pass = 1; pass <= 2 && p < 0; ++pass) {
            int i = 0;
            for (_tstrList *e = found; e != nullptr; e = e->next, ++i) {
                char n[KIV_NETCONNID_SIZE], c[KIV_CONNID_SIZE];
                NetworkConnIDParse(e->text, n, c);
                if (pass == 1 && (node == nullptr || strcmp(n, node) != 0)) continue;
                // Byte comparison works because numbers are zero-padded: ".c10" sorts after
                // ".c09".
                if (strcmp(c, connector) > 0) {
                    p = i;
                    break;
                }
            }
        }
    }
    // Example: found MP1.c01, MP1.c02, MP1.c05 with connector "MP1.c03" on the same node gives p =
    // 2, so *list receives MP1.c05, MP1.c01, MP1.c02. With no greater connector anywhere, p stays
    // -1, becomes 0 and the order is unchanged.
    if (p < 0) p = 0;
    int i = 0;
    for (_tstrList *e = found; e != nullptr; e = e->next, ++i)
        if (i >= p) TStrListAdd(list, e->text);
    i = 0;
    for (_tstrList *e = found; e != nullptr && i < p; e = e->next, ++i)
        TStrListAdd(list, e->text);
}

// The NextAvail functions report only the first free connector of a kind, through next.
int NextAvailMpbDigNetConn(TSharedGlobal *shared, const char *kind, int mode, char *node, char *connector) {
    return next(mpb(shared, kind, mode), node, connector);
}
int NextAvailDioDigNetConn(TSharedGlobal *shared, const char *kind, char *node, char *connector) {
    return next(dio(shared, kind), node, connector);
}
int NextAvailUdbDigNetConn(TSharedGlobal *shared, const char *kind, int mode, char *node, char *connector) {
    // The transducer mode is first mapped to a range of the UDB array, 0 to 3.
    return next(udb(shared, kind, UdbInDevArrIdxFromXdcrMode(mode)), node, connector);
}
int NextAvailHiLevNetConn(TSharedGlobal *shared, char *node, char *connector) {
    return next(plain(shared, "MS_HILEV"), node, connector);
}
int NextAvailBridgeNetConn(TSharedGlobal *shared, char *node, char *connector) {
    return next(plain(shared, "MS_BRIDGE"), node, connector);
}
int NextAvailLoLevNetConn(TSharedGlobal *shared, char *node, char *connector) {
    return next(plain(shared, "MS_LOLEV"), node, connector);
}
int NextAvailIsoTCNetConn(TSharedGlobal *shared, char *node, char *connector) {
    return next(plain(shared, "MS_ISOTC"), node, connector);
}
int NextAvailStdTCNetConn(TSharedGlobal *shared, char *node, char *connector) {
    return next(plain(shared, "MS_STDTC"), node, connector);
}
int NextAvailHlssNetConn(int smartFilter, TSharedGlobal *shared, char *node, char *connector) {
    return next(hlss(shared, smartFilter), node, connector);
}
int NextAvailVBusMsgNetConn(int requireInterfaces, TSharedGlobal *shared, char *node, char *connector) {
    return next(messages(shared, "MS_VBUS", requireInterfaces), node, connector);
}
int NextAvailDioVbmMsgNetConn(int requireInterfaces, TSharedGlobal *shared, char *node, char *connector) {
    return next(messages(shared, "MS_DIOVBB", requireInterfaces), node, connector);
}

// Only the three output data modes are checked; any other type returns 0 and leaves node and
// connector as they were. mpb ignores mode for output data modes, so 0 is passed.
int ChkKIVAvailDMNetConn(TSharedGlobal *shared, const char *dataModeType, char *node, char *connector) {
    if (is(dataModeType, "MS_DIGBWO")) return NextAvailMpbDigNetConn(shared, "MS_DIGBWO", 0, node, connector);
    if (is(dataModeType, "MS_DIOBWO")) return NextAvailDioDigNetConn(shared, "MS_DIOBWO", node, connector);
    if (is(dataModeType, "MS_UDBBWO")) return NextAvailUdbDigNetConn(shared, "MS_UDBBWO", 0, node, connector);
    return 0;
}

// The ListAvail functions return the count found and append the connectors to *list, starting
// after the given node and connector.
int ListAvailMpbDigNetConn(TSharedGlobal *shared, const char *kind, int mode, _tstrList **list, const char *node,
                           const char *connector) {
    return listed(mpb(shared, kind, mode), list, node, connector);
}
int ListAvailDioDigNetConn(TSharedGlobal *shared, const char *kind, _tstrList **list, const char *node,
                           const char *connector) {
    return listed(dio(shared, kind), list, node, connector);
}
int ListAvailDioDigPCModeNetConn(const _genchan *channel, _tstrList **list) {
    if (channel == nullptr) return 0;
    // The channel's own node and connector steer the rotation, so the counters after its current
    // one come first.
    return ListAvailDioDigNetConn(channel->Shared, "XDMS_DIOPC", list, channel->NodeName, channel->ConnID);
}
int ListAvailUdbDigNetConn(TSharedGlobal *shared, const char *kind, int connectorKind, _tstrList **list,
                           const char *node, const char *connector) {
    return listed(udb(shared, kind, connectorKind), list, node, connector);
}
int ListAvailHiLevNetConn(TSharedGlobal *shared, _tstrList **list, const char *node, const char *connector) {
    return listed(plain(shared, "MS_HILEV"), list, node, connector);
}
int ListAvailBridgeNetConn(TSharedGlobal *shared, _tstrList **list, const char *node, const char *connector) {
    return listed(plain(shared, "MS_BRIDGE"), list, node, connector);
}
int ListAvailLoLevNetConn(TSharedGlobal *shared, _tstrList **list, const char *node, const char *connector) {
    return listed(plain(shared, "MS_LOLEV"), list, node, connector);
}
int ListAvailIsoTCNetConn(TSharedGlobal *shared, _tstrList **list, const char *node, const char *connector) {
    return listed(plain(shared, "MS_ISOTC"), list, node, connector);
}
int ListAvailStdTCNetConn(TSharedGlobal *shared, _tstrList **list, const char *node, const char *connector) {
    return listed(plain(shared, "MS_STDTC"), list, node, connector);
}
int ListAvailHlssNetConn(int smartFilter, TSharedGlobal *shared, _tstrList **list, const char *node,
                         const char *connector) {
    return listed(hlss(shared, smartFilter), list, node, connector);
}
int ListAvailVirtualNetConn(TSharedGlobal *shared, const char *moduleType, _tstrList **list, const char *node,
                            const char *moduleConnector) {
    // Null node and connector mean no rotation: the list stays in table order.
    return listed(virt(shared, moduleType, node, moduleConnector), list, nullptr, nullptr);
}

// Only the first board with this node and board ID whose kind is a virtual module is searched; the
// loop stops there.
int ListAvailVirtualDBNetConn(TSharedGlobal *shared, int limitFlag, int limit, const int32_t *wanted,
                              const char *node, const char *board, _tstrList **list, const char *chanNode,
                              const char *chanConnector) {
    Found out;
    if (node == nullptr || board == nullptr) return 0;
    for (int32_t b = 0; b < hardCount(shared); ++b) {
        const _genhard *h = hardItem(shared, b);
        if (h == nullptr || h->Avail == nullptr || strcmp(h->NodeName, node) != 0 || strcmp(h->BoardID, board) != 0 ||
            !isVirtualModule(h->Prefix))
            continue;
        const TVirtAvail *v = virtAvail(h);
        int n = virtChannels(v);
        // With limitFlag, a null wanted array lists nothing. Otherwise channels past limit are
        // dropped, and channel i also needs wanted[i] nonzero. Example: limit 4, wanted {0, 1, 1,
        // 0} and all channels free gives ".v002" and ".v003".
        if (limitFlag) {
            if (wanted == nullptr) break;
            if (limit < n) n = limit;
        }
        for (int i = 0; i < n; ++i)
            if (v->Free[i] != 0 && (!limitFlag || wanted[i] != 0)) add(out, h, fmt(".v%03d", i + 1).c_str());
        break;
    }
    return listed(out, list, chanNode, chanConnector);
}

int ListAvailVBusMsgNetConn(int requireInterfaces, TSharedGlobal *shared, _tstrList **list, const char *node,
                            const char *connector) {
    return listed(messages(shared, "MS_VBUS", requireInterfaces), list, node, connector);
}
int ListAvailDioVbmMsgNetConn(int requireInterfaces, TSharedGlobal *shared, _tstrList **list, const char *node,
                              const char *connector) {
    return listed(messages(shared, "MS_DIOVBB", requireInterfaces), list, node, connector);
}

int MatchAvailHiLevNetConn(TSharedGlobal *shared, const char *node, const char *connector) {
    return match(plain(shared, "MS_HILEV"), node, connector);
}
int MatchAvailLoLevNetConn(TSharedGlobal *shared, const char *node, const char *connector) {
    return match(plain(shared, "MS_LOLEV"), node, connector);
}
int MatchAvailBridgeNetConn(TSharedGlobal *shared, const char *node, const char *connector) {
    return match(plain(shared, "MS_BRIDGE"), node, connector);
}
int MatchAvailIsoTCNetConn(TSharedGlobal *shared, const char *node, const char *connector) {
    return match(plain(shared, "MS_ISOTC"), node, connector);
}
int MatchAvailStdTCNetConn(TSharedGlobal *shared, const char *node, const char *connector) {
    return match(plain(shared, "MS_STDTC"), node, connector);
}
// Matching message connectors ignores interfaces: requireInterfaces is 0.
int MatchAvailVBusMsgNetConn(TSharedGlobal *shared, const char *node, const char *connector) {
    return match(messages(shared, "MS_VBUS", 0), node, connector);
}
int MatchAvailDioVbmMsgNetConn(TSharedGlobal *shared, const char *node, const char *connector) {
    return match(messages(shared, "MS_DIOVBB", 0), node, connector);
}
int MatchAvailHlssNetConn(int smartFilter, TSharedGlobal *shared, const char *node, const char *connector) {
    return match(hlss(shared, smartFilter), node, connector);
}
int MatchAvailMpbDigNetConn(TSharedGlobal *shared, const char *kind, int mode, const char *node,
                            const char *connector) {
    return match(mpb(shared, kind, mode), node, connector);
}
int MatchAvailDioDigNetConn(TSharedGlobal *shared, const char *kind, const char *node, const char *connector) {
    return match(dio(shared, kind), node, connector);
}
int MatchAvailUdbDigNetConn(TSharedGlobal *shared, const char *kind, int connectorKind, const char *node,
                            const char *connector) {
    return match(udb(shared, kind, connectorKind), node, connector);
}
int MatchAvailVirtualNetConn(TSharedGlobal *shared, const char *xdcrPrefix, const char *node, const char *connector) {
    const char *module = virtualModuleOf(xdcrPrefix);
    if (module == nullptr) return 0;
    // The free list names every channel with three digits, while only vehicle-bus
    // channels are rewritten that way when a setup is read: "CP1.v3" of a serial or CAT
    // channel is the same connector as "CP1.v003".
    char board[KIV_CONNID_SIZE] = {}, normal[KIV_CONNID_SIZE] = {};
    int32_t channel = -1;
    // VirtualConnIDParse is given 108 for CAT PCM connectors and 107 for the other kinds.
    const int code = strcmp(module, "MS_CATPCM") == 0 ? 108 : 107;
    // When the parse fails, the connector is compared as given.
    if (connector != nullptr && VirtualConnIDParse(code, connector, board, &channel)) {
        FormVirtualConnID(board, channel, normal);
        connector = normal;
    }
    // Every board of the kind is searched, so the node only counts in the final comparison.
    return match(virt(shared, module, nullptr, nullptr), node, connector);
}

// Mode 1 maps to the ".di" entries and mode 6 to the ".qd" entries. Modes 2-5 (result 2) and any
// unlisted mode (result 0) both land on the ".pc" entries.
int UdbInDevArrIdxFromXdcrMode(int mode) {
    if (mode == 1) return 1;
    if (mode >= 2 && mode <= 5) return 2;
    if (mode == 6) return 3;
    return 0;
}

namespace {

// The smart-module copies of an XDMS_HLSS channel with smart module type t.
int smartCopies(TSharedGlobal *shared, const _genchan *channel, int t, _tstrList **list) {
    const auto *rec = static_cast<const _hlssxdcr *>(channel->XdcrRec);
    int32_t bt = 0, udOwn = 0;
    float resOwn = 0;
    // The channel's own serial number gives the values that copies must match; s is the smart type
    // at its current connector.
    ParseSmartBridgeSN(rec->SmartModSN, &bt, &udOwn, &resOwn);
    const int s = GetHlssSmartTypeFromNetConnID(shared, channel->NodeName, channel->ConnID);
    // Bridge parameters are read only for smart types 1-4, and bridge type 3 also requires an
    // equal resistance value.
    const auto *bridge = t >= 1 && t <= 4 ? static_cast<const _smartbridgeparms *>(rec->SmartParms) : nullptr;
    const bool quarter = bridge != nullptr && bridge->BridgeType == 3;
    Found out;
    eachBoard(shared, "MS_HLSS", [&](const _genhard *h) {
        const auto *m = static_cast<const _hlssmod *>(h->ModRec);
        if (m == nullptr) return;
        for (int i = 0; i < 16; ++i) {
            if (h->Avail[i] == 0 || m->SmartType[i] != t || m->Smart[i] == nullptr) continue;
            int32_t type = 0, ud = 0;
            float res = 0;
            ParseSmartBridgeSN(m->Smart[i]->SerialNum, &type, &ud, &res);
            // When the current connector's smart type is outside 1-3, any free channel of type t
            // with a smart record is a copy. Otherwise the parsed ud value must match, and for
            // type 3 bridges the resistance must match too, compared as exact floats.
            const bool ok = (s < 1 || s > 3) || (ud == udOwn && (!quarter || res == resOwn));
            if (ok) add(out, h, fmt(".c%02d", i + 1).c_str());
        }
    });
    return listed(out, list, channel->NodeName, channel->ConnID);
}

} // namespace

// Returns -1 for these prefixes without searching. The other kinds count their copies from the
// free connectors of their kind, rotated around the channel's connector.
int GetNetXdcrMaxCopies(TSharedGlobal *shared, const _genchan *channel, _tstrList **list, int defaultCount) {
    if (channel == nullptr || channel->Prefix == nullptr) return 0;
    const char *p = channel->Prefix;
    static const char *const unlimited[] = {"XDMS_DIGBWI", "XDMS_DIOBWI", "XDMS_VBUS",   "XDMS_DIOVBB",
                                            "XDMS_MPBSER", "XDMS_DIOGPS", "XDMS_CATPCM", "XDMS_CATECM",
                                            "XDCATECMMSG", "XDVBUSMSG",   "XDDIOVBMMSG"};
    for (const char *u : unlimited)
        if (is(p, u)) return -1;
    const char *node = channel->NodeName, *conn = channel->ConnID;
    if (is(p, "XDMS_DIGPC")) {
        const auto *rec = static_cast<const _digpcxdcr *>(channel->XdcrRec);
        // XdcrMode from the record decides between single counters and pairs; without a record,
        // mode 0 takes single counters.
        return ListAvailMpbDigNetConn(shared, "XDMS_DIGPC", rec != nullptr ? rec->XdcrMode : 0, list, node, conn);
    }
    if (is(p, "XDMS_DIOPC")) return ListAvailDioDigPCModeNetConn(channel, list);
    if (is(p, "XDMS_UDBIN")) {
        char board[KIV_CONNID_SIZE];
        int32_t kind = 0, index = 0;
        // The connector kind comes from the channel's own connector ID. The parse result is not
        // checked, so kind stays 0, the ".pc" range, when parsing fails.
        UdbDigConnIDParse(conn, board, &kind, &index);
        return ListAvailUdbDigNetConn(shared, "XDMS_UDBIN", kind, list, node, conn);
    }
    if (is(p, "XDMS_HILEV")) return ListAvailHiLevNetConn(shared, list, node, conn);
    if (is(p, "XDMS_BRIDGE")) return ListAvailBridgeNetConn(shared, list, node, conn);
    if (is(p, "XDMS_LOLEV")) return ListAvailLoLevNetConn(shared, list, node, conn);
    if (is(p, "XDMS_ISOTC")) return ListAvailIsoTCNetConn(shared, list, node, conn);
    if (is(p, "XDMS_STDTC")) return ListAvailStdTCNetConn(shared, list, node, conn);
    if (is(p, "XDMS_HLSS")) {
        // A channel with a smart mode counts only the channels that pass smartCopies for the same
        // smart type; without one, only channels with no smart module count.
        const int t = GetSmartTypeFromChanMode(channel);
        if (t != 0) return smartCopies(shared, channel, t, list);
        return ListAvailHlssNetConn(KIV_SMART_WITHOUT, shared, list, node, conn);
    }
    // Simulated channels and message channels get the caller's default; every other prefix gives
    // 0.
    if (is(p, "XDSIMFG") || is(p, "XDSIMFIL")) return defaultCount;
    return channel->IsMessage != 0 ? defaultCount : 0;
}

namespace {

int connIDExists(const char *id, const ConnTable &t) {
    if (id == nullptr || t.nodes == nullptr || t.conns == nullptr) return 0;
    // Forms each table entry's network connection ID and compares it exactly, from the last entry
    // back. A null ID or null table arrays give 0.
    for (int32_t i = t.count - 1; i >= 0; --i) {
        char formed[KIV_NETCONNID_SIZE];
        FormNetworkConnID(t.nodes[i], t.conns[i], formed);
        if (strcmp(formed, id) == 0) return 1;
    }
    return 0;
}

} // namespace

// Input IDs are looked up in the channel connection table; a null shared pointer gives 0.
int InNetConnIDExists(const char *netConnID, TSharedGlobal *shared) {
    return shared != nullptr ? connIDExists(netConnID, chanConnTable(shared)) : 0;
}
// Output IDs are looked up in the data connection table instead.
int OutNetConnIDExists(const char *netConnID, TSharedGlobal *shared) {
    return shared != nullptr ? connIDExists(netConnID, dataConnTable(shared)) : 0;
}
