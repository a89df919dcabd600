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

// The simulated channels' records: no generic block, no board.
typedef struct _simmsgxdcr {
    int32_t Type; // 0 "ASCII", 1 "Binary", -1 none
    uint32_t Size;
    double Interval; // seconds
} _simmsgxdcr;

typedef struct _simfgxdcr {
    int32_t Mode; // 1 "Sine", 2 "Triangle", 3 "Square", -1 none
    float Scale, Offset, Decay, Drift;
    uint32_t Cycles;
    uint32_t Period; // samples
    float DutyCycle; // percent
} _simfgxdcr;

typedef struct _simfilxdcr {
    int32_t Mode; // always 0 "File"
    float Scale, Offset, Decay, Drift;
    uint32_t Cycles;
    char FileName[1025];
    int32_t FileNum; // 1-based in the list of files sent to the device
} _simfilxdcr;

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

// ---- the records the transducer core reads as well ----

// XDMS_BRIDGE.
typedef struct _bridgexdcr {
    _genxdcr Gen;
    char Filter[32];
    float BreakFreq;
    float Excitation; // volts: 0, 5 or 10
    int32_t ExcitProportional;
    int32_t BridgeType; // 0 "Diff Ampl" ... 3 "Quarter Bridge"
    float BridgeResist;
    int32_t DoLeadWireCorr;
    float ExLeadWireOhms;
    int32_t Reserved;
    int32_t ShuntTarget;
    int32_t SixWireShunt;
    float GageFactor;
    float BridgeFactor;
} _bridgexdcr;

// XDMS_LOLEV.
typedef struct _lolevxdcr {
    _genxdcr Gen;
    char Filter[32];
    float BreakFreq;
    float Excitation; // volts: 0, 5, 10, 20 or 22
    int32_t ExcitProportional;
    int32_t BridgeType;
    float BridgeResist;
    int32_t DoLeadWireCorr;
    float ExLeadWireOhms;
    int32_t RefShuntIdx;
    int32_t ShuntTarget;
    int32_t SixWireShunt;
} _lolevxdcr;

// XDMS_DIGBWI (10 bits) and XDMS_DIOBWI (12 bits): entry i is the input bit of output
// i, numbered from 1; 0 unset.
#define QEM_BWI_MAXBITS 12
typedef struct _digbwixdcr {
    _genxdcr Gen;
    int16_t Bits[QEM_BWI_MAXBITS];
} _digbwixdcr;

// The virtual parameter types (XDMS_VBUS, XDMS_MPBSER, XDMS_DIOGPS, XDMS_CATPCM,
// XDMS_CATECM, XDMS_DIOVBB).
typedef struct _genvirtxdcr {
    _genxdcr Gen;
    char HardInterface[16];
    char DataBase[64];
    uint32_t DBChecksum;
    char AcceptMask[32];
    char AcceptValue[32];
    char Request[32];
    char DataFormat[16];
    int32_t DataBitLength;
    int32_t DataBitPosition;
    int16_t DataFrameSize;
    float DataFrameRate; // Hz, CAT PCM
    uint32_t SigDataType;
    float SigDataOffset;
    float SigDataScale;
    float SigDataMin;
    float SigDataMax;
    int32_t ActiveQuery;
    float QueryRate;
    float Expires;
    float Invalid;
    float RequestWait;
    char PCMAVTName[64];
    int32_t SrcDataBitLength;
    int32_t PCMAVTCal;
    int32_t ManualCal;
} _genvirtxdcr;
