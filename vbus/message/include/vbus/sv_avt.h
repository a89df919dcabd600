// Vehicle-bus adapter clients ("VBus_"): the adapter speaks messages whose first byte
// carries the message type (high nibble) and the count of bytes that follow (low nibble).
// The client splits its byte stream into messages, hands bus messages to the filters,
// keeps the adapter's 16-bit time stamps as a growing time, switches the adapter to the
// interface the filters need, and sends filter requests as transmit commands. The
// adapter's firmware is replaced with sv_avt_reflash from a Motorola S-record file.
#pragma once

#include "vbus/e_server.h"
#include "vesk/e_ring.h"

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    SV_AVT_SWITCH_MAX = 32,
    SV_AVT_CONFIG_MAX = 256,
    SV_AVT_HISTORY = 2048,
    SV_AVT_NO_INTERFACE = 0xFFFF
};

typedef struct sv_avt_state {
    unsigned char switch_cmd[SV_AVT_SWITCH_MAX];
    int switch_len;          // 0: no switch pending
    unsigned char config[SV_AVT_CONFIG_MAX];
    int config_len;
    int report_errors;
    unsigned char firmware;  // version byte of status 4
    int payload_offset;      // of the message being parsed
    int time_stamps;         // the adapter puts a time stamp into bus messages
    e_VRing *history;        // the last bytes received, for error dumps
    int history_held;
    int config_pending;      // the block was rebuilt and not sent yet
    int reopens;             // reopens of the descriptor since its last byte
    int reopen_wait;         // loop ticks until the next try, while one is due
    // What the adapter was told since its last reset, which a reopened descriptor's reset
    // takes back: the interface it was switched to (SV_AVT_NO_INTERFACE: none) and whether
    // the configuration block went out.
    int switched_to;
    int switch_pending_to;   // the interface of the switch command waiting in switch_cmd
    int config_sent;
} sv_avt_state;

enum {
    // A lost adapter descriptor is reopened at once and then once a second (25 loop
    // ticks), at most this many times in a row without a byte read in between.
    SV_AVT_REOPEN_TRIES = 5,
    SV_AVT_REOPEN_TICKS = 25
};

// Device setup of the "VBus_" prefix; 1, or 0 when the record cannot be made.
int sv_avt_setup(e_Server *sv, int id);
// Last stamp none, time 0, time stamps off, interface unknown; then the adapter's reset (a
// data source stream is sent 0xF1 0xA5 and gives 0; a device gets control request 1 and
// gives its result). -1 for a client that is no "VBus_" client or has no descriptor.
int sv_avt_reset(e_Server *sv, int id);
// Text of the client's current status code, or null.
const char *sv_avt_status_text(e_Server *sv, int id);
// Interface code of a name ("VPW" 7 ...), 0xFFFF when unknown or null.
int sv_avt_interface_code(const char *name);
// Name of an interface code, or null.
const char *sv_avt_interface_name(int code);
// Text of an adapter error code ("Undefined error message" for others).
const char *sv_avt_error_text(int code);
// Text of a status code, or null.
const char *sv_avt_status_code_text(int code);
// The private record of a "VBus_" client, or null.
sv_avt_state *sv_avt_state_of(e_Server *sv, int id);

// Length of the message at the start of the bytes (0: incomplete), as the client's framing
// gives it; *offset gets the payload offset of a bus message, -1 for other messages. On the
// CAN interface a stray 0x1N first byte is rewritten in place to 0xDN.
int sv_avt_message_length(const sv_avt_state *st, int can, unsigned char *bytes, int count, int *offset);
// Acts on one whole message (status, options, errors, time stamps, acknowledgements).
void sv_avt_parse_message(e_Server *sv, int id, unsigned char *msg, int n);
// One adapter time stamp (0..0xFFFF) into the client's last stamp and time.
void sv_avt_time_stamp(e_Server *sv, int id, int stamp);

int sv_avt_reader(e_Server *sv, int id, char *bytes, int count);
int sv_avt_exceptor(e_Server *sv, int id, int code);
int sv_avt_send_request(e_Server *sv, int id, const char *bytes, int length);
int sv_avt_configure(e_Server *sv, int id, e_Relation *settings);
int sv_avt_reconfigured(e_Server *sv, int id);

// ---- reflash ----

// Bound of the wait for one reply of the adapter, in milliseconds, when the job gives none.
enum { SV_AVT_REFLASH_WAIT_MS = 5000 };

typedef struct sv_avt_reflash_job {
    int line;            // S-record line being processed, from 1
    const char *path;    // for the messages
    int converse;        // 0: every exchange succeeds without input or output (check pass)
    int debug;
    int verbose;
    FILE *file;
    FILE *log;
    int fd;              // the adapter's descriptor (board device layer)
    int erase;
    int write;
    int scratch;         // erase from 0x28000 and write every record 0x20000 higher
    int verify;
    int wait_ms;         // bound of each reply; 0 or less: SV_AVT_REFLASH_WAIT_MS
} sv_avt_reflash_job;

// Sends the bytes, reads `reply_len` bytes into reply (which may be null when none are
// wanted back) and compares the first `expect_len` with expect. 1, or 0 after one logged
// line.
int sv_avt_converse(sv_avt_reflash_job *job, const unsigned char *send, int send_len, const unsigned char *expect,
                    int expect_len, unsigned char *reply, int reply_len);
// The whole procedure; the number of data bytes processed, 0 on failure.
int sv_avt_reflash(sv_avt_reflash_job *job);

#ifdef __cplusplus
}
#endif
