/*
 * Checks the label tables that a TSharedGlobal exposes once AssignSetupKeyStrings has run on it.
 * kLabels holds the expected texts of each table, indexed by table number. The fixture gives every
 * test a fresh global with the tables already assigned, so QemLabelsOf, QemLabelText and
 * QemLabelAt are only called after that setup step. The tests cover the exact text and order in
 * every slot, null slots after the last text, exact-match lookup as a setup reader would do it,
 * empty-string answers for indices and tables out of range, and that two separately set-up globals
 * point at the same tables.
 */
#include "qemlabels.h"

#include <string.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// One expected table: the table number it is checked against and its texts in slot order. Any slot
// of that table beyond the listed texts must be null.
struct LabelCase {
    int table;
    std::vector<std::string> texts;
};

// Every table as setup files spell it, in the order of the label-table fields.
// clang-format off
const LabelCase kLabels[] = {
    {QEM_LBL_TrigModeNames, {"Always On", "Gate", "One Shot", "Trigger"}},
    {QEM_LBL_TrigCondNames, {"When True", "On False-True Edge"}},
    {QEM_LBL_DataTypeNames, {"Float32", "Int16", "Int8"}},
    {QEM_LBL_BinModeNames, {"Evenly Divided", "User Defined"}},
    {QEM_LBL_CycleFormNames, {"Range-Mean", "Range Only", "To-From"}},
    {QEM_LBL_OutputModeNames, {"Normal-Unlatched", "Invert-Unlatched", "Normal-Latched", "Invert-Latched", "Toggle-Latched"}},
    {QEM_LBL_LevelNames, {"Lo", "Hi"}},
    {QEM_LBL_QuantityNames, {"Acceleration", "Ang Velocity", "Current", "Displacement", "Force", "Logical", "Power", "Pressure", "Rotation", "Strain", "Temperature", "Time", "Torque", "Velocity", "Voltage"}},
    {QEM_LBL_RateQuantityNames, {"Ang Velocity", "Frequency", "Velocity"}},
    {QEM_LBL_PulseQuantityNames, {"Ang Velocity", "Displacement", "Duty Cycle", "Frequency", "On Time Period", "Pulse Rate", "Rotation", "Time Period", "Velocity"}},
    {QEM_LBL_CalModeNames1, {"External Value", "External Span", "Defined Value", "Defined Span", "Multi-point Cal", "PreShunt Value", "Shunt Tools ...", "10 KOhm Span", "20 KOhm Span", "40 KOhm Span", "80 KOhm Span", "160 KOhm Span", "320 KOhm Span", "640 KOhm Span", "1280 KOhm Span"}},
    {QEM_LBL_CalModeNames2, {"External Value", "External Span", "Defined Value", "Defined Span", "Multi-point Cal", "PreShunt Value", "Shunt Tools ...", "50 KOhm Span", "100 KOhm Span", "200 KOhm Span", "500 KOhm Span"}},
    {QEM_LBL_CalModeNames3, {"External Value", "External Span", "Defined Value", "Defined Span", "Multi-point Cal", "PreShunt Value", "Shunt Tools ...", "50 KOhm Span", "100 KOhm Span"}},
    {QEM_LBL_BridgeTypeNames, {"Diff Ampl", "Full Bridge", "Half Bridge", "Quarter Bridge"}},
    {QEM_LBL_RezeroModeNames, {"Undefined", "Never", "FirstRun", "AllRunsExPF", "AllRuns"}},
    {QEM_LBL_WaveformNames, {"File", "Sine", "Triangle", "Square"}},
    {QEM_LBL_FileFormatNames, {"ASCII", "Binary"}},
    {QEM_LBL_ShuntValueNames, {"(None)", "10 KOhm", "20 KOhm", "40 KOhm", "80 KOhm", "160 KOhm", "320 KOhm", "640 KOhm", "1280 KOhm"}},
    {QEM_LBL_ShuntTargetNames, {"-Sig to +Ex (DownScale)", "-Sig to -Ex (UpScale)"}},
    {QEM_LBL_TrigCond3Names, {"When True", "On False-True Edge", "After True-False Edge"}},
    {QEM_LBL_VoltageNames, {"0.0", "5.0", "10.0", "20.0", "~22"}},
    {QEM_LBL_RateList1Dec, {"2500", "2000", "1000", "500", "200", "100", "50"}},
    {QEM_LBL_RateList1Bin, {"2048", "1024", "512", "409.6", "256", "204.8", "128", "102.4", "51.2"}},
    {QEM_LBL_RateList2Dec, {"2500", "2000", "1000", "500", "200", "100", "50", "20", "10", "5", "2", "1", "0.5", "0.2", "0.1"}},
    {QEM_LBL_RateList2Bin, {"2048", "1024", "512", "409.6", "256", "204.8", "128", "102.4", "51.2", "25.6", "12.8", "6.4", "3.2", "1.6", "0.8", "0.4", "0.2", "0.1"}},
    {QEM_LBL_RateList3Dec, {"100000", "50000", "25000", "20000", "10000", "5000", "2500", "2000", "1000", "500", "200", "100", "50", "20", "10", "5", "2", "1", "0.5", "0.2", "0.1"}},
    {QEM_LBL_RateList3Bin, {"98304", "32768", "16384", "8192", "4096", "2048", "1024", "512", "409.6", "256", "204.8", "128", "102.4", "51.2", "25.6", "12.8", "6.4", "3.2", "1.6", "0.8", "0.4", "0.2", "0.1"}},
    {QEM_LBL_RateList4Dec, {"2500", "2000", "1000", "500", "200", "100", "50", "20", "10", "5"}},
    {QEM_LBL_RateList4Bin, {"2048", "1024", "512", "409.6", "256", "204.8", "128", "102.4", "51.2", "25.6", "12.8", "6.4", "3.2"}},
    {QEM_LBL_RateList5Dec, {"2500", "2000", "1000", "500", "200", "100", "50", "20", "10", "5", "2", "1", "0.5", "0.2", "0.1"}},
    {QEM_LBL_RateList5Bin, {"2048", "1024", "512", "409.6", "256", "204.8", "128", "102.4", "51.2", "25.6", "12.8", "6.4", "3.2", "1.6", "0.8", "0.4", "0.2", "0.1"}},
    {QEM_LBL_RateList6Dec, {"10000", "5000", "2500", "2000", "1000", "500", "200", "100", "50", "20", "10", "5"}},
    {QEM_LBL_RateList6Bin, {"8192", "4096", "2048", "1024", "512", "409.6", "256", "204.8", "128", "102.4", "51.2", "25.6", "12.8", "6.4", "3.2"}},
    {QEM_LBL_RateList7Dec, {"10000", "5000", "2500", "2000", "1000", "500", "200", "100", "50", "20", "10", "5", "2", "1", "0.5", "0.2", "0.1"}},
    {QEM_LBL_RateList7Bin, {"8192", "4096", "2048", "1024", "512", "409.6", "256", "204.8", "128", "102.4", "51.2", "25.6", "12.8", "6.4", "3.2", "1.6", "0.8", "0.4", "0.2", "0.1"}},
    {QEM_LBL_RateList8Dec, {"10000", "5000", "2500", "2000", "1000", "500", "200", "100", "50", "20", "10", "5", "2", "1", "0.5", "0.2", "0.1"}},
    {QEM_LBL_RateList8Bin, {"8192", "4096", "2048", "1024", "512", "409.6", "256", "204.8", "128", "102.4", "51.2", "25.6", "12.8", "6.4", "3.2", "1.6", "0.8", "0.4", "0.2", "0.1"}},
    {QEM_LBL_RateList9Dec, {"100", "50", "20", "10", "5", "2", "1", "0.5", "0.2", "0.1"}},
    {QEM_LBL_RateList9Bin, {"102.4", "51.2", "25.6", "12.8", "6.4", "3.2", "1.6", "0.8", "0.4", "0.2", "0.1"}},
    {QEM_LBL_RateList10Dec, {"1000", "500", "200", "100", "50", "20", "10", "5", "2", "1", "0.5", "0.2", "0.1"}},
    {QEM_LBL_RateList10Bin, {"1024", "512", "409.6", "204.8", "102.4", "51.2", "25.6", "12.8", "6.4", "3.2", "1.6", "0.8", "0.4", "0.2", "0.1"}},
    {QEM_LBL_RateList11Dec, {"10000", "5000", "2500", "2000", "1000", "500", "200", "100", "50", "20", "10", "5", "2", "1", "0.5", "0.2", "0.1"}},
    {QEM_LBL_RateList11Bin, {"2048", "1024", "512", "409.6", "204.8", "102.4", "51.2", "25.6", "12.8", "6.4", "3.2", "1.6", "0.8", "0.4", "0.2", "0.1"}},
    {QEM_LBL_RateList12Dec, {"5", "2", "1", "0.5", "0.2", "0.1"}},
    {QEM_LBL_RateList12Bin, {"6.4", "3.2", "1.6", "0.8", "0.4", "0.2", "0.1"}},
    {QEM_LBL_PulseModeNames1, {"Time Period", "Frequency", "Duty Cycle", "Pulse Rate"}},
    {QEM_LBL_PulseModeNames2, {"Time Period", "Frequency", "On Time Period", "Pulse Rate", "Quad Decoder"}},
    {QEM_LBL_PulseModeNames3, {"Bitwise Input", "Time Period", "Frequency", "Duty Cycle", "Pulse Rate", "Quad Decoder"}},
    {QEM_LBL_TCTypeNames, {"Type ?", "Type T", "Type J", "Type K", "Type E"}},
    {QEM_LBL_SignalLevelNames, {"TTL", "RS422"}},
    {QEM_LBL_ResolutionNames, {"Variable", "12 Bit"}},
    {QEM_LBL_ModuleTypeNames, {"None", "Full Bridge", "Half Bridge", "Quarter Bridge", "Universal Bridge", "Isolated Thermocouple"}},
    {QEM_LBL_OutputCondNames, {"Unconditional", "If True At End", "If True Continuously"}},
    {QEM_LBL_OutputCond2Names, {"Unconditional", "While True"}},
    {QEM_LBL_DIOModeNames, {"Digital Output", "Digital Input", "Pulse Counter", "QuadDecoder"}},
    {QEM_LBL_PulseCountModeNames, {"Off", "Pulse Width Period", "Pulse Counts", "Pulse On Period", "Quad Decoder"}},
    {QEM_LBL_ThresholdNames, {"TTL", "Zero Crossing", "User Defined"}},
    {QEM_LBL_DIOBoardNames, {"DIO", "DIO_2VBC"}},
    {QEM_LBL_MaskCondNames, {"Any Bit in Mask Set", "All Bits in Mask Set"}},
    {QEM_LBL_ThresholdNames2, {"Proportional", "TTL", "Zero Crossing", "User Defined"}},
    {QEM_LBL_SupplyNames, {"5 Volt @ 200 ma", "12 Volt @ 120 ma"}},
    {QEM_LBL_ExtenderNames, {"None", "8 Bank I/0 Extender"}},
    {QEM_LBL_UDBNames, {"UDB"}},
    {QEM_LBL_TimeoutNames, {"5242.88MS", "2621.44MS", "1310.72MS", "655.36MS", "327.68MS", "163.84MS", "81.92MS", "40.96MS"}},
    {QEM_LBL_AOExtenderNames, {"None", "Analog Outputs Extender"}},
    {QEM_LBL_SockBufNames, {"61440", "32768", "16384", "8192", "4096", "2048", "1024"}},
};
// clang-format on

// What a setup reader does with a value: the index of the exact text, or -1.
int findLabel(const char *const *table, int slots, const char *value) {
    // The scan stops at the slot count or at the first null slot, whichever comes first, so empty
    // slots after the texts can never match. For example, "Quarter Bridge" in BridgeTypeNames
    // fails strcmp at slots 0 to 2 and returns 3.
    for (int i = 0; i < slots && table[i] != nullptr; ++i)
        if (strcmp(table[i], value) == 0)
            return i;
    // Every miss ends here, including an empty or differently cased value, so a caller cannot tell
    // which kind of miss it was.
    return -1;
}

// Fixture giving each test its own heap-allocated TSharedGlobal, filled by AssignSetupKeyStrings
// before the test body runs. No test sees label state left behind by another, and the global is
// released when the fixture is destroyed.
class Labels : public ::testing::Test {
protected:
    void SetUp() override {
        global_ = std::make_unique<TSharedGlobal>();
        AssignSetupKeyStrings(global_.get());
    }
    std::unique_ptr<TSharedGlobal> global_;
};

TEST_F(Labels, EveryTableHoldsItsTextsInOrderAndNullSlotsAfter) {
    // The expected list must cover each table exactly once. A table added to the enum without a
    // row here fails this assert first, before any text is compared.
    ASSERT_EQ(std::size(kLabels), static_cast<size_t>(QEM_LABEL_TABLES));
    for (int n = 0; n < QEM_LABEL_TABLES; ++n) {
        const LabelCase &c = kLabels[n];
        // Reported 1-based, so a failure in the first table reads "table 1".
        SCOPED_TRACE("table " + std::to_string(n + 1));
        ASSERT_EQ(c.table, n); // the fields are in table order
        const char *const *table = QemLabelsOf(global_.get(), n);
        ASSERT_NE(table, nullptr);
        // QEM_LABEL_SLOTS gives each table's capacity. The texts fill the first slots and the rest
        // must be null, which is what lets findLabel stop at the first null.
        const int slots = QEM_LABEL_SLOTS[n];
        // A row longer than its slot count would make the loop below read past the table, so the
        // test stops here instead.
        ASSERT_LE(static_cast<int>(c.texts.size()), slots);
        for (int i = 0; i < slots; ++i) {
            if (i < static_cast<int>(c.texts.size())) {
                // A null where a text belongs ends the test at that slot rather than comparing
                // against a null pointer.
                ASSERT_NE(table[i], nullptr) << "slot " << i;
                EXPECT_STREQ(table[i], c.texts[i].c_str()) << "slot " << i;
            } else {
                // Slots after the texts must be null, not empty strings.
                EXPECT_EQ(table[i], nullptr) << "slot " << i;
            }
        }
    }
}

// Spot-checks single entries by index, as well as the slot count of the socket buffer table, whose
// position and spelling the comments below treat as fixed.
TEST_F(Labels, NamedEntriesThatSetupFilesDependOn) {
    // Shorthand for the raw table pointer of the fixture's global. Indexing it is only valid below
    // that table's slot count.
    auto t = [this](int table) { return QemLabelsOf(global_.get(), table); };
    EXPECT_STREQ(t(QEM_LBL_BridgeTypeNames)[3], "Quarter Bridge");
    // Seven socket buffer sizes, 61440 first, and no room for an eighth.
    EXPECT_EQ(QEM_LABEL_SLOTS[QEM_LBL_SockBufNames], 7);
    EXPECT_STREQ(t(QEM_LBL_SockBufNames)[0], "61440");
    EXPECT_STREQ(t(QEM_LBL_SockBufNames)[6], "1024");
    // The odd spellings are part of the file format.
    EXPECT_STREQ(t(QEM_LBL_ExtenderNames)[1], "8 Bank I/0 Extender");
    EXPECT_STREQ(t(QEM_LBL_SupplyNames)[0], "5 Volt @ 200 ma");
    // Rate lists come in pairs: decimal for a master rate of 100000, binary for 98304.
    EXPECT_STREQ(t(QEM_LBL_RateList3Dec)[0], "100000");
    EXPECT_STREQ(t(QEM_LBL_RateList3Bin)[0], "98304");
    // The same texts live in tables that other fields name.
    EXPECT_STREQ(t(QEM_LBL_RezeroModeNames)[3], "AllRunsExPF");
    EXPECT_STREQ(t(QEM_LBL_TrigCond3Names)[2], "After True-False Edge");
}

// Each case gives the table, the text a reader might hold and the index findLabel must return,
// where -1 means not found.
TEST_F(Labels, ReaderFindsOnlyExactTexts) {
    struct {
        int table;
        const char *value;
        int index;
    } cases[] = {
        {QEM_LBL_BridgeTypeNames, "Quarter Bridge", 3},
        {QEM_LBL_BridgeTypeNames, "quarter bridge", -1}, // case counts
        {QEM_LBL_BridgeTypeNames, "Quarter Bridge ", -1},
        {QEM_LBL_BridgeTypeNames, "", -1},
        {QEM_LBL_TrigModeNames, "Always On", 0},
        {QEM_LBL_TrigModeNames, "Always", -1},
        {QEM_LBL_ExtenderNames, "8 Bank I/O Extender", -1}, // letter O, not zero
        {QEM_LBL_LevelNames, "Hi", 1},
        {QEM_LBL_LevelNames, "Mid", -1}, // empty slots after "Hi" match nothing
        {QEM_LBL_RateList12Bin, "0.1", 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        // The slot count comes from QEM_LABEL_SLOTS for the same table, so findLabel never reads
        // past the table's end.
        EXPECT_EQ(findLabel(QemLabelsOf(global_.get(), c.table), QEM_LABEL_SLOTS[c.table], c.value), c.index);
    }
}

// QemLabelText must answer "" rather than null or an out-of-bounds read for any bad table, index
// or global. A caller can therefore use its result as a string without checking it.
TEST_F(Labels, TextAtAnIndexIsEmptyOutsideItsTable) {
    const TSharedGlobal *g = global_.get();
    struct {
        const TSharedGlobal *global;
        int table, index;
        const char *text;
    } cases[] = {
        {g, QEM_LBL_BridgeTypeNames, 3, "Quarter Bridge"},
        {g, QEM_LBL_LevelNames, 1, "Hi"},
        {g, QEM_LBL_LevelNames, 2, ""}, // past the last slot of a two-slot table
        {g, QEM_LBL_LevelNames, -1, ""},
        {g, QEM_LBL_DataTypeNames, 3, ""}, // one past a full table: never read
        {g, QEM_LBL_TrigModeNames, 3, "Trigger"},
        {g, QEM_LBL_SockBufNames, 6, "1024"},
        {g, QEM_LABEL_TABLES, 0, ""}, // no such table
        {g, -1, 0, ""},
        {nullptr, QEM_LBL_LevelNames, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("table " + std::to_string(c.table) + " index " + std::to_string(c.index));
        // Negative indices and tables, the QEM_LABEL_TABLES count used as a table number, and a
        // null global all go through this one call, and each must yield "".
        EXPECT_STREQ(QemLabelText(c.global, c.table, c.index), c.text);
    }
    // A table with a null slot before its count answers "" there, not a null pointer.
    const char *const sparse[] = {"a", nullptr, "c"};
    // QemLabelAt takes a bare array and a count. Slot 1 is null, so it answers "" there.
    EXPECT_STREQ(QemLabelAt(sparse, 3, 1), "");
    EXPECT_STREQ(QemLabelAt(sparse, 3, 2), "c");
    // A count of 2 puts index 2 out of range, even though the array holds "c" there.
    EXPECT_STREQ(QemLabelAt(sparse, 2, 2), "");
    // A null table answers "" for any index.
    EXPECT_STREQ(QemLabelAt(nullptr, 3, 0), "");
}

// Two globals set up separately must receive the same table pointers. This shows that the tables
// are shared constants rather than per-global copies.
TEST_F(Labels, TablesAreSharedConstantsNotCopies) {
    auto other = std::make_unique<TSharedGlobal>();
    AssignSetupKeyStrings(other.get());
    for (int n = 0; n < QEM_LABEL_TABLES; ++n)
        EXPECT_EQ(QemLabelsOf(other.get(), n), QemLabelsOf(global_.get(), n));
    AssignSetupKeyStrings(nullptr); // no state, nothing to do
}

} // namespace
