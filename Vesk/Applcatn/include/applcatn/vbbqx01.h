// The vehicle bus board and the other message-layer bus boards (CAT PCM, CAT ECM,
// processor serial channels, GPS, the DIO's bus bank): no commands, a channel file that
// tells the message layer how to decode each channel, a data source (a callback client of
// the server) and the decoded scans it queues.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applcatn/frame.h"
#include "applcatn/test_boards.h"
#include "vbus/filter.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    VBB_CHANNELS_MAX = 254,
    VBB_REC_SIZE = 295,
    VBB_CAL_SIZE = 28,
    // Offsets in a channel record.
    VBB_REC_ID = 0,
    VBB_REC_UNITS = 32,
    VBB_REC_DESCRIPTION = 48,
    VBB_REC_RATE = 80,
    VBB_REC_CLOCK = 84,
    VBB_REC_DECIMATION = 88,
    VBB_REC_ZERO = 96,
    VBB_REC_TYPE = 100,
    VBB_REC_ACTIVE = 104,
    VBB_REC_REQUEST_RATE = 108,
    VBB_REC_INTERFACE = 112,
    VBB_REC_MASK = 128,
    VBB_REC_VALUE = 160,
    VBB_REC_FORMAT = 192,
    VBB_REC_BITLENGTH = 208,
    VBB_REC_BITPOS = 212,
    VBB_REC_OFFSET = 216,
    VBB_REC_SCALE = 220,
    VBB_REC_MIN = 224,
    VBB_REC_MAX = 228,
    VBB_REC_REQUEST = 232,
    VBB_REC_STATUS = 264,
    VBB_REC_EXPIRY = 268,
    VBB_REC_INVALID = 272,
    VBB_REC_REQUEST_WAIT = 276,
    VBB_REC_HAS_SOURCE = 280,
    VBB_REC_SOURCE = 284,
    VBB_REC_BAUD = 285,
    VBB_REC_FRAMESIZE = 289,
    VBB_REC_INPUT_TYPE = 291,
    VBB_REC_WORDLEN_TYPE = 293
};

struct VBBQX01_Board;
typedef void (*VBBQX01_Handler)(struct VBBQX01_Board *b, const uint8_t *scan);

typedef struct VBBQX01_Board {
    struct VBBQX01_Board *self;
    uint32_t channel_count;
    uint32_t run_mode;
    VBBQX01_Handler handler;
    uint32_t skip;
    uint32_t status;                 // frames carry a status byte per sample
    uint32_t divider;
    float sample_rate;
    uint32_t decimation, countdown;
    uint32_t type[VBB_CHANNELS_MAX];
    uint8_t size[VBB_CHANNELS_MAX];
    uint32_t last[VBB_CHANNELS_MAX];
    uint8_t last_status[VBB_CHANNELS_MAX];
    uint16_t frames_closed;
    uint32_t frame_size[VBB_CHANNELS_MAX];
    List *queue[VBB_CHANNELS_MAX];
    DataFrame *fill[VBB_CHANNELS_MAX];
    uint32_t sequence[VBB_CHANNELS_MAX];
    uint32_t fill_position;
    uint32_t frame_capacity;
    uint16_t captured;
    uint32_t active_count;
    uint8_t active_list[VBB_CHANNELS_MAX];
    uint32_t active_mask[8];
    uint16_t raw_block;
    uint16_t invalid_raw[VBB_CHANNELS_MAX];
    uint32_t running_number;
    uint32_t scan_bytes;
    uint16_t data_error;
    int32_t source_id;
    uint32_t kind;
    uint16_t any_active;
    float eng_slope[VBB_CHANNELS_MAX], eng_offset[VBB_CHANNELS_MAX];
    float raw_slope[VBB_CHANNELS_MAX], raw_offset[VBB_CHANNELS_MAX];
    float cal_slope[VBB_CHANNELS_MAX], cal_offset[VBB_CHANNELS_MAX];
    float fs_min[VBB_CHANNELS_MAX], fs_max[VBB_CHANNELS_MAX];
    char serial[16];
    char version[16];
} VBBQX01_Board;

// The channel file of a running number ("/ram/qem_chanfile_%lu.txt") into out.
void VBBQX01_channel_file_name(uint32_t running_number, char *out, size_t size);
// Replaces that file whole with the text (a source may be reading the old one); 1 or 0.
int VBBQX01_write_channel_file(uint32_t running_number, const char *text, size_t length);
// 1 when a setup text can go into a channel file: no tab, carriage return or line feed.
int VBBQX01_text_fits(const char *text);

void VBBQX01_init(uint32_t slot, uint32_t running_number);
VBBQX01_Board *VBBQX01_get_board(uint32_t slot);
void VBBQX01_get_board_info(uint32_t slot, char *version, char *serial, uint16_t *number);
void VBBQX01_get_interface_info(uint32_t slot, char *interface_name, size_t interface_size, char *parent,
                                size_t parent_size, uint16_t *bank, uint16_t *channel);
void VBBQX01_set_channel_frame_size(uint32_t slot, uint32_t channel, uint32_t samples);
void VBBQX01_set_channel_frame(uint32_t slot, uint32_t channel, DataFrame *frame);
void VBBQX01_enable_channels(uint32_t slot, uint32_t word, uint32_t mask);
void VBBQX01_select_channels(uint32_t mask, uint32_t selector);
DataFrame *VBBQX01_read_frame(uint32_t slot, uint32_t channel);
DataFrame *VBBQX01_wait_frame(uint32_t slot, uint32_t channel, float timeout_seconds);
void VBBQX01_flush_channel(uint32_t slot, uint32_t channel);
void VBBQX01_get_channel_scale(uint32_t slot, uint32_t channel, float *slope, float *offset);
DataFrame *VBBQX01_scale_frame(uint32_t slot, uint32_t channel, uint32_t set, DataFrame *frame);
void VBBQX01_sample_channels(uint32_t mask);
float VBBQX01_get_channel_value(uint32_t slot, uint32_t channel);
void VBBQX01_unscale_value(uint32_t slot, uint32_t channel, float *value);
uint32_t VBBQX01_get_channel_type(uint32_t slot, uint32_t channel);
void VBBQX01_zero_channels(uint32_t mask);
void VBBQX01_start_source(uint32_t slot);
// register_qemvbus_client with the query for the slot; true when the id is not negative.
int VBBQX01_open_source(const char *query, uint32_t slot, int *client_id);
void VBBQX01_consume_scans(uint32_t slot, int count, e_DataQueue *queue);

// Takes count ready scans of a callback client's queue for the board in the slot (it
// pops them).
void VBBQX01_route_data(int board_slot, int count, e_DataQueue *queue);

#ifdef __cplusplus
}
#endif
