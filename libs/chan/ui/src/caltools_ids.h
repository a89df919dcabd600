// Template and control numbers of the calibration tools.
#pragma once

#include "mfc/afxwin.h"

constexpr UINT IDD_MULTIPOINTCAL = 489;

enum : int {
    IDC_MP_NEXT = 17000,
    IDC_MP_BACK = 17001,
    IDC_MP_CANCEL = 17002,
    IDC_MP_STEP1 = 17003,
    IDC_MP_STEP2 = 17004,
    IDC_MP_STEP3 = 17005,
    IDC_MP_INFO = 17006,
    IDC_MP_ROW1 = 17007,   // to 17022
    IDC_MP_LABEL1 = 17023, // to 17038
};

constexpr UINT IDD_SHUNTTOOLS = 404;
constexpr UINT IDD_GAGEBRIDGEFACTORS = 416;
constexpr UINT IDD_KNOWNSHUNT = 417;
constexpr UINT IDD_EQUIVSTRAIN = 418;
constexpr UINT IDD_SHUNTSPANEQUIV = 419;

enum : int {
    IDC_SS_OPENEDIT = 242, // the known shunt editor, posted as the span list opens
    IDC_SL_HEADING = 15004,
    IDC_KS_UNITS = 15541,
    IDC_KS_SHUNT = 15803,
    IDC_KS_VALUE = 15804,
    IDC_SL_CIRCUIT = 15901,
    IDC_SL_LIST = 15902,
    IDC_ES_GAGE = 15903,
    IDC_ES_EDIT = 15904,
    IDC_SS_SHUNT = 15905,
    IDC_SS_VALUE = 15906,
    IDC_SS_EDIT = 15907,
    IDC_ES_TARGET = 15908,
    IDC_ES_BRIDGE = 15909,
    IDC_ST_GROUP = 16001,
    IDC_ST_STRAINS = 16002,
    IDC_ST_KNOWN = 16003,
};
