// gpsport: turns the NMEA sentences of a serial GPS receiver into the small binary packets
// the filters decode (position, speed and course, date, time, satellites, altitude), and
// sends heartbeats when nothing useful arrives. No threads, no files, no port access: the
// host owns the port and hands us the bytes it has not yet seen consumed.
#include "vesk/e_nmea.h"
#include "vesk/e_rel.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define GPS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kEntries = 6;
constexpr int kValueBytes = 48;
constexpr int kMaxLine = 254;

struct Context {
    uint32_t last_sent;
    uint32_t timeout;
    e_Relation *rel;
    int pkt_idx;
    uint32_t message_ts;
    uint32_t output_ts;
    char fix_time[32];
    unsigned char gps_packet[256];
    // A line grew past the longest sentence before its end arrived: what comes up to its
    // line feed belongs to it and goes too, as it would had the line come in one piece.
    int skipping;
};

// ---- packets ----

void put16(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)((v >> 8) & 0xFF);
}
void put32(unsigned char *p, uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

// Header of a packet of size bytes in gps_packet; kind 0 is a heartbeat (no kind field).
unsigned char *begin_packet(Context *c, int size, uint32_t ts, int kind)
{
    unsigned char *p = c->gps_packet;
    memset(p, 0, (size_t)size);
    put16(p, (uint32_t)(size - 2));
    put16(p + 2, 1);
    put32(p + 4, ts);
    if (kind)
        put16(p + 8, (uint32_t)kind);
    return p + 10;
}

void emit(Context *c, int size, uint32_t ts)
{
    if (c->pkt_idx >= kEntries)
        return;
    e_Parameter &e = c->rel->params[c->pkt_idx++];
    memcpy((char *)c->rel + e.value_off, c->gps_packet, (size_t)size);
    e.value_len = size;
    c->last_sent = ts;
}

// ---- field conversions ----

void send_time(Context *c, const char *t)
{
    if (strcmp(t, c->fix_time) == 0)
        return;
    size_t len = strlen(t);
    if (len < 6 || len > 31)
        return;
    memcpy(c->fix_time, t, len + 1);
    c->output_ts = c->message_ts;
    if (!e_nmea_digits(t, 6))
        return;
    int hh = e_nmea_two(t), mm = e_nmea_two(t + 2), ss = e_nmea_two(t + 4);
    if (hh > 23 || mm > 59 || ss > 60)
        return;
    int32_t ns = 0;
    if (len > 6) {
        int nd = (int)len - 7;
        if (t[6] != '.' || nd > 8 || !e_nmea_digits(t + 7, nd))
            return;
        int32_t frac = 0;
        for (int i = 0; i < nd; i++)
            frac = frac * 10 + (t[7 + i] - '0');
        for (int i = nd; i < 9; i++)
            frac *= 10;
        ns = nd ? frac : 0;
    }
    unsigned char *p = begin_packet(c, 18, c->message_ts, 4);
    p[0] = (unsigned char)hh;
    p[1] = (unsigned char)mm;
    put16(p + 2, (uint32_t)ss);
    put32(p + 4, (uint32_t)ns);
    emit(c, 18, c->message_ts);
}

// degree digits dd (2 latitude, 3 longitude), then minutes "mm.mmm" below 60.
bool decode_angle(const char *t, const char *hemi, int dd, int limit, char pos, char neg, int32_t *out)
{
    double v;
    bool south_or_west;
    if (!e_nmea_angle(t, hemi, dd, limit, pos, neg, &v, &south_or_west))
        return false;
    int32_t r = (int32_t)(v * 324000000.0 / 90 + 0.5);
    *out = south_or_west ? -r : r;
    return true;
}

void send_position(Context *c, const char *lat, const char *ns, const char *lon, const char *ew)
{
    int32_t la, lo;
    if (!decode_angle(lat, ns, 2, 90, 'N', 'S', &la) || !decode_angle(lon, ew, 3, 180, 'E', 'W', &lo))
        return;
    unsigned char *p = begin_packet(c, 18, c->output_ts, 1);
    put32(p, (uint32_t)la);
    put32(p + 4, (uint32_t)lo);
    emit(c, 18, c->output_ts);
}

void send_accel(Context *c, const char *speed, const char *course)
{
    double s, k;
    if (!e_nmea_decimal(speed, &s) || !e_nmea_decimal(course, &k))
        return;
    float fs = (float)s, fk = (float)k;
    double cms = fs * 51.444444444444 + 0.5, deci = fk * 10.0 + 0.5;
    if (!(cms < 65536.0) || !(deci < 65536.0))
        return;
    unsigned char *p = begin_packet(c, 14, c->output_ts, 2);
    put16(p, (uint32_t)cms);
    put16(p + 2, (uint32_t)deci);
    emit(c, 14, c->output_ts);
}

void send_date(Context *c, const char *d)
{
    if (strlen(d) != 6 || !e_nmea_digits(d, 6))
        return;
    int day = e_nmea_two(d), month = e_nmea_two(d + 2), yy = e_nmea_two(d + 4);
    if (day < 1 || day > 31 || month < 1 || month > 12)
        return;
    unsigned char *p = begin_packet(c, 14, c->output_ts, 3);
    put16(p, (uint32_t)(yy > 70 ? 1900 + yy : 2000 + yy));
    p[2] = (unsigned char)month;
    p[3] = (unsigned char)day;
    emit(c, 14, c->output_ts);
}

void send_nsat(Context *c, const char *n)
{
    long v;
    if (!e_nmea_integer(n, &v))
        return;
    unsigned char *p = begin_packet(c, 12, c->output_ts, 5);
    p[0] = (unsigned char)(v & 0xFF);
    emit(c, 12, c->output_ts);
}

void send_altitude(Context *c, const char *a)
{
    double m;
    if (!e_nmea_signed_decimal(a, &m))
        return;
    double mm = m * 1000 + 0.5;
    if (!(mm > -2147483648.0 && mm < 2147483648.0))
        return;
    unsigned char *p = begin_packet(c, 14, c->output_ts, 6);
    put32(p, (uint32_t)(int32_t)mm);
    emit(c, 14, c->output_ts);
}

// ---- sentences ----

// One line (without its white space), len > 2. true when processed.
bool process_line(Context *c, char *text, int len)
{
    unsigned sum, given;
    if (e_nmea_checksum(text, &len, &sum, &given) < 0)
        return false;
    const char *f[E_NMEA_MAX_FIELDS];
    int nf = e_nmea_fields(text, len, f);
    const char *addr = f[0];
    if (strlen(addr) != 6)
        return true; // an address we do not read: processed without packets
    const char *kind = addr + 3;
    if (strcmp(kind, "RMC") == 0) {
        if (nf <= 11 || strcmp(f[2], "A") != 0)
            return false;
        send_time(c, f[1]);
        send_position(c, f[3], f[4], f[5], f[6]);
        send_accel(c, f[7], f[8]);
        send_date(c, f[9]);
    } else if (strcmp(kind, "GGA") == 0) {
        if (nf <= 10)
            return false;
        long q;
        if (e_nmea_integer(f[6], &q) && q > 0) {
            send_time(c, f[1]);
            send_position(c, f[2], f[3], f[4], f[5]);
            send_altitude(c, f[9]);
        } else {
            c->output_ts = c->message_ts;
        }
        send_nsat(c, f[7]);
    } else if (strcmp(kind, "GLL") == 0) {
        if (nf <= 4 || (nf > 6 && strcmp(f[6], "A") != 0))
            return false;
        if (nf > 5)
            send_time(c, f[5]);
        send_position(c, f[1], f[2], f[3], f[4]);
    }
    return true;
}

// > 0: a sentence was processed and that many bytes are consumed; <= 0: none was, and
// minus that many bytes are consumed (0: wait for more).
int parse_gps_message(Context *c, const unsigned char *buf, int n)
{
    if (n < 1)
        return 0;
    const unsigned char *lf = (const unsigned char *)memchr(buf, '\n', (size_t)n);
    if (c->skipping) {
        if (!lf)
            return -n;
        c->skipping = 0;
        return -(int)(lf - buf + 1);
    }
    // Garbage before a sentence goes up to its '$', whether or not the line has ended, so
    // that the outcome never depends on how the bytes were cut into reads.
    if (buf[0] != '$') {
        const unsigned char *d = (const unsigned char *)memchr(buf, '$', lf ? (size_t)(lf - buf) : (size_t)n);
        if (d)
            return -(int)(d - buf);
        return lf ? -(int)(lf - buf + 1) : -n;
    }
    if (!lf) {
        if (n > kMaxLine) {
            c->skipping = 1;
            return -n;
        }
        return 0;
    }
    int linelen = (int)(lf - buf) + 1;
    if (linelen > kMaxLine || linelen < 3 || !e_nmea_talker_ok((const char *)buf + 1))
        return -linelen;
    char text[kMaxLine + 1];
    int len = linelen;
    memcpy(text, buf, (size_t)len);
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r' || text[len - 1] == ' ' ||
                       text[len - 1] == '\t' || text[len - 1] == '\v' || text[len - 1] == '\f'))
        len--;
    text[len] = 0;
    if (len <= 2)
        return -linelen;
    // A zero byte inside the line would cut it short unseen; such a line is garbage.
    if ((int)strlen(text) != len)
        return -linelen;
    return process_line(c, text, len) ? linelen : -linelen;
}

} // namespace

GPS_EXPORT const char *e_ser_default_config(void) { return "heartbeat=1&baud=4800"; }

GPS_EXPORT int e_ser_init(void **handle, int, int, double clock_rate)
{
    if (!handle)
        return 0;
    *handle = nullptr;
    Context *c = (Context *)calloc(1, sizeof(Context));
    if (!c)
        return 0;
    c->rel = e_rel_new(kEntries, 1024);
    if (!c->rel) {
        free(c);
        return 0;
    }
    c->last_sent = 0;
    double t = clock_rate * 3.0;
    c->timeout = t >= 0 && t < 4294967296.0 ? (uint32_t)t : 0;
    static const char zeros[kValueBytes] = {};
    for (int i = 0; i < kEntries; i++) {
        c->rel = e_rel_idx_set_name(c->rel, i, "PKT", 3);
        if (c->rel)
            c->rel = e_rel_idx_set_value(c->rel, i, zeros, kValueBytes);
        if (!c->rel) {
            free(c);
            return 0;
        }
    }
    *handle = c;
    return 1;
}

GPS_EXPORT int e_ser_reader(void *handle, uint32_t now, const unsigned char *bytes, const uint32_t *stamps, int n,
                            e_Relation **out, int *consumed)
{
    if (consumed)
        *consumed = 0;
    Context *c = (Context *)handle;
    // A failed start leaves a null handle behind in the host; nothing to do with it.
    if (!c || !consumed || n < 0 || (n > 0 && (!bytes || !stamps)))
        return 0;
    for (int i = 0; i < c->rel->count; i++)
        c->rel->params[i].value_len = 0;
    c->pkt_idx = 0;
    if (n > 0)
        c->message_ts = stamps[0];
    int r = parse_gps_message(c, bytes, n);
    if (r > 0) {
        *consumed = r;
        if (c->pkt_idx && out)
            *out = c->rel;
        return 0;
    }
    *consumed = -r;
    if (n > 0 && (int32_t)(now - c->last_sent) <= (int32_t)c->timeout)
        return 0;
    begin_packet(c, 8, now, 0);
    emit(c, 8, now);
    // Only what the scanner consumed goes: a due heartbeat must not swallow the sentence
    // that is still arriving.
    if (out)
        *out = c->rel;
    return 0;
}

GPS_EXPORT int e_ser_fini(void *handle)
{
    Context *c = (Context *)handle;
    if (c) {
        e_rel_free(c->rel);
        free(c);
    }
    return 1;
}
