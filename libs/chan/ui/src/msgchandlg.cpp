// The bus message channels' one setup dialog: a vehicle bus board's or a DIO vehicle bus
// bank's message stream on its free message connector, and a Cat ECM message channel,
// which keeps the connector its group add gave it.
#include <stdio.h>
#include <string.h>

#include "chandlg.h"
#include "genvirt.h"
#include "kivboards.h"
#include "qemids.h"
#include "qemlookup.h"

namespace {

// IDD_VBUSMSG names the in-memory template registered below, from which the dialog is built.
constexpr UINT IDD_VBUSMSG = 433;
constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;

// Controls are listed top to bottom; the ID, connector and description controls are the ones the
// dialog reads and writes.
const AfxDlgItem kItems[] = {
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Desired Measurement"},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "ID", 0, 0, 0, 0, 1},
    {IDC_CHANID, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 1},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Connector", 0, 0, 0, 0, 2},
    {IDC_CONNECTOR, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 2},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Description", 0, 0, 0, 0, 3},
    {IDC_DESCRIPTION, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 3},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 0, 0, 0, 0, 4},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 0, 0, 0, 0, 4},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help", 0, 0, 0, 0, 4},
};
const AfxDlgTemplate kTemplates[] = {
    {IDD_VBUSMSG, "", 260, 0, "Helv", 8, kItems, sizeof kItems / sizeof kItems[0]},
};
// Registration runs during static initialisation, so the template exists before any configuration
// call creates the dialog.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

constexpr int kVBus = 1, kCatEcm = 2, kDioVbm = 3;

struct MsgType {
    const char *caption;
    DWORD help;
};
// Types are numbered from 1; anything outside 1 to 3 falls back to the vehicle bus entry, so the
// lookup stays inside the table.
const MsgType &TypeOf(int type) {
    static const MsgType kTypes[] = {
        {"Vehicle Bus Message Channel", 1542},
        {"Cat ECM Message Channel", 1543},
        {"DIO VBM Message Channel", 1542},
    };
    return kTypes[type >= kVBus && type <= kDioVbm ? type - 1 : 0];
}

_vbusmsgxdcr *Rec(_genchan *c) { return static_cast<_vbusmsgxdcr *>(c->XdcrRec); }

// The first hardware interface configured on the message channel's board (a bus message
// channel's connector names its board), null when there is none.
const _hardinterface *FirstInterface(_genchan *c) {
    TSharedGlobal *g = c->Shared;
    // Null is returned when the channel's connector maps to no hardware index, when there is no
    // shared data or hardware table, when the index lies past NumHard, or when that hardware's
    // prefix differs from the channel's hardware type. Otherwise the first non-null entry in its
    // interface list is used.
    const int idx = GetNetHardIDIdx(c->NodeName, c->ConnID, g);
    if (idx < 0 || g == nullptr || g->HardItems == nullptr || static_cast<uint32_t>(idx) >= g->NumHard) return nullptr;
    const _genhard *h = g->HardItems[idx];
    if (h == nullptr || h->ModRec == nullptr || h->Prefix == nullptr || strcmp(h->Prefix, c->HardType) != 0)
        return nullptr;
    for (_ptrList *p = static_cast<const _virtmod *>(h->ModRec)->Interfaces; p != nullptr; p = p->next)
        if (p->data != nullptr) return static_cast<const _hardinterface *>(p->data);
    return nullptr;
}

int Config(int type, _genchan *c, int mode, const char *orderNode, const char *orderConn) {
    if (c == nullptr || c->XdcrRec == nullptr) return 0;
    // Cat ECM channels get 0 in modes 1 and 3 before any dialog is shown.
    if (type == kCatEcm && (mode == 1 || mode == 3)) return 0;
    // In mode 1 the other types first need a free message connector; without one the user is told
    // and no dialog opens.
    if (type != kCatEcm && mode == 1) {
        const int found = type == kVBus ? NextAvailVBusMsgNetConn(1, c->Shared, c->NodeName, c->ConnID)
                                        : NextAvailDioVbmMsgNetConn(1, c->Shared, c->NodeName, c->ConnID);
        if (!found) {
            ChnMessage(nullptr, F("TEXT_DLG_NO_MSG_CONN", ChanTypeName(c)));
            return 0;
        }
    }
    if (CDlgVbusMsgChan(nullptr, type, c, c->Shared, orderNode, orderConn).DoModal() != IDOK) return 0;
    // After OK, the spec text is rebuilt from the edited channel if the channel has one; the
    // result is 1 only on OK.
    if (c->SpecText != nullptr) XDVBusMsgBldSpecStr(c, c->SpecText);
    return 1;
}

} // namespace

// The three exported entry points differ only in the type they pass to Config.
QEM_CAPI int32_t XDVBUSMSGConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn) {
    return Config(kVBus, c, mode, orderNode, orderConn);
}
QEM_CAPI int32_t XDDIOVBMMSGConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn) {
    return Config(kDioVbm, c, mode, orderNode, orderConn);
}
QEM_CAPI int32_t XDCATECMMSGConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn) {
    return Config(kCatEcm, c, mode, orderNode, orderConn);
}

// ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDlgVbusMsgChan, CDlgCommon)
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
END_MESSAGE_MAP()

CDlgVbusMsgChan::CDlgVbusMsgChan(CWnd *parent, int type, _genchan *channel, TSharedGlobal *shared,
                                 const char *orderNode, const char *orderConn)
    : CDlgCommon(IDD_VBUSMSG, parent), m_Type(type), m_pChan(channel), m_pMsg(Rec(channel)), m_pShared(shared),
      m_OrderNode(orderNode), m_OrderConn(orderConn) {}

BOOL CDlgVbusMsgChan::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    SetWindowText(TypeOf(m_Type).caption);
    static_cast<CEdit *>(GetDlgItem(IDC_CHANID))->LimitText(QEM_ID_MAXLEN);
    static_cast<CEdit *>(GetDlgItem(IDC_DESCRIPTION))->LimitText(63);
    SetDlgItemText(IDC_DESCRIPTION, m_pChan->Description);
    auto *conn = static_cast<CComboBox *>(GetDlgItem(IDC_CONNECTOR));
    conn->LimitText(268);
    char own[KIV_NETCONNID_SIZE] = {};
    FormNetworkConnID(m_pChan->NodeName, m_pChan->ConnID, own);
    if (m_Type == kCatEcm) {
        // A Cat ECM message channel sits where its data base row put it.
        conn->SetCurSel(conn->AddString(own));
        conn->EnableWindow(FALSE);
    } else {
        // Other types list the free connectors found with the order node and connector. The
        // channel's current connector is preselected when it appears; otherwise nothing is
        // selected, and OnOK then refuses the empty choice.
        _tstrList *list = nullptr;
        if (m_Type == kVBus) ListAvailVBusMsgNetConn(1, m_pShared, &list, m_OrderNode, m_OrderConn);
        else ListAvailDioVbmMsgNetConn(1, m_pShared, &list, m_OrderNode, m_OrderConn);
        int sel = -1;
        for (_tstrList *p = list; p != nullptr; p = p->next) {
            const int row = conn->AddString(p->text);
            if (strcmp(p->text, own) == 0) sel = row;
        }
        // The list is freed once its texts have been copied into the combo box.
        TStrListDest(&list);
        conn->SetCurSel(sel);
    }
    // The first ID, if there is one, is shown for editing.
    if (m_pChan->NumIDs > 0 && m_pChan->IDs != nullptr && m_pChan->IDs[0] != nullptr)
        SetDlgItemText(IDC_CHANID, m_pChan->IDs[0]);
    return TRUE;
}

// Each early return leaves the dialog open for another try. The node, connector and new ID list
// are written into the channel before the checks that can still refuse.
void CDlgVbusMsgChan::OnOK() {
    _genchan *c = m_pChan;
    const std::string conn = ChnItemText(this, IDC_CONNECTOR, 268);
    if (conn.empty()) {
        ChnMessage(this, T("TEXT_DLG_NO_CONNECTOR"));
        return;
    }
    char node[QEM_NODENAME_SIZE + 268] = {}, connector[QEM_ITEM_ID_SIZE + 268] = {};
    // The chosen text is split into node and connector, and each part is copied into the channel's
    // fixed-size field.
    NetworkConnIDParse(conn.c_str(), node, connector);
    ChnCopy(c->NodeName, sizeof c->NodeName, node);
    ChnCopy(c->ConnID, sizeof c->ConnID, connector);
    // The old ID list is freed and replaced by a single zeroed ID.
    if (c->IDs != nullptr) {
        for (int i = 0; i < c->NumIDs; ++i) free(c->IDs[i]);
        free(c->IDs);
    }
    c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
    c->IDs[0] = static_cast<char *>(calloc(1, QEM_ID_SIZE));
    c->NumIDs = 1;
    c->MaxIDs = 1;
    ChnCopy(c->IDs[0], QEM_ID_SIZE, ChnItemText(this, IDC_CHANID, QEM_ID_MAXLEN));
    if (!ValidIDName(c->IDs[0], 1)) return;
    // An ID already used by a channel or a soft item is refused.
    if (ChanIDExists(c->IDs[0], m_pShared) || SoftIDExists(c->IDs[0], m_pShared)) {
        ChnMessage(this, T("TEXT_DLG_ID_USED"));
        return;
    }
    ChnCopy(c->Description, sizeof c->Description, ChnItemText(this, IDC_DESCRIPTION, 63));
    if (!ValidString(c->Description, 1)) return;
    // Cat ECM checks its hardware configuration instead; the other types take the name of their
    // board's first interface.
    if (m_Type == kCatEcm) {
        if (!ChkVBusMsgHardConfig(m_hWnd, kCatEcm, c, 0)) return;
    } else {
        const _hardinterface *first = FirstInterface(c);
        if (first == nullptr) {
            ChnMessage(this, T("TEXT_DLG_NO_HARD_INTERFACE"));
            return;
        }
        ChnCopy(m_pMsg->HardInterface, sizeof m_pMsg->HardInterface, first->Name);
    }
    EndDialog(IDOK);
}

// Help opens the topic that TypeOf gives for the dialog's type.
void CDlgVbusMsgChan::OnHelp() { ChnHelp(this, TypeOf(m_Type).help); }
