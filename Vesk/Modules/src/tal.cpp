// The time-at-level data modes. Both keep cell arrays of uint32 counts in row-major order
// (input 0's axis most significant) with an underflow and an overflow cell per axis:
// TAL_1D one array per input, TIMLEV one array over all inputs. Counted in place in the
// RAM disk's data area, or in a memory image that the PC card's component file gets at
// set-up (zeros, completion word 0) and at finish (the counts, completion word 1).
#include "modules/tal.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "applcatn/node.h"
#include "applcatn/rdsk.h"
#include "applcatn/runstat.h"
#include "applcatn/slots.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/wud.h"
#include "modules/cyclehist.h"
#include "modules/dmcommon.h"
#include "modules/modutls.h"
#include "modules/setups.h"
#include "vesk/e_sample.h"
#include "vesk/e_yubhist.h"

namespace {

// Both modes share one setup, process and finish, told apart by the md flag that checked()
// compares with the state's own. Setup reads the profile into a TalState: inputs, bins, even,
// fixed-point or user axes. It then either takes over the previous run's channels, when
// AccumulateRuns is set and every histogram fits, or builds new channels, with each PC-card image
// written out once and registered as a run buffer. Each process call takes one frame per input and
// adds its samples to the cells through count_points. Finish writes each image back over its file,
// and tal_yub_* does the same counting when a Yub output is installed.
constexpr uint64_t kMaxCells = 100000000;
// Size of the data area made on the PC-card path, where the area only names the cells held in the
// component file.
constexpr uint32_t kCardArea = 100;

// One cell array with its Wud channel.
struct TalHist {
    // Pointers into the Wud image: the channel area, its header just past WUD_AREA_HDR, and the
    // first data area.
    uint8_t *channel, *header, *data;
    uint32_t cells_n;
    uint32_t *cells;          // the data area's cells or the image's
    // Word cells_n is the completion word, set to 1 in memory once the zeroed file is written;
    // free_state frees the image unless finish has handed it to the run table.
    uint32_t *image;          // PC card: cells_n + 1 words
    // Component file number from mirror_file; finish overwrites this file.
    uint32_t file_number;
    // Slot in the run's PCM buffer table; stays -1 when no image was registered.
    int32_t buffer_index;
};

// Per-input settings: the node's sample type and transform, and the even, fixed-point and user
// axes that count_points chooses from.
struct TalInput {
    uint32_t type;            // 32 or 784
    // Copied from the input node; the fixed-point axis of int16 inputs is built from them.
    float scale, offset;
    uint32_t bins;            // n
    // Even bins only: w = (hi - lo) / bins.
    float lo, hi, w;
    // Starts one width below lo with bins + 2 cells, so cell 0 lies below lo and cell bins + 1
    // starts at lo + bins * w = hi.
    EvenAxis even;
    // Set up only for int16 inputs with even bins.
    FixedAxis fixed;
    UserAxis user;
    float *edges;             // user bins: our aligned copy (TAL_1D: input 0's is shared)
    // Wud area holding the edges; its self offset is stored in each axis record that uses these
    // bins.
    uint8_t *edge_area;
};

// Zeroed by calloc in setup; one per datamode instance, handed back to process and finish as the
// opaque state.
struct TalState {
    // Points at the state itself from setup until free_state; checked() passes it to
    // mod_check_self.
    TalState *self;
    bool md;                  // TIMLEV
    const char *source;
    uint32_t n;
    int bin_type;
    // Each 0 or 1; setup refuses both together.
    uint16_t pcm, accumulate;
    TalInput *in;
    TalHist *hist;            // n (TAL_1D) or 1 (TIMLEV)
    uint32_t hists;
    // One frame per input, filled by mod_take in each process call and freed after counting.
    DataFrame **frames;
    e_YubDatamode *yub;
    // Set when dm_install returns nonzero: process then drains its work and finish skips the
    // PC-card write-back.
    int wud_off;
};

// A length of 0 for an area that fails wud_verify_self makes every length check on it fail.
uint32_t area_length(uint8_t *area) { return wud_verify_self(area) ? rec_get_u32(area + WUD_AH_LENGTH) : 0; }

// The area that channel pointer index leads to, or null when its verification reports a failure.
uint8_t *pointed(uint8_t *channel, int index)
{
    uint16_t failed = 0;
    const uint32_t off = WUD_verify_ChanPtrs(channel, index, 1, &failed);
    return failed ? nullptr : wud_area_at(off);
}

// True only when all n values are finite and strictly increasing: {0, 1, 1} fails on the third, as
// 1 > 1 is false, and a NaN fails isfinite.
bool edges_ok(const float *e, uint32_t n)
{
    for (uint32_t k = 0; k < n; ++k)
        if (!isfinite(e[k]) || (k && !(e[k] > e[k - 1])))
            return false;
    return true;
}

// Tolerates null and partly built states: calloc left unset pointers null, so their frees do
// nothing.
void free_state(TalState *s)
{
    if (!s)
        return;
    // Only the inputs that own an edge set allocated one; the others hold null.
    for (uint32_t i = 0; s->in && i < s->n; ++i)
        free(s->in[i].edges);
    for (uint32_t h = 0; s->hist && h < s->hists; ++h)
        free(s->hist[h].image);
    free(s->in);
    free(s->hist);
    free(s->frames);
    // Cleared before the memory is released.
    s->self = nullptr;
    free(s);
}

// The state only when its self check passes and it belongs to this mode; a mode mismatch is
// reported as ERR_Internal.
TalState *checked(void *p, bool md, unsigned long line)
{
    auto *s = static_cast<TalState *>(p);
    const ModWhere at{md ? TALMD_SOURCE : TAL1D_SOURCE, line};
    if (!mod_check_self(s, s ? s->self : nullptr, at))
        return nullptr;
    if (s->md != md) {
        mod_report(at, ERR_Internal);
        return nullptr;
    }
    return s;
}

// The previous run's channel, when it can carry on this run's counts: axes of the same
// bins, a whole data area and (user bins) whole edge areas. axes: the inputs it covers.
bool previous_fits(TalState *s, const std::string &name, TalHist *h, uint32_t first, uint32_t axes)
{
    int flagged = 0;
    // The channel must be found by name and must also come back flagged.
    h->channel = wud_find_channel_area(name.c_str(), &flagged);
    if (!h->channel || !flagged)
        return false;
    uint8_t *ha = pointed(h->channel, WUD_CPTR_HEADER);
    // The header area must hold the axis records: one per input plus the value axis.
    if (!ha || area_length(ha) < static_cast<uint32_t>(WUD_AREA_HDR) + CDH_AXIS1 + (axes + 1) * static_cast<uint32_t>(AXIS_SIZE))
        return false;
    h->header = ha + WUD_AREA_HDR;
    // The header counts the value axis, so the stored count is axes + 1.
    if (rec_get_u16(h->header + CDH_AXES) != axes + 1)
        return false;
    for (uint32_t k = 0; k < axes; ++k) {
        const uint8_t *ax = h->header + CDH_AXIS1 + k * AXIS_SIZE;
        // Each input's axis must have as many bins as this run asks for.
        if (rec_get_u32(ax + AXIS_POINTS) != s->in[first + k].bins)
            return false;
        // User bins: the edge area must be a histogram area of (bins + 1) * 4 + 56 bytes, the size
        // setup gives new edge areas.
        if (s->bin_type == 2) {
            uint8_t *e = wud_area_at(wud_vote3(const_cast<uint8_t *>(ax) + AXIS_EDGES, 1, nullptr));
            if (!e || static_cast<int16_t>(rec_get_u16(e + WUD_AH_KIND)) != WUD_KIND_HISTOGRAM ||
                area_length(e) != (s->in[first + k].bins + 1) * 4 + 56)
                return false;
        }
    }
    // The cells are counted in place as uint32, so the data area must hold exactly cells_n words
    // and put them on a 4-byte boundary. A false result can leave channel, header and data set;
    // setup then builds new channels over them.
    h->data = pointed(h->channel, WUD_CPTR_FIRST_DATA);
    return h->data && area_length(h->data) == h->cells_n * 4 + WUD_DATA_SAMPLES &&
           reinterpret_cast<uintptr_t>(h->data + WUD_DATA_SAMPLES) % 4 == 0;
}

// Creates, writes and closes the component file of an image; its number.
uint32_t mirror_file(uint32_t *image, uint32_t length, ModWhere at)
{
    WudCardFile card;
    // A failed open ends the run through dm_shutdown_at.
    if (wud_card_open(&card) != 0)
        dm_shutdown_at(at);  // reported as the PC card full
    // Success needs every byte written and flushed, and the close to succeed as well.
    bool ok = fwrite(image, 1, length, card.file) == length && fflush(card.file) == 0;
    if (fclose(card.file) != 0)
        ok = false;
    if (!ok) {
        // On any failure the file number is given back and a full PC card is reported before the
        // shutdown.
        wud_return_file_number();
        sys_report_pcm_disk_full(0);
        dm_shutdown_at(at);
    }
    return card.number;
}

// A new channel of the histogram: its header with the inputs' axes (first .. first +
// axes - 1), the rate keyword and the data area holding (RAM) or naming (PC card) the cells.
void new_channel(TalState *s, TalHist *h, Profile *profile, const std::string &name_input, Profile *np,
                 uint32_t first, uint32_t axes, float rate, ModWhere at)
{
    // TIMLEV names its channel by the ID alone; a name that does not fit leaves channel null,
    // which setup takes as a refusal.
    if (s->md) {
        const std::string id = mod_text_or_empty(profile, "ID");
        if (!wud_channel_name_fits(id.c_str())) {
            sys_logf(1, "Channel name %s.RN_ too long", id.c_str());
            h->channel = nullptr;
            mod_report(at, ERR_BadRequest);
            return;
        }
        h->channel = wud_new_channel_area(id.c_str(), static_cast<int16_t>(s->pcm ? WUD_TYPE_TIMLEV_PCM : WUD_TYPE_TIMLEV),
                                          "TIMLEV_MD");
        if (!h->channel)
            dm_shutdown_at(at);
    } else {
        // TAL_1D makes its channel with the input node's profile np; a null result likewise makes
        // setup refuse.
        h->channel = dm_channel_area(mod_text_or_empty(profile, "ID"), np,
                                     static_cast<int16_t>(s->pcm ? WUD_TYPE_TIMLEV_PCM : WUD_TYPE_TIMLEV), "TIMLEV 1D", at);
        if (!h->channel)
            return;
    }
    (void)name_input;
    // One axis record per input plus the value axis at index axes, labelled below.
    h->header = dm_channel_header(h->channel, static_cast<uint16_t>(axes + 1), at);
    rec_put_u16(h->header + CDH_TYPE, static_cast<uint16_t>(E_SAMPLE_UINT32));
    rec_put_u32(h->header + CDH_AREA_LENGTH, h->cells_n * 4 + (s->pcm ? 100u : 76u));
    const long label_desc = mod_long_or_zero(profile, "LabelDesc");
    for (uint32_t k = 0; k < axes; ++k) {
        const TalInput *in = &s->in[first + k];
        char key[32];
        snprintf(key, sizeof key, "inode.%lu", static_cast<unsigned long>(first + k));
        // Each input's label and units come from its own node's profile.
        DataNode *node = node_get(mod_long_or_zero(profile, key), 0);
        Profile *p = node ? node->profile : nullptr;
        uint8_t *ax = dm_axis(h->header, static_cast<int>(k), dm_input_label(p, label_desc), mod_text_or_empty(p, "Units"));
        rec_put_u32(ax + AXIS_POINTS, in->bins);
        rec_put_u32(ax + AXIS_BIN_TYPE, static_cast<uint32_t>(s->bin_type));
        // Even bins store lo and w, not the underflow cell's start; user bins store the edge
        // area's self offset.
        if (s->bin_type == 1) {
            dm_putf(ax + AXIS_START, in->lo);
            dm_putf(ax + AXIS_STEP, in->w);
        } else {
            wud_put3(ax + AXIS_EDGES, rec_get_u32(in->edge_area + WUD_AH_SELF));
        }
    }
    // The last axis describes the counts.
    dm_axis(h->header, static_cast<int>(axes), mod_text_or_empty(profile, "Dim1Label"), mod_text_or_empty(profile, "Dim1Units"));
    // The cells are counted in place: the data area must put them on a 4-byte boundary,
    // which a few bytes more in the keyword area before it give.
    uint32_t pad = 0;
    // Only the RAM data area holds cells. next is where the samples would start if the 104-byte
    // keyword area and the data area follow the current image end. If next % 4 == 1, pad is 3; if
    // next % 4 == 0, pad is (4 - 0) % 4 = 0.
    if (!s->pcm) {
        const uintptr_t next = reinterpret_cast<uintptr_t>(wud_base()) + wud_image_size() + 104 + WUD_DATA_SAMPLES;
        pad = static_cast<uint32_t>((4 - next % 4) % 4);
    }
    uint8_t *kw = wud_new_area(104 + pad);
    if (!kw)
        dm_shutdown_at(at);
    // Name and value get 20-byte fields each; snprintf truncates to 19 characters plus a
    // terminator, and the rate is printed with %g.
    rec_put_u32(kw + WUD_KW_NAME_FIELD, 20);
    rec_put_u32(kw + WUD_KW_VALUE_LENGTH, 20);
    snprintf(reinterpret_cast<char *>(kw + WUD_KW_NAME), 20, "%s", "DM_AcquisitionRate");
    snprintf(reinterpret_cast<char *>(kw + WUD_KW_NAME + 20), 20, "%g", static_cast<double>(rate));
    rec_put_u16(kw + WUD_AH_KIND, static_cast<uint16_t>(WUD_KIND_CHAN_KEYWORD));
    wud_add_channel_pointer(kw, h->channel, WUD_CPTR_KEYWORDS);
    // The PC-card area is only kCardArea bytes, as its cells live in the component file.
    h->data = wud_new_area(s->pcm ? kCardArea : h->cells_n * 4 + WUD_DATA_SAMPLES);
    if (!h->data)
        dm_shutdown_at(at);
    wud_init_range(h->data + WUD_AREA_HDR);
    // The range records cells_n samples on both paths.
    rec_put_u32(h->data + WUD_AREA_HDR + RANGE_COUNT, h->cells_n);
    rec_put_u16(h->data + WUD_AH_KIND, static_cast<uint16_t>(WUD_KIND_DATA));
}

// Order matters: the mode keys are read first, then bin counts and the cell limit, then the inputs
// and even axes, the previous run's fit, the user edges, and last the channels and images. Every
// failure goes through refuse, which reports it and frees the state, and every caller of refuse
// returns at once. A setup that returns early after dm_install keeps its state with wud_off set.
void setup(bool md, void *slot_p, Profile *profile, void (*process)(void *, List *), void (*finish)(void *))
{
    const char *src = md ? TALMD_SOURCE : TAL1D_SOURCE;
    auto *slot = static_cast<ModuleSlot *>(slot_p);
    if (!slot || !profile) {
        mod_report(ModWhere{src, __LINE__}, ERR_BadRequest);
        return;
    }
    // calloc zeroes every field; buffer_index is set to -1 once the histograms exist.
    auto *s = static_cast<TalState *>(calloc(1, sizeof(TalState)));
    if (!s) {
        mod_report(ModWhere{src, __LINE__}, ERR_Memory);
        return;
    }
    s->self = s;
    s->md = md;
    s->source = src;
    // A nonzero return keeps the bare state: nothing more is parsed, process drains and finish
    // only frees.
    if (dm_install(slot, profile, s, &s->yub, process, finish, &tal_yub_ops)) {
        s->wud_off = 1;
        return;
    }
    // After a call the state is freed and s dangles, so nothing may follow it but the return.
    auto refuse = [&](unsigned long line, uint32_t flag) {
        dm_refuse(slot, s->yub, ModWhere{src, line}, flag);
        free_state(s);
    };
#define TAL_AT ModWhere{src, __LINE__}
    s->pcm = static_cast<uint16_t>(mod_long_or_zero(profile, "PCMStorage") != 0);
    s->accumulate = static_cast<uint16_t>(mod_long_or_zero(profile, "AccumulateRuns") != 0);
    // Refused together: the accumulating path counts in the old RAM data area in place and
    // registers no image.
    if (s->pcm && s->accumulate)
        return refuse(__LINE__, ERR_BadRequest);
    long long n = 0;
    // The bound keeps count_points' per-axis arrays of FRAME_MAX_INPUTS entries large enough.
    if (!mod_key_int(profile, "NumInputChs", 1, FRAME_MAX_INPUTS, &n, TAL_AT))
        return refuse(__LINE__, 0);
    s->n = static_cast<uint32_t>(n);
    s->hists = md ? 1 : s->n;
    s->in = static_cast<TalInput *>(calloc(s->n, sizeof(TalInput)));
    s->hist = static_cast<TalHist *>(calloc(s->hists, sizeof(TalHist)));
    s->frames = static_cast<DataFrame **>(calloc(s->n, sizeof(DataFrame *)));
    if (!s->in || !s->hist || !s->frames)
        return refuse(__LINE__, ERR_Memory);
    // -1 tells finish that no run-table entry exists.
    for (uint32_t h = 0; h < s->hists; ++h)
        s->hist[h].buffer_index = -1;
    float rate = 0;
    if (!mod_key_rate(profile, "SampleRate", &rate, TAL_AT))
        return refuse(__LINE__, 0);
    long long bin_type = 0;
    // 1 means even bins from HistMin/HistMax, 2 means user edges from the UBB keys.
    if (!mod_key_int(profile, "BinType", 1, 2, &bin_type, TAL_AT))
        return refuse(__LINE__, 0);
    s->bin_type = static_cast<int>(bin_type);
    // Bins, and the cells they make (the desktop's limit keeps every image allocatable).
    uint64_t cells = 1;
    for (uint32_t i = 0; i < s->n; ++i) {
        long long bins = 0;
        char key[32];
        snprintf(key, sizeof key, "NumBins.%lu", static_cast<unsigned long>(i));
        // TIMLEV reads NumBins.i per input; TAL_1D reads one NumBins for every input.
        if (!mod_key_int(profile, md ? key : "NumBins", 1, kMaxCells, &bins, TAL_AT))
            return refuse(__LINE__, 0);
        s->in[i].bins = static_cast<uint32_t>(bins);
        // TIMLEV multiplies bins + 2 per axis; TAL_1D keeps only the current input's bins + 2.
        // With TIMLEV bins of 10 and 20 this gives 12 * 22 = 264 cells. Checking each step keeps
        // the product in range, since at most 1e8 times 1e8 + 2 fits in uint64.
        cells = md ? cells * (static_cast<uint64_t>(bins) + 2) : static_cast<uint64_t>(bins) + 2;
        if (cells > kMaxCells) {
            sys_logf(1, "%s: %llu cells are more than %llu", src, static_cast<unsigned long long>(cells),
                     static_cast<unsigned long long>(kMaxCells));
            return refuse(__LINE__, ERR_BadRequest);
        }
    }
    for (uint32_t h = 0; h < s->hists; ++h)
        s->hist[h].cells_n = md ? static_cast<uint32_t>(cells) : s->in[h].bins + 2;

    // The inputs: their nodes, types and even bins.
    uint32_t first_type = 0;
    for (uint32_t i = 0; i < s->n; ++i) {
        TalInput *in = &s->in[i];
        char key[32];
        snprintf(key, sizeof key, "inode.%lu", static_cast<unsigned long>(i));
        // Only float32 and int16 inputs are accepted.
        static const uint32_t accepted[] = {E_SAMPLE_FLOAT32, E_SAMPLE_INT16};
        DataNode *node = mod_input(slot, profile, key, accepted, 2, TAL_AT);
        if (!node)
            return refuse(__LINE__, 0);
        in->type = node->sample_type;
        in->scale = node->scale;
        in->offset = node->offset;
        // int16 inputs are counted only on the fixed-point axis, which exists only for even bins.
        if (in->type == E_SAMPLE_INT16 && s->bin_type == 2)
            return refuse(__LINE__, ERR_BadRequest);
        // All axes are counted with one type: another type would be misread.
        if (md && i > 0 && in->type != first_type)
            return refuse(__LINE__, ERR_BadRequest);
        // Set after the comparison, so input 0 never compares against the zero start value.
        first_type = s->in[0].type;
        if (s->bin_type == 1) {
            char kmin[32], kmax[32];
            snprintf(kmin, sizeof kmin, "HistMin.%lu", static_cast<unsigned long>(i));
            snprintf(kmax, sizeof kmax, "HistMax.%lu", static_cast<unsigned long>(i));
            double lo = 0, hi = 0;
            if (!mod_key_real(profile, kmin, &lo, TAL_AT) || !mod_key_real(profile, kmax, &hi, TAL_AT))
                return refuse(__LINE__, 0);
            in->lo = static_cast<float>(lo);
            in->hi = static_cast<float>(hi);
            // The checks reject hi <= lo and non-finite ranges or widths. For lo = 0, hi = 10 and
            // 5 bins, w = 2 and the even axis starts at -2 with 7 cells.
            in->w = (in->hi - in->lo) / static_cast<float>(in->bins);
            if (!isfinite(in->lo) || !isfinite(in->hi) || !(in->w > 0) || !isfinite(in->w))
                return refuse(__LINE__, ERR_BadRequest);
            in->even = EvenAxis{in->bins + 2, in->lo - in->w, in->w};
            if (in->type == E_SAMPLE_INT16) {
                // The fixed axis is set up over the real bins, then given the two extra cells.
                hist_axis_setup_fixed(&in->fixed, in->offset, in->scale, in->lo, in->hi, static_cast<int32_t>(in->bins));
                in->fixed.bins = in->bins + 2;
                // Ranges the fixed-point axis cannot hold were reported by its set-up.
                if (in->fixed.width == 0 || in->fixed.width <= -(1 << 30) || in->fixed.width >= (1 << 30) ||
                    in->fixed.origin <= -(1 << 30) || in->fixed.origin >= (1 << 30))
                    return refuse(__LINE__, ERR_BadRequest);
            }
        }
    }

    // The previous run's channels, when every histogram has one that fits.
    const uint8_t *rp = rdsk_runparms();
    // Run 0 when there are no run parameters, which rules out accumulating.
    const unsigned run = rp ? rec_get_u16(rp + RUNPARMS_RUN_NUMBER) : 0;
    const std::string id = mod_text_or_empty(profile, "ID");
    // TIMLEV uses the ID alone; TAL_1D uses ID@input-ID, so each input's histogram has its own
    // name.
    auto hist_name = [&](uint32_t h) {
        if (md)
            return id;
        char key[32];
        snprintf(key, sizeof key, "inode.%lu", static_cast<unsigned long>(h));
        DataNode *node = node_get(mod_long_or_zero(profile, key), 0);
        return id + "@" + mod_text_or_empty(node ? node->profile : nullptr, "ID");
    };
    bool accumulating = false;
    // Only from run 2 on, and only when every histogram fits; the first that does not makes all of
    // them start new.
    if (s->accumulate && run >= 2) {
        accumulating = true;
        for (uint32_t h = 0; h < s->hists && accumulating; ++h) {
            accumulating = previous_fits(s, hist_name(h), &s->hist[h], md ? 0 : h, md ? s->n : 1);
            // The renamed channel must also fit, or setup refuses rather than starting new.
            if (accumulating && !wud_channel_name_fits(hist_name(h).c_str())) {
                sys_logf(1, "Channel name %s.RN_%u too long", hist_name(h).c_str(), run);
                return refuse(__LINE__, ERR_BadRequest);
            }
        }
        if (!accumulating)
            sys_logf(1, "Datamode %s: the previous run's histograms do not fit, starting new", id.c_str());
    }

    // User bins: edges from the profile (new) or from the old edge areas; searched in
    // aligned copies. TAL_1D's inputs share one set.
    if (s->bin_type == 2) {
        // TIMLEV keeps one edge set per input; TAL_1D keeps one in input 0 for all.
        const uint32_t sets = md ? s->n : 1;
        for (uint32_t k = 0; k < sets; ++k) {
            TalInput *in = &s->in[k];
            in->edges = static_cast<float *>(calloc(in->bins + 1, sizeof(float)));
            if (!in->edges)
                return refuse(__LINE__, ERR_Memory);
            if (accumulating) {
                // TAL_1D reads the shared edges through the last histogram's header, since
                // previous_fits checked every histogram's edge area.
                const uint8_t *hdr = s->hist[md ? 0 : s->hists - 1].header;
                in->edge_area = wud_area_at(
                    wud_vote3(const_cast<uint8_t *>(hdr) + CDH_AXIS1 + (md ? k : 0) * AXIS_SIZE + AXIS_EDGES, 1, nullptr));
                for (uint32_t e = 0; e <= in->bins; ++e)
                    in->edges[e] = dm_getf(in->edge_area + WUD_AREA_HDR + 4 * e);
            } else {
                for (uint32_t e = 0; e <= in->bins; ++e) {
                    char key[40];
                    // Keys are UBB<set>.<edge>, so TAL_1D reads only UBB0.*.
                    snprintf(key, sizeof key, "UBB%lu.%lu", static_cast<unsigned long>(k), static_cast<unsigned long>(e));
                    double v = 0;
                    if (!mod_key_real(profile, key, &v, TAL_AT))
                        return refuse(__LINE__, 0);
                    in->edges[e] = static_cast<float>(v);
                }
            }
            // Edges taken over from the previous run are checked as strictly as new ones.
            if (!edges_ok(in->edges, in->bins + 1))
                return refuse(__LINE__, ERR_BadRequest);
        }
        // Each user axis has bins + 2 cells over its owner's edges.
        for (uint32_t i = 0; i < s->n; ++i) {
            TalInput *owner = &s->in[md ? i : 0];
            s->in[i].user = UserAxis{s->in[i].bins + 2, owner->edges};
            // Here edge_area is set only when accumulating; new areas are shared below.
            if (!md && i > 0)
                s->in[i].edge_area = owner->edge_area;
        }
        if (!accumulating)
            for (uint32_t k = 0; k < sets; ++k) {
                TalInput *in = &s->in[k];
                // (bins + 1) * 4 + 56 bytes, the length previous_fits demands of an edge area in a
                // later run.
                in->edge_area = wud_new_area((in->bins + 1) * 4 + 56);
                if (!in->edge_area)
                    dm_shutdown_at(TAL_AT);
                rec_put_u16(in->edge_area + WUD_AH_KIND, static_cast<uint16_t>(WUD_KIND_HISTOGRAM));
                for (uint32_t e = 0; e <= in->bins; ++e)
                    dm_putf(in->edge_area + WUD_AREA_HDR + 4 * e, in->edges[e]);
            }
        if (!md)
            for (uint32_t i = 1; i < s->n; ++i)
                s->in[i].edge_area = s->in[0].edge_area;
    }

    for (uint32_t h = 0; h < s->hists; ++h) {
        TalHist *t = &s->hist[h];
        // Taken-over channels are renamed to <name>.RN_<run>, given the run number, and counted on
        // top of their old cells: nothing is zeroed or repointed.
        if (accumulating) {
            const std::string name = hist_name(h);
            char text[WUD_CA_NAME_LEN + 16];
            const int len = snprintf(text, sizeof text, "%s.RN_%u", name.c_str(), run);
            // The name must fit WUD_CA_NAME_MAX, or setup refuses.
            if (len < 0 || len > WUD_CA_NAME_MAX)
                return refuse(__LINE__, ERR_BadRequest);
            // The field is zeroed first, since the copy writes no terminator.
            memset(t->channel + WUD_CA_NAME, 0, WUD_CA_NAME_LEN);
            memcpy(t->channel + WUD_CA_NAME, text, static_cast<size_t>(len));
            rec_put_u16(t->channel + WUD_CA_RUN, static_cast<uint16_t>(run));
            t->cells = reinterpret_cast<uint32_t *>(t->data + WUD_DATA_SAMPLES);
            continue;
        }
        char key[32];
        snprintf(key, sizeof key, "inode.%lu", static_cast<unsigned long>(h));
        DataNode *node = node_get(mod_long_or_zero(profile, key), 0);
        new_channel(s, t, profile, hist_name(h), node ? node->profile : nullptr, md ? 0 : h, md ? s->n : 1, rate, TAL_AT);
        if (!t->channel)
            return refuse(__LINE__, 0);
        if (s->pcm) {
            // The image is zeroed by calloc and written as is, so the file starts with zeros and
            // completion word 0.
            const uint32_t length = (t->cells_n + 1) * 4;
            t->image = static_cast<uint32_t *>(calloc(t->cells_n + 1, 4));
            if (!t->image)
                return refuse(__LINE__, ERR_Memory);
            t->file_number = mirror_file(t->image, length, TAL_AT);
            // From now on a file whose word is still 0 was never written back.
            t->image[t->cells_n] = 1;
            wud_put3(t->data + WUD_PCM_SEQUENCE, wud_next_sequence_number());
            // Registered with the run so that an emergency shutdown can write the image; finish
            // clears the entry.
            t->buffer_index = run_register_pcm_buffer(static_cast<int32_t>(t->file_number), t->image,
                                                      static_cast<int32_t>(length));
            wud_add_data_bytes(length);
            t->cells = t->image;
        } else {
            t->cells = reinterpret_cast<uint32_t *>(t->data + WUD_DATA_SAMPLES);
            // The padding in new_channel should give a 4-byte boundary; otherwise setup refuses
            // rather than count misaligned words.
            if (reinterpret_cast<uintptr_t>(t->cells) % 4 != 0)
                return refuse(__LINE__, ERR_Internal);
            memset(t->cells, 0, static_cast<size_t>(t->cells_n) * 4);
        }
        // The single data area is both the first and the last data area.
        wud_add_channel_pointer(t->data, t->channel, WUD_CPTR_FIRST_DATA);
        wud_add_channel_pointer(t->data, t->channel, WUD_CPTR_LAST_DATA);
        // New channels get the accumulate flag too, so a later run can find them.
        if (s->accumulate)
            rec_put_u32(t->header + CDH_FLAGS, rec_get_u32(t->header + CDH_FLAGS) | CDH_FLAG_ACCUMULATE);
    }
#undef TAL_AT
}

// Counts count points; coords[k] walks input k's samples.
void count_points(TalState *s, TalHist *t, uint32_t first, uint32_t dims, const void **coords, uint32_t count)
{
    // Per-axis pointer arrays; NumInputChs keeps dims within FRAME_MAX_INPUTS.
    const EvenAxis *even[FRAME_MAX_INPUTS];
    const FixedAxis *fixed[FRAME_MAX_INPUTS];
    const UserAxis *user[FRAME_MAX_INPUTS];
    for (uint32_t k = 0; k < dims; ++k) {
        even[k] = &s->in[first + k].even;
        fixed[k] = &s->in[first + k].fixed;
        user[k] = &s->in[first + k].user;
    }
    const int d = static_cast<int>(dims);
    // The first axis's type decides for all; TIMLEV setup refused mixed types.
    if (s->in[first].type == E_SAMPLE_FLOAT32) {
        const float *p[FRAME_MAX_INPUTS];
        for (uint32_t k = 0; k < dims; ++k)
            p[k] = static_cast<const float *>(coords[k]);
        for (uint32_t j = 0; j < count; ++j) {
            // One cell is added per point, and then every axis pointer moves on one sample.
            if (s->bin_type == 1)
                hist_add_even(even, t->cells, p, d);
            else
                hist_add_user(user, t->cells, p, d);
            for (uint32_t k = 0; k < dims; ++k)
                ++p[k];
        }
    } else {
        const int16_t *p[FRAME_MAX_INPUTS];
        for (uint32_t k = 0; k < dims; ++k)
            p[k] = static_cast<const int16_t *>(coords[k]);
        for (uint32_t j = 0; j < count; ++j) {
            // int16 points always use the fixed-point axes, as setup allows int16 only with even
            // bins.
            hist_add_fixed(fixed, t->cells, p, d);
            for (uint32_t k = 0; k < dims; ++k)
                ++p[k];
        }
    }
}

// Gives the work to the Yub output first, then counts the frames mod_take takes: TIMLEV counts
// points over all inputs together, while TAL_1D counts each input in its own histogram.
void process(bool md, void *state, List *work)
{
    TalState *s = checked(state, md, __LINE__);
    if (!s) {
        mod_drain(work);
        return;
    }
    // A nonzero Yub result ends the call without draining or counting.
    if (s->yub && work && s->yub->ops.write(s->yub, work) != 0)
        return;
    if (s->wud_off) {
        mod_drain(work);
        return;
    }
    // TIMLEV pairs the samples of its inputs by index: frames of different counts would be
    // read past the shorter.
    if (!mod_take(work, s->frames, s->n, md, ModWhere{s->source, __LINE__}))
        return;
    if (md) {
        const void *coords[FRAME_MAX_INPUTS];
        for (uint32_t i = 0; i < s->n; ++i)
            coords[i] = s->frames[i]->samples;
        // The counts match, as the comment above mod_take requires, so the last frame's count
        // serves for all.
        count_points(s, &s->hist[0], 0, s->n, coords, s->frames[s->n - 1]->count);
    } else {
        for (uint32_t i = 0; i < s->n; ++i) {
            const void *coords[1] = {s->frames[i]->samples};
            // Each TAL_1D input is counted with its own frame's count.
            count_points(s, &s->hist[i], i, 1, coords, s->frames[i]->count);
        }
    }
    mod_free_frames(s->frames, s->n);
}

// Writes each PC-card image, completion word 1 included, over its component file. On success it
// clears the run-table entry; on failure it leaves the entry and the image for an emergency
// shutdown. It then frees the state, unless the Yub finish kept the record.
void finish(bool md, void *state)
{
    TalState *s = checked(state, md, __LINE__);
    if (!s)
        return;
    if (s->yub && s->yub->ops.finish(s->yub) != 0)
        return;  // the Yub output owns the record now
    for (uint32_t h = 0; !s->wud_off && s->pcm && h < s->hists; ++h) {
        TalHist *t = &s->hist[h];
        if (!t->image)
            continue;
        // The image carries completion word 1 as set in setup.
        if (!wud_card_overwrite(t->file_number, t->image, (t->cells_n + 1) * 4)) {
            mod_report(ModWhere{s->source, __LINE__}, ERR_PCMDiskError);
            // The entry stays for an emergency shutdown to try again: the image must outlive us.
            if (Sys_PCMRunFileStat && t->buffer_index >= 0 &&
                Sys_PCMRunFileStat->buffer[t->buffer_index] == t->image)
                t->image = nullptr;
            continue;
        }
        // The entry is cleared only for an index inside the table; free_state then frees the
        // image.
        if (t->buffer_index >= 0 && Sys_PCMRunFileStat && static_cast<uint32_t>(t->buffer_index) < SYS_RUN_TABLE_SIZE)
            Sys_PCMRunFileStat->buffer[t->buffer_index] = nullptr;
    }
    // The Yub output drops its link before the state is freed.
    if (s->yub)
        s->yub->module_private = nullptr;
    free_state(s);
}

} // namespace

extern "C" {

// The Yub ops that setup gives dm_install.
const e_YubOutputOps tal_yub_ops = {tal_yub_setup, tal_yub_write, tal_yub_finish};

// Entry points by mode: each binds md and hands setup its own mode's process and finish.
void tal1d_process(void *state, List *work) { process(false, state, work); }
void tal1d_finish(void *state) { finish(false, state); }
void tal1d_setup(void *slot, Profile *profile) { setup(false, slot, profile, tal1d_process, tal1d_finish); }
void timlev_process(void *state, List *work) { process(true, state, work); }
void timlev_finish(void *state) { finish(true, state); }
void timlev_setup(void *slot, Profile *profile) { setup(true, slot, profile, timlev_process, timlev_finish); }

// Set-up names as the mode keywords spell them.
void setup_TAL_1D(void *slot, Profile *profile) { tal1d_setup(slot, profile); }
void setup_TIMLEV(void *slot, Profile *profile) { timlev_setup(slot, profile); }

// ---- Yub output ----

int tal_yub_setup(e_YubFile *f, void *slot, void *profile)
{
    // Without a datamode the result is the file's wud_off, or 0 without a file.
    e_YubDatamode *dm = e_yub_datamode_new(f, slot, profile);
    if (!dm)
        return f ? f->wud_off : 0;
    const int inputs = e_yub_count_inputs(f, dm->id);
    // Any type but TAL_1D counts as multi-dimensional when there are inputs.
    const bool md = inputs > 0 && !(dm->type && strcmp(dm->type, "TAL_1D") == 0);
    for (int i = 0; i < inputs; ++i) {
        char *name = nullptr;
        e_yub_input_channel(f, dm->section, i, nullptr, &name, nullptr, nullptr);
        e_YubHistogram *h = nullptr;
        // Multi-dimensional: only channel 0 carries the histogram; the others only supply their
        // inputs.
        if (!md || i == 0) {
            h = e_yub_histogram_setup(f, dm->section, i);
            if (!h) {
                e_yub_error(f, TAL1D_SOURCE, __LINE__, "M", "Datamode %s: histogram of %s", dm->id, name ? name : "");
                free(name);
                continue;
            }
        }
        // Channels without a histogram get a block of 0 bytes; sizes above 0x7FFFFFFF do not fit
        // the int the channel takes.
        const uint64_t size = h ? e_yub_histogram_block_len(h) : 0;
        if (size > 0x7FFFFFFF || !e_yub_datamode_add_channel(dm, i, static_cast<int>(size))) {
            e_yub_histogram_free(h);
            e_yub_error(f, TAL1D_SOURCE, __LINE__, "R", "Corrupt channel %s, datamode %s", name ? name : "", dm->id);
            free(name);
            continue;
        }
        free(name);
        // The channel just added.
        e_YubDmChannel *ch = &dm->channels[dm->channel_count - 1];
        ch->hist = h;
        // The histogram counts engineering values in float32.
        e_YubSampleDesc xf{};
        // The input transform's scale and offset are kept, and samples are converted to float32.
        e_yub_datamode_input_transform(dm, ch, &xf);
        ch->in.scale = xf.scale;
        ch->in.offset = xf.offset;
        e_yub_datamode_convert_to(ch, E_SAMPLE_FLOAT32);
        if (h)
            for (int k = 0; k < h->axis_count; ++k) {
                h->axes[k].type = E_SAMPLE_FLOAT32;
                h->axes[k].scale = 1.0f;
                h->axes[k].offset = 0.0f;
            }
        if (h)
            cycle_yub_counts(dm, ch);  // the block's dimension sizes
    }
    return dm->consume_input;
}

int tal_yub_write(e_YubDatamode *dm, void *work)
{
    // Without a datamode nothing is consumed.
    if (!dm)
        return 0;
    e_yub_datamode_convert_input_frames(dm, work);
    // The same mode rule as setup, here judged by the channel count.
    const bool md = dm->channel_count > 0 && !(dm->type && strcmp(dm->type, "TAL_1D") == 0);
    if (md) {
        e_YubDmChannel *ch = &dm->channels[0];
        uint32_t *counts = ch->hist ? cycle_yub_counts(dm, ch) : nullptr;
        // The histogram's axes come from dm->channels, so it is counted only when enough channels
        // exist.
        if (counts && ch->hist->axis_count <= dm->channel_count)
            e_yub_histogram_add(dm, ch->hist, dm->channels, ch->conv_count, counts);
    } else {
        for (int c = 0; c < dm->channel_count; ++c) {
            e_YubDmChannel *ch = &dm->channels[c];
            if (uint32_t *counts = ch->hist ? cycle_yub_counts(dm, ch) : nullptr)
                e_yub_histogram_add_1d(dm, ch->hist, ch, counts);
        }
    }
    // Any full output is flushed after each batch of work.
    e_yub_datamode_output_full(dm);
    return dm->consume_input;
}

int tal_yub_finish(e_YubDatamode *dm)
{
    // Without a datamode nothing is consumed.
    return dm ? dm->consume_input : 0;
}

} // extern "C"
