// The digital readout (905): each chosen channel's minimum and maximum of the last poll
// and its extremes since the last reset, as numbers.
#include "kivmstack.h"
#include "mainui.h"
#include "mfc/afxres.h"
#include "qemutlui.h"
#include "rtdlgs.h"

namespace {

// These are the bases of the four value columns, and row i (0 to 15) uses base + i. For example,
// channel 2's last minimum is 6193; the 20 between bases leave room for 16 rows.
enum : int {
    IDC_RESETMIN1 = 6151, IDC_RESETMAX1 = 6171, IDC_LASTMIN1 = 6191, IDC_LASTMAX1 = 6211,
};
constexpr DWORD kHelpContext = 2563;

constexpr DWORD kValue = SS_RIGHT | SS_SUNKEN;

// Every column here starts its rows 30 units down, each row 10 high and 11 below the last.
#define RT_ROWS(id, kind, style, x, w) RTDISP_ROWS(id, kind, style, x, w, 30, 10)

// The headings' x and width match the value columns under them (66, 127, 188 and 249, each 57
// wide); the units column at 310 and the buttons at 368 come from the shared tail.
const AfxDlgItem kItems[] = {
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "------ Since Reset ------", 66, 7, 118, 9},
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "------ Last Reading ------", 188, 7, 118, 9},
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Min", 66, 18, 57, 9},
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Max", 127, 18, 57, 9},
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Min", 188, 18, 57, 9},
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Max", 249, 18, 57, 9},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Units", 310, 18, 50, 9},
    RT_ROWS(CDlgRTDisplay::IDC_LABEL1, Static, SS_LEFT, 7, 56),
    RT_ROWS(IDC_RESETMIN1, Static, kValue, 66, 57),
    RT_ROWS(IDC_RESETMAX1, Static, kValue, 127, 57),
    RT_ROWS(IDC_LASTMIN1, Static, kValue, 188, 57),
    RT_ROWS(IDC_LASTMAX1, Static, kValue, 249, 57),
    RTDISP_MINMAX_TAIL(310, 50, 30, 10, 368),
};
#undef RT_ROWS
const AfxDlgTemplate kTemplate{CDlgRTDigital::IDD, "", 436, 208, "Helv", 8, AFX_RES_TABLE(kItems)};
// The template is registered during static initialisation, so template 905 exists before any
// digital window is created.
const bool g_registered = (AfxRegisterTemplates(&kTemplate, 1), true);

} // namespace

BEGIN_MESSAGE_MAP(CDlgRTDigital, CDlgRTMinMaxDisplay)
ON_BN_CLICKED(CDlgRTDisplay::IDC_HELP, OnHelp)
END_MESSAGE_MAP()

CDlgRTDigital::CDlgRTDigital(CWnd *parent, int count, const int32_t *chans, const std::vector<RTDispChanRec> &table,
                             bool canStartRun, int *repeat, int *error)
    : CDlgRTMinMaxDisplay(IDD, parent, count, chans, table, canStartRun, repeat, error) {}

void CDlgRTDigital::DoDataExchange(CDataExchange *dx) { CDlgRTMinMaxDisplay::DoDataExchange(dx); }

// The last poll's pair is rewritten on every call, but each since-reset field only when its
// extreme moved.
void CDlgRTDigital::ShowReading(int i, bool newMin, bool newMax) {
    SetDlgItemText(IDC_LASTMIN1 + i, FormatValue(m_Min[i], m_Limit[i], m_Decimals[i]).c_str());
    SetDlgItemText(IDC_LASTMAX1 + i, FormatValue(m_Max[i], m_Limit[i], m_Decimals[i]).c_str());
    if (newMin)
        SetDlgItemText(IDC_RESETMIN1 + i, FormatValue(m_ResetMin[i], m_Limit[i], m_Decimals[i]).c_str());
    if (newMax)
        SetDlgItemText(IDC_RESETMAX1 + i, FormatValue(m_ResetMax[i], m_Limit[i], m_Decimals[i]).c_str());
}

void CDlgRTDigital::ClearReading(int i) {
    for (int id : {IDC_RESETMIN1, IDC_RESETMAX1, IDC_LASTMIN1, IDC_LASTMAX1})
        SetDlgItemText(id + i, "");
}

void CDlgRTDigital::OnHelp() { QemHelp(m_hWnd, kHelpContext, "Could not find help file for that topic."); }
