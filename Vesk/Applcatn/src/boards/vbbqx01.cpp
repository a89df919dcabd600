// The vehicle bus and message-layer bus board module: the channel file that tells the
// message layer how to decode each channel (one line per channel, or one raw block line),
// the data source opened with it, and the scans it queues, which fill frames of any sample
// type in step for all active channels or keep single values.
#include "applcatn/vbbqx01.h"
#include "frames.h"

#include "applcatn/expmod.h"
#include "applcatn/itbqx01.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysutls.h"
#include "vbus/e_server.h"
#include "vbus/filter.h"
#include "vbus/sv_legacy.h"
#include "vesk/e_file.h"
#include "vesk/e_rel.h"
#include "vesk/root.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// The source name every error in this module is reported under; Frames hands the same name to the
// shared frame code.
const char kSource[] = "Vesk/Applcatn/Vbbqx01";
// The wait in milliseconds handed to the shared sample-wait helper and to the frame traits.
constexpr int kWaitMs = 10000;

using boards::clock_8192;
using boards::each_slot;
using boards::master_clock;

// Reports an error bit under kSource with the line that found it. Callers pass __LINE__, or the
// caller's own line captured by each_recorded's default argument.
void raise(unsigned long line, uint32_t bit) { boards::report(kSource, bit, line); }

// The slot kinds this module treats as its own boards. new_board, board_of and route_data all use
// this one test to tell bus boards from others.
bool is_bus_kind(uint32_t k)
{
    switch (k) {
    case 3: case 18: case 254: case 274: case 278: case 513: case 4114: case 4350: case 4370: case 4374: return true;
    default: return false;
    }
}
// These kinds get the larger layout (8 mask words, 254 channels) and are the only ones that may
// run a raw block.
bool is_ctp(uint32_t k) { return k == 18 || k == 4114; }
// For these kinds the channel file has a "chan" column holding the channel number, and 16-bit MSB
// formats are written as LSB.
bool is_cte(uint32_t k) { return k == 274 || k == 4370; }
// For these kinds the version is written as "n/a" instead of being read from the slot row.
bool is_mps(uint32_t k) { return k == 254 || k == 4350; }


// Size in a scan and output format of a sample type; 0 for a type a bus channel cannot have.
uint32_t type_size(uint32_t type)
{
    // The sizes of the active channels, taken in active_list order, decide where each value sits
    // in a scan. A later channel's offset is the sum of the sizes before it.
    switch (type) {
    case 32: case 288: case 800: return 4;
    case 272: case 784: return 2;
    case 264: case 776: return 1;
    default: return 0;
    }
}
// Fills the output-format column of the channel file. configure_board refuses a type with no size
// before this is reached, so "" is never written for a normal line.
const char *type_format(uint32_t type)
{
    switch (type) {
    case 32: return "F";
    case 264: return "U1";
    case 272: return "U2";
    case 288: return "U4";
    case 776: return "S1";
    case 784: return "S2";
    case 800: return "S4";
    default: return "";
    }
}

// memcpy reads the bytes unaligned and in host byte order. Every result is turned into a float, so
// 32-bit integers above 2^24 lose precision. For example, type 784 bytes holding -2 give -2.0f.
float typed_value(uint32_t type, const uint8_t *p)
{
    switch (type) {
    case 32: { float v; memcpy(&v, p, 4); return v; }
    case 264: return static_cast<float>(p[0]);
    case 272: { uint16_t v; memcpy(&v, p, 2); return static_cast<float>(v); }
    case 288: { uint32_t v; memcpy(&v, p, 4); return static_cast<float>(v); }
    case 776: return static_cast<float>(static_cast<int8_t>(p[0]));
    case 784: { int16_t v; memcpy(&v, p, 2); return static_cast<float>(v); }
    case 800: { int32_t v; memcpy(&v, p, 4); return static_cast<float>(v); }
    default: return 0.0f;
    }
}

// For each layout: words is the number of 32-bit mask words per selector, rec_at is the byte
// offset of channel 0's record, cal_at is the offset of the calibration blocks, and channels is
// how many calibration blocks follow. size() is the length a settings record must have.
struct Layout {
    uint32_t words, rec_at, cal_at, channels;
    uint32_t size() const { return cal_at + VBB_CAL_SIZE * channels; }
};
Layout layout_of(uint32_t kind)
{
    // 8 words of 32 bits cover 254 channels, and 4 words cover 128. The two selectors' masks take
    // 2 × words × 4 bytes, which is why the records start at 64 and 32.
    return is_ctp(kind) ? Layout{8, 64, 74996, 254} : Layout{4, 32, 37792, 128};
}

// A slot's settings record read through its board's layout. p, size and the u16/u32/f32 accessors
// come from SlotRecord.
struct Settings : boards::SlotRecord {
    Layout l{};
    // True only when a record exists and holds at least the layout's full size.
    explicit operator bool() const { return p && size >= l.size(); }
    int16_t i16(uint32_t at) const { return static_cast<int16_t>(u16(at)); }
    // The byte offset of a field inside channel ch's record.
    uint32_t rec(uint32_t ch, uint32_t field) const { return l.rec_at + VBB_REC_SIZE * ch + field; }
    // The byte offset of 32-bit word number `word` in channel ch's calibration block. This module
    // uses words 0 to 3, 5 and 6.
    uint32_t cal(uint32_t ch, uint32_t word) const { return l.cal_at + VBB_CAL_SIZE * ch + 4 * word; }
    // A text field read within its size.
    std::string text(uint32_t ch, uint32_t field, uint32_t size) const
    {
        // strnlen stops at the field's size, so a field that fills its width with no terminator
        // does not run into the next field.
        const char *t = reinterpret_cast<const char *>(p + rec(ch, field));
        return std::string(t, strnlen(t, size));
    }
    bool selected(uint32_t selector, uint32_t ch) const
    {
        // Selector 1's mask starts at byte 0 and selector 2's follows 4 × words bytes later. For
        // example, in the small layout channel 40 under selector 2 is at byte 16 + 4 = 20, bit 8.
        const uint32_t at = (selector == 1 ? 0 : 4 * l.words) + 4 * (ch / 32);
        return (u32(at) >> (ch % 32)) & 1u;
    }
};

// The layout is set before need_record so the length test in operator bool uses this board's
// layout.
Settings settings_of(uint32_t slot, const VBBQX01_Board *b, unsigned long line)
{
    Settings s;
    s.l = layout_of(b->kind);
    return boards::need_record(slot, s, "Vbbqx01", "bus", kSource, line);
}

// Each bus board of the mask with its settings record; a selector other than 1 or 2, or a
// board without its record, is a bad request of that board.
template <class F> void each_recorded(uint32_t mask, uint32_t selector, F f, unsigned long line = __builtin_LINE())
{
    // Slots without a bus board are passed over silently. The selector is checked per board, so a
    // bad selector is reported once for each bus board in the mask.
    each_slot(mask, [&](uint32_t slot) {
        VBBQX01_Board *b = VBBQX01_get_board(slot);
        if (!b)
            return;
        if (selector != 1 && selector != 2) {
            raise(line, ERR_BadRequest);
            return;
        }
        Settings s = settings_of(slot, b, line);
        if (!s)
            return;
        f(slot, b, s);
    });
}

// The bound is the board's own channel_count (254 or 128). A channel at or above it is reported
// against the caller's line.
bool channel_ok(const VBBQX01_Board *b, uint32_t channel, unsigned long line)
{
    if (channel < b->channel_count)
        return true;
    raise(line, ERR_BadRequest);
    return false;
}

// Reads the slot's object directly, without the kind check that VBBQX01_get_board makes.
VBBQX01_Board *object_of(uint32_t slot) { return static_cast<VBBQX01_Board *>(Sys_SlotArray[slot].object); }

// Bit ch of active_mask, as set by enable_channels or select_channels. start_channels turns these
// bits into active_list.
bool active(const VBBQX01_Board *b, uint32_t ch) { return (b->active_mask[ch / 32] >> (ch % 32)) & 1u; }

// The channel frames: samples of each channel's type (a raw block's 16-bit values) filled in
// step at the capacity of the last frame handed in; after a data error no frame is read
// until the next start.
struct Frames : boards::FrameTraits<VBBQX01_Board> {
    // The shared channel-frame code reports its errors under this module's source name.
    static constexpr const char *kSource = ::kSource;
    static constexpr int kWaitMs = ::kWaitMs;
    // Member pointers handed to the shared channel-frame code so it can find each channel's
    // engineering slope and offset.
    static constexpr auto kSlope = &VBBQX01_Board::eng_slope;
    static constexpr auto kOffset = &VBBQX01_Board::eng_offset;
    static VBBQX01_Board *board(uint32_t slot) { return VBBQX01_get_board(slot); }
    // Remembers the capacity of the frame handed in. frames_ready and advance use frame_capacity
    // as the number of scans per frame for every channel.
    static void took_frame(VBBQX01_Board *b, const DataFrame *f) { b->frame_capacity = f->capacity; }
    // data_error is set only by the raw handlers on a flagged scan, and only start_channels clears
    // it.
    static bool halted(const VBBQX01_Board *b) { return b->data_error != 0; }
    static void refuse(uint32_t slot)
    {
        // The slot name is printed with at most SYS_SLOT_NAME_LEN - 1 characters. The slot is then
        // marked bad and the ring-buffer flag is raised.
        sys_logf(1, "ERR_DataFlow BA %lu : ConnID %.*s", static_cast<unsigned long>(slot), SYS_SLOT_NAME_LEN - 1,
                 Sys_SlotArray[slot].name);
        sys_error_at(__LINE__, kSource);
        sys_log_bad_slots(1u << slot);
        sys_set_flags(SYS_ERROR_FLAGS, ERR_RingBufInvalid);
    }
};
using Channels = boards::ChannelFrames<Frames>;

// ---- handlers ----

void ignore_scan(VBBQX01_Board *, const uint8_t *) {}

// The status words follow the scan_bytes of values. Bit k belongs to the k-th active channel, not
// to channel number k. For example, k = 33 reads the second word, bit 1.
bool status_bit(const VBBQX01_Board *b, const uint8_t *scan, uint32_t k)
{
    uint32_t word;
    memcpy(&word, scan + b->scan_bytes + 4 * (k / 32), 4);
    return (word >> (k % 32)) & 1u;
}

// The block's flag is the low bit of the first byte after the block's scan_bytes.
bool raw_flagged(const VBBQX01_Board *b, const uint8_t *scan) { return scan[b->scan_bytes] & 1u; }

// A channel's 16-bit value in a raw block; a channel beyond the block's frame size reads 0
// (its value is not in the scan).
uint16_t raw_value(const VBBQX01_Board *b, const uint8_t *scan, uint32_t ch)
{
    // For example, with framesize 10 (scan_bytes 20), channel 9 reads bytes 18 and 19, while
    // channel 10 reads 0.
    uint16_t v = 0;
    if (2 * ch + 2 <= b->scan_bytes)
        memcpy(&v, scan + 2 * ch, 2);
    return v;
}

// Every active channel has a frame to fill; false (the scan is dropped) when frames are
// closed.
bool frames_ready(VBBQX01_Board *b, uint32_t size_of_raw)
{
    // Channels whose frame is still partly filled are skipped. Only channels without a frame need
    // a new one.
    for (uint32_t k = 0; k < b->active_count; k++) {
        const uint32_t ch = b->active_list[k];
        if (b->fill[ch])
            continue;
        // If one channel cannot get a frame, the whole scan is dropped, so every channel's frame
        // keeps the same fill position.
        if (b->frames_closed || b->frame_size[ch] == 0)
            return false;
        // The raw handlers pass 2, so their frames hold 16-bit values whatever the channel's type.
        // The normal handler passes 0 to use each channel's own size.
        const uint32_t size = size_of_raw ? size_of_raw : b->size[ch];
        // A size of 0 falls back to 1 byte. A valid array is asked for only when the board reports
        // status.
        DataFrame *f = frame_new(b->frame_size[ch], size ? size : 1, b->status ? 1 : 0);
        if (!f)
            return false;
        // Queued at the shared capacity, which may be short of this frame's own: the
        // samples never filled must not read as memory left over.
        memset(f->samples, 0, static_cast<size_t>(f->capacity) * (size ? size : 1));
        // Every slot starts as flagged (1) until put_sample writes the real status, so positions
        // that are never filled stay flagged.
        if (f->valid)
            memset(f->valid, 1, f->capacity);
        // If frame_new fails partway through, the frames already made stay in fill and are reused
        // on the next scan.
        b->fill[ch] = f;
    }
    return true;
}

void put_sample(VBBQX01_Board *b, uint32_t ch, const uint8_t *value, uint32_t size, uint8_t status)
{
    DataFrame *f = b->fill[ch];
    // A frame smaller than the shared frame_capacity takes no more samples once it is full. Its
    // count stays at its last written position.
    if (b->fill_position >= f->capacity)
        return;
    memcpy(static_cast<uint8_t *>(f->samples) + static_cast<size_t>(size) * b->fill_position, value, size);
    if (f->valid)
        f->valid[b->fill_position] = status;
    // count follows the shared fill position, which is the same for every channel filled by this
    // scan.
    f->count = b->fill_position + 1;
}

void advance(VBBQX01_Board *b)
{
    // One position is shared by every active channel, so each scan adds one sample to every frame.
    if (++b->fill_position < b->frame_capacity)
        return;
    // When the shared capacity is reached, each active channel's frame is queued and cleared.
    // frames_ready makes new ones on the next scan.
    for (uint32_t k = 0; k < b->active_count; k++) {
        const uint32_t ch = b->active_list[k];
        list_append(b->queue[ch], b->fill[ch]);
        b->fill[ch] = nullptr;
    }
    b->fill_position = 0;
}

// Values are packed in active_list order, each at its channel's own size. For example, a type-32
// channel is read at byte 0 and a following type-272 channel at byte 4.
void frames_normal(VBBQX01_Board *b, const uint8_t *scan)
{
    if (!frames_ready(b, 0))
        return;
    uint32_t at = 0;
    for (uint32_t k = 0; k < b->active_count; k++) {
        const uint32_t ch = b->active_list[k];
        const uint8_t st = b->status && status_bit(b, scan, k) ? 1 : 0;
        put_sample(b, ch, scan + at, b->size[ch], st);
        at += b->size[ch];
    }
    advance(b);
}

// A flagged scan still fills every frame: each channel gets its invalid_raw value with status 1,
// and the run goes on.
void frames_raw_status(VBBQX01_Board *b, const uint8_t *scan)
{
    if (!frames_ready(b, 2))
        return;
    const bool bad = raw_flagged(b, scan);
    for (uint32_t k = 0; k < b->active_count; k++) {
        const uint32_t ch = b->active_list[k];
        const uint16_t value = bad ? b->invalid_raw[ch] : raw_value(b, scan, ch);
        put_sample(b, ch, reinterpret_cast<const uint8_t *>(&value), 2, bad ? 1 : 0);
    }
    advance(b);
}

// Without status, a flagged scan halts the board. Every later scan is dropped until start_channels
// clears data_error.
void frames_raw(VBBQX01_Board *b, const uint8_t *scan)
{
    if (raw_flagged(b, scan)) {
        b->data_error = 1;
        return;
    }
    if (!frames_ready(b, 2))
        return;
    for (uint32_t k = 0; k < b->active_count; k++) {
        const uint32_t ch = b->active_list[k];
        const uint16_t value = raw_value(b, scan, ch);
        put_sample(b, ch, reinterpret_cast<const uint8_t *>(&value), 2, 0);
    }
    advance(b);
}

void capture_normal(VBBQX01_Board *b, const uint8_t *scan)
{
    // Only the first scan after sample_channels clears captured is kept. Later scans are ignored
    // until captured is cleared again.
    if (b->captured)
        return;
    uint32_t at = 0;
    for (uint32_t k = 0; k < b->active_count; k++) {
        const uint32_t ch = b->active_list[k];
        // last is zeroed first so a 1- or 2-byte value leaves its upper bytes clear.
        // get_channel_value reads back all 4 bytes.
        b->last[ch] = 0;
        memcpy(&b->last[ch], scan + at, b->size[ch]);
        b->last_status[ch] = b->status && status_bit(b, scan, k) ? 1 : 0;
        at += b->size[ch];
    }
    b->captured = 1;
}

void capture_raw(VBBQX01_Board *b, const uint8_t *scan, bool with_status)
{
    if (b->captured)
        return;
    // With status, a flagged scan stores each channel's invalid_raw value and status 1. Without
    // status, it halts the board like frames_raw.
    const bool bad = raw_flagged(b, scan);
    if (bad && !with_status) {
        b->data_error = 1;
        return;
    }
    for (uint32_t k = 0; k < b->active_count; k++) {
        const uint32_t ch = b->active_list[k];
        b->last[ch] = bad ? b->invalid_raw[ch] : raw_value(b, scan, ch);
        b->last_status[ch] = bad ? 1 : 0;
    }
    b->captured = 1;
}
void capture_raw_status(VBBQX01_Board *b, const uint8_t *scan) { capture_raw(b, scan, true); }
void capture_raw_plain(VBBQX01_Board *b, const uint8_t *scan) { capture_raw(b, scan, false); }

// Bytes a scan must hold for the board's handler.
int scan_need(const VBBQX01_Board *b)
{
    // A raw block needs its frame bytes plus the one flag byte after them.
    if (b->raw_block)
        return static_cast<int>(b->scan_bytes + 1);
    // A normal scan needs the sum of the active sizes, but no less than scan_bytes. Status adds
    // one word per 32 active channels after scan_bytes. For example, 40 active channels with
    // scan_bytes 100 need 108 bytes.
    uint32_t need = 0;
    for (uint32_t k = 0; k < b->active_count; k++)
        need += b->size[b->active_list[k]];
    if (need < b->scan_bytes)
        need = b->scan_bytes;
    if (b->status)
        need = b->scan_bytes + 4 * ((b->active_count + 31) / 32) > need ? b->scan_bytes + 4 * ((b->active_count + 31) / 32)
                                                                        : need;
    return static_cast<int>(need);
}

} // namespace

// ---- channel files ----

extern "C" void VBBQX01_channel_file_name(uint32_t running_number, char *out, size_t size)
{
    // start_source builds the same name into its query, so the message layer opens the file
    // written here.
    snprintf(out, size, "/ram/qem_chanfile_%lu.txt", static_cast<unsigned long>(running_number));
}

extern "C" int VBBQX01_write_channel_file(uint32_t running_number, const char *text, size_t length)
{
    // 64 bytes holds the fixed prefix, a running number of up to 10 digits and ".txt".
    char name[64];
    VBBQX01_channel_file_name(running_number, name, sizeof name);
    // The directory the message layer reads channel files from is the device's own working
    // directory: made on first use when the device root has none yet.
    if (mkdir(e_path(E_SV_FILTER_DIR).c_str(), 0755) != 0 && errno != EEXIST)
        return 0;
    // "/ram" is the device's memory: nothing there outlives a power failure, so the file is
    // not synced to the disk a simulated device keeps it on.
    return e_replace_file_unsynced(e_path(name).c_str(), text, length, 0644) == 0 ? 1 : 0;
}

extern "C" int VBBQX01_text_fits(const char *text)
{
    // Null text is refused. Tab, CR and LF are refused because they split columns and rows in the
    // channel file.
    return text && !strpbrk(text, "\t\r\n");
}

// ---- board objects ----

extern "C" void VBBQX01_init(uint32_t slot, uint32_t running_number)
{
    // new_board uses is_bus_kind to refuse a slot whose kind is not a bus kind.
    auto *b = boards::new_board<VBBQX01_Board>(slot, is_bus_kind, kSource);
    if (!b)
        return;
    BoardSlot &s = Sys_SlotArray[slot];
    b->kind = s.kind;
    b->running_number = running_number;
    // The channel count matches the layout: 254 for ctp kinds and 128 for the others.
    b->channel_count = is_ctp(s.kind) ? 254 : 128;
    for (uint32_t ch = 0; ch < b->channel_count; ch++)
        b->queue[ch] = list_new();
    // frame_capacity stays 2 until took_frame records the capacity of a frame handed in.
    b->frame_capacity = 2;
    // Until start_channels picks a handler, scans are ignored. source_id -1 makes the first
    // enable_channels open a source.
    b->handler = ignore_scan;
    b->frames_closed = 1;
    b->decimation = 1;
    b->source_id = -1;
    boards::row_text(s, "serial", b->serial, sizeof b->serial, "");
    if (is_mps(s.kind))
        snprintf(b->version, sizeof b->version, "n/a");
    else
        boards::row_text(s, "version", b->version, sizeof b->version, "v?.?");
    // The object is stored last, so the slot only points at a board that is fully set up.
    s.object = b;
}

extern "C" VBBQX01_Board *VBBQX01_get_board(uint32_t slot)
{
    return boards::board_of<VBBQX01_Board>(slot, is_bus_kind, kSource);
}

extern "C" void VBBQX01_get_board_info(uint32_t slot, char *version, char *serial, uint16_t *number)
{
    VBBQX01_Board *b = VBBQX01_get_board(slot);
    if (!b)
        return;
    // Fills version, serial and number from the board. The fourth output is not asked for.
    boards::board_identity(b, slot, version, serial, nullptr, number);
}

extern "C" void VBBQX01_get_interface_info(uint32_t slot, char *interface_name, size_t interface_size, char *parent,
                                           size_t parent_size, uint16_t *bank, uint16_t *channel)
{
    VBBQX01_Board *b = VBBQX01_get_board(slot);
    if (!b)
        return;
    // Interface info exists only for kind 513. Any other bus kind is a bad request.
    if (b->kind != 513) {
        raise(__LINE__, ERR_BadRequest);
        return;
    }
    const e_Relation *row = Sys_SlotArray[slot].row;
    const char *iface = row ? e_rel_value(row, "interface") : nullptr;
    const char *par = row ? e_rel_value(row, "parent") : nullptr;
    const char *addr = row ? e_rel_value(row, "module_address") : nullptr;
    // module_address must hold "IO_BANK_" followed by a capital letter and "CHANNEL=" followed by
    // a digit. Both prefixes are 8 characters, so bk[8] and cn[8] are the letter and the digit.
    // For example, bank C and channel 4 give bank 2 and channel 4. Only one digit is read.
    const char *bk = addr ? strstr(addr, "IO_BANK_") : nullptr;
    const char *cn = addr ? strstr(addr, "CHANNEL=") : nullptr;
    if (!iface || !par || !bk || !cn || bk[8] < 'A' || bk[8] > 'Z' || cn[8] < '0' || cn[8] > '9') {
        raise(__LINE__, ERR_Internal);
        return;
    }
    if (interface_name && interface_size)
        snprintf(interface_name, interface_size, "%s", iface);
    if (parent && parent_size)
        snprintf(parent, parent_size, "%s", par);
    if (bank)
        *bank = static_cast<uint16_t>(bk[8] - 'A');
    if (channel)
        *channel = static_cast<uint16_t>(cn[8] - '0');
}

// ---- frames ----

BOARD_CHANNEL_FRAME_OPERATIONS(VBBQX01, Channels)

extern "C" void VBBQX01_enable_channels(uint32_t slot, uint32_t word, uint32_t mask)
{
    VBBQX01_Board *b = VBBQX01_get_board(slot);
    if (!b)
        return;
    // The word index must lie within the layout's mask words (4 or 8). The mask is ORed in, so
    // bits set earlier stay set.
    if (word >= layout_of(b->kind).words) {
        raise(__LINE__, ERR_BadRequest);
        return;
    }
    b->active_mask[word] |= mask;
    // The first enable on a board with no open source opens one.
    if (b->source_id < 0)
        VBBQX01_start_source(slot);
}

extern "C" void VBBQX01_select_channels(uint32_t mask, uint32_t selector)
{
    // Replaces the whole active mask with the chosen selector's mask words from the settings
    // record.
    each_recorded(mask, selector, [&](uint32_t, VBBQX01_Board *b, const Settings &s) {
        memset(b->active_mask, 0, sizeof b->active_mask);
        for (uint32_t w = 0; w < s.l.words; w++)
            b->active_mask[w] = s.u32((selector == 1 ? 0 : 4 * s.l.words) + 4 * w);
    });
}

// ---- scales and values ----

extern "C" DataFrame *VBBQX01_scale_frame(uint32_t slot, uint32_t channel, uint32_t set, DataFrame *frame)
{
    VBBQX01_Board *b = VBBQX01_get_board(slot);
    if (!b || !channel_ok(b, channel, __LINE__))
        return nullptr;
    // A set of 1 gives engineering values and a set of 2 gives raw-scaled values.
    const uint32_t type = b->type[channel];
    // Raw block frames hold 16-bit values whatever the channel's type.
    if (!frame || (set != 1 && set != 2) || (!b->raw_block && type_size(type) == 0)) {
        raise(__LINE__, ERR_BadRequest);
        return nullptr;
    }
    // Float channels are scaled in place with the calibration slope and offset for set 1. For set
    // 2 the frame is returned unchanged. Either way, the caller's own frame comes back.
    if (type == 32 && !b->raw_block) {
        if (set == 1) {
            auto *v = static_cast<float *>(frame->samples);
            for (uint32_t i = 0; i < frame->count; i++)
                v[i] = b->cal_slope[channel] * v[i] + b->cal_offset[channel];
        }
        return frame;
    }
    // Other types get a new float frame. eng_slope already combines raw and calibration scaling,
    // so set 1 applies both and set 2 applies the raw part only. For example, a type-784 sample of
    // -100 with raw slope 0.5 and offset 10 gives -40 for set 2.
    const float slope = set == 1 ? b->eng_slope[channel] : b->raw_slope[channel];
    const float offset = set == 1 ? b->eng_offset[channel] : b->raw_offset[channel];
    // A new frame is asked for at least one sample, even when the input is empty.
    DataFrame *out = frame_new(frame->count ? frame->count : 1, 4, 1);
    if (!out)
        return nullptr;
    const uint32_t size = b->raw_block ? 2 : type_size(type);
    const uint32_t read_type = b->raw_block ? 272 : type;
    const auto *in = static_cast<const uint8_t *>(frame->samples);
    auto *o = static_cast<float *>(out->samples);
    for (uint32_t i = 0; i < frame->count; i++) {
        o[i] = typed_value(read_type, in + static_cast<size_t>(size) * i) * slope + offset;
        // The valid flags are copied, or 0 where the input frame has none.
        out->valid[i] = frame->valid ? frame->valid[i] : 0;
    }
    out->count = frame->count;
    out->sequence = frame->sequence;
    return out;
}

extern "C" float VBBQX01_get_channel_value(uint32_t slot, uint32_t channel)
{
    VBBQX01_Board *b = VBBQX01_get_board(slot);
    if (!b || !channel_ok(b, channel, __LINE__))
        return 0;
    // A raw block's value is read as type 272, a 16-bit value, whatever the channel's type.
    const uint32_t type = b->raw_block ? 272 : b->type[channel];
    if (type_size(type) == 0) {
        raise(__LINE__, ERR_BadRequest);
        return 0;
    }
    uint8_t bytes[4];
    memcpy(bytes, &b->last[channel], 4);
    // For example, a captured value of 300 with eng_slope 0.1 and eng_offset -5 gives 25.
    return typed_value(type, bytes) * b->eng_slope[channel] + b->eng_offset[channel];
}

extern "C" void VBBQX01_unscale_value(uint32_t slot, uint32_t channel, float *value)
{
    VBBQX01_Board *b = VBBQX01_get_board(slot);
    if (!b || !channel_ok(b, channel, __LINE__) || !value)
        return;
    // Only the calibration step is undone. A zero slope gives 0 instead of dividing. For example,
    // 12 with offset 2 and slope 5 gives 2.
    const float slope = b->cal_slope[channel];
    *value = slope == 0 ? 0.0f : (*value - b->cal_offset[channel]) / slope;
}

extern "C" uint32_t VBBQX01_get_channel_type(uint32_t slot, uint32_t channel)
{
    VBBQX01_Board *b = VBBQX01_get_board(slot);
    if (!b || !channel_ok(b, channel, __LINE__))
        return 0;
    return b->type[channel];
}

// ---- setup ----

extern "C" void VBBQX01_load_channel_scaling(uint32_t mask, uint32_t selector)
{
    each_recorded(mask, selector, [&](uint32_t, VBBQX01_Board *b, const Settings &s) {
        // Only channels selected in the chosen mask are loaded. Calibration word 4 is not read.
        for (uint32_t ch = 0; ch < b->channel_count; ch++) {
            if (!s.selected(selector, ch))
                continue;
            b->fs_min[ch] = s.f32(s.cal(ch, 0));
            b->fs_max[ch] = s.f32(s.cal(ch, 1));
            b->cal_slope[ch] = s.f32(s.cal(ch, 2));
            b->cal_offset[ch] = s.f32(s.cal(ch, 3));
            b->raw_slope[ch] = s.f32(s.cal(ch, 5));
            b->raw_offset[ch] = s.f32(s.cal(ch, 6));
            // This combines into engineering = cal_slope × (raw_slope × x + raw_offset) +
            // cal_offset. For example, raw 2 and 1 with cal 3 and 4 give eng_slope 6 and
            // eng_offset 7.
            b->eng_slope[ch] = b->raw_slope[ch] * b->cal_slope[ch];
            b->eng_offset[ch] = b->raw_offset[ch] * b->cal_slope[ch] + b->cal_offset[ch];
        }
    });
}

namespace {
// The timing fields of a channel's line in the channel file: how long its value lasts (a
// scan period and a quarter at the divider, at least the channel's own expiry), the source
// address it answers from and its baud rate (empty where the channel names none).
struct LineTiming {
    double expires;
    char source[8];
    char baud[32];
};

LineTiming line_timing(const Settings &s, uint32_t ch, uint32_t divider)
{
    LineTiming t{};
    // For example, divider 99 on a 1000 Hz master clock gives 100.25 / 1000 = 0.10025 s, unless
    // the record's expiry is longer.
    t.expires = (static_cast<double>(divider) + 1.25) / static_cast<double>(master_clock());
    const float min_expiry = s.f32(s.rec(ch, VBB_REC_EXPIRY));
    if (t.expires < min_expiry)
        t.expires = min_expiry;
    if (s.u32(s.rec(ch, VBB_REC_HAS_SOURCE)))
        snprintf(t.source, sizeof t.source, "%hX", static_cast<unsigned short>(s.p[s.rec(ch, VBB_REC_SOURCE)]));
    const float br = s.f32(s.rec(ch, VBB_REC_BAUD));
    // %g prints the baud rate without trailing zeros, for example 500000 as "500000".
    if (br > 0)
        snprintf(t.baud, sizeof t.baud, "%g", static_cast<double>(br));
    return t;
}


// One board's channel file; false after the error it reported.
bool configure_board(uint32_t slot, VBBQX01_Board *b, uint32_t selector)
{
    Settings s = settings_of(slot, b, __LINE__);
    if (!s)
        return false;
    const char *connector = Sys_SlotArray[slot].name;
    // chans is in channel-number order, which sets the file's line order and the order scan_bytes
    // is summed in.
    std::vector<uint32_t> chans;
    for (uint32_t ch = 0; ch < b->channel_count; ch++)
        if (s.selected(selector, ch))
            chans.push_back(ch);
    // Status flag: one value for all channels.
    for (size_t i = 0; i < chans.size(); i++) {
        // The status setting comes from the first chosen channel. Any channel that differs refuses
        // the whole file.
        const uint32_t st = s.u32(s.rec(chans[i], VBB_REC_STATUS));
        if (i == 0)
            b->status = st;
        else if (st != b->status) {
            raise(__LINE__, ERR_BadRequest);
            return false;
        }
    }
    // Texts that would add rows or columns to the file are refused.
    static const struct {
        uint32_t at, size;
    } texts[] = {{VBB_REC_ID, 32},    {VBB_REC_UNITS, 16}, {VBB_REC_DESCRIPTION, 32}, {VBB_REC_INTERFACE, 16},
                 {VBB_REC_MASK, 32},  {VBB_REC_VALUE, 32}, {VBB_REC_FORMAT, 16},      {VBB_REC_REQUEST, 32}};
    // The connector name is written into every line, so it is checked like the channel texts.
    if (!VBBQX01_text_fits(connector)) {
        raise(__LINE__, ERR_BadRequest);
        return false;
    }
    for (uint32_t ch : chans)
        for (const auto &t : texts)
            if (!VBBQX01_text_fits(s.text(ch, t.at, t.size).c_str())) {
                sys_logf(1, "Vbbqx01: slot %u channel %u: a setup text holds a tab or line end", slot, ch);
                raise(__LINE__, ERR_BadRequest);
                return false;
            }
    // Raw block is decided again on each configure. A ctp board goes raw when none of its chosen
    // channels has type 32 and all of its status-flagged channels share one expiry.
    b->raw_block = 0;
    if (is_ctp(b->kind) && !chans.empty()) {
        bool raw = true;
        bool have_expiry = false;
        float expiry = 0;
        for (uint32_t ch : chans) {
            if (s.u32(s.rec(ch, VBB_REC_TYPE)) == 32)
                raw = false;
            if (s.u32(s.rec(ch, VBB_REC_STATUS))) {
                const float e = s.f32(s.rec(ch, VBB_REC_EXPIRY));
                if (have_expiry && e != expiry)
                    raw = false;
                have_expiry = true;
                expiry = e;
            }
        }
        b->raw_block = raw ? 1 : 0;
    }
    std::string text;
    if (b->raw_block)
        text = "interface\tconnector\tdescription\tmask\tvalue\tdataformat\tbitlength\tbitpos\toutputformat\tactive\t"
               "requestrate\trequest\texpires\tsourceaddress\tbaudrate\tframesize\tinputtype\twordlentype\n";
    else
        text = std::string("interface\tconnector\tid\tdescription\tunits\tmask\tvalue\tdataformat\tbitlength\t") +
               (is_cte(b->kind) ? "chan" : "bitpos") +
               "\toutputformat\toffset\tscale\tmin\tmax\tactive\trequestrate\trequest\texpires\tinvalid\trequestwait\t"
               "sourceaddress\tbaudrate\tframesize\tinputtype\twordlentype\n";
    // Merged requests of the vehicle bus board: the group's first keeps active 1 and the
    // highest rate, the others are written inactive.
    std::vector<long> act(b->channel_count, 0);
    // act and rate are indexed by channel number. Only chosen channels are filled, and the merge
    // pass below may change them.
    std::vector<float> rate(b->channel_count, 0);
    for (uint32_t ch : chans) {
        act[ch] = static_cast<long>(s.u32(s.rec(ch, VBB_REC_ACTIVE)));
        rate[ch] = s.f32(s.rec(ch, VBB_REC_REQUEST_RATE));
    }
    // Requests are matched by their 32-character request text, and the group's first channel is
    // the lowest in channel order. For example, channels 2, 5 and 9 sharing a request at rates 10,
    // 50 and 20 write channel 2 at rate 50, and channels 5 and 9 inactive at rate 0.
    if (b->kind == 3) {
        std::vector<bool> merged(b->channel_count, false);
        for (size_t i = 0; i < chans.size(); i++) {
            const uint32_t a = chans[i];
            if (!act[a] || merged[a])
                continue;
            const std::string req = s.text(a, VBB_REC_REQUEST, 32);
            for (size_t j = i + 1; j < chans.size(); j++) {
                const uint32_t c = chans[j];
                if (!act[c] || merged[c] || s.text(c, VBB_REC_REQUEST, 32) != req)
                    continue;
                merged[c] = true;
                act[a] = 1;
                if (rate[c] > rate[a])
                    rate[a] = rate[c];
                act[c] = 0;
                rate[c] = 0;
            }
        }
    }
    // Divider, sample rate and decimation come from the first chosen channel. Every other chosen
    // channel must match them, or the file is refused.
    bool first = true;
    b->any_active = 0;
    // scan_bytes is summed again from zero. any_active follows the record's active field, not the
    // merged act values.
    b->scan_bytes = 0;
    for (uint32_t ch : chans) {
        const uint32_t divider = boards::board_divider(s.u32(s.rec(ch, VBB_REC_CLOCK)));
        const float srate = s.f32(s.rec(ch, VBB_REC_RATE));
        const uint32_t dec = s.u32(s.rec(ch, VBB_REC_DECIMATION));
        if (first) {
            b->divider = divider;
            b->sample_rate = srate;
            b->decimation = dec;
            first = false;
        } else if (divider != b->divider || srate != b->sample_rate || dec != b->decimation) {
            raise(__LINE__, ERR_BadRequest);
            return false;
        }
        if (s.u32(s.rec(ch, VBB_REC_ACTIVE)))
            b->any_active = 1;
        const float offset = s.f32(s.rec(ch, VBB_REC_OFFSET)), scale = s.f32(s.rec(ch, VBB_REC_SCALE));
        if (b->raw_block) {
            // The invalid value is turned back into raw counts: (invalid − offset) / scale,
            // truncated, clamped to 0..65535, with NaN giving 0. For example, invalid 100 with
            // offset 0 and scale 0.5 gives 200. A scale of 0 gives 0.
            const double r = scale != 0 ? trunc((static_cast<double>(s.f32(s.rec(ch, VBB_REC_INVALID))) - offset) / scale) : 0;
            b->invalid_raw[ch] = static_cast<uint16_t>(r < 0 || r != r ? 0 : r > 65535 ? 65535 : r);
        }
        const uint32_t type = s.u32(s.rec(ch, VBB_REC_TYPE));
        if (!type_size(type) && !b->raw_block) {
            raise(__LINE__, ERR_BadRequest);
            return false;
        }
        b->type[ch] = type;
        // In a raw block each channel counts 2 bytes here, but after the loop scan_bytes is
        // replaced by the block's frame size.
        b->size[ch] = static_cast<uint8_t>(b->raw_block ? 2 : type_size(type));
        b->scan_bytes += b->size[ch];
        // Raw-block channels write no line of their own. A single block line is added after the
        // loop.
        if (b->raw_block)
            continue;
        const LineTiming t = line_timing(s, ch, divider);
        std::string format = s.text(ch, VBB_REC_FORMAT, 16);
        const long bitlength = static_cast<long>(static_cast<int32_t>(s.u32(s.rec(ch, VBB_REC_BITLENGTH))));
        if (is_cte(b->kind) && bitlength == 16) {
            if (format == "UMSB")
                format = "ULSB";
            else if (format == "SMSB")
                format = "SLSB";
        }
        // For cte kinds the bit position is the channel number itself, not the record's bit
        // position.
        const long bitpos = is_cte(b->kind) ? static_cast<long>(ch) : static_cast<long>(static_cast<int32_t>(s.u32(s.rec(ch, VBB_REC_BITPOS))));
        // snprintf cuts a line longer than 1024 bytes, so long texts cannot overrun the buffer.
        char line[1024];
        snprintf(line, sizeof line,
                 "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%ld\t%ld\t%s\t%g\t%g\t%g\t%g\t%ld\t%g\t%s\t%g\t%g\t%g\t%s\t%s\t%hd\t%hd\t%hd\n",
                 s.text(ch, VBB_REC_INTERFACE, 16).c_str(), connector, s.text(ch, VBB_REC_ID, 32).c_str(),
                 s.text(ch, VBB_REC_DESCRIPTION, 32).c_str(), s.text(ch, VBB_REC_UNITS, 16).c_str(),
                 s.text(ch, VBB_REC_MASK, 32).c_str(), s.text(ch, VBB_REC_VALUE, 32).c_str(), format.c_str(), bitlength,
                 bitpos, type_format(type), static_cast<double>(offset), static_cast<double>(scale),
                 static_cast<double>(s.f32(s.rec(ch, VBB_REC_MIN))), static_cast<double>(s.f32(s.rec(ch, VBB_REC_MAX))),
                 act[ch], static_cast<double>(rate[ch]), s.text(ch, VBB_REC_REQUEST, 32).c_str(), t.expires,
                 static_cast<double>(s.f32(s.rec(ch, VBB_REC_INVALID))),
                 static_cast<double>(s.f32(s.rec(ch, VBB_REC_REQUEST_WAIT))), t.source, t.baud,
                 s.i16(s.rec(ch, VBB_REC_FRAMESIZE)), s.i16(s.rec(ch, VBB_REC_INPUT_TYPE)),
                 s.i16(s.rec(ch, VBB_REC_WORDLEN_TYPE)));
        text += line;
    }
    if (b->raw_block) {
        // The block line is built from the last chosen channel. scan_bytes becomes 2 × framesize
        // and the bit length 16 × framesize. For example, framesize 10 gives 20 bytes and a bit
        // length of 160.
        const uint32_t ch = chans.back();
        const int16_t framesize = s.i16(s.rec(ch, VBB_REC_FRAMESIZE));
        b->scan_bytes = framesize > 0 ? 2u * static_cast<uint32_t>(framesize) : 0;
        const LineTiming t = line_timing(s, ch, b->divider);
        char line[1024];
        snprintf(line, sizeof line, "%s\t%s\t%s\t%s\t%s\t%s\t%ld\t%ld\t%s\t%ld\t%g\t%s\t%g\t%s\t%s\t%hd\t%hd\t%hd\n",
                 s.text(ch, VBB_REC_INTERFACE, 16).c_str(), connector, "Raw Block", "", "", "RAW",
                 static_cast<long>(framesize) * 16, 48L, "R", act[ch], static_cast<double>(rate[ch]),
                 s.text(ch, VBB_REC_REQUEST, 32).c_str(), t.expires, t.source, t.baud, framesize,
                 s.i16(s.rec(ch, VBB_REC_INPUT_TYPE)), s.i16(s.rec(ch, VBB_REC_WORDLEN_TYPE)));
        text += line;
    }
    // A failed directory creation or file write is reported as a memory error.
    if (!VBBQX01_write_channel_file(b->running_number, text.data(), text.size())) {
        raise(__LINE__, ERR_Memory);
        return false;
    }
    return true;
}

} // namespace

extern "C" void VBBQX01_configure_channels(uint32_t mask, uint32_t selector)
{
    // The selector is checked once here. Each bus board is then configured on its own, so one
    // board's refusal does not stop the others.
    if (selector != 1 && selector != 2) {
        raise(__LINE__, ERR_BadRequest);
        return;
    }
    for (uint32_t slot = 0; slot < SYS_SLOT_COUNT; slot++) {
        if (!(mask & (1u << slot)))
            continue;
        VBBQX01_Board *b = VBBQX01_get_board(slot);
        if (!b)
            continue;
        configure_board(slot, b, selector);
    }
}

extern "C" int VBBQX01_open_source(const char *query, uint32_t slot, int *client_id)
{
    // The client is registered with the server for this slot using the query. A negative id means
    // it failed.
    int id = register_qemvbus_client(sys_server(), query, static_cast<int>(slot));
    if (client_id)
        *client_id = id;
    return id >= 0;
}

extern "C" void VBBQX01_start_source(uint32_t slot)
{
    VBBQX01_Board *b = VBBQX01_get_board(slot);
    if (!b)
        return;
    char file[64], query[256];
    VBBQX01_channel_file_name(b->running_number, file, sizeof file);
    // Rate is decimation × sample_rate, for example 4 × 250 = 1000. ChannelFile names the file
    // configure_board wrote.
    snprintf(query, sizeof query, "AVTDefaultConfig=1&Rate=%g&ChannelFile=%s&Active=%d&SampleClock=%lu",
             static_cast<double>(b->decimation) * static_cast<double>(b->sample_rate), file, b->any_active,
             master_clock());
    int id = -1;
    if (!VBBQX01_open_source(query, slot, &id)) {
        // On failure source_id stays -1, so a later enable_channels tries to open the source
        // again.
        b->source_id = -1;
        raise(__LINE__, ERR_RingBufInterface);
        return;
    }
    b->source_id = id;
}

// ---- run ----

extern "C" void VBBQX01_start_channels(uint32_t mask, uint32_t mode)
{
    each_slot(mask, [&](uint32_t slot) {
        VBBQX01_Board *b = VBBQX01_get_board(slot);
        if (!b)
            return;
        // Only ctp kinds may run a raw block.
        if (b->raw_block && !is_ctp(b->kind)) {
            raise(__LINE__, ERR_Internal);
            return;
        }
        // The clocks before zero must be an exact multiple of the divider. For example, 1000
        // clocks with divider 100 makes skip 10, which is handed to take_scans.
        const uint32_t c = sys_clocks_before_zero();
        // Refused before anything divides by the divider.
        if ((mode != 1 && mode != 2) || b->divider == 0 || c % b->divider != 0) {
            sys_logf(1, "Vbbqx01: slot %u cannot start (mode %u, divider %u)", slot, mode, b->divider);
            raise(__LINE__, ERR_BadRequest);
            return;
        }
        // Clearing data_error lets a halted board read scans again.
        b->data_error = 0;
        b->fill_position = 0;
        b->active_count = 0;
        for (uint32_t ch = 0; ch < b->channel_count; ch++) {
            if (!active(b, ch))
                continue;
            // active_list is rebuilt from active_mask in channel order. It stores uint8_t, which
            // fits channels 0 to 253.
            b->active_list[b->active_count++] = static_cast<uint8_t>(ch);
            b->sequence[ch] = 0;
        }
        b->run_mode = mode;
        // Mode 1 fills frames and mode 2 keeps single values. In each mode the raw block handler
        // depends on whether status is on.
        if (mode == 1)
            b->handler = !b->raw_block ? frames_normal : b->status ? frames_raw_status : frames_raw;
        else
            b->handler = !b->raw_block ? capture_normal : b->status ? capture_raw_status : capture_raw_plain;
        b->countdown = 0;
        b->skip = c / b->divider;
    });
}

extern "C" void VBBQX01_stop_channels(uint32_t mask)
{
    each_slot(mask, [&](uint32_t slot) {
        VBBQX01_Board *b = VBBQX01_get_board(slot);
        if (!b)
            return;
        b->run_mode = 0;
        b->handler = ignore_scan;
        // Stopping clears the active mask too, so a later run needs channels enabled or selected
        // again.
        memset(b->active_mask, 0, sizeof b->active_mask);
        b->active_count = 0;
        if (b->source_id >= 0) {
            e_sv_legacy_delete_client(sys_server(), b->source_id);
            b->source_id = -1;
        }
    });
}

extern "C" void VBBQX01_consume_scans(uint32_t slot, int count, e_DataQueue *queue)
{
    // The slot range is checked before looking up the board. A null queue returns at once.
    VBBQX01_Board *b = slot < SYS_SLOT_COUNT ? VBBQX01_get_board(slot) : nullptr;
    if (!queue)
        return;
    if (!b || b->data_error) {
        // Nothing is used, but the scans leave the queue, which would otherwise overflow.
        for (int i = 0; i < count; i++)
            dataq_pop_scan(queue);
        return;
    }
    // scan_need tells take_scans how many bytes each scan must hold for the handler start_channels
    // chose.
    boards::take_scans(b, b->skip, slot, count, queue, scan_need(b), "Vbbqx01");
}

extern "C" void VBBQX01_route_data(int board_slot, int count, e_DataQueue *queue)
{
    if (!queue)
        return;
    // A slot out of range gets kind 0, which is neither a bus kind nor 17 or 21, so its scans are
    // dropped.
    const uint32_t kind = board_slot >= 0 && board_slot < SYS_SLOT_COUNT ? Sys_SlotArray[board_slot].kind : 0;
    if (kind == 17 || kind == 21) {
        // Kinds 17 and 21 are handed to the ITBQX01 module.
        ITBQX01_handle_data(static_cast<uint32_t>(board_slot), count, queue);
    } else if (is_bus_kind(kind)) {
        VBBQX01_consume_scans(static_cast<uint32_t>(board_slot), count, queue);
    } else {
        // The drop is logged only once per process, however many scans or slots follow.
        static bool told = false;
        if (!told) {
            told = true;
            sys_logf(1, "VBBQX01_route_data: slot %d holds no bus board, its scans are dropped", board_slot);
        }
        for (int i = 0; i < count; i++)
            dataq_pop_scan(queue);
    }
}

extern "C" void VBBQX01_sample_channels(uint32_t mask)
{
    boards::sample_boards(
        kSource, mask, kWaitMs, VBBQX01_get_board,
        [](VBBQX01_Board *b) {
            // Clearing captured lets the capture handlers keep the next scan. The sample rate is
            // handed to sample_boards.
            b->captured = 0;
            return b->sample_rate;
        },
        [](uint32_t slot) {
            const VBBQX01_Board *b = object_of(slot);
            // The wait ends on a data error, handled by the shared helper, or once a scan has been
            // captured.
            return b->data_error ? boards::data_error_ends_wait(kSource, slot) : b->captured != 0;
        });
}

extern "C" void VBBQX01_zero_channels(uint32_t mask)
{
    // Loads selector 2's scaling, restarts the selected channels in capture mode with a fresh
    // source, takes one sample, then stops again.
    VBBQX01_load_channel_scaling(mask, 2);
    VBBQX01_stop_channels(mask);
    VBBQX01_select_channels(mask, 2);
    each_slot(mask, [](uint32_t slot) {
        if (VBBQX01_get_board(slot))
            VBBQX01_start_source(slot);
    });
    sys_set_control(5);
    linux_yield();
    VBBQX01_start_channels(mask, 2);
    e_sv_legacy_reconfigure(sys_server());
    linux_poke_mpb_serial();
    sys_set_control(4);
    VBBQX01_sample_channels(mask);
    VBBQX01_stop_channels(mask);
    each_recorded(mask, 2, [](uint32_t slot, VBBQX01_Board *b, const Settings &s) {
        for (uint32_t ch = 0; ch < b->channel_count; ch++) {
            if (!s.selected(2, ch))
                continue;
            float v = VBBQX01_get_channel_value(slot, ch);
            VBBQX01_unscale_value(slot, ch, &v);
            // The new calibration offset is zero − v × cal_slope, where v is the reading with
            // calibration undone. For example, a reading of 12 with cal offset 2 and slope 5 gives
            // v = 2, and a zero of 0 stores -10. It takes effect the next time
            // load_channel_scaling reads calibration word 3.
            s.put_f32(s.cal(ch, 3), s.f32(s.rec(ch, VBB_REC_ZERO)) - v * b->cal_slope[ch]);
        }
    });
}
