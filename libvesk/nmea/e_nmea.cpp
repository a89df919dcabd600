/*
 * Parses the fields of NMEA sentences. The checksum step checks the two hex digits after '*', then
 * cuts them off and shortens the length; that text and length can then go to the field splitter,
 * which turns each comma into a zero byte. The number, talker and angle parsers then read the
 * single fields.
 */
#include "vesk/e_nmea.h"

#include <stdlib.h>
#include <string.h>

// Only digits and at most one point are accepted, so signs, exponents and spaces fail; "12.5"
// gives 12 + 5*0.1, ".5" and "5." pass, and "." or "" fail for want of a digit.
bool e_nmea_decimal(const char *s, double *out)
{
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
                // More than 15 integer digits fail, which keeps the whole part exact in a double.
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

bool e_nmea_signed_decimal(const char *s, double *out)
{
    // Only '-' is taken as a sign; "-" alone fails and "+1" fails.
    bool neg = *s == '-';
    if (!e_nmea_decimal(neg ? s + 1 : s, out))
        return false;
    if (neg)
        *out = -*out;
    return true;
}

bool e_nmea_integer(const char *s, long *out)
{
    size_t n = strlen(s);
    // At most nine characters, so when they are digits the value stays below 10^9 and fits even a
    // 32-bit long.
    if (n < 1 || n > 9 || !e_nmea_digits(s, static_cast<int>(n)))
        return false;
    *out = strtol(s, nullptr, 10);
    return true;
}

bool e_nmea_talker_ok(const char *s)
{
    static const char *const talkers[] = {"GP", "GN", "GL", "GA", "GB"};
    // An empty string fails on its first byte, so the second byte is not read.
    for (const char *t : talkers)
        if (s[0] == t[0] && s[1] == t[1])
            return true;
    return false;
}

static int hexval(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

// The XOR runs from index 1 up to the '*', skipping the first byte; for "$AB*03" it is 'A'^'B' =
// 0x03, matching the digits, so the text becomes "$AB" with len 3.
int e_nmea_checksum(char *text, int *len, unsigned *sum, unsigned *given)
{
    int n = *len;
    if (n < 3 || text[n - 3] != '*')
        return E_NMEA_SUM_NONE;
    int hi = hexval(text[n - 2]), lo = hexval(text[n - 1]);
    if (hi < 0 || lo < 0)
        return E_NMEA_SUM_BAD_DIGITS;
    unsigned s = 0;
    for (int i = 1; i < n - 3; i++)
        s ^= static_cast<unsigned char>(text[i]);
    *sum = s;
    *given = static_cast<unsigned>(hi * 16 + lo);
    if (s != *given)
        return E_NMEA_SUM_WRONG;
    *len = n - 3;
    text[n - 3] = 0;
    return E_NMEA_SUM_OK;
}

int e_nmea_fields(char *text, int len, const char *f[E_NMEA_MAX_FIELDS])
{
    int nf = 0;
    // The first field is always the text itself, so even an empty text gives one field; once the
    // table is full, later commas stay in the last field.
    f[nf++] = text;
    for (int i = 0; i < len && nf < E_NMEA_MAX_FIELDS; i++)
        if (text[i] == ',') {
            text[i] = 0;
            f[nf++] = text + i + 1;
        }
    return nf;
}

bool e_nmea_angle(const char *t, const char *hemi, int dd, int limit, char pos, char neg, double *degrees,
                  bool *negative)
{
    // For "4807.038" with dd 2: deg 48, minutes 7.038, value 48 + 7.038/60 = 48.1173.
    if (!t || !hemi || static_cast<int>(strlen(t)) <= dd + 2 || t[dd + 2] != '.' || !e_nmea_digits(t, dd + 2))
        return false;
    int deg = 0;
    for (int i = 0; i < dd; i++)
        deg = deg * 10 + (t[i] - '0');
    double minutes;
    if (!e_nmea_decimal(t + dd, &minutes) || minutes >= 60.0)
        return false;
    double v = deg + minutes / 60;
    if (v > limit)
        return false;
    // Clearing bit 0x20 folds a lowercase hemisphere letter to uppercase.
    char h = static_cast<char>(hemi[0] & ~0x20);
    if (hemi[0] == 0 || (h != pos && h != neg))
        return false;
    *degrees = v;
    *negative = h == neg;
    return true;
}
