// Relation lists: ordered name/value text pairs held in ONE heap block.
//
// A relation is used for device files, HTTP request fields, filter definitions,
// client settings, table rows, board replies and the settings of serial plug-ins.
// Because everything lives in one block addressed by offsets, a relation can be
// copied byte for byte, reallocated, freed with one free() and handed to a
// separately built plug-in that links its own copy of these operations
// (libvesk/src/e_rel.cpp compiles on its own for exactly that reason).
//
// Block layout (all fields signed 32-bit, machine byte order):
//   0   count    entries in use
//   4   max      entry slots available
//   8   size     bytes allocated for the whole block
//   12  endp     offset of the first free text byte
//   16  params   max entries of e_Parameter (16 bytes each)
//   16 + 16*max  spare slot, 16 bytes, always zero
//   32 + 16*max  text area: each text followed by a zero byte
// An offset of 0 means "no text" and reads as the empty string.
//
// Operations that may move the block return its new address (or update the
// pointer passed by address). On out-of-memory they return null and the block
// passed in is gone: the caller keeps nothing of it.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _e_Parameter {
    int32_t name_off;
    int32_t name_len;
    int32_t value_off;
    int32_t value_len;
} e_Parameter;

typedef struct _e_Relation {
    int32_t count;
    int32_t max;
    int32_t size;
    int32_t endp;
    e_Parameter params[];
} e_Relation;

#ifdef __cplusplus
static_assert(sizeof(e_Parameter) == 16, "relation entry must stay 16 bytes");
static_assert(sizeof(e_Relation) == 16, "relation header must stay 16 bytes");
static_assert(offsetof(e_Relation, params) == 16, "entries follow the header");
#else
_Static_assert(sizeof(e_Parameter) == 16, "relation entry must stay 16 bytes");
_Static_assert(sizeof(e_Relation) == 16, "relation header must stay 16 bytes");
_Static_assert(offsetof(e_Relation, params) == 16, "entries follow the header");
#endif

#if defined(__GNUC__)
#define E_REL_PRINTF(f, a) __attribute__((format(printf, f, a)))
#define E_REL_SCANF(f, a) __attribute__((format(scanf, f, a)))
#else
#define E_REL_PRINTF(f, a)
#define E_REL_SCANF(f, a)
#endif

// New empty relation with nitems slots (0 means 8) and room for len text bytes
// (plus two zero bytes per slot). Null when out of memory or the sizes are
// negative or too large for the 32-bit fields.
e_Relation *e_rel_new(int nitems, int len);

// Empties the relation and keeps its capacity (the text area is reused).
void e_rel_clear(e_Relation *r);

// Stores text (len bytes, any byte values) as the name/value of entry idx.
// An index at or beyond count extends the relation up to idx. Moves.
// A negative index or length, or one that cannot fit the 32-bit sizes, leaves
// the relation as it is.
e_Relation *e_rel_idx_set_name(e_Relation *r, int idx, const char *text, int len);
e_Relation *e_rel_idx_set_value(e_Relation *r, int idx, const char *text, int len);

// The same steps on the caller's pointer: 1 on success, 0 on failure (the
// pointer is then null when memory ran out).
int e_rel_add_name(e_Relation **rp, int idx, const char *text, int len);
int e_rel_add_value(e_Relation **rp, int idx, const char *text, int len);

// Splits q (len bytes; 0 means up to its zero byte) into pairs. assign,
// delimit and whitespace are sets of bytes (null: empty set). With raw == 0,
// "%xx" is decoded and "+" becomes a blank.
e_Relation *e_rel_split_string(const char *q, int len, const char *assign, const char *delimit,
                               const char *whitespace, int raw);

// Split with assign "=", delimit "&;", whitespace " \t\r\n", decoding on.
e_Relation *e_rel_decode_query_string(const char *q, int len);

// Reads a whole file (host path: callers resolve device paths with e_path())
// and decodes it as a query string. Null when it cannot be opened or read.
e_Relation *e_rel_decode_query_file(const char *filename);
// The same for a file just opened (fd stays open).
e_Relation *e_rel_decode_query_fd(int fd);

e_Relation *e_rel_clone(const e_Relation *r);
e_Relation *e_rel_merge(const e_Relation *d1, const e_Relation *d2);
// count relations follow (e_Relation * or const e_Relation *); nulls are skipped.
e_Relation *e_rel_merge_multi(int count, ...);

// Removes entry idx; an index outside 0 .. count-1 does nothing.
void e_rel_idx_delete(e_Relation *r, int idx);

int e_rel_name_index(const e_Relation *r, const char *name);
int e_rel_value_index(const e_Relation *r, const char *value);

// The value text (inside the block, or a shared empty string that must never
// be written), null when the name is absent.
const char *e_rel_value(const e_Relation *r, const char *name);
const char *e_rel_sized_value(const e_Relation *r, const char *name, int *len);

e_Relation *e_rel_set_value(e_Relation *r, const char *name, const char *value);
e_Relation *e_rel_set_value_va(e_Relation *r, const char *name, const char *fmt, va_list ap)
    E_REL_PRINTF(3, 0);
e_Relation *e_rel_set_valuef(e_Relation *r, const char *name, const char *fmt, ...)
    E_REL_PRINTF(3, 4);
e_Relation *e_rel_set_raw(e_Relation *r, const void *name, int name_len, const void *value,
                          int value_len);
void e_rel_append(e_Relation **rp, const char *name, const char *fmt, ...) E_REL_PRINTF(3, 4);

// 1 when the value exists and fmt converted exactly one item into the one
// output location; else 0 and the location is untouched.
int e_rel_scan_value(const e_Relation *r, const char *name, const char *fmt, ...)
    E_REL_SCANF(3, 4);
int e_rel_short_value(const e_Relation *r, const char *name, short *out);
int e_rel_int_value(const e_Relation *r, const char *name, int *out);
int e_rel_float_value(const e_Relation *r, const char *name, float *out);
int e_rel_double_value(const e_Relation *r, const char *name, double *out);

// Frees the block; returns null so that callers can write r = e_rel_free(r).
e_Relation *e_rel_free(e_Relation *r);

void e_rel_dump(const e_Relation *r, const char *tag, FILE *out);
// Prints header and entries and checks every offset; aborts the process when
// the block is inconsistent.
void e_rel_diagnose(const e_Relation *r, const char *tag, FILE *out);

// Reading entry idx (0 <= idx < count) in place: the text and its stored length.
static inline const char *e_rel_text_at(const e_Relation *r, int32_t off)
{
    return off ? (const char *)r + off : "";
}
static inline const char *e_rel_idx_name(const e_Relation *r, int idx)
{
    return e_rel_text_at(r, r->params[idx].name_off);
}
static inline const char *e_rel_idx_value(const e_Relation *r, int idx)
{
    return e_rel_text_at(r, r->params[idx].value_off);
}

#ifdef __cplusplus
}
#endif
