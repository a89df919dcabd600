// Dates.
#include "qemdates.h"

#include <stdio.h>
#include <string.h>

namespace {

// Set by TAPI_Unix_SetShortDatePattern; a longer pattern is cut to 16 characters.
char g_shortPattern[17] = "mm/dd/yy";

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Any letter other than 'm' or 'd' gives the year.
int field_of(char letter, const struct tm *t) {
    switch (letter) {
    case 'm': return t->tm_mon + 1;
    case 'd': return t->tm_mday;
    default: return t->tm_year % 100;
    }
}

// Two-digit fields; a value out of 0..99 would otherwise overrun a 9-byte date.
int two_digits(int v) {
    // This keeps a negative year in range: -5 % 100 is -5, which becomes 95. A year of 2024
    // becomes 24.
    v %= 100;
    return v < 0 ? v + 100 : v;
}

// Three two-digit fields into a 9-byte date.
void write_fields(char *date, int first, int middle, int last) {
    // Each field takes exactly two digits, so 8 characters and the NUL fill the 9 bytes.
    snprintf(date, 9, "%2.2d/%2.2d/%2.2d", two_digits(first), two_digits(middle), two_digits(last));
}

// Today in local time; false when the clock cannot tell.
bool today(struct tm *t) {
    const time_t now = time(nullptr);
    return now != static_cast<time_t>(-1) && localtime_r(&now, t) != nullptr;
}

}  // namespace

QEM_CAPI void TAPI_Unix_SetShortDatePattern(const char *pattern) {
    if (!pattern || !pattern[0]) {
        strcpy(g_shortPattern, "mm/dd/yy");
        return;
    }
    snprintf(g_shortPattern, sizeof g_shortPattern, "%s", pattern);
}

// The field order comes from the first and last letters of the pattern, and the middle field is
// whichever of m, d and y is neither. For example, "dd.mm.yyyy" gives first d, last y and middle
// m, so 31 Dec 2024 becomes "31/12/24". The separator is always '/'.
QEM_CAPI void FormatDate(const struct tm *when, char *date, char *pattern) {
    if (!when || !date)
        return;
    char first = 0, last = 0;
    for (const char *p = g_shortPattern; *p; ++p) {
        if (is_letter(*p)) {
            if (!first)
                first = lower(*p);
            last = lower(*p);
        }
    }
    auto known = [](char c) { return c == 'm' || c == 'd' || c == 'y'; };
    // A missing or unknown letter, or a pattern whose first and last letters agree (such as
    // "yyyy"), falls back to month/day/year.
    if (!known(first) || !known(last) || first == last) {
        write_fields(date, when->tm_mon + 1, when->tm_mday, when->tm_year % 100);
        if (pattern)
            strcpy(pattern, "mm/dd/yy");
        return;
    }
    char middle = 0;
    static constexpr char kFields[] = {'m', 'd', 'y'};
    for (char c : kFields) {
        if (c != first && c != last) {
            middle = c;
            break;
        }
    }
    write_fields(date, field_of(first, when), field_of(middle, when), field_of(last, when));
    if (pattern) {
        // Only the six letter slots are written. The slashes and the NUL must already be there, as
        // GetCurrDate puts them.
        pattern[0] = pattern[1] = first;
        pattern[3] = pattern[4] = middle;
        pattern[6] = pattern[7] = last;
    }
}

QEM_CAPI void GetCurrDate(char *date, char *pattern) {
    // The stars stay when the clock cannot tell the date.
    if (date)
        strcpy(date, "**/**/**");
    if (pattern)
        strcpy(pattern, "**/**/**");
    struct tm t;
    if (today(&t))
        FormatDate(&t, date, pattern);
}

QEM_CAPI void GetCurrDateEx(char *date) {
    if (!date)
        return;
    strcpy(date, "**/**/**");
    struct tm t;
    if (today(&t))
        write_fields(date, t.tm_mon + 1, t.tm_mday, t.tm_year % 100);
}

QEM_CAPI uint32_t DateToULong(const char *date) {
    if (!date)
        return 0;
    unsigned long m = 0, d = 0, y = 0;
    // Fewer than three fields give 0, so 0 also stands for "no date".
    if (sscanf(date, "%2lu/%2lu/%2lu", &m, &d, &y) < 3)
        return 0;
    // A sign is accepted by the conversion and would wrap to a huge field.
    if (m > 99 || d > 99 || y > 99)
        return 0;
    // For example, "12/31/24" packs to 12*10000 + 31*100 + 24 = 123124.
    return static_cast<uint32_t>(m * 10000 + d * 100 + y % 100);
}

QEM_CAPI void ULongToDate(uint32_t packed, char *date) {
    if (!date)
        return;
    // Each field is cut to two digits, so 123124 gives "12/31/24".
    snprintf(date, 9, "%2.2lu/%2.2lu/%2.2lu", static_cast<unsigned long>((packed / 10000) % 100),
             static_cast<unsigned long>((packed / 100) % 100), static_cast<unsigned long>(packed % 100));
}

QEM_CAPI time_t mktime_utc(const struct tm *when) {
    if (!when)
        return 0;
    const long long y = when->tm_year;
    // This counts days since 1970 with leap days added per year before this one. For tm_year 100
    // on day 0: 365*30 + 31/4 - 99/100 + 399/400 = 10950 + 7 = 10957. The fields are taken as UTC
    // and not normalised.
    const long long days = 365 * (y - 70) + (y - 69) / 4 - (y - 1) / 100 + (y + 299) / 400 + when->tm_yday;
    return static_cast<time_t>(days * 86400 + static_cast<long long>(when->tm_hour) * 3600 +
                               static_cast<long long>(when->tm_min) * 60 + when->tm_sec);
}
