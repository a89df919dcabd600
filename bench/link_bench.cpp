// Round trips of the device link library: the status command and the settings read,
// each through the library, the transport and loopback TCP to the fake device.
#include <benchmark/benchmark.h>

#include <memory>

#include "fakedevice.h"
#include "kivmstack.h"

namespace {

using vesk::testing::FakeDevice;

constexpr int kRounds = 2000;

struct Session {
    FakeDevice device;
    std::unique_ptr<TSharedGlobal> shared = std::make_unique<TSharedGlobal>();

    Session(const std::string &request, const std::string &reply) {
        FakeDevice::Script script = FakeDevice::Script().open("ControlPanel");
        for (int i = 0; i < kRounds; ++i)
            script.expect(request).send(reply);
        device.add(script);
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
    Session s("?", std::string(KIV_STATUS_SIZE, '\0'));
    TSpeKIVTestStatus status;
    TSpeKIVErrStatus flags;
    for (auto _ : state)
        if (!ReadKIVStatus(s.shared->CommLink, &status, &flags, 0)) state.SkipWithError("status failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatusRoundTrip)->Iterations(kRounds);

void BM_SettingsRoundTrip(benchmark::State &state) {
    Session s(std::string("N\1"), std::string(KIV_NVRAM_SIZE, '\0'));
    uint8_t block[KIV_NVRAM_SIZE];
    for (auto _ : state)
        if (!GetKIVNvRamMem(s.shared->CommLink, block)) state.SkipWithError("settings read failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SettingsRoundTrip)->Iterations(kRounds);

} // namespace
