// The device type table and the board clients that hand a board's data to its board
// module: each device file row becomes a client slot of the kind its name begins with.
#pragma once

#include <stdint.h>

#include "vbus/e_server.h"
#include "vbus/sv_devtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const e_sv_DeviceType sv_device_types[16]; // 15 kinds and the empty end row

int sv_brg_setup(e_Server *sv, int id);
int sv_udb_setup(e_Server *sv, int id);
int sv_mpb_setup(e_Server *sv, int id);
int sv_hlb_setup(e_Server *sv, int id);
int sv_llb_setup(e_Server *sv, int id);
int sv_brg_data(e_Server *sv, int id, char *packet, int total);
int sv_udb_data(e_Server *sv, int id, char *packet, int total);
int sv_dio_data(e_Server *sv, int id, char *packet, int total);
int sv_mpb_data(e_Server *sv, int id, char *packet, int total);
int sv_hlb_reader(e_Server *sv, int id, char *bytes, int count);
int sv_llb_reader(e_Server *sv, int id, char *bytes, int count);

// Client kinds whose Parts are not built yet (devtypes_unbuilt.cpp).
int sv_serial_setup(e_Server *sv, int id);
int sv_avt_setup(e_Server *sv, int id);
int sv_cat_setup(e_Server *sv, int id);
int sv_hlss_setup(e_Server *sv, int id);
int sv_dio_setup(e_Server *sv, int id);
int sv_vbm_setup(e_Server *sv, int id);
int sv_gps_setup(e_Server *sv, int id);

// The board modules' takers of board data.
void UDBQX01_handle_data(uint32_t slot, uint32_t bank, uint32_t type, uint32_t channel, const void *data, int bytes);
void HLBQX01_handle_data(uint32_t slot, const void *scan);
void LLBQX01_handle_data(uint32_t slot, const void *scan);

#ifdef __cplusplus
}
#endif
