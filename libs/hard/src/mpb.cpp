// The processor board, the lite edition's power board and the PC card purge before a test.
#include "ops.h"
#include "qemlookup.h"

using namespace hard;

namespace {

constexpr int kMpbAvail = 28; // pulse counters 1-8, inputs 1-10, outputs 1-10

_mpbmod *mpb(_genhard *item) { return static_cast<_mpbmod *>(item->ModRec); }

// Gives 0 when the item has no shared settings.
int32_t defaultFrames(const _genhard *item) { return item->Shared != nullptr ? item->Shared->DefPipeFrameSize_5x : 0; }

// Kind 3 is a lite board; otherwise the kind is 2 when the model taken from the serial is above 9,
// else 1. Kind 3 has no availability list, so the reset calls do nothing for it; other kinds get
// all 28 entries set to 1 on each call.
void boardKind(_genhard *item) {
    _mpbmod *m = mpb(item);
    if (isLite(item))
        m->BoardKind = 3;
    else
        m->BoardKind = GetBoardModelFromSN(item->SerialNum) > 9 ? 2 : 1;
    if (m->BoardKind == 3) {
        free(item->Avail);
        item->Avail = nullptr;
    } else if (item->Avail == nullptr) {
        item->Avail = newAvail(kMpbAvail, 1);
    } else {
        for (int i = 0; i < kMpbAvail; ++i) item->Avail[i] = 1;
    }
}

// Skips leading spaces only; tabs and other blanks stay.
const char *skipBlanks(const char *s) {
    while (*s == ' ') ++s;
    return s;
}

// The rate is 12.5 when the master rate is exactly 100000 and 12.8 otherwise, then divided by 5
// with large frames: 12.5 becomes 2.5, which %g prints as "2.5". Card state 3 shows the card's
// format, model and serial, and any other state shows its name.
void spec(_genhard *item) {
    _mpbmod *m = mpb(item);
    item->SpecText[0] = '\0';
    float rate = masterRate(item) == 100000.0f ? 12.5f : 12.8f;
    if (m->LargePipeFrames) rate /= 5.0f;
    specf(item, "ECNs=%lu [Frames@%g Hz]", static_cast<unsigned long>(m->ECN.Count), static_cast<double>(rate));
    if (m->PCMCardState == 3)
        specf(item, " [%s %s SN=%s]", m->PCMFormat, m->PCMModelNum, skipBlanks(m->PCMSerialNum));
    else
        specf(item, " [%s]", tableName(kCardStates, 4, m->PCMCardState));
}

} // namespace

// Large frames start from the shared default; the availability list is built later, by Load or
// KIVLoad.
HARD_OP(MS_MPB, Init)(_genhard *item) {
    item->ModRec = calloc(1, sizeof(_mpbmod));
    item->SpecText = newSpec();
    mpb(item)->LargePipeFrames = defaultFrames(item);
    InitECNInfo(&mpb(item)->ECN);
    return 1;
}

// Copies the record, the spec text and up to 28 availability entries.
HARD_OP(MS_MPB, Copy)(_genhard *item, _genhard *dest) {
    return copyBoard(item, dest, sizeof(_mpbmod), kMpbAvail);
}

HARD_OP(MS_MPB, Destroy)(_genhard *item) {
    return freeBoard(item);
}

HARD_OP(MS_MPB, Load)(_genhard *item, TQEMReadProfileState *s) {
    _mpbmod *m = mpb(item);
    boardKind(item);
    LoadECNInfo(item, &m->ECN, s);
    char text[64];
    readKey(item, s, "PipeFrameSize_5x", "", text, sizeof text);
    // An empty or missing key falls back to the shared default; text with no leading digits gives
    // 0 through strtol.
    m->LargePipeFrames = text[0] == '\0' ? defaultFrames(item) : static_cast<int32_t>(strtol(text, nullptr, 10));
    m->PCMCardState = static_cast<int16_t>(readLong(item, s, "PCMCardState", "0"));
    // The card fields are cleared first, so they are empty for any state other than 3.
    m->PCMModelNum[0] = m->PCMSerialNum[0] = m->PCMFormat[0] = '\0';
    if (m->PCMCardState == 3) {
        readKey(item, s, "PCMModelNum", "", m->PCMModelNum, sizeof m->PCMModelNum);
        readKey(item, s, "PCMSerialNum", "", m->PCMSerialNum, sizeof m->PCMSerialNum);
        readKey(item, s, "PCMFormat", "", m->PCMFormat, sizeof m->PCMFormat);
    }
    spec(item);
    return 1;
}

HARD_OP(MS_MPB, Save)(_genhard *item, int32_t *, TQEMWriteProfileState *s) {
    _mpbmod *m = mpb(item);
    SaveECNInfo(item, &m->ECN, s);
    writeKeyf(item, s, "PipeFrameSize_5x", "%d", m->LargePipeFrames);
    writeKeyf(item, s, "PCMCardState", "%hd", m->PCMCardState);
    if (m->PCMCardState == 3) {
        writeKey(item, s, "PCMModelNum", m->PCMModelNum);
        writeKey(item, s, "PCMSerialNum", m->PCMSerialNum);
        writeKey(item, s, "PCMFormat", m->PCMFormat);
    }
    return 1;
}

HARD_OP(MS_MPB, FilList)(_genhard *item, FILE *f) {
    _mpbmod *m = mpb(item);
    FilListECNInfo(&m->ECN, f);
    fprintf(f, "    PipeFrameSize     = %s\n", m->LargePipeFrames ? "5x" : "1x");
    fprintf(f, "    PC Card State     = %s\n", tableName(kCardStates, 4, m->PCMCardState));
    if (m->PCMCardState == 3) {
        fprintf(f, "    Card Model #      = %s\n", m->PCMModelNum);
        fprintf(f, "    Card Serial #     = %s\n", skipBlanks(m->PCMSerialNum));
        fprintf(f, "    Card Format Type  = %s\n", m->PCMFormat);
    }
    return 1;
}

HARD_OP(MS_MPB, TabDelList)(_genhard *item, FILE *f) {
    FilTabDelECNInfo(&mpb(item)->ECN, f);
    return 1;
}

// The present word and the three texts are read before any error check; a single check then covers
// all four reads.
HARD_OP(MS_MPB, KIVLoad)(_genhard *item, MiStCommObject *comm, int interactive, FILE *, int *) {
    CMStackIoLink *l = link(comm);
    if (l == nullptr) return 0;
    _mpbmod *m = mpb(item);
    boardKind(item);
    uint16_t present = l->readWord();
    readText(l, m->PCMModelNum, sizeof m->PCMModelNum);
    readText(l, m->PCMSerialNum, sizeof m->PCMSerialNum);
    readText(l, m->PCMFormat, sizeof m->PCMFormat);
    if (l->Error()) return readFailed(comm);
    // State 3 when the board reports a card and 1 otherwise, matching the states that Load and
    // Save handle.
    m->PCMCardState = present != 0 ? 3 : 1;
    if (!KIVLoadECNInfo(comm, item, interactive, &m->ECN)) return 0;
    // The frame size does not come from the reply; after a query it is reset to the shared
    // default.
    m->LargePipeFrames = defaultFrames(item);
    spec(item);
    return 1;
}

// Entries 0-17 are the pulse counters and inputs, and ResetOutAvail covers the outputs, entries
// 18-27.
HARD_OP(MS_MPB, ResetInAvail)(_genhard *item) {
    if (item->Avail != nullptr)
        for (int i = 0; i < 18; ++i) item->Avail[i] = 1;
    return 1;
}

HARD_OP(MS_MPB, ResetOutAvail)(_genhard *item) {
    if (item->Avail != nullptr)
        for (int i = 18; i < kMpbAvail; ++i) item->Avail[i] = 1;
    return 1;
}

// Frame size is not compared. On a match b takes a's frame size and all QEM_SPEC_SIZE bytes of a's
// spec buffer, so a matching board changes b.
HARD_OP(MS_MPB, Compare)(_genhard *a, _genhard *b) {
    _mpbmod *ma = mpb(a), *mb = mpb(b);
    if (ma->PCMCardState != mb->PCMCardState) return 0;
    if (ma->PCMCardState == 3 &&
        (strcmp(ma->PCMModelNum, mb->PCMModelNum) != 0 || strcmp(ma->PCMSerialNum, mb->PCMSerialNum) != 0 ||
         strcmp(ma->PCMFormat, mb->PCMFormat) != 0))
        return 0;
    if (!CompareECNInfo(&ma->ECN, &mb->ECN)) return 0;
    mb->LargePipeFrames = ma->LargePipeFrames;
    memcpy(b->SpecText, a->SpecText, QEM_SPEC_SIZE);
    return 1;
}

HARD_OP(MS_MPB, ECNInfo)(_genhard *item, _ecninfo **out) {
    *out = &mpb(item)->ECN;
    return 1;
}

HARD_OP(MS_MPB, Chk4Run)(_genhard *) { return 1; }
HARD_OP(MS_MPB, ChkLoadX)(_genhard *) { return 1; }

HARD_OP(MS_MPB, BldSpecStr)(_genhard *item) {
    spec(item);
    return 1;
}

// The purge before a test comes in two halves, the question and the purge: a test
// initialisation asks every question of every device first and purges only once none was
// refused, so that a No leaves every card with its files.
QEM_CAPI int32_t PREP_PCMTestInitAsk(_genhard *item, MiStCommObject *comm) {
    // A failed status call fails the question half. The user is asked only when the card holds
    // files and the shared setting asks for confirmation; with no shared settings there is no
    // question and the result is 1.
    int32_t files = 0;
    if (!GetATAStatus(comm, item->BoardID, &files, nullptr)) return 0;
    if (files != 0 && item->Shared != nullptr && item->Shared->VerifyInitPCMPurge) {
        int answer = notify(msg("TEXT_PCMCIA_PURGE"), QEM_NOTIFY_TYPE(QEM_ICON_QUESTION, QEM_BUTTONS_YESNO));
        if (answer != QEM_ANSWER_YES) return 0;
    }
    return 1;
}

// The wait message is closed before any other message is shown. The result is 0 when the purge
// call fails, and also when it succeeds but reports a failure, in which case the failure message
// is shown.
QEM_CAPI int32_t PREP_PCMTestInitPurge(_genhard *item, MiStCommObject *comm) {
    void *wait = nullptr;
    InitKIVWaitMsg(&wait, msg("TEXT_PCMCIA_DISK_PURGE"));
    int32_t failed = 0;
    int ok = PurgeATADrive(comm, item->BoardID, 0, 120000, &failed);
    ExitKIVWaitMsg(wait);
    if (ok && failed) {
        notify(msg("TEXT_PCMCIA_PURGE_FAIL"), QEM_NOTIFY_TYPE(QEM_ICON_ERROR, QEM_BUTTONS_OK));
        return 0;
    }
    return ok ? 1 : 0;
}

// For one device only: the && stops before the purge when the question half gives 0.
QEM_CAPI int32_t PREP_PCMTestInit(_genhard *item, MiStCommObject *comm) {
    return PREP_PCMTestInitAsk(item, comm) && PREP_PCMTestInitPurge(item, comm) ? 1 : 0;
}

// ---- the lite edition's power board: its record is the ECN list ----

namespace {
// This board's whole record is an ECN list, so the record pointer is used as that list directly.
_ecninfo *pwr(_genhard *item) { return static_cast<_ecninfo *>(item->ModRec); }
void pwrSpec(_genhard *item) {
    item->SpecText[0] = '\0';
    specf(item, "ECNs=%lu", static_cast<unsigned long>(pwr(item)->Count));
}
} // namespace

HARD_OP(VL_PWR, Init)(_genhard *item) {
    item->ModRec = calloc(1, sizeof(_ecninfo));
    item->SpecText = newSpec();
    return 1;
}

// Passes 0 for availCount because this board has no availability list.
HARD_OP(VL_PWR, Copy)(_genhard *item, _genhard *dest) {
    return copyBoard(item, dest, sizeof(_ecninfo), 0);
}

HARD_OP(VL_PWR, Destroy)(_genhard *item) {
    return freeBoard(item);
}

HARD_OP(VL_PWR, Load)(_genhard *item, TQEMReadProfileState *s) {
    LoadECNInfo(item, pwr(item), s);
    pwrSpec(item);
    return 1;
}

HARD_OP(VL_PWR, Save)(_genhard *item, int32_t *, TQEMWriteProfileState *s) {
    SaveECNInfo(item, pwr(item), s);
    return 1;
}

HARD_OP(VL_PWR, FilList)(_genhard *item, FILE *f) {
    FilListECNInfo(pwr(item), f);
    return 1;
}

HARD_OP(VL_PWR, TabDelList)(_genhard *item, FILE *f) {
    FilTabDelECNInfo(pwr(item), f);
    return 1;
}

// The spec string is rebuilt only when the ECN list was read.
HARD_OP(VL_PWR, KIVLoad)(_genhard *item, MiStCommObject *comm, int interactive, FILE *, int *) {
    if (!KIVLoadECNInfo(comm, item, interactive, pwr(item))) return 0;
    pwrSpec(item);
    return 1;
}

HARD_OP(VL_PWR, ResetInAvail)(_genhard *) { return 1; }
HARD_OP(VL_PWR, ResetOutAvail)(_genhard *) { return 1; }
// Any two power boards compare equal; their ECN lists are not compared.
HARD_OP(VL_PWR, Compare)(_genhard *, _genhard *) { return 1; }
HARD_OP(VL_PWR, ECNInfo)(_genhard *item, _ecninfo **out) {
    *out = pwr(item);
    return 1;
}
HARD_OP(VL_PWR, Chk4Run)(_genhard *) { return 1; }
HARD_OP(VL_PWR, ChkLoadX)(_genhard *) { return 1; }
HARD_OP(VL_PWR, Config)(_genhard *) { return showNoConfig(); }
