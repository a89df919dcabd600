/*
 * Provides two byte rings. e_Ring keeps its header at the start of one block and stores head, tail
 * and bounds as byte offsets from it, so the block can move under realloc or live in caller
 * memory; head == tail means empty. e_VRing attaches one shared-memory segment at two adjacent
 * addresses, so held data is always one contiguous span from read to write.
 */
#include "vesk/e_ring.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

static_assert(sizeof(e_Ring) == E_RING_HEADER, "the ring header is nine int32 fields");

namespace {

inline char *at(e_Ring *r, int32_t off) { return reinterpret_cast<char *>(r) + off; }

inline int32_t held_bytes(const e_Ring *r) {
    // When tail has wrapped below head, the gap between them is the free space: with buf_size 40,
    // head at first_elem + 30 and tail at first_elem + 10, 40 - 20 = 20 bytes are held.
    return r->tail >= r->head ? r->tail - r->head : r->buf_size - (r->head - r->tail);
}

inline int32_t held_elems(const e_Ring *r) { return held_bytes(r) / r->elem_size; }

// Offset of element i (i below the count held).
inline int32_t elem_pos(const e_Ring *r, int i) {
    // Widened so i * elem_size cannot overflow; with i below the count held, one wrap by buf_size
    // brings it back.
    int64_t p = int64_t(r->head) + int64_t(i) * r->elem_size;
    if (p >= r->end_elem) p -= r->buf_size;
    return int32_t(p);
}

void set_geometry(e_Ring *r, int32_t total_size) {
    r->total_size = total_size;
    // Rounds down to whole elements: with total_size E_RING_HEADER + 50 and elem_size 8, max_elems
    // is 6 and buf_size 48.
    r->max_elems = (total_size - E_RING_HEADER) / r->elem_size;
    r->buf_size = r->max_elems * r->elem_size;
    r->first_elem = E_RING_HEADER;
    r->end_elem = E_RING_HEADER + r->buf_size;
}

}  // namespace

extern "C" e_Ring *ring_init(void *mem, int total_size, int elem_size) {
    if (!mem || elem_size <= 0 || total_size < E_RING_HEADER || total_size - E_RING_HEADER < elem_size)
        return nullptr;
    e_Ring *r = static_cast<e_Ring *>(mem);
    r->elem_size = elem_size;
    set_geometry(r, total_size);
    r->head = r->tail = E_RING_HEADER;
    r->overflow = 0;
    return r;
}

extern "C" e_Ring *ring_new(int elem_size, int slots) {
    if (elem_size <= 0 || slots <= 0) return nullptr;
    const int64_t total = E_RING_HEADER + int64_t(elem_size) * slots;
    if (total > INT32_MAX) return nullptr;
    void *mem = calloc(1, size_t(total));
    if (!mem) return nullptr;
    return ring_init(mem, int(total), elem_size);
}

extern "C" int ring_put(e_Ring *r, const void *elem) {
    int32_t next = r->tail + r->elem_size;
    if (next >= r->end_elem) next = r->first_elem;
    // Advancing tail onto head would make a full ring look empty, so one slot stays free and at
    // most max_elems - 1 elements are held; overflow stays set.
    if (next == r->head) {
        r->overflow = 1;
        return 0;
    }
    // A null elem claims the slot unwritten; ring_peek can then fill it.
    if (elem) memcpy(at(r, r->tail), elem, size_t(r->elem_size));
    r->tail = next;
    return 1;
}

extern "C" void *ring_peek(e_Ring *r, int i) {
    if (i < 0 || i >= held_elems(r)) return nullptr;
    return at(r, elem_pos(r, i));
}

extern "C" e_Ring *ring_resize(e_Ring *r, int slots) {
    const int32_t held = held_elems(r);
    // Room for every held element plus the slot ring_put keeps free.
    if (slots <= held) return nullptr;
    const int64_t total64 = E_RING_HEADER + int64_t(r->elem_size) * slots;
    if (total64 > INT32_MAX) return nullptr;
    const int32_t total = int32_t(total64);
    const int32_t bytes = held * r->elem_size;

    if (slots < r->max_elems) {
        // Shrinking: the elements may lie beyond the new end, so line them up at the
        // start of the data area before the block is cut.
        char *tmp = static_cast<char *>(malloc(size_t(bytes) + 1));
        if (!tmp) return nullptr;
        void *p1, *p2;
        int l1, l2;
        ring_get_regions(r, 0, 0, &p1, &l1, &p2, &l2);
        memcpy(tmp, p1, size_t(l1));
        if (l2) memcpy(tmp + l1, p2, size_t(l2));
        memcpy(at(r, E_RING_HEADER), tmp, size_t(bytes));
        free(tmp);
        r->head = E_RING_HEADER;
        r->tail = E_RING_HEADER + bytes;
        e_Ring *n = static_cast<e_Ring *>(realloc(r, size_t(total)));
        if (!n) return nullptr;  // the old block still holds the same elements
        set_geometry(n, total);
        return n;
    }

    // Growing or equal: offsets stay valid wherever realloc moves the block.
    e_Ring *n = static_cast<e_Ring *>(realloc(r, size_t(total)));
    if (!n) return nullptr;
    const int32_t old_end = n->end_elem;
    set_geometry(n, total);
    if (n->tail < n->head) {
        // The older part ran to the old end; move it to the new end so the contents
        // stay one ring again.
        const int32_t len = old_end - n->head;
        // Example, elem_size 8, 4 slots grown to 6: head at first_elem + 16, tail at first_elem +
        // 8; the 16 bytes before the old end move to the new end, so head becomes first_elem + 32.
        memmove(at(n, n->end_elem - len), at(n, n->head), size_t(len));
        n->head = n->end_elem - len;
    }
    return n;
}

// n == 0 means every element from first on; a range outside what is held returns 0.
extern "C" int ring_get_regions(e_Ring *r, int first, int n, void **p1, int *len1, void **p2, int *len2) {
    const int32_t held = held_elems(r);
    if (first < 0 || n < 0 || first > held) return 0;
    if (n == 0) n = held - first;
    if (int64_t(first) + n > held) return 0;
    const int32_t start = elem_pos(r, first);
    const int32_t len = n * r->elem_size;
    // A span ending exactly at end_elem takes the second branch with len2 0.
    if (start + len < r->end_elem) {
        *p1 = at(r, start);
        *len1 = len;
        *p2 = nullptr;
        *len2 = 0;
    } else {
        *p1 = at(r, start);
        *len1 = r->end_elem - start;
        *p2 = at(r, r->first_elem);
        *len2 = len - *len1;
    }
    return 1;
}

// bytes must cover the whole span; an invalid range also gives -1.
extern "C" int ring_compare(e_Ring *r, const void *bytes, int first, int n) {
    void *p1, *p2;
    int l1, l2;
    if (!ring_get_regions(r, first, n, &p1, &l1, &p2, &l2)) return -1;
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    int c = memcmp(p1, b, size_t(l1));
    if (c == 0 && l2) c = memcmp(p2, b + l1, size_t(l2));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

extern "C" int ring_write(e_Ring *r, const void *bytes, int len) {
    if (len < 0) return 0;
    // Counts bytes, not elements; filling the buffer completely is refused so head == tail still
    // means empty, leaving at most buf_size - 1 bytes held.
    if (int64_t(held_bytes(r)) + len >= r->buf_size) {
        r->overflow = 1;
        return 0;
    }
    if (bytes) {
        const int32_t room = r->end_elem - r->tail;
        const char *b = static_cast<const char *>(bytes);
        // With buf_size 48, tail 8 bytes before end_elem and len 20, 8 bytes go at the end, 12 at
        // first_elem, and tail ends at first_elem + 12.
        if (len <= room) {
            memcpy(at(r, r->tail), b, size_t(len));
        } else {
            memcpy(at(r, r->tail), b, size_t(room));
            memcpy(at(r, r->first_elem), b + room, size_t(len - room));
        }
    }
    r->tail += len;
    if (r->tail >= r->end_elem) r->tail -= r->buf_size;
    return 1;
}

extern "C" void ring_consume(e_Ring *r, int n) {
    // Consuming more than is held would move head past tail and hand stale bytes
    // out as new ones; clamp to what is there.
    if (n <= 0) return;
    const int32_t held = held_bytes(r);
    if (n > held) n = held;
    r->head += n;
    if (r->head >= r->end_elem) r->head -= r->buf_size;
}

extern "C" void ring_dump(const e_Ring *r, FILE *out, const char *tag) {
    if (!tag) tag = "";
    if (!r) {
        fprintf(out, "ring_dump %s: NULL pointer\n", tag);
        return;
    }
    fprintf(out, "\n");
    fprintf(out, "ring_dump %s: total_size = %d\n", tag, r->total_size);
    fprintf(out, "ring_dump %s: elem_size = %d\n", tag, r->elem_size);
    fprintf(out, "ring_dump %s: max_elems = %d\n", tag, r->max_elems);
    fprintf(out, "ring_dump %s: buf_size = %d\n", tag, r->buf_size);
    fprintf(out, "ring_dump %s: first_elem = %d\n", tag, r->first_elem);
    fprintf(out, "ring_dump %s: end_elem = %d\n", tag, r->end_elem);
    fprintf(out, "ring_dump %s: head = %d\n", tag, r->head);
    fprintf(out, "ring_dump %s: tail = %d\n", tag, r->tail);
    fprintf(out, "ring_dump %s: overflow = %d\n", tag, r->overflow);
}

// ---- double-mapped ring ----

extern "C" e_VRing *vring_init(e_VRing *rec, size_t size) {
    // Rounded up to whole pages for the fixed-address attaches: with 4096-byte pages, 5000 becomes
    // 8192.
    if (size == 0 || size > 0x3FFFFFFF) return nullptr;
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) return nullptr;
    const size_t pg = size_t(page);
    size = (size + pg - 1) / pg * pg;

    // An address range that takes both mappings back to back, held until the segment is
    // attached over it: a range given back first is free for whatever another thread maps
    // meanwhile, and the attach would then be refused.
    void *res = mmap(nullptr, 2 * size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (res == MAP_FAILED) {
        perror("failed");
        return nullptr;
    }
    char *base = static_cast<char *>(res);
    char *mirror = base + size;

    // Only a record allocated here is freed on failure.
    const bool own = rec == nullptr;
    if (own) {
        rec = static_cast<e_VRing *>(calloc(1, sizeof *rec));
        if (!rec) {
            munmap(res, 2 * size);
            return nullptr;
        }
    }

    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0700);
    // Start at shmat's failure value, so cleanup detaches only what attached.
    void *a1 = reinterpret_cast<void *>(-1), *a2 = reinterpret_cast<void *>(-1);
    bool ok = id >= 0;
    if (ok) {
        a1 = shmat(id, base, SHM_REMAP);
        ok = a1 == base;
    }
    if (ok) {
        a2 = shmat(id, mirror, SHM_REMAP);
        ok = a2 == mirror;
    }
    if (id >= 0) {
        // Removed at once: the segment lives only as long as our two attachments.
        const int saved = errno;
        shmctl(id, IPC_RMID, nullptr);
        errno = saved;
    }
    if (!ok) {
        const int saved = errno;
        if (a2 != reinterpret_cast<void *>(-1)) shmdt(a2);
        if (a1 != reinterpret_cast<void *>(-1)) shmdt(a1);
        munmap(res, 2 * size);  // what is left of the reservation
        if (own) free(rec);
        errno = saved;
        return nullptr;
    }
    rec->base = base;
    rec->mirror = mirror;
    rec->read = rec->write = base;
    rec->size = size;
    return rec;
}

extern "C" e_VRing *vring_new(size_t size) { return vring_init(nullptr, size); }

extern "C" void vring_fini(e_VRing *rec) {
    if (!rec) return;
    if (rec->base) shmdt(rec->base);
    if (rec->mirror) shmdt(rec->mirror);
    memset(rec, 0, sizeof *rec);
}

extern "C" void vring_free(e_VRing *rec) {
    if (!rec) return;
    vring_fini(rec);
    free(rec);
}

// The caller writes up to size minus held bytes at write, contiguous across the mirror, then
// commits; the whole size can be held.
extern "C" int vring_commit(e_VRing *rec, size_t n) {
    const size_t held = size_t(rec->write - rec->read);
    if (n > rec->size - held) return 0;
    rec->write += n;
    return 1;
}

extern "C" int vring_consume(e_VRing *rec, size_t n) {
    if (n > size_t(rec->write - rec->read)) return 0;
    rec->read += n;
    if (rec->read == rec->write) {
        rec->read = rec->write = rec->base;
    } else if (rec->read > rec->mirror) {
        rec->read -= rec->size;
        rec->write -= rec->size;
    }
    return 1;
}
