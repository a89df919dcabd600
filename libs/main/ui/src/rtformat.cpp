/*
 * Derives a channel's over-range limit and decimals from its full scale, then formats each value
 * with them; CalcFormat's two outputs are FormatValue's last two arguments.
 */
#include "rtformat.h"

#include <math.h>

#include "format.h"

namespace rtdisp {

void CalcFormat(float fsMin, float fsMax, float *limit, int *decimals) {
    // A NaN limit also fails this test and gets the exponent form.
    if (!(fsMin < fsMax)) {
        *limit = 1e37f;
        *decimals = -1;
        return;
    }
    const float a = fabsf(fsMin), b = fabsf(fsMax);
    const float l = 9.99f * (a > b ? a : b);
    *limit = l;
    *decimals = l >= 10000000.0f ? -1 : l >= 100000.0f ? 0 : l >= 10000.0f ? 1 : l >= 1000.0f ? 2 : l >= 100.0f ? 3
              : l >= 10.0f ? 4 : l >= 1.0f ? 5 : -1;
}

std::string FormatValue(float value, float limit, int decimals) {
    if (value > limit)
        return "++++++";
    if (value < -limit)
        return "- - - - - -";
    static const char *const kFixed[] = {"%8.0f", "%8.1f", "%8.2f", "%8.3f", "%8.4f", "%8.5f"};
    if (decimals >= 0 && decimals <= 5)
        return FormatString(kFixed[decimals], static_cast<double>(value));
    return FormatString("%11.3e", static_cast<double>(value));
}

} // namespace rtdisp
