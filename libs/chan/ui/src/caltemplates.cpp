// The templates of the calibration tools: the multi-point wizard (489) and the shunt
// tools (404, 416 to 419).
#include "caltools.h"
#include "caltools_ids.h"
#include "mfc/afxres.h"

namespace {

// kPush is a plain push button that Tab can reach. kEdit is a bordered edit that Tab can reach and
// that scrolls sideways once its text is wider than the field.
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;

// Steps on the left, the sixteen rows (label, value) on the right, the info text under
// them and the wizard's buttons at the foot.
#define MP_ROW(i)                                                                                              \
    {IDC_MP_LABEL1 + (i), AfxCtl::Static, SS_RIGHT, "", 226, 7 + 14 * (i), 110, 12},                          \
        {IDC_MP_ROW1 + (i), AfxCtl::Edit, kEdit, "", 340, 6 + 14 * (i), 90, 12, 0, 15}
// MP_ROW(i) expands to two items, a right-aligned label at y 7+14*i and its edit at y 6+14*i.
// Their IDs are IDC_MP_LABEL1+i and IDC_MP_ROW1+i. The sixteen calls give IDs 17023..17038 and
// 17007..17022, so they fill the ranges the ID header reserves. As a worked case, row 15 puts its
// edit at y 216, which ends at 228, just above the info text at y 232.
const AfxDlgItem kMultiPoint[] = {
    {IDC_MP_STEP1, AfxCtl::Static, SS_LEFT, "Step 1", 7, 7, 212, 46},
    {IDC_MP_STEP2, AfxCtl::Static, SS_LEFT, "Step 2", 7, 56, 212, 46},
    {IDC_MP_STEP3, AfxCtl::Static, SS_LEFT, "Step 3", 7, 105, 212, 190},
    MP_ROW(0), MP_ROW(1), MP_ROW(2), MP_ROW(3), MP_ROW(4), MP_ROW(5), MP_ROW(6), MP_ROW(7),
    MP_ROW(8), MP_ROW(9), MP_ROW(10), MP_ROW(11), MP_ROW(12), MP_ROW(13), MP_ROW(14), MP_ROW(15),
    {IDC_MP_INFO, AfxCtl::Static, SS_LEFT, "Info..", 226, 232, 204, 56},
    {IDC_MP_BACK, AfxCtl::Button, kPush, "< Back", 250, 298, 56, 14},
    {IDC_MP_NEXT, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "Next >", 310, 298, 56, 14},
    {IDC_MP_CANCEL, AfxCtl::Button, kPush, "Cancel", 374, 298, 56, 14},
};
#undef MP_ROW

// WS_GROUP on the first radio button marks the start of the group that the two radio buttons
// share.
constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;
const AfxDlgItem kShuntTools[] = {
    {IDC_ST_GROUP, AfxCtl::Button, BS_GROUPBOX, "Options", 7, 7, 270, 50},
    {IDC_ST_KNOWN, AfxCtl::Button, kRadio | WS_GROUP, "Compute equivalent shunt from a Known Shunt", 16, 20, 254, 12},
    {IDC_ST_STRAINS, AfxCtl::Button, kRadio, "Compute equivalent strains from Gage and Bridge Factors", 16, 36, 254, 12},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 42, 64, 56, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 114, 64, 56, 14},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help", 186, 64, 56, 14},
};
// The two labelled edit rows sit 18 units apart. The labels share IDC_STATIC because no code looks
// them up, while each edit has its own ID.
const AfxDlgItem kGageBridge[] = {
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "Gage Factor", 7, 9, 60, 10},
    {IDC_GAGEFACTOR, AfxCtl::Edit, kEdit, "", 72, 7, 70, 12, 0, 15},
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "Bridge Factor", 7, 27, 60, 10},
    {IDC_BRIDGEFACTOR, AfxCtl::Edit, kEdit, "", 72, 25, 70, 12, 0, 15},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 14, 46, 56, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 82, 46, 56, 14},
};
// The second label, IDC_KS_UNITS, is blank in the template, so any text it shows has to be set at
// run time.
const AfxDlgItem kKnownShunt[] = {
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "Shunt Resistor (KOhms)", 7, 9, 90, 10},
    {IDC_KS_SHUNT, AfxCtl::Edit, kEdit, "", 102, 7, 70, 12, 0, 15},
    {IDC_KS_UNITS, AfxCtl::Static, SS_RIGHT, "", 7, 27, 90, 10},
    {IDC_KS_VALUE, AfxCtl::Edit, kEdit, "", 102, 25, 70, 12, 0, 15},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 30, 46, 56, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 98, 46, 56, 14},
};
// kListStyle sends selection notices (LBS_NOTIFY) and expands tabs into columns. kHeaderStyle has
// no border, tab stop or notify, and LBS_NOINTEGRALHEIGHT keeps its 12-unit height from being
// rounded to whole rows. This makes it a one-line column heading.
constexpr DWORD kListStyle = LBS_NOTIFY | LBS_USETABSTOPS | WS_VSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kHeaderStyle = LBS_USETABSTOPS | LBS_NOINTEGRALHEIGHT;
// The heading list ends at y 46, directly above the list at y 47, and both share x 7 and width
// 222. Giving both the same tab stops keeps the heading columns in line with the rows.
const AfxDlgItem kEquivStrain[] = {
    {IDC_SL_CIRCUIT, AfxCtl::Static, SS_LEFT, "", 7, 7, 130, 10},
    {IDC_ES_TARGET, AfxCtl::Static, SS_LEFT, "", 140, 7, 90, 10},
    {IDC_ES_GAGE, AfxCtl::Static, SS_LEFT, "", 7, 20, 130, 10},
    {IDC_ES_BRIDGE, AfxCtl::Static, SS_LEFT, "", 140, 20, 90, 10},
    {IDC_SL_HEADING, AfxCtl::ListBox, kHeaderStyle, "", 7, 34, 222, 12},
    {IDC_SL_LIST, AfxCtl::ListBox, kListStyle, "", 7, 47, 222, 70},
    {IDC_ES_EDIT, AfxCtl::Button, kPush, "Edit Gage / Bridge &Factors", 60, 122, 116, 14},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 22, 142, 56, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 90, 142, 56, 14},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help", 158, 142, 56, 14},
};
// This dialog reuses the IDC_SL_* IDs and the same heading and list geometry as kEquivStrain. Code
// that fills those controls therefore works on either dialog.
const AfxDlgItem kShuntSpan[] = {
    {IDC_SL_CIRCUIT, AfxCtl::Static, SS_LEFT, "", 7, 7, 222, 10},
    {IDC_SS_SHUNT, AfxCtl::Static, SS_LEFT, "", 7, 20, 110, 10},
    {IDC_SS_VALUE, AfxCtl::Static, SS_LEFT, "", 120, 20, 110, 10},
    {IDC_SL_HEADING, AfxCtl::ListBox, kHeaderStyle, "", 7, 34, 222, 12},
    {IDC_SL_LIST, AfxCtl::ListBox, kListStyle, "", 7, 47, 222, 70},
    {IDC_SS_EDIT, AfxCtl::Button, kPush, "Edit &Known Shunt", 72, 122, 92, 14},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 22, 142, 56, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 90, 142, 56, 14},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help", 158, 142, 56, 14},
};

// Each entry gives the template number, the caption, the width and height in dialog units, the
// font face and point size, and the item table through AFX_RES_TABLE.
const AfxDlgTemplate kTemplates[] = {
    {IDD_MULTIPOINTCAL, "Qem - Multi-point Calibration", 438, 318, "Helv", 8, AFX_RES_TABLE(kMultiPoint)},
    {IDD_SHUNTTOOLS, "Calibration Shunt Tools", 284, 86, "Helv", 8, AFX_RES_TABLE(kShuntTools)},
    {IDD_GAGEBRIDGEFACTORS, "Define Gage and Bridge Factors", 152, 68, "Helv", 8, AFX_RES_TABLE(kGageBridge)},
    {IDD_KNOWNSHUNT, "Define Known Shunt", 184, 68, "Helv", 8, AFX_RES_TABLE(kKnownShunt)},
    {IDD_EQUIVSTRAIN, "Equivalent Strain from Gage / Bridge Factors", 236, 164, "Helv", 8, AFX_RES_TABLE(kEquivStrain)},
    {IDD_SHUNTSPANEQUIV, "Shunt Span Equivalent", 236, 164, "Helv", 8, AFX_RES_TABLE(kShuntSpan)},
};
// The lambda runs during static initialisation of this file, so the six templates are registered
// before any code creates one of these dialogs. The bool itself is never read.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

} // namespace
