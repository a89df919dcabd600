// printf-style filling of message texts (the "TEXT_" keys of the message table).
#pragma once

#include <string>

#include "qem_export.h"

// Conversions c C d i o u x X e E f g G n p s S and "%%". Flags, width, precision and
// length letters reach the platform formatter for numbers; characters and texts are
// inserted alone, without fill. "%n" writes nothing and inserts nothing; a null text
// argument inserts "(null)". A '%' with no conversion letter after it ends the
// formatting and keeps the rest of the text as it is.
// Found by name like every export, so its linkage stays C although it returns a C++ text:
// only C++ callers built with this library's standard library ever call it.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
QEM_CAPI std::string FormatString(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A float as text that reads back to the same float: "%g"'s look with as many digits as
// the value needs (0.1f is "0.1", -435.973877f is "-435.97388"). For text that carries a
// stored value back into the record: an edit the user may leave as it is.
QEM_CAPI std::string FloatText(float value);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
