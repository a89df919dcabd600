// The PC card side of a Wud data set: where every card data area's samples will lie once
// the desktop appends the component files 1, 2, ... to component file 0 (the pointer
// fix-up), and the upload of a data set by its re-zero segments (the index of the
// "DF_XdcrRezero_" keywords and the extraction of a range of them into a file of its own).
//
// Every offset read from the image or from the card's component file 0 is checked against
// its size before use, and chains must move forward: a damaged or hostile data set ends a
// walk with a mismatch or a refusal, never with a read outside.
//
// Main thread (end of run) or the link service thread (the desktop's data-set commands);
// the data set must not change meanwhile, which holds while no run is active.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#ifdef __cplusplus
extern "C" {
#endif

// ---- pointer fix-up ----
// files: component file count - 1 (component files 1 .. files). sizes and prefix receive
// one word per component file (the expected size in bytes; 1 when the file starts with a
// 4-byte count); *mismatch is set when the data set and the card data cannot agree. The
// check number of the failure (logged), or 0.
//
// On the RAM image (remote RAM disk storage off).
int wud_update_card_pointers(uint32_t files, uint32_t *sizes, uint32_t *prefix, int *mismatch);
// On the card's component file 0 (remote RAM disk storage on).
int wud_update_card_pointers_remote(uint32_t files, uint32_t *sizes, uint32_t *prefix, int *mismatch);
// A component file that this test's card does not hold although its directory was read:
// a loss, never a length (see wud_card_file_sizes).
#define WUD_CARD_FILE_MISSING (UINT64_MAX - 1)
// Either form (remote: on the card's component file 0), trusting no count beyond the bytes
// each component file holds: held has one word per component file (the bytes it holds;
// UINT64_MAX when that is not known; WUD_CARD_FILE_MISSING), or is null for no check. A
// file shorter than the counts of all its channels says so (a longer one holds records not
// counted yet): its chains are cut back to the whole samples (interleaved files: the whole
// records) it holds, in the form the walk is made on, and in the RAM image too where it
// still holds the areas (the next card copy is written from it); a histogram image, a
// record of no known length or a missing file is left as it is. *cut is set when a file
// held less than the counts, and *cut_run receives the latest run of such a file.
int wud_update_card_pointers_held(int remote, uint32_t files, const uint64_t *held, uint32_t *sizes,
                                  uint32_t *prefix, int *mismatch, int *cut, uint16_t *cut_run);
// The bytes the component files 1 .. files hold on the card (held[i] for file i + 1):
// WUD_CARD_FILE_MISSING for a file that is not there while the card's directory reads and
// the card is this test's before and after the look, UINT64_MAX when it cannot be told.
void wud_card_file_sizes(uint32_t files, uint64_t *held);
// The same walk on an image held in memory (size bytes; position p starts at
// start_position); card_form picks the check numbers of the card form. For tests and the
// two forms above.
int wud_update_card_pointers_in_image(uint8_t *image, uint32_t size, uint32_t start_position, int card_form,
                                      uint32_t files, uint32_t *sizes, uint32_t *prefix, int *mismatch);

// ---- re-zero segments ----
typedef struct WudRezeroIndex {
    uint32_t bad;            // a component file number out of order
    uint16_t count;          // K: re-zero keywords
    uint32_t first_offset;   // of the first keyword; the data set length when K is 0
    uint16_t *numbers;       // K re-zero (run) numbers
    uint32_t *lengths;       // K segment lengths
    uint32_t *first_files;   // K first component file numbers (0: none)
    uint32_t *file_counts;   // K component file counts
} WudRezeroIndex;
// Fills the index of the current data set. 1; 0 when refused (no data set, a trimmed
// image, no memory: reported). Free it with wud_rezero_index_free either way.
int wud_rezero_index(WudRezeroIndex *out);
void wud_rezero_index_free(WudRezeroIndex *index);

// The device path of the extraction file.
#define WUD_EXTRACT_PATH "/tmp/wud00000.wuc"
// Writes the head (all before the first re-zero keyword when with_head is set, else the
// header) and the segments first .. last (0, 0: the whole data set) into WUD_EXTRACT_PATH
// and relocates them into a data set of their own. The file's size; 0 on failure, with
// *status (0 good, 1 wrong identifier or range not found, 2 bad range, 3 or 7 failed
// vote, 4 file not made, 5 read or write error, 6 channel outside the range) and the file
// gone. out_path (may be null) receives the device path.
uint32_t wud_extract_rezero_range(int with_head, uint16_t first, uint16_t last, char *out_path, size_t path_size,
                                  uint32_t *status);

// The consolidated data offset of the channel area's first data area (data types 101-106,
// 150, 201 and 203), else 0.
uint32_t wud_data_offset_of(uint8_t *channel_area);

#ifdef __cplusplus
}

// What wud_update_card_pointers_held would find, told without writing anything: 1 when a
// file holds less than the counts (their runs then have to go down as abnormal before the
// cut is written); 0 when none does or the walk cannot be made. *runs gets the runs that
// have such a file, each once, in the data set's order (none when 0).
int wud_card_cut_due(int remote, uint32_t files, const uint64_t *held, std::vector<uint16_t> *runs);
#endif
