/*
 * Tests CTabFile, a reader of tab-separated tables whose first line gives the field tags and each
 * later line one entry. The fixture writes the content into a tmpfile and hands the open FILE to
 * CTabFile; the fixture, not the object, closes it. ReadFieldValue and FindEntry are checked with
 * status codes and entry counts, while ParseFieldTags and ReadEntryFieldByPos are called on plain
 * strings with a null file. Two tests check that lines longer than the reading buffer, or fields
 * longer than 255 characters, keep entries and comparisons whole.
 */
#include "qemtabfile.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

// The table lives in an anonymous temporary file, as the callers hand over an open file.
class TabFileTest : public ::testing::Test {
protected:
    // fflush pushes the written bytes out before CTabFile reads the same FILE.
    void Load(const std::string &content) {
        file_ = tmpfile();
        ASSERT_NE(file_, nullptr);
        ASSERT_EQ(fwrite(content.data(), 1, content.size(), file_), content.size());
        fflush(file_);
    }
    void TearDown() override {
        if (file_)
            fclose(file_);
    }
    FILE *file_ = nullptr;
};

TEST_F(TabFileTest, ReadFieldValueStatusCodes) {
    struct Case {
        const char *name;
        std::string content;
        int entry;
        const char *tag;
        int result;
        int status;
        const char *value;
        int entries;
    };
    // With no entry line every index gives TABFILE_BAD_ENTRY; an entry with too few fields gives
    // TABFILE_NO_FIELD, an unknown tag or one differing in case TABFILE_BAD_TAG. Only a CR at the
    // line end is dropped: "x\ry" keeps its CR.
    const Case cases[] = {
        {"empty file", "", 0, "A", 0, TABFILE_BAD_ENTRY, nullptr, 0},
        {"header only", "A\tB\n", 0, "A", 0, TABFILE_BAD_ENTRY, nullptr, 0},
        {"header only, no line feed", "A\tB", 0, "A", 0, TABFILE_BAD_ENTRY, nullptr, 0},
        {"LF entry", "A\tB\n1\t2\n", 0, "B", 1, TABFILE_OK, "2", 1},
        {"CRLF last field", "A\tB\r\n1\t2\r\n", 0, "B", 1, TABFILE_OK, "2", 1},
        {"CRLF first field", "A\tB\r\n1\t2\r\n", 0, "A", 1, TABFILE_OK, "1", 1},
        {"last line without line end", "A\tB\n1\t2\n3\t4", 1, "B", 1, TABFILE_OK, "4", 2},
        {"CR inside a field is kept", "A\tB\nx\ry\tz\n", 0, "A", 1, TABFILE_OK, "x\ry", 1},
        {"empty field", "A\tB\tC\n1\t\t3\n", 0, "B", 1, TABFILE_OK, "", 1},
        {"short entry line", "A\tB\tC\n1\t2\n", 0, "C", 0, TABFILE_NO_FIELD, nullptr, 1},
        {"unknown tag", "A\tB\n1\t2\n", 0, "Z", 0, TABFILE_BAD_TAG, nullptr, 1},
        {"tag compare is exact", "A\tB\n1\t2\n", 0, "b", 0, TABFILE_BAD_TAG, nullptr, 1},
        {"entry past end", "A\tB\n1\t2\n", 1, "A", 0, TABFILE_BAD_ENTRY, nullptr, 1},
        {"negative entry", "A\tB\n1\t2\n", -1, "A", 0, TABFILE_BAD_ENTRY, nullptr, 1},
        {"second entry", "A\tB\n1\t2\n3\t4\n", 1, "A", 1, TABFILE_OK, "3", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.content);
        CTabFile tab(file_);
        char dest[64] = "unchanged";
        // status starts at -1 so that every case, failing ones included, shows the call set it.
        int status = -1;
        EXPECT_EQ(tab.ReadFieldValue(c.entry, c.tag, dest, sizeof dest, &status), c.result);
        EXPECT_EQ(tab.EntryCount(), c.entries);
        EXPECT_EQ(status, c.status);
        if (c.value) {
            EXPECT_EQ(std::string(dest), c.value);
        }
        // Closed here so the next case loads a fresh file; nulled so TearDown does not close it
        // twice.
        fclose(file_);
        file_ = nullptr;
    }
}

TEST_F(TabFileTest, HeaderTextAfterLastTabWithoutLineFeedIsNoTag) {
    CTabFile tab(nullptr);
    // Without a line feed the text after the last tab is no tag: "A\tB\tC" counts 2, while the
    // same with "\r\n" counts 3.
    EXPECT_EQ(tab.ParseFieldTags("A\tB\tC"), 2);
    EXPECT_EQ(tab.ParseFieldTags("A\tB\tC\r\n"), 3);
    EXPECT_EQ(tab.ParseFieldTags("A\n"), 1);
    EXPECT_EQ(tab.ParseFieldTags(""), 0);
}

TEST_F(TabFileTest, ReadEntryFieldByPosCutsToSize) {
    CTabFile tab(nullptr);
    struct Case {
        const char *line;
        int pos;
        int size;
        int result;
        const char *value;
    };
    // size counts the terminator: 4 gives "abc", 7 holds all six characters, 1 gives "". A
    // position past the last field returns 0, while an empty line still has one empty field at
    // position 0.
    const Case cases[] = {
        {"abcdef\tx\n", 0, 4, 1, "abc"},
        {"abcdef\tx\n", 0, 7, 1, "abcdef"},
        {"abcdef\tx\n", 1, 1, 1, ""},
        {"abcdef\tx\r\n", 1, 8, 1, "x"},
        {"abcdef\tx\n", 2, 8, 0, nullptr},
        {"", 0, 8, 1, ""},
        {"", 1, 8, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.line) + " pos " + std::to_string(c.pos));
        char dest[16];
        // The 'Z' fill makes a missing terminator show as extra characters in the comparison.
        memset(dest, 'Z', sizeof dest);
        EXPECT_EQ(tab.ReadEntryFieldByPos(c.line, c.pos, dest, c.size), c.result);
        if (c.value) {
            EXPECT_STREQ(dest, c.value);
        }
    }
}

TEST_F(TabFileTest, ValueLongerThanDestinationIsCut) {
    Load("Name\tValue\nlongername\t1\n");
    CTabFile tab(file_);
    char dest[5];
    int status = -1;
    // "longername" is cut to "long" with the terminator in 5 bytes, and the call still succeeds
    // with TABFILE_OK.
    EXPECT_EQ(tab.ReadFieldValue(0, "Name", dest, sizeof dest, &status), 1);
    EXPECT_EQ(status, TABFILE_OK);
    EXPECT_STREQ(dest, "long");
}

TEST_F(TabFileTest, FindEntryReturnsFirstMatch) {
    Load("ID\tKind\r\nA1\tx\r\nB2\ty\r\nC3\ty\r\nshort\r\n");
    CTabFile tab(file_);
    struct Case {
        const char *tag, *value;
        int index;
    };
    // FindEntry returns the first entry whose field equals the value exactly, else -1, also for an
    // unknown tag; the "short" line, one field only, still matches on ID.
    const Case cases[] = {
        {"Kind", "y", 1}, {"Kind", "x", 0}, {"ID", "C3", 2}, {"ID", "c3", -1},
        {"Kind", "z", -1}, {"Nope", "x", -1}, {"ID", "short", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tag) + "=" + c.value);
        EXPECT_EQ(tab.FindEntry(c.tag, c.value), c.index);
    }
}

TEST_F(TabFileTest, FindEntryComparesWholeLongFields) {
    const std::string longId(300, 'x');
    Load("ID\tKind\n" + longId + "\tlong\n" + longId.substr(0, 255) + "\tshort\n");
    CTabFile tab(file_);
    // The 300-character ID and its 255-character prefix are each found at their own entry, so
    // whole fields are compared, not their first 255 characters.
    EXPECT_EQ(tab.FindEntry("ID", longId.substr(0, 255).c_str()), 1);
    EXPECT_EQ(tab.FindEntry("ID", longId.c_str()), 0);
}

TEST_F(TabFileTest, LinesLongerThanTheBufferStayConsistent) {
    // A 3000-character line is read in two pieces both when indexing and when reading,
    // so the entries after it are still found at their own offsets.
    std::string content = "A\tB\n" + std::string(3000, 'x') + "\t1\nlast\t2\n";
    Load(content);
    CTabFile tab(file_);
    EXPECT_EQ(tab.FindEntry("A", "last"), 2);
    char dest[8];
    int status = -1;
    EXPECT_EQ(tab.ReadFieldValue(2, "B", dest, sizeof dest, &status), 1);
    EXPECT_STREQ(dest, "2");
}

}  // namespace
