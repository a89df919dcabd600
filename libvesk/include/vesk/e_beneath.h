// Opening a file that a peer names beneath the device directory its feature owns. The
// one home of that check in the device half: a peer's name must never reach outside the
// directory, whether by "..", by an absolute path elsewhere, or by a link that someone
// placed inside it.
//
// A name is relative to the directory, or a device path that begins with the directory.
// Below the directory every component is opened on its own without following a link, so
// a link anywhere on the way is refused rather than followed; "." and empty components
// are skipped and ".." is refused. The directory itself belongs to the device and is
// resolved with e_path (links there are the device's own).
#pragma once

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// The file name beneath device_dir opened with flags (O_NOFOLLOW and O_CLOEXEC added)
// and mode for O_CREAT. Without a component below the directory, the directory itself.
// Returns the descriptor, or -1 with errno: EACCES for a name outside the directory
// (absolute elsewhere, or ".."), ELOOP (or ENOTDIR) for a link on the way, otherwise the
// reason of the failed open (ENOENT for a missing component, ...).
int e_open_beneath(const char *device_dir, const char *name, int flags, mode_t mode);

// Removes the file name beneath device_dir (never a directory) without following a link
// on the way; a link as the last component is removed itself. 0, or -1 with errno as above.
int e_unlink_beneath(const char *device_dir, const char *name);

#ifdef __cplusplus
}
#endif
