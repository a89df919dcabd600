// Simulated boards that answer inside a register write: the board device interface calls
// sim_register_written after every store into the simulated register window, and each
// hook added here sees it (offset and value) with the window's address, into which it may
// write its answer. The real register path never calls it.
//
// A process with no hook sends each store to a simulator in another process that listens
// at "<VESK_ROOT>/dev/vesk/registers" (sim_register_listen), and the store returns once
// that simulator has run its hooks on its own mapping of the same window file.
#pragma once

#include <stdint.h>

#include <string>

using SimRegisterHook = void (*)(void *arg, unsigned char *window, uint32_t offset, uint16_t value);

void sim_register_hook_add(SimRegisterHook hook, void *arg);
void sim_register_hook_remove(SimRegisterHook hook, void *arg);
void sim_register_written(unsigned char *window, uint32_t offset, uint16_t value);
// The board device interface calls this before every load from the simulated window: the
// master clock's counter is brought up to the time it is read at, so the simulated time
// never stands still because the host did not schedule the clock's thread.
void sim_register_read(uint32_t offset);

// What a register store forwarded to another process is: offset and value, native order.
struct SimRegisterStore {
    uint32_t offset;
    uint16_t value;
    uint16_t unused;
};
// The simulator's end: a listening socket at the host path that accepts the stores of
// server processes; each connection sends SimRegisterStore records and waits for one byte
// back after each. -1 with errno.
int sim_register_listen(const std::string &host_path);
