// The vehicle bus module client ("VBM_" rows): a small bus interface behind its parent
// expansion board, reached on two ports of its own on the parent's channel. Control
// commands run in sequences on the client's pf task; bus traffic and time deltas come
// in on the data port and go to the filters; periodic requests go to the module's own
// transmit slots when it has enough of them.
#pragma once

#include "vbus/e_can.h"
#include "vbus/e_server.h"
#include "vbus/filter.h"
#include "vbus/pf.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    SV_VBM_CONTROL_BASE = 0x2000,
    SV_VBM_DATA_BASE = 0x2800,
    SV_VBM_TEXT = 128,
    SV_VBM_MAX_TRANSMIT = 63,   // the count bits of a bus message header
    SV_VBM_MAX_DELTA_GROUPS = 5, // 35 bits: more cannot be a 32-bit delta
    // Loop ticks (25 a second) a control command may wait for its answer: the module
    // answers each from its command loop at once, so a second is a silent module, and a
    // sequence that gives up on one stays well inside the server's wait for pending work.
    SV_VBM_COMMAND_TICKS = 25,
    // Loop ticks after a command's time limit in which its answer may still come (a module
    // held up by something else): until then the next command waits for that answer, so
    // as not to take it for its own; after that it counts as lost.
    SV_VBM_LATE_TICKS = 50
};

typedef struct sv_vbm_periodic {
    double rate;                // "requestrate"; 0 for a duplicate request
    e_FilterRef ref;
    int periodic;               // held by a module slot
    unsigned char *request;
    int request_length;
    unsigned char *mask, *value;
    int match_length;
} sv_vbm_periodic;

// A sequence waiting for the control task; a stop sequence carries the periodic table it
// takes down (a configuration that comes before it runs starts a table of its own).
typedef struct sv_vbm_sequence {
    int kind;                   // SV_VBM_CLEAR, _CONFIGURE, _RUN, _STOP
    sv_vbm_periodic *table;
    int count;
} sv_vbm_sequence;

enum { SV_VBM_CLEAR = 1, SV_VBM_CONFIGURE = 2, SV_VBM_RUN = 3, SV_VBM_STOP = 4, SV_VBM_QUEUE = 8 };

typedef struct sv_vbm_state {
    e_Server *sv;
    int id;
    int parent;
    int control_port, data_port;
    char module_address[64];
    char command[SV_VBM_TEXT];  // the last command text
    char answer[SV_VBM_TEXT];   // and its answer text
    int code;                   // the answer's result code
    int ok;                     // the command succeeded
    int waiting;                // a command awaits its answer
    int wait_ticks;             // loop ticks it may still wait
    int timed_out;              // the last command got no answer in time
    int owed;                   // and its answer may still come
    int owed_ticks;             // loop ticks it may still come in
    int holding;                // the next command waits for that answer before it goes out
    int free_slots;             // from "PERIODIC_SLOTS?"
    int dropped, arbitration_losses;
    pf_Task *control;           // "VBM_Control"
    char interface[32];
    int j1708;
    e_CanBitTiming timing;
    sv_vbm_periodic *periodic;
    int nperiodic;
    sv_vbm_sequence queue[SV_VBM_QUEUE];
    int queued;
    int running;                // a sequence holds the control task
} sv_vbm_state;

int sv_vbm_setup(e_Server *sv, int id);
int sv_vbm_configure(e_Server *sv, int id, e_Relation *settings);
int sv_vbm_reconfigured(e_Server *sv, int id);
int sv_vbm_send_request(e_Server *sv, int id, const char *bytes, int length);
int sv_vbm_control_answer(e_Server *sv, int src_id, e_SourceRef *src_ref, int owner_id, e_Filter *f,
                          unsigned char *packet, int length);
int sv_vbm_data(e_Server *sv, int src_id, e_SourceRef *src_ref, int owner_id, e_Filter *f, unsigned char *packet,
                int length);
// The data packet's messages for the client (length without pad); 1 when the packet was
// whole, 0 when it ended in a malformed message.
int sv_vbm_decode_data(e_Server *sv, int id, const unsigned char *packet, int length);
// J1708 parameters of one message (its bytes after the header) to the client's filters.
void sv_vbm_j1708_split(e_Server *sv, int id, const unsigned char *bytes, int length);
// Reads a delta of 7-bit groups at p (at most end - p bytes): the count of bytes used, 0
// when it runs past the end or over the groups a 32-bit delta can have.
int sv_vbm_delta(const unsigned char *p, const unsigned char *end, uint32_t *delta);
// The transmit request packet of n bytes into out (room for n + 10); its size, or 0 when
// n is beyond what a header can count.
int sv_vbm_transmit_packet(int data_port, const unsigned char *bytes, int n, unsigned char *out);
// The pf function of one control command (args: sv_vbm_command_args).
typedef struct sv_vbm_command_args {
    sv_vbm_state *st;
    char text[SV_VBM_TEXT];
} sv_vbm_command_args;
int sv_vbm_command(pf_Frame *frame);
// Queues a sequence and runs the control task when it is idle.
void sv_vbm_start_sequence(sv_vbm_state *st, int kind);
sv_vbm_state *sv_vbm_state_of(e_Server *sv, int id);

#ifdef __cplusplus
}
#endif
