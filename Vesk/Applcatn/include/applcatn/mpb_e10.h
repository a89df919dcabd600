// The main processor board (kinds 255, and 4351 for the lite board): its digital input
// word and 8 pulse counters, programmed through the register window. Channels are named by
// kind: 2 the input word, 4 << j counter j, 1 the output word.
#pragma once

#include <stdint.h>

#include "applcatn/frame.h"
#include "applcatn/test_boards.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MPB_KIND_OUTPUTS = 1,
    MPB_KIND_INPUT = 2,
    MPB_COUNTERS = 8,
    MPB_MISSING = 0xFFFFFF,
    MPB_SCAN_SIZE = 34,
    // Slot setup record.
    MPB_SET_INPUT_RATE = 20,
    MPB_SET_INPUT_DIVISOR = 24,
    MPB_SET_COUNTER_AT = 112,
    MPB_SET_COUNTER_SIZE = 104,
    MPB_SET_RATE = 0,
    MPB_SET_DIVISOR = 4,
    MPB_SET_ZERO = 16,
    MPB_SET_MODE = 20,
    MPB_SET_CAL_AT = 872,
    MPB_SET_CAL_SIZE = 20,
    // The settings file the boot makes: the amplifier records of counters 0-7 (20 bytes
    // from 864, slope and offset at 8 and 12 of each) end it.
    MPB_SETTINGS_SIZE = 864 + 8 * 20,
    // Registers.
    MPB_REG_RESET = 0x8026,
    MPB_REG_COUNTER_MODE = 0x802A,
    MPB_REG_INPUT_DIVIDER = 0x8030,
    MPB_REG_COUNTER_DIVIDER = 0x8034,
    MPB_REG_OUTPUTS = 0x8038
};

typedef struct MPB_E10_Board {
    struct MPB_E10_Board *self;
    uint32_t boot_arg;
    uint32_t counter_divider, input_divider;
    uint16_t saved_outputs;
    uint32_t run_mode;
    uint16_t counter_mode_bits;
    uint32_t counter_countdown, input_countdown;
    uint16_t input_enabled, counters_enabled;
    uint16_t counter_enabled[MPB_COUNTERS];
    uint16_t outputs_prepared;
    uint32_t input_decimation, counter_decimation;
    float input_rate, counter_rate;
    uint32_t input_dec_countdown;
    uint16_t last_input, output_image;
    uint32_t counter_values[MPB_COUNTERS], previous[MPB_COUNTERS];
    uint16_t discard[MPB_COUNTERS];
    DataFrame *input_fill, *counter_fill[MPB_COUNTERS];
    uint16_t frames_closed;
    uint32_t input_frame_size, counter_frame_size[MPB_COUNTERS];
    List *input_queue, *counter_queue[MPB_COUNTERS];
    uint32_t input_sequence, counter_sequence[MPB_COUNTERS];
    uint16_t input_captured, counters_captured;
    uint32_t modes[MPB_COUNTERS];
    float unit_factor[MPB_COUNTERS], slope[MPB_COUNTERS], setup_slope[MPB_COUNTERS], offset[MPB_COUNTERS];
    char version[8];
    char serial[16];
} MPB_E10_Board;

int MPB_E10_counter_index(uint32_t kind, uint32_t *j);
void MPB_E10_init(uint32_t slot, uint32_t boot_arg, uint16_t *status);
MPB_E10_Board *MPB_E10_get_board(uint32_t slot);
// Version (8 bytes), serial (16 bytes), the storage card's mounted flag and its device
// description (product, second line and file system kind, as sys_get_storage_info gives).
void MPB_E10_get_board_info(uint32_t slot, char *version, char *serial, uint16_t *mounted, char *product,
                            char *second, char *fs_kind);
void MPB_E10_set_channel_frame_size(uint32_t slot, uint32_t kind, uint32_t samples);
void MPB_E10_set_channel_frame(uint32_t slot, uint32_t kind, DataFrame *frame);
void MPB_E10_flush_channel(uint32_t slot, uint32_t kind);
DataFrame *MPB_E10_read_frame(uint32_t slot, uint32_t kind);
DataFrame *MPB_E10_wait_frame(uint32_t slot, uint32_t kind, float timeout_seconds);
void MPB_E10_get_counter_scale(uint32_t slot, uint32_t kind, float *slope, float *offset);
void MPB_E10_scale_counter_frame(uint32_t slot, uint32_t kind, DataFrame *frame);
void MPB_E10_convert_counter_frame(uint32_t slot, uint32_t kind, DataFrame *frame);
DataFrame *MPB_E10_scale_ratio_frames(uint32_t slot, uint32_t kind, DataFrame *a, DataFrame *b);
DataFrame *MPB_E10_convert_ratio_frames(uint32_t slot, uint32_t kind, DataFrame *a, DataFrame *b);
void MPB_E10_enable_channels(uint32_t slot, uint32_t kinds);
// Fills out with the sampled values (see the board's notes); false after a failure.
int MPB_E10_sample_channels(uint32_t slot, uint32_t kinds, void *out);
void MPB_E10_unscale_values(uint32_t slot, uint32_t kind, uint32_t count, float *values);
void MPB_E10_zero_channels(uint32_t mask);
void MPB_E10_init_outputs(uint32_t slot, uint32_t kind, uint16_t output_mask);
void MPB_E10_set_outputs(uint32_t slot, uint16_t output_mask);
void MPB_E10_set_outputs_cmd(uint32_t slot, uint32_t ignored, uint16_t output_mask);
void MPB_E10_restore_outputs(uint32_t slot);
void MPB_E10_handle_counter_data(uint32_t slot, const void *data, int bytes);
void MPB_E10_handle_input_data(uint32_t slot, const void *data, int bytes);

#ifdef __cplusplus
}
#endif
