// Pieces shared by the server's own sources; not part of its interface.
#pragma once

#include "vbus/e_server.h"

#include <stddef.h>

// Output ring of a slot.
int sv_ring_init(e_sv_OutRing *r, int slots);
void sv_ring_free(e_sv_OutRing *r);
int sv_ring_room(const e_sv_OutRing *r);
// Appends all of the bytes or none; 1 or 0 (a refusal counts as an overflow).
int sv_ring_put(e_sv_OutRing *r, const void *bytes, int length);
// The contiguous free span behind the tail (never reaching the head).
char *sv_ring_tail_span(e_sv_OutRing *r, int *span);
void sv_ring_commit(e_sv_OutRing *r, int length);
// The first contiguous span of queued bytes.
const unsigned char *sv_ring_head_span(const e_sv_OutRing *r, int *span);
void sv_ring_drop(e_sv_OutRing *r, int length);

// Writes to a slot's descriptor without letting a vanished peer raise SIGPIPE.
ssize_t sv_fd_write(const e_Client *c, const void *bytes, size_t length);
ssize_t sv_fd_read(const e_Client *c, void *bytes, size_t length);
void sv_fd_close(e_Client *c);

// Puts the listeners that ran out of descriptors back into the read set: call where a
// descriptor may have come free.
void sv_resume_accepts(e_Server *sv);

// The client id that owns the descriptor, -1 when none does (a map entry left by a slot
// that has since let the descriptor go does not count).
int sv_fd_owner(e_Server *sv, int fd);
// The lowest occupied slot above id (-1 for none; id -1 starts a walk). Walks over the
// clients cost the clients that exist, however many slots the table once had, and a
// walk may delete or add clients on the way.
int sv_live_position(const e_Server *sv, int id);  // first list position holding id or above
inline int sv_next_client(e_Server *sv, int id)
{
    if (!sv)
        return -1;
    // A walk asks for the successor of what it was given last: then the answer is the
    // next entry, without a search.
    int at = sv->live_walk;
    if (id < 0)
        at = 0;
    else if (at >= 0 && at < sv->live_count && sv->live_ids[at] == id)
        at++;
    else
        at = sv_live_position(sv, id + 1);
    sv->live_walk = at;
    return at < sv->live_count ? sv->live_ids[at] : -1;
}

// A handler's budget ran out: the connection closes after its output, and the handler hears
// of it once (state -1). A handler that wants to keep the connection resets the state and
// the deletion level.
void sv_budget_spent(e_Server *sv, int id);

// Formats into buf when it fits, else into a new exact-size block (*heap set); null on a
// formatting error. The length goes to *len.
char *sv_format(char *buf, size_t size, int *len, int *heap, const char *fmt, va_list ap);

// 1 when a URL may go into a request line as it is: not empty, no blanks, line breaks or
// other control bytes (they would change the request it is sent in); else 0.
int sv_url_sendable(const char *url);

// The second half of e_sv_http_get: the new client connecting to one resolved address,
// the GET for path on host sent once connected. Null when no socket or slot.
struct addrinfo;
e_Client *sv_http_get_at(e_Server *sv, const struct addrinfo *ai, const char *host, const char *path);

// An outgoing HTTP GET like e_sv_http_get whose host name is looked up off the main loop.
// 1 when the look-up started; later, on the loop, done is called with the requester and
// the new URL client (null when the look-up failed, the target is this server's own port,
// or no connection could be made), unless the requester has gone meanwhile. The
// requester's `resolving` marks the look-up until then (clearing it drops the result).
// With E_SV_GET_NOT_SELF a URL on this server's own ports is refused. 0 when the URL is
// bad or too many look-ups are under way.
typedef void (*e_sv_http_get_done_fn)(e_Server *sv, int requester, e_Client *url_client);
enum { E_SV_GET_NOT_SELF = 1 };
extern "C" int e_sv_http_get_async(e_Server *sv, int requester, const char *url, e_sv_http_get_done_fn done,
                                   int flags);

// Starts the connections of the data sources named by URL that e_sv_add_source made so
// far; those it makes later start at once. Start-up calls it once it runs as the process
// that stays (after the fork), before the loop.
void sv_start_sources(e_Server *sv);

// The process's server, for the paths that have none at hand (signals, exit).
extern e_Server *sv_the_server;

// Device path of the pid file.
#define SV_PIDFILE "/var/run/veskserver.pid"
#define SV_FATAL_LOG "/tmp/eserver.log"
