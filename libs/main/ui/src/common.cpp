// Texts, boxes, help and the cursor-keeping dialog base of the test library's dialogs.
#include <string.h>

#include "mainui.h"
#include "format.h"
#include "qemchan.h"
#include "testcmd.h"
#include "msgtable.h"
#include "qemutlui.h"

namespace mainui {

// Returns "" when the table has no entry, which shows either as null or as the key echoed back.
std::string Text(const char *key) {
    const char *t = _get_string_entry(key);
    if (t == nullptr || strcmp(t, key) == 0)
        return "";
    return t;
}

// The list's pixel width is converted to dialog units through the scale of a 400-unit rectangle.
// Example: if 400 units map to 600 px and the list is 600 px wide, widthDu is 400 and a 40 percent
// stop lands at 160. The caption gets the same stops, so it aligns with the list.
void SetPercentTabStops(CDialog *dialog, CListBox *list, std::initializer_list<double> percents, CListBox *caption) {
    CRect px;
    list->GetClientRect(&px);
    CRect unit(0, 0, 400, 800);
    dialog->MapDialogRect(&unit);
    const int widthDu = unit.Width() > 0 ? px.Width() * 400 / unit.Width() : 0;
    std::vector<int> stops;
    for (double p : percents)
        stops.push_back(static_cast<int>(widthDu * p / 100.0));
    list->SetTabStops(static_cast<int>(stops.size()), stops.data());
    if (caption != nullptr)
        caption->SetTabStops(static_cast<int>(stops.size()), stops.data());
}

CWnd *MainWindow() { return AfxGetMainWnd(); }

const char kCaption[] = "Qem Message";
const char kResetLock[] = "The Kiv is initializing from a reset or hung up in the process! This can result from a "
                          "corrupt PC Card. If this state persists, you may need to format the RAM disk to clear the "
                          "problem.";
const char kRemote[] = "To perform this task in Qem, you must temporarily suspend the remote control mode using the "
                       "Remote Control option provided under the Test Control menu.";

// The checks run in this order: reset lock, not initialized, running or preview, remote control.
// Returns nullptr when nothing refuses.
const char *RunStateRefusal(const TSpeKIVTestStatus &status, const char *notInit, const char *running) {
    const TGenKIVRunState &s = status.RunState;
    if (s.ResetLock != 0)
        return kResetLock;
    if (s.TestInitialized == 0)
        return notInit;
    if (s.RunStarted != 0 || s.RunPreview != 0)
        return running;
    if (qemmain::remoteCtrlActive(status))
        return kRemote;
    return nullptr;
}

// A channel without IDs gives "".
const char *FirstId(const _genchan *c) { return c->NumIDs > 0 && c->IDs != nullptr ? c->IDs[0] : ""; }

void FillChannelPick(CListBoxEx *list, const std::vector<_genchan *> &channels, const std::vector<int> &kept) {
    for (_genchan *c : channels)
        list->AddString(FirstId(c));
    // Only kept indices that still name a channel are selected again.
    std::vector<int> still;
    for (int i : kept)
        if (i >= 0 && static_cast<size_t>(i) < channels.size())
            still.push_back(i);
    list->SetSelState(static_cast<int>(still.size()), still.data());
}

// A negative selection count is shown as 0.
void ShowPickCount(CWnd *dialog, int countId, CListBoxEx *list) {
    const int n = list->GetSelCount();
    dialog->SetDlgItemText(countId, FormatString("%d", n < 0 ? 0 : n).c_str());
}

// The owner comes from the given window, then the active window, then the main window. warn
// chooses the warning caption.
int Box(CWnd *owner, const std::string &text, UINT type, bool warn) {
    HWND wnd = owner != nullptr ? owner->m_hWnd : nullptr;
    if (wnd == nullptr)
        wnd = ::GetActiveWindow();
    if (wnd == nullptr && MainWindow() != nullptr)
        wnd = MainWindow()->m_hWnd;
    return ::MessageBox(wnd, text.c_str(), Text(warn ? "TEXT_CAP_QEMWARN" : "TEXT_CAP_QEM").c_str(), type);
}

void Help(CWnd *owner, DWORD context) {
    QemHelp(owner != nullptr ? owner->m_hWnd : nullptr, context, Text("TEXT_DLG_NO_HELP").c_str());
}

// The cursor and mouse capture are recorded at construction.
CDlgKeepCursor::CDlgKeepCursor(UINT templateId, CWnd *parent)
    : CDialog(templateId, parent), cursor_(::GetCursor()), capture_(::GetCapture()) {}

// The cursor is restored, or the arrow is used if none was recorded. Capture returns to its window
// only if that window still exists, and is otherwise released.
CDlgKeepCursor::~CDlgKeepCursor() {
    ::SetCursor(cursor_ != nullptr ? cursor_ : ::LoadCursor(nullptr, IDC_ARROW));
    if (capture_ != nullptr && ::IsWindow(capture_))
        ::SetCapture(capture_);
    else
        ::ReleaseCapture();
}

} // namespace mainui
