#include "qemprofile.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ids_test_notify.h"
#include "scratch_dir_test.h"

namespace {

class ProfileTest : public ScratchDirTest<NoticeTest> {
protected:
    void TearDown() override {
        DestroyQEMReadProfiler(read_);
        DestroyQEMWriteProfiler(write_);
        ScratchDirTest::TearDown();
    }
    int Read(const std::string &content, uint32_t capacity = 100, int setApart = 0) {
        Put("in.qem", content);
        DestroyQEMReadProfiler(read_);
        read_ = nullptr;
        return CreateQEMReadProfiler(setApart, Path("in.qem").c_str(), capacity, &read_);
    }
    std::string Lookup(const char *section, const char *key, uint32_t size = 256) {
        std::vector<char> buf(size + 1, 'Z');
        GetQEMProfileString(section, key, "<def>", buf.data(), size, read_);
        return buf.data();
    }
    TQEMReadProfileState *read_ = nullptr;
    TQEMWriteProfileState *write_ = nullptr;
};

TEST_F(ProfileTest, LineSyntax) {
    ASSERT_EQ(Read("stray=before any section\n"
                   "[Main]\r\n"
                   "Key = value \r\n"
                   "a=\n"
                   "no equals sign here\n"
                   "=empty key\n"
                   "k=v=w\n"
                   "xy=\n"
                   "[b]\n"
                   "ID=1\n"
                   "[]\n"
                   "after=empty brackets\n"
                   "[ Spaced ]\n"
                   "k2=v2\n"),
              1);
    EXPECT_EQ(read_->knownCount, 3u);
    struct Case {
        const char *section, *key, *value;
    };
    const Case cases[] = {
        {"Main", "Key ", " value "},  // untrimmed on both sides
        {"Main", "Key", "<def>"},
        {"Main", "a", "<def>"},  // two characters: ignored
        {"Main", "k", "v=w"},    // split at the first '='
        {"Main", "xy", ""},
        {"Main", "", "<def>"},
        {"Main", "stray", "<def>"},
        {"b", "ID", "1"},  // "[b]" has three characters and is a section
        {"b", "after", "empty brackets"},  // "[]" is ignored, so the key stays in "b"
        {" Spaced ", "k2", "v2"},
        {"Spaced", "k2", "<def>"},
        {"main", "k", "<def>"},  // names compare exactly
        {"None", "k", "<def>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(Lookup(c.section, c.key), c.value);
    }
}

TEST_F(ProfileTest, CursorFollowsFileOrder) {
    ASSERT_EQ(Read("[ChanItem_A]\nID=A\nUnits=V\n[ChanItem_B]\nID=B\nUnits=mV\n"), 1);
    // In file order each lookup starts where the last one stopped.
    EXPECT_EQ(Lookup("ChanItem_A", "ID"), "A");
    ASSERT_NE(read_->cursorKey, nullptr);
    EXPECT_STREQ(read_->cursorKey->text, "Units");
    EXPECT_EQ(Lookup("ChanItem_A", "Units"), "V");
    EXPECT_EQ(read_->cursorKey, nullptr);
    EXPECT_EQ(Lookup("ChanItem_B", "ID"), "B");
    EXPECT_EQ(read_->cursorSection, 1u);
    // Out of order still finds everything, wrapping around the section.
    EXPECT_EQ(Lookup("ChanItem_B", "Units"), "mV");
    EXPECT_EQ(Lookup("ChanItem_A", "Units"), "V");
    EXPECT_EQ(Lookup("ChanItem_A", "ID"), "A");
    EXPECT_EQ(Lookup("ChanItem_A", "Missing"), "<def>");
    // A missing key puts the cursor back at the section's first key.
    EXPECT_STREQ(read_->cursorKey->text, "ID");
    EXPECT_EQ(Lookup("ChanItem_B", "Units"), "mV");
    EXPECT_EQ(Lookup("ChanItem_B", "ID"), "B");
}

TEST_F(ProfileTest, MissingKeysGiveTheDefaultWhateverTheyStartWith) {
    // Absent keys that start as present ones do, or are cut short of them, or are empty,
    // answer the default and send the cursor to the section's first key; the key asked
    // next is found from there. "Tl" is the second piece of an overlong line.
    const std::string overlong = "L=" + std::string(65533, 'p') + "Tl=2\n";
    ASSERT_EQ(Read("[Main]\nA=1\n[ChanItem_A]\nPrefix=FX\nID_1=A\nI=one\nUnits_1=V\n" + overlong + "Z=last\n"), 1);
    struct Case {
        const char *absent, *present, *value;
    };
    const Case cases[] = {
        {"Prefixx", "ID_1", "A"}, {"Prefi", "I", "one"},      {"ID", "Units_1", "V"}, {"I_", "Tl", "2"},
        {"Un", "Z", "last"},      {"U", "Prefix", "FX"},      {"", "Tl", "2"},        {"T", "ID_1", "A"},
        {"Z=", "I", "one"},       {"LongUnits", "Z", "last"}, {"Tl ", "Units_1", "V"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.absent) + " then " + c.present);
        EXPECT_EQ(Lookup("ChanItem_A", c.absent), "<def>");
        EXPECT_EQ(read_->cursorSection, 1u);
        ASSERT_NE(read_->cursorKey, nullptr);
        EXPECT_STREQ(read_->cursorKey->text, "Prefix");
        EXPECT_EQ(Lookup("ChanItem_A", c.present), c.value);
    }
    // A key of another section is absent here, and found in its own.
    EXPECT_EQ(Lookup("ChanItem_A", "A"), "<def>");
    EXPECT_EQ(Lookup("Main", "A"), "1");
}

TEST_F(ProfileTest, ValueLookupAnswersAndMovesTheCursorAsTheCopyingLookup) {
    // Two states of one file take the same lookups, one copying, one answering where the
    // state holds the text: every answer and every cursor agree, duplicates included. A
    // name searched from a later section finds the later of two sections of that name.
    const std::string content = "[Main]\nK=first\nX=x\nK=second\nEm=\n[ChanItem_1]\nPrefix=FX\nID_1=A\n[Main]\n"
                                "K=other\n[IdenInfo]\n[ChanItem_2]\nID_1=B\nUnits_1=V\n";
    ASSERT_EQ(Read(content), 1);
    TQEMReadProfileState *copying = read_;
    read_ = nullptr;
    ASSERT_EQ(Read(content), 1);
    struct Case {
        const char *section, *key, *value;  // null: the default
    };
    const Case cases[] = {
        {"Main", "K", "first"},         {"Main", "K", "second"},     {"Main", "Em", ""},
        {"Main", "K", "first"},         {"Main", "Missing", nullptr}, {"Main", "X", "x"},
        {"ChanItem_2", "Units_1", "V"}, {"ChanItem_2", "ID_1", "B"}, {"ChanItem_1", "ID_1", "A"},
        {"IdenInfo", "K", nullptr},     {"Main", "K", "first"},      {"None", "K", nullptr},
        {"ChanItem_1", "Prefix", "FX"}, {"ChanItem_1", "", nullptr}, {"Main", "K", "other"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        char copied[64];
        GetQEMProfileString(c.section, c.key, "<def>", copied, sizeof copied, copying);
        const char *held = GetQEMProfileValue(c.section, c.key, read_);
        EXPECT_STREQ(copied, c.value ? c.value : "<def>");
        if (c.value == nullptr)
            EXPECT_EQ(held, nullptr);
        else
            EXPECT_STREQ(held, c.value);
        EXPECT_EQ(read_->cursorSection, copying->cursorSection);
        EXPECT_STREQ(read_->cursorKey ? read_->cursorKey->text : "(end)",
                     copying->cursorKey ? copying->cursorKey->text : "(end)");
    }
    EXPECT_EQ(GetQEMProfileValue("Main", "K", nullptr), nullptr);
    EXPECT_EQ(GetQEMProfileValue(nullptr, "K", read_), nullptr);
    EXPECT_EQ(GetQEMProfileValue("Main", nullptr, read_), nullptr);
    DestroyQEMReadProfiler(copying);
}

TEST_F(ProfileTest, DuplicateKeysAndSections) {
    ASSERT_EQ(Read("[Main]\nK=first\nX=x\nK=second\n[Main]\nK=other\n"), 1);
    const char *expect[] = {"first", "second", "first", "second"};
    for (const char *e : expect)
        EXPECT_EQ(Lookup("Main", "K"), e);
    EXPECT_EQ(read_->knownCount, 2u);  // never merged
    _strList *keys = nullptr, *values = nullptr;
    GetQEMProfileSection("Main", read_, &keys, &values);
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys, read_->keys[0]);
    EXPECT_EQ(values, read_->values[0]);
    GetQEMProfileSection("Nope", read_, &keys, &values);
    EXPECT_EQ(keys, nullptr);
    EXPECT_EQ(values, nullptr);
}

// A section is searched for from the one after the cursor's onward, round to the
// cursor's own: of sections of one name the next one after the cursor answers.
TEST_F(ProfileTest, RepeatedSectionsAreFoundOnwardFromTheCursor) {
    ASSERT_EQ(Read("[A]\nK=a1\n[B]\nK=b\n[A]\nK=a2\n[C]\nK=c\n"), 1);
    const struct {
        const char *section, *value;
        uint32_t cursor;
    } steps[] = {{"A", "a1", 0}, {"C", "c", 3}, {"A", "a1", 0}, {"B", "b", 1},
                 {"A", "a2", 2}, {"A", "a2", 2}, {"B", "b", 1},  {"Nope", "<def>", 1}};
    for (const auto &step : steps) {
        EXPECT_EQ(Lookup(step.section, "K"), step.value) << step.section;
        EXPECT_EQ(read_->cursorSection, step.cursor) << step.section;
    }
}

// The state's own text of a section name is only a faster way to name the section: a
// lookup under it answers and moves the cursor exactly as under a copy of the name,
// also when the cursor stands on another section of that name, and asking for the
// text first (as an item load does) changes no answer either.
TEST_F(ProfileTest, HeldSectionNamesAnswerAsCopiesOfTheName) {
    const std::string file = "[A]\nK=a1\nL=l1\n[B]\nK=b\n[A]\nK=a2\nL=l2\n[C]\nK=c\n";
    ASSERT_EQ(Read(file), 1);
    EXPECT_EQ(GetQEMProfileSectionName("A", read_), read_->names[0]);
    EXPECT_EQ(GetQEMProfileSectionName("Nope", read_), nullptr);
    EXPECT_EQ(GetQEMProfileSectionName(nullptr, read_), nullptr);
    EXPECT_EQ(GetQEMProfileSectionName("A", nullptr), nullptr);
    EXPECT_EQ(Lookup("B", "K"), "b");
    // From B the next "A" is the second one, and the cursor goes to its first key.
    EXPECT_EQ(GetQEMProfileSectionName("A", read_), read_->names[2]);
    EXPECT_EQ(read_->cursorSection, 2u);
    EXPECT_EQ(read_->cursorKey, read_->keys[2]);

    const struct {
        const char *section, *key, *value;
        uint32_t cursor;
    } steps[] = {{"A", "K", "a1", 0}, {"A", "L", "l1", 0}, {"A", "K", "a1", 0}, {"B", "K", "b", 1},
                 {"A", "K", "a2", 2}, {"A", "L", "l2", 2}, {"A", "Q", "<def>", 2}, {"A", "L", "l2", 2},
                 {"A", "K", "a2", 2}, {"C", "K", "c", 3},  {"A", "K", "a1", 0}};
    enum Naming { kCopy, kHeldOnce, kHeldEachStep };
    for (const Naming naming : {kCopy, kHeldOnce, kHeldEachStep}) {
        ASSERT_EQ(Read(file), 1);
        // kHeldOnce: the first section's text for the whole run, whichever "A" the
        // cursor comes to.
        const char *once = naming == kHeldOnce ? GetQEMProfileSectionName("A", read_) : "A";
        ASSERT_NE(once, nullptr);
        for (const auto &step : steps) {
            const char *section = step.section;
            if (naming == kHeldEachStep)
                section = GetQEMProfileSectionName(step.section, read_);
            else if (std::string_view(step.section) == "A")
                section = once;
            ASSERT_NE(section, nullptr);
            EXPECT_EQ(Lookup(section, step.key), step.value) << naming << step.section << step.key;
            EXPECT_EQ(read_->cursorSection, step.cursor) << naming << step.section << step.key;
        }
    }
}

// A section without keys leaves the cursor's key where the section before left it: a
// lookup there under the state's own text of the name must not answer from that key.
TEST_F(ProfileTest, HeldNameOfASectionWithoutKeysFindsNothing) {
    ASSERT_EQ(Read("[A]\nK=a\nL=l\n[E]\n[F]\nL=f\n"), 1);
    const char *e = GetQEMProfileSectionName("E", read_);
    const char *a = GetQEMProfileSectionName("A", read_);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(a, nullptr);
    const struct {
        const char *section, *key, *value;
        uint32_t cursor;
    } steps[] = {{a, "K", "a", 0}, {"E", "L", "<def>", 1}, {e, "L", "<def>", 1}, {e, "Q", "<def>", 1},
                 {a, "L", "l", 0},  {e, "K", "<def>", 1},   {"F", "L", "f", 2},  {a, "L", "l", 0}};
    for (const bool copying : {true, false}) {
        for (const auto &step : steps) {
            if (copying) {
                EXPECT_EQ(Lookup(step.section, step.key), step.value) << step.section << step.key;
            } else {
                const char *value = GetQEMProfileValue(step.section, step.key, read_);
                EXPECT_EQ(value != nullptr ? value : "<def>", std::string(step.value)) << step.section << step.key;
            }
            EXPECT_EQ(read_->cursorSection, step.cursor) << copying << step.section << step.key;
        }
    }
}

TEST_F(ProfileTest, SectionWithoutKeysGivesDefault) {
    ASSERT_EQ(Read("[Main]\nA=1\n[IdenInfo]\n[ChanItem_A]\nB=2\n"), 1);
    EXPECT_EQ(Lookup("Main", "A"), "1");
    EXPECT_EQ(Lookup("IdenInfo", "A"), "<def>");
    EXPECT_EQ(Lookup("IdenInfo", "A"), "<def>");
    EXPECT_EQ(Lookup("ChanItem_A", "B"), "2");
    EXPECT_EQ(Lookup("Main", "A"), "1");
}

TEST_F(ProfileTest, ValueCutToDestinationSize) {
    ASSERT_EQ(Read("[Main]\nName=abcdefgh\n"), 1);
    struct Case {
        uint32_t size;
        const char *out;
    };
    const Case cases[] = {{1, ""}, {2, "a"}, {8, "abcdefg"}, {9, "abcdefgh"}, {100, "abcdefgh"}};
    for (const Case &c : cases) {
        EXPECT_EQ(Lookup("Main", "Name", c.size), c.out) << c.size;
        read_->cursorKey = nullptr;
    }
    // The default may be the destination itself.
    char buf[16] = "keep me";
    GetQEMProfileString("Main", "Nope", buf, buf, sizeof buf, read_);
    EXPECT_STREQ(buf, "keep me");
    GetQEMProfileString("Main", "Nope", buf, buf, 5, read_);
    EXPECT_STREQ(buf, "keep");
}

TEST_F(ProfileTest, SetApartSections) {
    const std::string content =
        "[Main]\nA=1\n[IdenInfo]\nI=2\n[NetNode_x]\nN=3\n[HardItem_x]\nH=4\n[ChanItem_x]\nC=5\n"
        "[SoftItem_x]\nS=6\n[DataItem_x]\nD=7\n[SmartItem_x]\nM=8\n[Custom]\nU=9\n[MainX]\nZ=10\n";
    ASSERT_EQ(Read(content, 100, 1), 1);
    EXPECT_EQ(read_->knownCount, 8u);
    ASSERT_EQ(read_->apartCount, 2u);
    EXPECT_STREQ(read_->apartNames[0], "Custom");
    EXPECT_STREQ(read_->apartNames[1], "MainX");
    EXPECT_STREQ(read_->apartKeys[0]->text, "U");
    EXPECT_STREQ(read_->apartValues[0]->text, "9");
    EXPECT_EQ(Lookup("Custom", "U"), "<def>");
    EXPECT_EQ(Lookup("SmartItem_x", "M"), "8");

    ASSERT_EQ(Read(content, 100, 0), 1);
    EXPECT_EQ(read_->knownCount, 10u);
    EXPECT_EQ(read_->apartCount, 0u);
    EXPECT_EQ(Lookup("Custom", "U"), "9");
}

TEST_F(ProfileTest, ReadCapacityOverflow) {
    struct Case {
        const char *name;
        std::string content;
        uint32_t capacity;
        int setApart;
        int result;
        uint32_t known, apart;
    };
    const Case cases[] = {
        {"two known, capacity 1", "[Main]\nA=1\n[ChanItem_A]\nB=2\n", 1, 0, 0, 1, 0},
        {"each table has its own capacity", "[Main]\nA=1\n[Other]\nB=2\n", 1, 1, 1, 1, 1},
        {"second set-apart overflows", "[X]\nA=1\n[Y]\nB=2\n", 1, 1, 0, 0, 1},
        {"exactly capacity", "[Main]\nA=1\n[ChanItem_A]\nB=2\n", 2, 0, 1, 2, 0},
        {"capacity 0", "[Main]\nA=1\n", 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        notices().clear();
        EXPECT_EQ(Read(c.content, c.capacity, c.setApart), c.result);
        ASSERT_NE(read_, nullptr);
        EXPECT_EQ(read_->knownCount, c.known);
        EXPECT_EQ(read_->apartCount, c.apart);
        if (c.result) {
            EXPECT_TRUE(notices().empty());
            continue;
        }
        ASSERT_EQ(notices().size(), 1u);
        EXPECT_NE(notices()[0].text.find("limit of " + std::to_string(c.capacity) + "!"), std::string::npos)
            << notices()[0].text;
        EXPECT_NE(notices()[0].caption.find("TEXT_FILE_READ_ERROR"), std::string::npos);
        EXPECT_EQ(notices()[0].type, 0x101u);
    }
    // The sections read before the overflow stay readable.
    ASSERT_EQ(Read("[Main]\nA=1\n[ChanItem_A]\nB=2\n", 1), 0);
    EXPECT_EQ(Lookup("Main", "A"), "1");
}

// The section tables start small and grow as sections come: counts around their steps,
// up to and past the capacity, in both tables.
TEST_F(ProfileTest, SectionTablesGrowUpToTheCapacity) {
    struct Case {
        uint32_t known, apart, capacity;
        int result;
    };
    const Case cases[] = {
        {64, 0, 100, 1},  {65, 0, 100, 1},  {100, 0, 100, 1}, {101, 0, 100, 0}, {129, 0, 1000, 1},
        {0, 65, 100, 1},  {70, 70, 70, 1},  {70, 71, 70, 0},  {63, 2, 64, 1},  {300, 0, 300, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.known) + " known, " + std::to_string(c.apart) + " apart, capacity " +
                     std::to_string(c.capacity));
        std::string text;
        for (uint32_t i = 1; i <= std::max(c.known, c.apart); ++i) {
            if (i <= c.known)
                text += "[ChanItem_" + std::to_string(i) + "]\nID=C" + std::to_string(i) + "\n";
            if (i <= c.apart)
                text += "[Own" + std::to_string(i) + "]\nV=" + std::to_string(i) + "\n";
        }
        notices().clear();
        EXPECT_EQ(Read(text, c.capacity, 1), c.result);
        ASSERT_NE(read_, nullptr);
        // An overflow stops the read at the first section too many, whichever its table.
        EXPECT_EQ(read_->knownCount, std::min(c.known, c.capacity));
        EXPECT_EQ(read_->apartCount, std::min(c.apart, c.capacity));
        EXPECT_EQ(notices().size(), c.result ? 0u : 1u);
        // Every section read keeps its keys, the first and the last alike.
        for (uint32_t i : {1u, read_->knownCount / 2 + 1, read_->knownCount}) {
            if (i == 0 || i > read_->knownCount)
                continue;
            const std::string sec = "ChanItem_" + std::to_string(i);
            EXPECT_EQ(Lookup(sec.c_str(), "ID"), "C" + std::to_string(i));
        }
        for (uint32_t i = 0; i < read_->apartCount; ++i) {
            EXPECT_EQ(read_->apartNames[i], "Own" + std::to_string(i + 1));
            ASSERT_NE(read_->apartValues[i], nullptr);
            EXPECT_STREQ(read_->apartValues[i]->text, std::to_string(i + 1).c_str());
        }
    }
}

// A file with no size of its own (a pipe) is read to its end, however long.
TEST_F(ProfileTest, APipeIsReadToItsEnd) {
    const std::string fifo = Path("pipe.qem");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string text = "[Main]\nFirst=1\n";
    for (int s = 1; text.size() < 300 * 1024; ++s)
        text += "[ChanItem_" + std::to_string(s) + "]\nID=C" + std::to_string(s) + "\nDescription_1=" +
                std::string(100, 'd') + "\n";
    text += "[DataItem_1]\nLast=end";  // no line end after the last line
    std::thread writer([&] {
        FILE *f = fopen(fifo.c_str(), "w");
        if (f != nullptr) {
            fwrite(text.data(), 1, text.size(), f);
            fclose(f);
        }
    });
    const int ok = CreateQEMReadProfiler(0, fifo.c_str(), 100000, &read_);
    writer.join();
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(Lookup("Main", "First"), "1");
    EXPECT_EQ(Lookup("ChanItem_1", "ID"), "C1");
    EXPECT_EQ(Lookup("DataItem_1", "Last"), "end");
    EXPECT_EQ(read_->knownCount, static_cast<uint32_t>(std::count(text.begin(), text.end(), '[')));
}

TEST_F(ProfileTest, MissingFileStillHandsOutAState) {
    EXPECT_EQ(CreateQEMReadProfiler(0, Path("missing.qem").c_str(), 10, &read_), 0);
    ASSERT_NE(read_, nullptr);
    EXPECT_EQ(read_->knownCount, 0u);
    EXPECT_EQ(Lookup("Main", "A"), "<def>");
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_NE(notices()[0].text.find("TEXT_OPENERROR"), std::string::npos);
    EXPECT_NE(notices()[0].caption.find("TEXT_FILEOPENERROR"), std::string::npos);
    EXPECT_EQ(notices()[0].type, 0x101u);
}

TEST_F(ProfileTest, BackslashFileNames) {
    Put("in.qem", "[Main]\nA=1\n");
    std::string dos = Path("in.qem");
    for (char &ch : dos)
        if (ch == '/')
            ch = '\\';
    ASSERT_EQ(CreateQEMReadProfiler(0, dos.c_str(), 10, &read_), 1);
    EXPECT_EQ(Lookup("Main", "A"), "1");
}

TEST_F(ProfileTest, OverlongLinesAreSplit) {
    // A line of 65536 characters or more is taken as pieces of at most 65535.
    const std::string longValue(70000, 'v');
    ASSERT_EQ(Read("[Main]\nK=" + longValue + "\nNext=1\n"), 1);
    std::string got = Lookup("Main", "K", 100000);
    EXPECT_EQ(got.size(), 65535u - 2u);
    EXPECT_EQ(Lookup("Main", "Next"), "1");
}

TEST_F(ProfileTest, ANulEndsTheTextOfItsLine) {
    // A NUL cuts its line there; the line after it is read as usual, also when the NUL
    // stands where a line end or a section's closing bracket would be.
    static const char kText[] = "[Main]\nK=ab\0cd\nL=x\0\r\n[Cut\0]\nM=y\nN=1\n";
    ASSERT_EQ(Read(std::string(kText, sizeof kText - 1)), 1);
    EXPECT_EQ(read_->knownCount, 1u);
    EXPECT_EQ(Lookup("Main", "K"), "ab");
    EXPECT_EQ(Lookup("Main", "L"), "x");      // cut before its line end
    EXPECT_EQ(Lookup("Main", "M"), "y");      // "[Cut" started no section
    EXPECT_EQ(Lookup("Main", "N"), "1");
}

TEST_F(ProfileTest, LargeFilesAreReadWhole) {
    // Far more keys and sections than fit in one piece of the state's memory, with
    // texts of every length up to 700 characters.
    std::string text;
    for (int s = 0; s < 400; ++s) {
        text += "[S" + std::to_string(s) + "]\n";
        for (int k = 0; k < 30; ++k) {
            const std::string value(static_cast<size_t>((s * 31 + k * 7) % 700), 'a' + k % 26);
            text += "Key" + std::to_string(k) + "=" + value + "\n";
        }
    }
    ASSERT_GT(text.size(), 1024u * 1024);
    ASSERT_EQ(Read(text, 1000), 1);
    ASSERT_EQ(read_->knownCount, 400u);
    for (int s : {0, 1, 199, 399})
        for (int k : {0, 17, 29}) {
            SCOPED_TRACE(std::to_string(s) + "/" + std::to_string(k));
            const std::string want(static_cast<size_t>((s * 31 + k * 7) % 700), 'a' + k % 26);
            EXPECT_EQ(Lookup(("S" + std::to_string(s)).c_str(), ("Key" + std::to_string(k)).c_str(), 1000), want);
        }
}

TEST_F(ProfileTest, WriterExactBytes) {
    ASSERT_EQ(CreateQEMWriteProfiler(10, &write_), 1);
    struct Step {
        const char *section, *key, *value;
    };
    const Step steps[] = {
        {"Main", "Version", "4.8"},
        {"Main", "Name", "test one"},
        {"ChanItem_A", "ID", "A"},
        {"ChanItem_A", "Units", "V"},
        {"Main", "Name", "renamed"},  // replaces in place, keeps the key's position
        {"ChanItem_A", "Key ", " spaced "},
        {"DataItem_D", "ID", "D"},
    };
    for (const Step &s : steps)
        EXPECT_EQ(WriteQEMProfileString(s.section, s.key, s.value, write_), 1);
    ASSERT_EQ(FlushQEMWriteProfiler(Path("out.qem").c_str(), write_), 1);
    EXPECT_EQ(Get("out.qem"),
              "[Main]\nVersion=4.8\nName=renamed\n\n"
              "[ChanItem_A]\nID=A\nUnits=V\nKey = spaced \n\n"
              "[DataItem_D]\nID=D\n");
    EXPECT_TRUE(notices().empty());
    // Flushing again writes the same content; the state is unchanged.
    ASSERT_EQ(FlushQEMWriteProfiler(Path("out2.qem").c_str(), write_), 1);
    EXPECT_EQ(Get("out2.qem"), Get("out.qem"));
    EXPECT_EQ(write_->count, 3u);
}

TEST_F(ProfileTest, WriterRefusesTextThatWouldChangeTheFileStructure) {
    ASSERT_EQ(CreateQEMWriteProfiler(10, &write_), 1);
    struct Case {
        const char *section, *key, *value;
    };
    const Case cases[] = {
        {"Main", "K", "line\n[Injected]"}, {"Main", "K", "cr\r"},   {"Main", "A=B", "v"},
        {"Main\n", "K", "v"},              {"", "K", "v"},          {"Main", "K\n", "v"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WriteQEMProfileSBCSStr(c.section, c.key, c.value, write_), 0) << c.value;
    EXPECT_EQ(write_->count, 0u);
    EXPECT_EQ(write_->overflow, 0);
}

TEST_F(ProfileTest, WriterCapacityOverflow) {
    ASSERT_EQ(CreateQEMWriteProfiler(2, &write_), 1);
    EXPECT_EQ(WriteQEMProfileSBCSStr("S1", "K", "1", write_), 1);
    EXPECT_EQ(WriteQEMProfileSBCSStr("S2", "K", "2", write_), 1);
    EXPECT_EQ(WriteQEMProfileSBCSStr("S3", "K", "3", write_), 0);
    EXPECT_EQ(write_->overflow, 1);
    EXPECT_EQ(WriteQEMProfileSBCSStr("S1", "K2", "x", write_), 1);  // known sections still take keys
    EXPECT_EQ(FlushQEMWriteProfiler(Path("out.qem").c_str(), write_), 0);
    EXPECT_EQ(Get("out.qem"), "[S1]\nK=1\nK2=x\n\n[S2]\nK=2\n");
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_NE(notices()[0].text.find("limit of 2!"), std::string::npos);
    EXPECT_NE(notices()[0].caption.find("TEXT_FILE_WRITE_ERROR"), std::string::npos);

    TQEMWriteProfileState *none = nullptr;
    ASSERT_EQ(CreateQEMWriteProfiler(0, &none), 1);
    EXPECT_EQ(WriteQEMProfileSBCSStr("S1", "K", "1", none), 0);
    EXPECT_EQ(none->overflow, 1);
    DestroyQEMWriteProfiler(none);
}

TEST_F(ProfileTest, EverySectionKindRoundTripsUnchanged) {
    const std::string content =
        "[Main]\nVersion=4.8\nKey With Blank =  value with blanks  \nEmpty=\n\n"
        "[IdenInfo]\nCompany=Test Lab\n\n"
        "[NetNode_Vesk01]\nAddress=10.0.0.2\nTimeout=5000\n\n"
        "[HardItem_MPB]\nSlot=0\n\n"
        "[ChanItem_Strain1]\nID=Strain1\nUnits=uE\nID=duplicate\n\n"
        "[SoftItem_Sum]\nExpr=a=b+c\n\n"
        "[DataItem_TH]\nRate=100\n\n"
        "[SmartItem_S1]\nSerial=1234\n\n"
        "[Vendor Extension]\nAnything=goes here\n\n"
        "[HeaderOnly]\n\n"
        "[Main]\nSecond=main section\n";
    ASSERT_EQ(Read(content, 5000, 0), 1);
    ASSERT_EQ(LoadQEMWriteProfiler(10000, read_, &write_), 1);
    ASSERT_EQ(FlushQEMWriteProfiler(Path("copy.qem").c_str(), write_), 1);
    EXPECT_EQ(Get("copy.qem"), content);
    EXPECT_TRUE(notices().empty());

    // Loading into too small a state keeps what fits and reports the rest on writing.
    TQEMWriteProfileState *small = nullptr;
    ASSERT_EQ(LoadQEMWriteProfiler(2, read_, &small), 1);
    EXPECT_EQ(small->count, 2u);
    EXPECT_EQ(FlushQEMWriteProfiler(Path("small.qem").c_str(), small), 0);
    EXPECT_EQ(Get("small.qem"), content.substr(0, content.find("[NetNode_") - 1));
    DestroyQEMWriteProfiler(small);
}

TEST_F(ProfileTest, FlushReplacesTheFileWhole) {
    ASSERT_EQ(CreateQEMWriteProfiler(10, &write_), 1);
    WriteQEMProfileString("Main", "K", "new", write_);

    // Over an existing file: replaced, mode kept, no temporary file left behind.
    Put("setup.qem", "[Main]\nK=old\nLonger=content than the new one\n");
    chmod(Path("setup.qem").c_str(), 0640);
    ASSERT_EQ(FlushQEMWriteProfiler(Path("setup.qem").c_str(), write_), 1);
    EXPECT_EQ(Get("setup.qem"), "[Main]\nK=new\n");
    struct stat st;
    ASSERT_EQ(stat(Path("setup.qem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(Files(), (std::vector<std::string>{"setup.qem"}));

    // Through a link: the file it points at is updated, the link stays.
    Put("target.qem", "old");
    ASSERT_EQ(symlink(Path("target.qem").c_str(), Path("link.qem").c_str()), 0);
    ASSERT_EQ(FlushQEMWriteProfiler(Path("link.qem").c_str(), write_), 1);
    EXPECT_EQ(Get("target.qem"), "[Main]\nK=new\n");
    struct stat lst;
    ASSERT_EQ(lstat(Path("link.qem").c_str(), &lst), 0);
    EXPECT_TRUE(S_ISLNK(lst.st_mode));
}

TEST_F(ProfileTest, FlushFailuresLeaveTheOldFile) {
    ASSERT_EQ(CreateQEMWriteProfiler(10, &write_), 1);
    WriteQEMProfileString("Main", "K", "new", write_);

    Put("ro.qem", "[Main]\nK=old\n");
    chmod(Path("ro.qem").c_str(), 0444);
    EXPECT_EQ(FlushQEMWriteProfiler(Path("ro.qem").c_str(), write_), 0);
    EXPECT_EQ(Get("ro.qem"), "[Main]\nK=old\n");
    ASSERT_EQ(notices().size(), 2u);
    EXPECT_NE(notices()[0].text.find("is read only!"), std::string::npos);
    EXPECT_NE(notices()[1].text.find("TEXT_OPENOUTPUT_ERROR"), std::string::npos);
    EXPECT_NE(notices()[1].caption.find("TEXT_FILEOPENERROR"), std::string::npos);
    EXPECT_EQ(notices()[1].type, 0x101u);

    notices().clear();
    EXPECT_EQ(FlushQEMWriteProfiler(Path("nodir/x.qem").c_str(), write_), 0);
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_NE(notices()[0].text.find("TEXT_OPENOUTPUT_ERROR"), std::string::npos);

    notices().clear();
    ASSERT_EQ(mkdir(Path("adir").c_str(), 0755), 0);
    EXPECT_EQ(FlushQEMWriteProfiler(Path("adir").c_str(), write_), 0);
    EXPECT_EQ(Files(), (std::vector<std::string>{"adir", "ro.qem"}));
}

}  // namespace
