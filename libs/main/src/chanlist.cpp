// The transducer channel list's listing, batch script lines, connector checks,
// verifications, filter and shunt collection, and the display and calibration forwards.
#include <climits>

#include "main_internal.h"
#include "qem_filters.h"
#include "qemids.h"
#include "qemlookup.h"
#include "qempcfile.h"

using namespace qemmain;

// Looks up an entry in the library of the first channel module, or with a null library when no
// module is loaded. The callers handle a null result themselves.
FARPROC qemmain::chanLibEntry(const char *name) {
    HINSTANCE lib = (SharedGlobal.ChanMods != nullptr && SharedGlobal.NumChanMods > 0) ? SharedGlobal.ChanMods[0].lib
                                                                                        : nullptr;
    return GetProcAddressW(lib, name);
}

namespace {

// Names one operation of the channel's type by module table, type index, prefix and operation
// name, for findOp and callOp to resolve.
OpRef chanOp(const _genchan *c, const char *op) {
    return {SharedGlobal.ChanMods, SharedGlobal.NumChanMods, c->TypeIdx, c->Prefix, op};
}

// A null prefix matches nothing.
bool prefixIs(const _genchan *c, const char *p) { return c->Prefix != nullptr && strcmp(c->Prefix, p) == 0; }
bool prefixIn(const _genchan *c, std::initializer_list<const char *> ps) {
    for (const char *p : ps)
        if (prefixIs(c, p))
            return true;
    return false;
}

// Bus message channels name their bus board only: no availability check.
bool busMessage(const _genchan *c) { return prefixIn(c, {"XDVBUSMSG", "XDDIOVBMMSG"}); }

// The first output ID, with ",.." added when there are more. IDs {"T1","T2"} give "T1,..". A
// channel with no IDs gives an empty label.
std::string chanLabel(const _genchan *c) {
    std::string l = (c->NumIDs > 0 && c->IDs != nullptr) ? c->IDs[0] : "";
    if (c->NumIDs > 1)
        l += ",..";
    return l;
}

const char *firstId(const _genchan *c) { return (c->NumIDs > 0 && c->IDs != nullptr) ? c->IDs[0] : ""; }

// A type index outside the module table gives an empty name.
const char *typeName(const _genchan *c) {
    const TSharedGlobal &g = SharedGlobal;
    return (c->TypeIdx >= 0 && c->TypeIdx < g.NumChanMods) ? g.ChanMods[c->TypeIdx].name : "";
}

void refuseNotApplicable(const char *key) { tell(msg(key), QEM_ICON_INFORMATION, QEM_BUTTONS_OK); }

// Kind 1 is the DVM, 2 the scope, 3 the spectrum. Any other kind falls back to the DVM message.
const char *displayRefusal(int32_t kind) {
    switch (kind) {
    case 1:
        return "TEXT_DVM_NOTAPPL";
    case 2:
        return "TEXT_SCOPE_NOTAPPL";
    case 3:
        return "TEXT_SPECTRUM_NOTAPPL";
    default:
        return "TEXT_DVM_NOTAPPL";
    }
}

// A calibration filter block: a 32-bit count, then that many 16-character names.
void addFilterBlock(_tstrList **list, const void *block, int32_t limit) {
    if (block == nullptr)
        return;
    int32_t count = 0;
    memcpy(&count, block, sizeof count);
    if (count < 0 || count > limit)
        return;
    const char *names = static_cast<const char *>(block) + sizeof(int32_t);
    for (int32_t i = 0; i < count; ++i) {
        // Each 16-byte name field is copied into 17 bytes, so it always ends with a NUL even when
        // full. Empty names are skipped, and addUnique keeps each name once.
        char name[17] = {};
        memcpy(name, names + 16 * i, 16);
        if (name[0] != '\0')
            addUnique(list, name);
    }
}

// The filter names a channel uses, each once.
void addFilterNames(_tstrList **list, const TFilterFileList &names) {
    // A count outside 0 to 16 drops all of the channel's names.
    if (names.Count < 0 || names.Count > 16)
        return;
    for (int32_t i = 0; i < names.Count; ++i)
        if (names.Names[i] != nullptr) {
            // A table's name field holds at most 16 characters, with no end when full.
            char name[17] = {};
            memcpy(name, names.Names[i], strnlen(names.Names[i], 16));
            if (name[0] != '\0')
                addUnique(list, name);
        }
}

} // namespace

// Channels are numbered from 1 in list order. The type's FilList operation adds its own filter
// lines before the blank line.
void _TAPI_CChanModule::WrtListFile(FILE *f) {
    if (f == nullptr)
        return;
    const TSharedGlobal &g = SharedGlobal;
    fprintf(f, "*** Qem Transducer Channel Section\n\n");
    fprintf(f, "  Number of Transducer Channels = %d\n\n", static_cast<int>(g.NumChan));
    int n = 1;
    for (_genchan *c = g.ChanList; c != nullptr; c = c->Next, ++n) {
        fprintf(f, "  Channel #%d\n", n);
        fprintf(f, "    Channel Type    = %s\n", typeName(c));
        fprintf(f, "    # of Outputs    = %d\n", c->NumIDs);
        fprintf(f, "    Channel ID(s)   =");
        writeWrappedIds(f, c->IDs, c->NumIDs, true);
        fprintf(f, "\n");
        char dt[64] = {};
        GetDataTypeString(dt, c->ChanDataType, 0);
        fprintf(f, "    Data Type       = %s\n", dt);
        fprintf(f, "    Node Name       = %s\n", c->NodeName);
        fprintf(f, "    Connector ID    = %s\n", c->ConnID);
        fprintf(f, "    Description     = %s\n", c->Description);
        fprintf(f, "    Type            = %s\n", c->Type);
        fprintf(f, "    Units           = %s\n", c->Units);
        fprintf(f, "    Full Scale Min  = %g %s\n", static_cast<double>(c->FSMin), c->Units);
        fprintf(f, "    Full Scale Max  = %g %s\n", static_cast<double>(c->FSMax), c->Units);
        fprintf(f, "    Sample Rate     = %g Hz\n", static_cast<double>(c->SampleRate));
        findOp<int32_t (*)(_genchan *, FILE *)>(chanOp(c, "FilList"))(c, f);
        fprintf(f, "\n");
    }
}

// Writes a profile for each channel of the open node that has at least one ID. A refused channel
// sets the result to 0, writes nothing and does not advance counter; the walk goes on.
int32_t _TAPI_CChanModule::BatchKIVList(int32_t *counter) {
    TSharedGlobal &g = SharedGlobal;
    FILE *f = g.BatchFile;
    const char *node = openNodeName();
    if (f == nullptr || node == nullptr || counter == nullptr)
        return 0;
    int32_t result = 1;
    for (_genchan *c = g.ChanList; c != nullptr; c = c->Next) {
        if (strcmp(c->NodeName, node) != 0 || c->NumIDs < 1 || c->IDs == nullptr)
            continue;
        const char *id = c->IDs[0];
        // The device's shell ends a quoted token at a quote: the value would be cut silently.
        const char *bad = !quotable(c->Description) ? "Description"
                          : !quotable(c->Type)      ? "Type"
                          : !quotable(c->Units)     ? "Units"
                                                    : nullptr;
        if (bad != nullptr) {
            batchRefused(id, FormatString(msg("TEXT_BATCH_BAD_TEXT"), id, bad));
            result = 0;
            continue;
        }
        // The connector with its extension stripped, cut to fit the buffer, becomes the Connector
        // word.
        char board[QEM_ITEM_ID_SIZE] = {};
        snprintf(board, sizeof board, "%s", c->ConnID);
        StripOffExt(board);
        if (!shellWord(board)) {
            batchRefused(id, FormatString(msg("TEXT_BATCH_BAD_WORD"), id, "Connector", board));
            result = 0;
            continue;
        }
        // The profile is named "ch_" plus the first ID and is referred to as "%ch_<ID>".
        const std::string p = std::string("ch_") + id;
        const char *P = p.c_str();
        fprintf(f, "\nSHL_rem *** Chanmode ***\n");
        fprintf(f, "SHL_set %s (PROF_create)\n", P);
        fprintf(f, "PROF_set %%%s NumIDs %d\n", P, c->NumIDs);
        for (int32_t i = 0; i < c->NumIDs; ++i)
            fprintf(f, "PROF_set %%%s ID.%d %s\n", P, i, c->IDs[i]);
        fprintf(f, "PROF_set %%%s Connector %s\n", P, board);
        fprintf(f, "PROF_set %%%s Description \"%s\"\n", P, c->Description);
        fprintf(f, "PROF_set %%%s Type \"%s\"\n", P, c->Type);
        fprintf(f, "PROF_set %%%s Units \"%s\"\n", P, c->Units);
        fprintf(f, "PROF_set %%%s SampleRate %g\n", P, static_cast<double>(c->SampleRate));
        fprintf(f, "PROF_set %%%s FSMin %g\n", P, static_cast<double>(c->FSMin));
        fprintf(f, "PROF_set %%%s FSMax %g\n", P, static_cast<double>(c->FSMax));
        // The type's own lines come between the common settings and the output nodes. If the type
        // fails, the lines already written stay and only the result changes.
        if (!findOp<int32_t (*)(_genchan *)>(chanOp(c, "BatchKIV"))(c))
            result = 0;
        for (int32_t i = 0; i < c->NumIDs; ++i) {
            fprintf(f, "PROF_set %%%s onode.%d (LINX_create)\n", P, i);
            fprintf(f, "PROF_set %%%s odtype.%d %d\n", P, i, c->ChanDataType);
        }
        // counter numbers the engine's DevN entries. It is shared with the caller and goes up once
        // per channel written.
        fprintf(f, "PROF_set %%engine.0 Dev%dInit (MODULE_address %s)\n", *counter, c->Prefix);
        fprintf(f, "PROF_set %%engine.0 Dev%dProfile %%%s\n", *counter, P);
        ++*counter;
    }
    return result;
}


// Collects the filter names of the open node's channels: HLSS and bridge into highLevel, low-level
// into lowLevel. Then, for each list that already holds a name, it adds the library's generic
// calibration filters.
void _TAPI_CChanModule::FilterFileList(_tstrList **highLevel, _tstrList **lowLevel) {
    if (highLevel == nullptr || lowLevel == nullptr)
        return;
    TSharedGlobal &g = SharedGlobal;
    const char *node = openNodeName();
    for (_genchan *c = g.ChanList; node != nullptr && c != nullptr; c = c->Next) {
        if (strcmp(c->NodeName, node) != 0)
            continue;
        // The types fill a count and pointers to the names in the shared tables.
        TFilterFileList names{};
        if (prefixIn(c, {"XDMS_HLSS", "XDMS_BRIDGE"})) {
            findOp<int32_t (*)(_genchan *, TFilterFileList *)>(chanOp(c, "FilterList"))(c, &names);
            addFilterNames(highLevel, names);
        } else if (prefixIs(c, "XDMS_LOLEV")) {
            findOp<int32_t (*)(_genchan *, TFilterFileList *)>(chanOp(c, "FilterList"))(c, &names);
            addFilterNames(lowLevel, names);
        }
    }
    using CalParms = int (*)(HWND, float, TSharedGlobal *, const char *, float *, void **);
    float rate = 0.0f;
    void *block = nullptr;
    // The high-level block is count-prefixed and holds at most 16 names.
    if (*highLevel != nullptr) {
        auto fn = reinterpret_cast<CalParms>(chanLibEntry("GetHLSCalFilterParms"));
        if (fn == nullptr)
            CallDLLError("GetHLSCalFilterParms");
        if (fn(nullptr, g.MasterSampleRate, &g, "[Generic]", &rate, &block))
            addFilterBlock(highLevel, block, 16);
    }
    block = nullptr;
    if (*lowLevel != nullptr) {
        auto fn = reinterpret_cast<CalParms>(chanLibEntry("GetLLBCalFilterParms"));
        if (fn == nullptr)
            CallDLLError("GetLLBCalFilterParms");
        if (fn(nullptr, g.MasterSampleRate, &g, "[Generic]", &rate, &block) && block != nullptr) {
            const char *names = static_cast<const char *>(block);
            // The low-level block has no count: it is two 16-byte name fields.
            for (int i = 0; i < 2; ++i) {
                char name[17] = {};
                memcpy(name, names + 16 * i, 16);
                if (name[0] != '\0')
                    addUnique(lowLevel, name);
            }
        }
    }
}

// "n/a" is always accepted. Otherwise the board is the text before the first dot, cut to fit. It
// must be a hardware item of the node whose prefix equals the channel's HardType. With checkAvail
// the type's AvailConn operation decides. Without it, only a connector with no dot passes: "VB1"
// gives 1 and "VB1.3" gives 0.
int32_t _TAPI_CChanModule::ValidNetConnID(_genchan *c, int32_t checkAvail) {
    if (c == nullptr)
        return 0;
    if (strcmp(c->ConnID, "n/a") == 0)
        return 1;
    char board[QEM_ITEM_ID_SIZE] = {};
    const char *dot = strchr(c->ConnID, '.');
    const size_t n = dot != nullptr ? static_cast<size_t>(dot - c->ConnID) : strlen(c->ConnID);
    memcpy(board, c->ConnID, n < sizeof board ? n : sizeof board - 1);
    const int idx = GetNetHardIDIdx(c->NodeName, board, &SharedGlobal);
    if (idx < 0 || SharedGlobal.HardItems == nullptr)
        return 0;
    const _genhard *h = SharedGlobal.HardItems[idx];
    if (h == nullptr || h->Prefix == nullptr || strcmp(h->Prefix, c->HardType) != 0)
        return 0;
    if (checkAvail) {
        int32_t valid = 0;
        findOp<int32_t (*)(_genchan *, int32_t *)>(chanOp(c, "AvailConn"))(c, &valid);
        return valid != 0 ? 1 : 0;
    }
    return dot == nullptr ? 1 : 0;
}

// Checks the node's channels in list order and stops with a warning at the first one that fails.
// It gathers the type prefixes once each, XDSIMFIL file references with a shared counter, and
// low-level reference shunts.
int32_t _TAPI_CChanModule::VerifyNetList(const char *nodeName, _tstrList **prefixes, _tstrList **files,
                                         _ptrList **shunts) {
    TSharedGlobal &g = SharedGlobal;
    if (nodeName == nullptr || prefixes == nullptr || files == nullptr || shunts == nullptr)
        return 0;
    bool any = false;
    for (_genchan *c = g.ChanList; c != nullptr && !any; c = c->Next)
        any = strcmp(c->NodeName, nodeName) == 0;
    if (!any) {
        notify(msg("TEXT_NORUNNOCHANS"), QEM_ICON_WARNING, QEM_BUTTONS_OK);
        return 0;
    }
    int32_t fileCounter = 0;
    int uncal = 0;
    std::string uncalText;
    for (_genchan *c = g.ChanList; c != nullptr; c = c->Next) {
        if (strcmp(c->NodeName, nodeName) != 0)
            continue;
        const std::string label = chanLabel(c);
        addUnique(prefixes, c->Prefix);
        if (!ValidNetConnID(c, busMessage(c) ? 0 : 1)) {
            notify(FormatString(msg("TEXT_BADCONNID"), abbrConnId(c->NodeName, c->ConnID).c_str(), label.c_str()),
                   QEM_ICON_WARNING, QEM_BUTTONS_OK);
            return 0;
        }
        if (prefixIs(c, "XDSIMFIL")) {
            if (!findOp<int32_t (*)(_genchan *, _tstrList **, int32_t *)>(chanOp(c, "FileRef"))(c, files, &fileCounter))
                return 0;
        } else if (!prefixIn(c, {"XDSIMFG", "XDSIMMSG"})) {
            if (!callOp(chanOp(c, "Chk4Run"), c))
                return 0;
        }
        // With AllowInitNoCal, uncalibrated channels of the listed types are counted instead of
        // refused. The text holds the first 10 labels and then ",...": with 12 uncalibrated
        // channels, 10 labels are followed by ",...".
        if (c->CalDate[0] == '\0') {
            if (g.AllowInitNoCal && prefixIn(c, {"XDMS_LOLEV", "XDMS_HILEV", "XDMS_HLSS", "XDMS_CATPCM", "XDMS_CATECM"})) {
                ++uncal;
                if (uncal <= 10)
                    uncalText += (uncal > 1 ? ", " : "") + label;
                else if (uncal == 11)
                    uncalText += ",...";
            } else {
                notify(FormatString(msg("TEXT_UNCALXDCR"), label.c_str()), QEM_ICON_WARNING, QEM_BUTTONS_OK);
                return 0;
            }
        }
        if (prefixIs(c, "XDMS_LOLEV")) {
            int32_t index = 0;
            float value = 0.0f;
            // A nonzero index from the type's RefShunt operation means the channel has a reference
            // shunt. An entry that cannot be added to the list is freed.
            findOp<int32_t (*)(_genchan *, int32_t *, float *)>(chanOp(c, "RefShunt"))(c, &index, &value);
            if (index != 0) {
                auto *e = static_cast<TRefShuntEntry *>(calloc(1, sizeof(TRefShuntEntry)));
                if (e != nullptr) {
                    e->ChanID = firstId(c);
                    e->Units = c->Units;
                    e->ShuntValue = value;
                    if (PtrListAdd(shunts, e) < 0)
                        free(e);
                }
            }
        }
    }
    // In batch mode no question is asked and uncalibrated channels pass. Otherwise any answer
    // other than 0 refuses the run.
    if (uncal > 0 && !batchMode()) {
        const int answer = notify(FormatString(msg("TEXT_UNCALXDCR_IGNORE"), uncal, uncalText.c_str()),
                                  QEM_ICON_QUESTION, QEM_BUTTONS_YESNO);
        if (answer != 0)
            return 0;
    }
    return 1;
}

// Gives each channel its "ChanItem_n" section name only for its ChkLoadX call. The pointer is
// cleared before section goes out of scope. A bad connector is only logged here, not refused.
void _TAPI_CChanModule::VerifyLoad() {
    int n = 1;
    for (_genchan *c = SharedGlobal.ChanList; c != nullptr; c = c->Next, ++n) {
        const SectionName section = sectionName("ChanItem_", n);
        c->Section = const_cast<char *>(section.c_str());
        if (!ValidNetConnID(c, busMessage(c) ? 0 : 1))
            logEntry(QEM_LOG_WARNING2,
                     FormatString(msg("TEXT_BADCONNID"), abbrConnId(c->NodeName, c->ConnID).c_str(),
                                  chanLabel(c).c_str()),
                     nullptr, nullptr);
        callOp(chanOp(c, "ChkLoadX"), c);
        c->Section = nullptr;
    }
}

// With no channels at all, the result is 1.
unsigned long _TAPI_CChanModule::Verify_MPBISR(HWND owner, const char *nodeName, int32_t captionMode) {
    if (SharedGlobal.ChanList == nullptr)
        return 1;
    using Check = int (*)(HWND, const char *, TSharedGlobal *, int);
    auto fn = reinterpret_cast<Check>(chanLibEntry("CHANChkMPBISRRates"));
    if (fn == nullptr)
        CallDLLError("CHANChkMPBISRRates");
    const int r = fn(owner, nodeName, &SharedGlobal, captionMode);
    // The library's -1 (no such channels on the node) is the largest divisor there is.
    return r < 0 ? ULONG_MAX : static_cast<unsigned long>(r);
}

// The library takes the count first and the kind fifth. A missing entry shows the not-applicable
// message for that kind.
void _TAPI_CChanModule::RunGrpDisplay(int32_t kind, _netnode *node, long link, int32_t count, _ptrList *chans,
                                      float value, int32_t flag) {
    using Fn = int (*)(int, _ptrList *, _netnode *, long, int, float, int);
    auto fn = reinterpret_cast<Fn>(chanLibEntry("CHANGrpDisplay"));
    if (fn == nullptr) {
        refuseNotApplicable(displayRefusal(kind));
        return;
    }
    fn(count, chans, node, link, kind, value, flag);
}

// The type's Display operation is looked up with GetProcAddressW so that a type without it gets
// the not-applicable message.
void _TAPI_CChanModule::RunDisplay(int32_t kind, _netnode *node, long link, _genchan *chan, float value, int32_t flag) {
    if (chan == nullptr)
        return;
    const TypeOp op = chanOp(chan, "Display");
    using Fn = int32_t (*)(_genchan *, _netnode *, long, int32_t, float, int32_t);
    auto fn = reinterpret_cast<Fn>(GetProcAddressW(op.lib, op.name));
    if (fn == nullptr) {
        refuseNotApplicable(displayRefusal(kind));
        return;
    }
    fn(chan, node, link, kind, value, flag);
}

void _TAPI_CChanModule::DispAmplifier(_netnode *node, long link, _genchan *chan, float value) {
    if (chan == nullptr)
        return;
    const TypeOp op = chanOp(chan, "DispAmpl");
    using Fn = int32_t (*)(_genchan *, _netnode *, long, float);
    auto fn = reinterpret_cast<Fn>(GetProcAddressW(op.lib, op.name));
    if (fn == nullptr) {
        refuseNotApplicable("TEXT_AMPL_NOTAPPL");
        return;
    }
    fn(chan, node, link, value);
}

int32_t _TAPI_CChanModule::RunCalOptions(int32_t mode, _netnode *node, long link, int32_t count, _ptrList *chans,
                                         float value, int32_t flag) {
    using Fn = int (*)(int, _ptrList *, _netnode *, long, int, float, int);
    auto fn = reinterpret_cast<Fn>(chanLibEntry("CHANCalOptions"));
    if (fn == nullptr) {
        refuseNotApplicable("TEXT_CALOPTS_NOTAPPL");
        return 0;
    }
    return fn(count, chans, node, link, mode, value, flag);
}

void _TAPI_CChanModule::SmartModuleOptions(_netnode *node, long link, int32_t count, _ptrList *chans) {
    using Fn = int (*)(int, _ptrList *, _netnode *, long);
    auto fn = reinterpret_cast<Fn>(chanLibEntry("CHANSmartOptions"));
    if (fn == nullptr) {
        refuseNotApplicable("TEXT_SMARTOPTS_NOTAPPL");
        return;
    }
    fn(count, chans, node, link);
}

// Each deletion shifts the later items up by one, so position minus i names the intended item when
// positions are ascending. Example: {3,5} deletes 3, then 4, which was 5.
void _TAPI_CChanModule::RemoteGrpChanDelete(long count, long *positions) {
    if (count <= 0 || positions == nullptr)
        return;
    for (long i = 0; i < count; ++i) {
        _genchan *c = DeleteItem(static_cast<int32_t>(positions[i] - i));
        if (c != nullptr)
            DestQEMChanMode(c);
    }
    int softChanged = 0, dataChanged = 0;
    UpdateGlbChanList(&SharedGlobal, 1, &softChanged, &dataChanged);
    if (softChanged && PSoftMod != nullptr)
        PSoftMod->RemoteUpdateWndList();
    if (dataChanged && PDataMod != nullptr)
        PDataMod->RemoteUpdateWndList();
    if (WndList != nullptr) {
        if (SharedGlobal.ChanList != nullptr) {
            // Refreshes the list at the line before the first deleted position, never below 0.
            long line = positions[0] < 1 ? 0 : positions[0] - 1;
            WndList->UpdateWndList(1, &line);
        } else
            WndList->UpdateWndList(0, nullptr);
    }
}
