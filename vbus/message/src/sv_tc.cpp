// Thermocouple bank clients: banks of thermocouple channels on an expansion board, driven
// by text commands; their data reaches consumers through the message filters.
#include "vbus/sv_devices.h"

#include "vbus/filter.h"
#include "vbus/sv_expmod2.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Frees the sv_tc_state and every thermocouple type string it holds, and does nothing for null.
// Its address also marks a channel's kind_data as an sv_tc_state, which tc_state checks.
void free_state(void *p)
{
    auto *st = static_cast<sv_tc_state *>(p);
    if (!st)
        return;
    for (char *&t : st->types) {
        free(t);
        t = nullptr;
    }
    free(st);
}

// Returns null when the channel's kind_data belongs to another kind, meaning its free hook is not
// free_state.
sv_tc_state *tc_state(e_Server *sv, int id)
{
    e_Expmod2Channel *ch = sv_expmod2_channel(sv, id);
    return ch && ch->kind_data_free == free_state ? static_cast<sv_tc_state *>(ch->kind_data) : nullptr;
}

void send(e_Server *sv, int id, const char *text) { sv_expmod2_send_command(sv, id, EXPMOD2_DETACHED, text); }

// Isolated boards take one stop command, and any other board takes one per bank, A and B.
void stop_banks(e_Server *sv, int id, const sv_tc_state *st)
{
    if (st->isolated) {
        send(sv, id, "SET RUN=OFF");
    } else {
        send(sv, id, "SET LUN=BANK_A RUN=OFF");
        send(sv, id, "SET LUN=BANK_B RUN=OFF");
    }
}

} // namespace

// The client's name prefix decides the kind: "IsoTC_" is isolated and "StdTC_" is standard. A name
// with neither leaves both flags 0 and is handled like a two-bank board. Standard boards get both
// banks powered at setup, and the configure and reconfigured hooks are installed.
extern "C" int sv_tc_setup(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c || !sv_expmod2_setup(sv, id))
        return 0;
    auto *st = static_cast<sv_tc_state *>(calloc(1, sizeof(sv_tc_state)));
    if (!st) {
        e_sv_logf(sv, "%T: sv_tc_setup: out of memory, client %d\n", id);
        return 0;
    }
    const char *name = c->name ? c->name : "";
    st->isolated = strncmp(name, "IsoTC_", 6) == 0;
    st->standard = strncmp(name, "StdTC_", 6) == 0;
    e_Expmod2Channel *ch = sv_expmod2_channel(sv, id);
    ch->kind_data = st;
    ch->kind_data_free = free_state;
    if (st->standard) {
        send(sv, id, "SET LUN=BANK_A SHUTDOWN=OFF EXCITATION_ON=ON");
        send(sv, id, "SET LUN=BANK_B SHUTDOWN=OFF EXCITATION_ON=ON");
    }
    c->configure = sv_tc_configure;
    c->reconfigured = sv_tc_reconfigured;
    return 1;
}

// Walks every sink filter of every client. Filters on "VBus_..." connectors with interface "Vesk"
// are rebound to this client, and that happens even when update is 0. Each bound filter is
// counted. When update is set, standard boards record types for channels 0 to 31 and new filters
// are marked initialized on interface 1, or 2 for "BANK_B". The result is the number of new
// filters, or minus the previous bound count when none remain; for example, 3 bound before and 0
// now gives -3.
extern "C" int sv_tc_scan_filters(e_Server *sv, int id, int update)
{
    e_Client *me = e_sv_client(sv, id);
    sv_tc_state *st = tc_state(sv, id);
    if (!me || !st)
        return 0;
    if (update && st->standard)
        for (char *&t : st->types) {
            free(t);
            t = nullptr;
        }
    int count = 0, fresh = 0;
    for (int k = 0; k < sv->nclients; k++) {
        e_Client *c = sv->clients[k];
        if (!c || !c->sink)
            continue;
        for (int i = 0; i < c->sink->filter_count; i++) {
            e_Filter *f = &c->sink->filter[i];
            if (f->connector && strncmp(f->connector, "VBus_", 5) == 0 && f->interface &&
                strcmp(f->interface, "Vesk") == 0) {
                f->source.connector = static_cast<uint16_t>(id);
                char *copy = strdup(me->connector ? me->connector : "");
                if (copy) {
                    free(f->connector);
                    f->connector = copy;
                }
            }
            if (f->source.connector != static_cast<uint16_t>(id))
                continue;
            count++;
            if (update && st->standard && f->db) {
                const char *type = e_rel_value(f->db, "thermocoupletype");
                int ch = -1;
                if (type && e_rel_int_value(f->db, "channel", &ch) && ch >= 0 && ch < 32) {
                    free(st->types[ch]);
                    st->types[ch] = strdup(type);
                }
            }
            if (f->initialized == 0) {
                fresh++;
                if (update) {
                    f->initialized = 1;
                    f->source.interface = f->interface && strcmp(f->interface, "BANK_B") == 0 ? 2 : 1;
                }
            }
        }
    }
    int result = fresh;
    if (count == 0 && me->bound_channels > 0)
        result = -me->bound_channels;
    if (update)
        me->bound_channels = count;
    return result;
}

// A first pass with update 0 returns 0 when there are no new filters and none were lost, and then
// nothing changes. Otherwise the second pass applies the changes. The sample clock is 8192 only
// when the settings give exactly 8192; it is 10000 otherwise, including for null settings. Losing
// every filter stops the banks.
extern "C" int sv_tc_configure(e_Server *sv, int id, e_Relation *settings)
{
    e_Client *c = e_sv_client(sv, id);
    sv_tc_state *st = tc_state(sv, id);
    if (!c || !st)
        return 0;
    if (sv_tc_scan_filters(sv, id, 0) == 0)
        return 0;
    int r = sv_tc_scan_filters(sv, id, 1);
    int clock = 0;
    c->sample_clock = settings && e_rel_int_value(settings, "SampleClock", &clock) && clock == 8192 ? 8192.0f : 10000.0f;
    if (r < 0)
        stop_banks(sv, id, st);
    return 1;
}

// Clears the stamps and stops the banks, which stay stopped when no channel is bound. Otherwise
// the board is reset and its timestamp counter zeroed. Standard boards get each known type, where
// channel 17 maps to BANK_B channel 1. The banks are then started.
extern "C" int sv_tc_reconfigured(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    sv_tc_state *st = tc_state(sv, id);
    if (!c || !st)
        return 0;
    c->time_stamp = 0;
    c->kind_counter = 0;
    stop_banks(sv, id, st);
    if (c->bound_channels <= 0)
        return 0;
    stop_banks(sv, id, st);
    send(sv, id, "SET EXCEPTION_MESSAGE= RESET=OFF");
    if (st->isolated)
        send(sv, id, "CHANNEL_SET LUN=ISO_8_TC CHANNEL=ALL CJC_RUN=ON ADC_RUN=ON");
    send(sv, id, "SET TIMESTAMP_COUNTER=0");
    if (st->standard) {
        for (int i = 0; i < 32; i++) {
            if (!st->types[i])
                continue;
            char text[EXPMOD2_MAX_TEXT + 1];
            snprintf(text, sizeof text, "CHANNEL_SET LUN=%s CHANNEL=%d THERMOCOUPLE_TYPE=%s", i <= 15 ? "BANK_A" : "BANK_B",
                     i % 16, st->types[i]);
            send(sv, id, text);
        }
    }
    if (st->isolated) {
        send(sv, id, "SET RUN_PORT=1 RUN=ON");
    } else {
        send(sv, id, "SET LUN=BANK_A RUN_PORT=1 RUN=ON");
        send(sv, id, "SET LUN=BANK_B RUN_PORT=2 RUN=ON");
    }
    return 1;
}
