// The expansion-board command channel: the packets that a board with its own processor
// and the server exchange on the board's reader descriptor, the reader that splits the
// stream into packets and routes them, and the table of outstanding text commands on the
// board's 256 control ports.
//
// Packet (little-endian): u16 length (port plus payload), u16 port, payload, and a pad
// byte when the length is odd. Ports 0xFF00 + n carry commands and their responses on
// control port n (a payload beginning "ERRNO=" ends a response), 0x7E00 + c one smart
// module byte of HLS channel c, any other port data: a 32-bit time stamp, then the data.
//
// Everything runs on the main thread, or on a thread that holds the server lock.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "vbus/e_server.h"

#ifdef __cplusplus
extern "C" {
#endif

// Command flags.
#define EXPMOD2_DETACHED 1u
#define EXPMOD2_ERROR_RESET 2u
#define EXPMOD2_DISCARD 4u // the sender's own: the channel ignores it
#define EXPMOD2_RESET_AFTER_RESPONSE 8u
#define EXPMOD2_EXCEPTION_PORT 16u

enum {
    EXPMOD2_PORTS = 256,
    EXPMOD2_CONTROL_BASE = 0xFF00,
    EXPMOD2_SMART_BASE = 0x7E00,
    EXPMOD2_MAX_TEXT = 507,     // longest command text that is sent
    EXPMOD2_HUGE_PACKET = 2047  // a packet above this many bytes is reported
};

typedef struct e_Expmod2Request {
    int32_t port;                 // control port index 0..255, -1 for a free record
    int32_t request_done;
    int32_t detached;
    int32_t error_reset;
    int32_t reset_after_response;
    int32_t exception_port;
    char *request;                // owned copy of the command text
    uint32_t response_size;       // capacity of response
    char *response;               // lines, each followed by a newline
    e_Hook *hooks;                // run once when the response ends
} e_Expmod2Request;

typedef struct e_Expmod2Channel {
    uint32_t size;                // records in requests
    e_Expmod2Request *requests;
    uint32_t claimed[64];         // port n is bit n % 4 of word n / 4
    uint16_t text_ports[16];      // ports of modules behind the board that answer in text
    int32_t text_port_count;
    void *kind_data;              // the client kind's own record (thermocouple banks)
    void (*kind_data_free)(void *kind_data);
} e_Expmod2Channel;

// The client's channel, or null when it is not an expansion-board client.
e_Expmod2Channel *sv_expmod2_channel(e_Server *sv, int id);

int sv_expmod2_setup(e_Server *sv, int id);
int sv_expmod2_reader(e_Server *sv, int id, char *bytes, int count);
// 0xFF00 + n; 0 when every control port is claimed (nothing claimed then).
int sv_expmod2_send_command(e_Server *sv, int id, unsigned flags, const char *text);
int sv_expmod2_send_commandf(e_Server *sv, int id, unsigned flags, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
int sv_expmod2_send_on_port(e_Server *sv, int id, int port, const char *text);
int sv_expmod2_send_on_portf(e_Server *sv, int id, int port, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
int sv_expmod2_vsend_on_port(e_Server *sv, int id, int port, const char *fmt, va_list ap)
    __attribute__((format(printf, 4, 0)));
int sv_expmod2_request_done(e_Server *sv, int id, int port);
e_Relation *sv_expmod2_take_response(e_Server *sv, int id, int port);
char *sv_expmod2_take_response_text(e_Server *sv, int id, int port);
void sv_expmod2_release_request(e_Server *sv, int id, int port);
void sv_expmod2_cancel_request(e_Server *sv, int id, int port);
void sv_expmod2_add_response_hook(e_Server *sv, int id, int port, e_sv_hook_fn fn, void *arg, int owned);
int sv_expmod2_requests_pending(e_Server *sv, int id);
void sv_expmod2_dump_requests(e_Server *sv, int out_id, int channel_id);
int sv_expmod2_is_expmod2_client(e_Server *sv, int id);
// Packets on this port are a module's text answers, not the board's time-stamped data:
// they go to the filters alone. 0 when the board carries no more such ports.
int sv_expmod2_text_port(e_Server *sv, int id, int port);
// Claims control port n (0..255) with the request text and flags; a port that is already
// claimed is a locking fault and ends the process.
e_Expmod2Request *sv_expmod2_claim_port(e_Server *sv, int id, int n, const char *text, unsigned flags);

// The smart module byte receiver (HLS channel c, the byte).
void sm_deliver_byte(e_Server *sv, int id, int channel, unsigned char byte);

#ifdef __cplusplus
}
#endif
