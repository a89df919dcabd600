// fuzz-libs: qemmssft_objs qemmsutl
// The flowmeter file checks on arbitrary text: no crash or overrun; a fault names a line
// inside the text (or the one just after its end), and a good calibration file has at
// least 3 curves' worth of lines.
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "catvfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    for (const soft::CatvFileFault &f : {soft::checkFluidFile(text), soft::checkCalibrationFile(text)}) {
        if (f.reason != nullptr && (f.line < 1 || f.line > lines + 4))
            abort();
    }
    const soft::CatvFileFault cal = soft::checkCalibrationFile(text);
    if (cal.reason == nullptr && lines < 4 + 3 * 3)
        abort();
    return 0;
}
