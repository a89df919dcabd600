// The desk calculator's compile step, shared with the fuzz target; its declaration is
// exported in qemsoft.h.
#pragma once

#include "qemsoft.h"
