// The setup option label tables: fixed texts that setup files, listings and device
// scripts store, and that item records keep as the index of the text in its table.
// The texts are part of the setup file format and are spelled exactly as stored, odd
// forms included. Readers compare a value with the texts of its table exactly (case
// counts); a slot after the last text of a table is null.
#pragma once

#include "qem_export.h"
#include "qem_global.h"

// The label-table fields of TSharedGlobal by position (QemLabelsOf(global, QEM_LBL_...)).
enum QemLabelTable {
    QEM_LBL_TrigModeNames = 0,
    QEM_LBL_TrigCondNames = 1,
    QEM_LBL_DataTypeNames = 2,
    QEM_LBL_BinModeNames = 3,
    QEM_LBL_CycleFormNames = 4,
    QEM_LBL_OutputModeNames = 5,
    QEM_LBL_LevelNames = 6,
    QEM_LBL_QuantityNames = 7,
    QEM_LBL_RateQuantityNames = 8,
    QEM_LBL_PulseQuantityNames = 9,
    QEM_LBL_CalModeNames1 = 10,
    QEM_LBL_CalModeNames2 = 11,
    QEM_LBL_CalModeNames3 = 12,
    QEM_LBL_BridgeTypeNames = 13,
    QEM_LBL_RezeroModeNames = 14,
    QEM_LBL_WaveformNames = 15,
    QEM_LBL_FileFormatNames = 16,
    QEM_LBL_ShuntValueNames = 17,
    QEM_LBL_ShuntTargetNames = 18,
    QEM_LBL_TrigCond3Names = 19,
    QEM_LBL_VoltageNames = 20,
    QEM_LBL_RateList1Dec = 21,
    QEM_LBL_RateList1Bin = 22,
    QEM_LBL_RateList2Dec = 23,
    QEM_LBL_RateList2Bin = 24,
    QEM_LBL_RateList3Dec = 25,
    QEM_LBL_RateList3Bin = 26,
    QEM_LBL_RateList4Dec = 27,
    QEM_LBL_RateList4Bin = 28,
    QEM_LBL_RateList5Dec = 29,
    QEM_LBL_RateList5Bin = 30,
    QEM_LBL_RateList6Dec = 31,
    QEM_LBL_RateList6Bin = 32,
    QEM_LBL_RateList7Dec = 33,
    QEM_LBL_RateList7Bin = 34,
    QEM_LBL_RateList8Dec = 35,
    QEM_LBL_RateList8Bin = 36,
    QEM_LBL_RateList9Dec = 37,
    QEM_LBL_RateList9Bin = 38,
    QEM_LBL_RateList10Dec = 39,
    QEM_LBL_RateList10Bin = 40,
    QEM_LBL_RateList11Dec = 41,
    QEM_LBL_RateList11Bin = 42,
    QEM_LBL_RateList12Dec = 43,
    QEM_LBL_RateList12Bin = 44,
    QEM_LBL_PulseModeNames1 = 45,
    QEM_LBL_PulseModeNames2 = 46,
    QEM_LBL_PulseModeNames3 = 47,
    QEM_LBL_TCTypeNames = 48,
    QEM_LBL_SignalLevelNames = 49,
    QEM_LBL_ResolutionNames = 50,
    QEM_LBL_ModuleTypeNames = 51,
    QEM_LBL_OutputCondNames = 52,
    QEM_LBL_OutputCond2Names = 53,
    QEM_LBL_DIOModeNames = 54,
    QEM_LBL_PulseCountModeNames = 55,
    QEM_LBL_ThresholdNames = 56,
    QEM_LBL_DIOBoardNames = 57,
    QEM_LBL_MaskCondNames = 58,
    QEM_LBL_ThresholdNames2 = 59,
    QEM_LBL_SupplyNames = 60,
    QEM_LBL_ExtenderNames = 61,
    QEM_LBL_UDBNames = 62,
    QEM_LBL_TimeoutNames = 63,
    QEM_LBL_AOExtenderNames = 64,
    QEM_LBL_SockBufNames = 65,};

#ifdef __cplusplus
// Slots of each table, in the order above; texts fill the first slots, the rest are null.
inline constexpr int QEM_LABEL_SLOTS[QEM_LABEL_TABLES] = {
    4, 2, 3, 2, 3, 5, 5, 15, 9, 16, 16, 16, 9, 4, 5, 4, 2, 9, 2, 3, 5, 13, 16, 16, 24, 24, 24, 16, 16, 16, 24, 16, 16, 24, 24, 24, 24, 16, 16, 16, 16, 24, 16, 6, 7, 4, 5, 6, 5, 2, 2, 6, 3, 2, 4, 5, 3, 2, 2, 4, 2, 2, 1, 8, 2, 7};

// The label-table fields in the order of the enumeration above.
inline constexpr TQemLabels TSharedGlobal::*QEM_LABEL_FIELDS[QEM_LABEL_TABLES] = {
    &TSharedGlobal::TrigModeNames,
    &TSharedGlobal::TrigCondNames,
    &TSharedGlobal::DataTypeNames,
    &TSharedGlobal::BinModeNames,
    &TSharedGlobal::CycleFormNames,
    &TSharedGlobal::OutputModeNames,
    &TSharedGlobal::LevelNames,
    &TSharedGlobal::QuantityNames,
    &TSharedGlobal::RateQuantityNames,
    &TSharedGlobal::PulseQuantityNames,
    &TSharedGlobal::CalModeNames1,
    &TSharedGlobal::CalModeNames2,
    &TSharedGlobal::CalModeNames3,
    &TSharedGlobal::BridgeTypeNames,
    &TSharedGlobal::RezeroModeNames,
    &TSharedGlobal::WaveformNames,
    &TSharedGlobal::FileFormatNames,
    &TSharedGlobal::ShuntValueNames,
    &TSharedGlobal::ShuntTargetNames,
    &TSharedGlobal::TrigCond3Names,
    &TSharedGlobal::VoltageNames,
    &TSharedGlobal::RateList1Dec,
    &TSharedGlobal::RateList1Bin,
    &TSharedGlobal::RateList2Dec,
    &TSharedGlobal::RateList2Bin,
    &TSharedGlobal::RateList3Dec,
    &TSharedGlobal::RateList3Bin,
    &TSharedGlobal::RateList4Dec,
    &TSharedGlobal::RateList4Bin,
    &TSharedGlobal::RateList5Dec,
    &TSharedGlobal::RateList5Bin,
    &TSharedGlobal::RateList6Dec,
    &TSharedGlobal::RateList6Bin,
    &TSharedGlobal::RateList7Dec,
    &TSharedGlobal::RateList7Bin,
    &TSharedGlobal::RateList8Dec,
    &TSharedGlobal::RateList8Bin,
    &TSharedGlobal::RateList9Dec,
    &TSharedGlobal::RateList9Bin,
    &TSharedGlobal::RateList10Dec,
    &TSharedGlobal::RateList10Bin,
    &TSharedGlobal::RateList11Dec,
    &TSharedGlobal::RateList11Bin,
    &TSharedGlobal::RateList12Dec,
    &TSharedGlobal::RateList12Bin,
    &TSharedGlobal::PulseModeNames1,
    &TSharedGlobal::PulseModeNames2,
    &TSharedGlobal::PulseModeNames3,
    &TSharedGlobal::TCTypeNames,
    &TSharedGlobal::SignalLevelNames,
    &TSharedGlobal::ResolutionNames,
    &TSharedGlobal::ModuleTypeNames,
    &TSharedGlobal::OutputCondNames,
    &TSharedGlobal::OutputCond2Names,
    &TSharedGlobal::DIOModeNames,
    &TSharedGlobal::PulseCountModeNames,
    &TSharedGlobal::ThresholdNames,
    &TSharedGlobal::DIOBoardNames,
    &TSharedGlobal::MaskCondNames,
    &TSharedGlobal::ThresholdNames2,
    &TSharedGlobal::SupplyNames,
    &TSharedGlobal::ExtenderNames,
    &TSharedGlobal::UDBNames,
    &TSharedGlobal::TimeoutNames,
    &TSharedGlobal::AOExtenderNames,
    &TSharedGlobal::SockBufNames,
};

// The table of that position, or null for a position outside the enumeration.
inline TQemLabels QemLabelsOf(const TSharedGlobal *global, int table) {
    if (global == nullptr || table < 0 || table >= QEM_LABEL_TABLES)
        return nullptr;
    return global->*QEM_LABEL_FIELDS[table];
}

// The text at the index of a table of count texts; "" outside it, for a null slot or
// without the table.
inline const char *QemLabelAt(TQemLabels names, int count, int index) {
    return names != nullptr && index >= 0 && index < count && names[index] != nullptr ? names[index] : "";
}

// The text at the index of the label table of that position, as QemLabelAt.
inline const char *QemLabelText(const TSharedGlobal *global, int table, int index) {
    const TQemLabels names = QemLabelsOf(global, table);
    return QemLabelAt(names, names != nullptr ? QEM_LABEL_SLOTS[table] : 0, index);
}
#endif

// Points the label-table fields of the shared global state at the library's constant
// tables. Allocates nothing; the tables live as long as the process and are never written.
QEM_CAPI void AssignSetupKeyStrings(TSharedGlobal *global);
