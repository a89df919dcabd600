// The run-time module registry: every module type the device knows, by the type name
// the desktop gives the item type, with its set-up.
//
// A set-up is called as setup(slot, profile) by the run start: slot is the DeviceSlot of
// a transducer device or the ModuleSlot of a computed channel or data mode. It allocates
// its state, reads the profile (which is freed as soon as it returns, so it keeps copies
// of what it needs) and fills the slot. Failures are reported through sys_error_at and
// sys_set_flags (ERR_Memory, ERR_BadRequest, ERR_Internal, ERR_DeviceOverFlow: severe,
// so the emergency shutdown follows).
#pragma once

#include "applcatn/prof.h"
#include "applcatn/shell.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { MODULE_REGISTRY_COUNT = 64 };

// The 64 entries in their fixed order, then the terminating entry "end" with no set-up.
extern const ModuleRegistryEntry module_registry[MODULE_REGISTRY_COUNT + 1];

// The index of the entry whose name equals the text exactly, or -1 ("end" is never
// found). A null name is a bad request.
int module_registry_index(const char *name);
// The set-up of that type, or null.
ModuleSetup shell_find_module(const char *name);

// The registry as the shell reads it, for shell_set_registry.
extern const ShellRegistry module_shell_registry;

#ifdef __cplusplus
}
#endif
