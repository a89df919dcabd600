// The calibration and group entries the desktop's channel list and batch mode call by
// name, and the check, shunt loop and AVT comparison runs they chain.
#pragma once

#include "chandlg.h"
#include "qemgroupcal.h"

// The channels' shunt loop class for the options dialog: 1 when all are low-level shunt
// calibrated, 3 when all are bridges, 2 when all are smart modules, else 0 (no loop).
QEM_API int ShuntLoopClass(const GroupCalPlan &plan);
// The group meter's template for the shared global's display mode (1, 3; anything else
// reads as 2).
QEM_API int GrpDvmDisplayTemplate(int displayMode);
// A check's results: several open the summary, one its own plot, none nothing. The
// results stay the caller's.
QEM_API void ShowCalCheckResults(_ptrList *results, int compare);

QEM_API void RunCalCheck(GroupCalPlan *plan, struct _netnode *node, long nodeIndex, TSharedGlobal *shared, float setup,
                         int prepare);
QEM_API void RunShuntCalLoop(GroupCalPlan *plan, struct _netnode *node, long nodeIndex, long loops,
                             TSharedGlobal *shared, float setup, int prepare);
QEM_API int CompareAVTCals(_ptrList *channels);

QEM_CAPI int CHANCalOptions(int count, _ptrList *channels, struct _netnode *node, long nodeIndex, int mode, float setup,
                            int prepare);
QEM_CAPI int CHANGrpDisplay(int count, _ptrList *channels, struct _netnode *node, long nodeIndex, int mode,
                            float setup, int prepare);
QEM_CAPI int CHANSmartOptions(int count, _ptrList *channels, struct _netnode *node, long nodeIndex);
QEM_CAPI int CHANBatchZeroAdjust(float value, _ptrList *channels, struct _netnode *node, long nodeIndex,
                                 TSharedGlobal *shared);

// The smart module utilities (another share of the dialogs).
QEM_API void HlssSmartModProgram(int count, _ptrList *channels, struct _netnode *node, long nodeIndex);
