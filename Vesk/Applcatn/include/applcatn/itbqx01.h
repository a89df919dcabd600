// The thermocouple boards: the isolated 8-channel board (kind 17) and the 32-channel board
// of two banks (kind 21). Their samples arrive through the message layer: the module writes
// a channel file, opens a data source with it and takes the source's scans of floats.
#pragma once

#include <stdint.h>

#include "applcatn/frame.h"
#include "applcatn/test_boards.h"
#include "vbus/filter.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ITB_CHANNELS = 32,
    ITB_REC_AT = 8,
    ITB_REC_SIZE = 108,
    ITB_REC_RATE = 80,
    ITB_REC_CLOCK = 84,
    ITB_REC_DECIMATION = 88,
    ITB_REC_ZERO = 96,
    ITB_REC_HOLD = 100,
    ITB_REC_TYPE = 104,
    ITB_CAL_SIZE = 20,
    ITB_CAL_SLOPE = 8,
    ITB_CAL_OFFSET = 12
};
#define ITB_OPEN_VALUE (-1000000.0f)

// The settings record of a board of n channels is this long.
#define ITB_SETTINGS_SIZE(n) (ITB_REC_AT + (ITB_REC_SIZE + ITB_CAL_SIZE) * (n))

struct ITBQX01_Board;
typedef void (*ITBQX01_Handler)(struct ITBQX01_Board *b, const uint8_t *scan);

typedef struct ITBQX01_Board {
    struct ITBQX01_Board *self;
    uint32_t kind;
    uint32_t channel_count;
    uint32_t run_mode;
    ITBQX01_Handler handler;
    uint32_t scans_to_skip;
    uint32_t divider;
    float sample_rate;
    uint32_t decimation, countdown;
    float last[ITB_CHANNELS];
    uint16_t frames_closed;
    uint32_t frame_size[ITB_CHANNELS];
    List *queue[ITB_CHANNELS];
    DataFrame *fill[ITB_CHANNELS];
    uint32_t sequence[ITB_CHANNELS];
    uint32_t fill_count;
    uint32_t frame_capacity;
    uint16_t sample_taken;
    uint32_t active_count;
    uint8_t active_list[ITB_CHANNELS];
    uint32_t active_mask;
    uint32_t running_number;
    uint32_t status_offset;
    uint16_t data_error;
    uint16_t hold[ITB_CHANNELS];
    float last_good[ITB_CHANNELS];
    int32_t source_id;
    char serial[32];
    char version[16];
    uint16_t tc_type;
    float eng_slope[ITB_CHANNELS], eng_offset[ITB_CHANNELS];
} ITBQX01_Board;

void ITBQX01_init(uint32_t slot, uint32_t running_number);
ITBQX01_Board *ITBQX01_get_board(uint32_t slot);
void ITBQX01_get_board_info(uint32_t slot, uint16_t *tc_type, char *version, char *serial, uint16_t *zero,
                            uint16_t *number);
void ITBQX01_set_channel_frame_size(uint32_t slot, uint32_t channel, uint32_t samples);
void ITBQX01_set_channel_frame(uint32_t slot, uint32_t channel, DataFrame *frame);
void ITBQX01_enable_channels(uint32_t slot, uint32_t channel_mask);
DataFrame *ITBQX01_read_frame(uint32_t slot, uint32_t channel);
DataFrame *ITBQX01_wait_frame(uint32_t slot, uint32_t channel, float timeout_seconds);
void ITBQX01_flush_channel(uint32_t slot, uint32_t channel);
void ITBQX01_get_channel_scale(uint32_t slot, uint32_t channel, float *slope, float *offset);
DataFrame *ITBQX01_scale_frame(uint32_t slot, uint32_t channel, uint32_t set, DataFrame *frame);
int ITBQX01_open_source(uint32_t slot);
// 1 when the board of slot can be started: it has been configured (its channel file is
// there, for the data source to open) with a divider that the start takes; else 0 with
// why (a static text) set. Checked by callers that must refuse a request rather than have
// the board operations fail, which ends in the emergency shutdown.
int ITBQX01_startable(uint32_t slot, const char **why);
void ITBQX01_sample_channels(uint32_t mask);
float ITBQX01_get_channel_value(uint32_t slot, uint32_t channel);
void ITBQX01_zero_channels(uint32_t mask);
// Takes count scans of the data source's queue (popping each).
void ITBQX01_handle_data(uint32_t slot, int count, e_DataQueue *queue);

#ifdef __cplusplus
}
#endif
