// Simulated channels: the function generator, the file replay and the message generator.
// None of them waits for a board: each counts the master clock ticks since its last
// poll and makes one frame (one message) whenever a frame's worth has gathered.
#include "modules/simchan.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "applcatn/node.h"
#include "applcatn/prof.h"
#include "applcatn/rdsk.h"
#include "applcatn/slots.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/test_run.h"
#include "modules/busmsg.h"
#include "modules/modsupport.h"
#include "modules/setups.h"
#include "vesk/e_sample.h"
#include "vesk/e_report.h"

namespace {

uint32_t master_clock()
{
    return sys_test_flags(SYS_OPTIONS, OPT_Clock8192) ? 8192u : 10000u;
}

// Clock pacing shared by all three: true when one frame (message) is due now.
struct Pacer {
    uint16_t reference;
    // Wider than the 16-bit design field: with long message intervals the balance
    // legitimately exceeds 65535 ticks.
    uint32_t balance;
    uint32_t per_frame;

    void start() { (void)sys_msr_ticks(&reference); }

    bool due(unsigned long overflow_line)
    {
        balance += sys_msr_ticks(&reference);
        if (balance < per_frame)
            return false;
        balance -= per_frame;
        if (balance > 2 * per_frame) {
            sys_logf(0, "Simulated channel: %lu ticks behind the clock", static_cast<unsigned long>(balance));
            e_report(overflow_line, SIMCHAN_SOURCE, ERR_DeviceOverFlow);
            return false;
        }
        return true;
    }
};

// What the function generator and the file replay share: the output and its pacing.
struct SampleOutput {
    DataNode *node;
    uint32_t frame_size;
    uint32_t sequence;
    uint32_t sample_type;
    uint32_t sample_bytes;
    float conv_scale;
    float conv_offset;
    e_Converter converter;
    float *values;
    Pacer pacer;
};

// Reads and checks the output keys, takes the output node and describes it. False when
// refused (reported); nothing is left allocated then.
bool setup_output(SampleOutput *out, Profile *p, unsigned long line)
{
    double rate = 0, fsmin = 0, fsmax = 0;
    long long type = 0, onode = 0;
    const ModWhere at{SIMCHAN_SOURCE, line};
    if (!mod_key_real(p, "SampleRate", &rate, at) || !mod_key_real(p, "FSMin", &fsmin, at) ||
        !mod_key_real(p, "FSMax", &fsmax, at) || !mod_key_int(p, "odtype.0", 0, 0xFFFF, &type, at) ||
        !mod_key_int(p, "onode.0", 0, 0x7FFFFFFF, &onode, at))
        return false;
    if (!(rate > 0) || rate > 1e9) {
        sys_logf(0, "Simulated channel: sample rate %g", rate);
        e_report(line + 1, SIMCHAN_SOURCE, ERR_BadRequest);
        return false;
    }
    out->frame_size = Test_frame_size(static_cast<float>(rate));
    // The pacing divides the clock into frames: a frame worth no tick, or more ticks
    // than the 16-bit count holds, would never pace.
    const long double ticks = floorl(static_cast<long double>(out->frame_size) * master_clock() /
                                     static_cast<float>(rate) + 0.5L);
    const uint16_t per_frame = node_clock_divider(out->frame_size, static_cast<float>(rate));
    if (ticks > 65535.0L)
        return false; // reported by the divider
    if (ticks < 1.0L) {
        e_report(line + 2, SIMCHAN_SOURCE, ERR_BadRequest);
        return false;
    }
    out->pacer.per_frame = per_frame;
    out->pacer.balance = 0;
    switch (type) {
    case E_SAMPLE_FLOAT32:
        out->conv_scale = 1.0f;
        out->conv_offset = 0.0f;
        break;
    case E_SAMPLE_INT8:
    case E_SAMPLE_INT16: {
        if (!(fsmax != fsmin)) {
            sys_logf(0, "Simulated channel: full scale %g to %g is empty", fsmin, fsmax);
            e_report(line + 3, SIMCHAN_SOURCE, ERR_BadRequest);
            return false;
        }
        const double range = type == E_SAMPLE_INT8 ? 2176.0 : 557056.0;
        out->conv_scale = static_cast<float>(range / 9.0 / (fsmax - fsmin));
        out->conv_offset = static_cast<float>(-out->conv_scale * (fsmax + fsmin) * 0.5);
        break;
    }
    default:
        sys_logf(0, "Simulated channel: sample type %lld", type);
        e_report(line + 4, SIMCHAN_SOURCE, ERR_BadRequest);
        return false;
    }
    out->sample_type = static_cast<uint32_t>(type);
    out->sample_bytes = ((out->sample_type & 0xFF) + 7) / 8;
    out->converter = e_convert_fn(E_SAMPLE_FLOAT32, static_cast<e_SampleType>(type));
    if (!out->converter) {
        e_report(line + 5, SIMCHAN_SOURCE, ERR_BadRequest);
        return false;
    }
    out->node = node_get(static_cast<long>(onode), out->sample_type);
    if (!out->node)
        return false; // reported by node_get
    out->node->scale = 1.0f / out->conv_scale;
    out->node->offset = -out->conv_offset / out->conv_scale;
    prof_copy_keys(out->node->profile, p, 7220);
    out->values = static_cast<float *>(malloc(sizeof(float) * out->frame_size));
    if (!out->values) {
        e_report(line + 6, SIMCHAN_SOURCE, ERR_Memory);
        return false;
    }
    out->sequence = 0;
    return true;
}

// Converts the value array into a new frame and publishes it. 1 when published.
int publish_values(SampleOutput *out, unsigned long line)
{
    DataFrame *f = frame_new(out->frame_size, out->sample_bytes, 0);
    if (!f) {
        e_report(line, SIMCHAN_SOURCE, ERR_Memory);
        return 0;
    }
    out->converter(sys_server(), out->values, f->samples, out->frame_size, out->conv_scale, out->conv_offset);
    f->count = out->frame_size;
    f->sequence = out->sequence++;
    frame_publish(out->node, f);
    return 1;
}

// The poll of the function generator and the file replay: a state that is not its own is
// refused (line), a due frame is filled and published (line + 4 when behind the clock,
// line + 7 without memory).
template <class State>
int poll_samples(void *state, unsigned long line, void (*fill)(State *))
{
    auto *s = static_cast<State *>(state);
    if (!s || s->self != s) {
        e_report(line, SIMCHAN_SOURCE, ERR_Internal);
        return 0;
    }
    if (!s->out.pacer.due(line + 4))
        return 0;
    fill(s);
    return publish_values(&s->out, line + 7);
}

// ---- function generator ----

struct FuncGen {
    FuncGen *self;
    SampleOutput out;
    SimWave wave;
};

void fg_start(void *state)
{
    static_cast<FuncGen *>(state)->out.pacer.start();
}

void fg_fill(FuncGen *g)
{
    sim_wave_fill(&g->wave, g->out.values, g->out.frame_size);
}

int fg_poll(void *state)
{
    return poll_samples<FuncGen>(state, 300, fg_fill);
}

void fg_stop(void *) {}

void fg_free(void *state)
{
    auto *g = static_cast<FuncGen *>(state);
    if (!g)
        return;
    free(g->out.values);
    g->self = nullptr;
    free(g);
}

// The waveform keys; false when refused (reported).
bool read_wave(SimWave *w, Profile *p, bool with_mode, unsigned long line)
{
    double scale = 0, offset = 0, drift = 0, decay = 0, period = 0, duty = 0;
    long long cycles = 0;
    const ModWhere at{SIMCHAN_SOURCE, line};
    if (!mod_key_real(p, "Scale", &scale, at) || !mod_key_real(p, "Offset", &offset, at) ||
        !mod_key_real(p, "Drift", &drift, at) || !mod_key_real(p, "Decay", &decay, at) ||
        !mod_key_int(p, "Cycles", INT32_MIN, INT32_MAX, &cycles, at))
        return false;
    memset(w, 0, sizeof *w);
    if (with_mode) {
        const char *mode = prof_get(p, "FGMode");
        if (mode && strcmp(mode, "Sine") == 0)
            w->waveform = SIM_SINE;
        else if (mode && strcmp(mode, "Triangle") == 0)
            w->waveform = SIM_TRIANGLE;
        else if (mode && strcmp(mode, "Square") == 0)
            w->waveform = SIM_SQUARE;
        else {
            sys_logf(0, "Simulated channel: FGMode \"%s\"", mode ? mode : "(none)");
            e_report(line + 1, SIMCHAN_SOURCE, ERR_BadRequest);
            return false;
        }
        const ModWhere key_at{SIMCHAN_SOURCE, line + 2};
        if (!mod_key_real(p, "PeriodSamples", &period, key_at) || !mod_key_real(p, "DutyCycle", &duty, key_at))
            return false;
        // A period of no samples has no phase step; a triangle with no rising part
        // divides by its duty.
        if (!(period > 0) || (w->waveform == SIM_TRIANGLE && !(duty > 0))) {
            sys_logf(0, "Simulated channel: period %g samples, duty %g %%", period, duty);
            e_report(line + 3, SIMCHAN_SOURCE, ERR_BadRequest);
            return false;
        }
        w->step = static_cast<float>(1.0 / period);
        w->duty = static_cast<float>(duty / 100.0);
    }
    w->amplitude = static_cast<float>(scale);
    w->offset = static_cast<float>(offset);
    w->held = w->offset;
    w->cycles = static_cast<int32_t>(cycles);
    w->phase = 0.0f;
    w->decay = static_cast<float>(decay);
    w->drift = static_cast<float>(drift);
    return true;
}

// Drift and decay per sample from their per-period settings.
void per_sample(SimWave *w)
{
    w->drift = w->drift * w->step;
    w->decay = powf(w->decay, w->step);
}

// ---- file replay ----

struct FileSim {
    FileSim *self;
    SampleOutput out;
    SimWave wave; // amplitude, offset, drift, decay, cycles, held
    RdskReader *reader;
};

void fil_fill(FileSim *s)
{
    SimWave &w = s->wave;
    float *v = s->out.values;
    const uint32_t n = s->out.frame_size;
    for (uint32_t i = 0; i < n; ++i) {
        if (w.cycles != 0 && s->reader->length - s->reader->position < 4) {
            rdsk_rewind(s->reader);
            --w.cycles;
        }
        if (w.cycles == 0) {
            for (; i < n; ++i)
                v[i] = w.held;
            return;
        }
        const uint32_t bits = rdsk_read_u32(s->reader);
        float x;
        memcpy(&x, &bits, sizeof x);
        const float value = x * w.amplitude + w.offset;
        w.held = value;
        w.offset += w.drift;
        w.amplitude *= w.decay;
        v[i] = value;
    }
}

void fil_start(void *state)
{
    static_cast<FileSim *>(state)->out.pacer.start();
}

int fil_poll(void *state)
{
    return poll_samples<FileSim>(state, 400, fil_fill);
}

void fil_free(void *state)
{
    auto *s = static_cast<FileSim *>(state);
    if (!s)
        return;
    if (s->reader)
        rdsk_close(s->reader);
    free(s->out.values);
    s->self = nullptr;
    free(s);
}

// ---- message generator ----

struct MsgGen {
    MsgGen *self;
    DataNode *node;
    int ascii;
    uint32_t frame_size; // payload bytes of one record
    uint32_t msg_size;
    Pacer pacer;         // per_frame: the interval in ticks
    uint32_t time_high;
    uint32_t time_low;
    uint32_t sequence;
};

void msg_start(void *state)
{
    static_cast<MsgGen *>(state)->pacer.start();
}

int msg_poll(void *state)
{
    auto *g = static_cast<MsgGen *>(state);
    if (!g || g->self != g) {
        e_report(500, SIMCHAN_SOURCE, ERR_Internal);
        return 0;
    }
    if (!g->pacer.due(504) || g->msg_size == 0)
        return 0;
    const uint32_t before = g->time_low;
    g->time_low += g->pacer.per_frame;
    if (g->time_low < before)
        ++g->time_high;
    int records = 0;
    uint32_t made = 0;
    while (made < g->msg_size) {
        const uint32_t payload = g->msg_size - made < g->frame_size ? g->msg_size - made : g->frame_size;
        const uint32_t capacity = g->frame_size + MSGREC_HEAD;
        auto *buf = static_cast<uint8_t *>(malloc(capacity));
        if (!buf) {
            e_report(515, SIMCHAN_SOURCE, ERR_Memory);
            return records;
        }
        const bool more = made + payload < g->msg_size;
        msgrec_put_head(buf, payload, more, g->time_high, g->time_low);
        for (uint32_t k = 0; k < payload; ++k) {
            const uint32_t at = made + k;
            buf[MSGREC_HEAD + k] = g->ascii ? static_cast<uint8_t>('A' + at % 26) : static_cast<uint8_t>(at);
        }
        DataFrame *f = frame_wrap(buf, capacity);
        if (!f) {
            free(buf);
            return records;
        }
        f->count = payload + MSGREC_HEAD;
        f->sequence = g->sequence++;
        frame_publish(g->node, f);
        made += payload;
        ++records;
    }
    return records;
}

void msg_free(void *state)
{
    auto *g = static_cast<MsgGen *>(state);
    if (!g)
        return;
    g->self = nullptr;
    free(g);
}

// The set-up steps the function generator and the file replay share: the state, the
// waveform keys and the output. Null when refused (reported at line for a missing slot or
// profile, line + 4 without memory, line + 10 and line + 20 onwards for the keys); nothing
// is left allocated then.
template <class State>
State *new_sample_sim(DeviceSlot *slot, Profile *profile, bool with_mode, unsigned long line,
                      void (*release)(void *))
{
    if (!slot || !profile) {
        e_report(line, SIMCHAN_SOURCE, ERR_BadRequest);
        return nullptr;
    }
    auto *s = static_cast<State *>(calloc(1, sizeof(State)));
    if (!s) {
        e_report(line + 4, SIMCHAN_SOURCE, ERR_Memory);
        return nullptr;
    }
    s->self = s;
    if (!read_wave(&s->wave, profile, with_mode, line + 10) || !setup_output(&s->out, profile, line + 20)) {
        release(s);
        return nullptr;
    }
    return s;
}

void fill_slot(DeviceSlot *slot, void *state, void (*start)(void *), int (*poll)(void *), void (*stop)(void *),
               void (*release)(void *))
{
    slot->state = state;
    slot->start = start;
    slot->poll = poll;
    slot->stop = stop;
    slot->free = release;
}

} // namespace

extern "C" {

void sim_wave_fill(SimWave *w, float *values, uint32_t count)
{
    constexpr float kTwoPi = 6.28318530718f;
    for (uint32_t i = 0; i < count; ++i) {
        if (w->cycles == 0) {
            for (; i < count; ++i)
                values[i] = w->held;
            return;
        }
        const float phi = w->phase;
        const float a = w->amplitude;
        const float o = w->offset;
        float v;
        switch (w->waveform) {
        case SIM_SINE:
            v = a * sinf(kTwoPi * phi) + o;
            break;
        case SIM_TRIANGLE:
            if (phi <= w->duty)
                v = 2.0f * a * (phi / w->duty - 0.5f) + o;
            else
                v = -2.0f * a * ((phi - w->duty) / (1.0f - w->duty) - 0.5f) + o;
            break;
        default: // square
            v = phi <= w->duty ? o - a : o + a;
            break;
        }
        w->held = v;
        values[i] = v;
        w->phase = phi + w->step;
        if (w->phase >= 1.0f) {
            w->phase -= 1.0f;
            --w->cycles;
        }
        w->amplitude = a * w->decay;
        w->offset = o + w->drift;
    }
}

void setup_XDSIMFG(void *vslot, Profile *profile)
{
    auto *slot = static_cast<DeviceSlot *>(vslot);
    FuncGen *g = new_sample_sim<FuncGen>(slot, profile, true, 100, fg_free);
    if (!g)
        return;
    per_sample(&g->wave);
    fill_slot(slot, g, fg_start, fg_poll, fg_stop, fg_free);
}

void setup_XDSIMFIL(void *vslot, Profile *profile)
{
    auto *slot = static_cast<DeviceSlot *>(vslot);
    FileSim *s = new_sample_sim<FileSim>(slot, profile, false, 150, fil_free);
    if (!s)
        return;
    const char *file = prof_get(profile, "FileVesk");
    char name[RDSK_NAME_LEN + 1];
    RdskFileEntry *entry = nullptr;
    if (file && strlen(file) + 5 <= RDSK_NAME_MAX) {
        strcpy(name, "\\sim\\");
        strcat(name, file);
        entry = rdsk_find_file(name, RDSK_REPORT, nullptr);
    }
    if (!entry) {
        sys_logf(0, "Simulated channel: no replay file \\sim\\%s", file ? file : "(none)");
        e_report(185, SIMCHAN_SOURCE, ERR_BadRequest);
        fil_free(s);
        return;
    }
    s->reader = rdsk_open(entry);
    if (!s->reader) {
        fil_free(s);
        return;
    }
    // Fewer bytes than one sample would give a replay with nothing to play.
    if (s->reader->length < 4) {
        sys_logf(0, "Simulated channel: replay file %s holds no sample", name);
        e_report(195, SIMCHAN_SOURCE, ERR_BadRequest);
        fil_free(s);
        return;
    }
    s->wave.step = 1.0f / static_cast<float>(s->reader->length);
    per_sample(&s->wave);
    fill_slot(slot, s, fil_start, fil_poll, fg_stop, fil_free);
}

void setup_XDSIMMSG(void *vslot, Profile *profile)
{
    auto *slot = static_cast<DeviceSlot *>(vslot);
    if (!slot || !profile) {
        e_report(200, SIMCHAN_SOURCE, ERR_BadRequest);
        return;
    }
    long long frame = 0, size = 0, type = 0, onode = 0;
    double interval = 0;
    const ModWhere at{SIMCHAN_SOURCE, 210};
    if (!mod_key_int(profile, "FrameSize", LLONG_MIN, LLONG_MAX, &frame, at) ||
        !mod_key_int(profile, "MsgSize", 0, UINT32_MAX, &size, at) || !mod_key_real(profile, "MsgInterval", &interval, at) ||
        !mod_key_int(profile, "odtype.0", 0, 0xFFFF, &type, at) || !mod_key_int(profile, "onode.0", 0, 0x7FFFFFFF, &onode, at))
        return;
    // A record carries at least one byte, or a message would never be cut up.
    if (frame < 1 || frame + MSGREC_HEAD > MSGREC_MAX) {
        sys_logf(0, "Simulated channel: FrameSize %lld", frame);
        e_report(215, SIMCHAN_SOURCE, ERR_BadRequest);
        return;
    }
    if (!(interval >= 0.01 && interval <= 600.0)) {
        sys_logf(0, "Simulated channel: MsgInterval %g s", interval);
        e_report(220, SIMCHAN_SOURCE, ERR_BadRequest);
        return;
    }
    // Message frames are bytes; another type would make the node read past them.
    if (type != E_SAMPLE_UINT8) {
        sys_logf(0, "Simulated channel: message sample type %lld", type);
        e_report(225, SIMCHAN_SOURCE, ERR_BadRequest);
        return;
    }
    auto *g = static_cast<MsgGen *>(calloc(1, sizeof(MsgGen)));
    if (!g) {
        e_report(230, SIMCHAN_SOURCE, ERR_Memory);
        return;
    }
    g->self = g;
    const char *mt = prof_get(profile, "MsgType");
    g->ascii = mt && strcmp(mt, "ASCII") == 0;
    g->frame_size = static_cast<uint32_t>(frame);
    g->msg_size = static_cast<uint32_t>(size);
    g->pacer.per_frame = static_cast<uint32_t>(interval * master_clock());
    g->node = node_get(static_cast<long>(onode), static_cast<uint32_t>(type));
    if (!g->node) {
        msg_free(g);
        return;
    }
    prof_copy_keys(g->node->profile, profile, 7988);
    g->node->scale = 1.0f;
    g->node->offset = 0.0f;
    fill_slot(slot, g, msg_start, msg_poll, fg_stop, msg_free);
}

} // extern "C"
