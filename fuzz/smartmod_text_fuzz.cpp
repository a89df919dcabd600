// fuzz-libs: qemmschnui qemmsutl
// Bytes as a smart module's characterization block and as a module record of the
// hardware setup: the first byte picks the module type, the rest is the block, and the
// same bytes fill the record's serial number and code to their full width (no NUL) and
// its user data and pass-through entries. Both texts stay within what their sources
// hold.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "qem_export.h"
#include "qem_hardmods.h"
#include "qemlists.h"

// The channel dialogs' texts of a module (libs/chan/ui/src/hlssdlg.h).
QEM_API std::string SmartCharDataText(int type, const uint8_t *block, size_t size);
QEM_API std::string SmartModHardText(const _smartmod *module);
constexpr size_t kSmartTCCharBytes = 52;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const int type = data[0] % 8;
    const uint8_t *block = data + 1;
    const size_t bytes = size - 1;
    const std::string chars = SmartCharDataText(type, block, bytes);
    // Ten lines of at most 32 characters of text or a float's shortest form each.
    if (chars.size() > 10 * 64)
        abort();
    if (!chars.empty() && bytes < kSmartTCCharBytes)
        abort();

    _smartmod m{};
    memcpy(m.SerialNum, block, bytes < sizeof m.SerialNum ? bytes : sizeof m.SerialNum);
    if (bytes > sizeof m.SerialNum)
        memcpy(m.CodeVersion, block + sizeof m.SerialNum,
               bytes - sizeof m.SerialNum < sizeof m.CodeVersion ? bytes - sizeof m.SerialNum : sizeof m.CodeVersion);
    // The rest as lines "key=value", split at NUL or newline bytes.
    size_t entryBytes = 0;
    std::string rest(reinterpret_cast<const char *>(block), bytes);
    size_t at = 0;
    while (at < rest.size()) {
        size_t end = rest.find_first_of(std::string("\n\0", 2), at);
        if (end == std::string::npos)
            end = rest.size();
        const std::string line = rest.substr(at, end - at);
        const size_t eq = line.find('=');
        const std::string key = line.substr(0, eq), value = eq == std::string::npos ? "" : line.substr(eq + 1);
        KeyValueListAdd((line.size() & 1) != 0 ? &m.CharData : &m.UserData, key.c_str(), value.c_str());
        entryBytes += strlen(key.c_str()) + strlen(value.c_str()) + 3;
        at = end + 1;
    }
    const std::string hard = SmartModHardText(&m);
    if (hard.size() > sizeof m.SerialNum + sizeof m.CodeVersion + 16 + entryBytes)
        abort();
    KeyValueListDest(&m.CharData);
    KeyValueListDest(&m.UserData);
    return 0;
}
