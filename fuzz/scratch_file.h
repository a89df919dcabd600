// The one file a fuzz target writes each input to before its reader opens it by name.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace fuzzscratch {

struct File {
    std::string path;
    ~File() { unlink(path.c_str()); }
};

// Memory-backed where the system has it: a replay writes thousands of inputs. Made once
// per program and removed when it ends.
inline const std::string &path(const char *stem) {
    static const File file = [stem] {
        const std::string shm = std::string("/dev/shm/") + stem + "XXXXXX";
        const std::string tmp = std::string("/tmp/") + stem + "XXXXXX";
        std::string name = access("/dev/shm", W_OK) == 0 ? shm : tmp;
        const int fd = mkstemp(name.data());
        if (fd < 0) abort();
        close(fd);
        return File{name};
    }();
    return file.path;
}

} // namespace fuzzscratch
