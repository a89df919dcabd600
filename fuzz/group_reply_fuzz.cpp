// fuzz-libs: kivmstack qemmsutl vesk_fakedevice
// Arbitrary reply bytes to the desktop link library's group requests, over a real
// sub-link to the fake device: the group values ('V'), the group parameter blocks ('T'
// get), the smart modules' LED words ('l') and a shunt calibration ('C'). The first
// byte picks the request, the second the channel mask of its one board, the third the
// count the caller gives (which may differ from what the mask selects); the rest is what
// the device answers. Whatever the bytes, the reader must neither crash, overrun the
// caller's arrays nor leak.
// GCC 12 at -O3 warns of an overlap inside std::string's operator+ on a literal and a
// temporary (GCC bug 105329).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fakedevice.h"
#include "fakelink_fuzz.h"
#include "kivmstack.h"
#include "kivparms.h"
#include "msgtable.h"

namespace {

using vesk::testing::FakeDevice;

// Exactly as many elements as the caller said, so that a read past them shows.
void run(MiStCommObject *comm, uint8_t pick, uint32_t mask, int n) {
    _devList *devices = nullptr;
    DevListAdd(&devices, "B1", 0, mask);
    switch (pick % 5) {
    case 0: {
        std::vector<float> values(static_cast<size_t>(n));
        GetHiLevGrpVoltages(comm, n, nullptr, 1, devices, values.data());
        break;
    }
    case 1: {
        std::vector<float> values(static_cast<size_t>(n));
        GetGenDigPCGrpValues(comm, 2, n, nullptr, 1, devices, values.data());
        break;
    }
    case 2: {
        std::vector<std::vector<char>> blocks(static_cast<size_t>(n), std::vector<char>(KIV_HILEV_XDCR_SIZE));
        _ptrList *list = nullptr;
        for (auto &b : blocks)
            PtrListAdd(&list, b.data());
        GetHiLevGrpXdcrParms(comm, 1, devices, list);
        PtrListDest(&list);
        break;
    }
    case 3: {
        std::vector<uint32_t> leds(static_cast<size_t>(n));
        int32_t status = 0;
        HlssSmartLEDControl(comm, 1, n, 1, devices, leds.data(), &status);
        break;
    }
    case 4: {
        std::vector<_shuntparms> records(static_cast<size_t>(n));
        BridgeGrpCalShunt(comm, n, 1, devices, records.data());
        break;
    }
    }
    DevListDest(&devices);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static FakeLinkWorld *world = new FakeLinkWorld();
    if (size < 3) return 0;
    const uint8_t pick = data[0];
    const uint32_t mask = data[1];
    const int n = data[2] % 9;
    // The answer waits in the link before the request goes; the device then only listens.
    world->device.add(FakeDevice::Script()
                          .open("ControlPanel")
                          .send(std::string(reinterpret_cast<const char *>(data + 3), size - 3))
                          .stall());
    TSharedGlobal *shared = &world->shared;
    if (CreateMiStCommObject(shared) == nullptr) return 0;
    shared->CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "127.0.0.1", 5000, 61440);
    if (shared->CommLink->Network != nullptr && ControlLinkOpen(shared, 0) == 1) {
        run(shared->CommLink, pick, mask, n);
        CloseSubLink(shared);
        NetNodeClose(shared);
    }
    FreeMiStCommObject(shared);
    DestroyNetworkObject();
    return 0;
}
