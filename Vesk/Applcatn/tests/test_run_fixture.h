// Moved to testing/ (vesk/testing/test_run_fixture.h). Kept only for tests written before
// the move; delete once nothing includes it by this path.
#pragma once

#include "vesk/testing/test_run_fixture.h"
