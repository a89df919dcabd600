// fuzz-libs: qemmsdatui qemmsutlui qemmsutl
// Arbitrary bytes as a user defined bin definition file through the bin editor's load:
// it ends, and what it takes is a count of 1 to 256 bins with strictly increasing edges.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qemubdfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = "/tmp/ubdfile_fuzz_" + std::to_string(getpid()) + ".ubd";
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    for (int32_t bins : {1, 8, 256}) {
        std::vector<float> edges(static_cast<size_t>(bins) + 1, -1.0f);
        int32_t count = 0;
        if (DatReadUbd(path.c_str(), bins, edges.data(), &count) != kUbdRead)
            continue;
        if (count < 1 || count > 256)
            abort();
        const int32_t take = count < bins ? count : bins;
        for (int32_t j = 1; j <= take; ++j)
            if (!(edges[static_cast<size_t>(j - 1)] < edges[static_cast<size_t>(j)]))
                abort();
    }
    unlink(path.c_str());
    return 0;
}
