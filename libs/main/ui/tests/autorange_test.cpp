// Full-scale checks and auto range: the arithmetic of saturations and new full scales,
// the rows the device's entries become, and the command on the fake device from the run's
// entries to the new setup file made from the device's copy.
#include <gtest/gtest.h>

#include <math.h>

#include <filesystem>
#include <limits>
#include <random>
#include <fstream>
#include <sstream>

#include "autorange.h"
#include "datacheck.h"
#include "mainui_fixture.h"
#include "testcmd.h"

namespace {

using namespace mainuitest;
using vesk::testing::DataCheckModel;

// Control IDs of the auto range dialogs as the fixture addresses them. They must match the IDs
// those dialogs use.
enum : int {
    IDC_ROWS = 6002,
    IDC_HEADING = 6004,
    IDC_RUN = 6121,
    IDC_DATAFILE = 6122,
    IDC_MULTIPLIER = 6123,
    IDC_KOM = 6124,
    IDC_AUTOSET = 6125,
    IDC_SAVE = 6126,
};

// snprintf cuts a name longer than Name and always ends it. The Result fields stay zero until
// Saturations fills them.
TKIVDataChkParms entry(const char *name, float fsMin, float fsMax, float dataMin, float dataMax) {
    TKIVDataChkParms e{};
    snprintf(e.Name, sizeof e.Name, "%s", name);
    e.FSMin = fsMin, e.FSMax = fsMax, e.DataMin = dataMin, e.DataMax = dataMax;
    return e;
}

// The full scale starts at -7..7, so a refused computation can be seen to leave it unchanged.
AutoRangeResult result(const char *prefix = "SOFT_ENGSCL", float intercept = 0.0f, float slope = 1.0f) {
    AutoRangeResult r{};
    snprintf(r.ChanID, sizeof r.ChanID, "CH1");
    snprintf(r.Units, sizeof r.Units, "V");
    snprintf(r.Prefix, sizeof r.Prefix, "%s", prefix);
    r.CalIntercept = intercept, r.CalSlope = slope;
    r.FSMin = -7.0f, r.FSMax = 7.0f;
    return r;
}

// Saturation is the percent of the half span beyond the full-scale mean, with negative values
// clamped to 0. For example, -100..100 with data -10..30 gives 10 and 30. Multiplier 200 keeps the
// data mean of 10 and doubles the data half span of 20 to 40, giving -30..50. A negative
// multiplier keeps the full-scale mean of 0 instead: 30 × 2 gives -60..60.
TEST(AutoRangeArithmetic, RowsAndNewFullScales) {
    const float nan = NAN, inf = INFINITY;
    struct Case {
        const char *name;
        TKIVDataChkParms e;
        int32_t multiplier;
        const char *prefix;
        // Null when the case checks no options row.
        const char *row;    // the options row with this multiplier
        bool usable;
        float lo, hi;
        // N marks a plain new full scale. X-[Z] and X-[H] mark the zoom limit and the hardware
        // bound, as the cases show.
        const char *report; // the report row when usable
    } cases[] = {
        {"fitted to the data", entry("X@CH1", -100, 100, -10, 30), 200, "SOFT_ENGSCL", "X@CH1\t 10.00\t 30.00\t200",
         true, -30, 50, "CH1\tN\t-30\t50\tV"},
        {"original mean kept", entry("X@CH1", -100, 100, -10, 30), -200, "SOFT_ENGSCL",
         "X@CH1\t 10.00\t 30.00\t200 (kom)", true, -60, 60, "CH1\tN\t-60\t60\tV"},
        {"data above the mean", entry("X@CH1", 0, 100, 60, 70), 100, "SOFT_ENGSCL", "X@CH1\t  0.00\t 40.00\t100",
         true, 60, 70, "CH1\tN\t60\t70\tV"},
        {"zoom limited", entry("X@CH1", -1000, 1000, 0.1f, 0.3f), 100, "SOFT_ENGSCL",
         "X@CH1\t  0.00\t  0.03\t100", true, 0.2f - 1.0f, 0.2f + 1.0f, "CH1\tX-[Z] \t-0.8\t1.2\tV"},
        {"hardware bound", entry("X@CH1", -100, 100, -10, 30), 200, "XDMS_LOLEV", "X@CH1\t 10.00\t 30.00\t200", true,
         -10, 10, "CH1\tX-[H] \t-10\t10\tV"},
        {"nothing recorded", entry("X@CH1", -100, 100, 30, -10), 200, "SOFT_ENGSCL", nullptr, false, 0, 0, nullptr},
        {"no number recorded", entry("X@CH1", -100, 100, nan, 3), 200, "SOFT_ENGSCL", nullptr, false, 0, 0, nullptr},
        {"endless full scale", entry("X@CH1", -inf, 100, -1, 3), -200, "SOFT_ENGSCL", nullptr, false, 0, 0, nullptr},
        {"no span at all", entry("X@CH1", 5, 5, 5, 5), 200, "SOFT_ENGSCL", nullptr, false, 0, 0, nullptr},
        {"no multiplier", entry("X@CH1", -100, 100, -10, 30), 0, "SOFT_ENGSCL", "X@CH1\t 10.00\t 30.00\tn/a", true,
         0, 0, nullptr},
    };
    // Saturations fills the entry in place before OptionsRow and ComputeAutoRange read it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TKIVDataChkParms e = c.e;
        autorange::Saturations(&e);
        if (c.row != nullptr) {
            EXPECT_EQ(autorange::OptionsRow(e, c.multiplier), c.row);
        }
        // With multiplier 0 only the row is checked, since it shows n/a and no full scale is
        // computed.
        if (c.multiplier == 0)
            continue;
        AutoRangeResult r = result(c.prefix);
        ASSERT_EQ(autorange::ComputeAutoRange(e, c.multiplier, &r), c.usable);
        // A refused case must leave the channel's -7..7 untouched.
        if (!c.usable) {
            EXPECT_EQ(r.FSMin, -7.0f); // the channel keeps its full scale
            EXPECT_EQ(r.FSMax, 7.0f);
            continue;
        }
        EXPECT_FLOAT_EQ(r.FSMin, c.lo);
        EXPECT_FLOAT_EQ(r.FSMax, c.hi);
        EXPECT_EQ(autorange::ReportRow(r), c.report);
    }
}

// Collects the entry names so a whole order can be compared in one assertion.
std::vector<std::string> names(const std::vector<TKIVDataChkParms> &v) {
    std::vector<std::string> out;
    for (const auto &e : v)
        out.push_back(e.Name);
    return out;
}

// PrepareEntries cuts each name at the dot, keeps the first entry per channel ID (the text after
// @), and sorts by saturation, greatest first. In the first case Q@A is dropped after P@A even
// though its saturation of 100 is larger. P@B at 90 then sorts before P@A at 10.
TEST(AutoRangeArithmetic, EntriesAreCutDedupedAndSorted) {
    struct Case {
        const char *name;
        std::vector<TKIVDataChkParms> in;
        std::string refusal;
        std::vector<std::string> rows;
    } cases[] = {
        {"first of a channel kept, greatest saturation first",
         {entry("P@A.THD1", -10, 10, -1, 1), entry("P@B.THD1", -10, 10, -9, 0), entry("Q@A.THD2", -10, 10, -10, 10)},
         "",
         {"P@B", "P@A"}},
        {"equal saturations keep the device's order",
         {entry("P@C.1", -10, 10, -5, 0), entry("P@A.1", -10, 10, 0, 5), entry("P@B.1", -10, 10, -5, 5)},
         "",
         {"P@C", "P@A", "P@B"}},
        {"no entries", {}, "There are no Time History data mode channels stored that have the min-max data tracked!",
         {}},
        {"a text without a dot", {entry("P@A.1", -1, 1, 0, 0), entry("P@B", -1, 1, 0, 0)},
         "An invalid Data Mode Channel ID has been found - Process aborted!", {}},
        {"an @ only after the dot", {entry("PA.@B", -1, 1, 0, 0)},
         "An invalid Data Mode Channel ID has been found - Process aborted!", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TKIVDataChkParms> v = c.in;
        EXPECT_EQ(autorange::PrepareEntries(&v), c.refusal);
        if (c.refusal.empty()) {
            EXPECT_EQ(names(v), c.rows);
        }
    }
    // A text that fills its 32 characters without an end is cut at the last one.
    TKIVDataChkParms full{};
    // All 32 characters are 'x' with no terminator. '@' at 3 and '.' at 20 leave the 16 characters
    // 4..19 as the channel ID.
    memset(full.Name, 'x', sizeof full.Name);
    full.Name[3] = '@';
    full.Name[20] = '.';
    std::vector<TKIVDataChkParms> v{full};
    EXPECT_EQ(autorange::PrepareEntries(&v), "");
    EXPECT_EQ(autorange::ChannelId(v[0]), std::string(16, 'x'));
}

// The order of the sort the load had before, by repeated selection of the first greatest
// larger saturation among the entries left; what the device sent decides everything
// else, a saturation that is no number included.
std::vector<std::string> selectionOrder(std::vector<TKIVDataChkParms> v) {
    // When either Result is NaN the comparison fails and Result2 is used.
    auto larger = [](const TKIVDataChkParms &e) { return e.Result1 > e.Result2 ? e.Result1 : e.Result2; };
    std::vector<bool> taken(v.size(), false);
    std::vector<std::string> out;
    for (size_t n = 0; n < v.size(); ++n) {
        // best == v.size() marks that nothing untaken has been seen yet.
        size_t best = v.size();
        for (size_t i = 0; i < v.size(); ++i)
            if (!taken[i] && (best == v.size() || larger(v[i]) > larger(v[best])))
                best = i;
        taken[best] = true;
        out.push_back(v[best].Name);
    }
    return out;
}

// A fixed seed keeps the 300 rounds of 1 to 40 entries reproducible. Each name has its own channel
// C<i>, so nothing is deduplicated and only the order is compared.
TEST(AutoRangeArithmetic, SortKeepsTheOrderOfEqualAndUnreadableSaturations) {
    std::mt19937 random(20261215);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float data[] = {-10.0f, -5.0f, 0.0f, 5.0f, 10.0f, 20.0f, nan, inf, -inf};
    const std::pair<float, float> scales[] = {{-10.0f, 10.0f}, {0.0f, 10.0f}, {5.0f, 5.0f}};
    for (int round = 0; round < 300; ++round) {
        const size_t count = 1 + random() % 40;
        std::vector<TKIVDataChkParms> in;
        for (size_t i = 0; i < count; ++i) {
            const auto &fs = scales[random() % std::size(scales)];
            in.push_back(entry(("P@C" + std::to_string(i) + ".1").c_str(), fs.first, fs.second,
                               data[random() % std::size(data)], data[random() % std::size(data)]));
        }
        std::vector<TKIVDataChkParms> want = in;
        // The reference sorts on the same Saturations results and on names cut at the dot, as
        // PrepareEntries does. Every name contains ".1", so strchr finds a dot.
        for (TKIVDataChkParms &e : want) {
            autorange::Saturations(&e);
            *strchr(e.Name, '.') = '\0';
        }
        std::vector<TKIVDataChkParms> got = in;
        ASSERT_EQ(autorange::PrepareEntries(&got), "");
        ASSERT_EQ(names(got), selectionOrder(want)) << "round " << round;
    }
}

// ---- the command on the fake device ----

const char kSetup[] = "[Main]\nNumNetNodes=1\nNumChanItems=3\nNumSoftItems=1\n\n"
                      "[NetNode_1]\nNodeName=127.0.0.1\nNodeType=3\nConnectTimeout=10\nSockBufsize=61440\n\n"
                      "[ChanItem_1]\nPrefix=XDMS_LOLEV\nNumIDs=1\nID_1=LL1\nUnits_1=mV\nCalIntercept=0.0\n"
                      "CalSlope=100.0\nFS_Min_1=-100\nFS_Max_1=100\n\n"
                      "[ChanItem_2]\nPrefix=XDMS_BRIDGE\nNumIDs=2\nID_1=BR1\nID_2=BR2\nUnits_1=ue\n"
                      "FS_Min_1=-10\nFS_Max_1=10\n\n"
                      "[ChanItem_3]\nPrefix=XDMS_HILEV\nNumIDs=1\nID_1=HL1\nUnits_1=V\nXdcrMode=2\n"
                      "FS_Min_1=-5\nFS_Max_1=5\n\n"
                      "[SoftItem_1]\nPrefix=SOFT_ENGSCL\nNumIDs=1\nID_1=SC1\nUnits_1=kg\nFS_Min_1=0\nFS_Max_1=100\n";

// Blank lines are dropped so the saved file can be compared line by line with kSetup.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty())
            out.push_back(l);
    return out;
}

// Binary mode keeps the line ends exactly as written.
std::string readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

class AutoRange : public MainUiTest {
protected:
    // The setup folder is pointed at the fixture's input folder, which the save dialog must offer
    // as its initial folder.
    void SetUp() override {
        MainUiTest::SetUp();
        reset();
        model.setExtension(&checks);
        snprintf(SharedGlobal.Paths[QEM_PATH_SETUPDIR], QEM_PATH_LEN, "%s", in->dir().c_str());
    }
    // An initialized test of one node that ran twice, with its data set.
    void reset() {
        // run[1] set marks the test as initialized and run[3] cleared means no run is active. The
        // run number is 2, and only run 1's data file exists, so the dialog shows test_1_1.wud.
        storeSetup(kSetup);
        changeDevice([](DeviceModel::State &s) {
            s.run[1] = 1, s.run[3] = 0;
            s.runParms.replace(qemmain::runparms::RunNumber, 2, FakeDevice::u16(2));
        });
        model.removeFile("\\data\\test_1_2.wud");
        model.putFile("\\data\\test_1_1.wud", "data");
        // LL1 appears twice and only its THD1 entry stays. The rows sort as BR1 (90), SC1 (40) and
        // LL1 (30).
        checks.setRun(2, {{"XDMS_LOLEV@LL1.THD1", -100, 100, -10, 30},
                          {"XDMS_BRIDGE@BR1.THD1", -10, 10, -9, 9},
                          {"XDMS_LOLEV@LL1.THD2", -100, 100, -99, 99},
                          {"SOFT_ENGSCL@SC1.THD1", 0, 100, 60, 70}});
    }
    void TearDown() override {
        model.setExtension(nullptr);
        MainUiTest::TearDown();
    }
    std::vector<std::string> rows(CDialog &d) const { return drv.items(d.GetDlgItem(IDC_ROWS)->m_hWnd); }
    // All rows are cleared first, so only the given lines end up picked.
    void choose(CDialog &d, std::initializer_list<int> lines) {
        auto *list = static_cast<CListBox *>(d.GetDlgItem(IDC_ROWS));
        list->SetSel(-1, FALSE);
        for (int k : lines)
            list->SetSel(k, TRUE);
    }
    void autoSet(CDialog &d, const char *multiplier, bool kom = false) {
        d.SetDlgItemText(IDC_MULTIPLIER, multiplier);
        d.CheckDlgButton(IDC_KOM, kom ? BST_CHECKED : BST_UNCHECKED);
        drv.click(d, IDC_AUTOSET);
    }
    // Counts exact matches of one request text among those the fake device recorded.
    int count(const std::string &request) const {
        int n = 0;
        for (const auto &r : requests())
            n += r == request ? 1 : 0;
        return n;
    }
    // The scratch copies of the device's setup left in the working folder.
    int scratchCopies() const {
        int n = 0;
        for (const auto &e : std::filesystem::recursive_directory_iterator(in->dir()))
            n += e.path().filename().string().find("FileVesk") != std::string::npos ? 1 : 0;
        return n;
    }
    DataCheckModel checks;
};

// SC1's data of 60..70 has a mean of 65 and a half span of 5; at 200% this gives 55..75. BR1
// belongs to the item of two IDs, so it never reaches the report or the file.
TEST_F(AutoRange, SavesTheDevicesSetupWithOnlyTheNewFullScales) {
    std::vector<std::string> first, after, report;
    drv.onDialog(CDlgAutoRangeOptions::IDD, [&](CDialog &d) {
        drv.pump();
        EXPECT_EQ(text(d, IDC_DATAFILE), "test_1_1.wud");
        EXPECT_EQ(drv.items(d.GetDlgItem(IDC_RUN)->m_hWnd), (std::vector<std::string>{"1", "2"}));
        EXPECT_EQ(drv.text(d.GetDlgItem(IDC_RUN)->m_hWnd), "2");
        EXPECT_EQ(drv.items(d.GetDlgItem(IDC_HEADING)->m_hWnd),
                  std::vector<std::string>{"Data Channel ID\t% Min Sat\t% Max Sat\t% Auto Range"});
        EXPECT_EQ(text(d, IDC_MULTIPLIER), "200");
        EXPECT_FALSE(enabled(d, IDC_SAVE));
        first = rows(d);
        choose(d, {0, 1, 2});
        autoSet(d, "200");
        after = rows(d);
        EXPECT_EQ(drv.selection(d.GetDlgItem(IDC_ROWS)->m_hWnd), (std::vector<int>{0, 1, 2}));
        EXPECT_TRUE(enabled(d, IDC_SAVE));
        EXPECT_FALSE(enabled(d, IDC_RUN));
        drv.chooseFile(in->path("fitted.qem"));
        drv.onDialog(CDlgAutoRangeReport::IDD, [&](CDialog &r) {
            report = drv.items(r.GetDlgItem(IDC_ROWS)->m_hWnd);
            EXPECT_EQ(drv.selection(r.GetDlgItem(IDC_ROWS)->m_hWnd), std::vector<int>{0});
            drv.click(r, IDOK);
        });
        drv.click(d, IDC_SAVE);
        drv.answerBox(IDOK);
        drv.click(d, IDCANCEL);
    });
    // The dialog's script has already run by the time DoAutoRange returns 1.
    EXPECT_EQ(doc->DoAutoRange(), 1);
    EXPECT_EQ(first, (std::vector<std::string>{"XDMS_BRIDGE@BR1\t 90.00\t 90.00\tn/a", "SOFT_ENGSCL@SC1\t  0.00\t 40.00\tn/a",
                                               "XDMS_LOLEV@LL1\t 10.00\t 30.00\tn/a"}));
    EXPECT_EQ(after, (std::vector<std::string>{"XDMS_BRIDGE@BR1\t 90.00\t 90.00\t200",
                                               "SOFT_ENGSCL@SC1\t  0.00\t 40.00\t200",
                                               "XDMS_LOLEV@LL1\t 10.00\t 30.00\t200"}));
    // The item of two IDs keeps its full scale; transducers come before computed channels.
    EXPECT_EQ(report, (std::vector<std::string>{"LL1\tN\t-30\t50\tmV", "SC1\tN\t55\t75\tkg"}));
    ASSERT_EQ(boxTexts().size(), 1u);
    EXPECT_EQ(boxTexts()[0], "To use the Qem setup file with the new Full Scale definitions, End the current test, and "
                             "proceed to Load and Initialize the new Qem setup.");
    ASSERT_EQ(drv.fileCalls.size(), 1u);
    EXPECT_EQ(drv.fileCalls[0].title, "Save [Qem Setup File] As");
    EXPECT_EQ(drv.fileCalls[0].defExt, "qem");
    EXPECT_EQ(drv.fileCalls[0].initialDir, in->dir());
    // Run 2's entries are asked for once, with no reload after Auto Set or Save.
    EXPECT_EQ(count("ControlPanel D 2"), 1);
    EXPECT_GE(count("ControlPanel P get"), 1);
    EXPECT_GE(count("ControlPanel M get"), 1);
    EXPECT_EQ(doc->last(2), "");
    // The device's setup copy used for saving must not be left behind.
    EXPECT_EQ(scratchCopies(), 0);

    const std::vector<std::string> was = lines(kSetup), now = lines(readFile(in->path("fitted.qem")));
    ASSERT_EQ(now.size(), was.size());
    std::vector<std::string> changed;
    for (size_t i = 0; i < was.size(); ++i)
        if (was[i] != now[i])
            changed.push_back(now[i]);
    // Only the four full-scale lines of LL1 and SC1 differ, written in the save's exponent format.
    EXPECT_EQ(changed, (std::vector<std::string>{"FS_Min_1=-3.00000000e+01", "FS_Max_1= 5.00000000e+01",
                                                 "FS_Min_1= 5.50000000e+01", "FS_Max_1= 7.50000000e+01"}));
}

// Accepted multipliers run from 10 to 1000 inclusive, and surrounding spaces are ignored. A
// refused value leaves the row as it was, so each case checks only the box text.
TEST_F(AutoRange, MultiplierLimitsAndKeptMeans) {
    struct Case {
        const char *typed;
        bool kom;
        const char *shown; // the first row's last field, or null when refused
        const char *told = "The Range Multiplier must be in the range of 10% to 1000%";
    } cases[] = {
        {"10", false, "10"}, {"1000", false, "1000"}, {" 250 ", true, "250 (kom)"},
        {"9", false, nullptr}, {"1001", false, nullptr},
        // What is not one whole number is refused as a field is, before the range.
        {"abc", false, nullptr, "Please enter an integer."}, {"", false, nullptr, "Please enter an integer."},
        {" 250xyz", true, nullptr, "Please enter an integer."}, {"12.5", false, nullptr, "Please enter an integer."},
    };
    drv.onDialog(CDlgAutoRangeOptions::IDD, [&](CDialog &d) {
        drv.pump();
        for (const Case &c : cases) {
            SCOPED_TRACE(c.typed);
            drv.boxes.clear();
            choose(d, {0});
            // A refused value shows one box, which is answered in advance.
            if (c.shown == nullptr)
                drv.answerBox(IDOK);
            autoSet(d, c.typed, c.kom);
            const std::string row = rows(d)[0];
            if (c.shown == nullptr) {
                EXPECT_EQ(boxTexts(), std::vector<std::string>{c.told});
            } else {
                EXPECT_TRUE(drv.boxes.empty());
                EXPECT_EQ(row.substr(row.rfind('\t') + 1), c.shown);
            }
        }
        // Nothing chosen: told so.
        choose(d, {});
        drv.answerBox(IDOK);
        autoSet(d, "200");
        EXPECT_EQ(boxTexts().back(), "There are no channels selected!");
        // Unsaved changes: No keeps the dialog, Yes leaves it.
        drv.answerBox(IDNO);
        drv.click(d, IDCANCEL);
        EXPECT_TRUE(::IsWindow(d.m_hWnd));
        drv.answerBox(IDYES);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(doc->DoAutoRange(), 1);
    EXPECT_EQ(boxTexts().back(), "Changes have been made to the Full Scale defintions - but these have not been saved in "
                                 "a new Qem setup file!\n\nAre you sure that you want to exit this dialog?");
}

// Cancelling the file dialog keeps the options dialog and its new multiplier, and writes nothing.
TEST_F(AutoRange, CancelledSaveKeepsTheDialogAndNoScratchCopy) {
    drv.onDialog(CDlgAutoRangeOptions::IDD, [&](CDialog &d) {
        drv.pump();
        choose(d, {2});
        autoSet(d, "200");
        drv.cancelFile();
        drv.click(d, IDC_SAVE);
        EXPECT_TRUE(::IsWindow(d.m_hWnd));
        EXPECT_EQ(scratchCopies(), 0);
        EXPECT_EQ(rows(d)[2], "XDMS_LOLEV@LL1\t 10.00\t 30.00\t200");
        drv.answerBox(IDYES);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(doc->DoAutoRange(), 1);
    EXPECT_FALSE(std::filesystem::exists(in->path("fitted.qem")));
}

// Picking run 1 loads its entries in place of run 2's. Each run is asked for exactly once.
TEST_F(AutoRange, ChoosingAnotherRunLoadsIt) {
    checks.setRun(1, {{"P@ONE.1", -10, 10, -1, 1}});
    drv.onDialog(CDlgAutoRangeOptions::IDD, [&](CDialog &d) {
        drv.pump();
        drv.pick(d.GetDlgItem(IDC_RUN)->m_hWnd, 0);
        drv.pump();
        EXPECT_EQ(rows(d), std::vector<std::string>{"P@ONE\t 10.00\t 10.00\tn/a"});
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(doc->DoAutoRange(), 1);
    EXPECT_EQ(count("ControlPanel D 2"), 1);
    EXPECT_EQ(count("ControlPanel D 1"), 1);
}

// The first three refusals come before the device is asked for entries. For no entries, the box
// appears and the dialog still opens, so 1 is returned.
TEST_F(AutoRange, RefusalsBeforeTheDialog) {
    struct Case {
        const char *name;
        std::function<void()> state;
        const char *told;
        bool asked; // the run's entries were asked for
    } cases[] = {
        {"two nodes", [this] {
             model.removeFile("\\data\\test_1_1.wud");
             model.putFile("\\data\\test_1_2.wud", "data");
             std::string two = kSetup;
             // 13 is the length of "NumNetNodes=1".
             two.replace(two.find("NumNetNodes=1"), 13, "NumNetNodes=2");
             two += "\n[NetNode_2]\nNodeName=127.0.0.2\nNodeType=2\nConnectTimeout=10\nSockBufsize=61440\n";
             storeSetup(two);
         },
         "The Auto Range option is not currently supported for networked Vesks!", false},
        {"no test", [this] { changeDevice([](DeviceModel::State &s) { s.run[1] = 0; }); },
         "There is no test initialized.", false},
        {"a run", [this] { changeDevice([](DeviceModel::State &s) { s.run[3] = 1; }); },
         "The Auto Range option is not available while a test run or preview is in progress", false},
        {"no entries", [this] { checks.setRun(2, {}); },
         "There are no Time History data mode channels stored that have the min-max data tracked!", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.state();
        // Events are cleared so that count() sees only this call's requests.
        model.clearEvents();
        drv.boxes.clear();
        drv.answerBox(IDOK);
        if (c.asked)
            drv.onDialog(CDlgAutoRangeOptions::IDD, [&](CDialog &) { drv.pump(); });
        const int32_t r = doc->DoAutoRange();
        EXPECT_EQ(r, c.asked ? 1 : 0);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{c.told});
        EXPECT_EQ(count("ControlPanel D 2"), c.asked ? 1 : 0);
    }
}

// Run number 0 leaves the run list empty and asks for run 0's entries.
TEST_F(AutoRange, NoRunAsksForRunZero) {
    changeDevice([](DeviceModel::State &s) { s.runParms.replace(qemmain::runparms::RunNumber, 2, FakeDevice::u16(0)); });
    checks.setRun(0, {{"P@Z.1", -10, 10, -1, 1}});
    drv.onDialog(CDlgAutoRangeOptions::IDD, [&](CDialog &d) {
        drv.pump();
        EXPECT_TRUE(drv.items(d.GetDlgItem(IDC_RUN)->m_hWnd).empty());
        EXPECT_EQ(rows(d).size(), 1u);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(doc->DoAutoRange(), 1);
    EXPECT_EQ(count("ControlPanel D 0"), 1);
}

} // namespace

namespace {

// The stop goes on to the auto range only after a run it stopped, and only when asked to.
TEST_F(AutoRange, StopOfARunChainsTheAutoRange) {
    // run[2] marks a preview and run[3] a run. The auto range follows only a stopped run when
    // ChainAutoRange2Stop is set.
    struct Case {
        const char *name;
        int chain;
        int previewing;
        bool opened;
    } cases[] = {
        {"run, chained", 1, 0, true},
        {"run, not chained", 0, 0, false},
        {"preview, chained", 1, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        changeDevice([&](DeviceModel::State &s) { s.run[2] = c.previewing, s.run[3] = 1 - c.previewing; });
        SharedGlobal.ChainAutoRange2Stop = c.chain;
        // An options dialog that opens unscripted is the driver's failure.
        bool opened = false;
        if (c.opened)
            drv.onDialog(CDlgAutoRangeOptions::IDD, [&](CDialog &d) {
                opened = true;
                drv.pump();
                drv.click(d, IDCANCEL);
            });
        model.clearEvents();
        EXPECT_EQ(doc->DoStop(), 1);
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(count("ControlPanel D 2"), c.opened ? 1 : 0);
    }
    // The chain flag is shared global state, so it is reset for later tests.
    SharedGlobal.ChainAutoRange2Stop = 0;
}

} // namespace
