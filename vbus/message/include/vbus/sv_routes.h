// The web port's hardware routes: the hardware list, the data and LED of the smart modules
// on HLS channels, and the master sample rate; their record writers in the "json", "qem"
// and "txt" formats.
//
// The board work behind the smart module write and LED and the non-volatile master clock
// selection belong to the application above the server: it installs them with
// e_sv_install_board_ops at start-up. Without them these requests fail with their error
// reply and the log says why.
#pragma once

#include "vbus/e_server.h"
#include "vbus/e_state.h"
#include "vbus/pf.h"
#include "vbus/sm.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct e_sv_BoardOps {
    // Starts the smart module write (text) or LED (lit) board task of a slot's channel at the
    // bottom of task, as the manager's record rec; 1 when started.
    int (*smart_write)(pf_Task *task, e_StateTask *rec, int slot, int channel, const char *text);
    int (*smart_led)(pf_Task *task, e_StateTask *rec, int slot, int channel, int lit);
    // The master clock selection of the non-volatile settings (0: 100000 Hz, else 98304 Hz),
    // or -1 when they cannot be read; storing one gives 1 on success.
    int (*master_clock_get)(void);
    int (*master_clock_set)(int selection);
} e_sv_BoardOps;

void e_sv_install_board_ops(const e_sv_BoardOps *ops);

// ---- record writers (format: a text, or "?N" naming the request parameter that holds it) ----
int http_list_begin(e_Server *sv, int id, const char *format);
int http_list_end(e_Server *sv, int id, const char *format);
int http_write_record(e_Server *sv, int id, const char *format, const e_Relation *record, const char *section,
                      int *counter);
sm_Module *http_find_smart_module(e_Server *sv, int id, const char *p1, const char *p2, const char *p3);

// ---- handlers of the routes ----
int http_hardware_list(e_Server *sv, int id);
int http_sm_data(e_Server *sv, int id);
int http_sm_led(e_Server *sv, int id);
int http_sm_data_write(e_Server *sv, int id);
int http_master_sample_rate(e_Server *sv, int id);

int req_pf_hardware_list(pf_Frame *f);
int req_pf_hardware_sm_led(pf_Frame *f);
int req_pf_hardware_sm_data_write(pf_Frame *f);
int get_put_data_pf(pf_Frame *f);
int smart_write_channel_pf(pf_Frame *f);
int set_sm_led_pf(pf_Frame *f);

// Half period in ticks and the reported rate of an LED blink rate; 0 when the rate is not a
// finite number above 0.
int http_led_half_period(double rate, double *reported);

#ifdef __cplusplus
}
#endif
