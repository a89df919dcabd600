// The ControlPanel's channel setting records: 'T' (transducer records) and 'A'
// (amplifier records) read and write the records of a group of channels in the boards'
// slot settings and let the board support apply them.
//
// The place of every selected record is worked out, and checked against the slot's
// settings size, before a byte is read or written: a request naming records outside a
// board's settings is refused whole.
#include <string.h>

#include <vector>

#include "applcatn/brgqx01.h"
#include "applcatn/cpnl.h"
#include "applcatn/dioqx01.h"
#include "applcatn/llbqx01.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_boards.h"
#include "applcatn/udbqx01.h"

// Declared here for apply, which loads amplifier scaling on kind 13 boards for op 3.
extern "C" void BRGQX01_load_channel_scaling(uint32_t mask, uint32_t selector);

namespace {

// Passed to every board operation and to cpnl_unfit_settings. With 2, cpnl_unfit_settings reads
// the channel mask at offset 4, where plan_board puts the request's first mask word for kind 1 and
// the kSingle kinds.
constexpr uint32_t kSelectorTable = 2;  // the mask at 4: the channels of the last command

// Byte offset and length of one record within a slot's settings.
struct Place {
    uint32_t at, size;
};
// A u32 to store at a settings offset.
struct MaskWrite {
    uint32_t at, value;
};
// One listed board's records and mask words.
struct BoardPlan {
    int slot;
    // Records are kept in channel order: op 1 sends their bytes in this order, and ops 2 and 3
    // expect them in it.
    std::vector<Place> records;
    std::vector<MaskWrite> masks;
};

// Link kinds served by bus boards, which share the per-channel layout at the end of plan_board.
bool bus_family(uint8_t kind) { return kind == 4 || kind == 6 || kind == 7 || kind == 8 || kind == 12 || kind == 14; }

// Single-mask boards: channels, transducer record size and start, amplifier size and start.
struct SingleLayout {
    uint8_t kind;
    uint32_t channels, t_size, t_at, a_size, a_at;
};
// Kind 2, transducer channel 3, lies at 8 + 100*3 = 308 and takes 100 bytes; its amplifier record
// lies at 1608 + 24*3 = 1680.
const SingleLayout kSingle[] = {
    {2, 16, 100, 8, 24, 1608}, {3, 8, 152, 8, 20, 1224},    {5, 8, 108, 8, 20, 872},
    {9, 16, 448, 8, 24, 7176}, {10, 32, 108, 8, 20, 3464}, {13, 16, 440, 8, 20, 7048},
};

// Records of one command for a listed board; false (with *why) for a request to refuse.
bool plan_board(uint8_t kind, bool amplifier, const SlotSelection &sel, BoardPlan &p, const char **why)
{
    // Does no bounds checking; records() checks every place and mask against settings_size before
    // any use.
    const BoardSlot &s = Sys_SlotArray[sel.slot];
    p.slot = static_cast<int>(sel.slot);
    const uint32_t *w = sel.mask;
    if (kind == 1) {
        // Ten channels use the low ten bits. Their places come from cpnl_ampl_part or
        // cpnl_xdcr_part, and a channel for which these return false is dropped. The full word is
        // still stored at 4.
        const uint32_t m = w[0] & 0x3FFu;
        if (amplifier && (m & 3u)) {
            *why = "amplifier record of processor board channel 0 or 1";
            return false;
        }
        for (uint32_t i = 0; i < 10; i++) {
            Place r{};
            if ((m & (1u << i)) && (amplifier ? cpnl_ampl_part(i, &r.at, &r.size) : cpnl_xdcr_part(i, &r.at, &r.size)))
                p.records.push_back(r);
        }
        p.masks.push_back({4, w[0]});
        return true;
    }
    for (const SingleLayout &l : kSingle) {
        if (l.kind != kind)
            continue;
        for (uint32_t i = 0; i < l.channels; i++)
            if (w[0] & (1u << i))
                p.records.push_back(amplifier ? Place{l.a_at + l.a_size * i, l.a_size}
                                              : Place{l.t_at + l.t_size * i, l.t_size});
        p.masks.push_back({4, w[0]});
        return true;
    }
    if (kind == 11) {
        // A slot of kind 4118 has one bank and other slots three, the same rule
        // cpnl_unfit_settings applies.
        const uint32_t banks = s.kind == 4118 ? 1 : 3;
        for (uint32_t b = 0; b < banks; b++) {
            // Each bank uses the low 8 bits of its word. Bank b's mask goes to 836*b + 64, so bank
            // 2's goes to 1736.
            const uint32_t m = w[b] & 0xFFu, base = 836 * b;
            if (amplifier && (m & 3u)) {
                *why = "amplifier record of DIO channel 0 or 1";
                return false;
            }
            for (uint32_t i = 0; i < 8; i++) {
                Place r{};
                if ((m & (1u << i)) && (amplifier ? cpnl_ampl_bank_part(b, i, &r.at, &r.size)
                                                  : cpnl_xdcr_bank_part(b, i, &r.at, &r.size)))
                    p.records.push_back(r);
            }
            p.masks.push_back({base + 64, w[b]});
        }
        return true;
    }
    if (kind == 15) {
        // A slot without an object gets zero banks: no records, though the three mask words are
        // still written.
        const uint32_t banks = s.object ? UDBQX01_get_bank_count(sel.slot) : 0;
        // w[1] and w[2] each hold two bits per bank for up to 16 banks. Bit 3 of w[1] is bank 1,
        // channel 1, whose transducer record lies at 32 + 248 + 124 = 404.
        for (uint32_t k = 1; k <= 2; k++)
            for (uint32_t e = 0; e < banks && e < 16; e++)
                for (uint32_t j = 0; j < 2; j++)
                    if (w[k] & (1u << (2 * e + j)))
                        p.records.push_back(amplifier ? Place{(k == 1 ? 4000u : 8608u) + 40 * e + 20 * j, 20}
                                                      : Place{(k == 1 ? 32u : 4640u) + 248 * e + 124 * j, 124});
        // w[3] holds one bit per bank, for up to 32 banks.
        for (uint32_t e = 0; e < banks && e < 32; e++)
            if (w[3] & (1u << e))
                p.records.push_back(amplifier ? Place{11232 + 20 * e, 20} : Place{9248 + 124 * e, 124});
        p.masks.push_back({20, w[1]});
        p.masks.push_back({24, w[2]});
        p.masks.push_back({28, w[3]});
        return true;
    }
    if (bus_family(kind)) {
        // The CAT PCM boards take the wide layout whatever kind byte lists them.
        const bool wide = s.kind == 18 || s.kind == 4114;
        // Narrow: 128 channels in four words. Channel 40 is bit 8 of w[1], with its transducer
        // record at 32 + 295*40 = 11832 and its amplifier record at 37792 + 28*40 = 38912. Wide:
        // 254 channels in eight words.
        const uint32_t channels = wide ? 254 : 128, words = wide ? 8 : 4;
        const uint32_t t_at = wide ? 64 : 32, a_at = wide ? 74996 : 37792, masks_at = wide ? 32 : 16;
        for (uint32_t i = 0; i < channels; i++)
            if (w[i / 32] & (1u << (i % 32)))
                p.records.push_back(amplifier ? Place{a_at + 28 * i, 28} : Place{t_at + 295 * i, 295});
        for (uint32_t k = 0; k < words; k++)
            p.masks.push_back({masks_at + 4 * k, w[k]});
        return true;
    }
    *why = "board kind";
    // Any other link kind is refused.
    return false;
}

// Runs only for ops 2 and 3, because op 1 returns before apply is reached. Each board operation
// gets the slot mask exactly as cpnl_read_group filled it.
void apply(uint8_t kind, bool amplifier, uint8_t op, uint32_t mask)
{
    const uint32_t sel = kSelectorTable;
    // Transducer records go to each board's configure step. The bus-family kinds fall to the
    // default.
    if (!amplifier) {
        switch (kind) {
        case 1: MPB_E10_configure_channels(mask, sel); break;
        case 2: HLBQX01_configure_channels(mask, sel); break;
        case 3:
            LLBQX01_configure_channels(mask, sel);
            LLBQX01_filter_channels(mask, sel, 0);
            break;
        case 5:
        case 10: ITBQX01_configure_channels(mask, sel); break;
        case 9:
            HLSQX01_excite_channels(mask, sel);
            HLSQX01_filter_channels(mask, sel);
            break;
        case 11: DIOQX01_configure_channels(mask, sel); break;
        case 13:
            BRGQX01_excite_channels(mask, sel);
            BRGQX01_filter_channels(mask, sel);
            break;
        case 15: UDBQX01_configure_channels(mask, sel); break;
        default: VBBQX01_configure_channels(mask, sel); break;
        }
        return;
    }
    // For amplifier records on kinds 3 and 13, op 3 loads scaling and op 2 centres the channels.
    // Every other kind loads scaling whatever the op.
    switch (kind) {
    case 1: MPB_E10_load_channel_scaling(mask, sel); break;
    case 2: HLBQX01_load_channel_scaling(mask, sel); break;
    case 3:
        if (op == 3)
            LLBQX01_load_channel_scaling(mask, sel);
        else
            LLBQX01_center_channels(mask, sel);
        break;
    case 5:
    case 10: ITBQX01_load_channel_scaling(mask, sel); break;
    case 9: HLSQX01_center_channels(mask, sel); break;
    case 11: DIOQX01_load_channel_scaling(mask, sel); break;
    case 13:
        if (op == 3)
            BRGQX01_load_channel_scaling(mask, sel);
        else
            BRGQX01_center_channels(mask, sel);
        break;
    case 15: UDBQX01_load_channel_scaling(mask, sel); break;
    default: VBBQX01_load_channel_scaling(mask, sel); break;
    }
}

// The request is an op byte, a count and the group list, followed for ops 2 and 3 by the record
// bytes.
uint16_t records(LinkConnection *c, uint8_t kind, bool amplifier)
{
    const char letter = amplifier ? 'A' : 'T';
    uint8_t op, count;
    if (link_read_u8(c, &op) < 0 || link_read_u8(c, &count) < 0)
        return 0;
    // Always at least one element, so data() points to storage even for a count of 0.
    std::vector<SlotSelection> list(count ? count : 1);
    uint32_t slot_mask = 0, listed = 0;
    // listed may be less than count; only the first listed entries are planned.
    if (!cpnl_read_group_listed(c, count, list.data(), &slot_mask, &listed))
        return 0;

    // Op 3 is allowed for amplifier records on kinds 3 and 13, and for transducer records on the
    // bus family.
    const bool op3 = amplifier ? (kind == 3 || kind == 13) : bus_family(kind);
    if (op != 1 && op != 2 && !(op == 3 && op3))
        return static_cast<uint16_t>(
            LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: '%c' operation %u for kind %u refused", letter, op, kind));

    // Every listed board is checked before any record byte is read or any setting changed. The
    // first refusal ends the request, with nothing stored and its record bytes left unread.
    std::vector<BoardPlan> plans(listed);
    {
        LinkServerLock lock;
        for (uint32_t n = 0; n < listed; n++) {
            const char *why = nullptr;
            const BoardSlot &s = Sys_SlotArray[list[n].slot];
            if (!cpnl_kind_fits(kind, s.kind))
                why = "board of another kind";
            else if (!sys_slot_settings(static_cast<int>(list[n].slot)))
                why = "slot without settings file";
            else if (!plan_board(kind, amplifier, list[n], plans[n], &why))
                ;
            else
                for (const Place &p : plans[n].records)
                    if (static_cast<uint64_t>(p.at) + p.size > s.settings_size)
                        why = "record beyond the slot settings";
            for (const MaskWrite &m : plans[n].masks)
                if (!why && static_cast<uint64_t>(m.at) + 4 > s.settings_size)
                    why = "mask beyond the slot settings";
            if (why)
                return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: '%c' kind %u slot %lu: %s refused",
                                                         letter, kind, static_cast<unsigned long>(list[n].slot), why));
        }
    }

    if (op == 1) {
        // The reply is the records concatenated slot by slot in plan order, sent in one write with
        // no status byte.
        std::vector<uint8_t> out;
        {
            LinkServerLock lock;
            for (const BoardPlan &p : plans) {
                const uint8_t *set = sys_slot_settings(p.slot);
                for (const Place &r : p.records)
                    out.insert(out.end(), set + r.at, set + r.at + r.size);
            }
        }
        link_write(c, out.data(), static_cast<uint32_t>(out.size()));
        return static_cast<uint16_t>(link_connected(c));
    }

    // Transducer op 3 carries no record bytes; only the mask words are stored before the boards
    // are applied.
    const bool no_records = !amplifier && op == 3;
    std::vector<std::vector<uint8_t>> received(plans.size());
    // Record bytes are received in the same order op 1 sends them.
    for (size_t n = 0; n < plans.size(); n++)
        if (!no_records)
            for (const Place &r : plans[n].records) {
                const size_t at = received[n].size();
                received[n].resize(at + r.size);
                if (link_read(c, received[n].data() + at, r.size) < 0)
                    return 0;
            }
    {
        LinkServerLock lock;
        // The settings as they will be, checked for what the board operation would take
        // for a severe error before anything is stored.
        for (size_t n = 0; n < plans.size(); n++) {
            const BoardPlan &p = plans[n];
            const uint8_t *set = sys_slot_settings(p.slot);
            if (!set)
                continue;
            // A whole copy of the slot's settings takes the new records and masks, so the check
            // sees the settings as they would be. Amplifier requests are not checked.
            std::vector<uint8_t> next(set, set + Sys_SlotArray[p.slot].settings_size);
            size_t from = 0;
            if (!no_records)
                for (const Place &r : p.records) {
                    memcpy(next.data() + r.at, received[n].data() + from, r.size);
                    from += r.size;
                }
            for (const MaskWrite &m : p.masks)
                rec_put_u32(next.data() + m.at, m.value);
            const char *why = amplifier ? nullptr : cpnl_unfit_settings(kind, p.slot, next.data(), next.size(), kSelectorTable);
            if (why)
                return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: '%c' kind %u slot %lu: %s refused",
                                                         letter, kind, static_cast<unsigned long>(p.slot), why));
        }
        // Stores only after every slot has passed, so a refusal in the first pass leaves all slots
        // unchanged. Slots whose settings are gone are skipped.
        for (size_t n = 0; n < plans.size(); n++) {
            const BoardPlan &p = plans[n];
            uint8_t *set = sys_slot_settings(p.slot);
            if (!set)
                continue;
            size_t from = 0;
            if (!no_records)
                for (const Place &r : p.records) {
                    memcpy(set + r.at, received[n].data() + from, r.size);
                    from += r.size;
                }
            for (const MaskWrite &m : p.masks)
                rec_put_u32(set + m.at, m.value);
        }
    }
    // The board operations take the server lock for their board commands themselves.
    apply(kind, amplifier, op, slot_mask);
    // A single 0 byte reports completion.
    link_write_u8(c, 0);
    return static_cast<uint16_t>(link_connected(c));
}

} // namespace

// Returns the reason for refusing the settings, or null. Only kinds 11, 13 and 3 are checked, and
// kinds 13 and 3 need at least 8 bytes of settings to be checked at all.
extern "C" const char *cpnl_unfit_settings(uint8_t kind, int slot, const uint8_t *set, size_t size, uint32_t selector)
{
    // The channels the configuration takes: the setup's (the mask at 0) or those of the
    // last command (at 4).
    const uint32_t chans_at = selector == 1 ? 0 : 4;
    if (kind == 11) {
        if (slot < 0 || !DIOQX01_usable(static_cast<uint32_t>(slot)))
            return "board without a usable application";
        // Every bank's input threshold, in millivolts.
        const uint32_t banks = Sys_SlotArray[slot].kind == 4118 ? 1 : 3;
        for (uint32_t b = 0; b < banks; b++) {
            // Offsets are computed in 64 bits, and a threshold lying past the settings refuses
            // them.
            const uint64_t at = static_cast<uint64_t>(DIO_BANK_RECORD) * b + DIO_REC_THRESHOLD;
            if (at + 4 > size)
                return "bank settings";
            const uint32_t t = rec_get_u32(set + at);
            // Accepted thresholds run from 1 to 4800 inclusive.
            if (t < 1 || t > 4800)
                return "bank threshold";
        }
    } else if (kind == 13 && size >= 8) {
        // The filter stages and the excitation code of the channels the filter and
        // excitation steps take.
        const uint32_t chans = rec_get_u32(set + chans_at);
        for (uint32_t ch = 0; ch < BRG_CHANNELS; ch++) {
            if (!(chans & (1u << ch)))
                continue;
            const uint64_t rec = BRG_REC_AT + static_cast<uint64_t>(BRG_REC_SIZE) * ch;
            // Both fields are bounds-checked before they are read. A stage count above
            // BRG_MAX_STAGES, or an excitation whose low byte is above 2, is refused.
            if (rec + BRG_REC_STAGES + 4 > size || rec_get_u32(set + rec + BRG_REC_STAGES) > BRG_MAX_STAGES)
                return "filter stage count";
            if (rec + BRG_REC_EXCITATION + 4 > size || (rec_get_u32(set + rec + BRG_REC_EXCITATION) & 0xFFu) > 2)
                return "excitation code";
        }
    } else if (kind == 3 && size >= 8) {
        // The channels the configuration takes: each with a gain index of
        // 1-3, all with one excitation of at most 4 and one filter set (rate, both stages
        // with decimations of 1-65535, scan decimation), which the board shares.
        const uint32_t chans = rec_get_u32(set + chans_at) & 0xFFu;
        constexpr uint32_t kFilterSet = LLB_REC_RATE, kFilterSetEnd = LLB_REC_SCAN_DEC + 4;
        const uint8_t *first = nullptr;
        uint32_t excitation = 0;
        for (uint32_t ch = 0; ch < LLB_CHANNELS; ch++) {
            if (!(chans & (1u << ch)))
                continue;
            const uint64_t at = LLB_REC_AT + static_cast<uint64_t>(LLB_REC_SIZE) * ch;
            // The record must reach at least the end of its filter set within the settings.
            if (at + kFilterSetEnd > size)
                return "channel record";
            const uint8_t *r = set + at;
            const uint32_t gain = rec_get_u32(r + LLB_REC_GAIN_INDEX);
            const uint32_t e = rec_get_u32(r + LLB_REC_EXCITATION);
            if (gain < 1 || gain > 3)
                return "gain index";
            // Each selected channel is compared with the first selected one, for both excitation
            // and filter set.
            if (first && e != excitation)
                return "mixed excitations";
            if (first && memcmp(first + kFilterSet, r + kFilterSet, kFilterSetEnd - kFilterSet) != 0)
                return "mixed filter sets";
            for (uint32_t d : {LLB_REC_DEC0, LLB_REC_DEC1}) {
                const uint32_t dec = rec_get_u32(r + d);
                if (dec < 1 || dec > 0xFFFF)
                    return "filter stage decimation";
            }
            if (!first)
                first = r;
            // Because every channel must match, this ends as the one shared value, which is
            // checked once after the loop.
            excitation = e;
        }
        // Both stages' filter files, by name beneath "\sfilter", must be there.
        for (uint32_t k : {LLB_REC_FILTER0, LLB_REC_FILTER1}) {
            // With no channel selected, no filter file is checked and the settings pass.
            if (!first)
                break;
            const char *name = reinterpret_cast<const char *>(first + k);
            const size_t n = strnlen(name, LLB_FILTER_NAME);
            // The name must be non-empty, end within LLB_FILTER_NAME and hold no path separator,
            // so the lookup stays beneath "\sfilter".
            if (n == 0 || n >= LLB_FILTER_NAME || memchr(name, '\\', n) || memchr(name, '/', n))
                return "filter name";
            char file[LLB_FILTER_NAME + 16];
            // The name "lp10", for example, is looked up as "\sfilter\lp10".
            snprintf(file, sizeof file, "\\sfilter\\%.*s", static_cast<int>(n), name);
            if (!rdsk_find_file(file, RDSK_QUIET, nullptr))
                return "filter file";
        }
        if (excitation > 4)
            return "excitation";
    }
    return nullptr;
}

extern "C" {

// Maps a link kind to the BoardKind values it may address. Bus-family kinds accept any bus board,
// and unknown link kinds accept none.
int cpnl_kind_fits(uint8_t link_kind, uint32_t k)
{
    switch (link_kind) {
    case 1: return k == 255 || k == 4351;
    case 2: return k == 2;
    case 3: return k == 1;
    case 5:
    case 10: return k == 17 || k == 21;
    case 9: return k == 19 || k == 4115;
    case 11: return k == 22 || k == 4118;
    case 13: return k == 23 || k == 4119;
    case 15: return k == 24 || k == 4120;
    case 4:
    case 6:
    case 7:
    case 8:
    case 12:
    case 14:
        return cpnl_bus_board(k);
    default: return 0;
    }
}

// The BoardKind values that count as bus boards, for cpnl_kind_fits and for the 32-byte block in
// 'h'.
int cpnl_bus_board(uint32_t k)
{
    switch (k) {
    case 3: case 18: case 254: case 274: case 278: case 513: case 4114: case 4350: case 4370: case 4374: return 1;
    default: return 0;
    }
}

int cpnl_read_group_listed(LinkConnection *c, uint8_t count, SlotSelection *entries, uint32_t *slot_mask,
                           uint32_t *listed)
{
    // Every entry is preset to this sentinel, so entries cpnl_read_group leaves untouched can be
    // told apart.
    constexpr uint32_t kUnfilled = 0xFFFFFFFFu;
    for (uint32_t n = 0; n < count; n++)
        entries[n] = SlotSelection{kUnfilled, {}};
    if (!cpnl_read_group(c, count, entries, slot_mask))
        return 0;
    // The list may end before its count: the entries filled are the ones that count.
    uint32_t n = 0;
    // Counts the leading entries that lost the sentinel; the first untouched entry ends the count.
    while (n < count && entries[n].slot != kUnfilled)
        n++;
    *listed = n;
    return 1;
}

// 'T' and 'A' share records(); only the record kind differs.
uint16_t cpnl_transducer_records(LinkConnection *c, uint8_t kind) { return records(c, kind, false); }
uint16_t cpnl_amplifier_records(LinkConnection *c, uint8_t kind) { return records(c, kind, true); }

} // extern "C"
