// Bit timing of the CAN controllers of the bus clients (adapter and bus module), both
// clocked at 16 MHz. Each caller encodes the result into its own register or command form.
#pragma once

#include "vbus/e_server.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct e_CanBitTiming {
    double baud;         // bits per second; the table's nominal rate when the table applied
    int32_t tsjw;        // synchronisation jump width, time quanta
    int32_t tseg1;       // quanta before the sample point, propagation included
    int32_t tseg2;       // quanta after the sample point
    int32_t samples;     // samples per bit: 1 or 3
    int32_t prescaler;
} e_CanBitTiming;

// Segments from "/usr/setup/config/CANBits_<connector>_<rate>.cfg", else from the
// configuration's CAN_ keys, else from the built-in table; checked against the CAN limits
// and the prescaler computed for the client's controller. 1 when usable, 0 after an error
// was logged (a rate that is not a finite number above 0 is such an error).
int e_can_bit_timing(e_Server *sv, int id, const e_Relation *config, double baud, e_CanBitTiming *out);

#ifdef __cplusplus
}
#endif
