// The universal digital board (kind 24 with 8 I/O connectors, 16 with its daughter board;
// kind 4120 with 4): per connector two inputs, two pulse counters, one quadrature
// counter, an excitation supply and one output, commanded over the expansion-board
// channel. Channels are named by kind (1 input, 2 pulse counter, 3 quadrature counter),
// connector and channel.
#pragma once

#include <stdint.h>

#include "applcatn/frame.h"
#include "applcatn/test_boards.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { UDB_CONNECTORS = 16, UDB_CHANNELS = 5 };
enum { UDB_KIND_INPUT = 1, UDB_KIND_PULSE = 2, UDB_KIND_QUADRATURE = 3 };

// The slot setup record.
enum {
    UDB_SET_MASK0 = 0,        // four u32
    UDB_SET_MASK1 = 16,       // four u32
    UDB_SET_INPUT = 32,       // + 124 p, 32 ports
    UDB_SET_INPUT_CAL = 4000, // + 20 p
    UDB_SET_PULSE = 4640,
    UDB_SET_PULSE_CAL = 8608,
    UDB_SET_QUAD = 9248,      // 16 ports
    UDB_SET_QUAD_CAL = 11232,
    UDB_REC_SIZE = 124,
    UDB_CAL_SIZE = 20,
    UDB_SETTINGS_SIZE = UDB_SET_QUAD_CAL + 16 * UDB_CAL_SIZE,
    UDB_REC_RATE = 80,
    UDB_REC_DIVIDER = 84,
    UDB_REC_DECIMATION = 88,
    UDB_REC_ZERO = 96,
    UDB_REC_MODE = 100,
    UDB_REC_EXCITATION = 104,
    UDB_REC_THRESHOLD_MODE = 108,
    UDB_REC_INTEGRATION = 112,
    UDB_REC_UPPER = 116,
    UDB_REC_LOWER = 120,
    UDB_CAL_SLOPE = 8,
    UDB_CAL_OFFSET = 12
};

struct UdbChannel;
typedef void (*UdbHandler)(struct UdbChannel *c, uint32_t bytes, const void *data);

typedef struct UdbChannel {
    uint32_t kind_index;       // 0 input, 1 pulse counter, 2 quadrature counter
    const char *kind_name;     // "INPUT", "PULSE_COUNTER", "QUADRATURE_COUNTER"
    const char *mode_word;     // sent as "%s_MODE", or null
    uint32_t mask_word;        // 1 to 3
    uint32_t port;             // bit in its mask word
    uint32_t channel;          // 0 or 1 within the connector
    uint32_t lines;            // input lines used
    float rate;
    uint32_t last_value;
    uint32_t sample_size;      // 1 for inputs, else 4
    uint32_t divider, decimation, countdown;
    DataFrame *fill;
    uint16_t frames_closed;
    uint32_t frame_size;
    List *queue;
    uint32_t sequence;
    uint16_t captured;
    uint32_t mode;             // pulse counter setup mode (0 when not configured)
    float unit, slope, cal_slope, offset;
    UdbHandler handler;
} UdbChannel;

typedef struct UdbConnector {
    uint16_t full_configure;
    uint32_t excitation;       // 0 "5V", 1 "12V"
    uint32_t threshold_mode[2], integration[2];
    int32_t upper[2], lower[2];
    UdbChannel ch[UDB_CHANNELS];  // input 0, input 1, pulse 0, pulse 1, quadrature 0
} UdbConnector;

typedef struct UdbBoard {
    struct UdbBoard *self;
    uint32_t run_mode;
    uint32_t connector_count;
    uint32_t daughter;
    uint32_t active[4];        // words 1 to 3 used
    UdbConnector ioc[UDB_CONNECTORS];
    char serial[16];
    char version[16];
    char gps_model[24];
    char db_serial[24];
    char app_name[16];
} UdbBoard;

// The control panel's connection (the link service).
struct LinkConnection;
void link_write_u32(struct LinkConnection *c, uint32_t v);

void UDBQX01_init(uint32_t slot);
UdbBoard *UDBQX01_get_board(uint32_t slot);
void UDBQX01_get_board_info(uint32_t slot, char *version, char *serial, uint16_t *zero, uint16_t *number,
                            char *gps_model, uint32_t *daughter, char *app_name, uint16_t *connectors);
uint32_t UDBQX01_get_bank_count(uint32_t slot);

// The channel record of (kind, connector, channel), or null after a bad request.
UdbChannel *UDBQX01_get_channel(uint32_t slot, uint32_t kind, uint32_t connector, uint32_t channel);
void UDBQX01_set_channel_frame_size(uint32_t slot, uint32_t kind, uint32_t connector, uint32_t channel,
                                    uint32_t samples);
void UDBQX01_set_channel_frame(uint32_t slot, uint32_t kind, uint32_t connector, uint32_t channel, DataFrame *frame);
void UDBQX01_flush_channel(uint32_t slot, uint32_t kind, uint32_t connector, uint32_t channel);
DataFrame *UDBQX01_read_frame(uint32_t slot, uint32_t kind, uint32_t connector, uint32_t channel);
DataFrame *UDBQX01_wait_frame(uint32_t slot, uint32_t kind, uint32_t connector, uint32_t channel,
                              float timeout_seconds);
void UDBQX01_get_channel_scale(uint32_t slot, uint32_t kind, uint32_t connector, uint32_t channel, float *slope,
                               float *offset);
DataFrame *UDBQX01_scale_frame(uint32_t slot, uint32_t kind, uint32_t connector, uint32_t channel, DataFrame *frame);
DataFrame *UDBQX01_convert_frame(uint32_t slot, uint32_t kind, uint32_t connector, uint32_t channel, DataFrame *frame);
float UDBQX01_get_channel_value(uint32_t slot, uint32_t kind, uint32_t connector, uint32_t channel);

void UDBQX01_enable_channels(uint32_t slot, uint32_t word, uint32_t mask);
void UDBQX01_select_channels(uint32_t mask, uint32_t selector);
void UDBQX01_sample_channels(uint32_t mask);
void UDBQX01_zero_channels(uint32_t mask);

// Outputs and excitation; a connector's sink is ON when its state bit is 0.
void UDBQX01_set_excitation(uint32_t slot, uint8_t output_kind, uint16_t mask_12v, uint16_t connector_mask,
                            uint16_t states);
void UDBQX01_set_outputs(uint32_t slot, uint8_t output_kind, uint16_t connector_mask, uint16_t states);
void UDBQX01_clear_quadrature_counter(uint32_t slot, uint32_t connector);
// Writes the value of each channel the four mask words select to the control panel's
// connection, as the bits of an IEEE single.
void UDBQX01_send_channel_values(struct LinkConnection *c, uint32_t slot, const uint32_t mask[4]);

void UDBQX01_dravon_enable(uint32_t slot, uint16_t clocks_before_zero, uint32_t divider);
void UDBQX01_dravon_set_record_mode(uint32_t slot, uint16_t mode);
void UDBQX01_dravon_start(uint32_t slot);
void UDBQX01_dravon_stop(uint32_t slot);
void UDBQX01_start_gps_timing(uint32_t slot);
void UDBQX01_stop_gps_timing(uint32_t slot, uint16_t quick);

// A block of the board client: connector (8 bits), kind index 0 to 2, channel.
void UDBQX01_handle_data(uint32_t slot, uint32_t connector, uint32_t kind_index, uint32_t channel, const void *data,
                         int bytes);

void UDBQX01_ignore_data(UdbChannel *c, uint32_t bytes, const void *data);
void UDBQX01_fill_frames(UdbChannel *c, uint32_t bytes, const void *data);
void UDBQX01_capture_sample(UdbChannel *c, uint32_t bytes, const void *data);

#ifdef __cplusplus
}
#endif
