// Directories last used for each kind of file, the list of the five setups used most
// recently, and the setup log written while a setup is loaded, verified or imported.
// The directories go to the section "Defaults" of the user ini file and into their
// path slots of the shared global state; the Linux build writes no ini file, so there
// only the path slots change.
#pragma once

#include "qem_export.h"
#include "qem_global.h"

// Each cuts the file name off the path and keeps the directory. A path that does not
// fit a path slot changes nothing.
QEM_CAPI void SaveLastSetupDir(TSharedGlobal *global, const char *path, int updateRecent);
QEM_CAPI void SaveLastDataFileDir(TSharedGlobal *global, const char *path);
QEM_CAPI void SaveLastCATPSetFileDir(TSharedGlobal *global, const char *path);
QEM_CAPI void SaveLastCATESetFileDir(TSharedGlobal *global, const char *path);
QEM_CAPI void SaveLastCATFlowFileDir(TSharedGlobal *global, const char *path);

// Kinds of setup log entries.
enum {
    QEM_LOG_NOTE = 1,
    QEM_LOG_ERROR = 2,
    QEM_LOG_WARNING = 3,
    QEM_LOG_WARNING2 = 4,
    QEM_LOG_AUTOSET = 5,
};

// Appends one numbered entry to the open setup log: the head of its kind, the text as
// it is (never taken as a format) and an empty line. Without an open log it does nothing.
// A missing name is written as empty brackets; names are cut at 63 characters.
QEM_CAPI void LogQEMSetupEntry(TSharedGlobal *global, const char *text, int kind, const char *firstName,
                               const char *secondName);
