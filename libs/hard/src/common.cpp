// What every board kind shares: messages, spec strings, setup keys, the reply's
// status words, the firmware check and the engineering change list.
#include <stdarg.h>

#include "hard.h"
#include "qemdates.h"

namespace hard {

// These name tables are read through tableName, which guards the index; the count passed there
// must match each table's size.
const char *const kDaughterUDB[2] = {"None", "8 Bank I/0 Extender"};
const char *const kDaughterBridge[2] = {"None", "Analog Outputs Extender"};
const char *const kTCTypes[5] = {"Type ?", "Type T", "Type J", "Type K", "Type E"};
const char *const kThresholdModes[3] = {"TTL", "Zero Crossing", "User Defined"};
const char *const kDIOFirmware[2] = {"DIO", "DIO_2VBC"};
const char *const kCardStates[4] = {"(Card State Unknown!)", "(No Card in Slot!)", "(Not a PC ATA Card!)",
                                    "PC ATA Card"};

// Returns "" for a missing key, so the result is never null and can go straight into a
// printf-style format.
const char *msg(const char *key) {
    const char *text = _get_string_entry(key);
    return text != nullptr ? text : "";
}

// Every notice carries the TEXT_CAP_QEM caption.
int notify(const char *text, unsigned type) { return UserNotify(QEM_OWNER_DEFAULT, text, msg("TEXT_CAP_QEM"), type); }

namespace {
// The buffer is returned by value, so the caller can end its va_list before the notice is shown.
// Longer text is cut at 2047 characters.
struct NoticeText {
    char text[2048];
};
NoticeText noticeText(const char *fmt, va_list ap) {
    NoticeText t;
    vsnprintf(t.text, sizeof t.text, fmt, ap);
    return t;
}
} // namespace

int notifyf(unsigned type, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const NoticeText t = noticeText(fmt, ap);
    va_end(ap);
    return notify(t.text, type);
}

// Batch mode means a non-empty batch path. An item without shared state is never in batch mode.
bool batchMode(const _genhard *item) { return item->Shared != nullptr && item->Shared->Paths[QEM_PATH_BATCH][0] != '\0'; }

void noticeUnlessBatch(const _genhard *item, unsigned type, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const NoticeText t = noticeText(fmt, ap);
    va_end(ap);
    // In batch mode the text goes to UserNotifyKept instead of the plain notify.
    if (batchMode(item))
        UserNotifyKept(QEM_OWNER_DEFAULT, t.text, msg("TEXT_CAP_QEM"), type);
    else
        notify(t.text, type);
}

// Lite editions are the boards whose serial number starts with "VL".
bool isLite(const _genhard *item) { return item->SerialNum[0] == 'V' && item->SerialNum[1] == 'L'; }

// Gives 0 when there is no shared state, which the rate tests elsewhere treat as not 100000.
float masterRate(const _genhard *item) { return item->Shared != nullptr ? item->Shared->MasterSampleRate : 0.0f; }

char *newSpec() { return static_cast<char *>(calloc(1, QEM_SPEC_SIZE)); }

void specf(_genhard *item, const char *fmt, ...) {
    if (item->SpecText == nullptr) return;
    // Appends after the current text. strnlen caps used at QEM_SPEC_SIZE - 1, so a full buffer
    // leaves room only for the terminator and nothing more is added.
    size_t used = strnlen(item->SpecText, QEM_SPEC_SIZE - 1);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(item->SpecText + used, QEM_SPEC_SIZE - used, fmt, ap);
    va_end(ap);
}

void specBadChar(_genhard *item, int32_t bad) {
    if (bad) specf(item, " [BadCharData]");
}

void readKey(const _genhard *item, TQEMReadProfileState *state, const char *key, const char *def, char *dest,
             uint32_t size) {
    // A null section is read as the empty section name.
    GetQEMProfileString(item->Section != nullptr ? item->Section : "", key, def, dest, size, state);
}

long readLong(const _genhard *item, TQEMReadProfileState *state, const char *key, const char *def) {
    char text[32];
    readKey(item, state, key, def, text, sizeof text);
    // Parses base 10 from at most 31 characters; text without leading digits gives 0.
    return strtol(text, nullptr, 10);
}

unsigned long readULong(const _genhard *item, TQEMReadProfileState *state, const char *key, const char *def) {
    char text[32];
    readKey(item, state, key, def, text, sizeof text);
    // "%lu" of a negative text wraps; keep that, the record's fields are 32 bits.
    return static_cast<unsigned long>(strtoul(text, nullptr, 10)) & 0xFFFFFFFFul;
}

void writeKey(const _genhard *item, TQEMWriteProfileState *state, const char *key, const char *value) {
    WriteQEMProfileString(item->Section != nullptr ? item->Section : "", key, value, state);
}

void writeKeyf(const _genhard *item, TQEMWriteProfileState *state, const char *key, const char *fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    writeKey(item, state, key, text);
}

CMStackIoLink *link(MiStCommObject *comm) { return comm != nullptr ? comm->Link : nullptr; }

int readFailed(MiStCommObject *comm) {
    // Marks the link as a read failure and returns 0, so a load can hand back this call's result
    // directly.
    if (CMStackIoLink *l = link(comm)) l->KIVLinkStatus = KIVLINK_READ;
    return 0;
}

void readText(CMStackIoLink *l, char *dest, uint32_t capacity) {
    // Forcing the last byte to the terminator, whatever readString wrote, keeps dest a string of
    // at most capacity - 1 characters. capacity must be at least 1.
    dest[0] = '\0';
    l->readString(dest, capacity);
    dest[capacity - 1] = '\0';
}

// Rewrites the text in place, turning each "%20" into one space. out never passes in, so the text
// can only shrink. For example, "LEADTEK%209543LP" becomes "LEADTEK 9543LP" and then "Generic".
void fixGPSModel(char *model) {
    char *out = model;
    for (const char *in = model; *in != '\0';) {
        if (strncmp(in, "%20", 3) == 0) {
            *out++ = ' ';
            in += 3;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
    if (strcmp(model, "LEADTEK 9543LP") == 0) strcpy(model, "Generic");
}

// Bad characterization data only raises a notice. A zero entry-valid word fails the load before
// the ECN list is read; otherwise the ECN read decides the result.
int finishKIVLoad(_genhard *item, MiStCommObject *comm, int interactive, int32_t badChar, uint16_t entryValid,
                  _ecninfo *ecn) {
    if (badChar && interactive)
        notifyf(QEM_NOTIFY_TYPE(QEM_ICON_ERROR, QEM_BUTTONS_OK), msg("TEXT_BADCHARDATA"), item->SerialNum);
    if (entryValid == 0) {
        if (interactive)
            notifyf(QEM_NOTIFY_TYPE(QEM_ICON_ERROR, QEM_BUTTONS_OK), msg("TEXT_BADRAMDISKSLOT"), item->SerialNum);
        return 0;
    }
    return KIVLoadECNInfo(comm, item, interactive, ecn);
}

// Returns true only when the code version fails CheckFirmCodeVersion against required, the load is
// interactive and batch mode is off. Only then is an update step logged, with *step incremented
// first, so a caller starting at 0 logs step 1.
bool firmwareCheck(_genhard *item, int interactive, FILE *log, int *step, const char *required, const char *file) {
    if (CheckFirmCodeVersion(item->CodeVersion, required)) return false;
    if (!interactive) return false;
    noticeUnlessBatch(item, QEM_NOTIFY_TYPE(QEM_ICON_ERROR, QEM_BUTTONS_OK), msg("TEXT_BADFIRMCODEVERS"),
                      item->CodeVersion, item->SerialNum, required);
    if (batchMode(item)) return false;
    // The log line needs both the file and the step counter.
    if (log != nullptr && step != nullptr) {
        ++*step;
        fprintf(log, msg("TEXT_STD_FIRMUPDATELOG"), *step, item->BoardID, item->SerialNum, item->CodeVersion, required,
                file);
    }
    return true;
}

const char *tableName(const char *const *table, int count, long index) {
    // Values from a file or a reply are kept as they are; only the shown name is ours.
    if (index < 0 || index >= count) return "(Unknown)";
    // For example, TCType 7 looked up among the five thermocouple names gives "(Unknown)".
    return table[index];
}

// Fills every entry with value. The board owns the array, and freeBoard releases it.
int32_t *newAvail(int n, int32_t value) {
    auto *a = static_cast<int32_t *>(malloc(sizeof(int32_t) * static_cast<size_t>(n)));
    for (int i = 0; i < n; ++i) a[i] = value;
    return a;
}

// Gives dest its own record, spec and availability copies, so freeBoard on either board leaves the
// other intact. The array is copied only when availCount is non-zero and the source has one;
// otherwise dest gets none.
int copyBoard(const _genhard *item, _genhard *dest, size_t recSize, int availCount) {
    dest->ModRec = malloc(recSize);
    memcpy(dest->ModRec, item->ModRec, recSize);
    dest->SpecText = newSpec();
    memcpy(dest->SpecText, item->SpecText, QEM_SPEC_SIZE);
    dest->Avail = nullptr;
    if (availCount != 0 && item->Avail != nullptr) {
        dest->Avail = newAvail(availCount, 0);
        memcpy(dest->Avail, item->Avail, sizeof(int32_t) * static_cast<size_t>(availCount));
    }
    return 1;
}

// The pointers are nulled after freeing, so a second call only frees null pointers, which free
// ignores.
int freeBoard(_genhard *item) {
    free(item->ModRec);
    free(item->SpecText);
    free(item->Avail);
    item->ModRec = nullptr;
    item->SpecText = nullptr;
    item->Avail = nullptr;
    return 1;
}

} // namespace hard

using namespace hard;

_ecninfo *InitECNInfo(_ecninfo *ecn) {
    // Only the count is reset. The functions below never read entries past the count.
    if (ecn != nullptr) ecn->Count = 0;
    return ecn;
}

int CompareECNInfo(const _ecninfo *a, const _ecninfo *b) {
    if (a->Count != b->Count) return 0;
    // Compares at most QEM_ECN_MAX entries, even when both counts are larger.
    uint32_t n = a->Count > QEM_ECN_MAX ? QEM_ECN_MAX : a->Count;
    for (uint32_t i = 0; i < n; ++i)
        if (a->Entry[i].Number != b->Entry[i].Number || a->Entry[i].Date != b->Entry[i].Date) return 0;
    return 1;
}

int LoadECNInfo(_genhard *item, _ecninfo *ecn, TQEMReadProfileState *state) {
    unsigned long count = readULong(item, state, "ECNCount", "0");
    // The record holds 60 entries: a longer list keeps its first 60.
    if (count > QEM_ECN_MAX) count = QEM_ECN_MAX;
    ecn->Count = static_cast<uint32_t>(count);
    for (uint32_t i = 0; i < ecn->Count; ++i) {
        char key[32];
        // Keys are 1-based, so entry 0 is ECNNumber_1 and ECNeDate_1. A missing entry takes the
        // default number and date.
        snprintf(key, sizeof key, "ECNNumber_%u", i + 1);
        ecn->Entry[i].Number = static_cast<uint32_t>(readULong(item, state, key, "999999"));
        snprintf(key, sizeof key, "ECNeDate_%u", i + 1);
        ecn->Entry[i].Date = static_cast<uint32_t>(readULong(item, state, key, "120448"));
    }
    return static_cast<int>(ecn->Count);
}

int SaveECNInfo(_genhard *item, const _ecninfo *ecn, TQEMWriteProfileState *state) {
    uint32_t n = ecn->Count > QEM_ECN_MAX ? QEM_ECN_MAX : ecn->Count;
    writeKeyf(item, state, "ECNCount", "%d", static_cast<int>(n));
    for (uint32_t i = 0; i < n; ++i) {
        char key[32];
        snprintf(key, sizeof key, "ECNNumber_%u", i + 1);
        // Numbers and dates are zero-padded to six digits, so 123 is written as 000123, which
        // LoadECNInfo reads back as 123.
        writeKeyf(item, state, key, "%06lu", static_cast<unsigned long>(ecn->Entry[i].Number));
        snprintf(key, sizeof key, "ECNeDate_%u", i + 1);
        writeKeyf(item, state, key, "%06lu", static_cast<unsigned long>(ecn->Entry[i].Date));
    }
    return static_cast<int>(n);
}

int FilListECNInfo(const _ecninfo *ecn, FILE *file) {
    uint32_t n = ecn->Count > QEM_ECN_MAX ? QEM_ECN_MAX : ecn->Count;
    fprintf(file, "    ECN Count         = %lu\n", static_cast<unsigned long>(n));
    for (uint32_t i = 0; i < n; ++i) {
        char date[64] = "";
        ULongToDate(ecn->Entry[i].Date, date);
        fprintf(file, "     ECN Entry #%02lu    = %06lu [%s]\n", static_cast<unsigned long>(i + 1),
                static_cast<unsigned long>(ecn->Entry[i].Number), date);
    }
    return static_cast<int>(n);
}

int FilTabDelECNInfo(const _ecninfo *ecn, FILE *file) {
    uint32_t n = ecn->Count > QEM_ECN_MAX ? QEM_ECN_MAX : ecn->Count;
    // Writes one tab-led field, for example "\tCount=2 [000123,000456]", or only "\tCount=0" for
    // an empty list.
    fprintf(file, "\tCount=%lu", static_cast<unsigned long>(n));
    if (n != 0) {
        fputs(" [", file);
        for (uint32_t i = 0; i < n; ++i)
            fprintf(file, "%s%06lu", i != 0 ? "," : "", static_cast<unsigned long>(ecn->Entry[i].Number));
        fputs("]", file);
    }
    return static_cast<int>(n);
}

int KIVLoadECNInfo(MiStCommObject *comm, _genhard *item, int interactive, _ecninfo *ecn) {
    uint32_t slot = 0;
    // The list is read through the board's parent slot. A non-zero status means the block arrived,
    // and zero means it did not.
    if (!GetParentSlotID(comm, item->BoardID, &slot)) return 0;
    int32_t length = 0, status = 0;
    if (!ReadECNData(comm, slot, &length, ecn, &status)) return 0;
    // A block counting more entries than the record holds, or than it carries, is as
    // broken as a short one.
    if (status != 0 && (ecn->Count > QEM_ECN_MAX || static_cast<uint32_t>(length) < 28 + 8 * ecn->Count)) {
        // For example, 3 entries need a length of at least 28 + 24 = 52. A broken block leaves an
        // empty list and a link marked as a read failure.
        ecn->Count = 0;
        if (CMStackIoLink *l = link(comm)) l->KIVLinkStatus = KIVLINK_READ;
        return 0;
    }
    if (status != 0) return 1;
    // A zero status also empties the list and, when interactive, names the board that failed.
    if (interactive)
        noticeUnlessBatch(item, QEM_NOTIFY_TYPE(QEM_ICON_ERROR, QEM_BUTTONS_OK), msg("TEXT_ECNLOAD_FAILURE"),
                          item->BoardID);
    ecn->Count = 0;
    return 0;
}
