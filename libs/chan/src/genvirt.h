// The virtual parameter types and the bus message types: what their exported functions
// take, for the group add dialog, the calibration and the callers that link the
// library's objects (fuzz targets, benchmarks).
#pragma once

#include <stdint.h>

#include "chan.h"
#include "qem_hardmods.h"

// One row of a parameter data base as the group add dialog reads it.
typedef struct _virtdbparm {
    // Text columns are held in fixed char arrays, so a row contains no pointers and can be copied
    // whole by struct assignment; NodeName, ConnID and ID take the library's own node and item ID
    // sizes.
    char Interface[16];
    char NodeName[QEM_NODENAME_SIZE];
    char ConnID[QEM_ITEM_ID_SIZE];
    char ID[QEM_ITEM_ID_SIZE];
    char Measurand[32];
    char Description[64];
    char Units[32];
    char AcceptMask[32];
    char AcceptValue[32];
    char DataFormat[16];
    // BitLength and BitPosition are signed 32-bit values and DataFrameSize is unsigned, so a
    // caller comparing them with each other has to convert one side.
    int32_t BitLength;
    int32_t BitPosition;
    uint32_t DataFrameSize;
    float FrameRate;
    float Offset;
    float Scale;
    float Min;
    float Max;
    char Request[32];
    float Expires;
    int32_t InvalidDefined;
    float Invalid;
    float RequestWait;
    int32_t SrcBitSize;
    char SigUnits[16];
    int32_t AVTCal;
    int32_t ManualCal;
    int32_t CalDefined;
    // CalMode, CalEngValue and CalSigValue are parallel two-element arrays: the same index
    // describes one calibration point in all three.
    int32_t CalMode[2];
    float CalEngValue[2];
    float CalSigValue[2];
} _virtdbparm;

// Sizes of one virtual board's setup image.
constexpr size_t kVirtImageSize = 41376;
// Both sizes are fixed byte counts. The XdcrFileEx functions below take the image as an untyped
// pointer, so their signatures check no buffer against these constants.
constexpr size_t kCatPcmImageSize = 82108;

QEM_CAPI int ChkInvalidValue(HWND window, _genchan *channel, int mode);
QEM_CAPI int GenVirtXdcrCopy(_genchan *source, _genchan *target);
QEM_CAPI int GenVirtXdcrDestroy(_genchan *channel);
QEM_CAPI int GetVirtUserDataBases(const char *moduleType, TSharedGlobal *shared, _tstrList **list);
QEM_CAPI int ChkGenVirtHardConfig(HWND window, _genchan *channel, int warning);
QEM_CAPI int UpdateJ1708VirtParms(_genvirtxdcr *record);
QEM_CAPI int GenVirtXdcrFromDBParm(_virtdbparm *entry, _genchan *channel);
QEM_CAPI int XDVBusMsgBldSpecStr(_genchan *channel, char *spec);
QEM_CAPI int ChkVBusMsgHardConfig(HWND window, int kind, _genchan *channel, int warning);
QEM_CAPI int GetVBusMsgHardIF(int kind, _genchan *channel, _hardinterface **entry, uint32_t *baud);

// The bus message types' record.
typedef struct _vbusmsgxdcr {
    // The record holds only fixed-size fields, so it owns nothing that has to be freed on its own.
    char HardInterface[16];
    char DataBase[64];
    uint32_t DBChecksum;
} _vbusmsgxdcr;

// A single exported variable rather than a per-channel field, so every caller linking the library
// reads and writes the same value.
QEM_CAPI int32_t _GenGenVirtCurrentXdcrType;
QEM_CAPI int GetGenVirtCalValueCurrentXdcrType(TSharedGlobal *shared, _genchan *channel, float eng, float *value,
                                               int noPrompt);

// Token pasting gives each prefix P the same twelve entry points, from P##Init to P##CheckRate.
// All of them return int32_t and take the channel first. Adding a type therefore takes one more
// expansion line, and changing a signature here changes it for every type at once.
#define GENVIRT_TYPE_OPS(P)                                                                                           \
    QEM_CAPI int32_t P##Init(_genchan *);                                                                            \
    QEM_CAPI int32_t P##Copy(_genchan *, _genchan *, int32_t);                                                      \
    QEM_CAPI int32_t P##Destroy(_genchan *);                                                                         \
    QEM_CAPI int32_t P##Load(_genchan *, TQEMReadProfileState *, int32_t);                                          \
    QEM_CAPI int32_t P##Save(_genchan *, TQEMWriteProfileState *);                                                  \
    QEM_CAPI int32_t P##FilList(_genchan *, FILE *);                                                                \
    QEM_CAPI int32_t P##BatchKIV(_genchan *);                                                                       \
    QEM_CAPI int32_t P##SetUnAvail(_genchan *);                                                                     \
    QEM_CAPI int32_t P##ChkLoadX(_genchan *);                                                                       \
    QEM_CAPI int32_t P##Chk4Run(_genchan *);                                                                        \
    QEM_CAPI int32_t P##AvailConn(_genchan *, int32_t *);                                                           \
    QEM_CAPI int32_t P##CheckRate(_genchan *);
// Nine types get the full operation set. The image operation below is expanded for only the six
// XDMS_ prefixes, so the three message types have no XdcrFileEx entry.
GENVIRT_TYPE_OPS(XDMS_VBUS)
GENVIRT_TYPE_OPS(XDMS_CATPCM)
GENVIRT_TYPE_OPS(XDMS_CATECM)
GENVIRT_TYPE_OPS(XDMS_MPBSER)
GENVIRT_TYPE_OPS(XDMS_DIOGPS)
GENVIRT_TYPE_OPS(XDMS_DIOVBB)
GENVIRT_TYPE_OPS(XDVBUSMSG)
GENVIRT_TYPE_OPS(XDDIOVBMMSG)
GENVIRT_TYPE_OPS(XDCATECMMSG)
#define GENVIRT_IMAGE_OP(P)                                                                                           \
    QEM_CAPI int32_t P##XdcrFileEx(_genchan *, int32_t window, int32_t slot, void *image, int32_t *overridden);
GENVIRT_IMAGE_OP(XDMS_VBUS)
GENVIRT_IMAGE_OP(XDMS_CATPCM)
GENVIRT_IMAGE_OP(XDMS_CATECM)
GENVIRT_IMAGE_OP(XDMS_MPBSER)
GENVIRT_IMAGE_OP(XDMS_DIOGPS)
GENVIRT_IMAGE_OP(XDMS_DIOVBB)
