// The hardware dialogs' framework, private to the companion: the numbered texts and
// boxes, help, and the board task that a card dialog runs on the device of its board.
#pragma once

#include <string>

#include "mfc/afxwin.h"
#include "qem_export.h"
#include "qem_global.h"
#include "qem_items.h"
#include "qemutlui.h"

// The library's table of 150 numbered texts ("" for a number without one).
const char *HrdString(int number);
enum : int {
    kHrdCaption = 1,
    kHrdNoHelp = 4,
    kHrdWarnCaption = 9,
};
// A table text as a box over the owner: caption of id 1 and the information icon
// unless told otherwise.
int HrdMessage(CWnd *owner, const std::string &text, int caption = kHrdCaption,
               UINT type = MB_OK | MB_ICONINFORMATION);
// Opens help at the dialog's context; a failure shows message 4.
void HrdHelp(CWnd *owner, DWORD context);

// Fills the table once the program's message table is loaded; a windowed program calls
// it after loading its messages. Returns 1.
QEM_CAPI int HardUiInstall(void);

enum : int {
    IDC_HRD_HELP = 28001,
    IDC_HRD_VIEWCHAR = 28202,
};

// The card dialogs' common part: the item, its module record, and the board task run on
// the item's device for a button.
class CDlgCardConfig : public CDialog {
public:
    CDlgCardConfig(UINT templateId, CWnd *parent, _genhard *item);
    ~CDlgCardConfig() override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    // Checks that the board in the item's slot is the item's board, then runs the
    // button's task on it; every way out closes what it opened.
    virtual void RunBoardTask(int button);
    virtual void ViewCharData(TSharedGlobal *shared) = 0;
    virtual int CheckAndSave() { return 1; }

    void OnViewCharData() { RunBoardTask(IDC_HRD_VIEWCHAR); }

protected:
    // The board query into the temporary item (the smart-module card asks otherwise).
    virtual int QueryBoard(MiStCommObject *comm, _genhard *temp);
    // The not-in-stack message of the card.
    virtual std::string NotInStack() const = 0;
    // Whether the queried board is the item's board: the same model code and serial
    // number.
    virtual bool Matches(const _genhard *temp) const;
    // The button's task on the board once it matched, inside the board task.
    virtual void RunTask(int button);

    _genhard *m_pItem;
    CButton *m_pViewChar;
    DECLARE_MESSAGE_MAP()
};

// "Dravon Interface Config Options" (730): the sync delay count and down sample factor
// of a Dravon sample clock, and where the caller has one, its enable switch (null: the
// switch is shown disabled and the clock counts as enabled).
class CDlgDravonIfConfig : public CDialog {
public:
    CDlgDravonIfConfig(CWnd *parent, TSharedGlobal *shared, uint32_t *factor, uint32_t *delay, int32_t *enable);
    ~CDlgDravonIfConfig() override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    virtual int CheckAndSave();

    void OnChangeFactor();
    void OnEnable();
    void OnHelp();

private:
    void showRate();

    uint32_t *m_pFactor;
    uint32_t *m_pDelay;
    int32_t *m_pEnable;
    float m_Clock;
    uint32_t m_DefaultDelay;
    CStatic *m_pDefault;
    CEdit *m_pDelayEdit;
    CEdit *m_pFactorEdit;
    CStatic *m_pRate;
    CButton *m_pEnableBox;
    DECLARE_MESSAGE_MAP()
};

// The bank setup of a digital I/O board's bank (0 to 2) on the item's record; the modal
// result.
int HrdRunBankSetup(CWnd *parent, _genhard *item, int bank);

// The characterization views (dialog 723): parent, block (its text fields get their
// terminating zeros) and the kind's extra argument; the result carries nothing.
QEM_CAPI int RunDlgHiLevCharData(CWnd *parent, void *block, int16_t lockState);
QEM_CAPI int RunDlgLoLevCharData(CWnd *parent, void *block, int16_t lockState);
QEM_CAPI int RunDlgHlssCharData(CWnd *parent, void *block);
QEM_CAPI int RunDlgHlssLiteCharData(CWnd *parent, void *block);
QEM_CAPI int RunDlgBridgeCharData(CWnd *parent, void *block, int analogOutputs);
QEM_CAPI int RunDlgBridgeLiteCharData(CWnd *parent, void *block);
