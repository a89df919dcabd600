// fuzz-libs: qemmschn_objs kivmstack qemmsutl -rdynamic
// The loader of the channel list of the initialised test on an arbitrary setup text: it
// either loads every section or reports failure, every loaded record holds no more IDs
// than its type allows, each text ends inside its field, and the list is freed whatever
// the result (the sanitizers see a leak or an overrun).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "chan.h"
#include "items_fuzz.h"

// A transducer type reached by name, as the loader reaches every type.
// Init and Destroy are reached through CallDLL, which calls every operation with one
// untyped argument.
QEM_CAPI int32_t XDMS_FZInit(void *arg) {
    auto *c = static_cast<_genchan *>(arg);
    c->XdcrRec = calloc(1, sizeof(_hilevxdcr));
    if (c->XdcrRec == nullptr)
        return 0;
    GenXdcrInit(c, 101, static_cast<_genxdcr *>(c->XdcrRec));
    return 1;
}
QEM_CAPI int32_t XDMS_FZLoad(_genchan *c, TQEMReadProfileState *state, int32_t verify) {
    return GenXdcrLoad(c, static_cast<_genxdcr *>(c->XdcrRec), state, verify);
}
QEM_CAPI int32_t XDMS_FZDestroy(void *arg) {
    auto *c = static_cast<_genchan *>(arg);
    GenXdcrDestroy(c);
    free(c->XdcrRec);
    c->XdcrRec = nullptr;
    return 1;
}

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "initlist_fuzz: %s\n", what);
        abort();
    }
}

bool ends(const char *text, size_t size) { return memchr(text, '\0', size) != nullptr; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static itemfuzz::SectionFile file("initlist_fuzz");
    static bool once = [] {
        SetUserNotifyProc(itemfuzz::silent);
        return true;
    }();
    (void)once;
    FILE *f = fopen(file.path(), "wb");
    if (f == nullptr)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    TBaseModuleEntry types[2]{};
    snprintf(types[0].prefix, sizeof types[0].prefix, "XDMS_FZ");
    snprintf(types[1].prefix, sizeof types[1].prefix, "XDMS_FZ2");
    TSharedGlobal g{};
    g.ChanMods = types;
    g.NumChanMods = 1;
    g.FileIsCurrent = 1;
    _genchan *head = nullptr;
    const int ok = chan::LoadInitChanFile(&g, &head, file.path());
    for (_genchan *c = head; c != nullptr; c = c->Next) {
        check(c->TypeIdx == 0 && c->Shared == &g && c->Section == nullptr, "record of another type");
        check(c->NumIDs >= 0 && c->NumIDs <= c->MaxIDs, "more IDs than the type holds");
        for (int32_t i = 0; i < c->NumIDs; ++i)
            check(c->IDs != nullptr && c->IDs[i] != nullptr && ends(c->IDs[i], QEM_ITEM_ID_SIZE), "ID");
        check(ends(c->NodeName, sizeof c->NodeName) && ends(c->ConnID, sizeof c->ConnID) &&
                  ends(c->Description, sizeof c->Description) && ends(c->Units, sizeof c->Units) &&
                  ends(c->Type, sizeof c->Type),
              "text field");
    }
    check(ok == 0 || head != nullptr, "success without channels");
    ChanDeleteListInit(&g, &head);
    check(head == nullptr, "list left");
    return 0;
}
