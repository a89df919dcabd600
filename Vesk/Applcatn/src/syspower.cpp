// The power daemon as the application sees it: its state file, read for the log, and its
// pid file, through which it is signalled.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "applcatn/sysflags.h"
#include "applcatn/sysutls.h"
#include "vesk/bdev.h"
#include "vesk/e_rel.h"
#include "vesk/root.h"

namespace {

// The value text of entry i (offsets count from the start of the block; 0 is no text).
const char *value_at(const e_Relation *r, int i)
{
    const int32_t off = r->params[i].value_off;
    return off ? reinterpret_cast<const char *>(r) + off : "";
}

bool add_entry(e_Relation **r, const char *name, size_t name_len, const char *value)
{
    const int idx = (*r)->count;
    return e_rel_add_name(r, idx, name, static_cast<int>(name_len)) &&
           e_rel_add_value(r, idx, value, static_cast<int>(strlen(value)));
}

// The name of the program a pid file belongs to: its base name without ".pid".
std::string program_of(const char *pid_path)
{
    std::string base = pid_path;
    const size_t slash = base.rfind('/');
    if (slash != std::string::npos)
        base.erase(0, slash + 1);
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".pid") == 0)
        base.erase(base.size() - 4);
    return base;
}

std::string read_small(const std::string &path)
{
    // Fixed names in shared directories: a link put in their place is not followed.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    char buf[64];
    ssize_t n;
    do {
        n = read(fd, buf, sizeof buf - 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0)
        return {};
    return std::string(buf, static_cast<size_t>(n));
}

// True when the process runs the named program (by its command name, or by the base name
// of its executable). Under the board simulator the daemon's stand-in answers for it.
bool process_runs(pid_t pid, const std::string &program)
{
    std::vector<std::string> names{program};
    if (!e_dev_hardware())
        names.push_back("sim" + program);
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string comm = read_small(proc + "/comm");
    comm.erase(comm.find_last_not_of("\r\n") + 1);
    char exe[4096];
    const ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
    std::string exe_base;
    if (n > 0) {
        exe_base.assign(exe, static_cast<size_t>(n));
        const size_t slash = exe_base.rfind('/');
        if (slash != std::string::npos)
            exe_base.erase(0, slash + 1);
    }
    for (const std::string &name : names) {
        // The command name is cut to 15 characters by the kernel.
        if (!comm.empty() && comm == name.substr(0, 15))
            return true;
        if (exe_base == name)
            return true;
    }
    return false;
}

} // namespace

extern "C" {

e_Relation *sys_read_power_status(void)
{
    e_Relation *r = e_rel_new(0, 0);
    if (!r)
        return nullptr;
    const std::string path = e_path(SYS_POWER_VARS_FILE);
    FILE *f = fopen(path.c_str(), "re");
    if (!f) {
        static const char kNone[] = "POWER_STATUS_UNAVAILABLE";
        return add_entry(&r, kNone, sizeof kNone - 1, "-") ? r : e_rel_free(r);
    }
    char line[256]; // 255 characters and the NUL
    while (r && fgets(line, sizeof line, f)) {
        if (strlen(line) == sizeof line - 1 && line[sizeof line - 2] != '\n') {
            // A line longer than 255 characters: the rest of it is dropped.
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
        }
        line[strcspn(line, "\r\n")] = '\0';
        const char *eq = strchr(line, '=');
        if (!eq || eq == line)
            continue;
        if (!add_entry(&r, line, static_cast<size_t>(eq - line), eq + 1))
            r = e_rel_free(r);
    }
    fclose(f);
    return r;
}

void sys_log_power_status(void)
{
    std::string text = "Power status: ";
    e_Relation *r = sys_read_power_status();
    for (int i = 0; r && i < r->count; ++i) {
        if (i)
            text += ", ";
        text += value_at(r, i);
    }
    e_rel_free(r);
    sys_log(text.c_str(), 0);
}

int sys_signal_pid_file(const char *path, int sig)
{
    if (!path)
        return 0;
    const std::string text = read_small(e_path(path));
    const char *p = text.c_str();
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (!isdigit(static_cast<unsigned char>(*p)))
        return 0;
    errno = 0;
    char *end = nullptr;
    const long id = strtol(p, &end, 10);
    if (errno || id < 2 || id > 0x7FFFFFFFL)
        return 0;
    const pid_t pid = static_cast<pid_t>(id);
    if (!process_runs(pid, program_of(path))) {
        sys_logf(0, "%s names process %ld, which is not %s", path, id, program_of(path).c_str());
        return 0;
    }
    return kill(pid, sig) == 0 ? 1 : 0;
}

} // extern "C"
