// ControlPanel data-set, file stream, clock and storage card commands: 'u', 'U', 'W', 'Z'.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "applcatn/cpnl.h"
#include "applcatn/pcmcia.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/wud.h"
#include "applcatn/wud_fixup.h"
#include "vbus/e_server.h"
#include "vesk/e_beneath.h"

namespace {

uint16_t alive(LinkConnection *c) { return static_cast<uint16_t>(link_connected(c)); }
uint16_t ack(LinkConnection *c, uint8_t value = 0)
{
    link_write_u8(c, value);
    return alive(c);
}

// Component files are numbered "wud%05lu.wuc": five digits.
constexpr uint64_t kFileNumbers = 100000;
// Pieces of the file stream: at least a byte, at most 1 MiB.
constexpr uint32_t kMaxPiece = 1u << 20;
constexpr int kAttempts = 4;

// The card file sizes, asked again up to three times while no file turns up (a card that
// has just been written may not show its directory at once).
uint32_t card_sizes(uint32_t first, uint32_t count, uint32_t *total, uint32_t *sizes)
{
    uint32_t found = 0;
    for (int attempt = 0; attempt < 3; attempt++) {
        found = sys_card_file_sizes(first, count, total, sizes);
        if (found)
            break;
    }
    return found;
}

bool numbers_ok(uint32_t first, uint32_t count)
{
    return static_cast<uint64_t>(first) + count <= kFileNumbers;
}

// 'u' 1: are the card's component files what the data set expects?
uint16_t wud_file_stat(LinkConnection *c)
{
    uint32_t status = 0, size0 = 0;
    std::vector<uint32_t> sizes, prefix;
    {
        LinkServerLock lock;
        uint8_t *config = pcm_config_data();
        if (!config)
            return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'u' 1 without %s refused", PCMCIA_CONFIG_NAME));
        // The image of a trim cut short is half moved: its size and links say nothing of the
        // card files until the trim is finished from this test's card.
        if (pcm_trim_pending())
            return static_cast<uint16_t>(
                LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'u' 1 refused: a trim of the data set cut short stands unfinished"));
        const uint32_t count = rec_get_u32(config + PCMCIA_FILE_COUNT);
        // No data set has that many component files: the card copy's record is damaged.
        const bool count_ok = count <= PCMCIA_MAX_FILE_COUNT;
        const uint32_t files = count && count_ok ? count - 1 : 0;
        sizes.assign(files, 0);
        prefix.assign(files, 0);
        int mismatch = 0;
        uint64_t first_size = wud_image_size();
        if (rec_get_u32(config + PCMCIA_REMOTE_STORAGE)) {
            if (uint8_t *sa = wud_state_area())
                first_size += wud_vote3(sa + WUD_SA_DISPLACEMENT, 1, nullptr);
            wud_update_card_pointers_remote(files, sizes.data(), prefix.data(), &mismatch);
        } else {
            wud_update_card_pointers(files, sizes.data(), prefix.data(), &mismatch);
        }
        size0 = first_size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(first_size);
        if (mismatch || !count_ok) {
            rec_put_u32(config + PCMCIA_COPY_DAMAGED, 1);
            status = 1;
        } else {
            uint64_t sum = first_size;
            for (uint32_t s : sizes)
                sum += s;
            const uint32_t total = rec_get_u32(config + PCMCIA_BYTE_TOTAL);
            if (sum != total) {
                sys_logf(1, "ERR_WudConsolidate %lu != %lu", static_cast<unsigned long>(sum),
                         static_cast<unsigned long>(total));
                status = 1;
            }
        }
    }
    link_write_u32(c, status);
    link_write_u32(c, size0);
    for (uint32_t s : sizes)
        link_write_u32(c, s);
    for (uint32_t p : prefix)
        link_write_u32(c, p);
    return alive(c);
}

// 'u' 2: sizes of a range of component files.
uint16_t card_file_sizes(LinkConnection *c)
{
    uint32_t first, count;
    if (link_read_u32(c, &first) < 0 || link_read_u32(c, &count) < 0)
        return 0;
    if (!numbers_ok(first, count))
        return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'u' 2 files %u + %u refused", first, count));
    std::vector<uint32_t> sizes(count, 0);
    const uint32_t found = card_sizes(first, count, nullptr, sizes.data());
    link_write_u32(c, found);
    for (uint32_t s : sizes)
        link_write_u32(c, s);
    return alive(c);
}

// 'u' 4: the index of the data set's re-zero segments.
uint16_t rezero_index(LinkConnection *c)
{
    WudRezeroIndex idx;
    memset(&idx, 0, sizeof idx);
    int ok = 0;
    {
        LinkServerLock lock;
        // The index is only made of a whole data set in the RAM disk; asking for it
        // without one is the peer's mistake, not a fault of the device.
        uint8_t *sa = wud_base() ? wud_state_area() : nullptr;
        if (sa && wud_vote3(sa + WUD_SA_DISPLACEMENT, 1, nullptr) == 0)
            ok = wud_rezero_index(&idx);
    }
    if (!ok) {
        wud_rezero_index_free(&idx);
        return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'u' 4 refused: no re-zero index"));
    }
    link_write_u32(c, idx.bad);
    link_write_u16(c, idx.count);
    link_write_u32(c, idx.first_offset);
    if (idx.count > 0) {
        for (uint16_t i = 0; i < idx.count; i++)
            link_write_u16(c, idx.numbers[i]);
        for (uint16_t i = 0; i < idx.count; i++)
            link_write_u32(c, idx.lengths[i]);
        for (uint16_t i = 0; i < idx.count; i++)
            link_write_u32(c, idx.first_files[i]);
        for (uint16_t i = 0; i < idx.count; i++)
            link_write_u32(c, idx.file_counts[i]);
    }
    wud_rezero_index_free(&idx);
    return alive(c);
}

// 'u' 5: a range of re-zero segments as a data set file of its own.
uint16_t extract_rezero(LinkConnection *c)
{
    uint32_t with_head;
    uint16_t first, last;
    if (link_read_u32(c, &with_head) < 0 || link_read_u16(c, &first) < 0 || link_read_u16(c, &last) < 0)
        return 0;
    char path[256] = "";
    uint32_t status = 5, size;
    {
        LinkServerLock lock;
        size = wud_extract_rezero_range(with_head != 0, first, last, path, sizeof path, &status);
    }
    link_write_u32(c, status);
    if (status == 0) {
        link_write_u32(c, size);
        link_write_string(c, path[0] ? path : WUD_EXTRACT_PATH);
    }
    return alive(c);
}

// 'u' 6: the desktop is done with the extraction file.
uint16_t delete_path(LinkConnection *c)
{
    char path[257];
    if (link_read_string(c, path, 256) < 0)
        return 0;
    // Only the file 'u' 5 made may go; every other path stays where it is.
    if (strcmp(path, WUD_EXTRACT_PATH) != 0)
        return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'u' 6 of \"%.256s\" refused", path));
    if (e_unlink_beneath("/tmp", WUD_EXTRACT_PATH) < 0 && errno != ENOENT)
        sys_logf(1, "ERR_File_Delete : errno = %ld", static_cast<long>(errno));
    return ack(c);
}

// The places the file stream may read: regular files under these device directories,
// and the extraction file.
struct StreamPlace {
    const char *dir;
    const char *prefix;
};
constexpr StreamPlace kStreamPlaces[] = {
    {"/hd/Vesk", "/hd/Vesk/"},
    {"/usr/setup/databases", "/usr/setup/databases/"},
};

// The directory a stream path lies beneath, or null when the path is not one of ours.
const char *stream_dir(const char *path)
{
    if (strcmp(path, WUD_EXTRACT_PATH) == 0)
        return "/tmp";
    for (const StreamPlace &p : kStreamPlaces)
        if (strncmp(path, p.prefix, strlen(p.prefix)) == 0 && path[strlen(p.prefix)] != '\0')
            return p.dir;
    return nullptr;
}

struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Reads n bytes at the file's position into buffer: a short read is tried again from the
// same position, four attempts in all. False after the fourth failure.
bool read_piece(int fd, uint8_t *buffer, uint32_t n)
{
    const off_t at = lseek(fd, 0, SEEK_CUR);
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        if (attempt > 0 && at >= 0)
            lseek(fd, at, SEEK_SET);
        ssize_t r;
        do {
            r = read(fd, buffer, n);
        } while (r < 0 && errno == EINTR);
        if (r == static_cast<ssize_t>(n))
            return true;
        if (r < 0)
            sys_logf(1, "ERR_File_Read : errno = %ld", static_cast<long>(errno));
        else
            sys_logf(1, "ERR_File_Read : return = %d of %d", static_cast<int>(r), static_cast<int>(n));
    }
    return false;
}

// A stream that cannot go on: the desktop waits for a start byte or for the rest of its
// bytes, and would read whatever came next as the stream's; on a dropped link it fails at
// once, and its next request is never taken for an application's name.
uint16_t stream_failed(LinkConnection *c)
{
    link_drop(c);
    return 0;
}

} // namespace

extern "C" {

uint16_t cpnl_dataset(LinkConnection *c, uint8_t sub)
{
    switch (sub) {
    case 1:
        return wud_file_stat(c);
    case 2:
        return card_file_sizes(c);
    case 4:
        return rezero_index(c);
    case 5:
        return extract_rezero(c);
    case 6:
        return delete_path(c);
    default:
        return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'u' %u refused", sub));
    }
}

uint16_t cpnl_file_stream(LinkConnection *c, uint8_t)
{
    uint32_t offset, piece;
    char path[129];
    if (link_read_u32(c, &offset) < 0 || link_read_u32(c, &piece) < 0 || link_read_string(c, path, 128) < 0)
        return 0;
    if (piece < 1 || piece > kMaxPiece)
        return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'U' piece size %u refused", piece));
    const char *dir = stream_dir(path);
    if (!dir)
        return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'U' of \"%.128s\" refused", path));

    FdCloser file{-1};
    for (int attempt = 0; attempt < kAttempts && file.fd < 0; attempt++) {
        file.fd = e_open_beneath(dir, path, O_RDONLY, 0);
        if (file.fd >= 0)
            break;
        const int err = errno;
        // "..", a link, or a file taken for a directory on the way: outside the places,
        // whatever the attempt.
        if (err == EACCES || err == ELOOP || err == ENOTDIR)
            return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'U' of \"%.128s\" refused", path));
        sys_logf(1, "ERR_File_OpenRead : errno = %ld", static_cast<long>(err));
    }
    if (file.fd < 0)
        return stream_failed(c);
    struct stat st;
    if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'U' of \"%.128s\", no plain file, refused", path));
    bool placed = false;
    for (int attempt = 0; attempt < kAttempts && !placed; attempt++) {
        placed = lseek(file.fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
        if (!placed)
            sys_logf(1, "ERR_File_Seek : errno = %ld", static_cast<long>(errno));
    }
    if (!placed)
        return stream_failed(c);

    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[piece]);
    if (!buffer) {
        sys_report_error(__LINE__, CPNL_SOURCE, ERR_Memory);
        return stream_failed(c);
    }
    link_write_u8(c, 0);
    while (link_connected(c)) {
        uint8_t triple[12];
        if (link_read(c, triple, sizeof triple) < 0)
            return 0;
        uint16_t damage = 0;
        const uint32_t length = rdsk_validate_3rword(triple, RDSK_QUIET, &damage);
        // A length the vote cannot settle ends the stream as a zero length does.
        if (length == 0 || damage) {
            if (damage)
                sys_logf(1, "ControlPanel: 'U' length copies %u %u %u disagree, stream ended",
                         rec_get_u32(triple), rec_get_u32(triple + 4), rec_get_u32(triple + 8));
            close(file.fd);
            file.fd = -1;
            return ack(c);
        }
        for (uint32_t sent = 0; sent < length && link_connected(c);) {
            const uint32_t n = length - sent < piece ? length - sent : piece;
            if (!read_piece(file.fd, buffer.get(), n))
                return stream_failed(c);
            link_write(c, buffer.get(), n);
            sent += n;
        }
    }
    return 0;
}

uint16_t cpnl_clock(LinkConnection *c, uint8_t)
{
    uint8_t request;
    if (link_read_u8(c, &request) < 0)
        return 0;
    uint8_t bytes[CLOCK_RECORD_SIZE];
    ClockRecord record;
    if (request == 1) {
        sys_get_clock(&record);
        sys_clock_pack(&record, bytes);
        link_write(c, bytes, sizeof bytes);
        return alive(c);
    }
    if (request != 2)
        return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'W' request %u refused", request));
    if (link_read(c, bytes, sizeof bytes) < 0)
        return 0;
    sys_clock_unpack(bytes, &record);
    sys_set_clock(&record);
    return ack(c);
}

uint16_t cpnl_storage(LinkConnection *c, uint8_t)
{
    char name[CPNL_SLOT_NAME_LIMIT + 1];
    if (link_read_string(c, name, CPNL_SLOT_NAME_LIMIT) < 0)
        return 0;
    if (cpnl_find_slot(name) != 0)
        return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'Z' on slot \"%.64s\" refused", name));
    uint8_t sub;
    if (link_read_u8(c, &sub) < 0)
        return 0;
    switch (sub) {
    case 4: {
        uint8_t unused;
        if (link_read_u8(c, &unused) < 0)
            return 0;
        sys_clear_card_files();
        {
            LinkServerLock lock;
            if (uint8_t *config = pcm_config_data()) {
                rec_put_u32(config + PCMCIA_STORAGE_ON, 0);
                rec_put_u32(config + PCMCIA_BYTE_TOTAL, 0);
            }
        }
        return ack(c, 1);
    }
    case 5: {
        uint8_t mode;
        uint32_t block_kb, blocks, pattern;
        if (link_read_u8(c, &mode) < 0 || link_read_u32(c, &block_kb) < 0 || link_read_u32(c, &blocks) < 0 ||
            link_read_u32(c, &pattern) < 0)
            return 0;
        if (mode < PCM_TEST_WRITE || mode > PCM_TEST_VERIFY)
            return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'Z' 5 mode %u refused", mode));
        {
            LinkServerLock lock;
            pcm_test_setup(mode, block_kb, blocks, pattern);
        }
        for (int poll = 0; poll < 99; poll++) {
            PcmTestResults r;
            {
                LinkServerLock lock;
                pcm_test_results(&r);
            }
            if (r.started)
                return ack(c, 1);
            if (r.error != 0)
                return ack(c, 0);
            e_sv_msleep(100);
        }
        sys_report_error(__LINE__, CPNL_SOURCE, ERR_Internal);
        return ack(c, 0);
    }
    case 6: {
        uint8_t mode;
        if (link_read_u8(c, &mode) < 0)
            return 0;
        PcmTestResults r;
        {
            LinkServerLock lock;
            pcm_test_results(&r);
        }
        link_write_u32(c, sys_test_flags(SYS_STATUS_FLAGS, STAT_CardSpeedTest));
        link_write_u32(c, r.error);
        if (r.error == 0) {
            link_write_u32(c, r.blocks_done);
            link_write_u32(c, r.ticks);
            if (mode == PCM_TEST_VERIFY)
                link_write_u32(c, r.verify_errors);
            uint32_t stop;
            if (link_read_u32(c, &stop) < 0)
                return 0;
            if (stop) {
                LinkServerLock lock;
                pcm_test_request_stop();
            }
        }
        return alive(c);
    }
    case 8: {
        uint32_t first, count;
        if (link_read_u32(c, &first) < 0 || link_read_u32(c, &count) < 0)
            return 0;
        if (count == 0) {
            link_write_u32(c, sys_count_card_files(1));
            return alive(c);
        }
        if (!numbers_ok(first, count))
            return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'Z' 8 files %u + %u refused", first, count));
        uint32_t total = 0;
        const uint32_t found = card_sizes(first, count, &total, nullptr);
        link_write_u32(c, found);
        link_write_u32(c, total);
        return alive(c);
    }
    default:
        return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'Z' %u refused", sub));
    }
}

} // extern "C"
