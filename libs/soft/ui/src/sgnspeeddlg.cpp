// The directional velocity: a float speed channel signed by a direction channel, float
// or signed 32-bit; an integer direction can be checked for its rollover.
#include <stdio.h>

#include "format.h"
#include "qemids.h"
#include "qemlookup.h"
#include "qemutlui.h"
#include "softdlg.h"

namespace {

// Dialog 517 for the directional velocity. The velocity list offers only float channels, and the
// direction list offers types 32 (float) or 800 (signed 32-bit). A rollover box is enabled only
// while the chosen direction has type 800 and is unchecked for any other type; this state is
// recomputed at init, on a node change and on a direction change. Save reads both channel words
// before replacing the item's input list with those two, velocity first. It then stores rollover
// and full scale, inherits, takes the description and sets the rate. A rate failure only warns,
// but a failed verify stops the save.
enum : int {
    IDC_SS_ROLLOVER = 21012,
    IDC_SS_DIRECTION = 21021,
};

const AfxDlgItem kSgnSpeed[] = {
    SFT_VARIANT_INPUT_ROWS("Velocity Channel ID  Sample Rate"),
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Direction Channel ID  Sample Rate", 0, 0, 0, 0, 5},
    {IDC_SS_DIRECTION, AfxCtl::ComboBox, kSftList, "", 0, 0, 0, 0, 5},
    {IDC_SS_ROLLOVER, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Check for Int32 rollover", 0, 0, 0, 0, 6},
    SFT_FULLSCALE_LINE_ROWS(7, IDC_SOFT_FSMIN, IDC_SOFT_FSMAX),
    SFT_INITIAL_NOTE_ROWS(8),
    SFT_BUTTONS,
};
const AfxDlgTemplate kTemplates[] = {
    {517, "Directional Velocity Computed Channel", 360, 0, "Helv", 8, kSgnSpeed, sizeof kSgnSpeed / sizeof kSgnSpeed[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Keeps only direction channels of type 32 or 800; the other arguments are ignored.
bool direction(int32_t type, int32_t, int32_t, int32_t) { return type == 32 || type == 800; }

class CDlgSgnSpeed : public CDlgGenSoftVariant {
public:
    CDlgSgnSpeed(CWnd *parent, _gensoft *item)
        : CDlgGenSoftVariant(517, parent, item, 1803), m_pParms(static_cast<_sgnspeed *>(item->Parms)) {}
    void DoDataExchange(CDataExchange *dx) override {
        CDlgGenSoftVariant::DoDataExchange(dx);
        DDX_Control(dx, IDC_SOFT_INPUT, m_Velocity);
        DDX_Control(dx, IDC_SS_DIRECTION, m_Direction);
    }
    BOOL OnInitDialog() override {
        if (!CDlgGenSoftVariant::OnInitDialog())
            return FALSE;
        // Both full-scale edits take at most 15 characters.
        for (int id : {int(IDC_SOFT_FSMIN), int(IDC_SOFT_FSMAX)})
            static_cast<CEdit *>(GetDlgItem(id))->LimitText(15);
        SetDlgItemText(IDC_SOFT_FSMAX, FormatString("%g", m_pItem->FSMax).c_str());
        SetDlgItemText(IDC_SOFT_FSMIN, FormatString("%g", m_pItem->FSMin).c_str());
        FillInputList();
        FillDirectionList();
        // The stored flag is shown first and may be cleared just below by OnSelChangeDirection.
        if (m_pParms->ChkRollover)
            CheckDlgButton(IDC_SS_ROLLOVER, BST_CHECKED);
        // Runs once at init so the box's enabled state matches the stored direction; if that
        // direction is not type 800, the box is unchecked.
        OnSelChangeDirection();
        return TRUE;
    }
    int CheckAndSave() override {
        if (!CheckNodeAndID())
            return 0;
        std::string velocity, dir;
        // Both words are read before the old list is freed, so a failed read leaves the stored
        // inputs untouched.
        if (!SftInputWord(this, IDC_SOFT_INPUT, &velocity) || !SftInputWord(this, IDC_SS_DIRECTION, &dir))
            return 0;
        // The old list is freed and its pointer nulled before MakeChanList builds the new one.
        DeleteChanList(&m_pItem->NumInputChs, m_pItem->InputChIDs);
        m_pItem->InputChIDs = nullptr;
        std::string both = velocity + " " + dir;
        // Builds the list from text such as "V1 D1" with an expected count of 2, so index 0 is the
        // velocity and index 1 the direction.
        if (!MakeChanList(2, both.data(), &m_pItem->NumInputChs, &m_pItem->InputChIDs))
            return 0;
        m_pParms->ChkRollover = IsDlgButtonChecked(IDC_SS_ROLLOVER) == BST_CHECKED ? 1 : 0;
        if (!SftReadFullScale(this, IDC_SOFT_FSMIN, IDC_SOFT_FSMAX, &m_pItem->FSMin, &m_pItem->FSMax))
            return 0;
        SGNSPEEDSetInherit(m_pItem);
        snprintf(m_pItem->Description, sizeof m_pItem->Description, "%s", SftItemText(this, IDC_SOFT_DESC, 63).c_str());
        ValidString(m_pItem->Description, 0);
        // A rate failure only shows warning 3 with the item's first ID; the save continues to
        // verification.
        if (!SGNSPEEDSetRate(m_pItem, m_hWnd, 0))
            SftMessage(this, SftFormat(3, m_pItem->IDs[0]), kSftWarnCaption);
        if (!SGNSPEEDVerify(m_pItem, m_hWnd))
            return 0;
        SftWarnUndefinedInputs(this, m_pItem);
        return 1;
    }
    void FillInputList() override { SftFillInputCombo(m_Velocity, m_pItem, {SftFloatOnly}); }
    virtual void FillDirectionList() { SftFillInputCombo(m_Direction, m_pItem, {direction}, 1); }
    // The direction list is refilled only when the base handler actually changed the node name,
    // compared before and after.
    void OnSelChangeNetNode() {
        const std::string before = m_pItem->NodeName;
        CDlgGenSoftVariant::OnSelChangeNetNode();
        if (before == m_pItem->NodeName)
            return;
        FillDirectionList();
        OnSelChangeDirection();
    }
    void OnSelChangeVelocity() {
        SftDescribeFromInput(this, m_pShared);
        // A signed speed runs either way up to the speed's maximum.
        SftFullScaleFromInput(this, m_pShared, true);
    }
    void OnSelChangeDirection() {
        const std::string id = SftFirstWord(SftItemText(this, IDC_SS_DIRECTION, 32));
        int32_t type = 0;
        // An empty selection or an unknown type leaves the box as it was.
        if (id.empty() || !GetChanDataType(id.c_str(), m_pShared, &type))
            return;
        // Only a signed 32-bit direction can roll over.
        if (type != 800)
            CheckDlgButton(IDC_SS_ROLLOVER, BST_UNCHECKED);
        GetDlgItem(IDC_SS_ROLLOVER)->EnableWindow(type == 800);
    }

private:
    _sgnspeed *m_pParms;
    CComboBox m_Velocity, m_Direction;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDlgSgnSpeed, CDlgGenSoftVariant)
ON_CBN_SELCHANGE(IDC_SOFT_NODE, OnSelChangeNetNode)
ON_CBN_SELCHANGE(IDC_SOFT_INPUT, OnSelChangeVelocity)
ON_CBN_SELCHANGE(IDC_SS_DIRECTION, OnSelChangeDirection)
END_MESSAGE_MAP()

} // namespace

QEM_CAPI int32_t SGNSPEEDConfig(_gensoft *item, CWnd *parent) {
    CDlgSgnSpeed dlg(parent, item);
    return SftRunConfig(dlg, item, SgnSpeedSpecText);
}
