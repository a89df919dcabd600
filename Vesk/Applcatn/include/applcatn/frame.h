// Data frames: reference-counted blocks of samples of one channel, the queues that carry
// them, their publication on data nodes and the subscriptions of module inputs.
//
// A frame holds no sample type of its own: the samples are of the type of the node they
// are published on. Every holder of a frame holds one reference; a view shares the
// samples of the frame it views and holds one reference on every frame along its chain.
// Publication copies no samples: every subscriber receives a view.
//
// Every record begins with a pointer to itself. Misuse (null arguments, broken self
// pointers, unknown sample types, a 257th input, no memory) is reported through
// sys_error_at and sys_set_flags, which ends in the emergency shutdown once the LogBook
// is mapped; before that the operation gives up and returns null or 0.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct DataNode;
struct ModuleSlot;

// A queue. Items are linked through their first word; an item sits in at most one queue.
// The last-item field means something only while the queue is not empty.
typedef struct List {
    struct List *self;
    void *first;
    void *last;
} List;

typedef struct DataFrame {
    struct DataFrame *link;     // next item while the frame sits in a List
    struct DataFrame *self;
    struct DataFrame *viewed;   // the frame whose samples a view shares; null otherwise
    uint16_t wrapped;           // 1: the sample buffer was handed in by frame_wrap
    int32_t refs;               // starts at 1
    uint32_t capacity;          // samples the buffer holds
    uint32_t count;             // samples filled so far
    uint32_t sequence;          // stamped by the producer
    void *samples;
    uint8_t *valid;             // one byte per sample (nonzero: invalid), or null
} DataFrame;

// One module input on a data node.
typedef struct FrameSubscription {
    struct FrameSubscription *module_next;  // next input of the same module
    struct FrameSubscription *node_next;    // next subscriber of the same node
    struct FrameSubscription *self;
    struct ModuleSlot *module;
    uint32_t bit;                           // 1 << (input number % 32)
    uint32_t word;                          // input number / 32
    List *queue;                            // frames waiting for this input
    struct DataNode *node;                  // the node subscribed to (for unlinking)
} FrameSubscription;

enum { FRAME_MAX_INPUTS = 256 };

// ---- queues ----
List *list_new(void);
// Frees the header only; the caller drains the queue first.
void list_free(List *queue);
void list_append(List *queue, void *item);
void *list_pop(List *queue);
void *list_first(List *queue);

// ---- frames ----
// capacity samples of sample_size bytes (1, 2, 4 or 8) inline after the header, and
// capacity per-sample bytes after the samples when with_bytes is set.
DataFrame *frame_new(uint32_t capacity, uint32_t sample_size, uint16_t with_bytes);
// The caller's malloc'ed buffer of capacity bytes becomes the frame's (freed with it).
DataFrame *frame_wrap(void *buffer, uint32_t capacity);
DataFrame *frame_view(DataFrame *frame);
void frame_free(DataFrame *frame);
// The board modules' frame queues: takes the oldest full frame off a channel's queue and
// gives it the channel's next sequence number; null when none is full. A frame whose self
// pointer is wrong is still handed on, with the mismatch logged and ERR_Internal raised.
DataFrame *frame_take_full(List *queue, uint32_t *sequence);
// Frees every frame of a channel's queue and the frame it was filling (then null).
void frame_drop_all(List *queue, DataFrame **fill);

// Publishes a frame holding at least one sample on a node and consumes the caller's
// reference: the node's latest value and, while tracking, its minimum and maximum (both
// under node_stats_sem), a view to every subscriber (setting its ready bit) and a copy to
// the block capture (its list and counts also under node_stats_sem).
void frame_publish(struct DataNode *node, DataFrame *frame);
// The module's next input on the node; null when refused.
FrameSubscription *frame_subscribe(struct ModuleSlot *module, struct DataNode *node);
// Drains and frees every subscription of the module, unlinking each from its node.
void frame_free_subscriptions(struct ModuleSlot *module);

// Samples per frame for a sample rate: rate / 12.8 (8192 Hz master clock option) or
// rate / 12.5, the divisor a fifth of that with five_times set, rounded to the nearest
// (ties to even), at least 2.
uint32_t frame_size_for_rate(float rate, uint16_t five_times);

// ---- minimum and maximum of count >= 1 samples ----
void minmax_float32(const float *s, uint32_t count, float *min, float *max);
void minmax_int32(const int32_t *s, uint32_t count, int32_t *min, int32_t *max);
void minmax_int16(const int16_t *s, uint32_t count, int16_t *min, int16_t *max);
void minmax_int8(const int8_t *s, uint32_t count, int8_t *min, int8_t *max);
void minmax_uint32(const uint32_t *s, uint32_t count, uint32_t *min, uint32_t *max);
void minmax_uint16(const uint16_t *s, uint32_t count, uint16_t *min, uint16_t *max);
void minmax_uint8(const uint8_t *s, uint32_t count, uint8_t *min, uint8_t *max);

#ifdef __cplusplus
}
#endif
