// The call by name with two arguments that the windowed program uses to run an item
// type's dialog operations (for example a type's "Config" with the record and the
// parent window). A missing entry is fatal, as with the other calls by name.
#include "qem_calldll.h"

int32_t CallDLL3(HINSTANCE lib, const char *name, intptr_t first, intptr_t second) {
    FARPROC proc = GetProcAddressW(lib, name);
    if (proc == nullptr) CallDLLError(name);
    return reinterpret_cast<QEM_ITEMPROC2>(proc)(first, second);
}
