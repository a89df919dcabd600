// The transducer and message channel window: its lines and buttons, Add with the group
// types, Edit of one channel or a group of one type, Delete through the module and the
// sort by connector within each node.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "format.h"
#include "itemwnd.h"
#include "kivboards.h"
#include "qemapp.h"
#include "qemupkeep.h"

namespace {

// Runs the channel window. It formats one tab-separated line per channel in the shared channel
// list, maps buttons, double-clicks and letter keys to commands, and carries out Add, Edit, Delete
// and Sort. Add and Edit call entry points looked up by name in each type's library, such as
// Config, Copy, GroupAdd and GrpEdit, and a single edit works on a copy so a refused dialog puts
// the original back. After a change the commands set the dirty flag and status text, rebuild the
// global channel lists, notify the soft and data windows when those lists changed, and refresh the
// affected lines.
enum : int {
    kTxtHelp = 100,
    kTxtAdd = 101,
    kTxtDel = 102,
    kTxtEdit = 103,
    kTxtCopy = 104,
    kTxtNoneSelected = 120,
    kTxtNoMasterRate = 123,
    kTxtSelectChan = 128,
    kTxtModified = 134,
    kTxtSmartUtils = 170,
    kTxtAmpl = 171,
    kTxtCal = 172,
    kTxtFreq = 173,
    kTxtScope = 174,
    kTxtDvm = 175,
    kTxtSort = 176,
    kTxtTitle = 177,
    kTxtHeader = 178,
    kTxtDelete = 179,
    kTxtMixedTypes = 180,
    kTxtSortQuestion = 181,
};

// The types whose Add makes a whole group of channels at once.
constexpr const char *kGroupTypes[] = {"XDMS_VBUS",   "XDMS_DIOVBB", "XDMS_MPBSER", "XDMS_DIOGPS",
                                       "XDMS_CATECM", "XDCATECMMSG", "XDMS_CATPCM", "*XDMS_SMART"};

const ItemWindowKind kChanKind{804, 4207, 33038, kTxtTitle, kTxtHeader, 2, 350, 5, true};

std::vector<ItemButton> chanButtons() {
    return {{kBtnHelp, kTxtHelp, 0, 22, false},      {kBtnSmartUtils, kTxtSmartUtils, -40, 40, false},
            {kBtnScope, kTxtScope, 188, 25, true},   {kBtnFreq, kTxtFreq, 212, 22, true},
            {kBtnDvm, kTxtDvm, 161, 22, true},       {kBtnCal, kTxtCal, 236, 22, true},
            {kBtnAmpl, kTxtAmpl, 260, 22, true},     {kBtnAdd, kTxtAdd, 118, 20, false},
            {kBtnDel, kTxtDel, 96, 20, true},        {kBtnEdit, kTxtEdit, 74, 20, true},
            {kBtnCopy, kTxtCopy, 52, 20, true},      {kBtnSort, kTxtSort, 30, 20, true}};
}

// Library table entry for a channel's type, indexed by TypeIdx.
const TBaseModuleEntry &typeOf(const _genchan *c) { return SharedGlobal.ChanMods[c->TypeIdx]; }

std::string entry(const char *prefix, const char *op) { return std::string(prefix) + op; }

// Resolves prefix plus op in the type's library, e.g. XDMS_HLSS plus GroupAdd. A missing entry is
// reported by CallDLLError.
template <class Fn> Fn typeEntry(const TBaseModuleEntry &t, const char *op) {
    const std::string name = entry(t.prefix, op);
    FARPROC proc = GetProcAddressW(t.lib, name.c_str());
    if (proc == nullptr)
        CallDLLError(name.c_str());
    return reinterpret_cast<Fn>(proc);
}

using ConfigProc = int32_t (*)(_genchan *, int32_t, const char *, const char *);
using CopyProc = int32_t (*)(_genchan *, _genchan *, int32_t);
using GroupAddProc = int32_t (*)(int32_t, TSharedGlobal *, _genchan **, int32_t *);
using GrpEditProc = int32_t (*)(_ptrList *);

void markModified() {
    IsDirty = 1;
    if (PQemMain != nullptr)
        PQemMain->SetStatusMsg(1, QemText(kTxtModified));
}

// The channel lists after a change; the dependent windows as the upkeep reports them.
void chanUpkeep(bool refresh) {
    // With refresh false the global lists are still rebuilt, but the soft and data windows are not
    // told, even if they changed.
    int softChanged = 0, dataChanged = 0;
    UpdateGlbChanList(&SharedGlobal, refresh ? 1 : 0, &softChanged, &dataChanged);
    if (refresh && softChanged && PSoftMod != nullptr)
        PSoftMod->RemoteUpdateWndList();
    if (refresh && dataChanged && PDataMod != nullptr)
        PDataMod->RemoteUpdateWndList();
}

// First ID, with ,.. appended when the channel has more than one; empty when it has none.
std::string chanName(const _genchan *c) {
    if (c->NumIDs <= 0 || c->IDs == nullptr)
        return "";
    return std::string(c->IDs[0]) + (c->NumIDs > 1 ? ",.." : "");
}

} // namespace

// Reorders SharedGlobal.ChanList in place by relinking Next pointers; no channel is created or
// freed.
void QemSortChansByConnector() {
    if (SharedGlobal.ChanList == nullptr)
        return;
    // Per node in node-list order, by connector in byte order; a stable sort keeps the
    // list's order among equal connectors. Channels of a node outside the node list keep
    // their order at the end, so that none is lost.
    std::vector<_genchan *> all;
    for (_genchan *c = SharedGlobal.ChanList; c != nullptr; c = c->Next)
        all.push_back(c);
    // Position of the channel's node in the node list; a node not found gets the list length.
    // Example: with nodes A and B, a channel on C gets 2.
    auto nodeRank = [](const _genchan *c) {
        long rank = 0;
        for (const _netnode *n = SharedGlobal.NodeList; n != nullptr; n = n->Next, ++rank)
            if (strcmp(n->NodeName, c->NodeName) == 0)
                return rank;
        return rank;
    };
    std::vector<std::pair<long, _genchan *>> keyed;
    keyed.reserve(all.size());
    for (_genchan *c : all)
        keyed.emplace_back(nodeRank(c), c);
    // Node count, equal to the rank given to channels of nodes outside the list.
    long outside = 0;
    for (const _netnode *n = SharedGlobal.NodeList; n != nullptr; n = n->Next)
        ++outside;
    std::stable_sort(keyed.begin(), keyed.end(), [outside](const auto &a, const auto &b) {
        if (a.first != b.first)
            return a.first < b.first;
        // Both channels are outside the node list, so they count as equal and the stable sort
        // keeps their order.
        if (a.first >= outside)
            return false;
        return strcmp(a.second->ConnID, b.second->ConnID) < 0;
    });
    // Relinks in sorted order and ends the last channel with null. The list is not empty here
    // because its head was checked above.
    for (size_t i = 0; i < keyed.size(); ++i)
        keyed[i].second->Next = i + 1 < keyed.size() ? keyed[i + 1].second : nullptr;
    SharedGlobal.ChanList = keyed.front().second;
}

BEGIN_MESSAGE_MAP(CChanFrame, CItemFrame)
ON_BN_CLICKED(kBtnAdd, OnAdd)
ON_BN_CLICKED(kBtnDel, OnDel)
ON_BN_CLICKED(kBtnEdit, OnEdit)
ON_BN_CLICKED(kBtnCopy, OnCopy)
ON_BN_CLICKED(kBtnSort, OnSort)
ON_BN_CLICKED(kBtnScope, OnScope)
ON_BN_CLICKED(kBtnFreq, OnFreq)
ON_BN_CLICKED(kBtnDvm, OnDvm)
ON_BN_CLICKED(kBtnCal, OnCal)
ON_BN_CLICKED(kBtnAmpl, OnAmpl)
ON_BN_CLICKED(kBtnSmartUtils, OnSmartUtils)
ON_LBN_DBLCLK(4207, OnEdit)
END_MESSAGE_MAP()

CChanFrame::CChanFrame(CChanModule *m) : CItemFrame(kChanKind, chanButtons()), module(m) {}

CChanFrame::~CChanFrame() {
    if (module != nullptr)
        module->ForgetChild(this);
}

// Columns, tab-separated: name, connector abbreviated to 20 characters, type name, sample rate
// (n/a for message channels), calibration date or No, then the channel's SpecText.
std::vector<std::string> CChanFrame::ItemLines() {
    std::vector<std::string> lines;
    for (const _genchan *c = SharedGlobal.ChanList; c != nullptr; c = c->Next) {
        char conn[KIV_NETCONNID_SIZE] = {};
        FormAbbrNetworkConnID(c->NodeName, 20, c->ConnID, conn);
        std::string line = chanName(c) + "\t" + conn + "\t" +
                           QemTypeName(SharedGlobal.ChanMods, SharedGlobal.NumChanMods, c->TypeIdx);
        line += "\t" + (c->IsMessage ? std::string("n/a") : FormatString("%g", static_cast<double>(c->SampleRate)));
        line += "\t" + std::string(c->CalDate[0] == '\0' ? "No" : c->CalDate);
        QemAddItemText(line, c->SpecText);
        lines.push_back(std::move(line));
    }
    return lines;
}

// Letter keys in the list run the same commands as the buttons, e.g. O sorts and L opens
// calibration.
void CChanFrame::OnListKey(UINT key) {
    switch (key) {
    case 'A': OnAdd(); break;
    case 'C': OnCopy(); break;
    case 'D': OnDel(); break;
    case 'E': OnEdit(); break;
    case 'F': OnFreq(); break;
    case 'H': OnHelp(); break;
    case 'L': OnCal(); break;
    case 'O': OnSort(); break;
    case 'P': OnAmpl(); break;
    case 'S': OnScope(); break;
    case 'T': OnSmartUtils(); break;
    case 'V': OnDvm(); break;
    default: break;
    }
}

void CChanFrame::OnAdd() {
    // Channels cannot be added before a master sample rate is set.
    if (SharedGlobal.MasterSampleRate == 0.0f) {
        Message(QemText(kTxtNoMasterRate));
        return;
    }
    int type = 0;
    // With exactly one type, that type is used without asking. The dialog's choice is 1-based, and
    // 0 or less cancels.
    if (SharedGlobal.NumChanMods != 1) {
        int choice = 0;
        CDlgSelectItem dlg(this, SharedGlobal.ChanMods, SharedGlobal.NumChanMods, QemText(kTxtSelectChan), &choice);
        if (dlg.DoModal() != IDOK || choice <= 0)
            return;
        type = choice - 1;
    }
    const char *prefix = SharedGlobal.ChanMods[type].prefix;
    const bool group = std::any_of(std::begin(kGroupTypes), std::end(kGroupTypes),
                                   [&](const char *g) { return strcmp(g, prefix) == 0; });
    const std::vector<long> sel = GetSelItems(true);
    // New channels go at the first selected line, or at the end when nothing is selected.
    const long position = sel.empty() ? itemCount() : sel.front();
    _genchan *first = nullptr;
    int32_t added = 1;
    if (group) {
        // The smart entry takes its GroupAdd from the XDMS_HLSS type, and Add stops if that type
        // is absent.
        if (strcmp(prefix, "*XDMS_SMART") == 0) {
            type = -1;
            for (int i = 0; i < SharedGlobal.NumChanMods && type < 0; ++i)
                if (strcmp(SharedGlobal.ChanMods[i].prefix, "XDMS_HLSS") == 0)
                    type = i;
            if (type < 0)
                return;
        }
        auto groupAdd = typeEntry<GroupAddProc>(SharedGlobal.ChanMods[type], "GroupAdd");
        // GroupAdd returns the first new channel and the count. A failure, no channel or a count
        // below one adds nothing.
        if (!groupAdd(type, &SharedGlobal, &first, &added) || first == nullptr || added <= 0)
            return;
        module->AddBlockItems(static_cast<int32_t>(position), first);
    } else {
        if (!InitQEMChanMode(type, &SharedGlobal, &first) || first == nullptr)
            return;
        // Config mode 1 configures a new channel; a refusal destroys it before it enters the list.
        if (!typeEntry<ConfigProc>(SharedGlobal.ChanMods[type], "Config")(first, 1, nullptr, nullptr)) {
            DestQEMChanMode(first);
            return;
        }
        module->AddItem(static_cast<int32_t>(position), first);
    }
    markModified();
    module->SortListByNode();
    const long at = module->GetPositionByID(first);
    std::vector<long> lines;
    for (long i = 0; i < added; ++i)
        lines.push_back(at + i);
    chanUpkeep(true);
    UpdateWndList(static_cast<long>(lines.size()), lines.data());
}

int CChanFrame::EditChannel(long index) {
    _genchan *source = module->GetItem(static_cast<int32_t>(index));
    if (source == nullptr)
        return 0;
    // The edit works on a byte copy finished by the type's Copy in mode 2, so the original stays
    // intact until Config decides.
    auto *copy = static_cast<_genchan *>(malloc(sizeof(_genchan)));
    if (copy == nullptr)
        return 0;
    memcpy(static_cast<void *>(copy), source, sizeof(_genchan));
    copy->Next = nullptr;
    typeEntry<CopyProc>(typeOf(source), "Copy")(source, copy, 2);
    // The original leaves the module, and the global lists are rebuilt without it while the Config
    // dialog runs.
    module->DeleteItem(static_cast<int32_t>(index));
    chanUpkeep(false);
    const int accepted = typeEntry<ConfigProc>(typeOf(copy), "Config")(copy, 2, nullptr, nullptr) != 0;
    // Whichever record was accepted goes back at the same index, and the other is destroyed.
    // Returns 1 when the edit was accepted.
    module->AddItem(static_cast<int32_t>(index), accepted ? copy : source);
    DestQEMChanMode(accepted ? source : copy);
    return accepted;
}

// Every channel found must be of one type. Mixed types free the list, show a message and return 0.
// The channels are only listed, not copied.
int CChanFrame::GroupEditChannels(const std::vector<long> &lines) {
    _ptrList *list = nullptr;
    _genchan *first = nullptr;
    for (long i : lines) {
        _genchan *c = module->GetItem(static_cast<int32_t>(i));
        if (c == nullptr)
            continue;
        if (first == nullptr)
            first = c;
        if (c->TypeIdx != first->TypeIdx) {
            PtrListDest(&list);
            Message(QemText(kTxtMixedTypes));
            return 0;
        }
        PtrListAdd(&list, c);
    }
    if (first == nullptr)
        return 0;
    const int result = typeEntry<GrpEditProc>(typeOf(first), "GrpEdit")(list) != 0;
    PtrListDest(&list);
    return result;
}

void CChanFrame::OnEdit() {
    std::vector<long> sel = GetSelItems(false);
    if (sel.empty()) {
        Message(QemText(kTxtNoneSelected));
        return;
    }
    // One line uses the copy-based edit; several use the type's group edit.
    const int result = sel.size() == 1 ? EditChannel(sel.front()) : GroupEditChannels(sel);
    if (result)
        markModified();
    // Called even when nothing was accepted, because a single edit removed and re-added the
    // channel. The windows are only notified on success.
    chanUpkeep(result != 0);
    if (result)
        UpdateWndList(static_cast<long>(sel.size()), sel.data());
}

void CChanFrame::OnDel() {
    std::vector<long> sel = GetSelItems(false);
    if (sel.empty()) {
        Message(QemText(kTxtNoneSelected));
        return;
    }
    std::vector<std::string> shown;
    for (long i : sel)
        if (const _genchan *c = module->GetItem(static_cast<int32_t>(i)))
            shown.push_back(chanName(c));
    // The count shown is the number of selected lines, while names come only from channels found.
    const std::string question =
        FormatString(QemText(kTxtDelete), static_cast<int>(sel.size()), QemGatherNames(shown).c_str());
    if (MessageBox(question.c_str(), "Qem Message", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // Deletion goes through the module's RemoteGrpChanDelete; here only the dirty flag and status
    // text follow.
    module->RemoteGrpChanDelete(static_cast<long>(sel.size()), sel.data());
    markModified();
}

void CChanFrame::OnSort() {
    // Fewer than two channels need no sorting.
    if (SharedGlobal.ChanList == nullptr || SharedGlobal.ChanList->Next == nullptr)
        return;
    if (MessageBox(QemText(kTxtSortQuestion), "Qem Message", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    QemSortChansByConnector();
    markModified();
    chanUpkeep(true);
    // All lines are refreshed, with no selection given.
    UpdateWndList(0, nullptr);
}
