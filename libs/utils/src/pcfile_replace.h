// Private helpers of the utility library: replacing a file only once its new content
// is complete, so that a failed write never costs the old content.
#pragma once

#include <sys/types.h>

#include <string>

namespace qemutl {

// Opens a new, empty temporary file that is to replace `target` once complete: created
// exclusively beside the file the target names (so the final rename stays within one
// file system), writing through a link updating the link's target as an in-place write
// would. The temporary file gets perms, or the replaced file's permissions when
// keepMode is set and there is one. Returns its descriptor, with *real the path to
// rename it onto and *tmp its own name; -1 when the target is something other than a
// regular file, a link that leads nowhere, or nothing could be created.
int begin_replace(const std::string &target, mode_t perms, bool keepMode, std::string *real, std::string *tmp);

}  // namespace qemutl
