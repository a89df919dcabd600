// "Bitwise Digital Output Control": one row per output bit of a processor board, a DIO
// bank or a universal digital board, filled from the node's logical channels.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "bwodlg.h"
#include "kivboards.h"
#include "qemids.h"
#include "qemlists.h"
#include "qemlookup.h"

namespace {

// Implements the bitwise digital output dialog for three board kinds: processor board, DIO bank
// and universal digital board. Static initialisation registers four templates: 10 rows for MPB, 8
// for DIO, and 8 or 16 rows with a power column for UDB. CDlgBitwiseOutput fills the connector
// combo and the logical channel list from the shared global, then shows each entry in the row of
// its bit. CLogicalChanList writes the selected channel, with the chosen mode, state and power,
// into the row picked under Target Bit. On OK, CheckAndSave rebuilds the item's inputs and entries
// from the rows; runBwo picks the template and clears the spec text on acceptance.
enum { kMpb = 1, kDio = 2, kUdb = 3 };
// Length of connector text buffers; each buffer adds one byte for the terminator.
constexpr int kConnText = 268;
// The DIO suffix form of a bank's bit-wise outputs.
constexpr int kDioOutputSuffix = 116;
constexpr DWORD kRowEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;

// Row labels for at most 16 bits, so layout's bits must not exceed 16.
const char *const kRowNames[] = {"01", "02", "03", "04", "05", "06", "07", "08",
                                 "09", "10", "11", "12", "13", "14", "15", "16"};

// The rows of a template: a row of the table per output bit, the power column on the
// universal digital board.
std::vector<AfxDlgItem> layout(int bits, bool power) {
    // The final value places a control on a layout row: rows 1 and 2 hold the header and column
    // titles, and bit r sits on row 3 + r.
    std::vector<AfxDlgItem> v = {
        {IDC_STATIC, AfxCtl::Static, kDatLabel, "Data Mode ID", 0, 0, 0, 0, 1},
        {IDC_DM_ID, AfxCtl::Edit, kDatEdit, "", 0, 0, 0, 0, 1},
        {IDC_STATIC, AfxCtl::Static, kDatLabel, "Connector", 0, 0, 0, 0, 1},
        {IDC_BWO_CONNECTOR, AfxCtl::ComboBox, kDatList, "", 0, 0, 0, 0, 1},
        {IDC_STATIC, AfxCtl::Static, kDatLabel, "Bit", 0, 0, 0, 0, 2},
        {IDC_STATIC, AfxCtl::Static, kDatLabel, "Control Channel", 0, 0, 0, 0, 2},
        {IDC_STATIC, AfxCtl::Static, kDatLabel, "Mode", 0, 0, 0, 0, 2},
        {IDC_STATIC, AfxCtl::Static, kDatLabel, "Initial", 0, 0, 0, 0, 2},
    };
    if (power)
        v.push_back({IDC_STATIC, AfxCtl::Static, kDatLabel, "Power", 0, 0, 0, 0, 2});
    for (int r = 0; r < bits; ++r) {
        v.push_back({IDC_STATIC, AfxCtl::Static, kDatLabel, kRowNames[r], 0, 0, 0, 0, 3 + r});
        v.push_back({IDC_BWO_CHAN0 + r, AfxCtl::Edit, kRowEdit, "", 0, 0, 0, 0, 3 + r});
        v.push_back({IDC_BWO_MODE0 + r, AfxCtl::Edit, kRowEdit, "", 0, 0, 0, 0, 3 + r});
        v.push_back({IDC_BWO_INITIAL0 + r, AfxCtl::Edit, kRowEdit, "", 0, 0, 0, 0, 3 + r});
        if (power)
            v.push_back({IDC_BWO_POWER0 + r, AfxCtl::Edit, kRowEdit, "", 0, 0, 0, 0, 3 + r});
    }
    const int row = 3 + bits;
    // The group box carries no row value.
    v.push_back({IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Control Channel Select"});
    v.push_back({IDC_STATIC, AfxCtl::Static, kDatLabel, "Output Mode", 0, 0, 0, 0, row});
    v.push_back({IDC_BWO_OUTMODE, AfxCtl::ComboBox, kDatList, "", 0, 0, 0, 0, row});
    v.push_back({IDC_STATIC, AfxCtl::Static, kDatLabel, "Initial State", 0, 0, 0, 0, row + 1});
    v.push_back({IDC_BWO_INITSTATE, AfxCtl::ComboBox, kDatList, "", 0, 0, 0, 0, row + 1});
    if (power) {
        v.push_back({IDC_STATIC, AfxCtl::Static, kDatLabel, "Power Option", 0, 0, 0, 0, row + 2});
        v.push_back({IDC_BWO_POWER, AfxCtl::ComboBox, kDatList, "", 0, 0, 0, 0, row + 2});
    }
    v.push_back({IDC_STATIC, AfxCtl::Static, kDatLabel, "Target Bit", 0, 0, 0, 0, row + 3});
    v.push_back({IDC_STATIC, AfxCtl::Static, kDatLabel, "Logical Channels", 0, 0, 0, 0, row + 3});
    v.push_back({IDC_BWO_TARGETBIT, AfxCtl::ListBox, LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, "", 0, 0, 0, 70,
                 row + 4});
    v.push_back({IDC_DM_INPUTS, AfxCtl::ListBox, LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, "", 0, 0, 0, 70,
                 row + 4});
    v.push_back({IDC_BWO_TEST, AfxCtl::Button, kDatPush, "&Test", 0, 0, 0, 0, row + 5});
    v.push_back({IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 0, 0, 0, 0, row + 5});
    v.push_back({IDCANCEL, AfxCtl::Button, kDatPush, "Cancel", 0, 0, 0, 0, row + 5});
    v.push_back({IDC_DM_HELP, AfxCtl::Button, kDatPush, "&Help", 0, 0, 0, 0, row + 5});
    return v;
}

// Runs at static initialisation. The layouts are static, so the data pointers held by the
// registered templates stay valid after the lambda returns. Template IDs: 623 MPB, 625 DIO, 627
// UDB with 8 rows, 628 UDB with 16 rows.
const bool g_registered = [] {
    static const std::vector<AfxDlgItem> mpb = layout(10, false), dio = layout(8, false), udb8 = layout(8, true),
                                         udb16 = layout(16, true);
    static const AfxDlgTemplate templates[] = {
        {623, "MPB Bitwise Digital Output Control", 380, 0, "Helv", 8, mpb.data(), mpb.size()},
        {625, "DIO Bitwise Digital Output Control", 380, 0, "Helv", 8, dio.data(), dio.size()},
        {627, "UDB Bitwise Digital Output Control", 380, 0, "Helv", 8, udb8.data(), udb8.size()},
        {628, "UDB Bitwise Digital Output Control", 380, 0, "Helv", 8, udb16.data(), udb16.size()},
    };
    AfxRegisterTemplates(templates, sizeof templates / sizeof templates[0]);
    return true;
}();

// Any kind other than kMpb and kDio maps to the UDB type name.
const char *typeName(int kind) { return kind == kMpb ? "MS_DIGBWO" : kind == kDio ? "MS_DIOBWO" : "MS_UDBBWO"; }

// The index of the text among the names, or -1.
int indexOf(const std::string &text, const char *const *names, int count) {
    for (int i = 0; names != nullptr && i < count; ++i)
        if (names[i] != nullptr && text == names[i])
            return i;
    return -1;
}

// Yields "" for a null list, a null entry or an out-of-range index, so callers can pass -1 from
// GetCurSel or a stored value with no name.
const char *nameAt(const char *const *names, int count, int index) {
    return names != nullptr && index >= 0 && index < count && names[index] != nullptr ? names[index] : "";
}

} // namespace

BEGIN_MESSAGE_MAP(CLogicalChanList, CListBox)
ON_WM_LBUTTONDBLCLK()
ON_WM_KEYDOWN()
END_MESSAGE_MAP()

void CLogicalChanList::OnLButtonDblClk(UINT flags, CPoint point) {
    // The base handler runs first so the double-clicked item is selected before Assign reads the
    // selection.
    CListBox::OnLButtonDblClk(flags, point);
    Assign();
}

void CLogicalChanList::OnKeyDown(UINT key, UINT repeat, UINT flags) {
    // Space assigns the selection instead of reaching the list box's default key handling.
    if (key == VK_SPACE)
        Assign();
    else
        CListBox::OnKeyDown(key, repeat, flags);
}

// Needs both a logical channel and a target bit selected. Target Bit index t is row t, that is bit
// t + 1, and that row's channel, mode, initial state and, on UDB, power are overwritten.
void CLogicalChanList::Assign() {
    const int sel = GetCurSel();
    if (GetCount() <= 0 || sel < 0)
        return;
    CString id;
    GetText(sel, id);
    if (id.str().empty())
        return;
    CDlgBitwiseOutput *d = m_pDlg;
    const int t = static_cast<CListBox *>(d->GetDlgItem(IDC_BWO_TARGETBIT))->GetCurSel();
    if (t < 0 || t >= d->rows())
        return;
    auto pick = [&](int combo) { return static_cast<CComboBox *>(d->GetDlgItem(combo))->GetCurSel(); };
    d->SetDlgItemText(IDC_BWO_CHAN0 + t, id.str().c_str());
    // The row shows the abbreviation at the index chosen in the full-name mode combo, so both
    // lists must share their order.
    d->SetDlgItemText(IDC_BWO_MODE0 + t, nameAt(RC_BWOModeAbbr, 5, pick(IDC_BWO_OUTMODE)));
    d->SetDlgItemText(IDC_BWO_INITIAL0 + t, nameAt(RC_BWOState, 2, pick(IDC_BWO_INITSTATE)));
    if (d->kind() == kUdb)
        d->SetDlgItemText(IDC_BWO_POWER0 + t, nameAt(RC_BWOPowerAbbr, 2, pick(IDC_BWO_POWER)));
}

BEGIN_MESSAGE_MAP(CDlgBitwiseOutput, CDialog)
ON_CBN_SELCHANGE(IDC_BWO_CONNECTOR, OnSelChangeConnector)
ON_BN_CLICKED(IDC_BWO_TEST, OnTest)
ON_BN_CLICKED(IDC_DM_HELP, OnHelp)
END_MESSAGE_MAP()

CDlgBitwiseOutput::CDlgBitwiseOutput(int kind, UINT templateId, CWnd *parent, _gendata *item, int32_t largeFrames)
    : CDialog(templateId, parent), m_Kind(kind), m_pShared(item->Shared), m_pItem(item), m_LargeFrames(largeFrames),
      m_pLogical(new CLogicalChanList(this)) {
    // The rate is 12.5 when the master rate is exactly 100000 and 12.8 otherwise; large frames
    // divide it by 5, giving 2.5 or 2.56.
    const float base = m_pShared != nullptr && m_pShared->MasterSampleRate == 100000.0f ? 12.5f : 12.8f;
    m_pItem->SampleRate = largeFrames ? base / 5.0f : base;
}

CDlgBitwiseOutput::~CDlgBitwiseOutput() { delete m_pLogical; }

// UDB parameters wrap the entry array in a _bwoudb, while the other kinds store the array
// directly; null means no parameters.
_bwoentry *CDlgBitwiseOutput::entries() const {
    if (m_pItem->Params == nullptr)
        return nullptr;
    if (m_Kind == kUdb)
        return static_cast<_bwoudb *>(m_pItem->Params)->Entry;
    return static_cast<_bwoentry *>(m_pItem->Params);
}

BOOL CDlgBitwiseOutput::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    m_ConnectorBox.SubclassDlgItem(IDC_BWO_CONNECTOR, this);
    m_pLogical->SubclassDlgItem(IDC_DM_INPUTS, this);
    if (m_Kind == kDio)
        SetWindowText("DIO Bitwise Digital Output Control");
    if (m_Kind == kUdb && static_cast<_bwoudb *>(m_pItem->Params)->DaughterBoard != 1)
        SetWindowText("UDB Bitwise Digital Output Control");
    // Each limit leaves room for the terminator within the ID size.
    static_cast<CEdit *>(GetDlgItem(IDC_DM_ID))->LimitText(QEM_ITEM_ID_SIZE - 1);
    SetDlgItemText(IDC_DM_ID, m_pItem->ID);
    for (int r = 0; r < rows(); ++r) {
        static_cast<CEdit *>(GetDlgItem(IDC_BWO_CHAN0 + r))->LimitText(QEM_ITEM_ID_SIZE - 1);
        static_cast<CEdit *>(GetDlgItem(IDC_BWO_MODE0 + r))->LimitText(4);
        static_cast<CEdit *>(GetDlgItem(IDC_BWO_INITIAL0 + r))->LimitText(4);
        if (m_Kind == kUdb)
            static_cast<CEdit *>(GetDlgItem(IDC_BWO_POWER0 + r))->LimitText(4);
    }
    CListBox *bits = static_cast<CListBox *>(GetDlgItem(IDC_BWO_TARGETBIT));
    // Entries are "1" up to rows(), so the list index is always one less than the bit.
    for (short b = 1; b <= rows(); ++b) {
        char buf[16];
        snprintf(buf, sizeof buf, "%hd", b);
        bits->AddString(buf);
    }
    // With no target bit selected, Assign does nothing until the user picks one.
    bits->SetCurSel(-1);
    // Each combo starts on its first entry, which Assign uses if the user changes nothing.
    auto fill = [&](int id, const char *const *names, int count) {
        CComboBox *c = static_cast<CComboBox *>(GetDlgItem(id));
        for (int i = 0; i < count; ++i)
            c->AddString(nameAt(names, count, i));
        c->SetCurSel(0);
    };
    fill(IDC_BWO_OUTMODE, RC_BWOMode, 5);
    fill(IDC_BWO_INITSTATE, RC_BWOState, 2);
    if (m_Kind == kUdb && m_pShared != nullptr) {
        fill(IDC_BWO_POWER, m_pShared->SupplyNames, 2);
    }
    FillBwoTable();
    return TRUE;
}

// The connector choice becomes the first listed connector whose node and connector match the item,
// or no selection if none matches.
void CDlgBitwiseOutput::FillBwoTable() {
    _tstrList *list = nullptr;
    if (m_Kind == kMpb)
        ListAvailMpbDigNetConn(m_pShared, typeName(m_Kind), 0, &list, m_pItem->NodeName, m_pItem->Connector);
    else if (m_Kind == kDio)
        ListAvailDioDigNetConn(m_pShared, typeName(m_Kind), &list, m_pItem->NodeName, m_pItem->Connector);
    else
        ListAvailUdbDigNetConn(m_pShared, typeName(m_Kind), 0, &list, m_pItem->NodeName, m_pItem->Connector);
    m_ConnectorBox.ResetContent();
    m_Connector = -1;
    int i = 0;
    for (_tstrList *e = list; e != nullptr; e = e->next, ++i) {
        m_ConnectorBox.AddString(e->text);
        char node[kConnText + 1] = {0}, conn[kConnText + 1] = {0};
        NetworkConnIDParse(e->text, node, conn);
        if (m_Connector < 0 && strcmp(node, m_pItem->NodeName) == 0 && strcmp(conn, m_pItem->Connector) == 0)
            m_Connector = i;
    }
    TStrListDest(&list);
    m_ConnectorBox.SetCurSel(m_Connector);

    // The channel list gets every ID of each non-message logical channel and computed output on
    // the item's node.
    m_pLogical->ResetContent();
    TSharedGlobal *g = m_pShared;
    for (uint32_t c = 0; g != nullptr && c < static_cast<uint32_t>(g->NumChan); ++c) {
        const _genchan *ch = g->ChanItems[c];
        if (ch->IsMessage || !ch->IsLogical || strcmp(ch->NodeName, m_pItem->NodeName) != 0)
            continue;
        for (int k = 0; k < ch->NumIDs; ++k)
            m_pLogical->AddString(ch->IDs[k]);
    }
    for (uint32_t s = 0; g != nullptr && s < g->NumSoft; ++s) {
        const _gensoft *sc = g->SoftItems[s];
        if (sc->IsMessage || !sc->IsLogical || strcmp(sc->NodeName, m_pItem->NodeName) != 0)
            continue;
        for (int k = 0; k < sc->NumIDs; ++k)
            m_pLogical->AddString(sc->IDs[k]);
    }
    m_pLogical->SetCurSel(-1);
    static_cast<CListBox *>(GetDlgItem(IDC_BWO_TARGETBIT))->SetCurSel(-1);

    // Rows are cleared up to the first missing control, so each template clears only the rows it
    // has.
    for (int r = 0; r < kMaxRows && GetDlgItem(IDC_BWO_CHAN0 + r) != nullptr; ++r) {
        SetDlgItemText(IDC_BWO_CHAN0 + r, "");
        SetDlgItemText(IDC_BWO_MODE0 + r, "");
        SetDlgItemText(IDC_BWO_INITIAL0 + r, "");
        if (m_Kind == kUdb)
            SetDlgItemText(IDC_BWO_POWER0 + r, "");
    }
    const _bwoentry *e = entries();
    // Entry k belongs to Inputs[k] and is shown in row Bit - 1. OutputMode is stored one-based,
    // hence the - 1 below, while the initial state and power are zero-based.
    for (int k = 0; e != nullptr && k < m_pItem->NumInputs && k < rows(); ++k) {
        const int r = e[k].Bit - 1;
        // A bit the table cannot show stays out rather than landing in another row.
        if (r < 0 || r >= rows())
            continue;
        SetDlgItemText(IDC_BWO_MODE0 + r, nameAt(RC_BWOModeAbbr, 5, e[k].OutputMode - 1));
        SetDlgItemText(IDC_BWO_INITIAL0 + r, nameAt(RC_BWOState, 2, e[k].InitState));
        SetDlgItemText(IDC_BWO_CHAN0 + r, m_pItem->Inputs[k]);
        if (m_Kind == kUdb)
            SetDlgItemText(IDC_BWO_POWER0 + r, nameAt(RC_BWOPowerAbbr, 2, e[k].PowerMode));
    }
}

// Changing to another node rewrites the item's node and connector, clears its inputs and refills
// the table. A change within the same node only records the new combo index and leaves the item as
// it is until OK.
void CDlgBitwiseOutput::OnSelChangeConnector() {
    const std::string text = DatItemText(this, IDC_BWO_CONNECTOR, kConnText);
    if (text.empty())
        return;
    char node[kConnText + 1] = {0}, conn[kConnText + 1] = {0};
    NetworkConnIDParse(text.c_str(), node, conn);
    if (m_Kind == kUdb) {
        char board[kConnText + 1] = {0};
        int32_t kind = 0, index = 0;
        // A UDB connector that does not parse, or whose board is not found, is ignored;
        // m_Connector keeps its old value.
        if (!UdbDigConnIDParse(conn, board, &kind, &index))
            return;
        const int h = GetNetHardIDIdx(node, board, m_pShared);
        if (h < 0)
            return;
        const int hw = UDB_DaughterBoardType(m_pShared, node, board);
        const int mine = static_cast<_bwoudb *>(m_pItem->Params)->DaughterBoard;
        // Boards are refused only when exactly one side has daughter board type 1, the 16-input
        // kind set in runBwo; the combo then returns to the previous choice.
        if (hw != mine && (hw == 1 || mine == 1)) {
            DatMessage(this,
                       "Request denied! Selecting a different Universal Digital board connector that has a different "
                       "number of output channels is not supported!",
                       kDatCaption, MB_OK | MB_ICONWARNING);
            m_ConnectorBox.SetCurSel(m_Connector);
            return;
        }
    }
    m_Connector = m_ConnectorBox.GetCurSel();
    if (strcmp(node, m_pItem->NodeName) == 0)
        return;
    DatCopy(m_pItem->NodeName, sizeof m_pItem->NodeName, node);
    DatCopy(m_pItem->Connector, sizeof m_pItem->Connector, conn);
    clearInputs(m_pItem);
    FillBwoTable();
}

// Writes the chosen node and connector into the item before checking them, so they stay written
// even when the check fails. The board is the text before the first dot and the suffix starts at
// the dot: for example, "B1.bwo" gives board "B1" and suffix ".bwo". DIO accepts only the suffixes
// of banks 0 to 2; the other kinds accept only ".bwo".
int CDlgBitwiseOutput::CheckConnector(std::string *board) {
    const std::string text = DatItemText(this, IDC_BWO_CONNECTOR, kConnText);
    if (text.empty()) {
        DatMessage(this, DatString(59));
        return 0;
    }
    char node[kConnText + 1] = {0}, conn[kConnText + 1] = {0};
    NetworkConnIDParse(text.c_str(), node, conn);
    DatCopy(m_pItem->NodeName, sizeof m_pItem->NodeName, node);
    DatCopy(m_pItem->Connector, sizeof m_pItem->Connector, conn);
    ValidString(m_pItem->NodeName, 0);
    ValidString(m_pItem->Connector, 0);
    if (OutNetConnIDExists(text.c_str(), m_pShared)) {
        DatMessage(this, DatFormat(60, text.c_str()));
        return 0;
    }
    const std::string c = m_pItem->Connector;
    const size_t dot = c.find('.');
    *board = c.substr(0, dot);
    const std::string suffix = dot == std::string::npos ? "" : c.substr(dot);
    bool legal = false;
    if (m_Kind == kDio) {
        for (int bank = 0; bank < 3 && !legal; ++bank) {
            char bankSuffix[KIV_CONNID_MAX + 1] = {0};
            FormDIOXdcrBankSuffix(kDioOutputSuffix, bank, 0, bankSuffix);
            legal = suffix == bankSuffix;
        }
    } else {
        legal = suffix == ".bwo";
    }
    if (!legal) {
        DatMessage(this, DatFormat(61, suffix.c_str()), kDatCaption, MB_OK | MB_ICONWARNING);
        return 0;
    }
    return 1;
}

// Non-empty rows become the inputs from top to bottom, each entry taking its row number as Bit. A
// call with test set and no channels succeeds here. Any bad ID, duplicate ID, refused input, or
// unreadable mode, state or power stops with a message. Unknown inputs and a missing or mismatched
// board only warn, so the call still returns 1.
int CDlgBitwiseOutput::CheckAndSave(int test) {
    std::string board;
    if (!CheckConnector(&board))
        return 0;
    _bwoentry *e = entries();
    std::vector<std::string> ids;
    std::vector<int> bits;
    for (int r = 0; r < rows(); ++r) {
        std::string id = DatItemText(this, IDC_BWO_CHAN0 + r, QEM_ITEM_ID_SIZE - 1);
        std::vector<char> buf(id.begin(), id.end());
        buf.push_back('\0');
        // ValidString takes a writable buffer, so the row text is copied into a terminated vector
        // first.
        ValidString(buf.data(), 0);
        id = buf.data();
        if (id.empty())
            continue;
        ids.push_back(id);
        bits.push_back(r + 1);
    }
    setInputs(m_pItem, ids);
    for (size_t k = 0; e != nullptr && k < bits.size(); ++k)
        e[k].Bit = bits[k];
    if (ids.empty()) {
        if (test)
            return 1;
        DatMessage(this, DatString(62));
        return 0;
    }
    DatCopy(m_pItem->ID, sizeof m_pItem->ID, DatItemText(this, IDC_DM_ID, QEM_ITEM_ID_SIZE - 1));
    if (!ValidIDName(m_pItem->ID, 1))
        return 0;
    if (DataIDExists(m_pItem->ID, m_pShared)) {
        DatMessage(this, DatString(45));
        return 0;
    }
    for (int k = 0; k < m_pItem->NumInputs; ++k)
        if (!ValidIDName(m_pItem->Inputs[k], 1))
            return 0;
    if (!DatServices().BwoInputCheck(m_hWnd, m_pItem, m_LargeFrames))
        return 0;
    // Row texts are read back by each entry's Bit, and OutputMode is stored as the match index +
    // 1.
    for (int k = 0; e != nullptr && k < m_pItem->NumInputs; ++k) {
        const int r = e[k].Bit - 1;
        const short bit = static_cast<short>(e[k].Bit);
        const int mode = indexOf(DatItemText(this, IDC_BWO_MODE0 + r, 12), RC_BWOModeAbbr, 5);
        if (mode < 0) {
            DatMessage(this, DatFormat(19, bit));
            return 0;
        }
        e[k].OutputMode = mode + 1;
        const int state = indexOf(DatItemText(this, IDC_BWO_INITIAL0 + r, 12), RC_BWOState, 2);
        if (state < 0) {
            DatMessage(this, DatFormat(20, bit));
            return 0;
        }
        e[k].InitState = state;
        if (m_Kind == kUdb) {
            const int power = indexOf(DatItemText(this, IDC_BWO_POWER0 + r, 12), RC_BWOPowerAbbr, 2);
            if (power < 0) {
                DatMessage(this, DatFormat(118, bit));
                return 0;
            }
            e[k].PowerMode = power;
        }
    }
    if (!AllIDsExist(m_pItem->NumInputs, m_pItem->Inputs, m_pShared))
        DatMessage(this, DatString(63), kDatWarnCaption);
    const int h = GetNetHardIDIdx(m_pItem->NodeName, board.c_str(), m_pShared);
    if (h < 0) {
        DatMessage(this, DatFormat(65, m_pItem->Connector), kDatWarnCaption);
    } else {
        const _genhard *hw = m_pShared->HardItems[h];
        if (hw->Prefix == nullptr || strcmp(hw->Prefix, m_pItem->BoardType) != 0)
            DatMessage(this, DatFormat(66, m_pItem->Connector), kDatWarnCaption);
    }
    DatServices().BwoBoardChecks(m_hWnd, m_pItem);
    return 1;
}

void CDlgBitwiseOutput::OnOK() {
    // Any failed check keeps the dialog open with the user's edits.
    if (CheckAndSave(0))
        EndDialog(IDOK);
}

void CDlgBitwiseOutput::OnHelp() { DatHelp(this, 2176); }

namespace {

int runBwo(int kind, _gendata *item, CWnd *parent) {
    int32_t large = 0;
    // Fails without showing the dialog if the node's frame size cannot be found.
    if (!GetMPBHardFrameSize(item->Shared, item->NodeName, &large))
        return 0;
    UINT templ = kind == kMpb ? 623 : 625;
    if (kind == kUdb) {
        _bwoudb *p = static_cast<_bwoudb *>(item->Params);
        // On a first configuration (MaxInputs 0), the daughter board type is looked up and fixes
        // the input count at 16 for type 1, or 8 otherwise. That type also chooses the 16-row
        // template 628 over 627.
        if (item->MaxInputs == 0) {
            p->DaughterBoard = DatServices().UdbDaughterBoardType(item);
            item->MaxInputs = p->DaughterBoard == 1 ? 16 : 8;
        }
        templ = p->DaughterBoard == 1 ? 628 : 627;
    }
    CDlgBitwiseOutput dlg(kind, templ, parent, item, large);
    if (dlg.DoModal() != IDOK)
        return 0;
    // Acceptance empties the spec text.
    if (item->SpecText != nullptr)
        item->SpecText[0] = '\0';
    return 1;
}

} // namespace

// Each of these three entry points runs the shared dialog for its own board kind.
QEM_CAPI int32_t MS_DIGBWOConfig(_gendata *item, CWnd *parent) { return runBwo(kMpb, item, parent); }
QEM_CAPI int32_t MS_DIOBWOConfig(_gendata *item, CWnd *parent) { return runBwo(kDio, item, parent); }
QEM_CAPI int32_t MS_UDBBWOConfig(_gendata *item, CWnd *parent) { return runBwo(kUdb, item, parent); }
