// PC card storage: the settings record "\pcmcia\config" in the RAM disk and the card
// copy of the data set.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PCMCIA_CONFIG_NAME "\\pcmcia\\config"

// Byte offsets of the fields of PcmciaConfig (u32 little-endian words).
enum {
    PCMCIA_STORAGE_ON = 0,
    PCMCIA_MAGIC = 4,
    PCMCIA_FILE_COUNT = 28,
    PCMCIA_SEQUENCE = 32,
    PCMCIA_BYTE_TOTAL = 40,
    PCMCIA_RUN_DATA_CLOSED = 48,
    PCMCIA_COPY_REMOVABLE = 52,
    PCMCIA_COPY_DAMAGED = 56,
    PCMCIA_LAST_CHECKED_RUN = 60,
    PCMCIA_END_RUN_ERRORS = 64,
    PCMCIA_REMOTE_STORAGE = 72,
    PCMCIA_CONFIG_MIN_SIZE = 76
};

// Component files: "wud%05lu.wuc" in this directory (a device path).
#define PCMCIA_CARD_DIR "/hd/Vesk/"

// Brings the card copy of the current data set up to date (work: an array of component
// file count - 1 words, or null). Sets the card copy removable flag only when it worked.
void Test_make_pcm_removable(uint32_t *work);

#ifdef __cplusplus
}
#endif
