// What the data mode types share inside the library: messages and the report rule of
// the checks, setup keys, option labels and the batch lines.
#pragma once

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "format.h"
#include "msgtable.h"
#include "qem_global.h"
#include "qem_items.h"
#include "qemdata.h"
#include "qemids.h"
#include "qemlabels.h"
#include "qembatch.h"
#include "qemlookup.h"
#include "qemprofile.h"
#include "qemrecent.h"

namespace data {

// Setup log kinds.
enum { LOG_ERROR = 2, LOG_WARNING = 4 };
// UserNotify type of the checks: information icon, OK button.
constexpr UINT NOTE_INFO = 0x301;

std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
const char *msg(const char *key);
const char *caption(int32_t warning);

// One problem of a check: shown with a window, else a numbered warning of the setup log.
void report(const _gendata *d, HWND window, const std::string &text, const char *captionKey = "TEXT_CAP_QEM");
// A load error of the setup log, naming the record's section and the key.
void loadError(const _gendata *d, const std::string &text, const char *key);

std::string readKey(const _gendata *d, TQEMReadProfileState *prof, const char *key, const char *def,
                    uint32_t size = 16);
void writeKey(const _gendata *d, TQEMWriteProfileState *prof, const char *key, const std::string &value);

// A number of the setup file as "%f" (or "%g") reads it; text that does not parse
// counts as 0. False for "nan" and "inf": the device's comparisons would let them through.
bool parseFloat(const std::string &text, float *out);
long parseLong(const std::string &text);
// "%g" of a float, as the setup file, listing and script write it.
std::string g(float v);

// Option labels of the shared state: the 0-based index of an exact match, or -1.
int labelIndex(const _gendata *d, int table, const std::string &text);
const char *labelText(const _gendata *d, int table, int index);

// An option name of one of the library's arrays; "" outside it.
const char *optName(char *const *names, int count, int index);
template <size_t N> const char *optName(char *(&names)[N], int index) {
    return optName(names, static_cast<int>(N), index);
}

// Spec texts.
char *newSpec();
char *copySpec(const char *source);
void setSpec(_gendata *d, const std::string &text);

// Input IDs as the record holds them; "" for an absent entry.
const char *input(const _gendata *d, int i);

// The product of n factors, 64 bits, stopping once it passes `limit` (the rest is not
// multiplied in); a negative factor counts as 0.
uint64_t cappedProduct(const int64_t *factors, int n, uint64_t limit);
// A memory estimate from 64 bits, saturated at 0xFFFFFFFF.
uint32_t saturate(uint64_t v);

int32_t dataTypeAllowed(const _gendata *d, int32_t master, int32_t time, int32_t dataType);
std::string typeName(int32_t code, int shortName);

// The batch lines of one data mode; a refused block is reported with its reason.
class BatchBlock : public BatchLines {
public:
    explicit BatchBlock(_gendata *d);
    int commit();

private:
    _gendata *d_;
};

} // namespace data

// Exports of the type operations. Each type provides a struct with static members
// named after the operations.
#define DATA_EXPORT_OPS(P, T)                                                                                         \
    QEM_CAPI int32_t P##Init(_gendata *d) { return T::Init(d); }                                                      \
    QEM_CAPI int32_t P##Copy(_gendata *src, _gendata *dst) { return T::Copy(src, dst); }                              \
    QEM_CAPI int32_t P##Destroy(_gendata *d) { return T::Destroy(d); }                                                \
    QEM_CAPI int32_t P##Load(_gendata *d, TQEMReadProfileState *p) { return T::Load(d, p); }                          \
    QEM_CAPI int32_t P##Save(_gendata *d, TQEMWriteProfileState *p) { return T::Save(d, p); }                         \
    QEM_CAPI int32_t P##FilList(_gendata *d, FILE *f) { return T::FilList(d, f); }                                    \
    QEM_CAPI int32_t P##BatchKIV(_gendata *d) { return T::BatchKIV(d); }                                              \
    QEM_CAPI int32_t P##Verify(_gendata *d, HWND w, int32_t *pcm) { return T::Verify(d, w, pcm); }                    \
    QEM_CAPI int32_t P##ChkLoadX(_gendata *d, int32_t hasPcm) { return T::ChkLoadX(d, hasPcm); }                      \
    QEM_CAPI int32_t P##Memory(_gendata *d, uint32_t *bytes) { return T::Memory(d, bytes); }                          \
    QEM_CAPI int32_t P##AvailConn(_gendata *d, int32_t *valid) { return T::AvailConn(d, valid); }                     \
    QEM_CAPI int32_t P##SetRate(_gendata *d) { return T::SetRate(d); }

namespace data {
// AvailConn of the types without an output board.
inline int32_t noConnector(_gendata *d, int32_t *valid) {
    snprintf(d->Connector, sizeof d->Connector, "%s", "n/a");
    if (valid != nullptr)
        *valid = 1;
    return 1;
}
// SetRate of the types that follow the generic rate rule quietly.
inline int32_t quietRate(_gendata *d) {
    GenData_SetRate(nullptr, d, 0, 0, 0);
    return 1;
}
inline const char *yesNo(int32_t v) { return v ? "Yes" : "No"; }
// The PC card warning of ChkLoadX; always 0.
int32_t noPcmMemory(_gendata *d, const char *title);
} // namespace data
