// A fake transducer channel item-type library with the prefix "FAKE_CH".
#include "fakeitem_lib.h"

// The library's own string slots; the same name as in every other library, kept
// inside this one by its hidden visibility.
char *String[FAKECHAN_SLOTS];

QEM_CAPI BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) { return fake_slots_main(String, "chan", reason); }

QEM_CAPI int32_t FAKE_CHInit(void *arg) { return fake_init(arg, FAKECHAN_MARK); }

QEM_CAPI int32_t FAKE_CHDestroy(void *arg) { return fake_init(arg, 0); }

QEM_CAPI int32_t FAKE_CHStringSlot(intptr_t first, intptr_t second) { return fake_string_slot(String, first, second); }

// Exported by both fake libraries: the global scope holds the first one loaded.
QEM_CAPI int32_t FAKE_SHAREDWhich(void *) { return FAKECHAN_MARK; }

// The filter table loader of the transducer library, for the link library's filter-set
// tests: each filter takes its ini name as its table name; a file named "fail.tbl"
// makes the load fail. The calls are counted.
#include <string.h>

#include "qem_filters.h"
#include "qem_global.h"

static int32_t g_filterLoads, g_filterDels;

QEM_CAPI int LoadKIVFilters(TSharedGlobal *shared) {
    ++g_filterLoads;
    const struct {
        uint32_t count;
        _filtertable *array;
    } families[] = {{shared->NumLLBStdFilters, shared->LLBStdFilters},
                    {shared->NumLLBPwrFilters, shared->LLBPwrFilters},
                    {shared->NumHLSStdFilters, shared->HLSStdFilters},
                    {shared->NumHLSPwrFilters, shared->HLSPwrFilters}};
    int ok = 1;
    for (const auto &f : families)
        for (uint32_t i = 0; i < f.count && f.array != nullptr; ++i) {
            memcpy(f.array[i].Name, f.array[i].IniName, sizeof f.array[i].Name);
            if (strcmp(f.array[i].FileName, "fail.tbl") == 0) ok = 0;
        }
    return ok;
}

QEM_CAPI void DelKIVFilters(TSharedGlobal *) { ++g_filterDels; }

QEM_CAPI int32_t FAKE_CHFilterLoads(void *) { return g_filterLoads; }
QEM_CAPI int32_t FAKE_CHFilterDels(void *) { return g_filterDels; }
