// The summing channel "SUMER": the running sum of its input, optionally gated, reset by
// a gate or restarted when it passes a limit.
#pragma once

#include "applcatn/prof.h"

#define SUMER_SOURCE "Vesk/Modules/Sumer"

#ifdef __cplusplus
extern "C" {
#endif

// Registered under "SUMER": picks one of the 20 process variants from the output type
// and the options, so that the per-sample loop tests no option.
void sumer_setup(void *slot, Profile *profile);

#ifdef __cplusplus
}
#endif
