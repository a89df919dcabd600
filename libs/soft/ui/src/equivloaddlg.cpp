// The damage equivalent load: one float input, two outputs (the equivalent load and the
// closed cycles), each with its ID, description and full scale, over windows of samples.
#include <stdio.h>
#include <string.h>

#include "qemids.h"
#include "qemlookup.h"
#include "qemutlui.h"
#include "softdlg.h"
#include "format.h"

namespace {

// Ids of the second output's controls, the rate display and the two numeric parameters.
enum : int {
    IDC_EQ_ID2 = 21022,
    IDC_EQ_DESC2 = 21023,
    IDC_EQ_FSMIN2 = 21024,
    IDC_EQ_FSMAX2 = 21025,
    IDC_EQ_RATE = 21026,
    IDC_EQ_SLOPE = 21580,
    IDC_EQ_HYST = 21581,
};

// Template 519 lays out the input row, hysteresis and slope, two output groups, and the window
// size with its derived rate.
const AfxDlgItem kEquivLoad[] = {
    SFT_NODE_ROWS,
    SFT_INPUT_ROWS("Channel ID  Sample Rate", 2),
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Hysteresis", 0, 0, 0, 0, 3},
    {IDC_EQ_HYST, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 3},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Damage Slope", 0, 0, 0, 0, 3},
    {IDC_EQ_SLOPE, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 3},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Equivalent Load Output Channel"},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "ID", 0, 0, 0, 0, 4},
    {IDC_SOFT_ID, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 4},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Description", 0, 0, 0, 0, 5},
    {IDC_SOFT_DESC, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 5},
    SFT_FULLSCALE_LINE_ROWS(6, IDC_SOFT_FSMIN, IDC_SOFT_FSMAX),
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Closed Cycle Output Channel"},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "ID", 0, 0, 0, 0, 7},
    {IDC_EQ_ID2, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 7},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Description", 0, 0, 0, 0, 8},
    {IDC_EQ_DESC2, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 8},
    SFT_FULLSCALE_LINE_ROWS(9, IDC_EQ_FSMIN2, IDC_EQ_FSMAX2),
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Output Sample Rate (based on Window size)"},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Window Samples", 0, 0, 0, 0, 10},
    {IDC_SOFT_PARM, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 10},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "==>>", 0, 0, 0, 0, 10},
    {IDC_EQ_RATE, AfxCtl::Static, kSftLabel, "? Hz", 0, 0, 0, 0, 10},
    // One note, in lines that the dialog's width shows whole.
    SFT_INITIAL_NOTE_ROWS(11),
    SFT_BUTTONS,
};
const AfxDlgTemplate kTemplates[] = {
    {519, "Damage Equivalent Load Computed Channel", 360, 0, "Helv", 8, kEquivLoad,
     sizeof kEquivLoad / sizeof kEquivLoad[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

class CDlgEquivLoad : public CDlgGenSoftVariant {
public:
    CDlgEquivLoad(CWnd *parent, _gensoft *item)
        : CDlgGenSoftVariant(519, parent, item, 1804), m_pParms(static_cast<_equivload *>(item->Parms)) {
        m_pInput = new CComboBox;
    }
    ~CDlgEquivLoad() override { delete m_pInput; }
    void DoDataExchange(CDataExchange *dx) override {
        CDlgGenSoftVariant::DoDataExchange(dx);
        DDX_Control(dx, IDC_SOFT_INPUT, *m_pInput);
    }
    // The second ID is shown only when the item already has two IDs. The second description is
    // always shown from Output2.
    BOOL OnInitDialog() override {
        if (!CDlgGenSoftVariant::OnInitDialog())
            return FALSE;
        limit(IDC_EQ_ID2, 12);
        limit(IDC_EQ_DESC2, 63);
        if (m_pItem->NumIDs > 1)
            SetDlgItemText(IDC_EQ_ID2, m_pItem->IDs[1]);
        SetDlgItemText(IDC_EQ_DESC2, m_pParms->Output2.Description);
        // Every numeric edit accepts at most 15 characters.
        for (int id : {int(IDC_SOFT_FSMIN), int(IDC_SOFT_FSMAX), int(IDC_EQ_FSMIN2), int(IDC_EQ_FSMAX2),
                       int(IDC_EQ_HYST), int(IDC_EQ_SLOPE), int(IDC_SOFT_PARM)})
            limit(id, 15);
        SetDlgItemText(IDC_SOFT_FSMAX, FormatString("%g", m_pItem->FSMax).c_str());
        SetDlgItemText(IDC_SOFT_FSMIN, FormatString("%g", m_pItem->FSMin).c_str());
        SetDlgItemText(IDC_EQ_FSMAX2, FormatString("%g", m_pParms->Output2.FSMax).c_str());
        SetDlgItemText(IDC_EQ_FSMIN2, FormatString("%g", m_pParms->Output2.FSMin).c_str());
        SetDlgItemText(IDC_EQ_HYST, FormatString("%g", m_pParms->Hyst).c_str());
        SetDlgItemText(IDC_EQ_SLOPE, FormatString("%g", m_pParms->Slope).c_str());
        char buf[32];
        snprintf(buf, sizeof buf, "%ld", static_cast<long>(m_pParms->DownSampleFactor));
        SetDlgItemText(IDC_SOFT_PARM, buf);
        FillInputList();
        // The rate label is filled in from the stored window size once the input list is set.
        UpdateRate();
        return TRUE;
    }
    void FillInputList() override { SftFillInputCombo(*m_pInput, m_pItem, {SftFloatOnly}); }
    // The input as the item's one input; quietly, a missing input only fails.
    int TakeInputChannel(bool report) { return SftTakeInput(this, m_pItem, IDC_SOFT_INPUT, report) ? 1 : 0; }
    void OnSelChangeInput() {
        std::string id = SftItemText(this, IDC_SOFT_INPUT, 32);
        id = id.substr(0, id.find_first_of(" \t"));
        char *desc = nullptr;
        // A new input's description is copied to both outputs.
        if (!id.empty() && GetChanDesc(id.c_str(), m_pShared, &desc) && desc != nullptr) {
            SetDlgItemText(IDC_SOFT_DESC, desc);
            SetDlgItemText(IDC_EQ_DESC2, desc);
        }
        float lo = 0.0f, hi = 0.0f;
        // The first output's maximum takes the input's maximum, while its minimum is set to 0
        // whatever the input's own minimum is. The second output's scale is left alone.
        if (!id.empty() && GetChanFS(id.c_str(), m_pShared, &lo, &hi)) {
            SetDlgItemText(IDC_SOFT_FSMAX, FormatString("%g", hi).c_str());
            SetDlgItemText(IDC_SOFT_FSMIN, FormatString("%g", 0.0).c_str());
        }
        UpdateRate();
    }
    // This runs at start, on input change and on every edit of the window size, and shows the
    // output rate through the type's own rate routine.
    void UpdateRate() {
        SftShowWindowRate(this, m_pItem, IDC_EQ_RATE, &m_pParms->DownSampleFactor, EQUIVLOADSetRate);
    }
    int CheckAndSave() override {
        if (!GenSoftNode_OK(m_pItem, m_pNetNode))
            return 0;
        // The item's IDs are replaced by two fresh strings before any check. A failure further on
        // leaves the item holding the typed IDs.
        DeleteChanList(&m_pItem->NumIDs, m_pItem->IDs);
        m_pItem->IDs = static_cast<char **>(calloc(2, sizeof(char *)));
        m_pItem->NumIDs = 2;
        for (int i = 0; i < 2; ++i) {
            m_pItem->IDs[i] = static_cast<char *>(calloc(1, QEM_ID_SIZE));
            snprintf(m_pItem->IDs[i], QEM_ID_SIZE, "%s",
                     SftItemText(this, i == 0 ? int(IDC_SOFT_ID) : int(IDC_EQ_ID2), QEM_ID_MAXLEN).c_str());
        }
        const char *first = m_pItem->IDs[0], *second = m_pItem->IDs[1];
        if (first[0] == '\0' || second[0] == '\0') {
            SftMessage(this, SftString(13));
            return 0;
        }
        if (!ValidIDName(first, 1) || !ValidIDName(second, 1))
            return 0;
        // One channel cannot carry both outputs under one name.
        for (const char *id : {first, second})
            if (ChanIDExists(id, m_pShared) || SoftIDExists(id, m_pShared) || (id == second && !strcmp(first, second))) {
                SftMessage(this, SftString(14));
                return 0;
            }
        if (!TakeInputChannel(true))
            return 0;
        if (!SftReadFullScale(this, IDC_SOFT_FSMIN, IDC_SOFT_FSMAX, &m_pItem->FSMin, &m_pItem->FSMax))
            return 0;
        if (!SftReadFullScale(this, IDC_EQ_FSMIN2, IDC_EQ_FSMAX2, &m_pParms->Output2.FSMin, &m_pParms->Output2.FSMax))
            return 0;
        EQUIVLOADSetInherit(m_pItem);
        snprintf(m_pItem->Description, sizeof m_pItem->Description, "%s", SftItemText(this, IDC_SOFT_DESC, 63).c_str());
        snprintf(m_pParms->Output2.Description, sizeof m_pParms->Output2.Description, "%s",
                 SftItemText(this, IDC_EQ_DESC2, 63).c_str());
        // Hysteresis, slope and window samples are read in that order, and the first one that
        // fails shows its own message.
        if (!readOwn(IDC_EQ_HYST, "%f", &m_pParms->Hyst, kSftHystUndefined) ||
            !readOwn(IDC_EQ_SLOPE, "%f", &m_pParms->Slope, kSftSlopeUndefined) ||
            !readOwn(IDC_SOFT_PARM, "%ld", &m_pParms->DownSampleFactor, kSftDownSampleUndefined))
            return 0;
        // The rate is set from the window size before the type's own check runs.
        EQUIVLOADSetRate(m_pItem, m_hWnd, 1);
        if (!EQUIVLOADVerify(m_pItem, m_hWnd))
            return 0;
        SftWarnUndefinedInputs(this, m_pItem);
        return 1;
    }

private:
    void limit(int id, int n) { static_cast<CEdit *>(GetDlgItem(id))->LimitText(n); }
    // Reads one number from an edit with the given format. On failure it shows the given message
    // and returns false.
    template <class T> bool readOwn(int id, const char *format, T *out, int message) {
        if (QemReadNumber(this, id, 16, format, out))
            return true;
        SftMessage(this, SftString(message));
        return false;
    }
    _equivload *m_pParms;
    CComboBox *m_pInput = nullptr;
    DECLARE_MESSAGE_MAP()
};

// Input selection refreshes the descriptions, full scale and rate, and any edit of the window size
// refreshes the rate.
BEGIN_MESSAGE_MAP(CDlgEquivLoad, CDlgGenSoftVariant)
ON_CBN_SELCHANGE(IDC_SOFT_INPUT, OnSelChangeInput)
ON_EN_UPDATE(IDC_SOFT_PARM, UpdateRate)
END_MESSAGE_MAP()

} // namespace

QEM_CAPI int32_t EQUIVLOADConfig(_gensoft *item, CWnd *parent) {
    CDlgEquivLoad dlg(parent, item);
    return SftRunConfig(dlg, item, EquivLoadSpecText);
}
