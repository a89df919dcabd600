// Item operations found once per type while a setup loads.
#pragma once

#include <stdint.h>

#include "qem_calldll.h"

// Names an operation of an item type from where its name comes from (the type's table
// entry, the record's prefix, the operation's text) and finds it; a missing operation is
// fatal, as for CallDLL.
typedef FARPROC (*QEM_ITEMOPFINDER)(const TBaseModuleEntry *table, int32_t count, int32_t index,
                                    const char *prefix, const char *op);

// The operation `find` gives for these. While the thread holds procedure names
// (TAPI_Unix_HoldProcNames), the answer is kept under the addresses given and the
// finder, so the items after the first of a type neither build the name nor look it up:
// the tables and texts named must stay as they are while names are held. Each finder
// keeps its own answers, as two finders may name the same operation differently.
QEM_CAPI FARPROC FindItemOp(const TBaseModuleEntry *table, int32_t count, int32_t index, const char *prefix,
                            const char *op, QEM_ITEMOPFINDER find);
