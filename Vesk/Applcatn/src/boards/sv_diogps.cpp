// GPS on the DIO board: sentence parsing, PPS lock and the GPS messages. The parser works
// on a stack copy of each line; numeric fields are read strictly (digits within range),
// because a receiver's noise must turn into a bad sentence, never into a wild value.
#include "applcatn/sv_diogps.h"

#include "vbus/filter.h"
#include "vesk/e_nmea.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Declared ahead so sv_gps_send() and sv_gps_parse_sentence() can call the client helpers defined
// further down.
static void flush_pps_queue(sv_gps_state *st);
static void fix_run_start(sv_gps_state *st);

namespace {

// Writes little-endian: 0x1234 becomes bytes 0x34, 0x12.
void put16(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}
// Writes little-endian: 0x12345678 becomes 78 56 34 12.
void put32(unsigned char *p, uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

// Position from four fields; bad text is a bad sentence.
bool position(sv_gps_state *st, const char *lat, const char *ns, const char *lon, const char *ew)
{
    // Message kind 1 carries latitude then longitude, each a little-endian signed 32-bit value.
    // Nothing is sent if either field fails.
    int32_t la, lo;
    if (!sv_gps_latitude(lat, ns, &la) || !sv_gps_longitude(lon, ew, &lo))
        return false;
    unsigned char d[8];
    put32(d, static_cast<uint32_t>(la));
    put32(d + 4, static_cast<uint32_t>(lo));
    sv_gps_send(st, 1, d, 8);
    return true;
}

// Message kind 5 carries the count in byte 0, with byte 1 zero; counts over 255 make the sentence
// bad.
bool satellites(sv_gps_state *st, const char *f)
{
    long n;
    if (!e_nmea_integer(f, &n) || n > 255)
        return false;
    unsigned char d[2] = {static_cast<unsigned char>(n), 0};
    sv_gps_send(st, 5, d, 2);
    return true;
}

// Accepts hhmmss, optionally followed by '.' and digits, 6 to 15 characters in all. Seconds may
// reach 60. For example, "123456.78" passes, while "12345" and "246000" fail.
bool time_ok(const char *t)
{
    size_t len = strlen(t);
    if (len < 6 || len > 15 || !e_nmea_digits(t, 6) || e_nmea_two(t) > 23 || e_nmea_two(t + 2) > 59 ||
        e_nmea_two(t + 4) > 60)
        return false;
    if (len > 6 && (t[6] != '.' || !e_nmea_digits(t + 7, static_cast<int>(len) - 7)))
        return false;
    return true;
}

} // namespace

// pps_period is the clock ticks between divided pulses: a rate of 10000 with divisor 5 gives 2000.
// A divisor of 0 or below counts as 1, and divided_pps is set only for divisors other than 1.
extern "C" void sv_gps_set_rate(sv_gps_state *st, double clock_rate, int divisor)
{
    st->clock_rate = clock_rate;
    st->pps_divisor = divisor > 0 ? divisor : 1;
    st->pps_period = static_cast<int32_t>(rint(clock_rate / st->pps_divisor));
    st->divided_pps = st->pps_divisor != 1;
}

// The angle in milliarcseconds, rounded half up.
static int angle(const char *t, const char *hemi, int dd, int limit, char pos, char neg, int32_t *out)
{
    double v;
    bool south_or_west;
    if (!e_nmea_angle(t, hemi, dd, limit, pos, neg, &v, &south_or_west))
        return 0;
    // Multiplies degrees by 3600000 milliarcseconds per degree. For example, 1.5 degrees gives
    // 5400000, negated for the south or west hemisphere.
    auto r = static_cast<int32_t>(trunc(v * 3600000 + 0.5));
    *out = south_or_west ? -r : r;
    return 1;
}

// Latitude has two degree digits and a limit of 90. Longitude uses three digits and 180.
extern "C" int sv_gps_latitude(const char *text, const char *hemi, int32_t *out)
{
    return angle(text, hemi, 2, 90, 'N', 'S', out);
}

extern "C" int sv_gps_longitude(const char *text, const char *hemi, int32_t *out)
{
    return angle(text, hemi, 3, 180, 'E', 'W', out);
}

// Builds the message in st->message: length+8 at offset 0, the port at 2, message_time at 4, the
// kind at 8, and the payload from offset 10. A negative or oversized length drops the message
// silently. Queued PPS packets at or before message_time are decoded first, keeping the output in
// time order. The client's time stamp, counter and interface are swapped for the message values
// around e_sv_decode() and then restored. The client is looked up again after decoding instead of
// reusing the pointer.
extern "C" void sv_gps_send(sv_gps_state *st, int kind, const void *data, int length)
{
    if (length < 0 || length > SV_GPS_MSG_DATA)
        return;
    flush_pps_queue(st);
    unsigned char *m = st->message;
    put16(m, static_cast<uint32_t>(length + 8));
    put16(m + 2, SV_GPS_PORT);
    put32(m + 4, st->message_time);
    put16(m + 8, static_cast<uint32_t>(kind));
    if (length)
        memcpy(m + 10, data, static_cast<size_t>(length));
    st->message_length = length + 10;
    e_Client *c = st->sv ? e_sv_client(st->sv, st->gps_id) : nullptr;
    if (c) {
        int ts = c->time_stamp, kc = c->kind_counter;
        unsigned short iface = c->src_iface;
        c->time_stamp = static_cast<int>(st->message_time);
        c->kind_counter = c->time_stamp;
        c->src_iface = SV_GPS_PORT;
        e_sv_decode(st->sv, st->gps_id, m, st->message_length);
        c = e_sv_client(st->sv, st->gps_id);
        if (c) {
            c->time_stamp = ts;
            c->kind_counter = kc;
            c->src_iface = iface;
        }
    }
    st->last_sent = st->message_time;
}

extern "C" void sv_gps_time_of_day(sv_gps_state *st, const char *t)
{
    // A time text identical to the last one is skipped, so several sentences in the same second
    // send one kind 4 message.
    if (!t || strcmp(t, st->time_text) == 0 || !time_ok(t))
        return;
    size_t len = strlen(t);
    memcpy(st->time_text, t, len + 1);
    st->hours = e_nmea_two(t);
    st->minutes = e_nmea_two(t + 2);
    st->seconds = e_nmea_two(t + 4);
    int32_t ns = 0;
    // Fraction digits are padded or cut to nine. For example, "123456.5" gives nd=1 and 500000000
    // ns.
    int nd = len > 7 ? static_cast<int>(len) - 7 : 0;
    if (nd > 9)
        nd = 9;
    for (int i = 0; i < 9; i++)
        ns = ns * 10 + (i < nd ? t[7 + i] - '0' : 0);
    st->nanoseconds = ns;
    st->fraction = ns / 1e9;
    // Without a PPS lock, the message keeps the arrival time of the line.
    st->message_time = st->line_time;
    st->locked = 0;

    double rate = st->clock_rate;
    int32_t period = st->pps_period;
    if (period > 0) {
        auto f = static_cast<int64_t>(rint(st->fraction * rate));
        if (st->divided_pps)
            f %= period;
        const uint32_t *p = st->pps;
        for (int l = 0; l <= 5; l++) {
            if (static_cast<int32_t>(p[l] - p[l + 1]) != period)
                break;
            if (static_cast<int32_t>(st->line_time - p[l]) <= 0)
                continue;
            uint32_t pulse = p[l];
            if (static_cast<int32_t>(st->line_time - p[l]) % period < f) {
                if (static_cast<int32_t>(p[l + 1] - p[l + 2]) != period)
                    break;
                pulse = p[l + 1];
            }
            if (static_cast<int64_t>(static_cast<int32_t>(st->line_time - pulse)) > static_cast<int64_t>(rate) + f)
                break;
            st->locked = 1;
            st->locked_pps = pulse;
            st->second_start = st->divided_pps ? pulse : pulse + static_cast<uint32_t>(rint(rate * st->fraction));
            st->message_time = st->second_start;
            break;
        }
    }
    // Message kind 4 carries hours, minutes, seconds and a zero byte, then nanoseconds as
    // little-endian 32 bits.
    unsigned char d[8] = {static_cast<unsigned char>(st->hours), static_cast<unsigned char>(st->minutes),
                          static_cast<unsigned char>(st->seconds), 0};
    put32(d + 4, static_cast<uint32_t>(st->nanoseconds));
    sv_gps_send(st, 4, d, 8);
}

// Returns -1 for too long and -3 for no '$', too short or an embedded NUL. It returns -4 for bad
// checksum digits and -5 for a wrong checksum, which is logged. Field errors give -6 time, -7
// position, -8 satellites, -9 altitude, -10 speed or course, and -11 date. It returns 0 for a bad
// talker or a sentence not used (too few fields, no fix, void status), and 1 otherwise, including
// unknown kinds.
extern "C" int sv_gps_parse_sentence(sv_gps_state *st, const char *line, int len)
{
    // Keeping len at 254 or less leaves room in text for the terminator.
    if (len > 254)
        return -1;
    char text[256];
    memcpy(text, line, static_cast<size_t>(len));
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r' || text[len - 1] == ' ' || text[len - 1] == '\t'))
        len--;
    text[len] = 0;
    // The strlen check catches a NUL inside the line.
    if (len <= 2 || text[0] != '$' || static_cast<int>(strlen(text)) != len)
        return -3;
    unsigned sum = 0, given = 0;
    int check = e_nmea_checksum(text, &len, &sum, &given);
    if (check == E_NMEA_SUM_BAD_DIGITS)
        return -4;
    if (check == E_NMEA_SUM_WRONG) {
        if (st->sv) {
            e_sv_log_timestamp(st->sv);
            e_sv_logf(st->sv, "GPS broken checksum, is 0x%.02x, should be 0x%.02x\n", sum, given);
        }
        return -5;
    }
    if (len < 3 || !e_nmea_talker_ok(text + 1))
        return 0;
    const char *f[E_NMEA_MAX_FIELDS];
    int nf = e_nmea_fields(text, len, f);
    // The kind is the last three characters of a six-character first field.
    if (strlen(f[0]) != 6)
        return 1;
    const char *kind = f[0] + 3;
    if (strcmp(kind, "GLL") == 0) {
        // GLL's status field, when present, must be "A".
        if (nf < 6 || (nf > 6 && strcmp(f[6], "A") != 0))
            return 0;
        if (!time_ok(f[5]))
            return -6;
        sv_gps_time_of_day(st, f[5]);
        return position(st, f[1], f[2], f[3], f[4]) ? 1 : -7;
    }
    if (strcmp(kind, "GGA") == 0) {
        if (nf < 11)
            return 0;
        long q;
        // With no fix quality, the time falls back to the line's arrival. Only the satellite count
        // is sent, and only if it parses.
        if (!e_nmea_integer(f[6], &q) || q <= 0) {
            st->message_time = st->line_time;
            long n;
            if (e_nmea_integer(f[7], &n))
                return satellites(st, f[7]) ? 1 : -8;
            return 1;
        }
        if (!time_ok(f[1]))
            return -6;
        sv_gps_time_of_day(st, f[1]);
        if (!position(st, f[2], f[3], f[4], f[5]))
            return -7;
        double alt;
        if (!e_nmea_signed_decimal(f[9], &alt))
            return -9;
        // Altitude is sent in millimetres and must fit a signed 32-bit value. For example, 123.4
        // gives 123400.
        double mm = rint(alt * 1000);
        if (!(mm > -2147483648.0 && mm < 2147483648.0))
            return -9;
        unsigned char d[4];
        put32(d, static_cast<uint32_t>(static_cast<int32_t>(mm)));
        sv_gps_send(st, 6, d, 4);
        return satellites(st, f[7]) ? 1 : -8;
    }
    if (strcmp(kind, "RMC") == 0) {
        if (nf < 12 || strcmp(f[2], "A") != 0)
            return 0;
        if (!time_ok(f[1]))
            return -6;
        sv_gps_time_of_day(st, f[1]);
        if (!position(st, f[3], f[4], f[5], f[6]))
            return -7;
        double speed, course;
        if (e_nmea_decimal(f[7], &speed) && e_nmea_decimal(f[8], &course)) {
            // Speed is scaled by 463/9, the centimetres per second in one knot, so 10 knots gives
            // 514. Course is scaled to tenths of a degree. Message kind 2 is sent only when both
            // fields parse.
            double s = rint(speed * 463.0 / 9.0), k = rint(course * 10);
            if (s > 32767 || k > 32767)
                return -10;
            unsigned char d[4];
            put16(d, static_cast<uint32_t>(s));
            put16(d + 2, static_cast<uint32_t>(k));
            sv_gps_send(st, 2, d, 4);
        }
        const char *dt = f[9];
        if (strlen(dt) != 6 || !e_nmea_digits(dt, 6) || e_nmea_two(dt) < 1 || e_nmea_two(dt) > 31 ||
            e_nmea_two(dt + 2) < 1 || e_nmea_two(dt + 2) > 12)
            return -11;
        int yy = e_nmea_two(dt + 4);
        st->day = e_nmea_two(dt);
        st->month = e_nmea_two(dt + 2);
        // Two-digit years pivot at 71: 70 gives 2070 and 71 gives 1971.
        st->year = yy < 71 ? 2000 + yy : 1900 + yy;
        unsigned char d[4];
        put16(d, static_cast<uint32_t>(st->year));
        d[2] = static_cast<unsigned char>(st->month);
        d[3] = static_cast<unsigned char>(st->day);
        sv_gps_send(st, 3, d, 4);
        // Runs after the date is stored, because the run start time needs both date and time.
        fix_run_start(st);
        return 1;
    }
    return 1;
}

// ---- the GPS client ----

#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "vbus/sv_expmod2.h"
#include "vesk/e_rel.h"

#include <time.h>

namespace {

// Shared by every GPS client. It is filled once, then left alone until it is cleared.
char g_start_time[64];

uint32_t u16(const unsigned char *p) { return p[0] | (p[1] << 8); }
uint32_t u32(const unsigned char *p) { return u16(p) | (u16(p + 2) << 16); }

void free_gps(void *p)
{
    auto *st = static_cast<sv_gps_state *>(p);
    if (!st)
        return;
    vring_free(st->bytes);
    vring_free(st->stamps);
    vring_free(st->pps_queue);
    free(st);
}

// The number of bytes written but not yet consumed.
size_t vheld(const e_VRing *r) { return static_cast<size_t>(r->write - r->read); }

void vempty(e_VRing *r) { vring_consume(r, vheld(r)); }

// fmt may use at most one int conversion; value is ignored when it has none.
void command(sv_gps_state *st, const char *fmt, int value = 0)
{
    char text[96];
    snprintf(text, sizeof text, fmt, value);
    sv_expmod2_send_command(st->sv, st->dio_id, EXPMOD2_DETACHED, text);
}

// Queued PPS packets not after the message time go first, on the NMEA interface.
void flush_pps(sv_gps_state *st)
{
    // Each queued packet starts with a 16-bit length that excludes the 2-byte length field itself,
    // with its timestamp at byte 4. Entries are padded to an even size. Flushing stops at the
    // first packet later than message_time.
    e_Client *c = st->sv && st->pps_queue ? e_sv_client(st->sv, st->gps_id) : nullptr;
    while (c && vheld(st->pps_queue) >= 8) {
        auto *pk = reinterpret_cast<unsigned char *>(st->pps_queue->read);
        int length = static_cast<int>(u16(pk));
        size_t total = 2 + static_cast<size_t>(length) + (length & 1);
        uint32_t t = u32(pk + 4);
        if (static_cast<int32_t>(t - st->message_time) > 0)
            break;
        int ts = c->time_stamp, kc = c->kind_counter;
        unsigned short iface = c->src_iface;
        c->time_stamp = static_cast<int>(t);
        c->kind_counter = c->time_stamp;
        c->src_iface = SV_NMEA_PORT;
        e_sv_decode(st->sv, st->gps_id, pk, length + 2);
        c = e_sv_client(st->sv, st->gps_id);
        if (c) {
            c->time_stamp = ts;
            c->kind_counter = kc;
            c->src_iface = iface;
        }
        st->last_sent = t;
        vring_consume(st->pps_queue, total);
    }
}

void run_start_time(sv_gps_state *st)
{
    // Runs only once per run, needs a PPS lock and a valid rate, and leaves an already set time
    // alone.
    if (g_start_time[0] || !st->locked || st->clock_rate <= 0)
        return;
    struct tm tm = {};
    tm.tm_year = st->year - 1900;
    tm.tm_mon = st->month - 1;
    tm.tm_mday = st->day;
    tm.tm_hour = st->hours;
    tm.tm_min = st->minutes;
    tm.tm_sec = st->seconds;
    double when = static_cast<double>(timegm(&tm)) + st->fraction;
    if (when < 0)
        return;
    // Tick 0 lay second_start ticks before the fix time, shifted by the clocks before zero. For
    // example, rate 10000, second_start 50000 and 0 clocks before zero give a start 5 seconds
    // before the fix.
    double start = when - st->second_start / st->clock_rate + sys_clocks_before_zero() / st->clock_rate;
    time_t whole = static_cast<time_t>(floor(start));
    struct tm u;
    if (!gmtime_r(&whole, &u))
        return;
    double secs = u.tm_sec + (start - static_cast<double>(whole));
    snprintf(g_start_time, sizeof g_start_time, "%04d-%02d-%02dT%02d:%02d:%07.4f UTC", u.tm_year + 1900, u.tm_mon + 1,
             u.tm_mday, u.tm_hour, u.tm_min, secs);
    // The time is logged only when either of those two status flag bits is set.
    if (sys_test_flags(SYS_STATUS_FLAGS, 4u | 8u))
        sys_logf(1, "GPS start time %s", g_start_time);
}

} // namespace

static void flush_pps_queue(sv_gps_state *st) { flush_pps(st); }
static void fix_run_start(sv_gps_state *st) { run_start_time(st); }

extern "C" const char *sv_gps_start_time(void) { return g_start_time; }
extern "C" void sv_gps_clear_start_time(void) { g_start_time[0] = 0; }

extern "C" sv_gps_state *sv_gps_state_of(e_Server *sv, int gps_id)
{
    e_Client *c = e_sv_client(sv, gps_id);
    // The state is recognised by kind_free being free_gps, so another kind's record gives null.
    return c && c->kind_free == free_gps ? static_cast<sv_gps_state *>(c->kind_record) : nullptr;
}

extern "C" void sv_gps_init(sv_gps_state *st)
{
    // The divisor command is sent only when the divisor differs from 1. RX_PORT points the
    // receiver's lines at the NMEA port number.
    if (st->pps_divisor != 1)
        command(st, "SET LUN=GPS PPS_DIVISOR=%d", st->pps_divisor);
    command(st, "SET LUN=GPS TIMESTAMP_COUNTER=0");
    command(st, "SET LUN=GPS BAUD_RATE=%d", st->baud);
    command(st, "SET LUN=GPS RX_PORT=%d", SV_NMEA_PORT);
    command(st, "SET LUN=GPS LATENCY_PERIOD=20");
    command(st, "SET LUN=GPS TERMINATOR=10");
    command(st, "SET HEARTBEAT_INTERVAL=1000");
}

extern "C" void sv_gps_start(sv_gps_state *st) { command(st, "SET LUN=GPS RUN=ON"); }
extern "C" void sv_gps_stop(sv_gps_state *st) { command(st, "SET LUN=GPS RUN=OFF"); }

// Needs a "GPS_" name and a "parent" setting that names an existing client. The byte ring holds 16
// KB and the stamp ring 64 KB, four bytes per received byte. The one named fast model gets 38400
// baud and PPS divisor 5; every other model gets 4800 and 1. On any failure the partly built state
// is freed before returning 0.
extern "C" int sv_gps_setup(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c || !c->name || strncmp(c->name, "GPS_", 4) != 0)
        return 0;
    const char *parent = c->settings ? e_rel_value(c->settings, "parent") : nullptr;
    int dio = parent && *parent ? e_sv_find_client(sv, parent) : -1;
    if (dio < 0) {
        e_sv_logf(sv, "%T: sv_gps_setup: %s has no DIO parent\n", c->name);
        return 0;
    }
    auto *st = static_cast<sv_gps_state *>(calloc(1, sizeof(sv_gps_state)));
    if (!st)
        return 0;
    st->bytes = vring_new(16384);
    st->stamps = vring_new(65536);
    st->pps_queue = vring_new(16384);
    if (!st->bytes || !st->stamps || !st->pps_queue || !sv_dio_set_gps_client(sv, dio, id)) {
        free_gps(st);
        return 0;
    }
    st->sv = sv;
    st->gps_id = id;
    st->dio_id = dio;
    st->name = "GPS";
    const char *model = e_rel_value(c->settings, "gps_model");
    bool fast = model && strcmp(model, "Garmin18-5Hz") == 0;
    st->baud = fast ? 38400 : 4800;
    sv_gps_set_rate(st, sv->sample_clock, fast ? 5 : 1);
    c->kind_record = st;
    c->kind_free = free_gps;
    e_sv_set_interface(sv, id, "GPS", SV_GPS_PORT);
    e_sv_set_interface(sv, id, "NMEA", SV_NMEA_PORT);
    c->configure = sv_gps_configure;
    c->reconfigured = sv_gps_restart;
    return 1;
}

// Matches any "GPS_" connector with interface "GPS", whichever client it names. New filters take
// their interface from value bytes 2 and 3, read little-endian. The return value follows the same
// count or negative lost-count rule as the CAT scan.
extern "C" int sv_gps_scan_filters(e_Server *sv, int id, int update)
{
    e_Client *me = e_sv_client(sv, id);
    if (!me)
        return 0;
    int count = 0, fresh = 0;
    for (int k = 0; k < sv->nclients; k++) {
        e_Client *c = sv->clients[k];
        if (!c || !c->sink)
            continue;
        for (int i = 0; i < c->sink->filter_count; i++) {
            e_Filter *f = &c->sink->filter[i];
            if (!f->connector || strncmp(f->connector, "GPS_", 4) != 0 || !f->interface || strcmp(f->interface, "GPS") != 0)
                continue;
            count++;
            if (f->initialized == 0) {
                fresh++;
                if (update) {
                    f->initialized = 1;
                    f->source.connector = static_cast<uint16_t>(id);
                    f->source.interface =
                        f->value && f->filter_len >= 4 ? static_cast<uint16_t>(f->value[2] | (f->value[3] << 8)) : 0;
                }
            }
        }
    }
    int result = fresh;
    if (fresh == 0 && count == 0 && me->bound_channels > 0)
        result = -me->bound_channels;
    if (update)
        me->bound_channels = count;
    return result;
}

extern "C" int sv_gps_configure(e_Server *sv, int id, e_Relation *)
{
    e_Client *c = e_sv_client(sv, id);
    sv_gps_state *st = sv_gps_state_of(sv, id);
    // A dry scan result of 0 means nothing changed. The GPS is always stopped, and it is started
    // again only when the update scan was not negative and channels are bound.
    if (!c || !st || sv_gps_scan_filters(sv, id, 0) == 0)
        return 0;
    int r = sv_gps_scan_filters(sv, id, 1);
    c->sample_clock = static_cast<float>(sv->sample_clock);
    sv_gps_set_rate(st, sv->sample_clock, st->pps_divisor);
    sv_gps_stop(st);
    if (r >= 0 && c->bound_channels > 0) {
        sv_gps_init(st);
        sv_gps_start(st);
    }
    return 1;
}

extern "C" int sv_gps_restart(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    sv_gps_state *st = sv_gps_state_of(sv, id);
    if (!c || !st)
        return 0;
    // Time stamps of both the GPS and its DIO client restart from zero. With no bound channels,
    // the GPS stays stopped and the result is 0.
    c->time_stamp = 0;
    c->kind_counter = 0;
    if (e_Client *d = e_sv_client(sv, st->dio_id)) {
        d->time_stamp = 0;
        d->kind_counter = 0;
    }
    sv_gps_stop(st);
    if (c->bound_channels <= 0)
        return 0;
    // Lock history, counters, buffered bytes, queued PPS packets and the shared start time are
    // cleared before init, so no old pulse or text mixes with the new run.
    memset(st->pps, 0, sizeof st->pps);
    st->locked = 0;
    st->locked_pps = 0;
    st->good = st->bad = 0;
    st->bad_logged = 0;
    st->message_length = 0;
    vempty(st->bytes);
    vempty(st->stamps);
    vempty(st->pps_queue);
    g_start_time[0] = 0;
    sv_gps_stop(st);
    sv_gps_init(st);
    sv_gps_start(st);
    return 1;
}

extern "C" int sv_gps_decoder(e_Server *sv, int src_id, e_SourceRef *, int, e_Filter *, unsigned char *packet, int length)
{
    sv_gps_state *st = sv_gps_state_of(sv, sv_dio_gps_client(sv, src_id));
    e_Client *dio = e_sv_client(sv, src_id);
    if (!st || !dio || !packet || length < 8)
        return 0;
    auto t = static_cast<uint32_t>(dio->time_stamp);
    // Packets of 8 to 10 bytes carry no payload. Example: rate 10000 and t=100000 give a cutoff of
    // 80000. Buffered bytes are kept if the oldest arrived after the cutoff; otherwise they are
    // dropped. An empty kind 0 message is then sent at the cutoff if nothing was sent since.
    if (length < 11) {
        uint32_t cutoff = t - static_cast<uint32_t>(2 * st->clock_rate);
        if (vheld(st->bytes) > 0) {
            uint32_t oldest;
            memcpy(&oldest, st->stamps->read, 4);
            if (static_cast<int32_t>(oldest - cutoff) > 0)
                return 1;
        }
        vempty(st->bytes);
        vempty(st->stamps);
        if (static_cast<int32_t>(st->last_sent - cutoff) < 0) {
            st->message_time = cutoff;
            sv_gps_send(st, 0, nullptr, 0);
        }
        return 1;
    }
    int kind = static_cast<int>(u16(packet + 8));
    // A pulse shifts the PPS history and is queued, padded to even length, if the queue has room.
    // Otherwise the packet is dropped but the pulse still counts for locking.
    if (kind == 2) {
        memmove(st->pps + 1, st->pps, sizeof(uint32_t) * (SV_GPS_HISTORY - 1));
        st->pps[0] = t;
        size_t total = static_cast<size_t>(length) + (length & 1);
        if (st->pps_queue->size - vheld(st->pps_queue) >= total) {
            memcpy(st->pps_queue->write, packet, static_cast<size_t>(length));
            vring_commit(st->pps_queue, total);
        }
        return 1;
    }
    if (kind != 1)
        return 1;
    // The payload follows a 10-byte header. Every byte gets its own 4-byte stamp, so a line takes
    // the arrival time of its first byte.
    size_t n = static_cast<size_t>(length - 10);
    // A receiver that sends 16 KB without a line feed is sending noise: what waits is
    // dropped, never the device shut down for it.
    if (st->bytes->size - vheld(st->bytes) < n) {
        e_sv_logf(sv, "gps_decoder: vring overflow, client %d, slot %d [%s]\n", src_id, dio->board_slot,
                  dio->connector ? dio->connector : "");
        vempty(st->bytes);
        vempty(st->stamps);
        // A payload larger than the whole ring keeps only its last ring-size bytes.
        if (n > st->bytes->size) {
            packet += n - st->bytes->size;
            n = st->bytes->size;
        }
    }
    memcpy(st->bytes->write, packet + 10, n);
    for (size_t i = 0; i < n; i++)
        memcpy(st->stamps->write + 4 * i, &t, 4);
    vring_commit(st->bytes, n);
    vring_commit(st->stamps, n * 4);
    // Each complete line sets both clients' time stamps to its arrival time. The raw line is
    // decoded on the NMEA port before it is parsed. Bad lines are logged only after at least one
    // line has been counted, so a first bad line is counted but not logged.
    for (;;) {
        const char *b = st->bytes->read;
        size_t have = vheld(st->bytes);
        const char *lf = static_cast<const char *>(memchr(b, '\n', have));
        if (!lf)
            break;
        auto len = static_cast<int>(lf - b) + 1;
        memcpy(&st->line_time, st->stamps->read, 4);
        e_Client *g = e_sv_client(sv, st->gps_id);
        // Looked up again for every line, instead of reusing the earlier pointer.
        dio = e_sv_client(sv, src_id);
        if (!g || !dio)
            return 0;
        dio->time_stamp = g->time_stamp = static_cast<int>(st->line_time);
        dio->kind_counter = g->kind_counter = g->time_stamp;
        g->src_iface = SV_NMEA_PORT;
        e_sv_decode(sv, st->gps_id, reinterpret_cast<unsigned char *>(const_cast<char *>(b)), len);
        int r = sv_gps_parse_sentence(st, b, len);
        if (r < 0) {
            if (st->bad > 0 || st->good > 0) {
                e_sv_log_timestamp(sv);
                e_sv_logf(sv, "%s: malformed (%d) GPS message (%.*s)\n", g->name ? g->name : "", r, len, b);
            }
            st->bad++;
        } else {
            st->good++;
        }
        vring_consume(st->bytes, static_cast<size_t>(len));
        vring_consume(st->stamps, static_cast<size_t>(len) * 4);
    }
    return 1;
}
