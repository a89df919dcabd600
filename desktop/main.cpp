// qemms: the desktop program.
#include <limits.h>
#include <unistd.h>

#include <string>

#include "qemapp.h"

// Sanitizer builds: the toolkit's font and display libraries keep caches to the end of
// the process (named by library, never our code).
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libdbus\nleak:libQt6DBus\nleak:libglib\nleak:libxkbcommon\nleak:libEGL\nleak:libGLX\n";
}

int main(int argc, char **argv) {
    CQemApp app;
    app.argc = argc - 1;
    app.argv = argv + 1;
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string exe = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
    app.programDir = exe.substr(0, exe.find_last_of('/'));
    // The program's own options are not the toolkit's.
    char *toolkitArgs[] = {argv[0], nullptr};
    AfxWinInit(1, toolkitArgs);
    if (!app.InitInstance()) {
        app.ExitInstance();
        return 1;
    }
    app.Run();
    // A batch run tells its caller whether every command succeeded.
    return QemBatchResult == 0 ? 1 : 0;
}
