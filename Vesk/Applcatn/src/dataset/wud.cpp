// The Wud data set writer: areas, links and their votes, the channel areas and the start
// values of the data modes' records.
#include "applcatn/wud.h"
#include "applcatn/wud_view.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "applcatn/pcmcia.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_run.h"
#include "vbus/e_server.h"
#include "vesk/e_crash.h"
#include "vesk/e_file.h"
#include "vesk/e_report.h"
#include "vesk/root.h"

namespace {

// While the header and the state area are made there is no displacement to read yet.
bool g_creating = false;
FILE *g_component0 = nullptr;

uint32_t get32(const uint8_t *p) { return rec_get_u32(p); }
void put32(uint8_t *p, uint32_t v) { rec_put_u32(p, v); }
void put16(uint8_t *p, uint16_t v) { rec_put_u16(p, v); }

void putf(uint8_t *p, float v)
{
    uint32_t bits;
    memcpy(&bits, &v, 4);
    put32(p, bits);
}

// The 2-of-3 vote over copies stride bytes apart.
uint32_t vote(uint8_t *a, uint32_t stride, int quiet, uint16_t *failed, unsigned long line)
{
    const uint32_t va = get32(a), vb = get32(a + stride), vc = get32(a + 2 * stride);
    if (va == vb)
        return va;
    if (va == vc || vb == vc) {
        const uint32_t v = va == vc ? va : vb;
        put32(va == vc ? a + stride : a, v);
        sys_error_at(line, WUD_SOURCE);
        sys_log_mismatch(va, vb);
        sys_set_flags(SYS_ERROR_FLAGS, ERR_ParityStatus);
        return v;
    }
    if (failed)
        *failed = 1;
    if (quiet)
        return 0;
    sys_error_at(line, WUD_SOURCE);
    sys_log_mismatch(va, vb);
    sys_set_flags(SYS_ERROR_FLAGS, ERR_ParityError);
    return 0;
}

void put_triple(uint8_t *a, uint32_t stride, uint32_t v)
{
    put32(a, v);
    put32(a + stride, v);
    put32(a + 2 * stride, v);
}

// Links a new area behind prev. The new area is whole before the chain reaches it: the
// previous area's next link is the one write that makes it part of the chain.
void link_after(uint8_t *area, uint8_t *prev)
{
    put_triple(area + WUD_AH_PREV, WUD_AH_COPY, wud_verify_self(prev));
    e_store_order();
    put_triple(prev + WUD_AH_NEXT, WUD_AH_COPY, wud_verify_self(area));
    e_store_order();
    e_crash_point("wud.chain.linked");
}

RdskFileEntry *last_file() { return rdsk_last_file(RDSK_QUIET, nullptr); }

bool holds_data_set(RdskFileEntry *e)
{
    return e && rdsk_file_size(e, RDSK_QUIET, nullptr) >= WUD_HDR_SIZE &&
           strncmp(reinterpret_cast<const char *>(rdsk_file_data(e) + WUD_HDR_IDENT), "Kelto", 5) == 0;
}

// The data set's file. A test makes it as the last file and it stays last while the test
// runs, as only the last file can grow. An ended test's data set is kept for its upload,
// but the desktop may add files after the end (a calibration sends the filter of a channel
// the test never had): the set then lies before them and is found by the name the test
// gave it in the run parameters.
RdskFileEntry *data_set_file()
{
    RdskFileEntry *last = last_file();
    if (g_creating || holds_data_set(last))
        return last;
    const std::string name = rdsk_runparms_text(RUNPARMS_DATA_NAME, RUNPARMS_DATA_NAME_LEN);
    if (name.empty())
        return nullptr;
    RdskFileEntry *named = rdsk_find_file(("\\data\\" + name + ".wud").c_str(), RDSK_QUIET, nullptr);
    return holds_data_set(named) ? named : nullptr;
}

uint32_t displacement()
{
    if (g_creating)
        return 0;
    uint8_t *sa = wud_state_area();
    return sa ? wud_vote3(sa + WUD_SA_DISPLACEMENT, 0, nullptr) : 0;
}

uint8_t *pcm_config()
{
    RdskFileEntry *e = rdsk_find_file(PCMCIA_CONFIG_NAME, RDSK_QUIET, nullptr);
    if (!e || rdsk_file_size(e, RDSK_QUIET, nullptr) < PCMCIA_CONFIG_MIN_SIZE)
        return nullptr;
    return rdsk_file_data(e);
}

bool pcm_storage_on()
{
    const uint8_t *c = pcm_config();
    return c && get32(c + PCMCIA_STORAGE_ON) != 0;
}

// Reserves length bytes at the end of component file 0 so that the card copy always
// has room for the image. Zeros are the filler: the copy overwrites them.
bool reserve_on_card(uint32_t length, uint32_t disp)
{
    if (!g_component0) {
        e_report(__LINE__, WUD_SOURCE, ERR_Internal);
        return false;
    }
    if (rdsk_vote_used() + static_cast<uint64_t>(length) >= rdsk_vote_total())
        return true;  // the RAM disk refuses the area itself
    static const uint8_t zeros[4096] = {};
    bool ok = fseek(g_component0, 0, SEEK_END) == 0;
    for (uint32_t left = length; ok && left > 0;) {
        const size_t n = left < sizeof zeros ? left : sizeof zeros;
        ok = fwrite(zeros, 1, n, g_component0) == n;
        left -= static_cast<uint32_t>(n);
    }
    ok = ok && fflush(g_component0) == 0 && !ferror(g_component0);
    if (!ok) {
        sys_report_pcm_disk_full(0);
        clearerr(g_component0);
        if (ftruncate(fileno(g_component0), static_cast<off_t>(disp) + wud_image_size()) != 0)
            sys_log("Wud: component file 0 could not be cut back", 1);
        return false;
    }
    wud_add_data_bytes(length);
    return true;
}

} // namespace

extern "C" {

// ---- the data set ----

RdskFileEntry *wud_file(void)
{
    return data_set_file();
}

uint8_t *wud_base(void)
{
    // Only a data set is one: another file (no test initialised) must never be walked as
    // if its bytes were links.
    RdskFileEntry *e = data_set_file();
    return e ? rdsk_file_data(e) : nullptr;
}

uint32_t wud_image_size(void)
{
    RdskFileEntry *e = data_set_file();
    return e ? rdsk_file_size(e, RDSK_QUIET, nullptr) : 0;
}

uint8_t *wud_state_area(void)
{
    uint8_t *base = wud_base();
    if (!base || wud_image_size() < WUD_HDR_SIZE)
        return nullptr;
    // The header and the state area stay at the head of the image for ever, so the
    // pointer is an image position.
    const uint32_t at = WUD_verify_HdrPtrs(base, WUD_HPTR_STATE, 1, nullptr);
    if (at == 0 || static_cast<uint64_t>(at) + WUD_SA_SIZE > wud_image_size())
        return nullptr;
    return base + at;
}

WudLayout wud_layout(void)
{
    WudLayout l{0, 0};
    if (g_creating)
        return l;
    if (uint8_t *sa = wud_state_area()) {
        l.disp = wud_vote3(sa + WUD_SA_DISPLACEMENT, 1, nullptr);
        l.head = l.disp ? wud_vote3(sa + WUD_SA_HEAD_LENGTH, 1, nullptr) : 0;
    }
    return l;
}

uint32_t wud_area_image_extent(const uint8_t *image, uint64_t size, WudLayout layout, uint64_t pos, uint32_t length)
{
    if (!image || length <= WUD_PCM_BURST_LENGTH || pos + WUD_AREA_HDR > size)
        return length;
    const uint8_t *a = image + pos;
    if (static_cast<int16_t>(rec_get_u16(a + WUD_AH_KIND)) != WUD_KIND_DATA ||
        rec_get_u16(a + WUD_AH_TYPE) != WUD_TYPE_BRSHIS_PCM)
        return length;
    const uint64_t end = pos + WUD_PCM_BURST_LENGTH;
    if (end == size || pos + length > size)
        return WUD_PCM_BURST_LENGTH;
    // The next area's offset, read without repairing anything: at the head of a trimmed
    // image the area behind lies the displacement further on in the data set.
    if (end + WUD_AREA_HDR <= size) {
        const uint8_t *n = image + end + WUD_AH_SELF;
        uint32_t self = 0;
        if (wud_agreed(get32(n), get32(n + WUD_AH_COPY), get32(n + 2 * WUD_AH_COPY), &self) &&
            self == wud_layout_offset(layout, end))
            return WUD_PCM_BURST_LENGTH;
    }
    return length;
}

namespace {

// Image position of the whole area at offset, or -1 when no whole area is there; extent
// gets the bytes it takes in the image. Quiet: the repair reads what a power failure left
// and reports nothing it cannot use.
int64_t whole_area_at(uint32_t offset, uint32_t size, uint32_t head, uint32_t disp, uint32_t *extent = nullptr)
{
    const WudLayout layout{head, disp};
    const int64_t at = wud_layout_position(layout, offset);
    if (at < 0)
        return -1;
    const uint64_t pos = static_cast<uint64_t>(at);
    if (pos + WUD_AREA_HDR > size)
        return -1;
    uint8_t *a = wud_base() + pos;
    uint16_t failed = 0;
    const uint32_t self = vote(a + WUD_AH_SELF, WUD_AH_COPY, 1, &failed, __LINE__);
    const uint32_t length = vote(a + WUD_AH_LENGTH, WUD_AH_COPY, 1, &failed, __LINE__);
    if (failed || self != offset || length < WUD_AREA_HDR)
        return -1;
    const uint32_t bytes = wud_area_image_extent(wud_base(), size, layout, pos, length);
    if (pos + bytes > size)
        return -1;
    if (extent)
        *extent = bytes;
    return static_cast<int64_t>(pos);
}

// The bytes of the whole area at offset of the set as the view shows it, 0 when no whole
// area is there: in the image, its extent there; on the card alone, what the set holds of
// its length.
uint32_t whole_area_bytes(WudView &v, uint32_t size, uint32_t offset)
{
    const int64_t pos = v.position(offset);
    if (pos >= 0) {
        uint32_t extent = 0;
        return whole_area_at(offset, size, v.layout.head, v.layout.disp, &extent) == pos ? extent : 0;
    }
    uint32_t self = 0, length = 0;
    if (!v.in(offset, WUD_AREA_HDR) || !v.vote(offset + WUD_AH_SELF, WUD_AH_COPY, &self) ||
        !v.vote(offset + WUD_AH_LENGTH, WUD_AH_COPY, &length) || self != offset || length < WUD_AREA_HDR)
        return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(length, v.size - offset));
}

// The last area of a chain that starts (or is known to go on) at from: the walk ends in
// front of the first link to no whole area.
uint32_t chain_end(WudView &v, uint32_t from, uint32_t size)
{
    uint32_t last = from;
    wud_view_walk(v, from, [&](uint32_t at) {
        if (!whole_area_bytes(v, size, at))
            return false;
        last = at;
        return true;
    });
    return last;
}

bool card_single(uint16_t t) { return (t >= 101 && t <= 106) || t == WUD_TYPE_MESSAGE_PCM; }
bool card_interleaved(uint16_t t) { return t == WUD_TYPE_TIMHIS_PCM || t == WUD_TYPE_PVSLICE_PCM; }

// The bytes of a card data area of the type up to the end of the last field the judgement
// of a run reads: a single channel's area (100 bytes; the burst history's 116) ends with
// its sequence number, an interleaved one (160 bytes) with the fields of its record.
uint32_t card_area_needs(uint16_t t)
{
    if (card_interleaved(t))
        return WUD_PCM_AREA_LENGTH;
    return t == WUD_TYPE_BRSHIS_PCM ? WUD_PCM_BURST_LENGTH : WUD_PCM_SINGLE_LENGTH;
}

bool card_file_exists(uint32_t number)
{
    char path[4096];
    return wud_card_path(number, path, sizeof path) >= 0 && access(path, F_OK) == 0;
}

// The cumulative data modes count into histogram cells: their header's point counts and
// their data area's count are the bins and cells they set up, and a card one's samples
// reach its component file only at the finish.
bool cumulative(uint16_t t) { return (t >= WUD_TYPE_RANFLW && t <= WUD_TYPE_TIMLEV) || (t >= WUD_TYPE_RANFLW_PCM && t <= WUD_TYPE_TIMLEV_PCM); }

// Whether the count at offset (the header's point count along its first axis, a data
// area's sample count) counts anything. A field that lies outside the set belongs to an
// area never made whole, which no sample reached.
bool counts(WudView &v, uint64_t at)
{
    uint32_t n = 0;
    return v.in(at, 4) && v.u32(at, &n) && n != 0;
}

// Whether a channel counts a sample: a set-up leaves every count of a streaming channel
// at 0 and its one data area alone in its chain, a rainflow residue empty and the cells of
// a histogram in the RAM disk zero. A pointer that cannot be voted shows nothing, so the
// channel counts as holding samples.
bool channel_counts_samples(WudView &v, uint32_t ca, uint16_t type)
{
    uint32_t hdr = 0, first = 0, last = 0, second = 0;
    if (!v.vote(ca + WUD_CA_PTRS + 4 * WUD_CPTR_HEADER, WUD_CA_PTR_COPY, &hdr) ||
        !v.vote(ca + WUD_CA_PTRS + 4 * WUD_CPTR_FIRST_DATA, WUD_CA_PTR_COPY, &first) ||
        !v.vote(ca + WUD_CA_PTRS + 4 * WUD_CPTR_LAST_DATA, WUD_CA_PTR_COPY, &last) ||
        !v.vote(ca + WUD_CA_PTRS + 4 * WUD_CPTR_DATA2, WUD_CA_PTR_COPY, &second))
        return true;
    const uint32_t samples = static_cast<uint32_t>(WUD_AREA_HDR) + RANGE_COUNT;
    if (!cumulative(type)) {
        return (hdr && counts(v, static_cast<uint64_t>(hdr) + WUD_AREA_HDR + CDH_AXIS1 + AXIS_POINTS)) ||
               (first && counts(v, static_cast<uint64_t>(first) + samples)) || (last && last != first);
    }
    if (second && counts(v, static_cast<uint64_t>(second) + samples))
        return true;
    if (type >= WUD_TYPE_RANFLW_PCM || !first)
        return false;
    uint32_t cells = 0;
    if (!v.in(static_cast<uint64_t>(first) + samples, 4) || !v.u32(static_cast<uint64_t>(first) + samples, &cells))
        return false;
    // The cells (a matrix keeps its turning points behind them).
    uint8_t buf[4096];
    for (uint64_t at = static_cast<uint64_t>(first) + WUD_DATA_SAMPLES, end = at + 4ull * cells; at < end;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof buf, end - at));
        if (!v.in(at, n) || !v.read(at, buf, n))
            return false;
        if (std::any_of(buf, buf + n, [](uint8_t b) { return b != 0; }))
            return true;
        at += n;
    }
    return false;
}

// Whether component file n holds more than a set-up writes there: a streaming data mode
// makes its file empty, a cumulative one writes its image as zeros (the cells go in at the
// finish). Where the file cannot be looked at, it may hold samples. A link placed on the
// card is no component file: it holds none of the run's samples.
bool card_file_holds_samples(uint32_t number, bool streaming)
{
    char path[4096];
    struct stat st {};
    if (wud_card_path(number, path, sizeof path) < 0)
        return true;
    if (lstat(path, &st) != 0)
        return errno != ENOENT;
    if (!S_ISREG(st.st_mode) || st.st_size == 0)
        return false;
    if (streaming)
        return true;
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return true;
    uint8_t buf[65536];
    bool held = false;
    for (;;) {
        const ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            held = r < 0;
            break;
        }
        if (std::any_of(buf, buf + r, [](uint8_t b) { return b != 0; })) {
            held = true;
            break;
        }
    }
    close(fd);
    return held;
}

// A power failure while a run set its channels up (no data flows before every one of them
// is made) can leave the last of them without its header or data area. A reader would
// take the header at offset 0 for it: such channels leave the chain. With PC card storage
// the channels of a run also hold their chains' sequence numbers and their component files
// by their places in the channel chain, and the card's counters follow them: a sequence or
// file number not yet given, or a file not yet made, would make every later channel
// counted wrong. There the whole run's channels leave the chain (they hold no data yet),
// the counters go back to what the channels before them took, the files they made go, and
// the run counts as one that ended abnormally. A trimmed image is judged whole, its areas
// on the card read there.
//
// A file missing or a channel not whole says only that something is gone: it is a set-up
// cut short only when no channel of the run counts a sample and none of its files holds
// more than its set-up wrote there. A run that got data keeps its channels, files and
// counts, whatever is missing: the card check counts it abnormal for the file it lost.
// Channels without a header leave only when none of them, nor any behind them, counts a
// sample.
//
// The files are judged only on the test's own card: on another card (or with none in the
// slot) the same numbers name files that are not this run's, and a missing file says
// nothing; nor can the channels a trim moved to the card be read. Nothing is judged then;
// the boot or the run start with the test's card does it.
//
// Every write leaves the run as this judgement finds it until the chain is cut, the last
// write: a power failure in between makes the next boot do the same again.
void drop_half_made_run(uint8_t *sa, uint32_t size, bool *left_undone)
{
    uint8_t *c = pcm_config();
    const bool card = c && get32(c + PCMCIA_STORAGE_ON) != 0;
    if (card && !pcm_check_magic(0))
        return;
    WudView v;
    if (!wud_view_of_set(&v, true))
        return;
    v.size = std::min<uint64_t>(v.size, static_cast<uint64_t>(size) + v.layout.disp);
    const uint32_t file_count = card ? get32(c + PCMCIA_FILE_COUNT) : 0;
    struct Seen {
        uint32_t run_first = 0, before_run = 0;  // first channel of the last run, the one before it
        uint32_t chains_before = 0, files_before = 0;
        uint16_t run = 0;
        bool half_made = false;                  // a card channel of the run is not whole
        uint32_t headless = 0, before_headless = 0;  // its first channel without a header
        bool samples = false;                    // a channel of the run counts a sample
        bool samples_headless = false;           // one from its first without a header on
        uint32_t channels = 0;
        std::vector<uint32_t> streaming;         // its files a streaming data mode writes
    } last;
    uint32_t chains = 0, files = 0, open_file = 0, group_left = 0, prev = 0;
    bool failed = false, earlier = false;
    auto vote = [&](uint64_t at, uint32_t stride) {
        uint32_t x = 0;
        if (!v.vote(at, stride, &x))
            failed = true;
        return x;
    };
    uint32_t first_channel = 0;
    if (!v.vote(WUD_HDR_PTRS + 4 * WUD_HPTR_CHANNELS, WUD_HDR_PTR_COPY, &first_channel))
        return;
    const bool walked = wud_view_walk(v, first_channel, [&](uint32_t ca) {
        uint16_t run = 0, type = 0;
        if (whole_area_bytes(v, size, ca) < WUD_CA_SIZE || !v.u16(ca + WUD_CA_RUN, &run) ||
            !v.u16(ca + WUD_AH_TYPE, &type)) {
            failed = true;
            return false;
        }
        if (!last.run_first || run != last.run) {
            // A run's channels follow each other; only the last run can be half made.
            if (group_left || last.half_made || last.headless) {
                earlier = true;  // an earlier run: not this repair's to judge
                return false;
            }
            last = Seen{ca, prev, chains, files, run, false, 0, 0, false, false, 0, {}};
            open_file = 0;
        }
        ++last.channels;
        const uint32_t hdr = vote(ca + WUD_CA_PTRS + 4 * WUD_CPTR_HEADER, WUD_CA_PTR_COPY);
        if (!hdr && !last.headless) {
            last.headless = ca;
            last.before_headless = prev;
        }
        const bool counted = channel_counts_samples(v, ca, type);
        last.samples = last.samples || counted;
        last.samples_headless = last.samples_headless || (last.headless && counted);
        if (card && (card_single(type) || card_interleaved(type))) {
            const uint32_t first = vote(ca + WUD_CA_PTRS + 4 * WUD_CPTR_FIRST_DATA, WUD_CA_PTR_COPY);
            const bool two = type == WUD_TYPE_RANFLW_PCM;
            const uint32_t second = two ? vote(ca + WUD_CA_PTRS + 4 * WUD_CPTR_DATA2, WUD_CA_PTR_COPY) : 0;
            const uint32_t bytes = first ? whole_area_bytes(v, size, first) : 0;
            const uint32_t bytes2 = second ? whole_area_bytes(v, size, second) : 0;
            const uint32_t shift = type == WUD_TYPE_BRSHIS_PCM ? 16 : 0;
            bool whole = hdr && bytes >= card_area_needs(type) && (!two || bytes2 >= card_area_needs(type)) &&
                         vote(first + WUD_PCM_SEQUENCE + shift, 4) == chains + 1 &&
                         (!two || vote(second + WUD_PCM_SEQUENCE, 4) == chains + 2);
            if (whole && card_single(type)) {
                chains += two ? 2 : 1;
                files += two ? 2 : 1;
                if (!cumulative(type))
                    last.streaming.push_back(files);
                whole = files < file_count && card_file_exists(files) && (!two || card_file_exists(files - 1));
            } else if (whole) {
                const uint32_t fileno = vote(first + WUD_PCM_FILE_NUMBER, 4);
                if (group_left == 0) {
                    whole = fileno == files + 1;
                    files = fileno;
                    open_file = fileno;
                    group_left = vote(first + WUD_PCM_INPUTS, 4);
                    last.streaming.push_back(fileno);
                } else {
                    whole = fileno == open_file;
                }
                whole = whole && group_left > 0 && files < file_count && card_file_exists(files);
                if (group_left)
                    --group_left;
                ++chains;
            }
            last.half_made = last.half_made || !whole || failed;
        }
        prev = ca;
        return !failed;
    });
    if (!walked || earlier)
        return;
    if (group_left)
        last.half_made = true;
    if (failed || !last.run_first || (!last.half_made && !last.headless))
        return;
    // The numbers the run may have taken: at most two files a channel, and one a data mode
    // gave back. A count beyond them is no set-up's: nothing of it is judged.
    if (card && last.half_made && file_count > last.files_before &&
        file_count - last.files_before > 2ull * last.channels + 1) {
        sys_logf(1, "Wud: run %u has %u channels and the card counts %lu files behind the run before it: left as it is",
                 static_cast<unsigned>(last.run), static_cast<unsigned>(last.channels),
                 static_cast<unsigned long>(file_count - last.files_before));
        return;
    }
    // Without a header only the channels from the first such on leave, and no file.
    bool samples = last.half_made ? last.samples : last.samples_headless;
    for (uint32_t n = last.files_before + 1; card && last.half_made && !samples && n <= file_count; ++n)
        samples = card_file_holds_samples(
            n, std::find(last.streaming.begin(), last.streaming.end(), n) != last.streaming.end());
    if (samples) {
        sys_logf(1, "Wud: run %u got data: its channels, files and counts stay, though part of it is missing",
                 static_cast<unsigned>(last.run));
        return;
    }

    const uint32_t keep = last.half_made ? last.before_run : last.before_headless;
    // The chain is cut last, behind the channel kept: where that link cannot be written
    // (on the card alone, the copy not writable) nothing is done, and no run may start
    // behind the run: chained behind it, the run would no longer be the last, and no later
    // boot or run start would judge it again.
    uint32_t keep_next = 0;
    if (keep && (!v.vote(keep + WUD_AH_NEXT, WUD_AH_COPY, &keep_next) ||
                 !v.put3(keep + WUD_AH_NEXT, WUD_AH_COPY, keep_next))) {
        sys_logf(1, "Wud: the set-up of run %u was cut short, but the chain cannot be cut behind %lu: left as it is",
                 static_cast<unsigned>(last.run), static_cast<unsigned long>(keep));
        if (left_undone)
            *left_undone = true;
        return;
    }
    if (!last.half_made) {
        sys_logf(1, "Wud: the set-up of run %u was cut short: its channels without a header leave the data set",
                 static_cast<unsigned>(last.run));
    } else {
        sys_logf(1, "Wud: the set-up of run %u was cut short: its channels leave the data set",
                 static_cast<unsigned>(last.run));
        sys_set_flags(SYS_ERROR_FLAGS, ERR_PCMDataLosses);
        // Counted before anything goes, and once however often a boot gets this far: it
        // keeps the run it counted. Not counted (the card takes no more bytes, say), the run
        // stays as it is, files and counters too: the next check judges it the same and
        // counts it before it removes anything.
        if (!pcm_count_abnormal_run(last.run)) {
            if (left_undone)
                *left_undone = true;
            return;
        }
        e_crash_point("wud.repair.counted");
        // The files go before the counters: while the counters still name them, a boot
        // after a power failure here finds them all again.
        for (uint32_t n = last.files_before + 1; n < file_count + 1; ++n) {
            char path[4096];
            if (wud_card_path(n, path, sizeof path) >= 0)
                unlink(path);
        }
        e_crash_point("wud.repair.files");
        put32(c + PCMCIA_SEQUENCE, last.chains_before);
        put32(c + PCMCIA_FILE_COUNT, last.files_before + 1);
        e_store_order();
        e_crash_point("wud.repair.counters");
    }
    // The last-channel record before the chain's end: a record that names a channel the
    // chain no longer reaches would have the next run's channels linked behind it.
    wud_put3(sa + WUD_SA_LAST_CHANNEL, keep);
    e_store_order();
    e_crash_point("wud.repair.last");
    // The chain ends in front of the first channel that goes, wherever the channel before
    // it lies (on the card alone after a trim: written there). Only a run with no channel
    // before it empties the chain: a link that cannot be written leaves the chain as it is,
    // as a power failure before this write would, for the next boot or run start to cut.
    if (!keep)
        put_triple(wud_base() + WUD_HDR_PTRS + 4 * WUD_HPTR_CHANNELS, WUD_HDR_PTR_COPY, 0);
    else if (!v.put3(keep + WUD_AH_NEXT, WUD_AH_COPY, 0)) {
        sys_logf(1, "Wud: the chain could not be cut behind %lu: run %u stays in it until the next boot or run start",
                 static_cast<unsigned long>(keep), static_cast<unsigned>(last.run));
        if (left_undone)
            *left_undone = true;
    }
    e_store_order();
}

// Whether the set names an offset at or behind at: the state area's record of a chain's
// last area, a link of a chain, a pointer of a channel. An area is whole before anything
// names it, so a named one may hold samples. An image that the view changed (a trim it
// finished) is no longer the one measured: nothing is shown, so the set counts as reaching.
bool set_reaches(uint8_t *sa, uint64_t at, uint32_t size)
{
    for (const uint32_t field : {WUD_SA_LAST_CHANNEL, WUD_SA_LAST_GLOBAL}) {
        uint16_t failed = 0;
        const uint32_t recorded = wud_vote3(sa + field, 1, &failed);
        if (!failed && recorded >= at)
            return true;
    }
    WudView v;
    wud_view_of_set(&v, false);
    if (wud_image_size() != size)
        return true;
    bool reached = false;
    const auto named = [&](uint32_t area) {
        reached = reached || area >= at;
        return !reached;
    };
    wud_view_walk_chain(v, WUD_CHAIN_GLOBALS, named);
    if (!reached)
        wud_view_walk_chain(v, WUD_CHAIN_CHANNELS, [&](uint32_t ca) {
            if (!named(ca))
                return false;
            for (const int k : {WUD_CPTR_HEADER, WUD_CPTR_FIRST_DATA, WUD_CPTR_KEYWORDS, WUD_CPTR_LAST_DATA,
                                WUD_CPTR_DATA2}) {
                uint32_t first = 0;
                if (!reached && v.vote(ca + WUD_CA_PTRS + 4u * k, WUD_CA_PTR_COPY, &first) && first)
                    wud_view_walk(v, first, named);
            }
            return !reached;
        });
    return reached;
}

} // namespace

uint32_t wud_mount_repair(void)
{
    RdskFileEntry *file = data_set_file();
    uint8_t *base = wud_base();
    uint8_t *sa = wud_state_area();
    if (!file || !base || !sa)
        return 0;
    uint32_t size = wud_image_size();
    uint16_t failed = 0;
    const uint32_t disp = wud_vote3(sa + WUD_SA_DISPLACEMENT, 1, &failed);
    const uint32_t head = wud_vote3(sa + WUD_SA_HEAD_LENGTH, 1, &failed);
    if (failed)
        return 0;

    // The areas lie back to back, each taking its own extent of the image: the walk stops
    // at the first one that is not whole.
    uint64_t pos = 0;
    while (pos < size) {
        const uint32_t offset = static_cast<uint32_t>(disp != 0 && pos >= head ? pos + disp : pos);
        uint32_t extent = 0;
        if (whole_area_at(offset, size, head, disp, &extent) != static_cast<int64_t>(pos))
            break;
        pos += extent;
    }
    uint32_t cut = 0;
    const WudLayout layout{head, disp};
    if (pos < size && pos >= static_cast<uint64_t>(WUD_HDR_SIZE) + WUD_SA_SIZE) {
        // A power failure leaves at most the last area half made, and nothing names an area
        // before it is whole: the cut takes only bytes that never held a sample when the set
        // reaches nothing there. Otherwise an area in the middle was damaged, and what lies
        // behind it is the set's. The bytes themselves prove nothing: behind an area being
        // made lie those of an earlier test's data set, areas and all, which the store never
        // cleared.
        if (set_reaches(sa, wud_layout_offset(layout, pos), size)) {
            sys_logf(1, "Wud: the data set is damaged at %lu and goes on behind it: left as it is",
                     static_cast<unsigned long>(pos));
            sys_set_flags(SYS_ERROR_FLAGS, ERR_PCMWudCorrupt);
        } else if (file == last_file()) {
            cut = size - static_cast<uint32_t>(pos);
            rdsk_shrink(file, cut);
            size = static_cast<uint32_t>(pos);
            sys_logf(1, "Wud: %lu bytes of an area that was never made whole cut off the data set at %lu",
                     static_cast<unsigned long>(cut), static_cast<unsigned long>(pos));
            sys_set_flags(SYS_ERROR_FLAGS, ERR_PCMDataLosses);
        } else {
            sys_logf(1, "Wud: the data set is broken at %lu and files lie behind it: left as it is",
                     static_cast<unsigned long>(pos));
        }
    }

    drop_half_made_run(sa, size, nullptr);

    static const struct {
        uint32_t field;
        int header_pointer;
        const char *what;
    } kChains[] = {{WUD_SA_LAST_CHANNEL, WUD_HPTR_CHANNELS, "channel"},
                   {WUD_SA_LAST_GLOBAL, WUD_HPTR_GLOBALS, "global keyword"}};
    // A trimmed set without its card still has its last areas in the image: the chains are
    // followed as far as the image and the card let them be.
    WudView v;
    wud_view_of_set(&v, false);
    for (const auto &c : kChains) {
        failed = 0;
        const uint32_t recorded = wud_vote3(sa + c.field, 1, &failed);
        const uint32_t first = recorded ? recorded : WUD_verify_HdrPtrs(base, c.header_pointer, 1, &failed);
        if (failed || first == 0 || whole_area_bytes(v, size, first) == 0)
            continue;
        const uint32_t end = chain_end(v, first, size);
        if (end != recorded) {
            wud_put3(sa + c.field, end);
            sys_logf(1, "Wud: the last %s area is %lu, not %lu", c.what, static_cast<unsigned long>(end),
                     static_cast<unsigned long>(recorded));
        }
    }
    return cut;
}

int wud_repair_half_made_run(void)
{
    bool left_undone = false;
    if (uint8_t *sa = wud_state_area())
        drop_half_made_run(sa, wud_image_size(), &left_undone);
    return left_undone ? 0 : 1;
}

uint8_t *wud_area_at(uint32_t offset)
{
    if (offset == 0)
        return nullptr;
    uint8_t *base = wud_base();
    const uint32_t size = wud_image_size();
    if (!base)
        return nullptr;
    const int64_t pos = wud_layout_position(wud_layout(), offset);
    if (pos < 0)
        return nullptr;  // trimmed: lives only in component file 0
    if (static_cast<uint64_t>(pos) + WUD_AREA_HDR > size) {
        e_report(__LINE__, WUD_SOURCE, ERR_Internal);
        return nullptr;
    }
    return base + pos;
}

RdskFileEntry *wud_create(const char *name, int pcm)
{
    if (!name) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return nullptr;
    }
    g_creating = true;
    RdskFileEntry *e = rdsk_create(name);
    uint8_t *hdr = e ? wud_new_area(WUD_HDR_SIZE) : nullptr;
    if (hdr) {
        put16(hdr + WUD_AH_KIND, static_cast<uint16_t>(WUD_KIND_HEADER));
        snprintf(reinterpret_cast<char *>(hdr + WUD_HDR_IDENT), WUD_HDR_IDENT_LEN, "%s",
                 pcm ? WUD_IDENT_PCM : WUD_IDENT_RAM);
    }
    uint8_t *sa = hdr ? wud_new_area(WUD_SA_SIZE) : nullptr;
    if (sa) {
        put16(sa + WUD_AH_KIND, static_cast<uint16_t>(WUD_KIND_STATE));
        wud_set_header_pointer(sa, WUD_HPTR_STATE);
    }
    g_creating = false;
    if (!sa) {
        // A data set without its state area is no data set: leave no half of one behind.
        if (e)
            rdsk_delete(e, RDSK_QUIET, nullptr);
        return nullptr;
    }
    return e;
}

uint8_t *wud_new_area(uint32_t length)
{
    if (length < WUD_AREA_HDR) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return nullptr;
    }
    uint8_t *base = wud_base();
    if (!base)
        return nullptr;
    if (data_set_file() != last_file()) {
        // Growing the last file would hand out another file's bytes as an area.
        sys_log("Wud: the data set is not the last RAM disk file and cannot grow", 0);
        return nullptr;
    }
    const uint32_t disp = displacement();
    // A preview has no card copy open and puts nothing on the card: its areas (which only
    // modules that store nothing make) stay in the RAM image, and the next card copy writes
    // the whole image.
    if (pcm_storage_on() && !Test_previewing() && !reserve_on_card(length, disp))
        return nullptr;
    e_crash_point("wud.area.card");
    // The area is made whole in the free bytes behind the data set before the data set
    // takes them in: a power failure between the two must never leave the set ending in an
    // area without its header, which no walk of the set could step over.
    uint8_t *p = static_cast<uint8_t *>(rdsk_free_space(length));
    if (!p) {
        rdsk_extend(length);  // raises the store's full flag, as growing a full store does
        return nullptr;
    }
    memset(p, 0, length);
    const uint32_t self = disp + static_cast<uint32_t>(p - base);
    for (int k = 0; k < 3; ++k) {
        put32(p + k * WUD_AH_COPY + WUD_AH_SELF, self);
        put32(p + k * WUD_AH_COPY + WUD_AH_LENGTH, length);
    }
    e_store_order();
    e_crash_point("wud.area.header");
    if (rdsk_extend(length) != p) {
        e_report(__LINE__, WUD_SOURCE, ERR_Internal);
        return nullptr;
    }
    e_crash_point("wud.area.grown");
    return p;
}

int wud_channel_name_fits(const char *channel)
{
    if (!channel)
        return 0;
    const uint8_t *rp = rdsk_runparms();
    const unsigned run = rp ? rec_get_u16(rp + RUNPARMS_RUN_NUMBER) : 0;
    return snprintf(nullptr, 0, "%s.RN_%u", channel, run) <= WUD_CA_NAME_MAX;
}

uint8_t *wud_new_channel_area(const char *channel, int16_t type_code, const char *datamode)
{
    if (!channel || !datamode || !wud_channel_name_fits(channel)) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return nullptr;
    }
    uint8_t *sa = wud_state_area();
    uint8_t *rp = rdsk_runparms();
    if (!sa || !rp) {
        e_report(__LINE__, WUD_SOURCE, ERR_Internal);
        return nullptr;
    }
    uint8_t *ca = wud_new_area(WUD_CA_SIZE);
    if (!ca)
        return nullptr;
    const uint16_t run = rec_get_u16(rp + RUNPARMS_RUN_NUMBER);
    snprintf(reinterpret_cast<char *>(ca + WUD_CA_NAME), WUD_CA_NAME_LEN, "%s.RN_%u", channel, run);
    put16(ca + WUD_CA_RUN, run);
    snprintf(reinterpret_cast<char *>(ca + WUD_CA_DMNAME), WUD_CA_DMNAME_LEN, "%s", datamode);
    // The counter is raised and the area filled before the chain takes it in: a power
    // failure may leave a number unused, never one used twice or a channel half made.
    const uint32_t seq = get32(rp + RUNPARMS_AREA_COUNT) + 1;
    put32(rp + RUNPARMS_AREA_COUNT, seq);
    put32(ca + WUD_AH_SEQUENCE, seq);
    put16(ca + WUD_AH_KIND, static_cast<uint16_t>(WUD_KIND_CHANNEL));
    put16(ca + WUD_AH_TYPE, static_cast<uint16_t>(type_code));
    const uint32_t last = wud_vote3(sa + WUD_SA_LAST_CHANNEL, 0, nullptr);
    uint8_t *prev = wud_area_at(last);
    if (prev)
        link_after(ca, prev);
    else
        wud_set_header_pointer(ca, WUD_HPTR_CHANNELS);
    e_crash_point("wud.channel.linked");
    wud_put3(sa + WUD_SA_LAST_CHANNEL, wud_verify_self(ca));
    return ca;
}

// ---- links ----

void wud_chain_after(uint8_t *area, uint8_t *prev)
{
    if (!area || !prev) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return;
    }
    memcpy(area + WUD_AH_SEQUENCE, prev + WUD_AH_SEQUENCE, 8);
    link_after(area, prev);
}

void wud_add_channel_pointer(uint8_t *area, uint8_t *channel, int index)
{
    if (!area || !channel || index < 0 || index > 7) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return;
    }
    memcpy(area + WUD_AH_SEQUENCE, channel + WUD_AH_SEQUENCE, 4);
    memcpy(area + WUD_AH_TYPE, channel + WUD_AH_TYPE, 2);
    put_triple(channel + WUD_CA_PTRS + 4 * index, WUD_CA_PTR_COPY, wud_verify_self(area));
}

void wud_set_header_pointer(uint8_t *area, int index)
{
    uint8_t *base = wud_base();
    if (!area || !base || index < 0 || index > 7) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return;
    }
    put_triple(base + WUD_HDR_PTRS + 4 * index, WUD_HDR_PTR_COPY, wud_verify_self(area));
}

void wud_add_global_area(uint8_t *area)
{
    uint8_t *sa = wud_state_area();
    if (!area || !sa) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return;
    }
    uint8_t *prev = wud_area_at(wud_vote3(sa + WUD_SA_LAST_GLOBAL, 0, nullptr));
    if (prev)
        wud_chain_after(area, prev);
    else
        wud_set_header_pointer(area, WUD_HPTR_GLOBALS);
    e_crash_point("wud.keyword.linked");
    wud_put3(sa + WUD_SA_LAST_GLOBAL, wud_verify_self(area));
}

// ---- lookups ----

uint8_t *wud_find_channel_area(const char *channel, int *accumulates)
{
    uint8_t *base = wud_base();
    if (accumulates)
        *accumulates = 0;
    if (!channel || !base || wud_image_size() < WUD_HDR_SIZE ||
        strncmp(reinterpret_cast<const char *>(base + WUD_HDR_IDENT), "Kelto", 5) != 0) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return nullptr;
    }
    const size_t n = strlen(channel);
    if (n + 4 >= WUD_CA_NAME_LEN)
        return nullptr;
    // The channel that carries on is the newest of the name: a run that accumulates renames
    // the channel it continues, and one that starts anew makes a newer one. Without the card
    // a trimmed set is looked through as far as the image holds it, the newest runs behind
    // the head among them.
    WudView v;
    wud_view_of_set(&v, false);
    uint32_t found = 0, skipped_at = 0;
    bool skipped = false;
    wud_view_walk_chain(
        v, WUD_CHAIN_CHANNELS,
        [&](uint32_t off) {
            char name[WUD_CA_NAME_LEN];
            if (!v.read(off + WUD_CA_NAME, name, sizeof name))
                return false;
            if (skipped && !skipped_at)
                skipped_at = off;
            if (strncmp(name, channel, n) == 0 && strncmp(name + n, ".RN_", 4) == 0)
                found = off;
            return true;
        },
        &skipped);
    // One that only the card may hold could be newer than one found in front of it.
    if (skipped && (!skipped_at || found < skipped_at))
        return nullptr;
    // Its areas carry on counting in place: one a trim left on the card alone cannot.
    uint8_t *ca = found ? wud_area_at(found) : nullptr;
    if (ca) {
        uint8_t *hdr = wud_area_at(WUD_verify_ChanPtrs(ca, WUD_CPTR_HEADER, 1, nullptr));
        if (accumulates && hdr)
            *accumulates = (get32(hdr + WUD_AREA_HDR + CDH_FLAGS) & CDH_FLAG_ACCUMULATE) != 0;
    }
    return ca;
}

uint32_t wud_find_channel_named(const char *name)
{
    WudView v;
    uint32_t found = 0;
    if (!name || !wud_base() || wud_image_size() < WUD_HDR_SIZE)
        return 0;
    wud_view_of_set(&v, false);
    wud_view_walk_chain(v, WUD_CHAIN_CHANNELS, [&](uint32_t off) {
        char held[WUD_CA_NAME_LEN];
        if (!v.read(off + WUD_CA_NAME, held, sizeof held))
            return false;
        if (strncmp(held, name, WUD_CA_NAME_LEN) == 0) {
            found = off;
            return false;
        }
        return true;
    });
    return found;
}

// ---- start values ----

void wud_init_chan_header(uint8_t *h)
{
    if (!h) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return;
    }
    put16(h + CDH_AXES, 0);
    put16(h + CDH_TYPE, 32);
    putf(h + CDH_SCALE, 1.0f);
    putf(h + CDH_OFFSET, 0.0f);
    struct timeval tv;
    e_sv_gettime(&tv);
    const time_t now = tv.tv_sec;
    struct tm tm;
    gmtime_r(&now, &tm);
    const int parts[6] = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    for (int i = 0; i < 6; ++i)
        put16(h + CDH_DATE + 2 * i, static_cast<uint16_t>(parts[i]));
    for (uint32_t at : {CDH_MAX, CDH_MIN, CDH_FSMAX, CDH_FSMIN, CDH_FLAGS})
        put32(h + at, 0);
    uint32_t flags = 0;
    if (sys_test_flags(SYS_STATUS_FLAGS, STAT_ContinuesPowerFail))
        flags |= CDH_FLAG_POWER_FAIL;
    if (sys_test_flags(SYS_STATUS_FLAGS, STAT_ContinuesErrorReset))
        flags |= CDH_FLAG_ERROR_RESET;
    put32(h + CDH_FLAGS, flags);
}

void wud_init_axis(uint8_t *axis)
{
    if (!axis) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return;
    }
    put32(axis + AXIS_POINTS, 0);
    put32(axis + AXIS_START, 0);
    putf(axis + AXIS_STEP, 1.0f);
    memset(axis + AXIS_LABEL, 0, 2 * AXIS_TEXT_LEN);
    memset(axis + AXIS_BIN_TYPE, 0, 16);
}

void wud_init_range(uint8_t *range)
{
    if (!range) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return;
    }
    put32(range + RANGE_FIRST, 0);
    put32(range + RANGE_COUNT, 0);
    put32(range + RANGE_MAX, 0x7F7FFFFFu);
    put32(range + RANGE_MIN, 0xFF7FFFFFu);
    put32(range + RANGE_FLAGS, 0);
}

void wud_clear_data_ref(uint8_t *ref)
{
    if (!ref) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return;
    }
    memset(ref, 0, 16);
}

uint32_t wud_sample_size(uint32_t type_code, int rep)
{
    switch (type_code) {
    case 32:
    case 288:
    case 800:
        return 4;
    case 264:
    case 776:
        return 1;
    case 272:
    case 784:
        return 2;
    default:
        if (rep)
            e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return 0;
    }
}

// ---- votes ----

uint32_t WUD_verify_HdrPtrs(uint8_t *base, int index, int quiet, uint16_t *failed)
{
    if (!base || index < 0 || index > 7) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return 0;
    }
    return vote(base + WUD_HDR_PTRS + 4 * index, WUD_HDR_PTR_COPY, quiet, failed, __LINE__);
}

uint32_t WUD_verify_ChanPtrs(uint8_t *channel, int index, int quiet, uint16_t *failed)
{
    if (!channel || index < 0 || index > 7) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return 0;
    }
    return vote(channel + WUD_CA_PTRS + 4 * index, WUD_CA_PTR_COPY, quiet, failed, __LINE__);
}

uint32_t WUD_verify_SAPnext(uint8_t *area, int quiet, uint16_t *failed)
{
    if (!area) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return 0;
    }
    return vote(area + WUD_AH_NEXT, WUD_AH_COPY, quiet, failed, __LINE__);
}

uint32_t wud_verify_self(uint8_t *area)
{
    if (!area) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return 0;
    }
    return vote(area + WUD_AH_SELF, WUD_AH_COPY, 0, nullptr, __LINE__);
}

uint32_t wud_vote3(uint8_t *triple, int quiet, uint16_t *failed)
{
    if (!triple) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return 0;
    }
    return vote(triple, 4, quiet, failed, __LINE__);
}

void wud_put3(uint8_t *triple, uint32_t value)
{
    put_triple(triple, 4, value);
}

// ---- counters ----

uint32_t wud_add_data_bytes(uint32_t length)
{
    uint8_t *c = pcm_config();
    if (!c)
        return 0;
    const uint32_t total = get32(c + PCMCIA_BYTE_TOTAL) + length;
    put32(c + PCMCIA_BYTE_TOTAL, total);
    return total;
}

uint32_t wud_next_file_number(void)
{
    uint8_t *c = pcm_config();
    if (!c)
        return 0;
    const uint32_t n = get32(c + PCMCIA_FILE_COUNT);
    put32(c + PCMCIA_FILE_COUNT, n + 1);
    return n;
}

void wud_return_file_number(void)
{
    uint8_t *c = pcm_config();
    if (c && get32(c + PCMCIA_FILE_COUNT) > 0)
        put32(c + PCMCIA_FILE_COUNT, get32(c + PCMCIA_FILE_COUNT) - 1);
}

uint32_t wud_next_sequence_number(void)
{
    uint8_t *c = pcm_config();
    if (!c)
        return 0;
    const uint32_t n = get32(c + PCMCIA_SEQUENCE) + 1;
    put32(c + PCMCIA_SEQUENCE, n);
    return n;
}

// ---- a channel's samples in the RAM image ----

uint8_t *wud_chain_start(WudDataChain *c, uint8_t *channel, uint8_t *header, uint32_t area_length,
                         uint32_t sample_size, uint32_t capacity)
{
    if (!c || !channel || !header || area_length < WUD_DATA_SAMPLES ||
        WUD_DATA_SAMPLES + static_cast<uint64_t>(capacity) * sample_size > area_length) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return nullptr;
    }
    *c = WudDataChain{channel, header, nullptr, area_length, sample_size, capacity, 0, 0};
    uint8_t *d = wud_new_area(area_length);
    if (!d)
        return nullptr;
    wud_init_range(d + WUD_AREA_HDR);
    put16(d + WUD_AH_KIND, WUD_KIND_DATA);
    wud_add_channel_pointer(d, channel, WUD_CPTR_FIRST_DATA);
    wud_add_channel_pointer(d, channel, WUD_CPTR_LAST_DATA);
    c->data = d;
    return d;
}

uint8_t *wud_chain_space(WudDataChain *c, uint32_t *room)
{
    if (!c || !c->data || c->fill >= c->capacity)
        return nullptr;
    if (room)
        *room = c->capacity - c->fill;
    return c->data + WUD_DATA_SAMPLES + static_cast<size_t>(c->fill) * c->sample_size;
}

int wud_chain_commit(WudDataChain *c, uint32_t n)
{
    if (!c || !c->data || n > c->capacity - c->fill) {
        e_report(__LINE__, WUD_SOURCE, ERR_Internal);
        return 0;
    }
    c->fill += n;
    c->stored += n;
    // The samples are in the area before its count says so.
    e_store_order();
    put32(c->data + WUD_AREA_HDR + RANGE_COUNT, get32(c->data + WUD_AREA_HDR + RANGE_COUNT) + n);
    put32(c->header + CDH_AXIS1 + AXIS_POINTS, get32(c->header + CDH_AXIS1 + AXIS_POINTS) + n);
    if (c->fill < c->capacity)
        return 1;
    uint8_t *next = wud_new_area(c->area_length);
    if (!next) {
        // The RAM disk is full (it raised its flag): the chain stores no more.
        c->data = nullptr;
        return 0;
    }
    wud_init_range(next + WUD_AREA_HDR);
    put32(next + WUD_AREA_HDR + RANGE_FIRST, c->stored);
    wud_chain_after(next, c->data);
    wud_add_channel_pointer(next, c->channel, WUD_CPTR_LAST_DATA);
    c->data = next;
    c->fill = 0;
    return 1;
}

uint32_t wud_chain_append(WudDataChain *c, const void *samples, uint32_t count)
{
    const auto *src = static_cast<const uint8_t *>(samples);
    uint32_t done = 0;
    uint32_t room = 0;
    while (done < count) {
        uint8_t *dst = wud_chain_space(c, &room);
        if (!dst)
            break;
        const uint32_t n = count - done < room ? count - done : room;
        memcpy(dst, src + static_cast<size_t>(done) * c->sample_size, static_cast<size_t>(n) * c->sample_size);
        done += n;
        if (!wud_chain_commit(c, n))
            break;
    }
    return done;
}

// ---- a data mode's component file on the PC card ----

int wud_card_open(WudCardFile *card)
{
    if (!card) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        return -1;
    }
    *card = WudCardFile{nullptr, wud_next_file_number(), 0, 0};
    card->file = wud_card_create(card->number);
    if (!card->file) {
        wud_return_file_number();
        sys_report_pcm_disk_full(0);
        return -1;
    }
    if (uint8_t *c = pcm_config())
        put32(c + PCMCIA_RUN_DATA_CLOSED, 0);
    return 0;
}

int wud_card_path(uint32_t number, char *out, size_t size)
{
    char device[64];
    snprintf(device, sizeof device, PCMCIA_CARD_DIR "wud%05lu.wuc", static_cast<unsigned long>(number));
    return e_path_buf(out, size, device);
}

int wud_card_open_existing(uint32_t number, int writable)
{
    char path[4096];
    if (wud_card_path(number, path, sizeof path) < 0)
        return -1;
    return open(path, (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
}

FILE *wud_card_create(uint32_t number)
{
    char path[4096];
    if (wud_card_path(number, path, sizeof path) < 0)
        return nullptr;
    // The card is a medium from outside: a link placed there under a component file's
    // name must not make the run's data overwrite another file.
    const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    FILE *f = fd >= 0 ? fdopen(fd, "w+b") : nullptr;
    if (!f && fd >= 0)
        close(fd);
    return f;
}

int wud_card_overwrite(uint32_t number, const void *bytes, size_t length)
{
    char path[4096];
    if (wud_card_path(number, path, sizeof path) < 0)
        return 0;
    // An existing file only, and never through a link placed on the card.
    const int fd = open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const bool ok = e_pwrite_full(fd, bytes, length, 0) == length;
    return close(fd) == 0 && ok ? 1 : 0;
}

size_t wud_card_append(WudCardFile *card, const void *bytes, size_t n)
{
    if (!card || !card->file || card->write_error)
        return 0;
    return fwrite(bytes, 1, n, card->file);
}

int wud_card_end_record(WudCardFile *card, uint32_t record_bytes)
{
    if (!card || !card->file || card->write_error)
        return 0;
    if (fflush(card->file) != 0 || ferror(card->file)) {
        card->write_error = 1;
        sys_report_pcm_disk_full(0);
        clearerr(card->file);
        if (ftruncate(fileno(card->file), card->good_bytes) != 0)
            sys_log("Wud: component file could not be cut back", 1);
        return 0;
    }
    card->good_bytes += record_bytes;
    // The record is handed to the card. The streaming modes with fixed records counted it
    // before (the end of run cuts counts back to the whole records the card holds); the
    // others take it into their counts after this.
    e_crash_point("wud.card.recorded");
    return 1;
}

void wud_card_close(WudCardFile *card)
{
    if (card && card->file) {
        fclose(card->file);
        card->file = nullptr;
    }
}

void wud_set_component0(FILE *file) { g_component0 = file; }
FILE *wud_component0(void) { return g_component0; }

} // extern "C"
