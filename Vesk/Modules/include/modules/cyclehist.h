// The cycle histograms ("PVMATR", "RANFLW"): their shared set-up, storage, accumulation
// over runs and finish, and the counting of one cycle into a channel's histogram. The
// counting of each data mode and its Yub output are in its own source.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "applcatn/frame.h"
#include "applcatn/prof.h"
#include "modules/modutls.h"
#include "vesk/e_yubdm.h"

#define CYCLEHIST_SOURCE "Vesk/Modules/Cyclehist"

enum CycleKind { CYCLE_PVMATR = 0, CYCLE_RANFLW = 1 };

struct CycleChannel {
    union {
        PeakValleyStateF32 f32;
        PeakValleyStateI16 i16;
    } det;
    EvenAxis even[2];
    FixedAxis fixed[2];
    UserAxis user[2];
    uint32_t *cells;        // C counts: the RAM data area's or the card buffer's
    uint32_t in_type;       // 32 or 784
    float scale, offset;    // of the input node
    // PVMATR: the two residue slots after the cells (last turning point, pending).
    // RANFLW: the stack slots. Float32 values, or int16 counts in the low half while
    // the run is on.
    uint8_t *slots;
    uint8_t *stack_range;   // RANFLW: the stack area's range block (count, StackSize, flags)
    uint32_t pv_count;      // PVMATR: the residue's count for the int16 stack table (2)
    // PVMATR counting state.
    float last_f;
    int16_t last_i;
    int seen;
    // RANFLW counting state.
    int direction;
    uint32_t bottom;
    // PC card storage: the buffers mirrored to their component files.
    uint8_t *buffer, *stack_buffer;
    uint32_t buffer_length, stack_length;
    uint32_t file_number, stack_file_number;
    int32_t buffer_index, stack_buffer_index, i16_index;
};

struct CycleState {
    CycleState *self;
    int kind;
    int hist_type, bin_type, dims;
    uint32_t bins;          // B
    uint32_t cells;         // C
    uint32_t n;
    CycleChannel *ch;
    uint32_t frame_size;
    uint8_t *work;          // F + 2 values of the input type
    int16_t pcm;
    uint16_t stack_size;
    float *edges[2];        // user edges, B + 1 per set (our aligned copies)
    e_YubDatamode *yub;
    int wud_off;
};

// The shared set-up of both data modes, with the data mode's process call and Yub
// operations.
void cycle_setup(void *slot, Profile *profile, int kind, void (*process)(void *, List *),
                 const e_YubOutputOps *yub_ops);
void cycle_finish(void *state);
CycleState *cycle_checked(void *state, unsigned long line);

// Counts the cycle or half cycle from a to b by the data mode's HistType.
void cycle_count_f32(const CycleState *s, CycleChannel *c, float a, float b);
void cycle_count_i16(const CycleState *s, CycleChannel *c, int16_t a, int16_t b);

// A residue slot: the float32 value, or the int16 count in its low half.
float cycle_slot_f32(const uint8_t *slot);
void cycle_set_f32(uint8_t *slot, float v);
int16_t cycle_slot_i16(const uint8_t *slot);
void cycle_set_i16(uint8_t *slot, int16_t v);

// The Yub side of a channel, kept in its hist_state: the input's transform and converter
// to float32, the last turning point kept from before (PVMATR) and the residue stack
// (RANFLW, grown as needed).
struct CycleYub {
    float scale, offset;
    e_Converter to_float;
    float last;
    int have;
    float *stack;
    uint32_t count, capacity, bottom;
    int direction;
};
CycleYub *cycle_yub(e_YubDmChannel *ch);

// The Yub side both share: the histogram bins of every channel and its peak-valley buffer.
// The per-channel state of the data mode (kind_area) is left to it.
int cycle_yub_setup(e_YubFile *f, void *slot, void *profile);
// The counts of the channel's Yub histogram (its block laid out on first use), or null.
uint32_t *cycle_yub_counts(e_YubDatamode *dm, e_YubDmChannel *ch);
// Adds n points (coordinates xs0 and, for two dimensions, xs1) to the channel's histogram.
void cycle_yub_add(e_YubDatamode *dm, e_YubDmChannel *ch, float *xs0, float *xs1, uint32_t n);
// Float32 values of n samples of the channel's input type.
void cycle_yub_to_float(const e_YubDmChannel *ch, const void *values, float *out, uint32_t n);
// The coordinates of one cycle from a to b by the histogram's mode into xs; false (reported
// "Unknown histogram subtype") for another mode.
bool cycle_yub_point(e_YubDatamode *dm, int mode, float a, float b, float *xs);

// The Yub output operations of the two data modes.
extern "C" const e_YubOutputOps pvmatr_yub_ops;
extern "C" const e_YubOutputOps ranflw_yub_ops;
