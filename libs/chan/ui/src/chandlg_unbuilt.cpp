// Stand-ins for the dialogs of other shares that the channel pages open: each says once
// that it is not built and refuses (Cancel).
#include <stdio.h>

#include "chandlg.h"

namespace {
INT_PTR Refuse(bool &said, const char *name) {
    if (!said) fprintf(stderr, "qemmschnui: %s is not built; refused\n", name);
    said = true;
    return IDCANCEL;
}
} // namespace

#define CHN_STANDIN(cls)                                                                                           \
    INT_PTR cls::DoModal() {                                                                                        \
        static bool said = false;                                                                                   \
        return Refuse(said, #cls);                                                                                  \
    }

CDlgLoLevPage2::CDlgLoLevPage2(UINT templateId, CWnd *parent, _genchan *, void *, int *, int *, int)
    : CDlgCommon(templateId, parent) {}
CHN_STANDIN(CDlgLoLevPage2)
CDlgLoLevGrpEditOptions::CDlgLoLevGrpEditOptions(CWnd *parent, int *) : CDlgCommon(462, parent) {}
CHN_STANDIN(CDlgLoLevGrpEditOptions)
