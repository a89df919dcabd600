// Every absolute device path ("/Vesk/...", "/dev/...", "/tmp/...", "/hd/...") is
// resolved here, under the directory named by the environment variable VESK_ROOT
// (empty by default, so that the real device sees its own paths unchanged).
// Nothing else in the tree builds such a path.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
#include <string>
#include <string_view>

// The prefix in force ("" when VESK_ROOT is unset). Read anew on every call so that
// a test can point a fresh process at its own tree.
std::string e_root();

// The host path of a device path. A path that is not absolute is returned unchanged.
std::string e_path(std::string_view device_path);

extern "C" {
#endif

// C form for the plain-structure code: writes the host path of device_path into out.
// Returns the length, or -1 when it does not fit (out is then an empty string).
int e_path_buf(char *out, size_t size, const char *device_path);

#ifdef __cplusplus
}
#endif
