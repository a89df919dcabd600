// Filling the setup image of one virtual board with every channel it can hold: a CAT PCM
// board of 254 channels and a vehicle bus board of 128, each channel finding its board
// and interface entry as the test library's image writer makes it do.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "genvirt.h"
#include "msgtable.h"
#include "qemchan.h"
#include "qemlabels.h"

namespace {

// Builds one virtual board in a shared global record, with its module, one interface entry and
// availability list, plus one calloc'd channel per slot. It then times each channel's file-entry
// writer filling every slot of a zeroed setup image. Board's constructor wires every pointer
// between these parts, so a Board must outlive the timed loop. FillImage takes the type's init and
// writer as template arguments. The notify procedure installed here returns 1 without showing
// anything, so no message waits for a user.
int silentNotify(HWND, const char *, const char *, UINT) { return 1; }

struct Board {
    TSharedGlobal g{};
    _virtmod mod{};
    TVirtAvail avail{};
    std::vector<int32_t> free;
    _hardinterface iface{};
    _ptrList link{};
    float baud = 500000.0f;
    int16_t pcm[2] = {1, 0};
    _genhard hard{};
    _genhard *items[1]{};
    char prefix[16] = {};
    std::vector<_genchan *> chans;
    std::vector<char> names;

    Board(const char *hardType, const char *typePrefix, int channels,
          int32_t (*init)(_genchan *)) {
        SetUserNotifyProc(silentNotify);
        AssignSetupKeyStrings(&g);
        g.MasterSampleRate = 100000.0f;
        snprintf(prefix, sizeof prefix, "%s", hardType);
        free.assign(static_cast<size_t>(channels), 1);
        avail = {channels, free.data(), 1};
        // A 254-channel board gets the "Link" interface with the two-value pcm settings; any other
        // count gets "CAN" with the baud rate.
        snprintf(iface.Name, sizeof iface.Name, "%s", channels == 254 ? "Link" : "CAN");
        iface.QueryRate = 10.0f;
        iface.Settings = channels == 254 ? static_cast<void *>(pcm) : static_cast<void *>(&baud);
        link.data = &iface;
        mod.NumInterfaces = 1;
        mod.Interfaces = &link;
        hard.Prefix = prefix;
        snprintf(hard.BoardID, sizeof hard.BoardID, "VB1");
        snprintf(hard.NodeName, sizeof hard.NodeName, "Node1");
        hard.ModRec = &mod;
        hard.Avail = reinterpret_cast<int32_t *>(&avail);
        hard.Shared = &g;
        items[0] = &hard;
        // The shared global lists this one board, which each channel reaches through its Shared
        // pointer.
        g.HardItems = items;
        g.NumHard = 1;
        names.assign(16, '\0');
        snprintf(names.data(), 16, "%s", typePrefix);
        for (int n = 1; n <= channels; ++n) {
            // calloc zeroes the record before init runs, so any field that init does not set
            // starts at zero.
            auto *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
            c->Prefix = names.data();
            c->Shared = &g;
            init(c);
            c->NumIDs = 1;
            c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
            c->IDs[0] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
            snprintf(c->IDs[0], QEM_ITEM_ID_SIZE, "P%d", n);
            snprintf(c->NodeName, sizeof c->NodeName, "Node1");
            // Connector IDs end in a three-digit slot number: n = 7 gives "VB1.v007" and n = 254
            // gives "VB1.v254".
            snprintf(c->ConnID, sizeof c->ConnID, "VB1.v%03u", static_cast<unsigned>(n) % 1000u);
            snprintf(c->CalDate, sizeof c->CalDate, "01/01/26");
            c->SampleRate = 10.0f;
            c->FSMax = 100.0f;
            auto *r = static_cast<_genvirtxdcr *>(c->XdcrRec);
            // Copying the interface's name lets GenVirtXdcrHardIF find the module entry. The cast
            // relies on init having set XdcrRec.
            snprintf(r->HardInterface, sizeof r->HardInterface, "%s", iface.Name);
            r->ActiveQuery = 1;
            r->QueryRate = 20.0f;
            r->SrcDataBitLength = 12;
            chans.push_back(c);
        }
    }
    ~Board() {
        for (_genchan *c : chans) {
            GenVirtXdcrDestroy(c);
            ::free(c);
        }
    }
};

template <int32_t (*Init)(_genchan *), int32_t (*Fill)(_genchan *, int32_t, int32_t, void *, int32_t *)>
void FillImage(benchmark::State &state, const char *hardType, const char *typePrefix, int channels, size_t size) {
    Board b(hardType, typePrefix, channels, Init);
    std::vector<uint8_t> image(size);
    for (auto _ : state) {
        // Clearing the image on each pass makes every iteration write from the same zeroed start.
        memset(image.data(), 0, image.size());
        long overridden = 0;
        for (int slot = 0; slot < channels; ++slot) {
            int32_t over = 0;
            if (!Fill(b.chans[static_cast<size_t>(slot)], 1, slot, image.data(), &over))
                state.SkipWithError("XdcrFileEx refused a slot");
            // over is set for slots where the module's master settings override active querying;
            // summing it keeps the result in use.
            overridden += over;
        }
        benchmark::DoNotOptimize(image.data());
        benchmark::DoNotOptimize(overridden);
    }
    // Items are the channels written, so 254 per iteration for the CAT PCM board.
    state.SetItemsProcessed(state.iterations() * channels);
}

void BM_CatPcmImage254(benchmark::State &state) {
    FillImage<XDMS_CATPCMInit, XDMS_CATPCMXdcrFileEx>(state, "MS_CATPCM", "XDMS_CATPCM", 254, kCatPcmImageSize);
}
void BM_VehicleBusImage128(benchmark::State &state) {
    FillImage<XDMS_VBUSInit, XDMS_VBUSXdcrFileEx>(state, "MS_VBUS", "XDMS_VBUS", 128, kVirtImageSize);
}

} // namespace

BENCHMARK(BM_CatPcmImage254);
BENCHMARK(BM_VehicleBusImage128);
