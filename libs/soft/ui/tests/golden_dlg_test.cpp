// The golden setups made anew: every item of a type with a dialog is entered through
// its dialog (by its entry's name, as the program finds it) while the others are
// loaded, in the setups' order; each entered item saves its section and SpecText as
// the loaded one does, and the setup writes the golden Softmode blocks byte for byte.
// The valid data gate stored with one input twice is edited: its dialog tells the
// doubled entry and keeps it once.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "golden_setups.h"
#include "sftui_fixture.h"

namespace {

using sftuitest::SoftDlgTest;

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

class GoldenDlg : public SoftDlgTest {
public:
    using SoftDlgTest::drv;
    using SoftDlgTest::pickId;
    using SoftDlgTest::typeIn;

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
    void fullScale(CDialog &d, const char *min, const char *max) {
        typeIn(d, IDC_SOFT_FSMIN, min);
        typeIn(d, IDC_SOFT_FSMAX, max);
    }

protected:
    // The section of every item by its first ID, and the Softmode blocks of the setup.
    struct Written {
        std::map<std::string, std::string> sections, specs;
        std::string script;
    };
    Written write() {
        settleRates();
        Written out;
        int module = 1;
        _tstrList *flowFiles = nullptr, *fluidFiles = nullptr, *mapFiles = nullptr;
        int32_t flowCount = 0, fluidCount = 0, mapCount = 0;
        using FileRef = int32_t (*)(_gensoft *, _tstrList **, int32_t *);
        for (_gensoft *s = g_->SoftList; s != nullptr; s = s->Next) {
            SCOPED_TRACE(s->IDs[0]);
            EXPECT_EQ(verify(s, kWindow), 1) << logText();
            // The device's file names are numbered as the files are referred to.
            if (strcmp(s->Prefix, "CATVFLOW") == 0) {
                fn<FileRef>("CATVFLOWFileRef")(s, &flowFiles, &flowCount);
                fn<FileRef>("CATVFLOWFileRef2")(s, &fluidFiles, &fluidCount);
            }
            if (strcmp(s->Prefix, "STATEMAP") == 0)
                fn<FileRef>("STATEMAPFileRef")(s, &mapFiles, &mapCount);
            EXPECT_EQ(setRate(s, kWindow, 1), 1);
            out.sections[s->IDs[0]] = save(s);
            out.specs[s->IDs[0]] = s->SpecText;
            int wrote = 0;
            out.script += softmode(s, module++, &wrote);
            EXPECT_EQ(wrote, 1);
        }
        for (_tstrList **list : {&flowFiles, &fluidFiles, &mapFiles})
            fn<void (*)(_tstrList **)>("TStrListDest")(list);
        return out;
    }
    void clear() {
        while (g_->SoftList != nullptr)
            remove(g_->SoftList);
    }
    void run(const std::vector<const char *> &setup, const char *scriptName);
};

// How an item of the golden setups is entered, by its first ID.
struct Entry {
    UINT dialog;
    bool edit; // the stored item through the edit, else a new one
    std::function<void(GoldenDlg &, CDialog &)> fill;
    // Header lines the dialog decides itself where the loaded item keeps the loader's
    // defaults (key, value as the block writes it).
    std::vector<std::pair<const char *, const char *>> own = {};
};

// An item whose entry fails or is not scripted shows as a missing section.
const std::map<std::string, Entry> kEntries = {
    {"Scaled",
     {513, false,
      [](GoldenDlg &t, CDialog &d) {
          // The input brings its description along; the loader's text replaces it.
          t.pickId(d, IDC_SOFT_INPUT, "I16");
          t.typeIn(d, IDC_SOFT_ID, "Scaled");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
      }}},
    {"Calc",
     {501, false,
      [](GoldenDlg &t, CDialog &d) {
          t.typeIn(d, IDC_SOFT_ID, "Calc");
          t.typeIn(d, IDC_SOFT_DESC, "Sum");
          t.typeIn(d, IDC_SOFT_TYPE, "Force");
          t.typeIn(d, IDC_SOFT_UNITS, "N");
          t.fullScale(d, "0", "0");
          d.SetDlgItemText(kExpr, "F1 * 2 + Scaled - sin(F2) ^ 2");
      }}},
    {"Smooth",
     {505, false,
      [](GoldenDlg &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F1");
          t.typeIn(d, IDC_SOFT_ID, "Smooth");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
          t.typeIn(d, kCount, "5");
      }}},
    {"Lagged",
     {504, false,
      [](GoldenDlg &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F1");
          t.typeIn(d, IDC_SOFT_ID, "Lagged");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
          t.typeIn(d, kCount, "5");
      }}},
    {"Elapsed",
     {510, false,
      [](GoldenDlg &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F100");
          t.output(d, "Elapsed");
          t.fullScale(d, "0", "0");
          t.pick(d, kDataType, "32 Bit Float");
      }}},
    {"User",
     {512, false,
      [](GoldenDlg &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F1");
          t.output(d, "User");
          t.typeIn(d, kTrigIndex, "2");
          t.drv.click(d, kTrigInvert);
      }}},
    {"Down",
     {502, false,
      [](GoldenDlg &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "Calc");
          t.typeIn(d, IDC_SOFT_ID, "Down");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
          t.typeIn(d, IDC_SOFT_PARM, "10");
      }}},
    {"Up",
     {502, false,
      [](GoldenDlg &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F100");
          t.typeIn(d, IDC_SOFT_ID, "Up");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
          t.typeIn(d, IDC_SOFT_PARM, "4");
      }}},
    {"Min",
     {506, false,
      [](GoldenDlg &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F1");
          t.typeIn(d, IDC_SOFT_ID, "Min");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
      }}},
    {"Max",
     {506, false,
      [](GoldenDlg &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F1");
          t.typeIn(d, IDC_SOFT_ID, "Max");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
          t.drv.click(d, kReset);
          t.pick(d, kTrig, "Gen");
          t.pick(d, IDC_SOFT_MODE, "On False-True Edge");
      }}},
    {"Range",
     {506, false,
      [](GoldenDlg &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "I16");
          t.typeIn(d, IDC_SOFT_ID, "Range");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
          t.drv.click(d, kReset);
          t.pick(d, kTrig, "L1");
      }}},
    {"Zeroed",
     {518, false,
      [](GoldenDlg &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "I32");
          t.typeIn(d, IDC_SOFT_ID, "Zeroed");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
          t.pick(d, kTrig, "Timed");
          t.typeIn(d, kInitial, "-12");
      }}},
    {"Timed",
     {515, false,
      [](GoldenDlg &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "L1");
          t.output(d, "Timed");
          t.pick(d, IDC_SOFT_MODE, "After True-False Edge");
          t.drv.click(d, kUseDelay);
          t.typeIn(d, kDelayPeriod, "0.1");
          t.pick(d, kDelayMode, "If True Continuously");
          t.drv.click(d, kUseSustain);
          t.typeIn(d, kSustainPeriod, "2");
          t.pick(d, kSustainMode, "While True");
      }}},
    {"Gen",
     {511, false,
      [](GoldenDlg &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F1");
          t.output(d, "Gen");
          t.typeIn(d, kDelayPeriod, "0.25");
          t.typeIn(d, kOnPeriod, "0.5");
          t.typeIn(d, kOffPeriod, "1");
          // The sample counts are shown on acceptance.
          t.drv.answerBox(IDOK);
      }}},
    {"Rms",
     {526, false,
      [](GoldenDlg &t, CDialog &d) {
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
      [](GoldenDlg &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F2");
          t.typeIn(d, IDC_SOFT_ID, "Speed");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
          t.pickId(d, kTemp, "I32");
          t.drv.click(d, kReset);
          t.fullScale(d, "0", "0");
      }}},
    {"Bits",
     {524, false,
      [](GoldenDlg &t, CDialog &d) {
          t.output(d, "Bits");
          t.pickId(d, IDC_SOFT_INPUT, "BM");
          t.pick(d, IDC_SOFT_MODE, "All Bits in Mask Set");
          t.typeIn(d, IDC_SOFT_MASK, "A5");
          // A new trigger starts inverted.
          t.drv.click(d, IDC_SOFT_INVERT);
      }}},
    {"Gate",
     {514, true,
      [](GoldenDlg &t, CDialog &d) {
          // The doubled input is selected once already.
          t.output(d, "Gate");
      }}},
    {"Stop",
     {516, false,
      [](GoldenDlg &t, CDialog &d) {
          t.output(d, "Stop");
          t.pickId(d, IDC_SOFT_INPUT, "Timed");
      }}},
    {"Crash",
     {525, false,
      [](GoldenDlg &t, CDialog &d) {
          t.output(d, "Crash");
          t.pickId(d, IDC_SOFT_INPUT, "User");
          t.pick(d, IDC_SOFT_MODE, "Simulate BadRequest");
      }}},
    {"Anom",
     {521, false,
      [](GoldenDlg &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F1");
          t.typeIn(d, IDC_SOFT_ID, "Anom");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
          for (int box = kAnomOn1; box < kAnomOn1 + 4; ++box)
              t.drv.click(d, box);
          t.typeIn(d, kAnomFlat, "0.01");
          t.typeIn(d, kAnomDrift, "0.5");
          t.typeIn(d, kAnomLimMin, "-9.5");
          t.typeIn(d, kAnomLimMax, "9.5");
          t.typeIn(d, kAnomKurt, "6");
          t.typeIn(d, IDC_SOFT_PARM, "100");
      },
      {{"Type", "\"Bitmap Logical\""}, {"Units", "\"logic\""}}}},
    {"Damage",
     {527, false,
      [](GoldenDlg &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F1");
          t.typeIn(d, IDC_SOFT_ID, "Damage");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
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
      },
      {{"Type", "\"Fatigue Damage\""}, {"FSMax", "100"}}}},
    {"Strain",
     {527, false,
      [](GoldenDlg &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F2");
          t.typeIn(d, IDC_SOFT_ID, "Strain");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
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
      },
      {{"Type", "\"Fatigue Damage\""}, {"FSMax", "1e+06"}}}},
    {"Flow",
     {520, false,
      [](GoldenDlg &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F1");
          t.pickId(d, kTemp, "F2");
          t.typeIn(d, IDC_SOFT_ID, "Flow");
          t.typeIn(d, IDC_SOFT_DESC, "Description?");
          t.typeIn(d, kFile, "golden_meter.cal");
          t.typeIn(d, kFile2, "golden_oil.fld");
      },
      // The full scale follows the flowmeter's.
      {{"FSMin", "-10"}, {"FSMax", "10"}}}},
    {"State",
     {508, false,
      [](GoldenDlg &t, CDialog &d) {
          t.output(d, "State");
          t.pickId(d, IDC_SOFT_INPUT, "F100");
          t.typeIn(d, kFile, "/pc/maps/gears.txt");
          t.typeIn(d, kDefault, "-1");
          t.typeIn(d, kLatch, "0.05");
      }}},
    {"Sum",
     {509, false,
      [](GoldenDlg &t, CDialog &d) {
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
      [](GoldenDlg &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "U32");
          t.output(d, "Count");
          t.fullScale(d, "0", "0");
          t.drv.click(d, kExceed);
          t.typeIn(d, kExceedValue, "5000");
          t.drv.click(d, kDouble);
      }}},
    {"Rate",
     {503, false,
      [](GoldenDlg &t, CDialog &d) {
          t.output(d, "Rate");
          t.fullScale(d, "0", "0");
          t.pickId(d, IDC_SOFT_INPUT, "L1");
          t.typeIn(d, IDC_SOFT_PARM, "100");
          t.typeIn(d, IDC_SOFT_CALSCALE, "60");
          t.typeIn(d, IDC_SOFT_MINFREQ, "0.5");
      }}},
    {"Deq",
     {519, false,
      [](GoldenDlg &t, CDialog &d) {
          t.pickId(d, IDC_SOFT_INPUT, "F1");
          t.output(d, "Deq", false, false);
          t.typeIn(d, kId2, "DeqCycles");
          t.typeIn(d, kDesc2, "Closed cycles");
          t.typeIn(d, kFsMin2, "0");
          t.typeIn(d, kFsMax2, "1e+07");
          t.typeIn(d, kHyst, "0.2");
          t.typeIn(d, kSlope, "4");
          t.typeIn(d, IDC_SOFT_PARM, "100");
      },
      {{"FSMax", "10"}}}},
};

// The first ID of a section's lines.
std::string firstId(const std::string &lines) {
    const size_t at = lines.find("\nID_1=");
    if (at == std::string::npos)
        return "";
    return lines.substr(at + 6, lines.find('\n', at + 6) - at - 6);
}

void GoldenDlg::run(const std::vector<const char *> &setup, const char *scriptName) {
    char tmpl[] = "/tmp/golden_sftui_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(tmpl);
    struct Back {
        std::filesystem::path to, dir;
        ~Back() {
            std::filesystem::current_path(to);
            std::filesystem::remove_all(dir);
        }
    } back{previous, tmpl};
    std::ofstream("golden_meter.cal", std::ios::binary) << softtest::kGoldenMeterFile;
    std::ofstream("golden_oil.fld", std::ios::binary) << softtest::kGoldenOilFile;

    for (const char *lines : setup)
        ASSERT_NE(load(lines), nullptr) << lines;
    const Written loaded = write();
    clear();

    int entered = 0;
    for (const char *lines : setup) {
        const std::string id = firstId(lines);
        SCOPED_TRACE(id);
        const auto entry = kEntries.find(id);
        if (entry == kEntries.end()) {
            ASSERT_NE(load(lines), nullptr) << lines;
            continue;
        }
        ++entered;
        drv.boxes.clear();
        const Entry &e = entry->second;
        drv.onDialog(e.dialog, [&](CDialog &d) {
            e.fill(*this, d);
            drv.click(d, IDOK);
        });
        const char *prefix = strchr(lines, '=') + 1;
        const std::string type(prefix, strchr(prefix, '\n'));
        if (e.edit) {
            _gensoft *stored = load(lines);
            ASSERT_NE(stored, nullptr);
            drv.answerBox(IDOK);
            _gensoft *kept = nullptr;
            ASSERT_EQ(edit(stored, &kept), 1);
            ASSERT_EQ(drv.boxes.size(), 1u);
            EXPECT_NE(drv.boxes[0].text.find("1 duplicated channel(s) deleted from the list!"), std::string::npos)
                << drv.boxes[0].text;
        } else {
            ASSERT_EQ(addNew(type.c_str()), 1);
            EXPECT_EQ(drv.boxes.size(), id == "Gen" ? 1u : 0u) << drv.boxes[0].text;
        }
    }
    // Every type has its dialog: no item of either setup is loaded instead.
    EXPECT_EQ(entered, static_cast<int>(setup.size()));
    const Written made = write();
    for (const auto &[id, section] : loaded.sections) {
        if (kEntries.count(id) == 0)
            continue;
        SCOPED_TRACE(id);
        ASSERT_EQ(made.sections.count(id), 1u);
        EXPECT_EQ(made.sections.at(id), section);
        if (id == "Gate")
            EXPECT_EQ(made.specs.at(id), "VF");
        else
            EXPECT_EQ(made.specs.at(id), loaded.specs.at(id));
    }
    EXPECT_TRUE(host_.notices().empty()) << host_.notices()[0].text;

    std::string golden = softtest::readFile(std::string(QEMMSSFT_GOLDEN_DIR) + "/" + scriptName);
    EXPECT_EQ(loaded.script, golden);
    // The gate keeps its doubled input once.
    const std::string two = "PROF_set %ch_Gate NumInputChs 2\n";
    const std::string second = "PROF_set %ch_Gate inode.1 (PROF_get %ch_VF onode.0)\n";
    for (const auto &[id, entry] : kEntries)
        for (const auto &[key, value] : entry.own) {
            if (loaded.sections.count(id) == 0)
                continue;
            const std::string head = "PROF_set %ch_" + id + " " + key + " ";
            const size_t at = golden.find(head);
            ASSERT_NE(at, std::string::npos) << head;
            golden.replace(at + head.size(), golden.find('\n', at) - at - head.size(), value);
        }
    if (const size_t at = golden.find(two); at != std::string::npos) {
        golden.replace(at, two.size(), "PROF_set %ch_Gate NumInputChs 1\n");
        const size_t at2 = golden.find(second);
        ASSERT_NE(at2, std::string::npos);
        golden.erase(at2, second.size());
    }
    EXPECT_EQ(made.script, golden);
}

TEST_F(GoldenDlg, EveryTypeMadeThroughItsDialog) {
    run(std::vector<const char *>(std::begin(softtest::kGoldenSetup), std::end(softtest::kGoldenSetup)),
        "softmode.bat");
}

TEST_F(GoldenDlg, LaterTypesMadeThroughTheirDialogs) {
    run(std::vector<const char *>(std::begin(softtest::kGoldenSetup2), std::end(softtest::kGoldenSetup2)),
        "softmode2.bat");
}

} // namespace
