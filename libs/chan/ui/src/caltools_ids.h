// Template and control numbers of the calibration tools.
#pragma once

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
