// The Wud reader: votes, the format check, keyword look-up and the walks that count, size
// and list component files, on hand-made data sets and their damaged forms.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <functional>

#include "qemfixture.h"
#include "qemwud.h"
#include "wudsets.h"

using qemfixture::Instance;
using wudsets::Builder;
using wudsets::CardSet;

namespace wudread_test {

// True when part occurs anywhere in text.
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Fixture over a loaded Instance; every FILE opened through file() is remembered and closed in
// TearDown.
class WudRead : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(in.loaded()) << in.error(); }
    void TearDown() override {
        for (FILE *f : open_)
            fclose(f);
    }
    // The bytes as a file opened for update.
    FILE *file(const std::string &bytes, const std::string &name = "set.wud") {
        // The bytes are written to a path in the instance and opened "r+b", so repairs write back
        // into that file; the default name is reused, and each call overwrites set.wud.
        qemfixture::writeAll(in.path(name), bytes);
        FILE *f = fopen(in.path(name).c_str(), "r+b");
        if (f)
            open_.push_back(f);
        return f;
    }
    // Joins the host's notices, one per line, for substring checks.
    std::string notices() {
        std::string all;
        for (const auto &n : in.host().notices())
            all += n.text + "\n";
        return all;
    }
    Instance in;
    std::vector<FILE *> open_;
};

// Each function takes the majority of three copies; with none it returns 0 and sets err to 1, and
// the table shows copies 0 and 1 overwritten when outvoted while an odd copy 2 is left as it is.
TEST_F(WudRead, VoteTakesTwoOfThreeAndRepairsOnlyWhatItMust) {
    struct Case {
        uint32_t a, b, c, result;
        int32_t err;
        uint32_t a2, b2, c2;  // the copies afterwards
    } cases[] = {
        {5, 5, 9, 5, 0, 5, 5, 9},  // copy 2 keeps its odd value
        {5, 9, 5, 5, 0, 5, 5, 5},  // copy 1 repaired
        {9, 5, 5, 5, 0, 5, 5, 5},  // copy 0 repaired
        {1, 2, 3, 0, 1, 1, 2, 3},  // no majority
        {7, 7, 7, 7, 0, 7, 7, 7},
    };
    for (const Case &c : cases) {
        // The same rule at each of the four strides.
        struct Stride {
            uint32_t at, step;
            uint32_t (*fn)(uint8_t *, int32_t *);
        } strides[] = {
            {88 + 8, 32, [](uint8_t *p, int32_t *e) { return WUD_verify_HdrPtrs(p, 2, e); }},
            {104 + 4, 32, [](uint8_t *p, int32_t *e) { return WUD_verify_ChanPtrs(p, 1, e); }},
            {8, 16, [](uint8_t *p, int32_t *e) { return WUD_verify_SAPnext(p, e); }},
            {0, 4, [](uint8_t *p, int32_t *e) { return WUD_validate_3RWord(p, e); }},
        };
        for (const Stride &s : strides) {
            Builder w;
            w.b.assign(300, 0);
            w.put32(s.at, c.a);
            w.put32(s.at + s.step, c.b);
            w.put32(s.at + 2 * s.step, c.c);
            // err starts at -1 so the check shows it is written even on success.
            int32_t err = -1;
            EXPECT_EQ(s.fn(w.b.data(), &err), c.result) << c.a << c.b << c.c << " stride " << s.step;
            EXPECT_EQ(err, c.err);
            EXPECT_EQ(w.get32(s.at), c.a2);
            EXPECT_EQ(w.get32(s.at + s.step), c.b2);
            EXPECT_EQ(w.get32(s.at + 2 * s.step), c.c2);
        }
    }
}

TEST_F(WudRead, OpenChecksTheIdentifierAgainstTheMask) {
    struct Case {
        std::string ident;
        uint32_t mask;
        bool opens;
    } cases[] = {
        {"Kelto6130DataFile-v1.1", 1, true},
        {"Kelto6130DataFile-v1.1 and more", 1, true},
        {"Kelto6130PCMDataFile-v1.1", 2, true},
        {"KeltoVeskPCMDataFile-v1.1", 4, true},
        {"KeltoVeskPCMDataFile-v1.1", 3, false},
        {"Kelto6130DataFile-v1.0", 7, false},
        {"", 7, false},
    };
    for (const Case &c : cases) {
        // A 184-byte header with the identifier at offset 56, cut to its 32-byte field.
        std::string bytes(184, '\0');
        bytes.replace(56, std::min<size_t>(c.ident.size(), 32), c.ident.substr(0, 32));
        qemfixture::writeAll(in.path("id.wud"), bytes);
        in.host().clearRecords();
        char id[32] = "x";
        // id receives the identifier read, cut to 31 characters and NUL-terminated, whether or not
        // the open succeeds; each mask bit admits one identifier (1, 2 and 4 in the cases).
        FILE *f = WUD_OpenFile(in.path("id.wud").c_str(), 1, c.mask, nullptr, id, 1);
        EXPECT_EQ(f != nullptr, c.opens) << c.ident;
        EXPECT_EQ(std::string(id), c.ident.substr(0, 31));
        if (f)
            WUD_CloseFile(f);
        // The notice appears exactly when the file is rejected.
        EXPECT_EQ(contains(notices(), "not a valid V1.1 Wud data file"), !c.opens) << c.ident;
    }
    // A header shorter than 88 bytes has no identifier.
    qemfixture::writeAll(in.path("short.wud"), std::string(wudsets::kPcm).insert(0, 56, '\0').substr(0, 87));
    // 87 bytes end before the 88 the header needs.
    EXPECT_EQ(WUD_OpenFile(in.path("short.wud").c_str(), 1, 7, nullptr, nullptr, 0), nullptr);
    // A missing file: the open error, no crash.
    in.host().clearRecords();
    // A missing file and a null path both yield null; the missing file leaves a notice.
    EXPECT_EQ(WUD_OpenFile(in.path("none.wud").c_str(), 1, 7, nullptr, nullptr, 1), nullptr);
    EXPECT_FALSE(in.host().notices().empty());
    EXPECT_EQ(WUD_OpenFile(nullptr, 1, 7, nullptr, nullptr, 1), nullptr);
}

// Lookup matches whole names only: the empty name and the prefix "Firs" are not found, even with
// an empty-named keyword stored first.
TEST_F(WudRead, KeywordsAreFoundWholeAndNulTerminated) {
    Builder w;
    const std::string big(1500, 'k');
    w.keyword("", "moved value");
    w.keyword("First", "abc");  // no NUL stored by the device
    w.keyword("Big", big);
    const uint32_t ca = w.channel("X.RN_1", 1);
    w.keyword("Units", "volts", ca);
    FILE *f = file(w.bytes());
    struct Case {
        std::string name, value;
        int32_t found;
    } cases[] = {{"First", "abc", 1}, {"Big", big, 1}, {"", "", 0}, {"Firs", "", 0}, {"Missing", "", 0}};
    for (const Case &c : cases) {
        uint32_t len = 99;
        // data and len start at odd values so a miss is seen to write null into data.
        uint8_t *data = reinterpret_cast<uint8_t *>(1);
        int32_t err = -1;
        EXPECT_EQ(WUD_GlbKeywordData(f, c.name.c_str(), &len, &data, &err), c.found) << c.name;
        EXPECT_EQ(err, 0);
        if (c.found) {
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(len, c.value.size());
            EXPECT_EQ(std::string(reinterpret_cast<char *>(data)), c.value);
            // The returned buffer comes from malloc with a NUL after the value, even where the set
            // stored none; len excludes that NUL.
            EXPECT_EQ(data[len], 0);
        } else {
            EXPECT_EQ(data, nullptr);
        }
        free(data);
    }
    uint32_t len = 0;
    uint8_t *data = nullptr;
    int32_t err = 0;
    // The word at ca+112, the channel's third pointer word, is passed as the start of the
    // channel's keyword chain.
    EXPECT_EQ(WUD_ChanKeywordData(f, w.get32(ca + 104 + 8), "Units", &len, &data, &err), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data)), "volts");
    free(data);
}

// Every case must end the search with result 0, err 1 and no data; some also leave a notice naming
// the damage.
TEST_F(WudRead, DamagedKeywordChainsEndTheSearch) {
    struct Case {
        const char *what;
        void (*damage)(Builder &, uint32_t k1, uint32_t k2);
        const char *message;
        const char *search = "Three";
    } cases[] = {
        {"backward link", [](Builder &w, uint32_t k1, uint32_t) { w.next(k1 + 0, 100); }, "Corrupt forwardOffset <"},
        {"link to itself", [](Builder &w, uint32_t, uint32_t k2) { w.next(k2, k2); }, "Corrupt forwardOffset <"},
        {"three copies differ",
         [](Builder &w, uint32_t k1, uint32_t) {
             // The link's copies sit at k1+8, +24 and +40; 1, 2 and the original value leave no
             // majority.
             w.put32(k1 + 8, 1);
             w.put32(k1 + 24, 2);
         },
         nullptr},
        {"value beyond the file", [](Builder &w, uint32_t, uint32_t k2) { w.put32(k2 + 60, 1u << 30); }, nullptr, "Two"},
        {"link beyond the file", [](Builder &w, uint32_t, uint32_t k2) { w.next(k2, 1u << 30); }, nullptr},
        {"header pointer vote",
         [](Builder &w, uint32_t, uint32_t) {
             // Header pointer copies lie 32 bytes apart (100, 132, 164); two are changed to
             // different values, so no majority remains.
             w.put32(88 + 12, 1);
             w.put32(120 + 12, 2);
         },
         nullptr},
    };
    for (const Case &c : cases) {
        Builder w;
        const uint32_t k1 = w.keyword("One", "1");
        const uint32_t k2 = w.keyword("Two", "2");
        w.keyword("Three", "3");
        c.damage(w, k1, k2);
        FILE *f = file(w.bytes());
        in.host().clearRecords();
        uint32_t len = 0;
        uint8_t *data = nullptr;
        int32_t err = 0;
        EXPECT_EQ(WUD_GlbKeywordData(f, c.search, &len, &data, &err), 0) << c.what;
        EXPECT_EQ(err, 1) << c.what;
        EXPECT_EQ(data, nullptr);
        if (c.message) {
            EXPECT_TRUE(contains(notices(), c.message)) << c.what << notices();
        }
    }
    // Both numbers in the message.
    Builder w;
    const uint32_t k1 = w.keyword("One", "1");
    w.keyword("Two", "2");
    // 100 lies before k1, so the link turns back; the notice carries k1 and 100.
    w.next(k1, 100);
    FILE *f = file(w.bytes());
    in.host().clearRecords();
    int32_t err = 0;
    EXPECT_EQ(WUD_GlbKeywordData(f, "Two", nullptr, nullptr, &err), 0);
    EXPECT_TRUE(contains(notices(), "Corrupt forwardOffset <" + std::to_string(k1) + " --> 100>")) << notices();
}

TEST_F(WudRead, CountsSizesAndListsTheComponentFilesOfACardSet) {
    const CardSet s = wudsets::makeCardSet();
    FILE *f = file(s.root);
    uint32_t n = 0;
    int32_t corrupt = -1;
    // The last argument 0 is the non-repair mode; repair mode 1 is used further down.
    WUD_NumRDAFiles(f, &n, &corrupt, 0);
    EXPECT_EQ(n, 5u);  // A, B, C and its stack, the D/E group
    EXPECT_EQ(corrupt, 0);
    uint32_t sizes[5], ends[5];
    uint32_t base = s.rootLength;
    int32_t mismatch = -1;
    // base enters as the root's length and comes back unchanged; sizes and ends match the set's
    // known values.
    EXPECT_EQ(WUD_RDAFileSizes(f, &base, 5, sizes, ends, &corrupt, &mismatch, 0), 0);
    EXPECT_EQ(base, s.rootLength);
    EXPECT_EQ(std::vector<uint32_t>(sizes, sizes + 5), s.required);
    EXPECT_EQ(std::vector<uint32_t>(ends, ends + 5), s.endWord);
    EXPECT_EQ(corrupt, 0);
    EXPECT_EQ(mismatch, 0);
    // A root shorter than where the remote data starts, or longer (surplus bytes after
    // its areas): base moves to that start.
    for (uint32_t rootFile : {s.rootLength - 10, s.rootLength + 50}) {
        base = rootFile;
        EXPECT_EQ(WUD_RDAFileSizes(f, &base, 5, sizes, ends, &corrupt, &mismatch, 0), 0);
        EXPECT_EQ(base, s.rootLength);
        EXPECT_EQ(std::vector<uint32_t>(sizes, sizes + 5), s.required);
    }

    struct List {
        std::vector<uint32_t> files;
        std::vector<uint32_t> areas;
    } lists[] = {
        {{0}, {s.aArea}},
        {{2}, {s.cArea}},
        {{3}, {s.cArea}},  // the stack file belongs to C too
        {{4}, {s.dArea, s.eArea}},  // the last file still lists its channels
        {{1, 4}, {s.bArea, s.dArea, s.eArea}},
        {{7}, {}},
    };
    for (const List &l : lists) {
        uint32_t count = 99, *offsets = nullptr;
        // offsets is allocated by the call and freed below; count starts at 99 so the check shows
        // it is written.
        WUD_GetChanListNames(f, 5, static_cast<uint32_t>(l.files.size()), l.files.data(), &count, &offsets, &corrupt);
        EXPECT_EQ(std::vector<uint32_t>(offsets, offsets + count), l.areas) << l.files[0];
        EXPECT_EQ(corrupt, 0);
        free(offsets);
    }
}

// Damage in the areas the size walk reads: its code and flags; the walk never reads
// outside the file.
TEST_F(WudRead, SizeWalkReportsEachDamageWithItsCode) {
    const CardSet s = wudsets::makeCardSet();
    // Reads pointer word ptr of channel area ca from the undamaged root: 0 is the description, 1
    // the first record, 5 the stack.
    auto find = [&](uint32_t ca, int ptr) {
        Builder w;
        w.b.assign(s.root.begin(), s.root.end());
        return w.get32(ca + 104 + 4 * ptr);
    };
    struct Case {
        const char *what;
        std::function<void(Builder &)> damage;
        int32_t code, corrupt, mismatch;
    } cases[] = {
        {"description pointer vote", [&](Builder &w) { w.put32(s.bArea + 104, 1), w.put32(s.bArea + 136, 2); }, 1, 1, 0},
        {"first record pointer vote", [&](Builder &w) { w.put32(s.bArea + 108, 1), w.put32(s.bArea + 140, 2); }, 2, 1, 0},
        {"stack pointer vote", [&](Builder &w) { w.put32(s.cArea + 124, 1), w.put32(s.cArea + 156, 2); }, 3, 1, 0},
        {"sample type without size", [&](Builder &w) { w.put16(find(s.bArea, 0) + 58, 5); }, 4, 1, 0},
        {"channel index vote",
         [&](Builder &w) { w.put32(find(s.bArea, 1) + 88, 7), w.put32(find(s.bArea, 1) + 92, 8); }, 5, 1, 0},
        {"frame size vote",
         [&](Builder &w) { w.put32(find(s.dArea, 1) + 100, 7), w.put32(find(s.dArea, 1) + 104, 8); }, 6, 1, 0},
        {"frame bytes vote",
         [&](Builder &w) { w.put32(find(s.dArea, 1) + 124, 7), w.put32(find(s.dArea, 1) + 128, 9); }, 8, 1, 0},
        {"channel index out of sequence", [&](Builder &w) { w.put3(find(s.bArea, 1) + 88, 3); }, 11, 1, 0},
        {"file index out of sequence", [&](Builder &w) { w.put3(find(s.eArea, 1) + 136, 4); }, 12, 1, 0},
        {"stack index out of sequence",
         [&](Builder &w) { w.put3(find(s.cArea, 5) + 88, 9); }, 15, 1, 0},
        {"remote offset vote",
         [&](Builder &w) { w.put32(find(s.bArea, 1) + 76, 1), w.put32(find(s.bArea, 1) + 80, 2); }, 101, 1, 1},
        {"remote offset off the running sum", [&](Builder &w) { w.put3(find(s.bArea, 1) + 76, s.rootLength + 4); }, 102,
         1, 1},
        {"first remote offset never set", [&](Builder &w) { w.put3(find(s.aArea, 1) + 76, 0); }, 102, 1, 1},
        {"first remote offset at its own record", [&](Builder &w) { w.put3(find(s.aArea, 1) + 76, find(s.aArea, 1)); },
         102, 1, 1},
        {"later record off the running sum", [&](Builder &w) { w.put3(w.get32(find(s.aArea, 1) + 8) + 76, 5); }, 104, 1,
         1},
        {"stack off the running sum", [&](Builder &w) { w.put3(find(s.cArea, 5) + 76, 5); }, 106, 1, 1},
        {"no channels in the group", [&](Builder &w) { w.put3(find(s.dArea, 1) + 148, 0); }, WUD_RDA_DAMAGED, 1, 0},
        {"frame below one sample", [&](Builder &w) { w.put3(find(s.dArea, 1) + 100, 1); }, WUD_RDA_DAMAGED, 1, 0},
        {"type 202", [&](Builder &w) { w.put16(s.dArea + 54, 202); }, WUD_RDA_DAMAGED, 1, 0},
        {"backward channel link", [&](Builder &w) { w.next(s.bArea, s.aArea); }, WUD_RDA_DAMAGED, 1, 0},
        {"backward record link", [&](Builder &w) { w.next(w.get32(find(s.aArea, 1) + 8), find(s.aArea, 1)); },
         WUD_RDA_DAMAGED, 1, 0},
        {"record beyond the file", [&](Builder &w) { w.chanPtr(s.bArea, 1, 1u << 30); }, WUD_RDA_DAMAGED, 1, 0},
        {"record cut short by the file's end",
         [&](Builder &w) {
             // r is the current end; writing at r+56 grows the set to r+60, so the record pointed
             // at r has only 60 bytes.
             const uint32_t r = w.size();
             w.put32(r + 56, 0);  // 60 bytes only
             w.chanPtr(s.bArea, 1, r);
         },
         WUD_RDA_DAMAGED, 1, 0},
        {"sizes beyond 32 bits", [&](Builder &w) { w.put32(find(s.aArea, 1) + 60, 0x80000000u); }, WUD_RDA_DAMAGED, 1,
         0},
    };
    for (const Case &c : cases) {
        Builder w;
        w.b.assign(s.root.begin(), s.root.end());
        c.damage(w);
        FILE *f = file(w.bytes());
        uint32_t sizes[5], ends[5], base = s.rootLength;
        int32_t corrupt = -1, mismatch = -1;
        EXPECT_EQ(WUD_RDAFileSizes(f, &base, 5, sizes, ends, &corrupt, &mismatch, 0), c.code) << c.what;
        EXPECT_EQ(corrupt, c.corrupt) << c.what;
        EXPECT_EQ(mismatch, c.mismatch) << c.what;
    }
}

TEST_F(WudRead, CountWalkFlagsBrokenChains) {
    const CardSet s = wudsets::makeCardSet();
    struct Case {
        const char *what;
        std::function<void(Builder &)> damage;
        uint32_t count;
        int32_t corrupt;
    } cases[] = {
        {"backward link", [&](Builder &w) { w.next(s.cArea, s.aArea); }, 2, 1},
        {"type 202", [&](Builder &w) { w.put16(s.dArea + 54, 202); }, 4, 1},
        {"missing first record in the middle", [&](Builder &w) { w.chanPtr(s.bArea, 1, 0); }, 1, 1},
        {"missing first record of the last channel", [&](Builder &w) { w.chanPtr(s.eArea, 1, 0); }, 4, 0},
        {"link beyond the file", [&](Builder &w) { w.next(s.bArea, 1u << 30); }, 2, 1},
    };
    for (const Case &c : cases) {
        Builder w;
        w.b.assign(s.root.begin(), s.root.end());
        c.damage(w);
        FILE *f = file(w.bytes());
        uint32_t n = 99;
        int32_t corrupt = -1;
        WUD_NumRDAFiles(f, &n, &corrupt, 0);
        EXPECT_EQ(n, c.count) << c.what;
        EXPECT_EQ(corrupt, c.corrupt) << c.what;
    }
    // Repair mode skips a channel without records but still reports the set corrupt.
    Builder w;
    w.b.assign(s.root.begin(), s.root.end());
    w.chanPtr(s.bArea, 1, 0);
    uint32_t n = 0;
    int32_t corrupt = 0;
    WUD_NumRDAFiles(file(w.bytes()), &n, &corrupt, 1);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(corrupt, 1);
}

TEST_F(WudRead, RepairModeRewritesTheRemoteOffsets) {
    // Before the fix-up every remote offset is 0: the first channel's offset lies in the
    // root's areas, off the running sum; the base stays.
    const CardSet raw = wudsets::makeCardSet("x", "test", 0, false);
    // Without the fix-up every remote offset is 0, so the first channel's offset falls off the
    // running sum: code 102 with both flags set.
    uint32_t sizes[5], ends[5], base = raw.rootLength;
    int32_t corrupt = 0, mismatch = 0;
    EXPECT_EQ(WUD_RDAFileSizes(file(raw.root, "raw.wud"), &base, 5, sizes, ends, &corrupt, &mismatch, 0), 102);
    EXPECT_EQ(mismatch, 1);
    EXPECT_EQ(corrupt, 1);
    EXPECT_EQ(base, raw.rootLength);

    // Repair mode rewrites the first records' offsets (with the running sum) in the file.
    const CardSet s = wudsets::makeCardSet("x", "test", 0, true);
    Builder w;
    w.b.assign(s.root.begin(), s.root.end());
    // The three copies of each first record's remote offset get 0, 1 and 2, leaving no majority in
    // the four channels; the notice reports the same four repairs.
    for (uint32_t ca : {s.aArea, s.bArea, s.dArea, s.eArea}) {
        const uint32_t first = w.get32(ca + 108);
        w.put32(first + 76, 0);
        w.put32(first + 80, 1);
        w.put32(first + 84, 2);
    }
    FILE *f = file(w.bytes());
    base = s.rootLength;
    EXPECT_EQ(WUD_RDAFileSizes(f, &base, 5, sizes, ends, &corrupt, &mismatch, 1), 0);
    EXPECT_TRUE(contains(notices(), "Repair Mode : RDA repairs = 4 : MFB repairs = 0.")) << notices();
    base = s.rootLength;
    // After repair a normal walk succeeds and the file matches the fixed set byte for byte.
    EXPECT_EQ(WUD_RDAFileSizes(f, &base, 5, sizes, ends, &corrupt, &mismatch, 0), 0);
    EXPECT_EQ(std::vector<uint32_t>(sizes, sizes + 5), s.required);
    EXPECT_EQ(qemfixture::readAll(in.path("set.wud")), s.root);
}

// A '#' is prefixed once; an already marked name still returns 1, a 31-character name loses its
// last character, and an empty name returns 0.
TEST_F(WudRead, MarkingPrefixesTheNameOnce) {
    struct Case {
        std::string name, after;
        int32_t result;
    } cases[] = {
        {"A.RN_1", "#A.RN_1", 1},
        {"#A.RN_1", "#A.RN_1", 1},
        {std::string(31, 'n'), "#" + std::string(30, 'n'), 1},
        {"", "", 0},
    };
    for (const Case &c : cases) {
        Builder w;
        const uint32_t ca = w.channel("", 101);
        w.putText(ca + 56, c.name);
        FILE *f = file(w.bytes());
        EXPECT_EQ(MarkWUDSuspectChannels(f, 1, &ca), c.result) << c.name;
        // The flush lets readAll, which reads the file by its path, see the write.
        fflush(f);
        const std::string bytes = qemfixture::readAll(in.path("set.wud"));
        EXPECT_EQ(std::string(bytes.c_str() + ca + 56), c.after);
    }
    // A name filling all 32 bytes is no name.
    Builder w;
    const uint32_t ca = w.channel("", 101);
    w.putText(ca + 56, std::string(32, 'z'));
    // A 32-byte name without a NUL is not marked, and neither is an area offset past the file.
    EXPECT_EQ(MarkWUDSuspectChannels(file(w.bytes()), 1, &ca), 0);
    const uint32_t far = 1u << 30;
    EXPECT_EQ(MarkWUDSuspectChannels(file(w.bytes()), 1, &far), 0);
}

}  // namespace wudread_test
