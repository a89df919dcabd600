// The smart-module channels' group edit: the shared options and the voltage divider,
// with the signal limits of each channel's module.
#include "hlssdlg.h"
#include "kivboards.h"

namespace {

// The radio of the sixth option and the option number it stands for; kGrpDivider is also the
// option value the group edit compares against, while kSetDivider picks the page's control set.
constexpr UINT IDD_HLSSGRPOPTIONS = 475;
constexpr UINT IDD_HLSSGRPRATE = 478;
constexpr UINT IDD_HLSSGRPDATATYPE = 464;
constexpr UINT IDD_HLSSGRPDIVIDER = 465;
constexpr int IDC_OPTDIVIDER = 16407;
constexpr int kSetDivider = 9;
constexpr int kGrpDivider = 9;
constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;

// Items of template 475: a group box, then radios that form one group starting at the first, the
// divider last, and the two buttons.
const AfxDlgItem kOptions[] = {
    {16401, AfxCtl::Button, BS_GROUPBOX, "Options"},
    {16402, AfxCtl::Button, kRadio | WS_GROUP, "Sample Rate and Digital Filter"},
    {16403, AfxCtl::Button, kRadio, "Measurement Type and Units"},
    {16404, AfxCtl::Button, kRadio, "Full Scale Limits"},
    {16405, AfxCtl::Button, kRadio, "Prerun Rezero Setup"},
    {16406, AfxCtl::Button, kRadio, "Output Data Type"},
    {IDC_OPTDIVIDER, AfxCtl::Button, kRadio, "Voltage Divider"},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK"},
    {IDCANCEL, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "Cancel"},
};
const AfxDlgTemplate kTemplates[] = {
    {IDD_HLSSGRPOPTIONS, "Group Transducer Edit", 200, 0, "Helv", 8, kOptions, sizeof kOptions / sizeof kOptions[0]},
};
// Registration runs during static initialization, so template 475 exists before any options dialog
// is created.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Views the channel's transducer record as a smart-module record; there is no null check, so each
// channel passed here must carry one.
_hlssxdcr *Rec(_genchan *c) { return static_cast<_hlssxdcr *>(c->XdcrRec); }

INT_PTR RunGrpRate(_genchan *tmpl) { return CDlgHlssGrpRateFilter(AfxGetMainWnd(), tmpl).DoModal(); }
INT_PTR RunGrpDataType(_genchan *tmpl) { return CDlgHlssGrpDataType(AfxGetMainWnd(), tmpl).DoModal(); }

// Checks the channel's full scale against the limits of its input as set up now, so a changed
// module parameter or divider moves the bounds.
int SignalCheck(HWND owner, _genchan *c) {
    float low = 0.0f, high = 0.0f;
    HlssSignalLimits(c, &low, &high);
    int adjusted = 0;
    return GenXdcrFSSigChk(owner, c, &Rec(c)->Gen, low, high, 1, &adjusted);
}
int Consistency(HWND owner, _genchan *c) { return ChkHlssConsistent(owner, c, 1); }

// If the channels disagree on the divider mode, the template's mode is set to 0; for example, a
// template at 1 with a channel at 0 leaves the template at 0.
void DividerMerge(int option, _genchan *tmpl, _genchan *c) {
    if (option == kGrpDivider && Rec(c)->XdcrMode != Rec(tmpl)->XdcrMode) Rec(tmpl)->XdcrMode = 0;
}
// Any option other than the divider shows no dialog and reports IDCANCEL.
INT_PTR DividerDialog(int option, _genchan *tmpl) {
    if (option != kGrpDivider) return IDCANCEL;
    return CDlgHlssGrpDivider(AfxGetMainWnd(), tmpl).DoModal();
}
// Declared ahead because the family table names it and its body uses the table.
bool DividerApply(int option, _genchan *tmpl, _genchan *c, bool more, ChanGroupState *state);
// The family table that ChanGroupEdit drives for smart-module channels.
const ChanGroupFamily kHlssGroup{
    HlssXdcrCopy,  HlssXdcrDestroy, XDHlssBldSpecStr, RunGrpRate,   RunGrpDataType, SignalCheck,
    "TEXT_DLG_GRP_FS_CONFLICT", nullptr, Consistency, false, DividerMerge, DividerDialog,
    DividerApply,
};

// A module conditions its signal itself and has no divider; any other calibrated channel
// is checked against the limits of its new input, with a notice switch of its own.
bool DividerApply(int option, _genchan *tmpl, _genchan *c, bool more, ChanGroupState *state) {
    if (option != kGrpDivider) return false;
    // Kept so that a refused change can restore the channel's own mode.
    const int saved = Rec(c)->XdcrMode;
    Rec(c)->XdcrMode = Rec(tmpl)->XdcrMode;
    bool stop = false, revert = false;
    const int type = Rec(c)->SmartType;
    // Smart types 1 to 5 carry a module: setting mode 1 on one is reverted, and answering anything
    // but yes stops the group.
    if (type >= 1 && type <= 5) {
        if (Rec(c)->XdcrMode == 1) {
            revert = true;
            stop = ChnMessage(nullptr, F("TEXT_DLG_GRP_DIVIDER_NA", ChnFirstID(c)), ChnBox::Question) != IDYES;
        }
    } else if (c->CalDate[0] != '\0' && state->ownWarn) {
        revert = ChanGroupFsConflict(kHlssGroup, c, more, &state->ownWarn, &stop);
    }
    // Applied for a module refusal or a conflict report alike.
    if (revert) Rec(c)->XdcrMode = saved;
    return stop;
}

} // namespace

// The parameter is the thermocouple type for type 5, the bridge excitation truncated toward zero
// (2.5 becomes 2) for a bridge type, else the divider mode when no parameters are set.
void HlssSignalLimits(_genchan *c, float *low, float *high) {
    _hlssxdcr *r = Rec(c);
    int parm = r->XdcrMode;
    if (r->SmartType == 5 && r->SmartParms != nullptr)
        parm = static_cast<_smarttcparms *>(r->SmartParms)->TCType;
    else if (IsSmartBridgeType(r->SmartType) && r->SmartParms != nullptr)
        parm = static_cast<int>(static_cast<_smartbridgeparms *>(r->SmartParms)->Excitation);
    HlssGetSigLimits(r->SmartType, parm, low, high);
}

QEM_CAPI int HlssXdcrGrpEdit(_ptrList *channels, int option) {
    const int accepted = ChanGroupEdit(kHlssGroup, channels, option);
    // A rezero or divider change can leave a calibration unable to rezero: told for the
    // first channel it happens to, which reports by itself.
    if (accepted && (option == kGrpPrerun || option == kGrpDivider))
        for (_ptrList *p = channels; p != nullptr; p = p->next)
            if (!ChkHlssPrerunZero(ChnOwner(nullptr), static_cast<_genchan *>(p->data), 1)) break;
    return accepted;
}

// The options open on the rate option; a cancel changes nothing and returns 0.
QEM_CAPI int32_t XDMS_HLSSGrpEdit(_ptrList *channels) {
    int option = kGrpRate;
    if (CDlgHlssGrpEditOpts(AfxGetMainWnd(), &option).DoModal() != IDOK) return 0;
    return HlssXdcrGrpEdit(channels, option);
}

CDlgHlssGrpEditOpts::CDlgHlssGrpEditOpts(CWnd *parent, int *option)
    : CDlgGrpXdcrEditEx(IDD_HLSSGRPOPTIONS, parent, option, IDC_OPTDIVIDER, kGrpDivider) {}

// Each group dialog works on the template channel and its record, with no page pointer or ordering
// node, and shows only its control set.
CDlgHlssGrpRateFilter::CDlgHlssGrpRateFilter(CWnd *parent, _genchan *tmpl)
    : CDlgHlssPage1(IDD_HLSSGRPRATE, parent, tmpl, tmpl->XdcrRec, nullptr, kSetRate, nullptr, nullptr) {}
CDlgHlssGrpDataType::CDlgHlssGrpDataType(CWnd *parent, _genchan *tmpl)
    : CDlgHlssPage1(IDD_HLSSGRPDATATYPE, parent, tmpl, tmpl->XdcrRec, nullptr, kSetDataType, nullptr, nullptr) {}
CDlgHlssGrpDivider::CDlgHlssGrpDivider(CWnd *parent, _genchan *tmpl)
    : CDlgHlssPage2(IDD_HLSSGRPDIVIDER, parent, tmpl, tmpl->XdcrRec, nullptr, nullptr, kSetDivider) {}
