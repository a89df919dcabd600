// The device type table and the board clients that route a board's data to its module.
#include "applcatn/devtypes.h"

#include "applcatn/app.h"
#include "applcatn/brgqx01.h"
#include "applcatn/mpb_e10.h"
#include "vbus/sv_devices.h"
#include "vbus/sv_expmod2.h"
#include "vbus/sv_legacy.h"
#include "vbus/sv_perf.h"
#include "vesk/e_rel.h"

#include <stdlib.h>
#include <string.h>

// "MPBSer" stays ahead of "MPB": the first row whose prefix begins the name wins.
const e_sv_DeviceType sv_device_types[16] = {
    {"MPBSer", sv_serial_setup, 0, 0}, {"VBus_", sv_avt_setup, 1, 0},   {"CatP_", sv_cat_setup, 1, 0},
    {"IsoTC_", sv_tc_setup, 1, 0},     {"StdTC_", sv_tc_setup, 1, 0},   {"HLSS_", sv_hlss_setup, 1, 0},
    {"Brg_", sv_brg_setup, 1, 0},      {"MDI_", sv_expmod2_setup, 1, 0}, {"DIO_", sv_dio_setup, 1, 0},
    {"UDB_", sv_udb_setup, 1, 0},      {"VBM_", sv_vbm_setup, 1, 0},    {"GPS_", sv_gps_setup, 1, 0},
    {"HiLev_", sv_hlb_setup, 1, 1},    {"LoLev_", sv_llb_setup, 1, 1},  {"MPB", sv_mpb_setup, 1, 1},
    {nullptr, nullptr, 0, 0},
};

// Returns the first row, in table order, whose prefix starts the name, so the order of rows
// decides any overlap. For example "MPBSer_1" stops at the "MPBSer" row and "MPB_3" at the "MPB"
// row. A null name, or a name that matches no prefix, gives null. The row with a null prefix ends
// the search.
extern "C" const e_sv_DeviceType *app_find_device_type(const char *name)
{
    if (!name)
        return nullptr;
    for (const e_sv_DeviceType *t = sv_device_types; t->prefix; t++)
        if (strncmp(name, t->prefix, strlen(t->prefix)) == 0)
            return t;
    return nullptr;
}

namespace {

// The data of a packet after its time stamp, and its byte count (the reader passes only
// packets whose length holds the stamp).
const unsigned char *packet_data(const char *packet, int *bytes, unsigned *port)
{
    // The length is little-endian in bytes 0 and 1 and counts from byte 2, so subtracting 6 leaves
    // only the data that starts at byte 8. For example, a length of 10 gives 4 data bytes at
    // offsets 8 to 11. The port is little-endian in bytes 2 and 3.
    const auto *p = reinterpret_cast<const unsigned char *>(packet);
    int length = p[0] | (p[1] << 8);
    *port = static_cast<unsigned>(p[2] | (p[3] << 8));
    *bytes = length - 6;
    return p + 8;
}

// Fails when the client is gone or is not bound to a board slot (negative slot), and the data
// handlers then return 0 without reading the packet.
bool slot_bound(e_Server *sv, int id, int *slot)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c || c->board_slot < 0)
        return false;
    *slot = c->board_slot;
    return true;
}

int scan_reader(e_Server *sv, int id, char *bytes, int count, int scan, const char *what,
                void (*hand)(uint32_t, const void *))
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return -1;
    // A count of 0 is logged as EOF and a negative count as an I/O error. Either way the legacy
    // error code goes to the slot's error handler and the connection is reopened, and the result
    // is still 1. Only a missing client gives -1.
    if (count <= 0) {
        int code = e_sv_legacy_device_error(sv, id);
        e_sv_logf(sv, "%s reader: %s, client %d, slot %d [%s]\n", what, count < 0 ? "I/O Error" : "EOF", id,
                  c->board_slot, c->connector ? c->connector : "");
        linux_handle_legacy_error(c->board_slot, code);
        e_sv_reopen_connection(sv, id);
        return 1;
    }
    if (c->board_slot >= 0) {
        if (sv->perf_on)
            e_sv_perf_charge(sv, PerfInput);
        // Only whole scans are handed on. For example, with 200 bytes and a 64-byte scan the
        // handler gets offsets 0, 64 and 128, and the 8 trailing bytes are dropped when the buffer
        // is cleared below.
        for (int at = 0; count - at >= scan; at += scan)
            hand(static_cast<uint32_t>(c->board_slot), bytes + at);
        if (sv->perf_on)
            e_sv_perf_charge(sv, PerfFraming);
    }
    // The client is looked up again after the handlers run. If that lookup now gives null, the
    // input buffer is left untouched.
    c = e_sv_client(sv, id);
    if (c) {
        c->input_length = 0;
        c->input[0] = '\0';
    }
    return 1;
}

int scan_setup(e_Server *sv, int id, e_sv_reader_fn reader, int scan)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    c->reader = reader;
    c->configure = nullptr;
    // Rounds the read limit down to whole scans and keeps one byte spare for the terminator that
    // the reader writes. For example, a capacity of 1024 gives 1023 / 64 * 64 = 960 for 64-byte
    // scans and 1023 / 160 * 160 = 960 for 160-byte scans.
    c->read_limit = (c->input_capacity - 1) / scan * scan;
    e_sv_legacy_device_stop(sv, id);
    return 1;
}

} // namespace

extern "C" int sv_brg_data(e_Server *sv, int id, char *packet, int)
{
    int slot, bytes;
    unsigned port;
    if (!slot_bound(sv, id, &slot))
        return 0;
    const unsigned char *data = packet_data(packet, &bytes, &port);
    BRGQX01_handle_data(static_cast<uint32_t>(slot), static_cast<uint16_t>(port), data, static_cast<uint16_t>(bytes));
    return 1;
}

extern "C" int sv_brg_setup(e_Server *sv, int id)
{
    // The board reuses the expansion-module setup and then replaces only its data handler. The
    // client slot is indexed directly because that setup has just succeeded for this id.
    if (!sv_expmod2_setup(sv, id))
        return 0;
    sv->clients[id]->data_handler = sv_brg_data;
    return 1;
}

extern "C" int sv_udb_data(e_Server *sv, int id, char *packet, int)
{
    int slot, bytes;
    unsigned port;
    if (!slot_bound(sv, id, &slot))
        return 0;
    const unsigned char *data = packet_data(packet, &bytes, &port);
    // The port packs three 4-bit fields: channel in bits 0 to 3, bank in bits 4 to 7 and type in
    // bits 8 to 11. For example, port 0x0123 gives type 1, bank 2 and channel 3.
    unsigned channel = port & 0xF, bank = (port >> 4) & 0xF, type = (port >> 8) & 0xF;
    // Type 0 carries a little-endian 16-bit word that is unpacked most significant bit first, so
    // word 0x8001 sets bits[0] and bits[15]. A type 0 packet with fewer than 2 bytes falls through
    // to the log branch.
    if (type == 0 && bytes >= 2) {
        unsigned word = data[0] | (data[1] << 8);
        unsigned char bits[16];
        for (int i = 0; i < 16; i++)
            bits[i] = static_cast<unsigned char>((word >> (15 - i)) & 1);
        UDBQX01_handle_data(static_cast<uint32_t>(slot), bank, type, channel, bits, 16);
    } else if (type == 1 || type == 2) {
        UDBQX01_handle_data(static_cast<uint32_t>(slot), bank, type, channel, data, bytes);
    } else {
        e_Client *c = sv->clients[id];
        e_sv_logf(sv, "Likely crap data from UDB board %s: byte_length %d port %d type %d bank %d chan %d\n",
                  c->connector ? c->connector : "", bytes + 6, static_cast<int>(port), static_cast<int>(type),
                  static_cast<int>(bank), static_cast<int>(channel));
        // The hex dump covers the whole packet, including its 8-byte header, which is why the byte
        // count is data plus 8.
        e_sv_log_hex(sv, "message: [", packet, bytes + 8, "]\n");
    }
    return 1;
}

extern "C" int sv_udb_setup(e_Server *sv, int id)
{
    if (!sv_expmod2_setup(sv, id))
        return 0;
    sv->clients[id]->data_handler = sv_udb_data;
    return 1;
}

extern "C" int sv_mpb_data(e_Server *sv, int id, char *packet, int)
{
    int slot, bytes;
    unsigned port;
    if (!slot_bound(sv, id, &slot))
        return 0;
    const unsigned char *data = packet_data(packet, &bytes, &port);
    // Port 0 carries counter data and port 1 carries input data. Any other port is accepted and
    // ignored.
    if (port == 0)
        MPB_E10_handle_counter_data(static_cast<uint32_t>(slot), data, bytes);
    else if (port == 1)
        MPB_E10_handle_input_data(static_cast<uint32_t>(slot), data, bytes);
    return 1;
}

extern "C" int sv_mpb_setup(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    // The device is stopped before its settings are read, and the "serial" setting then replaces
    // the server's stored serial. If the copy fails the old serial is kept. The stored length is
    // clamped to 255 so it fits the unsigned char field.
    e_sv_legacy_device_stop(sv, id);
    const char *serial = c->settings ? e_rel_value(c->settings, "serial") : nullptr;
    if (serial) {
        char *copy = strdup(serial);
        if (copy) {
            free(sv->serial);
            sv->serial = copy;
            size_t len = strlen(copy);
            sv->serial_length = static_cast<unsigned char>(len > 255 ? 255 : len);
        }
    }
    // If this setup fails the result is 0, but by then the serial has already been replaced.
    if (!sv_expmod2_setup(sv, id))
        return 0;
    sv->clients[id]->data_handler = sv_mpb_data;
    return 1;
}

extern "C" int sv_hlb_reader(e_Server *sv, int id, char *bytes, int count)
{
    return scan_reader(sv, id, bytes, count, 64, "sv_hlb", HLBQX01_handle_data);
}

extern "C" int sv_llb_reader(e_Server *sv, int id, char *bytes, int count)
{
    return scan_reader(sv, id, bytes, count, 160, "sv_llb", LLBQX01_handle_data);
}

// The two level boards differ only in scan size (64 bytes and 160 bytes) and in which module
// handler receives each scan.
extern "C" int sv_hlb_setup(e_Server *sv, int id) { return scan_setup(sv, id, sv_hlb_reader, 64); }
extern "C" int sv_llb_setup(e_Server *sv, int id) { return scan_setup(sv, id, sv_llb_reader, 160); }
