// What the computed channel types share inside the library: messages and the report
// rules, setup keys, labels, the batch lines and the inheritance from the first input.
#pragma once

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <type_traits>
#include <string>
#include <vector>

#include "format.h"
#include "msgtable.h"
#include "qem_global.h"
#include "qem_items.h"
#include "qemids.h"
#include "qemlabels.h"
#include "qemlists.h"
#include "qembatch.h"
#include "qemlookup.h"
#include "qemprofile.h"
#include "qemrecent.h"
#include "qemsoft.h"

namespace soft {

// Setup log levels.
enum { LOG_ERROR = 2, LOG_WARNING = 3, LOG_RELATION = 4 };
// UserNotify types of this library.
constexpr UINT NOTE_INFO = 769;
constexpr UINT NOTE_WARN = 513;

std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The text of a message key.
const char *msg(const char *key);

const char *firstId(const _gensoft *s);
const char *firstInput(const _gensoft *s);

void notify(HWND window, const std::string &text, const char *captionKey = "TEXT_CAP_QEM", UINT type = NOTE_INFO);
void logEntry(const _gensoft *s, const std::string &text, int level, const char *section, const char *key);

// One check of a Verify. With a window a fault is shown (and, as a rule, Verify stops);
// without one it is logged and the checks go on; either way the result becomes 0.
struct Checker {
    _gensoft *s;
    HWND window;
    int result = 1;
    // A fault in the relation to other channels: level 4, no section; the key as given.
    // True when Verify must return now.
    bool relation(const std::string &text, const char *key = nullptr, const char *caption = "TEXT_CAP_QEM",
                  bool stop = true);
    // A bad setting: level 2 with the section and the key.
    bool setting(const std::string &text, const char *key, bool stop = true);
};

// The rate fault rule: no window, log at level 4; a window and report, show; a window
// alone, nothing.
void rateFault(_gensoft *s, HWND window, int32_t report, const std::string &text, UINT type = NOTE_INFO);

// Setup file keys of the item's section.
std::string readKey(_gensoft *s, TQEMReadProfileState *prof, const char *key, const char *def, uint32_t size);
void writeKey(_gensoft *s, TQEMWriteProfileState *prof, const char *key, const std::string &value);
void listLine(FILE *f, const char *label, const std::string &value);

// Label tables of the shared state: the 1-based index of an exact match, or -1.
int labelIndex(const _gensoft *s, int table, const std::string &text);
const char *labelText(const _gensoft *s, int table, int index);
const char *firstLabel(const _gensoft *s, int table);
constexpr int LBL_TRIGCOND = QEM_LBL_TrigCond3Names;
constexpr int LBL_DELAYMODE = QEM_LBL_OutputCondNames;
constexpr int LBL_SUSTAINMODE = QEM_LBL_OutputCond2Names;
constexpr int LBL_BITMAPMODE = QEM_LBL_MaskCondNames;

// Parameter blocks and spec texts.
char *newSpec();
void setSpec(_gensoft *s, const std::string &text);
char *copySpec(const char *source);
template <class P> P *parms(const _gensoft *s) { return static_cast<P *>(s->Parms); }
template <class P> P *newParms() { return static_cast<P *>(calloc(1, sizeof(P))); }
template <class P> void copyParms(const _gensoft *src, _gensoft *dst) {
    P *p = nullptr;
    if (src->Parms != nullptr) {
        p = newParms<P>();
        if (p != nullptr)
            memcpy(p, src->Parms, sizeof(P));
    }
    dst->Parms = p;
}
// Frees what every type owns: the ID lists, the block and its spec text.
void destroyPlain(_gensoft *s);
void copyPlainSpec(_gensoft *src, _gensoft *dst);

// Batch lines of one item: collected first and written only when every line is one
// the device's shell reads back as meant, so a refused value never leaves half a block.
class BatchBlock : public BatchLines {
public:
    explicit BatchBlock(_gensoft *s);
    // Fixed-width numbers keep their padding blanks.
    void value(const char *key, const std::string &v) { BatchLines::value(key, v, true); }
    // "key (PROF_get %ch_<owner> onode.<n>)" for the channel that holds the ID.
    void node(const char *key, const char *id);
    int commit();

private:
    _gensoft *s_;
};

std::string typeName(int32_t code, int shortName);
// Checks of the first input, when it is found: a found data type outside the list, and
// (checkArithInput) before it a logical input. True when Verify must return 0 now.
bool checkDataType(Checker &c, std::initializer_list<int32_t> types);
bool checkArithInput(Checker &c, std::initializer_list<int32_t> types);

// Properties taken from the first input.
enum { INH_TYPE = 1, INH_UNITS = 2, INH_FS = 4, INH_DTYPE = 8, INH_LOGICAL = 16, INH_ALL = 31 };
void inheritFrom(_gensoft *s, int what);

// The output of the trigger, gate and run control types: one logical channel.
inline void logicalOutput(_gensoft *s, bool withType) {
    if (withType)
        snprintf(s->Type, sizeof s->Type, "%s", "Logical");
    if (withType)
        s->IsLogical = 1;
    s->ChanDataType = 264;
    s->FSMin = 0.0f;
    s->FSMax = 1.0f;
}

// Sample counts of a period: floor(rate * period + 0.5), truncated to 64 bits, low 32 bits.
uint32_t periodCount(float rate, float period);

// Reads a trigger channel ID key: cut to 12 characters with a warning, then checked.
// False after a level-2 entry.
// A PC file a type sends to the device: its 1-based number in the node's list of such
// files, the path added once (the same path shares one transfer). Returns 1.
int fileRef(const char *path, _tstrList **list, int32_t *count, int32_t *number);

bool readTrigChan(_gensoft *s, TQEMReadProfileState *prof, char *dest, bool keepWhenEmpty);

} // namespace soft

// Exports of the type operations. Each type provides a struct with the static members
// named after the operations.
#define SOFT_EXPORT_COMMON(P, T)                                                                                        \
    QEM_CAPI int32_t P##Init(_gensoft *s) { return T::Init(s); }                                                        \
    QEM_CAPI int32_t P##Copy(_gensoft *src, _gensoft *dst) { return T::Copy(src, dst); }                                \
    QEM_CAPI int32_t P##Destroy(_gensoft *s) { return T::Destroy(s); }                                                  \
    QEM_CAPI int32_t P##Load(_gensoft *s, TQEMReadProfileState *p) { return T::Load(s, p); }                            \
    QEM_CAPI int32_t P##Save(_gensoft *s, TQEMWriteProfileState *p) { return T::Save(s, p); }                           \
    QEM_CAPI int32_t P##FilList(_gensoft *s, FILE *f) { return T::FilList(s, f); }                                      \
    QEM_CAPI int32_t P##BatchKIV(_gensoft *s) { return T::BatchKIV(s); }                                                \
    QEM_CAPI int32_t P##Verify(_gensoft *s, HWND w) { return T::Verify(s, w); }                                         \
    QEM_CAPI int32_t P##RefB4Def(_gensoft *s, _ptrList *l) { return T::RefB4Def(s, l); }                                \
    QEM_CAPI int32_t P##SetRate(_gensoft *s, HWND w, int32_t r) { return T::SetRate(s, w, r); }                         \
    QEM_CAPI int32_t P##UsesChan(_gensoft *s, const char *id) { return T::UsesChan(s, id); }

#define SOFT_EXPORT_INHERIT(P, T) \
    QEM_CAPI int32_t P##SetInherit(_gensoft *s) { return T::SetInherit(s); }
