// Data sets on the desktop: counting and sizing the component files of 100,000 areas, the
// demultiplexing translation of 64 int16 channels (frames of 1, 16 and 2048 samples), the
// upload stream from the fake device, and consolidating a 100 MB set of 256 component
// files.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/wudsets.h"
#include "benchtoken.h"
#include "fakedevice.h"
#include "kivmstack.h"
#include "msgtable.h"
#include "qemmsmain.h"
#include "../../../testing/qemfixture/scratchinstall.h"
#include "qemwud.h"
#include "wudresponder.h"

extern "C" int32_t FXHARDInit(void *);
extern "C" int32_t FXCHANInit(void *);
extern "C" int32_t FXSOFTInit(void *);
extern "C" int32_t FXDATAInit(void *);
extern "C" int32_t QEMIDENInit(void *);
// Start-up reads the filter tables through the transducer library.
extern "C" int LoadKIVFilters(TSharedGlobal *);

namespace {

// Taking the addresses keeps each library's entry point and the filter loader linked in; the
// volatile reads in start() keep the references alive.
int32_t (*volatile const g_types[])(void *) = {FXHARDInit, FXCHANInit, FXSOFTInit, FXDATAInit, QEMIDENInit};
int (*volatile const g_filters)(TSharedGlobal *) = LoadKIVFilters;

std::string g_dir;

// The low byte of type holds the button set: a message box that offers only OK is answered OK, and
// every question is answered no.
int quiet(HWND, const char *, const char *, UINT type) {
    return (type & 0xff) == QEM_BUTTONS_OK ? QEM_ANSWER_OK : QEM_ANSWER_NO;
}

// Binary mode and fwrite with an explicit length keep embedded zero bytes, which data sets
// contain; fputs would stop at the first one.
void put(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        abort();
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// Registered with atexit: destroys the instance first, then removes the scratch directory,
// ignoring any removal error.
void cleanUp() {
    TAPI_Instance_Destroy();
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

bool start() {
    // A function-local static runs the setup once; every later call returns the first result,
    // including a failure.
    static const bool started = [] {
        if (g_types[0] == nullptr || g_filters == nullptr)
            return false;
        char tmpl[] = "/tmp/wudbench.XXXXXX";
        if (mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0)
            return false;
        g_dir = tmpl;
        put(g_dir + "/QemMSRes.ini",
            "[HardMods]\nNumHardMods=1\nHard_1=Board FXHARD x\n[ChanMods]\nNumChanMods=1\n"
            "Chan_1=Channel FXCHAN x\n[SoftMods]\nNumSoftMods=1\nSoft_1=Calc FXSOFT x\n"
            "[DataMods]\nNumDataMods=1\nData_1=Data FXDATA x\n[IdenStyle]\nIden__=Ident QEMIDEN x\n"
            + std::string(qemfixture::kScratchFilterFamilies));
        if (!qemfixture::writeScratchFilterTables(g_dir))
            abort();
            
        put(g_dir + "/QemMS.ini", "[Defaults]\nNetworkAddr=127.0.0.1\nSetCommOnFileOpen=0\n");
        SetUserNotifyProc(quiet);
        DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
        TAPI_Set_InstallDir(g_dir.c_str());
        // Registered before the instance is created, so the scratch directory is removed at exit
        // even when creation fails.
        atexit(cleanUp);
        return TAPI_Instance_Create() != nullptr;
    }();
    return started;
}

// A card data set of `channels` single int16 channels (type 101, one record each) of
// `samples` samples; files[i] is channel i's component file.
wudsets::CardSet singles(uint32_t channels, uint32_t samples) {
    wudsets::Builder w;
    // Each name is stored with a trailing zero byte.
    w.keyword("DF_SetupFileName", std::string("bench") + '\0');
    w.keyword("DF_NodeFileName", std::string("test") + '\0');
    std::vector<uint32_t> records;
    // The record index of each channel is kept for the second pass, which adds the channel's
    // component file entry.
    for (uint32_t c = 0; c < channels; ++c) {
        const uint32_t ca = w.channel("C" + std::to_string(c) + ".RN_1", 101);
        w.desc(ca, 784, {samples});
        records.push_back(w.record(ca, 0, 0, samples));
    }
    wudsets::CardSet s;
    // Component offsets start at the builder's size before the file entries are added, and each
    // channel moves them on by 2 * samples bytes. With samples = 4, channels 0, 1 and 2 sit at
    // rootLength, +8 and +16.
    s.rootLength = w.size();
    uint32_t at = s.rootLength;
    for (uint32_t c = 0; c < channels; ++c) {
        w.rda(records[c], 101, at, c + 1);
        at += 2 * samples;
        // Sample i of channel c has low byte (c + i) truncated to a char and high byte 0; for c =
        // 2 and i = 3 that is bytes 5 and 0.
        std::string f(2 * samples, '\0');
        for (uint32_t i = 0; i < samples; ++i)
            f[2 * i] = static_cast<char>(c + i);
        s.files.push_back(std::move(f));
        s.required.push_back(2 * samples);
        s.endWord.push_back(0);
    }
    s.root = w.bytes();
    return s;
}

void BM_CountAndSize100kAreas(benchmark::State &state) {
    // Three areas per channel (channel, description, record).
    const uint32_t channels = vesk_bench::sized(33334u, 334u);
    const wudsets::CardSet s = singles(channels, 4);
    const std::string path = "/tmp/wudbench_areas.wud";
    put(path, s.root);
    FILE *f = fopen(path.c_str(), "rb");
    // 40000 entries leave room for all 33334 channels.
    std::vector<uint32_t> sizes(40000), ends(40000);
    for (auto _ : state) {
        // base is reset on every pass because it is passed by pointer to WUD_RDAFileSizes.
        uint32_t n = 0, base = s.rootLength;
        int32_t corrupt = 0, mismatch = 0;
        WUD_NumRDAFiles(f, &n, &corrupt, 0);
        WUD_RDAFileSizes(f, &base, n, sizes.data(), ends.data(), &corrupt, &mismatch, 0);
        if (n != channels || corrupt)
            state.SkipWithError("the set did not read back");
    }
    fclose(f);
    unlink(path.c_str());
}
BENCHMARK(BM_CountAndSize100kAreas)->Unit(benchmark::kMillisecond);

// One group of 64 int16 channels with `spf` samples per channel and frame, about 16 MB
// (at least one frame).
std::string muxSet(uint32_t spf) {
    wudsets::Builder w(wudsets::kPcm);
    // frameSize is one channel's share of a frame and muxBytes is the whole 64-channel frame. With
    // spf = 16 that is 32 and 2048 bytes, so 16 MB gives 8192 frames and 131072 points; with spf =
    // 2048 it is 4096 and 262144 bytes, so 64 frames. The max keeps one frame when a frame is
    // larger than the size.
    const uint32_t frameSize = 2 * spf, muxBytes = 64 * frameSize;
    const uint32_t frames = std::max(1u, vesk_bench::sized(16u << 20, 256u << 10) / muxBytes), points = frames * spf;
    std::vector<uint32_t> recs;
    for (uint32_t c = 0; c < 64; ++c) {
        const uint32_t ca = w.channel("M" + std::to_string(c) + ".RN_1", 201);
        w.desc(ca, 784, {points});
        recs.push_back(w.record(ca, 0, 0, points));
    }
    // Every channel's file entry points at start, and the mux entry places channel c at c *
    // frameSize inside each muxBytes frame.
    const uint32_t start = w.size();
    for (uint32_t c = 0; c < 64; ++c) {
        w.rda(recs[c], 201, start, c + 1);
        w.mux(recs[c], frameSize, c * frameSize, muxBytes, 1, 64);
    }
    std::string bytes = w.bytes();
    // Filler bytes 0x5a pad the file to exactly start + frames * muxBytes.
    bytes.resize(static_cast<size_t>(start) + static_cast<size_t>(muxBytes) * frames, '\x5a');
    return bytes;
}

void BM_Translate64Int16(benchmark::State &state) {
    if (!start()) {
        state.SkipWithError("no instance");
        return;
    }
    const std::string bytes = muxSet(static_cast<uint32_t>(state.range(0)));
    const std::string path = g_dir + "/mux.wud";
    for (auto _ : state) {
        // The file is rewritten outside the timing, so every pass starts from the same bytes
        // whatever the previous translation left in it.
        state.PauseTiming();
        put(path, bytes);
        state.ResumeTiming();
        PQemMain->WUDXlatMuxFrames(path.c_str(), 1);
    }
    // The throughput counts the whole file, header included.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_Translate64Int16)->Arg(1)->Arg(16)->Arg(2048)->Unit(benchmark::kMillisecond);

void BM_Consolidate100MB256Files(benchmark::State &state) {
    if (!start()) {
        state.SkipWithError("no instance");
        return;
    }
    // The size is split over 256 channels of two bytes per sample. At 100 MB: 104857600 / 256 / 2
    // = 204800 samples, so 409600 bytes per component file.
    const wudsets::CardSet s = singles(256, vesk_bench::sized(100u << 20, 1u << 20) / 256 / 2);
    const std::string cards = g_dir + "/cards";
    s.writeTo(cards);
    uint64_t bytes = 0;
    for (auto _ : state) {
        char out[1024] = "";
        if (PQemMain->DoWUCConsolidate(nullptr, cards.c_str(), out) != 1)
            state.SkipWithError("consolidation failed");
        // Adds the size of the joined set for each pass.
        bytes += s.joined().size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Consolidate100MB256Files)->Unit(benchmark::kMillisecond);

// The upload of one 16 MB component file from the fake device over loopback.
void BM_UploadStream(benchmark::State &state) {
    if (!start()) {
        state.SkipWithError("no instance");
        return;
    }
    using vesk::testing::FakeDevice;
    // A single channel of 8M two-byte samples makes the 16 MB file.
    const wudsets::CardSet s = singles(1, vesk_bench::sized(8u << 20, 32u << 10));
    const std::string cards = g_dir + "/upcards";
    s.writeTo(cards);
    vesk::testing::WudResponder r(cards, 4096);
    FakeDevice device;
    IopSetTestPort(device.port());
    snprintf(SharedGlobal.CommPrefs->NetworkAddr, sizeof SharedGlobal.CommPrefs->NetworkAddr, "127.0.0.1");
    const std::string out = g_dir + "/up.wud";
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh NVRAM image for each pass: 992 is stored low byte first (0xE0 at 23, 0x03 at
        // 24), followed by two four-byte values at 27 and 31.
        std::string nv(KIV_NVRAM_SIZE, '\0');
        nv[23] = static_cast<char>(992 & 0xff);
        nv[24] = static_cast<char>(992 >> 8);
        nv.replace(27, 4, FakeDevice::u32(10000));
        nv.replace(31, 4, FakeDevice::u32(61440));
        // Two scripts are queued for each pass. The first answers the control panel's "N" request
        // with the image; the second carries the responder's stream of the component file's
        // required bytes.
        device.add(FakeDevice::Script().open("ControlPanel").expect("N" + FakeDevice::u8(1)).send(nv));
        FakeDevice::Script c = FakeDevice::Script().open("ControlPanel");
        r.stream(c, 1, 0, s.required[0]);
        device.add(c);
        // Opening and closing the network and the control link are kept outside the timing, so
        // only the upload is measured.
        PQemMain->OpenNetwork();
        ControlLinkOpen(&SharedGlobal, 0);
        FILE *f = fopen(out.c_str(), "wb");
        int32_t aborted = 0, failures = 0, reconnects = 0, writeError = 0, bad = 0;
        uint64_t done = 0;
        // The counters are passed by pointer so the upload can report into them. Because the set
        // has a single file, the required, device and total byte counts are all that one file's
        // size.
        TWUCFileUploadInfo info{};
        info.devicePath = "/hd/Vesk/wud00001.wuc";
        info.file = f;
        info.abortFlag = &aborted;
        info.commFailures = &failures;
        info.reconnects = &reconnects;
        info.writeError = &writeError;
        info.badEnd = &bad;
        info.requiredBytes = info.deviceBytes = s.required[0];
        info.totalBytes = s.required[0];
        info.doneBytes = &done;
        state.ResumeTiming();
        // A pass counts as good only if the upload succeeds with no communication failures.
        if (!PQemMain->UploadWUCFile(nullptr, nullptr, 0, &info) || failures != 0)
            state.SkipWithError("upload failed");
        state.PauseTiming();
        fclose(f);
        ControlLinkClose(&SharedGlobal);
        PQemMain->CloseNetwork();
        state.ResumeTiming();
    }
    IopSetTestPort(0);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.required[0]);
}
// The number of passes is fixed through vesk_bench::sized, because each pass streams the whole
// file over loopback.
BENCHMARK(BM_UploadStream)->Unit(benchmark::kMillisecond)->Iterations(vesk_bench::sized(5, 1));

}  // namespace
