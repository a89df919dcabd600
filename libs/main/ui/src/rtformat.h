// The run-time display's value texts: the decimals and the over-range limit a channel's
// full scale gives, and a value's text with them. Worked out once when a window opens.
#pragma once

#include <string>

#include "qem_export.h"

namespace rtdisp {

// limit: 9.99 times the larger magnitude of the two limits (1e37 when the minimum is
// not below the maximum); decimals 0 to 5, or -1 for the exponent form.
QEM_API void CalcFormat(float fsMin, float fsMax, float *limit, int *decimals);
// "++++++" above the limit, "- - - - - -" below minus the limit, else "%8.<d>f" or
// "%11.3e". A NaN has no side of the limit and is printed as it is.
QEM_API std::string FormatValue(float value, float limit, int decimals);

} // namespace rtdisp
