// The tables of the shared state that the board searches read, in one place: the
// hardware table, the connection tables, the paths and the registry's first channel
// library. The rest of the board code reaches the shared state only through these.
#pragma once

#include "kivmstack.h"
#include "qemlabels.h"

namespace kivlink {

inline int32_t hardCount(const TSharedGlobal *s) {
    return s != nullptr && s->HardItems != nullptr ? static_cast<int32_t>(s->NumHard) : 0;
}
inline _genhard *hardItem(const TSharedGlobal *s, int32_t i) { return s->HardItems[i]; }
inline _genhard *hardListHead(const TSharedGlobal *s) { return s != nullptr ? s->HardList : nullptr; }

struct ConnTable {
    int32_t count;
    char **nodes;
    char **conns;
};
inline ConnTable chanConnTable(const TSharedGlobal *s) {
    return {static_cast<int32_t>(s->NumChan), s->ChanNodeAddrs, s->ChanConnIDs};
}
inline ConnTable dataConnTable(const TSharedGlobal *s) {
    return {static_cast<int32_t>(s->NumData), s->DataNodeAddrs, s->DataConnIDs};
}

inline const char *installDir(const TSharedGlobal *s) { return s->Paths[4]; }
inline const char *workDir(const TSharedGlobal *s) { return s->Paths[QEM_PATH_WORKDIR]; }
// Non-empty while the desktop program runs a command-line batch file.
inline const char *batchPath(const TSharedGlobal *s) { return s->Paths[QEM_PATH_BATCH]; }
inline const char *resourceIni(const TSharedGlobal *s) { return s->Paths[QEM_PATH_RESINI]; }
inline HINSTANCE firstChanLibrary(const TSharedGlobal *s) {
    return s->ChanMods != nullptr && s->NumChanMods > 0 ? s->ChanMods[0].lib : nullptr;
}
// "DIO", "DIO_2VBC".
inline const char *const *dioFirmwareNames(const TSharedGlobal *s) {
    return s != nullptr ? QemLabelsOf(s, QEM_LBL_DIOBoardNames) : nullptr;
}

} // namespace kivlink

namespace kivlink {

inline int32_t hardModCount(const TSharedGlobal *s) {
    return s != nullptr && s->HardMods != nullptr ? s->NumHardMods : 0;
}

// The hardware module table entry of a type index, or null.
inline const TBaseModuleEntry *hardModEntry(const TSharedGlobal *s, int32_t index) {
    if (s == nullptr || s->HardMods == nullptr || index < 0 || index >= s->NumHardMods) return nullptr;
    return &s->HardMods[index];
}

} // namespace kivlink
