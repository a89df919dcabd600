// The data mode dialogs' framework and the single-dialog types: a record accepted
// through its dialog is the record a setup file loads back, Cancel leaves the caller's
// record alone, and the common steps: node list, input lists, trigger fields, the time
// channel, counts, help and the numbered table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "datui_fixture.h"

namespace gendatadlg_test {

using datuitest::DataDlgTest;

// The driver and input helpers are made public so that the free burst function and the table
// lambdas, which receive a GenDataDlg reference, can call them.
class GenDataDlg : public DataDlgTest {
public:
    using DataDlgTest::drv;
    using DataDlgTest::pickText;
    using DataDlgTest::selectLines;
    using DataDlgTest::typeIn;

protected:
    // Adds channels "C0".."C<n-1>" of 32-bit floats at 100 Hz on NodeA.
    void addChannels(int n) {
        // Each new channel is appended to the fixture's parallel arrays of channels, IDs, node
        // names and connection IDs, keeping the same index in all four.
        for (int i = 0; i < n; ++i) {
            _genchan *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
            c->NumIDs = c->MaxIDs = 1;
            c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
            c->IDs[0] = datatest::newId(("C" + std::to_string(i)).c_str());
            c->ChanDataType = 32;
            c->SampleRate = 100;
            c->FSMax = 1;
            snprintf(c->NodeName, sizeof c->NodeName, "%s", "NodeA");
            c->Shared = g_.get();
            chans_.push_back(c);
            chanIds_.push_back(c->IDs[0]);
            chanNodes_.push_back(c->NodeName);
            // ConnID is zero here, coming from calloc.
            conn_.push_back(c->ConnID);
        }
        // The setup's pointers are set after the loop because push_back can move a vector's
        // storage, which would leave pointers taken earlier dangling.
        g_->NumChan = static_cast<int32_t>(chans_.size());
        g_->ChanItems = chans_.data();
        g_->ChanIDs = chanIds_.data();
        g_->ChanNodeAddrs = chanNodes_.data();
        g_->ChanConnIDs = conn_.data();
    }
    // The record saved and loaded into a new record of its type, saved again.
    std::string reloaded(_gendata *d) {
        // The result is compared with save(d) by the caller, so any field that is lost or changed
        // between saving and loading shows up as a text difference.
        const std::string lines = saveLines(d);
        _gendata *again = create(d->Prefix);
        EXPECT_EQ(load(again, "ID=" + std::string(d->ID) + "\n" + lines), 1) << logText();
        return save(again);
    }
};

// A record type filled and accepted through its dialog: its prefix, dialog template, starting
// inputs, fill script, the inputs expected afterwards in order, and the expected SpecText.
struct Accepted {
    const char *prefix;
    UINT dialog;
    std::vector<std::string> inputs;
    std::function<void(GenDataDlg &, CDialog &)> fill;
    const char *inputsAfter;
    const char *spec;
};

// The expected inputs show the order the dialogs build: for MS_PVSLICE the master F1 comes first,
// then the slaves in channel-list order, I32 before U8, not in the order selected; a picked time
// channel goes last, as in F1 I16 TIME.
const Accepted kAccepted[] = {
    {"MS_TIMHIS", 620, {},
     [](GenDataDlg &t, CDialog &d) {
         // List lines read ID, two spaces, the bracketed data type and the sample rate, exactly as
         // the dialog lists them.
         t.selectLines(d, IDC_DM_INPUTS, {"F1  [Flt32] 100", "I16  [Int16] 100"});
         t.pickText(d, IDC_DM_TIMECHAN, "TIME  [Flt32] 100");
         // Picking the Int16 storage type is what makes SpecText read [Flt32 ---> Int16] instead
         // of the default Flt32 ---> Flt32.
         t.pickText(d, IDC_DM_DATATYPE, "Flt32 ---> Int16");
         t.drv.click(d, IDC_DM_RAMDISK);
     },
     "F1 I16 TIME", "[Flt32 ---> Int16]"},
    {"BRSHIS", 602, {},
     [](GenDataDlg &t, CDialog &d) {
         t.selectLines(d, IDC_DM_INPUTS, {"F1  [Flt32] 100"});
         t.pickText(d, IDC_DM_TRIGCHAN, "L1");
         t.typeIn(d, IDC_DM_BURSTS, "250");
         t.typeIn(d, IDC_DM_PRETRIG, "0.5");
         t.typeIn(d, IDC_DM_POSTTRIG, "1.5");
         // Max bursts mode with a reference value adds [MaxBurstsMode] to SpecText; 250 bursts is
         // the highest count that mode accepts, as the refused table checks with 251.
         t.drv.click(d, IDC_DM_MAXBURSTS);
         t.typeIn(d, IDC_DM_REFVALUE, "2.5");
     },
     "F1", "[Flt32 ---> Flt32] Bursts=250 [MaxBurstsMode]"},
    {"MS_PEKVAL", 621, {},
     [](GenDataDlg &t, CDialog &d) {
         t.selectLines(d, IDC_DM_INPUTS, {"F1  [Flt32] 100", "I8  [Int8] 100"});
         // The typed hysteresis appears in SpecText as Hyst=0.25.
         t.typeIn(d, IDC_DM_HYST, "0.25");
     },
     "F1 I8", "[Flt32 ---> Flt32] Hyst=0.25 [PC Card]"},
    {"MS_PVSLICE", 622, {},
     [](GenDataDlg &t, CDialog &d) {
         t.pickText(d, IDC_DM_MASTER, "F1  [Flt32] 100");
         t.selectLines(d, IDC_DM_SLAVES, {"U8  [Uns8] 100", "I32  [Int32] 100"});
         t.typeIn(d, IDC_DM_HYST, "1");
     },
     "F1 I32 U8", "[Flt32 ---> Flt32] Hyst=1 [PC Card]"},
    {"EVSLICE", 612, {},
     [](GenDataDlg &t, CDialog &d) {
         t.pickText(d, IDC_DM_MASTER, "F2  [Flt32] 100");
         t.selectLines(d, IDC_DM_SLAVES, {"F1  [Flt32] 100"});
         t.pickText(d, IDC_DM_TIMECHAN, "TIME  [Flt32] 100");
         // Toggling the initial state changes nothing in SpecText, which stays [Flt32 ---> Flt32]
         // [PC Card].
         t.drv.click(d, IDC_DM_INITSTATE);
     },
     "F2 F1 TIME", "[Flt32 ---> Flt32] [PC Card]"},
    {"MSGLOG", 611, {}, [](GenDataDlg &t, CDialog &d) { t.pickText(d, IDC_DM_MSGINPUT, "MSG"); }, "MSG",
     "[Input=MSG] [PC Card]"},
};

// Each accepted record must come back with ID Made and node NodeA, raise no message box, pass
// verify and ChkLoadX, and save to the same text after a save-and-load round trip.
TEST_F(GenDataDlg, AcceptedRecordIsTheRecordASetupLoadsBack) {
    for (const Accepted &k : kAccepted) {
        SCOPED_TRACE(k.prefix);
        drv.boxes.clear();
        _gendata *d = create(k.prefix, k.inputs);
        // An empty node makes the dialog take the first node of the list, NodeA, which the check
        // below relies on.
        d->NodeName[0] = '\0';
        drv.onDialog(k.dialog, [&](CDialog &dlg) {
            typeIn(dlg, IDC_DM_ID, "Made");
            k.fill(*this, dlg);
            drv.click(dlg, IDOK);
        });
        int r = -1;
        d = run(d, &r);
        ASSERT_EQ(r, 1);
        // Any box here means the dialog complained about entries that should be valid.
        for (const auto &b : drv.boxes)
            ADD_FAILURE() << b.caption << ": " << b.text;
        EXPECT_STREQ(d->ID, "Made");
        EXPECT_STREQ(d->NodeName, "NodeA");
        EXPECT_EQ(inputsOf(d), k.inputsAfter);
        EXPECT_STREQ(d->SpecText, k.spec);
        // The log is cleared so logText shows only what verify and ChkLoadX write.
        clearLog();
        EXPECT_EQ(verify(d, nullptr, nullptr), 1) << logText();
        EXPECT_EQ(op2(d, "ChkLoadX", 1), 1) << logText();
        EXPECT_EQ(reloaded(d), save(d));
    }
}

// The dialog edits a copy, as the caller does for a listed record; after Cancel, the original must
// save to the same text and keep its SpecText.
TEST_F(GenDataDlg, CancelLeavesTheCallersRecordAsItWas) {
    for (const Accepted &k : kAccepted) {
        SCOPED_TRACE(k.prefix);
        _gendata *original = create(k.prefix);
        // Loading a line first puts the original through the setup load path, so its saved text
        // and SpecText are taken from a loaded record.
        ASSERT_EQ(load(original, std::string("HaveTimeChan=0\n")), 1);
        const std::string before = save(original), spec = original->SpecText;
        // copyOf duplicates the struct and runs the type's Copy operation into it, so the dialog's
        // changes land on the copy only.
        _gendata *copy = copyOf(original);
        drv.onDialog(k.dialog, [&](CDialog &dlg) {
            typeIn(dlg, IDC_DM_ID, "Other");
            k.fill(*this, dlg);
            drv.click(dlg, IDCANCEL);
        });
        // On Cancel, Config returns 0 and run destroys the copy and returns null.
        EXPECT_EQ(run(copy), nullptr);
        EXPECT_EQ(save(original), before);
        EXPECT_EQ(original->SpecText, spec);
    }
}

// A refused entry: its message as the box shows it, and the dialog still open with what
// the user typed.
struct Refused {
    // The row's label, used only in the trace.
    const char *name;
    const char *prefix;
    UINT dialog;
    std::function<void(GenDataDlg &, CDialog &)> fill;
    // A zero field skips the kept-text check.
    int field;  // a field whose text must survive (0: none)
    // A null text skips all checks of the box's content; only the box count is tested.
    const char *text;
    // A null caption skips the caption and icon checks, for the refusals of fields that hold no
    // number.
    const char *caption;
    UINT icon;
};

// Fills the burst history dialog with input F1, trigger channel L1 and the three numbers as typed
// text, so each row varies only the value it refuses.
void burst(GenDataDlg &t, CDialog &d, const char *bursts, const char *pre, const char *post) {
    t.selectLines(d, IDC_DM_INPUTS, {"F1  [Flt32] 100"});
    t.pickText(d, IDC_DM_TRIGCHAN, "L1");
    t.typeIn(d, IDC_DM_BURSTS, bursts);
    t.typeIn(d, IDC_DM_PRETRIG, pre);
    t.typeIn(d, IDC_DM_POSTTRIG, post);
}

// Rows note the exact wording shown, punctuation included: the peak-valley hysteresis message ends
// in "!" and the slice one in ".". 4294967297 is 2^32 plus one and gets the same minimum-bursts
// message as 0. With pretrigger -1 and posttrigger junk, the pretrigger rule is the one reported,
// while the posttrigger text is the one that must survive.
const Refused kRefused[] = {
    {"no input", "MS_TIMHIS", 620, [](GenDataDlg &, CDialog &) {}, 0,
     "As least one Input Channel must be selected.", "QEM Message", MB_ICONINFORMATION},
    {"bad id", "MS_TIMHIS", 620,
     [](GenDataDlg &t, CDialog &d) {
         t.typeIn(d, IDC_DM_ID, "9bad");
         t.selectLines(d, IDC_DM_INPUTS, {"F1  [Flt32] 100"});
     },
     IDC_DM_ID, nullptr, nullptr, 0},
    {"taken id", "MS_TIMHIS", 620,
     [](GenDataDlg &t, CDialog &d) {
         t.typeIn(d, IDC_DM_ID, "Taken");
         t.selectLines(d, IDC_DM_INPUTS, {"F1  [Flt32] 100"});
     },
     IDC_DM_ID, "Data mode ID name has already been used.", "QEM Message", MB_ICONINFORMATION},
    {"no master", "EVSLICE", 612, [](GenDataDlg &, CDialog &) {}, 0, "Master Input Channel is not selected.",
     "QEM Message", MB_ICONINFORMATION},
    {"gate without trigger channel", "MS_PEKVAL", 621,
     [](GenDataDlg &t, CDialog &d) {
         t.selectLines(d, IDC_DM_INPUTS, {"F1  [Flt32] 100"});
         t.pickText(d, IDC_DM_TRIGOPT, "Gate");
         t.typeIn(d, IDC_DM_HYST, "0");
     },
     IDC_DM_HYST, "The trigger channel field should not be empty for trigger condition <Gate>.", "QEM Message",
     MB_ICONINFORMATION},
    {"burst set needs a trigger channel", "BRSHIS", 602,
     [](GenDataDlg &t, CDialog &d) {
         t.selectLines(d, IDC_DM_INPUTS, {"F1  [Flt32] 100"});
         t.pickText(d, IDC_DM_TRIGOPT, "When True");
     },
     0, "The trigger channel field should not be empty for trigger condition <When True>.", "QEM Message",
     MB_ICONINFORMATION},
    {"zero bursts", "BRSHIS", 602, [](GenDataDlg &t, CDialog &d) { burst(t, d, "0", "0", "1"); }, IDC_DM_BURSTS,
     "The minimum number of bursts is 1!", "QEM Message", MB_ICONINFORMATION},
    {"bursts past 32 bits", "BRSHIS", 602,
     [](GenDataDlg &t, CDialog &d) { burst(t, d, "4294967297", "0", "1"); }, IDC_DM_BURSTS,
     "The minimum number of bursts is 1!", "QEM Message", MB_ICONINFORMATION},
    {"negative bursts", "BRSHIS", 602, [](GenDataDlg &t, CDialog &d) { burst(t, d, "-3", "0", "1"); },
     IDC_DM_BURSTS, "Please enter a positive integer.", nullptr, 0},
    {"bursts with letters", "BRSHIS", 602, [](GenDataDlg &t, CDialog &d) { burst(t, d, "5abc", "0", "1"); },
     IDC_DM_BURSTS, "Please enter a positive integer.", nullptr, 0},
    {"pretrigger with more", "BRSHIS", 602, [](GenDataDlg &t, CDialog &d) { burst(t, d, "1", "1e40x", "1"); },
     IDC_DM_PRETRIG, "Please enter a number.", nullptr, 0},
    {"empty pretrigger", "BRSHIS", 602, [](GenDataDlg &t, CDialog &d) { burst(t, d, "1", "", "1"); },
     IDC_DM_PRETRIG, "Please enter a number.", nullptr, 0},
    {"lone minus pretrigger", "BRSHIS", 602, [](GenDataDlg &t, CDialog &d) { burst(t, d, "1", "-", "1"); },
     IDC_DM_PRETRIG, "Please enter a number.", nullptr, 0},
    {"negative pretrigger before posttrigger", "BRSHIS", 602,
     [](GenDataDlg &t, CDialog &d) { burst(t, d, "1", "-1", "junk"); }, IDC_DM_POSTTRIG,
     "Pretrigger time must be positive or zero!", "QEM Message", MB_ICONINFORMATION},
    {"nan posttrigger", "BRSHIS", 602, [](GenDataDlg &t, CDialog &d) { burst(t, d, "1", "0", "nan"); },
     IDC_DM_POSTTRIG, "Please enter a number.", nullptr, 0},
    {"max bursts 251", "BRSHIS", 602,
     [](GenDataDlg &t, CDialog &d) {
         burst(t, d, "251", "0", "1");
         t.drv.click(d, IDC_DM_MAXBURSTS);
         t.typeIn(d, IDC_DM_REFVALUE, "1");
     },
     IDC_DM_BURSTS, "The number of bursts is limited to 250 when using the Max Bursts Mode!", "QEM Message",
     MB_ICONINFORMATION},
    {"max bursts without reference", "BRSHIS", 602,
     [](GenDataDlg &t, CDialog &d) {
         burst(t, d, "2", "0", "1");
         t.drv.click(d, IDC_DM_MAXBURSTS);
         t.typeIn(d, IDC_DM_REFVALUE, "inf");
     },
     IDC_DM_REFVALUE, "Please enter a number.", nullptr, 0},
    {"peak valley negative hysteresis", "MS_PEKVAL", 621,
     [](GenDataDlg &t, CDialog &d) {
         t.selectLines(d, IDC_DM_INPUTS, {"F1  [Flt32] 100"});
         t.typeIn(d, IDC_DM_HYST, "-0.5");
     },
     IDC_DM_HYST, "Hysteresis level must be 0 or greater!", "QEM Message", MB_ICONINFORMATION},
    {"slice negative hysteresis", "MS_PVSLICE", 622,
     [](GenDataDlg &t, CDialog &d) {
         t.pickText(d, IDC_DM_MASTER, "F1  [Flt32] 100");
         t.typeIn(d, IDC_DM_HYST, "-0.5");
     },
     IDC_DM_HYST, "Hysteresis level must be 0 or greater.", "QEM Message", MB_ICONINFORMATION},
    {"no message input", "MSGLOG", 611, [](GenDataDlg &, CDialog &) {}, 0,
     "As least one Input Channel must be selected.", "QEM Message", MB_ICONINFORMATION},
};

TEST_F(GenDataDlg, RefusedEntryShowsItsMessageAndKeepsTheDialog) {
    // A data mode of the setup holds the ID "Taken".
    char takenId[] = "Taken";
    // The setup's data ID list holds Taken for the taken-id row; it is emptied again at the end of
    // the test.
    char *dataIds[] = {takenId};
    g_->DataIDs = dataIds;
    g_->NumData = 1;
    for (const Refused &k : kRefused) {
        SCOPED_TRACE(k.name);
        _gendata *d = create(k.prefix);
        std::string kept, typed;
        drv.onDialog(k.dialog, [&](CDialog &dlg) {
            // The test reduces to field != IDC_DM_ID: the ID gets New except in the rows that type
            // their own ID.
            if (k.field == 0 || k.field != IDC_DM_ID)
                typeIn(dlg, IDC_DM_ID, "New");
            k.fill(*this, dlg);
            // The field's text is read before OK and again after the refusal; equal values show
            // the refusal left the user's text in place.
            typed = k.field != 0 ? text(dlg, k.field) : "";
            // Boxes raised while filling are dropped so only the box from OK is counted, and it is
            // answered with OK.
            drv.boxes.clear();
            drv.answerBox(IDOK);
            drv.click(dlg, IDOK);
            kept = k.field != 0 ? text(dlg, k.field) : "";
            // The dialog is still open after a refusal, so Cancel closes it and run returns null.
            drv.click(dlg, IDCANCEL);
        });
        EXPECT_EQ(run(d), nullptr);
        EXPECT_EQ(kept, typed);
        // Each refusal shows exactly one box.
        ASSERT_EQ(drv.boxes.size(), 1u);
        if (k.text != nullptr) {
            EXPECT_EQ(drv.boxes[0].text, k.text);
            // The framework's refusal of a field that holds no number carries the
            // program's caption; the caption column names none for it.
            if (k.caption != nullptr) {
                EXPECT_EQ(drv.boxes[0].caption, k.caption);
                EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, k.icon);
            }
        }
    }
    g_->DataIDs = nullptr;
    g_->NumData = 0;
}

// A node name missing from the node list makes Config show an error box and return 0 before the
// dialog's script can run.
TEST_F(GenDataDlg, NodeOutsideTheNodeListClosesTheDialog) {
    _gendata *d = create("MS_TIMHIS", {"F1"});
    snprintf(d->NodeName, sizeof d->NodeName, "%s", "Gone");
    drv.answerBox(IDOK);
    drv.onDialog(620, [&](CDialog &) { ADD_FAILURE() << "the dialog ran its script"; });
    int r = -1;
    EXPECT_EQ(run(d, &r), nullptr);
    EXPECT_EQ(r, 0);
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text, "Data Mode has a Node Name that is not in the node list!");
    EXPECT_EQ(drv.boxes[0].caption, "Qem Development Error");
    EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
}

// The input list offers NodeA's channels in setup order, leaving out TIME and the message channel,
// then the unknown Gone last; F1 given twice is selected once, so the count is 2: F1 and Gone,
// with TIME taken as the time channel.
TEST_F(GenDataDlg, ListsOfferTheNodesChannelsAndKeepTheRecordsInputs) {
    // An input no longer in the setup stays selected as its bare ID; a doubled one is
    // selected once, with message 43.
    _gendata *d = create("MS_TIMHIS", {"F1", "Gone", "F1", "TIME"});
    d->HaveTimeChan = 1;
    drv.answerBox(IDOK);
    std::vector<std::string> inputs, chosen, triggers, times;
    std::string count, time;
    drv.onDialog(620, [&](CDialog &dlg) {
        inputs = rows(dlg, IDC_DM_INPUTS);
        chosen = selected(dlg, IDC_DM_INPUTS);
        triggers = rows(dlg, IDC_DM_TRIGCHAN);
        times = rows(dlg, IDC_DM_TIMECHAN);
        count = text(dlg, IDC_DM_COUNT);
        time = text(dlg, IDC_DM_TIMECHAN);
        drv.click(dlg, IDCANCEL);
    });
    run(d);
    // Every non-message channel of NodeA, not the time channel, nor NodeB's.
    const std::vector<std::string> expect = {
        "F1  [Flt32] 100", "F2  [Flt32] 100", "F200  [Flt32] 200", "FZ  [Flt32] 100", "L1  [Uns8] 100",
        "L200  [Uns8] 200", "I8  [Int8] 100",  "I16  [Int16] 100",  "I32  [Int32] 100", "U8  [Uns8] 100",
        "U32  [Uns32] 100", "L25  [Uns8] 25.6", "L12  [Uns8] 12.8", "SC1  [Flt32] 100", "Gone"};
    EXPECT_EQ(inputs, expect);
    EXPECT_EQ(chosen, (std::vector<std::string>{"F1  [Flt32] 100", "Gone"}));
    EXPECT_EQ(count, "2");
    // The time channel list starts with (None), which clears the time channel when picked.
    EXPECT_EQ(times, (std::vector<std::string>{"(None)", "TIME  [Flt32] 100"}));
    EXPECT_EQ(time, "TIME  [Flt32] 100");
    // Trigger channels are sorted before comparing, so only the set of NodeA's logical channels is
    // checked, not their order.
    std::vector<std::string> sortedTriggers = triggers;
    std::sort(sortedTriggers.begin(), sortedTriggers.end());
    EXPECT_EQ(sortedTriggers, (std::vector<std::string>{"L1", "L12", "L200", "L25"}));
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text, "1 duplicated channel(s) deleted from the list!");
}

// The record's node is read inside the script while the dialog is open, showing the first node is
// written into the record when the dialog opens, not on OK.
TEST_F(GenDataDlg, EmptyNodeTakesTheFirstNodeAtOnce) {
    _gendata *d = create("MS_TIMHIS");
    d->NodeName[0] = '\0';
    std::string shown, inItem;
    drv.onDialog(620, [&](CDialog &dlg) {
        shown = text(dlg, IDC_DM_NODE);
        inItem = d->NodeName;
        drv.click(dlg, IDCANCEL);
    });
    run(d);
    EXPECT_EQ(shown, "NodeA");
    EXPECT_EQ(inItem, "NodeA");
}

// Picking NodeB empties the record's inputs and trigger channel at once, read before Cancel, and
// refills both lists with NodeB's channels only.
TEST_F(GenDataDlg, NodeChangeEmptiesInputsAndTriggerChannel) {
    _gendata *d = create("MS_PEKVAL", {"F1"});
    d->TrigCond = 1;
    snprintf(d->TrigChan, sizeof d->TrigChan, "%s", "L1");
    std::vector<std::string> inputs, triggers;
    int numInputs = -1;
    std::string trig;
    drv.onDialog(621, [&](CDialog &dlg) {
        pickText(dlg, IDC_DM_NODE, "NodeB");
        numInputs = d->NumInputs;
        trig = d->TrigChan;
        inputs = rows(dlg, IDC_DM_INPUTS);
        triggers = rows(dlg, IDC_DM_TRIGCHAN);
        drv.click(dlg, IDCANCEL);
    });
    run(d);
    EXPECT_EQ(numInputs, 0);
    EXPECT_EQ(trig, "");
    EXPECT_EQ(inputs, (std::vector<std::string>{"FB  [Flt32] 100"}));
    EXPECT_EQ(triggers, (std::vector<std::string>{"LB"}));
}

// The trigger channel box is disabled under Always On and enabled under Gate; returning to Always
// On and pressing OK stores TrigCond 0, Always On's index in RC_StdTrigCond, with no trigger
// channel.
TEST_F(GenDataDlg, TriggerChannelFollowsTheTriggerOption) {
    _gendata *d = create("MS_TIMHIS");
    bool before = true, afterGate = false;
    drv.onDialog(620, [&](CDialog &dlg) {
        before = drv.enabled(dlg.GetDlgItem(IDC_DM_TRIGCHAN)->m_hWnd);
        pickText(dlg, IDC_DM_TRIGOPT, "Gate");
        afterGate = drv.enabled(dlg.GetDlgItem(IDC_DM_TRIGCHAN)->m_hWnd);
        pickText(dlg, IDC_DM_TRIGOPT, "Always On");
        typeIn(dlg, IDC_DM_ID, "T1");
        selectLines(dlg, IDC_DM_INPUTS, {"F1  [Flt32] 100"});
        drv.click(dlg, IDOK);
    });
    ASSERT_NE(run(d), nullptr);
    EXPECT_FALSE(before);
    EXPECT_TRUE(afterGate);
    EXPECT_EQ(d->TrigCond, 0);
    EXPECT_STREQ(d->TrigChan, "");
}

// The limit of 256 counts master, slaves and the time channel together: 255 slaves plus the master
// make 256 and pass, 256 plus the master make 257 and fail; with time, 254 plus 2 pass and 255
// plus 2 fail.
TEST_F(GenDataDlg, SlaveCountLimitCountsTheMasterAndTheTimeChannel) {
    // C0 to C259 give enough channels on NodeA to select past the limit.
    addChannels(260);
    struct Case {
        int slaves;
        bool time;
        bool accepted;
    };
    const Case cases[] = {{255, false, true}, {256, false, false}, {254, true, true}, {255, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.slaves) + (c.time ? " with time" : ""));
        _gendata *d = create("EVSLICE");
        d->MaxInputs = 256;
        drv.boxes.clear();
        drv.onDialog(612, [&](CDialog &dlg) {
            typeIn(dlg, IDC_DM_ID, "Big");
            pickText(dlg, IDC_DM_MASTER, "F1  [Flt32] 100");
            std::vector<std::string> lines;
            for (int i = 0; i < c.slaves; ++i)
                lines.push_back("C" + std::to_string(i) + "  [Flt32] 100");
            selectLines(dlg, IDC_DM_SLAVES, lines);
            if (c.time)
                pickText(dlg, IDC_DM_TIMECHAN, "TIME  [Flt32] 100");
            // The box is answered only where a refusal is expected; after one, the dialog stays
            // open and is cancelled.
            if (!c.accepted)
                drv.answerBox(IDOK);
            drv.click(dlg, IDOK);
            if (!drv.boxes.empty())
                drv.click(dlg, IDCANCEL);
        });
        _gendata *kept = run(d);
        EXPECT_EQ(kept != nullptr, c.accepted);
        if (kept != nullptr) {
            // Worked case: 254 slaves with time give 254 plus the master plus TIME, 256 inputs.
            EXPECT_EQ(kept->NumInputs, c.slaves + 1 + (c.time ? 1 : 0));
            EXPECT_EQ(kept->HaveTimeChan, c.time ? 1 : 0);
        } else {
            ASSERT_FALSE(drv.boxes.empty());
            EXPECT_EQ(drv.boxes[0].text,
                      "The number of selected Input Channels exceeds the limit of 256 for this data mode.");
        }
    }
}

// Picking (None) clears HaveTimeChan and removes TIME from the inputs, leaving only F1.
TEST_F(GenDataDlg, TimeChannelNoneClearsTheFlag) {
    _gendata *d = create("MS_TIMHIS", {"F1", "TIME"});
    d->HaveTimeChan = 1;
    drv.onDialog(620, [&](CDialog &dlg) {
        typeIn(dlg, IDC_DM_ID, "T2");
        pickText(dlg, IDC_DM_TIMECHAN, "(None)");
        drv.click(dlg, IDOK);
    });
    ASSERT_NE(run(d), nullptr);
    EXPECT_EQ(d->HaveTimeChan, 0);
    EXPECT_EQ(inputsOf(d), "F1");
}

// A master also chosen as slave only raises a warning; the record is still accepted.
TEST_F(GenDataDlg, MasterAlsoSlaveOnlyInforms) {
    _gendata *d = create("EVSLICE");
    drv.onDialog(612, [&](CDialog &dlg) {
        typeIn(dlg, IDC_DM_ID, "E1");
        pickText(dlg, IDC_DM_MASTER, "F1  [Flt32] 100");
        selectLines(dlg, IDC_DM_SLAVES, {"F1  [Flt32] 100"});
        drv.answerBox(IDOK);
        drv.click(dlg, IDOK);
    });
    ASSERT_NE(run(d), nullptr);
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text, "The Input Channel <F1> is designated as both a Master and a Slave.");
    EXPECT_EQ(drv.boxes[0].caption, "QEM Warning");
}

// With PCMStorage 0 the DRAM buffer box starts disabled; choosing the PC card enables and checks
// it. Max bursts mode shows the stored reference 7.5 while on; switched off again before OK, the
// reference is stored as 0. After choosing the RAM disk, PCMStorage and PCMDirectMode both read 0.
TEST_F(GenDataDlg, BurstHistoryStorageAndMaxBurstsControls) {
    _gendata *d = create("BRSHIS", {"F1"});
    snprintf(d->TrigChan, sizeof d->TrigChan, "%s", "L1");
    auto *p = static_cast<_brshis *>(d->Params);
    p->Brst = 3;
    p->MaxBurstsRefValue = 7.5f;
    p->PCMStorage = 0;
    bool dramBefore = true, dramAfterPc = false, refEnabled = false;
    int dramChecked = 0;
    std::string ref;
    drv.onDialog(602, [&](CDialog &dlg) {
        dramBefore = drv.enabled(dlg.GetDlgItem(IDC_DM_DRAMBUF)->m_hWnd);
        drv.click(dlg, IDC_DM_PCCARD);
        dramAfterPc = drv.enabled(dlg.GetDlgItem(IDC_DM_DRAMBUF)->m_hWnd);
        dramChecked = drv.check(dlg.GetDlgItem(IDC_DM_DRAMBUF)->m_hWnd);
        drv.click(dlg, IDC_DM_MAXBURSTS);
        refEnabled = drv.enabled(dlg.GetDlgItem(IDC_DM_REFVALUE)->m_hWnd);
        ref = text(dlg, IDC_DM_REFVALUE);
        drv.click(dlg, IDC_DM_MAXBURSTS);
        drv.click(dlg, IDC_DM_RAMDISK);
        typeIn(dlg, IDC_DM_ID, "B1");
        drv.click(dlg, IDOK);
    });
    ASSERT_NE(run(d), nullptr);
    EXPECT_FALSE(dramBefore);
    EXPECT_TRUE(dramAfterPc);
    EXPECT_EQ(dramChecked, BST_CHECKED);
    EXPECT_TRUE(refEnabled);
    EXPECT_EQ(ref, "7.5");
    EXPECT_EQ(p->MaxBurstsMode, 0);
    EXPECT_EQ(p->MaxBurstsRefValue, 0.0f);
    EXPECT_EQ(p->PCMStorage, 0);
    EXPECT_EQ(p->PCMDirectMode, 0);
}

// For storage 0 and 1 alike, the PC card button is disabled and OK keeps the record's storage
// value unchanged.
TEST_F(GenDataDlg, MessageLoggerKeepsItsStorage) {
    for (int storage : {0, 1}) {
        _gendata *d = create("MSGLOG", {"MSG"});
        static_cast<_msglog *>(d->Params)->PCMStorage = storage;
        bool pcEnabled = true;
        drv.onDialog(611, [&](CDialog &dlg) {
            pcEnabled = drv.enabled(dlg.GetDlgItem(IDC_DM_PCCARD)->m_hWnd);
            typeIn(dlg, IDC_DM_ID, "M1");
            drv.click(dlg, IDOK);
        });
        ASSERT_NE(run(d), nullptr);
        EXPECT_FALSE(pcEnabled);
        EXPECT_EQ(static_cast<_msglog *>(d->Params)->PCMStorage, storage);
    }
}

// The fixture gives logical channels the unit state and others V. Mixed units, F1 in V with L1 in
// state, give Units = ?, as do no inputs; for the slice record with L1 listed first the label
// reads state even though F1 is in V.
TEST_F(GenDataDlg, HysteresisLabelNamesTheInputsUnits) {
    struct Case {
        const char *prefix;
        UINT dialog;
        std::vector<std::string> inputs;
        const char *label;
    };
    const Case cases[] = {
        {"MS_PEKVAL", 621, {"F1", "F2"}, "Hysteresis (V):"},
        {"MS_PEKVAL", 621, {"F1", "L1"}, "Hysteresis (Units = ?):"},
        {"MS_PVSLICE", 622, {"L1", "F1"}, "Hysteresis (state):"},
        {"MS_PVSLICE", 622, {}, "Hysteresis (Units = ?):"},
    };
    for (const Case &c : cases) {
        _gendata *d = create(c.prefix, c.inputs);
        std::string label;
        drv.onDialog(c.dialog, [&](CDialog &dlg) {
            label = text(dlg, IDC_DM_HYSTLABEL);
            drv.click(dlg, IDCANCEL);
        });
        run(d);
        // Boxes raised by one case are dropped so they cannot count in the next.
        drv.boxes.clear();
        EXPECT_EQ(label, c.label) << c.prefix;
    }
}

TEST_F(GenDataDlg, HelpOpensTheTypesPageOrSaysItCannot) {
    char dir[] = "/tmp/datuihelpXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string helpFile = std::string(dir) + "/QemMS.hlp";
    // The .hlp path itself holds no file; only the pages under QemMS.help exist.
    app.m_pszHelpFilePath = helpFile.c_str();
    struct Case {
        const char *prefix;
        UINT dialog;
        DWORD context;
    };
    for (const Case &k : {Case{"MS_TIMHIS", 620, 2048}, Case{"BRSHIS", 602, 2049}, Case{"MS_PEKVAL", 621, 2050},
                          Case{"MS_PVSLICE", 622, 2051}, Case{"MSGLOG", 611, 2057}, Case{"EVSLICE", 612, 2058}}) {
        SCOPED_TRACE(k.prefix);
        // Creating the directory again on later rounds changes nothing.
        std::filesystem::create_directories(std::string(dir) + "/QemMS.help");
        std::ofstream(std::string(dir) + "/QemMS.help/" + std::to_string(k.context) + ".html") << "help";
        drv.onDialog(k.dialog, [&](CDialog &d) {
            drv.click(d, IDC_DM_HELP);
            drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(run(create(k.prefix)), nullptr);
        ASSERT_FALSE(drv.helpPages.empty());
        EXPECT_NE(drv.helpPages.back().find("/" + std::to_string(k.context) + ".html"), std::string::npos);
    }
    // A page found for every type means no box was raised in the loop.
    EXPECT_TRUE(drv.boxes.empty());
    std::filesystem::remove_all(dir);
    drv.onDialog(602, [&](CDialog &d) {
        drv.answerBox(IDOK);
        drv.click(d, IDC_DM_HELP);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(run(create("BRSHIS")), nullptr);
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text, "Could not find help file.");
    EXPECT_EQ(drv.boxes[0].caption, "Qem Message");
    EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONEXCLAMATION));
    // The path is cleared because helpFile, the string it points into, ends with this test.
    app.m_pszHelpFilePath = nullptr;
}

// DataUiInstall fills the RC_ tables by splitting option names; each table must yield exactly
// these names in order.
TEST_F(GenDataDlg, NumberedTableSplitsTheOptionNames) {
    struct Case {
        char **names;
        int count;
        std::vector<std::string> expect;
    };
    const Case cases[] = {
        {RC_FloatStoreType, 3, {"Flt32 ---> Flt32", "Flt32 ---> Int16", "Flt32 ---> Int8"}},
        {RC_HistMode, 3, {"Range-Mean", "Range Only", "To-From"}},
        {RC_StdTrigCond, 4, {"Always On", "Gate", "One Shot", "Trigger"}},
        {RC_BrsTrigCond, 2, {"When True", "On False-True Edge"}},
        {RC_BinType, 2, {"Evenly Divided", "User Defined"}},
        {RC_BWOMode, 5, {"Normal-Unlatched", "Invert-Unlatched", "Normal-Latched", "Invert-Latched", "Toggle-Latched"}},
        {RC_BWOModeAbbr, 5, {"N-U", "I-U", "N-L", "I-L", "T-L"}},
        {RC_BWOState, 2, {"Lo", "Hi"}},
        {RC_BWOPowerAbbr, 2, {"5V", "12V"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> got;
        // A null entry appears as (null), so a missing name fails the comparison instead of
        // crashing it.
        for (int i = 0; i < c.count; ++i)
            got.push_back(c.names[i] != nullptr ? c.names[i] : "(null)");
        EXPECT_EQ(got, c.expect);
    }
    // Installing again (the messages reloaded) splits anew, not the split text.
    ASSERT_EQ(datatest::Host::function<int (*)()>("DataUiInstall")(), 1);
    EXPECT_STREQ(RC_BWOMode[4], "Toggle-Latched");
    EXPECT_STREQ(RC_BinType[1], "User Defined");
}

}  // namespace gendatadlg_test
