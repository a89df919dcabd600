// The link library's bulk transfers and live values against the real device server
// ("-qem") on the rack with one board of every simulated kind (simrack), its loop timer
// running by itself: files both ways through FileTransfer, a card file through the device
// file stream ('U'), and the live values of the bridge board's 16 channels ('V'); and, on a
// rack of two bridge boards, the centring of 1 to 32 running bridge channels ('A').
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kivfiles.h"
#include "kivmstack.h"
#include "kivparms.h"
#include "benchtoken.h"
#include "qemlists.h"
#include "sim/devices.h"
#include "vesk/testing/server.h"

namespace {

// A token run moves a file of a few blocks once and reads the values a few times: each
// transfer still crosses the link whole and is checked, at a fraction of the sanitizers' cost.
const uint32_t kFileSize = vesk_bench::sized(1u << 20, 64u << 10);
const int kRounds = vesk_bench::sized(8, 1);
const int kValueRounds = vesk_bench::sized(2000, 20);
const char kCardFile[] = "/hd/Vesk/wud00000.wuc";

std::string content()
{
    std::string s(kFileSize, '\0');
    for (uint32_t i = 0; i < kFileSize; ++i)
        s[i] = static_cast<char>(i * 31 + 7);
    return s;
}

// The processor board and two bridge boards of 16 channels each.
const char kBridgesRack[] =
    "name\tkind\taddress\tserial\tversion\tdb_serial\tdevice\tchannels\tvolts\tprocessor\teeprom\ttcevisible\n"
    "MPB_0\t255\t0\tSN-2001\tv4.8\t\t/dev/vesk/mpb\t\t\t1\t2\t\n"
    "Brg_2\t23\t2\tQXBRG.02-3\tv1.1\t\t/dev/vesk/brg2\t16\t0.5,1.5\t\t\t\n"
    "Brg_3\t23\t3\tQXBRG.02-1\tv1.1\tDBAOB-7\t/dev/vesk/brg3\t16\t0.5,1.5\t\t\t\n";

// The device booted on a rack (the full rack unless its text is given) with a card file of
// kFileSize bytes, and the library's control sub-link open on it.
//
// Started bridge channels stream at the full master sample clock (10 kHz each: the bench
// loads no filter stages), and a board's answer to a command queues behind that stream.
// In a measuring run the clock runs by itself, as on the device. In a token run, where the
// sanitized server shares a loaded host, a thread moves it by a few ticks at a time, each
// step once simrack has sent what its boards made of the one before: the stream stays far
// below what the server can take. At the full rate a host too busy for the server to keep
// up let each wait for an answer take in more data than the next could drain, until a
// board command ran past the device's limit.
struct DeviceSession {
    vesk::testing::DeviceRoot root;
    vesk::testing::RackProcess rack{root};
    vesk::testing::ServerProcess server{root};
    std::unique_ptr<TSharedGlobal> shared = std::make_unique<TSharedGlobal>();
    std::string pc;
    bool ok = false;
    std::atomic<bool> stepping{true};
    std::thread stepper;

    explicit DeviceSession(const char *rack_text = nullptr)
    {
        const std::string played = rack_text != nullptr ? root.path("/bench.rack")
                                                        : std::string(VESK_SOURCE_DIR) + "/testing/racks/full.rack";
        if (!vesk::testing::write_boot_files(root, vesk::testing::kEmptyHardwareDatabase, 8u << 20) ||
            !root.write("/var/state/hd_ident", "  function: 4\n") || !root.write(kCardFile, content()) ||
            (rack_text != nullptr && !root.write("/bench.rack", rack_text)) || !rack.start(played) ||
            !server.start({"-no-fork", "-qem", "-db", "/Vesk/hw.db"}, clock_environment()) ||
            !server.step_through_boot(rack))
            return;
        // Booted as fast as the boards answer; the figures are taken at the device's own rate.
        server.run_clock(rack);
        if (vesk_bench::token())
            stepper = std::thread([this] { step_master_clock(); });
        if (!server.wait_listening())
            return;
        pc = root.scratch() + "/bench.bin";
        IopSetTestPort(KIV_LINK_PORT);
        IopSetRequestCap(0);
        CreateMiStCommObject(shared.get());
        // The link thread may listen a moment after the boot line.
        for (int i = 0; i < 200 && !ok; ++i) {
            shared->CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "127.0.0.1", 5000, 61440);
            ok = ControlLinkOpen(shared.get(), 0) == 1;
            if (!ok) {
                DestroyNetworkObject();
                shared->CommLink->Network = nullptr;
                usleep(50000);
            }
        }
    }
    static std::map<std::string, std::string> clock_environment()
    {
        if (!vesk_bench::token())
            return {};
        return {{"VESK_SIM_CLOCK", "manual"}};
    }
    // 16 ticks every 20 ms at most: a twelfth of the 10 kHz, and slower still when simrack
    // is slow to answer.
    void step_master_clock()
    {
        constexpr uint32_t kTickCounter = 0x803C;
        const std::string window = root.path("/dev/mem");
        while (stepping) {
            const auto moved = static_cast<uint16_t>(sim_window_peek16(window, kTickCounter) + 16);
            if (sim_window_poke16(window, kTickCounter, moved) != 0)
                return;
            // simrack answers a settle before it looks at the counter in the same round:
            // the second answer comes after the data of these ticks.
            rack.settle();
            rack.settle();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~DeviceSession()
    {
        stepping = false;
        if (stepper.joinable())
            stepper.join();
        if (ok)
            ControlLinkClose(shared.get());
        DestroyNetworkObject();
        FreeMiStCommObject(shared.get());
        IopSetTestPort(0);
        server.stop();
        unlink(pc.c_str());
    }
};

void BM_DeviceFileToDevice(benchmark::State &state)
{
    DeviceSession s;
    if (!s.ok) {
        state.SkipWithError("device server did not start");
        return;
    }
    const std::string data = content();
    FILE *f = fopen(s.pc.c_str(), "wb");
    if (f == nullptr || fwrite(data.data(), 1, data.size(), f) != data.size()) {
        if (f != nullptr)
            fclose(f);
        state.SkipWithError("PC file not written");
        return;
    }
    fclose(f);
    int result = 0;
    KIVFileXferParms p{s.pc.c_str(), "\\setup\\bench.bin", 0, 0, "", &result, nullptr};
    for (auto _ : state)
        if (!FileXferToKIV(s.shared.get(), &p))
            state.SkipWithError("transfer failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}
BENCHMARK(BM_DeviceFileToDevice)->Iterations(kRounds)->UseRealTime();

void BM_DeviceFileFromDevice(benchmark::State &state)
{
    DeviceSession s;
    const std::string data = content();
    if (!s.ok || MemBufToKIVFile(s.shared.get(), data.data(), kFileSize, "\\setup\\bench.bin") != 1) {
        state.SkipWithError("device server did not start or take the file");
        return;
    }
    int result = 0;
    KIVFileXferParms p{"\\setup\\bench.bin", s.pc.c_str(), 0, 0, "", &result, nullptr};
    for (auto _ : state)
        if (!FileXferFromKIV(s.shared.get(), &p))
            state.SkipWithError("transfer failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}
BENCHMARK(BM_DeviceFileFromDevice)->Iterations(kRounds)->UseRealTime();

void BM_DeviceStreamUpload(benchmark::State &state)
{
    DeviceSession s;
    if (!s.ok) {
        state.SkipWithError("device server did not start");
        return;
    }
    for (auto _ : state)
        if (!KIVFileUpload(s.shared.get(), s.pc.c_str(), kCardFile, kFileSize))
            state.SkipWithError("upload failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}
BENCHMARK(BM_DeviceStreamUpload)->Iterations(kRounds)->UseRealTime();

// The bridge's 16 channels started one sample at a time and centred, as the meters do,
// then read as one group per iteration.
void BM_DeviceBridgeValues16(benchmark::State &state)
{
    DeviceSession s;
    if (!s.ok) {
        state.SkipWithError("device server did not start");
        return;
    }
    MiStCommObject *comm = s.shared->CommLink;
    _devList *devices = nullptr;
    DevListAdd(&devices, "Brg_3", 0, 0xFFFFu);
    char blocks[16][20] = {};
    _ptrList *list = nullptr;
    for (auto &b : blocks)
        PtrListAdd(&list, b);
    const bool ready = StartGrpBridgeADC(comm, 1, devices, 0) == 1 && SetBridgeGrpAmplParms(1, comm, 1, devices, list) == 1;
    PtrListDest(&list);
    float values[16];
    if (!ready) {
        state.SkipWithError("bridge not started");
    } else {
        for (auto _ : state)
            if (!GetBridgeGrpVoltages(comm, 16, nullptr, 1, devices, 1, values))
                state.SkipWithError("values failed");
        StopGrpBridgeADC(comm, 1, devices);
    }
    DevListDest(&devices);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeviceBridgeValues16)->Iterations(kValueRounds)->UseRealTime();

// Centring n bridge channels (the first n of the two boards' 32) once they run, as the
// meters centre them: a full scale of -1 to 1 V each, so that every channel is centred.
// "per_channel" is the time of one channel; it stays the same from 1 to 32 channels.
void BM_DeviceBridgeCentre(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    DeviceSession s(kBridgesRack);
    if (!s.ok) {
        state.SkipWithError("device server did not start");
        return;
    }
    MiStCommObject *comm = s.shared->CommLink;
    _devList *devices = nullptr;
    int boards = 0;
    for (const char *board : {"Brg_3", "Brg_2"}) {
        const int here = std::min(16, n - 16 * boards);
        if (here <= 0)
            break;
        DevListAdd(&devices, board, 0, here == 16 ? 0xFFFFu : (1u << here) - 1);
        ++boards;
    }
    std::vector<std::array<float, 5>> blocks(static_cast<size_t>(n), {-1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
    _ptrList *list = nullptr;
    for (auto &b : blocks)
        PtrListAdd(&list, b.data());
    if (StartGrpBridgeADC(comm, boards, devices, 0) != 1) {
        state.SkipWithError("bridge not started");
    } else {
        for (auto _ : state)
            if (SetBridgeGrpAmplParms(1, comm, boards, devices, list) != 1)
                state.SkipWithError("centring failed");
        StopGrpBridgeADC(comm, boards, devices);
        // Each round centred each channel once: the boards were asked as often.
        size_t centred = 0;
        for (const char *board : {"/dev/vesk/brg2.transcript", "/dev/vesk/brg3.transcript"}) {
            std::ifstream in(s.root.path(board));
            for (std::string line; std::getline(in, line);)
                centred += line.rfind("CENTER ", 0) == 0 ? 1 : 0;
        }
        if (centred != static_cast<size_t>(state.iterations()) * static_cast<size_t>(n))
            state.SkipWithError("not every channel was centred once a round");
    }
    PtrListDest(&list);
    DevListDest(&devices);
    state.counters["per_channel"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DeviceBridgeCentre)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(32)
    ->Iterations(vesk_bench::sized(20, 1))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
