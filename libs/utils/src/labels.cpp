// The setup option label tables as constant data of the library.
#include "qemlabels.h"

namespace {

// clang-format off
static const char *const kTrigModeNames[4] = {"Always On", "Gate", "One Shot", "Trigger"};
static const char *const kTrigCondNames[2] = {"When True", "On False-True Edge"};
static const char *const kDataTypeNames[3] = {"Float32", "Int16", "Int8"};
static const char *const kBinModeNames[2] = {"Evenly Divided", "User Defined"};
static const char *const kCycleFormNames[3] = {"Range-Mean", "Range Only", "To-From"};
static const char *const kOutputModeNames[5] = {"Normal-Unlatched", "Invert-Unlatched", "Normal-Latched", "Invert-Latched", "Toggle-Latched"};
// Only two of the five declared slots are listed; the other three are zero-initialized, so reading
// past index 1 yields a null pointer, not text.
static const char *const kLevelNames[5] = {"Lo", "Hi"};
// All fifteen slots are filled, in alphabetical order, so a quantity's index here differs from its
// index in the shorter rate and pulse quantity tables: Velocity is 13 here, 2 in
// kRateQuantityNames and 8 in kPulseQuantityNames.
static const char *const kQuantityNames[15] = {"Acceleration", "Ang Velocity", "Current", "Displacement", "Force", "Logical", "Power", "Pressure", "Rotation", "Strain", "Temperature", "Time", "Torque", "Velocity", "Voltage"};
// Three labels in nine slots, so indexes 3 to 8 are null.
static const char *const kRateQuantityNames[9] = {"Ang Velocity", "Frequency", "Velocity"};
// Nine labels in sixteen slots, leaving indexes 9 to 15 null.
static const char *const kPulseQuantityNames[16] = {"Ang Velocity", "Displacement", "Duty Cycle", "Frequency", "On Time Period", "Pulse Rate", "Rotation", "Time Period", "Velocity"};
// Fifteen labels in sixteen slots, so index 15 is null; indexes 0 to 6 read the same in all three
// calibration mode tables, so those indexes mean the same mode whichever table is used.
static const char *const kCalModeNames1[16] = {"External Value", "External Span", "Defined Value", "Defined Span", "Multi-point Cal", "PreShunt Value", "Shunt Tools ...", "10 KOhm Span", "20 KOhm Span", "40 KOhm Span", "80 KOhm Span", "160 KOhm Span", "320 KOhm Span", "640 KOhm Span", "1280 KOhm Span"};
// The same first seven labels, then four spans, so indexes 11 to 15 are null.
static const char *const kCalModeNames2[16] = {"External Value", "External Span", "Defined Value", "Defined Span", "Multi-point Cal", "PreShunt Value", "Shunt Tools ...", "50 KOhm Span", "100 KOhm Span", "200 KOhm Span", "500 KOhm Span"};
// Nine labels fill all nine slots; of the three calibration mode tables, this is the only one with
// no null slot.
static const char *const kCalModeNames3[9] = {"External Value", "External Span", "Defined Value", "Defined Span", "Multi-point Cal", "PreShunt Value", "Shunt Tools ...", "50 KOhm Span", "100 KOhm Span"};
static const char *const kBridgeTypeNames[4] = {"Diff Ampl", "Full Bridge", "Half Bridge", "Quarter Bridge"};
// Index 0 is the Undefined entry, so the four named choices sit at indexes 1 to 4.
static const char *const kRezeroModeNames[5] = {"Undefined", "Never", "FirstRun", "AllRunsExPF", "AllRuns"};
static const char *const kWaveformNames[4] = {"File", "Sine", "Triangle", "Square"};
static const char *const kFileFormatNames[2] = {"ASCII", "Binary"};
// Index 0 is (None); indexes 1 to 8 double from 10 KOhm to 1280 KOhm and match the span labels at
// indexes 7 to 14 of kCalModeNames1, so shunt slot k names the same resistance as span slot 6 + k
// (10 KOhm: 1 and 7, 1280 KOhm: 8 and 14).
static const char *const kShuntValueNames[9] = {"(None)", "10 KOhm", "20 KOhm", "40 KOhm", "80 KOhm", "160 KOhm", "320 KOhm", "640 KOhm", "1280 KOhm"};
static const char *const kShuntTargetNames[2] = {"-Sig to +Ex (DownScale)", "-Sig to -Ex (UpScale)"};
// Adds a third condition at index 2 after the same two labels kTrigCondNames holds, so indexes 0
// and 1 read the same text from either table.
static const char *const kTrigCond3Names[3] = {"When True", "On False-True Edge", "After True-False Edge"};
static const char *const kVoltageNames[5] = {"0.0", "5.0", "10.0", "20.0", "~22"};
// Each rate list runs from its largest value down, and each Dec list sits just before its Bin
// partner in kTables; this one has seven labels in thirteen slots, so indexes 7 to 12 are null.
static const char *const kRateList1Dec[13] = {"2500", "2000", "1000", "500", "200", "100", "50"};
// Nine labels in sixteen slots against seven in its Dec partner, so an index valid in one list of
// a pair is not always valid in the other.
static const char *const kRateList1Bin[16] = {"2048", "1024", "512", "409.6", "256", "204.8", "128", "102.4", "51.2"};
// Fifteen labels, 2500 down to 0.1, in sixteen slots, so index 15 is null; kRateList5Dec repeats
// this list label for label.
static const char *const kRateList2Dec[16] = {"2500", "2000", "1000", "500", "200", "100", "50", "20", "10", "5", "2", "1", "0.5", "0.2", "0.1"};
static const char *const kRateList2Bin[24] = {"2048", "1024", "512", "409.6", "256", "204.8", "128", "102.4", "51.2", "25.6", "12.8", "6.4", "3.2", "1.6", "0.8", "0.4", "0.2", "0.1"};
// Twenty-one labels in twenty-four slots; six larger values come first, so 2500 is at index 6 here
// but at index 0 in kRateList2Dec.
static const char *const kRateList3Dec[24] = {"100000", "50000", "25000", "20000", "10000", "5000", "2500", "2000", "1000", "500", "200", "100", "50", "20", "10", "5", "2", "1", "0.5", "0.2", "0.1"};
// Twenty-three labels in twenty-four slots; 2048 is at index 5, after five larger values.
static const char *const kRateList3Bin[24] = {"98304", "32768", "16384", "8192", "4096", "2048", "1024", "512", "409.6", "256", "204.8", "128", "102.4", "51.2", "25.6", "12.8", "6.4", "3.2", "1.6", "0.8", "0.4", "0.2", "0.1"};
static const char *const kRateList4Dec[16] = {"2500", "2000", "1000", "500", "200", "100", "50", "20", "10", "5"};
static const char *const kRateList4Bin[16] = {"2048", "1024", "512", "409.6", "256", "204.8", "128", "102.4", "51.2", "25.6", "12.8", "6.4", "3.2"};
static const char *const kRateList5Dec[16] = {"2500", "2000", "1000", "500", "200", "100", "50", "20", "10", "5", "2", "1", "0.5", "0.2", "0.1"};
static const char *const kRateList5Bin[24] = {"2048", "1024", "512", "409.6", "256", "204.8", "128", "102.4", "51.2", "25.6", "12.8", "6.4", "3.2", "1.6", "0.8", "0.4", "0.2", "0.1"};
// Twelve labels, 10000 down to 5, in sixteen slots, so indexes 12 to 15 are null.
static const char *const kRateList6Dec[16] = {"10000", "5000", "2500", "2000", "1000", "500", "200", "100", "50", "20", "10", "5"};
static const char *const kRateList6Bin[16] = {"8192", "4096", "2048", "1024", "512", "409.6", "256", "204.8", "128", "102.4", "51.2", "25.6", "12.8", "6.4", "3.2"};
static const char *const kRateList7Dec[24] = {"10000", "5000", "2500", "2000", "1000", "500", "200", "100", "50", "20", "10", "5", "2", "1", "0.5", "0.2", "0.1"};
static const char *const kRateList7Bin[24] = {"8192", "4096", "2048", "1024", "512", "409.6", "256", "204.8", "128", "102.4", "51.2", "25.6", "12.8", "6.4", "3.2", "1.6", "0.8", "0.4", "0.2", "0.1"};
// Repeats kRateList7Dec label for label, but is a separate array with its own entry in kTables.
static const char *const kRateList8Dec[24] = {"10000", "5000", "2500", "2000", "1000", "500", "200", "100", "50", "20", "10", "5", "2", "1", "0.5", "0.2", "0.1"};
static const char *const kRateList8Bin[24] = {"8192", "4096", "2048", "1024", "512", "409.6", "256", "204.8", "128", "102.4", "51.2", "25.6", "12.8", "6.4", "3.2", "1.6", "0.8", "0.4", "0.2", "0.1"};
static const char *const kRateList9Dec[16] = {"100", "50", "20", "10", "5", "2", "1", "0.5", "0.2", "0.1"};
static const char *const kRateList9Bin[16] = {"102.4", "51.2", "25.6", "12.8", "6.4", "3.2", "1.6", "0.8", "0.4", "0.2", "0.1"};
static const char *const kRateList10Dec[16] = {"1000", "500", "200", "100", "50", "20", "10", "5", "2", "1", "0.5", "0.2", "0.1"};
static const char *const kRateList10Bin[16] = {"1024", "512", "409.6", "204.8", "102.4", "51.2", "25.6", "12.8", "6.4", "3.2", "1.6", "0.8", "0.4", "0.2", "0.1"};
static const char *const kRateList11Dec[24] = {"10000", "5000", "2500", "2000", "1000", "500", "200", "100", "50", "20", "10", "5", "2", "1", "0.5", "0.2", "0.1"};
// Sixteen labels fill all sixteen slots, while its Dec partner just above has seventeen labels in
// twenty-four slots.
static const char *const kRateList11Bin[16] = {"2048", "1024", "512", "409.6", "204.8", "102.4", "51.2", "25.6", "12.8", "6.4", "3.2", "1.6", "0.8", "0.4", "0.2", "0.1"};
// The last pair is the shortest: six Dec labels against seven Bin labels, with no null slot in
// either.
static const char *const kRateList12Dec[6] = {"5", "2", "1", "0.5", "0.2", "0.1"};
static const char *const kRateList12Bin[7] = {"6.4", "3.2", "1.6", "0.8", "0.4", "0.2", "0.1"};
static const char *const kPulseModeNames1[4] = {"Time Period", "Frequency", "Duty Cycle", "Pulse Rate"};
static const char *const kPulseModeNames2[5] = {"Time Period", "Frequency", "On Time Period", "Pulse Rate", "Quad Decoder"};
// Puts Bitwise Input at index 0, which moves every later label up by one: Time Period is index 1
// here but 0 in kPulseModeNames1, and Quad Decoder is 5 here but 4 in kPulseModeNames2.
static const char *const kPulseModeNames3[6] = {"Bitwise Input", "Time Period", "Frequency", "Duty Cycle", "Pulse Rate", "Quad Decoder"};
// Index 0 is the placeholder "Type ?" entry; the four thermocouple types follow at indexes 1 to 4.
static const char *const kTCTypeNames[5] = {"Type ?", "Type T", "Type J", "Type K", "Type E"};
static const char *const kSignalLevelNames[2] = {"TTL", "RS422"};
static const char *const kResolutionNames[2] = {"Variable", "12 Bit"};
// Index 0 is None, so the five module types sit at indexes 1 to 5.
static const char *const kModuleTypeNames[6] = {"None", "Full Bridge", "Half Bridge", "Quarter Bridge", "Universal Bridge", "Isolated Thermocouple"};
static const char *const kOutputCondNames[3] = {"Unconditional", "If True At End", "If True Continuously"};
static const char *const kOutputCond2Names[2] = {"Unconditional", "While True"};
static const char *const kDIOModeNames[4] = {"Digital Output", "Digital Input", "Pulse Counter", "QuadDecoder"};
static const char *const kPulseCountModeNames[5] = {"Off", "Pulse Width Period", "Pulse Counts", "Pulse On Period", "Quad Decoder"};
static const char *const kThresholdNames[3] = {"TTL", "Zero Crossing", "User Defined"};
static const char *const kDIOBoardNames[2] = {"DIO", "DIO_2VBC"};
static const char *const kMaskCondNames[2] = {"Any Bit in Mask Set", "All Bits in Mask Set"};
// Adds Proportional at index 0 ahead of the three kThresholdNames labels, so TTL is index 1 here
// and index 0 there.
static const char *const kThresholdNames2[4] = {"Proportional", "TTL", "Zero Crossing", "User Defined"};
static const char *const kSupplyNames[2] = {"5 Volt @ 200 ma", "12 Volt @ 120 ma"};
static const char *const kExtenderNames[2] = {"None", "8 Bank I/0 Extender"};
// A single slot, so 0 is the only valid index.
static const char *const kUDBNames[1] = {"UDB"};
// Eight labels in eight slots, each half the one before: 5242.88 halves to 2621.44 and so on down
// to 40.96.
static const char *const kTimeoutNames[8] = {"5242.88MS", "2621.44MS", "1310.72MS", "655.36MS", "327.68MS", "163.84MS", "81.92MS", "40.96MS"};
static const char *const kAOExtenderNames[2] = {"None", "Analog Outputs Extender"};
// Seven labels in descending order; from index 1 on, each value is half the one before, 32768 down
// to 1024.
static const char *const kSockBufNames[7] = {"61440", "32768", "16384", "8192", "4096", "2048", "1024"};

// Position matters: AssignSetupKeyStrings stores kTables[i] into the member QEM_LABEL_FIELDS[i]
// names, so inserting or moving an entry here shifts every later table to a different member. The
// static_asserts below check each table's length by name and do not check this order.
static const char *const *const kTables[QEM_LABEL_TABLES] = {
    kTrigModeNames,
    kTrigCondNames,
    kDataTypeNames,
    kBinModeNames,
    kCycleFormNames,
    kOutputModeNames,
    kLevelNames,
    kQuantityNames,
    kRateQuantityNames,
    kPulseQuantityNames,
    kCalModeNames1,
    kCalModeNames2,
    kCalModeNames3,
    kBridgeTypeNames,
    kRezeroModeNames,
    kWaveformNames,
    kFileFormatNames,
    kShuntValueNames,
    kShuntTargetNames,
    kTrigCond3Names,
    kVoltageNames,
    kRateList1Dec,
    kRateList1Bin,
    kRateList2Dec,
    kRateList2Bin,
    kRateList3Dec,
    kRateList3Bin,
    kRateList4Dec,
    kRateList4Bin,
    kRateList5Dec,
    kRateList5Bin,
    kRateList6Dec,
    kRateList6Bin,
    kRateList7Dec,
    kRateList7Bin,
    kRateList8Dec,
    kRateList8Bin,
    kRateList9Dec,
    kRateList9Bin,
    kRateList10Dec,
    kRateList10Bin,
    kRateList11Dec,
    kRateList11Bin,
    kRateList12Dec,
    kRateList12Bin,
    kPulseModeNames1,
    kPulseModeNames2,
    kPulseModeNames3,
    kTCTypeNames,
    kSignalLevelNames,
    kResolutionNames,
    kModuleTypeNames,
    kOutputCondNames,
    kOutputCond2Names,
    kDIOModeNames,
    kPulseCountModeNames,
    kThresholdNames,
    kDIOBoardNames,
    kMaskCondNames,
    kThresholdNames2,
    kSupplyNames,
    kExtenderNames,
    kUDBNames,
    kTimeoutNames,
    kAOExtenderNames,
    kSockBufNames,
};
// clang-format on

// Each table must have exactly the slots its readers index.
template <int N>
constexpr int slotsOf(const char *const (&)[N]) {
    // N is deduced from the declared array bound, not from the number of listed strings, so
    // slotsOf(kLevelNames) is 5 though only two labels are given.
    return N;
}

// Each assert compares one table's declared bound with the count QEM_LABEL_SLOTS holds at that
// table's QEM_LBL_ index; changing a bound on either side without the other stops the build here.
static_assert(slotsOf(kTrigModeNames) == QEM_LABEL_SLOTS[QEM_LBL_TrigModeNames]);
static_assert(slotsOf(kTrigCondNames) == QEM_LABEL_SLOTS[QEM_LBL_TrigCondNames]);
static_assert(slotsOf(kDataTypeNames) == QEM_LABEL_SLOTS[QEM_LBL_DataTypeNames]);
static_assert(slotsOf(kBinModeNames) == QEM_LABEL_SLOTS[QEM_LBL_BinModeNames]);
static_assert(slotsOf(kCycleFormNames) == QEM_LABEL_SLOTS[QEM_LBL_CycleFormNames]);
static_assert(slotsOf(kOutputModeNames) == QEM_LABEL_SLOTS[QEM_LBL_OutputModeNames]);
// slotsOf yields 5 here, the declared bound, so QEM_LABEL_SLOTS must hold 5 for this entry too,
// counting the three null slots.
static_assert(slotsOf(kLevelNames) == QEM_LABEL_SLOTS[QEM_LBL_LevelNames]);
static_assert(slotsOf(kQuantityNames) == QEM_LABEL_SLOTS[QEM_LBL_QuantityNames]);
static_assert(slotsOf(kRateQuantityNames) == QEM_LABEL_SLOTS[QEM_LBL_RateQuantityNames]);
static_assert(slotsOf(kPulseQuantityNames) == QEM_LABEL_SLOTS[QEM_LBL_PulseQuantityNames]);
static_assert(slotsOf(kCalModeNames1) == QEM_LABEL_SLOTS[QEM_LBL_CalModeNames1]);
static_assert(slotsOf(kCalModeNames2) == QEM_LABEL_SLOTS[QEM_LBL_CalModeNames2]);
static_assert(slotsOf(kCalModeNames3) == QEM_LABEL_SLOTS[QEM_LBL_CalModeNames3]);
static_assert(slotsOf(kBridgeTypeNames) == QEM_LABEL_SLOTS[QEM_LBL_BridgeTypeNames]);
static_assert(slotsOf(kRezeroModeNames) == QEM_LABEL_SLOTS[QEM_LBL_RezeroModeNames]);
static_assert(slotsOf(kWaveformNames) == QEM_LABEL_SLOTS[QEM_LBL_WaveformNames]);
static_assert(slotsOf(kFileFormatNames) == QEM_LABEL_SLOTS[QEM_LBL_FileFormatNames]);
static_assert(slotsOf(kShuntValueNames) == QEM_LABEL_SLOTS[QEM_LBL_ShuntValueNames]);
static_assert(slotsOf(kShuntTargetNames) == QEM_LABEL_SLOTS[QEM_LBL_ShuntTargetNames]);
static_assert(slotsOf(kTrigCond3Names) == QEM_LABEL_SLOTS[QEM_LBL_TrigCond3Names]);
static_assert(slotsOf(kVoltageNames) == QEM_LABEL_SLOTS[QEM_LBL_VoltageNames]);
static_assert(slotsOf(kRateList1Dec) == QEM_LABEL_SLOTS[QEM_LBL_RateList1Dec]);
static_assert(slotsOf(kRateList1Bin) == QEM_LABEL_SLOTS[QEM_LBL_RateList1Bin]);
static_assert(slotsOf(kRateList2Dec) == QEM_LABEL_SLOTS[QEM_LBL_RateList2Dec]);
static_assert(slotsOf(kRateList2Bin) == QEM_LABEL_SLOTS[QEM_LBL_RateList2Bin]);
static_assert(slotsOf(kRateList3Dec) == QEM_LABEL_SLOTS[QEM_LBL_RateList3Dec]);
static_assert(slotsOf(kRateList3Bin) == QEM_LABEL_SLOTS[QEM_LBL_RateList3Bin]);
static_assert(slotsOf(kRateList4Dec) == QEM_LABEL_SLOTS[QEM_LBL_RateList4Dec]);
static_assert(slotsOf(kRateList4Bin) == QEM_LABEL_SLOTS[QEM_LBL_RateList4Bin]);
static_assert(slotsOf(kRateList5Dec) == QEM_LABEL_SLOTS[QEM_LBL_RateList5Dec]);
static_assert(slotsOf(kRateList5Bin) == QEM_LABEL_SLOTS[QEM_LBL_RateList5Bin]);
static_assert(slotsOf(kRateList6Dec) == QEM_LABEL_SLOTS[QEM_LBL_RateList6Dec]);
static_assert(slotsOf(kRateList6Bin) == QEM_LABEL_SLOTS[QEM_LBL_RateList6Bin]);
static_assert(slotsOf(kRateList7Dec) == QEM_LABEL_SLOTS[QEM_LBL_RateList7Dec]);
static_assert(slotsOf(kRateList7Bin) == QEM_LABEL_SLOTS[QEM_LBL_RateList7Bin]);
static_assert(slotsOf(kRateList8Dec) == QEM_LABEL_SLOTS[QEM_LBL_RateList8Dec]);
static_assert(slotsOf(kRateList8Bin) == QEM_LABEL_SLOTS[QEM_LBL_RateList8Bin]);
static_assert(slotsOf(kRateList9Dec) == QEM_LABEL_SLOTS[QEM_LBL_RateList9Dec]);
static_assert(slotsOf(kRateList9Bin) == QEM_LABEL_SLOTS[QEM_LBL_RateList9Bin]);
static_assert(slotsOf(kRateList10Dec) == QEM_LABEL_SLOTS[QEM_LBL_RateList10Dec]);
static_assert(slotsOf(kRateList10Bin) == QEM_LABEL_SLOTS[QEM_LBL_RateList10Bin]);
static_assert(slotsOf(kRateList11Dec) == QEM_LABEL_SLOTS[QEM_LBL_RateList11Dec]);
static_assert(slotsOf(kRateList11Bin) == QEM_LABEL_SLOTS[QEM_LBL_RateList11Bin]);
static_assert(slotsOf(kRateList12Dec) == QEM_LABEL_SLOTS[QEM_LBL_RateList12Dec]);
static_assert(slotsOf(kRateList12Bin) == QEM_LABEL_SLOTS[QEM_LBL_RateList12Bin]);
static_assert(slotsOf(kPulseModeNames1) == QEM_LABEL_SLOTS[QEM_LBL_PulseModeNames1]);
static_assert(slotsOf(kPulseModeNames2) == QEM_LABEL_SLOTS[QEM_LBL_PulseModeNames2]);
static_assert(slotsOf(kPulseModeNames3) == QEM_LABEL_SLOTS[QEM_LBL_PulseModeNames3]);
static_assert(slotsOf(kTCTypeNames) == QEM_LABEL_SLOTS[QEM_LBL_TCTypeNames]);
static_assert(slotsOf(kSignalLevelNames) == QEM_LABEL_SLOTS[QEM_LBL_SignalLevelNames]);
static_assert(slotsOf(kResolutionNames) == QEM_LABEL_SLOTS[QEM_LBL_ResolutionNames]);
static_assert(slotsOf(kModuleTypeNames) == QEM_LABEL_SLOTS[QEM_LBL_ModuleTypeNames]);
static_assert(slotsOf(kOutputCondNames) == QEM_LABEL_SLOTS[QEM_LBL_OutputCondNames]);
static_assert(slotsOf(kOutputCond2Names) == QEM_LABEL_SLOTS[QEM_LBL_OutputCond2Names]);
static_assert(slotsOf(kDIOModeNames) == QEM_LABEL_SLOTS[QEM_LBL_DIOModeNames]);
static_assert(slotsOf(kPulseCountModeNames) == QEM_LABEL_SLOTS[QEM_LBL_PulseCountModeNames]);
static_assert(slotsOf(kThresholdNames) == QEM_LABEL_SLOTS[QEM_LBL_ThresholdNames]);
static_assert(slotsOf(kDIOBoardNames) == QEM_LABEL_SLOTS[QEM_LBL_DIOBoardNames]);
static_assert(slotsOf(kMaskCondNames) == QEM_LABEL_SLOTS[QEM_LBL_MaskCondNames]);
static_assert(slotsOf(kThresholdNames2) == QEM_LABEL_SLOTS[QEM_LBL_ThresholdNames2]);
static_assert(slotsOf(kSupplyNames) == QEM_LABEL_SLOTS[QEM_LBL_SupplyNames]);
static_assert(slotsOf(kExtenderNames) == QEM_LABEL_SLOTS[QEM_LBL_ExtenderNames]);
static_assert(slotsOf(kUDBNames) == QEM_LABEL_SLOTS[QEM_LBL_UDBNames]);
static_assert(slotsOf(kTimeoutNames) == QEM_LABEL_SLOTS[QEM_LBL_TimeoutNames]);
static_assert(slotsOf(kAOExtenderNames) == QEM_LABEL_SLOTS[QEM_LBL_AOExtenderNames]);
// A table added to kTables needs its own assert as well, because nothing in this file ties the
// assert list to the kTables list.
static_assert(slotsOf(kSockBufNames) == QEM_LABEL_SLOTS[QEM_LBL_SockBufNames]);

} // namespace

// Hands every label table to the shared global in one pass: entry i of kTables is assigned to the
// member that QEM_LABEL_FIELDS[i] points to. The tables have static storage duration, so they
// outlive any caller, and calling this again assigns the same values.
QEM_CAPI void AssignSetupKeyStrings(TSharedGlobal *global) {
    // A null global is ignored and nothing is assigned.
    if (global == nullptr)
        return;
    // The bound is QEM_LABEL_TABLES, the same constant that sizes kTables, so the loop never reads
    // past the end of kTables.
    for (int i = 0; i < QEM_LABEL_TABLES; ++i)
        global->*QEM_LABEL_FIELDS[i] = kTables[i];
}
