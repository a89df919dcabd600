// The run-time display windows that poll their channels' minimum and maximum (the digital
// readout and the bar chart): the tick, the extremes since reset and Reset.
#include "kivmstack.h"
#include "qemmsmain.h"
#include "rtdlgs.h"

BEGIN_MESSAGE_MAP(CDlgRTMinMaxDisplay, CDlgRTDisplay)
ON_WM_TIMER()
ON_BN_CLICKED(CDlgRTDisplay::IDC_RESET, OnReset)
END_MESSAGE_MAP()

CDlgRTMinMaxDisplay::CDlgRTMinMaxDisplay(UINT templateId, CWnd *parent, int count, const int32_t *chans,
                                         const std::vector<RTDispChanRec> &table, bool canStartRun, int *repeat,
                                         int *error)
    : CDlgRTDisplay(templateId, parent, kMinMax, count, chans, table, canStartRun, repeat, error) {}

BOOL CDlgRTMinMaxDisplay::OnInitDialog() {
    CDlgRTDisplay::OnInitDialog();
    ::CenterWindow(m_hWnd);
    SetDisplayCaption();
    for (int i = 0; i < m_Count; ++i) {
        m_Labels[i].SetWindowText(Chan(i).name);
        SetDlgItemText(IDC_UNITS1 + i, Chan(i).units);
        m_ResetValid[i] = 0;
    }
    m_Period = 100;
    m_ResetRequested = m_DataShown = false;
    CheckRadioButton(IDC_SCAN, IDC_HOLD, IDC_SCAN);
    // The start waits in the queue until the window has finished opening.
    PostMessage(WM_COMMAND, WM_RTSTART);
    return TRUE;
}

void CDlgRTMinMaxDisplay::OnTimer(UINT_PTR id) {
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
            ShowReading(i, newMin, newMax);
        }
        m_DataShown = true;
    }
    TickEnd();
}

void CDlgRTMinMaxDisplay::ResetDisplay() {
    for (int i = 0; i < m_Count; ++i) {
        ClearReading(i);
        m_ResetValid[i] = 0;
    }
    m_ResetRequested = false;
}

void CDlgRTMinMaxDisplay::OnReset() { m_ResetRequested = true; }

void CDlgRTMinMaxDisplay::OnCancel() {
    GetDlgItem(IDC_RESET)->EnableWindow(FALSE);
    CDlgRTDisplay::OnCancel();
}
