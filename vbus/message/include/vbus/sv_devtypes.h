// The device type table through which the device file's rows become client slots: the
// beginning of a row's "qemname" picks the kind, which says how the slot is made and which
// setup gives it its behaviour.
#pragma once

#include "vbus/e_server.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct e_sv_DeviceType {
    const char *prefix;
    int (*setup)(e_Server *sv, int id);
    int opened_by_server; // 0: the slot is made without a descriptor, the setup opens its own
    int app_only;         // 1: only in application mode ("-qem")
} e_sv_DeviceType;

// The first type whose prefix begins the name, or null: asks the application's table
// (vbus/sv_app.h); without the application there are none.
const e_sv_DeviceType *e_sv_find_device_type(const char *name);

#ifdef __cplusplus
}
#endif
