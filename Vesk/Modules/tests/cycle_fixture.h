// The cycle histograms fed frame by frame: set-up keys, and the cells, residue slots and
// stack of a channel read back from the data set.
#pragma once

#include <string>
#include <vector>

#include "vesk/testing/datamode_fixture.h"

namespace dm_test {

class CycleTest : public DataModeTest {
protected:
    bool set_up(void (*setup)(void *, Profile *), const Keys &keys)
    {
        Keys defaults = {{"ID", "H"},           {"SampleRate", "1250"},  // frames of 100
                         {"PCMStorage", "0"},   {"AccumulateRuns", "0"}, {"LabelDesc", "0"},
                         {"Hysteresis", "1"},   {"HistType", "3"},       {"NumBins", "10"},
                         {"BinType", "1"},      {"StackSize", "1024"},   {"Dim1Label", "Cycles"},
                         {"Dim1Units", "n"}};
        for (size_t i = 0; i < nodes_.size(); ++i) {
            defaults["HistMin." + std::to_string(i)] = "0";
            defaults["HistMax." + std::to_string(i)] = "10";
        }
        return DataModeTest::set_up(setup, defaults, keys);
    }
    // The next run of the same data set.
    void next_run(uint16_t run)
    {
        if (slot_.state)
            finish();
        release();
        rec_put_u16(rdsk_runparms() + RUNPARMS_RUN_NUMBER, run);
    }
    static std::vector<uint32_t> cells(Channel &ch)
    {
        std::vector<uint32_t> v;
        const uint32_t n = w32(ch.data.at(0) + WUD_AREA_HDR + RANGE_COUNT);
        for (uint32_t k = 0; k < n; ++k)
            v.push_back(w32(ch.data[0] + WUD_DATA_SAMPLES + 4 * k));
        return v;
    }
    // The cells that hold counts: index and count.
    static std::vector<std::pair<uint32_t, uint32_t>> counted(Channel &ch)
    {
        std::vector<std::pair<uint32_t, uint32_t>> v;
        const std::vector<uint32_t> c = cells(ch);
        for (uint32_t k = 0; k < c.size(); ++k)
            if (c[k])
                v.push_back({k, c[k]});
        return v;
    }
    static uint8_t *stack_area(Channel &ch)
    {
        return wud_area_at(WUD_verify_ChanPtrs(ch.area, WUD_CPTR_DATA2, 0, nullptr));
    }
    static std::vector<float> stack(Channel &ch)
    {
        std::vector<float> v;
        uint8_t *a = stack_area(ch);
        const uint32_t n = a ? w32(a + WUD_AREA_HDR + RANGE_COUNT) : 0;
        for (uint32_t k = 0; k < n; ++k)
            v.push_back(f32(a + WUD_DATA_SAMPLES + 4 * k));
        return v;
    }
};

} // namespace dm_test
