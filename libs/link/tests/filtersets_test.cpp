// Filter families from the resource ini file and the virtual configuration data bases.
#include "link_fixture.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "kivboards.h"
#include "qem_filters.h"

namespace linktest {
namespace filtersets_test {

namespace fs = std::filesystem;

// The table loader is the transducer library's: it reads each listed table file from the
// family's folder of the installation ("sfilter" for the low-level families, "hsfilter"
// for the high-level ones) and needs a "Butterworth 8P" and a "None" table in each family.
class FilterSets : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        // RTLD_NOW resolves all symbols at load time, so a missing one fails here with dlerror's
        // text, and RTLD_GLOBAL puts them in the global scope for objects loaded later.
        chan = dlopen(QEMMSCHN_PATH, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(chan, nullptr) << dlerror();
        char tmpl[] = "/tmp/k3filtXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // The resource ini and the installation both live in the temporary folder, so each test
        // writes its own ini.
        snprintf(shared->Paths[QEM_PATH_RESINI], QEM_PATH_LEN, "%s/QemMSRes.ini", dir.c_str());
        snprintf(shared->Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s", dir.c_str());
        // Entry 1 of every family names f1.tbl, a Butterworth 8P table; entry 2 f2.tbl, the
        // None table; further entries more Butterworth tables.
        for (const char *folder : {"sfilter", "hsfilter"}) {
            // High-level tables name a coefficient file, one.cof, written below; low-level ones do
            // not.
            const bool high = strcmp(folder, "hsfilter") == 0;
            const std::string bw =
                high ? "Butterworth_8P\n100 y n 15 one.cof 1\n" : "Butterworth_8P\n100 y 15 A 1 B 2 C 3 D 4\n";
            const std::string none = high ? "None\n100 y n 0\n" : "None\n100 y 0 A 1 B 2 C 3 D 4\n";
            // f1, f3 and f4 get the Butterworth text and f2 the None text; bw8p.tbl serves the
            // hand-written entry test.
            for (int i = 1; i <= 4; ++i)
                put(std::string(folder) + "/f" + std::to_string(i) + ".tbl", i == 2 ? none : bw);
            put(std::string(folder) + "/bw8p.tbl", bw);
        }
        put("hsfilter/one.cof", "1 0 1.0\n1.0\n");
    }
    // All five database kinds are freed whatever the test loaded; dlclose runs only if dlopen
    // succeeded, because a failed ASSERT can end SetUp early.
    void TearDown() override {
        for (int kind = 1; kind <= 5; ++kind)
            FreeVirtConfigFileParms(kind, shared.get());
        fs::remove_all(dir);
        if (chan != nullptr) dlclose(chan);
        LinkTest::TearDown();
    }
    // Creates the parent folders first, so any relative path under the temporary folder can be
    // written.
    void put(const std::string &rel, const std::string &text) {
        fs::create_directories(fs::path(dir + "/" + rel).parent_path());
        std::ofstream(dir + "/" + rel) << text;
    }
    void ini(const std::string &text) { std::ofstream(dir + "/QemMSRes.ini") << text; }
    // For example family("X", "NumX", "X_", 2) gives "[X]\nNumX=2\nX_1=F_1 S_1 f1.tbl\nX_2=F_2 S_2
    // f2.tbl\n"; a count of zero or less writes the count key with no entries.
    static std::string family(const char *section, const char *countKey, const char *entryKey, int n) {
        std::string s = std::string("[") + section + "]\n" + countKey + "=" + std::to_string(n) + "\n";
        for (int i = 1; i <= n; ++i)
            s += std::string(entryKey) + std::to_string(i) + "=F_" + std::to_string(i) + " S_" + std::to_string(i) +
                 " f" + std::to_string(i) + ".tbl\n";
        return s;
    }
    // The four families in the order they are checked; the error codes 1 to 4 follow this order.
    std::string all(int llbStd = 3, int llbPwr = 2, int hlsStd = 2, int hlsPwr = 2) {
        return family("LLBStandardFilters", "NumLLBStdFilters", "LLBStdFilter_", llbStd) +
               family("LLBPower2Filters", "NumLLBPwrFilters", "LLBPwrFilter_", llbPwr) +
               family("HLSStandardFilters", "NumHLSStdFilters", "HLSStdFilter_", hlsStd) +
               family("HLSPower2Filters", "NumHLSPwrFilters", "HLSPwrFilter_", hlsPwr);
    }
    void touch(const std::string &rel) {
        fs::create_directories(fs::path(dir + "/" + rel).parent_path());
        std::ofstream(dir + "/" + rel) << "x";
    }
    // Sorted, so the order in which the folder is scanned does not matter.
    std::vector<std::string> files(const _virtdb *db) {
        std::vector<std::string> out;
        for (_tstrList *e = db->Files; e != nullptr; e = e->next)
            out.push_back(e->text);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Linear search by Name; nullptr when no data base has that name.
    const _virtdb *db(_virtdbdir *d, const std::string &name) {
        for (_ptrList *e = d->DBs; e != nullptr; e = e->next)
            if (name == static_cast<_virtdb *>(e->data)->Name) return static_cast<_virtdb *>(e->data);
        return nullptr;
    }

    void *chan = nullptr;
    std::string dir;
};

// Each case leaves one family missing, and code is that family's place in the order; a count of 0,
// a negative count or 4097 counts as missing, and an empty ini fails at the first family.
TEST_F(FilterSets, MissingFamilyGivesItsCodeAndMessage) {
    struct Case {
        std::string text;
        int code;
        const char *key;
    } cases[] = {
        {"", 1, "TEXT_NOLLBSTDFILT"},
        {all(0), 1, "TEXT_NOLLBSTDFILT"},
        {all(2, -3), 2, "TEXT_NOLLBPWRFILT"},
        {all(2, 2, 0), 3, "TEXT_NOHLSSTDFILT"},
        {all(2, 2, 2, 0), 4, "TEXT_NOHLSPWRFILT"},
        {all(2, 2, 2, 4097), 4, "TEXT_NOHLSPWRFILT"},
    };
    for (const Case &c : cases) {
        ini(c.text);
        host.clearRecords();
        int code = -1;
        // The last argument 1 asks for the notice; the reload with 0 further down must stay
        // silent.
        EXPECT_EQ(LoadQEMFilterSets(shared.get(), &code, 1), 0);
        EXPECT_EQ(code, c.code);
        ASSERT_EQ(host.notices().size(), 1u);
        // rfind at position 0 is a starts-with check on the key followed by "No ".
        EXPECT_EQ(host.notices()[0].text.rfind(std::string("<[[") + c.key + "]]>No ", 0), 0u) << host.notices()[0].text;
        EXPECT_EQ(host.notices()[0].type, 513u);
        // Families before the missing one are read and stay until freed; the tables are
        // not loaded (their files would name them).
        EXPECT_EQ(shared->NumLLBStdFilters, c.code > 1 ? 2u : 0u);
        EXPECT_EQ(shared->HLSStdFilters != nullptr, c.code > 3);
        if (c.code > 1) {
            EXPECT_STREQ(shared->LLBStdFilters[0].Name, "");
            EXPECT_EQ(shared->LLBStdFilters[0].Entries, nullptr);
        }
        // Freed, loaded again without notices, then freed again, which must leave the table
        // pointer null.
        FreeQEMFilterSets(shared.get());
        host.clearRecords();
        EXPECT_EQ(LoadQEMFilterSets(shared.get(), &code, 0), 0);
        EXPECT_TRUE(host.notices().empty());
        FreeQEMFilterSets(shared.get());
        EXPECT_EQ(shared->LLBStdFilters, nullptr);
    }
}

TEST_F(FilterSets, EveryFamilyReadAndItsTablesLoaded) {
    ini(all());
    int code = -1;
    ASSERT_EQ(LoadQEMFilterSets(shared.get(), &code, 1), 1);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(host.notices().empty());
    ASSERT_EQ(shared->NumLLBStdFilters, 3u);
    ASSERT_EQ(shared->NumHLSPwrFilters, 2u);
    // Each table takes the name its file gives, with its entries.
    for (const _filtertable *t : {shared->LLBStdFilters, shared->LLBPwrFilters, shared->HLSStdFilters,
                                  shared->HLSPwrFilters}) {
        // IniName comes from "F_1" with its underscore turned into a space; Name is the first line
        // of f1.tbl, "Butterworth_8P", read the same way, and f2.tbl supplies "None".
        EXPECT_STREQ(t[0].IniName, "F 1");
        EXPECT_STREQ(t[0].Name, "Butterworth 8P");
        EXPECT_STREQ(t[1].Name, "None");
        EXPECT_EQ(t[0].EntryCount, 1);
        EXPECT_NE(t[0].Entries, nullptr);
    }
    // The tables' entries go with the families (a leak otherwise).
    FreeQEMFilterSets(shared.get());
    EXPECT_EQ(shared->NumLLBStdFilters, 0u);
    EXPECT_EQ(shared->HLSPwrFilters, nullptr);
}

TEST_F(FilterSets, EntriesAreSplitIntoTheirFields) {
    // all(0) begins with an empty LLB standard section; cutting it at "[LLBPower2Filters]" keeps
    // the other three families at their default counts after the hand-written section.
    ini("[LLBStandardFilters]\nNumLLBStdFilters=4\n"
        "LLBStdFilter_1=Butterworth_8P Butterworth_8P bw8p.tbl\n"
        "LLBStdFilter_2=None\n"
        "LLBStdFilter_3=A_name_that_is_much_longer_than_31 B c.tbl\n"
        "LLBStdFilter_4=Name Second a_file_name_too_long.tbl\n" +
        all(0).substr(all(0).find("[LLBPower2Filters]")));
    int code = -1;
    // The second entry names no file: the transducer library loads the first table and
    // then refuses the families, with its own message.
    EXPECT_EQ(LoadQEMFilterSets(shared.get(), &code, 1), 0);
    EXPECT_EQ(code, 5);
    ASSERT_EQ(shared->NumLLBStdFilters, 4u);
    const _filtertable *t = shared->LLBStdFilters;
    // Entry 1's first two fields fill both names, and its third field fills the file name.
    EXPECT_STREQ(t[0].IniName, "Butterworth 8P");
    EXPECT_STREQ(t[0].IniName2, "Butterworth 8P");
    EXPECT_STREQ(t[0].FileName, "bw8p.tbl");
    EXPECT_STREQ(t[0].Name, "Butterworth 8P"); // the transducer library ran
    EXPECT_EQ(t[0].Entries, nullptr);          // and took its entries back on failing
    EXPECT_STREQ(t[1].IniName, "None");
    EXPECT_STREQ(t[1].IniName2, "");
    EXPECT_STREQ(t[1].FileName, "");
    // A first field over 31 characters leaves IniName empty, while the second field is still
    // taken.
    EXPECT_STREQ(t[2].IniName, "");
    EXPECT_STREQ(t[2].IniName2, "B");
    // A file name too long for its field leaves FileName empty.
    EXPECT_STREQ(t[3].FileName, "");
    // The families after the failing one are still read.
    EXPECT_EQ(shared->NumHLSPwrFilters, 2u);
    EXPECT_STREQ(shared->HLSPwrFilters[0].FileName, "f1.tbl");
    FreeQEMFilterSets(shared.get());
    EXPECT_EQ(shared->NumLLBStdFilters, 0u);
    EXPECT_EQ(shared->HLSPwrFilters, nullptr);
}

TEST_F(FilterSets, TableLoaderFailureIsCode5) {
    struct Case {
        const char *name;
        std::string from, to;
        const char *told; // the transducer library's message
    } cases[] = {
        {"missing table file", "f1.tbl", "fail.tbl", "TEXT_FILTER_OPEN_ERROR"},
        {"family without a None table", "f2.tbl", "f3.tbl", "TEXT_NOREQDFILTTABLE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = all();
        text.replace(text.find(c.from), c.from.size(), c.to);
        ini(text);
        host.clearRecords();
        int code = -1;
        EXPECT_EQ(LoadQEMFilterSets(shared.get(), &code, 1), 0);
        EXPECT_EQ(code, 5);
        // The link library adds no message of its own.
        ASSERT_EQ(host.notices().size(), 1u);
        EXPECT_NE(host.notices()[0].text.find(c.told), std::string::npos) << host.notices()[0].text;
        FreeQEMFilterSets(shared.get());
    }
}

TEST_F(FilterSets, VirtualDataBases) {
    // msgdefs.txt and MsgDefs.TXT yield one entry; noext, ".txt", the 64-character name and the
    // folder sub.txt give none, so CAN holds just two files.
    touch("VBus_db/CAN/msgdefs.txt");
    touch("VBus_db/CAN/MsgDefs.TXT");
    touch("VBus_db/CAN/noext");
    touch("VBus_db/CAN/.txt");
    touch("VBus_db/CAN/" + std::string(63, 'a') + ".txt");
    touch("VBus_db/CAN/" + std::string(64, 'b') + ".txt");
    fs::create_directories(dir + "/VBus_db/CAN/sub.txt");
    // Of the folders, .old, the 16-character name and "J\1708" are left out, and plain.txt at the
    // top level is not a data base, leaving CAN and ABCDEFGHIJKLMNO.
    touch("VBus_db/.old/x.txt");
    touch("VBus_db/ABCDEFGHIJKLMNOP/x.txt");
    touch("VBus_db/ABCDEFGHIJKLMNO/y.txt");
    touch("VBus_db/J\\1708/z.txt");
    touch("VBus_db/plain.txt");
    LoadVirtConfigFileParms(1, shared.get());
    _virtdbdir *d = shared->VBusDB;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->DBCount, 2);
    const _virtdb *can = db(d, "CAN");
    ASSERT_NE(can, nullptr);
    // Entries are stored without their .txt extension.
    EXPECT_EQ(files(can), (std::vector<std::string>{std::string(63, 'a'), "msgdefs"}));
    EXPECT_EQ(can->FileCount, 2);
    ASSERT_NE(db(d, "ABCDEFGHIJKLMNO"), nullptr);
    EXPECT_EQ(files(db(d, "ABCDEFGHIJKLMNO")), (std::vector<std::string>{"y"}));

    // Kind 6 takes the same slot; the old list goes.
    fs::remove_all(dir + "/VBus_db/ABCDEFGHIJKLMNO");
    // Reloading with kind 6 reads the same VBus_db folder, which now holds only CAN.
    LoadVirtConfigFileParms(6, shared.get());
    ASSERT_NE(shared->VBusDB, nullptr);
    EXPECT_EQ(shared->VBusDB->DBCount, 1);
    FreeVirtConfigFileParms(6, shared.get());
    EXPECT_EQ(shared->VBusDB, nullptr);

    // A missing folder gives an empty list.
    LoadVirtConfigFileParms(2, shared.get());
    ASSERT_NE(shared->CatPDB, nullptr);
    EXPECT_EQ(shared->CatPDB->DBCount, 0);
    EXPECT_EQ(shared->CatPDB->DBs, nullptr);
    // Kinds 0 and 7 lie outside 1 to 6; these calls only need to return.
    LoadVirtConfigFileParms(0, shared.get());
    LoadVirtConfigFileParms(7, shared.get());
}

TEST_F(FilterSets, DataBaseFileStaysInItsDirectory) {
    const std::string inst = dir;
    // A null path means refused and "" means accepted but not compared; relative is compared
    // whenever it is non-empty, even for refused cases.
    struct Case {
        int kind;
        const char *iface, *name;
        const char *path; // beneath the installation; null: refused
        const char *relative;
    };
    // 63 characters is the longest name accepted, as 15 is the longest interface name.
    const std::string longName(63, 'n');
    const Case cases[] = {
        {1, "CAN", "engine", "/VBus_db/CAN/engine.txt", "VBus_db/CAN/engine.txt"},
        {6, "J1708", "std", "/VBus_db/J1708/std.txt", "VBus_db/J1708/std.txt"},
        {2, "PCM", "a b", "/CatP_db/PCM/a b.txt", "CatP_db/PCM/a b.txt"},
        {3, "ECM", "x.y", "/CatE_db/ECM/x.y.txt", "CatE_db/ECM/x.y.txt"},
        {4, "RS232", "s", "/MSer_db/RS232/s.txt", "MSer_db/RS232/s.txt"},
        {5, "GPS", "g", "/DGPS_db/GPS/g.txt", "DGPS_db/GPS/g.txt"},
        {1, "ABCDEFGHIJKLMNO", longName.c_str(), "", ""},  // the longest names fit
        {1, "ABCDEFGHIJKLMNOP", "x", nullptr, "VBus_db/ABCDEFGHIJKLMNOP/x.txt"},
        {1, "CAN", "..", nullptr, "VBus_db/CAN/...txt"},
        {1, "..", "x", nullptr, "VBus_db/../x.txt"},
        {1, "CAN", "a..b", nullptr, nullptr},
        {1, "CAN", ".hidden", nullptr, nullptr},
        {1, ".", "x", nullptr, nullptr},
        {1, "CAN", "..\\..\\QemMS", nullptr, nullptr},
        {1, "CAN", "../../QemMS", nullptr, nullptr},
        {1, "C/N", "x", nullptr, nullptr},
        {1, "CAN", "a\tb", nullptr, nullptr},
        {1, "CAN", "a\nb", nullptr, nullptr},
        {1, "CAN", "a\x7f", nullptr, nullptr},
        {1, "", "x", nullptr, nullptr},
        {1, "CAN", "", nullptr, nullptr},
        {0, "CAN", "x", nullptr, nullptr},
        {7, "CAN", "x", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " <" + c.iface + "> <" + c.name + ">");
        // Prefilled with "old" so that a refusal can be seen clearing the path to "".
        char path[2048] = "old", rel[256] = "";
        const int ok = VirtDataBaseFile(c.kind, shared.get(), c.iface, c.name, path, sizeof path, rel, sizeof rel);
        EXPECT_EQ(ok, c.path != nullptr ? 1 : 0);
        if (c.path == nullptr) {
            EXPECT_STREQ(path, "");
        } else if (c.path[0] != '\0') {
            EXPECT_EQ(path, inst + c.path);
        }
        // For some refused cases rel still holds the relative path that was built, such as
        // "VBus_db/CAN/...txt" for the name "..".
        if (c.relative != nullptr && c.relative[0] != '\0') {
            EXPECT_STREQ(rel, c.relative);
        }
    }
    // A path that does not fit is refused whole, never cut.
    char small[8] = "old";
    // The folder plus "/VBus_db/CAN/x.txt" is far longer than 8 bytes.
    EXPECT_EQ(VirtDataBaseFile(1, shared.get(), "CAN", "x", small, sizeof small, nullptr, 0), 0);
    EXPECT_STREQ(small, "");
    // A null shared block or a null interface name is refused too.
    EXPECT_EQ(VirtDataBaseFile(1, nullptr, "CAN", "x", small, sizeof small, nullptr, 0), 0);
    EXPECT_EQ(VirtDataBaseFile(1, shared.get(), nullptr, "x", small, sizeof small, nullptr, 0), 0);
}

// The upload of data bases from a device files them through the same lookup, so the
// bank kind must land in the vehicle-bus directory and an unknown kind in none.
TEST_F(FilterSets, DataBaseDirectoryOfEachKind) {
    const struct {
        int kind;
        const char *dir;
    } cases[] = {{1, "VBus_db"}, {2, "CatP_db"}, {3, "CatE_db"}, {4, "MSer_db"},
                 {5, "DGPS_db"}, {6, "VBus_db"}, {0, nullptr},   {7, nullptr}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        // Only the folder name comes back, without the installation path; kinds 1 and 6 share
        // VBus_db, and 0 and 7 give nullptr.
        const char *dir = VirtDataBaseDir(c.kind);
        if (c.dir == nullptr)
            EXPECT_EQ(dir, nullptr);
        else
            EXPECT_STREQ(dir, c.dir);
    }
}

}  // namespace filtersets_test
} // namespace linktest
