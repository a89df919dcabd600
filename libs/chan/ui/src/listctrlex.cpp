// The sortable list control and its header.
#include "listctrlex.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

// The state bits a row keeps through a sort: focus, selection, cut, drop highlight,
// overlay and state image.
constexpr UINT kRowStateMask = 0xFF0F;

// The C library's decimal reading of a leading number (0 when there is none), held to
// the range of an int as the columns' texts may say anything.
int leadingInt(const char *text) {
    const long v = std::strtol(text, nullptr, 10);
    return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

// A text that is no date counts as the zero date.
COleDateTime dateOf(const char *text) {
    COleDateTime v;
    if (!v.ParseDateTime(text)) v = COleDateTime();
    return v;
}

// The sort of rows low..high by their keys: keyOf(row) gives a row's key, cmp compares
// two keys as the column's rule does and swap exchanges two rows whole. The smaller
// part is sorted by a call of its own and the larger one by the loop, so that the depth
// of calls stays within the logarithm of the rows.
template <class KeyOf, class Cmp, class Swap>
void sortRows(int low, int high, int ascending, const KeyOf &keyOf, const Cmp &cmp, const Swap &swap) {
    while (low < high) {
        const auto pivot = keyOf((low + high) / 2);
        int lo = low, hi = high;
        while (lo <= hi) {
            if (ascending) {
                while (lo < high && cmp(keyOf(lo), pivot) < 0) ++lo;
                while (hi > low && cmp(keyOf(hi), pivot) > 0) --hi;
            } else {
                while (lo < high && cmp(keyOf(lo), pivot) > 0) ++lo;
                while (hi > low && cmp(keyOf(hi), pivot) < 0) --hi;
            }
            if (lo <= hi) {
                if (cmp(keyOf(lo), keyOf(hi)) != 0) swap(lo, hi);
                ++lo;
                --hi;
            }
        }
        if (hi - low < high - lo) {
            if (low < hi) sortRows(low, hi, ascending, keyOf, cmp, swap);
            low = lo;
        } else {
            if (lo < high) sortRows(lo, high, ascending, keyOf, cmp, swap);
            high = hi;
        }
    }
}

// Draws the direction arrow into the column's header item, with its title cut to the
// room left of the arrow, and shows every other item as its plain title. The header
// holds the bitmap's handle, so the arrow lives as long as the list.
void SetHeaderSortArrow(CListCtrl *list, int column, int ascending, CBitmap &arrow) {
    CWnd *first = list->GetWindow(GW_CHILD);
    char cls[64] = "";
    if (first == nullptr || ::GetClassName(first->m_hWnd, cls, sizeof cls) == 0 || strcasecmp(cls, "SysHeader32") != 0)
        return;
    auto *header = static_cast<CHeaderCtrl *>(first);
    char title[256] = "";
    HDITEM item{};
    item.mask = HDI_WIDTH | HDI_TEXT;
    item.pszText = title;
    item.cchTextMax = sizeof title;
    if (!header->GetItem(column, &item)) return;
    const int width = item.cxy;
    CRect client;
    header->GetClientRect(&client);
    const int height = client.Height();
    if (width <= 0 || height <= 0) return;

    {
        CClientDC headerDc(header);
        CDC dc;
        if (!dc.CreateCompatibleDC(&headerDc) || !arrow.CreateCompatibleBitmap(&headerDc, width, height)) return;
        CBitmap *oldBitmap = dc.SelectObject(&arrow);
        dc.FillSolidRect(0, 0, width, height, GetSysColor(COLOR_BTNFACE));
        if (width > 32) {
            CGdiObject *oldFont = dc.SelectStockObject(DEFAULT_GUI_FONT);
            dc.SetBkMode(TRANSPARENT);
            dc.SetTextColor(GetSysColor(COLOR_BTNTEXT));
            CRect room(0, 0, width - 32, height);
            dc.DrawText(title, -1, &room, DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
            dc.SelectObject(oldFont);
        }
        CPen white(PS_SOLID, 1, RGB(255, 255, 255)), black(PS_SOLID, 1, RGB(0, 0, 0));
        CPen *oldPen = dc.SelectObject(&white);
        if (ascending) {
            dc.MoveTo(width - 24, 4);
            dc.LineTo(width - 28, 12);
            dc.SelectObject(&black);
            dc.LineTo(width - 20, 12);
            dc.LineTo(width - 24, 4);
        } else {
            dc.MoveTo(width - 20, 4);
            dc.LineTo(width - 28, 4);
            dc.LineTo(width - 24, 12);
            dc.SelectObject(&black);
            dc.LineTo(width - 20, 4);
        }
        dc.SelectObject(oldPen);
        dc.SelectObject(oldBitmap);
    }
    HDITEM shown{};
    shown.mask = HDI_FORMAT | HDI_BITMAP;
    shown.fmt = HDF_BITMAP;
    shown.hbm = &arrow;
    header->SetItem(column, &shown);
    const int count = header->GetItemCount();
    for (int i = 0; i < count; ++i) {
        if (i == column) continue;
        HDITEM plain{};
        plain.mask = HDI_FORMAT;
        plain.fmt = HDF_STRING | HDF_LEFT;
        header->SetItem(i, &plain);
    }
}

} // namespace

// ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CHeaderCtrlEx, CHeaderCtrl)
ON_WM_MOUSEMOVE()
ON_WM_LBUTTONUP()
ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

CHeaderCtrlEx::CHeaderCtrlEx() = default;
CHeaderCtrlEx::CHeaderCtrlEx(CWnd *owner, HeaderDragProc callback) : m_pOwner(owner), m_pfnCallback(callback) {}
CHeaderCtrlEx::~CHeaderCtrlEx() = default;

int CHeaderCtrlEx::EnableDrag(int enable) { return std::exchange(m_bDragEnabled, enable); }

void CHeaderCtrlEx::SetCallback(CWnd *owner, HeaderDragProc callback) {
    m_pOwner = owner;
    m_pfnCallback = callback;
}

void CHeaderCtrlEx::endDrag() {
    m_bDragging = 0;
    m_pWidths.reset();
    if (::GetCapture() == m_hWnd) ::ReleaseCapture();
    Invalidate();
}

void CHeaderCtrlEx::OnLButtonDown(UINT flags, CPoint point) {
    if (m_bDragEnabled) {
        HDHITTESTINFO hit{point, 0, -1};
        if (HitTest(&hit) >= 0 && (hit.flags & HHT_ONHEADER) != 0) {
            m_nSource = hit.iItem;
            m_bDragPending = 1;
        }
    }
    CHeaderCtrl::OnLButtonDown(flags, point);
}

void CHeaderCtrlEx::OnMouseMove(UINT flags, CPoint point) {
    if (!m_bDragEnabled) {
        CHeaderCtrl::OnMouseMove(flags, point);
        return;
    }
    if ((flags & MK_LBUTTON) == 0) {
        // The button came up somewhere we were not told of: the drag is off.
        if (m_bDragging) endDrag();
        m_bDragPending = 0;
        CHeaderCtrl::OnMouseMove(flags, point);
        return;
    }
    const int count = std::max(0, GetItemCount());
    if (m_bDragPending && !m_bDragging) {
        m_pWidths.reset(new (std::nothrow) int[static_cast<size_t>(std::max(count, 1))]);
        if (m_pWidths == nullptr) {
            m_bDragPending = 0;
            CHeaderCtrl::OnMouseMove(flags, point);
            return;
        }
        for (int i = 0; i < count; ++i) {
            HDITEM it{};
            it.mask = HDI_WIDTH;
            m_pWidths[static_cast<size_t>(i)] = GetItem(i, &it) ? it.cxy : 0;
        }
        m_bDragging = 1;
        m_nDrop = m_nSource;
        m_rcMarker = CRect();
        SetCapture();
    }
    if (!m_bDragging) {
        CHeaderCtrl::OnMouseMove(flags, point);
        return;
    }
    int drop = count;
    if (point.x <= 0) {
        drop = 0;
    } else {
        for (int i = 0, right = 0; i < count; ++i) {
            right += m_pWidths[static_cast<size_t>(i)];
            if (point.x < right) {
                drop = i;
                break;
            }
        }
    }
    if (drop == m_nDrop) return;
    m_nDrop = drop;
    // The old marker is painted over before the new one goes on.
    InvalidateRect(&m_rcMarker);
    UpdateWindow();
    int left = 0;
    for (int i = 0; i < drop && i < count; ++i)
        left += m_pWidths[static_cast<size_t>(i)];
    CRect client;
    GetClientRect(&client);
    const int height = client.Height();
    const POINT marker[3] = {{left, height}, {left - height / 4, height / 2}, {left + height / 4, height / 2}};
    CClientDC dc(this);
    dc.SelectStockObject(WHITE_BRUSH);
    dc.SelectStockObject(BLACK_PEN);
    dc.Polygon(marker, 3);
    m_rcMarker = CRect(left - height / 4 - 1, height / 2 - 1, left + height / 4 + 1, height + 1);
}

void CHeaderCtrlEx::OnLButtonUp(UINT flags, CPoint point) {
    if (m_bDragEnabled && m_bDragging) {
        endDrag();
        m_bDragPending = 0;
        if (m_nDrop != m_nSource && m_nDrop != m_nSource + 1 && m_pOwner != nullptr && m_pfnCallback != nullptr)
            (m_pOwner->*m_pfnCallback)(m_nSource, m_nDrop);
    }
    m_bDragPending = 0;
    CHeaderCtrl::OnLButtonUp(flags, point);
}

// ---------------------------------------------------------------------------------

// The header's item click comes in one code for the narrow and the wide form.
BEGIN_MESSAGE_MAP(CListCtrlEx, CListCtrl)
ON_WM_PAINT()
ON_WM_SETFOCUS()
ON_WM_KILLFOCUS()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_MOUSEMOVE()
ON_NOTIFY(HDN_ITEMCLICKA, 0, OnHeaderClicked)
END_MESSAGE_MAP()

CListCtrlEx::CListCtrlEx() : m_header(this, static_cast<HeaderDragProc>(&CListCtrlEx::DragColumn)) {
    m_baseTime.SetStatus(COleDateTime::invalid);
}
CListCtrlEx::~CListCtrlEx() = default;

int CListCtrlEx::SetHighlightType(int type) {
    const int previous = m_nHighlight;
    if (type < 0 || type > 2) return previous;
    m_nHighlight = type;
    if (m_hWnd != nullptr) Invalidate(TRUE);
    return previous;
}

int CListCtrlEx::EnableSort(int enable) { return std::exchange(m_bSortEnabled, enable); }

int CListCtrlEx::SetColumnTypes(const unsigned char *types, unsigned int count) {
    m_pColTypes.reset();
    m_nColTypes = 0;
    if (count == 0) return 1;
    if (types == nullptr) return 0;
    for (unsigned int i = 0; i < count; ++i)
        if (types[i] > 4) return 0;
    m_pColTypes.reset(new (std::nothrow) unsigned char[count]);
    if (m_pColTypes == nullptr) return 0;
    std::memcpy(m_pColTypes.get(), types, count);
    m_nColTypes = count;
    return 1;
}

int CListCtrlEx::EnableHeaderDrag(int enable) { return m_header.EnableDrag(enable); }

int CListCtrlEx::SetBaseTime(LPCTSTR text) {
    COleDateTime base;
    if (!base.ParseDateTime(text)) return 0;
    m_baseTime = base;
    return 1;
}

void CListCtrlEx::GetSelectedItems(long count, long *indices) {
    if (count <= 0 || indices == nullptr) return;
    long found = 0;
    const int rows = GetItemCount();
    for (int i = 0; i < rows && found < count; ++i) {
        LVITEM item{};
        item.mask = LVIF_STATE;
        item.iItem = i;
        item.stateMask = LVIS_SELECTED;
        if (!GetItem(&item)) return;
        if ((item.state & LVIS_SELECTED) != 0) indices[found++] = i;
    }
}

void CListCtrlEx::SetSelectedItems(long count, const long *indices) {
    SetItemState(-1, 0, LVIS_SELECTED);
    for (long i = 0; indices != nullptr && i < count; ++i)
        if (indices[i] >= 0 && indices[i] <= INT_MAX)
            SetItemState(static_cast<int>(indices[i]), LVIS_SELECTED, LVIS_SELECTED);
}

int CListCtrlEx::typeOf(int column) const {
    return column >= 0 && static_cast<unsigned int>(column) < m_nColTypes ? m_pColTypes[static_cast<size_t>(column)] : 0;
}

void CListCtrlEx::OnHeaderClicked(NMHDR *header, LRESULT *result) {
    const auto *nm = reinterpret_cast<const NMHEADER *>(header);
    if (nm->iButton == 0 && m_bSortEnabled) {
        const int column = nm->iItem;
        m_bAscending = column != m_nSortColumn ? 1 : !m_bAscending;
        m_nSortColumn = column;
        if (typeOf(column) != 4) {
            SortItems(column, m_bAscending, 0, -1);
            SetHeaderSortArrow(this, column, m_bAscending, m_SortArrow);
        }
    }
    *result = 0;
}

int CListCtrlEx::CmpItems(LPCTSTR first, LPCTSTR second, int column) const {
    const char *a = first != nullptr ? first : "";
    const char *b = second != nullptr ? second : "";
    switch (typeOf(column)) {
    case 1: return strcasecmp(a, b);
    case 2: {
        const int x = leadingInt(a), y = leadingInt(b);
        return (x > y) - (x < y);
    }
    case 3: return cmpTimes(timeKey(a), timeKey(b));
    default: return std::strcmp(a, b);
    }
}

COleDateTime CListCtrlEx::timeKey(const char *text) const {
    COleDateTime v = dateOf(text);
    // Times of day past midnight after the base come after the earlier ones.
    if (m_baseTime.GetStatus() == COleDateTime::valid && v < m_baseTime) v += COleDateTimeSpan(1, 0, 0, 0);
    return v;
}

int CListCtrlEx::cmpTimes(const COleDateTime &x, const COleDateTime &y) {
    const double seconds = std::round((x - y).GetTotalSeconds());
    return (seconds > 0) - (seconds < 0);
}

void CListCtrlEx::swapRows(int a, int b) {
    CHeaderCtrl *header = GetHeaderCtrl();
    const int columns = header != nullptr ? header->GetItemCount() : 1;
    for (int c = 0; c < columns; ++c) {
        const CString ta = GetItemText(a, c), tb = GetItemText(b, c);
        SetItemText(a, c, tb);
        SetItemText(b, c, ta);
    }
    LVITEM ia{}, ib{};
    ia.mask = ib.mask = LVIF_IMAGE | LVIF_PARAM | LVIF_STATE;
    ia.stateMask = ib.stateMask = kRowStateMask;
    ia.iItem = a;
    ib.iItem = b;
    GetItem(&ia);
    GetItem(&ib);
    std::swap(ia.iItem, ib.iItem);
    SetItem(&ib);
    SetItem(&ia);
}

int CListCtrlEx::SortItems(int column, int ascending, int low, int high) {
    CHeaderCtrl *header = GetHeaderCtrl();
    if (header == nullptr || column < 0 || column >= header->GetItemCount()) return 0;
    if (high == -1) high = GetItemCount() - 1;
    if (low >= high) return 0;
    if (typeOf(column) == 3) {
        // Reading a time goes through the locale's forms: each row's text is read once
        // per sort, and its time moves with the row.
        std::vector<COleDateTime> keys(static_cast<size_t>(high - low + 1));
        for (int r = low; r <= high; ++r) keys[static_cast<size_t>(r - low)] = timeKey(GetItemText(r, column));
        const auto keyOf = [&](int r) { return keys[static_cast<size_t>(r - low)]; };
        const auto swap = [&](int a, int b) {
            swapRows(a, b);
            std::swap(keys[static_cast<size_t>(a - low)], keys[static_cast<size_t>(b - low)]);
        };
        sortRows(low, high, ascending, keyOf, cmpTimes, swap);
        return 1;
    }
    const auto keyOf = [&](int r) { return GetItemText(r, column); };
    const auto cmp = [&](const CString &a, const CString &b) { return CmpItems(a, b, column); };
    sortRows(low, high, ascending, keyOf, cmp, [&](int a, int b) { swapRows(a, b); });
    return 1;
}

void CListCtrlEx::DragColumn(int source, int target) {
    char title[159] = "";
    LVCOLUMN column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.pszText = title;
    column.cchTextMax = sizeof title;
    if (!GetColumn(source, &column) || InsertColumn(target, &column) < 0) return;
    const int rows = GetItemCount();
    // The rows' labels stay in the first column: the former first column, now the
    // second, gets them back.
    if (target == 0)
        for (int r = 0; r < rows; ++r)
            SetItemText(r, 1, GetItemText(r, 0));
    if (target < source) ++source;
    for (int r = 0; r < rows; ++r)
        SetItemText(r, target, GetItemText(r, source));
    if (source == 0) {
        // The first column cannot go: it takes the second one's place and texts instead.
        char second[159] = "";
        LVCOLUMN next{};
        next.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        next.pszText = second;
        next.cchTextMax = sizeof second;
        if (GetColumn(1, &next)) SetColumn(0, &next);
        for (int r = 0; r < rows; ++r)
            SetItemText(r, 0, GetItemText(r, 1));
        source = 1;
    }
    DeleteColumn(source);
    Invalidate();
}

void CListCtrlEx::RepaintSelectedItems() {
    const auto repaint = [this](int item) {
        CRect bounds, label;
        if (!GetItemRect(item, &bounds, LVIR_BOUNDS) || !GetItemRect(item, &label, LVIR_LABEL)) return;
        bounds.left = label.left;
        InvalidateRect(&bounds, FALSE);
    };
    const int focused = GetNextItem(-1, LVNI_FOCUSED);
    if (focused != -1) repaint(focused);
    if ((GetStyle() & LVS_SHOWSELALWAYS) == 0)
        for (int i = GetNextItem(-1, LVNI_SELECTED); i != -1; i = GetNextItem(i, LVNI_SELECTED))
            repaint(i);
    UpdateWindow();
}

void CListCtrlEx::DrawItem(LPDRAWITEMSTRUCT drawItem) {
    CDC *dc = CDC::FromHandle(drawItem->hDC);
    const int item = static_cast<int>(drawItem->itemID);
    const int saved = dc->SaveDC();
    // A paint of a few cells leaves the texts of the others as they are: a live list's
    // tick changes a value here and there, and its cells' area is no rectangle.
    const auto painted = [dc](const CRect &r) { return dc->RectVisible(&r) != FALSE; };

    // 1. The row's state, and whether it shows as highlighted.
    LVITEM row{};
    row.mask = LVIF_IMAGE | LVIF_STATE;
    row.iItem = item;
    row.stateMask = 0xFFFF;
    GetItem(&row);
    const bool focused = ::GetFocus() == m_hWnd;
    const bool highlighted = (row.state & LVIS_DROPHILITED) != 0 ||
                             ((row.state & LVIS_SELECTED) != 0 && (focused || (GetStyle() & LVS_SHOWSELALWAYS) != 0));

    // 2. Its rectangles, the first column's text, the margin of the texts.
    CRect bounds, label, icon;
    GetItemRect(item, &bounds, LVIR_BOUNDS);
    GetItemRect(item, &label, LVIR_LABEL);
    GetItemRect(item, &icon, LVIR_ICON);
    const CString text = GetItemText(item, 0);
    const int offset = dc->GetTextExtent(" ", 1).cx * 2;

    // 3. The area the highlight covers.
    CRect lit;
    switch (m_nHighlight) {
    case 0:
        lit = label;
        lit.right = std::min<int>(label.left + dc->GetTextExtent(text).cx + offset, label.right);
        break;
    case 1: lit = CRect(label.left, bounds.top, bounds.right, bounds.bottom); break;
    default: {
        CRect client;
        GetClientRect(&client);
        lit = CRect(label.left, bounds.top, client.right, bounds.bottom);
        break;
    }
    }
    if (highlighted) {
        dc->SetTextColor(GetSysColor(COLOR_HIGHLIGHTTEXT));
        dc->SetBkColor(GetSysColor(COLOR_HIGHLIGHT));
        dc->FillSolidRect(&lit, GetSysColor(COLOR_HIGHLIGHT));
    } else {
        dc->SetTextColor(GetSysColor(COLOR_WINDOWTEXT));
        dc->SetBkColor(GetSysColor(COLOR_WINDOW));
        dc->FillSolidRect(&lit, GetSysColor(COLOR_WINDOW));
    }

    // 4. Inside the first column. No dialog gives the list an image list, so there are
    // no state or row images to draw.
    const int firstWidth = GetColumnWidth(0);
    dc->IntersectClipRect(bounds.left, bounds.top, bounds.left + firstWidth, bounds.bottom);

    // 5. The first column's text.
    CRect labelText = label;
    labelText.left += offset / 2;
    labelText.right -= offset;
    // The label's text is not held to the label: it may show anywhere in the column.
    if (painted(CRect(bounds.left, bounds.top, bounds.left + firstWidth, bounds.bottom)))
        dc->DrawText(text, -1, &labelText, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_NOCLIP | DT_END_ELLIPSIS);

    // 6. The other columns are not highlighted with type 0; they may reach as far as
    // the highlight does.
    if (m_nHighlight == 0) {
        dc->SetTextColor(GetSysColor(COLOR_WINDOWTEXT));
        dc->SetBkColor(GetSysColor(COLOR_WINDOW));
    }
    CRect clip = bounds;
    clip.right = std::max(clip.right, lit.right);
    CRgn region;
    region.CreateRectRgnIndirect(&clip);
    dc->SelectClipRgn(&region);

    // 7. The further columns' texts, aligned as their columns say.
    CRect cell(bounds.left, bounds.top, bounds.left + firstWidth, bounds.bottom);
    for (int column = 1;; ++column) {
        LVCOLUMN info{};
        info.mask = LVCF_FMT | LVCF_WIDTH;
        if (!GetColumn(column, &info)) break;
        cell.left = cell.right;
        cell.right += info.cx;
        if (m_nHighlight == 0) dc->FillSolidRect(&cell, GetSysColor(COLOR_WINDOW));
        if (!painted(cell)) continue;
        const CString cellText = GetItemText(item, column);
        if (cellText.IsEmpty()) continue;
        UINT align = DT_LEFT;
        if ((info.fmt & LVCFMT_JUSTIFYMASK) == LVCFMT_RIGHT) align = DT_RIGHT;
        else if ((info.fmt & LVCFMT_JUSTIFYMASK) == LVCFMT_CENTER) align = DT_CENTER;
        CRect textRect = cell;
        textRect.left += offset;
        textRect.right -= offset;
        dc->DrawText(cellText, -1, &textRect, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS | align);
    }

    // 8. The focus rectangle of the row with the focus while the list has it.
    if ((row.state & LVIS_FOCUSED) != 0 && focused) dc->DrawFocusRect(&lit);
    dc->RestoreDC(saved);
}

void CListCtrlEx::OnPaint() {
    // A full-width highlight reaches past the rows: the strip right of the rows waiting
    // to be painted goes with them. Cells changed inside the columns leave it, and the
    // columns right of them, as they are: the strip's look changes only with a row's
    // state, which has the whole row painted.
    if (m_nHighlight == 2 && (GetStyle() & LVS_TYPEMASK) == LVS_REPORT) {
        CRect bounds, client;
        GetClientRect(&client);
        if (GetItemRect(0, &bounds, LVIR_BOUNDS) && bounds.right < client.right) {
            CRect pending;
            if (!GetUpdateRect(&pending)) {
                CRect strip(bounds.right - 1, client.top, client.right, client.bottom);
                InvalidateRect(&strip, FALSE);
            } else if (pending.right >= bounds.right) {
                CRect strip(bounds.right, pending.top, client.right, pending.bottom);
                InvalidateRect(&strip, FALSE);
            }
        }
    }
    CListCtrl::OnPaint();
}

void CListCtrlEx::OnSetFocus(CWnd *old) {
    CListCtrl::OnSetFocus(old);
    if ((old == nullptr || old->GetParent() != this) && (GetStyle() & LVS_TYPEMASK) == LVS_REPORT)
        RepaintSelectedItems();
}

void CListCtrlEx::OnKillFocus(CWnd *next) {
    CListCtrl::OnKillFocus(next);
    if ((next == nullptr || next->GetParent() != this) && (GetStyle() & LVS_TYPEMASK) == LVS_REPORT)
        RepaintSelectedItems();
}

void CListCtrlEx::OnLButtonDown(UINT flags, CPoint point) { CListCtrl::OnLButtonDown(flags, point); }
void CListCtrlEx::OnLButtonUp(UINT flags, CPoint point) { CListCtrl::OnLButtonUp(flags, point); }
void CListCtrlEx::OnMouseMove(UINT flags, CPoint point) { CListCtrl::OnMouseMove(flags, point); }

void CListCtrlEx::PreSubclassWindow() {
    CListCtrl::PreSubclassWindow();
    m_header.SubclassWindow(::GetDlgItem(m_hWnd, 0));
}
