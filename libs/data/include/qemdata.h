// The data mode library: the record operations every data mode type shares and the
// generic entries the test library calls by name.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "msgtable.h"
#include "qem_export.h"
#include "qem_global.h"
#include "qem_items.h"
#include "qemprofile.h"

// Kind codes, set by each type's Init.
enum DataModeKind {
    DM_NONE = 0,
    DM_TIMHIS = 1,
    DM_BRSHIS = 2,
    DM_PEKVAL = 3,
    DM_PVSLICE = 4,
    DM_PVMATR = 5,
    DM_RANFLW = 6,
    DM_TIMLEV = 7,
    DM_TAL_1D = 8,
    DM_DIGBWO = 9,
    DM_MSGLOG = 10,
    DM_EVSLICE = 11,
    DM_DIOBWO = 12,
    DM_UDBBWO = 13,
};

// Spec texts of the data modes hold this many characters with their NUL.
#define DATA_SPECTEXT_SIZE 256

QEM_CAPI void GenDataInit(_gendata *d);
QEM_CAPI void GenDataCopy(_gendata *src, _gendata *dst);
QEM_CAPI void GenDataDestroy(_gendata *d);
QEM_CAPI int32_t GenData_SetRate(HWND window, _gendata *d, int32_t trigCheck, int32_t notify, int32_t warning);
QEM_CAPI int32_t GenData_Verify(HWND window, _gendata *d, int32_t warning);
QEM_CAPI int32_t TimeChanVerify(HWND window, _gendata *d);
QEM_CAPI int32_t ChanFSVerify(HWND window, _gendata *d, int16_t storeType, int32_t warning);
QEM_CAPI int32_t GENDATASetRate(_gendata *d, HWND window, int32_t notify);
QEM_CAPI int32_t GENDATAVerify(_gendata *d, HWND window);

// Option names split from the text table at attach (empty on Linux).
QEM_CAPI char *RC_FloatStoreType[3];
QEM_CAPI char *RC_HistMode[3];
QEM_CAPI char *RC_StdTrigCond[4];
QEM_CAPI char *RC_BrsTrigCond[2];
QEM_CAPI char *RC_BinType[2];
QEM_CAPI char *RC_BWOMode[5];
QEM_CAPI char *RC_BWOModeAbbr[5];
QEM_CAPI char *RC_BWOState[2];
QEM_CAPI char *RC_BWOPowerAbbr[2];

// Bounds of evenly divided bins, one pair per input; both arrays or neither.
typedef struct GenHistBounds {
    float *Lower;
    float *Upper;
} GenHistBounds;

// Bounds kept by input ID while the input list is edited.
typedef struct GenHistRBD {
    int32_t Count;
    char **IDs;
    float *Lower;
    float *Upper;
} GenHistRBD;

QEM_CAPI void GenHistInit(GenHistBounds **bounds);
QEM_CAPI void GenHistCopy(int32_t numInputs, GenHistBounds *src, GenHistBounds **dst);
QEM_CAPI void GenHistDestroy(GenHistBounds **bounds);
QEM_CAPI int32_t GenHistLoad(_gendata *d, GenHistBounds *bounds, TQEMReadProfileState *prof);
QEM_CAPI void GenHistSave(_gendata *d, GenHistBounds *bounds, TQEMWriteProfileState *prof);
QEM_CAPI void GenHistFilList(_gendata *d, GenHistBounds *bounds, FILE *f);
QEM_CAPI int32_t GenHistVerify(HWND window, _gendata *d, int16_t binType, int32_t warning);
QEM_CAPI int32_t GenHistAccumVerify(HWND window, _gendata *d, int32_t pcmStorage, int32_t accumulate);
QEM_CAPI void GenHistCreateRBD(_gendata *d, GenHistBounds *bounds, GenHistRBD **saved);
QEM_CAPI void GenHistSetRBD(_gendata *d, GenHistRBD *saved, GenHistBounds *bounds);
QEM_CAPI void GenHistDestroyRBD(GenHistRBD **saved);
QEM_CAPI void GenUDBHistInit(int16_t dims, float **edges);
QEM_CAPI void GenUDBHistCopy(int16_t dims, const int32_t *numBins, float **src, float **dst);
QEM_CAPI void GenUDBHistDestroy(int16_t dims, float **edges);
QEM_CAPI int32_t GenUDBHistLoad(_gendata *d, int16_t dims, const int32_t *numBins, float **edges,
                                TQEMReadProfileState *prof);
QEM_CAPI void GenUDBHistSave(_gendata *d, int16_t dims, const int32_t *numBins, float **edges,
                             TQEMWriteProfileState *prof);
QEM_CAPI void GenUDBHistFilList(int16_t dims, const int32_t *numBins, float **edges, FILE *f);
QEM_CAPI void GenHistInitUBB(int32_t count, int16_t dims, const int32_t *numBins, float **edges, int32_t *lengths);
QEM_CAPI void GenHistSetUBB(int16_t dims, const int32_t *numBins, float **edges, int32_t *lengths);
