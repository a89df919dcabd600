// Reference shunt checks: the block of check histories read from the device or a data
// set, its report and details, its text file, and a new check run group by group so that
// no two channels of one board are shunted together.
#include "refshunt.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "format.h"
#include "kivmstack.h"
#include "kivparms.h"
#include "mainui.h"
#include "msgtable.h"
#include "qem_shuntparms.h"
#include "qem_xdcrrecs.h"
#include "qemchan.h"
#include "qemmainui.h"
#include "qemprofile.h"
#include "tablefiles.h"
#include "testcmd.h"

namespace {

// Control IDs for both dialogs; IDC_HEADING is reused in each template.
enum : int {
    IDC_HEADING = 6004,
    IDC_SAVE = 6126,
    IDC_RUN = 6541,
    IDC_ROWS = 6542,
    IDC_MOREINFO = 6543,
    IDC_STORED = 6544,
    IDC_LAST = 6545,
    IDC_DETAILS = 6546,
    IDC_RESIST = 6547,
    IDC_ID = 6548,
};

constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
const AfxDlgItem kReportItems[] = {
    {IDC_STORED, AfxCtl::Static, SS_LEFT, "", 7, 7, 236, 10},
    {IDC_LAST, AfxCtl::Static, SS_LEFT, "", 7, 19, 236, 10},
    {IDC_HEADING, AfxCtl::ListBox, LBS_USETABSTOPS | LBS_NOINTEGRALHEIGHT, "", 7, 33, 286, 12},
    {IDC_ROWS, AfxCtl::ListBox, LBS_NOTIFY | LBS_USETABSTOPS | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP,
     "", 7, 46, 286, 120},
    {IDC_RUN, AfxCtl::Button, kPush, "&Run Shunt Check", 7, 172, 80, 14},
    {IDC_SAVE, AfxCtl::Button, kPush, "Text File &Save", 93, 172, 70, 14},
    {IDC_MOREINFO, AfxCtl::Button, kPush, "More &Info", 169, 172, 60, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Quit", 235, 172, 58, 14},
};
const AfxDlgItem kDetailItems[] = {
    {IDC_ID, AfxCtl::Static, SS_LEFT, "", 7, 7, 166, 10},
    {IDC_RESIST, AfxCtl::Static, SS_LEFT, "", 7, 19, 166, 10},
    {IDC_HEADING, AfxCtl::ListBox, LBS_USETABSTOPS | LBS_NOINTEGRALHEIGHT, "", 7, 33, 166, 12},
    {IDC_DETAILS, AfxCtl::ListBox, LBS_NOTIFY | LBS_USETABSTOPS | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP,
     "", 7, 46, 166, 110},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "Close", 62, 162, 56, 14},
};
// The report dialog and the details dialog it opens; both are registered by the initializer below.
const AfxDlgTemplate kTemplates[] = {
    {CDlgRefShuntReport::IDD, "Reference Shunt Check Report and Control", 300, 193, "Helv", 8, kReportItems,
     sizeof kReportItems / sizeof kReportItems[0]},
    {CDlgRefShuntDetails::IDD, "Reference Shunt Check Details", 180, 183, "Helv", 8, kDetailItems,
     sizeof kDetailItems / sizeof kDetailItems[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

using mainui::kCaption;

// Falls back to the active window when no owner is given, and returns the pressed button's ID,
// which RunRefShuntCheck compares with IDYES.
int tell(CWnd *owner, const std::string &text, UINT type = MB_OK | MB_ICONINFORMATION) {
    return ::MessageBox(owner != nullptr ? owner->m_hWnd : ::GetActiveWindow(), text.c_str(), kCaption, type);
}

// Reads two little-endian bytes as a signed 16-bit value, e.g. 0xFE 0xFF gives 0xFFFE, which is
// -2; putI16 writes the same layout back.
int16_t i16(const uint8_t *p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))); }
void putI16(uint8_t *p, int16_t v) {
    p[0] = static_cast<uint8_t>(static_cast<uint16_t>(v));
    p[1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
}

// A text that must end within its field.
bool fieldText(const uint8_t *p, size_t room, std::string *out) {
    const char *s = reinterpret_cast<const char *>(p);
    // n equal to room means no zero byte inside the field, so the text is rejected rather than
    // read past its end.
    const size_t n = strnlen(s, room);
    if (n == room)
        return false;
    out->assign(s, n);
    return true;
}

// Formats with %g, so 2.5f becomes "2.5" and 0.00001f becomes "1e-05"; used for spans and the
// shunt resistance in rows and the text file.
std::string span(float v) { return FormatString("%g", static_cast<double>(v)); }

} // namespace

namespace refshunt {

using qemmain::RefShuntRecord;
// Byte offset of the first record in the block; record i starts at kFirst + kRecordSize * i.
constexpr size_t kFirst = qemmain::kRefShuntFirst;
// Ties the header's size and check limit to the record layout, so a change to either breaks the
// build instead of the parse.
static_assert(kRecordSize == sizeof(RefShuntRecord) && kMaxChecks == qemmain::kRefShuntMaxChecks);

// Clears the output first, gets the record count from the block, then decodes each record's texts,
// resistance, check count and all kMaxChecks slots of runs, validity flags and spans, whatever the
// count. Any unterminated text or a count outside 0..kMaxChecks fails the whole parse, and the
// result is moved out only when every record is good, so on failure records stays empty.
bool ParseBlock(const std::vector<uint8_t> &block, std::vector<Record> *records) {
    records->clear();
    uint32_t n = 0;
    if (!qemmain::refShuntTableCount(block.data(), static_cast<uint32_t>(block.size()), &n))
        return false;
    std::vector<Record> out(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *e = block.data() + kFirst + kRecordSize * i;
        Record &r = out[i];
        if (!fieldText(e + offsetof(RefShuntRecord, chanId), sizeof(RefShuntRecord::chanId), &r.id) ||
            !fieldText(e + offsetof(RefShuntRecord, units), sizeof(RefShuntRecord::units), &r.units))
            return false;
        r.resist = qemmain::getLEF32(e + offsetof(RefShuntRecord, shuntResist));
        r.count = i16(e + offsetof(RefShuntRecord, checkCount));
        if (r.count < 0 || r.count > kMaxChecks)
            return false;
        for (int k = 0; k < kMaxChecks; ++k) {
            r.runs[k] = i16(e + offsetof(RefShuntRecord, runs) + 2 * k);
            r.valid[k] = i16(e + offsetof(RefShuntRecord, valid) + 2 * k);
            r.spans[k] = qemmain::getLEF32(e + offsetof(RefShuntRecord, spans) + 4 * k);
        }
    }
    *records = std::move(out);
    return true;
}

// Overwrites records in place inside an existing block and stops at the first record that would
// not fit, leaving all other bytes alone. Texts are cut to field size minus one after the leading
// bytes are zeroed, so each keeps a terminating zero when read back with fieldText.
void WriteBlock(const std::vector<Record> &records, std::vector<uint8_t> *block) {
    for (size_t i = 0; i < records.size() && kFirst + kRecordSize * (i + 1) <= block->size(); ++i) {
        uint8_t *e = block->data() + kFirst + kRecordSize * i;
        const Record &r = records[i];
        memset(e, 0, offsetof(RefShuntRecord, shuntResist));
        memcpy(e + offsetof(RefShuntRecord, chanId), r.id.data(),
               std::min<size_t>(r.id.size(), sizeof(RefShuntRecord::chanId) - 1));
        memcpy(e + offsetof(RefShuntRecord, units), r.units.data(),
               std::min<size_t>(r.units.size(), sizeof(RefShuntRecord::units) - 1));
        qemmain::putLEF32(e + offsetof(RefShuntRecord, shuntResist), r.resist);
        putI16(e + offsetof(RefShuntRecord, checkCount), r.count);
        for (int k = 0; k < kMaxChecks; ++k) {
            putI16(e + offsetof(RefShuntRecord, runs) + 2 * k, r.runs[k]);
            putI16(e + offsetof(RefShuntRecord, valid) + 2 * k, r.valid[k]);
            qemmain::putLEF32(e + offsetof(RefShuntRecord, spans) + 4 * k, r.spans[k]);
        }
    }
}

// Gives the run-to-run spread as a percentage of the smallest span, e.g. spans 2.0 and 2.5 give
// 0.5 * 100 / 2 = 25. It returns -1 for fewer than two checks, which keeps the record out of the
// worst-case search. Both extremes zero give 0, and a zero minimum with a nonzero maximum gives
// 1e10. fabs keeps a negative minimum from producing a negative result.
double Deviation(const Record &r) {
    if (r.count < 2)
        return -1;
    float lo = r.spans[0], hi = r.spans[0];
    for (int k = 1; k < r.count && k < kMaxChecks; ++k) {
        lo = std::min(lo, r.spans[k]);
        hi = std::max(hi, r.spans[k]);
    }
    if (hi == 0 && lo == 0)
        return 0;
    if (lo == 0)
        return 1e10;
    return fabs((static_cast<double>(hi) - lo) * 100.0 / lo);
}

// Builds the report row: the latest span, marked "-?" when flagged invalid, and the absolute
// spread hi - lo (spans 2 and 2.5 show "0.5", not Deviation's 25%), or "n/a" when there are too
// few checks.
std::string ReportRow(const Record &r) {
    std::string last = "n/a", deviation = "n/a";
    if (r.count > 0) {
        const int k = r.count - 1;
        last = span(r.spans[k]) + (r.valid[k] == 0 ? "-?" : "");
    }
    if (r.count >= 2) {
        float lo = r.spans[0], hi = r.spans[0];
        // Not clamped to kMaxChecks; ParseBlock and RunRefShuntCheck both keep count within it.
        for (int k = 1; k < r.count; ++k) {
            lo = std::min(lo, r.spans[k]);
            hi = std::max(hi, r.spans[k]);
        }
        deviation = span(hi - lo);
    }
    return r.id + "\t" + last + "\t" + deviation + "\t" + r.units;
}

// e.g. run 12, span 0.5 and a zero validity flag give "12\t0.5-?".
std::string DetailRow(const Record &r, int check) {
    return FormatString("%d\t%g", static_cast<int>(r.runs[check]), static_cast<double>(r.spans[check])) +
           (r.valid[check] == 0 ? "-?" : "");
}

// Numbers the channels of each board in boardOrder as 0, 1, 2... in their order in boards, and
// group p collects the p-th channel of every board, so a group holds at most one channel per
// board. E.g. boards A,B,A,B,A with order A,B give groups {0,1}, {2,3}, {4}. Channels whose board
// is missing from boardOrder appear in no group.
std::vector<std::vector<int>> GroupByPosition(const std::vector<std::string> &boards,
                                              const std::vector<std::string> &boardOrder) {
    std::vector<std::vector<int>> groups;
    for (const std::string &board : boardOrder) {
        size_t position = 0;
        for (size_t c = 0; c < boards.size(); ++c) {
            if (boards[c] != board)
                continue;
            if (groups.size() <= position)
                groups.resize(position + 1);
            groups[position].push_back(static_cast<int>(c));
            ++position;
        }
    }
    return groups;
}

} // namespace refshunt

// ---- dialog 917 ----

BEGIN_MESSAGE_MAP(CDlgRefShuntReport, CDialog)
ON_BN_CLICKED(IDC_RUN, RunRefShuntCheck)
ON_BN_CLICKED(IDC_MOREINFO, OnMoreInfo)
ON_LBN_DBLCLK(IDC_ROWS, OnMoreInfo)
ON_BN_CLICKED(IDC_SAVE, SaveRefShuntInfo)
END_MESSAGE_MAP()

CDlgRefShuntReport::CDlgRefShuntReport(CWnd *parent, uint16_t run, const std::vector<_genchan *> &channels,
                                       TSpeKIVCardDevSet *set, uint32_t offset, std::vector<uint8_t> *block,
                                       int32_t *failed)
    : CDialog(IDD, parent), m_nRun(run), m_Channels(channels), m_pSet(set), m_nOffset(offset), m_pBlock(block),
      m_pFailed(failed), m_pHeading(new CResTabCaption(&m_List)) {
    // The failure flag is reset only in check mode; view mode passes no flag.
    if (m_pSet != nullptr && m_pFailed != nullptr)
        *m_pFailed = 0;
    // A failed parse leaves m_Records empty, which disables More Info and Save in OnInitDialog.
    refshunt::ParseBlock(*m_pBlock, &m_Records);
}

CDlgRefShuntReport::~CDlgRefShuntReport() { delete m_pHeading; }

void CDlgRefShuntReport::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_ROWS, m_List);
    DDX_Control(dx, IDC_HEADING, *m_pHeading);
}

BOOL CDlgRefShuntReport::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    mainui::SetPercentTabStops(this, &m_List, {35, 55, 75}, m_pHeading);
    m_pHeading->AddString("Channel ID\tLast Check\tMax Deviation\tUnits");
    // A device set means checks can be run; the data-set view passes none, so there only Save and
    // More Info can be enabled.
    const bool checkMode = m_pSet != nullptr;
    GetDlgItem(IDC_MOREINFO)->EnableWindow(m_Records.empty() ? FALSE : TRUE);
    GetDlgItem(IDC_SAVE)->EnableWindow(m_Records.empty() || checkMode ? FALSE : TRUE);
    GetDlgItem(IDC_RUN)->EnableWindow(checkMode ? TRUE : FALSE);
    FillRefShuntList();
    return TRUE;
}

// Overridden to do nothing so Enter doesn't close the dialog; it ends through Quit (IDCANCEL) or
// EndDialog after a failed run.
void CDlgRefShuntReport::OnOK() {}

void CDlgRefShuntReport::FillRefShuntList() {
    // The stored-check count and the last run number come from the first record only.
    const int k = m_Records.empty() ? 0 : m_Records[0].count;
    SetDlgItemText(IDC_STORED,
                   FormatString("Reference Shunt Checks Stored = %d  (Max = %d)", k, refshunt::kMaxChecks).c_str());
    SetDlgItemText(IDC_LAST, k > 0 ? FormatString("Last Check Made before Run Number %d",
                                                  static_cast<int>(m_Records[0].runs[k - 1]))
                                         .c_str()
                                   : "");
    const int kept = m_List.GetCurSel();
    m_List.SetRedraw(FALSE);
    m_List.ResetContent();
    int worst = -1;
    double worstDeviation = -1;
    for (size_t i = 0; i < m_Records.size(); ++i) {
        m_List.AddString(refshunt::ReportRow(m_Records[i]).c_str());
        const double d = refshunt::Deviation(m_Records[i]);
        // Ties go to the later row; records with fewer than two checks (-1) never count.
        if (d >= 0 && d >= worstDeviation) {
            worst = static_cast<int>(i);
            worstDeviation = d;
        }
    }
    m_List.SetRedraw(TRUE);
    MSG msg;
    // Dispatches the pending messages, painting among them, so the refilled list shows before the
    // message box below blocks.
    while (::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (!::IsDialogMessage(m_hWnd, &msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessage(&msg);
        }
    }
    if (worst >= 0) {
        m_List.SetCurSel(worst);
        tell(this, FormatString("The worst case run to run Reference Shunt Check deviation across all channels is "
                                "%g%% for channel <%s>.",
                                worstDeviation, m_Records[static_cast<size_t>(worst)].id.c_str()));
    } else {
        // With no deviation to point out, the old selection returns, or the first row when there
        // was none.
        m_List.SetCurSel(kept >= 0 ? kept : 0);
    }
}

void CDlgRefShuntReport::OnMoreInfo() {
    const int row = m_List.GetCurSel();
    // Nothing happens without a selected row that maps to a record.
    if (row < 0 || static_cast<size_t>(row) >= m_Records.size())
        return;
    CDlgRefShuntDetails(this, m_Records[static_cast<size_t>(row)]).DoModal();
    SetFocus();
}

void CDlgRefShuntReport::SaveRefShuntInfo() {
    TSharedGlobal &g = SharedGlobal;
    // Holds the default name on entry and the chosen path after GetDestFileName.
    char file[QEM_PATH_LEN] = "RefShuntInfo.txt";
    if (!GetDestFileName(g.Paths[QEM_PATH_DATADIR], file, "Text data (*.txt)\0*.txt\0\0", 1,
                         "Save Reference Shunt Info Text File As", "txt")) {
        SetFocus();
        return;
    }
    // Room for every record's section beside [Main] and [ChecksMadeBefore].
    TQEMWriteProfileState *w = nullptr;
    // One section per record plus Main and ChecksMadeBefore; e.g. 3 records need 5. If the writer
    // can't be created, nothing is saved and no message is shown.
    if (CreateQEMWriteProfiler(static_cast<uint32_t>(m_Records.size()) + 2, &w)) {
        const int k = m_Records.empty() ? 0 : m_Records[0].count;
        WriteQEMProfileString("Main", "NumRefShuntChannels", FormatString("%ld", static_cast<long>(m_Records.size())).c_str(), w);
        WriteQEMProfileString("Main", "NumRefShuntChecks", FormatString("%ld", static_cast<long>(k)).c_str(), w);
        // The run numbers are taken from the first record, like the report header.
        for (int c = 0; c < k; ++c)
            WriteQEMProfileString("ChecksMadeBefore", FormatString("RunNum_%ld", static_cast<long>(c + 1)).c_str(),
                                  FormatString("%ld", static_cast<long>(m_Records[0].runs[c])).c_str(), w);
        for (size_t i = 0; i < m_Records.size(); ++i) {
            const refshunt::Record &r = m_Records[i];
            const std::string s = FormatString("ChanItem_%d", static_cast<int>(i + 1));
            WriteQEMProfileString(s.c_str(), "ID", r.id.c_str(), w);
            WriteQEMProfileString(s.c_str(), "Units", r.units.c_str(), w);
            WriteQEMProfileString(s.c_str(), "ShuntResist", span(r.resist).c_str(), w);
            // Spans and validity flags are keyed from 1, e.g. ShuntSpan_1 and ValidShunt_1 for the
            // first check.
            for (int c = 0; c < r.count; ++c)
                WriteQEMProfileString(s.c_str(), FormatString("ShuntSpan_%ld", static_cast<long>(c + 1)).c_str(),
                                      span(r.spans[c]).c_str(), w);
            for (int c = 0; c < r.count; ++c)
                WriteQEMProfileString(s.c_str(), FormatString("ValidShunt_%ld", static_cast<long>(c + 1)).c_str(),
                                      FormatString("%ld", static_cast<long>(r.valid[c])).c_str(), w);
        }
        FlushQEMWriteProfiler(file, w);
        DestroyQEMWriteProfiler(w);
    }
    SetFocus();
}

void CDlgRefShuntReport::RunRefShuntCheck() {
    // Runs only in check mode with at least one record.
    if (m_pSet == nullptr || m_Records.empty())
        return;
    TSharedGlobal &g = SharedGlobal;
    const refshunt::Record &first = m_Records[0];
    bool replace = false;
    // If the latest check already belongs to this run, or the table is full, the user must accept
    // an overwrite; replace then makes each updated record drop its last check before appending,
    // so with count == kMaxChecks the new check lands at index kMaxChecks - 1.
    if (first.count > 0 && first.runs[first.count - 1] == static_cast<int16_t>(m_nRun)) {
        if (tell(this,
                 "Running another check at this time will overwrite the results of the previous check stored for "
                 "this run.\n\nDo you want to proceed?",
                 MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
        replace = true;
    } else if (first.count >= refshunt::kMaxChecks) {
        if (tell(this,
                 FormatString("Running another check at this time will overwrite the results of the previous check "
                              "stored for run number %d.\n\nDo you want to proceed?",
                              static_cast<int>(first.runs[first.count - 1])),
                 MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
        replace = true;
    }
    tell(this, "Please ensure that all applicable transducers are stable.");

    // The low-level channels by their board, in the grouping's orders.
    std::vector<_genchan *> chans;
    std::vector<std::string> boards, boardOrder;
    for (_ptrList *c = m_pSet->ChanList[3]; c != nullptr; c = c->next) {
        auto *chan = static_cast<_genchan *>(c->data);
        char board[KIV_CONNID_SIZE] = {};
        int32_t channel = 0;
        // Only the board part of each ConnID is kept; the parsed channel number goes unused.
        GenXdcrConnIDParse(3, chan->ConnID, board, &channel);
        chans.push_back(chan);
        boards.emplace_back(board);
    }
    for (_devList *d = m_pSet->DevList[3]; d != nullptr; d = d->next)
        boardOrder.emplace_back(d->id != nullptr ? d->id : "");
    const std::vector<std::vector<int>> groups = refshunt::GroupByPosition(boards, boardOrder);
    const int mode = g.LLBShuntCalModePref;
    // Only the wait text depends on the mode: 1 is auto range, 2 is fixed range and any other
    // value is smart range; the mode itself goes to LoLevGrpCalShunt.
    const char *wait = mode == 1   ? "Low Level Auto Range Shunt Cal Readings"
                       : mode == 2 ? "Low Level Fixed Range Shunt Cal Readings"
                                   : "Low Level Smart Range Shunt Cal Readings";
    bool ok = true;
    // Stops after the first group that fails; results stored by earlier groups stay in m_Records
    // but are never written to the block.
    for (size_t gi = 0; gi < groups.size() && ok; ++gi) {
        std::vector<_genchan *> members;
        std::vector<size_t> positions;
        for (int c : groups[gi]) {
            _genchan *chan = chans[static_cast<size_t>(c)];
            const auto at = std::find(m_Channels.begin(), m_Channels.end(), chan);
            members.push_back(chan);
            positions.push_back(static_cast<size_t>(at - m_Channels.begin()));
        }
        _ptrList *list = nullptr;
        for (_genchan *c : members)
            PtrListAdd(&list, c);
        TSpeKIVCardDevSet set{};
        // Builds a device set for this group alone; it is freed with FreeCardDevLists once the
        // group is done.
        CreateCardDevLists(list, &set);
        // The requests follow the group's own channel order.
        std::vector<_genchan *> ordered;
        for (_ptrList *c = set.ChanList[3]; c != nullptr; c = c->next)
            ordered.push_back(static_cast<_genchan *>(c->data));
        std::vector<_shuntparms> requests(ordered.size());
        for (size_t i = 0; i < ordered.size(); ++i) {
            const auto *x = static_cast<const _lolevxdcr *>(ordered[i]->XdcrRec);
            requests[i].ConnID = ordered[i]->ConnID;
            // The shunt index is negated when ShuntTarget is 1; a channel without a transducer
            // record keeps the zero from the value-initialized vector.
            if (x != nullptr)
                requests[i].Shunt = static_cast<int8_t>(x->ShuntTarget == 1 ? -x->RefShuntIdx : x->RefShuntIdx);
        }
        void *waitMsg = nullptr;
        std::string text = wait;
        // e.g. " [2 of 3]" is added only when there are several groups.
        if (groups.size() > 1)
            text += FormatString(" [%d of %d]", static_cast<int>(gi + 1), static_cast<int>(groups.size()));
        InitKIVWaitMsg(&waitMsg, text.c_str());
        // A group succeeds only if both the shunt call and ReportCalibrationErrors return nonzero.
        ok = LoLevGrpCalShunt(g.CommLink, set.ChanCount[3], set.DevCount[3], set.DevList[3], requests.data(), mode) !=
                 0 &&
             ReportCalibrationErrors(&g) != 0;
        if (ok) {
            // Each result is stored in the record whose index equals the channel's position in
            // m_Channels; channels with no record at that position are skipped.
            for (size_t i = 0; i < ordered.size(); ++i) {
                const auto at = std::find(m_Channels.begin(), m_Channels.end(), ordered[i]);
                const size_t pos = static_cast<size_t>(at - m_Channels.begin());
                if (pos >= m_Records.size())
                    continue;
                const auto *x = static_cast<const _lolevxdcr *>(ordered[i]->XdcrRec);
                // The span is (shunted - unshunted) * scale * slope, where scale is the excitation
                // for excitation-proportional transducers and 1 otherwise; e.g. 0.012 and 0.002
                // with scale 10 and slope 100 give 10.
                const float scale = x != nullptr && x->ExcitProportional != 0 ? x->Excitation : 1.0f;
                const float slope = x != nullptr ? x->Gen.CalSlope : 1.0f;
                refshunt::Record &r = m_Records[pos];
                if (replace && r.count > 0)
                    --r.count;
                // A full table with no overwrite leaves the record unchanged.
                if (r.count >= refshunt::kMaxChecks)
                    continue;
                const int k = r.count;
                r.spans[k] = (requests[i].Shunted - requests[i].Unshunted) * scale * slope;
                const float on = scale * requests[i].Shunted, off = scale * requests[i].Unshunted;
                r.valid[k] = 1;
                // A scaled reading beyond ±10 flags the check invalid and warns, but the span is
                // still stored and counted.
                if (fabsf(on) > 10.0f || fabsf(off) > 10.0f) {
                    r.valid[k] = 0;
                    tell(this,
                         FormatString("Warning : The measured shunt span for transducer <%s> may be invalid due to "
                                      "A/D saturation.\n\nUnshunted Volts = %g\nShunted Volts = %g",
                                      r.id.c_str(), static_cast<double>(off), static_cast<double>(on)),
                         MB_OK | MB_ICONWARNING);
                }
                r.runs[k] = static_cast<int16_t>(m_nRun);
                ++r.count;
            }
        }
        ExitKIVWaitMsg(waitMsg);
        FreeCardDevLists(&set);
        PtrListDest(&list);
        (void)positions;
    }
    if (ok) {
        // The block is altered only here, after every group succeeded; it is then written to RAM
        // disk memory at m_nOffset.
        refshunt::WriteBlock(m_Records, m_pBlock);
        ok = MemBufToRdskMem(g.CommLink, 0, m_pBlock->data(), static_cast<uint32_t>(m_pBlock->size()), m_nOffset) != 0;
    }
    // Any failure sets the caller's flag and closes the dialog, skipping the refill.
    if (!ok) {
        if (m_pFailed != nullptr)
            *m_pFailed = 1;
        EndDialog(IDCANCEL);
        return;
    }
    // The refill shows the new checks and repeats the worst-deviation message.
    FillRefShuntList();
}

// ---- dialog 918 ----

CDlgRefShuntDetails::CDlgRefShuntDetails(CWnd *parent, const refshunt::Record &record)
    : CDialog(IDD, parent), m_Record(record), m_pHeading(new CResTabCaption(&m_List)) {}

CDlgRefShuntDetails::~CDlgRefShuntDetails() { delete m_pHeading; }

void CDlgRefShuntDetails::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_DETAILS, m_List);
    DDX_Control(dx, IDC_HEADING, *m_pHeading);
}

BOOL CDlgRefShuntDetails::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    SetDlgItemText(IDC_ID, FormatString("ID = %s [%s]", m_Record.id.c_str(), m_Record.units.c_str()).c_str());
    SetDlgItemText(IDC_RESIST,
                   FormatString("Nominal Shunt Resistance = %g KOhms", static_cast<double>(m_Record.resist)).c_str());
    mainui::SetPercentTabStops(this, &m_List, {40}, m_pHeading);
    m_pHeading->AddString("Run #\tShunt Check");
    const int kept = m_List.GetCurSel();
    m_List.ResetContent();
    // Clamped to kMaxChecks as well as to the record's own count.
    for (int k = 0; k < m_Record.count && k < refshunt::kMaxChecks; ++k)
        m_List.AddString(refshunt::DetailRow(m_Record, k).c_str());
    m_List.SetCurSel(kept >= 0 ? kept : 0);
    return TRUE;
}

// ---- the data set's view ----

int32_t QemMainWin::ShowRefShuntBlock(const std::vector<uint8_t> &block) {
    // Parsed here so a bad block shows the error before any dialog opens.
    std::vector<refshunt::Record> records;
    if (!refshunt::ParseBlock(block, &records)) {
        mainui::Box(nullptr, mainui::Text("TEXT_QEM_IE_DOREFSHUNT"), MB_OK | MB_ICONERROR);
        return 0;
    }
    // The dialog takes a writable block, so it works on a copy and the caller's data is left as it
    // was.
    std::vector<uint8_t> copy = block;
    // View mode needs no channels, and this empty list outlives the dialog.
    static const std::vector<_genchan *> none;
    CDlgRefShuntReport(mainui::MainWindow(), 0, none, nullptr, 0, &copy, nullptr).DoModal();
    return 1;
}

// ---- the initialized test's checks ----

int32_t QemMainWin::RunRefShuntChecks(uint16_t run, _ptrList *channels, TSpeKIVCardDevSet *set, uint32_t offset,
                                      uint8_t *table, uint32_t size) {
    // Parses before opening the control panel, runs the dialog over a copy of the table, copies
    // the block back and closes the panel. Returns 1 only when no check failed and closing the
    // panel reported no link error.
    SetStatusMsg(2, "Reference shunt checks ...");
    std::vector<_genchan *> chans;
    for (_ptrList *p = channels; p != nullptr; p = p->next)
        chans.push_back(static_cast<_genchan *>(p->data));
    std::vector<uint8_t> block(table, table + size);
    std::vector<refshunt::Record> records;
    if (!refshunt::ParseBlock(block, &records)) {
        mainui::Box(nullptr, mainui::Text("TEXT_QEM_IE_DOREFSHUNT"), MB_OK | MB_ICONERROR);
        SetStatusMsg(2, "");
        return 0;
    }
    int32_t failed = 0;
    if (!OpenControlPanel()) {
        SetStatusMsg(2, "");
        return 0;
    }
    CDlgRefShuntReport(mainui::MainWindow(), run, chans, set, offset, &block, &failed).DoModal();
    // Copied back even after a cancel; the block differs only if a run wrote its records.
    memcpy(table, block.data(), size);
    const int32_t link = CloseControlPanel();
    // A nonzero result from closing the panel is handed to the communication error handler and
    // makes the call return 0.
    if (link != 0)
        SortOutCommError(&SharedGlobal, static_cast<uint32_t>(link));
    SetStatusMsg(2, "");
    return failed == 0 && link == 0 ? 1 : 0;
}
