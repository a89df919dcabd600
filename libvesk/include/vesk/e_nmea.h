// Reading the NMEA sentences of a GPS receiver: the strict field readers and the frame of
// a sentence (talker, "*hh" check, fields). The DIO board's GPS client and the gpsport
// plug-in both read sentences through these; the library depends on nothing else, so that
// the plug-in links it without anything of the server.
//
// Numeric fields are read strictly (digits only, within range): a receiver's noise must
// turn into a bad field, never into NaN, infinity, an exponent or a sign where none belongs.
#pragma once

#include <stdint.h>

// The longest field list a sentence is cut into; what follows the last field stays in it.
constexpr int E_NMEA_MAX_FIELDS = 32;

inline bool e_nmea_digits(const char *s, int n)
{
    for (int i = 0; i < n; i++)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// Two decimal digits that e_nmea_digits has accepted.
inline int e_nmea_two(const char *s) { return (s[0] - '0') * 10 + (s[1] - '0'); }

// Unsigned decimal: digits with at most one '.', at least one digit, at most 15 digits
// before the point (so the value stays small and finite).
bool e_nmea_decimal(const char *s, double *out);
// The same with an optional leading '-'.
bool e_nmea_signed_decimal(const char *s, double *out);
// 1 to 9 digits.
bool e_nmea_integer(const char *s, long *out);

// The talkers a receiver may use for the same sentences: GPS only, combined, and the
// other constellations. s points behind the '$'.
bool e_nmea_talker_ok(const char *s);

// The "*hh" checksum at the end of a sentence text (its '$' at text[0], no line end) of
// *len bytes: E_NMEA_SUM_NONE when there is none; E_NMEA_SUM_OK when it holds, and then
// the checksum is cut off (*len shortened, text ended there); otherwise what is wrong,
// with the sum found and the sum given in *sum and *given for a wrong one.
enum { E_NMEA_SUM_NONE = 0, E_NMEA_SUM_OK = 1, E_NMEA_SUM_BAD_DIGITS = -1, E_NMEA_SUM_WRONG = -2 };
int e_nmea_checksum(char *text, int *len, unsigned *sum, unsigned *given);

// Cuts text (len bytes) at its commas in place into at most E_NMEA_MAX_FIELDS fields;
// f[0] is the address ("$GPRMC"). Returns the number of fields.
int e_nmea_fields(char *text, int len, const char *f[E_NMEA_MAX_FIELDS]);

// An angle "d..dmm.m..." of dd degree digits (2 latitude, 3 longitude) and minutes below 60,
// not above limit degrees, with its hemisphere letter pos or neg (either case). Gives the
// angle in degrees and whether it lies in the neg hemisphere; each reader rounds it to its
// own unit.
bool e_nmea_angle(const char *t, const char *hemi, int dd, int limit, char pos, char neg, double *degrees,
                  bool *negative);
