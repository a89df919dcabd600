// The texts the file transfer prepares before sending: the setup and batch rewrite into
// the number style of the device's other desktop, and the device's integer form of a
// digital filter's coefficient file. Pure functions on text, without the link.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <string_view>
#include <vector>

namespace kivlink {

// Per line: "Key= 5" at the line start loses its blank; the first number of the line
// with a two-digit exponent followed by a non-digit (the line end counts) gets three.
std::string rewriteSetupText(std::string_view text);

enum class FilterFileResult { Ok, ReadError, BadGain, BadTap };

// Reads a coefficient file from its current position (it is rewound for the second
// pass) into the device form: n, the second number, the scaled sum, n coefficients.
// Mode 1 scales the coefficients by round(G)/G; modes 1 and 2 check the gain.
FilterFileResult buildFilterBlock(FILE *file, int mode, std::vector<uint8_t> *block);

} // namespace kivlink
