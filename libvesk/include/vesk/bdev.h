// Board device interface: the one layer through which the server reaches the loop
// timer, the board readers, the board memories, the processor board's serial signal
// device and the hardware register window.
//
// Two back ends sit behind it:
//   - the real device nodes (plain open/read/write/lseek/ioctl/mmap on the host path
//     of each device path), chosen when the environment variable VESK_HARDWARE is "1";
//   - the board simulator of platform/sim, chosen otherwise (the default), so that the
//     whole device half runs without root and without boards.
// The choice is made at each open or map (the environment is read anew), so a test can
// switch a fresh process over. Once a descriptor is open, the calls below follow the
// back end that opened it.
//
// Every path given here is a device path ("/dev/...") and goes through e_path(), so it
// lands under VESK_ROOT.
//
// Callers must close what they open here with e_dev_close (the simulator keeps state
// per descriptor: the timer's tick thread, the readers' control requests).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Device control requests of the board readers (argument: pointer to an int).
#define E_DEV_STOP 1        // stop the board's data stream
#define E_DEV_START 2       // start it
#define E_DEV_GET_ERROR 255 // store the device's error code in the int

// Device error codes read with E_DEV_GET_ERROR.
#define E_DEVERR_NO_ERROR 0
#define E_DEVERR_CRITICAL_BADNESS 1
#define E_DEVERR_MISSED_INTERRUPT 2
#define E_DEVERR_BUFFER_OVERFLOW 3
#define E_DEVERR_WRITE_TIMEOUT 4
#define E_DEVERR_HARDWARE_BUFFER_OVERFLOW 5

// Control requests of the board memories (argument: pointer to a 4-byte block of two
// uint16_t, first value then second).
#define E_EEPROM_GET_PARAMS 1
#define E_EEPROM_SET_PARAMS 2
#define E_EEPROM_SIZE 8192  // bytes per board memory device

// The hardware register window.
#define E_HW_REG_PHYS 0xEDAC0000ULL
#define E_HW_REG_SIZE 65536u

// 1 when the real device nodes are used (VESK_HARDWARE=1), 0 for the simulator.
int e_dev_hardware(void);

// Opens a device node: the loop timer ("/dev/timer", "/dev/vesk/timer"), a board
// reader (the "device" value of the device file), a board memory
// ("/dev/vesk/eeprom/%ld") or the processor board serial device
// ("/dev/vesk/mpbserial/1"), with open(2) flags. The descriptor, or -1 with errno.
// In the simulator any other "/dev/..." path with nothing at its host path is a board
// reader (serial ports included); something placed there (a FIFO, a terminal) is
// opened as it is; "/dev/null" is the machine's own. "/dev/mem" is only mapped.
int e_dev_open(const char *device_path, int flags);
ssize_t e_dev_read(int fd, void *buf, size_t count);
ssize_t e_dev_write(int fd, const void *buf, size_t count);
off_t e_dev_seek(int fd, off_t offset, int whence);
// ioctl(2) on a device descriptor: 0 (or the driver's non-negative result) on
// success, -1 with errno on failure.
int e_dev_ioctl(int fd, unsigned long request, void *arg);
int e_dev_close(int fd);

// A shared read/write mapping of a physical range through "/dev/mem", or (void *)-1
// with errno (the descriptor is closed again, the mapping stays). The simulator
// holds only the register window: ranges outside it fail with EINVAL.
void *e_dev_map_physical(uint64_t phys, size_t length);
int e_dev_unmap(void *addr, size_t length);

// The register window, mapped once by the application boot. e_reg_map maps it when it
// is not mapped yet and returns its address (only as a "mapped" token; registers are
// reached through the accessors), or NULL. e_reg_unmap drops it; it must not race with
// accessors on other threads.
void *e_reg_map(void);
int e_reg_unmap(void);
int e_reg_mapped(void);

// 16-bit registers at even offsets below E_HW_REG_SIZE. With no window mapped or a bad
// offset a read gives 0xFFFF (as an empty bus) and a write is dropped and returns -1;
// a good write returns 0.
uint16_t e_reg_read16(uint32_t offset);
int e_reg_write16(uint32_t offset, uint16_t value);

#ifdef __cplusplus
}
#endif
