// fuzz-libs: applcatn vbusmsg vesk vesk_sim vesk_testing
// Fuzz entry point for the data handlers of the command boards: the DIO board (input
// words and counter scans per bank, a three-bank and a lite board) and the universal
// digital board (every channel kind, counter modes with their word pairs), each in run
// mode 0, 1 or 2 with frames open or closed, and the two board clients' packet routers.
// The first bytes choose the board, the mode and the frame sizes; the rest is cut into
// blocks whose lengths come from the input.
#include "applcatn/devtypes.h"
#include "applcatn/dioqx01.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/udbqx01.h"
#include "sim/digboards.h"
#include "vesk/testing/board_rack.h"
#include "vesk/testing/inproc_server.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace {

// mkdtemp replaces the trailing XXXXXX in this array in place, so the array must stay writable;
// the exit handler later removes the directory under the name it was given.
char g_dir[] = "/tmp/cmdboards_fuzz_XXXXXX";
// One logbook buffer for the whole process. It is attached to the server once, during setup, and
// reset after every input, so entries never pile up from one run into the next.
std::vector<unsigned char> g_logbook(E_LOGBOOK_SIZE);

// Holds the server and rack, plus the server-side client ids of the slot-1 DIO board and the
// slot-3 universal board; only router_case uses those ids. The lite board's id is not kept: it is
// reached through slot 2 alone.
struct World {
    e_Server *sv = nullptr;
    vesk::testing::BoardRack *rack = nullptr;
    int dio_id = -1, udb_id = -1;
};

// Each e_rel_set_value result is used from then on as the relation, so the second call gets the
// value the first returned. The finished relation is handed to the rack along with its board.
e_Relation *row(const char *serial, const char *db)
{
    e_Relation *r = e_rel_new(0, 0);
    r = e_rel_set_value(r, "serial", serial);
    return e_rel_set_value(r, "db_serial", db);
}

World &world()
{
    // The lambda runs once per process, so every input shares the same server and boards. This is
    // why each case sets again every handler and counter field it depends on.
    static World w = [] {
        World x;
        // On failure the World is returned with sv still null, and every input then returns at
        // once.
        if (!mkdtemp(g_dir))
            return x;
        setenv("VESK_ROOT", g_dir, 1);
        // The error_code overload of remove_all keeps a failed removal at exit from throwing.
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(g_dir, ec);
        });
        x.sv = vesk::testing::make_server();
        if (!x.sv)
            return x;
        sys_set_server(x.sv);
        e_sv_logbook_attach(g_logbook.data());
        x.rack = new vesk::testing::BoardRack(x.sv);
        // The slot numbers passed to add (1, 2, 3) are the ones later given to DIOQX01_init and
        // UDBQX01_init and used to index Sys_SlotArray, so they must stay in step.
        auto &dio = x.rack->add(1, 22, "DIO_1", sv_dio_setup, 16, row("QXDIO.01-1", ""));
        dio.model.firmware = std::make_unique<SimDioFirmware>(dio.model, 22, "DIO_2VBC", "");
        DIOQX01_init(1);
        x.dio_id = dio.server_id;
        auto &lite = x.rack->add(2, 4118, "DIO_2", sv_dio_setup, 16, row("QXDIO.02-1", ""));
        lite.model.firmware = std::make_unique<SimDioFirmware>(lite.model, 4118, "DIO", "");
        DIOQX01_init(2);
        auto &udb = x.rack->add(3, 24, "UDB_3", sv_udb_setup, 16, row("QXUDB.01-1", "DBUDB-1"));
        udb.model.firmware = std::make_unique<SimUdbFirmware>(udb.model, 24, "DBUDB-1", "UDB", "");
        UDBQX01_init(3);
        x.udb_id = udb.server_id;
        // Runs once, after all three boards are added and initialised and before any input reaches
        // them.
        x.rack->settle();
        return x;
    }();
    return w;
}

// Flushes the input channel and each counter channel of every bank. Counter channel kinds are 4
// shifted by the counter index, so counters 0, 1 and 2 are 4, 8 and 16. The slot comes from a
// pointer comparison: any board that is not slot 1's object is flushed as slot 2.
void drain_dio(DioBoard *b)
{
    for (uint32_t k = 0; k < b->bank_count; k++) {
        DIOQX01_flush_channel(b == Sys_SlotArray[1].object ? 1 : 2, k, DIO_KIND_INPUT);
        for (uint32_t i = 0; i < DIO_COUNTERS; i++)
            DIOQX01_flush_channel(b == Sys_SlotArray[1].object ? 1 : 2, k, 4u << i);
    }
}

// Byte reader over the input.
struct In {
    const uint8_t *p;
    size_t n;
    // Once the input is used up, byte returns 0 without moving p. Callers can read past the end
    // freely, and n stays 0 so their loops stop.
    uint8_t byte() { return n ? (n--, *p++) : 0; }
};

void dio_case(In &in, uint32_t slot)
{
    auto *b = static_cast<DioBoard *>(Sys_SlotArray[slot].object);
    if (!b)
        return;
    // Three header bytes; a missing one reads as 0. With no header at all the case gets mode 0
    // (ignore handlers), counter frames off, input frame size 1 and no active counters.
    const uint8_t mode = in.byte() % 3, open = in.byte(), counters = in.byte();
    for (uint32_t k = 0; k < b->bank_count; k++) {
        DioBank &bank = b->banks[k];
        bank.input_handler = mode == 1 ? DIOQX01_fill_input : mode == 2 ? DIOQX01_capture_input : DIOQX01_ignore_input;
        bank.counter_handler =
            mode == 1 ? DIOQX01_fill_counters : mode == 2 ? DIOQX01_capture_counters : DIOQX01_ignore_counters;
        // Bits 4-5 of open set a decimation from 1 to 4. For example, open = 0x35 gives (0x35 >>
        // 4) % 4 = 3, so a decimation of 4.
        bank.input_decimation = 1 + (open >> 4) % 4;
        bank.input_countdown = 0;
        bank.input_captured = bank.counters_captured = 0;
        bank.active_counter_count = 0;
        // Active counters are listed in index order, one entry for each set bit of the counters
        // byte below DIO_COUNTERS.
        for (uint32_t i = 0; i < DIO_COUNTERS; i++)
            if (counters & (1u << i))
                bank.active_counters[bank.active_counter_count++] = i;
        bank.counter_fill_position = 0;
        // Bit 0 of open turns counter frames on; bits 1-3 then give a capacity of 1 to 7. For
        // example, open = 0x0B gives 1 + 5 % 7 = 6.
        bank.counter_frame_capacity = open & 1 ? 1 + (open >> 1) % 7 : 0;
        DIOQX01_set_channel_frame_size(slot, k, DIO_KIND_INPUT, 1 + (open >> 2) % 9);
        for (uint32_t i = 0; i < DIO_COUNTERS; i++)
            DIOQX01_set_channel_frame_size(slot, k, 4u << i, 1 + (i + open) % 5);
        // This only ever sets frames_closed. Without bit 7 the flag keeps whatever an earlier
        // input left in the shared board.
        if (open & 0x80)
            bank.frames_closed = 1;
    }
    // Each block is a control byte, a length byte, then that many data bytes, cut short to
    // whatever input is left.
    while (in.n > 0) {
        const uint8_t how = in.byte();
        size_t len = in.byte();
        len = len < in.n ? len : in.n;
        // The bank comes from the low two bits and can be 0 to 3. The handlers get that value as
        // it is, while the frame read below falls back to bank 0 when it is not below bank_count.
        const uint32_t bank = how & 3;
        if (how & 4)
            DIOQX01_handle_counter_data(slot, bank, in.p, static_cast<int>(len));
        else
            DIOQX01_handle_input_data(slot, bank, in.p, static_cast<int>(len));
        in.p += len;
        in.n -= len;
        // Counter data reads the channel kind 4 << ((how >> 5) % 6), which runs from 4 to 128;
        // input data reads kind 2. Every ready frame is freed at once, so frames do not build up
        // between blocks.
        while (DataFrame *f = DIOQX01_read_frame(slot, bank < b->bank_count ? bank : 0, (how & 4) ? 4u << (how >> 5) % 6 : 2))
            frame_free(f);
    }
    // Flushes the partial frames the blocks left behind before the next input.
    drain_dio(b);
}

void udb_case(In &in)
{
    auto *b = static_cast<UdbBoard *>(Sys_SlotArray[3].object);
    if (!b)
        return;
    // For example, setup = 0xA0 gives counter mode 0xA0 % 6 = 4, decimation 1 + 0 = 1 and frame
    // size 1 + 5 = 6, with frames closed. Bit 7 counts in both the frame size and the closed flag,
    // so closed channels always get sizes 5 to 8.
    const uint8_t mode = in.byte() % 3, setup = in.byte();
    for (UdbConnector &k : b->ioc)
        for (UdbChannel &c : k.ch) {
            c.handler = mode == 1 ? UDBQX01_fill_frames : mode == 2 ? UDBQX01_capture_sample : UDBQX01_ignore_data;
            // Only channels whose kind_index is 1 take the counter mode from setup; all others get
            // mode 0.
            c.mode = c.kind_index == 1 ? setup % 6 : 0;
            c.decimation = 1 + (setup >> 3) % 3;
            c.countdown = 0;
            c.captured = 0;
            c.frame_size = 1 + (setup >> 5);
            c.frames_closed = (setup & 0x80) ? 1 : 0;
        }
    while (in.n > 0) {
        const uint8_t port = in.byte(), kind = in.byte();
        size_t len = in.byte();
        len = len < in.n ? len : in.n;
        // The port byte's high nibble is the connector and its low nibble the channel; the kind is
        // 0 to 3. None of these are checked against the board here.
        UDBQX01_handle_data(3, port >> 4, kind % 4, port & 0xF, in.p, static_cast<int>(len));
        in.p += len;
        in.n -= len;
    }
    // Kinds 1 and 2 have two channels per connector and kind 3 has one. The loop runs over the
    // board's own connector_count.
    for (uint32_t n = 0; n < b->connector_count; n++)
        for (uint32_t kind = 1; kind <= 3; kind++)
            for (uint32_t ch = 0; ch < (kind == 3 ? 1u : 2u); ch++)
                UDBQX01_flush_channel(3, kind, n, ch);
}

// Whole packets for the routers, the length field matching the bytes present.
void router_case(In &in, World &w)
{
    // Switches the slot-1 banks to the fill handlers with an input frame size of 4, so routed DIO
    // packets build frames. The universal board's channels keep whatever udb_case last set.
    auto *dio = static_cast<DioBoard *>(Sys_SlotArray[1].object);
    for (uint32_t k = 0; dio && k < dio->bank_count; k++) {
        dio->banks[k].input_handler = DIOQX01_fill_input;
        dio->banks[k].counter_handler = DIOQX01_fill_counters;
        DIOQX01_set_channel_frame_size(1, k, DIO_KIND_INPUT, 4);
    }
    while (in.n > 0) {
        const bool to_udb = in.byte() & 1;
        const uint16_t port = static_cast<uint16_t>(in.byte() | (in.byte() << 8));
        size_t len = in.byte();
        len = len < in.n ? len : in.n;
        // Buffer layout: an 8-byte header, the payload, then one spare byte. The vector starts
        // zeroed, so header bytes 4-7 stay 0.
        std::vector<char> packet(8 + len + 1, 0);
        // The length field, little-endian in bytes 0-1, counts the payload plus 6, and length + 2
        // bytes are passed on. For example, len = 10 gives a field of 16 and 18 bytes passed: the
        // header and payload, without the spare byte.
        const size_t length = len + 6;
        packet[0] = static_cast<char>(length & 0xFF);
        packet[1] = static_cast<char>(length >> 8);
        packet[2] = static_cast<char>(port & 0xFF);
        packet[3] = static_cast<char>(port >> 8);
        memcpy(packet.data() + 8, in.p, len);
        in.p += len;
        in.n -= len;
        if (to_udb)
            sv_udb_data(w.sv, w.udb_id, packet.data(), static_cast<int>(length + 2));
        else
            sv_dio_data(w.sv, w.dio_id, packet.data(), static_cast<int>(length + 2));
    }
    if (dio)
        drain_dio(dio);
    // Unlike udb_case, this flush walks UDB_CONNECTORS connectors, not the board's
    // connector_count.
    for (uint32_t n = 0; n < UDB_CONNECTORS; n++)
        for (uint32_t kind = 1; kind <= 3; kind++)
            for (uint32_t ch = 0; ch < (kind == 3 ? 1u : 2u); ch++)
                UDBQX01_flush_channel(3, kind, n, ch);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    World &w = world();
    if (!w.sv || size < 1)
        return 0;
    In in{data, size};
    // The first byte % 4 picks the case: 0 is the slot-1 DIO board, 1 the lite board in slot 2, 2
    // the universal board, and 3 the packet routers.
    switch (in.byte() % 4) {
    case 0:
        dio_case(in, 1);
        break;
    case 1:
        dio_case(in, 2);
        break;
    case 2:
        udb_case(in);
        break;
    default:
        router_case(in, w);
        break;
    }
    e_sv_logbook_reset();
    return 0;
}
