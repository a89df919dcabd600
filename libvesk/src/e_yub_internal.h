// Helpers shared by the Yub writer's sources (not part of the writer's interface).
#pragma once

#include <stdarg.h>

#include <string>

#include "vesk/e_yub.h"

namespace yubw {

// printf into a string, whole however long.
std::string vformat(const char *fmt, va_list ap);
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// One server log text, and the time stamp that precedes a stamped line.
void log(const e_YubFile *f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void log_stamp(const e_YubFile *f);
void put_be32(uint8_t *p, uint32_t v);
// Current local time in strftime form.
std::string local_time(const char *fmt);

// Setup values as numbers: the whole text must be the number (trailing blanks allowed);
// nothing is stored on failure. parse_number takes whatever strtod takes, "nan" and "inf"
// too; parse_finite refuses those.
bool parse_long(const char *text, long *out);
bool parse_number(const char *text, double *out);
bool parse_finite(const char *text, double *out);

} // namespace yubw
