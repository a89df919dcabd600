// The virtual parameter channels' dialogs: the two setup pages, the data base parameter
// view, and the families the entries run them through.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "chandlg.h"
#include "genvirt.h"
#include "listctrlex.h"
#include "qemtabfile.h"
#include "qemutlui.h"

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
// The signal range a calibrated channel's full scale is checked against.
QEM_API void VirtSigLimits(_genchan *c, float *low, float *high);

// ---------------------------------------------------------------------------------
// Group add


enum : UINT {
    IDD_VIRTIFSELECT = 456,
    IDD_VIRTDBLIST = 457,
    IDD_VIRTDBVIEW = 474,
};
enum : int {
    IDC_VIRTDBNAME = 16506,
    IDC_VIRTDBCOUNT = 16507,
    IDC_VIRTDBROWS = 15009,
};

// Dialog 456: one of the modules' data bases ("node : module : interface : name").
class QEM_API CDlgVirtIfSelect : public CDlgCommon {
public:
    CDlgVirtIfSelect(CWnd *parent, const std::vector<std::string> &lines, int *chosen);
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnDblClk();

private:
    const std::vector<std::string> &m_Lines;
    int *m_pChosen;
    DECLARE_MESSAGE_MAP()
};

// What the selection dialogs work on: the open data base and the connection IDs on offer.
struct VirtSelection {
    int kind;                         // 1 to 6
    std::string hardName;             // "Vehicle Bus"
    std::string dataBase;             // the data base's name
    CTabFile *table;                  // open while the dialog runs
    std::vector<std::string> offered; // "node:module.vNNN", in order
    int maximum;                      // the most channels that may be added
    _virtdbparm **entries;            // out: malloc'ed, one per chosen line
    int *count;                       // out
};

// The shared part of 457 and 474: the count label and OK's reading of the chosen rows.
class QEM_API CDlgVirtDBSelect : public CDlgCommon {
public:
    CDlgVirtDBSelect(UINT templateId, CWnd *parent, const VirtSelection &selection);
    BOOL OnInitDialog() override;
    void OnOK() override;

protected:
    // The chosen lines in list order: the line and its data base row.
    virtual std::vector<std::pair<int, int>> Chosen() = 0;
    virtual void Deselect(int line) = 0;
    virtual int SelectedCount() = 0;
    // The connection ID of a line of a connector-bound list ("" for the others).
    virtual std::string LineConnection(int line) { (void)line; return std::string(); }
    void RefreshCount();
    VirtSelection m_Sel;
};

class QEM_API CDlgVirtDBListBox : public CDlgVirtDBSelect {
public:
    CDlgVirtDBListBox(CWnd *parent, const VirtSelection &selection);
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnSelChange() { RefreshCount(); }

protected:
    std::vector<std::pair<int, int>> Chosen() override;
    void Deselect(int line) override;
    int SelectedCount() override;
    std::string LineConnection(int line) override;
    CListBoxEx m_List;
    std::vector<int> m_Rows; // the data base row of each line
    DECLARE_MESSAGE_MAP()
};

class QEM_API CDlgVirtDBListView : public CDlgVirtDBSelect {
public:
    CDlgVirtDBListView(CWnd *parent, const VirtSelection &selection);
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnListClick(NMHDR *, LRESULT *result);

protected:
    std::vector<std::pair<int, int>> Chosen() override;
    void Deselect(int line) override;
    int SelectedCount() override;
    CListCtrlEx m_List;
    DECLARE_MESSAGE_MAP()
};

// The channel's virtual transducer record.
inline _genvirtxdcr *VirtRecOf(_genchan *c) { return static_cast<_genvirtxdcr *>(c->XdcrRec); }

// The group add of the kind (1 to 6): 1 with the new channels, 0 on cancel or failure.
int VirtGroupAdd(int kind, int typeIndex, TSharedGlobal *shared, _genchan **head, int *count);

// ---------------------------------------------------------------------------------
// Group edit

enum : UINT {
    IDD_VIRTGRPOPTIONS = 459,
    IDD_VIRTGRPRATES = 460,
    IDD_VIRTGRPOUTPUT = 461,
    IDD_VIRTGRPSTALE = 473,
};
enum : int {
    IDC_VIRTOPTSTALE = 16408,
    kGrpStale = 10,
};

// Dialog 459: the options of the type's channels, stale data expiration the last.
class QEM_API CDlgVirtGrpOptions : public CDlgGrpXdcrEditEx {
public:
    CDlgVirtGrpOptions(CWnd *parent, int *option, int xdcrType);
    BOOL OnInitDialog() override;

private:
    int m_Type;
};

// The first page's controls of one option on the group's template channel: the sample
// and querying rates (460; a Cat type's 406 has the sample rate only), the output data
// type (461) and the stale data expiration (473).
class QEM_API CDlgVirtGrpEditRates : public CDlgVirtChanPage1 {
public:
    CDlgVirtGrpEditRates(CWnd *parent, _genchan *tmpl);
    BOOL OnInitDialog() override;
    void OnOK() override;
};
class QEM_API CDlgVirtGrpEditOutput : public CDlgVirtChanPage1 {
public:
    CDlgVirtGrpEditOutput(CWnd *parent, _genchan *tmpl);
    BOOL OnInitDialog() override;
    void OnOK() override;
};
class QEM_API CDlgVirtGrpEditStale : public CDlgVirtChanPage1 {
public:
    CDlgVirtGrpEditStale(CWnd *parent, _genchan *tmpl);
    BOOL OnInitDialog() override;
    void OnOK() override;
};

// 1 when the option's dialog was accepted (whatever the channels then refused), 0 on
// Cancel or an option the types do not have.
QEM_CAPI int GenVirtXdcrGrpEdit(_ptrList *channels, int option);
