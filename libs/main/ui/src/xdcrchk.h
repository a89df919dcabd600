// Transducer checks of the initialized test: the options dialog that picks channels and
// a check (919) and the cumulative rezero offsets since the test was initialized (920).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "mfc/afxwin.h"
#include "qem_export.h"
#include "qem_items.h"
#include "qemutlui.h"

// The check kinds of dialog 919, as the command keeps them between passes.
enum : int32_t {
    kXdcrChkCalibration = 1,
    kXdcrChkDvm = 2,
    kXdcrChkScope = 3,
    kXdcrChkRezero = 4,
    kXdcrChkSpectrum = 5,
};

// Why a selection of `count` channels is refused for the kind ("" when it is taken), the
// group DVM's limit coming from its display mode.
QEM_API std::string XdcrChkRefusal(int32_t kind, int count, int32_t grpDvmMode);

// Dialog 919: the applicable channels by their first ID and the check to run. The kind,
// the count and the indices are read at start and written on Run.
class QEM_API CDlgXdcrChkOptions : public CDialog {
public:
    enum : UINT { IDD = 919 };
    CDlgXdcrChkOptions(CWnd *parent, const std::vector<_genchan *> &channels, int32_t *kind, int32_t *count,
                       std::vector<int> *indices);

    virtual int ValidateAndStore();

protected:
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnSelChange();
    void OnHelp();

    const std::vector<_genchan *> &m_Channels;
    int32_t *m_pKind, *m_pCount;
    std::vector<int> *m_pIndices;
    CListBoxEx m_List;
    DECLARE_MESSAGE_MAP()
};

// Dialog 920: each chosen channel's rezero offset, in its units.
class QEM_API CDlgRezeroOffsets : public CDialog {
public:
    enum : UINT { IDD = 920 };
    CDlgRezeroOffsets(CWnd *parent, const std::vector<_genchan *> &channels, const std::vector<float> &offsets);
    ~CDlgRezeroOffsets() override;
    virtual void FillList();

protected:
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;

    const std::vector<_genchan *> &m_Channels;
    const std::vector<float> &m_Offsets;
    CListBox m_List;
    CResTabCaption *m_pHeading;
};
