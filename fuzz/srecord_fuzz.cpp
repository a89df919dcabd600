// fuzz-libs: vbusmsg vesk_sim
// Fuzz entry point for the adapter reflash's S-record reader: the input is the file, read
// by the check pass (no adapter) with writing, verifying and debug on. The count can never
// exceed the data a file of that size can hold (two hex digits a byte), a success ends with
// its line, and a second run over the same file counts the same.
#include "vbus/sv_avt.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

int run(const uint8_t *data, size_t size, std::string *log)
{
    std::string copy(reinterpret_cast<const char *>(data), size);
    copy.push_back('\0');
    FILE *file = fmemopen(copy.data(), size > 0 ? size : 1, "r");
    if (!file)
        return -1;
    if (size == 0)
        fgetc(file);
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    sv_avt_reflash_job job{};
    job.path = "fuzz.s19";
    job.file = file;
    job.log = out;
    job.fd = -1;
    job.erase = job.write = job.verify = job.scratch = job.debug = job.verbose = 1;
    int total = sv_avt_reflash(&job);
    fclose(out);
    fclose(file);
    *log = std::string(buf ? buf : "", len);
    free(buf);
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string log;
    int total = run(data, size, &log);
    if (total < 0)
        return 0;
    if (static_cast<size_t>(total) > size / 2)
        abort();
    if (total > 0) {
        char tail[64];
        snprintf(tail, sizeof tail, "Success: %d bytes written\n", total);
        if (log.size() < strlen(tail) || log.compare(log.size() - strlen(tail), std::string::npos, tail) != 0)
            abort();
    }
    std::string again;
    if (run(data, size, &again) != total || again != log)
        abort();
    return 0;
}
