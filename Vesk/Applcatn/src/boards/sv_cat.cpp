// The CAT data link client. Its data packets reach the filters through the channel's own
// decode; this client only fixes the filters' match bytes, gathers the link settings from
// them and starts the links that are in use.
#include "applcatn/sv_cat.h"

#include "vbus/filter.h"
#include "vbus/sv_expmod2.h"
#include "vesk/e_rel.h"

#include <stdlib.h>
#include <string.h>

namespace {

// These values are stored in f->source.interface and choose which match pattern adopt() writes.
enum { kPcm = 0, kEcm = 1 };

// The client's state rides on the expansion channel's kind record.
void free_cat(void *p) { free(p); }

// Returns dflt when r is null or the key gives no integer. For example, a filter with no "chan"
// gives -1.
int rel_int_or(const e_Relation *r, const char *key, int dflt)
{
    int v;
    return r && e_rel_int_value(r, key, &v) ? v : dflt;
}

// Both new buffers are allocated and filled before the old ones are freed, so a failed allocation
// leaves the filter's match unchanged. The match always starts at offset 0.
bool set_match(e_Filter *f, const unsigned char *mask, const unsigned char *value, int n)
{
    auto *m = static_cast<unsigned char *>(malloc(static_cast<size_t>(n)));
    auto *v = static_cast<unsigned char *>(malloc(static_cast<size_t>(n)));
    if (!m || !v) {
        free(m);
        free(v);
        return false;
    }
    memcpy(m, mask, static_cast<size_t>(n));
    memcpy(v, value, static_cast<size_t>(n));
    free(f->mask);
    free(f->value);
    f->mask = m;
    f->value = v;
    f->filter_len = n;
    f->filter_offset = 0;
    return true;
}

// PCM gets a 4-byte pattern and moves bit_pos 16 bits further. ECM gets a 10-byte pattern and sets
// bit_pos outright: 88 for 8-bit fields, otherwise 80. Byte 8 of the ECM pattern is used only when
// the filter's db gives a chan; for chan 3, mask[8] is 0xFF and value[8] is 3.
bool adopt(e_Filter *f, int kind)
{
    if (kind == kPcm) {
        static const unsigned char mask[4] = {0x00, 0x00, 0xFF, 0xFF}, value[4] = {0, 0, 0, 0};
        if (!set_match(f, mask, value, 4))
            return false;
        // This shift is relative, so it must run once per filter. The scan calls adopt() only
        // while initialized is 0, and it sets initialized right after a success.
        f->bit_pos += 16;
        return true;
    }
    int chan = rel_int_or(f->db, "chan", -1);
    unsigned char mask[10] = {0x00, 0x00, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
    unsigned char value[10] = {0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0};
    if (chan != -1) {
        mask[8] = 0xFF;
        value[8] = static_cast<unsigned char>(chan);
    }
    if (!set_match(f, mask, value, 10))
        return false;
    f->bit_pos = f->bit_len == 8 ? 88 : 80;
    return true;
}

// Turns off both links and zeroes the timestamp counter. The reconfigure step then restarts only
// the links that are in use.
void stop_links(e_Server *sv, int id)
{
    sv_expmod2_send_command(sv, id, EXPMOD2_DETACHED, "SET LUN=CAT_PCM RUN=OFF");
    sv_expmod2_send_command(sv, id, EXPMOD2_DETACHED, "SET LUN=CAT_ECM RUN=OFF");
    sv_expmod2_send_command(sv, id, EXPMOD2_DETACHED, "SET TIMESTAMP_COUNTER=0");
}

} // namespace

// The state is recognised by kind_data_free being free_cat. A channel holding another kind's data
// therefore gives null.
extern "C" sv_cat_state *sv_cat_state_of(e_Server *sv, int id)
{
    e_Expmod2Channel *ch = sv_expmod2_channel(sv, id);
    return ch && ch->kind_data_free == free_cat ? static_cast<sv_cat_state *>(ch->kind_data) : nullptr;
}

// The state starts zeroed by calloc. The configure and reconfigured hooks are installed only after
// the state is attached.
extern "C" int sv_cat_setup(e_Server *sv, int id)
{
    if (!sv_expmod2_setup(sv, id))
        return 0;
    e_Expmod2Channel *ch = sv_expmod2_channel(sv, id);
    auto *st = static_cast<sv_cat_state *>(calloc(1, sizeof(sv_cat_state)));
    if (!ch || !st) {
        free(st);
        return 0;
    }
    ch->kind_data = st;
    ch->kind_data_free = free_cat;
    e_Client *c = e_sv_client(sv, id);
    c->configure = sv_cat_configure;
    c->reconfigured = sv_cat_reconfigured;
    return 1;
}

// Walks every filter of every client's sink. The result is the number of matching filters still
// uninitialized. When nothing matches but the client had bound channels, the result is minus the
// old count, so lost channels also read as non-zero. With update 0 it only counts and changes
// nothing but connector names and interface tags.
extern "C" int sv_cat_scan_filters(e_Server *sv, int id, int update)
{
    e_Client *me = e_sv_client(sv, id);
    sv_cat_state *st = sv_cat_state_of(sv, id);
    if (!me || !st)
        return 0;
    int count = 0, fresh = 0;
    for (int k = 0; k < sv->nclients; k++) {
        e_Client *o = sv->clients[k];
        if (!o || !o->sink)
            continue;
        for (int i = 0; i < o->sink->filter_count; i++) {
            e_Filter *f = &o->sink->filter[i];
            // Rewrites the connector in place: index 3 turns "CatE_1" into "CatP_1". The filter is
            // then bound to the client found under that name.
            if (f->connector && strncmp(f->connector, "CatE_", 5) == 0) {
                f->connector[3] = 'P';
                int to = e_sv_find_client(sv, f->connector);
                if (to >= 0)
                    f->source.connector = static_cast<uint16_t>(to);
            }
            if (f->source.connector != id || !f->interface)
                continue;
            int kind;
            if (strcmp(f->interface, "CATPCM") == 0)
                kind = kPcm;
            else if (strcmp(f->interface, "CATECM") == 0)
                kind = kEcm;
            else
                continue;
            f->source.interface = static_cast<uint16_t>(kind);
            // Filters without match bytes are tagged with their kind but are not counted.
            if (f->filter_len < 1 || !f->mask)
                continue;
            count++;
            bool is_new = f->initialized == 0;
            fresh += is_new;
            if (!update)
                continue;
            if (kind == kEcm) {
                st->ecm_in_use = 1;
            } else {
                st->pcm_in_use = 1;
                // Input type and word length come from the last PCM filter scanned. Frame size
                // keeps the largest value seen.
                st->pcm_input_type = rel_int_or(f->db, "inputtype", 0);
                st->pcm_word_length = rel_int_or(f->db, "wordlentype", 0);
                int size = rel_int_or(f->db, "framesize", 0);
                if (size > st->pcm_frame_size)
                    st->pcm_frame_size = size;
            }
            // initialized is set only when adopt() succeeds, so a failed allocation leaves the
            // filter fresh for the next scan.
            if (is_new && adopt(f, kind)) {
                f->initialized = 1;
                sv->filters_changed = 1;
            }
        }
    }
    int result = fresh;
    if (fresh == 0 && count == 0 && me->bound_channels > 0)
        result = -me->bound_channels;
    if (update)
        me->bound_channels = count;
    return result;
}

// Only "CatP_" clients are configured. A dry scan result of 0 means no new filters and none lost,
// so nothing is done. The state is zeroed before the update scan, so the in-use flags and frame
// size are rebuilt only from current filters. SampleClock is 8192 only for exactly 8192; any other
// or missing value gives 10000.
extern "C" int sv_cat_configure(e_Server *sv, int id, e_Relation *settings)
{
    e_Client *c = e_sv_client(sv, id);
    sv_cat_state *st = sv_cat_state_of(sv, id);
    if (!c || !st || !c->name || strncmp(c->name, "CatP_", 5) != 0)
        return 0;
    if (sv_cat_scan_filters(sv, id, 0) == 0)
        return 0;
    memset(st, 0, sizeof *st);
    sv_cat_scan_filters(sv, id, 1);
    c->sample_clock = rel_int_or(settings, "SampleClock", 0) == 8192 ? 8192.0f : 10000.0f;
    stop_links(sv, id);
    return 1;
}

// Stops everything first, then brings up only the links in use: ECM on port 1 and PCM on port 0.
// Each link is reset ON then OFF before RUN=ON.
extern "C" int sv_cat_reconfigured(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    sv_cat_state *st = sv_cat_state_of(sv, id);
    if (!c || !st)
        return 0;
    stop_links(sv, id);
    c->time_stamp = 0;
    c->kind_counter = 0;
    const unsigned d = EXPMOD2_DETACHED;
    if (st->ecm_in_use) {
        sv_expmod2_send_commandf(sv, id, d, "SET LUN=CAT_ECM RUN_PORT=%d", 1);
        sv_expmod2_send_command(sv, id, d, "SET LUN=CAT_ECM RESET=ON");
        sv_expmod2_send_command(sv, id, d, "SET LUN=CAT_ECM RESET=OFF");
        sv_expmod2_send_command(sv, id, d, "SET HEARTBEAT_INTERVAL=1000");
        sv_expmod2_send_command(sv, id, d, "SET LUN=CAT_ECM RUN=ON");
    }
    if (st->pcm_in_use) {
        sv_expmod2_send_commandf(sv, id, d, "SET LUN=CAT_PCM RUN_PORT=%d", 0);
        sv_expmod2_send_commandf(sv, id, d, "SET LUN=CAT_PCM FRAME_SIZE=%d", st->pcm_frame_size);
        sv_expmod2_send_commandf(sv, id, d, "SET LUN=CAT_PCM WORD_LENGTH=%s", st->pcm_word_length ? "FIXED" : "VARIABLE");
        sv_expmod2_send_commandf(sv, id, d, "SET LUN=CAT_PCM INPUT_TYPE=%s", st->pcm_input_type ? "RS422" : "TTL");
        sv_expmod2_send_command(sv, id, d, "SET LUN=CAT_PCM RESET=ON");
        sv_expmod2_send_command(sv, id, d, "SET LUN=CAT_PCM RESET=OFF");
        sv_expmod2_send_command(sv, id, d, "SET HEARTBEAT_INTERVAL=1000");
        sv_expmod2_send_command(sv, id, d, "SET LUN=CAT_PCM RUN=ON");
    }
    return 1;
}
