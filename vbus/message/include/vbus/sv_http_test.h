// Test control, test data and device access over HTTP: the named requests that run a test
// on the device without the desktop program, the "test" routes of the web port, and the
// service requests that reach one device client directly.
//
// The test's state lives in the application above the server. The application installs
// its operations with e_sv_install_test_ops at start-up; without them every test request
// answers with its refusal or error reply and the log says why.
#pragma once

#include <stdint.h>

#include "vbus/e_server.h"
#include "vesk/e_rel.h"

#ifdef __cplusplus
extern "C" {
#endif

// Status flag bits the requests look at (the application's StatusFlags word).
enum {
    E_SV_TEST_CHANGING = 0x0001,
    E_SV_TEST_INITIALISED = 0x0002,
    E_SV_TEST_RUNNING = 0x0004,
    E_SV_TEST_POST_RUN = 0x0008,
    E_SV_TEST_RESET_LOCK = 0x0100,
    E_SV_TEST_POWER_DOWN = 0x0800,
    E_SV_TEST_PREVIEW = 0x4000
};

// A snapshot of the test's state.
typedef struct e_sv_TestState {
    uint32_t status;
    uint32_t error_flags;
    int remote_enabled;
    int remote_suspended;
    int run_number;
    uint32_t run_time;   // seconds
    uint32_t request[5]; // run request words 1 (active), 2 (preview), 3 (run), 4; [0] unused
    char setup_long[257];
    char setup[13];
    char data_file[13];
    long long card_data_bytes; // the data set's PC card data
    long card_files;           // its component files on the card
    int card_complete;         // both completion flags of the card copy
    int wud_on_card;           // the card storage is open and holds the data set
    long ramdisk_total;
    long ramdisk_used;
} e_sv_TestState;

// A RAM disk file: its name and its bytes, which stay valid until the next tick.
typedef int (*e_sv_ramdisk_visit_fn)(void *ctx, const char *name, const void *data, long size);

typedef struct e_sv_TestOps {
    // Fills the snapshot; 0 when the test state cannot be read.
    int (*read_state)(e_sv_TestState *out);
    // Writes the run request words 1-4 and then raises the run-state-changing flag.
    void (*run_request)(uint32_t active, uint32_t preview, uint32_t run, uint32_t end);
    void (*set_run_number)(int number);
    // At most 63 characters; the caller cuts.
    void (*set_description)(const char *text);
    // Appends a line to the run log text when the whole stays below its limit.
    void (*append_run_log)(const char *line);
    void (*set_run_time)(uint32_t seconds);
    // Interactive trigger 1-8: value 0 or 1 stores it, -1 only reads; the stored value.
    int (*trigger)(int index, int value);
    // 1 when the test storage was re-initialised.
    int (*reinitialize)(void);
    void (*make_pcm_removable)(void);
    // 1 when the card's component files give the data set: the card is this test's, and no
    // trim of the RAM image that only the card finishes stands unfinished.
    int (*card_holds_data_set)(void);
    // Writes value - 1 into a divider register.
    void (*write_divider)(uint32_t reg, uint32_t value);
    void (*log)(const char *text);
    // RAM disk: visits every named file in chain order (stop when fn returns 0); finds one.
    void (*ramdisk_walk)(e_sv_ramdisk_visit_fn fn, void *ctx);
    int (*ramdisk_find)(const char *name, const void **data, long *size);
    // Keywords of the current data set, between begin (1 when the data set could be
    // opened for the request) and end.
    int (*keywords_begin)(void);
    int (*set_global_keyword)(const char *name, const char *value);
    int (*set_channel_keyword)(const char *channel, const char *name, const char *value);
    void (*keywords_end)(void);
    // Real-time values of data node `node`: 1 valid, 0 not valid, -1 no such node. With
    // minmax the extremes since the last call (tracking restarted); *min > *max when no
    // sample came.
    int (*node_values)(int node, int minmax, float *value, float *min, float *max);
    void (*node_stop_minmax)(int node);
} e_sv_TestOps;

void e_sv_install_test_ops(const e_sv_TestOps *ops);
const e_sv_TestOps *e_sv_test_ops(void);

// ---- test control ----
int e_sv_http_teststart(e_Server *sv, int id);
int e_sv_http_teststop(e_Server *sv, int id);
int e_sv_http_testend(e_Server *sv, int id);
int e_sv_http_testreinit(e_Server *sv, int id);
int e_sv_http_teststatus(e_Server *sv, int id);
int e_sv_http_interactivetriggers(e_Server *sv, int id);
int e_sv_http_sampleclock(e_Server *sv, int id);
int e_sv_http_getversions(e_Server *sv, int id);
// Routes of the web port.
int e_sv_http_test_settings(e_Server *sv, int id);
int e_sv_http_test_status_route(e_Server *sv, int id);
// The status record (null when memory ran out or the test state cannot be read).
e_Relation *e_sv_test_status_relation(void);

// Version tag built into the server.
#define E_SV_SYSTEM_VERSION "V3_9_0"
#define E_SV_QEM_PROTOCOL_VERSION "v4.8"

// ---- test data ----
int e_sv_http_testftpdir(e_Server *sv, int id);
int e_sv_http_testftpget(e_Server *sv, int id);
int e_sv_http_testgetwud(e_Server *sv, int id);
int e_sv_http_wudsetkeyword(e_Server *sv, int id);
int e_sv_http_realtime(e_Server *sv, int id);

// The "realtime" parameters, checked before anything is written.
typedef struct e_sv_RealtimeParms {
    long count;      // -1: endless
    int ticks;       // ticks per output, at least 1
    double reported; // rate reported in the header
    int minmax, binary, xml, headers;
} e_sv_RealtimeParms;
// Reads the parameters from the request relation; null on success, else the message.
const char *e_sv_realtime_parms(const e_Relation *req, e_sv_RealtimeParms *out);
// Maps the "ChannelMap" items onto the display list's names (entries count). Fills map
// with 0-based entry indices (-1 for a name no entry has) and returns the number of
// items, or -1 for a malformed map. At most max items.
int e_sv_realtime_map(const char *spec, const char *const *names, int entries, int *map, int max);

// ---- device access ----
int e_sv_http_avtinfo(e_Server *sv, int id);
int e_sv_http_avtreset(e_Server *sv, int id);
int e_sv_http_deviceproxy(e_Server *sv, int id);
int e_sv_http_expmod(e_Server *sv, int id);
int e_sv_http_vbusrequest(e_Server *sv, int id);
int e_sv_http_sendpacket(e_Server *sv, int id);
int e_sv_http_expmodpacket(e_Server *sv, int id);
int e_sv_http_expmod2packet(e_Server *sv, int id);
int e_sv_http_dravonclock(e_Server *sv, int id);
int e_sv_http_expmod2requestdebug(e_Server *sv, int id);
int e_sv_http_avtreflash(e_Server *sv, int id);
int e_sv_http_packetplay(e_Server *sv, int id);

// Largest packet the expansion board channel carries, and the longest command text.
enum { E_SV_EXPMOD_PACKET_MAX = 2047, E_SV_EXPMOD2_TEXT_MAX = 507 };

// One "packetplay" line: the bytes of an "RX ...: hex" line (at most max), -1 for a line
// that is skipped. *text points at the text from the ":" on.
int e_sv_packetplay_line(const char *line, unsigned char *bytes, int max, const char **text);

#ifdef __cplusplus
}
#endif
