// Bin definitions shared by the histogram data modes: bounds of evenly divided bins
// and edges of user-defined bins.
#include "hist.h"

using namespace data;

// The bounds start zeroed, so Lower and Upper stay null until GenHistLoad or GenHistSetRBD fills
// them. *bounds is null if the allocation fails.
QEM_CAPI void GenHistInit(GenHistBounds **bounds) {
    *bounds = static_cast<GenHistBounds *>(calloc(1, sizeof(GenHistBounds)));
}

namespace {
// Returns a zeroed array. For a count of zero or less, one entry is still requested, so an empty
// count alone does not produce null.
float *floats(int32_t n) { return static_cast<float *>(calloc(n > 0 ? static_cast<size_t>(n) : 1, sizeof(float))); }
float *copyFloats(const float *src, int32_t n) {
    float *p = floats(n);
    if (p != nullptr && src != nullptr && n > 0)
        memcpy(p, src, static_cast<size_t>(n) * sizeof(float));
    return p;
}
} // namespace

// dst always gets a new block. The arrays are copied only when src has both, and numInputs must
// not exceed their length.
QEM_CAPI void GenHistCopy(int32_t numInputs, GenHistBounds *src, GenHistBounds **dst) {
    GenHistBounds *b = static_cast<GenHistBounds *>(calloc(1, sizeof(GenHistBounds)));
    *dst = b;
    if (b == nullptr || src == nullptr || src->Lower == nullptr || src->Upper == nullptr)
        return;
    b->Lower = copyFloats(src->Lower, numInputs);
    b->Upper = copyFloats(src->Upper, numInputs);
}

// Clearing *bounds makes a second call return at once.
QEM_CAPI void GenHistDestroy(GenHistBounds **bounds) {
    if (bounds == nullptr || *bounds == nullptr)
        return;
    free((*bounds)->Lower);
    free((*bounds)->Upper);
    free(*bounds);
    *bounds = nullptr;
}

// Reads one lower and one upper bound per input, from keys numbered from 1 (LoHistBound_1,
// HiHistBound_1, ...), into fresh arrays. A missing key reads as 0.0, so an input without keys
// fails the lo<hi test. A failure does not stop the loop: every input is read and the result is 0
// if any failed. Lo 5 with hi 5 fails and names HiHistBound_n, since the lo key is named only when
// it did not parse.
QEM_CAPI int32_t GenHistLoad(_gendata *d, GenHistBounds *b, TQEMReadProfileState *prof) {
    if (d->NumInputs <= 0 || b == nullptr)
        return 1;
    free(b->Lower);
    free(b->Upper);
    b->Lower = floats(d->NumInputs);
    b->Upper = floats(d->NumInputs);
    if (b->Lower == nullptr || b->Upper == nullptr)
        return 0;
    int32_t result = 1;
    for (int n = 1; n <= d->NumInputs; ++n) {
        const std::string loKey = fmt("LoHistBound_%d", n), hiKey = fmt("HiHistBound_%d", n);
        float lo = 0.0f, hi = 0.0f;
        const bool loOk = parseFloat(readKey(d, prof, loKey.c_str(), "0.0"), &lo);
        const bool hiOk = parseFloat(readKey(d, prof, hiKey.c_str(), "0.0"), &hi);
        b->Lower[n - 1] = lo;
        b->Upper[n - 1] = hi;
        if (!loOk || !hiOk || !(lo < hi)) {
            loadError(d, msg("TEXT_HISTMINGEMAX"), (!loOk ? loKey : hiKey).c_str());
            result = 0;
        }
    }
    return result;
}

// Writes the same numbered keys that GenHistLoad reads.
QEM_CAPI void GenHistSave(_gendata *d, GenHistBounds *b, TQEMWriteProfileState *prof) {
    if (b == nullptr || b->Lower == nullptr || b->Upper == nullptr)
        return;
    for (int n = 1; n <= d->NumInputs; ++n) {
        writeKey(d, prof, fmt("LoHistBound_%d", n).c_str(), g(b->Lower[n - 1]));
        writeKey(d, prof, fmt("HiHistBound_%d", n).c_str(), g(b->Upper[n - 1]));
    }
}

QEM_CAPI void GenHistFilList(_gendata *d, GenHistBounds *b, FILE *f) {
    if (f == nullptr)
        return;
    fprintf(f, "    Histogram Bounds\n");
    if (b == nullptr || b->Lower == nullptr || b->Upper == nullptr)
        return;
    for (int n = 0; n < d->NumInputs; ++n) {
        fprintf(f, "      Input Chan    = %s\n", input(d, n));
        fprintf(f, "      Bounds        = %g %g\n", static_cast<double>(b->Lower[n]), static_cast<double>(b->Upper[n]));
    }
}

// Only bin type 1 restricts input types. Then every input whose type can be read must be code 32,
// and the first input of another code fails.
QEM_CAPI int32_t GenHistVerify(HWND window, _gendata *d, int16_t binType, int32_t warning) {
    if (binType != 1)
        return 1;
    for (int i = 0; i < d->NumInputs; ++i) {
        int32_t type = 0;
        if (GetChanDataType(input(d, i), d->Shared, &type) && type != 32) {
            report(d, window,
                   FormatString(msg("TEXT_LIMITED_INPUT_CHANNELS"), d->ID, typeName(32, 0).c_str()),
                   caption(warning));
            return 0;
        }
    }
    return 1;
}

// PCM storage and accumulation together are refused. With a window the user gets a note; without
// one the fault is logged against PCMStorage.
QEM_CAPI int32_t GenHistAccumVerify(HWND window, _gendata *d, int32_t pcmStorage, int32_t accumulate) {
    if (!(pcmStorage && accumulate))
        return 1;
    if (window != nullptr)
        UserNotify(window, msg("TEXT_NOHIST_PCM_ACCUM"), msg("TEXT_CAP_QEM"), NOTE_INFO);
    else
        LogQEMSetupEntry(d->Shared, msg("TEXT_NOHIST_PCM_ACCUM"), LOG_ERROR, nullptr, "PCMStorage");
    return 0;
}

// Snapshots the bounds keyed by input ID, so GenHistSetRBD can restore them after the input list
// changes. *saved stays null when there is nothing to save or an allocation fails, and a partial
// snapshot is freed.
QEM_CAPI void GenHistCreateRBD(_gendata *d, GenHistBounds *b, GenHistRBD **saved) {
    *saved = nullptr;
    if (d->NumInputs <= 0 || b == nullptr || b->Lower == nullptr || b->Upper == nullptr)
        return;
    GenHistRBD *r = static_cast<GenHistRBD *>(calloc(1, sizeof(GenHistRBD)));
    if (r == nullptr)
        return;
    r->IDs = static_cast<char **>(calloc(static_cast<size_t>(d->NumInputs), sizeof(char *)));
    r->Lower = copyFloats(b->Lower, d->NumInputs);
    r->Upper = copyFloats(b->Upper, d->NumInputs);
    if (r->IDs == nullptr || r->Lower == nullptr || r->Upper == nullptr) {
        GenHistDestroyRBD(&r);
        return;
    }
    r->Count = d->NumInputs;
    for (int i = 0; i < d->NumInputs; ++i) {
        r->IDs[i] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
        if (r->IDs[i] != nullptr)
            snprintf(r->IDs[i], QEM_ITEM_ID_SIZE, "%s", input(d, i));
    }
    *saved = r;
}

// Rebuilds the bounds for the current inputs. A saved ID takes its saved pair; any other input
// starts at its channel full scale, or at 0 and 0 if that is unknown. With a snapshot of A and B
// and current inputs B and C, B keeps its bounds and C gets its full scale.
QEM_CAPI void GenHistSetRBD(_gendata *d, GenHistRBD *saved, GenHistBounds *b) {
    if (b == nullptr)
        return;
    free(b->Lower);
    free(b->Upper);
    b->Lower = b->Upper = nullptr;
    if (d->NumInputs <= 0)
        return;
    b->Lower = floats(d->NumInputs);
    b->Upper = floats(d->NumInputs);
    if (b->Lower == nullptr || b->Upper == nullptr)
        return;
    for (int i = 0; i < d->NumInputs; ++i) {
        const char *id = input(d, i);
        bool found = false;
        for (int k = 0; saved != nullptr && k < saved->Count; ++k)
            if (saved->IDs[k] != nullptr && strcmp(saved->IDs[k], id) == 0) {
                b->Lower[i] = saved->Lower[k];
                b->Upper[i] = saved->Upper[k];
                found = true;
                break;
            }
        if (!found) {
            float lo = 0.0f, hi = 0.0f;
            if (!GetChanFS(id, d->Shared, &lo, &hi))
                lo = hi = 0.0f;
            b->Lower[i] = lo;
            b->Upper[i] = hi;
        }
    }
}

QEM_CAPI void GenHistDestroyRBD(GenHistRBD **saved) {
    if (saved == nullptr || *saved == nullptr)
        return;
    GenHistRBD *r = *saved;
    for (int i = 0; r->IDs != nullptr && i < r->Count; ++i)
        free(r->IDs[i]);
    free(r->IDs);
    free(r->Lower);
    free(r->Upper);
    free(r);
    *saved = nullptr;
}

QEM_CAPI void GenUDBHistInit(int16_t dims, float **edges) {
    for (int i = 0; i < dims; ++i)
        edges[i] = nullptr;
}

// Each dimension holds numBins+1 edges. A null source or a negative bin count gives a null
// destination.
QEM_CAPI void GenUDBHistCopy(int16_t dims, const int32_t *numBins, float **src, float **dst) {
    for (int i = 0; i < dims; ++i)
        dst[i] = (src[i] != nullptr && numBins[i] >= 0) ? copyFloats(src[i], numBins[i] + 1) : nullptr;
}

QEM_CAPI void GenUDBHistDestroy(int16_t dims, float **edges) {
    for (int i = 0; i < dims; ++i) {
        free(edges[i]);
        edges[i] = nullptr;
    }
}

// Loads numBins+1 edges per dimension from keys D<dim>_UBB<j>, with dim counted from 0: three bins
// in dimension 0 read D0_UBB0 to D0_UBB3. Edges must rise strictly. An unparsable edge, or one not
// above its predecessor, ends that dimension with an error, while later dimensions still load. A
// negative bin count returns 0 at once.
QEM_CAPI int32_t GenUDBHistLoad(_gendata *d, int16_t dims, const int32_t *numBins, float **edges,
                                TQEMReadProfileState *prof) {
    int32_t result = 1;
    for (int dim = 0; dim < dims; ++dim) {
        free(edges[dim]);
        edges[dim] = nullptr;
        if (numBins[dim] < 0)
            return 0;
        edges[dim] = floats(numBins[dim] + 1);
        if (edges[dim] == nullptr)
            return 0;
        for (int j = 0; j <= numBins[dim]; ++j) {
            const std::string key = fmt("D%d_UBB%d", dim, j);
            float v = 0.0f;
            const bool ok = parseFloat(readKey(d, prof, key.c_str(), "0.0"), &v);
            edges[dim][j] = v;
            if (!ok || (j > 0 && !(edges[dim][j - 1] < v))) {
                loadError(d, msg("TEXT_USERDEF_BIN_LESS_PREV"), key.c_str());
                result = 0;
                break;
            }
        }
    }
    return result;
}

QEM_CAPI void GenUDBHistSave(_gendata *d, int16_t dims, const int32_t *numBins, float **edges,
                             TQEMWriteProfileState *prof) {
    for (int dim = 0; dim < dims; ++dim) {
        if (edges[dim] == nullptr)
            continue;
        for (int j = 0; j <= numBins[dim]; ++j)
            writeKey(d, prof, fmt("D%d_UBB%d", dim, j).c_str(), g(edges[dim][j]));
    }
}

// Prints the edges five to a line, each in exponent form with four decimals. A partial last line
// is flushed after the loop.
QEM_CAPI void GenUDBHistFilList(int16_t dims, const int32_t *numBins, float **edges, FILE *f) {
    if (f == nullptr)
        return;
    for (int dim = 0; dim < dims; ++dim) {
        fprintf(f, "    Bins Dimension %d : Bin Bounds ==>>\n", dim + 1);
        if (edges[dim] == nullptr)
            continue;
        std::string line = "     ";
        int inLine = 0;
        for (int j = 0; j <= numBins[dim]; ++j) {
            line += fmt(" %11.4e", static_cast<double>(edges[dim][j]));
            if (++inLine == 5) {
                fprintf(f, "%s\n", line.c_str());
                line = "     ";
                inLine = 0;
            }
        }
        if (inLine > 0)
            fprintf(f, "%s\n", line.c_str());
    }
}

// lengths records each array's edge count: numBins+1 where edges exist, 0 elsewhere, for up to
// count entries.
QEM_CAPI void GenHistInitUBB(int32_t count, int16_t dims, const int32_t *numBins, float **edges, int32_t *lengths) {
    for (int i = 0; i < count; ++i)
        lengths[i] = 0;
    for (int i = 0; i < dims && i < count; ++i)
        if (edges[i] != nullptr)
            lengths[i] = numBins[i] + 1;
}

// Reallocates an edge array when it is missing or its recorded length differs from numBins+1, and
// keeps lengths in step. A nonpositive wanted length or a failed allocation leaves that dimension
// as it is.
QEM_CAPI void GenHistSetUBB(int16_t dims, const int32_t *numBins, float **edges, int32_t *lengths) {
    for (int i = 0; i < dims; ++i) {
        const int32_t want = numBins[i] + 1;
        if (want <= 0)
            continue;
        if (edges[i] != nullptr && lengths[i] == want)
            continue;
        float *fresh = floats(want);
        if (fresh == nullptr)
            continue;
        if (edges[i] != nullptr) {
            // Only what both the old and the new array hold is carried over.
            const int32_t keep = lengths[i] < want ? lengths[i] : want;
            if (keep > 0)
                memcpy(fresh, edges[i], static_cast<size_t>(keep) * sizeof(float));
            free(edges[i]);
        }
        edges[i] = fresh;
        lengths[i] = want;
    }
}

namespace data {
// Reads n+1 edges and returns the 1-based position of the first edge not above the one before it,
// or 0 when all rise strictly. Edges 0, 1, 1 with n 2 return 2.
int32_t GenHistCheckUBB(int32_t n, const float *edges) {
    for (int j = 1; j <= n; ++j)
        if (!(edges[j - 1] < edges[j]))
            return j;
    return 0;
}
} // namespace data
