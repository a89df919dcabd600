// The shunt calibration loop's log: the lines this library writes around the lines the
// types' shunt checks add, and the file they all go into.
#include <errno.h>
#include <float.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shuntloop.h"

namespace {
// The longest working directory the log's path is made from.
constexpr size_t kMaxDirectory = 256;
constexpr const char *kLogName = "shntloop.log";
} // namespace

std::string ShuntLoopLogHead() {
    return "Log of Shunt Calibration Loop Checks\n\nConnID\t%DevIdeal\tPreShunt(mv)\tPostShunt(mv)\tShuntSpan\n";
}

std::string ShuntLoopLogStats(const std::vector<ShuntLoopStat> &stats, long done, long total) {
    std::string out = "\nStats on %DevIdeal\n\nConnID\tCount\tAverage\tMinimum\tMaximum\n";
    for (const ShuntLoopStat &s : stats) {
        if (s.Count > 0)
            out += FormatString("%s\t%04d\t%+8.3f\t%+8.3f\t%+8.3f\n", s.ConnID, s.Count, s.Sum / s.Count, s.Min, s.Max);
        else
            out += FormatString("%s\t%04d\t%+8.3f\t%+8.3f\t%+8.3f\n", "NotSet!", 0, 0.0, 0.0, 0.0);
    }
    return out + FormatString("\n%ld of %ld loops completed!", done, total);
}

std::vector<ShuntLoopStat> NewShuntLoopStats(size_t count) {
    ShuntLoopStat s{};
    s.Min = DBL_MAX;
    s.Max = -DBL_MAX;
    return std::vector<ShuntLoopStat>(count, s);
}

bool BeginShuntLoopLog(ShuntLoopLogFile *log) {
    log->stream = nullptr;
    log->path.clear();
    char dir[kMaxDirectory + 1];
    if (getcwd(dir, sizeof dir) != nullptr) log->path = std::string(dir) + (dir[1] != '\0' ? "/" : "") + kLogName;
    // Only a regular file of that name is replaced; whatever else holds the name stays.
    struct stat st;
    const bool held = !log->path.empty() && lstat(log->path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    if (!log->path.empty() && !held) log->stream = BeginPCFileReplace(log->path.c_str(), &log->replace);
    if (log->stream == nullptr) {
        if (PCFileWriteAccess(log->path.c_str(), 1)) PCFilOpenErrMsg(log->path.c_str());
        return false;
    }
    return true;
}

bool EndShuntLoopLog(ShuntLoopLogFile *log) {
    if (log->stream == nullptr) return false;
    const int ok = EndPCFileReplace(log->stream, &log->replace, 1);
    log->stream = nullptr;
    return ok != 0;
}
