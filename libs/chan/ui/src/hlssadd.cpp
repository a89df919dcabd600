// The smart-module channels' group add: one channel for each chosen module of the
// hardware setup, rebuilt from the settings the module stores or from its type's
// defaults, with every ID made valid and unique.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "hlssdlg.h"
#include "kivboards.h"
#include "qemlists.h"
#include "qemlookup.h"
#include "virtdb.h"

// Declared here for FillChannel's defaults path.
QEM_CAPI int32_t XDMS_HLSSInit(_genchan *c);

namespace {

constexpr int IDC_SMARTLIST = 15009;
constexpr int IDC_SMARTCOUNT = 16507;
// Prefix of generated IDs; SmartIDNumber, NextSmartID and both messages use it.
constexpr const char *kSmartPrefix = "smart_";
// "smart_" and the number fill an ID's twelve characters at six digits.
constexpr long long kHighestSmartNumber = 999999;

// Items carry explicit positions. The list is an owner-drawn report view that keeps its selection
// visible after focus leaves it.
const AfxDlgItem kSelectItems[] = {
    {IDC_SMARTCOUNT, AfxCtl::Static, SS_RIGHT, "", 7, 7, 186, 10},
    {IDC_SMARTLIST, AfxCtl::ListView, LVS_REPORT | LVS_OWNERDRAWFIXED | LVS_SHOWSELALWAYS | WS_TABSTOP | WS_BORDER, "",
     7, 20, 186, 150},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 40, 178, 50, 14},
    {IDCANCEL, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "Cancel", 110, 178, 50, 14},
};
const AfxDlgTemplate kTemplates[] = {
    {IDD_SMARTCHANSELECT, "", 200, 200, "Helv", 8, kSelectItems, sizeof kSelectItems / sizeof kSelectItems[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Messages here have no owner window.
void Tell(const std::string &text) { ChnMessage(nullptr, text); }

// The channel the module at the connection carries, or the module type's defaults when
// its user data cannot give one.
void FillChannel(_genchan *c, const char *connection) {
    // The loader reports through rateMatch whether the stored rate suits the current master rate.
    int32_t rateMatch = 0;
    if (LoadHlssSmartUserData(connection, c, &rateMatch)) {
        // Rates are chosen anew under another master rate: the stored one may not exist.
        if (!rateMatch) SetHlssDefaultRate(c);
        return;
    }
    // Any record already present is destroyed before XDMS_HLSSInit builds a fresh one.
    if (c->XdcrRec != nullptr) HlssXdcrDestroy(c);
    XDMS_HLSSInit(c);
    // Gives the channel one placeholder ID, "_x", which XDMS_HLSSGroupAdd replaces when that ID is
    // taken. If either allocation fails, NumIDs keeps its zero from the caller's calloc and the
    // caller stops on this channel.
    c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
    if (c->IDs != nullptr) {
        c->IDs[0] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
        if (c->IDs[0] != nullptr) {
            ChnCopy(c->IDs[0], QEM_ITEM_ID_SIZE, "_x");
            c->NumIDs = 1;
        }
    }
    NetworkConnIDParse(connection, c->NodeName, c->ConnID);
    auto *r = static_cast<_hlssxdcr *>(c->XdcrRec);
    // When init left no record, the node and connection are set but nothing else is.
    if (r == nullptr) return;
    r->SmartType = GetHlssSmartTypeFromNetConnID(c->Shared, c->NodeName, c->ConnID);
    // A type outside 0 to 5 falls back to 0.
    if (r->SmartType < 0 || r->SmartType > 5) r->SmartType = 0;
    // The module's serial may fill its field with no terminator, so strnlen bounds the copy.
    if (const _smartmod *m = HlssModuleAt(c))
        ChnCopy(r->SmartModSN, sizeof r->SmartModSN, std::string(m->SerialNum, strnlen(m->SerialNum, sizeof m->SerialNum)));
    // Parameters are set up first, then the module type's defaults, then a rate valid under the
    // current master rate.
    InitHlssSmartModParms(c);
    SetHlssSmartModDefaults(c);
    SetHlssDefaultRate(c);
}

// A channel with a record is torn down through the smart-module path, and one without goes through
// the generic path. The spec text and the channel are freed in both cases.
void FreeChannel(_genchan *c) {
    if (c->XdcrRec != nullptr) HlssXdcrDestroy(c);
    else GenXdcrDestroy(c);
    free(c->SpecText);
    free(c);
}

// "smart_" and a whole number no wider than an ID holds: 1 and the number.
int SmartIDNumber(const char *id, long long *number) {
    const size_t n = strlen(kSmartPrefix);
    // Rejects null, a wrong prefix, and the bare prefix with no digits.
    if (id == nullptr || strncmp(id, kSmartPrefix, n) != 0 || id[n] == '\0') return 0;
    long long v = 0;
    // The bound is checked before each multiply, so v never exceeds 9,999,999. For example,
    // "smart_0000123" gives 123, since leading zeros are accepted. "smart_1234567" reaches
    // 1,234,567 and fails the final check, and "smart_12a" fails on the letter.
    for (const char *p = id + n; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        // A number past any ID's width is no generated one.
        if (v > kHighestSmartNumber) return 0;
        v = v * 10 + (*p - '0');
    }
    if (v > kHighestSmartNumber) return 0;
    if (number != nullptr) *number = v;
    return 1;
}

// The highest number of the setup's "smart_" IDs, 0 without one.
long long HighestSmartIDNumber(const TSharedGlobal *g) {
    long long high = 0;
    // Tolerates a null setup, a null channel array and null channel entries, returning 0 for them.
    for (uint32_t i = 0; g != nullptr && g->ChanItems != nullptr && i < g->NumChan; ++i) {
        const _genchan *c = g->ChanItems[i];
        for (int32_t k = 0; c != nullptr && c->IDs != nullptr && k < c->NumIDs; ++k) {
            long long n = 0;
            if (SmartIDNumber(c->IDs[k], &n) && n > high) high = n;
        }
    }
    return high;
}

// The first "smart_" ID after *number that no channel has (nor an earlier new one);
// *number follows it. 0 once the numbers an ID can hold are used up.
int NextSmartID(TSharedGlobal *g, long long *number, const std::vector<std::string> &earlier,
                char id[QEM_ITEM_ID_SIZE]) {
    // The pointers stay valid because earlier outlives this call.
    std::vector<const char *> names;
    for (const std::string &s : earlier) names.push_back(s.c_str());
    // The search starts just after *number, clamped at 0, and stops at 999999. For example, with
    // *number at 41, smart_00042 taken and smart_00043 free, the result is smart_00043 and *number
    // becomes 43. %05lld pads to five digits, and six-digit numbers print in full.
    for (long long n = *number < 0 ? 0 : *number; n < kHighestSmartNumber;) {
        ++n;
        char name[QEM_ITEM_ID_SIZE + 8] = {};
        snprintf(name, sizeof name, "%s%05lld", kSmartPrefix, n);
        if (VirtIDTaken(g, name, names.data(), static_cast<int>(names.size()))) continue;
        *number = n;
        ChnCopy(id, QEM_ITEM_ID_SIZE, name);
        return 1;
    }
    return 0;
}

} // namespace

QEM_CAPI int32_t XDMS_HLSSGroupAdd(int32_t typeIndex, TSharedGlobal *g, _genchan **head, int32_t *count) {
    // Returns 0 without touching anything when any pointer is null.
    if (head == nullptr || count == nullptr || g == nullptr) return 0;
    _tstrList *avail = nullptr;
    // Lists only connections that carry a module.
    ListAvailHlssNetConn(KIV_SMART_WITH, g, &avail, nullptr, nullptr);
    if (avail == nullptr) {
        // A bad type index still gives a message, just with an empty name.
        const char *name = g->ChanMods != nullptr && typeIndex >= 0 && typeIndex < g->NumChanMods
                               ? g->ChanMods[typeIndex].name
                               : "";
        Tell(F("TEXT_DLG_NO_CONN_AVAIL", (std::string(name) + " Smart Module").c_str()));
        return 0;
    }
    int availCount = 0;
    for (_tstrList *p = avail; p != nullptr; p = p->next) ++availCount;
    _tstrList *chosen = nullptr;
    int chosenCount = 0;
    const INT_PTR answer =
        CDlgSmartChanSelect(AfxGetMainWnd(), g, avail, availCount, &chosen, &chosenCount).DoModal();
    // The available list is freed as soon as the dialog closes; the chosen texts are the dialog's
    // own copies.
    TStrListDest(&avail);
    if (answer != IDOK || chosen == nullptr) {
        TStrListDest(&chosen);
        return 0;
    }

    // New numbers start above every smart ID in the setup, so they never fall below an existing
    // one.
    long long n = HighestSmartIDNumber(g);
    std::vector<_genchan *> made;
    std::vector<std::string> ids;
    short renamed = 0;
    for (_tstrList *p = chosen; p != nullptr; p = p->next) {
        // The zeroed channel starts with no IDs, no record and no Next.
        auto *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
        if (c == nullptr) break;
        c->Shared = g;
        c->TypeIdx = typeIndex;
        c->Prefix = g->ChanMods != nullptr && typeIndex >= 0 && typeIndex < g->NumChanMods
                        ? g->ChanMods[typeIndex].prefix
                        : nullptr;
        // Pushed before it is filled, so every cleanup below frees it too.
        made.push_back(c);
        FillChannel(c, p->text);
        // Breaking here leaves made one longer than ids, which the size check after the loop
        // catches.
        if (c->IDs == nullptr || c->NumIDs < 1 || c->IDs[0] == nullptr) break;
        long long own = 0;
        // A kept smart ID raises n, so later renames are numbered past it too.
        if (SmartIDNumber(c->IDs[0], &own) && own > n) n = own;
        std::vector<const char *> earlier;
        for (const std::string &s : ids) earlier.push_back(s.c_str());
        // The ID is tested against the setup's IDs and against every ID given earlier in this
        // batch.
        if (VirtIDTaken(g, c->IDs[0], earlier.data(), static_cast<int>(earlier.size()))) {
            char id[QEM_ITEM_ID_SIZE] = {};
            // When the numbers run out, every channel made so far is freed and nothing is
            // returned.
            if (!NextSmartID(g, &n, ids, id)) {
                Tell(F("TEXT_DLG_HLSS_NO_SMART_ID", kSmartPrefix));
                for (_genchan *m : made) FreeChannel(m);
                TStrListDest(&chosen);
                return 0;
            }
            ChnCopy(c->IDs[0], QEM_ITEM_ID_SIZE, id);
            ++renamed;
        }
        // The final ID is kept so later channels cannot reuse it.
        ids.emplace_back(c->IDs[0]);
        XDHlssBldSpecStr(c);
    }
    TStrListDest(&chosen);
    if (made.size() != ids.size()) {
        // A record that could not be made: nothing half built is handed out.
        for (_genchan *m : made) FreeChannel(m);
        return 0;
    }
    if (renamed > 0) Tell(F("TEXT_DLG_HLSS_RENAMED", renamed, kSmartPrefix));
    // Channels are linked in the order they were chosen; the last one's Next stays null from
    // calloc.
    for (size_t i = 0; i + 1 < made.size(); ++i) made[i]->Next = made[i + 1];
    ChkHlssConsistent(ChnOwner(nullptr), made.back(), 1);
    *head = made.front();
    *count = chosenCount;
    return 1;
}

// ---------------------------------------------------------------------------------
// Dialog 466

BEGIN_MESSAGE_MAP(CDlgSmartChanSelect, CDlgCommon)
ON_NOTIFY(NM_CLICK, IDC_SMARTLIST, OnListClick)
END_MESSAGE_MAP()

CDlgSmartChanSelect::CDlgSmartChanSelect(CWnd *parent, TSharedGlobal *shared, _tstrList *available, int /*availCount*/,
                                         _tstrList **chosen, int *chosenCount)
    : CDlgCommon(IDD_SMARTCHANSELECT, parent), m_pShared(shared), m_pAvail(available),
      m_pChosen(chosen), m_pChosenCount(chosenCount) {}

void CDlgSmartChanSelect::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_SMARTLIST, m_List);
}

BOOL CDlgSmartChanSelect::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    SetWindowText(FormatString("Select %s Input Channels", "Smart Module").c_str());
    static const unsigned char kTextColumns[2] = {0, 0};
    m_List.SetColumnTypes(kTextColumns, 2);
    m_List.SetHighlightType(2);
    m_List.InsertColumn(0, "Connector ID    ", LVCFMT_LEFT);
    m_List.InsertColumn(1, "Serial Number", LVCFMT_LEFT);
    // Rows are collected so every listed connection starts selected.
    std::vector<long> rows;
    for (_tstrList *p = m_pAvail; p != nullptr; p = p->next) {
        char node[KIV_NETCONNID_SIZE] = {}, conn[KIV_NETCONNID_SIZE] = {};
        NetworkConnIDParse(p->text, node, conn);
        char *serial = nullptr;
        // Connections without a readable module serial are left out, so the list can be shorter
        // than the available list.
        if (!GetHlssConnSmartModSN(conn, node, m_pShared, &serial, nullptr) || serial == nullptr) continue;
        const int row = m_List.InsertItem(m_List.GetItemCount(), p->text);
        m_List.SetItemText(row, 1, std::string(serial, strnlen(serial, sizeof(_smartmod::SerialNum))).c_str());
        rows.push_back(row);
    }
    m_List.SetSelectedItems(static_cast<long>(rows.size()), rows.data());
    m_List.SetColumnWidth(0, LVSCW_AUTOSIZE_USEHEADER);
    m_List.SetColumnWidth(1, LVSCW_AUTOSIZE_USEHEADER);
    ShowCount();
    return TRUE;
}

void CDlgSmartChanSelect::ShowCount() {
    // Shows the selection count; a list click refreshes it.
    SetDlgItemText(IDC_SMARTCOUNT, FormatString("Count = %ld", static_cast<long>(m_List.GetSelectedCount())).c_str());
}

void CDlgSmartChanSelect::OnListClick(NMHDR *, LRESULT *result) {
    ShowCount();
    if (result != nullptr) *result = 0;
}

void CDlgSmartChanSelect::OnOK() {
    const long n = static_cast<long>(m_List.GetSelectedCount());
    // With nothing selected the dialog stays open after the message.
    if (n <= 0) {
        ChnMessage(this, F("TEXT_GENVIRT_NONE_SELECTED", "Smart Module"));
        return;
    }
    std::vector<long> rows(static_cast<size_t>(n));
    m_List.GetSelectedItems(n, rows.data());
    for (long row : rows) {
        char text[269] = {};
        m_List.GetItemText(static_cast<int>(row), 0, text, sizeof text);
        // Each selected row's connector text is added to the caller's chosen list, and the count
        // follows it.
        TStrListAdd(m_pChosen, text);
    }
    *m_pChosenCount = static_cast<int>(n);
    EndDialog(IDOK);
}
