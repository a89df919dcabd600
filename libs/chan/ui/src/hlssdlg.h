// The smart-module high-level channel's pages and the configuration dialogs of the
// modules they carry, private to the companion.
#pragma once

#include <string>
#include <vector>

#include "chandlg.h"
#include "listctrlex.h"
#include "qem_hardmods.h"
#include "qem_xdcrrecs.h"

// The transducer library's smart-module routines these dialogs call.
QEM_CAPI int32_t XDMS_HLSSInit(_genchan *channel);
// The smart module at a connector: its record's serial number (the record's first field)
// and the board's lite word; 0 when the connector carries none.
QEM_CAPI int GetHlssConnSmartModSN(const char *connector, const char *node, TSharedGlobal *shared, char **serial,
                                   int32_t *boardWord);
QEM_CAPI int ChkHlssBridgeExcitCurrent(HWND window, _genchan *channel, float excitation, int bridgeType,
                                       float resistance);
QEM_CAPI int ChkHlssPrerunZero(HWND window, _genchan *channel, int warning);
QEM_CAPI int SetHlssDefaultRate(_genchan *channel);
QEM_CAPI int HlssXdcrCopy(_genchan *source, _genchan *target);
QEM_CAPI int GetSmartUserDataTextLen(_ptrList *list);

// The templates of the family: pages 476 (shared with the bridge) then 477, or 487 on
// the lite edition; the module dialogs 480, 486 and the hardware view 481.
enum : UINT {
    IDD_SMARTCHANSELECT = 466,
    IDD_SMARTMODUTILS = 471,
    IDD_PASSTHRUEDIT = 482,
    IDD_PASSTHRUENTRY = 483,
    IDD_HLSSPAGE1 = 476,
    IDD_HLSSPAGE2 = 477,
    IDD_HLSSPAGE2LITE = 487,
    IDD_SMARTBRIDGECFG = 480,
    IDD_SMARTHARDPARMS = 481,
    IDD_SMARTTCCFG = 486,
};

enum : int {
    IDC_HLSS_POWER = 15113,
    IDC_HLSS_DIVIDER = 16501,
    IDC_HLSS_HARDTEXT = 16505,
    IDC_HLSS_TCTYPE = 16521,
    IDC_HLSS_MODTYPE = 16525,
    IDC_HLSS_CONFIGURE = 16526,
    IDC_HLSS_ICP = 16528,
    IDC_SMART_SERIAL = 15013,
    IDC_SMART_HARDWARE = 15703,
};

// The bytes a smart module keeps for its user data; an entry counts its name, its
// value and 4.
constexpr size_t kSmartModuleLimit = 2042;

// The channel entries of the user data a module is programmed with, in their order,
// appended to the key/value list; the date is the programming date's text.
QEM_API int HlssUserDataList(_genchan *channel, const char *date, _ptrList **list);
// The text written to a module: the channel entries, then the pass-through entries,
// one line "name=value\n" each; false when it would pass the module's limit.
QEM_API bool HlssUserDataText(_ptrList *userData, _ptrList *passThru, std::string *text);

// The module record of the hardware setup at the channel's connector, null without one.
QEM_API _smartmod *HlssModuleAt(const _genchan *c);

class QEM_API CDlgHlssPage1 : public CDlgFilterPage1 {
public:
    CDlgHlssPage1(UINT templateId, CWnd *parent, _genchan *channel, void *record, int *page2, int ctlSet,
                  const char *orderNode, const char *orderConn);
    void InitDataTypes() override;
    int ReadDataType() override;

protected:
    // The data types the channel may take: float only behind a thermocouple module.
    bool FloatOnly() const;
    _hlssxdcr *m_pHlss;
};

// Control set 9: only the voltage divider box (the group edit's dialog 465).
class QEM_API CDlgHlssPage2 : public CDlgChanPage2 {
public:
    CDlgHlssPage2(UINT templateId, CWnd *parent, _genchan *channel, void *record, int *back, int *page2,
                  int ctlSet);
    ~CDlgHlssPage2() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    int ReadFullScale() override;

    virtual void ShuntTools(int step);
    virtual int ReadPower();
    virtual void ShowDisplay(int kind);
    virtual void RunDisplay(int kind);
    virtual int ValidatePage();
    virtual void InitDivider(int group);
    virtual void ShowModuleType();
    virtual int ReadDivider();
    virtual int HasConditioningModule();

    void OnConfigure();
    void OnIcp();
    void OnPowerChange();
    void OnCalModeChange1();
    void OnCalModeChange2();
    void OnDVM();
    void OnScope();
    void OnPage1();
    void OnHelp();

protected:
    int ReadForCalCheck() override;
    int ReadForCalRun() override;
    CalCheckResult *CalCheck(_netnode *node, int nodeIndex, float rate) override;
    int CalZeroAdj(TSpeKIVCardDevSet *set, _netnode *node, int nodeIndex, _ptrList **results, float rate) override;
    int CalRun(_netnode *node, int nodeIndex, float rate) override;
    void EnableCalSettings(int enable) override;
    _smartbridgeparms *Bridge() const;
    // The smart bridge's shunt definition and leadwire checks (1 without a bridge module).
    int ValidShuntAndLeadwire();
    // The module at the connector, or the user's consent to a replacement; false ends
    // the configuration without a dialog.
    bool AcceptModule();
    int *m_pBack;
    int *m_pPage2;
    bool m_Lite;
    _hlssxdcr *m_pHlss;
    CButton *m_pConfigure = nullptr;
    CButton *m_pDivider = nullptr;
    CEdit *m_pModType = nullptr;
    CEdit *m_pPower = nullptr;
    CButton *m_pDVM = nullptr;
    CButton *m_pScope = nullptr;
    CButton *m_pIcp = nullptr;
    DECLARE_MESSAGE_MAP()
};

class QEM_API CDlgSmartBridgeCfg : public CDlgCommon {
public:
    CDlgSmartBridgeCfg(CWnd *parent, _genchan *channel);
    BOOL OnInitDialog() override;
    void OnOK() override;
    virtual void EnableEdits(int enable);
    virtual int ReadAll();
    void OnLeadwireCheck();
    void OnLeadwireHelp();
    void OnHardware();
    void OnHelp();

private:
    _genchan *m_pChan;
    _hlssxdcr *m_pHlss;
    TSharedGlobal *m_pShared;
    _smartbridgeparms *m_pParms;
    DECLARE_MESSAGE_MAP()
};

class QEM_API CDlgSmartTCCfg : public CDlgCommon {
public:
    CDlgSmartTCCfg(CWnd *parent, _genchan *channel, int *fsChanged);
    BOOL OnInitDialog() override;
    void OnOK() override;
    virtual void EnableEdits(int enable);
    virtual int ReadAll();
    void OnHardware();
    void OnHelp();

private:
    _genchan *m_pChan;
    _hlssxdcr *m_pHlss;
    TSharedGlobal *m_pShared;
    _smarttcparms *m_pParms;
    int *m_pFSChanged;
    DECLARE_MESSAGE_MAP()
};

// The text of the hardware view: serial number and code, then every user data and
// pass-through entry of the module, whole.
QEM_API std::string SmartModHardText(const _smartmod *module);

class QEM_API CDlgSmartModHardParms : public CDlgCommon {
public:
    CDlgSmartModHardParms(CWnd *parent, const _smartmod *module);
    BOOL OnInitDialog() override;

private:
    const _smartmod *m_pModule;
};

// Dialog 466 of the group add: the free connectors that carry a module, all chosen at
// first; OK hands over the chosen connection texts.
class QEM_API CDlgSmartChanSelect : public CDlgCommon {
public:
    CDlgSmartChanSelect(CWnd *parent, TSharedGlobal *shared, _tstrList *available, int availCount,
                        _tstrList **chosen, int *chosenCount);
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnListClick(NMHDR *header, LRESULT *result);

private:
    void ShowCount();
    TSharedGlobal *m_pShared;
    _tstrList *m_pAvail;
    _tstrList **m_pChosen;
    int *m_pChosenCount;
    CListCtrlEx m_List;
    DECLARE_MESSAGE_MAP()
};

// The signal limits of the channel's input as set up: its module kind and the module's
// parameter, or the divider without a module.
QEM_API void HlssSignalLimits(_genchan *channel, float *low, float *high);

// The group edit's options (475): the shared five and the voltage divider.
class QEM_API CDlgHlssGrpEditOpts : public CDlgGrpXdcrEditEx {
public:
    CDlgHlssGrpEditOpts(CWnd *parent, int *option);
};
// The group edit's dialogs on the template channel: rate and filter (478), data type
// (464) and voltage divider (465).
class QEM_API CDlgHlssGrpRateFilter : public CDlgHlssPage1 {
public:
    CDlgHlssGrpRateFilter(CWnd *parent, _genchan *tmpl);
};
class QEM_API CDlgHlssGrpDataType : public CDlgHlssPage1 {
public:
    CDlgHlssGrpDataType(CWnd *parent, _genchan *tmpl);
};
class QEM_API CDlgHlssGrpDivider : public CDlgHlssPage2 {
public:
    CDlgHlssGrpDivider(CWnd *parent, _genchan *tmpl);
};

// The characterization blocks of the modules: a bridge module's 72 bytes, a thermocouple
// module's 52.
constexpr size_t kSmartBridgeCharBytes = 72;
constexpr size_t kSmartTCCharBytes = 52;
// The lines a characterization block shows, "" for a module type without one or a
// block shorter than its type's; the texts in it print up to their width, NUL or not.
QEM_API std::string SmartCharDataText(int type, const uint8_t *block, size_t size);

// Dialog 471 on the selected channels of one node.
class QEM_API CDlgSmartModUtils : public CDlgCommon {
public:
    CDlgSmartModUtils(CWnd *parent, int count, _ptrList *channels, _netnode *node, long nodeIndex);
    ~CDlgSmartModUtils() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    virtual void FillChannelList(long count, const long *rows);
    virtual void Run();
    virtual void BuildUserData();
    virtual void Program(int blank, long count, const long *rows);
    virtual int EditPassThru(int row, int budget);
    virtual void LedLocate(long count, const long *rows);
    virtual void ViewCharData(int row);

    void OnListClick(NMHDR *header, LRESULT *result);
    void OnHelp();

protected:
    _genchan *Channel(int row) const;
    std::vector<long> SelectedRows();
    void ShowCount();
    int m_Count;
    _ptrList *m_pChannels;
    _netnode *m_pNode;
    long m_NodeIndex;
    std::vector<_ptrList *> m_UserData;
    std::vector<_ptrList *> m_PassThru;
    TSharedGlobal *m_pShared;
    CListCtrlEx m_List;
    DECLARE_MESSAGE_MAP()
};

// Dialog 482: the pass-through entries of one module, edited in place in the list.
class QEM_API CDlgPassThruEdit : public CDlgCommon {
public:
    CDlgPassThruEdit(CWnd *parent, _ptrList **list, int budget);
    BOOL OnInitDialog() override;
    void OnOK() override;
    virtual void FillEntries(int row);
    virtual int CheckEntries();
    void OnAdd();
    void OnEdit();
    void OnDel();

private:
    CListBox *Lines();
    _ptrList **m_pList;
    int m_Count;
    int m_Budget;
    DECLARE_MESSAGE_MAP()
};

// Dialog 483: one "UI_" keyword and its value.
class QEM_API CDlgPassThruEntry : public CDlgCommon {
public:
    CDlgPassThruEntry(CWnd *parent, _ptrList *list, _keyvalue **entry, const std::string &initial);
    BOOL OnInitDialog() override;
    void OnOK() override;
    virtual int ReadEntry();

private:
    _keyvalue **m_pEntry;
    std::string m_Initial;
};
