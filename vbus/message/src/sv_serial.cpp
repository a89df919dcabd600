// Serial instrument clients. The reader device stamps the bytes of the port with the master
// clock; the protocol plug-in named by the filters' interface turns them into packets for
// the filters, and filter requests into bytes for the port.
#include "vbus/sv_serial.h"

#include "vbus/filter.h"
#include "vbus/sv_app.h"
#include "vesk/bdev.h"
#include "vesk/e_beneath.h"
#include "vesk/e_rel.h"
#include "vesk/root.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Root directory for plug-ins; an interface name is looked up below it as name/name.so.
const char kPluginDir[] = "/usr/local/custom";

// Destructor for the kind record of a serial client. It accepts null, calls fini only when init
// had succeeded, unloads the library, and frees both rings and the record.
void free_plugin(void *rec)
{
    auto *p = static_cast<e_SerPlugin *>(rec);
    if (!p)
        return;
    if (p->fini && p->started)
        p->fini(p->state);
    if (p->lib)
        dlclose(p->lib);
    vring_free(p->bytes);
    vring_free(p->stamps);
    free(p);
}

// Reader for the port client: its buffered input is dropped by zeroing the length. Port bytes
// reach the plug-in only through sv_serial_reader on the owning client.
int discard_reader(e_Server *sv, int id, char *, int)
{
    e_Client *c = e_sv_client(sv, id);
    if (c)
        c->input_length = 0;
    return 0;
}

// Count of bytes held, taken as write minus read; it relies on write never trailing read.
size_t held(const e_VRing *r) { return static_cast<size_t>(r->write - r->read); }

// Reads a little-endian 32-bit value one byte at a time, so alignment and host byte order do not
// matter. The top byte is widened first so the shift by 24 stays unsigned.
uint32_t get32(const unsigned char *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// Empties both rings together, so the pairing of one stamp per byte survives.
void empty_rings(e_SerPlugin *p)
{
    vring_consume(p->bytes, held(p->bytes));
    vring_consume(p->stamps, held(p->stamps));
}

// Drops n bytes together with their n four-byte stamps, keeping the rings in step; for example, n
// = 3 consumes 3 bytes and 12 stamp bytes.
void drop_front(e_SerPlugin *p, size_t n)
{
    vring_consume(p->bytes, n);
    vring_consume(p->stamps, n * 4);
}

// Accepts 1 to E_SER_NAME_MAX characters drawn only from letters, digits and underscore. No slash
// or dot can therefore reach the path built from the name.
bool plugin_name_ok(const char *name)
{
    size_t n = strlen(name);
    if (n < 1 || n > E_SER_NAME_MAX)
        return false;
    for (size_t i = 0; i < n; i++) {
        char ch = name[i];
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_'))
            return false;
    }
    return true;
}

// The plug-in is a plain file beneath the custom directory, opened without following any
// link, and loaded through its open descriptor so that nothing can swap it in between.
void *load_plugin(const char *name, char *shown, size_t shown_size)
{
    // The displayed path is built before the open so callers can log it even when loading fails.
    snprintf(shown, shown_size, "%s/%.50s/%.50s.so", kPluginDir, name, name);
    char rel[128];
    snprintf(rel, sizeof rel, "%.50s/%.50s.so", name, name);
    int fd = e_open_beneath(kPluginDir, rel, O_RDONLY, 0);
    if (fd < 0)
        return nullptr;
    struct stat st;
    void *lib = nullptr;
    // Only a regular file reaches dlopen; a directory or device found under that name gives null.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char proc[64];
        // Going through /proc/self/fd makes dlopen read the file already open on fd instead of
        // resolving the name again.
        snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        lib = dlopen(proc, RTLD_LAZY | RTLD_LOCAL);
    }
    // The descriptor is closed whether or not dlopen succeeded.
    close(fd);
    return lib;
}

// Reports server error 4 through the app layer; every failure to start the plug-in comes here.
void card_exception(void) { e_sv_app_server_error(4); }

// Maps a numeric rate to its termios speed code. Any unlisted rate, such as 230400 or 0, falls
// back to B115200.
speed_t baud_of(int baud)
{
    static const struct {
        int rate;
        speed_t code;
    } rates[] = {{50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},     {200, B200},
                 {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},   {4800, B4800},
                 {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
    for (const auto &r : rates)
        if (r.rate == baud)
            return r.code;
    return B115200;
}

// First character of a setting, or 0 when the key is absent or empty. "Even" and "E" therefore
// select the same case, but lowercase letters match nothing.
char first_letter(const e_Relation *s, const char *key)
{
    const char *v = e_rel_value(s, key);
    return v ? v[0] : 0;
}

// Compares only the flags, the VMIN and VTIME entries and the two speeds. Other c_cc entries
// differing do not count as a change.
bool same_line(const struct termios &a, const struct termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME] && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

// Hands the filters whatever the plug-in made, on a copy: the plug-in's relation is its
// own and stays valid only until its next call.
void output(e_Server *sv, int id, e_SerPlugin *p, const e_Relation *out)
{
    if (!out)
        return;
    e_Relation *copy = e_rel_clone(out);
    if (!copy)
        return;
    // Each parameter of the copy is either a PKT packet for the filters or TTY bytes for the port.
    // Other names and empty values are skipped.
    for (int i = 0; i < copy->count; i++) {
        int len = copy->params[i].value_len;
        if (len <= 0)
            continue;
        const char *name = e_rel_idx_name(copy, i);
        auto *v = reinterpret_cast<unsigned char *>(const_cast<char *>(e_rel_idx_value(copy, i)));
        if (strcmp(name, "PKT") == 0) {
            // A packet needs at least 8 bytes because its stamp is read from offsets 4 to 7.
            if (len < 8)
                continue;
            // The client is looked up again for each packet; if it is gone, the remaining
            // parameters are dropped.
            e_Client *c = e_sv_client(sv, id);
            if (!c)
                break;
            c->time_stamp = static_cast<int>(get32(v + 4));
            c->kind_counter = c->time_stamp;
            e_sv_decode(sv, id, v, len);
        } else if (strcmp(name, "TTY") == 0 && p->port_id >= 0) {
            e_sv_write(sv, p->port_id, v, len);
        }
    }
    e_rel_free(copy);
}

} // namespace

// Returns the record only when the client's kind_free is free_plugin, which identifies kind_record
// as an e_SerPlugin; any other client gives null.
extern "C" e_SerPlugin *sv_serial_plugin(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    return c && c->kind_free == free_plugin ? static_cast<e_SerPlugin *>(c->kind_record) : nullptr;
}

// Makes client id a serial client: it allocates the record and both rings, creates a companion
// port client, and installs the serial callbacks. It returns 0 without touching the client on any
// allocation failure.
extern "C" int sv_serial_setup(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    auto *p = static_cast<e_SerPlugin *>(calloc(1, sizeof(e_SerPlugin)));
    if (!p)
        return 0;
    // Starts with no port recorded, so a failure before the port client exists leaves nothing to
    // address.
    p->port_id = -1;
    p->bytes = vring_new(E_SER_BYTE_RING);
    p->stamps = vring_new(E_SER_STAMP_RING);
    e_Client *port = p->bytes && p->stamps ? e_sv_new_client(sv, -1) : nullptr;
    if (!port) {
        free_plugin(p);
        return 0;
    }
    c = e_sv_client(sv, id); // the slot table may have moved
    port->name = strdup("MPBSer_TTY");
    port->mode = ModeDevice;
    port->reader = discard_reader;
    port->exceptor = sv_serial_tty_exceptor;
    // The owner knows its port only by id; sv_serial_tty_exceptor clears that id when the port
    // client fails.
    p->port_id = port->client_id;
    c->kind_record = p;
    c->kind_free = free_plugin;
    c->reader = sv_serial_reader;
    c->exceptor = sv_serial_exceptor;
    c->request_sender = sv_serial_send_request;
    c->configure = sv_serial_configure;
    // An existing request ring is kept, so requests queued earlier are not lost.
    if (!c->requests)
        c->requests = e_sv_request_ring_new();
    return 1;
}

// Builds raw line settings from the relation. Missing keys give 115200 baud, 8 bits, one stop bit,
// no flow control, and HUPCL|CLOCAL. For example, baud=9600, charactersize=7, parity=Even gives
// B9600 with CS7|PARENB.
extern "C" void sv_serial_line_settings(const e_Relation *s, struct termios *t)
{
    // Zeroing first leaves echo, canonical input and output processing off. VMIN 1 with VTIME 0
    // means a read waits for at least one byte with no timer.
    memset(t, 0, sizeof *t);
    t->c_cflag = CREAD;
    t->c_iflag = IGNBRK;
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
    int baud = 0;
    speed_t speed = e_rel_int_value(s, "baud", &baud) ? baud_of(baud) : B115200;
    cfsetispeed(t, speed);
    cfsetospeed(t, speed);
    int size = 8;
    // A missing size or one outside 5 to 8 becomes 8, so size-5 always indexes CS5 to CS8.
    if (!e_rel_int_value(s, "charactersize", &size) || size < 5 || size > 8)
        size = 8;
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t->c_cflag |= sizes[size - 5];
    switch (first_letter(s, "parity")) {
    // 'N' ignores parity errors and 'E' or 'O' enable checking; any other letter leaves parity off
    // without IGNPAR.
    case 'N': t->c_iflag |= IGNPAR; break;
    case 'E': t->c_cflag |= PARENB; break;
    case 'O': t->c_cflag |= PARENB | PARODD; break;
    default: break;
    }
    int stop = 1;
    if (e_rel_int_value(s, "stopbits", &stop) && stop == 2)
        t->c_cflag |= CSTOPB;
    switch (first_letter(s, "flowcontrol")) {
    case 'H': t->c_cflag |= CRTSCTS; break;
    case 'X': t->c_iflag |= IXON | IXOFF | IXANY; break;
    default: break;
    }
    // 'M' hangs up on close but obeys the modem lines. 'L' or a missing key also sets CLOCAL to
    // ignore them, and any other letter sets neither.
    switch (first_letter(s, "modemcontrol")) {
    case 'M': t->c_cflag |= HUPCL; break;
    case 'L':
    case 0: t->c_cflag |= HUPCL | CLOCAL; break;
    default: break;
    }
}

// Opens the port and the reader device and gives their descriptors to the port client and the
// owning client. It then changes line and driver settings only where they differ from the current
// ones. It returns 1 only when both opens and every change succeed.
extern "C" int sv_serial_port_setup(e_Server *sv, int id, const char *port_path, const char *device_path,
                                    const e_Relation *settings)
{
    e_Client *c = e_sv_client(sv, id);
    e_SerPlugin *p = sv_serial_plugin(sv, id);
    if (!c || !p || !port_path || !device_path)
        return 0;
    // Input and ring contents from an earlier open are cleared so old stamps never mix with the
    // new stream.
    c->input_length = 0;
    empty_rings(p);
    int flags = O_RDWR | O_EXCL | O_NONBLOCK | O_NOCTTY;
    int port = e_dev_open(port_path, flags);
    if (port < 0)
        return 0;
    struct termios now;
    struct serial_struct drv;
    memset(&drv, 0, sizeof drv);
    bool have_driver = false;
    // A descriptor whose terminal attributes cannot be read is refused.
    if (tcgetattr(port, &now) != 0) {
        e_dev_close(port);
        return 0;
    }
    // A pseudo-terminal standing in for a port has no serial driver record; its line
    // settings are all there is to set.
    if (e_dev_ioctl(port, TIOCGSERIAL, &drv) == 0)
        have_driver = true;
    else if (errno != ENOTTY && errno != EINVAL) {
        e_dev_close(port);
        return 0;
    }
    int dev = e_dev_open(device_path, flags);
    if (dev < 0) {
        e_dev_close(port);
        return 0;
    }
    // When the port client no longer exists, the port is closed. The device is still installed on
    // the owner, and the function then returns 0.
    e_Client *pc = e_sv_client(sv, p->port_id);
    if (pc) {
        e_sv_close_fd(sv, p->port_id);
        pc->fd = port;
        pc->dev_fd = 1;
        e_sv_select_flags(sv, p->port_id, 1 | 16);
    } else {
        e_dev_close(port);
        port = -1;
    }
    e_sv_close_fd(sv, id);
    c->fd = dev;
    c->dev_fd = 1;
    e_sv_select_flags(sv, id, 1 | 16);
    if (port < 0)
        return 0;

    struct termios want;
    sv_serial_line_settings(settings, &want);
    struct serial_struct wdrv = drv;
    // These are the driver close timings the port is brought to; they are written only when the
    // current record differs.
    wdrv.close_delay = 10;
    wdrv.closing_wait = 20;
    wdrv.closing_wait2 = 20;
    bool ok = true;
    if (!same_line(want, now))
        ok = tcsetattr(port, TCSANOW, &want) == 0;
    if (have_driver && (drv.close_delay != 10 || drv.closing_wait != 20 || drv.closing_wait2 != 20))
        ok = e_dev_ioctl(port, TIOCSSERIAL, &wdrv) == 0 && ok;
    // On success the record holds the wanted settings, otherwise the ones read at open. Without a
    // driver record, driver stays zeroed.
    p->line = ok ? want : now;
    p->driver = have_driver && ok ? wdrv : drv;
    return ok ? 1 : 0;
}

// Unloads the plug-in but keeps the record and rings. Entry points are cleared so decode and
// request sending stop calling into the library, and the port and device descriptors are closed
// and queued requests flushed.
extern "C" void sv_serial_close(e_Server *sv, int id)
{
    e_SerPlugin *p = sv_serial_plugin(sv, id);
    if (p) {
        if (p->fini && p->started)
            p->fini(p->state);
        if (p->lib)
            dlclose(p->lib);
        p->lib = nullptr;
        p->init = nullptr;
        p->reader = nullptr;
        p->write_message = nullptr;
        p->default_config = nullptr;
        p->fini = nullptr;
        p->state = nullptr;
        p->started = 0;
        if (p->port_id >= 0)
            e_sv_close_fd(sv, p->port_id);
    }
    e_sv_close_fd(sv, id);
    e_sv_requests_flush(sv, id);
}

extern "C" int sv_serial_configure(e_Server *sv, int id, e_Relation *settings)
{
    e_Client *me = e_sv_client(sv, id);
    e_SerPlugin *p = sv_serial_plugin(sv, id);
    // Only clients whose name starts with MPBSer are configured here.
    if (!me || !p || !me->name || strncmp(me->name, "MPBSer", 6) != 0)
        return 0;
    int clock = 0;
    // A SampleClock of exactly 8192 gives 8192; any other or missing value gives 10000.
    me->sample_clock = settings && e_rel_int_value(settings, "SampleClock", &clock) && clock == 8192 ? 8192.0f : 10000.0f;
    const char *iface = nullptr;
    int count = 0, fresh = 0;
    for (int k = 0; k < sv->nclients; k++) {
        e_Client *c = sv->clients[k];
        if (!c || !c->sink)
            continue;
        for (int i = 0; i < c->sink->filter_count; i++) {
            e_Filter *f = &c->sink->filter[i];
            if (f->source.connector != static_cast<uint16_t>(id))
                continue;
            // A filter without an interface counts as the empty interface, so mixing it with a
            // named one is refused too.
            const char *fi = f->interface ? f->interface : "";
            if (!iface)
                iface = fi;
            else if (strcmp(iface, fi) != 0) {
                e_sv_logf(sv, "%T: %s: filters of interfaces %s and %s, refused\n", me->name, iface, fi);
                return -1;
            }
            count++;
            // A filter seen for the first time is marked and its sink's queue_seconds set to 4.
            // Any such filter forces a restart below.
            if (f->initialized == 0) {
                fresh++;
                f->initialized = 1;
                c->sink->queue_seconds = 4;
            }
        }
    }
    me->bound_channels = count;
    // With no filters or any new one, the plug-in is closed. An unchanged filter set keeps the
    // running plug-in and returns 1.
    if (count == 0 || fresh)
        sv_serial_close(sv, id);
    if (count == 0 || fresh == 0)
        return 1;
    // Bound filters that all lack an interface leave nothing to load, so the client stays closed
    // and 0 is returned.
    if (!iface || !*iface)
        return 0;

    if (strcmp(me->name, "MPBSer") == 0) {
        const char *device = me->settings ? e_rel_value(me->settings, "device") : nullptr;
        if (!device || !*device)
            device = "/dev/mpbserial0";
        // Only /dev/mpbserial0 maps to /dev/ttyS0; every other device uses /dev/tts/1.
        const char *port_path = strcmp(device, "/dev/mpbserial0") == 0 ? "/dev/ttyS0" : "/dev/tts/1";
        char shown[160];
        if (plugin_name_ok(iface))
            p->lib = load_plugin(iface, shown, sizeof shown);
        else
            snprintf(shown, sizeof shown, "%s/(bad name)", kPluginDir);
        if (!p->lib) {
            e_sv_logf(sv, "MPBSer start couldn't open %s\n", shown);
            card_exception();
        } else {
            struct {
                const char *name;
                void **slot;
                bool optional;
            } entries[] = {
                {"e_ser_init", reinterpret_cast<void **>(&p->init), false},
                {"e_ser_reader", reinterpret_cast<void **>(&p->reader), false},
                {"e_ser_write_message", reinterpret_cast<void **>(&p->write_message), true},
                {"e_ser_default_config", reinterpret_cast<void **>(&p->default_config), false},
                {"e_ser_fini", reinterpret_cast<void **>(&p->fini), false},
            };
            for (auto &e : entries) {
                // Each lookup clears dlerror first, so a stale error is not taken for this
                // symbol's failure.
                dlerror();
                *e.slot = dlsym(p->lib, e.name);
                const char *err = dlerror();
                // The request entry is optional: a plug-in without one only reads.
                if (err && !e.optional) {
                    e_sv_logf(sv, "MPBSer error loading %s: %s\n", shown, err);
                    card_exception();
                }
            }
        }
        // The client's own settings win: the plug-in's are only defaults.
        e_Relation *merged = e_rel_clone(settings);
        // Without a loaded library there are no defaults, and the client's settings are used
        // alone. If the merge fails, the same holds.
        const char *defaults = p->default_config ? p->default_config() : nullptr;
        if (defaults) {
            e_Relation *d = e_rel_decode_query_string(defaults, 0);
            e_Relation *m = e_rel_merge(merged, d);
            e_rel_free(d);
            if (m) {
                e_rel_free(merged);
                merged = m;
            }
        }
        int h = 0;
        // A nonzero heartbeat makes sv_serial_decode call the plug-in even for header-only
        // packets.
        p->heartbeat = e_rel_int_value(merged, "heartbeat", &h) ? h : 0;
        if (!sv_serial_port_setup(sv, id, port_path, device, merged)) {
            e_sv_logf(sv, "%s device_setup failed (%s, %s)\n", me->connector ? me->connector : me->name, port_path,
                      device);
            card_exception();
        }
        e_rel_free(merged);
        me = e_sv_client(sv, id);
        if (p->init) {
            e_Client *pc = e_sv_client(sv, p->port_id);
            p->state = nullptr;
            // init receives the address of its state, the port descriptor (or -1), the device
            // descriptor and the server clock. A nonzero result marks the plug-in started.
            p->started = p->init(&p->state, pc ? pc->fd : -1, me->fd, static_cast<double>(sv->sample_clock)) != 0;
            if (!p->started) {
                e_sv_logf(sv, "MPBSer error loading %s: %s\n", shown, "e_ser_init failed");
                p->state = nullptr;
            }
        }
    }
    me = e_sv_client(sv, id);
    if (!me || me->fd < 0)
        return -1;
    me->kind_counter = -1;
    me->time_stamp = 0;
    me->src_iface = 0xFFFF;
    return 1;
}

// Appends the body after the 8-byte header to the byte ring, stamping every byte with stamp. It
// then feeds the pending bytes to the plug-in's reader until they run out or the reader takes
// none.
extern "C" void sv_serial_decode(e_Server *sv, int id, uint32_t stamp, unsigned char *packet, int n)
{
    e_Client *c = e_sv_client(sv, id);
    e_SerPlugin *p = sv_serial_plugin(sv, id);
    // Packets of 7 bytes or fewer lack a full header and are ignored.
    if (!c || !p || n <= 7)
        return;
    int data = n - 8;
    bool call_empty = false;
    if (data == 0) {
        if (p->heartbeat) {
            call_empty = true;
        } else {
            // Bytes that waited a full second of master clock for the rest of their
            // sentence are not coming to anything; younger ones may still.
            int32_t rate = sv->sample_clock;
            // With a clock of 10000 and a stamp of 25000, a byte stamped 14000 is dropped because
            // 11000 exceeds 10000, while one stamped 15000 is kept. The signed difference survives
            // stamp wraparound.
            if (rate > 0)
                while (held(p->bytes) > 0) {
                    uint32_t oldest;
                    memcpy(&oldest, p->stamps->read, 4);
                    if (static_cast<int32_t>(stamp - oldest) <= rate)
                        break;
                    drop_front(p, 1);
                }
            // The synthesized packet carries the oldest remaining byte's stamp, or the current
            // stamp when nothing is pending.
            uint32_t ts = stamp;
            if (held(p->bytes) > 0)
                memcpy(&ts, p->stamps->read, 4);
            unsigned char tp[8] = {6, 0, 1, 0};
            memcpy(tp + 4, &ts, 4);
            e_sv_decode(sv, id, tp, 8);
            return;
        }
    } else {
        // On overflow both rings are emptied. If the body still exceeds the whole ring, only its
        // last room bytes are kept; for example, a 5000-byte body in a 4096-byte ring skips 904
        // bytes.
        size_t room = p->bytes->size - held(p->bytes);
        if (static_cast<size_t>(data) > room) {
            e_sv_logf(sv, "gps_decoder: vring overflow, client %d, slot %d [%s]\n", id, c->board_slot,
                      c->connector ? c->connector : (c->name ? c->name : ""));
            empty_rings(p);
            room = p->bytes->size;
        }
        const unsigned char *src = packet + 8;
        if (static_cast<size_t>(data) > room) {
            src += static_cast<size_t>(data) - room;
            data = static_cast<int>(room);
        }
        memcpy(p->bytes->write, src, static_cast<size_t>(data));
        for (int i = 0; i < data; i++)
            memcpy(p->stamps->write + 4 * i, &stamp, 4);
        vring_commit(p->bytes, static_cast<size_t>(data));
        vring_commit(p->stamps, static_cast<size_t>(data) * 4);
    }
    if (held(p->bytes) == 0 && !call_empty)
        return;
    // Without a started plug-in that has a reader, the bytes stay buffered until one is started.
    if (!p->reader || !p->started)
        return;
    for (;;) {
        int pending = static_cast<int>(held(p->bytes));
        // p->oldest holds the stamp of the first pending byte for this call; with nothing pending
        // it keeps its previous value.
        if (pending > 0)
            memcpy(&p->oldest, p->stamps->read, 4);
        e_Relation *out = nullptr;
        int consumed = 0;
        p->reader(p->state, stamp, reinterpret_cast<const unsigned char *>(p->bytes->read),
                  reinterpret_cast<const uint32_t *>(p->stamps->read), pending, &out, &consumed);
        output(sv, id, p, out);
        // Delivering output may remove the client or its record, so the loop stops if the record
        // is gone.
        if (!sv_serial_plugin(sv, id))
            return;
        // consumed is clamped to 0..pending so the rings are never consumed past what they hold.
        if (consumed < 0)
            consumed = 0;
        if (consumed > pending)
            consumed = pending;
        drop_front(p, static_cast<size_t>(consumed));
        // Called again while bytes remain and it took some: a plug-in that makes one
        // sentence per call and always answers 0 would otherwise fall behind.
        if (held(p->bytes) == 0 || consumed == 0)
            break;
    }
}

// Input holds records with a little-endian 2-byte length followed by a body padded to even size;
// for example, length 9 takes 12 bytes. Complete records are decoded, and a trailing partial
// record is kept for the next call.
extern "C" int sv_serial_reader(e_Server *sv, int id, char *, int)
{
    e_Client *c = e_sv_client(sv, id);
    e_SerPlugin *p = sv_serial_plugin(sv, id);
    if (!c || !p)
        return 0;
    int off = 0;
    while (c->input_length - off >= 2) {
        auto *pk = reinterpret_cast<unsigned char *>(c->input + off);
        int length = pk[0] | (pk[1] << 8);
        int total = 2 + length + (length & 1);
        if (c->input_length - off < total)
            break;
        // Records shorter than 6 bytes carry no stamp and use 0.
        uint32_t stamp = length >= 6 ? get32(pk + 4) : 0;
        c->kind_counter = static_cast<int>(stamp);
        p->last_time = stamp;
        // The length passed includes the 2-byte prefix, so the 8-byte header checked in decode
        // starts at the prefix.
        sv_serial_decode(sv, id, stamp, pk, length + 2);
        // Decoding can remove the client, so it is fetched again before input is touched.
        c = e_sv_client(sv, id);
        if (!c || !sv_serial_plugin(sv, id))
            return 0;
        off += total;
    }
    if (off > 0) {
        // The partial remainder moves to the buffer start and is NUL-terminated.
        memmove(c->input, c->input + off, static_cast<size_t>(c->input_length - off));
        c->input_length -= off;
        c->input[c->input_length] = 0;
    }
    return 0;
}

// Logs EOF for code 0 and I/O error otherwise, unloads the plug-in, and marks the owning client
// for deletion.
extern "C" int sv_serial_exceptor(e_Server *sv, int id, int code)
{
    e_Client *c = e_sv_client(sv, id);
    e_sv_logf(sv, "%s exceptor: %s, client %d\n", c && c->connector ? c->connector : (c && c->name ? c->name : ""),
              code ? "I/O Error" : "EOF", id);
    sv_serial_close(sv, id);
    e_sv_mark_deleting(sv, id, 4);
    return -1;
}

extern "C" int sv_serial_tty_exceptor(e_Server *sv, int id, int)
{
    // The owner must not write to a slot that may be reused.
    for (int k = 0; k < sv->nclients; k++) {
        // Every owner recording this port is cleared, not just the first one found.
        e_SerPlugin *p = sv->clients[k] ? sv_serial_plugin(sv, k) : nullptr;
        if (p && p->port_id == id)
            p->port_id = -1;
    }
    e_sv_mark_deleting(sv, id, 4);
    return -1;
}

// Passes filter request bytes to the plug-in's write_message and delivers its output like read
// results. It returns 0 when no started plug-in with that entry exists.
extern "C" int sv_serial_send_request(e_Server *sv, int id, const char *bytes, int length)
{
    e_SerPlugin *p = sv_serial_plugin(sv, id);
    if (!p || !p->write_message || !p->started)
        return 0;
    e_Relation *out = nullptr;
    p->write_message(p->state, 0, reinterpret_cast<const unsigned char *>(bytes), length, &out);
    output(sv, id, p, out);
    return 1;
}
