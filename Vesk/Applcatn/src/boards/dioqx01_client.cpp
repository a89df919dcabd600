// The DIO board's client ("DIO_" rows): an expansion-board client whose data packets of
// ports below 512 go to the DIO module, input words (port = bank) and counter scans
// (port 256 + bank). The GPS port (512) stays with the filters.
#include "applcatn/devtypes.h"
#include "applcatn/dioqx01.h"
#include "applcatn/sv_diogps.h"
#include "vbus/filter.h"
#include "vbus/sv_expmod2.h"

#include <stdlib.h>

extern "C" int sv_dio_data(e_Server *sv, int id, char *packet, int)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c || c->board_slot < 0)
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(packet);
    int bytes = (p[0] | (p[1] << 8)) - 6;
    unsigned port = p[2] | (p[3] << 8);
    if (port >= 512)
        return 0;
    const auto slot = static_cast<uint32_t>(c->board_slot);
    if (port < 256)
        DIOQX01_handle_input_data(slot, port, p + 8, bytes);
    else
        DIOQX01_handle_counter_data(slot, port - 256, p + 8, bytes);
    return 1;
}

// The DIO client's own record holds the id of its GPS client.
static void free_gps_link(void *p) { free(p); }

extern "C" int sv_dio_gps_client(e_Server *sv, int dio_id)
{
    e_Expmod2Channel *ch = sv_expmod2_channel(sv, dio_id);
    return ch && ch->kind_data_free == free_gps_link ? *static_cast<int *>(ch->kind_data) : -1;
}

extern "C" int sv_dio_set_gps_client(e_Server *sv, int dio_id, int gps_id)
{
    e_Expmod2Channel *ch = sv_expmod2_channel(sv, dio_id);
    if (!ch || (ch->kind_data && ch->kind_data_free != free_gps_link))
        return 0;
    if (!ch->kind_data) {
        ch->kind_data = malloc(sizeof(int));
        if (!ch->kind_data)
            return 0;
        ch->kind_data_free = free_gps_link;
    }
    *static_cast<int *>(ch->kind_data) = gps_id;
    return 1;
}

extern "C" int sv_dio_setup(e_Server *sv, int id)
{
    if (!sv_expmod2_setup(sv, id))
        return 0;
    sv->clients[id]->data_handler = sv_dio_data;
    // The GPS port's packets (port 512) go to the GPS parser, a filter of this client's own.
    e_Filter *f = e_sv_append_filter(sv, id, nullptr, "description", "GPS Parser", "mask", "0x0000FFFF", "value",
                                     "0x00000002", nullptr);
    if (f) {
        f->source.connector = static_cast<uint16_t>(id);
        f->source.interface = SV_NMEA_PORT;
        f->decoder = sv_gps_decoder;
        f->initialized = 1;
        e_sv_rebuild_filter_chains(sv);
    }
    return 1;
}
