// Ring buffers.
//
// e_Ring: fixed-size elements (or bytes, element size 1) in ONE heap block: a 36-byte
// header of nine int32 fields followed directly by the data area. Positions are byte
// offsets from the block start, so the block may be reallocated and freed with one
// free(). One slot always stays free: a ring of max_elems slots holds at most
// max_elems - 1 elements. Owners read head, tail, buf_size and elem_size directly to
// count elements and to find the free space behind tail (then commit with a null
// source to ring_put / ring_write).
//
// e_VRing: a System V shared memory segment mapped twice, back to back, so that the
// contents (read .. write) and the free space (write .. read + size) are always one
// contiguous range. The segment is private to the process and removed at creation.
//
// Neither ring locks: each is used by one thread at a time under its owner's rules.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct e_Ring {
    int32_t total_size;  // bytes of the whole block, header included
    int32_t elem_size;   // bytes per element (1 for a byte ring)
    int32_t buf_size;    // bytes of the data area = max_elems * elem_size
    int32_t max_elems;   // element slots
    int32_t first_elem;  // offset of the data area, always E_RING_HEADER
    int32_t end_elem;    // first_elem + buf_size
    int32_t head;        // offset of the oldest element (read position)
    int32_t tail;        // offset where the next element is written
    int32_t overflow;    // 1 once a put or write did not fit; the ring never clears it
} e_Ring;

#define E_RING_HEADER 36

// Sets up the block as an empty ring. Null when the block is null, the element size
// is not positive or the block cannot hold the header and one element.
e_Ring *ring_init(void *mem, int total_size, int elem_size);
// A new zero-filled ring of E_RING_HEADER + elem_size * slots bytes, or null.
e_Ring *ring_new(int elem_size, int slots);
// 1 when stored, 0 when full (sets overflow). With a null element the caller has
// already written it at tail and this only commits it.
int ring_put(e_Ring *r, const void *elem);
// Address of element i from the head inside the ring, or null when fewer than i + 1
// elements are held.
void *ring_peek(e_Ring *r, int i);
// The ring with room for `slots` slots (the block may move; continue with the
// result), or null when slots does not exceed the elements held or memory ran out
// (the old block is then still valid and unchanged).
e_Ring *ring_resize(e_Ring *r, int slots);
// The one or two contiguous spans holding elements first .. first + n - 1 (n = 0:
// all from first). 1 on success, 0 when fewer are held.
int ring_get_regions(e_Ring *r, int first, int n, void **p1, int *len1, void **p2, int *len2);
// Byte comparison (-1, 0, 1) of those elements with bytes; -1 when fewer are held.
int ring_compare(e_Ring *r, const void *bytes, int first, int n);
// Byte ring: 1 when all len bytes were stored, 0 when they do not fit (sets overflow,
// stores nothing). With null bytes the caller has already written them at tail.
int ring_write(e_Ring *r, const void *bytes, int len);
// Drops n bytes from the head (never more than are held).
void ring_consume(e_Ring *r, int n);
// Prints the header fields, one line each, with the tag.
void ring_dump(const e_Ring *r, FILE *out, const char *tag);

typedef struct e_VRing {
    char *base;    // first mapping
    char *mirror;  // second mapping, base + size
    char *read;    // oldest byte
    char *write;   // where the next byte goes
    size_t size;   // bytes of the segment, a multiple of the page size
} e_VRing;

// Maps a ring of at least `size` bytes (rounded up to the page size; at most
// 0x3FFFFFFF) into rec, or into a new record when rec is null. The record, or null
// with nothing left behind.
e_VRing *vring_init(e_VRing *rec, size_t size);
e_VRing *vring_new(size_t size);
// Detaches both mappings and zeroes the record (for an embedded record).
void vring_fini(e_VRing *rec);
// vring_fini, then frees the record made by vring_new / vring_init(NULL, ...).
void vring_free(e_VRing *rec);
// After writing n bytes at write: 1, or 0 (nothing changed) when fewer are free.
int vring_commit(e_VRing *rec, size_t n);
// After using n bytes at read: 1, or 0 (nothing changed) when fewer are held.
int vring_consume(e_VRing *rec, size_t n);

#ifdef __cplusplus
}
#endif
