// The vehicle-bus data stream requests of port 2345 and the raw function call request.
// Each stream request applies its request relation as the connection's filter settings.
#pragma once

#include "vbus/filter.h"

#ifdef __cplusplus
extern "C" {
#endif

int e_sv_http_vbusqemserver(e_Server *sv, int id);
int e_sv_http_vbusdata(e_Server *sv, int id);        // also "textavt"
int e_sv_http_vbusdatalog(e_Server *sv, int id);     // also "textavtlog"
int e_sv_http_vbusheader(e_Server *sv, int id);
int e_sv_http_stoplog(e_Server *sv, int id);
int e_sv_http_packetlog(e_Server *sv, int id);
int e_sv_http_rawcall(e_Server *sv, int id);

// Writer of a binary scan stream: every ready scan as a 16-bit little-endian size and the
// scan's bytes. 0 without queue, sink or filters; -1 when the queue overflowed.
int e_sv_scan_writer(e_Server *sv, int id);
// The stream header of a connection's channels.
void e_sv_stream_header(e_Server *sv, int id);

// Device directory that "LogFile" names a file in (relative, or a device path beginning
// with it).
#define E_SV_DATALOG_DIR "/hd"

#ifdef __cplusplus
}
#endif
