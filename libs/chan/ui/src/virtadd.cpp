// The virtual channels' group add: a data base of a configured module is chosen, its rows
// are offered on the module's free connectors, and every chosen row becomes a channel.
// The IDs the rows bring are kept where they can be; the others are numbered.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "kivboards.h"
#include "qempcfile.h"
#include "qemupkeep.h"
#include "virtdb.h"
#include "virtdlg.h"

namespace {

constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kOK = BS_DEFPUSHBUTTON | WS_TABSTOP;

// The interface chooser has a single list box of database lines.
const AfxDlgItem kIfSelect[] = {
    {IDC_LISTSELECT, AfxCtl::ListBox, LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, "", 7, 7, 266, 90},
    {IDOK, AfxCtl::Button, kOK, "OK", 80, 104, 56, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 144, 104, 56, 14},
};
// The list box chooser allows extended selection, with the database name and the selected count
// above the list.
const AfxDlgItem kDBList[] = {
    {IDC_VIRTDBNAME, AfxCtl::Static, SS_LEFT, "", 7, 7, 180, 10},
    {IDC_VIRTDBCOUNT, AfxCtl::Static, SS_RIGHT, "", 190, 7, 83, 10},
    {IDC_LISTSELECT, AfxCtl::ListBox, LBS_NOTIFY | LBS_EXTENDEDSEL | WS_VSCROLL | WS_BORDER | WS_TABSTOP, "", 7, 20,
     266, 170},
    {IDOK, AfxCtl::Button, kOK, "OK", 80, 197, 56, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 144, 197, 56, 14},
};
// The list view chooser, used for kinds 1 and 6, shows four columns for each row.
const AfxDlgItem kDBView[] = {
    {IDC_VIRTDBNAME, AfxCtl::Static, SS_LEFT, "", 7, 7, 240, 10},
    {IDC_VIRTDBCOUNT, AfxCtl::Static, SS_RIGHT, "", 250, 7, 113, 10},
    {IDC_VIRTDBROWS, AfxCtl::ListView, LVS_REPORT | LVS_OWNERDRAWFIXED | LVS_SHOWSELALWAYS | WS_TABSTOP | WS_BORDER,
     "", 7, 20, 356, 170},
    {IDOK, AfxCtl::Button, kOK, "OK", 125, 197, 56, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 189, 197, 56, 14},
};
// Both database templates have empty titles because CDlgVirtDBSelect::OnInitDialog sets the title
// from the selection.
const AfxDlgTemplate kTemplates[] = {
    {IDD_VIRTIFSELECT, "Select Hardware Interface : Data Base", 280, 125, "Helv", 8, kIfSelect,
     sizeof kIfSelect / sizeof kIfSelect[0]},
    {IDD_VIRTDBLIST, "", 280, 218, "Helv", 8, kDBList, sizeof kDBList / sizeof kDBList[0]},
    {IDD_VIRTDBVIEW, "", 370, 218, "Helv", 8, kDBView, sizeof kDBView / sizeof kDBView[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Kinds 1..6 index both this table and PrefixOfKind's table, so the two must stay in the same
// order. Any other kind gives an empty string.
const char *BoardOfKind(int kind) {
    static const char *const boards[] = {"", "MS_VBUS", "MS_CATPCM", "MS_CATECM", "MS_MPBSER", "MS_DIOGPS", "MS_DIOVBB"};
    return kind >= 1 && kind <= 6 ? boards[kind] : "";
}
const char *PrefixOfKind(int kind) {
    static const char *const prefixes[] = {"",           "XDMS_VBUS",   "XDMS_CATPCM", "XDMS_CATECM",
                                           "XDMS_MPBSER", "XDMS_DIOGPS", "XDMS_DIOVBB"};
    return kind >= 1 && kind <= 6 ? prefixes[kind] : "";
}

// Reads one tag of a row into a 256-byte buffer. A failed read returns the one-character marker
// "\x01", which Missing tells apart from an empty value.
std::string Field(CTabFile *t, int row, const char *tag) {
    char buf[256] = {};
    int status = 0;
    return t->ReadFieldValue(row, tag, buf, sizeof buf, &status) ? std::string(buf) : std::string("\x01");
}
bool Missing(const std::string &s) { return s == "\x01"; }

// The row of a connector-bound connection ID: its channel number less 1; -1 without one.
int RowOfConnection(const std::string &id) {
    // Uses the last ".v" and requires a whole decimal number from 1 to 254 running to the end.
    // "node.v12" gives row 11, while "node.v12x", "node.v0" and "node.v" give -1.
    const size_t v = id.rfind(".v");
    if (v == std::string::npos) return -1;
    char *end = nullptr;
    const long n = strtol(id.c_str() + v + 2, &end, 10);
    return end != id.c_str() + v + 2 && *end == '\0' && n >= 1 && n <= 254 ? static_cast<int>(n - 1) : -1;
}

// The rate new channels get: the rate of the setup's first channel of the type, else the
// highest listed rate above the type's floor.
float DefaultRate(TSharedGlobal *g, int kind) {
    const char *prefix = PrefixOfKind(kind);
    // Only the first channel with the kind's prefix is consulted. If its rate is zero, the search
    // stops and the rate list is used instead.
    for (uint32_t i = 0; g->ChanItems != nullptr && i < g->NumChan; ++i) {
        const _genchan *c = g->ChanItems[i];
        if (c != nullptr && c->Prefix != nullptr && strcmp(c->Prefix, prefix) == 0) {
            if (c->SampleRate != 0.0f) return c->SampleRate;
            break;
        }
    }
    int16_t count = 0;
    const char *const *list = GetChanSampleRateList(g, VirtXdcrTypeOfKind(kind), &count, nullptr);
    if (list == nullptr || count <= 0) return 0.0f;
    // Connector-bound kinds need a rate above 99.9, others above 0.99. The list is scanned from
    // its last entry down, so the last entry above the floor wins. For a bound kind,
    // {"0.5","50","200"} gives 200, and {"0.5","50"} falls back to 0.5.
    const float floor = VirtKindConnectorBound(kind) ? 99.9f : 0.99f;
    for (int i = count - 1; i >= 0; --i) {
        const float r = strtof(list[i], nullptr);
        if (r > floor) return r;
    }
    return strtof(list[0], nullptr);
}

void Tell(const std::string &text) { ChnMessage(nullptr, text); }

} // namespace

// ---------------------------------------------------------------------------------
// 456

BEGIN_MESSAGE_MAP(CDlgVirtIfSelect, CDlgCommon)
ON_LBN_DBLCLK(IDC_LISTSELECT, OnDblClk)
END_MESSAGE_MAP()

CDlgVirtIfSelect::CDlgVirtIfSelect(CWnd *parent, const std::vector<std::string> &lines, int *chosen)
    : CDlgCommon(IDD_VIRTIFSELECT, parent), m_Lines(lines), m_pChosen(chosen) {}

BOOL CDlgVirtIfSelect::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    auto *list = static_cast<CListBox *>(GetDlgItem(IDC_LISTSELECT));
    // Lines keep the order received, and the first one is preselected.
    for (const std::string &l : m_Lines) list->AddString(l.c_str());
    list->SetCurSel(0);
    return TRUE;
}

void CDlgVirtIfSelect::OnOK() {
    const int sel = static_cast<CListBox *>(GetDlgItem(IDC_LISTSELECT))->GetCurSel();
    if (m_pChosen != nullptr) *m_pChosen = sel;
    // With no selection, GetCurSel's -1 is written out and the dialog ends as cancelled.
    EndDialog(sel >= 0 ? IDOK : IDCANCEL);
}

// A double click acts as OK on the clicked line.
void CDlgVirtIfSelect::OnDblClk() { OnOK(); }

// ---------------------------------------------------------------------------------
// 457 and 474

CDlgVirtDBSelect::CDlgVirtDBSelect(UINT templateId, CWnd *parent, const VirtSelection &selection)
    : CDlgCommon(templateId, parent), m_Sel(selection) {}

BOOL CDlgVirtDBSelect::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    // The title and name are set here; each subclass then fills its own rows.
    SetWindowText(FormatString("Select %s Input Channels", m_Sel.hardName.c_str()).c_str());
    SetDlgItemText(IDC_VIRTDBNAME, FormatString("Data Base = %s", m_Sel.dataBase.c_str()).c_str());
    return TRUE;
}

void CDlgVirtDBSelect::RefreshCount() {
    // Uses the subclass's SelectedCount, so it works for both the list box and the list view.
    SetDlgItemText(IDC_VIRTDBCOUNT, FormatString("Count = %ld", static_cast<long>(SelectedCount())).c_str());
}

// Reads every chosen row into a newly calloc'ed array. Rows that cannot be read are deselected and
// counted. Only when all rows read does the array pass to the caller, who must free it. Otherwise
// it is released and the dialog stays open with the reduced selection.
void CDlgVirtDBSelect::OnOK() {
    const std::vector<std::pair<int, int>> chosen = Chosen();
    if (chosen.empty()) {
        Tell(F("TEXT_GENVIRT_NONE_SELECTED", m_Sel.hardName.c_str()));
        return;
    }
    // Asking for more rows than there are free connectors is refused before anything is read.
    if (static_cast<int>(chosen.size()) > m_Sel.maximum) {
        Tell(F("TEXT_GENVIRT_MAX_CHANS", m_Sel.maximum, m_Sel.hardName.c_str()));
        return;
    }
    auto *entries = static_cast<_virtdbparm *>(calloc(chosen.size(), sizeof(_virtdbparm)));
    // If allocation fails, the dialog stays open without a message.
    if (entries == nullptr) return;
    short failed = 0;
    for (size_t i = 0; i < chosen.size(); ++i) {
        _virtdbparm &e = entries[i];
        const char *missing = nullptr;
        // The first of each pair is the line and the second is the table row.
        const int r = ReadVirtDBRow(m_Sel.kind, m_Sel.table, chosen[i].second, &e, &missing);
        if (r == VIRTDB_ROW_MISSING) {
            Tell(F("TEXT_GENVIRT_NO_DBVALUE", e.Description, missing));
        } else if (r == VIRTDB_ROW_UNSUPPORTED) {
            Tell(F("TEXT_GENVIRT_BAD_DATATYPE", e.Description, e.DataFormat, static_cast<long>(e.BitLength)));
        } else {
            // Connector-bound kinds take the node and connection of the line's offered connector.
            // For other kinds these are left for VirtGroupAdd to assign.
            const std::string conn = LineConnection(chosen[i].first);
            if (!conn.empty()) NetworkConnIDParse(conn.c_str(), e.NodeName, e.ConnID);
            // A row that read correctly skips the deselect and the failure count.
            continue;
        }
        Deselect(chosen[i].first);
        ++failed;
    }
    if (failed == 0) {
        *m_Sel.entries = entries;
        *m_Sel.count = static_cast<int>(chosen.size());
        EndDialog(IDOK);
        return;
    }
    free(entries);
    *m_Sel.count = 0;
    RefreshCount();
    Tell(F("TEXT_GENVIRT_DESELECTED", failed));
}

BEGIN_MESSAGE_MAP(CDlgVirtDBListBox, CDlgVirtDBSelect)
ON_LBN_SELCHANGE(IDC_LISTSELECT, OnSelChange)
END_MESSAGE_MAP()

CDlgVirtDBListBox::CDlgVirtDBListBox(CWnd *parent, const VirtSelection &selection)
    : CDlgVirtDBSelect(IDD_VIRTDBLIST, parent, selection) {}

void CDlgVirtDBListBox::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_LISTSELECT, m_List);
}

BOOL CDlgVirtDBListBox::OnInitDialog() {
    CDlgVirtDBSelect::OnInitDialog();
    const int rows = m_Sel.table->EntryCount();
    auto description = [this](int row) {
        const std::string d = Field(m_Sel.table, row, "description");
        return Missing(d) ? std::string("(Corrupt Entry?)") : d;
    };
    // Connector-bound kinds show one line per offered connector, with the row taken from its
    // ".vNN" number. The loop stops at the first connector with no row instead of skipping it, so
    // line i always matches offered[i], which LineConnection relies on.
    if (VirtKindConnectorBound(m_Sel.kind)) {
        for (const std::string &id : m_Sel.offered) {
            const int row = RowOfConnection(id);
            if (row < 0 || row >= rows) break;
            m_List.AddString((id + "  " + description(row)).c_str());
            m_Rows.push_back(row);
        }
    } else {
        // Other kinds list every row in table order, so line and row are the same.
        for (int row = 0; row < rows; ++row) {
            m_List.AddString(description(row).c_str());
            m_Rows.push_back(row);
        }
    }
    RefreshCount();
    return TRUE;
}

// GetSelCount's -1 for a box without multiple selection is clamped to 0.
int CDlgVirtDBListBox::SelectedCount() { return std::max(0, m_List.GetSelCount()); }

std::vector<std::pair<int, int>> CDlgVirtDBListBox::Chosen() {
    const int n = SelectedCount();
    std::vector<int> lines(static_cast<size_t>(n));
    if (n > 0) m_List.GetSelItems(n, lines.data());
    std::vector<std::pair<int, int>> out;
    for (int l : lines)
        if (l >= 0 && static_cast<size_t>(l) < m_Rows.size()) out.emplace_back(l, m_Rows[static_cast<size_t>(l)]);
    return out;
}

void CDlgVirtDBListBox::Deselect(int line) { m_List.SetSel(line, FALSE); }

// Gives an empty string for kinds that are not connector-bound or for a line with no offered
// connector.
std::string CDlgVirtDBListBox::LineConnection(int line) {
    if (!VirtKindConnectorBound(m_Sel.kind) || line < 0 || static_cast<size_t>(line) >= m_Sel.offered.size())
        return std::string();
    return m_Sel.offered[static_cast<size_t>(line)];
}

BEGIN_MESSAGE_MAP(CDlgVirtDBListView, CDlgVirtDBSelect)
ON_NOTIFY(NM_CLICK, IDC_VIRTDBROWS, OnListClick)
END_MESSAGE_MAP()

CDlgVirtDBListView::CDlgVirtDBListView(CWnd *parent, const VirtSelection &selection)
    : CDlgVirtDBSelect(IDD_VIRTDBVIEW, parent, selection) {}

void CDlgVirtDBListView::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_VIRTDBROWS, m_List);
}

BOOL CDlgVirtDBListView::OnInitDialog() {
    CDlgVirtDBSelect::OnInitDialog();
    static const unsigned char kTextColumns[4] = {0, 0, 0, 0};
    const char *const headings[] = {"Description", "ID", "Value", "Request"};
    const char *const tags[] = {"description", "id", "value", "request"};
    m_List.SetHighlightType(2);
    m_List.EnableSort(1);
    m_List.SetColumnTypes(kTextColumns, 4);
    std::vector<int> widths;
    for (int c = 0; c < 4; ++c) {
        m_List.InsertColumn(c, headings[c], LVCFMT_LEFT, -1);
        widths.push_back(m_List.GetStringWidth(headings[c]));
    }
    for (int row = 0; row < m_Sel.table->EntryCount(); ++row) {
        for (int c = 0; c < 4; ++c) {
            std::string t = Field(m_Sel.table, row, tags[c]);
            // A missing request shows "(n/a)". Any other missing field shows the one-based row, so
            // row 0 without an ID shows "(1?)".
            if (Missing(t)) t = c == 3 ? std::string("(n/a)") : FormatString("(%ld?)", static_cast<long>(row + 1));
            if (c == 0) {
                m_List.InsertItem(row, t.c_str());
                // The row keeps its entry through any sort: duplicate or missing IDs
                // cannot lead it to another entry's parameters.
                m_List.SetItemData(row, static_cast<DWORD_PTR>(row));
            } else {
                m_List.SetItemText(row, c, t.c_str());
            }
            // Each column grows to its widest text or heading.
            widths[static_cast<size_t>(c)] = std::max(widths[static_cast<size_t>(c)], m_List.GetStringWidth(t.c_str()));
        }
    }
    // A margin of 16 is added to each column's widest text.
    for (int c = 0; c < 4; ++c) m_List.SetColumnWidth(c, widths[static_cast<size_t>(c)] + 16);
    RefreshCount();
    return TRUE;
}

void CDlgVirtDBListView::OnListClick(NMHDR *, LRESULT *result) {
    // The count is refreshed on every click so it follows the selection.
    RefreshCount();
    if (result != nullptr) *result = 0;
}

int CDlgVirtDBListView::SelectedCount() { return static_cast<int>(m_List.GetSelectedCount()); }

// The table row comes from the item data rather than the line, because sorting moves lines.
std::vector<std::pair<int, int>> CDlgVirtDBListView::Chosen() {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < m_List.GetItemCount(); ++i)
        if ((m_List.GetItemState(i, LVIS_SELECTED) & LVIS_SELECTED) != 0)
            out.emplace_back(i, static_cast<int>(m_List.GetItemData(i)));
    return out;
}

void CDlgVirtDBListView::Deselect(int line) { m_List.SetItemState(line, 0, LVIS_SELECTED); }

// ---------------------------------------------------------------------------------
// The group add

int VirtGroupAdd(int kind, int typeIndex, TSharedGlobal *g, _genchan **head, int *count) {
    // The outputs are cleared first, so every failure return leaves the caller with no channels.
    if (head != nullptr) *head = nullptr;
    if (count != nullptr) *count = 0;
    // A kind with no transducer type code (0) is refused.
    const int code = VirtXdcrTypeOfKind(kind);
    if (g == nullptr || head == nullptr || count == nullptr || code == 0) return 0;
    const char *board = BoardOfKind(kind);
    const std::string hard = VirtHardName(code);

    _tstrList *free = nullptr;
    // The free connector list is only tested for being non-empty and then freed at once.
    ListAvailVirtualNetConn(g, board, &free, nullptr, nullptr);
    const bool any = free != nullptr;
    TStrListDest(&free);
    if (!any) {
        Tell(F("TEXT_DLG_NO_CONN_AVAIL", hard.c_str()));
        return 0;
    }

    _tstrList *list = nullptr;
    GetVirtUserDataBases(board, g, &list);
    std::vector<std::string> lines;
    for (_tstrList *e = list; e != nullptr; e = e->next) lines.emplace_back(e->text);
    TStrListDest(&list);
    if (lines.empty()) {
        Tell(F("TEXT_GENVIRT_NO_HARDCONFIG", hard.c_str(), hard.c_str()));
        return 0;
    }
    int chosen = 0;
    // A single database is used without asking. With more than one, the user picks, and cancelling
    // ends the add.
    if (lines.size() > 1 && (CDlgVirtIfSelect(nullptr, lines, &chosen).DoModal() != IDOK || chosen < 0)) return 0;

    // "node : module : interface : name"; the name is all after the third separator.
    const std::string &line = lines[static_cast<size_t>(chosen)];
    // Each of the first three fields must end in " : ". "n1 : m2 : can0 : engine" gives node n1,
    // module m2, interface can0 and name "engine". A line with fewer separators ends the add.
    std::vector<std::string> parts;
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t sep = line.find(" : ", at);
        if (sep == std::string::npos) return 0;
        parts.push_back(line.substr(at, sep - at));
        at = sep + 3;
    }
    const std::string &node = parts[0], &module = parts[1], &iface = parts[2];
    const std::string dbName = line.substr(at);

    VirtDataBase db;
    // If opening fails, the database's relative path is reported together with the install path.
    if (!db.Open(kind, g, iface.c_str(), dbName.c_str())) {
        Tell(F("TEXT_GENVIRT_NO_DBFILE", db.Relative(), g->Paths[QEM_PATH_INSTALL]));
        return 0;
    }
    const int rows = db.Count();
    // Every row counts as usable, except for kind 3, where a row also needs a readable nonzero bit
    // length.
    std::vector<int32_t> usable(static_cast<size_t>(rows), 1);
    if (kind == 3)
        for (int r = 0; r < rows; ++r) {
            int32_t bits = 0;
            usable[static_cast<size_t>(r)] = ReadVirtDBLong(db.Table(), r, "bitlength", &bits) && bits != 0;
        }
    _tstrList *offered = nullptr;
    // Asks for free connectors on the chosen node and module, for the usable rows only, with the
    // kind's connector-bound flag.
    if (rows > 0)
        ListAvailVirtualDBNetConn(g, VirtKindConnectorBound(kind) ? 1 : 0, rows, usable.data(), node.c_str(),
                                  module.c_str(), &offered, nullptr, nullptr);
    VirtSelection sel{kind, hard, dbName, db.Table(), {}, 0, nullptr, nullptr};
    for (_tstrList *e = offered; e != nullptr; e = e->next) sel.offered.emplace_back(e->text);
    TStrListDest(&offered);
    // No rows, or no free connector, is reported with the all-added message.
    if (rows == 0 || sel.offered.empty()) {
        Tell(F("TEXT_GENVIRT_ALL_ADDED", module.c_str(), iface.c_str()));
        return 0;
    }
    // The chooser refuses to accept more rows than there are offered connectors.
    sel.maximum = static_cast<int>(sel.offered.size());
    _virtdbparm *entries = nullptr;
    int chosenCount = 0;
    sel.entries = &entries;
    sel.count = &chosenCount;
    INT_PTR answer;
    // Kinds 1 and 6 use the sortable list view, and the rest use the list box.
    if (kind == 1 || kind == 6) answer = CDlgVirtDBListView(nullptr, sel).DoModal();
    else answer = CDlgVirtDBListBox(nullptr, sel).DoModal();
    // Only the chooser needs the table, so it is closed before any channel is made.
    db.Close();
    // From here on, the chosen entries are freed on every return.
    std::unique_ptr<_virtdbparm, decltype(&::free)> owned(entries, ::free);
    if (answer != IDOK || entries == nullptr || chosenCount <= 0) return 0;

    char path[QEM_PATH_LEN + 128] = {};
    VirtDataBaseFile(kind, g, iface.c_str(), dbName.c_str(), path, sizeof path, nullptr, 0);
    // Every new channel records the checksum of the database file it was made from.
    const uint32_t checksum = static_cast<uint32_t>(GetPCFileChecksum(path));
    const float rate = DefaultRate(g, kind);
    // n starts at the highest virtual ID in the setup and only grows, so numbered IDs never repeat
    // one already present.
    int n = HighestVirtXid(g);

    std::vector<_genchan *> made;
    std::vector<std::string> ids;
    short renamed = 0;
    size_t next = 0;
    // On any failure, every channel made so far is destroyed and 0 is returned, so no partial
    // group is handed back.
    auto undo = [&made] {
        for (_genchan *c : made) DestQEMChanMode(c);
        return 0;
    };
    for (int i = 0; i < chosenCount; ++i) {
        _virtdbparm &e = entries[i];
        _genchan *c = nullptr;
        if (!InitQEMChanMode(typeIndex, g, &c) || c == nullptr) return undo();
        made.push_back(c);
        auto *r = static_cast<_genvirtxdcr *>(c->XdcrRec);
        if (r == nullptr) return undo();
        ChnCopy(r->DataBase, sizeof r->DataBase, dbName);
        r->DBChecksum = checksum;
        if (!GenVirtXdcrFromDBParm(&e, c)) return undo();
        // Kinds that are not connector-bound take the offered connectors in order, one per
        // channel, so the third channel gets offered[2].
        if (!VirtKindConnectorBound(kind) && next < sel.offered.size())
            NetworkConnIDParse(sel.offered[next++].c_str(), c->NodeName, c->ConnID);
        c->SampleRate = rate;
        int own = 0;
        // A row's own numbered ID raises n, so later numbering starts above it.
        if (ParseVirtXid(c->IDs[0], &own) && own > n) n = own;
        std::vector<const char *> earlier;
        for (const std::string &s : ids) earlier.push_back(s.c_str());
        // An ID already used in the setup, or by an earlier channel of this add, is replaced by
        // the next free number. The renames are counted and reported once at the end.
        if (VirtIDTaken(g, c->IDs[0], earlier.data(), static_cast<int>(earlier.size()))) {
            char id[QEM_ITEM_ID_SIZE];
            if (!NextVirtXid(g, &n, earlier.data(), static_cast<int>(earlier.size()), id)) {
                Tell(F("TEXT_GENVIRT_NO_XID", kVirtXidPrefix));
                return undo();
            }
            ChnCopy(c->IDs[0], QEM_ITEM_ID_SIZE, id);
            ++renamed;
        }
        ids.emplace_back(c->IDs[0]);
        // The spec string is built only after the channel's ID is final.
        XDVirtualBldSpecStr(c);
    }
    if (renamed > 0) Tell(F("TEXT_GENVIRT_RENAMED", renamed, kVirtXidPrefix));
    // Channels are chained through Next in the chosen order, and the consistency check runs on the
    // last one made.
    for (size_t i = 0; i + 1 < made.size(); ++i) made[i]->Next = made[i + 1];
    ChkGenVirtConsistent(ChnOwner(nullptr), made.back(), 0, 1);
    *head = made.front();
    *count = static_cast<int>(made.size());
    return 1;
}

// Each of the exported entries for kinds 1..6 returns VirtGroupAdd's result. It writes the count
// even on failure, where it is 0.
#define VIRT_GROUPADD(P, kind)                                                                                      \
    QEM_CAPI int32_t P##GroupAdd(int32_t typeIndex, TSharedGlobal *shared, _genchan **head, int32_t *count) {       \
        int n = 0;                                                                                                  \
        const int ok = VirtGroupAdd(kind, typeIndex, shared, head, &n);                                             \
        if (count != nullptr) *count = n;                                                                           \
        return ok;                                                                                                  \
    }
VIRT_GROUPADD(XDMS_VBUS, 1)
VIRT_GROUPADD(XDMS_CATPCM, 2)
VIRT_GROUPADD(XDMS_CATECM, 3)
VIRT_GROUPADD(XDMS_MPBSER, 4)
VIRT_GROUPADD(XDMS_DIOGPS, 5)
VIRT_GROUPADD(XDMS_DIOVBB, 6)
#undef VIRT_GROUPADD
