// Shared between the low-level board's data path and its calibration.
#pragma once

#include "applcatn/llbqx01.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"

#include <string.h>

namespace llb {

extern const char kSource[];

void raise(unsigned long line, uint32_t bit);
void yield_pass();
bool clock_8192();
uint16_t img16(const LLBQX01_Board *b, uint32_t at);
void put_img16(LLBQX01_Board *b, uint32_t at, uint32_t v);
uint32_t ch_at(uint32_t ch, uint32_t field);
void set_pass_through(LLBQX01_Board *b);

template <typename F> void each_slot(uint32_t mask, F f)
{
    for (uint32_t slot = 0; slot < SYS_SLOT_COUNT; slot++)
        if (mask & (1u << slot))
            f(slot);
}

// The slot's setup record, checked to hold the whole low-level layout.
struct Settings {
    uint8_t *p = nullptr;
    uint32_t size = 0;
    explicit operator bool() const { return p && size >= LLB_SETTINGS_SIZE; }
    uint32_t u32(uint32_t at) const
    {
        uint32_t v;
        memcpy(&v, p + at, 4);
        return v;
    }
    uint16_t u16(uint32_t at) const
    {
        uint16_t v;
        memcpy(&v, p + at, 2);
        return v;
    }
    float f32(uint32_t at) const
    {
        float v;
        memcpy(&v, p + at, 4);
        return v;
    }
    void put_f32(uint32_t at, float v) const { memcpy(p + at, &v, 4); }
    static uint32_t rec(uint32_t ch, uint32_t field) { return LLB_REC_AT + LLB_REC_SIZE * ch + field; }
    static uint32_t cal(uint32_t ch, uint32_t word) { return LLB_CAL_AT + LLB_CAL_SIZE * ch + 4 * word; }
};

// The settings of a slot, or (after a bad request) none.
Settings settings_of(uint32_t slot, unsigned long line);

} // namespace llb
