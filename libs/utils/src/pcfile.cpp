// PC file class and file utilities.
#include "qempcfile.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <new>
#include <algorithm>
#include <string>
#include <vector>

#include "ids_notify.h"
#include "pcfile_replace.h"
#include "qemids.h"
#include "shim.h"

using qemutl::message;
using qemutl::notify_text;

namespace {

// Every name may come written with '\'; d2u_path hands back a shared buffer, so the
// converted name is copied before anything else converts another one.
std::string unix_path(const char *name) {
    return name ? std::string(d2u_path(name)) : std::string();
}

// The directory a converted name lies in: "." for a bare name, "/" for one in the root.
std::string parent_dir(const std::string &name) {
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : name.substr(0, slash);
}

// Only a path written "<letter>:" gives a drive; a Linux path leaves the caller's drive
// as it was, which is no letter, and the folder stands in for it.
bool names_drive(char drive) {
    return isalpha(static_cast<unsigned char>(drive)) != 0;
}

int open_path(const std::string &path, int flags, mode_t perms = 0) {
    if (path.empty())
        return -1;
    int fd;
    do
        fd = open(path.c_str(), flags | O_CLOEXEC, perms);
    while (fd < 0 && errno == EINTR);
    return fd;
}

ssize_t read_full(int fd, void *buf, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = read(fd, static_cast<char *>(buf) + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

ssize_t write_full(int fd, const void *buf, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = write(fd, static_cast<const char *>(buf) + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

constexpr int32_t kMax32 = 0x7FFFFFFF;

}  // namespace

struct PCFILE::State {
    int fd = -1;
    int32_t size = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int32_t position = 0;
    int lastOp = 0;  // 'A' opened, 0 read, 1 write, 'R' re-synchronised
};

PCFILE::PCFILE(const char *name, int mode) : m_state(new (std::nothrow) State), m_error(0) {
    if (!m_state) {
        m_error = 1;
        return;
    }
    const std::string path = unix_path(name);
    if (mode & PCFILE_MUST_NOT_EXIST) {
        int fd = open_path(path, O_RDONLY);
        if (fd >= 0) {
            close(fd);
            m_error = 1;
            return;
        }
    }
    const bool deleted = (mode & PCFILE_DELETE_FIRST) && !path.empty();
    if (deleted)
        unlink(path.c_str());
    // Once the name was deleted, only a file made here and now is taken: a name that is
    // still there or came back since (a link above all) is refused, never written through.
    int createFlags = O_RDWR | O_CREAT;
    if (deleted)
        createFlags |= O_EXCL | O_NOFOLLOW;
    m_state->fd = (mode & PCFILE_CREATE) ? open_path(path, createFlags, 0600) : open_path(path, O_RDWR);
    if (m_state->fd < 0) {
        m_error = 1;
        return;
    }
    struct stat st;
    if (fstat(m_state->fd, &st) != 0 || st.st_size > kMax32) {
        m_error = 1;
        return;
    }
    m_state->size = static_cast<int32_t>(st.st_size);
    time_t now = time(nullptr);
    struct tm tmv;
    if (now == static_cast<time_t>(-1) || !localtime_r(&now, &tmv)) {
        m_error = 1;
    } else {
        m_state->year = tmv.tm_year + 1900;
        m_state->month = tmv.tm_mon + 1;
        m_state->day = tmv.tm_mday;
        m_state->hour = tmv.tm_hour;
        m_state->minute = tmv.tm_min;
        m_state->second = tmv.tm_sec;
    }
    m_state->position = 0;
    m_state->lastOp = 'A';
}

PCFILE::~PCFILE() {
    if (m_state) {
        if (m_state->fd >= 0)
            close(m_state->fd);
        delete m_state;
    }
}

// After switching between reading and writing the descriptor's own position is asked
// again, as the platform's buffered layer would need.
int PCFILE::Resync() {
    off_t r = lseek(m_state->fd, 0, SEEK_CUR);
    if (r < 0 || r > kMax32)
        return 0;
    m_state->position = static_cast<int32_t>(r);
    m_state->lastOp = 'R';
    return 1;
}

int32_t PCFILE::Read(void *buffer, int32_t count) {
    if (m_error)
        return 0;
    if (!m_state || m_state->fd < 0 || count < 0 || (!buffer && count > 0)) {
        m_error = 1;
        return 0;
    }
    if (m_state->lastOp == 1 && !Resync())
        return 0;
    int32_t avail = m_state->size - m_state->position;
    if (avail < 0)
        avail = 0;
    int32_t want = count < avail ? count : avail;
    ssize_t n = read_full(m_state->fd, buffer, static_cast<size_t>(want));
    if (n != want) {
        m_error = 1;
        return 0;
    }
    m_state->position += want;
    m_state->lastOp = 0;
    return want;
}

int32_t PCFILE::Write(const void *buffer, int32_t count) {
    if (m_error)
        return 0;
    if (!m_state || m_state->fd < 0 || count < 0 || (!buffer && count > 0)) {
        m_error = 1;
        return 0;
    }
    if (m_state->lastOp == 0 && !Resync()) {
        m_error = 1;
        return 0;
    }
    const int32_t pos = m_state->position;
    if (count > kMax32 - pos) {
        m_error = 1;
        return 0;
    }
    // Overwriting across the recorded end is refused: the content may only grow by
    // appending at that end.
    if (pos < m_state->size && pos + count > m_state->size) {
        m_error = 1;
        return 0;
    }
    if (write_full(m_state->fd, buffer, static_cast<size_t>(count)) != count) {
        m_error = 1;
        return 0;
    }
    // Growing at the end, or writing beyond it after a seek: the recorded size must
    // cover what is now in the file, or later reads would not see it.
    if (pos + count > m_state->size)
        m_state->size = pos + count;
    m_state->position = pos + count;
    m_state->lastOp = 1;
    return count;
}

int32_t PCFILE::Seek(char origin, int32_t offset) {
    if (m_error)
        return -1;
    if (!m_state || m_state->fd < 0) {
        m_error = 1;
        return -1;
    }
    int whence;
    switch (origin) {
    case 'A': whence = SEEK_SET; break;
    case 'R': whence = SEEK_CUR; break;
    case 'E': whence = SEEK_END; break;
    default: m_error = 1; return -1;
    }
    off_t r = lseek(m_state->fd, offset, whence);
    if (r < 0 || r > kMax32) {
        m_error = 1;
        return -1;
    }
    m_state->position = static_cast<int32_t>(r);
    return m_state->position;
}

void PCFILE::Info(int32_t *size, int *year, int *month, int *day, int *hour, int *minute, int *second) {
    const State empty;
    if (!m_state)
        m_error = 1;
    const State &s = (m_state && !m_error) ? *m_state : empty;
    if (size) *size = s.size;
    if (year) *year = s.year;
    if (month) *month = s.month;
    if (day) *day = s.day;
    if (hour) *hour = s.hour;
    if (minute) *minute = s.minute;
    if (second) *second = s.second;
}

// ---- replacing files ----

namespace {

// The path a replacement of `target` must be renamed onto: the file a link points at
// or the target itself. *exists tells whether a file is there, *old its status. Empty
// when the target is something other than a regular file, or a link that leads nowhere.
std::string replace_target(const std::string &target, struct stat *old, bool *exists) {
    *exists = false;
    if (target.empty())
        return std::string();
    std::string real = target;
    struct stat lst;
    if (lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char buf[PATH_MAX];
        if (!realpath(target.c_str(), buf))
            return std::string();
        real = buf;
    }
    if (stat(real.c_str(), old) == 0) {
        if (!S_ISREG(old->st_mode))
            return std::string();
        *exists = true;
    }
    return real;
}

int create_temp_beside(const std::string &real, std::string *tmp, mode_t perms) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        *tmp = real + ".~" + std::to_string(getpid()) + "_" + std::to_string(++counter);
        int fd = open(tmp->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, perms);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

}  // namespace

int qemutl::begin_replace(const std::string &target, mode_t perms, bool keepMode, std::string *real,
                          std::string *tmp) {
    struct stat old;
    bool exists = false;
    *real = replace_target(target, &old, &exists);
    if (real->empty())
        return -1;
    const int fd = create_temp_beside(*real, tmp, perms);
    if (fd >= 0 && keepMode && exists)
        (void)fchmod(fd, old.st_mode & 07777);
    return fd;
}

// ---- free functions ----

QEM_CAPI int ReplacePCFileNoFollow(const char *name, const void *data, uint32_t size) {
    const std::string path = unix_path(name);
    if (path.empty() || (data == nullptr && size > 0))
        return 0;
    std::string tmp;
    const int fd = create_temp_beside(path, &tmp, 0666);
    if (fd < 0)
        return 0;
    bool ok = write_full(fd, data, size) == static_cast<ssize_t>(size);
    ok = close(fd) == 0 && ok;
    // The rename takes the name itself: a link placed there is replaced, never followed.
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return 0;
    }
    return 1;
}

QEM_CAPI int CanOpenPCFile(const char *name) {
    int fd = open_path(unix_path(name), O_RDONLY);
    if (fd < 0)
        return 0;
    close(fd);
    return 1;
}

QEM_CAPI int DeletePCFile(const char *name) {
    const std::string path = unix_path(name);
    return (!path.empty() && unlink(path.c_str()) == 0) ? 0 : -1;
}

QEM_CAPI int32_t GetPCFileSize(const char *name) {
    PCFILE f(name, 0);
    if (f.Error())
        return 0;
    int32_t size = 0;
    f.Info(&size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return f.Error() ? 0 : size;
}

QEM_CAPI int32_t GetPCFileChecksum(const char *name) {
    int fd = open_path(unix_path(name), O_RDONLY);
    if (fd < 0)
        return 0;
    uint32_t sum = 0;
    signed char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return 0;
        }
        if (n == 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            sum += static_cast<uint32_t>(static_cast<int32_t>(buf[i]));
    }
    close(fd);
    return static_cast<int32_t>(sum);
}

QEM_CAPI int PCFileCompare(const char *first, const char *second) {
    int a = open_path(unix_path(first), O_RDONLY);
    if (a < 0)
        return 0;
    int b = open_path(unix_path(second), O_RDONLY);
    if (b < 0) {
        close(a);
        return 0;
    }
    int same = 1;
    char ba[4096], bb[4096];
    for (;;) {
        ssize_t na = read_full(a, ba, sizeof ba);
        ssize_t nb = read_full(b, bb, sizeof bb);
        if (na < 0 || nb < 0 || na != nb || memcmp(ba, bb, static_cast<size_t>(na)) != 0) {
            same = 0;
            break;
        }
        if (na == 0)
            break;
    }
    close(a);
    close(b);
    return same;
}

QEM_CAPI void PCFilOpenErrMsg(const char *name) {
    notify_text(message("TEXT_PCOPENERR", name ? name : ""), qemutl::kWarningOk);
}

QEM_CAPI void PCFilReadErrMsg(const char *name) {
    notify_text(message("TEXT_PCREADERR", name ? name : ""), qemutl::kWarningOk);
}

QEM_CAPI void PCFilWriteErrMsg(const char *name) {
    notify_text(message("TEXT_PCWRTERR", name ? name : ""), qemutl::kWarningOk);
}

QEM_CAPI void PCFilDiskFullMsg(const char *name, char drive) {
    if (names_drive(drive)) {
        notify_text(message("TEXT_PCDISKFULL", name ? name : "", static_cast<int>(drive)), qemutl::kWarningOk);
        return;
    }
    notify_text(message("TEXT_PCDISKFULL_DIR", name ? name : "", parent_dir(unix_path(name)).c_str()),
                qemutl::kWarningOk);
}

QEM_CAPI std::string PCDiskSpaceText(const char *driveText, const char *folderText, const char *name, char drive,
                                     const char *have, const char *need) {
    if (names_drive(drive))
        return FormatString(driveText, static_cast<int>(drive), have, need);
    return FormatString(folderText, parent_dir(unix_path(name)).c_str(), have, need);
}

QEM_CAPI int PCFileWriteAccess(const char *name, int show) {
    // A file is read-only when it exists and either carries no write permission at all
    // (the read-only attribute of the Windows build) or may not be written by us.
    // A file that does not exist yet can be created, so it counts as writable.
    const std::string path = unix_path(name);
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0)
        return 1;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && access(path.c_str(), W_OK) == 0)
        return 1;
    if (show)
        notify_text(message("TEXT_PCFILE_READ_ONLY", name), qemutl::kWarningOk);
    return 0;
}

namespace {

// Free bytes of the file system holding the path; a name that does not exist yet (a file
// about to be written) is answered for its directory.
int query_free_space(const char *path, uint64_t *bytes) {
    const std::string name = unix_path(path);
    if (name.empty())
        return 0;
    struct statvfs info;
    int rc = statvfs(name.c_str(), &info);
    if (rc != 0 && errno == ENOENT)
        rc = statvfs(parent_dir(name).c_str(), &info);
    if (rc != 0)
        return 0;
    *bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    return 1;
}

PCFreeSpaceQuery free_space_query = query_free_space;

int avail_bytes(const char *path, char *drive, DWORD *freeBytes, int show) {
    if (freeBytes)
        *freeBytes = 0;
    const bool hasDrive = path && path[0] && path[1] == ':';
    if (hasDrive && drive)
        *drive = path[0];
    uint64_t bytes = 0;
    if (path && path[0] && free_space_query(path, &bytes)) {
        // Callers count in 32 bits: more than they can hold is as good as the most they can.
        if (freeBytes)
            *freeBytes = static_cast<DWORD>(bytes > UINT32_MAX ? UINT32_MAX : bytes);
        return 1;
    }
    if (show) {
        if (hasDrive) {
            char root[4] = {path[0], ':', '\\', '\0'};
            notify_text(message("TEXT_DRIVESPACE", root), qemutl::kErrorOk);
        } else {
            notify_text(message("TEXT_NODISKDRIVE"), qemutl::kErrorOk);
        }
    }
    return 0;
}

}  // namespace

QEM_CAPI PCFreeSpaceQuery SetPCFreeSpaceQuery(PCFreeSpaceQuery query) {
    const PCFreeSpaceQuery previous = free_space_query;
    free_space_query = query ? query : query_free_space;
    return previous;
}

QEM_CAPI int GetAvailPCBytes(const char *path, char *drive, DWORD *freeBytes, int show) {
    return avail_bytes(path, drive, freeBytes, show);
}

QEM_CAPI int GetAvailPCBytesEx(const char *path, char *drive, DWORD *freeBytes, int show) {
    return avail_bytes(path, drive, freeBytes, show);
}

QEM_CAPI int GetDriveInfo(const char *path, char *drive, int *number) {
    if (!path || !path[0] || path[1] != ':')
        return 0;
    // Drive numbers count from 'a' = 1; anything below 'a' has no drive number.
    if (static_cast<unsigned char>(path[0]) < 'a')
        return 0;
    if (drive)
        *drive = path[0];
    if (number)
        *number = static_cast<unsigned char>(path[0]) - 96;
    return 1;
}

QEM_CAPI char *GetFileExt(char *name) {
    if (!name)
        return nullptr;
    for (size_t i = strlen(name); i-- > 1;)
        if (name[i] == '.')
            return name + i + 1;
    return nullptr;
}

QEM_CAPI char *StripOffPath(char *name) {
    if (!name)
        return nullptr;
    for (size_t i = strlen(name); i-- > 1;)
        if (name[i] == '\\' || name[i] == '/')
            return name + i + 1;
    return name;
}

QEM_CAPI char *StripOffExt(char *name) {
    if (!name)
        return nullptr;
    for (size_t i = strlen(name); i-- > 1;) {
        if (name[i] == '\\' || name[i] == '/')
            break;
        if (name[i] == '.') {
            name[i] = '\0';
            break;
        }
    }
    return name;
}

QEM_CAPI char *StripOffFileName(char *name) {
    if (!name)
        return nullptr;
    for (size_t i = strlen(name); i-- > 1;) {
        if (name[i] == '\\' || name[i] == '/') {
            name[i] = '\0';
            break;
        }
    }
    return name;
}

QEM_CAPI _tstrList *listDirectory(const char *directory) {
    const std::string path = unix_path(directory);
    if (path.empty())
        return nullptr;
    DIR *d = opendir(path.c_str());
    if (!d)
        return nullptr;
    // In name order, as the desktop's own file system lists a folder: lists built from a
    // folder show their entries, and take their first one, the same way on every disk.
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    _tstrList *list = nullptr;
    for (const std::string &n : names)
        if (TStrListAdd(&list, n.c_str()) < 0) {
            TStrListDest(&list);
            break;
        }
    return list;
}

QEM_CAPI int OpenPCFileReplace(const char *target, char *real, char *tmp, size_t size) {
    if (target == nullptr || real == nullptr || tmp == nullptr || size == 0)
        return -1;
    std::string r, t;
    const int fd = qemutl::begin_replace(unix_path(target), 0666, true, &r, &t);
    if (fd < 0)
        return -1;
    if (r.size() >= size || t.size() >= size) {
        close(fd);
        unlink(t.c_str());
        return -1;
    }
    memcpy(real, r.c_str(), r.size() + 1);
    memcpy(tmp, t.c_str(), t.size() + 1);
    return fd;
}

QEM_CAPI FILE *BeginPCFileReplace(const char *name, TPCFileReplace *replace) {
    if (name == nullptr || replace == nullptr)
        return nullptr;
    replace->Real[0] = replace->Temp[0] = '\0';
    const int fd = OpenPCFileReplace(name, replace->Real, replace->Temp, sizeof replace->Real);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "w");
    if (f == nullptr) {
        close(fd);
        unlink(replace->Temp);
        replace->Real[0] = replace->Temp[0] = '\0';
    }
    return f;
}

QEM_CAPI int EndPCFileReplace(FILE *stream, TPCFileReplace *replace, int commit) {
    if (stream == nullptr || replace == nullptr)
        return 0;
    bool ok = commit != 0 && fflush(stream) == 0 && ferror(stream) == 0;
    if (fclose(stream) != 0)
        ok = false;
    if (ok && rename(replace->Temp, replace->Real) != 0)
        ok = false;
    if (!ok)
        unlink(replace->Temp);
    return ok ? 1 : 0;
}

QEM_CAPI int fileCopy(const char *source, const char *destination) {
    const std::string src = unix_path(source);
    const std::string dst = unix_path(destination);
    FILE *in = src.empty() ? nullptr : fopen(src.c_str(), "r");
    if (!in)
        return 1;
    // The copy goes to a temporary file that replaces the destination only when
    // complete: a failed copy leaves the old destination, and copying a file onto
    // itself cannot empty it.
    std::string real, tmp;
    const int fd = qemutl::begin_replace(dst, 0666, true, &real, &tmp);
    FILE *out = fd < 0 ? nullptr : fdopen(fd, "w");
    if (!out) {
        if (fd >= 0) {
            close(fd);
            unlink(tmp.c_str());
        }
        fclose(in);
        return 2;
    }
    char buf[4096];
    int rc = 0;
    while (fgets(buf, sizeof buf, in)) {
        if (fputs(buf, out) < 0) {
            rc = 2;
            break;
        }
    }
    if (rc == 0 && ferror(in))
        rc = 1;
    fclose(in);
    if (fclose(out) != 0 && rc == 0)
        rc = 2;
    if (rc == 0 && rename(tmp.c_str(), real.c_str()) != 0)
        rc = 2;
    if (rc != 0)
        unlink(tmp.c_str());
    return rc;
}

// ---- copying ----

namespace {

// Reopens a file after a failed block and puts it back at the block's position.
PCFILE *reopen_at(PCFILE *f, const char *name, int mode, int32_t pos) {
    delete f;
    TickWait(500);
    PCFILE *g = nullptr;
    for (int attempt = 0; attempt < 2; ++attempt) {
        g = new (std::nothrow) PCFILE(name, mode);
        if (g && !g->Error())
            break;
        delete g;
        g = nullptr;
    }
    if (g && g->Seek('A', pos) != pos) {
        delete g;
        g = nullptr;
    }
    return g;
}

}  // namespace

QEM_CAPI int PCFileCopy(HWND owner, const char *source, const char *destination) {
    PCFILE *src = new (std::nothrow) PCFILE(source, 0);
    if (!src || src->Error()) {
        delete src;
        PCFilOpenErrMsg(source);
        return 0;
    }
    // The copy is written to a new file beside the destination, which takes the
    // destination's place only once every block is in: an aborted copy keeps the old
    // destination instead of leaving half a file under its name.
    // Like a file made anew, the copy is private to the user (0600).
    std::string real, tmp;
    const int fd = qemutl::begin_replace(unix_path(destination), 0600, false, &real, &tmp);
    if (fd >= 0)
        close(fd);
    PCFILE *dst = fd < 0 ? nullptr : new (std::nothrow) PCFILE(tmp.c_str(), PCFILE_CREATE);
    if (!dst || dst->Error()) {
        delete src;
        delete dst;
        if (fd >= 0)
            unlink(tmp.c_str());
        PCFilOpenErrMsg(destination);
        return 0;
    }
    int32_t size = 0;
    src->Info(&size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (src->Error()) {
        delete src;
        delete dst;
        unlink(tmp.c_str());
        PCFilReadErrMsg(source);
        return 0;
    }
    char drive = 0;
    DWORD freeBytes = 0;
    if (GetAvailPCBytes(destination, &drive, &freeBytes, 0) && freeBytes < static_cast<DWORD>(size)) {
        char have[16], need[16];
        SprintCommaDWord(freeBytes, have);
        SprintCommaDWord(static_cast<uint32_t>(size), need);
        delete src;
        delete dst;
        unlink(tmp.c_str());
        notify_text(PCDiskSpaceText(_get_string_entry("TEXT_PCFILE_INSUFF_DISK"),
                                    _get_string_entry("TEXT_PCFILE_INSUFF_DISK_DIR"), destination, drive, have, need),
                    qemutl::kWarningOk, "TEXT_CAP_QEM", owner);
        return 0;
    }

    bool readFailed = false, writeFailed = false;
    char block[1024];
    int32_t pos = 0;
    while (pos < size && !readFailed && !writeFailed) {
        const int32_t want = (size - pos) < 1024 ? (size - pos) : 1024;
        for (int retry = 0;; ++retry) {
            if (src->Read(block, want) == want)
                break;
            if (retry == 2 || !(src = reopen_at(src, source, 0, pos))) {
                readFailed = true;
                break;
            }
        }
        if (readFailed)
            break;
        for (int retry = 0;; ++retry) {
            if (dst->Write(block, want) == want)
                break;
            if (retry == 2 || !(dst = reopen_at(dst, tmp.c_str(), PCFILE_CREATE, pos))) {
                writeFailed = true;
                break;
            }
        }
        pos += want;
    }
    delete src;
    delete dst;
    if (!readFailed && !writeFailed) {
        if (rename(tmp.c_str(), real.c_str()) != 0)
            writeFailed = true;
    }
    if (readFailed || writeFailed) {
        unlink(tmp.c_str());
        if (readFailed)
            PCFilReadErrMsg(source);
        else
            PCFilWriteErrMsg(destination);
        notify_text(message("TEXT_FILCOPYABORTED"), qemutl::kWarningOk, "TEXT_CAP_QEM", owner);
        return 0;
    }
    return 1;
}
