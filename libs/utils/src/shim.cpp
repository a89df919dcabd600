// The Windows calls of the desktop libraries on Linux. Every path the libraries hand
// in may be written with '\'; each function converts its own copy, so that two paths
// of one call (a rename) never share a buffer.
#include "shim.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_map>

#include "qem_itemops.h"
#include "shorthash.h"

namespace {

constexpr size_t kPathBuffer = 1024;

DWORD g_lastError = 0;
char g_pathBuffer[kPathBuffer];
const char *g_lockedAddress = nullptr;
int g_disableSave = 0;

bool g_tickBaseSet = false;
struct timespec g_tickBase;

std::string unixPath(const char *path) {
    std::string p = path != nullptr ? path : "";
    for (char &c : p)
        if (c == '\\') c = '/';
    return p;
}

// One search of FindFirstFile/FindNextFile: the stream and the directory it reads,
// for entries whose kind the stream does not tell.
struct Search {
    DIR *dir;
    std::string path;
};

void fillFindData(Search *s, const struct dirent *e, WIN32_FIND_DATA *data) {
    data->cFileName = e->d_name;
    bool isDir = false;
    if (e->d_type == DT_DIR) {
        isDir = true;
    } else if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        const std::string full = s->path + "/" + e->d_name;
        isDir = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    data->dwFileAttributes = isDir ? FILE_ATTRIBUTE_DIRECTORY : 0;
}

} // namespace

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    const char *buttons = "";
    int answer = 0;
    switch (type & 0xff) {
    case 1: buttons = "*OK*"; answer = 1; break;
    case 2: buttons = "*Yes* No"; break;
    case 3: buttons = "*OK* Cancel"; answer = 1; break;
    case 4: buttons = "*Yes* No Cancel"; break;
    default: break;
    }
    printf("MessageBox(%s, %x, %s): %s\n", caption != nullptr ? caption : "", type, buttons,
           text != nullptr ? text : "");
    fflush(stdout);
    return answer;
}

namespace {

// Item operations are found by name for every call, thousands of times while a setup
// loads, and a search of the global scope is slow. A name found stays valid until a
// library is loaded or unloaded, which the loader counts; a name not found is searched
// again each time, as a library may have joined the global scope since.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

struct ProcNames {
    std::mutex lock;
    unsigned long long adds = 0, subs = 0;
    std::unordered_map<std::string, void *, NameHash, std::equal_to<>> found;
};

// Never destroyed: libraries are torn down from exit handlers, which may run after the
// static objects of this library are gone and still find their operations by name.
ProcNames &procNames() {
    static ProcNames *names = new ProcNames;
    return *names;
}

int loaderCounts(struct dl_phdr_info *info, size_t size, void *data) {
    auto *counts = static_cast<unsigned long long *>(data);
    if (size < offsetof(struct dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs)
        return -1;
    counts[0] = info->dlpi_adds;
    counts[1] = info->dlpi_subs;
    return 1;
}

} // namespace

namespace {

// A setup load finds the same few dozen operations for each of thousands of items. For
// its length the loading thread holds the names it found in a small table of its own,
// which asks neither the loader's counts nor the lock: no library is unloaded while a
// setup loads. Names not found, or too long for a slot, take the ordinary way.
struct HeldNames {
    static constexpr size_t kSlots = 256, kMost = kSlots / 2, kName = 56;
    // A slot is free while its procedure is null: nothing else of it is read until one
    // is stored, so a new table clears only those (it is made for every setup load).
    struct Slot {
        uint64_t hash;
        void *proc = nullptr;
        char name[kName];
    };
    // The item types' operations by where their names come from: with these the items
    // after the first of a type neither build a name nor hash it.
    static constexpr size_t kOps = 64, kMostOps = kOps / 2;
    struct OpSlot {
        const TBaseModuleEntry *table;
        const char *prefix, *op;
        int32_t count, index;
        QEM_ITEMOPFINDER find;
        FARPROC proc = nullptr;
    };
    int depth = 0;
    size_t used = 0, usedOps = 0;
    // The loader's counts when the names were last known to be current.
    unsigned long long adds = 0, subs = 0;
    Slot slots[kSlots];
    OpSlot ops[kOps];
};

thread_local HeldNames *t_held = nullptr;

// A hold's names serve the next hold on any thread (setup loads come one after another
// and ask for the same few dozen names) as long as no library was loaded or unloaded in
// between. The operations by table and text are asked again in every hold: tables and
// texts change between setups. One table waits here between holds; a thread takes it
// whole, so no two threads ever share one.
std::mutex g_spareLock;
HeldNames *g_spareHeld = nullptr;

HeldNames *takeHeldNames() {
    HeldNames *names = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_spareLock);
        std::swap(names, g_spareHeld);
    }
    unsigned long long counts[2] = {0, 0};
    const bool counted = dl_iterate_phdr(loaderCounts, counts) == 1;
    if (names != nullptr && !(counted && counts[0] == names->adds && counts[1] == names->subs)) {
        delete names;
        names = nullptr;
    }
    if (names == nullptr) {
        names = new HeldNames;
    } else {
        for (HeldNames::OpSlot &s : names->ops)
            s.proc = nullptr;
        names->usedOps = 0;
    }
    // Without the counts, nothing is carried to the next hold.
    names->adds = counted ? counts[0] : ~0ULL;
    names->subs = counted ? counts[1] : ~0ULL;
    names->depth = 0;
    return names;
}

void putHeldNamesAside(HeldNames *names) {
    {
        std::lock_guard<std::mutex> guard(g_spareLock);
        if (g_spareHeld == nullptr) {
            g_spareHeld = names;
            return;
        }
    }
    delete names;
}

FARPROC searchScope(const char *name);

FARPROC heldOrSearched(HeldNames &held, const char *name) {
    size_t length = 0;
    const uint64_t hash = qemutl::shortTextHash(name, &length);
    if (length >= HeldNames::kName)
        return searchScope(name);
    size_t at = hash & (HeldNames::kSlots - 1);
    for (; held.slots[at].proc != nullptr; at = (at + 1) & (HeldNames::kSlots - 1))
        if (held.slots[at].hash == hash && memcmp(held.slots[at].name, name, length + 1) == 0)
            return reinterpret_cast<FARPROC>(held.slots[at].proc);
    const FARPROC proc = searchScope(name);
    if (proc != nullptr && held.used < HeldNames::kMost) {
        HeldNames::Slot &s = held.slots[at];
        s.hash = hash;
        s.proc = reinterpret_cast<void *>(proc);
        memcpy(s.name, name, length + 1);
        ++held.used;
    }
    return proc;
}

} // namespace

void TAPI_Unix_HoldProcNames(int on) {
    if (on) {
        if (t_held == nullptr)
            t_held = takeHeldNames();
        ++t_held->depth;
        return;
    }
    if (t_held != nullptr && --t_held->depth <= 0) {
        putHeldNamesAside(t_held);
        t_held = nullptr;
    }
}

FARPROC FindItemOp(const TBaseModuleEntry *table, int32_t count, int32_t index, const char *prefix, const char *op,
                   QEM_ITEMOPFINDER find) {
    HeldNames *const held = t_held;
    if (held == nullptr)
        return find(table, count, index, prefix, op);
    const size_t hash = (reinterpret_cast<uintptr_t>(op) >> 2) * 31 + static_cast<size_t>(index) * 7 +
                        (reinterpret_cast<uintptr_t>(table) >> 4) + (reinterpret_cast<uintptr_t>(find) >> 4);
    for (size_t at = hash & (HeldNames::kOps - 1);; at = (at + 1) & (HeldNames::kOps - 1)) {
        HeldNames::OpSlot &s = held->ops[at];
        if (s.proc == nullptr) {
            const FARPROC p = find(table, count, index, prefix, op);
            if (p != nullptr && held->usedOps < HeldNames::kMostOps) {
                s = HeldNames::OpSlot{table, prefix, op, count, index, find, p};
                ++held->usedOps;
            }
            return p;
        }
        if (s.op == op && s.index == index && s.table == table && s.prefix == prefix && s.count == count &&
            s.find == find)
            return s.proc;
    }
}

FARPROC GetProcAddress(HINSTANCE, LPCSTR name) {
    if (name == nullptr) return nullptr;
    if (t_held != nullptr)
        return heldOrSearched(*t_held, name);
    return searchScope(name);
}

namespace {

FARPROC searchScope(const char *name) {
    unsigned long long counts[2] = {0, 0};
    // Without the loader's counts nothing is kept.
    if (dl_iterate_phdr(loaderCounts, counts) != 1)
        return reinterpret_cast<FARPROC>(dlsym(RTLD_DEFAULT, name));
    ProcNames &names = procNames();
    std::lock_guard<std::mutex> guard(names.lock);
    if (counts[0] != names.adds || counts[1] != names.subs) {
        names.found.clear();
        names.adds = counts[0];
        names.subs = counts[1];
    }
    if (const auto it = names.found.find(std::string_view(name)); it != names.found.end())
        return reinterpret_cast<FARPROC>(it->second);
    void *proc = dlsym(RTLD_DEFAULT, name);
    if (proc != nullptr)
        names.found.emplace(name, proc);
    return reinterpret_cast<FARPROC>(proc);
}

} // namespace

void Sleep(DWORD milliseconds) {
    struct timespec want;
    want.tv_sec = milliseconds / 1000;
    want.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    struct timespec left;
    while (nanosleep(&want, &left) != 0 && errno == EINTR)
        want = left;
}

// Ticks come from the monotonic clock: a change of the wall clock must not make
// them jump or run backwards.
static DWORD realTicks(void *) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!g_tickBaseSet) {
        g_tickBase = now;
        g_tickBaseSet = true;
    }
    long long sec = static_cast<long long>(now.tv_sec) - g_tickBase.tv_sec;
    long nsec = now.tv_nsec - g_tickBase.tv_nsec;
    if (nsec < 0) {
        --sec;
        nsec += 1000000000L;
    }
    const unsigned long long ms = static_cast<unsigned long long>(sec) * 1000ULL + static_cast<unsigned long long>(nsec / 1000000L);
    return static_cast<DWORD>(ms);
}

static void realWait(void *, DWORD milliseconds) { Sleep(milliseconds); }

static int realWaitFd(void *, int fd, short events, DWORD milliseconds) {
    struct pollfd p = {fd, events, 0};
    const int timeout = milliseconds > 0x7fffffffu ? 0x7fffffff : static_cast<int>(milliseconds);
    for (;;) {
        const int n = poll(&p, 1, timeout);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        return n == 0 ? 0 : (p.revents != 0 ? p.revents : events);
    }
}

static TQemClock g_clock = {realTicks, realWait, realWaitFd, nullptr};

DWORD GetTickCount(void) { return g_clock.now(g_clock.context); }

void TAPI_Unix_SetClock(const TQemClock *clock) {
    if (clock != nullptr && clock->now != nullptr && clock->wait != nullptr && clock->wait_fd != nullptr)
        g_clock = *clock;
    else
        g_clock = TQemClock{realTicks, realWait, realWaitFd, nullptr};
}

int TAPI_Unix_WaitFd(int fd, short events, DWORD milliseconds) {
    return g_clock.wait_fd(g_clock.context, fd, events, milliseconds);
}

void TAPI_Unix_Wait(DWORD milliseconds) { g_clock.wait(g_clock.context, milliseconds); }

static int64_t realWallClock(void *) { return static_cast<int64_t>(time(nullptr)); }
static TQemWallClock g_wallClock = {realWallClock, nullptr};

void TAPI_Unix_SetWallClock(const TQemWallClock *clock) {
    if (clock != nullptr && clock->now != nullptr)
        g_wallClock = *clock;
    else
        g_wallClock = TQemWallClock{realWallClock, nullptr};
}

time_t TAPI_Unix_Time(time_t *out) {
    const time_t t = static_cast<time_t>(g_wallClock.now(g_wallClock.context));
    if (out != nullptr)
        *out = t;
    return t;
}

DWORD GetLastError(void) { return g_lastError; }

char *d2u_path(const char *path) {
    const size_t len = path != nullptr ? strlen(path) : 0;
    if (len >= kPathBuffer) {
        // A cut path would name another file; an empty one names none.
        g_pathBuffer[0] = '\0';
        return g_pathBuffer;
    }
    for (size_t i = 0; i < len; ++i)
        g_pathBuffer[i] = path[i] == '\\' ? '/' : path[i];
    g_pathBuffer[len] = '\0';
    return g_pathBuffer;
}

FILE *_hack_fopen(const char *path, const char *mode) {
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return fopen(unixPath(path).c_str(), mode);
}

int _hack_open(const char *path, int flags, ...) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const std::string p = unixPath(path);
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        const mode_t mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
        return open(p.c_str(), flags, mode);
    }
    return open(p.c_str(), flags);
}

int _taccess(const char *path, int mode) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return access(unixPath(path).c_str(), mode);
}

int _tmkdir(const char *path) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return mkdir(unixPath(path).c_str(), 0777);
}

int _trename(const char *oldPath, const char *newPath) {
    if (oldPath == nullptr || newPath == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const std::string from = unixPath(oldPath);
    const std::string to = unixPath(newPath);
    return rename(from.c_str(), to.c_str());
}

long filelength(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    return static_cast<long>(st.st_size);
}

DWORD GetFileAttributes(LPCSTR path) {
    struct stat st;
    if (path == nullptr || stat(unixPath(path).c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
    return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
}

HANDLE CreateFile(LPCSTR path) {
    if (path == nullptr) return INVALID_HANDLE_VALUE;
    const int fd = open(unixPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return INVALID_HANDLE_VALUE;
    close(fd);
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}

HANDLE FindFirstFile(LPCSTR pattern, WIN32_FIND_DATA *data) {
    if (pattern == nullptr || data == nullptr) return INVALID_HANDLE_VALUE;
    std::string dir = unixPath(pattern);
    if (dir.size() < 4) return INVALID_HANDLE_VALUE;
    dir.resize(dir.size() - 4);
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return INVALID_HANDLE_VALUE;
    auto *s = new Search{d, dir.empty() ? std::string(".") : dir};
    struct dirent *e = readdir(d);
    if (e == nullptr) {
        closedir(d);
        delete s;
        return INVALID_HANDLE_VALUE;
    }
    data->cFileName = nullptr;
    data->dwFileAttributes = 0;
    fillFindData(s, e, data);
    return static_cast<HANDLE>(s);
}

BOOL FindNextFile(HANDLE search, WIN32_FIND_DATA *data) {
    if (data == nullptr) return FALSE;
    data->cFileName = nullptr;
    data->dwFileAttributes = 0;
    if (search == nullptr || search == INVALID_HANDLE_VALUE) return FALSE;
    auto *s = static_cast<Search *>(search);
    struct dirent *e = readdir(s->dir);
    if (e == nullptr) {
        g_lastError = ERROR_NO_MORE_FILES;
        return FALSE;
    }
    fillFindData(s, e, data);
    return TRUE;
}

BOOL FindClose(HANDLE search) {
    if (search == nullptr || search == INVALID_HANDLE_VALUE) return FALSE;
    auto *s = static_cast<Search *>(search);
    closedir(s->dir);
    delete s;
    return TRUE;
}

int convert_to_windows_newlines(const char *source, const char *destination) {
    if (source == nullptr || destination == nullptr) return 0;
    FILE *in = fopen(unixPath(source).c_str(), "rb");
    if (in == nullptr) return 0;
    FILE *out = fopen(unixPath(destination).c_str(), "wb");
    if (out == nullptr) {
        fclose(in);
        return 0;
    }
    int prev = EOF;
    int c;
    bool ok = true;
    while ((c = fgetc(in)) != EOF) {
        if (c == '\n' && prev != '\r' && fputc('\r', out) == EOF) ok = false;
        if (fputc(c, out) == EOF) ok = false;
        prev = c;
    }
    if (ferror(in)) ok = false;
    fclose(in);
    if (fclose(out) != 0) ok = false;
    return ok ? 1 : 0;
}

struct hostent *_hack_gethostbyname(const char *name) {
    const char *use = g_lockedAddress != nullptr ? g_lockedAddress : name;
    if (use == nullptr) return nullptr;
    return gethostbyname(use);
}

uint32_t _hack_inet_addr(const char *text) {
    const char *use = g_lockedAddress != nullptr ? g_lockedAddress : text;
    if (use == nullptr) return INADDR_NONE;
    return inet_addr(use);
}

const char *TAPI_Unix_LockNetwork(const char *address) {
    g_lockedAddress = address;
    return g_lockedAddress;
}

void TAPI_Unix_DisableSave(int flag) { g_disableSave = flag; }

int _TAPI_Unix_GetDisableSave(void) { return g_disableSave; }
