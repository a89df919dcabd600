// The recorder interface board (kind 20): the sample clock, zero and record mode of an
// external Dravon recorder, commanded over the expansion-board channel ("MDINTF"). It has
// no channels and no data path.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MdiBoard {
    struct MdiBoard *self;
    char serial[16];
    char version[16];
} MdiBoard;

void MDIQX01_init(uint32_t slot);
MdiBoard *MDIQX01_get_board(uint32_t slot);
void MDIQX01_get_board_info(uint32_t slot, char *version, char *serial);
void MDIQX01_dravon_set_clock(uint32_t slot, uint16_t clocks_before_zero, uint32_t divider);
void MDIQX01_dravon_set_record_mode(uint32_t slot, uint16_t mode);
// Starts the recorder clock and the recorder; a refused start leaves the clock on.
void MDIQX01_dravon_start(uint32_t slot);
void MDIQX01_dravon_stop(uint32_t slot);

#ifdef __cplusplus
}
#endif
