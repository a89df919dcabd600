// The time and burst history dialogs: the float storage type, the burst's spans and
// count with the Max Bursts option, and the storage with its DRAM buffering.
#include <stdio.h>

#include "datadlg.h"
#include "format.h"

namespace {

const AfxDlgItem kBurst[] = {
    DAT_NODE_ROWS,
    DAT_INPUT_ROWS,
    DAT_TRIGGER_ROWS,
    {IDC_STATIC, AfxCtl::Static, kDatLabel, "Floats ---> Data Type", 0, 0, 0, 0, 9},
    {IDC_DM_DATATYPE, AfxCtl::ComboBox, kDatList, "", 0, 0, 0, 0, 9},
    {IDC_STATIC, AfxCtl::Static, kDatLabel, "Number of Bursts", 0, 0, 0, 0, 10},
    {IDC_DM_BURSTS, AfxCtl::Edit, kDatEdit, "", 0, 0, 0, 0, 10},
    {IDC_STATIC, AfxCtl::Static, kDatLabel, "Pre Trigger Time (secs)", 0, 0, 0, 0, 11},
    {IDC_DM_PRETRIG, AfxCtl::Edit, kDatEdit, "", 0, 0, 0, 0, 11},
    {IDC_STATIC, AfxCtl::Static, kDatLabel, "Post Trigger Time (secs)", 0, 0, 0, 0, 12},
    {IDC_DM_POSTTRIG, AfxCtl::Edit, kDatEdit, "", 0, 0, 0, 0, 12},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Max Bursts Option"},
    {IDC_DM_MAXBURSTS, AfxCtl::Button, kDatCheck, "Enable Max Bursts Mode", 0, 0, 0, 0, 13},
    {IDC_STATIC, AfxCtl::Static, kDatLabel, "Reference Value = ", 0, 0, 0, 0, 14},
    {IDC_DM_REFVALUE, AfxCtl::Edit, kDatEdit, "", 0, 0, 0, 0, 14},
    DAT_STORAGE_ROWS,
    {IDC_DM_DRAMBUF, AfxCtl::Button, kDatCheck, "DRAM buffering", 0, 0, 0, 0, 19},
    DAT_BUTTONS,
};

const AfxDlgItem kTimeHistory[] = {
    DAT_NODE_ROWS,
    DAT_INPUT_ROWS,
    DAT_TRIGGER_ROWS,
    DAT_TIME_ROWS,
    {IDC_STATIC, AfxCtl::Static, kDatLabel, "Floats ---> Data Type", 0, 0, 0, 0, 9},
    {IDC_DM_DATATYPE, AfxCtl::ComboBox, kDatList, "", 0, 0, 0, 0, 9},
    DAT_STORAGE_ROWS,
    DAT_BUTTONS,
};

// Unlike the main histogram templates, these carry their titles, and the dialogs do not set them.
const AfxDlgTemplate kTemplates[] = {
    {602, "Burst History Data Mode", 300, 0, "Helv", 8, kBurst, sizeof kBurst / sizeof kBurst[0]},
    {620, "Time History Data Mode", 300, 0, "Helv", 8, kTimeHistory, sizeof kTimeHistory / sizeof kTimeHistory[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

class CDlgBurstHistory : public CDlgDataType {
public:
    // Burst history parameters live in a _brshis record.
    CDlgBurstHistory(CWnd *parent, _gendata *item)
        : CDlgDataType(602, parent, item, 0, 2049), m_pParms(static_cast<_brshis *>(item->Params)) {}

    BOOL OnInitDialog() override {
        if (!CDlgGenData::OnInitDialog())
            return FALSE;
        ::CenterWindow(m_hWnd);
        // All four limits match the 15 characters CheckAndSave reads.
        for (int id : {IDC_DM_BURSTS, IDC_DM_PRETRIG, IDC_DM_POSTTRIG, IDC_DM_REFVALUE})
            static_cast<CEdit *>(GetDlgItem(id))->LimitText(15);
        fillNames(*static_cast<CComboBox *>(GetDlgItem(IDC_DM_DATATYPE)), RC_FloatStoreType, 3, m_pParms->DataType);
        SetDlgItemText(IDC_DM_PRETRIG, FormatString("%g", m_pParms->Pretrigger).c_str());
        SetDlgItemText(IDC_DM_POSTTRIG, FormatString("%g", m_pParms->Posttrigger).c_str());
        // A count of 0 leaves the field blank, and CheckAndSave rejects 0, so a new record must be
        // given a count.
        if (m_pParms->Brst != 0) {
            char buf[32];
            snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(m_pParms->Brst));
            SetDlgItemText(IDC_DM_BURSTS, buf);
        }
        // The reference value is shown only with Max Bursts mode on; otherwise its field is
        // disabled.
        if (m_pParms->MaxBurstsMode) {
            CheckDlgButton(IDC_DM_MAXBURSTS, BST_CHECKED);
            SetDlgItemText(IDC_DM_REFVALUE, FormatString("%g", m_pParms->MaxBurstsRefValue).c_str());
        } else {
            GetDlgItem(IDC_DM_REFVALUE)->EnableWindow(FALSE);
        }
        showStorage(m_pParms->PCMStorage);
        // DRAM buffering applies only to PC card storage, and its box is checked when buffering,
        // that is, when direct mode is off.
        GetDlgItem(IDC_DM_DRAMBUF)->EnableWindow(m_pParms->PCMStorage != 0);
        CheckDlgButton(IDC_DM_DRAMBUF, m_pParms->PCMStorage && !m_pParms->PCMDirectMode ? BST_CHECKED : BST_UNCHECKED);
        return TRUE;
    }

    // Handles both storage buttons: choosing the PC card enables the DRAM box and checks it;
    // choosing the RAM disk disables it and keeps its check, which CheckAndSave then ignores.
    void OnStorageClicked() {
        const bool pcm = IsDlgButtonChecked(IDC_DM_PCCARD) != 0;
        GetDlgItem(IDC_DM_DRAMBUF)->EnableWindow(pcm);
        if (pcm)
            CheckDlgButton(IDC_DM_DRAMBUF, BST_CHECKED);
    }

    // Turning the mode on refills the reference value from the record, which is 0 after a save
    // with the mode off; turning it off only disables the field.
    void OnMaxBurstsClicked() {
        const bool on = IsDlgButtonChecked(IDC_DM_MAXBURSTS) != 0;
        GetDlgItem(IDC_DM_REFVALUE)->EnableWindow(on);
        if (on)
            SetDlgItemText(IDC_DM_REFVALUE, FormatString("%g", m_pParms->MaxBurstsRefValue).c_str());
    }

    // Values go into the record as they are read, so the two service checks see them; returns 1
    // only after both pass.
    int CheckAndSave() override {
        if (!CheckCommonFields())
            return 0;
        _brshis *p = m_pParms;
        p->DataType = static_cast<int16_t>(static_cast<CComboBox *>(GetDlgItem(IDC_DM_DATATYPE))->GetCurSel());
        // An unreadable time becomes -1 so the negative test gives the same message; 0 seconds is
        // accepted.
        if (!QemReadNumber(this, IDC_DM_PRETRIG, 15, "%f", &p->Pretrigger))
            p->Pretrigger = -1.0f;
        if (p->Pretrigger < 0) {
            DatMessage(this, DatString(25));
            return 0;
        }
        if (!QemReadNumber(this, IDC_DM_POSTTRIG, 15, "%f", &p->Posttrigger))
            p->Posttrigger = -1.0f;
        if (p->Posttrigger < 0) {
            DatMessage(this, DatString(26));
            return 0;
        }
        // An unreadable count becomes 0 and is rejected with the zero count.
        if (!QemReadNumber(this, IDC_DM_BURSTS, 15, "%lu", &p->Brst))
            p->Brst = 0;
        if (p->Brst == 0) {
            DatMessage(this, DatString(27));
            return 0;
        }
        if (IsDlgButtonChecked(IDC_DM_MAXBURSTS)) {
            p->MaxBurstsMode = 1;
            if (!QemReadNumber(this, IDC_DM_REFVALUE, 15, "%g", &p->MaxBurstsRefValue)) {
                DatMessage(this, DatString(28));
                return 0;
            }
        } else {
            p->MaxBurstsMode = 0;
            p->MaxBurstsRefValue = 0;
        }
        // Max Bursts mode allows at most 250 bursts: 300 with the mode on gives message 29.
        if (p->MaxBurstsMode && p->Brst > 250) {
            DatMessage(this, DatFormat(29, 250));
            return 0;
        }
        if (takeStorage()) {
            p->PCMStorage = 1;
            // Direct mode is the inverse of the DRAM box.
            p->PCMDirectMode = IsDlgButtonChecked(IDC_DM_DRAMBUF) ? 0 : 1;
        } else {
            p->PCMStorage = 0;
            p->PCMDirectMode = 0;
        }
        if (!DatServices().BrsHisPcmCheck(m_hWnd, m_pItem))
            return 0;
        if (!DatServices().BrsHisBurstCheck(m_hWnd, m_pItem))
            return 0;
        // Its result does not change the return value.
        ChanFSVerify(m_hWnd, m_pItem, p->DataType, 0);
        return 1;
    }

private:
    _brshis *m_pParms;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDlgBurstHistory, CDlgDataType)
ON_BN_CLICKED(IDC_DM_PCCARD, OnStorageClicked)
ON_BN_CLICKED(IDC_DM_RAMDISK, OnStorageClicked)
ON_BN_CLICKED(IDC_DM_MAXBURSTS, OnMaxBurstsClicked)
END_MESSAGE_MAP()

class CDlgTimeHistory : public CDlgDataType {
public:
    // Time history parameters live in a _ms_timhis record.
    CDlgTimeHistory(CWnd *parent, _gendata *item)
        : CDlgDataType(620, parent, item, 1, 2048), m_pParms(static_cast<_ms_timhis *>(item->Params)) {}

    BOOL OnInitDialog() override {
        if (!CDlgGenData::OnInitDialog())
            return FALSE;
        ::CenterWindow(m_hWnd);
        fillNames(*static_cast<CComboBox *>(GetDlgItem(IDC_DM_DATATYPE)), RC_FloatStoreType, 3, m_pParms->DataType);
        showStorage(m_pParms->PCMStorage);
        return TRUE;
    }

    int CheckAndSave() override {
        if (!CheckCommonFields())
            return 0;
        m_pParms->DataType = static_cast<int16_t>(static_cast<CComboBox *>(GetDlgItem(IDC_DM_DATATYPE))->GetCurSel());
        m_pParms->PCMStorage = takeStorage();
        ChanFSVerify(m_hWnd, m_pItem, m_pParms->DataType, 0);
        return 1;
    }

private:
    _ms_timhis *m_pParms;
};

} // namespace

// Both entries hand the dialog to DatRunConfig with the kind's spec text function.
QEM_CAPI int32_t BRSHISConfig(_gendata *item, CWnd *parent) {
    CDlgBurstHistory dlg(parent, item);
    return DatRunConfig(dlg, item, DatServices().BrsHisSpecText);
}

QEM_CAPI int32_t MS_TIMHISConfig(_gendata *item, CWnd *parent) {
    CDlgTimeHistory dlg(parent, item);
    return DatRunConfig(dlg, item, DatServices().TimHisSpecText);
}
