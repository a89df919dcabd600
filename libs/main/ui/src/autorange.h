// Full-scale checks and auto range: how close each channel a time history data mode
// tracked came to its full scale in a run, and new full scales that fit the recorded
// data, saved into a new setup made from the device's copy of the initialized one.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "kivboards.h"
#include "mfc/afxwin.h"
#include "qem_export.h"
#include "qemutlui.h"

// One channel whose full scale a save rewrites.
struct AutoRangeResult {
    char ChanID[13];
    char Units[16];
    char Prefix[16];
    int16_t XdcrMode;
    int32_t SmartType;
    float CalIntercept, CalSlope;
    float FSMin, FSMax;
    int32_t Zoom, Hardware;
};

namespace autorange {

// The two saturation percentages of an entry into Result1 (min) and Result2 (max).
QEM_API void Saturations(DataChkEntry *entry);

// Steps of the load after the device's read: saturations, names cut at their first ".",
// repeated channels dropped (the first kept), then sorted by the larger saturation, the
// greater first and equal ones in the device's order. "" when the rows are usable, else
// the message that refuses them.
QEM_API std::string PrepareEntries(std::vector<DataChkEntry> *entries);

// The new full scale of an entry under a multiplier (n percent; -n keeps the full
// scale's mean) into the result's FSMin, FSMax, Zoom and Hardware, the result's prefix,
// smart type, mode and calibration naming the hardware limits. False, the result's full
// scale untouched, when no usable full scale comes out of it (nothing recorded, or
// limits that are no numbers or not in order).
QEM_API bool ComputeAutoRange(const DataChkEntry &entry, int32_t multiplier, AutoRangeResult *result);

// A row of dialog 903 and of dialog 904.
QEM_API std::string OptionsRow(const DataChkEntry &entry, int32_t multiplier);
QEM_API std::string ReportRow(const AutoRangeResult &result);

// The text after "@" of a cut channel text.
QEM_API std::string ChannelId(const DataChkEntry &entry);

} // namespace autorange

// Dialog 903: a run's entries with their saturations, multipliers set on chosen rows and
// the save of the new setup.
class QEM_API CDlgAutoRangeOptions : public CDialog {
public:
    enum : UINT { IDD = 903 };
    CDlgAutoRangeOptions(CWnd *parent, const char *dataFile, uint16_t runs);
    ~CDlgAutoRangeOptions() override;

    virtual void ClearLists();
    virtual int LoadDataCheck();
    virtual bool ComputeAutoRange(const DataChkEntry &entry, int32_t multiplier, AutoRangeResult *result);
    virtual int SaveAutoRangeSetup();
    virtual int ConfirmAutoRangeExit();
    virtual void FillAutoRangeList();

    // The sorted rows and their multipliers, as the dialog holds them.
    const std::vector<DataChkEntry> &Rows() const { return m_Sorted; }
    const std::vector<int32_t> &Multipliers() const { return m_Multipliers; }

protected:
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnCancel() override;
    void OnOK() override;
    void OnLoad();
    void OnRunChange();
    void OnAutoSet();
    void OnSave();
    void OnHelp();

    std::string m_sDataFile;
    uint16_t m_nRuns, m_nRun;
    std::vector<DataChkEntry> m_Sorted;
    std::vector<int32_t> m_Multipliers;
    std::vector<int> m_Selected;
    bool m_bChanged = false, m_bSaved = false;
    CListBoxEx m_List;
    CResTabCaption *m_pHeading;
    DECLARE_MESSAGE_MAP()
};

// Dialog 904: the channels a save rewrote with their new full scales and notes.
class QEM_API CDlgAutoRangeReport : public CDialog {
public:
    enum : UINT { IDD = 904 };
    CDlgAutoRangeReport(CWnd *parent, const std::vector<AutoRangeResult> &results);
    ~CDlgAutoRangeReport() override;
    virtual void FillList();

protected:
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;

    const std::vector<AutoRangeResult> &m_Results;
    CListBox m_List;
    CResTabCaption *m_pHeading;
};
