// Direct access to one device client over HTTP: the AVT adapter's status, reset and
// reflash, raw packets and commands to the expansion boards, bus requests, the raw proxy
// and the expansion terminal, and the replay of a packet log.
//
// These are service tools without any login: whoever reaches port 2345 can send any
// bytes to any board. What a peer hands over is still bounded: packets to what the
// channel carries, command texts to what is ever sent, files to the directory "/hd".
#include "vbus/sv_http.h"
#include "vbus/sv_http_test.h"
#include "vbus/filter.h"
#include "vbus/sv_avt.h"
#include "vbus/sv_expmod2.h"

#include "vesk/e_beneath.h"
#include "vesk/e_rel.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

// Control ports of a board kept for its own modules: they fail severely without a port,
// so a peer's command never takes the last of them.
enum { E_SV_EXPMOD2_PORT_RESERVE = 16 };

// Files a peer names ("FlashFile", "LogFile") are plain files in this directory.
#define E_SV_ACCESS_DIR "/hd"

static const e_Relation *request_of(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    return c ? c->settings : nullptr;
}

// The device client of the request, -1 when none.
static int device_of(e_Server *sv, int id)
{
    const e_Relation *req = request_of(sv, id);
    const char *name = e_rel_value(req, "connector");
    // The lowercase "connector" key is tried first; "Connector" is used when the first is missing
    // or names no client.
    int dev = name ? e_sv_find_client(sv, name) : -1;
    if (dev < 0 && (name = e_rel_value(req, "Connector")))
        dev = e_sv_find_client(sv, name);
    // A found index whose slot holds no client also counts as none, so every caller may use the
    // returned client at once.
    return dev >= 0 && e_sv_client(sv, dev) ? dev : -1;
}

// Every route here answers an unknown device with the same 404 text.
static int no_device(e_Server *sv, int id) { return e_sv_http_error(sv, id, 404, "No such device"); }

// A null client or connector counts as not VBus; otherwise the connector name must begin with
// "VBus_".
static bool is_vbus(const e_Client *c) { return c && c->connector && strncmp(c->connector, "VBus_", 5) == 0; }

// A plain file inside the access directory, opened through the one confined open.
static FILE *open_confined(const char *path, const char *mode, int flags)
{
    // A null or empty name is refused before any open.
    if (!path || !*path)
        return nullptr;
    // The caller's flags get close-on-exec added; the file is opened beneath the access directory,
    // never by the raw name.
    int fd = e_open_beneath(E_SV_ACCESS_DIR, path, flags | O_CLOEXEC, 0);
    struct stat st;
    // A failed fstat, or anything but a regular file (directory, device, fifo), is closed and
    // refused.
    if (fd >= 0 && (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        return nullptr;
    }
    FILE *f = fd >= 0 ? fdopen(fd, mode) : nullptr;
    // When fdopen fails, the descriptor is closed here because no FILE owns it yet.
    if (!f && fd >= 0)
        close(fd);
    return f;
}

// ---- avtinfo, reset ----

extern "C" int e_sv_http_avtinfo(e_Server *sv, int id)
{
    int dev = device_of(sv, id);
    // Status is given only for a VBus client that has AVT state; any other client gets the 404.
    sv_avt_state *st = dev >= 0 && is_vbus(e_sv_client(sv, dev)) ? sv_avt_state_of(sv, dev) : nullptr;
    if (!st)
        return no_device(sv, id);
    const char *mode = sv_avt_status_text(sv, dev);
    e_sv_http_header(sv, id, 200, "OK", "text/plain\r\n");
    // The firmware byte prints as two nibbles; for example, 0x23 prints "Firmware version 2.3".
    e_sv_printf(sv, id, "Firmware version %c.%c\nMode: %s\n", '0' + ((st->firmware >> 4) & 0xF),
                '0' + (st->firmware & 0xF), mode ? mode : "Unknown!");
    // The answer is complete, so this HTTP client is marked for deletion.
    e_sv_mark_deleting(sv, id, 1);
    return 0;
}

extern "C" int e_sv_http_avtreset(e_Server *sv, int id)
{
    int dev = device_of(sv, id);
    if (dev < 0)
        return no_device(sv, id);
    // The reset answers 0 when the adapter took it and -1 when it could not be asked.
    if (sv_avt_reset(sv, dev) == 0)
        return e_sv_http_ok(sv, id, "Vehicle Bus Reset OK\r\n");
    return e_sv_http_error(sv, id, 404, "Vehicle Bus Reset FAILED");
}

// ---- raw bytes ----

extern "C" int e_sv_http_vbusrequest(e_Server *sv, int id)
{
    int dev = device_of(sv, id);
    if (dev < 0)
        return no_device(sv, id);
    int len = 0;
    // The value comes with its length, so the request may carry NUL bytes and still be sent whole.
    const char *bytes = e_rel_sized_value(request_of(sv, id), "Request", &len);
    if (!bytes)
        return e_sv_http_error(sv, id, 404, "No Request");
    e_Client *d = e_sv_client(sv, dev);
    // A device without a request sender answers 500 rather than 404.
    if (!d->request_sender)
        return e_sv_http_error(sv, id, 500, "Internal Server Error");
    // The bytes are copied so the sender gets a writable buffer of its own; a zero length gives an
    // empty copy.
    std::string copy(bytes, static_cast<size_t>(len));
    if (d->request_sender(sv, dev, copy.data(), len))
        return e_sv_http_ok(sv, id, "OK\r\n");
    return e_sv_http_error(sv, id, 404, "Error during vbusrequest");
}

extern "C" int e_sv_http_sendpacket(e_Server *sv, int id)
{
    int dev = device_of(sv, id);
    if (dev < 0)
        return no_device(sv, id);
    int len = 0;
    const char *bytes = e_rel_sized_value(request_of(sv, id), "Packet", &len);
    if (!bytes)
        return e_sv_http_error(sv, id, 404, "No Request");
    std::string copy(bytes, static_cast<size_t>(len));
    // The bytes go to the device unframed, unlike expmodpacket, which wraps them in a header.
    if (e_sv_write(sv, dev, copy.data(), len))
        return e_sv_http_ok(sv, id, "OK\r\n");
    return e_sv_http_error(sv, id, 404, "Error during sendpacket");
}

// One expansion-board packet: length (bytes + 2), port, bytes, a pad byte to even length.
static std::vector<unsigned char> expmod_packet(unsigned port, const char *bytes, int len)
{
    // For example, 3 bytes on port 0xFF00 give 8 bytes: 05 00 00 FF, the 3 bytes, and one zero
    // pad. Both the length and the port are written low byte first.
    size_t n = static_cast<size_t>(len);
    std::vector<unsigned char> p(4 + n + (n % 2), 0);
    unsigned total = static_cast<unsigned>(len) + 2;
    p[0] = static_cast<unsigned char>(total & 0xFF);
    p[1] = static_cast<unsigned char>(total >> 8);
    p[2] = static_cast<unsigned char>(port & 0xFF);
    p[3] = static_cast<unsigned char>(port >> 8);
    if (n)
        memcpy(p.data() + 4, bytes, n);
    return p;
}

// Whether n peer bytes fit one packet of the channel: head, bytes and pad.
static bool packet_fits(long n) { return n >= 0 && n + 4 + (n & 1) <= E_SV_EXPMOD_PACKET_MAX; }

extern "C" int e_sv_http_expmodpacket(e_Server *sv, int id)
{
    int dev = device_of(sv, id);
    if (dev < 0)
        return no_device(sv, id);
    int len = 0;
    const char *bytes = e_rel_sized_value(request_of(sv, id), "Packet", &len);
    if (!bytes)
        return e_sv_http_error(sv, id, 404, "No Request");
    // The size check comes before building, so no packet over E_SV_EXPMOD_PACKET_MAX is written; a
    // negative length is refused here too.
    if (!packet_fits(len))
        return e_sv_http_error(sv, id, 404, "Error during expmodpacket");
    std::vector<unsigned char> p = expmod_packet(0xFF00, bytes, len);
    if (e_sv_write(sv, dev, p.data(), static_cast<int>(p.size())))
        return e_sv_http_ok(sv, id, "OK\r\n");
    return e_sv_http_error(sv, id, 404, "Error during expmodpacket");
}

// ---- expansion commands ----

struct PortWait {
    // The device client that the command was sent to.
    int dev;
    // The control port the answer comes back on; -1 once the answer is taken.
    int port;
    // The requested clock state; only dravonclock sets it.
    int clock;
};

// Besides deleting, this function's address tags a client's kind record as a PortWait.
static void free_wait(void *p) { delete static_cast<PortWait *>(p); }

// The record is read as a PortWait only when its deleter is free_wait, so a record of another kind
// is never misread.
static PortWait *wait_of(e_Client *c) { return c && c->kind_free == free_wait ? static_cast<PortWait *>(c->kind_record) : nullptr; }

// Cancelling happens only when asked, while the port is still pending and the device client still
// exists.
static void drop_wait(e_Client *c, bool cancel, e_Server *sv)
{
    PortWait *w = wait_of(c);
    if (!w)
        return;
    // A command that nobody waits for any more would hold its port for ever.
    if (cancel && w->port >= 0 && e_sv_client(sv, w->dev))
        sv_expmod2_cancel_request(sv, w->dev, w->port);
    delete w;
    c->kind_record = nullptr;
    // Both fields are cleared so a later call finds no record and does nothing.
    c->kind_free = nullptr;
}

// The claimed array holds four port bits per element; port i is free when bit i%4 of claimed[i/4]
// is clear. For example, port 6 is bit 2 of claimed[1].
static int free_ports(e_Expmod2Channel *ch)
{
    int n = 0;
    for (int i = 0; i < EXPMOD2_PORTS; i++)
        if (!((ch->claimed[i / 4] >> (i % 4)) & 1u))
            n++;
    return n;
}

extern "C" int e_sv_http_expmod2packet(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    // State 0 sends the commands and answers the head; state 1 polls until the kept port is
    // answered; any other state drops the wait.
    switch (c->handler_state) {
    case 0: {
        int dev = device_of(sv, id);
        if (dev < 0)
            return no_device(sv, id);
        const e_Relation *req = c->settings;
        std::vector<std::string> texts;
        // Every "Packet" value is kept in request order, duplicates included.
        for (int i = 0; req && i < req->count; i++)
            if (strcmp(e_rel_idx_name(req, i), "Packet") == 0)
                texts.emplace_back(e_rel_idx_value(req, i));
        if (texts.empty())
            return e_sv_http_error(sv, id, 404, "No Request");
        e_Expmod2Channel *ch = sv_expmod2_channel(sv, dev);
        if (!ch)
            return no_device(sv, id);
        // All checks run before the first send, so a refused request sends nothing.
        for (const std::string &t : texts)
            if (t.size() > E_SV_EXPMOD2_TEXT_MAX)
                return e_sv_http_error(sv, id, 404, "Command longer than %d characters", E_SV_EXPMOD2_TEXT_MAX);
        // For example, 3 commands need at least 3 + 16 = 19 free ports.
        if (free_ports(ch) < static_cast<int>(texts.size()) + E_SV_EXPMOD2_PORT_RESERVE)
            return e_sv_http_error(sv, id, 404, "No free control port");
        bool detached = e_rel_value(req, "Detached") != nullptr;
        int port = -1;
        for (const std::string &t : texts) {
            // Every command but the one answered here is left to run on its own.
            bool last = &t == &texts.back();
            int p = sv_expmod2_send_command(sv, dev, detached || !last ? EXPMOD2_DETACHED : 0, t.c_str());
            // A zero return leaves port as it was, so port holds the last nonzero result; if every
            // send returns zero, port stays -1 and a 404 follows.
            if (p)
                port = p;
        }
        if (port < 0)
            return e_sv_http_error(sv, id, 404, "No free control port");
        e_sv_http_header(sv, id, 200, "OK", "text/plain");
        e_sv_printf(sv, id, "\r\nPort: 0x%04x\r\nRequest: %s\r\n\r\n", port, texts.back().c_str());
        // A detached request gets no wait: the answer ends after the port line.
        if (detached) {
            e_sv_printf(sv, id, "Detached\r\n");
            e_sv_mark_deleting(sv, id, 1);
            return 0;
        }
        // The wait lives in the client's kind record, and the next call lands in state 1.
        c->kind_record = new PortWait{dev, port, 0};
        c->kind_free = free_wait;
        c->handler_state = 1;
        return 0;
    }
    case 1: {
        PortWait *w = wait_of(c);
        // When the device or the record is gone, no cancel is tried and the connection is closed.
        if (!w || !e_sv_client(sv, w->dev)) {
            drop_wait(c, false, sv);
            c->handler_state = 0;
            e_sv_mark_deleting(sv, id, 1);
            return 0;
        }
        // Returning 0 leaves the state unchanged, so the handler polls again on its next call.
        if (!sv_expmod2_request_done(sv, w->dev, w->port))
            return 0;
        // The taken response is printed as "q[i]: name => value" lines and freed here.
        e_Relation *r = sv_expmod2_take_response(sv, w->dev, w->port);
        for (int i = 0; r && i < r->count; i++)
            e_sv_printf(sv, id, "q[%d]: %s => %s\n", i, e_rel_idx_name(r, i), e_rel_idx_value(r, i));
        e_rel_free(r);
        // The answered port is marked -1 before the record goes, so no cancel can reach it.
        w->port = -1;
        drop_wait(c, false, sv);
        c->handler_state = 0;
        e_sv_mark_deleting(sv, id, 1);
        return 0;
    }
    // Any other state drops the wait, cancelling a command still pending on a live device, and
    // resets to state 0 without writing.
    default:
        drop_wait(c, true, sv);
        c->handler_state = 0;
        return 0;
    }
}

extern "C" int e_sv_http_dravonclock(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    switch (c->handler_state) {
    case 0: {
        int dev = device_of(sv, id);
        e_Expmod2Channel *ch = dev >= 0 ? sv_expmod2_channel(sv, dev) : nullptr;
        if (!ch)
            return no_device(sv, id);
        // With "<=", at least the reserve plus one port must be free for the single command.
        if (free_ports(ch) <= E_SV_EXPMOD2_PORT_RESERVE)
            return e_sv_http_error(sv, id, 404, "No free control port");
        int clock = 0;
        // A missing "Clock" leaves 0 and turns the clock OFF; any nonzero value turns it ON.
        e_rel_int_value(c->settings, "Clock", &clock);
        int port = sv_expmod2_send_commandf(sv, dev, 0, "SET LUN=MDINTF DRAVON_CLOCK=%s", clock ? "ON" : "OFF");
        // A zero port means the command found no port.
        if (!port)
            return e_sv_http_error(sv, id, 404, "No free control port");
        c->kind_record = new PortWait{dev, port, clock};
        c->kind_free = free_wait;
        // The head goes out now; the body follows in state 1 once the board answers.
        e_sv_http_header(sv, id, 200, "OK", "text/plain");
        c->handler_state = 1;
        return 0;
    }
    case 1: {
        PortWait *w = wait_of(c);
        if (!w || !e_sv_client(sv, w->dev)) {
            drop_wait(c, false, sv);
            c->handler_state = 0;
            e_sv_mark_deleting(sv, id, 1);
            return 0;
        }
        if (!sv_expmod2_request_done(sv, w->dev, w->port))
            return 0;
        // The board's response is discarded; the text reports the requested state, taken from
        // w->clock.
        e_rel_free(sv_expmod2_take_response(sv, w->dev, w->port));
        e_sv_printf(sv, id, "\r\nDravon clock %s\n", w->clock ? "on" : "off");
        w->port = -1;
        drop_wait(c, false, sv);
        c->handler_state = 0;
        e_sv_mark_deleting(sv, id, 1);
        return 0;
    }
    default:
        drop_wait(c, true, sv);
        c->handler_state = 0;
        return 0;
    }
}

extern "C" int e_sv_http_expmod2requestdebug(e_Server *sv, int id)
{
    int dev = device_of(sv, id);
    if (dev < 0)
        return no_device(sv, id);
    e_sv_http_header(sv, id, 200, "OK", "text/plain");
    e_sv_printf(sv, id, "\r\n");
    // The device's pending expansion requests are written into this client's answer.
    sv_expmod2_dump_requests(sv, id, dev);
    e_sv_mark_deleting(sv, id, 1);
    return 0;
}

// ---- proxy and terminal ----

static int proxy_decoder(e_Server *sv, int, e_SourceRef *, int owner, e_Filter *, unsigned char *packet, int length)
{
    e_Client *o = e_sv_client(sv, owner);
    // A missing owner or a negative length drops the packet.
    if (!o || length < 0)
        return 0;
    // The owner's kind_link holds the device client, as set by attach_proxy.
    e_Client *dev = e_sv_client(sv, o->kind_link);
    e_sv_write_queued(sv, owner, packet, length);
    // Odd-length packets from a non-VBus device get one zero pad byte, matching the even length
    // expmod_packet produces; for example, 5 bytes go out as 6.
    if (length % 2 && !is_vbus(dev)) {
        unsigned char pad = 0;
        e_sv_write_queued(sv, owner, &pad, 1);
    }
    return 1;
}

static int terminal_decoder(e_Server *sv, int, e_SourceRef *, int owner, e_Filter *, unsigned char *packet, int length)
{
    // A packet shorter than its 4-byte length and port head is dropped.
    if (!e_sv_client(sv, owner) || length < 4)
        return 0;
    const char *text = reinterpret_cast<const char *>(packet + 4);
    int n = length - 4;
    e_sv_write_queued(sv, owner, text, n);
    e_sv_write_queued(sv, owner, "\r\n", 2);
    // A reply line starting "ERRNO=" is followed by a new "* " prompt, the same prompt the
    // terminal opens with; n > 5 guarantees the six compared bytes exist.
    if (n > 5 && memcmp(text, "ERRNO=", 6) == 0)
        e_sv_write_queued(sv, owner, "\r\n* ", 4);
    // Each reply is flushed at once so the peer sees it without waiting for more.
    e_sv_flush(sv, owner);
    return 1;
}

static int proxy_reader(e_Server *sv, int id, char *, int)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 1;
    // Every byte from the peer goes raw to the linked device; a failed write closes the proxy.
    if (c->input_length > 0 && !e_sv_write(sv, c->kind_link, c->input, c->input_length))
        e_sv_mark_deleting(sv, id, 1);
    // The input is emptied whether or not it was written, so no byte is forwarded twice.
    c->input_length = 0;
    c->input[0] = '\0';
    return 1;
}

static int terminal_reader(e_Server *sv, int id, char *, int)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 1;
    int start = 0;
    // Each complete line, with its newline, becomes one packet on port 0xFFFD. For example, "ls\n"
    // has len 3 and gives an 8-byte packet.
    for (int i = 0; i < c->input_length; i++) {
        if (c->input[i] != '\n')
            continue;
        int len = i + 1 - start;
        std::vector<unsigned char> p = expmod_packet(0xFFFD, c->input + start, len);
        // An oversize line or a failed write ends the session and discards all buffered input.
        if (!packet_fits(len) || !e_sv_write(sv, c->kind_link, p.data(), static_cast<int>(p.size()))) {
            e_sv_mark_deleting(sv, id, 1);
            c->input_length = 0;
            c->input[0] = '\0';
            return 1;
        }
        // The device is flushed after each line so commands reach the board one by one.
        e_sv_flush(sv, c->kind_link);
        start = i + 1;
    }
    int left = c->input_length - start;
    // A line that can never fit one packet is not kept waiting for its end.
    if (!packet_fits(left + 1)) {
        e_sv_mark_deleting(sv, id, 1);
        left = 0;
    }
    // memmove is used because the kept tail and the buffer start overlap.
    memmove(c->input, c->input + start, static_cast<size_t>(left));
    c->input_length = left;
    c->input[left] = '\0';
    return 1;
}

static int attach_proxy(e_Server *sv, int id, int dev, const char *description, const char *mask, const char *value,
                        unsigned port, e_sv_decoder_fn decoder, e_sv_reader_fn reader)
{
    // The filter is appended for this HTTP client; the named arguments end with a typed null
    // pointer.
    e_Filter *f = e_sv_append_filter(sv, id, nullptr, "description", description, "mask", mask, "value", value,
                                     static_cast<const char *>(nullptr));
    if (!f)
        return 0;
    // The source is bound to the device client and the given port.
    f->source.connector = static_cast<uint16_t>(dev);
    f->source.interface = static_cast<uint16_t>(port);
    // The mask and value bytes pick the port out of the packet; the source's own
    // interface is left unmasked, so every packet of the device reaches the filter.
    f->interface_mask = 0;
    f->decoder = decoder;
    f->active = 1;
    // The chains are rebuilt so the new filter takes effect.
    e_sv_rebuild_filter_chains(sv);
    // From here the HTTP client's input goes to the reader, and kind_link ties both the reader and
    // the decoder to the device.
    e_Client *c = e_sv_client(sv, id);
    c->reader = reader;
    c->exceptor = e_sv_delete_exceptor;
    c->kind_link = dev;
    return 1;
}

extern "C" int e_sv_http_deviceproxy(e_Server *sv, int id)
{
    int dev = device_of(sv, id);
    if (dev < 0)
        return no_device(sv, id);
    // An all-zero mask and value pass every packet, so the proxy sees all device traffic.
    if (!attach_proxy(sv, id, dev, "Device Proxy", "0x0000", "0x0000", 0, proxy_decoder, proxy_reader))
        return e_sv_http_error(sv, id, 500, "Couldn't set up filter");
    e_sv_http_header(sv, id, 200, "OK", "text/plain\r\n");
    return 0;
}

extern "C" int e_sv_http_expmod(e_Server *sv, int id)
{
    int dev = device_of(sv, id);
    if (dev < 0)
        return no_device(sv, id);
    // The value selects port 0xFFFD, written low byte first as in expmod_packet, which is the port
    // terminal_reader sends lines on.
    if (!attach_proxy(sv, id, dev, "expmod terminal", "0x0000FFFF", "0x0000FDFF", 0xFFFD, terminal_decoder,
                      terminal_reader))
        return e_sv_http_error(sv, id, 500, "Couldn't set up filter");
    e_sv_http_header(sv, id, 200, "OK", "text/plain");
    // The first "* " prompt is sent before any board output.
    e_sv_printf(sv, id, "\r\n* ");
    return 0;
}

// ---- AVT reflash ----

extern "C" int e_sv_http_avtreflash(e_Server *sv, int id)
{
    int dev = device_of(sv, id);
    if (dev < 0)
        return no_device(sv, id);
    const e_Relation *req = request_of(sv, id);
    const char *path = e_rel_value(req, "FlashFile");
    const char *dbg = e_rel_value(req, "Debug");
    const char *verbose = e_rel_value(req, "Verbose");
    const char *really = e_rel_value(req, "ReallyReflash");
    const char *connector = e_rel_value(req, "Connector");
    e_Client *c = e_sv_client(sv, id);
    e_Client *d = e_sv_client(sv, dev);
    // The head and page top are flushed at once so progress lines reach the peer while the reflash
    // runs.
    e_sv_http_header(sv, id, 200, "OK", "text/html\r\n");
    e_sv_printf(sv, id,
                "<html><head><title>Vesk QXHLB Reflash</title></head><body bgcolor=\"#FFFFFF\" text=\"#000000\">"
                "<font face=\"arial,helvetica,swiss\">\n<h2>Vesk QXHLB Reflash</h2>\n");
    e_sv_flush(sv, id);
    // The path is shown HTML-escaped; a missing path shows as empty.
    char *esc_path = e_sv_http_html_escape(path ? path : "");
    // Only a plain file inside "/hd" is read, and only such a file is removed afterwards.
    FILE *file = open_confined(path, "r", O_RDONLY);
    if (!file) {
        // Any refusal by open_confined (missing, outside "/hd", not a regular file) reports the
        // same not-found line.
        e_sv_printf(sv, id, "QXHLB reflash failed: File `%s' not found<br>\r\n", esc_path ? esc_path : "");
    } else {
        // The log writes to a duplicate of the peer's own descriptor, so reflash output streams to
        // the peer, and fclose closes only the duplicate.
        int logfd = c->fd >= 0 ? dup(c->fd) : -1;
        FILE *log = logfd >= 0 ? fdopen(logfd, "a") : nullptr;
        if (!log && logfd >= 0)
            close(logfd);
        e_sv_printf(sv, id, "<pre>\nChecking flash file integrity...\n");
        e_sv_flush(sv, id);
        // The first pass reads and verifies without conversing with the adapter; its return value
        // is the reference for the real pass.
        sv_avt_reflash_job job{};
        job.path = path;
        job.debug = dbg && strcmp(dbg, "1") == 0;
        job.verbose = !(verbose && strcmp(verbose, "0") == 0);
        job.file = file;
        job.log = log;
        job.fd = d->fd;
        job.converse = 0;
        job.verify = 1;
        int checked = sv_avt_reflash(&job);
        bool ok = false;
        // A zero result from the check skips the reflash, and failure is reported.
        if (checked) {
            if (log)
                fflush(log);
            e_sv_printf(sv, id, "\nNow doing reflash...\n");
            e_sv_flush(sv, id);
            // The file is rewound so the real pass reads it from the start.
            rewind(file);
            sv_avt_reflash_job w{};
            w.path = path;
            w.debug = job.debug;
            w.verbose = job.verbose;
            w.file = file;
            w.log = log;
            w.fd = d->fd;
            w.converse = 1;
            w.erase = 1;
            w.write = 1;
            w.verify = 1;
            // Unless "ReallyReflash" is exactly "Yes", the pass runs in scratch mode.
            w.scratch = !(really && strcmp(really, "Yes") == 0);
            // Success requires the real pass to return the same value as the check pass.
            ok = sv_avt_reflash(&w) == checked;
        }
        if (log)
            fclose(log);
        fclose(file);
        // The escaped connector is copied before freeing; "%.32s" keeps at most 32 characters in
        // each link.
        char *esc_conn = e_sv_http_html_escape(connector ? connector : "");
        std::string conn = esc_conn ? esc_conn : "";
        free(esc_conn);
        e_sv_printf(sv, id, "</pre>\n%s", ok ? "<br>QXHLB reflash succeeded<br>\r\n" : "<br>QXHLB reflash failed<br>\r\n");
        e_sv_printf(sv, id, "<a href=\"/reset?Connector=%.32s\">Reset QXHLB</a>\r\n", conn.c_str());
        e_sv_printf(sv, id, "<a href=\"/avtinfo?Connector=%.32s\">Check current QXHLB status</a>\r\n\r\n", conn.c_str());
        // The file is removed only when it is the plain file that was read.
        e_unlink_beneath(E_SV_ACCESS_DIR, path);
    }
    // The escaped path is freed on both branches.
    free(esc_path);
    e_sv_printf(sv, id, "</font></body></html>\r\n");
    e_sv_mark_deleting(sv, id, 1);
    return 0;
}

// ---- packet replay ----

struct Replay {
    // The number of calls between two replayed lines, at least 1.
    int interval;
    // Calls left before the next line is read.
    int countdown;
    int dev;
    // An open log file owned by the record and closed by free_replay.
    FILE *file;
};

// A null record is accepted, so done() may run when there is no record.
static void free_replay(void *p)
{
    Replay *r = static_cast<Replay *>(p);
    if (r && r->file)
        fclose(r->file);
    delete r;
}

// Returns 0 to 15 for a hex digit in either case, or -1 otherwise.
static int hexval(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// Only lines starting with "RX " that contain a colon are parsed; text points at the colon. Hex
// pairs after it are read, spaces are skipped, and reading stops at the first other character. An
// odd last digit is dropped, and bytes past max are skipped without counting. For example, "RX a:
// 0a 1B c" gives 0x0a and 0x1b and returns 2.
extern "C" int e_sv_packetplay_line(const char *line, unsigned char *bytes, int max, const char **text)
{
    if (!line || strncmp(line, "RX ", 3) != 0)
        return -1;
    const char *colon = strchr(line, ':');
    if (!colon)
        return -1;
    if (text)
        *text = colon;
    int n = 0, half = -1;
    for (const char *p = colon + 1; *p; p++) {
        if (*p == ' ')
            continue;
        int v = hexval(*p);
        if (v < 0)
            break;
        if (half < 0) {
            half = v;
        } else {
            if (n < max)
                bytes[n++] = static_cast<unsigned char>(half << 4 | v);
            half = -1;
        }
    }
    return n;
}

extern "C" int e_sv_http_packetplay(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    c->handler_budget = 1;
    // The record is used only when the deleter tags it as a Replay.
    Replay *r = c->kind_free == free_replay ? static_cast<Replay *>(c->kind_record) : nullptr;
    // done() frees the record and its file, clears the tag and returns the handler to state 0.
    auto done = [&] {
        free_replay(r);
        c->kind_record = nullptr;
        c->kind_free = nullptr;
        c->handler_state = 0;
    };
    switch (c->handler_state) {
    case 0: {
        const e_Relation *req = c->settings;
        double seconds = 0;
        const char *iv = e_rel_value(req, "Interval");
        if (iv) {
            char *end = nullptr;
            seconds = strtod(iv, &end);
            // A day between lines is as slow as a replay gets; beyond is a mistake.
            if (end == iv || !isfinite(seconds) || seconds < 0 || seconds > 86400)
                return e_sv_http_error(sv, id, 404, "Bad Interval");
        }
        // For example, an interval of 0.2 gives 5 and 86400 gives 2160000; a missing interval
        // gives 0, which is raised to 1.
        int interval = static_cast<int>(seconds * 25);
        // Countdown starts at 1, so the first line is read on the second call of state 1.
        r = new Replay{interval < 1 ? 1 : interval, 1, -1, nullptr};
        int dev = device_of(sv, id);
        r->dev = dev;
        e_sv_setup_filters(sv, id, c->settings);
        r->file = open_confined(e_rel_value(req, "LogFile"), "r", O_RDONLY);
        // A missing, refused or unopenable file answers 404 and closes the client.
        if (!r->file) {
            delete r;
            e_sv_http_header(sv, id, 404, "No Log File", "text/plain\r\n");
            e_sv_printf(sv, id, "No Log File Specified\r\n");
            e_sv_mark_deleting(sv, id, 1);
            return 0;
        }
        c->kind_record = r;
        c->kind_free = free_replay;
        e_sv_http_header(sv, id, 200, "OK", "text/plain\r\n");
        c->handler_state = 1;
        return 0;
    }
    case 1: {
        if (!r) {
            done();
            return 0;
        }
        // After each line the countdown restarts at interval, so a line is read every interval + 1
        // calls; for example, interval 5 reads on every sixth call.
        if (r->countdown-- > 0)
            return 0;
        r->countdown = r->interval;
        // A line longer than 1023 bytes is read in pieces, each piece parsed as its own line.
        char line[1024];
        // End of file ends the replay and closes the client.
        if (!fgets(line, sizeof line, r->file)) {
            done();
            e_sv_mark_deleting(sv, id, 1);
            return 0;
        }
        line[strcspn(line, "\r\n")] = '\0';
        unsigned char bytes[512];
        const char *text = nullptr;
        int n = e_sv_packetplay_line(line, bytes, sizeof bytes, &text);
        // Non-"RX" lines are skipped without output; at most 512 bytes are taken per line.
        if (n < 0)
            return 0;
        e_sv_printf(sv, id, "TX (client %d): %s\r\n=> ", r->dev, text);
        for (int i = 0; i < n; i++)
            e_sv_printf(sv, id, "%02x", bytes[i]);
        e_sv_printf(sv, id, "\r\n");
        e_Client *d = e_sv_client(sv, r->dev);
        // The bytes are sent only when the device client exists and has a request sender; the echo
        // is written either way.
        if (d && d->request_sender)
            d->request_sender(sv, r->dev, reinterpret_cast<const char *>(bytes), n);
        return 0;
    }
    default:
        done();
        return 0;
    }
}
