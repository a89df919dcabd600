// The statistics channel's dialog: the rate shown while the window is typed, the
// percentile kept across statistics, the inputs offered and the checks on OK.
#include <gtest/gtest.h>

#include "sftui_fixture.h"

namespace {

using sftuitest::FrameworkRefusal;
using sftuitest::SoftDlgTest;

// kRate shows the output's rate, and kPercentile is the percentile edit.
enum : int { kRate = 21026, kPercentile = 21035 };

class StatisticsDlg : public SoftDlgTest {
protected:
    // The boxes told on OK and whether the dialog then stayed open; a refused entry is
    // cancelled.
    struct Entered {
        int result = -1;
        bool stayedOpen = false;
        std::vector<AfxDriver::Box> boxes;
        _gensoft *item = nullptr;
    };
    // The statistic is picked by its row text. The percentile is typed only when one is given, and
    // the window goes into IDC_SOFT_PARM.
    Entered enter(const char *mode, const char *percentile, const char *window, int boxes) {
        Entered out;
        drv.boxes.clear();
        drv.onDialog(526, [&](CDialog &d) {
            pickId(d, IDC_SOFT_INPUT, "F1");
            typeIn(d, IDC_SOFT_ID, "Stat");
            typeIn(d, IDC_SOFT_DESC, "Force");
            pickText(d, IDC_SOFT_MODE, mode);
            if (percentile != nullptr)
                typeIn(d, kPercentile, percentile);
            typeIn(d, IDC_SOFT_PARM, window);
            for (int i = 0; i < boxes; ++i)
                drv.answerBox(IDOK);
            drv.click(d, IDOK);
            // Only when boxes are expected is the dialog checked for staying open and then
            // cancelled. An accepted entry closes on OK.
            if (boxes > 0) {
                out.stayedOpen = d.ModalResult() == -1;
                drv.click(d, IDCANCEL);
            }
        });
        out.result = addNew("STATISTICS", &out.item);
        out.boxes = drv.boxes;
        return out;
    }
};

TEST_F(StatisticsDlg, AcceptedItemIsTheLoadedItem) {
    struct Case {
        const char *mode, *percentile, *keys, *spec;
    } cases[] = {
        {"Xth-Percentile", "90", "Mode=Xth-Percentile\nPercentile=90\nFactor=100\n", "F1 Mode=Xth-Percentile=90"},
        {"Mean", nullptr, "Mode=Mean\nFactor=100\n", "F1 Mode=Mean"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.mode);
        _gensoft *loaded = load(std::string("Prefix=STATISTICS\nNumIDs=1\nID_1=Stat\nDescription_1=Force\n"
                                            "FS_Min_1=-10\nFS_Max_1=10\nInputChs=1\nInputCh_1=F1\n") +
                                k.keys);
        ASSERT_NE(loaded, nullptr);
        settleRates();
        const std::string section = save(loaded), block = softmode(loaded, 1), spec = loaded->SpecText;
        remove(loaded);
        const Entered e = enter(k.mode, k.percentile, "100", 0);
        ASSERT_EQ(e.result, 1);
        EXPECT_TRUE(e.boxes.empty()) << e.boxes[0].text;
        EXPECT_EQ(spec, k.spec);
        EXPECT_EQ(e.item->SpecText, spec);
        // 10 Hz is F1's 1000 divided by the window of 100 samples.
        EXPECT_EQ(e.item->SampleRate, 10.0f);
        EXPECT_EQ(save(e.item), section);
        EXPECT_EQ(softmode(e.item, 1), block);
        EXPECT_EQ(verify(e.item, nullptr), 1) << logText();
        remove(e.item);
    }
}

// The rate follows each keystroke of the window; an input brings its full scale.
TEST_F(StatisticsDlg, RateWhileTypingAndInputFullScale) {
    std::vector<std::string> inputs, rates;
    std::string fsMin, fsMax, before;
    drv.onDialog(526, [&](CDialog &d) {
        inputs = rows(d, IDC_SOFT_INPUT);
        // Before any input is picked, the rate shows "? Hz".
        before = text(d, kRate);
        pickId(d, IDC_SOFT_INPUT, "F2");
        fsMin = text(d, IDC_SOFT_FSMIN);
        fsMax = text(d, IDC_SOFT_FSMAX);
        pickId(d, IDC_SOFT_INPUT, "F1");
        // At F1's 1000, a window of 100 gives 10 Hz and a window of 1 gives 1000 Hz. 0, empty and
        // 4294967296 give "? Hz".
        for (const char *window : {"100", "0", "", "1", "4294967296", "2.5"}) {
            typeIn(d, IDC_SOFT_PARM, window);
            rates.push_back(text(d, kRate));
        }
        // The field is cleared without keystrokes. Typing "1" gives 1000 Hz, and then "0" makes
        // "10", giving 100 Hz.
        d.SetDlgItemText(IDC_SOFT_PARM, "");
        drv.type(d.GetDlgItem(IDC_SOFT_PARM)->m_hWnd, "1");
        rates.push_back(text(d, kRate));
        drv.type(d.GetDlgItem(IDC_SOFT_PARM)->m_hWnd, "0");
        rates.push_back(text(d, kRate));
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(addNew("STATISTICS"), 0);
    EXPECT_EQ(inputs, (std::vector<std::string>{"F1  [Flt32] 1000", "F2  [Flt32] 1000", "F200  [Flt32] 200",
                                                "F100  [Flt32] 100", "VF  [Flt32] 1000"}));
    EXPECT_EQ(before, "? Hz");
    // F2's full scale fills both fields when F2 is picked.
    EXPECT_EQ(fsMin, "0");
    EXPECT_EQ(fsMax, "5");
    // "2.5" is no whole number of samples: no rate while it is typed.
    EXPECT_EQ(rates, (std::vector<std::string>{"10 Hz", "? Hz", "? Hz", "1000 Hz", "? Hz", "? Hz", "1000 Hz",
                                               "100 Hz"}));
}

TEST_F(StatisticsDlg, PercentileKeptAcrossStatistics) {
    std::string meanShown, backShown;
    bool meanEnabled = true, backEnabled = false;
    drv.onDialog(526, [&](CDialog &d) {
        // Until Xth-Percentile is picked, the percentile shows "n/a" and is disabled. Picking it
        // shows 50.
        EXPECT_EQ(text(d, kPercentile), "n/a");
        EXPECT_FALSE(drv.enabled(d.GetDlgItem(kPercentile)->m_hWnd));
        pickId(d, IDC_SOFT_INPUT, "F1");
        typeIn(d, IDC_SOFT_ID, "Stat");
        pickText(d, IDC_SOFT_MODE, "Xth-Percentile");
        EXPECT_EQ(text(d, kPercentile), "50");
        typeIn(d, kPercentile, "90");
        pickText(d, IDC_SOFT_MODE, "Mean");
        meanShown = text(d, kPercentile);
        meanEnabled = drv.enabled(d.GetDlgItem(kPercentile)->m_hWnd);
        pickText(d, IDC_SOFT_MODE, "Xth-Percentile");
        backShown = text(d, kPercentile);
        backEnabled = drv.enabled(d.GetDlgItem(kPercentile)->m_hWnd);
        // RMS is picked last, so the item keeps the 90 typed while RMS is its Mode 2. The spec
        // still omits any percentile.
        pickText(d, IDC_SOFT_MODE, "RMS");
        drv.click(d, IDOK);
    });
    _gensoft *made = nullptr;
    ASSERT_EQ(addNew("STATISTICS", &made), 1);
    EXPECT_EQ(meanShown, "n/a");
    EXPECT_FALSE(meanEnabled);
    EXPECT_EQ(backShown, "90");
    EXPECT_TRUE(backEnabled);
    auto *p = static_cast<_statistics *>(made->Parms);
    EXPECT_EQ(p->Mode, 2);
    EXPECT_EQ(p->Percentile, 90);
    EXPECT_STREQ(made->SpecText, "F1 Mode=RMS");
}

TEST_F(StatisticsDlg, ChecksOnOk) {
    const std::string window = "Computed channel <Stat> : The Window Samples must be a positive integer greater than 1!";
    const std::string range = "Statistics channel <Stat> : The Xth-Percentile value must be in the range of 0 to 100!";
    struct Case {
        const char *name, *mode, *percentile, *window;
        // told is the exact text expected; an empty told means the entry is accepted.
        std::string told; // "" when accepted
    } cases[] = {
        {"window 1", "Mean", nullptr, "1", window},
        {"window 2", "Mean", nullptr, "2", ""},
        {"window empty", "Mean", nullptr, "", "Please enter an integer."},
        {"window past 32 bits", "Mean", nullptr, "4294967296", "The number of Window Samples is not defined!"},
        {"percentile 101", "Xth-Percentile", "101", "100", range},
        {"percentile -1", "Xth-Percentile", "-1", "100", range},
        {"percentile 0", "Xth-Percentile", "0", "100", ""},
        {"percentile 100", "Xth-Percentile", "100", "100", ""},
        {"percentile empty", "Xth-Percentile", "", "100", "Please enter an integer."},
        {"percentile nan", "Xth-Percentile", "nan", "100", "Please enter an integer."},
        {"percentile past 32 bits", "Xth-Percentile", "2147483648", "100", "The Percentile value is not defined!"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const bool told = !k.told.empty();
        const Entered e = enter(k.mode, k.percentile, k.window, told ? 1 : 0);
        EXPECT_EQ(e.result, told ? 0 : 1);
        EXPECT_EQ(e.stayedOpen, told);
        ASSERT_EQ(e.boxes.size(), told ? 1u : 0u);
        if (told) {
            EXPECT_EQ(e.boxes[0].text, k.told);
            // Framework refusals are left out of the caption and icon checks, which apply only to
            // the channel's own messages.
            if (!FrameworkRefusal(e.boxes[0].text)) {
                EXPECT_NE(e.boxes[0].caption.find("QEM Message"), std::string::npos) << e.boxes[0].caption;
                EXPECT_EQ(e.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));
            }
        }
        // Accepted items are removed, so the next case can add Stat again.
        if (e.item != nullptr)
            remove(e.item);
    }
}

TEST_F(StatisticsDlg, CancelLeavesTheSetup) {
    // Factor=100 at F1 gives the stored item 10 Hz.
    _gensoft *stored = load("Prefix=STATISTICS\nNumIDs=1\nID_1=Stat\nInputChs=1\nInputCh_1=F1\nMode=Mean\nFactor=100\n");
    ASSERT_NE(stored, nullptr);
    settleRates();
    const std::string section = save(stored);
    // The input, the window and the statistic are all changed, then cancelled.
    drv.onDialog(526, [&](CDialog &d) {
        pickId(d, IDC_SOFT_INPUT, "F100");
        typeIn(d, IDC_SOFT_PARM, "5");
        pickText(d, IDC_SOFT_MODE, "Skewness");
        drv.click(d, IDCANCEL);
    });
    _gensoft *kept = nullptr;
    // edit returns 0 on cancel. The saved section and the 10 Hz rate show that none of the changes
    // reached the item.
    EXPECT_EQ(edit(stored, &kept), 0);
    EXPECT_EQ(save(kept), section);
    EXPECT_EQ(kept->SampleRate, 10.0f);
}

} // namespace
