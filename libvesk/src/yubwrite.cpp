// Bottom layer of the Yub writer: block buffers, the group table, block writes with the
// block index, the crisis buffer, quarantine and the error reporter.
#include "vesk/e_yub.h"
#include "vesk/e_file.h"

#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e_yub_internal.h"

// ---------------------------------------------------------------------------------------
// Services of the neighbours

namespace {

// Writes the text exactly as given, without adding a line end; messages from yubw::log and
// e_yub_error carry their own newline, and the server argument is ignored.
void default_log(e_Server *, const char *text) { fputs(text, stderr); }

// Prints one line of local time, ending in a newline, so that the message logged right after it
// starts on its own line.
void default_log_timestamp(e_Server *) {
    char stamp[64];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S\n", &tm);
    fputs(stamp, stderr);
}

// Without the application there is no error word: the flag is said to be lost, loudly.
void default_set_flags(int word, uint32_t bits) {
    fprintf(stderr, "sys_set_flags(%d, 0x%X): no error word wired to the Yub writer, flag not kept\n", word, bits);
}

// No error word, no flag: the caller then raises it again, which is the safe side.
int default_test_flags(int, uint32_t) { return 0; }

// A null path is printed as "?" so that the line number still comes out.
void default_error_at(unsigned long line, const char *path) {
    fprintf(stderr, "ERR_@ File %s Line %lu\n", path ? path : "?", line);
}

// Reports both outputs as switched on, so nothing is turned off unless the application wires its
// own switches.
void default_switches(e_Server *, int *wud_off, int *yub_off) {
    *wud_off = 0;
    *yub_off = 0;
}

// Reports success without writing anything.
int default_write_datamodes(e_YubFile *) { return 1; }

// A single plain write(); e_yub_write_block retries on EINTR and judges short writes itself, so
// this default must not loop.
ssize_t default_write(int fd, const void *buf, size_t n) { return write(fd, buf, n); }

// The one service table that every function here calls through; after fill_defaults its eight
// entries that have defaults are never null, while the hooks without a default may stay null.
e_YubServices g_services;

// Fills only the empty entries, so functions the application supplied are kept.
void fill_defaults(e_YubServices &s) {
    if (!s.log) s.log = default_log;
    if (!s.log_timestamp) s.log_timestamp = default_log_timestamp;
    if (!s.set_flags) s.set_flags = default_set_flags;
    if (!s.test_flags) s.test_flags = default_test_flags;
    if (!s.error_at) s.error_at = default_error_at;
    if (!s.output_switches) s.output_switches = default_switches;
    if (!s.write_datamodes) s.write_datamodes = default_write_datamodes;
    if (!s.write) s.write = default_write;
}

// Runs fill_defaults during static initialisation, so the table can be used even if
// e_yub_set_services is never called.
struct ServicesInit {
    ServicesInit() { fill_defaults(g_services); }
} g_services_init;

} // namespace

// "%T" is not a printf conversion: callers pass it through this name so that format
// checking stays on for every other tag.
extern "C" const char E_YUB_TIME_NOW[] = "%T";

// The table is replaced whole, not merged: a later call with a partial table drops hooks wired
// earlier, and a null argument returns every entry to its default.
extern "C" void e_yub_set_services(const e_YubServices *services) {
    g_services = services ? *services : e_YubServices{};
    fill_defaults(g_services);
}

// Points at the live table, so a later e_yub_set_services changes what the caller sees through
// this pointer.
extern "C" const e_YubServices *e_yub_services(void) { return &g_services; }

// Returns the name of the first entry, in the order listed, that is still null or still holds its
// default function, or nullptr when all fifteen are wired. For example, if only "write" is left at
// its default, "write" is returned.
extern "C" const char *e_yub_services_unwired(void) {
    const e_YubServices &s = g_services;
    const struct {
        const char *name;
        bool unwired;
    } entries[] = {
        {"log", s.log == default_log},
        {"log_timestamp", s.log_timestamp == default_log_timestamp},
        {"set_flags", s.set_flags == default_set_flags},
        {"test_flags", s.test_flags == default_test_flags},
        {"error_at", s.error_at == default_error_at},
        {"output_switches", s.output_switches == default_switches},
        {"new_file_client", !s.new_file_client},
        {"mark_deleting", !s.mark_deleting},
        {"logbook_since", !s.logbook_since},
        {"client_serial", !s.client_serial},
        {"write_datamodes", s.write_datamodes == default_write_datamodes},
        {"datamode_reserve", !s.datamode_reserve},
        {"datamode_sample_counts", !s.datamode_sample_counts},
        {"datamode_free", !s.datamode_free},
        {"write", s.write == default_write},
    };
    for (const auto &e : entries)
        if (e.unwired)
            return e.name;
    return nullptr;
}

namespace yubw {

// Formats into a 1024-byte stack buffer first and allocates only when the text is longer; ap is
// copied for each pass because a va_list is consumed by use. For example, a 1500-character result
// gives n = 1500, so a 1501-byte string is filled and then cut back to 1500.
std::string vformat(const char *fmt, va_list ap) {
    char small[1024];
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    // A formatting error gives an empty string rather than partial text.
    if (n < 0)
        return std::string();
    if (size_t(n) < sizeof small)
        return std::string(small, size_t(n));
    std::string big(size_t(n) + 1, '\0');
    va_copy(copy, ap);
    vsnprintf(big.data(), big.size(), fmt, copy);
    va_end(copy);
    // Drops the byte that held vsnprintf's terminator; std::string keeps its own.
    big.resize(size_t(n));
    return big;
}

std::string format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    return s;
}

void log(const e_YubFile *f, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    // Without a file, the log hook gets a null server.
    g_services.log(f ? f->server : nullptr, s.c_str());
}

void log_stamp(const e_YubFile *f) { g_services.log_timestamp(f ? f->server : nullptr); }

// Stores v most significant byte first, so 0x01020304 becomes the bytes 01 02 03 04.
void put_be32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

std::string local_time(const char *fmt) {
    char out[64];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    // strftime returns 0 when the text does not fit in 64 bytes, which gives an empty string.
    size_t n = strftime(out, sizeof out, fmt, &tm);
    return std::string(out, n);
}

namespace {

// Blanks a setup line may carry after its value.
const char *skip_trailing_blanks(const char *p) {
    while (*p == ' ' || *p == '\t' || *p == '\r')
        ++p;
    return p;
}

} // namespace

// Accepts what strtol accepts, including leading blanks and a sign, followed only by blanks, tabs
// or carriage returns. "42 \r" gives 42, while "12k", an empty string and out-of-range values are
// refused. *out is left untouched on failure.
bool parse_long(const char *text, long *out) {
    if (!text)
        return false;
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || errno == ERANGE || *skip_trailing_blanks(end))
        return false;
    *out = v;
    return true;
}

bool parse_number(const char *text, double *out) {
    if (!text)
        return false;
    char *end = nullptr;
    // strtod also takes forms such as "inf" and "nan", and overflow is not checked here, so
    // parse_finite is the one to use when the value must be an ordinary number.
    double v = strtod(text, &end);
    if (end == text || *skip_trailing_blanks(end))
        return false;
    *out = v;
    return true;
}

bool parse_finite(const char *text, double *out) {
    double v;
    if (!parse_number(text, &v) || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

} // namespace yubw

using yubw::put_be32;

// ---------------------------------------------------------------------------------------
// Block buffer

namespace {

// The caller's buffer cleared, or a new one that e_yub_buf_free will release.
e_YubBuf *take_buf(e_YubBuf *b, bool *owned) {
    *owned = !b;
    // *owned records whether the struct itself was allocated here; e_yub_buf_free frees the struct
    // only in that case. A failed calloc returns null with *owned set.
    if (!b)
        b = static_cast<e_YubBuf *>(calloc(1, sizeof *b));
    else
        *b = e_YubBuf{};
    return b;
}

// Grows the file behind a mapped buffer to total bytes by writing zeros, so that every
// page of the mapping has its disk blocks: touching a page past the end of a file, or
// one that a full disk cannot back, would kill the process. A file left shorter by an
// earlier run keeps its bytes.
bool fill_to(int fd, size_t total) {
    // Kept static so that 16 KiB of zeros does not sit on the stack; each pwrite covers at most
    // this much.
    static const uint8_t zeros[16384] = {};
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // Starts at the current size, so existing bytes are neither overwritten nor cut. For example,
    // growing an empty file to 40000 bytes writes 16384, 16384 and then 7232 bytes.
    for (size_t done = size_t(st.st_size); done < total;) {
        size_t n = total - done < sizeof zeros ? total - done : sizeof zeros;
        if (e_pwrite_full(fd, zeros, n, off_t(done)) != n)
            return false;
        done += n;
    }
    // Checks the size again, so a file that did not grow as far as needed is never mapped.
    return fstat(fd, &st) == 0 && uint64_t(st.st_size) >= total;
}

} // namespace

extern "C" e_YubBuf *e_yub_buf_new(e_YubBuf *b, uint32_t capacity, uint32_t group) {
    // Keeps capacity plus the header and trailer within 32 bits, the width of the size word stored
    // in the block.
    if (capacity > UINT32_MAX - E_YUB_OVERHEAD)
        return nullptr;
    bool owned;
    b = take_buf(b, &owned);
    if (!b)
        return nullptr;
    // The data layout is a 12-byte header (size, group, sync word), the payload from offset 12,
    // then the checksum and a copy of the size after the payload.
    b->data = static_cast<uint8_t *>(malloc(size_t(capacity) + E_YUB_OVERHEAD));
    if (!b->data) {
        if (owned)
            free(b);
        return nullptr;
    }
    b->owned = owned;
    b->fd = -1;
    b->mapped_len = 0;
    b->capacity = capacity;
    e_yub_buf_reset(b, group);
    b->growable = 1;
    return b;
}

extern "C" e_YubBuf *e_yub_buf_map(e_YubBuf *b, uint32_t capacity, uint32_t group, const char *path) {
    if (!path || capacity > UINT32_MAX - E_YUB_OVERHEAD)
        return nullptr;
    bool owned;
    b = take_buf(b, &owned);
    if (!b)
        return nullptr;
    b->owned = owned;
    size_t total = size_t(capacity) + E_YUB_OVERHEAD;
    // A mapped buffer's fixed name in the test directory: a link placed there is refused.
    int fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT)
        fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    void *map = MAP_FAILED;
    if (fd >= 0 && fill_to(fd, total))
        map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        if (fd >= 0)
            close(fd);
        if (owned)
            free(b);
        return nullptr;
    }
    b->data = static_cast<uint8_t *>(map);
    b->fd = fd;
    // A nonzero mapped_len is what marks the buffer as mapped for reset and free.
    b->mapped_len = uint32_t(total);
    b->capacity = capacity;
    e_yub_buf_reset(b, group);
    // After the reset, the whole mapped payload counts as written, so finishing writes all of it,
    // and appends fail because a mapped buffer cannot grow.
    b->used = capacity;
    b->growable = 0;
    return b;
}

// A mapped buffer keeps its descriptor and mapping across resets; they are given up only
// by e_yub_buf_free, so a reset never leaks them.
extern "C" void e_yub_buf_reset(e_YubBuf *b, uint32_t group) {
    // Leaves the size word at 0 until e_yub_buf_finish fills it in; the group and the sync word
    // sit at offsets 4 and 8.
    if (!b)
        return;
    b->in_use = 1;
    b->group = group;
    b->used = 0;
    b->overflow = 0;
    // A heap buffer never owns a descriptor.
    if (!b->mapped_len)
        b->fd = -1;
    if (b->data) {
        put_be32(b->data, 0);
        put_be32(b->data + 4, group);
        put_be32(b->data + 8, E_YUB_SYNC_WORD);
    }
}

// Rewrites only the header's group word; payload already appended is kept.
extern "C" void e_yub_buf_set_group(e_YubBuf *b, uint32_t group) {
    if (!b)
        return;
    b->group = group;
    if (b->data)
        put_be32(b->data + 4, group);
}

// Returns 1 when n more payload bytes fit, growing a heap buffer if needed. overflow stays set
// until the next reset, and while it is set every append, printf and finish is refused.
extern "C" int e_yub_buf_reserve(e_YubBuf *b, uint32_t n) {
    if (!b || !b->in_use || b->overflow || !b->data)
        return 0;
    uint64_t need = uint64_t(b->used) + n;
    if (need + E_YUB_OVERHEAD > UINT32_MAX) {
        b->overflow = 1;
        return 0;
    }
    if (need <= b->capacity)
        return 1;
    if (!b->growable)
        return 0;
    // Doubles from the current capacity, or from 1 if it is 0. With capacity 1000, used 900 and n
    // 300, need is 1200 and the capacity becomes 2000.
    uint64_t cap = b->capacity ? b->capacity : 1;
    while (cap < need) {
        cap *= 2;
        // This refusal leaves overflow clear, so the caller can still write the block out and
        // retry on an emptier buffer.
        if (cap + E_YUB_OVERHEAD > UINT32_MAX)
            return 0;
    }
    void *p = realloc(b->data, size_t(cap) + E_YUB_OVERHEAD);
    if (!p) {
        b->overflow = 1;
        return 0;
    }
    b->data = static_cast<uint8_t *>(p);
    b->capacity = uint32_t(cap);
    return 1;
}

extern "C" int e_yub_buf_append(e_YubBuf *b, const void *bytes, uint32_t n) {
    if (!e_yub_buf_reserve(b, n))
        return 0;
    // With null bytes, used still advances by n; the reserved bytes are left as they were.
    if (bytes && n)
        memcpy(b->data + 12 + b->used, bytes, n);
    b->used += n;
    return 1;
}

extern "C" int e_yub_buf_vprintf(e_YubBuf *b, const char *fmt, va_list ap) {
    if (!b || !b->in_use || b->overflow || !b->data)
        return 0;
    // The NUL may land in the trailer room, which finishing overwrites anyway.
    size_t room = size_t(b->capacity - b->used) + 1;
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(reinterpret_cast<char *>(b->data + 12 + b->used), room, fmt, copy);
    va_end(copy);
    if (n < 0)
        return 0;
    // The truncated first attempt is simply printed over; n + 1 is reserved so the terminator has
    // room too.
    if (size_t(n) >= room) {
        if (uint64_t(n) + 1 > UINT32_MAX || !e_yub_buf_reserve(b, uint32_t(n) + 1))
            return 0;
        room = size_t(b->capacity - b->used) + 1;
        va_copy(copy, ap);
        vsnprintf(reinterpret_cast<char *>(b->data + 12 + b->used), room, fmt, copy);
        va_end(copy);
    }
    // used grows by n and not by n + 1, so the next write overwrites the NUL.
    b->used += uint32_t(n);
    return 1;
}

extern "C" int e_yub_buf_printf(e_YubBuf *b, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = e_yub_buf_vprintf(b, fmt, ap);
    va_end(ap);
    return r;
}

// Returns the full block length, or 0 when there is nothing to write (empty, overflowed or not in
// use).
extern "C" uint32_t e_yub_buf_finish(e_YubBuf *b, int checksum) {
    if (!b || !b->in_use || b->overflow || b->used == 0 || !b->data)
        return 0;
    uint32_t size = b->used + E_YUB_OVERHEAD;
    // The size goes in before the CRC, which covers the header as well as the payload: with used
    // 100, that is 112 bytes.
    put_be32(b->data, size);
    uint32_t sum = 0;
    if (checksum)
        sum = uint32_t(crc32_z(crc32_z(0L, Z_NULL, 0), b->data, size_t(b->used) + 12));
    b->checksum = sum;
    put_be32(b->data + 12 + b->used, sum);
    // The trailer is the checksum (0 when checksumming is off) followed by a copy of the size
    // word, so blocks can also be walked from the end.
    memcpy(b->data + 16 + b->used, b->data, 4);
    return size;
}

extern "C" void e_yub_buf_free(e_YubBuf *b) {
    if (!b)
        return;
    if (b->data) {
        if (b->mapped_len) {
            munmap(b->data, b->mapped_len);
            if (b->fd >= 0)
                close(b->fd);
        } else {
            free(b->data);
        }
    }
    b->data = nullptr;
    b->fd = -1;
    b->mapped_len = 0;
    // A struct embedded in a slot is kept but marked free, so e_yub_group_new can reuse its slot.
    if (b->owned)
        free(b);
    else
        b->in_use = 0;
}

// ---------------------------------------------------------------------------------------
// Groups

extern "C" int e_yub_group_new(e_YubFile *f, uint32_t capacity) {
    // Numbers come from next_group and are used up even when creation fails. The first free slot
    // is reused, otherwise the table grows from 0 to 2, then 6, then 14 slots. The realloc can
    // move slots, so e_YubBuf pointers taken earlier must be fetched again.
    if (!f)
        return -1;
    uint32_t number = f->next_group++;
    int slot = -1;
    for (int i = 0; i < f->slot_count; ++i)
        if (!f->slots[i].buf.in_use) {
            slot = i;
            break;
        }
    if (slot < 0) {
        if (f->slot_count == f->slot_capacity) {
            int cap = f->slot_capacity * 2 + 2;
            void *p = realloc(f->slots, sizeof(e_YubSlot) * size_t(cap));
            if (!p)
                return -1;
            f->slots = static_cast<e_YubSlot *>(p);
            f->slot_capacity = cap;
        }
        slot = f->slot_count;
        // The new slot is zeroed, so a failed e_yub_buf_new below leaves it as a free slot for the
        // next call.
        f->slots[slot] = e_YubSlot{};
        f->slot_count++;
    }
    if (!e_yub_buf_new(&f->slots[slot].buf, capacity, number)) {
        f->slots[slot].buf.in_use = 0;
        return -1;
    }
    // Slots start with checksums on; e_yub_write_block passes this flag to finish.
    f->slots[slot].checksum = 1;
    return slot;
}

extern "C" long e_yub_group_number(e_YubFile *f, int slot) {
    if (!f || slot < 0 || slot >= f->slot_count)
        return -1;
    // Has no in_use check, so a freed slot still reports its last group number.
    return long(f->slots[slot].buf.group);
}

extern "C" e_YubBuf *e_yub_group_buf(e_YubFile *f, int slot) {
    if (!f || slot < 0 || slot >= f->slot_count || !f->slots[slot].buf.in_use)
        return nullptr;
    return &f->slots[slot].buf;
}

extern "C" int e_yub_group_append(e_YubFile *f, int slot, const void *bytes, uint32_t n) {
    e_YubBuf *b = e_yub_group_buf(f, slot);
    if (!b)
        return 0;
    // When the buffer is full, the block is written out (the reset keeps the group) and the append
    // is tried once more. Data larger than an empty buffer can grow to still fails, and an empty
    // buffer is not written, so the retry fails the same way.
    if (e_yub_buf_append(b, bytes, n))
        return 1;
    if (!e_yub_write_block(f, slot))
        return 0;
    b = e_yub_group_buf(f, slot);
    return b && e_yub_buf_append(b, bytes, n);
}

extern "C" int e_yub_group_vprintf(e_YubFile *f, int slot, const char *fmt, va_list ap) {
    e_YubBuf *b = e_yub_group_buf(f, slot);
    if (!b)
        return 0;
    va_list copy;
    // Each attempt uses its own copy, because the first vprintf consumes its va_list.
    va_copy(copy, ap);
    int ok = e_yub_buf_vprintf(b, fmt, copy);
    va_end(copy);
    if (ok)
        return 1;
    if (!e_yub_write_block(f, slot))
        return 0;
    b = e_yub_group_buf(f, slot);
    if (!b)
        return 0;
    va_copy(copy, ap);
    ok = e_yub_buf_vprintf(b, fmt, copy);
    va_end(copy);
    return ok;
}

extern "C" int e_yub_group_printf(e_YubFile *f, int slot, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = e_yub_group_vprintf(f, slot, fmt, ap);
    va_end(ap);
    return r;
}

namespace {

// Cuts the file back to the end of the last complete block, so that nothing half
// written stays behind and later index offsets remain true.
void cut_back(e_YubFile *f) {
    // Errors here use category O, which sets output_error and so stops all further block writes.
    if (ftruncate(f->fd, off_t(f->end_offset)) != 0) {
        e_yub_error(f, "yubwrite", __LINE__, "O!", "ftruncate() failed");
        return;
    }
    // Moves the position back as well, so the next write lands right after the last good block.
    off_t pos = lseek(f->fd, off_t(f->end_offset), SEEK_SET);
    if (pos < 0 || uint64_t(pos) != f->end_offset)
        e_yub_error(f, "yubwrite", __LINE__, "O!", "lseek() failed");
}

} // namespace

// Returns 1 when a block was written or there was nothing to write, and 0 once output has stopped.
// The block is finished, written, counted into end_offset, reset for the same group, and then
// indexed at its start offset: a 500-byte block written at offset 4096 is indexed at 4096 and
// leaves end_offset at 4596.
extern "C" int e_yub_write_block(e_YubFile *f, int slot) {
    if (!f || f->output_error || f->disk_full || slot < 0 || slot >= f->slot_count)
        return 0;
    e_YubBuf *b = &f->slots[slot].buf;
    uint32_t len = e_yub_buf_finish(b, int(f->slots[slot].checksum));
    if (len == 0)
        return 1;
    // The buffer stays finished and is not reset here, so its data is kept.
    if (f->fd < 0)
        return 0;
    // One write through the seam, not e_write_full: a short write means a full medium and
    // its partial block is cut away below.
    ssize_t n;
    do {
        n = g_services.write(f->fd, b->data, len);
    } while (n < 0 && errno == EINTR);
    if (n == ssize_t(len)) {
        uint64_t at = f->end_offset;
        uint32_t group = b->group;
        // The end offset moves before the index entry is added: the entry may write a full
        // index block, and a failure there must cut back to after this block, not into it.
        f->end_offset += len;
        e_yub_buf_reset(b, group);
        // Blocks of the index group are never indexed themselves.
        if (f->index_on && group != E_YUB_GROUP_INDEX)
            e_yub_index_add(f, group, at);
        return 1;
    }
    // A short write or ENOSPC sets disk_full, which blocks writes until the crisis buffer is
    // released; other failures are reported with "q" (no quarantine) and "O" (output stops).
    if (n >= 0 || errno == ENOSPC) {
        // A short write is treated as a full medium: the partial block is cut away.
        cut_back(f);
        f->disk_full = 1;
        return 0;
    }
    e_yub_error(f, "yubwrite", __LINE__, "qO!", "write() failed, size=%d, wrote=%d", int(len), int(n));
    return 0;
}

// Each entry is the block's 64-bit start offset, stored as its high word then its low word,
// followed by the group number.
extern "C" void e_yub_index_add(e_YubFile *f, uint32_t group, uint64_t offset) {
    if (!f || f->disk_full)
        return;
    uint8_t entry[E_YUB_INDEX_ENTRY];
    put_be32(entry, uint32_t(offset >> 32));
    put_be32(entry + 4, uint32_t(offset));
    put_be32(entry + 8, group);
    if (!e_yub_group_append(f, f->index_slot, entry, sizeof entry))
        return;
    e_YubBuf *b = e_yub_group_buf(f, f->index_slot);
    // The index block is written as soon as it cannot take another entry, instead of growing.
    if (b && b->capacity - b->used < E_YUB_INDEX_ENTRY)
        e_yub_write_block(f, f->index_slot);
}

// Writes every group in use except the index and stops at the first failure; writing these groups
// adds entries to the index, which stays in its buffer for the caller to write.
extern "C" int e_yub_flush(e_YubFile *f) {
    if (!f)
        return 0;
    for (int i = 0; i < f->slot_count; ++i) {
        if (i == f->index_slot || !f->slots[i].buf.in_use)
            continue;
        if (!e_yub_write_block(f, i))
            return 0;
    }
    return 1;
}

extern "C" void e_yub_group_free(e_YubFile *f, int slot) {
    if (!f || slot < 0 || slot >= f->slot_count)
        return;
    // The slot stays in the table as a free slot, but its group number is not handed out again.
    if (f->slots[slot].buf.in_use)
        e_yub_buf_free(&f->slots[slot].buf);
}

// ---------------------------------------------------------------------------------------
// Crisis buffer, quarantine, errors

extern "C" const char *e_yub_setting(const e_YubFile *f, const char *key) {
    if (!f || !f->settings || !key)
        return nullptr;
    // A missing key gives null, and the callers below then do nothing.
    return e_rel_value(f->settings, key);
}

// Fills the file named by yub_crisis_buf with 0xFF bytes, as disk space that
// e_yub_release_crisis_buffer can later give back. Mode "a" adds to the existing file and to
// crisis_size; any other mode makes the file exactly that size. Zero bytes is allowed and
// succeeds.
extern "C" int create_crisis_buffer(e_YubFile *f, int32_t size, const char *mode) {
    if (!f || !mode || size < 0)
        return 0;
    const char *path = e_yub_setting(f, "yub_crisis_buf");
    FILE *fp = path ? e_create_file(f->server, path, mode) : nullptr;
    if (!fp) {
        yubw::log(f, "create_crisis_buffer(): can't create file: %s\n", strerror(errno));
        return 0;
    }
    long start = 0;
    if (mode[0] == 'a') {
        fseek(fp, 0, SEEK_END);
        start = ftell(fp);
        if (start < 0)
            start = 0;
    }
    static unsigned char ones[1024];
    // Filled on the first call only.
    if (ones[0] != 0xFF)
        memset(ones, 0xFF, sizeof ones);
    int ok = 1;
    // Writes whole 1024-byte chunks, so a size of 1500 writes 2048 bytes; the check below only
    // requires at least size bytes past the start.
    for (int64_t written = 0; written < size; written += sizeof ones)
        if (fwrite(ones, 1, sizeof ones, fp) != sizeof ones)
            break;
    fflush(fp);
    long pos = ftell(fp);
    if (pos < start + long(size)) {
        yubw::log(f, "create_crisis_buffer(): couldn't write %d bytes\n", int(size));
        ok = 0;
    }
    if (fclose(fp) != 0) {
        yubw::log(f, "create_crisis_buffer(): fclose() FAILED: %s\n", strerror(errno));
        return 0;
    }
    // crisis_size changes only when the whole write and the close succeed.
    if (ok)
        f->crisis_size = mode[0] == 'a' ? f->crisis_size + size : size;
    return ok;
}

extern "C" int e_yub_release_crisis_buffer(e_YubFile *f) {
    // Refused while yub_off is set. Only disk_full is cleared, so an output error still stops
    // writes after a release.
    if (!f || f->yub_off)
        return 0;
    const char *path = e_yub_setting(f, "yub_crisis_buf");
    if (!path || unlink(path) != 0)
        return 0;
    f->disk_full = 0;
    f->crisis_size = 0;
    return 1;
}

extern "C" void e_yub_quarantine(e_YubFile *f) {
    const char *base = e_yub_setting(f, "yub_base_dir");
    const char *dir = e_yub_setting(f, "yub_dir");
    const char *name = e_yub_setting(f, "yub_dir_name");
    if (!base || !dir || !name)
        return;
    // The directory is moved to base/quarantine_<name>-<local time>, and when that name is already
    // taken, suffixes _2 up to _999 are tried. lstat counts a link with that name as taken.
    std::string when = yubw::local_time("%Y%m%dT%H%M%S%z");
    std::string aside = yubw::format("%s/quarantine_%s-%s", base, name, when.c_str());
    // A second quarantine of the same setup within the same second must not land on (or
    // fail against) the first one: the directory would stay and the open fail again.
    struct stat st;
    for (int n = 2; n < 1000 && lstat(aside.c_str(), &st) == 0; ++n)
        aside = yubw::format("%s/quarantine_%s-%s_%d", base, name, when.c_str(), n);
    // A move of the whole directory aside, not a file replacement (that is e_replace_file).
    int r = rename(dir, aside.c_str());
    // errno is saved before logging, which could change it.
    int err = errno;
    yubw::log_stamp(f);
    if (r == 0)
        yubw::log(f, "Quarantined test data as %s\n", aside.c_str());
    else
        yubw::log(f, "Quarantine of test data %s FAILED: %s\n", name, strerror(err));
}

extern "C" void e_yub_error(e_YubFile *f, const char *source, int line, const char *letters, const char *fmt, ...) {
    // errno is saved on entry, because quarantine and formatting can change it before "!" appends
    // its text. Of the letters, the last of I, M, O or R chooses the category, "!" adds the errno
    // text, "q" skips quarantine, and any other letter is ignored.
    int saved = errno;
    char category = 0;
    bool with_errno = false, no_quarantine = false;
    for (const char *p = letters ? letters : ""; *p; ++p) {
        switch (*p) {
        case 'I': case 'M': case 'O': case 'R':
            category = *p;
            break;
        case '!':
            with_errno = true;
            break;
        case 'q':
            no_quarantine = true;
            break;
        default:
            break;
        }
    }
    const char *text = "";
    uint32_t flag = 0;
    switch (category) {
    case 'I': text = " (Internal)"; flag = E_YUB_ERR_INTERNAL; break;
    case 'M': text = " (Out of Memory)"; flag = E_YUB_ERR_MEMORY; break;
    case 'O': text = " (Data Output Problem)"; flag = E_YUB_ERR_PCM_DATA_LOSSES; break;
    case 'R': text = " (Bad Request)"; flag = E_YUB_ERR_BAD_REQUEST; break;
    default: break;
    }
    // Stop block writes before anything is logged, since logging writes the log group.
    if (category == 'O' && f)
        f->output_error = 1;
    // Quarantine is logged before the error message itself. For example, "qO!" after ENOSPC logs
    // only "Error (Data Output Problem) [...]: ...: " with the system's text, then raises the
    // data-loss flag.
    if (!no_quarantine && f)
        e_yub_quarantine(f);
    std::string msg = yubw::format("Error%s [%s:%d]: ", text, source ? source : "", line);
    if (fmt && *fmt) {
        va_list ap;
        va_start(ap, fmt);
        msg += yubw::vformat(fmt, ap);
        va_end(ap);
    }
    if (with_errno)
        msg += yubw::format(": %s", strerror(saved));
    msg += "\n";
    yubw::log_stamp(f);
    g_services.log(f ? f->server : nullptr, msg.c_str());
    // Only the four categories raise a flag, and always on error word 0.
    if (flag)
        g_services.set_flags(0, flag);
}
