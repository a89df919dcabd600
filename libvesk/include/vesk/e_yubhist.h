// Histogram bins of the histogram data modes (PVMATR, RANFLW, TAL_1D, TIMLEV): built from
// the data mode's setup section, laid out in a Yub data block, filled by binary search of
// the bin edges.
#pragma once

#include <stdint.h>

#include "vesk/e_yubdm.h"

#ifdef __cplusplus
extern "C" {
#endif

// Histogram modes.
enum {
    E_YUB_HIST_MODE_NONE = 0,
    E_YUB_HIST_RANGE_MEAN = 1,
    E_YUB_HIST_RANGE_ONLY = 2,
    E_YUB_HIST_FROM_TO = 3,
};

typedef struct e_YubHistAxis {
    uint32_t bins;            // NumBins + 2: underflow, NumBins bins, overflow
    float *edges;             // bins + 1: edge 0 is -inf, edge bins is +inf
    uint32_t word;
    e_SampleType type;        // the input channel's "ChanDataType"
    float offset, scale;      // 0 and 1: applied to each sample before the search
    uint32_t count, capacity; // the axis's samples of the current block
    void *samples;
} e_YubHistAxis;

struct e_YubHistogram {
    int axis_count;
    uint64_t total_bins;      // product of the axes' bin counts; always fits a data block
    int mode;
    e_YubHistAxis *axes;      // owned
    void *kind_array;         // owned by the data mode kind, freed with the record
    int32_t weight;           // 1 at creation
    uint64_t total;           // samples added
    int flag;                 // 0 for TAL_1D, 1 for the others
    uint32_t word1, word2;
    void *kind_array2;        // owned by the data mode kind, freed with the record
};

e_YubHistogram *e_yub_histogram_setup(e_YubFile *f, const e_Relation *section, int input);
void e_yub_histogram_free(e_YubHistogram *h);
// Bytes of the histogram's data block: axis count, bin counts, one count per bin.
uint64_t e_yub_histogram_block_len(const e_YubHistogram *h);
// The counts inside a block laid out by e_yub_histogram_write at offset at of the buffer.
uint32_t *e_yub_histogram_counts(e_YubBuf *b, uint32_t at, const e_YubHistogram *h);
int e_yub_histogram_write(e_YubDatamode *dm, e_YubHistogram *h, e_YubDmChannel *ch, uint32_t length);
void e_yub_histogram_add(e_YubDatamode *dm, e_YubHistogram *h, e_YubDmChannel *channels, uint32_t n,
                         uint32_t *counts);
void e_yub_histogram_add_1d(e_YubDatamode *dm, e_YubHistogram *h, e_YubDmChannel *ch, uint32_t *counts);
void e_yub_histogram_error(e_YubDatamode *dm, int index, double value, const float *edges, uint32_t bins);

#ifdef __cplusplus
}
#endif
