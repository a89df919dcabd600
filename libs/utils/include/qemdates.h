// Calibration and setup dates: texts of three two-digit fields ("%2.2d/%2.2d/%2.2d")
// in the order of the user's short date pattern, packed numbers
// (month * 10000 + day * 100 + year % 100) and seconds since 1970 without time zone.
#pragma once

#include <stdint.h>
#include <time.h>

#include "qem_export.h"

// Writes the date text in the short pattern's order into date (9 bytes) and the
// letters of the pattern used into positions 0, 1, 3, 4, 6 and 7 of pattern, whose
// separators and terminator the caller has set ("**/**/**"); an unusable pattern
// gives month, day, year and the whole text "mm/dd/yy".
QEM_CAPI void FormatDate(const struct tm *when, char *date, char *pattern);
// Both set to "**/**/**", then today's local date in the short pattern's order.
QEM_CAPI void GetCurrDate(char *date, char *pattern);
// Set to "**/**/**", then today's local date as month, day, year.
QEM_CAPI void GetCurrDateEx(char *date);
// The packed date of "mm/dd/yy", or 0 when the text does not hold three numbers.
QEM_CAPI uint32_t DateToULong(const char *date);
QEM_CAPI void ULongToDate(uint32_t packed, char *date);
// Seconds since 1970-01-01 00:00 of the broken-down time taken as universal time,
// from the year, day of the year, hours, minutes and seconds.
QEM_CAPI time_t mktime_utc(const struct tm *when);

// The short date pattern; the Linux build has no platform profile to ask, so a host
// that knows the user's pattern may supply it (at most 16 characters; null restores
// "mm/dd/yy").
QEM_CAPI void TAPI_Unix_SetShortDatePattern(const char *pattern);
