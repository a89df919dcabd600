// The sortable list control of the channel and test dialogs: a report list with
// owner-drawn rows, sorting on a header click and column drag.
#pragma once

#include "mfc/afxext.h"
#include "mfc/afxwin.h"
#include "qem_export.h"

class QEM_API CListCtrlEx : public CListCtrl {
public:
    CListCtrlEx();
    ~CListCtrlEx() override;
    // The previous type; a type above 2 is refused and the setting stays.
    int SetHighlightType(int type);

protected:
    int m_nHighlight = 0;
};
