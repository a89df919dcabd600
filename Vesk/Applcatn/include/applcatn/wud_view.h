// A bounded view of a Wud data set at its offsets, for the walks that follow its chains:
// the RAM image, an image in memory, the card's component file 0, or the data set of a
// trimmed RAM image, whose bytes behind the head that a trim moved to the card are read
// from (and written to) component file 0 where they alone lie.
//
// Every field is read only after its offset was checked against the view's size, so a
// damaged or hostile data set ends a walk instead of reading outside it. Main thread or
// the link service thread under the server lock; the data set must not change meanwhile.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applcatn/wud.h"

struct WudView {
    uint8_t *mem = nullptr;   // the image in memory (null: the file alone)
    int fd = -1;              // a file holding the data set at its offsets
    uint64_t size = 0;        // bytes of the data set
    // With both mem and fd and a displacement, mem is the image of the layout and fd
    // supplies only the bytes the image does not hold.
    WudLayout layout{0, 0};
    bool owns_fd = false;
    bool io_error = false;

    WudView() = default;
    WudView(const WudView &) = delete;
    WudView &operator=(const WudView &) = delete;
    ~WudView();

    bool in(uint64_t off, uint64_t n) const { return off <= size && n <= size - off; }
    bool read(uint64_t off, void *buf, size_t n);
    bool write(uint64_t off, const void *buf, size_t n);
    bool u32(uint64_t off, uint32_t *v);
    bool u16(uint64_t off, uint16_t *v);
    bool put32(uint64_t off, uint32_t v);
    // 2-of-3 vote of copies stride bytes apart; false when all three differ or the field
    // lies outside.
    bool vote(uint64_t off, uint32_t stride, uint32_t *v);
    bool put3(uint64_t off, uint32_t stride, uint32_t v);
    // The data set's identifier is there.
    bool kelto();
    // The image position of a data set offset when the RAM image holds it, else -1.
    int64_t position(uint64_t off) const { return mem ? wud_layout_position(layout, off) : -1; }

private:
    bool io(uint64_t off, uint8_t *buf, size_t n, bool put);
    bool file_io(uint64_t off, uint8_t *buf, size_t n, bool put);
};

// Walks the chain that starts at area offset first: visit(offset) for each area in order
// while it returns true. Chains only grow forwards, so a link that does not leads nowhere.
// True when the walk reached the chain's end or visit ended it; false when an area's link
// could not be read (outside the view, a failed vote or a chain turning back).
template <class Visit>
bool wud_view_walk(WudView &v, uint32_t first, Visit visit)
{
    for (uint32_t at = first; at;) {
        if (!v.in(at, WUD_AREA_HDR))
            return false;
        if (!visit(at))
            return true;
        uint32_t next = 0;
        if (!v.vote(at + WUD_AH_NEXT, WUD_AH_COPY, &next) || (next != 0 && next <= at))
            return false;
        at = next;
    }
    return true;
}

// The current data set whole: the RAM image and, where a trim moved bytes behind the head
// to the card, this test's component file 0 for them (writable when asked). False when there
// is no data set, or the image is trimmed and those bytes cannot be had: the card is not this
// test's, its copy is shorter than the data set, or a trim stands unfinished; the view then
// still reads what the image holds, and the moved bytes not at all.
bool wud_view_of_set(WudView *v, bool writable);
