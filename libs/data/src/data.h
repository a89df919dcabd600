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

int32_t dataTypeAllowed(const _gendata *d, int32_t master, int32_t time, int32_t dataType);
std::string typeName(int32_t code, int shortName);

// The batch lines of one data mode, collected first and written only when every line
// is one the device's shell reads back as meant, so that a refused value never leaves
// half a block in the script.
class BatchBlock {
public:
    explicit BatchBlock(_gendata *d);
    void value(const std::string &key, const std::string &value);
    void quoted(const std::string &key, const std::string &text);
    void raw(const std::string &key, const std::string &rest);
    // A lookup the lines depend on failed: nothing is written.
    void fail(const std::string &why);
    int commit();

private:
    _gendata *d_;
    std::string profile_;
    std::vector<std::string> lines_;
    bool ok_ = true;
    std::string why_;
};
bool batchWord(const char *text);

} // namespace data
