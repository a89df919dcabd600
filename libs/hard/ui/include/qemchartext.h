// The characterization view's text and proposed file name, composed from a board's
// characterization block apart from any window.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "qem_export.h"

// The block length of a kind (2 high level, 3 low level, 9 smart-module high level,
// 13 bridge), 0 for any other.
QEM_API size_t HrdCharBlockLength(int kind);
// The view's text (CR LF line ends) of a block of at least the kind's length; the text
// fields it shows get their terminating zeros in the block. Empty for an unknown kind.
QEM_API std::string HrdCharDataText(int kind, int lite, uint8_t *block, int16_t lockState, int analogOutputs);
// The proposed ".chr" name: the kind's prefix and the four characters after the serial
// number's first '-', when exactly four follow and each is a letter or a digit, else
// "????".
QEM_API std::string HrdCharFileName(int kind, const uint8_t *block);
