// Texts, boxes, help and the cursor-keeping dialog base of the test library's dialogs.
#include <string.h>

#include "mainui.h"
#include "msgtable.h"
#include "qemutlui.h"

namespace mainui {

std::string Text(const char *key) {
    const char *t = _get_string_entry(key);
    if (t == nullptr || strcmp(t, key) == 0)
        return "";
    const std::string mark = std::string("<[[") + key + "]]>";
    if (strncmp(t, mark.c_str(), mark.size()) == 0)
        t += mark.size();
    return t;
}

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

CDlgKeepCursor::CDlgKeepCursor(UINT templateId, CWnd *parent)
    : CDialog(templateId, parent), cursor_(::GetCursor()), capture_(::GetCapture()) {}

CDlgKeepCursor::~CDlgKeepCursor() {
    ::SetCursor(cursor_ != nullptr ? cursor_ : ::LoadCursor(nullptr, IDC_ARROW));
    if (capture_ != nullptr && ::IsWindow(capture_))
        ::SetCapture(capture_);
    else
        ::ReleaseCapture();
}

} // namespace mainui
