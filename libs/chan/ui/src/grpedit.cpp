// Group edit of transducer channels: the options dialogs, the shared one-setting
// dialogs and the engine that builds a template channel, runs the setting's dialog on
// it and writes the setting into every selected channel with the type's checks.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "chandlg.h"
#include "mfc/afxres.h"
#include "qemutlui.h"

namespace {

// The radio IDs of the options dialogs. OnInitDialog and OnOK map them to and from the kGrp option
// values.
enum : int {
    IDC_OPTRATE = 16402,
    IDC_OPTMEAS = 16403,
    IDC_OPTFS = 16404,
    IDC_OPTPRERUN = 16405,
    IDC_OPTDATATYPE = 16406,
};
constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kOK = BS_DEFPUSHBUTTON | WS_TABSTOP;
constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;

// The 462 layout: the 428 layout plus Output Data Type, with the rate option also naming the
// digital filter.
const AfxDlgItem kOptionsEx[] = {
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Options"},
    {IDC_OPTRATE, AfxCtl::Button, kRadio | WS_GROUP, "Sample Rate and Digital Filter"},
    {IDC_OPTDATATYPE, AfxCtl::Button, kRadio, "Output Data Type"},
    {IDC_OPTFS, AfxCtl::Button, kRadio, "Full Scale Limits"},
    {IDC_OPTPRERUN, AfxCtl::Button, kRadio, "Prerun Rezero Setup"},
    {IDC_OPTMEAS, AfxCtl::Button, kRadio, "Measurement Type and Units"},
    {IDOK, AfxCtl::Button, kOK, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
};
// The 428 layout has no IDC_OPTDATATYPE, so the options dialog checks that each control exists
// before touching it.
const AfxDlgItem kOptions[] = {
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Options"},
    {IDC_OPTRATE, AfxCtl::Button, kRadio | WS_GROUP, "Sample Rate"},
    {IDC_OPTFS, AfxCtl::Button, kRadio, "Full Scale Limits"},
    {IDC_OPTPRERUN, AfxCtl::Button, kRadio, "Prerun Rezero Setup"},
    {IDC_OPTMEAS, AfxCtl::Button, kRadio, "Measurement Type and Units"},
    {IDOK, AfxCtl::Button, kOK, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
};
const AfxDlgItem kDigSamples[] = {
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Digital Samples"},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Output Sample Rate", 0, 0, 0, 0, 1},
    {IDC_SAMPLERATE, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 1},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Hz", 0, 0, 0, 0, 1},
    {IDOK, AfxCtl::Button, kOK, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
};
const AfxDlgItem kUnits[] = {
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Desired Measurement"},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Type", 0, 0, 0, 0, 1},
    {IDC_MEASTYPE, AfxCtl::ComboBox, CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP, "", 0, 0, 0, 0, 1},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Units", 0, 0, 0, 0, 2},
    {IDC_UNITS, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 2},
    {IDOK, AfxCtl::Button, kOK, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
};
const AfxDlgItem kFullScale[] = {
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Full Scale"},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Min", 0, 0, 0, 0, 1},
    {IDC_FSMIN, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 1},
    {IDC_FSMINUNITS, AfxCtl::Static, SS_LEFT, "", 0, 0, 0, 0, 1},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Max", 0, 0, 0, 0, 2},
    {IDC_FSMAX, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 2},
    {IDC_FSMAXUNITS, AfxCtl::Static, SS_LEFT, "", 0, 0, 0, 0, 2},
    {IDOK, AfxCtl::Button, kOK, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
};
const AfxDlgItem kPrerun[] = {
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Prerun Rezero"},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Mode", 0, 0, 0, 0, 1},
    {IDC_PRERUNMODE, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 1},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Value", 0, 0, 0, 0, 2},
    {IDC_PRERUNVALUE, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 2},
    {IDC_PRERUNUNITS, AfxCtl::Static, SS_LEFT, "", 0, 0, 0, 0, 2},
    {IDOK, AfxCtl::Button, kOK, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help"},
};
const AfxDlgItem kDataType[] = {
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Output Data Type"},
    {IDC_DATATYPE, AfxCtl::ComboBox, kList, ""},
    {IDOK, AfxCtl::Button, kOK, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
};

// The one-setting dialogs' constructors pass these numbers: 406 digital samples, 407 units, 408
// full scale, 409 prerun rezero. 462 and 428 are the two options dialogs, and 464 holds the data
// type list.
const AfxDlgTemplate kTemplates[] = {
    {462, "Group Transducer Edit", 190, 0, "Helv", 8, AFX_RES_TABLE(kOptionsEx)},
    {428, "Group Transducer Edit", 190, 0, "Helv", 8, AFX_RES_TABLE(kOptions)},
    {406, "Group Edit Transducers", 220, 0, "Helv", 8, AFX_RES_TABLE(kDigSamples)},
    {407, "Group Edit Transducers", 220, 0, "Helv", 8, AFX_RES_TABLE(kUnits)},
    {408, "Group Edit Transducers", 220, 0, "Helv", 8, AFX_RES_TABLE(kFullScale)},
    {409, "Group Edit Transducers", 240, 0, "Helv", 8, AFX_RES_TABLE(kPrerun)},
    {464, "Group Edit Transducers", 200, 0, "Helv", 8, AFX_RES_TABLE(kDataType)},
};
// Registration runs once, during this file's static initialization.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Shown in the template's units when a full-scale or prerun edit covers channels whose units
// differ.
const char *const kUnitsVary = "(Units vary!)";

} // namespace

// ---------------------------------------------------------------------------------
// Options dialogs

BEGIN_MESSAGE_MAP(CDlgGrpXdcrEditEx, CDlgCommon)
END_MESSAGE_MAP()

CDlgGrpXdcrEditEx::CDlgGrpXdcrEditEx(CWnd *parent, int *option) : CDlgGrpXdcrEditEx(462, parent, option) {}

// The cursor and capture in effect at construction are kept so that the destructor can put them
// back.
CDlgGrpXdcrEditEx::CDlgGrpXdcrEditEx(UINT templateId, CWnd *parent, int *option)
    : CDlgCommon(templateId, parent), m_pOption(option), m_Cursor(::GetCursor()), m_Capture(::GetCapture()) {}

// ownId and ownOption let a type add a radio of its own, mapped to an option value of its own.
CDlgGrpXdcrEditEx::CDlgGrpXdcrEditEx(UINT templateId, CWnd *parent, int *option, int ownId, int ownOption)
    : CDlgGrpXdcrEditEx(templateId, parent, option) {
    m_OwnId = ownId;
    m_OwnOption = ownOption;
}

// With no saved cursor the arrow is set; with no saved capture, any capture is released.
CDlgGrpXdcrEditEx::~CDlgGrpXdcrEditEx() {
    ::SetCursor(m_Cursor != nullptr ? m_Cursor : LoadCursor(nullptr, IDC_ARROW));
    if (m_Capture != nullptr) ::SetCapture(m_Capture);
    else ::ReleaseCapture();
}

BOOL CDlgGrpXdcrEditEx::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    int id = 0;
    // An unknown option value checks no standard radio.
    switch (*m_pOption) {
    case kGrpRate: id = IDC_OPTRATE; break;
    case kGrpMeasurement: id = IDC_OPTMEAS; break;
    case kGrpFullScale: id = IDC_OPTFS; break;
    case kGrpPrerun: id = IDC_OPTPRERUN; break;
    case kGrpDataType: id = IDC_OPTDATATYPE; break;
    default: break;
    }
    // The type's own radio takes over when the current option is its own.
    if (m_OwnId != 0 && *m_pOption == m_OwnOption) id = m_OwnId;
    // A template without the control, such as 428 without the data type radio, is skipped.
    if (id != 0 && GetDlgItem(id) != nullptr) CheckDlgButton(id, BST_CHECKED);
    return TRUE;
}

void CDlgGrpXdcrEditEx::OnOK() {
    // The standard radios are tried in this fixed order, and the first checked one wins.
    static const struct {
        int id, option;
    } kOrder[] = {{IDC_OPTRATE, kGrpRate},
                  {IDC_OPTMEAS, kGrpMeasurement},
                  {IDC_OPTFS, kGrpFullScale},
                  {IDC_OPTPRERUN, kGrpPrerun},
                  {IDC_OPTDATATYPE, kGrpDataType}};
    bool found = false;
    for (const auto &o : kOrder)
        if (GetDlgItem(o.id) != nullptr && IsDlgButtonChecked(o.id) == BST_CHECKED) {
            *m_pOption = o.option;
            found = true;
            break;
        }
    // The own radio counts only when no standard radio is checked. With nothing checked at all,
    // *m_pOption keeps its value. The dialog ends with IDOK either way.
    if (!found && m_OwnId != 0 && IsDlgButtonChecked(m_OwnId) == BST_CHECKED) *m_pOption = m_OwnOption;
    EndDialog(IDOK);
}

CDlgGrpXdcrEdit::CDlgGrpXdcrEdit(CWnd *parent, int *option) : CDlgGrpXdcrEditEx(428, parent, option) {}

// ---------------------------------------------------------------------------------
// One-setting dialogs

CDlgGrpEditDigSamples::CDlgGrpEditDigSamples(CWnd *parent, _genchan *channel, void *record, int ctlSet)
    : CDlgChanPage1(406, parent, channel, record, ctlSet) {}
BOOL CDlgGrpEditDigSamples::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    // Fills the sample rate list from the template channel through the page base class.
    InitSampleRates();
    return TRUE;
}
void CDlgGrpEditDigSamples::OnOK() {
    // The dialog stays open until ReadSampleRate accepts the input. Only then does it end with
    // IDOK, the result that lets ChanGroupEdit write the setting.
    if (ReadSampleRate()) EndDialog(IDOK);
}

CDlgGrpEditUnits::CDlgGrpEditUnits(CWnd *parent, _genchan *channel, void *record, int ctlSet)
    : CDlgChanPage1(407, parent, channel, record, ctlSet) {}
BOOL CDlgGrpEditUnits::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    InitMeasurement();
    return TRUE;
}
void CDlgGrpEditUnits::OnOK() {
    // Input that ReadMeasurement rejects keeps the dialog open.
    if (ReadMeasurement()) EndDialog(IDOK);
}

CDlgGrpEditFullScale::CDlgGrpEditFullScale(CWnd *parent, _genchan *channel, void *record, int ctlSet)
    : CDlgChanPage2(408, parent, channel, record, ctlSet) {}
BOOL CDlgGrpEditFullScale::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    InitFullScale();
    return TRUE;
}
void CDlgGrpEditFullScale::OnOK() {
    // Input that ReadFullScale rejects keeps the dialog open.
    if (ReadFullScale()) EndDialog(IDOK);
}

BEGIN_MESSAGE_MAP(CDlgGrpEditPrerunRezero, CDlgChanPage2)
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
END_MESSAGE_MAP()

CDlgGrpEditPrerunRezero::CDlgGrpEditPrerunRezero(CWnd *parent, _genchan *channel, void *record, int ctlSet)
    : CDlgChanPage2(409, parent, channel, record, ctlSet) {}
BOOL CDlgGrpEditPrerunRezero::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    InitPrerunRezero();
    return TRUE;
}
void CDlgGrpEditPrerunRezero::OnOK() {
    // Input that ReadPrerunRezero rejects keeps the dialog open.
    if (ReadPrerunRezero(1)) EndDialog(IDOK);
}
void CDlgGrpEditPrerunRezero::OnHelp() { ChnHelp(this, 1538); }

// ---------------------------------------------------------------------------------
// The engine

namespace {

// Views a channel's record as the generic block at the start of every transducer record.
_genxdcr *Gen(_genchan *c) { return static_cast<_genxdcr *>(c->XdcrRec); }
// The filter name and break frequency that follow the generic block in the filtered
// types' records (bridge, low level).
struct FilterFields {
    char Filter[32];
    float BreakFreq;
};
// Valid only for record types that carry FilterFields right after the generic block. Callers skip
// it when the family sets rateOnly.
FilterFields *Filt(_genchan *c) {
    return reinterpret_cast<FilterFields *>(static_cast<char *>(c->XdcrRec) + sizeof(_genxdcr));
}

// Any answer other than Yes counts as no.
bool Yes(const std::string &question) { return ChnMessage(nullptr, question, ChnBox::Question) == IDYES; }

} // namespace

// Decides whether one calibrated channel, whose new full scale is already written, must revert. A
// channel that passes fsSignalCheck keeps it. Otherwise the user is asked; refusing reverts the
// channel, and a second question sets *stop to end the group. Accepting keeps the new limits, and
// when more channels follow, the user may turn off further warnings through *warn.
bool ChanGroupFsConflict(const ChanGroupFamily &f, _genchan *c, bool more, bool *warn, bool *stop) {
    if (f.fsSignalCheck(ChnOwner(nullptr), c)) return false;
    if (!Yes(F(f.fsQuestionKey, ChnFirstID(c)))) {
        *stop = Yes(T("TEXT_DLG_GRP_FS_ABORT"));
        return true;
    }
    if (more && !Yes(T("TEXT_DLG_GRP_FS_INFORM"))) *warn = false;
    return false;
}

int ChanGroupEdit(const ChanGroupFamily &f, _ptrList *channels, int option) {
    // An empty list, or a null first channel, edits nothing and returns 0.
    if (channels == nullptr || channels->data == nullptr) return 0;
    _genchan *first = static_cast<_genchan *>(channels->data);
    // The template starts as a copy of the first channel, unlinked from the list. f.copy fills in
    // the rest, and if it fails the edit ends after the template is destroyed.
    _genchan tmpl = *first;
    tmpl.Next = nullptr;
    if (!f.copy(first, &tmpl)) {
        f.destroy(&tmpl);
        return 0;
    }

    // An option the type takes over goes to its own hooks.
    const int shared = f.ownsOption != nullptr && f.ownsOption(option) ? 0 : option;

    // The template shows a value the channels share, and an empty one where they differ.
    for (_ptrList *p = channels->next; p != nullptr; p = p->next) {
        _genchan *c = static_cast<_genchan *>(p->data);
        // For each further channel, a field that differs is blanked (set to 0 or emptied), so the
        // dialog shows it as unset. For example, FSMin values of -5, 2 and -5 leave tmpl.FSMin at
        // 0. A value of 0 shared by all channels looks the same as a differing one.
        switch (shared) {
        case kGrpRate:
            if (c->SampleRate != tmpl.SampleRate) tmpl.SampleRate = 0.0f;
            // Families with rateOnly have no filter fields, so only the sample rate is merged.
            if (f.rateOnly) break;
            // Filter names are compared within their 32-character field.
            if (strncmp(Filt(c)->Filter, Filt(&tmpl)->Filter, sizeof Filt(c)->Filter) != 0) Filt(&tmpl)->Filter[0] = '\0';
            if (Filt(c)->BreakFreq != Filt(&tmpl)->BreakFreq) Filt(&tmpl)->BreakFreq = 0.0f;
            break;
        case kGrpFullScale:
            if (c->FSMin != tmpl.FSMin) tmpl.FSMin = 0.0f;
            if (c->FSMax != tmpl.FSMax) tmpl.FSMax = 0.0f;
            // Differing units become the kUnitsVary text, whereas the measurement case empties
            // them.
            if (strcmp(c->Units, tmpl.Units) != 0) ChnCopy(tmpl.Units, sizeof tmpl.Units, kUnitsVary);
            break;
        case kGrpPrerun:
            if (Gen(c)->PrerunZeroMode != Gen(&tmpl)->PrerunZeroMode) Gen(&tmpl)->PrerunZeroMode = 0;
            if (Gen(c)->PrerunZeroValue != Gen(&tmpl)->PrerunZeroValue) Gen(&tmpl)->PrerunZeroValue = 0.0f;
            if (strcmp(c->Units, tmpl.Units) != 0) ChnCopy(tmpl.Units, sizeof tmpl.Units, kUnitsVary);
            break;
        case kGrpMeasurement:
            if (strcmp(c->Type, tmpl.Type) != 0) tmpl.Type[0] = '\0';
            if (strcmp(c->Units, tmpl.Units) != 0) tmpl.Units[0] = '\0';
            break;
        case kGrpDataType:
            if (c->ChanDataType != tmpl.ChanDataType) tmpl.ChanDataType = 0;
            break;
        default:
            // Options the standard cases do not cover, including those the type owns (through
            // shared), go to the type's merge hook.
            if (f.ownMerge != nullptr) f.ownMerge(option, &tmpl, c);
            break;
        }
    }

    CWnd *main = AfxGetMainWnd();
    INT_PTR answer = IDCANCEL;
    // The dialog is chosen by option itself, not by shared. An owned standard option therefore
    // still gets its standard dialog here, while merging and writing go through the type's hooks.
    switch (option) {
    case kGrpRate: answer = f.rateDialog(&tmpl); break;
    case kGrpFullScale: answer = CDlgGrpEditFullScale(main, &tmpl, tmpl.XdcrRec, option).DoModal(); break;
    case kGrpPrerun: answer = CDlgGrpEditPrerunRezero(main, &tmpl, tmpl.XdcrRec, option).DoModal(); break;
    case kGrpMeasurement: answer = CDlgGrpEditUnits(main, &tmpl, tmpl.XdcrRec, option).DoModal(); break;
    case kGrpDataType:
        // Without a data type hook, answer stays IDCANCEL and nothing is written.
        if (f.dataTypeDialog != nullptr) answer = f.dataTypeDialog(&tmpl);
        break;
    default:
        if (f.ownDialog != nullptr) answer = f.ownDialog(option, &tmpl);
        break;
    }

    // Only OK writes anything. The template's values go to every channel starting from the first,
    // with checks that can revert one channel or stop the rest.
    if (answer == IDOK) {
        // state carries the full-scale warning choice, and whatever the own hooks keep, from one
        // channel to the next.
        ChanGroupState state;
        for (_ptrList *p = channels; p != nullptr; p = p->next) {
            _genchan *c = static_cast<_genchan *>(p->data);
            _genxdcr *x = Gen(c);
            const HWND owner = ChnOwner(nullptr);
            bool stop = false;
            switch (shared) {
            case kGrpRate:
                c->SampleRate = tmpl.SampleRate;
                if (f.rateOnly) break;
                memcpy(Filt(c)->Filter, Filt(&tmpl)->Filter, sizeof Filt(c)->Filter);
                Filt(c)->BreakFreq = Filt(&tmpl)->BreakFreq;
                break;
            case kGrpFullScale: {
                // The old limits are kept so that any failed check can restore both of them
                // together.
                const float savedMin = c->FSMin, savedMax = c->FSMax;
                c->FSMin = tmpl.FSMin;
                c->FSMax = tmpl.FSMax;
                bool revert = false;
                // The signal check runs only for calibrated channels, and only while the user has
                // not turned warnings off.
                if (c->CalDate[0] != '\0' && state.fsWarn)
                    revert = ChanGroupFsConflict(f, c, p->next != nullptr, &state.fsWarn, &stop);
                if (!revert && !ChkValidPrerunFS(owner, c, x, 1)) {
                    revert = true;
                    // The No answer is combined with any earlier stop request, so either a No here
                    // or an abort from the conflict question ends the loop.
                    stop = !Yes(F("TEXT_DLG_GRP_PRERUN", ChnFirstID(c))) || stop;
                }
                if (!revert && f.excitationCheck != nullptr && !f.excitationCheck(owner, c)) {
                    revert = true;
                    // The excitation shown in the message is read through the low-level record
                    // layout.
                    const float excit = reinterpret_cast<_lolevxdcr *>(x)->Excitation;
                    stop = !Yes(F("TEXT_DLG_GRP_EXCIT", static_cast<double>(excit), ChnFirstID(c))) || stop;
                }
                // Any failed check restores the old pair, so a channel never keeps one new limit
                // without the other.
                if (revert) {
                    c->FSMin = savedMin;
                    c->FSMax = savedMax;
                }
                break;
            }
            case kGrpPrerun: {
                const int savedMode = x->PrerunZeroMode;
                const float savedValue = x->PrerunZeroValue;
                x->PrerunZeroMode = Gen(&tmpl)->PrerunZeroMode;
                x->PrerunZeroValue = Gen(&tmpl)->PrerunZeroValue;
                // An invalid prerun setting restores the old mode and value, and the user then
                // decides whether to go on with the remaining channels.
                if (!ChkValidPrerunFS(owner, c, x, 1)) {
                    x->PrerunZeroMode = savedMode;
                    x->PrerunZeroValue = savedValue;
                    stop = !Yes(F("TEXT_DLG_GRP_PRERUN", ChnFirstID(c)));
                }
                break;
            }
            case kGrpMeasurement:
                // Type and units are copied whole, including any fields the merge blanked.
                memcpy(c->Type, tmpl.Type, sizeof c->Type);
                memcpy(c->Units, tmpl.Units, sizeof c->Units);
                break;
            case kGrpDataType: c->ChanDataType = tmpl.ChanDataType; break;
            default:
                // The own hook's return value says whether to stop.
                if (f.ownApply != nullptr) stop = f.ownApply(option, &tmpl, c, p->next != nullptr, &state);
                break;
            }
            // spec runs for every channel visited before the stop is honoured, including a
            // reverted channel and the one at which the user stops.
            f.spec(c);
            if (stop) break;
        }
        // After a rate change, the consistency check runs over the whole list, even after a stop.
        // It ends at the first channel that fails, or after the first channel when
        // consistencyFirstOnly is set.
        if (option == kGrpRate)
            for (_ptrList *p = channels; p != nullptr; p = p->next)
                if (!f.consistency(ChnOwner(nullptr), static_cast<_genchan *>(p->data)) || f.consistencyFirstOnly) break;
    }
    // The template is destroyed on every path that passed the copy. The result is 1 whenever the
    // dialog ended with OK, even if some channels were reverted.
    f.destroy(&tmpl);
    return answer == IDOK ? 1 : 0;
}
