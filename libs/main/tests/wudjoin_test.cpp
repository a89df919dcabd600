// Joining component files copied from a card: the clean join, every kind of missing,
// short, long and invalid file with its marks and generation log, the output name rules
// and the refusals that leave an existing file in place.
#include <gtest/gtest.h>

#include <functional>

#include "qemfixture.h"
#include "qempcfile.h"
#include "recordingmain.h"
#include "qemwud.h"
#include "wudsets.h"

using qemfixture::Instance;
using wudsets::CardSet;

namespace fs = std::filesystem;

namespace {

// True when part occurs anywhere in text; an empty part always matches.
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class WudJoin : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(in.loaded()) << in.error(); }
    std::string notices() {
        std::string all;
        for (const auto &n : in.host().notices())
            all += n.text + "\n";
        return all;
    }
    // The folder the card's component files are written to.
    std::string cards() { return in.path("card"); }
    // Consolidates the folder (the log question answered No); the output path in *path.
    int32_t join(std::string *path = nullptr, std::deque<int> answers = {3}) {
        in.host().clearRecords();
        in.host().scriptAnswers(answers);
        char out[1024] = "";
        const int32_t r = PQemMain->DoWUCConsolidate(nullptr, cards().c_str(), out);
        if (path)
            *path = out;
        return r;
    }
    // Reads the name that starts 56 bytes into the area, up to its first NUL. The terminator that
    // c_str guarantees stops the read at the end of bytes at the latest.
    std::string nameAt(const std::string &bytes, uint32_t area) { return std::string(bytes.c_str() + area + 56); }
    Instance in;
};

TEST_F(WudJoin, CleanSetJoinsToTheRootAndItsFilesInOrder) {
    const CardSet s = wudsets::makeCardSet();
    s.writeTo(cards());
    std::string path;
    EXPECT_EQ(join(&path), 1) << notices();
    // The output takes its name from the default setup name of makeCardSet and goes into the
    // instance's folder.
    EXPECT_EQ(path, in.dir() + "/my setup.qem.wud");
    EXPECT_EQ(qemfixture::readAll(path), s.joined());
    EXPECT_FALSE(fs::exists(in.path("my setup.qem.log")));
    EXPECT_EQ(notices(), "");
    // The joined set reads back like the device's: same sizes, no damage.
    FILE *f = WUD_OpenFile(path.c_str(), 1, WUD_KIND_PCM, nullptr, nullptr, 0);
    ASSERT_NE(f, nullptr);
    // Five slots, one for each component file of the default card set. base starts at the root's
    // length.
    uint32_t n = 0, sizes[5], ends[5], base = s.rootLength;
    int32_t corrupt = 1, mismatch = 1;
    WUD_NumRDAFiles(f, &n, &corrupt, 0);
    EXPECT_EQ(WUD_RDAFileSizes(f, &base, n, sizes, ends, &corrupt, &mismatch, 0), 0);
    EXPECT_EQ(std::vector<uint32_t>(sizes, sizes + 5), s.required);
    WUD_CloseFile(f);
}

// Without windows the join takes what the root names and nothing else, as the data set
// describes itself: further component files in the folder are not looked at, the result
// is clean, the status says completed, and the data set goes into the working folder over
// a file of its name there, without a question.
TEST_F(WudJoin, WithoutWindowsOnlyTheRootsFilesCountAndTheWorkingFolderIsWritten) {
    qemfixture::RecordingMain doc;
    const CardSet s = wudsets::makeCardSet();
    s.writeTo(cards());
    // A sixth file and an upper-case copy of a name in the set; neither may reach the output.
    for (const char *extra : {"wud00006.wuc", "WUD00002.WUC"})
        qemfixture::writeAll(cards() + "/" + extra, "not in the set");
    qemfixture::writeAll(in.path("my setup.qem.wud"), "existing");
    in.host().clearRecords();
    EXPECT_EQ(TAPI_Test_WUCConsolidate((cards() + "/wud00000.wuc").c_str(), "out"), 1) << notices();
    EXPECT_EQ(qemfixture::readAll(in.path("my setup.qem.wud")), s.joined());
    EXPECT_FALSE(fs::exists(cards() + "/my setup.qem.wud"));
    EXPECT_EQ(notices(), "");
    // Pane 2 of the recording main window holds the status lines: the start line and the completed
    // line, and nothing else.
    EXPECT_EQ(doc.pane(2), (std::vector<std::string>{"Consolidating WUC component files into a Wud data file ...",
                                                     "Wud file consolidation completed"}));
}

// Each case damages one file of a clean set. Channels whose data came from a padded or invalid
// file get a leading '#'. The byte counts in the log follow from the required lengths: 32 for file
// 1, 20 for file 3, 16 for file 4 and 24 for file 5.
TEST_F(WudJoin, IncompleteFilesArePaddedCutMarkedAndLogged) {
    struct Case {
        const char *what;
        std::function<void(CardSet &)> change;
        std::vector<std::string> marked;  // channel names afterwards
        std::vector<const char *> logLines;  // empty: no log
        const char *notice;
    } cases[] = {
        {"missing file", [](CardSet &s) { s.files[2].clear(); },
         {"A.RN_1", "B.RN_1", "#C.RN_1", "D.RN_1", "E.RN_1"},
         {"Num short files = 1\n", " wud00003.wuc : Last 20 of 20 bytes zero padded\n",
          "Num invalid histogram files = 1\n wud00003.wuc : Invalid histogram file\n"},
         "1 of the 5 required PC Card component files are either missing"},
        {"short file", [](CardSet &s) { s.files[0].resize(7); },
         {"#A.RN_1", "B.RN_1", "C.RN_1", "D.RN_1", "E.RN_1"},
         {" wud00001.wuc : Last 25 of 32 bytes zero padded\n", "Num invalid histogram files = 0\n"},
         "insufficient data content"},
        {"short group file", [](CardSet &s) { s.files[4].resize(10); },
         {"A.RN_1", "B.RN_1", "C.RN_1", "#D.RN_1", "#E.RN_1"},
         {" wud00005.wuc : Last 14 of 24 bytes zero padded\n"},
         "insufficient data content"},
        {"long file", [](CardSet &s) { s.files[0] += "surplus"; },
         {"A.RN_1", "B.RN_1", "C.RN_1", "D.RN_1", "E.RN_1"}, {}, "1 of the 5 required PC Card component files are long!"},
        {"bad end word", [](CardSet &s) { s.files[1][s.files[1].size() - 4] = 2; },
         {"A.RN_1", "#B.RN_1", "C.RN_1", "D.RN_1", "E.RN_1"},
         {"Num short files = 0\n", " wud00002.wuc : Invalid histogram file\n"},
         "1 PC Card resident histogram component files that have the invalid flag set"},
        {"short histogram file", [](CardSet &s) { s.files[3].resize(8); },
         {"A.RN_1", "B.RN_1", "#C.RN_1", "D.RN_1", "E.RN_1"},
         {" wud00004.wuc : Last 8 of 16 bytes zero padded\n", " wud00004.wuc : Invalid histogram file\n"},
         "insufficient data content"},
    };
    // Every case starts from a new set, and clean keeps the required lengths and the size of the
    // clean join.
    for (const Case &c : cases) {
        CardSet s = wudsets::makeCardSet();
        const CardSet clean = s;
        c.change(s);
        fs::remove_all(cards());
        s.writeTo(cards());
        // The cleared file is taken out of the folder, so the join sees it missing rather than
        // empty.
        if (s.files[2].empty())
            fs::remove(fs::path(cards()) / "wud00003.wuc");
        std::string path;
        EXPECT_EQ(join(&path), 0) << c.what;
        const std::string out = qemfixture::readAll(path);
        // The output always has the clean join's size, because short files are padded and long
        // ones cut.
        ASSERT_EQ(out.size(), clean.joined().size()) << c.what;
        // Every file exactly its required length: the data it had, zeros for the rest.
        uint32_t at = clean.rootLength;
        for (size_t i = 0; i < clean.files.size(); ++i) {
            // substr cuts a long file to its required length and resize pads a short one with
            // zeros. A 7-byte file 1 gives its 7 bytes followed by 25 zeros.
            std::string expect = s.files[i].substr(0, clean.required[i]);
            expect.resize(clean.required[i], '\0');
            EXPECT_EQ(out.substr(at, clean.required[i]), expect) << c.what << " file " << i + 1;
            at += clean.required[i];
        }
        std::vector<std::string> names;
        for (uint32_t area : {s.aArea, s.bArea, s.cArea, s.dArea, s.eArea})
            names.push_back(nameAt(out, area));
        EXPECT_EQ(names, c.marked) << c.what;
        const std::string log = qemfixture::readAll(in.path("my setup.qem.log"));
        if (c.logLines.empty()) {
            EXPECT_EQ(log, "") << c.what;
        } else {
            // rfind at position 0 tests whether the log starts with the title, the output path and
            // the file count.
            EXPECT_EQ(log.rfind("Wud File Generation Log\n\n" + path + "\n\n\nNum PC Card data files = 5\n", 0), 0u)
                << c.what << log;
        }
        for (const char *line : c.logLines)
            EXPECT_TRUE(contains(log, line)) << c.what << "\n" << log;
        EXPECT_TRUE(contains(notices(), c.notice)) << c.what << notices();
        // The log is removed, so the next case that expects no log does not find this one.
        fs::remove(in.path("my setup.qem.log"));
    }
}

TEST_F(WudJoin, GenerationLogOfAbnormalRunsAndAShortFile) {
    // Its log reports two runs that ended with an error reset, and file 1 is cut to 30 of its 32
    // bytes.
    CardSet s = wudsets::makeCardSet("C:\\tests\\my setup.qem", "test", 2);
    s.files[0].resize(30);
    s.writeTo(cards());
    std::string path;
    // No answers are queued, yet the log is still written, as the expected text and the second
    // notice show.
    EXPECT_EQ(join(&path, {}), 0);
    EXPECT_EQ(qemfixture::readAll(in.path("my setup.qem.log")),
              "Wud File Generation Log\n\n" + path +
                  "\n\n"
                  "Num abnormal end runs = 2\n"
                  "Run#1 ended with error reset\n"
                  "Run#2 ended with error reset\n"
                  "\n"
                  "Num PC Card data files = 5\n"
                  "\n"
                  "Num short files = 1\n"
                  "Num long files = 0\n"
                  " wud00001.wuc : Last 2 of 32 bytes zero padded\n"
                  "\n"
                  "Num invalid histogram files = 0\n");
    EXPECT_TRUE(contains(notices(), "2 of the test runs stored in the Wud data set ended abnormally")) << notices();
    EXPECT_TRUE(contains(notices(), "A Wud file generation log file has been written.")) << notices();
}

// The name is the setup's last path component plus ".wud", falling back to "wud" for ".." or an
// empty name, and characters such as ; | * " and tab become '_'. Only a node name of the form
// test_<m>_<n> adds " (m of n)".
TEST_F(WudJoin, OutputNameComesFromTheLastComponentOfTheSetupName) {
    struct Case {
        std::string setup, node, name;
    } cases[] = {
        {"C:\\tests\\my setup.qem", "test", "my setup.qem.wud"},
        {"run(1)-a_b", "test_2_3", "run(1)-a_b.wud (2 of 3)"},
        {"x", "node_2_3", "x.wud"},
        {"x", "test", "x.wud"},
        {"x", "testing", "x.wud"},
        {"../../etc/passwd", "test", "passwd.wud"},
        {"C:\\a\\..", "test", "wud.wud"},
        {"", "test", "wud.wud"},
        {"semi;colon|pipe*\"q\"", "test", "semi_colon_pipe__q_.wud"},
        {"tab\there", "test", "tab_here.wud"},
    };
    for (const Case &c : cases) {
        fs::remove_all(cards());
        wudsets::makeCardSet(c.setup, c.node).writeTo(cards());
        std::string path;
        EXPECT_EQ(join(&path), 1) << c.setup << notices();
        EXPECT_EQ(path, in.dir() + "/" + c.name) << c.setup;
        EXPECT_TRUE(fs::exists(path)) << c.setup;
    }
}

TEST_F(WudJoin, RootShorterThanTheFirstRemoteDataIsPadded) {
    // The root counts as a short file, but the output still equals the clean join.
    const CardSet s = wudsets::makeCardSet("gap", "test", 0, true, 16);
    s.writeTo(cards());
    std::string path;
    // The root counts as a short file: the result is not clean, but the data are all there.
    EXPECT_EQ(join(&path), 0) << notices();
    EXPECT_EQ(qemfixture::readAll(path), s.joined());
    EXPECT_TRUE(contains(notices(), "1 of the 5 required PC Card component files are either missing")) << notices();
}

// Each case first writes "existing" under the output name. That file must survive, and it must be
// the only name in the folder starting with "my setup.qem.wud", so no partial or renamed output is
// left behind.
TEST_F(WudJoin, RefusalsAndFailuresLeaveNoNewFile) {
    struct Case {
        const char *what;
        std::function<void(CardSet &, Instance &)> change;
        const char *notice;
    } cases[] = {
        {"not a card data set", [](CardSet &s, Instance &) { s.root.replace(56, 5, "Other"); },
         "not a valid V1.1 Wud data file"},
        {"no root", [](CardSet &s, Instance &) { s.root.clear(); }, "not a valid V1.1 Wud data file"},
        {"no setup name",
         [](CardSet &s, Instance &) { s.root.replace(s.root.find("DF_SetupFileName"), 2, "XX"); },
         "Could not find Global Keyword <DF_SetupFileName> data!"},
        {"no node name", [](CardSet &s, Instance &) { s.root.replace(s.root.find("DF_NodeFileName"), 2, "XX"); },
         "Could not find Global Keyword <DF_NodeFileName> data!"},
        {"aborted", [](CardSet &, Instance &in) { in.host().setProgressAnswer(0); }, nullptr},
    };
    for (const Case &c : cases) {
        CardSet s = wudsets::makeCardSet();
        c.change(s, in);
        fs::remove_all(cards());
        s.writeTo(cards());
        qemfixture::writeAll(in.path("my setup.qem.wud"), "existing");
        EXPECT_EQ(join(), 0) << c.what;
        // The progress answer is restored before the checks, so the aborted case does not carry
        // over to the next one.
        in.host().setProgressAnswer(1);
        EXPECT_EQ(qemfixture::readAll(in.path("my setup.qem.wud")), "existing") << c.what;
        if (c.notice) {
            EXPECT_TRUE(contains(notices(), c.notice)) << c.what << notices();
        }
        int files = 0;
        for (auto &e : fs::directory_iterator(in.dir()))
            files += e.path().filename().string().rfind("my setup.qem.wud", 0) == 0;
        EXPECT_EQ(files, 1) << c.what;
    }
}

// A join the PC has no room for is refused before anything is written; the working folder
// is a Linux path, so the whole refusal names it, with its counts and its closing line.
TEST_F(WudJoin, TooLittleFreeSpaceIsRefusedNamingTheFolder) {
    const CardSet s = wudsets::makeCardSet();
    s.writeTo(cards());
    // SetPCFreeSpaceQuery returns the query it replaces, and that query is put back right after
    // the join. The replacement reports 1 free byte.
    const PCFreeSpaceQuery real = SetPCFreeSpaceQuery([](const char *, uint64_t *bytes) {
        *bytes = 1;
        return 1;
    });
    std::string path;
    EXPECT_EQ(join(&path), 0);
    SetPCFreeSpaceQuery(real);
    EXPECT_TRUE(contains(notices(), "Insufficient free disk space in the folder <" + in.dir() +
                                        ">.\n\n  Bytes Avail = 1\n  Bytes Req'd = "))
        << notices();
    EXPECT_TRUE(contains(notices(), "\n\nThe file transfer has been aborted!")) << notices();
    // path still names the output the join would have written, and no file may exist there.
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(WudJoin, CardFilesCopiedBeforeTheFixUpGiveZero) {
    // The false argument gives the raw set. The join reports error 102 and corrupt links.
    const CardSet s = wudsets::makeCardSet("raw", "test", 0, false);
    s.writeTo(cards());
    std::string path;
    EXPECT_EQ(join(&path), 0);
    EXPECT_TRUE(contains(notices(), "WUD_RDAFileSizes() error = 102")) << notices();
    EXPECT_TRUE(contains(notices(), "corrupt data links")) << notices();
    // The unset offsets say nothing about where the data goes: the root stays whole and
    // nothing is appended to it.
    EXPECT_EQ(qemfixture::readAll(path), s.root);
}

TEST_F(WudJoin, TheTestFunctionChecksTheNameAndChainsTheTranslation) {
    const CardSet s = wudsets::makeCardSet();
    s.writeTo(cards());
    in.host().scriptAnswers({3});
    // The test function refuses any file not named wud00000.wuc.
    EXPECT_EQ(TAPI_Test_WUCConsolidate((cards() + "/wud00001.wuc").c_str(), "out"), 0);
    EXPECT_TRUE(contains(notices(), "not a <wud00000.wuc> file")) << notices();
    SharedGlobal.ChainDeMux2Upload = 1;
    // The upper-case name is accepted, so the name check ignores case. With ChainDeMux2Upload set,
    // the translation runs after the join, so offset 56 holds wudsets::kXlat.
    EXPECT_EQ(TAPI_Test_WUCConsolidate((cards() + "/WUD00000.WUC").c_str(), "out"), 1) << notices();
    const std::string out = qemfixture::readAll(in.path("my setup.qem.wud"));
    EXPECT_EQ(out.substr(56, 25), wudsets::kXlat);
    // Reset, so later tests run without the chained translation.
    SharedGlobal.ChainDeMux2Upload = 0;
}

}  // namespace
