// What the data mode library offers its dialogs: the parameter blocks, and through one
// entry each type's spec text builder and the type checks the dialogs run on OK.
#pragma once

#include "qemdatablocks.h"

struct DataDlgServices {
    void (*TimHisSpecText)(_gendata *d);
    void (*BrsHisSpecText)(_gendata *d);
    void (*PekValSpecText)(_gendata *d);
    void (*PvSliceSpecText)(_gendata *d);
    void (*EvSliceSpecText)(_gendata *d);
    void (*MsgLogSpecText)(_gendata *d);
    void (*PvMatrSpecText)(_gendata *d);
    void (*RanFlwSpecText)(_gendata *d);
    void (*Tal1DSpecText)(_gendata *d);
    void (*TimLevSpecText)(_gendata *d);
    // Burst history: the Max Bursts limits, and the PC card storage rules (0 without a
    // message when the node has no processor board).
    int32_t (*BrsHisBurstCheck)(HWND window, _gendata *d);
    int32_t (*BrsHisPcmCheck)(HWND window, _gendata *d);
    // The bin counts of each histogram type, and the common data type of a Time @ Level.
    int32_t (*PvmatrCheckBins)(HWND window, _gendata *d);
    int32_t (*RanflwCheckBins)(HWND window, _gendata *d);
    int32_t (*Tal1dCheckBins)(HWND window, _gendata *d);
    int32_t (*TimlevCheckBins)(HWND window, _gendata *d);
    int32_t (*TimlevSameDataType)(HWND window, _gendata *d, int32_t warning);
    // 0 when the n+1 edges increase strictly, else the first bin (from 1) whose upper edge
    // is not above its lower one.
    int32_t (*CheckUBB)(int32_t n, const float *edges);
    // Whether the type takes an input of this data type (as master, as time channel).
    int32_t (*InputTypeAllowed)(_gendata *d, int32_t master, int32_t time, int32_t dataType);
    // Bit-wise outputs: the inputs against the output rate of the frame size, and the
    // board checks of the item's kind (each failure shown over the window).
    int32_t (*BwoInputCheck)(HWND window, _gendata *d, int32_t largeFrames);
    int32_t (*BwoBoardChecks)(HWND window, _gendata *d);
    // The daughter board type of the universal digital board the item's connector names
    // (-1 when it is not found).
    int32_t (*UdbDaughterBoardType)(_gendata *d);
};

QEM_CAPI const DataDlgServices *DataDialogServices(void);
