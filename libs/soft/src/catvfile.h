// The device's reading rules for the two flowmeter files, applied on the PC before a
// test: a file the device would refuse shuts it down at run start.
#pragma once

#include <string>

namespace soft {

struct CatvFileFault {
    int line = 0;       // 1-based line of the fault
    const char *reason = nullptr; // null: the file is good
};

// The fluid file: lines 3 and 4 hold a temperature and a viscosity each.
CatvFileFault checkFluidFile(const std::string &text);
// The calibration file: four lines of heading, then 3 to 10 curves separated by an
// empty line, each a header line (number, viscosity) and 2 to 30 points (ratio, value).
CatvFileFault checkCalibrationFile(const std::string &text);

} // namespace soft
