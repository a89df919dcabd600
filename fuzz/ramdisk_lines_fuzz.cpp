// fuzz-libs: qemmsmainui
// Text as the device's RAM disk listing lines: each line splits into a name and three
// words or is refused, and what it gives back joins into the words of the line.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "../libs/main/ui/src/diagdlgs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(std::string("\n\0", 2), start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        std::string words[4];
        if (QemSplitRamDiskLine(line.c_str(), words)) {
            for (int k = 1; k < 4; ++k)
                if (words[k].empty() || words[k].find_first_of(" \t") != std::string::npos)
                    abort();
            if (words[0].empty())
                abort();
        }
        start = end + 1;
    }
    return 0;
}
