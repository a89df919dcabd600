// The peak-valley, peak-valley slice, event slice and message logger dialogs.
#include <stdio.h>
#include <string.h>

#include "datadlg.h"
#include "qemlookup.h"

namespace {

// A label followed by the IDC_DM_DATATYPE combo. dataTypeOf reads this combo, so every template
// whose dialog saves a data type has to include this row.
#define DAT_FLOATS_ROW(label)                                                                                          \
    {IDC_STATIC, AfxCtl::Static, kDatLabel, label, 0, 0, 0, 0, 9},                                                     \
        {IDC_DM_DATATYPE, AfxCtl::ComboBox, kDatList, "", 0, 0, 0, 0, 9}
// The "Units = ?" text is only a placeholder. OnInitDialog passes the channel units to
// showHystLabel. CheckAndSave reads the edit with the same 15 character limit that OnInitDialog
// sets.
#define DAT_HYST_ROW                                                                                                   \
    {IDC_DM_HYSTLABEL, AfxCtl::Static, kDatLabel, "Hysteresis (Units = ?):", 0, 0, 0, 0, 10},                          \
        {IDC_DM_HYST, AfxCtl::Edit, kDatEdit, "", 0, 0, 0, 0, 10}

// The peak-valley layout uses the plain input rows. The slice layout below uses the master rows
// plus the time rows instead.
const AfxDlgItem kPeakValley[] = {
    DAT_NODE_ROWS, DAT_INPUT_ROWS, DAT_TRIGGER_ROWS, DAT_FLOATS_ROW("Floats ---> Data Type"), DAT_HYST_ROW,
    DAT_STORAGE_ROWS, DAT_BUTTONS,
};
const AfxDlgItem kPvSlice[] = {
    DAT_NODE_ROWS, DAT_MASTER_ROWS, DAT_TRIGGER_ROWS, DAT_TIME_ROWS, DAT_FLOATS_ROW("M/S Floats ---> Data Type"),
    DAT_HYST_ROW,  DAT_STORAGE_ROWS, DAT_BUTTONS,
};
// Event slice has no hysteresis row; its own extra item is the IDC_DM_INITSTATE check box read by
// CDlgEventSlice.
const AfxDlgItem kEventSlice[] = {
    DAT_NODE_ROWS,
    DAT_MASTER_ROWS,
    DAT_TRIGGER_ROWS,
    DAT_TIME_ROWS,
    DAT_FLOATS_ROW("M/S Floats ---> Data Type"),
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Control Options"},
    {IDC_DM_INITSTATE, AfxCtl::Button, kDatCheck, "Store Initial State", 0, 0, 0, 0, 11},
    DAT_STORAGE_ROWS,
    DAT_BUTTONS,
};
// The message logger has a single input channel combo and no data type row, so its dialog never
// calls dataTypeOf.
const AfxDlgItem kMessageLogger[] = {
    DAT_NODE_ROWS,
    {IDC_STATIC, AfxCtl::Static, kDatLabel, "Input Channel", 0, 0, 0, 0, 3},
    {IDC_DM_MSGINPUT, AfxCtl::ComboBox, kDatList, "", 0, 0, 0, 0, 3},
    DAT_STORAGE_ROWS,
    DAT_BUTTONS,
};

// The first field of each template is the id that the dialog constructors pass to CDlgDataType:
// 611, 612, 621 and 622.
const AfxDlgTemplate kTemplates[] = {
    {611, "Message Logger Data Mode", 260, 0, "Helv", 8, kMessageLogger, sizeof kMessageLogger / sizeof kMessageLogger[0]},
    {612, "Event Slice Data Mode", 300, 0, "Helv", 8, kEventSlice, sizeof kEventSlice / sizeof kEventSlice[0]},
    {621, "Peak Valley Data Mode", 300, 0, "Helv", 8, kPeakValley, sizeof kPeakValley / sizeof kPeakValley[0]},
    {622, "Peak Valley Slice Data Mode", 300, 0, "Helv", 8, kPvSlice, sizeof kPvSlice / sizeof kPvSlice[0]},
};
// Registration runs during static initialisation of this file, so the templates exist before any
// of the Config entry points below builds a dialog.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// The message of a master also named among the slaves; only informs.
void masterCheck(CWnd *dlg, const _gendata *d) {
    for (int i = 1; i < d->NumInputs; ++i)
        if (strcmp(d->Inputs[i], d->Inputs[0]) == 0)
            DatMessage(dlg, DatFormat(69, d->Inputs[0]), kDatWarnCaption);
}

// With no selection GetCurSel returns CB_ERR, which is stored as -1.
int16_t dataTypeOf(CWnd *dlg) {
    return static_cast<int16_t>(static_cast<CComboBox *>(dlg->GetDlgItem(IDC_DM_DATATYPE))->GetCurSel());
}

// MS_PEKVAL and MS_PVSLICE: one block layout, the slice with master and slaves.
class CDlgPeakValley : public CDlgDataType {
public:
    // Three constructor arguments switch on slice: the slice gets template 622, 1 and 2051, the
    // plain mode gets 621, 0 and 2050. Both modes interpret Params as _ms_pekval.
    CDlgPeakValley(CWnd *parent, _gendata *item, bool slice)
        : CDlgDataType(slice ? 622 : 621, parent, item, slice ? 1 : 0, slice ? 2051 : 2050), m_Slice(slice),
          m_pParms(static_cast<_ms_pekval *>(item->Params)) {}

    BOOL OnInitDialog() override {
        if (!CDlgGenData::OnInitDialog())
            return FALSE;
        ::CenterWindow(m_hWnd);
        // Fills the combo with three names from RC_FloatStoreType and selects the stored DataType.
        fillNames(*static_cast<CComboBox *>(GetDlgItem(IDC_DM_DATATYPE)), RC_FloatStoreType, 3, m_pParms->DataType);
        showStorage(m_pParms->PCMStorage);
        static_cast<CEdit *>(GetDlgItem(IDC_DM_HYST))->LimitText(15);
        char buf[64];
        // "%g" shows, for example, 0.5 as "0.5" and 0.0000001 as "1e-07".
        snprintf(buf, sizeof buf, "%g", static_cast<double>(m_pParms->Hyst));
        SetDlgItemText(IDC_DM_HYST, buf);
        // The slice takes its units from the master Inputs[0] alone. If there are no inputs or the
        // lookup fails, showHystLabel gets nullptr. Otherwise UniformUnitsStr works over all
        // inputs into a buffer that starts empty.
        if (m_Slice) {
            char *units = nullptr;
            const bool have = m_pItem->NumInputs > 0 && GetChanUnits(m_pItem->Inputs[0], m_pShared, &units);
            showHystLabel(have ? units : nullptr);
        } else {
            char units[QEM_UNITS_SIZE + 1] = "";
            UniformUnitsStr(m_pItem->NumInputs, m_pItem->Inputs, m_pShared, units);
            showHystLabel(units);
        }
        return TRUE;
    }

    int CheckAndSave() override {
        if (!CheckCommonFields())
            return 0;
        // Unreadable text becomes -1, so it fails the same negative test as a typed negative
        // value. Zero is accepted.
        if (!QemReadNumber(this, IDC_DM_HYST, 15, "%f", &m_pParms->Hyst))
            m_pParms->Hyst = -1.0f;
        if (m_pParms->Hyst < 0) {
            // On rejection Hyst keeps the rejected value, while DataType and PCMStorage are not
            // yet touched.
            DatMessage(this, DatString(m_Slice ? 49 : 24));
            return 0;
        }
        m_pParms->DataType = dataTypeOf(this);
        m_pParms->PCMStorage = takeStorage();
        // ChanFSVerify gets the newly chosen data type; its result is not checked, so saving goes
        // ahead either way.
        ChanFSVerify(m_hWnd, m_pItem, m_pParms->DataType, 0);
        // masterCheck only warns, so a duplicated master still returns 1.
        if (m_Slice)
            masterCheck(this, m_pItem);
        return 1;
    }

private:
    bool m_Slice;
    _ms_pekval *m_pParms;
};

class CDlgEventSlice : public CDlgDataType {
public:
    CDlgEventSlice(CWnd *parent, _gendata *item)
        : CDlgDataType(612, parent, item, 1, 2058), m_pParms(static_cast<_evslice *>(item->Params)) {}

    BOOL OnInitDialog() override {
        if (!CDlgGenData::OnInitDialog())
            return FALSE;
        ::CenterWindow(m_hWnd);
        fillNames(*static_cast<CComboBox *>(GetDlgItem(IDC_DM_DATATYPE)), RC_FloatStoreType, 3, m_pParms->DataType);
        showStorage(m_pParms->PCMStorage);
        CheckDlgButton(IDC_DM_INITSTATE, m_pParms->StoreInitState ? BST_CHECKED : BST_UNCHECKED);
        return TRUE;
    }

    int CheckAndSave() override {
        if (!CheckCommonFields())
            return 0;
        m_pParms->DataType = dataTypeOf(this);
        m_pParms->PCMStorage = takeStorage();
        m_pParms->StoreInitState = IsDlgButtonChecked(IDC_DM_INITSTATE) ? 1 : 0;
        ChanFSVerify(m_hWnd, m_pItem, m_pParms->DataType, 0);
        // Event slice always has the master/slave layout, so the duplicate master check runs
        // unconditionally.
        masterCheck(this, m_pItem);
        return 1;
    }

private:
    _evslice *m_pParms;
};

class CDlgMessageLogger : public CDlgDataType {
public:
    CDlgMessageLogger(CWnd *parent, _gendata *item)
        : CDlgDataType(611, parent, item, 0, 2057), m_pParms(static_cast<_msglog *>(item->Params)) {}

    BOOL OnInitDialog() override {
        if (!CDlgGenData::OnInitDialog())
            return FALSE;
        ::CenterWindow(m_hWnd);
        // Both storage controls are disabled after showStorage sets them. takeStorage in
        // CheckAndSave therefore reads back the value that was shown.
        showStorage(m_pParms->PCMStorage);
        // The storage is shown, not chosen.
        GetDlgItem(IDC_DM_PCCARD)->EnableWindow(FALSE);
        GetDlgItem(IDC_DM_RAMDISK)->EnableWindow(FALSE);
        return TRUE;
    }

    int CheckAndSave() override {
        if (!CheckCommonFields())
            return 0;
        m_pParms->PCMStorage = takeStorage();
        return 1;
    }

private:
    _msglog *m_pParms;
};

} // namespace

// Each entry point builds its dialog on the stack and returns whatever DatRunConfig returns for it
// with the matching spec text.
QEM_CAPI int32_t MS_PEKVALConfig(_gendata *item, CWnd *parent) {
    CDlgPeakValley dlg(parent, item, false);
    return DatRunConfig(dlg, item, DatServices().PekValSpecText);
}

QEM_CAPI int32_t MS_PVSLICEConfig(_gendata *item, CWnd *parent) {
    CDlgPeakValley dlg(parent, item, true);
    return DatRunConfig(dlg, item, DatServices().PvSliceSpecText);
}

QEM_CAPI int32_t EVSLICEConfig(_gendata *item, CWnd *parent) {
    CDlgEventSlice dlg(parent, item);
    return DatRunConfig(dlg, item, DatServices().EvSliceSpecText);
}

QEM_CAPI int32_t MSGLOGConfig(_gendata *item, CWnd *parent) {
    CDlgMessageLogger dlg(parent, item);
    return DatRunConfig(dlg, item, DatServices().MsgLogSpecText);
}
