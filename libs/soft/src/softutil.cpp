/*
 * Provides helpers shared by the computed channel types: formatted strings, message text, the
 * first ID and input, the reporting rule of Verify checks, setup keys, label tables, spec text
 * buffers, batch block lines, data type checks, inheritance from the first input, period counts,
 * trigger IDs and file numbering. Checker and rateFault choose between showing a message in a
 * window and logging a setup entry, and each type's Verify and SetRate report through them. Spec
 * texts and parameter blocks are calloc'd here and freed by destroyPlain, so each item owns its
 * own buffers.
 */
#include <math.h>

#include "soft.h"

namespace soft {

std::string fmt(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list copy;
    // vsnprintf consumes a va_list, so the length is measured on a copy and ap is kept for the
    // real write.
    va_copy(copy, ap);
    const int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    // A zero length or a negative encoding error gives an empty string.
    if (n > 0) {
        // One extra byte holds vsnprintf's terminator and is then trimmed: fmt("%d", 42) measures
        // 2, writes into 3 bytes and returns "42".
        out.resize(static_cast<size_t>(n) + 1);
        vsnprintf(out.data(), out.size(), format, ap);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap);
    return out;
}

const char *msg(const char *key) { return _get_string_entry(key); }

const char *firstId(const _gensoft *s) {
    // An item with no ID, or with an empty first slot, gives "".
    return (s->NumIDs > 0 && s->IDs != nullptr && s->IDs[0] != nullptr) ? s->IDs[0] : "";
}

const char *firstInput(const _gensoft *s) {
    return (s->NumInputChs > 0 && s->InputChIDs != nullptr && s->InputChIDs[0] != nullptr) ? s->InputChIDs[0] : "";
}

void notify(HWND window, const std::string &text, const char *captionKey, UINT type) {
    UserNotify(window, text.c_str(), msg(captionKey), type);
}

void logEntry(const _gensoft *s, const std::string &text, int level, const char *section, const char *key) {
    LogQEMSetupEntry(s->Shared, text.c_str(), level, section, key);
}

bool Checker::relation(const std::string &text, const char *key, const char *caption, bool stop) {
    // The result is cleared before the choice, so a fault always counts even when Verify goes on.
    result = 0;
    if (window != nullptr) {
        notify(window, text, caption);
        // With a window the message is shown and the caller's stop decides. Without one a relation
        // entry is logged with no section, and false lets Verify run the remaining checks.
        return stop;
    }
    logEntry(s, text, LOG_RELATION, nullptr, key);
    return false;
}

bool Checker::setting(const std::string &text, const char *key, bool stop) {
    result = 0;
    if (window != nullptr) {
        notify(window, text);
        return stop;
    }
    // A bad setting is logged at level 2 under the item's section and key.
    logEntry(s, text, LOG_ERROR, s->Section, key);
    return false;
}

void rateFault(_gensoft *s, HWND window, int32_t report, const std::string &text, UINT type) {
    if (window == nullptr)
        logEntry(s, text, LOG_RELATION, nullptr, nullptr);
    else if (report)
        notify(window, text, "TEXT_CAP_QEM", type);
}

std::string readKey(_gensoft *s, TQEMReadProfileState *prof, const char *key, const char *def, uint32_t size) {
    // The byte beyond size and the forced terminator keep the text ended whatever the profile read
    // leaves in the last place.
    std::vector<char> buf(size + 1, '\0');
    GetQEMProfileString(s->Section, key, def, buf.data(), size, prof);
    buf[size] = '\0';
    return std::string(buf.data());
}

void writeKey(_gensoft *s, TQEMWriteProfileState *prof, const char *key, const std::string &value) {
    WriteQEMProfileString(s->Section, key, value.c_str(), prof);
}

void listLine(FILE *f, const char *label, const std::string &value) {
    if (f != nullptr)
        fprintf(f, "    %-16s= %s\n", label, value.c_str());
}

namespace {
const char *const *table(const _gensoft *s, int t) {
    // A bad table number or missing shared state gives nullptr. This also keeps the callers from
    // indexing QEM_LABEL_SLOTS out of range.
    if (s->Shared == nullptr || t < 0 || t >= QEM_LABEL_TABLES)
        return nullptr;
    return QemLabelsOf(s->Shared, t);
}
} // namespace

int labelIndex(const _gensoft *s, int t, const std::string &text) {
    const char *const *labels = table(s, t);
    if (labels == nullptr)
        return -1;
    // The scan stops at the slot count or at the first null; with duplicate labels the first one
    // wins.
    for (int i = 0; i < QEM_LABEL_SLOTS[t] && labels[i] != nullptr; ++i)
        if (text == labels[i])
            return i + 1;
    return -1;
}

const char *labelText(const _gensoft *s, int t, int index) {
    const char *const *labels = table(s, t);
    // index is 1-based, as labelIndex returns it. An index of 0, one past the slots, or an empty
    // slot gives "".
    if (labels == nullptr || index < 1 || index > QEM_LABEL_SLOTS[t] || labels[index - 1] == nullptr)
        return "";
    return labels[index - 1];
}

const char *firstLabel(const _gensoft *s, int t) { return labelText(s, t, 1); }

char *newSpec() { return static_cast<char *>(calloc(1, SOFT_SPECTEXT_SIZE)); }

void setSpec(_gensoft *s, const std::string &text) {
    // Text longer than the buffer is cut to SOFT_SPECTEXT_SIZE - 1 characters; without a buffer
    // nothing happens.
    if (s->SpecText != nullptr)
        snprintf(s->SpecText, SOFT_SPECTEXT_SIZE, "%s", text.c_str());
}

char *copySpec(const char *source) {
    char *spec = newSpec();
    if (spec != nullptr && source != nullptr)
        snprintf(spec, SOFT_SPECTEXT_SIZE, "%s", source);
    return spec;
}

void destroyPlain(_gensoft *s) {
    GenSoftDestroy(s);
    free(s->Parms);
    // Parms and SpecText are nulled after the free, so freeing them again is a no-op.
    s->Parms = nullptr;
    free(s->SpecText);
    s->SpecText = nullptr;
}

void copyPlainSpec(_gensoft *src, _gensoft *dst) { dst->SpecText = copySpec(src->SpecText); }

BatchBlock::BatchBlock(_gensoft *s) : BatchLines("ch_", firstId(s)), s_(s) {}

void BatchBlock::node(const char *key, const char *id) {
    char *owner = nullptr;
    int position = -1;
    if (id == nullptr || GetProfOnode(id, s_->Shared, &owner, &position) < 0 || owner == nullptr ||
        !IsBatchWord(owner) || position < 0) {
        fail(key);
        return;
    }
    // %% gives a literal %: owner R at position 2 gives "(PROF_get %ch_R onode.2)".
    raw(key, fmt("(PROF_get %%ch_%s onode.%d)", owner, position));
}

int BatchBlock::commit() { return write(s_->Shared != nullptr ? s_->Shared->BatchFile : nullptr); }

std::string typeName(int32_t code, int shortName) {
    char buf[32] = {0};
    GetDataTypeString(buf, code, shortName);
    return buf;
}

bool checkDataType(Checker &c, std::initializer_list<int32_t> types) {
    _gensoft *s = c.s;
    const char *in = firstInput(s);
    int32_t type = 0;
    // An input whose data type cannot be found is not treated as a fault here.
    if (!GetChanDataType(in, s->Shared, &type))
        return false;
    for (int32_t t : types)
        if (t == type)
            return false;
    return c.relation(FormatString(msg("TEXT_BAD_ARITH_DTYPE"), firstId(s), in, typeName(type, 0).c_str()));
}

bool checkArithInput(Checker &c, std::initializer_list<int32_t> types) {
    _gensoft *s = c.s;
    const char *in = firstInput(s);
    int32_t logical = 0;
    if (!GetChanIsLogical(in, s->Shared, &logical))
        return false;
    if (logical)
        return c.relation(FormatString(msg("TEXT_LOGICAL_INVALID"), firstId(s), in));
    return checkDataType(c, types);
}

void inheritFrom(_gensoft *s, int what) {
    const char *in = firstInput(s);
    if (*in == '\0')
        return;
    TSharedGlobal *g = s->Shared;
    char *text = nullptr;
    if ((what & INH_TYPE) && GetChanMeasType(in, g, &text) && text != nullptr)
        snprintf(s->Type, sizeof s->Type, "%s", text);
    text = nullptr;
    if ((what & INH_UNITS) && GetChanUnits(in, g, &text) && text != nullptr)
        snprintf(s->Units, sizeof s->Units, "%s", text);
    if (what & INH_FS) {
        float lo = 0, hi = 0;
        if (GetChanFS(in, g, &lo, &hi)) {
            s->FSMin = lo;
            s->FSMax = hi;
        }
    }
    if (what & INH_DTYPE) {
        int32_t t = 0;
        if (GetChanDataType(in, g, &t))
            s->ChanDataType = t;
    }
    if (what & INH_LOGICAL) {
        int32_t l = 0;
        if (GetChanIsLogical(in, g, &l))
            s->IsLogical = l;
    }
}

uint32_t periodCount(float rate, float period) {
    // The product is a float32 product, as the counts were always computed; only the
    // rounding step is done in double.
    const float product = rate * period;
    // Example: rate 3 and period 0.5 give 1.5, and floor(2.0) makes the count 2.
    const double c = floor(static_cast<double>(product) + 0.5);
    // Counts beyond 64 bits (or NaN) cannot come from a verified setup; keep them defined.
    if (!(c >= -9.2e18 && c <= 9.2e18))
        return 0;
    // A negative count wraps, so -1 becomes 4294967295. Above 32 bits only the low 32 bits stay,
    // so 4294967301 becomes 5.
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(c)));
}

// Reads a trigger channel ID key: cut to 12 characters with a warning, then checked.
// False after a level-2 entry.
bool readTrigChan(_gensoft *s, TQEMReadProfileState *prof, char *dest, bool keepWhenEmpty) {
    std::string id = readKey(s, prof, "TrigChan", "", 256);
    if (id.empty()) {
        if (!keepWhenEmpty)
            dest[0] = '\0';
        return true;
    }
    // An ID longer than QEM_ITEM_ID_SIZE - 1 characters is cut so that it fits dest before it is
    // validated.
    if (id.size() > QEM_ITEM_ID_SIZE - 1) {
        id.resize(QEM_ITEM_ID_SIZE - 1);
        logEntry(s, "Trigger channel ID field exceeds storage capacity and has been truncated!", LOG_WARNING,
                 s->Section, "TrigChan");
    }
    snprintf(dest, QEM_ITEM_ID_SIZE, "%s", id.c_str());
    // For an invalid ID, dest already holds the cut text, and only the return value tells the
    // caller.
    if (!ValidIDName(dest, 0)) {
        logEntry(s, FormatString("Trigger channel ID <%s> is invalid!", dest), LOG_ERROR, s->Section, "TrigChan");
        return false;
    }
    return true;
}

int fileRef(const char *path, _tstrList **list, int32_t *count, int32_t *number) {
    if (list == nullptr || count == nullptr || number == nullptr)
        return 1;
    const int at = StrListPosition(*list, path);
    // A path already in the list gets its 1-based position, so one path is sent only once.
    if (at >= 0) {
        *number = at + 1;
        return 1;
    }
    TStrListAdd(list, path);
    *number = ++*count;
    return 1;
}

} // namespace soft
