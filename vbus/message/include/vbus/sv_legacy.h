// The bridge between the server and the application: the calls that board modules and the
// link service thread make (under the server lock, see e_server.h), the callback client
// through which decoded bus data reaches the board layer, and the board readers' device
// control requests.
#pragma once

#include "vbus/filter.h"

#ifdef __cplusplus
extern "C" {
#endif

int e_sv_legacy_reconfigure(e_Server *sv);
int e_sv_legacy_delete_client(e_Server *sv, int id);
// A callback client whose filters come from the query; its id. A client that cannot be
// made gives -1 (after the server error of type 4); filters that cannot be set up leave
// the client without them.
int register_qemvbus_client(e_Server *sv, const char *query, int board_slot);
int qem_callback_writer(e_Server *sv, int id);
int e_sv_set_connector_slot(e_Server *sv, const char *connector, int board_slot);
int e_sv_legacy_device_stop(e_Server *sv, int id);
int e_sv_legacy_device_start(e_Server *sv, int id);
int e_sv_legacy_device_error(e_Server *sv, int id);
const char *e_sv_legacy_error_name(int code);

#ifdef __cplusplus
}
#endif
