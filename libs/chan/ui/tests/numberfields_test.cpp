// The number fields of the channel dialogs and the calibration tools take one number and
// nothing else: a field with letters after its number, an empty field, a lone minus or a
// number with more behind it gets the framework's refusal before the dialog's own checks,
// the focus back in the field and nothing of it in the record; a number is taken.
#include <gtest/gtest.h>

#include <functional>

#include "dlg_fixture.h"
#include "caltools_ids.h"
#include "shunttools.h"

namespace {

using dlgtest::DlgTest;

// Checks that numeric fields across the channel pages and calibration tools accept exactly one
// number. For each bad text, walk types it, presses OK with a box answer queued, and expects four
// things: the dialog still open, focus back in the field, just that field's refusal and the stored
// value unchanged. Then it types a good text and expects IDOK, no box and a stored value equal to
// strtof of that text. Each Field bundles how to open its dialog on the test's record, an optional
// fill for the dialog's other required inputs, the control, the refusal, the good text and a
// getter for the stored value. SetUp puts a board of each channel kind on Node1 so channels can be
// made on them.
constexpr int IDC_PERIOD = 16307, IDC_BINARY = 16316, IDC_MSGSIZE = 15158;
constexpr int IDC_LOOPCOUNT = 15607, IDC_ZEROVALUE = 16101;

class NumberFields : public DlgTest {
protected:
    void SetUp() override {
        DlgTest::SetUp();
        if (HasFatalFailure()) return;
        bridgeBoard("br1", {1, 2, 3});
        bridgeBoard("lo1", {1, 2, 3}, "Node1", "MS_LOLEV");
        bridgeBoard("hl1", {1, 2, 3, 16}, "Node1", "MS_HILEV");
        _genhard *iso = bridgeBoard("itc1", {1, 2, 3, 8}, "Node1", "MS_ISOTC");
        // The thermocouple board needs a module record. isoMod is a fixture member, so it outlives
        // the dialogs that read it.
        isoMod.TCType = 3;
        iso->ModRec = &isoMod;
        bridgeBoard("mpb1", {1, 2, 3}, "Node1", "MS_MPB");
        netNodes({"Node1"});
    }
    // One field of one dialog: how to open it on a fresh record, what the rest of the
    // dialog needs for OK, the field, its refusal, a number it takes and what of the
    // record shows the field.
    struct Field {
        const char *name;
        UINT templateId;
        std::function<INT_PTR()> open;
        // The fill runs before the field is typed, so the rest of the dialog would pass OK.
        std::function<void(CDialog &)> fill;
        int id;
        const char *refusal;
        const char *good;
        // The stored value is read back as float so one comparison serves every field type.
        std::function<float()> stored;
    };
    void walk(const Field &f) {
        // Letters after a number, empty text, a lone minus, an overflowing exponent with a letter
        // and two numbers.
        for (const char *junk : {"5abc", "3x", "", "-", "1e40x", " 5 6"}) {
            SCOPED_TRACE(std::string(f.name) + " \"" + junk + "\"");
            // Taken before each attempt, since a refused OK must leave the record exactly as it
            // was.
            const float before = f.stored();
            drv.boxes.clear();
            bool focused = false, stayed = false;
            drv.onDialog(f.templateId, [&](CDialog &d) {
                if (f.fill) f.fill(d);
                typeIn(d, f.id, junk);
                drv.answerBox(IDOK);
                drv.click(d, IDOK);
                // A ModalResult of -1 after OK is taken to mean the dialog is still running.
                stayed = d.ModalResult() == -1;
                focused = GetFocus() == item(d, f.id)->m_hWnd;
                // Only a dialog still open is ended, so one that closed is not ended twice.
                if (stayed) d.EndDialog(IDCANCEL);
            });
            // Its result is not checked here; the flags set by the script carry the outcome.
            f.open();
            EXPECT_TRUE(stayed);
            EXPECT_TRUE(focused);
            EXPECT_EQ(boxTexts(), std::vector<std::string>{f.refusal});
            EXPECT_EQ(f.stored(), before);
        }
        SCOPED_TRACE(std::string(f.name) + " \"" + f.good + "\"");
        drv.boxes.clear();
        drv.onDialog(f.templateId, [&](CDialog &d) {
            if (f.fill) f.fill(d);
            typeIn(d, f.id, f.good);
            drv.click(d, IDOK);
            // If the good text is refused, cancelling makes the test fail on the result instead of
            // hanging.
            if (d.ModalResult() == -1) d.EndDialog(IDCANCEL);
        });
        EXPECT_EQ(f.open(), IDOK);
        EXPECT_TRUE(drv.boxes.empty()) << boxTexts()[0];
        // For example, "2.5" must be stored as 2.5f.
        EXPECT_EQ(f.stored(), strtof(f.good, nullptr));
    }
    template <class Page> std::function<INT_PTR()> page(_genchan *c, UINT templateId) {
        // back and page2 are fresh on each call, so every open starts from the same state.
        return [c, templateId] {
            int back = 0, page2 = 1;
            return Page(templateId, nullptr, c, c->XdcrRec, &back, &page2, kSetAll).DoModal();
        };
    }
    static _bridgexdcr *bridgeRec(_genchan *c) { return static_cast<_bridgexdcr *>(c->XdcrRec); }
    _tcmod isoMod{};
};

TEST_F(NumberFields, ChannelPagesTakeOneNumber) {
    _genchan *b = bridge("b1", "br1.c01");
    _genchan *lo = lolev("l1", "lo1.c01");
    auto *loRec = static_cast<_lolevxdcr *>(lo->XdcrRec);
    loRec->Excitation = 5.0f; // a 350 ohm full bridge at 5 V
    loRec->ExcitProportional = 1;
    loRec->BridgeType = 1;
    loRec->BridgeResist = 350.0f;
    loRec->Gen.Step[0] = {2, 0.0f, 0.0f};
    loRec->Gen.Step[1] = {3, 100.0f, 0.1f};
    _genchan *hi = hilev("h1", "hl1.c01");
    _genchan *tc = thermo(110, "t1", "itc1.t01");
    _genchan *pc = pulse(1, "p1", "mpb1.c01");
    // Builds a getter for a channel's FSMax.
    const auto fs = [](_genchan *c) { return [c] { return c->FSMax; }; };
    const Field fields[] = {
        {"bridge gage factor", 485, page<CDlgBridgePage2>(b, 485), nullptr, IDC_GAGEFACTOR, kNotANumber, "2.5",
         [b] { return bridgeRec(b)->GageFactor; }},
        {"bridge resistance", 485, page<CDlgBridgePage2>(b, 485), nullptr, IDC_BRIDGERES, kNotANumber, "500",
         [b] { return bridgeRec(b)->BridgeResist; }},
        {"bridge full scale", 485, page<CDlgBridgePage2>(b, 485), nullptr, IDC_FSMAX, kNotANumber, "2000", fs(b)},
        {"low level full scale", 453, page<CDlgLoLevPage2>(lo, 453), nullptr, IDC_FSMAX, kNotANumber, "90", fs(lo)},
        {"high level full scale", 451, page<CDlgHiLevPage2>(hi, 451), nullptr, IDC_FSMAX, kNotANumber, "9000", fs(hi)},
        {"thermocouple full scale", 469,
         [tc] {
             int back = 0, page2 = 1;
             // The thermocouple and pulse pages take extra leading arguments, so they are opened
             // by hand rather than through page<>.
             return CDlgGenTCPage2(110, 469, nullptr, tc, tc->XdcrRec, &back, &page2, kSetAll).DoModal();
         },
         nullptr, IDC_FSMAX, kNotANumber, "300", fs(tc)},
        {"pulse counter full scale", 427,
         [pc] {
             int back = 0, page2 = 1;
             return CDlgGenDigPCPage2(nullptr, 1, 427, pc, pc->XdcrRec, &back, &page2, kSetAll).DoModal();
         },
         nullptr, IDC_FSMAX, kNotANumber, "500", fs(pc)},
    };
    for (const Field &f : fields) walk(f);
}

TEST_F(NumberFields, SimulatedMessageIntervalTakesOneNumber) {
    _genchan *c = simMsg();
    walk({"simulated message interval", 432, [c] { return CDlgSimMsgConfig(nullptr, c).DoModal(); },
          [this](CDialog &d) {
              typeIn(d, IDC_CHANID, "m1");
              // A binary message with size 10 completes the dialog so only the interval decides
              // OK.
              drv.click(item(d, IDC_BINARY)->m_hWnd);
              typeIn(d, IDC_MSGSIZE, "10");
          },
          IDC_PERIOD, kNotANumber, "2.5", [c] { return static_cast<float>(static_cast<_simmsgxdcr *>(c->XdcrRec)->Interval); }});
}

TEST_F(NumberFields, CalibrationToolsTakeOneNumber) {
    _genchan *b = bridge("b1", "br1.c01");
    // Each starting value differs from its field's good text, so a store shows up in the
    // comparison.
    float gage = 2.0f, bridgeFactor = 4.0f, shunt = 0.0f, value = 0.0f, zero = 9.0f;
    long loops = 7;
    int option = 4;
    _ptrList *sel = nullptr;
    // The zero adjust dialog works on this one-channel selection, which is freed at the end.
    PtrListAdd(&sel, b);
    const Field fields[] = {
        {"gage factor", IDD_GAGEBRIDGEFACTORS,
         [&] { return CDlgGageBridgeFactors(nullptr, &gage, &bridgeFactor).DoModal(); }, nullptr, IDC_GAGEFACTOR,
         kNotANumber, "2.25", [&] { return gage; }},
        {"known shunt", IDD_KNOWNSHUNT, [&] { return CDlgKnownShunt(nullptr, &shunt, &value, "lbf").DoModal(); },
         [this](CDialog &d) { typeIn(d, IDC_KS_VALUE, "100"); }, IDC_KS_SHUNT, kNotANumber, "60", [&] { return shunt; }},
        {"zero adjust value", 420, [&] { return CDlgZeroAdjustValue(nullptr, 1, sel, &zero).DoModal(); }, nullptr,
         IDC_ZEROVALUE, kNotANumber, "-1.5", [&] { return zero; }},
        {"shunt loop count", 400, [&] { return CDlgCalOptions(nullptr, 2, b, 1, &option, &loops).DoModal(); },
         nullptr, IDC_LOOPCOUNT, kNotAnInteger, "12", [&] { return static_cast<float>(loops); }},
    };
    for (const Field &f : fields) walk(f);
    PtrListDest(&sel);
}

} // namespace
