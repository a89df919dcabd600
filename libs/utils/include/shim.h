// The Windows calls of the desktop libraries as the Linux build provides them.
// The other Linux library builds resolve these names at load time in the process's
// global scope, so they are exported under the Windows names.
// The shim is for one thread: the path buffer of d2u_path, the last error and the
// tick base are shared without locks.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "qem_export.h"
#include "qemwin.h"

struct hostent;

// What FindFirstFile and FindNextFile report of one directory entry. The name
// belongs to the search and stays valid until the next call on it.
typedef struct WIN32_FIND_DATA {
    const char *cFileName;
    DWORD dwFileAttributes; // FILE_ATTRIBUTE_DIRECTORY or 0
} WIN32_FIND_DATA;

// Ini reading: the value of the first key line of that name inside any section of that
// name (names compare without case), or the default; copies at most size - 1
// characters and a NUL and returns the number copied. Of each line only the first 1023
// bytes up to a NUL byte are read.
QEM_CAPI DWORD GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR dest, DWORD size,
                                       LPCSTR file);
// Settings are never written by the Linux build; returns TRUE. A windowed program turns
// writes on (TAPI_Unix_EnableProfileWrites): the first key line the reader would answer
// from is replaced, a new key goes after the last line of the first section of that name
// that is not blank, a new section at the end of the file, and every other byte stays;
// the file is replaced whole (ReplacePCFileNoFollow). FALSE, with nothing written, for a
// null argument, a line break in any text, a ']' in the section name, and a key that is
// empty, holds '=', starts with '[' or ';' or has blanks at its ends (it would not read
// back as itself), or when the file cannot be read or replaced.
QEM_CAPI BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);
// The same on the user's "win.ini": "vesk/win.ini" in $XDG_CONFIG_HOME (or
// $HOME/.config); a write makes the folders it needs (0700).
QEM_CAPI DWORD GetProfileString(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR dest, DWORD size);
QEM_CAPI BOOL WriteProfileString(LPCSTR section, LPCSTR key, LPCSTR value);
// Nonzero makes the profile writes above write; the Linux build leaves them off.
QEM_CAPI void TAPI_Unix_EnableProfileWrites(int enable);

// Prints the message on standard output; returns the default answer of the button
// set in the low byte of type: 1 (OK) for OK and OK/Cancel, 0 (Yes) otherwise.
QEM_CAPI int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// Looks the name up in the global scope of the process; the handle is ignored.
QEM_CAPI FARPROC GetProcAddress(HINSTANCE module, LPCSTR name);
// While held (calls nest), the calling thread keeps the names it found without asking
// the loader again: for a stretch in which no library is unloaded, such as a setup load.
QEM_CAPI void TAPI_Unix_HoldProcNames(int on);

QEM_CAPI void Sleep(DWORD milliseconds);
// Milliseconds since the first call (0 at the first call), wrapping at 32 bits; from
// the clock the host installed, when it installed one.
QEM_CAPI DWORD GetTickCount(void);

// The one clock of the desktop libraries and the transport: ticks, waits, and waits for
// a descriptor. A host (a test) installs its own so that a wait that nobody answers ends
// at its stated time without spending it. `wait_fd` returns the poll events that came,
// 0 when the time ran out, -1 on a poll error.
typedef struct TQemClock {
    DWORD (*now)(void *context);
    void (*wait)(void *context, DWORD milliseconds);
    int (*wait_fd)(void *context, int fd, short events, DWORD milliseconds);
    void *context;
} TQemClock;
// Installs the clock (copied); null puts the real clock back.
QEM_CAPI void TAPI_Unix_SetClock(const TQemClock *clock);
// Waits up to the time for the events on the descriptor through the installed clock.
QEM_CAPI int TAPI_Unix_WaitFd(int fd, short events, DWORD milliseconds);
// Waits the time through the installed clock (TickWait's clock).
QEM_CAPI void TAPI_Unix_Wait(DWORD milliseconds);
QEM_CAPI DWORD GetLastError(void);

// The wall clock of the desktop libraries (seconds since the epoch, as time() gives
// them; -1 is a failed read). A host installs its own so that a test sets the date.
typedef struct TQemWallClock {
    int64_t (*now)(void *context);
    void *context;
} TQemWallClock;
// Installs the wall clock (copied); null puts the real one back.
QEM_CAPI void TAPI_Unix_SetWallClock(const TQemWallClock *clock);
// time() through the installed wall clock: the seconds, also stored through out when
// it is not null; (time_t)-1 when the clock could not be read.
QEM_CAPI time_t TAPI_Unix_Time(time_t *out);

// Copies the path into one shared 1024-byte buffer with every '\' turned into '/'
// and returns it; the next call overwrites it. A path too long for it gives "".
QEM_CAPI char *d2u_path(const char *path);

QEM_CAPI FILE *_hack_fopen(const char *path, const char *mode);
// Like open(2); the permissions are read only when the flags ask to create.
QEM_CAPI int _hack_open(const char *path, int flags, ...);
QEM_CAPI int _taccess(const char *path, int mode);
QEM_CAPI int _tmkdir(const char *path);
QEM_CAPI int _trename(const char *oldPath, const char *newPath);
// Size of the open file, or -1.
QEM_CAPI long filelength(int fd);

// INVALID_FILE_ATTRIBUTES when the entry cannot be examined, FILE_ATTRIBUTE_DIRECTORY
// for a directory, 0 otherwise.
QEM_CAPI DWORD GetFileAttributes(LPCSTR path);
// INVALID_HANDLE_VALUE when the file cannot be opened for reading; otherwise another
// value (the file was opened and closed again, there is nothing to close).
QEM_CAPI HANDLE CreateFile(LPCSTR path);

// The pattern is a directory followed by a four-character wildcard ("\*.*").
QEM_CAPI HANDLE FindFirstFile(LPCSTR pattern, WIN32_FIND_DATA *data);
// Next entry; at the end returns FALSE and sets the last error to ERROR_NO_MORE_FILES.
QEM_CAPI BOOL FindNextFile(HANDLE search, WIN32_FIND_DATA *data);
QEM_CAPI BOOL FindClose(HANDLE search);

// Copies a text file writing a carriage return before every line feed that lacks one.
// Returns 1 when copied, 0 when either file could not be opened.
QEM_CAPI int convert_to_windows_newlines(const char *source, const char *destination);

// Host lookups that resolve the locked network address, when the host set one.
QEM_CAPI struct hostent *_hack_gethostbyname(const char *name);
QEM_CAPI uint32_t _hack_inet_addr(const char *text);

// Host settings. The locked address is kept as the host's pointer, not copied.
QEM_CAPI const char *TAPI_Unix_LockNetwork(const char *address);
QEM_CAPI void TAPI_Unix_DisableSave(int flag);
QEM_CAPI int _TAPI_Unix_GetDisableSave(void);
