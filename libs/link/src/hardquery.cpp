// The board list of a device and the board queries: the model the device reports picks
// the hardware module type, the firmware the release expects and its update file; the
// rest of the reply belongs to the module type's own load operations, found by name.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "format.h"
#include "kivboards.h"
#include "link_internal.h"
#include "qem_hardmods.h"
#include "shared_tables.h"

using namespace kivlink;

namespace {

// A single board query fails with KIVLINK_TIMEOUT if nothing arrives within this time; the smart
// batch, which answers for several boards, is given kSmartWaitMs.
constexpr uint32_t kBoardWaitMs = 15000;
constexpr uint32_t kSmartWaitMs = 25000;
// Read limits for board IDs and model texts; each read buffer is one byte larger and zeroed, so a
// text at the limit stays terminated.
constexpr uint32_t kBoardIdMax = 13;
constexpr uint32_t kModelMax = 16;
// readIdList fails with KIVLINK_READ on a non-empty ID beyond this count.
constexpr size_t kMaxBoards = 32; // slots of a device

// A null file stands for the text of TEXT_NOFIRMFILEEXISTS: the update log names it
// where no update file exists.
struct BoardModel {
    // The model text the device sends, matched exactly by findModel.
    const char *model;
    // Prefix of the hardware module type in the shared table, also the start of every operation
    // name looked up for the board, such as Init or KIVLoad.
    const char *type;
    // The firmware version the release expects; an empty text makes firmwareOk accept any version.
    const char *required;
    const char *file;
};

// Models that QueryHardBoard searches. Several models share one module type, and the two variants
// of a board may expect different versions, as BRGQX01 and BRGVL01 do.
constexpr BoardModel kBoards[] = {
    {"MPBQX01", "MS_MPB", "v4.8", nullptr},
    {"MPBVL01", "MS_MPB", "v4.8", nullptr},
    {"DIOQX01", "MS_DIO", "", nullptr},
    {"DIOVL01", "MS_DIO", "v1.4", "Vesk/DIO_LITE_V1_4.efd"},
    {"UDBQX01", "MS_UDB", "v1.0ir7", nullptr},
    {"UDBVL01", "MS_UDB", "v0.0", "Vesk/UDB_LITE_V0_0.efd"},
    {"HLBQX01", "MS_HILEV", "n/a", nullptr},
    {"LLBQX01", "MS_LOLEV", "n/a", nullptr},
    {"ITBQX01", "MS_ISOTC", "v1.3", "Vesk/ITB_V1_3.efd"},
    {"TCBQX01", "MS_STDTC", "v1.0", nullptr},
    {"VBBQX01", "MS_VBUS", "v4.2", "Vesk/VBUS_V4_2.efd"},
    {"DVBQX01", "MS_DIOVBB", "", nullptr},
    {"CTPQX01", "MS_CATPCM", "v2.2", "Vesk/CAT_V2_2.efd"},
    {"CTPVL01", "MS_CATPCM", "v2.2", "Vesk/CAT_V2_2.efd"},
    {"CTEQX01", "MS_CATECM", "", nullptr},
    {"CTEVL01", "MS_CATECM", "", nullptr},
    {"MPSQX01", "MS_MPBSER", "n/a", nullptr},
    {"MPSVL01", "MS_MPBSER", "n/a", nullptr},
    {"GPSQX01", "MS_DIOGPS", "", nullptr},
    {"GPSVL01", "MS_DIOGPS", "", nullptr},
    {"MDIQX01", "MS_MDI", "v0.0", nullptr},
    {"BRGQX01", "MS_BRIDGE", "v1.1", "Vesk/BRG_V1_1.efd"},
    {"BRGVL01", "MS_BRIDGE", "v1.2", "Vesk/BRG_LITE_V1_2.efd"},
    {"PWRVL01", "VL_PWR", "v2.2", "Vesk_Plus/MPB_Power_Micro_FW_Update_V2_2.efd"},
};

// Models that only QuerySmartHardBoardSet searches.
constexpr BoardModel kSmartBoards[] = {
    {"HLSQX01", "MS_HLSS", "v1.10", "Vesk/HLS_V1_10.efd"},
    {"HLSVL01", "MS_HLSS", "v1.1", "Vesk/HLS_LITE_V1_1.efd"},
};

// A linear exact search; it returns null for an unknown model, which the callers report as a bad
// hardware ID.
template <size_t N> const BoardModel *findModel(const BoardModel (&table)[N], const char *model) {
    for (const BoardModel &m : table)
        if (strcmp(m.model, model) == 0) return &m;
    return nullptr;
}

const char *updateFile(const BoardModel &m) { return m.file != nullptr ? m.file : text("TEXT_NOFIRMFILEEXISTS"); }

// "vA.B" into its two numbers; false for any other shape.
bool versionNumbers(const char *v, long *major, long *minor) {
    // Example: "v4.10" gives 4 and 10, and "v4" fails at the dot check. "v1.0ir7" gives 1 and 0,
    // because text after the minor number is not checked.
    if (v == nullptr || v[0] != 'v') return false;
    char *end = nullptr;
    *major = strtol(v + 1, &end, 10);
    // end == v + 1 means no digits followed the v.
    if (end == v + 1 || *end != '.') return false;
    const char *m = end + 1;
    *minor = strtol(m, &end, 10);
    return end != m;
}

// Applies one of three rules. The listed models need an exact text match, VBBQX01 needs a numeric
// major/minor comparison, and every other model passes only when CheckFirmCodeVersion returns 1.
// Example for VBBQX01 requiring v4.2: v4.10 passes because 4 == 4 and 10 >= 2, v3.9 fails, and any
// text not of the form vA.B fails.
bool firmwareOk(const BoardModel &m, const char *version) {
    if (m.required[0] == '\0') return true;
    const std::string model = m.model;
    // An exact match reports these models whenever the version differs, newer or older.
    if (model == "MPBQX01" || model == "MPBVL01" || model == "UDBQX01") return strcmp(version, m.required) == 0;
    if (model == "VBBQX01") {
        // As numbers: the text order would call v4.10 older than v4.2.
        long aMajor, aMinor, rMajor, rMinor;
        if (!versionNumbers(version, &aMajor, &aMinor) || !versionNumbers(m.required, &rMajor, &rMinor)) return false;
        return aMajor > rMajor || (aMajor == rMajor && aMinor >= rMinor);
    }
    return CheckFirmCodeVersion(version, m.required) == 1;
}

bool batchMode(const _genhard *board) {
    // A non-empty batch path in the shared table marks batch mode.
    return board->Shared != nullptr && batchPath(board->Shared)[0] != '\0';
}

// Writes one numbered step to the update log, with nothing written or counted when log is null.
// When special is set, fixed texts cover ITBQX01 at v1.0 (two ordered updates) and the CAT models
// at v1.1, v1.2 or v2.0 (no update file step). Every other case uses TEXT_STD_FIRMUPDATELOG with
// the model's update file.
void logUpdate(FILE *log, int *step, const _genhard *b, const BoardModel &m, bool special) {
    if (log == nullptr) return;
    int dummy = 0;
    // A null step still numbers the entry, as Step #1 on every call.
    if (step == nullptr) step = &dummy;
    // Incremented before use, so a counter starting at 0 makes the first entry Step #1.
    ++*step;
    const std::string model = m.model, version = b->CodeVersion;
    const bool cat = model == "CTPQX01" || model == "CTPVL01";
    std::string entry;
    if (special && model == "ITBQX01" && version == "v1.0") {
        entry = FormatString("Step #%d. Board ID <%s> [SN=%s] : To update the firmware from <%s> to <%s>, perform the "
                             "following 2 ordered steps.\na) Update the firmware to <v1.1> using the file "
                             "<Vesk/ITB_V1_1.upgrade_from_V1_0.efd>.\nb) Update the firmware to <%s> using the file "
                             "<%s>.\n\n",
                             *step, b->BoardID, b->SerialNum, b->CodeVersion, m.required, m.required, updateFile(m));
    } else if (special && cat && (version == "v1.1" || version == "v1.2")) {
        entry = FormatString("Step #%d. Board ID <%s> [SN=%s] : To update the firmware from <%s> to <%s>, the QXCAT "
                             "board must be returned to Kelto for factory programming.\n\n",
                             *step, b->BoardID, b->SerialNum, b->CodeVersion, m.required);
    } else if (special && cat && version == "v2.0") {
        entry = FormatString("Step #%d. Board ID <%s> [SN=%s] : To update the firmware from <%s> to <%s>, contact "
                             "Kelto Customer Service for instructions.\n\n",
                             *step, b->BoardID, b->SerialNum, b->CodeVersion, m.required);
    } else {
        entry = FormatString(text("TEXT_STD_FIRMUPDATELOG"), *step, b->BoardID, b->SerialNum, b->CodeVersion,
                             m.required, updateFile(m));
    }
    fputs(entry.c_str(), log);
}

void reportFirmware(_genhard *b, const BoardModel &m, int notifyUser, FILE *log, int *step, bool special) {
    // Nothing happens when the firmware passes or notifyUser is 0.
    if (firmwareOk(m, b->CodeVersion) || !notifyUser) return;
    const std::string told = FormatString(text("TEXT_BADFIRMCODEVERS"), b->CodeVersion, b->SerialNum, m.required);
    // A batch runs on without the box, and its caller learns why.
    if (batchMode(b)) {
        UserNotifyKept(QEM_OWNER_DEFAULT, told.c_str(), text("TEXT_CAP_QEM"), kErrorOk);
        return;
    }
    notify(told, "TEXT_CAP_QEM", kErrorOk);
    // Logged only after the box, outside batch mode. special is true only from the single-board
    // query, so smart boards always get the standard log text.
    logUpdate(log, step, b, m, special);
}

// The module type of the model in the shared hardware table (first prefix match); sets
// the board's type index and prefix. Shows TEXT_HARDUNAVAIL when the type is missing.
const TBaseModuleEntry *bindType(_genhard *b, const BoardModel &m, int notifyUser) {
    // Reset first, so a model whose type is missing leaves the record with no type index.
    b->TypeIdx = -1;
    const TSharedGlobal *s = b->Shared;
    for (int32_t i = 0; i < hardModCount(s); ++i) {
        const TBaseModuleEntry *e = hardModEntry(s, i);
        if (strcmp(e->prefix, m.type) == 0) {
            b->TypeIdx = i;
            // Prefix points into the shared table entry rather than a copy, so it is valid only
            // while that table is.
            b->Prefix = const_cast<char *>(e->prefix);
            return e;
        }
    }
    if (notifyUser) notify(FormatString(text("TEXT_HARDUNAVAIL"), m.type), "TEXT_CAP_QEM", kErrorOk);
    return nullptr;
}

// A missing operation ends the program (CallDLLError), as a library without it cannot
// read its boards.
template <typename Fn> Fn operation(const TBaseModuleEntry *entry, const char *name) {
    // The name is the type prefix followed by name; for example, MS_DIO with "Init" looks up
    // MS_DIOInit.
    const std::string full = std::string(entry->prefix) + name;
    auto fn = reinterpret_cast<Fn>(GetProcAddressW(entry->lib, full.c_str()));
    if (fn == nullptr) CallDLLError(full.c_str());
    return fn;
}

bool readText(CMStackIoLink *link, char *buffer, uint32_t max) {
    link->readString(buffer, max);
    // Success is judged by the link state after the read, not by the text read.
    return readOk(link);
}

// Reads the board ID texts until the empty one; false on a read error or more IDs than a
// device has slots.
bool readIdList(CMStackIoLink *link, _tstrList **ids, size_t *count) {
    *count = 0;
    for (;;) {
        // Zeroed on every round, so an ID of exactly kBoardIdMax characters stays terminated; an
        // empty ID ends the list.
        char id[kBoardIdMax + 1] = {};
        if (!readText(link, id, kBoardIdMax)) return false;
        if (id[0] == '\0') return true;
        // Checked before adding, so at most kMaxBoards IDs are kept. IDs already added stay in
        // *ids on failure, and the caller still frees them.
        if (*count == kMaxBoards) {
            fail(link, KIVLINK_READ);
            return false;
        }
        TStrListAdd(ids, id);
        ++*count;
    }
}

} // namespace

// Sends 'Q', then reads the ID list followed by one kind byte per ID in the same order. *kinds is
// allocated with malloc and freed by the caller, and it is set only on full success. With no IDs,
// no kind block is read, 1 is returned and *kinds stays null.
int QueryKIVHardList(MiStCommObject *comm, _tstrList **ids, uint8_t **kinds) {
    CMStackIoLink *link = linkOf(comm);
    if (kinds != nullptr) *kinds = nullptr;
    if (link == nullptr || ids == nullptr || kinds == nullptr) return 0;
    link->writeByte('Q');
    if (!flush(link)) return 0;
    size_t count = 0;
    if (!readIdList(link, ids, &count)) return 0;
    if (count == 0) return 1;
    auto *bytes = static_cast<uint8_t *>(malloc(count));
    if (bytes == nullptr) return 0;
    // A short block fails even without a link error and is reported as KIVLINK_SHORTREAD.
    if (link->readBlock(bytes, static_cast<uint32_t>(count)) != count || link->Error()) {
        free(bytes);
        return fail(link, link->Error() ? KIVLINK_READ : KIVLINK_SHORTREAD);
    }
    *kinds = bytes;
    return 1;
}

// Uses the same ID list reply as QueryKIVHardList under command 'o', with no kind bytes after it.
int QueryKIVAOHardList(MiStCommObject *comm, _tstrList **ids) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr || ids == nullptr) return 0;
    link->writeByte('o');
    if (!flush(link)) return 0;
    size_t count = 0;
    return readIdList(link, ids, &count) ? 1 : 0;
}

// The reply carries the model, then the code version, then the serial number. The model selects
// the table row and module type before the rest is read, so an unknown model or missing type
// returns 0 with the rest unread. The firmware report comes before Init. The function returns 1
// only when the module's KIVLoad returns nonzero.
int QueryHardBoard(MiStCommObject *comm, _genhard *board, int notifyUser, FILE *log, int *step) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr || board == nullptr) return 0;
    link->writeByte('H');
    link->writeString(board->BoardID);
    if (!flush(link)) return 0;
    if (!ReadQueueReady(link, 1, kBoardWaitMs, "QueryHardBoard")) return fail(link, KIVLINK_TIMEOUT);
    char model[kModelMax + 1] = {};
    if (!readText(link, model, kModelMax)) return 0;
    const BoardModel *m = findModel(kBoards, model);
    if (m == nullptr) {
        if (notifyUser) notify(FormatString(text("TEXT_BAD_HARDWARE_ID"), model), "TEXT_CAP_QEM", kErrorOk);
        return 0;
    }
    const TBaseModuleEntry *entry = bindType(board, *m, notifyUser);
    if (entry == nullptr) return 0;
    if (!readText(link, board->CodeVersion, sizeof board->CodeVersion) ||
        !readText(link, board->SerialNum, sizeof board->SerialNum))
        return 0;
    reportFirmware(board, *m, notifyUser, log, step, true);
    operation<QemBoardInit>(entry, "Init")(board);
    // Set right after Init, so DestKIVHardModList calls Destroy for this board even when KIVLoad
    // fails.
    board->ModuleLoaded = 1;
    return operation<QemBoardKIVLoad>(entry, "KIVLoad")(board, comm, notifyUser, log, step) != 0 ? 1 : 0;
}

// Sends 'j', kind, count, the device list, a zero byte and readMode, with count and kind each
// narrowed to one byte. For each record in boards it reads model, version and serial and runs Init
// and KIVLoad_1 in list order. KIVLoad_2 runs for every board only after all first phases succeed.
// Returns 1 only when every phase succeeded.
int QuerySmartHardBoardSet(MiStCommObject *comm, int readMode, int kind, int count, _devList *devices,
                           _ptrList *boards, int notifyUser, FILE *log, int *step) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr) return 0;
    link->writeByte('j');
    link->writeByte(static_cast<uint8_t>(kind));
    link->writeByte(static_cast<uint8_t>(count));
    WriteDevList(link, kind, devices);
    link->writeByte(0);
    link->writeByte(static_cast<uint8_t>(readMode));
    if (!flush(link)) return 0;
    if (!ReadQueueReady(link, 1, kSmartWaitMs, "QuerySmartHardBoardSet")) return fail(link, KIVLINK_TIMEOUT);
    bool failed = false;
    // A null record, read error, unknown model or missing type returns 0 at once, leaving the rest
    // of the reply unread.
    for (_ptrList *e = boards; e != nullptr; e = e->next) {
        auto *board = static_cast<_genhard *>(e->data);
        if (board == nullptr) return 0;
        char model[kModelMax + 1] = {};
        if (!readText(link, model, kModelMax)) return 0;
        const BoardModel *m = findModel(kSmartBoards, model);
        if (m == nullptr) {
            // The device names only its two smart-module models here; anything else is
            // an unknown model, and the rest of the reply cannot be read.
            if (notifyUser) notify(FormatString(text("TEXT_BAD_HARDWARE_ID"), model), "TEXT_CAP_QEM", kErrorOk);
            return 0;
        }
        const TBaseModuleEntry *entry = bindType(board, *m, notifyUser);
        if (entry == nullptr) return 0;
        if (!readText(link, board->CodeVersion, sizeof board->CodeVersion) ||
            !readText(link, board->SerialNum, sizeof board->SerialNum))
            return 0;
        reportFirmware(board, *m, notifyUser, log, step, false);
        operation<QemBoardInit>(entry, "Init")(board);
        board->ModuleLoaded = 1;
        // A failed first phase does not stop the loop, so the remaining boards are still read,
        // initialised and loaded before the function gives up.
        if (operation<QemBoardKIVLoadPart>(entry, "KIVLoad_1")(board, comm, notifyUser) == 0) failed = true;
    }
    if (failed) return 0;
    int result = 1;
    for (_ptrList *e = boards; e != nullptr; e = e->next) {
        auto *board = static_cast<_genhard *>(e->data);
        // Finds each entry again from the TypeIdx that bindType set in the first loop.
        const TBaseModuleEntry *entry = hardModEntry(board->Shared, board->TypeIdx);
        // Runs for every board even after a failure; any failure makes the result 0.
        if (operation<QemBoardKIVLoadPart>(entry, "KIVLoad_2")(board, comm, notifyUser) == 0) result = 0;
    }
    return result;
}

// Sends 'h' with the board ID; the first reply byte says whether characterisation data is present.
// When it is absent or size is 0, the function returns 1 with buffer untouched. Otherwise exactly
// size bytes are read into buffer, and a short block reports KIVLINK_SHORTREAD.
int QueryHardCharData(MiStCommObject *comm, const _genhard *board, uint8_t *present, void *buffer, uint32_t size) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr || board == nullptr || present == nullptr) return 0;
    link->writeByte('h');
    link->writeString(board->BoardID);
    if (!flush(link)) return 0;
    *present = link->readByte();
    if (!readOk(link)) return 0;
    if (*present == 0 || size == 0) return 1;
    if (buffer == nullptr) return 0;
    if (link->readBlock(buffer, size) != size) return fail(link, link->Error() ? KIVLINK_READ : KIVLINK_SHORTREAD);
    return readOk(link) ? 1 : 0;
}
