// Digital input devices: one-bit channels split from an input word of the processor board
// or of a DIO bank, and counters of the processor board, of a DIO bank and of the
// universal digital board (whose inputs are read the same way).
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "applcatn/dioqx01.h"
#include "applcatn/frame.h"
#include "applcatn/mpb_e10.h"
#include "applcatn/slots.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/udbqx01.h"
#include "modules/boardchan.h"
#include "modules/setups.h"
#include "vesk/e_report.h"
#include "vesk/e_sample.h"

namespace {

// Pairs DIGIN_SOURCE with a tag number. Each setup passes its own base tag, so reports from
// different device types can be told apart.
ModWhere where(unsigned long line) { return ModWhere{DIGIN_SOURCE, line}; }

// Logs the reason with the offending value and reports ERR_BadRequest under the given tag.
void refuse(unsigned long line, const char *why, long long value)
{
    sys_logf(0, "%s: %s %lld", DIGIN_SOURCE, why, value);
    e_report(line, DIGIN_SOURCE, ERR_BadRequest);
}

// The key with its number: "onode.%lu" and the like.
const char *key_of(char *buf, size_t size, const char *format, unsigned long i)
{
    // Returns buf so the formatted key can go straight into a call. Each use overwrites the
    // previous key held in buf.
    snprintf(buf, size, format, i);
    return buf;
}

// ---- bitwise inputs ----

struct BitChan {
    // The node that receives this channel's byte frames.
    DataNode *node;
    // Zero-based bit position in the 16-bit input word, one less than the Bit key.
    uint32_t bit;
};

// State of one bitwise device. dio selects a DIO bank (slot and bank) over the processor board
// (slot only). count bit channels all share the one stream of input words.
struct BitInputs {
    BitInputs *self;
    bool dio;
    uint32_t slot;
    uint32_t bank;
    uint32_t frame_size;
    int16_t count;
    BitChan *bits;
};

// Returns the state only when mod_check_self accepts it, else null; start, poll and stop go
// through it.
BitInputs *own_bits(void *state, unsigned long line)
{
    auto *s = static_cast<BitInputs *>(state);
    return mod_check_self(s, s ? s->self : nullptr, where(line)) ? s : nullptr;
}

void bwi_start(void *state)
{
    BitInputs *s = own_bits(state, 300);
    if (!s)
        return;
    // The board's frame holds frame_size samples of 2 bytes each, the width of the words that
    // bwi_poll reads as uint16.
    DataFrame *f = frame_new(s->frame_size, 2, 0);
    if (!f) {
        e_report(305, DIGIN_SOURCE, ERR_Memory);
        return;
    }
    if (s->dio) {
        DIOQX01_set_channel_frame(s->slot, s->bank, DIO_KIND_INPUT, f);
        DIOQX01_set_channel_frame_size(s->slot, s->bank, DIO_KIND_INPUT, s->frame_size);
        DIOQX01_enable_channels(s->slot, s->bank, DIO_KIND_INPUT);
    } else {
        MPB_E10_set_channel_frame(s->slot, MPB_KIND_INPUT, f);
        MPB_E10_set_channel_frame_size(s->slot, MPB_KIND_INPUT, s->frame_size);
        MPB_E10_enable_channels(s->slot, MPB_KIND_INPUT);
    }
}

// Each poll takes at most one frame of input words and turns it into one byte frame per bit
// channel, each carrying the word frame's sequence. Returns how many frames were published.
// Example: Bit 3 gives bit 2, so a word of 5 (binary 101) yields 1 and a word of 2 yields 0.
int bwi_poll(void *state)
{
    BitInputs *s = own_bits(state, 320);
    if (!s)
        return 0;
    DataFrame *words = s->dio ? DIOQX01_read_frame(s->slot, s->bank, DIO_KIND_INPUT)
                              : MPB_E10_read_frame(s->slot, MPB_KIND_INPUT);
    if (!words)
        return 0;
    const auto *w = static_cast<const uint16_t *>(words->samples);
    const uint32_t n = words->count;
    int published = 0;
    for (int16_t i = 0; i < s->count; ++i) {
        // Capacity for the words the frame holds: never fewer bytes than words.
        DataFrame *f = frame_new(n > s->frame_size ? n : s->frame_size, 1, 0);
        // A failed allocation stops the loop. Channels after it get no frame this time; those
        // before it keep theirs.
        if (!f) {
            e_report(335, DIGIN_SOURCE, ERR_Memory);
            break;
        }
        auto *b = static_cast<uint8_t *>(f->samples);
        const uint32_t bit = s->bits[i].bit;
        for (uint32_t j = 0; j < n; ++j)
            b[j] = static_cast<uint8_t>((w[j] >> bit) & 1u);
        f->count = n;
        f->sequence = words->sequence;
        frame_publish(s->bits[i].node, f);
        ++published;
    }
    // The word frame is freed once every bit channel has had its frame built from it.
    frame_free(words);
    return published;
}

void bwi_stop(void *state)
{
    BitInputs *s = own_bits(state, 350);
    if (!s)
        return;
    // Flushes the one input channel the device uses, on the DIO bank or the processor board.
    if (s->dio)
        DIOQX01_flush_channel(s->slot, s->bank, DIO_KIND_INPUT);
    else
        MPB_E10_flush_channel(s->slot, MPB_KIND_INPUT);
}

// Frees the channel array and the state; the nodes the channels point to are not released here.
void bwi_free(void *state)
{
    auto *s = static_cast<BitInputs *>(state);
    if (!s)
        return;
    free(s->bits);
    s->self = nullptr;
    free(s);
}

// What a bit channel's keys say, read before any node is touched.
struct BitKeys {
    // onode number, read before node_get is called.
    long long node;
    // The Bit key, from 1 to 16.
    long long bit;
    // The ID string as held by the profile.
    const char *id;
};

// Sets up a bitwise device in two passes. The first reads and checks every channel's keys into
// BitKeys. The second fetches and configures the nodes, so a bad key is found before any node is
// touched. line is the base report tag, and failures add 1 to 6 to it.
void setup_bitwise(void *vslot, Profile *p, bool dio, unsigned long line)
{
    auto *slot = static_cast<DeviceSlot *>(vslot);
    const ModWhere at = where(line);
    if (!slot || !p) {
        mod_report(at, ERR_BadRequest);
        return;
    }
    int index = 0;
    long long bank = 0, count = 0;
    uint32_t frame_size = 0;
    // Short-circuit evaluation: BankIndex is read only for a DIO bank, and the first failing key
    // stops the rest.
    if (!boardchan_slot(p, &index, at) || (dio && !mod_key_int(p, "BankIndex", 0, DIO_BANKS - 1, &bank, at)) ||
        !mod_frame_size(p, &frame_size, at) || !mod_key_int(p, "NumIDs", 1, INT16_MAX, &count, at))
        return;
    const uint32_t u = static_cast<uint32_t>(index);
    if (dio) {
        if (!DIOQX01_get_board(u))
            return; // reported by the board
        // BankIndex has passed its static range; the board's actual bank count is the tighter
        // limit.
        if (static_cast<uint64_t>(bank) >= DIOQX01_get_bank_count(u)) {
            refuse(line + 1, "no such bank:", bank);
            return;
        }
    } else if (!MPB_E10_get_board(u)) {
        return;
    }
    auto *keys = static_cast<BitKeys *>(calloc(static_cast<size_t>(count), sizeof(BitKeys)));
    if (!keys) {
        e_report(line + 2, DIGIN_SOURCE, ERR_Memory);
        return;
    }
    bool ok = true;
    // Having ok in the loop condition stops the loop at the first bad channel.
    for (long long i = 0; i < count && ok; ++i) {
        char k[32];
        const unsigned long ui = static_cast<unsigned long>(i);
        long long type = 0;
        // Bit must be 1 to 16, one value per bit of a 16-bit word.
        ok = mod_key_int(p, key_of(k, sizeof k, "onode.%lu", ui), 0, 0x7FFFFFFF, &keys[i].node, at) &&
             mod_key_int(p, key_of(k, sizeof k, "odtype.%lu", ui), 0, 0xFFFF, &type, at) &&
             mod_key_int(p, key_of(k, sizeof k, "Bit.%lu", ui), 1, 16, &keys[i].bit, at);
        if (ok && type != E_SAMPLE_UINT8) {
            refuse(line + 3, "a bit channel is of sample type", type);
            ok = false;
        }
        if (ok) {
            // The ID pointer comes from the profile and is used only during this setup.
            keys[i].id = prof_get(p, key_of(k, sizeof k, "ID.%lu", ui));
            if (!keys[i].id) {
                refuse(line + 4, "no ID for bit channel", i);
                ok = false;
            }
        }
    }
    // The state is allocated only when all keys passed, and the channel array only when the state
    // exists. A failure of either allocation therefore leaves bits null, and it is reported once.
    auto *s = ok ? static_cast<BitInputs *>(calloc(1, sizeof(BitInputs))) : nullptr;
    BitChan *bits = s ? static_cast<BitChan *>(calloc(static_cast<size_t>(count), sizeof(BitChan))) : nullptr;
    if (ok && !bits) {
        e_report(line + 5, DIGIN_SOURCE, ERR_Memory);
        ok = false;
    }
    for (long long i = 0; i < count && ok; ++i) {
        DataNode *node = node_get(static_cast<long>(keys[i].node), E_SAMPLE_UINT8);
        if (!node) {
            ok = false; // reported by node_get
            break;
        }
        node->scale = 1.0f;
        node->offset = 0.0f;
        prof_set(node->profile, "ID", keys[i].id);
        // "Dig BWI " is 8 characters, plus 1 for the terminator, hence +9. An ID "X3" needs 11
        // bytes.
        const size_t len = strlen(keys[i].id) + 9;
        char *desc = static_cast<char *>(malloc(len));
        if (!desc) {
            e_report(line + 6, DIGIN_SOURCE, ERR_Memory);
            ok = false;
            break;
        }
        snprintf(desc, len, "Dig BWI %s", keys[i].id);
        prof_set(node->profile, "Description", desc);
        free(desc);
        prof_copy_keys(node->profile, p, 3120);
        bits[i].node = node;
        // Stored zero-based, so Bit 1 selects the lowest bit of the word.
        bits[i].bit = static_cast<uint32_t>(keys[i].bit - 1);
    }
    free(keys);
    // free on a null pointer does nothing, so this cleanup covers failure at every stage.
    if (!ok) {
        free(bits);
        free(s);
        return;
    }
    // The state is filled and installed only after every channel has its node.
    s->self = s;
    s->dio = dio;
    s->slot = u;
    s->bank = static_cast<uint32_t>(bank);
    s->frame_size = frame_size;
    s->count = static_cast<int16_t>(count);
    s->bits = bits;
    slot->state = s;
    slot->start = bwi_start;
    slot->poll = bwi_poll;
    slot->stop = bwi_stop;
    slot->free = bwi_free;
}

// ---- counters ----

enum Board { PROCESSOR, DIO, UNIVERSAL };

// State of one counter. board selects which family of board calls is used, sub is the kind bit
// passed to those calls, and ratio pairs this counter with the one whose kind bit is twice sub.
struct Counter {
    Counter *self;
    Board board;
    uint32_t slot;
    uint8_t bank;       // DIO and universal
    uint8_t array;      // universal: "DevArrIdx"
    int32_t sub;        // "SubDevID": the counter's kind bit, or the universal channel
    uint32_t mode;      // "XdcrMode"
    uint32_t type;
    uint32_t width;     // bytes per sample
    bool ratio;         // processor board mode 3: this counter and the next
    DataNode *node;
    uint32_t frame_size;
};

Counter *own_counter(void *state, unsigned long line)
{
    auto *s = static_cast<Counter *>(state);
    return mod_check_self(s, s ? s->self : nullptr, where(line)) ? s : nullptr;
}

// sub as unsigned, the form the board calls take.
uint32_t sub(const Counter *s) { return static_cast<uint32_t>(s->sub); }

// Hands frame f and the frame size for this kind to the counter's board, using that board's own
// addressing: slot; slot and bank; or slot, array and bank.
void give_frame(const Counter *s, uint32_t kind, DataFrame *f)
{
    switch (s->board) {
    case PROCESSOR:
        MPB_E10_set_channel_frame(s->slot, kind, f);
        MPB_E10_set_channel_frame_size(s->slot, kind, s->frame_size);
        break;
    case DIO:
        DIOQX01_set_channel_frame(s->slot, s->bank, kind, f);
        DIOQX01_set_channel_frame_size(s->slot, s->bank, kind, s->frame_size);
        break;
    case UNIVERSAL:
        UDBQX01_set_channel_frame(s->slot, s->array, s->bank, kind, f);
        UDBQX01_set_channel_frame_size(s->slot, s->array, s->bank, kind, s->frame_size);
        break;
    }
}

// Gives the board one empty frame per channel used (two in ratio mode, for kinds sub and sub <<
// 1), then enables the counter.
void pc_start(void *state)
{
    Counter *s = own_counter(state, 400);
    if (!s)
        return;
    for (int k = 0; k < (s->ratio ? 2 : 1); ++k) {
        // width is the bytes per sample: 1 for universal device array 1, otherwise 4.
        DataFrame *f = frame_new(s->frame_size, s->width, 0);
        if (!f) {
            e_report(405, DIGIN_SOURCE, ERR_Memory);
            return;
        }
        give_frame(s, sub(s) << k, f);
    }
    switch (s->board) {
    case PROCESSOR:
        // In ratio mode the board enables the paired counter with this one.
        MPB_E10_enable_channels(s->slot, sub(s));
        break;
    case DIO:
        DIOQX01_enable_channels(s->slot, s->bank, sub(s));
        break;
    case UNIVERSAL: {
        // Universal enable mask. Array 3 has one channel per bank, so the bit is bank + sub, with
        // sub always 0 there. Other arrays have two channels per bank, so the bit is sub + 2 ×
        // bank. Example: array 2, bank 3, sub 1 gives bit 7, mask 0x80.
        const uint32_t bit = s->array == 3 ? s->bank + sub(s) : sub(s) + 2u * s->bank;
        UDBQX01_enable_channels(s->slot, s->array, 1u << bit);
        break;
    }
    }
}

DataFrame *read_counter(const Counter *s, uint32_t kind)
{
    switch (s->board) {
    case PROCESSOR:
        return MPB_E10_read_frame(s->slot, kind);
    case DIO:
        return DIOQX01_read_frame(s->slot, s->bank, kind);
    case UNIVERSAL:
        return UDBQX01_read_frame(s->slot, s->array, s->bank, kind);
    }
    return nullptr;
}

// Publishes at most one frame per poll. Ratio mode needs frames from both counters and publishes
// the board's combined frame. Otherwise float32 frames are scaled by the board first, and other
// types go out as read.
int pc_poll(void *state)
{
    Counter *s = own_counter(state, 420);
    if (!s)
        return 0;
    DataFrame *f = read_counter(s, sub(s));
    if (!f)
        return 0;
    if (s->ratio) {
        DataFrame *second = read_counter(s, sub(s) << 1);
        // The first frame is freed so that nothing is held when the pair has no frame.
        if (!second) {
            sys_logf(0, "%s: counter %lu has a frame, its pair none", DIGIN_SOURCE, static_cast<unsigned long>(sub(s)));
            e_report(430, DIGIN_SOURCE, ERR_Internal);
            frame_free(f);
            return 0;
        }
        // Both input frames are freed right after this call, whatever its result; only the
        // combined frame is published.
        DataFrame *both = MPB_E10_scale_ratio_frames(s->slot, sub(s), f, second);
        frame_free(f);
        frame_free(second);
        if (!both)
            return 0; // reported by the board
        frame_publish(s->node, both);
        return 1;
    }
    if (s->type == E_SAMPLE_FLOAT32) {
        DataFrame *scaled = f;
        switch (s->board) {
        case PROCESSOR:
            // The processor board's call is used only for its effect on f.
            MPB_E10_scale_counter_frame(s->slot, sub(s), f);
            break;
        case DIO:
            scaled = DIOQX01_scale_counter_frame(s->slot, s->bank, sub(s), f);
            break;
        case UNIVERSAL:
            scaled = UDBQX01_scale_frame(s->slot, s->array, s->bank, sub(s), f);
            break;
        }
        if (!scaled) {
            frame_free(f); // converted in place or not at all: still ours
            return 0;
        }
    }
    frame_publish(s->node, f);
    return 1;
}

// Flushes each channel that pc_start supplied: one kind, or two in ratio mode.
void pc_stop(void *state)
{
    Counter *s = own_counter(state, 460);
    if (!s)
        return;
    for (int k = 0; k < (s->ratio ? 2 : 1); ++k) {
        const uint32_t kind = sub(s) << k;
        switch (s->board) {
        case PROCESSOR:
            MPB_E10_flush_channel(s->slot, kind);
            break;
        case DIO:
            DIOQX01_flush_channel(s->slot, s->bank, kind);
            break;
        case UNIVERSAL:
            UDBQX01_flush_channel(s->slot, s->array, s->bank, kind);
            break;
        }
    }
}

void pc_free(void *state)
{
    // Frees the state alone; the output node stays as it is.
    auto *s = static_cast<Counter *>(state);
    if (!s)
        return;
    s->self = nullptr;
    free(s);
}

// k with code = 4 x 2^k for k below limit, else -1.
int counter_k(long long code, int limit)
{
    // Example: code 16 equals 4 << 2, so k is 2. Code 12 matches no shift and gives -1.
    for (int k = 0; k < limit; ++k)
        if (code == (4LL << k))
            return k;
    return -1;
}

// Lists which sample types each board delivers in each XdcrMode. Float32 is accepted in every mode
// on the processor board, the DIO board and universal arrays 2 and 3. Universal array 1 delivers
// only uint8, and any other array delivers nothing. array stays 0 on the other boards and is not
// consulted there.
bool accepted(Board board, int array, long long type, long long mode)
{
    switch (board) {
    case PROCESSOR:
        return type == E_SAMPLE_FLOAT32 || (type == E_SAMPLE_UINT32 && (mode == 1 || mode == 4));
    case DIO:
        return type == E_SAMPLE_FLOAT32 || (type == E_SAMPLE_UINT32 && (mode == 1 || mode == 3 || mode == 4)) ||
               (type == E_SAMPLE_INT32 && mode == 5);
    case UNIVERSAL:
        switch (array) {
        case 1:
            return type == E_SAMPLE_UINT8;
        case 2:
            return type == E_SAMPLE_FLOAT32 || (type == E_SAMPLE_UINT32 && (mode == 2 || mode == 5));
        case 3:
            return type == E_SAMPLE_FLOAT32 || type == E_SAMPLE_INT32;
        default:
            return false;
        }
    }
    return false;
}

// Sets up one counter. It reads the keys, checks type against mode, computes the counter's record
// offsets, reads the records, and takes slope and offset from the board before creating the output
// node. line is the base report tag, and failures add 1 to 5 to it.
void setup_counter(void *vslot, Profile *p, Board board, unsigned long line)
{
    auto *slot = static_cast<DeviceSlot *>(vslot);
    const ModWhere at = where(line);
    if (!slot || !p) {
        mod_report(at, ERR_BadRequest);
        return;
    }
    int index = 0;
    long long subdev = 0, mode = 0, type = 0, bank = 0, array = 0;
    uint32_t frame_size = 0;
    // BankIndex is read only for the DIO and universal boards, and DevArrIdx only for the
    // universal board.
    if (!boardchan_slot(p, &index, at) || !mod_frame_size(p, &frame_size, at) ||
        !mod_key_int(p, "SubDevID", INT32_MIN, INT32_MAX, &subdev, at) ||
        !mod_key_int(p, "XdcrMode", INT32_MIN, INT32_MAX, &mode, at) ||
        !mod_key_int(p, "odtype.0", 0, 0xFFFF, &type, at) ||
        (board != PROCESSOR && !mod_key_int(p, "BankIndex", 0, 255, &bank, at)) ||
        (board == UNIVERSAL && !mod_key_int(p, "DevArrIdx", 0, 255, &array, at)))
        return;
    if (!accepted(board, static_cast<int>(array), type, mode)) {
        sys_logf(0, "%s: sample type %lld in mode %lld (device array %lld) is not delivered", DIGIN_SOURCE, type, mode,
                 array);
        e_report(line + 1, DIGIN_SOURCE, ERR_BadRequest);
        return;
    }
    const uint32_t u = static_cast<uint32_t>(index);
    // Ratio mode exists only on the processor board, in XdcrMode 3.
    const bool ratio = board == PROCESSOR && mode == 3;
    uint64_t xdcr_at = 0, amp_at = 0;
    uint32_t xdcr_size = 104;
    switch (board) {
    case PROCESSOR: {
        // In ratio mode the paired counter (twice the code) must exist too.
        const int k = counter_k(subdev, ratio ? MPB_COUNTERS - 1 : MPB_COUNTERS);
        if (k < 0) {
            refuse(line + 2, "no processor board counter has the code", subdev);
            return;
        }
        if (!MPB_E10_get_board(u))
            return;
        // Worked offsets: k = 2 gives xdcr_at 32 + 208 = 240 and amp_at 864 + 40 = 904.
        xdcr_at = 32 + 104u * static_cast<uint32_t>(k);
        amp_at = 864 + 20u * static_cast<uint32_t>(k);
        break;
    }
    case DIO: {
        const int k = counter_k(subdev, DIO_COUNTERS);
        if (k < 0) {
            refuse(line + 2, "no DIO counter has the code", subdev);
            return;
        }
        if (!DIOQX01_get_board(u))
            return;
        if (static_cast<uint64_t>(bank) >= DIOQX01_get_bank_count(u)) {
            refuse(line + 3, "no such bank:", bank);
            return;
        }
        // Both offsets advance by 836 per bank. For example, bank 1 with k 0 gives xdcr_at 928 and
        // amp_at 1552.
        xdcr_at = 92 + 836u * static_cast<uint32_t>(bank) + 104u * static_cast<uint32_t>(k);
        amp_at = 716 + 836u * static_cast<uint32_t>(bank) + 20u * static_cast<uint32_t>(k);
        break;
    }
    case UNIVERSAL: {
        // Array 3 has only sub-device 0; the other arrays accept 0 and 1.
        if (array == 3 ? subdev != 0 : subdev != 0 && subdev != 1) {
            refuse(line + 2, "no universal channel has the sub-device", subdev);
            return;
        }
        if (!UDBQX01_get_board(u))
            return;
        if (static_cast<uint64_t>(bank) >= UDBQX01_get_bank_count(u)) {
            refuse(line + 3, "no such bank:", bank);
            return;
        }
        // g numbers the sub-devices two per bank in one row, so bank 2 with sub 1 gives 5. Array 3
        // is indexed by bank alone.
        const uint32_t g = static_cast<uint32_t>(subdev + 2 * bank);
        xdcr_size = 124;
        if (array == 1) {
            xdcr_at = 32 + 124u * g;
            amp_at = 4000 + 20u * g;
        } else if (array == 2) {
            xdcr_at = 4640 + 124u * g;
            amp_at = 8608 + 20u * g;
        } else {
            xdcr_at = 9248 + 124u * static_cast<uint32_t>(bank);
            amp_at = 11232 + 20u * static_cast<uint32_t>(bank);
        }
        break;
    }
    }
    // If reading the records fails, setup ends before any state is allocated.
    ChanRecords rec{};
    if (!boardchan_records(index, xdcr_at, xdcr_size, amp_at, &rec, where(line + 4)))
        return;
    auto *s = static_cast<Counter *>(calloc(1, sizeof(Counter)));
    if (!s) {
        e_report(line + 5, DIGIN_SOURCE, ERR_Memory);
        return;
    }
    s->self = s;
    s->board = board;
    s->slot = u;
    s->bank = static_cast<uint8_t>(bank);
    s->array = static_cast<uint8_t>(array);
    s->sub = static_cast<int32_t>(subdev);
    s->mode = static_cast<uint32_t>(mode);
    s->type = static_cast<uint32_t>(type);
    // Only array 1 delivers one-byte samples, since it accepts uint8 only; every other accepted
    // type is 4 bytes.
    s->width = board == UNIVERSAL && array == 1 ? 1 : 4;
    s->ratio = ratio;
    s->frame_size = frame_size;
    // A mark no board gives: a slope left as it was means that the board refused the
    // counter (reported there).
    const uint32_t mark = 0x7FC0DEADu;
    float slope, offset = 0.0f;
    // memcpy and memcmp treat the mark as raw bits, so the test matches exactly the stored pattern
    // and never relies on float comparison.
    memcpy(&slope, &mark, sizeof slope);
    switch (board) {
    case PROCESSOR:
        MPB_E10_get_counter_scale(u, sub(s), &slope, &offset);
        break;
    case DIO:
        DIOQX01_get_counter_scale(u, s->bank, sub(s), &slope, &offset);
        break;
    case UNIVERSAL:
        UDBQX01_get_channel_scale(u, s->array, s->bank, sub(s), &slope, &offset);
        break;
    }
    if (memcmp(&slope, &mark, sizeof slope) == 0) {
        pc_free(s);
        return;
    }
    // The slope and offset reported by the board become the output node's scaling.
    s->node = mod_output(p, "onode.0", s->type, slope, offset, nullptr, 0, at);
    if (!s->node) {
        pc_free(s);
        return;
    }
    boardchan_describe(s->node, &rec);
    slot->state = s;
    slot->start = pc_start;
    slot->poll = pc_poll;
    slot->stop = pc_stop;
    slot->free = pc_free;
}

} // namespace

extern "C" {

// The number passed to each setup is that device type's base report tag. For example, an
// undelivered sample type on XDMS_DIGPC is reported at 141.
void setup_XDMS_DIGBWI(void *slot, Profile *profile) { setup_bitwise(slot, profile, false, 100); }
void setup_XDMS_DIOBWI(void *slot, Profile *profile) { setup_bitwise(slot, profile, true, 120); }
void setup_XDMS_DIGPC(void *slot, Profile *profile) { setup_counter(slot, profile, PROCESSOR, 140); }
void setup_XDMS_DIOPC(void *slot, Profile *profile) { setup_counter(slot, profile, DIO, 160); }
void setup_XDMS_UDBIN(void *slot, Profile *profile) { setup_counter(slot, profile, UNIVERSAL, 180); }

} // extern "C"
