// The bounded view of a Wud data set (see applcatn/wud_view.h).
#include "applcatn/wud_view.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "applcatn/pcmcia.h"
#include "applcatn/sysrec.h"
#include "vesk/e_file.h"

// Closes the descriptor only when this view opened it (owns_fd), so a descriptor the view was
// handed stays open after the view is gone.
WudView::~WudView()
{
    if (owns_fd && fd >= 0)
        close(fd);
}

bool WudView::file_io(uint64_t off, uint8_t *buf, size_t n, bool put)
{
    // With no descriptor every transfer fails and sets io_error; nothing here clears the flag, so
    // it records any failure over the view's life.
    if (fd < 0) {
        io_error = true;
        return false;
    }
    if (put) {
        if (e_pwrite_full(fd, buf, n, static_cast<off_t>(off)) != n) {
            io_error = true;
            return false;
        }
        return true;
    }
    // Reads loop until n bytes arrive: a short pread continues at off + got, EINTR retries, and a
    // zero return (end of file) fails like an error.
    size_t got = 0;
    while (got < n) {
        const ssize_t r = pread(fd, buf + got, n - got, static_cast<off_t>(off + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            io_error = true;
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

bool WudView::io(uint64_t off, uint8_t *buf, size_t n, bool put)
{
    // in() bounds the whole range first, so no piece below reaches past the view.
    if (!in(off, n))
        return false;
    if (!mem)
        return file_io(off, buf, n, put);
    // A range may run across the head: each piece from where it lies.
    while (n > 0) {
        // Each pass takes the longest piece that lies wholly in memory or wholly in the file.
        // Example, if wud_layout_position is negative for 1000..1499 only: head 1000, disp 500,
        // off 900, n 800 gives 100 bytes from memory, then min(700, 1500 - 1000) = 500 from the
        // file, then the last 200 from memory.
        size_t piece = n;
        const int64_t pos = wud_layout_position(layout, off);
        if (layout.disp != 0 && off < layout.head)
            piece = static_cast<size_t>(std::min<uint64_t>(n, layout.head - off));
        else if (pos < 0)
            piece = static_cast<size_t>(std::min<uint64_t>(n, static_cast<uint64_t>(layout.head) + layout.disp - off));
        if (pos < 0) {
            if (!file_io(off, buf, piece, put))
                return false;
        } else if (put) {
            memcpy(mem + pos, buf, piece);
        } else {
            memcpy(buf, mem + pos, piece);
        }
        off += piece;
        buf += piece;
        n -= piece;
    }
    return true;
}

bool WudView::read(uint64_t off, void *buf, size_t n) { return io(off, static_cast<uint8_t *>(buf), n, false); }

bool WudView::write(uint64_t off, const void *buf, size_t n)
{
    // The cast drops const only to share the io path; with put set, io only copies out of buf.
    return io(off, static_cast<uint8_t *>(const_cast<void *>(buf)), n, true);
}

bool WudView::u32(uint64_t off, uint32_t *v)
{
    uint8_t b[4];
    if (!read(off, b, 4))
        return false;
    *v = rec_get_u32(b);
    return true;
}

bool WudView::u16(uint64_t off, uint16_t *v)
{
    uint8_t b[2];
    if (!read(off, b, 2))
        return false;
    *v = rec_get_u16(b);
    return true;
}

bool WudView::put32(uint64_t off, uint32_t v)
{
    uint8_t b[4];
    rec_put_u32(b, v);
    return write(off, b, 4);
}

bool WudView::vote(uint64_t off, uint32_t stride, uint32_t *v)
{
    uint32_t a, b, c;
    // Reads three copies stride bytes apart, stopping at the first failed read; wud_agreed decides
    // the value from the three.
    return u32(off, &a) && u32(off + stride, &b) && u32(off + 2ull * stride, &c) && wud_agreed(a, b, c, v);
}

bool WudView::put3(uint64_t off, uint32_t stride, uint32_t v)
{
    // Writes the copies in order and stops at the first failure, so earlier copies may already
    // hold v when it returns false.
    return put32(off, v) && put32(off + stride, v) && put32(off + 2ull * stride, v);
}

bool WudView::kelto()
{
    char id[5];
    // Compares five bytes with no terminator.
    return read(WUD_HDR_IDENT, id, 5) && memcmp(id, "Kelto", 5) == 0;
}

bool wud_view_chain_ends(WudView &v, WudChain chain, uint32_t *first, uint32_t *last)
{
    const bool channels = chain == WUD_CHAIN_CHANNELS;
    *first = *last = 0;
    // The header pointer is stored in copies WUD_HDR_PTR_COPY apart; without agreement the chain
    // has no known first area and the call fails.
    if (!v.vote(WUD_HDR_PTRS + 4 * (channels ? WUD_HPTR_CHANNELS : WUD_HPTR_GLOBALS), WUD_HDR_PTR_COPY, first))
        return false;
    uint32_t sa = 0;
    // A zero or out-of-bounds state area, or no agreement on its last field, leaves last at 0 but
    // still returns true: only first is required.
    if (!v.vote(WUD_HDR_PTRS + 4 * WUD_HPTR_STATE, WUD_HDR_PTR_COPY, &sa) || !sa || !v.in(sa, WUD_SA_SIZE) ||
        !v.vote(sa + (channels ? WUD_SA_LAST_CHANNEL : WUD_SA_LAST_GLOBAL), 4, last))
        *last = 0;
    return true;
}

bool wud_view_card_only(const WudView &v, uint64_t off)
{
    // True for a memory view with no card file whose layout is displaced, when the offset maps to
    // no memory position: those bytes are on the card alone and this view cannot reach them.
    return v.mem && v.fd < 0 && v.layout.disp != 0 && v.position(off) < 0;
}

uint32_t wud_view_resume(WudView &v, uint32_t last)
{
    const uint64_t behind = static_cast<uint64_t>(v.layout.head) + v.layout.disp;
    // Only a settled, displaced in-memory view whose last area lies at or beyond head + disp can
    // have a resume point.
    if (!v.mem || v.layout.disp == 0 || v.half_moved || last < behind)
        return 0;
    uint32_t at = last;
    // Each step needs prev < at, so the walk strictly descends; the step bound, one more than the
    // area headers that fit in size, caps it as well.
    for (uint64_t steps = v.size / WUD_AREA_HDR + 1; steps > 0; --steps) {
        uint32_t self = 0, prev = 0;
        // An area counts only when its voted self offset equals where it was read and its voted
        // prev lies below it.
        if (!v.in(at, WUD_AREA_HDR) || !v.vote(at + WUD_AH_SELF, WUD_AH_COPY, &self) || self != at ||
            !v.vote(at + WUD_AH_PREV, WUD_AH_COPY, &prev) || prev >= at)
            return 0;
        // The chain's first area behind the head follows one the trim left on the card alone.
        if (prev < behind)
            return prev >= v.layout.head ? at : 0;
        at = prev;
    }
    return 0;
}

bool wud_view_of_set(WudView *v, bool writable)
{
    if (!v || !wud_base())
        return false;
    // A trim cut short is finished first where it can be: the finish shrinks the image, and
    // the view is measured as it leaves it.
    const bool pending = wud_layout().disp != 0 && pcm_trim_pending();
    uint8_t *base = wud_base();
    const uint32_t image = wud_image_size();
    const WudLayout layout = wud_layout();
    if (!base)
        return false;
    v->mem = base;
    v->layout = layout;
    v->size = image;
    if (layout.disp == 0)
        return true;
    // A head beyond the image cannot be displaced within it.
    if (layout.head > image)
        return false;
    // The view's size counts the displaced bytes too: image 4000 with disp 500 gives 4500.
    v->size = static_cast<uint64_t>(image) + layout.disp;
    // The bytes a trim moved are this test's card copy's alone, and only once no trim
    // stands half made.
    v->half_moved = pending;
    // On this false return v already holds mem, layout, size and half_moved.
    if (pending || !pcm_check_magic(0))
        return false;
    const int fd = wud_card_open_existing(0, writable ? 1 : 0);
    if (fd < 0)
        return false;
    v->fd = fd;
    v->owns_fd = true;
    struct stat st {};
    const uint64_t needed = static_cast<uint64_t>(layout.head) + layout.disp;
    // The card file must be a regular file holding at least head + disp bytes; otherwise the
    // descriptor just opened is closed and the view is left without one.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) < needed) {
        close(fd);
        v->fd = -1;
        v->owns_fd = false;
        return false;
    }
    return true;
}
