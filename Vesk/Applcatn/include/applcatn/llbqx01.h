// The eight-channel low-level analog board (kind 1): programmed through a byte mailbox in
// the hardware register window, with an on-board DSP that runs two FIR stages, and read as
// 160-byte scan blocks (ten scans of eight int16 samples) from its reader device.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applcatn/frame.h"
#include "applcatn/test_boards.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    LLB_CHANNELS = 8,
    LLB_BLOCK_SIZE = 160,
    LLB_BLOCK_SCANS = 10,
    LLB_CODE_IMAGE_SIZE = 1920,
    LLB_CHR_SIZE = 1788,
    LLB_ECN_SIZE = 508,
    LLB_IMAGE_SIZE = 95,
    LLB_TAPS_MAX = 512,
    LLB_CONSTANTS = 53
};

// Registers relative to the board's mailbox (0x8000 + 0x1000 x board address).
enum {
    LLB_REG_BLOCK = 0x8000,
    LLB_REG_STRIDE = 0x1000,
    LLB_REG_FIFO_RESET = 0x106,
    LLB_REG_FIFO_STATUS = 0x108,
    LLB_FIFO_GOOD = 0x1010
};

// The characterization in board memory.
enum { LLB_CHR_IDENTITY_SIZE = 24, LLB_CHR_CONSTANTS = 24, LLB_CHR_STRIDE = 212, LLB_CHR_CHECKSUM = 1784, LLB_ECN_AT = 0x1E00 };

// The register image (95 bytes, little-endian words).
enum {
    LLB_IMG_CLOCKS = 0,
    LLB_IMG_DEC0 = 2,
    LLB_IMG_DEC1 = 4,
    LLB_IMG_RESERVED0 = 6,
    LLB_IMG_SLACK = 8,
    LLB_IMG_RESERVED1 = 10,
    LLB_IMG_BREG1 = 12,
    LLB_IMG_BREG2 = 13,
    LLB_IMG_BREG3 = 14,
    LLB_IMG_CHANNELS = 15,
    LLB_IMG_CH_SIZE = 10,
    // Within a channel's ten bytes.
    LLB_IMG_GAIN_CODE = 0,
    LLB_IMG_RANGE = 1,
    LLB_IMG_MODE = 2,
    LLB_IMG_INVERT = 3,
    LLB_IMG_OFFSET_DAC = 4,
    LLB_IMG_GAIN_DAC = 6,
    LLB_IMG_FINE_DAC = 8
};

// Register numbers of the setters.
enum {
    LLB_CREG_MODE = 1,
    LLB_CREG_GAIN_CODE = 2,
    LLB_CREG_RANGE = 3,
    LLB_CREG_GAIN_DAC = 4,
    LLB_CREG_OFFSET_DAC = 5,
    LLB_CREG_FINE_DAC = 6,
    LLB_CREG_INVERT = 7,
    LLB_BREG_SHUNT = 1,
    LLB_BREG_SHUNT_CHANNEL = 2,
    LLB_BREG_EXCITATION = 3
};

// The slot setup record of a low-level slot.
enum {
    LLB_REC_AT = 8,
    LLB_REC_SIZE = 152,
    LLB_REC_GAIN_INDEX = 80,
    LLB_REC_EXCITATION = 84,
    LLB_REC_RATIOMETRIC = 88,
    LLB_REC_EXC_VOLTS = 92,
    LLB_REC_RATE = 96,
    LLB_REC_DEC0 = 100,
    LLB_REC_FILTER0 = 104,
    LLB_REC_DEC1 = 120,
    LLB_REC_FILTER1 = 124,
    LLB_REC_SCAN_DEC = 140,
    LLB_REC_ZERO = 148,
    LLB_CAL_AT = 1224,
    LLB_CAL_SIZE = 20,
    LLB_SETTINGS_SIZE = LLB_CAL_AT + LLB_CHANNELS * LLB_CAL_SIZE
};

enum { LLB_FILTER_NAME = 16 };

typedef struct LLBQX01_Stage {
    uint32_t decimation;
    uint32_t taps;
    uint32_t lag;   // taps - delay - 1
    float gain;
} LLBQX01_Stage;

typedef struct LLBQX01_Filter {
    uint16_t taps;
    int16_t coef[LLB_TAPS_MAX];
} LLBQX01_Filter;

typedef struct LLBQX01_Board {
    struct LLBQX01_Board *self;
    uint32_t chr_bad;
    uint32_t mailbox;              // window offset of the mailbox register
    uint32_t reg2, reg3;           // mailbox + 0x102, + 0x104
    uint32_t boot_word;
    uint32_t run_mode;
    uint32_t scans_to_skip;
    uint32_t scan_decimation;
    uint32_t phase;
    float sample_rate;
    uint16_t averaging;
    int16_t last[LLB_CHANNELS];
    uint32_t sampled;
    uint16_t running[LLB_CHANNELS];
    uint32_t active_mask, shunt_mask, working_mask;
    uint16_t frames_closed;
    uint32_t frame_size[LLB_CHANNELS];
    List *queue[LLB_CHANNELS];
    DataFrame *fill[LLB_CHANNELS];
    uint32_t sequence[LLB_CHANNELS];
    // Scaling of each channel.
    float eng_slope[LLB_CHANNELS], eng_offset[LLB_CHANNELS];
    float volt_slope[LLB_CHANNELS], volt_offset[LLB_CHANNELS];
    float cal_slope[LLB_CHANNELS], cal_offset[LLB_CHANNELS];
    float fs_min[LLB_CHANNELS], fs_max[LLB_CHANNELS];
    float in_low[LLB_CHANNELS], in_high[LLB_CHANNELS];
    float filter_gain[LLB_CHANNELS];
    int16_t zero_counts[LLB_CHANNELS];
    uint32_t gain_code[LLB_CHANNELS];
    uint16_t ratiometric[LLB_CHANNELS];
    uint32_t located[LLB_CHANNELS];
    uint8_t chr[LLB_CHR_SIZE];
    LLBQX01_Stage stage[2];
    char filter_name[2][LLB_FILTER_NAME];
    uint32_t filter_dec[2];
    uint32_t scan_dec_setting;
    char loaded_name[2][LLB_FILTER_NAME];
    uint32_t loaded_dec[2];
    uint32_t loaded_timing;
    uint8_t image[LLB_IMAGE_SIZE];
    LLBQX01_Filter filter[2];
    uint8_t ecn[LLB_ECN_SIZE];
} LLBQX01_Board;

// One shunt calibration item of the control panel.
typedef struct LLBQX01_ShuntItem {
    uint32_t slot;
    int8_t selector;      // resistor 1..8, negative for the negative direction
    float shunt_value;    // out
    float with_shunt;     // out
    float without_shunt;  // out
    uint8_t channel;
    uint8_t internal;
    float resistance;     // in
    int16_t limited;      // out
    float limit;          // out
} LLBQX01_ShuntItem;

// The DSP program image, filled at boot from "llb_code.hex".
extern uint8_t LLB_C50_CodeImage[LLB_CODE_IMAGE_SIZE];

void LLBQX01_init(uint32_t slot);
LLBQX01_Board *LLBQX01_get_board(uint32_t slot);
void LLBQX01_get_board_info(uint32_t slot, char *version, char *serial, uint16_t *chr_bad, uint16_t *number);
void LLBQX01_set_channel_frame_size(uint32_t slot, uint32_t channel, uint32_t samples);
void LLBQX01_set_channel_frame(uint32_t slot, uint32_t channel, DataFrame *frame);
void LLBQX01_enable_channels(uint32_t slot, uint32_t channel_mask);
DataFrame *LLBQX01_read_frame(uint32_t slot, uint32_t channel);
DataFrame *LLBQX01_wait_frame(uint32_t slot, uint32_t channel, float timeout_seconds);
void LLBQX01_flush_channel(uint32_t slot, uint32_t channel);
void LLBQX01_get_channel_scale(uint32_t slot, uint32_t channel, float *slope, float *offset);
DataFrame *LLBQX01_scale_frame(uint32_t slot, uint32_t channel, uint32_t set, DataFrame *frame);
DataFrame *LLBQX01_frame_to_int8(uint32_t slot, uint32_t channel, DataFrame *frame);
void LLBQX01_sample_channels(uint32_t mask);
void LLBQX01_handle_data(uint32_t slot, const void *scan);
// Whether every register of the image is one the board can take.
int LLBQX01_register_image_ok(const uint8_t *image);
void LLBQX01_load_register_image(uint32_t slot, const uint8_t *image);
int LLBQX01_program_registers(uint32_t mask);
int LLBQX01_download_program(uint32_t mask, uint32_t timing);
int LLBQX01_restart_boards(uint32_t mask);
// Register setters; 0 (after a bad request) when the register or value is refused.
int LLBQX01_set_channel_register(uint32_t slot, uint32_t channel, uint32_t reg, uint32_t value);
int LLBQX01_set_board_register(uint32_t slot, uint32_t reg, uint32_t value);

// Conversions (calibration).
float LLBQX01_excitation(const LLBQX01_Board *b, uint32_t channel);
float LLBQX01_range_gain(const LLBQX01_Board *b, uint32_t channel, uint32_t code);
float LLBQX01_offset_volts(const LLBQX01_Board *b, uint32_t channel, uint32_t code);
float LLBQX01_gain_of_code(const LLBQX01_Board *b, uint32_t channel, uint32_t code);
float LLBQX01_fine_volts(uint32_t code);
uint32_t LLBQX01_offset_code(const LLBQX01_Board *b, uint32_t channel, float volts);
void LLBQX01_offset_codes_fine(const LLBQX01_Board *b, uint32_t channel, float volts, uint32_t *coarse, uint32_t *fine);
uint32_t LLBQX01_gain_code(const LLBQX01_Board *b, uint32_t channel, float target);
void LLBQX01_update_volt_scale(LLBQX01_Board *b, uint32_t channel);
float LLBQX01_constant(const LLBQX01_Board *b, uint32_t channel, uint32_t index);

void LLBQX01_locate_channels(uint32_t mask, uint32_t selector);
void LLBQX01_zero_channels(uint32_t mask, uint32_t quick);
void LLBQX01_shunt_channels(uint32_t mask, uint32_t count, LLBQX01_ShuntItem *items, uint32_t kind);
void LLBQX01_load_channel_scaling(uint32_t mask, uint32_t selector);
float LLBQX01_get_channel_value(uint32_t slot, uint32_t channel);
void LLBQX01_unscale_value(uint32_t slot, uint32_t channel, float *value);
void LLBQX01_get_channel_status(uint32_t slot, uint32_t channel, float *range_gain, float *gain_dac, float *offset_volts,
                                float *fine_volts, float *low, float *high);
int LLBQX01_get_channel_calibration(int slot, int channel, float *slope, float *offset, float *factor);
// Reads a "\sfilter\" file into a stage and its taps; 0 (after a bad request) when it is
// missing or malformed.
int LLBQX01_read_filter(const char *name, LLBQX01_Stage *stage, LLBQX01_Filter *filter);
// The same on the bytes of such a file.
int LLBQX01_parse_filter(const uint8_t *data, size_t size, LLBQX01_Stage *stage, LLBQX01_Filter *filter);

#ifdef __cplusplus
}
#endif
