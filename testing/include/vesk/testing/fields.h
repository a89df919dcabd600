// Test records fill the fixed character fields of the libraries' records from short texts.
// A text that does not fit is a fault of the test itself: it is told at once instead of
// being cut into a different name.
#pragma once

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

namespace vesk::testing {

inline void CopyField(char *field, size_t size, const char *text) {
    const int n = snprintf(field, size, "%s", text);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        fprintf(stderr, "test text \"%s\" does not fit a field of %zu bytes\n", text, size);
        abort();
    }
}

template <size_t N>
void CopyField(char (&field)[N], const char *text) {
    CopyField(field, N, text);
}

} // namespace vesk::testing
