// What the fixture's item-type libraries share. Each item keeps one parameter text
// ("FxParm") in a block of its own; "FxFail" = 1 makes the type's Load refuse the item.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qem_export.h"
#include "qem_items.h"
#include "qem_global.h"
#include "qemprofile.h"
#include "qemwin.h"

namespace fx {

// A text copied into a fixed field, cut to the field and always ended, as
// snprintf(field, size, "%s", text) leaves it: the fixture types fill a few such fields
// for every item a test or a benchmark loads, and the formatting call costs more than
// the rest of their work.
inline void copyField(char *field, size_t size, const char *text) {
    if (size == 0)
        return;
    const size_t n = strnlen(text, size - 1);
    memcpy(field, text, n);
    field[n] = '\0';
}

struct Parms {
    char parm[64];
};

inline void *newParms() { return calloc(1, sizeof(Parms)); }

inline int32_t load(void *&block, const char *section, TQEMReadProfileState *state) {
    auto *p = static_cast<Parms *>(block);
    if (p == nullptr || section == nullptr)
        return 0;
    GetQEMProfileString(section, "FxParm", "none", p->parm, sizeof p->parm, state);
    char fail[8];
    GetQEMProfileString(section, "FxFail", "0", fail, sizeof fail, state);
    return strcmp(fail, "1") == 0 ? 0 : 1;
}

inline int32_t save(void *block, const char *section, TQEMWriteProfileState *state) {
    auto *p = static_cast<Parms *>(block);
    if (p == nullptr || section == nullptr)
        return 0;
    WriteQEMProfileString(section, "FxParm", p->parm, state);
    return 1;
}

inline void freeIds(char **&ids, int32_t &count) {
    for (int32_t i = 0; ids != nullptr && i < count; ++i)
        free(ids[i]);
    free(ids);
    ids = nullptr;
    count = 0;
}

inline int32_t list(void *block, FILE *f) {
    auto *p = static_cast<Parms *>(block);
    if (p != nullptr && f != nullptr)
        fprintf(f, "    Fixture Parm    = %s\n", p->parm);
    return 1;
}

} // namespace fx

namespace fx {

// The fixture types' own batch line: the parameter under the item's profile.
inline int32_t batch(void *block, const char *profile, const char *id, FILE *f) {
    auto *p = static_cast<Parms *>(block);
    if (p == nullptr || f == nullptr || id == nullptr)
        return 0;
    if (strcmp(p->parm, "nobatch") == 0)
        return 0;
    fprintf(f, "PROF_set %%%s_%s FxParm %s\n", profile, id, p->parm);
    return 1;
}

// The parameter "fail<Op>" makes that check of the type refuse the item.
inline int32_t check(void *block, const char *op) {
    auto *p = static_cast<Parms *>(block);
    return (p != nullptr && strncmp(p->parm, "fail", 4) == 0 && strcmp(p->parm + 4, op) == 0) ? 0 : 1;
}

} // namespace fx
