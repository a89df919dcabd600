// The one entry through which the windowed companion reaches the types' own routines:
// the library's checks and spec text builders stay unexported, and the dialogs call
// them, never a copy of them.
#include "data.h"
#include "dlgservices.h"
#include "hist.h"
#include "qemdatadlg.h"

namespace {
int32_t inputTypeAllowed(_gendata *d, int32_t master, int32_t time, int32_t dataType) {
    return d != nullptr && data::dataTypeAllowed(d, master, time, dataType) ? 1 : 0;
}

const DataDlgServices kServices = {
    data::timHisSpecText,  data::brsHisSpecText,   data::pekValSpecText,   data::pvSliceSpecText,
    data::evSliceSpecText, data::msgLogSpecText,   data::pvMatrSpecText,   data::ranFlwSpecText,
    data::tal1DSpecText,   data::timLevSpecText,   data::brsHisBurstCheck, data::brsHisPcmCheck,
    data::PvmatrCheckBins, data::RanflwCheckBins,  data::Tal1dCheckBins,   data::TimlevCheckBins,
    data::TimlevSameDataType, data::GenHistCheckUBB, inputTypeAllowed, data::bwoInputCheck, data::bwoBoardChecks, data::UdbBwoDaughterBoardType,
};
} // namespace

QEM_CAPI const DataDlgServices *DataDialogServices(void) { return &kServices; }
