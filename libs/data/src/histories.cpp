// Time and burst histories: the samples of the inputs in time, always or in bursts
// around trigger events.
#include <math.h>

#include "data.h"
#include "dlgservices.h"
#include "qemdatablocks.h"
#include "qem_hardmods.h"

using namespace data;

namespace {

// The caller must pick the P that matches the record's Kind, since Params is untyped.
template <class P> P *parms(const _gendata *d) { return static_cast<P *>(d->Params); }

// Copies the input list, the parameter block member by member, and the spec text. dst->Params is
// null when src has none or the allocation fails; the result is 1 either way.
template <class P> int32_t copyPlain(_gendata *src, _gendata *dst) {
    GenDataCopy(src, dst);
    P *p = nullptr;
    if (src->Params != nullptr && (p = static_cast<P *>(calloc(1, sizeof(P)))) != nullptr)
        *p = *parms<P>(src);
    dst->Params = p;
    dst->SpecText = copySpec(src->SpecText);
    return 1;
}

// Frees the inputs, spec and parameters and nulls both pointers, so a repeated call frees nothing
// twice.
int32_t destroyPlain(_gendata *d) {
    GenDataDestroy(d);
    free(d->SpecText);
    d->SpecText = nullptr;
    free(d->Params);
    d->Params = nullptr;
    return 1;
}

// Maps the DataType label, Int16 when the key is absent, to its index. An unknown label marks the
// load failed and returns -1.
int16_t readDataType(_gendata *d, TQEMReadProfileState *prof, int32_t &result) {
    const int i = labelIndex(d, QEM_LBL_DataTypeNames, readKey(d, prof, "DataType", "Int16"));
    if (i < 0) {
        loadError(d, msg("TEXT_BADDATATYPE"), "DataType");
        result = 0;
    }
    return static_cast<int16_t>(i);
}

// Any nonzero parsed value reads as 1, so flags are always 0 or 1.
int32_t readFlag(_gendata *d, TQEMReadProfileState *prof, const char *key, const char *def) {
    return parseLong(readKey(d, prof, key, def)) != 0 ? 1 : 0;
}

struct TimHis {
    // PCMStorage starts at 1, matching Load's default for that key.
    static int32_t Init(_gendata *d) {
        GenDataInit(d);
        d->Kind = DM_TIMHIS;
        _ms_timhis *p = static_cast<_ms_timhis *>(calloc(1, sizeof(_ms_timhis)));
        if (p != nullptr)
            p->PCMStorage = 1;
        d->Params = p;
        d->SpecText = newSpec();
        return 1;
    }
    static int32_t Copy(_gendata *src, _gendata *dst) { return copyPlain<_ms_timhis>(src, dst); }
    static int32_t Destroy(_gendata *d) { return destroyPlain(d); }

    static int32_t Load(_gendata *d, TQEMReadProfileState *prof) {
        _ms_timhis *p = parms<_ms_timhis>(d);
        if (p == nullptr)
            return 0;
        int32_t result = 1;
        p->DataType = readDataType(d, prof, result);
        d->HaveTimeChan = readFlag(d, prof, "HaveTimeChan", "0");
        p->PCMStorage = readFlag(d, prof, "PCMStorage", "1");
        // Spec text is rebuilt only after a fully successful load, so a failed load keeps the
        // previous text.
        if (result)
            setSpec(d, spec(d));
        return result;
    }

    static std::string spec(_gendata *d) {
        const _ms_timhis *p = parms<_ms_timhis>(d);
        // The store type's name in brackets, followed by [PC Card] only when PC card storage is
        // on.
        return fmt("[%s]", optName(RC_FloatStoreType, p->DataType)) + (p->PCMStorage ? " [PC Card]" : "");
    }

    static int32_t Save(_gendata *d, TQEMWriteProfileState *prof) {
        _ms_timhis *p = parms<_ms_timhis>(d);
        if (p == nullptr)
            return 1;
        writeKey(d, prof, "DataType", labelText(d, QEM_LBL_DataTypeNames, p->DataType));
        writeKey(d, prof, "HaveTimeChan", fmt("%d", d->HaveTimeChan));
        writeKey(d, prof, "PCMStorage", fmt("%d", p->PCMStorage));
        return 1;
    }

    static int32_t FilList(_gendata *d, FILE *f) {
        _ms_timhis *p = parms<_ms_timhis>(d);
        if (p == nullptr || f == nullptr)
            return 1;
        fprintf(f, "    Float Data Type = %s\n", optName(RC_FloatStoreType, p->DataType));
        // With HaveTimeChan set, the time channel is the last input.
        fprintf(f, "    Time Channel    = %s\n", d->HaveTimeChan ? input(d, d->NumInputs - 1) : "(none)");
        fprintf(f, "    PC Card Storage = %s\n", yesNo(p->PCMStorage));
        return 1;
    }

    // A missing parameter block or an unreadable time-channel type is marked failed in the block
    // rather than left out. Dim1Label becomes Collection Time when a trigger condition is set.
    static int32_t BatchKIV(_gendata *d) {
        _ms_timhis *p = parms<_ms_timhis>(d);
        BatchBlock b(d);
        if (p == nullptr) {
            b.fail("Params");
            return b.commit();
        }
        b.value("DataType", labelText(d, QEM_LBL_DataTypeNames, p->DataType));
        b.value("HaveTimeChan", fmt("%d", d->HaveTimeChan));
        if (d->HaveTimeChan) {
            int32_t type = 0;
            if (d->NumInputs > 0 && GetChanDataType(input(d, d->NumInputs - 1), d->Shared, &type))
                b.value("TimeDataType", fmt("%d", type));
            else
                b.fail("TimeDataType");
        }
        b.value("PCMStorage", fmt("%d", p->PCMStorage));
        b.value("TriggerMode", fmt("%d", d->TrigCond));
        b.value("TrackMinMax", fmt("%d", d->Shared != nullptr ? d->Shared->TrackTimHisMinMax : 0));
        b.raw("Dim1Label", d->TrigCond != 0 ? "\"Collection Time\"" : "Time");
        b.raw("Dim1Units", "secs");
        b.value("LabelDesc", fmt("%d", d->Shared != nullptr ? d->Shared->UseDescLabel : 0));
        return b.commit();
    }

    // Hands PCMStorage back through pcm when asked. && stops at the first failing check, so a
    // dialog sees one problem at a time.
    static int32_t Verify(_gendata *d, HWND window, int32_t *pcm) {
        _ms_timhis *p = parms<_ms_timhis>(d);
        if (p == nullptr)
            return 0;
        if (pcm != nullptr)
            *pcm = p->PCMStorage;
        return TimeChanVerify(window, d) && ChanFSVerify(window, d, p->DataType, 0);
    }

    // Runs without a window, so each check logs its own faults.
    static int32_t ChkLoadX(_gendata *d, int32_t hasPcm) {
        _ms_timhis *p = parms<_ms_timhis>(d);
        if (p == nullptr)
            return 0;
        int32_t result = TimeChanVerify(nullptr, d);
        if (p->PCMStorage && !hasPcm)
            result = noPcmMemory(d, "Time History");
        if (!ChanFSVerify(nullptr, d, p->DataType, 0))
            result = 0;
        return result;
    }

    // A time history reserves no data memory here: always 0 bytes.
    static int32_t Memory(_gendata *, uint32_t *bytes) {
        if (bytes != nullptr)
            *bytes = 0;
        return 1;
    }
    static int32_t AvailConn(_gendata *d, int32_t *valid) { return noConnector(d, valid); }
    static int32_t SetRate(_gendata *d) { return quietRate(d); }
};

// Point counts as the device computes them: a float32 product truncated toward zero.
// False when a count does not fit the 32 bits the device keeps.
bool spanPoints(float seconds, float rate, uint64_t *points) {
    // The product is formed in float before truncation: 0.5 s at 1000 Hz gives 500 points. A
    // negative, NaN or too-large product leaves 0 points and returns false.
    const float product = seconds * rate;
    if (!(product >= 0.0f) || product >= 4294967296.0f) {
        *points = 0;
        return product == 0.0f;
    }
    *points = static_cast<uint64_t>(product);
    return true;
}

struct BurstPoints {
    uint64_t pre = 0, post = 0, burst = 0;
    bool ok = false;
};

BurstPoints burstPoints(const _gendata *d, const _brshis *p) {
    BurstPoints bp;
    bp.ok = spanPoints(p->Pretrigger, d->SampleRate, &bp.pre) && spanPoints(p->Posttrigger, d->SampleRate, &bp.post);
    // The burst also counts the trigger sample: 0.1 s before and 0.4 s after at 1000 Hz give 100 +
    // 400 + 1 = 501 points.
    bp.burst = bp.pre + bp.post + 1;
    if (bp.burst > 0xFFFFFFFFull)
        bp.ok = false;
    return bp;
}

// Reports the text and returns 0, so a check can return the call directly.
int32_t brsFault(_gendata *d, HWND window, const std::string &text) {
    report(d, window, text);
    return 0;
}

// A burst whose point counts do not fit 32 bits cannot be set up on the device.
int32_t BrsHisPointCheck(HWND window, _gendata *d) {
    // Fails when either span or the burst total does not fit 32 bits. The message quotes the
    // sample rate.
    const _brshis *p = parms<_brshis>(d);
    if (!burstPoints(d, p).ok)
        return brsFault(d, window,
                        FormatString(msg("TEXT_BRSHIS_TOOMANYPOINTS"), d->ID, static_cast<double>(d->SampleRate)));
    return 1;
}

// The 100000-point limit applies only in max-bursts mode with a known rate, and that mode refuses
// PC card storage. At 10000 Hz, 5 s before and 5 s after give 100001 points and fail.
int32_t BrsHisBurstCheck(HWND window, _gendata *d) {
    const _brshis *p = parms<_brshis>(d);
    if (p->MaxBurstsMode == 0 || d->SampleRate == 0.0f)
        return 1;
    if (p->PCMStorage)
        return brsFault(d, window, FormatString(msg("TEXT_BRSHIS_NOPCMCIA"), d->ID));
    const BurstPoints bp = burstPoints(d, p);
    if (!bp.ok || bp.burst > 100000)
        return brsFault(d, window,
                        FormatString(msg("TEXT_BRSHIS_NUMBURSTS"), d->ID, static_cast<unsigned long>(bp.burst),
                                     static_cast<double>(d->SampleRate), 100000ul));
    return 1;
}

int32_t BrsHisPcmCheck(HWND window, _gendata *d) {
    const _brshis *p = parms<_brshis>(d);
    if (!p->PCMStorage)
        return 1;
    // Finds the MS_MPB board on the record's node. Without one the check fails with no message.
    const _genhard *board = nullptr;
    for (const _genhard *h = d->Shared != nullptr ? d->Shared->HardList : nullptr; h != nullptr; h = h->Next)
        if (h->Prefix != nullptr && strcmp(h->Prefix, "MS_MPB") == 0 && strcmp(h->NodeName, d->NodeName) == 0) {
            board = h;
            break;
        }
    if (board == nullptr)
        return 0;
    const _mpbmod *mpb = static_cast<const _mpbmod *>(board->ModRec);
    // The format field is compared only within its own size, so a name filling the field need not
    // be terminated.
    const bool ramdisk = mpb != nullptr && strncmp(mpb->PCMFormat, "RAMDISK", sizeof mpb->PCMFormat) == 0;
    // Outside direct mode, a RAMDISK card is refused. In direct mode the data type must be 0, and
    // a card other than RAMDISK needs at least 5 s of pre plus post trigger: 1 s and 2 s sum to 3
    // and fail.
    if (!p->PCMDirectMode)
        return ramdisk ? brsFault(d, window, FormatString(msg("TEXT_BRSHIS_NO_DRAM_DRAM"), d->ID)) : 1;
    if (p->DataType != 0)
        return brsFault(d, window, FormatString(msg("TEXT_BRSHIS_NOPCMFLTCONV"), d->ID));
    const float sum = p->Pretrigger + p->Posttrigger;
    if (!ramdisk && sum < 5.0f)
        return brsFault(d, window, FormatString(msg("TEXT_BRSHIS_MINRECSIZE"), d->ID, static_cast<double>(sum), 5.0));
    return 1;
}

struct BrsHis {
    static int32_t Init(_gendata *d) {
        GenDataInit(d);
        d->Kind = DM_BRSHIS;
        // TrigSet 2 makes the trigger channel count in the rate and verify checks whatever the
        // trigger condition.
        d->TrigSet = 2;
        d->Params = calloc(1, sizeof(_brshis));
        d->SpecText = newSpec();
        return 1;
    }
    static int32_t Copy(_gendata *src, _gendata *dst) { return copyPlain<_brshis>(src, dst); }
    static int32_t Destroy(_gendata *d) { return destroyPlain(d); }

    // A span must parse and be zero or more; badKey selects the error text.
    static bool readSpan(_gendata *d, TQEMReadProfileState *prof, const char *key, const char *badKey, float *out) {
        const bool ok = parseFloat(readKey(d, prof, key, "0.0"), out);
        if (!ok || *out < 0.0f) {
            loadError(d, msg(badKey), key);
            return false;
        }
        return true;
    }

    static int32_t Load(_gendata *d, TQEMReadProfileState *prof) {
        _brshis *p = parms<_brshis>(d);
        if (p == nullptr)
            return 0;
        int32_t result = 1;
        p->DataType = readDataType(d, prof, result);
        if (!readSpan(d, prof, "Posttrigger", "TEXT_BADPOSTTRIG", &p->Posttrigger))
            result = 0;
        if (!readSpan(d, prof, "Pretrigger", "TEXT_BADPRETRIG", &p->Pretrigger))
            result = 0;
        // Brst must parse, fit 32 bits and be nonzero. In max-bursts mode, at most 250 bursts are
        // allowed.
        unsigned long brst = 0;
        if (sscanf(readKey(d, prof, "Brst", "1").c_str(), "%lu", &brst) != 1)
            brst = 0;
        p->Brst = static_cast<uint32_t>(brst > 0xFFFFFFFFul ? 0 : brst);
        if (p->Brst == 0) {
            loadError(d, msg("TEXT_BADNUMBURSTS"), "Brst");
            result = 0;
        }
        p->MaxBurstsMode = readFlag(d, prof, "MaxBurstsMode", "0");
        if (!parseFloat(readKey(d, prof, "MaxBurstsRefValue", "0.0"), &p->MaxBurstsRefValue)) {
            loadError(d, msg("TEXT_BADREFVALUE"), "MaxBurstsRefValue");
            result = 0;
        }
        if (p->MaxBurstsMode && p->Brst > 250) {
            loadError(d, FormatString(msg("TEXT_BADNUMMAXBURSTS"), 250), "Brst");
            result = 0;
        }
        p->PCMStorage = readFlag(d, prof, "PCMStorage", "0");
        // PCMStorage must be read first, since direct mode is kept only with PC card storage.
        p->PCMDirectMode = (readFlag(d, prof, "PCMDirectMode", "0") && p->PCMStorage) ? 1 : 0;
        if (result)
            setSpec(d, spec(d));
        return result;
    }

    static std::string spec(_gendata *d) {
        const _brshis *p = parms<_brshis>(d);
        std::string s =
            fmt("[%s] Bursts=%lu", optName(RC_FloatStoreType, p->DataType), static_cast<unsigned long>(p->Brst));
        if (p->PCMStorage)
            s += p->PCMDirectMode ? " [PC Card]" : " [PC Card (DRAM buffer)]";
        if (p->MaxBurstsMode)
            s += " [MaxBurstsMode]";
        return s;
    }

    static int32_t Save(_gendata *d, TQEMWriteProfileState *prof) {
        _brshis *p = parms<_brshis>(d);
        if (p == nullptr)
            return 1;
        writeKey(d, prof, "DataType", labelText(d, QEM_LBL_DataTypeNames, p->DataType));
        writeKey(d, prof, "Posttrigger", g(p->Posttrigger));
        writeKey(d, prof, "Pretrigger", g(p->Pretrigger));
        writeKey(d, prof, "Brst", fmt("%lu", static_cast<unsigned long>(p->Brst)));
        writeKey(d, prof, "MaxBurstsMode", fmt("%d", p->MaxBurstsMode));
        writeKey(d, prof, "MaxBurstsRefValue", g(p->MaxBurstsRefValue));
        writeKey(d, prof, "PCMStorage", fmt("%d", p->PCMStorage));
        writeKey(d, prof, "PCMDirectMode", fmt("%d", p->PCMDirectMode));
        return 1;
    }

    static int32_t FilList(_gendata *d, FILE *f) {
        _brshis *p = parms<_brshis>(d);
        if (p == nullptr || f == nullptr)
            return 1;
        fprintf(f, "    Float Data Type = %s\n", optName(RC_FloatStoreType, p->DataType));
        fprintf(f, "    Pretrigger      = %g secs\n", static_cast<double>(p->Pretrigger));
        fprintf(f, "    Posttrigger     = %g secs\n", static_cast<double>(p->Posttrigger));
        fprintf(f, "    # of Bursts     = %lu\n", static_cast<unsigned long>(p->Brst));
        fprintf(f, "    Max Bursts Mode = %s\n", yesNo(p->MaxBurstsMode));
        if (p->MaxBurstsMode)
            fprintf(f, "    Reference Value = %g\n", static_cast<double>(p->MaxBurstsRefValue));
        fprintf(f, "    PC Card Storage = %s\n",
                p->PCMStorage ? (p->PCMDirectMode ? "Yes [Buffer PC Card]" : "Yes [Buffer DRAM]") : "No");
        return 1;
    }

    static int32_t BatchKIV(_gendata *d) {
        _brshis *p = parms<_brshis>(d);
        BatchBlock b(d);
        if (p == nullptr) {
            b.fail("Params");
            return b.commit();
        }
        // bnode names the owner and position of the trigger channel's output node. It is marked
        // failed when the lookup fails or the owner is not a batch word.
        char *owner = nullptr;
        int position = -1;
        if (GetProfOnode(d->TrigChan, d->Shared, &owner, &position) < 0 || owner == nullptr || position < 0 ||
            !IsBatchWord(owner))
            b.fail("bnode");
        else
            b.raw("bnode", fmt("(PROF_get %%ch_%s onode.%d)", owner, position));
        // The counts use the current SampleRate, so the rate must be set first. At rate 0 both
        // spans are 0 and BurstPts is 1.
        const BurstPoints bp = burstPoints(d, p);
        if (!bp.ok)
            b.fail("BurstPts");
        b.value("DataType", labelText(d, QEM_LBL_DataTypeNames, p->DataType));
        b.value("NumBursts", fmt("%lu", static_cast<unsigned long>(p->Brst)));
        b.value("PreTriggerPts", fmt("%lu", static_cast<unsigned long>(bp.pre)));
        b.value("BurstPts", fmt("%lu", static_cast<unsigned long>(bp.burst)));
        b.value("MaxBurstsMode", fmt("%d", p->MaxBurstsMode));
        b.value("MaxBurstsRefValue", g(p->MaxBurstsRefValue));
        b.value("TrigResetReqd", fmt("%d", d->TrigCond != 0 ? 1 : 0));
        b.value("PCMStorage", fmt("%d", p->PCMStorage));
        b.value("PCMDirectMode", fmt("%d", p->PCMDirectMode));
        b.raw("Dim1Label", "Time");
        b.raw("Dim1Units", "secs");
        b.value("LabelDesc", fmt("%d", d->Shared != nullptr ? d->Shared->UseDescLabel : 0));
        return b.commit();
    }

    // The checks run in order: time channel, 32-bit points, burst limit, PC card rules, full
    // scale. && stops at the first failure.
    static int32_t Verify(_gendata *d, HWND window, int32_t *pcm) {
        _brshis *p = parms<_brshis>(d);
        if (p == nullptr)
            return 0;
        if (pcm != nullptr)
            *pcm = p->PCMStorage;
        return TimeChanVerify(window, d) && BrsHisPointCheck(window, d) && BrsHisBurstCheck(window, d) &&
               BrsHisPcmCheck(window, d) && ChanFSVerify(window, d, p->DataType, 0);
    }

    // Unlike Verify, every check runs so that all faults are logged. The PC card rules apply only
    // with PC card storage.
    static int32_t ChkLoadX(_gendata *d, int32_t hasPcm) {
        _brshis *p = parms<_brshis>(d);
        if (p == nullptr)
            return 0;
        int32_t result = TimeChanVerify(nullptr, d);
        if (!BrsHisPointCheck(nullptr, d))
            result = 0;
        if (!BrsHisBurstCheck(nullptr, d))
            result = 0;
        if (p->PCMStorage) {
            if (!BrsHisPcmCheck(nullptr, d))
                result = 0;
            if (!hasPcm)
                result = noPcmMemory(d, "Burst History");
        }
        if (!ChanFSVerify(nullptr, d, p->DataType, 0))
            result = 0;
        return result;
    }

    // Data memory is counted only without PC card storage. Counts that do not fit report
    // 0xFFFFFFFF bytes.
    static int32_t Memory(_gendata *d, uint32_t *bytes) {
        _brshis *p = parms<_brshis>(d);
        if (bytes == nullptr)
            return 1;
        *bytes = 0;
        if (p == nullptr || p->PCMStorage)
            return 1;
        const BurstPoints bp = burstPoints(d, p);
        if (!bp.ok) {
            *bytes = 0xFFFFFFFFu;
            return 1;
        }
        uint64_t sum = 0;
        for (int i = 0; i < d->NumInputs; ++i) {
            int32_t type = 0;
            if (!GetChanDataType(input(d, i), d->Shared, &type))
                continue;
            // A code-32 input takes 2 bytes per point at DataType 1, 1 byte at 2, else 4; other
            // inputs use their type size. Three code-32 inputs at DataType 0 with 501-point bursts
            // need 3 × 4 × 501 = 6012 bytes.
            uint64_t size = type == 32 ? (p->DataType == 1 ? 2 : p->DataType == 2 ? 1 : 4)
                                       : static_cast<uint64_t>(GetDataTypeSize(type) < 0 ? 0 : GetDataTypeSize(type));
            sum += size * bp.burst;
        }
        *bytes = saturate(sum);
        return 1;
    }
    static int32_t AvailConn(_gendata *d, int32_t *valid) { return noConnector(d, valid); }
    static int32_t SetRate(_gendata *d) { return quietRate(d); }
};

// The checks as the dialogs call them.
constexpr auto kBurstCheck = &BrsHisBurstCheck;
// The dialog wrappers below call the checks through these pointers.
constexpr auto kPcmCheck = &BrsHisPcmCheck;

} // namespace

DATA_EXPORT_OPS(MS_TIMHIS, TimHis)
DATA_EXPORT_OPS(BRSHIS, BrsHis)

// What the dialogs reach through the library's dialog services.
void data::timHisSpecText(_gendata *d) { setSpec(d, TimHis::spec(d)); }
// Dialogs rebuild spec text and run the same burst and PC card checks that Verify uses.
void data::brsHisSpecText(_gendata *d) { setSpec(d, BrsHis::spec(d)); }
int32_t data::brsHisBurstCheck(HWND window, _gendata *d) { return kBurstCheck(window, d); }
int32_t data::brsHisPcmCheck(HWND window, _gendata *d) { return kPcmCheck(window, d); }
