// The fatigue damage channel: the damage of a float input by one of three life models,
// over windows of samples, summed only while a logical trigger is true when asked; the
// model's coefficients are edited in a dialog of their own.
#include <stdio.h>
#include <string.h>

#include "qemids.h"
#include "qemlookup.h"
#include "qemutlui.h"
#include "softdlg.h"
#include "format.h"

namespace {

enum : int {
    IDC_FD_TRIG = 21014,
    IDC_FD_ACCFILE = 21015,
    IDC_FD_RATE = 21026,
    IDC_FD_ACCUMULATE = 21030,
    IDC_FD_SUMTRUE = 21510,
    IDC_FD_HYST = 21581,
    IDC_FD_MODEL = 21600,
    IDC_FD_E = 21611,
    IDC_FD_COEFF = 21612,
    IDC_FD_DUCT = 21613,
    IDC_FD_EXPB = 21614,
    IDC_FD_EXPC = 21615,
    IDC_FD_LIMIT = 21616,
    IDC_FD_SCALE = 21617,
    IDC_FD_UNITS = 21618,
    IDC_FD_EDITMODEL = 21619,
};

// Items of template 527; the rate label starts as "? Hz" and UpdateRate rewrites it, while the
// accumulate box and its file edit are created disabled.
const AfxDlgItem kFatDamage[] = {
    SFT_NODE_ROWS,
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Input Channel"},
    SFT_INPUT_ROWS("Channel ID  Sample Rate", 2),
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Scale Factor", 0, 0, 0, 0, 3},
    {IDC_FD_SCALE, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 3},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Trigger Option / Channel"},
    {IDC_FD_SUMTRUE, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Sum Damage Only When TRUE", 0, 0, 0, 0, 4},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Channel", 0, 0, 0, 0, 41},
    {IDC_FD_TRIG, AfxCtl::ComboBox, kSftList, "", 0, 0, 0, 0, 41},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Fatigue Damage Processing"},
    {IDC_FD_ACCUMULATE, AfxCtl::Button, BS_AUTOCHECKBOX | WS_DISABLED, "Accumulate across all Test Runs", 0, 0, 0, 0,
     5},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "File = ", 0, 0, 0, 0, 6},
    {IDC_FD_ACCFILE, AfxCtl::Edit, kSftEdit | WS_DISABLED, "", 0, 0, 0, 0, 6},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Damage Model", 0, 0, 0, 0, 7},
    {IDC_FD_MODEL, AfxCtl::ComboBox, kSftList, "", 0, 0, 0, 0, 7},
    {IDC_FD_EDITMODEL, AfxCtl::Button, kSftPush, "&Edit Model Parameters", 0, 0, 0, 0, 7},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Hysteresis", 0, 0, 0, 0, 8},
    {IDC_FD_HYST, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 8},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Damage Units", 0, 0, 0, 0, 8},
    {IDC_FD_UNITS, AfxCtl::ComboBox, kSftList, "", 0, 0, 0, 0, 8},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Fatigue Damage Output Channel"},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "ID", 0, 0, 0, 0, 9},
    {IDC_SOFT_ID, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 9},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Description", 0, 0, 0, 0, 10},
    {IDC_SOFT_DESC, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 10},
    SFT_FULLSCALE_LINE_ROWS(11, IDC_SOFT_FSMIN, IDC_SOFT_FSMAX),
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Output Sample Rate (based on Window size)"},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Window Samples", 0, 0, 0, 0, 12},
    {IDC_SOFT_PARM, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 12},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "==>>", 0, 0, 0, 0, 12},
    {IDC_FD_RATE, AfxCtl::Static, kSftLabel, "? Hz", 0, 0, 0, 0, 12},
    SFT_BUTTONS,
};

// One coefficient of a model dialog: its edit, label and the text when it does not read.
struct Coefficient {
    // Id of the edit in the model dialog that shows and reads this coefficient.
    int id;
    const char *label;
    // Text number passed to SftString and shown when the edit does not read as a number.
    int message;
};
// One life model: the dialog template to open and how many of the five fields are in use;
// fields[i] shows and reads values[i] of the array CDlgFatModel is given.
struct Model {
    UINT templateId;
    int count;
    Coefficient fields[5];
};
// In the order of the block's coefficients.
const Model kStrain = {528, 5,
                       {{IDC_FD_E, "E = ", kSftFatEUndefined},
                        {IDC_FD_COEFF, "sf' = ", kSftFatSfpUndefined},
                        {IDC_FD_DUCT, "ef' = ", kSftFatEfpUndefined},
                        {IDC_FD_EXPB, "b = ", kSftFatBUndefined},
                        {IDC_FD_EXPC, "c = ", kSftFatCUndefined}}};
// Only three fields are used; the other two entries stay zero and are not read, because count
// bounds every loop and copy over them.
const Model kStress = {529, 3,
                       {{IDC_FD_COEFF, "S' = ", kSftFatSpUndefined},
                        {IDC_FD_EXPB, "b = ", kSftFatBUndefined},
                        {IDC_FD_LIMIT, "Fatigue Stress Limit = ", kSftFatLimitUndefined}}};
// Same ids as the stress model; only the labels and the first message differ.
const Model kLoad = {530, 3,
                     {{IDC_FD_COEFF, "P' = ", kSftFatPpUndefined},
                      {IDC_FD_EXPB, "b = ", kSftFatBUndefined},
                      {IDC_FD_LIMIT, "Fatigue Load Limit = ", kSftFatLimitUndefined}}};

// One label and its edit placed on the same row.
#define SFT_MODEL_ROW(row, id, label)                                                                                  \
    {IDC_STATIC, AfxCtl::Static, kSftLabel, label, 0, 0, 0, 0, row}, { id, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, row }
// OK and Cancel share row 20, below every coefficient row.
#define SFT_MODEL_BUTTONS                                                                                              \
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 0, 0, 0, 0, 20},                                       \
        {IDCANCEL, AfxCtl::Button, kSftPush, "Cancel", 0, 0, 0, 0, 20}
// Edits here must use the ids of kStrain, since CDlgFatModel finds each edit by
// Model::fields[i].id.
const AfxDlgItem kStrainItems[] = {
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "e = (sf'/E) * (2Nf)^b + ef' * (2Nf)^c,", 0, 0, 0, 0, 1},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, " where e is the strain amplitude", 0, 0, 0, 0, 2},
    SFT_MODEL_ROW(3, IDC_FD_E, "E = "),
    SFT_MODEL_ROW(4, IDC_FD_COEFF, "sf' = "),
    SFT_MODEL_ROW(5, IDC_FD_DUCT, "ef' = "),
    SFT_MODEL_ROW(6, IDC_FD_EXPB, "b = "),
    SFT_MODEL_ROW(7, IDC_FD_EXPC, "c = "),
    SFT_MODEL_BUTTONS,
};
const AfxDlgItem kStressItems[] = {
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "S = S' * (Nf)^b ,", 0, 0, 0, 0, 1},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, " where S is the Stress range", 0, 0, 0, 0, 2},
    SFT_MODEL_ROW(3, IDC_FD_COEFF, "S' = "),
    SFT_MODEL_ROW(4, IDC_FD_EXPB, "b = "),
    SFT_MODEL_ROW(5, IDC_FD_LIMIT, "Fatigue Stress Limit = "),
    SFT_MODEL_BUTTONS,
};
const AfxDlgItem kLoadItems[] = {
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "P = P' * (Nf)^b,", 0, 0, 0, 0, 1},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, " where P is the Load range", 0, 0, 0, 0, 2},
    SFT_MODEL_ROW(3, IDC_FD_COEFF, "P' = "),
    SFT_MODEL_ROW(4, IDC_FD_EXPB, "b = "),
    SFT_MODEL_ROW(5, IDC_FD_LIMIT, "Fatigue Load Limit = "),
    SFT_MODEL_BUTTONS,
};
#undef SFT_MODEL_ROW
#undef SFT_MODEL_BUTTONS

// Template 527 is the one CDlgFatDamage opens; 528, 529 and 530 match the templateId of kStrain,
// kStress and kLoad.
const AfxDlgTemplate kTemplates[] = {
    {527, "Fatigue Damage Computed Channel", 360, 0, "Helv", 8, kFatDamage, sizeof kFatDamage / sizeof kFatDamage[0]},
    {528, "Basic Strain-Life Parameters", 220, 0, "Helv", 8, kStrainItems, sizeof kStrainItems / sizeof kStrainItems[0]},
    {529, "Basic Stress-Life Parameters", 220, 0, "Helv", 8, kStressItems, sizeof kStressItems / sizeof kStressItems[0]},
    {530, "Basic Load-Life Parameters", 220, 0, "Helv", 8, kLoadItems, sizeof kLoadItems / sizeof kLoadItems[0]},
};
// Registered during static initialization of this file, before any dialog here can be built; the
// flag exists only to run the lambda.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// A model's coefficients on a copy: OK only when every one reads.
class CDlgFatModel : public CDialog {
public:
    // model is held by reference and values by pointer, so both must outlive the dialog; values
    // needs at least model.count floats.
    CDlgFatModel(const Model &model, CWnd *parent, float *values)
        : CDialog(model.templateId, parent), m_Model(model), m_pValues(values) {}
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        // Each edit takes at most 15 characters and starts with the current value in %g form, e.g.
        // 0.12 shows as "0.12" and 2.1e11 as "2.1e+11".
        for (int i = 0; i < m_Model.count; ++i) {
            static_cast<CEdit *>(GetDlgItem(m_Model.fields[i].id))->LimitText(15);
            SetDlgItemText(m_Model.fields[i].id, FormatString("%g", m_pValues[i]).c_str());
        }
        return TRUE;
    }
    // Reads the coefficients in order and stops at the first one that fails, showing its message
    // and leaving the dialog open; values already read are written into m_pValues by then, which
    // is why the caller hands over a copy.
    void OnOK() override {
        for (int i = 0; i < m_Model.count; ++i)
            if (!QemReadNumber(this, m_Model.fields[i].id, 16, "%f", &m_pValues[i])) {
                SftMessage(this, SftString(m_Model.fields[i].message));
                return;
            }
        // Reached only when every coefficient has read.
        EndDialog(IDOK);
    }

private:
    const Model &m_Model;
    float *m_pValues;
};

// Edits the _fatdamage block behind item->Parms together with the item's node, ID, input, full
// scale, units and window size.
class CDlgFatDamage : public CDlgGenSoftVariant {
public:
    // Help context 1808; item->Parms is taken as a _fatdamage block.
    CDlgFatDamage(CWnd *parent, _gensoft *item)
        : CDlgGenSoftVariant(527, parent, item, 1808), m_pParms(static_cast<_fatdamage *>(item->Parms)) {}
    void DoDataExchange(CDataExchange *dx) override {
        CDlgGenSoftVariant::DoDataExchange(dx);
        DDX_Control(dx, IDC_SOFT_INPUT, m_Input);
        DDX_Control(dx, IDC_FD_TRIG, m_Trig);
        DDX_Control(dx, IDC_FD_MODEL, m_Model);
        DDX_Control(dx, IDC_FD_UNITS, m_Units);
    }
    // Returns FALSE when the base failed, which happens when the item's node is not in the node
    // list and the dialog has already been ended with IDCANCEL.
    BOOL OnInitDialog() override {
        if (!CDlgGenSoftVariant::OnInitDialog())
            return FALSE;
        for (int id : {int(IDC_SOFT_FSMAX), int(IDC_SOFT_FSMIN), int(IDC_FD_HYST), int(IDC_FD_SCALE),
                       int(IDC_SOFT_PARM)})
            limit(id, 15);
        SetDlgItemText(IDC_SOFT_FSMAX, FormatString("%g", m_pItem->FSMax).c_str());
        SetDlgItemText(IDC_SOFT_FSMIN, FormatString("%g", m_pItem->FSMin).c_str());
        // The combo's row index is the stored model number, so FatDamageModels must list the
        // models in that numbering.
        for (const char *name : FatDamageModels)
            m_Model.AddString(name);
        m_Model.SetCurSel(m_pParms->FatigueModel);
        SetDlgItemText(IDC_FD_HYST, FormatString("%g", m_pParms->Hyst).c_str());
        SetDlgItemText(IDC_FD_SCALE, FormatString("%g", m_pParms->ScaleFactor).c_str());
        for (const char *name : FatDamageUnits)
            m_Units.AddString(name);
        m_Units.SetCurSel(m_pParms->OutputUnits);
        CheckDlgButton(IDC_FD_SUMTRUE, m_pParms->SumOnTrigTrue ? BST_CHECKED : BST_UNCHECKED);
        // DownSampleFactor is the window size in samples, shown as a whole number.
        char buf[32];
        snprintf(buf, sizeof buf, "%ld", static_cast<long>(m_pParms->DownSampleFactor));
        SetDlgItemText(IDC_SOFT_PARM, buf);
        // The trigger list is filled even when summing on trigger is off, and then only disabled.
        FillTriggerList();
        if (!m_pParms->SumOnTrigTrue)
            GetDlgItem(IDC_FD_TRIG)->EnableWindow(FALSE);
        // The rate needs both the input and the window, so it is shown last.
        FillInputList();
        UpdateRate();
        return TRUE;
    }
    // The flag is written to the block at once; turning it off clears the combo's selection, while
    // TrigChan itself is cleared only by CheckAndSave.
    virtual void OnTrigger() {
        const bool on = IsDlgButtonChecked(IDC_FD_SUMTRUE) == BST_CHECKED;
        m_pParms->SumOnTrigTrue = on ? 1 : 0;
        if (!on)
            m_Trig.SetCurSel(-1);
        GetDlgItem(IDC_FD_TRIG)->EnableWindow(on);
    }
    // Only float channels are offered as the input.
    void FillInputList() override { SftFillInputCombo(m_Input, m_pItem, {SftFloatOnly}); }
    virtual void FillTriggerList() { SftFillTriggerList(m_Trig, m_pItem, m_pParms->TrigChan); }
    virtual int TakeInputChannel(bool report) { return SftTakeInput(this, m_pItem, IDC_SOFT_INPUT, report) ? 1 : 0; }
    // The base returns early when the node is unchanged, so comparing names before and after tells
    // whether the node really changed; only then are the trigger and the rate redone.
    void OnSelChangeNetNode() {
        const std::string before = m_pItem->NodeName;
        CDlgGenSoftVariant::OnSelChangeNetNode();
        if (before == m_pItem->NodeName)
            return;
        // Triggers belong to a node; clearing the stored name keeps FillTriggerList from appending
        // the old node's trigger.
        m_pParms->TrigChan[0] = '\0';
        FillTriggerList();
        UpdateRate();
    }
    // The description follows the new input, and the rate is redone because it is computed with
    // the newly chosen input.
    void OnSelChangeInput() {
        SftDescribeFromInput(this, m_pShared);
        UpdateRate();
    }
    // No selection counts as model 0; choosing a model opens its coefficient dialog at once.
    void OnSelChangeModel() {
        m_pParms->FatigueModel = m_Model.GetCurSel() >= 0 ? m_Model.GetCurSel() : 0;
        OnEditModel();
    }
    // Picking units resets full scale to 0..kMax[units], e.g. the second entry gives 0..100; an
    // index outside 0..2 changes nothing.
    void OnSelChangeUnits() {
        static const float kMax[3] = {1.0f, 100.0f, 1000000.0f};
        const int units = m_Units.GetCurSel();
        if (units < 0 || units > 2)
            return;
        m_pParms->OutputUnits = units;
        snprintf(m_pItem->Units, sizeof m_pItem->Units, "%s", FatDamageUnits[units]);
        m_pItem->FSMax = kMax[units];
        m_pItem->FSMin = 0.0f;
        SetDlgItemText(IDC_SOFT_FSMAX, FormatString("%g", m_pItem->FSMax).c_str());
        SetDlgItemText(IDC_SOFT_FSMIN, FormatString("%g", m_pItem->FSMin).c_str());
    }
    // FatigueModel 2 is strain-life, 1 stress-life and any other value load-life.
    void OnEditModel() {
        const Model &model = m_pParms->FatigueModel == 2 ? kStrain : m_pParms->FatigueModel == 1 ? kStress : kLoad;
        float *values = m_pParms->FatigueModel == 2   ? m_pParms->StrainLife
                        : m_pParms->FatigueModel == 1 ? m_pParms->StressLife
                                                      : m_pParms->LoadLife;
        // The model dialog edits a copy, so Cancel, or closing after a failed read, leaves the
        // block as it was; five floats cover the largest count.
        float copy[5] = {};
        memcpy(copy, values, sizeof(float) * static_cast<size_t>(model.count));
        CDlgFatModel dlg(model, this, copy);
        if (dlg.DoModal() == IDOK)
            memcpy(values, copy, sizeof(float) * static_cast<size_t>(model.count));
    }
    // Redraws the rate label through FATDAMAGESetRate; runs at every change of the window edit.
    void UpdateRate() {
        SftShowWindowRate(this, m_pItem, IDC_FD_RATE, &m_pParms->DownSampleFactor, FATDAMAGESetRate);
    }
    // Each step returns 0 on failure and keeps the dialog open, but steps already passed have
    // written their values into the item, e.g. a new ID stays set when the hysteresis fails to
    // read.
    int CheckAndSave() override {
        if (!CheckNodeAndID())
            return 0;
        if (!TakeInputChannel(true))
            return 0;
        if (!SftReadFullScale(this, IDC_SOFT_FSMIN, IDC_SOFT_FSMAX, &m_pItem->FSMin, &m_pItem->FSMax))
            return 0;
        // Called once the input and full scale are in the item.
        FATDAMAGESetInherit(m_pItem);
        snprintf(m_pItem->Description, sizeof m_pItem->Description, "%s", SftItemText(this, IDC_SOFT_DESC, 63).c_str());
        m_pParms->FatigueModel = m_Model.GetCurSel() >= 0 ? m_Model.GetCurSel() : 0;
        // Hysteresis reads with "%f" and the scale factor with "%g", both limited to 16
        // characters.
        if (!QemReadNumber(this, IDC_FD_HYST, 16, "%f", &m_pParms->Hyst)) {
            SftMessage(this, SftString(kSftHystUndefined));
            return 0;
        }
        if (!QemReadNumber(this, IDC_FD_SCALE, 16, "%g", &m_pParms->ScaleFactor)) {
            SftMessage(this, SftString(99));
            return 0;
        }
        // No units selection stores 0 and copies that entry's name into the item's units.
        m_pParms->OutputUnits = m_Units.GetCurSel() >= 0 ? m_Units.GetCurSel() : 0;
        snprintf(m_pItem->Units, sizeof m_pItem->Units, "%s", FatDamageUnits[m_pParms->OutputUnits]);
        m_pParms->SumOnTrigTrue = IsDlgButtonChecked(IDC_FD_SUMTRUE) == BST_CHECKED ? 1 : 0;
        // The trigger is taken from the combo's text; with summing off, an empty name is stored.
        if (m_pParms->SumOnTrigTrue)
            snprintf(m_pParms->TrigChan, sizeof m_pParms->TrigChan, "%s",
                     SftItemText(this, IDC_FD_TRIG, QEM_ID_MAXLEN).c_str());
        else
            m_pParms->TrigChan[0] = '\0';
        // The same value SftShowWindowRate writes into DownSampleFactor while the user types.
        if (!QemReadNumber(this, IDC_SOFT_PARM, 16, "%ld", &m_pParms->DownSampleFactor)) {
            SftMessage(this, SftString(kSftDownSampleUndefined));
            return 0;
        }
        // A trigger that names no channel is only a warning here.
        if (!FATDAMAGEVerifyDialog(m_pItem, m_hWnd))
            return 0;
        SftWarnUndefinedInputs(this, m_pItem);
        // A rate that cannot be set is only a warning; the entry is still accepted.
        if (!FATDAMAGESetRate(m_pItem, nullptr, 0))
            SftMessage(this, SftFormat(4, m_pItem->IDs[0]), kSftWarnCaption);
        return 1;
    }

private:
    void limit(int id, int n) { static_cast<CEdit *>(GetDlgItem(id))->LimitText(n); }
    _fatdamage *m_pParms;
    // Bound to their controls by DoDataExchange.
    CComboBox m_Input, m_Trig, m_Model, m_Units;
    DECLARE_MESSAGE_MAP()
};

// EN_UPDATE on the window edit redraws the rate on every keystroke.
BEGIN_MESSAGE_MAP(CDlgFatDamage, CDlgGenSoftVariant)
ON_EN_UPDATE(IDC_SOFT_PARM, UpdateRate)
ON_CBN_SELCHANGE(IDC_FD_MODEL, OnSelChangeModel)
ON_CBN_SELCHANGE(IDC_SOFT_NODE, OnSelChangeNetNode)
ON_CBN_SELCHANGE(IDC_SOFT_INPUT, OnSelChangeInput)
ON_BN_CLICKED(IDC_FD_SUMTRUE, OnTrigger)
ON_CBN_SELCHANGE(IDC_FD_UNITS, OnSelChangeUnits)
ON_BN_CLICKED(IDC_FD_EDITMODEL, OnEditModel)
END_MESSAGE_MAP()

} // namespace

// Returns 1 after OK, once the spec text has been rebuilt, and 0 on Cancel.
QEM_CAPI int32_t FATDAMAGEConfig(_gensoft *item, CWnd *parent) {
    CDlgFatDamage dlg(parent, item);
    return SftRunConfig(dlg, item, FatDamageSpecText);
}
