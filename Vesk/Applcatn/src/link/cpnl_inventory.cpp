// The ControlPanel's view of what the device holds: the log book with the slot table
// ('@'), the occupied slots ('Q'), the boards with analog outputs ('o'), one board's
// inventory entry ('H') and a board's memory identifier ('i').
//
// Replies are built whole under the server lock and written after it is released: a
// desktop that reads slowly must not hold the server up.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "applcatn/brgqx01.h"
#include "applcatn/cpnl.h"
#include "applcatn/dioqx01.h"
#include "applcatn/hlbqx01.h"
#include "applcatn/llbqx01.h"
#include "applcatn/mdiqx01.h"
#include "applcatn/mpb_e10.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/udbqx01.h"
#include "vbus/e_server.h"
#include "vesk/e_rel.h"

namespace {

// A reply assembled in memory: the wire elements of link.h.
struct Reply {
    std::string bytes;
    void text(const char *t)
    {
        bytes.append(t);
        bytes.push_back('\0');
    }
    void line(const char *t)
    {
        text(t);
        text("\n");
    }
    void u8(uint8_t v) { bytes.push_back(static_cast<char>(v)); }
    void u16(uint16_t v)
    {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    uint16_t send(LinkConnection *c) const
    {
        link_write(c, bytes.data(), static_cast<uint32_t>(bytes.size()));
        return static_cast<uint16_t>(link_connected(c));
    }
};

struct KindName {
    uint32_t kind;
    const char *name;
};
const KindName kDesignations[] = {
    {1, "LLBQX01"},    {2, "HLBQX01"},    {3, "VBBQX01"},    {17, "ITBQX01"},   {18, "CTPQX01"},
    {19, "HLSQX01"},   {20, "MDIQX01"},   {21, "TCBQX01"},   {22, "DIOQX01"},   {23, "BRGQX01"},
    {24, "UDBQX01"},   {254, "MPSQX01"},  {255, "MPBQX01"},  {274, "CTEQX01"},  {278, "GPSQX01"},
    {513, "DVBQX01"},  {4114, "CTPVL01"}, {4115, "HLSVL01"}, {4118, "DIOVL01"}, {4119, "BRGVL01"},
    {4120, "UDBVL01"}, {4349, "PWRVL01"}, {4350, "MPSVL01"}, {4351, "MPBVL01"}, {4370, "CTEVL01"},
    {4374, "GPSVL01"},
};

const char *designation(uint32_t kind)
{
    for (const KindName &k : kDesignations)
        if (k.kind == kind)
            return k.name;
    return nullptr;
}

bool occupied(const BoardSlot &s) { return s.kind != 0; }

// A database key of the slot's row, or null.
const char *row_value(const BoardSlot &s, const char *key)
{
    return s.row ? e_rel_value(s.row, key) : nullptr;
}
const char *row_value_or(const BoardSlot &s, const char *key, const char *fallback)
{
    const char *v = row_value(s, key);
    return v ? v : fallback;
}

// The IO bank (letter after "IO_BANK_", 'A' = 0) and channel (digit after "CHANNEL=") of
// a bus bank board's "module_address"; -1 for a part that is missing.
void module_address(const BoardSlot &s, int *bank, int *channel)
{
    *bank = *channel = -1;
    const char *a = row_value(s, "module_address");
    if (!a)
        return;
    if (const char *b = strstr(a, "IO_BANK_"); b && b[8] >= 'A' && b[8] <= 'Z')
        *bank = b[8] - 'A';
    if (const char *ch = strstr(a, "CHANNEL="); ch && ch[8] >= '0' && ch[8] <= '9')
        *channel = ch[8] - '0';
}

// Identity texts come from fixed-size board fields that need not end in a NUL.
struct Texts {
    char a[64] = {}, b[64] = {}, c[64] = {}, d[64] = {};
    void end()
    {
        a[63] = b[63] = c[63] = d[63] = '\0';
    }
};

const char *thermocouple_names[] = {"VOLTAGE_ONLY", "T_TYPE", "J_TYPE", "K_TYPE", "E_TYPE"};

uint16_t thermocouple_code(const BoardSlot &s)
{
    const char *t = row_value(s, "thermocouple_type");
    if (!t)
        return 0;
    for (uint16_t i = 0; i < sizeof thermocouple_names / sizeof thermocouple_names[0]; i++)
        if (strcmp(t, thermocouple_names[i]) == 0)
            return i;
    return 0;
}

// 1 when a bus bank board names the DIO slot as its parent and sits on bank, channel.
uint16_t bus_bank_on(const char *parent, int bank, int channel)
{
    for (const BoardSlot &s : Sys_SlotArray) {
        if (s.kind != 513)
            continue;
        const char *p = row_value(s, "parent");
        if (!p || strcmp(p, parent) != 0)
            continue;
        int b, ch;
        module_address(s, &b, &ch);
        if (b == bank && ch == channel)
            return 1;
    }
    return 0;
}

// The inventory entry of a bus board, from its row of the hardware data base.
bool bus_board_entry(const BoardSlot &s, Reply &r)
{
    const bool serial_board = s.kind == 254 || s.kind == 4350;
    r.text(serial_board ? "n/a" : row_value_or(s, "version", "v?.?"));
    r.text(row_value_or(s, "serial", ""));
    r.u16(s.has_settings);
    if (s.kind == 513) {
        int bank, channel;
        module_address(s, &bank, &channel);
        r.text(row_value_or(s, "interface", ""));
        r.text(row_value_or(s, "parent", ""));
        r.u16(static_cast<uint16_t>(bank < 0 ? 0 : bank));
        r.u16(static_cast<uint16_t>(channel < 0 ? 0 : channel));
    }
    return true;
}

// The inventory entry after the designation; false for a kind without one.
bool inventory_entry(uint32_t slot, Reply &r)
{
    // A board whose module object is missing (its set-up failed at boot) answers empty
    // identity fields: asking its module would raise a severe error on a mere query.
    const BoardSlot &s = Sys_SlotArray[slot];
    Texts t;
    switch (s.kind) {
    case 1:
    case 2: {
        uint16_t flag = 0, number = 0;
        if (s.object && s.kind == 1)
            LLBQX01_get_board_info(slot, t.a, t.b, &flag, &number);
        else if (s.object)
            HLBQX01_get_board_info(slot, t.a, t.b, &flag, &number);
        t.end();
        r.text("n/a");
        r.text(t.b);
        r.u16(flag);
        r.u16(s.has_settings);
        return true;
    }
    case 17:
    case 21: {
        r.text(row_value_or(s, "version", "v?.?"));
        r.text(row_value_or(s, "serial", ""));
        r.u16(0);
        r.u16(s.has_settings);
        r.u16(s.kind == 17 ? thermocouple_code(s) : 0);
        return true;
    }
    case 20:
        if (s.object)
            MDIQX01_get_board_info(slot, t.a, t.b);
        t.end();
        r.text(t.a);
        r.text(t.b);
        return true;
    case 22:
    case 4118: {
        uint16_t zero = 0, number = 0;
        if (s.object)
            DIOQX01_get_board_info(slot, t.a, t.b, &zero, &number, t.c, t.d);
        t.end();
        r.text(t.a);
        r.text(t.b);
        r.u16(0);
        r.u16(s.has_settings);
        r.text(t.c);
        r.text(t.d);
        const int banks = s.kind == 22 ? 3 : 1;
        for (int bank = 0; bank < banks; bank++)
            for (int channel = 0; channel < 2; channel++)
                r.u16(bus_bank_on(s.name, bank, channel));
        return true;
    }
    case 23:
    case 4119: {
        uint32_t outputs = 0;
        uint16_t zero = 0, number = 0;
        if (s.object)
            BRGQX01_get_board_info(slot, t.a, t.b, &outputs, &zero, &number);
        t.end();
        r.text(t.a);
        r.text(t.b);
        r.u16(number);
        r.u16(0);
        r.u16(s.has_settings);
        return true;
    }
    case 24:
    case 4120: {
        uint16_t zero = 0, number = 0, connectors = 0;
        uint32_t daughter = 0;
        if (s.object)
            UDBQX01_get_board_info(slot, t.a, t.b, &zero, &number, t.c, &daughter, t.d, &connectors);
        t.end();
        r.text(t.a);
        r.text(t.b);
        r.u16(0);
        r.u16(s.has_settings);
        r.u16(number);
        r.text(t.c);
        r.text(t.d);
        return true;
    }
    case 4349:
        r.text(row_value_or(s, "version", "n/p"));
        r.text(row_value_or(s, "serial", "VLPWR.00-0000"));
        return true;
    case 255:
    case 4351: {
        char version[16] = {}, serial[32] = {}, product[64] = {}, second[32] = {}, fs_kind[32] = {};
        uint16_t mounted = 0;
        if (s.object)
            MPB_E10_get_board_info(slot, version, serial, &mounted, product, second, fs_kind);
        version[sizeof version - 1] = serial[sizeof serial - 1] = '\0';
        product[sizeof product - 1] = fs_kind[sizeof fs_kind - 1] = '\0';
        r.text(version);
        r.text(serial);
        r.u16(mounted);
        if (mounted) {
            r.text(product);
            r.text("None");
            r.text(fs_kind[0] ? fs_kind : "?");
        } else {
            r.text("n/a");
            r.text("n/a");
            r.text("n/a");
        }
        return true;
    }
    default:
        return cpnl_bus_board(s.kind) && bus_board_entry(s, r);
    }
}

// The joined log book ring from its first full line: a text per line and "\n" after each.
void logbook_lines(Reply &r)
{
    const char *older = nullptr, *newer = nullptr;
    e_sv_logbook_text(sys_server(), &older, &newer);
    std::string all;
    try {
        if (older)
            all.append(older, strnlen(older, E_LOGBOOK_TEXT));
        if (newer)
            all.append(newer, strnlen(newer, E_LOGBOOK_TEXT));
    } catch (const std::bad_alloc &) {
        r.line("Failed to allocate buffer to send LogBook.");
        return;
    }
    // The ring's oldest line may have been cut by the newest text.
    size_t at = all.find('\n');
    if (at == std::string::npos)
        return;
    at++;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos)
            end = all.size();
        if (end > at)
            r.text(all.substr(at, end - at).c_str());
        r.text("\n");
        at = end + 1;
    }
}

} // namespace

extern "C" {

uint16_t cpnl_logbook(LinkConnection *c, uint8_t)
{
    Reply r;
    r.line("<** LogBook Start **>");
    {
        LinkServerLock lock;
        logbook_lines(r);
        r.line("\n<** LogBook End **>\n");
        r.line("Slot Jumpers : Type      Name");
        for (long n = 0; n < SYS_SLOT_COUNT; n++) {
            const BoardSlot &s = Sys_SlotArray[n];
            if (!occupied(s))
                continue;
            const char *d = designation(s.kind);
            char name[SYS_SLOT_NAME_LEN + 1];
            snprintf(name, sizeof name, "%.*s", SYS_SLOT_NAME_LEN, s.name);
            char line[96];
            snprintf(line, sizeof line, "  %02ld       %d : %s   %s", n, s.address, d ? d : "-------", name);
            r.line(line);
        }
    }
    r.u8(0);
    return r.send(c);
}

uint16_t cpnl_board_list(LinkConnection *c, uint8_t)
{
    Reply r;
    std::string kinds;
    {
        LinkServerLock lock;
        for (const BoardSlot &s : Sys_SlotArray) {
            if (!occupied(s))
                continue;
            char name[SYS_SLOT_NAME_LEN + 1];
            snprintf(name, sizeof name, "%.*s", SYS_SLOT_NAME_LEN, s.name);
            r.text(name);
            kinds.push_back(static_cast<char>(s.kind == 19 || s.kind == 4115 ? 9 : 0));
        }
    }
    r.u8(0);
    r.bytes += kinds;
    return r.send(c);
}

uint16_t cpnl_output_boards(LinkConnection *c, uint8_t)
{
    Reply r;
    {
        LinkServerLock lock;
        for (uint32_t n = 0; n < SYS_SLOT_COUNT; n++) {
            const BoardSlot &s = Sys_SlotArray[n];
            const bool outputs = s.kind == 1 || s.kind == 19 || (s.kind == 23 && s.object && BRGQX01_has_analog_outputs(n));
            if (!outputs)
                continue;
            char name[SYS_SLOT_NAME_LEN + 1];
            snprintf(name, sizeof name, "%.*s", SYS_SLOT_NAME_LEN, s.name);
            r.text(name);
        }
    }
    r.u8(0);
    return r.send(c);
}

uint16_t cpnl_inventory(LinkConnection *c, uint8_t)
{
    int slot;
    if (!cpnl_read_slot(c, &slot))
        return 0;
    Reply r;
    bool known;
    uint32_t kind;
    {
        LinkServerLock lock;
        kind = Sys_SlotArray[slot].kind;
        const char *d = designation(kind);
        r.text(d ? d : "");
        known = d && inventory_entry(static_cast<uint32_t>(slot), r);
    }
    if (!known)
        return static_cast<uint16_t>(
            LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'H' of board kind %lu refused", static_cast<unsigned long>(kind)));
    return r.send(c);
}

uint16_t cpnl_slot_identifier(LinkConnection *c, uint8_t)
{
    int slot;
    if (!cpnl_read_slot(c, &slot))
        return 0;
    uint32_t id;
    {
        LinkServerLock lock;
        const BoardSlot &s = Sys_SlotArray[slot];
        id = s.list_flag ? static_cast<uint32_t>(slot) + 8 : static_cast<uint32_t>(static_cast<uint16_t>(s.address));
    }
    link_write_u32(c, id);
    return static_cast<uint16_t>(link_connected(c));
}

} // extern "C"
