// Named crash points of the updates that must survive a power failure.
//
// The battery-backed store and the card copy are updated by several writes in turn; a
// power failure can come between any two of them. Each such place is named with
// e_crash_point(), so that a test can end the real server exactly there and then check
// what the next boot makes of the store. Between the writes of one update the order the
// code gives is the order the memory sees: e_store_order() keeps the compiler from moving
// a store across it (the processor keeps a thread's stores in order for a process that is
// killed, which is all a power failure of the simulated device is).
//
// Only a test sets VESK_CRASH_POINT, as "<name>" or "<name>@<n>": the n-th pass (the first
// by default) through the point of that name writes "crash point <name> (pass <n>)" to
// standard error and ends the process with SIGKILL. Without it a point costs one test of a
// flag read once.
#pragma once

#include <atomic>

extern "C" void e_crash_point(const char *name);

// Arms the point given as VESK_CRASH_POINT would give it (null or "" disarms), with its
// passes counted from now: for a test that forks a child to be cut short in-process.
extern "C" void e_crash_arm(const char *spec);

inline void e_store_order() { std::atomic_signal_fence(std::memory_order_seq_cst); }
