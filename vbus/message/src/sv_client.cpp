// The server object and its table of client slots: creation, descriptors and interest,
// the graceful deletion levels and the dump.
#include "sv_internal.h"
#include "vbus/filter.h"

#include "vesk/e_rel.h"
#include "vesk/root.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

// Set nowhere in this file; e_sv_create does not assign it.
e_Server *sv_the_server = nullptr;

// Optional replacement clock; null means the system clock. It is atomic so a clock installed by
// one thread is read whole by another.
static std::atomic<void (*)(struct timeval *)> g_clock{nullptr};

extern "C" void e_sv_set_clock(void (*clock)(struct timeval *tv)) { g_clock.store(clock); }

// Every time reading in this file goes through here, so an installed clock also governs client
// creation times, e_sv_elapsed and the 15-second wait after a half-close in
// e_sv_process_deletions.
extern "C" void e_sv_gettime(struct timeval *tv)
{
    if (auto c = g_clock.load()) {
        c(tv);
        return;
    }
    gettimeofday(tv, nullptr);
}

// Indexed directly by mode value, so entries must stay in the order of the mode values and cover
// every value from 0 through ModeMax.
static const char *const k_mode_names[] = {
    "ModeUndefined", "ModeListener", "ModeClient", "ModeDevice", "ModeTextAVT",
    "ModeAsciiData", "ModeQEMServer", "ModeQEMCallback", "ModeDebug", "ModeMax",
};

extern "C" const char *e_sv_mode_name(int mode)
{
    // ModeMax itself passes this check, which is why the table also ends with a name for it.
    if (mode < 0 || mode > ModeMax)
        return "?";
    return k_mode_names[mode];
}

// ---- output ring ----

int sv_ring_init(e_sv_OutRing *r, int slots)
{
    // A failed allocation leaves size 0, so sv_ring_room reports no room and every later put is
    // refused and counted as an overflow.
    r->buf = static_cast<unsigned char *>(malloc(static_cast<size_t>(slots)));
    r->size = r->buf ? slots : 0;
    r->head = r->count = r->overflow = 0;
    return r->buf != nullptr;
}

void sv_ring_free(e_sv_OutRing *r)
{
    free(r->buf);
    r->buf = nullptr;
    r->size = r->head = r->count = 0;
}

// One byte always stays unused, so a ring of size 8 holding 3 bytes has room for 4, not 5.
int sv_ring_room(const e_sv_OutRing *r) { return r->buf ? r->size - 1 - r->count : 0; }

// All or nothing: a write that does not fit stores no bytes, bumps the overflow counter that
// e_sv_dump_clients prints, and returns 0.
int sv_ring_put(e_sv_OutRing *r, const void *bytes, int length)
{
    if (length < 0 || length > sv_ring_room(r)) {
        r->overflow++;
        return 0;
    }
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    // The copy splits at the buffer end. With size 8, head 6 and count 1, tail is 7; a 3-byte put
    // writes 1 byte at 7 and 2 at 0. Without a wrap the second memcpy copies nothing.
    int tail = (r->head + r->count) % r->size;
    int first = r->size - tail < length ? r->size - tail : length;
    memcpy(r->buf + tail, p, static_cast<size_t>(first));
    memcpy(r->buf, p + first, static_cast<size_t>(length - first));
    r->count += length;
    return 1;
}

// Hands out the free space right after the data as one contiguous block, so a caller can fill it
// in place and then report the bytes with sv_ring_commit.
char *sv_ring_tail_span(e_sv_OutRing *r, int *span)
{
    *span = 0;
    if (!r->buf)
        return nullptr;
    int tail = (r->head + r->count) % r->size;
    // Unwrapped data leaves free space up to the buffer end; wrapped data leaves it only up to
    // head. With size 8, head 0 and count 3, tail is 3 and end 8, but the one-slot rule below
    // trims the span from 5 to 4.
    int end = tail >= r->head && r->count < r->size ? r->size : r->head;
    int n = end - tail;
    // One slot always stays free so that a full ring is told from an empty one.
    if (r->count + n > r->size - 1)
        n = r->size - 1 - r->count;
    *span = n > 0 ? n : 0;
    return reinterpret_cast<char *>(r->buf + tail);
}

// Takes the length on trust: it must not exceed the span last returned by sv_ring_tail_span.
void sv_ring_commit(e_sv_OutRing *r, int length) { r->count += length; }

// Only the bytes up to the buffer end are returned. With size 8, head 6 and count 4 the span is 2;
// after dropping those 2, head is 0 and the other 2 bytes follow.
const unsigned char *sv_ring_head_span(const e_sv_OutRing *r, int *span)
{
    int n = r->size - r->head;
    *span = r->count < n ? r->count : n;
    return r->buf ? r->buf + r->head : nullptr;
}

void sv_ring_drop(e_sv_OutRing *r, int length)
{
    // Dropping more than is stored empties the ring instead of going negative.
    if (length > r->count)
        length = r->count;
    r->count -= length;
    // An emptied ring restarts at 0, so the next sv_ring_tail_span can offer the whole buffer as
    // one block.
    r->head = r->count ? (r->head + length) % r->size : 0;
}

// ---- the server ----

extern "C" e_Server *e_sv_create(void)
{
    // calloc zeroes every field not set below, including live_ids, fd_map and their sizes, which
    // grow on first use.
    e_Server *sv = static_cast<e_Server *>(calloc(1, sizeof(e_Server)));
    if (!sv)
        return nullptr;
    sv->nclients = 16;
    sv->clients = static_cast<e_Client **>(calloc(16, sizeof(e_Client *)));
    // pending holds one bit per client id; pending_bits is how many ids the array covers.
    // e_sv_new_client widens it when a larger id appears.
    sv->pending_bits = 31;
    sv->pending = static_cast<unsigned *>(calloc(1, sizeof(unsigned)));
    if (!sv->clients || !sv->pending) {
        free(sv->clients);
        free(sv->pending);
        free(sv);
        return nullptr;
    }
    // Base time for e_sv_elapsed when no client id is given.
    e_sv_gettime(&sv->start_time);
    sv->default_debug = -1;
    sv->fd_limit = -1;
    FD_ZERO(&sv->read_set);
    FD_ZERO(&sv->write_set);
    FD_ZERO(&sv->except_set);
    pthread_mutex_init(&sv->lock, nullptr);
    pthread_cond_init(&sv->cond, nullptr);
    sv->main_thread = pthread_self();
    sv->loop_timer = -1;
    sv->handoff_fd = -1;
    sv->first_debug = -1;
    sv->edition = 1;
    sv->device_write_wait_ms = E_SV_DEVICE_WRITE_WAIT_MS;
    // Both markers are checked in turn, so if both files exist the later check wins and edition
    // ends as 2.
    if (access(e_path("/Vesk/.is-an-vesk-plus").c_str(), F_OK) == 0)
        sv->edition = 3;
    if (access(e_path("/Vesk/.is-an-vesk-lite").c_str(), F_OK) == 0)
        sv->edition = 2;
    return sv;
}

// Also returns null for a free slot in range, so callers cannot tell a bad id from an empty slot.
extern "C" e_Client *e_sv_client(e_Server *sv, int id)
{
    if (!sv || id < 0 || id >= sv->nclients)
        return nullptr;
    return sv->clients[id];
}

// ---- occupied slots ----

// First position in the ascending list of occupied ids whose id is at least id.
static int live_position(const e_Server *sv, int id)
{
    int lo = 0, hi = sv->live_count;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (sv->live_ids[mid] < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// No duplicate check; callers pass only an id whose slot is empty. If growing fails, the list is
// left as it was.
static bool live_insert(e_Server *sv, int id)
{
    if (sv->live_count == sv->live_capacity) {
        int cap = sv->live_capacity ? sv->live_capacity * 2 : 16;
        auto *p = static_cast<int *>(realloc(sv->live_ids, sizeof(int) * static_cast<size_t>(cap)));
        if (!p)
            return false;
        sv->live_ids = p;
        sv->live_capacity = cap;
    }
    int at = live_position(sv, id);
    // Shifts the entries from the insert position up one place to keep the list ascending.
    memmove(sv->live_ids + at + 1, sv->live_ids + at, sizeof(int) * static_cast<size_t>(sv->live_count - at));
    sv->live_ids[at] = id;
    sv->live_count++;
    return true;
}

static void live_erase(e_Server *sv, int id)
{
    int at = live_position(sv, id);
    // An id that is not listed is ignored.
    if (at >= sv->live_count || sv->live_ids[at] != id)
        return;
    sv->live_count--;
    memmove(sv->live_ids + at, sv->live_ids + at + 1, sizeof(int) * static_cast<size_t>(sv->live_count - at));
    if (sv->live_count == 0) {
        // Nothing left to list; whoever frees the server object need not know of the list.
        free(sv->live_ids);
        sv->live_ids = nullptr;
        sv->live_capacity = 0;
    }
}

int sv_live_position(const e_Server *sv, int id) { return live_position(sv, id); }

// The lowest free id: ids 0 .. k-1 all occupied means the first k list entries are
// exactly those, so the first entry that differs from its position marks the gap.
static int lowest_free_id(const e_Server *sv)
{
    int lo = 0, hi = sv->live_count;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (sv->live_ids[mid] == mid)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// A table that grew for a burst of clients shrinks back, in steps of 16 slots, once
// the slots above the highest occupied one are free. A spare step of 16 stays, so that
// a client coming and going at the edge does not resize the table each time.
static void give_back_slots(e_Server *sv)
{
    int highest = sv->live_count ? sv->live_ids[sv->live_count - 1] : -1;
    // Rounds one past the highest occupied id up to whole steps of 16: highest 20 gives 32. With
    // 64 slots, 64 - 32 is 32 and the table shrinks to 32; with 48 slots the difference is 16 and
    // nothing changes.
    int needed = (highest + 1 + 15) / 16 * 16;
    if (needed < 16)
        needed = 16;
    if (sv->nclients - needed < 32)
        return;
    auto **t = static_cast<e_Client **>(realloc(sv->clients, sizeof(e_Client *) * static_cast<size_t>(needed)));
    if (!t)
        return;  // the larger table keeps working
    sv->clients = t;
    sv->nclients = needed;
}

// fd_map entries can go stale when a client drops or changes its descriptor, so a mapping counts
// only while that client still holds fd. A map saying 7 belongs to a client whose fd is now -1
// yields -1.
int sv_fd_owner(e_Server *sv, int fd)
{
    if (fd < 0 || fd >= sv->fd_map_size)
        return -1;
    int id = sv->fd_map[fd];
    e_Client *c = e_sv_client(sv, id);
    return c && c->fd == fd ? id : -1;
}

extern "C" e_Client *e_sv_new_client(e_Server *sv, int fd)
{
    if (!sv)
        return nullptr;
    // A descriptor already held by a live client is refused rather than given a second slot.
    if (sv_fd_owner(sv, fd) >= 0)
        return nullptr;
    // select() cannot watch a descriptor at or beyond FD_SETSIZE; taking it would write
    // outside the interest sets.
    if (fd >= FD_SETSIZE) {
        e_sv_logf(sv, "%T: descriptor %d is beyond the select limit %d, refused\n", fd, FD_SETSIZE);
        return nullptr;
    }
    // The slot numbered like the descriptor is preferred when free, so ids often equal
    // descriptors. Otherwise the lowest free id is used, and only when the table is full does it
    // grow by 16 below. A negative fd skips the first choice and never enters the select sets.
    int id = -1;
    if (fd >= 0 && fd < sv->nclients && !sv->clients[fd])
        id = fd;
    if (id < 0) {
        int free_id = lowest_free_id(sv);
        if (free_id < sv->nclients)
            id = free_id;
    }
    // The client's own buffers are allocated before any table grows, so each failure below frees
    // only the new client; a table that already grew stays grown and still works.
    e_Client *c = static_cast<e_Client *>(calloc(1, sizeof(e_Client)));
    if (!c)
        return nullptr;
    c->input = static_cast<char *>(malloc(E_SV_INPUT_CAPACITY + 1));
    if (!c->input || !sv_ring_init(&c->out, E_SV_OUTPUT_SLOTS)) {
        free(c->input);
        free(c);
        return nullptr;
    }
    if (id < 0) {
        int grown = sv->nclients + 16;
        auto **t = static_cast<e_Client **>(realloc(sv->clients, sizeof(e_Client *) * static_cast<size_t>(grown)));
        if (!t) {
            sv_ring_free(&c->out);
            free(c->input);
            free(c);
            return nullptr;
        }
        for (int i = sv->nclients; i < grown; i++)
            t[i] = nullptr;
        id = sv->nclients;
        sv->clients = t;
        sv->nclients = grown;
    }
    // One pending-operation bit per client id.
    if (id >= sv->pending_bits) {
        // Widens the bitmap to cover id; for id 40 that is 2 words and 64 bits. Only the words
        // that are new are zeroed, so existing pending bits survive.
        int words = id / 32 + 1;
        auto *p = static_cast<unsigned *>(realloc(sv->pending, sizeof(unsigned) * static_cast<size_t>(words)));
        if (!p) {
            sv_ring_free(&c->out);
            free(c->input);
            free(c);
            return nullptr;
        }
        for (int w = (sv->pending_bits + 31) / 32; w < words; w++)
            p[w] = 0;
        sv->pending = p;
        sv->pending_bits = words * 32;
    }
    if (!live_insert(sv, id)) {
        sv_ring_free(&c->out);
        free(c->input);
        free(c);
        return nullptr;
    }
    c->client_id = id;
    c->fd = fd;
    c->may_shutdown = 1;
    c->board_slot = -1;
    c->mode = ModeClient;
    c->input_capacity = E_SV_INPUT_CAPACITY;
    c->read_limit = E_SV_INPUT_CAPACITY;
    c->input[0] = '\0';
    c->debug = sv->default_debug;
    c->server = sv;
    c->src_id = static_cast<unsigned short>(id);
    // The expmod2 reader overwrites src_iface with the port of each packet it parses.
    c->src_iface = 0xFFFF;
    sv->clients[id] = c;
    if (fd >= 0)
        e_sv_select_flags(sv, id, 17);
    e_sv_gettime(&c->created);
    return c;
}

// Bits 1/2 set/clear read, 4/8 set/clear write, 16/32 set/clear exception. A set is applied before
// its clear, so giving both clears. Each call also maps fd to id and keeps fd_limit at one past
// the highest descriptor, as select needs: fd 9 raises it to at least 10.
extern "C" void e_sv_select_flags(e_Server *sv, int id, int bits)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c || c->fd < 0 || c->fd >= FD_SETSIZE)
        return;
    int fd = c->fd;
    if (fd >= sv->fd_map_size) {
        auto *m = static_cast<int *>(realloc(sv->fd_map, sizeof(int) * static_cast<size_t>(fd + 1)));
        // If the map cannot grow, the interest sets are left unchanged as well.
        if (!m)
            return;
        for (int i = sv->fd_map_size; i <= fd; i++)
            m[i] = -1;
        sv->fd_map = m;
        sv->fd_map_size = fd + 1;
    }
    if (fd + 1 > sv->fd_limit)
        sv->fd_limit = fd + 1;
    sv->fd_map[fd] = id;
    if (bits & 1)
        FD_SET(fd, &sv->read_set);
    if (bits & 2)
        FD_CLR(fd, &sv->read_set);
    if (bits & 4)
        FD_SET(fd, &sv->write_set);
    if (bits & 8)
        FD_CLR(fd, &sv->write_set);
    if (bits & 16)
        FD_SET(fd, &sv->except_set);
    if (bits & 32)
        FD_CLR(fd, &sv->except_set);
}

extern "C" int e_sv_find_client(e_Server *sv, const char *connector)
{
    if (!sv || !connector)
        return -1;
    // Returns the lowest-numbered client whose connector matches, or -1 when none does.
    for (int i = sv_next_client(sv, -1); i >= 0; i = sv_next_client(sv, i)) {
        e_Client *c = sv->clients[i];
        if (c && c->connector && strcmp(c->connector, connector) == 0)
            return i;
    }
    return -1;
}

// Levels only rise here. As e_sv_process_deletions handles them: 1 flushes output first, 2
// half-closes, 3 waits for the peer, and 4 deletes at once. The server flag makes the next pass
// look at the clients.
extern "C" void e_sv_mark_deleting(e_Server *sv, int id, int level)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return;
    if (level > c->deleting)
        c->deleting = level;
    sv->deletions_pending = 1;
}

extern "C" int e_sv_delete_exceptor(e_Server *sv, int id, int)
{
    // Goes straight to level 4, whatever the third argument.
    e_sv_mark_deleting(sv, id, 4);
    return 0;
}

extern "C" void e_sv_close_fd(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return;
    if (c->fd >= 0) {
        // 42 is bits 2, 8 and 32: the descriptor leaves all three select sets.
        e_sv_select_flags(sv, id, 42);
        // The map entry is cleared only while it still names this client, so another client that
        // now holds the same descriptor number keeps its mapping.
        if (c->fd < sv->fd_map_size && sv->fd_map[c->fd] == id)
            sv->fd_map[c->fd] = -1;
        sv_fd_close(c);
        sv_resume_accepts(sv);
    }
    c->fd = -1;
    // Clearing may_shutdown makes a later level-2 pass skip shutdown() and go straight to
    // deletion.
    c->may_shutdown = 0;
}

extern "C" void e_sv_delete_client(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return;
    // Closing first takes the descriptor out of the select sets and the map before the record is
    // freed.
    e_sv_close_fd(sv, id);
    if (c->kind_free)
        c->kind_free(c->kind_record);
    free(c->input);
    sv_ring_free(&c->out);
    c->settings = e_rel_free(c->settings);
    // Sink, data queue, decode chains and request ring belong to the filter layer.
    e_sv_filters_release(sv, c);
    free(c->logname);
    free(c->connector);
    if (c->child_pid > 0)
        e_sv_reap_child(sv, c->child_pid);
    // Clears the pending bit so e_sv_pending_any stops counting this id.
    if (id < sv->pending_bits)
        sv->pending[id / 32] &= ~(1u << (id % 32));
    free(c->name);
    free(c);
    // The slot is emptied and the id unlisted before give_back_slots, which sizes the table from
    // the highest id still listed.
    sv->clients[id] = nullptr;
    live_erase(sv, id);
    give_back_slots(sv);
    if (sv->loop_timer == id)
        sv->loop_timer = -1;
    // Every descriptor of a client is in the map (select_flags puts it there), and the
    // limit is never below one of them: step down past the descriptors nobody holds.
    int limit = sv->fd_limit;
    // With clients on descriptors 3 and 9, deleting the one on 9 steps fd_limit from 10 down to 4.
    while (limit > 0 && sv_fd_owner(sv, limit - 1) < 0)
        limit--;
    sv->fd_limit = limit > 0 ? limit : 0;
    // Each remaining client with a configure callback is then called with a null third argument,
    // since the set of clients has changed.
    for (int i = sv_next_client(sv, -1); i >= 0; i = sv_next_client(sv, i)) {
        e_Client *o = sv->clients[i];
        if (o && o->configure)
            o->configure(sv, i, nullptr);
    }
}

extern "C" void e_sv_process_deletions(e_Server *sv)
{
    if (!sv)
        return;
    // Cleared before the walk and set again at the end only if some client still waits at a level
    // above 0.
    sv->deletions_pending = 0;
    for (int id = sv_next_client(sv, -1); id >= 0; id = sv_next_client(sv, id)) {
        e_Client *c = sv->clients[id];
        if (!c || c->deleting <= 0)
            continue;
        // A client whose handler is active gets one last call in state -2, with the old state
        // saved. The handler may delete the client, which the re-fetch catches. It may also reset
        // deleting to 0, which cancels the deletion and drops all select interest.
        if (c->handler_state != 0 && c->handler) {
            c->prev_handler_state = c->handler_state;
            c->handler_state = -2;
            c->handler(sv, id);
            c = e_sv_client(sv, id);
            if (!c)
                continue;
            if (c->deleting == 0) {
                e_sv_select_flags(sv, id, 42);
                continue;
            }
        }
        // Level 1 drains output first. A failed flush deletes now; a partial one adds write
        // interest and waits for a later pass; once empty the client moves to level 2 in this same
        // pass.
        if (c->deleting == 1) {
            if (c->out.count > 0) {
                if (!e_sv_flush(sv, id))
                    c->deleting = 4;
                else if (c->out.count > 0)
                    e_sv_select_flags(sv, id, 4);
                else
                    c->deleting = 2;
            } else {
                c->deleting = 2;
            }
        }
        if (c->deleting == 2) {
            c->deleting = 4;
            // After a successful half-close, the client waits at level 3 with read interest so the
            // peer's closing can be seen. Without a descriptor, or without may_shutdown, or if
            // shutdown fails, it falls through to deletion at once.
            if (c->fd >= 0 && c->may_shutdown && shutdown(c->fd, SHUT_WR) == 0) {
                struct timeval now;
                e_sv_gettime(&now);
                c->deleting = 3;
                c->shutdown_at = now.tv_sec;
                e_sv_select_flags(sv, id, 1);
            }
        } else if (c->deleting == 3) {
            struct timeval now;
            e_sv_gettime(&now);
            // Gives up after more than 15 seconds: a shutdown at 100 is deleted at 116 but not at
            // 115.
            if (now.tv_sec - c->shutdown_at > 15)
                c->deleting = 4;
        }
        if (c->deleting == 4) {
            e_sv_delete_client(sv, id);
            // Tells the filter layer that a client it may have routed to is gone.
            sv->filters_changed = 1;
        }
    }
    for (int id = sv_next_client(sv, -1); id >= 0; id = sv_next_client(sv, id))
        if (sv->clients[id]->deleting > 0)
            sv->deletions_pending = 1;
}

extern "C" void e_sv_set_interface(e_Server *sv, int id, const char *name, int code)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c || !name)
        return;
    char key[160];
    // Settings key "Interface:<name>" with the code stored as decimal text; snprintf truncates a
    // name that would overflow the 160-byte key.
    snprintf(key, sizeof key, "Interface:%s", name);
    if (!c->settings)
        c->settings = e_rel_new(0, 0);
    if (c->settings)
        c->settings = e_rel_set_valuef(c->settings, key, "%d", code);
}

extern "C" void e_sv_pending_set(e_Server *sv, int id)
{
    // Only a live client can be marked, while clearing accepts any id the bitmap covers.
    if (e_sv_client(sv, id) && id < sv->pending_bits)
        sv->pending[id / 32] |= 1u << (id % 32);
}

extern "C" void e_sv_pending_clear(e_Server *sv, int id)
{
    if (sv && id >= 0 && id < sv->pending_bits)
        sv->pending[id / 32] &= ~(1u << (id % 32));
}

extern "C" int e_sv_pending_any(e_Server *sv)
{
    for (int w = 0; sv && w < (sv->pending_bits + 31) / 32; w++)
        if (sv->pending[w])
            return 1;
    return 0;
}

extern "C" double e_sv_elapsed(e_Server *sv, int id)
{
    if (!sv)
        return 0;
    struct timeval now, from = sv->start_time;
    e_sv_gettime(&now);
    if (id >= 0) {
        e_Client *c = e_sv_client(sv, id);
        if (!c)
            return 0;
        from = c->created;
    }
    // The microsecond difference may be negative: from 10.900000 to 12.100000 gives 2 - 0.8 = 1.2
    // seconds.
    return static_cast<double>(now.tv_sec - from.tv_sec) + (now.tv_usec - from.tv_usec) / 1e6;
}

extern "C" void e_sv_dump_clients(e_Server *sv, FILE *out)
{
    if (!sv || !out)
        return;
    // Walks the whole table by id rather than the occupied list, skipping empty slots.
    for (int id = 0; id < sv->nclients; id++) {
        e_Client *c = sv->clients[id];
        if (!c)
            continue;
        fprintf(out, "Client: %d (0x%lx)\n", id, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(c)));
        fprintf(out, "  client_id: %d\n", c->client_id);
        fprintf(out, "  fd: %d\n", c->fd);
        fprintf(out, "  logname: %s\n", c->logname ? c->logname : "");
        fprintf(out, "  connector: %s\n", c->connector ? c->connector : "");
        fprintf(out, "  mode: %d (%s)\n", c->mode, e_sv_mode_name(c->mode));
        fprintf(out, "  tickbase: %ld\n", c->tick_base);
        fprintf(out, "  do_flush: %d\n", c->do_flush);
        fprintf(out, "  flags: 0x%x\n", static_cast<unsigned>(c->flags));
        fprintf(out, "  elapsed time: %g sec\n", e_sv_elapsed(sv, id));
        fprintf(out, "  ring_count(outbuf): %d\n", c->out.count);
        fprintf(out, "  ring_overflow(outbuf): %d\n", c->out.overflow);
        fprintf(out, "  sink: 0x%lx\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(c->sink)));
        fprintf(out, "  q: 0x%lx\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(c->queue)));
        fprintf(out, "  debug: %d\n", c->debug);
        fprintf(out, "  deleting: %d\n", c->deleting);
        fprintf(out, "  esv: 0x%lx\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(c->server)));
        fprintf(out, "  child_pid: %d\n", static_cast<int>(c->child_pid));
        fprintf(out, "\n");
    }
}

extern "C" int e_sv_protocol_number(const char *name)
{
    if (!name)
        return -1;
    // The IP protocol numbers for TCP and UDP; any other name gives -1.
    if (strcmp(name, "tcp") == 0)
        return 6;
    if (strcmp(name, "udp") == 0)
        return 17;
    return -1;
}

extern "C" void e_sv_reap_child(e_Server *, pid_t pid)
{
    int status;
    // Never blocks: a child that is still running is not waited for, and only an interrupted call
    // is retried.
    while (waitpid(pid, &status, WNOHANG) < 0 && errno == EINTR) {
    }
}

// ---- hooks ----

extern "C" void e_sv_hook_add(e_Server *, e_Hook **head, e_sv_hook_fn fn, void *arg, int owned)
{
    if (!head)
        return;
    e_Hook *h = static_cast<e_Hook *>(calloc(1, sizeof(e_Hook)));
    if (!h)
        return;
    h->fn = fn;
    h->arg = arg;
    h->owned = owned;
    h->next = *head;
    *head = h;
}

static bool hooks_run(e_Server *sv, e_Hook **head, void *event, bool once)
{
    bool cancelled = false;
    for (e_Hook *h = *head; h; h = h->next) {
        e_sv_hook_fn fn = h->fn;
        if (!fn)
            continue;
        // busy marks a hook as running, so e_sv_hook_remove called from inside its own callback
        // only disables it instead of freeing it under the caller.
        h->busy++;
        int r = fn(sv, h->arg, event);
        h->busy--;
        // A hook that returns nonzero, or that was disabled during its own call, or any hook in a
        // once-only run is disabled. The result tells whether any was, so callers know to sweep.
        if (r != 0 || !h->fn || once) {
            h->fn = nullptr;
            cancelled = true;
        }
    }
    return cancelled;
}

extern "C" void e_sv_hooks_call(e_Server *sv, e_Hook **head, void *event)
{
    // Disabled hooks are unlinked only after the whole walk, so no node is freed while the loop
    // still uses it.
    if (head && hooks_run(sv, head, event, false))
        e_sv_hook_remove(sv, head, nullptr, nullptr);
}

extern "C" void e_sv_hooks_call_once(e_Server *sv, e_Hook **head, void *event)
{
    if (!head)
        return;
    // Every hook runs, then the whole list is dropped.
    hooks_run(sv, head, event, true);
    e_sv_hooks_clear(sv, head);
}

extern "C" void e_sv_hooks_clear(e_Server *sv, e_Hook **head)
{
    if (!head)
        return;
    // Disabling every hook first makes the remove pass match all of them; hooks still running stay
    // linked until a later remove.
    for (e_Hook *h = *head; h; h = h->next)
        h->fn = nullptr;
    e_sv_hook_remove(sv, head, nullptr, nullptr);
}

extern "C" void e_sv_hook_remove(e_Server *, e_Hook **head, e_sv_hook_fn fn, void *arg)
{
    if (!head)
        return;
    for (e_Hook **pp = head; *pp;) {
        e_Hook *h = *pp;
        // A hook matches when it is already disabled, or when both fn and arg are equal. With a
        // null fn only disabled hooks go.
        bool match = !h->fn || (fn && h->fn == fn && h->arg == arg);
        if (!match) {
            pp = &h->next;
            continue;
        }
        h->fn = nullptr;
        // A running hook is disabled but left in place; a later remove call frees it.
        if (h->busy > 0) {
            pp = &h->next;
            continue;
        }
        *pp = h->next;
        if (h->owned)
            (h->free_fn ? h->free_fn : free)(h->arg);
        free(h);
    }
}
