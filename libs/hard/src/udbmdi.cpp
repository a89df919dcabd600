// The universal digital board and the Dravon recorder interface.
#include "ops.h"

using namespace hard;

namespace {

// Pulse counter inputs 1-32, quadrature decoders 1-16, digital inputs 1-32, outputs 1-16.
constexpr int kGroupStart[4] = {0, 32, 48, 80};
// Each group starts where the one before it ends (0, 0+32, 32+16, 48+32), and 80+16 gives
// kUdbAvail. Avail is therefore one flat array of 96 flags, indexed by group start plus position.
constexpr int kGroupSize[4] = {32, 16, 32, 16};
constexpr int kUdbAvail = 96;

// Every UDB operation reaches the board record through this cast. It is only valid for items whose
// ModRec was allocated as _udbmod, as Init does.
_udbmod *udb(_genhard *item) { return static_cast<_udbmod *>(item->ModRec); }

// Without the extender only the first half of every group is there.
void udbGroups(_genhard *item, int first, int last, bool setPresent) {
    // Does nothing when the item has no flag array. For each group from first to last, positions
    // at or past the present count are set to 0. With setPresent the present ones are set to 1;
    // without it they keep their value. Example: with DaughterBoard not 1, group 1 keeps 8 of its
    // 16, so Avail[40..47] become 0.
    if (item->Avail == nullptr) return;
    // Only the value 1 counts as the full board. Any other value halves every group, including the
    // 0 that Load uses when the key is missing.
    bool full = udb(item)->DaughterBoard == 1;
    for (int g = first; g <= last; ++g) {
        int present = full ? kGroupSize[g] : kGroupSize[g] / 2;
        for (int i = 0; i < kGroupSize[g]; ++i) {
            int32_t &e = item->Avail[kGroupStart[g] + i];
            if (i >= present)
                e = 0;
            else if (setPresent)
                e = 1;
        }
    }
}

void udbSpec(_genhard *item) {
    _udbmod *m = udb(item);
    // The spec text is emptied first because specf appends to it. DaughterBoard is named through
    // the two-entry kDaughterUDB table.
    item->SpecText[0] = '\0';
    specf(item, "ECNs=%lu [Daughter Board=%s]", static_cast<unsigned long>(m->ECN.Count),
          tableName(kDaughterUDB, 2, m->DaughterBoard));
    specBadChar(item, m->BadCharData);
}

} // namespace

HARD_OP(MS_UDB, Init)(_genhard *item) {
    // calloc zeroes the record, so ECN, BadCharData and GPSModel start empty. DaughterBoard 1
    // makes every group full from the start.
    item->ModRec = calloc(1, sizeof(_udbmod));
    item->SpecText = newSpec();
    item->Avail = newAvail(kUdbAvail, 1);
    _udbmod *m = udb(item);
    m->DaughterBoard = 1;
    snprintf(m->FirmwareType, sizeof m->FirmwareType, "UDB");
    return 1;
}

HARD_OP(MS_UDB, Destroy)(_genhard *item) {
    return freeBoard(item);
}

HARD_OP(MS_UDB, Load)(_genhard *item, TQEMReadProfileState *s) {
    _udbmod *m = udb(item);
    LoadECNInfo(item, &m->ECN, s);
    // Any nonzero stored value is folded to 1, so Compare's plain equality matches boards that
    // saved different nonzero values.
    m->BadCharData = readLong(item, s, "BadCharData", "0") != 0 ? 1 : 0;
    readKey(item, s, "FirmwareType", "UDB", m->FirmwareType, sizeof m->FirmwareType);
    m->DaughterBoard = static_cast<int32_t>(readLong(item, s, "DaughterBoard", "0"));
    // Runs after DaughterBoard is read. It only clears the channels the board lacks; flags of
    // present channels keep whatever they held.
    udbGroups(item, 0, 3, false);
    udbSpec(item);
    return 1;
}

// The int32_t* argument is unused. The keys match those Load reads, so saving and loading restores
// BadCharData, FirmwareType and DaughterBoard.
HARD_OP(MS_UDB, Save)(_genhard *item, int32_t *, TQEMWriteProfileState *s) {
    _udbmod *m = udb(item);
    SaveECNInfo(item, &m->ECN, s);
    writeKeyf(item, s, "BadCharData", "%d", m->BadCharData);
    writeKey(item, s, "FirmwareType", m->FirmwareType);
    writeKeyf(item, s, "DaughterBoard", "%d", m->DaughterBoard);
    return 1;
}

HARD_OP(MS_UDB, FilList)(_genhard *item, FILE *f) {
    _udbmod *m = udb(item);
    FilListECNInfo(&m->ECN, f);
    // BadCharData 1 means the char data is not valid, hence the inverted Yes/No.
    fprintf(f, "    Char Data Valid   = %s\n", m->BadCharData ? "No" : "Yes");
    fprintf(f, "    Firmware Type     = %s\n", m->FirmwareType);
    fprintf(f, "    Daughter Board    = %s\n", tableName(kDaughterUDB, 2, m->DaughterBoard));
    return 1;
}

HARD_OP(MS_UDB, TabDelList)(_genhard *item, FILE *f) {
    FilTabDelECNInfo(&udb(item)->ECN, f);
    return 1;
}

HARD_OP(MS_UDB, KIVLoad)(_genhard *item, MiStCommObject *comm, int interactive, FILE *log, int *step) {
    CMStackIoLink *l = link(comm);
    if (l == nullptr) return 0;
    _udbmod *m = udb(item);
    // The three words and two texts are read in a fixed order that must match what the board
    // sends. GPSModel and FirmwareType are written in place before the single error check.
    // BadCharData and DaughterBoard are only set once every read succeeded.
    uint16_t bad = l->readWord();
    uint16_t valid = l->readWord();
    uint16_t daughter = l->readWord();
    readText(l, m->GPSModel, sizeof m->GPSModel);
    readText(l, m->FirmwareType, sizeof m->FirmwareType);
    if (l->Error()) return readFailed(comm);
    m->BadCharData = bad != 0 ? 1 : 0;
    m->DaughterBoard = daughter;
    udbGroups(item, 0, 3, false);
    fixGPSModel(m->GPSModel);
    // The firmware version check runs only when the board reports the UDB firmware type.
    if (strcmp(m->FirmwareType, "UDB") == 0)
        firmwareCheck(item, interactive, log, step, "v1.0ir7", "Vesk/UDB_V1_0ir7.efd");
    // If finishKIVLoad fails, the function returns 0 before the spec text is rebuilt, so the old
    // text stays.
    if (!finishKIVLoad(item, comm, interactive, m->BadCharData, valid, &m->ECN)) return 0;
    udbSpec(item);
    return 1;
}

HARD_OP(MS_UDB, ResetInAvail)(_genhard *item) {
    // Groups 0-2 are the inputs: pulse counters, quadrature decoders and digital inputs. Present
    // channels are set to 1 again, and channels missing without the extender stay 0.
    udbGroups(item, 0, 2, true);
    return 1;
}

HARD_OP(MS_UDB, ResetOutAvail)(_genhard *item) {
    // Group 3 holds the outputs alone.
    udbGroups(item, 3, 3, true);
    return 1;
}

HARD_OP(MS_UDB, Compare)(_genhard *a, _genhard *b) {
    _udbmod *ma = udb(a), *mb = udb(b);
    // Only tests: every one of the four saved fields must match, and neither item is changed,
    // unlike MS_MDI Compare.
    return ma->BadCharData == mb->BadCharData && CompareECNInfo(&ma->ECN, &mb->ECN) &&
                   strcmp(ma->FirmwareType, mb->FirmwareType) == 0 && ma->DaughterBoard == mb->DaughterBoard
               ? 1
               : 0;
}

HARD_OP(MS_UDB, ECNInfo)(_genhard *item, _ecninfo **out) {
    *out = &udb(item)->ECN;
    return 1;
}
HARD_OP(MS_UDB, Chk4Run)(_genhard *) { return 1; }
HARD_OP(MS_UDB, ChkLoadX)(_genhard *) { return 1; }
// This kind has no configuration of its own, so showNoConfig's result is returned.
HARD_OP(MS_UDB, Config)(_genhard *) { return showNoConfig(); }

// ---- Dravon recorder interface ----

namespace {

_mdimod *mdi(_genhard *item) { return static_cast<_mdimod *>(item->ModRec); }

// A masterRate of exactly 100000 gives 10000; any other rate gives 10240. Init, Load's default key
// text and CopyConfig all use this value.
uint32_t defaultDelay(const _genhard *item) { return masterRate(item) == 100000.0f ? 10000u : 10240u; }

void mdiSpec(_genhard *item) {
    _mdimod *m = mdi(item);
    item->SpecText[0] = '\0';
    // Rate and delay come from the same base: 10000 when masterRate is 100000, otherwise 8192.
    // Example: base 8192, Decimate 2 and Delay 10240 give Rate=4096 and Delay=1.25 secs. Every
    // path in this file that sets Decimate keeps it at 2 or more.
    double base = masterRate(item) == 100000.0f ? 10000.0 : 8192.0;
    float rate = static_cast<float>(base / m->Decimate);
    float delay = static_cast<float>(m->Delay / base);
    specf(item, "ECNs=%lu [Rate=%g:Delay=%g secs]", static_cast<unsigned long>(m->ECN.Count),
          static_cast<double>(rate), static_cast<double>(delay));
}

// Clamps to 2..65535: 0 or 1 become 2, and 70000 becomes 65535.
uint32_t boundDecimate(unsigned long d) { return d < 2 ? 2u : d > 65535 ? 65535u : static_cast<uint32_t>(d); }

} // namespace

HARD_OP(MS_MDI, Init)(_genhard *item) {
    item->ModRec = calloc(1, sizeof(_mdimod));
    item->SpecText = newSpec();
    // The default delay follows the item's masterRate at the moment Init runs.
    mdi(item)->Delay = defaultDelay(item);
    mdi(item)->Decimate = 2;
    return 1;
}

HARD_OP(MS_MDI, Copy)(_genhard *item, _genhard *dest) {
    return copyBoard(item, dest, sizeof(_mdimod), 0);
}

HARD_OP(MS_MDI, Destroy)(_genhard *item) {
    return freeBoard(item);
}

HARD_OP(MS_MDI, Load)(_genhard *item, TQEMReadProfileState *s) {
    _mdimod *m = mdi(item);
    LoadECNInfo(item, &m->ECN, s);
    // The default text is picked to match defaultDelay, so a missing key gives the same value Init
    // does.
    m->Delay = static_cast<uint32_t>(readULong(item, s, "Delay", defaultDelay(item) == 10000u ? "10000" : "10240"));
    m->Decimate = boundDecimate(readULong(item, s, "Decimate", "2"));
    mdiSpec(item);
    return 1;
}

HARD_OP(MS_MDI, Save)(_genhard *item, int32_t *, TQEMWriteProfileState *s) {
    _mdimod *m = mdi(item);
    SaveECNInfo(item, &m->ECN, s);
    writeKeyf(item, s, "Delay", "%lu", static_cast<unsigned long>(m->Delay));
    writeKeyf(item, s, "Decimate", "%lu", static_cast<unsigned long>(m->Decimate));
    return 1;
}

HARD_OP(MS_MDI, FilList)(_genhard *item, FILE *f) {
    _mdimod *m = mdi(item);
    FilListECNInfo(&m->ECN, f);
    fprintf(f, "    Delay             = %lu\n", static_cast<unsigned long>(m->Delay));
    fprintf(f, "    Decimate          = %lu\n", static_cast<unsigned long>(m->Decimate));
    return 1;
}

HARD_OP(MS_MDI, TabDelList)(_genhard *item, FILE *f) {
    FilTabDelECNInfo(&mdi(item)->ECN, f);
    return 1;
}

HARD_OP(MS_MDI, KIVLoad)(_genhard *item, MiStCommObject *comm, int interactive, FILE *, int *) {
    // Only the ECN block comes from the board; Delay and Decimate keep their configured values.
    // The spec text is rebuilt only on success.
    if (!KIVLoadECNInfo(comm, item, interactive, &mdi(item)->ECN)) return 0;
    mdiSpec(item);
    return 1;
}

HARD_OP(MS_MDI, Compare)(_genhard *a, _genhard *b) {
    _mdimod *ma = mdi(a), *mb = mdi(b);
    // A differing ECN block returns 0 and leaves b untouched. On a match, a's Delay, Decimate and
    // spec text are copied onto b.
    if (!CompareECNInfo(&ma->ECN, &mb->ECN)) return 0;
    mb->Delay = ma->Delay;
    mb->Decimate = ma->Decimate;
    memcpy(b->SpecText, a->SpecText, QEM_SPEC_SIZE);
    return 1;
}

HARD_OP(MS_MDI, ECNInfo)(_genhard *item, _ecninfo **out) {
    *out = &mdi(item)->ECN;
    return 1;
}

HARD_OP(MS_MDI, CopyConfig)(_genhard *item, _genhard *dest, int rateChanged) {
    _mdimod *m = mdi(item), *d = mdi(dest);
    // After a rate change, dest gets the defaults for its own rate: Decimate 2 and Delay from
    // defaultDelay(dest). Otherwise item's values are copied. The spec text is not rebuilt here;
    // BldSpecStr does that.
    if (rateChanged) {
        d->Decimate = 2;
        d->Delay = defaultDelay(dest);
    } else {
        d->Decimate = m->Decimate;
        d->Delay = m->Delay;
    }
    return 1;
}

HARD_OP(MS_MDI, BldSpecStr)(_genhard *item) {
    mdiSpec(item);
    return 1;
}

// Init gives this kind no Avail array, so there are no flags to reset.
HARD_OP(MS_MDI, ResetInAvail)(_genhard *) { return 1; }
HARD_OP(MS_MDI, ResetOutAvail)(_genhard *) { return 1; }
HARD_OP(MS_MDI, Chk4Run)(_genhard *) { return 1; }
HARD_OP(MS_MDI, ChkLoadX)(_genhard *) { return 1; }
