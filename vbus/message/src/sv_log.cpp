// The server log: standard error, the Yub log group and the LogBook text ring that the
// RAM disk keeps across restarts of the server.
#include "sv_internal.h"

#include "vesk/e_yub.h"
#include "vesk/e_yubdm.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>

// Returns heap text that the hex logger frees; a null result means nothing is logged.
char *sv_hex_text(const void *bytes, int count);

// The attached record, or null when there is none, in which case all LogBook work is skipped. It
// is read with one atomic load per use.
static std::atomic<unsigned char *> g_logbook{nullptr};

// The record is shared with the application and survives restarts, so its words are read
// and written little-endian, byte by byte, whatever the host.
static uint32_t get32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

static void put32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Attaching neither resets nor checks the record; a damaged one is repaired on its first use by
// logbook_check.
extern "C" void e_sv_logbook_attach(void *record) { g_logbook.store(static_cast<unsigned char *>(record)); }

static void logbook_empty(unsigned char *lb)
{
    unsigned char *area = lb + E_LOGBOOK_TEXT_AT;
    // The empty log is one newline. The write position of 1 makes the next text overwrite the zero
    // byte after that newline, and an oldest position equal to the text size means there is no
    // older part.
    area[0] = '\n';
    area[1] = '\0';
    put32(lb + E_LOGBOOK_OLDEST_AT, E_LOGBOOK_TEXT);
    put32(lb + E_LOGBOOK_WRITE_AT, 1);
    lb[E_LOGBOOK_GUARD_AT] = 0;
}

extern "C" void e_sv_logbook_reset(void)
{
    if (unsigned char *lb = g_logbook.load())
        logbook_empty(lb);
}

static bool logbook_sane(const unsigned char *lb)
{
    // Oldest may equal the text size, which is the empty state, but the write position must lie
    // inside the area.
    return get32(lb + E_LOGBOOK_OLDEST_AT) <= E_LOGBOOK_TEXT && get32(lb + E_LOGBOOK_WRITE_AT) < E_LOGBOOK_TEXT;
}

// Resets a damaged LogBook and says so in the log (the nested call finds it sound).
static void logbook_check(e_Server *sv, unsigned char *lb)
{
    if (logbook_sane(lb))
        return;
    logbook_empty(lb);
    e_sv_log_timestamp(sv);
    e_sv_log(sv, "LogBook failed sanity check!\n");
}

static void logbook_append(unsigned char *lb, const char *text)
{
    unsigned char *area = lb + E_LOGBOOK_TEXT_AT;
    uint32_t oldest = get32(lb + E_LOGBOOK_OLDEST_AT);
    uint32_t pos = get32(lb + E_LOGBOOK_WRITE_AT);
    // The terminating zero is copied too, so the newest text always ends terminated in the ring.
    size_t left = strlen(text) + 1;
    const char *p = text;
    while (left > 0) {
        // Each piece runs at most to the end of the area. For an area of 100 bytes at position 95
        // with oldest 98, a 9-character text (10 bytes) first writes 5 bytes at 95. That covers
        // 98, so oldest becomes 100, and because the copy wraps, it becomes 0. The next 5 bytes go
        // to 0..4, oldest moves to 5, and the write position ends at 4.
        size_t room = E_LOGBOOK_TEXT - pos;
        size_t piece = room < left ? room : left;
        uint32_t start = pos;
        memcpy(area + pos, p, piece);
        pos += static_cast<uint32_t>(piece);
        bool moved = false;
        // When a piece covers the start of the oldest text, that text is overwritten and the
        // oldest surviving text begins after the piece.
        if (start <= oldest && pos >= oldest) {
            oldest = pos;
            moved = true;
        }
        p += piece;
        if (room < left) {
            pos = 0;
            if (moved)
                oldest = 0;
        }
        left -= piece;
    }
    // The next text overwrites this zero byte, so that the log stays one text.
    pos--;
    put32(lb + E_LOGBOOK_OLDEST_AT, oldest);
    put32(lb + E_LOGBOOK_WRITE_AT, pos);
    lb[E_LOGBOOK_GUARD_AT] = 0;
}

extern "C" void e_sv_log(e_Server *sv, const char *text)
{
    // Null or empty text is dropped. Standard error always gets the text, with a newline added
    // when it lacks one.
    if (!text || !*text)
        return;
    size_t len = strlen(text);
    fprintf(stderr, "e_sv_log: %s%s", text, text[len - 1] == '\n' ? "" : "\n");
    // The Yub writer may log its own failures; those must not come back into the Yub file.
    static thread_local bool in_yub = false;
    if (sv && sv->yub && !sv->yub_off && !in_yub) {
        in_yub = true;
        e_yub_group_printf(sv->yub, sv->yub->log_slot, "%s", text);
        // Yub output is written out as a block only when the text holds a newline, so partial
        // lines gather in the group first.
        if (strchr(text, '\n'))
            e_yub_write_block(sv->yub, sv->yub->log_slot);
        in_yub = false;
    }
    if (unsigned char *lb = g_logbook.load()) {
        // The record survives restarts and may arrive damaged, so it is checked before every
        // append.
        logbook_check(sv, lb);
        logbook_append(lb, text);
    }
}

extern "C" void e_sv_log_timestamp(e_Server *sv)
{
    char stamp[64], line[80];
    time_t now = time(nullptr);
    struct tm tm;
    // Local time with its zone offset is followed by ": " and no newline, so the next log text
    // continues the same line.
    if (!localtime_r(&now, &tm) || strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &tm) == 0)
        snprintf(stamp, sizeof stamp, "Failed to format date!");
    snprintf(line, sizeof line, "%s: ", stamp);
    e_sv_log(sv, line);
}

extern "C" void e_sv_vlogf(e_Server *sv, const char *fmt, va_list ap)
{
    // A leading "%T: " in the format is replaced by a timestamp, and the rest of the format is
    // used as given.
    if (fmt && strncmp(fmt, "%T: ", 4) == 0) {
        e_sv_log_timestamp(sv);
        fmt += 4;
    }
    char buf[1024];
    int len = 0, heap = 0;
    // The formatter fills the 1024-byte stack buffer or returns heap text and sets heap; only heap
    // text is freed.
    char *text = fmt ? sv_format(buf, sizeof buf, &len, &heap, fmt, ap) : nullptr;
    if (!text || len == 0)
        e_sv_log(sv, "e_sv_vlogf failed to format log message!\n");
    else
        e_sv_log(sv, text);
    if (heap)
        free(text);
}

extern "C" void e_sv_logf(e_Server *sv, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    e_sv_vlogf(sv, fmt, ap);
    va_end(ap);
}

extern "C" void e_sv_log_hex(e_Server *sv, const char *prefix, const void *bytes, int count, const char *suffix)
{
    char *hex = sv_hex_text(bytes, count);
    if (!hex)
        return;
    e_sv_logf(sv, "%s%s%s", prefix ? prefix : "", hex, suffix ? suffix : "");
    free(hex);
}

extern "C" char *e_vstrdupf(const char *fmt, va_list ap)
{
    char buf[1024];
    int len, heap;
    // The result is always heap text that the caller frees: heap output is passed through and
    // stack output is copied.
    char *text = sv_format(buf, sizeof buf, &len, &heap, fmt, ap);
    if (!text)
        return nullptr;
    if (heap)
        return text;
    return strdup(text);
}

extern "C" char *e_strdupf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *s = e_vstrdupf(fmt, ap);
    va_end(ap);
    return s;
}

extern "C" void e_sv_logbook_text(e_Server *sv, const char **older, const char **newer)
{
    unsigned char *lb = g_logbook.load();
    if (!lb) {
        if (older)
            *older = nullptr;
        if (newer)
            *newer = nullptr;
        return;
    }
    logbook_check(sv, lb);
    // The guard byte is zeroed here as after every append. The older part runs from the oldest
    // position, and the newer part starts at the beginning of the area.
    lb[E_LOGBOOK_GUARD_AT] = 0;
    const char *area = reinterpret_cast<const char *>(lb + E_LOGBOOK_TEXT_AT);
    if (older)
        *older = area + get32(lb + E_LOGBOOK_OLDEST_AT);
    if (newer)
        *newer = area;
}

extern "C" char *e_sv_logbook_since(e_Server *sv, const char *marker, int *not_found)
{
    // The caller frees the result. It is null only when this allocation fails, and otherwise stays
    // empty when there is no LogBook or the join fails.
    char *out = static_cast<char *>(calloc(E_LOGBOOK_TEXT, 1));
    if (!out)
        return nullptr;
    const char *older = nullptr, *newer = nullptr;
    e_sv_logbook_text(sv, &older, &newer);
    if (not_found)
        *not_found = 1;
    if (!older)
        return out;
    // The two parts hold at most 16383 characters together, so the whole text fits.
    size_t lo = strnlen(older, E_LOGBOOK_TEXT), ln = strnlen(newer, E_LOGBOOK_TEXT);
    char *all = static_cast<char *>(malloc(lo + ln + 1));
    if (!all)
        return out;
    memcpy(all, older, lo);
    memcpy(all + lo, newer, ln);
    all[lo + ln] = '\0';
    const char *from = all;
    if (marker && *marker) {
        // The first match counts, so the text after the earliest marker is returned. An empty or
        // missing marker keeps the whole log and leaves not_found at 1.
        if (const char *hit = strstr(all, marker)) {
            from = hit + strlen(marker);
            if (not_found)
                *not_found = 0;
        }
    }
    size_t n = strlen(from);
    // The cap keeps the last byte of the zeroed buffer as the terminator.
    if (n > E_LOGBOOK_TEXT - 1)
        n = E_LOGBOOK_TEXT - 1;
    memcpy(out, from, n);
    free(all);
    return out;
}

// ---- the server as seen by the Yub writer ----

static void yub_output_switches(e_Server *sv, int *wud_off, int *yub_off)
{
    // Without a server, both switches report as on (0).
    if (wud_off)
        *wud_off = sv ? sv->wud_off : 0;
    if (yub_off)
        *yub_off = sv ? sv->yub_off : 0;
}

static int yub_new_file_client(e_Server *sv, int fd, const char *log_name)
{
    // Returns -1 when no client can be made; the log name is copied.
    e_Client *c = e_sv_new_client(sv, fd);
    if (!c)
        return -1;
    c->mode = ModeDevice;
    c->may_shutdown = 0;
    c->logname = log_name ? strdup(log_name) : nullptr;
    e_sv_select_flags(sv, c->client_id, 2); // exception interest only
    return c->client_id;
}

static void yub_mark_deleting(e_Server *sv, int id) { e_sv_mark_deleting(sv, id, 1); }

extern "C" void e_sv_yub_services(e_YubServices *s)
{
    // Only these six entries are filled; the rest of the table keeps its values.
    s->log = e_sv_log;
    s->log_timestamp = e_sv_log_timestamp;
    s->output_switches = yub_output_switches;
    s->new_file_client = yub_new_file_client;
    s->mark_deleting = yub_mark_deleting;
    s->logbook_since = e_sv_logbook_since;
}

extern "C" void e_sv_install_yub_services(void)
{
    // Starts from the installed services, so any entry not set below keeps its current value. The
    // server's entries are set last and win over any the data modes set.
    e_YubServices s = *e_yub_services();
    // The data modes describe themselves in every new file's metadata.
    e_yub_datamode_services(&s);
    e_sv_yub_services(&s);
    e_yub_set_services(&s);
}
