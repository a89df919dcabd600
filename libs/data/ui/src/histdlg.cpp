// The histogram types (peak-valley matrix, rainflow, time at level in one and in up to
// six dimensions): their main dialogs, the dialog sequence of their entries, and the
// "Histogram Bounds" and "Edit Histogram Limits" dialogs of evenly divided bins.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "datadlg.h"
#include "format.h"
#include "qemlookup.h"

namespace {

// The label and its control share the last value, 9 for the bin count and 10 for the bin type, the
// way every label and control pair in these tables does; DAT_ACCUM_ROW uses 19.
#define DAT_HIST_ROWS                                                                                                  \
    {IDC_STATIC, AfxCtl::Static, kDatLabel, "Number of Bins", 0, 0, 0, 0, 9},                                          \
        {IDC_DM_NUMBINS, AfxCtl::Edit, kDatEdit, "", 0, 0, 0, 0, 9},                                                   \
        {IDC_STATIC, AfxCtl::Static, kDatLabel, "Bin Type", 0, 0, 0, 0, 10},                                           \
        {IDC_DM_BINTYPE, AfxCtl::ComboBox, kDatList, "", 0, 0, 0, 0, 10}
#define DAT_ACCUM_ROW                                                                                                  \
    {IDC_DM_ACCUMULATE, AfxCtl::Button, kDatCheck, "Histogram accumulates across all Test Runs", 0, 0, 0, 0, 19}

const AfxDlgItem kCycle[] = {
    DAT_NODE_ROWS,
    DAT_INPUT_ROWS,
    DAT_TRIGGER_ROWS,
    DAT_HIST_ROWS,
    {IDC_DM_HYSTLABEL, AfxCtl::Static, kDatLabel, "Hysteresis (Units = ?):", 0, 0, 0, 0, 11},
    {IDC_DM_HYST, AfxCtl::Edit, kDatEdit, "", 0, 0, 0, 0, 11},
    {IDC_STATIC, AfxCtl::Static, kDatLabel, "Mode", 0, 0, 0, 0, 12},
    {IDC_DM_MODE, AfxCtl::ComboBox, kDatList, "", 0, 0, 0, 0, 12},
    DAT_STORAGE_ROWS,
    DAT_ACCUM_ROW,
    DAT_BUTTONS,
};
// The same rows as kCycle without hysteresis and mode; template 601 uses it for both time at level
// variants.
const AfxDlgItem kLevel[] = {
    DAT_NODE_ROWS, DAT_INPUT_ROWS, DAT_TRIGGER_ROWS, DAT_HIST_ROWS, DAT_STORAGE_ROWS, DAT_ACCUM_ROW, DAT_BUTTONS,
};

// The header list has no LBS_NOTIFY, scroll bar or tab stop, so it only shows the column captions;
// both styles use LBS_USETABSTOPS so the tab-separated text lines up on the stops DatSetTabStops
// sets.
constexpr DWORD kHeaderStyle = LBS_USETABSTOPS | LBS_NOINTEGRALHEIGHT | WS_BORDER;
// LBS_NOTIFY makes the list send the double-click notification that the message map routes to
// OnEditBounds.
constexpr DWORD kTableStyle = LBS_NOTIFY | LBS_USETABSTOPS | WS_VSCROLL | WS_BORDER | WS_TABSTOP;

// Positions are in dialog units and fit the template size: 7 + 286 + 7 gives the width 300, and
// the buttons at 126 with height 14 plus a margin of 7 give the height 147.
const AfxDlgItem kBounds[] = {
    {IDC_DM_HEADER, AfxCtl::ListBox, kHeaderStyle, "", 7, 7, 286, 18},
    {IDC_HB_LIST, AfxCtl::ListBox, kTableStyle, "", 7, 26, 286, 94},
    {IDC_HB_EDIT, AfxCtl::Button, kDatPush, "&Edit", 7, 126, 50, 14},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 175, 126, 50, 14},
    {IDCANCEL, AfxCtl::Button, kDatPush, "Cancel", 243, 126, 50, 14},
};
const AfxDlgItem kLimits[] = {
    {IDC_STATIC, AfxCtl::Static, kDatLabel, "Input Channel", 0, 0, 0, 0, 1},
    {IDC_HL_ID, AfxCtl::Edit, kDatEdit | ES_READONLY, "", 0, 0, 0, 0, 1},
    {IDC_STATIC, AfxCtl::Static, kDatLabel, "Units", 0, 0, 0, 0, 2},
    {IDC_HL_UNITS, AfxCtl::Edit, kDatEdit | ES_READONLY, "", 0, 0, 0, 0, 2},
    {IDC_STATIC, AfxCtl::Static, kDatLabel, "Lower Limit", 0, 0, 0, 0, 3},
    {IDC_HL_LOWER, AfxCtl::Edit, kDatEdit, "", 0, 0, 0, 0, 3},
    {IDC_STATIC, AfxCtl::Static, kDatLabel, "Upper Limit", 0, 0, 0, 0, 4},
    {IDC_HL_UPPER, AfxCtl::Edit, kDatEdit, "", 0, 0, 0, 0, 4},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 0, 0, 0, 0, 20},
    {IDCANCEL, AfxCtl::Button, kDatPush, "Cancel", 0, 0, 0, 0, 20},
};

// The ids match the first argument of each dialog's constructor; 601 and 604 have empty titles,
// and their OnInitDialog sets the title for the variant shown.
const AfxDlgTemplate kTemplates[] = {
    {601, "", 300, 0, "Helv", 8, kLevel, sizeof kLevel / sizeof kLevel[0]},
    {604, "", 300, 0, "Helv", 8, kCycle, sizeof kCycle / sizeof kCycle[0]},
    {605, "Histogram Bounds", 300, 147, "Helv", 8, kBounds, sizeof kBounds / sizeof kBounds[0]},
    {606, "Edit Histogram Limits", 200, 0, "Helv", 8, kLimits, sizeof kLimits / sizeof kLimits[0]},
};
// Runs during static initialisation of this file, so the templates are registered before any
// Config function can build a dialog; the name and kTemplates sit in an anonymous namespace and do
// not clash with the same names in other files.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// The cast is unchecked, so id must name a combo box.
CComboBox *combo(CWnd *dlg, int id) { return static_cast<CComboBox *>(dlg->GetDlgItem(id)); }

// ---------------------------------------------------------------------------------
// The main dialogs.

// PVMATR and RANFLW (604).
class CDlgCycleHist : public CDlgDataType {
public:
    // PVMATR and RANFLW both keep their parameters in a _ranflw record, which shapeOf reads the
    // same way for both.
    CDlgCycleHist(CWnd *parent, _gendata *item, bool rainflow)
        : CDlgDataType(604, parent, item, 0, rainflow ? 2053 : 2052), m_Rainflow(rainflow),
          m_pParms(static_cast<_ranflw *>(item->Params)) {}

    BOOL OnInitDialog() override {
        if (!CDlgGenData::OnInitDialog())
            return FALSE;
        ::CenterWindow(m_hWnd);
        SetWindowText(m_Rainflow ? "Rainflow Data Mode" : "Peak Valley Matrix Data Mode");
        // Both limits match the 15 characters CheckAndSave passes to QemReadNumber.
        static_cast<CEdit *>(GetDlgItem(IDC_DM_NUMBINS))->LimitText(15);
        static_cast<CEdit *>(GetDlgItem(IDC_DM_HYST))->LimitText(15);
        char buf[32];
        snprintf(buf, sizeof buf, "%ld", static_cast<long>(m_pParms->NumBins));
        SetDlgItemText(IDC_DM_NUMBINS, buf);
        fillNames(*combo(this, IDC_DM_BINTYPE), RC_BinType, 2, m_pParms->BinType);
        SetDlgItemText(IDC_DM_HYST, FormatString("%g", m_pParms->Hyst).c_str());
        // Initialised empty, so showHystLabel gets a terminated string even if UniformUnitsStr
        // writes nothing.
        char units[QEM_UNITS_SIZE + 1] = "";
        UniformUnitsStr(m_pItem->NumInputs, m_pItem->Inputs, m_pShared, units);
        showHystLabel(units);
        // Mode index 0 is the one shapeOf turns into a two-dimensional matrix; indexes 1 and 2
        // give one dimension.
        fillNames(*combo(this, IDC_DM_MODE), RC_HistMode, 3, m_pParms->Mode);
        showStorage(m_pParms->PCMStorage);
        CheckDlgButton(IDC_DM_ACCUMULATE, m_pParms->AccumulateRuns ? BST_CHECKED : BST_UNCHECKED);
        return TRUE;
    }

    // Each value is written into the record as soon as it is read, so the bin check service and
    // GenHistVerify see the new values through m_pItem; when a later check fails, the values
    // already written stay in the record. Returns 1 only after every check passes.
    int CheckAndSave() override {
        if (!CheckCommonFields())
            return 0;
        _ranflw *p = m_pParms;
        p->Mode = static_cast<int16_t>(combo(this, IDC_DM_MODE)->GetCurSel());
        if (!QemReadNumber(this, IDC_DM_NUMBINS, 15, "%ld", &p->NumBins)) {
            DatMessage(this, DatString(48));
            return 0;
        }
        p->BinType = static_cast<int16_t>(combo(this, IDC_DM_BINTYPE)->GetCurSel());
        // The count check for the variant shown runs after NumBins and BinType are stored, since
        // it reads them from the record.
        const auto check = m_Rainflow ? DatServices().RanflwCheckBins : DatServices().PvmatrCheckBins;
        if (!check(m_hWnd, m_pItem))
            return 0;
        // An unreadable entry becomes -1 so the single negative test below rejects it with the
        // same message as a negative value; 0 is accepted.
        if (!QemReadNumber(this, IDC_DM_HYST, 15, "%f", &p->Hyst))
            p->Hyst = -1.0f;
        if (p->Hyst < 0) {
            DatMessage(this, DatString(49));
            return 0;
        }
        // The last argument is 1 for rainflow and 0 for the peak-valley matrix; the time at level
        // checks pass 1.
        if (!GenHistVerify(m_hWnd, m_pItem, p->BinType, m_Rainflow ? 1 : 0))
            return 0;
        p->PCMStorage = takeStorage();
        p->AccumulateRuns = IsDlgButtonChecked(IDC_DM_ACCUMULATE) ? 1 : 0;
        return GenHistAccumVerify(m_hWnd, m_pItem, p->PCMStorage, p->AccumulateRuns) ? 1 : 0;
    }

private:
    bool m_Rainflow;
    _ranflw *m_pParms;
};

// Reads up to six counts, one after another, blanks, commas or semicolons between them:
// a text with anything but counts there (a count the field cannot hold is not one) reads
// none, so that the person is asked for the counts again.
int readCounts(const std::string &text, int32_t *counts) {
    // A copy, so commas and semicolons can become blanks: "10, 20;30" reads as the three counts
    // 10, 20 and 30.
    std::string t = text;
    for (char &c : t)
        if (c == ',' || c == ';')
            c = ' ';
    int n = 0;
    const char *p = t.c_str();
    // At most TIMLEV_MAXDIMS counts are read; anything after the last of them is left unread, so
    // checkMulti sees the full count and compares that with its input count.
    while (n < TIMLEV_MAXDIMS) {
        while (*p == ' ' || *p == '\t' || *p == '\n')
            ++p;
        // Empty or all-blank text ends here and returns 0.
        if (*p == '\0')
            break;
        const char *end = p + strcspn(p, " \t\n");
        char *past = nullptr;
        // The token is a base-10 integer only if strtoll stops exactly at its end: "12x" stops at
        // the x and "1.5" at the point, and either makes the whole text read none.
        strtoll(p, &past, 10);
        // Counts before a bad token have already been overwritten when 0 is returned.
        if (past != end || !QemReadNumber(std::string(p, static_cast<size_t>(end - p)).c_str(), "%ld", &counts[n]))
            return 0;
        ++n;
        p = end;
    }
    return n;
}

// TAL_1D and TIMLEV (601).
class CDlgTimeAtLevel : public CDlgDataType {
public:
    // TIMLEV keeps its parameters in a _timlev record with a count per dimension, TAL_1D in a
    // _tal_1d record with one count.
    CDlgTimeAtLevel(CWnd *parent, _gendata *item, bool multi)
        : CDlgDataType(601, parent, item, 0, multi ? 2054 : 2055), m_Multi(multi) {}

    BOOL OnInitDialog() override {
        if (!CDlgGenData::OnInitDialog())
            return FALSE;
        ::CenterWindow(m_hWnd);
        SetWindowText(m_Multi ? "Multi-Dimensional Time at Level Data Mode" : "Time at Level (1D) Data Mode");
        int16_t binType = 0;
        int32_t pcm = 0, accumulate = 0;
        std::string bins;
        if (m_Multi) {
            const _timlev *p = static_cast<const _timlev *>(m_pItem->Params);
            // 31 characters, the same limit checkMulti passes to DatItemText.
            static_cast<CEdit *>(GetDlgItem(IDC_DM_NUMBINS))->LimitText(31);
            // Each count is followed by a blank, e.g. "8 10 12 " for three inputs; readCounts
            // skips the trailing blank.
            for (int i = 0; i < m_pItem->NumInputs && i < TIMLEV_MAXDIMS; ++i)
                bins += FormatString("%ld ", static_cast<long>(p->NumBins[i]));
            binType = p->BinType;
            pcm = p->PCMStorage;
            accumulate = p->AccumulateRuns;
        } else {
            const _tal_1d *p = static_cast<const _tal_1d *>(m_pItem->Params);
            static_cast<CEdit *>(GetDlgItem(IDC_DM_NUMBINS))->LimitText(15);
            bins = FormatString("%ld", static_cast<long>(p->NumBins));
            binType = p->BinType;
            pcm = p->PCMStorage;
            accumulate = p->AccumulateRuns;
        }
        SetDlgItemText(IDC_DM_NUMBINS, bins.c_str());
        fillNames(*combo(this, IDC_DM_BINTYPE), RC_BinType, 2, binType);
        showStorage(pcm);
        CheckDlgButton(IDC_DM_ACCUMULATE, accumulate ? BST_CHECKED : BST_UNCHECKED);
        return TRUE;
    }

    int CheckAndSave() override { return m_Multi ? checkMulti() : checkOne(); }

private:
    int checkOne() {
        if (!CheckCommonFields())
            return 0;
        _tal_1d *p = static_cast<_tal_1d *>(m_pItem->Params);
        if (!QemReadNumber(this, IDC_DM_NUMBINS, 15, "%ld", &p->NumBins)) {
            DatMessage(this, DatString(48));
            return 0;
        }
        p->BinType = static_cast<int16_t>(combo(this, IDC_DM_BINTYPE)->GetCurSel());
        if (!DatServices().Tal1dCheckBins(m_hWnd, m_pItem))
            return 0;
        if (!GenHistVerify(m_hWnd, m_pItem, p->BinType, 1))
            return 0;
        p->PCMStorage = takeStorage();
        p->AccumulateRuns = IsDlgButtonChecked(IDC_DM_ACCUMULATE) ? 1 : 0;
        return GenHistAccumVerify(m_hWnd, m_pItem, p->PCMStorage, p->AccumulateRuns) ? 1 : 0;
    }

    int checkMulti() {
        if (!CheckCommonFields())
            return 0;
        _timlev *p = static_cast<_timlev *>(m_pItem->Params);
        // Tested before the counts are read, so too many inputs is reported with message 54 rather
        // than as a count mismatch, since readCounts cannot return more than TIMLEV_MAXDIMS.
        if (m_pItem->NumInputs > TIMLEV_MAXDIMS) {
            DatMessage(this, DatFormat(54, TIMLEV_MAXDIMS));
            return 0;
        }
        p->BinType = static_cast<int16_t>(combo(this, IDC_DM_BINTYPE)->GetCurSel());
        const int read = readCounts(DatItemText(this, IDC_DM_NUMBINS, 31), p->NumBins);
        // The text must give exactly one count per input: with three inputs, "8 10" reads 2 and is
        // rejected.
        if (read != m_pItem->NumInputs) {
            DatMessage(this, DatFormat(55, m_pItem->NumInputs));
            return 0;
        }
        if (!DatServices().TimlevCheckBins(m_hWnd, m_pItem))
            return 0;
        if (!GenHistVerify(m_hWnd, m_pItem, p->BinType, 1))
            return 0;
        p->PCMStorage = takeStorage();
        p->AccumulateRuns = IsDlgButtonChecked(IDC_DM_ACCUMULATE) ? 1 : 0;
        if (!GenHistAccumVerify(m_hWnd, m_pItem, p->PCMStorage, p->AccumulateRuns))
            return 0;
        // Only this variant runs the data type check, after the storage and accumulation checks.
        return DatServices().TimlevSameDataType(m_hWnd, m_pItem, 1) ? 1 : 0;
    }

    bool m_Multi;
};

// ---------------------------------------------------------------------------------
// The dialog sequence.

// What the sequence needs of a histogram record, read afresh after each main dialog.
struct Shape {
    // Per-input lower and upper bounds, edited when the bin type is 0.
    GenHistBounds *bounds = nullptr;
    // One edge array per dimension; runHistogram copies numBins[i] + 1 floats into and out of each
    // one that is not null.
    float **edges = nullptr;
    // How many edge arrays the record owns, passed to GenHistInitUBB and GenUDBHistDestroy: 2 for
    // the cycle kinds, 1 for TAL_1D, TIMLEV_MAXDIMS for TIMLEV.
    int arrays = 0;
    // Dimensions edited in the bin dialog, at most TIMLEV_MAXDIMS.
    int dims = 0;
    // 4 for kinds without a mode; the cycle kinds use their Mode plus 1, and hintsOf turns modes 1
    // and 2 into ranges.
    int mode = 4;
    int16_t binType = 0;
    int32_t numBins[TIMLEV_MAXDIMS] = {};
    // Set only for TIMLEV, where dimension i is input i, so hints come per input and the bin
    // dialog gets the input names.
    bool labelled = false;
};

Shape shapeOf(_gendata *d) {
    Shape s;
    // Any kind other than the three named is read as a _timlev record.
    switch (d->Kind) {
    case DM_PVMATR:
    case DM_RANFLW: {
        _ranflw *p = static_cast<_ranflw *>(d->Params);
        s.bounds = p->bounds;
        s.edges = p->edges;
        s.arrays = 2;
        // Mode 0 is the two-dimensional matrix with the same count on both axes; modes 1 and 2
        // have one axis, though numBins[1] is filled either way.
        s.dims = p->Mode == 0 ? 2 : 1;
        s.mode = p->Mode + 1;
        s.binType = p->BinType;
        s.numBins[0] = s.numBins[1] = p->NumBins;
        break;
    }
    case DM_TAL_1D: {
        _tal_1d *p = static_cast<_tal_1d *>(d->Params);
        s.bounds = p->bounds;
        s.edges = p->edges;
        s.arrays = 1;
        s.dims = 1;
        s.binType = p->BinType;
        s.numBins[0] = p->NumBins;
        break;
    }
    default: {
        _timlev *p = static_cast<_timlev *>(d->Params);
        s.bounds = p->bounds;
        s.edges = p->edges;
        s.arrays = TIMLEV_MAXDIMS;
        // One dimension per input, cut to TIMLEV_MAXDIMS.
        s.dims = d->NumInputs < TIMLEV_MAXDIMS ? d->NumInputs : TIMLEV_MAXDIMS;
        s.binType = p->BinType;
        for (int i = 0; i < TIMLEV_MAXDIMS; ++i)
            s.numBins[i] = p->NumBins[i];
        s.labelled = true;
        break;
    }
    }
    return s;
}

// The full-scale hints of each dimension for the default bin sizes.
void hintsOf(_gendata *d, const Shape &s, float *lower, float *upper) {
    // Each dimension takes the full scale of its own input; a failed lookup gives 0 to 0 for that
    // dimension.
    if (s.labelled) {
        for (int i = 0; i < s.dims; ++i)
            if (!GetChanFS(d->Inputs[i], d->Shared, &lower[i], &upper[i]))
                lower[i] = upper[i] = 0.0f;
        return;
    }
    float lo = 0.0f, hi = 0.0f;
    // The other kinds take the full scale of the first input that has one, and 0 to 0 when none
    // does; the reset after each failure keeps a failed call's output out of the result.
    for (int i = 0; i < d->NumInputs; ++i)
        if (GetChanFS(d->Inputs[i], d->Shared, &lo, &hi))
            break;
        else
            lo = hi = 0.0f;
    for (int i = 0; i < s.dims; ++i) {
        // Range dimensions span 0 to the full-scale width: with full scale -10 to 10, mode 1 gives
        // dimension 0 a hint of 0 to 20 and dimension 1 -10 to 10, mode 2 gives 0 to 20, and modes
        // 3 and 4 give -10 to 10.
        const bool range = (s.mode == 1 && i == 0) || s.mode == 2;
        lower[i] = range ? 0.0f : lo;
        upper[i] = range ? hi - lo : hi;
    }
}

// Runs the main dialog of a kind and then the bin editor its bin type calls for, going back to the
// main dialog when that editor is cancelled; returns 1 and calls specText only when both end with
// OK, and 0 when the main dialog is cancelled. Args go to the Dialog constructor.
template <class Dialog, class... Args>
int32_t runHistogram(_gendata *d, CWnd *parent, void (*specText)(_gendata *), Args... args) {
    Shape s = shapeOf(d);
    GenHistRBD *saved = nullptr;
    // saved is made once before any dialog and freed after the loop on every exit, so each pass
    // hands the same one to GenHistSetRBD.
    GenHistCreateRBD(d, s.bounds, &saved);
    int32_t lengths[TIMLEV_MAXDIMS] = {};
    // lengths is filled here and passed to GenHistSetUBB on every later pass.
    GenHistInitUBB(s.arrays, static_cast<int16_t>(s.dims), s.numBins, s.edges, lengths);
    int32_t result = 0;
    for (;;) {
        {
            // The inner scope destroys the main dialog before a follow-on dialog opens.
            Dialog main(parent, d, args...);
            if (main.DoModal() != IDOK)
                break;
        }
        // Read again because the main dialog may have changed the bin type, counts or mode.
        s = shapeOf(d);
        // Bin type 0 edits per-input bounds; the edge arrays are not used on that path and are
        // freed once it ends with OK.
        if (s.binType == 0) {
            GenHistSetRBD(d, saved, s.bounds);
            if (DatRunHistBounds(parent, d, s.bounds) != IDOK)
                continue;
            GenUDBHistDestroy(static_cast<int16_t>(s.arrays), s.edges);
            result = 1;
            break;
        }
        // The edge arrays take the counts from this pass before they are copied with numBins[i] +
        // 1 floats each.
        GenHistSetUBB(static_cast<int16_t>(s.dims), s.numBins, s.edges, lengths);
        std::vector<float *> work(static_cast<size_t>(s.dims), nullptr);
        for (int i = 0; i < s.dims; ++i) {
            // n bins have n + 1 edges: 10 bins give 11 floats, left zero by calloc where no edge
            // array exists yet.
            const size_t n = static_cast<size_t>(s.numBins[i]) + 1;
            work[static_cast<size_t>(i)] = static_cast<float *>(calloc(n, sizeof(float)));
            if (s.edges[i] != nullptr)
                memcpy(work[static_cast<size_t>(i)], s.edges[i], n * sizeof(float));
        }
        float lower[TIMLEV_MAXDIMS] = {}, upper[TIMLEV_MAXDIMS] = {};
        hintsOf(d, s, lower, upper);
        // The bin dialog works on the copies, so a Cancel leaves s.edges as they were; edges go
        // back only on OK and only into arrays that exist.
        const int r = DatRunUserBins(parent, d->Shared, s.labelled ? d->Inputs : nullptr, s.mode, s.dims, s.numBins,
                                     work.data(), lower, upper);
        for (int i = 0; i < s.dims; ++i) {
            if (r == IDOK && s.edges[i] != nullptr)
                memcpy(s.edges[i], work[static_cast<size_t>(i)],
                       (static_cast<size_t>(s.numBins[i]) + 1) * sizeof(float));
            free(work[static_cast<size_t>(i)]);
        }
        // A Cancel in the bin dialog falls through to the next pass and reopens the main dialog.
        if (r == IDOK) {
            // Saving the record takes a bound pair per input, so the bounds follow the
            // input list on this path too.
            GenHistSetRBD(d, saved, s.bounds);
            result = 1;
            break;
        }
    }
    GenHistDestroyRBD(&saved);
    if (result)
        specText(d);
    return result;
}

// ---------------------------------------------------------------------------------
// "Edit Histogram Limits" (606).

class CDlgHistLimits : public CDialog {
public:
    // Pointers to the caller's values; CheckLimits writes into them while reading, so OnEditBounds
    // passes copies and commits them only on OK.
    struct Parms {
        const char *id;
        float *lower;
        float *upper;
    };
    // A null units pointer becomes an empty string.
    CDlgHistLimits(CWnd *parent, Parms *parms, const char *units)
        : CDialog(606, parent), m_pParms(parms), m_Units(units != nullptr ? units : "") {}

    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        static_cast<CEdit *>(GetDlgItem(IDC_HL_LOWER))->LimitText(15);
        static_cast<CEdit *>(GetDlgItem(IDC_HL_UPPER))->LimitText(15);
        SetDlgItemText(IDC_HL_ID, m_pParms->id);
        SetDlgItemText(IDC_HL_UNITS, m_Units.c_str());
        SetDlgItemText(IDC_HL_LOWER, FormatString("%g", *m_pParms->lower).c_str());
        SetDlgItemText(IDC_HL_UPPER, FormatString("%g", *m_pParms->upper).c_str());
        return TRUE;
    }
    // Reads the upper limit first, then the lower, and requires lower strictly below upper, so 5
    // and 5 are rejected; a failure after the upper read leaves that value in *upper.
    virtual int CheckLimits() {
        if (!QemReadNumber(this, IDC_HL_UPPER, 15, "%f", m_pParms->upper)) {
            DatMessage(this, DatString(78));
            return 0;
        }
        if (!QemReadNumber(this, IDC_HL_LOWER, 15, "%f", m_pParms->lower)) {
            DatMessage(this, DatString(79));
            return 0;
        }
        if (*m_pParms->lower >= *m_pParms->upper) {
            DatMessage(this, DatString(34));
            return 0;
        }
        return 1;
    }
    // Ends the dialog only when the limits pass, so the user stays on it to correct the entry.
    void OnOK() override {
        if (CheckLimits())
            EndDialog(IDOK);
    }

private:
    Parms *m_pParms;
    std::string m_Units;
};

// "Histogram Bounds" (605).
class CDlgHistBounds : public CDialog {
public:
    // The controls and brush live on the heap and are freed in the destructor; the header is built
    // around the list it captions.
    CDlgHistBounds(CWnd *parent, _gendata *item, GenHistBounds *bounds)
        : CDialog(605, parent), m_pItem(item), m_pBounds(bounds) {
        m_pBrush = new CBrush(GetSysColor(COLOR_BTNFACE));
        m_pList = new CListBox;
        m_pHeader = new CResTabCaption(m_pList);
        m_pEdit = new CButton;
    }
    ~CDlgHistBounds() override {
        delete m_pBrush;
        delete m_pList;
        delete m_pHeader;
        delete m_pEdit;
    }
    // The controls attach to their windows on the first exchange, which CDialog::OnInitDialog
    // runs, so OnInitDialog calls it before touching the lists.
    void DoDataExchange(CDataExchange *dx) override {
        CDialog::DoDataExchange(dx);
        DDX_Control(dx, IDC_HB_LIST, *m_pList);
        DDX_Control(dx, IDC_DM_HEADER, *m_pHeader);
        DDX_Control(dx, IDC_HB_EDIT, *m_pEdit);
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        // Three stops at 30, 50 and 70 percent of the list width give four columns: input, lower,
        // upper and units.
        static const double kShares[] = {0.3, 0.5, 0.7};
        DatSetTabStops(this, *m_pList, *m_pHeader, kShares, 3);
        m_pHeader->AddString(DatString(77));
        FillBoundsList();
        return TRUE;
    }
    // One row per input, name, lower, upper and units separated by tabs, where Lower[i] and
    // Upper[i] belong to input i; the old selection is restored, or row 0 when there was none.
    virtual void FillBoundsList() {
        const int keep = m_pList->GetCurSel();
        m_pList->ResetContent();
        m_pList->SetRedraw(FALSE);
        for (int i = 0; i < m_pItem->NumInputs; ++i) {
            char *units = nullptr;
            // Units stay blank when the lookup fails or gives null.
            const bool have = GetChanUnits(m_pItem->Inputs[i], m_pItem->Shared, &units) && units != nullptr;
            const std::string row = std::string(m_pItem->Inputs[i]) + "\t" + FormatString("%g", m_pBounds->Lower[i]) + "\t" +
                                    FormatString("%g", m_pBounds->Upper[i]) + "\t" + (have ? units : "");
            m_pList->AddString(row.c_str());
        }
        m_pList->SetRedraw(TRUE);
        m_pList->SetCurSel(keep >= 0 ? keep : 0);
    }
    // Stops at the first input whose lower bound is not below its upper bound and names it in the
    // message.
    virtual int CheckBounds() {
        for (int i = 0; i < m_pItem->NumInputs; ++i)
            if (m_pBounds->Lower[i] >= m_pBounds->Upper[i]) {
                DatMessage(this, DatFormat(76, m_pItem->Inputs[i]));
                return 0;
            }
        return 1;
    }
    void OnOK() override {
        if (CheckBounds())
            EndDialog(IDOK);
    }
    // Reached from the Edit button and from a double-click on the list; without a valid selection
    // it does nothing. Bounds change only when the limits dialog ends with OK, and they stay
    // changed even if this dialog is later cancelled.
    void OnEditBounds() {
        const int row = m_pList->GetCurSel();
        if (row < 0 || row >= m_pItem->NumInputs)
            return;
        float lower = m_pBounds->Lower[row], upper = m_pBounds->Upper[row];
        char *units = nullptr;
        if (!GetChanUnits(m_pItem->Inputs[row], m_pItem->Shared, &units) || units == nullptr)
            units = nullptr;
        CDlgHistLimits::Parms parms{m_pItem->Inputs[row], &lower, &upper};
        CDlgHistLimits limits(this, &parms, units);
        if (limits.DoModal() == IDOK) {
            m_pBounds->Lower[row] = lower;
            m_pBounds->Upper[row] = upper;
        }
        FillBoundsList();
        SetFocus();
    }
    // The header is painted on the button-face colour; the brush is a member because the returned
    // handle has to outlive this call.
    HBRUSH OnCtlColor(CDC *dc, CWnd *wnd, UINT kind) {
        if (wnd != nullptr && wnd->GetDlgCtrlID() == IDC_DM_HEADER) {
            dc->SetBkColor(GetSysColor(COLOR_BTNFACE));
            return static_cast<HBRUSH>(m_pBrush->GetSafeHandle());
        }
        return CDialog::OnCtlColor(dc, wnd, kind);
    }

private:
    _gendata *m_pItem;
    GenHistBounds *m_pBounds;
    CBrush *m_pBrush = nullptr;
    CListBox *m_pList = nullptr;
    CResTabCaption *m_pHeader = nullptr;
    CButton *m_pEdit = nullptr;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDlgHistBounds, CDialog)
ON_BN_CLICKED(IDC_HB_EDIT, OnEditBounds)
ON_LBN_DBLCLK(IDC_HB_LIST, OnEditBounds)
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

} // namespace

void DatSetTabStops(CDialog *dlg, CListBox &list, CListBox &header, const double *shares, int count) {
    RECT units = {0, 0, 1000, 1000};
    dlg->MapDialogRect(&units);
    const double perUnit = (units.right - units.left) / 1000.0;
    CRect client;
    list.GetClientRect(&client);
    const int width = perUnit > 0 ? static_cast<int>(client.Width() / perUnit) : 0;
    std::vector<int> stops;
    for (int i = 0; i < count; ++i)
        stops.push_back(static_cast<int>(width * shares[i]));
    list.SetTabStops(count, stops.data());
    header.SetTabStops(count, stops.data());
}

// Returns the DoModal result; bounds are changed in place as edits are committed from the limits
// dialog.
int DatRunHistBounds(CWnd *parent, _gendata *item, GenHistBounds *bounds) {
    CDlgHistBounds dlg(parent, item, bounds);
    return static_cast<int>(dlg.DoModal());
}

// The bool picks the dialog variant: false for the peak-valley matrix, true for rainflow.
QEM_CAPI int32_t PVMATRConfig(_gendata *item, CWnd *parent) {
    return runHistogram<CDlgCycleHist>(item, parent, DatServices().PvMatrSpecText, false);
}

QEM_CAPI int32_t RANFLWConfig(_gendata *item, CWnd *parent) {
    return runHistogram<CDlgCycleHist>(item, parent, DatServices().RanFlwSpecText, true);
}

// The bool picks the dialog variant: false for one dimension, true for the multi-dimensional
// record.
QEM_CAPI int32_t TAL_1DConfig(_gendata *item, CWnd *parent) {
    return runHistogram<CDlgTimeAtLevel>(item, parent, DatServices().Tal1DSpecText, false);
}

QEM_CAPI int32_t TIMLEVConfig(_gendata *item, CWnd *parent) {
    return runHistogram<CDlgTimeAtLevel>(item, parent, DatServices().TimLevSpecText, true);
}
