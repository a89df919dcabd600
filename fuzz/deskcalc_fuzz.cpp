// The expression channel's program check and evaluation on arbitrary counts, token
// strings, input kinds and output type: a program the check accepts runs over a frame
// whose every buffer is exactly as large as the channel's, so a read or write outside
// one is caught; a logical result holds only 0 and 1.
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <vector>

#include "modules/deskcalc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    // Header: inputs, output kind, stack levels, constants, samples.
    const uint32_t n = data[0] % 9;       // 0 to 8: 0 is refused by the check
    const uint32_t out_type = data[1] & 1 ? 264 : 32;
    const uint32_t stack = data[2] % 12;
    const uint32_t constants = data[3] % 5;
    const uint32_t count = data[4] % 17;
    size_t at = 5;
    std::vector<uint32_t> kinds(n ? n : 1, 32);
    for (uint32_t i = 0; i < n && at < size; ++i)
        kinds[i] = data[at++] & 1 ? 264 : 32;
    // The rest: type characters, then as many value characters.
    const size_t tokens = (size - at) / 2;
    std::vector<int32_t> types(tokens ? tokens : 1), values(tokens ? tokens : 1);
    for (size_t j = 0; j < tokens; ++j) {
        types[j] = static_cast<int32_t>(data[at + j]) - 65;
        values[j] = static_cast<int32_t>(data[at + tokens + j]) - 65;
    }
    DeskcalcProgram p{n, kinds.data(), static_cast<uint32_t>(tokens), types.data(), values.data(), constants, stack,
                      out_type};
    if (deskcalc_check(&p))
        return 0;

    std::vector<std::vector<float>> in(n);
    std::vector<const void *> in_ptr(n);
    for (uint32_t i = 0; i < n; ++i) {
        // A logical input holds bytes: its buffer is count bytes, rounded up to floats.
        const size_t floats = kinds[i] == 264 ? (count + 3) / 4 : count;
        in[i].assign(floats ? floats : 0, 0.0f);
        if (kinds[i] == 264) {
            auto *b = reinterpret_cast<uint8_t *>(in[i].data());
            for (uint32_t s = 0; s < count; ++s)
                b[s] = static_cast<uint8_t>(s & 1);
        } else {
            for (uint32_t s = 0; s < count; ++s)
                in[i][s] = static_cast<float>(s) - 3.5f;
        }
        in_ptr[i] = in[i].data();
    }
    std::vector<std::vector<float>> c(constants, std::vector<float>(count, 1.5f));
    std::vector<const float *> c_ptr(constants);
    for (uint32_t k = 0; k < constants; ++k)
        c_ptr[k] = c[k].data();
    std::vector<float> stack_block(static_cast<size_t>(stack) * count);
    std::vector<uint8_t> out(static_cast<size_t>(count) * (out_type == 264 ? 1 : 4));
    deskcalc_run(&p, in_ptr.data(), c_ptr.data(), stack_block.data(), count, out.data());
    if (out_type == 264)
        for (uint8_t b : out)
            if (b > 1) {
                fprintf(stderr, "deskcalc_fuzz: a logical result of %u\n", b);
                abort();
            }
    return 0;
}
