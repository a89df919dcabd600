// The message log data mode ("MSGLOG"): message channels (byte streams of message records)
// kept unchanged in a component file per input on the PC card, and with their times in
// the Yub file in a compact form.
//
// Message record (little-endian): uint16 length including the 10-byte head, bit 15 set
// when the message goes on in the next record; uint32 high and uint32 low word of the time
// in master clock ticks; then length - 10 message bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applcatn/frame.h"
#include "applcatn/prof.h"
#include "vesk/e_yubdm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MSGLOG_SOURCE "Vesk/Modules/Msglog"
enum { MSGLOG_HEAD = 10, MSGLOG_MORE = 0x8000, MSGLOG_VARINT_MAX = 10 };

void msglog_setup(void *slot, Profile *profile);
void msglog_process(void *state, List *work);
void msglog_finish(void *state);

int msglog_yub_setup(e_YubFile *f, void *slot, void *profile);
int msglog_yub_write(e_YubDatamode *dm, void *work);
int msglog_yub_finish(e_YubDatamode *dm);
extern const e_YubOutputOps msglog_yub_ops;

// The value as a big-endian base-128 number (bit 7 set on every byte but the last) at
// buffer, which has room for MSGLOG_VARINT_MAX bytes; the bytes written.
size_t msglog_put_varint(uint8_t *buffer, uint64_t value);

// The complete messages (records without bit 15) among the whole records of a frame. The
// walk stops at a record shorter than its head or reaching past the frame.
uint32_t msglog_count_messages(const uint8_t *bytes, size_t n);

// The records of a frame for the Yub file, each handed to fn (time, continued, payload,
// payload length) in order while at least 3 bytes remain. A record whose head is not
// whole in the frame, whose length is below the head or which reaches past the frame ends
// the walk: -1 (nothing after it is handed on). Else 0, or fn's first non-zero result.
typedef int (*MsglogRecordFn)(void *user, uint64_t time, int more, const uint8_t *payload, uint32_t length);
int msglog_walk_records(const uint8_t *bytes, size_t n, MsglogRecordFn fn, void *user);

#ifdef __cplusplus
}
#endif
