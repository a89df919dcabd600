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
    // A trim cut short stands unfinished: the image behind the head is half moved.
    bool half_moved = false;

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

// The two chains whose ends the header and the state area record.
enum WudChain { WUD_CHAIN_CHANNELS, WUD_CHAIN_GLOBALS };

// The first area of the chain (its header pointer) and its last one (the state area's record
// of it, 0 when that cannot be read). False when the header pointer cannot be read.
bool wud_view_chain_ends(WudView &v, WudChain chain, uint32_t *first, uint32_t *last);
// True when the view cannot read the area at off because a trim left it on the card alone and
// the view has no card for it.
bool wud_view_card_only(const WudView &v, uint64_t off);
// Where a walk of a chain goes on past its areas on the card alone, when the view has no card
// for them: the chain's first area that the image holds behind the head, found from its last
// area back along the previous links while they stay there. Links that do not lead back, or
// more steps than the image holds area headers, lead nowhere: 0, as when last is not there.
uint32_t wud_view_resume(WudView &v, uint32_t last);

// Walks the chain as wud_view_walk does, also where a trim left some of its areas on the card
// alone and the view has no card for them (the card is away): the walk then goes on at the
// chain's first area behind the head (wud_view_resume), so that it still reaches the newest
// areas, which the image holds. *skipped is set when areas were passed over that way.
template <class Visit>
bool wud_view_walk_chain(WudView &v, WudChain chain, Visit visit, bool *skipped = nullptr)
{
    uint32_t first = 0, last = 0;
    if (skipped)
        *skipped = false;
    if (!wud_view_chain_ends(v, chain, &first, &last))
        return false;
    uint32_t gap = 0;  // the first area the view cannot read
    const bool walked = wud_view_walk(v, first, [&](uint32_t at) {
        if (wud_view_card_only(v, at)) {
            gap = at;
            return false;
        }
        return visit(at);
    });
    if (!gap)
        return walked;
    // Behind the head every offset is the image's: the walk goes on once, and forwards.
    const uint32_t from = wud_view_resume(v, last);
    if (from <= gap)
        return false;
    if (skipped)
        *skipped = true;
    return wud_view_walk(v, from, visit);
}

// The current data set whole: the RAM image and, where a trim moved bytes behind the head
// to the card, this test's component file 0 for them (writable when asked). False when there
// is no data set, or the image is trimmed and those bytes cannot be had: the card is not this
// test's, its copy is shorter than the data set, or a trim stands unfinished; the view then
// still reads what the image holds, and the moved bytes not at all.
bool wud_view_of_set(WudView *v, bool writable);
