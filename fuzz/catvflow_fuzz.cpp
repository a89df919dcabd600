// The flow channel's file readers on arbitrary text: the same bytes read as a fluid file
// and as a calibration file; when both are accepted the curves are prepared and the flow
// computed over a spread of frequencies and temperatures. Nothing outside a curve is read.
#include <stdlib.h>

#include <cstdint>

#include "applcatn/rdsk.h"
#include "modules/catvflow.h"

namespace {

RdskReader reader(const uint8_t *data, size_t size)
{
    RdskReader r{};
    r.self = &r;
    r.data = data;
    r.length = static_cast<uint32_t>(size);
    r.position = 0;
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CatvflowModel m{};
    RdskReader fluid = reader(data, size);
    fluid.self = &fluid;
    const bool fluid_ok = catvflow_read_fluid(&m, &fluid) == nullptr;
    RdskReader cal = reader(data, size);
    cal.self = &cal;
    if (catvflow_read_calibration(&m, &cal))
        return 0;
    if (m.count < 3 || m.count > CATVFLOW_CURVES)
        abort();
    for (uint32_t k = 0; k < m.count; ++k)
        if (m.curves[k].n < 2 || m.curves[k].n > CATVFLOW_POINTS)
            abort();
    if (!fluid_ok) {
        m.t1 = 20;
        m.nu1 = 10;
        m.t2 = 80;
        m.nu2 = 3;
    }
    catvflow_prepare_curves(&m);
    m.pressure_correction = size & 1;
    if (!catvflow_fit_viscosity(&m, 0))
        return 0;
    volatile float sink = 0;
    for (double f : {0.0, 0.5, 10.0, 1e3, 1e6})
        for (double t : {-300.0, -273.15, 0.0, 20.0, 80.0, 500.0})
            sink = sink + catvflow_flow(&m, f, t, f);
    for (double v : {0.0, 1e-3, 1.0, 1e3})
        for (double r : {0.0, 0.01, 1.0, 1e5})
            sink = sink + static_cast<float>(catvflow_kfactor(&m, v, r));
    return 0;
}
