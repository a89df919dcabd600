// The down and up samplers' dialog: the caption by the record's direction, the factor's
// checks and the output rate against the setup's master rate.
#include <gtest/gtest.h>

#include "sftui_fixture.h"

namespace {

using sftuitest::SoftDlgTest;

// The common setup and an input fast enough to overrun the master rate when multiplied.
class SamplerDlg : public SoftDlgTest {
protected:
    void SetUp() override {
        specs_.push_back({"F10K", 32, 10000, 0, 0, 0, 0, "NodeA", -1, 1, "Voltage", "V"});
        SoftDlgTest::SetUp();
    }
    // A new item through the dialog with the input and factor; the boxes shown before the
    // dialog was left (the answers are OK), the caption and whether a refusal kept it open.
    struct Entered {
        int result = -1;
        bool stayedOpen = false;
        std::string caption;
        std::vector<AfxDriver::Box> boxes;
        _gensoft *item = nullptr;
    };
    Entered enter(const char *prefix, const char *input, const char *factor, int boxes) {
        Entered out;
        drv.boxes.clear();
        drv.onDialog(502, [&](CDialog &d) {
            CString caption;
            d.GetWindowText(caption);
            out.caption = caption.str();
            typeIn(d, IDC_SOFT_ID, "Out");
            if (input != nullptr)
                pickId(d, IDC_SOFT_INPUT, input);
            typeIn(d, IDC_SOFT_DESC, "Voltage");
            typeIn(d, IDC_SOFT_PARM, factor);
            for (int i = 0; i < boxes; ++i)
                drv.answerBox(IDOK);
            drv.click(d, IDOK);
            // A refusal keeps the dialog open; it is then cancelled.
            if (boxes > 0) {
                out.stayedOpen = d.InModalLoop();
                drv.click(d, IDCANCEL);
            }
        });
        out.result = addNew(prefix, &out.item);
        out.boxes = drv.boxes;
        return out;
    }
};

TEST_F(SamplerDlg, AcceptedItemIsTheLoadedItem) {
    struct Case {
        const char *prefix, *input, *factor, *caption, *spec;
    } cases[] = {
        {"DSAMPLE", "F1", "10", "Down Sampler Computed Channel", "F1@10 "},
        {"USAMPLE", "F100", "4", "Up Sampler Computed Channel", "F100@4 "},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.prefix);
        _gensoft *loaded = load(std::string("Prefix=") + k.prefix + "\nNumIDs=1\nID_1=Out\nDescription_1=Voltage\n" +
                                "InputChs=1\nInputCh_1=" + k.input + "\nFactor=" + k.factor + "\n");
        ASSERT_NE(loaded, nullptr);
        settleRates();
        const std::string section = save(loaded), block = softmode(loaded, 1), spec = loaded->SpecText;
        remove(loaded);
        const Entered e = enter(k.prefix, k.input, k.factor, 0);
        ASSERT_EQ(e.result, 1);
        EXPECT_TRUE(e.boxes.empty()) << e.boxes[0].text;
        EXPECT_EQ(e.caption, k.caption);
        EXPECT_EQ(spec, k.spec);
        EXPECT_EQ(e.item->SpecText, spec);
        EXPECT_EQ(save(e.item), section);
        EXPECT_EQ(softmode(e.item, 1), block);
        EXPECT_EQ(verify(e.item, nullptr), 1) << logText();
        remove(e.item);
    }
}

TEST_F(SamplerDlg, EveryChannelButMessagesIsOffered) {
    std::vector<std::string> inputs;
    drv.onDialog(502, [&](CDialog &d) {
        inputs = rows(d, IDC_SOFT_INPUT);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(addNew("DSAMPLE"), 0);
    EXPECT_EQ(inputs.size(), 16u); // the setup's 18 channels and F10K, less MSG and NodeB's two
    for (const auto &row : inputs)
        EXPECT_NE(SftFirstWord(row), "MSG");
}

TEST_F(SamplerDlg, FactorAndRate) {
    static const char kInteger[] = "Please enter an integer.";
    struct Case {
        const char *name, *prefix, *input, *factor;
        const char *told; // "" when nothing is told
        bool accepted;
        float rate;
        int32_t stored;
    } cases[] = {
        {"down by 1", "DSAMPLE", "F1", "1", "Down sample factor must be an integer greater than 1.", false, 0, 0},
        {"up by 1", "USAMPLE", "F1", "1", "Up sample factor must be an integer greater than 1.", false, 0, 0},
        {"down by 2", "DSAMPLE", "F1", "2", "", true, 500.0f, 2},
        // What is not one whole number is refused as a field is, before the factor's checks.
        {"2.5", "DSAMPLE", "F1", "2.5", kInteger, false, 0, 0},
        {"empty", "DSAMPLE", "F1", "", kInteger, false, 0, 0},
        {"2x", "DSAMPLE", "F1", "2x", kInteger, false, 0, 0},
        {"past 32 bits", "DSAMPLE", "F1", "4294967298", "Factor must be an integer value!", false, 0, 0},
        {"nan", "USAMPLE", "F1", "nan", kInteger, false, 0, 0},
        {"up past the master rate", "USAMPLE", "F10K", "20", "Sample rate exceeds maximum of 100000 Hz.", false, 0, 0},
        {"up to the master rate", "USAMPLE", "F10K", "10", "", true, 100000.0f, 10},
        {"down 100 Hz by 3", "DSAMPLE", "F100", "3", "", true, 100.0f / 3.0f, 3},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const bool told = k.told[0] != '\0';
        const Entered e = enter(k.prefix, k.input, k.factor, told ? 1 : 0);
        EXPECT_EQ(e.result, k.accepted ? 1 : 0);
        EXPECT_EQ(e.stayedOpen, told);
        ASSERT_EQ(e.boxes.size(), told ? 1u : 0u);
        if (told) {
            EXPECT_NE(e.boxes[0].text.find(k.told), std::string::npos) << e.boxes[0].text;
            if (k.told != kInteger) {
                EXPECT_NE(e.boxes[0].caption.find("QEM Message"), std::string::npos) << e.boxes[0].caption;
            }
        }
        if (e.item != nullptr) {
            EXPECT_EQ(e.item->SampleRate, k.rate);
            EXPECT_EQ(static_cast<_sampler *>(e.item->Parms)->Factor, k.stored);
            remove(e.item);
        }
    }
}

// A stored input that is gone: the warning, no rate, and the channel is kept.
TEST_F(SamplerDlg, MissingInputIsKeptWithoutRate) {
    _gensoft *s = create("DSAMPLE");
    setIds(&s->NumInputChs, &s->InputChIDs, {"Gone"});
    std::string shown;
    drv.onDialog(502, [&](CDialog &d) {
        shown = text(d, IDC_SOFT_INPUT);
        typeIn(d, IDC_SOFT_ID, "Out");
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
    });
    ASSERT_EQ(config("DSAMPLE")(s, &mainWnd), 1);
    append(s);
    EXPECT_EQ(shown, "Gone  ?");
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_NE(drv.boxes[0].text.find("Input channel is not defined."), std::string::npos) << drv.boxes[0].text;
    EXPECT_NE(drv.boxes[0].caption.find("QEM Warning"), std::string::npos);
    EXPECT_EQ(s->SampleRate, 0.0f);
}

} // namespace
