// Vehicle-bus adapter clients. The adapter's stream is cut into messages by their first
// byte; bus messages go to the filters from their payload offset, the rest tell us the
// adapter's state (interface, firmware, time stamps, errors, acknowledgements).
#include "vbus/sv_avt.h"

#include "vbus/e_can.h"
#include "vbus/filter.h"
#include "vbus/sv_app.h"
#include "vbus/sv_legacy.h"
#include "vbus/sv_perf.h"
#include "vesk/e_rel.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <initializer_list>

namespace {

// Each entry ties a filter's interface name to the code the adapter reports for that interface and
// to the select byte that switch_command puts after 0xE1. The codes are the same numbers as the
// interface entries of kStatus, so sv_avt_parse_message can store a status code straight into
// src_iface.
struct Interface {
    const char *name;
    int code;
    unsigned char select;
};

// Lookups scan this table in order and compare exactly, so names are case-sensitive. sv_avt_setup
// registers every entry with the server for each adapter client.
constexpr Interface kInterfaces[] = {
    {"VPW", 7, 0x33}, {"CCD", 13, 0x55}, {"CAN", 16, 0x99}, {"ISO9141", 11, 0xAA},
    {"UART", 14, 0xBB}, {"PWM", 6, 0xCC}, {"KWP", 15, 0xDD},
};

// These copies of the table's codes are compared against src_iface and against filter interface
// codes.
constexpr int kVpw = 7, kCan = 16, kPwm = 6, kIso = 11;

// A code and its log text. Lookups return the first entry whose code matches.
struct Text {
    int code;
    const char *text;
};

// Status texts, found by the interface code the adapter last reported. Codes 6 to 16 coincide with
// the interface codes in kInterfaces.
constexpr Text kStatus[] = {
    {1, "Command Acknowledged"},
    {2, "SCC initializations complete"},
    {3, "HBCC initializations complete"},
    {4, "Firmware version number follows"},
    {5, "VPW operation (Harris HIP7030A0)"},
    {6, "PWM operation (Motorola)"},
    {7, "VPW operation (Motorola)"},
    {8, "DLCS initializations complete"},
    {9, "VPW auto transmit mode (Harris)"},
    {10, "VPW operation (Harris HIP7010)"},
    {11, "ISO 9141-2 operations"},
    {12, "FIFOs reset"},
    {13, "CCD operations"},
    {14, "GM's 8192 UART operations"},
    {15, "KeyWord Protocol 2000 operations"},
    {16, "CAN operations"},
    {17, "CAN device reset completed"},
    {18, "Board idle"},
    {42, "FLASH Block is empty"},
    {43, "FLASH Block has been erased. Flash status follows"},
    {44, "FLASH load (restricted) program running"},
    {45, "FLASH load (regular) program running"},
};

// Error texts, looked up by the second byte of an adapter error message (a header whose high
// nibble is 2).
constexpr Text kErrors[] = {
    {1, "HBCC: initialization error response not = 01"},
    {2, "HBCC: No message received OK flag, from loopback test"},
    {3, "HBCC: No message transmitted OK flag, from loopback test"},
    {4, "HBCC: Test message byte #1 error, from loopback test"},
    {5, "HBCC: Test message byte #3 error, from loopback test"},
    {6, "HBCC: No IRQ detected"},
    {8, "HBCC: IR1 error, IR1 byte follows"},
    {9, "HBCC: IR2 error, IR2 byte follows"},
    {10, "HBCC: IR3 error, IR3 byte follows"},
    {11, "No buffer available, error bits follow"},
    {13, "Transmit message too short"},
    {14, "Transmit message too long"},
    {15, "SCC: FIFO #1 overflow"},
    {16, "DLC: Initialization failure, no interrupt"},
    {17, "DLC: Initialization failure, status byte error"},
    {18, "DLC: Initialization failure, test byte #1 error"},
    {19, "DLC: Initialization failure, test byte #2 error"},
    {20, "DLC: Initialization failure, test byte #3 error"},
    {21, "DLC: Initialization failure, not `completion code only'"},
    {22, "DLC: Initialization failure, completion code incorrect"},
    {23, "DLC: Receive FIFO overflow"},
    {24, "DLC: No buffers available"},
    {25, "VPW: short to ground detected (NETF bit)"},
    {26, "VPW: short to high detected"},
    {27, "DLC: Break received"},
    {33, "7010: Initialization failure"},
    {34, "7030: No receive buffers available"},
    {35, "7030: Error occurred in SENDEC interrupt service routine; SEDSR contents follow"},
    {36, "CAN: Error and status registers follow"},
    {37, "CAN: Message lost. Message object number follows"},
    {41, "Unexpected Interrupt"},
    {50, "Block mode abort"},
    {52, "Read command timeout. Header byte of offending command follows"},
    {65, "ISO mode error byte follows"},
    {66, "HBCC read register error. Byte count > $0D"},
    {67, "HBCC read RAM error. Byte count > $0D"},
    {69, "KWP mode error byte follows"},
    {70, "KWP: CARB initialization error, error byte follows"},
    {71, "KWP: 5-Baud initialization error, error byte follows"},
    {72, "KWP: Fast initialization error, error byte follows"},
    {80, "CCD: No receive buffers available"},
    {97, "TPU overflow on synch byte"},
};
// The count is pinned, so adding or removing an entry also means changing this number.
static_assert(std::size(kErrors) == 42);

// The CAN controller's set-up: message objects 1 (transmit) and 2/3 (receive standard and
// extended identifiers), masks open, options on.
constexpr unsigned char kCanDefaults[] = {
    0x73, 0x01, 0x00, 0x00, 0x75, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x77, 0x05, 0x0E, 0x01, 0x01, 0x08, 0x00, 0x00,
    0x73, 0x04, 0x0E, 0x01, 0x75, 0x03, 0x00, 0x00, 0x00, 0x00, 0x79, 0x05, 0x0F, 0x01, 0x10, 0x08, 0x00, 0x00,
    0x00, 0x00, 0x73, 0x04, 0x0F, 0x01, 0x72, 0x08, 0x01, 0x52, 0x09, 0x01, 0x53, 0x0A, 0x00, 0xC8,
};
// The block is copied byte for byte into the configuration, so its length has to stay exactly as
// written.
static_assert(sizeof kCanDefaults == 52);

// Returns an empty string for a missing client or name, so format strings never receive null.
const char *name_of(const e_Client *c) { return c && c->name ? c->name : ""; }
// Falls back to the client name, then to the empty string.
const char *connector_of(const e_Client *c) { return c && c->connector ? c->connector : name_of(c); }

// Only connectors whose names begin with "VBus_" are reset or configured by this code. Any other
// client makes sv_avt_reset return -1 and sv_avt_configure return 0.
bool is_avt_name(const e_Client *c) { return c && c->connector && strncmp(c->connector, "VBus_", 5) == 0; }

// Installed as the client's kind_free. Its address also tags the record: sv_avt_state_of trusts
// kind_record only when kind_free is this function.
void free_state(void *rec)
{
    auto *st = static_cast<sv_avt_state *>(rec);
    if (!st)
        return;
    vring_free(st->history);
    free(st);
}

// Reports server error type 4 to the application layer, which only logs when no application is
// built in.
void card_exception() { e_sv_app_server_error(4); }

// Uses the firmware byte from a status message with second byte 4. Values 16 to 34 select the
// shorter switch command and a 1000 sample clock.
bool firmware_1000(const sv_avt_state *st) { return st->firmware >= 16 && st->firmware <= 34; }

// A kind_counter of -1 means no stamp has been seen yet. The next sv_avt_time_stamp then takes its
// value without the regression check and starts time_stamp again at 0.
void restart_stamps(e_Client *c)
{
    c->kind_counter = -1;
    c->time_stamp = 0;
}

// Keeps only the newest SV_AVT_HISTORY bytes read, for the dump made when the stream ends. If the
// history were 256 bytes, already held 200, and 100 arrived, drop would be 44 and the 44 oldest
// bytes would be consumed first. A single read longer than the history keeps only its tail.
// history_held has to track the ring's fill, because drop is computed from it.
void remember(sv_avt_state *st, const char *bytes, int count)
{
    if (!st->history || count <= 0)
        return;
    if (count > SV_AVT_HISTORY) {
        bytes += count - SV_AVT_HISTORY;
        count = SV_AVT_HISTORY;
    }
    int drop = st->history_held + count - SV_AVT_HISTORY;
    if (drop > 0) {
        vring_consume(st->history, static_cast<size_t>(drop));
        st->history_held -= drop;
    }
    memcpy(st->history->write, bytes, static_cast<size_t>(count));
    vring_commit(st->history, static_cast<size_t>(count));
    st->history_held += count;
}

// fmt receives the connector and the held byte count. The hex dump starts at the ring's read
// position; it gets an empty string when there is no ring.
void log_history(e_Server *sv, const e_Client *c, const sv_avt_state *st, const char *fmt, const char *end)
{
    e_sv_logf(sv, fmt, connector_of(c), st->history_held);
    e_sv_log_hex(sv, "", st->history ? st->history->read : "", st->history_held, end);
}

// Length of the message, or 0 when incomplete; *need is the whole length when the bytes
// held already tell it (0 when they do not).
int frame(const sv_avt_state *st, int can, const unsigned char *m, int count, int *offset, int *need)
{
    *offset = -1;
    *need = 0;
    // Nothing can be judged from an empty buffer: the length is 0 and need stays 0.
    if (count < 1)
        return 0;
    // With time stamps on, two more bytes come before the payload. sv_avt_parse_message reads the
    // stamp from the two bytes at offset-3 and offset-2.
    const int base = st->time_stamps ? 4 : 2;
    // The header byte alone decides how the length is found.
    const unsigned h = m[0];
    int n = 0;
    // A long form: the second byte counts the bytes that follow. For example, 0x11 0x20 makes 34
    // bytes.
    if (h == 0x11) {
        if (count < 2)
            return 0;
        n = 2 + m[1];
        *offset = base + 1;
    } else if (h == 0x12) {
        if (count < 3)
            return 0;
        // The 16-bit big-endian form. For example, 0x12 0x01 0x00 makes 3 + 256 = 259 bytes.
        n = 3 + (m[1] << 8 | m[2]);
        *offset = base + 2;
    } else if (h <= 0x0F) {
        // The short form: the low nibble counts the bytes after the header. For example, 0x05
        // makes 6 bytes with the payload at base.
        n = 1 + (h & 0x0F);
        *offset = base;
    } else if (h == 0xF0) {
        for (int i = 0; i + 20 <= count; i++) {
            if ((m[i + 2] << 8 | m[i + 3]) != i)
                continue;
            bool all = true;
            for (int k = 0; k < 15 && all; k++)
                all = m[i + 4 + k] == 0xF0;
            if (all) {
                *need = i + 19;
                return i + 19;
            }
        }
        // No such pattern yet: incomplete, and need stays 0 because the length cannot be known.
        return 0;
    } else if (can && h >= 0x10 && h <= 0x1F) {
        // On CAN, the other 0x1X headers count h+1 bytes: 0x13 gives 20. The offset stays -1, and
        // sv_avt_message_length marks these headers for the malformed-packet log.
        n = static_cast<int>(h) + 1;
    } else {
        // Every other header is an adapter message of 1 + low nibble bytes with no payload. For
        // example, 0x92 is 3 bytes, handled only by sv_avt_parse_message.
        n = 1 + (h & 0x0F);
    }
    *need = n;
    // Once the header tells the length, need is set even when bytes are missing. The reader uses
    // it to tell whether the message could ever fit its buffer.
    return n <= count ? n : 0;
}

// Only ever clears *ok, so a chain of calls ends false if any write failed. Callers check ok
// before writes that depend on earlier ones.
void write_bytes(e_Server *sv, int id, const unsigned char *b, int n, bool *ok)
{
    if (!e_sv_write(sv, id, b, n))
        *ok = false;
}

// Logs the message and the whole input buffer, then resets the adapter and raises server error 4.
// Callers look the client up again afterwards.
void malformed(e_Server *sv, int id, const unsigned char *msg, int pos, int n, int shown)
{
    e_Client *c = e_sv_client(sv, id);
    e_sv_logf(sv, "%s: Malformed message (pos %d, len %d): ", connector_of(c), pos, n);
    e_sv_log_hex(sv, "[", msg, shown, "]\n");
    e_sv_logf(sv, "%s: BUFFER (length %d): ", connector_of(c), c->input_length);
    e_sv_log_hex(sv, "", c->input, c->input_length, "\n");
    sv_avt_reset(sv, id);
    card_exception();
}

} // namespace

// A null or unknown name gives SV_AVT_NO_INTERFACE.
extern "C" int sv_avt_interface_code(const char *name)
{
    if (!name)
        return SV_AVT_NO_INTERFACE;
    for (const Interface &i : kInterfaces)
        if (strcmp(i.name, name) == 0)
            return i.code;
    return SV_AVT_NO_INTERFACE;
}

// Null for a code not in the table; callers that log the result check for it.
extern "C" const char *sv_avt_interface_name(int code)
{
    for (const Interface &i : kInterfaces)
        if (i.code == code)
            return i.name;
    return nullptr;
}

// Never null, so an unknown code still logs a text.
extern "C" const char *sv_avt_error_text(int code)
{
    for (const Text &t : kErrors)
        if (t.code == code)
            return t.text;
    return "Undefined error message";
}

// Null when the code is not a status code.
extern "C" const char *sv_avt_status_code_text(int code)
{
    for (const Text &t : kStatus)
        if (t.code == code)
            return t.text;
    return nullptr;
}

// Null for a client of another kind, even if it has a kind_record.
extern "C" sv_avt_state *sv_avt_state_of(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    return c && c->kind_free == free_state ? static_cast<sv_avt_state *>(c->kind_record) : nullptr;
}

// The text comes from src_iface, which status messages set.
extern "C" const char *sv_avt_status_text(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c || !sv_avt_state_of(sv, id))
        return nullptr;
    return sv_avt_status_code_text(c->src_iface);
}

// Forgets the stamp history and the reported interface, so the adapter's next status message sets
// them again. Time stamps are taken as off until the adapter says otherwise. When may_shutdown is
// set, the reset bytes are written and 0 is returned whatever the write gave; otherwise the result
// of the legacy device stop is returned.
extern "C" int sv_avt_reset(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!is_avt_name(c))
        return -1;
    c->kind_counter = -1;
    c->time_stamp = 0;
    c->src_iface = SV_AVT_NO_INTERFACE;
    if (sv_avt_state *st = sv_avt_state_of(sv, id))
        st->time_stamps = 0;
    if (c->may_shutdown) {
        static const unsigned char reset[] = {0xF1, 0xA5};
        e_sv_write(sv, id, reset, 2);
        return 0;
    }
    return e_sv_legacy_device_stop(sv, id);
}

// A reset the adapter was given for good (no filters left, a refused set-up, a fresh
// start asked for): a reopen has nothing to tell it again.
static void forget_told(sv_avt_state *st)
{
    // Clears both records, so replay returns without writing anything.
    st->switched_to = SV_AVT_NO_INTERFACE;
    st->config_sent = 0;
}

// The command that switches the adapter to an interface, into s (room for 5 bytes); its
// length.
static int switch_command(const sv_avt_state *st, int iface, unsigned char *s)
{
    // A code missing from the table leaves the select byte at 0xFF. For example, CAN on firmware
    // outside 16 to 34 gives E1 99 52 3B 01, which is five bytes and the most s must hold;
    // firmware in that range gives four bytes.
    unsigned char select = 0xFF;
    for (const Interface &i : kInterfaces)
        if (i.code == iface)
            select = i.select;
    int n = 0;
    s[n++] = 0xE1;
    s[n++] = select;
    if (!firmware_1000(st)) {
        s[n++] = 0x52;
        s[n++] = 0x3B;
        s[n++] = 0x01;
    } else {
        s[n++] = 0x51;
        s[n++] = 0x18;
    }
    return n;
}

// The reset of a reopened descriptor put the adapter back to its power-on state: it gets
// the switch and the configuration it had again, or its filters would hear nothing.
static void replay(e_Server *sv, int id, sv_avt_state *st)
{
    // Sends the recorded switch first. The recorded configuration follows only if that write
    // succeeded. On any failure it returns before turning error reports back on or restarting the
    // stamps.
    e_Client *c = e_sv_client(sv, id);
    if (!c || (st->switched_to == SV_AVT_NO_INTERFACE && !st->config_sent))
        return;
    bool ok = true;
    if (st->switched_to != SV_AVT_NO_INTERFACE) {
        // The switch is rebuilt from switched_to and the current firmware, because
        // sv_avt_reconfigured clears the stored command after sending it.
        unsigned char s[SV_AVT_SWITCH_MAX];
        write_bytes(sv, id, s, switch_command(st, st->switched_to, s), &ok);
    }
    if (ok && st->config_sent && st->config_len > 0)
        write_bytes(sv, id, st->config, st->config_len, &ok);
    if (!ok)
        return;
    st->report_errors = 1;
    if ((c = e_sv_client(sv, id)))
        restart_stamps(c);
    e_sv_logf(sv, "%s: adapter switched to %s and configured again\n", connector_of(c),
              st->switched_to == SV_AVT_NO_INTERFACE ? "no interface" : sv_avt_interface_name(st->switched_to));
}

// One try at reopening a lost adapter; further tries come from the loop ticks.
static void reopen(e_Server *sv, int id, sv_avt_state *st)
{
    // reopens counts tries with no data in between, because the reader sets it back to 0 whenever
    // bytes arrive.
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return;
    // Out of tries: the descriptor is closed and reopen_wait is cleared, so reopen_clock makes no
    // further tries.
    if (st->reopens >= SV_AVT_REOPEN_TRIES) {
        e_sv_logf(sv, "%s: adapter lost, %d reopens gave no data\n", connector_of(c), st->reopens);
        e_sv_close_fd(sv, id);
        st->reopen_wait = 0;
        return;
    }
    st->reopens++;
    // After a successful reopen, the reset comes before replay, so the switch and configuration go
    // to an adapter in a known state.
    if (e_sv_try_reopen_connection(sv, id) == 1) {
        e_sv_logf(sv, "%s: adapter reopened (try %d of %d)\n", connector_of(c), st->reopens, SV_AVT_REOPEN_TRIES);
        st->reopen_wait = 0;
        sv_avt_reset(sv, id);
        replay(sv, id, st);
        return;
    }
    e_sv_logf(sv, "%s: adapter reopen failed (try %d of %d)\n", connector_of(c), st->reopens, SV_AVT_REOPEN_TRIES);
    // reopen_clock counts this many ticks down before the next try.
    st->reopen_wait = SV_AVT_REOPEN_TICKS;
}

// A tick hook keyed by the client id packed into the pointer argument. It returns 1 when that slot
// has no adapter state and 0 otherwise. With reopen_wait at 3, the third tick calls reopen; a wait
// of 0 means no try is waiting.
static int reopen_clock(e_Server *sv, void *arg, void *)
{
    const int id = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    sv_avt_state *st = sv_avt_state_of(sv, id);
    if (!st)
        return 1;
    if (st->reopen_wait > 0 && --st->reopen_wait == 0)
        reopen(sv, id, st);
    return 0;
}

// calloc starts firmware, time_stamps, reopens and the config fields at zero. On either allocation
// failure it returns 0 with the client unchanged.
extern "C" int sv_avt_setup(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    auto *st = static_cast<sv_avt_state *>(calloc(1, sizeof(sv_avt_state)));
    if (!st)
        return 0;
    st->report_errors = 1;
    st->switched_to = st->switch_pending_to = SV_AVT_NO_INTERFACE;
    st->history = vring_new(SV_AVT_HISTORY);
    if (!st->history) {
        free(st);
        return 0;
    }
    // The previous kind's record is released through its own free function before this state
    // replaces it.
    if (c->kind_free)
        c->kind_free(c->kind_record);
    c->kind_record = st;
    c->kind_free = free_state;
    c->reader = sv_avt_reader;
    c->exceptor = sv_avt_exceptor;
    void *key = reinterpret_cast<void *>(static_cast<intptr_t>(id));
    // Removing before adding keeps a single tick hook per slot when a new client takes over an id.
    e_sv_hook_remove(sv, &sv->tick_hooks, reopen_clock, key); // a slot's earlier client
    e_sv_hook_add(sv, &sv->tick_hooks, reopen_clock, key, 0);
    c->request_sender = sv_avt_send_request;
    c->configure = sv_avt_configure;
    c->reconfigured = sv_avt_reconfigured;
    if (!c->requests)
        c->requests = e_sv_request_ring_new();
    for (const Interface &i : kInterfaces)
        e_sv_set_interface(sv, id, i.name, i.code);
    // The final reset puts the adapter into the same starting state the fields now describe.
    sv_avt_reset(sv, id);
    return 1;
}

// Frames like frame, and also rewrites a CAN 0x1X header (other than 0x11 and 0x12) in place to
// 0xDX. For example, 0x13 becomes 0xD3, which sv_avt_parse_message logs as a malformed CAN packet.
// The reader keeps the length it got before the rewrite.
extern "C" int sv_avt_message_length(const sv_avt_state *st, int can, unsigned char *bytes, int count, int *offset)
{
    int need = 0;
    int n = frame(st, can, bytes, count, offset, &need);
    if (n > 0 && can && bytes[0] >= 0x10 && bytes[0] <= 0x1F && bytes[0] != 0x11 && bytes[0] != 0x12)
        bytes[0] = static_cast<unsigned char>(0xD0 | (bytes[0] & 0x0F));
    return n;
}

// Stamps are 16-bit. kind_counter holds the last raw stamp and time_stamp the running total. From
// t=0xFFF0 to s=0x0010, d has bit 15 clear, so 0x20 - 1 = 31 is added because s < t. From t=0x0100
// to s=0x00F0, d=-16 has bit 15 set, so the stamp is logged as a regression and ignored, leaving
// both fields as they were.
extern "C" void sv_avt_time_stamp(e_Server *sv, int id, int s)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return;
    int t = c->kind_counter;
    // The first stamp after a reset is taken whatever its value: there is nothing it
    // could have gone back from.
    int d = s - t;
    if (t >= 0 && (d & 0x8000)) {
        e_sv_logf(sv, "%s Time regression: 0x%.04x < 0x%.04x\n", name_of(c), s, t);
        return;
    }
    c->kind_counter = s;
    if (t < 0)
        c->time_stamp = 0;
    else
        c->time_stamp += (d & 0x7FFF) - (s < t ? 1 : 0);
}

// Dispatches on the high nibble of the header. b1 to b3 are -1 when the message is too short, so
// each check can tell that a byte is missing.
extern "C" void sv_avt_parse_message(e_Server *sv, int id, unsigned char *m, int n)
{
    e_Client *c = e_sv_client(sv, id);
    sv_avt_state *st = sv_avt_state_of(sv, id);
    if (!c || !st || n < 1)
        return;
    const bool can = c->src_iface == kCan;
    const int b1 = n > 1 ? m[1] : -1, b2 = n > 2 ? m[2] : -1, b3 = n > 3 ? m[3] : -1;
    switch (m[0] >> 4) {
    case 0:
    case 1: {
        // The reader stores the payload offset just before this call. It is -1 for messages
        // without a payload.
        const int off = st->payload_offset;
        if (can) {
            // On CAN, the top bit of the payload's first byte is replaced by the top bit of the
            // byte before it: 0x12 after a byte of 0x80 becomes 0x92. Each bus message also turns
            // error reports back on after a CAN device reset muted them.
            if (off >= 1 && off < n)
                m[off] = static_cast<unsigned char>((m[off] & 0x7F) | (m[off - 1] & 0x80));
            st->report_errors = 1;
        }
        // With off = 4 the stamp is m[1] m[2]. Without time stamps, each bus message restarts
        // stamp tracking.
        if (st->time_stamps && off >= 3 && off - 2 < n)
            sv_avt_time_stamp(sv, id, m[off - 3] << 8 | m[off - 2]);
        else if (!st->time_stamps)
            restart_stamps(c);
        break;
    }
    case 2:
        // Error 41 is never logged. Other errors are logged only while error reports are on.
        if (b1 != 41 && st->report_errors) {
            e_sv_logf(sv, "%s error: %s ", connector_of(c), sv_avt_error_text(b1));
            e_sv_log_hex(sv, "[", m, n, "]\n");
        }
        // A CAN error 36 with bit 7 of its fourth byte set resets the CAN device, sends the stored
        // configuration again, and mutes error logs until the next bus message or reconfiguration.
        if (b1 == 36 && can && b3 >= 0 && (b3 & 0x80)) {
            if (st->report_errors)
                e_sv_logf(sv, "Resetting CAN device\n");
            st->report_errors = 0;
            static const unsigned char reset[] = {0x21, 0x06};
            e_sv_write(sv, id, reset, 2);
            if (st->config_len > 0)
                e_sv_write(sv, id, st->config, st->config_len);
        }
        break;
    case 3:
        // Command errors are logged whether error reports are on or not.
        e_sv_logf(sv, "%s: command error", name_of(c));
        e_sv_log_hex(sv, " [", m, n, "]\n");
        break;
    case 6:
        // Three shapes: the third byte turns time stamps on or off, which changes where frame puts
        // the payload of later messages. Headers 0x64 and 0x63 can also carry a stamp.
        if (b1 == 8 || (b1 == 0x3B && m[0] == 0x62)) {
            if (b2 >= 0)
                st->time_stamps = b2 != 0;
        } else if (b1 == 0x3B && m[0] == 0x64) {
            if (b2 >= 0)
                st->time_stamps = b2 != 0;
            if (st->time_stamps && n > 4)
                sv_avt_time_stamp(sv, id, b3 << 8 | m[4]);
        } else if (b1 == 0x18 || (b1 == 0x3B && m[0] == 0x63)) {
            if (st->time_stamps && b3 >= 0)
                sv_avt_time_stamp(sv, id, b2 << 8 | b3);
        }
        break;
    case 8:
        // Only a CAN adapter answers these.
        if (!can)
            break;
        if (b1 == 9) {
            // Ring elements sit at any alignment behind the ring's header.
            const void *at = c->requests ? ring_peek(c->requests, 0) : nullptr;
            // Code 9 completes the oldest request only if it was already sent.
            e_Request req;
            if (at) {
                memcpy(&req, at, sizeof req);
                if (req.sent)
                    e_sv_request_done(sv, id);
            }
        } else if (b1 == 10) {
            // Codes 10 and 11 clear handler_state. sv_avt_send_request refuses requests while it
            // is set, and sv_avt_configure sets it for a CAN set-up.
            c->handler_state = 0;
        } else if (b1 == 11 && b3 >= 0) {
            c->handler_state = 0;
            // Reads back the bit timing. For example, b2=0x01 and b3=0x1C give tseg1 13, tseg2 2
            // and prescaler 2, so the rate is 16e6 / (2*2*16) = 250000 with Tsjw 1 and sample mode
            // 0. c->settings is replaced only when every step returned a relation.
            int tseg1 = (b3 & 0x0F) + 1, tseg2 = ((b3 >> 4) & 7) + 1;
            double rate = 16000000.0 / (((b2 & 0x3F) + 1) * 2.0 * (tseg1 + tseg2 + 1));
            e_Relation *r = c->settings ? e_rel_clone(c->settings) : e_rel_new(0, 0);
            if (r) r = e_rel_set_valuef(r, "CAN_BaudRate", "%.1f", rate);
            if (r) r = e_rel_set_valuef(r, "CAN_Tsjw", "%d", b2 / 64 + 1);
            if (r) r = e_rel_set_valuef(r, "CAN_Tseg1", "%d", tseg1);
            if (r) r = e_rel_set_valuef(r, "CAN_Tseg2", "%d", tseg2);
            if (r) r = e_rel_set_valuef(r, "CAN_SampleMode", "%d", b3 >> 7);
            if (r) {
                e_rel_free(c->settings);
                c->settings = r;
            }
        }
        break;
    case 9:
        switch (b1) {
        case 4:
            if (b2 >= 0)
                st->firmware = static_cast<unsigned char>(b2);
            break;
        // Status codes naming an interface, board idle (18) or a flash program (45) become the
        // reported interface. sv_avt_configure compares against this to decide whether a switch is
        // needed.
        case 6: case 7: case 11: case 13: case 14: case 15: case 16: case 18: case 45:
            c->src_iface = static_cast<unsigned short>(b1);
            c->kind_counter = 0;
            // An ISO 9141 report is answered at once with 0x61 0x02.
            if (b1 == kIso) {
                static const unsigned char iso[] = {0x61, 0x02};
                e_sv_write(sv, id, iso, 2);
            }
            break;
        default:
            break;
        }
        break;
    case 0xD:
        // Reaches here with CAN headers that sv_avt_message_length rewrote, or with any header
        // whose high nibble is 0xD.
        e_sv_log_timestamp(sv);
        e_sv_logf(sv, "%s malformed CAN packet: ", connector_of(c));
        e_sv_log_hex(sv, "[", m, n, "]\n");
        break;
    case 0xE:
        // Only 0xE2 and 0xE4 are logged; other 0xEX messages pass silently.
        if (m[0] == 0xE2 || m[0] == 0xE4) {
            e_sv_logf(sv, "%s exception:", name_of(c));
            e_sv_log_hex(sv, " [", m, n, "]\n");
        }
        break;
    default:
        break;
    }
}

// Framing works on c->input; bytes is used only for the history. It always returns 0, and returns
// early if the client or its state goes away during a call.
extern "C" int sv_avt_reader(e_Server *sv, int id, char *bytes, int count)
{
    e_Client *c = e_sv_client(sv, id);
    sv_avt_state *st = sv_avt_state_of(sv, id);
    if (!c || !st)
        return 0;
    if (sv->perf_on)
        e_sv_perf_charge(sv, PerfInput);
    remember(st, bytes, count);
    // Any data resets the reopen count, so the try limit counts consecutive tries with no data.
    if (count > 0)
        st->reopens = 0;
    int at = 0;
    while (at < c->input_length) {
        auto *m = reinterpret_cast<unsigned char *>(c->input + at);
        const int avail = c->input_length - at;
        // Recomputed for each message, because a status message earlier in the same buffer can
        // change the interface.
        const int can = c->src_iface == kCan;
        int offset = -1, need = 0;
        int n = frame(st, can, m, avail, &offset, &need);
        if (n == 0) {
            // A message that could never fit into the input buffer would hold it until the
            // buffer overflowed and the client went away: it is malformed now.
            const int room = c->input_capacity - 1;
            // With room 1023, the header bytes 0x12 0x08 0x00 need 2051 bytes and could never
            // arrive, so the message is malformed now. A full buffer whose first message still has
            // no known length is malformed too. Either way at jumps to the end, so the whole
            // buffer is discarded below.
            if (need > room || (need == 0 && at == 0 && avail >= room)) {
                malformed(sv, id, m, at, need ? need : avail, avail);
                c = e_sv_client(sv, id);
                if (!c)
                    return 0;
                at = c->input_length;
            }
            break;
        }
        // frame already gave n. This call only rewrites a CAN header, and the offset it returns is
        // the same.
        sv_avt_message_length(st, can, m, avail, &offset);
        st->payload_offset = offset;
        // A payload offset beyond the message marks it malformed. For example, with time stamps
        // on, header 0x00 gives n=1 but offset 4.
        if (offset >= 0 && n - offset < 0) {
            malformed(sv, id, m, at, n, n);
        } else {
            // The message is parsed before it is decoded, so time stamps, interface and payload
            // fixes are in place when the filters see it. Messages without a payload still reach
            // e_sv_decode, with null and 0.
            sv_avt_parse_message(sv, id, m, n);
            if (offset >= 0)
                e_sv_decode(sv, id, m + offset, n - offset);
            else
                e_sv_decode(sv, id, nullptr, 0);
        }
        // Parsing, decoding or a malformed reset can remove the client. The input buffer is then
        // left untouched.
        c = e_sv_client(sv, id);
        st = sv_avt_state_of(sv, id);
        if (!c || !st)
            return 0;
        at += n;
    }
    if (at > 0) {
        // The clamp covers the jump to input_length after a malformed buffer. A partial message
        // left over moves to the front and stays NUL-terminated.
        if (at > c->input_length)
            at = c->input_length;
        memmove(c->input, c->input + at, static_cast<size_t>(c->input_length - at));
        c->input_length -= at;
        c->input[c->input_length] = 0;
    }
    if (sv->perf_on)
        e_sv_perf_charge(sv, PerfMessageFiltering);
    return 0;
}

// A code of 0 is logged as EOF and any other as an I/O error, followed by the byte history.
// Clients without a board slot are marked for deletion and get -1. Otherwise the adapter is reset,
// server error 4 is raised, one reopen is tried at once, and the result is 1.
extern "C" int sv_avt_exceptor(e_Server *sv, int id, int code)
{
    e_Client *c = e_sv_client(sv, id);
    sv_avt_state *st = sv_avt_state_of(sv, id);
    if (!c)
        return -1;
    e_sv_logf(sv, "%s: sv_avt reader %s (%s)\n", connector_of(c), code ? "I/O Error" : "EOF",
              e_sv_legacy_error_name(e_sv_legacy_device_error(sv, id)));
    if (st)
        log_history(sv, c, st, "%s: BUFFER (length %d):\n", "\n\n\n");
    if (c->board_slot < 0) {
        e_sv_mark_deleting(sv, id, 4);
        return -1;
    }
    sv_avt_reset(sv, id);
    card_exception();
    // The stream would otherwise be lost for good: the descriptor stays at its end.
    if (st)
        reopen(sv, id, st);
    return 1;
}

// Returns 1 only when every byte was handed to e_sv_write. It refuses with 0 while handler_state
// is set, or when the request is empty or lacks adapter state.
extern "C" int sv_avt_send_request(e_Server *sv, int id, const char *bytes, int length)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c || !sv_avt_state_of(sv, id) || c->handler_state || !bytes || length <= 0)
        return 0;
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    unsigned char out[64];
    int n = 0;
    auto put = [&](std::initializer_list<unsigned char> l) {
        for (unsigned char x : l)
            out[n++] = x;
    };
    if (c->src_iface == kCan) {
        // Bit 7 of the first byte selects a 4-byte extended identifier; otherwise the identifier
        // is 2 bytes. The rest of the request is frame data.
        const int idlen = (b[0] & 0x80) ? 4 : 2;
        if (length < idlen)
            return 0;
        const int k = length - idlen;
        // One CAN frame carries at most 8 data bytes; the command has no room for more.
        if (k > 8)
            return 0;
        const auto kk = static_cast<unsigned char>(k);
        // With a standard identifier and 3 data bytes the command is 4 + 8 + 3 + 3 + 8 = 26 bytes,
        // and the length byte is 0x75. The largest case, an extended identifier with 8 bytes, is
        // 33, so out has room.
        put({0x73, 0x04, 0x01, 0x00});
        if (idlen == 2)
            put({0x77, 0x05, 0x01, 0x10, 0x01, kk, b[0], b[1]});
        else
            put({0x79, 0x05, 0x01, 0x10, 0x10, kk, b[0], b[1], b[2], b[3]});
        put({static_cast<unsigned char>(0x70 + k + 2), 0x06, 0x01});
        memcpy(out + n, b + idlen, static_cast<size_t>(k));
        n += k;
        put({0x73, 0x04, 0x01, 0x10, 0x73, 0x07, 0x01, 0x01});
        return e_sv_write(sv, id, out, n) ? 1 : 0;
    }
    if (length > 0xFFFF)
        return 0;
    // Up to 15 bytes use the one-byte header form that frame reads as 0x00 to 0x0F.
    if (length <= 15) {
        out[0] = static_cast<unsigned char>(length);
        memcpy(out + 1, b, static_cast<size_t>(length));
        return e_sv_write(sv, id, out, length + 1) ? 1 : 0;
    }
    // Longer requests use the 0x12 form with a 16-bit big-endian length, which is why more than
    // 0xFFFF bytes are refused. The body is written only if the header was.
    const unsigned char head[3] = {0x12, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    bool ok = true;
    write_bytes(sv, id, head, 3, &ok);
    if (ok)
        write_bytes(sv, id, b, length, &ok);
    return ok ? 1 : 0;
}

namespace {

// Matches rates exactly. Any other rate, 0 included, gets 20, the same code as 41600; 83300 gives
// 28.
unsigned char pwm_speed(double rate)
{
    if (rate == 10400)
        return 4;
    if (rate == 20800)
        return 12;
    if (rate == 41600)
        return 20;
    if (rate == 83300)
        return 28;
    return 20;
}

// Appends to the stored configuration. Bytes beyond SV_AVT_CONFIG_MAX are not stored.
struct Block {
    sv_avt_state *st;
    void add(std::initializer_list<unsigned char> l)
    {
        for (unsigned char x : l)
            if (st->config_len < SV_AVT_CONFIG_MAX)
                st->config[st->config_len++] = x;
    }
};

// BTR0 packs tsjw-1 into the top two bits above the prescaler. BTR1 packs the three-sample bit
// (128), tseg2-1 in bits 4 to 6 and tseg1-1. For tsjw 1, prescaler 1, tseg1 13, tseg2 2 and one
// sample this gives 0x01 0x1C, which the adapter's timing report decodes back to 250000.
void can_rate(e_Server *sv, int id, const e_Relation *settings, double rate, Block &blk)
{
    e_CanBitTiming t;
    e_Client *c = e_sv_client(sv, id);
    bool ok = e_can_bit_timing(sv, id, settings, rate, &t) != 0;
    // BTR0 holds the prescaler in six bits: a slower rate than that cannot be set this way.
    if (ok && (t.prescaler < 0 || t.prescaler > 63))
        ok = false;
    if (ok) {
        auto btr0 = static_cast<unsigned char>((t.tsjw - 1) * 64 + t.prescaler);
        auto btr1 = static_cast<unsigned char>((t.samples == 3 ? 128 : 0) + (t.tseg2 - 1) * 16 + (t.tseg1 - 1));
        blk.add({0x73, 0x0B, btr0, btr1});
        return;
    }
    e_sv_logf(sv, "%s: set_can_bit_timing failed, baudrate=%g\n", name_of(c), rate);
    static const struct {
        double rate;
        unsigned char code;
    } table[] = {{1000000, 1}, {500000, 2}, {250000, 3}, {125000, 4}, {100000, 5}, {50000, 6}, {41670, 7}};
    // Fallback: a rate found in the table is sent as a single code. Otherwise only the error is
    // logged and the block gets no rate bytes.
    for (const auto &r : table)
        if (r.rate == rate) {
            blk.add({0x72, 0x0A, r.code});
            return;
        }
    e_sv_logf(sv, "%s: CAN Error setting requested bit rate parameters", connector_of(c));
}

} // namespace

// Gathers every filter of every client whose source is this adapter, except Vesk ones. Each is
// stamped with its interface code and marked initialized; those seen for the first time count as
// fresh. All must share one interface and one baudrate, or the set-up is refused with -1. The rate
// starts from the settings and is taken over by any filter that names one.
extern "C" int sv_avt_configure(e_Server *sv, int id, e_Relation *settings)
{
    e_Client *me = e_sv_client(sv, id);
    sv_avt_state *st = sv_avt_state_of(sv, id);
    if (!is_avt_name(me) || !st)
        return 0;
    float f_rate = 0;
    double rate = settings && e_rel_float_value(settings, "baudrate", &f_rate) ? f_rate : 0;
    int iface = SV_AVT_NO_INTERFACE;
    int count = 0, fresh = 0;
    for (int k = 0; k < sv->nclients; k++) {
        e_Client *c = sv->clients[k];
        if (!c || !c->sink)
            continue;
        for (int i = 0; i < c->sink->filter_count; i++) {
            e_Filter *f = &c->sink->filter[i];
            if (f->source.connector != static_cast<uint16_t>(id))
                continue;
            if (f->interface && strcmp(f->interface, "Vesk") == 0)
                continue;
            const int code = sv_avt_interface_code(f->interface);
            f->source.interface = static_cast<uint16_t>(code);
            if (f->initialized == 0)
                fresh++;
            f->initialized |= 1;
            if (iface == SV_AVT_NO_INTERFACE)
                iface = code;
            else if (code != iface) {
                e_sv_logf(sv, "%T: %s: filters of interfaces %s and %s, refused\n", connector_of(me),
                          sv_avt_interface_name(iface), f->interface ? f->interface : "");
                return -1;
            }
            if (code != SV_AVT_NO_INTERFACE)
                count++;
            float fr = 0;
            if (f->db && e_rel_float_value(f->db, "baudrate", &fr)) {
                if (rate > 0 && fr != rate) {
                    e_sv_logf(sv, "%T: %s: filters of rates %g and %g, refused\n", connector_of(me), rate,
                              static_cast<double>(fr));
                    return -1;
                }
                rate = fr;
            }
        }
    }
    // A drop to no filters resets the adapter and forgets what replay would send, so a reopen
    // stays quiet.
    const int before = me->bound_channels;
    me->bound_channels = count;
    if (count == 0) {
        if (before > 0) {
            sv_avt_reset(sv, id);
            forget_told(st);
        }
        return 1;
    }
    // Without fresh filters the earlier block stands and nothing is rebuilt.
    if (fresh == 0)
        return 1;

    int default_config = 0;
    const bool have_default = settings && e_rel_int_value(settings, "AVTDefaultConfig", &default_config);
    // AVTDefaultConfig decides when given. Otherwise defaults are sent only for the first binding,
    // when no channels were bound before.
    const bool defaults = have_default ? default_config != 0 : before == 0;
    const char *given = settings ? e_rel_value(settings, "Interface") : nullptr;
    // A non-empty Interface setting that differs from the filters' interface resets the adapter
    // and refuses the set-up.
    if (given && *given && sv_avt_interface_code(given) != iface) {
        const char *mine = sv_avt_interface_name(iface);
        e_sv_logf(sv, "%s error: more than one interface (%s, %s) used\n", connector_of(me), mine ? mine : "", given);
        sv_avt_reset(sv, id);
        forget_told(st);
        card_exception();
        return -1;
    }
    if (iface == SV_AVT_NO_INTERFACE)
        return 0;
    // Pending requests are dropped before the adapter is reconfigured, and me is looked up again
    // afterwards.
    e_sv_requests_flush(sv, id);
    me = e_sv_client(sv, id);
    const char *reset_now = settings ? e_rel_value(settings, "AVTReset") : nullptr;
    if (reset_now && strcmp(reset_now, "1") == 0) {
        sv_avt_reset(sv, id);
        forget_told(st);
    }

    // The firmware picks the default sample clock. SampleClock overrides it only with 1000, 8192
    // or 10000.
    me->sample_clock = firmware_1000(st) ? 1000.0f : 10000.0f;
    int clock = 0;
    if (settings && e_rel_int_value(settings, "SampleClock", &clock) && (clock == 1000 || clock == 8192 || clock == 10000))
        me->sample_clock = static_cast<float>(clock);
    if (have_default)
        restart_stamps(me);

    st->switch_len = 0;
    // A switch is prepared only when the adapter's reported interface differs. Like the block, it
    // is sent by sv_avt_reconfigured.
    if (me->src_iface != iface) {
        st->switch_len = switch_command(st, iface, st->switch_cmd);
        st->switch_pending_to = iface;
    }

    // The block is rebuilt from empty each time fresh filters appear.
    st->config_len = 0;
    Block blk{st};
    unsigned char speed = 20;
    if (defaults) {
        if (iface == kPwm)
            blk.add({0x52, 0x14, 0x01});
        blk.add({0x52, 0x08, 0x01, 0x52, 0x17, 0x01, 0x52, 0x16, 0x01, 0x52, 0x09, 0x01});
        if (iface == kCan) {
            for (unsigned char x : kCanDefaults)
                blk.add({x});
            can_rate(sv, id, settings, rate, blk);
            blk.add({0x71, 0x0B});
            me = e_sv_client(sv, id);
            // A CAN set-up blocks requests until the adapter answers code 10 or 11.
            me->handler_state = 1;
        } else if (iface == kPwm) {
            speed = pwm_speed(rate);
            blk.add({0x52, 0x14, 0x01, 0x83, 0x01, 0x02, speed});
        } else if (iface == kVpw) {
            blk.add({0xC1, static_cast<unsigned char>(rate == 41600 ? 1 : 0)});
        }
    }
    const char *active = settings ? e_rel_value(settings, "Active") : nullptr;
    // Active PWM: one slot per distinct second value byte among this adapter's PWM filters,
    // numbered from 16. seen covers all 256 byte values. Two filters with 0x10 and 0x6A take slots
    // 16 and 17, and the closing lines then send 18 and speed 0x14 turned into 0x70. speed stays
    // 20 when defaults were not built.
    if (iface == kPwm && active && strcmp(active, "1") == 0) {
        std::array<bool, 256> seen{};
        int slot = 16;
        for (int k = 0; k < sv->nclients; k++) {
            e_Client *c = sv->clients[k];
            if (!c || !c->sink)
                continue;
            for (int i = 0; i < c->sink->filter_count; i++) {
                e_Filter *f = &c->sink->filter[i];
                if (f->source.connector != static_cast<uint16_t>(id) || f->source.interface != kPwm ||
                    f->filter_len < 2 || !f->value || seen[f->value[1]])
                    continue;
                seen[f->value[1]] = true;
                blk.add({0x83, 0x03, static_cast<unsigned char>(slot++), f->value[1]});
            }
        }
        if (slot > 16) {
            blk.add({0x83, 0x01, 0x11, static_cast<unsigned char>(slot)});
            blk.add({0x83, 0x01, 0x02, static_cast<unsigned char>((speed & ~0x04) | 0x60)});
        }
    }
    int setup_len = 0;
    // Raw AVTSetup bytes are appended only if all of them fit; otherwise none are.
    const char *setup = settings ? e_rel_sized_value(settings, "AVTSetup", &setup_len) : nullptr;
    if (setup && setup_len > 0 && st->config_len + setup_len < SV_AVT_CONFIG_MAX) {
        memcpy(st->config + st->config_len, setup, static_cast<size_t>(setup_len));
        st->config_len += setup_len;
    }
    // sv_avt_reconfigured sends the block even when no switch is pending.
    st->config_pending = 1;
    return 1;
}

extern "C" int sv_avt_reconfigured(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    sv_avt_state *st = sv_avt_state_of(sv, id);
    if (!c || !st)
        return 0;
    // A rebuilt block is sent once even without a switch: new filters on the same
    // interface (PWM slots, a CAN set-up waiting for its acknowledgement) need it.
    if (st->switch_len == 0 && !st->config_pending)
        return 1;
    // Both writes are tried, and the result is 0 if either failed. switched_to and config_sent are
    // recorded regardless, and replay sends those again after a reopen.
    bool ok = true;
    if (st->switch_len > 0) {
        write_bytes(sv, id, st->switch_cmd, st->switch_len, &ok);
        st->switched_to = st->switch_pending_to;
    }
    if (st->config_len > 0) {
        write_bytes(sv, id, st->config, st->config_len, &ok);
        st->config_sent = 1;
    }
    // Clears what is pending so a second call sends nothing, turns error reports back on and
    // restarts the stamps for the newly configured adapter.
    st->switch_len = 0;
    st->config_pending = 0;
    st->report_errors = 1;
    c = e_sv_client(sv, id);
    if (c)
        restart_stamps(c);
    return ok ? 1 : 0;
}
