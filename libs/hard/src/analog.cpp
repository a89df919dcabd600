// The plain analog input boards: high level, low level, bridge and the two
// thermocouple boards. One implementation, the differences by kind.
#include "ops.h"

using namespace hard;

namespace {

// Selects the differences in every shared function below. HILEV and LOLEV share one record layout,
// and ISOTC and STDTC share another.
enum Kind { HILEV, LOLEV, BRIDGE, ISOTC, STDTC };

// Points at the two fields that every record layout has, so the shared code can reach them without
// knowing which layout it holds.
struct Rec {
    int32_t *bad;
    _ecninfo *ecn;
};

// Gives the input count for each kind. It is both the length of the availability array and the
// loop bound in resetIn; an unknown kind gives 0.
int inputs(Kind k) {
    switch (k) {
    case HILEV: return 16;
    case LOLEV: return 8;
    case BRIDGE: return 16;
    case ISOTC: return 8;
    case STDTC: return 32;
    }
    return 0;
}

// This size goes to calloc in init. It must match the cast that rec and the accessors apply, or
// the field pointers would reach past the allocation.
size_t recSize(Kind k) {
    switch (k) {
    case HILEV:
    case LOLEV: return sizeof(_hilevmod);
    case BRIDGE: return sizeof(_bridgemod);
    default: return sizeof(_tcmod);
    }
}

// Each case casts ModRec to the same layout that recSize allocated for that kind.
Rec rec(Kind k, _genhard *item) {
    switch (k) {
    case HILEV:
    case LOLEV: {
        auto *m = static_cast<_hilevmod *>(item->ModRec);
        return {&m->BadCharData, &m->ECN};
    }
    case BRIDGE: {
        auto *m = static_cast<_bridgemod *>(item->ModRec);
        return {&m->BadCharData, &m->ECN};
    }
    default: {
        auto *m = static_cast<_tcmod *>(item->ModRec);
        return {&m->BadCharData, &m->ECN};
    }
    }
}

_bridgemod *bridge(_genhard *item) { return static_cast<_bridgemod *>(item->ModRec); }
_tcmod *tc(_genhard *item) { return static_cast<_tcmod *>(item->ModRec); }

// Marks each input free (1) or taken (0). A lite bridge board keeps only its first 4 of 16 inputs
// free, and every other kind keeps all of them. Without an array nothing happens.
void resetIn(Kind k, _genhard *item) {
    if (item->Avail == nullptr) return;
    int n = inputs(k);
    int free = (k == BRIDGE && bridge(item)->Lite) ? 4 : n;
    for (int i = 0; i < n; ++i) item->Avail[i] = i < free ? 1 : 0;
}

// The bridge board's array depends on its edition.
void bridgeAvail(_genhard *item) {
    // The edition comes from the serial number, so Lite is set on every load rather than in init,
    // and before resetIn reads it.
    bridge(item)->Lite = isLite(item) ? 1 : 0;
    // The array is allocated on the first load only; later loads reuse the same 16 entries.
    if (item->Avail == nullptr) item->Avail = newAvail(16, 1);
    resetIn(BRIDGE, item);
}

// Rebuilds SpecText from empty. For example, an isolated thermocouple board with 2 ECNs and TCType
// 3 gives "ECNs=2 [Type K]".
void spec(Kind k, _genhard *item) {
    Rec r = rec(k, item);
    item->SpecText[0] = '\0';
    specf(item, "ECNs=%lu", static_cast<unsigned long>(r.ecn->Count));
    if (k == ISOTC) specf(item, " [%s]", tableName(kTCTypes, 5, tc(item)->TCType));
    if (k == BRIDGE && !bridge(item)->Lite)
        specf(item, " [Daughter Board=%s]", tableName(kDaughterBridge, 2, bridge(item)->DaughterBoard));
    specBadChar(item, *r.bad);
}

int init(Kind k, _genhard *item) {
    item->ModRec = calloc(1, recSize(k));
    item->SpecText = newSpec();
    InitECNInfo(rec(k, item).ecn);
    // The bridge array waits for load, where the edition decides how many inputs are free.
    if (k != BRIDGE) item->Avail = newAvail(inputs(k), 1);
    return 1;
}

int load(Kind k, _genhard *item, TQEMReadProfileState *state) {
    if (k == BRIDGE) bridgeAvail(item);
    // Only the isolated board reads a type. The standard board is reset to index 0 on every load
    // and never saves the key.
    if (k == ISOTC) tc(item)->TCType = static_cast<int16_t>(readLong(item, state, "TCType", "0"));
    if (k == STDTC) tc(item)->TCType = 0;
    Rec r = rec(k, item);
    LoadECNInfo(item, r.ecn, state);
    *r.bad = readLong(item, state, "BadCharData", "0") != 0 ? 1 : 0;
    // A lite bridge neither reads nor writes DaughterBoard, so it keeps whatever value the record
    // already held.
    if (k == BRIDGE && !bridge(item)->Lite)
        bridge(item)->DaughterBoard = static_cast<int32_t>(readLong(item, state, "DaughterBoard", "0"));
    spec(k, item);
    return 1;
}

int save(Kind k, _genhard *item, TQEMWriteProfileState *state) {
    // Writes the keys that load reads back for the same kind. STDTC has no TCType key, and a lite
    // bridge has no DaughterBoard key.
    if (k == ISOTC) writeKeyf(item, state, "TCType", "%hd", tc(item)->TCType);
    Rec r = rec(k, item);
    SaveECNInfo(item, r.ecn, state);
    writeKeyf(item, state, "BadCharData", "%d", *r.bad);
    if (k == BRIDGE && !bridge(item)->Lite) writeKeyf(item, state, "DaughterBoard", "%d", bridge(item)->DaughterBoard);
    return 1;
}

int filList(Kind k, _genhard *item, FILE *f) {
    if (k == ISOTC) fprintf(f, "    Thermocouple Type = %s\n", tableName(kTCTypes, 5, tc(item)->TCType));
    Rec r = rec(k, item);
    FilListECNInfo(r.ecn, f);
    fprintf(f, "    Char Data Valid   = %s\n", *r.bad ? "No" : "Yes");
    if (k == BRIDGE && !bridge(item)->Lite)
        fprintf(f, "    Daughter Board    = %s\n", tableName(kDaughterBridge, 2, bridge(item)->DaughterBoard));
    return 1;
}

// Reads the reply words in a fixed order: a bridge's daughter board word first, then the bad-data
// word and the entry-valid word, then one more word for thermocouple boards, which only ISOTC
// keeps.
int kivLoad(Kind k, _genhard *item, MiStCommObject *comm, int interactive) {
    CMStackIoLink *l = link(comm);
    if (l == nullptr) return 0;
    if (k == BRIDGE) bridgeAvail(item);
    if (k == BRIDGE) bridge(item)->DaughterBoard = l->readWord();
    Rec r = rec(k, item);
    uint16_t bad = l->readWord();
    uint16_t valid = l->readWord();
    if (k == ISOTC) tc(item)->TCType = static_cast<int16_t>(l->readWord());
    if (k == STDTC) l->readWord();
    // On a read error the bad-data flag and the ECN list keep their old values; readFailed marks
    // the link and returns 0.
    if (l->Error()) return readFailed(comm);
    *r.bad = bad != 0 ? 1 : 0;
    if (!finishKIVLoad(item, comm, interactive, *r.bad, valid, r.ecn)) return 0;
    spec(k, item);
    return 1;
}

// Two boards of one kind match when their bad-data flags and ECN lists agree. Bridges must also
// agree on DaughterBoard, whatever their edition, and ISOTC boards on TCType.
int compare(Kind k, _genhard *a, _genhard *b) {
    Rec ra = rec(k, a), rb = rec(k, b);
    if (*ra.bad != *rb.bad || !CompareECNInfo(ra.ecn, rb.ecn)) return 0;
    if (k == BRIDGE && bridge(a)->DaughterBoard != bridge(b)->DaughterBoard) return 0;
    if (k == ISOTC && tc(a)->TCType != tc(b)->TCType) return 0;
    return 1;
}

} // namespace

// Defines the same set of operations for one board prefix, each forwarding to the shared function
// with kind K. The extra parameters of Save and KIVLoad are ignored, and the output reset, run
// check and load check always report success.
#define ANALOG_KIND(P, K)                                                                                              \
    HARD_OP(P, Init)(_genhard * item) { return init(K, item); }                                                        \
    HARD_OP(P, Destroy)(_genhard * item) { return freeBoard(item); }                                                   \
    HARD_OP(P, Load)(_genhard * item, TQEMReadProfileState * s) { return load(K, item, s); }                           \
    HARD_OP(P, Save)(_genhard * item, int32_t *, TQEMWriteProfileState *s) { return save(K, item, s); }                \
    HARD_OP(P, FilList)(_genhard * item, FILE * f) { return filList(K, item, f); }                                     \
    HARD_OP(P, TabDelList)(_genhard * item, FILE * f) {                                                                \
        FilTabDelECNInfo(rec(K, item).ecn, f);                                                                         \
        return 1;                                                                                                      \
    }                                                                                                                  \
    HARD_OP(P, KIVLoad)(_genhard * item, MiStCommObject * comm, int interactive, FILE *, int *) {                      \
        return kivLoad(K, item, comm, interactive);                                                                    \
    }                                                                                                                  \
    HARD_OP(P, ResetInAvail)(_genhard * item) {                                                                        \
        resetIn(K, item);                                                                                              \
        return 1;                                                                                                      \
    }                                                                                                                  \
    HARD_OP(P, ResetOutAvail)(_genhard *) { return 1; }                                                                \
    HARD_OP(P, Compare)(_genhard * a, _genhard * b) { return compare(K, a, b); }                                       \
    HARD_OP(P, ECNInfo)(_genhard * item, _ecninfo * *out) {                                                            \
        *out = rec(K, item).ecn;                                                                                       \
        return 1;                                                                                                      \
    }                                                                                                                  \
    HARD_OP(P, Chk4Run)(_genhard *) { return 1; }                                                                      \
    HARD_OP(P, ChkLoadX)(_genhard *) { return 1; }

ANALOG_KIND(MS_HILEV, HILEV)
ANALOG_KIND(MS_LOLEV, LOLEV)
ANALOG_KIND(MS_BRIDGE, BRIDGE)
ANALOG_KIND(MS_ISOTC, ISOTC)
ANALOG_KIND(MS_STDTC, STDTC)

namespace hard {
// Config for both thermocouple kinds only shows an informational notice and reports success.
int showNoConfig() {
    notify(msg("TEXT_NO_CONFIG_OPTIONS"), QEM_NOTIFY_TYPE(QEM_ICON_INFORMATION, QEM_BUTTONS_OK));
    return 1;
}
} // namespace hard

HARD_OP(MS_ISOTC, Config)(_genhard *) { return showNoConfig(); }
HARD_OP(MS_STDTC, Config)(_genhard *) { return showNoConfig(); }
