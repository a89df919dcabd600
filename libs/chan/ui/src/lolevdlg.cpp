// The low-level channel's setup entry, its page 1 and its display entry.
#include <string.h>

#include "chandlg.h"
#include "livedlg.h"
#include "kivboards.h"
#include "kivmstack.h"
#include "kivparms.h"

namespace {

constexpr UINT IDD_LOLEVPAGE1 = 452;
constexpr UINT IDD_LOLEVPAGE2 = 453;
constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kLabel = SS_LEFT;

const AfxDlgItem kPage1[] = {
    {IDC_STATIC, AfxCtl::Static, kLabel, "ID", 0, 0, 0, 0, 1},
    {IDC_CHANID, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 1},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Connector", 0, 0, 0, 0, 11},
    {IDC_CONNECTOR, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 11},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Description", 0, 0, 0, 0, 2},
    {IDC_DESCRIPTION, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 2},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Desired Measurement"},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Type", 0, 0, 0, 0, 3},
    {IDC_MEASTYPE, AfxCtl::ComboBox, CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP, "", 0, 0, 0, 0, 3},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Units", 0, 0, 0, 0, 3},
    {IDC_UNITS, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 3},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Output Sample Rate", 0, 0, 0, 0, 4},
    {IDC_SAMPLERATE, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 4},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Hz", 0, 0, 0, 0, 4},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Digital Filter Type", 0, 0, 0, 0, 5},
    {IDC_FILTER, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 5},
    {IDC_BREAKCAPTION, AfxCtl::Static, kLabel, "", 0, 0, 0, 0, 6},
    {IDC_BREAKFREQ, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 6},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Hz", 0, 0, 0, 0, 6},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Output Data Type", 0, 0, 0, 0, 7},
    {IDC_DATATYPE, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 7},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
    {IDC_PAGE2, AfxCtl::Button, kPush, "Page &2"},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help"},
};

const AfxDlgItem kGrpRateItems[] = {
    {IDC_STATIC, AfxCtl::Static, kLabel, "Output Sample Rate", 0, 0, 0, 0, 1},
    {IDC_SAMPLERATE, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 1},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Hz", 0, 0, 0, 0, 1},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Digital Filter Type", 0, 0, 0, 0, 2},
    {IDC_FILTER, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 2},
    {IDC_BREAKCAPTION, AfxCtl::Static, kLabel, "", 0, 0, 0, 0, 3},
    {IDC_BREAKFREQ, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 3},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Hz", 0, 0, 0, 0, 3},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help"},
};

const AfxDlgTemplate kTemplates[] = {
    {405, "Group Edit Transducers", 280, 0, "Helv", 8, kGrpRateItems, sizeof kGrpRateItems / sizeof kGrpRateItems[0]},
    {IDD_LOLEVPAGE1, "Low Level Channel [1 of 2]", 300, 0, "Helv", 8, kPage1, sizeof kPage1 / sizeof kPage1[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

void LoLevAfterWarnings(CWnd *page, _genchan *c) {
    // Reported under the warning caption; the page closes all the same.
    ChkLoLevConsistent(page->m_hWnd, c, 1, 1);
}

const ChanPage1Family kLoLevPage1{
    {false, 2500.0f, 102, false}, ListAvailLoLevNetConn, nullptr, 1667, LoLevAfterWarnings,
};

void CheckLoLev(HWND owner, _genchan *c) { ChkLoLevConsistent(owner, c, 3, 0); }
int SetLoLevDefault(int row, const char *text, _genchan *c) { return SetLoLevDefaultConfig(c, row, text); }

INT_PTR RunPage1(_genchan *c, int *page2, const char *node, const char *conn) {
    CDlgLoLevPage1 page(IDD_LOLEVPAGE1, nullptr, c, c->XdcrRec, page2, kSetAll, node, conn);
    return page.DoModal();
}
INT_PTR RunPage2(_genchan *c, int *back, int *page2) {
    CDlgLoLevPage2 page(IDD_LOLEVPAGE2, nullptr, c, c->XdcrRec, back, page2, kSetAll);
    return page.DoModal();
}

const char *const kDefaults[] = {
    "Blank [No defaults]",
    "Voltage Input [10000 mv range]",
    "Ideal 350 Ohm Full Bridge [Shunt Cal]",
    "Ideal 350 Ohm Quarter Bridge [Shunt Cal]",
    "Ideal 120 Ohm Full Bridge [Shunt Cal]",
    "Ideal 120 Ohm Quarter Bridge [Shunt Cal]",
    "ICP Accelerometer [Sensitivity : 32.50 mv/g]",
};

const ChanConfigFamily kLoLevConfig{
    "Low Level", kDefaults, 7, NextAvailLoLevNetConn, SetLoLevDefault, CheckLoLev, RunPage1, RunPage2,
    XDLoLevBldSpecStr,
};

INT_PTR RunLoLevDisplay(int kind, CWnd *parent, _genchan *c, void *record, int engUnits, int prerunLine, float prep,
                        int *failed, uint16_t) {
    TSharedGlobal *g = c->Shared;
    if (kind == 1) return CDlgLoLevDVM(parent, c, record, g, engUnits, prep, failed).DoModal();
    if (kind == 2) return CDlgLoLevScope(parent, c, record, g, engUnits, prerunLine, prep, failed).DoModal();
    return CDlgLoLevSpectrum(parent, c, record, g, engUnits, prep, failed).DoModal();
}

const ChanDisplayFamily kLoLevDisplay{"TEXT_XDCR_LOLEV_NAME", PrepLoLevXdcr, StartLoLevADC, StopLoLevADC,
                                      RunLoLevDisplay, nullptr};

INT_PTR RunGrpRate(_genchan *tmpl) {
    return CDlgLoLevGrpEditRate(AfxGetMainWnd(), tmpl, tmpl->XdcrRec, kSetRate).DoModal();
}
INT_PTR RunGrpDataType(_genchan *tmpl) {
    return CDlgLoLevGrpEditDataType(AfxGetMainWnd(), tmpl, tmpl->XdcrRec, kSetDataType).DoModal();
}
int LoLevSignalCheck(HWND owner, _genchan *c) {
    int adjusted = 0;
    return LoLevFSSigChk(owner, c, static_cast<_genxdcr *>(c->XdcrRec), 1, &adjusted);
}
// The check only checks in its reporting mode (any other mode refuses every channel), so
// the edit runs it there: the user sees why before the question.
int LoLevExcitation(HWND owner, _genchan *c) { return ChkLoLevExcitFS(owner, c, 2); }
int LoLevConsistency(HWND owner, _genchan *c) { return ChkLoLevConsistent(owner, c, 3, 0); }

const ChanGroupFamily kLoLevGroup{
    LoLevXdcrCopy,   LoLevXdcrDestroy, XDLoLevBldSpecStr, RunGrpRate, RunGrpDataType, LoLevSignalCheck,
    "TEXT_DLG_GRP_FS_CONFLICT_LL", LoLevExcitation, LoLevConsistency, false, nullptr, nullptr, nullptr,
};

} // namespace

QEM_CAPI int LoLevXdcrGrpEdit(_ptrList *channels, int option) { return ChanGroupEdit(kLoLevGroup, channels, option); }

QEM_CAPI int32_t XDMS_LOLEVGrpEdit(_ptrList *channels) {
    int option = kGrpRate;
    if (CDlgLoLevGrpEditOptions(AfxGetMainWnd(), &option).DoModal() != IDOK) return 0;
    return LoLevXdcrGrpEdit(channels, option);
}

CDlgLoLevGrpEditRate::CDlgLoLevGrpEditRate(CWnd *parent, _genchan *channel, void *record, int ctlSet)
    : CDlgLoLevPage1(405, parent, channel, record, nullptr, ctlSet, nullptr, nullptr) {}
CDlgLoLevGrpEditDataType::CDlgLoLevGrpEditDataType(CWnd *parent, _genchan *channel, void *record, int ctlSet)
    : CDlgLoLevPage1(464, parent, channel, record, nullptr, ctlSet, nullptr, nullptr) {}

CDlgLoLevPage1::CDlgLoLevPage1(UINT templateId, CWnd *parent, _genchan *channel, void *record, int *page2,
                               int ctlSet, const char *orderNode, const char *orderConn)
    : CDlgFilterPage1(templateId, parent, channel, record, page2, ctlSet, orderNode, orderConn, kLoLevPage1,
                      static_cast<_lolevxdcr *>(record)->Filter, &static_cast<_lolevxdcr *>(record)->BreakFreq),
      m_pLoLev(static_cast<_lolevxdcr *>(record)) {}

QEM_CAPI int32_t XDMS_LOLEVConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn) {
    return ChanConfigRun(kLoLevConfig, c, mode, orderNode, orderConn);
}

QEM_CAPI int LoLevDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, void *, float value, int32_t flag) {
    return ChanDisplayEntry(kLoLevDisplay, c, node, nodeArg, kind, value, flag);
}

QEM_CAPI int32_t XDMS_LOLEVDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                   int32_t flag) {
    return LoLevDisplay(c, node, nodeArg, kind, c != nullptr ? c->XdcrRec : nullptr, value, flag);
}
