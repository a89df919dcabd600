// Simulated boards that answer inside a register write: the board device interface calls
// sim_register_written after every store into the simulated register window, and each
// hook added here sees it (offset and value) with the window's address, into which it may
// write its answer. The real register path never calls it.
#pragma once

#include <stdint.h>

using SimRegisterHook = void (*)(void *arg, unsigned char *window, uint32_t offset, uint16_t value);

void sim_register_hook_add(SimRegisterHook hook, void *arg);
void sim_register_hook_remove(SimRegisterHook hook, void *arg);
void sim_register_written(unsigned char *window, uint32_t offset, uint16_t value);
