// fuzz-libs: qemmschn_objs kivmstack qemmsutl -rdynamic
// The thermocouple table lookup with an arbitrary value, table size, step and first
// entry: whatever the numbers, it reads only inside the table it is given and converts
// no value out of range to an index.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "chan.h"
#include "xdcrtypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // value, step, first (doubles), size (32 bits), then the table's floats.
    if (size < 28)
        return 0;
    double value = 0, step = 0, first = 0;
    uint32_t count = 0;
    memcpy(&value, data, 8);
    memcpy(&step, data + 8, 8);
    memcpy(&first, data + 16, 8);
    memcpy(&count, data + 24, 4);
    // The table holds exactly the entries the caller says it has.
    count %= 4097;
    std::vector<float> table(count, 0.0f);
    const size_t have = (size - 28) / 4;
    for (size_t i = 0; i < count && i < have; ++i)
        memcpy(&table[i], data + 28 + 4 * i, 4);
    const double r = TCTableLookup(value, count > 0 ? table.data() : nullptr, count, step, first);
    volatile bool outside = r == 1000000.0;
    (void)outside;
    // The same numbers against one of the real tables' shapes.
    static const std::vector<float> ramp = [] {
        std::vector<float> v(1557);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<float>(i);
        return v;
    }();
    const double s = TCTableLookup(value, ramp.data(), static_cast<uint32_t>(ramp.size()), step, first);
    if (s != 1000000.0 && !(s >= 0.0 && s <= 1556.0 + 1e-9) && !isnan(s))
        __builtin_trap();
    return 0;
}
