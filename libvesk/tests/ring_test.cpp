/*
 * Tests two ring buffers. `e_Ring` keeps a 36-byte header, followed by fixed-size element slots,
 * or single bytes when the element size is 1. `head` and `tail` are byte offsets from the ring
 * start, and one slot always stays free, so equal offsets mean empty. `e_VRing` maps the same
 * pages twice in a row, so data and free space are always one contiguous range from the `read` and
 * `write` pointers. The tests check geometry, fullness, wrapping, region views, comparison,
 * resizing and dumping, plus the double mapping while another thread maps memory.
 */
#include "vesk/e_ring.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct RingFree {
    void operator()(e_Ring *r) const { free(r); }
};

int held_bytes(const e_Ring *r) {
    // When `tail` has wrapped below `head`, the held bytes are the buffer size minus the free gap
    // between them.
    return r->tail >= r->head ? r->tail - r->head : r->buf_size - (r->head - r->tail);
}

std::string contents(e_Ring *r) {
    void *p1, *p2;
    int l1, l2;
    // The arguments (0, 0) ask for everything held, split into the part up to the buffer end and
    // the wrapped part.
    if (!ring_get_regions(r, 0, 0, &p1, &l1, &p2, &l2)) return "<none>";
    std::string s(static_cast<char *>(p1), size_t(l1));
    if (l2) s.append(static_cast<char *>(p2), size_t(l2));
    return s;
}

TEST(Ring, InitGeometryAndRefusals) {
    alignas(8) char block[36 + 7 * 10 + 5];
    // 111 bytes minus the 36-byte header leave 75; with 7-byte elements that is 10 slots, 70 bytes
    // from offset 36 to 106.
    e_Ring *r = ring_init(block, sizeof block, 7);
    ASSERT_EQ(r, reinterpret_cast<e_Ring *>(block));
    EXPECT_EQ(r->total_size, int(sizeof block));
    EXPECT_EQ(r->max_elems, 10);  // the 5 bytes left by rounding are never used
    EXPECT_EQ(r->buf_size, 70);
    EXPECT_EQ(r->first_elem, 36);
    EXPECT_EQ(r->end_elem, 106);
    EXPECT_EQ(r->head, 36);
    EXPECT_EQ(r->tail, 36);
    EXPECT_EQ(r->overflow, 0);

    EXPECT_EQ(ring_init(nullptr, 100, 1), nullptr);
    EXPECT_EQ(ring_init(block, 36 + 6, 7), nullptr);  // no room for one element
    // Element size 0 is refused.
    EXPECT_EQ(ring_init(block, 40, 0), nullptr);
    EXPECT_EQ(ring_new(0, 10), nullptr);
    EXPECT_EQ(ring_new(1 << 20, 1 << 12), nullptr);  // beyond the 32-bit header fields
}

// Fullness: both element rings and byte rings keep one slot free.
TEST(Ring, FullnessKeepsOneSlotFree) {
    const struct {
        int elem, slots;
    } cases[] = {{20, 60}, {1, 49152}, {8, 2}, {3, 5}};
    for (const auto &c : cases) {
        std::unique_ptr<e_Ring, RingFree> r(ring_new(c.elem, c.slots));
        ASSERT_TRUE(r) << c.elem << "x" << c.slots;
        EXPECT_EQ(r->total_size, 36 + c.elem * c.slots);
        std::vector<char> e(size_t(c.elem));
        for (int i = 0; i < c.slots - 1; ++i) {
            // Each element is filled with its own index, masked to seven bits, so peeks can tell
            // which one they got.
            std::memset(e.data(), i & 0x7F, e.size());
            ASSERT_EQ(ring_put(r.get(), e.data()), 1) << i;
        }
        EXPECT_EQ(r->overflow, 0);
        // A failed put sets `overflow`, which stays set after later successful puts.
        EXPECT_EQ(ring_put(r.get(), e.data()), 0);
        EXPECT_EQ(r->overflow, 1);
        EXPECT_EQ(held_bytes(r.get()), (c.slots - 1) * c.elem);
        // Element i is where it was put, and one past the last is absent.
        for (int i : {0, (c.slots - 2) / 2, c.slots - 2}) {
            auto *p = static_cast<char *>(ring_peek(r.get(), i));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p[0], char(i & 0x7F));
        }
        EXPECT_EQ(ring_peek(r.get(), c.slots - 1), nullptr);
        // After taking one out there is room again; overflow stays set.
        ring_consume(r.get(), c.elem);
        EXPECT_EQ(ring_put(r.get(), e.data()), 1);
        EXPECT_EQ(r->overflow, 1);
    }
}

TEST(Ring, ByteRingWriteFailsWholeWhenItWouldFill) {
    std::unique_ptr<e_Ring, RingFree> r(ring_new(1, 49152));
    std::vector<char> chunk(49150, 'a');
    ASSERT_EQ(ring_write(r.get(), chunk.data(), int(chunk.size())), 1);
    const int tail = r->tail;
    // 49150 + 2 bytes would fill all 49152 and leave no free slot, so the whole write is refused.
    EXPECT_EQ(ring_write(r.get(), "bc", 2), 0);  // would make 49152
    EXPECT_EQ(r->tail, tail);                    // nothing stored partially
    EXPECT_EQ(r->overflow, 1);
    EXPECT_EQ(ring_write(r.get(), "b", 1), 1);  // 49151 is the most it holds
    EXPECT_EQ(held_bytes(r.get()), 49151);
}

TEST(Ring, WriteAcrossTheEndAndRegions) {
    std::unique_ptr<e_Ring, RingFree> r(ring_new(1, 16));
    ASSERT_EQ(ring_write(r.get(), "0123456789", 10), 1);
    // The 16-byte area spans offsets 36 to 52. After the first write, the 8 consumed bytes put
    // `head` at 44 and `tail` stays at 46.
    ring_consume(r.get(), 8);
    ASSERT_EQ(ring_write(r.get(), "abcdefghij", 10), 1);  // 6 bytes to the end, 4 wrapped
    EXPECT_EQ(r->tail, 36 + 4);

    void *p1, *p2;
    int l1, l2;
    ASSERT_EQ(ring_get_regions(r.get(), 0, 0, &p1, &l1, &p2, &l2), 1);
    // The held bytes are "89abcdefghij": "89abcdef" from 44 up to the end, then "ghij" from the
    // start of the area.
    EXPECT_EQ(std::string(static_cast<char *>(p1), size_t(l1)), "89abcdef");
    EXPECT_EQ(p2, reinterpret_cast<char *>(r.get()) + 36);
    EXPECT_EQ(std::string(static_cast<char *>(p2), size_t(l2)), "ghij");

    // A run inside the first span is one span.
    ASSERT_EQ(ring_get_regions(r.get(), 2, 3, &p1, &l1, &p2, &l2), 1);
    EXPECT_EQ(std::string(static_cast<char *>(p1), size_t(l1)), "abc");
    EXPECT_EQ(p2, nullptr);
    EXPECT_EQ(l2, 0);
    // A run after the wrap is one span at the start of the data area.
    ASSERT_EQ(ring_get_regions(r.get(), 9, 2, &p1, &l1, &p2, &l2), 1);
    EXPECT_EQ(std::string(static_cast<char *>(p1), size_t(l1)), "hi");

    // A run must lie within the 12 held bytes; here 10 + 3 = 13 is too many.
    EXPECT_EQ(ring_get_regions(r.get(), 10, 3, &p1, &l1, &p2, &l2), 0);  // only 12 held
    EXPECT_EQ(ring_get_regions(r.get(), 13, 0, &p1, &l1, &p2, &l2), 0);

    const struct {
        const char *bytes;
        int first, n, want;
    } cmp[] = {
        {"89abcdefghij", 0, 0, 0}, {"89abcdefghik", 0, 0, -1}, {"89abcdefghii", 0, 0, 1},
        {"efgh", 6, 4, 0},         {"efgi", 6, 4, -1},         {"x", 12, 1, -1},
    };
    for (const auto &c : cmp)
        EXPECT_EQ(ring_compare(r.get(), c.bytes, c.first, c.n), c.want) << c.bytes;

    ring_consume(r.get(), 12);
    EXPECT_EQ(r->head, r->tail);
    EXPECT_EQ(contents(r.get()), "");
}

TEST(Ring, CommitWithNullSource) {
    std::unique_ptr<e_Ring, RingFree> r(ring_new(4, 4));
    // The bytes are written straight at `tail`; committing with a null source then advances `tail`
    // over them without copying.
    std::memcpy(reinterpret_cast<char *>(r.get()) + r->tail, "WXYZ", 4);
    ASSERT_EQ(ring_put(r.get(), nullptr), 1);
    EXPECT_EQ(std::memcmp(ring_peek(r.get(), 0), "WXYZ", 4), 0);

    std::unique_ptr<e_Ring, RingFree> b(ring_new(1, 8));
    std::memcpy(reinterpret_cast<char *>(b.get()) + b->tail, "hey", 3);
    ASSERT_EQ(ring_write(b.get(), nullptr, 3), 1);
    EXPECT_EQ(contents(b.get()), "hey");
}

TEST(Ring, ConsumeNeverPassesTail) {
    std::unique_ptr<e_Ring, RingFree> r(ring_new(1, 8));
    ASSERT_EQ(ring_write(r.get(), "abc", 3), 1);
    // A count above the held bytes stops at `tail`, and a negative count changes nothing.
    ring_consume(r.get(), 100);
    EXPECT_EQ(r->head, r->tail);
    ring_consume(r.get(), -5);
    EXPECT_EQ(r->head, r->tail);
    ASSERT_EQ(ring_write(r.get(), "xyz", 3), 1);
    EXPECT_EQ(contents(r.get()), "xyz");
}

// Resizing keeps the elements in order, whether or not they wrapped.
TEST(Ring, ResizeKeepsOrder) {
    const struct {
        const char *what;
        int consume;  // bytes taken out before refilling, to place the wrap
        int slots;
    } cases[] = {
        {"grow, not wrapped", 0, 20},
        {"grow, wrapped", 6, 20},
        {"grow, wrapped at the last byte", 9, 64},
        {"shrink, not wrapped", 0, 7},
        {"shrink, wrapped", 3, 8},
    };
    for (const auto &c : cases) {
        // This ring holds 9 bytes. Consuming `c.consume` bytes and writing as many again moves the
        // data so that it wraps at a chosen place.
        e_Ring *r = ring_new(1, 10);
        ASSERT_EQ(ring_write(r, "0123456789", 9), 1);
        ring_consume(r, c.consume);
        std::string want = std::string("012345678").substr(size_t(c.consume));
        const std::string more = std::string("abcdefghi").substr(0, size_t(c.consume));
        ASSERT_EQ(ring_write(r, more.data(), int(more.size())), 1);
        want += more;
        if (c.slots <= 9) {  // shrinking needs fewer held
            // To fit in the new ring, the oldest bytes are dropped until at most slots - 1 remain.
            // For 8 slots, 9 - 7 = 2 are dropped.
            ring_consume(r, 9 - (c.slots - 1));
            want = want.substr(size_t(9 - (c.slots - 1)));
        }
        ASSERT_EQ(contents(r), want) << c.what;
        e_Ring *n = ring_resize(r, c.slots);
        ASSERT_NE(n, nullptr) << c.what;
        EXPECT_EQ(n->max_elems, c.slots) << c.what;
        // With 1-byte elements the new ring has 36 + slots bytes and no leftover space.
        EXPECT_EQ(n->total_size, 36 + c.slots) << c.what;
        EXPECT_EQ(contents(n), want) << c.what;
        // Still a working ring: fill it up to its new capacity.
        const int room = c.slots - 1 - int(want.size());
        std::string fill(size_t(room), '#');
        EXPECT_EQ(ring_write(n, fill.data(), room), 1) << c.what;
        EXPECT_EQ(contents(n), want + fill) << c.what;
        // After the fill there is no free slot beyond the one kept, so even one more byte is
        // refused.
        EXPECT_EQ(ring_write(n, "!", 1), 0) << c.what;
        free(n);
    }
}

TEST(Ring, ResizeRefusesTooFewSlots) {
    std::unique_ptr<e_Ring, RingFree> r(ring_new(20, 60));
    for (int i = 0; i < 5; ++i) ASSERT_EQ(ring_put(r.get(), nullptr), 1);
    // Five held elements need at least 6 slots. Both requests are refused, and the ring keeps its
    // 60 slots.
    EXPECT_EQ(ring_resize(r.get(), 5), nullptr);
    EXPECT_EQ(ring_resize(r.get(), 3), nullptr);
    EXPECT_EQ(r->max_elems, 60);
}

TEST(Ring, Dump) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    ASSERT_NE(f, nullptr);
    std::unique_ptr<e_Ring, RingFree> r(ring_new(20, 60));
    ring_dump(nullptr, f, "x");
    ring_dump(r.get(), f, "pk");
    fclose(f);
    const std::string want =
        "ring_dump x: NULL pointer\n\n"
        "ring_dump pk: total_size = 1236\n"
        "ring_dump pk: elem_size = 20\n"
        "ring_dump pk: max_elems = 60\n"
        "ring_dump pk: buf_size = 1200\n"
        "ring_dump pk: first_elem = 36\n"
        "ring_dump pk: end_elem = 1236\n"
        "ring_dump pk: head = 36\n"
        "ring_dump pk: tail = 36\n"
        "ring_dump pk: overflow = 0\n";
    EXPECT_EQ(std::string(buf, len), want);
    free(buf);
}

struct VRingFree {
    void operator()(e_VRing *v) const { vring_free(v); }
};

TEST(VRing, OnePageCommitConsumeAndMirror) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // 2048 bytes are rounded up to one whole page, and the mirror mapping follows right after the
    // base.
    std::unique_ptr<e_VRing, VRingFree> v(vring_new(2048));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->size, page);
    EXPECT_EQ(v->mirror, v->base + page);
    EXPECT_EQ(v->read, v->base);
    EXPECT_EQ(v->write, v->base);

    // The second mapping shows the same memory.
    v->base[5] = 'q';
    EXPECT_EQ(v->mirror[5], 'q');

    // A commit is refused when it exceeds the free space, and `write` stays put. Unlike `e_Ring`,
    // a full page may be committed.
    EXPECT_EQ(vring_commit(v.get(), page + 1), 0);
    EXPECT_EQ(v->write, v->base);
    EXPECT_EQ(vring_commit(v.get(), page), 1);
    EXPECT_EQ(vring_commit(v.get(), 1), 0);
    EXPECT_EQ(vring_consume(v.get(), page + 1), 0);
    // Consuming the full page brings `read` to the mirror, and both pointers are moved back by
    // `size` to `base`.
    EXPECT_EQ(vring_consume(v.get(), page), 1);
    EXPECT_EQ(v->read, v->base);
    EXPECT_EQ(v->write, v->base);
}

// Contents and free space stay contiguous as the data runs round many times.
TEST(VRing, WrapKeepsContentsContiguous) {
    std::unique_ptr<e_VRing, VRingFree> v(vring_new(4096));
    ASSERT_TRUE(v);
    const size_t size = v->size;
    unsigned char next_in = 0, next_out = 0;
    size_t produced = 0;
    const size_t chunks[] = {1000, 3, 777, 2500, 1, 4000};
    for (int round = 0; round < 40; ++round) {
        const size_t want = chunks[round % 6];
        const size_t room = size - size_t(v->write - v->read);
        const size_t put = want < room ? want : room;
        // Writes may run past `base + size` into the mirror, yet still land in the ring's memory.
        for (size_t i = 0; i < put; ++i) v->write[i] = static_cast<char>(next_in++);  // one contiguous range
        ASSERT_EQ(vring_commit(v.get(), put), 1);
        produced += put;

        const size_t held = size_t(v->write - v->read);
        // Taking two thirds plus an alternating 1 moves the positions around, so the wrap falls at
        // a different place each round.
        const size_t take = held * 2 / 3 + (round % 2);
        for (size_t i = 0; i < take; ++i) ASSERT_EQ(static_cast<unsigned char>(v->read[i]), next_out++) << round << " " << i;
        ASSERT_EQ(vring_consume(v.get(), take), 1);
        ASSERT_GE(v->read, v->base);
        ASSERT_LE(v->read, v->mirror);
        // The pointers stay within one lap: `read` lies between `base` and `mirror`, and `write`
        // is at most `size` ahead of it.
        ASSERT_LE(v->write, v->read + size);
    }
    EXPECT_GT(produced, 4 * size);  // really went round
}

TEST(VRing, EmbeddedRecordAndRefusals) {
    e_VRing rec;
    // The 0x5A pattern shows that `vring_init` does not rely on a zeroed record; one byte is
    // rounded up to a page.
    std::memset(&rec, 0x5A, sizeof rec);
    ASSERT_EQ(vring_init(&rec, 1), &rec);
    EXPECT_EQ(rec.size, size_t(sysconf(_SC_PAGESIZE)));
    vring_fini(&rec);
    EXPECT_EQ(rec.base, nullptr);
    EXPECT_EQ(rec.size, 0u);

    // 1 GiB and 0 bytes are both refused.
    EXPECT_EQ(vring_new(0x40000000), nullptr);
    EXPECT_EQ(vring_new(0), nullptr);
}

// Another thread of the process maps memory while rings are made: the address range a ring
// picked is its own from the start, never free for the other thread's maps to take (an
// adapter's or a serial port's set-up in the server failed so, when a thread of the server
// started meanwhile).
TEST(VRing, MapsOfAnotherThreadNeverTakeARingsRange) {
    std::atomic<bool> done{false};
    std::thread mapper([&done] {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        while (!done.load()) {
            void *p = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p != MAP_FAILED) munmap(p, page);
        }
    });
    int refused = 0;
    // 1000 rings are made while the other thread maps and unmaps pages; each must be created and
    // show its writes through the mirror.
    for (int i = 0; i < 1000; ++i) {
        e_VRing *v = vring_new(4096);
        if (!v) {
            ++refused;
            continue;
        }
        v->base[0] = 'a';
        EXPECT_EQ(v->mirror[0], 'a');
        vring_free(v);
    }
    done.store(true);
    mapper.join();
    EXPECT_EQ(refused, 0);
}

}  // namespace
