// What the data modes share (beyond the keys of modules/modsupport.h): the storage types of float inputs, the
// Wud channel every data mode writes (its checked name, its ChannelDataHeader, its axes,
// its "DM_AcquisitionRate" keyword), the Yub peak-valley helpers and the slice outputs.
//
// Failures are reported at the caller's source and line. A Wud area that cannot be made
// at set-up ends in the emergency shutdown: the data set would be missing a channel.
#pragma once

#include <stdint.h>

#include "applcatn/frame.h"
#include "applcatn/prof.h"
#include "applcatn/wud.h"
#include "modules/modsupport.h"
#include "vesk/e_yubdm.h"

// ---- set-up ----
// Installs the state and its calls in the slot, then attaches the Yub output (*yub): true
// when the Wud output is off, the Yub output then owning (and freeing) the state. The calls
// go in first because the Yub output takes them over from the slot.
bool dm_install(ModuleSlot *slot, Profile *profile, void *state, e_YubDatamode **yub, void (*process)(void *, List *),
                void (*finish)(void *), const e_YubOutputOps *yub_ops);
// A refused set-up leaves nothing installed, so the module is not run: reports flag at `at`
// (0: reported already), lets the Yub output go and clears the slot's calls. The caller
// frees its state.
void dm_refuse(ModuleSlot *slot, e_YubDatamode *yub, ModWhere at, uint32_t flag);

// ---- storage of float32 inputs ----
// "Float32", "Int16" or "Int8" (exactly): the stored type code and its bytes.
bool dm_data_type(const char *name, uint32_t *type, uint32_t *size);
// The mapping of a float32 input stored as type: stored = rint(scale x value + offset),
// the integer range 8.5/9 taken by the full scale. Float32 gives 1 and 0. False for an
// integer type whose full scale has no width (the scale would be infinite).
bool dm_float_mapping(uint32_t type, double fsmin, double fsmax, float *scale, float *offset);
// Converts n float32 values into the stored type at dst (any alignment); other inputs are
// copied. in_size: bytes of an input value.
void dm_store_values(uint8_t *dst, const void *src, uint32_t n, uint32_t in_type, uint32_t in_size,
                     uint32_t st_type, float scale, float offset);

// ---- the Wud channel ----
[[noreturn]] void dm_shutdown_at(ModWhere at);
// The channel area "<dm_id>@<input ID>": null (reported as a bad request) when the name
// with its run suffix does not fit; the emergency shutdown when no area can be made.
uint8_t *dm_channel_area(const char *dm_id, Profile *input, int16_t type_code, const char *dm_name, ModWhere at);
// A ChannelDataHeader area of `axes` axes, cleared to its start values and linked as
// channel pointer 0: its contents.
uint8_t *dm_channel_header(uint8_t *channel, uint16_t axes, ModWhere at);
// The header's stored type and its scale and offset to engineering units, its full
// scale (flags 8 when FSMin < FSMax, else the run status bits stay) and data area length.
void dm_header_values(uint8_t *header, uint32_t type, float scale, float offset, double fsmin, double fsmax,
                      uint32_t area_length);
// Axis k of the header: label and units (at most 31 characters each).
uint8_t *dm_axis(uint8_t *header, int k, const char *label, const char *units);
// The channel keyword "DM_AcquisitionRate" (the rate printed with "%g"), pointer 2.
uint8_t *dm_rate_keyword(uint8_t *channel, double rate, ModWhere at);
// The card data area of an input whose blocks lie in a component file shared by all
// inputs in records (one block per input, in input order): a new sequence number, the
// block's bytes, its offset in a record (*record_bytes, which then grows by the block:
// the record length so far), the file's number and the number of inputs.
void dm_card_blocks(uint8_t *data_area, uint32_t block, uint32_t *record_bytes, uint32_t file_number,
                    uint32_t inputs);

// The input's axis label: "Description" or "ID" by LabelDesc.
const char *dm_input_label(Profile *input, long label_desc);

void dm_putf(uint8_t *p, float v);
float dm_getf(const uint8_t *p);
void dm_add32(uint8_t *p, uint32_t n);
// Adds n to a card channel's sample count and its header's point count (0u - n takes n
// back): a record of n values of the input counted.
void dm_count_card_record(const WudDataChain *chain, uint32_t n);

// ---- the Yub side ----
// The value a peak-valley buffer holds pending after its last block (its kept values):
// the peak while rising, the valley while falling, the last sample while undecided.
const void *dm_yub_pending(const e_YubSampleBuf *b);
// Lets the buffer find the reversals of a block and gathers their values (n) into *values
// (grown to hold them, capacity in *cap); keeps the block's pending values. -1: no memory.
long dm_yub_reversals(e_YubSampleBuf *b, const void *samples, uint32_t count, void **values, uint32_t *cap,
                      uint32_t size);

// The slice outputs ("PVSLICE", "EVSLICE"): the first channel finds the positions, every
// channel stores its values there.
int dm_slice_yub_setup(e_YubFile *f, void *slot, void *profile);
int dm_slice_yub_write(e_YubDatamode *dm, void *work);
int dm_slice_yub_finish(e_YubDatamode *dm);
extern const e_YubOutputOps dm_slice_yub_ops;
