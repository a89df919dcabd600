// fuzz-libs: qemmsdat_objs qemmsutl kivmstack
// Every data mode type of the library on an arbitrary setup section: Load, Save,
// FilList, BatchKIV, Memory, Copy and Destroy must neither crash nor overrun, whatever
// the keys hold. The first byte picks the type, the second the inputs.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "msgtable.h"
#include "qemdata.h"
#include "qemlabels.h"
#include "qemprofile.h"

#include "items_fuzz.h"

// Token pasting declares the eight entry points of a prefix; DECLARE_OPS(TIMLEV), for example,
// declares TIMLEVInit through TIMLEVMemory.
#define DECLARE_OPS(P)                                                          \
    extern "C" QEM_API int32_t P##Init(_gendata *);                             \
    extern "C" QEM_API int32_t P##Copy(_gendata *, _gendata *);                 \
    extern "C" QEM_API int32_t P##Destroy(_gendata *);                          \
    extern "C" QEM_API int32_t P##Load(_gendata *, TQEMReadProfileState *);     \
    extern "C" QEM_API int32_t P##Save(_gendata *, TQEMWriteProfileState *);    \
    extern "C" QEM_API int32_t P##FilList(_gendata *, FILE *);                  \
    extern "C" QEM_API int32_t P##BatchKIV(_gendata *);                         \
    extern "C" QEM_API int32_t P##Memory(_gendata *, uint32_t *);
// Builds an Ops initializer: #P gives the prefix text, then the eight functions follow. They must
// stay in the same order as the Ops fields.
#define ROW(P) {#P, P##Init, P##Copy, P##Destroy, P##Load, P##Save, P##FilList, P##BatchKIV, P##Memory}

DECLARE_OPS(MS_TIMHIS)
DECLARE_OPS(BRSHIS)
DECLARE_OPS(MS_PEKVAL)
DECLARE_OPS(MS_PVSLICE)
DECLARE_OPS(PVMATR)
DECLARE_OPS(RANFLW)
DECLARE_OPS(TIMLEV)
DECLARE_OPS(TAL_1D)
DECLARE_OPS(MS_DIGBWO)
DECLARE_OPS(MSGLOG)
DECLARE_OPS(EVSLICE)
DECLARE_OPS(MS_DIOBWO)
DECLARE_OPS(MS_UDBBWO)

namespace {

struct Ops {
    const char *prefix;
    int32_t (*init)(_gendata *);
    int32_t (*copy)(_gendata *, _gendata *);
    int32_t (*destroy)(_gendata *);
    int32_t (*load)(_gendata *, TQEMReadProfileState *);
    int32_t (*save)(_gendata *, TQEMWriteProfileState *);
    int32_t (*filList)(_gendata *, FILE *);
    int32_t (*batch)(_gendata *);
    int32_t (*memory)(_gendata *, uint32_t *);
};

// Thirteen rows; data[0] % 13 picks one.
const Ops kOps[] = {ROW(MS_TIMHIS), ROW(BRSHIS), ROW(MS_PEKVAL), ROW(MS_PVSLICE), ROW(PVMATR),
                    ROW(RANFLW),    ROW(TIMLEV), ROW(TAL_1D),    ROW(MS_DIGBWO),  ROW(MSGLOG),
                    ROW(EVSLICE),   ROW(MS_DIOBWO), ROW(MS_UDBBWO)};

// Created once, as a static, before the first Load. It sends log output to /dev/null, sets a
// master sample rate, assigns the setup key strings and silences user notices.
struct Setup {
    TSharedGlobal g{};
    FILE *sink;
    itemfuzz::SectionFile file{"data_items_fuzz"};
    Setup() {
        sink = fopen("/dev/null", "w");
        g.LogFile = sink;
        g.MasterSampleRate = 100000;
        AssignSetupKeyStrings(&g);
        SetUserNotifyProc(itemfuzz::silent);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Setup setup;
    if (size < 2)
        return 0;
    const Ops &ops = kOps[data[0] % (sizeof kOps / sizeof kOps[0])];
    // data[1] sets both the input count (0 to 19) and, through bit 7, the connector. For example,
    // 0x85 = 133 gives 13 inputs and "B1.bwo".
    const int inputs = data[1] % 20;
    // The remaining bytes become the body of section DataItem_1; if the write fails the input is
    // skipped.
    if (!setup.file.write("DataItem_1", data + 2, size - 2))
        return 0;
    TQEMReadProfileState *read = nullptr;
    // If the profiler cannot be made, read stays null and only Init and Destroy run.
    CreateQEMReadProfiler(1, setup.file.path(), 16, &read);

    char section[] = "DataItem_1";
    // calloc zeroes the item, so any field Init does not set starts as 0 or null.
    _gendata *d = static_cast<_gendata *>(calloc(1, sizeof(_gendata)));
    d->Shared = &setup.g;
    d->Prefix = const_cast<char *>(ops.prefix);
    d->Section = section;
    // Init runs before ID and Connector are written, so those two fields end up with the values
    // set here and not Init's.
    ops.init(d);
    snprintf(d->ID, sizeof d->ID, "%s", "Fz");
    snprintf(d->Connector, sizeof d->Connector, "%s", data[1] & 0x80 ? "B1.bwo" : "B1.abwo");
    if (inputs > 0) {
        d->NumInputs = inputs;
        d->Inputs = static_cast<char **>(calloc(static_cast<size_t>(inputs), sizeof(char *)));
        for (int i = 0; i < inputs; ++i) {
            // Each name is 13 bytes, room for "IN0" up to "IN19" with its terminator.
            d->Inputs[i] = static_cast<char *>(calloc(1, 13));
            snprintf(d->Inputs[i], 13, "IN%d", i);
        }
    }
    if (read != nullptr) {
        ops.load(d, read);
        // Save, list and script whatever Load left, as a careless caller might.
        itemfuzz::writeOut(d, ops, setup.g, setup.sink);
        uint32_t bytes = 0;
        ops.memory(d, &bytes);
        itemfuzz::copyAndDestroy(d, ops);
        DestroyQEMReadProfiler(read);
    }
    // Destroy runs whether or not Load ran, after any copy was made and destroyed; the item itself
    // came from calloc and is released with free.
    ops.destroy(d);
    free(d);
    return 0;
}
