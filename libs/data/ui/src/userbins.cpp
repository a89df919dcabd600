// User defined histogram bins: the list of dimensions (607), the edge editor of one
// dimension with its scrolling rows, default sizes, scale and offset and its bin
// definition files (608), and the scale / offset (609) and default options (610) dialogs.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "datadlg.h"
#include "format.h"
#include "msgtable.h"
#include "qemprofile.h"
#include "qemubdfile.h"

namespace {

// Visible edge rows. It must agree with the six EB_ROW entries, the six OnKill handlers and their
// message map lines.
constexpr int kRows = 6;
// Used only to fill message 90. It equals the n > 256 limit that DatReadUbd reports as
// kUbdTooMany.
constexpr int kMaxFileBins = 256;
constexpr DWORD kHeaderStyle = LBS_USETABSTOPS | LBS_NOINTEGRALHEIGHT | WS_BORDER;
// LBS_NOTIFY is what lets the list send LBN_DBLCLK, which the message map routes to OnEditBins.
// The header list has no notify style.
constexpr DWORD kTableStyle = LBS_NOTIFY | LBS_USETABSTOPS | WS_VSCROLL | WS_BORDER | WS_TABSTOP;
// Filter pairs are null separated. The literal's own terminator adds the second null that ends the
// list.
const char kFilter[] = "User Bins Def (*.ubd)\0*.ubd\0";

const AfxDlgItem kUserBins[] = {
    {IDC_DM_HEADER, AfxCtl::ListBox, kHeaderStyle, "", 7, 7, 286, 18},
    {IDC_UB_LIST, AfxCtl::ListBox, kTableStyle, "", 7, 26, 286, 84},
    {IDC_UB_EDIT, AfxCtl::Button, kDatPush, "&Edit Bins", 7, 116, 60, 14},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 175, 116, 50, 14},
    {IDCANCEL, AfxCtl::Button, kDatPush, "Cancel", 243, 116, 50, 14},
};

// Label and edit ids rise by one per row. OnBinEditKey derives the row as id - IDC_EB_EDGE0, so
// the ids must stay consecutive.
#define EB_ROW(i, y)                                                                                                   \
    {IDC_EB_LABEL0 + (i), AfxCtl::Static, SS_RIGHT, "", 14, y, 30, 10},                                               \
        {IDC_EB_EDGE0 + (i), AfxCtl::Edit, kDatEdit, "", 50, (y) - 2, 90, 12}
const AfxDlgItem kEditBins[] = {
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Applicable Channel(s)", 7, 7, 206, 10},
    {IDC_EB_TITLE, AfxCtl::Static, SS_CENTER, "", 7, 19, 206, 10},
    {103, AfxCtl::Button, BS_GROUPBOX, "Bin Bounds Definition", 7, 33, 150, 112},
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "Bin #", 14, 45, 30, 10},
    {IDC_STATIC, AfxCtl::Static, kDatLabel, "Upper Bound", 50, 45, 90, 10},
    EB_ROW(0, 60),
    EB_ROW(1, 74),
    EB_ROW(2, 88),
    EB_ROW(3, 102),
    EB_ROW(4, 116),
    EB_ROW(5, 130),
    {IDC_EB_SCROLL, AfxCtl::ScrollBar, SBS_VERT, "", 143, 58, 10, 84},
    {IDC_EB_DEFAULTS, AfxCtl::Button, kDatPush, "&Default Opts", 163, 40, 56, 14},
    {IDC_EB_SCALE, AfxCtl::Button, kDatPush, "S&cale / Offset", 163, 58, 56, 14},
    {IDC_EB_LOAD, AfxCtl::Button, kDatPush, "File &Load", 163, 76, 56, 14},
    {IDC_EB_SAVE, AfxCtl::Button, kDatPush, "File &Save", 163, 94, 56, 14},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 20, 152, 50, 14},
    {IDCANCEL, AfxCtl::Button, kDatPush, "Cancel", 86, 152, 50, 14},
    {IDC_DM_HELP, AfxCtl::Button, kDatPush, "&Help", 152, 152, 50, 14},
};
#undef EB_ROW

// The fields give m and b of y = mx + b, which OnScaleOffset applies to every edge.
const AfxDlgItem kScaleOffset[] = {
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "y = mx + b", 0, 0, 0, 0, 1},
    {IDC_STATIC, AfxCtl::Static, kDatLabel, "Scale (m) = ", 0, 0, 0, 0, 2},
    {IDC_SO_SCALE, AfxCtl::Edit, kDatEdit, "", 0, 0, 0, 0, 2},
    {IDC_STATIC, AfxCtl::Static, kDatLabel, "Offset (b) = ", 0, 0, 0, 0, 3},
    {IDC_SO_OFFSET, AfxCtl::Edit, kDatEdit, "", 0, 0, 0, 0, 3},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 0, 0, 0, 0, 20},
    {IDCANCEL, AfxCtl::Button, kDatPush, "Cancel", 0, 0, 0, 0, 20},
};

// WS_GROUP on the linear button starts the radio group that CheckRadioButton and the arrow keys
// use.
const AfxDlgItem kDefaults[] = {
    {24804, AfxCtl::Button, BS_GROUPBOX, "Bin Sizing Modes"},
    {IDC_BD_LINEAR, AfxCtl::Button, kDatRadio | WS_GROUP, "Linear  ------->>   Equally Sized Bins", 0, 0, 0, 0, 1},
    {IDC_BD_GEOMETRIC, AfxCtl::Button, kDatRadio, "Geometric --->>", 0, 0, 0, 0, 2},
    {IDC_STATIC, AfxCtl::Static, kDatLabel, "Last bin size / First bin size = ", 0, 0, 0, 0, 3},
    {IDC_BD_RATIO, AfxCtl::Edit, kDatEdit, "", 0, 0, 0, 0, 3},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 0, 0, 0, 0, 20},
    {IDCANCEL, AfxCtl::Button, kDatPush, "Cancel", 0, 0, 0, 0, 20},
};

const AfxDlgTemplate kTemplates[] = {
    {607, "User Defined Histogram Bin Bounds", 300, 137, "Helv", 8, kUserBins, sizeof kUserBins / sizeof kUserBins[0]},
    {608, "Edit User Defined Bins", 226, 173, "Helv", 8, kEditBins, sizeof kEditBins / sizeof kEditBins[0]},
    {609, "User Defined Bin Scale / Offset", 200, 0, "Helv", 8, kScaleOffset,
     sizeof kScaleOffset / sizeof kScaleOffset[0]},
    {610, "User Defined Bin Default Options", 240, 0, "Helv", 8, kDefaults, sizeof kDefaults / sizeof kDefaults[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// "User Defined Bin Scale / Offset" (609).
class CDlgBinScaleOffset : public CDialog {
public:
    // Results are written straight into the caller's floats, even partly when the offset fails.
    // OnScaleOffset uses them only when DoModal returns IDOK.
    CDlgBinScaleOffset(CWnd *parent, float *scale, float *offset)
        : CDialog(609, parent), m_pScale(scale), m_pOffset(offset) {}
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        static_cast<CEdit *>(GetDlgItem(IDC_SO_SCALE))->LimitText(15);
        static_cast<CEdit *>(GetDlgItem(IDC_SO_OFFSET))->LimitText(15);
        // The defaults 1.0 and 0.0 leave every edge unchanged if OK is pressed as is.
        SetDlgItemText(IDC_SO_SCALE, "1.0");
        SetDlgItemText(IDC_SO_OFFSET, "0.0");
        return TRUE;
    }
    // Checks the scale before the offset and stops at the first bad field with message 97 or 98.
    virtual int CheckScaleOffset() {
        if (!QemReadNumber(this, IDC_SO_SCALE, 15, "%f", m_pScale)) {
            DatMessage(this, DatString(97));
            return 0;
        }
        if (!QemReadNumber(this, IDC_SO_OFFSET, 15, "%f", m_pOffset)) {
            DatMessage(this, DatString(98));
            return 0;
        }
        return 1;
    }
    void OnOK() override {
        if (CheckScaleOffset())
            EndDialog(IDOK);
    }

private:
    float *m_pScale;
    float *m_pOffset;
};

// "User Defined Bin Default Options" (610).
class CDlgBinDefaults : public CDialog {
public:
    CDlgBinDefaults(CWnd *parent, int32_t bins, int16_t *option, float *ratio)
        : CDialog(610, parent), m_Bins(bins), m_pOption(option), m_pRatio(ratio) {}
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        static_cast<CEdit *>(GetDlgItem(IDC_BD_RATIO))->LimitText(15);
        CheckRadioButton(IDC_BD_LINEAR, IDC_BD_GEOMETRIC, IDC_BD_LINEAR);
        SetDlgItemText(IDC_BD_RATIO, "0.10");
        return TRUE;
    }
    // Linear returns option 1 without reading the ratio. Geometric sets option 2 before its
    // checks; it needs at least two bins because SetGeometricBins divides by bins - 1.
    virtual int CheckBinDefaults() {
        if (IsDlgButtonChecked(IDC_BD_LINEAR)) {
            *m_pOption = 1;
            return 1;
        }
        if (!IsDlgButtonChecked(IDC_BD_GEOMETRIC)) {
            DatMessage(this, DatString(99));
            return 0;
        }
        *m_pOption = 2;
        if (m_Bins < 2) {
            DatMessage(this, DatString(100));
            return 0;
        }
        if (!QemReadNumber(this, IDC_BD_RATIO, 15, "%f", m_pRatio)) {
            DatMessage(this, DatString(101));
            return 0;
        }
        // The ratio must lie in [0.01, 100]: 0.005 is rejected and 100 is accepted.
        if (*m_pRatio > 100.0 || *m_pRatio < 0.01) {
            DatMessage(this, DatString(102));
            return 0;
        }
        return 1;
    }
    void OnOK() override {
        if (CheckBinDefaults())
            EndDialog(IDOK);
    }

private:
    int32_t m_Bins;
    int16_t *m_pOption;
    float *m_pRatio;
};

class CDlgEditUserBins;

// An edge edit that hands the row moving keys to its dialog.
class CBinEdit : public CEdit {
public:
    // The dialog pointer is not owned; the dialog creates and deletes these edits.
    explicit CBinEdit(CDlgEditUserBins *dlg) : m_pDlg(dlg) {}
    void OnKeyDown(UINT key, UINT repeat, UINT flags);

private:
    CDlgEditUserBins *m_pDlg;
    DECLARE_MESSAGE_MAP()
};

// "Edit User Defined Bins" (608).
class CDlgEditUserBins : public CDialog {
public:
    // edges points to the caller's bins + 1 floats. The controls are created here, attached in
    // DoDataExchange and deleted in the destructor.
    CDlgEditUserBins(CWnd *parent, TSharedGlobal *shared, const std::string &title, int32_t bins, float *edges,
                     bool range, float lower, float upper)
        : CDialog(608, parent), m_pShared(shared), m_Title(title), m_Bins(bins), m_pEdges(edges), m_Range(range),
          m_Lower(lower), m_Upper(upper) {
        m_pTitle = new CStatic;
        m_pScroll = new CScrollBar;
        for (int i = 0; i < kRows; ++i) {
            m_pLabels[i] = new CStatic;
            m_pEdits[i] = new CBinEdit(this);
        }
    }
    ~CDlgEditUserBins() override {
        delete m_pTitle;
        delete m_pScroll;
        for (int i = 0; i < kRows; ++i) {
            delete m_pLabels[i];
            delete m_pEdits[i];
        }
    }
    // DDX_Control subclasses each dialog control, which is how the CBinEdit objects receive
    // WM_KEYDOWN.
    void DoDataExchange(CDataExchange *dx) override {
        CDialog::DoDataExchange(dx);
        DDX_Control(dx, IDC_EB_TITLE, *m_pTitle);
        DDX_Control(dx, IDC_EB_SCROLL, *m_pScroll);
        for (int i = 0; i < kRows; ++i) {
            DDX_Control(dx, IDC_EB_LABEL0 + i, *m_pLabels[i]);
            DDX_Control(dx, IDC_EB_EDGE0 + i, *m_pEdits[i]);
        }
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        for (CBinEdit *e : m_pEdits)
            e->LimitText(15);
        m_pTitle->SetWindowText(m_Title.c_str());
        // There are bins + 1 edges and six rows, so the top row can reach bins - 5. With 10 bins
        // there are 11 edges, m_MaxTop is 5 and the last view shows edges 5 to 10. With 3 bins
        // there are 4 shown rows and m_MaxTop is 0, so the scroll bar is disabled.
        m_MaxTop = m_Bins - 5;
        if (m_MaxTop < 0) {
            m_Shown = m_Bins + 1;
            m_MaxTop = 0;
        } else {
            m_Shown = kRows;
        }
        if (m_MaxTop > 0) {
            m_pScroll->SetScrollRange(0, m_MaxTop);
            m_pScroll->SetScrollPos(0);
        } else {
            m_pScroll->EnableWindow(FALSE);
        }
        // Rows beyond the edge count are blanked and disabled. ShowBinRows and OnEdgeKillFocus
        // never touch them.
        for (int i = m_Shown; i < kRows; ++i) {
            m_pLabels[i]->SetWindowText("");
            m_pLabels[i]->EnableWindow(FALSE);
            m_pEdits[i]->EnableWindow(FALSE);
        }
        m_Top = 0;
        ShowBinRows();
        return TRUE;
    }

    // With lower 0, upper 10 and 4 bins, w is 2.5, giving edges 0, 2.5, 5, 7.5 and 10. Both end
    // edges are set exactly rather than accumulated.
    virtual void SetLinearBins() {
        const double w = (static_cast<double>(m_Upper) - m_Lower) / m_Bins;
        m_pEdges[0] = m_Lower;
        m_pEdges[m_Bins] = m_Upper;
        for (int i = 1; i < m_Bins; ++i)
            m_pEdges[i] = static_cast<float>(m_Lower + i * w);
        ShowBinRows();
    }
    // r = ratio^(1/(bins-1)) makes the last width equal ratio times the first. The first width is
    // the span divided by 1 + r + ... + r^(bins-1). With 3 bins, ratio 4, lower 0 and upper 7: r
    // is 2, the sum is 7 and the edges are 0, 1, 3, 7. The last edge is accumulated, so float
    // rounding can leave it slightly off m_Upper.
    virtual void SetGeometricBins(float ratio) {
        const double r = pow(static_cast<double>(ratio), 1.0 / (m_Bins - 1));
        double sum = 0, term = 1;
        for (int i = 0; i < m_Bins; ++i) {
            sum += term;
            term *= r;
        }
        double w = (static_cast<double>(m_Upper) - m_Lower) / sum;
        m_pEdges[0] = m_Lower;
        m_pEdges[1] = static_cast<float>(m_pEdges[0] + w);
        for (int j = 2; j <= m_Bins; ++j) {
            m_pEdges[j] = static_cast<float>(m_pEdges[j - 1] + r * w);
            // Each following width is the previous stored float width times r.
            w = static_cast<double>(m_pEdges[j]) - m_pEdges[j - 1];
        }
        ShowBinRows();
    }
    // Reads edit `row` into its edge; 0 after message 88 with the focus back in it.
    virtual int ReadBinEdit(int row) {
        float v = 0;
        if (QemReadNumber(this, IDC_EB_EDGE0 + row, 15, "%f", &v)) {
            // Row maps to edge m_Top + row. On failure the edge keeps its old value.
            m_pEdges[m_Top + row] = v;
            return 1;
        }
        DatMessage(this, DatString(88));
        m_pEdits[row]->SetFocus();
        return 0;
    }
    virtual void ShowBinRows() {
        for (int i = 0; i < m_Shown; ++i) {
            const int a = m_Top + i;
            // Edge 0 is labelled "uflow"; the others show their edge index.
            m_pLabels[i]->SetWindowText(a == 0 ? "uflow" : FormatString("%ld", static_cast<long>(a)).c_str());
            m_pEdits[i]->SetWindowText(FormatString("%g", m_pEdges[a]).c_str());
        }
    }
    virtual int CheckUserBins() {
        // A nonzero CheckUBB result j is reported through message 22 with an empty prefix. m_Range
        // only adds a warning for a negative lower edge and does not block OK.
        if (const int32_t j = DatServices().CheckUBB(m_Bins, m_pEdges)) {
            DatMessage(this, DatFormat(22, "", static_cast<long>(j)));
            return 0;
        }
        if (m_Range && m_pEdges[0] < 0)
            DatMessage(this, DatString(89), kDatWarnCaption);
        return 1;
    }
    // Before any scroll the edit being left is read, because ShowBinRows overwrites the edit
    // texts. If that read fails, neither the view nor the focus moves.
    virtual void OnBinEditKey(int id, UINT key) {
        const int r = id - IDC_EB_EDGE0;
        int focus = -1;
        switch (key) {
        case VK_UP:
            if (r > 0) {
                focus = r - 1;
            } else if (m_Top > 0) {
                if (!ReadBinEdit(0))
                    return;
                --m_Top;
                ShowBinRows();
                focus = 0;
            }
            break;
        case VK_DOWN:
            if (r < kRows - 1) {
                // Down stops at the last shown row when there are fewer edges than rows.
                if (r + 1 < m_Shown)
                    focus = r + 1;
            } else if (m_Top < m_MaxTop) {
                if (!ReadBinEdit(kRows - 1))
                    return;
                ++m_Top;
                ShowBinRows();
                focus = kRows - 1;
            }
            break;
        case VK_PRIOR:
        case VK_NEXT: {
            const bool up = key == VK_PRIOR;
            if (up ? m_Top == 0 : m_Top == m_MaxTop)
                return;
            if (!ReadBinEdit(r))
                return;
            // A page move is kRows clamped to [0, m_MaxTop]. With m_MaxTop 5 and m_Top 3, PgDn
            // gives 5. Focus stays on the same row r.
            m_Top = up ? (m_Top - kRows < 0 ? 0 : m_Top - kRows) : (m_Top + kRows > m_MaxTop ? m_MaxTop : m_Top + kRows);
            ShowBinRows();
            focus = r;
            break;
        }
        default:
            return;
        }
        if (focus >= 0) {
            m_pEdits[focus]->SetFocus();
            // Selects the whole text so that typing replaces the value.
            m_pEdits[focus]->SetSel(0, -1);
        }
    }

    void OnVScroll(UINT code, UINT pos, CScrollBar *) {
        if (m_MaxTop == 0)
            return;
        int at = m_pScroll->GetScrollPos();
        switch (code) {
        case SB_LINEUP: at -= 1; break;
        case SB_LINEDOWN: at += 1; break;
        case SB_PAGEUP: at -= kRows; break;
        case SB_PAGEDOWN: at += kRows; break;
        // SB_THUMBTRACK falls to default, so the rows change only when the thumb is released.
        case SB_THUMBPOSITION: at = static_cast<int>(pos); break;
        case SB_TOP: at = 0; break;
        case SB_BOTTOM: at = m_MaxTop; break;
        default: return;
        }
        // Clamps to [0, m_MaxTop]; for example, a page up from 2 gives 0.
        at = at < 0 ? 0 : at > m_MaxTop ? m_MaxTop : at;
        m_Top = at;
        m_pScroll->SetScrollPos(at);
        ShowBinRows();
    }
    void OnEdgeKillFocus(int row) {
        if (row < m_Shown)
            ReadBinEdit(row);
    }
    // One handler per row is needed because ON_EN_KILLFOCUS passes no control id.
    void OnKill0() { OnEdgeKillFocus(0); }
    void OnKill1() { OnEdgeKillFocus(1); }
    void OnKill2() { OnEdgeKillFocus(2); }
    void OnKill3() { OnEdgeKillFocus(3); }
    void OnKill4() { OnEdgeKillFocus(4); }
    void OnKill5() { OnEdgeKillFocus(5); }

    void OnOK() override {
        if (CheckUserBins())
            EndDialog(IDOK);
    }
    void OnHelp() { DatHelp(this, 2056); }

    void OnDefaultOpts() {
        // With equal bounds both sizing modes would put every edge at the same value, so message
        // 96 stops here.
        if (m_Upper == m_Lower) {
            DatMessage(this, DatString(96), kDatCaption, MB_OK | MB_ICONERROR);
            return;
        }
        int16_t option = 0;
        float ratio = 0;
        CDlgBinDefaults dlg(this, m_Bins, &option, &ratio);
        if (dlg.DoModal() != IDOK)
            return;
        // option stays 0 unless the defaults dialog set it, and it is applied only after IDOK.
        if (option == 1)
            SetLinearBins();
        else if (option == 2)
            SetGeometricBins(ratio);
    }
    void OnScaleOffset() {
        float m = 1, b = 0;
        CDlgBinScaleOffset dlg(this, &m, &b);
        if (dlg.DoModal() != IDOK)
            return;
        // For example, m = 2 and b = 1 turns an edge of 3 into 7. Edges 0 to bins are all changed.
        for (int e = 0; e <= m_Bins; ++e)
            m_pEdges[e] = m * m_pEdges[e] + b;
        ShowBinRows();
    }
    void OnFileLoad() {
        char path[1025] = "";
        // Without shared globals the file dialogs start from an empty directory.
        const char *dir = m_pShared != nullptr ? m_pShared->Paths[QEM_PATH_SETUPDIR] : "";
        if (!GetSourceFileName(dir, path, kFilter, 1, DatString(103), "ubd"))
            return;
        InitKIVWait();
        loadFile(path);
        ExitKIVWait();
    }
    void OnFileSave() {
        // The edges are checked before a path is asked for, so invalid edges are never written.
        if (!CheckUserBins())
            return;
        char path[1025] = "";
        const char *dir = m_pShared != nullptr ? m_pShared->Paths[QEM_PATH_SETUPDIR] : "";
        if (!GetDestFileName(dir, path, kFilter, 1, DatString(94), "ubd"))
            return;
        InitKIVWait();
        // The whole file is composed first and replaces the old one at once: a failed
        // save leaves the old file whole.
        TQEMWriteProfileState *st = nullptr;
        // Once any step fails, the remaining writes and the flush are skipped. The profiler is
        // destroyed whenever one was created.
        bool ok = CreateQEMWriteProfiler(8, &st) != 0 && st != nullptr;
        ok = ok && WriteQEMProfileString("Main", "FileType", "UserDefinedBin", st);
        ok = ok && WriteQEMProfileString("BinDef", "NumBins", FormatString("%ld", static_cast<long>(m_Bins)).c_str(), st);
        // "%g" keeps six significant digits, so edges with more digits come back rounded on
        // reload.
        for (int j = 0; ok && j <= m_Bins; ++j)
            ok = WriteQEMProfileString("BinDef", FormatString("Upr_%ld", static_cast<long>(j)).c_str(),
                                       FormatString("%g", m_pEdges[j]).c_str(), st) != 0;
        ok = ok && FlushQEMWriteProfiler(path, st);
        if (st != nullptr)
            DestroyQEMWriteProfiler(st);
        if (!ok)
            DatMessage(this, DatString(95), kDatCaption, MB_OK | MB_ICONERROR);
        ExitKIVWait();
    }

private:
    void loadFile(const char *path) {
        int32_t count = 0;
        // DatReadUbd fills at most min(file count, m_Bins) + 1 of these edges.
        std::vector<float> edges(static_cast<size_t>(m_Bins) + 1, 0.0f);
        const int r = DatReadUbd(path, m_Bins, edges.data(), &count);
        if (r == kUbdTooMany) {
            DatMessage(this, DatFormat(90, static_cast<long>(kMaxFileBins)), kDatCaption, MB_OK | MB_ICONERROR);
            return;
        }
        if (r != kUbdRead) {
            DatMessage(this, DatFormat(91, path), kDatCaption, MB_OK | MB_ICONERROR);
            return;
        }
        // A file with fewer bins asks whether to go on, then replaces only edges 0 to count. For
        // example, 4 file bins into 6 replaces edges 0 to 4 and keeps edges 5 and 6.
        if (count < m_Bins &&
            DatMessage(this, DatFormat(92, static_cast<long>(count), static_cast<long>(m_Bins - count)), kDatCaption,
                       MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
        // A file with more bins asks whether to keep only the first m_Bins of them.
        if (count > m_Bins &&
            DatMessage(this, DatFormat(93, static_cast<long>(count), static_cast<long>(m_Bins)), kDatCaption,
                       MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
        const int32_t take = count < m_Bins ? count : m_Bins;
        for (int32_t j = 0; j <= take; ++j)
            m_pEdges[j] = edges[static_cast<size_t>(j)];
        ShowBinRows();
    }

    TSharedGlobal *m_pShared;
    std::string m_Title;
    int32_t m_Bins;
    // Caller owned, m_Bins + 1 floats; OnOK checks them and the caller copies them out.
    float *m_pEdges;
    bool m_Range;
    float m_Lower;
    float m_Upper;
    // The view keeps 0 <= m_Top <= m_MaxTop, and m_Shown is at most kRows; OnInitDialog fixes
    // m_MaxTop and m_Shown.
    int m_MaxTop = 0;
    int m_Top = 0;
    int m_Shown = 0;
    CStatic *m_pTitle = nullptr;
    CScrollBar *m_pScroll = nullptr;
    CStatic *m_pLabels[kRows] = {};
    CBinEdit *m_pEdits[kRows] = {};
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CBinEdit, CEdit)
ON_WM_KEYDOWN()
END_MESSAGE_MAP()

void CBinEdit::OnKeyDown(UINT key, UINT repeat, UINT flags) {
    // The four row moving keys go to the dialog; every other key keeps normal edit handling.
    if (key == VK_PRIOR || key == VK_NEXT || key == VK_UP || key == VK_DOWN)
        m_pDlg->OnBinEditKey(GetDlgCtrlID(), key);
    else
        CEdit::OnKeyDown(key, repeat, flags);
}

BEGIN_MESSAGE_MAP(CDlgEditUserBins, CDialog)
ON_WM_VSCROLL()
ON_EN_KILLFOCUS(IDC_EB_EDGE0, OnKill0)
ON_EN_KILLFOCUS(IDC_EB_EDGE0 + 1, OnKill1)
ON_EN_KILLFOCUS(IDC_EB_EDGE0 + 2, OnKill2)
ON_EN_KILLFOCUS(IDC_EB_EDGE0 + 3, OnKill3)
ON_EN_KILLFOCUS(IDC_EB_EDGE0 + 4, OnKill4)
ON_EN_KILLFOCUS(IDC_EB_EDGE0 + 5, OnKill5)
ON_BN_CLICKED(IDC_EB_LOAD, OnFileLoad)
ON_BN_CLICKED(IDC_EB_SAVE, OnFileSave)
ON_BN_CLICKED(IDC_EB_SCALE, OnScaleOffset)
ON_BN_CLICKED(IDC_EB_DEFAULTS, OnDefaultOpts)
ON_BN_CLICKED(IDC_DM_HELP, OnHelp)
END_MESSAGE_MAP()

// "User Defined Histogram Bin Bounds" (607).
class CDlgUserBins : public CDialog {
public:
    // All arrays are indexed by dimension 0 to dims - 1, and edges[d] holds numBins[d] + 1 floats.
    // labels may be null, in which case label() uses mode strings.
    CDlgUserBins(CWnd *parent, TSharedGlobal *shared, char **labels, int mode, int dims, const int32_t *numBins,
                 float **edges, const float *lower, const float *upper)
        : CDialog(607, parent), m_pShared(shared), m_pLabels(labels), m_Mode(mode), m_Dims(dims),
          m_pNumBins(numBins), m_pEdges(edges), m_pLower(lower), m_pUpper(upper) {
        m_pList = new CListBox;
        m_pHeader = new CResTabCaption(m_pList);
        m_pEdit = new CButton;
    }
    ~CDlgUserBins() override {
        delete m_pList;
        delete m_pHeader;
        delete m_pEdit;
    }
    void DoDataExchange(CDataExchange *dx) override {
        CDialog::DoDataExchange(dx);
        DDX_Control(dx, IDC_UB_LIST, *m_pList);
        DDX_Control(dx, IDC_DM_HEADER, *m_pHeader);
        DDX_Control(dx, IDC_UB_EDIT, *m_pEdit);
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        static const double kShares[] = {0.4, 0.56, 0.78};
        DatSetTabStops(this, *m_pList, *m_pHeader, kShares, 3);
        m_pHeader->AddString(DatString(81));
        FillBinList();
        return TRUE;
    }
    // Supplied labels win. Otherwise mode 1 uses string 82 for dimension 0 and 83 for the others,
    // mode 2 uses 82, and any other mode uses 84.
    std::string label(int dim) const {
        if (m_pLabels != nullptr)
            return m_pLabels[dim];
        if (m_Mode == 1)
            return DatString(dim == 0 ? 82 : 83);
        return DatString(m_Mode == 2 ? 82 : 84);
    }
    // Passed to the edit dialog, where it enables the negative lower edge warning.
    bool range(int dim) const { return (m_Mode == 1 && dim == 0) || m_Mode == 2; }
    virtual void FillBinList() {
        const int keep = m_pList->GetCurSel();
        m_pList->ResetContent();
        m_pList->SetRedraw(FALSE);
        for (int d = 0; d < m_Dims; ++d) {
            const int32_t n = m_pNumBins[d];
            // A dimension with 4 bins from 0 to 10 lists as label, 4, 0, 10. Edges that fail
            // CheckUBB show "?" for both bounds.
            std::string row = label(d) + "\t" + FormatString("%ld", static_cast<long>(n)) + "\t";
            if (DatServices().CheckUBB(n, m_pEdges[d]) != 0)
                row += "?\t?";
            else
                row += FormatString("%g", m_pEdges[d][0]) + "\t" + FormatString("%g", m_pEdges[d][n]);
            m_pList->AddString(row.c_str());
        }
        m_pList->SetRedraw(TRUE);
        // The previous selection is restored after the refill, or the first row if nothing was
        // selected.
        m_pList->SetCurSel(keep >= 0 ? keep : 0);
    }
    // Stops at the first failing dimension. The prefix naming the dimension is added only when
    // there are two or more.
    virtual int CheckBins() {
        for (int d = 0; d < m_Dims; ++d) {
            const int32_t j = DatServices().CheckUBB(m_pNumBins[d], m_pEdges[d]);
            if (j == 0)
                continue;
            std::string prefix;
            if (m_Dims >= 2)
                prefix = m_Mode == 1 ? DatString(d == 0 ? 85 : 86) : DatFormat(87, label(d).c_str());
            DatMessage(this, DatFormat(22, prefix.c_str(), static_cast<long>(j)));
            return 0;
        }
        return 1;
    }
    void OnOK() override {
        if (CheckBins())
            EndDialog(IDOK);
    }
    void OnEditBins() {
        const int row = m_pList->GetCurSel();
        if (row < 0 || row >= m_Dims)
            return;
        const int32_t n = m_pNumBins[row];
        // The editor works on a copy, so Cancel leaves the caller's edges untouched; the copy is
        // written back only on IDOK.
        std::vector<float> copy(m_pEdges[row], m_pEdges[row] + n + 1);
        const std::string title = m_pLabels != nullptr
                                      ? FormatString("ID = %s [Dim = %ld]", m_pLabels[row], static_cast<long>(row + 1))
                                      : label(row);
        CDlgEditUserBins dlg(this, m_pShared, title, n, copy.data(), range(row), m_pLower[row], m_pUpper[row]);
        if (dlg.DoModal() == IDOK)
            memcpy(m_pEdges[row], copy.data(), copy.size() * sizeof(float));
        // The list is refreshed after either outcome, so its bounds match the edges.
        FillBinList();
        SetFocus();
    }

private:
    TSharedGlobal *m_pShared;
    char **m_pLabels;
    int m_Mode;
    int m_Dims;
    const int32_t *m_pNumBins;
    float **m_pEdges;
    const float *m_pLower;
    const float *m_pUpper;
    CListBox *m_pList = nullptr;
    CResTabCaption *m_pHeader = nullptr;
    CButton *m_pEdit = nullptr;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDlgUserBins, CDialog)
ON_BN_CLICKED(IDC_UB_EDIT, OnEditBins)
ON_LBN_DBLCLK(IDC_UB_LIST, OnEditBins)
END_MESSAGE_MAP()

} // namespace

// Returns the DoModal result. On IDOK the caller's edge arrays have been changed in place.
int DatRunUserBins(CWnd *parent, TSharedGlobal *shared, char **labels, int mode, int dims, const int32_t *numBins,
                   float **edges, const float *lower, const float *upper) {
    CDlgUserBins dlg(parent, shared, labels, mode, dims, numBins, edges, lower, upper);
    return static_cast<int>(dlg.DoModal());
}
