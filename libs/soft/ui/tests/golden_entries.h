// How each item of the golden setups is made through its type's dialog, the way a user
// enters it, and the script such a setup writes: the golden one where the dialogs decide
// a header line themselves and with the valid data gate's doubled input kept once.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dialog_hands.h"

namespace sftuitest {

// Control IDs of the dialog fields the entries fill besides the shared IDC_SOFT_ ones, grouped by
// the dialog that uses them. Several are shared across dialogs: kTrig, kReset and kInitial serve
// more than one type, and kCount serves both the smoothing and lag dialogs. Each value must equal
// the control's ID in its dialog, or typeIn, pick and click reach a different control or none.
enum : int {
    // Anomaly detector.
    kAnomOn1 = 21550,
    kAnomFlat = 21560,
    kAnomDrift = 21561,
    kAnomLimMin = 21562,
    kAnomLimMax = 21563,
    kAnomKurt = 21564,
    // Desk calculator.
    kExpr = 21201,
    // Viscous flow and state mapper.
    kFile = 21015,
    // kTemp is the second input picker; Speed picks I32 through it and Flow picks F2. kFile holds
    // Flow's meter file and State's map file.
    kTemp = 21021,
    kFile2 = 21031,
    kLatch = 21504,
    kDefault = 21502,
    // Fatigue damage.
    kTrig = 21014,
    kSumTrue = 21510,
    kHyst = 21581,
    kModel = 21600,
    kE = 21611,
    kCoeff = 21612,
    kDuct = 21613,
    kExpB = 21614,
    kExpC = 21615,
    kLimit = 21616,
    kScale = 21617,
    kUnits = 21618,
    // Sample integrator.
    kReset = 21012,
    kExceedValue = 21035,
    kInitial = 21511,
    kExceed = 21512,
    kDouble = 21030,
    // Timed trigger.
    kDelayPeriod = 21520,
    kSustainPeriod = 21570,
    kUseDelay = 21571,
    kUseSustain = 21572,
    kDelayMode = 21573,
    kSustainMode = 21574,
    // Trigger generator (its delay beside the timed trigger's).
    kOnPeriod = 21521,
    kOffPeriod = 21522,
    // Smoothing filter and time base shifter.
    kCount = 21011,
    // Elapsed time.
    kDataType = 21018,
    // Interactive trigger.
    kTrigIndex = 21530,
    kTrigInvert = 21531,
    // Equivalent load.
    kId2 = 21022,
    kDesc2 = 21023,
    kFsMin2 = 21024,
    kFsMax2 = 21025,
    kSlope = 21580,
};

// Adds the golden setups' shorthands over DialogHands. pick chooses a list entry by its shown
// text, while pickId chooses an item by its ID.
struct GoldenHands : DialogHands {
    void pick(CDialog &d, int id, const std::string &t) { pickText(d, id, t); }
    // The output's ID and the three texts the loader gives an item without them.
    void output(CDialog &d, const char *id, bool type = true, bool units = true) {
        typeIn(d, IDC_SOFT_ID, id);
        typeIn(d, IDC_SOFT_DESC, "Description?");
        if (type)
            typeIn(d, IDC_SOFT_TYPE, "Type?");
        if (units)
            typeIn(d, IDC_SOFT_UNITS, "Units?");
    }
    // Both bounds are typed as text. Entries pass "0", "0" where the loaded section has a zero
    // full scale.
    void fullScale(CDialog &d, const char *min, const char *max) {
        typeIn(d, IDC_SOFT_FSMIN, min);
        typeIn(d, IDC_SOFT_FSMAX, max);
    }
};

// How an item of the golden setups is entered, by its first ID.
struct Entry {
    // The dialog resource the run's drv.onDialog handler waits for. Up and Down share one, as do
    // Min, Max and Range, Sum and Count, and Damage and Strain.
    UINT dialog;
    bool edit; // the stored item through the edit, else a new one
    // Called with the dialog open. The run clicks IDOK right after it returns, so fill leaves this
    // dialog open; it closes only nested dialogs it opens itself.
    std::function<void(GoldenHands &, CDialog &)> fill;
};

// An item whose entry fails or is not scripted shows as a missing section.
inline const std::map<std::string, Entry> kEntries = {
    {"Scaled",
     {513, false,
      [](GoldenHands &t, CDialog &d) {
          // The input brings its description along; the loader's text replaces it.
          t.pickId(d, IDC_SOFT_INPUT, "I16");
          t.typeIn(d, IDC_SOFT_ID, "Scaled");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
      }}},
    {"Calc",
     {501, false,
      [](GoldenHands &t, CDialog &d) {
          t.typeIn(d, IDC_SOFT_ID, "Calc");
          t.typeIn(d, IDC_SOFT_DESC, "Sum");
          t.typeIn(d, IDC_SOFT_TYPE, "Force");
          t.typeIn(d, IDC_SOFT_UNITS, "N");
          t.fullScale(d, "0", "0");
          // Set directly rather than typed. The expression names other items, F1, F2 and Scaled,
          // by their IDs.
          d.SetDlgItemText(kExpr, "F1 * 2 + Scaled - sin(F2) ^ 2");
      }}},
    {"Smooth",
     {505, false,
      [](GoldenHands &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F1");
          t.typeIn(d, IDC_SOFT_ID, "Smooth");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
          // Smooth and Lagged use different dialogs but the same count control, and both are given
          // 5.
          t.typeIn(d, kCount, "5");
      }}},
    {"Lagged",
     {504, false,
      [](GoldenHands &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F1");
          t.typeIn(d, IDC_SOFT_ID, "Lagged");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
          t.typeIn(d, kCount, "5");
      }}},
    {"Elapsed",
     {510, false,
      [](GoldenHands &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F100");
          t.output(d, "Elapsed");
          t.fullScale(d, "0", "0");
          // pick matches the shown text, so this string must equal the list entry exactly.
          t.pick(d, kDataType, "32 Bit Float");
      }}},
    {"User",
     {512, false,
      [](GoldenHands &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F1");
          t.output(d, "User");
          t.typeIn(d, kTrigIndex, "2");
          // One click toggles the invert box once from the state the dialog opens with.
          t.drv.click(d, kTrigInvert);
      }}},
    {"Down",
     {502, false,
      [](GoldenHands &t, CDialog &d) {
          // Down takes Calc, an item entered through its own dialog, as its input; Up differs only
          // in its input and its parameter.
          t.pickId(d, IDC_SOFT_INPUT, "Calc");
          t.typeIn(d, IDC_SOFT_ID, "Down");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
          t.typeIn(d, IDC_SOFT_PARM, "10");
      }}},
    {"Up",
     {502, false,
      [](GoldenHands &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F100");
          t.typeIn(d, IDC_SOFT_ID, "Up");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
          t.typeIn(d, IDC_SOFT_PARM, "4");
      }}},
    {"Min",
     {506, false,
      [](GoldenHands &t, CDialog &d) {
          // Min keeps the dialog's defaults past its input and output. Max and Range, in the same
          // dialog, also turn on the reset and pick a trigger item.
          t.pickId(d, IDC_SOFT_INPUT, "F1");
          t.typeIn(d, IDC_SOFT_ID, "Min");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
      }}},
    {"Max",
     {506, false,
      [](GoldenHands &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F1");
          t.typeIn(d, IDC_SOFT_ID, "Max");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
          t.drv.click(d, kReset);
          t.pick(d, kTrig, "Gen");
          t.pick(d, IDC_SOFT_MODE, "On False-True Edge");
      }}},
    {"Range",
     {506, false,
      [](GoldenHands &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "I16");
          t.typeIn(d, IDC_SOFT_ID, "Range");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
          t.drv.click(d, kReset);
          t.pick(d, kTrig, "L1");
      }}},
    {"Zeroed",
     {518, false,
      [](GoldenHands &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "I32");
          t.typeIn(d, IDC_SOFT_ID, "Zeroed");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
          t.pick(d, kTrig, "Timed");
          // A negative initial value typed as text.
          t.typeIn(d, kInitial, "-12");
      }}},
    {"Timed",
     {515, false,
      [](GoldenHands &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "L1");
          t.output(d, "Timed");
          t.pick(d, IDC_SOFT_MODE, "After True-False Edge");
          // Each period goes with a click on its own use box and a pick of its own mode.
          t.drv.click(d, kUseDelay);
          t.typeIn(d, kDelayPeriod, "0.1");
          t.pick(d, kDelayMode, "If True Continuously");
          t.drv.click(d, kUseSustain);
          t.typeIn(d, kSustainPeriod, "2");
          t.pick(d, kSustainMode, "While True");
      }}},
    {"Gen",
     {511, false,
      [](GoldenHands &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F1");
          t.output(d, "Gen");
          // The run expects exactly one message box for Gen and none for any other new item; the
          // IDOK queued at the end of this fill answers that box.
          t.typeIn(d, kDelayPeriod, "0.25");
          t.typeIn(d, kOnPeriod, "0.5");
          t.typeIn(d, kOffPeriod, "1");
          // The sample counts are shown on acceptance.
          t.drv.answerBox(IDOK);
      }}},
    {"Rms",
     {526, false,
      [](GoldenHands &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F1");
          t.typeIn(d, IDC_SOFT_ID, "Rms");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
          t.pick(d, IDC_SOFT_MODE, "RMS");
          // The loader leaves the full scale at 0 where the input's was offered.
          t.fullScale(d, "0", "0");
          t.typeIn(d, IDC_SOFT_PARM, "100");
      }}},
    {"Speed",
     {517, false,
      [](GoldenHands &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F2");
          t.typeIn(d, IDC_SOFT_ID, "Speed");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
          // The second input is picked by ID through kTemp, the same control Flow uses.
          t.pickId(d, kTemp, "I32");
          t.drv.click(d, kReset);
          t.fullScale(d, "0", "0");
      }}},
    {"Bits",
     {524, false,
      [](GoldenHands &t, CDialog &d) {
          t.output(d, "Bits");
          t.pickId(d, IDC_SOFT_INPUT, "BM");
          t.pick(d, IDC_SOFT_MODE, "All Bits in Mask Set");
          // The mask is typed as text, as the field takes it.
          t.typeIn(d, IDC_SOFT_MASK, "A5");
          // A new trigger starts inverted.
          t.drv.click(d, IDC_SOFT_INVERT);
      }}},
    {"Gate",
     {514, true,
      [](GoldenHands &t, CDialog &d) {
          // The doubled input is selected once already.
          t.output(d, "Gate");
      }}},
    {"Stop",
     {516, false,
      [](GoldenHands &t, CDialog &d) {
          t.output(d, "Stop");
          // Stop's input is the item named Timed, so that item must be in the list when this
          // dialog opens.
          t.pickId(d, IDC_SOFT_INPUT, "Timed");
      }}},
    {"Crash",
     {525, false,
      [](GoldenHands &t, CDialog &d) {
          t.output(d, "Crash");
          t.pickId(d, IDC_SOFT_INPUT, "User");
          // The mode is chosen by its shown text, like every pick.
          t.pick(d, IDC_SOFT_MODE, "Simulate BadRequest");
      }}},
    {"Anom",
     {521, false,
      [](GoldenHands &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F1");
          t.typeIn(d, IDC_SOFT_ID, "Anom");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
          // Clicks the four boxes numbered kAnomOn1 through kAnomOn1 + 3; only the first of them
          // has a name in the enum.
          for (int box = kAnomOn1; box < kAnomOn1 + 4; ++box)
              t.drv.click(d, box);
          t.typeIn(d, kAnomFlat, "0.01");
          t.typeIn(d, kAnomDrift, "0.5");
          t.typeIn(d, kAnomLimMin, "-9.5");
          t.typeIn(d, kAnomLimMax, "9.5");
          t.typeIn(d, kAnomKurt, "6");
          t.typeIn(d, IDC_SOFT_PARM, "100");
      }}},
    {"Damage",
     {527, false,
      [](GoldenHands &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F1");
          t.typeIn(d, IDC_SOFT_ID, "Damage");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
          // The handler for the nested dialog is registered before any step here can open it. It
          // fills that dialog and clicks that dialog's own IDOK, apart from the run's IDOK on this
          // one. It holds t by reference, so it must run while this fill is still in progress.
          t.drv.onDialog(529, [&t](CDialog &m) {
              t.typeIn(m, kCoeff, "900");
              t.typeIn(m, kExpB, "-0.1");
              t.typeIn(m, kLimit, "0");
              t.drv.click(m, IDOK);
          });
          t.pick(d, kModel, "Basic Stress-Life");
          t.pick(d, kUnits, "percent life");
          t.typeIn(d, kHyst, "0.5");
          t.drv.click(d, kSumTrue);
          t.pick(d, kTrig, "L1");
          t.typeIn(d, IDC_SOFT_PARM, "100");
      }}},
    {"Strain",
     {527, false,
      [](GoldenHands &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F2");
          t.typeIn(d, IDC_SOFT_ID, "Strain");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
          // Strain registers a different nested dialog from Damage's, yet fills it through the
          // same kCoeff and kExpB IDs plus its own kE, kDuct and kExpC.
          t.drv.onDialog(528, [&t](CDialog &m) {
              t.typeIn(m, kE, "200000");
              t.typeIn(m, kCoeff, "1000");
              t.typeIn(m, kDuct, "0.6");
              t.typeIn(m, kExpB, "-0.09");
              t.typeIn(m, kExpC, "-0.6");
              t.drv.click(m, IDOK);
          });
          t.pick(d, kModel, "Basic Strain-Life");
          t.pick(d, kUnits, "microdamage");
          t.typeIn(d, kScale, "1e-06");
          t.typeIn(d, IDC_SOFT_PARM, "50");
      }}},
    {"Flow",
     {520, false,
      [](GoldenHands &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F1");
          t.pickId(d, kTemp, "F2");
          t.typeIn(d, IDC_SOFT_ID, "Flow");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
          // Relative names: the run writes golden_meter.cal and golden_oil.fld into its temporary
          // working directory before entering any item, so both names resolve there.
          t.typeIn(d, kFile, "golden_meter.cal");
          t.typeIn(d, kFile2, "golden_oil.fld");
      }}},
    {"State",
     {508, false,
      [](GoldenHands &t, CDialog &d) {
          t.output(d, "State");
          t.pickId(d, IDC_SOFT_INPUT, "F100");
          // An absolute path, which the run does not create.
          t.typeIn(d, kFile, "/pc/maps/gears.txt");
          t.typeIn(d, kDefault, "-1");
          t.typeIn(d, kLatch, "0.05");
      }}},
    {"Sum",
     {509, false,
      [](GoldenHands &t, CDialog &d) {
          // Sum and Count share a dialog. Sum sets an initial value, a parameter, a reset trigger
          // and a mode; Count instead turns on the exceed limit and the double box.
          t.pickId(d, IDC_SOFT_INPUT, "F1");
          t.output(d, "Sum");
          t.fullScale(d, "0", "0");
          t.typeIn(d, kInitial, "2");
          t.typeIn(d, IDC_SOFT_PARM, "0.001");
          t.drv.click(d, kSumTrue);
          t.drv.click(d, kReset);
          t.pick(d, kTrig, "L1");
          t.pick(d, IDC_SOFT_MODE, "After True-False Edge");
      }}},
    {"Count",
     {509, false,
      [](GoldenHands &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "U32");
          t.output(d, "Count");
          t.fullScale(d, "0", "0");
          t.drv.click(d, kExceed);
          t.typeIn(d, kExceedValue, "5000");
          t.drv.click(d, kDouble);
      }}},
    {"Rate",
     {503, false,
      [](GoldenHands &t, CDialog &d) {
          t.output(d, "Rate");
          t.fullScale(d, "0", "0");
          t.pickId(d, IDC_SOFT_INPUT, "L1");
          t.typeIn(d, IDC_SOFT_PARM, "100");
          // The rate's parameter, its calibration scale and its minimum frequency are each typed
          // as text.
          t.typeIn(d, IDC_SOFT_CALSCALE, "60");
          t.typeIn(d, IDC_SOFT_MINFREQ, "0.5");
      }}},
    {"Deq",
     {519, false,
      [](GoldenHands &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F1");
          // Deq skips the type and units and fills the second output's ID, description and full
          // scale instead.
          t.output(d, "Deq", false, false);
          t.typeIn(d, kId2, "DeqCycles");
          t.typeIn(d, kDesc2, "Closed cycles");
          t.typeIn(d, kFsMin2, "0");
          t.typeIn(d, kFsMax2, "1e+07");
          t.typeIn(d, kHyst, "0.2");
          t.typeIn(d, kSlope, "4");
          t.typeIn(d, IDC_SOFT_PARM, "100");
      }}},
};

// The first ID of a section's lines.
inline std::string firstId(const std::string &lines) {
    // Looks for the key after a newline, so an ID_1 on the very first line is not found. Example:
    // "[S]\nID_1=Calc\nX=1" gives at = 3, and the ID starts at 9 and ends before the newline at
    // 13, giving "Calc". With no later newline the length wraps to a huge value and substr takes
    // the rest of the text.
    const size_t at = lines.find("\nID_1=");
    if (at == std::string::npos)
        return "";
    return lines.substr(at + 6, lines.find('\n', at + 6) - at - 6);
}

// The golden script as the items entered through their dialogs write it, whole: the
// loaded setup's script with the header lines the dialogs decide themselves (where the
// loader keeps its defaults: the anomaly detector's type and units, the fatigue types'
// type and full scale, the flow's and the equivalent load's full scale) and the gate's
// doubled input kept once.
inline std::string goldenOfDialogs(const std::string &scriptName) {
    // "softmode.bat" becomes "softmode_dialogs.bat". With no dot, rfind returns npos and the whole
    // name is kept before the suffix.
    const std::string name = scriptName.substr(0, scriptName.rfind('.')) + "_dialogs.bat";
    std::ifstream in(std::string(QEMMSSFT_GOLDEN_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A missing or empty file fails here by name and returns "", so the run's comparison against
    // the written script fails as well.
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

} // namespace sftuitest
