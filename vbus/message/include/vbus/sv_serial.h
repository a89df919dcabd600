// Serial instrument clients: the processor board's serial reader device delivers the bytes
// of a serial port in stamped packets, and a protocol plug-in, chosen by the interface of
// the filters that read the client, turns them into packets for the filters.
#pragma once

#include "vbus/e_server.h"
#include "vesk/e_ring.h"

#include <linux/serial.h>
#include <stdint.h>
#include <termios.h>

#ifdef __cplusplus
extern "C" {
#endif

// The plug-in's entry points, looked up by these names.
typedef const char *(*e_ser_default_config_fn)(void);
typedef int (*e_ser_init_fn)(void **state, int port_fd, int device_fd, double clock_rate);
typedef int (*e_ser_reader_fn)(void *state, uint32_t now, const unsigned char *bytes, const uint32_t *stamps, int count,
                               e_Relation **out, int *consumed);
typedef int (*e_ser_write_message_fn)(void *state, int zero, const unsigned char *bytes, int length, e_Relation **out);
typedef int (*e_ser_fini_fn)(void *state);

enum { E_SER_BYTE_RING = 2048, E_SER_STAMP_RING = 8192, E_SER_NAME_MAX = 50 };

typedef struct e_SerPlugin {
    e_VRing *bytes;   // received bytes the plug-in has not consumed
    e_VRing *stamps;  // one 32-bit stamp per pending byte
    void *lib;
    e_ser_init_fn init;
    e_ser_reader_fn reader;
    e_ser_write_message_fn write_message;
    e_ser_default_config_fn default_config;
    e_ser_fini_fn fini;
    void *state;
    int started;      // e_ser_init gave non-zero
    int port_id;
    struct termios line;
    struct serial_struct driver;
    int heartbeat;
    uint32_t last_time;
    uint32_t oldest;
} e_SerPlugin;

int sv_serial_setup(e_Server *sv, int id);
int sv_serial_configure(e_Server *sv, int id, e_Relation *settings);
int sv_serial_reader(e_Server *sv, int id, char *bytes, int count);
int sv_serial_exceptor(e_Server *sv, int id, int code);
int sv_serial_tty_exceptor(e_Server *sv, int id, int code);
int sv_serial_send_request(e_Server *sv, int id, const char *bytes, int length);
void sv_serial_decode(e_Server *sv, int id, uint32_t stamp, unsigned char *packet, int n);
int sv_serial_port_setup(e_Server *sv, int id, const char *port_path, const char *device_path,
                         const e_Relation *settings);
void sv_serial_close(e_Server *sv, int id);

// The line settings the table of serial settings gives (from zero, receiver on, raw).
void sv_serial_line_settings(const e_Relation *settings, struct termios *out);
// The private record of a serial client, or null.
e_SerPlugin *sv_serial_plugin(e_Server *sv, int id);

#ifdef __cplusplus
}
#endif
