// fuzz-libs: qemmssft_objs qemmsutl
// Every computed channel type of the library on an arbitrary setup section: Load,
// Save, FilList, SetInherit, SetRate, Verify, BatchKIV, Copy and Destroy must neither
// crash nor overrun, whatever the keys hold. The first byte picks the type.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "msgtable.h"
#include "qemlabels.h"
#include "qemprofile.h"
#include "qemsoft.h"

#include "items_fuzz.h"

// Declares the nine entry points every computed channel type exports under its prefix;
// DECLARE_OPS(SMOOTH), for instance, declares SMOOTHInit through SMOOTHSetRate. SetInherit is
// declared separately, and only for the seven types below that have it.
#define DECLARE_OPS(P)                                                        \
    extern "C" QEM_API int32_t P##Init(_gensoft *);                           \
    extern "C" QEM_API int32_t P##Copy(_gensoft *, _gensoft *);               \
    extern "C" QEM_API int32_t P##Destroy(_gensoft *);                        \
    extern "C" QEM_API int32_t P##Load(_gensoft *, TQEMReadProfileState *);   \
    extern "C" QEM_API int32_t P##Save(_gensoft *, TQEMWriteProfileState *);  \
    extern "C" QEM_API int32_t P##FilList(_gensoft *, FILE *);                \
    extern "C" QEM_API int32_t P##BatchKIV(_gensoft *);                       \
    extern "C" QEM_API int32_t P##Verify(_gensoft *, HWND);                   \
    extern "C" QEM_API int32_t P##SetRate(_gensoft *, HWND, int32_t);
// Builds an Ops row that also fills inherit with the type's SetInherit, as the eleventh
// initializer.
#define INHERITING(P) \
    {#P, P##Init, P##Copy, P##Destroy, P##Load, P##Save, P##FilList, P##BatchKIV, P##Verify, P##SetRate, P##SetInherit}
// A row without SetInherit: inherit keeps its default of nullptr.
#define ROW(P) {#P, P##Init, P##Copy, P##Destroy, P##Load, P##Save, P##FilList, P##BatchKIV, P##Verify, P##SetRate}

DECLARE_OPS(BITMTRIG)
DECLARE_OPS(DESKCALC)
DECLARE_OPS(DSAMPLE)
DECLARE_OPS(ENGSCALE)
DECLARE_OPS(FLAGGATE)
DECLARE_OPS(MAXTRACK)
DECLARE_OPS(MINTRACK)
DECLARE_OPS(RNGTRACK)
DECLARE_OPS(RUN_CRASH)
DECLARE_OPS(RUN_STOP)
DECLARE_OPS(SMOOTH)
DECLARE_OPS(STATISTICS)
DECLARE_OPS(TIMETRIG)
DECLARE_OPS(TRIGZERO)
DECLARE_OPS(TRIG_GEN)
DECLARE_OPS(TRIG_INT)
DECLARE_OPS(USAMPLE)
DECLARE_OPS(ANOM_DETECT)
DECLARE_OPS(TIMEBASE)
DECLARE_OPS(TIMECHAN)
DECLARE_OPS(FATDAMAGE)
DECLARE_OPS(EQUIVLOAD)
DECLARE_OPS(CATVFLOW)
DECLARE_OPS(STATEMAP)
DECLARE_OPS(SUMER)
DECLARE_OPS(PULSE)
DECLARE_OPS(SGNSPEED)
extern "C" QEM_API int32_t TRIGZEROSetInherit(_gensoft *);
extern "C" QEM_API int32_t ANOM_DETECTSetInherit(_gensoft *);
extern "C" QEM_API int32_t TIMEBASESetInherit(_gensoft *);
extern "C" QEM_API int32_t FATDAMAGESetInherit(_gensoft *);
extern "C" QEM_API int32_t EQUIVLOADSetInherit(_gensoft *);
extern "C" QEM_API int32_t CATVFLOWSetInherit(_gensoft *);
extern "C" QEM_API int32_t SGNSPEEDSetInherit(_gensoft *);

namespace {

// One type's entry points. The member order must match the initializer order in ROW and
// INHERITING, because the rows are filled by position.
struct Ops {
    const char *prefix;
    int32_t (*init)(_gensoft *);
    int32_t (*copy)(_gensoft *, _gensoft *);
    int32_t (*destroy)(_gensoft *);
    int32_t (*load)(_gensoft *, TQEMReadProfileState *);
    int32_t (*save)(_gensoft *, TQEMWriteProfileState *);
    int32_t (*filList)(_gensoft *, FILE *);
    int32_t (*batch)(_gensoft *);
    int32_t (*verify)(_gensoft *, HWND);
    int32_t (*setRate)(_gensoft *, HWND, int32_t);
    // Stays nullptr for ROW entries; the call at the inherit check is skipped for them.
    int32_t (*inherit)(_gensoft *) = nullptr;
};

// 27 rows, one per DECLARE_OPS. The first input byte modulo 27 picks one; for example 30 % 27 = 3
// selects ENGSCALE.
const Ops kOps[] = {ROW(BITMTRIG), ROW(DESKCALC), ROW(DSAMPLE),    ROW(ENGSCALE), ROW(FLAGGATE), ROW(MAXTRACK),
                    ROW(MINTRACK), ROW(RNGTRACK), ROW(RUN_CRASH),  ROW(RUN_STOP), ROW(SMOOTH),   ROW(STATISTICS),
                    ROW(TIMETRIG), ROW(TRIGZERO), ROW(TRIG_GEN),   ROW(TRIG_INT), ROW(USAMPLE),
                    INHERITING(ANOM_DETECT), INHERITING(TIMEBASE), ROW(TIMECHAN), INHERITING(FATDAMAGE),
                    INHERITING(EQUIVLOAD), INHERITING(CATVFLOW), ROW(STATEMAP), ROW(SUMER), ROW(PULSE),
                    INHERITING(SGNSPEED)};

// A shared global with four channels, built once through the static in the entry point and reused
// for every input.
struct Setup {
    TSharedGlobal g{};
    _genchan chans[4]{};
    char *ids[4];
    char *nodes[4];
    _genchan *ptrs[4];
    FILE *sink;
    itemfuzz::SectionFile file{"soft_items_fuzz"};
    Setup() {
        static const struct {
            const char *id;
            int32_t type, logical;
        } spec[] = {{"F1", 32, 0}, {"L1", 264, 1}, {"I32", 800, 0}, {"BM", 264, 0}};
        for (int i = 0; i < 4; ++i) {
            // The IDs point at string literals; the cast is needed only because the fields are
            // declared as plain char pointers.
            ids[i] = const_cast<char *>(spec[i].id);
            chans[i].NumIDs = 1;
            chans[i].IDs = &ids[i];
            chans[i].ChanDataType = spec[i].type;
            chans[i].IsLogical = spec[i].logical;
            chans[i].SampleRate = 1000;
            nodes[i] = chans[i].NodeName;
            ptrs[i] = &chans[i];
        }
        g.NumChan = 4;
        g.ChanItems = ptrs;
        g.ChanIDs = ids;
        g.ChanNodeAddrs = nodes;
        sink = fopen("/dev/null", "w");
        g.LogFile = sink;
        g.MasterSampleRate = 100000;
        AssignSetupKeyStrings(&g);
        SetUserNotifyProc(itemfuzz::silent);
    }
};

// Returns a zeroed 13-byte heap buffer holding at most 12 characters of text; longer text is cut
// off by snprintf.
char *id13(const char *text) {
    char *id = static_cast<char *>(calloc(1, 13));
    snprintf(id, 13, "%s", text);
    return id;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Setup setup;
    if (size == 0)
        return 0;
    const Ops &ops = kOps[data[0] % (sizeof kOps / sizeof kOps[0])];
    // If the section cannot be written, the input is skipped before any item is created.
    if (!setup.file.write("SoftItem_1", data + 1, size - 1))
        return 0;
    TQEMReadProfileState *read = nullptr;
    // read may stay null; the load and the profiler teardown below are both guarded on it.
    CreateQEMReadProfiler(1, setup.file.path(), 16, &read);

    char section[] = "SoftItem_1";
    _gensoft *s = static_cast<_gensoft *>(calloc(1, sizeof(_gensoft)));
    s->Shared = &setup.g;
    s->Prefix = const_cast<char *>(ops.prefix);
    // Init runs first, so the ID, input and section fields set after it replace whatever Init left
    // in them.
    ops.init(s);
    s->NumIDs = 1;
    s->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
    s->IDs[0] = id13("Fz");
    // Inputs from the data too: one of the channels, a name found nowhere, or none.
    const int inputs = data[0] / 17 % 4;
    if (inputs > 0) {
        s->NumInputChs = inputs;
        s->InputChIDs = static_cast<char **>(calloc(static_cast<size_t>(inputs), sizeof(char *)));
        for (int i = 0; i < inputs; ++i)
            s->InputChIDs[i] = id13((data[0] >> 6) == 3 ? "Nowhere" : setup.ids[(data[0] + i) % 4]);
    }
    s->Section = section;
    // The later steps run only when Load returns nonzero.
    if (read != nullptr && ops.load(s, read)) {
        // TRIGZERO is listed with ROW, so its SetInherit is reached by name here instead of
        // through the table.
        if (strcmp(ops.prefix, "TRIGZERO") == 0)
            TRIGZEROSetInherit(s);
        if (ops.inherit != nullptr)
            ops.inherit(s);
        // Called with no window handle and a rate argument of 1.
        ops.setRate(s, nullptr, 1);
        ops.verify(s, nullptr);
        itemfuzz::writeOut(s, ops, setup.g, setup.sink);
        itemfuzz::copyAndDestroy(s, ops);
    }
    // The profiler is released and the item destroyed and freed whether or not Load succeeded.
    if (read != nullptr)
        DestroyQEMReadProfiler(read);
    ops.destroy(s);
    free(s);
    return 0;
}
