// Keyword areas of the Wud data set: the global keywords of test initialisation, run
// start and the server's keyword request, and the channel keywords of the data modes.
#include <string.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "applcatn/rdsk.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/wud.h"
#include "applcatn/wud_view.h"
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
bool name_matches(WudView &v, uint32_t off, const char *name, size_t n)
{
    uint32_t field = 0, length = 0;
    if (!v.u32(off + WUD_KW_NAME_FIELD, &field) || !v.u32(off + WUD_AH_LENGTH, &length) || field < n + 1 ||
        static_cast<uint64_t>(WUD_KW_NAME) + field > length)
        return false;
    std::vector<char> held(n + 1);
    return v.read(off + WUD_KW_NAME, held.data(), n + 1) && memcmp(held.data(), name, n) == 0 && held[n] == '\0';
}

// A keyword that moved to a new area gives up its old ones only once the new one is in its
// chain: a power failure in between leaves the old value, never no value. An area a trim
// moved to the card gives up its name there, where alone it lies. Channel keywords also give
// up their name fields.
void retire(WudView &v, const std::vector<uint32_t> &areas, bool clear_field)
{
    if (areas.empty())
        return;
    e_crash_point("wud.keyword.moved");
    static const uint8_t nul = 0;
    for (uint32_t off : areas)
        if (!v.write(off + WUD_KW_NAME, &nul, 1) || (clear_field && !v.put32(off + WUD_KW_NAME_FIELD, 0)))
            sys_logf(1, "Wud: the old value of a keyword at %lu could not be retired",
                     static_cast<unsigned long>(off));
}

// An area of the data set as its callers read it: where the RAM image holds it, the area
// itself; where a trim left it on the card alone, a copy (valid until the next such copy on
// this thread), to be read, never written. Either way a keyword whose name field and declared
// value its length does not hold is none: every caller reads the whole value. The copy takes
// those bytes only, of an area that lies whole in the bytes the trim moved.
uint8_t *area_as_read(WudView &v, uint32_t off)
{
    uint32_t length = 0, field = 0, declared = 0;
    if (!v.vote(off + WUD_AH_LENGTH, WUD_AH_COPY, &length) || !v.u32(off + WUD_KW_NAME_FIELD, &field) ||
        !v.u32(off + WUD_KW_VALUE_LENGTH, &declared))
        return nullptr;
    const uint64_t used = static_cast<uint64_t>(WUD_KW_NAME) + field + declared;
    if (used > length || !v.in(off, length))
        return nullptr;
    const int64_t pos = v.position(off);
    if (pos >= 0)
        return v.mem + pos;
    if (static_cast<uint64_t>(off) + length > static_cast<uint64_t>(v.layout.head) + v.layout.disp)
        return nullptr;
    thread_local std::vector<uint8_t> copy;
    copy.assign(static_cast<size_t>(used), 0);
    return v.read(off, copy.data(), copy.size()) ? copy.data() : nullptr;
}

// The keyword area at off is of the kind and has the name.
bool is_keyword(WudView &v, uint32_t off, int16_t kind, const char *name, size_t n)
{
    uint16_t k = 0;
    return v.u16(off + WUD_AH_KIND, &k) && static_cast<int16_t>(k) == kind && name_matches(v, off, name, n);
}

// The first global keyword of that name that take(offset) takes, walking the global chain
// (also through the areas a trim moved to the card), in *found (0: none). False when the
// chain could not be walked to its end (a damaged link). Where the view has no card for the
// areas a trim left there alone, the walk passes over them to the newest areas behind the
// head, and *skipped (may be null) says so.
template <class Take>
bool global_keyword(WudView &v, const char *name, Take take, uint32_t *found, bool *skipped = nullptr)
{
    const size_t n = strlen(name);
    *found = 0;
    return wud_view_walk_chain(
        v, WUD_CHAIN_GLOBALS,
        [&](uint32_t off) {
            if (is_keyword(v, off, WUD_KIND_GLOBAL_KEYWORD, name, n) && take(off)) {
                *found = off;
                return false;
            }
            return true;
        },
        skipped);
}

// Bytes a keyword area at off can hold behind its name field.
uint32_t value_room(WudView &v, uint32_t off)
{
    uint32_t field = 0, length = 0;
    if (!v.u32(off + WUD_KW_NAME_FIELD, &field) || !v.u32(off + WUD_AH_LENGTH, &length))
        return 0;
    const uint64_t used = static_cast<uint64_t>(WUD_KW_NAME) + field;
    return used >= length ? 0 : static_cast<uint32_t>(length - used);
}

// The keyword area at off holds this value already. A value is never rewritten in place:
// its length and its bytes are several writes, and a power failure between them would
// leave a value that is neither the old one nor the new one. A keyword set to another
// value moves (a new area chained before the old one gives up its name); set to the value
// it holds, nothing is written at all, which also finishes a move that a failure cut short.
bool holds(WudView &v, uint32_t off, const void *value, uint32_t value_length)
{
    uint32_t declared = 0, field = 0;
    if (!v.u32(off + WUD_KW_VALUE_LENGTH, &declared) || declared != value_length || value_room(v, off) < value_length ||
        !v.u32(off + WUD_KW_NAME_FIELD, &field))
        return false;
    std::vector<uint8_t> held(value_length);
    return v.read(off + WUD_KW_NAME + static_cast<uint64_t>(field), held.data(), value_length) &&
           memcmp(held.data(), value, value_length) == 0;
}

// Chains a new channel keyword area behind the last area of its channel's chain, or as the
// channel's first keyword, as wud_chain_after and wud_add_channel_pointer do; where that
// area or the channel lies on the card alone, its link is written there. The new area is
// whole before the one write that makes it part of the chain.
bool chain_channel_keyword(WudView &v, uint8_t *a, uint32_t channel, uint32_t last)
{
    const uint32_t to = last ? last : channel;
    const int64_t pos = v.position(to);
    if (pos >= 0) {
        if (last)
            wud_chain_after(a, v.mem + pos);
        else
            wud_add_channel_pointer(a, v.mem + pos, WUD_CPTR_KEYWORDS);
        return true;
    }
    uint8_t head[8];  // sequence number, kind and data type
    if (!v.read(to + WUD_AH_SEQUENCE, head, sizeof head))
        return false;
    memcpy(a + WUD_AH_SEQUENCE, head, 4);
    memcpy(a + WUD_AH_TYPE, head + 6, 2);
    const uint32_t self = wud_verify_self(a);
    if (last) {
        for (int k = 0; k < 3; ++k)
            rec_put_u32(a + WUD_AH_PREV + k * WUD_AH_COPY, last);
    }
    e_store_order();
    const bool linked = last ? v.put3(last + WUD_AH_NEXT, WUD_AH_COPY, self)
                             : v.put3(channel + WUD_CA_PTRS + 4 * WUD_CPTR_KEYWORDS, WUD_CA_PTR_COPY, self);
    e_store_order();
    if (!linked)
        sys_logf(1, "Wud: a channel keyword could not be linked behind %lu on the card",
                 static_cast<unsigned long>(to));
    return linked;
}

// The number n of a keyword at off named "<prefix><n>" as "%lu" writes it (digits only, no
// leading zero, from 1 to 2^32 - 1); 0 when its name is no such name.
uint32_t numbered_name(WudView &v, uint32_t off, const char *prefix, size_t n)
{
    uint32_t field = 0, length = 0;
    if (!v.u32(off + WUD_KW_NAME_FIELD, &field) || !v.vote(off + WUD_AH_LENGTH, WUD_AH_COPY, &length) || field < n + 2 ||
        static_cast<uint64_t>(WUD_KW_NAME) + field > length)
        return 0;
    // Ten digits and the NUL at most.
    std::vector<char> held(std::min<size_t>(field, n + 11));
    if (!v.read(off + WUD_KW_NAME, held.data(), held.size()) || memcmp(held.data(), prefix, n) != 0 ||
        held[n] == '0')
        return 0;
    uint64_t number = 0;
    size_t i = n;
    for (; i < held.size() && held[i] >= '0' && held[i] <= '9'; ++i)
        number = number * 10 + static_cast<uint64_t>(held[i] - '0');
    if (i == n || i == held.size() || held[i] != '\0' || number > UINT32_MAX)
        return 0;
    return static_cast<uint32_t>(number);
}

} // namespace

extern "C" {

int wud_numbered_keywords(const char *prefix, const void *value, uint32_t value_length, uint32_t *highest,
                          uint32_t *holding)
{
    uint32_t high = 0, hold = 0;
    if (highest)
        *highest = 0;
    if (holding)
        *holding = 0;
    if (!prefix || !wud_base())
        return 0;
    WudView v;
    wud_view_of_set(&v, false);
    uint32_t first = 0;
    if (!v.vote(WUD_HDR_PTRS + 4 * WUD_HPTR_GLOBALS, WUD_HDR_PTR_COPY, &first))
        return 0;
    const size_t n = strlen(prefix);
    // A look-up by name takes the first area of a name: a later one (a move cut short before
    // the old area gave up its name) is not what any reader finds.
    std::unordered_set<uint32_t> seen;
    const bool whole = wud_view_walk(v, first, [&](uint32_t off) {
        uint16_t kind = 0;
        if (!v.u16(off + WUD_AH_KIND, &kind) || static_cast<int16_t>(kind) != WUD_KIND_GLOBAL_KEYWORD)
            return true;
        const uint32_t k = numbered_name(v, off, prefix, n);
        if (!k || !seen.insert(k).second)
            return true;
        high = std::max(high, k);
        if (value && holds(v, off, value, value_length))
            hold = std::max(hold, k);
        return true;
    });
    if (!whole)
        return 0;
    if (highest)
        *highest = high;
    if (holding)
        *holding = hold;
    return 1;
}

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
    WudView v;
    if (!wud_view_of_set(&v, true))
        return nullptr;  // no data set (no test is initialised), or its card is away
    if (value_length == 0)
        value_length = static_cast<uint32_t>(strlen(static_cast<const char *>(value)));
    // Every area of the name must be seen before a new value goes in: one left behind would
    // come first in the chain and keep its old value for every reader. The area that holds
    // the value is kept; any other is retired (its name cleared) once the keyword has a
    // fresh area at the end of the global chain.
    std::vector<uint32_t> retired;
    uint32_t kept = 0;
    const bool whole = global_keyword(
        v, name,
        [&](uint32_t off) {
            if (holds(v, off, value, value_length))
                return true;
            retired.push_back(off);
            return false;
        },
        &kept);
    if (!whole) {
        sys_logf(1, "Wud: keyword %s not set: the global keyword chain cannot be walked to its end", name);
        return nullptr;
    }
    if (kept) {
        retire(v, retired, false);
        uint8_t *a = area_as_read(v, kept);
        return a ? wud_keyword_value(a) : nullptr;
    }
    uint8_t *a = wud_add_keyword(value, value_length, name, 1);
    if (!a)
        return nullptr;
    retire(v, retired, false);
    return wud_keyword_value(a);
}

uint8_t *wud_find_keyword(const char *name)
{
    WudView v;
    if (!name || !wud_base())
        return nullptr;
    // Without the card of a trimmed set the first area of the name that the image holds: it
    // is the first of the set too unless a move that a power failure cut short left an older
    // value on the card alone (whose next setting retires it). The setting itself waits for
    // the card (wud_set_keyword).
    wud_view_of_set(&v, false);
    uint32_t off = 0;
    global_keyword(v, name, [](uint32_t) { return true; }, &off);
    return off ? area_as_read(v, off) : nullptr;
}

void *wud_channel_keyword(const char *channel_name, uint8_t *channel_area, const char *name, const void *value,
                          uint32_t value_length, uint32_t *out_length)
{
    if (!name || (!channel_name && !channel_area)) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return nullptr;
    }
    if (!wud_base())
        return nullptr;
    // The chain is followed through the view, also where a trim left its channel or its
    // keywords on the card alone. A setting must see every area of the name (one left behind
    // would come first for every reader): without the card it is made only where the image
    // holds the whole chain. A reading takes what the image shows. Neither touches an image
    // that a trim cut short left half moved.
    WudView v;
    if (!wud_view_of_set(&v, value != nullptr) && v.half_moved)
        return nullptr;
    const uint32_t ca = channel_area ? wud_verify_self(channel_area) : wud_find_channel_named(channel_name);
    uint32_t first = 0;
    if (!ca || !v.in(ca, WUD_CA_SIZE) || !v.vote(ca + WUD_CA_PTRS + 4 * WUD_CPTR_KEYWORDS, WUD_CA_PTR_COPY, &first))
        return nullptr;
    if (value && value_length == 0)
        value_length = static_cast<uint32_t>(strlen(static_cast<const char *>(value)) + 1);
    const size_t n = strlen(name);
    uint32_t last = 0, kept = 0;
    std::vector<uint32_t> retired;
    bool readable = true;
    const bool walked = wud_view_walk(v, first, [&](uint32_t off) {
        if (wud_view_card_only(v, off)) {
            readable = false;
            return false;
        }
        last = off;
        if (!is_keyword(v, off, WUD_KIND_CHAN_KEYWORD, name, n))
            return true;
        if (!value || holds(v, off, value, value_length)) {
            kept = off;
            return false;
        }
        retired.push_back(off);
        return true;
    });
    if (kept) {
        uint8_t *a = area_as_read(v, kept);
        if (!a)
            return nullptr;
        retire(v, retired, true);
        if (out_length)
            *out_length = rec_get_u32(a + WUD_KW_VALUE_LENGTH);
        return wud_keyword_value(a);
    }
    if (!value || !walked || !readable)
        return nullptr;
    uint8_t *a = make_keyword(WUD_KIND_CHAN_KEYWORD, name, static_cast<uint32_t>(n + 1), value, value_length,
                              value_length, value_length);
    if (!a || !chain_channel_keyword(v, a, ca, last))
        return nullptr;
    retire(v, retired, true);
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
