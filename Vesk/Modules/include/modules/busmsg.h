// Message records and the bus message devices.
//
// A message channel's frames hold uint8 samples: one or more whole message records one
// after another. A record is a 10-byte head and the message bytes:
//   offset 0  uint16  record length, head included (at most 32767); bit 15 set when the
//                     message goes on in the next record
//   offset 2  uint32  time, high word
//   offset 6  uint32  time, low word: master clock ticks since time zero of the run
// all little-endian.
//
// The bus message devices ("XDVBUSMSG", "XDCATECMMSG", "XDDIOVBMMSG", one set-up:
// setup_XDVBUSMSG in modules/setups.h) record the messages of a bus client of the server
// as one message channel. Each opens a server client of its own, configured onto the
// client named by "Connector", and the server hands it every message that passes its
// filters; poll publishes what has gathered since the last pass.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vbus/e_server.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BUSMSG_SOURCE "Vesk/Modules/Xdvbmsg"

enum {
    MSGREC_HEAD = 10,
    MSGREC_MAX = 32767,              // longest record, head included
    MSGREC_MAX_PAYLOAD = 32757,      // MSGREC_MAX - MSGREC_HEAD
    MSGREC_CONTINUES = 0x8000
};

// Writes a record head at out (10 bytes).
void msgrec_put_head(uint8_t *out, uint32_t payload, int continues, uint32_t time_high, uint32_t time_low);
// Reads a record head: the record length (bit 15 removed), the continuation bit and the
// time words (any of them may be null). 0 when fewer than 10 bytes are there or the length
// is below 10 or beyond the bytes; else the record length.
uint32_t msgrec_get_head(const uint8_t *in, size_t available, int *continues, uint32_t *time_high,
                         uint32_t *time_low);
// Bytes that a payload takes as records of at most max_payload (>= 1) bytes each.
size_t msgrec_bytes_for(size_t payload, size_t max_payload);

// ---- the bus message device ----
typedef struct BusMsgDevice BusMsgDevice;

// Takes one message that a filter of the device's own client passed, as the server's
// message handler does: src is the client the message came from (its time stamp and
// message counter), own the device's client (its tick base), head_bits the bits before
// the payload. Always 1 (go on).
int busmsg_take_message(BusMsgDevice *dev, e_Client *src, e_Client *own, int head_bits, const uint8_t *bytes,
                        int length);

// The bytes gathered since the last poll (for inspection).
const uint8_t *busmsg_buffer(const BusMsgDevice *dev, size_t *length);

// After the own client has been configured: makes the device's message handler the
// decoder of every filter of that client; the number of filters (0: none, which the start
// refuses).
int busmsg_attach_filters(e_Server *sv, int own_id);

#ifdef __cplusplus
}
#endif
