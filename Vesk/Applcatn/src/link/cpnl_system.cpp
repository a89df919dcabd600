// ControlPanel commands on the device as a whole: restart, format and file clearing ('!'),
// run parameters and run request ('P', 'R', 'p', 't'), non-volatile settings ('N'), the
// measurement clock ('O'), the processor board outputs ('d'), raw RAM-disk access ('M'),
// data check parameters ('D') and resource file lists ('q').
//
// Requests are read whole before anything is stored; the server lock is held around each
// touch of the RAM disk and released before any reply is written.
#include <dirent.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "applcatn/cpnl.h"
#include "applcatn/expmod.h"
#include "applcatn/mpb_e10.h"
#include "applcatn/pcmcia.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/sysutls.h"
#include "applcatn/test_run.h"
#include "applcatn/wud.h"
#include "applcatn/wud_view.h"
#include "vesk/root.h"

namespace {

void (*g_shutdown)(void) = sys_emergency_shutdown;

uint16_t alive(LinkConnection *c) { return static_cast<uint16_t>(link_connected(c)); }
uint16_t ack(LinkConnection *c, uint8_t value = 0)
{
    link_write_u8(c, value);
    return alive(c);
}
uint16_t refuse_request(LinkConnection *c, char letter, unsigned request, unsigned long line)
{
    return static_cast<uint16_t>(
        link_refuse(c, CPNL_SOURCE, line, "ControlPanel: '%c' request %u refused", letter, request));
}

// The seven words of RunParms that the device keeps (store offsets and sizes).
constexpr uint32_t kKeptAt = RUNPARMS_LAST_RTD;
constexpr uint32_t kKeptBytes = 7 * 4;
// Room of the run description text in the data set, its NUL excluded.
constexpr size_t kDescriptionMax = 2047;

// Appends "<run>.<description>\r\n" to the data set's run description text.
void append_description(uint8_t *rp)
{
    const uint32_t at = rec_get_u32(rp + RUNPARMS_DESC_OFFSET);
    if (at == 0 || rec_get_u32(rp + RUNPARMS_PREVIEW) != 0)
        return;
    uint8_t *base = rdsk_base();
    if (!base || static_cast<uint64_t>(at) + kDescriptionMax + 1 > rdsk_device_size())
        return;
    char *text = reinterpret_cast<char *>(base + at);
    const size_t have = strnlen(text, kDescriptionMax + 1);
    if (have > kDescriptionMax)
        return;
    char description[RUNPARMS_DESCRIPTION_LEN + 1];
    memcpy(description, rp + RUNPARMS_DESCRIPTION, RUNPARMS_DESCRIPTION_LEN);
    description[RUNPARMS_DESCRIPTION_LEN] = '\0';
    char line[RUNPARMS_DESCRIPTION_LEN + 16];
    const int n = snprintf(line, sizeof line, "%d.%s\r\n", static_cast<int>(rec_get_u16(rp + RUNPARMS_RUN_NUMBER)),
                           description);
    if (n < 0 || have + static_cast<size_t>(n) > kDescriptionMax)
        return;
    memcpy(text + have, line, static_cast<size_t>(n) + 1);
    rec_put_u32(rp + RUNPARMS_DESC_LENGTH, static_cast<uint32_t>(have + static_cast<size_t>(n)));
}

struct DataCheck {
    uint8_t name[32];
    uint32_t words[4];
};

// The flag bit of a ChannelDataHeader that says its minimum and maximum are kept.
constexpr uint8_t kMinMaxKept = 1;

// The time history channels of a run whose full scale and kept extremes say something,
// from every channel area of the set, also those a trim left on the card alone; as many as
// the image shows when that card is away, the newest runs behind the head among them.
std::vector<DataCheck> data_checks(uint16_t run)
{
    std::vector<DataCheck> out;
    if (!wud_base())
        return out;
    WudView v;
    wud_view_of_set(&v, false);
    wud_view_walk_chain(v, WUD_CHAIN_CHANNELS, [&](uint32_t at) {
        uint16_t area_run = 0, type = 0;
        if (!v.in(at, WUD_CA_SIZE) || !v.u16(at + WUD_CA_RUN, &area_run) || !v.u16(at + WUD_AH_TYPE, &type))
            return false;
        if (area_run != run ||
            !(type == WUD_TYPE_TIMHIS || type == 101 || type == WUD_TYPE_TIMHIS_PCM))
            return true;
        uint32_t header = 0;
        if (!v.vote(at + WUD_CA_PTRS + 4 * WUD_CPTR_HEADER, WUD_CA_PTR_COPY, &header))
            return false;
        uint8_t rec[CDH_FSMIN + 4];
        if (!header || !v.read(static_cast<uint64_t>(header) + WUD_AREA_HDR, rec, sizeof rec))
            return true;
        float fsmax, fsmin;
        memcpy(&fsmax, rec + CDH_FSMAX, 4);
        memcpy(&fsmin, rec + CDH_FSMIN, 4);
        const bool differ = isnan(fsmax) || isnan(fsmin) || fsmax != fsmin;
        if (differ && (rec[CDH_FLAGS] & kMinMaxKept)) {
            DataCheck d;
            if (!v.read(at + WUD_CA_NAME, d.name, sizeof d.name))
                return false;
            d.words[0] = rec_get_u32(rec + CDH_FSMIN);
            d.words[1] = rec_get_u32(rec + CDH_FSMAX);
            d.words[2] = rec_get_u32(rec + CDH_MIN);
            d.words[3] = rec_get_u32(rec + CDH_MAX);
            out.push_back(d);
        }
        return true;
    });
    return out;
}

constexpr const char *kResourceDirs[] = {
    "/usr/setup/databases/VBus", "/usr/setup/databases/CATP", "/usr/setup/databases/CATE",
    "/usr/setup/databases/MPBSer", "/usr/setup/databases/GPS",
};

// The ".txt" files one level below dir (a device path), in directory order.
std::vector<std::string> resource_files(const char *dir)
{
    std::vector<std::string> out;
    const std::string host = e_path(dir);
    DIR *top = opendir(host.c_str());
    if (!top)
        return out;
    while (struct dirent *d = readdir(top)) {
        if (strchr(d->d_name, '.'))
            continue;
        const std::string sub = host + "/" + d->d_name;
        struct stat st;
        if (stat(sub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        DIR *inner = opendir(sub.c_str());
        if (!inner)
            continue;
        while (struct dirent *f = readdir(inner))
            if (strstr(f->d_name, ".txt"))
                out.push_back(std::string(dir) + "/" + d->d_name + "/" + f->d_name);
        closedir(inner);
    }
    closedir(top);
    return out;
}

uint32_t file_size(const std::string &device_path)
{
    struct stat st;
    if (stat(e_path(device_path).c_str(), &st) != 0 || st.st_size < 0)
        return 0;
    return st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
}

// Board kinds of the processor board (full and lite).
constexpr uint32_t kProcessorBoard = 255, kProcessorBoardLite = 4351;

} // namespace

void cpnl_set_shutdown(void (*shutdown)(void)) { g_shutdown = shutdown ? shutdown : sys_emergency_shutdown; }


extern "C" {

uint16_t cpnl_device_command(LinkConnection *c, uint8_t)
{
    char text[CPNL_SLOT_NAME_LIMIT + 1];
    if (link_read_string(c, text, 64) < 0)
        return 0;
    if (strcmp(text, "RESET") == 0) {
        sys_log("\nCTRL_SoftReset", 0);
        g_shutdown();
        return 0;
    }
    if (strcmp(text, "FORMAT") == 0) {
        {
            LinkServerLock lock;
            if (uint8_t *lb = sys_logbook())
                rec_put_u16(lb + LOGBOOK_FORMAT_REQUEST, 1);
        }
        g_shutdown();
        return 0;
    }
    if (strcmp(text, "FILEDEL") == 0) {
        {
            LinkServerLock lock;
            rdsk_delete_user_files(RDSK_REPORT, nullptr);
        }
        return ack(c);
    }
    return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: '!' \"%.64s\" refused", text));
}

uint16_t cpnl_run_parms(LinkConnection *c, uint8_t)
{
    uint8_t request;
    if (link_read_u8(c, &request) < 0)
        return 0;
    uint8_t block[RUNPARMS_SIZE];
    if (request == 1) {
        {
            LinkServerLock lock;
            const uint8_t *rp = rdsk_runparms();
            if (rp)
                memcpy(block, rp, sizeof block);
            else
                memset(block, 0, sizeof block);
        }
        link_write(c, block, sizeof block);
        return alive(c);
    }
    if (request != 2)
        return refuse_request(c, 'P', request, __LINE__);
    if (link_read(c, block, sizeof block) < 0)
        return 0;
    {
        LinkServerLock lock;
        if (uint8_t *rp = rdsk_runparms()) {
            memcpy(block + kKeptAt, rp + kKeptAt, kKeptBytes);
            memcpy(rp, block, sizeof block);
            if (sys_test_flags(SYS_STATUS_FLAGS, STAT_TestInitialised))
                append_description(rp);
        }
    }
    return ack(c);
}

uint16_t cpnl_run_request(LinkConnection *c, uint8_t)
{
    uint8_t request;
    if (link_read_u8(c, &request) < 0)
        return 0;
    uint8_t block[RUNREQ_SIZE];
    if (request == 1) {
        {
            LinkServerLock lock;
            const uint8_t *rq = rdsk_runreq();
            if (rq)
                memcpy(block, rq, sizeof block);
            else
                memset(block, 0, sizeof block);
        }
        link_write(c, block, sizeof block);
        return alive(c);
    }
    if (request != 2)
        return refuse_request(c, 'R', request, __LINE__);
    const uint32_t state = sys_test_flags(SYS_STATUS_FLAGS, STAT_BootRecovery | STAT_RunRequestChanged | STAT_PowerDown);
    if (link_read(c, block, sizeof block) < 0)
        return 0;
    rec_put_u32(block + RUNREQ_RECOVERY, (state & STAT_BootRecovery) ? 1 : 0);
    rec_put_u32(block + RUNREQ_CHANGED, (state & STAT_RunRequestChanged) ? 1 : 0);
    rec_put_u32(block + RUNREQ_POWER_DOWN, (state & STAT_PowerDown) ? 1 : 0);
    {
        LinkServerLock lock;
        if (uint8_t *rq = rdsk_runreq())
            memcpy(rq, block, sizeof block);
        sys_set_flags(SYS_STATUS_FLAGS, STAT_RunRequestChanged);
    }
    return ack(c);
}

uint16_t cpnl_suspend(LinkConnection *c, uint8_t)
{
    uint8_t suspend;
    if (link_read_u8(c, &suspend) < 0)
        return 0;
    if (suspend) {
        sys_set_flags(SYS_STATUS_FLAGS, STAT_SuspendRequested);
    } else {
        LinkServerLock lock;
        if (uint8_t *rp = rdsk_runparms())
            rec_put_u16(rp + RUNPARMS_REMOTE_SUSPENDED, 0);
    }
    return ack(c);
}

uint16_t cpnl_user_triggers(LinkConnection *c, uint8_t)
{
    uint8_t triggers[8];
    if (link_read(c, triggers, sizeof triggers) < 0)
        return 0;
    {
        LinkServerLock lock;
        if (uint8_t *rp = rdsk_runparms())
            memcpy(rp + RUNPARMS_USER_TRIGGERS, triggers, sizeof triggers);
    }
    return ack(c);
}

uint16_t cpnl_nvram(LinkConnection *c, uint8_t)
{
    uint8_t request;
    if (link_read_u8(c, &request) < 0)
        return 0;
    NvRamSettings nv;
    if (request == 1) {
        {
            LinkServerLock lock;
            sys_read_nvram(&nv);
        }
        link_write(c, nv.bytes, NVRAM_SIZE);
        return alive(c);
    }
    if (request != 2)
        return refuse_request(c, 'N', request, __LINE__);
    if (link_read(c, nv.bytes, NVRAM_SIZE) < 0)
        return 0;
    int error = 0;
    const int stored = sys_store_nvram(&nv, &error);
    {
        LinkServerLock lock;
        sys_apply_nvram(&nv, stored, error);
    }
    const uint16_t result = ack(c);
    const struct {
        uint32_t at, bit;
    } options[] = {{NVRAM_OPTION10, OPT_NvSetting}, {NVRAM_OPTION20, OPT_SevereEndsRun}, {NVRAM_OPTION40, OPT_AltCentring}};
    for (const auto &o : options) {
        if (rec_get_u16(nv.bytes + o.at))
            sys_set_flags(SYS_OPTIONS, o.bit);
        else
            sys_clear_flags(SYS_OPTIONS, o.bit);
    }
    return result;
}

uint16_t cpnl_measure_clock(LinkConnection *c, uint8_t)
{
    uint8_t request;
    if (link_read_u8(c, &request) < 0)
        return 0;
    if (request == 1) {
        LinkServerLock lock;
        linux_poke_mpb_serial();
        sys_set_control(4);
    } else if (request == 2) {
        {
            LinkServerLock lock;
            sys_set_control(5);
            linux_poke_mpb_serial();
        }
        linux_yield();
    } else {
        return refuse_request(c, 'O', request, __LINE__);
    }
    return ack(c, 1);
}

uint16_t cpnl_restore_outputs(LinkConnection *c, uint8_t)
{
    // Without its processor board the board call raises a severe error; a request must
    // not be able to shut the device down that way.
    const BoardSlot &mpb = Sys_SlotArray[0];
    if (!mpb.object || (mpb.kind != kProcessorBoard && mpb.kind != kProcessorBoardLite))
        return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'd' without a processor board refused"));
    {
        LinkServerLock lock;
        MPB_E10_restore_outputs(0);
    }
    return ack(c);
}

uint16_t cpnl_ramdisk_memory(LinkConnection *c, uint8_t)
{
    uint8_t op;
    uint32_t length, offset;
    if (link_read_u8(c, &op) < 0 || link_read_u32(c, &length) < 0 || link_read_u32(c, &offset) < 0)
        return 0;
    const uint64_t size = rdsk_base() ? rdsk_device_size() : 0;
    if (static_cast<uint64_t>(offset) + length > size)
        return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'M' %u bytes at %u outside the %llu-byte RAM disk refused",
                                                 length, offset, static_cast<unsigned long long>(size)));
    if (op == 1) {
        // The reply is one moment of the store: the whole range is copied under one hold of
        // the lock and sent after it. Copied piece by piece while the desktop drains the
        // socket, a trim or a run's writes between two pieces would hand it an image half
        // from before and half from after, which it takes for the RAM disk.
        std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[length ? length : 1]);
        // Short of memory for a large range, this reply fails, not the device: no shutdown.
        if (!copy) {
            sys_error_at(__LINE__, CPNL_SOURCE);
            sys_logf(0, "ControlPanel: 'M' no memory for %u bytes", length);
            sys_mark_error_flags(ERR_Memory);
            link_drop(c);
            return 0;
        }
        bool readable;
        {
            LinkServerLock lock;
            // A trim cut short is finished first, where it can be: the data set's size the
            // check reads is the one after it.
            (void)pcm_trim_pending();
            readable = pcm_ramdisk_usable(offset, length) != 0;
            if (readable && length)
                memcpy(copy.get(), rdsk_base() + offset, length);
        }
        if (!readable)
            return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE,
                                                     "ControlPanel: 'M' %u bytes at %u refused: a trim of the data set cut short "
                                                     "stands unfinished",
                                                     length, offset));
        link_write(c, copy.get(), length);
        return alive(c);
    }
    // The whole write arrives before any of it reaches the store: a connection lost half
    // way must not leave half a change behind.
    std::vector<uint8_t> bytes(length);
    if (length && link_read(c, bytes.data(), length) < 0)
        return 0;
    bool held = false, usable = false;
    {
        LinkServerLock lock;
        // The finish of a trim cut short shrinks the data set: which file holds the range is
        // told after it, or a write past the set's new end would be acknowledged and lost.
        (void)pcm_trim_pending();
        // A write goes into the data of one RAM-disk file (the display selection file, the
        // data set's shunt block): the store's own header, the file entries and the free
        // space behind the last file are the RAM disk's, and a write there would break it.
        held = rdsk_file_holding(offset, length, RDSK_QUIET, nullptr) != nullptr;
        // Behind the head of a half-moved image the card refuses the write, and the trim's
        // finish overwrites the RAM disk's bytes from the card: acknowledged, it would be lost.
        usable = held && pcm_ramdisk_usable(offset, length) != 0;
        if (usable && length)
            memcpy(rdsk_base() + offset, bytes.data(), length);
        // A write into the data set goes to the card copy too.
        if (RdskFileEntry *set = usable ? wud_file() : nullptr) {
            const uint32_t first_data = rdsk_entry_offset(set) + RDSK_ENT_HDR;
            if (offset >= first_data && length)
                pcm_write_range(offset - first_data, length);
        }
    }
    if (!held)
        return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE,
                                                 "ControlPanel: 'M' write of %u bytes at %u outside the RAM disk's files refused",
                                                 length, offset));
    if (!usable)
        return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE,
                                                 "ControlPanel: 'M' write of %u bytes at %u refused: a trim of the data set "
                                                 "cut short stands unfinished",
                                                 length, offset));
    return ack(c);
}

uint16_t cpnl_data_check(LinkConnection *c, uint8_t)
{
    // The desktop asks by run number: the word every channel area keeps its run in.
    uint16_t run;
    if (link_read_u16(c, &run) < 0)
        return 0;
    std::vector<DataCheck> found;
    {
        LinkServerLock lock;
        found = data_checks(run);
    }
    for (const DataCheck &d : found) {
        link_write_u8(c, 1);
        link_write(c, d.name, sizeof d.name);
        for (uint32_t w : d.words)
            link_write_u32(c, w);
    }
    return ack(c);
}

uint16_t cpnl_resource_files(LinkConnection *c, uint8_t)
{
    uint8_t request;
    if (link_read_u8(c, &request) < 0)
        return 0;
    if (request < 1 || request > 5)
        return refuse_request(c, 'q', request, __LINE__);
    const std::vector<std::string> paths = resource_files(kResourceDirs[request - 1]);
    for (const std::string &p : paths)
        link_write_string(c, p.c_str());
    link_write_u8(c, 0);
    for (const std::string &p : paths)
        link_write_u32(c, file_size(p));
    return alive(c);
}

} // extern "C"
