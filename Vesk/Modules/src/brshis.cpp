// The burst history data mode: the Wud side (bursts in RAM data areas or component files)
// and the Yub side (its own burst detection, bursts written as segments).
#include "modules/brshis.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "applcatn/node.h"
#include "applcatn/runstat.h"
#include "applcatn/slots.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_run.h"
#include "applcatn/wud.h"
#include "modules/dmcommon.h"
#include "modules/modutls.h"
#include "modules/setups.h"
#include "vesk/e_ring.h"
#include "vesk/e_sample.h"
#include "vesk/e_ts.h"

// Builds the report location from this file's source name and the line where AT is written, so
// each refusal or error names its own line.
#define AT ModWhere{BRSHIS_SOURCE, __LINE__}

namespace {

// A RAM data area is this head followed directly by its ring of B stored samples, so a RAM area's
// length is B * st_size + kRamHead and the ring starts at in->data + kRamHead.
constexpr uint32_t kRamHead = static_cast<uint32_t>(WUD_AREA_HDR) + static_cast<uint32_t>(BRSHIS_SAMPLES);   // 92
// With component file storage only this fixed-size area is allocated per burst; the samples go to
// the file, although area_length still counts them.
constexpr uint32_t kCardArea = WUD_PCM_BURST_LENGTH;           // 116
// Upper bound for NumBursts in Max Bursts mode; each input then needs NumBursts + 1 area and peak
// slots.
constexpr uint32_t kMaxBurstsLimit = 250;

// REARM stores samples until the trigger byte is zero, then arms. ARMED stores samples until it is
// nonzero, which is the trigger. POST stores the rest of the burst, starting with that trigger
// sample.
enum { REARM = 0, ARMED = 1, POST = 2 };

struct BrshisInput {
    uint8_t *channel, *header;
    uint8_t *data;              // the current data area; null once the input stores no more
    uint32_t to_take;
    uint32_t area_length;       // of a RAM area, or the header's length (card)
    int state;
    // c counts the pre-trigger samples gathered, capped at P. d counts the post-trigger samples
    // still to store. e is the next write position in the B-sample ring.
    uint32_t c, d, e;
    // count is the absolute index of the next sample walked; the trigger uses it to record the
    // burst's first sample.
    uint64_t count;
    // first_index is the burst index of the current area's first sample. It advances by B with
    // each new area, so areas number their samples 0, B, 2B and so on.
    uint32_t first_index;
    // For float nodes the stored type can differ from the node type. For other nodes the two are
    // the same.
    uint32_t node_type, node_size, st_type, st_size;
    float node_scale, node_offset, conv_scale, conv_offset;
    uint8_t **areas;            // Max Bursts: this input's row of each table
    float *peaks;
    // replaced_last is the Max Bursts slot that replace() made current; once all slots are filled,
    // the next burst's peak goes there.
    uint32_t replaced_last;
    uint8_t *buffer;            // DRAM: the ring; PC card buffering: the batch's samples
    WudCardFile card;
    int32_t file_index;
    uint32_t sequence;          // of its data chain, in every burst area
    uint64_t file_offset;       // PC card buffering: where the current burst's ring lies
    uint32_t to_count;          // PC card buffering: bytes of the burst still to count
    uint32_t written;           // DRAM: bytes appended
};

struct BrshisState {
    BrshisState *self;
    uint32_t n;
    BrshisInput *in;
    uint16_t trig_reset;
    // B is the samples per burst and P the pre-trigger samples kept (P < B). S is the number of
    // bursts to take, or the number of table slots per input in Max Bursts mode.
    uint32_t B, P;
    uint16_t max_bursts;
    float ref;
    uint32_t S;
    uint16_t write_error;
    uint16_t pcm, direct;
    // Direct PC card mode gathers K frames into one batch of `batch` samples. `collected` counts
    // frames and `filled` counts samples of the batch so far.
    uint32_t K, batch, collected, filled;
    uint8_t *trig;              // PC card buffering: the batch's trigger bytes
    uint8_t **area_table;
    float *peak_table;
    DataFrame **frames;         // the trigger's, then each input's
    e_YubDatamode *yub;
    // wud_off is set when dm_install takes the profile for the Yub output. brshis_process then
    // only drains the Wud side's work.
    int wud_off;
};

// Releases the inputs' buffers and component files, then the state itself. The areas stay with the
// data record. Each input's table rows are slices of area_table and peak_table, so those are freed
// once here.
void free_state(BrshisState *s)
{
    if (!s)
        return;
    // s->in may still be null when a refusal happens before the inputs are allocated.
    for (uint32_t i = 0; s->in && i < s->n; ++i) {
        BrshisInput *in = &s->in[i];
        free(in->buffer);
        if (in->card.file) {
            wud_card_close(&in->card);
            // The run table entry is cleared only when run_register_file gave a valid index for
            // this file.
            if (in->file_index >= 0 && Sys_PCMRunFileStat && static_cast<uint32_t>(in->file_index) < SYS_RUN_TABLE_SIZE)
                Sys_PCMRunFileStat->files[in->file_index] = nullptr;
        }
    }
    free(s->in);
    free(s->trig);
    free(s->area_table);
    free(s->peak_table);
    free(s->frames);
    s->self = nullptr;
    free(s);
}

// Returns the state only when mod_check_self accepts it as one made by brshis_setup; otherwise the
// failure is reported at the caller's line.
BrshisState *checked(void *p, unsigned long line)
{
    auto *s = static_cast<BrshisState *>(p);
    return mod_check_self(s, s ? s->self : nullptr, ModWhere{BRSHIS_SOURCE, line}) ? s : nullptr;
}

// Each area's reference record follows its header.
uint8_t *ref_of(uint8_t *area) { return area + WUD_AREA_HDR; }

// The area's first-sample index and a cleared reference.
void init_area(BrshisState *s, BrshisInput *in, uint8_t *area)
{
    uint8_t *r = ref_of(area);
    // The 16 bytes cleared from BRSHIS_REF_PRE are the pre-trigger fields that walk() fills at the
    // trigger, so a fresh area names no trigger yet.
    wud_init_range(r);
    rec_put_u32(r + RANGE_FIRST, in->first_index);
    memset(r + BRSHIS_REF_PRE, 0, 16);
    if (s->pcm) {
        // The burst's samples are in the component file: the area counts them as its own.
        for (int k = 0; k < 3; ++k)
            rec_put_u32(area + WUD_AH_LENGTH + k * WUD_AH_COPY, in->area_length);
        // One chain, one sequence number: the card's data chains are counted in channel order.
        wud_put3(area + WUD_AREA_HDR + BRSHIS_CARD_SEQUENCE, in->sequence);
    }
}

// A failed component file write: every input stops, the file is cut back to its good bytes.
void card_failed(BrshisState *s, BrshisInput *in, uint64_t good)
{
    // write_error stops every walk() loop and every later call to walk() from brshis_process, so
    // all inputs stop after one failed write.
    s->write_error = 1;
    sys_report_pcm_disk_full(0);
    clearerr(in->card.file);
    // Cutting the file back to `good` keeps only the bytes already counted in the header, dropping
    // any partial write.
    if (ftruncate(fileno(in->card.file), static_cast<off_t>(good)) != 0)
        sys_log("Brshis: component file could not be cut back", 1);
}

// PC card buffering: a piece of the burst's ring at ring position pos.
bool pcm_write(BrshisState *s, BrshisInput *in, uint32_t pos, const uint8_t *bytes, uint32_t n)
{
    // `good` is the header's count of valid file bytes (CDH_MAX). It is read before the write so a
    // failure can cut the file back to it.
    const uint32_t length = n * in->st_size;
    const uint32_t good = rec_get_u32(in->header + CDH_MAX);
    // The burst's ring lies at file_offset, and ring position pos is pos * st_size bytes into it,
    // so a wrapped ring overwrites the same file bytes.
    if (fseeko(in->card.file, static_cast<off_t>(in->file_offset + static_cast<uint64_t>(pos) * in->st_size), SEEK_SET) != 0 ||
        fwrite(bytes, 1, length, in->card.file) != length || fflush(in->card.file) != 0) {
        card_failed(s, in, good);
        return false;
    }
    // Each burst region counts its bytes once, however often its ring wraps.
    const uint32_t add = std::min(length, in->to_count);
    if (add) {
        wud_add_data_bytes(add);
        rec_put_u32(in->header + CDH_MAX, good + add);
        in->to_count -= add;
    }
    return true;
}

// Stores n samples (node type) into the ring at e. Before the trigger a chunk of B or
// more leaves its last B at positions 0 to B-1; after it (post, at most B samples, whose
// burst's reference already names e) the ring goes on from e. False when a card write
// failed.
bool store_ring(BrshisState *s, BrshisInput *in, const uint8_t *x, uint32_t n, bool post = false)
{
    if (n == 0)
        return true;
    const uint32_t B = s->B;
    // Before the trigger only the newest B samples can matter, so older ones are skipped and the
    // ring restarts at 0. Example: B = 100, e = 30, n = 250 skips 150 samples, stores 100 at 0 to
    // 99, and leaves e at 0.
    if (n >= B && !post) {
        x += static_cast<size_t>(n - B) * in->node_size;
        n = B;
        in->e = 0;
    }
    // A chunk that runs past the ring's end is split in two. Example: B = 100, e = 90, n = 20 in
    // post stores 10 at 90 to 99 and 10 at 0 to 9, leaving e = 10.
    const uint32_t first = std::min(n, B - in->e);
    const struct {
        uint32_t pos, k;
        const uint8_t *src;
    } pieces[2] = {{in->e, first, x}, {0, n - first, x + static_cast<size_t>(first) * in->node_size}};
    for (const auto &p : pieces) {
        if (p.k == 0)
            continue;
        // Direct mode writes the node bytes unchanged. That matches the stored form only because
        // setup allows direct mode for float32 storage alone.
        if (s->direct) {
            if (!pcm_write(s, in, p.pos, p.src, p.k))
                return false;
            continue;
        }
        // DRAM buffering fills the input's one-ring buffer and writes it out whole at
        // burst_complete. RAM storage writes straight into the current area's ring.
        uint8_t *ring = s->pcm ? in->buffer : in->data + kRamHead;
        dm_store_values(ring + static_cast<size_t>(p.pos) * in->st_size, p.src, p.k, in->node_type, in->node_size,
                        in->st_type, in->conv_scale, in->conv_offset);
    }
    in->e = (in->e + n) % B;
    return true;
}

// Samples counted into the current area and the header (RAM, PC card buffering).
void count_in_area(BrshisState *s, BrshisInput *in, uint32_t n)
{
    // With DRAM buffering the file receives a burst only once it is complete, so counting is done
    // there, B samples at a time.
    if (s->pcm && s->direct == 0)
        return;  // DRAM buffering counts whole bursts
    dm_add32(ref_of(in->data) + RANGE_COUNT, n);
    dm_add32(in->header + CDH_AXIS1 + AXIS_POINTS, n);
}

// The burst's extremes in engineering units (RAM storage, Max Bursts mode).
void burst_extremes(const BrshisState *s, const BrshisInput *in, float *mn, float *mx)
{
    // Scans the whole ring of the current RAM area. The order of samples does not matter for a
    // minimum and maximum.
    const uint8_t *ring = in->data + kRamHead;
    double lo = INFINITY, hi = -INFINITY;
    for (uint32_t k = 0; k < s->B; ++k) {
        double v;
        const uint8_t *p = ring + static_cast<size_t>(k) * in->st_size;
        // Float nodes stored as integers were mapped as raw = v * conv_scale + conv_offset, so the
        // mapping is inverted here. Other nodes apply the node's own scale and offset to the raw
        // value.
        if (in->node_type == E_SAMPLE_FLOAT32) {
            if (in->st_type == E_SAMPLE_FLOAT32) {
                v = dm_getf(p);
            } else {
                const double raw = in->st_type == E_SAMPLE_INT16 ? static_cast<int16_t>(rec_get_u16(p))
                                                                 : static_cast<int8_t>(*p);
                v = (raw - in->conv_offset) / in->conv_scale;
            }
        } else {
            double raw;
            switch (in->node_type) {
            case E_SAMPLE_UINT8: raw = *p; break;
            case E_SAMPLE_INT8: raw = static_cast<int8_t>(*p); break;
            case E_SAMPLE_UINT16: raw = rec_get_u16(p); break;
            case E_SAMPLE_INT16: raw = static_cast<int16_t>(rec_get_u16(p)); break;
            case E_SAMPLE_UINT32: raw = rec_get_u32(p); break;
            default: raw = static_cast<int32_t>(rec_get_u32(p)); break;
            }
            v = static_cast<double>(in->node_scale) * raw + in->node_offset;
        }
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    *mn = static_cast<float>(lo);
    *mx = static_cast<float>(hi);
}

// Area header link fields are kept in three copies WUD_AH_COPY apart, and all three are written.
void put_link(uint8_t *a, int field, uint32_t v)
{
    for (int k = 0; k < 3; ++k)
        rec_put_u32(a + field + k * WUD_AH_COPY, v);
}

// Max Bursts mode: the slot of least deviation (the first on ties) becomes the current
// area, moved to the end of the chain.
void replace(BrshisState *s, BrshisInput *in)
{
    // The slot whose burst deviates least from the reference is the one given up. The
    // just-completed burst, which is also a slot, competes too.
    uint32_t slot = 0;
    for (uint32_t k = 1; k < s->S; ++k)
        if (in->peaks[k] < in->peaks[slot])
            slot = k;
    in->replaced_last = slot;
    uint8_t *area = in->areas[slot];
    // When another area is chosen, it is unlinked from the chain and re-appended as the last data
    // area. Its predecessor, or the channel's first-data pointer if it has none, is relinked to
    // its successor.
    if (area != in->data) {
        const uint32_t self = wud_verify_self(area);
        const uint32_t prev = rec_get_u32(area + WUD_AH_PREV);
        const uint32_t next = rec_get_u32(area + WUD_AH_NEXT);
        uint8_t *p = wud_area_at(prev), *q = wud_area_at(next);
        if (p)
            put_link(p, WUD_AH_NEXT, next);
        else
            wud_add_channel_pointer(q, in->channel, WUD_CPTR_FIRST_DATA);
        if (q)
            put_link(q, WUD_AH_PREV, prev);
        // Every area behind it moves one burst forward.
        for (uint8_t *a = q; a; a = wud_area_at(rec_get_u32(a + WUD_AH_NEXT)))
            rec_put_u32(ref_of(a) + RANGE_FIRST, rec_get_u32(ref_of(a) + RANGE_FIRST) - s->B);
        put_link(area, WUD_AH_NEXT, 0);
        wud_chain_after(area, in->data);
        wud_add_channel_pointer(area, in->channel, WUD_CPTR_LAST_DATA);
        (void)self;
    }
    in->data = area;
    wud_init_range(ref_of(area));
    rec_put_u32(ref_of(area) + RANGE_FIRST, in->first_index);
    memset(ref_of(area) + BRSHIS_REF_PRE, 0, 16);
    // The dropped burst's B samples were counted into the header while collected, so they are
    // taken back out.
    rec_put_u32(in->header + CDH_AXIS1 + AXIS_POINTS, rec_get_u32(in->header + CDH_AXIS1 + AXIS_POINTS) - s->B);
}

// A new area after the current one; false when there is none (the input stops).
bool new_area(BrshisState *s, BrshisInput *in)
{
    // first_index advances before init_area so the new area names the first sample of the next
    // burst.
    in->first_index += s->B;
    uint8_t *a = wud_new_area(s->pcm ? kCardArea : in->area_length);
    if (!a) {
        // A null data pointer stops this input: walk() and brshis_process skip inputs without an
        // area.
        in->data = nullptr;
        return false;
    }
    rec_put_u16(a + WUD_AH_KIND, static_cast<uint16_t>(WUD_KIND_DATA));
    init_area(s, in, a);
    // In direct mode each burst gets its own B * st_size bytes after the previous one in the file,
    // and those bytes are counted anew.
    if (s->direct) {
        in->to_count = s->B * in->st_size;
        in->file_offset += static_cast<uint64_t>(s->B) * in->st_size;
    }
    wud_chain_after(a, in->data);
    wud_add_channel_pointer(a, in->channel, WUD_CPTR_LAST_DATA);
    in->data = a;
    return true;
}

// The burst is complete. False when the input's walk ends.
bool burst_complete(BrshisState *s, BrshisInput *in)
{
    // M is the byte size of one burst's ring. DRAM buffering appends it to the file at the current
    // position, and in->written tracks the good length for a cut-back.
    const uint32_t M = s->B * in->st_size;
    if (s->pcm && s->direct == 0) {
        if (fwrite(in->buffer, 1, M, in->card.file) != M || fflush(in->card.file) != 0) {
            card_failed(s, in, in->written);
            return false;
        }
        dm_add32(ref_of(in->data) + RANGE_COUNT, s->B);
        dm_add32(in->header + CDH_AXIS1 + AXIS_POINTS, s->B);
        in->written += M;
        wud_add_data_bytes(M);
    }
    bool go_on = true;
    // Max Bursts records the burst's extremes in its reference, then scores the burst by its
    // largest distance from MaxBurstsRefValue.
    if (s->max_bursts) {
        float mn, mx;
        burst_extremes(s, in, &mn, &mx);
        uint8_t *r = ref_of(in->data);
        dm_putf(r + RANGE_MAX, mx);
        dm_putf(r + RANGE_MIN, mn);
        rec_put_u32(r + RANGE_FLAGS, rec_get_u32(r + RANGE_FLAGS) | 2);
        // While slots remain, they are filled in order. Example with S = 3: to_take 3, 2 and 1
        // give slots 0, 1 and 2. After that, the slot replace() last reused takes the new peak.
        const uint32_t slot = in->to_take ? s->S - in->to_take : in->replaced_last;
        in->peaks[slot] = std::max(fabsf(mn - s->ref), fabsf(mx - s->ref));
        if (in->to_take) {
            in->areas[slot] = in->data;
            // When the last free slot is filled, replace() runs instead of new_area(). One slot is
            // therefore always the current area, and NumBursts finished bursts are kept.
            if (--in->to_take)
                go_on = new_area(s, in);
            else
                replace(s, in);
        } else {
            replace(s, in);
        }
    } else if (in->to_take-- == 1) {
        in->data = nullptr;  // every burst taken
        go_on = false;
    } else {
        go_on = new_area(s, in);
    }
    // Each burst starts with an empty ring and no pre-trigger count. It re-arms only after the
    // trigger drops when TrigResetReqd is set.
    in->c = in->e = in->d = 0;
    in->state = s->trig_reset ? REARM : ARMED;
    return go_on;
}

// Walks count samples of an input against the trigger bytes.
void walk(BrshisState *s, BrshisInput *in, const uint8_t *trig, const uint8_t *x, uint32_t count)
{
    uint32_t pos = 0;
    while (pos < count && in->data && !s->write_error) {
        const uint8_t *at = x + static_cast<size_t>(pos) * in->node_size;
        if (in->state == REARM || in->state == ARMED) {
            // REARM searches for a zero trigger byte and ARMED for a nonzero one. Every sample
            // before the change is stored as possible pre-trigger data.
            const uint8_t want = in->state == REARM ? 0 : 1;
            uint32_t k = pos;
            while (k < count && (trig[k] != 0) != (want != 0))
                ++k;
            const uint32_t D = k - pos;
            if (!store_ring(s, in, at, D))
                return;
            // c is capped at P because only the last P stored samples before the trigger belong to
            // the burst.
            in->c = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(in->c) + D, s->P));
            if (k < count) {
                if (in->state == REARM) {
                    in->state = ARMED;
                } else {
                    uint8_t *r = ref_of(in->data);
                    // The reference records the pre-trigger count, the ring position of the
                    // burst's first sample (e - c modulo B), and the first sample's absolute index
                    // split into 32-bit halves.
                    rec_put_u32(r + BRSHIS_REF_PRE, in->c);
                    rec_put_u32(r + BRSHIS_REF_RING, in->e >= in->c ? in->e - in->c : in->e + s->B - in->c);
                    const uint64_t first = in->count + D - in->c;
                    rec_put_u32(r + BRSHIS_REF_HIGH, static_cast<uint32_t>(first >> 32));
                    rec_put_u32(r + BRSHIS_REF_LOW, static_cast<uint32_t>(first));
                    count_in_area(s, in, in->c);
                    in->state = POST;
                    // The trigger sample itself is the first of the d = B - c post samples.
                    // Example: P = 10, B = 50, e = 37 gives ring start 27 and d = 40. Post samples
                    // fill 37 to 49, then 0 to 26, ending at e = 27.
                    in->d = s->B - in->c;
                }
            }
            in->count += D;
            pos = k;
        } else {
            // Post-trigger samples are stored as they come, up to the d still needed. The rest of
            // the frame is walked again after the burst completes.
            const uint32_t n = std::min(in->d, count - pos);
            if (!store_ring(s, in, at, n, true))
                return;
            count_in_area(s, in, n);
            in->d -= n;
            in->count += n;
            pos += n;
            if (in->d == 0 && !burst_complete(s, in))
                return;
        }
    }
}

bool setup_input(BrshisState *s, ModuleSlot *slot, Profile *profile, uint32_t i, float rate, uint32_t float_type,
                 uint32_t float_size, long label_desc)
{
    BrshisInput *in = &s->in[i];
    // -1 marks "no registered file", so free_state leaves the run table alone.
    in->file_index = -1;
    if (s->max_bursts) {
        // Each input owns a row of S entries in the shared area and peak tables.
        in->areas = s->area_table + static_cast<size_t>(i) * s->S;
        in->peaks = s->peak_table + static_cast<size_t>(i) * s->S;
    }
    char key[32];
    snprintf(key, sizeof key, "inode.%lu", static_cast<unsigned long>(i));
    DataNode *node = mod_input(slot, profile, key, nullptr, 0, AT);
    if (!node)
        return false;
    Profile *np = node->profile;
    in->node_type = node->sample_type;
    in->node_size = mod_sample_width(in->node_type);
    in->node_scale = node->scale;
    in->node_offset = node->offset;
    if (in->node_size == 0) {
        mod_report(AT, ERR_BadRequest);
        return false;
    }
    const double fsmin = mod_real_or_zero(np, "FSMin"), fsmax = mod_real_or_zero(np, "FSMax");
    float hscale = node->scale, hoffset = node->offset;
    // A float node is stored in the DataType's format, mapped from FSMin..FSMax. The header gets
    // the inverse mapping, so readers compute raw * hscale + hoffset = (raw - conv_offset) /
    // conv_scale.
    if (in->node_type == E_SAMPLE_FLOAT32) {
        in->st_type = float_type;
        in->st_size = float_size;
        if (!dm_float_mapping(in->st_type, fsmin, fsmax, &in->conv_scale, &in->conv_offset)) {
            mod_report(AT, ERR_BadRequest);
            return false;
        }
        hscale = 1.0f / in->conv_scale;
        hoffset = -in->conv_offset / in->conv_scale;
    } else {
        in->st_type = in->node_type;
        in->st_size = in->node_size;
    }
    // With the float32 DataType required in direct mode, this admits only float nodes. The frame
    // bytes copied into the batch are then already the stored float32 samples.
    if (s->direct && in->st_type != E_SAMPLE_FLOAT32) {
        mod_report(AT, ERR_BadRequest);  // the file's ring holds the samples as they come
        return false;
    }
    const uint64_t M = static_cast<uint64_t>(s->B) * in->st_size;
    const uint64_t length = M + (s->pcm ? kCardArea : kRamHead);
    // An area's length is a 32-bit field, and a direct batch of one input must stay below 2^31
    // bytes.
    if (length > 0xFFFFFFFFu || (s->direct && static_cast<uint64_t>(s->batch) * in->node_size > 0x7FFFFFFFu)) {
        sys_logf(1, "%s: bursts of %lu samples do not fit an area", BRSHIS_SOURCE, static_cast<unsigned long>(s->B));
        mod_report(AT, ERR_BadRequest);
        return false;
    }
    in->area_length = static_cast<uint32_t>(length);
    in->channel = dm_channel_area(mod_text_or_empty(profile, "ID"), np,
                                  static_cast<int16_t>(s->pcm ? WUD_TYPE_BRSHIS_PCM : WUD_TYPE_BRSHIS), "BRSHIS", AT);
    if (!in->channel)
        return false;
    in->header = dm_channel_header(in->channel, 2, AT);
    dm_header_values(in->header, in->st_type, hscale, hoffset, fsmin, fsmax, in->area_length);
    // The good length starts at 0 and grows in pcm_write as burst bytes reach the file.
    if (s->direct)
        rec_put_u32(in->header + CDH_MAX, 0);  // the component file's good length
    if (s->pcm) {
        // Direct mode buffers a batch of raw frame samples. DRAM buffering buffers exactly one
        // burst ring of M bytes.
        const size_t bytes = s->direct ? static_cast<size_t>(s->batch) * in->node_size : static_cast<size_t>(M);
        in->buffer = static_cast<uint8_t *>(calloc(bytes ? bytes : 1, 1));
        if (!in->buffer) {
            mod_report(AT, ERR_Memory);
            return false;
        }
        // The first burst lies at file offset 0 and has all of its M bytes still to count.
        in->to_count = static_cast<uint32_t>(M);
    }
    uint8_t *ax = dm_axis(in->header, 0, mod_text_or_empty(profile, "Dim1Label"), mod_text_or_empty(profile, "Dim1Units"));
    dm_putf(ax + AXIS_STEP, 1.0f / rate);
    dm_axis(in->header, 1, dm_input_label(np, label_desc), mod_text_or_empty(np, "Units"));
    dm_rate_keyword(in->channel, rate, AT);

    in->data = wud_new_area(s->pcm ? kCardArea : in->area_length);
    if (!in->data)
        dm_shutdown_at(AT);
    rec_put_u16(in->data + WUD_AH_KIND, static_cast<uint16_t>(WUD_KIND_DATA));
    if (s->pcm) {
        if (wud_card_open(&in->card) != 0)
            dm_shutdown_at(AT);  // the number given back and the PC card full reported
        // The file is registered so free_state can clear its run table entry when it closes the
        // file.
        in->file_index = run_register_file(in->card.file);
        in->sequence = wud_next_sequence_number();
    }
    init_area(s, in, in->data);
    wud_add_channel_pointer(in->data, in->channel, WUD_CPTR_FIRST_DATA);
    wud_add_channel_pointer(in->data, in->channel, WUD_CPTR_LAST_DATA);
    // All S bursts are still to take. The input starts ARMED, so a trigger at the very first
    // sample starts a burst.
    in->to_take = s->S;
    in->state = ARMED;
    return true;
}

} // namespace

extern "C" {

void brshis_setup(void *slot_p, Profile *profile)
{
    auto *slot = static_cast<ModuleSlot *>(slot_p);
    if (!slot || !profile) {
        mod_report(AT, ERR_BadRequest);
        return;
    }
    auto *s = static_cast<BrshisState *>(calloc(1, sizeof(BrshisState)));
    if (!s) {
        mod_report(AT, ERR_Memory);
        return;
    }
    s->self = s;
    // A nonzero return from dm_install means the profile belongs to the Yub output. The state
    // stays installed but its Wud side is off.
    if (dm_install(slot, profile, s, &s->yub, brshis_process, brshis_finish, &brshis_yub_ops)) {
        s->wud_off = 1;
        return;
    }
    // Each refusal reports through dm_refuse with the line given and then frees the partly built
    // state.
    auto refuse = [&](unsigned long line, uint32_t flag) {
        dm_refuse(slot, s->yub, ModWhere{BRSHIS_SOURCE, line}, flag);
        free_state(s);
    };
    s->pcm = static_cast<uint16_t>(mod_long_or_zero(profile, "PCMStorage") != 0);
    s->direct = s->pcm ? static_cast<uint16_t>(mod_long_or_zero(profile, "PCMDirectMode") != 0) : 0;
    long long n = 0;
    if (!mod_key_int(profile, "NumInputChs", 0, FRAME_MAX_INPUTS, &n, AT))
        return refuse(__LINE__, 0);
    s->n = static_cast<uint32_t>(n);
    s->in = static_cast<BrshisInput *>(calloc(s->n ? s->n : 1, sizeof(BrshisInput)));
    s->frames = static_cast<DataFrame **>(calloc(s->n + 1, sizeof(DataFrame *)));
    if (!s->in || !s->frames)
        return refuse(__LINE__, ERR_Memory);
    float rate = 0;
    if (!mod_key_rate(profile, "SampleRate", &rate, AT))
        return refuse(__LINE__, 0);
    if (s->direct) {
        // About two seconds of frames per batch.
        float f = sys_test_flags(SYS_OPTIONS, OPT_Clock8192) ? 12.8f : 12.5f;
        if (Test_pipe_frame_size_5x())
            f /= 5.0f;
        // Example: 12.5 frames gives K = 26 and 12.8 gives K = 26 (25.6 truncated, plus one).
        // Divided by five they give 6 and 6.
        s->K = static_cast<uint32_t>(2.0f * f) + 1;
        s->batch = Test_frame_size(rate) * s->K;
    }
    const long label_desc = mod_long_or_zero(profile, "LabelDesc");
    uint32_t float_type = 0, float_size = 0;
    if (!dm_data_type(mod_text_or_empty(profile, "DataType"), &float_type, &float_size))
        return refuse(__LINE__, ERR_BadRequest);
    if (s->direct && float_type != E_SAMPLE_FLOAT32)
        return refuse(__LINE__, ERR_BadRequest);
    long long B = 0, P = 0, bursts = 0;
    double ref = 0;
    s->trig_reset = static_cast<uint16_t>(mod_long_or_zero(profile, "TrigResetReqd") != 0);
    if (!mod_key_int(profile, "BurstPts", 1, 0xFFFFFFFFLL, &B, AT) ||
        !mod_key_int(profile, "PreTriggerPts", 0, 0xFFFFFFFFLL, &P, AT))
        return refuse(__LINE__, 0);
    // A pre-trigger part as long as the burst would leave no trigger sample in it.
    if (P >= B) {
        sys_logf(1, "%s: PreTriggerPts %lld not below BurstPts %lld", BRSHIS_SOURCE, P, B);
        return refuse(__LINE__, ERR_BadRequest);
    }
    s->B = static_cast<uint32_t>(B);
    s->P = static_cast<uint32_t>(P);
    s->max_bursts = static_cast<uint16_t>(mod_long_or_zero(profile, "MaxBurstsMode") != 0);
    if (s->max_bursts && !mod_key_real(profile, "MaxBurstsRefValue", &ref, AT))
        return refuse(__LINE__, 0);
    s->ref = static_cast<float>(ref);
    if (!mod_key_int(profile, "NumBursts", 1, s->max_bursts ? kMaxBurstsLimit : 0xFFFFFFFELL, &bursts, AT))
        return refuse(__LINE__, 0);
    // Max Bursts needs RAM areas: replace() reuses area memory and burst_extremes reads the ring
    // inside the area. Component file storage is therefore refused.
    if (s->max_bursts) {
        if (s->pcm)
            return refuse(__LINE__, ERR_BadRequest);
        s->S = static_cast<uint32_t>(bursts) + 1;
        s->area_table = static_cast<uint8_t **>(calloc(static_cast<size_t>(s->n ? s->n : 1) * s->S, sizeof(uint8_t *)));
        s->peak_table = static_cast<float *>(calloc(static_cast<size_t>(s->n ? s->n : 1) * s->S, sizeof(float)));
        if (!s->area_table || !s->peak_table)
            return refuse(__LINE__, ERR_Memory);
    } else {
        s->S = static_cast<uint32_t>(bursts);
    }
    // The trigger first, so that its frame leads every work list.
    static const uint32_t logical[] = {E_SAMPLE_UINT8, E_SAMPLE_INT8};
    if (!mod_input(slot, profile, "bnode", logical, 2, AT))
        return refuse(__LINE__, 0);
    s->write_error = 0;
    if (s->direct) {
        s->trig = static_cast<uint8_t *>(calloc(s->batch ? s->batch : 1, 1));
        if (!s->trig)
            return refuse(__LINE__, ERR_Memory);
    }
    for (uint32_t i = 0; i < s->n; ++i)
        if (!setup_input(s, slot, profile, i, rate, float_type, float_size, label_desc))
            return refuse(__LINE__, 0);
}

void brshis_process(void *state, List *work)
{
    BrshisState *s = checked(state, __LINE__);
    if (!s) {
        mod_drain(work);
        return;
    }
    // The Yub output sees the work first. A nonzero return from its write ends the call without
    // touching the frames.
    if (s->yub && work && s->yub->ops.write(s->yub, work) != 0)
        return;
    if (s->wud_off) {
        mod_drain(work);
        return;
    }
    // Samples are walked against the trigger by index: every frame must match its count.
    if (!mod_take(work, s->frames, s->n + 1, true, AT))
        return;
    const uint32_t count = s->frames[0]->count;
    const uint8_t *trig = static_cast<const uint8_t *>(s->frames[0]->samples);
    // Direct mode only gathers frames until K are collected. Then each input walks the whole batch
    // at once, so the component file is written in larger pieces.
    if (s->direct) {
        // The batch was sized for K frames of Test_frame_size(rate) samples. A larger frame would
        // overrun the trigger and input buffers.
        if (static_cast<uint64_t>(s->filled) + count > s->batch) {
            mod_report(AT, ERR_Internal);  // larger frames than the batch was made for
            mod_free_frames(s->frames, s->n + 1);
            return;
        }
        memcpy(s->trig + s->filled, trig, count);
        for (uint32_t i = 0; i < s->n; ++i)
            memcpy(s->in[i].buffer + static_cast<size_t>(s->filled) * s->in[i].node_size, s->frames[i + 1]->samples,
                   static_cast<size_t>(count) * s->in[i].node_size);
        s->filled += count;
        mod_free_frames(s->frames, s->n + 1);
        if (++s->collected < s->K)
            return;
        const uint32_t total = s->filled;
        s->collected = s->filled = 0;
        for (uint32_t i = 0; i < s->n; ++i)
            if (s->in[i].data && !s->write_error)
                walk(s, &s->in[i], s->trig, s->in[i].buffer, total);
        return;
    }
    // In the other modes each input walks its frame directly. Frame i + 1 belongs to input i,
    // since the trigger's frame comes first.
    for (uint32_t i = 0; i < s->n; ++i)
        if (s->in[i].data && !s->write_error)
            walk(s, &s->in[i], trig, static_cast<const uint8_t *>(s->frames[i + 1]->samples), count);
    mod_free_frames(s->frames, s->n + 1);
}

void brshis_finish(void *state)
{
    BrshisState *s = checked(state, __LINE__);
    if (!s)
        return;
    // A nonzero finish leaves the state to the Yub output. Otherwise the link to it is cleared
    // before the state is freed.
    if (s->yub && s->yub->ops.finish(s->yub) != 0)
        return;  // the Yub output owns the record now
    // An unfinished burst stays as it is; an unfinished batch is dropped.
    if (s->yub)
        s->yub->module_private = nullptr;
    free_state(s);
}

void setup_BRSHIS(void *slot, Profile *profile) { brshis_setup(slot, profile); }

} // extern "C"

// ---- Yub output ----

namespace {

// start and end are absolute sample indices, with end exclusive. offset is the start's distance
// from the trigger sample, negative for pre-trigger samples. A burst is complete once the
// trigger's end sample has arrived.
struct PendingBurst {
    int64_t start, end, offset;
    int complete;
    int segments;
};

// A channel's burst detection, in its hist_state (freed with it). The ring and the
// pending list are let go at the output's finish.
struct BurstRun {
    // length is pre + post + 1, counting the trigger sample. budget is the number of bursts still
    // allowed. State 3 ends detection for good.
    int64_t pre, post, length;
    int64_t budget;
    int state;                  // 0 armed, 1 collecting, 2 re-arm, 3 budget spent
    e_VRing *ring;
    // The ring holds the converted output samples from absolute index ring_start onward. skip
    // counts input samples to let pass before the next segment is written.
    int64_t ring_start, ring_samples, skip;
    PendingBurst *pending;
    uint32_t npending, cap;
};

// The trigger channel's settings, in the extra record's hist_state.
struct BurstTrigger {
    // rearm requires the trigger to go off before another burst. compatible chooses fixed-length
    // bursts and truncated pre and post counts.
    int rearm, compatible;
};

BurstRun *run_of(e_YubDmChannel *ch) { return static_cast<BurstRun *>(ch->hist_state); }

// Drops the oldest n samples, but never more than the ring holds, and moves ring_start so indices
// stay absolute.
void ring_drop(BurstRun *r, const e_YubDmChannel *ch, int64_t n)
{
    if (n <= 0)
        return;
    if (n > r->ring_samples)
        n = r->ring_samples;
    vring_consume(r->ring, static_cast<size_t>(n) * ch->out.bytes);
    r->ring_samples -= n;
    r->ring_start += n;
}

// Writes the first pending burst's next segment, at most what the block holds; the
// samples written.
int64_t write_burst_segment(e_YubDatamode *dm, e_YubDmChannel *ch, int64_t a)
{
    BurstRun *r = run_of(ch);
    // skip paces the output. Example with a = 100: writing 250 samples sets skip to 150. The next
    // call leaves 50 and writes nothing. The call after that goes below zero, clears skip and
    // writes again.
    if (r->skip > 0) {
        r->skip -= a;
        if (r->skip > 0)
            return 0;
        r->skip = 0;
    }
    // Only the oldest pending burst is written, and only once it is complete.
    if (!r->npending || !r->pending[0].complete || r->ring_samples == 0)
        return 0;
    PendingBurst *b = &r->pending[0];
    e_YubFile *f = dm->file;
    if (b->start < r->ring_start) {
        e_yub_error(f, BRSHIS_SOURCE, __LINE__, "I", "%s: write_burst_segment data inconsistent: b->first_v0=%lld, burst->ring_start_v0=%lld",
                    ch->name ? ch->name : "", static_cast<long long>(b->start), static_cast<long long>(r->ring_start));
        return 0;
    }
    // Samples before the burst's start are never needed again, so they leave the ring.
    ring_drop(r, ch, b->start - r->ring_start);
    const int64_t ring_end = r->ring_start + r->ring_samples;
    if (b->end > ring_end) {
        e_yub_error(f, BRSHIS_SOURCE, __LINE__, "I",
                    "write_burst_segment b->end_v0=%lld > ring_end=%lld, ring_start_v0=%lld, ring_samples=%d",
                    static_cast<long long>(b->end), static_cast<long long>(ring_end),
                    static_cast<long long>(r->ring_start), static_cast<int>(r->ring_samples));
        return 0;
    }
    const uint32_t bytes = ch->out.bytes;
    e_YubBuf *buf = e_yub_group_buf(f, ch->group_slot);
    if (!buf)
        return 0;
    const uint64_t want = static_cast<uint64_t>(a) * bytes + BRSHIS_SEGMENT_HEADER;
    // The block must hold the segment header plus a frame's worth of samples. If it does not, the
    // block is written out first.
    if (buf->capacity - buf->used < want) {
        if (!e_yub_write_block(f, ch->group_slot) || !(buf = e_yub_group_buf(f, ch->group_slot)))
            return 0;
        if (buf->capacity - buf->used < want) {
            e_yub_error(f, BRSHIS_SOURCE, __LINE__, "I", "write_burst_segment bad buffer size");
            return 0;
        }
    }
    // A segment can be longer than a, up to what the block holds, and it stops at the burst's end.
    const int64_t n = std::min<int64_t>(b->end - b->start, (buf->capacity - buf->used - BRSHIS_SEGMENT_HEADER) / bytes);
    uint8_t head[BRSHIS_SEGMENT_HEADER];
    // The header is the start index in 8 little-endian bytes, then the offset and the sample count
    // in 4 bytes each, then a byte set to 1.
    for (int k = 0; k < 8; ++k)
        head[k] = static_cast<uint8_t>(static_cast<uint64_t>(b->start) >> (8 * k));
    for (int k = 0; k < 4; ++k) {
        head[8 + k] = static_cast<uint8_t>(static_cast<uint32_t>(b->offset) >> (8 * k));
        head[12 + k] = static_cast<uint8_t>(static_cast<uint32_t>(n) >> (8 * k));
    }
    head[16] = 1;
    if (!e_yub_buf_append(buf, head, sizeof head) ||
        !e_yub_buf_append(buf, r->ring->read, static_cast<uint32_t>(n * bytes)))
        return 0;
    ring_drop(r, ch, n);
    ch->out_count += static_cast<uint64_t>(n);
    // Advancing start and offset lets a burst too long for one block go on in the next segment.
    b->start += n;
    b->offset += n;
    b->segments += 1;
    if (b->start >= b->end) {
        memmove(r->pending, r->pending + 1, (r->npending - 1) * sizeof(PendingBurst));
        --r->npending;
    }
    // Samples written beyond a become skip, which holds back later calls.
    r->skip = n - a > 0 ? n - a : 0;
    return n;
}

bool add_pending(BurstRun *r, const PendingBurst &b)
{
    // Capacity starts at 4 and doubles. On failure the list is left as it was.
    if (r->npending == r->cap) {
        const uint32_t cap = r->cap ? 2 * r->cap : 4;
        void *p = realloc(r->pending, cap * sizeof(PendingBurst));
        if (!p)
            return false;
        r->pending = static_cast<PendingBurst *>(p);
        r->cap = cap;
    }
    r->pending[r->npending++] = b;
    return true;
}

} // namespace

extern "C" {

const e_YubOutputOps brshis_yub_ops = {brshis_yub_setup, burst_run, brshis_yub_finish};

int brshis_yub_setup(e_YubFile *f, void *slot, void *profile)
{
    e_YubDatamode *dm = e_yub_datamode_new(f, slot, profile);
    if (!dm)
        return f ? f->wud_off : 0;
    const int inputs = e_yub_count_inputs(f, dm->id);
    if (inputs <= 0)
        return dm->consume_input;
    double pre_s = 0, post_s = 0, brst = 0;
    e_rel_double_value(dm->section, "Pretrigger", &pre_s);
    e_rel_double_value(dm->section, "Posttrigger", &post_s);
    e_rel_double_value(dm->section, "Brst", &brst);
    const e_YubFrameHooks *hk = e_yub_frame_hooks();
    // The trigger node's frames are subscribed so the work list carries them. burst_run takes the
    // first frame of the work as the trigger's.
    if (dm->consume_input && hk->frame_subscribe && hk->node_get && hk->prof_get) {
        const char *bnode = hk->prof_get(profile, "bnode");
        if (void *node = bnode ? hk->node_get(atoi(bnode)) : nullptr)
            hk->frame_subscribe(slot, node);
    }
    auto *t = static_cast<BurstTrigger *>(calloc(1, sizeof(BurstTrigger)));
    if (!t) {
        e_yub_error(f, BRSHIS_SOURCE, __LINE__, "M", "Datamode %s: trigger channel", dm->id);
        return dm->consume_input;
    }
    e_YubDmChannel *trig = dm->extra;
    trig->hist_state = t;
    const char *cond = e_rel_value(dm->section, "TrigCond");
    const char *compat = e_rel_value(dm->section, "WudBurstCompatible");
    // "When True" starts a new burst as soon as one ends while the trigger stays on. Any other
    // condition needs the trigger to go off first.
    t->rearm = !(cond && strcmp(cond, "When True") == 0);
    t->compatible = !(compat && strcmp(compat, "No") == 0);
    const char *chan = e_rel_value(dm->section, "TrigChan");
    const void *item = chan && *chan && f->setup ? e_ts_find_channel_item(f->setup, chan, nullptr) : nullptr;
    if (!chan || !*chan) {
        e_yub_error(f, BRSHIS_SOURCE, __LINE__, "R", "Error initializing datamode %s - TrigChan undefined", dm->id);
        return dm->consume_input;
    }
    free(trig->name);
    trig->name = strdup(chan);
    e_yub_datamode_init_channel(dm, trig, item ? e_ts_slot_relation(item) : nullptr);
    e_yub_datamode_write_xform(dm, trig);
    // The trigger is converted to int32 levels, so any nonzero level counts as on.
    trig->in_conv = e_convert_fn(trig->in.type & 0xFFFF, E_SAMPLE_INT32);
    // The trigger is read through this converter too: a setup type that is not the one
    // of the trigger node leaves it without one, so no burst starts.
    e_yub_datamode_check_node_type(dm, trig);
    for (int i = 0; i < inputs; ++i) {
        char *name = nullptr;
        e_yub_input_channel(f, dm->section, i, nullptr, &name, nullptr, nullptr);
        if (!e_yub_datamode_add_channel(dm, i, 0)) {
            e_yub_error(f, BRSHIS_SOURCE, __LINE__, "R", "Corrupt channel %s, datamode %s", name ? name : "", dm->id);
            free(name);
            continue;
        }
        const int index = dm->channel_count - 1;
        e_YubDmChannel *ch = &dm->channels[index];
        auto *r = static_cast<BurstRun *>(calloc(1, sizeof(BurstRun)));
        if (!r) {
            e_yub_error(f, BRSHIS_SOURCE, __LINE__, "M", "Datamode %s: channel %s", dm->id, name ? name : "");
            free(name);
            continue;
        }
        ch->hist_state = r;
        const float rate = static_cast<float>(ch->sample_rate);
        // Example: 0.0016 s at 1000 Hz gives 1 sample when truncated in compatible mode, and 2
        // when rounded.
        if (t->compatible) {
            r->pre = static_cast<int64_t>(truncf(static_cast<float>(pre_s) * rate));
            r->post = static_cast<int64_t>(truncf(static_cast<float>(post_s) * rate));
        } else {
            r->pre = llround(pre_s * ch->sample_rate);
            r->post = llround(post_s * ch->sample_rate);
        }
        if (r->pre < 0)
            r->pre = 0;
        if (r->post < 0)
            r->post = 0;
        r->budget = llround(brst);
        r->length = r->pre + r->post + 1;
        e_yub_datamode_setup_channel_sbuf(dm, index, -1);
        if (ch->group_slot < 0) {
            e_yub_error(f, BRSHIS_SOURCE, __LINE__, "R", "Corrupt channel %s, datamode %s", name ? name : "", dm->id);
            free(name);
            continue;
        }
        free(name);
        e_yub_datamode_write_xform(dm, ch);
        // The ring holds a full burst plus two frames, so a new frame fits while the oldest burst
        // is still being written.
        const uint64_t size = (static_cast<uint64_t>(r->length) + 2ull * ch->frame_samples) * ch->out.bytes;
        r->ring = size <= 0x3FFFFFFF ? vring_new(size) : nullptr;
        if (!r->ring) {
            e_yub_error(f, BRSHIS_SOURCE, __LINE__, "M", "Datamode %s: burst ring of %s", dm->id, ch->name ? ch->name : "");
            continue;
        }
        // Each channel's ring size is added to the datamode's reserve, which is capped at the
        // int32 maximum.
        dm->reserve = static_cast<int32_t>(std::min<int64_t>(0x7FFFFFFF, dm->reserve + static_cast<int64_t>(r->ring->size)));
    }
    return dm->consume_input;
}

int burst_run(e_YubDatamode *dm, void *work)
{
    if (!dm)
        return 0;
    const e_YubFrameHooks *hk = e_yub_frame_hooks();
    void *frame = work && hk->list_first ? hk->list_first(work) : nullptr;
    e_YubDmChannel *trig = dm->extra;
    auto *t = trig ? static_cast<BurstTrigger *>(trig->hist_state) : nullptr;
    uint32_t tcount = 0;
    const void *tsamples = frame && hk->frame_samples ? hk->frame_samples(frame, &tcount) : nullptr;
    if (t && tsamples && trig->in_conv) {
        // The level buffer grows to twice the frame size. If the growth fails, tcount drops to 0
        // and this frame starts no burst.
        if (tcount > trig->conv_capacity) {
            void *p = realloc(trig->conv, static_cast<size_t>(2) * tcount * sizeof(int32_t));
            if (p) {
                trig->conv = p;
                trig->conv_capacity = 2 * tcount;
            } else {
                tcount = 0;
            }
        }
        if (tcount)
            trig->in_conv(nullptr, tsamples, trig->conv, tcount, 1.0f, 0.0f);
    } else {
        tcount = 0;
    }
    const auto *level = static_cast<const int32_t *>(trig ? trig->conv : nullptr);
    // Channel frames follow the trigger's frame in channel order. The next frame is taken even for
    // a skipped channel, so frames stay matched to channels.
    frame = frame && hk->frame_next ? hk->frame_next(frame) : nullptr;
    for (int c = 0; frame && c < dm->channel_count; ++c) {
        e_YubDmChannel *ch = &dm->channels[c];
        uint32_t n = 0;
        const void *samples = hk->frame_samples ? hk->frame_samples(frame, &n) : nullptr;
        frame = hk->frame_next ? hk->frame_next(frame) : nullptr;
        BurstRun *r = run_of(ch);
        if (!r || !r->ring || !t || !samples || !ch->out_conv)
            continue;
        auto check = [&](const char *when) {
            // The ring's end must equal the channel's input count, because pending bursts are
            // located by absolute index.
            if (static_cast<int64_t>(ch->in_count) == r->ring_start + r->ring_samples)
                return true;
            e_yub_error(dm->file, BRSHIS_SOURCE, __LINE__, "I",
                        "burst_run %s, in.sample_count=%lld != ring_end=%lld, ring_start_v0=%lld, ring_samples=%d", when,
                        static_cast<long long>(ch->in_count), static_cast<long long>(r->ring_start + r->ring_samples),
                        static_cast<long long>(r->ring_start), static_cast<int>(r->ring_samples));
            return false;
        };
        if (!check("PRE_APPEND"))
            continue;
        const size_t need = static_cast<size_t>(n) * ch->out.bytes;
        // If the free space cannot take the frame, the frame's count of oldest samples is dropped
        // first.
        if (r->ring->size - static_cast<size_t>(r->ring->write - r->ring->read) < need)
            ring_drop(r, ch, n);
        if (r->ring->size - static_cast<size_t>(r->ring->write - r->ring->read) < need) {
            e_yub_error(dm->file, BRSHIS_SOURCE, __LINE__, "I", "burst_run: frame of %u larger than the ring", n);
            continue;
        }
        ch->out_conv(nullptr, samples, r->ring->write, n, ch->out.scale, ch->out.offset);
        vring_commit(r->ring, need);
        r->ring_samples += n;
        const int64_t before = static_cast<int64_t>(ch->in_count);
        ch->in_count += n;
        if (!check("POST_APPEND"))
            continue;
        // Each sample runs through the state machine, with v as its absolute index. Samples beyond
        // the trigger frame count as off.
        for (uint32_t j = 0; j < n; ++j) {
            const int64_t v = before + j;
            int on = j < tcount && level[j] != 0;
            for (bool again = true; again;) {
                again = false;
                switch (r->state) {
                case 0:
                    if (r->budget == 0) {
                        r->state = 3;
                        on = 0;
                        break;
                    }
                    if (on) {
                        PendingBurst b{};
                        // The start is v - pre, but never before 0, the previous burst's end, or
                        // the ring's start. Example: pre 5, post 10, v = 100 gives start 95, end
                        // 111 and offset -5. A previous end of 98 gives start 98 and offset -2,
                        // with end 114 when compatible and 111 otherwise.
                        b.start = std::max<int64_t>(v - r->pre, 0);
                        if (r->npending)
                            b.start = std::max(b.start, r->pending[r->npending - 1].end);
                        b.start = std::max(b.start, r->ring_start);
                        b.end = t->compatible ? b.start + r->length : v + r->post + 1;
                        b.offset = b.start - v;
                        if (t->compatible && b.offset > 0)
                            b.offset = 0;
                        if (!add_pending(r, b)) {
                            e_yub_error(dm->file, BRSHIS_SOURCE, __LINE__, "M", "Datamode %s: pending bursts", dm->id);
                            break;
                        }
                        --r->budget;
                        r->state = 1;
                    }
                    break;
                case 1:
                    // The burst is complete when its end sample arrives. Without re-arm the same
                    // sample is checked again in state 0, so a trigger still on starts the next
                    // burst at once.
                    if (r->npending && v >= r->pending[r->npending - 1].end) {
                        r->pending[r->npending - 1].complete = 1;
                        if (t->rearm == 0) {
                            r->state = 0;
                            again = true;
                        } else {
                            r->state = 2;
                        }
                    }
                    break;
                case 2:
                    if (!on)
                        r->state = 0;
                    break;
                default: break;
                }
            }
        }
        int64_t written = 0;
        // Segments are written while the oldest complete burst yields samples. Each call is paced
        // by this frame's count n.
        while (written < n) {
            const int64_t k = write_burst_segment(dm, ch, n);
            if (k <= 0)
                break;
            written += k;
        }
    }
    e_yub_datamode_drain(dm, work);
    e_yub_datamode_output_full(dm);
    return dm->consume_input;
}

int brshis_yub_finish(e_YubDatamode *dm)
{
    if (!dm)
        return 0;
    // What is still pending goes out, cut to the samples the ring holds.
    for (bool progress = true; progress && !e_yub_datamode_output_full(dm);) {
        progress = false;
        for (int c = 0; c < dm->channel_count; ++c) {
            e_YubDmChannel *ch = &dm->channels[c];
            BurstRun *r = run_of(ch);
            if (!r || !r->ring || !r->npending || r->ring_samples == 0)
                continue;
            PendingBurst *b = &r->pending[0];
            const int64_t ring_end = r->ring_start + r->ring_samples;
            // The last burst may end beyond the data received, so it is cut to the ring's end and
            // written as complete.
            if (b->end > ring_end)
                b->end = ring_end;
            b->complete = 1;
            const int64_t skip = r->skip;
            const int64_t limit = ch->frame_samples ? ch->frame_samples : 1;
            if (write_burst_segment(dm, ch, limit) > 0 || skip > 0)
                progress = true;
        }
    }
    // Rings and pending lists are released here. The BurstRun records stay with their channels,
    // with their pointers cleared.
    for (int c = 0; c < dm->channel_count; ++c)
        if (BurstRun *r = run_of(&dm->channels[c])) {
            if (r->ring)
                vring_free(r->ring);
            free(r->pending);
            r->ring = nullptr;
            r->pending = nullptr;
            r->npending = r->cap = 0;
        }
    return dm->consume_input;
}

} // extern "C"
