// The viscosity-corrected flow of a turbine meter: the fluid's viscosity line from two
// temperature points, the meter's calibration curves (K-factor against frequency over
// viscosity, one curve per viscosity), and the flow of one sample.
#pragma once

#include <stdint.h>

#include "applcatn/rdsk.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { CATVFLOW_CURVES = 10, CATVFLOW_POINTS = 30 };

typedef struct CalibrationCurve {
    double header;        // the header's first number, not used
    double viscosity;     // V
    // Place 0 is the added point in front (index -1), places 1 to n the file's points,
    // place n + 1 the added point after them.
    double x[CATVFLOW_POINTS + 2];
    double y[CATVFLOW_POINTS + 2];
    uint32_t n;
} CalibrationCurve;

typedef struct CatvflowModel {
    uint8_t pressure_correction;
    CalibrationCurve curves[CATVFLOW_CURVES];
    uint32_t count;
    double a, b;
    double t1, t2, nu1, nu2;
    double nu1p, nu2p;
} CatvflowModel;

// The readers of the two files; null when the file is sound, else why not.
const char *catvflow_read_fluid(CatvflowModel *m, RdskReader *r);
const char *catvflow_read_calibration(CatvflowModel *m, RdskReader *r);
void catvflow_prepare_curves(CatvflowModel *m);
// Fits the viscosity line for the pressure; 0 when it comes out infinite or not a number.
int catvflow_fit_viscosity(CatvflowModel *m, double pressure);
double catvflow_viscosity_at(const CatvflowModel *m, double temperature);
double catvflow_curve_kfactor(const CatvflowModel *m, uint32_t curve, double ratio);
double catvflow_kfactor(const CatvflowModel *m, double viscosity, double ratio);
float catvflow_flow(CatvflowModel *m, double frequency, double temperature, double pressure);

#ifdef __cplusplus
}
#endif
