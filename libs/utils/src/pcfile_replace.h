// Private helpers of the utility library: replacing a file only once its new content
// is complete, so that a failed write never costs the old content.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace qemutl {

// The path a replacement of `target` must be renamed onto: the file a link points at
// (writing through a link updates its target, as an in-place write would) or the
// target itself. *exists tells whether a file is there, *old its status. Empty when
// the target is something other than a regular file, or a link that leads nowhere.
std::string replace_target(const std::string &target, struct stat *old, bool *exists);

// Creates a new, empty temporary file beside `real` (same directory, so the final rename
// stays within one file system), exclusively; returns its descriptor and name, or -1.
int create_temp_beside(const std::string &real, std::string *tmp, mode_t perms);

}  // namespace qemutl
