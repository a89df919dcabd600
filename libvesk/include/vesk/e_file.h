// Writing files so that nothing is lost: all bytes of a buffer, and a whole file replaced
// at once. The one home of the write loop and of the temporary-file-and-rename dance in
// the device half.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes the n bytes to fd, going on after short writes and interruptions. To a socket
// it sends with MSG_NOSIGNAL, so that a peer that hung up gives EPIPE, not a signal that
// would end the server. Returns the bytes written: n, or fewer with errno set (a write
// that moved nothing on a non-empty buffer sets EIO).
size_t e_write_full(int fd, const void *data, size_t n);

// The same at offset of a file (pwrite); the file offset is left alone.
size_t e_pwrite_full(int fd, const void *data, size_t n, off_t offset);

// Produces the new contents of a file on fd (a temporary file); false on failure.
typedef int (*e_FileWriter)(int fd, void *context);

// Replaces the file host_path whole: the writer fills a temporary file beside it, which
// is synced, renamed over host_path and made durable by syncing the directory. A reader
// sees the old file or the new one, never a part; after a power loss the old one stays
// until the new one is complete. The new file keeps the permission bits of the one it
// replaces (mode for a file that did not exist). A link at host_path is replaced, never
// followed. 0, or -1 with errno set (host_path is then unchanged, unless only the final
// directory sync failed).
int e_replace_file_with(const char *host_path, mode_t mode, e_FileWriter writer, void *context);

// e_replace_file_with for the n bytes of data.
int e_replace_file(const char *host_path, const void *data, size_t n, mode_t mode);

// e_replace_file without the two syncs, for a state file that only running programs read
// and every boot writes anew (the indicator file): a reader still sees the old file or the
// new one, never a part, but the caller never waits for the disk. A sync can take seconds
// on a busy disk, and the main loop that writes such a file must keep pace with the
// clocked devices.
int e_replace_file_unsynced(const char *host_path, const void *data, size_t n, mode_t mode);

#ifdef __cplusplus
}
#endif
