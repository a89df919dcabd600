// The bit-wise digital input channels of the processor board (board kind 1) and of a DIO
// bank (kind 2): the dialog that gives each input bit its ID, and the display entries
// that open the digital input tester.
#include <string.h>

#include <set>

#include "chandlg.h"
#include "livedlg.h"
#include "kivboards.h"
#include "kivmstack.h"
#include "kivparms.h"

namespace {

// Board kinds: 1 is the processor board and 2 is a DIO bank.
constexpr int kMpb = 1, kDio = 2;
// Bit b (counting from zero) uses edit ID IDC_BIT1 + b. OnInitDialog and ReadDialog both depend on
// this.
constexpr int IDC_BIT1 = 15201;
constexpr int IDC_BWIDVM = 15221;
// Used for the template edit width, LimitText and the read length, so all three stay equal.
constexpr int kIDChars = 12;
constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kOK = BS_DEFPUSHBUTTON | WS_TABSTOP;
constexpr DWORD kLabel = SS_LEFT;

// Pairs a label with an ID edit for zero-based bit n. The edit's ID is IDC_BIT1 + n.
#define BWI_BIT(n, label)                                                                                          \
    {IDC_STATIC, AfxCtl::Static, kLabel, label, 0, 0, 0, 0, 3 + n},                                                 \
        {IDC_BIT1 + n, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 3 + n, kIDChars}
// The connector row, the column headings and bits 1 to 10, which both boards share.
#define BWI_HEAD                                                                                                   \
    {IDC_STATIC, AfxCtl::Static, kLabel, "Connector", 0, 0, 0, 0, 1},                                              \
        {IDC_CONNECTOR, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 1},                                                \
        {IDC_STATIC, AfxCtl::Static, kLabel, "Bit", 0, 0, 0, 0, 2},                                                 \
        {IDC_STATIC, AfxCtl::Static, kLabel, "Channel ID", 0, 0, 0, 0, 2}, BWI_BIT(0, "01"), BWI_BIT(1, "02"),      \
        BWI_BIT(2, "03"), BWI_BIT(3, "04"), BWI_BIT(4, "05"), BWI_BIT(5, "06"), BWI_BIT(6, "07"), BWI_BIT(7, "08"), \
        BWI_BIT(8, "09"), BWI_BIT(9, "10")
// Sample rate, DVM, OK, Cancel and Help, shared by both templates.
#define BWI_TAIL                                                                                                   \
    {IDC_STATIC, AfxCtl::Static, kLabel, "Sample Rate", 0, 0, 0, 0, 20},                                           \
        {IDC_SAMPLERATE, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 20},                                              \
        {IDC_STATIC, AfxCtl::Static, kLabel, "Hz", 0, 0, 0, 0, 20}, {IDC_BWIDVM, AfxCtl::Button, kPush, "D&VM"},   \
        {IDOK, AfxCtl::Button, kOK, "OK"}, {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},                             \
        {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help"}

const AfxDlgItem kMpbItems[] = {BWI_HEAD, BWI_TAIL};
// DIO adds bits 11 and 12, giving 12 edits against the processor board's 10, which matches m_Bits.
const AfxDlgItem kDioItems[] = {BWI_HEAD, BWI_BIT(10, "11"), BWI_BIT(11, "12"), BWI_TAIL};

// Template IDs 425 and 435 are the ones GenDigBWIConfig passes to the dialog.
const AfxDlgTemplate kTemplates[] = {
    {425, "MPB Bitwise Digital Input Channels", 220, 0, "Helv", 8, kMpbItems, sizeof kMpbItems / sizeof kMpbItems[0]},
    {435, "DIO Bitwise Digital Input Channels", 220, 0, "Helv", 8, kDioItems, sizeof kDioItems / sizeof kDioItems[0]},
};
// Registers both templates while this file's statics are initialized.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// The type code used for the rate list: 103 for the processor board, 114 for anything else.
int TypeCode(int kind) { return kind == kMpb ? 103 : 114; }
const char *Prefix(int kind) { return kind == kMpb ? "XDMS_DIGBWI" : "XDMS_DIOBWI"; }
_digbwixdcr *Rec(_genchan *c) { return static_cast<_digbwixdcr *>(c->XdcrRec); }

// Adapts the display family's signatures. Unused arguments are ignored and the board kind is fixed
// in each wrapper.
int PrepBWI(int kind, _genchan *c, float rate, int skip) { return PrepGenBWIXdcr(kind, c, rate, skip); }
int PrepMpb(_genchan *c, int, float rate, int skip, int, float *) { return PrepBWI(kMpb, c, rate, skip); }
int PrepDio(_genchan *c, int, float rate, int skip, int, float *) { return PrepBWI(kDio, c, rate, skip); }
int StartMpb(MiStCommObject *comm, const char *conn, int) { return StartGenDigitalDDC(comm, kMpb, conn, 0); }
int StartDio(MiStCommObject *comm, const char *conn, int) { return StartGenDigitalDDC(comm, kDio, conn, 0); }
int StopMpb(MiStCommObject *comm, const char *conn) { return StopGenDigitalDDC(comm, kMpb, conn); }
int StopDio(MiStCommObject *comm, const char *conn) { return StopGenDigitalDDC(comm, kDio, conn); }

// The I/O word: one bit per line, set for an output.
int ReadMpbWord(_genchan *c, uint16_t *word) {
    // All ten low bits set (0x3ff) means every line is an output, so there is nothing to test. A
    // word of 0x3fe leaves bit 0 as an input and passes.
    if (!GetMpbDigitalIO(c->Shared->CommLink, word)) return 0;
    if ((*word & 0x3ff) == 0x3ff) {
        ChnMessage(nullptr, T("TEXT_DLG_NO_INPUT_BITS"), ChnBox::Error);
        return 0;
    }
    return 1;
}
int ReadDioWord(_genchan *c, uint16_t *word) {
    // Fails with a message naming the connector ID.
    if (!GetNetDioBankDigIO(c->Shared, c->NodeName, c->ConnID, word)) {
        ChnMessage(nullptr, F("TEXT_DLG_NO_DIO_BOARD", c->ConnID), ChnBox::Error);
        return 0;
    }
    return 1;
}

// The tester template is 415 for the processor board and 434 for DIO. failed is passed through to
// the tester.
INT_PTR RunTester(int kind, CWnd *parent, _genchan *c, int *failed, uint16_t word) {
    return CDlgDigInputTester(kind, kind == kMpb ? 415 : 434, parent, c, c->Shared, word, failed).DoModal();
}
INT_PTR RunMpbTester(int, CWnd *parent, _genchan *c, void *, int, int, float, int *failed, uint16_t word) {
    return RunTester(kMpb, parent, c, failed, word);
}
INT_PTR RunDioTester(int, CWnd *parent, _genchan *c, void *, int, int, float, int *failed, uint16_t word) {
    return RunTester(kDio, parent, c, failed, word);
}

// Bundles the name key, prep/start/stop, tester and word reader for each kind. Both
// ChanDisplayEntry and ChanPageDisplay use these bundles.
const ChanDisplayFamily kMpbDisplay{"TEXT_XDCR_DIGIN_NAME", PrepMpb, StartMpb, StopMpb, RunMpbTester, ReadMpbWord};
const ChanDisplayFamily kDioDisplay{"TEXT_XDCR_DIGIN_NAME", PrepDio, StartDio, StopDio, RunDioTester, ReadDioWord};

} // namespace

// ---------------------------------------------------------------------------------
// Entries

QEM_CAPI int GenDigBWIConfig(int kind, _genchan *c, int32_t mode, const char *orderNode, const char *orderConn) {
    // Returns 0 for a null channel or an unknown kind. Mode 1 first assigns the next free
    // connection into the channel's node and connector.
    if (c == nullptr || (kind != kMpb && kind != kDio)) return 0;
    if (mode == 1) {
        TSharedGlobal *g = c->Shared;
        const int found = kind == kMpb ? NextAvailMpbDigNetConn(g, Prefix(kind), 0, c->NodeName, c->ConnID)
                                       : NextAvailDioDigNetConn(g, Prefix(kind), c->NodeName, c->ConnID);
        if (!found) {
            const char *name = "";
            // The module name is used only when the type index is within range; otherwise the
            // message gets an empty name.
            if (g != nullptr && g->ChanMods != nullptr && c->TypeIdx >= 0 && c->TypeIdx < g->NumChanMods)
                name = g->ChanMods[c->TypeIdx].name;
            ChnMessage(nullptr, F("TEXT_DLG_NO_CONN_AVAIL", name));
            return 0;
        }
    }
    // Cancel returns 0. OK rebuilds the spec string and returns 1.
    CDlgDigBWIChannels dlg(kind, kind == kMpb ? 425 : 435, nullptr, c, orderNode, orderConn);
    if (dlg.DoModal() != IDOK) return 0;
    XDDigBWIBldSpecStr(kind, c, nullptr);
    return 1;
}
QEM_CAPI int32_t XDMS_DIGBWIConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn) {
    return GenDigBWIConfig(kMpb, c, mode, orderNode, orderConn);
}
QEM_CAPI int32_t XDMS_DIOBWIConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn) {
    return GenDigBWIConfig(kDio, c, mode, orderNode, orderConn);
}

QEM_CAPI int GenDigBWIDisplay(int kind, _genchan *c, _netnode *node, long nodeArg, int32_t displayType, float value,
                              int32_t flag) {
    if (c == nullptr || (kind != kMpb && kind != kDio)) return 0;
    // The tester is the only display of these channels; nothing is opened for the others.
    if (displayType == 3 || displayType == 2) {
        ChnMessage(nullptr, T(displayType == 3 ? "TEXT_SPECTRUM_NOTAPPL" : "TEXT_SCOPE_NOTAPPL"));
        return 0;
    }
    // Every other display type goes to the shared entry with this kind's family.
    return ChanDisplayEntry(kind == kMpb ? kMpbDisplay : kDioDisplay, c, node, nodeArg, displayType, value, flag);
}
QEM_CAPI int32_t XDMS_DIGBWIDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                    int32_t flag) {
    return GenDigBWIDisplay(kMpb, c, node, nodeArg, kind, value, flag);
}
QEM_CAPI int32_t XDMS_DIOBWIDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                    int32_t flag) {
    return GenDigBWIDisplay(kDio, c, node, nodeArg, kind, value, flag);
}

// ---------------------------------------------------------------------------------
// The dialog

BEGIN_MESSAGE_MAP(CDlgDigBWIChannels, CDlgCommon)
ON_BN_CLICKED(IDC_BWIDVM, OnDVM)
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
END_MESSAGE_MAP()

CDlgDigBWIChannels::CDlgDigBWIChannels(int kind, UINT templateId, CWnd *parent, _genchan *c, const char *orderNode,
                                       const char *orderConn)
    : CDlgCommon(templateId, parent), m_Kind(kind), m_pChan(c), m_Bits(kind == kMpb ? 10 : 12),
      m_OrderNode(orderNode), m_OrderConn(orderConn) {}

// Centers the dialog and limits each bit edit. It then fills the connector combo and selects the
// row whose parsed node and ID equal the channel's. Finally it fills the rate list for the board's
// type code.
BOOL CDlgDigBWIChannels::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    for (int b = 0; b < m_Bits; ++b) static_cast<CEdit *>(GetDlgItem(IDC_BIT1 + b))->LimitText(kIDChars);
    _digbwixdcr *r = Rec(m_pChan);
    // Each stored ID goes into the edit of its recorded 1-based bit. For example, IDs A and B with
    // Bits 3 and 7 fill edits 3 and 7. Bits out of range and null IDs are skipped.
    for (int i = 0; i < m_pChan->NumIDs && i < m_Bits && m_pChan->IDs != nullptr; ++i) {
        const int bit = r->Bits[i];
        if (bit >= 1 && bit <= m_Bits && m_pChan->IDs[i] != nullptr) SetDlgItemText(IDC_BIT1 + bit - 1, m_pChan->IDs[i]);
    }
    TSharedGlobal *g = m_pChan->Shared;
    _tstrList *conns = nullptr;
    if (m_Kind == kMpb) ListAvailMpbDigNetConn(g, Prefix(m_Kind), 0, &conns, m_OrderNode, m_OrderConn);
    else ListAvailDioDigNetConn(g, Prefix(m_Kind), &conns, m_OrderNode, m_OrderConn);
    auto *conn = static_cast<CComboBox *>(GetDlgItem(IDC_CONNECTOR));
    int sel = -1;
    for (_tstrList *p = conns; p != nullptr; p = p->next) {
        const int row = conn->AddString(p->text);
        char node[QEM_NODENAME_SIZE + 268] = {}, id[QEM_ITEM_ID_SIZE + 268] = {};
        NetworkConnIDParse(p->text, node, id);
        if (strcmp(node, m_pChan->NodeName) == 0 && strcmp(id, m_pChan->ConnID) == 0) sel = row;
    }
    // The list is destroyed only after its texts have been added to the combo.
    TStrListDest(&conns);
    conn->SetCurSel(sel);
    auto *rate = static_cast<CComboBox *>(GetDlgItem(IDC_SAMPLERATE));
    int16_t count = 0;
    const char *const *list = GetChanSampleRateList(g, TypeCode(m_Kind), &count, nullptr);
    int rateRow = -1;
    for (int i = 0; list != nullptr && i < count; ++i) {
        rate->AddString(list[i]);
        const float v = strtof(list[i], nullptr);
        if (FloatsEqual(&m_pChan->SampleRate, &v, 1e-6f)) rateRow = i;
    }
    rate->SetCurSel(rateRow);
    return TRUE;
}

// Node and connector ID are stored before the in-use check, so a refused choice still leaves them
// in the channel. The suffix runs from the first dot in the connector ID: "x.bwi" gives ".bwi",
// while "a.b.bwi" gives ".b.bwi" and fails. An ID with no dot gives an empty suffix, which also
// fails.
int CDlgDigBWIChannels::ReadConnector() {
    _genchan *c = m_pChan;
    const std::string text = ChnItemText(this, IDC_CONNECTOR, 268);
    if (text.empty()) {
        ChnMessage(this, T("TEXT_DLG_NO_CONNECTOR"));
        return 0;
    }
    char node[QEM_NODENAME_SIZE + 268] = {}, id[QEM_ITEM_ID_SIZE + 268] = {};
    NetworkConnIDParse(text.c_str(), node, id);
    ChnCopy(c->NodeName, sizeof c->NodeName, node);
    ChnCopy(c->ConnID, sizeof c->ConnID, id);
    if (InNetConnIDExists(text.c_str(), c->Shared)) {
        ChnMessage(this, F("TEXT_DLG_CONN_USED", text.c_str()));
        return 0;
    }
    const char *dot = strchr(c->ConnID, '.');
    const std::string suffix = dot != nullptr ? dot : "";
    bool ok = false;
    if (m_Kind == kMpb) {
        ok = suffix == ".bwi";
    } else {
        // DIO accepts any of the three bank suffixes formed for type 114.
        for (int bank = 0; bank < 3 && !ok; ++bank) {
            char bankSuffix[KIV_CONNID_SIZE] = {};
            FormDIOXdcrBankSuffix(114, bank, 0, bankSuffix);
            ok = suffix == bankSuffix;
        }
    }
    if (!ok) {
        ChnMessage(this, F("TEXT_DLG_BAD_SUFFIX", suffix.c_str()), ChnBox::Exclaim);
        return 0;
    }
    return 1;
}

int CDlgDigBWIChannels::ReadSampleRate() {
    // Only an empty selection is refused. Non-numeric text becomes 0.
    const std::string text = ChnItemText(this, IDC_SAMPLERATE, 15);
    if (text.empty()) {
        ChnMessage(this, T("TEXT_DLG_RATE_EMPTY"));
        return 0;
    }
    m_pChan->SampleRate = strtof(text.c_str(), nullptr);
    return 1;
}

// Rebuilds the ID list from the non-empty edits, packed in order. The k-th ID gets its 1-based bit
// in Bits[k]. For example, if only bits 2 and 5 are filled, NumIDs is 2 and Bits starts with 2 and
// 5, with the rest zeroed up to QEM_BWI_MAXBITS. The checks then run on names, uses elsewhere,
// duplicates, connector and rate.
int CDlgDigBWIChannels::ReadDialog() {
    _genchan *c = m_pChan;
    _digbwixdcr *r = Rec(c);
    if (c->IDs != nullptr) {
        for (int i = 0; i < c->NumIDs; ++i) free(c->IDs[i]);
        free(c->IDs);
    }
    c->IDs = static_cast<char **>(calloc(static_cast<size_t>(m_Bits), sizeof(char *)));
    c->NumIDs = 0;
    // Capacity is one slot per bit on this board.
    c->MaxIDs = m_Bits;
    for (int b = 0; b < m_Bits; ++b) {
        const std::string id = ChnItemText(this, IDC_BIT1 + b, kIDChars);
        if (id.empty()) continue;
        c->IDs[c->NumIDs] = static_cast<char *>(calloc(1, QEM_ID_SIZE));
        ChnCopy(c->IDs[c->NumIDs], QEM_ID_SIZE, id);
        r->Bits[c->NumIDs] = static_cast<int16_t>(b + 1);
        ++c->NumIDs;
    }
    for (int i = c->NumIDs; i < QEM_BWI_MAXBITS; ++i) r->Bits[i] = 0;
    if (c->NumIDs == 0) {
        // An empty list is no list: nothing later frees an array without entries.
        free(c->IDs);
        c->IDs = nullptr;
        ChnMessage(this, T("TEXT_DLG_NO_OUTPUT_CHANS"));
        return 0;
    }
    std::set<std::string> seen;
    for (int i = 0; i < c->NumIDs; ++i) {
        if (!ValidIDName(c->IDs[i], 1)) return 0;
        // insert reports false for an ID typed on two bits, so duplicates inside the dialog are
        // refused like IDs used elsewhere.
        if (ChanIDExists(c->IDs[i], c->Shared) || SoftIDExists(c->IDs[i], c->Shared) || !seen.insert(c->IDs[i]).second) {
            ChnMessage(this, T("TEXT_DLG_ID_USED"));
            return 0;
        }
    }
    if (!ReadConnector() || !ReadSampleRate()) return 0;
    // The board look-up and the bit checks only inform.
    ChanBoardWarnings(this, c);
    // These calls are made without checking their results, so they cannot fail the read.
    if (m_Kind == kMpb) {
        ChkMPBISRRatesConsistent(m_hWnd, c->NodeName, c, c->Shared, 1);
        VerifyMpbDigBWIBits(m_hWnd, c, 1);
    } else {
        VerifyDioDigBWIBits(m_hWnd, c, 1);
    }
    return 1;
}

void CDlgDigBWIChannels::OnOK() {
    // The dialog closes only when every read and check passes.
    if (ReadDialog()) EndDialog(IDOK);
}

void CDlgDigBWIChannels::OnDVM() {
    // Connector and rate are read first so the tester opens on the chosen connection. The bit IDs
    // are not read here.
    if (!ReadConnector() || !ReadSampleRate()) return;
    ChanPageDisplay(m_Kind == kMpb ? kMpbDisplay : kDioDisplay, this, m_pChan, 1, 0, 0, 0);
}

// Opens a different help topic for each board kind.
void CDlgDigBWIChannels::OnHelp() { ChnHelp(this, m_Kind == kMpb ? 1664 : 1679); }
