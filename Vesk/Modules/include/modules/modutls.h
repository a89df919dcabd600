// Routines the data modes share, run on every sample of a test: the sample converters
// between float32 and the integer storage types, the histogram axes and the counting of
// one point into a histogram, the peak-valley detector, and the registration of open
// storage with the run tables so that an emergency shutdown can close and save it.
//
// Plain functions on caller-owned records: nothing allocates, blocks or locks.
#pragma once

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MODUTLS_SOURCE "Vesk/Modules/Modutls"

// ---- converters (destination, source, scale, offset, count) ----
// Float inputs stored as integers: nearest integer (ties to even) of scale x sample +
// offset, limited to +-32767 and +-127 so that the integer range stays symmetric. A NaN
// sample stores 0.
void modutls_float32_to_int16(int16_t *dst, const float *src, float scale, float offset, uint32_t count);
void modutls_float32_to_int8(int8_t *dst, const float *src, float scale, float offset, uint32_t count);
// offset + scale x sample.
void modutls_int32_to_float32(float *dst, const int32_t *src, float scale, float offset, uint32_t count);
void modutls_int16_to_float32(float *dst, const int16_t *src, float scale, float offset, uint32_t count);
void modutls_int8_to_float32(float *dst, const int8_t *src, float scale, float offset, uint32_t count);
void modutls_uint32_to_float32(float *dst, const uint32_t *src, float scale, float offset, uint32_t count);
void modutls_uint16_to_float32(float *dst, const uint16_t *src, float scale, float offset, uint32_t count);
void modutls_uint8_to_float32(float *dst, const uint8_t *src, float scale, float offset, uint32_t count);

// ---- histogram axes ----
// Evenly divided bins for float32 coordinates. bins counts the underflow and overflow
// bins; lower is where bin 0 would begin (the first regular edge minus one width).
typedef struct EvenAxis {
    uint32_t bins;
    float lower;
    float width;
} EvenAxis;

// Evenly divided bins for raw int16 counts, in fixed point with 14 fractional bits.
typedef struct FixedAxis {
    uint32_t bins;
    int32_t bin_offset;
    int32_t origin;   // count at which the quotient is 0, times 16384
    int32_t width;    // bin width in counts, times 16384
} FixedAxis;

// User-defined bins: bins - 1 ascending edges.
typedef struct UserAxis {
    uint32_t bins;
    const float *edges;
} UserAxis;

// A histogram of D dimensions is an array of uint32 cells in row-major order, dimension 0
// the most significant. A cell at 4294967295 is not counted further.
void hist_add_even(const EvenAxis *const *axes, uint32_t *cells, const float *const *coords, int dims);
void hist_axis_setup_fixed(FixedAxis *axis, float offset, float scale, float min, float max, int32_t n);
void hist_add_fixed(const FixedAxis *const *axes, uint32_t *cells, const int16_t *const *coords, int dims);
void hist_axis_setup_range(FixedAxis *axis, float scale, float min, float max, int32_t n);
// Coordinate 0 is an unsigned 16-bit range (read through its int16 pointer).
void hist_add_fixed_range(const FixedAxis *const *axes, uint32_t *cells, const int16_t *const *coords, int dims);
void hist_add_user(const UserAxis *const *axes, uint32_t *cells, const float *const *coords, int dims);

// ---- peak-valley detection ----
enum { PV_FALLING = 1, PV_RISING = 2, PV_START = 3 };

typedef struct PeakValleyStateF32 {
    uint32_t state;
    float hysteresis;
    float valley;
    float peak;
} PeakValleyStateF32;
typedef struct PeakValleyStateI16 {
    uint32_t state;
    int32_t hysteresis;
    int16_t valley;
    int16_t peak;
} PeakValleyStateI16;
typedef struct PeakValleyStateI8 {
    uint32_t state;
    int16_t hysteresis;
    int8_t valley;
    int8_t peak;
} PeakValleyStateI8;

typedef struct PeakValleyFindStateF32 {
    uint32_t state;
    float hysteresis;
    float valley;
    float peak;
    int32_t valley_position;
    int32_t peak_position;
} PeakValleyFindStateF32;
typedef struct PeakValleyFindStateI16 {
    uint32_t state;
    int32_t hysteresis;
    int16_t valley;
    int16_t peak;
    int32_t valley_position;
    int32_t peak_position;
} PeakValleyFindStateI16;
typedef struct PeakValleyFindStateI8 {
    uint32_t state;
    int16_t hysteresis;
    int8_t valley;
    int8_t peak;
    int32_t valley_position;
    int32_t peak_position;
} PeakValleyFindStateI8;

// A new detector: state 3, valley the largest and peak the smallest value of the type.
void pv_init_float32(PeakValleyStateF32 *s, float hysteresis);
void pv_init_int16(PeakValleyStateI16 *s, int32_t hysteresis);
void pv_init_int8(PeakValleyStateI8 *s, int16_t hysteresis);
void pv_find_init_float32(PeakValleyFindStateF32 *s, float hysteresis);
void pv_find_init_int16(PeakValleyFindStateI16 *s, int32_t hysteresis);
void pv_find_init_int8(PeakValleyFindStateI8 *s, int16_t hysteresis);

// Writes the reversals confirmed in this block and then the pending extreme into out
// (room for count + 1 values); returns the number of confirmed reversals r. out[0] is the
// pending extreme of the previous block as this block updated it.
uint32_t pv_extract_float32(PeakValleyStateF32 *s, float *out, const float *in, uint32_t count);
uint32_t pv_extract_int16(PeakValleyStateI16 *s, int16_t *out, const int16_t *in, uint32_t count);
uint32_t pv_extract_int8(PeakValleyStateI8 *s, int8_t *out, const int8_t *in, uint32_t count);
// Writes the position in this block of each reversal confirmed here (-1: the valley,
// -2: the peak kept from an earlier block); returns their number.
uint32_t pv_find_float32(PeakValleyFindStateF32 *s, int32_t *positions, const float *in, uint32_t count);
uint32_t pv_find_int16(PeakValleyFindStateI16 *s, int32_t *positions, const int16_t *in, uint32_t count);
uint32_t pv_find_int8(PeakValleyFindStateI8 *s, int32_t *positions, const int8_t *in, uint32_t count);

// ---- registration with the run tables (applcatn/runstat.h) ----
// Each returns the index of the new entry, or -1 when the table is full or missing
// (reported, ERR_Internal; nothing entered).
int32_t run_register_file(FILE *file);
int32_t run_register_pcm_buffer(int32_t file_number, void *buffer, int32_t length);
int32_t run_register_i16_stack(int32_t *buffer, uint32_t *count, float scale, float offset);

#ifdef __cplusplus
}
#endif
