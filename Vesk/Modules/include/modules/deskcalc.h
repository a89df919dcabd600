// The expression channel's postfix programs: the check a program passes before the
// channel runs it, and the evaluation of one frame on a stack whose every level holds a
// whole frame of samples.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { DESKCALC_INPUT_NUMERIC = 2, DESKCALC_INPUT_LOGICAL = 3, DESKCALC_CONSTANT = 11, DESKCALC_OPERATION = 20 };

typedef struct DeskcalcProgram {
    uint32_t inputs;                // n
    const uint32_t *input_types;    // n sample types (32 or 264)
    uint32_t tokens;                // T
    const int32_t *types;           // T token types
    const int32_t *values;          // T token values
    uint32_t constants;             // C
    uint32_t stack;                 // S
    uint32_t output_type;           // 32 or 264
} DeskcalcProgram;

// Null when the program is one the evaluation can run within its buffers and that ends
// on one value of the output's kind; otherwise why not.
const char *deskcalc_check(const DeskcalcProgram *program);

// Evaluates a checked program over count samples: inputs[i] the samples of input i,
// constants[k] count copies of constant k, stack_block S x count float32 places, out
// count samples of the output type.
void deskcalc_run(const DeskcalcProgram *program, const void *const *inputs, const float *const *constants,
                  float *stack_block, uint32_t count, void *out);

#ifdef __cplusplus
}
#endif
