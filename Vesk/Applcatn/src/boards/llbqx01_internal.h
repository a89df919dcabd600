// Shared between the low-level board's data path and its calibration.
#pragma once

#include "applcatn/llbqx01.h"
#include "board.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"

#include <string.h>

namespace llb {

extern const char kSource[];

using boards::clock_8192;
using boards::each_slot;
using boards::yield_pass;

void raise(unsigned long line, uint32_t bit);
uint16_t img16(const LLBQX01_Board *b, uint32_t at);
void put_img16(LLBQX01_Board *b, uint32_t at, uint32_t v);
uint32_t ch_at(uint32_t ch, uint32_t field);
void set_pass_through(LLBQX01_Board *b);

// The slot's setup record, checked to hold the whole low-level layout.
struct Settings : boards::SlotRecord {
    explicit operator bool() const { return p && size >= LLB_SETTINGS_SIZE; }
    static uint32_t rec(uint32_t ch, uint32_t field) { return LLB_REC_AT + LLB_REC_SIZE * ch + field; }
    static uint32_t cal(uint32_t ch, uint32_t word) { return LLB_CAL_AT + LLB_CAL_SIZE * ch + 4 * word; }
};

// The settings of a slot, or (after a bad request) none.
Settings settings_of(uint32_t slot, unsigned long line);

} // namespace llb
