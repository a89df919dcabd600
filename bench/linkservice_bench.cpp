// The device's link service on loopback TCP, served as the link service thread serves it:
// ControlPanel round trips ('?' with its 588-byte status block, 'r' 1) and FileTransfer
// throughput ('W' and 'R' of 1 MiB into and out of a RAM-disk file), measured with the
// test link client.
#include <benchmark/benchmark.h>

#include <string.h>

#include <memory>
#include <string>
#include <thread>

#include "applcatn/link.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysflags.h"
#include "linkclient.h"
#include "vesk/testing/ramdisk_tree.h"

namespace {

using namespace vesk::linkclient;

constexpr uint32_t kMiB = 1u << 20;

// A device with a 4 MiB RAM disk whose link service serves one client on a free port.
struct Device {
    std::string root;
    LinkConnection link{};
    std::thread service;
    std::unique_ptr<Connection> client;

    Device()
    {
        root = vesk::testing::make_ramdisk_tree("vesk-linkbench", 4 * kMiB);
        if (root.empty() || rdsk_map("/dev/ramdisk") != RDSK_MAP_OK || rdsk_mount(0, nullptr) != 1)
            return;
        sys_map_logbook(rdsk_logbook());
        if (link_open(&link, "127.0.0.1", 0) != 0)
            return;
        service = std::thread([this] {
            link_wait_client(&link);
            link_serve_client(&link);
        });
        client = std::make_unique<Connection>(Connection::tcp("127.0.0.1", link_local_port(&link)));
    }
    ~Device()
    {
        client.reset();  // the service sees the close and returns
        if (service.joinable())
            service.join();
        link_close(&link);
        sys_map_logbook(nullptr);
        rdsk_unmap();
        vesk::testing::remove_tree(root);
    }
    bool ready() const { return client != nullptr; }
};

void BM_ControlPanelStatus(benchmark::State &state)
{
    Device d;
    if (!d.ready()) {
        state.SkipWithError("no device");
        return;
    }
    ControlPanel cp(*d.client);
    cp.open();
    for (auto _ : state)
        benchmark::DoNotOptimize(cp.status());
    state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ControlPanelStatus)->UseRealTime();

void BM_ControlPanelRunState(benchmark::State &state)
{
    Device d;
    if (!d.ready()) {
        state.SkipWithError("no device");
        return;
    }
    ControlPanel cp(*d.client);
    cp.open();
    for (auto _ : state)
        benchmark::DoNotOptimize(cp.run_state());
    state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ControlPanelRunState)->UseRealTime();

// One file of 1 MiB, written or read whole with one request per iteration.
void file_transfer(benchmark::State &state, bool write)
{
    Device d;
    if (!d.ready()) {
        state.SkipWithError("no device");
        return;
    }
    FileTransfer ft(*d.client);
    ft.open_app();
    const std::string bytes(kMiB, 'x');
    const auto h = ft.open("\\data\\bench.bin", FT_REPLACE);
    if (!h) {
        state.SkipWithError("no file");
        return;
    }
    ft.write(h->handle, 0, bytes);
    for (auto _ : state) {
        if (write)
            ft.write(h->handle, 0, bytes);
        else
            benchmark::DoNotOptimize(ft.read(h->handle, 0, kMiB));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMiB);
    ft.end();
}

void BM_FileTransferWrite1MiB(benchmark::State &state) { file_transfer(state, true); }
void BM_FileTransferRead1MiB(benchmark::State &state) { file_transfer(state, false); }
BENCHMARK(BM_FileTransferWrite1MiB)->UseRealTime();
BENCHMARK(BM_FileTransferRead1MiB)->UseRealTime();

} // namespace
