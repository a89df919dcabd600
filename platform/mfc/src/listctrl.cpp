// Report lists and their headers. The list keeps its rows, the header (child 0 of the
// list, of class "SysHeader32") keeps the columns; both paint into their windows'
// retained images, an owner-drawn list through its `DrawItem`, one call per visible
// row, so that what a subclass draws is what shows.
#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>

#include <cstring>

#include "controls.h"

using namespace afx;

namespace {

// One column of a header: its format flags (a left-aligned string unless set), width in pixels,
// heading, bitmap, caller's value, and the subitem it stands for.
struct HeaderItem {
    int fmt = HDF_LEFT | HDF_STRING;
    int width = 0;
    std::string text;
    HBITMAP hbm = nullptr;
    QImage bitmap; // the header's own copy of the item's bitmap
    LPARAM lParam = 0;
    // The subitem is stored and handed back through GetColumn; nothing in the painting or hit
    // testing reads it.
    int subItem = 0;
};

// The header's columns, in left-to-right order, attached as a child object of the header's widget
// so that dataOf can find it.
class HeaderData : public QObject {
public:
    using QObject::QObject;
    std::vector<HeaderItem> items;
    int pressed = -1; // the item the left button went down on
};

// One row of the list: its cell texts (column 0 is the label), its LVIS_ state bits, the caller's
// value and an image index that is stored but never drawn.
struct Row {
    std::vector<std::string> texts;
    UINT state = 0;
    LPARAM data = 0;
    int image = 0;
};

// The rows and view state of one list, attached as a child object of the list's widget; the
// columns are not here but in the header's HeaderData.
class ListData : public QObject {
public:
    using QObject::QObject;
    std::vector<Row> rows;
    // Index of the first row shown below the header; rowRect, hitRow and paintList all count from
    // it.
    int top = 0;
    int anchor = -1;        // where a range selection with Shift starts
    bool clickDown = false; // the left button went down in the list
    HWND header = nullptr;
    QScrollBar *bar = nullptr; // shown while the rows do not fit
    QSize painted;             // the retained image's size at the last paint
    // The row height of the font it was measured with: rows are placed on every change
    // of a cell, and font metrics are dear to build.
    QFont rowFont;
    // -1 means not measured yet, so the first rowHeight call measures whatever the font is.
    int rowHeight = -1;
};

// Finds the first child object of the window's widget that is a T. Windows without a record or
// widget, and lists or headers not yet given their data, yield null, so every caller checks.
template <class T> T *dataOf(WndRec *r) {
    if (r == nullptr || r->widget == nullptr) return nullptr;
    for (QObject *o : r->widget->children())
        if (auto *d = dynamic_cast<T *>(o)) return d;
    return nullptr;
}
template <class T> T *dataOf(HWND h) { return dataOf<T>(rec(h)); }
ListData *listOf(WndRec *r) { return dataOf<ListData>(r); }
ListData *listOf(HWND h) { return dataOf<ListData>(h); }
HeaderData *headerOf(HWND h) { return dataOf<HeaderData>(h); }

// A system colour index turned into a Qt colour through GetSysColor's red, green and blue parts.
QColor colour(int index) {
    const DWORD c = GetSysColor(index);
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

// A default-constructed font when the window has no record or widget, so measuring never needs a
// live widget.
QFont widgetFont(HWND h) {
    WndRec *r = rec(h);
    return r != nullptr && r->widget != nullptr ? r->widget->font() : QFont();
}
QFontMetrics metricsOf(HWND h) { return QFontMetrics(widgetFont(h)); }
// A report row: the text's own row with two more pixels of room.
int reportRowHeight(const QFont &font) { return std::max(QFontMetrics(font).height() + 4, textRowHeight(font)); }

// The list's record and data, when the caller has them at hand: a live list places a
// changed cell on every tick, and looking the list up again for each measure cost more
// than the measures.
int headerHeight(HWND list, WndRec *r, ListData *d) {
    // A list styled without a column header gives the rows the whole height.
    if (r == nullptr || (r->style & LVS_NOCOLUMNHEADER) != 0) return 0;
    // The rows start below the header as it stands; a new header is as tall as the
    // list's font asks.
    if (d != nullptr)
        if (WndRec *hr = rec(d->header)) return hr->widget->height();
    // No header window yet: the font's line height plus 8 pixels, e.g. 15 + 8 = 23.
    return metricsOf(list).height() + 8;
}
int headerHeight(HWND list) {
    WndRec *r = rec(list);
    return headerHeight(list, r, listOf(r));
}
int rowHeight(HWND list, WndRec *r, ListData *d) {
    if (d == nullptr || r == nullptr || r->widget == nullptr) return reportRowHeight(widgetFont(list));
    const QFont &font = r->widget->font();
    // Measured again only when the widget's font differs from the one cached, so setting a new
    // font on the list changes the row height on its next use.
    if (d->rowHeight < 0 || d->rowFont != font) {
        d->rowFont = font;
        d->rowHeight = reportRowHeight(font);
    }
    return d->rowHeight;
}
int rowHeight(HWND list) {
    WndRec *r = rec(list);
    return rowHeight(list, r, listOf(r));
}

// The list's columns live in its header's data; null when the list has no data or its header none.
std::vector<HeaderItem> *columnsOf(ListData *d) {
    HeaderData *hd = d != nullptr ? headerOf(d->header) : nullptr;
    return hd != nullptr ? &hd->items : nullptr;
}
std::vector<HeaderItem> *columnsOf(HWND list) { return columnsOf(listOf(list)); }
int columnCount(HWND list) {
    const auto *c = columnsOf(list);
    return c != nullptr ? static_cast<int>(c->size()) : 0;
}

// The x of a column's left edge: the sum of the widths before it. With widths 50 and 80, index 2
// gives 130; an index past the end stops at the total width.
int itemLeft(const std::vector<HeaderItem> &items, int index) {
    int x = 0;
    for (int i = 0; i < index && i < static_cast<int>(items.size()); ++i)
        x += items[static_cast<size_t>(i)].width;
    return x;
}

// Marks the whole window to be painted again, with its background erased.
void invalidate(HWND h) { ::InvalidateRect(h, nullptr, TRUE); }

// Sets a row's state and tells the parent when it changed.
void setState(HWND list, int item, UINT state, UINT mask) {
    // Out-of-range rows and missing data are ignored with no notification.
    ListData *d = listOf(list);
    if (d == nullptr || item < 0 || item >= static_cast<int>(d->rows.size())) return;
    Row &row = d->rows[static_cast<size_t>(item)];
    const UINT old = row.state;
    // Only the masked bits change. With old = SELECTED|FOCUSED, state = 0 and mask = SELECTED, now
    // becomes FOCUSED; when nothing changes the parent hears nothing.
    const UINT now = (old & ~mask) | (state & mask);
    if (now == old) return;
    // One row has the focus.
    if ((now & LVIS_FOCUSED) != 0 && (old & LVIS_FOCUSED) == 0)
        for (int i = 0; i < static_cast<int>(d->rows.size()); ++i)
            if (i != item && (d->rows[static_cast<size_t>(i)].state & LVIS_FOCUSED) != 0) setState(list, i, 0, LVIS_FOCUSED);
    // The recursive calls notified the parent, whose handler may have changed or destroyed the
    // list, so the data and the row count are looked up again. The earlier row reference is not
    // used after this point.
    d = listOf(list);
    if (d == nullptr || item >= static_cast<int>(d->rows.size())) return;
    d->rows[static_cast<size_t>(item)].state = now;
    invalidate(list);
    // LVN_ITEMCHANGED carries both the old and the new state and the row's value. It is sent after
    // the row is stored, so a handler that reads the list sees the new state.
    NMLISTVIEW nm{};
    nm.hdr.code = LVN_ITEMCHANGED;
    nm.iItem = item;
    nm.uNewState = now;
    nm.uOldState = old;
    nm.uChanged = LVIF_STATE;
    nm.lParam = d->rows[static_cast<size_t>(item)].data;
    notifyParentBy(list, &nm.hdr);
}

// Rows are placed by scroll position, so a row above the top one gets a negative top and may lie
// over the header. With header 20, row height 18, top 5 and item 7, the row runs from y 56 to 74.
RECT rowRect(HWND list, int item, UINT code) {
    WndRec *r = rec(list);
    ListData *d = listOf(r);
    const auto *cols = columnsOf(d);
    const int rh = rowHeight(list, r, d);
    const int top = headerHeight(list, r, d) + (item - (d != nullptr ? d->top : 0)) * rh;
    const int bottom = top + rh;
    // Full bounds span every column, so a list with no columns gives rows of zero width.
    const int width = cols != nullptr ? itemLeft(*cols, static_cast<int>(cols->size())) : 0;
    const int first = cols != nullptr && !cols->empty() ? cols->front().width : 0;
    switch (code) {
    // LVIR_LABEL and LVIR_SELECTBOUNDS cover only the first column, where the label is
    // highlighted; any other code gets the full bounds.
    case LVIR_ICON: return RECT{0, top, 0, bottom}; // no image lists: the icon takes no room
    case LVIR_LABEL:
    case LVIR_SELECTBOUNDS: return RECT{0, top, first, bottom};
    default: return RECT{0, top, width, bottom};
    }
}

// The row under a client point, or -1. Flags and subitem start as nowhere and -1, so every early
// return leaves them defined.
int hitRow(HWND list, POINT p, UINT *flags, int *subItem) {
    ListData *d = listOf(list);
    const auto *cols = columnsOf(list);
    if (flags != nullptr) *flags = LVHT_NOWHERE;
    if (subItem != nullptr) *subItem = -1;
    if (d == nullptr || cols == nullptr) return -1;
    const int hh = headerHeight(list);
    // Points on the header count as above the rows.
    if (p.y < hh) {
        if (flags != nullptr) *flags = LVHT_ABOVE;
        return -1;
    }
    // The row is counted from the top row. With header 20, row height 18 and y 60, (60 - 20) / 18
    // = 2, so the hit is row top + 2. A point past the last row or beside the columns hits
    // nothing.
    const int row = d->top + (p.y - hh) / rowHeight(list);
    const int width = itemLeft(*cols, static_cast<int>(cols->size()));
    if (row >= static_cast<int>(d->rows.size()) || p.x < 0 || p.x >= width) {
        if (flags != nullptr) *flags = row >= static_cast<int>(d->rows.size()) ? LVHT_NOWHERE : LVHT_NOWHERE;
        return -1;
    }
    if (flags != nullptr) *flags = LVHT_ONITEMLABEL;
    // The subitem is the first column whose right edge lies past x; zero-width columns are never
    // hit.
    if (subItem != nullptr) {
        int x = 0;
        for (size_t c = 0; c < cols->size(); ++c) {
            x += (*cols)[c].width;
            if (p.x < x) {
                *subItem = static_cast<int>(c);
                break;
            }
        }
    }
    return row;
}

// Whole rows that fit below the header, never negative; a partly shown last row does not count.
int visibleRows(HWND list) {
    WndRec *r = rec(list);
    const int room = (r != nullptr ? r->widget->height() : 0) - headerHeight(list);
    return std::max(0, room / rowHeight(list));
}

// Scrolls the least needed to bring the row in. With top 0, a page of 10 and item 15, top becomes
// 6 so the row is the last one shown.
void ensureVisible(HWND list, int item) {
    ListData *d = listOf(list);
    if (d == nullptr || item < 0 || item >= static_cast<int>(d->rows.size())) return;
    const int page = std::max(1, visibleRows(list));
    // A page of at least 1 keeps a list too short for one row from scrolling past the item.
    if (item < d->top) d->top = item;
    else if (item >= d->top + page) d->top = item - page + 1;
    invalidate(list);
}

// Maps the header's justify bits to a Qt alignment and always centres vertically.
Qt::Alignment alignOf(int fmt) {
    const int j = fmt & HDF_JUSTIFYMASK;
    return (j == HDF_RIGHT ? Qt::AlignRight : j == HDF_CENTER ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter;
}

// The list's scroll bar follows its rows; the user's moves of it come back through
// the queue as the list's own WM_VSCROLL.
void syncBar(WndRec *r, ListData *d) {
    // Called at the start of each paint, so the bar follows row count, scroll position and size as
    // they stand then.
    const int n = static_cast<int>(d->rows.size());
    const int page = visibleRows(r->h);
    // The bar is hidden when every row fits, or when not even one does.
    if (n <= page || page <= 0) {
        d->bar->hide();
        return;
    }
    // The signal blocker keeps these updates from emitting valueChanged, which would post a
    // WM_VSCROLL back to the list.
    const QSignalBlocker quiet(d->bar);
    const int hh = headerHeight(r->h);
    d->bar->setGeometry(r->widget->width() - 16, hh, 16, r->widget->height() - hh);
    // The range ends at the last top that fills a page: 30 rows and a page of 10 give 0 to 20,
    // matching the clamp in WM_VSCROLL.
    d->bar->setRange(0, n - page);
    d->bar->setPageStep(page);
    d->bar->setValue(d->top);
    d->bar->show();
}

// Paints the rows the area covers (the whole list when the area is empty or the image
// was made anew): a tick that changes a few cells redraws those, not every row.
void paintList(WndRec *r, QRegion area) {
    // Two painters may not work on the retained image at once, so each painter here lives in a
    // narrow scope and ends before an owner-draw context or repaintNow touches the same image.
    const HWND h = r->h;
    ListData *d = listOf(h);
    const auto *cols = columnsOf(h);
    if (d == nullptr || cols == nullptr) return;
    // The bar's geometry is set before the image is fetched, so the bar's placement follows the
    // current size.
    syncBar(r, d);
    {
        QImage &img = backing(r);
        // A changed image size means the old pixels no longer match the layout, so everything is
        // redrawn.
        if (area.isEmpty() || img.size() != d->painted) area = QRegion(img.rect());
        d->painted = img.size();
        QPainter p(&img);
        for (const QRect &part : area)
            p.fillRect(part, colour(COLOR_WINDOW));
    }
    // Only rows overlapping the bounding box of the area are drawn, so a single changed cell
    // redraws just its row.
    const QRect box = area.boundingRect();
    const int height = r->widget->height();
    const bool focused = GetFocus() == h;
    const bool showAlways = (r->style & LVS_SHOWSELALWAYS) != 0;
    const bool ownerDraw = (r->style & LVS_OWNERDRAWFIXED) != 0 && (r->style & LVS_TYPEMASK) == LVS_REPORT;
    // One context for every owner-drawn row, as a paint hands each row the same one.
    std::unique_ptr<CClientDC> dc;
    for (int i = std::max(0, d->top); i < static_cast<int>(d->rows.size()); ++i) {
        const RECT bounds = rowRect(h, i, LVIR_BOUNDS);
        // Rows are in top-to-bottom order, so the first one below the window or the area ends the
        // loop.
        if (bounds.top >= height || bounds.top > box.bottom()) break;
        if (bounds.bottom <= box.top()) continue;
        // The row is copied, because DrawItem may change or remove the list's rows while this row
        // is drawn.
        const Row row = d->rows[static_cast<size_t>(i)];
        if (ownerDraw) {
            CWnd *obj = CWnd::FromHandle(h);
            auto *list = dynamic_cast<CListCtrl *>(obj);
            // An owner-drawn list whose object is not a CListCtrl draws no rows at all.
            if (list == nullptr) break;
            // The context is made on the first owner-drawn row and clipped to the paint area, so a
            // subclass cannot draw outside what waits to be painted.
            if (dc == nullptr) {
                dc = std::make_unique<CClientDC>(list);
                setPaintArea(dc.get(), area);
            }
            DRAWITEMSTRUCT dis{};
            dis.CtlType = ODT_LISTVIEW;
            dis.CtlID = static_cast<UINT>(r->id);
            dis.itemID = static_cast<UINT>(i);
            dis.itemAction = ODA_DRAWENTIRE;
            if ((row.state & LVIS_SELECTED) != 0) dis.itemState |= ODS_SELECTED;
            if ((row.state & LVIS_FOCUSED) != 0 && focused) dis.itemState |= ODS_FOCUS;
            dis.hwndItem = h;
            dis.hDC = dc->GetSafeHdc();
            dis.rcItem = bounds;
            dis.itemData = static_cast<DWORD_PTR>(row.data);
            list->DrawItem(&dis);
            // The row's painting may have changed the list itself.
            if ((r = rec(h)) == nullptr || (d = listOf(h)) == nullptr || (cols = columnsOf(h)) == nullptr) return;
            continue;
        }
        // Plain rows: the label highlighted when selected, the columns' texts by their
        // alignment, a space's width in from each side.
        QImage &img = backing(r);
        // Each plain row opens its own painter clipped to the area, so text that spills out of its
        // row cannot draw over rows outside the area.
        QPainter p(&img);
        p.setClipRegion(area);
        p.setFont(r->widget->font());
        // The margin is two space widths, half on each side of a cell's text; it is also
        // subtracted before eliding, so the text ends in "…" rather than touching the next column.
        const int margin = 2 * p.fontMetrics().horizontalAdvance(QLatin1Char(' '));
        // The selection shows only while the list has the focus, or always with LVS_SHOWSELALWAYS;
        // WM_SETFOCUS and WM_KILLFOCUS repaint for this.
        const bool lit = (row.state & LVIS_SELECTED) != 0 && (focused || showAlways);
        int x = bounds.left;
        for (size_t c = 0; c < cols->size(); ++c) {
            const QRect cell(x, bounds.top, (*cols)[c].width, bounds.bottom - bounds.top);
            x += (*cols)[c].width;
            // Cells outside the area are skipped, but x has already moved past them, so later
            // columns keep their place.
            if (!area.intersects(cell)) continue;
            if (c == 0 && lit) p.fillRect(cell, colour(COLOR_HIGHLIGHT));
            p.setPen(c == 0 && lit ? colour(COLOR_HIGHLIGHTTEXT) : colour(COLOR_WINDOWTEXT));
            // Cell texts are read as Latin-1; a row with fewer texts than columns shows its
            // missing cells empty.
            const QString text = c < row.texts.size() ? QString::fromLatin1(row.texts[c].c_str()) : QString();
            p.drawText(cell.adjusted(margin / 2, 0, -margin / 2, 0), static_cast<int>(alignOf((*cols)[c].fmt)),
                       p.fontMetrics().elidedText(text, Qt::ElideRight, std::max(0, cell.width() - margin)));
        }
    }
    // The owner-draw context is released before the image is shown, and the record is looked up
    // again, since the painting may have destroyed the window.
    dc.reset();
    if ((r = rec(h)) != nullptr) repaintNow(r);
}

// Redraws the whole header on every paint: a button-face fill, each heading clipped to its own
// cell, and shadow lines between the items and along the bottom.
void paintHeader(WndRec *r) {
    HeaderData *hd = headerOf(r->h);
    if (hd == nullptr) return;
    QImage &img = backing(r);
    QPainter p(&img);
    p.fillRect(img.rect(), colour(COLOR_BTNFACE));
    p.setFont(r->widget->font());
    const int height = img.height();
    int x = 0;
    for (const HeaderItem &it : hd->items) {
        const QRect cell(x, 0, it.width, height);
        p.save();
        p.setClipRect(cell);
        // The bitmap is drawn at its own size from the cell's top-left corner; the clip keeps it
        // inside the cell.
        if ((it.fmt & HDF_BITMAP) != 0 && !it.bitmap.isNull()) p.drawImage(cell.topLeft(), it.bitmap);
        // The text is drawn unless the item is a bitmap without HDF_STRING, inset 6 pixels on each
        // side.
        if ((it.fmt & HDF_STRING) != 0 || (it.fmt & HDF_BITMAP) == 0) {
            p.setPen(colour(COLOR_BTNTEXT));
            p.drawText(cell.adjusted(6, 0, -6, 0), static_cast<int>(alignOf(it.fmt)),
                       QString::fromLatin1(it.text.c_str()));
        }
        p.restore();
        p.setPen(colour(COLOR_BTNSHADOW));
        // A separator is drawn at each item's right edge, 2 pixels short of the top and bottom;
        // zero-width items get none.
        if (it.width > 0) p.drawLine(x + it.width - 1, 2, x + it.width - 1, height - 3);
        x += it.width;
    }
    p.setPen(colour(COLOR_BTNSHADOW));
    p.drawLine(0, height - 1, img.width() - 1, height - 1);
    p.end();
    repaintNow(r);
}

// The header item under a point, or -1. Outside the header's height gives HHT_NOWHERE, left of 0
// gives HHT_TOLEFT, and past the last item gives HHT_TORIGHT.
int headerHit(HWND header, POINT pt, UINT *flags) {
    HeaderData *hd = headerOf(header);
    WndRec *r = rec(header);
    if (flags != nullptr) *flags = HHT_NOWHERE;
    if (hd == nullptr || r == nullptr || pt.y < 0 || pt.y >= r->widget->height()) return -1;
    if (pt.x < 0) {
        if (flags != nullptr) *flags = HHT_TOLEFT;
        return -1;
    }
    int x = 0;
    for (size_t i = 0; i < hd->items.size(); ++i) {
        const int w = hd->items[i].width;
        // Item i covers [x, x + width), so a point on a boundary belongs to the item on its right.
        if (pt.x >= x && pt.x < x + w) {
            if (flags != nullptr) *flags = HHT_ONHEADER;
            return static_cast<int>(i);
        }
        x += w;
    }
    if (flags != nullptr) *flags = HHT_TORIGHT;
    return -1;
}

// The coordinates are read as signed 16-bit words, so a captured pointer left of or above the
// window gives negative x or y instead of a large positive value.
POINT pointOf(LPARAM lp) { return POINT{static_cast<int16_t>(LOWORD(lp)), static_cast<int16_t>(HIWORD(lp))}; }

// The user's click on a row: alone it selects that row only; with Ctrl it flips the
// row; with Shift it selects from the anchor to the row.
void clickRow(WndRec *r, int row, UINT keys) {
    // Every state change goes through setState, which notifies the parent, so the list is looked
    // up again between changes and the loops stop once it is gone.
    const HWND h = r->h;
    ListData *d = listOf(h);
    if (d == nullptr) return;
    const int n = static_cast<int>(d->rows.size());
    const bool single = (r->style & LVS_SINGLESEL) != 0;
    // A Ctrl or Shift click beside the rows leaves the selection as it is.
    if (row < 0) {
        // A click beside the rows clears the selection.
        if ((keys & (MK_CONTROL | MK_SHIFT)) == 0)
            for (int i = 0; i < n && listOf(h) != nullptr; ++i)
                setState(h, i, 0, LVIS_SELECTED);
        return;
    }
    if (!single && (keys & MK_CONTROL) != 0) {
        // The row's selected bit is flipped and it takes the focus, e.g. a selected row becomes
        // unselected but focused. A Ctrl click does not touch other rows, and it moves the anchor.
        const UINT now = (d->rows[static_cast<size_t>(row)].state & LVIS_SELECTED) ^ LVIS_SELECTED;
        setState(h, row, now | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        if ((d = listOf(h)) != nullptr) d->anchor = row;
        return;
    }
    // A Shift click with an anchor covers the range in either direction: anchor 6 and row 3 select
    // rows 3 to 6. Without an anchor, or in a single-selection list, only the row is selected.
    const int from = !single && (keys & MK_SHIFT) != 0 && d->anchor >= 0 ? std::min(d->anchor, row) : row;
    const int to = !single && (keys & MK_SHIFT) != 0 && d->anchor >= 0 ? std::max(d->anchor, row) : row;
    // A Shift click keeps the anchor, so a later Shift click ranges from the same place.
    if ((keys & MK_SHIFT) == 0 || single) d->anchor = row;
    // Rows outside the range are cleared first, then the range is selected, with the focus going
    // to the clicked row.
    for (int i = 0; i < n; ++i) {
        if (listOf(h) == nullptr) return;
        if (i < from || i > to) setState(h, i, 0, LVIS_SELECTED);
    }
    for (int i = from; i <= to && listOf(h) != nullptr; ++i)
        setState(h, i, LVIS_SELECTED | (i == row ? LVIS_FOCUSED : 0u), LVIS_SELECTED | (i == row ? LVIS_FOCUSED : 0u));
}

// Reports a click to the parent with the row and column under the point and with only the Shift
// and Ctrl key flags.
void notifyClick(HWND list, UINT code, LPARAM lp, UINT keys) {
    NMITEMACTIVATE nm{};
    nm.hdr.code = code;
    nm.ptAction = pointOf(lp);
    int sub = -1;
    nm.iItem = hitRow(list, nm.ptAction, nullptr, &sub);
    // A point beside every column still reports subitem 0, and iItem stays -1 for a click off the
    // rows.
    nm.iSubItem = std::max(sub, 0);
    nm.uKeyFlags = keys & (MK_SHIFT | MK_CONTROL);
    notifyParentBy(list, &nm.hdr);
}

} // namespace

namespace afx {

// Gives a list its data, its hidden scroll bar and its header window, then the header its own
// data. The data objects and the bar are children of the widgets, so Qt deletes them with the
// widgets.
void attachListHeader(HWND list) {
    WndRec *r = rec(list);
    if (r == nullptr) return;
    auto *d = new ListData(r->widget);
    d->bar = new QScrollBar(Qt::Vertical, r->widget);
    d->bar->hide();
    // A user's drag of the bar is posted as the list's own WM_VSCROLL with the new position, so it
    // goes through the queue like any other scroll.
    QObject::connect(d->bar, &QScrollBar::valueChanged, d->bar, [list](int value) {
        PostMessage(list, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, value), 0);
    });
    // The header exists even for LVS_NOCOLUMNHEADER, where it stays hidden and still holds the
    // columns.
    const DWORD style = WS_CHILD | ((r->style & LVS_NOCOLUMNHEADER) != 0 ? 0u : static_cast<DWORD>(WS_VISIBLE));
    // The height is at least 1, because headerHeight gives 0 for a list without a visible header.
    const HWND header = createWindow(WndKind::Header, list, 0, style, nullptr,
                                     QRect(0, 0, r->widget->width(), std::max(1, headerHeight(list))));
    d->header = header;
    // The header's data is attached only after the header window exists, to the header's widget,
    // where headerOf looks for it.
    new HeaderData(rec(header)->widget);
}

HWND listHeader(HWND list) {
    ListData *d = listOf(list);
    return d != nullptr ? d->header : nullptr;
}

// The list's messages; returns false for what it leaves to the default handling and for windows
// that have no list data.
bool listProc(WndRec *r, UINT msg, WPARAM wp, LPARAM lp, LRESULT *result) {
    const HWND h = r->h;
    ListData *d = listOf(h);
    if (d == nullptr) return false;
    *result = 0;
    switch (msg) {
    case WM_PAINT: {
        // The area is taken before validateWindow, which leaves nothing waiting to be painted;
        // whatever is invalidated during the paint then waits for the next one.
        const QRegion area = r->invalidArea;
        validateWindow(h);
        paintList(r, area);
        return true;
    }
    case WM_SIZE:
        // The header follows the list's width and keeps its own height.
        if (WndRec *hr = rec(d->header)) hr->widget->resize(r->widget->width(), hr->widget->height());
        invalidate(d->header);
        return true;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // Selected rows show as such only while the list has the focus (unless it shows
        // its selection always).
        invalidate(h);
        return true;
    case WM_LBUTTONDOWN: {
        SetFocus(h);
        // SetFocus sends focus messages whose handlers may change or destroy the list, so both are
        // looked up again.
        if ((r = rec(h)) == nullptr || (d = listOf(h)) == nullptr) return true;
        // NM_CLICK is sent on the button's release only if the press began in this list.
        d->clickDown = true;
        clickRow(r, hitRow(h, pointOf(lp), nullptr, nullptr), static_cast<UINT>(wp));
        return true;
    }
    case WM_LBUTTONUP:
        if (d->clickDown) {
            d->clickDown = false;
            notifyClick(h, NM_CLICK, lp, static_cast<UINT>(wp));
        }
        return true;
    case WM_LBUTTONDBLCLK:
        notifyClick(h, NM_DBLCLK, lp, static_cast<UINT>(wp));
        return true;
    case WM_KEYDOWN: {
        const int n = static_cast<int>(d->rows.size());
        if (n == 0) return true;
        // The last focused row is the one keys move from. With none, Down goes to row 0 and Up
        // goes to max(-2, 0) = 0.
        int focus = -1;
        for (int i = 0; i < n; ++i)
            if ((d->rows[static_cast<size_t>(i)].state & LVIS_FOCUSED) != 0) focus = i;
        int to = -1;
        // Other keys do nothing and are still reported as handled.
        if (wp == VK_DOWN) to = std::min(focus + 1, n - 1);
        else if (wp == VK_UP) to = std::max(focus - 1, 0);
        else if (wp == VK_HOME) to = 0;
        else if (wp == VK_END) to = n - 1;
        if (to >= 0) {
            clickRow(r, to, 0);
            ensureVisible(h, to);
        }
        return true;
    }
    case WM_VSCROLL: {
        const int n = static_cast<int>(d->rows.size());
        const int page = std::max(1, visibleRows(h));
        int top = d->top;
        // All codes move the top row, and the clamp below settles it. SB_BOTTOM asks for n, which
        // becomes n - page; codes not listed change nothing.
        switch (LOWORD(wp)) {
        case SB_LINEUP: --top; break;
        case SB_LINEDOWN: ++top; break;
        case SB_PAGEUP: top -= page; break;
        case SB_PAGEDOWN: top += page; break;
        case SB_THUMBPOSITION:
        // The thumb's position is the high word, the same place the scroll bar's handler posts it.
        case SB_THUMBTRACK: top = HIWORD(wp); break;
        case SB_TOP: top = 0; break;
        case SB_BOTTOM: top = n; break;
        default: return true;
        }
        // With 30 rows and a page of 10, the top stays between 0 and 20; when every row fits, n -
        // page is negative and the top becomes 0.
        d->top = std::max(0, std::min(top, n - page));
        invalidate(h);
        return true;
    }
    default: return false;
    }
}

// The header's messages: painting, and a click that counts only when press and release fall on the
// same item.
bool headerProc(WndRec *r, UINT msg, WPARAM, LPARAM lp, LRESULT *result) {
    const HWND h = r->h;
    HeaderData *hd = headerOf(h);
    if (hd == nullptr) return false;
    *result = 0;
    switch (msg) {
    case WM_PAINT:
        validateWindow(h);
        paintHeader(r);
        return true;
    case WM_LBUTTONDOWN:
        // The header follows the button until it comes up, wherever it goes.
        hd->pressed = headerHit(h, pointOf(lp), nullptr);
        // A press beside the items sets pressed to -1 and takes no capture, so its release does
        // nothing.
        if (hd->pressed >= 0) SetCapture(h);
        return true;
    case WM_LBUTTONUP: {
        const int pressed = hd->pressed;
        hd->pressed = -1;
        if (GetCapture() == h) ReleaseCapture();
        // A release over a different item, or outside the header, sends nothing.
        if (pressed >= 0 && headerHit(h, pointOf(lp), nullptr) == pressed) {
            HDITEM item{};
            NMHEADER nm{};
            nm.hdr.code = HDN_ITEMCLICK;
            nm.iItem = pressed;
            nm.iButton = 0;
            // The notification carries an empty HDITEM that lives only on this stack frame, so a
            // handler must not keep the pointer.
            nm.pitem = &item;
            notifyParentBy(h, &nm.hdr);
        }
        return true;
    }
    default: return false;
    }
}

// -1 for a window that is not a list, as opposed to 0 for an empty one.
int listRowCount(HWND h) {
    ListData *d = listOf(h);
    return d != nullptr ? static_cast<int>(d->rows.size()) : -1;
}

// An out-of-range row or column gives an empty string rather than failing.
std::string listCell(HWND h, int row, int column) {
    ListData *d = listOf(h);
    if (d == nullptr || row < 0 || row >= static_cast<int>(d->rows.size()) || column < 0) return {};
    const Row &r = d->rows[static_cast<size_t>(row)];
    return static_cast<size_t>(column) < r.texts.size() ? r.texts[static_cast<size_t>(column)] : std::string();
}

// The selected rows' indices in ascending order.
std::vector<int> listSelection(HWND h) {
    std::vector<int> out;
    if (ListData *d = listOf(h))
        for (size_t i = 0; i < d->rows.size(); ++i)
            if ((d->rows[i].state & LVIS_SELECTED) != 0) out.push_back(static_cast<int>(i));
    return out;
}

// A client point on a row's label: 4 pixels in from the left, or half the width when narrower, at
// its vertical middle. The row is scrolled into view first; false for a missing row or a list
// without column width.
bool listRowPoint(HWND list, int row, POINT *at) {
    ListData *d = listOf(list);
    if (d == nullptr || row < 0 || row >= static_cast<int>(d->rows.size())) return false;
    ensureVisible(list, row);
    const RECT b = rowRect(list, row, LVIR_BOUNDS);
    if (b.right <= b.left) return false;
    at->x = b.left + std::min(4, (b.right - b.left) / 2);
    at->y = (b.top + b.bottom) / 2;
    return true;
}

// A point in the middle of a header item.
bool headerItemPoint(HWND header, int item, POINT *at) {
    HeaderData *hd = headerOf(header);
    WndRec *r = rec(header);
    if (hd == nullptr || r == nullptr || item < 0 || item >= static_cast<int>(hd->items.size())) return false;
    at->x = itemLeft(hd->items, item) + hd->items[static_cast<size_t>(item)].width / 2;
    at->y = r->widget->height() / 2;
    return true;
}

} // namespace afx

// ---------------------------------------------------------------------------------

int CHeaderCtrl::GetItemCount() const {
    // -1 for a window without header data.
    HeaderData *hd = headerOf(m_hWnd);
    return hd != nullptr ? static_cast<int>(hd->items.size()) : -1;
}
BOOL CHeaderCtrl::GetItem(int index, HDITEM *item) const {
    HeaderData *hd = headerOf(m_hWnd);
    if (hd == nullptr || item == nullptr || index < 0 || index >= static_cast<int>(hd->items.size())) return FALSE;
    const HeaderItem &it = hd->items[static_cast<size_t>(index)];
    if ((item->mask & HDI_WIDTH) != 0) item->cxy = it.width;
    if ((item->mask & HDI_FORMAT) != 0) item->fmt = it.fmt;
    if ((item->mask & HDI_BITMAP) != 0) item->hbm = it.hbm;
    if ((item->mask & HDI_LPARAM) != 0) item->lParam = it.lParam;
    // The text is cut to cchTextMax - 1 characters and always terminated. Only fields named in the
    // mask are written.
    if ((item->mask & HDI_TEXT) != 0 && item->pszText != nullptr && item->cchTextMax > 0) {
        const size_t n = std::min(it.text.size(), static_cast<size_t>(item->cchTextMax - 1));
        std::memcpy(item->pszText, it.text.data(), n);
        item->pszText[n] = '\0';
    }
    return TRUE;
}
BOOL CHeaderCtrl::SetItem(int index, HDITEM *item) {
    HeaderData *hd = headerOf(m_hWnd);
    if (hd == nullptr || item == nullptr || index < 0 || index >= static_cast<int>(hd->items.size())) return FALSE;
    HeaderItem &it = hd->items[static_cast<size_t>(index)];
    // Negative widths are stored as 0.
    if ((item->mask & HDI_WIDTH) != 0) it.width = std::max(0, item->cxy);
    if ((item->mask & HDI_FORMAT) != 0) it.fmt = item->fmt;
    if ((item->mask & HDI_LPARAM) != 0) it.lParam = item->lParam;
    if ((item->mask & HDI_TEXT) != 0) it.text = item->pszText != nullptr ? item->pszText : "";
    if ((item->mask & HDI_BITMAP) != 0) {
        it.hbm = item->hbm;
        // The header keeps its own copy of the bitmap's image, so the bitmap later changing or
        // being deleted does not change what it draws.
        const auto *bitmap = static_cast<CBitmap *>(item->hbm);
        it.bitmap = bitmap != nullptr && bitmap->image != nullptr ? static_cast<QImage *>(bitmap->image)->copy() : QImage();
    }
    invalidate(m_hWnd);
    // The rows are laid out from the column widths, so a width change repaints the list that owns
    // the header as well.
    if (WndRec *r = rec(m_hWnd); r != nullptr && (item->mask & HDI_WIDTH) != 0) invalidate(r->parent);
    return TRUE;
}
BOOL CHeaderCtrl::GetItemRect(int index, LPRECT rect) const {
    HeaderData *hd = headerOf(m_hWnd);
    WndRec *r = rec(m_hWnd);
    if (hd == nullptr || r == nullptr || rect == nullptr || index < 0 || index >= static_cast<int>(hd->items.size()))
        return FALSE;
    // Items sit next to each other from x 0 and span the header's full height.
    const int left = itemLeft(hd->items, index);
    *rect = RECT{left, 0, left + hd->items[static_cast<size_t>(index)].width, r->widget->height()};
    return TRUE;
}
int CHeaderCtrl::HitTest(HDHITTESTINFO *info) const {
    if (info == nullptr) return -1;
    // Fills the item and flags from the point and returns the same item index.
    info->iItem = headerHit(m_hWnd, info->pt, &info->flags);
    return info->iItem;
}

// ---------------------------------------------------------------------------------

BOOL CListCtrl::Create(DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    // Fails with no parent or when the object already has a window.
    if (parent == nullptr || m_hWnd != nullptr) return FALSE;
    const HWND h = createWindow(WndKind::ListCtrl, parent->m_hWnd, static_cast<int>(id), style | WS_CHILD, nullptr,
                                QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top));
    bindObject(h, this);
    // PreSubclassWindow runs once the object is bound to its handle, so it can reach the window.
    PreSubclassWindow();
    return TRUE;
}

int CListCtrl::InsertColumn(int index, const LVCOLUMN *column) {
    ListData *d = listOf(m_hWnd);
    auto *cols = columnsOf(m_hWnd);
    if (d == nullptr || cols == nullptr || column == nullptr) return -1;
    const int n = static_cast<int>(cols->size());
    // An index out of range appends the column.
    if (index < 0 || index > n) index = n;
    HeaderItem it;
    // Only the justify bits of the format are kept, always with HDF_STRING.
    if ((column->mask & LVCF_FMT) != 0) it.fmt = HDF_STRING | (column->fmt & LVCFMT_JUSTIFYMASK);
    if ((column->mask & LVCF_WIDTH) != 0) it.width = std::max(0, column->cx);
    if ((column->mask & LVCF_TEXT) != 0 && column->pszText != nullptr) it.text = column->pszText;
    // Without LVCF_SUBITEM the column's subitem is its insertion index.
    it.subItem = (column->mask & LVCF_SUBITEM) != 0 ? column->iSubItem : index;
    cols->insert(cols->begin() + index, it);
    // The rows' labels stay in the first column: a column put in front of it starts
    // empty in the second place.
    const size_t at = static_cast<size_t>(index == 0 ? 1 : index);
    // Each row first gets at least as many texts as the columns held before, then an empty text at
    // the new place. With 2 columns and index 0, the empty text goes in at 1. The first column
    // inserts nothing and only sizes rows to one text.
    for (Row &row : d->rows) {
        row.texts.resize(std::max(row.texts.size(), static_cast<size_t>(std::max(n, 1))));
        if (n > 0) row.texts.insert(row.texts.begin() + static_cast<std::ptrdiff_t>(at), std::string());
    }
    invalidate(d->header);
    invalidate(m_hWnd);
    return index;
}
int CListCtrl::InsertColumn(int index, LPCTSTR heading, int format, int width, int subItem) {
    LVCOLUMN c{};
    // A negative width or subitem leaves that field out: the width stays 0 and the subitem becomes
    // the index.
    c.mask = LVCF_FMT | LVCF_TEXT | (width >= 0 ? LVCF_WIDTH : 0u) | (subItem >= 0 ? LVCF_SUBITEM : 0u);
    c.fmt = format;
    c.cx = width;
    c.pszText = const_cast<LPSTR>(heading != nullptr ? heading : "");
    c.iSubItem = subItem;
    return InsertColumn(index, &c);
}
BOOL CListCtrl::DeleteColumn(int column) {
    ListData *d = listOf(m_hWnd);
    auto *cols = columnsOf(m_hWnd);
    if (d == nullptr || cols == nullptr || column < 0 || column >= static_cast<int>(cols->size())) return FALSE;
    // The cell text at that column is also removed from every row, so later columns keep their
    // texts.
    cols->erase(cols->begin() + column);
    for (Row &row : d->rows)
        if (static_cast<size_t>(column) < row.texts.size()) row.texts.erase(row.texts.begin() + column);
    invalidate(d->header);
    invalidate(m_hWnd);
    return TRUE;
}
BOOL CListCtrl::GetColumn(int column, LVCOLUMN *info) const {
    const auto *cols = columnsOf(m_hWnd);
    if (cols == nullptr || info == nullptr || column < 0 || column >= static_cast<int>(cols->size())) return FALSE;
    const HeaderItem &it = (*cols)[static_cast<size_t>(column)];
    // Only the justify bits are reported, without the header's HDF_STRING.
    if ((info->mask & LVCF_FMT) != 0) info->fmt = it.fmt & LVCFMT_JUSTIFYMASK;
    if ((info->mask & LVCF_WIDTH) != 0) info->cx = it.width;
    if ((info->mask & LVCF_SUBITEM) != 0) info->iSubItem = it.subItem;
    if ((info->mask & LVCF_TEXT) != 0 && info->pszText != nullptr && info->cchTextMax > 0) {
        const size_t n = std::min(it.text.size(), static_cast<size_t>(info->cchTextMax - 1));
        std::memcpy(info->pszText, it.text.data(), n);
        info->pszText[n] = '\0';
    }
    return TRUE;
}
BOOL CListCtrl::SetColumn(int column, const LVCOLUMN *info) {
    auto *cols = columnsOf(m_hWnd);
    if (cols == nullptr || info == nullptr || column < 0 || column >= static_cast<int>(cols->size())) return FALSE;
    HeaderItem &it = (*cols)[static_cast<size_t>(column)];
    // The header's other format bits, such as HDF_STRING or HDF_BITMAP, are kept.
    if ((info->mask & LVCF_FMT) != 0) it.fmt = (it.fmt & ~HDF_JUSTIFYMASK) | (info->fmt & LVCFMT_JUSTIFYMASK);
    if ((info->mask & LVCF_WIDTH) != 0) it.width = std::max(0, info->cx);
    if ((info->mask & LVCF_SUBITEM) != 0) it.subItem = info->iSubItem;
    if ((info->mask & LVCF_TEXT) != 0) it.text = info->pszText != nullptr ? info->pszText : "";
    // The header is repainted along with the list, since the heading may have changed.
    invalidate(listHeader(m_hWnd));
    invalidate(m_hWnd);
    return TRUE;
}
int CListCtrl::GetColumnWidth(int column) const {
    const auto *cols = columnsOf(m_hWnd);
    if (cols == nullptr || column < 0 || column >= static_cast<int>(cols->size())) return 0;
    return (*cols)[static_cast<size_t>(column)].width;
}
BOOL CListCtrl::SetColumnWidth(int column, int width) {
    ListData *d = listOf(m_hWnd);
    auto *cols = columnsOf(m_hWnd);
    if (d == nullptr || cols == nullptr || column < 0 || column >= static_cast<int>(cols->size())) return FALSE;
    // The margin of 12 leaves room for the painted inset around the text.
    if (width == LVSCW_AUTOSIZE || width == LVSCW_AUTOSIZE_USEHEADER) {
        // As wide as the widest text of the column (and of its heading), with room for
        // the margins; the last column asked to fit its heading fills the list.
        const int margin = 12;
        int widest = 0;
        for (const Row &row : d->rows)
            if (static_cast<size_t>(column) < row.texts.size())
                widest = std::max(widest, GetStringWidth(row.texts[static_cast<size_t>(column)].c_str()));
        // With widest 40, the last column starting at 200 and a list 300 wide, rest is 100, so
        // widest becomes max(52, 100) - 12 = 88 and the width 100, reaching the list's right edge.
        if (width == LVSCW_AUTOSIZE_USEHEADER) {
            widest = std::max(widest, GetStringWidth((*cols)[static_cast<size_t>(column)].text.c_str()));
            if (column == static_cast<int>(cols->size()) - 1) {
                // The widget's width includes any shown scroll bar.
                const int rest = rec(m_hWnd)->widget->width() - itemLeft(*cols, column);
                widest = std::max(widest + margin, rest) - margin;
            }
        }
        width = widest + margin;
    }
    (*cols)[static_cast<size_t>(column)].width = std::max(0, width);
    invalidate(d->header);
    invalidate(m_hWnd);
    return TRUE;
}

int CListCtrl::InsertItem(const LVITEM *item) {
    ListData *d = listOf(m_hWnd);
    if (d == nullptr || item == nullptr) return -1;
    const int n = static_cast<int>(d->rows.size());
    // An index out of range appends the row.
    const int index = item->iItem < 0 || item->iItem > n ? n : item->iItem;
    Row row;
    // Each new row gets one empty text per column, and at least one, so the label always exists.
    row.texts.resize(static_cast<size_t>(std::max(1, columnCount(m_hWnd))));
    if ((item->mask & LVIF_TEXT) != 0 && item->pszText != nullptr) row.texts[0] = item->pszText;
    if ((item->mask & LVIF_PARAM) != 0) row.data = item->lParam;
    if ((item->mask & LVIF_IMAGE) != 0) row.image = item->iImage;
    // The state is stored directly rather than through setState, so no LVN_ITEMCHANGED is sent and
    // other rows keep their focus bits.
    if ((item->mask & LVIF_STATE) != 0) row.state = item->state & item->stateMask;
    d->rows.insert(d->rows.begin() + index, row);
    // Keeps the Shift-range anchor on the same row once rows below the insertion point move down.
    if (d->anchor >= index) ++d->anchor;
    invalidate(m_hWnd);
    return index;
}
int CListCtrl::InsertItem(int index, LPCTSTR text) {
    LVITEM it{};
    it.mask = LVIF_TEXT;
    it.iItem = index;
    it.pszText = const_cast<LPSTR>(text != nullptr ? text : "");
    return InsertItem(&it);
}
BOOL CListCtrl::GetItem(LVITEM *item) const {
    ListData *d = listOf(m_hWnd);
    if (d == nullptr || item == nullptr || item->iItem < 0 || item->iItem >= static_cast<int>(d->rows.size()) ||
        item->iSubItem < 0)
        return FALSE;
    const Row &row = d->rows[static_cast<size_t>(item->iItem)];
    if ((item->mask & LVIF_TEXT) != 0 && item->pszText != nullptr && item->cchTextMax > 0) {
        const std::string t = static_cast<size_t>(item->iSubItem) < row.texts.size()
                                  ? row.texts[static_cast<size_t>(item->iSubItem)]
                                  : std::string();
        const size_t n = std::min(t.size(), static_cast<size_t>(item->cchTextMax - 1));
        std::memcpy(item->pszText, t.data(), n);
        item->pszText[n] = '\0';
    }
    if ((item->mask & LVIF_PARAM) != 0) item->lParam = row.data;
    if ((item->mask & LVIF_IMAGE) != 0) item->iImage = row.image;
    if ((item->mask & LVIF_STATE) != 0) item->state = row.state & item->stateMask;
    return TRUE;
}
BOOL CListCtrl::SetItem(const LVITEM *item) {
    ListData *d = listOf(m_hWnd);
    if (d == nullptr || item == nullptr || item->iItem < 0 || item->iItem >= static_cast<int>(d->rows.size()))
        return FALSE;
    // A text that cannot be set fails the whole call before the value, image or state changes.
    if ((item->mask & LVIF_TEXT) != 0 && !SetItemText(item->iItem, item->iSubItem, item->pszText)) return FALSE;
    if ((d = listOf(m_hWnd)) == nullptr) return FALSE;
    Row &row = d->rows[static_cast<size_t>(item->iItem)];
    if ((item->mask & LVIF_PARAM) != 0) row.data = item->lParam;
    if ((item->mask & LVIF_IMAGE) != 0) row.image = item->iImage;
    // The state goes through setState, so the focus stays on one row and the parent is notified.
    if ((item->mask & LVIF_STATE) != 0) setState(m_hWnd, item->iItem, item->state, item->stateMask);
    invalidate(m_hWnd);
    return TRUE;
}
BOOL CListCtrl::SetItemText(int item, int subItem, LPCTSTR text) {
    WndRec *r = rec(m_hWnd);
    ListData *d = listOf(r);
    const auto *cols = columnsOf(d);
    const int columns = cols != nullptr ? static_cast<int>(cols->size()) : 0;
    // Subitem 0 is allowed with no columns; otherwise the subitem must name an existing column.
    if (d == nullptr || item < 0 || item >= static_cast<int>(d->rows.size()) || subItem < 0 ||
        subItem >= std::max(1, columns))
        return FALSE;
    auto &texts = d->rows[static_cast<size_t>(item)].texts;
    // Rows shorter than the subitem are padded with empty texts.
    if (texts.size() <= static_cast<size_t>(subItem)) texts.resize(static_cast<size_t>(subItem) + 1);
    std::string &cell = texts[static_cast<size_t>(subItem)];
    const char *now = text != nullptr ? text : "";
    // Setting the same text repaints nothing.
    if (cell == now) return TRUE;
    cell = now;
    // Only the cell waits to be painted again (a report list; any other shows the
    // text elsewhere).
    if (r != nullptr && (r->style & LVS_TYPEMASK) == LVS_REPORT && cols != nullptr && subItem < columns) {
        // A row scrolled out of sight waits for nothing (rows as rowRect places them).
        const int hh = headerHeight(m_hWnd, r, d), rh = rowHeight(m_hWnd, r, d);
        // The top is computed the same way rowRect computes it. With header 20, row height 18, top
        // 5 and item 7, the cell spans y 56 to 74.
        const int top = hh + (item - d->top) * rh;
        // Column 1 with widths 50 and 80 spans x 50 to 130.
        const RECT at{itemLeft(*cols, subItem), top, itemLeft(*cols, subItem + 1), top + rh};
        // Only a cell of some width that lies at least partly below the header and above the
        // window's bottom is invalidated.
        if (at.right > at.left && at.bottom > hh && at.top < r->widget->height()) ::InvalidateRect(m_hWnd, &at, TRUE);
    } else {
        invalidate(m_hWnd);
    }
    return TRUE;
}
CString CListCtrl::GetItemText(int item, int subItem) const { return CString(listCell(m_hWnd, item, subItem)); }
int CListCtrl::GetItemText(int item, int subItem, LPTSTR buffer, int size) const {
    if (buffer == nullptr || size <= 0) return 0;
    const std::string t = listCell(m_hWnd, item, subItem);
    // Returns the number of characters copied, cut to size - 1.
    const size_t n = std::min(t.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, t.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}
BOOL CListCtrl::SetItemData(int item, DWORD_PTR data) {
    ListData *d = listOf(m_hWnd);
    if (d == nullptr || item < 0 || item >= static_cast<int>(d->rows.size())) return FALSE;
    // No repaint and no notification: the value is not drawn.
    d->rows[static_cast<size_t>(item)].data = static_cast<LPARAM>(data);
    return TRUE;
}
DWORD_PTR CListCtrl::GetItemData(int item) const {
    ListData *d = listOf(m_hWnd);
    if (d == nullptr || item < 0 || item >= static_cast<int>(d->rows.size())) return 0;
    return static_cast<DWORD_PTR>(d->rows[static_cast<size_t>(item)].data);
}
// A window that is not a list reports 0 rows.
int CListCtrl::GetItemCount() const { return std::max(0, listRowCount(m_hWnd)); }
BOOL CListCtrl::DeleteItem(int item) {
    ListData *d = listOf(m_hWnd);
    if (d == nullptr || item < 0 || item >= static_cast<int>(d->rows.size())) return FALSE;
    d->rows.erase(d->rows.begin() + item);
    // Removing the anchor row drops the anchor; removing a row above it shifts it up.
    if (d->anchor == item) d->anchor = -1;
    else if (d->anchor > item) --d->anchor;
    // No room is left empty below the last row while rows are above the top one.
    d->top = std::max(0, std::min(d->top, static_cast<int>(d->rows.size()) - std::max(1, visibleRows(m_hWnd))));
    // With 25 rows left, a page of 10 and top 20, the top becomes min(20, 15) = 15.
    invalidate(m_hWnd);
    return TRUE;
}
BOOL CListCtrl::DeleteAllItems() {
    ListData *d = listOf(m_hWnd);
    if (d == nullptr) return FALSE;
    d->rows.clear();
    // Clearing sends no per-row notification.
    d->top = 0;
    d->anchor = -1;
    invalidate(m_hWnd);
    return TRUE;
}
BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask) {
    ListData *d = listOf(m_hWnd);
    // item -1 means every row. The focus bit is removed from the mask, so only one row can hold
    // the focus; the count is read on each pass, so rows removed by a notification end the loop.
    if (d == nullptr || item < -1 || item >= static_cast<int>(d->rows.size())) return FALSE;
    if (item >= 0) {
        setState(m_hWnd, item, state, mask);
        return TRUE;
    }
    // -1: every row.
    for (int i = 0; i < GetItemCount(); ++i)
        setState(m_hWnd, i, state, mask & ~static_cast<UINT>(LVIS_FOCUSED));
    return TRUE;
}
UINT CListCtrl::GetItemState(int item, UINT mask) const {
    ListData *d = listOf(m_hWnd);
    if (d == nullptr || item < 0 || item >= static_cast<int>(d->rows.size())) return 0;
    return d->rows[static_cast<size_t>(item)].state & mask;
}
UINT CListCtrl::GetSelectedCount() const { return static_cast<UINT>(listSelection(m_hWnd).size()); }
int CListCtrl::GetNextItem(int start, UINT flags) const {
    ListData *d = listOf(m_hWnd);
    if (d == nullptr) return -1;
    // The search starts after start, so -1 starts at row 0.
    for (int i = std::max(start + 1, 0); i < static_cast<int>(d->rows.size()); ++i) {
        const UINT s = d->rows[static_cast<size_t>(i)].state;
        // With both flags a row must be selected and focused; with neither, the next row matches.
        if ((flags & LVNI_SELECTED) != 0 && (s & LVIS_SELECTED) == 0) continue;
        if ((flags & LVNI_FOCUSED) != 0 && (s & LVIS_FOCUSED) == 0) continue;
        return i;
    }
    return -1;
}
BOOL CListCtrl::GetItemRect(int item, LPRECT rect, UINT code) const {
    // Codes above LVIR_SELECTBOUNDS and rows out of range fail.
    if (rect == nullptr || item < 0 || item >= GetItemCount() || code > LVIR_SELECTBOUNDS) return FALSE;
    *rect = rowRect(m_hWnd, item, code);
    return TRUE;
}
int CListCtrl::HitTest(CPoint point, UINT *flags) const {
    UINT f = 0;
    const int row = hitRow(m_hWnd, point, &f, nullptr);
    if (flags != nullptr) *flags = f;
    return row;
}
int CListCtrl::HitTest(LVHITTESTINFO *info) const {
    if (info == nullptr) return -1;
    // Fills flags and subitem from the same hit test that mouse clicks use.
    info->iItem = hitRow(m_hWnd, info->pt, &info->flags, &info->iSubItem);
    return info->iItem;
}
int CListCtrl::GetTopIndex() const {
    ListData *d = listOf(m_hWnd);
    return d != nullptr ? d->top : 0;
}
int CListCtrl::GetCountPerPage() const { return visibleRows(m_hWnd); }
BOOL CListCtrl::EnsureVisible(int item, BOOL) {
    if (item < 0 || item >= GetItemCount()) return FALSE;
    // The second argument is ignored: the row is always brought fully into view.
    ensureVisible(m_hWnd, item);
    return TRUE;
}
int CListCtrl::GetStringWidth(LPCTSTR text) const {
    if (text == nullptr || rec(m_hWnd) == nullptr) return 0;
    // Measured in the list widget's current font, with the text read as Latin-1.
    return metricsOf(m_hWnd).horizontalAdvance(QString::fromLatin1(text));
}
CHeaderCtrl *CListCtrl::GetHeaderCtrl() const {
    const HWND h = listHeader(m_hWnd);
    // The header is reached through FromHandle, so its object may be a temporary one owned by the
    // handle map.
    return h != nullptr ? static_cast<CHeaderCtrl *>(CWnd::FromHandle(h)) : nullptr;
}
BOOL CListCtrl::RedrawItems(int, int) {
    // The range is ignored; the whole list waits to be painted again.
    invalidate(m_hWnd);
    return TRUE;
}
// The base draws nothing, so an owner-drawn row left to it shows only the window colour paintList
// filled it with.
void CListCtrl::DrawItem(LPDRAWITEMSTRUCT) {}
