// The golden setups made in the program the way a user makes them: in the computed
// channel window, Add with the end line selected, the type chosen by its name, its
// dialog filled in; the valid data gate stored with one input twice is opened with Edit
// and keeps it once. The program's own test preparation then checks the list and writes
// the Softmode script, byte for byte the golden one. The setup is saved through the
// program's Save As, and the program started anew opens it with every field of every
// computed channel as the dialogs left it, and writes the same script again.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "golden_entries.h"
#include "golden_setups.h"
#include "itemwnd.h"
#include "kivmstack.h"
#include "program_fixture.h"
#include "qemids.h"
#include "qemlists.h"
#include "qemmsiop.h"
#include "qemprofile.h"
#include "qemsoft.h"
#include "qemupkeep.h"
#include "soft_chans.h"
#include "vesk/testing/qem_item_fixture.h"

// C linkage with default visibility leaves the names below unmangled and visible outside this
// binary.
#define EXPORTED extern "C" __attribute__((visibility("default")))

// The transducer channels the computed channels take their inputs from are of a type of
// this test's own, found by name as the program finds every type's operations: it keeps
// the flags the computed channels read, so that they survive the save and the open.
namespace {

// The order here must match the pointers in chanFlag, index for index, and the keys are the ones
// startSetup writes in each channel section.
constexpr const char *kChanFlags[] = {"IsLogical", "IsBitmap", "IsMessage", "HasValidFlags"};
int32_t *chanFlag(_genchan *c, int i) {
    int32_t *const flags[] = {&c->IsLogical, &c->IsBitmap, &c->IsMessage, &c->HasValidFlags};
    return flags[i];
}

} // namespace

// One ID at most, and a zeroed 256-byte spec text that Destroy frees; returning 1 reports success.
EXPORTED int32_t QSGCHInit(_genchan *c) {
    c->MaxIDs = 1;
    c->SpecText = static_cast<char *>(calloc(1, 256));
    return 1;
}
// Every pointer is reset after it is freed, so a second call frees nothing again; the loop is
// skipped when the ID array is null.
EXPORTED int32_t QSGCHDestroy(_genchan *c) {
    for (int32_t i = 0; i < c->NumIDs && c->IDs != nullptr; ++i)
        free(c->IDs[i]);
    free(c->IDs);
    c->IDs = nullptr;
    c->NumIDs = 0;
    free(c->SpecText);
    c->SpecText = nullptr;
    return 1;
}
// Each flag is read as text with "0" as the default and converted by atoi, so a missing or
// non-numeric value loads as 0.
EXPORTED int32_t QSGCHLoad(_genchan *c, TQEMReadProfileState *p, int32_t) {
    for (int i = 0; i < 4; ++i) {
        char value[16] = {};
        GetQEMProfileString(c->Section, kChanFlags[i], "0", value, sizeof value, p);
        *chanFlag(c, i) = atoi(value);
    }
    return 1;
}
// Stops at the first write that fails and reports 0; all four flags are written otherwise.
EXPORTED int32_t QSGCHSave(_genchan *c, TQEMWriteProfileState *w) {
    for (int i = 0; i < 4; ++i)
        if (!WriteQEMProfileString(c->Section, kChanFlags[i], std::to_string(*chanFlag(c, i)).c_str(), w))
            return 0;
    return 1;
}
// Every connection is reported as valid.
EXPORTED int32_t QSGCHAvailConn(_genchan *, int32_t *valid) {
    *valid = 1;
    return 1;
}
// The rate check, load check and unavailable marking all succeed without doing anything.
EXPORTED int32_t QSGCHCheckRate(_genchan *) { return 1; }
EXPORTED int32_t QSGCHChkLoadX(_genchan *) { return 1; }
EXPORTED int32_t QSGCHSetUnAvail(_genchan *) { return 1; }

namespace {

using sftuitest::GoldenHands;

// The id of the type chooser dialog the driver waits for, its list control, and the menu command
// sent to the frame for Save As.
constexpr UINT kSelectType = 809;
constexpr int kSelectList = 4301;
constexpr UINT kFileSaveAs = 33004;

// The setup the computed channels are made in: the two nodes, a processor board, and
// the transducer channels of every data type and flag.
std::string startSetup() {
    // NumChanItems is taken from the size of the channel table, so every ChanItem section written
    // below is counted.
    std::ostringstream f;
    f << "[Main]\nQEMVersion=V3.9.0\nFileVersion=1.2\nTargetKIV=Vesk\nMasterSampleRate=100000\nNumNetNodes=2\n"
         "NumHardItems=1\nNumChanItems="
      << std::size(softtest::kChans) << "\n\n";
    // The first node makes the master sample rate clock, the second follows it.
    for (int n = 1; n <= 2; ++n)
        f << "[NetNode_" << n << "]\nNodeName=Node" << char('A' + n - 1) << "\nNodeType=" << (n == 1 ? 3 : 2)
          << "\nConnectTimeout=10.000000\nSockBufsize=61440\n\n";
    // The single processor board sits on NodeA.
    f << "[HardItem_1]\nPrefix=MS_MPB\nNodeName=NodeA\nID=MPB_1\nCode=v4.8\nSN=QXMPB.12-0002\nPCMCardState=0\n\n";
    // Channel sections are numbered from 1, one for each table entry, in table order.
    int i = 1;
    for (const softtest::ChanSpec &c : softtest::kChans)
        f << "[ChanItem_" << i++ << "]\nPrefix=QSGCH\nNodeName=" << c.node << "\nNumIDs=1\nID_1=" << c.id
          << "\nConnector=n/a\nSampleRate=" << c.rate << "\nDescription_1=\nType_1=" << c.type
          << "\nUnits_1=" << c.units << "\nChanDataType=" << c.dataType << "\nFS_Min_1=" << c.fsMin
          << "\nFS_Max_1=" << c.fsMax << "\nIsLogical=" << c.logical << "\nIsBitmap=" << c.bitmap
          << "\nIsMessage=" << c.message << "\nHasValidFlags=" << c.validFlags << "\n\n";
    return f.str();
}

// Every field of a computed channel: the record's own and its type's parameter block.
class Fields {
public:
    // Flattens the record into name=value lines in a fixed order, so two items compare line by
    // line and a difference names its field.
    explicit Fields(const _gensoft *s) {
        add("Prefix", s->Prefix != nullptr ? s->Prefix : "");
        add("NodeName", s->NodeName);
        for (int32_t i = 0; i < s->NumIDs; ++i)
            add("ID_" + std::to_string(i + 1), s->IDs[i]);
        for (int32_t i = 0; i < s->NumInputChs; ++i)
            add("InputCh_" + std::to_string(i + 1), s->InputChIDs[i]);
        add("Description", s->Description);
        add("Type", s->Type);
        add("Units", s->Units);
        add("LongDescription", s->LongDescription);
        add("LongUnits", s->LongUnits);
        add("SpecText", s->SpecText != nullptr ? s->SpecText : "");
        // Every number goes through the double overload; %.9g gives nine significant digits,
        // enough to tell any two floats apart, e.g. 0.1f prints as 0.100000001.
        const std::pair<const char *, double> numbers[] = {
            {"SampleRate", s->SampleRate}, {"FSMin", s->FSMin},         {"FSMax", s->FSMax},
            {"ChanDataType", s->ChanDataType}, {"MultiOutProps", s->MultiOutProps}, {"IsMessage", s->IsMessage},
            {"IsLogical", s->IsLogical},   {"IsBitmap", s->IsBitmap},   {"HasValidFlags", s->HasValidFlags},
            {"Inherits", s->Inherits}};
        for (const auto &[name, v] : numbers)
            add(name, v);
        parms(s);
    }
    const std::vector<std::string> &lines() const { return lines_; }

private:
    void add(const std::string &name, const std::string &v) { lines_.push_back(name + "=" + v); }
    void add(const std::string &name, const char *v) { add(name, std::string(v)); }
    void add(const std::string &name, double v) {
        char text[64];
        snprintf(text, sizeof text, "%.9g", v);
        add(name, std::string(text));
    }
    // A float array of N elements gives N lines, name[0] to name[N-1].
    template <size_t N> void add(const std::string &name, const float (&v)[N]) {
        for (size_t i = 0; i < N; ++i)
            add(name + "[" + std::to_string(i) + "]", v[i]);
    }
    // The second output's fields are named with the given prefix, e.g. "Output2.FSMin".
    void output(const char *name, const OutputProps &o) {
        add(std::string(name) + ".ChanDataType", o.ChanDataType);
        add(std::string(name) + ".FSMin", o.FSMin);
        add(std::string(name) + ".FSMax", o.FSMax);
        add(std::string(name) + ".Description", o.Description);
        add(std::string(name) + ".Type", o.Type);
        add(std::string(name) + ".Units", o.Units);
    }
    // The block is cast according to the prefix; a missing block gives the single line Parms=none,
    // and a prefix not handled here fails the test, so any new type needs its own branch.
    void parms(const _gensoft *s) {
        const std::string prefix = s->Prefix != nullptr ? s->Prefix : "";
        const void *block = s->Parms;
        if (block == nullptr) {
            add("Parms", "none");
            return;
        }
        // Only the first NumTokens tokens and the first NumFloats floats are listed, so nothing
        // past those counts affects the comparison.
        if (prefix == "DESKCALC") {
            const auto *p = static_cast<const _deskcalc *>(block);
            add("InFixExpr", p->InFixExpr);
            add("NumTokens", p->NumTokens);
            for (int32_t i = 0; i < p->NumTokens; ++i)
                add("Token_" + std::to_string(i),
                    std::to_string(p->TokenTypes[i]) + " " + std::to_string(p->TokenValues[i]));
            add("StackSize", p->StackSize);
            add("NumFloats", p->NumFloats);
            for (int32_t i = 0; i < p->NumFloats; ++i)
                add("Float_" + std::to_string(i), p->Floats[i]);
        } else if (prefix == "ANOM_DETECT") {
            const auto *p = static_cast<const _anom_detect *>(block);
            add("ActiveBitMap", p->ActiveBitMap);
            add("FlatLineGate", p->FlatLineGate);
            add("DriftGate", p->DriftGate);
            add("Limit_Min", p->Limit_Min);
            add("Limit_Max", p->Limit_Max);
            add("Kurtosis_Max", p->Kurtosis_Max);
            add("InputSampleRate", p->InputSampleRate);
            add("Factor", p->Factor);
        } else if (prefix == "TIMEBASE") {
            const auto *p = static_cast<const _timebase *>(block);
            add("Lag", p->Lag);
            add("ShiftCount", p->ShiftCount);
        } else if (prefix == "TIMECHAN") {
            add("DoDoubleSum", static_cast<const _timechan *>(block)->DoDoubleSum);
        } else if (prefix == "FATDAMAGE") {
            const auto *p = static_cast<const _fatdamage *>(block);
            add("InputSampleRate", p->InputSampleRate);
            add("DownSampleFactor", p->DownSampleFactor);
            add("Hyst", p->Hyst);
            add("OutputUnits", p->OutputUnits);
            add("ScaleFactor", p->ScaleFactor);
            add("SumOnTrigTrue", p->SumOnTrigTrue);
            add("TrigChan", p->TrigChan);
            add("FatigueModel", p->FatigueModel);
            add("LoadLife", p->LoadLife);
            add("StressLife", p->StressLife);
            add("StrainLife", p->StrainLife);
        } else if (prefix == "EQUIVLOAD") {
            const auto *p = static_cast<const _equivload *>(block);
            output("Output2", p->Output2);
            add("InputSampleRate", p->InputSampleRate);
            add("Slope", p->Slope);
            add("Hyst", p->Hyst);
            add("DownSampleFactor", p->DownSampleFactor);
        } else if (prefix == "CATVFLOW") {
            const auto *p = static_cast<const _catvflow *>(block);
            add("FileName", p->FileName);
            add("FileName2", p->FileName2);
            add("DoPressureCorr", p->DoPressureCorr);
            add("FluidFileNum", p->FluidFileNum);
            add("FlowFileNum", p->FlowFileNum);
        } else if (prefix == "STATEMAP") {
            const auto *p = static_cast<const _statemap *>(block);
            add("FileName", p->FileName);
            add("UseDefaultOut", p->UseDefaultOut);
            add("DefaultOut", p->DefaultOut);
            add("LatchPeriod", p->LatchPeriod);
            add("MapFileNum", p->MapFileNum);
        } else if (prefix == "SUMER") {
            const auto *p = static_cast<const _sumer *>(block);
            add("InitialValue", p->InitialValue);
            add("ScaleFactor", p->ScaleFactor);
            add("SumOnTrigTrue", p->SumOnTrigTrue);
            add("ResetEnable", p->ResetEnable);
            add("ResetOnSumExceed", p->ResetOnSumExceed);
            add("SumExceedValue", p->SumExceedValue);
            add("TrigCond", p->TrigCond);
            add("TrigChan", p->TrigChan);
            add("DoDoubleSum", p->DoDoubleSum);
        } else if (prefix == "PULSE") {
            const auto *p = static_cast<const _pulse *>(block);
            add("Factor", p->Factor);
            add("CalScale", p->CalScale);
            add("MinFreq", p->MinFreq);
        } else if (prefix == "SGNSPEED") {
            add("ChkRollover", static_cast<const _sgnspeed *>(block)->ChkRollover);
        } else if (prefix == "SMOOTH") {
            add("TapCount", static_cast<const _smooth *>(block)->TapCount);
        } else if (prefix == "DSAMPLE" || prefix == "USAMPLE") {
            const auto *p = static_cast<const _sampler *>(block);
            add("IsUp", p->IsUp);
            add("Factor", p->Factor);
        } else if (prefix == "MINTRACK" || prefix == "MAXTRACK" || prefix == "RNGTRACK") {
            const auto *p = static_cast<const _tracker *>(block);
            add("Kind", p->Kind);
            add("ResetEnable", p->ResetEnable);
            add("TrigCond", p->TrigCond);
            add("TrigChan", p->TrigChan);
        } else if (prefix == "STATISTICS") {
            const auto *p = static_cast<const _statistics *>(block);
            add("Mode", p->Mode);
            add("Percentile", p->Percentile);
            add("InputSampleRate", p->InputSampleRate);
            add("Factor", p->Factor);
        } else if (prefix == "TRIG_GEN") {
            const auto *p = static_cast<const _trig_gen *>(block);
            add("DelayPeriod", p->DelayPeriod);
            add("OnPeriod", p->OnPeriod);
            add("OffPeriod", p->OffPeriod);
        } else if (prefix == "TRIG_INT") {
            const auto *p = static_cast<const _trig_int *>(block);
            add("TrigIndex", p->TrigIndex);
            add("TrigInvert", p->TrigInvert);
        } else if (prefix == "TIMETRIG") {
            const auto *p = static_cast<const _timetrig *>(block);
            add("TrigCond", p->TrigCond);
            add("UseTrigDelay", p->UseTrigDelay);
            add("DelayPeriod", p->DelayPeriod);
            add("DelayMode", p->DelayMode);
            add("UseTrigSustain", p->UseTrigSustain);
            add("SustainPeriod", p->SustainPeriod);
            add("SustainMode", p->SustainMode);
        } else if (prefix == "BITMTRIG") {
            const auto *p = static_cast<const _bitmtrig *>(block);
            add("BitmapCheckMode", p->BitmapCheckMode);
            add("Mask", p->Mask);
            add("Invert", p->Invert);
        } else if (prefix == "TRIGZERO") {
            const auto *p = static_cast<const _trigzero *>(block);
            add("TrigCond", p->TrigCond);
            add("TrigChan", p->TrigChan);
            add("SuppressionValue", p->SuppressionValue);
            add("SuppressionText", p->SuppressionText);
        } else if (prefix == "RUN_STOP") {
            add("Unused", static_cast<const _run_stop *>(block)->Unused);
        } else if (prefix == "RUN_CRASH") {
            add("Mode", static_cast<const _run_crash *>(block)->Mode);
        } else {
            // The failure is non-fatal, so the lines gathered so far are still returned.
            ADD_FAILURE() << "no fields told for " << prefix;
        }
    }
    std::vector<std::string> lines_;
};

// The fixture writes the start setup and the files it names into the scratch directory, starts the
// program on it, and restores the program's own channel types before ending.
class SoftWindowGolden : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        // These are written to the working directory, which ProgramTest::SetUp made the scratch
        // directory, so the relative names land there.
        std::ofstream("golden_meter.cal", std::ios::binary) << softtest::kGoldenMeterFile;
        std::ofstream("golden_oil.fld", std::ios::binary) << softtest::kGoldenOilFile;
        std::ofstream("start.qem", std::ios::binary) << startSetup();
        // startWith's assertions only return from startWith itself, so this wrapper is what stops
        // SetUp when one of them fails.
        ASSERT_NO_FATAL_FAILURE(startWith(scratch_ + "/start.qem"));
    }
    void TearDown() override {
        // end runs before the base TearDown and clears app_, so the base does not end the program
        // a second time.
        if (app_ != nullptr)
            end();
        ProgramTest::TearDown();
    }
    // The program started with the setup open, its computed channel window shown.
    void startWith(const std::string &setup) {
        // The program's channel type table is kept and replaced by a single entry with the QSGCH
        // prefix, so the channel sections of the setup use the functions exported above; end puts
        // the table back.
        ASSERT_TRUE(start());
        types_ = SharedGlobal.ChanMods;
        typeCount_ = SharedGlobal.NumChanMods;
        memset(&ownType_, 0, sizeof ownType_);
        snprintf(ownType_.name, sizeof ownType_.name, "Recorded Input");
        snprintf(ownType_.prefix, sizeof ownType_.prefix, "QSGCH");
        SharedGlobal.ChanMods = &ownType_;
        SharedGlobal.NumChanMods = 1;
        int32_t hardLoaded = 0;
        // Cleared so that only boxes shown while opening are checked.
        drv.boxes.clear();
        ASSERT_EQ(PQemMain->ExecFileOpen(setup.c_str(), nullptr, hardLoaded, 0), 1)
            << testing::PrintToString(boxTexts());
        EXPECT_EQ(hardLoaded, 1);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{});
        ASSERT_EQ(SharedGlobal.NumChan, static_cast<int32_t>(std::size(softtest::kChans)));
        // Set to the same value the setup file gives.
        SharedGlobal.MasterSampleRate = 100000.0f;
        // The computed channel window is created only if the module has none yet.
        if (PSoftMod->WndList == nullptr)
            PSoftMod->CreateChild();
        // dynamic_cast yields null when the window is not a CSoftFrame, which the assertion then
        // catches.
        window_ = dynamic_cast<CSoftFrame *>(PSoftMod->WndList);
        ASSERT_NE(window_, nullptr);
    }
    // The program ends with its document emptied, its own channel types back.
    void end() {
        // Detaches the network, empties the document, closes the window and restores the types
        // before the program exits.
        detach();
        PQemMain->FileInitNew();
        PSoftMod->DestroyChild();
        window_ = nullptr;
        SharedGlobal.ChanMods = types_;
        SharedGlobal.NumChanMods = typeCount_;
        endProgram();
    }
    // The pointer is cleared before the object is destroyed; with it cleared, a second call does
    // nothing, which prepare relies on when it detaches twice.
    void detach() {
        if (SharedGlobal.CommLink != nullptr && SharedGlobal.CommLink->Network != nullptr) {
            SharedGlobal.CommLink->Network = nullptr;
            DestroyNetworkObject();
        }
    }
    // One line list per computed channel, in the order of the program's list.
    static std::vector<std::vector<std::string>> fields() {
        std::vector<std::vector<std::string>> out;
        for (_gensoft *s = SharedGlobal.SoftList; s != nullptr; s = s->Next)
            out.push_back(Fields(s).lines());
        return out;
    }

    // The first ID of each item, or an empty string for an item with none, in list order.
    std::vector<std::string> listed() {
        std::vector<std::string> out;
        for (_gensoft *s = SharedGlobal.SoftList; s != nullptr; s = s->Next)
            out.push_back(s->NumIDs > 0 ? s->IDs[0] : "");
        return out;
    }
    // Linear search of the program's computed channel types; an unknown prefix records a failure
    // and returns "", which the chooser search then fails to find.
    const char *typeName(const std::string &prefix) {
        for (int i = 0; i < SharedGlobal.NumSoftMods; ++i)
            if (prefix == SharedGlobal.SoftMods[i].prefix)
                return SharedGlobal.SoftMods[i].name;
        ADD_FAILURE() << "no type " << prefix;
        return "";
    }

    // Add with the end line clicked: the type's line chosen by its name, then its dialog
    // filled in and accepted.
    void add(const std::string &prefix, const std::function<void(GoldenHands &, CDialog &)> &fill, UINT dialog) {
        // The end line sits after the items, so its index equals the item count, e.g. 3 with three
        // items listed.
        drv.clickLine(window_->list.m_hWnd, static_cast<int>(listed().size()));
        const std::string name = typeName(prefix);
        // Both handlers are registered before the Add click that opens the dialogs; name is
        // captured by value because it is local to this call.
        drv.onDialog(kSelectType, [this, name](CDialog &d) {
            const auto rows = drv.items(GetDlgItem(d.m_hWnd, kSelectList));
            // The type is chosen by its place in the list, found by comparing each row with the
            // type's name.
            const auto row = std::find(rows.begin(), rows.end(), name);
            ASSERT_NE(row, rows.end()) << name;
            drv.clickLine(GetDlgItem(d.m_hWnd, kSelectList), static_cast<int>(row - rows.begin()));
            drv.click(d, IDOK);
        });
        // fill is captured by reference, so this dialog must open during the Add click below,
        // while the caller's function still lives.
        drv.onDialog(dialog, [this, &fill](CDialog &d) {
            GoldenHands hands{{drv}};
            fill(hands, d);
            drv.click(d, IDOK);
        });
        drv.click(*window_, static_cast<int>(kBtnAdd));
    }

    // The list as the program's test preparation checks it for the node, and the
    // Softmode script it writes.
    std::string prepare() {
        // Both checks of the program's test preparation must pass; the string lists VerifyList_2
        // fills are freed at once, since only its result is checked.
        EXPECT_EQ(PSoftMod->VerifyList_1("NodeA"), 1);
        _tstrList *prefixes = nullptr, *fluids = nullptr, *flows = nullptr, *maps = nullptr;
        int32_t triggers[8] = {};
        EXPECT_EQ(PSoftMod->VerifyList_2("NodeA", &prefixes, &fluids, &flows, &maps, triggers), 1);
        for (_tstrList **list : {&prefixes, &fluids, &flows, &maps})
            TStrListDest(list);
        detach();
        // A network object for NodeA is in place while the script is written, and is detached
        // again afterwards.
        SharedGlobal.CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "NodeA", 5000, 61440);
        EXPECT_NE(SharedGlobal.CommLink->Network, nullptr);
        qemtest::MemFile script;
        // The script is written into a memory file while BatchFile points at it; the pointer is
        // cleared before the text is read.
        SharedGlobal.BatchFile = script.file();
        int32_t module = 1;
        EXPECT_EQ(PSoftMod->BatchKIVList(&module), 1);
        SharedGlobal.BatchFile = nullptr;
        detach();
        return script.text();
    }

    void run(const std::vector<const char *> &setup, const char *scriptName);

    CSoftFrame *window_ = nullptr;
    TBaseModuleEntry *types_ = nullptr;
    int32_t typeCount_ = 0;
    TBaseModuleEntry ownType_;
};

// Makes each item of the setup in order, checks the list after each one, compares the written
// script with the golden one, then saves, restarts on the saved file and compares every field
// again.
void SoftWindowGolden::run(const std::vector<const char *> &setup, const char *scriptName) {
    std::vector<std::string> ids;
    for (const char *lines : setup) {
        const std::string id = sftuitest::firstId(lines);
        SCOPED_TRACE(id);
        ids.push_back(id);
        const auto entry = sftuitest::kEntries.find(id);
        ASSERT_NE(entry, sftuitest::kEntries.end());
        const sftuitest::Entry &e = entry->second;
        // The type is the text after the first '=' up to the next newline, so for lines starting
        // "Prefix=SUMER\n" it is "SUMER".
        const char *prefix = strchr(lines, '=') + 1;
        const std::string type(prefix, strchr(prefix, '\n'));
        drv.boxes.clear();
        // Items without the edit mark are simply added; ids gathers each item's ID so the whole
        // list is checked after every step.
        if (!e.edit) {
            add(type, e.fill, e.dialog);
            // Only the trigger generator tells its sample counts on acceptance.
            EXPECT_EQ(drv.boxes.size(), id == "Gen" ? 1u : 0u) << (drv.boxes.empty() ? "" : drv.boxes[0].text);
            ASSERT_EQ(listed(), ids);
            continue;
        }
        // The gate as a setup file stores it, its input twice: made with its one input,
        // then given the second as the file has it.
        add(
            type,
            [](GoldenHands &t, CDialog &d) {
                // Clicks every row of the input list whose first word is VF.
                const auto rows = t.rows(d, IDC_SOFT_INPUTLIST);
                for (size_t i = 0; i < rows.size(); ++i)
                    if (SftFirstWord(rows[i]) == "VF")
                        t.drv.clickLine(d.GetDlgItem(IDC_SOFT_INPUTLIST)->m_hWnd, static_cast<int>(i));
                t.output(d, "Gate");
            },
            e.dialog);
        ASSERT_EQ(listed(), ids);
        // The gate is the last item; its single input is replaced by "VF VF", kept in a writable
        // array, so the item has its input twice.
        _gensoft *stored = PSoftMod->GetItem(static_cast<int32_t>(ids.size() - 1));
        ASSERT_EQ(stored->NumInputChs, 1);
        DeleteChanList(&stored->NumInputChs, stored->InputChIDs);
        char twice[] = "VF VF";
        ASSERT_EQ(MakeChanList(2, twice, &stored->NumInputChs, &stored->InputChIDs), 1);
        UpdateGlbSoftList(&SharedGlobal, 1, nullptr);
        // Edit, the way a user opens it: its line clicked, then the button.
        drv.clickLine(window_->list.m_hWnd, static_cast<int>(ids.size() - 1));
        drv.boxes.clear();
        // The answer is queued before the Edit click so the box it shows is answered while the
        // dialog opens.
        drv.answerBox(IDOK);
        drv.onDialog(e.dialog, [&](CDialog &d) {
            GoldenHands hands{{drv}};
            e.fill(hands, d);
            drv.click(d, IDOK);
        });
        drv.click(*window_, static_cast<int>(kBtnEdit));
        // Editing shows exactly one box, reporting the duplicate dropped, and leaves one input.
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_NE(drv.boxes[0].text.find("1 duplicated channel(s) deleted from the list!"), std::string::npos)
            << drv.boxes[0].text;
        ASSERT_EQ(listed(), ids);
        EXPECT_EQ(PSoftMod->GetItem(static_cast<int32_t>(ids.size() - 1))->NumInputChs, 1);
    }
    // Every item shows in the window, with the end line after them.
    EXPECT_EQ(drv.items(window_->list.m_hWnd).size(), ids.size() + 1);
    // The document is marked changed after the adds; after Save As it must be clear.
    EXPECT_EQ(IsDirty, 1);

    const std::string golden = sftuitest::goldenOfDialogs(scriptName);
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(prepare(), golden);
    // The fields are taken before saving so they can be compared with those of the reopened setup.
    const auto made = fields();

    // Saved through the program's Save As, and opened by the program started anew.
    const std::string saved = scratch_ + "/made.qem";
    drv.boxes.clear();
    // The file name is queued before the menu command so the Save As dialog receives it.
    drv.chooseFile(saved);
    ASSERT_TRUE(drv.chooseMenu(frame_->m_hWnd, kFileSaveAs));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{});
    EXPECT_EQ(IsDirty, 0);
    // The program is ended and started anew with the saved file, swapping in the test's type
    // again.
    end();
    ASSERT_NO_FATAL_FAILURE(startWith(saved));
    EXPECT_EQ(listed(), ids);
    EXPECT_EQ(prepare(), golden);
    const auto opened = fields();
    // Asserted first so the loop below never reads past the shorter list.
    ASSERT_EQ(opened.size(), made.size());
    for (size_t i = 0; i < made.size(); ++i)
        EXPECT_EQ(opened[i], made[i]) << ids[i];
}

// The first golden setup and its script.
TEST_F(SoftWindowGolden, EveryTypeMadeThroughTheWindow) {
    run(std::vector<const char *>(std::begin(softtest::kGoldenSetup), std::end(softtest::kGoldenSetup)),
        "softmode.bat");
}

// The second golden setup, with its own script.
TEST_F(SoftWindowGolden, LaterTypesMadeThroughTheWindow) {
    run(std::vector<const char *>(std::begin(softtest::kGoldenSetup2), std::end(softtest::kGoldenSetup2)),
        "softmode2.bat");
}

} // namespace
