// The sample converters' reference arithmetic (not part of the converters' interface).
#pragma once

#include "vesk/e_sample.h"

// The converter for a pair of base types that works every sample out one at a time in
// extended precision, exactly as the converters are defined; the converters that
// e_convert_fn returns must give the same bytes. Null for a pair without converter.
e_Converter e_convert_reference_fn(e_SampleType src_type, e_SampleType dst_type);
