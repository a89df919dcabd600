// The DIO board's client ("DIO_" rows): an expansion-board client whose data packets of
// ports below 512 go to the DIO module, input words (port = bank) and counter scans
// (port 256 + bank). The GPS port (512) stays with the filters.
#include "applcatn/devtypes.h"
#include "applcatn/dioqx01.h"
#include "vbus/sv_expmod2.h"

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

extern "C" int sv_dio_setup(e_Server *sv, int id)
{
    if (!sv_expmod2_setup(sv, id))
        return 0;
    sv->clients[id]->data_handler = sv_dio_data;
    return 1;
}
