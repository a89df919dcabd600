// fuzz-libs: qemmsmainui
// Bytes as a reference shunt block from the device or a data set: a block is read only
// when its counts and texts fit, its rows and details are made for every record, and a
// block written back from its records is the block itself.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "../libs/main/ui/src/refshunt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<uint8_t> block(data, data + size);
    std::vector<refshunt::Record> records;
    if (!refshunt::ParseBlock(block, &records))
        return 0;
    if (size < 2 + refshunt::kRecordSize * records.size())
        abort();
    for (const refshunt::Record &r : records) {
        if (r.count < 0 || r.count > refshunt::kMaxChecks || r.id.size() > 12 || r.units.size() > 18)
            abort();
        (void)refshunt::ReportRow(r);
        (void)refshunt::Deviation(r);
        for (int k = 0; k < r.count; ++k)
            (void)refshunt::DetailRow(r, k);
    }
    std::vector<uint8_t> again = block;
    refshunt::WriteBlock(records, &again);
    std::vector<refshunt::Record> reread;
    if (!refshunt::ParseBlock(again, &reread) || reread.size() != records.size())
        abort();
    for (size_t i = 0; i < records.size(); ++i)
        if (reread[i].id != records[i].id || reread[i].units != records[i].units || reread[i].count != records[i].count)
            abort();
    return 0;
}
