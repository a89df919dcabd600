// A stand-in for the test library's hardware list in the hardware module tests: reads
// and writes the "HardItem_%d" sections with their common keys and the kinds' own keys
// through the operations by name, writes "NumSmartItems", and runs the checks after a
// load. It goes when the test library's own list load and save land.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qem_global.h"
#include "qem_items.h"
#include "qemprofile.h"

namespace hardsetup {

typedef void *(*Finder)(const char *name);

inline void *op(Finder find, const char *prefix, const char *name) {
    return find((std::string(prefix) + name).c_str());
}

// Loads every "HardItem_%d" section of the state, in order, into a new list.
inline std::vector<_genhard *> load(Finder find, TQEMReadProfileState *state, TSharedGlobal *shared,
                                    std::vector<std::string> &prefixes) {
    std::vector<_genhard *> list;
    prefixes.reserve(64);
    for (int i = 1; i <= 64; ++i) {
        char section[32], prefix[32];
        snprintf(section, sizeof section, "HardItem_%d", i);
        GetQEMProfileString(section, "Prefix", "", prefix, sizeof prefix, state);
        if (prefix[0] == '\0') break;
        auto *h = static_cast<_genhard *>(calloc(1, sizeof(_genhard)));
        prefixes.push_back(prefix);
        h->Prefix = prefixes.back().data();
        h->Shared = shared;
        h->Section = strdup(section);
        GetQEMProfileString(section, "NodeName", "", h->NodeName, sizeof h->NodeName, state);
        GetQEMProfileString(section, "ID", "", h->BoardID, sizeof h->BoardID, state);
        reinterpret_cast<int32_t (*)(_genhard *)>(op(find, prefix, "Init"))(h);
        h->ModuleLoaded = 1;
        GetQEMProfileString(section, "Code", "n/a", h->CodeVersion, sizeof h->CodeVersion, state);
        GetQEMProfileString(section, "SN", "", h->SerialNum, sizeof h->SerialNum, state);
        reinterpret_cast<int32_t (*)(_genhard *, TQEMReadProfileState *)>(op(find, prefix, "Load"))(h, state);
        if (!list.empty()) list.back()->Next = h;
        list.push_back(h);
    }
    return list;
}

// Writes the list's sections and "NumSmartItems" into the state.
inline void save(Finder find, const std::vector<_genhard *> &list, TQEMWriteProfileState *state) {
    int32_t smart = 0;
    int i = 0;
    for (_genhard *h : list) {
        char section[32];
        snprintf(section, sizeof section, "HardItem_%d", ++i);
        free(h->Section);
        h->Section = strdup(section);
        WriteQEMProfileString(section, "Prefix", h->Prefix, state);
        WriteQEMProfileString(section, "NodeName", h->NodeName, state);
        WriteQEMProfileString(section, "ID", h->BoardID, state);
        WriteQEMProfileString(section, "Code", h->CodeVersion, state);
        WriteQEMProfileString(section, "SN", h->SerialNum, state);
        reinterpret_cast<int32_t (*)(_genhard *, int32_t *, TQEMWriteProfileState *)>(op(find, h->Prefix, "Save"))(
            h, &smart, state);
    }
    char count[16];
    snprintf(count, sizeof count, "%d", smart);
    WriteQEMProfileString("Main", "NumSmartItems", count, state);
}

// The checks after a load; their results are not used.
inline void chkLoadX(Finder find, const std::vector<_genhard *> &list) {
    for (_genhard *h : list) reinterpret_cast<int32_t (*)(_genhard *)>(op(find, h->Prefix, "ChkLoadX"))(h);
}

inline void destroy(Finder find, std::vector<_genhard *> &list) {
    for (_genhard *h : list) {
        reinterpret_cast<int32_t (*)(_genhard *)>(op(find, h->Prefix, "Destroy"))(h);
        free(h->Section);
        free(h);
    }
    list.clear();
}

} // namespace hardsetup
