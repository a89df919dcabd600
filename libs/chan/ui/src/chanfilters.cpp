// Page 1's digital filter, break frequency and output data type, shared by the filtered
// families, and page 1's connector and board checks.
#include <stdlib.h>
#include <string.h>

#include "chandlg.h"
#include "kivboards.h"
#include "qemlookup.h"
#include "qemutlui.h"

namespace {

// One item of a filter: its rate, break frequency, default and protection flags.
struct FilterItem {
    // rate and breakFreq are later compared for exact equality with the parsed combo rate and the
    // requested break frequency. A breakFreq of zero or less marks an entry with no selectable
    // break frequency.
    float rate, breakFreq;
    // notProtected is always false for low-level entries. It only drives the aliasing check box in
    // FillBreakFreqs.
    bool isDefault, notProtected;
};

// Flattens one filter's entries into FilterItems, reading Entries as _filter16entry when highLevel
// is set and as _filter4entry otherwise, so the flag must match the table's layout. A null table
// or null Entries gives an empty vector.
std::vector<FilterItem> ItemsOf(const _filtertable *f, bool highLevel) {
    std::vector<FilterItem> out;
    if (f == nullptr || f->Entries == nullptr) return out;
    for (int i = 0; i < f->EntryCount; ++i) {
        if (highLevel) {
            const auto &e = static_cast<const _filter16entry *>(f->Entries)[i];
            out.push_back({e.SampleRate, e.BreakFreq, e.Default != 0, e.Second != 0});
        } else {
            const auto &e = static_cast<const _filter4entry *>(f->Entries)[i];
            out.push_back({e.SampleRate, e.BreakFreq, e.Default != 0, false});
        }
    }
    return out;
}

} // namespace

ChanFilterPart::ChanFilterPart(CDialog *dlg, _genchan *c, char *filterName, float *breakFreq,
                               const ChanFilterTraits &traits)
    : dlg_(dlg), chan_(c), filter_(filterName), break_(breakFreq), traits_(traits) {}

// Picks one of four tables: a master rate of exactly 100000 selects the Std table and any other
// rate selects the Pwr table, for high-level or low-level traits. Returns null without shared
// globals.
_filtertable *ChanFilterPart::Table() const {
    TSharedGlobal *g = chan_->Shared;
    if (g == nullptr) return nullptr;
    const bool std = g->MasterSampleRate == 100000.0f;
    if (traits_.highLevel) return std ? g->HLSStdFilters : g->HLSPwrFilters;
    return std ? g->LLBStdFilters : g->LLBPwrFilters;
}

// Mirrors Table's Std/Pwr and high/low choice so the count matches the table returned. It is 0
// when there are no globals or no table, which makes the filter loops empty.
int ChanFilterPart::Count() const {
    TSharedGlobal *g = chan_->Shared;
    if (g == nullptr || Table() == nullptr) return 0;
    const bool std = g->MasterSampleRate == 100000.0f;
    if (traits_.highLevel) return static_cast<int>(std ? g->NumHLSStdFilters : g->NumHLSPwrFilters);
    return static_cast<int>(std ? g->NumLLBStdFilters : g->NumLLBPwrFilters);
}

// Row of the no-filter entry, chosen the same way as Table. Without shared globals it falls to the
// Pwr index.
int ChanFilterPart::NoneRow() const {
    TSharedGlobal *g = chan_->Shared;
    const bool std = g != nullptr && g->MasterSampleRate == 100000.0f;
    if (traits_.highLevel) return std ? NullHLSStdFilterIdx : NullHLSPwrFilterIdx;
    return std ? NullLLBStdFilterIdx : NullLLBPwrFilterIdx;
}

// Parses the rate combo's text at that row; text that is not a number parses as 0.
float ChanFilterPart::RateOfRow(int rateRow) const {
    CString t;
    Combo(IDC_SAMPLERATE)->GetLBText(rateRow, t);
    return strtof(t, nullptr);
}

// Finds the rate row whose value is within 1e-6 of the channel's rate, lists every filter, and
// looks up the stored filter name. The last match wins.
void ChanFilterPart::InitFilters() {
    int16_t count = 0;
    const char *const *list = GetChanSampleRateList(chan_->Shared, traits_.rateType, &count, nullptr);
    int rateRow = -1;
    for (int i = 0; list != nullptr && i < count; ++i) {
        const float v = strtof(list[i], nullptr);
        if (FloatsEqual(&chan_->SampleRate, &v, 1e-6f)) rateRow = i;
    }
    CComboBox *filter = Combo(IDC_FILTER);
    CComboBox *brk = Combo(IDC_BREAKFREQ);
    int filterRow = -1;
    const _filtertable *t = Table();
    for (int i = 0; i < Count(); ++i) {
        filter->AddString(t[i].IniName);
        if (strcmp(t[i].Name, filter_) == 0) filterRow = i;
    }
    // A stored name absent from the table, with a known rate, is appended as an extra row at index
    // Count() or later, together with only the stored break frequency. The change handlers and
    // ReadFilter treat such rows as unknown.
    if (filterRow < 0 && rateRow >= 0 && filter_[0] != '\0') {
        filter->SetCurSel(filter->AddString(filter_));
        brk->ResetContent();
        brk->SetCurSel(brk->AddString(FloatText(*break_).c_str()));
        return;
    }
    filter->SetCurSel(filterRow);
    // Stays disabled unless FillBreakFreqs finds break frequencies for this rate.
    brk->EnableWindow(FALSE);
    if (filterRow >= 0 && rateRow >= 0) FillBreakFreqs(rateRow, filterRow, *break_);
}

// Rebuilds the break combo from the entries of filterRow whose rate equals the selected rate. It
// selects wanted if listed, otherwise appends wanted, or falls back to the default when wanted is
// 0. It also records the chosen entry for the aliasing box.
void ChanFilterPart::FillBreakFreqs(int rateRow, int filterRow, float wanted) {
    const float rate = RateOfRow(rateRow);
    const _filtertable *f = filterRow >= 0 && filterRow < Count() ? &Table()[filterRow] : nullptr;
    if (f == nullptr) return;
    dlg_->SetDlgItemText(IDC_BREAKCAPTION, f->IniName2);
    CComboBox *brk = Combo(IDC_BREAKFREQ);
    brk->ResetContent();
    int added = 0, selected = -1, defaultRow = -1;
    const FilterItem *chosen = nullptr;
    const std::vector<FilterItem> items = ItemsOf(f, traits_.highLevel);
    for (const FilterItem &it : items) {
        if (it.rate != rate) continue;
        if (it.breakFreq > 0.0f) {
            const int row = brk->AddString(FloatText(it.breakFreq).c_str());
            ++added;
            if (it.isDefault) {
                defaultRow = row;
                // A default entry is chosen only when nothing was requested; an exact match later
                // in the list still overrides it.
                if (wanted == 0.0f) chosen = &it;
            }
            if (it.breakFreq == wanted) {
                selected = row;
                chosen = &it;
            }
        } else {
            // An entry with no break frequency at this rate still becomes the chosen one, so its
            // protection flag sets the aliasing box.
            chosen = &it;
        }
    }
    if (added > 0) {
        if (selected < 0) {
            // For example, with listed 10 and 20 and wanted 12.5, a new row "12.5" is added and
            // selected.
            if (wanted != 0.0f) selected = brk->AddString(FloatText(wanted).c_str());
            else selected = defaultRow;
        }
        brk->SetCurSel(selected);
        brk->EnableWindow(TRUE);
    } else {
        brk->SetCurSel(-1);
        brk->EnableWindow(FALSE);
        // The no-filter row is expected to have no frequencies, so only real filters report the
        // missing rate.
        if (filterRow != NoneRow()) ChnMessage(dlg_, F("TEXT_DLG_NO_FILTER_RATE", f->IniName, static_cast<double>(rate)));
    }
    if (traits_.aliasing) {
        dlg_->CheckDlgButton(IDC_ALIASING, BST_UNCHECKED);
        // The box is checked only when the chosen entry is protected. Every chosen low-level entry
        // therefore checks it.
        if (chosen != nullptr && !chosen->notProtected) dlg_->CheckDlgButton(IDC_ALIASING, BST_CHECKED);
    }
}

// Returns 1 and switches to the no-filter row when the rate exceeds traits_.maxRate while a real
// filter is selected. For example, with maxRate 1000, a rate of 2000 triggers this. Otherwise it
// returns 0 and changes nothing.
int ChanFilterPart::CheckFilterRate(int rateRow, int *filterRow) {
    const float rate = RateOfRow(rateRow);
    if (rate > traits_.maxRate && *filterRow != NoneRow()) {
        ChnMessage(dlg_, F("TEXT_DLG_NO_FILTER_AT", static_cast<double>(rate)));
        *filterRow = NoneRow();
        Combo(IDC_FILTER)->SetCurSel(*filterRow);
        Combo(IDC_BREAKFREQ)->ResetContent();
        Combo(IDC_BREAKFREQ)->EnableWindow(FALSE);
        return 1;
    }
    return 0;
}

// Rows at or past Count() hold an appended stored name, which a rate change clears. For table
// filters the break list is refilled with wanted 0, so the default is selected.
void ChanFilterPart::OnSampleRateChange() {
    int filterRow = Combo(IDC_FILTER)->GetCurSel();
    if (filterRow < 0) return;
    if (filterRow < Count()) {
        const int rateRow = Combo(IDC_SAMPLERATE)->GetCurSel();
        CheckFilterRate(rateRow, &filterRow);
        FillBreakFreqs(rateRow, filterRow, 0.0f);
    } else {
        Combo(IDC_FILTER)->SetCurSel(-1);
        Combo(IDC_BREAKFREQ)->ResetContent();
    }
}

void ChanFilterPart::OnFilterChange() {
    int filterRow = Combo(IDC_FILTER)->GetCurSel();
    const int rateRow = Combo(IDC_SAMPLERATE)->GetCurSel();
    if (filterRow < 0) return;
    if (filterRow < Count()) {
        // With no rate selected there is nothing to match the entries against.
        if (rateRow < 0) return;
        CheckFilterRate(rateRow, &filterRow);
        FillBreakFreqs(rateRow, filterRow, 0.0f);
    } else {
        Combo(IDC_FILTER)->SetCurSel(-1);
        Combo(IDC_BREAKFREQ)->ResetContent();
    }
}

void ChanFilterPart::OnBreakFreqChange() {
    const int filterRow = Combo(IDC_FILTER)->GetCurSel();
    const int rateRow = Combo(IDC_SAMPLERATE)->GetCurSel();
    const std::string text = ChnItemText(dlg_, IDC_BREAKFREQ);
    if (filterRow < 0 || filterRow >= Count() || rateRow < 0 || text.empty()) return;
    // Typed text becomes the requested frequency; non-numeric text parses as 0, which selects the
    // default row.
    FillBreakFreqs(rateRow, filterRow, strtof(text.c_str(), nullptr));
}

// Returns 0 after a message when the row is empty, appended or lacks a break frequency. Otherwise
// it copies the table name into filter_ (32 bytes), stores the break frequency (0 for no filter),
// and returns 1 only if the high- or low-level parameter lookup succeeds.
int ChanFilterPart::ReadFilter() {
    const int filterRow = Combo(IDC_FILTER)->GetCurSel();
    if (filterRow < 0) {
        ChnMessage(dlg_, T("TEXT_DLG_FILTER_EMPTY"));
        return 0;
    }
    if (filterRow >= Count()) {
        ChnMessage(dlg_, F("TEXT_DLG_FILTER_UNKNOWN", filter_));
        return 0;
    }
    ChnCopy(filter_, 32, Table()[filterRow].Name);
    if (filterRow == NoneRow()) {
        *break_ = 0.0f;
    } else {
        const std::string text = ChnItemText(dlg_, IDC_BREAKFREQ);
        if (text.empty()) {
            ChnMessage(dlg_, T("TEXT_DLG_BREAK_EMPTY"));
            return 0;
        }
        *break_ = strtof(text.c_str(), nullptr);
    }
    TSharedGlobal *g = chan_->Shared;
    void *stages = nullptr;
    const auto lookup = traits_.highLevel ? GetHLSFilterParms : GetLLBFilterParms;
    return lookup(dlg_->m_hWnd, g->MasterSampleRate, g, ChnFirstID(chan_), filter_, chan_->SampleRate, *break_, &stages)
               ? 1
               : 0;
}

// ---------------------------------------------------------------------------------

namespace {
// Combo row i stands for kDataTypes[i]; the names come from GetDataTypeString.
const int kDataTypes[3] = {32, 784, 776};
}

// A code not in kDataTypes leaves row 0 selected.
void ChanInitDataTypes(CComboBox *combo, int code) {
    int sel = 0;
    for (int i = 0; i < 3; ++i) {
        char name[64] = {};
        GetDataTypeString(name, kDataTypes[i], 0);
        combo->AddString(name);
        if (kDataTypes[i] == code) sel = i;
    }
    combo->SetCurSel(sel);
}

// An empty or out-of-range selection leaves ChanDataType unchanged; the function always returns 1.
int ChanReadDataType(CComboBox *combo, _genchan *c) {
    const int row = combo->GetCurSel();
    if (row >= 0 && row < 3) c->ChanDataType = kDataTypes[row];
    return 1;
}

// Takes the ConnID text from its first dot. It accepts only a four-character suffix ".c" plus a
// number from 1 to 16: ".c07" passes, while ".c7", ".c17" or no dot at all is rejected with a
// message and 0.
int ChanCheckConnSuffix(CWnd *page, const _genchan *c) {
    const char *dot = strchr(c->ConnID, '.');
    const std::string suffix = dot != nullptr ? dot : "";
    int32_t n = 0;
    const bool ok = suffix.size() == 4 && suffix.compare(0, 2, ".c") == 0 &&
                    QemReadNumber(suffix.c_str() + 2, "%ld", &n) && n >= 1 && n <= 16;
    if (!ok) {
        ChnMessage(page, F("TEXT_DLG_BAD_SUFFIX", suffix.c_str()), ChnBox::Exclaim);
        return 0;
    }
    return 1;
}

void ChanBoardWarnings(CWnd *page, _genchan *c) {
    TSharedGlobal *g = c->Shared;
    const std::string board = chan::BoardOf(c->ConnID);
    const int idx = GetNetHardIDIdx(c->NodeName, board.c_str(), g);
    // Warns and stops when the board is not found or its index is past NumHard.
    if (idx < 0 || g == nullptr || g->HardItems == nullptr || static_cast<uint32_t>(idx) >= g->NumHard) {
        ChnMessage(page, F("TEXT_DLG_HARD_UNDEF", board.c_str()), ChnBox::Warning);
        return;
    }
    const _genhard *h = g->HardItems[idx];
    // A null Prefix compares as empty, so any non-empty HardType then warns.
    const char *kind = h->Prefix != nullptr ? h->Prefix : "";
    if (strcmp(kind, c->HardType) != 0) {
        ChnMessage(page, FormatString(ChnString(kTextBoardKind), c->ConnID, kind, c->HardType), ChnBox::Warning);
    }
}
