// The Cat setup file import on an installation fixture: the data base files it writes,
// byte for byte and as the reloaded interface definitions list them; every header, group
// and entry fault with its message and nothing written; the group questions, the file
// name limit, and a failed save that keeps the files written before it.
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "catimport.h"
#include "hrdui_fixture.h"
#include "kivboards.h"
#include "qem_filters.h"
#include "virtif.h"

namespace {

using hrduitest::HardDlgTest;
using qemhost::Host;

using ImportProc = void (*)(CWnd *, int, TSharedGlobal *, const char *);

// A Cat PCM setup file: one group of `count` 12-bit unsigned entries. `header` and
// `param0` go first into their sections, so that the reader answers from them.
std::string pcmFile(int count, const std::string &header = "", const std::string &param0 = "") {
    // The caller's header text goes ahead of the default keys, so its values are the ones read.
    // Frame Size is the count plus 2, so pcmFile(10) writes Frame Size=12.
    std::string t = "[Header]\r\n" + header + "File Type=CatPCM\r\nTotal Channels=" + std::to_string(count) +
                    "\r\nTotal Screens=1\r\nSync Word=FAF320\r\nSync Bits=24\r\nKBit Rate=96\r\nFrame Size=" +
                    std::to_string(count + 2) + "\r\n";
    // One screen, named Engine, that lists its entries as "Parameter m=Pm".
    t += "[Screen 0]\r\nScreen Name=Engine\r\nNumber Of Parameters=" + std::to_string(count) + "\r\n";
    for (int m = 0; m < count; ++m)
        t += "Parameter " + std::to_string(m) + "=P" + std::to_string(m) + "\r\n";
    // param0 is placed only in Parameter 0's section and ahead of its defaults, so a case can
    // override any key of the first entry.
    for (int i = 0; i < count; ++i)
        t += "[Parameter " + std::to_string(i) + "]\r\n" + (i == 0 ? param0 : "") + "Name=P" + std::to_string(i) +
             "\r\nData Type=Unsigned Raw\r\nBitSize=12\r\nSlope=0.5\r\nOffset=-3\r\nMax Value=100\r\n"
             "Min Value=0\r\nEng. Units=kPa\r\n";
    return t;
}

// Gives each test an installation root with a PCM and an ECM data base folder, and removes that
// root afterwards.
class CatImport : public HardDlgTest {
protected:
    void SetUp() override {
        HardDlgTest::SetUp();
        // If the base fixture failed, there is no root to make.
        if (HasFatalFailure())
            return;
        root = installRoot({"CatP_db/PCM", "CatE_db/ECM"});
    }
    void TearDown() override {
        // Frees the kind-2 definitions that a test may have reloaded, before the folder tree under
        // them is removed.
        FreeVirtConfigFileParms(2, g.get());
        std::filesystem::remove_all(root);
        HardDlgTest::TearDown();
    }
    // Imports the text as "<name>.set" for the kind, saving each asked group under the
    // next of `saveAs` (relative to the interface folder); answers the boxes in order.
    void import(int kind, const std::string &text, const std::vector<std::string> &saveAs,
                const std::vector<int> &answers = {}, const std::string &name = "engine",
                const std::function<void()> &start = nullptr) {
        // The set file is written into the root, so its full path appears in messages such as "The
        // file <root/engine.set> ...".
        const std::string set = root + "/" + name + ".set";
        std::ofstream(set, std::ios::binary) << text;
        // File answers are consumed in order: first the open dialog, then one save dialog per
        // group that is asked and accepted.
        drv.chooseFile(set);
        for (const std::string &s : saveAs)
            drv.chooseFile(folder(kind) + s);
        for (int a : answers)
            drv.answerBox(a);
        // start lets a test trigger the import from a dialog button instead of calling the
        // exported procedure.
        if (start)
            start();
        else
            Host::function<ImportProc>("ImportCatSetupFile")(&mainWnd, kind, g.get(), kind == 2 ? "PCM" : "ECM");
    }
    // Kind 2 maps to the PCM folder and every other kind to the ECM folder.
    std::string folder(int kind) const { return root + (kind == 2 ? "/CatP_db/PCM/" : "/CatE_db/ECM/"); }
    // Reads the whole file in binary mode; a file that cannot be opened yields an empty string.
    std::string file(int kind, const std::string &name) const {
        std::ifstream in(folder(kind) + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Sorted because directory order is unspecified; folders are listed as well as files.
    std::vector<std::string> written(int kind) const {
        std::vector<std::string> out;
        for (const auto &e : std::filesystem::directory_iterator(folder(kind)))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string root;
};

// The header row every written PCM data base starts with: 24 tab-separated columns, ending in
// CRLF.
const char *const kPcmHeader = "id\tinterface\tdescription\tunits\toffset\tscale\tmin\tmax\tdataformat\tbitpos\tbitlength\t"
                               "dataframesize\tframerate\tsrcbitsize\tavtcal\tsigunits\tmanualcal\tcaled\tcalmode1\t"
                               "calmode2\tcaleng1\tcaleng2\tcalsig1\tcalsig2\r\n";

// Ten entries with "Frame Size" 12: rows at bits 48 to 192, frame size 10, the frame rate
// from the bit rate and the frame's 24 + 10 x 12 bits; no group question for one group.
TEST_F(CatImport, CatPcmGroupBecomesItsDataBase) {
    import(2, pcmFile(10), {"engine.txt"});
    // No box is expected, since a file with only one group gets no question.
    EXPECT_TRUE(boxTexts().empty()) << boxTexts()[0];
    std::string expected = kPcmHeader;
    // Each 12-bit entry takes a 16-bit slot from bit 48, so P9 lands at 48 + 16 x 9 = 192. The
    // frame rate is 96000 / (24 + 10 x 12) = 666.667, and the frame size is 12 - 2 = 10.
    for (int m = 0; m < 10; ++m)
        expected += "P" + std::to_string(m) + "\tPCM\tP" + std::to_string(m) + "\tkPa\t-3\t0.5\t0\t100\tULSB\t" +
                    std::to_string(48 + 16 * m) + "\t16\t10\t666.667\t12\t1\tA/D Counts\t0\t0\t-1\t-1\t0\t0\t0\t0\r\n";
    EXPECT_EQ(file(2, "engine.txt"), expected);
    // Exactly two file dialogs: the open dialog, then one save dialog for the single group.
    ASSERT_EQ(drv.fileCalls.size(), 2u);
    EXPECT_EQ(drv.fileCalls[0].title, "Import Setup File");
    EXPECT_EQ(drv.fileCalls[0].defExt, "set");
    EXPECT_EQ(drv.fileCalls[0].filter, "Cat Setup Files (*.set)"); // its first part, up to a NUL
    EXPECT_EQ(drv.fileCalls[1].title, "Save Cat ECM DB File As");
    EXPECT_EQ(drv.fileCalls[1].defExt, "txt");
    EXPECT_EQ(drv.fileCalls[1].filter, "Cat ECM DB Files (*.txt)");
    // The PCM path is set to the folder that held the imported set file.
    EXPECT_STREQ(g->Paths[QEM_PATH_CATPCMDIR], root.c_str());
    // The reloaded definitions list the new data base.
    LoadVirtConfigFileParms(2, g.get());
    ASSERT_NE(g->CatPDB, nullptr);
    ASSERT_EQ(g->CatPDB->DBCount, 1);
    const auto *db = static_cast<const _virtdb *>(g->CatPDB->DBs->data);
    EXPECT_STREQ(db->Name, "PCM");
    ASSERT_NE(db->Files, nullptr);
    // The data base is listed by its file name without the extension.
    EXPECT_STREQ(db->Files->text, "engine");
}

// Entries as their parameter sections give them, one row each.
TEST_F(CatImport, EntriesReadAsTheirKeysSay) {
    // Each case imports one file and compares the rows written for it.
    const struct {
        const char *name;
        int kind;
        std::string text;
        std::string row; // the first row (kind 2) or all rows (kind 3) without the header
    } cases[] = {
        {"binary range, first digit is bit 0", 2,
         pcmFile(1, "", "Display Type=Binary\r\nMax Value=0001\r\nMin Value=1000\r\n"),
         "P0\tPCM\tP0\tkPa\t-3\t0.5\t1\t8\tULSB\t48\t16\t1\t2666.67\t12\t1\tA/D Counts\t0\t0\t-1\t-1\t0\t0\t0\t0\r\n"},
        {"hex range", 2, pcmFile(1, "", "Display Type=Hex\r\nMax Value=ff\r\nMin Value=10\r\n"),
         "P0\tPCM\tP0\tkPa\t-3\t0.5\t16\t255\tULSB\t48\t16\t1\t2666.67\t12\t1\tA/D Counts\t0\t0\t-1\t-1\t0\t0\t0\t0\r\n"},
        {"manual calibration without AVT", 2,
         pcmFile(1, "", "Slope=0\r\nManualCalDefined=TRUE\r\nCalibrated=TRUE\r\nCalMode_1=External Value\r\n"
                        "CalMode_2=Defined Span\r\nCalEngValue_1=0\r\nCalEngValue_2=50\r\nCalSigValue_1=10\r\n"
                        "CalSigValue_2=4000\r\nSig. Units=mV\r\n"),
         "P0\tPCM\tP0\tkPa\t-3\t0\t0\t100\tULSB\t48\t16\t1\t2666.67\t12\t0\tmV\t1\t1\t0\t3\t0\t50\t10\t4000\r\n"},
        {"Cat ECM 32-bit, block and 16-bit", 3,
         "[Header]\r\nFile Type=CADeTWin\r\nTotal Channels=3\r\nTotal Screens=1\r\n[Screen 0]\r\n"
         "Number Of Parameters=3\r\nParameter 0=Fuel Rate Long Name\r\nParameter 1=Blk\r\nParameter 2=Rpm\r\n"
         "[Parameter 2]\r\nName=Rpm\r\nData Type=Signed Raw\r\nSize=2\r\nSlope=1\r\nOffset=0\r\nMax Value=8000\r\n"
         "Min Value=-10\r\nEng. Units=rpm\r\n[Parameter 1]\r\nName=Blk\r\nData Type=Block\r\n"
         "[Parameter 0]\r\nName=Fuel Rate Long Name\r\nData Type=IEEE Float\r\nSize=4\r\nSlope=2\r\nOffset=1\r\n"
         "Display Type=Exponent - Float\r\nMax Value=1e3\r\nMin Value=0\r\nEng. Units=L/h\r\n",
         "Fuel_Rate_Lo\tECM\tFuel Rate Long Name\tL/h\t1\t2\t0\t1000\tFLSB\t48\t32\t3\r\n"
         "Blk\tECM\tBlk\tn/a\t0\t0\t0\t0\t\t80\t0\t3\r\n"
         "Rpm\tECM\tRpm\trpm\t0\t1\t-10\t8000\tSLSB\t80\t16\t3\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The boxes and the output file are cleared per case, so one case's results cannot satisfy
        // the next.
        drv.boxes.clear();
        std::filesystem::remove(folder(c.kind) + "out.txt");
        import(c.kind, c.text, {"out.txt"});
        EXPECT_TRUE(boxTexts().empty()) << boxTexts()[0];
        const std::string got = file(c.kind, "out.txt");
        // Skips the header row; for kind 2 only the first row is compared, and for kind 3
        // everything after the header.
        const size_t header = got.find("\r\n") + 2;
        EXPECT_EQ(got.substr(header, c.kind == 2 ? got.find("\r\n", header) + 2 - header : std::string::npos), c.row);
    }
}

// Every fault before the writing: its message, and no file and no save dialog.
TEST_F(CatImport, FaultsWriteNothing) {
    // The single message every entry fault gives, naming the first entry and the group.
    const std::string p49 = "Import aborted on error in finding or parsing channel <Parameter 0> in group <Screen 0>!";
    const std::string badHeader = "The <%s> field in the [Header] section for the Cat PCM set file is either missing or "
                                  "has an invalid defintion!";
    // Fills the header-fault template with one key name.
    const auto field = [&](const char *key) {
        std::string t = badHeader;
        t.replace(t.find("%s"), 2, key);
        return t;
    };
    std::string noGroup = pcmFile(2);
    // 22 is the length of "Number Of Parameters=2", so only the count changes and group 0 is left
    // with no entries.
    noGroup.replace(noGroup.find("Number Of Parameters=2"), 22, "Number Of Parameters=0");
    std::string lostParam = pcmFile(2);
    // Removes the 16-character line "Parameter 0=P0\r\n", so the screen lacks the key for its
    // first entry.
    lostParam.replace(lostParam.find("Parameter 0=P0\r\n"), 16, "");
    std::string huge = pcmFile(1);
    // 15 is the length of "Total Screens=1"; two billion screens gives the same message as a group
    // with no entries.
    huge.replace(huge.find("Total Screens=1"), 15, "Total Screens=2000000000");
    const struct {
        const char *name;
        std::string text;
        std::vector<std::string> boxes;
    } cases[] = {
        {"another tool's file", "[Header]\r\nFile Type=CADeTWin\r\nTotal Channels=1\r\nTotal Screens=1\r\n",
         {"The file <" + root + "/engine.set> is not a valid setup file!"}},
        {"totals that are no numbers", "[Header]\r\nFile Type=CatPCM\r\nTotal Channels=x\r\nTotal Screens=1\r\n",
         {"The file <" + root + "/engine.set> is not a valid setup file!"}},
        {"no groups", "[Header]\r\nFile Type=CatPCM\r\nTotal Channels=1\r\nTotal Screens=0\r\n",
         {"There are either no channels or no groups defined in the setup file!"}},
        {"a group without entries", noGroup, {"There are no channels defined for one or more groups in the setup file!"}},
        {"more groups than the file has", huge,
         {"There are no channels defined for one or more groups in the setup file!"}},
        {"sync word and bit rate", pcmFile(1, "Sync Word=FAF321\r\nKBit Rate=5001\r\n"),
         {field("Sync Word"), field("KBit Rate")}},
        {"an entry key that is not there", lostParam, {p49}},
        {"a name no section gives", pcmFile(1, "", "Name=Other\r\n"), {p49}},
        {"bit size past 16", pcmFile(1, "", "BitSize=17\r\n"), {p49}},
        {"a tab in the units", pcmFile(1, "", "Eng. Units=k\tPa\r\n"), {p49}},
        {"binary of 17 digits", pcmFile(1, "", "Display Type=Binary\r\nMax Value=00000000000000001\r\n"), {p49}},
        {"a display type unknown", pcmFile(1, "", "Display Type=Octal\r\n"), {p49}},
        {"a range past a float", pcmFile(1, "", "Max Value=1e39\r\n"), {p49}},
        {"neither AVT nor manual calibration", pcmFile(1, "", "Slope=0\r\n"), {p49}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        drv.boxes.clear();
        drv.fileCalls.clear();
        // One OK is queued for each box the case expects.
        std::vector<int> oks(c.boxes.size(), IDOK);
        import(2, c.text, {}, oks);
        EXPECT_EQ(boxTexts(), c.boxes);
        // The folder stays empty, and the only file dialog used is the one that opened the set
        // file.
        EXPECT_TRUE(written(2).empty());
        EXPECT_EQ(drv.fileCalls.size(), 1u) << "a save dialog after a fault";
    }
}

// A bad manual calibration is told and dropped; the entry still goes in with its AVT scale.
TEST_F(CatImport, BadManualCalibrationIsDropped) {
    import(2, pcmFile(1, "", "ManualCalDefined=TRUE\r\nCalMode_1=External Span\r\nCalMode_2=Defined Span\r\n"
                             "CalEngValue_1=1\r\nCalEngValue_2=2\r\n"),
           {"out.txt"}, {IDOK});
    // Mode External Span with only the engineering values given is rejected; the entry is kept
    // with manual calibration set to FALSE.
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Bad Manual Calibration definition for PCM channel Parameter 0 in "
                                                   "group <Screen 0>! ManualCalDefined will be set to FALSE!"});
    // The row's tail shows AVT on with A/D Counts and every manual calibration column reset.
    EXPECT_NE(file(2, "out.txt").find("\t12\t1\tA/D Counts\t0\t0\t-1\t-1\t0\t0\t0\t0\r\n"), std::string::npos);
}

// Several groups: each asked by its name (or key), No and a frame size that does not fit
// skip one, a name of 64 characters is asked again, and a save that fails stops the rest
// and keeps what was written.
TEST_F(CatImport, GroupsAskedInTurn) {
    // Frame Size 3 fits groups with one 8-bit entry; group 2 has two entries, so it gets the frame
    // box instead of a question. Group 1 has no Screen Name and is asked by its key.
    std::string t = "[Header]\r\nFile Type=CatPCM\r\nTotal Channels=2\r\nTotal Screens=5\r\nSync Word=faf320\r\n"
                    "Sync Bits=24\r\nKBit Rate=96\r\nFrame Size=3\r\n";
    for (int n = 0; n < 5; ++n)
        t += "[Screen " + std::to_string(n) + "]\r\n" + (n == 1 ? "" : "Screen Name=G" + std::to_string(n) + "\r\n") +
             "Number Of Parameters=" + (n == 2 ? "2\r\nParameter 1=B\r\n" : "1\r\n") + "Parameter 0=A\r\n";
    t += "[Parameter 0]\r\nName=A\r\nData Type=Signed Raw\r\nBitSize=8\r\nSlope=1\r\nOffset=0\r\nMax Value=1\r\n"
         "Min Value=0\r\n[Parameter 1]\r\nName=B\r\nData Type=Signed Raw\r\nBitSize=8\r\nSlope=1\r\nOffset=0\r\n"
         "Max Value=1\r\nMin Value=0\r\n";
    // A folder named taken.txt makes the last save fail.
    std::filesystem::create_directories(folder(2) + "taken.txt"); // no file can replace a folder
    // An existing g0.txt makes the save raise a replace question, which the answers accept.
    std::ofstream(folder(2) + "g0.txt") << "old";
    import(2, t, {std::string(64, 'n') + ".txt", "g0.txt", "g3.txt", "taken.txt"},
           {IDYES, IDOK, IDYES, IDYES /* replace g0 */, IDNO, IDOK /* frame */, IDYES, IDYES, IDYES /* replace taken */,
            IDOK});
    const auto texts = boxTexts();
    // The replace questions are copied from the actual texts, so only their position is checked,
    // not their wording.
    const std::vector<std::string> expected = {
        "Do you want to generate a data base file for the group <G0>?",
        "The data base file name (not counting the extension) is limited to <63> characters!",
        "Do you want to generate a data base file for the group <G0>?",
        texts.size() > 3 ? texts[3] : "",
        "Do you want to generate a data base file for the group <[Screen 1]>?",
        "The PCM Frame Size must currently equal the number of data channels plus 2 (for the sync word)!",
        "Do you want to generate a data base file for the group <G3>?",
        "Do you want to generate a data base file for the group <G4>?",
        texts.size() > 8 ? texts[8] : "",
        "Save of the <PCM> data base file failed!",
    };
    EXPECT_EQ(texts, expected);
    // Empty units because the entry gives none. The rate is 96000 / (24 + 8) = 3000, and the frame
    // size is 3 - 2 = 1.
    EXPECT_NE(file(2, "g0.txt").find("\r\nA\tPCM\tA\t\t0\t1\t0\t1\tSLSB\t48\t16\t1\t3000\t8\t1"), std::string::npos)
        << file(2, "g0.txt");
    // The save that failed later leaves the files written before it in place.
    EXPECT_FALSE(file(2, "g3.txt").empty());
    // The list includes the folder taken.txt; no file was written under the 64-character name.
    EXPECT_EQ(written(2), (std::vector<std::string>{"g0.txt", "g3.txt", "taken.txt"}));
}

// The Import button of the Cat ECM interface setup: the new data base shows in the
// dialog's list at once, and the module keeps what it had.
TEST_F(CatImport, ImportButtonFillsTheSetupsList) {
    vesk::testing::StackBoard b;
    b.id = "E1";
    b.serial = "1234";
    _genhard *h = item("MS_CATECM", b);
    // A zeroed ECM interface with one checksum slot is added to the module, so that the setup
    // dialog has an interface to show.
    auto *iface = static_cast<_virtiface *>(calloc(1, sizeof(_virtiface)));
    snprintf(iface->Name, sizeof iface->Name, "ECM");
    iface->Checksums = static_cast<uint32_t *>(calloc(1, sizeof(uint32_t)));
    auto *vm = static_cast<_virtmod *>(h->ModRec);
    PtrListAdd(&vm->Interfaces, iface);
    vm->NumInterfaces = 1;
    // An existing data base file, so the list starts with "first".
    std::ofstream(folder(3) + "first.txt", std::ios::binary) << "description\tid\r\nRack\tRack\r\n";
    std::vector<std::string> before, after;
    // Inside the setup dialog, the import runs from the dialog's Import button, and the list is
    // read before and after it.
    drv.onDialog(727, [&](CDialog &d) {
        HWND list = d.GetDlgItem(28204)->m_hWnd;
        before = drv.items(list);
        import(3,
               "[Header]\r\nFile Type=CADeTWin\r\nTotal Channels=1\r\nTotal Screens=1\r\n[Screen 0]\r\n"
               "Number Of Parameters=1\r\nParameter 0=Rpm\r\n[Parameter 0]\r\nName=Rpm\r\nData Type=Unsigned Raw\r\n"
               "Size=2\r\nSlope=1\r\nOffset=0\r\nMax Value=8000\r\nMin Value=0\r\n",
               {"engine.txt"}, {}, "engine", [&] { drv.click(d, 28216); });
        after = drv.items(list);
        drv.click(d, IDCANCEL);
    });
    int32_t moved = -1, gone = -1;
    long *drop = nullptr;
    // The module's entry returns 0 after Cancel; the drop list it hands back is freed here.
    EXPECT_EQ(Host::function<int32_t (*)(_genhard *, int32_t *, int32_t *, long **)>("MS_CATECMConfigEx")(
                  h, &moved, &gone, &drop),
              0);
    free(drop);
    EXPECT_EQ(before, std::vector<std::string>{"first"});
    EXPECT_EQ(after, (std::vector<std::string>{"engine", "first"}));
    // The import fills the list but leaves the interface's own data base count at 0.
    EXPECT_EQ(iface->NumDBs, 0);
    EXPECT_NE(file(3, "engine.txt").find("\r\nRpm\tECM\tRpm\t\t0\t1\t0\t8000\tULSB\t48\t16\t1\r\n"), std::string::npos);
    // Kind 3 definitions are freed here because TearDown frees only kind 2.
    FreeVirtConfigFileParms(3, g.get());
}

} // namespace
