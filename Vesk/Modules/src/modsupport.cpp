// What every computed channel shares (see modules/modsupport.h).
#include "modules/modsupport.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "applcatn/rdsk.h"
#include "applcatn/sysflags.h"
#include "applcatn/test_run.h"
#include "vesk/e_report.h"
#include "vesk/e_sample.h"

void mod_report(ModWhere at, uint32_t flag)
{
    // Forwards the call site's number as the line and its name as the source.
    e_report(at.line, at.source, flag);
}

bool mod_check_self(const void *state, const void *self, ModWhere at)
{
    // A null state is a bad request. A self that differs from the state logs both addresses and
    // raises ERR_Internal directly, without mod_report.
    if (!state) {
        mod_report(at, ERR_BadRequest);
        return false;
    }
    if (self != state) {
        sys_error_at(at.line, at.source);
        sys_log_mismatch(reinterpret_cast<unsigned long>(state), reinterpret_cast<unsigned long>(self));
        sys_set_flags(SYS_ERROR_FLAGS, ERR_Internal);
        return false;
    }
    return true;
}

namespace {

const char *key_text(Profile *p, const char *key, ModWhere at)
{
    // A missing profile, key or value is logged with the key's name and reported, so callers only
    // need to test for null.
    const char *text = p && key ? prof_get(p, key) : nullptr;
    if (!text) {
        sys_logf(0, "%s: no \"%s\"", at.source, key ? key : "(null)");
        mod_report(at, ERR_BadRequest);
    }
    return text;
}

bool at_end(const char *end)
{
    // Only spaces may follow a number. "12  " passes, while "12x" and "12\t" do not, and a null
    // end fails.
    while (end && *end == ' ')
        ++end;
    return end && !*end;
}

bool refuse_value(const char *key, const char *text, ModWhere at)
{
    sys_logf(0, "%s: \"%s\" = \"%s\" is out of range", at.source, key, text);
    mod_report(at, ERR_BadRequest);
    return false;
}

} // namespace

bool mod_key_int(Profile *p, const char *key, long long lo, long long hi, long long *out, ModWhere at)
{
    const char *text = key_text(p, key, at);
    if (!text)
        return false;
    char *end = nullptr;
    // errno is cleared first because strtoll sets it only on overflow, and a leftover ERANGE would
    // otherwise refuse a good value.
    errno = 0;
    const long long v = strtoll(text, &end, 10);
    // Both bounds are inclusive. With base 10, "0x10" stops after the "0", the remaining "x10"
    // fails at_end, and the value is refused.
    if (end == text || !at_end(end) || errno == ERANGE || v < lo || v > hi)
        return refuse_value(key, text, at);
    *out = v;
    return true;
}

const char *mod_text_or_empty(Profile *p, const char *key)
{
    const char *v = p && key ? prof_get(p, key) : nullptr;
    // Never returns null, so the two helpers below can parse the result directly.
    return v ? v : "";
}

// Nothing is reported here: text that does not parse gives 0, and trailing text is ignored, so
// "12abc" gives 12.
long mod_long_or_zero(Profile *p, const char *key) { return strtol(mod_text_or_empty(p, key), nullptr, 10); }

double mod_real_or_zero(Profile *p, const char *key) { return strtod(mod_text_or_empty(p, key), nullptr); }

bool mod_key_real(Profile *p, const char *key, double *out, ModWhere at)
{
    const char *text = key_text(p, key, at);
    if (!text)
        return false;
    char *end = nullptr;
    errno = 0;
    const double v = strtod(text, &end);
    // strtod accepts "inf" and "nan", and isfinite is what refuses them.
    if (end == text || !at_end(end) || errno == ERANGE || !isfinite(v))
        return refuse_value(key, text, at);
    *out = v;
    return true;
}

bool mod_key_rate(Profile *p, const char *key, float *out, ModWhere at)
{
    double v = 0;
    if (!mod_key_real(p, key, &v, at))
        return false;
    // A rate of no samples gives no frame size; one beyond float32 none either.
    if (!(v > 0) || v > 1e9)
        return refuse_value(key, prof_get(p, key), at);
    *out = static_cast<float>(v);
    return true;
}

bool mod_frame_size(Profile *p, uint32_t *frame_size, ModWhere at)
{
    float rate = 0;
    if (!mod_key_rate(p, "SampleRate", &rate, at))
        return false;
    *frame_size = Test_frame_size(rate);
    return true;
}

uint32_t mod_sample_width(uint32_t type)
{
    // Bytes per sample. An unknown type gives 0, which callers can test for.
    switch (type) {
    case E_SAMPLE_FLOAT32:
    case E_SAMPLE_UINT32:
    case E_SAMPLE_INT32:
        return 4;
    case E_SAMPLE_UINT16:
    case E_SAMPLE_INT16:
        return 2;
    case E_SAMPLE_UINT8:
    case E_SAMPLE_INT8:
        return 1;
    default:
        return 0;
    }
}

DataNode *mod_input(ModuleSlot *slot, Profile *p, const char *key, const uint32_t *accepted, size_t n, ModWhere at)
{
    long long number = 0;
    // Node numbers are limited to 0..0x7FFFFFFF, so the cast to long below keeps the value.
    if (!mod_key_int(p, key, 0, 0x7FFFFFFF, &number, at))
        return nullptr;
    DataNode *node = node_get(static_cast<long>(number), 0);
    if (!node)
        return nullptr; // reported by node_get
    // A null accepted list takes any sample type. Otherwise the node's type must equal one of the
    // first n entries.
    if (accepted) {
        bool ok = false;
        for (size_t i = 0; i < n && !ok; ++i)
            ok = node->sample_type == accepted[i];
        if (!ok) {
            sys_logf(0, "%s: \"%s\" is of sample type %lu", at.source, key,
                     static_cast<unsigned long>(node->sample_type));
            mod_report(at, ERR_BadRequest);
            return nullptr;
        }
    }
    // The subscription comes only after the type check, so a refused node is never subscribed.
    if (!frame_subscribe(slot, node))
        return nullptr; // reported by the subscription
    return node;
}

DataNode *mod_output(Profile *p, const char *key, uint32_t type, float scale, float offset, Profile *meta,
                     uint32_t mask, ModWhere at)
{
    long long number = 0;
    if (!mod_key_int(p, key, 0, 0x7FFFFFFF, &number, at))
        return nullptr;
    DataNode *node = node_get(static_cast<long>(number), type);
    if (!node)
        return nullptr;
    // A NaN scale leaves the node's existing scale and offset unchanged.
    if (!isnan(scale)) {
        node->scale = scale;
        node->offset = offset;
    }
    if (mask && meta)
        prof_copy_keys(node->profile, meta, mask);
    return node;
}

void mod_drain(List *work)
{
    if (!work)
        return;
    while (void *f = list_pop(work))
        frame_free(static_cast<DataFrame *>(f));
}

void mod_free_frames(DataFrame **frames, uint32_t n)
{
    // Each entry is nulled after it is freed, so a second call frees nothing. mod_take depends on
    // this when it frees on failure.
    for (uint32_t i = 0; i < n; ++i)
        if (frames[i]) {
            frame_free(frames[i]);
            frames[i] = nullptr;
        }
}

// Pops n frames in queue order into frames[0..n-1]. The call fails when a frame is missing, when
// counts differ under same_count, or when frames are left over; for example, two inputs with three
// queued frames fail, and all three frames are freed.
bool mod_take(List *work, DataFrame **frames, uint32_t n, bool same_count, ModWhere at)
{
    bool ok = work != nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        frames[i] = work ? static_cast<DataFrame *>(list_pop(work)) : nullptr;
        if (!frames[i])
            ok = false;
        else if (same_count && i > 0 && frames[0] && frames[i]->count != frames[0]->count)
            ok = false;
    }
    if (ok && work && list_first(work))
        ok = false; // more frames than inputs
    // The list is always drained, so no frame carries over into the next call.
    mod_drain(work);
    if (!ok) {
        sys_logf(0, "%s: the frames of one call do not match the inputs", at.source);
        mod_free_frames(frames, n);
        mod_report(at, ERR_Internal);
    }
    return ok;
}

DataFrame *mod_new_frame(uint32_t count, uint32_t width, ModWhere at)
{
    // A count of 0 still asks frame_new for one sample.
    DataFrame *f = frame_new(count ? count : 1, width, 0);
    if (!f)
        mod_report(at, ERR_Memory);
    return f;
}

void mod_publish(DataNode *node, DataFrame *frame, uint32_t count, uint32_t *sequence)
{
    // An empty frame is freed without taking a sequence number, so empty calls leave no gaps in
    // the sequence.
    if (count == 0) {
        frame_free(frame);
        return;
    }
    frame->count = count;
    // Post-increment, so the first published frame carries 0.
    frame->sequence = (*sequence)++;
    frame_publish(node, frame);
}

void modfill_init(ModFill *f, DataNode *node, uint32_t frame_size, uint32_t width, ModWhere at)
{
    f->node = node;
    f->frame = nullptr;
    f->frame_size = frame_size;
    f->width = width;
    f->sequence = 0;
    f->at = at;
}

bool modfill_open(ModFill *f)
{
    // Allocates lazily, at most one frame at a time. The count starts at 0, so filling begins at
    // the first sample.
    if (f->frame)
        return true;
    f->frame = frame_new(f->frame_size, f->width, 0);
    if (!f->frame) {
        mod_report(f->at, ERR_Memory);
        return false;
    }
    f->frame->count = 0;
    return true;
}

void modfill_flush(ModFill *f)
{
    DataFrame *fr = f->frame;
    // The frame is detached before publishing, so the next modfill_open allocates a fresh one. An
    // empty frame is freed by mod_publish.
    f->frame = nullptr;
    if (!fr)
        return;
    mod_publish(f->node, fr, fr->count, &f->sequence);
}

void modfill_free(ModFill *f)
{
    // Drops a partly filled frame without publishing it.
    if (f->frame)
        frame_free(f->frame);
    f->frame = nullptr;
}

RdskReader *mod_open_file(Profile *p, const char *key, const char *folder, ModWhere at)
{
    const char *name = key_text(p, key, at);
    if (!name)
        return nullptr;
    const size_t folder_len = strlen(folder), len = strlen(name);
    // The name must be non-empty and contain no '/' or '\\', so it names a file directly inside
    // the folder. Together with the folder it must fit within RDSK_NAME_MAX.
    if (len == 0 || len > RDSK_NAME_MAX - folder_len || strpbrk(name, "\\/")) {
        sys_logf(0, "%s: \"%s\" = \"%s\" is not a file name", at.source, key, name);
        mod_report(at, ERR_BadRequest);
        return nullptr;
    }
    char path[RDSK_NAME_LEN + 1];
    snprintf(path, sizeof path, "%s%s", folder, name);
    // RDSK_QUIET is passed to the lookup, and a missing file is logged and reported here instead.
    RdskFileEntry *entry = rdsk_find_file(path, RDSK_QUIET, nullptr);
    RdskReader *r = entry ? rdsk_open(entry) : nullptr;
    if (!r) {
        sys_logf(0, "%s: no file %s", at.source, path);
        mod_report(at, ERR_BadRequest);
    }
    return r;
}
