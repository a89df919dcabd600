// The ControlPanel's board acquisition control outside a test run: start ('S') and stop
// ('s') a group of channels, rezero a group ('0') and load the test setup's channel
// settings into every board ('L'). Each runs the board operation family of the board kind
// on the slot mask of the boards concerned; the operations take the server lock for their
// board commands themselves.
#include <string.h>

#include <vector>

#include "applcatn/brgqx01.h"
#include "applcatn/cpnl.h"
#include "applcatn/dioqx01.h"
#include "applcatn/hlbqx01.h"
#include "applcatn/hlsqx01.h"
#include "applcatn/itbqx01.h"
#include "applcatn/llbqx01.h"
#include "applcatn/mpb_e10.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_boards.h"
#include "applcatn/udbqx01.h"
#include "applcatn/vbbqx01.h"
#include "vbus/e_server.h"
#include "vbus/filter.h"
#include "vbus/sv_legacy.h"

extern "C" void BRGQX01_load_channel_scaling(uint32_t mask, uint32_t selector);

namespace {

constexpr uint32_t kSelectorSetup = 1;
constexpr uint32_t kSelectorTable = 2;

bool bus_family(uint8_t kind) { return kind == 4 || kind == 6 || kind == 7 || kind == 8 || kind == 12 || kind == 14; }

void finish_pending()
{
    if (e_Server *sv = sys_server()) {
        LinkServerLock lock;
        e_sv_finish_pending_ops(sv);
    }
}
void rebuild_and_finish()
{
    if (e_Server *sv = sys_server()) {
        LinkServerLock lock;
        e_sv_rebuild_filter_chains(sv);
        e_sv_finish_pending_ops(sv);
    }
}
void reconfigure_server()
{
    if (e_Server *sv = sys_server()) {
        LinkServerLock lock;
        e_sv_rebuild_filter_chains(sv);
        e_sv_finish_pending_ops(sv);
        e_sv_legacy_reconfigure(sv);
    }
}

struct Group {
    std::vector<SlotSelection> list;
    uint32_t listed = 0, mask = 0;
};

// Reads count and group list; refuses a listed board outside the kind's family (a board
// operation of another family would take it for a broken board and shut the device down).
// Kinds outside 1-15 are left to the caller.
bool read_group(LinkConnection *c, char letter, uint8_t kind, Group &g)
{
    uint8_t count;
    if (link_read_u8(c, &count) < 0)
        return false;
    g.list.resize(count ? count : 1);
    if (!cpnl_read_group_listed(c, count, g.list.data(), &g.mask, &g.listed))
        return false;
    if (kind == 0 || kind > 15)
        return true;
    LinkServerLock lock;
    for (uint32_t n = 0; n < g.listed; n++) {
        if (!cpnl_kind_fits(kind, Sys_SlotArray[g.list[n].slot].kind))
            return LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: '%c' kind %u: slot %lu of another kind refused", letter,
                               kind, static_cast<unsigned long>(g.list[n].slot)) != 0;
        // The board operations would take such a DIO board for a broken one.
        if (kind == 11 && !DIOQX01_usable(g.list[n].slot))
            return LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: '%c' kind %u: slot %lu without a usable application refused",
                               letter, kind, static_cast<unsigned long>(g.list[n].slot)) != 0;
    }
    return true;
}

// A thermocouple board starts only once configured: without its channel file the data
// source cannot be opened and without a divider the start fails, both of which the board
// operations report as severe errors. A request for such a board is refused instead.
bool thermocouples_ready(LinkConnection *c, char letter, uint8_t kind, const Group &g)
{
    if (kind != 5 && kind != 10)
        return true;
    LinkServerLock lock;
    for (uint32_t n = 0; n < g.listed; n++) {
        const char *why = "";
        if (!ITBQX01_startable(g.list[n].slot, &why))
            return LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: '%c' kind %u: slot %lu refused: %s", letter, kind,
                               static_cast<unsigned long>(g.list[n].slot), why) != 0;
    }
    return true;
}

uint16_t answer(LinkConnection *c)
{
    link_write_u8(c, 0);
    return static_cast<uint16_t>(link_connected(c));
}

void stop_family(uint8_t kind, uint32_t mask)
{
    switch (kind) {
    case 1: MPB_E10_stop_channels(mask); break;
    case 2: HLBQX01_stop_channels(mask); break;
    case 3: LLBQX01_stop_channels(mask); break;
    case 5:
    case 10: ITBQX01_stop_channels(mask); break;
    case 9: HLSQX01_stop_channels(mask); break;
    case 11: DIOQX01_stop_channels(mask); break;
    case 13: BRGQX01_stop_channels(mask); break;
    case 15: UDBQX01_stop_channels(mask); break;
    default:
        if (bus_family(kind))
            VBBQX01_stop_channels(mask);
        break;
    }
}

// The desktop's kind of the boards whose settings the configuration checks (DIO, bridge,
// low level), 0 for the others.
uint8_t link_kind_of(uint32_t board_kind)
{
    switch (board_kind) {
    case 22:
    case 4118: return 11;
    case 23:
    case 4119: return 13;
    case 1: return 3;
    default: return 0;
    }
}

uint32_t dio_banks(uint32_t slot) { return Sys_SlotArray[slot].kind == 4118 ? 1 : 3; }

} // namespace

extern "C" {

uint16_t cpnl_start_group(LinkConnection *c, uint8_t)
{
    uint8_t kind, mode;
    if (link_read_u8(c, &kind) < 0 || link_read_u8(c, &mode) < 0)
        return 0;
    Group g;
    if (!read_group(c, 'S', kind, g))
        return 0;
    if (kind == 0 || kind > 15 || g.mask == 0)
        return answer(c);
    if (!thermocouples_ready(c, 'S', kind, g))
        return 0;
    // Nonzero: frames; zero: one sample per channel.
    const uint32_t run_mode = mode ? 1 : 2;
    const uint32_t m = g.mask;
    stop_family(kind, m);
    if (kind == 5 || kind == 10 || bus_family(kind))
        finish_pending();
    for (uint32_t n = 0; n < g.listed; n++) {
        const uint32_t slot = g.list[n].slot;
        const uint32_t *w = g.list[n].mask;
        switch (kind) {
        case 1: MPB_E10_enable_channels(slot, w[0]); break;
        case 2: HLBQX01_enable_channels(slot, w[0]); break;
        case 3: LLBQX01_enable_channels(slot, w[0]); break;
        case 5:
        case 10: ITBQX01_enable_channels(slot, w[0]); break;
        case 9: HLSQX01_enable_channels(slot, w[0]); break;
        case 11:
            for (uint32_t b = 0; b < dio_banks(slot); b++)
                DIOQX01_enable_channels(slot, b, w[b]);
            break;
        case 13: BRGQX01_enable_channels(slot, w[0]); break;
        case 15:
            for (uint32_t k = 1; k <= 3; k++)
                UDBQX01_enable_channels(slot, k, w[k]);
            break;
        default:
            for (uint32_t i = 0; i < (kind == 6 ? 8u : 4u); i++)
                VBBQX01_enable_channels(slot, i, w[i]);
            break;
        }
    }
    switch (kind) {
    case 1: MPB_E10_start_channels(m, run_mode, 0); break;
    case 2: HLBQX01_start_channels(m, run_mode, 0); break;
    case 3: LLBQX01_start_channels(m, run_mode, 0); break;
    case 5:
    case 10:
        rebuild_and_finish();
        ITBQX01_start_channels(m, run_mode);
        reconfigure_server();
        finish_pending();
        break;
    case 9: HLSQX01_start_channels(m, run_mode, 1); break;
    case 11: DIOQX01_start_channels(m, run_mode); break;
    case 13: BRGQX01_start_channels(m, run_mode); break;
    case 15: UDBQX01_start_channels(m, run_mode); break;
    default:
        rebuild_and_finish();
        VBBQX01_start_channels(m, run_mode);
        reconfigure_server();
        finish_pending();
        break;
    }
    return answer(c);
}

uint16_t cpnl_stop_group(LinkConnection *c, uint8_t)
{
    uint8_t kind;
    if (link_read_u8(c, &kind) < 0)
        return 0;
    Group g;
    if (!read_group(c, 's', kind, g))
        return 0;
    if (kind == 0 || kind > 15 || g.mask == 0)
        return answer(c);
    stop_family(kind, g.mask);
    if (kind == 5 || kind == 10 || bus_family(kind))
        finish_pending();
    return answer(c);
}

uint16_t cpnl_zero_group(LinkConnection *c, uint8_t)
{
    uint8_t kind;
    if (link_read_u8(c, &kind) < 0)
        return 0;
    Group g;
    if (!read_group(c, '0', kind, g))
        return 0;
    if (kind == 0 || kind > 15)
        return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: '0' kind %u refused", kind));
    if (!thermocouples_ready(c, '0', kind, g))
        return 0;

    // The mask words go into the settings before the zero, which reads them.
    {
        LinkServerLock lock;
        for (uint32_t n = 0; n < g.listed; n++) {
            const uint32_t slot = g.list[n].slot;
            const uint32_t *w = g.list[n].mask;
            struct Put {
                uint32_t at, value;
            };
            std::vector<Put> puts;
            if (kind == 11)
                for (uint32_t b = 0; b < dio_banks(slot); b++)
                    puts.push_back({836 * b + 64, w[b]});
            else if (kind == 15)
                puts = {{24, w[2]}, {28, w[3]}};
            else if (kind == 6)
                for (uint32_t i = 0; i < 8; i++)
                    puts.push_back({32 + 4 * i, w[i]});
            else if (bus_family(kind))
                for (uint32_t i = 0; i < 4; i++)
                    puts.push_back({16 + 4 * i, w[i]});
            else
                puts.push_back({4, w[0]});
            uint8_t *set = sys_slot_settings(static_cast<int>(slot));
            const uint32_t size = Sys_SlotArray[slot].settings_size;
            for (const Put &p : puts)
                if (!set || static_cast<uint64_t>(p.at) + 4 > size)
                    return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE,
                                                             "ControlPanel: '0' kind %u: slot %lu settings refused",
                                                             kind, static_cast<unsigned long>(slot)));
            for (const Put &p : puts)
                rec_put_u32(set + p.at, p.value);
        }
    }
    const uint32_t m = g.mask;
    switch (kind) {
    case 1: MPB_E10_zero_channels(m); break;
    case 2: HLBQX01_zero_channels(m); break;
    case 3:
        LLBQX01_zero_channels(m, 1);
        LLBQX01_center_channels(m, kSelectorTable);
        break;
    case 5:
    case 10: ITBQX01_zero_channels(m); break;
    case 9:
        HLSQX01_zero_channels(m, 1);
        HLSQX01_center_channels(m, kSelectorTable);
        break;
    case 11: DIOQX01_zero_channels(m); break;
    case 13:
        BRGQX01_zero_channels(m, 1);
        BRGQX01_center_channels(m, kSelectorTable);
        break;
    case 15: UDBQX01_zero_channels(m); break;
    default: VBBQX01_zero_channels(m); break;
    }
    {
        // The new offsets stay with the test setup.
        LinkServerLock lock;
        sys_save_slot_settings(m);
    }
    return answer(c);
}

uint16_t cpnl_load_setup(LinkConnection *c, uint8_t)
{
    const uint32_t status = sys_test_flags(SYS_STATUS_FLAGS, 0xFFFFFFFFu);
    // Loading boards under a running test would disturb it: nothing is loaded.
    if (!(status & STAT_TestInitialised) || (status & (STAT_Preview | STAT_RunStarted | STAT_PostRun)))
        return static_cast<uint16_t>(
            LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'L' in run state 0x%lX refused", static_cast<unsigned long>(status)));

    uint32_t mpb = 0, llb = 0, hlb = 0, itb = 0, hls = 0, dio = 0, brg = 0, udb = 0, vbb = 0;
    {
        LinkServerLock lock;
        // The setup's files came from the peer: settings the configuration below would take
        // for a severe error are refused with the request, before any of them is loaded.
        for (int n = 0; n < SYS_SLOT_COUNT; n++) {
            const uint8_t *set = sys_slot_setup_settings(n);
            const uint8_t kind = link_kind_of(Sys_SlotArray[n].kind);
            const char *why = set && kind ? cpnl_unfit_settings(kind, n, set, Sys_SlotArray[n].settings_size, 1) : nullptr;
            if (why)
                return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'L' slot %d: %s refused", n, why));
        }
        const uint32_t loaded = sys_load_slot_settings(0xFFFFFFFFu);
        for (uint32_t n = 0; n < SYS_SLOT_COUNT; n++) {
            if (!(loaded & (1u << n)))
                continue;
            const uint32_t bit = 1u << n;
            switch (Sys_SlotArray[n].kind) {
            case 255:
            case 4351: mpb |= bit; break;
            case 1: llb |= bit; break;
            case 2: hlb |= bit; break;
            case 17:
            case 21: itb |= bit; break;
            case 19:
            case 4115: hls |= bit; break;
            case 22:
            case 4118: dio |= bit; break;
            case 23:
            case 4119: brg |= bit; break;
            case 24:
            case 4120: udb |= bit; break;
            default:
                if (cpnl_bus_board(Sys_SlotArray[n].kind)) {
                    vbb |= bit;
                    break;
                }
                // The slot stays loaded but no family configures it; the peer is told.
                sys_error_at(__LINE__, CPNL_SOURCE);
                sys_logf(1, "ControlPanel: 'L' slot %lu of board kind %lu has no board operations",
                         static_cast<unsigned long>(n), static_cast<unsigned long>(Sys_SlotArray[n].kind));
                sys_mark_error_flags(ERR_BadRequest);
                break;
            }
        }
    }
    const uint32_t s = kSelectorSetup;
    if (mpb) {
        MPB_E10_configure_channels(mpb, s);
        MPB_E10_load_channel_scaling(mpb, s);
    }
    if (dio) {
        DIOQX01_configure_channels(dio, s);
        DIOQX01_load_channel_scaling(dio, s);
    }
    if (udb) {
        UDBQX01_configure_channels(udb, s);
        UDBQX01_load_channel_scaling(udb, s);
    }
    if (hlb) {
        HLBQX01_configure_channels(hlb, s);
        HLBQX01_load_channel_scaling(hlb, s);
    }
    if (hls) {
        HLSQX01_filter_channels(hls, s);
        HLSQX01_excite_channels(hls, s);
        HLSQX01_center_channels(hls, s);
    }
    if (brg) {
        BRGQX01_filter_channels(brg, s);
        BRGQX01_excite_channels(brg, s);
        BRGQX01_center_channels(brg, s);
    }
    if (llb) {
        LLBQX01_filter_channels(llb, s, 1);
        LLBQX01_configure_channels(llb, s);
        LLBQX01_center_channels(llb, s);
    }
    if (itb) {
        ITBQX01_configure_channels(itb, s);
        ITBQX01_load_channel_scaling(itb, s);
    }
    if (vbb) {
        VBBQX01_configure_channels(vbb, s);
        VBBQX01_load_channel_scaling(vbb, s);
    }
    return answer(c);
}

} // extern "C"
