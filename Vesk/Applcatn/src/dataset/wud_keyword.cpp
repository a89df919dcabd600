// Keyword areas of the Wud data set: the global keywords of test initialisation, run
// start and the server's keyword request, and the channel keywords of the data modes.
#include <string.h>

#include <vector>

#include "applcatn/rdsk.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/wud.h"
#include "vesk/e_crash.h"
#include "vesk/e_report.h"

namespace {

// A keyword area of the given kind: copy bytes of value, declared value length, room
// for area_value bytes of value behind the name field.
uint8_t *make_keyword(int16_t kind, const char *name, uint32_t name_field, const void *value, uint32_t copy,
                      uint32_t declared, uint32_t area_value)
{
    const uint64_t length = 64ull + name_field + area_value;
    if (length > 0xFFFFFFFFull || copy > area_value)
        return nullptr;
    uint8_t *a = wud_new_area(static_cast<uint32_t>(length));
    if (!a)
        return nullptr;
    rec_put_u16(a + WUD_AH_KIND, static_cast<uint16_t>(kind));
    rec_put_u32(a + WUD_KW_NAME_FIELD, name_field);
    rec_put_u32(a + WUD_KW_VALUE_LENGTH, declared);
    memcpy(a + WUD_KW_NAME, name, strnlen(name, name_field - 1));
    if (value && copy)
        memcpy(a + WUD_KW_NAME + name_field, value, copy);
    return a;
}

// A global keyword area (arguments as make_keyword), chained in the global chain. When it
// cannot be made a quiet caller gets null; for the others the data set is full and the
// device shuts down (line: the caller's).
uint8_t *add_global_keyword(const char *name, uint32_t name_field, const void *value, uint32_t copy,
                            uint32_t declared, uint32_t area_value, int quiet, unsigned long line)
{
    uint8_t *a = make_keyword(WUD_KIND_GLOBAL_KEYWORD, name, name_field, value, copy, declared, area_value);
    if (!a) {
        if (quiet)
            return nullptr;
        sys_error_at(line, WUD_SOURCE);
        sys_emergency_shutdown();
    }
    wud_add_global_area(a);
    return a;
}

// A keyword's name matches when its field is long enough and holds the name.
bool name_matches(uint8_t *a, const char *name, size_t n)
{
    const uint32_t field = rec_get_u32(a + WUD_KW_NAME_FIELD);
    const uint32_t length = rec_get_u32(a + WUD_AH_LENGTH);
    if (field < n + 1 || static_cast<uint64_t>(WUD_KW_NAME) + field > length)
        return false;
    return strncmp(reinterpret_cast<const char *>(a + WUD_KW_NAME), name, field) == 0;
}

// A keyword that moved to a new area gives up its old one only once the new one is in its
// chain: a power failure in between leaves the old value, never no value.
void retire(const std::vector<uint8_t *> &areas, bool clear_field)
{
    if (areas.empty())
        return;
    e_crash_point("wud.keyword.moved");
    for (uint8_t *a : areas) {
        a[WUD_KW_NAME] = 0;
        if (clear_field)
            rec_put_u32(a + WUD_KW_NAME_FIELD, 0);
    }
}

int16_t kind_of(const uint8_t *a) { return static_cast<int16_t>(rec_get_u16(a + WUD_AH_KIND)); }

// The first global keyword of that name that take() takes, walking the global chain.
template <class Take>
uint8_t *global_keyword(const char *name, Take take)
{
    uint8_t *base = wud_base();
    if (!base)
        return nullptr;
    const size_t n = strlen(name);
    uint16_t failed = 0;
    uint32_t off = WUD_verify_HdrPtrs(base, WUD_HPTR_GLOBALS, 1, &failed);
    for (int guard = 0; off && !failed && guard < 1000000; ++guard) {
        uint8_t *a = wud_area_at(off);
        if (!a)
            break;
        if (kind_of(a) == WUD_KIND_GLOBAL_KEYWORD && name_matches(a, name, n) && take(a))
            return a;
        off = WUD_verify_SAPnext(a, 1, &failed);
    }
    return nullptr;
}

// Bytes the area can hold behind its name field.
uint32_t value_room(uint8_t *a)
{
    const uint64_t used = static_cast<uint64_t>(WUD_KW_NAME) + rec_get_u32(a + WUD_KW_NAME_FIELD);
    const uint32_t length = rec_get_u32(a + WUD_AH_LENGTH);
    return used >= length ? 0 : static_cast<uint32_t>(length - used);
}

// The area holds this value already. A value is never rewritten in place: its length and
// its bytes are several writes, and a power failure between them would leave a value that
// is neither the old one nor the new one. A keyword set to another value moves (a new area
// chained before the old one gives up its name); set to the value it holds, nothing is
// written at all, which also finishes a move that a failure cut short.
bool holds(uint8_t *a, const void *value, uint32_t value_length)
{
    return rec_get_u32(a + WUD_KW_VALUE_LENGTH) == value_length && value_room(a) >= value_length &&
           memcmp(wud_keyword_value(a), value, value_length) == 0;
}

} // namespace

extern "C" {

uint8_t *wud_keyword_value(uint8_t *area)
{
    return area ? area + WUD_KW_NAME + rec_get_u32(area + WUD_KW_NAME_FIELD) : nullptr;
}

uint8_t *wud_add_keyword_sized(const void *value, uint32_t value_length, const char *name, uint32_t name_field,
                               uint32_t area_value, int quiet)
{
    if (!name || name_field < strlen(name) + 1 || area_value < value_length) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return nullptr;
    }
    return add_global_keyword(name, name_field, value, value ? value_length : 0, value_length, area_value, quiet,
                              __LINE__);
}

uint8_t *wud_add_keyword_holding(const void *bytes, uint32_t length, uint32_t value_length, const char *name,
                                 uint32_t name_field, int quiet)
{
    if (!bytes || !name || name_field < strlen(name) + 1 || length < value_length) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return nullptr;
    }
    return add_global_keyword(name, name_field, bytes, length, value_length, length, quiet, __LINE__);
}

uint8_t *wud_add_keyword(const void *value, uint32_t value_length, const char *name, int quiet)
{
    if (!name) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return nullptr;
    }
    return wud_add_keyword_sized(value, value_length, name, static_cast<uint32_t>(strlen(name) + 1), value_length,
                                 quiet);
}

uint8_t *wud_add_file_keyword(RdskFileEntry *file, const char *name, uint32_t *out_length, uint32_t *out_offset,
                              int quiet)
{
    if (!file || !name) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return nullptr;
    }
    const uint32_t size = rdsk_file_size(file, RDSK_REPORT, nullptr);
    const uint32_t field = static_cast<uint32_t>(strlen(name) + 1);
    // The value is the file's bytes and a NUL: the area is zeroed, so copying the bytes
    // leaves the NUL behind them.
    uint8_t *a = add_global_keyword(name, field, rdsk_file_data(file), size, size + 1, size + 1, quiet, __LINE__);
    if (!a)
        return nullptr;
    if (out_length)
        *out_length = size + 1;
    if (out_offset)
        *out_offset = static_cast<uint32_t>(wud_keyword_value(a) - rdsk_base());
    return a;
}

void *wud_set_keyword(void *, const char *name, const void *value, uint32_t value_length)
{
    if (!name || !value) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return nullptr;
    }
    uint8_t *base = wud_base();
    if (!base)
        return nullptr;  // no data set: no test is initialised
    if (value_length == 0)
        value_length = static_cast<uint32_t>(strlen(static_cast<const char *>(value)));
    std::vector<uint8_t *> retired;
    uint8_t *kept = global_keyword(name, [&](uint8_t *a) {
        // Kept only when it holds the value; any other is retired (its name cleared) once
        // the keyword has a fresh area at the end of the global chain.
        if (holds(a, value, value_length))
            return true;
        retired.push_back(a);
        return false;
    });
    if (kept) {
        retire(retired, false);
        return wud_keyword_value(kept);
    }
    uint8_t *a = wud_add_keyword(value, value_length, name, 1);
    if (!a)
        return nullptr;
    retire(retired, false);
    return wud_keyword_value(a);
}

uint8_t *wud_find_keyword(const char *name)
{
    return name ? global_keyword(name, [](uint8_t *) { return true; }) : nullptr;
}

void *wud_channel_keyword(const char *channel_name, uint8_t *channel_area, const char *name, const void *value,
                          uint32_t value_length, uint32_t *out_length)
{
    if (!name || (!channel_name && !channel_area)) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return nullptr;
    }
    if (!channel_area) {
        channel_area = wud_area_at(wud_find_channel_named(channel_name));
        if (!channel_area)
            return nullptr;
    }
    if (value && value_length == 0)
        value_length = static_cast<uint32_t>(strlen(static_cast<const char *>(value)) + 1);
    const size_t n = strlen(name);
    uint16_t failed = 0;
    uint32_t off = WUD_verify_ChanPtrs(channel_area, WUD_CPTR_KEYWORDS, 1, &failed);
    if (failed)
        return nullptr;
    uint8_t *last = nullptr;
    std::vector<uint8_t *> retired;
    for (int guard = 0; off && guard < 1000000; ++guard) {
        uint8_t *a = wud_area_at(off);
        if (!a)
            return nullptr;
        last = a;
        if (kind_of(a) == WUD_KIND_CHAN_KEYWORD && name_matches(a, name, n)) {
            const uint32_t held = rec_get_u32(a + WUD_KW_VALUE_LENGTH);
            if (!value) {
                if (out_length)
                    *out_length = held;
                return wud_keyword_value(a);
            }
            if (holds(a, value, value_length)) {
                retire(retired, true);
                if (out_length)
                    *out_length = value_length;
                return wud_keyword_value(a);
            }
            retired.push_back(a);
        }
        off = WUD_verify_SAPnext(a, 1, &failed);
        if (failed)
            return nullptr;
    }
    if (!value)
        return nullptr;
    uint8_t *a = make_keyword(WUD_KIND_CHAN_KEYWORD, name, static_cast<uint32_t>(n + 1), value, value_length,
                              value_length, value_length);
    if (!a)
        return nullptr;
    if (last) {
        wud_chain_after(a, last);
    } else {
        rec_put_u16(a + WUD_AH_KIND, static_cast<uint16_t>(WUD_KIND_CHAN_KEYWORD));
        wud_add_channel_pointer(a, channel_area, WUD_CPTR_KEYWORDS);
    }
    retire(retired, true);
    if (out_length)
        *out_length = value_length;
    return wud_keyword_value(a);
}

void *wud_get_channel_keyword(uint8_t *channel_area, const char *name, uint32_t *out_length)
{
    return wud_channel_keyword(nullptr, channel_area, name, nullptr, 0, out_length);
}

void *wud_get_named_channel_keyword(const char *channel_name, const char *name, uint32_t *out_length)
{
    return wud_channel_keyword(channel_name, nullptr, name, nullptr, 0, out_length);
}

int wud_set_channel_keyword(uint8_t *channel_area, const char *name, const void *value, uint32_t value_length)
{
    return value && wud_channel_keyword(nullptr, channel_area, name, value, value_length, nullptr) != nullptr;
}

int wud_set_named_channel_keyword(const char *channel_name, const char *name, const void *value,
                                  uint32_t value_length)
{
    return value && wud_channel_keyword(channel_name, nullptr, name, value, value_length, nullptr) != nullptr;
}

} // extern "C"
