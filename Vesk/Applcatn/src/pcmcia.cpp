// PC card storage: the card's identity, component file 0 (the card copy of the RAM image)
// at run start, stop and after an interrupted run, the trimming of the RAM image with
// remote RAM disk storage, the re-initialisation of the test storage and the card speed
// test.
#include "applcatn/pcmcia.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_run.h"
#include "applcatn/wud.h"
#include "applcatn/wud_fixup.h"
#include "vbus/e_server.h"
#include "vesk/e_crash.h"
#include "vesk/e_report.h"
#include "vesk/root.h"

namespace {

constexpr size_t kMagicLen = PCMCIA_FILE_COUNT - PCMCIA_MAGIC;  // 23 characters and a NUL

uint32_t cfg(const uint8_t *c, uint32_t at) { return rec_get_u32(c + at); }
void set_cfg(uint8_t *c, uint32_t at, uint32_t v) { rec_put_u32(c + at, v); }

bool status(uint32_t bits) { return sys_test_flags(SYS_STATUS_FLAGS, bits) != 0; }

bool wud_off()
{
    e_Server *sv = sys_server();
    return sv && sv->wud_off;
}

void clear_run_word()
{
    if (uint8_t *rq = rdsk_runreq())
        rec_put_u32(rq + RUNREQ_RUN, 0);
}

void access_error(int trace)
{
    sys_set_flags(SYS_ERROR_FLAGS, ERR_PCMAccess);
    sys_logf(1, "Trace #%d : STAT_ERR_PCMAccessError", trace);
}

// Opens an existing component file for update; never through a link placed on the card.
FILE *open_card_file(uint32_t number)
{
    const int fd = wud_card_open_existing(number, 1);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "r+b");
    if (!f)
        close(fd);
    return f;
}

// Component file 0 held open in the run-file state; opened when it is not. Never while a
// trim that a power failure cut short stands unfinished: the RAM image is half moved then,
// and a copy made from it would overwrite the card's good bytes with it.
FILE *component0()
{
    if (FILE *f = wud_component0())
        return f;
    if (pcm_trim_pending())
        return nullptr;
    FILE *f = open_card_file(0);
    wud_set_component0(f);
    return f;
}

// Component file 0 of this test's card only: another test's card holds that test's copy
// under the same name, and every write this set makes to its copy (a reserved area, a
// cut-back) would go into it.
FILE *own_component0() { return pcm_check_magic(0) ? component0() : nullptr; }

// Closes component file 0; false when buffered bytes did not reach the card.
bool close_component0()
{
    FILE *f = wud_component0();
    wud_set_component0(nullptr);
    return !f || fclose(f) == 0;
}

void disk_error(unsigned long line)
{
    e_report(line, TEST_SOURCE, ERR_PCMDiskError);
    sys_report_pcm_disk_full(1);
}

// Writes n bytes at position of component file 0.
bool write_at(FILE *f, uint64_t position, const uint8_t *bytes, size_t n)
{
    if (fseeko(f, static_cast<off_t>(position), SEEK_SET) != 0)
        return false;
    return n == 0 || fwrite(bytes, 1, n, f) == n;
}

// Component file 0 ends where the image does: the consolidation puts file 1 right behind
// it. Room reserved on the card for an area that a power failure kept out of the RAM disk
// would otherwise stay in front of every channel's data.
bool cut_to(FILE *f, uint64_t length)
{
    return ftruncate(fileno(f), static_cast<off_t>(length)) == 0;
}

// The component file count of the settings for the fix-up: the files beyond file 0, or
// -1 when the count cannot come from a data set (the copy is damaged).
int64_t component_files(const uint8_t *c)
{
    const uint32_t n = cfg(c, PCMCIA_FILE_COUNT);
    if (n > PCMCIA_MAX_FILE_COUNT)
        return -1;
    return n <= 1 ? 0 : static_cast<int64_t>(n) - 1;
}

void mark_damaged(uint8_t *c)
{
    set_cfg(c, PCMCIA_COPY_DAMAGED, 1);
    sys_set_flags(SYS_ERROR_FLAGS, ERR_PCMWudCorrupt);
}

// With remote RAM disk storage: nothing was trimmed, or the image still holds the whole
// head, behind which the trimmed bytes lie on the card.
bool trimmed_bytes_placed()
{
    uint8_t *sa = wud_state_area();
    if (!sa)
        return true;
    const uint32_t disp = wud_vote3(sa + WUD_SA_DISPLACEMENT, 0, nullptr);
    const uint32_t head = wud_vote3(sa + WUD_SA_HEAD_LENGTH, 0, nullptr);
    return disp == 0 || (head != 0 && head <= wud_image_size());
}

// The end of a run whose only file on the card is the copy: a power failure in its stop
// (or before the stop reached it) lost nothing on the card, so no run is counted, but the
// copy still lacks the run and, with remote RAM disk storage, holds the only whole set
// there is. The run's data is closed as its stop would have closed it; a copy that cannot
// be written now stays out of date between runs, which the next boot writes again.
void close_run_on_copy_alone(uint8_t *c)
{
    if (status(STAT_Preview) || !c || !cfg(c, PCMCIA_STORAGE_ON) || cfg(c, PCMCIA_FILE_COUNT) > 1 ||
        cfg(c, PCMCIA_COPY_REMOVABLE))
        return;
    set_cfg(c, PCMCIA_RUN_DATA_CLOSED, 1);
    Test_make_pcm_removable(nullptr);
}

std::string utc_magic()
{
    struct timeval tv;
    e_sv_gettime(&tv);
    const time_t now = tv.tv_sec;
    struct tm tm {};
    gmtime_r(&now, &tm);
    // Zero-padded fields: two different times never give one text.
    char text[kMagicLen];
    snprintf(text, sizeof text, "%04hu%02hu%02hu%02hu%02hu%02hu", static_cast<unsigned short>(tm.tm_year + 1900),
             static_cast<unsigned short>(tm.tm_mon + 1), static_cast<unsigned short>(tm.tm_mday),
             static_cast<unsigned short>(tm.tm_hour), static_cast<unsigned short>(tm.tm_min),
             static_cast<unsigned short>(tm.tm_sec));
    return text;
}

// ---- the speed test ----
struct SpeedTest {
    uint16_t started = 0;
    int mode = 0;
    uint32_t pattern = 0;
    uint32_t block_kb = 0;
    uint32_t blocks = 0;
    uint8_t *pattern_buf = nullptr;  // one block of (index, pattern) pairs
    uint8_t *read_buf = nullptr;
    size_t buf_bytes = 0;            // bytes of each buffer
    FILE *file = nullptr;
    uint32_t error = 0;
    uint16_t stop = 0;
    uint32_t done = 0;
    uint32_t ticks = 0;
    uint32_t verify_errors = 0;
    uint16_t tick_ref = 0;
};
SpeedTest g_test;

// The largest block a peer may ask for: a block is held twice in memory.
constexpr uint32_t kMaxBlockKb = 4096;

void free_test_buffers()
{
    free(g_test.pattern_buf);
    free(g_test.read_buf);
    g_test.pattern_buf = g_test.read_buf = nullptr;
    g_test.buf_bytes = 0;
}

void fill_pattern(uint8_t *buf, size_t bytes, uint32_t pattern)
{
    for (size_t i = 0; i + 8 <= bytes; i += 8) {
        rec_put_u32(buf + i, static_cast<uint32_t>(i / 8));
        rec_put_u32(buf + i + 4, pattern);
    }
}

// The first step: buffers and the file. False when the test ended.
bool test_begin()
{
    const size_t bytes = static_cast<size_t>(g_test.block_kb) * 1024u;
    if (g_test.mode == PCM_TEST_WRITE) {
        free_test_buffers();
        g_test.pattern_buf = static_cast<uint8_t *>(malloc(bytes));
        if (!g_test.pattern_buf) {
            e_report(3026, TEST_SOURCE, ERR_Memory);
            return false;
        }
        fill_pattern(g_test.pattern_buf, bytes, g_test.pattern);
        g_test.read_buf = static_cast<uint8_t *>(malloc(bytes));
        if (!g_test.read_buf) {
            free_test_buffers();
            e_report(3042, TEST_SOURCE, ERR_Memory);
            return false;
        }
        g_test.buf_bytes = bytes;
        g_test.file = wud_card_create(PCMCIA_TEST_FILE_NUMBER);
        if (!g_test.file) {
            g_test.error = PCM_TEST_ERR_CREATE;
            return false;
        }
    } else {
        // A read without a write test before it (or with another block size) makes its
        // own buffer.
        if (!g_test.read_buf || g_test.buf_bytes != bytes) {
            free_test_buffers();
            g_test.read_buf = static_cast<uint8_t *>(malloc(bytes));
            if (!g_test.read_buf) {
                e_report(3042, TEST_SOURCE, ERR_Memory);
                return false;
            }
            g_test.buf_bytes = bytes;
        }
        g_test.file = open_card_file(PCMCIA_TEST_FILE_NUMBER);
        if (!g_test.file) {
            g_test.error = PCM_TEST_ERR_OPEN;
            return false;
        }
    }
    (void)sys_msr_ticks(&g_test.tick_ref);
    g_test.started = 1;
    return true;
}

uint32_t stream_error(FILE *f)
{
    const uint32_t e = errno ? static_cast<uint32_t>(errno) : static_cast<uint32_t>(EIO);
    clearerr(f);
    return e;
}

// One block. False when the test ended.
bool test_block()
{
    const size_t bytes = g_test.buf_bytes;
    if (g_test.mode == PCM_TEST_WRITE) {
        errno = 0;
        if (fwrite(g_test.pattern_buf, 1, bytes, g_test.file) != bytes || fflush(g_test.file) != 0) {
            g_test.error = stream_error(g_test.file);
            return false;
        }
    } else {
        errno = 0;
        const size_t got = fread(g_test.read_buf, 1, bytes, g_test.file);
        if (got != bytes) {
            g_test.error = ferror(g_test.file) ? stream_error(g_test.file) : static_cast<uint32_t>(EIO);
            return false;
        }
        if (g_test.mode == PCM_TEST_VERIFY)
            for (size_t i = 0; i + 8 <= bytes; i += 8) {
                if (rec_get_u32(g_test.read_buf + i) != static_cast<uint32_t>(i / 8))
                    ++g_test.verify_errors;
                if (rec_get_u32(g_test.read_buf + i + 4) != g_test.pattern)
                    ++g_test.verify_errors;
            }
    }
    g_test.ticks += sys_msr_ticks(&g_test.tick_ref);
    ++g_test.done;
    if (g_test.done < g_test.blocks)
        return true;
    if (g_test.mode == PCM_TEST_WRITE) {
        sync();
        e_sv_msleep(1000);
    }
    return false;
}

}  // namespace

extern "C" {

uint8_t *pcm_config_data(void)
{
    uint16_t damage = 0;
    RdskFileEntry *e = rdsk_find_file(PCMCIA_CONFIG_NAME, RDSK_QUIET, &damage);
    if (!e || damage || rdsk_file_size(e, RDSK_QUIET, &damage) < PCMCIA_CONFIG_MIN_SIZE || damage)
        return nullptr;
    return rdsk_file_data(e);
}

int pcm_storage_enabled(void)
{
    const uint8_t *c = pcm_config_data();
    return c && cfg(c, PCMCIA_STORAGE_ON) != 0;
}

void sys_report_pcm_disk_full(int forced)
{
    const int err = errno;
    if (!forced && sys_test_flags(SYS_ERROR_FLAGS, ERR_PCMDiskFull))
        return;
    sys_set_flags(SYS_ERROR_FLAGS, ERR_PCMDiskFull);
    sys_log("PCMDiskFull", 1);
    char text[48];
    snprintf(text, sizeof text, "%s", strerror(err));
    sys_logf(0, "STAT_PCM %s", text);
}

int pcm_check_magic(int report)
{
    const uint8_t *c = pcm_config_data();
    char kept[kMagicLen + 1] = {};
    if (c)
        memcpy(kept, c + PCMCIA_MAGIC, kMagicLen);
    char text[64] = {};
    bool ok = false;
    if (kept[0]) {
        const std::string path = e_path(PCMCIA_MAGIC_FILE);
        const int m = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (m >= 0) {
            const ssize_t n = read(m, text, sizeof text - 1);
            close(m);
            if (n > 0) {
                text[n] = '\0';
                // The first word of the file.
                text[strcspn(text, " \t\r\n")] = '\0';
                ok = strcmp(text, kept) == 0;
            }
        }
    }
    if (!ok && report)
        access_error(3);
    return ok ? 1 : 0;
}

int pcm_write_magic(uint8_t *config)
{
    if (!config)
        return 0;
    const std::string magic = utc_magic();
    const std::string path = e_path(PCMCIA_MAGIC_FILE);
    // A fixed name on a medium from outside: a link placed there is not followed.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return 0;
    const bool written = write(fd, magic.data(), magic.size()) == static_cast<ssize_t>(magic.size());
    if (close(fd) != 0 || !written)
        return 0;
    memset(config + PCMCIA_MAGIC, 0, kMagicLen);
    memcpy(config + PCMCIA_MAGIC, magic.data(), magic.size());
    return 1;
}

int pcm_prepare_run_start(void)
{
    uint8_t *c = pcm_config_data();
    FILE *f = c && pcm_check_magic(1) ? component0() : nullptr;
    if (!f || fseeko(f, 0, SEEK_END) != 0) {
        clear_run_word();
        access_error(4);
        return 0;
    }
    // A run whose set-up was cut short while another card (or none) was in the slot is
    // judged now, before this run's channels are chained behind it; one that could not be
    // counted stays in the chain, and no run starts behind it.
    if (!wud_repair_half_made_run()) {
        clear_run_word();
        access_error(4);
        return 0;
    }
    set_cfg(c, PCMCIA_RUN_DATA_CLOSED, 0);
    set_cfg(c, PCMCIA_COPY_REMOVABLE, 0);
    sys_clear_flags(SYS_ERROR_FLAGS, ERR_PCMAccess);
    if (cfg(c, PCMCIA_REMOTE_STORAGE))
        pcm_trim_ram_image();
    return 1;
}

}  // extern "C"

namespace {

// Marks the state area's last-global field at the previous trim check while a trim moves
// bytes; the fields of the check record then hold the trim's journal: the tail moved out
// (previous bytes) and the displacement it started from (previous channel).
constexpr uint32_t kTrimUnderWay = 0xFFFFFFFFu;
// Marks the same field while the check record itself is written: no trim stands half made,
// and the record is written again from the state area. No area lies at either offset.
constexpr uint32_t kTrimRecording = 0xFFFFFFFEu;

uint32_t trim_mark(uint8_t *sa) { return wud_vote3(sa + WUD_SA_PREV_GLOBAL, 1, nullptr); }

// Step 4 of the trim check. The record's fields are those the journal of a trim under way
// lives in, so its own mark replaces the trim's first and the last-global field ends it:
// a power failure anywhere leaves either the journal whole under its mark or the record's
// mark, from which the boot writes the record again.
void record_trim_check(uint8_t *sa, uint32_t tail, uint32_t last_global, uint32_t last_channel)
{
    wud_put3(sa + WUD_SA_PREV_GLOBAL, kTrimRecording);
    e_store_order();
    wud_put3(sa + WUD_SA_PREV_BYTES, tail);
    e_store_order();
    e_crash_point("pcm.trim.record");
    wud_put3(sa + WUD_SA_PREV_CHANNEL, last_channel);
    e_store_order();
    wud_put3(sa + WUD_SA_PREV_GLOBAL, last_global);
    e_store_order();
}

// The image behind the head onto the card copy, where it lies with the displacement, and
// the copy cut to its end: what a trim cut short is finished from.
bool tail_to_card(const uint8_t *base, uint32_t head, uint32_t size, uint32_t disp)
{
    FILE *f = component0();
    if (!f)
        return false;
    bool ok = write_at(f, static_cast<uint64_t>(head) + disp, base + head, size - head);
    ok = fflush(f) == 0 && !ferror(f) && ok;
    ok = ok && cut_to(f, static_cast<uint64_t>(disp) + size) && fsync(fileno(f)) == 0;
    return ok;
}

// Finishes a trim or a trim check that a power failure cut short. True when none stands
// unfinished; false while the trim cannot be finished from the card (this test's card, its
// copy there and of the size the trim left it): its mark stays, and with it the image that
// the card alone can make whole again. report: say so and raise the data set's error.
bool finish_trim(bool report)
{
    uint8_t *sa = wud_state_area();
    uint8_t *base = wud_base();
    RdskFileEntry *entry = wud_file();
    if (!sa || !base || !entry)
        return true;
    const uint32_t mark = trim_mark(sa);
    if (mark != kTrimUnderWay && mark != kTrimRecording)
        return true;
    const uint32_t head = wud_vote3(sa + WUD_SA_HEAD_LENGTH, 1, nullptr);
    if (mark == kTrimRecording) {
        if (report)
            sys_log("Remote RAM Disk storage: the record of a trim check cut short is written again", 1);
    } else {
        const uint32_t prev = wud_vote3(sa + WUD_SA_PREV_BYTES, 1, nullptr);
        const uint32_t old_disp = wud_vote3(sa + WUD_SA_PREV_CHANNEL, 1, nullptr);
        const uint32_t disp = wud_vote3(sa + WUD_SA_DISPLACEMENT, 1, nullptr);
        const uint32_t size = wud_image_size();
        bool done = false;
        if (disp == old_disp) {
            // Cut short before anything moved: the trim is simply not made.
            sys_log("Remote RAM Disk storage: a trim cut short before it moved anything is left undone", 1);
            done = true;
        } else if (static_cast<uint64_t>(disp) == static_cast<uint64_t>(old_disp) + prev && pcm_check_magic(0)) {
            // The card holds the whole image as it was before the move, and nothing else
            // behind it: the image after the move is read back from there.
            FILE *f = open_card_file(0);
            struct stat st;
            if (f && fstat(fileno(f), &st) == 0 &&
                static_cast<uint64_t>(st.st_size) >= static_cast<uint64_t>(old_disp) + head) {
                const uint64_t before = static_cast<uint64_t>(st.st_size) - old_disp;  // image size before the move
                const uint64_t after = before >= static_cast<uint64_t>(head) + prev ? before - prev : 0;
                if (after >= head && (size == before || size == after) &&
                    fseeko(f, static_cast<off_t>(static_cast<uint64_t>(head) + disp), SEEK_SET) == 0 &&
                    fread(base + head, 1, after - head, f) == after - head) {
                    if (size == before)
                        rdsk_shrink(entry, prev);
                    done = true;
                    sys_logf(1, "Remote RAM Disk storage = %lu bytes: a trim cut short was finished from the card",
                             static_cast<unsigned long>(disp));
                }
            }
            if (f)
                fclose(f);
        }
        if (!done) {
            if (report) {
                sys_log("Remote RAM Disk storage: a trim cut short cannot be finished without this test's card "
                        "copy; the data set is damaged until it can",
                        1);
                sys_set_flags(SYS_ERROR_FLAGS, ERR_PCMWudCorrupt);
            }
            return false;
        }
    }
    const uint32_t now = wud_image_size();
    record_trim_check(sa, now >= head ? now - head : 0, wud_vote3(sa + WUD_SA_LAST_GLOBAL, 1, nullptr),
                      wud_vote3(sa + WUD_SA_LAST_CHANNEL, 1, nullptr));
    return true;
}

} // namespace

extern "C" {

// A trim that the boot could not finish is tried again, quietly, whenever it matters: the
// card may be back.
int pcm_trim_pending(void) { return finish_trim(false) ? 0 : 1; }

int pcm_ramdisk_usable(uint32_t offset, uint32_t length)
{
    RdskFileEntry *set = wud_file();
    uint8_t *sa = wud_state_area();
    if (!set || !sa || length == 0)
        return 1;
    // Only the image behind the head moves in a trim; the head (the test's own keywords,
    // the setup among them) reads and takes writes as ever.
    const uint32_t size = wud_image_size();
    const uint64_t data = static_cast<uint64_t>(rdsk_entry_offset(set)) + RDSK_ENT_HDR;
    const uint64_t moved = data + std::min(wud_vote3(sa + WUD_SA_HEAD_LENGTH, 1, nullptr), size);
    // Bytes from the image's end on would grow it: the finish knows the image by its size.
    if (static_cast<uint64_t>(offset) + length <= moved || offset > data + size)
        return 1;
    // Never finished from here: the finish shrinks the data set, and the caller's range,
    // checked against the size before it, would reach past the end (pcm_trim_pending first).
    const uint32_t mark = trim_mark(sa);
    return mark == kTrimUnderWay || mark == kTrimRecording ? 0 : 1;
}

void pcm_trim_ram_image(void)
{
    uint8_t *sa = wud_state_area();
    uint8_t *base = wud_base();
    RdskFileEntry *entry = wud_file();
    if (!sa || !base || !entry)
        return;
    const uint32_t size = wud_image_size();
    const uint32_t head = wud_vote3(sa + WUD_SA_HEAD_LENGTH, 0, nullptr);
    const uint32_t last_global = wud_vote3(sa + WUD_SA_LAST_GLOBAL, 0, nullptr);
    const uint32_t last_channel = wud_vote3(sa + WUD_SA_LAST_CHANNEL, 0, nullptr);
    if (head == 0) {
        if (Test_run_number() >= 2 && last_channel && last_global)
            wud_put3(sa + WUD_SA_HEAD_LENGTH, size);
        return;
    }
    if (head > size) {
        e_report(__LINE__, TEST_SOURCE, ERR_Internal);
        return;
    }
    uint32_t tail = size - head;
    const uint32_t prev = wud_vote3(sa + WUD_SA_PREV_BYTES, 0, nullptr);
    if (prev != 0) {
        const bool added = last_global > wud_vote3(sa + WUD_SA_PREV_GLOBAL, 0, nullptr) &&
                           last_channel > wud_vote3(sa + WUD_SA_PREV_CHANNEL, 0, nullptr);
        if (prev >= tail || !added) {
            wud_put3(sa + WUD_SA_PREV_BYTES, tail);
            return;
        }
        // The previous tail is on the card already: only what came after it stays. The move
        // is made so that a power failure anywhere in it is finished from the card at the
        // next boot (pcm_finish_trim): the card first gets the whole tail, then the state
        // area says that a trim is under way and from which displacement, and only then do
        // the displacement grow and the bytes move.
        const uint32_t old_disp = wud_vote3(sa + WUD_SA_DISPLACEMENT, 0, nullptr);
        if (!tail_to_card(base, head, size, old_disp)) {
            sys_log("Remote RAM Disk storage: the image did not reach the card, nothing trimmed", 1);
            record_trim_check(sa, tail, last_global, last_channel);
            return;
        }
        // The journal takes the previous-channel field of the check record: the record's
        // mark first, so that a failure before the trim's own mark leaves a record that the
        // boot writes again (and the trim not made) rather than a torn one.
        wud_put3(sa + WUD_SA_PREV_GLOBAL, kTrimRecording);
        e_store_order();
        wud_put3(sa + WUD_SA_PREV_CHANNEL, old_disp);
        e_store_order();
        e_crash_point("pcm.trim.begun");
        wud_put3(sa + WUD_SA_PREV_GLOBAL, kTrimUnderWay);
        e_store_order();
        e_crash_point("pcm.trim.journal");
        const uint32_t disp = old_disp + prev;
        wud_put3(sa + WUD_SA_DISPLACEMENT, disp);
        e_store_order();
        e_crash_point("pcm.trim.displaced");
        // In pieces no longer than the distance moved, so that no piece reads bytes an
        // earlier piece wrote; a failure between two pieces is a moment like any other.
        for (uint32_t done = 0; done < tail - prev;) {
            const uint32_t n = std::min(prev, tail - prev - done);
            memcpy(base + head + done, base + head + prev + done, n);
            done += n;
            e_store_order();
            e_crash_point("pcm.trim.moving");
        }
        rdsk_shrink(entry, prev);
        e_crash_point("pcm.trim.shrunk");
        sys_logf(1, "Remote RAM Disk storage = %lu bytes", static_cast<unsigned long>(disp));
        tail -= prev;
    }
    record_trim_check(sa, tail, last_global, last_channel);
}

int pcm_finish_trim(void) { return finish_trim(true) ? 1 : 0; }

void Test_make_pcm_removable(uint32_t *work)
{
    uint8_t *c = pcm_config_data();
    if (!c)
        return;
    // A card put in after the test's was taken out holds another test's copy: writing this
    // image over it would lose that test's data set. The copy waits for the test's own card.
    FILE *f = own_component0();
    if (!f) {
        access_error(7);
        return;
    }
    uint8_t *base = wud_base();
    uint32_t size = wud_image_size();
    if (!base) {
        // No data set: nothing to copy, and the copy is not vouched for.
        close_component0();
        set_cfg(c, PCMCIA_COPY_REMOVABLE, 0);
        return;
    }
    const bool remote = cfg(c, PCMCIA_REMOTE_STORAGE) != 0;
    if (remote && !trimmed_bytes_placed()) {
        // Only the card holds the trimmed bytes, and a copy of an image that lost part of
        // its head would take its end for the head's and cut them off.
        sys_log("Remote RAM Disk storage: the data set ends inside the head it keeps; the card copy, which alone "
                "holds the trimmed bytes, is left as it is",
                1);
        close_component0();
        mark_damaged(c);
        set_cfg(c, PCMCIA_COPY_REMOVABLE, 0);
        return;
    }
    bool failed = false;
    const int64_t files = component_files(c);
    uint32_t *sizes = nullptr, *prefix = nullptr;
    bool have_arrays = files >= 0;
    if (files > 0) {
        sizes = work ? work : static_cast<uint32_t *>(calloc(static_cast<size_t>(files), sizeof(uint32_t)));
        prefix = static_cast<uint32_t *>(calloc(static_cast<size_t>(files), sizeof(uint32_t)));
        have_arrays = sizes && prefix;
    }
    if (!have_arrays) {
        mark_damaged(c);
        if (files >= 0)
            sys_log("ERR_Memory : Test_make_pcm_removable()", 0);
        failed = true;
    } else {
        // The remote copy goes to the card before its pointers are fixed there.
        auto copy_remote = [&]() {
            uint8_t *sa = wud_state_area();
            const uint32_t disp = sa ? wud_vote3(sa + WUD_SA_DISPLACEMENT, 0, nullptr) : 0;
            const uint32_t head = sa ? wud_vote3(sa + WUD_SA_HEAD_LENGTH, 0, nullptr) : 0;
            const uint32_t now = wud_image_size();
            uint8_t *image = wud_base();
            FILE *file = image ? component0() : nullptr;
            bool ok = file != nullptr;
            uint64_t end = now;
            if (ok && disp && head <= now) {
                ok = write_at(file, 0, image, head);
                e_crash_point("pcm.copy.head");
                ok = ok && write_at(file, static_cast<uint64_t>(head) + disp, image + head, now - head);
                end += disp;
            } else if (ok) {
                ok = write_at(file, 0, image, now);
            }
            ok = ok && fflush(file) == 0 && !ferror(file);
            ok = ok && cut_to(file, end);
            ok = close_component0() && ok;
            e_crash_point("pcm.copy.written");
            if (!ok) {
                failed = true;
                disk_error(2653);
            }
        };
        const uint32_t n = static_cast<uint32_t>(files);
        // What each component file holds, on this test's card only: another card's files
        // say nothing about this data set.
        uint64_t *held = nullptr;
        if (n > 0 && pcm_check_magic(0)) {
            held = static_cast<uint64_t *>(calloc(n, sizeof(uint64_t)));
            if (held)
                wud_card_file_sizes(n, held);
        }
        int mismatch = 0;
        if (remote)
            copy_remote();
        // Every run a file of which the card holds short or not at all.
        std::vector<uint16_t> cut_runs;
        if (wud_card_cut_due(remote ? 1 : 0, n, held, &cut_runs)) {
            // The card lost what it had not written when the power failed: each such run
            // keeps what its files hold and goes down as abnormal. It is counted before
            // anything is cut: once cut, the counts agree with the card and nothing would
            // tell a later check that the run is still to be counted. Its keyword lengthens
            // the data set, which moves every consolidated offset: the copy is made again.
            bool counted = true;
            for (const uint16_t cut_run : cut_runs) {
                if (!pcm_run_counted(cut_run)) {
                    sys_logf(1,
                             "PC card: run %u holds less on the card than the data set counted: cut back to what "
                             "the card holds, where a file is there",
                             static_cast<unsigned>(cut_run));
                    sys_set_flags(SYS_ERROR_FLAGS, ERR_PCMDataLosses);
                }
                if (!pcm_count_abnormal_run(cut_run)) {
                    counted = false;
                    break;
                }
            }
            e_crash_point("pcm.cut.counted");
            if (!counted) {
                // Not counted (the copy did not open, or takes no more bytes): nothing is
                // cut, and the copy is not vouched for, so that the next check finds the
                // loss again.
                free(held);
                held = nullptr;
                failed = true;
            }
            if (remote)
                copy_remote();
        }
        int check = wud_update_card_pointers_held(remote ? 1 : 0, n, held, sizes, prefix, &mismatch, nullptr, nullptr);
        free(held);
        if (check || mismatch)
            mark_damaged(c);
    }
    if (sizes != work)
        free(sizes);
    free(prefix);
    if (!remote) {
        // A run cut back above added its keyword: the image is taken as it is now.
        base = wud_base();
        size = wud_image_size();
        f = base ? component0() : nullptr;
        bool ok = f && write_at(f, 0, base, size);
        ok = f && fflush(f) == 0 && !ferror(f) && ok;
        ok = ok && cut_to(f, size);
        ok = close_component0() && ok;
        if (!ok) {
            failed = true;
            disk_error(2684);
        }
    }
    sync();
    if (!failed) {
        set_cfg(c, PCMCIA_COPY_REMOVABLE, 1);
    } else {
        set_cfg(c, PCMCIA_COPY_REMOVABLE, 0);
        sys_set_flags(SYS_ERROR_FLAGS, ERR_PCMWudCorrupt);
    }
}

int pcm_write_range(uint32_t offset, uint32_t length)
{
    uint8_t *c = pcm_config_data();
    if (!c || !cfg(c, PCMCIA_STORAGE_ON))
        return 1;
    // The finish of a trim shrinks the image: the range is checked against the size after it.
    const bool pending = pcm_trim_pending() != 0;
    uint8_t *base = wud_base();
    const uint32_t size = wud_image_size();
    if (!base || offset > size || length > size - offset) {
        // The range comes from the desktop: refused, the device goes on.
        sys_logf(0, "pcm_write_range: %lu bytes at %lu are not in the data set", static_cast<unsigned long>(length),
                 static_cast<unsigned long>(offset));
        return 0;
    }
    set_cfg(c, PCMCIA_COPY_REMOVABLE, 0);
    // Another test's card holds that test's copy under the same name: the range waits, with
    // the copy marked stale, for this test's card.
    FILE *f = pending || !pcm_check_magic(0) ? nullptr : open_card_file(0);
    if (!f) {
        clear_run_word();
        access_error(6);
        return 0;
    }
    // With remote RAM disk storage the image behind the head lies on the card behind the
    // bytes trimmed from it, as the copy puts it: written at its own offset, a range there
    // would overwrite run data that only the card holds.
    uint32_t head = size, disp = 0;
    if (cfg(c, PCMCIA_REMOTE_STORAGE))
        if (uint8_t *sa = wud_state_area()) {
            disp = wud_vote3(sa + WUD_SA_DISPLACEMENT, 0, nullptr);
            head = std::min(wud_vote3(sa + WUD_SA_HEAD_LENGTH, 0, nullptr), size);
        }
    const uint32_t end = offset + length;
    const uint32_t split = disp ? std::clamp(head, offset, end) : end;
    bool ok = write_at(f, offset, base + offset, split - offset) &&
              write_at(f, static_cast<uint64_t>(split) + disp, base + split, end - split);
    ok = fflush(f) == 0 && !ferror(f) && ok;
    ok = fclose(f) == 0 && ok;
    if (!ok)
        disk_error(2735);
    sync();
    e_crash_point("pcm.range.written");
    if (ok)
        set_cfg(c, PCMCIA_COPY_REMOVABLE, 1);
    return ok ? 1 : 0;
}

namespace {

// The keyword that counts an abnormal run as the count-th, with its value for the run.
void end_run_error_keyword(uint32_t count, uint16_t run, char (&name)[40], char (&value)[40])
{
    snprintf(name, sizeof name, "DF_EndRunError_%lu", static_cast<unsigned long>(count));
    snprintf(value, sizeof value, "%hu : Err_PCM_FilesOnDisk", run);
}

// What the set's abnormal-run keywords say of the run, in one walk of its global keywords:
// the highest count the set holds a keyword for and the highest whose keyword names this
// run (0: none). False when the keywords cannot all be read.
bool end_run_keywords(uint16_t run, uint32_t *highest, uint32_t *named)
{
    char name[40], value[40];
    end_run_error_keyword(0, run, name, value);
    return wud_numbered_keywords("DF_EndRunError_", value, static_cast<uint32_t>(strlen(value) + 1), highest,
                                 named) != 0;
}

bool keywords_kept() { return !wud_off() && wud_base(); }

} // namespace

int pcm_run_counted(uint16_t run)
{
    const uint8_t *c = pcm_config_data();
    if (!c)
        return 0;
    if (run == cfg(c, PCMCIA_LAST_CHECKED_RUN))
        return 1;
    uint32_t highest = 0, named = 0;
    return keywords_kept() && end_run_keywords(run, &highest, &named) && named ? 1 : 0;
}

int pcm_count_abnormal_run(uint16_t run)
{
    uint8_t *c = pcm_config_data();
    if (!c)
        return 0;
    if (run == cfg(c, PCMCIA_LAST_CHECKED_RUN))
        return 1;
    // A new area of the set reserves its room in the card copy (at boot nothing has opened
    // it yet), and only in this test's copy. The run waits for this test's card.
    if (!own_component0()) {
        access_error(5);
        return 0;
    }
    // The keyword first, then the count, then the run checked: a power failure after the
    // keyword makes the next check find the keyword, the latest, naming this run, and write
    // the count and the run checked it stands for; never a number skipped or the run lost.
    // A run counted under an earlier count (its files found short or missing again by a
    // later check) counts once.
    const uint32_t counted = cfg(c, PCMCIA_END_RUN_ERRORS);
    uint32_t count = counted < UINT32_MAX ? counted + 1 : counted;
    if (keywords_kept()) {
        uint32_t highest = 0, named = 0;
        if (!end_run_keywords(run, &highest, &named)) {
            sys_logf(1, "PC card: run %u not counted as ended abnormally: the data set's keywords cannot be read",
                     static_cast<unsigned>(run));
            access_error(5);
            return 0;
        }
        if (named && named != highest)
            return 1;
        if (named) {
            // The latest keyword names the run: what is left is the count it stands for and
            // the run checked.
            count = named;
        } else {
            // The keywords are what a reader counts, from 1 on until the first one missing:
            // the next one follows the highest the set holds, whatever the count says (a
            // damaged word would name a keyword that no reader reaches).
            if (highest == UINT32_MAX) {
                access_error(5);
                return 0;
            }
            if (counted != highest)
                sys_logf(1,
                         "PC card: the end-of-run error count %lu does not agree with the data set's %lu: counted on "
                         "from the data set",
                         static_cast<unsigned long>(counted), static_cast<unsigned long>(highest));
            count = highest + 1;
            char name[40], value[40];
            end_run_error_keyword(count, run, name, value);
            // A count without its keyword would name no run: the run stays to be counted by
            // the next check, and its caller leaves the work that stands for it undone.
            if (!wud_set_keyword(nullptr, name, value, static_cast<uint32_t>(strlen(value) + 1))) {
                sys_logf(1,
                         "PC card: run %u not counted as ended abnormally: its keyword cannot be stored; left for the "
                         "next check",
                         static_cast<unsigned>(run));
                access_error(5);
                return 0;
            }
        }
    }
    e_crash_point("pcm.endrun.keyword");
    set_cfg(c, PCMCIA_END_RUN_ERRORS, count);
    e_store_order();
    e_crash_point("pcm.endrun.counted");
    set_cfg(c, PCMCIA_LAST_CHECKED_RUN, run);
    return 1;
}

void Test_endrun(void)
{
    sys_set_flags(SYS_STATUS_FLAGS, STAT_PostRun);
    uint8_t *c = pcm_config_data();
    close_run_on_copy_alone(c);
    if (!status(STAT_Preview) && c && cfg(c, PCMCIA_STORAGE_ON) && cfg(c, PCMCIA_FILE_COUNT) > 1 &&
        (!cfg(c, PCMCIA_COPY_REMOVABLE) || !cfg(c, PCMCIA_RUN_DATA_CLOSED))) {
        sys_set_flags(SYS_ERROR_FLAGS, ERR_PCMDataLosses);
        // The work waits for this test's own card.
        if (!own_component0()) {
            access_error(5);
            return;
        }
        // Not counted (the card takes no more bytes, say): status bit 8 and the request stay,
        // and with them the stale copy that tells the next check to count the run.
        if (!pcm_count_abnormal_run(Test_run_number()))
            return;
        const int64_t files = component_files(c);
        uint32_t *work = nullptr;
        if (files > 0) {
            work = static_cast<uint32_t *>(calloc(static_cast<size_t>(files), sizeof(uint32_t)));
            if (!work) {
                sys_log("ERR_Memory : Test_endrun()", 0);
                sys_set_flags(SYS_ERROR_FLAGS, ERR_Memory);
                return;
            }
        }
        Test_make_pcm_removable(work);
        // The running byte total counts what the run had reserved and written; after a
        // power failure it can be off by what the failure cut between a write and its
        // count. The copy's fix-up has just sized every component file from the data set
        // itself, and the total is taken from that.
        if (files >= 0 && !cfg(c, PCMCIA_COPY_DAMAGED)) {
            uint64_t total = wud_image_size();
            if (uint8_t *sa = wud_state_area())
                total += wud_vote3(sa + WUD_SA_DISPLACEMENT, 1, nullptr);
            for (int64_t k = 0; k < files; ++k)
                total += work[k];
            if (total <= UINT32_MAX)
                set_cfg(c, PCMCIA_BYTE_TOTAL, static_cast<uint32_t>(total));
        }
        free(work);
        sync();
    }
    sys_clear_flags(SYS_STATUS_FLAGS, STAT_PostRun);
    if (uint8_t *rq = rdsk_runreq())
        rec_put_u32(rq + RUNREQ_END_RUN, 0);
}

int Test_reinitialize(void)
{
    close_component0();
    sys_clear_card_files();
    // Only the data set goes, and only while it is the last file: a file behind it is a
    // user's, and the store deletes nothing but its last file.
    if (RdskFileEntry *e = wud_file()) {
        uint16_t damage = 0;
        if (!rdsk_delete(e, RDSK_QUIET, &damage) || damage)
            return 0;
    }
    if (uint8_t *p = rdsk_runparms()) {
        rec_put_u32(p + RUNPARMS_AREA_COUNT, 0);
        rec_put_u32(p + RUNPARMS_RUN_TIME, 0);
        rec_put_u32(p + RUNPARMS_ERROR_COUNT, 0);
        memset(p + RUNPARMS_DESCRIPTION, 0, RUNPARMS_DESCRIPTION_LEN);
    }
    if (uint8_t *c = pcm_config_data()) {
        for (uint32_t at : {PCMCIA_FILE_COUNT, PCMCIA_SEQUENCE, PCMCIA_WORD36, PCMCIA_WORD44, PCMCIA_BYTE_TOTAL,
                            PCMCIA_COPY_DAMAGED, PCMCIA_LAST_CHECKED_RUN, PCMCIA_END_RUN_ERRORS})
            set_cfg(c, at, 0);
        set_cfg(c, PCMCIA_RUN_DATA_CLOSED, 1);
        set_cfg(c, PCMCIA_COPY_REMOVABLE, 1);
    }
    if (sys_server())
        sys_open_yub_output();
    return 1;
}

void boot_check_card(void)
{
    StorageInfo info;
    if (sys_get_storage_info(&info) && strcmp(info.fs_kind, "RAMDISK") == 0)
        return;
    if (sys_count_card_files(0) > 0)
        return;
    uint8_t *rq = rdsk_runreq();
    uint8_t *p = rdsk_runparms();
    if (!rq || !p || !rec_get_u32(rq + RUNREQ_INITIALISE))
        return;
    const std::string data = "\\data\\" + rdsk_runparms_text(RUNPARMS_DATA_NAME, RUNPARMS_DATA_NAME_LEN) + ".wud";
    if (!rdsk_find_file(data.c_str(), RDSK_QUIET, nullptr) || !pcm_storage_enabled())
        return;
    rec_put_u32(rq + RUNREQ_END_RUN, 0);
    if (Test_reinitialize()) {
        sys_log("\n**BOOT_TEST_ReInit Success", 1);
        const uint16_t remote = rec_get_u16(p + RUNPARMS_REMOTE_MODE);
        const uint16_t suspended = rec_get_u16(p + RUNPARMS_REMOTE_SUSPENDED);
        if (remote == 0 || (suspended && rec_get_u32(p + RUNPARMS_SYNC_MODE) != SYNC_SLAVE))
            rec_put_u32(rq + RUNREQ_RUN, 1);
    } else {
        sys_log("\n**BOOT_TEST_ReInit Failure", 1);
        rec_put_u32(rq + RUNREQ_RUN, 0);
        rec_put_u32(rq + RUNREQ_INITIALISE, 0);
    }
}

// ---- speed test ----

void pcm_test_setup(int mode, uint32_t block_kb, uint32_t blocks, uint32_t pattern)
{
    if (g_test.file) {
        fclose(g_test.file);
        g_test.file = nullptr;
    }
    g_test.mode = mode;
    g_test.block_kb = block_kb;
    g_test.blocks = blocks;
    g_test.pattern = pattern;
    g_test.error = 0;
    g_test.stop = 0;
    g_test.verify_errors = 0;
    g_test.started = 0;
    // Every test counts its own blocks: a read test that went on from the write test's
    // count would end after its first block.
    g_test.done = 0;
    g_test.ticks = 0;
    if (mode < PCM_TEST_WRITE || mode > PCM_TEST_VERIFY || block_kb == 0 || block_kb > kMaxBlockKb) {
        // Nothing a test could run with: it ends at its first step with this error.
        g_test.error = EINVAL;
    }
    sys_set_flags(SYS_STATUS_FLAGS, STAT_CardSpeedTest);
}

void pcm_test_step(void)
{
    if (!status(STAT_CardSpeedTest))
        return;
    bool go_on;
    if (g_test.error || g_test.stop)
        go_on = false;
    else if (!g_test.started)
        go_on = test_begin() && g_test.blocks > 0;
    else
        go_on = test_block();
    if (!go_on)
        pcm_test_end();
}

void pcm_test_results(PcmTestResults *out)
{
    if (!out)
        return;
    out->started = g_test.started;
    out->error = g_test.error;
    out->blocks_done = g_test.done;
    out->ticks = g_test.ticks;
    out->verify_errors = g_test.verify_errors;
}

void pcm_test_request_stop(void) { g_test.stop = 1; }

void pcm_test_end(void)
{
    sys_clear_flags(SYS_STATUS_FLAGS, STAT_CardSpeedTest);
    if (g_test.file) {
        fclose(g_test.file);
        g_test.file = nullptr;
    }
    // A write test that went through keeps its buffers for the read test after it.
    if (!(g_test.mode == PCM_TEST_WRITE && g_test.started && !g_test.error && !g_test.stop))
        free_test_buffers();
}

}  // extern "C"
