// The hardware window: the boards and virtual modules of every node with a blank line
// between nodes, the query of the devices, the configuration of one board through its
// kind's dialog and the report of the boards' engineering changes.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <iterator>

#include "format.h"
#include "itemwnd.h"
#include "kivboards.h"
#include "qem_hardmods.h"
#include "qemapp.h"
#include "qempcfile.h"
#include "qemupkeep.h"

namespace {

// Text numbers looked up through QemText for the buttons, window title, list header, status panes
// and message boxes of this window.
enum : int {
    kTxtHelp = 100,
    kTxtModified = 134,
    kTxtQuery = 230,
    kTxtConfig = 231,
    kTxtEcns = 232,
    kTxtTitle = 233,
    kTxtHeader = 234,
    kTxtQueried = 235,
    kTxtNoneSelected = 236,
    kTxtConfiguring = 237,
    kTxtNotApplicable = 238,
    kTxtCheckingEcns = 239,
    kTxtNoReportFile = 240,
    kTxtMissingEcns = 241,
    kTxtUnknownEcns = 242,
    kTxtViewReport = 243,
};

const ItemWindowKind kHardKind{805, 4206, 33037, kTxtTitle, kTxtHeader, 128, 315, 5, false};

// Help, Query and Config are always made. ECNs is added only when QemShowECNs equals 1 at the
// moment the frame is built, because the CHardFrame constructor calls this once.
std::vector<ItemButton> hardButtons() {
    std::vector<ItemButton> b{{kBtnHelp, kTxtHelp, 0, 22, false},
                              {kBtnQuery, kTxtQuery, 33, 25, false},
                              {kBtnConfig, kTxtConfig, 68, 30, true}};
    if (QemShowECNs == 1)
        b.push_back({kBtnEcns, kTxtEcns, 98, 25, true});
    return b;
}

// Does nothing when there is no main window. This file uses pane 1 for the modified marker and
// pane 2 for progress text.
void status(long pane, const char *text) {
    if (PQemMain != nullptr)
        PQemMain->SetStatusMsg(pane, text);
}

// Builds the name of a module's exported entry point from its prefix and an operation, e.g.
// "MS_MPB" and "Config" give "MS_MPBConfig".
std::string entry(const char *prefix, const char *op) { return std::string(prefix) + op; }

// Used for every prefix not in kKinds: prefix+"Config" runs directly on the live board, with no
// copy and no follow-up.
const HardConfigKind kOwnDialog{"Config", false, HardConfigKind::kNothing};

struct KindRow {
    const char *prefix;
    HardConfigKind kind;
};
// Matched by exact string comparison, so "MS_MPB" does not also catch "MS_MPBSER" and the row
// order does not matter. The ConfigEx rows get the channel follow-up; MS_MPB gets the data-mode
// rate follow-up.
constexpr KindRow kKinds[] = {
    {"MS_VBUS", {"ConfigEx", true, HardConfigKind::kChannels}},
    {"MS_MPBSER", {"ConfigEx", true, HardConfigKind::kChannels}},
    {"MS_DIOGPS", {"ConfigEx", true, HardConfigKind::kChannels}},
    {"MS_CATPCM", {"ConfigEx", true, HardConfigKind::kChannels}},
    {"MS_CATECM", {"ConfigEx", true, HardConfigKind::kChannels}},
    {"MS_DIOVBB", {"ConfigEx", true, HardConfigKind::kChannels}},
    {"MS_MPB", {"Config", true, HardConfigKind::kDataModeRates}},
    {"MS_MDI", {"Config", true, HardConfigKind::kNothing}},
    {"MS_DIO", {"Config", true, HardConfigKind::kNothing}},
};

using ConfigExProc = int32_t (*)(_genhard *, int32_t *, int32_t *, long **);

// The board's logged ECNs as its kind gives them; null for a kind without a list.
const _ecninfo *ecnList(const _genhard *h) {
    // A board whose module is not loaded, or whose TypeIdx falls outside [0, NumHardMods), has no
    // list, so HardMods is only indexed in range.
    if (!h->ModuleLoaded || h->TypeIdx < 0 || h->TypeIdx >= SharedGlobal.NumHardMods)
        return nullptr;
    const TBaseModuleEntry &t = SharedGlobal.HardMods[h->TypeIdx];
    // A kind whose library does not export prefix+"ECNInfo" yields null, and its boards are left
    // out of the report.
    auto info = reinterpret_cast<QEM_ITEMPROC2>(GetProcAddressW(t.lib, entry(t.prefix, "ECNInfo").c_str()));
    if (info == nullptr)
        return nullptr;
    _ecninfo *list = nullptr;
    // The entry point gets the board and the address of the list pointer as intptr_t; if it leaves
    // the pointer untouched, the null from above is returned.
    info(reinterpret_cast<intptr_t>(h), reinterpret_cast<intptr_t>(&list));
    return list;
}

// Walks the master lists through next and returns the first board whose BoardRev equals key
// exactly; null data nodes are skipped.
const ECNMasterBoard *masterBoard(_ptrList *lists, const std::string &key) {
    for (_ptrList *e = lists; e != nullptr; e = e->next) {
        const auto *b = static_cast<const ECNMasterBoard *>(e->data);
        if (b != nullptr && key == b->BoardRev)
            return b;
    }
    return nullptr;
}

// Returns the first master entry whose Number, cast to uint32_t, equals number, or null.
const ECNMasterEntry *masterEntry(const ECNMasterBoard *board, uint32_t number) {
    for (_ptrList *e = board->Entries; e != nullptr; e = e->next) {
        const auto *m = static_cast<const ECNMasterEntry *>(e->data);
        if (m != nullptr && static_cast<uint32_t>(m->Number) == number)
            return m;
    }
    return nullptr;
}

// Written on its own first as a test of the report file, then again as the start of the composed
// text.
const char kReportHead[] = "Vesk ECN Information based on the current Master ECN list file\n\n"
                           "Note 1 - It's possible that some ECNs were implemented, but were not logged!\n"
                           "Note 2 - It's possible that some recently logged ECNs are not in the current Master ECN "
                           "list!\n";

} // namespace

// Only the value 1 makes frames built afterwards show the ECNs button.
int QemShowECNs = 0;

// A null prefix or one with no row falls back to kOwnDialog. The returned reference points into
// static tables, so callers may keep it.
const HardConfigKind &QemHardConfigKind(const char *prefix) {
    for (const KindRow &row : kKinds)
        if (prefix != nullptr && strcmp(row.prefix, prefix) == 0)
            return row.kind;
    return kOwnDialog;
}

// Boards are reported in list order. A board is reported only when its serial differs from the
// board just before it, so a run of boards with the same serial is reported once.
EcnReport QemComposeEcnReport(const _genhard *list, _ptrList *masterLists) {
    EcnReport r;
    r.text = kReportHead;
    std::string previous;
    for (const _genhard *h = list; h != nullptr; h = h->Next) {
        const std::string serial = h->SerialNum;
        const _ecninfo *ecns = serial != previous ? ecnList(h) : nullptr;
        // Updated even for skipped boards, so only the first of a run is read.
        previous = serial;
        if (ecns == nullptr)
            continue;
        // Count is clamped to QEM_ECN_MAX, so the scan never reads past that many entries in
        // Entry.
        const uint32_t logged = std::min<uint32_t>(ecns->Count, QEM_ECN_MAX);
        // The master lists are keyed by the first 8 characters of the serial; a shorter serial is
        // used whole.
        const std::string key = serial.substr(0, 8);
        r.text += FormatString("\nBoard S/N <%s> has <%ld> ECNs logged.\n", serial.c_str(), static_cast<long>(logged));
        const ECNMasterBoard *board = masterBoard(masterLists, key);
        if (board == nullptr) {
            r.text += FormatString("*** There is no information in the Master ECN list for <%s>!\n", key.c_str());
            continue;
        }
        r.text += FormatString("The Master ECN list indicates that <%ld of the %ld> ECNs should be logged.\n",
                               static_cast<long>(board->NumNotify), static_cast<long>(board->NumEntries));
        const _ecnentry *first = ecns->Entry, *last = ecns->Entry + logged;
        // First pass over the master list: each entry flagged Notify that is missing from [first,
        // last) adds a Missing line and counts in missing.
        for (_ptrList *e = board->Entries; e != nullptr; e = e->next) {
            const auto *m = static_cast<const ECNMasterEntry *>(e->data);
            if (m == nullptr || !m->Notify)
                continue;
            if (std::none_of(first, last, [&](const _ecnentry &x) { return x.Number == static_cast<uint32_t>(m->Number); })) {
                r.text += FormatString("*** Missing ECN <%ld> <%s>!\n", static_cast<long>(m->Number),
                                       m->Description != nullptr ? m->Description : "");
                ++r.missing;
            }
        }
        // Second pass over the logged ECNs. For example, master entries 1 and 2 flagged and 3 not,
        // with 2, 3 and 7 logged, give missing 1 (ECN 1), unknown 1 (ECN 7) and a not-flagged line
        // for ECN 3, which is not counted.
        for (const _ecnentry *x = first; x != last; ++x) {
            const ECNMasterEntry *m = masterEntry(board, x->Number);
            if (m == nullptr) {
                r.text += FormatString("*** ECN <%ld> not in Master ECN list!\n", static_cast<long>(x->Number));
                ++r.unknown;
            } else if (!m->Notify) {
                r.text += FormatString(
                    "*** ECN <%ld> logged but not flagged for customer notification in Master ECN list!\n",
                    static_cast<long>(x->Number));
            }
        }
    }
    return r;
}

// Double-clicking in control 4206 runs the same configuration as the Config button.
BEGIN_MESSAGE_MAP(CHardFrame, CItemFrame)
ON_BN_CLICKED(kBtnQuery, OnQuery)
ON_BN_CLICKED(kBtnConfig, ConfigBoard)
ON_BN_CLICKED(kBtnEcns, WriteECNReport)
ON_LBN_DBLCLK(4206, ConfigBoard)
END_MESSAGE_MAP()

CHardFrame::CHardFrame(CHardModule *m) : CItemFrame(kHardKind, hardButtons()), module(m) {}

CHardFrame::~CHardFrame() {
    if (module != nullptr)
        module->ForgetChild(this);
}

// The title shows the master sample rate with %g, e.g. 1000 gives "[1000 Hz]". It is rewritten on
// each list update, so a changed rate shows.
void CHardFrame::UpdateWndList(long count, long *selection) {
    SetWindowText(FormatString("%s [%g Hz]", QemText(kTxtTitle), static_cast<double>(SharedGlobal.MasterSampleRate))
                      .c_str());
    CItemFrame::UpdateWndList(count, selection);
}

// CListBox::GetCurSel returns -1 when no line is selected.
int CHardFrame::GetSelIdx() { return list.GetCurSel(); }

void CHardFrame::RefreshKeepingSelection() { UpdateWndList(GetSelIdx(), nullptr); }

// One tab-separated line per board: node, board ID, type name, serial, code version, then the spec
// text. An empty line goes in wherever NodeName changes from the previous board, so list lines and
// board positions differ. That is why ConfigBoard maps lines through GetPositionFromSelIdx.
std::vector<std::string> CHardFrame::ItemLines() {
    std::vector<std::string> lines;
    const _genhard *prev = nullptr;
    for (const _genhard *h = SharedGlobal.HardList; h != nullptr; prev = h, h = h->Next) {
        if (prev != nullptr && strcmp(prev->NodeName, h->NodeName) != 0)
            lines.emplace_back();
        char node[KIV_NETCONNID_SIZE] = {};
        FormAbbrNetworkNodeID(node, h->NodeName, 20);
        std::string line = std::string(node) + "\t" + h->BoardID + "\t" +
                           QemTypeName(SharedGlobal.HardMods, SharedGlobal.NumHardMods, h->TypeIdx) + "\t" +
                           h->SerialNum + "\t" + h->CodeVersion;
        QemAddItemText(line, h->SpecText);
        lines.push_back(std::move(line));
    }
    return lines;
}

// E runs the report even when no ECNs button was made.
void CHardFrame::OnListKey(UINT key) {
    switch (key) {
    case 'C': ConfigBoard(); break;
    case 'E': WriteECNReport(); break;
    case 'H': OnHelp(); break;
    case 'Q': OnQuery(); break;
    default: break;
    }
}

// Nothing happens when Button returns null, as for kBtnEcns on a frame built without it.
void CHardFrame::enable(UINT button, bool on) {
    if (CButton *b = Button(button))
        b->EnableWindow(on);
}

void CHardFrame::OnQuery() {
    // Guards against a second query starting while one is still running.
    if (querying_)
        return;
    querying_ = true;
    enable(kBtnQuery, false);
    int32_t replaced = 0;
    // DoQuery runs only when DoPrepQuery returns nonzero; a failure in either leaves pane 2 empty.
    const bool done = module->DoPrepQuery() != 0 && module->DoQuery(&replaced) != 0;
    status(2, done ? QemText(kTxtQueried) : "");
    enable(kBtnQuery, true);
    querying_ = false;
}

void CHardFrame::ConfigBoard() {
    if (configuring_)
        return;
    const int line = GetSelIdx();
    // No selection, or a negative position from the module, ends with the none-selected message.
    const long position = line < 0 ? -1 : module->GetPositionFromSelIdx(line);
    _genhard *board = position < 0 ? nullptr : module->GetItem(static_cast<int32_t>(position));
    if (board == nullptr) {
        Message(QemText(kTxtNoneSelected));
        return;
    }
    configuring_ = true;
    enable(kBtnConfig, false);
    status(2, QemText(kTxtConfiguring));
    if (!board->ModuleLoaded || board->TypeIdx < 0 || board->TypeIdx >= SharedGlobal.NumHardMods) {
        Message(QemText(kTxtNotApplicable));
    } else {
        const TBaseModuleEntry &t = SharedGlobal.HardMods[board->TypeIdx];
        const HardConfigKind &kind = QemHardConfigKind(t.prefix);
        const std::string dialog = entry(t.prefix, kind.entry);
        // Without onCopy the dialog edits the live board; its result is ignored and nothing is
        // marked modified.
        if (!kind.onCopy) {
            CallDLL(t.lib, dialog.c_str(), board);
        } else if (auto *copy = static_cast<_genhard *>(malloc(sizeof(_genhard)))) {
            // Byte copy of the board. Next is cleared so the copy is not linked into the list,
            // then the module's prefix+"Copy" is called with the source first and the copy second.
            memcpy(static_cast<void *>(copy), board, sizeof(_genhard));
            copy->Next = nullptr;
            CallDLL2(t.lib, entry(t.prefix, "Copy").c_str(), reinterpret_cast<intptr_t>(board),
                     reinterpret_cast<intptr_t>(copy));
            // The original leaves the list while the dialog edits the copy. Afterwards exactly one
            // of the two goes back at the same position, and the other goes through
            // prefix+"Destroy" and is freed.
            module->DeleteItem(static_cast<int32_t>(position));
            UpdateGlbHardList(&SharedGlobal);
            int32_t changed = 0, dropped = 0;
            long *drop = nullptr;
            bool accepted;
            if (kind.follow == HardConfigKind::kChannels) {
                FARPROC proc = GetProcAddressW(t.lib, dialog.c_str());
                if (proc == nullptr)
                    CallDLLError(dialog.c_str());
                // ConfigEx also reports a changed flag, a count of dropped channels and an array
                // of them, which the module allocates.
                accepted = reinterpret_cast<ConfigExProc>(proc)(copy, &changed, &dropped, &drop) != 0;
            } else {
                accepted = CallDLL(t.lib, dialog.c_str(), copy) != 0;
            }
            _genhard *kept = accepted ? copy : board, *gone = accepted ? board : copy;
            module->AddItem(static_cast<int32_t>(position), kept);
            CallDLL(t.lib, entry(t.prefix, "Destroy").c_str(), gone);
            free(gone);
            if (accepted)
                IsDirty = 1;
            UpdateGlbHardList(&SharedGlobal);
            // Dropped channels are deleted from the channel module; otherwise a change only
            // refreshes its window.
            if (accepted && kind.follow == HardConfigKind::kChannels && PChanMod != nullptr) {
                if (dropped > 0 && drop != nullptr)
                    PChanMod->RemoteGrpChanDelete(dropped, drop);
                else if (changed)
                    PChanMod->RemoteUpdateWndList();
            }
            // Freed on every path; it stays null when the dialog set nothing.
            free(drop);
            // A changed MPB board changes data-mode frame rates, so those are recomputed and the
            // data window is refreshed.
            if (accepted && kind.follow == HardConfigKind::kDataModeRates) {
                UpdateDMFrameRateDepends(&SharedGlobal);
                if (PDataMod != nullptr)
                    PDataMod->RemoteUpdateWndList();
            }
            if (accepted)
                UpdateWndList(line, nullptr);
        }
    }
    // Shown whenever IsDirty is set, including from earlier edits.
    if (IsDirty)
        status(1, QemText(kTxtModified));
    status(2, "");
    enable(kBtnConfig, true);
    configuring_ = false;
}

void CHardFrame::WriteECNReport() {
    // A second run while one is in progress, or an empty board list, does nothing.
    if (reporting_ || SharedGlobal.HardList == nullptr)
        return;
    reporting_ = true;
    enable(kBtnEcns, false);
    status(2, QemText(kTxtCheckingEcns));
    _ptrList *lists = nullptr;
    // When the master lists cannot be made, nothing is written and only the status is cleared.
    if (module->CreateMasterECNLists(&lists)) {
        const std::string path = std::string(SharedGlobal.Paths[QEM_PATH_WORKDIR]) + "/" + kEcnReportName;
        // The report takes the place of the last one whole, and a link left at its fixed
        // name is replaced, never written through. The head goes first, so that a file
        // that cannot be made is told before any work.
        if (!ReplacePCFileNoFollow(path.c_str(), kReportHead, sizeof kReportHead - 1)) {
            Message(FormatString(QemText(kTxtNoReportFile), path.c_str()), MB_OK | MB_ICONERROR);
        } else {
            const EcnReport report = QemComposeEcnReport(SharedGlobal.HardList, lists);
            // The second write replaces the head-only file with the full report.
            if (!ReplacePCFileNoFollow(path.c_str(), report.text.data(), static_cast<uint32_t>(report.text.size()))) {
                PCFilWriteErrMsg(path.c_str());
            } else {
                if (report.missing > 0)
                    Message(FormatString(QemText(kTxtMissingEcns), report.missing));
                if (report.unknown > 0)
                    Message(FormatString(QemText(kTxtUnknownEcns), report.unknown));
                if (Message(FormatString(QemText(kTxtViewReport), path.c_str()), MB_YESNO | MB_ICONQUESTION) ==
                        IDYES &&
                    PQemMain != nullptr)
                    PQemMain->DisplayTextFile(path.c_str(), 0);
            }
        }
        // Reached after every path that created the lists, so they are always destroyed.
        module->DestroyMasterECNLists(&lists);
    }
    status(2, "");
    enable(kBtnEcns, true);
    reporting_ = false;
}
