// Smart transducer modules on the channels of an HLS board: single bytes over the board's
// expansion-board channel (each echoed by the module), the command framing on top of them,
// CRC-16 and votes of stored data, detection, and the per-module handler task that serves
// a queue of requests one at a time.
//
// Everything runs on the main thread in pf tasks; failures are pf exceptions ("Timed out",
// "Bad echo", "Command error", "Bad CRC") that the request layer turns into error codes.
#pragma once

#include <stdint.h>

#include "vbus/e_server.h"
#include "vbus/pf.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    SM_MODULES = 16,
    SM_TIMEOUT = 125,          // ticks (5 s)
    SM_RUN_TICK = 0x10000,     // run argument of a tick or an awaited response
    SM_RUN_BYTE = 0x20000,     // run argument of a byte: plus the byte
    SM_RUN_LIMIT = 0x30000
};

// Request types.
enum { SM_REQ_COMMAND = 0, SM_REQ_AUTO_DETECT, SM_REQ_ENSURE_DETECT, SM_REQ_READ_ALL, SM_REQ_SET_AUTO, SM_REQ_POKE };
// Queue flags.
enum { SM_QUIET = 1, SM_DETACHED = 2, SM_OWNS_DATA = 4 };
// Error codes of a finished request.
enum { SM_ERR_NONE = 0, SM_ERR_BAD_ECHO, SM_ERR_TIMEOUT, SM_ERR_COMMAND, SM_ERR_BAD_CRC, SM_ERR_OTHER };

typedef struct sm_Request sm_Request;

typedef struct sm_Module {
    int client_id;
    int sm_id;
    int present;
    int status;
    uint16_t code_crc;
    char *code_version;
    char *code_build_date;
    uint16_t factory_crc;
    unsigned char *factory_data;
    int factory_length;
    e_Relation *factory;
    uint16_t user_crc;
    unsigned char *user_data;
    int user_length;
    e_Relation *user;
    int auto_detect;
    int in_callbacks;
    int last_request_id;
    pf_Task *handler;
    sm_Request *head;
    sm_Request *tail;
    sm_Request *done;
} sm_Module;

typedef struct sm_Table {
    int count;
    sm_Module modules[];
} sm_Table;

struct sm_Request {
    int client_id;
    int sm_id;
    int type;
    int id;
    void *data;
    void (*callback)(sm_Request *r);
    int owns_data;
    int detached;
    int retries;
    int retries_left;
    int error;
    e_Hook *hooks;
    sm_Request *next;
};

typedef struct sm_Command {
    unsigned char *bytes;
    int length;
    unsigned char *response;
    int response_length;
    int status;
    int timeout;
} sm_Command;

typedef struct sm_Poke {
    int http_id;
    unsigned char *bytes;
    int count;
    int timeout;
} sm_Poke;

// ---- exception names ----
extern const char SM_TIMED_OUT[];        // "Timed out"
extern const char SM_BAD_ECHO[];         // "Bad echo"
extern const char SM_COMMAND_ERROR[];    // "Command error"
extern const char SM_BAD_CRC[];          // "Bad CRC"
extern const char SM_VOTING_FAILED[];    // "Voting failed"
extern const char SM_UNEXPECTED[];       // "Unexpected call reason"
extern const char SM_ABORT_DETECTION[];  // "Please abort detection"

// ---- plain functions ----
uint16_t sm_crc16(const void *bytes, int count);
int sm_pack_relation(const e_Relation *r, unsigned char *buffer, int size);
e_Relation *sm_unpack_relation(const unsigned char *bytes, int count);
int sm_format_relation(const e_Relation *r, char *buffer, int size);
e_Relation *sm_parse_relation(const char *text, int length);
// The 6-byte packet that carries one byte to module sm_id.
void sm_byte_packet(int sm_id, unsigned char byte, unsigned char out[6]);

// ---- pf functions (argument records in field order) ----
typedef struct sm_ByteArgs {
    e_Server *server;
    int client_id;
    int sm_id;
    int byte;     // sm_send_byte_check_echo only
    int timeout;
} sm_ByteArgs;
int sm_get_byte(pf_Frame *f);
int sm_send_byte_check_echo(pf_Frame *f);

typedef struct sm_WaitArgs {
    e_Server *server;
    int ticks;
} sm_WaitArgs;
int sm_wait(pf_Frame *f);

typedef struct sm_CommandArgs {
    e_Server *server;
    int client_id;
    int sm_id;
    const unsigned char *request;
    int request_length;
    unsigned char **response;
    int *response_length;
    int timeout;
} sm_CommandArgs;
int sm_do_command(pf_Frame *f);

typedef struct sm_SwitchArgs {
    e_Server *server;
    int client_id;
    int sm_id;
    int command;
    int argument;
} sm_SwitchArgs;
int sm_set_switch(pf_Frame *f);
int sm_led(pf_Frame *f);  // sm_SwitchArgs with argument = on (command ignored)

// Plain: the vote of three values; 1 with *out set, 0 when all three differ. The lines go to
// the frame's tracers (frame may be null).
int sm_vote_values(pf_Frame *f, const char *name, unsigned one, unsigned two, unsigned three, unsigned *out);

typedef struct sm_ModuleArgs {
    e_Server *server;
    int client_id;
    int sm_id;
    sm_Module *module;
    int timeout;  // sm_detect: force
} sm_ModuleArgs;
int sm_detect_crc(pf_Frame *f);
int sm_read_data(pf_Frame *f);
int sm_detect(pf_Frame *f);

typedef struct sm_ExpmodArgs {
    e_Server *server;
    int client_id;
    char *command;  // heap; freed when the frame leaves
} sm_ExpmodArgs;
int sm_expmod_command(pf_Frame *f);

// ---- requests and the handler ----
sm_Table *sm_table_new(e_Server *sv, int client_id, int count);
void sm_table_free(e_Server *sv, sm_Table *table);
void sm_start_handler(e_Server *sv, int client_id, int sm_id);
sm_Module *sm_get_module(e_Server *sv, int client_id, int sm_id);
int sm_queue_request(e_Server *sv, int client_id, int sm_id, int type, void *data, void (*callback)(sm_Request *),
                     int retries, int flags);
void sm_queue_request_node(e_Server *sv, int client_id, int sm_id, sm_Request *r, int quiet);
int sm_queue_command(e_Server *sv, int client_id, int sm_id, const unsigned char *bytes, int count, int timeout,
                     int retries);
int sm_tick_hook(e_Server *sv, void *task, void *event);
int sm_request_done(e_Server *sv, int client_id, int sm_id, int request_id);
sm_Request *sm_find_done_request(e_Server *sv, int client_id, int sm_id, int request_id);
sm_Request *sm_done_list_find(e_Server *sv, int client_id, int sm_id, int request_id, int unlink);
void sm_discard_request(e_Server *sv, int client_id, int sm_id, int request_id);
void sm_cancel_request(e_Server *sv, int client_id, int sm_id, int request_id);
e_Hook **sm_request_hooks(e_Server *sv, int client_id, int sm_id, int request_id);
void sm_request_free(sm_Request *r);
void sm_command_free(sm_Request *r);

typedef struct sm_HandlerArgs {
    e_Server *server;
    int client_id;
    int sm_id;
    sm_Module *module;
    sm_Request *request;
} sm_HandlerArgs;
int sm_toplevel_handler(pf_Frame *f);
int sm_handle_request(pf_Frame *f);

// The named requests "smsend", "smpoke" and "smdetect".
int sm_http_smsend(e_Server *sv, int id);
int sm_http_smpoke(e_Server *sv, int id);
int sm_http_smdetect(e_Server *sv, int id);

#ifdef __cplusplus
}
#endif
