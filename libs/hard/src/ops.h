// The calling shapes of the board kinds' operations (the item first), and a macro that
// exports a kind's operation under its prefix.
#pragma once

#include "hard.h"

#define HARD_OP(prefix, name) QEM_CAPI int32_t prefix##name
