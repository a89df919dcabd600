// Connects the Yub writer to the server, the application's error word and log, and the
// data mode outputs to the application's frames, nodes, module slots and profiles: every
// entry of its services and frame hooks. The start-up calls it once before any setup is
// loaded; test fixtures that drive the writer call it too.
#pragma once

#include "vbus/e_server.h"

#ifdef __cplusplus
extern "C" {
#endif

void app_install_yub_services(void);

// "serial" of the index-th server client of the kind qemname names (its device file row's
// "qemname" is that name, or a name of that device type: "MPB_0" for "MPB") among those
// whose row gives a serial, or null after the last (the unit's node name comes from it).
const char *app_client_serial(e_Server *sv, const char *qemname, int index);

#ifdef __cplusplus
}
#endif
