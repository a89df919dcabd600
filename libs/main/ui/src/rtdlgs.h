// The run-time display's dialogs, private to the companion: the channel selection (911).
#pragma once

#include <stdint.h>

#include <vector>

#include "mfc/afxwin.h"
#include "qem_export.h"
#include "qemutlui.h"
#include "rtselect.h"

// Dialog 911: the channels and the mode of the run-time display. OK stores the checked
// selection into *sel; Network Node sets *chooseNode and closes with OK, leaving *sel
// as it was.
class QEM_API CDlgRTChanSelect : public CDialog {
public:
    enum : UINT { IDD = 911 };
    CDlgRTChanSelect(CWnd *parent, RTDispSelection *sel, int32_t *chooseNode, const std::vector<RTDispChanRec> &table,
                     unsigned long nodeCount);

    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    virtual int ValidateSelection();
    void OnSelChange();
    void OnNetNode();
    void OnHelp();

private:
    RTDispSelection *sel_;
    int32_t *chooseNode_;
    const std::vector<RTDispChanRec> &table_;
    unsigned long nodes_;
    CListBoxEx list_;
    DECLARE_MESSAGE_MAP()
};
