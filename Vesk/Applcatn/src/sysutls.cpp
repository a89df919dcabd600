// System utilities: the master sample clock and its control word, the non-volatile
// settings, the system clock, the indicators, the storage card and the board slots.
#include "applcatn/sysdev.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "applcatn/rdsk.h"
#include "applcatn/sysflags.h"
#include "applcatn/wud.h"
#include "applcatn/sysrec.h"
#include "vbus/sv_legacy.h"
#include "vesk/bdev.h"
#include "vesk/root.h"
#include "vesk/e_file.h"
#include "vesk/e_report.h"

extern char **environ;

// Table of board slots, searched by name in sys_find_slot and indexed from 0 to SYS_SLOT_COUNT - 1
// by the slot functions below.
BoardSlot Sys_SlotArray[SYS_SLOT_COUNT];
// Set to 1 by control code 4 and to 0 by code 5 in sys_set_control; no other code here changes it.
int sys_control_bit2 = 1;

namespace {

// Copy of the word last written to the control register: sys_set_control edits this copy and
// writes the whole word out, and sys_control_word returns it without reading the register.
std::atomic<uint16_t> g_control{0};
// The same values sys_read_nvram puts into a rebuilt record; sys_apply_nvram replaces them,
// filling entries 1 and 2 both from the second stored value.
uint32_t g_nv[3] = {30000, 61440, 61440};

// Under the simulator the host's clock is not ours to set: the device's time is kept as
// an offset from it.
std::atomic<long long> g_clock_offset{0};

// Passed through e_path before every use, as are the other absolute paths in this file.
const char kNvFile[] = "/Vesk/nvfram.fil";
const char kCardDir[] = "/hd/Vesk/";

// ---- small file helpers ----

uint32_t u32_at(const uint8_t *b, size_t at) { return rec_get_u32(b + at); }
// Both helpers read a field at a byte offset inside a settings record through the rec_get helpers.
uint16_t u16_at(const uint8_t *b, size_t at) { return rec_get_u16(b + at); }

// ---- indicators ----

struct Led {
    // on and off are stored only for blink mode; other modes leave whatever an earlier blink set,
    // and those values still take part in the comparison.
    int mode, on, off;
    bool operator==(const Led &o) const { return mode == o.mode && on == o.on && off == o.off; }
};
// Guards both g_leds and g_leds_written, so a change and a file write never interleave.
std::mutex g_led_mutex;
Led g_leds[3] = {};
// Nothing written yet: the first write always happens.
Led g_leds_written[3] = {{-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}};
// Indexed by indicator number and by mode; sys_set_led accepts only 0 to 2 for both, which keeps
// these lookups in range.
const char *const kLedNames[3] = {"GREEN", "YELLOW", "RED"};
const char *const kLedModes[3] = {"OFF", "ON", "BLINK"};

} // namespace

extern "C" {

// ---- control word and registers ----

uint16_t sys_control_word(void)
{
    return g_control.load();
}

void sys_set_control(int code)
{
    // Twelve codes cover six bits, two codes per bit; anything else is reported and leaves the
    // word unchanged.
    if (code < 0 || code > 11) {
        sys_logf(0, "sys_set_control: bad code %d", code);
        e_report(130, SYS_SOURCE, ERR_BadRequest);
        return;
    }
    static const uint16_t kBits[6] = {SYS_CTL_BINARY, SYS_CTL_EXTERNAL, SYS_CTL_RUN,
                                      SYS_CTL_DRIVE,  SYS_CTL_GATE,     SYS_CTL_BIT5};
    // Codes come in pairs per bit; which of the pair sets the bit differs.
    static const bool kSets[12] = {true, false, false, true, true, false, false, true, false, true, false, true};
    // Example: code 5 selects kBits[2], SYS_CTL_RUN, and kSets[5] is false, so the bit is cleared;
    // code 4 selects the same bit and sets it.
    const uint16_t bit = kBits[code / 2];
    uint16_t word = g_control.load();
    word = kSets[code] ? static_cast<uint16_t>(word | bit) : static_cast<uint16_t>(word & ~bit);
    g_control.store(word);
    // Codes 0 and 1 also load the clock divider, and codes 4 and 5 mirror the run bit into
    // sys_control_bit2; these side effects come before the control register is written.
    if (code == 0)
        e_reg_write16(SYS_REG_CLOCK_DIVIDER, 11);
    else if (code == 1)
        e_reg_write16(SYS_REG_CLOCK_DIVIDER, 9);
    else if (code == 4)
        sys_control_bit2 = 1;
    else if (code == 5)
        sys_control_bit2 = 0;
    // The whole cached word is written, so bits set by earlier codes are written again each time.
    e_reg_write16(SYS_REG_CONTROL, word);
}

// The tick register is 16 bits and wraps; unsigned subtraction keeps the difference right across
// one wrap: last 65530 and now 4 give 10. More than 65535 ticks between calls cannot be told
// apart.
uint16_t sys_msr_ticks(uint16_t *last)
{
    // Without a place to keep the previous reading no difference can be taken, so 0 is returned
    // after the report.
    if (!last) {
        e_report(150, SYS_SOURCE, ERR_BadRequest);
        return 0;
    }
    const uint16_t now = e_reg_read16(SYS_REG_TICKS);
    const uint16_t ticks = static_cast<uint16_t>(now - *last);
    *last = now;
    return ticks;
}

void sys_write_hw_register(uint32_t offset, uint16_t value)
{
    // The register is written with one less than the value passed.
    e_reg_write16(offset, static_cast<uint16_t>(value - 1));
}

void sys_board_address_hook(long address, long)
{
    // Only reports: an address outside 0 to 7 is neither refused nor changed, and the second
    // argument is unused.
    if (address < 0 || address > 7) {
        sys_logf(0, "sys_board_address_hook: bad board address %ld", address);
        e_report(170, SYS_SOURCE, ERR_BadRequest);
    }
}

uint32_t sys_clocks_before_zero(void)
{
    // The count depends only on the OPT_Clock8192 option flag, as does the cycle budget below.
    return sys_test_flags(SYS_OPTIONS, OPT_Clock8192) ? 10240 : 10000;
}

uint32_t sys_llb_cycle_budget(void)
{
    return sys_test_flags(SYS_OPTIONS, OPT_Clock8192) ? 122880 : 100000;
}

// ---- non-volatile settings ----

int sys_store_nvram(const NvRamSettings *record, int *error)
{
    // The file is written only when a record is given, and the replace's return alone decides
    // success.
    const bool stored = record && e_replace_file(e_path(kNvFile).c_str(), record->bytes, NVRAM_SIZE, 0644) == 0;
    if (error)
        *error = stored ? 0 : record ? errno : EINVAL;
    return stored ? 1 : 0;
}

int sys_apply_nvram(const NvRamSettings *record, int stored, int error)
{
    if (!record) {
        e_report(200, SYS_SOURCE, ERR_BadRequest);
        return 0;
    }
    // The values in memory follow the record even when it was not stored, so a failed write still
    // changes what sys_nv_value returns.
    g_nv[0] = u32_at(record->bytes, NVRAM_VALUE1);
    g_nv[1] = g_nv[2] = u32_at(record->bytes, NVRAM_VALUE2);
    // Only the store outcome decides the result; the record's contents are not checked here.
    if (!stored) {
        sys_logf(1, "Cannot write %s: %s", kNvFile, strerror(error));
        e_report(210, SYS_SOURCE, ERR_Internal);
        return 0;
    }
    return 1;
}

int sys_write_nvram(const NvRamSettings *record)
{
    int error = 0;
    // A null record skips the store and is then reported by sys_apply_nvram.
    const int stored = record ? sys_store_nvram(record, &error) : 0;
    return sys_apply_nvram(record, stored, error);
}

int sys_read_nvram(NvRamSettings *record)
{
    if (!record) {
        e_report(220, SYS_SOURCE, ERR_BadRequest);
        return 0;
    }
    uint8_t *b = record->bytes;
    // The whole record is cleared first, so a shorter, older file leaves the tail zero.
    memset(b, 0, NVRAM_SIZE);
    size_t size = 0;
    bool bad = true;
    // Replaced only by e_replace_file: a link found in its place is not ours to follow.
    const int fd = open(e_path(kNvFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        struct stat st;
        // Only the two known sizes are read; any other size, a failed open, including a link in
        // the file's place, or a short read counts as bad.
        if (fstat(fd, &st) == 0 && (st.st_size == NVRAM_OLD_SIZE || st.st_size == NVRAM_SIZE)) {
            size = static_cast<size_t>(st.st_size);
            bad = pread(fd, b, size, 0) != static_cast<ssize_t>(size);
        }
        close(fd);
    }
    // Each flag and option field must be 0 or 1; the fourth option is checked only in a full-size
    // file, since an older file does not hold it.
    if (!bad)
        bad = b[NVRAM_CLOCK_8192] > 1 || b[NVRAM_FLAG13] > 1 || u16_at(b, NVRAM_OPTION10) > 1 ||
              u16_at(b, NVRAM_OPTION20) > 1 || (size == NVRAM_SIZE && u16_at(b, NVRAM_OPTION40) > 1);
    // A bad file is rebuilt from defaults and written back; the return of 1 tells the caller
    // defaults are in use, and ERR_BadNVRAM stays raised.
    if (bad) {
        sys_set_flags(SYS_ERROR_FLAGS, ERR_BadNVRAM);
        memset(b, 0, NVRAM_SIZE);
        rec_put_u16(b + NVRAM_OUTPUTS, 992);
        rec_put_u32(b + NVRAM_VALUE1, 30000);
        rec_put_u32(b + NVRAM_VALUE2, 61440);
        // Writing also loads g_nv from the default record through sys_apply_nvram.
        sys_write_nvram(record);
        return 1;
    }
    // An older file keeps its options but gets the new option cleared, default values and a zero
    // tail, and is written back at the full size; it is not counted as bad.
    if (size == NVRAM_OLD_SIZE) {
        rec_put_u16(b + NVRAM_OPTION40, 0);
        rec_put_u32(b + NVRAM_VALUE1, 30000);
        rec_put_u32(b + NVRAM_VALUE2, 61440);
        memset(b + NVRAM_DESKTOP_TAIL, 0, NVRAM_SIZE - NVRAM_DESKTOP_TAIL);
        sys_write_nvram(record);
        return 0;
    }
    // Out-of-range values are replaced in the record only and the file is left as it was. Example:
    // a stored first value of 5000 is below 10000 and becomes 30000.
    const uint32_t v1 = u32_at(b, NVRAM_VALUE1), v2 = u32_at(b, NVRAM_VALUE2);
    if (v1 < 10000 || v1 > 50000)
        rec_put_u32(b + NVRAM_VALUE1, 30000);
    if (v2 < 2048 || v2 > 61440)
        rec_put_u32(b + NVRAM_VALUE2, 61440);
    return 0;
}

uint32_t sys_nv_value(int i)
{
    // Any index outside 0 to 2 gives 0.
    return i >= 0 && i < 3 ? g_nv[i] : 0;
}

// ---- system clock ----

void sys_clock_pack(const ClockRecord *r, uint8_t out[CLOCK_RECORD_SIZE])
{
    // Bytes 0 to 5 hold one field each, year and yday are 16-bit fields at 6 and 8, and isdst is
    // byte 10; sys_clock_unpack reads the same offsets.
    out[0] = r->second;
    out[1] = r->minute;
    out[2] = r->hour;
    out[3] = r->mday;
    out[4] = r->month;
    out[5] = r->wday;
    rec_put_u16(out + 6, r->year);
    rec_put_u16(out + 8, r->yday);
    out[10] = r->isdst;
}

void sys_clock_unpack(const uint8_t in[CLOCK_RECORD_SIZE], ClockRecord *r)
{
    r->second = in[0];
    r->minute = in[1];
    r->hour = in[2];
    r->mday = in[3];
    r->month = in[4];
    r->wday = in[5];
    r->year = rec_get_u16(in + 6);
    r->yday = rec_get_u16(in + 8);
    r->isdst = in[10];
}

void sys_get_clock(ClockRecord *r)
{
    if (!r)
        return;
    // The offset is only changed by sys_set_clock under the simulator; the time is always read as
    // UTC.
    const time_t now = static_cast<time_t>(static_cast<long long>(time(nullptr)) + g_clock_offset.load());
    struct tm tm;
    // gmtime_r keeps the struct tm conventions, copied as they are: month from 0, year since 1900,
    // and isdst 0 for UTC.
    gmtime_r(&now, &tm);
    r->second = static_cast<uint8_t>(tm.tm_sec);
    r->minute = static_cast<uint8_t>(tm.tm_min);
    r->hour = static_cast<uint8_t>(tm.tm_hour);
    r->mday = static_cast<uint8_t>(tm.tm_mday);
    r->month = static_cast<uint8_t>(tm.tm_mon);
    r->wday = static_cast<uint8_t>(tm.tm_wday);
    r->year = static_cast<uint16_t>(tm.tm_year);
    r->yday = static_cast<uint16_t>(tm.tm_yday);
    r->isdst = static_cast<uint8_t>(tm.tm_isdst > 0);
}

// Only yday and year place the date; month, mday and wday are not used.
int sys_set_clock(const ClockRecord *r)
{
    // The record comes from the desktop: out-of-range fields are refused, not folded.
    if (!r || r->second > 60 || r->minute > 59 || r->hour > 23 || r->yday > 365 || r->year < 70)
        return 0;
    // Seconds since 1970 from a year counted from 1900: whole years of 365 days plus leap days.
    // Example, year 101: (101 - 69) / 4 = 8, minus 100 / 100 = 1, plus 400 / 400 = 1, gives the 8
    // leap years from 1972 to 2000.
    const long long y = r->year;
    const long long t = r->second + r->minute * 60LL + r->hour * 3600LL + r->yday * 86400LL + (y - 70) * 31536000LL +
                        ((y - 69) / 4) * 86400LL - ((y - 1) / 100) * 86400LL + ((y + 299) / 400) * 86400LL;
    // On hardware the system clock itself is set; under the simulator only the offset from the
    // host clock changes, and sys_get_clock adds it back.
    if (e_dev_hardware()) {
        const struct timespec ts = {static_cast<time_t>(t), 0};
        if (clock_settime(CLOCK_REALTIME, &ts) != 0) {
            sys_logf(1, "Cannot set the system time: %s", strerror(errno));
            return 0;
        }
    } else {
        g_clock_offset.store(t - static_cast<long long>(time(nullptr)));
    }
    // hwclock runs in both cases, after the time has changed, to copy the system time into the
    // hardware clock as UTC.
    const std::string prog = e_path("/sbin/hwclock");
    char arg0[] = "/sbin/hwclock", arg1[] = "--systohc", arg2[] = "--utc";
    char *argv[] = {arg0, arg1, arg2, nullptr};
    pid_t pid;
    if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, environ) != 0) {
        sys_logf(1, "Cannot run /sbin/hwclock");
        return 0;
    }
    int status = 0;
    // The wait is repeated when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Success needs hwclock to exit normally with status 0; a failure does not undo the time
    // already set.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- indicators ----

void sys_set_led(int indicator, int mode, int on_time, int off_time)
{
    // Out-of-range requests are ignored without a report.
    if (indicator < 0 || indicator > 2 || mode < 0 || mode > 2)
        return;
    std::lock_guard lk(g_led_mutex);
    g_leds[indicator].mode = mode;
    if (mode == SYS_LED_BLINK) {
        g_leds[indicator].on = on_time;
        g_leds[indicator].off = off_time;
    }
}

// The file is rewritten and the power daemon signalled only when some indicator differs from what
// was last written.
void sys_write_led_file(void)
{
    std::lock_guard lk(g_led_mutex);
    bool same = true;
    for (int i = 0; i < 3; ++i)
        same = same && g_leds[i] == g_leds_written[i];
    if (same)
        return;
    // One MODE line per indicator, with ON_TIME and OFF_TIME lines only for a blinking one, e.g.
    // GREEN_LED_MODE=BLINK followed by GREEN_LED_ON_TIME and GREEN_LED_OFF_TIME.
    std::string text;
    char line[64];
    for (int i = 0; i < 3; ++i) {
        snprintf(line, sizeof line, "%s_LED_MODE=%s\n", kLedNames[i], kLedModes[g_leds[i].mode]);
        text += line;
        if (g_leds[i].mode == SYS_LED_BLINK) {
            snprintf(line, sizeof line, "%s_LED_ON_TIME=%d\n", kLedNames[i], g_leds[i].on);
            text += line;
            snprintf(line, sizeof line, "%s_LED_OFF_TIME=%d\n", kLedNames[i], g_leds[i].off);
            text += line;
        }
    }
    // On failure nothing is signalled and the written copy stays old, so the next call tries
    // again.
    if (e_replace_file_unsynced(e_path("/var/state/leds").c_str(), text.data(), text.size(), 0644) != 0)
        return;
    // The process named in the pid file gets SIGUSR1 only once the new file is in place.
    sys_signal_pid_file(SYS_POWERD_PID_FILE, SIGUSR1);
    for (int i = 0; i < 3; ++i)
        g_leds_written[i] = g_leds[i];
}

// Sets one indicator and writes at once; callers changing several can call sys_set_led for each
// and then write once.
void sys_led(int indicator, int mode, int on_time, int off_time)
{
    sys_set_led(indicator, mode, on_time, off_time);
    sys_write_led_file();
}

// ---- storage card ----

char *sys_mount_type(const char *mount_point)
{
    if (!mount_point)
        return nullptr;
    // Returns a strdup copy the caller must free, or null when the mount point is absent or the
    // table cannot be read.
    FILE *f = fopen(e_path("/proc/mounts").c_str(), "re");
    if (!f)
        return nullptr;
    char line[512], mp[128], type[64];
    char *found = nullptr;
    // Each line is device, mount point and type; the device is skipped, and a mount point longer
    // than 127 characters cannot match.
    while (!found && fgets(line, sizeof line, f))
        if (sscanf(line, "%*s %127s %63s", mp, type) == 2 && strcmp(mp, mount_point) == 0)
            found = strdup(type);
    fclose(f);
    return found;
}

int sys_read_card_identity(char *out, size_t size)
{
    // The output is emptied first so it reads as empty when no product line is found.
    if (out && size)
        out[0] = '\0';
    FILE *f = fopen(e_path("/var/state/hd_ident").c_str(), "re");
    if (!f)
        return 0;
    // A product line yields its first quoted string, plus a second quoted string when present,
    // joined by a space: product info: "ABC" "1.2" gives ABC 1.2. A later product line overwrites
    // an earlier one.
    static const char kProduct[] = "  product info: \"";
    static const char kFunction[] = "  function: ";
    long function = -1;
    char line[128]; // lines of at most 127 characters
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, kProduct, sizeof kProduct - 1) == 0) {
            const char *p1 = line + sizeof kProduct - 1;
            const char *e1 = strchr(p1, '"');
            if (!e1 || !out || !size)
                continue;
            std::string text(p1, static_cast<size_t>(e1 - p1));
            if (const char *p2 = strchr(e1 + 1, '"')) {
                ++p2;
                const char *e2 = strchr(p2, '"');
                text += ' ';
                // An unclosed second string runs to the end of the line.
                text.append(p2, e2 ? static_cast<size_t>(e2 - p2) : strcspn(p2, "\r\n"));
            }
            snprintf(out, size, "%s", text.c_str());
        } else if (strncmp(line, kFunction, sizeof kFunction - 1) == 0) {
            function = strtol(line + sizeof kFunction - 1, nullptr, 10);
        }
    }
    fclose(f);
    // True only when a function line gave 4; without one, function stays -1.
    return function == 4;
}

int sys_get_storage_info(StorageInfo *info)
{
    if (!info)
        return 0;
    // The fields start as n/a and keep it when /hd is not mounted or the table cannot be read.
    snprintf(info->product, sizeof info->product, "n/a");
    snprintf(info->second, sizeof info->second, "n/a");
    snprintf(info->fs_kind, sizeof info->fs_kind, "n/a");
    FILE *f = fopen(e_path("/proc/mounts").c_str(), "re");
    if (!f)
        return 0;
    bool mounted = false;
    char line[512];
    // /hd counts as mounted when any mount table line holds " /hd " as a field.
    while (!mounted && fgets(line, sizeof line, f))
        mounted = strstr(line, " /hd ") != nullptr;
    fclose(f);
    if (!mounted)
        return 0;
    char scratch[128];
    // The identity test's result becomes this function's result once /hd is mounted.
    const int result = sys_read_card_identity(scratch, sizeof scratch);
    size_t n = 0;
    // Double quotes are dropped and the text is cut to fit the product field.
    for (const char *p = scratch; *p && n < sizeof info->product - 1; ++p)
        if (*p != '"')
            info->product[n++] = *p;
    info->product[n] = '\0';
    snprintf(info->second, sizeof info->second, "None");
    char *type = sys_mount_type("/hd");
    const char *kind = "?";
    // Known types get a display name; any other type is shown as it is, and "?" when the lookup
    // fails.
    if (type) {
        if (strcmp(type, "vfat") == 0)
            kind = "DOS VFAT";
        else if (strcmp(type, "ext2") == 0)
            kind = "LINUX EXT2";
        else if (strcmp(type, "tmpfs") == 0 || strcmp(type, "ramfs") == 0)
            kind = "RAMDISK";
        else
            kind = type;
    }
    snprintf(info->fs_kind, sizeof info->fs_kind, "%s", kind);
    free(type);
    return result;
}

void sys_clear_card_files(void)
{
    const std::string dir = e_path(kCardDir);
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    // Every entry but . and .. is unlinked; unlinkat with flags 0 does not remove directories, so
    // subdirectories stay, and failures are ignored.
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            unlinkat(dirfd(d), e->d_name, 0);
    closedir(d);
}

// With all set to 0 it stops at the first entry, giving 0 or 1 as a test for any file. Names
// starting with a dot are not counted, unlike in sys_clear_card_files.
uint32_t sys_count_card_files(int all)
{
    DIR *d = opendir(e_path(kCardDir).c_str());
    if (!d)
        return 0;
    uint32_t n = 0;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        ++n;
        if (!all)
            break;
    }
    closedir(d);
    return n;
}

// sizes, when given, must hold count entries; each gets the file's size or 0. The return counts
// files found, and *total sums their sizes in 32 bits.
uint32_t sys_card_file_sizes(uint32_t first, uint32_t count, uint32_t *total, uint32_t *sizes)
{
    uint32_t found = 0, sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        char path[4096];
        struct stat st;
        uint32_t size = 0;
        // lstat does not follow links, so a link or any non-regular file counts as missing with
        // size 0.
        if (wud_card_path(first + i, path, sizeof path) >= 0 && lstat(path, &st) == 0 && S_ISREG(st.st_mode)) {
            // Sizes that do not fit in 32 bits are clamped to 0xFFFFFFFF.
            size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
            ++found;
            sum += size;
        }
        if (sizes)
            sizes[i] = size;
    }
    if (total)
        *total = sum;
    return found;
}

int sys_restore_test_files(void)
{
    // Only into a RAM disk that holds nothing but its system records.
    RdskFileEntry *last = rdsk_last_file(RDSK_QUIET, nullptr);
    // A last file that is the root, or one whose name starts with \system, is taken as a disk
    // holding only system records.
    if (!last)
        return 0;
    if (rdsk_entry_offset(last) != RDSK_ROOT) {
        const char *name = rdsk_vote_name(last, RDSK_QUIET, nullptr);
        if (!name || strncmp(name, "\\system", 7) != 0)
            return 0;
    }
    // Each file in the card's testcmd directory becomes one RAM disk file.
    DIR *d = opendir(e_path("/hd/testcmd/").c_str());
    if (!d)
        return 0;
    int ok = 1;
    while (ok) {
        const struct dirent *e = readdir(d);
        if (!e)
            break;
        if (e->d_name[0] == '.')
            continue;
        // The name gets a leading backslash and its first underscore becomes a backslash:
        // setup_a.qem becomes \setup\a.qem.
        std::string name = std::string("\\") + e->d_name;
        const size_t us = name.find('_');
        if (us != std::string::npos)
            name[us] = '\\';
        // ok stays 0 until this file is fully copied, so any break below returns 0; files already
        // created remain.
        ok = 0;
        if (name.size() > RDSK_NAME_MAX)
            break;
        // Plain files of the card only: a link placed there is not followed.
        const int fd = openat(dirfd(d), e->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            break;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 0xFFFFFFFF ||
            !rdsk_create(name.c_str())) {
            close(fd);
            break;
        }
        const uint32_t size = static_cast<uint32_t>(st.st_size);
        // An empty file gets no space; done and size are both 0, so it still counts as copied.
        auto *dst = static_cast<uint8_t *>(size ? rdsk_extend(size) : nullptr);
        uint32_t done = 0;
        while (dst && done < size) {
            // Reads in pieces of at most 2048 bytes; an interrupted read is retried, and an early
            // end leaves done short of size.
            const size_t piece = size - done < 2048 ? size - done : 2048;
            const ssize_t n = read(fd, dst + done, piece);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<uint32_t>(n);
        }
        close(fd);
        ok = done == size ? 1 : 0;
    }
    closedir(d);
    // 1 when every file was copied, including when the directory holds none.
    return ok;
}

// ---- engineering change records and board slots ----

int sys_ecn_logged(const uint8_t *record, size_t length, uint32_t ecn)
{
    static const char kTag[] = "Kelto_ECNRecord";
    // Layout: a 15-byte tag at 0, the entry count at 24, and 8-byte entries from 28 with the
    // number in their first four bytes.
    if (!record || length < 28 || memcmp(record, kTag, 15) != 0)
        return 0;
    // The count comes from a board memory: only entries inside the record are read.
    const uint64_t count = rec_get_u32(record + 24);
    // Example: a length of 44 leaves room for 2 entries, so a count of 1000 still reads only 2.
    const uint64_t room = (length - 28) / 8;
    for (uint64_t i = 0; i < count && i < room; ++i)
        if (rec_get_u32(record + 28 + 8 * i) == ecn)
            return 1;
    return 0;
}

int sys_find_slot(const char *name, int *index)
{
    if (!name || !*name)
        return 0;
    for (int i = 0; i < SYS_SLOT_COUNT; ++i) {
        // A name of SYS_SLOT_NAME_LEN bytes or more never matches; the first matching slot wins.
        if (strncmp(Sys_SlotArray[i].name, name, SYS_SLOT_NAME_LEN) == 0 && strlen(name) < SYS_SLOT_NAME_LEN) {
            if (index)
                *index = i;
            return 1;
        }
    }
    return 0;
}

uint8_t *sys_slot_settings(int index)
{
    return sys_slot_settings_sized(index, nullptr);
}

uint8_t *sys_slot_settings_sized(int index, uint32_t *size)
{
    // *size stays 0 whenever a step fails.
    if (size)
        *size = 0;
    if (index < 0 || index >= SYS_SLOT_COUNT) {
        e_report(480, SYS_SOURCE, ERR_BadRequest);
        return nullptr;
    }
    const BoardSlot &s = Sys_SlotArray[index];
    if (!s.name[0])
        return nullptr;
    char file[RDSK_NAME_LEN];
    // The settings file is \system\. followed by the slot name.
    snprintf(file, sizeof file, "\\system\\.%.*s", SYS_SLOT_NAME_LEN - 1, s.name);
    uint16_t damage = 0;
    RdskFileEntry *e = rdsk_find_file(file, RDSK_QUIET, &damage);
    if (!e)
        return nullptr;
    // A damaged size entry gives size 0 while the data pointer is still returned.
    if (size) {
        damage = 0;
        const uint32_t n = rdsk_file_size(e, RDSK_QUIET, &damage);
        *size = damage ? 0 : n;
    }
    return rdsk_file_data(e);
}

int sys_name_has_prefix(const char *prefix, const char *text)
{
    // An empty prefix matches any text; a null argument gives 0.
    return prefix && text && strncmp(text, prefix, strlen(prefix)) == 0;
}

int sys_slot_device_start(int index)
{
    // A bad index returns -1 after a report; otherwise the legacy server's result is passed on.
    if (index < 0 || index >= SYS_SLOT_COUNT) {
        e_report(500, SYS_SOURCE, ERR_BadRequest);
        return -1;
    }
    return e_sv_legacy_device_start(sys_server(), Sys_SlotArray[index].client);
}

int sys_slot_device_stop(int index)
{
    // Same rule as sys_slot_device_start: -1 for a bad index, else the server's result.
    if (index < 0 || index >= SYS_SLOT_COUNT) {
        e_report(510, SYS_SOURCE, ERR_BadRequest);
        return -1;
    }
    return e_sv_legacy_device_stop(sys_server(), Sys_SlotArray[index].client);
}

} // extern "C"
