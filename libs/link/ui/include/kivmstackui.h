// The device link library's dialogs for a windowed program: the communication
// preferences, the choice of a setup's node as the link, and the dialog of the device's
// error and status flags.
#pragma once

#include "kivmstack.h"
#include "qem_export.h"

// 1 when the user pressed OK and the link opened with the new preferences.
QEM_CAPI int RunDlgMiStCommPrefs(TSharedGlobal *shared, const char *iniPath);
// 1 when the user pressed OK and the link opened with the chosen node.
QEM_CAPI int RunDlgNetSetCommPref(TSharedGlobal *shared, _netnode *nodes, const char *iniPath);
// Shows the device's error and status flags in dialog 352 and tells the main window of
// the link states (command 242); a windowed program calls it once at start. Returns 1.
QEM_CAPI int KivUiInstall(void);
