// The dialog helpers and list controls of the utility library: file dialogs with the
// program's flags, centring, the "Select Item" dialog, column measuring, shortening a
// text to a width, and three list boxes.
#include <cstring>
#include <string>

#include "format.h"
#include "qemutlui.h"
#include "resources.h"

using namespace qemui;

namespace {

// Flags shared by the open and the save dialog: a chosen file must exist, the process's current
// directory is left as it was, and the read-only check box is hidden.
constexpr DWORD kFileFlags = OFN_SHAREAWARE | OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;

// Zeroes the whole record first, so every field not set here is null or 0. The owner is whatever
// window is active at the call. nMaxFileTitle is fixed at 256, so the caller's fileTitle buffer
// must hold 256 characters.
void fillRecord(OPENFILENAMEA &ofn, const char *initialDir, char *file, DWORD size, const char *filter,
                int filterIndex, const char *title, const char *defExt, char *fileTitle) {
    ofn = OPENFILENAMEA{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = GetActiveWindow();
    ofn.lpstrFilter = filter;
    ofn.lpstrCustomFilter = nullptr;
    ofn.nFilterIndex = static_cast<DWORD>(filterIndex);
    ofn.lpstrFile = file;
    ofn.nMaxFile = size;
    ofn.lpstrFileTitle = fileTitle;
    ofn.nMaxFileTitle = 256;
    ofn.lpstrInitialDir = initialDir;
    ofn.lpstrTitle = title;
    ofn.lpstrDefExt = defExt;
    ofn.Flags = kFileFlags;
}

// Pixel width of the first count characters in the device context's current font. size starts at
// zero, so a failed measurement reads as width 0.
int textWidth(CDC *dc, const char *text, int count) {
    SIZE size{0, 0};
    GetTextExtentPoint32A(dc->GetSafeHdc(), text, count, &size);
    return size.cx;
}

// Modal picker built from the IDD_SELECTITEM template. It lists the items in chain order and, on
// OK or a double-click, writes the selected index into *result.
class CDlgSelectListItem : public CDialog {
public:
    CDlgSelectListItem(CWnd *parent, const char *title, _tstrList *items, int *result)
        : CDialog(IDD_SELECTITEM, parent), title_(title), items_(items), result_(result) {}

protected:
    void DoDataExchange(CDataExchange *dx) override {
        CDialog::DoDataExchange(dx);
        DDX_Control(dx, IDC_SELECTLIST, list_);
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        SetWindowText(title_);
        // Each node becomes one row in the order of the chain, so the index written on OK is the
        // node's position counting from 0.
        for (_tstrList *it = items_; it != nullptr; it = it->next)
            list_.AddString(it->text);
        // Preselects the first row, so OK without a click answers 0.
        list_.SetCurSel(0);
        return TRUE;
    }
    void OnOK() override {
        *result_ = list_.GetCurSel();
        CDialog::OnOK();
    }

private:
    CString title_;
    _tstrList *items_;
    int *result_;
    CListBoxEx list_;
    DECLARE_MESSAGE_MAP()
};

// A double-click on the list runs OnOK, which stores the selection and closes the dialog.
BEGIN_MESSAGE_MAP(CDlgSelectListItem, CDialog)
ON_LBN_DBLCLK(IDC_SELECTLIST, OnOK)
END_MESSAGE_MAP()

} // namespace

int GetSourceFileName(const char *initialDir, char *file, const char *filter, int filterIndex, const char *title,
                      const char *defExt) {
    // The plain form assumes the caller's buffer holds 256 characters.
    return GetSourceFileNameSized(initialDir, file, 256, filter, filterIndex, title, defExt);
}

int GetSourceFileNameSized(const char *initialDir, char *file, DWORD size, const char *filter, int filterIndex,
                           const char *title, const char *defExt) {
    if (file == nullptr || size == 0) return 0;
    char fileTitle[256] = "";
    OPENFILENAMEA ofn;
    fillRecord(ofn, initialDir, file, size, filter, filterIndex, title, defExt, fileTitle);
    // Nonzero when a file was chosen. Its full path is then in file; 0 on cancel or failure.
    return GetOpenFileNameA(&ofn);
}

int GetDestFileName(const char *initialDir, char *file, const char *filter, int filterIndex, const char *title,
                    const char *defExt) {
    if (file == nullptr) return 0;
    char fileTitle[256] = "";
    OPENFILENAMEA ofn;
    // The chosen path must not exist yet.
    fillRecord(ofn, initialDir, file, 258, filter, filterIndex, title, defExt, fileTitle);
    if (GetSaveFileNameA(&ofn)) {
        // _access with mode 0 tests only that the file exists. A new name is accepted without
        // asking.
        if (_access(file, 0) != 0) return 1;
        // String(19) has one %s, which is filled with the chosen path. Only a Yes answer accepts
        // the existing file.
        const std::string question = FormatString(String(19), file);
        return MessageBox(GetActiveWindow(), question.c_str(), String(1), MB_YESNO | MB_ICONQUESTION) == IDYES ? 1 : 0;
    }
    // A plain cancel leaves the extended error at 0 and shows no box. Codes that share a bit with
    // the mask get the "path too long" text (40), and any other code gets the "unknown" text (41).
    const DWORD code = CommDlgExtendedError();
    if ((code & 0x3003) != 0) MessageBox(GetActiveWindow(), String(40), String(42), MB_OK);
    else if (code != 0) MessageBox(GetActiveWindow(), String(41), String(42), MB_OK);
    return 0;
}

// Centres the window's outer rectangle on the primary screen, keeping its size. For example, a
// 400-pixel-wide window on a 1920-pixel screen gets x = 760. A window wider than the screen gets a
// negative x. Returns 0 when the window's rectangle cannot be read, else MoveWindow's result.
int CenterWindow(HWND wnd) {
    RECT rc;
    if (!GetWindowRect(wnd, &rc)) return 0;
    const int width = rc.right - rc.left;
    const int height = rc.bottom - rc.top;
    const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    return MoveWindow(wnd, x, y, width, height, TRUE);
}

int SelectItemFromList(_tstrList *items, const char *title) {
    // The dialog's template lives in the library's registered set, so it must be registered before
    // the dialog is created.
    registerTemplates();
    int result = -1;
    CDlgSelectListItem dlg(AfxGetMainWnd(), title, items, &result);
    // Cancel or closing the box gives -1, like no choice.
    return dlg.DoModal() == IDOK ? result : -1;
}

// Raises widths[field] to the widest text found in each tab-ended field of line. Text after the
// last tab is not measured, and at most 255 characters are read. For "ab\tcdef\tx", fields 0 and 1
// are measured and "x" is not. widths needs one slot per tab.
void AdjustTabFields(CDC *dc, int *widths, const char *line) {
    if (dc == nullptr || widths == nullptr || line == nullptr) return;
    const size_t length = strnlen(line, 255);
    size_t start = 0;
    int field = 0;
    for (size_t i = 0; i < length; ++i) {
        if (line[i] != '\t') continue;
        // An empty field is skipped but still moves to the next slot.
        if (i > start) {
            const int w = textWidth(dc, line + start, static_cast<int>(i - start));
            if (w > widths[field]) widths[field] = w;
        }
        ++field;
        start = i + 1;
    }
}

CString CompressString(CDC *dc, CString text, int count) {
    if (dc == nullptr) return text;
    // The target width is that of count capital A's; a count of 0 or less makes the limit 0.
    const std::string reference(count > 0 ? static_cast<size_t>(count) : 0u, 'A');
    const int limit = textWidth(dc, reference.c_str(), static_cast<int>(reference.size()));
    std::string s = text.str();
    // Text that already fits is returned unchanged, without dots.
    if (textWidth(dc, s.c_str(), static_cast<int>(s.size())) <= limit) return text;
    const int dots = textWidth(dc, "...", 3);
    // Too narrow even for "..." alone: "..." is what is left.
    while (!s.empty() && textWidth(dc, s.c_str(), static_cast<int>(s.size())) + dots > limit)
        s.pop_back();
    return CString(s + "...");
}

// ---------------------------------------------------------------------------------

CListBoxEx::CListBoxEx() = default;
CListBoxEx::~CListBoxEx() = default;

BEGIN_MESSAGE_MAP(CListBoxEx, CListBox)
END_MESSAGE_MAP()

int CListBoxEx::SetSelState(int count, int *positions) {
    // Clears every selection, then selects each listed position. It stops with -1 at the first
    // failing call, keeping whatever was already done. A positive count with null positions fails
    // after clearing.
    const int items = GetCount();
    if (items == LB_ERR) return -1;
    for (int i = 0; i < items; ++i)
        if (SetSel(i, FALSE) == LB_ERR) return -1;
    for (int k = 0; k < count; ++k)
        if (positions == nullptr || SetSel(positions[k], TRUE) == LB_ERR) return -1;
    return 0;
}

CAutoList::CAutoList(CEdit *edit, short limit) : limit_(limit), edit_(edit) {}
CAutoList::~CAutoList() = default;

BEGIN_MESSAGE_MAP(CAutoList, CListBox)
ON_CONTROL_REFLECT(LBN_DBLCLK, OnDblclk)
ON_WM_KEYDOWN()
END_MESSAGE_MAP()

void CAutoList::UpdateSelChs() {
    // Appends the first word of the selected row to the partner edit, separated by a space.
    // Nothing happens when there are no rows, no edit or no selection.
    if (GetCount() <= 0 || edit_ == nullptr) return;
    char text[256];
    edit_->GetWindowText(text, sizeof text);
    const int sel = GetCurSel();
    if (sel == LB_ERR) return;
    const int len = GetTextLen(sel);
    // Rows of more than 31 characters are ignored, since line holds 32 bytes.
    if (len == LB_ERR || len > 31) return;
    char line[32];
    if (GetText(sel, line) == LB_ERR) return;
    // The channel ID is the line's first word.
    const char *p = line;
    while (*p == ' ')
        ++p;
    std::string item;
    while (*p != '\0' && *p != ' ' && item.size() < 15)
        item += *p++;
    std::string result = text;
    // An empty edit takes the word without a leading space.
    if (result.empty()) {
        result = item;
    } else if (static_cast<int>(result.size() + item.size()) > limit_ - 2) {
        // The append is refused when the edit's text plus the word would exceed limit_ - 2. For
        // example, with limit_ 20, "ch1 ch2" (7) plus "ch10" (4) gives 11, which is at most 18, so
        // the edit becomes "ch1 ch2 ch10".
        MessageBeep(0);
        return;
    } else {
        result += ' ';
        result += item;
    }
    edit_->SetWindowText(result.c_str());
}

void CAutoList::OnDblclk() { UpdateSelChs(); }

void CAutoList::OnKeyDown(UINT key, UINT repeat, UINT flags) {
    // Space appends the selected word instead of its default handling; every other key keeps the
    // list box's own behaviour.
    if (key == VK_SPACE) UpdateSelChs();
    else CListBox::OnKeyDown(key, repeat, flags);
}

CResTabCaption::CResTabCaption(CWnd *partner) : partner_(partner) {}
CResTabCaption::~CResTabCaption() = default;

BEGIN_MESSAGE_MAP(CResTabCaption, CListBox)
ON_WM_SETFOCUS()
ON_WM_PAINT()
END_MESSAGE_MAP()

void CResTabCaption::OnSetFocus(CWnd *old) {
    CListBox::OnSetFocus(old);
    // Focus is passed on at once to the partner window, so this list never keeps it.
    if (partner_ != nullptr) partner_->SetFocus();
}

namespace {
// In the order the preference dialogs offer them, which is also the order their OK takes
// the first checked button in.
constexpr QemTraceColourEntry kTraceColours[] = {
    {TRACE_BLACK, "Black", 2401, RGB(0, 0, 0)},         {TRACE_BLUE, "Blue", 2402, RGB(0, 0, 255)},
    {TRACE_GREEN, "Green", 2403, RGB(0, 255, 0)},       {TRACE_RED, "Red", 2404, RGB(255, 0, 0)},
    {TRACE_YELLOW, "Yellow", 2405, RGB(255, 255, 0)},   {TRACE_CYAN, "Cyan", 2406, RGB(0, 255, 255)},
    {TRACE_MAGENTA, "Magenta", 2407, RGB(255, 0, 255)}, {TRACE_WHITE, "White", 2408, RGB(255, 255, 255)},
};
} // namespace

// The span covers the whole table, in the order given above.
std::span<const QemTraceColourEntry> QemTraceColours() { return kTraceColours; }

COLORREF QemTraceColour(int code) {
    for (const QemTraceColourEntry &c : kTraceColours)
        if (c.code == code)
            return c.rgb;
    // A code missing from the table draws in black.
    return RGB(0, 0, 0);
}

// Only TRACE_BLACK gives a black screen; any other code gives white.
COLORREF QemScreenColour(int code) { return code == TRACE_BLACK ? RGB(0, 0, 0) : RGB(255, 255, 255); }
// The grid is dark grey for TRACE_BLACK and light grey for any other code.
COLORREF QemGridColour(int code) { return code == TRACE_BLACK ? RGB(0x55, 0x55, 0x55) : RGB(0xAA, 0xAA, 0xAA); }
