// The ControlPanel's board commands on a simulated bridge board in the bench's own server:
// 'B' buffers of 8000 scaled samples on each of the 16 channels (the board's blocks
// arrive as fast as the module takes them, so the figure is the device's own cost:
// frames, waits, scaling and sending), and 'V' round trips, which sample the channels
// through the board's command channel. Items are buffers, resp. round trips.
#include <benchmark/benchmark.h>

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "applcatn/brgqx01.h"
#include "applcatn/cpnl.h"
#include "applcatn/devtypes.h"
#include "applcatn/link.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "linkclient.h"
#include "vesk/testing/board_rack.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/ramdisk_tree.h"

namespace {

using vesk::linkclient::Wire;

// Number of samples asked for in each 'B' command and the length of the block that feed hands the
// board; a full 'B' reply is checked as 4 bytes per sample, so 32000 bytes per channel.
constexpr uint32_t kSamples = 8000;
// Rack slot of the bridge board; feed, the constructor and the destructor all reach the board
// through Sys_SlotArray at this index.
constexpr int kSlot = 3;

// Owns everything the board needs: RAM-disk tree, server, logbook, rack, relation row and feed
// block. The destructor undoes these steps roughly in reverse.
struct Bench {
    std::string root;
    e_Server *sv = nullptr;
    std::vector<unsigned char> logbook;
    std::unique_ptr<vesk::testing::BoardRack> rack;
    e_Relation *row = nullptr;
    // Constant data (every sample 100) that feed passes to each channel whose frame has room.
    std::vector<int16_t> block = std::vector<int16_t>(kSamples, 100);

    Bench()
    {
        root = vesk::testing::make_ramdisk_tree("vesk-cpnlbench", 1u << 20);
        if (root.empty() || rdsk_map("/dev/ramdisk") != RDSK_MAP_OK || rdsk_mount(0, nullptr) != 1)
            abort();
        sv = vesk::testing::make_server();
        sys_set_server(sv);
        logbook.assign(E_LOGBOOK_SIZE, 0);
        e_sv_logbook_attach(logbook.data());
        rack = std::make_unique<vesk::testing::BoardRack>(sv);
        row = e_rel_set_value(e_rel_new(0, 0), "serial", "QXBRG.02-1");
        // The board is added with 16 channels and the relation row that carries its serial.
        rack->add(kSlot, 23, "Brg_3", sv_brg_setup, 16, row);
        BRGQX01_init(kSlot);
        rack->settle();
        if (!rdsk_create("\\system\\.Brg_3"))
            abort();
        // The settings file is zeroed first, so only the float written below differs from zero in
        // each channel record.
        auto *p = static_cast<uint8_t *>(rdsk_extend(BRG_SETTINGS_SIZE));
        memset(p, 0, BRG_SETTINGS_SIZE);
        const float rate = 1000.0f;
        // For channel ch the float lands at BRG_REC_AT + BRG_REC_SIZE * ch + 80; for ch 2 that is
        // BRG_REC_AT + 2 * BRG_REC_SIZE + 80.
        for (uint32_t ch = 0; ch < BRG_CHANNELS; ch++)
            memcpy(p + BRG_REC_AT + BRG_REC_SIZE * ch + 80, &rate, 4);
        Sys_SlotArray[kSlot].settings_size = BRG_SETTINGS_SIZE;
        Sys_SlotArray[kSlot].has_settings = 1;
        auto *b = static_cast<BrgBoard *>(Sys_SlotArray[kSlot].object);
        b->handler = BRGQX01_fill_frames;
        // Registers feed with this Bench as its argument; the destructor removes it before
        // anything feed touches is freed.
        e_sv_hook_add(sv, &sv->pass_hooks, feed, this, 0);
    }
    ~Bench()
    {
        e_sv_hook_remove(sv, &sv->pass_hooks, feed, this);
        if (auto *b = static_cast<BrgBoard *>(Sys_SlotArray[kSlot].object)) {
            // All channels are flushed before any queue is freed; the board object itself is
            // released last.
            for (uint32_t ch = 0; ch < BRG_CHANNELS; ch++)
                BRGQX01_flush_channel(kSlot, ch);
            for (uint32_t ch = 0; ch < BRG_CHANNELS; ch++)
                list_free(b->queue[ch]);
            free(b);
        }
        // The rack was built on sv, so it goes before the server is freed.
        rack.reset();
        e_rel_free(row);
        e_sv_logbook_attach(nullptr);
        sys_set_server(nullptr);
        vesk::testing::free_server(sv);
        rdsk_unmap();
        vesk::testing::remove_tree(root);
    }
    // The board's data: a whole buffer for every channel that waits for one.
    static int feed(e_Server *, void *arg, void *)
    {
        auto *self = static_cast<Bench *>(arg);
        auto *b = static_cast<BrgBoard *>(Sys_SlotArray[kSlot].object);
        // Only channels with a fill frame below capacity get data. The length argument 2 *
        // kSamples = 16000 is the byte size of the int16 block.
        for (uint16_t ch = 0; ch < BRG_CHANNELS; ch++)
            if (b->fill[ch] && b->fill[ch]->count < b->fill[ch]->capacity)
                BRGQX01_handle_data(kSlot, ch, self->block.data(), static_cast<uint16_t>(2 * kSamples));
        return 0;
    }

    // Runs the ControlPanel over the request while a thread drains the replies.
    size_t serve(const std::string &request)
    {
        // link_pair yields the connection cpnl_main serves and a peer socket that plays the
        // client.
        LinkConnection c{};
        int peer = -1;
        if (link_pair(&c, &peer) != 0)
            abort();
        std::atomic<size_t> got{0};
        // The drain thread counts reply bytes until recv returns 0 or fails, so replies never back
        // up while cpnl_main writes.
        std::thread drain([&] {
            char buf[65536];
            for (ssize_t r; (r = recv(peer, buf, sizeof buf, 0)) > 0;)
                got += static_cast<size_t>(r);
        });
        if (send(peer, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            abort();
        // Closing the write side lets cpnl_main read end of input once the request is consumed.
        shutdown(peer, SHUT_WR);
        cpnl_main(&c);
        // The connection is closed before the join; that is what lets the drain thread's recv see
        // end of stream and return.
        link_close(&c);
        drain.join();
        close(peer);
        return got;
    }
};

// Encodes s as a Wire text field exactly as long as the string.
std::string text(const std::string &s) { return Wire().text(s, s.size()).bytes(); }

void BM_BufferSixteenBridgeChannels(benchmark::State &state)
{
    Bench bench;
    std::string request;
    for (uint32_t ch = 0; ch < BRG_CHANNELS; ch++)
        request += "B" + Wire().u8(13).bytes() + text("Brg_3") + Wire().u32(ch).u32(kSamples).u16(0).bytes();
    request += std::string(1, '\0');
    for (auto _ : state) {
        const size_t got = bench.serve(request);
        // A full reply is 16 * 8000 * 4 = 512000 bytes; anything else marks the run short.
        if (got != BRG_CHANNELS * kSamples * 4)
            state.SkipWithError("short reply");
    }
    state.SetItemsProcessed(state.iterations() * BRG_CHANNELS);
    state.SetBytesProcessed(state.iterations() * BRG_CHANNELS * kSamples * 4);
}
BENCHMARK(BM_BufferSixteenBridgeChannels)->Unit(benchmark::kMillisecond);

void BM_LiveValueRoundTrip(benchmark::State &state)
{
    Bench bench;
    Wire v;
    // The u32 0xFFFF has 16 bits set, one per channel, and the reply check below expects 16 values
    // of 4 bytes for each round.
    v.u8('V').u8(13).u8(1).u8(1).text("Brg_3", 64).u32(0xFFFF);
    for (int i = 1; i < 8; i++)
        v.u32(0);
    v.text("", 64);
    const std::string one = v.bytes();
    const int rounds = static_cast<int>(state.range(0));
    std::string request;
    for (int i = 0; i < rounds; i++)
        request += one;
    request += std::string(1, '\0');
    for (auto _ : state) {
        const size_t got = bench.serve(request);
        // With Arg(100), 100 * 16 * 4 = 6400 bytes are expected per iteration.
        if (got != static_cast<size_t>(rounds) * 16 * 4)
            state.SkipWithError("short reply");
    }
    // Each item is one 'V' round trip.
    state.SetItemsProcessed(state.iterations() * rounds);
}
BENCHMARK(BM_LiveValueRoundTrip)->Arg(100);

} // namespace
