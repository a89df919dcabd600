// The desk calculator's compile step, shared with the fuzz target.
#pragma once

#include "qemsoft.h"

// Compiles the block's expression for the item: with verify 0 the program, the inputs
// and the output type are made anew; with verify 1 only the channel kinds follow the
// setup. 0 after the parser's report, or when an input is on another node.
int DeskCalcCompile(HWND window, _gensoft *item, _deskcalc *block, int verify);
