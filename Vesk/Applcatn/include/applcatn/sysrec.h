// Layouts of the system records that the RAM disk keeps across power failures and
// restarts: the LogBook, the run request and the run parameters. Byte offsets into each
// record's data; all integers little-endian.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// "\system\LogBook", 16412 bytes. The words at 16 and 20, the text ring at 24 and its
// guard byte belong to the server log; the rest is the application's.
enum {
    LOGBOOK_SIZE = 16412,
    LOGBOOK_ERROR_FLAGS = 0,    // u32 ErrorFlags
    LOGBOOK_STATUS_FLAGS = 4,   // u32 StatusFlags
    LOGBOOK_FORMAT_REQUEST = 8, // u16: format the RAM disk at the next boot
    LOGBOOK_LOG_OFFSET = 12,    // u32: store offset of the data set's log keyword data
    LOGBOOK_OLDEST = 16,        // u32
    LOGBOOK_WRITE_POS = 20,     // u32
    LOGBOOK_TEXT = 24,          // 16384 bytes of text ring
    LOGBOOK_TEXT_SIZE = 16384,
    LOGBOOK_GUARD = 16408       // u8, always 0
};

// "\system\RunReq", seven u32 words.
enum {
    RUNREQ_SIZE = 28,
    RUNREQ_RECOVERY = 0,
    RUNREQ_INITIALISE = 4,
    RUNREQ_PREVIEW = 8,
    RUNREQ_RUN = 12,
    RUNREQ_END_RUN = 16,
    RUNREQ_CHANGED = 20,
    RUNREQ_POWER_DOWN = 24
};

// "\system\RunParms", 456 bytes: the fields the flags and the format touch.
enum {
    RUNPARMS_SIZE = 456,
    RUNPARMS_SYNC_MODE = 0,       // u32, 1 after format
    RUNPARMS_RUN_NUMBER = 40,     // u16
    RUNPARMS_RUN_TIME = 424,      // u32 seconds
    RUNPARMS_ERROR_COUNT = 428,   // u32
    RUNPARMS_ERROR_BUDGET = 432,  // u32
    RUNPARMS_BUDGET_WINDOW = 436, // u32 seconds, -1 after format
    RUNPARMS_GPS_SLOT = 444,      // char[12]
    RUNPARMS_GPS_SLOT_LEN = 12
};

// Plain little-endian accessors for these records (and any other store bytes).
static inline uint32_t rec_get_u32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static inline void rec_put_u32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}
static inline uint16_t rec_get_u16(const uint8_t *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}
static inline void rec_put_u16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

#ifdef __cplusplus
}
#endif
