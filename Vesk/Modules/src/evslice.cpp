// The event slice data mode: the master's changes pick the samples every input stores.
// Each input is a channel like the time history's: a chain of RAM data areas, or with PC
// card storage one block per input in the records of a component file shared by all.
#include "modules/evslice.h"

#include <stdlib.h>
#include <string.h>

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
#include "vesk/e_crash.h"
#include "vesk/e_sample.h"

// Builds the location passed to the reporting helpers from this file's source name and the line
// where AT is written.
#define AT ModWhere{EVSLICE_SOURCE, __LINE__}

namespace {

// RAM storage gives each input room for at least this many samples, even when a frame is shorter.
// PC card storage uses the frame size exactly.
constexpr uint32_t kMinCapacity = 2048;

// node_type and node_size describe samples as they arrive, and st_type and st_size describe them
// as stored. scale and offset are set only for Float32 inputs, where the stored type can differ.
struct EvInput {
    WudDataChain chain;     // RAM: the areas; PC card: chain.data is the card data area
    uint32_t fill;          // PC card: samples in the block buffer
    uint32_t node_type, node_size;
    uint32_t st_type, st_size;
    float scale, offset;
    uint8_t *block;         // PC card: one block
};

// self must point back at the struct itself for checked() to accept it. last carries the master's
// previous value from one frame to the next, and first stays set until the first non-empty frame.
// positions holds capacity entries and gather holds capacity samples of up to 4 bytes. Once
// write_error is set after a failed card record, nothing more is stored.
struct EvsliceState {
    EvsliceState *self;
    uint32_t n;
    EvInput *in;
    int32_t *positions;
    uint8_t *gather, *conv;
    DataFrame **frames;
    uint32_t capacity;
    uint32_t last;
    uint16_t store_init, first;
    uint16_t pcm, write_error;
    WudCardFile card;
    int32_t file_index;
    uint32_t file_number;
    uint32_t record_bytes;
    e_YubDatamode *yub;
    int wud_off;
};

// Returns how many sample indices it wrote to positions: each index whose sample differs from the
// one before it. Because the previous value is carried in *last, a change across a frame boundary
// is still caught. Example: *last 5, samples {5,7,7,3}, first 0 gives positions {1,3}, returns 2
// and sets *last to 3. With first and store_init set, the same samples give {0,1,3}. positions
// needs room for count entries.
template <class T>
uint32_t find_changes(int32_t *positions, const void *samples, uint32_t count, uint32_t *last, int first,
                      int store_init)
{
    // An empty frame leaves *last and the caller's first flag untouched.
    if (count == 0)
        return 0;
    const auto *x = static_cast<const T *>(samples);
    uint32_t n = 0, k = 0;
    // *last is held at 32 bits and cut to the master's width here.
    T prev = static_cast<T>(*last);
    if (first) {
        if (store_init)
            positions[n++] = 0;
        prev = x[0];
        k = 1;
    }
    for (; k < count; ++k)
        if (x[k] != prev) {
            positions[n++] = static_cast<int32_t>(k);
            prev = x[k];
        }
    *last = prev;
    return n;
}

// Releases everything setup allocated. Closing the card file also clears its run table slot, so
// the table keeps no pointer to a closed file.
void free_state(EvsliceState *s)
{
    if (!s)
        return;
    for (uint32_t i = 0; s->in && i < s->n; ++i)
        free(s->in[i].block);
    if (s->card.file) {
        wud_card_close(&s->card);
        if (s->file_index >= 0 && Sys_PCMRunFileStat && static_cast<uint32_t>(s->file_index) < SYS_RUN_TABLE_SIZE)
            Sys_PCMRunFileStat->files[s->file_index] = nullptr;
    }
    free(s->in);
    free(s->positions);
    free(s->gather);
    free(s->conv);
    free(s->frames);
    s->self = nullptr;
    free(s);
}

// Returns the state only when its self field points back at it. Otherwise it reports at the given
// line and returns null.
EvsliceState *checked(void *p, unsigned long line)
{
    auto *s = static_cast<EvsliceState *>(p);
    return mod_check_self(s, s ? s->self : nullptr, ModWhere{EVSLICE_SOURCE, line}) ? s : nullptr;
}

// Sets up input i from its node "inode.i". A Float32 input is stored in the DataType's type, or in
// time_type with 4 bytes when it is the time channel. Any other input is stored in its own type.
// The function then builds the channel header and the data chain, or under PC card storage the
// block buffer. It returns false after reporting.
bool setup_input(EvsliceState *s, ModuleSlot *slot, Profile *profile, uint32_t i, float rate, uint32_t float_type,
                 uint32_t float_size, bool time_channel, uint32_t time_type, long label_desc)
{
    EvInput *c = &s->in[i];
    char key[32];
    snprintf(key, sizeof key, "inode.%lu", static_cast<unsigned long>(i));
    DataNode *node = mod_input(slot, profile, key, nullptr, 0, AT);
    if (!node)
        return false;
    Profile *np = node->profile;
    c->node_type = node->sample_type;
    c->node_size = mod_sample_width(c->node_type);
    if (c->node_size == 0) {
        mod_report(AT, ERR_BadRequest);
        return false;
    }
    const double fsmin = mod_real_or_zero(np, "FSMin"), fsmax = mod_real_or_zero(np, "FSMax");
    float hscale = node->scale, hoffset = node->offset;
    if (c->node_type == E_SAMPLE_FLOAT32) {
        c->st_type = time_channel ? time_type : float_type;
        c->st_size = time_channel ? 4 : float_size;
        // Float32 goes only into Float32, Int16 or Int8; the integer types need a range.
        if (!dm_float_mapping(c->st_type, fsmin, fsmax, &c->scale, &c->offset)) {
            mod_report(AT, ERR_BadRequest);
            return false;
        }
        // The inverse of stored = value * scale + offset, so the header's pair turns stored values
        // back into the input's units.
        hscale = 1.0f / c->scale;
        hoffset = -c->offset / c->scale;
    } else {
        c->st_type = c->node_type;
        c->st_size = c->node_size;
    }
    uint8_t *channel = dm_channel_area(mod_text_or_empty(profile, "ID"), np,
                                       static_cast<int16_t>(s->pcm ? WUD_TYPE_TIMHIS_PCM : WUD_TYPE_TIMHIS),
                                       "EVENTSLICE", AT);
    if (!channel)
        return false;
    uint8_t *h = dm_channel_header(channel, 2, AT);
    // RAM: the area holds the header samples plus capacity stored samples. It must fit in a signed
    // 32-bit length. Example: capacity 2048 with Int16 gives WUD_DATA_SAMPLES + 4096.
    uint32_t area_length = WUD_PCM_AREA_LENGTH, capacity = 0;
    if (!s->pcm) {
        capacity = s->capacity;
        const uint64_t length = WUD_DATA_SAMPLES + static_cast<uint64_t>(capacity) * c->st_size;
        if (length > 0x7FFFFFFFu) {
            mod_report(AT, ERR_BadRequest);
            return false;
        }
        area_length = static_cast<uint32_t>(length);
    } else {
        // PC card: the area has a fixed length, and samples collect in one block of capacity
        // samples before they go to the shared file.
        c->block = static_cast<uint8_t *>(calloc(s->capacity, c->st_size));
        if (!c->block) {
            mod_report(AT, ERR_Memory);
            return false;
        }
    }
    dm_header_values(h, c->st_type, hscale, hoffset, fsmin, fsmax, area_length);
    // Input 0 is the master, so its first axis takes the master's label.
    dm_axis(h, 0, mod_text_or_empty(profile, i == 0 ? "MasterDim1Label" : "SlaveDim1Label"),
            mod_text_or_empty(profile, "Dim1Units"));
    dm_axis(h, 1, dm_input_label(np, label_desc), mod_text_or_empty(np, "Units"));
    dm_rate_keyword(channel, rate, AT);
    uint8_t *d = wud_chain_start(&c->chain, channel, h, area_length, c->st_size, capacity);
    // A chain that cannot start stops the system instead of refusing the module.
    if (!d)
        dm_shutdown_at(AT);
    if (s->pcm)
        dm_card_blocks(d, s->capacity * c->st_size, &s->record_bytes, s->file_number, s->n);
    return true;
}

// Stores k gathered samples of an input (its node type) at its fill. PC card: true when
// its block became full and went to the file.
bool store(EvsliceState *s, EvInput *c, const uint8_t *v, uint32_t k)
{
    // RAM: fills area after area, committing each part. It always returns false, because records
    // exist only on the PC card. A failed space or commit drops the rest of the k samples.
    if (!s->pcm) {
        uint32_t done = 0, room = 0;
        while (done < k) {
            uint8_t *dst = wud_chain_space(&c->chain, &room);
            if (!dst)
                return false;
            const uint32_t n = k - done < room ? k - done : room;
            dm_store_values(dst, v + static_cast<size_t>(done) * c->node_size, n, c->node_type, c->node_size,
                            c->st_type, c->scale, c->offset);
            done += n;
            if (!wud_chain_commit(&c->chain, n))
                return false;
        }
        return false;
    }
    bool wrote = false;
    uint32_t done = 0;
    while (done < k) {
        // Takes as many samples as fit before the block is full. Example: capacity 1000, fill 900,
        // k 250: 100 samples fill the block, which is appended, and the other 150 start the next
        // block, leaving fill at 150.
        const uint32_t n = k - done < s->capacity - c->fill ? k - done : s->capacity - c->fill;
        dm_store_values(c->block + static_cast<size_t>(c->fill) * c->st_size,
                        v + static_cast<size_t>(done) * c->node_size, n, c->node_type, c->node_size, c->st_type,
                        c->scale, c->offset);
        c->fill += n;
        done += n;
        if (c->fill == s->capacity) {
            wud_card_append(&s->card, c->block, static_cast<size_t>(s->capacity) * c->st_size);
            wrote = true;
            c->fill = 0;
        }
    }
    return wrote;
}

// Adds counts (sign -1: takes them back) to every input's data area and header.
void add_counts(EvsliceState *s, const uint32_t *counts, uint32_t sign)
{
    // With sign 0u - 1u the product wraps to the two's complement of the count, which takes it
    // back.
    for (uint32_t i = 0; i < s->n; ++i)
        dm_count_card_record(&s->in[i].chain, sign * counts[i]);
}

// Ends a record of one block per input, counted by `counts`. The counts grow before the
// record goes to the card: a power failure between the two then leaves counts the card
// falls short of, which the end of run cuts back to the whole records the file holds, a
// padded last block by its real count. Counted after, a record the card held whole would
// stay uncounted for good.
void end_record(EvsliceState *s, const uint32_t *counts)
{
    add_counts(s, counts, 1u);
    // A named crash point placed exactly in the window the comment above describes.
    e_crash_point("evslice.record.counted");
    if (!wud_card_end_record(&s->card, s->record_bytes)) {
        // Cut back to the records counted before this one; nothing more is stored.
        add_counts(s, counts, 0u - 1u);
        s->write_error = 1;
        return;
    }
    // Each input's whole block is counted as bytes written, padding included.
    for (uint32_t i = 0; i < s->n; ++i)
        wud_add_data_bytes(s->capacity * s->in[i].st_size);
}

} // namespace

extern "C" {

// C entry points for the three master widths. evslice_process picks one by the master's node size.
uint32_t evslice_find_changes_32(int32_t *positions, const void *samples, uint32_t count, uint32_t *last, int first,
                                 int store_init)
{
    return find_changes<uint32_t>(positions, samples, count, last, first, store_init);
}
uint32_t evslice_find_changes_16(int32_t *positions, const void *samples, uint32_t count, uint32_t *last, int first,
                                 int store_init)
{
    return find_changes<uint16_t>(positions, samples, count, last, first, store_init);
}
uint32_t evslice_find_changes_8(int32_t *positions, const void *samples, uint32_t count, uint32_t *last, int first,
                                int store_init)
{
    return find_changes<uint8_t>(positions, samples, count, last, first, store_init);
}

// Builds the state and hands it to dm_install. If dm_install returns nonzero, wud_off is set and
// the state is kept only so that processing drains the frames. Any later failure reports through
// dm_refuse and frees the state.
void evslice_setup(void *slot_p, Profile *profile)
{
    auto *slot = static_cast<ModuleSlot *>(slot_p);
    if (!slot || !profile) {
        mod_report(AT, ERR_BadRequest);
        return;
    }
    auto *s = static_cast<EvsliceState *>(calloc(1, sizeof(EvsliceState)));
    if (!s) {
        mod_report(AT, ERR_Memory);
        return;
    }
    s->self = s;
    s->file_index = -1;
    if (dm_install(slot, profile, s, &s->yub, evslice_process, evslice_finish, &dm_slice_yub_ops)) {
        s->wud_off = 1;
        return;
    }
    auto refuse = [&](unsigned long line, uint32_t flag) {
        dm_refuse(slot, s->yub, ModWhere{EVSLICE_SOURCE, line}, flag);
        free_state(s);
    };
    s->pcm = static_cast<uint16_t>(mod_long_or_zero(profile, "PCMStorage") != 0);
    long long n = 0;
    if (!mod_key_int(profile, "NumInputChs", 1, FRAME_MAX_INPUTS, &n, AT))
        return refuse(__LINE__, 0);
    s->n = static_cast<uint32_t>(n);
    s->in = static_cast<EvInput *>(calloc(s->n, sizeof(EvInput)));
    s->frames = static_cast<DataFrame **>(calloc(s->n, sizeof(DataFrame *)));
    if (!s->in || !s->frames)
        return refuse(__LINE__, ERR_Memory);
    float rate = 0;
    if (!mod_key_rate(profile, "SampleRate", &rate, AT))
        return refuse(__LINE__, 0);
    const uint32_t frame_size = Test_frame_size(rate);
    const long label_desc = mod_long_or_zero(profile, "LabelDesc");
    uint32_t float_type = 0, float_size = 0;
    if (!dm_data_type(mod_text_or_empty(profile, "DataType"), &float_type, &float_size))
        return refuse(__LINE__, ERR_BadRequest);
    const bool have_time = mod_long_or_zero(profile, "HaveTimeChan") != 0;
    uint32_t time_type = 0;
    if (have_time) {
        time_type = static_cast<uint32_t>(mod_long_or_zero(profile, "TimeDataType"));
        if (time_type != E_SAMPLE_FLOAT32 && time_type != E_SAMPLE_UINT32)
            return refuse(__LINE__, ERR_BadRequest);
    }
    s->store_init = static_cast<uint16_t>(mod_long_or_zero(profile, "StoreInitState") != 0);
    s->first = 1;
    if (s->pcm) {
        // The number the shared file will get once every input is set up.
        s->file_number = wud_next_file_number();
        wud_return_file_number();
    }
    // Example: a frame of 512 samples gives a capacity of 2048 in RAM and 512 on the PC card,
    // where one block is one frame.
    s->capacity = s->pcm || frame_size >= kMinCapacity ? frame_size : kMinCapacity;
    for (uint32_t i = 0; i < s->n; ++i)
        if (!setup_input(s, slot, profile, i, rate, float_type, float_size, have_time && i == s->n - 1, time_type,
                         label_desc))
            return refuse(__LINE__, 0);
    // The shared file opens only after every input has added its block to record_bytes. The final
    // record length is then written into each input's card area.
    if (s->pcm) {
        if (wud_card_open(&s->card) != 0)
            dm_shutdown_at(AT);
        s->file_index = run_register_file(s->card.file);
        for (uint32_t i = 0; i < s->n; ++i)
            wud_put3(s->in[i].chain.data + WUD_PCM_RECORD_LENGTH, s->record_bytes);
    }
    // One position per sample of the largest frame, and 4 bytes per gathered sample, the widest
    // node size.
    s->positions = static_cast<int32_t *>(calloc(s->capacity, sizeof(int32_t)));
    s->gather = static_cast<uint8_t *>(calloc(s->capacity, 4));
    if (!s->positions || !s->gather)
        return refuse(__LINE__, ERR_Memory);
}

// Order per call: the Yub output gets the work first, and a nonzero return means it took it. A
// module with wud_off drains the work. Otherwise the function takes one frame per input, finds the
// master's changes, copies each input's samples at those positions and stores them. It ends a card
// record when blocks filled.
void evslice_process(void *state, List *work)
{
    EvsliceState *s = checked(state, __LINE__);
    if (!s) {
        mod_drain(work);
        return;
    }
    if (s->yub && work && s->yub->ops.write(s->yub, work) != 0)
        return;
    if (s->wud_off) {
        mod_drain(work);
        return;
    }
    if (!mod_take(work, s->frames, s->n, false, AT))
        return;
    DataFrame *master = s->frames[0];
    const uint32_t count = master->count;
    // More samples than capacity would overrun positions and gather.
    bool fits = count <= s->capacity;
    // Every input is read at the master's positions: a shorter frame would be read past its end.
    for (uint32_t i = 1; i < s->n && fits; ++i)
        fits = s->frames[i]->count >= count;
    if (!fits) {
        mod_report(AT, ERR_Internal);
        mod_free_frames(s->frames, s->n);
        return;
    }
    uint32_t k;
    // The master's node size chooses the width. Any size other than 4 or 2 is read as bytes.
    switch (s->in[0].node_size) {
    case 4: k = evslice_find_changes_32(s->positions, master->samples, count, &s->last, s->first, s->store_init); break;
    case 2: k = evslice_find_changes_16(s->positions, master->samples, count, &s->last, s->first, s->store_init); break;
    default: k = evslice_find_changes_8(s->positions, master->samples, count, &s->last, s->first, s->store_init); break;
    }
    // An empty frame leaves first set, so the first real sample is still taken as the reference.
    if (count)
        s->first = 0;
    uint32_t wrote[FRAME_MAX_INPUTS] = {};
    bool any = false;
    // The master is stored too, at its own changes. No changes means nothing is stored.
    for (uint32_t i = 0; i < s->n && k; ++i) {
        EvInput *c = &s->in[i];
        if (!c->chain.data || s->write_error)
            continue;
        const auto *x = static_cast<const uint8_t *>(s->frames[i]->samples);
        for (uint32_t j = 0; j < k; ++j)
            memcpy(s->gather + static_cast<size_t>(j) * c->node_size,
                   x + static_cast<size_t>(s->positions[j]) * c->node_size, c->node_size);
        if (store(s, c, s->gather, k)) {
            // Every input gets the same k ≤ capacity samples, and its fill is below capacity
            // before the call, so one call fills at most one block. A true return means exactly
            // capacity samples for this input.
            wrote[i] = s->capacity;
            any = true;
        }
    }
    // At most one record ends per frame, counting only the inputs whose block filled.
    if (any && s->pcm && !s->write_error)
        end_record(s, wrote);
    mod_free_frames(s->frames, s->n);
}

void evslice_finish(void *state)
{
    EvsliceState *s = checked(state, __LINE__);
    if (!s)
        return;
    if (s->yub && s->yub->ops.finish(s->yub) != 0)
        return;  // the Yub output owns the record now
    // Input 0's fill stands for all of them, since every input receives the same samples each
    // frame.
    bool all = !s->wud_off && s->pcm && s->card.file && !s->write_error && s->n && s->in[0].fill > 0;
    for (uint32_t i = 0; all && i < s->n; ++i)
        all = s->in[i].chain.data != nullptr;
    if (all) {
        // The last record: whole blocks, their unused tails zero.
        uint32_t counts[FRAME_MAX_INPUTS] = {};
        for (uint32_t i = 0; i < s->n; ++i) {
            EvInput *c = &s->in[i];
            memset(c->block + static_cast<size_t>(c->fill) * c->st_size, 0,
                   static_cast<size_t>(s->capacity - c->fill) * c->st_size);
            // The counts are the real fills, so the padded tail is not counted as data.
            wud_card_append(&s->card, c->block, static_cast<size_t>(s->capacity) * c->st_size);
            counts[i] = c->fill;
        }
        end_record(s, counts);
    }
    if (s->yub)
        s->yub->module_private = nullptr;
    free_state(s);
}

// The module's setup entry point, which forwards to evslice_setup.
void setup_EVSLICE(void *slot, Profile *profile) { evslice_setup(slot, profile); }

} // extern "C"
