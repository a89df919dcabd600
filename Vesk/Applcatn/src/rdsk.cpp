// The RAM disk store. See applcatn/rdsk.h for the layout and the rules.
//
// Every offset read from the store is checked against the used size before it is
// followed: a battery-backed block survives crashes and power cuts in any state, and a
// walk over a damaged chain must end in a report, never in a stray read.
#include "applcatn/rdsk.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "vesk/e_crash.h"
#include "vesk/e_report.h"
#include "vesk/root.h"

namespace {

constexpr const char *kSource = "Vesk/Applcatn/Rdsk";

uint8_t *g_base = nullptr;
uint32_t g_size = 0;
uint8_t *g_logbook = nullptr;
uint8_t *g_runreq = nullptr;
uint8_t *g_runparms = nullptr;
uint32_t g_mount_cut = 0;

// Shared by the votes (so they are not reentrant); one byte more than a name field so
// that an unterminated name still reads as a text.
char g_scratch[RDSK_NAME_LEN + 1];

uint32_t get32(uint32_t off) { return rec_get_u32(g_base + off); }
void put32(uint32_t off, uint32_t v) { rec_put_u32(g_base + off, v); }
void put3(uint32_t off, uint32_t v)
{
    put32(off, v);
    put32(off + 4, v);
    put32(off + 8, v);
}

void put_name3(uint32_t off, const char *name, uint32_t field)
{
    for (int i = 0; i < 3; ++i) {
        uint8_t *p = g_base + off + i * field;
        memset(p, 0, field);
        memcpy(p, name, strnlen(name, field - 1));
    }
}

void mark(uint16_t *damage)
{
    if (damage)
        *damage = 1;
}

struct VoteLines {
    unsigned long second_fixed; // first and third agree
    unsigned long first_fixed;  // second and third agree
    unsigned long all_differ;   // 0: no report, the caller sees the failure only
};

// The 2-of-3 vote over three words at a, b, c. ok is cleared when all three differ.
uint32_t vote_words(uint8_t *a, uint8_t *b, uint8_t *c, int mode, uint16_t *damage, VoteLines lines, bool *ok)
{
    if (damage)
        *damage = 0;
    const uint32_t va = rec_get_u32(a), vb = rec_get_u32(b), vc = rec_get_u32(c);
    if (va == vb)
        return va;
    if (va == vc) {
        rec_put_u32(b, va);
        sys_error_at(lines.second_fixed, kSource);
        sys_log_mismatch(va, vb);
        sys_set_flags(SYS_ERROR_FLAGS, ERR_ParityStatus);
        return va;
    }
    if (vb == vc) {
        rec_put_u32(a, vb);
        sys_error_at(lines.first_fixed, kSource);
        sys_log_mismatch(va, vb);
        sys_set_flags(SYS_ERROR_FLAGS, ERR_ParityStatus);
        return vb;
    }
    if (ok)
        *ok = false;
    if (mode == RDSK_REPORT && lines.all_differ) {
        sys_error_at(lines.all_differ, kSource);
        sys_log_mismatch(va, vb);
        sys_set_flags(SYS_ERROR_FLAGS, ERR_ParityError);
    } else {
        mark(damage);
    }
    return 0;
}

bool same_text(const uint8_t *a, const uint8_t *b, uint32_t field)
{
    return strncmp(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b), field) == 0;
}

// The 2-of-3 vote over three text fields of the given width at off, off + field,
// off + 2 * field. Null when all three differ.
const char *vote_text(uint32_t off, uint32_t field, int mode, uint16_t *damage, VoteLines lines)
{
    if (damage)
        *damage = 0;
    uint8_t *a = g_base + off, *b = a + field, *c = b + field;
    const uint8_t *won = nullptr;
    if (same_text(a, b, field)) {
        won = a;
    } else if (same_text(a, c, field)) {
        memcpy(b, a, field);
        e_report(lines.second_fixed, kSource, ERR_ParityStatus);
        won = a;
    } else if (same_text(b, c, field)) {
        memcpy(a, b, field);
        e_report(lines.first_fixed, kSource, ERR_ParityStatus);
        won = b;
    } else {
        if (mode == RDSK_REPORT && lines.all_differ) {
            e_report(lines.all_differ, kSource, ERR_ParityError);
        } else {
            mark(damage);
        }
        return nullptr;
    }
    memcpy(g_scratch, won, field);
    g_scratch[field] = '\0';
    return g_scratch;
}

constexpr VoteLines kWordLines{771, 780, 788};
constexpr VoteLines kNameLines{814, 823, 831};

uint32_t vote_entry_word(uint32_t off, int mode, uint16_t *damage, bool *ok)
{
    return vote_words(g_base + off, g_base + off + 4, g_base + off + 8, mode, damage, kWordLines, ok);
}

// Offset of an entry given by a caller, or 0 when the pointer is not an entry position
// inside the used part of the store.
uint32_t entry_pos(const RdskFileEntry *entry, uint32_t used)
{
    if (!g_base || !entry)
        return 0;
    const uintptr_t p = reinterpret_cast<uintptr_t>(entry), b = reinterpret_cast<uintptr_t>(g_base);
    if (p < b + RDSK_ROOT || p >= b + g_size)
        return 0;
    const uint64_t off = p - b;
    if (off + RDSK_ENT_HDR > used)
        return 0;
    return static_cast<uint32_t>(off);
}

bool in_mapping(const uint8_t *p)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(g_base);
    return g_base && p && a >= b && a < b + g_size;
}

RdskFileEntry *entry_at(uint32_t off) { return reinterpret_cast<RdskFileEntry *>(g_base + off); }

// The used size, limited to the mapping so that no walk can leave it.
uint32_t used_size()
{
    uint32_t used = rdsk_vote_used();
    return used > g_size ? g_size : used;
}

// Checks that the entry at off holds its own offset. A mismatch is reported with the
// given line (reporting mode) or marked (quiet mode).
bool self_ok(uint32_t off, int mode, uint16_t *damage, unsigned long line)
{
    bool ok = true;
    const uint32_t self = vote_entry_word(off + RDSK_ENT_SELF, mode, damage, &ok);
    if (!ok)
        return false;
    if (self == off)
        return true;
    if (mode == RDSK_REPORT) {
        sys_error_at(line, kSource);
        sys_log_mismatch(off, self);
        sys_set_flags(SYS_ERROR_FLAGS, ERR_Internal);
    } else {
        mark(damage);
    }
    return false;
}

// One step along the chain: the voted size of the entry at off must fit below the used
// size and the voted next offset (0 at the end) must lie behind the data and leave room
// for a header. False on damage (reported or marked as the mode says).
bool step(uint32_t off, uint32_t used, int mode, uint16_t *damage, uint32_t *next)
{
    bool ok = true;
    const uint32_t size = vote_entry_word(off + RDSK_ENT_SIZE, mode, damage, &ok);
    if (!ok)
        return false;
    const uint32_t n = vote_entry_word(off + RDSK_ENT_NEXT, mode, damage, &ok);
    if (!ok)
        return false;
    const uint64_t end = static_cast<uint64_t>(off) + RDSK_ENT_HDR + size;
    const bool fits = end <= used && (n == 0 || (n >= end && static_cast<uint64_t>(n) + RDSK_ENT_HDR <= used));
    if (!fits) {
        if (mode == RDSK_REPORT) {
            sys_error_at(338, kSource);
            sys_log_mismatch(off, n);
            sys_set_flags(SYS_ERROR_FLAGS, ERR_RAMDiskCorrupt);
        } else {
            mark(damage);
        }
        return false;
    }
    *next = n;
    return true;
}

// Walks the chain from the root, checking each self offset (reported with self_line),
// and calls visit(offset) for each entry until it returns true. The offset of the entry
// where the walk stopped (the last one when visit never stopped it), or 0 on damage.
template <class Visit>
uint32_t walk(int mode, uint16_t *damage, unsigned long self_line, Visit visit)
{
    if (!g_base)
        return 0;
    const uint32_t used = used_size();
    if (used < RDSK_FORMATTED_USED) {
        if (mode == RDSK_REPORT) {
            e_report(331, kSource, ERR_RAMDiskCorrupt);
        } else {
            mark(damage);
        }
        return 0;
    }
    uint32_t off = RDSK_ROOT;
    for (;;) {
        if (!self_ok(off, mode, damage, self_line))
            return 0;
        if (visit(off))
            return off;
        uint32_t next = 0;
        if (!step(off, used, mode, damage, &next))
            return 0;
        if (next == 0)
            return off;
        off = next;
    }
}

const char *entry_name(uint32_t off, int mode, uint16_t *damage)
{
    return rdsk_vote_name(entry_at(off), mode, damage);
}

bool has_prefix(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

void stamp_time(uint32_t off)
{
    const time_t now = time(nullptr);
    struct tm t;
    if (!gmtime_r(&now, &t))
        memset(&t, 0, sizeof t);
    const int fields[6] = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
    for (int i = 0; i < 6; ++i)
        rec_put_u16(g_base + off + RDSK_ENT_YEAR + 2 * i, static_cast<uint16_t>(fields[i]));
}

void write_entry(uint32_t off, const char *name)
{
    put3(off + RDSK_ENT_SELF, off);
    put3(off + RDSK_ENT_NEXT, 0);
    put_name3(off + RDSK_ENT_NAME, name, RDSK_NAME_LEN);
    put3(off + RDSK_ENT_SIZE, 0);
    put32(off + RDSK_ENT_CHECK, 0);
}

uint32_t byte_sum(const uint8_t *p, uint32_t n)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i)
        sum += p[i];
    return sum;
}

// The data of a system record of exactly the given size, or null.
uint8_t *system_record(const char *name, uint32_t size)
{
    uint16_t damage = 0;
    RdskFileEntry *e = rdsk_find_file(name, RDSK_QUIET, &damage);
    if (!e || damage)
        return nullptr;
    if (rdsk_file_size(e, RDSK_QUIET, &damage) != size || damage)
        return nullptr;
    return rdsk_file_data(e);
}

uint8_t *make_record(const char *name, uint32_t size)
{
    RdskFileEntry *e = rdsk_create(name);
    if (!e)
        return nullptr;
    uint8_t *data = static_cast<uint8_t *>(rdsk_extend(size));
    if (data)
        memset(data, 0, size);
    return data;
}

// Checks a reader given by a caller: null is a bad request, a wrong self pointer an
// internal error.
bool reader_ok(RdskReader *r, unsigned long line)
{
    if (!r) {
        e_report(line, kSource, ERR_BadRequest);
        return false;
    }
    if (r->self != r) {
        sys_error_at(line, kSource);
        sys_log_mismatch(reinterpret_cast<unsigned long>(r), reinterpret_cast<unsigned long>(r->self));
        sys_set_flags(SYS_ERROR_FLAGS, ERR_Internal);
        return false;
    }
    return true;
}

// The used size and the end of the last file of a store whose header is sound and whose
// chain walks cleanly within the used size; false otherwise.
bool sound_store(uint32_t *used, uint64_t *end)
{
    if (rdsk_vote_self() != g_base || strcmp(rdsk_vote_magic(), RDSK_MAGIC) != 0 || rdsk_vote_total() != g_size)
        return false;
    *used = rdsk_vote_used();
    if (*used < RDSK_FORMATTED_USED || *used > g_size)
        return false;
    uint16_t damage = 0;
    const uint32_t last = walk(RDSK_QUIET, &damage, 0, [](uint32_t) { return false; });
    if (!last || damage)
        return false;
    const uint32_t size = rdsk_file_size(entry_at(last), RDSK_QUIET, &damage);
    *end = static_cast<uint64_t>(last) + RDSK_ENT_HDR + size;
    return !damage;
}

// The used size of a sound store cut back to the end of its last file when it lies behind
// it (see rdsk_mount). Returns the bytes cut.
uint32_t cut_used_to_last_file()
{
    uint32_t used = 0;
    uint64_t end = 0;
    if (!sound_store(&used, &end) || end >= used)
        return 0;
    put3(RDSK_HDR_USED, static_cast<uint32_t>(end));
    return used - static_cast<uint32_t>(end);
}

// Room for need more bytes behind the used size, and the store's last file (the one that
// grows, or the one a new file follows). False when the store is full (ERR_RAMDiskFull)
// or its chain is broken (reported with self_line).
bool room_at_end(uint32_t need, unsigned long self_line, uint32_t *used, uint32_t *last)
{
    *used = rdsk_vote_used();
    uint32_t total = rdsk_vote_total();
    if (total > g_size)
        total = g_size;
    if (static_cast<uint64_t>(*used) + need >= total) {
        sys_set_flags(SYS_ERROR_FLAGS, ERR_RAMDiskFull);
        return false;
    }
    *last = walk(RDSK_REPORT, nullptr, self_line, [](uint32_t) { return false; });
    return *last != 0;
}

} // namespace

extern "C" {

// ---- the mapping ----

int rdsk_map(const char *device_path)
{
    rdsk_unmap();
    const std::string host = e_path(device_path ? device_path : "/dev/ramdisk");
    const int fd = open(host.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return RDSK_MAP_OPEN;
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size < static_cast<off_t>(RDSK_MIN_SIZE) || static_cast<uint64_t>(size) > 0xFFFFFFFFull) {
        close(fd);
        return size < 0 ? RDSK_MAP_OPEN : RDSK_MAP_SMALL;
    }
    void *p = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED)
        return RDSK_MAP_OPEN;
    g_base = static_cast<uint8_t *>(p);
    g_size = static_cast<uint32_t>(size);
    return RDSK_MAP_OK;
}

void rdsk_unmap(void)
{
    if (!g_base)
        return;
    if (in_mapping(sys_logbook()))
        sys_map_logbook(nullptr);
    munmap(g_base, g_size);
    g_base = nullptr;
    g_size = 0;
    g_logbook = g_runreq = g_runparms = nullptr;
}

uint8_t *rdsk_base(void) { return g_base; }
uint32_t rdsk_device_size(void) { return g_size; }
uint8_t *rdsk_logbook(void) { return g_logbook; }
uint8_t *rdsk_runreq(void) { return g_runreq; }
uint8_t *rdsk_runparms(void) { return g_runparms; }

// ---- header votes ----

void *rdsk_vote_self(void)
{
    if (!g_base)
        return nullptr;
    bool ok = true;
    const uint32_t v = vote_words(g_base, g_base + 4, g_base + 8, RDSK_REPORT, nullptr, {639, 649, 0}, &ok);
    if (!ok || v >= g_size)
        return nullptr;
    return g_base + v;
}

const char *rdsk_vote_magic(void)
{
    if (!g_base)
        return "";
    const char *m = vote_text(RDSK_HDR_MAGIC, RDSK_MAGIC_LEN, RDSK_REPORT, nullptr, {670, 679, 0});
    return m ? m : "";
}

uint32_t rdsk_vote_total(void)
{
    if (!g_base)
        return 0;
    uint8_t *p = g_base + RDSK_HDR_TOTAL;
    return vote_words(p, p + 4, p + 8, RDSK_REPORT, nullptr, {703, 712, 0}, nullptr);
}

uint32_t rdsk_vote_used(void)
{
    if (!g_base)
        return 0;
    uint8_t *p = g_base + RDSK_HDR_USED;
    return vote_words(p, p + 4, p + 8, RDSK_REPORT, nullptr, {735, 744, 0}, nullptr);
}

uint32_t rdsk_validate_3rword(void *triple, int mode, uint16_t *damage)
{
    if (!triple) {
        e_report(760, kSource, ERR_BadRequest);
        return 0;
    }
    uint8_t *p = static_cast<uint8_t *>(triple);
    return vote_words(p, p + 4, p + 8, mode, damage, kWordLines, nullptr);
}

const char *rdsk_vote_name(RdskFileEntry *entry, int mode, uint16_t *damage)
{
    const uint32_t off = entry_pos(entry, g_size);
    if (!off) {
        e_report(806, kSource, ERR_BadRequest);
        return mode == RDSK_REPORT ? "" : nullptr;
    }
    const char *name = vote_text(off + RDSK_ENT_NAME, RDSK_NAME_LEN, mode, damage, kNameLines);
    if (!name && mode == RDSK_REPORT)
        return "";
    return name;
}

// ---- check, format, mount ----

int rdsk_check(void)
{
    if (!g_base)
        return 1;
    // Every next offset must vote cleanly and the last file must end where the used size
    // says (the mount has given back what an update cut short left behind it).
    uint32_t used = 0;
    uint64_t end = 0;
    if (!sound_store(&used, &end) || end != used)
        return 1;
    if (!system_record(RDSK_LOGBOOK_NAME, LOGBOOK_SIZE) || !system_record(RDSK_RUNREQ_NAME, RUNREQ_SIZE) ||
        !system_record(RDSK_RUNPARMS_NAME, RUNPARMS_SIZE))
        return 1;
    return 0;
}

void rdsk_format_header(void)
{
    if (!g_base)
        return;
    put3(RDSK_HDR_SELF, 0);
    put_name3(RDSK_HDR_MAGIC, RDSK_MAGIC, RDSK_MAGIC_LEN);
    put3(RDSK_HDR_TOTAL, g_size);
    put3(RDSK_HDR_USED, 0);
    memset(g_base + RDSK_ROOT, 0, RDSK_ENT_HDR);
    write_entry(RDSK_ROOT, "!");
    put3(RDSK_HDR_USED, RDSK_FORMATTED_USED);
}

int rdsk_mount(int force_format, uint16_t *format_requested)
{
    if (format_requested)
        *format_requested = 0;
    g_mount_cut = 0;
    if (!g_base)
        return 0;
    g_mount_cut = cut_used_to_last_file();
    const bool unusable = rdsk_check() != 0;
    bool requested = false;
    if (!unusable) {
        uint8_t *lb = system_record(RDSK_LOGBOOK_NAME, LOGBOOK_SIZE);
        requested = lb && rec_get_u16(lb + LOGBOOK_FORMAT_REQUEST) != 0;
    }
    if (!unusable && !requested && !force_format) {
        g_logbook = system_record(RDSK_LOGBOOK_NAME, LOGBOOK_SIZE);
        g_runreq = system_record(RDSK_RUNREQ_NAME, RUNREQ_SIZE);
        g_runparms = system_record(RDSK_RUNPARMS_NAME, RUNPARMS_SIZE);
        return 0;
    }
    g_mount_cut = 0;
    if (!unusable && format_requested)
        *format_requested = 1;

    // The LogBook of the old store goes away with it.
    if (in_mapping(sys_logbook()))
        sys_map_logbook(nullptr);

    rdsk_format_header();
    g_logbook = make_record(RDSK_LOGBOOK_NAME, LOGBOOK_SIZE);
    if (g_logbook)
        sys_format_logbook(g_logbook);
    g_runreq = make_record(RDSK_RUNREQ_NAME, RUNREQ_SIZE);
    g_runparms = make_record(RDSK_RUNPARMS_NAME, RUNPARMS_SIZE);
    if (g_runparms) {
        rec_put_u32(g_runparms + RUNPARMS_SYNC_MODE, 1);
        rec_put_u32(g_runparms + RUNPARMS_BUDGET_WINDOW, 0xFFFFFFFFu);
    }
    return 1;
}

uint32_t rdsk_mount_cut(void) { return g_mount_cut; }

// ---- files ----

RdskFileEntry *rdsk_create(const char *name)
{
    if (!g_base)
        return nullptr;
    if (!name) {
        e_report(122, kSource, ERR_BadRequest);
        return nullptr;
    }
    // A longer name would lose its end in the 32-byte fields and could then match
    // another file's name; it is refused rather than cut.
    if (strlen(name) > RDSK_NAME_MAX) {
        sys_logf(0, "rdsk_create: name too long: %.40s", name);
        return nullptr;
    }
    uint32_t used = 0, last = 0;
    if (!room_at_end(RDSK_ENT_HDR, 151, &used, &last))
        return nullptr;
    // The entry is whole in the free bytes before the used size takes it in, and the used
    // size moves before the link: cut short anywhere, the store holds the old chain and a
    // used size the mount cuts back.
    write_entry(used, name);
    stamp_time(used);
    e_store_order();
    e_crash_point("rdsk.create.entry");
    put3(RDSK_HDR_USED, used + RDSK_ENT_HDR);
    e_store_order();
    e_crash_point("rdsk.create.used");
    put3(last + RDSK_ENT_NEXT, used);
    e_store_order();
    return entry_at(used);
}

void *rdsk_free_space(uint32_t count)
{
    if (!g_base)
        return nullptr;
    const uint32_t used = rdsk_vote_used();
    uint32_t total = rdsk_vote_total();
    if (total > g_size)
        total = g_size;
    if (used < RDSK_FORMATTED_USED || static_cast<uint64_t>(used) + count >= total)
        return nullptr;
    return g_base + used;
}

void *rdsk_extend(uint32_t count)
{
    if (!g_base)
        return nullptr;
    uint32_t used = 0, last = 0;
    if (!room_at_end(count, 181, &used, &last))
        return nullptr;
    const uint32_t size = vote_entry_word(last + RDSK_ENT_SIZE, RDSK_REPORT, nullptr, nullptr);
    // Used size first: cut short between the two, the mount gives the bytes back.
    e_store_order();
    put3(RDSK_HDR_USED, used + count);
    e_store_order();
    e_crash_point("rdsk.extend.used");
    put3(last + RDSK_ENT_SIZE, size + count);
    e_store_order();
    return g_base + used;
}

void rdsk_shrink(RdskFileEntry *entry, uint32_t count)
{
    const uint32_t used = used_size();
    const uint32_t off = entry_pos(entry, used);
    if (!off) {
        e_report(208, kSource, ERR_BadRequest);
        return;
    }
    if (!self_ok(off, RDSK_REPORT, nullptr, 212))
        return;
    const uint32_t last = walk(RDSK_REPORT, nullptr, 215, [](uint32_t) { return false; });
    if (!last)
        return;
    const uint32_t size = vote_entry_word(off + RDSK_ENT_SIZE, RDSK_REPORT, nullptr, nullptr);
    if (last != off || count > size) {
        e_report(221, kSource, ERR_BadRequest);
        return;
    }
    // The file gives the bytes back before the used size does (see rdsk_mount).
    put3(off + RDSK_ENT_SIZE, size - count);
    e_store_order();
    e_crash_point("rdsk.shrink.size");
    put3(RDSK_HDR_USED, used - count);
    e_store_order();
}

int rdsk_delete(RdskFileEntry *entry, int mode, uint16_t *damage)
{
    const uint32_t used = used_size();
    const uint32_t off = entry_pos(entry, used);
    if (!off) {
        if (mode == RDSK_REPORT)
            e_report(251, kSource, ERR_BadRequest);
        else
            mark(damage);
        return 0;
    }
    if (!self_ok(off, mode, damage, 257))
        return 0;
    if (off == RDSK_ROOT) {
        if (mode == RDSK_REPORT)
            e_report(281, kSource, ERR_BadRequest);
        else
            mark(damage);
        return 0;
    }
    // The predecessor is found by position, not by name: two files of one name must not
    // make the delete cut the chain in front of the wrong one.
    uint32_t prev = 0, before = 0;
    const uint32_t last = walk(mode, damage, 305, [&](uint32_t at) {
        if (at == off)
            prev = before;
        before = at;
        return false;
    });
    if (!last)
        return 0;
    if (last != off) {
        if (mode == RDSK_REPORT)
            e_report(270, kSource, ERR_BadRequest);
        else
            mark(damage);
        return 0;
    }
    if (!prev) {
        if (mode == RDSK_REPORT)
            e_report(305, kSource, ERR_Internal);
        else
            mark(damage);
        return 0;
    }
    // Unlinked before the used size shrinks (see rdsk_mount).
    put3(prev + RDSK_ENT_NEXT, 0);
    e_store_order();
    e_crash_point("rdsk.delete.unlinked");
    put3(RDSK_HDR_USED, off);
    e_store_order();
    return 1;
}

RdskFileEntry *rdsk_find_file(const char *name, int mode, uint16_t *damage)
{
    if (!name) {
        e_report(573, kSource, ERR_BadRequest);
        return nullptr;
    }
    bool broken = false;
    const uint32_t found = walk(mode, damage, 594, [&](uint32_t at) {
        const char *n = entry_name(at, mode, damage);
        if (!n) {
            broken = true;
            return true;
        }
        return strcmp(n, name) == 0;
    });
    if (!found || broken)
        return nullptr;
    const char *n = entry_name(found, mode, damage);
    if (!n || strcmp(n, name) != 0)
        return nullptr;
    return entry_at(found);
}

RdskFileEntry *rdsk_file_holding(uint32_t offset, uint32_t length, int mode, uint16_t *damage)
{
    const uint64_t from = offset, to = from + length;
    bool inside = false;
    const uint32_t found = walk(mode, damage, 682, [&](uint32_t at) {
        bool ok = true;
        const uint32_t size = vote_entry_word(at + RDSK_ENT_SIZE, mode, damage, &ok);
        const uint64_t data = static_cast<uint64_t>(at) + RDSK_ENT_HDR;
        inside = ok && from >= data && to <= data + size;
        return inside || !ok;
    });
    return found && inside ? entry_at(found) : nullptr;
}

RdskFileEntry *rdsk_last_file(int mode, uint16_t *damage)
{
    const uint32_t last = walk(mode, damage, 490, [](uint32_t) { return false; });
    return last ? entry_at(last) : nullptr;
}

uint32_t rdsk_entry_offset(const RdskFileEntry *entry)
{
    return entry_pos(entry, g_size);
}

uint8_t *rdsk_file_data(RdskFileEntry *entry)
{
    return entry ? reinterpret_cast<uint8_t *>(entry) + RDSK_ENT_HDR : nullptr;
}

uint32_t rdsk_file_size(RdskFileEntry *entry, int mode, uint16_t *damage)
{
    const uint32_t off = entry_pos(entry, g_size);
    if (!off) {
        e_report(870, kSource, ERR_BadRequest);
        return 0;
    }
    bool ok = true;
    const uint32_t size = vote_entry_word(off + RDSK_ENT_SIZE, mode, damage, &ok);
    if (!ok)
        return 0;
    // A size that runs past the mapping would lead every reader out of it.
    if (static_cast<uint64_t>(off) + RDSK_ENT_HDR + size > g_size) {
        if (mode == RDSK_REPORT) {
            e_report(878, kSource, ERR_RAMDiskCorrupt);
        } else {
            mark(damage);
        }
        return 0;
    }
    return size;
}

uint32_t rdsk_checksum(RdskFileEntry *entry, int mode, uint16_t *damage)
{
    const uint32_t off = entry_pos(entry, g_size);
    if (!off) {
        e_report(366, kSource, ERR_BadRequest);
        return 0;
    }
    uint16_t local = 0;
    const uint32_t size = rdsk_file_size(entry, mode, &local);
    if (local) {
        mark(damage);
        return 0;
    }
    return byte_sum(g_base + off + RDSK_ENT_HDR, size);
}

void rdsk_seal_checksums(void)
{
    static const char *const kChecked[] = {"\\batch", "\\setup", "\\module", "\\filter", "\\sfilter",
                                           "\\hsfilter", "\\statemap", "\\catflow", "\\catfluid", "\\sim"};
    walk(RDSK_REPORT, nullptr, 398, [](uint32_t at) {
        const char *name = entry_name(at, RDSK_REPORT, nullptr);
        bool checked = false;
        for (const char *prefix : kChecked)
            checked = checked || has_prefix(name, prefix);
        put32(at + RDSK_ENT_CHECK, checked ? rdsk_checksum(entry_at(at), RDSK_REPORT, nullptr) : 0);
        return false;
    });
}

int rdsk_verify_checksums(int mode, uint16_t *damage)
{
    bool mismatch = false, broken = false;
    const uint32_t last = walk(mode, damage, 455, [&](uint32_t at) {
        const uint32_t check = get32(at + RDSK_ENT_CHECK);
        if (check == 0)
            return false;
        uint16_t local = 0;
        const uint32_t sum = rdsk_checksum(entry_at(at), mode, &local);
        const char *name = local ? nullptr : entry_name(at, mode, &local);
        if (local || !name) {
            broken = true;
            mark(damage);
            return true;
        }
        if (sum != check) {
            if (!mismatch)
                sys_log("", 0);
            mismatch = true;
            sys_logf(0, "ERR_BadCheckSum:%s", name);
        }
        return false;
    });
    if (mismatch)
        sys_log("", 0);
    return last && !broken && !mismatch ? 1 : 0;
}

void rdsk_delete_user_files(int mode, uint16_t *damage)
{
    for (;;) {
        RdskFileEntry *last = rdsk_last_file(mode, damage);
        if (!last)
            return;
        const uint32_t off = rdsk_entry_offset(last);
        if (!self_ok(off, mode, damage, 525))
            return;
        // The root entry ends the walk too: a store without its system records must not
        // make this loop ask for the root to be deleted.
        const char *name = entry_name(off, mode, damage);
        if (!name || off == RDSK_ROOT || has_prefix(name, "\\system"))
            return;
        if (!rdsk_delete(last, mode, damage))
            return;
    }
}

// ---- readers ----

RdskReader *rdsk_open(RdskFileEntry *entry)
{
    const uint32_t off = entry_pos(entry, g_size);
    if (!off) {
        e_report(850, kSource, ERR_BadRequest);
        return nullptr;
    }
    if (!self_ok(off, RDSK_REPORT, nullptr, 854))
        return nullptr;
    const uint32_t size = rdsk_file_size(entry, RDSK_REPORT, nullptr);
    RdskReader *r = static_cast<RdskReader *>(malloc(sizeof(RdskReader)));
    if (!r) {
        e_report(858, kSource, ERR_Memory);
        return nullptr;
    }
    r->self = r;
    r->data = g_base + off + RDSK_ENT_HDR;
    r->length = size;
    r->position = 0;
    return r;
}

void rdsk_close(RdskReader *reader)
{
    if (!reader_ok(reader, 866))
        return;
    reader->self = nullptr;
    free(reader);
}

void rdsk_rewind(RdskReader *reader)
{
    if (reader_ok(reader, 874))
        reader->position = 0;
}

int rdsk_eof(RdskReader *reader)
{
    if (!reader_ok(reader, 880))
        return 1;
    return reader->position >= reader->length ? 1 : 0;
}

uint8_t rdsk_read_byte(RdskReader *reader)
{
    if (!reader_ok(reader, 886) || reader->position >= reader->length)
        return 0;
    return reader->data[reader->position++];
}

uint16_t rdsk_read_u16(RdskReader *reader)
{
    if (!reader_ok(reader, 893) || reader->position >= reader->length || reader->length - reader->position < 2)
        return 0;
    const uint16_t v = rec_get_u16(reader->data + reader->position);
    reader->position += 2;
    return v;
}

uint32_t rdsk_read_u32(RdskReader *reader)
{
    if (!reader_ok(reader, 902) || reader->position >= reader->length || reader->length - reader->position < 4)
        return 0;
    const uint32_t v = rec_get_u32(reader->data + reader->position);
    reader->position += 4;
    return v;
}

size_t rdsk_read_line(RdskReader *reader, char *buffer, size_t capacity, int *at_end)
{
    if (at_end)
        *at_end = 0;
    if (!reader || !buffer || capacity == 0) {
        e_report(914, kSource, ERR_Internal);
        return 0;
    }
    if (!reader_ok(reader, 914)) {
        buffer[0] = '\0';
        return 0;
    }
    size_t n = 0;
    while (n + 1 < capacity) {
        if (reader->position >= reader->length) {
            if (at_end)
                *at_end = 1;
            break;
        }
        uint8_t b = reader->data[reader->position++];
        if (b == '\r') {
            // CR stands for the byte behind it, so CR LF ends a line like LF alone.
            if (reader->position >= reader->length) {
                if (at_end)
                    *at_end = 1;
                break;
            }
            b = reader->data[reader->position++];
        }
        if (b == '\n')
            break;
        if (b == 0) {
            if (at_end)
                *at_end = 1;
            break;
        }
        buffer[n++] = static_cast<char>(b);
    }
    buffer[n] = '\0';
    return n;
}

size_t rdsk_read_script_line(RdskReader *reader, char *buffer, size_t capacity)
{
    if (!reader || !buffer || capacity == 0) {
        e_report(953, kSource, ERR_Internal);
        return 0;
    }
    buffer[0] = '\0';
    if (!reader_ok(reader, 953))
        return 0;
    // Skip to the first printable byte; a NUL or the end of the data gives an empty line
    // (the NUL is consumed, so a caller reading on cannot stall on it).
    for (;;) {
        if (reader->position >= reader->length)
            return 0;
        const uint8_t b = reader->data[reader->position];
        if (b == 0) {
            reader->position++;
            return 0;
        }
        if (b >= 0x21 && b <= 0x7F)
            break;
        reader->position++;
    }
    size_t n = 0;
    while (n + 1 < capacity) {
        if (reader->position >= reader->length) {
            buffer[n] = '\0';
            return n;
        }
        const uint8_t b = reader->data[reader->position++];
        if (b < 0x20 && b != '\t') {
            buffer[n] = '\0';
            return n;
        }
        buffer[n++] = static_cast<char>(b);
    }
    // Buffer full without a line end: the last stored byte gives way to the NUL.
    if (n > 0)
        --n;
    buffer[n] = '\0';
    return n;
}

} // extern "C"

std::string rdsk_runparms_text(uint32_t at, size_t len)
{
    if (!g_runparms)
        return "";
    const char *s = reinterpret_cast<const char *>(g_runparms + at);
    return std::string(s, strnlen(s, len));
}
