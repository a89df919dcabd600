// The routines of the types that the dialog services hand out (hidden like the rest).
#pragma once

#include "qem_global.h"
#include "qem_items.h"

namespace data {
void timHisSpecText(_gendata *d);
void brsHisSpecText(_gendata *d);
void pekValSpecText(_gendata *d);
void pvSliceSpecText(_gendata *d);
void evSliceSpecText(_gendata *d);
void msgLogSpecText(_gendata *d);
void pvMatrSpecText(_gendata *d);
void ranFlwSpecText(_gendata *d);
void tal1DSpecText(_gendata *d);
void timLevSpecText(_gendata *d);
int32_t brsHisBurstCheck(HWND window, _gendata *d);
int32_t brsHisPcmCheck(HWND window, _gendata *d);
int32_t bwoInputCheck(HWND window, _gendata *d, int32_t largeFrames);
int32_t bwoBoardChecks(HWND window, _gendata *d);
int32_t UdbBwoDaughterBoardType(_gendata *d);
} // namespace data
