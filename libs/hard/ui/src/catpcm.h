// The Cat modules' data base work behind the virtual interface setup: moving a Cat PCM
// module's channels onto the rows of a newly chosen data base.
#pragma once

#include <stdint.h>

#include "mfc/afxwin.h"
#include "qem_export.h"
#include "qem_hardmods.h"
#include "qem_items.h"

// The Cat PCM module `item` is confirmed with the interface `iface` (its first data base
// and checksum): each of the module's channels made from another data base is moved onto
// the row of that data base describing the same parameter, or marked for deletion, after
// the user agrees (boxes over `owner`). 0 only when the data base file cannot be opened
// (the setup stays open); else 1. The results are always written: channels moved,
// channels to delete and, when there are any, a new array of their positions in the
// setup's channel list, in list order, which the caller frees with free().
QEM_CAPI int RemapCatPCMChannels(CWnd *owner, _genhard *item, const _hardinterface *iface, int32_t *remapped,
                                 int32_t *deleted, long **positions);
