// Small system utilities shared by board and client code: the hardware register
// window, a millisecond sleep and the free space of a file system.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The 64 KB register window of the memory-mapped boards (physical 0xEDAC0000), or
// null while it is not mapped. Board code tests it before touching a register and
// then reads and writes the registers through e_reg_read16 / e_reg_write16 of
// vesk/bdev.h, never through this pointer, so that the simulator can answer.
extern void *e_hw_registers;

// A shared read/write mapping of a physical range through "/dev/mem", or (void *)-1.
void *e_map_physical(uint64_t phys, size_t length);
// 0 after mapping the register window into e_hw_registers; -1 (pointer null) on failure.
int e_map_hw_registers(void);
// Drops the window when mapped and clears the pointer; returns 0.
int e_unmap_hw_registers(void);

// Sleeps the whole time even when signals interrupt it; returns 0.
int e_msleep(int ms);

// The file system of an open descriptor: its block size, total, free and available
// blocks and its type number. On an ordinary machine a descriptor on the PC card ("/hd")
// gets the simulated card's figures (sim/card.h) in 512-byte blocks, type 0, instead of
// the host file system's. 0, or -1 with errno set.
typedef struct {
    uint64_t block_size, blocks, free_blocks, avail_blocks;
    long type;
} e_FsFigures;
int e_fs_figures(int fd, e_FsFigures *out);

// Available and total size of the file system of fd in 512-byte blocks (saturated
// at UINT32_MAX); 0, or the failure result of the file-system query (-1, errno set).
int e_fs_blocks(int fd, uint32_t *avail, uint32_t *total);

#ifdef __cplusplus
}
#endif
