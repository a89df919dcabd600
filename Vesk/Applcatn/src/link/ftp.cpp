// The FileTransfer application: byte-level access to the RAM-disk files for the desktop.
//
// A handle is the store offset of a file entry. The peer names it, so it is taken only
// when it is the offset of an entry on the store's chain: an entry forged inside some
// file's data would otherwise lead reads and writes anywhere.
//
// The store is touched only under the server lock, and the lock is never held while the
// connection is read or written: each command reads its fields, does its store work
// under the lock (copying what it will send), lets go and then writes.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "applcatn/link.h"
#include "applcatn/pcmcia.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "vesk/e_report.h"
#include "vesk/root.h"

namespace {

const char kSource[] = "Vesk/Applcatn/Ftp_ap";

// The setup file that a proxy may stand in for, and the proxy.
const char kSetupName[] = "\\setup\\test.qem";
const char kProxyPath[] = "/tmp/proxy_qem_setup.qem";

enum : uint32_t { MODE_FAIL_IF_EXISTS = 1, MODE_DELETE = 2, MODE_CREATE = 4 };
constexpr uint32_t kEnd = 0xFFFFFFFFu;
// Pieces in which discarded write data is read and thrown away.
constexpr uint32_t kDrainPiece = 65536;

uint32_t vote(uint32_t off, uint16_t *damage)
{
    return rdsk_validate_3rword(rdsk_base() + off, RDSK_QUIET, damage);
}

RdskFileEntry *entry_at(uint32_t off)
{
    return reinterpret_cast<RdskFileEntry *>(rdsk_base() + off);
}

// Calls visit(offset) for every file entry after the root, in store order, until it
// returns true. Each step is checked against the used size, so a damaged chain ends the
// walk instead of leading it astray. The entry where the walk stopped, or 0.
// peek(offset) sees each entry before its words are voted (a vote repairs an odd copy).
template <class Visit, class Peek>
uint32_t walk_files(Visit visit, Peek peek)
{
    if (!rdsk_base())
        return 0;
    const uint32_t used = std::min(rdsk_vote_used(), rdsk_device_size());
    uint32_t off = RDSK_ROOT;
    // Every entry takes a header, which bounds the number of steps.
    for (uint32_t steps = 0; steps <= used / RDSK_ENT_HDR; ++steps) {
        if (static_cast<uint64_t>(off) + RDSK_ENT_HDR > used)
            return 0;
        if (off != RDSK_ROOT)
            peek(off);
        uint16_t d1 = 0, d2 = 0, d3 = 0;
        const uint32_t self = vote(off + RDSK_ENT_SELF, &d1);
        const uint32_t size = vote(off + RDSK_ENT_SIZE, &d2);
        const uint32_t next = vote(off + RDSK_ENT_NEXT, &d3);
        if (d1 || d2 || d3 || self != off)
            return 0;
        const uint64_t end = static_cast<uint64_t>(off) + RDSK_ENT_HDR + size;
        if (end > used)
            return 0;
        if (off != RDSK_ROOT && visit(off))
            return off;
        if (next == 0)
            return 0;
        if (next < end)
            return 0;
        off = next;
    }
    return 0;
}

template <class Visit>
uint32_t walk_files(Visit visit)
{
    return walk_files(visit, [](uint32_t) {});
}

// The entry of a handle: an entry on the chain. 0 when there is none.
uint32_t entry_of(uint32_t handle)
{
    return walk_files([&](uint32_t off) { return off == handle; });
}

uint32_t last_entry()
{
    uint32_t last = 0;
    walk_files([&](uint32_t off) {
        last = off;
        return false;
    });
    return last;
}

uint32_t file_size(uint32_t off)
{
    return rdsk_file_size(entry_at(off), RDSK_QUIET, nullptr);
}

bool triple_same(uint32_t off, uint32_t width)
{
    const uint8_t *p = rdsk_base() + off;
    return memcmp(p, p + width, width) == 0 && memcmp(p, p + 2 * width, width) == 0;
}

// The checks of a handle before its command byte. 0 with the refusal done.
int check_handle(LinkConnection *c, uint32_t handle)
{
    const uint32_t size = rdsk_device_size();
    if (static_cast<uint64_t>(handle) + RDSK_ENT_HDR > size)
        return LINK_REFUSE(c, kSource, "ERR_FTP : No available space on RAM Disk");
    if (handle <= RDSK_ROOT)
        return LINK_REFUSE(c, kSource, "FileTransfer: handle 0x%lX lies before the first file",
                           static_cast<unsigned long>(handle));
    if (!entry_of(handle))
        return LINK_REFUSE(c, kSource, "FileTransfer: handle 0x%lX is no file entry", static_cast<unsigned long>(handle));
    return 1;
}

// 'D' "*": one line per file with the fields whose copies disagree.
std::vector<std::string> list_all()
{
    std::vector<std::string> lines;
    std::string damaged;
    const auto letters = [&](uint32_t off) {
        damaged.clear();
        if (!triple_same(off + RDSK_ENT_SELF, 4))
            damaged += 'P';
        if (!triple_same(off + RDSK_ENT_NEXT, 4))
            damaged += 'L';
        if (!triple_same(off + RDSK_ENT_SIZE, 4))
            damaged += 'S';
        if (!triple_same(off + RDSK_ENT_NAME, RDSK_NAME_LEN))
            damaged += 'N';
    };
    walk_files([&](uint32_t off) {
        const uint32_t stored = rec_get_u32(rdsk_base() + off + RDSK_ENT_CHECK);
        if (stored != 0) {
            uint16_t d = 0;
            if (rdsk_checksum(entry_at(off), RDSK_QUIET, &d) != stored || d)
                damaged += 'C';
        }
        uint16_t d = 0;
        const char *name = rdsk_vote_name(entry_at(off), RDSK_QUIET, &d);
        std::string line = name && *name && strlen(name) <= 63 ? name : "*** ??? ***";
        char tail[64];
        snprintf(tail, sizeof tail, " %#010lx %ld ", static_cast<unsigned long>(off),
                 static_cast<long>(file_size(off)));
        line += tail;
        line += "[" + damaged + "]";
        lines.push_back(std::move(line));
        return false;
    }, letters);
    return lines;
}

// 'D' with a prefix: the rest of every name that begins with it.
std::vector<std::string> list_prefix(const std::string &prefix)
{
    const bool dir = !prefix.empty() && prefix.back() == '\\';
    std::vector<std::string> names;
    walk_files([&](uint32_t off) {
        uint16_t d = 0;
        const char *name = rdsk_vote_name(entry_at(off), RDSK_QUIET, &d);
        if (!name || strncmp(name, prefix.c_str(), prefix.size()) != 0)
            return false;
        const size_t skip = prefix.size() + (dir ? 0 : 1);
        // An empty rest would read as the end of the listing.
        if (strlen(name) > skip)
            names.emplace_back(name + skip);
        return false;
    });
    return names;
}

int do_dir(LinkConnection *c)
{
    char pattern[65];
    if (link_read_string(c, pattern, 64) < 0)
        return 0;
    std::vector<std::string> lines;
    {
        LinkServerLock lock;
        lines = strcmp(pattern, "*") == 0 ? list_all() : list_prefix(pattern);
    }
    for (const std::string &l : lines)
        link_write_string(c, l.c_str());
    link_write_string(c, "");
    return 1;
}

// The proxy setup file, when one of ours is there: opened without following a link, a
// regular file owned by this server's user or by root. -1 otherwise (as if absent).
int open_proxy(off_t *size)
{
    const std::string path = e_path(kProxyPath);
    // O_NONBLOCK: a FIFO planted under the name must not hold the open.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != geteuid() && st.st_uid != 0)) {
        sys_logf(0, "FileTransfer: %s is not a proxy setup file of this server, left alone", kProxyPath);
        close(fd);
        return -1;
    }
    *size = st.st_size;
    return fd;
}

// Reads the proxy into the setup file, which it grows. True when the proxy was taken
// (the desktop's writes are then discarded).
bool take_proxy(uint32_t off)
{
    off_t size = 0;
    const int fd = open_proxy(&size);
    if (fd < 0)
        return false;
    bool taken = false;
    if (last_entry() != off) {
        sys_logf(0, "FileTransfer: %s is not the last file, the proxy cannot grow it", kSetupName);
    } else {
        const uint32_t old = file_size(off);
        // A proxy larger than the whole store cannot fit (and would not fit the count).
        uint8_t *at = static_cast<uint64_t>(size) < rdsk_device_size()
                          ? static_cast<uint8_t *>(rdsk_extend(static_cast<uint32_t>(size)))
                          : nullptr;
        if (!at) {
            sys_logf(0, "FileTransfer: no room for the proxy setup file of %ld bytes", static_cast<long>(size));
        } else {
            uint64_t got = 0;
            while (got < static_cast<uint64_t>(size)) {
                const ssize_t r = read(fd, at + got, static_cast<size_t>(size) - got);
                if (r < 0 && errno == EINTR)
                    continue;
                if (r <= 0)
                    break;
                got += static_cast<uint64_t>(r);
            }
            if (got != static_cast<uint64_t>(size)) {
                rdsk_shrink(entry_at(off), file_size(off) - old);
                e_report(__LINE__, kSource, ERR_Internal);
            } else {
                unlink(e_path(kProxyPath).c_str());
                taken = true;
            }
        }
    }
    close(fd);
    return taken;
}

// 'O'. The reply goes out in one write, so that a handle beginning with a 0 byte
// arrives with its other bytes and is not taken for the empty text.
int do_open(LinkConnection *c, bool *discard)
{
    char name[65];
    uint32_t mode = 0;
    if (link_read_string(c, name, 64) < 0 || link_read_u32(c, &mode) < 0)
        return 0;
    // A name that does not fit an entry names no file (a cut one could name another).
    const bool fits = strlen(name) <= RDSK_NAME_MAX;
    uint8_t reply[8] = {};
    uint32_t reply_size = 1;
    bool proxy = false;
    {
        LinkServerLock lock;
        uint16_t d = 0;
        RdskFileEntry *e = fits ? rdsk_find_file(name, RDSK_QUIET, &d) : nullptr;
        if (mode == MODE_DELETE) {
            if (e && !rdsk_delete(e, RDSK_QUIET, &d))
                sys_logf(0, "FileTransfer: %s is not the last file and stays", name);
            reply_size = 8;
        } else if ((mode & MODE_FAIL_IF_EXISTS) && e) {
            reply_size = 1;
        } else {
            if ((mode & MODE_DELETE) && e) {
                if (rdsk_delete(e, RDSK_QUIET, &d)) {
                    e = nullptr;
                } else {
                    // Handing out the old file would let the desktop write its new one
                    // into the old one's bytes.
                    sys_logf(0, "FileTransfer: %s is not the last file and cannot be replaced", name);
                    e = nullptr;
                    mode &= ~MODE_CREATE;
                }
            }
            if ((mode & MODE_CREATE) && !e && fits)
                e = rdsk_create(name);
            if (e) {
                const uint32_t off = rdsk_entry_offset(e);
                rec_put_u32(reply, off);
                rec_put_u32(reply + 4, file_size(off));
                reply_size = 8;
                *discard = false;
                proxy = (mode & MODE_CREATE) && strcmp(name, kSetupName) == 0;
            }
        }
    }
    link_write(c, reply, reply_size);
    if (proxy) {
        LinkServerLock lock;
        const uint32_t off = rec_get_u32(reply);
        if (entry_of(off) && take_proxy(off))
            *discard = true;
    }
    return 1;
}

int do_info(LinkConnection *c, uint32_t handle)
{
    uint8_t reply[16];
    {
        LinkServerLock lock;
        if (!entry_of(handle))
            return LINK_REFUSE(c, kSource, "FileTransfer: handle 0x%lX went away", static_cast<unsigned long>(handle));
        rec_put_u32(reply, file_size(handle));
        memcpy(reply + 4, rdsk_base() + handle + RDSK_ENT_YEAR, 12);
    }
    link_write(c, reply, sizeof reply);
    return 1;
}

int do_read(LinkConnection *c, uint32_t handle)
{
    uint32_t offset = 0, count = 0;
    if (link_read_u32(c, &offset) < 0 || link_read_u32(c, &count) < 0)
        return 0;
    std::string out;
    {
        LinkServerLock lock;
        // The finish of a trim cut short shrinks the data set: the range is checked against
        // the file as it is after it.
        (void)pcm_trim_pending();
        if (!entry_of(handle))
            return LINK_REFUSE(c, kSource, "FileTransfer: handle 0x%lX went away", static_cast<unsigned long>(handle));
        const uint32_t length = file_size(handle);
        if (static_cast<uint64_t>(offset) + count > length)
            return LINK_REFUSE(c, kSource, "FileTransfer: 'R' of %lu bytes at %lu beyond the %lu of the file",
                               static_cast<unsigned long>(count), static_cast<unsigned long>(offset),
                               static_cast<unsigned long>(length));
        if (!pcm_ramdisk_usable(handle + RDSK_ENT_HDR + offset, count))
            return LINK_REFUSE(c, kSource, "FileTransfer: 'R' of %lu bytes at %lu refused: a trim of the data set cut short "
                               "stands unfinished",
                               static_cast<unsigned long>(count), static_cast<unsigned long>(offset));
        out.resize(4 + static_cast<size_t>(count));
        rec_put_u32(reinterpret_cast<uint8_t *>(out.data()), count);
        memcpy(out.data() + 4, rdsk_file_data(entry_at(handle)) + offset, count);
    }
    link_write(c, out.data(), static_cast<uint32_t>(out.size()));
    return 1;
}

int drain(LinkConnection *c, uint32_t count)
{
    std::vector<uint8_t> scratch(std::min(count, kDrainPiece));
    while (count > 0) {
        const uint32_t n = std::min(count, kDrainPiece);
        if (link_read(c, scratch.data(), n) < 0)
            return 0;
        count -= n;
    }
    return 1;
}

// The range of a write: growth only of the last file and only at its end, and the bytes
// within the file. 0 with the refusal done. `grow` tells whether the file grows.
int check_write(LinkConnection *c, uint32_t handle, uint32_t offset, uint32_t count, bool *grow)
{
    // The finish of a trim cut short shrinks the data set: the range is checked against the
    // file as it is after it, or a write past its new end would be acknowledged and lost.
    (void)pcm_trim_pending();
    const uint32_t length = file_size(handle);
    *grow = offset == length && count > 0;
    if (*grow && last_entry() != handle)
        return LINK_REFUSE(c, kSource, "FileTransfer: only the last file can grow, not the one at 0x%lX",
                           static_cast<unsigned long>(handle));
    const uint64_t end = static_cast<uint64_t>(offset) + count;
    if (*grow) {
        const uint64_t room = static_cast<uint64_t>(std::min(rdsk_vote_total(), rdsk_device_size())) -
                              std::min(rdsk_vote_used(), rdsk_device_size());
        // The store keeps one byte free behind its last file.
        if (count >= room)
            return LINK_REFUSE(c, kSource, "FileTransfer: 'W' of %lu bytes, the RAM disk has room for %lu",
                               static_cast<unsigned long>(count), static_cast<unsigned long>(room));
    } else if (end > length) {
        return LINK_REFUSE(c, kSource, "FileTransfer: 'W' of %lu bytes at %lu beyond the %lu of the file",
                           static_cast<unsigned long>(count), static_cast<unsigned long>(offset),
                           static_cast<unsigned long>(length));
    }
    // Bytes written behind the head of a half-moved image would be overwritten from the card
    // when the trim finishes: a write acknowledged and then lost.
    if (!pcm_ramdisk_usable(handle + RDSK_ENT_HDR + offset, count))
        return LINK_REFUSE(c, kSource, "FileTransfer: 'W' of %lu bytes at %lu refused: a trim of the data set cut short "
                           "stands unfinished",
                           static_cast<unsigned long>(count), static_cast<unsigned long>(offset));
    return 1;
}

int do_write(LinkConnection *c, uint32_t handle, bool discard)
{
    uint32_t offset = 0, count = 0;
    if (link_read_u32(c, &offset) < 0 || link_read_u32(c, &count) < 0)
        return 0;
    if (discard) {
        if (!drain(c, count))
            return 0;
        link_write_u8(c, 1);
        return 1;
    }
    bool grow = false;
    {
        LinkServerLock lock;
        if (!entry_of(handle))
            return LINK_REFUSE(c, kSource, "FileTransfer: handle 0x%lX went away", static_cast<unsigned long>(handle));
        if (!check_write(c, handle, offset, count, &grow))
            return 0;
    }
    // The checks bound count by the file or by the free room of the store.
    std::vector<uint8_t> data(count);
    if (count && link_read(c, data.data(), count) < 0)
        return 0;
    {
        LinkServerLock lock;
        // The store may have changed while the bytes came: check again.
        bool grow_now = false;
        if (!entry_of(handle))
            return LINK_REFUSE(c, kSource, "FileTransfer: handle 0x%lX went away", static_cast<unsigned long>(handle));
        if (!check_write(c, handle, offset, count, &grow_now))
            return 0;
        if (grow_now && !rdsk_extend(count))
            return LINK_REFUSE(c, kSource, "FileTransfer: the RAM disk cannot grow by %lu bytes",
                               static_cast<unsigned long>(count));
        if (count)
            memcpy(rdsk_file_data(entry_at(handle)) + offset, data.data(), count);
    }
    link_write_u8(c, 1);
    return 1;
}

} // namespace

extern "C" void ftp_main(LinkConnection *c)
{
    bool discard = false;
    for (;;) {
        uint32_t word = 0;
        if (link_read_u32(c, &word) < 0)
            return;
        if (word == kEnd)
            return;
        int go = 1;
        uint8_t cmd = 0;
        if (word == 0) {
            if (link_read_u8(c, &cmd) < 0)
                return;
            if (cmd == 'D')
                go = do_dir(c);
            else if (cmd == 'O')
                go = do_open(c, &discard);
            else
                go = LINK_REFUSE(c, kSource, "FileTransfer: command byte %u", static_cast<unsigned>(cmd));
        } else {
            {
                LinkServerLock lock;
                go = check_handle(c, word);
            }
            if (!go)
                return;
            if (link_read_u8(c, &cmd) < 0)
                return;
            if (cmd == 'I')
                go = do_info(c, word);
            else if (cmd == 'R')
                go = do_read(c, word);
            else if (cmd == 'W')
                go = do_write(c, word, discard);
            else
                go = LINK_REFUSE(c, kSource, "FileTransfer: handle command byte %u", static_cast<unsigned>(cmd));
        }
        if (!go || !link_connected(c))
            return;
    }
}
