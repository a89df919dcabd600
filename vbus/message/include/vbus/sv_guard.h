// What a peer on the network may make the server hold or spend, in one place: the limits
// the named requests check before they take something that outlives the request, the
// descriptor reserve, and the check of the expressions a peer sends.
#pragma once

#include "vbus/e_server.h"

#include <regex.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    // File log clients ("vbusdatalog") open at one time.
    E_SV_LOG_CLIENTS_MAX = 16,
    // Connections that stream ("vbusqemserver", "vbusdata", "packetlog", "debug") or hold
    // their connection as streams do ("timeouttest", "pftest", "pftrace", "scheduler",
    // "httpproxy") at one time.
    E_SV_STREAM_CLIENTS_MAX = 32,
    // Entries a client's relation may reach through "clientdb", and the bytes of one tag
    // and its value together.
    E_SV_CLIENTDB_TAGS_MAX = 32,
    E_SV_CLIENTDB_TEXT_MAX = 1024,
    // Descriptors below the select limit that long-lived clients never take, so that the
    // connection of an operator is still accepted.
    E_SV_FD_RESERVE = 16,
    // The longest expression a peer may send, and the largest count of a bounded repeat
    // in it.
    E_SV_PEER_RE_MAX = 256,
    E_SV_PEER_RE_REPEAT_MAX = 32,
    // A connection switched to blocking writes ("pftrace" with "BlockingIO") is closed when
    // one write waits longer than this.
    E_SV_BLOCKING_WRITE_WAIT_MS = 2000,
    // Host name look-ups of "httpproxy" under way at one time.
    E_SV_RESOLVE_MAX = 8
};

// 1 for an expression a peer may not have matched: longer than E_SV_PEER_RE_MAX, with a
// back-reference, with a bounded repeat above E_SV_PEER_RE_REPEAT_MAX or bounded repeats
// and "+" (a count of 2) whose counts multiply past 1024 (the glibc matcher copies a
// repeated part that often).
int e_sv_peer_re_refused(const char *pattern);
// Compiles an expression a peer sent (extended syntax, no sub-matches): REG_BADPAT when
// refused as above, otherwise regcomp's own result; 0 when compiled.
int e_sv_peer_regcomp(regex_t *re, const char *pattern);

// Descriptors the server's slots hold, and the most it may hold (the select limit or the
// process's descriptor limit, whichever is lower).
int e_sv_descriptors_open(e_Server *sv);
int e_sv_descriptors_max(void);
// 1 when taking one more long-lived descriptor would eat into the reserve.
int e_sv_descriptors_short(e_Server *sv);

// 1 for the slots that are the device itself: listeners (the ports, discovery, the wake-up
// pipe), the loop timer and device clients.
int e_sv_is_builtin_client(e_Server *sv, int id);

// Log clients and streaming connections other than `except`.
int e_sv_log_clients(e_Server *sv);
int e_sv_stream_clients(e_Server *sv, int except);

// Closes the oldest connection that has not finished its request line yet (at once, its
// descriptor freed). 1 when one went.
int e_sv_evict_half_open(e_Server *sv);

#ifdef __cplusplus
}
#endif
