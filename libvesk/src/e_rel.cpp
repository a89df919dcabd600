// Relation lists. This file is compiled into libvesk and, unchanged, into the
// serial plug-ins, so it uses nothing but the C library: no other libvesk
// source, no logging of its own (the printers take their output stream).
#include "vesk/e_rel.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <initializer_list>

namespace {

// A block is a 16-byte header, max entry slots of 16 bytes each, one spare slot, then the text
// area; every offset counts from the block's start.
constexpr int64_t kHeader = 16;
constexpr int64_t kSlot = 16;

// The one empty string handed out for entries without text. Callers get it
// as const: writing through it would change every empty value at once.
const char kEmpty[1] = {0};

char *base(e_Relation *r) { return reinterpret_cast<char *>(r); }
const char *base(const e_Relation *r) { return reinterpret_cast<const char *>(r); }

// Offset 0 means the entry has no text, and it reads as the shared empty string.
const char *text_of(const e_Relation *r, int32_t off) { return off ? base(r) + off : kEmpty; }

// For max 8 the text area starts at 16 + 128 + 16 = 160.
int64_t text_start(int64_t max) { return kHeader + kSlot * max + kSlot; }

bool fits(int64_t v) { return v >= 0 && v <= INT32_MAX; }

// realloc that zero-fills what it adds: the bytes from endp to the end of the
// block then stay zero, so every text read as a C string ends inside the block.
// On failure the old block is freed, as callers must drop it anyway.
e_Relation *grow_block(e_Relation *r, int64_t new_size)
{
    if (!fits(new_size)) {
        free(r);
        return nullptr;
    }
    // The old size is read before realloc can move the block; updating r->size is left to the
    // caller.
    int32_t old = r->size;
    void *p = realloc(r, static_cast<size_t>(new_size));
    if (!p) {
        free(r);
        return nullptr;
    }
    auto *n = static_cast<e_Relation *>(p);
    if (new_size > old)
        memset(base(n) + old, 0, static_cast<size_t>(new_size - old));
    return n;
}

// Grows the entry array to exactly n slots, moving the spare slot and the
// text area up and fixing every offset of the entries in use.
e_Relation *set_param_count(e_Relation *r, int64_t n)
{
    if (r->max >= n)
        return r;
    int64_t old_max = r->max;
    // For old_max 8 and n 10, delta is 32: everything from byte 144, the spare slot and all the
    // text, moves up by 32 bytes.
    int64_t delta = kSlot * (n - old_max);
    int64_t old_size = r->size;
    if (!fits(n) || !fits(old_size + delta)) {
        free(r);
        return nullptr;
    }
    r = grow_block(r, old_size + delta);
    if (!r)
        return nullptr;
    char *b = base(r);
    int64_t from = kHeader + kSlot * old_max;
    memmove(b + from + delta, b + from, static_cast<size_t>(old_size - from));
    // The new slots start zeroed, that is, with no name and no value.
    memset(b + from, 0, static_cast<size_t>(delta));
    r->size = static_cast<int32_t>(old_size + delta);
    r->endp = static_cast<int32_t>(r->endp + delta);
    // Only entries below count carry offsets; an offset of 0 keeps meaning no text.
    for (int32_t i = 0; i < r->count; i++) {
        e_Parameter &p = r->params[i];
        if (p.name_off)
            p.name_off = static_cast<int32_t>(p.name_off + delta);
        if (p.value_off)
            p.value_off = static_cast<int32_t>(p.value_off + delta);
    }
    r->max = static_cast<int32_t>(n);
    return r;
}

// Stores len bytes plus a zero byte as new text for slot idx; gives back the
// (possibly moved) block and the text's offset.
e_Relation *add_param(e_Relation *r, int idx, const char *text, int len, int32_t *off)
{
    r = set_param_count(r, static_cast<int64_t>(idx) + 1);
    if (!r)
        return nullptr;
    int64_t need = static_cast<int64_t>(r->endp) + len + 1;
    // Grows by exactly len + 1 from the current size, which leaves room beyond the new text's zero
    // byte.
    if (need >= r->size) {
        r = grow_block(r, static_cast<int64_t>(r->size) + len + 1);
        if (!r)
            return nullptr;
        r->size = static_cast<int32_t>(r->size + len + 1);
    }
    char *dst = base(r) + r->endp;
    if (len)
        memcpy(dst, text, static_cast<size_t>(len));
    dst[len] = 0;
    *off = r->endp;
    r->endp = static_cast<int32_t>(r->endp + len + 1);
    return r;
}

// Arguments that could never be stored: refused before anything changes, so
// that a bad index or length does not cost the caller the relation.
bool bad_args(const e_Relation *r, int idx, const char *text, int len)
{
    // idx INT_MAX is refused because idx + 1 becomes the count.
    if (!r || idx < 0 || idx == INT_MAX || len < 0 || (len > 0 && !text))
        return true;
    // The slots set_param_count would add: for max 8 and idx 9, two.
    int64_t slots = idx + int64_t{1} > r->max ? idx + int64_t{1} - r->max : 0;
    return !fits(static_cast<int64_t>(r->size) + kSlot * slots + len + 1);
}

int add_text(e_Relation **rp, int idx, const char *text, int len, bool name)
{
    if (!rp || bad_args(*rp, idx, text, len))
        return 0;
    int32_t off = 0;
    // *rp is set even to null: on failure the old block is already freed, so the caller must not
    // keep it.
    e_Relation *r = add_param(*rp, idx, text, len, &off);
    *rp = r;
    if (!r)
        return 0;
    e_Parameter &p = r->params[idx];
    if (name) {
        p.name_off = off;
        p.name_len = len;
    } else {
        p.value_off = off;
        p.value_len = len;
    }
    // Slots skipped between the old count and idx stay zeroed, reading as no name and an empty
    // value.
    if (r->count < idx + 1)
        r->count = idx + 1;
    return 1;
}

// The byte classes of a split, one table of flags for all three sets: a table row is
// split per line, and clearing one table costs a third of clearing three.
enum : unsigned char { kAssign = 1, kDelimit = 2, kWhite = 4, kDecode = 8 };
// Bytes that end a run copied as it stands.
constexpr unsigned char kStop = kAssign | kDelimit | kDecode;

// A byte in several sets carries several flags; the split loop tests assign before delimit while a
// name is being read.
void mark_bytes(const char *set, unsigned char flag, unsigned char table[257])
{
    if (set)
        for (const unsigned char *s = reinterpret_cast<const unsigned char *>(set); *s; s++)
            table[*s] |= flag;
}

int hex_value(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Formats into a 1024-byte buffer, and again into one of the exact size when
// the text is longer, so that it is kept whole.
template <typename F>
bool with_formatted(const char *fmt, va_list ap, F &&use)
{
    char small[1024];
    va_list copy;
    // Each vsnprintf consumes its list, so each pass works on a copy and ap is left for the
    // caller's va_end.
    va_copy(copy, ap);
    int n = vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0)
        return false;
    // n excludes the zero byte: 1023 characters still fit the 1024-byte buffer.
    if (n < static_cast<int>(sizeof small)) {
        use(small);
        return true;
    }
    char *big = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    if (!big)
        return false;
    va_copy(copy, ap);
    vsnprintf(big, static_cast<size_t>(n) + 1, fmt, copy);
    va_end(copy);
    use(big);
    free(big);
    return true;
}

int scan_one(const e_Relation *r, const char *name, const char *fmt, va_list ap)
{
    const char *v = e_rel_value(r, name);
    if (!v)
        return 0;
    // Succeeds only when exactly one conversion is made; a missing name gives 0 and leaves the
    // output alone.
    return vsscanf(v, fmt, ap) == 1 ? 1 : 0;
}

} // namespace

extern "C" {

e_Relation *e_rel_new(int nitems, int len)
{
    if (nitems < 0 || len < 0)
        return nullptr;
    // A request for 0 slots yields 8.
    if (nitems == 0)
        nitems = 8;
    // Room for len text bytes plus two zero bytes per slot; nitems 8 and len 0 give 160 + 16 =
    // 176.
    int64_t size = text_start(nitems) + 2 * static_cast<int64_t>(nitems) + len;
    if (!fits(size))
        return nullptr;
    auto *r = static_cast<e_Relation *>(calloc(1, static_cast<size_t>(size)));
    if (!r)
        return nullptr;
    r->count = 0;
    r->max = nitems;
    r->size = static_cast<int32_t>(size);
    r->endp = static_cast<int32_t>(text_start(nitems));
    return r;
}

void e_rel_clear(e_Relation *r)
{
    if (!r)
        return;
    r->count = 0;
    // Block size and slot count are kept; only entries and text position are reset.
    memset(r->params, 0, static_cast<size_t>(kSlot * r->max));
    r->endp = static_cast<int32_t>(text_start(r->max));
}

int e_rel_add_name(e_Relation **rp, int idx, const char *text, int len)
{
    return add_text(rp, idx, text, len, true);
}

int e_rel_add_value(e_Relation **rp, int idx, const char *text, int len)
{
    return add_text(rp, idx, text, len, false);
}

e_Relation *e_rel_idx_set_name(e_Relation *r, int idx, const char *text, int len)
{
    // Refused arguments leave r as it was; an allocation failure instead returns nullptr, the
    // block already freed.
    if (bad_args(r, idx, text, len))
        return r;
    e_rel_add_name(&r, idx, text, len);
    return r;
}

e_Relation *e_rel_idx_set_value(e_Relation *r, int idx, const char *text, int len)
{
    if (bad_args(r, idx, text, len))
        return r;
    e_rel_add_value(&r, idx, text, len);
    return r;
}

e_Relation *e_rel_split_string(const char *q, int len, const char *assign, const char *delimit,
                               const char *whitespace, int raw)
{
    if (len < 0 || (!q && len > 0))
        return nullptr;
    if (!q)
        q = kEmpty;
    // Length 0 means the text runs up to its zero byte.
    if (len == 0) {
        size_t n = strlen(q);
        if (n > static_cast<size_t>(INT_MAX))
            return nullptr;
        len = static_cast<int>(n);
    }
    unsigned char kind[257];
    memset(kind, 0, sizeof kind);
    mark_bytes(assign, kAssign, kind);
    mark_bytes(delimit, kDelimit, kind);
    mark_bytes(whitespace, kWhite, kind);
    kind[256] = kDelimit; // the end of the text ends the last pair
    if (!raw) {
        kind[static_cast<unsigned char>('%')] |= kDecode;
        kind[static_cast<unsigned char>('+')] |= kDecode;
    }

    const auto *s = reinterpret_cast<const unsigned char *>(q);
    int64_t ndelim = 0;
    // Each delimiter closes at most one pair, so ndelim + 1 slots hold them all.
    for (int i = 0; i < len; i++)
        ndelim += (kind[s[i]] & kDelimit) != 0;
    if (len == INT_MAX || ndelim + 1 > INT_MAX)
        return nullptr;
    // For "a=1&b=2": ndelim 1, so 2 slots and 8 text bytes, which will hold "a", "1", "b" and "2",
    // each with its zero byte.
    e_Relation *r = e_rel_new(static_cast<int>(ndelim + 1), len + 1);
    if (!r)
        return nullptr;
    if (len == 0)
        return r; // an empty text holds no pair at all

    // The block was sized for the whole text, one zero byte per name and per
    // value, so nothing below can run past it.
    char *b = base(r);
    int32_t pos = r->endp;
    int32_t tok = pos;
    bool in_name = true;
    int idx = 0;
    // Runs one step past the text, so that the sentinel 256 closes the last pair: "a=1&" thus
    // gives two entries, the second nameless with an empty value.
    for (int i = 0; i <= len; i++) {
        int c = i < len ? s[i] : 256;
        if (!(kind[c] & kStop)) {
            // A run of bytes that mean nothing to the split goes across whole.
            int j = i + 1;
            while (j < len && !(kind[s[j]] & kStop))
                j++;
            memcpy(b + pos, s + i, static_cast<size_t>(j - i));
            pos += j - i;
            i = j - 1;
            continue;
        }
        // Only the first assign byte ends a name; in "a=b=c" the value becomes "bc".
        if (c != 256 && in_name && (kind[c] & kAssign)) {
            r->params[idx].name_off = tok;
            r->params[idx].name_len = pos - tok;
            b[pos++] = 0;
            tok = pos;
            in_name = false;
        } else if (kind[c] & kDelimit) {
            e_Parameter &p = r->params[idx];
            // Text with no assign byte becomes a nameless entry: "flag&x=1" gives a first entry
            // with no name and value "flag".
            if (in_name) {
                p.name_off = 0;
                p.name_len = 0;
            }
            p.value_off = tok;
            p.value_len = pos - tok;
            b[pos++] = 0;
            r->count = ++idx;
            // endp moves only when a pair closes, and the sentinel always closes the last one.
            r->endp = pos;
            tok = pos;
            in_name = true;
            // Whitespace is skipped only right after a delimiter, that is, before the next name.
            if (whitespace)
                while (i + 1 < len && (kind[s[i + 1]] & kWhite))
                    i++;
        } else if (kind[c] & kAssign) {
            // an assign byte inside a value is dropped
        } else if (!raw && c == '%' && i + 2 < len && hex_value(s[i + 1]) >= 0 &&
                   hex_value(s[i + 2]) >= 0) {
            // "%41" gives 'A' and consumes both digits.
            b[pos++] = static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else if (!raw && c == '+') {
            b[pos++] = ' ';
        } else {
            // Reached only by a '%' not followed by two hex digits, which stays as it is: "50%"
            // keeps its '%'.
            b[pos++] = static_cast<char>(c);
        }
    }
    return r;
}

e_Relation *e_rel_decode_query_string(const char *q, int len)
{
    // '=' splits name from value, '&' and ';' split pairs, whitespace after a delimiter is
    // skipped, and "%xx" and '+' are decoded.
    return e_rel_split_string(q, len, "=", "&;", " \t\r\n", 0);
}

e_Relation *e_rel_decode_query_file(const char *filename)
{
    if (!filename)
        return nullptr;
    int fd = open(filename, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    e_Relation *r = e_rel_decode_query_fd(fd);
    close(fd);
    return r;
}

e_Relation *e_rel_decode_query_fd(int fd)
{
    struct stat st;
    // Only as many bytes as fstat reports are read; a descriptor that reports size 0 decodes as
    // empty without any read.
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 0 || st.st_size >= INT_MAX)
        return nullptr;
    size_t size = static_cast<size_t>(st.st_size);
    char *buf = static_cast<char *>(malloc(size + 1));
    if (!buf)
        return nullptr;
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    // A short read, from an error or early end of file, gives nullptr.
    if (got < size) {
        free(buf);
        return nullptr;
    }
    buf[size] = 0;
    // Length 0 would mean "up to the zero byte": an empty file decodes as "".
    e_Relation *r = e_rel_decode_query_string(buf, static_cast<int>(size));
    free(buf);
    return r;
}

e_Relation *e_rel_clone(const e_Relation *r)
{
    if (!r || r->size <= 0)
        return nullptr;
    // The block holds offsets and no pointers, so a byte copy is complete.
    void *p = malloc(static_cast<size_t>(r->size));
    if (!p)
        return nullptr;
    memcpy(p, r, static_cast<size_t>(r->size));
    return static_cast<e_Relation *>(p);
}

e_Relation *e_rel_merge(const e_Relation *d1, const e_Relation *d2)
{
    // With one side null the other is cloned; with both null the result is nullptr.
    if (!d1 || !d2)
        return e_rel_clone(d1 ? d1 : d2);
    int64_t nitems = static_cast<int64_t>(d1->max) + d2->max;
    int64_t len = static_cast<int64_t>(d1->size) + d2->size;
    if (!fits(nitems) || !fits(len))
        return nullptr;
    // Sized for both blocks whole; if it fails, r is null, both loops stop at once and nullptr is
    // returned.
    e_Relation *r = e_rel_new(static_cast<int>(nitems), static_cast<int>(len));
    int idx = 0;
    for (const e_Relation *d : {d1, d2}) {
        // Entries are concatenated, d1's first, and duplicate names are kept.
        for (int i = 0; i < d->count && r; i++, idx++) {
            const e_Parameter &p = d->params[i];
            r = e_rel_idx_set_name(r, idx, text_of(d, p.name_off), p.name_len);
            if (r)
                r = e_rel_idx_set_value(r, idx, text_of(d, p.value_off), p.value_len);
        }
    }
    return r;
}

e_Relation *e_rel_merge_multi(int count, ...)
{
    va_list ap;
    va_start(ap, count);
    e_Relation *result = nullptr;
    bool failed = false;
    for (int i = 0; i < count; i++) {
        const e_Relation *d = va_arg(ap, const e_Relation *);
        // Null arguments are skipped; after a failure the rest are skipped too and nullptr is
        // returned, as it is for count 0.
        if (!d || failed)
            continue;
        // Each step builds a new block and frees the previous one.
        e_Relation *next = result ? e_rel_merge(result, d) : e_rel_clone(d);
        free(result);
        result = next;
        if (!result)
            failed = true;
    }
    va_end(ap);
    return result;
}

void e_rel_idx_delete(e_Relation *r, int idx)
{
    if (!r || idx < 0 || idx >= r->count)
        return;
    // Later entries move down one slot; their text stays where it is.
    memmove(&r->params[idx], &r->params[idx + 1],
            static_cast<size_t>(r->count - idx - 1) * sizeof(e_Parameter));
    r->count--;
    // The vacated slot is cleared, so that a later entry set at this index
    // cannot pick up the old offsets (which growth would not keep current).
    memset(&r->params[r->count], 0, sizeof(e_Parameter));
}

int e_rel_name_index(const e_Relation *r, const char *name)
{
    if (!r || !name)
        return -1;
    // Gives the first match; nameless entries read as "", so the name "" finds them.
    for (int i = 0; i < r->count; i++)
        if (strcmp(text_of(r, r->params[i].name_off), name) == 0)
            return i;
    return -1;
}

int e_rel_value_index(const e_Relation *r, const char *value)
{
    if (!r || !value)
        return -1;
    for (int i = 0; i < r->count; i++)
        if (strcmp(text_of(r, r->params[i].value_off), value) == 0)
            return i;
    return -1;
}

const char *e_rel_sized_value(const e_Relation *r, const char *name, int *len)
{
    int i = e_rel_name_index(r, name);
    if (i < 0)
        return nullptr;
    if (len)
        *len = r->params[i].value_len;
    return text_of(r, r->params[i].value_off);
}

const char *e_rel_value(const e_Relation *r, const char *name)
{
    return e_rel_sized_value(r, name, nullptr);
}

e_Relation *e_rel_set_value(e_Relation *r, const char *name, const char *value)
{
    if (!r || !name)
        return r;
    if (!value)
        value = kEmpty;
    size_t vlen = strlen(value);
    size_t nlen = strlen(name);
    if (vlen > static_cast<size_t>(INT_MAX - 1) || nlen > static_cast<size_t>(INT_MAX - 1))
        return r;
    int i = e_rel_name_index(r, name);
    if (i >= 0) {
        e_Parameter &p = r->params[i];
        // A value no longer than the old one overwrites it in place: replacing "1234" with "9"
        // writes "9" and a zero byte there and sets the length to 1. A longer value is appended as
        // new text.
        if (p.value_off > 0 && static_cast<int64_t>(p.value_off) + p.value_len < r->size &&
            static_cast<int64_t>(vlen) <= p.value_len) {
            memcpy(base(r) + p.value_off, value, vlen + 1);
            p.value_len = static_cast<int32_t>(vlen);
            return r;
        }
        return e_rel_idx_set_value(r, i, value, static_cast<int>(vlen));
    }
    // An unknown name adds a new entry at the end.
    int idx = r->count;
    r = e_rel_idx_set_name(r, idx, name, static_cast<int>(nlen));
    if (!r)
        return nullptr;
    return e_rel_idx_set_value(r, idx, value, static_cast<int>(vlen));
}

e_Relation *e_rel_set_value_va(e_Relation *r, const char *name, const char *fmt, va_list ap)
{
    if (!r || !name || !fmt)
        return r;
    // If formatting fails, r is returned unchanged.
    with_formatted(fmt, ap, [&](const char *text) { r = e_rel_set_value(r, name, text); });
    return r;
}

e_Relation *e_rel_set_valuef(e_Relation *r, const char *name, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    r = e_rel_set_value_va(r, name, fmt, ap);
    va_end(ap);
    return r;
}

e_Relation *e_rel_set_raw(e_Relation *r, const void *name, int name_len, const void *value,
                          int value_len)
{
    if (!r || name_len < 0 || value_len < 0 || (name_len && !name) || (value_len && !value))
        return r;
    const char *n = static_cast<const char *>(name);
    const char *v = static_cast<const char *>(value);
    for (int i = 0; i < r->count; i++) {
        const e_Parameter &p = r->params[i];
        // Names are compared by length and bytes, so they may hold zero bytes; entries with no
        // stored name never match here.
        if (p.name_off && p.name_len == name_len &&
            (name_len == 0 || memcmp(base(r) + p.name_off, n, static_cast<size_t>(name_len)) == 0))
            return e_rel_idx_set_value(r, i, v, value_len);
    }
    int idx = r->count;
    r = e_rel_idx_set_name(r, idx, n, name_len);
    if (!r)
        return nullptr;
    return e_rel_idx_set_value(r, idx, v, value_len);
}

void e_rel_append(e_Relation **rp, const char *name, const char *fmt, ...)
{
    if (!rp || !*rp || !name || !fmt)
        return;
    size_t nlen = strlen(name);
    if (nlen > static_cast<size_t>(INT_MAX - 1))
        return;
    // Always adds a new entry, even when the name is already present.
    int idx = (*rp)->count;
    if (!e_rel_add_name(rp, idx, name, static_cast<int>(nlen)))
        return;
    va_list ap;
    va_start(ap, fmt);
    // If formatting fails, the entry keeps its name and its value reads as "".
    with_formatted(fmt, ap, [&](const char *text) {
        size_t vlen = strlen(text);
        if (vlen <= static_cast<size_t>(INT_MAX - 1))
            e_rel_add_value(rp, idx, text, static_cast<int>(vlen));
    });
    va_end(ap);
}

int e_rel_scan_value(const e_Relation *r, const char *name, const char *fmt, ...)
{
    if (!fmt)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    int ok = scan_one(r, name, fmt, ap);
    va_end(ap);
    return ok;
}

int e_rel_short_value(const e_Relation *r, const char *name, short *out)
{
    // The spaces in the format let whitespace surround the number.
    return e_rel_scan_value(r, name, " %hd ", out);
}

int e_rel_int_value(const e_Relation *r, const char *name, int *out)
{
    return e_rel_scan_value(r, name, " %d ", out);
}

int e_rel_float_value(const e_Relation *r, const char *name, float *out)
{
    return e_rel_scan_value(r, name, " %f ", out);
}

int e_rel_double_value(const e_Relation *r, const char *name, double *out)
{
    return e_rel_scan_value(r, name, " %lf ", out);
}

e_Relation *e_rel_free(e_Relation *r)
{
    // Returns nullptr so that a caller can write r = e_rel_free(r).
    free(r);
    return nullptr;
}

void e_rel_dump(const e_Relation *r, const char *tag, FILE *out)
{
    if (!r || !out)
        return;
    if (!tag)
        tag = kEmpty;
    for (int i = 0; i < r->count; i++)
        fprintf(out, "%s: %s => %s\n", tag, text_of(r, r->params[i].name_off),
                text_of(r, r->params[i].value_off));
}

void e_rel_diagnose(const e_Relation *r, const char *tag, FILE *out)
{
    if (!out)
        out = stderr;
    fprintf(out, "%s (%p)\n", tag ? tag : kEmpty, static_cast<const void *>(r));
    if (!r)
        return;
    bool broken = false;
    fprintf(out, "  count = %d\n", r->count);
    fprintf(out, "  max = %d\n", r->max);
    fprintf(out, "  size = %d\n", r->size);
    fprintf(out, "  endp = %d\n", r->endp);
    // The last text's zero byte must lie before the block's end, so endp must be below size.
    if (r->endp >= r->size) {
        fprintf(out, "endp BROKEN\n");
        broken = true;
    }
    // Entries are read only where the header says they lie inside the block;
    // a count beyond that is itself a broken block.
    int n = r->count;
    if (n < 0 || n > r->max || kHeader + kSlot * static_cast<int64_t>(r->max) > r->size) {
        fprintf(out, "  count BROKEN\n");
        broken = true;
        // The slots that fit in the block: for size 100, (100 - 16) / 16 = 5.
        int64_t fit = (static_cast<int64_t>(r->size) - kHeader) / kSlot;
        n = static_cast<int>(n < 0 ? 0 : (n > fit ? (fit < 0 ? 0 : fit) : n));
    }
    const char *b = base(r);
    // Precision bounds each text to the block even when its offset is bad.
    auto shown = [&](int32_t off, int32_t *room) -> const char * {
        if (off <= 0 || off >= r->size) {
            *room = 0;
            return kEmpty;
        }
        *room = r->size - off;
        return b + off;
    };
    for (int i = 0; i < n; i++) {
        const e_Parameter &p = r->params[i];
        int32_t nroom, vroom;
        const char *nm = shown(p.name_off, &nroom);
        const char *vl = shown(p.value_off, &vroom);
        // Width pads to the recorded length; precision stops at the bytes left in the block.
        fprintf(out, "[%d]: (%*.*s) => (%*.*s)\n", i, p.name_len, nroom, nm, p.value_len, vroom, vl);
        fprintf(out, "  params[%d].name_off = %d\n", i, p.name_off);
        fprintf(out, "  params[%d].name_len = %d\n", i, p.name_len);
        fprintf(out, "  params[%d].value_off = %d\n", i, p.value_off);
        fprintf(out, "  params[%d].value_len = %d\n", i, p.value_len);
    }
    for (int i = 0; i < n; i++) {
        const e_Parameter &p = r->params[i];
        struct {
            int32_t off, len;
            const char *what;
        } texts[2] = {{p.name_off, p.name_len, "name"}, {p.value_off, p.value_len, "value"}};
        for (const auto &t : texts) {
            int64_t end = static_cast<int64_t>(t.off) + t.len;
            if (t.off < 0 || t.off >= r->size) {
                fprintf(out, "  params[%d].%s_off BROKEN\n", i, t.what);
                broken = true;
            }
            // A text together with its zero byte must end inside the block.
            if (t.len < 0 || end >= r->size) {
                fprintf(out, "  params[%d].%s_len BROKEN\n", i, t.what);
                broken = true;
            }
            if (r->endp < end) {
                fprintf(out, "endp BROKEN\n");
                broken = true;
            }
        }
    }
    fflush(out);
    // Any broken field ends the process after the report is flushed.
    if (broken)
        abort();
}

} // extern "C"
