// The desktop's reader of Wud data sets: opening with the format check, the 2-of-3 vote
// over triple-stored words, keyword look-up, and the walks that count, size and list the
// component files a PC card data set needs. Every walk reads an area as one positioned
// read of at most 1000 bytes and never takes a field from beyond the bytes it got:
// damage ends the walk with its flag or code, it is never read through.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "qem_export.h"

// Format kinds (bits of the kind mask).
enum {
    WUD_KIND_RAM = 1,       // "Kelto6130DataFile-v1.1"
    WUD_KIND_PCM_XLAT = 2,  // "Kelto6130PCMDataFile-v1.1": card data set, demultiplexed
    WUD_KIND_PCM = 4,       // "KeltoVeskPCMDataFile-v1.1": card data set as the device writes it
};

// Result codes of WUD_RDAFileSizes beyond the vote and sequence codes 1-15 and 101-106:
// an area or field outside the file, a link that does not lead forward, a size that does
// not fit 32 bits, or a record whose sizes cannot hold (type 202, no multiplexed channel,
// a frame below one sample, a burst record below its head).
enum { WUD_RDA_DAMAGED = 16 };

// Positions the stream at an absolute offset; 0 on success.
QEM_CAPI int fseek_set_ex(FILE *file, uint32_t offset);
// The data set at path (read-only or for update) when its kind is in kindMask, else null.
// idOut (32 bytes, may be null) receives the identifier. report: tell the user why not.
QEM_CAPI FILE *WUD_OpenFile(const char *path, int32_t readOnly, uint32_t kindMask, void *owner, char *idOut,
                            int32_t report);
QEM_CAPI int WUD_CloseFile(FILE *file);
// The kind of an identifier (1, 2, 4), 0 for any other.
QEM_CAPI uint32_t WUD_IdentKind(const char *ident);

// Votes: the repaired copy is written back into the buffer given; err is 1 when all three
// copies differ (result 0).
QEM_CAPI uint32_t WUD_verify_HdrPtrs(uint8_t *header, int32_t index, int32_t *err);
QEM_CAPI uint32_t WUD_verify_ChanPtrs(uint8_t *channel, int32_t index, int32_t *err);
QEM_CAPI uint32_t WUD_verify_SAPnext(uint8_t *area, int32_t *err);
QEM_CAPI uint32_t WUD_validate_3RWord(uint8_t *triple, int32_t *err);

// Keyword data (1 found, 0 not): a new buffer of len bytes and a NUL after them, which the
// caller frees with free(). err: broken links or damage met on the way.
QEM_CAPI int32_t WUD_GlbKeywordData(FILE *file, const char *name, uint32_t *len, uint8_t **data, int32_t *err);
QEM_CAPI int32_t WUD_ChanKeywordData(FILE *file, uint32_t offset, const char *name, uint32_t *len, uint8_t **data,
                                     int32_t *err);

QEM_CAPI void WUD_NumRDAFiles(FILE *file, uint32_t *count, int32_t *corrupt, int32_t repair);
QEM_CAPI int32_t WUD_RDAFileSizes(FILE *file, uint32_t *base, uint32_t numFiles, uint32_t *sizes, uint32_t *endWord,
                                  int32_t *corrupt, int32_t *mismatch, int32_t repair);
// offsets: a new array (free()) of the channel areas whose remote data lies in one of the
// listed 0-based component file positions; null when there are none.
QEM_CAPI void WUD_GetChanListNames(FILE *file, uint32_t numFiles, uint32_t listCount, const uint32_t *fileList,
                                   uint32_t *count, uint32_t **offsets, int32_t *corrupt);

// Marks the channels of the areas at offsets as suspect ('#' before the name); 1, or 0
// on an I/O failure or a name that is empty or fills its field.
QEM_CAPI int32_t MarkWUDSuspectChannels(FILE *file, uint32_t count, const uint32_t *offsets);

// Parameters and counters of one component-file upload. Byte counts of the whole upload
// are 64-bit: a data set near 4 GiB must not wrap the progress.
struct TWUCFileUploadInfo {
    const char *devicePath;  // device file to stream
    FILE *file;              // local output, positioned after what was written so far
    void *progress;          // file-transfer progress display of the whole upload
    void *waitMsg;           // slot for the "Flushing Ethernet Stream" wait message
    int32_t *abortFlag;      // set when the user aborted
    int32_t *commFailures;   // link failures during the upload
    int32_t *reconnects;     // successful reconnections
    int32_t *writeError;     // set when the local write failed
    int32_t checkEndWord;    // the file must end with a word whose first byte is 1
    int32_t *badEnd;         // set when that check fails
    uint32_t requiredBytes;  // length the local copy must get
    uint32_t deviceBytes;    // bytes taken from the device; zeros up to requiredBytes
    uint64_t totalBytes;     // bytes of the whole upload
    uint64_t *doneBytes;     // bytes of the whole upload written so far
};

// Reopening the node after a link failure is tried at most this many times; this many
// failures in a row without a byte gained also end the upload, as a cancellation would.
#define WUD_UPLOAD_MAX_RECONNECTS 5
