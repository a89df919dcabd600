// A simulated high-level board (16 voltage channels on the register window): its board
// memory image (identity, two calibration sets per channel, checksum) and the 64-byte scans
// it sends, two rows of 16 int16 counts, one row per divider ticks of the master clock.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

class SimHighLevelBoard {
public:
    static constexpr int kChannels = 16;
    static constexpr size_t kMemorySize = 356, kScanSize = 64;

    struct Calibration {
        float gain[2] = {1.0f, 1.0f};
        float offset[2] = {0.0f, 0.0f}; // as stored: the sign inverted
    };

    std::string identity = "QX.01-7";
    Calibration cal[kChannels];
    bool bad_checksum = false;

    // The 356 bytes of the board memory.
    std::string memory() const;

    // The counts of each channel; row r of the scans numbers the rows (row_counter) when
    // number_rows is set, so that tests can see which rows were kept.
    int16_t counts[kChannels] = {};
    bool number_rows = false;

    // Advances the master clock by ticks; every divider ticks make one row and every two
    // rows one scan. A divider of 0 makes nothing.
    std::vector<std::string> clock(uint32_t ticks, uint32_t divider);

private:
    uint32_t pending_ticks_ = 0;
    int16_t row_counter_ = 0;
    bool half_ = false;
    int16_t first_row_[kChannels] = {};
    void row(int16_t out[kChannels]);
};
