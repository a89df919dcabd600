// What the item list windows share: the frame with its list, column caption, buttons
// and font, its layout in units of the font, the lines with their tab stops and the
// selection kept across a rebuild.
#include "itemwnd.h"

#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "qemapp.h"

// An id outside the table, or an entry without text, gives the empty string. Callers can therefore
// pass the result straight to window text calls without checking for null.
const char *QemText(int id) {
    return id >= 0 && id < kMessageCount && MessageTable[id] != nullptr ? MessageTable[id] : "";
}

void QemListFontInit(CWnd *wnd, CFont &font, int &charH, int &charW) {
    CClientDC dc(wnd);
    // A negative height asks for the character height rather than the cell height. At 96 pixels
    // per inch, MulDiv(8, 96, 72) rounds 10.67 to 11, so the height is -11.
    ListFont.lfHeight = -MulDiv(8, dc.GetDeviceCaps(LOGPIXELSY), 72);
    font.CreateFontIndirect(&ListFont);
    // The font is selected only long enough to read its metrics. The old font goes back before the
    // device context is released.
    CFont *old = dc.SelectObject(&font);
    TEXTMETRIC tm{};
    dc.GetTextMetrics(&tm);
    dc.SelectObject(old);
    // A zero metric keeps the caller's value, which is 16 by 8 for a frame.
    if (tm.tmHeight > 0)
        charH = tm.tmHeight;
    if (tm.tmMaxCharWidth > 0)
        charW = tm.tmMaxCharWidth;
}

// Each button needs a unit whose width/7 share covers its ideal width. For example, an ideal 60
// pixels across 40 sevenths gives (420 + 39) / 40 = 11. That is 62 pixels of button, so a charW of
// 8 grows to 11.
int QemButtonUnit(int charW, const std::vector<std::pair<const CButton *, int>> &buttons) {
    int unit = charW;
    for (const auto &[button, width] : buttons) {
        SIZE ideal{};
        // A width of 0 would divide by zero, and a button without an ideal size gives nothing to
        // fit, so both are skipped.
        if (width > 0 && button->GetIdealSize(&ideal))
            unit = std::max<int>(unit, (static_cast<int>(ideal.cx) * 7 + width - 1) / width);
    }
    return unit;
}

void QemFitLeastSize(CWnd *wnd, int charW, int charH, int unitsX, int unitsY, int &minTrackX, int &minTrackY) {
    // Units are sevenths. With charW 8 and 350 units, the width is 400 pixels plus both frame
    // edges. The height adds the caption.
    minTrackX = charW * unitsX / 7 + 2 * GetSystemMetrics(SM_CXFRAME);
    minTrackY = charH * unitsY / 7 + GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CYFRAME);
    CRect r;
    wnd->GetWindowRect(&r);
    // The window only grows, and SWP_NOMOVE keeps its place.
    if (r.Width() < minTrackX || r.Height() < minTrackY)
        wnd->SetWindowPos(nullptr, 0, 0, std::max<int>(r.Width(), minTrackX), std::max<int>(r.Height(), minTrackY),
                          SWP_NOMOVE | SWP_NOZORDER);
}

std::vector<int> QemColumnWidths(CWnd *list, CFont &font, const std::vector<std::string> &lines, const char *header,
                                 int columns) {
    // One more slot than columns: the measure reads every tab-ended field of a line.
    std::vector<int> widths(static_cast<size_t>(columns) + 1, 0);
    CClientDC dc(list);
    CFont *old = dc.SelectObject(&font);
    // MM_TEXT makes the measure come out in pixels, which the conversion below divides by the
    // average character.
    dc.SetMapMode(MM_TEXT);
    TEXTMETRIC tm{};
    dc.GetTextMetrics(&tm);
    // A font reporting no average width falls back to 1, so the division below cannot be by zero.
    const int avg = tm.tmAveCharWidth > 0 ? tm.tmAveCharWidth : 1;
    // A text already measured in its column cannot widen it: it is left out (an empty field
    // is not measured), so that a long list of repeated types, rates and dates costs one
    // measure each. The measure reads at most 255 characters of a line; so does the split.
    std::vector<std::unordered_set<std::string>> seen(widths.size());
    std::string fresh;
    for (const std::string &line : lines) {
        const std::string_view whole(line.c_str(), strnlen(line.c_str(), 255));
        fresh.clear();
        size_t start = 0, field = 0;
        // Only fields ended by a tab are copied into fresh. Text after the last tab is not
        // measured.
        for (size_t tab; (tab = whole.find('\t', start)) != std::string_view::npos; start = tab + 1, ++field) {
            const std::string_view text = whole.substr(start, tab - start);
            // A repeated field keeps its tab but loses its text, so later fields stay in their
            // columns. "A\t5\t" then "B\t5\t" measures "B\t\t". Fields past the slots are always
            // kept.
            if (field >= seen.size() || seen[field].emplace(text).second)
                fresh += text;
            fresh += '\t';
        }
        AdjustTabFields(&dc, widths.data(), fresh.c_str());
    }
    // The header goes through the same widths after the lines.
    AdjustTabFields(&dc, widths.data(), header);
    dc.SelectObject(old);
    // Dialog units of the list's font, rounded up, and two average characters of room: a
    // column as wide as its heading would otherwise run into the next one's.
    for (int i = 0; i < columns; ++i)
        widths[static_cast<size_t>(i)] = (widths[static_cast<size_t>(i)] * 4 + avg - 1) / avg + 8;
    // A 50-pixel column with a 6-pixel average gives (200 + 5) / 6 = 34, plus 8, which is 42. The
    // extra slot is returned unconverted.
    return widths;
}

std::string QemGatherNames(const std::vector<std::string> &names) {
    constexpr size_t kShown = 128;
    std::string out;
    for (const std::string &name : names) {
        // The length is tested before a name is added, so the text can pass 128 by the last name.
        // ", ..." appears only when names remain.
        if (out.size() > kShown) {
            out += ", ...";
            break;
        }
        if (!out.empty())
            out += ", ";
        out += name;
    }
    return out;
}

const char *QemTypeName(const TBaseModuleEntry *types, int count, int index) {
    // A null table or an index outside 0..count-1 gives "".
    return types != nullptr && index >= 0 && index < count ? types[index].name : "";
}

void QemAddItemText(std::string &line, const char *text) {
    // Null or empty text adds nothing, so a line never ends in an empty field.
    if (text != nullptr && text[0] != '\0')
        line += std::string("\t") + text;
}

bool QemShowChild(CMDIChildWnd *frame, UINT resource) {
    // The main frame is the MDI parent. The window is shown only after it loaded.
    if (!frame->LoadFrame(resource, WS_OVERLAPPEDWINDOW, PMainFrame))
        return false;
    frame->ShowWindow(SW_SHOW);
    frame->UpdateWindow();
    return true;
}

CTabCaption::CTabCaption(CWnd *focus) : CResTabCaption(focus) {}

BOOL CTabCaption::Create(DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    return CListBox::Create(style, rect, parent, id);
}

BEGIN_MESSAGE_MAP(CListBoxItems, CListBoxEx)
ON_WM_CHAR()
END_MESSAGE_MAP()

void CListBoxItems::OnChar(UINT key, UINT, UINT) {
    // Only codes below 256 are passed, the range toupper accepts. Lower and upper case letters
    // reach OnListKey as the same key.
    if (frame_ != nullptr && key < 256)
        frame_->OnListKey(static_cast<UINT>(toupper(static_cast<int>(key))));
}

BEGIN_MESSAGE_MAP(CItemFrame, CMDIChildWnd)
ON_WM_CREATE()
ON_WM_GETMINMAXINFO()
ON_WM_SETFOCUS()
ON_WM_SIZE()
ON_BN_CLICKED(kBtnHelp, OnHelp)
END_MESSAGE_MAP()

CItemFrame::CItemFrame(const ItemWindowKind &kind, std::vector<ItemButton> buttons)
    : list(this), caption(&list), kind_(kind), buttons_(std::move(buttons)) {
    // These are the system's least tracking sizes, in force until OnCreate computes the frame's
    // own.
    minTrackX_ = GetSystemMetrics(SM_CXMINTRACK);
    minTrackY_ = GetSystemMetrics(SM_CYMINTRACK);
    // Each ItemButton gets its CButton at the same index. Button, OnSize and UpdateWndList rely on
    // that pairing.
    for (size_t i = 0; i < buttons_.size(); ++i)
        buttonWnds.push_back(std::make_unique<CButton>());
    // The view command stays checked while the frame object lives; the destructor clears it.
    if (PMainFrame != nullptr && PMainFrame->GetMenu() != nullptr)
        PMainFrame->GetMenu()->CheckMenuItem(kind_.viewCommand, MF_BYCOMMAND | MF_CHECKED);
}

CItemFrame::~CItemFrame() {
    if (PMainFrame != nullptr && PMainFrame->GetMenu() != nullptr)
        PMainFrame->GetMenu()->CheckMenuItem(kind_.viewCommand, MF_BYCOMMAND | MF_UNCHECKED);
}

BOOL CItemFrame::PreCreateWindow(CREATESTRUCT &cs) {
    // Without these flags the frame would add a document name to its title; the title comes from
    // the message table in OnCreate.
    cs.style &= ~(FWS_ADDTOTITLE | FWS_PREFIXTITLE);
    return CMDIChildWnd::PreCreateWindow(cs);
}

int CItemFrame::OnCreate(LPCREATESTRUCT cs) {
    QemListFontInit(this, font_, charH_, charW_);

    DWORD style = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_BORDER | LBS_NOTIFY | LBS_USETABSTOPS | LBS_DISABLENOSCROLL;
    if (kind_.multiSelect)
        style |= LBS_MULTIPLESEL | LBS_EXTENDEDSEL;
    const CRect none(0, 0, 0, 0);
    // Controls start with an empty rectangle and get their places from the OnSize call below. A
    // failed create returns -1, which aborts the window.
    if (!list.Create(style, none, this, kind_.listId) ||
        !caption.Create(WS_CHILD | WS_VISIBLE | LBS_USETABSTOPS, none, this, kItemCaption))
        return -1;
    for (size_t i = 0; i < buttons_.size(); ++i)
        if (!buttonWnds[i]->Create(QemText(buttons_[i].labelText), WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, none, this,
                                   buttons_[i].id))
            return -1;
    if (CMDIChildWnd::OnCreate(cs) == -1)
        return -1;
    // The buttons carry the list font before their ideal sizes are read, so the unit fits labels
    // in that font.
    list.SetFont(&font_);
    caption.SetFont(&font_);
    for (auto &b : buttonWnds)
        b->SetFont(&font_);
    std::vector<std::pair<const CButton *, int>> widths;
    for (size_t i = 0; i < buttons_.size(); ++i)
        widths.emplace_back(buttonWnds[i].get(), buttons_[i].width);
    charW_ = QemButtonUnit(charW_, widths);
    QemFitLeastSize(this, charW_, charH_, kind_.minWidthUnits, 100, minTrackX_, minTrackY_);
    // Set before the explicit OnSize, because earlier WM_SIZE messages are ignored while controls
    // lack a layout.
    created_ = true;
    SetWindowText(QemText(kind_.titleText));
    CRect client;
    GetClientRect(&client);
    OnSize(SIZE_RESTORED, client.Width(), client.Height());
    long first = 0;
    if (kind_.multiSelect)
        UpdateWndList(ItemLines().empty() ? 0 : 1, &first);
    else
        UpdateWndList(0, nullptr);
    return 0;
}

void CItemFrame::OnGetMinMaxInfo(MINMAXINFO *info) {
    CMDIChildWnd::OnGetMinMaxInfo(info);
    info->ptMinTrackSize = POINT{minTrackX_, minTrackY_};
}

void CItemFrame::OnSetFocus(CWnd *old) {
    CMDIChildWnd::OnSetFocus(old);
    // WM_SETFOCUS can arrive before the list window exists; the check keeps SetFocus off a missing
    // window.
    if (IsWindow(list.m_hWnd))
        list.SetFocus();
}

void CItemFrame::OnSize(UINT type, int cx, int cy) {
    CMDIChildWnd::OnSize(type, cx, cy);
    if (!created_ || type == SIZE_MINIMIZED)
        return;
    const int W = charW_, H = charH_;
    // With W 8, H 16 and cx 400, the list sits at x 11 and y 45, 378 wide and cy - 112 tall. The
    // caption is at y 22 and 18 tall.
    list.MoveWindow(W * 10 / 7, H * 20 / 7, cx - W * 20 / 7, cy - H * 49 / 7);
    caption.MoveWindow(W * 10 / 7, H * 10 / 7, cx - W * 20 / 7, H * 8 / 7);
    for (size_t i = 0; i < buttons_.size(); ++i) {
        const ItemButton &b = buttons_[i];
        // 0 puts the button at the left margin, and a negative value counts from the left. A
        // positive value counts from the right: 100 with W 8 and cx 400 gives x 286.
        const int x = b.fromRight == 0 ? W * 10 / 7 : b.fromRight < 0 ? W * -b.fromRight / 7 : cx - W * b.fromRight / 7;
        buttonWnds[i]->MoveWindow(x, cy - H * 25 / 7, W * b.width / 7, H * 16 / 7);
    }
}

void CItemFrame::SetTabStops(const int *widths, int *stops) {
    // Stops are running sums, so widths {20,30,40} give stops {20,50,90}. stops[0] is written even
    // when columns is 0.
    stops[0] = widths[0];
    for (int i = 1; i < kind_.columns; ++i)
        stops[i] = stops[i - 1] + widths[i];
}

void CItemFrame::UpdateWndList(long count, long *selection) {
    // Redraw stays off while both lists are emptied, refilled and given tab stops.
    list.SetRedraw(FALSE);
    caption.SetRedraw(FALSE);
    list.ResetContent();
    caption.ResetContent();
    const std::vector<std::string> lines = ItemLines();
    for (const std::string &line : lines)
        list.AddString(line.c_str());
    const char *header = QemText(kind_.headerText);
    std::vector<int> widths = QemColumnWidths(&list, font_, lines, header, kind_.columns);
    std::vector<int> stops(static_cast<size_t>(kind_.columns), 0);
    SetTabStops(widths.data(), stops.data());
    list.SetTabStops(kind_.columns, stops.data());
    // The caption gets the list's own stops so the titles sit over their fields.
    caption.SetTabStops(kind_.columns, stops.data());
    list.SetRedraw(TRUE);
    caption.SetRedraw(TRUE);
    caption.AddString(header);
    // Counted before the end line is added, so itemCount_ is the number of items only.
    itemCount_ = static_cast<int>(lines.size());
    if (kind_.multiSelect) {
        // The blank end line is added only when there are items. GetSelItems drops it unless
        // keepEnd is given.
        if (list.GetCount() > 0)
            list.AddString(" ");
        std::vector<int> lines2;
        // A null selection selects nothing. The indices are passed on as given.
        for (long i = 0; selection != nullptr && i < count; ++i)
            lines2.push_back(static_cast<int>(selection[i]));
        list.SetSelState(static_cast<int>(lines2.size()), lines2.data());
        for (size_t i = 0; i < buttons_.size(); ++i)
            if (buttons_[i].needsItems)
                buttonWnds[i]->EnableWindow(itemCount_ > 0);
    } else {
        const bool any = list.GetCount() > 0;
        if (any)
            list.SetCurSel(count < 0 ? 0 : static_cast<int>(count));
        for (size_t i = 0; i < buttons_.size(); ++i)
            if (buttons_[i].needsItems)
                buttonWnds[i]->EnableWindow(any);
    }
    SetFocus();
    list.SetFocus();
}

std::vector<long> CItemFrame::GetSelItems(bool keepEnd) const {
    std::vector<long> out;
    // A single-selection list answers LB_ERR here, so its result is empty.
    const int n = list.GetSelCount();
    if (n <= 0)
        return out;
    std::vector<int> items(static_cast<size_t>(n));
    const int got = list.GetSelItems(n, items.data());
    for (int i = 0; i < got; ++i)
        out.push_back(items[static_cast<size_t>(i)]);
    // The last index is dropped only when it is the end line: a multi-select list that holds
    // items.
    if (!keepEnd && !out.empty() && out.back() == list.GetCount() - 1 && kind_.multiSelect && itemCount_ > 0)
        out.pop_back();
    return out;
}

void CItemFrame::RefreshKeepingSelection() {
    // The end line is kept so that a selected end line is selected again after the rebuild.
    std::vector<long> sel = GetSelItems(true);
    UpdateWndList(static_cast<long>(sel.size()), sel.data());
}

CButton *CItemFrame::Button(UINT id) {
    // Buttons are matched by control number, first match wins.
    for (size_t i = 0; i < buttons_.size(); ++i)
        if (buttons_[i].id == id)
            return buttonWnds[i].get();
    return nullptr;
}

int CItemFrame::Message(const std::string &text, UINT type) { return MessageBox(text.c_str(), "Qem Message", type); }

void CItemFrame::OnHelp() { QemHelp(m_hWnd, kind_.helpContext, QemText(125)); }
