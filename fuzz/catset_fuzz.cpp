// fuzz-libs: qemmshrdui qemmsutlui qemmsutl
// Arbitrary bytes as a Cat setup file (".set") of either Cat kind through its reading and
// the writing of every group's data base rows to memory: each ends, the text stays
// bounded by the input, and every line has the columns of its header, whatever the
// file's texts hold.
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "catimport.h"
#include "qemini.h"

namespace {

size_t tabs(const std::string &line) {
    size_t n = 0;
    for (char c : line)
        n += c == '\t';
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QemIniFile ini(std::string(reinterpret_cast<const char *>(data), size));
    for (int kind : {2, 3}) {
        CatSetFile file;
        std::vector<CatSetNote> notes;
        const bool read = CatSetRead(kind, ini, "fuzz.set", &file, &notes);
        if (!read && notes.empty())
            abort();
        if (notes.size() > 4 + size)
            abort();
        size_t total = 0;
        for (const CatSetGroup &g : file.groups) {
            const std::string rows = CatSetRows(kind, file, g, "IFACE");
            total += rows.size();
            const size_t columns = kind == 2 ? 23 : 11;
            size_t lines = 0;
            for (size_t at = 0; at < rows.size();) {
                const size_t end = rows.find("\r\n", at);
                if (end == std::string::npos)
                    abort(); // every line ends in CR LF
                if (tabs(rows.substr(at, end - at)) != columns)
                    abort();
                at = end + 2;
                ++lines;
            }
            if (lines != g.parms.size() + 1)
                abort();
        }
        if (total > 64 * size + 4096 * (file.groups.size() + 1))
            abort();
    }
    return 0;
}
