// The digital readout (905): each chosen channel's minimum and maximum of the last poll
// and its extremes since the last reset, as numbers.
#include "kivmstack.h"
#include "mainui.h"
#include "qemutlui.h"
#include "rtdlgs.h"

namespace {

enum : int {
    IDC_RESETMIN1 = 6151, IDC_RESETMAX1 = 6171, IDC_LASTMIN1 = 6191, IDC_LASTMAX1 = 6211, IDC_UNITS1 = 6231,
};
constexpr DWORD kHelpContext = 2563;

constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kValue = SS_RIGHT | SS_SUNKEN;

#define RT_ROWS(id, kind, style, x, w) RTDISP_ROWS(id, kind, style, x, w, 30, 10)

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
    RT_ROWS(IDC_UNITS1, Static, SS_LEFT, 310, 50),
    {CDlgRTDisplay::IDC_STARTRUN, AfxCtl::Button, kPush, "Start R&un", 368, 7, 60, 14},
    {CDlgRTDisplay::IDC_RESET, AfxCtl::Button, kPush, "&Reset", 368, 25, 60, 14},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "View", 368, 43, 60, 40},
    {CDlgRTDisplay::IDC_SCAN, AfxCtl::Button, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, "Scan", 374, 54, 50, 11},
    {CDlgRTDisplay::IDC_HOLD, AfxCtl::Button, BS_AUTORADIOBUTTON, "Hold", 374, 67, 50, 11},
    {CDlgRTDisplay::IDC_SETUP, AfxCtl::Button, kPush | WS_GROUP, "&Setup", 368, 89, 60, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Quit", 368, 107, 60, 14},
    {CDlgRTDisplay::IDC_HELP, AfxCtl::Button, kPush, "&Help", 368, 125, 60, 14},
};
#undef RT_ROWS
const AfxDlgTemplate kTemplates[] = {
    {CDlgRTDigital::IDD, "", 436, 208, "Helv", 8, kItems, sizeof kItems / sizeof kItems[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

} // namespace

BEGIN_MESSAGE_MAP(CDlgRTDigital, CDlgRTDisplay)
ON_WM_TIMER()
ON_BN_CLICKED(CDlgRTDisplay::IDC_RESET, OnReset)
ON_BN_CLICKED(CDlgRTDisplay::IDC_HELP, OnHelp)
END_MESSAGE_MAP()

CDlgRTDigital::CDlgRTDigital(CWnd *parent, int count, const int32_t *chans, const std::vector<RTDispChanRec> &table,
                             bool canStartRun, int *repeat, int *error)
    : CDlgRTDisplay(IDD, parent, kMinMax, count, chans, table, canStartRun, repeat, error) {}

void CDlgRTDigital::DoDataExchange(CDataExchange *dx) { CDlgRTDisplay::DoDataExchange(dx); }

BOOL CDlgRTDigital::OnInitDialog() {
    CDlgRTDisplay::OnInitDialog();
    ::CenterWindow(m_hWnd);
    SetDisplayCaption();
    for (int i = 0; i < m_Count; ++i) {
        m_Labels[i].SetWindowText(Chan(i).name);
        SetDlgItemText(IDC_UNITS1 + i, Chan(i).units);
        m_ResetValid[i] = 0;
    }
    m_Period = 100;
    m_ResetRequested = false;
    CheckRadioButton(IDC_SCAN, IDC_HOLD, IDC_SCAN);
    PostMessage(WM_COMMAND, WM_RTSTART);
    return TRUE;
}

void CDlgRTDigital::OnTimer(UINT_PTR id) {
    if (id != kTimer || !TickStart())
        return;
    if (m_ResetRequested)
        ResetDisplay();
    if (!m_Hold) {
        uint8_t change = 0, powerFail = 0;
        const int read = ReadRTDispMinMaxChs(&SharedGlobal, m_Count, m_Min, m_Max, &change, &powerFail);
        if (!DeviceOk(read, change, powerFail))
            return;
        for (int i = 0; i < m_Count; ++i) {
            PumpMessages();
            if (m_Aborted || m_Hold)
                break;
            // A maximum below the minimum (or a NaN) is the device's "no reading".
            if (!(m_Max[i] >= m_Min[i]))
                continue;
            bool newMin, newMax;
            WidenSinceReset(m_Min[i], m_Max[i], &m_ResetMin[i], &m_ResetMax[i], &m_ResetValid[i], &newMin, &newMax);
            SetDlgItemText(IDC_LASTMIN1 + i, FormatValue(m_Min[i], m_Limit[i], m_Decimals[i]).c_str());
            SetDlgItemText(IDC_LASTMAX1 + i, FormatValue(m_Max[i], m_Limit[i], m_Decimals[i]).c_str());
            if (newMin)
                SetDlgItemText(IDC_RESETMIN1 + i, FormatValue(m_ResetMin[i], m_Limit[i], m_Decimals[i]).c_str());
            if (newMax)
                SetDlgItemText(IDC_RESETMAX1 + i, FormatValue(m_ResetMax[i], m_Limit[i], m_Decimals[i]).c_str());
        }
    }
    TickEnd();
}

void CDlgRTDigital::ResetDisplay() {
    for (int i = 0; i < m_Count; ++i) {
        for (int id : {IDC_RESETMIN1, IDC_RESETMAX1, IDC_LASTMIN1, IDC_LASTMAX1})
            SetDlgItemText(id + i, "");
        m_ResetValid[i] = 0;
    }
    m_ResetRequested = false;
}

void CDlgRTDigital::OnReset() { m_ResetRequested = true; }

void CDlgRTDigital::OnHelp() { QemHelp(m_hWnd, kHelpContext, "Could not find help file for that topic."); }

void CDlgRTDigital::OnCancel() {
    GetDlgItem(IDC_RESET)->EnableWindow(FALSE);
    CDlgRTDisplay::OnCancel();
}
