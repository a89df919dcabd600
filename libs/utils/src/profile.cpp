// Setup profile reader and writer.
#include "qemprofile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ids_notify.h"
#include "pcfile_replace.h"
#include "qempcfile.h"
#include "shim.h"

using qemutl::kErrorOk;
using qemutl::message;
using qemutl::notify_text;

namespace {

constexpr size_t kLineBuf = 65536;

_strList *new_node(const char *text, size_t len) {
    auto *e = static_cast<_strList *>(calloc(1, sizeof(_strList)));
    char *copy = static_cast<char *>(malloc(len + 1));
    if (!e || !copy) {
        free(e);
        free(copy);
        return nullptr;
    }
    memcpy(copy, text, len);
    copy[len] = '\0';
    e->text = copy;
    return e;
}

// Everything a read state holds (names, key and value lists and their texts) lives in a
// few large blocks freed together: a setup of many thousand keys is read and dropped on
// every load, and one allocation per key and text was most of that time.
struct alignas(std::max_align_t) StoreBlock {
    StoreBlock *next;
    size_t used, size;  // the bytes after the header
};

struct ReadStore {
    StoreBlock *blocks;
};

// A read state as this file allocates it: the public state, then its store, the room
// in its section tables, which grow as sections come up to the capacity asked, and one
// word per known section with a bit set for every start of a key in it.
struct ReadStateWhole {
    TQEMReadProfileState state;
    ReadStore store;
    uint32_t knownRoom, apartRoom;
    uint64_t *keyStarts;
};

ReadStore *store_of(TQEMReadProfileState *st) { return &reinterpret_cast<ReadStateWhole *>(st)->store; }

// An item type asks for many keys a section does not have; each such lookup would
// walk the whole section. The bit of a key's first two characters, clear in its
// section's word, shows that the key is not there at once.
inline uint64_t key_start_bit(const char *key) {
    const unsigned first = static_cast<unsigned char>(key[0]);
    const unsigned second = first != 0 ? static_cast<unsigned char>(key[1]) : 0;
    return uint64_t{1} << ((first * 8 + second) & 63);
}

bool grow_key_starts(uint64_t **starts, uint32_t room) {
    auto *more = static_cast<uint64_t *>(realloc(*starts, (static_cast<size_t>(room) + 1) * sizeof(uint64_t)));
    if (more)
        *starts = more;
    return more != nullptr;
}

constexpr size_t kStoreBlock = 64 * 1024;

void *store_take(ReadStore *store, size_t n) {
    n = (n + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    StoreBlock *b = store->blocks;
    if (!b || b->size - b->used < n) {
        const size_t size = n > kStoreBlock ? n : kStoreBlock;
        b = static_cast<StoreBlock *>(malloc(sizeof(StoreBlock) + size));
        if (!b)
            return nullptr;
        b->used = 0;
        b->size = size;
        b->next = store->blocks;
        store->blocks = b;
    }
    void *p = reinterpret_cast<char *>(b + 1) + b->used;
    b->used += n;
    return p;
}

char *store_text(ReadStore *store, const char *text, size_t len) {
    char *copy = static_cast<char *>(store_take(store, len + 1));
    if (copy) {
        memcpy(copy, text, len);
        copy[len] = '\0';
    }
    return copy;
}

// The whole file, read into a block of the store with a NUL after its last byte; the
// names, keys and values of its lines are cut out of it where they stand.
char *store_file(ReadStore *store, FILE *f, size_t *size) {
    struct stat st;
    size_t room = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0
                      ? static_cast<size_t>(st.st_size) + 2  // one more shows the end at once
                      : kStoreBlock;
    auto *b = static_cast<StoreBlock *>(malloc(sizeof(StoreBlock) + room));
    size_t n = 0;
    while (b) {
        char *data = reinterpret_cast<char *>(b + 1);
        n += fread(data + n, 1, room - 1 - n, f);
        if (n < room - 1)
            break;
        // The file grew since it was measured, or it has no size of its own.
        auto *more = static_cast<StoreBlock *>(realloc(b, sizeof(StoreBlock) + room * 2));
        if (!more) {
            free(b);
            b = nullptr;
            break;
        }
        b = more;
        room *= 2;
    }
    // A read that fails part way keeps what came before, as a line reader would.
    if (!b)
        return nullptr;
    b->used = b->size = room;
    b->next = store->blocks;
    store->blocks = b;
    char *data = reinterpret_cast<char *>(b + 1);
    data[n] = '\0';
    *size = n;
    return data;
}

void store_free(ReadStore *store) {
    for (StoreBlock *b = store->blocks; b;) {
        StoreBlock *next = b->next;
        free(b);
        b = next;
    }
    store->blocks = nullptr;
}

char *dup_text(const char *text) {
    return text ? strdup(text) : nullptr;
}

void free_table(uint32_t count, _strList **keys, _strList **values, char **names) {
    for (uint32_t i = 0; i < count; ++i) {
        if (keys)
            StrListDest(&keys[i]);
        if (values)
            StrListDest(&values[i]);
        if (names)
            free(names[i]);
    }
    free(keys);
    free(values);
    free(names);
}

bool alloc_table(uint32_t capacity, _strList ***keys, _strList ***values, char ***names) {
    // One slot more than asked keeps calloc from being asked for nothing.
    const size_t n = static_cast<size_t>(capacity) + 1;
    *keys = static_cast<_strList **>(calloc(n, sizeof(_strList *)));
    *values = static_cast<_strList **>(calloc(n, sizeof(_strList *)));
    *names = static_cast<char **>(calloc(n, sizeof(char *)));
    return *keys && *values && *names;
}

// A read's tables start small and double as sections come, never past the capacity:
// a setup is read with room for thousands of sections and most hold far fewer.
constexpr uint32_t kFirstRoom = 64;

bool grow_table(uint32_t capacity, uint32_t *room, _strList ***keys, _strList ***values, char ***names) {
    const size_t n = static_cast<size_t>(*room > capacity / 2 ? capacity : *room * 2) + 1;
    auto *k = static_cast<_strList **>(realloc(*keys, n * sizeof(_strList *)));
    if (k)
        *keys = k;
    auto *v = static_cast<_strList **>(realloc(*values, n * sizeof(_strList *)));
    if (v)
        *values = v;
    auto *m = static_cast<char **>(realloc(*names, n * sizeof(char *)));
    if (m)
        *names = m;
    if (!k || !v || !m)
        return false;
    *room = static_cast<uint32_t>(n - 1);
    return true;
}

bool is_known_section(std::string_view name) {
    static constexpr std::string_view kPrefixes[] = {"NetNode_", "HardItem_", "ChanItem_",
                                                     "SoftItem_", "DataItem_", "SmartItem_"};
    if (name == "Main" || name == "IdenInfo")
        return true;
    for (const std::string_view p : kPrefixes)
        if (name.substr(0, p.size()) == p)
            return true;
    return false;
}

// Searches from the cursor section to the last, then from the first up to the one
// before the cursor: reading or writing sections in file order finds each at once.
long find_section(char **names, uint32_t count, uint32_t cursor, const char *name) {
    if (cursor >= count)
        cursor = 0;
    for (uint32_t i = cursor; i < count; ++i)
        if (names[i] && names[i][0] == name[0] && strcmp(names[i], name) == 0)
            return static_cast<long>(i);
    for (uint32_t i = 0; i < cursor; ++i)
        if (names[i] && names[i][0] == name[0] && strcmp(names[i], name) == 0)
            return static_cast<long>(i);
    return -1;
}

void copy_out(char *dest, uint32_t size, const char *text) {
    if (!dest || size == 0)
        return;
    size_t len = text ? strlen(text) : 0;
    if (len > size - 1)
        len = size - 1;
    if (len)
        memmove(dest, text, len);  // the default may be the destination itself
    dest[len] = '\0';
}

void notify_sections_error(uint32_t capacity, const char *captionKey) {
    notify_text(message("TEXT_SECTIONS_ERROR", static_cast<unsigned>(capacity)), kErrorOk, captionKey);
}

}  // namespace

// ---- reading ----

QEM_CAPI int CreateQEMReadProfiler(int setApart, const char *fileName, uint32_t capacity,
                                   TQEMReadProfileState **stateOut) {
    if (!stateOut)
        return 0;
    *stateOut = nullptr;
    auto *whole = static_cast<ReadStateWhole *>(calloc(1, sizeof(ReadStateWhole)));
    if (!whole)
        return 0;
    TQEMReadProfileState *st = &whole->state;
    st->capacity = capacity;
    whole->knownRoom = whole->apartRoom = capacity < kFirstRoom ? capacity : kFirstRoom;
    if (!alloc_table(whole->knownRoom, &st->keys, &st->values, &st->names) ||
        !alloc_table(whole->apartRoom, &st->apartKeys, &st->apartValues, &st->apartNames) ||
        !grow_key_starts(&whole->keyStarts, whole->knownRoom)) {
        DestroyQEMReadProfiler(st);
        return 0;
    }
    *stateOut = st;

    FILE *f = nullptr;
    if (fileName) {
        const std::string path = d2u_path(fileName);
        if (!path.empty())
            f = fopen(path.c_str(), "r");
    }
    if (!f) {
        notify_text(message("TEXT_OPENERROR"), kErrorOk, "TEXT_FILEOPENERROR");
        return 0;
    }

    ReadStore *const store = store_of(st);
    size_t size = 0;
    char *const data = store_file(store, f, &size);
    // Keys only ever go to the section last started, so its list ends are kept here
    // and every append is immediate however long the section grows.
    _strList **keyTail = nullptr;
    _strList **valueTail = nullptr;
    uint64_t *keyStarts = nullptr;  // the word of the section last started, if known
    int ok = data ? 1 : 0;
    const char *const end = data ? data + size : nullptr;
    // A line's text ends at its first NUL; a file without one, as setups are, is spared
    // the search line by line.
    const bool nuls = data && memchr(data, '\0', size) != nullptr;
    for (char *next = data; ok && next < end;) {
        // Lines are taken as a line reader with a buffer of kLineBuf would hand them
        // out: up to and with the line end, a longer line in pieces of kLineBuf - 1,
        // the text of each ending at its first NUL.
        const size_t most = std::min<size_t>(static_cast<size_t>(end - next), kLineBuf - 1);
        const char *nl = static_cast<const char *>(memchr(next, '\n', most));
        char *const text = next;
        char *const stop = nl ? next + (nl - next) + 1 : next + most;
        next = stop;
        size_t len = nuls ? strnlen(text, static_cast<size_t>(stop - text)) : static_cast<size_t>(stop - text);
        if (len > 0 && text[len - 1] == '\n') {
            --len;
            if (len > 0 && text[len - 1] == '\r')
                --len;
        }
        if (len <= 2)
            continue;
        if (text[0] == '[' && text[len - 1] == ']') {
            char *name = text + 1;
            const size_t nameLen = len - 2;
            const bool apart = setApart && !is_known_section(std::string_view(name, nameLen));
            uint32_t &count = apart ? st->apartCount : st->knownCount;
            if (count >= capacity) {
                notify_sections_error(capacity, "TEXT_FILE_READ_ERROR");
                ok = 0;
                break;
            }
            uint32_t &room = apart ? whole->apartRoom : whole->knownRoom;
            if (count >= room && !(apart ? grow_table(capacity, &room, &st->apartKeys, &st->apartValues, &st->apartNames)
                                         : grow_table(capacity, &room, &st->keys, &st->values, &st->names) &&
                                               grow_key_starts(&whole->keyStarts, room))) {
                ok = 0;
                break;
            }
            name[nameLen] = '\0';
            (apart ? st->apartNames : st->names)[count] = name;
            keyTail = apart ? &st->apartKeys[count] : &st->keys[count];
            valueTail = apart ? &st->apartValues[count] : &st->values[count];
            *keyTail = nullptr;
            *valueTail = nullptr;
            keyStarts = apart ? nullptr : &whole->keyStarts[count];
            if (keyStarts)
                *keyStarts = 0;
            ++count;
            continue;
        }
        char *eq = static_cast<char *>(memchr(text, '=', len));
        if (!eq || eq == text || !keyTail)
            continue;
        // A key and its value are taken from the store together.
        auto *k = static_cast<_strList *>(store_take(store, 2 * sizeof(_strList)));
        _strList *const v = k ? k + 1 : nullptr;
        if (!k) {
            ok = 0;
            break;
        }
        *eq = '\0';
        k->text = text;
        // The value ends in place unless its end is the first character of the next
        // piece of an overlong line.
        if (text + len < stop || stop == end) {
            text[len] = '\0';
            v->text = eq + 1;
        } else {
            v->text = store_text(store, eq + 1, static_cast<size_t>(text + len - (eq + 1)));
            if (!v->text) {
                ok = 0;
                break;
            }
        }
        k->next = v->next = nullptr;
        if (keyStarts)
            *keyStarts |= key_start_bit(text);
        *keyTail = k;
        keyTail = &k->next;
        *valueTail = v;
        valueTail = &v->next;
    }
    fclose(f);
    st->cursorSection = 0;
    st->cursorKey = st->knownCount ? st->keys[0] : nullptr;
    st->cursorValue = st->knownCount ? st->values[0] : nullptr;
    return ok;
}

namespace {

// The section a lookup names: the cursor's when it is that one, as item loads ask for
// many keys of one section in a row, else the first of that name searched from there.
inline long lookup_section(const TQEMReadProfileState *st, const char *section) {
    const uint32_t cursor = st->cursorSection;
    if (cursor >= st->knownCount)
        return find_section(st->names, st->knownCount, cursor, section);
    const char *const here = st->names[cursor];
    // The state's own text of the name, as GetQEMProfileSectionName hands it out, is
    // known without reading it.
    if (here == section || (here && here[0] == section[0] && strcmp(here, section) == 0))
        return static_cast<long>(cursor);
    // The cursor's section is not the one: the search goes on from the next, which is
    // the one asked when sections are read in file order.
    return find_section(st->names, st->knownCount, cursor + 1, section);
}

// The value of the key in the known section, or null when either is absent, with the
// cursor moved as a lookup moves it. Out of line: the short path below answers most
// lookups without it.
__attribute__((noinline)) const char *lookup_value(TQEMReadProfileState *st, const char *section, const char *key) {
    const long found = lookup_section(st, section);
    if (found < 0)
        return nullptr;
    const uint32_t s = static_cast<uint32_t>(found);
    _strList *const firstKey = st->keys[s];
    const bool resume = (s == st->cursorSection && st->cursorKey);
    st->cursorSection = s;
    if (!firstKey)
        return nullptr;
    _strList *const firstValue = st->values[s];
    if (!(reinterpret_cast<ReadStateWhole *>(st)->keyStarts[s] & key_start_bit(key))) {
        // Where a walk round the whole section would leave it.
        st->cursorKey = firstKey;
        st->cursorValue = firstValue;
        return nullptr;
    }
    _strList *k = resume ? st->cursorKey : firstKey;
    _strList *v = resume ? st->cursorValue : firstValue;
    _strList *const start = k;
    const char first = key[0];
    for (;;) {
        // Most keys passed over differ in their first character.
        if (k->text[0] == first && strcmp(k->text, key) == 0) {
            st->cursorKey = k->next;
            if (!v) {
                st->cursorValue = nullptr;
                return nullptr;
            }
            st->cursorValue = v->next;
            return v->text;
        }
        k = k->next;
        v = v ? v->next : nullptr;
        if (!k) {
            k = firstKey;
            v = firstValue;
        }
        if (k == start) {
            st->cursorKey = firstKey;
            st->cursorValue = firstValue;
            return nullptr;
        }
    }
}

// An item's load asks under the state's own text of its section name, mostly for the key
// at the cursor or for one the section does not have: both are answered here as the walk
// would answer them, with the cursor moved alike. A section without keys leaves the key
// cursor where the section before left it, so it takes the walk.
inline __attribute__((always_inline)) const char *lookup_value_fast(TQEMReadProfileState *st, const char *section,
                                                                  const char *key) {
    const uint32_t c = st->cursorSection;
    if (c < st->knownCount && st->names[c] == section && st->keys[c]) {
        _strList *const k = st->cursorKey;
        _strList *const v = st->cursorValue;
        if (k && v && k->text[0] == key[0] && strcmp(k->text, key) == 0) {
            st->cursorKey = k->next;
            st->cursorValue = v->next;
            return v->text;
        }
        if (!(reinterpret_cast<ReadStateWhole *>(st)->keyStarts[c] & key_start_bit(key))) {
            st->cursorKey = st->keys[c];
            st->cursorValue = st->values[c];
            return nullptr;
        }
    }
    return lookup_value(st, section, key);
}

}  // namespace

QEM_CAPI void GetQEMProfileString(const char *section, const char *key, const char *def, char *dest,
                                  uint32_t size, TQEMReadProfileState *st) {
    const char *result = st && section && key ? lookup_value_fast(st, section, key) : nullptr;
    copy_out(dest, size, result ? result : def);
}

QEM_CAPI const char *GetQEMProfileValue(const char *section, const char *key, TQEMReadProfileState *st) {
    return st && section && key ? lookup_value_fast(st, section, key) : nullptr;
}

QEM_CAPI const char *GetQEMProfileSectionName(const char *section, TQEMReadProfileState *st) {
    if (!st || !section)
        return nullptr;
    const long found = lookup_section(st, section);
    if (found < 0)
        return nullptr;
    // Where a lookup in it would take the cursor before reading a key: the first key of
    // a section newly come to, the same key of the section it stands on.
    const uint32_t s = static_cast<uint32_t>(found);
    if (s != st->cursorSection) {
        st->cursorSection = s;
        st->cursorKey = st->keys[s];
        st->cursorValue = st->values[s];
    }
    return st->names[s];
}

QEM_CAPI void GetQEMProfileSection(const char *section, TQEMReadProfileState *st, _strList **keys,
                                   _strList **values) {
    if (keys)
        *keys = nullptr;
    if (values)
        *values = nullptr;
    if (!st || !section)
        return;
    long found = find_section(st->names, st->knownCount, st->cursorSection, section);
    if (found < 0)
        return;
    if (keys)
        *keys = st->keys[found];
    if (values)
        *values = st->values[found];
}

QEM_CAPI void DestroyQEMReadProfiler(TQEMReadProfileState *st) {
    if (!st)
        return;
    // The lists and names live in the store.
    free_table(0, st->keys, st->values, st->names);
    free_table(0, st->apartKeys, st->apartValues, st->apartNames);
    free(reinterpret_cast<ReadStateWhole *>(st)->keyStarts);
    store_free(store_of(st));
    free(reinterpret_cast<ReadStateWhole *>(st));
}

// ---- writing ----

QEM_CAPI int CreateQEMWriteProfiler(uint32_t capacity, TQEMWriteProfileState **stateOut) {
    if (!stateOut)
        return 0;
    *stateOut = nullptr;
    auto *st = static_cast<TQEMWriteProfileState *>(calloc(1, sizeof(TQEMWriteProfileState)));
    if (!st)
        return 0;
    st->capacity = capacity;
    if (!alloc_table(capacity, &st->keys, &st->values, &st->names)) {
        DestroyQEMWriteProfiler(st);
        return 0;
    }
    *stateOut = st;
    return 1;
}

QEM_CAPI int LoadQEMWriteProfiler(uint32_t capacity, TQEMReadProfileState *read, TQEMWriteProfileState **stateOut) {
    if (!CreateQEMWriteProfiler(capacity, stateOut))
        return 0;
    TQEMWriteProfileState *st = *stateOut;
    if (!read)
        return 1;
    uint32_t n = read->knownCount;
    if (n > capacity) {
        // What does not fit is reported when the file is written.
        n = capacity;
        st->overflow = 1;
    }
    for (uint32_t i = 0; i < n; ++i) {
        st->names[i] = dup_text(read->names[i]);
        if (!st->names[i])
            break;
        st->count = i + 1;
        _strList **kt = &st->keys[i];
        _strList **vt = &st->values[i];
        for (_strList *k = read->keys[i], *v = read->values[i]; k; k = k->next, v = v ? v->next : nullptr) {
            const char *vs = (v && v->text) ? v->text : "";
            _strList *kn = new_node(k->text, strlen(k->text));
            _strList *vn = new_node(vs, strlen(vs));
            if (!kn || !vn) {
                StrListDest(&kn);
                StrListDest(&vn);
                st->overflow = 1;
                break;
            }
            *kt = kn;
            kt = &kn->next;
            *vt = vn;
            vt = &vn->next;
        }
    }
    return 1;
}

QEM_CAPI int WriteQEMProfileSBCSStr(const char *section, const char *key, const char *value,
                                    TQEMWriteProfileState *st) {
    if (!st || !section || !key || !value)
        return 0;
    // The format has no escapes: a line end would start new lines of its own, an '='
    // in a key would move the split, and an empty name writes "[]", which reads back
    // as no section at all, so its keys would join the section before it.
    if (!section[0] || strpbrk(section, "\r\n") || strpbrk(key, "=\r\n") || strpbrk(value, "\r\n"))
        return 0;
    long found = find_section(st->names, st->count, st->cursorSection, section);
    if (found < 0) {
        if (st->count >= st->capacity) {
            st->overflow = 1;
            return 0;
        }
        char *name = dup_text(section);
        if (!name)
            return 0;
        st->names[st->count] = name;
        found = static_cast<long>(st->count++);
    }
    const uint32_t s = static_cast<uint32_t>(found);
    st->cursorSection = s;
    _strList **kt = &st->keys[s];
    _strList **vt = &st->values[s];
    while (*kt) {
        if (strcmp((*kt)->text, key) == 0) {
            if (!*vt)
                break;
            char *copy = dup_text(value);
            if (!copy)
                return 0;
            free((*vt)->text);
            (*vt)->text = copy;
            return 1;
        }
        kt = &(*kt)->next;
        if (*vt)
            vt = &(*vt)->next;
    }
    _strList *kn = new_node(key, strlen(key));
    _strList *vn = new_node(value, strlen(value));
    if (!kn || !vn) {
        StrListDest(&kn);
        StrListDest(&vn);
        return 0;
    }
    *kt = kn;
    *vt = vn;
    return 1;
}

QEM_CAPI int WriteQEMProfileString(const char *section, const char *key, const char *value,
                                   TQEMWriteProfileState *st) {
    return WriteQEMProfileSBCSStr(section, key, value, st);
}

namespace {

bool write_sections(FILE *f, const TQEMWriteProfileState *st) {
    for (uint32_t i = 0; i < st->count; ++i) {
        if (fprintf(f, "[%s]\n", st->names[i]) < 0)
            return false;
        for (_strList *k = st->keys[i], *v = st->values[i]; k; k = k->next, v = v ? v->next : nullptr)
            if (fprintf(f, "%s=%s\n", k->text, (v && v->text) ? v->text : "") < 0)
                return false;
        if (i + 1 < st->count && fputs("\n", f) < 0)
            return false;
    }
    return true;
}

// A setup that cannot be written must not destroy the one on disk: the new content
// goes to a temporary file beside it, which replaces it only once complete.
// Returns 1 when replaced, 0 when the output could not be created, -1 when writing failed.
int replace_file(const std::string &target, const TQEMWriteProfileState *st) {
    std::string real, tmp;
    const int fd = qemutl::begin_replace(target, 0666, true, &real, &tmp);
    if (fd < 0)
        return 0;
    FILE *f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        unlink(tmp.c_str());
        return 0;
    }
    bool good = write_sections(f, st);
    good = (fflush(f) == 0) && good;
    good = (fsync(fileno(f)) == 0) && good;
    good = (fclose(f) == 0) && good;
    if (!good) {
        unlink(tmp.c_str());
        return -1;
    }
    if (rename(tmp.c_str(), real.c_str()) != 0) {
        unlink(tmp.c_str());
        return 0;
    }
    return 1;
}

}  // namespace

QEM_CAPI int FlushQEMWriteProfiler(const char *fileName, TQEMWriteProfileState *st) {
    if (!st)
        return 0;
    const std::string path = fileName ? std::string(d2u_path(fileName)) : std::string();
    int rc = 0;
    // A write-protected setup stays as it is, even though a rename could replace it.
    if (!path.empty() && PCFileWriteAccess(fileName, 0))
        rc = replace_file(path, st);
    if (rc == 0) {
        PCFileWriteAccess(fileName ? fileName : "", 1);
        notify_text(message("TEXT_OPENOUTPUT_ERROR"), kErrorOk, "TEXT_FILEOPENERROR");
        return 0;
    }
    if (rc < 0) {
        PCFilWriteErrMsg(fileName);
        return 0;
    }
    if (st->overflow) {
        notify_sections_error(st->capacity, "TEXT_FILE_WRITE_ERROR");
        return 0;
    }
    return 1;
}

QEM_CAPI void DestroyQEMWriteProfiler(TQEMWriteProfileState *st) {
    if (!st)
        return;
    free_table(st->count, st->keys, st->values, st->names);
    free(st);
}
