// Round trips of the device link library: the status command and the settings read,
// each through the library, the transport and loopback TCP, to the fake device and to
// the real device server ("-qem" on an empty rack).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <memory>

#include "fakedevice.h"
#include "kivmstack.h"
#include "vesk/testing/server.h"

namespace {

using vesk::testing::FakeDevice;

constexpr int kRounds = 2000;

// Each session scripts exactly kRounds copies of one request and its reply on the "ControlPanel"
// sub-link, and the fake-device benchmarks are pinned to kRounds iterations, so every scripted
// pair is used once.
struct Session {
    FakeDevice device;
    std::unique_ptr<TSharedGlobal> shared = std::make_unique<TSharedGlobal>();

    Session(const std::string &request, const std::string &reply) {
        FakeDevice::Script script = FakeDevice::Script().open("ControlPanel");
        for (int i = 0; i < kRounds; ++i)
            script.expect(request).send(reply);
        device.add(script);
        // The library is pointed at the fake device's port before the communication and network
        // objects are made and the control link is opened; the destructor undoes these steps in
        // reverse, ending by setting the test port back to 0.
        IopSetTestPort(device.port());
        CreateMiStCommObject(shared.get());
        shared->CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "127.0.0.1", 5000, 61440);
        ControlLinkOpen(shared.get(), 0);
    }
    ~Session() {
        ControlLinkClose(shared.get());
        DestroyNetworkObject();
        FreeMiStCommObject(shared.get());
        IopSetTestPort(0);
    }
};

void BM_StatusRoundTrip(benchmark::State &state) {
    // The status request is the single byte "?", answered with KIV_STATUS_SIZE zero bytes.
    Session s("?", std::string(KIV_STATUS_SIZE, '\0'));
    TSpeKIVTestStatus status;
    TSpeKIVErrStatus flags;
    for (auto _ : state)
        if (!ReadKIVStatus(s.shared->CommLink, &status, &flags, 0)) state.SkipWithError("status failed");
    // Each iteration is one full request and reply, so items equal iterations.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatusRoundTrip)->Iterations(kRounds);

void BM_SettingsRoundTrip(benchmark::State &state) {
    // The settings read is the two bytes 'N' and 1, answered with a KIV_NVRAM_SIZE block of zeros.
    Session s(std::string("N\1"), std::string(KIV_NVRAM_SIZE, '\0'));
    uint8_t block[KIV_NVRAM_SIZE];
    for (auto _ : state)
        if (!GetKIVNvRamMem(s.shared->CommLink, block)) state.SkipWithError("settings read failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SettingsRoundTrip)->Iterations(kRounds);

// The device server booted in a device tree of its own, with the library's control
// sub-link open on it.
struct DeviceSession {
    vesk::testing::DeviceRoot root;
    vesk::testing::ServerProcess server{root};
    std::unique_ptr<TSharedGlobal> shared = std::make_unique<TSharedGlobal>();
    // Stays false unless boot and link opening both succeed; each benchmark checks it and skips.
    bool ok = false;

    // Returns at the first failed step: boot files, server start, listening socket, then the boot
    // line in the log.
    DeviceSession() {
        if (!vesk::testing::write_boot_files(root) || !server.start({"-no-fork", "-qem"}) ||
            !server.wait_listening() || !server.wait_log("BOOT_v4.8"))
            return;
        IopSetTestPort(KIV_LINK_PORT);
        CreateMiStCommObject(shared.get());
        // The link thread may listen a moment after the boot line.
        for (int i = 0; i < 100 && !ok; ++i) {
            shared->CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "127.0.0.1", 5000, 61440);
            // At most 100 tries 50 ms apart give the link about 5 s to come up.
            ok = ControlLinkOpen(shared.get(), 0) == 1;
            if (!ok) {
                // A failed try drops its network object and clears the pointer, so the next try
                // starts from a fresh one.
                DestroyNetworkObject();
                shared->CommLink->Network = nullptr;
                usleep(50000);
            }
        }
    }
    ~DeviceSession() {
        // The control link is closed only if it opened; the server is stopped last, after the
        // library has released its connection.
        if (ok)
            ControlLinkClose(shared.get());
        DestroyNetworkObject();
        FreeMiStCommObject(shared.get());
        IopSetTestPort(0);
        server.stop();
    }
};

void BM_DeviceStatusRoundTrip(benchmark::State &state) {
    DeviceSession s;
    if (!s.ok) {
        state.SkipWithError("device server did not start");
        return;
    }
    TSpeKIVTestStatus status;
    TSpeKIVErrStatus flags;
    for (auto _ : state)
        if (!ReadKIVStatus(s.shared->CommLink, &status, &flags, 0)) state.SkipWithError("status failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeviceStatusRoundTrip)->Iterations(kRounds);

void BM_DeviceSettingsRoundTrip(benchmark::State &state) {
    DeviceSession s;
    if (!s.ok) {
        state.SkipWithError("device server did not start");
        return;
    }
    uint8_t block[KIV_NVRAM_SIZE];
    for (auto _ : state)
        if (!GetKIVNvRamMem(s.shared->CommLink, block)) state.SkipWithError("settings read failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeviceSettingsRoundTrip)->Iterations(kRounds);

} // namespace
