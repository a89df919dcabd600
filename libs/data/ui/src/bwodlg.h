// The bit-wise digital output dialog shared by the three board kinds, with the list of
// logical channels that fills the row of the chosen target bit.
#pragma once

#include <string>
#include <vector>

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

enum : int {
    IDC_OT_BIT0 = 25001,
    IDC_OT_SETBITS = 25041,
};

// Nonzero when the board of the item's connector is on the device (the sub-link open),
// of the item's board type and, for a DIO board, agrees with the setup's vehicle bus
// modules; a UDB item of 16 outputs needs a board with them.
int CheckTestBoard(CWnd *owner, _gendata *item);

// "Digital Output Tester": a check box per output bit of the item; Set Bits writes the
// checked bits at once with the output word as the mask. A failed write sets the
// caller's flag and closes the tester.
class CDlgOutputTester : public CDialog {
public:
    CDlgOutputTester(int kind, UINT templateId, CWnd *parent, _gendata *item, TSharedGlobal *shared, uint16_t word,
                     int *failed);
    ~CDlgOutputTester() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;

    void OnSetBits();
    void OnHelp();

private:
    int bits() const;

    int m_Kind;
    _gendata *m_pItem;
    TSharedGlobal *m_pShared;
    uint16_t m_Word;
    int *m_pFailed;
    std::vector<CButton *> m_Boxes;
    CButton *m_pSetBits;
    DECLARE_MESSAGE_MAP()
};
