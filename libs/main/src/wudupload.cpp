// Uploading a node's data set from the device into one local data-set file.
#include "main_internal.h"
#include "wud_internal.h"

using namespace qemmain;
using namespace qemwud;

int32_t QemMain::DoChainXlatMuxFrames() { return SharedGlobal.ChainDeMux2Upload; }
