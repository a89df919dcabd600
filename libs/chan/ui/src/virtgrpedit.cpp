// The virtual parameter channels' group edit: the options dialog, the first page's
// controls of one option on the group's template channel, and the type's part of the
// group edit engine (the querying rates, output data type and stale data expiration
// each channel carries beside the shared settings).
#include <string.h>

#include "mfc/afxres.h"
#include "virtdb.h"
#include "virtdlg.h"

namespace {

constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kOK = BS_DEFPUSHBUTTON | WS_TABSTOP;
constexpr DWORD kLabel = SS_LEFT;
constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;
// The options dialog's first radio button. OnInitDialog renames it for types that do not query.
constexpr int IDC_OPTRATES = 16402;
constexpr UINT IDD_CATGRPRATES = 406; // the shared sample rate dialog

// The radio group starts at the WS_GROUP button. Stale data expiration comes last, and its ID and
// option (IDC_VIRTOPTSTALE, kGrpStale) are handed to the base dialog separately in the
// constructor.
const AfxDlgItem kOptions[] = {
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Options"},
    {IDC_OPTRATES, AfxCtl::Button, kRadio | WS_GROUP, "Query and Sample Rates"},
    {16404, AfxCtl::Button, kRadio, "Full Scale Limits"},
    {16405, AfxCtl::Button, kRadio, "Prerun Rezero Setup"},
    {16403, AfxCtl::Button, kRadio, "Measurement Type and Units"},
    {16406, AfxCtl::Button, kRadio, "Output Data Type"},
    {IDC_VIRTOPTSTALE, AfxCtl::Button, kRadio, "Stale Data Expiration"},
    {IDOK, AfxCtl::Button, kOK, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
};
const AfxDlgItem kRates[] = {
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Data Flow Control"},
    {IDC_VIRTQUERY, AfxCtl::Button, kCheck, "Enable Active Querying", 0, 0, 0, 0, 1},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Desired Rate =", 0, 0, 0, 0, 2},
    {IDC_VIRTQUERYRATE, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 2},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Hz", 0, 0, 0, 0, 2},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "A/D Conversion"},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Output Sample Rate", 0, 0, 0, 0, 3},
    {IDC_SAMPLERATE, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 3},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Hz", 0, 0, 0, 0, 3},
    {IDOK, AfxCtl::Button, kOK, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help"},
};
const AfxDlgItem kOutput[] = {
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Output Data Type"},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Raw Data Type", 0, 0, 0, 0, 1},
    {IDC_VIRTRAWTYPE, AfxCtl::Static, kLabel, "", 0, 0, 0, 0, 1},
    {IDC_VIRTFLOAT, AfxCtl::Button, kCheck, "Convert Raw Data to 32 Bit Float", 0, 0, 0, 0, 2},
    {IDOK, AfxCtl::Button, kOK, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help"},
};
const AfxDlgItem kStale[] = {
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Stale Data Handling"},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Stale Data Expiration (secs)  = ", 0, 0, 0, 0, 1},
    {IDC_VIRTSTALE, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 1},
    {IDOK, AfxCtl::Button, kOK, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help"},
};

// The dialogs below load their layouts by these IDs, so each ID must match the template ID a
// dialog's constructor passes.
const AfxDlgTemplate kTemplates[] = {
    {IDD_VIRTGRPOPTIONS, "Group Transducer Edit", 190, 0, "Helv", 8, AFX_RES_TABLE(kOptions)},
    {IDD_VIRTGRPRATES, "Group Edit Transducers", 300, 0, "Helv", 8, AFX_RES_TABLE(kRates)},
    {IDD_VIRTGRPOUTPUT, "Group Edit Transducers", 240, 0, "Helv", 8, AFX_RES_TABLE(kOutput)},
    {IDD_VIRTGRPSTALE, "Group Edit Transducers", 240, 0, "Helv", 8, AFX_RES_TABLE(kStale)},
};
// Runs the registration during static initialisation, before any dialog of this file can be
// created. The flag itself is never read.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Goes from the transducer type code to its kind and asks whether that kind queries actively. The
// answer picks both the option caption and the rates template.
bool TypeQueries(int code) { return VirtKindQueries(VirtKindOfXdcrType(code)) != 0; }

// A refused change asks whether the edit goes on with the channels after this one.
bool GoOn(const char *key, _genchan *c) { return ChnMessage(nullptr, F(key, ChnFirstID(c)), ChnBox::Question) == IDYES; }

// ---------------------------------------------------------------------------------
// The type's part of the engine

bool OwnsOption(int option) { return option == kGrpRate || option == kGrpDataType || option == kGrpStale; }

// Folds one channel into the group's template. A field that differs from the template is set to a
// marker: 0 for the rates, the query flag and the data type, and -1 for the expiration. For
// example, sample rates 100 and 200 leave the template at 0. Once a field is marked it stays
// marked, unless a later channel happens to hold the marker value itself.
void Merge(int option, _genchan *tmpl, _genchan *c) {
    _genvirtxdcr *t = VirtRecOf(tmpl);
    const _genvirtxdcr *r = VirtRecOf(c);
    switch (option) {
    case kGrpRate:
        // One channel with a request is enough for querying to be offered.
        if (r->Request[0] != '\0') memcpy(t->Request, r->Request, sizeof t->Request);
        if (c->SampleRate != tmpl->SampleRate) tmpl->SampleRate = 0.0f;
        if (r->QueryRate != t->QueryRate) t->QueryRate = 0.0f;
        if (r->ActiveQuery != t->ActiveQuery) t->ActiveQuery = 0;
        break;
    case kGrpDataType:
        if (c->ChanDataType != tmpl->ChanDataType) tmpl->ChanDataType = 0;
        break;
    case kGrpStale:
        if (r->Expires != t->Expires) t->Expires = -1.0f;
        break;
    default: break;
    }
}

INT_PTR RunRates(_genchan *tmpl) { return CDlgVirtGrpEditRates(AfxGetMainWnd(), tmpl).DoModal(); }
INT_PTR RunOutput(_genchan *tmpl) { return CDlgVirtGrpEditOutput(AfxGetMainWnd(), tmpl).DoModal(); }
// The family's hook for options the type owns. Of those, only the stale expiration has a dialog of
// its own here. Rates and data type run through RunRates and RunOutput instead.
INT_PTR RunOwn(int option, _genchan *tmpl) {
    if (option != kGrpStale) return IDCANCEL;
    return CDlgVirtGrpEditStale(AfxGetMainWnd(), tmpl).DoModal();
}

// Copies the template's value for the option into channel c. A true return stops the group edit;
// false goes on to the next channel. The bool and state arguments are not used.
bool Apply(int option, _genchan *tmpl, _genchan *c, bool, ChanGroupState *) {
    const _genvirtxdcr *t = VirtRecOf(tmpl);
    _genvirtxdcr *r = VirtRecOf(c);
    switch (option) {
    case kGrpRate: {
        // The old values are saved first, so that a channel which cannot take the change is left
        // exactly as it was.
        const float rate = c->SampleRate, queryRate = r->QueryRate;
        const int32_t active = r->ActiveQuery;
        c->SampleRate = tmpl->SampleRate;
        r->QueryRate = t->QueryRate;
        r->ActiveQuery = t->ActiveQuery;
        // Active querying needs a request string. For example, with a template that has
        // ActiveQuery 1, a channel whose Request is empty gets all three fields back and the user
        // is asked whether to go on.
        if (r->ActiveQuery && r->Request[0] == '\0') {
            c->SampleRate = rate;
            r->QueryRate = queryRate;
            r->ActiveQuery = active;
            return !GoOn("TEXT_DLG_GRP_NO_REQUEST", c);
        }
        return false;
    }
    case kGrpDataType: {
        const int32_t saved = c->ChanDataType;
        // Unconverted, each channel outputs its own raw type.
        c->ChanDataType = tmpl->ChanDataType == 32 ? 32 : static_cast<int32_t>(r->SigDataType);
        // The invalid value must still fit the new output type; if it does not, the old type is
        // put back.
        if (!ChkInvalidValue(ChnOwner(nullptr), c, 1)) {
            c->ChanDataType = saved;
            return !GoOn("TEXT_DLG_GRP_INVALID", c);
        }
        return false;
    }
    // The expiration is copied with no check, so it never refuses a channel.
    case kGrpStale: r->Expires = t->Expires; return false;
    default: return false;
    }
}

// Checks the channel's full scale against the signal range its virtual type allows. The adjusted
// flag the check reports is discarded.
int SignalCheck(HWND owner, _genchan *c) {
    float low = 0.0f, high = 0.0f;
    VirtSigLimits(c, &low, &high);
    int adjusted = 0;
    return GenXdcrFSSigChk(owner, c, &VirtRecOf(c)->Gen, low, high, 1, &adjusted);
}
int Consistency(HWND owner, _genchan *c) { return ChkGenVirtConsistent(owner, c, 1, 0); }

// The initializer is positional, so the entries must stay in the order of ChanGroupFamily's
// fields. ownsOption is assigned afterwards rather than in that list.
ChanGroupFamily GroupFamily() {
    ChanGroupFamily f{GenVirtXdcrCopy, GenVirtXdcrDestroy, XDVirtualBldSpecStr, RunRates, RunOutput, SignalCheck,
                      "TEXT_DLG_GRP_FS_CONFLICT", nullptr, Consistency, true, Merge, RunOwn, Apply};
    f.ownsOption = OwnsOption;
    return f;
}
// Built once at static initialisation and shared by every group edit call.
const ChanGroupFamily kVirtGroup = GroupFamily();

} // namespace

// ---------------------------------------------------------------------------------
// Entries

QEM_CAPI int GenVirtXdcrGrpEdit(_ptrList *channels, int option) {
    // Only these six options reach the engine; any other option returns 0 without showing a
    // dialog.
    switch (option) {
    case kGrpRate:
    case kGrpFullScale:
    case kGrpPrerun:
    case kGrpMeasurement:
    case kGrpDataType:
    case kGrpStale: return ChanGroupEdit(kVirtGroup, channels, option);
    default: return 0;
    }
}

// Defines one C entry per virtual type. It checks only the first list entry's type against the
// code, presets the option to the rates, and returns 0 on a null list, a type mismatch or Cancel.
#define VIRT_GRPEDIT(P, code)                                                                                       \
    QEM_CAPI int32_t P##GrpEdit(_ptrList *channels) {                                                               \
        if (channels == nullptr || XdcrTypeOf(static_cast<_genchan *>(channels->data)) != code) return 0;              \
        int option = kGrpRate;                                                                                      \
        if (CDlgVirtGrpOptions(AfxGetMainWnd(), &option, code).DoModal() != IDOK) return 0;                         \
        return GenVirtXdcrGrpEdit(channels, option);                                                                \
    }
VIRT_GRPEDIT(XDMS_VBUS, 107)
VIRT_GRPEDIT(XDMS_CATPCM, 108)
VIRT_GRPEDIT(XDMS_CATECM, 109)
VIRT_GRPEDIT(XDMS_MPBSER, 111)
VIRT_GRPEDIT(XDMS_DIOGPS, 117)
VIRT_GRPEDIT(XDMS_DIOVBB, 119)
#undef VIRT_GRPEDIT

// ---------------------------------------------------------------------------------
// Dialogs

CDlgVirtGrpOptions::CDlgVirtGrpOptions(CWnd *parent, int *option, int xdcrType)
    : CDlgGrpXdcrEditEx(IDD_VIRTGRPOPTIONS, parent, option, IDC_VIRTOPTSTALE, kGrpStale), m_Type(xdcrType) {}

// The base dialog sets up the radio group first; only the rates caption is then changed here.
BOOL CDlgVirtGrpOptions::OnInitDialog() {
    CDlgGrpXdcrEditEx::OnInitDialog();
    SetDlgItemText(IDC_OPTRATES, TypeQueries(m_Type) ? "Query and Sample Rates" : "Sample Rates");
    return TRUE;
}

// Cat types have no querying, so they get the shared template 406, which has the sample rate only.
// Group pages have no page 2, node or connector, hence the null arguments.
CDlgVirtGrpEditRates::CDlgVirtGrpEditRates(CWnd *parent, _genchan *tmpl)
    : CDlgVirtChanPage1(TypeQueries(XdcrTypeOf(tmpl)) ? IDD_VIRTGRPRATES : IDD_CATGRPRATES, parent, tmpl,
                        VirtRecOf(tmpl), nullptr, kVirtRate, nullptr, nullptr) {}

BOOL CDlgVirtGrpEditRates::OnInitDialog() {
    // Calls CDialog's initialisation directly, skipping CDlgVirtChanPage1's full-page fill,
    // because this template holds only the rate controls.
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    InitSampleRates();
    // Template 406 has no query controls, so the desired rates are filled only for querying types.
    if (Queries()) FillDesiredRates();
    return TRUE;
}

void CDlgVirtGrpEditRates::OnOK() {
    // The reads short-circuit: when the sample rate is refused, the desired rate is not read and
    // the dialog stays open.
    if (ReadSampleRate() && ReadDesiredRate()) EndDialog(IDOK);
}

CDlgVirtGrpEditOutput::CDlgVirtGrpEditOutput(CWnd *parent, _genchan *tmpl)
    : CDlgVirtChanPage1(IDD_VIRTGRPOUTPUT, parent, tmpl, VirtRecOf(tmpl), nullptr, kVirtDataType, nullptr, nullptr) {}

BOOL CDlgVirtGrpEditOutput::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    // The channels' raw types may differ.
    FillOutputDataType(true);
    return TRUE;
}

void CDlgVirtGrpEditOutput::OnOK() {
    if (ReadOutputDataType()) EndDialog(IDOK);
}

CDlgVirtGrpEditStale::CDlgVirtGrpEditStale(CWnd *parent, _genchan *tmpl)
    : CDlgVirtChanPage1(IDD_VIRTGRPSTALE, parent, tmpl, VirtRecOf(tmpl), nullptr, kVirtStale, nullptr, nullptr) {}

BOOL CDlgVirtGrpEditStale::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    // true keeps the invalid value field untouched; the stale template has no such control.
    FillStaleAndInvalid(true);
    return TRUE;
}

void CDlgVirtGrpEditStale::OnOK() {
    // The dialog stays open until the expiration reads correctly.
    if (ReadStaleExpiration()) EndDialog(IDOK);
}
