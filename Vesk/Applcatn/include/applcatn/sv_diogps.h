// The DIO board's GPS port: NMEA sentences with their board stamps, locked to the
// receiver's pulse-per-second edges, published as GPS messages (port 4096) to the filters
// that read the GPS client.
#pragma once

#include "vbus/e_server.h"
#include "vbus/filter.h"
#include "vesk/e_ring.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { SV_GPS_PORT = 4096, SV_NMEA_PORT = 512, SV_GPS_HISTORY = 8, SV_GPS_MSG_DATA = 256 };

typedef struct sv_gps_state {
    e_Server *sv;
    int gps_id;
    int dio_id;
    const char *name;
    double clock_rate;         // master clock ticks per second
    int baud;                  // 4800, or 38400
    int pps_divisor;           // 1, or 5
    int32_t pps_period;        // ticks between edges
    int divided_pps;
    uint32_t pps[SV_GPS_HISTORY]; // newest first
    uint32_t locked_pps;
    int locked;
    int hours, minutes, seconds;
    int32_t nanoseconds;
    double fraction;           // seconds
    char time_text[32];
    int year, month, day;
    uint32_t line_time;
    uint32_t second_start;
    uint32_t message_time;
    uint32_t last_sent;
    uint64_t good, bad;
    int bad_logged;
    unsigned char message[8 + 2 + SV_GPS_MSG_DATA];
    int message_length;
    struct e_VRing *bytes;     // receiver bytes not yet in a complete line
    struct e_VRing *stamps;    // one 32-bit board stamp per byte
    struct e_VRing *pps_queue; // PPS packets waiting for the next message
} sv_gps_state;

// The UTC time of the run's sample zero, fixed by the first locked $GPRMC of the run;
// empty until then. The run stop stores it in the data set.
const char *sv_gps_start_time(void);
void sv_gps_clear_start_time(void);

// The GPS client ("GPS_" rows) and its parts.
int sv_gps_setup(e_Server *sv, int id);
int sv_gps_configure(e_Server *sv, int id, e_Relation *settings);
int sv_gps_restart(e_Server *sv, int id);
int sv_gps_scan_filters(e_Server *sv, int id, int update);
int sv_gps_decoder(e_Server *sv, int src_id, struct e_SourceRef *src_ref, int owner_id, struct e_Filter *f,
                   unsigned char *packet, int length);
void sv_gps_init(sv_gps_state *st);
void sv_gps_start(sv_gps_state *st);
void sv_gps_stop(sv_gps_state *st);
// The GPS client's state, or null.
sv_gps_state *sv_gps_state_of(e_Server *sv, int gps_id);
// The DIO client's GPS client id (-1 when none).
int sv_dio_gps_client(e_Server *sv, int dio_id);
int sv_dio_set_gps_client(e_Server *sv, int dio_id, int gps_id);

// One sentence (len bytes, its line feed included or not): negative on error, 0 when
// ignored, 1 when used.
int sv_gps_parse_sentence(sv_gps_state *st, const char *line, int len);
// The time of day text hhmmss[.f...]; locks to the PPS history and sends kind 4.
void sv_gps_time_of_day(sv_gps_state *st, const char *text);
// Publishes one message of the kind with its data (msg buffer; to the GPS client when set).
void sv_gps_send(sv_gps_state *st, int kind, const void *data, int length);
// ddmm.mmmm with N/S, dddmm.mmmm with E/W in milliseconds of arc; 1 when it reads.
int sv_gps_latitude(const char *text, const char *hemi, int32_t *out);
int sv_gps_longitude(const char *text, const char *hemi, int32_t *out);
// Sets the PPS period from the clock rate and the divisor.
void sv_gps_set_rate(sv_gps_state *st, double clock_rate, int divisor);

#ifdef __cplusplus
}
#endif
