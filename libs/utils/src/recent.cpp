// Last used directories, the recent setup list and the setup log.
#include "qemrecent.h"

#include <stdio.h>
#include <string.h>

#include "qempcfile.h"
#include "recent_mru.h"
#include "shim.h"

namespace {

const char kDefaults[] = "Defaults";

// The directory of the path goes under its key and into its slot; the caller's path
// may be the slot itself, so the work is done on a copy.
void saveLastDir(TSharedGlobal *global, const char *path, const char *key, int slot) {
    if (global == nullptr || path == nullptr)
        return;
    char dir[QEM_PATH_LEN];
    const size_t len = strlen(path);
    if (len >= sizeof dir)
        return; // a cut path would name some other directory
    memcpy(dir, path, len + 1);
    StripOffFileName(dir);
    WritePrivateProfileString(kDefaults, key, dir, global->Paths[QEM_PATH_USERINI]);
    memcpy(global->Paths[slot], dir, strlen(dir) + 1);
}

void updateRecentSetups(TSharedGlobal *global, const char *path) {
    const char *ini = global->Paths[QEM_PATH_USERINI];
    qem_mru::Update(
        path,
        [ini](const char *key, const char *def, char *dest, DWORD size) {
            GetPrivateProfileString(qem_mru::kSection, key, def, dest, size, ini);
        },
        [ini](const char *key, const char *value) { WritePrivateProfileString(qem_mru::kSection, key, value, ini); });
}

// Counters are unsigned and wrap.
uint32_t bump(uint32_t &counter) {
    return ++counter;
}

} // namespace

QEM_CAPI void SaveLastSetupDir(TSharedGlobal *global, const char *path, int updateRecent) {
    if (global == nullptr || path == nullptr || strlen(path) >= QEM_PATH_LEN)
        return;
    saveLastDir(global, path, "LastQEMSetupDir", QEM_PATH_SETUPDIR);
    if (updateRecent)
        updateRecentSetups(global, path);
}

QEM_CAPI void SaveLastDataFileDir(TSharedGlobal *global, const char *path) {
    saveLastDir(global, path, "LastQEMDataFileDir", QEM_PATH_DATADIR);
}

QEM_CAPI void SaveLastCATPSetFileDir(TSharedGlobal *global, const char *path) {
    saveLastDir(global, path, "LastCATPSetDir", QEM_PATH_CATPCMDIR);
}

QEM_CAPI void SaveLastCATESetFileDir(TSharedGlobal *global, const char *path) {
    saveLastDir(global, path, "LastCATESetDir", QEM_PATH_CATECMDIR);
}

QEM_CAPI void SaveLastCATFlowFileDir(TSharedGlobal *global, const char *path) {
    saveLastDir(global, path, "LastCATFlowDir", QEM_PATH_CATFLOWDIR);
}

QEM_CAPI void LogQEMSetupEntry(TSharedGlobal *global, const char *text, int kind, const char *firstName,
                               const char *secondName) {
    if (global == nullptr || global->LogFile == nullptr)
        return;
    FILE *log = global->LogFile;
    const char *first = firstName ? firstName : "";
    const char *second = secondName ? secondName : "";
    switch (kind) {
    case QEM_LOG_NOTE:
        fputs("*** ", log);
        break;
    case QEM_LOG_ERROR:
        fprintf(log, "*** Error %lu [%.63s] [%.63s] ", static_cast<unsigned long>(bump(global->LogErrors)), first,
                second);
        break;
    case QEM_LOG_WARNING:
    case QEM_LOG_WARNING2:
        fprintf(log, "*** Warning %lu [%.63s] [%.63s] ", static_cast<unsigned long>(bump(global->LogWarnings)),
                first, second);
        break;
    case QEM_LOG_AUTOSET:
        fprintf(log, "*** Auto Set %lu [%.63s] [%.63s] ",
                static_cast<unsigned long>(bump(global->LogAutoSets)), first, second);
        break;
    default:
        break;
    }
    // The text often quotes a user's value; it must never act as a format.
    if (text != nullptr)
        fputs(text, log);
    fputs("\n\n", log);
}
