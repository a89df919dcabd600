// User defined bin definition files (".ubd") as the bin editor reads them.
#pragma once

#include <stdint.h>

#include "qem_export.h"

enum DatUbdResult : int {
    kUbdInvalid = 0,  // not a bin definition file, or a count or edge that does not read
    kUbdTooMany = -1, // a count above 256
    kUbdRead = 1,
};

// Reads the file's bin count and its edges 0 up to the smaller of that count and
// `bins` into `edges` (bins + 1 floats); edges that do not increase strictly make the
// file invalid. `edges` is written only when the file reads.
QEM_API int DatReadUbd(const char *path, int32_t bins, float *edges, int32_t *count);
