// The rezero display of the initialized test: the channel choice (922) and the live
// display of up to 16 channels with their prerun rezero values and the button rezero of
// the ticked ones (921).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "kivboards.h"
#include "mfc/afxwin.h"
#include "qem_export.h"
#include "qem_items.h"
#include "qemutlui.h"

constexpr int kRezeroRows = 16;

// A row's display limit and decimals (-1: exponent form) from the channel's full scale,
// and a value in that form.
QEM_API void RezeroValueFormat(float fsMin, float fsMax, float *limit, int *decimals);
QEM_API std::string RezeroValueText(float value, float limit, int decimals);
// Whether the (A) indicator shows: a prerun zero for the next run.
QEM_API bool RezeroAutoNextRun(int32_t prerunMode, uint32_t runs);
// The interval after a rate scroll request (SB_ code, the thumb's position for its
// final one) from the current one; the same interval for codes that do not move it.
QEM_API UINT RezeroRateInterval(UINT code, int position, UINT interval);

// Dialog 922: the applicable channels by their first ID; the selection (at most 16) is
// read at start and written on OK.
class QEM_API CDlgRezeroSetup : public CDialog {
public:
    enum : UINT { IDD = 922 };
    CDlgRezeroSetup(CWnd *parent, const std::vector<_genchan *> &channels, int32_t *count, std::vector<int> *indices);
    virtual int ValidateAndStore();

protected:
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnSelChange();

    const std::vector<_genchan *> &m_Channels;
    int32_t *m_pCount;
    std::vector<int> *m_pIndices;
    CListBoxEx m_List;
    DECLARE_MESSAGE_MAP()
};

// Dialog 921: the live values of the chosen channels, read by device type each tick.
class QEM_API CDlgRezeroDisplay : public CDialog {
public:
    enum : UINT { IDD = 921 };
    CDlgRezeroDisplay(CWnd *parent, const std::vector<_genchan *> &channels, TSpeKIVCardDevSet *set,
                      _ptrList **lists, uint32_t runs, const char *setupName, int32_t *failed);

    virtual void RestartTimer(UINT ms);
    virtual void SetCaption();
    virtual void ChooseValueFormat(int row, float fsMin, float fsMax);
    virtual std::string FormatDisplayValue(int row, float value);
    virtual int RezeroSelected();

    UINT Interval() const { return m_nInterval; }
    bool Holding() const { return m_bHold; }

protected:
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnCancel() override;
    void OnOK() override;
    void OnStart();
    void OnTimer(UINT_PTR id);
    void OnScan();
    void OnHold();
    void OnRezero();
    void OnHelp();
    void OnVScroll(UINT code, UINT pos, CScrollBar *bar);
    void OnHScroll(UINT code, UINT pos, CScrollBar *bar);
    void Tick();
    void Close();
    // Whether the scan may go on after the messages waiting were handled.
    bool Pump();

    const std::vector<_genchan *> &m_Channels;
    TSpeKIVCardDevSet *m_pSet;
    _ptrList **m_pLists;
    uint32_t m_nRuns;
    std::string m_sSetup;
    int32_t *m_pFailed;
    UINT m_nInterval = 200;
    bool m_bHold = false, m_bQuit = false, m_bClose = false, m_bRezero = false;
    float m_Limit[kRezeroRows] = {};
    int m_Decimals[kRezeroRows] = {};
    DECLARE_MESSAGE_MAP()
};
