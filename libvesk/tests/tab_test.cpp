#include "vesk/e_tab.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Cells = std::vector<std::string>;

Cells cells(const e_Relation *r)
{
    Cells out;
    if (!r)
        return out;
    for (int i = 0; i < r->count; i++)
        out.emplace_back(e_rel_idx_value(r, i), static_cast<size_t>(r->params[i].value_len));
    return out;
}

// Each test gets its own directory, so leftovers (temporary files) show.
class TabTest : public ::testing::Test {
protected:
    std::string dir;
    std::string path;
    e_Tab *t = nullptr;

    void SetUp() override
    {
        std::string tmpl = ::testing::TempDir() + "tabXXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        path = dir + "/table.tab";
    }
    void TearDown() override
    {
        tab_close(t);
        for (const std::string &f : files())
            unlink((dir + "/" + f).c_str());
        rmdir(dir.c_str());
    }
    void write(const std::string &content, const std::string &p = "")
    {
        std::ofstream(p.empty() ? path : p, std::ios::binary) << content;
    }
    std::string read(const std::string &p = "")
    {
        std::ifstream in(p.empty() ? path : p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::vector<std::string> files()
    {
        std::vector<std::string> out;
        if (DIR *d = opendir(dir.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.')
                    out.emplace_back(e->d_name);
            closedir(d);
        }
        return out;
    }
    void open(const std::string &content)
    {
        write(content);
        t = tab_open(path.c_str());
        ASSERT_NE(t, nullptr);
    }
};

TEST_F(TabTest, OpenFailuresAndEmptyTable)
{
    EXPECT_EQ(tab_open((dir + "/missing").c_str()), nullptr);
    write("");
    EXPECT_EQ(tab_open(path.c_str()), nullptr); // no first line
    t = tab_open(nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->separator, "\t");
    EXPECT_EQ(t->raw, 1);
    EXPECT_EQ(t->stream, nullptr);
    EXPECT_EQ(tab_read_line(t), nullptr);
    EXPECT_EQ(tab_goto_line(t, 1), 0);
    EXPECT_EQ(tab_read_file(t), 0);
    EXPECT_EQ(tab_write(t, nullptr), 0);
}

TEST_F(TabTest, HeaderOnly)
{
    open("name\tvalue\n");
    EXPECT_EQ(cells(t->header), (Cells{"name", "value"}));
    EXPECT_EQ(tab_goto_line(t, 1), 0);
    EXPECT_EQ(tab_read_file(t), 1);
    EXPECT_EQ(t->row_count, 1);
    EXPECT_EQ(cells(t->rows[0]), (Cells{"name", "value"}));
}

TEST_F(TabTest, LinesStepsAndLookups)
{
    open("id\tname\trate \r\n"
         "1\tfirst\t100\n"
         "\n"
         "3\tthird\t%41+b\t\t\n"
         "4\tfourth");
    struct {
        int n;
        int ok;
        Cells want;
    } steps[] = {
        {1, 1, {"1", "first", "100"}},
        {2, 1, {}}, // an empty line is a row without cells
        {3, 1, {"3", "third", "%41+b"}}, // raw cells; trailing tabs are trailing blanks
        {4, 1, {"4", "fourth"}},         // last line without a line feed
        {5, 0, {}},
        {0, 0, {}},
    };
    for (const auto &s : steps) {
        ASSERT_EQ(tab_goto_line(t, s.n), s.ok) << s.n;
        if (s.ok) {
            EXPECT_EQ(t->line, s.n);
            EXPECT_EQ(cells(t->current), s.want) << s.n;
        }
    }
    EXPECT_EQ(cells(t->header), (Cells{"id", "name", "rate"}));
    EXPECT_EQ(tab_column_index(t, "rate"), 2);
    EXPECT_EQ(tab_column_index(t, "Rate"), -1);

    ASSERT_EQ(tab_find_row(t, "name", "third"), 1);
    EXPECT_EQ(t->line, 3);
    EXPECT_STREQ(tab_cell(t, "rate"), "%41+b");
    EXPECT_EQ(tab_cell(t, "nope"), nullptr);
    ASSERT_EQ(tab_find_row(t, "rate", ""), 1); // the empty line's missing cell reads as empty
    EXPECT_EQ(t->line, 2);
    EXPECT_EQ(tab_find_row(t, "name", "fifth"), 0);
    EXPECT_EQ(t->current, nullptr);
    EXPECT_EQ(tab_find_row(t, "nope", "1"), 0);
    EXPECT_EQ(tab_cell(t, "id"), nullptr); // no current line

    // the stream is reused after reaching its end
    ASSERT_EQ(tab_goto_line(t, 1), 1);
    EXPECT_STREQ(tab_cell(t, "name"), "first");
}

TEST_F(TabTest, CurrentEntryByHeader)
{
    open("a\tb\tc\n"
         "1\t2\t3\t4\t5\n"
         "x\n");
    struct {
        int line;
        std::vector<std::pair<std::string, std::string>> want;
    } cases[] = {
        {1, {{"a", "1"}, {"b", "2"}, {"c", "3"}}}, // extra cells dropped
        {2, {{"a", "x"}, {"b", ""}, {"c", ""}}},   // missing cells empty
    };
    EXPECT_EQ(tab_current_entry(t), nullptr);
    for (const auto &c : cases) {
        ASSERT_EQ(tab_goto_line(t, c.line), 1);
        e_Relation *e = tab_current_entry(t);
        ASSERT_NE(e, nullptr);
        std::vector<std::pair<std::string, std::string>> got;
        for (int i = 0; i < e->count; i++)
            got.emplace_back(e_rel_idx_name(e, i), e_rel_idx_value(e, i));
        EXPECT_EQ(got, c.want);
        EXPECT_STREQ(e_rel_value(e, "b"), c.want[1].second.c_str());
        e_rel_free(e);
    }
}

// The named entry is the block the setters would build, byte for byte: callers copy,
// merge and hand these blocks on whole.
TEST_F(TabTest, CurrentEntryIsTheSettersBlock)
{
    open("a\t\tlong column name\n"
         "1\t2\t3\t4\n"
         "x\n"
         "\n"
         "\t\tz\n");
    for (int line = 1; line <= 4; line++) {
        SCOPED_TRACE(line);
        ASSERT_EQ(tab_goto_line(t, line), 1);
        const e_Relation *h = t->header;
        e_Relation *want = e_rel_new(h->count, h->size + t->current->size);
        for (int i = 0; i < h->count; i++) {
            const bool has = i < t->current->count;
            want = e_rel_idx_set_name(want, i, e_rel_idx_value(h, i), h->params[i].value_len);
            want = e_rel_idx_set_value(want, i, has ? e_rel_idx_value(t->current, i) : "",
                                       has ? t->current->params[i].value_len : 0);
        }
        e_Relation *got = tab_current_entry(t);
        ASSERT_NE(got, nullptr);
        ASSERT_EQ(got->size, want->size);
        EXPECT_EQ(memcmp(got, want, static_cast<size_t>(want->size)), 0);
        e_rel_free(got);
        e_rel_free(want);
    }
}

TEST_F(TabTest, LongLinesAreReadInPieces)
{
    struct {
        size_t len;
        std::vector<size_t> pieces;
    } cases[] = {
        {5000, {4094, 906}},
        {4094, {4094}}, // exactly the maximum: no empty extra line
        {4093, {4093}},
        {8188, {4094, 4094}},
        {8189, {4094, 4094, 1}},
    };
    for (const auto &c : cases) {
        tab_close(t);
        open("h\n" + std::string(c.len, 'x') + "\nafter\n");
        ASSERT_EQ(tab_read_file(t), 1);
        ASSERT_EQ(t->row_count, static_cast<int>(c.pieces.size()) + 2) << c.len;
        for (size_t i = 0; i < c.pieces.size(); i++)
            EXPECT_EQ(cells(t->rows[i + 1]), Cells{std::string(c.pieces[i], 'x')}) << c.len << " piece " << i;
        EXPECT_EQ(cells(t->rows[t->row_count - 1]), Cells{"after"});
    }
}

// Steps forward go on from where the stream stands, steps back and every other reader
// start over: whatever the order of calls, each step lands on the line it names.
TEST_F(TabTest, StepsInAnyOrderLandOnTheirLine)
{
    const std::string long_line(5000, 'y'); // read as two lines: 4094 bytes, then 906
    open("id\tname\r\n"
         "1\tone\r\n"
         "\n"
         "3\tthree\n" +
         long_line + "\n"
         "6\tsix");
    enum Op { Goto, Read, Find, Whole };
    struct {
        Op op;
        int n;
        int ok;
        Cells want; // the current line's cells (Read: the line read)
    } steps[] = {
        {Goto, 1, 1, {"1", "one"}},
        {Goto, 3, 1, {"3", "three"}}, // skips the empty line
        {Goto, 3, 1, {"3", "three"}}, // the same line again
        {Goto, 2, 1, {}},             // back to the empty line
        {Read, 0, 1, {"3", "three"}}, // a direct read moves the stream on
        {Goto, 4, 1, {std::string(4094, 'y')}},
        {Goto, 5, 1, {std::string(906, 'y')}},
        {Goto, 6, 1, {"6", "six"}},  // last line without a line feed
        {Goto, 7, 0, {"6", "six"}},  // past the end: the current line stays
        {Goto, 1, 1, {"1", "one"}},  // from the end back to the start
        {Find, 0, 1, {"3", "three"}},
        {Goto, 6, 1, {"6", "six"}},  // on from the found line
        {Whole, 0, 1, {"6", "six"}}, // reading the whole file moves the stream
        {Goto, 2, 1, {}},
        {Goto, 4, 1, {std::string(4094, 'y')}},
    };
    int i = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(i++);
        switch (s.op) {
        case Goto:
            ASSERT_EQ(tab_goto_line(t, s.n), s.ok);
            if (s.ok) {
                EXPECT_EQ(t->line, s.n);
            }
            EXPECT_EQ(cells(t->current), s.want);
            break;
        case Read: {
            e_Relation *r = tab_read_line(t);
            EXPECT_EQ(cells(r), s.want);
            e_rel_free(r);
            break;
        }
        case Find:
            ASSERT_EQ(tab_find_row(t, "name", "three"), s.ok);
            EXPECT_EQ(t->line, 3);
            EXPECT_EQ(cells(t->current), s.want);
            break;
        case Whole:
            ASSERT_EQ(tab_read_file(t), s.ok);
            EXPECT_EQ(t->row_count, 7);
            EXPECT_EQ(cells(t->rows[6]), (Cells{"6", "six"}));
            EXPECT_EQ(cells(t->current), s.want);
            break;
        }
    }
}

// Read whole, a table keeps every row in file order however many there are, and an
// empty last line or a missing last line feed adds or loses nothing.
TEST_F(TabTest, ReadFileKeepsEveryRowInOrder)
{
    struct {
        int rows;
        const char *tail;
        int extra; // rows the tail adds
    } cases[] = {
        {0, "", 0},
        {1, "", 0},
        {63, "", 0},
        {64, "", 0},
        {65, "", 0},
        {3000, "", 0},
        {100, "last", 1},       // no line feed at the end
        {100, "\n", 1},         // an empty last line is a row without cells
        {100, "\r\n\t \n", 2}, // blank lines too
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rows);
        tab_close(t);
        std::string text = "n\tsq\n";
        for (int i = 1; i <= c.rows; i++)
            text += std::to_string(i) + "\t" + std::to_string(i * i) + "\n";
        open(text + c.tail);
        ASSERT_EQ(tab_read_file(t), 1);
        ASSERT_EQ(t->row_count, c.rows + 1 + c.extra);
        EXPECT_EQ(t->line, t->row_count);
        EXPECT_EQ(cells(t->rows[0]), (Cells{"n", "sq"}));
        for (int i = 1; i <= c.rows; i++)
            ASSERT_EQ(cells(t->rows[i]), (Cells{std::to_string(i), std::to_string(i * i)})) << i;
        for (int i = c.rows + 1; i < t->row_count; i++)
            EXPECT_EQ(cells(t->rows[i]), i == c.rows + 1 && *c.tail == 'l' ? Cells{"last"} : Cells{});
        // Stepped row by row, the same rows come back.
        for (int i = 1; i < t->row_count; i++) {
            ASSERT_EQ(tab_goto_line(t, i), 1) << i;
            ASSERT_EQ(cells(t->current), cells(t->rows[i])) << i;
        }
        EXPECT_EQ(tab_goto_line(t, t->row_count), 0);
    }
}

TEST_F(TabTest, SortByKeys)
{
    open("name\tsize\tkind\n"
         "b\t10\tx\n"
         "a\t9\ty\n"
         "c\tabc\tx\n"
         "d\t9.5\tx\n"
         "e\t-1\ty\n");
    ASSERT_EQ(tab_read_file(t), 1);
    struct {
        const char *keys;
        Cells order;
    } cases[] = {
        {"size=number", {"e", "a", "d", "b", "c"}},
        {"size=string", {"e", "b", "a", "d", "c"}},
        {"=name", {"a", "b", "c", "d", "e"}},
        {"kind=string&size=number", {"d", "b", "c", "e", "a"}},
        {"missing=number&name=string", {"a", "b", "c", "d", "e"}},
    };
    for (const auto &c : cases) {
        e_Relation *keys = e_rel_decode_query_string(c.keys, 0);
        tab_sort(t, keys);
        e_rel_free(keys);
        EXPECT_EQ(cells(t->rows[0]), (Cells{"name", "size", "kind"})) << c.keys;
        Cells got;
        for (int i = 1; i < t->row_count; i++)
            got.push_back(e_rel_idx_value(t->rows[i], 0));
        EXPECT_EQ(got, c.order) << c.keys;
    }
}

TEST_F(TabTest, WriteBackOverOwnFile)
{
    open("id\tname\n1\tone\n2\ttwo  \n");
    ASSERT_EQ(tab_read_file(t), 1);
    ASSERT_EQ(tab_write(t, nullptr), 1);
    EXPECT_EQ(read(), "id\tname\n1\tone\n2\ttwo\n");
    EXPECT_EQ(t->stream, nullptr); // the read stream was closed for the rewrite
    EXPECT_EQ(files(), std::vector<std::string>{"table.tab"}); // no temporary left behind
    ASSERT_EQ(tab_write(t, path.c_str()), 1);
    EXPECT_EQ(read(), "id\tname\n1\tone\n2\ttwo\n");
}

TEST_F(TabTest, WriteEditedRowsElsewhere)
{
    open("id\tname\trate\n1\tone\t10\n2\ttwo\t20\n3\tthree\t30\n");
    ASSERT_EQ(tab_read_file(t), 1);
    ASSERT_EQ(tab_write(t, (dir + "/unread").c_str()), 1);

    // named row: written by the header's columns, whatever its own order
    ASSERT_EQ(tab_goto_line(t, 2), 1);
    e_Relation *named = tab_current_entry(t);
    named = e_rel_set_value(named, "rate", "99");
    e_rel_idx_delete(named, e_rel_name_index(named, "name"));
    ASSERT_EQ(tab_set_row(t, named), 1);
    ASSERT_EQ(tab_goto_line(t, 1), 1);
    ASSERT_EQ(tab_delete_row(t), 1);
    e_Relation *extra = e_rel_decode_query_string("=4&=four", 0);
    ASSERT_EQ(tab_append_row(t, extra), 1);
    EXPECT_EQ(tab_append_row(t, nullptr), 0);

    std::string out = dir + "/out.tab";
    ASSERT_EQ(tab_write(t, out.c_str()), 1);
    EXPECT_EQ(read(out), "id\tname\trate\n2\t\t99\n3\tthree\t30\n4\tfour\n");
    EXPECT_NE(t->stream, nullptr); // another path leaves the table's own file open
    EXPECT_EQ(read(), "id\tname\trate\n1\tone\t10\n2\ttwo\t20\n3\tthree\t30\n");
}

TEST_F(TabTest, WriteRefusesCellsThatBreakTheTable)
{
    open("id\tname\n1\tone\n");
    ASSERT_EQ(tab_read_file(t), 1);
    for (const char *bad : {"a\tb", "a\nb"}) {
        e_Relation *row = e_rel_new(2, 0);
        row = e_rel_idx_set_value(row, 0, "2", 1);
        row = e_rel_idx_set_value(row, 1, bad, 3);
        ASSERT_EQ(tab_append_row(t, row), 1);
        EXPECT_EQ(tab_write(t, nullptr), 0);
        EXPECT_EQ(read(), "id\tname\n1\tone\n"); // the file is untouched
        ASSERT_EQ(tab_delete_rows(t, t->row_count - 1, 1), 1);
        e_rel_free(row);
    }
    EXPECT_EQ(files(), std::vector<std::string>{"table.tab"});
}

TEST_F(TabTest, FailedWriteKeepsTheOldFile)
{
    open("id\n1\n");
    ASSERT_EQ(tab_read_file(t), 1);
    std::string sub = dir + "/missing-dir/x.tab";
    EXPECT_EQ(tab_write(t, sub.c_str()), 0);
    EXPECT_EQ(files(), std::vector<std::string>{"table.tab"});
    EXPECT_EQ(read(), "id\n1\n");
}

TEST_F(TabTest, RowEdits)
{
    open("h\nr1\nr2\n");
    ASSERT_EQ(tab_read_file(t), 1);
    auto names = [&] {
        Cells out;
        for (int i = 0; i < t->row_count; i++)
            out.push_back(t->rows[i] ? e_rel_idx_value(t->rows[i], 0) : "(null)");
        return out;
    };
    e_Relation *ins[2] = {e_rel_decode_query_string("a", 0), e_rel_decode_query_string("b", 0)};
    ASSERT_EQ(tab_insert_rows(t, 1, ins, 2), 1);
    EXPECT_EQ(names(), (Cells{"h", "a", "b", "r1", "r2"}));
    ASSERT_EQ(tab_insert_rows(t, 5, nullptr, 1), 1);
    EXPECT_EQ(names(), (Cells{"h", "a", "b", "r1", "r2", "(null)"}));
    struct {
        int index, count;
    } bad_inserts[] = {{-1, 1}, {7, 1}, {1, -1}};
    for (auto b : bad_inserts)
        EXPECT_EQ(tab_insert_rows(t, b.index, nullptr, b.count), 0);
    struct {
        int index, count;
    } bad_deletes[] = {{-1, 1}, {5, 2}, {0, 7}, {1, -1}};
    for (auto b : bad_deletes)
        EXPECT_EQ(tab_delete_rows(t, b.index, b.count), 0);
    e_Relation *a = t->rows[1];
    ASSERT_EQ(tab_delete_rows(t, 1, 1), 1); // not freed: it is ours again
    e_rel_free(a);
    EXPECT_EQ(names(), (Cells{"h", "b", "r1", "r2", "(null)"}));

    t->line = 0;
    EXPECT_EQ(tab_set_row(t, nullptr), 0);
    t->line = t->row_count;
    EXPECT_EQ(tab_set_row(t, nullptr), 0);
    t->line = 2;
    e_Relation *same = t->rows[2];
    ASSERT_EQ(tab_set_row(t, same), 1); // the same relation is kept, not freed
    EXPECT_EQ(names()[2], "r1");
}

} // namespace
