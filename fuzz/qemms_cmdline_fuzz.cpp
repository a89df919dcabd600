// fuzz-libs: qemmsapp
// Arbitrary bytes as the desktop program's arguments (one per line): the scanner must
// end, keep what it takes within the paths' bounds and never crash.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "qemapp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n')
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    QemCommandLine line;
    QemScanCommandLine(
        static_cast<int>(argv.size()), argv.data(), line,
        [](const std::string &dir) { return !dir.empty() && dir[0] == '/'; },
        [](const std::string &path, std::string &full) {
            if (path.find('\0') != std::string::npos)
                return false;
            full = "/work/" + path;
            return true;
        });
    if (line.batch.size() >= QEM_PATH_LEN || line.setup.size() >= QEM_PATH_LEN || line.user.size() > 260)
        abort();
    if (!line.error && !line.batch.empty() && !line.setup.empty())
        abort();
    return 0;
}
