// The digital I/O board (kinds 22 with three banks, 4118 with one): per bank a 16-bit
// input word, up to six pulse counters and outputs on lines 0 to 7, commanded over the
// expansion-board channel; the board also carries the Dravon recorder interface and the
// GPS-locked sample clock.
#pragma once

#include <stdint.h>

#include "applcatn/frame.h"
#include "applcatn/test_boards.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { DIO_BANKS = 3, DIO_COUNTERS = 6, DIO_SCAN_SIZE = 24 };

// Channel kinds of a bank: bits of a kind mask.
enum { DIO_KIND_OUTPUTS = 1, DIO_KIND_INPUT = 2, DIO_KIND_COUNTER0 = 4, DIO_KIND_COUNTERS = 0xFC };

// The slot setup record: one 836-byte record per bank, bank b at 836 x b.
enum {
    DIO_BANK_RECORD = 836,
    DIO_REC_OUTPUT_MASK = 0,
    DIO_REC_EXCITATION = 4,
    DIO_REC_THRESHOLD = 8,
    DIO_REC_BOARD_MODE = 12,      // + 4 i
    DIO_REC_SOURCE = 36,          // + 4 i
    DIO_REC_MASK0 = 60,
    DIO_REC_MASK1 = 64,
    DIO_REC_INPUT_RATE = 80,
    DIO_REC_INPUT_DIVIDER = 84,
    DIO_REC_INPUT_DECIMATION = 88,
    DIO_REC_COUNTER = 92,         // + 104 i
    DIO_COUNTER_RECORD = 104,
    DIO_CREC_RATE = 80,
    DIO_CREC_DIVIDER = 84,
    DIO_CREC_DECIMATION = 88,
    DIO_CREC_ZERO = 96,
    DIO_CREC_MODE = 100,
    DIO_REC_CAL = 716,            // + 20 i
    DIO_CAL_SIZE = 20,
    DIO_CAL_SLOPE = 8,
    DIO_CAL_OFFSET = 12,
    DIO_SETTINGS_SIZE = DIO_BANKS * DIO_BANK_RECORD
};

struct DioBoard;
typedef void (*DioInputHandler)(struct DioBoard *b, uint32_t bank, uint32_t bytes, const void *data);
typedef void (*DioCounterHandler)(struct DioBoard *b, uint32_t bank, uint32_t scans, const void *data);

typedef struct DioBank {
    DioInputHandler input_handler;
    DioCounterHandler counter_handler;
    float input_rate, counter_rate;
    uint16_t output_state;
    uint16_t last_input;
    uint32_t last_counts[DIO_COUNTERS];
    uint32_t input_decimation, input_countdown, input_divider;
    uint32_t counter_decimation, counter_countdown, counter_divider;
    uint32_t active_counter_count;
    uint32_t active_counters[DIO_COUNTERS];
    uint32_t active_kinds;
    DataFrame *input_fill;
    DataFrame *counter_fill[DIO_COUNTERS];
    uint16_t frames_closed;
    uint32_t input_frame_size;
    uint32_t counter_frame_size[DIO_COUNTERS];
    List *input_queue;
    List *counter_queue[DIO_COUNTERS];
    uint32_t input_sequence;
    uint32_t counter_sequence[DIO_COUNTERS];
    uint16_t input_captured, counters_captured;
    uint32_t counter_fill_position;
    uint32_t counter_frame_capacity;
    uint32_t counter_modes[DIO_COUNTERS];
    float unit[DIO_COUNTERS], slope[DIO_COUNTERS], cal_slope[DIO_COUNTERS], offset[DIO_COUNTERS];
    uint16_t output_mask;
} DioBank;

typedef struct DioBoard {
    struct DioBoard *self;
    uint32_t run_mode;
    uint16_t full_configure;
    uint32_t bank_count;
    DioBank banks[DIO_BANKS];
    char serial[16];
    char version[16];
    char gps_model[24];
    char app_name[16];
} DioBoard;

// 1 and the counter index (0 to 5) of a counter kind bit, else 0.
int DIOQX01_counter_index(uint32_t kind, uint32_t *index);

void DIOQX01_init(uint32_t slot);
DioBoard *DIOQX01_get_board(uint32_t slot);
void DIOQX01_get_board_info(uint32_t slot, char *version, char *serial, uint16_t *zero, uint16_t *number,
                            char *gps_model, char *app_name);
uint32_t DIOQX01_get_bank_count(uint32_t slot);
// 0 for a full board in the slot whose firmware named no usable application ("Invalid!"):
// it cannot tell which of its banks count, and every configuration, start, stop or zero of
// it is a severe error. 1 otherwise (also for a slot that holds no DIO board). Reads only.
int DIOQX01_usable(uint32_t slot);
// 1 when the bank of the board has no pulse counters.
int DIOQX01_bank_without_counters(DioBoard *b, uint32_t bank);

void DIOQX01_set_channel_frame_size(uint32_t slot, uint32_t bank, uint32_t kind, uint32_t samples);
void DIOQX01_set_channel_frame(uint32_t slot, uint32_t bank, uint32_t kind, DataFrame *frame);
void DIOQX01_flush_channel(uint32_t slot, uint32_t bank, uint32_t kind);
DataFrame *DIOQX01_read_frame(uint32_t slot, uint32_t bank, uint32_t kind);
DataFrame *DIOQX01_wait_frame(uint32_t slot, uint32_t bank, uint32_t kind, float timeout_seconds);
void DIOQX01_get_counter_scale(uint32_t slot, uint32_t bank, uint32_t kind, float *slope, float *offset);
DataFrame *DIOQX01_scale_counter_frame(uint32_t slot, uint32_t bank, uint32_t kind, DataFrame *frame);
DataFrame *DIOQX01_convert_counter_frame(uint32_t slot, uint32_t bank, uint32_t kind, DataFrame *frame);

void DIOQX01_enable_channels(uint32_t slot, uint32_t bank, uint32_t kind_mask);
void DIOQX01_select_channels(uint32_t mask, uint32_t selector);
void DIOQX01_sample_channels(uint32_t mask);
void DIOQX01_zero_channels(uint32_t mask);

// Outputs: a line's sink is ON when its state bit is 0.
void DIOQX01_init_outputs(uint32_t slot, uint32_t bank, uint32_t kind, uint32_t line_mask, uint32_t state);
void DIOQX01_set_outputs(uint32_t slot, uint32_t bank, uint32_t line_mask, uint32_t state);

uint16_t DIOQX01_get_input_state(uint32_t slot, uint32_t bank, uint32_t kind);
float DIOQX01_get_counter_value(uint32_t slot, uint32_t bank, uint32_t kind);
void DIOQX01_unscale_value(uint32_t slot, uint32_t bank, uint32_t kind, float *value);
void DIOQX01_clear_counter(uint32_t slot, uint32_t bank, uint32_t kind);

// The Dravon recorder interface and the GPS-locked sample clock.
void DIOQX01_dravon_enable(uint32_t slot, uint16_t clocks_before_zero, uint32_t divider);
void DIOQX01_dravon_set_record_mode(uint32_t slot, uint16_t mode);
void DIOQX01_dravon_start(uint32_t slot);
void DIOQX01_dravon_stop(uint32_t slot);
void DIOQX01_start_gps_timing(uint32_t slot);
// Stops the GPS-locked sample clock of the DIO board in the slot; quick (nonzero) sends
// the commands without waiting for their replies.
void DIOQX01_stop_gps_timing(int slot, uint16_t quick);

// Blocks from the board client: input words of a bank, and counter scans of 24 bytes.
void DIOQX01_handle_input_data(uint32_t slot, uint32_t bank, const void *data, int bytes);
void DIOQX01_handle_counter_data(uint32_t slot, uint32_t bank, const void *data, int bytes);

// The data handlers by run mode (exposed for the benchmark and the fuzz target).
void DIOQX01_ignore_input(DioBoard *b, uint32_t bank, uint32_t bytes, const void *data);
void DIOQX01_fill_input(DioBoard *b, uint32_t bank, uint32_t bytes, const void *data);
void DIOQX01_capture_input(DioBoard *b, uint32_t bank, uint32_t bytes, const void *data);
void DIOQX01_ignore_counters(DioBoard *b, uint32_t bank, uint32_t scans, const void *data);
void DIOQX01_fill_counters(DioBoard *b, uint32_t bank, uint32_t scans, const void *data);
void DIOQX01_capture_counters(DioBoard *b, uint32_t bank, uint32_t scans, const void *data);

#ifdef __cplusplus
}
#endif
