// The module records of the hardware kinds, as the hardware module library owns them and
// the device link library reads them. A _genhard's ModRec points at the record of its
// kind (by its type prefix); its Avail at a plain int32 array, except for the virtual
// kinds, whose Avail points at a TVirtAvail.
#pragma once

#include <stdint.h>

#include "qem_items.h"

struct _ptrList;
struct _tstrList;

#define QEM_ECN_MAX 60
#define QEM_ECN_BLOCK_MAX 508 // the largest ECN block a device sends: 28 + 8 x 60

// The engineering change list; the layout of the device's block, little-endian.
typedef struct _ecnentry {
    uint32_t Number;
    uint32_t Date; // mm*10000 + dd*100 + yy
} _ecnentry;

typedef struct _ecninfo {
    char Tag[16];     // "Kelto_ECNRecord"
    char Version[4];  // "V1.0", no NUL
    uint32_t Zero;
    uint32_t Count;   // at most 60
    _ecnentry Entry[QEM_ECN_MAX];
} _ecninfo;
#ifdef __cplusplus
static_assert(sizeof(_ecninfo) == QEM_ECN_BLOCK_MAX, "the ECN record is the device's 508-byte block");
#endif

// ---- DIO ----

typedef struct _diobank {
    uint16_t InputMask;      // bit n-1 set: connector n is an input; bits 8-11 always set
    uint16_t OutputPower;    // 5 or 12 volts
    uint16_t ThresholdMode;
    uint16_t InputThreshold; // millivolts
    uint16_t PCModes[6];     // hardware counter mode of counters 1-6, 0 = not used
    uint16_t PCSources[6];
    int32_t VBMAttached[2];  // a vehicle-bus module on connectors 1-4 / 5-8
} _diobank;

typedef struct _diomod {
    _diobank Bank[3];
    char FirmwareType[16]; // "DIO" or "DIO_2VBC"
    int32_t Lite;
    int32_t GPSClockActive;
    int32_t MDIActive;
    uint32_t MDIDecimate;
    uint32_t MDIDelay;
    char GPSModel[24];
    int32_t BadCharData;
    _ecninfo ECN;
} _diomod;

// ---- analog boards ----

typedef struct _hilevmod { // MS_HILEV and MS_LOLEV
    int32_t BadCharData;
    _ecninfo ECN;
} _hilevmod;
typedef _hilevmod _lolevmod;

typedef struct _bridgemod {
    int32_t Lite;
    int32_t DaughterBoard; // 0 "None", 1 "Analog Outputs Extender"
    int32_t BadCharData;
    _ecninfo ECN;
} _bridgemod;

typedef struct _tcmod { // MS_ISOTC and MS_STDTC
    int16_t TCType;
    int32_t BadCharData;
    _ecninfo ECN;
} _tcmod;

// ---- smart-module high level ----

typedef struct _smartmod {
    char SerialNum[32];
    char CodeVersion[16];
    struct _ptrList *CharData; // key/value pairs
    struct _ptrList *UserData; // "UI_" pairs
} _smartmod;

typedef struct _hlssmod {
    int32_t Lite;
    int32_t BadCharData;
    _ecninfo ECN;
    int32_t SmartType[16]; // 0 none, 1-5 the smart module types
    _smartmod *Smart[16];  // null where the type is 0
} _hlssmod;

// ---- processor board and power ----

typedef struct _mpbmod {
    int32_t BoardKind;       // 3 lite, 2 model above 9, else 1
    int32_t LargePipeFrames; // 1: frames five times larger
    int16_t PCMCardState;
    char PCMModelNum[44];
    char PCMSerialNum[24];
    char PCMFormat[16];
    _ecninfo ECN;
} _mpbmod;
// VL_PWR's module record is the _ecninfo itself.

// ---- universal digital and recorder interface ----

typedef struct _udbmod {
    int32_t DaughterBoard; // 0 "None", 1 "8 Bank I/0 Extender"
    char FirmwareType[16];
    char GPSModel[24];
    int32_t BadCharData;
    _ecninfo ECN;
} _udbmod;

typedef struct _mdimod {
    uint32_t Delay;
    uint32_t Decimate;
    _ecninfo ECN;
} _mdimod;

// ---- virtual modules ----

typedef struct _hardinterface {
    char Name[16]; // a data base folder of the kind ("CAN", "J1708" ...)
    int32_t NumDBs;
    struct _tstrList *DBs;
    uint32_t *Checksums; // one per data base
    int32_t Passive;
    float QueryRate;
    int32_t SrcAddrOverride;
    uint8_t SrcAddr;
    void *Settings; // baud rate (float) or, for Cat PCM, two int16
} _hardinterface;
// The name the hardware configuration dialogs use for an interface entry.
typedef _hardinterface _virtiface;

// What Settings of a Cat PCM interface holds: nonzero for "12 Bit" words and for RS422
// input.
typedef struct _catpcmsettings {
    int16_t WordLenType;
    int16_t InputType;
} _catpcmsettings;

typedef struct _virtmod {
    int32_t KindCode; // 1 vehicle bus ... 6 DIO vehicle-bus bank
    int16_t NumInterfaces;
    struct _ptrList *Interfaces; // of _hardinterface
    _ecninfo ECN;
    char VBMHardInterface[16]; // MS_DIOVBB only
    char VBMHardParentID[16];
    int16_t VBMBankIdx;
    int16_t VBMConnIdx;
} _virtmod;

// What Avail of a virtual kind points at.
typedef struct TVirtAvail {
    int32_t NumChans; // 254 for MS_CATPCM, else 128
    int32_t *Free;    // channel n (".v" n) at entry n-1; nonzero = free
    int32_t MsgFree;  // nonzero while the module's message connector is free
} TVirtAvail;
