// Message records and the bus message devices.
#include "modules/busmsg.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "applcatn/node.h"
#include "applcatn/prof.h"
#include "applcatn/slots.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "modules/setups.h"
#include "vbus/filter.h"
#include "vesk/e_rel.h"
#include "vesk/e_sample.h"
#include "vesk/e_report.h"

// Gathers the messages that a bus server client decodes from a named connector into a growing
// buffer of records, each with a length and a time stamp, and publishes that buffer as one byte
// frame per poll. setup_XDVBUSMSG reads the profile, checks the output node and installs the slot
// callbacks. bm_start creates a server client, configures it from the setup texts and points its
// filters at handler, which finds the device through the client's kind_record. busmsg_take_message
// tracks time and wraps, drops repeated packets and appends records. bm_poll hands the buffer
// over, and bm_free detaches the device from the client before freeing it.
struct BusMsgDevice {
    // Points at the record itself while it is live; release sets it to null, so poll, start and
    // take_message refuse a record that was freed or never set up.
    BusMsgDevice *self;
    DataNode *node;
    // Sequence number given to each published frame, incremented once per frame.
    uint32_t sequence;
    int client;             // own server client, -1 until started
    // The four setup texts are copies that the device owns, taken from the profile; a missing key
    // becomes an empty string, and release frees them.
    char *connector;
    char *interface;
    char *baud;
    char *channel;
    // Set only for a CatP_ connector on the CATECM interface; ascii can only be set together with
    // it.
    int catecm;
    int ascii;
    uint8_t *buffer;        // records gathered since the last poll
    size_t length;
    size_t capacity;
    // Low 32 bits of the message time in ticks since the client's tick_base; when a new value is
    // below the old one, wraps is incremented, and wraps is written into the record head as the
    // high word.
    uint32_t last_time;
    uint32_t wraps;
    // packets_decoded of the source client at the last message taken, used to drop a packet that
    // is delivered a second time.
    int last_message;
    uint32_t start_offset;  // ticks before time zero still to skip
};

namespace {

// Ensures room for 'more' bytes past length by doubling the capacity, starting from 4096 when
// nothing is allocated yet. For example, with capacity 0, length 0 and 5000 bytes needed, 4096 is
// too small and 8192 is allocated. Returns false instead of overflowing the doubling or when
// realloc fails; the old buffer is kept in both cases.
bool grow(BusMsgDevice *d, size_t more)
{
    if (more <= d->capacity - d->length)
        return true;
    size_t want = d->capacity ? d->capacity : 4096;
    while (want - d->length < more) {
        if (want > SIZE_MAX / 2)
            return false;
        want *= 2;
    }
    auto *p = static_cast<uint8_t *>(realloc(d->buffer, want));
    if (!p)
        return false;
    d->buffer = p;
    d->capacity = want;
    return true;
}

// Appends a message as records of at most MSGREC_MAX_PAYLOAD bytes, all with the time of
// the message; the last record carries bit 15 only when the message goes on.
bool append_records(BusMsgDevice *d, const uint8_t *payload, size_t n, int continued)
{
    // Reserves the whole message first, so the loop below never needs to grow the buffer or stop
    // halfway. For n = 2×MSGREC_MAX_PAYLOAD + 1 it writes three records: the first two have the
    // continue bit, and the third has it only if 'continued' is set. When n is 0, nothing is
    // written.
    if (!grow(d, msgrec_bytes_for(n, MSGREC_MAX_PAYLOAD)))
        return false;
    size_t done = 0;
    while (done < n) {
        const size_t max = MSGREC_MAX_PAYLOAD;
        const size_t part = n - done < max ? n - done : max;
        const bool more = done + part < n;
        uint8_t *rec = d->buffer + d->length;
        msgrec_put_head(rec, static_cast<uint32_t>(part), more || continued, d->wraps, d->last_time);
        memcpy(rec + MSGREC_HEAD, payload + done, part);
        d->length += MSGREC_HEAD + part;
        done += part;
    }
    return true;
}

// Only ever clears *ok, so the caller starts with true and can chain several keys, then check
// once.
char *dup_key(Profile *p, const char *key, bool *ok)
{
    const char *v = prof_get(p, key);
    char *copy = strdup(v ? v : "");
    if (!copy)
        *ok = false;
    return copy;
}

void release(BusMsgDevice *d)
{
    if (!d)
        return;
    free(d->connector);
    free(d->interface);
    free(d->baud);
    free(d->channel);
    free(d->buffer);
    // Clearing self makes a stale pointer to this block fail the self checks.
    d->self = nullptr;
    free(d);
}

// The first 'limit' bytes of a setup text, percent-encoded so that nothing in it can
// change the structure of the query it goes into.
std::string query_text(const char *text, size_t limit)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The limit counts input bytes, not output bytes. For example, "a b" becomes "a%20b", five
    // characters from three.
    for (size_t i = 0; text[i] && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '.';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The decoder of the own client's filters: the device hangs on the client that owns the
// filter, and the filter's bit position is the head before the payload.
int handler(e_Server *sv, int src_id, e_SourceRef *, int owner_id, e_Filter *f, unsigned char *packet, int length)
{
    e_Client *own = e_sv_client(sv, owner_id);
    e_Client *src = e_sv_client(sv, src_id);
    if (!own || !src || !f)
        return 1;
    return busmsg_take_message(static_cast<BusMsgDevice *>(own->kind_record), src, own, f->bit_pos, packet, length);
}

// All changes to the server happen under the legacy lock; each early return after locking unlocks
// first.
void bm_start(void *state)
{
    auto *d = static_cast<BusMsgDevice *>(state);
    if (!d || d->self != d) {
        e_report(300, BUSMSG_SOURCE, ERR_Internal);
        return;
    }
    e_Server *sv = sys_server();
    if (!sv) {
        e_report(305, BUSMSG_SOURCE, ERR_BadRequest);
        return;
    }
    e_sv_legacy_lock(sv);
    e_Client *own = e_sv_new_client(sv, -1);
    // The source client is looked up by the connector name, and the message counter is read from
    // it later.
    const int source = e_sv_find_client(sv, d->connector);
    if (!own || source < 0) {
        // The half-made own client is marked for deletion, and d->client stays -1, so bm_free will
        // not delete it a second time.
        if (own)
            e_sv_mark_deleting(sv, own->client_id, 4);
        e_sv_legacy_unlock(sv);
        sys_logf(0, "Bus message device: no client for connector \"%s\"", d->connector);
        e_report(315, BUSMSG_SOURCE, ERR_BadRequest);
        return;
    }
    own->kind_record = d;
    // Drops any records from an earlier run, so the first frame holds only messages from this
    // start.
    d->length = 0;
    const std::string q = "connector=" + query_text(d->connector, 32) + "&interface=" + query_text(d->interface, 32) +
                          "&baudrate=" + query_text(d->baud, 32) + "&chan=" + query_text(d->channel, 32) +
                          "&ChannelFile=&ExtraFilters=0&description=VBUSMSG&AVTDefaultConfig=1";
    e_Relation *rel = e_rel_decode_query_string(q.c_str(), static_cast<int>(q.size()));
    if (rel)
        e_sv_reconfigure(sv, own->client_id, rel);
    e_rel_free(rel);
    // If no filter receives handler, no message would ever arrive, so the device refuses to start
    // instead of recording nothing.
    if (busmsg_attach_filters(sv, own->client_id) <= 0) {
        // The client is unhooked from the device before deletion, so a packet decoded in the
        // meantime reaches take_message with a null device and is ignored.
        own->kind_record = nullptr;
        e_sv_mark_deleting(sv, own->client_id, 4);
        e_sv_legacy_unlock(sv);
        sys_logf(0, "Bus message device: no filters on connector \"%s\"", d->connector);
        e_report(335, BUSMSG_SOURCE, ERR_BadRequest);
        return;
    }
    e_Client *src = e_sv_client(sv, source);
    // Starts one below the source's current count, so a packet carrying the current count is not
    // taken for a repeat.
    d->last_message = src ? src->packets_decoded - 1 : -1;
    d->client = own->client_id;
    d->last_time = 0;
    d->wraps = 0;
    e_sv_legacy_unlock(sv);
}

// Returns 1 only when a frame was published. When frame_wrap fails, the records stay in the buffer
// and go out with the next poll.
int bm_poll(void *state)
{
    auto *d = static_cast<BusMsgDevice *>(state);
    if (!d || d->self != d) {
        e_report(360, BUSMSG_SOURCE, ERR_Internal);
        return 0;
    }
    if (d->length == 0)
        return 0;
    DataFrame *f = frame_wrap(d->buffer, static_cast<uint32_t>(d->length));
    if (!f)
        return 0;
    f->count = static_cast<uint32_t>(d->length);
    f->sequence = d->sequence++;
    // The frame now owns the buffer. Resetting capacity too makes the next grow allocate a fresh
    // block instead of reallocating the one handed over.
    d->buffer = nullptr;
    d->length = d->capacity = 0;
    frame_publish(d->node, f);
    return 1;
}

void bm_stop(void *) {}

void bm_free(void *state)
{
    auto *d = static_cast<BusMsgDevice *>(state);
    if (!d)
        return;
    if (d->client >= 0) {
        if (e_Server *sv = sys_server()) {
            e_sv_legacy_lock(sv);
            // The device pointer is cleared before the client is marked for deletion, so the
            // handler cannot reach the device once release has freed it.
            if (e_Client *own = e_sv_client(sv, d->client))
                own->kind_record = nullptr;
            e_sv_mark_deleting(sv, d->client, 4);
            e_sv_legacy_unlock(sv);
        }
    }
    release(d);
}

} // namespace

extern "C" {

void msgrec_put_head(uint8_t *out, uint32_t payload, int continues, uint32_t time_high, uint32_t time_low)
{
    // The 16-bit length field counts the head as well as the payload, little-endian. The four time
    // bytes of each word follow in the same order: the high word at offsets 2 to 5 and the low
    // word at 6 to 9.
    uint16_t len = static_cast<uint16_t>(payload + MSGREC_HEAD);
    if (continues)
        len = static_cast<uint16_t>(len | MSGREC_CONTINUES);
    out[0] = static_cast<uint8_t>(len);
    out[1] = static_cast<uint8_t>(len >> 8);
    for (int i = 0; i < 4; ++i) {
        out[2 + i] = static_cast<uint8_t>(time_high >> (8 * i));
        out[6 + i] = static_cast<uint8_t>(time_low >> (8 * i));
    }
}

uint32_t msgrec_get_head(const uint8_t *in, size_t available, int *continues, uint32_t *time_high,
                         uint32_t *time_low)
{
    // Returns 0 for a head that is cut short, or whose length is below a bare head or runs past
    // the available bytes. The output pointers are optional and are written only on success.
    if (!in || available < MSGREC_HEAD)
        return 0;
    const uint16_t word = static_cast<uint16_t>(in[0] | (in[1] << 8));
    const uint32_t len = word & 0x7FFFu;
    if (len < MSGREC_HEAD || len > available)
        return 0;
    uint32_t hi = 0, lo = 0;
    for (int i = 0; i < 4; ++i) {
        hi |= static_cast<uint32_t>(in[2 + i]) << (8 * i);
        lo |= static_cast<uint32_t>(in[6 + i]) << (8 * i);
    }
    if (continues)
        *continues = (word & MSGREC_CONTINUES) != 0;
    if (time_high)
        *time_high = hi;
    if (time_low)
        *time_low = lo;
    return len;
}

size_t msgrec_bytes_for(size_t payload, size_t max_payload)
{
    if (max_payload == 0)
        return 0;
    // The number of records is the payload divided by max_payload, rounded up. For a payload of
    // 2×max+1 that gives three records, so the payload plus three heads.
    const size_t records = payload / max_payload + (payload % max_payload ? 1 : 0);
    return payload + records * MSGREC_HEAD;
}

int busmsg_take_message(BusMsgDevice *dev, e_Client *src, e_Client *own, int head_bits, const uint8_t *bytes,
                        int length)
{
    if (!dev || dev->self != dev || !src || !own || !bytes || length <= 0)
        return 1;
    // Time is measured from the own client's tick_base. While start_offset is non-zero, messages
    // before it are dropped; the first message at or after it moves tick_base forward by the
    // offset, which makes that moment time zero, and is then taken.
    long long time = static_cast<long long>(src->time_stamp) - own->tick_base;
    if (dev->start_offset) {
        if (time < static_cast<long long>(dev->start_offset))
            return 1;
        own->tick_base += dev->start_offset;
        time -= dev->start_offset;
        dev->start_offset = 0;
    }
    const auto t = static_cast<uint32_t>(time);
    if (t < dev->last_time)
        ++dev->wraps;
    dev->last_time = t;
    // For CATECM links the message goes on when byte 9 of the raw packet, counted before the head
    // is skipped, has bit 7 clear.
    int continued = dev->catecm && length > 9 && !(bytes[9] & 0x80) ? 1 : 0;
    // The filter's bit position, in whole bytes, is skipped as the head. A packet with nothing
    // past the head is ignored.
    const int skip = head_bits > 0 ? head_bits / 8 : 0;
    if (length <= skip)
        return 1;
    const uint8_t *payload = bytes + skip;
    size_t n = static_cast<size_t>(length - skip);
    // In ASCII mode a trailing carriage return ends the message and is dropped. Without one, the
    // message is marked as going on; any non-zero value of continued sets the continue bit. A lone
    // carriage return leaves n at 0, so no record is written.
    if (dev->ascii) {
        if (payload[n - 1] == '\r')
            --n;
        else
            continued = continued ? 2 : 1;
    }
    if (src->packets_decoded == dev->last_message)
        return 1;
    dev->last_message = src->packets_decoded;
    // A failed append drops this message and reports it; records already gathered stay in the
    // buffer.
    if (!append_records(dev, payload, n, continued))
        e_report(460, BUSMSG_SOURCE, ERR_Memory);
    return 1;
}

int busmsg_attach_filters(e_Server *sv, int own_id)
{
    e_Client *own = sv ? e_sv_client(sv, own_id) : nullptr;
    // Returns 0 when there is no client or no sink; bm_start treats that as having no filters.
    if (!own || !own->sink)
        return 0;
    for (int i = 0; i < own->sink->filter_count; ++i)
        own->sink->filter[i].decoder = handler;
    return own->sink->filter_count;
}

const uint8_t *busmsg_buffer(const BusMsgDevice *dev, size_t *length)
{
    if (length)
        *length = dev ? dev->length : 0;
    // The pointer is only valid until the next append or poll, which may move the buffer or hand
    // it to a frame.
    return dev ? dev->buffer : nullptr;
}

void setup_XDVBUSMSG(void *vslot, Profile *profile)
{
    auto *slot = static_cast<DeviceSlot *>(vslot);
    if (!slot || !profile) {
        e_report(100, BUSMSG_SOURCE, ERR_BadRequest);
        return;
    }
    auto *d = static_cast<BusMsgDevice *>(calloc(1, sizeof(BusMsgDevice)));
    if (!d) {
        e_report(105, BUSMSG_SOURCE, ERR_Memory);
        return;
    }
    // client starts at -1, so bm_free deletes a server client only after bm_start has succeeded.
    d->self = d;
    d->client = -1;
    bool ok = true;
    d->connector = dup_key(profile, "Connector", &ok);
    d->interface = dup_key(profile, "HardInterface", &ok);
    d->baud = dup_key(profile, "BaudRate", &ok);
    d->channel = dup_key(profile, "Channel", &ok);
    // free(NULL) does nothing, so release can run on a record whose copies failed partway.
    if (!ok) {
        release(d);
        e_report(115, BUSMSG_SOURCE, ERR_Memory);
        return;
    }
    // The engine side of a CAT ECM link is read through its PCM client.
    if (strncmp(d->connector, "CatE_", 5) == 0)
        d->connector[3] = 'P';
    if (strncmp(d->connector, "CatP_", 5) == 0 && strcmp(d->interface, "CATECM") == 0) {
        d->catecm = 1;
        const char *mt = prof_get(profile, "MsgType");
        d->ascii = mt && strcmp(mt, "ASCII") == 0;
    }
    const char *type_text = prof_get(profile, "odtype.0");
    const char *node_text = prof_get(profile, "onode.0");
    char *end1 = nullptr, *end2 = nullptr;
    const long type = type_text ? strtol(type_text, &end1, 10) : -1;
    const long number = node_text ? strtol(node_text, &end2, 10) : -1;
    // Message frames are bytes; another type would make the node read past them.
    if (!type_text || *end1 || type != E_SAMPLE_UINT8 || !node_text || *end2 || number < 0) {
        sys_logf(0, "Bus message device: output \"%s\" of type \"%s\"", node_text ? node_text : "(none)",
                 type_text ? type_text : "(none)");
        release(d);
        e_report(135, BUSMSG_SOURCE, ERR_BadRequest);
        return;
    }
    d->node = node_get(number, static_cast<uint32_t>(type));
    if (!d->node) {
        release(d);
        return;
    }
    prof_copy_keys(d->node->profile, profile, 8055);
    d->node->scale = 1.0f;
    d->node->offset = 0.0f;
    // The ticks that pass before time zero; busmsg_take_message drops messages until they have
    // passed.
    d->start_offset = sys_clocks_before_zero();
    // The slot gets its state and callbacks only here, so any earlier refusal leaves the slot
    // untouched.
    slot->state = d;
    slot->start = bm_start;
    slot->poll = bm_poll;
    slot->stop = bm_stop;
    slot->free = bm_free;
}

} // extern "C"
