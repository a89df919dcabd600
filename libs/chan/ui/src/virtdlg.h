// The virtual parameter channels' dialogs: the two setup pages, the data base parameter
// view, and the families the entries run them through.
#pragma once

#include "chandlg.h"

enum : int {
    IDC_VIRTDBINFO = 16502,
    IDC_VIRTQUERY = 16503,
    IDC_VIRTQUERYRATE = 16504,
    IDC_VIRTDBTEXT = 16505,
    IDC_VIRTRAWTYPE = 16508,
    IDC_VIRTFLOAT = 16509,
    IDC_VIRTSTALE = 16510,
    IDC_VIRTINVALID = 16511,
    IDC_VIRTINVUNITS = 15129,
};

enum : UINT {
    IDD_VIRTPAGE1 = 454,
    IDD_VIRTPAGE2 = 455,
    IDD_VIRTDBINFO = 458,
    IDD_VIRTCATPAGE1 = 472,
};

// Page 1 modes: the whole page, or the controls of one group edit.
enum : int {
    kVirtAll = 1,
    kVirtRate = 2,
    kVirtDataType = 8,
    kVirtStale = 10,
};

class QEM_API CDlgVirtChanPage1 : public CDlgChanPage1 {
public:
    CDlgVirtChanPage1(UINT templateId, CWnd *parent, _genchan *channel, _genvirtxdcr *record, int *page2, int mode,
                      char *node, char *connector);
    BOOL OnInitDialog() override;
    void OnOK() override;

    virtual int ValidatePage();
    virtual void FillDesiredRates();
    // signalUnits: "[Signal Units]" instead of the raw data type's name.
    virtual void FillOutputDataType(bool signalUnits);
    // keepInvalid: the invalid value's field is left as it is.
    virtual void FillStaleAndInvalid(bool keepInvalid);
    virtual int ReadDesiredRate();
    virtual int ReadOutputDataType();
    virtual int ReadStaleExpiration();

    void OnQueryClicked();
    void OnDataBaseInfo();
    void OnPage2();
    void OnHelp();

protected:
    int ReadInvalidValue();
    bool Queries() const;
    _genvirtxdcr *m_pVirt;
    int *m_pPage2;
    int m_Mode;
    char *m_Node;
    char *m_Connector;
    int m_RateRow = -1; // the desired rate row equal to the stored query rate
    DECLARE_MESSAGE_MAP()
};

class QEM_API CDlgVirtChanPage2 : public CDlgBridgePage2 {
public:
    CDlgVirtChanPage2(CWnd *parent, _genchan *channel, _genvirtxdcr *record, int *page1, int *page2, int mode);

protected:
    _genvirtxdcr *m_pVirt;
};

// Dialog 458: the channel's data base parameters.
class QEM_API CDlgVirtDBInfo : public CDlgCommon {
public:
    CDlgVirtDBInfo(CWnd *parent, _genchan *channel);
    BOOL OnInitDialog() override;

private:
    _genchan *m_pChan;
};

// The help context of a virtual type's pages.
QEM_API DWORD VirtHelpContext(int xdcrType);
// The hardware name of the type ("Vehicle Bus").
QEM_API std::string VirtHardName(int xdcrType);
