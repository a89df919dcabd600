/*
 * Tests the recent-setups list kept in an ini section, the savers that keep the last directory of
 * each file kind, and the setup log. MemoryIni drives qem_mru::Update with read and write
 * callbacks over an in-memory map. Each test seeds entries with withEntries, calls open once, then
 * reads back the keys and the order in which they were written. The Directories fixture writes a
 * real temporary ini and compares its whole text afterwards to show the savers leave the file
 * alone. SetupLog points LogFile at a tmpfile and reads it back to check the text and counters
 * LogQEMSetupEntry produces.
 */
#include "qemrecent.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../src/recent_mru.h"
#include "case_name_test.h"

namespace {

// An ini section that keeps what is written, to follow the list through several opens.
struct MemoryIni {
    // Values by key name; the read callback falls back to the given default when a key is absent,
    // and the write callback overwrites.
    std::map<std::string, std::string> keys;
    // Every key passed to the write callback, in call order and with duplicates kept, so a test
    // can check which keys one open touched.
    std::vector<std::string> writes;

    void open(const std::string &path) {
        qem_mru::Update(
            path.c_str(),
            [this](const char *key, const char *def, char *dest, DWORD size) {
                auto it = keys.find(key);
                // The "%s" format copies the value without interpreting any % in it, and snprintf
                // cuts it to size-1 characters with a terminator.
                snprintf(dest, size, "%s", it == keys.end() ? def : it->second.c_str());
            },
            [this](const char *key, const char *value) {
                keys[key] = value;
                writes.push_back(key);
            });
    }
    // These use operator[], so asking for a missing key inserts an empty value and returns ""; a
    // check for absence has to use keys.count instead.
    std::string name(int n) { return keys["MRUSetupName_" + std::to_string(n)]; }
    std::string place(int n) { return keys["MRUSetupIndex_" + std::to_string(n)]; }
    std::string count() { return keys["MRUSetupCount"]; }
};

// Entries by number: {name, place}.
MemoryIni withEntries(const std::vector<std::pair<std::string, int>> &entries) {
    MemoryIni ini;
    ini.keys["MRUSetupCount"] = std::to_string(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        // Entry numbers start at 1, so the pair at index 0 becomes MRUSetupName_1 and
        // MRUSetupIndex_1.
        ini.keys["MRUSetupName_" + std::to_string(i + 1)] = entries[i].first;
        ini.keys["MRUSetupIndex_" + std::to_string(i + 1)] = std::to_string(entries[i].second);
    }
    return ini;
}

struct MruCase {
    const char *what;
    std::vector<std::pair<std::string, int>> before;
    std::string open;
    std::string count;                      // count afterwards
    std::vector<std::pair<std::string, int>> after; // by entry number
};

// Lets gtest print only the label in failure messages instead of a byte dump of the struct.
void PrintTo(const MruCase &c, std::ostream *os) {
    *os << c.what;
}

class RecentSetups : public ::testing::TestWithParam<MruCase> {};

TEST_P(RecentSetups, PlacesMoveAndEntriesKeepTheirNumbers) {
    const MruCase &c = GetParam();
    MemoryIni ini = withEntries(c.before);
    ini.open(c.open);
    EXPECT_EQ(ini.count(), c.count);
    for (size_t i = 0; i < c.after.size(); ++i) {
        // Labels any failure below with the entry number it came from.
        SCOPED_TRACE("entry " + std::to_string(i + 1));
        EXPECT_EQ(ini.name(static_cast<int>(i + 1)), c.after[i].first);
        EXPECT_EQ(ini.place(static_cast<int>(i + 1)), std::to_string(c.after[i].second));
    }
}

// Worked case: with places a2 b3 c1 d4, reopening b moves it from 3 to 1, the entries whose places
// were below 3 (c1, a2) move up by one to 2 and 3, and d4 stays; when all five places are used,
// the entry holding place 5 (b) is reused for the new name with place 1; the last case shows names
// are compared case by case, not folded.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecentSetups,
    ::testing::Values(
        MruCase{"first setup ever", {}, "C:\\a.qem", "1", {{"C:\\a.qem", 1}}},
        MruCase{"same setup again", {{"a", 1}, {"b", 2}}, "a", "2", {{"a", 1}, {"b", 2}}},
        MruCase{"new setup with three entries",
                {{"a", 1}, {"b", 2}, {"c", 3}},
                "d",
                "4",
                {{"a", 2}, {"b", 3}, {"c", 4}, {"d", 1}}},
        MruCase{"reopen the setup of place 3",
                {{"a", 2}, {"b", 3}, {"c", 1}, {"d", 4}},
                "b",
                "4",
                {{"a", 3}, {"b", 1}, {"c", 2}, {"d", 4}}},
        MruCase{"a sixth setup replaces place 5",
                {{"a", 3}, {"b", 5}, {"c", 1}, {"d", 2}, {"e", 4}},
                "f",
                "5",
                {{"a", 4}, {"f", 1}, {"c", 2}, {"d", 3}, {"e", 5}}},
        MruCase{"names compare exactly",
                {{"C:\\Setups\\A.qem", 1}},
                "C:\\setups\\a.qem",
                "2",
                {{"C:\\Setups\\A.qem", 2}, {"C:\\setups\\a.qem", 1}}}),
    NameByWhat());

// With the list full, entry e holds place 5, so f takes entry 5 with place 1; the oversized count
// must not make the update read or write a sixth entry.
TEST(RecentSetupsFile, ACountBeyondFiveIsReadAsFive) {
    MemoryIni ini = withEntries({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}});
    ini.keys["MRUSetupCount"] = "40";
    ini.open("f");
    EXPECT_EQ(ini.name(5), "f");
    EXPECT_EQ(ini.place(5), "1");
    // Checked with keys.count, since name(6) would insert the key it is looking for.
    EXPECT_EQ(ini.keys.count("MRUSetupName_6"), 0u);
    for (const auto &key : ini.writes)
        EXPECT_NE(key, "MRUSetupIndex_6");
}

// Reopening a listed name writes neither a name nor the count, only the places of each entry in
// entry order: b goes from 1 to 2 and a from 2 to 1.
TEST(RecentSetupsFile, ReopeningWritesPlacesOnly) {
    MemoryIni ini = withEntries({{"a", 2}, {"b", 1}});
    ini.open("a");
    EXPECT_EQ(ini.writes, (std::vector<std::string>{"MRUSetupIndex_1", "MRUSetupIndex_2"}));
}

class Directories : public ::testing::Test {
protected:
    void SetUp() override {
        global_ = std::make_unique<TSharedGlobal>();
        // The process id keeps parallel test processes from sharing one file.
        ini_ = ::testing::TempDir() + "QemMS_recent_" + std::to_string(getpid()) + ".ini";
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before any saver runs.
        std::ofstream(ini_) << kIni;
        snprintf(global_->Paths[QEM_PATH_USERINI], QEM_PATH_LEN, "%s", ini_.c_str());
    }
    void TearDown() override { unlink(ini_.c_str()); }
    std::string iniText() {
        std::ifstream in(ini_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Baseline text; each test compares the whole file with it to show nothing was written.
    static constexpr const char *kIni = "[Defaults]\nLastQEMSetupDir=C:\\Old\n[MRUSetupFiles]\nMRUSetupCount=1\n"
                                        "MRUSetupIndex_1=1\nMRUSetupName_1=C:\\Old\\x.qem\n";
    std::unique_ptr<TSharedGlobal> global_;
    std::string ini_;
};

// Each saver cuts the file name off at the last backslash and stores the rest in its own slot; the
// setup slot staying empty shows no saver writes into another's slot.
TEST_F(Directories, EachKindKeepsItsDirectoryInItsSlotAndTheIniStaysAsItIs) {
    struct {
        void (*save)(TSharedGlobal *, const char *);
        int slot;
    } cases[] = {
        {SaveLastDataFileDir, QEM_PATH_DATADIR},
        {SaveLastCATPSetFileDir, QEM_PATH_CATPCMDIR},
        {SaveLastCATESetFileDir, QEM_PATH_CATECMDIR},
        {SaveLastCATFlowFileDir, QEM_PATH_CATFLOWDIR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.slot);
        // The space in "Run 1" shows the path is not split on blanks.
        c.save(global_.get(), "C:\\Data\\Run 1\\file.wud");
        EXPECT_STREQ(global_->Paths[c.slot], "C:\\Data\\Run 1");
    }
    EXPECT_STREQ(global_->Paths[QEM_PATH_SETUPDIR], "");
    EXPECT_EQ(iniText(), kIni);
}

// The cut also works on '/' separators; even with the third argument set to 1, the test expects
// the ini text to stay as it was.
TEST_F(Directories, SetupDirectoryWithRecentUpdateLeavesTheIniOnLinux) {
    SaveLastSetupDir(global_.get(), "/home/u/setups/new.qem", 1);
    EXPECT_STREQ(global_->Paths[QEM_PATH_SETUPDIR], "/home/u/setups");
    EXPECT_EQ(iniText(), kIni);
}

TEST_F(Directories, PathInItsOwnSlotAndPathsThatDoNotFit) {
    snprintf(global_->Paths[QEM_PATH_DATADIR], QEM_PATH_LEN, "%s", "C:\\A\\b.wud");
    // Source and destination are the same buffer, so the cut must work in place.
    SaveLastDataFileDir(global_.get(), global_->Paths[QEM_PATH_DATADIR]);
    EXPECT_STREQ(global_->Paths[QEM_PATH_DATADIR], "C:\\A");

    // The directory part alone is longer than QEM_PATH_LEN; this path, a null path and a null
    // global must each leave every slot as it was.
    const std::string tooLong = "C:\\" + std::string(QEM_PATH_LEN, 'x') + "\\f.wud";
    SaveLastDataFileDir(global_.get(), tooLong.c_str());
    SaveLastSetupDir(global_.get(), tooLong.c_str(), 1);
    SaveLastDataFileDir(global_.get(), nullptr);
    SaveLastDataFileDir(nullptr, "C:\\x\\y");
    EXPECT_STREQ(global_->Paths[QEM_PATH_DATADIR], "C:\\A");
    EXPECT_STREQ(global_->Paths[QEM_PATH_SETUPDIR], "");
}

class SetupLog : public ::testing::Test {
protected:
    void SetUp() override {
        global_ = std::make_unique<TSharedGlobal>();
        // tmpfile gives an anonymous file opened for update that is removed when closed.
        global_->LogFile = tmpfile();
        ASSERT_NE(global_->LogFile, nullptr);
    }
    void TearDown() override {
        if (global_->LogFile)
            fclose(global_->LogFile);
    }
    std::string logText() {
        // Flush and rewind so the read starts at the beginning and sees everything written so far.
        fflush(global_->LogFile);
        rewind(global_->LogFile);
        std::string s;
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, global_->LogFile)) > 0)
            s.append(buf, n);
        return s;
    }
    std::unique_ptr<TSharedGlobal> global_;
};

// Kind 1 writes "*** text" uncounted; kind 2 is numbered by the error counter; kinds 3 and 4 share
// the warning counter (Warning 1, Warning 2); kind 5 uses the auto-set counter; other kinds, such
// as 9 and 0, write the text alone; a null section or key prints as [].
TEST_F(SetupLog, EntriesCarryTheirKindsHeadAndRunningNumber) {
    struct {
        const char *text;
        int kind;
        const char *first;
        const char *second;
        const char *expect;
    } entries[] = {
        {"Loading", 1, "x", "y", "*** Loading\n\n"},
        {"bad rate", 2, "ChanItem_1", "SampleRate", "*** Error 1 [ChanItem_1] [SampleRate] bad rate\n\n"},
        {"again", 2, nullptr, nullptr, "*** Error 2 [] [] again\n\n"},
        {"odd", 3, "S", "K", "*** Warning 1 [S] [K] odd\n\n"},
        {"odd too", 4, "S", nullptr, "*** Warning 2 [S] [] odd too\n\n"},
        {"set to 1", 5, "S", "K", "*** Auto Set 1 [S] [K] set to 1\n\n"},
        {"plain", 9, "S", "K", "plain\n\n"},
        {"plain", 0, "S", "K", "plain\n\n"},
    };
    std::string expected;
    for (const auto &e : entries) {
        LogQEMSetupEntry(global_.get(), e.text, e.kind, e.first, e.second);
        expected += e.expect;
    }
    EXPECT_EQ(logText(), expected);
    EXPECT_EQ(global_->LogErrors, 2);
    EXPECT_EQ(global_->LogWarnings, 2);
    EXPECT_EQ(global_->LogAutoSets, 1);
}

// The text and names are written as they are, with no format interpretation; a 100-character name
// is cut to 63.
TEST_F(SetupLog, TextIsWrittenAsItIsAndNamesAreCut) {
    const std::string longName(100, 'n');
    LogQEMSetupEntry(global_.get(), "100% of %s %n %d", 2, longName.c_str(), "%s");
    EXPECT_EQ(logText(), "*** Error 1 [" + std::string(63, 'n') + "] [%s] 100% of %s %n %d\n\n");
}

// With no log file, and with a null global, the call writes nothing and leaves the error counter
// at zero.
TEST_F(SetupLog, NothingIsWrittenOrCountedWithoutALog) {
    fclose(global_->LogFile);
    global_->LogFile = nullptr;
    LogQEMSetupEntry(global_.get(), "lost", 2, "a", "b");
    LogQEMSetupEntry(nullptr, "lost", 2, "a", "b");
    EXPECT_EQ(global_->LogErrors, 0);
}

} // namespace
