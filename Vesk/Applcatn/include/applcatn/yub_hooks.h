// Connects the Yub data mode outputs to the application's frames, nodes, module slots and
// profiles. Called once at boot, before any setup is loaded.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void app_install_yub_frame_hooks(void);

#ifdef __cplusplus
}
#endif
