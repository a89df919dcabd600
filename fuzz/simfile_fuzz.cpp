// fuzz-libs: qemmschn_objs kivmstack qemmsutl -rdynamic
// The replay channel's value file check on arbitrary bytes: it always reads the file,
// counts no more numbers than there are bytes, names the field right after the last
// number as the bad one, and keeps the range ordered.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "scratch_file.h"

#include "qemchan.h"

namespace {

const std::string &scratch() { return fuzzscratch::path("simfile_fuzz"); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &path = scratch();
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    SimFileStats s{};
    if (XDSimFileCheck(path.c_str(), &s) != 1) abort();
    if (s.Points > size) abort();
    if (s.BadField != 0 && s.BadField != s.Points + 1) abort();
    if (s.Points == 0 && (s.Min != 0.0f || s.Max != 0.0f)) abort();
    if (!isnan(s.Min) && !isnan(s.Max) && s.Min > s.Max) abort();
    return 0;
}
