// Tab-separated table files.
#include "vesk/e_tab.h"
#include "vesk/e_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kSeparator[] = "\t";

// A stored row is in named form when its first entry carries a name (as
// tab_current_entry builds it); otherwise its cells are positional.
bool is_named(const e_Relation *row) { return row && row->count > 0 && row->params[0].name_len > 0; }

struct Cell {
    const char *text;
    int len;
};

Cell positional_cell(const e_Relation *row, int i)
{
    if (!row || i < 0 || i >= row->count)
        return {"", 0};
    return {e_rel_idx_value(row, i), row->params[i].value_len};
}

// The cell of a row in column col (named colname), for either form.
Cell row_cell(const e_Relation *row, int col, const char *colname)
{
    if (is_named(row)) {
        int len = 0;
        const char *v = e_rel_sized_value(row, colname, &len);
        return v ? Cell{v, len} : Cell{"", 0};
    }
    return positional_cell(row, col);
}

const e_Relation *columns_of(const e_Tab *t)
{
    if (t->header)
        return t->header;
    return t->rows && t->row_count > 0 ? t->rows[0] : nullptr;
}

bool rewind_to(e_Tab *t, long pos)
{
    if (!t->stream)
        return false;
    clearerr(t->stream);
    return fseek(t->stream, pos, SEEK_SET) == 0;
}

void free_rows(e_Relation **rows, int n)
{
    for (int i = 0; i < n; i++)
        e_rel_free(rows[i]);
    free(rows);
}

// A cell that would split a line or a row cannot be written back as it is.
bool cell_ok(const Cell &c) { return !memchr(c.text, '\t', static_cast<size_t>(c.len)) && !memchr(c.text, '\n', static_cast<size_t>(c.len)); }

// Calls out(cell) for each cell of row as it is written, in order.
template <typename F>
void for_each_written_cell(const e_Tab *t, int index, const e_Relation *row, F &&out)
{
    const e_Relation *cols = columns_of(t);
    if (index > 0 && is_named(row) && cols) {
        for (int i = 0; i < cols->count; i++) {
            int len = 0;
            const char *v = e_rel_sized_value(row, e_rel_idx_value(cols, i), &len);
            out(v ? Cell{v, len} : Cell{"", 0});
        }
    } else {
        for (int i = 0; i < row->count; i++)
            out(positional_cell(row, i));
    }
}

bool write_rows(const e_Tab *t, FILE *f)
{
    for (int r = 0; r < t->row_count; r++) {
        const e_Relation *row = t->rows[r];
        if (!row)
            continue;
        bool first = true;
        for_each_written_cell(t, r, row, [&](const Cell &c) {
            if (!first)
                fputc('\t', f);
            first = false;
            fwrite(c.text, 1, static_cast<size_t>(c.len), f);
        });
        fputc('\n', f);
    }
    return !ferror(f);
}

struct RowsToWrite {
    const e_Tab *tab;
};

int write_rows_to(int fd, void *context)
{
    // The stream gets its own descriptor: closing it must not close the one the
    // replacement still syncs.
    int own = dup(fd);
    FILE *f = own >= 0 ? fdopen(own, "w") : nullptr;
    if (!f) {
        if (own >= 0)
            close(own);
        return 0;
    }
    bool ok = write_rows(static_cast<const RowsToWrite *>(context)->tab, f);
    ok = fclose(f) == 0 && ok;
    return ok;
}

struct SortKey {
    int col;
    const char *name;
    bool number;
};

int compare_rows(const e_Relation *a, const e_Relation *b, const std::vector<SortKey> &keys)
{
    for (const SortKey &k : keys) {
        Cell ca = row_cell(a, k.col, k.name), cb = row_cell(b, k.col, k.name);
        if (k.number) {
            float fa, fb;
            if (sscanf(ca.text, " %f", &fa) == 1 && sscanf(cb.text, " %f", &fb) == 1) {
                if (fa < fb)
                    return -1;
                if (fa > fb)
                    return 1;
                continue;
            }
        }
        int c = strcmp(ca.text, cb.text);
        if (c)
            return c < 0 ? -1 : 1;
    }
    return 0;
}

// Bottom-up merge sort: every access is bounded by the run lengths, so a
// comparison that is not transitive (numbers mixed with text) can only give an
// odd order, never a stray access.
void merge_sort(e_Relation **v, int n, const std::vector<SortKey> &keys)
{
    auto *tmp = static_cast<e_Relation **>(malloc(static_cast<size_t>(n) * sizeof(e_Relation *)));
    if (!tmp)
        return; // no memory: the rows stay as they are
    for (int width = 1; width < n; width *= 2) {
        for (int lo = 0; lo < n; lo += 2 * width) {
            int mid = lo + width < n ? lo + width : n;
            int hi = lo + 2 * width < n ? lo + 2 * width : n;
            int i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                tmp[k++] = compare_rows(v[j], v[i], keys) < 0 ? v[j++] : v[i++];
            while (i < mid)
                tmp[k++] = v[i++];
            while (j < hi)
                tmp[k++] = v[j++];
        }
        memcpy(v, tmp, static_cast<size_t>(n) * sizeof *v);
        if (width > INT_MAX / 2)
            break;
    }
    free(tmp);
}

} // namespace

namespace {

// Reads the header of the table open on t->stream; null (t freed) when there is none.
e_Tab *read_header(e_Tab *t)
{
    if (t->stream)
        t->header = tab_read_line(t);
    if (!t->header) {
        tab_close(t);
        return nullptr;
    }
    t->data_start = ftell(t->stream);
    if (t->data_start < 0) {
        tab_close(t);
        return nullptr;
    }
    t->stream_line = 0;
    return t;
}

e_Tab *new_tab()
{
    auto *t = static_cast<e_Tab *>(calloc(1, sizeof(e_Tab)));
    if (t) {
        t->separator = kSeparator;
        t->raw = 1;
        t->stream_line = -1;
    }
    return t;
}

} // namespace

e_Tab *tab_open(const char *path)
{
    e_Tab *t = new_tab();
    if (!t || !path)
        return t;
    t->path = strdup(path);
    t->stream = t->path ? fopen(path, "re") : nullptr;
    return read_header(t);
}

e_Tab *tab_fdopen(int fd)
{
    e_Tab *t = fd >= 0 ? new_tab() : nullptr;
    if (t)
        t->stream = fdopen(fd, "r");
    if (!t || !t->stream) {
        if (fd >= 0)
            close(fd);
        free(t);
        return nullptr;
    }
    return read_header(t);
}

e_Relation *tab_read_line(e_Tab *t)
{
    if (!t || !t->stream)
        return nullptr;
    char buf[TAB_LINE_MAX + 1];
    int n = 0;
    int c = EOF;
    bool any = false;
    // One lock for the line rather than one per byte.
    flockfile(t->stream);
    while (n < TAB_LINE_MAX && (c = getc_unlocked(t->stream)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        buf[n++] = static_cast<char>(c);
    }
    // A line of exactly the maximum length: its line feed belongs to it and
    // must not read as an extra empty line.
    if (any && n == TAB_LINE_MAX && c != '\n') {
        int next = getc_unlocked(t->stream);
        if (next != '\n' && next != EOF)
            ungetc(next, t->stream);
    }
    funlockfile(t->stream);
    if (!any) {
        t->stream_line = -1;
        return nullptr;
    }
    while (n > 0 && isspace(static_cast<unsigned char>(buf[n - 1])))
        n--;
    buf[n] = 0;
    e_Relation *r = e_rel_split_string(buf, n, nullptr, t->separator ? t->separator : kSeparator, nullptr, t->raw);
    // A line taken but not handed out leaves the count unknown: the next step starts over.
    if (!r || t->stream_line < 0 || t->stream_line == INT_MAX)
        t->stream_line = -1;
    else
        t->stream_line++;
    return r;
}

int tab_goto_line(e_Tab *t, int n)
{
    if (!t || n < 1 || !t->stream)
        return 0;
    // Forward from the line last read the stream goes on where it stands; anything else
    // starts again at the first data line.
    if (t->stream_line < 0 || t->stream_line >= n) {
        if (!rewind_to(t, t->data_start))
            return 0;
        t->stream_line = 0;
    } else {
        clearerr(t->stream); // a line added since the end was met is read, as after a rewind
    }
    t->line = t->stream_line;
    for (int i = t->stream_line + 1; i < n; i++) {
        t->line++;
        e_Relation *skip = tab_read_line(t);
        if (!skip)
            return 0;
        e_rel_free(skip);
    }
    t->line++;
    e_Relation *r = tab_read_line(t);
    if (!r)
        return 0;
    e_rel_free(t->current);
    t->current = r;
    return 1;
}

int tab_column_index(const e_Tab *t, const char *name)
{
    const e_Relation *h = t ? t->header : nullptr;
    if (!h || !name)
        return -1;
    for (int i = 0; i < h->count; i++)
        if (strcmp(e_rel_idx_value(h, i), name) == 0)
            return i;
    return -1;
}

int tab_find_row(e_Tab *t, const char *column, const char *text)
{
    int col = tab_column_index(t, column);
    if (col < 0 || !text || !rewind_to(t, t->data_start))
        return 0;
    t->stream_line = 0;
    size_t tlen = strlen(text);
    t->line = 0;
    for (;;) {
        e_Relation *r = tab_read_line(t);
        e_rel_free(t->current);
        t->current = r;
        if (!r)
            return 0;
        t->line++;
        Cell c = positional_cell(r, col);
        if (static_cast<size_t>(c.len) == tlen && memcmp(c.text, text, tlen) == 0)
            return 1;
    }
}

e_Relation *tab_current_entry(const e_Tab *t)
{
    if (!t || !t->header || !t->current)
        return nullptr;
    const e_Relation *h = t->header;
    int64_t len = static_cast<int64_t>(h->size) + t->current->size;
    e_Relation *r = e_rel_new(h->count, len > INT_MAX ? 0 : static_cast<int>(len));
    if (!r)
        return nullptr;
    // Every row of a table read in order passes through here: the pairs are laid into the
    // block directly, as the setters would lay them (name, zero byte, value, zero byte),
    // when they fit the room it was made with.
    int64_t need = 0;
    for (int i = 0; i < h->count; i++)
        need += static_cast<int64_t>(h->params[i].value_len) + positional_cell(t->current, i).len + 2;
    if (need <= static_cast<int64_t>(r->size) - r->endp - 1) {
        char *b = reinterpret_cast<char *>(r);
        auto put = [&](const char *text, int n) {
            int32_t off = r->endp;
            memcpy(b + off, text, static_cast<size_t>(n));
            b[off + n] = 0;
            r->endp = off + n + 1;
            return off;
        };
        for (int i = 0; i < h->count; i++) {
            Cell c = positional_cell(t->current, i);
            e_Parameter &p = r->params[i];
            p.name_len = h->params[i].value_len;
            p.name_off = put(e_rel_idx_value(h, i), p.name_len);
            p.value_len = c.len;
            p.value_off = put(c.text, c.len);
        }
        r->count = h->count;
        return r;
    }
    for (int i = 0; i < h->count && r; i++) {
        Cell c = positional_cell(t->current, i);
        r = e_rel_idx_set_name(r, i, e_rel_idx_value(h, i), h->params[i].value_len);
        if (r)
            r = e_rel_idx_set_value(r, i, c.text, c.len);
    }
    return r;
}

const char *tab_cell(const e_Tab *t, const char *column)
{
    int col = tab_column_index(t, column);
    if (col < 0 || !t->current)
        return nullptr;
    return positional_cell(t->current, col).text;
}

int tab_read_file(e_Tab *t)
{
    if (!t || !t->stream)
        return 0;
    // Straight after the header (a table just opened) the header is the first row as it
    // was read, and the stream goes on from where it stands; else the file is read again
    // from its start, the header as the first row.
    e_Relation *first = nullptr;
    if (t->stream_line == 0 && t->header) {
        first = e_rel_clone(t->header);
        if (!first)
            return 0;
    } else {
        t->stream_line = -1;
        if (!rewind_to(t, 0))
            return 0;
    }
    e_Relation **rows = nullptr;
    int n = 0, room = 0;
    for (e_Relation *r; (r = first ? first : tab_read_line(t)); first = nullptr) {
        if (n == room) {
            int more = room == 0 ? 64 : (room > INT_MAX / 2 ? INT_MAX - 1 : room * 2);
            void *p = n < INT_MAX - 1 ? realloc(rows, static_cast<size_t>(more) * sizeof *rows) : nullptr;
            if (!p) {
                e_rel_free(r);
                free_rows(rows, n);
                return 0;
            }
            rows = static_cast<e_Relation **>(p);
            room = more;
        }
        rows[n++] = r;
    }
    t->line = n; // the data lines and one more, as stepping past the last leaves it
    if (!rows && !(rows = static_cast<e_Relation **>(calloc(1, sizeof *rows))))
        return 0;
    free_rows(t->rows, t->row_count);
    t->rows = rows;
    t->row_count = n;
    return 1;
}

int tab_write(e_Tab *t, const char *path)
{
    if (!t || !t->rows)
        return 0;
    bool own = !path || (t->path && strcmp(path, t->path) == 0);
    const char *target = own ? t->path : path;
    if (!target)
        return 0;
    bool ok = true;
    for (int r = 0; r < t->row_count && ok; r++)
        if (t->rows[r])
            for_each_written_cell(t, r, t->rows[r], [&](const Cell &c) { ok = ok && cell_ok(c); });
    if (!ok)
        return 0;
    if (own && t->stream) {
        fclose(t->stream);
        t->stream = nullptr;
    }
    RowsToWrite rows{t};
    return e_replace_file_with(target, 0644, write_rows_to, &rows) == 0 ? 1 : 0;
}

int tab_insert_rows(e_Tab *t, int index, e_Relation **rows, int count)
{
    if (!t || index < 0 || index > t->row_count || count < 0 || count > INT_MAX - t->row_count)
        return 0;
    if (count == 0)
        return 1;
    size_t n = static_cast<size_t>(t->row_count) + static_cast<size_t>(count);
    void *p = realloc(t->rows, n * sizeof *t->rows);
    if (!p)
        return 0;
    t->rows = static_cast<e_Relation **>(p);
    memmove(t->rows + index + count, t->rows + index,
            static_cast<size_t>(t->row_count - index) * sizeof *t->rows);
    for (int i = 0; i < count; i++)
        t->rows[index + i] = rows ? rows[i] : nullptr;
    t->row_count += count;
    return 1;
}

int tab_delete_rows(e_Tab *t, int index, int count)
{
    if (!t || index < 0 || count < 0 || index > t->row_count || count > t->row_count - index)
        return 0;
    memmove(t->rows + index, t->rows + index + count,
            static_cast<size_t>(t->row_count - index - count) * sizeof *t->rows);
    t->row_count -= count;
    return 1;
}

int tab_append_row(e_Tab *t, e_Relation *row)
{
    if (!t || !row)
        return 0;
    return tab_insert_rows(t, t->row_count, &row, 1);
}

int tab_set_row(e_Tab *t, e_Relation *row)
{
    if (!t || !t->rows || t->line < 1 || t->line >= t->row_count)
        return 0;
    if (t->rows[t->line] != row)
        e_rel_free(t->rows[t->line]);
    t->rows[t->line] = row;
    return 1;
}

int tab_delete_row(e_Tab *t) { return tab_set_row(t, nullptr); }

void tab_sort(e_Tab *t, const e_Relation *keys)
{
    if (!t || !t->rows || t->row_count < 3 || !keys)
        return;
    std::vector<SortKey> ks;
    for (int i = 0; i < keys->count; i++) {
        const char *name = e_rel_idx_name(keys, i);
        const char *kind = e_rel_idx_value(keys, i);
        SortKey k{-1, name, strcmp(kind, "number") == 0};
        if (!*name) {
            k.name = kind;
            k.number = false;
        }
        k.col = tab_column_index(t, k.name);
        if (k.col >= 0)
            ks.push_back(k);
    }
    if (!ks.empty())
        merge_sort(t->rows + 1, t->row_count - 1, ks);
}

void tab_close(e_Tab *t)
{
    if (!t)
        return;
    if (t->stream)
        fclose(t->stream);
    free(t->path);
    free_rows(t->rows, t->row_count);
    e_rel_free(t->header);
    e_rel_free(t->current);
    free(t);
}
