// The record of one channel of a shunt calibration on the device, shared by the device
// link library, which sends and fills it, and the transducer libraries, which build it.
#pragma once

#include <stdint.h>

typedef struct _shuntparms {
    const char *ConnID;  // the channel's connector ID, for the caller's messages (not sent)
    int8_t Shunt;        // magnitude: the shunt resistor index; sign: the shunt direction
    float Shunted;       // the reading with the shunt switched on
    float Unshunted;     // the reading with the shunt switched off
    float Reference;     // the board's stored value for the selected shunt
    uint8_t Setting;     // set by the calibration step, passed to the device
    float SettingValue;  // set by the calibration step, passed to the device
    uint16_t ResultWord; // returned by the device
    uint32_t ResultValue;
} _shuntparms;

// The transducer libraries' name of the same record.
typedef _shuntparms ShuntCalRequest;
