// Growable bit sets.
#include "vesk/e_bitset.h"

#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// nbits stays an int that is a multiple of 32.
constexpr int kMaxBits = INT_MAX - 31;

// The word that stands for every bit beyond the stored words: all ones when fill is set.
uint32_t pattern(int fill) { return fill ? 0xFFFFFFFFu : 0u; }

// Counted in 64 bits so that a count near INT_MAX does not overflow; 33 bits give 2 words.
int words_for(int nbits) { return static_cast<int>((static_cast<int64_t>(nbits) + 31) / 32); }

enum class Op { And, Or, Xor };

// d grows to at least s's size; d's words beyond s's words are combined with s's fill pattern, and
// the fill fields are combined too, so the bits past both stored ranges obey the same operation.
e_Bitset *combine(e_Bitset *d, const e_Bitset *s, Op op)
{
    if (!d || !s || !bitset_grow(d, s->nbits))
        return nullptr;
    uint32_t sp = pattern(s->fill);
    for (int i = 0; i < d->words; i++) {
        uint32_t w = i < s->words ? s->data[i] : sp;
        switch (op) {
        case Op::And: d->data[i] &= w; break;
        case Op::Or: d->data[i] |= w; break;
        case Op::Xor: d->data[i] ^= w; break;
        }
    }
    switch (op) {
    case Op::And: d->fill = d->fill & s->fill; break;
    case Op::Or: d->fill = d->fill | s->fill; break;
    case Op::Xor: d->fill = d->fill ^ s->fill; break;
    }
    return d;
}

} // namespace

e_Bitset *bitset_new(int nbits)
{
    if (nbits < 0 || nbits > kMaxBits)
        return nullptr;
    // A request for 0 bits yields 64; any other count is rounded up to whole words, so 33 becomes
    // 64.
    if (nbits == 0)
        nbits = 64;
    auto *b = static_cast<e_Bitset *>(calloc(1, sizeof(e_Bitset)));
    if (!b)
        return nullptr;
    b->words = words_for(nbits);
    b->nbits = b->words * 32;
    b->fill = 0;
    b->data = static_cast<uint32_t *>(calloc(static_cast<size_t>(b->words), sizeof(uint32_t)));
    if (!b->data) {
        free(b);
        return nullptr;
    }
    return b;
}

void bitset_free(e_Bitset *b)
{
    if (!b)
        return;
    free(b->data);
    free(b);
}

// Never shrinks. Added words take the fill pattern, so bitset_get answers the same for those bits
// before and after growth. On a failed realloc the old words stay in place.
int bitset_grow(e_Bitset *b, int nbits)
{
    if (!b)
        return 0;
    if (b->nbits >= nbits)
        return 1;
    if (nbits > kMaxBits)
        return 0;
    int words = words_for(nbits);
    void *p = realloc(b->data, static_cast<size_t>(words) * sizeof(uint32_t));
    if (!p)
        return 0;
    b->data = static_cast<uint32_t *>(p);
    for (int i = b->words; i < words; i++)
        b->data[i] = pattern(b->fill);
    b->words = words;
    b->nbits = words * 32;
    return 1;
}

int bitset_set(e_Bitset *b, int bit, int value)
{
    // Keeping bit below kMaxBits lets bit + 1 be computed without overflow; a bit past the stored
    // range grows the set first.
    if (!b || bit < 0 || bit >= kMaxBits || !bitset_grow(b, bit + 1))
        return 0;
    uint32_t mask = 1u << (bit % 32);
    if (value)
        b->data[bit / 32] |= mask;
    else
        b->data[bit / 32] &= ~mask;
    return 1;
}

int bitset_get(const e_Bitset *b, int bit)
{
    if (!b || bit < 0)
        return 0;
    // A bit beyond the stored words reads as the fill value.
    if (bit >= b->nbits)
        return b->fill ? 1 : 0;
    return (b->data[bit / 32] >> (bit % 32)) & 1u;
}

// Only stored words are looked at; the fill value is not.
int bitset_any(const e_Bitset *b)
{
    if (!b)
        return 0;
    for (int i = 0; i < b->words; i++)
        if (b->data[i])
            return 1;
    return 0;
}

int bitset_first_set(const e_Bitset *b) { return bitset_next_set(b, 0); }

// Searches stored words only and gives -1 when none is set. For start 37 the first word read is
// word 1, with bits 32 to 36 masked off.
int bitset_next_set(const e_Bitset *b, int start)
{
    if (!b)
        return -1;
    if (start < 0)
        start = 0;
    if (start >= b->nbits)
        return -1;
    int i = start / 32;
    uint32_t w = b->data[i] & (0xFFFFFFFFu << (start % 32));
    if (w)
        return i * 32 + std::countr_zero(w);
    for (i++; i < b->words; i++)
        if (b->data[i])
            return i * 32 + std::countr_zero(b->data[i]);
    return -1;
}

// Keeps the allocated size, zeroing every word and the fill.
void bitset_clear(e_Bitset *b)
{
    if (!b)
        return;
    memset(b->data, 0, static_cast<size_t>(b->words) * sizeof(uint32_t));
    b->fill = 0;
}

e_Bitset *bitset_clone(const e_Bitset *b)
{
    if (!b)
        return nullptr;
    // nbits is a whole number of words, so the clone gets exactly as many words.
    e_Bitset *c = bitset_new(b->nbits);
    if (!c)
        return nullptr;
    memcpy(c->data, b->data, static_cast<size_t>(b->words) * sizeof(uint32_t));
    c->fill = b->fill;
    return c;
}

// d is not shrunk: its words beyond s's take s's fill pattern, so afterwards d and s agree on
// every bit.
int bitset_copy(e_Bitset *d, const e_Bitset *s)
{
    if (!d || !s || !bitset_grow(d, s->nbits))
        return 0;
    memcpy(d->data, s->data, static_cast<size_t>(s->words) * sizeof(uint32_t));
    for (int i = s->words; i < d->words; i++)
        d->data[i] = pattern(s->fill);
    d->fill = s->fill;
    return 1;
}

e_Bitset *bitset_not(e_Bitset *b)
{
    if (!b)
        return nullptr;
    for (int i = 0; i < b->words; i++)
        b->data[i] = ~b->data[i];
    // The fill flips too, so bits beyond the stored words also read as the complement.
    b->fill = !b->fill;
    return b;
}

e_Bitset *bitset_and(e_Bitset *d, const e_Bitset *s) { return combine(d, s, Op::And); }
e_Bitset *bitset_or(e_Bitset *d, const e_Bitset *s) { return combine(d, s, Op::Or); }
e_Bitset *bitset_xor(e_Bitset *d, const e_Bitset *s) { return combine(d, s, Op::Xor); }

// Compares the sets as unbounded: two nulls are equal, the fills must match, and the longer set's
// extra words must equal the shorter set's fill pattern.
int bitset_equal(const e_Bitset *a, const e_Bitset *b)
{
    if (!a || !b)
        return a == b;
    if (a->fill != b->fill)
        return 0;
    const e_Bitset *longer = a->words >= b->words ? a : b;
    const e_Bitset *shorter = longer == a ? b : a;
    for (int i = 0; i < shorter->words; i++)
        if (a->data[i] != b->data[i])
            return 0;
    for (int i = shorter->words; i < longer->words; i++)
        if (longer->data[i] != pattern(shorter->fill))
            return 0;
    return 1;
}

void bitset_words(const e_Bitset *b, const uint32_t **data, int *bytes)
{
    // Holds the index of the highest nonzero word; with no such word, or no set, the size given is
    // still 4 bytes.
    int last = 0;
    if (b)
        for (int i = 0; i < b->words; i++)
            if (b->data[i])
                last = i;
    if (data)
        *data = b ? b->data : nullptr;
    if (bytes)
        *bytes = (last + 1) * 4;
}
