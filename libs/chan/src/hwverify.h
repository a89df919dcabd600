// The board checks that the run preparation calls; not exported.
#pragma once

#include "qemchan.h"

namespace chan {

bool BoardPresent(TSharedGlobal *shared, const char *board, const char *expected);
int VerifyChanBoardHardware(TSharedGlobal *shared, const char *node, const char *board, const char *expected);
int VerifyDigPCBoardHardware(TSharedGlobal *shared, const char *board, const char *expected, _genchan *channel);
int VerifyUdbBoardHardware(TSharedGlobal *shared, const char *board, _genchan *channel);

} // namespace chan
