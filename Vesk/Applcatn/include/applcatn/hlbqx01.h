// The 16-channel high-level voltage board (kind 2): registers in the hardware register
// window, calibration in its board memory, and 64-byte scans from the "HiLev_" client that
// fill frames of int16 samples per channel.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applcatn/frame.h"
#include "applcatn/test_boards.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { HLB_CHANNELS = 16, HLB_SCAN_SIZE = 64, HLB_MEMORY_SIZE = 356 };

// Registers: the block of a board lies at 0x8000 + 0x1000 x board number.
enum {
    HLB_REG_BLOCK = 0x8000,
    HLB_REG_STRIDE = 0x1000,
    HLB_REG_RANGE = 4,
    HLB_REG_CONTROL = 6,
    HLB_REG_RESET = 8
};

// The board memory.
enum {
    HLB_MEM_IDENTITY = 0,
    HLB_MEM_IDENTITY_SIZE = 32,
    HLB_MEM_CAL = 32,
    HLB_MEM_CAL_SIZE = 16,
    HLB_MEM_CHECKSUM = 352
};

// Offsets in the slot setup record of a high-level slot.
enum {
    HLB_REC_SIZE = 100,
    HLB_REC_RATE = 0x58,
    HLB_REC_CLOCK = 0x5C,
    HLB_REC_DECIMATION = 0x60,
    HLB_REC_ZERO = 0x68,
    HLB_CAL_AT = 0x648,
    HLB_CAL_SIZE = 24,
    HLB_CAL_SLOPE = 8,
    HLB_CAL_OFFSET = 12,
    HLB_CAL_RANGE = 20,
    HLB_SETTINGS_SIZE = HLB_CAL_AT + HLB_CHANNELS * HLB_CAL_SIZE
};

typedef struct HLBQX01_Board {
    struct HLBQX01_Board *self;
    uint16_t checksum_error;
    uint32_t block;                       // register block offset in the window
    uint32_t range_register, control_register;
    uint32_t run_mode;
    uint32_t blocks_to_skip;
    uint16_t half_block;
    uint32_t divider;
    uint32_t decimation;
    uint32_t countdown;
    float sample_rate;
    int16_t captured[HLB_CHANNELS];
    uint16_t frames_closed;
    uint32_t frame_size[HLB_CHANNELS];
    List *queue[HLB_CHANNELS];
    DataFrame *fill[HLB_CHANNELS];
    uint32_t sequence[HLB_CHANNELS];
    uint16_t started[HLB_CHANNELS];
    uint16_t sample_taken;
    uint32_t active_mask;
    uint16_t range_mask;
    uint16_t divider_register;
    float eng_slope[HLB_CHANNELS], eng_offset[HLB_CHANNELS];
    float volt_slope[HLB_CHANNELS], volt_offset[HLB_CHANNELS];
    float xdcr_slope[HLB_CHANNELS], xdcr_offset[HLB_CHANNELS];
    uint8_t memory[HLB_MEMORY_SIZE];
} HLBQX01_Board;

// The control panel's clock record.
typedef struct HLBQX01_ClockRecord {
    uint16_t divider;
    uint16_t range_mask;
} HLBQX01_ClockRecord;

void HLBQX01_nop(void);
void HLBQX01_init(uint32_t slot);
HLBQX01_Board *HLBQX01_get_board(uint32_t slot);
void HLBQX01_get_board_info(uint32_t slot, char *version, char *serial, uint16_t *checksum_error,
                            uint16_t *number);
void HLBQX01_set_channel_frame_size(uint32_t slot, uint32_t channel, uint32_t samples);
void HLBQX01_set_channel_frame(uint32_t slot, uint32_t channel, DataFrame *frame);
void HLBQX01_enable_channels(uint32_t slot, uint32_t channel_mask);
DataFrame *HLBQX01_read_frame(uint32_t slot, uint32_t channel);
DataFrame *HLBQX01_wait_frame(uint32_t slot, uint32_t channel, float timeout_seconds);
void HLBQX01_flush_channel(uint32_t slot, uint32_t channel);
void HLBQX01_get_channel_scale(uint32_t slot, uint32_t channel, float *slope, float *offset);
DataFrame *HLBQX01_scale_frame(uint32_t slot, uint32_t channel, uint32_t set, DataFrame *frame);
// A new int8 frame of the high byte of each int16 sample, count and sequence kept.
DataFrame *HLBQX01_frame_to_int8(uint32_t slot, uint32_t channel, DataFrame *frame);
void HLBQX01_sample_channels(uint32_t mask);
float HLBQX01_get_channel_value(uint32_t slot, uint32_t channel);
void HLBQX01_unscale_value(uint32_t slot, uint32_t channel, float *value);
void HLBQX01_get_channel_range(uint32_t slot, uint32_t channel, float *low, float *high);
void HLBQX01_zero_channels(uint32_t mask);
// Whether the board can take the record (a divider of 0 cannot pace it).
int HLBQX01_clock_record_ok(const HLBQX01_ClockRecord *record);
void HLBQX01_set_clock_registers(uint32_t slot, const HLBQX01_ClockRecord *record);
void HLBQX01_handle_data(uint32_t slot, const void *scan);

#ifdef __cplusplus
}
#endif
