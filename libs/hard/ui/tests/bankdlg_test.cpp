// The digital I/O bank setup, opened from the card dialog: the record it writes, the
// thresholds and counters it refuses with the dialog left open, its warnings, and the
// settings a vehicle bus module on bank A forces.
#include <functional>

#include "hrdui_fixture.h"

namespace {

using hrduitest::HardDlgTest;
using vesk::testing::BoardStack;

// Dialog ids that drv.onDialog waits for: kDio is the card dialog that the MS_DIO config entry
// opens, and kBank is the bank setup that one of its buttons opens.
constexpr UINT kDio = 733, kBank = 734;
constexpr int IDC_BIT0 = 28301, IDC_MODE = 28351, IDC_UPPER = 28352, IDC_LOWER = 28353, IDC_5V = 28354,
              IDC_12V = 28355, IDC_VBM0 = 28357, IDC_VBM1 = 28358;

// Each test builds a fresh DIO1 card with board(), opens a bank's setup through bank(), and
// inspects either the controls inside the steps or the card's _diomod record after the dialog
// closes.
class BankDlg : public HardDlgTest {
public:
    // Every bank starts the same way: mask 0x0F0F (bits 0-3 and 8-11 set), 5 vdc output, threshold
    // mode 0 and 1800 mV, so each case changes only what it tests.
    _genhard *board() {
        _genhard *h = item("MS_DIO", BoardStack::dio("DIO1", {}));
        for (_diobank &b : rec(h)->Bank) {
            b.InputMask = 0x0F0F;
            b.OutputPower = 5;
            b.ThresholdMode = 0;
            b.InputThreshold = 1800;
        }
        return h;
    }
    static _diomod *rec(_genhard *h) { return static_cast<_diomod *>(h->ModRec); }
    std::string text(CDialog &d, int id) {
        CString t;
        d.GetDlgItemText(id, t);
        return t.str();
    }
    // Clears the field first, so the typed text replaces the old value instead of being appended
    // to it.
    void typeIn(CDialog &d, int id, const char *t) {
        d.SetDlgItemText(id, "");
        drv.type(d.GetDlgItem(id)->m_hWnd, t);
    }
    bool enabled(CDialog &d, int id) { return drv.enabled(d.GetDlgItem(id)->m_hWnd); }
    int check(CDialog &d, int id) { return drv.check(d.GetDlgItem(id)->m_hWnd); }
    // Opens the bank's setup from the card dialog, runs the steps in it, then cancels
    // the card dialog.
    void bank(_genhard *h, int index, const std::function<void(CDialog &)> &steps) {
        // The bank handler is registered before the click, so it is in place when the bank's modal
        // dialog opens. The card dialog's button for bank index 0 is 28222 and for index 1 is
        // 28223. The card is cancelled afterwards, so only the bank dialog writes the record.
        drv.onDialog(kDio, [&](CDialog &d) {
            drv.onDialog(kBank, steps);
            drv.click(d, 28222 + index);
            drv.click(d, IDCANCEL);
        });
        config("MS_DIO")(h);
    }
    // A vehicle bus module of the setup on bank A's connectors 1-4.
    void vehicleBusModule(_genhard *dio) {
        // The module's parent ID and node name copy the DIO card's, which ties it to this card;
        // its interface name, J1939, is the text expected in the first VBM field.
        snprintf(vbb.VBMHardParentID, sizeof vbb.VBMHardParentID, "%s", dio->BoardID);
        snprintf(vbb.VBMHardInterface, sizeof vbb.VBMHardInterface, "J1939");
        vbbBoard.ModRec = &vbb;
        vbbBoard.Prefix = prefix;
        snprintf(vbbBoard.BoardID, sizeof vbbBoard.BoardID, "VBB1");
        snprintf(vbbBoard.NodeName, sizeof vbbBoard.NodeName, "%s", dio->NodeName);
        // The shared global's hardware list points at this fixture's array, which holds the card
        // and the module.
        hardItems[0] = dio;
        hardItems[1] = &vbbBoard;
        g->HardItems = hardItems;
        g->NumHard = 2;
    }
    // Clears the shared global's list so it does not keep pointing at this fixture's members once
    // the fixture is gone.
    void TearDown() override {
        if (g) {
            g->HardItems = nullptr;
            g->NumHard = 0;
        }
        HardDlgTest::TearDown();
    }

    _virtmod vbb{};
    _genhard vbbBoard{};
    char prefix[16] = "MS_DIOVBB";
    _genhard *hardItems[2] = {};
};

TEST_F(BankDlg, OpensOnTheBanksSettings) {
    _genhard *h = board();
    // With 0x0F81 the set bits are 0, 7 and 8-11, which are exactly the checked boxes expected
    // below. The 12 vdc setting is expected to show as the 12V radio being checked.
    rec(h)->Bank[1].InputMask = 0x0F81;
    rec(h)->Bank[1].OutputPower = 12;
    std::string caption, vbm;
    std::vector<int> checks;
    std::vector<bool> boxes;
    bool upper = true, lower = true, twelve = false;
    bank(h, 1, [&](CDialog &d) {
        CString c;
        d.GetWindowText(c);
        caption = c.str();
        vbm = text(d, IDC_VBM0) + "|" + text(d, IDC_VBM1);
        for (int i = 0; i < 12; ++i) {
            checks.push_back(check(d, IDC_BIT0 + i));
            boxes.push_back(enabled(d, IDC_BIT0 + i));
        }
        upper = enabled(d, IDC_UPPER);
        lower = enabled(d, IDC_LOWER);
        twelve = check(d, IDC_12V) != 0;
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(caption, "DIO card <DIO1> Bank B Hardware Setup");
    EXPECT_EQ(vbm, "n/a|n/a");
    EXPECT_EQ(checks, (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1}));
    // On this bank, bits 0-7 can be edited and bits 8-11 are shown but disabled.
    EXPECT_EQ(boxes, (std::vector<bool>{true, true, true, true, true, true, true, true, false, false, false, false}));
    // Threshold mode 0 (TTL) leaves both limit fields disabled.
    EXPECT_FALSE(upper);
    EXPECT_FALSE(lower);
    EXPECT_TRUE(twelve);
}

TEST_F(BankDlg, ModeSetsTheLimitsAndUserDefinedTakesTheUpper) {
    struct Case {
        const char *mode;
        const char *upper, *lower;
        bool editable;
    } const cases[] = {
        {"TTL", "1800", "800", false},
        {"Zero Crossing", "500", "-500", false},
        {"User Defined", "1800", "800", true},
    };
    // Each mode is picked by its label, so the test does not depend on where the mode sits in the
    // list. The lower limit follows the upper one by 1000 mV: TTL gives 1800/800 and User Defined
    // with 2200 gives 1200.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.mode);
        _genhard *h = board();
        std::string upper, lower, typed;
        bool editable = false;
        bank(h, 0, [&](CDialog &d) {
            const auto modes = drv.items(d.GetDlgItem(IDC_MODE)->m_hWnd);
            for (size_t i = 0; i < modes.size(); ++i)
                if (modes[i] == k.mode)
                    drv.pick(d.GetDlgItem(IDC_MODE)->m_hWnd, static_cast<int>(i));
            upper = text(d, IDC_UPPER);
            lower = text(d, IDC_LOWER);
            editable = enabled(d, IDC_UPPER);
            if (editable) {
                // An upper limit of 4801 is out of range, so the lower field shows "?"; the later
                // 2200 is the value OK saves.
                typeIn(d, IDC_UPPER, "4801");
                typed = text(d, IDC_LOWER);
                typeIn(d, IDC_UPPER, "2200");
                typed += "|" + text(d, IDC_LOWER);
            }
            // Zero crossing lies under the safe limit of bits 1-8.
            drv.answerBox(IDOK);
            drv.click(d, IDOK);
        });
        EXPECT_EQ(upper, k.upper);
        EXPECT_EQ(lower, k.lower);
        EXPECT_EQ(editable, k.editable);
        if (k.editable) {
            EXPECT_EQ(typed, "?|1200");
            EXPECT_EQ(rec(h)->Bank[0].InputThreshold, 2200);
            // User Defined is stored as threshold mode 2.
            EXPECT_EQ(rec(h)->Bank[0].ThresholdMode, 2);
        }
    }
}

// Each refused case has an optional change to the record before the dialog opens, optional steps
// inside the dialog, and the one message expected when OK is pressed.
struct Refused {
    const char *name;
    std::function<void(BankDlg &, _genhard *)> setup;
    std::function<void(BankDlg &, CDialog &)> steps;
    const char *message;
};

// Index 2 of the mode list is User Defined, the only mode whose upper limit field can be edited.
void userDefined(BankDlg &t, CDialog &d, const char *upper) {
    t.drv.pick(d.GetDlgItem(IDC_MODE)->m_hWnd, 2);
    t.typeIn(d, IDC_UPPER, upper);
}

const char *const kThreshold = "QXDIO Digital Input Upper Threshold must be in the range of 1 to 4800 millivolts.";

const Refused kRefused[] = {
    {"upper 4801", nullptr, [](BankDlg &t, CDialog &d) { userDefined(t, d, "4801"); }, kThreshold},
    {"upper 0", nullptr, [](BankDlg &t, CDialog &d) { userDefined(t, d, "0"); }, kThreshold},
    {"upper 70000", nullptr, [](BankDlg &t, CDialog &d) { userDefined(t, d, "70000"); }, kThreshold},
    // What is not a number is refused as the framework refuses it, before the range.
    {"upper not a number", nullptr, [](BankDlg &t, CDialog &d) { userDefined(t, d, "mV"); },
     "Please enter a positive integer."},
    {"upper with letters after it", nullptr, [](BankDlg &t, CDialog &d) { userDefined(t, d, "1200mV"); },
     "Please enter a positive integer."},
    {"counter on an output bit",
     [](BankDlg &, _genhard *h) {
         // Counter #2 (index 1) in mode 1 with source 5 falls on a bit that the 0x0F0F mask leaves
         // as an output.
         BankDlg::rec(h)->Bank[0].PCModes[1] = 1;
         BankDlg::rec(h)->Bank[0].PCSources[1] = 5;
     },
     nullptr, "Digital Pulse Counter Input Bit 05 selected for Counter #2 is set as an Output!"},
    {"two-bit counter on bit 12",
     [](BankDlg &, _genhard *h) {
         // In mode 4, source 12 is reported as bit 13, the bit after the source, which the message
         // names as an output.
         BankDlg::rec(h)->Bank[0].PCModes[0] = 4;
         BankDlg::rec(h)->Bank[0].PCSources[0] = 12;
     },
     nullptr, "Digital Pulse Counter Input Bit 13 selected for Counter #1 is set as an Output!"},
};

TEST_F(BankDlg, RefusedEntryKeepsTheDialogOpen) {
    for (const Refused &k : kRefused) {
        SCOPED_TRACE(k.name);
        // Message boxes pile up across cases, so they are cleared before each one to keep the size
        // check per case.
        drv.boxes.clear();
        _genhard *h = board();
        if (k.setup)
            k.setup(*this, h);
        std::string kept;
        bool stayed = false;
        bank(h, 0, [&](CDialog &d) {
            if (k.steps)
                k.steps(*this, d);
            kept = text(d, IDC_UPPER);
            drv.answerBox(IDOK);
            drv.click(d, IDOK);
            // If the field still reads the same after OK, the dialog is still open; a second click
            // then cancels it.
            stayed = text(d, IDC_UPPER) == kept;
            drv.click(d, IDCANCEL);
        });
        EXPECT_TRUE(stayed);
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_EQ(drv.boxes[0].text, k.message);
        // The framework's own number messages have their own caption and icon, so only the
        // dialog's own messages are checked for the "QEM Message" caption and the error icon.
        if (std::string(k.message).rfind("Please", 0) == 0)
            continue;
        EXPECT_EQ(drv.boxes[0].caption, "QEM Message");
        EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
    }
}

// Warnings that let OK pass: 12 vdc, and a low threshold with one of bits 1-8 an input.
TEST_F(BankDlg, WarningsStillTakeTheBank) {
    struct Case {
        const char *name;
        bool twelve;
        const char *upper;
        std::vector<std::string> warnings;
    } const cases[] = {
        {"4800 at 5 vdc", false, "4800", {}},
        {"12 vdc", true, "2500",
         {"Warning on QXDIO 12 vdc power option! The input power supply to the Vesk must be at least 14-15 vdc to "
          "realize 12 vdc power output from the QXDIO. If the input power supply voltage is less than this, then "
          "something less than 12 vdc will be output!"}},
        {"700 with bit 3 an input", false, "700",
         {"Warning! The lower Input Threshold limit is under -200 millivolts! Applying an input voltage of this value "
          "to any of the first 8 channels will result in component damage to the QXDIO board! Use only channels 9-12 "
          "for inputs at this voltage level!"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        drv.boxes.clear();
        // Clears the host's records, so the empty-notices check at the end sees only what this
        // case produced.
        host.clearRecords();
        _genhard *h = board();
        bank(h, 0, [&](CDialog &d) {
            // For 700 the lower limit comes to 700 - 1000 = -300 mV, which is below -200 and
            // triggers the damage warning; for 4800 it is 3800 and nothing is shown.
            userDefined(*this, d, k.upper);
            // Bit index 2 is already set in the 0x0F0F starting mask, so no click happens and the
            // expected mask equals 0x0F0F.
            if (check(d, IDC_BIT0 + 2) == 0)
                drv.click(d, IDC_BIT0 + 2);
            drv.click(d, k.twelve ? IDC_12V : IDC_5V);
            // Each expected warning is answered with OK ahead of time, so OK goes through and the
            // bank is written.
            for (size_t i = 0; i < k.warnings.size(); ++i)
                drv.answerBox(IDOK);
            drv.click(d, IDOK);
        });
        std::vector<std::string> shown;
        for (const auto &b : drv.boxes)
            shown.push_back(b.text);
        EXPECT_EQ(shown, k.warnings);
        for (const auto &b : drv.boxes)
            EXPECT_EQ(b.caption, "QEM Warning");
        EXPECT_TRUE(host.notices().empty());
        const _diobank &b = rec(h)->Bank[0];
        EXPECT_EQ(b.InputThreshold, static_cast<uint16_t>(atoi(k.upper)));
        EXPECT_EQ(b.OutputPower, k.twelve ? 12 : 5);
        EXPECT_EQ(b.InputMask, 0x0F0Fu | 0x4u);
    }
}

TEST_F(BankDlg, VehicleBusModuleForcesItsSettings) {
    _genhard *h = board();
    snprintf(rec(h)->FirmwareType, sizeof rec(h)->FirmwareType, "DIO_2VBC");
    vehicleBusModule(h);
    // The note comes as the dialog opens.
    drv.answerBox(IDOK);
    std::string vbm, limits;
    std::vector<int> checks;
    std::vector<bool> boxes;
    bool twelve = false, radios = true, mode = true, upper = true;
    bank(h, 0, [&](CDialog &d) {
        vbm = text(d, IDC_VBM0) + "|" + text(d, IDC_VBM1);
        for (int i = 0; i < 8; ++i) {
            checks.push_back(check(d, IDC_BIT0 + i));
            boxes.push_back(enabled(d, IDC_BIT0 + i));
        }
        twelve = check(d, IDC_12V) != 0;
        radios = enabled(d, IDC_5V) || enabled(d, IDC_12V);
        mode = enabled(d, IDC_MODE);
        upper = enabled(d, IDC_UPPER);
        limits = text(d, IDC_UPPER) + "/" + text(d, IDC_LOWER);
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
    });
    ASSERT_GE(drv.boxes.size(), 1u);
    // The note comes first among the boxes and uses the error icon, even though OK still goes
    // through afterwards.
    EXPECT_EQ(drv.boxes[0].text.rfind("Note - To be compatible with Vehicle Bus Module usage", 0), 0u);
    EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(vbm, "J1939|None");
    // The module forces bits 0-3 on and disables them, as well as the power radios, the mode list
    // and the upper field, with the settings fixed at 12 vdc, mode 2 and 2500/1500.
    EXPECT_EQ(checks, (std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(boxes, (std::vector<bool>{false, false, false, false, true, true, true, true}));
    EXPECT_TRUE(twelve);
    EXPECT_FALSE(radios);
    EXPECT_FALSE(mode);
    EXPECT_FALSE(upper);
    EXPECT_EQ(limits, "2500/1500");
    const _diobank &b = rec(h)->Bank[0];
    // Only the four low bits are checked, because the test does not pin down what happens to the
    // rest of the mask.
    EXPECT_EQ(b.InputMask & 0x0F, 0x0F);
    EXPECT_EQ(b.OutputPower, 12);
    EXPECT_EQ(b.ThresholdMode, 2);
    EXPECT_EQ(b.InputThreshold, 2500);
}

TEST_F(BankDlg, Gallery) {
    _genhard *h = board();
    drv.onDialog(kDio, [&](CDialog &d) {
        // The render is started by a click on the button for bank A, and it must return a
        // non-empty result.
        EXPECT_NE(QemGalleryRender(drv, kBank, "hard_734_diobank", [&] { drv.click(d, 28222); }), "");
        drv.click(d, IDCANCEL);
    });
    config("MS_DIO")(h);
}

} // namespace
