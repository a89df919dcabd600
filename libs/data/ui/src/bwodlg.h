// The bit-wise digital output dialog shared by the three board kinds, with the list of
// logical channels that fills the row of the chosen target bit.
#pragma once

#include <string>

#include "datadlg.h"
#include "qem_datarecs.h"

enum : int {
    IDC_BWO_CONNECTOR = 24951,
    IDC_BWO_TARGETBIT = 24952,
    IDC_BWO_INITSTATE = 24953,
    IDC_BWO_OUTMODE = 24954,
    IDC_BWO_POWER = 24955,
    IDC_BWO_INITIAL0 = 24961,
    IDC_BWO_MODE0 = 24981,
    IDC_BWO_CHAN0 = 25001,
    IDC_BWO_POWER0 = 25021,
    IDC_BWO_TEST = 25040,
};

class CDlgBitwiseOutput;

class CLogicalChanList : public CListBox {
public:
    explicit CLogicalChanList(CDlgBitwiseOutput *dlg) : m_pDlg(dlg) {}
    void OnLButtonDblClk(UINT flags, CPoint point);
    void OnKeyDown(UINT key, UINT repeat, UINT flags);
    // The selected channel with the chosen mode, state and power into the row of the
    // selected target bit; nothing without both selections.
    void Assign();

private:
    CDlgBitwiseOutput *m_pDlg;
    DECLARE_MESSAGE_MAP()
};

class CDlgBitwiseOutput : public CDialog {
public:
    enum { kMaxRows = 16 };
    CDlgBitwiseOutput(int kind, UINT templateId, CWnd *parent, _gendata *item, int32_t largeFrames);
    ~CDlgBitwiseOutput() override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    virtual void FillBwoTable();
    // The connector's board ID through `board`; 0 after the message when refused.
    virtual int CheckConnector(std::string *board);
    // The dialog's entries into the item; with `test` a table without inputs passes.
    virtual int CheckAndSave(int test);

    void OnSelChangeConnector();
    void OnTest();
    void OnHelp();

    int kind() const { return m_Kind; }
    int rows() const { return m_pItem->MaxInputs > kMaxRows ? kMaxRows : m_pItem->MaxInputs; }
    _gendata *item() const { return m_pItem; }
    int32_t largeFrames() const { return m_LargeFrames; }

private:
    friend class CLogicalChanList;
    _bwoentry *entries() const;

    int m_Kind;
    int m_PowerOption = 0;
    TSharedGlobal *m_pShared;
    _gendata *m_pItem;
    int32_t m_LargeFrames;
    int m_Connector = -1;
    CComboBox m_ConnectorBox;
    CLogicalChanList *m_pLogical;
    DECLARE_MESSAGE_MAP()
};

// The live output tester the Test button opens, after the dialog's entries were taken;
// the modal result.
int DatRunOutputTester(CDlgBitwiseOutput *dlg);
