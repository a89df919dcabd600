// Rainflow counting over a reversal stack (see modules/rainflow.h).
#include "modules/rainflow.h"

#include <math.h>

namespace {

// Pushes v by the direction rules: a value that goes on in the stack's direction
// replaces its last point, one that turns is pushed. The caller checked for room.
void push_value(RainflowStack *s, float v)
{
    float *p = s->points;
    if (s->direction == 1) {
        if (v > p[s->depth - 1]) {
            p[s->depth++] = v;
            s->direction = 2;
        } else {
            p[s->depth - 1] = v;
        }
    } else {
        if (v < p[s->depth - 1]) {
            p[s->depth++] = v;
            s->direction = 1;
        } else {
            p[s->depth - 1] = v;
        }
    }
}

// Closes the cycle y-z under the newest point x: x moves down two places.
void close_cycle(RainflowStack *s, RainflowCycle cycle, void *user)
{
    float *p = s->points;
    const uint32_t n = s->depth;
    cycle(user, fabsf(p[n - 2] - p[n - 3]));
    p[n - 3] = p[n - 1];
    s->depth = n - 2;
}

// The four-point rule with the residue start (the open start of the history).
void count_open(RainflowStack *s, RainflowCycle cycle, void *user)
{
    float *p = s->points;
    while (s->depth - s->residue_start >= 4) {
        const uint32_t n = s->depth;
        if (fabsf(p[n - 1] - p[n - 2]) < fabsf(p[n - 2] - p[n - 3]))
            break;
        close_cycle(s, cycle, user);
    }
    const uint32_t n = s->depth;
    if (n - s->residue_start == 3 && fabsf(p[n - 1] - p[n - 2]) > fabsf(p[n - 2] - p[n - 3]))
        ++s->residue_start;
}

// The three-point rule of a closed history.
void count_closed(RainflowStack *s, RainflowCycle cycle, void *user)
{
    float *p = s->points;
    while (s->depth >= 3) {
        const uint32_t n = s->depth;
        if (fabsf(p[n - 1] - p[n - 2]) < fabsf(p[n - 2] - p[n - 3]))
            break;
        close_cycle(s, cycle, user);
    }
}

int feed(RainflowStack *s, const float *values, uint32_t r, bool closed, RainflowCycle cycle, void *user)
{
    uint32_t j = 0;
    if (s->direction == 3) {
        // The start needs a confirmed reversal and the value after it.
        if (r < 1)
            return RAINFLOW_OK;
        if (s->capacity < 2)
            return RAINFLOW_FULL;
        if (values[0] == values[1])
            return RAINFLOW_EQUAL_START;
        s->points[0] = values[0];
        s->points[1] = values[1];
        s->depth = 2;
        s->direction = values[0] > values[1] ? 1 : 2;
        j = 2;
    }
    for (; j <= r; ++j) {
        if (s->depth >= s->capacity)
            return RAINFLOW_FULL;
        push_value(s, values[j]);
        if (closed)
            count_closed(s, cycle, user);
        else
            count_open(s, cycle, user);
    }
    return RAINFLOW_OK;
}

} // namespace

extern "C" {

void rainflow_init(RainflowStack *s, float *points, uint32_t capacity)
{
    s->points = points;
    s->capacity = capacity;
    s->depth = 0;
    s->residue_start = 0;
    s->direction = 3;
}

int rainflow_feed(RainflowStack *s, const float *values, uint32_t r, RainflowCycle cycle, void *user)
{
    return feed(s, values, r, false, cycle, user);
}

int rainflow_count_residue(const RainflowStack *s, float hysteresis, RainflowResidue *scratch, RainflowCycle cycle,
                           void *user)
{
    if (s->depth < 2)
        return 0;
    uint32_t q = 0;
    for (uint32_t i = s->residue_start; i < s->depth; ++i)
        scratch->sequence[q++] = s->points[i];
    for (uint32_t i = 0; i < s->residue_start; ++i)
        scratch->sequence[q++] = s->points[i];
    scratch->sequence[q++] = s->points[s->residue_start];
    pv_init_float32(&scratch->detector, hysteresis);
    const uint32_t r = pv_extract_float32(&scratch->detector, scratch->reversals, scratch->sequence, q);
    if (r == 0)
        return 0; // every point within the hysteresis of the others: no cycle to close
    RainflowStack work;
    rainflow_init(&work, scratch->work, s->capacity + 1);
    if (feed(&work, scratch->reversals, r, true, cycle, user) != RAINFLOW_OK)
        return -1;
    return work.depth == 1 ? 0 : -1;
}

} // extern "C"
