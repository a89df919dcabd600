// Answers to the references between setup items: the index of a node, board, channel,
// computed channel or data mode in the arrays the list upkeep keeps, and the properties
// of a channel, which is a transducer channel or an output of a computed channel. Every
// comparison is exact (case counts) and every search gives the first match in list
// order. The arrays must have been rebuilt after the last change of their list.
#pragma once

#include <stdint.h>

#include "qem_export.h"
#include "qem_global.h"
#include "qem_items.h"
#include "qemlists.h"
#include "qemwin.h"

// Index lookups: the index in the list's arrays, or -1.
QEM_CAPI int GetNetNodeIDIdx(const char *nodeName, TSharedGlobal *global);
QEM_CAPI int GetNetHardIDIdx(const char *nodeName, const char *boardId, TSharedGlobal *global);
QEM_CAPI int GetNetHardSNIdx(const char *nodeName, const char *serialNum, const char *prefix, TSharedGlobal *global);
// A channel holding the ID in its ID list: hands out its first ID and the place of the
// ID in the list (either out-parameter may be null).
QEM_CAPI int GetChanIDInfo(const char *id, TSharedGlobal *global, char **firstId, int *outputIdx);
QEM_CAPI int GetChanIDIdx(const char *id, TSharedGlobal *global);
QEM_CAPI int GetSoftIDInfo(const char *id, TSharedGlobal *global, char **firstId, int *outputIdx);
QEM_CAPI int GetSoftIDIdx(const char *id, TSharedGlobal *global);
QEM_CAPI int GetDataIDIdx(const char *id, TSharedGlobal *global);
// GetChanIDInfo, and when the ID is no transducer channel's, GetSoftIDInfo.
QEM_CAPI int GetProfOnode(const char *id, TSharedGlobal *global, char **firstId, int *outputIdx);

QEM_CAPI int ChanIDExists(const char *id, TSharedGlobal *global);
QEM_CAPI int SoftIDExists(const char *id, TSharedGlobal *global);
QEM_CAPI int DataIDExists(const char *id, TSharedGlobal *global);
// The serial number text of the board, or null.
QEM_CAPI char *GetNetHardBoardSN(const char *nodeName, const char *boardId, TSharedGlobal *global);

// Channel properties: transducer channels first, then computed channel outputs. 1 with
// the property written; 0 and nothing written for an ID found nowhere. Texts are handed
// out as pointers into the records.
QEM_CAPI int GetChanSampRate(const char *id, TSharedGlobal *global, float *rate);
QEM_CAPI int GetChanUnits(const char *id, TSharedGlobal *global, char **units);
QEM_CAPI int GetChanDesc(const char *id, TSharedGlobal *global, char **description);
QEM_CAPI int GetChanMeasType(const char *id, TSharedGlobal *global, char **measType);
QEM_CAPI int GetChanFS(const char *id, TSharedGlobal *global, float *fsMin, float *fsMax);
QEM_CAPI int GetChanDataType(const char *id, TSharedGlobal *global, int32_t *dataType);
QEM_CAPI int GetChanIsLogical(const char *id, TSharedGlobal *global, int32_t *isLogical);
QEM_CAPI int GetChanIsBitmap(const char *id, TSharedGlobal *global, int32_t *isBitmap);
QEM_CAPI int GetChanIsMessage(const char *id, TSharedGlobal *global, int32_t *isMessage);
QEM_CAPI int GetChanHasValidFlags(const char *id, TSharedGlobal *global, int32_t *hasValidFlags);
QEM_CAPI int GetChanNetNode(const char *id, TSharedGlobal *global, char **nodeName);
// What a data mode's input checks read of one channel, each as its own call above gives
// it, found with one lookup: a data mode checks thousands of inputs in a setup's load.
QEM_CAPI int GetChanInputProps(const char *id, TSharedGlobal *global, int32_t *isLogical, int32_t *isMessage,
                               char **nodeName, int32_t *dataType);

// Group checks.
QEM_CAPI int AllIDsExist(int count, char **ids, TSharedGlobal *global);
// IDs found nowhere are skipped; 1 with the first known ID's rate written (0 when none is
// known) when every known rate agrees with it within 1e-6 of itself, else 0.
QEM_CAPI int SameSampleRates(int count, char **ids, TSharedGlobal *global, float *rate);
QEM_CAPI int SampleRatesMatch(float first, float second);
// Copies the common units (at most 15 characters and a NUL) into dest when every ID is
// known and all units agree; otherwise leaves dest as it is.
QEM_CAPI void UniformUnitsStr(int count, char **ids, TSharedGlobal *global, char *dest);
// Over a list of _genchan records: dest receives the common units (16 bytes).
QEM_CAPI int SameGrpChanUnits(_ptrList *channels, char *dest);
// Over a list of hardware-type _genchan records: calibration step stepIdx (0 or 1) of
// every record must have the mode 0 and one common engineering value.
QEM_CAPI int SameGrpChanEngCal(_ptrList *channels, int stepIdx, float *value);
QEM_CAPI int AllChansOnSameNode(HWND owner, _ptrList *channels, int show);
QEM_CAPI void SetupNetNodeByName(TSharedGlobal *global, const char *nodeName, _netnode **node, int *index);
// The board model: the decimal number in the at most two characters after the first '.'
// of the serial number; 0 without a '.' or a number there.
QEM_CAPI int GetBoardModelFromSN(const char *serialNum);
