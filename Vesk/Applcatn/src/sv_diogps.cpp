// GPS on the DIO board: sentence parsing, PPS lock and the GPS messages. The parser works
// on a stack copy of each line; numeric fields are read strictly (digits within range),
// because a receiver's noise must turn into a bad sentence, never into a wild value.
#include "applcatn/sv_diogps.h"

#include "vbus/filter.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Returns true only when each of the first n characters is an ASCII digit; the caller must ensure
// that n characters exist.
bool digits(const char *s, int n)
{
    for (int i = 0; i < n; i++)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// Does no checking of its own: every caller first confirms both characters with digits().
int two(const char *s) { return (s[0] - '0') * 10 + (s[1] - '0'); }

// Unsigned decimal, at most 15 integer digits: never NaN, infinity or an exponent.
bool decimal(const char *s, double *out)
{
    // Example: "12.5" builds v=12 from the integer digits, then adds 5*0.1 to give 12.5. A lone
    // "." or an empty string fails because ndig stays 0, and the 15-digit cap keeps the value
    // finite.
    double v = 0, scale = 1;
    int ndig = 0, nint = 0;
    bool point = false;
    for (; *s; s++) {
        if (*s == '.') {
            if (point)
                return false;
            point = true;
        } else if (*s >= '0' && *s <= '9') {
            ndig++;
            if (point) {
                scale /= 10;
                v += (*s - '0') * scale;
            } else {
                if (++nint > 15)
                    return false;
                v = v * 10 + (*s - '0');
            }
        } else {
            return false;
        }
    }
    if (!ndig)
        return false;
    *out = v;
    return true;
}

bool signed_decimal(const char *s, double *out)
{
    // Only a leading '-' is accepted, so "+1" fails; "-" alone fails because decimal("") has no
    // digits.
    bool neg = *s == '-';
    if (!decimal(neg ? s + 1 : s, out))
        return false;
    if (neg)
        *out = -*out;
    return true;
}

bool integer(const char *s, long *out)
{
    // Nine digits at most, so strtol cannot overflow a long and never sees a sign or blank.
    size_t n = strlen(s);
    if (n < 1 || n > 9 || !digits(s, static_cast<int>(n)))
        return false;
    *out = strtol(s, nullptr, 10);
    return true;
}

int hexval(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

bool talker_ok(const char *s)
{
    static const char *const talkers[] = {"GP", "GN", "GL", "GA", "GB"};
    for (const char *t : talkers)
        if (s[0] == t[0] && s[1] == t[1])
            return true;
    return false;
}

bool angle(const char *t, const char *hemi, int dd, int limit, char pos, char neg, int32_t *out)
{
    // Text must be dd (or ddd) degrees, two minute digits and a '.', e.g. "4807.038". Here deg=48
    // and minutes=7.038, so v=48.1173 and the result is 173222280 thousandths of an arc second,
    // negated for the neg hemisphere.
    if (!t || !hemi || static_cast<int>(strlen(t)) <= dd + 2 || t[dd + 2] != '.' || !digits(t, dd + 2))
        return false;
    int deg = 0;
    for (int i = 0; i < dd; i++)
        deg = deg * 10 + (t[i] - '0');
    double minutes;
    if (!decimal(t + dd, &minutes) || minutes >= 60.0)
        return false;
    double v = minutes / 60 + deg;
    if (v > limit)
        return false;
    // Clearing bit 0x20 upper-cases a letter, so "n" is accepted like "N".
    char h = static_cast<char>(hemi[0] & ~0x20);
    if (hemi[0] == 0 || (h != pos && h != neg))
        return false;
    // Adding 0.5 before trunc rounds to the nearest unit; v is never negative here.
    auto r = static_cast<int32_t>(trunc(v * 3600000 + 0.5));
    *out = h == neg ? -r : r;
    return true;
}

// Values are stored little-endian, low byte first.
void put16(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}
void put32(unsigned char *p, uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

// Position from four fields; bad text is a bad sentence.
bool position(sv_gps_state *st, const char *lat, const char *ns, const char *lon, const char *ew)
{
    // Kind 1 message: latitude then longitude, each as a 32-bit two's-complement value.
    int32_t la, lo;
    if (!sv_gps_latitude(lat, ns, &la) || !sv_gps_longitude(lon, ew, &lo))
        return false;
    unsigned char d[8];
    put32(d, static_cast<uint32_t>(la));
    put32(d + 4, static_cast<uint32_t>(lo));
    sv_gps_send(st, 1, d, 8);
    return true;
}

bool satellites(sv_gps_state *st, const char *f)
{
    // Kind 5 message: the count in one byte followed by a zero byte; counts above 255 fail.
    long n;
    if (!integer(f, &n) || n > 255)
        return false;
    unsigned char d[2] = {static_cast<unsigned char>(n), 0};
    sv_gps_send(st, 5, d, 2);
    return true;
}

bool time_ok(const char *t)
{
    // Accepts hhmmss with an optional ".fraction" of up to eight digits; a seconds value of 60
    // passes.
    size_t len = strlen(t);
    if (len < 6 || len > 15 || !digits(t, 6) || two(t) > 23 || two(t + 2) > 59 || two(t + 4) > 60)
        return false;
    if (len > 6 && (t[6] != '.' || !digits(t + 7, static_cast<int>(len) - 7)))
        return false;
    return true;
}

} // namespace

extern "C" void sv_gps_set_rate(sv_gps_state *st, double clock_rate, int divisor)
{
    st->clock_rate = clock_rate;
    // A divisor of zero or less counts as 1. Example: rate 1000000 with divisor 4 gives pps_period
    // 250000 ticks.
    st->pps_divisor = divisor > 0 ? divisor : 1;
    st->pps_period = static_cast<int32_t>(rint(clock_rate / st->pps_divisor));
    st->divided_pps = st->pps_divisor != 1;
}

extern "C" int sv_gps_latitude(const char *text, const char *hemi, int32_t *out)
{
    return angle(text, hemi, 2, 90, 'N', 'S', out);
}

extern "C" int sv_gps_longitude(const char *text, const char *hemi, int32_t *out)
{
    return angle(text, hemi, 3, 180, 'E', 'W', out);
}

extern "C" void sv_gps_send(sv_gps_state *st, int kind, const void *data, int length)
{
    // Layout: 2-byte length (data+8), 2-byte port, 4-byte time, 2-byte kind, then data, for
    // length+10 bytes in all.
    if (length < 0 || length > SV_GPS_MSG_DATA)
        return;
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
        // The client's stamp, counter and interface are swapped for the GPS values only while
        // e_sv_decode runs, then restored; the client is looked up again rather than reusing the
        // pointer taken before the decode.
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
    // A time identical to the last one handled is ignored, so each time of day is processed once.
    if (!t || strcmp(t, st->time_text) == 0 || !time_ok(t))
        return;
    size_t len = strlen(t);
    memcpy(st->time_text, t, len + 1);
    st->hours = two(t);
    st->minutes = two(t + 2);
    st->seconds = two(t + 4);
    int32_t ns = 0;
    // Fraction digits are padded or cut to nine: "123519.25" gives nd=2 and ns=250000000.
    int nd = len > 7 ? static_cast<int>(len) - 7 : 0;
    if (nd > 9)
        nd = 9;
    for (int i = 0; i < 9; i++)
        ns = ns * 10 + (i < nd ? t[7 + i] - '0' : 0);
    st->nanoseconds = ns;
    st->fraction = ns / 1e9;
    st->message_time = st->line_time;
    st->locked = 0;

    double rate = st->clock_rate;
    int32_t period = st->pps_period;
    if (period > 0) {
        // f is the fraction expressed in clock ticks, reduced to one divided period when the pulse
        // is divided.
        auto f = static_cast<int64_t>(rint(st->fraction * rate));
        if (st->divided_pps)
            f %= period;
        const uint32_t *p = st->pps;
        // Starting with the newest pulse, each candidate needs equal spacing to the next; pulses
        // not before the line are skipped, so the loop reads up to p[7].
        for (int l = 0; l <= 5; l++) {
            if (static_cast<int32_t>(p[l] - p[l + 1]) != period)
                break;
            if (static_cast<int32_t>(st->line_time - p[l]) <= 0)
                continue;
            uint32_t pulse = p[l];
            // Example with rate and period 1000 and f=250: pulses at 5000 and 4000, line at 5100;
            // 100<250 picks 4000, 1100<=1250 locks, and second_start is 4250.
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
    // Kind 4 message: hours, minutes, seconds, a zero byte, then nanoseconds.
    unsigned char d[8] = {static_cast<unsigned char>(st->hours), static_cast<unsigned char>(st->minutes),
                          static_cast<unsigned char>(st->seconds), 0};
    put32(d + 4, static_cast<uint32_t>(st->nanoseconds));
    sv_gps_send(st, 4, d, 8);
}

extern "C" int sv_gps_parse_sentence(sv_gps_state *st, const char *line, int len)
{
    // Returns 1 when handled, 0 when ignored, or a negative code for a bad sentence; 254 bytes
    // plus a terminator fit the buffer.
    if (len > 254)
        return -1;
    char text[256];
    memcpy(text, line, static_cast<size_t>(len));
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r' || text[len - 1] == ' ' || text[len - 1] == '\t'))
        len--;
    text[len] = 0;
    // The strlen test rejects a line containing an embedded NUL.
    if (len <= 2 || text[0] != '$' || static_cast<int>(strlen(text)) != len)
        return -3;
    // The checksum is the XOR of every byte between '$' and '*'.
    if (len >= 3 && text[len - 3] == '*') {
        int hi = hexval(text[len - 2]), lo = hexval(text[len - 1]);
        if (hi < 0 || lo < 0)
            return -4;
        unsigned sum = 0;
        for (int i = 1; i < len - 3; i++)
            sum ^= static_cast<unsigned char>(text[i]);
        unsigned given = static_cast<unsigned>(hi * 16 + lo);
        if (sum != given) {
            if (st->sv) {
                e_sv_log_timestamp(st->sv);
                e_sv_logf(st->sv, "GPS broken checksum, is 0x%.02x, should be 0x%.02x\n", sum, given);
            }
            return -5;
        }
        len -= 3;
        text[len] = 0;
    }
    if (len < 3 || !talker_ok(text + 1))
        return 0;
    const char *f[32];
    int nf = 0;
    f[nf++] = text;
    // At most 32 fields; any further commas are left inside the last field.
    for (int i = 0; i < len && nf < 32; i++)
        if (text[i] == ',') {
            text[i] = 0;
            f[nf++] = text + i + 1;
        }
    // f[0] must be '$', a two-letter talker and a three-letter kind, e.g. "$GPGGA".
    if (strlen(f[0]) != 6)
        return 1;
    const char *kind = f[0] + 3;
    if (strcmp(kind, "GLL") == 0) {
        // A status field that is present must read "A".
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
        // With no fix, only the satellite count is sent, stamped with the line time.
        if (!integer(f[6], &q) || q <= 0) {
            st->message_time = st->line_time;
            long n;
            if (integer(f[7], &n))
                return satellites(st, f[7]) ? 1 : -8;
            return 1;
        }
        if (!time_ok(f[1]))
            return -6;
        sv_gps_time_of_day(st, f[1]);
        if (!position(st, f[2], f[3], f[4], f[5]))
            return -7;
        double alt;
        if (!signed_decimal(f[9], &alt))
            return -9;
        // Altitude in metres becomes millimetres and must fit in 32 signed bits.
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
        if (decimal(f[7], &speed) && decimal(f[8], &course)) {
            // Knots times 463/9 gives centimetres per second; course becomes tenths of a degree.
            double s = rint(speed * 463.0 / 9.0), k = rint(course * 10);
            if (s > 32767 || k > 32767)
                return -10;
            unsigned char d[4];
            put16(d, static_cast<uint32_t>(s));
            put16(d + 2, static_cast<uint32_t>(k));
            sv_gps_send(st, 2, d, 4);
        }
        const char *dt = f[9];
        // Date is ddmmyy; "230394" gives day 23, month 3 and year 1994, since years below 71 map
        // to 20yy.
        if (strlen(dt) != 6 || !digits(dt, 6) || two(dt) < 1 || two(dt) > 31 || two(dt + 2) < 1 || two(dt + 2) > 12)
            return -11;
        int yy = two(dt + 4);
        st->day = two(dt);
        st->month = two(dt + 2);
        st->year = yy < 71 ? 2000 + yy : 1900 + yy;
        unsigned char d[4];
        put16(d, static_cast<uint32_t>(st->year));
        d[2] = static_cast<unsigned char>(st->month);
        d[3] = static_cast<unsigned char>(st->day);
        sv_gps_send(st, 3, d, 4);
        return 1;
    }
    // Sentences of other kinds are accepted without effect.
    return 1;
}
