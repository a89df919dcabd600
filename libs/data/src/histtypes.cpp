// The histogram data modes: rainflow, peak-valley matrix and the two time-at-level types.
#include "dlgservices.h"
#include "hist.h"

using namespace data;

namespace {

// Casts the data mode's Params record to P without checking d->Kind, so the caller must name the
// record type that matches the mode; a null Params comes back as null.
template <class P> P *parms(const _gendata *d) { return static_cast<P *>(d->Params); }

// Bin-count check report: with a window shown, else a load error on "NumBins".
int32_t binFault(HWND window, _gendata *d, const std::string &text) {
    // Always returns 0, so checks can return this call directly as their failure result.
    if (window != nullptr)
        UserNotify(window, text.c_str(), msg("TEXT_CAP_QEM"), NOTE_INFO);
    else
        loadError(d, text, "NumBins");
    return 0;
}

// Accepts n only within 1..limit inclusive; for example, n = 0 or n = 257 against a limit of 256
// fails. The message from key is formatted with the limit.
int32_t checkRange(HWND window, _gendata *d, long n, long limit, const char *key) {
    if (n < 1 || n > limit)
        return binFault(window, d, FormatString(msg(key), limit));
    return 1;
}

// Only bin type 1 counts as user defined; 0 and every other value print as equally spaced.
const char *binTypeText(int16_t binType) { return binType == 1 ? "[User Defined]" : "[Equally Spaced]"; }
// Returns an empty string when both flags are zero; otherwise each set flag adds its bracketed tag
// with a leading space, PC Card before Accumulate.
std::string flagsText(int32_t pcm, int32_t accum) {
    std::string s;
    if (pcm)
        s += " [PC Card]";
    if (accum)
        s += " [Accumulate]";
    return s;
}

// The bin type label of the setup file; -1 after the load error.
int16_t readBinType(_gendata *d, TQEMReadProfileState *prof) {
    // A missing BinType key defaults to the text of label 0, so an absent key reads as the first
    // bin mode rather than as an error. A negative index is cast and returned unchanged, so
    // callers test for < 0.
    const int i = labelIndex(d, QEM_LBL_BinModeNames,
                             readKey(d, prof, "BinType", labelText(d, QEM_LBL_BinModeNames, 0)));
    if (i < 0)
        loadError(d, msg("TEXT_BADHISTBINTYPE"), "BinType");
    return static_cast<int16_t>(i);
}

int32_t readFlag(_gendata *d, TQEMReadProfileState *prof, const char *key) {
    // A missing key defaults to "0"; any nonzero parsed value becomes 1, so the flag is always 0
    // or 1.
    return parseLong(readKey(d, prof, key, "0")) != 0 ? 1 : 0;
}

void histBlockBounds(BatchBlock &b, _gendata *d, const GenHistBounds *bounds) {
    // With no inputs, nothing is written and no failure is raised, even when bounds are null; the
    // null checks matter only once there is an input to index.
    if (d->NumInputs > 0 && (bounds == nullptr || bounds->Lower == nullptr || bounds->Upper == nullptr)) {
        b.fail("HistMin");
        return;
    }
    for (int i = 0; i < d->NumInputs; ++i) {
        b.value(fmt("HistMin.%d", i), g(bounds->Lower[i]));
        b.value(fmt("HistMax.%d", i), g(bounds->Upper[i]));
    }
}

// Writes numBins + 1 edge values, UBB<dim>.0 through UBB<dim>.<numBins>. For example, 10 bins give
// 11 keys, so edges must hold numBins + 1 floats.
void histBlockEdges(BatchBlock &b, int dim, int32_t numBins, const float *edges) {
    if (edges == nullptr || numBins < 0) {
        b.fail("UBB");
        return;
    }
    for (int j = 0; j <= numBins; ++j)
        b.value(fmt("UBB%d.%d", dim, j), g(edges[j]));
}

void labelLines(BatchBlock &b, _gendata *d, const char *dim1Label) {
    b.raw("Dim1Label", dim1Label);
    // The units value is written raw as a pair of quote characters, which is an empty quoted
    // string.
    b.raw("Dim1Units", "\"\"");
    // Without a shared record, LabelDesc is written as 0.
    b.value("LabelDesc", fmt("%d", d->Shared != nullptr ? d->Shared->UseDescLabel : 0));
}

// Verify and ChkLoadX of the accumulating histograms. extra: a check of the type's own,
// made between the bin check and the time channel check.
using ExtraCheck = int32_t (*)(HWND, _gendata *, int32_t);

// The PCM flag is handed out before any check runs. The checks short-circuit in order:
// accumulate/PCM, then bins, then the optional extra check, then the time channel. The first
// failure stops the rest, and the extra check is called with a warning argument of 0.
template <class P> int32_t accumHistVerify(_gendata *d, HWND window, int32_t *pcm, ExtraCheck extra = nullptr) {
    P *p = parms<P>(d);
    if (p == nullptr)
        return 0;
    if (pcm != nullptr)
        *pcm = p->PCMStorage;
    return GenHistAccumVerify(window, d, p->PCMStorage, p->AccumulateRuns) &&
           GenHistVerify(window, d, p->BinType, 0) && (extra == nullptr || extra(window, d, 0)) &&
           TimeChanVerify(window, d);
}

// Runs while loading with no window. The bin check and the extra check (called with 1) are run,
// but their results are ignored. Only the time channel check, PCM availability and the
// accumulate/PCM check decide the result.
template <class P>
int32_t accumHistChkLoadX(_gendata *d, int32_t hasPcm, const char *title, ExtraCheck extra = nullptr) {
    P *p = parms<P>(d);
    if (p == nullptr)
        return 0;
    GenHistVerify(nullptr, d, p->BinType, 1);
    if (extra != nullptr)
        extra(nullptr, d, 1);
    if (!TimeChanVerify(nullptr, d))
        return 0;
    // Asking for PC card storage when the caller reports none returns whatever noPcmMemory gives,
    // before the accumulate check runs.
    if (p->PCMStorage && !hasPcm)
        return noPcmMemory(d, title);
    return GenHistAccumVerify(nullptr, d, p->PCMStorage, p->AccumulateRuns);
}

// Rainflow and peak-valley matrix share everything but a few values.
template <int Kind> struct CycleHist {
    // Any Kind other than DM_RANFLW is treated as the peak-valley matrix.
    static constexpr bool rainflow = Kind == DM_RANFLW;
    static const char *title() { return rainflow ? "Rainflow" : "PV Matrix"; }
    // Mode 0 is the two-dimensional form; every other mode uses one dimension of edges.
    static int16_t dims(const _ranflw *p) { return p->Mode == 0 ? 2 : 1; }

    // Params and SpecText are stored even if calloc fails, and 1 is still returned; the other
    // methods cope with a null Params. calloc leaves Hyst, Mode, BinType and both flags at zero,
    // so only the bin count needs a default. Edges are set up for two dimensions whatever the
    // mode.
    static int32_t Init(_gendata *d) {
        GenDataInit(d);
        d->Kind = Kind;
        _ranflw *p = static_cast<_ranflw *>(calloc(1, sizeof(_ranflw)));
        d->Params = p;
        d->SpecText = newSpec();
        if (p == nullptr)
            return 1;
        p->NumBins = 10;
        GenHistInit(&p->bounds);
        GenUDBHistInit(2, p->edges);
        return 1;
    }

    // The struct copy first duplicates every field. The bounds and edge pointers are then replaced
    // by deep copies, so the two records share no arrays. If the source has no Params or the
    // allocation fails, dst gets a null Params and the call still returns 1.
    static int32_t Copy(_gendata *src, _gendata *dst) {
        GenDataCopy(src, dst);
        const _ranflw *s = parms<_ranflw>(src);
        _ranflw *p = nullptr;
        if (s != nullptr && (p = static_cast<_ranflw *>(calloc(1, sizeof(_ranflw)))) != nullptr) {
            *p = *s;
            GenHistCopy(src->NumInputs, s->bounds, &p->bounds);
            // Both edge dimensions are copied with the same bin count, because the cycle
            // histograms use one NumBins for both axes.
            const int32_t bins[2] = {s->NumBins, s->NumBins};
            GenUDBHistCopy(2, bins, const_cast<float **>(s->edges), p->edges);
        }
        dst->Params = p;
        dst->SpecText = copySpec(src->SpecText);
        return 1;
    }

    // The arrays inside Params are released before Params itself is freed. Params and SpecText are
    // then reset to null.
    static int32_t Destroy(_gendata *d) {
        if (_ranflw *p = parms<_ranflw>(d)) {
            GenHistDestroy(&p->bounds);
            GenUDBHistDestroy(2, p->edges);
        }
        GenDataDestroy(d);
        free(d->SpecText);
        d->SpecText = nullptr;
        free(d->Params);
        d->Params = nullptr;
        return 1;
    }

    static int32_t Load(_gendata *d, TQEMReadProfileState *prof) {
        _ranflw *p = parms<_ranflw>(d);
        if (p == nullptr)
            return 0;
        // A bad hysteresis marks the load as failed but does not stop it, so the remaining keys
        // are still read and reported.
        int32_t result = 1;
        float hyst = 0.0f;
        const bool hystOk = parseFloat(readKey(d, prof, "Hyst", "0"), &hyst);
        p->Hyst = hyst;
        if (!hystOk || hyst < 0.0f) {
            loadError(d, msg("TEXT_BADHYST"), "Hyst");
            result = 0;
        }
        // Mode is set to -1 first, so a failed lookup leaves an invalid mode rather than the
        // previous one.
        p->Mode = -1;
        const int mode = labelIndex(d, QEM_LBL_CycleFormNames,
                                    readKey(d, prof, "Mode", labelText(d, QEM_LBL_CycleFormNames, 0)));
        if (mode < 0) {
            loadError(d, msg("TEXT_BADHISTMODE"), "Mode");
            return 0;
        }
        p->Mode = static_cast<int16_t>(mode);
        p->BinType = readBinType(d, prof);
        if (p->BinType < 0)
            return 0;
        p->NumBins = 0;
        p->NumBins = static_cast<int32_t>(parseLong(readKey(d, prof, "NumBins", "10")));
        // Both bin checks go to cycleBins. With no window, a bad count is reported as a load error
        // on NumBins, and loading stops before any edges are read.
        if (!(rainflow ? RanflwCheckBins(nullptr, d) : PvmatrCheckBins(nullptr, d)))
            return 0;
        // Only the branch for the current bin type is loaded: edges for user-defined bins, bounds
        // otherwise. The other set keeps its prior contents.
        if (p->BinType == 1) {
            const int32_t bins[2] = {p->NumBins, p->NumBins};
            if (!GenUDBHistLoad(d, dims(p), bins, p->edges, prof))
                result = 0;
        } else if (!GenHistLoad(d, p->bounds, prof)) {
            result = 0;
        }
        // The flags are read even after a bin-load failure. The spec text is rebuilt only when
        // every step succeeded.
        p->PCMStorage = readFlag(d, prof, "PCMStorage");
        p->AccumulateRuns = readFlag(d, prof, "AccumulateRuns");
        if (result)
            setSpec(d, spec(d));
        return result;
    }

    // Expects Params to be set. For example, Hyst 0.5, 10 bins, equally spaced and no flags give
    // "Hyst=0.5 <mode name> Bins=10 [Equally Spaced]"; the trailing space after the count
    // separates the bin type tag.
    static std::string spec(_gendata *d) {
        const _ranflw *p = parms<_ranflw>(d);
        return fmt("Hyst=%g %s Bins=%ld ", static_cast<double>(p->Hyst), optName(RC_HistMode, p->Mode),
                   static_cast<long>(p->NumBins)) +
               binTypeText(p->BinType) + flagsText(p->PCMStorage, p->AccumulateRuns);
    }

    // With no Params, nothing is written and the save still succeeds. The keys are written under
    // the same names Load reads.
    static int32_t Save(_gendata *d, TQEMWriteProfileState *prof) {
        _ranflw *p = parms<_ranflw>(d);
        if (p == nullptr)
            return 1;
        writeKey(d, prof, "Hyst", g(p->Hyst));
        writeKey(d, prof, "Mode", labelText(d, QEM_LBL_CycleFormNames, p->Mode));
        writeKey(d, prof, "BinType", labelText(d, QEM_LBL_BinModeNames, p->BinType));
        writeKey(d, prof, "NumBins", fmt("%ld", static_cast<long>(p->NumBins)));
        if (p->BinType == 1) {
            const int32_t bins[2] = {p->NumBins, p->NumBins};
            // Edges are saved for dims(p) dimensions only, so a one-dimensional mode writes a
            // single edge set.
            GenUDBHistSave(d, dims(p), bins, p->edges, prof);
        } else {
            GenHistSave(d, p->bounds, prof);
        }
        writeKey(d, prof, "PCMStorage", fmt("%d", p->PCMStorage));
        writeKey(d, prof, "AccumulateRuns", fmt("%d", p->AccumulateRuns));
        return 1;
    }

    // Prints a readable listing of the settings, indented to match the other listing lines;
    // nothing is printed without Params or a stream.
    static int32_t FilList(_gendata *d, FILE *f) {
        _ranflw *p = parms<_ranflw>(d);
        if (p == nullptr || f == nullptr)
            return 1;
        fprintf(f, "    Hysteresis      = %g\n", static_cast<double>(p->Hyst));
        fprintf(f, "    Histogram Mode  = %s\n", optName(RC_HistMode, p->Mode));
        fprintf(f, "    Bin Type        = %s\n", optName(RC_BinType, p->BinType));
        fprintf(f, "    # of Bins       = %ld\n", static_cast<long>(p->NumBins));
        if (p->BinType == 1) {
            const int32_t bins[2] = {p->NumBins, p->NumBins};
            GenUDBHistFilList(dims(p), bins, p->edges, f);
        } else {
            GenHistFilList(d, p->bounds, f);
        }
        fprintf(f, "    PC Card Storage = %s\n", yesNo(p->PCMStorage));
        fprintf(f, "    Accumulate Runs = %s\n", yesNo(p->AccumulateRuns));
        return 1;
    }

    static int32_t BatchKIV(_gendata *d) {
        _ranflw *p = parms<_ranflw>(d);
        BatchBlock b(d);
        if (p == nullptr)
            b.fail("Params");
        else {
            b.value("NumBins", fmt("%ld", static_cast<long>(p->NumBins)));
            // BinType and HistType are written 1-based, so stored 0 becomes 1.
            b.value("BinType", fmt("%d", p->BinType + 1));
            if (p->BinType == 1) {
                for (int dim = 0; dim < dims(p); ++dim)
                    histBlockEdges(b, dim, p->NumBins, p->edges[dim]);
            } else {
                histBlockBounds(b, d, p->bounds);
            }
            b.value("Hysteresis", g(p->Hyst));
            b.value("HistType", fmt("%d", p->Mode + 1));
            // StackSize is written only for rainflow; the peak-valley matrix has no such value.
            if (rainflow)
                b.value("StackSize", "1024");
            b.value("PCMStorage", fmt("%d", p->PCMStorage));
            b.value("AccumulateRuns", fmt("%d", p->AccumulateRuns));
            labelLines(b, d, "Cycles");
        }
        // The commit result is returned whether or not a value failed, so BatchBlock decides how a
        // failure is reported.
        return b.commit();
    }

    static int32_t Verify(_gendata *d, HWND window, int32_t *pcm) {
        return accumHistVerify<_ranflw>(d, window, pcm);
    }

    static int32_t ChkLoadX(_gendata *d, int32_t hasPcm) {
        return accumHistChkLoadX<_ranflw>(d, hasPcm, title());
    }

    // A null output pointer is ignored, and a missing Params reports 0 bytes.
    static int32_t Memory(_gendata *d, uint32_t *bytes) {
        _ranflw *p = parms<_ranflw>(d);
        if (bytes == nullptr)
            return 1;
        if (p == nullptr) {
            *bytes = 0;
            return 1;
        }
        // Each axis counts two bins beyond NumBins, and a negative count is treated as 0. For
        // example, NumBins 10 with Mode 0 and 2 inputs gives n = 12 and 144 bins. Rainflow then
        // needs (576 + 4096) * 2 = 9344 bytes, while the peak-valley matrix needs 4 * 144 * 2 =
        // 1152. The sum is formed in 64 bits before saturate narrows it.
        const uint64_t n = static_cast<uint64_t>(p->NumBins < 0 ? 0 : p->NumBins) + 2;
        const uint64_t bins = p->Mode == 1 ? n : n * n;
        const uint64_t inputs = static_cast<uint64_t>(d->NumInputs < 0 ? 0 : d->NumInputs);
        *bytes = saturate(rainflow ? (4 * bins + 4096) * inputs : 4 * bins * inputs);
        return 1;
    }

    static int32_t AvailConn(_gendata *d, int32_t *valid) { return noConnector(d, valid); }
    static int32_t SetRate(_gendata *d) { return quietRate(d); }
};

// User-defined bins allow up to 256. Equally spaced bins allow 10000 in mode 1 and 500 in the
// other modes; for example, 600 bins in mode 0 fail.
int32_t cycleBins(HWND window, _gendata *d) {
    _ranflw *p = parms<_ranflw>(d);
    if (p == nullptr)
        return 0;
    if (p->BinType == 1)
        return checkRange(window, d, p->NumBins, 256, "TEXT_USERBINLIMITS");
    return checkRange(window, d, p->NumBins, p->Mode == 1 ? 10000 : 500, "TEXT_EVENBINLIMITS");
}

struct Tal1d {
    // Same pattern as the cycle types but with a single dimension; calloc leaves the bin type and
    // flags at zero.
    static int32_t Init(_gendata *d) {
        GenDataInit(d);
        d->Kind = DM_TAL_1D;
        _tal_1d *p = static_cast<_tal_1d *>(calloc(1, sizeof(_tal_1d)));
        d->Params = p;
        d->SpecText = newSpec();
        if (p == nullptr)
            return 1;
        p->NumBins = 10;
        GenHistInit(&p->bounds);
        GenUDBHistInit(1, p->edges);
        return 1;
    }

    // The single bin count is passed as a one-element array, so the copied edge set holds NumBins
    // + 1 values.
    static int32_t Copy(_gendata *src, _gendata *dst) {
        GenDataCopy(src, dst);
        const _tal_1d *s = parms<_tal_1d>(src);
        _tal_1d *p = nullptr;
        if (s != nullptr && (p = static_cast<_tal_1d *>(calloc(1, sizeof(_tal_1d)))) != nullptr) {
            *p = *s;
            GenHistCopy(src->NumInputs, s->bounds, &p->bounds);
            GenUDBHistCopy(1, &s->NumBins, const_cast<float **>(s->edges), p->edges);
        }
        dst->Params = p;
        dst->SpecText = copySpec(src->SpecText);
        return 1;
    }

    static int32_t Destroy(_gendata *d) {
        if (_tal_1d *p = parms<_tal_1d>(d)) {
            GenHistDestroy(&p->bounds);
            GenUDBHistDestroy(1, p->edges);
        }
        GenDataDestroy(d);
        free(d->SpecText);
        d->SpecText = nullptr;
        free(d->Params);
        d->Params = nullptr;
        return 1;
    }

    // Unlike the cycle types, there is no hysteresis or mode. The bin type is read first, because
    // the bin check depends on it.
    static int32_t Load(_gendata *d, TQEMReadProfileState *prof) {
        _tal_1d *p = parms<_tal_1d>(d);
        if (p == nullptr)
            return 0;
        int32_t result = 1;
        p->BinType = readBinType(d, prof);
        if (p->BinType < 0)
            return 0;
        p->NumBins = static_cast<int32_t>(parseLong(readKey(d, prof, "NumBins", "10")));
        // Reports through loadError on NumBins, since no window is passed.
        if (!Tal1dCheckBins(nullptr, d))
            return 0;
        if (p->BinType == 1) {
            if (!GenUDBHistLoad(d, 1, &p->NumBins, p->edges, prof))
                result = 0;
        } else if (!GenHistLoad(d, p->bounds, prof)) {
            result = 0;
        }
        p->PCMStorage = readFlag(d, prof, "PCMStorage");
        p->AccumulateRuns = readFlag(d, prof, "AccumulateRuns");
        if (result)
            setSpec(d, spec(d));
        return result;
    }

    // Expects Params to be set. For example, 10 user-defined bins with Accumulate set give
    // "Bins=10 [User Defined] [Accumulate]".
    static std::string spec(_gendata *d) {
        const _tal_1d *p = parms<_tal_1d>(d);
        return fmt("Bins=%ld ", static_cast<long>(p->NumBins)) + binTypeText(p->BinType) +
               flagsText(p->PCMStorage, p->AccumulateRuns);
    }

    static int32_t Save(_gendata *d, TQEMWriteProfileState *prof) {
        _tal_1d *p = parms<_tal_1d>(d);
        if (p == nullptr)
            return 1;
        writeKey(d, prof, "BinType", labelText(d, QEM_LBL_BinModeNames, p->BinType));
        writeKey(d, prof, "NumBins", fmt("%ld", static_cast<long>(p->NumBins)));
        if (p->BinType == 1)
            GenUDBHistSave(d, 1, &p->NumBins, p->edges, prof);
        else
            GenHistSave(d, p->bounds, prof);
        writeKey(d, prof, "PCMStorage", fmt("%d", p->PCMStorage));
        writeKey(d, prof, "AccumulateRuns", fmt("%d", p->AccumulateRuns));
        return 1;
    }

    static int32_t FilList(_gendata *d, FILE *f) {
        _tal_1d *p = parms<_tal_1d>(d);
        if (p == nullptr || f == nullptr)
            return 1;
        fprintf(f, "    Bin Type        = %s\n", optName(RC_BinType, p->BinType));
        fprintf(f, "    # of Bins       = %ld\n", static_cast<long>(p->NumBins));
        if (p->BinType == 1)
            GenUDBHistFilList(1, &p->NumBins, p->edges, f);
        else
            GenHistFilList(d, p->bounds, f);
        fprintf(f, "    PC Card Storage = %s\n", yesNo(p->PCMStorage));
        fprintf(f, "    Accumulate Runs = %s\n", yesNo(p->AccumulateRuns));
        return 1;
    }

    static int32_t BatchKIV(_gendata *d) {
        _tal_1d *p = parms<_tal_1d>(d);
        BatchBlock b(d);
        if (p == nullptr)
            b.fail("Params");
        else {
            // BinType is written 1-based. Edges go under dimension 0, since there is only one.
            b.value("BinType", fmt("%d", p->BinType + 1));
            b.value("NumBins", fmt("%ld", static_cast<long>(p->NumBins)));
            if (p->BinType == 1)
                histBlockEdges(b, 0, p->NumBins, p->edges[0]);
            else
                histBlockBounds(b, d, p->bounds);
            b.value("PCMStorage", fmt("%d", p->PCMStorage));
            b.value("AccumulateRuns", fmt("%d", p->AccumulateRuns));
            labelLines(b, d, "Counts");
        }
        return b.commit();
    }

    static int32_t Verify(_gendata *d, HWND window, int32_t *pcm) {
        return accumHistVerify<_tal_1d>(d, window, pcm);
    }

    static int32_t ChkLoadX(_gendata *d, int32_t hasPcm) {
        return accumHistChkLoadX<_tal_1d>(d, hasPcm, "Time @ Level");
    }

    static int32_t Memory(_gendata *d, uint32_t *bytes) {
        _tal_1d *p = parms<_tal_1d>(d);
        if (bytes == nullptr)
            return 1;
        // One row of NumBins + 2 four-byte bins per input. For example, 10 bins and 3 inputs give
        // 4 * 12 * 3 = 144 bytes; no Params gives 0.
        const uint64_t n = p == nullptr ? 0 : static_cast<uint64_t>(p->NumBins < 0 ? 0 : p->NumBins) + 2;
        *bytes = saturate(4 * n * static_cast<uint64_t>(d->NumInputs < 0 ? 0 : d->NumInputs));
        return 1;
    }

    static int32_t AvailConn(_gendata *d, int32_t *valid) { return noConnector(d, valid); }
    static int32_t SetRate(_gendata *d) { return quietRate(d); }
};

struct Timlev {
    // Clamps the input count to 0..TIMLEV_MAXDIMS, since each input is one dimension of the
    // record's fixed arrays; for example, a negative count gives 0.
    static int dims(const _gendata *d) {
        return d->NumInputs < 0 ? 0 : (d->NumInputs > TIMLEV_MAXDIMS ? TIMLEV_MAXDIMS : d->NumInputs);
    }

    static int32_t Init(_gendata *d) {
        GenDataInit(d);
        d->Kind = DM_TIMLEV;
        // Caps the number of inputs the mode accepts at the number of dimensions the record holds.
        d->MaxInputs = TIMLEV_MAXDIMS;
        _timlev *p = static_cast<_timlev *>(calloc(1, sizeof(_timlev)));
        d->Params = p;
        d->SpecText = newSpec();
        if (p == nullptr)
            return 1;
        // Only the first dimension gets a default count; calloc leaves the rest at 0.
        p->NumBins[0] = 10;
        GenHistInit(&p->bounds);
        GenUDBHistInit(TIMLEV_MAXDIMS, p->edges);
        return 1;
    }

    static int32_t Copy(_gendata *src, _gendata *dst) {
        GenDataCopy(src, dst);
        const _timlev *s = parms<_timlev>(src);
        _timlev *p = nullptr;
        if (s != nullptr && (p = static_cast<_timlev *>(calloc(1, sizeof(_timlev)))) != nullptr) {
            *p = *s;
            GenHistCopy(src->NumInputs, s->bounds, &p->bounds);
            // All TIMLEV_MAXDIMS edge sets are copied, each with its own bin count.
            GenUDBHistCopy(TIMLEV_MAXDIMS, s->NumBins, const_cast<float **>(s->edges), p->edges);
        }
        dst->Params = p;
        dst->SpecText = copySpec(src->SpecText);
        return 1;
    }

    static int32_t Destroy(_gendata *d) {
        if (_timlev *p = parms<_timlev>(d)) {
            GenHistDestroy(&p->bounds);
            GenUDBHistDestroy(TIMLEV_MAXDIMS, p->edges);
        }
        GenDataDestroy(d);
        free(d->SpecText);
        d->SpecText = nullptr;
        free(d->Params);
        d->Params = nullptr;
        return 1;
    }

    // Lists one count per used dimension, each followed by a space; for example, counts 10 and 20
    // give "10 20 ".
    static std::string binsText(const _gendata *d, const _timlev *p) {
        std::string s;
        for (int i = 0; i < dims(d); ++i)
            s += fmt("%ld ", static_cast<long>(p->NumBins[i]));
        return s;
    }

    static int32_t Load(_gendata *d, TQEMReadProfileState *prof) {
        _timlev *p = parms<_timlev>(d);
        if (p == nullptr)
            return 0;
        // The record has room for six dimensions only.
        if (d->NumInputs > TIMLEV_MAXDIMS) {
            loadError(d, FormatString(msg("TEXT_TIMLEV_TOOMANY"), d->ID, TIMLEV_MAXDIMS), "NumInputChs");
            return 0;
        }
        int32_t result = 1;
        p->BinType = readBinType(d, prof);
        if (p->BinType < 0)
            return 0;
        // Counts for every dimension are cleared, so dimensions beyond the current inputs stay at
        // 0 and do not keep earlier values.
        for (int i = 0; i < TIMLEV_MAXDIMS; ++i)
            p->NumBins[i] = 0;
        for (int i = 0; i < dims(d); ++i)
            p->NumBins[i] = static_cast<int32_t>(parseLong(readKey(d, prof, fmt("NumBins.%d", i).c_str(), "10")));
        // Falls back to the single NumBins key only when NumBins.0 parses to 0; an absent
        // NumBins.0 defaults to 10 and skips this. The fallback count applies to every dimension,
        // and if NumBins is also missing it is 0, which the bin check then rejects.
        if (dims(d) > 0 && p->NumBins[0] == 0) {
            const int32_t all = static_cast<int32_t>(parseLong(readKey(d, prof, "NumBins", "0")));
            for (int i = 0; i < dims(d); ++i)
                p->NumBins[i] = all;
        }
        // Runs before any edges are loaded, so the edge loader never sees an out-of-range count.
        if (!TimlevCheckBins(nullptr, d))
            return 0;
        if (p->BinType == 1) {
            if (!GenUDBHistLoad(d, static_cast<int16_t>(dims(d)), p->NumBins, p->edges, prof))
                result = 0;
        } else if (!GenHistLoad(d, p->bounds, prof)) {
            result = 0;
        }
        p->PCMStorage = readFlag(d, prof, "PCMStorage");
        p->AccumulateRuns = readFlag(d, prof, "AccumulateRuns");
        if (result)
            setSpec(d, spec(d));
        return result;
    }

    // Expects Params to be set. For example, counts 10 and 20, equally spaced, give "Bins=10 20
    // [Equally Spaced]".
    static std::string spec(_gendata *d) {
        const _timlev *p = parms<_timlev>(d);
        return "Bins=" + binsText(d, p) + binTypeText(p->BinType) + flagsText(p->PCMStorage, p->AccumulateRuns);
    }

    static int32_t Save(_gendata *d, TQEMWriteProfileState *prof) {
        _timlev *p = parms<_timlev>(d);
        if (p == nullptr)
            return 1;
        writeKey(d, prof, "BinType", labelText(d, QEM_LBL_BinModeNames, p->BinType));
        // Only per-dimension NumBins.i keys are written, never the single NumBins key that Load
        // uses as a fallback.
        for (int i = 0; i < dims(d); ++i)
            writeKey(d, prof, fmt("NumBins.%d", i).c_str(), fmt("%ld", static_cast<long>(p->NumBins[i])));
        if (p->BinType == 1)
            GenUDBHistSave(d, static_cast<int16_t>(dims(d)), p->NumBins, p->edges, prof);
        else
            GenHistSave(d, p->bounds, prof);
        writeKey(d, prof, "PCMStorage", fmt("%d", p->PCMStorage));
        writeKey(d, prof, "AccumulateRuns", fmt("%d", p->AccumulateRuns));
        return 1;
    }

    static int32_t FilList(_gendata *d, FILE *f) {
        _timlev *p = parms<_timlev>(d);
        if (p == nullptr || f == nullptr)
            return 1;
        fprintf(f, "    Bin Type        = %s\n", optName(RC_BinType, p->BinType));
        fprintf(f, "    # of Bins       = %s\n", binsText(d, p).c_str());
        if (p->BinType == 1)
            GenUDBHistFilList(static_cast<int16_t>(dims(d)), p->NumBins, p->edges, f);
        else
            GenHistFilList(d, p->bounds, f);
        fprintf(f, "    PPC Card Storage  = %s\n", yesNo(p->PCMStorage));
        fprintf(f, "    Accumulate Runs = %s\n", yesNo(p->AccumulateRuns));
        return 1;
    }

    static int32_t BatchKIV(_gendata *d) {
        _timlev *p = parms<_timlev>(d);
        BatchBlock b(d);
        // Too many inputs fail the whole block, matching the Load rejection.
        if (p == nullptr || d->NumInputs > TIMLEV_MAXDIMS)
            b.fail("Params");
        else {
            b.value("BinType", fmt("%d", p->BinType + 1));
            // The bounds test is made once, but a missing bound calls fail once for each equally
            // spaced dimension.
            const bool bounded = p->bounds != nullptr && p->bounds->Lower != nullptr && p->bounds->Upper != nullptr;
            // Values are written per dimension in turn: the count, then either its edges or its
            // min/max pair.
            for (int i = 0; i < dims(d); ++i) {
                b.value(fmt("NumBins.%d", i), fmt("%ld", static_cast<long>(p->NumBins[i])));
                if (p->BinType == 1) {
                    histBlockEdges(b, i, p->NumBins[i], p->edges[i]);
                } else if (!bounded) {
                    b.fail("HistMin");
                } else {
                    b.value(fmt("HistMin.%d", i), g(p->bounds->Lower[i]));
                    b.value(fmt("HistMax.%d", i), g(p->bounds->Upper[i]));
                }
            }
            b.value("PCMStorage", fmt("%d", p->PCMStorage));
            b.value("AccumulateRuns", fmt("%d", p->AccumulateRuns));
            labelLines(b, d, "Counts");
        }
        return b.commit();
    }

    static int32_t Verify(_gendata *d, HWND window, int32_t *pcm) {
        // Adds the same-data-type check on all inputs between the bin check and the time channel
        // check.
        return accumHistVerify<_timlev>(d, window, pcm, TimlevSameDataType);
    }

    static int32_t ChkLoadX(_gendata *d, int32_t hasPcm) {
        return accumHistChkLoadX<_timlev>(d, hasPcm, "Time @ Level", TimlevSameDataType);
    }

    // The dimensions form one array, so the size is the product of NumBins + 2 across the
    // dimensions rather than a per-input sum. For example, counts 10 and 20 give 12 * 22 = 264
    // cells, or 1056 bytes. The product is capped at 0xFFFFFFFF before multiplying by 4.
    static int32_t Memory(_gendata *d, uint32_t *bytes) {
        _timlev *p = parms<_timlev>(d);
        if (bytes == nullptr)
            return 1;
        int64_t f[TIMLEV_MAXDIMS] = {};
        for (int i = 0; p != nullptr && i < dims(d); ++i)
            f[i] = static_cast<int64_t>(p->NumBins[i]) + 2;
        const uint64_t prod = cappedProduct(f, p != nullptr ? dims(d) : 0, 0xFFFFFFFFull);
        *bytes = saturate(4 * prod);
        return 1;
    }

    static int32_t AvailConn(_gendata *d, int32_t *valid) { return noConnector(d, valid); }
    static int32_t SetRate(_gendata *d) { return quietRate(d); }
};

} // namespace

namespace data {
// Both cycle types share one check, so the record's Mode, not which entry point is called, picks
// the limit.
int32_t RanflwCheckBins(HWND window, _gendata *d) { return cycleBins(window, d); }
int32_t PvmatrCheckBins(HWND window, _gendata *d) { return cycleBins(window, d); }

int32_t Tal1dCheckBins(HWND window, _gendata *d) {
    _tal_1d *p = parms<_tal_1d>(d);
    if (p == nullptr)
        return 0;
    // User-defined bins allow up to 256 and equally spaced bins up to 10000, matching mode 1 of
    // the cycle types.
    if (p->BinType == 1)
        return checkRange(window, d, p->NumBins, 256, "TEXT_USERBINLIMITS");
    return checkRange(window, d, p->NumBins, 10000, "TEXT_EVENBINLIMITS");
}

int32_t TimlevCheckBins(HWND window, _gendata *d) {
    _timlev *p = parms<_timlev>(d);
    if (p == nullptr)
        return 0;
    const int n = Timlev::dims(d);
    // Each dimension is checked separately, and the first one out of range stops the check with
    // its message.
    for (int i = 0; i < n; ++i) {
        if (p->BinType == 1) {
            if (!checkRange(window, d, p->NumBins[i], 256, "TEXT_TIMLEV_NUMUSERBINS"))
                return 0;
        } else if (!checkRange(window, d, p->NumBins[i], 10000, "TEXT_TIMLEV_NUMBINS")) {
            return 0;
        }
    }
    // Also limits the total cell count, counting two extra bins per dimension. For example, three
    // dimensions of 500 give 502^3 = 126,506,008 cells, which is more than 100,000,000, so the
    // check fails. The per-dimension checks run first, so each factor is at most 10002.
    constexpr uint64_t kLimit = 100000000;
    int64_t f[TIMLEV_MAXDIMS] = {};
    for (int i = 0; i < n; ++i)
        f[i] = static_cast<int64_t>(p->NumBins[i]) + 2;
    if (n > 0 && cappedProduct(f, n, kLimit) > kLimit) {
        char limit[32] = {0};
        // The limit is printed with thousands separators for the message.
        SprintCommaDWord(static_cast<uint32_t>(kLimit), limit);
        return binFault(window, d, FormatString(msg("TEXT_TIMLEV_BINLIMIT"), limit));
    }
    return 1;
}

// Inputs whose data type cannot be read are skipped. The first readable type becomes the
// reference, and the first mismatch reports and returns 0. With zero or one readable input the
// check passes. warning chooses the caption of the report.
int32_t TimlevSameDataType(HWND window, _gendata *d, int32_t warning) {
    bool have = false;
    int32_t ref = 0;
    for (int i = 0; i < d->NumInputs; ++i) {
        int32_t t = 0;
        if (!GetChanDataType(input(d, i), d->Shared, &t))
            continue;
        if (!have) {
            have = true;
            ref = t;
        } else if (t != ref) {
            report(d, window, FormatString(msg("TEXT_TIMLEV_DATATYPE"), d->ID), caption(warning));
            return 0;
        }
    }
    return 1;
}
} // namespace data

using Ranflw = CycleHist<DM_RANFLW>;
using Pvmatr = CycleHist<DM_PVMATR>;
// Ranflw and Pvmatr are two instances of CycleHist, differing only in Kind, title, the rainflow
// stack size and memory, and the mode they record.
DATA_EXPORT_OPS(RANFLW, Ranflw)
DATA_EXPORT_OPS(PVMATR, Pvmatr)
DATA_EXPORT_OPS(TAL_1D, Tal1d)
DATA_EXPORT_OPS(TIMLEV, Timlev)

// What the dialogs reach through the library's dialog services.
void data::pvMatrSpecText(_gendata *d) { setSpec(d, Pvmatr::spec(d)); }
// Each rebuilds the stored spec text from the current parameters, so the record's Params must be
// set.
void data::ranFlwSpecText(_gendata *d) { setSpec(d, Ranflw::spec(d)); }
void data::tal1DSpecText(_gendata *d) { setSpec(d, Tal1d::spec(d)); }
void data::timLevSpecText(_gendata *d) { setSpec(d, Timlev::spec(d)); }
