// The Cat ECM message channels' group add: the message entries (bit length 0) of the
// first configured Cat ECM data base, each on the module's virtual connector numbered
// after its row, chosen in dialog 457 and made into one message channel each.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <vector>

#include "chandlg.h"
#include "format.h"
#include "kivboards.h"
#include "qemids.h"
#include "qemlookup.h"
#include "qempcfile.h"
#include "qemutlui.h"
#include "virtdb.h"
#include "virtdlg.h"

namespace {

// Dialog 457 is the virtual channels' selection list; its template is registered once,
// with theirs.
constexpr UINT IDD_CATECMSELECT = IDD_VIRTDBLIST;
// These alias the virtual list's own control IDs because dialog 457 uses that template.
constexpr int IDC_DBNAME = IDC_VIRTDBNAME;
constexpr int IDC_COUNT = IDC_VIRTDBCOUNT;
// The same kind is passed to VirtXdcrTypeOfKind, db.Open and VirtDataBaseFile, so the parsed IDs,
// the opened table and the checksummed file all agree.
constexpr int kCatEcmKind = 3;
constexpr const char *kModuleType = "MS_CATECM";

// A null name from the lookup becomes an empty string, because a std::string must not be built
// from a null pointer.
std::string HardName() {
    const char *name = XdcrVirtHardNameStr(VirtXdcrTypeOfKind(kCatEcmKind));
    return std::string(name != nullptr ? name : "");
}

// A data base line "node : module : interface : name": the first three parts are words
// without blanks, the name is all that follows the third separator.
bool SplitLine(const std::string &line, std::string *node, std::string *module, std::string *iface,
               std::string *name) {
    // Example: "N1 : M2 : CAN1 : Engine data" gives node "N1", module "M2", interface "CAN1" and
    // name "Engine data". The split fails when there are fewer than three " : " separators, or
    // when any of the first three parts is empty or holds a blank. On failure, parts that were
    // already written keep their values.
    std::string *parts[3] = {node, module, iface};
    size_t at = 0;
    for (std::string *part : parts) {
        const size_t sep = line.find(" : ", at);
        if (sep == std::string::npos) return false;
        *part = line.substr(at, sep - at);
        if (part->empty() || part->find(' ') != std::string::npos) return false;
        at = sep + 3;
    }
    *name = line.substr(at);
    return true;
}

// Next is read before the node is freed, because the node cannot be touched afterwards.
void FreeChannels(_genchan *head) {
    while (head != nullptr) {
        _genchan *next = head->Next;
        // The type's destroy frees the IDs as well.
        XDCATECMMSGDestroy(head);
        free(head);
        head = next;
    }
}

} // namespace

// ---------------------------------------------------------------------------------
// Dialog 457

BEGIN_MESSAGE_MAP(CDlgCatEcmMsgSelect, CDlgCommon)
ON_LBN_SELCHANGE(IDC_LISTSELECT, OnSelChange)
END_MESSAGE_MAP()

CDlgCatEcmMsgSelect::CDlgCatEcmMsgSelect(CWnd *parent, const char *hardName, const char *dataBase, CTabFile *table,
                                         _tstrList *offered, int maxCount, _msgdbparm **entries, int *count)
    : CDlgCommon(IDD_CATECMSELECT, parent), m_HardName(hardName), m_DataBase(dataBase), m_pTable(table),
      m_pOffered(offered), m_MaxCount(maxCount), m_pEntries(entries), m_pCount(count) {}

// DDX_Control attaches m_List to the list box. CDialog::OnInitDialog runs this exchange, so m_List
// is live before OnInitDialog fills it.
void CDlgCatEcmMsgSelect::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_LISTSELECT, m_List);
}

// The row of a connection ID ("node:module.vNNN"): the connector number less 1 (the
// parse gives it so); -1 when the ID does not parse.
int CDlgCatEcmMsgSelect::RowOf(const char *connId, std::string *node, std::string *connector) {
    // The buffers start zeroed, so a field the parse leaves unwritten reads as an empty string.
    char n[QEM_NODENAME_SIZE + 268] = {}, c[QEM_ITEM_ID_SIZE + 268] = {}, board[QEM_ITEM_ID_SIZE + 268] = {};
    NetworkConnIDParse(connId, n, c);
    int32_t channel = 0;
    // A negative channel counts as a failure like a failed parse. node and connector are written
    // only when the ID parses.
    if (!VirtualConnIDParse(VirtXdcrTypeOfKind(kCatEcmKind), c, board, &channel) || channel < 0) return -1;
    if (node != nullptr) *node = n;
    if (connector != nullptr) *connector = c;
    return channel;
}

// Rows are added in the order of the offered list. The loop stops at the first ID that does not
// parse or whose row is past the table's end, so every later entry is dropped as well. With no
// table, entries is 0 and the first ID stops the loop before the table is read.
BOOL CDlgCatEcmMsgSelect::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    SetWindowText(FormatString("Select %s Input Channels", m_HardName.c_str()).c_str());
    SetDlgItemText(IDC_DBNAME, FormatString("Data Base = %s", m_DataBase.c_str()).c_str());
    const int entries = m_pTable != nullptr ? m_pTable->EntryCount() : 0;
    for (_tstrList *p = m_pOffered; p != nullptr; p = p->next) {
        const int row = RowOf(p->text, nullptr, nullptr);
        if (row < 0 || row >= entries) break;
        char description[64] = {};
        int status = 0;
        if (!m_pTable->ReadFieldValue(row, "description", description, sizeof description, &status))
            snprintf(description, sizeof description, "(Corrupt Entry?)");
        // Each line is the connection ID, two blanks, then the description. ReadLine cuts at the
        // first double blank to get the ID back.
        m_List.AddString(FormatString("%s  %s", p->text, description).c_str());
    }
    ShowCount();
    return TRUE;
}

void CDlgCatEcmMsgSelect::ShowCount() {
    SetDlgItemText(IDC_COUNT, FormatString("Count = %ld", static_cast<long>(m_List.GetSelCount())).c_str());
}

void CDlgCatEcmMsgSelect::OnSelChange() { ShowCount(); }

// ReadLine clears the entry and fills Device and Connector from the parsed ID. If the ID does not
// parse, it reports "description" as missing and returns 0. Otherwise ReadVirtDBMsgRow fills the
// rest, and OnOK takes a nonzero return as success.
int CDlgCatEcmMsgSelect::ReadLine(int line, _msgdbparm *entry, const char **missing) {
    memset(entry, 0, sizeof *entry);
    CString text;
    m_List.GetText(line, text);
    std::string connId = text.str();
    if (const size_t gap = connId.find("  "); gap != std::string::npos) connId.resize(gap);
    std::string node, connector;
    const int row = RowOf(connId.c_str(), &node, &connector);
    ChnCopy(entry->Device, sizeof entry->Device, node);
    ChnCopy(entry->Connector, sizeof entry->Connector, connector);
    if (row < 0) {
        *missing = "description";
        return 0;
    }
    return ReadVirtDBMsgRow(m_pTable, row, entry, missing);
}

void CDlgCatEcmMsgSelect::OnOK() {
    const int selected = m_List.GetSelCount();
    if (selected <= 0) {
        ChnMessage(this, F("TEXT_DLG_VIRT_NONE_SELECTED", m_HardName.c_str()));
        return;
    }
    // m_MaxCount is the number of free connections the caller found, so a larger selection cannot
    // be placed.
    if (selected > m_MaxCount) {
        ChnMessage(this, F("TEXT_DLG_VIRT_MAX_COUNT", m_MaxCount, m_HardName.c_str()));
        return;
    }
    std::vector<int> lines(static_cast<size_t>(selected));
    m_List.GetSelItems(selected, lines.data());
    // The zeroed array goes to the caller through m_pEntries only when every selected line reads,
    // and the caller releases it with free.
    auto *entries = static_cast<_msgdbparm *>(calloc(static_cast<size_t>(selected), sizeof(_msgdbparm)));
    int failed = 0;
    for (int i = 0; i < selected; ++i) {
        const char *missing = nullptr;
        // Each failed line is deselected, so a second OK retries with only the lines that read.
        if (ReadLine(lines[static_cast<size_t>(i)], &entries[i], &missing)) continue;
        ChnMessage(this, F("TEXT_DLG_VIRT_FIELD_MISSING", entries[i].Description, missing));
        m_List.SetSel(lines[static_cast<size_t>(i)], FALSE);
        ++failed;
    }
    // A single failure discards the whole array, clears both outputs and keeps the dialog open
    // with the shown count refreshed.
    if (failed > 0) {
        free(entries);
        *m_pEntries = nullptr;
        *m_pCount = 0;
        ShowCount();
        ChnMessage(this, F("TEXT_DLG_VIRT_REMOVED", static_cast<short>(failed)));
        return;
    }
    *m_pEntries = entries;
    *m_pCount = selected;
    EndDialog(IDOK);
}

// ---------------------------------------------------------------------------------
// Group add

QEM_CAPI int32_t XDCATECMMSGGroupAdd(int32_t typeIndex, TSharedGlobal *shared, _genchan **head, int32_t *count) {
    // Both outputs are cleared first, so every early return below leaves an empty result.
    if (head != nullptr) *head = nullptr;
    if (count != nullptr) *count = 0;
    if (shared == nullptr || head == nullptr || count == nullptr) return 0;
    const std::string hard = HardName();

    // Only the first data base line is used: the messages need no interface choice.
    _tstrList *lines = nullptr;
    const int found = GetVirtUserDataBases(kModuleType, shared, &lines);
    // The first line is copied into a std::string before TStrListDest frees the list it came from.
    const std::string line = found > 0 && lines != nullptr && lines->text != nullptr ? lines->text : "";
    TStrListDest(&lines);
    if (found <= 0) {
        ChnMessage(nullptr, F("TEXT_DLG_VIRT_NO_HARDIF", hard.c_str(), hard.c_str()));
        return 0;
    }
    std::string node, module, iface, dbName;
    VirtDataBase db;
    // Both a bad line and a data base that will not open lead to the same "no file" message.
    if (!SplitLine(line, &node, &module, &iface, &dbName) || !db.Open(kCatEcmKind, shared, iface.c_str(), dbName.c_str())) {
        ChnMessage(nullptr, F("TEXT_DLG_VIRT_NO_DBFILE", db.Relative(), shared->Paths[QEM_PATH_INSTALL]));
        return 0;
    }

    // A message entry has a bit length of 0; its row decides its connector.
    const int entries = db.Count();
    // The flags vector is never sized below one element. Each entry marks whether that table row
    // is a message row, which decides whether its connector may be offered.
    std::vector<int32_t> usable(static_cast<size_t>(entries > 0 ? entries : 1), 0);
    for (int r = 0; r < entries; ++r)
        usable[static_cast<size_t>(r)] = VirtDBRowIsMessage(db.Table(), r);
    _tstrList *offered = nullptr;
    // maxCount is the number of connections still free; 0 means every message already has a
    // channel.
    const int maxCount = entries > 0 ? ListAvailVirtualDBNetConn(shared, 1, entries, usable.data(), node.c_str(),
                                                                 module.c_str(), &offered, nullptr, nullptr)
                                     : 0;
    if (maxCount <= 0) {
        TStrListDest(&offered);
        ChnMessage(nullptr, F("TEXT_DLG_VIRT_ALL_ADDED", module.c_str(), iface.c_str()));
        return 0;
    }
    _msgdbparm *chosen = nullptr;
    int chosenCount = 0;
    // The table must stay open while the dialog runs, because its list reads descriptions from it
    // and its OK reads rows. It is closed only after the dialog returns.
    const INT_PTR answer = CDlgCatEcmMsgSelect(nullptr, hard.c_str(), dbName.c_str(), db.Table(), offered, maxCount,
                                               &chosen, &chosenCount)
                               .DoModal();
    TStrListDest(&offered);
    // From here on, owned frees the chosen array on every return. The channels only copy its
    // strings with ChnCopy, so it can be freed after the loop.
    std::unique_ptr<_msgdbparm, void (*)(void *)> owned(chosen, free);
    if (answer != IDOK || chosen == nullptr || chosenCount <= 0) return 0;
    db.Close();

    char path[1024] = {};
    VirtDataBaseFile(kCatEcmKind, shared, iface.c_str(), dbName.c_str(), path, sizeof path, nullptr, 0);
    // The checksum of the data base file is stored in every channel as DBChecksum.
    const uint32_t checksum = static_cast<uint32_t>(GetPCFileChecksum(path));
    // Generated IDs go above the setup's highest; an "xid_" ID from the data base itself
    // does not raise it.
    int number = HighestVirtXid(shared);
    // When typeIndex is out of range or there is no module table, the prefix falls back to the
    // fixed "XDCATECMMSG".
    const char *prefix = shared->ChanMods != nullptr && typeIndex >= 0 && typeIndex < shared->NumChanMods
                             ? shared->ChanMods[typeIndex].prefix
                             : "XDCATECMMSG";
    // earlier holds the IDs of the channels already built in this call, so a clash inside the
    // batch is caught as well as one with the setup. The pointers refer to each channel's own ID
    // buffer, which stays in place while the channel lives.
    std::vector<const char *> earlier;
    _genchan *first = nullptr, *last = nullptr;
    short renamed = 0;
    for (int i = 0; i < chosenCount; ++i) {
        const _msgdbparm &e = chosen[i];
        // Each channel is zeroed, tied to the setup and its type, and initialised by the type
        // before its one-entry ID array is made.
        auto *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
        c->Shared = shared;
        c->TypeIdx = typeIndex;
        c->Prefix = const_cast<char *>(prefix);
        XDCATECMMSGInit(c);
        c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
        c->IDs[0] = static_cast<char *>(calloc(1, QEM_ID_SIZE));
        c->NumIDs = 1;
        c->MaxIDs = 1;
        auto *r = static_cast<_vbusmsgxdcr *>(c->XdcrRec);
        ChnCopy(r->HardInterface, sizeof r->HardInterface, iface);
        ChnCopy(c->NodeName, sizeof c->NodeName, e.Device);
        ChnCopy(c->ConnID, sizeof c->ConnID, e.Connector);
        ChnCopy(r->DataBase, sizeof r->DataBase, dbName);
        r->DBChecksum = checksum;
        ChnCopy(c->IDs[0], QEM_ID_SIZE, e.ID);
        ChnCopy(c->Description, sizeof c->Description, e.Description);
        // The channel is linked into the chain before its ID is checked, so FreeChannels on a
        // failed rename also frees this channel.
        if (last != nullptr) last->Next = c;
        else first = c;
        last = c;
        if (VirtIDTaken(shared, c->IDs[0], earlier.data(), static_cast<int>(earlier.size()))) {
            char id[QEM_ITEM_ID_SIZE] = {};
            if (!NextVirtXid(shared, &number, earlier.data(), static_cast<int>(earlier.size()), id)) {
                // Every generated number is taken: nothing is added rather than a clash.
                FreeChannels(first);
                return 0;
            }
            ChnCopy(c->IDs[0], QEM_ID_SIZE, id);
            ++renamed;
        }
        earlier.push_back(c->IDs[0]);
        // The spec text is rebuilt only after the ID is final, so it carries any renamed ID.
        if (c->SpecText != nullptr) XDVBusMsgBldSpecStr(c, c->SpecText);
    }
    // Renames are reported once for the whole batch and do not stop the add.
    if (renamed > 0) ChnMessage(nullptr, F("TEXT_DLG_VIRT_RENAMED", renamed, kVirtXidPrefix));
    *head = first;
    *count = chosenCount;
    return 1;
}
