// Tab-separated table files: one row per line, cells separated by tabs, the
// first line naming the columns. Each line reads as a relation with one entry
// per cell (empty name, the cell as value); tab_current_entry gives the named
// form (column name -> cell). The device file, the filter configuration files
// and the hardware database are tables of this kind.
//
// Paths are host paths: callers resolve device paths with e_path() first.
#pragma once

#include <stdio.h>

#include "vesk/e_rel.h"

typedef struct e_Tab {
    void *user;             // for the caller; never read here
    char *path;             // owned copy
    FILE *stream;           // read mode
    long data_start;        // just after the header line
    int row_count;          // rows stored (header included)
    e_Relation **rows;      // [0] header, [1..] data lines; an entry may be null (deleted)
    e_Relation *header;     // the header line
    e_Relation *current;    // the current data line, or null
    int line;               // number of the current data line, from 1
    int raw;                // 1: cells are taken literally (no %xx or + decoding)
    const char *separator;  // cell separator set, "\t"
    int stream_line;        // data lines read since data_start, -1 when unknown
} e_Tab;

// Longest piece of a line taken at once; a longer line continues as the next one.
enum { TAB_LINE_MAX = 4094 };

// Opens path and reads its header (stream left at data_start). A null path
// gives an empty table with nothing open. Null when the file cannot be opened
// or has no first line.
e_Tab *tab_open(const char *path);
// The same for a table file already open on fd (taken over: closed with the table, or at
// once on failure). Such a table has no path, so tab_write needs one.
e_Tab *tab_fdopen(int fd);

// The next line of the stream as a relation (the caller frees it), or null at the end.
// The table keeps count of where its stream stands: move it through these calls only.
e_Relation *tab_read_line(e_Tab *t);
// 1 with data line n (from 1) as current; 0 when the file has fewer data lines. A line
// after the last one read is reached from the stream's place, so stepping through the
// rows in order reads the file once.
int tab_goto_line(e_Tab *t, int n);
// Index of the first header cell equal to name, or -1.
int tab_column_index(const e_Tab *t, const char *name);
// 1 with the first data line whose cell in column equals text as current; 0 otherwise.
int tab_find_row(e_Tab *t, const char *column, const char *text);
// New relation column name -> current cell (empty when the line is shorter),
// in header order; null without header or current line. The caller frees it.
e_Relation *tab_current_entry(const e_Tab *t);
// The current line's cell in column: "" when the line is shorter; null when the
// column is unknown or there is no current line.
const char *tab_cell(const e_Tab *t, const char *column);

// 1 after reading every line from the file's start (header included) into rows, in one
// pass.
int tab_read_file(e_Tab *t);
// 1 after writing every stored row to path (null or the table's own path:
// the table's own file, whose read stream is closed first). The file is
// replaced whole through a temporary file, so a crash never leaves it half
// written. 0 without stored rows, on a write error, or when a cell holds a tab
// or a line feed (it would change the table's structure).
int tab_write(e_Tab *t, const char *path);

// Row edits on the stored rows; the table takes ownership of the relations
// put in. 0 for a bad index or count, or when memory runs out (table unchanged).
int tab_insert_rows(e_Tab *t, int index, e_Relation **rows, int count);
// Closes count slots at index; the relations there are not freed.
int tab_delete_rows(e_Tab *t, int index, int count);
int tab_append_row(e_Tab *t, e_Relation *row);
// Stores row in the slot of the current line number, freeing the one there
// when it differs. 0 without stored rows or when line names no stored data row.
int tab_set_row(e_Tab *t, e_Relation *row);
int tab_delete_row(e_Tab *t);

// Sorts the stored data rows (the header stays first). Each entry of keys
// names a column and its kind, "string" or "number" (an entry with an empty
// name uses its value as the column, compared as text). Numbers that both
// read as numbers compare by value, otherwise as text.
void tab_sort(e_Tab *t, const e_Relation *keys);

// Closes the stream and frees everything, the record included.
void tab_close(e_Tab *t);
