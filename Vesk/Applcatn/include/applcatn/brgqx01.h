// The strain-gauge bridge board (kinds 23, and 4119 for the 4-channel lite board): its
// board object, frames of int16 samples per channel, and the operations that configure,
// centre, locate, zero and run its channels over the expansion-board command channel.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applcatn/frame.h"
#include "applcatn/test_boards.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { BRG_CHANNELS = 16, BRG_CONSTANTS = 22, BRG_MAX_STAGES = 16 };

// Offsets in the slot setup record of a bridge slot.
enum {
    BRG_REC_AT = 8,
    BRG_REC_SIZE = 440,
    BRG_REC_RATE = 80,
    BRG_REC_STAGES = 84,
    BRG_REC_STAGE_AT = 88,
    BRG_REC_STAGE_SIZE = 20,
    BRG_REC_DECIMATION = 408,
    BRG_REC_ZERO = 416,
    BRG_REC_EXCITATION = 420,
    BRG_REC_RATIOMETRIC = 424,
    BRG_REC_BRIDGE_TYPE = 428,
    BRG_REC_EXCITATION_VOLTS = 436,
    BRG_CAL_AT = 7048,
    BRG_CAL_SIZE = 20,
    BRG_SETTINGS_SIZE = 7048 + 16 * 20
};

typedef struct BrgBoard BrgBoard;
typedef void (*BrgDataHandler)(BrgBoard *b, uint32_t channel, uint32_t bytes, const void *data);

struct BrgBoard {
    BrgBoard *self;
    uint32_t run_mode;
    BrgDataHandler handler;
    uint32_t channel_count;
    uint32_t analog_outputs;
    float sample_rate[BRG_CHANNELS];
    uint32_t decimation[BRG_CHANNELS];
    uint32_t countdown[BRG_CHANNELS];
    uint16_t averaging;
    // The sample kept in run mode 2 and the voltage of the last locate are kept apart:
    // a locate measures only the channels it is asked for, and the others must read
    // their own last voltage, never a count taken for one.
    int32_t captured_value[BRG_CHANNELS];
    float measured_volts[BRG_CHANNELS];
    uint16_t frames_closed;
    uint32_t frame_size[BRG_CHANNELS];
    List *queue[BRG_CHANNELS];
    DataFrame *fill[BRG_CHANNELS];
    uint32_t sequence[BRG_CHANNELS];
    uint16_t captured[BRG_CHANNELS];
    uint16_t all_captured;
    uint32_t active_mask;
    uint32_t shunt_mask;
    uint32_t working_mask;
    char serial[16];
    char version[16];
    char db_serial[24];
    float constants[BRG_CHANNELS][BRG_CONSTANTS];
    float req_lower[BRG_CHANNELS], req_upper[BRG_CHANNELS];
    float eng_slope[BRG_CHANNELS], eng_offset[BRG_CHANNELS];
    float volts_per_count[BRG_CHANNELS], offset_voltage[BRG_CHANNELS];
    float cal_slope[BRG_CHANNELS], cal_offset[BRG_CHANNELS];
    float fs_min[BRG_CHANNELS], fs_max[BRG_CHANNELS];
    float actual_lower[BRG_CHANNELS], actual_upper[BRG_CHANNELS];
    float ao_gain[BRG_CHANNELS], ao_offset[BRG_CHANNELS];
    uint16_t ratiometric[BRG_CHANNELS];
    float filter_gain[BRG_CHANNELS];
    uint8_t bridge_type[BRG_CHANNELS], shunt_code[BRG_CHANNELS], shunt_direction[BRG_CHANNELS],
        excitation[BRG_CHANNELS];
};

// Indices of the board constants.
enum { BRG_K_EXC5 = 0, BRG_K_EXC10 = 1, BRG_K_GAIN1X = 2, BRG_K_AO_SLOPE = 17, BRG_K_SHUNT50K = 18 };

// One shunt calibration request of the control panel (36 bytes): the shunt code's
// magnitude selects the resistor, a negative code "UPSCALE", else "DOWNSCALE".
typedef struct BrgShuntRequest {
    uint32_t slot;
    int8_t code;
    float resistance; // out: the board's calibrated resistance of that shunt
    float value_on;   // out
    float value_off;  // out
    uint8_t channel;
    uint8_t room[15];
} BrgShuntRequest;

void BRGQX01_shunt_channels(uint32_t mask, uint32_t count, BrgShuntRequest *requests);
void BRGQX01_shunt_install_channels(uint32_t mask, uint32_t count, BrgShuntRequest *requests);
void BRGQX01_init(uint32_t slot);
BrgBoard *BRGQX01_get_board(uint32_t slot);
void BRGQX01_get_board_info(uint32_t slot, char *version, char *serial, uint32_t *analog_outputs, uint16_t *zero,
                            uint16_t *number);
void BRGQX01_set_channel_frame_size(uint32_t slot, uint32_t channel, uint32_t samples);
void BRGQX01_set_channel_frame(uint32_t slot, uint32_t channel, DataFrame *frame);
void BRGQX01_enable_channels(uint32_t slot, uint32_t channel_mask);
DataFrame *BRGQX01_read_frame(uint32_t slot, uint32_t channel);
DataFrame *BRGQX01_wait_frame(uint32_t slot, uint32_t channel, float timeout_seconds);
void BRGQX01_flush_channel(uint32_t slot, uint32_t channel);
void BRGQX01_get_channel_scale(uint32_t slot, uint32_t channel, float *slope, float *offset);
DataFrame *BRGQX01_scale_frame(uint32_t slot, uint32_t channel, uint32_t set, DataFrame *frame);
DataFrame *BRGQX01_frame_to_int8(uint32_t slot, uint32_t channel, DataFrame *frame);
void BRGQX01_locate_channels(uint32_t mask, uint32_t selector);
void BRGQX01_zero_channels(uint32_t mask, uint16_t quick);
void BRGQX01_rezero_channels(uint32_t mask, uint32_t selector);
void BRGQX01_sync(uint32_t mask);
void BRGQX01_select_channels(uint32_t mask, uint32_t selector);
void BRGQX01_sample_channels(uint32_t mask);
int BRGQX01_get_channel_float(uint32_t slot, uint32_t channel, const char *name, float *out, uint16_t error_reset);
float BRGQX01_get_channel_value(uint16_t raw, uint32_t slot, uint32_t channel);
void BRGQX01_unscale_value(uint32_t slot, uint32_t channel, float *value);
void BRGQX01_get_channel_range(uint32_t slot, uint32_t channel, float *low, float *high);
int BRGQX01_get_channel_calibration(int slot, int channel, float *slope, float *offset);
int BRGQX01_has_analog_outputs(uint32_t slot);
// The channel report into text (size bytes, always ended; a longer report is cut).
void BRGQX01_format_channel_report(uint32_t slot, uint32_t channel, char *text, size_t size);
float BRGQX01_excitation_volts(uint32_t slot, uint32_t channel);
uint32_t BRGQX01_bridge_type_code(uint32_t setup_type);
int BRGQX01_clamp_limits(float *lower, float *upper);
void BRGQX01_handle_data(uint32_t slot, uint16_t channel, const void *data, uint16_t bytes);
// The data handlers by run mode.
void BRGQX01_fill_frames(BrgBoard *b, uint32_t channel, uint32_t bytes, const void *data);
void BRGQX01_capture_sample(BrgBoard *b, uint32_t channel, uint32_t bytes, const void *data);
void BRGQX01_ignore_data(BrgBoard *b, uint32_t channel, uint32_t bytes, const void *data);

#ifdef __cplusplus
}
#endif
