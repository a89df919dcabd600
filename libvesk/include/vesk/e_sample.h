// Sample types and the converters between them.
//
// A sample type code is the sum of the bits per sample (8, 16, 32, 64), the
// integer kind (0 float, 0x100 unsigned, 0x300 signed) and an optional byte-order
// part that only describes data at rest. Converters work on the ten native base
// types; the byte-order part is for whoever stores or reads the samples.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int e_SampleType;

// Base types.
enum {
    E_SAMPLE_FLOAT32 = 32,
    E_SAMPLE_FLOAT64 = 64,
    E_SAMPLE_UINT8 = 0x100 + 8,
    E_SAMPLE_UINT16 = 0x100 + 16,
    E_SAMPLE_UINT32 = 0x100 + 32,
    E_SAMPLE_UINT64 = 0x100 + 64,
    E_SAMPLE_INT8 = 0x300 + 8,
    E_SAMPLE_INT16 = 0x300 + 16,
    E_SAMPLE_INT32 = 0x300 + 32,
    E_SAMPLE_INT64 = 0x300 + 64,
};

// Parts of a code.
enum {
    E_SAMPLE_BITS_MASK = 0xFF,
    E_SAMPLE_KIND_MASK = 0xF00,   // 0 float, 0x100 unsigned, 0x300 signed
    E_SAMPLE_ORDER_MASK = 0xF000,
    E_SAMPLE_BE = 0x1000,
    E_SAMPLE_LE = 0x2000,
    E_SAMPLE_BE_REV = 0x5000,
    E_SAMPLE_LE_REV = 0x6000,
};

// Converts n samples from src into dst (allocated with malloc when null; the caller
// frees it) as offset + scale * x, rounding and saturating by the destination type.
// ctx is passed through untouched. Returns dst, or null when allocation failed.
//
// Defined results beyond the obvious ones: NaN converts to 0 for every integer
// destination, and values beyond an integer destination's range saturate to its
// nearest limit (int64 included: positive overflow gives INT64_MAX).
typedef void *(*e_Converter)(void *ctx, const void *src, void *dst, size_t n,
                             float scale, float offset);

// Name of a valid code ("uint16_le"), or null.
const char *e_sample_type_name(e_SampleType code);

// Code of a name, or 0 when the name is not valid.
e_SampleType e_sample_type_parse(const char *name);

// Converter for a pair of base types (no byte-order part), or null.
e_Converter e_convert_fn(e_SampleType src_type, e_SampleType dst_type);

// Selects and runs the converter. Null (dst untouched) when the pair has no
// converter or allocation failed.
void *e_convert(void *ctx, const void *src, e_SampleType src_type, void *dst,
                e_SampleType dst_type, size_t n, float scale, float offset);

#ifdef __cplusplus
}
#endif
