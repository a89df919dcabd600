// The shunt calibration loop's log "shntloop.log": its head, its closing statistics and
// how it is opened.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "chandlg.h"
#include "qempcfile.h"

// The lines the log starts with, before any loop.
QEM_API std::string ShuntLoopLogHead();
// The statistics of every channel and the count of completed loops, as the log ends.
QEM_API std::string ShuntLoopLogStats(const std::vector<ShuntLoopStat> &stats, long done, long total);
// One record per channel of the looped class, none of them updated yet.
QEM_API std::vector<ShuntLoopStat> NewShuntLoopStats(size_t count);

// The log in the working directory, written whole: Begin opens a new file that End puts
// in the old log's place. A name held by anything but a regular file (a directory, a
// link planted there) or a working directory too long for a path is an open failure:
// null, after the messages of a file that cannot be opened. The path is set either way
// (empty when the directory is not known).
struct ShuntLoopLogFile {
    FILE *stream = nullptr;
    std::string path;
    TPCFileReplace replace{};
};
QEM_API bool BeginShuntLoopLog(ShuntLoopLogFile *log);
QEM_API bool EndShuntLoopLog(ShuntLoopLogFile *log);
