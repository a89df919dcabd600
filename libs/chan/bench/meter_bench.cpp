// Group meter reads per second over loopback: 16, 64, 128 and 256 high-level channels on
// 1, 4, 8 and 16 boards of the fake device (a high-level board has sixteen inputs), each
// read one group value request per kind and the scaling of every channel. The meter is made once per run; a read allocates nothing.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "fakedevice.h"
#include "kivmstack.h"
#include "msgtable.h"
#include "qemchan.h"
#include "qemlookup.h"

// The allocations through operator new on the reading thread, the libraries' included (the
// program exports its symbols, so theirs bind here); the fake device's thread is not counted. The replaced operators pair malloc
// with free; gcc still treats them as the built-in pair where it inlines the standard
// allocators, hence the note below for this file only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
std::atomic<size_t> g_allocations{0};
thread_local bool t_counting = false;

void *operator new(size_t n) {
    if (t_counting)
        ++g_allocations;
    if (void *p = malloc(n != 0 ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }

namespace {

using vesk::testing::FakeDevice;

constexpr int kReads = 2000;

int silent(HWND, const char *, const char *, UINT) { return 1; }

std::string u8(uint8_t v) { return FakeDevice::u8(v); }
std::string u16(uint16_t v) { return FakeDevice::u16(v); }
std::string u32(uint32_t v) { return FakeDevice::u32(v); }
std::string f32(float v) { return FakeDevice::f32(v); }
std::string cstr(const std::string &t) { return FakeDevice::cstr(t); }

std::string nvBlock() {
    std::string b(KIV_NVRAM_SIZE, '\0');
    b.replace(27, 4, u32(10000));
    b.replace(31, 4, u32(61440));
    return b;
}

// The transducer block of a channel at 100 Hz: its ID, no texts, the rate and its divisors.
std::string xblock(const std::string &id) {
    std::string b = id.substr(0, 15);
    b.resize(80, '\0');
    b += f32(100) + u32(1000) + u32(1);
    b.resize(KIV_HILEV_XDCR_SIZE, '\0');
    return b;
}
std::string ablock() { return f32(-10) + f32(10) + f32(1) + f32(0) + f32(0) + u32(0); }

struct Meter {
    FakeDevice device;
    std::unique_ptr<TSharedGlobal> g = std::make_unique<TSharedGlobal>();
    std::vector<std::vector<unsigned char>> recs;
    std::vector<_genchan> chans;
    std::vector<std::vector<char>> idText;
    std::vector<char *> idPtrs;
    GroupDvm *meter = nullptr;
    std::vector<float> values;
    TBaseModuleEntry hilev{};

    Meter(int boards, int perBoard) {
        SetUserNotifyProc(silent);
        const int n = boards * perBoard;
        recs.assign(static_cast<size_t>(n), std::vector<unsigned char>(sizeof(_hilevxdcr), 0));
        chans.assign(static_cast<size_t>(n), _genchan{});
        idText.assign(static_cast<size_t>(n), std::vector<char>(QEM_ITEM_ID_SIZE, 0));
        idPtrs.resize(static_cast<size_t>(n));
        g->MasterSampleRate = 100000.0f;
        // The board check asks the hardware library's high-level module.
        snprintf(hilev.name, sizeof hilev.name, "MS_HILEV");
        snprintf(hilev.prefix, sizeof hilev.prefix, "MS_HILEV");
        g->HardMods = &hilev;
        g->NumHardMods = 1;
        static char prefix[] = "XDMS_HILEV";
        _ptrList *list = nullptr;
        std::string devs = u8(static_cast<uint8_t>(boards)), blocks, ampls, reading;
        for (int b = 0; b < boards; ++b) {
            const std::string board = "HLB" + std::to_string(b + 1);
            uint32_t mask = 0;
            for (int c = 0; c < perBoard; ++c) {
                const size_t i = static_cast<size_t>(b * perBoard + c);
                _genchan &ch = chans[i];
                ch.Prefix = prefix;
                ch.XdcrRec = recs[i].data();
                ch.Shared = g.get();
                GenXdcrInit(&ch, 101, reinterpret_cast<_genxdcr *>(recs[i].data()));
                snprintf(idText[i].data(), QEM_ITEM_ID_SIZE, "H%zu", i + 1);
                idPtrs[i] = idText[i].data();
                ch.IDs = &idPtrs[i];
                ch.NumIDs = 1;
                snprintf(ch.NodeName, sizeof ch.NodeName, "Node1");
                snprintf(ch.ConnID, sizeof ch.ConnID, "%s.c%02d", board.c_str(), c + 1);
                ch.SampleRate = 100;
                ch.FSMax = 100;
                PtrListAdd(&list, &ch);
                mask |= 1u << c;
                blocks += xblock(idText[i].data());
                ampls += ablock();
                reading += f32(static_cast<float>(c) * 0.25f);
            }
            devs += cstr(board) + u32(mask);
            for (int w = 1; w < 8; ++w) devs += u32(0);
        }
        devs += u8(0);
        // Node open, then the board checks and the blocks, then the start and the reads.
        device.add(FakeDevice::Script().open("ControlPanel").expect("N" + u8(1)).send(nvBlock()));
        FakeDevice::Script prep = FakeDevice::Script().open("ControlPanel");
        std::string ids, kinds;
        for (int b = 0; b < boards; ++b) {
            ids += cstr("HLB" + std::to_string(b + 1));
            kinds += u8(0);
        }
        std::string ecn = "Kelto_ECNRecord";
        ecn.resize(16, '\0');
        ecn += "V1.0" + u32(0) + u32(0);
        for (int b = 0; b < boards; ++b) {
            const std::string board = "HLB" + std::to_string(b + 1);
            prep.expect("Q").send(ids + cstr("") + kinds);
            prep.expect("H" + cstr(board))
                .send(cstr("HLBQX01") + cstr("n/a") + cstr("QX.01-" + std::to_string(b + 1)) + u16(0) + u16(1))
                .expect("i" + cstr(board))
                .send(u32(3))
                .expect("J" + u32(3) + u8(1))
                .send(u8(1) + u32(static_cast<uint32_t>(ecn.size())) + ecn);
        }
        prep.expect("T" + u8(2) + u8(2) + devs + blocks).send(u8(0));
        prep.expect("A" + u8(2) + u8(2) + devs + ampls).send(u8(0));
        device.add(prep);
        FakeDevice::Script run = FakeDevice::Script().open("ControlPanel");
        run.expect("O" + u8(2)).send(u8(1)).expect("S" + u8(2) + u8(0) + devs).send(u8(0)).expect("O" + u8(1)).send(
            u8(1));
        for (int r = 0; r < kReads; ++r) run.expect("V" + u8(2) + devs).send(reading);
        run.expect("s" + u8(2) + devs).send(u8(0));
        device.add(run);

        IopSetTestPort(device.port());
        CreateMiStCommObject(g.get());
        snprintf(g->CommPrefs->NetworkAddr, sizeof g->CommPrefs->NetworkAddr, "127.0.0.1");
        g->CommPrefs->ConnectTimeout = 5.0f;
        g->CommPrefs->SockBufsize = 61440;
        meter = _TAPI_GroupDVM_Create(1, n, &list, nullptr, -1, 1, 100000.0f, 0);
        values.assign(static_cast<size_t>(n), 0.0f);
    }
    ~Meter() {
        if (meter != nullptr)
            TAPI_GroupDVM_Destroy(meter);
        for (_genchan &c : chans) {
            c.IDs = nullptr;
            c.NumIDs = 0;
            GenXdcrDestroy(&c);
        }
        DestroyNetworkObject();
        FreeMiStCommObject(g.get());
        IopSetTestPort(0);
    }
};

void BM_GroupMeterRead(benchmark::State &state) {
    Meter m(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (m.meter == nullptr) {
        const std::string why = "the meter was not made: " + m.device.failures();
        state.SkipWithError(why.c_str());
        return;
    }
    const size_t before = g_allocations.load();
    size_t afterFirst = 0;
    bool first = true;
    t_counting = true;
    for (auto _ : state) {
        if (!TAPI_GroupDVM_Read(m.meter, m.values.data())) state.SkipWithError("read failed");
        if (first) afterFirst = g_allocations.load();
        first = false;
    }
    t_counting = false;
    state.counters["channels"] = static_cast<double>(m.values.size());
    // What the reads allocated, per read (0 is the design: the buffers come with the meter).
    state.counters["allocs_per_read"] =
        static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
    // The first read may size the link's receive queue; every later one allocates nothing.
    state.counters["allocs_after_first"] = static_cast<double>(g_allocations.load() - afterFirst);
    state.SetItemsProcessed(state.iterations());
}
// Boards, channels per board.
BENCHMARK(BM_GroupMeterRead)->Args({1, 16})->Args({4, 16})->Args({8, 16})->Args({16, 16})->Iterations(kReads);

} // namespace
