// The expansion-board command channel: packets on a board's reader descriptor, the
// request table of its 256 control ports and the routing of what the board sends.
#include "vbus/sv_expmod2.h"

#include "vbus/filter.h"
#include "vbus/sv_app.h"
#include "vbus/sv_legacy.h"
#include "vesk/e_rel.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

// Both are claimed as exception ports when a channel is set up, so they are never handed to
// commands.
constexpr int kExceptionPortA = 254;
constexpr int kExceptionPortB = 255;
// First size of a response buffer; response_packet doubles it from here.
constexpr uint32_t kFirstResponseSize = 64;

// Claim bits for the control port indexes; a port's request record is only looked at while its bit
// is set.
bool is_claimed(const e_Expmod2Channel *ch, int n) { return (ch->claimed[n / 4] >> (n % 4)) & 1u; }
void set_claim(e_Expmod2Channel *ch, int n) { ch->claimed[n / 4] |= 1u << (n % 4); }
void clear_claim(e_Expmod2Channel *ch, int n) { ch->claimed[n / 4] &= ~(1u << (n % 4)); }

void channel_free(void *record)
{
    auto *ch = static_cast<e_Expmod2Channel *>(record);
    if (!ch)
        return;
    for (uint32_t i = 0; i < ch->size; i++) {
        e_Expmod2Request &r = ch->requests[i];
        free(r.request);
        free(r.response);
        // Hooks still attached are dropped without being called.
        e_sv_hooks_clear(nullptr, &r.hooks);
    }
    free(ch->requests);
    if (ch->kind_data_free)
        ch->kind_data_free(ch->kind_data);
    free(ch);
}

// Linear search by port index; since free records hold port -1, find_record(ch, -1) finds a free
// record.
e_Expmod2Request *find_record(e_Expmod2Channel *ch, int n)
{
    for (uint32_t i = 0; i < ch->size; i++)
        if (ch->requests[i].port == n)
            return &ch->requests[i];
    return nullptr;
}

// Control port index of a port number or of an index given as such; -1 outside.
int port_index(int port)
{
    // Accepts the wire port or the bare index: EXPMOD2_CONTROL_BASE + 5 and 5 both give 5.
    if (port >= EXPMOD2_CONTROL_BASE && port <= 0xFFFF)
        return port - EXPMOD2_CONTROL_BASE;
    if (port >= 0 && port < EXPMOD2_PORTS)
        return port;
    return -1;
}

bool grow_requests(e_Expmod2Channel *ch)
{
    // Starts at 4 records and doubles. New records are zeroed with port -1 so they read as free; a
    // failed realloc keeps the old table.
    uint32_t size = ch->size ? ch->size * 2 : 4;
    auto *grown = static_cast<e_Expmod2Request *>(realloc(ch->requests, size * sizeof(e_Expmod2Request)));
    if (!grown)
        return false;
    memset(grown + ch->size, 0, (size - ch->size) * sizeof(e_Expmod2Request));
    for (uint32_t i = ch->size; i < size; i++)
        grown[i].port = -1;
    ch->requests = grown;
    ch->size = size;
    return true;
}

// Returns the record to the free state but keeps its response buffer, emptied, for the next claim.
// Its hooks are dropped without running.
void release_record(e_Server *sv, e_Expmod2Channel *ch, e_Expmod2Request *r)
{
    if (r->port >= 0 && r->port < EXPMOD2_PORTS)
        clear_claim(ch, r->port);
    free(r->request);
    r->request = nullptr;
    if (r->response)
        r->response[0] = '\0';
    r->request_done = r->detached = r->error_reset = r->reset_after_response = r->exception_port = 0;
    e_sv_hooks_clear(sv, &r->hooks);
    r->port = -1;
}

// Writes one packet: length, port, text and the NUL as pad when the text length is odd.
int write_packet(e_Server *sv, int id, int port, const char *text, size_t len)
{
    // The length field counts the two port bytes plus the text, so it must fit in 16 bits.
    if (len + 2 > 0xFFFF)
        return 0;
    // For "GET" the length field is 5 and 8 bytes go out: 05 00, the port low byte then high byte,
    // G E T and one pad 0. sv_expmod2_reader computes the same total of 2 + 5 + 1.
    size_t total = len + 4 + (len & 1);
    unsigned char stack[EXPMOD2_MAX_TEXT + 5];
    // Packets up to EXPMOD2_MAX_TEXT text bytes use the stack buffer; longer ones are built on the
    // heap.
    unsigned char *p = total <= sizeof stack ? stack : static_cast<unsigned char *>(malloc(total));
    if (!p)
        return 0;
    uint16_t length = static_cast<uint16_t>(len + 2);
    p[0] = static_cast<unsigned char>(length & 0xFF);
    p[1] = static_cast<unsigned char>(length >> 8);
    p[2] = static_cast<unsigned char>(port & 0xFF);
    p[3] = static_cast<unsigned char>((port >> 8) & 0xFF);
    memcpy(p + 4, text, len);
    if (len & 1)
        p[4 + len] = '\0';
    int r = e_sv_write(sv, id, p, static_cast<int>(total));
    if (p != stack)
        free(p);
    return r;
}

const char *connector_of(const e_Client *c) { return c && c->connector ? c->connector : ""; }

// Once per process: a fault that a board could repeat with every packet.
void log_once(e_Server *sv, bool *told, const char *fmt, int a, int b)
{
    if (*told)
        return;
    *told = true;
    e_sv_logf(sv, fmt, a, b);
}

void response_packet(e_Server *sv, int id, int n, const unsigned char *payload, int plen)
{
    e_Expmod2Channel *ch = sv_expmod2_channel(sv, id);
    // Packets for a port with no claim are dropped.
    if (!ch || !is_claimed(ch, n))
        return;
    e_Expmod2Request *r = find_record(ch, n);
    if (!r)
        return;
    size_t add = 0;
    // Only the bytes before the first NUL are kept, which drops the pad byte write_packet adds to
    // odd-length text.
    while (add < static_cast<size_t>(plen) && payload[add] != '\0')
        add++;
    size_t cur = r->response ? strlen(r->response) : 0;
    size_t cap = r->response ? r->response_size : 0;
    // Two more bytes are needed for the newline and the terminator. With 60 bytes held, 10 added
    // and a 64-byte buffer, 72 does not fit and the buffer doubles to 128.
    if (cur + add + 2 >= cap) {
        size_t want = cap ? cap : kFirstResponseSize;
        while (cur + add + 2 >= want)
            want *= 2;
        char *grown = static_cast<char *>(realloc(r->response, want));
        if (!grown) {
            e_sv_logf(sv, "%T: expansion board response of client %d dropped: out of memory\n", id);
            return;
        }
        if (!r->response)
            grown[0] = '\0';
        r->response = grown;
        r->response_size = static_cast<uint32_t>(want);
    }
    memcpy(r->response + cur, payload, add);
    r->response[cur + add] = '\n';
    r->response[cur + add + 1] = '\0';

    // Only a whole "ERRNO=" ends a response: an empty or cut payload is no final line.
    if (plen < 6 || memcmp(payload, "ERRNO=", 6) != 0)
        return;
    r->request_done = 1;
    e_Client *c = e_sv_client(sv, id);
    // An exception report frees its port and claims it again as an exception port. A detached
    // command then asks for the exception message, with a reset after its response.
    if (r->exception_port) {
        e_sv_logf(sv, "Got exception packet on client %d [%s]\n", id, connector_of(c));
        release_record(sv, ch, r);
        sv_expmod2_claim_port(sv, id, n, "none", EXPMOD2_EXCEPTION_PORT);
        sv_expmod2_send_command(sv, id, EXPMOD2_DETACHED | EXPMOD2_RESET_AFTER_RESPONSE, "GET NAME=EXCEPTION_MESSAGE");
        return;
    }
    // The final line must say exactly ERRNO=OK: a cut or empty "ERRNO=" is no success.
    bool ok = add == 8 && memcmp(payload, "ERRNO=OK", 8) == 0;
    // On the error path the record stays claimed and done, and its hooks do not run.
    if (r->reset_after_response || (r->error_reset && !ok)) {
        e_sv_logf(sv, "Error in expansion board response, client %d [%s]:\nRequest:\n%s\nResponse:\n%s\n", id,
                  connector_of(c), r->request ? r->request : "", r->response ? r->response : "");
        e_sv_app_server_error(r->reset_after_response ? 4 : 1);
        return;
    }
    // The hooks are taken off the record before release_record could run, because that would clear
    // them without calling them.
    e_Hook *hooks = r->hooks;
    r->hooks = nullptr;
    if (r->detached)
        release_record(sv, ch, r);
    e_sv_hooks_call_once(sv, &hooks, nullptr);
}

uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool is_text_port(const e_Expmod2Channel *ch, int port)
{
    for (int i = 0; ch && i < ch->text_port_count; i++)
        if (ch->text_ports[i] == port)
            return true;
    return false;
}

} // namespace

extern "C" e_Expmod2Channel *sv_expmod2_channel(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    // Only a client whose reader is sv_expmod2_reader holds a channel as its kind_record; for
    // every other client this is null.
    if (!c || c->reader != sv_expmod2_reader)
        return nullptr;
    return static_cast<e_Expmod2Channel *>(c->kind_record);
}

extern "C" int sv_expmod2_is_expmod2_client(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    return c && c->reader == sv_expmod2_reader;
}

extern "C" int sv_expmod2_text_port(e_Server *sv, int id, int port)
{
    e_Expmod2Channel *ch = sv_expmod2_channel(sv, id);
    if (!ch)
        return 0;
    // Registering a port twice is harmless; 0 comes back only when the fixed table is full or
    // there is no channel.
    for (int i = 0; i < ch->text_port_count; i++)
        if (ch->text_ports[i] == port)
            return 1;
    if (ch->text_port_count >= static_cast<int>(sizeof ch->text_ports / sizeof ch->text_ports[0]))
        return 0;
    ch->text_ports[ch->text_port_count++] = static_cast<uint16_t>(port);
    return 1;
}

extern "C" int sv_expmod2_setup(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    auto *ch = static_cast<e_Expmod2Channel *>(calloc(1, sizeof(e_Expmod2Channel)));
    if (!ch || !grow_requests(ch)) {
        free(ch);
        e_sv_logf(sv, "%T: sv_expmod2_setup: out of memory, client %d\n", id);
        e_sv_app_server_error(2);
        return 0;
    }
    // Any previous kind record is freed before the channel replaces it.
    if (c->kind_free)
        c->kind_free(c->kind_record);
    c->configure = nullptr;
    c->reader = sv_expmod2_reader;
    c->kind_record = ch;
    c->kind_free = channel_free;
    // The "none" text is stored, not sent; claiming only reserves the two ports for exception
    // reports.
    sv_expmod2_claim_port(sv, id, kExceptionPortA, "none", EXPMOD2_EXCEPTION_PORT);
    sv_expmod2_claim_port(sv, id, kExceptionPortB, "none", EXPMOD2_EXCEPTION_PORT);
    return 1;
}

extern "C" e_Expmod2Request *sv_expmod2_claim_port(e_Server *sv, int id, int n, const char *text, unsigned flags)
{
    e_Expmod2Channel *ch = sv_expmod2_channel(sv, id);
    if (!ch || n < 0 || n >= EXPMOD2_PORTS)
        return nullptr;
    // A second claim on a claimed port ends the process rather than letting two requests share one
    // response.
    if (is_claimed(ch, n)) {
        fputs("BAD tried to claim a claimed expmod control port - thread badness?\n", stderr);
        exit(1);
    }
    e_Expmod2Request *r = find_record(ch, -1);
    if (!r) {
        uint32_t old = ch->size;
        if (!grow_requests(ch)) {
            e_sv_logf(sv, "%T: expansion board client %d: no room for a request\n", id);
            return nullptr;
        }
        r = &ch->requests[old];
    }
    r->request_done = 0;
    r->port = n;
    free(r->request);
    // Replaces any request text left in the reused record. A response buffer from earlier use is
    // kept and only allocated when missing.
    r->request = text ? strdup(text) : nullptr;
    r->detached = (flags & EXPMOD2_DETACHED) != 0;
    r->error_reset = (flags & EXPMOD2_ERROR_RESET) != 0;
    r->reset_after_response = (flags & EXPMOD2_RESET_AFTER_RESPONSE) != 0;
    r->exception_port = (flags & EXPMOD2_EXCEPTION_PORT) != 0;
    if (!r->response) {
        r->response = static_cast<char *>(calloc(1, kFirstResponseSize));
        r->response_size = r->response ? kFirstResponseSize : 0;
    }
    e_sv_hooks_clear(sv, &r->hooks);
    set_claim(ch, n);
    return r;
}

extern "C" int sv_expmod2_send_command(e_Server *sv, int id, unsigned flags, const char *text)
{
    e_Expmod2Channel *ch = sv_expmod2_channel(sv, id);
    if (!ch)
        return 0;
    int n = 0;
    // Takes the lowest unclaimed index.
    while (n < EXPMOD2_PORTS && is_claimed(ch, n))
        n++;
    if (n == EXPMOD2_PORTS) {
        e_sv_logf(sv, "%T: expansion board client %d: all control ports are claimed, not sent: %s\n", id,
                  text ? text : "NULL");
        return 0;
    }
    if (!sv_expmod2_claim_port(sv, id, n, text, flags))
        return 0;
    // Text longer than EXPMOD2_MAX_TEXT is not sent; the claimed port is still returned.
    if (text) {
        size_t len = strlen(text);
        if (len <= EXPMOD2_MAX_TEXT)
            write_packet(sv, id, EXPMOD2_CONTROL_BASE + n, text, len);
    }
    // Returns the wire port; the take, release, cancel and hook calls accept it through
    // port_index.
    return EXPMOD2_CONTROL_BASE + n;
}

extern "C" int sv_expmod2_send_commandf(e_Server *sv, int id, unsigned flags, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char buf[1024];
    va_list copy;
    // The first vsnprintf works on a copy, because a va_list is used up by one pass, and a longer
    // text needs a second pass over ap into a heap buffer of the exact size.
    va_copy(copy, ap);
    int len = vsnprintf(buf, sizeof buf, fmt, copy);
    va_end(copy);
    char *text = buf;
    if (len >= static_cast<int>(sizeof buf)) {
        text = static_cast<char *>(malloc(static_cast<size_t>(len) + 1));
        if (text)
            vsnprintf(text, static_cast<size_t>(len) + 1, fmt, ap);
    }
    va_end(ap);
    if (len < 0 || !text)
        return 0;
    int port = sv_expmod2_send_command(sv, id, flags, text);
    if (text != buf)
        free(text);
    return port;
}

// Sends raw text on any port without claiming it, so no response is tracked.
extern "C" int sv_expmod2_send_on_port(e_Server *sv, int id, int port, const char *text)
{
    if (!text)
        return 0;
    size_t len = strlen(text);
    if (len > EXPMOD2_MAX_TEXT)
        return 0;
    return write_packet(sv, id, port, text, len);
}

extern "C" int sv_expmod2_vsend_on_port(e_Server *sv, int id, int port, const char *fmt, va_list ap)
{
    char *text = e_vstrdupf(fmt, ap);
    if (!text)
        return 0;
    // Unlike sv_expmod2_send_on_port there is no EXPMOD2_MAX_TEXT limit here; only write_packet's
    // own length check applies.
    int r = write_packet(sv, id, port, text, strlen(text));
    free(text);
    return r;
}

extern "C" int sv_expmod2_send_on_portf(e_Server *sv, int id, int port, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = sv_expmod2_vsend_on_port(sv, id, port, fmt, ap);
    va_end(ap);
    return r;
}

extern "C" int sv_expmod2_request_done(e_Server *sv, int id, int port)
{
    e_Expmod2Channel *ch = sv_expmod2_channel(sv, id);
    int n = port_index(port);
    // An unknown, unclaimed or released port counts as done, so a caller polling for completion
    // stops instead of waiting forever.
    if (!ch || n < 0 || !is_claimed(ch, n))
        return 1;
    e_Expmod2Request *r = find_record(ch, n);
    return r ? r->request_done : 1;
}

extern "C" char *sv_expmod2_take_response_text(e_Server *sv, int id, int port)
{
    e_Expmod2Channel *ch = sv_expmod2_channel(sv, id);
    int n = port_index(port);
    if (!ch || n < 0 || !is_claimed(ch, n))
        return nullptr;
    e_Expmod2Request *r = find_record(ch, n);
    if (!r || !r->request_done)
        return nullptr;
    // The caller owns the copy; the record is released, so a second take on the same port returns
    // null.
    char *text = strdup(r->response ? r->response : "");
    release_record(sv, ch, r);
    return text;
}

extern "C" e_Relation *sv_expmod2_take_response(e_Server *sv, int id, int port)
{
    char *text = sv_expmod2_take_response_text(sv, id, port);
    if (!text)
        return nullptr;
    // The caller owns the relation built from the response text.
    e_Relation *rel = e_rel_split_string(text, 0, "=", " \t\n", nullptr, 1);
    free(text);
    return rel;
}

extern "C" void sv_expmod2_release_request(e_Server *sv, int id, int port)
{
    e_Expmod2Channel *ch = sv_expmod2_channel(sv, id);
    int n = port_index(port);
    if (!ch || n < 0)
        return;
    e_Expmod2Request *r = find_record(ch, n);
    // A record without a claim is simply freed.
    if (!is_claimed(ch, n)) {
        if (r)
            release_record(sv, ch, r);
        return;
    }
    // A claimed request still waiting for its final line is left alone; sv_expmod2_cancel_request
    // handles that case by detaching it.
    if (r && !r->request_done)
        return;
    if (r)
        release_record(sv, ch, r);
    else
        clear_claim(ch, n);
}

extern "C" void sv_expmod2_cancel_request(e_Server *sv, int id, int port)
{
    e_Expmod2Channel *ch = sv_expmod2_channel(sv, id);
    int n = port_index(port);
    if (!ch || n < 0)
        return;
    e_Expmod2Request *r = find_record(ch, n);
    if (r && is_claimed(ch, n) && !r->request_done) {
        // Marked detached, the record is released by response_packet once its ERRNO line arrives.
        r->detached = 1;
        return;
    }
    sv_expmod2_release_request(sv, id, port);
}

extern "C" void sv_expmod2_add_response_hook(e_Server *sv, int id, int port, e_sv_hook_fn fn, void *arg, int owned)
{
    e_Expmod2Channel *ch = sv_expmod2_channel(sv, id);
    int n = port_index(port);
    if (!ch || n < 0)
        return;
    e_Expmod2Request *r = find_record(ch, n);
    // Hooks run once, and only when the response ends without an error reset; release_record drops
    // them otherwise.
    if (r)
        e_sv_hook_add(sv, &r->hooks, fn, arg, owned);
}

extern "C" int sv_expmod2_requests_pending(e_Server *sv, int id)
{
    e_Expmod2Channel *ch = sv_expmod2_channel(sv, id);
    if (!ch)
        return 0;
    for (uint32_t i = 0; i < ch->size; i++) {
        const e_Expmod2Request &r = ch->requests[i];
        // Exception-port records are skipped, since ports 254 and 255 stay claimed for the
        // channel's whole life.
        if (r.port >= 0 && is_claimed(ch, r.port) && !r.exception_port)
            return 1;
    }
    return 0;
}

extern "C" void sv_expmod2_dump_requests(e_Server *sv, int out_id, int channel_id)
{
    e_Expmod2Channel *ch = sv_expmod2_channel(sv, channel_id);
    if (!ch)
        return;
    for (uint32_t j = 0; j < ch->size; j++) {
        const e_Expmod2Request &r = ch->requests[j];
        if (r.port < 0 || !is_claimed(ch, r.port))
            continue;
        // Written to client out_id, one block per claimed record.
        e_sv_printf(sv, out_id, "Request %d [port 0x%04x]:\n", static_cast<int>(j),
                    static_cast<unsigned>(EXPMOD2_CONTROL_BASE + r.port));
        e_sv_printf(sv, out_id, "  request: %s\n", r.request ? r.request : "NULL");
        e_sv_printf(sv, out_id, "  response:\n%s", r.response ? r.response : "NULL\n");
        e_sv_printf(sv, out_id, "  detached: %d\n", r.detached);
        e_sv_printf(sv, out_id, "  error_reset: %d\n", r.error_reset);
        e_sv_printf(sv, out_id, "  reset_after_response: %d\n", r.reset_after_response);
        e_sv_printf(sv, out_id, "  exception_port: %d\n", r.exception_port);
        e_sv_printf(sv, out_id, "  request_done: %d\n\n", r.request_done);
    }
}

extern "C" int sv_expmod2_reader(e_Server *sv, int id, char *, int count)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return -1;
    if (count <= 0) {
        // End of stream or read error. A board with no slot is just deleted; one with a slot
        // reports the device error and has its connection reopened.
        if (c->board_slot < 0) {
            // Deleted with the next pass; a failure result would make the main loop treat
            // the end of a slotless board as a fault of the server.
            e_sv_mark_deleting(sv, id, 4);
            return 1;
        }
        int code = e_sv_legacy_device_error(sv, id);
        e_sv_logf(sv, "sv_expmod2 reader: %s, client %d, slot %d [%s]\n", count < 0 ? "I/O Error" : "EOF", id,
                  c->board_slot, connector_of(c));
        e_sv_app_legacy_error(c->board_slot, code);
        e_sv_reopen_connection(sv, id);
        return 1;
    }
    static bool told_short = false, told_smart = false;
    unsigned char *buf = reinterpret_cast<unsigned char *>(c->input);
    // input holds input_length bytes, possibly ending in a partial packet; each whole packet is
    // handled in turn and the rest is kept for the next read.
    int have = c->input_length;
    int at = 0;
    while (have - at >= 2) {
        unsigned char *p = buf + at;
        int length = le16(p);
        // Total bytes on the wire: the 2-byte length field, length bytes, and one pad byte when
        // length is odd.
        int total = 2 + length + (length & 1);
        if (total > EXPMOD2_HUGE_PACKET) {
            int show = std::min(512, have - at);
            char prefix[160];
            snprintf(prefix, sizeof prefix, "%s reader: HUGE packet (length %d), client %d, slot %d, packet = ",
                     c->name ? c->name : "", total, id, c->board_slot);
            e_sv_log_hex(sv, prefix, p, show, " ...\n");
            e_sv_app_server_error(4);
            // The error report may delete the client or replace its input buffer, so both are
            // checked again before buf is touched.
            c = e_sv_client(sv, id);
            if (!c || reinterpret_cast<unsigned char *>(c->input) != buf)
                return 1;
            // It could never be whole in the buffer: its bytes so far go, the stream
            // resynchronises on what follows.
            if (total > c->input_capacity) {
                c->input_length = 0;
                c->input[0] = '\0';
                return 1;
            }
        }
        if (have - at < total)
            break;
        // Packets whose length is below 2, with no room for a port, are skipped without dispatch.
        if (total > 3) {
            int port = le16(p + 2);
            const unsigned char *payload = p + 4;
            int plen = length - 2;
            // Every parsed packet records its port as the client's src_iface.
            c->src_iface = static_cast<unsigned short>(port);
            if (port >= EXPMOD2_CONTROL_BASE) {
                response_packet(sv, id, port - EXPMOD2_CONTROL_BASE, payload, plen);
            } else if (port >= EXPMOD2_SMART_BASE && port <= EXPMOD2_SMART_BASE + 0xFF) {
                // A smart-module packet carries one byte, delivered with the low byte of the port.
                if (plen >= 1)
                    sm_deliver_byte(sv, id, port & 0xFF, payload[0]);
                else
                    log_once(sv, &told_smart, "%T: client %d: smart module packet without its byte (port 0x%04x), dropped\n",
                             id, port);
            } else if (is_text_port(sv_expmod2_channel(sv, id), port)) {
                // Text without a time stamp: neither the board's time nor its data.
            } else if (length < 6) {
                log_once(sv, &told_short, "%T: client %d: data packet too short for its time stamp (length %d), dropped\n",
                         id, length);
            } else {
                // The first four payload bytes are a little-endian signed time stamp: 10 27 00 00
                // gives 10000.
                int32_t stamp = static_cast<int32_t>(payload[0] | (payload[1] << 8) | (payload[2] << 16) |
                                                     (static_cast<uint32_t>(payload[3]) << 24));
                c->time_stamp = stamp;
                c->kind_counter = stamp;
                if (c->data_handler)
                    c->data_handler(sv, id, reinterpret_cast<char *>(p), total);
            }
            // Any handler above may delete the client or swap its buffer, so both are checked
            // again before decoding and again after it.
            c = e_sv_client(sv, id);
            if (!c || reinterpret_cast<unsigned char *>(c->input) != buf)
                return 1;
            // Decoding sees the length field and the length bytes that follow, without the pad
            // byte.
            e_sv_decode(sv, id, p, length + 2);
            c = e_sv_client(sv, id);
            if (!c || reinterpret_cast<unsigned char *>(c->input) != buf)
                return 1;
        }
        at += total;
    }
    if (at > 0) {
        // The unfinished packet moves to the front of the buffer, and the text stays
        // NUL-terminated.
        memmove(buf, buf + at, static_cast<size_t>(have - at));
        c->input_length = have - at;
        c->input[c->input_length] = '\0';
    }
    return 1;
}
