// Device clients of the server that drive their boards themselves: the thermocouple bank
// clients. (The clients that hand board data to the board modules are the application's.)
#pragma once

#include "vbus/e_server.h"

#ifdef __cplusplus
extern "C" {
#endif

// Private record of an "IsoTC_" or "StdTC_" client.
typedef struct sv_tc_state {
    int isolated;
    int standard;
    int reserved;
    char *types[32]; // thermocouple type per channel, owned; null when not set
} sv_tc_state;

int sv_tc_setup(e_Server *sv, int id);
// Counts the filters that address the client (update 1: adopts them and takes their
// thermocouple types); the number of new filters, or minus the old bound-channel count
// when all of them went away.
int sv_tc_scan_filters(e_Server *sv, int id, int update);
int sv_tc_configure(e_Server *sv, int id, e_Relation *settings);
int sv_tc_reconfigured(e_Server *sv, int id);

#ifdef __cplusplus
}
#endif
