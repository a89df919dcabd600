// Growable bit sets with a fill value for every bit beyond the stored words, so
// that "all but a few" costs as little as "only a few". Bit i lives in word i/32
// at position i%32 (bit 0 is the least significant bit of word 0).
#pragma once

#include <stdint.h>

typedef struct e_Bitset {
    int words;      // 32-bit words stored
    int nbits;      // words * 32
    int fill;       // 0 or 1: every bit at or beyond nbits, and the pattern of new words
    uint32_t *data; // owned
} e_Bitset;

// A set of nbits bits (0 means 64), fill 0, all clear; null when out of memory
// or nbits is negative or too large.
e_Bitset *bitset_new(int nbits);
void bitset_free(e_Bitset *b);

// 1 when the set now covers nbits bits, 0 when memory ran out (set unchanged).
int bitset_grow(e_Bitset *b, int nbits);
// 1, or 0 when growing failed or bit is negative (set unchanged).
int bitset_set(e_Bitset *b, int bit, int value);
// 1 or 0; fill for a bit beyond nbits; 0 for a negative bit. Never grows.
int bitset_get(const e_Bitset *b, int bit);
// Non-zero when a stored word holds a set bit (fill not considered).
int bitset_any(const e_Bitset *b);
// Lowest set bit among the stored words (at or after start), or -1.
int bitset_first_set(const e_Bitset *b);
int bitset_next_set(const e_Bitset *b, int start);
// All stored words zero, fill 0.
void bitset_clear(e_Bitset *b);
e_Bitset *bitset_clone(const e_Bitset *b);

// The destination must cover the source's words: when it cannot grow (out of
// memory) these leave it unchanged; bitset_copy then gives 0, the combining
// operations null. Otherwise bitset_copy gives 1 and the others the destination.
int bitset_copy(e_Bitset *d, const e_Bitset *s);
e_Bitset *bitset_not(e_Bitset *b);
e_Bitset *bitset_and(e_Bitset *d, const e_Bitset *s);
e_Bitset *bitset_or(e_Bitset *d, const e_Bitset *s);
e_Bitset *bitset_xor(e_Bitset *d, const e_Bitset *s);

// 1 when every bit index has the same value in both sets (stored or by fill).
int bitset_equal(const e_Bitset *a, const e_Bitset *b);

// The stored words and their byte length up to and including the last non-zero
// word (4 when all are zero).
void bitset_words(const e_Bitset *b, const uint32_t **data, int *bytes);
