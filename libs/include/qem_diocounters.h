// Which banks of a DIO board count pulses under each firmware. The board decides this:
// the desktop offers a bank's pulse counters to channels only where the board counts,
// and then only when the firmware does not lend that bank to vehicle-bus modules.
#ifndef QEM_DIOCOUNTERS_H
#define QEM_DIOCOUNTERS_H

#include <stddef.h>
#include <string.h>

struct QemDioFirmwareBanks {
    const char *firmware;
    bool counts[3]; // banks A, B, C
};

inline constexpr QemDioFirmwareBanks kQemDioFirmwareBanks[] = {
    {"DIO", {true, false, false}},
    {"DIO_2VBC", {true, true, false}},
};

// 1 when `bank` of a board running `firmware` (a field of `size` bytes) has pulse counters.
// A lite board has one bank and counts on it whatever it runs; a firmware the board does
// not know counts on no bank.
inline int QemDioBankCounts(const char *firmware, size_t size, int lite, int bank) {
    if (bank < 0 || bank > 2)
        return 0;
    if (lite)
        return bank == 0;
    for (const QemDioFirmwareBanks &f : kQemDioFirmwareBanks)
        if (strncmp(firmware, f.firmware, size) == 0)
            return f.counts[bank] ? 1 : 0;
    return 0;
}

#endif
