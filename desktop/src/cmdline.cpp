// The command line: one option per argument, its letter and its value in the one
// argument ("-i setup.qem"). A setup (-i) or a -u path given first makes a later -b or
// -w be ignored; a taken -b ends the scan.
#include "qemapp.h"

namespace {

// Longest path a slot of the shared state holds, and the longest -u path.
constexpr size_t kPathMax = QEM_PATH_LEN - 1;
constexpr size_t kUserPathMax = 260;

} // namespace

bool QemScanCommandLine(int argc, const char *const *argv, QemCommandLine &out,
                        const std::function<bool(const std::string &)> &enterDir,
                        const std::function<bool(const std::string &, std::string &)> &fullPath) {
    out = QemCommandLine{};
    bool setupGiven = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i] != nullptr ? argv[i] : "";
        if (arg.size() < 2 || arg[0] != '-') {
            out.error = true;
            break;
        }
        const char letter = arg[1];
        size_t at = 2;
        while (at < arg.size() && (arg[at] == ' ' || arg[at] == '\t'))
            ++at;
        const std::string value = arg.substr(at);
        const bool empty = value.empty();
        bool stop = false;
        switch (letter) {
        case 'b':
            if (empty || value.size() > kPathMax) {
                out.error = true;
            } else if (!setupGiven) {
                out.batch = value;
                stop = true;
            }
            break;
        case 'i':
            if (empty || value.size() > kPathMax) {
                out.error = true;
            } else {
                out.setup = value;
                setupGiven = true;
            }
            break;
        case 'u': {
            std::string full;
            if (empty || !fullPath(value, full) || full.size() > kUserPathMax) {
                out.user.clear();
                out.error = true;
            } else {
                out.user = full;
                setupGiven = true;
            }
            break;
        }
        case 'w':
            if (empty)
                out.error = true;
            else if (!setupGiven && !enterDir(value))
                out.error = true;
            break;
        default: out.error = true; break;
        }
        if (out.error || stop)
            break;
    }
    return !out.error;
}
