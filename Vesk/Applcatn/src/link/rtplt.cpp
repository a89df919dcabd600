// The RealTimePlot application: node extremes and block captures for the desktop's
// run-time displays.
#include "applcatn/rtplt.h"

#include <semaphore.h>
#include <string.h>

#include <string>
#include <vector>

#include "applcatn/frame.h"
#include "applcatn/link.h"
#include "applcatn/sysflags.h"
#include "vesk/e_sample.h"

namespace {

const char kSource[] = "Vesk/Applcatn/Rtplt_ap";

// Scoped hold of one of the node semaphores.
class SemHold {
public:
    explicit SemHold(sem_t *s) : s_(s)
    {
        while (sem_wait(s_) != 0) {
        }
    }
    ~SemHold() { sem_post(s_); }
    SemHold(const SemHold &) = delete;
    SemHold &operator=(const SemHold &) = delete;

private:
    sem_t *s_;
};

uint32_t f32_bits(float v)
{
    uint32_t b;
    memcpy(&b, &v, sizeof b);
    return b;
}

float bits_f32(uint32_t b)
{
    float v;
    memcpy(&v, &b, sizeof v);
    return v;
}

// Raw start values of the extremes: every sample lies at or inside them.
bool start_values(uint32_t type, uint32_t *lo, uint32_t *hi)
{
    switch (type) {
    case E_SAMPLE_FLOAT32: *lo = f32_bits(3.4028235e38f); *hi = f32_bits(-3.4028235e38f); return true;
    case E_SAMPLE_UINT8: *lo = 255; *hi = 0; return true;
    case E_SAMPLE_UINT16: *lo = 65535; *hi = 0; return true;
    case E_SAMPLE_UINT32: *lo = 4294967295u; *hi = 0; return true;
    case E_SAMPLE_INT8: *lo = static_cast<uint32_t>(127); *hi = static_cast<uint32_t>(-128); return true;
    case E_SAMPLE_INT16: *lo = static_cast<uint32_t>(32767); *hi = static_cast<uint32_t>(-32768); return true;
    case E_SAMPLE_INT32: *lo = static_cast<uint32_t>(INT32_MAX); *hi = static_cast<uint32_t>(INT32_MIN); return true;
    default: return false;
    }
}

// The node table and its size, both 0 while no test has one.
struct Table {
    DataNode *nodes;
    uint32_t count;
};

Table table()
{
    DataNode *t = node_table();
    const long n = node_table_size();
    if (!t || n <= 0)
        return {nullptr, 0};
    return {t, static_cast<uint32_t>(n)};
}

// The two bytes sent before 'R', 's', 'r' and 'q'. Taken under node_table_sem.
struct Stop {
    uint8_t busy;
    uint8_t power;
    bool clear() const { return !busy && !power; }
};

Stop stop_bytes(const Table &t)
{
    Stop s;
    s.busy = t.count == 0 || sys_test_flags(SYS_STATUS_FLAGS, STAT_RunRequestChanged) ? 1 : 0;
    s.power = sys_test_flags(SYS_STATUS_FLAGS, STAT_PowerDown) ? 1 : 0;
    return s;
}

void send_stop(LinkConnection *c, Stop s)
{
    const uint8_t b[2] = {s.busy, s.power};
    link_write(c, b, 2);
}

// Takes the node's capture list off it (under node_stats_sem); the caller frees it
// outside the semaphore. The frames are the capture's own copies.
List *detach_capture(DataNode *n)
{
    List *l = n->capture;
    n->capture = nullptr;
    n->capture_on = 0;
    n->captured = 0;
    n->capture_limit = 0;
    return l;
}

void free_capture(List *l)
{
    if (!l)
        return;
    while (auto *f = static_cast<DataFrame *>(list_pop(l)))
        frame_free(f);
    list_free(l);
}

// Command 0: every node's tracking and capture off, the captured frames freed.
void end_all()
{
    std::vector<List *> lists;
    {
        SemHold table_hold(&node_table_sem);
        const Table t = table();
        SemHold stats(&node_stats_sem);
        for (uint32_t i = 0; i < t.count; ++i) {
            rtplt_stop_minmax(&t.nodes[i]);
            if (List *l = detach_capture(&t.nodes[i]))
                lists.push_back(l);
        }
    }
    for (List *l : lists)
        free_capture(l);
}

uint8_t in_use()
{
    SemHold table_hold(&node_table_sem);
    const Table t = table();
    SemHold stats(&node_stats_sem);
    for (uint32_t i = 0; i < t.count; ++i)
        if (__atomic_load_n(&t.nodes[i].minmax_on, __ATOMIC_RELAXED) || t.nodes[i].capture_on)
            return 1;
    return 0;
}

// 'O' and 'C'. -1: the node's type cannot be tracked.
int track(uint32_t node, bool on)
{
    SemHold table_hold(&node_table_sem);
    const Table t = table();
    if (node >= t.count)
        return 0;
    SemHold stats(&node_stats_sem);
    if (!on) {
        rtplt_stop_minmax(&t.nodes[node]);
        return 1;
    }
    return rtplt_reset_minmax(&t.nodes[node]) ? 1 : -1;
}

// 'R'. False when a tracked node has a type that cannot be converted.
bool read_extremes(LinkConnection *c)
{
    Stop s;
    std::vector<float> values;
    uint32_t bad = UINT32_MAX;
    {
        SemHold table_hold(&node_table_sem);
        const Table t = table();
        s = stop_bytes(t);
        if (s.clear()) {
            for (uint32_t i = 0; i < t.count; ++i) {
                DataNode *n = &t.nodes[i];
                if (!__atomic_load_n(&n->minmax_on, __ATOMIC_RELAXED))
                    continue;
                float lo = 0, hi = 0, latest = 0;
                SemHold stats(&node_stats_sem);
                if (!rtplt_get_values(n, &lo, &hi, &latest, 1)) {
                    bad = i;
                    break;
                }
                values.push_back(lo);
                values.push_back(hi);
            }
        }
    }
    if (bad != UINT32_MAX) {
        LINK_REFUSE(c, kSource, "RealTimePlot: node %lu has no plot type", static_cast<unsigned long>(bad));
        return false;
    }
    send_stop(c, s);
    if (!values.empty()) {
        std::string out(values.size() * 4, '\0');
        for (size_t i = 0; i < values.size(); ++i) {
            const uint32_t b = f32_bits(values[i]);
            for (int k = 0; k < 4; ++k)
                out[4 * i + static_cast<size_t>(k)] = static_cast<char>((b >> (8 * k)) & 0xFF);
        }
        link_write(c, out.data(), static_cast<uint32_t>(out.size()));
    }
    return true;
}

// Sends the stop bytes; true when both are 0 and the command goes on.
bool stop_check(LinkConnection *c)
{
    Stop s;
    {
        SemHold table_hold(&node_table_sem);
        s = stop_bytes(table());
    }
    send_stop(c, s);
    return s.clear();
}

// 's'. The count beyond RTPLT_CAPTURE_MAX is answered 0 like a node beyond the table.
uint8_t start_capture(uint32_t node, uint32_t samples)
{
    if (samples > RTPLT_CAPTURE_MAX) {
        sys_logf(0, "RealTimePlot: capture of %lu samples refused (at most %lu)", static_cast<unsigned long>(samples),
                 static_cast<unsigned long>(RTPLT_CAPTURE_MAX));
        return 0;
    }
    List *fresh = list_new();
    if (!fresh)
        return 0;
    List *old = nullptr;
    {
        SemHold table_hold(&node_table_sem);
        const Table t = table();
        if (node < t.count) {
            SemHold stats(&node_stats_sem);
            DataNode *n = &t.nodes[node];
            old = detach_capture(n);
            n->capture = fresh;
            fresh = nullptr;
            n->capture_limit = samples;
            n->captured = 0;
            n->capture_on = 1;
        }
    }
    free_capture(old);
    if (fresh) {
        list_free(fresh);
        return 0;
    }
    return 1;
}

// 'r'. The reply: nothing (no capture), 0 (not complete) or 1, scale, offset, samples.
void read_capture(LinkConnection *c, uint32_t node)
{
    enum { None, Collecting, Complete } state = None;
    List *frames = nullptr;
    uint32_t wanted = 0, size = 0;
    float scale = 0, offset = 0;
    {
        SemHold table_hold(&node_table_sem);
        const Table t = table();
        if (node < t.count) {
            DataNode *n = &t.nodes[node];
            SemHold stats(&node_stats_sem);
            if (n->capture_on && n->captured < n->capture_limit) {
                state = Collecting;
            } else if (n->capture_on) {
                state = Complete;
                wanted = n->capture_limit;
                size = (n->sample_type & E_SAMPLE_BITS_MASK) / 8;
                scale = n->scale;
                offset = n->offset;
                frames = detach_capture(n);
            }
        }
    }
    if (state == None)
        return;
    if (state == Collecting) {
        link_write_u8(c, 0);
        return;
    }
    // The frames are the capture's own now: copy the samples out, then write.
    std::string out(9, '\0');
    out[0] = 1;
    const uint32_t sb = f32_bits(scale), ob = f32_bits(offset);
    for (int k = 0; k < 4; ++k) {
        out[1 + static_cast<size_t>(k)] = static_cast<char>((sb >> (8 * k)) & 0xFF);
        out[5 + static_cast<size_t>(k)] = static_cast<char>((ob >> (8 * k)) & 0xFF);
    }
    out.reserve(9 + static_cast<size_t>(wanted) * size);
    uint32_t left = wanted;
    if (frames) {
        while (auto *f = static_cast<DataFrame *>(list_pop(frames))) {
            const uint32_t take = f->count < left ? f->count : left;
            out.append(static_cast<const char *>(f->samples), static_cast<size_t>(take) * size);
            left -= take;
            frame_free(f);
        }
        list_free(frames);
    }
    // The collected count reached the request, so the frames held enough samples.
    link_write(c, out.data(), static_cast<uint32_t>(out.size()));
}

uint8_t stop_capture(uint32_t node)
{
    List *old = nullptr;
    {
        SemHold table_hold(&node_table_sem);
        const Table t = table();
        if (node >= t.count)
            return 0;
        SemHold stats(&node_stats_sem);
        old = detach_capture(&t.nodes[node]);
    }
    free_capture(old);
    return 1;
}

} // namespace

extern "C" {

int rtplt_reset_minmax(DataNode *node)
{
    uint32_t lo = 0, hi = 0;
    if (!node || !start_values(node->sample_type, &lo, &hi))
        return 0;
    node->raw_min = lo;
    node->raw_max = hi;
    __atomic_store_n(&node->minmax_on, static_cast<uint16_t>(1), __ATOMIC_RELAXED);
    return 1;
}

void rtplt_stop_minmax(DataNode *node)
{
    if (node)
        __atomic_store_n(&node->minmax_on, static_cast<uint16_t>(0), __ATOMIC_RELAXED);
}

int rtplt_get_values(DataNode *node, float *min, float *max, float *value, int extremes)
{
    uint32_t start_lo = 0, start_hi = 0;
    if (!node || !min || !max || !value || !start_values(node->sample_type, &start_lo, &start_hi))
        return 0;
    uint32_t raw_lo = node->raw_min, raw_hi = node->raw_max;
    if (extremes) {
        node->raw_min = start_lo;
        node->raw_max = start_hi;
    }
    const uint32_t type = node->sample_type;
    if (type == E_SAMPLE_FLOAT32) {
        *min = bits_f32(raw_lo);
        *max = bits_f32(raw_hi);
        *value = bits_f32(node->latest);
        return 1;
    }
    const bool is_signed = (type & E_SAMPLE_KIND_MASK) == 0x300;
    auto eng = [&](uint32_t raw) {
        const float r = is_signed ? static_cast<float>(static_cast<int32_t>(raw)) : static_cast<float>(raw);
        return node->offset + node->scale * r;
    };
    // A scale at or below 0 turns the raw order round.
    const bool flip = !(node->scale > 0);
    *min = eng(flip ? raw_hi : raw_lo);
    *max = eng(flip ? raw_lo : raw_hi);
    *value = eng(node->latest);
    return 1;
}

} // extern "C"

namespace {

// The commands of one plot session, until its end command, a lost connection or a refusal.
void serve_commands(LinkConnection *c)
{
    for (;;) {
        uint8_t cmd = 0;
        if (link_read_u8(c, &cmd) < 0)
            return;
        uint32_t node = 0, count = 0;
        switch (cmd) {
        case 0:
            return;
        case '?':
            link_write_u8(c, in_use());
            break;
        case 'O':
        case 'C': {
            if (link_read_u32(c, &node) < 0)
                return;
            const int r = track(node, cmd == 'O');
            if (r < 0) {
                LINK_REFUSE(c, kSource, "RealTimePlot: node %lu has no plot type", static_cast<unsigned long>(node));
                return;
            }
            link_write_u8(c, static_cast<uint8_t>(r));
            break;
        }
        case 'R':
            if (!read_extremes(c))
                return;
            break;
        case 's':
            if (stop_check(c)) {
                if (link_read_u32(c, &node) < 0 || link_read_u32(c, &count) < 0)
                    return;
                link_write_u8(c, start_capture(node, count));
            }
            break;
        case 'r':
            if (stop_check(c)) {
                if (link_read_u32(c, &node) < 0)
                    return;
                read_capture(c, node);
            }
            break;
        case 'q':
            if (stop_check(c)) {
                if (link_read_u32(c, &node) < 0)
                    return;
                link_write_u8(c, stop_capture(node));
            }
            break;
        default:
            LINK_REFUSE(c, kSource, "RealTimePlot: command byte %u", static_cast<unsigned>(cmd));
            return;
        }
        if (!link_connected(c))
            return;
    }
}

} // namespace

extern "C" void rtplt_main(LinkConnection *c)
{
    serve_commands(c);
    // Whatever ended the session, nothing is left switched on for it: a desktop whose
    // link dropped or that closed its display without the end command would otherwise
    // leave its channels tracked and captured, and every later display would find the
    // interface in use by nobody.
    end_all();
}
