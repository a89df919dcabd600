/*
 * Wraps platform services behind a C interface: mapping physical memory and the hardware register
 * block, sleeping in milliseconds, and reporting file system space. Space figures come from the
 * simulated card's size file when the device is not real hardware and the descriptor lies on that
 * card. Otherwise they come from fstatfs. e_fs_blocks then rescales either source to 32-bit counts
 * of 512-byte blocks.
 */
#include "vesk/e_sys.h"

#include "vesk/bdev.h"
#include "vesk/root.h"

#include "sim/card.h"

#include <errno.h>
#include <sys/statfs.h>
#include <time.h>

#include <cstdint>

// Null until e_map_hw_registers succeeds, and set back to null on unmapping, so unmapping twice
// calls e_reg_unmap only once.
void *e_hw_registers = nullptr;

extern "C" void *e_map_physical(uint64_t phys, size_t length) { return e_dev_map_physical(phys, length); }

extern "C" int e_map_hw_registers(void) {
    e_hw_registers = e_reg_map();
    return e_hw_registers ? 0 : -1;
}

extern "C" int e_unmap_hw_registers(void) {
    if (e_hw_registers) e_reg_unmap();
    e_hw_registers = nullptr;
    return 0;
}

extern "C" int e_msleep(int ms) {
    if (ms <= 0) return 0;
    // For 1500 ms this gives 1 s and 500000000 ns. When a signal cuts the sleep short, the loop
    // sleeps again for the time left in rem.
    struct timespec req = {ms / 1000, long(ms % 1000) * 1000000L}, rem = {0, 0};
    while (nanosleep(&req, &rem) == -1 && errno == EINTR) req = rem;
    return 0;
}

namespace {
// With 4096-byte blocks the factor is 8, so any count above 536870911 clamps to UINT32_MAX.
uint32_t blocks512(uint64_t blocks, uint64_t factor) {
    // Disks beyond 2 TB do not fit 32 bits of 512-byte blocks; report the most we can
    // rather than a wrapped-around small number that looks like a full disk.
    if (factor && blocks > UINT32_MAX / factor) return UINT32_MAX;
    return uint32_t(blocks * factor);
}
}  // namespace

extern "C" int e_fs_figures(int fd, e_FsFigures *out) {
    if (!out) {
        errno = EINVAL;
        return -1;
    }
    if (!e_dev_hardware() && sim_card_holds(e_path(kSimCardRoot), fd)) {
        uint64_t size = 0, used = 0;
        sim_card_space(e_path(kSimCardRoot), e_path(kSimCardSizeFile), &size, &used);
        out->block_size = 512;
        out->blocks = size / 512;
        // Free space is the card size less its used bytes, floored at zero once used reaches the
        // size. Free and available are the same here.
        out->free_blocks = out->avail_blocks = used < size ? (size - used) / 512 : 0;
        out->type = 0;
        return 0;
    }
    struct statfs st;
    const int rc = fstatfs(fd, &st);
    if (rc != 0) return rc;
    out->block_size = st.f_bsize > 0 ? uint64_t(st.f_bsize) : 0;
    out->blocks = uint64_t(st.f_blocks);
    out->free_blocks = uint64_t(st.f_bfree);
    out->avail_blocks = uint64_t(st.f_bavail);
    out->type = long(st.f_type);
    return 0;
}

extern "C" int e_fs_blocks(int fd, uint32_t *avail, uint32_t *total) {
    e_FsFigures f;
    const int rc = e_fs_figures(fd, &f);
    if (rc != 0) return rc;
    const uint64_t factor = f.block_size / 512;
    if (avail) *avail = blocks512(f.avail_blocks, factor);
    if (total) *total = blocks512(f.blocks, factor);
    return 0;
}
