// The heads of the transducer types' own records (the record XdcrRec of a channel points
// at), as far as the device link library reads them. Each begins with the generic block.
#pragma once

#include <stdint.h>

#include "qem_items.h"

// XDMS_DIGPC (1-4) and XDMS_DIOPC (1-5): the mode follows the block.
typedef struct _digpcxdcr {
    _genxdcr Gen;
    int32_t XdcrMode;
} _digpcxdcr;
typedef _digpcxdcr _diopcxdcr;

// XDMS_UDBIN: the mode (1-6) follows the block as for the other digital inputs, then the
// input's threshold settings and the sensor power the board supplies on its connector.
typedef struct _univdigxdcr {
    _genxdcr Gen;
    int32_t XdcrMode;
    int32_t ThresholdMode;            // 0 proportional, 1 TTL, 2 zero crossing, 3 user defined
    int32_t ThresholdIntPeriodOption; // 0-7
    int32_t UpperThreshold;           // millivolts
    int32_t LowerThreshold;           // millivolts
    int32_t OutputPower;              // 0 "5 Volt @ 200 ma", 1 "12 Volt @ 120 ma"
} _univdigxdcr;
typedef _univdigxdcr _udbinxdcr;

typedef struct _hilevxdcr {
    _genxdcr Gen;
    int32_t XdcrMode; // 0 direct, 1 voltage divider
} _hilevxdcr;

typedef struct _gentcxdcr {
    _genxdcr Gen;
    int32_t TCType; // 0-4
    int32_t DoInvalidFills;
} _gentcxdcr;

typedef struct _smarttcparms {
    int32_t TCType;
} _smarttcparms;

typedef struct _smartbridgeparms {
    float Excitation;
    int32_t ExcitProportional;
    int32_t BridgeType; // 1 full, 2 half, 3 quarter
    float BridgeResist;
    int32_t DoLeadWireCorr;
    float ExLeadWireOhms;
    int32_t Reserved;
    int32_t ShuntTarget;
    int32_t SixWire;
    float GageFactor;
    float BridgeFactor;
} _smartbridgeparms;

typedef struct _hlssxdcr {
    _genxdcr Gen;
    char Filter[32];
    float BreakFreq;
    uint32_t ExcitRange; // transducer power, volts; 0 off
    int32_t XdcrMode;    // 0 direct, 1 voltage divider
    int32_t SmartType;   // 0 none, 1-5
    char SmartModSN[32];
    void *SmartParms;    // _smartbridgeparms (1-4) or _smarttcparms (5)
} _hlssxdcr;
