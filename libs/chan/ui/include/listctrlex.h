// The sortable list control of the channel and test dialogs: a report list with
// owner-drawn rows in three highlight styles, sorting by a header click with a compare
// rule per column and the direction arrow drawn into the clicked header item, columns
// moved by dragging their header items, and the selection read and set as arrays of
// row indices. A dialog binds it to a report, owner-draw-fixed list of its template.
#pragma once

#include <memory>

#include "mfc/afxdisp.h"
#include "mfc/afxext.h"
#include "mfc/afxwin.h"
#include "qem_export.h"

// The owner's operation a finished column drag calls with (source column, drop
// position).
typedef void (CWnd::*HeaderDragProc)(int source, int drop);

// The list's header: it carries the column drag.
class QEM_API CHeaderCtrlEx : public CHeaderCtrl {
public:
    CHeaderCtrlEx();
    CHeaderCtrlEx(CWnd *owner, HeaderDragProc callback);
    ~CHeaderCtrlEx() override;
    // The previous setting.
    int EnableDrag(int enable);
    void SetCallback(CWnd *owner, HeaderDragProc callback);

protected:
    void OnLButtonDown(UINT flags, CPoint point);
    void OnMouseMove(UINT flags, CPoint point);
    void OnLButtonUp(UINT flags, CPoint point);
    // Ends a drag: the capture goes, the width snapshot is freed, the marker erased.
    void endDrag();

    int m_bDragEnabled = 0;
    int m_bDragPending = 0;
    int m_bDragging = 0;
    int m_nSource = -1;
    int m_nDrop = -1;
    std::unique_ptr<int[]> m_pWidths; // the columns' widths as the drag started
    CRect m_rcMarker;
    CWnd *m_pOwner = nullptr;
    HeaderDragProc m_pfnCallback = nullptr;
    DECLARE_MESSAGE_MAP()
};

class QEM_API CListCtrlEx : public CListCtrl {
public:
    CListCtrlEx();
    ~CListCtrlEx() override;

    // The previous type; a type outside 0 to 2 is refused and the setting stays.
    int SetHighlightType(int type);
    // The previous setting.
    int EnableSort(int enable);
    // One compare code per column position (0 text, 1 text without case, 2 integer,
    // 3 date/time, 4 not sortable). 0, with an empty table, when a code is above 4.
    int SetColumnTypes(const unsigned char *types, unsigned int count);
    // The previous setting.
    int EnableHeaderDrag(int enable);
    // The reference of the date/time columns, read in the user's locale; 0 and the
    // base kept when the text does not parse.
    int SetBaseTime(LPCTSTR text);
    // Writes at most count indices of selected rows, in row order.
    void GetSelectedItems(long count, long *indices);
    // Clears every row's selection, then selects the listed rows.
    void SetSelectedItems(long count, const long *indices);

protected:
    void OnHeaderClicked(NMHDR *header, LRESULT *result);
    // 1 when the rows from low to high (-1: the last) were sorted by the column.
    int SortItems(int column, int ascending, int low = 0, int high = -1);
    int CmpItems(LPCTSTR first, LPCTSTR second, int column) const;
    void DragColumn(int source, int target);
    void RepaintSelectedItems();
    void DrawItem(LPDRAWITEMSTRUCT drawItem) override;
    void OnPaint();
    void OnSetFocus(CWnd *old);
    void OnKillFocus(CWnd *next);
    void OnLButtonDown(UINT flags, CPoint point);
    void OnLButtonUp(UINT flags, CPoint point);
    void OnMouseMove(UINT flags, CPoint point);
    void PreSubclassWindow() override;

    int m_nHighlight = 0;
    int m_bSortEnabled = 0;
    std::unique_ptr<unsigned char[]> m_pColTypes;
    unsigned int m_nColTypes = 0;
    COleDateTime m_baseTime;
    int m_nSortColumn = -1;
    int m_bAscending = 1;
    CHeaderCtrlEx m_header;
    CBitmap m_SortArrow; // the sorted column's header bitmap

private:
    int typeOf(int column) const;
    // A time column's text as the sort compares it: read in the user's locale (the zero
    // date when it does not parse), a day later when it lies before the base time.
    COleDateTime timeKey(const char *text) const;
    static int cmpTimes(const COleDateTime &x, const COleDateTime &y);
    // Exchanges two rows whole: every column's text, the image, the data and the state.
    void swapRows(int a, int b);
    DECLARE_MESSAGE_MAP()
};
