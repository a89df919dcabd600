// The pieces every hardware transducer type is built from.
#include <math.h>
#include <stdlib.h>

#include "qemdates.h"
#include "xdcrtypes.h"

using namespace chan;

namespace xdcr {

// Lays the four texts at byte offsets 0, 16, 32 and 48 with widths 16, 16, 16 and 32, so the head
// fills 80 bytes. PutStr zero-fills each field and keeps at most width − 1 characters, so a
// 40-character description keeps 31.
void PutHead(void *block, const _genchan *c) {
    PutStr(block, 0, 16, FirstID(c));
    PutStr(block, 16, 16, c->Type);
    PutStr(block, 32, 16, c->Units);
    PutStr(block, 48, 32, c->Description);
}

// Five 4-byte floats at offsets 0 to 16, twenty bytes in all; the fourth and fifth words both
// receive intercept.
void PutAmpl(void *block, float lo, float hi, float slope, float intercept) {
    PutF(block, 0, lo);
    PutF(block, 4, hi);
    PutF(block, 8, slope);
    PutF(block, 12, intercept);
    PutF(block, 16, intercept);
}

int32_t RoundCount(double r) {
    // Rounds half up: 2.5 gives 3 and 0.49 gives 0, which is rejected. The negated tests also send
    // NaN to 0, because every comparison with NaN is false.
    const double q = floor(r + 0.5);
    if (!(q >= 1.0) || !(q < 2147483648.0))
        return 0;
    return static_cast<int32_t>(q);
}

// Above 99990 Hz master rate, a rate under 99 Hz gives 100/rate, so 10 Hz gives 10. Otherwise a
// rate under 102 Hz gives 102.4/rate, so 51.2 Hz gives 2. Faster rates give 1, and a quotient that
// RoundCount rejects gives 0.
int32_t LowRateCount(float masterRate, float rate) {
    if (masterRate > 99990.0f) {
        if (rate < 99.0f)
            return RoundCount(100.0 / static_cast<double>(rate));
    } else if (rate < 102.0f) {
        return RoundCount(102.4 / static_cast<double>(rate));
    }
    return 1;
}

void SplitDecimation(int32_t decimation, float rate, double decLimit, double decBase, double limit, double base,
                     uint32_t *first, uint32_t *second) {
    *first = decimation > 0 ? static_cast<uint32_t>(decimation) : 0;
    *second = 1;
    // A zero or negative decimation leaves first at 0 and second at 1.
    if (decimation <= 0)
        return;
    // The decimal limits apply when decimation × rate exceeds 99990 Hz.
    const bool dec = static_cast<float>(decimation) * rate > 99990.0f;
    if (rate < (dec ? decLimit : limit)) {
        // Example, non-decimal: decimation 100 at 10 Hz with limit 20 and base 50 gives k = 50/10
        // = 5. So second = 5 and first = 100/5 = 20, and integer division drops any remainder.
        // When k rounds to 0, the whole decimation stays in the first stage.
        const int32_t k = RoundCount((dec ? decBase : base) / static_cast<double>(rate));
        if (k > 0) {
            *second = static_cast<uint32_t>(k);
            *first = static_cast<uint32_t>(decimation) / *second;
        }
    }
}

std::string Keys::get(const char *key, const char *def, int size) const {
    // The buffer is one byte longer than the largest size passed and starts zeroed, so its last
    // byte stays NUL whatever is written into the first 256.
    char buf[257] = {};
    if (size > 256)
        size = 256;
    GetQEMProfileString(c->Section, key, def, buf, static_cast<uint32_t>(size), state);
    return buf;
}

// Text with no leading number gives 0, since strtof returns 0 when it reads nothing.
float Keys::getFloat(const char *key, const char *def) const { return strtof(get(key, def).c_str(), nullptr); }

int Keys::getInt(const char *key, const char *def, int fallback) const {
    const std::string v = get(key, def);
    char *end = nullptr;
    const long n = strtol(v.c_str(), &end, 10);
    // A value with no leading digits, or one outside 32 bits, gives fallback; "12abc" gives 12.
    if (end == v.c_str() || n < INT32_MIN || n > INT32_MAX)
        return fallback;
    return static_cast<int>(n);
}

void Log(_genchan *c, const std::string &text, int level, const char *key) {
    LogQEMSetupEntry(c->Shared, text.c_str(), level, c->Section, key);
}

// With an owner, the text goes to an information box whatever the level; level and key are used
// only for the log entry.
void TellOrLog(HWND owner, _genchan *c, const std::string &text, int level, const char *key, const char *caption) {
    if (owner != nullptr)
        Notify(owner, text, caption, kInfo);
    else
        Log(c, text, level, key);
}

// Does nothing when the channel has no shared state.
void MarkCorrected(_genchan *c) {
    if (c->Shared != nullptr)
        c->Shared->LoadModified = 1;
}

bool AutoCorrect(const _genchan *c) { return c->Shared != nullptr && c->Shared->AutoSetCorrect != 0; }

bool NewRecord(_genchan *c, size_t size, const char *hardType) {
    // Both blocks come from calloc, so the record and the 256-byte spec string start zeroed; the
    // result is false when either allocation failed.
    snprintf(c->HardType, sizeof c->HardType, "%s", hardType);
    c->XdcrRec = calloc(1, size);
    c->SpecText = static_cast<char *>(calloc(1, 256));
    return c->XdcrRec != nullptr && c->SpecText != nullptr;
}

bool CopyRecord(const _genchan *source, _genchan *target, size_t size) {
    // GenXdcrCopy runs first; the target's record is then a fresh block of size bytes copied from
    // the source. A source without a spec string leaves the target's zeroed.
    GenXdcrCopy(target, source);
    target->XdcrRec = malloc(size);
    target->SpecText = static_cast<char *>(calloc(1, 256));
    if (target->XdcrRec == nullptr || target->SpecText == nullptr)
        return false;
    memcpy(target->XdcrRec, source->XdcrRec, size);
    if (source->SpecText != nullptr)
        memcpy(target->SpecText, source->SpecText, 256);
    return true;
}

void FreeRecord(_genchan *c) {
    GenXdcrDestroy(c);
    free(c->XdcrRec);
    free(c->SpecText);
    // The pointers are nulled, so a second call frees nothing more.
    c->XdcrRec = nullptr;
    c->SpecText = nullptr;
}

bool NewDefaultID(_genchan *c, const char *form) {
    // Numbers are tried from 1 and the first one used by neither a channel nor a soft ID wins:
    // with simfg_1 and simfg_2 taken, the ID becomes simfg_3. The old IDs are destroyed only once
    // a free number is found, so when all 999 are taken the channel keeps them.
    for (unsigned long n = 1; n <= 999; ++n) {
        char id[QEM_ITEM_ID_SIZE] = {};
        snprintf(id, sizeof id, form, n);
        if (ChanIDExists(id, c->Shared) || SoftIDExists(id, c->Shared))
            continue;
        GenXdcrDestroy(c);
        c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
        if (c->IDs == nullptr)
            return false;
        c->IDs[0] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
        if (c->IDs[0] == nullptr) {
            free(c->IDs);
            c->IDs = nullptr;
            return false;
        }
        // sizeof id equals the size allocated, so the whole buffer, terminator included, is
        // copied.
        memcpy(c->IDs[0], id, sizeof id);
        c->NumIDs = 1;
        return true;
    }
    return false;
}

float DefaultRate(TSharedGlobal *g, int xdcrType) {
    int16_t count = 0;
    const char *const *list = GetChanSampleRateList(g, xdcrType, &count, nullptr);
    // The walk starts at index count − 2 and stops at index 1, so neither the first nor the last
    // entry is ever returned. A null list, or fewer than three entries, gives 0. Example: five
    // entries with "50", "200", "1000" at indexes 1 to 3 return 1000.
    for (int i = count - 2; list != nullptr && i >= 1; --i) {
        const float r = list[i] != nullptr ? strtof(list[i], nullptr) : 0.0f;
        if (r > 99.0f)
            return r;
    }
    return 0.0f;
}

void SetDescription(_genchan *c, const char *text) {
    snprintf(c->Description, sizeof c->Description, "%s", text != nullptr ? text : "");
}

void SetToday(_genchan *c) {
    char date[64] = {};
    GetCurrDate(date, nullptr);
    // Copies one byte fewer than the field and then terminates it, so a longer date is cut to fit.
    memcpy(c->CalDate, date, sizeof c->CalDate - 1);
    c->CalDate[sizeof c->CalDate - 1] = '\0';
}

std::string DataTypeName(int code) {
    char buf[64] = {};
    GetDataTypeString(buf, code, 1);
    return buf;
}

// A zero or negative break frequency shows as "n/a".
std::string BreakText(float breakFreq) {
    return breakFreq > 0.0f ? FormatString("%g Hz", static_cast<double>(breakFreq)) : std::string("n/a");
}

void BuildFilteredSpec(_genchan *c, float breakFreq, const char *tail) {
    // Nothing is written when the channel has no spec string; snprintf cuts the text at 256 bytes.
    if (c->SpecText == nullptr)
        return;
    snprintf(c->SpecText, 256, "[%s] FS=%g/%g %s Filt@ %s%s", DataTypeName(c->ChanDataType).c_str(),
             static_cast<double>(c->FSMin), static_cast<double>(c->FSMax), c->Units, BreakText(breakFreq).c_str(),
             tail);
}

bool InList(int code, std::initializer_list<int> list) {
    for (int v : list)
        if (v == code)
            return true;
    return false;
}

const char *Label(TQemLabels names, int count, int index) {
    // A null table, an index outside 0..count−1, or a missing entry gives "" instead of null, so
    // callers can test the first character.
    if (names == nullptr || index < 0 || index >= count || names[index] == nullptr)
        return "";
    return names[index];
}

int LabelIndex(TQemLabels names, int count, const std::string &name) {
    // Gives -1 when no label matches; the comparison is exact and case-sensitive.
    for (int i = 0; names != nullptr && i < count; ++i)
        if (names[i] != nullptr && name == names[i])
            return i;
    return -1;
}

// Only the exact upper-case words count; "true" gives -1.
int ParseTrueFalse(const std::string &v) {
    if (v == "TRUE")
        return 1;
    if (v == "FALSE")
        return 0;
    return -1;
}

int32_t HlsFilterList(_genchan *c, const char *filter, float breakFreq, TFilterFileList *out) {
    if (out == nullptr)
        return 1;
    // Returns 1 in every case; a failure shows only as Count 0, which is set before any check.
    out->Count = 0;
    TSharedGlobal *g = c->Shared;
    void *sel = nullptr;
    if (g == nullptr ||
        !GetHLSFilterParms(nullptr, g->MasterSampleRate, g, FirstID(c), filter, c->SampleRate, breakFreq, &sel) ||
        sel == nullptr)
        return 1;
    int32_t count = 0;
    // The block starts with a 4-byte count, followed by names QEM_FILTER_WORD bytes apart from
    // offset 4. The Names entries point into that block, and no text is copied. A count outside
    // 0..16 leaves Count at 0.
    memcpy(&count, sel, sizeof count);
    if (count < 0 || count > 16)
        return 1;
    out->Count = count;
    for (int i = 0; i < count; ++i)
        out->Names[i] = static_cast<const char *>(sel) + 4 + QEM_FILTER_WORD * i;
    return 1;
}

Batch::Batch(_genchan *c) : BatchLines("ch_", FirstID(c)), c_(c) {}

int Batch::commit(bool withGeneric, _genxdcr *block, float factor) {
    TSharedGlobal *g = c_->Shared;
    // The reason is chosen in this order: the type's own refusal, then a missing script, then the
    // generic lines. GenXdcrBatchKIV runs only when withGeneric is set and nothing was refused
    // before it. Lines are written only when no reason was found; otherwise the user sees the
    // first one.
    std::string why;
    if (!ok())
        why = this->why();
    else if (g == nullptr || g->BatchFile == nullptr)
        why = "no script";
    if (why.empty() && withGeneric && !GenXdcrBatchKIV(c_, block, factor))
        why = "CalSlope";
    if (why.empty())
        return write(g->BatchFile);
    Notify(QEM_MAIN_WND, F("TEXT_XDCR_BATCH_REFUSED", FirstID(c_), why.c_str()), "TEXT_CAP_QEM", kError);
    return 0;
}

int32_t NoGroupEdits(_ptrList *list) {
    const _genchan *c = list != nullptr ? static_cast<const _genchan *>(list->data) : nullptr;
    const char *name = "";
    // TypeIdx is checked against NumChanMods before indexing; otherwise the name stays empty.
    if (c != nullptr && c->Shared != nullptr && c->Shared->ChanMods != nullptr && c->TypeIdx >= 0 &&
        c->TypeIdx < c->Shared->NumChanMods)
        name = c->Shared->ChanMods[c->TypeIdx].name;
    Notify(QEM_MAIN_WND, F("TEXT_NO_GROUP_EDITS", name), "TEXT_CAP_QEM", kInfo);
    return 0;
}

_genhard *BoardOfChannel(_genchan *c, const char *hardType) {
    // The board is found by node and by the board part of the connector; a board whose Prefix is
    // missing or differs from hardType counts as none.
    _genhard *h = FindHard(c->Shared, c->NodeName, BoardOf(c->ConnID).c_str());
    if (h == nullptr || h->Prefix == nullptr || strcmp(h->Prefix, hardType) != 0)
        return nullptr;
    return h;
}

int ConnNumber(const char *connector) {
    // The first ".c" is used: "b2.c17" gives 17. No digits after it, a negative number or one
    // above 1000 gives 0.
    const char *p = connector != nullptr ? strstr(connector, ".c") : nullptr;
    if (p == nullptr)
        return 0;
    char *end = nullptr;
    const long n = strtol(p + 2, &end, 10);
    if (end == p + 2 || n < 0 || n > 1000)
        return 0;
    return static_cast<int>(n);
}

} // namespace xdcr
