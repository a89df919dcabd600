// Simulated board device nodes. The board device interface (libvesk, vesk/bdev.h)
// hands this back end host paths (already under VESK_ROOT) and forwards writes,
// control requests and closes of the descriptors it opened here. The test helpers
// further down work on the same host paths, in the server's process or in another one.
//
// What each node is on disk:
//   loop timer        a FIFO. Every byte read is one tick. The server's 4-byte rate
//                     write is swallowed. With VESK_SIM_TIMER=manual nothing ticks by
//                     itself and sim_timer_step() writes ticks (from any process);
//                     otherwise a thread writes one byte per 1/rate second (25 a second).
//   board reader      a stream socket pair, the board end kept here so that a test can
//                     inject packets and end of file and read the commands the server
//                     wrote. When the host path is a listening Unix socket
//                     (sim_reader_listen, another process) the reader connects to it
//                     instead and the listener's accepted end is the board end. The
//                     device's state (control requests seen, error code) is kept in
//                     "<path>.state", so it outlives descriptors and server processes
//                     and any process can read and set it.
//   board memory      a regular file of 8192 bytes, 0xFF when new; its two parameters in
//                     "<path>.params" (two native uint16_t). VESK_SIM_EEPROMS, when set,
//                     lists the device digits present ("01" = devices 0 and 1).
//   serial device     a regular file; every write is appended, so each 4-byte signal is
//                     one record that any process can read.
//   register window   a 65536-byte file mapped shared, so a test can peek and poke it.
//                     Mapping its status register (0x803A) powers the device up: bit 0
//                     says whether the battery-backed RAM disk "ramdisk" beside it kept
//                     the store of an earlier boot (1: any byte of it is not zero) or
//                     not (0: a new, all-zero RAM disk, or VESK_SIM_FLAT_BATTERY=1).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

// ---- Back end, called by the board device interface ----

// Each returns the descriptor, or -1 with errno.
int sim_timer_open(const std::string &host_path, int flags);
int sim_reader_open(const std::string &host_path, int flags);
int sim_eeprom_open(const std::string &host_path, long device, int flags);
int sim_serial_open(const std::string &host_path, int flags);

// For a descriptor opened above these do the node's work, store the call's result and
// return true; for any other descriptor they return false and touch nothing.
bool sim_write(int fd, const void *buf, size_t count, ssize_t *result);
bool sim_ioctl(int fd, unsigned long request, void *arg, int *result);
bool sim_close(int fd, int *result);

// Shared mapping of [offset, offset + length) of the register window file, created
// (zero-filled) when missing; (void *)-1 with errno. The offset must be page aligned.
// A mapping that holds the status register powers the device up (sim_window_power_up).
void *sim_window_map(const std::string &host_path, uint64_t offset, size_t length);
// Sets bit 0 of the status register in that mapping of the window as the battery left the
// RAM disk: 1 when it holds what an earlier boot wrote, 0 when it is new (all zeros) or
// VESK_SIM_FLAT_BATTERY is "1". Nothing when the mapping does not hold the register.
void sim_window_power_up(const std::string &host_path, unsigned char *window, uint64_t offset, size_t length);

// ---- Test helpers ----

// Writes that many ticks into the timer FIFO; 0, or -1 with errno (ENXIO when no
// process has the timer open).
int sim_timer_step(const std::string &host_path, unsigned ticks);
// Ticks written but not yet read by the server; -1 with errno.
long sim_timer_pending(const std::string &host_path);
// The rate the server wrote to the timer of this process (0 when none yet).
int sim_timer_rate(const std::string &host_path);

struct SimReaderState {
    int opens = 0;         // times the server opened the node
    int stops = 0;         // control requests 1
    int starts = 0;        // control requests 2
    bool running = false;  // after the latest 1 or 2
    int error_code = 0;    // answered to request 255 (stays until changed)
    bool fail_requests = false;
};

// State of a reader node (all zero when never opened or set), from any process.
SimReaderState sim_reader_state(const std::string &host_path);
// Sends bytes to the server through the current board end of this process (never
// blocks: a full socket gives EAGAIN); 0, or -1 with errno.
int sim_reader_inject(const std::string &host_path, const void *data, size_t count);
// The code answered to request 255 (from any process); 0 or -1.
int sim_reader_set_error(const std::string &host_path, int code);
// Makes every control request fail (EIO) while set (from any process); 0 or -1.
int sim_reader_fail_requests(const std::string &host_path, bool fail);
// The server's next reads after what is queued give end of file; 0 or -1.
int sim_reader_eof(const std::string &host_path);
// The board end of the current open (to read what the server wrote), or -1. It stays
// owned by the simulator.
int sim_reader_board_fd(const std::string &host_path);
// For a board played by another process: a listening Unix socket at the host path;
// the caller accepts the reader's connections and closes the descriptor. -1 with errno.
int sim_reader_listen(const std::string &host_path);

// The 4-byte records written to the serial device so far (native byte order).
std::vector<uint32_t> sim_serial_records(const std::string &host_path);

// Register window through its file (16-bit, native byte order); peek gives 0xFFFF and
// poke -1 when the file or offset is bad.
uint16_t sim_window_peek16(const std::string &host_path, uint32_t offset);
int sim_window_poke16(const std::string &host_path, uint32_t offset, uint16_t value);

// Every tick the counter register (0x803C) was moved by, its wraps counted: a native
// uint64_t in "<window path>.ticks" that whatever moves the counter adds to (the master
// clock, sim_window_poke16), so that another process follows the counter however fast it
// is moved. The shared mapping of that word (made zero when missing; the caller unmaps
// sizeof(uint64_t)), or nullptr with errno.
uint64_t *sim_window_ticks_map(const std::string &window_host_path);
