// Upkeep of the five item lists of the shared global state. After any change of a list
// the setup document calls its update, which recounts the list, rebuilds the flat
// arrays that the ID lookups and the dialogs index, and repairs what depends on the
// list: connector availability, inherited properties and the sample rates of computed
// channels and data modes. The repairs are item operations called by name.
#pragma once

#include <stdint.h>

#include "qem_export.h"
#include "qem_global.h"
#include "qem_items.h"
#include "qemwin.h"

// The shapes of the item operations that the upkeep calls with more than one argument:
// a computed channel's "SetRate" and the data modes' "GENDATASetRate" (record, owner
// window, 0), and a digital output data mode's "Verify" (record, owner window, flag out).
typedef int32_t (*QEM_SETRATEPROC)(void *record, HWND owner, int32_t flag);
typedef int32_t (*QEM_VERIFYPROC)(void *record, HWND owner, int32_t *flag);

// Makes a channel record of the channel type of that index and runs the type's Init.
// Returns 1 with the record handed out, 0 (and null) for an index outside the table or
// when memory runs out.
QEM_CAPI int InitQEMChanMode(int typeIndex, TSharedGlobal *global, _genchan **record);
// Runs the type's Destroy on the record and frees it.
QEM_CAPI void DestQEMChanMode(_genchan *record);

QEM_CAPI void ResetHardInAvail(TSharedGlobal *global);
QEM_CAPI void ResetHardOutAvail(TSharedGlobal *global);
QEM_CAPI void SetChanConnectAvail(TSharedGlobal *global);
QEM_CAPI void SetDataConnectAvail(TSharedGlobal *global);

QEM_CAPI void UpdateGlbNodeList(TSharedGlobal *global);
QEM_CAPI void UpdateGlbHardList(TSharedGlobal *global);
QEM_CAPI void UpdateGlbChanList(TSharedGlobal *global, int rates, int *softRateChanged, int *dataRateChanged);
QEM_CAPI void UpdateGlbSoftList(TSharedGlobal *global, int rates, int *dataRateChanged);
QEM_CAPI void UpdateGlbDataList(TSharedGlobal *global);
// The upkeep after one item was linked at the tail of its list while a setup loads, with
// `more` items still to come: the item joins the arrays (which keep room for the rest)
// and takes its connector, or, for a computed channel, its inherited properties and its
// rate. When the arrays are not the ones the last of these calls left, the whole list
// is upkept as its update does (connectors, or inheritance and rates, without data mode
// rates).
QEM_CAPI void UpdateGlbChanAdded(TSharedGlobal *global, _genchan *chan, int more);
QEM_CAPI void UpdateGlbSoftAdded(TSharedGlobal *global, _gensoft *soft, int more);
QEM_CAPI void UpdateGlbDataAdded(TSharedGlobal *global, _gendata *data, int more);
// While on, the ID lookups of the channel, computed channel and data mode lists answer
// from indexes that the upkeep keeps with the arrays; a load turns them on for its
// length. Off (the default), the lookups scan the arrays.
QEM_CAPI void IndexGlbLists(TSharedGlobal *global, int on);
QEM_CAPI void UpdateGlbSoftInherit(TSharedGlobal *global);
QEM_CAPI void UpdateGlbSoftRates(TSharedGlobal *global, int *changed);
QEM_CAPI void UpdateGlbDataRates(TSharedGlobal *global, int *changed);
QEM_CAPI void UpdateDMFrameRateDepends(TSharedGlobal *global);
