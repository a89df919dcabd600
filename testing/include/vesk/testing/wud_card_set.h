// Builds the PC card side of a Wud data set by hand, as the storing data modes leave it:
// a channel area with its channel header area and a chain of card data areas that say
// how many samples went to which component file. For tests and fuzz targets of the
// pointer fix-up and the re-zero upload; needs a mounted RAM disk holding a data set.
#pragma once

#include <stdio.h>
#include <string.h>

#include <initializer_list>
#include <vector>

#include "applcatn/sysrec.h"
#include "applcatn/test_run.h"
#include "applcatn/wud.h"

namespace vesk::testing {

struct CardChannel {
    const char *name = "ch";
    int16_t type = WUD_TYPE_TIMHIS_PCM;
    uint16_t code = 32;                   // stored sample type (32: float32)
    std::vector<uint32_t> samples = {0};  // per data area
    uint32_t seq = 1;                     // sequence of the data chain
    // Interleaved channels (201, 203).
    uint32_t block = 0, block_offset = 0, record = 0, file = 0, inputs = 0;
    // Rainflow (104): the second chain.
    uint32_t second_seq = 0, second_words = 0;
    uint16_t axes = 0;                    // axis records behind the channel header
};

inline void put3_at(uint8_t *p, uint32_t v)
{
    for (int k = 0; k < 3; ++k)
        rec_put_u32(p + 4 * k, v);
}

// The channel area, or null when an area could not be made.
inline uint8_t *add_card_channel(const CardChannel &c)
{
    uint8_t *ca = wud_new_channel_area(c.name, c.type, "TEST");
    if (!ca)
        return nullptr;
    uint8_t *h = wud_new_area(static_cast<uint32_t>(WUD_AREA_HDR) + CDH_SIZE);
    if (!h)
        return nullptr;
    rec_put_u16(h + WUD_AH_KIND, WUD_KIND_CHAN_HEADER);
    rec_put_u16(h + WUD_AREA_HDR + CDH_AXES, c.axes);
    rec_put_u16(h + WUD_AREA_HDR + CDH_TYPE, c.code);
    wud_add_channel_pointer(h, ca, WUD_CPTR_HEADER);
    const uint32_t shift = c.type == WUD_TYPE_BRSHIS_PCM ? 16u : 0u;
    uint8_t *prev = nullptr;
    for (uint32_t n : c.samples) {
        uint8_t *d = wud_new_area(WUD_PCM_AREA_LENGTH + shift);
        if (!d)
            return nullptr;
        if (prev)
            wud_chain_after(d, prev);
        else
            wud_add_channel_pointer(d, ca, WUD_CPTR_FIRST_DATA);
        wud_add_channel_pointer(d, ca, WUD_CPTR_LAST_DATA);
        rec_put_u16(d + WUD_AH_KIND, WUD_KIND_DATA);
        rec_put_u32(d + WUD_AREA_HDR + RANGE_COUNT, n);
        put3_at(d + WUD_PCM_SEQUENCE + shift, c.seq);
        put3_at(d + WUD_PCM_BLOCK_BYTES + shift, c.block);
        put3_at(d + WUD_PCM_BLOCK_OFFSET + shift, c.block_offset);
        put3_at(d + WUD_PCM_RECORD_LENGTH + shift, c.record);
        put3_at(d + WUD_PCM_FILE_NUMBER + shift, c.file);
        put3_at(d + WUD_PCM_INPUTS + shift, c.inputs);
        prev = d;
    }
    if (c.type == WUD_TYPE_RANFLW_PCM) {
        uint8_t *d = wud_new_area(WUD_PCM_AREA_LENGTH);
        if (!d)
            return nullptr;
        wud_add_channel_pointer(d, ca, WUD_CPTR_DATA2);
        rec_put_u16(d + WUD_AH_KIND, WUD_KIND_DATA2);
        rec_put_u32(d + 64, c.second_words);
        put3_at(d + WUD_PCM_SEQUENCE, c.second_seq);
    }
    return ca;
}

// The run start's re-zero keyword of run n.
inline uint8_t *add_rezero_keyword(uint16_t run)
{
    char name[32], text[32];
    snprintf(name, sizeof name, "DF_XdcrRezero_%hu", run);
    snprintf(text, sizeof text, "Run# %hu\r\n", run);
    return wud_add_keyword(text, static_cast<uint32_t>(strlen(text) + 1), name, 1);
}

inline void set_run_number(uint16_t run)
{
    if (uint8_t *p = rdsk_runparms())
        rec_put_u16(p + RUNPARMS_RUN_NUMBER, run);
}

// Lets go of component file 0 as a restart does: its handle closed, none open.
inline void drop_component0()
{
    if (FILE *f = wud_component0())
        fclose(f);
    wud_set_component0(nullptr);
}

} // namespace vesk::testing
