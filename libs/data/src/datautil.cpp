/*
 * Helpers that every data mode type uses. They build std::string text with printf formats and
 * parse setup values leniently, counting unreadable text as 0. They look up labels and option
 * names with bounds checks, returning "" or -1 instead of indexing out of range. They manage
 * fixed-size spec text buffers. They route problems either to a dialog or to the setup log. The
 * option-name arrays are exported here, and BatchBlock sends a finished block either to the shared
 * batch file or to a refusal notice.
 */
#include <math.h>

#include "data.h"

// Option names, split from the text table when the library attaches.
QEM_API char *RC_FloatStoreType[3];
QEM_API char *RC_HistMode[3];
QEM_API char *RC_StdTrigCond[4];
QEM_API char *RC_BrsTrigCond[2];
QEM_API char *RC_BinType[2];
QEM_API char *RC_BWOMode[5];
QEM_API char *RC_BWOModeAbbr[5];
QEM_API char *RC_BWOState[2];
QEM_API char *RC_BWOPowerAbbr[2];

namespace data {

// The length is measured on a copy of the va_list, because the first vsnprintf consumes it. The
// text is then written into n + 1 bytes, leaving room for the terminator, and trimmed back to n. A
// zero or negative length gives "".
std::string fmt(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    const int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        vsnprintf(out.data(), out.size(), format, ap);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap);
    return out;
}

// Unparsable text becomes 0 and still returns true. Only values that parse as nan or infinity
// return false, and they also set *out to 0.
bool parseFloat(const std::string &text, float *out) {
    float v = 0.0f;
    if (sscanf(text.c_str(), "%f", &v) != 1)
        v = 0.0f;
    if (!isfinite(v)) {
        *out = 0.0f;
        return false;
    }
    *out = v;
    return true;
}

long parseLong(const std::string &text) {
    long v = 0;
    if (sscanf(text.c_str(), "%ld", &v) != 1)
        v = 0;
    return v;
}

std::string g(float v) { return fmt("%g", static_cast<double>(v)); }

// The division test runs before multiplying, so p * f never wraps. With factors {1000, 1000, 10}
// and limit 5000000: p becomes 1000, then 1000000, and then 1000000 > 5000000 / 10, so the result
// is limit + 1. A zero or negative factor makes the product 0.
uint64_t cappedProduct(const int64_t *factors, int n, uint64_t limit) {
    uint64_t p = 1;
    for (int i = 0; i < n; ++i) {
        const uint64_t f = factors[i] < 0 ? 0 : static_cast<uint64_t>(factors[i]);
        if (f != 0 && p > limit / f)
            return limit + 1;
        p *= f;
        if (p > limit)
            return p;
    }
    return p;
}

uint32_t saturate(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

const char *msg(const char *key) { return _get_string_entry(key); }

const char *caption(int32_t warning) { return warning ? "TEXT_CAP_QEMWARN" : "TEXT_CAP_QEM"; }

// Without a window, the warning goes to the setup log with no section or key, unlike loadError.
void report(const _gendata *d, HWND window, const std::string &text, const char *captionKey) {
    if (window != nullptr)
        UserNotify(window, text.c_str(), msg(captionKey), NOTE_INFO);
    else
        LogQEMSetupEntry(d->Shared, text.c_str(), LOG_WARNING, nullptr, nullptr);
}

void loadError(const _gendata *d, const std::string &text, const char *key) {
    LogQEMSetupEntry(d->Shared, text.c_str(), LOG_ERROR, d->Section, key);
}

// The buffer is one byte longer than size and its last byte is forced to 0, so the string stays
// bounded whatever the profile call leaves behind.
std::string readKey(const _gendata *d, TQEMReadProfileState *prof, const char *key, const char *def, uint32_t size) {
    std::vector<char> buf(size + 1, '\0');
    GetQEMProfileString(d->Section, key, def, buf.data(), size, prof);
    buf[size] = '\0';
    return std::string(buf.data());
}

void writeKey(const _gendata *d, TQEMWriteProfileState *prof, const char *key, const std::string &value) {
    WriteQEMProfileString(d->Section, key, value.c_str(), prof);
}

namespace {
// Gives null when there is no shared state or t is not a label table, so both label lookups fall
// back to -1 or "".
const char *const *table(const _gendata *d, int t) {
    if (d->Shared == nullptr || t < 0 || t >= QEM_LABEL_TABLES)
        return nullptr;
    return QemLabelsOf(d->Shared, t);
}
} // namespace

int labelIndex(const _gendata *d, int t, const std::string &text) {
    const char *const *labels = table(d, t);
    if (labels == nullptr)
        return -1;
    // The search ends at the first null slot, so labels after a gap are never matched.
    for (int i = 0; i < QEM_LABEL_SLOTS[t] && labels[i] != nullptr; ++i)
        if (text == labels[i])
            return i;
    return -1;
}

const char *labelText(const _gendata *d, int t, int index) {
    const char *const *labels = table(d, t);
    if (labels == nullptr || index < 0 || index >= QEM_LABEL_SLOTS[t] || labels[index] == nullptr)
        return "";
    return labels[index];
}

const char *optName(char *const *names, int count, int index) {
    if (index < 0 || index >= count || names[index] == nullptr)
        return "";
    return names[index];
}

// Spec texts are zeroed DATA_SPECTEXT_SIZE buffers. copySpec and setSpec truncate longer text to
// fit, and setSpec does nothing when the record has no buffer.
char *newSpec() { return static_cast<char *>(calloc(1, DATA_SPECTEXT_SIZE)); }

char *copySpec(const char *source) {
    char *spec = newSpec();
    if (spec != nullptr && source != nullptr)
        snprintf(spec, DATA_SPECTEXT_SIZE, "%s", source);
    return spec;
}

void setSpec(_gendata *d, const std::string &text) {
    if (d->SpecText != nullptr)
        snprintf(d->SpecText, DATA_SPECTEXT_SIZE, "%s", text.c_str());
}

// This guards against an index past NumInputs, a missing Inputs array and a null entry.
const char *input(const _gendata *d, int i) {
    if (i < 0 || i >= d->NumInputs || d->Inputs == nullptr || d->Inputs[i] == nullptr)
        return "";
    return d->Inputs[i];
}

std::string typeName(int32_t code, int shortName) {
    char buf[32] = {0};
    GetDataTypeString(buf, code, shortName);
    return buf;
}

BatchBlock::BatchBlock(_gendata *d) : BatchLines("dm_", d->ID), d_(d) {}

// A refused block is shown with its ID and reason and returns 0. Otherwise the lines go to the
// shared batch file, or to null when there is no shared state.
int BatchBlock::commit() {
    if (!ok()) {
        const std::string text = FormatString(msg("TEXT_DATA_BATCH_REFUSED"), d_->ID, why().c_str());
        UserNotify(reinterpret_cast<HWND>(1), text.c_str(), msg("TEXT_CAP_QEM"), 0x101);
        return 0;
    }
    return write(d_->Shared != nullptr ? d_->Shared->BatchFile : nullptr);
}

} // namespace data

namespace data {
// Logs a warning keyed "PCMStorage" with the type title and record ID, then returns 0.
int32_t noPcmMemory(_gendata *d, const char *title) {
    LogQEMSetupEntry(d->Shared, FormatString(msg("TEXT_NOPCMMEMORY"), title, d->ID).c_str(), LOG_WARNING, nullptr,
                     "PCMStorage");
    return 0;
}
} // namespace data
