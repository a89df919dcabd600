// The hardware query commands are not built yet; the hardware module list reaches them
// here and is refused until they are.
#include <stdio.h>

#include "kivboards.h"

namespace {

void missing(bool &logged, const char *name) {
    if (logged) return;
    logged = true;
    fprintf(stderr, "kivmstack: %s is not available in this build\n", name);
}

} // namespace

int QueryKIVHardList(MiStCommObject *, _tstrList **, uint8_t **kinds) {
    static bool logged = false;
    missing(logged, "QueryKIVHardList");
    if (kinds != nullptr) *kinds = nullptr;
    return 0;
}

int QueryHardBoard(MiStCommObject *, _genhard *, int, FILE *, int *) {
    static bool logged = false;
    missing(logged, "QueryHardBoard");
    return 0;
}

int QuerySmartHardBoardSet(MiStCommObject *, int, int, int, _devList *, _ptrList *, int, FILE *, int *) {
    static bool logged = false;
    missing(logged, "QuerySmartHardBoardSet");
    return 0;
}
