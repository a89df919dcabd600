// The test identification record of a setup. The test library makes it; the
// identification type's library (named by the resource ini file's [IdenStyle] entry)
// fills and owns what hangs from Data through its Init, Load, Save, FilList and
// Destroy operations, called by name.
#pragma once

#include <stdint.h>

struct TSharedGlobal;

typedef struct _geniden {
    void *Data;            // the identification type's own data
    const char *Section;   // "IdenInfo"
    int32_t TypeWords[2];  // two words of the type
    long ObjectID;
    struct TSharedGlobal *Shared;
} _geniden;
