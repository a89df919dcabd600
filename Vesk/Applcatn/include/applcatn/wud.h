// The Wud data set: the results of a test as one chain of areas in the last file of the
// RAM disk (and, with PC card storage, in numbered component files on the card).
//
// Every area starts with a 56-byte area header; links and sizes are kept three times and
// read by a 2-of-3 vote that repairs one odd copy. An offset is a position in the
// consolidated data set: the position in the RAM image plus the displacement of the
// image bytes that were trimmed to the card. 0 means none. Areas are handed around as
// addresses inside the RAM image; their fields are read and written field by field,
// little-endian, never through a structure laid over the bytes.
//
// Main thread only (test initialisation, run loop), under the server lock.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "applcatn/rdsk.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WUD_SOURCE "Vesk/Applcatn/Wud"

// ---- area header (every area) ----
enum {
    WUD_AH_SELF = 0,     // u32, copy 1 (copies 2 and 3 at +16 and +32)
    WUD_AH_LENGTH = 4,
    WUD_AH_NEXT = 8,
    WUD_AH_PREV = 12,
    WUD_AH_COPY = 16,    // distance between the copies of the four words
    WUD_AH_SEQUENCE = 48,
    WUD_AH_KIND = 52,    // int16
    WUD_AH_TYPE = 54,    // int16: data type code of the channel
    WUD_AREA_HDR = 56
};

// Area kinds.
enum {
    WUD_KIND_HEADER = 1,
    WUD_KIND_STATE = -1,
    WUD_KIND_CHANNEL = 2,
    WUD_KIND_CHAN_HEADER = 3,
    WUD_KIND_DATA = 4,
    WUD_KIND_HISTOGRAM = 5,
    WUD_KIND_GLOBAL_KEYWORD = 7,
    WUD_KIND_CHAN_KEYWORD = 8,
    WUD_KIND_DATA2 = 9
};

// ---- WudHeader (kind 1, offset 0) ----
enum {
    WUD_HDR_IDENT = 56,          // char[32]
    WUD_HDR_IDENT_LEN = 32,
    WUD_HDR_PTRS = 88,           // 8 x u32, copy 1; copies 2 and 3 follow
    WUD_HDR_PTR_COPY = 32,
    WUD_HDR_SIZE = 184
};
enum { WUD_HPTR_CHANNELS = 0, WUD_HPTR_GLOBALS = 3, WUD_HPTR_STATE = 7 };
#define WUD_IDENT_PCM "KeltoVeskPCMDataFile-v1.1"
#define WUD_IDENT_RAM "Kelto6130DataFile-v1.1"

// ---- WudStateArea (kind -1): every field three consecutive u32 copies ----
enum {
    WUD_SA_HEAD_LENGTH = 56,
    WUD_SA_DISPLACEMENT = 68,
    WUD_SA_LAST_GLOBAL = 80,
    WUD_SA_LAST_CHANNEL = 92,
    WUD_SA_PREV_BYTES = 104,
    WUD_SA_PREV_GLOBAL = 116,
    WUD_SA_PREV_CHANNEL = 128,
    WUD_SA_SIZE = 140
};

// ---- WudChannelArea (kind 2) ----
enum {
    WUD_CA_NAME = 56,            // char[32]
    WUD_CA_NAME_LEN = 32,
    WUD_CA_NAME_MAX = 31,
    WUD_CA_RUN = 88,             // u16
    WUD_CA_ZERO = 90,            // u16
    WUD_CA_DMNAME = 92,          // char[12]
    WUD_CA_DMNAME_LEN = 12,
    WUD_CA_PTRS = 104,           // 8 x u32, copy 1; copies 2 and 3 follow
    WUD_CA_PTR_COPY = 32,
    WUD_CA_RESERVED = 200,
    WUD_CA_SIZE = 296
};
enum {
    WUD_CPTR_HEADER = 0,
    WUD_CPTR_FIRST_DATA = 1,
    WUD_CPTR_KEYWORDS = 2,
    WUD_CPTR_LAST_DATA = 3,
    WUD_CPTR_DATA2 = 5
};

// ---- KeywordArea (kinds 7 and 8) ----
enum {
    WUD_KW_NAME_FIELD = 56,      // u32 length of the name field
    WUD_KW_VALUE_LENGTH = 60,    // u32
    WUD_KW_NAME = 64
};

// ---- contents every data mode writes (offsets from the start of the area's contents,
// that is 56 bytes into the area) ----
// ChannelDataHeader: a 48-byte head, then one AxisDescription per axis.
enum {
    CDH_AXES = 0,                // u16
    CDH_TYPE = 2,                // u16 stored sample type code
    CDH_SCALE = 4,               // f32
    CDH_OFFSET = 8,              // f32
    CDH_DATE = 12,               // 6 x u16: UTC year, month, day, hour, minute, second
    CDH_MAX = 24,                // f32
    CDH_MIN = 28,                // f32
    CDH_FLAGS = 32,              // u32
    CDH_FSMAX = 36,              // f32
    CDH_FSMIN = 40,              // f32
    CDH_AREA_LENGTH = 44,        // u32
    CDH_AXIS1 = 48,
    CDH_AXIS2 = 140,
    CDH_SIZE = 232               // with two axes
};
enum {
    CDH_FLAG_MINMAX = 1,
    CDH_FLAG_POWER_FAIL = 2,
    CDH_FLAG_ERROR_RESET = 4,
    CDH_FLAG_FULL_SCALE = 8,
    CDH_FLAG_ACCUMULATE = 0x10
};
// AxisDescription (92 bytes).
enum {
    AXIS_POINTS = 0,             // u32
    AXIS_START = 4,              // f32
    AXIS_STEP = 8,               // f32
    AXIS_LABEL = 12,             // char[32]
    AXIS_UNITS = 44,             // char[32]
    AXIS_TEXT_LEN = 32,
    AXIS_BIN_TYPE = 76,          // u32
    AXIS_EDGES = 80,             // 3 x u32
    AXIS_SIZE = 92
};
// Range block at the start of a data area's contents (20 bytes).
enum {
    RANGE_FIRST = 0,             // u32 index of the first sample
    RANGE_COUNT = 4,             // u32
    RANGE_MAX = 8,               // f32
    RANGE_MIN = 12,              // f32
    RANGE_FLAGS = 16,            // u32
    RANGE_SIZE = 20
};

// ---- data areas (kinds 4 and 9) ----
// A data area in the RAM image: the area header, the range block, then the samples.
enum { WUD_DATA_SAMPLES = (int)WUD_AREA_HDR + (int)RANGE_SIZE };
// A data area of PC card storage holds no samples: after the range block come three words
// left alone and six triples (three u32 copies each) saying where the channel's blocks lie
// in its card component file. A record of the file is one block per input, in input
// order; a block is always the full length of a frame.
enum {
    WUD_PCM_SEQUENCE = WUD_AREA_HDR + 32,       // sequence number of the card data
    WUD_PCM_SINGLE_LENGTH = WUD_AREA_HDR + 44,  // a single channel's area ends with it
    WUD_PCM_BURST_LENGTH = WUD_AREA_HDR + 60,   // a burst's area, in the image
    WUD_PCM_BLOCK_BYTES = WUD_AREA_HDR + 44,    // bytes of this channel's block
    WUD_PCM_BLOCK_OFFSET = WUD_AREA_HDR + 56,   // where the block starts in a record
    WUD_PCM_RECORD_LENGTH = WUD_AREA_HDR + 68,  // bytes of a whole record
    WUD_PCM_FILE_NUMBER = WUD_AREA_HDR + 80,    // the component file ("wudNNNNN.wuc")
    WUD_PCM_INPUTS = WUD_AREA_HDR + 92,         // blocks in a record
    WUD_PCM_AREA_LENGTH = WUD_AREA_HDR + 104
};

// Data type codes of channel areas (area header word 54).
enum {
    WUD_TYPE_TIMHIS = 1,
    WUD_TYPE_TIMHIS_PCM = 201,
    WUD_TYPE_BRSHIS = 2,
    WUD_TYPE_BRSHIS_PCM = 102,
    WUD_TYPE_PEKVAL = 3,
    WUD_TYPE_PEKVAL_PCM = 103,
    WUD_TYPE_PVSLICE_PCM = 203,
    WUD_TYPE_RANFLW = 4,
    WUD_TYPE_RANFLW_PCM = 104,
    WUD_TYPE_PVMATR = 5,
    WUD_TYPE_PVMATR_PCM = 105,
    WUD_TYPE_TIMLEV = 6,
    WUD_TYPE_TIMLEV_PCM = 106,
    WUD_TYPE_MESSAGE_PCM = 150
};

// ---- making the data set ----
// Creates the RAM-disk file and its header and state areas. PC card flag: the identifier
// names PC card storage. The file entry, or null (nothing left behind but the file).
RdskFileEntry *wud_create(const char *name, int pcm);
// Appends an area of length bytes (header included, at least 56) with its standard
// header filled and its contents zero; null when there is no room (RAM disk or card).
uint8_t *wud_new_area(uint32_t length);
// A WudChannelArea for "channel.RN_run", chained after the last channel area. Null when
// no area can be made or when the name with its run suffix would pass 31 characters
// (refused, reported as a bad request: a shortened name could collide with another).
uint8_t *wud_new_channel_area(const char *channel, int16_t type_code, const char *datamode);
// 1 when "channel.RN_run" with the current run number fits the 31-character name field.
int wud_channel_name_fits(const char *channel);

// ---- links ----
void wud_chain_after(uint8_t *area, uint8_t *prev);
void wud_add_channel_pointer(uint8_t *area, uint8_t *channel, int index);
void wud_set_header_pointer(uint8_t *area, int index);
void wud_add_global_area(uint8_t *area);

// ---- keywords ----
// A global keyword area (kind 7) whose name field is the name's length + 1, holding
// value_length bytes of value. The area, or null when none can be made and quiet is set
// (without quiet the emergency shutdown follows).
uint8_t *wud_add_keyword(const void *value, uint32_t value_length, const char *name, int quiet);
// The same with a name field of name_field bytes (at least the name's length + 1) and
// an area of 64 + name_field + area_value bytes, of which value_length are declared as
// the value. For the keywords whose fields are wider than their texts.
uint8_t *wud_add_keyword_sized(const void *value, uint32_t value_length, const char *name, uint32_t name_field,
                               uint32_t area_value, int quiet);
// A global keyword whose area holds length bytes, of which the first value_length are
// declared as its value: for a record that carries more behind its value. The area is
// whole before it joins the global chain.
uint8_t *wud_add_keyword_holding(const void *bytes, uint32_t length, uint32_t value_length, const char *name,
                                 uint32_t name_field, int quiet);
// The file's bytes and a NUL as a global keyword; the value length and the store offset
// of the value (either out pointer may be null).
uint8_t *wud_add_file_keyword(RdskFileEntry *file, const char *name, uint32_t *out_length,
                              uint32_t *out_offset, int quiet);
// The value of a keyword area.
uint8_t *wud_keyword_value(uint8_t *area);
// Global keyword set through the server's keyword request: reuses an area of the same
// name that is large enough, else blanks it and appends a new one. Value length 0: the
// text length (no NUL stored). The address of the stored value, or null.
void *wud_set_keyword(void *ignored, const char *name, const void *value, uint32_t value_length);

// The first global keyword area of that name, or null.
uint8_t *wud_find_keyword(const char *name);
// One walk of the global keywords (through the areas a trim moved to the card too) for the
// numbered ones, "<prefix><n>" with n written as "%lu" writes it, each name taken by its
// first area as a look-up by name takes it: *highest gets the highest n the set holds,
// *holding the highest n whose keyword holds exactly this value (0: none; value may be
// null). What the set holds bounds the walk, whatever a count kept elsewhere says. 1 when
// the chain was walked to its end; 0 when there is no data set or its chain cannot be
// walked (a damaged link, a trimmed set without its card), both out words then 0.
int wud_numbered_keywords(const char *prefix, const void *value, uint32_t value_length, uint32_t *highest,
                          uint32_t *holding);
// Channel keywords. channel_area may be given directly, else the channel is found by its
// exact 32-byte name. Value length 0 with a value: the text length + 1.
void *wud_channel_keyword(const char *channel_name, uint8_t *channel_area, const char *name, const void *value,
                          uint32_t value_length, uint32_t *out_length);
void *wud_get_channel_keyword(uint8_t *channel_area, const char *name, uint32_t *out_length);
void *wud_get_named_channel_keyword(const char *channel_name, const char *name, uint32_t *out_length);
int wud_set_channel_keyword(uint8_t *channel_area, const char *name, const void *value, uint32_t value_length);
int wud_set_named_channel_keyword(const char *channel_name, const char *name, const void *value,
                                  uint32_t value_length);

// ---- lookups ----
// The channel area whose name is the channel name followed by ".RN_" (any run), or null;
// *accumulates tells whether its ChannelDataHeader has flag 0x10.
uint8_t *wud_find_channel_area(const char *channel, int *accumulates);
// Offset of the channel area whose 32-byte name field equals the text, or 0.
uint32_t wud_find_channel_named(const char *name);
// The area at a data-set offset (null for 0 or an offset outside the RAM image).
uint8_t *wud_area_at(uint32_t offset);

// ---- start values of the data modes' records ----
void wud_init_chan_header(uint8_t *header);
void wud_init_axis(uint8_t *axis);
void wud_init_range(uint8_t *range);
void wud_clear_data_ref(uint8_t *ref);
// Bytes per sample of a stored type code: 4, 2, 1, or 0 (reported when report is set).
uint32_t wud_sample_size(uint32_t type_code, int report);

// ---- the data set ----
// The RAM-disk file of the data set: the last file, or the ended test's data set by its
// name when files were added behind it (it can then no longer grow). Null when none.
RdskFileEntry *wud_file(void);
uint8_t *wud_base(void);
// Bytes of the RAM image (the size of the data set's RAM-disk file), 0 when there is none.
uint32_t wud_image_size(void);
uint8_t *wud_state_area(void);
// Where a data set's areas lie in an image. With remote RAM disk storage a trim moves the
// bytes at offsets head .. head + disp to the card (component file 0 alone holds them); the
// head keeps its offsets and every image byte behind it lies disp further on in the data
// set. An untrimmed image has disp 0 and every position is its offset. The same layout
// describes an extraction of runs behind the head of the set they came from.
typedef struct WudLayout {
    uint32_t head;   // image bytes that keep their offsets
    uint32_t disp;   // offsets behind the head that the image does not hold
} WudLayout;
// The offset of image position pos.
static inline uint64_t wud_layout_offset(WudLayout l, uint64_t pos)
{
    return l.disp != 0 && pos >= l.head ? pos + l.disp : pos;
}
// The image position of an offset: -1 for one that lies in the bytes the image does not
// hold (on the card alone).
static inline int64_t wud_layout_position(WudLayout l, uint64_t offset)
{
    if (l.disp == 0 || offset < l.head)
        return (int64_t)offset;
    if (offset - l.head < l.disp)
        return -1;
    return (int64_t)(offset - l.disp);
}
// The layout of the current data set (its state area's head and displacement, read without
// repairing anything); {0, 0} when there is none.
WudLayout wud_layout(void);

// The bytes of an image the area at image position pos takes, its length field given; every
// walk of areas laid back to back steps by it. It is the length field, but for a burst
// history data area of PC card storage: that length also counts the burst's bytes on the
// card while the area takes 116 bytes of the image, so it ends after them where the image
// ends or the area that follows it in the data set begins (the area at pos + 116 whose
// offset is the layout's offset of that position, also across the head). One made longer in
// the image ends by its length. Reads only: judging where an area ends repairs nothing.
uint32_t wud_area_image_extent(const uint8_t *image, uint64_t size, WudLayout layout, uint64_t pos, uint32_t length);
// The value at least two of three copies hold, in *v; 0 when all three differ. Reads only:
// the data set's own vote also repairs the odd copy and reports it.
static inline int wud_agreed(uint32_t a, uint32_t b, uint32_t c, uint32_t *v)
{
    if (a == b || a == c) {
        *v = a;
        return 1;
    }
    if (b == c) {
        *v = b;
        return 1;
    }
    return 0;
}

// The data set as a power failure may have left it, made whole before anything else reads
// it (at boot, once the store is mounted): an area at its end whose header was never
// written (as an older writer could leave one) is cut off with everything behind it, and
// the state area's last channel and last global keyword areas are brought to the ends of
// their chains, which a failure between a link and that record leaves behind. Returns the
// bytes cut off the set (each cut is logged and raises ERR_PCMDataLosses).
uint32_t wud_mount_repair(void);
// The part of that repair that judges a run whose set-up a power failure cut short, which
// waits for the test's card (and, in a trimmed image, the card's copy of what the trim
// moved): the run start gives it the card the boot may not have had. 0 when the run it
// judged could not be counted as ended abnormally (reported): it stays in the chain, and no
// run may be chained behind it; else 1.
int wud_repair_half_made_run(void);

// ---- votes ----
uint32_t WUD_verify_HdrPtrs(uint8_t *base, int index, int quiet, uint16_t *failed);
uint32_t WUD_verify_ChanPtrs(uint8_t *channel, int index, int quiet, uint16_t *failed);
uint32_t WUD_verify_SAPnext(uint8_t *area, int quiet, uint16_t *failed);
uint32_t wud_verify_self(uint8_t *area);
// Any triple of three consecutive u32 copies (the state area's fields).
uint32_t wud_vote3(uint8_t *triple, int quiet, uint16_t *failed);
// Writes a value into three consecutive copies.
void wud_put3(uint8_t *triple, uint32_t value);

// ---- data set counters (kept in "\pcmcia\config") ----
uint32_t wud_add_data_bytes(uint32_t length);
uint32_t wud_next_file_number(void);
void wud_return_file_number(void);
uint32_t wud_next_sequence_number(void);

// ---- a channel's samples in the RAM image ----
// Every data mode that stores samples keeps them in a chain of equal data areas hanging
// off its channel area: the channel's first-data pointer names the first area, its
// last-data pointer the area being filled, and each area's range block counts the samples
// it holds and the index of its first one. The chain grows by one area whenever the last
// one is full, so a run of any length needs no area larger than the set-up chose.
typedef struct WudDataChain {
    uint8_t *channel;       // the channel area
    uint8_t *header;        // the contents of its ChannelDataHeader area (axis 1 counts points)
    uint8_t *data;          // the area being filled; null once the chain stores no more
    uint32_t area_length;   // bytes of every data area
    uint32_t sample_size;   // stored bytes per sample
    uint32_t capacity;      // samples per data area
    uint32_t fill;          // samples in the area being filled
    uint32_t stored;        // samples in the whole chain
} WudDataChain;

// Starts the chain of channel with its first data area (kind 4, range block at its start
// values) of area_length bytes holding capacity samples of sample_size bytes; capacity 0
// for PC card storage, where the area holds no samples. The area; null when the RAM disk
// has no room for it (it raised its flag) or the samples would not fit the area (reported).
uint8_t *wud_chain_start(WudDataChain *chain, uint8_t *channel, uint8_t *header, uint32_t area_length,
                         uint32_t sample_size, uint32_t capacity);
// Where the next samples go in the area being filled and, in *room, how many fit there
// (at least 1). Null when the chain stores no more. For data modes that convert samples
// as they store them; wud_chain_append copies samples that are already in their stored type.
uint8_t *wud_chain_space(WudDataChain *chain, uint32_t *room);
// Counts n samples (at most the room given) just written at wud_chain_space: the area's
// range count and the header's axis 1 points. A full area gets a successor whose range
// starts at the samples stored so far; 0 when the RAM disk has no room for it (the chain
// then stores no more), else 1.
int wud_chain_commit(WudDataChain *chain, uint32_t n);
// Copies count samples into the chain, growing it as needed. The samples stored (fewer
// than count once the RAM disk is full).
uint32_t wud_chain_append(WudDataChain *chain, const void *samples, uint32_t count);

// ---- a data mode's component file on the PC card ----
// With PC card storage a data mode writes its samples to a component file of its own
// ("wudNNNNN.wuc" in the card directory, numbered from the data set's file counter); the
// data areas only say where the blocks lie. A block that fails to reach the card must not
// leave a half record behind: the file is cut back to its last whole record, the PC card
// full error is raised once, and the file takes nothing more.
typedef struct WudCardFile {
    FILE *file;
    uint32_t number;        // the component file's number
    uint32_t good_bytes;    // bytes of whole records on the card
    int write_error;        // a write failed: nothing more is written
} WudCardFile;

// The host path of component file number ("wudNNNNN.wuc" in the card directory) in out:
// its length, or -1 when it does not fit.
int wud_card_path(uint32_t number, char *out, size_t size);
// Opens the existing component file number for reading, or for reading and writing when
// writable is set; never through a link placed on the card under its name. The descriptor,
// or -1.
int wud_card_open_existing(uint32_t number, int writable);
// Creates (empties) component file number and opens it for reading and writing; null when
// it cannot be made. A link placed on the card under its name is refused, not followed.
FILE *wud_card_create(uint32_t number);
// Opens (empties) the next component file and marks the card's run data as open. 0; -1
// when it cannot be made: the number is given back and the PC card full report made.
int wud_card_open(WudCardFile *card);
// Appends n bytes of a record; the bytes accepted (all of them, or fewer once a write
// failed, which wud_card_end_record then reports).
size_t wud_card_append(WudCardFile *card, const void *bytes, size_t n);
// Ends a record of record_bytes appended bytes: they reach the card, 1. 0 on failure (or
// after an earlier one): see above.
int wud_card_end_record(WudCardFile *card, uint32_t record_bytes);
// Closes the file (nothing when none is open).
void wud_card_close(WudCardFile *card);
// Writes length bytes over the start of the existing component file number (a buffer the
// run mirrored in memory, saved at shutdown). 1 when every byte reached it, else 0.
int wud_card_overwrite(uint32_t number, const void *bytes, size_t length);

// ---- PC card storage ----
// Component file 0 of the data set while PC card storage is on (opened by test
// initialisation); the writer reserves room for the image in it. Null: none.
void wud_set_component0(FILE *file);
FILE *wud_component0(void);
// The PC card full report of the PC card storage (ERR_PCMDiskFull once, logged unless
// forced); the PC card storage owns it.
void sys_report_pcm_disk_full(int forced);

#ifdef __cplusplus
}
#endif
