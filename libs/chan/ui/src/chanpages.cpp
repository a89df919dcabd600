// The two page bases every transducer type's setup pages and group edit dialogs derive
// from, and the calibration mode combo of page 2.
#include <stdlib.h>
#include <string.h>

#include "chandlg.h"
#include "kivboards.h"
#include "qemutlui.h"

namespace {

// One page 2 is open at a time; the flag says a step chose the multi-point mode.
bool g_multiPointPending = false;

// Returns true when set equals any entry of sets; an empty list always yields false.
bool InSet(int set, std::initializer_list<int> sets) {
    for (int s : sets)
        if (s == set) return true;
    return false;
}

// Allocates a control only when the page's control set includes it and returns null otherwise, so
// later code must check each pointer before use.
template <typename C>
C *Make(bool wanted) {
    return wanted ? new C : nullptr;
}

// Does nothing for a null control, so callers can switch controls that the page's control set
// never created.
void Enable(CWnd *w, bool on) {
    if (w != nullptr) w->EnableWindow(on ? TRUE : FALSE);
}

} // namespace

// ---------------------------------------------------------------------------------

CCalModeCombo::CCalModeCombo(TSharedGlobal *shared) : shared_(shared) {}

// The multi-point mode (combo entry 4) is offered only for transducer types 112 and 118. Before
// FillModes stores a record, this always returns false.
bool CCalModeCombo::HasMultiPoint() const {
    return record_ != nullptr && (record_->XdcrType == 112 || record_->XdcrType == 118);
}

// The record is stored first because HasMultiPoint reads it. When multi-point is not offered,
// entry 4 is skipped, so later rows shift down by one. For example, with six modes and no
// multi-point, rows 0 to 3 hold modes 0 to 3 and row 4 holds mode 5. A null name becomes an empty
// row so the remaining rows stay aligned.
void CCalModeCombo::FillModes(_genxdcr *record) {
    record_ = record;
    TQemLabels names = GetCalModeStrArray(shared_, record);
    const int n = GetNumCalModes(record);
    for (int m = 0; names != nullptr && m < n; ++m) {
        if (m == 4 && !HasMultiPoint()) continue;
        AddString(names[m] != nullptr ? names[m] : "");
    }
}

// Maps a mode number to a combo row, which is the inverse of GetMode. Without multi-point, mode 5
// selects row 4. A negative mode passes through unchanged and leaves no row selected.
void CCalModeCombo::SetMode(int mode) {
    if (HasMultiPoint()) SetCurSel(mode);
    else SetCurSel(mode > 3 ? mode - 1 : mode);
}

// Maps the selected row back to a mode number. Without multi-point, row 4 gives mode 5. With no
// selection, it returns -1, which UpdateCalStep and ReadCalMode treat as an undefined mode.
int CCalModeCombo::GetMode() const {
    const int r = GetCurSel();
    if (r < 0) return -1;
    return !HasMultiPoint() && r > 3 ? r + 1 : r;
}

// ---------------------------------------------------------------------------------

CDlgChanPage1::CDlgChanPage1(UINT templateId, CWnd *parent, _genchan *channel, void *record, int ctlSet)
    : CDlgCommon(templateId, parent), m_pChan(channel), m_pXdcr(static_cast<_genxdcr *>(record)),
      m_pShared(channel != nullptr ? channel->Shared : nullptr), m_CtlSet(ctlSet) {
    // kSetAll creates every control. kSetRate creates only the rate combo. kSetMeasurement creates
    // only the type combo and the units edit.
    const bool all = ctlSet == kSetAll;
    m_pID = Make<CEdit>(all);
    m_pDesc = Make<CEdit>(all);
    m_pRate = Make<CComboBox>(InSet(ctlSet, {kSetAll, kSetRate}));
    m_pMeasType = Make<CComboBox>(InSet(ctlSet, {kSetAll, kSetMeasurement}));
    m_pUnits = Make<CEdit>(InSet(ctlSet, {kSetAll, kSetMeasurement}));
    m_pConnector = Make<CComboBox>(all);
}

// Controls that were never created are null, and deleting null does nothing.
CDlgChanPage1::~CDlgChanPage1() {
    delete m_pID;
    delete m_pDesc;
    delete m_pRate;
    delete m_pMeasType;
    delete m_pUnits;
    delete m_pConnector;
}

// Binds only the controls this page created to their dialog IDs.
void CDlgChanPage1::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    if (m_pID) DDX_Control(dx, IDC_CHANID, *m_pID);
    if (m_pDesc) DDX_Control(dx, IDC_DESCRIPTION, *m_pDesc);
    if (m_pRate) DDX_Control(dx, IDC_SAMPLERATE, *m_pRate);
    if (m_pMeasType) DDX_Control(dx, IDC_MEASTYPE, *m_pMeasType);
    if (m_pUnits) DDX_Control(dx, IDC_UNITS, *m_pUnits);
    if (m_pConnector) DDX_Control(dx, IDC_CONNECTOR, *m_pConnector);
}

// Calls methods on every control without checking for null, so it runs only on a page built with
// the full control set.
BOOL CDlgChanPage1::OnInitDialog() {
    CDialog::OnInitDialog();
    m_pID->LimitText(QEM_ID_MAXLEN);
    m_pDesc->LimitText(63);
    m_pConnector->LimitText(268);
    // Only the first ID is shown. A channel with no IDs leaves the field blank.
    if (m_pChan->NumIDs > 0 && m_pChan->IDs != nullptr) m_pID->SetWindowText(m_pChan->IDs[0]);
    m_pDesc->SetWindowText(m_pChan->Description);
    InitMeasurement();
    InitSampleRates();
    return TRUE;
}

// Replaces the channel's ID list with a single entry before any check runs, so the channel holds
// the new text even when validation fails. The checks run in this order: ID, connector,
// description, measurement, rate. The first failure returns 0, and 1 is returned only when every
// check passes.
int CDlgChanPage1::ValidateCommon() {
    _genchan *c = m_pChan;
    if (c->IDs != nullptr) {
        for (int i = 0; i < c->NumIDs; ++i) free(c->IDs[i]);
        free(c->IDs);
    }
    // One calloc'd pointer slot and one calloc'd ID buffer; the free loop above releases both on
    // the next call.
    c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
    c->IDs[0] = static_cast<char *>(calloc(1, QEM_ID_SIZE));
    c->NumIDs = 1;
    c->MaxIDs = 1;
    ChnCopy(c->IDs[0], QEM_ID_SIZE, ChnItemText(this, IDC_CHANID, QEM_ID_MAXLEN));
    if (!ValidIDName(c->IDs[0], 1)) return 0;
    // An ID already held by another channel or by a soft ID is refused.
    if (ChanIDExists(c->IDs[0], m_pShared) || SoftIDExists(c->IDs[0], m_pShared)) {
        ChnMessage(this, T("TEXT_DLG_ID_USED"));
        return 0;
    }
    // Reads at most 268 characters of connector text, the same limit OnInitDialog sets on the
    // combo.
    const std::string conn = ChnItemText(this, IDC_CONNECTOR, 268);
    if (conn.empty()) {
        ChnMessage(this, T("TEXT_DLG_NO_CONNECTOR"));
        return 0;
    }
    // The parse writes at most a node name and a connector ID, each of its field's size.
    char node[QEM_NODENAME_SIZE + 268] = {};
    char connector[QEM_ITEM_ID_SIZE + 268] = {};
    // Splits the connector text into a node name and a connector ID, then copies each into its
    // channel field with a size bound.
    NetworkConnIDParse(conn.c_str(), node, connector);
    ChnCopy(c->NodeName, sizeof c->NodeName, node);
    ChnCopy(c->ConnID, sizeof c->ConnID, connector);
    if (!ValidString(c->ConnID, 1)) return 0;
    // The in-use check is run on the whole connector text, not on its two parsed parts.
    if (InNetConnIDExists(conn.c_str(), m_pShared)) {
        ChnMessage(this, F("TEXT_DLG_CONN_USED", conn.c_str()));
        return 0;
    }
    ChnCopy(c->Description, sizeof c->Description, ChnItemText(this, IDC_DESCRIPTION, 63));
    if (!ValidString(c->Description, 1)) return 0;
    if (!ReadMeasurement()) return 0;
    return ReadSampleRate();
}

// Pulse transducer types 105, 115 and 120 list 9 pulse quantity names; every other type lists 15
// quantity names. Null names are skipped.
void CDlgChanPage1::InitMeasurement() {
    m_pMeasType->LimitText(15);
    m_pUnits->LimitText(15);
    const int t = m_pXdcr != nullptr ? m_pXdcr->XdcrType : 0;
    const bool pulse = t == 105 || t == 115 || t == 120;
    TQemLabels names = m_pShared != nullptr ? (pulse ? m_pShared->PulseQuantityNames : m_pShared->QuantityNames) : nullptr;
    const int n = pulse ? 9 : 15;
    bool listed = false;
    for (int i = 0; names != nullptr && i < n; ++i) {
        if (names[i] == nullptr) continue;
        m_pMeasType->AddString(names[i]);
        listed = listed || strcmp(names[i], m_pChan->Type) == 0;
    }
    // A stored type that is not in the list is appended so it still shows as a choice. An empty
    // type leaves the combo with no selection.
    if (m_pChan->Type[0] != '\0' && !listed) m_pMeasType->AddString(m_pChan->Type);
    if (m_pChan->Type[0] != '\0') m_pMeasType->SetWindowText(m_pChan->Type);
    else m_pMeasType->SetCurSel(-1);
    m_pUnits->SetWindowText(m_pChan->Units);
}

// Selects the row whose numeric value equals the channel rate within 1e-6. For example, a rate of
// 100.0 picks the row "100". If several rows match, the last one wins; if none match, the
// selection is -1.
void CDlgChanPage1::InitSampleRates() {
    int16_t count = 0;
    const char *const *list = GetChanSampleRateList(m_pShared, m_pXdcr->XdcrType, &count, nullptr);
    int sel = -1;
    for (int i = 0; list != nullptr && i < count; ++i) {
        m_pRate->AddString(list[i]);
        const float v = strtof(list[i], nullptr);
        if (FloatsEqual(&m_pChan->SampleRate, &v, 1e-6f)) sel = i;
    }
    m_pRate->SetCurSel(sel);
}

// Type and units are each read as at most 15 characters into a 16-byte field. The method stops at
// the first invalid string.
int CDlgChanPage1::ReadMeasurement() {
    ChnCopy(m_pChan->Type, 16, ChnItemText(this, IDC_MEASTYPE, 15));
    if (!ValidString(m_pChan->Type, 1)) return 0;
    ChnCopy(m_pChan->Units, 16, ChnItemText(this, IDC_UNITS, 15));
    return ValidString(m_pChan->Units, 1) ? 1 : 0;
}

// Only an empty selection is refused. strtof turns non-numeric text into 0.
int CDlgChanPage1::ReadSampleRate() {
    const std::string text = ChnItemText(this, IDC_SAMPLERATE);
    if (text.empty()) {
        ChnMessage(this, T("TEXT_DLG_RATE_EMPTY"));
        return 0;
    }
    m_pChan->SampleRate = strtof(text.c_str(), nullptr);
    return 1;
}

// ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDlgChanPage2, CDlgCommon)
ON_CBN_SELCHANGE(IDC_PRERUNMODE, OnPrerunModeChange)
ON_CBN_SELCHANGE(IDC_CALMODE1, OnCalMode1Change)
ON_CBN_SELCHANGE(IDC_CALMODE2, OnCalMode2Change)
END_MESSAGE_MAP()

CDlgChanPage2::CDlgChanPage2(UINT templateId, CWnd *parent, _genchan *channel, void *record, int ctlSet)
    : CDlgCommon(templateId, parent), m_pChan(channel), m_pXdcr(static_cast<_genxdcr *>(record)),
      m_pShared(channel != nullptr ? channel->Shared : nullptr), m_CtlSet(ctlSet) {
    // The prerun set creates the prerun mode, value and units. The full-scale set creates the four
    // full-scale controls. The calibration table, date and button exist only with kSetAll.
    const bool all = ctlSet == kSetAll;
    const bool prerun = InSet(ctlSet, {kSetAll, kSetPrerun});
    const bool fs = InSet(ctlSet, {kSetAll, kSetFullScale});
    m_pCalHeading = Make<CStatic>(all);
    m_pPrerunMode = Make<CComboBox>(prerun);
    m_pPrerunValue = Make<CEdit>(prerun);
    m_pPrerunUnits = Make<CStatic>(prerun);
    m_pFSMax = Make<CEdit>(fs);
    m_pFSMin = Make<CEdit>(fs);
    m_pFSMinUnits = Make<CStatic>(fs);
    m_pFSMaxUnits = Make<CStatic>(fs);
    for (int s = 0; s < 2; ++s) {
        m_pEngUnits[s] = Make<CStatic>(all);
        m_pSigUnits[s] = Make<CStatic>(all);
        // The combo gets the shared globals so FillModes can fetch the mode names.
        m_pCalMode[s] = all ? new CCalModeCombo(m_pShared) : nullptr;
        m_pEngValue[s] = Make<CEdit>(all);
        m_pSigValue[s] = Make<CEdit>(all);
    }
    m_pCalDate = Make<CStatic>(all);
    m_pCalibrate = Make<CButton>(all);
}

CDlgChanPage2::~CDlgChanPage2() {
    delete m_pCalHeading;
    delete m_pPrerunMode;
    delete m_pPrerunValue;
    delete m_pPrerunUnits;
    delete m_pFSMax;
    delete m_pFSMin;
    delete m_pFSMinUnits;
    delete m_pFSMaxUnits;
    for (int s = 0; s < 2; ++s) {
        delete m_pEngUnits[s];
        delete m_pSigUnits[s];
        delete m_pCalMode[s];
        delete m_pEngValue[s];
        delete m_pSigValue[s];
    }
    delete m_pCalDate;
    delete m_pCalibrate;
}

// Reports the file-scope flag, so every page 2 instance shares the same value.
bool CDlgChanPage2::MultiPointPending() { return g_multiPointPending; }

void CDlgChanPage2::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    // Skips null pointers, which lets each control set bind only what it created.
    const auto bind = [dx](int id, CWnd *w) {
        if (w != nullptr) DDX_Control(dx, id, *w);
    };
    bind(IDC_CALHEADING, m_pCalHeading);
    bind(IDC_PRERUNMODE, m_pPrerunMode);
    bind(IDC_PRERUNVALUE, m_pPrerunValue);
    bind(IDC_PRERUNUNITS, m_pPrerunUnits);
    bind(IDC_FSMAX, m_pFSMax);
    bind(IDC_FSMIN, m_pFSMin);
    bind(IDC_FSMINUNITS, m_pFSMinUnits);
    bind(IDC_FSMAXUNITS, m_pFSMaxUnits);
    // Index 0 holds the IDs for step 1 and index 1 the IDs for step 2; the same layout is used in
    // every per-step table below.
    static const int kMode[2] = {IDC_CALMODE1, IDC_CALMODE2};
    static const int kEng[2] = {IDC_CALENG1, IDC_CALENG2};
    static const int kSig[2] = {IDC_CALSIG1, IDC_CALSIG2};
    static const int kEngU[2] = {IDC_CALENGUNITS1, IDC_CALENGUNITS2};
    static const int kSigU[2] = {IDC_CALSIGUNITS1, IDC_CALSIGUNITS2};
    for (int s = 0; s < 2; ++s) {
        bind(kMode[s], m_pCalMode[s]);
        bind(kEng[s], m_pEngValue[s]);
        bind(kSig[s], m_pSigValue[s]);
        bind(kEngU[s], m_pEngUnits[s]);
        bind(kSigU[s], m_pSigUnits[s]);
    }
    bind(IDC_CALDATE, m_pCalDate);
    bind(IDC_CALIBRATE, m_pCalibrate);
}

// Fills each step's combo before selecting its mode, because SetMode depends on the record stored
// by FillModes. The engineering value is shown for any defined mode. The signal value is shown for
// modes 2 and 3, or whenever the channel has a calibration date. UpdateCalStep then enables the
// fields that match the mode.
BOOL CDlgChanPage2::OnInitDialog() {
    CDialog::OnInitDialog();
    for (int s = 0; s < 2; ++s) {
        m_pEngValue[s]->LimitText(15);
        m_pSigValue[s]->LimitText(15);
    }
    m_pCalHeading->SetWindowText(m_pChan->Type);
    const bool calibrated = m_pChan->CalDate[0] != '\0';
    for (int s = 0; s < 2; ++s) {
        const _calstep &st = m_pXdcr->Step[s];
        m_pCalMode[s]->FillModes(m_pXdcr);
        m_pCalMode[s]->SetMode(st.Mode);
        if (st.Mode >= 0) m_pEngValue[s]->SetWindowText(FloatText(st.EngValue).c_str());
        if (st.Mode == 2 || st.Mode == 3 || calibrated) m_pSigValue[s]->SetWindowText(FloatText(st.SigValue).c_str());
        m_pEngUnits[s]->SetWindowText(m_pChan->Units);
        m_pSigUnits[s]->SetWindowText(m_pXdcr->SigUnits);
        UpdateCalStep(s);
    }
    InitFullScale();
    InitPrerunRezero();
    ShowCalDate();
    // Must come after the loop, because UpdateCalStep re-enables fields that a calibrated channel
    // keeps locked.
    if (calibrated) DisableCalTable();
    return TRUE;
}

void CDlgChanPage2::ShowCalDate() {
    if (m_pCalDate != nullptr) m_pCalDate->SetWindowText(m_pChan->CalDate);
}

// Turns the scope, DVM and calibrate buttons on or off together, looking each one up by dialog ID.
void CDlgChanPage2::EnableDisplayButtons(bool on) {
    for (int id : {IDC_SCOPE, IDC_DVM, IDC_CALIBRATE}) GetDlgItem(id)->EnableWindow(on ? TRUE : FALSE);
}

// Both outputs are 0 unless the channel has a calibration date and the full scale reads. engUnits
// becomes 1 after a good full-scale read. prerunLine becomes 1 only when the prerun value reads
// silently, the prerun mode is nonzero, and ChkValidPrerunFS accepts it. ReadFullScale also stores
// the limits in the channel, or zeroes them on failure.
void CDlgChanPage2::DisplayUnits(int *engUnits, int *prerunLine) {
    *engUnits = 0;
    *prerunLine = 0;
    if (m_pChan->CalDate[0] == '\0') return;
    if (!ReadFullScale()) {
        ChnMessage(this, T("TEXT_DLG_FS_NO_ENG"));
        return;
    }
    *engUnits = 1;
    if (ReadPrerunRezero(0) && m_pXdcr->PrerunZeroMode != 0 && ChkValidPrerunFS(m_hWnd, m_pChan, m_pXdcr, 1))
        *prerunLine = 1;
}

// Runs after a calibration: it reloads the limits, date, modes and step values from the record,
// then locks the table.
void CDlgChanPage2::ShowCalibratedTable() {
    InitFullScale();
    ShowCalDate();
    static const int kEng[2] = {IDC_CALENG1, IDC_CALENG2};
    static const int kSig[2] = {IDC_CALSIG1, IDC_CALSIG2};
    for (int s = 0; s < 2; ++s) {
        m_pEngUnits[s]->SetWindowText(m_pChan->Units);
        m_pCalMode[s]->SetMode(m_pXdcr->Step[s].Mode);
        SetDlgItemText(kEng[s], FloatText(m_pXdcr->Step[s].EngValue).c_str());
        SetDlgItemText(kSig[s], FloatText(m_pXdcr->Step[s].SigValue).c_str());
    }
    DisableCalTable();
}

// Reopens the table after a deletion. Signal values are cleared for steps whose mode is not 2 or
// 3, since those steps take no typed signal.
void CDlgChanPage2::ShowDeletedCalibration() {
    EnableCalTable();
    ShowCalDate();
    for (int s = 0; s < 2; ++s) {
        const int mode = m_pXdcr->Step[s].Mode;
        if (mode != 2 && mode != 3) m_pSigValue[s]->SetWindowText("");
    }
}

// Builds a one-entry list holding this channel, derives the card and device sets from it, and runs
// the zero adjustment. On success it refreshes the date and shows the first result's record. Each
// result's data is freed before its list is destroyed; the sets and the channel list are released
// afterwards.
void CDlgChanPage2::ZeroAdjustChannel(_netnode *node, int nodeIndex, float rate) {
    _ptrList *list = nullptr;
    PtrListAdd(&list, m_pChan);
    TSpeKIVCardDevSet set{};
    CreateCardDevLists(list, &set);
    _ptrList *results = nullptr;
    if (CalZeroAdj(&set, node, nodeIndex, &results, rate)) {
        ShowCalDate();
        if (results != nullptr) GenXdcrZeroAdjInfo(m_hWnd, static_cast<TZeroAdjRecord *>(results->data));
    }
    for (_ptrList *p = results; p != nullptr; p = p->next) free(p->data);
    PtrListDest(&results);
    FreeCardDevLists(&set);
    PtrListDest(&list);
}

// The node is looked up from the channel's node name. The date field decides the path. A
// calibrated channel opens the options dialog: 1 checks, 2 deletes, 3 zero-adjusts, and cancelling
// does nothing. An uncalibrated channel reads the table, runs the calibration, then shows and
// locks the result.
void CDlgChanPage2::Calibrate() {
    _netnode *node = nullptr;
    int nodeIndex = 0;
    SetupNetNodeByName(m_pShared, m_pChan->NodeName, &node, &nodeIndex);
    ChnCopy(m_pChan->CalDate, sizeof m_pChan->CalDate, ChnItemText(this, IDC_CALDATE));
    // The same zero rate is passed to the check, the zero adjustment and the run.
    const float rate = 0.0f;
    if (m_pChan->CalDate[0] != '\0') {
        int option = 1;
        long loops = 1;
        if (CDlgCalOptions(this, 1, m_pChan, 0, &option, &loops).DoModal() != IDOK) return;
        if (option == 1) {
            // The table and prerun are re-read before checking, and the check is skipped if they
            // fail to read.
            if (!ReadForCalCheck()) return;
            CalCheckResult *result = CalCheck(node, nodeIndex, rate);
            if (result != nullptr) {
                GenXdcrCalChkInfo(result, 0);
                free(result);
            }
        } else if (option == 2) {
            // After deletion, the calibration settings are re-enabled and the table reopens for
            // editing.
            GenXdcrCalDel(m_pChan, m_pXdcr);
            EnableCalSettings(1);
            ShowDeletedCalibration();
        } else if (option == 3) {
            ZeroAdjustChannel(node, nodeIndex, rate);
        }
        return;
    }
    if (!ReadForCalRun() || !CalRun(node, nodeIndex, rate)) return;
    ShowCalibratedTable();
    EnableCalSettings(0);
}

void CDlgChanPage2::OnCalibrate() {
    WithDisplayButtonsOff([this] { Calibrate(); });
}

// No mode disables this step's four fields. Mode 4 disables every value field of both steps and
// the other step's combo, then sets the shared flag. Modes 2 and 3 enable the engineering and
// signal fields. Any other mode enables only the engineering field. For example, if step 0 moves
// from 4 to 1, the flag is cleared and UpdateCalStep(1) re-enables step 1's combo and its fields.
void CDlgChanPage2::UpdateCalStep(int step) {
    const int other = 1 - step;
    m_pCalMode[step]->EnableWindow(TRUE);
    const int mode = m_pCalMode[step]->GetMode();
    if (mode < 0) {
        Enable(m_pEngValue[step], false);
        Enable(m_pEngUnits[step], false);
        Enable(m_pSigValue[step], false);
        Enable(m_pSigUnits[step], false);
        return;
    }
    if (mode == 4) {
        for (int s = 0; s < 2; ++s) {
            Enable(m_pEngValue[s], false);
            Enable(m_pEngUnits[s], false);
            Enable(m_pSigValue[s], false);
            Enable(m_pSigUnits[s], false);
        }
        Enable(m_pCalMode[other], false);
        g_multiPointPending = true;
        return;
    }
    if (mode == 2 || mode == 3) {
        Enable(m_pEngValue[step], true);
        Enable(m_pEngUnits[step], true);
        Enable(m_pSigValue[step], true);
        Enable(m_pSigUnits[step], true);
    } else {
        m_pSigValue[step]->Clear();
        Enable(m_pEngValue[step], true);
        Enable(m_pEngUnits[step], true);
        Enable(m_pSigValue[step], false);
        Enable(m_pSigUnits[step], false);
    }
    // The flag is cleared before the recursive call, so the call nests only once unless the other
    // step is itself in mode 4.
    if (g_multiPointPending) {
        g_multiPointPending = false;
        UpdateCalStep(other);
    }
}

// An unselected mode is accepted only when the other step holds mode 4, because that combo was
// disabled. Mode 4 is always written to both steps. Otherwise the message gives the step number
// counting from 1.
int CDlgChanPage2::ReadCalMode(int step) {
    int mode = m_pCalMode[step]->GetMode();
    if (mode < 0) {
        if (m_pCalMode[1 - step]->GetMode() == 4) {
            mode = 4;
        } else {
            ChnMessage(this, F("TEXT_DLG_CALMODE_UNDEF", step + 1));
            return 0;
        }
    }
    if (mode == 4) {
        m_pXdcr->Step[0].Mode = 4;
        m_pXdcr->Step[1].Mode = 4;
    } else {
        m_pXdcr->Step[step].Mode = mode;
    }
    return 1;
}

// Writes straight into the record's step. The message gives the step number counting from 1.
int CDlgChanPage2::ReadCalEngValue(int step) {
    static const int kEng[2] = {IDC_CALENG1, IDC_CALENG2};
    if (!ChnReadFloat(this, kEng[step], &m_pXdcr->Step[step].EngValue)) {
        ChnMessage(this, F("TEXT_DLG_CALENG_UNDEF", step + 1));
        return 0;
    }
    return 1;
}

// Same as ReadCalEngValue, for the signal field of the step.
int CDlgChanPage2::ReadCalSignalValue(int step) {
    static const int kSig[2] = {IDC_CALSIG1, IDC_CALSIG2};
    if (!ChnReadFloat(this, kSig[step], &m_pXdcr->Step[step].SigValue)) {
        ChnMessage(this, F("TEXT_DLG_CALSIG_UNDEF", step + 1));
        return 0;
    }
    return 1;
}

void CDlgChanPage2::ShowSignalUnits() {
    for (int s = 0; s < 2; ++s)
        if (m_pSigUnits[s] != nullptr) m_pSigUnits[s]->SetWindowText(m_pXdcr->SigUnits);
}

// The && stops early, so the prerun value is read, with messages, only after the table has loaded.
int CDlgChanPage2::ReadCalTableAndPrerun() { return ReadCalTable() && ReadPrerunRezero(1) ? 1 : 0; }

// Both full-scale unit labels show the channel's units. The values are shown from the channel's
// current limits.
void CDlgChanPage2::InitFullScale() {
    m_pFSMin->LimitText(15);
    m_pFSMax->LimitText(15);
    m_pFSMinUnits->SetWindowText(m_pChan->Units);
    m_pFSMaxUnits->SetWindowText(m_pChan->Units);
    m_pFSMin->SetWindowText(FloatText(m_pChan->FSMin).c_str());
    m_pFSMax->SetWindowText(FloatText(m_pChan->FSMax).c_str());
}

// The combo row equals the stored prerun mode. Mode 0 disables the value and units and leaves the
// value blank.
void CDlgChanPage2::InitPrerunRezero() {
    m_pPrerunValue->LimitText(15);
    m_pPrerunUnits->SetWindowText(m_pChan->Units);
    for (const char *name : RC_PrerunZeroMode) m_pPrerunMode->AddString(name != nullptr ? name : "");
    const int mode = m_pXdcr->PrerunZeroMode;
    m_pPrerunMode->SetCurSel(mode);
    const bool on = mode != 0;
    Enable(m_pPrerunValue, on);
    Enable(m_pPrerunUnits, on);
    if (on) m_pPrerunValue->SetWindowText(FloatText(m_pXdcr->PrerunZeroValue).c_str());
}

// Enables both combos first, then lets each step reset its fields for its current mode.
void CDlgChanPage2::EnableCalTable() {
    m_pCalMode[0]->EnableWindow(TRUE);
    m_pCalMode[1]->EnableWindow(TRUE);
    UpdateCalStep(0);
    UpdateCalStep(1);
}

void CDlgChanPage2::DisableCalTable() {
    for (int s = 0; s < 2; ++s) {
        Enable(m_pCalMode[s], false);
        Enable(m_pEngValue[s], false);
        Enable(m_pEngUnits[s], false);
        Enable(m_pSigValue[s], false);
        Enable(m_pSigUnits[s], false);
    }
}

// For each step, the method reads the mode, then the engineering value unless the mode is 4, then
// the signal value for modes 2 and 3. For example, step 0 in mode 4 with step 1 unselected reads
// no values at all. GenXdcrLoadCalTable gives the final verdict.
int CDlgChanPage2::ReadCalTable() {
    for (int s = 0; s < 2; ++s) {
        if (!ReadCalMode(s)) return 0;
        const int mode = m_pXdcr->Step[s].Mode;
        if (mode != 4 && !ReadCalEngValue(s)) return 0;
        if ((mode == 2 || mode == 3) && !ReadCalSignalValue(s)) return 0;
    }
    return GenXdcrLoadCalTable(m_hWnd, m_pChan, m_pXdcr) ? 1 : 0;
}

// Max is read first, then min, and min must be strictly less than max. A pair such as 5 and 5
// fails, and so does a NaN, because the comparison is false. On any failure both limits are zeroed
// and one message is shown.
int CDlgChanPage2::ReadFullScale() {
    const char *failure = nullptr;
    float hi = 0.0f, lo = 0.0f;
    if (!ChnReadFloat(this, IDC_FSMAX, &hi)) failure = "TEXT_DLG_FSMAX_UNDEF";
    else if (!ChnReadFloat(this, IDC_FSMIN, &lo)) failure = "TEXT_DLG_FSMIN_UNDEF";
    else if (!(lo < hi)) failure = "TEXT_FSMINGTREQMAX";
    if (failure == nullptr) {
        m_pChan->FSMax = hi;
        m_pChan->FSMin = lo;
        return 1;
    }
    m_pChan->FSMin = 0.0f;
    m_pChan->FSMax = 0.0f;
    ChnMessage(this, T(failure));
    return 0;
}

// The combo row is stored as the mode even when the value then fails to read. Mode 0 needs no
// value. With report at 0, up to 15 characters are parsed with "%f" and no message is shown.
int CDlgChanPage2::ReadPrerunRezero(int report) {
    const int mode = m_pPrerunMode->GetCurSel();
    m_pXdcr->PrerunZeroMode = mode;
    if (mode == 0) return 1;
    // A display opening reads the value without a word; OK reads it as a field is read.
    const bool read = report ? ChnReadFloat(this, IDC_PRERUNVALUE, &m_pXdcr->PrerunZeroValue)
                             : QemPeekNumber(this, IDC_PRERUNVALUE, 15, "%f", &m_pXdcr->PrerunZeroValue);
    if (!read) {
        if (report) ChnMessage(this, T("TEXT_DLG_PRERUN_UNDEF"));
        return 0;
    }
    return 1;
}

// Choosing a nonzero mode enables the value and puts "0" into an empty field, so a later read
// finds a number. Choosing mode 0 disables the value and units.
void CDlgChanPage2::OnPrerunModeChange() {
    const int mode = m_pPrerunMode->GetCurSel();
    m_pXdcr->PrerunZeroMode = mode;
    if (mode != 0) {
        Enable(m_pPrerunValue, true);
        Enable(m_pPrerunUnits, true);
        if (m_pPrerunValue->GetWindowTextLength() == 0) m_pPrerunValue->SetWindowText("0");
    } else {
        m_pPrerunValue->Clear();
        Enable(m_pPrerunValue, false);
        Enable(m_pPrerunUnits, false);
    }
}
