// The test's data over HTTP: the RAM disk's files, the data set of the last run as one
// Wud file, keywords written into the data set, and a live stream of channel values.
#include "vbus/sv_http.h"
#include "vbus/sv_http_test.h"
#include "sv_internal.h"

#include "vesk/e_rel.h"
#include "vesk/root.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <algorithm>
#include <memory>
#include <new>
#include <vector>


// Serves the test's data files, keywords and live channel values over HTTP, reading the test state
// and RAM disk through the operations table from e_sv_test_ops. The file transfers keep a Transfer
// in the client's kind_record, tagged by free_transfer in kind_free, and each later call in
// handler_state 1 moves another piece. write_some sends those bytes straight to the socket, but
// only after the queued header output has drained. testgetwud either hands the request to
// testftpget for a RAM disk copy or sends the card's component files one after another. The
// realtime stream parses its parameters and channel map once, then writes a line of values every
// p.ticks calls until its count runs out or the test stops.
static const e_Relation *request_of(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    return c ? c->settings : nullptr;
}

// Zeroes the state, then reads it through the shared table; false when no read_state is installed
// or it fails.
static bool test_state(e_sv_TestState *s)
{
    const e_sv_TestOps *ops = e_sv_test_ops();
    *s = e_sv_TestState{};
    return ops->read_state && ops->read_state(s);
}

// ---- testftpdir ----

static std::string url_encode(const char *s)
{
    // Keeps letters, digits, '.', '-' and '_' and writes every other byte as %XX in upper-case
    // hex, e.g. "a b" becomes "a%20b".
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; p++) {
        if (isalnum(*p) || *p == '.' || *p == '-' || *p == '_')
            out += static_cast<char>(*p);
        else {
            out += '%';
            out += hex[*p >> 4];
            out += hex[*p & 15];
        }
    }
    return out;
}

// Callback for ramdisk_walk that appends one list item per file to the string in ctx; files with
// an empty name are skipped.
static int list_file(void *ctx, const char *name, const void *, long size)
{
    auto *lines = static_cast<std::string *>(ctx);
    if (!name || !*name)
        return 1;
    char *esc = e_sv_http_html_escape(name);
    // A failed escape returns 0, and nothing is added.
    if (!esc)
        return 0;
    // The name goes into a link's query (URL-encoded, then HTML-escaped) and into the text.
    char *link = e_sv_http_html_escape(url_encode(name).c_str());
    // If the link cannot be escaped, the file is left out of the list but the walk carries on.
    if (link) {
        *lines += "<li><a href=\"/testftpget?File=";
        *lines += link;
        *lines += "\">";
        *lines += esc;
        *lines += "</a> (" + std::to_string(size) + " bytes)\n";
    }
    free(link);
    free(esc);
    return 1;
}

// The whole list is built before the header is sent; with no ramdisk_walk operation the page has
// an empty list.
extern "C" int e_sv_http_testftpdir(e_Server *sv, int id)
{
    std::string lines;
    const e_sv_TestOps *ops = e_sv_test_ops();
    if (ops->ramdisk_walk)
        ops->ramdisk_walk(list_file, &lines);
    e_sv_http_header(sv, id, 200, "OK", "text/html\r\n");
    e_sv_printf(sv, id,
                "<html><head><title>testftpdir</title></head><body bgcolor=\"#FFFFFF\" text=\"#000000\" "
                "link=\"#FF0000\" vlink=\"#FF0000\" alink=\"#FF0000\"><font face=\"arial,helvetica,swiss\">");
    e_sv_printf(sv, id, "<ul>\n");
    e_sv_write_queued(sv, id, lines.data(), static_cast<int>(lines.size()));
    e_sv_printf(sv, id, "</ul>\n</font></body></html>\r\n");
    e_sv_mark_deleting(sv, id, 1);
    return 0;
}

// ---- transfers ----

// A transfer in progress: RAM disk bytes (a copy, since the RAM disk may change between
// ticks) or component files read in pieces.
struct Transfer {
    // ram holds the copied file for testftpget, and ram_sent counts how much of it has gone out.
    std::vector<char> ram;
    size_t ram_sent = 0;
    int files = 0;     // component files of the data set
    int file = 0;      // the one being sent
    // The open component file, or -1 between files.
    int fd = -1;
    // buf holds the last piece read; the range buf_at..buf_len is the part not yet sent.
    std::vector<char> buf;
    size_t buf_at = 0, buf_len = 0;
};

// Also serves as the tag in kind_free: transfer_of trusts kind_record only when kind_free is this
// function.
static void free_transfer(void *p)
{
    Transfer *t = static_cast<Transfer *>(p);
    if (t && t->fd >= 0)
        close(t->fd);
    delete t;
}

static Transfer *transfer_of(e_Client *c)
{
    // Null when the client's record is of another kind, such as a realtime Stream or the status
    // countdown.
    return c && c->kind_free == free_transfer ? static_cast<Transfer *>(c->kind_record) : nullptr;
}

// Leaves the client with no record and handler_state 0; close_conn also marks the connection for
// deletion.
static void end_transfer(e_Server *sv, int id, e_Client *c, bool close_conn)
{
    free_transfer(transfer_of(c));
    c->kind_record = nullptr;
    c->kind_free = nullptr;
    c->handler_state = 0;
    if (close_conn)
        e_sv_mark_deleting(sv, id, 1);
}

// Writes what the descriptor takes; 1 progress or nothing to do, 0 try later, -1 failed.
static int write_some(e_Server *sv, int id, const char *bytes, size_t len, size_t *done)
{
    e_Client *c = e_sv_client(sv, id);
    // Queued head bytes go first: while any are left, the data waits.
    e_sv_flush(sv, id);
    int queued = 0;
    sv_ring_head_span(&c->out, &queued);
    if (queued > 0)
        return 0;
    // Sent without blocking and with MSG_NOSIGNAL, so a closed peer gives an error return instead
    // of a signal.
    ssize_t n = send(c->fd, bytes, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    // Would-block and interrupt mean "try later"; any other error is a failure.
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    *done += static_cast<size_t>(n);
    // Only real progress renews the budget.
    if (n > 0)
        c->handler_budget = E_SV_HTTP_REQUEST_BUDGET;
    return 1;
}

static const char *component_name(int n, char *buf, size_t size)
{
    // Component n is named wud followed by n padded to five digits, e.g. 3 gives wud00003.wuc; the
    // caller passes the result through e_path.
    snprintf(buf, size, "/hd/Vesk/wud%05d.wuc", n);
    return buf;
}

extern "C" int e_sv_http_testftpget(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    Transfer *t = transfer_of(c);
    switch (c->handler_state) {
    case 0: {
        const e_sv_TestOps *ops = e_sv_test_ops();
        const char *name = e_rel_value(c->settings, "File");
        const void *data = nullptr;
        long size = 0;
        // A missing File parameter, a failed lookup and a negative size all answer FileNotFound.
        if (!name || !ops->ramdisk_find || !ops->ramdisk_find(name, &data, &size) || size < 0)
            return e_sv_http_text_reply(sv, id, 404, "FileNotFound", "FileNotFound");
        t = new (std::nothrow) Transfer;
        if (!t)
            return e_sv_http_text_reply(sv, id, 404, "NoMemory", "NoMemory");
        // The bytes are copied at once, so later RAM disk changes do not affect this transfer.
        t->ram.assign(static_cast<const char *>(data), static_cast<const char *>(data) + size);
        c->kind_record = t;
        c->kind_free = free_transfer;
        char ctype[128];
        snprintf(ctype, sizeof ctype, "application/octet-stream\r\nContent-length: %ld\r\n", size);
        e_sv_http_header(sv, id, 200, "OK", ctype);
        c->handler_state = 1;
        // Falls into case 1 to start sending on the same call; the header is still queued, and
        // write_some flushes it first.
        [[fallthrough]];
    }
    case 1: {
        // Without a Transfer there is nothing to send.
        if (!t)
            return 0;
        if (t->ram_sent < t->ram.size() &&
            write_some(sv, id, t->ram.data() + t->ram_sent, t->ram.size() - t->ram_sent, &t->ram_sent) < 0) {
            end_transfer(sv, id, c, true);
            return 0;
        }
        // An empty file ends right after the header.
        if (t->ram_sent == t->ram.size())
            end_transfer(sv, id, c, true);
        return 0;
    }
    // Other states free the transfer without closing the connection.
    default:
        end_transfer(sv, id, c, false);
        return 0;
    }
}

// ---- testgetwud ----

static int step_wud(e_Server *sv, int id, e_Client *c, Transfer *t)
{
    // At most 64 rounds per call. A return of 1 means call again; 2 means every file was sent or
    // something failed, and either way the caller ends the transfer and closes the connection.
    for (int rounds = 0; rounds < 64; rounds++) {
        if (t->file >= t->files)
            return 2;
        if (t->fd < 0) {
            char name[64];
            std::string path = e_path(component_name(t->file, name, sizeof name));
            t->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            // A component that cannot be opened ends the transfer.
            if (t->fd < 0)
                return 2;
            t->buf_at = t->buf_len = 0;
        }
        if (t->buf_at == t->buf_len) {
            ssize_t n = read(t->fd, t->buf.data(), t->buf.size());
            if (n < 0)
                return 2;
            // At the end of a file it moves on to the next one without writing.
            if (n == 0) {
                close(t->fd);
                t->fd = -1;
                t->file++;
                continue;
            }
            t->buf_at = 0;
            t->buf_len = static_cast<size_t>(n);
        }
        size_t done = 0;
        int w = write_some(sv, id, t->buf.data() + t->buf_at, t->buf_len - t->buf_at, &done);
        if (w < 0)
            return 2;
        t->buf_at += done;
        // Stops when the socket takes nothing or only part of the piece; the next call resumes at
        // buf_at.
        if (w == 0 || t->buf_at < t->buf_len)
            return 1;
    }
    (void)c;
    return 1;
}

extern "C" int e_sv_http_testgetwud(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    Transfer *t = transfer_of(c);
    switch (c->handler_state) {
    case 0: {
        e_sv_TestState s;
        if (!test_state(&s))
            return e_sv_http_text_reply(sv, id, 404, "NoDataFile", "NoDataFile");
        // Refusals in order of precedence: state change, reset lock, running, previewing, then
        // remote control.
        const char *refusal = (s.status & E_SV_TEST_CHANGING)                 ? "RunStateChange"
                              : (s.status & E_SV_TEST_RESET_LOCK)             ? "ResetLock"
                              : (s.status & E_SV_TEST_RUNNING)                ? "TestRunning"
                              : (s.status & E_SV_TEST_PREVIEW)                ? "TestPreviewing"
                              : (s.remote_enabled && !s.remote_suspended)     ? "NOTASK_REMOTECTRL"
                                                                              : nullptr;
        const e_sv_TestOps *ops = e_sv_test_ops();
        // The data set must exist on the RAM disk as \data\<data_file>.wud, with data_file cut to
        // 128 characters, even when the card is what gets sent.
        std::string data_name = std::string("\\data\\") + std::string(s.data_file).substr(0, 128) + ".wud";
        const void *bytes;
        long size;
        if (!refusal && (!ops->ramdisk_find || !ops->ramdisk_find(data_name.c_str(), &bytes, &size)))
            refusal = "NoDataFile";
        if (refusal)
            return e_sv_http_text_reply(sv, id, 404, refusal, refusal);
        if (ops->make_pcm_removable)
            ops->make_pcm_removable();
        // Reads again so the card checks below see the state after make_pcm_removable; a failed
        // read leaves card_files at 0, which takes the RAM disk path.
        test_state(&s);
        // Another test's card holds that test's data set; a card copy a trim left unfinished
        // holds only part of this one.
        if (s.card_files > 0 && ops->card_holds_data_set && !ops->card_holds_data_set())
            return e_sv_http_text_reply(sv, id, 404, "NoDataFile", "NoDataFile");
        // With no card files, the RAM disk's \data\test.wud is served instead: the request is
        // rewritten and given to testftpget, which then handles the later calls itself.
        if (s.card_files <= 0) {
            c->settings = e_rel_set_value(c->settings, "File", "\\data\\test.wud");
            c->handler = e_sv_http_testftpget;
            c->handler_state = 0;
            return e_sv_http_testftpget(sv, id);
        }
        // setup_long goes into the Content-Disposition header, so it must be a valid header value.
        if (!e_sv_http_header_value_ok(s.setup_long))
            return e_sv_http_text_reply(sv, id, 404, "BadFileName", "BadFileName");
        long long total = 0;
        // Content-Length is the sum of all component sizes, e.g. files of 100, 200 and 50 bytes
        // give 350; any stat failure refuses before the header is sent.
        for (long i = 0; i < s.card_files; i++) {
            char name[64];
            struct stat st;
            std::string path = e_path(component_name(static_cast<int>(i), name, sizeof name));
            if (stat(path.c_str(), &st) != 0)
                return e_sv_http_text_reply(sv, id, 404, "FileStatFailed", "FileStatFailed");
            total += st.st_size;
        }
        t = new (std::nothrow) Transfer;
        if (!t)
            return e_sv_http_text_reply(sv, id, 404, "NoMemory", "NoMemory");
        t->files = static_cast<int>(s.card_files);
        // Each read takes up to 32768 bytes.
        t->buf.resize(32768);
        c->kind_record = t;
        c->kind_free = free_transfer;
        char ctype[512];
        snprintf(ctype, sizeof ctype,
                 "application/octet-stream\r\nContent-Length: %lld\r\nContent-Disposition: attachment; "
                 "filename=\"%s.wud\"\r\n",
                 total, s.setup_long);
        e_sv_http_header(sv, id, 200, "OK", ctype);
        c->handler_state = 1;
        return 0;
    }
    case 1:
        // Finished and failed transfers are both ended and closed.
        if (!t || step_wud(sv, id, c, t) == 2)
            end_transfer(sv, id, c, true);
        return 0;
    default:
        end_transfer(sv, id, c, false);
        return 0;
    }
}

// ---- wudsetkeyword ----

extern "C" int e_sv_http_wudsetkeyword(e_Server *sv, int id)
{
    const e_sv_TestOps *ops = e_sv_test_ops();
    const e_Relation *req = request_of(sv, id);
    const char *channel = e_rel_value(req, "Channel");
    bool per_channel = channel && *channel;
    // keywords_begin must succeed before any keyword is set; its failure is answered as
    // SetChannelKeywordFailed, even for global keywords.
    if (!ops->keywords_begin || !ops->keywords_begin())
        return e_sv_http_text_reply(sv, id, 404, "SetChannelKeywordFailed", "SetChannelKeywordFailed");
    const char *failed = nullptr;
    // Keywords come as adjacent Keyword then Value entries in request order: the entries Keyword
    // A, Value 1, Keyword B, Value 2 set A to 1 and B to 2. A Keyword not directly followed by
    // Value is skipped, and the first failure stops the loop.
    for (int i = 0; req && i + 1 < req->count && !failed; i++) {
        if (strcmp(e_rel_idx_name(req, i), "Keyword") != 0 || strcmp(e_rel_idx_name(req, i + 1), "Value") != 0)
            continue;
        const char *name = e_rel_idx_value(req, i);
        const char *value = e_rel_idx_value(req, i + 1);
        // A non-empty Channel sends every pair to that channel; otherwise all pairs are global.
        if (per_channel) {
            if (!ops->set_channel_keyword || !ops->set_channel_keyword(channel, name, value))
                failed = "SetChannelKeywordFailed";
        } else if (!ops->set_global_keyword || !ops->set_global_keyword(name, value)) {
            failed = "SetGlobalKeywordFailed";
        }
    }
    // keywords_end runs after a failure too, once keywords_begin has succeeded.
    if (ops->keywords_end)
        ops->keywords_end();
    if (failed)
        return e_sv_http_text_reply(sv, id, 404, failed, failed);
    // Only a full success calls make_pcm_removable.
    if (ops->make_pcm_removable)
        ops->make_pcm_removable();
    e_sv_http_header(sv, id, 200, "OK", "text/plain\r\n");
    e_sv_printf(sv, id, "OK\r\n");
    e_sv_mark_deleting(sv, id, 1);
    return 0;
}

// ---- realtime ----

enum { RTD_ENTRY = 52, RTD_UNITS = 13, RTD_MIN = 32, RTD_MAX = 36, RTD_TEXT = 13, REALTIME_CHANNELS_MAX = 1024 };

extern "C" const char *e_sv_realtime_parms(const e_Relation *req, e_sv_RealtimeParms *p)
{
    *p = e_sv_RealtimeParms{};
    // Count -1, like any negative count, never runs down, so the stream lasts until the test
    // stops.
    p->count = -1;
    p->headers = 1;
    if (const char *s = e_rel_value(req, "Count")) {
        char *end = nullptr;
        errno = 0;
        long v = strtol(s, &end, 10);
        // The whole text must be a decimal number within long's range.
        if (end == s || *end || errno)
            return "Bad count";
        p->count = v;
    }
    double rate = 1;
    if (const char *s = e_rel_value(req, "Rate")) {
        char *end = nullptr;
        rate = strtod(s, &end);
        // Rate must parse, be finite and not be negative.
        if (end == s || !isfinite(rate) || rate < 0)
            return "Bad rate";
    }
    // MinMax, Binary and XML stay off and Headers stays on unless given.
    e_rel_int_value(req, "MinMax", &p->minmax);
    e_rel_int_value(req, "Binary", &p->binary);
    e_rel_int_value(req, "XML", &p->xml);
    e_rel_int_value(req, "Headers", &p->headers);
    // Rate 0 sends one line (or none with Count 0) on the first stream call.
    if (rate == 0) {
        p->ticks = 1;
        if (p->count != 0)
            p->count = 1;
    } else {
        // Rate becomes a whole number of calls between lines, and the rate actually used is
        // reported back: rate 1 gives 25 calls and 1.0; rate 10 gives 2.5, cut to 2, reported as
        // 12.5; rate 100 or more gives 1 call and 25.
        double t = 25.0 / rate;
        p->ticks = t >= 1 ? (t > 1e6 ? 1000000 : static_cast<int>(t)) : 1;
    }
    p->reported = 25.0 / p->ticks;
    return nullptr;
}

extern "C" int e_sv_realtime_map(const char *spec, const char *const *names, int entries, int *map, int max)
{
    int n = 0;
    const char *p = spec;
    for (;;) {
        const char *comma = strchr(p, ',');
        std::string item(p, comma ? static_cast<size_t>(comma - p) : strlen(p));
        // An empty item (as in "1,,2" or a trailing comma) or more than max items rejects the
        // whole spec.
        if (item.empty() || n >= max)
            return -1;
        // All-digit items are 1-based entry numbers, at most 9 digits so atoi stays in range, and
        // must lie in 1..entries.
        bool digits = item.find_first_not_of("0123456789") == std::string::npos;
        if (digits) {
            if (item.size() > 9)
                return -1;
            int v = atoi(item.c_str());
            if (v < 1 || v > entries)
                return -1;
            map[n++] = v - 1;
        } else {
            // Other items are exact names; an unknown name stores -1, and the channel output stops
            // at that point.
            int found = -1;
            for (int i = 0; i < entries && found < 0; i++)
                if (names[i] && item == names[i])
                    found = i;
            map[n++] = found;
        }
        // Returns the item count, e.g. "2,Temp" with Temp as entry 5 gives map 1, 4 and returns 2.
        if (!comma)
            return n;
        p = comma + 1;
    }
}

struct Stream {
    // Parameters from e_sv_realtime_parms; count runs down once per line sent.
    e_sv_RealtimeParms p;
    std::vector<int> map; // node per channel, output stops before the first -1
    // The last range per channel, shown again when a reading has no range of its own.
    std::vector<float> last_min, last_max;
    // Calls since the last line, compared against p.ticks.
    int tick = 0;
};

static void free_stream(void *s) { delete static_cast<Stream *>(s); }

// A text field of a display list entry, never read beyond its bytes.
static std::string entry_text(const unsigned char *e, int at, int len)
{
    const char *s = reinterpret_cast<const char *>(e + at);
    return std::string(s, strnlen(s, static_cast<size_t>(len)));
}

static float entry_float(const unsigned char *e, int at)
{
    float f;
    // memcpy reads the float whatever its alignment, in the machine's byte order.
    memcpy(&f, e + at, 4);
    return f;
}

// Answers 404 with the message as both reason and body, then closes the connection.
static void rt_fail(e_Server *sv, int id, const char *msg)
{
    e_sv_http_text_header(sv, id, 404, msg);
    e_sv_printf(sv, id, "%s\r\n", msg);
    e_sv_mark_deleting(sv, id, 1);
}

// Writes the float's bits most significant byte first, e.g. 1.0f gives 3F 80 00 00.
static void put_be(std::string &out, float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    for (int s = 24; s >= 0; s -= 8)
        out += static_cast<char>((u >> s) & 0xFF);
}

static void write_values(e_Server *sv, int id, Stream *st, const e_sv_TestState &s)
{
    const e_sv_TestOps *ops = e_sv_test_ops();
    // Values are requested only while running or previewing; otherwise every channel shows its
    // placeholder.
    bool on = (s.status & (E_SV_TEST_RUNNING | E_SV_TEST_PREVIEW)) && ops->node_values;
    std::string out;
    for (size_t i = 0; i < st->map.size() && st->map[i] >= 0; i++) {
        float v = 0, mn = 0, mx = 0;
        int valid = on ? ops->node_values(st->map[i], st->p.minmax, &v, &mn, &mx) : -1;
        // Any non-negative result updates the stored range, including 0, which still prints as a
        // placeholder.
        if (valid >= 0 && st->p.minmax) {
            // A maximum below the minimum means no fresh range, so the last stored pair is
            // repeated.
            if (mx < mn) {
                mn = st->last_min[i];
                mx = st->last_max[i];
            }
            st->last_min[i] = mn;
            st->last_max[i] = mx;
        }
        const char *tab = i ? "\t" : "";
        char buf[128];
        // Binary sends 4 bytes per channel (12 with MinMax), all 0xFF when there is no value, with
        // no separators or line end.
        if (st->p.binary) {
            if (valid > 0) {
                put_be(out, v);
                if (st->p.minmax) {
                    put_be(out, mn);
                    put_be(out, mx);
                }
            } else {
                out.append(st->p.minmax ? 12 : 4, static_cast<char>(0xFF));
            }
            continue;
        }
        // XML sends one <d> element per channel with no tabs, and the line ends with a NUL byte
        // instead of CRLF.
        if (st->p.xml) {
            if (valid > 0)
                snprintf(buf, sizeof buf, st->p.minmax ? "<d>%g,%g,%g</d>" : "<d>%g</d>", v, mn, mx);
            else
                snprintf(buf, sizeof buf, st->p.minmax ? "<d>-,-,-</d>" : "<d>-</d>");
        } else if (valid > 0) {
            if (st->p.minmax)
                snprintf(buf, sizeof buf, "%s%g,%g,%g", tab, v, mn, mx);
            else
                snprintf(buf, sizeof buf, "%s%g", tab, v);
        } else {
            snprintf(buf, sizeof buf, st->p.minmax ? "%s-,-,-" : "%s-", tab);
        }
        out += buf;
    }
    if (!st->p.binary && !st->p.xml)
        out += "\r\n";
    if (st->p.xml)
        out += '\0';
    e_sv_write_queued(sv, id, out.data(), static_cast<int>(out.size()));
    e_sv_flush(sv, id);
}

extern "C" int e_sv_http_realtime(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    Stream *st = c->kind_free == free_stream ? static_cast<Stream *>(c->kind_record) : nullptr;
    e_sv_TestState s;
    switch (c->handler_state) {
    case 0: {
        // Refused unless the test is initialised.
        if (!test_state(&s) || !(s.status & E_SV_TEST_INITIALISED)) {
            rt_fail(sv, id, "Run time data not allowed now");
            return 0;
        }
        st = new (std::nothrow) Stream;
        if (!st) {
            rt_fail(sv, id, "Couldn't allocate state");
            return 0;
        }
        // The unique_ptr frees the stream on every early return; the stream goes to the client
        // only once all headers are out.
        std::unique_ptr<Stream> own(st);
        const e_sv_TestOps *ops = e_sv_test_ops();
        // The display list is \batch\<setup>.rtd on the RAM disk, with setup cut to 192
        // characters.
        std::string list = std::string("\\batch\\") + std::string(s.setup).substr(0, 192) + ".rtd";
        const void *data = nullptr;
        long size = 0;
        if (!ops->ramdisk_find || !ops->ramdisk_find(list.c_str(), &data, &size) || size < 0) {
            rt_fail(sv, id, "Couldn't open ramdisk file");
            return 0;
        }
        const unsigned char *bytes = static_cast<const unsigned char *>(data);
        // Only whole entries count, capped at 1024: 530 bytes give 10 entries, and the last 10
        // bytes are ignored.
        int entries = static_cast<int>(std::min<long>(size / RTD_ENTRY, REALTIME_CHANNELS_MAX));
        std::vector<std::string> names;
        std::vector<const char *> name_ptrs;
        for (int i = 0; i < entries; i++)
            names.push_back(entry_text(bytes + i * RTD_ENTRY, 0, RTD_TEXT));
        for (auto &n : names)
            name_ptrs.push_back(n.c_str());
        if (const char *msg = e_sv_realtime_parms(c->settings, &st->p)) {
            rt_fail(sv, id, msg);
            return 0;
        }
        // Without ChannelMap, every entry is sent in list order.
        if (const char *spec = e_rel_value(c->settings, "ChannelMap")) {
            std::vector<int> map(REALTIME_CHANNELS_MAX);
            int n = e_sv_realtime_map(spec, name_ptrs.data(), entries, map.data(), REALTIME_CHANNELS_MAX);
            if (n < 0) {
                rt_fail(sv, id, "Invalid ChannelMap Specification");
                return 0;
            }
            st->map.assign(map.begin(), map.begin() + n);
        } else {
            for (int i = 0; i < entries; i++)
                st->map.push_back(i);
        }
        st->last_min.assign(st->map.size(), 0);
        st->last_max.assign(st->map.size(), 0);
        e_sv_http_header(sv, id, 200, "OK", "text/plain\r\n");
        if (st->p.headers) {
            // DM_NumLogChans counts the whole map, while the per-channel blocks, like the values,
            // stop at the first -1.
            e_sv_printf(sv, id, "DM_NumLogChans=%d\r\nDM_NumDataModes=1\r\n\r\n", static_cast<int>(st->map.size()));
            for (size_t i = 0; i < st->map.size() && st->map[i] >= 0; i++) {
                // Each 52-byte entry holds its name in bytes 0 to 12, its units in bytes 13 to 31,
                // its minimum as a float at 32 and its maximum at 36.
                const unsigned char *e = bytes + st->map[i] * RTD_ENTRY;
                // Units and name are cut to 80 characters, and DM_SampleRate is the rate actually
                // used, from p.reported.
                e_sv_printf(sv, id,
                            "DM_LogicalChan=%d\r\nDM_ChanType=SEQUENTIAL\r\nDM_NumDims=2\r\nDM_DataMode=1\r\n"
                            "DM_DataModeType=TIMHIS\r\nDM_AxisLabel.Dim1=Time\r\nDM_AxisLabel.Dim2=Value\r\n"
                            "DM_AxisUnits.Dim1=secs\r\nDM_AxisUnits.Dim2=%.80s\r\nDM_SampleRate=%f\r\n"
                            "DM_TimeBase=0.0\r\nDM_ChanName=%.80s\r\nDM_UserMin=%f\r\nDM_UserMax=%f\r\n\r\n",
                            static_cast<int>(i + 1), entry_text(e, RTD_UNITS, RTD_MIN - RTD_UNITS).c_str(),
                            st->p.reported, names[static_cast<size_t>(st->map[i])].c_str(),
                            static_cast<double>(entry_float(e, RTD_MIN)), static_cast<double>(entry_float(e, RTD_MAX)));
            }
        }
        // Count 0 sends the headers only and closes.
        if (st->p.count == 0) {
            e_sv_mark_deleting(sv, id, 1);
            return 0;
        }
        if (st->p.headers)
            e_sv_printf(sv, id, "DM_Start=\r\n");
        // XML sends a single NUL byte before the first values.
        if (st->p.xml)
            e_sv_write_queued(sv, id, "", 1);
        e_sv_flush(sv, id);
        // Starting one short of ticks makes the first call in case 1 send at once.
        st->tick = st->p.ticks - 1;
        c->kind_record = own.release();
        c->kind_free = free_stream;
        c->handler_state = 1;
        return 0;
    }
    case 1: {
        if (!st)
            return 0;
        // Only every ticks-th call sends; the others return at once.
        if (++st->tick < st->p.ticks)
            return 0;
        st->tick = 0;
        c->handler_budget = E_SV_HTTP_REQUEST_BUDGET;
        // If the test is gone or powering down, the handler calls itself with state -3 to run the
        // default cleanup, then closes.
        if (!test_state(&s) || !(s.status & E_SV_TEST_INITIALISED) || (s.status & E_SV_TEST_POWER_DOWN)) {
            c->handler_state = -3;
            e_sv_http_realtime(sv, id);
            e_sv_mark_deleting(sv, id, 1);
            return 0;
        }
        write_values(sv, id, st, s);
        // A positive count drops by one per line; when it reaches 0, the stream cleans up and
        // closes the same way.
        if (st->p.count > 0 && --st->p.count == 0) {
            c->handler_state = -3;
            e_sv_http_realtime(sv, id);
            e_sv_mark_deleting(sv, id, 1);
        }
        return 0;
    }
    // Cleanup: with MinMax, min/max tracking is stopped on each mapped node; then the stream is
    // freed and the record hooks are cleared.
    default: {
        const e_sv_TestOps *ops = e_sv_test_ops();
        if (st && st->p.minmax && ops->node_stop_minmax)
            for (int node : st->map)
                if (node >= 0)
                    ops->node_stop_minmax(node);
        free_stream(st);
        c->kind_record = nullptr;
        c->kind_free = nullptr;
        c->handler_state = 0;
        return 0;
    }
    }
}
