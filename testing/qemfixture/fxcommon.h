// What the fixture's item-type libraries share. Each item keeps one parameter text
// ("FxParm") in a block of its own; "FxFail" = 1 makes the type's Load refuse the item.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qem_export.h"
#include "qem_items.h"
#include "qemprofile.h"

namespace fx {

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
