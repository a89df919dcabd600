// Reference shunt checks: the block as the device and a data set keep it (hostile ones
// refused before anything is read), the grouping by board position, the report's
// deviations, and the view of a stored block with its details and its text file.
#include <gtest/gtest.h>

#include <math.h>

#include <array>
#include <fstream>
#include <sstream>

#include "mainui_fixture.h"
#include "refshunt.h"
#include "qem_xdcrrecs.h"
#include "testcmd.h"
#include "transducerchecks.h"

namespace refshunt_test {

using namespace mainuitest;
using refshunt::Record;

// Covers the reference shunt block: a 2-byte count followed by 120-byte records, each with an ID,
// units, a nominal resistance and up to ten checks of run number, span and validity. record() and
// block() build those bytes by hand. ParseBlock must refuse malformed blocks whole, and WriteBlock
// must change only the fields it owns. GroupByPosition, ReportRow and Deviation are then checked
// as pure functions. The rest drives CDlgRefShuntReport through the UI driver, both as a viewer of
// a stored block and as a live check through the FakeDevice's TransducerChecks extension, where
// the dialog handlers must be registered and their boxes answered before the modal call.
enum : int {
    IDC_HEADING = 6004,
    IDC_SAVE = 6126,
    IDC_RUN = 6541,
    IDC_ROWS = 6542,
    IDC_MOREINFO = 6543,
    IDC_STORED = 6544,
    IDC_LAST = 6545,
    IDC_DETAILS = 6546,
    IDC_RESIST = 6547,
    IDC_ID = 6548,
};

// One stored check: run is the run number it preceded, span the measured shunt span, valid 0 for a
// suspect reading.
struct Check {
    int16_t run;
    float span;
    int16_t valid;
};

// One record of 120 bytes; bytes 78-79 carry a mark the desktop must keep.
std::string record(const std::string &id, const std::string &units, float resist, const std::vector<Check> &checks,
                   uint16_t mark = 0xBEEF) {
    // Zero-filled, so an ID of up to 12 characters and units of up to 18 characters are each
    // followed by a NUL inside their fields (0-12 and 13-31).
    std::string e(120, '\0');
    e.replace(0, id.size(), id);
    e.replace(13, units.size(), units);
    uint8_t f[4];
    qemmain::putLEF32(f, resist);
    // Nominal shunt resistance as a little-endian float at bytes 32-35.
    e.replace(32, 4, reinterpret_cast<char *>(f), 4);
    // Only the low byte of the 16-bit check count at 36-37 is written; byte 37 stays zero.
    e[36] = static_cast<char>(checks.size());
    for (size_t k = 0; k < checks.size(); ++k) {
        // Runs sit at 38+2k, valid flags at 58+2k and spans at 80+4k, so check k=9 uses bytes 56,
        // 76 and 116-119, and the tenth span ends exactly at byte 120.
        e[38 + 2 * k] = static_cast<char>(checks[k].run);
        e[58 + 2 * k] = static_cast<char>(checks[k].valid);
        qemmain::putLEF32(f, checks[k].span);
        e.replace(80 + 4 * k, 4, reinterpret_cast<char *>(f), 4);
    }
    // The mark fills the two bytes between the last valid flag (76-77) and the first span (80) in
    // little-endian order, so 0xBEEF is stored as EF BE.
    e[78] = static_cast<char>(mark & 0xff);
    e[79] = static_cast<char>(mark >> 8);
    return e;
}

// count: the count word written, when it is not to be the records' number.
constexpr int kOwnCount = -100000;
std::vector<uint8_t> block(const std::vector<std::string> &records, int count = kOwnCount) {
    // The count is truncated to 16 bits, so -2 is written as FE FF and 0x7fff as FF 7F; the
    // records follow it unchanged.
    const uint16_t n = static_cast<uint16_t>(count != kOwnCount ? count : static_cast<int>(records.size()));
    std::string b;
    b += static_cast<char>(n & 0xff);
    b += static_cast<char>(n >> 8);
    for (const auto &r : records)
        b += r;
    return std::vector<uint8_t>(b.begin(), b.end());
}

TEST(RefShuntBlock, HostileBlocksAreRefusedBeforeAnyRecordIsRead) {
    // A valid record that each variant below breaks in a single field.
    const std::string good = record("LL1", "ue", 100, {{1, 20, 1}});
    std::string noIdEnd = good, noUnitsEnd = good, eleven = good, negative = good;
    // Thirteen non-NUL bytes leave the ID field with no terminator.
    noIdEnd.replace(0, 13, std::string(13, 'X'));
    noUnitsEnd.replace(13, 19, std::string(19, 'u'));
    eleven[36] = 11;
    // Check count bytes FF FF, read as the 16-bit value -1.
    negative[36] = static_cast<char>(0xff), negative[37] = static_cast<char>(0xff);
    const std::vector<uint8_t> whole = block({good});
    // One byte short of a complete record.
    const std::vector<uint8_t> cut(whole.begin(), whole.end() - 1);
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        bool ok;
        size_t records;
    } cases[] = {
        {"one record", block({good}), true, 1},
        {"no records", block({}), true, 0},
        {"too short for a count", {7}, false, 0},
        {"a count past the bytes", block({good}, 2), false, 0},
        {"a negative count", block({good}, -2), false, 0},
        {"the largest count", block({good}, 0x7fff), false, 0},
        {"an ID without its end", block({noIdEnd}), false, 0},
        {"units without their end", block({noUnitsEnd}), false, 0},
        {"eleven checks", block({eleven}), false, 0},
        {"a negative check count", block({negative}), false, 0},
        {"a record cut short", cut, false, 0},
    };
    // A refused block must also leave the output vector empty, whatever it had managed to read.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Record> records;
        EXPECT_EQ(refshunt::ParseBlock(c.bytes, &records), c.ok);
        EXPECT_EQ(records.size(), c.records);
    }
    // Written back, a record changes only in what the desktop keeps; bytes 78-79 stay.
    std::vector<uint8_t> b = block({good, record("LL2", "mV/V", 59.88f, {{1, 3, 1}, {2, 4, 0}}, 0x1234)});
    std::vector<Record> records;
    ASSERT_TRUE(refshunt::ParseBlock(b, &records));
    EXPECT_EQ(records[1].id, "LL2");
    EXPECT_EQ(records[1].units, "mV/V");
    const std::vector<uint8_t> before = b;
    // Writing unchanged records must reproduce the original bytes exactly.
    refshunt::WriteBlock(records, &b);
    EXPECT_EQ(b, before);
    records[1].spans[1] = 5;
    // The second span of record 1 lives at 2 (count) + 120 (record 0) + 80 + 4, which is byte 206.
    refshunt::WriteBlock(records, &b);
    EXPECT_EQ(b[2 + 120 + 78], 0x34);
    EXPECT_EQ(b[2 + 120 + 79], 0x12);
    EXPECT_EQ(qemmain::getLEF32(b.data() + 2 + 120 + 84), 5.0f);
}

// The first list gives each channel's board and the second the board order; group i holds every
// board's i-th channel in board order.
TEST(RefShuntBlock, GroupsByPositionOnTheBoard) {
    // Three boards with 2, 3 and 1 shunted channels, listed board by board.
    EXPECT_EQ(refshunt::GroupByPosition({"LL1", "LL1", "LL2", "LL2", "LL2", "LL3"}, {"LL1", "LL2", "LL3"}),
              (std::vector<std::vector<int>>{{0, 2, 5}, {1, 3}, {4}}));
    // Channels in another order than their boards: the board order leads.
    EXPECT_EQ(refshunt::GroupByPosition({"LL2", "LL1", "LL2"}, {"LL1", "LL2"}),
              (std::vector<std::vector<int>>{{1, 0}, {2}}));
    // No channels and no boards give no groups.
    EXPECT_TRUE(refshunt::GroupByPosition({}, {}).empty());
}

TEST(RefShuntBlock, RowsAndDeviations) {
    // Builds a Record directly, skipping ParseBlock, so ReportRow and Deviation are tested on
    // their own.
    auto rec = [](std::vector<Check> checks) {
        Record r;
        r.id = "LL1", r.units = "ue";
        r.count = static_cast<int16_t>(checks.size());
        for (size_t k = 0; k < checks.size(); ++k)
            r.runs[k] = checks[k].run, r.spans[k] = checks[k].span, r.valid[k] = checks[k].valid;
        return r;
    };
    struct Case {
        const char *name;
        Record r;
        const char *row;
        double deviation;
    } cases[] = {
        {"three checks", rec({{1, 100, 1}, {2, 101, 1}, {3, 99, 1}}), "LL1\t99\t2\tue", 2.0202020},
        {"one suspect check", rec({{1, 20, 0}}), "LL1\t20-?\tn/a\tue", -1},
        {"no check", rec({}), "LL1\tn/a\tn/a\tue", -1},
        {"all zero", rec({{1, 0, 1}, {2, 0, 1}}), "LL1\t0\t0\tue", 0},
        {"smallest zero", rec({{1, 0, 1}, {2, 5, 1}}), "LL1\t5\t5\tue", 1e10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refshunt::ReportRow(c.r), c.row);
        EXPECT_NEAR(refshunt::Deviation(c.r), c.deviation, 1e-5);
    }
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The data set's view is reached from its keyword options; the test calls it directly.
class ViewDoc : public WinDoc {
public:
    using QemMainWin::RunRefShuntChecks;
    using QemMainWin::ShowRefShuntBlock;
};
using RefShuntView = MainUiTestOf<ViewDoc>;

TEST_F(RefShuntView, AStoredBlockWithItsDetailsAndTextFile) {
    // The data directory becomes the save dialog's starting folder, which fileCalls[0].initialDir
    // confirms below.
    snprintf(SharedGlobal.Paths[QEM_PATH_DATADIR], QEM_PATH_LEN, "%s", in->dir().c_str());
    const std::vector<uint8_t> b = block({record("LL1", "ue", 100, {{1, 100, 1}, {2, 101, 1}, {3, 99, 1}}),
                                          record("LL2", "mV", 59.88f, {{1, 20, 1}, {2, 21, 1}, {3, 20.5f, 0}})});
    std::vector<std::string> rows, details;
    std::string stored, last, id, resist;
    bool run = true, save = false, more = false;
    // The handler reads the report's state first, then registers the details handler before
    // clicking More Info, chooses the save path before clicking Save, and finally cancels.
    drv.onDialog(CDlgRefShuntReport::IDD, [&](CDialog &d) {
        rows = drv.items(d.GetDlgItem(IDC_ROWS)->m_hWnd);
        stored = text(d, IDC_STORED), last = text(d, IDC_LAST);
        run = enabled(d, IDC_RUN), save = enabled(d, IDC_SAVE), more = enabled(d, IDC_MOREINFO);
        EXPECT_EQ(drv.items(d.GetDlgItem(IDC_HEADING)->m_hWnd),
                  std::vector<std::string>{"Channel ID\tLast Check\tMax Deviation\tUnits"});
        drv.onDialog(CDlgRefShuntDetails::IDD, [&](CDialog &m) {
            details = drv.items(m.GetDlgItem(IDC_DETAILS)->m_hWnd);
            id = text(m, IDC_ID), resist = text(m, IDC_RESIST);
            drv.click(m, IDOK);
        });
        drv.click(d, IDC_MOREINFO);
        drv.chooseFile(in->path("shunts.txt"));
        drv.click(d, IDC_SAVE);
        drv.click(d, IDCANCEL);
    });
    // Answers the worst-deviation box that the report raises when it opens.
    drv.answerBox(IDOK);
    // Viewing a stored block returns 1, and the run button stays disabled, so no check can be
    // started from this view.
    EXPECT_EQ(doc->ShowRefShuntBlock(b), 1);
    EXPECT_EQ(rows, (std::vector<std::string>{"LL1\t99\t2\tue", "LL2\t20.5-?\t1\tmV"}));
    // The stored count is the records' check count, 3 here, against a maximum of 10.
    EXPECT_EQ(stored, "Reference Shunt Checks Stored = 3  (Max = 10)");
    // The last check line names the run number of the last stored check.
    EXPECT_EQ(last, "Last Check Made before Run Number 3");
    EXPECT_FALSE(run);
    EXPECT_TRUE(save);
    EXPECT_TRUE(more);
    // LL2's 1 / 20 = 5 % is the worst; its row was chosen for the details.
    ASSERT_EQ(boxTexts().size(), 1u);
    EXPECT_EQ(boxTexts()[0],
              "The worst case run to run Reference Shunt Check deviation across all channels is 5% for channel <LL2>.");
    EXPECT_EQ(id, "ID = LL2 [mV]");
    EXPECT_EQ(resist, "Nominal Shunt Resistance = 59.88 KOhms");
    EXPECT_EQ(details, (std::vector<std::string>{"1\t20", "2\t21", "3\t20.5-?"}));
    ASSERT_EQ(drv.fileCalls.size(), 1u);
    EXPECT_EQ(drv.fileCalls[0].title, "Save Reference Shunt Info Text File As");
    EXPECT_EQ(drv.fileCalls[0].initialDir, in->dir());
    // The text file has a [Main] section with the channel and check counts, the run numbers from
    // the first record, and one [ChanItem_n] section per record listing every span and validity
    // flag.
    EXPECT_EQ(readFile(in->path("shunts.txt")),
              "[Main]\nNumRefShuntChannels=2\nNumRefShuntChecks=3\n\n"
              "[ChecksMadeBefore]\nRunNum_1=1\nRunNum_2=2\nRunNum_3=3\n\n"
              "[ChanItem_1]\nID=LL1\nUnits=ue\nShuntResist=100\nShuntSpan_1=100\nShuntSpan_2=101\nShuntSpan_3=99\n"
              "ValidShunt_1=1\nValidShunt_2=1\nValidShunt_3=1\n\n"
              "[ChanItem_2]\nID=LL2\nUnits=mV\nShuntResist=59.88\nShuntSpan_1=20\nShuntSpan_2=21\nShuntSpan_3=20.5\n"
              "ValidShunt_1=1\nValidShunt_2=1\nValidShunt_3=0\n");
}

TEST_F(RefShuntView, HostileBlockIsRefused) {
    // A check count of 11 exceeds the maximum of 10, so the view refuses the block and returns 0
    // after one internal-error box.
    std::string bad = record("LL1", "ue", 100, {});
    bad[36] = 11;
    drv.answerBox(IDOK);
    EXPECT_EQ(doc->ShowRefShuntBlock(block({bad})), 0);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Qem internal error : DoRefShunt xdcr channels!"});
}

}  // namespace refshunt_test

namespace refshunt_test {

using vesk::testing::DeviceModel;
using vesk::testing::FakeDevice;
using vesk::testing::TransducerChecks;

// Every wait message text seen while the hook is installed, in order.
std::vector<std::string> g_waits;
int recordWait(void **, const char *text) {
    // A null text is recorded as an empty string; returning 1 lets the wait continue.
    g_waits.push_back(plain(text != nullptr ? text : ""));
    return 1;
}

// Low-level channels with a reference shunt, made as the channel list holds them.
struct ShuntChannels {
    struct Spec {
        const char *id, *conn;
        bool proportional;
        float slope;
    };
    // The vectors are sized before any pointer into them is taken: slots, the _genchan records,
    // the list and the card device set all hold addresses of elements, which resizing would
    // invalidate.
    explicit ShuntChannels(const std::vector<Spec> &specs)
        : ids(specs.size()), slots(specs.size()), recs(specs.size()), xdcrs(specs.size()) {
        for (size_t i = 0; i < specs.size(); ++i) {
            // IDs are cut to 12 characters plus the terminator, the size of each array.
            snprintf(ids[i].data(), 13, "%s", specs[i].id);
            slots[i] = ids[i].data();
            _genchan &c = recs[i];
            // Each channel has exactly one ID, and all channels share the fixture's prefix buffer,
            // which must outlive the list.
            c.NumIDs = 1, c.IDs = &slots[i], c.Prefix = prefix, c.XdcrRec = &xdcrs[i];
            snprintf(c.ConnID, sizeof c.ConnID, "%s", specs[i].conn);
            snprintf(c.Units, sizeof c.Units, "ue");
            xdcrs[i].Gen.CalSlope = specs[i].slope;
            xdcrs[i].Excitation = 10.0f;
            xdcrs[i].ExcitProportional = specs[i].proportional ? 1 : 0;
            xdcrs[i].RefShuntIdx = 1;
            // Only the second channel gets shunt target 1; the first test below shows it as -1 in
            // its request.
            xdcrs[i].ShuntTarget = i == 1 ? 1 : 0;
            ptrs.push_back(&c);
            PtrListAdd(&list, &c);
        }
        // Builds the per-board device lists from the channel list; the destructor frees them
        // before destroying the list.
        CreateCardDevLists(list, &set);
    }
    ~ShuntChannels() {
        FreeCardDevLists(&set);
        PtrListDest(&list);
    }
    char prefix[16] = "XDMS_LOLEV";
    std::vector<std::array<char, 13>> ids;
    std::vector<char *> slots;
    std::vector<_genchan> recs;
    std::vector<_lolevxdcr> xdcrs;
    std::vector<_genchan *> ptrs;
    _ptrList *list = nullptr;
    TSpeKIVCardDevSet set{};
};

class RefShuntCheck : public MainUiTestOf<ViewDoc> {
protected:
    // Device memory offset where the report writes the block back; memory() reads from there.
    static constexpr uint32_t kOffset = 2000;
    void SetUp() override {
        MainUiTestOf<ViewDoc>::SetUp();
        // The extension is installed before the network opens, so every transducer request goes
        // through checks; TearDown removes it only after closing the panel and the network.
        model.setExtension(&checks);
        ASSERT_EQ(doc->OpenNetwork(), 1);
        ASSERT_EQ(doc->OpenControlPanel(), 1);
    }
    void TearDown() override {
        doc->CloseControlPanel();
        doc->CloseNetwork();
        model.setExtension(nullptr);
        MainUiTestOf<ViewDoc>::TearDown();
    }
    std::string memory(size_t n) {
        std::lock_guard<std::mutex> lock(model.mutex());
        // Returns empty when device memory is too short, so a missing write-back shows up as a
        // size mismatch rather than a bad read.
        return model.state().memory.size() >= kOffset + n ? model.state().memory.substr(kOffset, n) : "";
    }
    std::vector<std::string> shuntRequests() const {
        std::vector<std::string> out;
        for (const auto &r : checks.requests())
            if (r.rfind("C ", 0) == 0)
                out.push_back(r);
        return out;
    }
    TransducerChecks checks;
};

TEST_F(RefShuntCheck, GroupsByBoardPositionAndWritesTheBlockBack) {
    // Boards LL1, LL2 and LL3 with 2, 3 and 1 channels.
    ShuntChannels ch({{"A1", "LL1.c01", true, 1000}, {"A2", "LL1.c02", true, 1000}, {"B1", "LL2.c01", false, 1},
                      {"B2", "LL2.c02", true, 1000}, {"B3", "LL2.c03", true, 1000}, {"C1", "LL3.c01", true, 1000}});
    std::vector<std::string> recs;
    for (const char *id : {"A1", "A2", "B1", "B2", "B3", "C1"})
        recs.push_back(record(id, "ue", 100, {{1, 19, 1}}));
    std::vector<uint8_t> b = block(recs);
    // The first connector of a low-level board is its channel 4.
    checks.setShunt("LL1", 4, 0.002f, 0.004f);
    checks.setShunt("LL2", 4, 0.5f, 10.5f);
    // With mode 2 the waits and requests read "Fixed Range" and start "C 2"; the last test uses 1
    // and sees "Auto Range" and "C 1".
    SharedGlobal.LLBShuntCalModePref = 2;
    g_waits.clear();
    SetInitKIVWaitMsgProc(recordWait);
    int32_t failed = -1;
    bool saveEnabled = true;
    drv.onDialog(CDlgRefShuntReport::IDD, [&](CDialog &d) {
        saveEnabled = enabled(d, IDC_SAVE);
        // Three boxes are answered in the order the run raises them.
        drv.answerBox(IDOK); // make sure the transducers are stable
        drv.answerBox(IDOK); // the saturation warning
        drv.answerBox(IDOK); // the worst deviation
        drv.click(d, IDC_RUN);
        drv.click(d, IDCANCEL);
    });
    // Run number 2 becomes the new check's run, and b is updated in place and written to device
    // memory at kOffset.
    CDlgRefShuntReport(&mainWnd, 2, ch.ptrs, &ch.set, kOffset, &b, &failed).DoModal();
    SetInitKIVWaitMsgProc(nullptr);
    EXPECT_EQ(failed, 0);
    // Save is disabled in a report opened for a live check.
    EXPECT_FALSE(saveEnabled);
    // One wait a group, each naming its place.
    EXPECT_EQ(g_waits, (std::vector<std::string>{"Low Level Fixed Range Shunt Cal Readings [1 of 3]",
                                                 "Low Level Fixed Range Shunt Cal Readings [2 of 3]",
                                                 "Low Level Fixed Range Shunt Cal Readings [3 of 3]"}));
    const auto c = shuntRequests();
    ASSERT_EQ(c.size(), 3u) << testing::PrintToString(checks.requests());
    // Counts the channels in a request by its " LL" board prefixes.
    auto channels = [](const std::string &line) {
        size_t n = 0;
        for (size_t at = line.find(" LL"); at != std::string::npos; at = line.find(" LL", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(channels(c[0]), 3u);
    EXPECT_EQ(channels(c[1]), 2u);
    EXPECT_EQ(channels(c[2]), 1u);
    // Group i holds each board's i-th channel; A2's shunt target is 1.
    EXPECT_EQ(c, (std::vector<std::string>{"C 2 3 LL1:4 LL2:4 LL3:4 shunt 1 1 1", "C 2 3 LL1:5 LL2:5 shunt -1 1",
                                           "C 2 3 LL2:6 shunt 1"}));
    const auto texts = boxTexts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Please ensure that all applicable transducers are stable.");
    EXPECT_EQ(texts[1], "Warning : The measured shunt span for transducer <B1> may be invalid due to A/D "
                        "saturation.\n\nUnshunted Volts = 0.5\nShunted Volts = 10.5");
    // The block went back whole: A1's span of 20, B1 suspect, every record's check count 2.
    const std::string written = memory(b.size());
    ASSERT_EQ(written.size(), b.size());
    // The bytes in device memory match the dialog's updated copy of the block.
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), b);
    std::vector<Record> after;
    ASSERT_TRUE(refshunt::ParseBlock(b, &after));
    EXPECT_FLOAT_EQ(after[0].spans[1], 20.0f);
    EXPECT_EQ(after[0].runs[1], 2);
    EXPECT_EQ(after[2].valid[1], 0);
    // B1's span is shunted less unshunted, 10.5 - 0.5, at slope 1 without excitation
    // proportioning, and it is flagged suspect because of the saturation warning.
    EXPECT_FLOAT_EQ(after[2].spans[1], 10.0f);
    for (const Record &r : after)
        EXPECT_EQ(r.count, 2);
    EXPECT_EQ(static_cast<uint8_t>(written[2 + 78]), 0xEF); // bytes the desktop keeps
    EXPECT_EQ(static_cast<uint8_t>(written[2 + 79]), 0xBE);
}

TEST_F(RefShuntCheck, TheTenthCheckIsReplacedOnlyAfterYes) {
    ShuntChannels ch({{"A1", "LL1.c01", true, 1000}});
    std::vector<Check> ten;
    // Ten stored checks, runs 1-10 with spans 19.1 to 20.0, fill every slot.
    for (int16_t k = 1; k <= 10; ++k)
        ten.push_back({k, 19.0f + static_cast<float>(k) / 10, 1});
    std::vector<uint8_t> b = block({record("A1", "ue", 100, ten)});
    const std::vector<uint8_t> before = b;
    checks.setShunt("LL1", 4, 0.002f, 0.004f);
    // The first pass refuses to overwrite and the second accepts; both use the same block b, so
    // the IDNO pass must leave it as it was.
    for (int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer);
        drv.boxes.clear();
        int32_t failed = -1;
        drv.onDialog(CDlgRefShuntReport::IDD, [&](CDialog &d) {
            drv.pump();
            drv.answerBox(answer);
            if (answer == IDYES) {
                // Accepting leads to two more boxes before the run completes.
                drv.answerBox(IDOK);
                drv.answerBox(IDOK);
            }
            drv.click(d, IDC_RUN);
            drv.click(d, IDCANCEL);
        });
        drv.answerBox(IDOK); // the worst deviation as the dialog opens
        CDlgRefShuntReport(&mainWnd, 12, ch.ptrs, &ch.set, kOffset, &b, &failed).DoModal();
        EXPECT_EQ(failed, 0);
        // Box 0 is the worst deviation as the dialog opens, and box 1 is the overwrite question
        // naming the last slot's run.
        EXPECT_EQ(boxTexts()[1], "Running another check at this time will overwrite the results of the previous "
                                 "check stored for run number 10.\n\nDo you want to proceed?");
        std::vector<Record> r;
        ASSERT_TRUE(refshunt::ParseBlock(b, &r));
        // Overwriting keeps the count at 10 and replaces only slot 9.
        EXPECT_EQ(r[0].count, 10);
        if (answer == IDNO) {
            EXPECT_EQ(b, before);
            EXPECT_TRUE(shuntRequests().empty());
        } else {
            EXPECT_EQ(r[0].runs[9], 12);
            EXPECT_FLOAT_EQ(r[0].spans[9], 20.0f);
            EXPECT_EQ(r[0].runs[8], 9);
        }
    }
}

// The test command's step: the checks run in the report on the node's own link, the table
// the command read comes back changed, and a table with a check count past 10 is refused
// before anything is read from it.
TEST_F(RefShuntCheck, TheCommandsStepRunsTheReportOnItsOwnLink) {
    // The command's step opens its own link, so the fixture's control panel is closed first and
    // reopened at the end for TearDown.
    doc->CloseControlPanel();
    doc->status.clear();
    ShuntChannels ch({{"A1", "LL1.c01", true, 1000}});
    checks.setShunt("LL1", 4, 0.002f, 0.004f);
    std::vector<uint8_t> b = block({record("A1", "ue", 100, {})});
    drv.onDialog(CDlgRefShuntReport::IDD, [&](CDialog &d) {
        drv.answerBox(IDOK);
        drv.click(d, IDC_RUN);
        drv.click(d, IDCANCEL);
    });
    // The table is passed as raw bytes and changed in place, so b gains the run-5 check the report
    // made.
    EXPECT_EQ(doc->RunRefShuntChecks(5, ch.list, &ch.set, kOffset, b.data(), static_cast<uint32_t>(b.size())), 1);
    std::vector<Record> r;
    ASSERT_TRUE(refshunt::ParseBlock(b, &r));
    EXPECT_EQ(r[0].count, 1);
    EXPECT_EQ(r[0].runs[0], 5);
    EXPECT_FLOAT_EQ(r[0].spans[0], 20.0f);
    EXPECT_EQ(doc->pane(2), (std::vector<std::string>{"Reference shunt checks ...", ""}));
    std::string bad = record("A1", "ue", 100, {});
    bad[36] = 11;
    std::vector<uint8_t> hostile = block({bad});
    drv.boxes.clear();
    drv.answerBox(IDOK);
    // With the recorded requests cleared, an empty list after the call proves the refused table
    // reached no device.
    checks.clear();
    EXPECT_EQ(doc->RunRefShuntChecks(5, ch.list, &ch.set, kOffset, hostile.data(),
                                     static_cast<uint32_t>(hostile.size())),
              0);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Qem internal error : DoRefShunt xdcr channels!"});
    EXPECT_TRUE(checks.requests().empty());
    // Reopened so that TearDown finds the panel open again.
    ASSERT_EQ(doc->OpenControlPanel(), 1);
}

// The command on an initialized test of the fake device: the low-level channels with a
// reference shunt are prepared on their board (transducer records, then amplifier
// blocks), the table is read from its place, and the report's check goes back there.
TEST_F(RefShuntCheck, TheWindowedCommandPreparesTheChannelsAndChecksThem) {
    doc->CloseControlPanel();
    // The device state is prepared while no link is open, and the network is reopened just before
    // DoRefShunt.
    doc->CloseNetwork();
    const char *lolev = "SampleRate=100\nFS_Min_1=-0.005\nFS_Max_1=0.005\nCalDate=01/02/26\nCalSlope=1000\n"
                        "CalIntercept=0\nFilter=Butterworth 8P\nBreakFreq=15\nExcitMode=2\nExcitProportional=TRUE\n"
                        "Bridge_Type=1\nBridge_Resist=350\nUnits_1=ue\n";
    std::string setup = "[Main]\nNumNetNodes=1\nNumChanItems=3\n\n"
                        "[NetNode_1]\nNodeName=127.0.0.1\nNodeType=3\nConnectTimeout=10\nSockBufsize=61440\n\n";
    int n = 0;
    // Three channels, of which "nors" has no RefShuntIdx, so only r1 and r2 are prepared and
    // checked, matching the two-record table.
    for (const auto &[id, conn, shunt] : {std::tuple<const char *, const char *, const char *>{"r1", "LL1.c05", "2"},
                                         {"nors", "LL1.c06", nullptr},
                                         {"r2", "LL1.c07", "1"}})
        setup += "[ChanItem_" + std::to_string(++n) + "]\nPrefix=XDMS_LOLEV\nNodeName=127.0.0.1\nNumIDs=1\nID_1=" +
                 id + "\nConnector=" + conn + "\n" + lolev +
                 (shunt != nullptr ? std::string("RefShuntIdx=") + shunt + "\n" : std::string()) + "\n";
    std::vector<uint8_t> table = block({record("r1", "ue", 100, {}), record("r2", "ue", 59.88f, {})});
    constexpr uint32_t kTable = 4000; // past the setup copy at 1000
    {
        std::lock_guard<std::mutex> lock(model.mutex());
        DeviceModel::State &st = model.state();
        st.run[1] = 1;
        // The stored run number is 4; the new check is recorded before run 5.
        st.runParms.replace(qemmain::runparms::RunNumber, 2, FakeDevice::u16(4));
        mainuitest::storeSetup(st, setup);
        st.runParms.replace(416, 4, FakeDevice::u32(kTable));
        st.runParms.replace(qemmain::runparms::RefShuntSize, 4, FakeDevice::u32(static_cast<uint32_t>(table.size())));
        // Memory is zero-padded up to kTable so that the table starts exactly at that offset.
        st.memory.resize(kTable, '\0');
        st.memory.append(table.begin(), table.end());
    }
    // The filter's stages are on the device already.
    for (const char *stage : {"A", "B", "C", "D"})
        model.putFile(std::string("\\sfilter\\") + stage, "stage");
    // Connectors c05 and c07 are the board's channels 0 and 2.
    checks.setShunt("LL1", 0, 0.001f, 0.003f);
    checks.setShunt("LL1", 2, 0.002f, 0.003f);
    // Mode 1 gives the "Auto Range" waits and the "C 1" requests below.
    SharedGlobal.LLBShuntCalModePref = 1;
    g_waits.clear();
    SetInitKIVWaitMsgProc(recordWait);
    std::vector<std::string> rows;
    drv.onDialog(CDlgRefShuntReport::IDD, [&](CDialog &d) {
        drv.pump();
        drv.answerBox(IDOK); // the transducers are stable
        drv.click(d, IDC_RUN);
        rows = drv.items(d.GetDlgItem(IDC_ROWS)->m_hWnd);
        drv.click(d, IDCANCEL);
    });
    ASSERT_EQ(doc->OpenNetwork(), 1);
    // The box texts are printed on failure to show which refusal stopped the command.
    EXPECT_EQ(doc->DoRefShunt(), 1) << testing::PrintToString(boxTexts());
    doc->CloseNetwork();
    SetInitKIVWaitMsgProc(nullptr);
    // Prepared on the board before the check, the two channels in one request each time.
    std::vector<std::string> seen;
    for (const auto &r : checks.requests())
        if (r.rfind("T ", 0) == 0 || r.rfind("A ", 0) == 0 || r.rfind("C ", 0) == 0)
            seen.push_back(r);
    // Transducer records (T) go out before amplifier blocks (A) and the check requests (C), and
    // each shunt list carries the channel's RefShuntIdx (2 for r1, 1 for r2).
    EXPECT_EQ(seen, (std::vector<std::string>{"T 3 2 LL1:0 LL1:2", "A 3 set 3 LL1:0 LL1:2", "C 1 3 LL1:0 shunt 2",
                                              "C 1 3 LL1:2 shunt 1"}));
    // Both channels on one board: two groups, each with its wait.
    EXPECT_EQ(g_waits, (std::vector<std::string>{"Ref Shunt Checks Setup in Progress",
                                                 "Low Level Auto Range Shunt Cal Readings [1 of 2]",
                                                 "Low Level Auto Range Shunt Cal Readings [2 of 2]"}));
    // The check before run 5 in the device's table: the shunted less the unshunted reading
    // at the same excitation and slope, so r1's span is twice r2's.
    std::vector<Record> after;
    std::string written;
    {
        std::lock_guard<std::mutex> lock(model.mutex());
        written = model.state().memory.substr(kTable, table.size());
    }
    ASSERT_TRUE(refshunt::ParseBlock(std::vector<uint8_t>(written.begin(), written.end()), &after));
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].count, 1);
    EXPECT_EQ(after[0].runs[0], 5);
    EXPECT_EQ(after[1].runs[0], 5);
    EXPECT_GT(after[1].spans[0], 0.0f);
    // r1's reading difference is 0.002 against r2's 0.001, with the same slope and excitation.
    EXPECT_FLOAT_EQ(after[0].spans[0], 2.0f * after[1].spans[0]);
    // The report's rows must match ReportRow applied to the table that was written back.
    EXPECT_EQ(rows, (std::vector<std::string>{refshunt::ReportRow(after[0]), refshunt::ReportRow(after[1])}));
    // The link and the panel are reopened so that TearDown finds them as SetUp left them.
    ASSERT_EQ(doc->OpenNetwork(), 1);
    ASSERT_EQ(doc->OpenControlPanel(), 1);
}

}  // namespace refshunt_test
