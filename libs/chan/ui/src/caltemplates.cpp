// The templates of the calibration tools: the multi-point wizard (489) and the shunt
// tools (404, 416 to 419).
#include "caltools.h"
#include "caltools_ids.h"

namespace {

constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;

// Steps on the left, the sixteen rows (label, value) on the right, the info text under
// them and the wizard's buttons at the foot.
#define MP_ROW(i)                                                                                              \
    {IDC_MP_LABEL1 + (i), AfxCtl::Static, SS_RIGHT, "", 226, 7 + 14 * (i), 110, 12},                          \
        {IDC_MP_ROW1 + (i), AfxCtl::Edit, kEdit, "", 340, 6 + 14 * (i), 90, 12, 0, 15}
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

#define CALTOOL_ITEMS(a) a, sizeof a / sizeof a[0]
const AfxDlgTemplate kTemplates[] = {
    {IDD_MULTIPOINTCAL, "Qem - Multi-point Calibration", 438, 318, "Helv", 8, CALTOOL_ITEMS(kMultiPoint)},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

} // namespace
