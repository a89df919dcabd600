// The virtual modules' hardware interface setup: the interface of a module among those
// the installation defines for its kind, the data bases of that interface its channels
// may use, and the interface's own settings; and the two routines of the Cat kinds that
// it calls, the re-mapping of Cat PCM channels on OK and the import of a Cat setup file.
#pragma once

#include <stdint.h>

#include "hardui.h"
#include "qem_filters.h"
#include "qem_hardmods.h"

// The module's Cat PCM channels that came from another data base than the interface's
// chosen one are re-mapped onto the chosen one's rows or listed for deletion, after the
// user agreed. The result is the result of OK: 0 keeps the setup dialog open (the data
// base cannot be read), 1 lets it close. `remapped`, `deleted` and `positions` are the
// configuration entry's results: the counts, and when channels are to be deleted a new
// malloc'ed array of their positions in the shared channel list, which the caller frees.
// Exported so that tests and benchmarks reach it by name.
QEM_CAPI int RemapCatPCMChannels(CWnd *owner, _genhard *item, const _virtiface *iface, int32_t *remapped,
                                 int32_t *deleted, long **positions);

// Turns a Cat setup file the user chooses into data base files of interface `iface` of
// the kind (2 Cat PCM, 3 Cat ECM) in the installation. The dialog reloads the kind's
// definitions and refills its data base list afterwards, whatever happened.
QEM_CAPI void ImportCatSetupFile(CWnd *owner, int kind, TSharedGlobal *shared, const char *iface);
