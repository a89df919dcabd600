// Vehicle-bus data streams of port 2345: binary and text scan streams, the stream header,
// file logs and the packet log.
#include "vbus/req_vbus.h"
#include "vbus/sv_http.h"

#include "vbus/sv_guard.h"

#include "vesk/e_beneath.h"
#include "vesk/root.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <sys/stat.h>

#include <set>
#include <string>
#include <utility>

namespace {

// Returns the request relation stored as the connection's settings, or null when id names no
// connection.
const e_Relation *request_of(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    return c ? c->settings : nullptr;
}

// Channels of a connection: those its queue was made for (the extra filters behind them
// carry no values).
int channel_count(const e_Client *c)
{
    // With a data queue the queue's channel count is used, so extra filters beyond it are not
    // counted; without a queue the sink's filter count is used, and with neither the count is
    // zero.
    if (c->queue)
        return c->queue->nchannels;
    return c->sink ? c->sink->filter_count : 0;
}

// Sends a 200 status with a plain text type; the content type is passed with its own CRLF.
int text_head(e_Server *sv, int id) { return e_sv_http_header(sv, id, 200, "OK", "text/plain\r\n"); }

int find_device(e_Server *sv, const e_Relation *req)
{
    int dev = e_sv_find_client(sv, e_rel_value(req, "connector"));
    // "Connector" is tried only when "connector" gave no match; a negative result means neither
    // named a connected client.
    if (dev < 0)
        dev = e_sv_find_client(sv, e_rel_value(req, "Connector"));
    return dev;
}

// Applies the connection's request relation as its filter settings.
int apply_filters(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    // Returns 0 when the connection is gone, otherwise the result of reconfiguring it with its own
    // request settings; callers treat zero as failure.
    return c ? e_sv_reconfigure(sv, id, c->settings) : 0;
}

} // namespace

// ---- binary scan stream ----

extern "C" int e_sv_scan_writer(e_Server *sv, int id)
{
    // Writer of a binary stream: it moves whole scans from the queue into the output buffer, each
    // after its size as two little-endian bytes. It returns 0 when it has nothing to do or cannot
    // send yet, -1 when the stream must end, and 1 otherwise.
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    // Bytes still queued from an earlier call go first, whatever do_flush says: once this
    // writer holds the write interest nothing else would send them.
    if (c->out.count > 0 && !e_sv_flush(sv, id))
        return 0;
    e_DataQueue *q = c->queue;
    // A stream with no queue, no sink or no filters has nothing to send, and returning 0 leaves
    // the connection as it is.
    if (!q || !c->sink || c->sink->filter_count <= 0)
        return 0;
    // An overflowed output queue means scans were lost, and a frame above 0xFFFF would not fit the
    // two-byte size; both end the stream.
    if (q->out_q->overflow || q->framesize > 0xFFFF)
        return -1;
    // The ready count is taken once, so scans that arrive during the loop wait for the next call.
    int n = dataq_ready_count(q);
    for (int k = 0; k < n; k++) {
        // Example: a framesize of 300 (0x012C) goes out as the bytes 0x2C, 0x01.
        unsigned char size[2] = {static_cast<unsigned char>(q->framesize & 0xFF),
                                 static_cast<unsigned char>(q->framesize >> 8)};
        unsigned char *scan = dataq_scan(q, 0);
        // The scan is popped only after both writes succeed, so a failed write leaves it in the
        // queue.
        if (!e_sv_write_queued(sv, id, size, 2) || !e_sv_write_queued(sv, id, scan, q->framesize))
            return -1;
        dataq_pop_scan(q);
        // Queuing output may drop or reconfigure the connection, so it is looked up again; once it
        // is gone or has another queue, q is not touched any more.
        c = e_sv_client(sv, id);
        if (!c || c->queue != q)
            return 1;
    }
    if (c->do_flush)
        e_sv_flush(sv, id);
    // Only when no scan is ready and nothing is buffered are the select flags reset to 8; while
    // either remains the flags are left as they are, so this writer is called again.
    if (dataq_ready_count(q) == 0 && c->out.count == 0)
        e_sv_select_flags(sv, id, 8);
    return 1;
}

// A stream holds its connection until the peer leaves; a peer gets no more of them than
// the limit, and none that would eat into the descriptor reserve.
static bool stream_refused(e_Server *sv, int id)
{
    // Refuses when the peer already has E_SV_STREAM_CLIENTS_MAX streams or descriptors are short;
    // the 503 reply is sent here, so callers only return.
    if (e_sv_stream_clients(sv, id) < E_SV_STREAM_CLIENTS_MAX && !e_sv_descriptors_short(sv))
        return false;
    e_sv_http_error(sv, id, 503, "Too many streams");
    return true;
}

extern "C" int e_sv_http_vbusqemserver(e_Server *sv, int id)
{
    // The limit is checked before any reconfiguration, so a refused request changes no filters.
    if (stream_refused(sv, id))
        return 0;
    if (!apply_filters(sv, id))
        return e_sv_http_error(sv, id, 404, "Reconfig failed");
    // The client is looked up only after reconfiguration, which may have replaced or dropped it.
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    c->mode = ModeQEMServer;
    // From here on scans go out through e_sv_scan_writer; this handler only sends the header.
    c->writer = e_sv_scan_writer;
    // Only the read interest stays: what the peer sends is thrown away, but its end of
    // file must still reach the exceptor, or a peer that left would keep its slot and
    // descriptor until a scan happened to be written.
    e_sv_select_flags(sv, id, 8 | 32);
    text_head(sv, id);
    return 0;
}

// ---- text scan stream ----

static int text_scan_decoder(e_Server *sv, int src_id, e_SourceRef *ref, int owner, e_Filter *f, unsigned char *packet,
                             int length)
{
    // Decoder of a text stream: after the updater decoder has handled the packet, every ready scan
    // is written as one line of tab-separated values ending in CRLF.
    e_sv_updater_decoder(sv, src_id, ref, owner, f, packet, length);
    e_Client *c = e_sv_client(sv, owner);
    if (!c || !c->queue || !c->sink || c->sink->filter_count < 1)
        return 1;
    e_DataQueue *q = c->queue;
    if (q->out_q->overflow) {
        // Nothing would ever clear the overflow of a text stream: it ends, as a binary
        // stream does.
        e_sv_mark_deleting(sv, owner, 4);
        return -1;
    }
    // Values per line are capped by both the channel count and the floats a scan holds; e.g. 5
    // channels with a scansize of 16 bytes give 4 values.
    int values = q->nchannels < q->scansize / 4 ? q->nchannels : q->scansize / 4;
    for (int k = 0, n = dataq_ready_count(q); k < n; k++) {
        const unsigned char *scan = dataq_scan(q, 0);
        std::string line;
        char buf[64];
        for (int i = 0; i < values; i++) {
            float v;
            // memcpy reads the float from the scan bytes without relying on their alignment.
            memcpy(&v, scan + 4 * i, 4);
            // A tab goes before every value but the first; %g prints forms such as 0.5 or 1e+06.
            snprintf(buf, sizeof buf, "%s%g", i ? "\t" : "", static_cast<double>(v));
            line += buf;
        }
        line += "\r\n";
        e_sv_write_queued(sv, owner, line.data(), static_cast<int>(line.size()));
        dataq_pop_scan(q);
    }
    if (c->do_flush)
        e_sv_flush(sv, owner);
    return 1;
}

extern "C" void e_sv_stream_header(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return;
    // The count comes from the queue when there is one, so filters beyond its channels get no
    // block.
    int n = channel_count(c);
    time_t now = time(nullptr);
    char when[64] = "";
    ctime_r(&now, when);
    // ctime_r ends its text with a newline; cutting it keeps the time and zone on one DM_Time
    // line.
    when[strcspn(when, "\n")] = '\0';
    // tzset fills tzname; tzname[0] is the standard-time zone name even while daylight time is in
    // effect.
    tzset();
    e_sv_printf(sv, id, "DM_NumLogChans=%d\r\n", n);
    e_sv_printf(sv, id, "DM_NumDataModes=1\r\n");
    e_sv_printf(sv, id, "DM_Time=%s %s\r\n", when, tzname[0]);
    e_sv_printf(sv, id, "\r\n");
    // The sink check in the loop condition ends the loop at once when a queue exists without a
    // sink.
    for (int i = 0; i < n && c->sink; i++) {
        const e_Filter &f = c->sink->filter[i];
        e_sv_printf(sv, id, "DM_LogicalChan=%d\r\n", i + 1);
        e_sv_printf(sv, id, "DM_ChanType=SEQUENTIAL\r\n");
        e_sv_printf(sv, id, "DM_NumDims=2\r\n");
        e_sv_printf(sv, id, "DM_DataMode=1\r\n");
        e_sv_printf(sv, id, "DM_DataModeType=TIMHIS\r\n");
        e_sv_printf(sv, id, "DM_AxisLabel.Dim1=Time\r\n");
        e_sv_printf(sv, id, "DM_AxisLabel.Dim2=Value\r\n");
        e_sv_printf(sv, id, "DM_AxisUnits.Dim1=secs\r\n");
        // %.80s caps units and channel names at 80 characters; a null string prints as empty.
        e_sv_printf(sv, id, "DM_AxisUnits.Dim2=%.80s\r\n", f.units ? f.units : "");
        e_sv_printf(sv, id, "DM_SampleRate=%g\r\n", static_cast<double>(f.sample_rate));
        e_sv_printf(sv, id, "DM_TimeBase=0.0\r\n");
        e_sv_printf(sv, id, "DM_ChanName=%.80s\r\n", f.description ? f.description : "");
        e_sv_printf(sv, id, "DM_UserMin=%g\r\n", static_cast<double>(f.min));
        e_sv_printf(sv, id, "DM_UserMax=%g\r\n", static_cast<double>(f.max));
        e_sv_printf(sv, id, "\r\n");
    }
}

extern "C" int e_sv_http_vbusdata(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c || stream_refused(sv, id))
        return 0;
    c->mode = ModeTextAVT;
    int flush = 1;
    // Flushing is on unless the request gives a DoFlush value that turns it off.
    e_rel_int_value(c->settings, "DoFlush", &flush);
    c->do_flush = flush;
    // The header goes out before the filters are applied, so a reply is started even if
    // reconfiguration leaves no filters.
    text_head(sv, id);
    apply_filters(sv, id);
    c = e_sv_client(sv, id);
    if (!c)
        return 0;
    if (c->sink && c->sink->filter_count >= 1) {
        // Only the last filter gets the text decoder; it writes every scan ready when that filter
        // decodes a packet.
        c->sink->filter[c->sink->filter_count - 1].decoder = text_scan_decoder;
        e_sv_stream_header(sv, id);
        e_sv_printf(sv, id, "DM_Start=\r\n");
    } else {
        // With no filters there is nothing to stream, so the connection is marked for deletion
        // after the header.
        e_sv_mark_deleting(sv, id, 1);
    }
    return 0;
}

extern "C" int e_sv_http_vbusheader(e_Server *sv, int id)
{
    // Filters are applied first so the channel blocks describe them; the connection ends after the
    // header.
    apply_filters(sv, id);
    text_head(sv, id);
    e_sv_stream_header(sv, id);
    e_sv_mark_deleting(sv, id, 1);
    return 0;
}

// ---- file logs ----
//
// A log request makes a new file. The one file it may remove first is a log that this
// server made itself: the server remembers the device and inode of every log it created,
// and a file under the name that is not one of them (a recording, a link, a file another
// program made) is never touched; the request is refused with "File exists".

static std::set<std::pair<dev_t, ino_t>> g_our_logs;

static bool is_our_log(const char *path)
{
    // Read-only and non-blocking, so a FIFO under the name does not hang the check; only a regular
    // file whose device and inode pair is in g_our_logs counts as ours.
    int fd = e_open_beneath(E_SV_DATALOG_DIR, path, O_RDONLY | O_NONBLOCK, 0);
    if (fd < 0)
        return false;
    struct stat st;
    bool ours = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && g_our_logs.count({st.st_dev, st.st_ino}) > 0;
    close(fd);
    return ours;
}

static int open_new_log(const char *path)
{
    // O_CREAT with O_EXCL fails with EEXIST instead of opening an existing file; only then, and
    // only for one of our logs, is the file removed and the create tried once more.
    int fd = e_open_beneath(E_SV_DATALOG_DIR, path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST && is_our_log(path)) {
        // ENOENT means the file vanished meanwhile, which is fine because the retry creates it
        // anew.
        if (e_unlink_beneath(E_SV_DATALOG_DIR, path) < 0 && errno != ENOENT)
            return -1;
        fd = e_open_beneath(E_SV_DATALOG_DIR, path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    }
    if (fd < 0)
        return -1;
    struct stat st;
    // Recording the new file's device and inode lets a later request for the same name replace it.
    if (fstat(fd, &st) == 0)
        g_our_logs.insert({st.st_dev, st.st_ino});
    return fd;
}

extern "C" int e_sv_http_vbusdatalog(e_Server *sv, int id)
{
    apply_filters(sv, id);
    const e_Relation *req = request_of(sv, id);
    const char *path = e_rel_value(req, "LogFile");
    if (!path)
        return e_sv_http_error(sv, id, 404, "Access to file \"%s\" denied: %s\r\n", "", "");
    // The log limit and descriptor reserve are checked before the file is created and are reported
    // as EMFILE.
    if (e_sv_log_clients(sv) >= E_SV_LOG_CLIENTS_MAX || e_sv_descriptors_short(sv))
        return e_sv_http_error(sv, id, 404, "Access to file \"%s\" denied: %s\r\n", path, strerror(EMFILE));
    int fd = open_new_log(path);
    if (fd < 0)
        return e_sv_http_error(sv, id, 404, "Access to file \"%s\" denied: %s\r\n", path, strerror(errno));
    // The name and Next value are copied before a new client is made; the log client keeps its own
    // strdup copy as logname.
    std::string log_path = path;
    std::string next = e_rel_value(req, "Next") ? e_rel_value(req, "Next") : "";
    e_Client *lc = e_sv_new_client(sv, fd);
    if (!lc) {
        // The descriptor is closed here, but the created file stays and stays recorded as ours.
        close(fd);
        return e_sv_http_error(sv, id, 404, "Access to file \"%s\" denied: %s\r\n", log_path.c_str(), strerror(ENOMEM));
    }
    lc->mode = ModeTextAVT;
    lc->logname = strdup(log_path.c_str());
    lc->may_shutdown = 0;
    e_sv_select_flags(sv, lc->client_id, 42);

    // Both strings are HTML-escaped before going into the page and its hidden fields; a null
    // result prints as empty, and the copies are freed after the page.
    char *p = e_sv_http_html_escape(log_path.c_str());
    char *n = e_sv_http_html_escape(next.c_str());
    e_sv_http_header(sv, id, 200, "OK", "text/html\r\n");
    e_sv_printf(sv, id,
                "<html><head><title>%s</title></head><body bgcolor=\"#FFFFFF\" text=\"#000000\" link=\"#FF0000\" "
                "vlink=\"#FF0000\" alink=\"#FF0000\"><font face=\"arial,helvetica,swiss\">",
                "Vesk Data Logging");
    e_sv_printf(sv, id, "<h2>Now logging %s to Vesk file %s</h2>\n", "Network Traffic", p ? p : "");
    e_sv_printf(sv, id,
                "Use the \"Stop Logging\" button below when you wish to stop collecting data.<p>\n<form method=\"GET\" "
                "action=\"/stoplog\"><input type=hidden name=\"File\" value=\"%s\">",
                p ? p : "");
    if (!next.empty())
        e_sv_printf(sv, id, "<input type=hidden name=\"Return\" value=\"%s\">\n", n ? n : "");
    e_sv_printf(sv, id, "<input type=submit name=\"Submit\" value=\"Stop Logging\">\n</form>\n");
    e_sv_printf(sv, id, "</font></body></html>\r\n");
    free(p);
    free(n);
    // The request connection ends after the page; logging goes on through the new client.
    e_sv_mark_deleting(sv, id, 1);
    return 0;
}

extern "C" int e_sv_http_stoplog(e_Server *sv, int id)
{
    const e_Relation *req = request_of(sv, id);
    const char *file = e_rel_value(req, "File");
    int conn = -1;
    e_rel_int_value(req, "Connection", &conn);
    // With neither File nor Connection nothing is stopped, and the answer is still OK.
    if (!file && conn < 0)
        return e_sv_http_ok(sv, id, "OK\r\n");
    std::string f = file ? file : "";
    // ALL marks every client in text or ASCII data mode, which includes text scan streams as well
    // as file logs.
    bool all = file && f == "ALL";
    for (int i = 0; i < sv->nclients; i++) {
        e_Client *c = sv->clients[i];
        if (!c || (c->mode != ModeTextAVT && c->mode != ModeAsciiData))
            continue;
        // Otherwise a client matches by index equal to Connection or by logname equal to File; a
        // Connection of -1 matches no index.
        if (all || i == conn || (file && c->logname && f == c->logname))
            e_sv_mark_deleting(sv, i, 1);
    }
    return e_sv_http_ok(sv, id, "OK\r\n");
}

// ---- packet log ----

static int packet_logger(e_Server *sv, int src_id, e_SourceRef *, int owner, e_Filter *f, unsigned char *packet,
                         int length)
{
    e_Client *dev = e_sv_client(sv, src_id);
    e_Client *con = e_sv_client(sv, owner);
    if (!dev || !con || length <= 0)
        return 1;
    // A device time stamp earlier than the base resets the base to 0, so elapsed is then taken
    // from zero.
    if (dev->time_stamp < con->tick_base)
        con->tick_base = 0;
    long elapsed = dev->time_stamp - con->tick_base;
    // con->flags holds the device's packet counter last logged, so when several filters see the
    // same packet only the first writes the RX line.
    if (dev->packets_decoded != con->flags) {
        con->flags = dev->packets_decoded;
        // Elapsed ticks over the sample clock give seconds, e.g. 2500 ticks at 1000 print as
        // 2.500000.
        e_sv_printf(sv, owner, "RX %f: ", static_cast<double>(elapsed) / static_cast<double>(dev->sample_clock));
        e_sv_printf_hex(sv, owner, "", packet, length, "\r\n");
        if (f->request && f->request_length > 0 && dev->request_sender) {
            // Sending the filter's request can drop either connection, so both are looked up again
            // before going on.
            dev->request_sender(sv, src_id, reinterpret_cast<const char *>(f->request), f->request_length);
            if (!e_sv_client(sv, owner) || !e_sv_client(sv, src_id))
                return 1;
        }
    }
    float v;
    // The value line is written only for an active filter with a decoder whose extraction
    // succeeds.
    if (f->active && f->decoder && filter_extract(sv, f, packet, length, nullptr, &v))
        e_sv_printf(sv, owner, "* %.160s => %g %.40s\n", f->description ? f->description : "", static_cast<double>(v),
                    f->units ? f->units : "");
    return 1;
}

extern "C" int e_sv_http_packetlog(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c || stream_refused(sv, id))
        return 0;
    int dev = find_device(sv, c->settings);
    if (dev < 0)
        return e_sv_http_error(sv, id, 404, "No such connector");
    const char *chan = e_rel_value(c->settings, "ChannelFile");
    // ExtraFilters is 1 only for a non-empty ChannelFile; it is merged with the request settings
    // for the reconfiguration, and both temporary relations are freed here.
    e_Relation *extra = e_rel_decode_query_string(chan && *chan ? "ExtraFilters=1" : "ExtraFilters=0", 0);
    e_Relation *merged = extra ? e_rel_merge(extra, c->settings) : nullptr;
    e_rel_free(extra);
    if (!merged)
        return e_sv_http_error(sv, id, 404, "Out of memory");
    e_sv_reconfigure(sv, id, merged);
    e_rel_free(merged);
    c = e_sv_client(sv, id);
    e_Client *d = e_sv_client(sv, dev);
    // Both connections are looked up again after reconfiguration; a missing one or no filters is
    // reported as "Out of memory".
    if (!c || !d || !c->sink || c->sink->filter_count == 0)
        return e_sv_http_error(sv, id, 404, "Out of memory");
    // Packet times are measured from the device's time stamp at this moment.
    c->tick_base = d->time_stamp;
    for (int i = 0; i < c->sink->filter_count; i++)
        c->sink->filter[i].decoder = packet_logger;
    // One below the device's counter makes the two differ, so the first packet the logger sees
    // writes an RX line even if the counter has not moved.
    c->flags = d->packets_decoded - 1;
    text_head(sv, id);
    return 0;
}
