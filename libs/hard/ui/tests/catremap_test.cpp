// Moving a Cat PCM module's channels onto a newly chosen data base: which channels are
// looked at, the verdict of each against the rows, the question and what Yes writes,
// and the ways out that change nothing.
#include <sys/stat.h>

#include <filesystem>

#include "hrdui_fixture.h"
#include "qem_xdcrrecs.h"

namespace {

using hrduitest::HardDlgTest;
using qemhost::Host;

using RemapProc = int (*)(CWnd *, _genhard *, const _hardinterface *, int32_t *, int32_t *, long **);

// Checksum of the chosen data base; a channel needs both this sum and the name "new" to count as
// already on it.
constexpr uint32_t kSum = 4242;
// Writable arrays, because chan() takes the prefix as char *.
char kCatPcm[] = "XDMS_CATPCM";
char kOther[] = "XDMS_CATECM";

// One data base row: what a channel is matched on.
struct Row {
    // The defaults match what chan() gives each channel, so a row differs from a channel only
    // where a case says.
    std::string description, iface = "PCM", format = "ULSB", srcBits = "12", sigUnits = "A/D Counts";
};

// Row ids are p0, p1 and so on; every row has frame size 10 and rate 2500.5. The flags drop the
// signal units or frame columns for the cases that refuse.
std::string table(const std::vector<Row> &rows, bool withFrame = true, bool withSig = true) {
    std::string t = "id\tinterface\tdescription\tdataformat\tsrcbitsize";
    t += withSig ? "\tsigunits" : "";
    t += withFrame ? "\tdataframesize\tframerate" : "";
    t += "\r\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &r = rows[i];
        t += "p" + std::to_string(i) + "\t" + r.iface + "\t" + r.description + "\t" + r.format + "\t" + r.srcBits;
        t += withSig ? "\t" + r.sigUnits : "";
        t += withFrame ? "\t10\t2500.5" : "";
        t += "\r\n";
    }
    return t;
}

class CatRemap : public HardDlgTest {
protected:
    // The module is CP1 on the test node, and its interface points at data base "new" with kSum.
    void SetUp() override {
        HardDlgTest::SetUp();
        if (HasFatalFailure())
            return;
        root = installRoot({"CatP_db/PCM"});
        module = static_cast<_genhard *>(calloc(1, sizeof(_genhard)));
        snprintf(module->BoardID, sizeof module->BoardID, "CP1");
        snprintf(module->NodeName, sizeof module->NodeName, "%s", hrduitest::kNode);
        module->Shared = g.get();
        iface = AddIface("new", kSum);
    }
    // Frees every channel and its record, then unlinks the list before the base fixture tears
    // down.
    void TearDown() override {
        for (auto &c : chans) {
            free(c->XdcrRec);
            free(c);
        }
        g->ChanList = nullptr;
        free(module);
        TStrListDest(&iface.DBs);
        free(iface.Checksums);
        std::filesystem::remove_all(root);
        HardDlgTest::TearDown();
    }
    // The returned interface owns its name list and checksum array; TearDown frees both.
    _hardinterface AddIface(const char *db, uint32_t sum) {
        _hardinterface h{};
        snprintf(h.Name, sizeof h.Name, "PCM");
        TStrListAdd(&h.DBs, db);
        h.NumDBs = 1;
        h.Checksums = static_cast<uint32_t *>(malloc(sizeof(uint32_t)));
        h.Checksums[0] = sum;
        return h;
    }
    // Writes the file for the interface's single data base, "new".
    void writeDb(const std::string &text) { std::ofstream(root + "/CatP_db/PCM/new.txt", std::ios::binary) << text; }

    // A channel at the end of the setup's list.
    _genchan *chan(const std::string &conn, const char *description, const char *db = "old", uint32_t sum = 1,
                   char *prefix = kCatPcm, const char *nodeName = hrduitest::kNode) {
        // Channel defaults match a default Row: 12 bits, ULSB and A/D Counts.
        auto *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
        auto *r = static_cast<_genvirtxdcr *>(calloc(1, sizeof(_genvirtxdcr)));
        c->XdcrRec = r;
        c->Prefix = prefix;
        snprintf(c->NodeName, sizeof c->NodeName, "%s", nodeName);
        snprintf(c->ConnID, sizeof c->ConnID, "%s", conn.c_str());
        snprintf(r->HardInterface, sizeof r->HardInterface, "PCM");
        snprintf(r->DataBase, sizeof r->DataBase, "%s", db);
        r->DBChecksum = sum;
        snprintf(r->PCMAVTName, sizeof r->PCMAVTName, "%s", description);
        r->SrcDataBitLength = 12;
        snprintf(r->DataFormat, sizeof r->DataFormat, "ULSB");
        snprintf(r->Gen.SigUnits, sizeof r->Gen.SigUnits, "A/D Counts");
        // 999 marks a bit position the remap has not touched.
        r->DataBitPosition = 999;
        // Appends to the tail of the setup's channel list, or starts the list, and keeps NumChan
        // equal to the count.
        if (!chans.empty())
            chans.back()->Next = c;
        else
            g->ChanList = c;
        chans.push_back(c);
        g->NumChan = static_cast<uint32_t>(chans.size());
        return c;
    }
    static const _genvirtxdcr &rec(const _genchan *c) { return *static_cast<const _genvirtxdcr *>(c->XdcrRec); }

    // The outputs are preset to -1, so a value the procedure never writes shows up as such.
    int run(int32_t *moved, int32_t *gone, std::vector<long> *positions) {
        long *drop = nullptr;
        *moved = *gone = -1;
        const int r = Host::function<RemapProc>("RemapCatPCMChannels")(&mainWnd, module, &iface, moved, gone, &drop);
        positions->clear();
        for (int32_t i = 0; drop != nullptr && i < *gone; ++i)
            positions->push_back(drop[i]);
        free(drop); // the caller's to free, as the hardware window frees it
        return r;
    }

    std::string root;
    _genhard *module = nullptr;
    _hardinterface iface{};
    std::vector<_genchan *> chans;
};

TEST_F(CatRemap, ChannelsOfTheChosenDataBaseAskNothing) {
    chan("CP1.v001", "Speed", "new", kSum);
    chan("CP1.v002", "Load", "new", kSum);
    // Channels of another module, another kind or another node are outside the module, so they are
    // neither counted nor changed.
    chan("CP2.v001", "Other module", "old", 7);          // another module
    chan("CP1.v003", "Other kind", "old", 7, kOther);    // another kind
    chan("CP1.v004", "Other node", "old", 7, kCatPcm, "10.0.0.9");
    // No data base file at all: it is never opened.
    int32_t moved, gone;
    std::vector<long> drop;
    EXPECT_EQ(run(&moved, &gone, &drop), 1);
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(gone, 0);
    EXPECT_TRUE(drop.empty());
    EXPECT_TRUE(boxTexts().empty());
    // Channel 2, of another module, keeps its marker position.
    EXPECT_EQ(rec(chans[2]).DataBitPosition, 999);
}

// Verdicts on Yes: a match moves onto its row's connector, bit position and frame; what
// matches nothing, or only a connector another channel holds, is listed for deletion by
// its position in the whole channel list.
TEST_F(CatRemap, YesMovesMatchesAndListsTheRestForDeletion) {
    // Rows 0 to 4: Kept, Speed, Load, Temp (SLSB) and Twice.
    writeDb(table({{"Kept"}, {"Speed"}, {"Load"}, {"Temp", "PCM", "SLSB"}, {"Twice"}}));
    chan("CP1.v001", "Kept", "new", kSum);   // 0: unchanged, holds row 0
    chan("CP9.v001", "Speed");               // 1: another module, not looked at
    chan("CP1.v007", "Speed");               // 2: row 1 -> .v002
    chan("CP1.v002", "Kept");                // 3: row 0 is held by channel 0 -> delete
    chan("CP1.v003", "Temp");                // 4: data format differs -> delete
    chan("CP1.v004", "Load", "new", 99);     // 5: other checksum counts as foreign -> row 2
    chan("CP1.v005", "Twice");               // 6: row 4
    chan("CP1.v006", "Twice");               // 7: row 4 taken by 6 -> delete
    drv.answerBox(IDYES);
    int32_t moved, gone;
    std::vector<long> drop;
    // Six of the eight channels are looked at and foreign (2 to 7): three merge and three are
    // dropped.
    EXPECT_EQ(run(&moved, &gone, &drop), 1);
    EXPECT_EQ(moved, 3);
    EXPECT_EQ(gone, 3);
    // Drop positions count every channel in the list, including channel 1 of the other module.
    EXPECT_EQ(drop, (std::vector<long>{3, 4, 7}));
    ASSERT_EQ(boxTexts().size(), 1u);
    EXPECT_EQ(boxTexts()[0],
              "There are 6 Cat PCM channels defined that did not originate from the selected data base file <new>.\n\n"
              "3 of these can be merged.\n3 of these need to be deleted.\n\nDo you want Qem to update the channels "
              "list now?");
    const struct {
        size_t chan;
        const char *conn;
        int32_t bitPos;
    } moves[] = {{2, "CP1.v002", 64}, {5, "CP1.v003", 80}, {6, "CP1.v005", 112}};
    for (const auto &m : moves) {
        SCOPED_TRACE(m.chan);
        EXPECT_STREQ(chans[m.chan]->ConnID, m.conn);
        EXPECT_EQ(rec(chans[m.chan]).DataBitPosition, m.bitPos);
        EXPECT_STREQ(rec(chans[m.chan]).DataBase, "new");
        EXPECT_EQ(rec(chans[m.chan]).DBChecksum, kSum);
        EXPECT_EQ(rec(chans[m.chan]).DataFrameSize, 10);
        EXPECT_FLOAT_EQ(rec(chans[m.chan]).DataFrameRate, 2500.5f);
    }
    // Channels that are kept or dropped keep the marker, and channel 3 keeps its old connector.
    for (size_t i : {0u, 1u, 3u, 4u, 7u})
        EXPECT_EQ(rec(chans[i]).DataBitPosition, 999) << i;
    EXPECT_STREQ(chans[3]->ConnID, "CP1.v002");
}

TEST_F(CatRemap, RowZeroGoesOnConnectorOneAtBit48) {
    writeDb(table({{"Speed"}}));
    chan("CP1.v100", "Speed");
    drv.answerBox(IDYES);
    int32_t moved, gone;
    std::vector<long> drop;
    EXPECT_EQ(run(&moved, &gone, &drop), 1);
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(gone, 0);
    EXPECT_STREQ(chans[0]->ConnID, "CP1.v001");
    EXPECT_EQ(rec(chans[0]).DataBitPosition, 48);
}

// A row beyond the module's 254 connectors has nowhere to put its channel.
TEST_F(CatRemap, RowPastTheLastConnectorDeletes) {
    // 255 rows: row 254 would need connector 255, past the module's 254.
    std::vector<Row> rows(255, Row{"Filler"});
    rows[254].description = "Late";
    writeDb(table(rows));
    chan("CP1.v001", "Late");
    drv.answerBox(IDYES);
    int32_t moved, gone;
    std::vector<long> drop;
    EXPECT_EQ(run(&moved, &gone, &drop), 1);
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(drop, std::vector<long>{0});
}

// Every way out without Yes leaves the channels and the results alone.
TEST_F(CatRemap, WaysOutChangeNothing) {
    // The two texts a case can compare: one for a data base that cannot be read, one for channels
    // that cannot be merged.
    const std::string corrupt =
        "An unexpected error occurred in reading the data base file <new>. It appears to be corrupt!";
    const std::string oldDb =
        "There are Cat PCM channels defined that did not originate from the selected data base file <new>. However, "
        "either the Qem setup file was created, or the original data base file or the selected data base file was "
        "imported, prior to the Qem V3.6.4 release. None of the existing channel information can be merged.";
    const struct {
        const char *name;
        std::string db;
        const char *description;
        int answer; // 0: a notice, no question
        std::string box;
    } cases[] = {
        {"answer No", table({{"Speed"}, {"Load"}}), "Load", IDNO, ""},
        {"first row without frame", table({{"Speed"}}, false), "Speed", 0, corrupt},
        {"row without description", "interface\tdataformat\tsrcbitsize\tsigunits\tdataframesize\tframerate\r\n"
                                    "PCM\tULSB\t12\tA/D Counts\t10\t1\r\n", "Speed", 0, corrupt},
        {"row without signal units", table({{"Speed"}}, true, false), "Speed", 0, oldDb},
        {"channel without its row's description", table({{"Speed"}}), "?", 0, oldDb},
    };
    // Each case starts from a single channel, because chan() appends to whatever the last case
    // left.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (auto &ch : chans) {
            free(ch->XdcrRec);
            free(ch);
        }
        chans.clear();
        g->ChanList = nullptr;
        drv.boxes.clear();
        writeDb(c.db);
        chan("CP1.v009", c.description);
        // A notice gets OK; a question gets the case's answer.
        drv.answerBox(c.answer != 0 ? c.answer : IDOK);
        int32_t moved, gone;
        std::vector<long> drop;
        EXPECT_EQ(run(&moved, &gone, &drop), 1);
        EXPECT_EQ(moved, 0);
        EXPECT_EQ(gone, 0);
        EXPECT_STREQ(chans[0]->ConnID, "CP1.v009");
        EXPECT_EQ(rec(chans[0]).DataBitPosition, 999);
        EXPECT_STREQ(rec(chans[0]).DataBase, "old");
        // Each way out shows exactly one box. The No case leaves its text empty, so that text goes
        // unchecked.
        ASSERT_EQ(drv.boxes.size(), 1u);
        if (!c.box.empty()) {
            EXPECT_EQ(drv.boxes[0].text, c.box);
        }
    }
}

// Only a data base that does not open keeps the setup dialog open.
TEST_F(CatRemap, MissingDataBaseRefuses) {
    // No new.txt is written, so the data base cannot be opened: the result is 0 and the one box
    // names new.txt.
    chan("CP1.v001", "Speed");
    drv.answerBox(IDOK);
    int32_t moved, gone;
    std::vector<long> drop;
    EXPECT_EQ(run(&moved, &gone, &drop), 0);
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(gone, 0);
    ASSERT_EQ(boxTexts().size(), 1u);
    EXPECT_NE(boxTexts()[0].find("new.txt"), std::string::npos) << boxTexts()[0];
    EXPECT_STREQ(chans[0]->ConnID, "CP1.v001");
}

} // namespace
