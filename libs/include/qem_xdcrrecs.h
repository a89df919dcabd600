// The heads of the transducer types' own records (the record XdcrRec of a channel points
// at), as far as the device link library reads them. Each begins with the generic block.
#pragma once

#include <stdint.h>

#include "qem_items.h"

// XDMS_DIGPC (1-4), XDMS_DIOPC (1-5) and XDMS_UDBIN (1-6): the mode follows the block.
typedef struct _digpcxdcr {
    _genxdcr Gen;
    int32_t XdcrMode;
} _digpcxdcr;
typedef _digpcxdcr _diopcxdcr;
typedef _digpcxdcr _udbinxdcr;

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
