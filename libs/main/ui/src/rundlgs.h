// The run dialogs of the windowed test library: a run's start (912) and the interactive
// triggers of a running test (913).
#pragma once

#include <stdint.h>

#include "mfc/afxwin.h"
#include "qem_export.h"

// Dialog 912: the new run's number and its description. description: the caller's
// buffer of at least room + 1 bytes, changed only by "Start Run".
class QEM_API CDlgStartTestRun : public CDialog {
public:
    enum { IDD = 912 };
    CDlgStartTestRun(CWnd *parent, uint16_t lastRun, int room, char *description);

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    uint16_t m_nLastRun;
    int m_nRoom;
    char *m_pDescription;
};

// Dialog 913: the eight interactive triggers; a box is disabled for a trigger the test
// does not define. states: in and out, each 0 or 1.
class QEM_API CDlgInteractiveTriggers : public CDialog {
public:
    enum { IDD = 913 };
    CDlgInteractiveTriggers(CWnd *parent, const int32_t *defined, int32_t *states);

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    const int32_t *m_pDefined;
    int32_t *m_pStates;
};
