// The HLS board (kinds 19, and 4115 for the 4-channel lite board): high-level inputs whose
// channels may carry smart transducer modules. Every multi-step operation runs as one pf
// task per channel under a state manager; the starters take the server lock for their
// whole run and let the main loop run until every task has finished.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applcatn/frame.h"
#include "applcatn/test_boards.h"
#include "vbus/e_state.h"
#include "vbus/pf.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { HLS_CHANNELS = 16, HLS_GAINS = 16, HLS_MAX_STAGES = 16, HLS_TEXT_MAX = 8192 };
enum { HLS_KIND_FULL = 19, HLS_KIND_LITE = 4115 };

// The slot setup record of an HLS slot (little-endian, byte offsets): the two mask words,
// then a channel record per channel, then a centre record per channel.
enum {
    HLS_REC_AT = 8,
    HLS_REC_SIZE = 352,
    HLS_REC_EXCITATION = 0,        // i32 volts
    HLS_REC_RATE = 4,              // f32
    HLS_REC_STAGES = 8,            // u32
    HLS_REC_STAGE_AT = 12,         // 16 x (i32 decimation, 16 characters)
    HLS_REC_STAGE_SIZE = 20,
    HLS_REC_DECIMATION = 332,      // u32 software decimation
    HLS_REC_ZERO = 336,            // f32 zero target
    HLS_REC_SB_SELECT = 340,       // u32 excitation selection (thermocouple type setting)
    HLS_REC_SB_PER_EXC = 344,      // u16
    HLS_REC_SB_TYPE4 = 346,        // u8
    HLS_REC_SB_VOLTS = 348,        // f32, written by the excitation task
    HLS_CTR_AT = HLS_REC_AT + 16 * HLS_REC_SIZE,
    HLS_CTR_SIZE = 20,
    HLS_CTR_LOW = 0,
    HLS_CTR_HIGH = 4,
    HLS_CTR_SLOPE = 8,
    HLS_CTR_OFFSET = 12,
    HLS_CTR_RANGE = 16,            // u16
    HLS_SETTINGS_SIZE = HLS_CTR_AT + 16 * HLS_CTR_SIZE
};

// Smart module data blocks (field offsets).
enum {
    HLS_SB_SIZE = 72,   // serial[32], 8 x f32 factory values, model[8]
    HLS_SB_VALUES = 32,
    HLS_SB_MODEL = 64,
    HLS_ITC_SIZE = 52,  // serial[32], span f32, 4 spare, i16 ADC_SLOPE_DEV, i16 ADC_OFFSET, model[8]
    HLS_ITC_SPAN = 32,
    HLS_ITC_SLOPE_DEV = 40,
    HLS_ITC_OFFSET = 42,
    HLS_ITC_MODEL = 44,
    HLS_SB_CONFIG = 8,
    HLS_ITC_CONFIG = 12
};
// Indexes of the factory values of a bridge module.
enum { SB_EXCIT_5, SB_EXCIT_10, SB_G10_EX5, SB_G10_EX10, SB_G100_EX5, SB_G100_EX10, SB_SHUNT_50, SB_SHUNT_100 };

typedef struct HlsBoard HlsBoard;
typedef void (*HlsDataHandler)(HlsBoard *b, uint32_t channel, uint32_t bytes, const void *data);

struct HlsBoard {
    HlsBoard *self;
    uint32_t run_mode;
    HlsDataHandler handler;
    uint32_t channel_count;
    float sample_rate[HLS_CHANNELS];
    uint32_t decimation[HLS_CHANNELS];
    uint32_t countdown[HLS_CHANNELS];
    uint16_t averaging;
    union {
        int32_t count;
        float value;
    } captured[HLS_CHANNELS];
    uint16_t frames_closed;
    uint32_t frame_size[HLS_CHANNELS];
    List *queue[HLS_CHANNELS];
    DataFrame *fill[HLS_CHANNELS];
    uint32_t sequence[HLS_CHANNELS];
    uint16_t taken[HLS_CHANNELS];
    uint32_t active_mask;
    uint32_t sm_type[HLS_CHANNELS];
    char serial[16];
    char version[16];
    float gains[HLS_CHANNELS][HLS_GAINS];
    uint8_t *sm_data[HLS_CHANNELS];
    char *sm_text[HLS_CHANNELS];
    uint16_t sm_numbers[HLS_CHANNELS][3];
    uint8_t *sm_config[HLS_CHANNELS];
    float window_low[HLS_CHANNELS], window_high[HLS_CHANNELS];
    float cal1_slope[HLS_CHANNELS], cal1_offset[HLS_CHANNELS];
    float cal2_slope[HLS_CHANNELS], cal2_offset[HLS_CHANNELS];
    float eng_slope[HLS_CHANNELS], eng_offset[HLS_CHANNELS];
    float set_low[HLS_CHANNELS], set_high[HLS_CHANNELS];
    float actual_lower[HLS_CHANNELS], actual_upper[HLS_CHANNELS];
    float ao_gain[HLS_CHANNELS], ao_offset[HLS_CHANNELS];
    uint32_t excitation_value[HLS_CHANNELS];
    uint16_t per_excitation[HLS_CHANNELS];
    float range_fraction[HLS_CHANNELS];
    float zero_offset[HLS_CHANNELS];
    float tc_factor[HLS_CHANNELS], tc_addend[HLS_CHANNELS];
    uint32_t excitation_select[HLS_CHANNELS];
};

// A shunt request of the control panel (36 bytes).
typedef struct HlsShuntRequest {
    uint32_t slot;
    int8_t selection;
    uint8_t pad[3];
    float shunt_value;
    float with_shunt;
    float without_shunt;
    uint8_t channel;
    uint8_t spare[15];
} HlsShuntRequest;

// ---- board object and data path ----
void HLSQX01_init(uint32_t count, const uint32_t *slots);
HlsBoard *HLSQX01_get_board(uint32_t slot);
void HLSQX01_set_channel_frame_size(uint32_t slot, uint32_t channel, uint32_t samples);
void HLSQX01_set_channel_frame(uint32_t slot, uint32_t channel, DataFrame *frame);
void HLSQX01_flush_channel(uint32_t slot, uint32_t channel);
DataFrame *HLSQX01_read_frame(uint32_t slot, uint32_t channel);
DataFrame *HLSQX01_wait_frame(uint32_t slot, uint32_t channel, float timeout_seconds);
// Tries of HLSQX01_wait_frame for a time-out.
unsigned HLSQX01_wait_frame_tries(float timeout_seconds);
void HLSQX01_get_channel_scale(uint32_t slot, uint32_t channel, float *slope, float *offset);
DataFrame *HLSQX01_scale_frame(uint32_t slot, uint32_t channel, int set, DataFrame *frame);
DataFrame *HLSQX01_frame_to_int8(uint32_t slot, uint32_t channel, DataFrame *frame);
void HLSQX01_handle_data(uint32_t slot, uint16_t channel, const void *data, uint16_t bytes);
void HLSQX01_enable_channels(uint32_t slot, uint32_t channel_mask);
float HLSQX01_get_channel_value(uint16_t measured, uint32_t slot, uint32_t channel);
void HLSQX01_get_channel_range(uint32_t slot, uint32_t channel, float *low, float *high);
int HLSQX01_get_channel_calibration(int slot, int channel, float *slope, float *offset);
void HLSQX01_set_expiration_time(uint32_t mask, uint32_t value);
void HLSQX01_fill_frames(HlsBoard *b, uint32_t channel, uint32_t bytes, const void *data);
void HLSQX01_capture_sample(HlsBoard *b, uint32_t channel, uint32_t bytes, const void *data);
void HLSQX01_ignore_data(HlsBoard *b, uint32_t channel, uint32_t bytes, const void *data);
// The server client that carries the slot's commands, or -1.
int hls_client(uint32_t slot);
// The slot's setup record when it holds the whole HLS layout, else null.
uint8_t *hls_settings(uint32_t slot);

// ---- smart modules ----
int hls_sm_type_from_serial(const char *serial);
int hls_sm_is_bridge_type(uint32_t type);
int HLSQX01_has_bridge_module(uint32_t slot, uint32_t channel);
int HLSQX01_has_itc_module(uint32_t slot, uint32_t channel);
int HLSQX01_has_smart_module(uint32_t slot, uint32_t channel);
int HLSQX01_sm_config_inhibited(uint32_t slot, uint32_t channel);
int hls_sm_config_byte(uint32_t slot, uint32_t channel, int code);
const char *hls_sm_error_name(int code);
void HLSQX01_clear_smart_module(uint32_t slot, uint32_t channel);
int HLSQX01_get_smart_module(uint32_t slot, uint32_t channel, uint32_t *type, uint8_t **data, char **text,
                             char *model);
int HLSQX01_find_smart_module(uint32_t slot, uint32_t channel, uint32_t type, uint8_t **data);
float HLSQX01_sm_excitation_volts(uint32_t slot, uint32_t channel);
float HLSQX01_sm_bridge_gain(uint32_t slot, uint32_t channel);
float hls_sb_value(const HlsBoard *b, uint32_t channel, int index);
int HLSQX01_run_smart_write(uint32_t slot, uint32_t channel, const char *text);
int HLSQX01_run_smart_led(uint32_t slot, uint32_t channel, uint16_t on);

// Argument records of the pf functions (first the task's state-manager record).
typedef struct HlsSmArgs {
    e_StateTask *rec;
    uint32_t slot;
    uint32_t channel;
    int code;               // code or opcode
    int value;              // value byte
    int size;               // multi-byte size
    const uint8_t *bytes;   // multi-byte value / packet
    uint8_t *error_flag;
    const char *text;       // serial / user data text
    int configure;
} HlsSmArgs;
int HLS_sm_set_config(pf_Frame *f);
int HLS_sm_set_sw(pf_Frame *f);
int HLS_sm_multibyte_set(pf_Frame *f);
int HLS_sm_do_request(pf_Frame *f);
int HLS_setup_smart_module(pf_Frame *f);
int HLS_setup_smart_bridge_module(pf_Frame *f);
int HLS_setup_smart_itc_module(pf_Frame *f);
int HLSQX01_smart_write_channel(pf_Frame *f);
int HLSQX01_smart_led_channel(pf_Frame *f);  // value = on

// ---- channel tasks ----
typedef struct HlsTaskArgs {
    e_StateTask *rec;
    uint32_t slot;
    uint32_t channel;
    // query
    char *version;
    char *serial;
    uint16_t *zero;
    uint16_t *number;
    uint32_t *found;
    int selected;
    int excitation_off;
    int configure;
    // start and the waits
    uint32_t run_mode;
    uint16_t start_flag;
    float seconds;
    // zero, shunt
    uint16_t quick;
    HlsShuntRequest *shunt;
    // smart module write / LED
    const char *text;
    uint16_t on;
    // centre command window
    float low, high;
    // what the task returned (set by the starter)
    intptr_t result;
} HlsTaskArgs;

int HLSQX01_query_channel(pf_Frame *f);
int HLSQX01_excite_channel(pf_Frame *f);
int HLSQX01_filter_channel(pf_Frame *f);
int HLSQX01_center_channel(pf_Frame *f);
int HLSQX01_locate_channel(pf_Frame *f);
int HLSQX01_zero_channel(pf_Frame *f);
int HLSQX01_shunt_channel(pf_Frame *f);
int HLSQX01_shunt_install_channel(pf_Frame *f);
int HLSQX01_start_channel(pf_Frame *f);
int HLSQX01_stop_channel(pf_Frame *f);
int HLSQX01_sample_channel(pf_Frame *f);
int HLSQX01_wait_channel(pf_Frame *f);
int HLS_allow_catch_up(pf_Frame *f);
int HLS_rezero_channel(pf_Frame *f);
int HLS_SBM_locate_zero_channel(pf_Frame *f);
int HLS_SMITC_config_rezero_channel(pf_Frame *f);
int HLSQX01_center_command(pf_Frame *f);  // low, high

// Tick counts of the waits.
int hls_sample_ticks(float rate);
int hls_wait_ticks(float seconds);
int hls_catch_up_ticks(float ms);

// ---- plain helpers of the centring ----
void HLSQX01_center_window(uint32_t slot, uint32_t channel, HlsBoard *b, const uint8_t *settings);
int HLSQX01_clamp_limits(uint16_t range, float *low, float *high);
void HLSQX01_eng_to_volts(uint32_t slot, uint32_t channel, float *value);
int hls_smitc_type_code(int setting);
// The locate window of a pass: centre, half width and limit in, low and high out.
void hls_locate_window(float centre, float half, float limit, uint16_t range, float *low, float *high);

// ---- starters ----
void HLSQX01_query_channels(uint32_t count, const uint32_t *slots, char (*versions)[16], char (*serials)[16],
                            uint16_t *zeros, uint16_t *numbers, const uint32_t *masks, uint32_t *found,
                            int excitation_off, int configure);
void HLSQX01_excite_channels(uint32_t mask, uint32_t selector);
void HLSQX01_filter_channels(uint32_t mask, uint32_t selector);
void HLSQX01_center_channels(uint32_t mask, uint32_t selector);
void HLSQX01_locate_channels(uint32_t mask, uint32_t selector);
void HLSQX01_zero_channels(uint32_t mask, uint16_t quick);
void HLSQX01_shunt_channels(uint32_t count, HlsShuntRequest *list);
void HLSQX01_shunt_install_channels(uint32_t count, HlsShuntRequest *list);
void HLSQX01_start_channels(uint32_t mask, uint32_t mode, uint32_t start_flag);
void HLSQX01_stop_channels(uint32_t mask);
void HLSQX01_sample_channels(uint32_t mask);
// Writes the channel report into text (emptied first, at most size bytes).
void HLSQX01_format_channel_report(uint32_t slot, uint32_t channel, char *text, size_t size);

// Installs the smart module write and LED tasks and the master clock selection for the
// server's hardware routes (the application's installer calls it).
void hls_install_board_ops(void);

// The HLS client of the device type table.
int sv_hlss_setup(e_Server *sv, int id);
int sv_hlss_data(e_Server *sv, int id, char *packet, int count);

#ifdef __cplusplus
}
#endif
