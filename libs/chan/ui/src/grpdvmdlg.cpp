// The group meter (414 rows of texts, 430 and 431 lists): many channels read type by
// type on each tick with a message pump between types, each row formatted by a bound
// and decimals fixed when the units are chosen, and the single meter's Scan, Hold,
// rate and close protocol.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "kivboards.h"
#include "listctrlex.h"
#include "livedlg.h"
#include "msgtable.h"
#include "qem_xdcrrecs.h"

namespace {

// The three layouts the group meter can be built from: 414 shows kRows static rows, 430 a list
// view, and 431 the same list view in a wider dialog with a wider list. Each one is registered
// below under its number.
constexpr UINT IDD_GRPDVM_ROWS = 414;
constexpr UINT IDD_GRPDVM_LIST = 430;
constexpr UINT IDD_GRPDVM_WIDE = 431;
// The IDs of row r are each base plus r. The row bases sit 20 apart, so all 16 rows fit without
// overlap; the ID statics, for example, run from 15501 to 15516.
constexpr int IDC_GRPLIST = 15009;
constexpr int IDC_ROWID = 15501;
constexpr int IDC_ROWVALUE = 15521;
constexpr int IDC_ROWUNITS = 15541;
// The 414 template always holds exactly this many rows. OnInitDialog disables the rows beyond the
// channel count.
constexpr int kRows = 16;
constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kList = LVS_REPORT | LVS_OWNERDRAWFIXED | LVS_SHOWSELALWAYS | WS_TABSTOP | WS_BORDER;

// The controls of every layout, below the rows or the list that begins at the top.
#define GRP_COMMON(y)                                                                                              \
    {IDC_UNITSGROUP, AfxCtl::Button, BS_GROUPBOX, "Units", 7, y, 100, 38},                                         \
        {IDC_UNITSENG, AfxCtl::Button, kRadio | WS_GROUP, "Engineering", 14, y + 11, 86, 10},                      \
        {IDC_UNITSSIG, AfxCtl::Button, kRadio, "Signal", 14, y + 24, 86, 10},                                      \
        {IDC_VIEWGROUP, AfxCtl::Button, BS_GROUPBOX, "View", 113, y, 80, 38},                                      \
        {IDC_VIEWSCAN, AfxCtl::Button, kRadio | WS_GROUP, "Scan", 120, y + 11, 66, 10},                            \
        {IDC_VIEWHOLD, AfxCtl::Button, kRadio, "Hold", 120, y + 24, 66, 10},                                       \
        {IDCANCEL, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, "Off", 201, y + 4, 50, 14},           \
        {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help", 201, y + 22, 50, 14}

// Builds the 414 item table at compile time. It holds three headings, then three statics per row
// spaced 11 units apart from y = 19 (row 15 sits at y = 184), then the rate bar and the common
// controls from y = 200. The array size, 3 + 48 + 10, must equal the number of items actually
// written.
struct Rows {
    AfxDlgItem items[3 + 3 * kRows + 10];
    constexpr Rows() : items{} {
        items[0] = {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Channel ID", 7, 6, 70, 10};
        items[1] = {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "Current Value", 80, 6, 90, 10};
        items[2] = {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Units", 178, 6, 70, 10};
        int n = 3;
        for (int r = 0; r < kRows; ++r) {
            const int y = 19 + 11 * r;
            items[n++] = {IDC_ROWID + r, AfxCtl::Static, SS_LEFT, "", 7, y, 70, 10};
            items[n++] = {IDC_ROWVALUE + r, AfxCtl::Static, SS_RIGHT, "", 80, y, 90, 10};
            items[n++] = {IDC_ROWUNITS + r, AfxCtl::Static, SS_LEFT, "", 178, y, 70, 10};
        }
        const AfxDlgItem tail[] = {
            {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Rate", 260, 6, 24, 10},
            {IDC_RATEBAR, AfxCtl::ScrollBar, SBS_VERT, "", 266, 18, 12, 150},
            GRP_COMMON(200),
        };
        // The tail holds the rate label, the rate bar and the eight common controls, which makes
        // the last 10 items.
        for (const AfxDlgItem &t : tail) items[n++] = t;
        // Every item is filled: a blank one would be laid out as a button of its own.
        if (n != static_cast<int>(sizeof items / sizeof items[0])) throw "group meter rows miscounted";
    }
};
// kRowItems is constexpr, so a miscount that reaches the throw in the constructor stops
// compilation instead of failing at run time.
constexpr Rows kRowItems;

const AfxDlgItem kListItems[] = {
    {IDC_GRPLIST, AfxCtl::ListView, kList, "", 7, 7, 246, 180},
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Rate", 260, 6, 24, 10},
    {IDC_RATEBAR, AfxCtl::ScrollBar, SBS_VERT, "", 266, 18, 12, 169},
    GRP_COMMON(194),
};
const AfxDlgItem kWideItems[] = {
    {IDC_GRPLIST, AfxCtl::ListView, kList, "", 7, 7, 376, 180},
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Rate", 390, 6, 24, 10},
    {IDC_RATEBAR, AfxCtl::ScrollBar, SBS_VERT, "", 396, 18, 12, 169},
    GRP_COMMON(194),
};
#undef GRP_COMMON

const char *const kCaption = "Group Transducer DVM Display";
// Each template takes its item count from its own array, so adding an item to a table needs no
// other change.
const AfxDlgTemplate kTemplates[] = {
    {IDD_GRPDVM_ROWS, kCaption, 290, 240, "Helv", 8, kRowItems.items, sizeof kRowItems.items / sizeof(AfxDlgItem)},
    {IDD_GRPDVM_LIST, kCaption, 290, 240, "Helv", 8, kListItems, sizeof kListItems / sizeof kListItems[0]},
    {IDD_GRPDVM_WIDE, kCaption, 420, 240, "Helv", 8, kWideItems, sizeof kWideItems / sizeof kWideItems[0]},
};
// Registration runs once, during this file's static initialization. The bool exists only to
// trigger it and is not read anywhere here.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// The logical cells of a row. m_Col maps each cell to a list column, or to -1 where the layout has
// no such column. The row layout has only the first three.
enum Col { kColId, kColValue, kColUnits, kColNetwork, kColConn, kColBounds };

// The live kind of a group type, for its signal limits.
LiveChannel GroupLive(int cds, _genchan *c) {
    // Maps a group type index to the live channel kind that LiveSigLimits needs. Types 0 and 10
    // share GenDigPC and differ only in the last field (1 or 2), 8 and 9 both map to GenTC, and
    // any type not listed becomes GenVirt.
    LiveType t = LiveType::GenVirt;
    int kind = 0;
    switch (cds) {
    case 0: t = LiveType::GenDigPC; kind = 1; break;
    case 1: t = LiveType::HiLev; break;
    case 2: t = LiveType::Hlss; break;
    case 3: t = LiveType::LoLev; break;
    case 8:
    case 9: t = LiveType::GenTC; break;
    case 10: t = LiveType::GenDigPC; kind = 2; break;
    case 12: t = LiveType::Bridge; break;
    case 14: t = LiveType::UnivDig; break;
    default: t = LiveType::GenVirt; break;
    }
    return LiveChannel{t, c, c->XdcrRec, c->Shared, 0.0f, kind};
}

// Returns the record's XdcrMode for types 0 and 10 (read through _digpcxdcr) and type 14 (read
// through _univdigxdcr). It returns 0 for every other type and for a channel with no record.
// InitGrpFormats compares the result with 3 to choose the bound factor.
int RecordMode(int cds, const _genchan *c) {
    if (c->XdcrRec == nullptr) return 0;
    if (cds == 0 || cds == 10) return static_cast<const _digpcxdcr *>(c->XdcrRec)->XdcrMode;
    if (cds == 14) return static_cast<const _univdigxdcr *>(c->XdcrRec)->XdcrMode;
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------------
// Plain rules

void GrpDvmExp(float lower, float upper, float factor, float *bound, int *decimals) {
    // The saturation bound is the larger magnitude of the two limits times the factor. For
    // example, lower -5, upper 10 and factor 1.1 give m = 10 and b = 11, which means 4 decimals.
    const float m = fabsf(lower) > fabsf(upper) ? fabsf(lower) : fabsf(upper);
    const float b = factor * m;
    *bound = b;
    // The negated tests also catch NaN. A bound under 1 (including the 0 of a channel with no
    // limits) or of at least 1e7 gets -1, which GrpText turns into exponent notation. From 1e5 up
    // to 1e7 there are no decimals; below that, each lower power of ten adds one decimal, up to 5
    // decimals under 10.
    if (!(b >= 1.0f) || !(b < 10000000.0f)) *decimals = -1;
    else if (b >= 100000.0f) *decimals = 0;
    else *decimals = b < 10.0f ? 5 : b < 100.0f ? 4 : b < 1000.0f ? 3 : b < 10000.0f ? 2 : 1;
}

namespace {
// A value as "% 8.Nf" writes it (a space before a value that is not negative,
// right-aligned in eight places), or as "%-8.Nf" does. Each tick writes every channel's
// value, and the conversion alone writes the same digits as the C library (both round
// the exact binary value to nearest, ties to even) at a fraction of the cost.
void FixedText(double value, int decimals, bool left, char *text, size_t size) {
    constexpr size_t kWidth = 8;
    char digits[400]; // the longest double in fixed notation with five decimals fits
    // Only 0 to 5 decimals reach this function, since GrpText sends anything else to exponent
    // notation.
    const std::to_chars_result made =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
    // n stays 0 for infinities, NaN or a failed conversion. That sends the value to snprintf, so
    // the C library's spelling of those values is kept.
    const size_t n = std::isfinite(value) && made.ec == std::errc{} ? static_cast<size_t>(made.ptr - digits) : 0;
    // Only right alignment gets the leading space, and only when the sign bit is clear. A -0.0
    // therefore prints its minus sign with no extra space, as printf does.
    const size_t sign = !left && !std::signbit(value) ? 1 : 0;
    // Example: 3.14159 with 2 decimals gives the digits "3.14" (n = 4), sign 1 and pad 3, so the
    // text is three blanks, the sign blank and the digits, eight characters in all. Digits that
    // already fill eight places get no padding and come out longer than kWidth, as with printf.
    const size_t pad = sign + n < kWidth ? kWidth - sign - n : 0;
    // The fast path also needs room for the terminating null. Anything longer goes to snprintf,
    // which truncates to the buffer.
    if (n == 0 || sign + n + pad >= size) {
        snprintf(text, size, left ? "%-8.*f" : "% 8.*f", decimals, value);
        return;
    }
    char *o = text;
    // memset and memcpy return their destination, so each of these lines moves o past what it
    // wrote.
    if (!left) o = static_cast<char *>(memset(o, ' ', pad)) + pad;
    if (sign != 0) *o++ = ' ';
    o = static_cast<char *>(memcpy(o, digits, n)) + n;
    // Left alignment pads on the right; GrpText strips that padding again.
    if (left) o = static_cast<char *>(memset(o, ' ', pad)) + pad;
    *o = '\0';
}

// Into a buffer of 64 characters: the rows are formatted on every tick.
void GrpText(float value, float bound, int decimals, bool left, char *text) {
    constexpr size_t kSize = 64;
    // Saturation is tested before any formatting. A value above the bound shows "++++++", and a
    // value below its negative shows the dashed text. NaN fails both tests and is formatted as a
    // number.
    if (value > bound) snprintf(text, kSize, "++++++");
    else if (value < -bound) snprintf(text, kSize, "- - - - - -");
    else if (decimals >= 0 && decimals <= 5) FixedText(value, decimals, left, text, kSize);
    else snprintf(text, kSize, left ? "%-11.4e" : "% 11.4e", static_cast<double>(value));
    // Left-aligned text, used for the bounds, loses its trailing blanks. That way the "a : b" text
    // built in InitGrpFormats has exactly one space on each side of the colon.
    if (left) {
        size_t n = strlen(text);
        while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
    }
}
// Copies the 64-character buffer into a std::string for the exported wrappers below.
std::string GrpText(float value, float bound, int decimals, bool left) {
    char text[64];
    GrpText(value, bound, decimals, left, text);
    return text;
}
} // namespace

// Value text is right-aligned, like the meter's value cells. Bound text is left-aligned and
// trimmed.
std::string GrpValueText(float value, float bound, int decimals) { return GrpText(value, bound, decimals, false); }
std::string GrpBoundText(float value, float bound, int decimals) { return GrpText(value, bound, decimals, true); }

// ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDlgGroupDVM, CDlgCommon)
ON_WM_TIMER()
ON_BN_CLICKED(IDC_UNITSSIG, OnSigSel)
ON_BN_CLICKED(IDC_UNITSENG, OnEngSel)
ON_BN_CLICKED(IDC_VIEWHOLD, OnHoldSel)
ON_BN_CLICKED(IDC_VIEWSCAN, OnScanSel)
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
ON_WM_VSCROLL()
END_MESSAGE_MAP()

CDlgGroupDVM::CDlgGroupDVM(UINT templateId, CWnd *parent, int mode, TSharedGlobal *shared, TSpeKIVCardDevSet *set,
                           float *loLevFactors, float *hlssFactors, float *bridgeFactors, int *failed)
    : CDlgCommon(templateId, parent), m_Mode(mode), m_pShared(shared), m_pSet(set), m_LoLevFactors(loLevFactors),
      m_HlssFactors(hlssFactors), m_BridgeFactors(bridgeFactors), m_pFailed(failed),
      m_MaxRows(GetMaxGrpDvmChs(mode)), m_pSignal(new CButton), m_pEngineering(new CButton), m_pHold(new CButton),
      m_pScan(new CButton), m_pRate(new CScrollBar) {
    // The per-row bound and decimals, filled by InitGrpFormats and read on every tick.
    m_Bound.assign(static_cast<size_t>(m_MaxRows), 0.0f);
    m_Decimals.assign(static_cast<size_t>(m_MaxRows), 0);
    // One read value per channel of a type: no type has more channels than the group.
    const int most = set != nullptr ? std::max(m_MaxRows, static_cast<int>(set->TotalChans)) : m_MaxRows;
    // The vector holds at least one element, so the data() pointer passed to _TAPI_ReadSigData
    // points at storage even for an empty set.
    m_Values.assign(static_cast<size_t>(std::max(most, 1)), 0.0f);
    // Holds the last value text written to each row, which lets SetCell skip rows whose text did
    // not change.
    m_Shown.assign(static_cast<size_t>(m_MaxRows), std::string());
    // Only mode 3 shows the network, connector and bounds columns; the other list layouts map
    // those cells to -1, which SetCell and Cell ignore. In mode 3 the columns run Network,
    // Connector ID, Channel ID, Current Value, Saturation Bounds, Units, matching kHeads3.
    const int cols2[6] = {0, 1, 2, -1, -1, -1};
    const int cols3[6] = {2, 3, 5, 0, 1, 4};
    memcpy(m_Col, mode == 3 ? cols3 : cols2, sizeof m_Col);
    // Mode 1 uses the 414 rows, with three statics per row in the order ID, value, units. Every
    // other mode builds a list control instead.
    if (mode == 1) {
        for (int i = 0; i < 3 * kRows; ++i) m_Texts.push_back(new CStatic);
    } else {
        m_pList = new CListCtrlEx;
    }
}

CDlgGroupDVM::~CDlgGroupDVM() {
    // Only one of m_pList and m_Texts is filled, depending on the mode.
    delete m_pList;
    for (CStatic *t : m_Texts) delete t;
    delete m_pSignal;
    delete m_pEngineering;
    delete m_pHold;
    delete m_pScan;
    delete m_pRate;
}

void CDlgGroupDVM::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    if (m_Mode == 1) {
        for (int r = 0; r < kRows; ++r) {
            // A static's vector index is 3*row plus the cell, matching the order in which the
            // constructor created them.
            DDX_Control(dx, IDC_ROWID + r, *m_Texts[static_cast<size_t>(3 * r)]);
            DDX_Control(dx, IDC_ROWVALUE + r, *m_Texts[static_cast<size_t>(3 * r + 1)]);
            DDX_Control(dx, IDC_ROWUNITS + r, *m_Texts[static_cast<size_t>(3 * r + 2)]);
        }
    } else {
        DDX_Control(dx, IDC_GRPLIST, *m_pList);
    }
    DDX_Control(dx, IDC_UNITSSIG, *m_pSignal);
    DDX_Control(dx, IDC_UNITSENG, *m_pEngineering);
    DDX_Control(dx, IDC_VIEWHOLD, *m_pHold);
    DDX_Control(dx, IDC_VIEWSCAN, *m_pScan);
    DDX_Control(dx, IDC_RATEBAR, *m_pRate);
}

int CDlgGroupDVM::RowCount() const {
    // Channels beyond m_MaxRows are never shown, and without a set there are no rows.
    return m_pSet != nullptr ? std::min(static_cast<int>(m_pSet->TotalChans), m_MaxRows) : 0;
}

void CDlgGroupDVM::SetCell(int row, int what, const char *text) {
    // Rows outside the shown range are dropped, so callers can pass any channel position.
    if (row < 0 || row >= RowCount()) return;
    // Only value cells are cached. They are rewritten on every tick, while the other cells are
    // written once per format pass.
    if (what == kColValue) {
        std::string &shown = m_Shown[static_cast<size_t>(row)];
        // Identical text returns here before the control is touched, which avoids repainting rows
        // that did not change.
        if (shown == text) return;
        shown = text;
    }
    if (m_Mode == 1) {
        // The row layout has no network, connector or bounds statics, so those cells are dropped.
        if (what > kColUnits) return;
        SetDlgItemText((what == kColId ? IDC_ROWID : what == kColValue ? IDC_ROWVALUE : IDC_ROWUNITS) + row, text);
        return;
    }
    // List layouts translate the logical cell through m_Col; -1 means the layout has no such
    // column.
    const int col = m_Col[what];
    if (col >= 0) m_pList->SetItemText(row, col, text);
}

// Reads back what SetCell wrote, using the same mapping. Cells the layout lacks read as empty.
std::string CDlgGroupDVM::Cell(int row, int what) const {
    if (m_Mode == 1) {
        if (what > kColUnits) return "";
        CString t;
        // GetDlgItemText is not const, hence the cast.
        const_cast<CDlgGroupDVM *>(this)->GetDlgItemText(
            (what == kColId ? IDC_ROWID : what == kColValue ? IDC_ROWVALUE : IDC_ROWUNITS) + row, t);
        return t.str();
    }
    const int col = m_Col[what];
    return col >= 0 ? m_pList->GetItemText(row, col).str() : std::string();
}

BOOL CDlgGroupDVM::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    // The interval starts at 200 ms, inside the rate bar's 10 to 1000 range set below. The first
    // tick itself is armed at 250 ms by OnCommand.
    m_Interval = 200;
    m_CloseRequest = m_Hold = m_Closable = m_TimerRunning = 0;
    if (m_pFailed != nullptr) *m_pFailed = 0;
    m_pScan->SetCheck(1);
    // Engineering units start selected. Both unit buttons stay disabled while scanning and are
    // enabled only in Hold.
    m_EngUnits = 1;
    m_pEngineering->SetCheck(1);
    m_pEngineering->EnableWindow(FALSE);
    m_pSignal->EnableWindow(FALSE);
    const int rows = RowCount();
    // The columns and empty items must exist before SetCell writes into them. Mode 3 gets six
    // columns and the other list modes three.
    if (m_Mode != 1) {
        const unsigned char types[6] = {1, 1, 1, 1, 1, 1};
        m_pList->SetColumnTypes(types, m_Mode == 3 ? 6 : 3);
        m_pList->SetHighlightType(2);
        static const char *const kHeads2[] = {"Channel ID", "Current Value", "Units"};
        static const char *const kHeads3[] = {"Network", "Connector ID", "Channel ID", "Current Value",
                                              "Saturation Bounds", "Units"};
        const int cols = m_Mode == 3 ? 6 : 3;
        for (int i = 0; i < cols; ++i) m_pList->InsertColumn(i, m_Mode == 3 ? kHeads3[i] : kHeads2[i], LVCFMT_LEFT);
        for (int r = 0; r < rows; ++r) m_pList->InsertItem(r, "");
    }
    // IDs (and, in mode 3, network and connector) are written only here. A row with no channel at
    // its position stays blank.
    for (int r = 0; r < rows; ++r) {
        _genchan *c = RowChannel(r);
        if (c == nullptr) continue;
        SetCell(r, kColId, ChnFirstID(c));
        if (m_Mode == 3) {
            SetCell(r, kColNetwork, c->NodeName);
            SetCell(r, kColConn, c->ConnID);
        }
    }
    // Unused rows of the fixed 16 are greyed out.
    if (m_Mode == 1) {
        for (int r = rows; r < kRows; ++r)
            for (int k = 0; k < 3; ++k) m_Texts[static_cast<size_t>(3 * r + k)]->EnableWindow(FALSE);
    }
    // InitGrpFormats may query every channel, and the wait state covers that whole pass.
    InitKIVWait();
    const int formats = InitGrpFormats();
    ExitKIVWait();
    // Widths are measured after InitGrpFormats has run, so the units and bounds texts count toward
    // them.
    if (m_Mode != 1) {
        // Each column as wide as its heading or its widest text; the values' column
        // as wide as the widest value can be.
        const int cols = m_Mode == 3 ? 6 : 3;
        for (int col = 0; col < cols; ++col) {
            LVCOLUMN lc{};
            char head[64] = {};
            lc.mask = LVCF_TEXT;
            lc.pszText = head;
            lc.cchTextMax = sizeof head;
            m_pList->GetColumn(col, &lc);
            int w = m_pList->GetStringWidth(head);
            for (int r = 0; r < rows; ++r) w = std::max(w, m_pList->GetStringWidth(m_pList->GetItemText(r, col)));
            // The timer writes the values later, so the value column is sized to fit the dashed
            // saturation text plus two blanks.
            if (col == m_Col[kColValue]) w = std::max(w, m_pList->GetStringWidth("- - - - - -  "));
            m_pList->SetColumnWidth(col, w + 16);
        }
    }
    // A failed format pass ends the dialog at once. Setting m_Closable first lets OnCancel call
    // EndDialog instead of waiting for a tick, and *m_pFailed tells the caller what happened.
    if (!formats) {
        if (m_pFailed != nullptr) *m_pFailed = 1;
        m_Closable = 1;
        OnCancel();
        return TRUE;
    }
    m_pRate->SetScrollRange(10, 1000);
    m_pRate->SetScrollPos(m_Interval);
    // The start command is posted rather than called, so the first timer is armed from the message
    // loop after initialization has finished. OnCommand handles it.
    PostMessage(WM_COMMAND, kLiveStartCommand);
    return TRUE;
}

// Finds the channel at a row by walking every type's list in order. Positions[k][j], when present,
// gives the row of type k's j-th channel; otherwise the row is j. The first match wins, and
// nullptr means no channel sits at that row.
_genchan *CDlgGroupDVM::RowChannel(int row) const {
    if (m_pSet == nullptr) return nullptr;
    for (int k = 0; k < KIV_CDS_COUNT; ++k) {
        int j = 0;
        for (_ptrList *e = m_pSet->ChanList[k]; e != nullptr && j < m_pSet->ChanCount[k]; e = e->next, ++j) {
            const int at = m_pSet->Positions[k] != nullptr ? m_pSet->Positions[k][j] : j;
            if (at == row) return static_cast<_genchan *>(e->data);
        }
    }
    return nullptr;
}

// Computes each shown channel's bound, decimals and units cell for the current unit choice, plus
// its saturation bounds text in mode 3. Returns 0 only when a channel's saturation limits cannot
// be read; rows already processed keep their new formats. Without a set there is nothing to do,
// and it returns 1.
int CDlgGroupDVM::InitGrpFormats() {
    if (m_pSet == nullptr) return 1;
    for (int k = 0; k < KIV_CDS_COUNT; ++k) {
        int j = 0;
        for (_ptrList *e = m_pSet->ChanList[k]; e != nullptr && j < m_pSet->ChanCount[k]; e = e->next, ++j) {
            auto *c = static_cast<_genchan *>(e->data);
            const int row = m_pSet->Positions[k] != nullptr ? m_pSet->Positions[k][j] : j;
            if (c == nullptr || row < 0 || row >= RowCount()) continue;
            const int mode = RecordMode(k, c);
            float lower = 0.0f, upper = 0.0f, factor = 9.99f;
            const char *units = "";
            // Engineering limits apply only to calibrated channels, those with a nonempty CalDate.
            // Other channels fall back to signal limits and units even when engineering units are
            // chosen.
            if (m_EngUnits && c->CalDate[0] != '\0') {
                lower = c->FSMin;
                upper = c->FSMax;
                units = c->Units;
                // Full-scale limits get a 10% margin (factor 1.1) for types 0 and 14 unless their
                // record mode is 3, and always for type 10; every other case uses 9.99. For
                // example, FSMin -100 and FSMax 100 at 1.1 give bound 110 and 3 decimals.
                if (((k == 0 || k == 14) && mode != 3) || k == 10) factor = 1.1f;
            } else {
                // Without a record the limits stay 0, so the bound is 0 and decimals is -1.
                if (c->XdcrRec != nullptr) {
                    LiveSigLimits(GroupLive(k, c), &lower, &upper);
                    units = static_cast<const _genxdcr *>(c->XdcrRec)->SigUnits;
                }
                // Signal limits use 1.1 for type 0 unless its mode is 3, and for types 10 and 14
                // in any mode.
                if ((k == 0 && mode != 3) || k == 10 || k == 14) factor = 1.1f;
            }
            SetGrpDvmExp(lower, upper, &m_Bound[static_cast<size_t>(row)], &m_Decimals[static_cast<size_t>(row)],
                         factor);
            SetCell(row, kColUnits, units);
            if (m_Mode == 3) {
                float lo = 0.0f, hi = 0.0f, bound = 0.0f;
                int decimals = 0;
                // The bounds column always uses factor 1.1, with the same unit choice as the
                // values.
                if (!_TAPI_GetChanSatLimits(m_EngUnits, c, &lo, &hi)) return 0;
                SetGrpDvmExp(lo, hi, &bound, &decimals, 1.1f);
                char a[64], b[64];
                // Example: lo -10 and hi 10 give bound 11 and 4 decimals, so the cell reads
                // "-10.0000 : 10.0000".
                FormatGrpBound(lo, bound, decimals, a);
                FormatGrpBound(hi, bound, decimals, b);
                char both[3 * 64];
                snprintf(both, sizeof both, "%s : %s", a, b);
                SetCell(row, kColBounds, both);
            }
        }
    }
    return 1;
}

// Applies the same rule as GrpDvmExp, with the factor moved to the last argument.
void CDlgGroupDVM::SetGrpDvmExp(float lower, float upper, float *bound, int *decimals, float factor) {
    GrpDvmExp(lower, upper, factor, bound, decimals);
}

void CDlgGroupDVM::FormatGrpValue(float value, float bound, int decimals, char *text) {
    GrpText(value, bound, decimals, false, text);
}

void CDlgGroupDVM::FormatGrpBound(float value, float bound, int decimals, char *text) {
    GrpText(value, bound, decimals, true, text);
}

// Clears the cells that depend on the unit choice; the IDs stay. Clearing a value also resets its
// m_Shown entry, so the next tick rewrites every row. Formats are not recomputed here; OnScanSel
// does that.
void CDlgGroupDVM::ClearGrpValues() {
    for (int r = 0; r < RowCount(); ++r) {
        SetCell(r, kColValue, "");
        SetCell(r, kColUnits, "");
        if (m_Mode == 3) SetCell(r, kColBounds, "");
    }
}

BOOL CDlgGroupDVM::OnCommand(WPARAM wParam, LPARAM lParam) {
    // Only the posted start command (lParam 0, so no control sent it) is intercepted; it arms the
    // first tick at 250 ms. When LiveArmTimer returns false the command is consumed here;
    // otherwise it goes on to the base class.
    if (LOWORD(wParam) == kLiveStartCommand && lParam == 0 && !LiveArmTimer(this, 250, m_TimerRunning, m_Closable))
        return TRUE;
    return CDialog::OnCommand(wParam, lParam);
}

// Each tick is one-shot. This call re-arms it with the interval chosen on the rate bar, so a new
// rate takes effect from the next tick.
void CDlgGroupDVM::RestartTimer() { LiveArmTimer(this, static_cast<UINT>(m_Interval), m_TimerRunning, m_Closable); }

void CDlgGroupDVM::OnSigSel() {
    // A click on the units already in effect does nothing.
    if (!m_EngUnits) return;
    m_EngUnits = 0;
    ClearGrpValues();
}

void CDlgGroupDVM::OnEngSel() {
    if (m_EngUnits) return;
    m_EngUnits = 1;
    ClearGrpValues();
}

// Hold leaves the timer running, but OnTimer reads nothing while m_Hold is set. The units can
// change only in this state.
void CDlgGroupDVM::OnHoldSel() {
    m_Hold = 1;
    m_pSignal->EnableWindow(TRUE);
    m_pEngineering->EnableWindow(TRUE);
}

void CDlgGroupDVM::OnScanSel() {
    m_Hold = 0;
    m_pSignal->EnableWindow(FALSE);
    m_pEngineering->EnableWindow(FALSE);
    // Returning to Scan recomputes the formats for the unit choice made during Hold. A failure
    // closes the dialog the same way as in OnInitDialog.
    if (!InitGrpFormats()) {
        if (m_pFailed != nullptr) *m_pFailed = 1;
        m_Closable = 1;
        OnCancel();
    }
}

void CDlgGroupDVM::OnHelp() { ChnHelp(this, 2304); }

void CDlgGroupDVM::OnVScroll(UINT code, UINT pos, CScrollBar *) {
    // DvmScrollInterval returns the new interval from the scroll code and the positions, or a
    // negative number when the code moves nothing.
    const int next = DvmScrollInterval(code, static_cast<int>(pos), m_pRate->GetScrollPos());
    if (next < 0) return;
    m_pRate->SetScrollPos(next);
    m_Interval = next;
}

// Off does not end a scan directly: it disables Scan and Hold and sets m_CloseRequest. EndDialog
// runs only once m_Closable is set, either beforehand on the failure paths or by the next tick,
// which sets it and calls OnCancel again. OnCancel can be dispatched from the message pump in the
// middle of OnTimer, which still has work to finish at that point.
void CDlgGroupDVM::OnCancel() {
    m_pScan->EnableWindow(FALSE);
    m_pHold->EnableWindow(FALSE);
    m_CloseRequest = 1;
    if (m_Closable) {
        MessageBeep(MB_OK);
        EndDialog(IDCANCEL);
    }
}

void CDlgGroupDVM::OnTimer(UINT_PTR id) {
    if (id != kLiveTimer) return;
    // The timer is killed on each tick and re-armed at the end, so ticks never overlap, not even
    // while the pump below runs.
    KillTimer(kLiveTimer);
    m_TimerRunning = 0;
    // A close request takes precedence over Hold: it makes the dialog closable and ends it. Hold
    // only re-arms the timer, without reading.
    const auto stopped = [this] {
        if (m_CloseRequest) {
            m_Closable = 1;
            OnCancel();
            return true;
        }
        if (m_Hold) {
            RestartTimer();
            return true;
        }
        return false;
    };
    if (stopped()) return;
    // Types are read one at a time, each into m_Values from index 0. m_Values[j] is therefore the
    // j-th channel of the current type, not a row.
    for (int k = 0; k < KIV_CDS_COUNT && m_pSet != nullptr; ++k) {
        if (m_pSet->ChanCount[k] <= 0) continue;
        // A failed read closes the dialog at once and reports the failure.
        if (!_TAPI_ReadSigData(m_Values.data(), m_pSet, m_pShared, k)) {
            if (m_pFailed != nullptr) *m_pFailed = 1;
            m_Closable = 1;
            OnCancel();
            return;
        }
        // Only types 2, 3 and 12 pass per-channel factors, indexed like the values. Other types
        // pass 0.
        const float *factors = k == 2 ? m_HlssFactors : k == 3 ? m_LoLevFactors : k == 12 ? m_BridgeFactors : nullptr;
        int j = 0;
        for (_ptrList *e = m_pSet->ChanList[k];
             e != nullptr && j < m_pSet->ChanCount[k] && !m_CloseRequest && !m_Hold; e = e->next, ++j) {
            const int row = m_pSet->Positions[k] != nullptr ? m_pSet->Positions[k][j] : j;
            if (row < 0 || row >= RowCount()) continue;
            const float v = _TAPI_ScaleSigData(static_cast<_genchan *>(e->data), m_Values[static_cast<size_t>(j)],
                                               m_EngUnits, factors != nullptr ? factors[j] : 0.0f);
            char text[64];
            // Values beyond the row's bound show as saturated, and SetCell skips texts that did
            // not change.
            FormatGrpValue(v, m_Bound[static_cast<size_t>(row)], m_Decimals[static_cast<size_t>(row)], text);
            SetCell(row, kColValue, text);
        }
        // Off, Hold and the units act between types.
        MSG msg;
        // Drains every pending message, with dialog keyboard navigation, so Off, Hold, the unit
        // buttons and the rate bar all act between types. stopped() then ends the tick if one of
        // them asked for it.
        while (::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!::IsDialogMessage(m_hWnd, &msg)) {
                ::TranslateMessage(&msg);
                ::DispatchMessage(&msg);
            }
        }
        if (stopped()) return;
    }
    RestartTimer();
}
