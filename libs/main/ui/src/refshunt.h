// Reference shunt checks: the history of the low-level channels' reference shunt spans as
// the device keeps it (and a data set stores it), shown in dialog 917 with its details in
// 918, saved as text, and extended by a new check on the device.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "kivboards.h"
#include "mfc/afxwin.h"
#include "qem_export.h"
#include "qem_items.h"
#include "qemutlui.h"

namespace refshunt {

constexpr int kMaxChecks = 10;
constexpr size_t kRecordSize = 120;

// One channel's record of the block.
struct Record {
    std::string id, units;
    float resist = 0;
    int16_t count = 0;
    int16_t runs[kMaxChecks] = {};
    int16_t valid[kMaxChecks] = {};
    float spans[kMaxChecks] = {};
};

// The records of a block; false when its record count or a check count is out of range or
// an ID or units text does not end within its field (nothing is read then).
QEM_API bool ParseBlock(const std::vector<uint8_t> &block, std::vector<Record> *records);
// The records written over the block they came from: what the desktop does not read
// (bytes 78-79 of each record) goes back unchanged.
QEM_API void WriteBlock(const std::vector<Record> &records, std::vector<uint8_t> *block);

// A row of dialog 917 and its run-to-run deviation in percent (negative with fewer than
// two checks).
QEM_API std::string ReportRow(const Record &r);
QEM_API double Deviation(const Record &r);
// A row of dialog 918.
QEM_API std::string DetailRow(const Record &r, int check);

// The channels of each board by their position on it: group i holds the i-th channel of
// every board that has one, in board order. boards: each channel's board, in the grouping's
// channel order; boardOrder: the boards in the grouping's order. The groups hold channel
// positions.
QEM_API std::vector<std::vector<int>> GroupByPosition(const std::vector<std::string> &boards,
                                                      const std::vector<std::string> &boardOrder);

} // namespace refshunt

// Dialog 917. In view mode (no channels) it only shows the block; in check mode it runs new
// checks on the device and writes the block back to its place in the RAM disk.
class QEM_API CDlgRefShuntReport : public CDialog {
public:
    enum : UINT { IDD = 917 };
    CDlgRefShuntReport(CWnd *parent, uint16_t run, const std::vector<_genchan *> &channels, TSpeKIVCardDevSet *set,
                       uint32_t offset, std::vector<uint8_t> *block, int32_t *failed);
    ~CDlgRefShuntReport() override;
    virtual void FillRefShuntList();

    const std::vector<refshunt::Record> &Records() const { return m_Records; }

protected:
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void RunRefShuntCheck();
    void OnMoreInfo();
    void SaveRefShuntInfo();

    uint16_t m_nRun;
    const std::vector<_genchan *> &m_Channels;
    TSpeKIVCardDevSet *m_pSet;
    uint32_t m_nOffset;
    std::vector<uint8_t> *m_pBlock;
    int32_t *m_pFailed;
    std::vector<refshunt::Record> m_Records;
    CListBox m_List;
    CResTabCaption *m_pHeading;
    DECLARE_MESSAGE_MAP()
};

// Dialog 918: every check of one channel.
class QEM_API CDlgRefShuntDetails : public CDialog {
public:
    enum : UINT { IDD = 918 };
    CDlgRefShuntDetails(CWnd *parent, const refshunt::Record &record);
    ~CDlgRefShuntDetails() override;

protected:
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;

    const refshunt::Record &m_Record;
    CListBox m_List;
    CResTabCaption *m_pHeading;
};
