// The sortable list control.
#include "listctrlex.h"

CListCtrlEx::CListCtrlEx() = default;
CListCtrlEx::~CListCtrlEx() = default;

int CListCtrlEx::SetHighlightType(int type) {
    const int previous = m_nHighlight;
    if (type < 0 || type > 2)
        return previous;
    m_nHighlight = type;
    if (m_hWnd != nullptr)
        Invalidate(TRUE);
    return previous;
}
