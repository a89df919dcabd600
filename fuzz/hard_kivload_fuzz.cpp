// fuzz-libs: qemmshrd kivmstack qemmsutl vesk_fakedevice
// Arbitrary reply bytes after the common part of a board query, fed to each kind's
// KIVLoad and to the smart board's KIVLoad_1 over a real sub-link to the fake device:
// whatever the bytes, the kind must neither crash, overrun nor leak. The first byte
// picks the kind.
// GCC 12 at -O3 warns of an overlap inside std::string's operator+ on a literal and a
// temporary (GCC bug 105329).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fakedevice.h"
#include "fakelink_fuzz.h"
#include "kivmstack.h"
#include "msgtable.h"
#include "qem_global.h"
#include "qem_hardmods.h"
#include "qem_items.h"

// The kinds are reached by name only; one direct reference keeps the library linked.
extern "C" _ecninfo *InitECNInfo(_ecninfo *ecn);

namespace {

using vesk::testing::FakeDevice;

const char *const kPrefixes[] = {"MS_DIO",    "MS_HILEV",  "MS_LOLEV",  "MS_BRIDGE", "MS_ISOTC",  "MS_STDTC",
                                 "MS_HLSS",   "MS_MDI",    "MS_MPB",    "VL_PWR",    "MS_UDB",    "MS_VBUS",
                                 "MS_CATPCM", "MS_CATECM", "MS_MPBSER", "MS_DIOGPS", "MS_DIOVBB"};
constexpr size_t kKinds = sizeof kPrefixes / sizeof kPrefixes[0];

typedef int32_t (*Op1)(_genhard *);
typedef int32_t (*OpKIV)(_genhard *, MiStCommObject *, int, FILE *, int *);
typedef int32_t (*OpPart)(_genhard *, MiStCommObject *, int);

struct World : FakeLinkWorld {
    World() {
        _ecninfo none{};
        InitECNInfo(&none);
    }
};

void *op(const char *prefix, const char *name) {
    std::string full = std::string(prefix) + name;
    return dlsym(RTLD_DEFAULT, full.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *world = new World();
    if (size == 0) return 0;
    const char *prefix = kPrefixes[data[0] % kKinds];
    std::string reply = FakeDevice::cstr("MODEL") + FakeDevice::cstr("v1.0") + FakeDevice::cstr("QX.01-0001");
    reply.append(reinterpret_cast<const char *>(data + 1), size - 1);
    world->device.add(FakeDevice::Script().open("ControlPanel").expect("H" + FakeDevice::cstr("B1")).send(reply).cut());

    TSharedGlobal *shared = &world->shared;
    shared->MasterSampleRate = 100000.0f;
    if (CreateMiStCommObject(shared) == nullptr) return 0;
    shared->CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "127.0.0.1", 5000, 61440);
    if (shared->CommLink->Network != nullptr && ControlLinkOpen(shared, 0) == 1) {
        _genhard board{};
        snprintf(board.BoardID, sizeof board.BoardID, "B1");
        board.Prefix = const_cast<char *>(prefix);
        board.Shared = shared;
        CMStackIoLink *link = shared->CommLink->Link;
        link->writeByte('H');
        link->writeString(board.BoardID);
        link->Flush();
        char model[16];
        link->readString(model, 16);
        link->readString(board.CodeVersion, 16);
        link->readString(board.SerialNum, 16);
        if (op(prefix, "Init") == nullptr) abort();
        reinterpret_cast<Op1>(op(prefix, "Init"))(&board);
        board.ModuleLoaded = 1;
        if (strcmp(prefix, "MS_HLSS") == 0)
            reinterpret_cast<OpPart>(op(prefix, "KIVLoad_1"))(&board, shared->CommLink, 1);
        else
            reinterpret_cast<OpKIV>(op(prefix, "KIVLoad"))(&board, shared->CommLink, 1, nullptr, nullptr);
        reinterpret_cast<Op1>(op(prefix, "Destroy"))(&board);
        CloseSubLink(shared);
        NetNodeClose(shared);
    }
    FreeMiStCommObject(shared);
    DestroyNetworkObject();
    return 0;
}
