// Files of the desktop computer: the PCFILE class with explicit mode bits, a sticky
// error flag and a recorded size, and the plain functions for names, paths,
// directories and disk space. Paths may be written with '\'; they are converted.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "qem_export.h"
#include "qem_global.h"
#include "qemlists.h"
#include "qemwin.h"

// Mode bits of the PCFILE constructor. Neither mode truncates.
enum {
    PCFILE_MUST_NOT_EXIST = 1,  // fail when the file can be opened for reading
    PCFILE_DELETE_FIRST = 2,    // delete the file before opening it
    PCFILE_CREATE = 4,          // create the file when it does not exist (0600)
};

class QEM_API PCFILE {
public:
    PCFILE(const char *name, int mode);
    virtual ~PCFILE();

    PCFILE(const PCFILE &) = delete;
    PCFILE &operator=(const PCFILE &) = delete;

    // Bytes read (at most recorded size - position), or 0 with the error flag set.
    int32_t Read(void *buffer, int32_t count);
    // The count, or 0 with the error flag set.
    int32_t Write(const void *buffer, int32_t count);
    // Origin 'A' start, 'R' current position, 'E' end; new position or -1.
    int32_t Seek(char origin, int32_t offset);
    // Recorded size and the local date and time at which the object opened the file
    // (year with century, month 1 to 12).
    void Info(int32_t *size, int *year, int *month, int *day, int *hour, int *minute, int *second);
    // Set by any failure and never cleared; once set every operation fails at once.
    int32_t Error() const { return m_error; }

private:
    struct State;
    int Resync();

    State *m_state;
    int32_t m_error;
};

QEM_CAPI int CanOpenPCFile(const char *name);
// Writes the bytes to a new file beside the named one and renames it onto the name: the
// old content stays until the new one is complete, and a link at the name is replaced
// rather than written through. 1 on success.
QEM_CAPI int ReplacePCFileNoFollow(const char *name, const void *data, uint32_t size);
QEM_CAPI int DeletePCFile(const char *name);
QEM_CAPI int32_t GetPCFileSize(const char *name);
QEM_CAPI int32_t GetPCFileChecksum(const char *name);
QEM_CAPI int PCFileCompare(const char *first, const char *second);
QEM_CAPI int PCFileCopy(HWND owner, const char *source, const char *destination);
QEM_CAPI int PCFileWriteAccess(const char *name, int show);

QEM_CAPI void PCFilOpenErrMsg(const char *name);
QEM_CAPI void PCFilReadErrMsg(const char *name);
QEM_CAPI void PCFilWriteErrMsg(const char *name);
QEM_CAPI void PCFilDiskFullMsg(const char *name, char drive);
// The refusal of a transfer for want of free space to write the named file, with the free
// and the needed bytes: driveText ("...<%c:>...%s...%s") when drive, as GetAvailPCBytes
// gave it for the name, is a letter; otherwise folderText ("...<%s>...%s...%s") naming the
// folder the file was to be written in.
// Its linkage stays C like every export; only C++ callers of this build ever call it.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
QEM_CAPI std::string PCDiskSpaceText(const char *driveText, const char *folderText, const char *name, char drive,
                                     const char *have, const char *need);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

// 1 with the free bytes of the file system holding the path (for a name not yet made,
// its directory), at most 4,294,967,295; 0 when that cannot be learned (space unknown,
// which stops nothing). A path starting "<letter>:" also gives the letter.
QEM_CAPI int GetAvailPCBytes(const char *path, char *drive, DWORD *freeBytes, int show);
QEM_CAPI int GetAvailPCBytesEx(const char *path, char *drive, DWORD *freeBytes, int show);
// Test seam: answers the free-space question instead of the file system (1 and the
// bytes, or 0 for unknown); null restores the real query. Gives the previous one.
typedef int (*PCFreeSpaceQuery)(const char *path, uint64_t *bytes);
QEM_CAPI PCFreeSpaceQuery SetPCFreeSpaceQuery(PCFreeSpaceQuery query);
// 1 with the drive letter and number ('a' gives 1) when the path starts "<letter>:";
// a letter below 'a' gives 0.
QEM_CAPI int GetDriveInfo(const char *path, char *drive, int *number);

QEM_CAPI char *GetFileExt(char *name);
QEM_CAPI char *StripOffPath(char *name);
QEM_CAPI char *StripOffExt(char *name);
QEM_CAPI char *StripOffFileName(char *name);

// Opens a new, empty temporary file that is to replace `target` once complete, created
// beside the file the target names (the replaced file's permissions kept). Its descriptor,
// with the path to rename it onto in real and its own name in tmp (each of size bytes);
// -1 when none could be made or a name does not fit.
QEM_CAPI int OpenPCFileReplace(const char *target, char *real, char *tmp, size_t size);
// A file written whole or not at all: BeginPCFileReplace opens a new temporary file
// beside the named one (the name converted as every PC path is) for writing ("w");
// EndPCFileReplace closes it and, when commit is set and every byte was written, renames
// it onto the name; otherwise it removes it. Begin returns null (nothing made) when the
// name is something other than a regular file or a link to one, or nothing could be
// created; End returns 1 when the file took the name's place.
struct TPCFileReplace {
    char Real[QEM_PATH_LEN];
    char Temp[QEM_PATH_LEN];
};
QEM_CAPI FILE *BeginPCFileReplace(const char *name, TPCFileReplace *replace);
QEM_CAPI int EndPCFileReplace(FILE *stream, TPCFileReplace *replace, int commit);

// Every entry name of the directory in name order, "." and ".." included; null when it
// cannot be listed.
QEM_CAPI _tstrList *listDirectory(const char *directory);
// Text copy line by line: 0 done, 1 source cannot be opened or read, 2 destination
// cannot be opened or written.
QEM_CAPI int fileCopy(const char *source, const char *destination);
