// fuzz-libs: qemmshrdui qemmsutlui qemmsutl
// Arbitrary bytes as a characterization block of each kind through the view's text
// builders and the proposed file name: each ends, its text stays bounded and holds no
// NUL, and the name is the kind's prefix with four letters or digits or "????".
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qemchartext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The views there are: kind, lite flag, analog output flag. Each input goes through
    // one of them, chosen by its length, so that a replay stays short.
    const int views[][3] = {{2, 0, 0}, {3, 0, 0}, {9, 0, 0}, {9, 1, 0}, {13, 0, 0}, {13, 0, 1}, {13, 1, 0}};
    {
        const auto &v = views[size % 7];
        const size_t length = HrdCharBlockLength(v[0]);
        if (length == 0)
            abort();
        std::vector<uint8_t> block(length, 0);
        memcpy(block.data(), data, size < length ? size : length);
        const std::string text = HrdCharDataText(v[0], v[1], block.data(), static_cast<int16_t>(size % 5), v[2]);
        if (text.size() > 64 * 1024 || text.find('\0') != std::string::npos)
            abort();
    }
    for (int kind : {2, 3, 9, 13}) {
        const size_t length = HrdCharBlockLength(kind);
        std::vector<uint8_t> block(length, 0);
        memcpy(block.data(), data, size < length ? size : length);
        const std::string name = HrdCharFileName(kind, block.data());
        if (name.size() != 8)
            abort();
        const std::string tail = name.substr(4);
        if (tail != "????")
            for (char c : tail)
                if (!isalnum(static_cast<unsigned char>(c)))
                    abort();
    }
    return 0;
}
