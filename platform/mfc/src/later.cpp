// Help calls and started programs.
#include <spawn.h>

#include <cstdio>

#include "internal.h"
#include "mfc/afxext.h"

extern char **environ;

using namespace afx;

namespace {
std::vector<AfxHelpCall> &helpCalls() {
    static std::vector<AfxHelpCall> calls;
    return calls;
}
} // namespace

BOOL WinHelp(HWND, LPCTSTR helpFile, UINT command, DWORD_PTR data) {
    if (helpFile == nullptr) return FALSE;
    helpCalls().push_back(AfxHelpCall{helpFile, command, data});
    // There is no help viewer for the old help files: the call fails when the file is
    // missing, as the dialogs expect ("Could not find help file.").
    return _access(helpFile, 4) == 0 ? TRUE : FALSE;
}
const std::vector<AfxHelpCall> &AfxHelpCalls() { return helpCalls(); }

long AfxStartProgram(const std::vector<std::string> &argv) {
    if (argv.empty() || argv[0].empty()) return -1;
    if (AfxDriver *d = AfxDriver::current()) {
        d->programs.push_back(argv);
        return 1;
    }
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    return static_cast<long>(pid);
}
