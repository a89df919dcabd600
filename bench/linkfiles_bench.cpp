// Bulk transfers and live values of the device link library through the transport and
// loopback TCP to the fake device: files both ways, the device file stream, and the live
// values of 16 bridge channels.
// GCC 12 at -O3 warns of an overlap inside std::string's operator+ on a literal and a
// temporary (GCC bug 105329); the scripts build their bytes that way.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "fakedevice.h"
#include "kivfiles.h"
#include "kivmstack.h"
#include "kivparms.h"

namespace {

using vesk::testing::FakeDevice;

// One scripted transfer per iteration, so the script length and the iteration count must move
// together.
constexpr int kRounds = 8;
constexpr uint32_t kFileSize = 1u << 20;
constexpr int kValueRounds = 2000;

// The handle the fake device returns on open; every later request in that transfer starts with it.
const std::string kHandle = FakeDevice::u32(0x10);

struct Link {
    FakeDevice device;
    std::unique_ptr<TSharedGlobal> shared = std::make_unique<TSharedGlobal>();
    std::string dir;

    Link() {
        IopSetTestPort(device.port());
        CreateMiStCommObject(shared.get());
        shared->CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "127.0.0.1", 5000, 61440);
        char tmpl[] = "/tmp/kivbenchXXXXXX";
        // On success mkdtemp writes the made name into tmpl, so tmpl is the folder; on failure
        // /tmp is used instead.
        dir = mkdtemp(tmpl) != nullptr ? tmpl : "/tmp";
    }
    ~Link() {
        // The sub-link is closed only if one is still open.
        if (shared->CommLink->Link != nullptr) CloseSubLink(shared.get());
        DestroyNetworkObject();
        FreeMiStCommObject(shared.get());
        IopSetTestPort(0);
        unlink((dir + "/f").c_str());
        rmdir(dir.c_str());
    }
};

std::string content() { return std::string(kFileSize, 'd'); }

void BM_FileToDevice(benchmark::State &state) {
    Link l;
    const std::string data = content();
    const std::string pc = l.dir + "/f";
    FILE *f = fopen(pc.c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    // Each round scripts one whole FileTransfer session: an open of "\data\f" ending in the word
    // 6, then 1 MiB / 4096 = 256 writes of 4096 bytes at rising offsets, each acknowledged with
    // the byte 1.
    for (int r = 0; r < kRounds; ++r) {
        auto s = FakeDevice::Script().open("FileTransfer");
        s.expect(FakeDevice::u32(0) + "O" + FakeDevice::cstr("\\data\\f") + FakeDevice::u32(6))
            .send(kHandle + FakeDevice::u32(0));
        for (uint32_t pos = 0; pos < kFileSize; pos += 4096)
            s.expect(kHandle + "W" + FakeDevice::u32(pos) + FakeDevice::u32(4096) + data.substr(pos, 4096))
                .send(FakeDevice::u8(1));
        l.device.add(s);
    }
    int result = 0;
    KIVFileXferParms p{pc.c_str(), "\\data\\f", 0, 0, "", &result, nullptr};
    for (auto _ : state)
        if (!FileXferToKIV(l.shared.get(), &p)) state.SkipWithError("transfer failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}
BENCHMARK(BM_FileToDevice)->Iterations(kRounds)->UseRealTime();

void BM_FileFromDevice(benchmark::State &state) {
    Link l;
    const std::string data = content();
    for (int r = 0; r < kRounds; ++r) {
        auto s = FakeDevice::Script().open("FileTransfer");
        // Reading opens with the word 0, gets the handle and the size back, answers the "I"
        // request with the size and 12 zero bytes, then serves 256 reads of 4096 bytes each.
        s.expect(FakeDevice::u32(0) + "O" + FakeDevice::cstr("\\data\\f") + FakeDevice::u32(0))
            .send(kHandle + FakeDevice::u32(kFileSize))
            .expect(kHandle + "I")
            .send(FakeDevice::u32(kFileSize) + std::string(12, '\0'));
        for (uint32_t pos = 0; pos < kFileSize; pos += 4096)
            s.expect(kHandle + "R" + FakeDevice::u32(pos) + FakeDevice::u32(4096))
                .send(FakeDevice::u32(4096) + data.substr(pos, 4096));
        l.device.add(s);
    }
    const std::string pc = l.dir + "/f";
    int result = 0;
    KIVFileXferParms p{"\\data\\f", pc.c_str(), 0, 0, "", &result, nullptr};
    for (auto _ : state)
        if (!FileXferFromKIV(l.shared.get(), &p)) state.SkipWithError("transfer failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}
BENCHMARK(BM_FileFromDevice)->Iterations(kRounds)->UseRealTime();

void BM_StreamUpload(benchmark::State &state) {
    Link l;
    const std::string data = content();
    auto s = FakeDevice::Script().open("ControlPanel");
    for (int r = 0; r < kRounds; ++r) {
        // One script covers all rounds: each round starts with 'U', the words 0 and 4096 and the
        // path, then takes 1 MiB / 16384 = 64 chunks, each asked for by three words of 16384, and
        // ends on three zero words.
        s.expect("U" + FakeDevice::u32(0) + FakeDevice::u32(4096) + FakeDevice::cstr("\\data\\f")).send(FakeDevice::u8(0));
        const std::string req = FakeDevice::u32(16384);
        for (uint32_t pos = 0; pos < kFileSize; pos += 16384)
            s.expect(req + req + req).send(data.substr(pos, 16384));
        const std::string zero = FakeDevice::u32(0);
        s.expect(zero + zero + zero).send(FakeDevice::u8(0));
    }
    l.device.add(s);
    ControlLinkOpen(l.shared.get(), 0);
    const std::string pc = l.dir + "/f";
    for (auto _ : state)
        if (!KIVFileUpload(l.shared.get(), pc.c_str(), "\\data\\f", kFileSize)) state.SkipWithError("upload failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}
BENCHMARK(BM_StreamUpload)->Iterations(kRounds)->UseRealTime();

void BM_BridgeValues16(benchmark::State &state) {
    Link l;
    // The script expects this request byte for byte: 'V', the bytes 13, 1 and 1, the device
    // "BRG1", mask 0xFFFF, seven zero words and a zero byte.
    std::string request = "V" + FakeDevice::u8(13) + FakeDevice::u8(1) + FakeDevice::u8(1) + FakeDevice::cstr("BRG1") +
                          FakeDevice::u32(0xFFFF);
    for (int w = 1; w < 8; ++w)
        request += FakeDevice::u32(0);
    request += FakeDevice::u8(0);
    std::string reply;
    // Sixteen floats, channel c reading 0.001 × c (0 up to 0.015).
    for (int c = 0; c < 16; ++c)
        reply += FakeDevice::f32(0.001f * static_cast<float>(c));
    auto s = FakeDevice::Script().open("ControlPanel");
    for (int r = 0; r < kValueRounds; ++r)
        s.expect(request).send(reply);
    l.device.add(s);
    ControlLinkOpen(l.shared.get(), 0);
    _devList *devices = nullptr;
    // The mask 0xFFFF selects all 16 channels, matching the mask in the scripted request.
    DevListAdd(&devices, "BRG1", 0, 0xFFFF);
    float values[16];
    for (auto _ : state)
        if (!GetBridgeGrpVoltages(l.shared->CommLink, 16, nullptr, 1, devices, 1, values))
            state.SkipWithError("values failed");
    DevListDest(&devices);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BridgeValues16)->Iterations(kValueRounds)->UseRealTime();

} // namespace
