// The test control, RAM disk, data set and real-time values that the server's HTTP test
// requests reach through their operations table.
#include "applcatn/app.h"
#include "applcatn/node.h"
#include "applcatn/pcmcia.h"
#include "applcatn/rdsk.h"
#include "applcatn/rtplt.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_run.h"
#include "applcatn/wud.h"

#include "vbus/sv_http_test.h"
#include "vesk/root.h"

#include <fcntl.h>
#include <semaphore.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

// A text field of a record, never read beyond its bytes.
void copy_field(char *out, size_t out_size, const uint8_t *field, size_t len)
{
    // Stops at the first zero byte or at len, and at out_size - 1, so out_size must be at least 1;
    // the copy is always terminated.
    size_t n = strnlen(reinterpret_cast<const char *>(field), len);
    n = std::min(n, out_size - 1);
    memcpy(out, field, n);
    out[n] = '\0';
}

int read_state(e_sv_TestState *s)
{
    // Both run records must be present; otherwise 0 is returned and *s is left untouched.
    const uint8_t *rp = rdsk_runparms();
    const uint8_t *rq = rdsk_runreq();
    if (!rp || !rq)
        return 0;
    // Testing with a full mask reads every flag bit at once.
    s->status = sys_test_flags(SYS_STATUS_FLAGS, 0xFFFFFFFFu);
    s->error_flags = sys_test_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
    s->remote_enabled = rec_get_u16(rp + RUNPARMS_REMOTE_MODE) != 0;
    s->remote_suspended = rec_get_u16(rp + RUNPARMS_REMOTE_SUSPENDED) != 0;
    s->run_number = rec_get_u16(rp + RUNPARMS_RUN_NUMBER);
    s->run_time = rec_get_u32(rp + RUNPARMS_RUN_TIME);
    // Request words 1 to 4 come from offsets 4 to 16; entry 0 is not filled here.
    for (int w = 1; w <= 4; w++)
        s->request[w] = rec_get_u32(rq + 4 * w);
    copy_field(s->setup_long, sizeof s->setup_long, rp + RUNPARMS_LONG_NAME, RUNPARMS_LONG_NAME_LEN);
    copy_field(s->setup, sizeof s->setup, rp + RUNPARMS_SHORT_NAME, RUNPARMS_SHORT_NAME_LEN);
    copy_field(s->data_file, sizeof s->data_file, rp + RUNPARMS_DATA_NAME, RUNPARMS_DATA_NAME_LEN);
    // Without card storage the card counts as complete and the card fields keep whatever *s held.
    s->card_complete = 1;
    if (const uint8_t *c = pcm_config_data(); c && pcm_storage_enabled()) {
        uint32_t files = rec_get_u32(c + PCMCIA_FILE_COUNT);
        // A file count above PCMCIA_MAX_FILE_COUNT is taken as unreadable and shown as 0.
        s->card_files = files > PCMCIA_MAX_FILE_COUNT ? 0 : static_cast<long>(files);
        s->card_data_bytes = rec_get_u32(c + PCMCIA_BYTE_TOTAL);
        // Complete only when the run data is closed and the copy is removable.
        s->card_complete = rec_get_u32(c + PCMCIA_RUN_DATA_CLOSED) && rec_get_u32(c + PCMCIA_COPY_REMOVABLE);
        s->wud_on_card = s->card_files > 0;
    }
    s->ramdisk_total = static_cast<long>(rdsk_vote_total());
    s->ramdisk_used = static_cast<long>(rdsk_vote_used());
    return 1;
}

void run_request(uint32_t active, uint32_t preview, uint32_t run, uint32_t end)
{
    uint8_t *rq = rdsk_runreq();
    if (!rq)
        return;
    // All four words are written before the flag is raised, so whoever sees STAT_RunRequestChanged
    // reads the new request.
    rec_put_u32(rq + RUNREQ_INITIALISE, active);
    rec_put_u32(rq + RUNREQ_PREVIEW, preview);
    rec_put_u32(rq + RUNREQ_RUN, run);
    rec_put_u32(rq + RUNREQ_END_RUN, end);
    sys_set_flags(SYS_STATUS_FLAGS, STAT_RunRequestChanged);
}

void set_run_number(int n)
{
    // The field has 16 bits: 70000 is stored as 4464.
    if (uint8_t *rp = rdsk_runparms())
        rec_put_u16(rp + RUNPARMS_RUN_NUMBER, static_cast<uint16_t>(n));
}

void set_description(const char *text)
{
    uint8_t *rp = rdsk_runparms();
    if (!rp)
        return;
    // text must not be null; the field is cleared and at most RUNPARMS_DESCRIPTION_LEN - 1 bytes
    // are copied, so a zero byte always ends it.
    memset(rp + RUNPARMS_DESCRIPTION, 0, RUNPARMS_DESCRIPTION_LEN);
    memcpy(rp + RUNPARMS_DESCRIPTION, text, std::min<size_t>(strlen(text), RUNPARMS_DESCRIPTION_LEN - 1));
}

// The run log text lies in the data set, in a keyword made with room for 2048 bytes and
// its zero byte; its offset and length come from RunParms, and are checked against the
// store before anything is written.
constexpr size_t kRunLogRoom = 2048;

void append_run_log(const char *line)
{
    uint8_t *rp = rdsk_runparms();
    uint8_t *base = rdsk_base();
    // Appends only once the test is initialised.
    if (!rp || !base || !(sys_test_flags(SYS_STATUS_FLAGS, STAT_TestInitialised)))
        return;
    const uint32_t at = rec_get_u32(rp + RUNPARMS_DESC_OFFSET);
    // An offset of 0 means no log keyword; the whole room and its zero byte must lie inside the
    // store.
    if (at == 0 || static_cast<uint64_t>(at) + kRunLogRoom + 1 > rdsk_device_size())
        return;
    char *text = reinterpret_cast<char *>(base + at);
    // At most kRunLogRoom + 1 bytes are scanned, so unterminated text is not followed beyond its
    // room.
    size_t have = strnlen(text, kRunLogRoom + 1);
    size_t n = strlen(line);
    // Held text plus the line must stay below 2048, leaving room for the zero byte: 2000 held plus
    // 50 is refused whole, not cut.
    if (have + n >= kRunLogRoom)
        return;
    memcpy(text + have, line, n + 1);
    // The stored length leaves out the zero byte.
    rec_put_u32(rp + RUNPARMS_DESC_LENGTH, static_cast<uint32_t>(have + n));
}

void set_run_time(uint32_t s)
{
    if (uint8_t *rp = rdsk_runparms())
        rec_put_u32(rp + RUNPARMS_RUN_TIME, s);
}

int trigger(int index, int value)
{
    uint8_t *rp = rdsk_runparms();
    if (!rp || index < 1 || index > 8)
        return 0;
    // Index 1 to 8 maps to bytes 0 to 7; a value other than 0 or 1 only reads the trigger.
    if (value == 0 || value == 1)
        rp[RUNPARMS_USER_TRIGGERS + index - 1] = static_cast<uint8_t>(value);
    return rp[RUNPARMS_USER_TRIGGERS + index - 1];
}

int reinitialize(void) { return Test_reinitialize(); }

void make_pcm_removable(void) { Test_make_pcm_removable(nullptr); }
// True only when the card holds this data set and no cut-short trim stands.
int card_holds_data_set(void) { return pcm_check_magic(0) && !pcm_trim_pending() ? 1 : 0; }

// The value is cut to 16 bits first, so 65537 is written as 0, the same as 1.
void write_divider(uint32_t reg, uint32_t value)
{
    // 65536 arrives as 0 and is written as 0xFFFF: the register takes divider - 1.
    sys_write_hw_register(reg, static_cast<uint16_t>(value));
}

void log_text(const char *text) { sys_log(text, 1); }

void ramdisk_walk(e_sv_ramdisk_visit_fn fn, void *ctx)
{
    uint8_t *base = rdsk_base();
    if (!base)
        return;
    // The walk stays inside the used part and the device, whichever is smaller.
    const uint32_t used = std::min(rdsk_vote_used(), rdsk_device_size());
    uint32_t off = RDSK_ROOT;
    // Each entry takes at least a header, so more steps than headers fit means a loop; the count
    // ends it.
    for (uint32_t steps = 0; steps <= used / RDSK_ENT_HDR; ++steps) {
        if (static_cast<uint64_t>(off) + RDSK_ENT_HDR > used)
            return;
        uint16_t damage = 0;
        const uint32_t self = rdsk_validate_3rword(base + off + RDSK_ENT_SELF, RDSK_QUIET, &damage);
        const uint32_t size = rdsk_validate_3rword(base + off + RDSK_ENT_SIZE, RDSK_QUIET, &damage);
        const uint32_t next = rdsk_validate_3rword(base + off + RDSK_ENT_NEXT, RDSK_QUIET, &damage);
        const uint64_t end = static_cast<uint64_t>(off) + RDSK_ENT_HDR + size;
        // A damaged word, a self word other than the entry's own offset, or an entry running past
        // the used part ends the walk.
        if (damage || self != off || end > used)
            return;
        // The root entry is not shown and entries with an empty name are skipped; fn returning 0
        // stops the walk.
        if (off != RDSK_ROOT) {
            char name[RDSK_NAME_LEN + 1];
            copy_field(name, sizeof name, base + off + RDSK_ENT_NAME, RDSK_NAME_LEN);
            if (name[0] && !fn(ctx, name, base + off + RDSK_ENT_HDR, static_cast<long>(size)))
                return;
        }
        // next must not point back into or before this entry, so the chain only moves forward.
        if (next == 0 || next < end)
            return;
        off = next;
    }
}

// *data and *size are set only on success.
int ramdisk_find(const char *name, const void **data, long *size)
{
    uint16_t damage = 0;
    RdskFileEntry *e = rdsk_find_file(name, RDSK_QUIET, &damage);
    if (!e || damage)
        return 0;
    uint32_t n = rdsk_file_size(e, RDSK_QUIET, &damage);
    if (damage)
        return 0;
    *data = rdsk_file_data(e);
    *size = static_cast<long>(n);
    return 1;
}

// Component file 0 opened by a keyword request, closed again at its end.
FILE *g_keyword_file = nullptr;

// Refused while a trim stands or while card storage holds another data set's card.
int keywords_begin(void)
{
    // A keyword added to a half-moved image would change its size, and the trim that only
    // the card copy can finish would never finish.
    if (pcm_trim_pending()) {
        sys_log("wudsetkeyword: refused while a trim of the data set cut short stands unfinished", 1);
        return 0;
    }
    // The keywords would go into another test's copy on that card.
    if (pcm_storage_enabled() && !pcm_check_magic(0)) {
        sys_log("wudsetkeyword: refused, the PC card is not the one of this data set", 1);
        return 0;
    }
    // An already installed component file is used as it is; g_keyword_file is not set, so
    // keywords_end leaves that file open.
    if (wud_component0())
        return 1;
    char path[512];
    if (wud_card_path(0, path, sizeof path) < 0)
        return 0;
    // For update: the data set already on the card must not be emptied.
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    // When fdopen fails the descriptor is closed here.
    FILE *f = fd >= 0 ? fdopen(fd, "r+b") : nullptr;
    if (!f) {
        if (fd >= 0)
            close(fd);
        return 0;
    }
    // New keywords go after the existing contents.
    fseek(f, 0, SEEK_END);
    g_keyword_file = f;
    wud_set_component0(f);
    return 1;
}

int set_global_keyword(const char *name, const char *value)
{
    return wud_set_keyword(nullptr, name, value, 0) != nullptr;
}

int set_channel_keyword(const char *channel, const char *name, const char *value)
{
    return wud_set_named_channel_keyword(channel, name, value, 0) != 0;
}

void keywords_end(void)
{
    // Only the file opened by keywords_begin is closed, and only while it is still the installed
    // component.
    if (g_keyword_file && wud_component0() == g_keyword_file) {
        wud_set_component0(nullptr);
        fclose(g_keyword_file);
    }
    g_keyword_file = nullptr;
}

// Returns -1 for a bad node number, otherwise 1 when a valid value was read and 0 when not.
int node_values(int number, int minmax, float *value, float *min, float *max)
{
    DataNode *table = node_table();
    if (!table || number < 0 || number >= node_table_size())
        return -1;
    DataNode *node = &table[number];
    *value = *min = *max = 0;
    // The semaphore is held while statistics are read or reset, and released before returning.
    sem_wait(&node_stats_sem);
    int got;
    if (minmax && !node->minmax_on) {
        // Tracking starts now: the value stands for both extremes.
        rtplt_reset_minmax(node);
        got = rtplt_get_values(node, min, max, value, 0);
        *min = *max = *value;
    } else {
        got = rtplt_get_values(node, min, max, value, minmax);
    }
    // A node of a type the plot cannot read has no value to show.
    const int valid = got && node->latest_valid ? 1 : 0;
    sem_post(&node_stats_sem);
    return valid;
}

// Bad node numbers are ignored; tracking stops under the same semaphore as node_values.
void node_stop_minmax(int number)
{
    DataNode *table = node_table();
    if (!table || number < 0 || number >= node_table_size())
        return;
    sem_wait(&node_stats_sem);
    rtplt_stop_minmax(&table[number]);
    sem_post(&node_stats_sem);
}

} // namespace

extern "C" void app_install_http_test_ops(void)
{
    // Zero-initialised, so any operation not assigned here is null.
    e_sv_TestOps ops{};
    ops.read_state = read_state;
    ops.run_request = run_request;
    ops.set_run_number = set_run_number;
    ops.set_description = set_description;
    ops.append_run_log = append_run_log;
    ops.set_run_time = set_run_time;
    ops.trigger = trigger;
    ops.reinitialize = reinitialize;
    ops.make_pcm_removable = make_pcm_removable;
    ops.card_holds_data_set = card_holds_data_set;
    ops.write_divider = write_divider;
    ops.log = log_text;
    ops.ramdisk_walk = ramdisk_walk;
    ops.ramdisk_find = ramdisk_find;
    ops.keywords_begin = keywords_begin;
    ops.set_global_keyword = set_global_keyword;
    ops.set_channel_keyword = set_channel_keyword;
    ops.keywords_end = keywords_end;
    ops.node_values = node_values;
    ops.node_stop_minmax = node_stop_minmax;
    e_sv_install_test_ops(&ops);
}
