// The run's device and module slots: what a set-up fills and the run loop drives.
#pragma once

#include <stdint.h>

#include "applcatn/frame.h"

#ifdef __cplusplus
extern "C" {
#endif

// One transducer device.
typedef struct DeviceSlot {
    struct DeviceSlot *self;
    void *state;
    void (*start)(void *state);
    int (*poll)(void *state);   // 1 when it published a frame
    void (*stop)(void *state);
    void (*free)(void *state);
} DeviceSlot;

// One computed channel or data mode. Input n is bit n % 32 of word n / 32 of both masks.
typedef struct ModuleSlot {
    struct ModuleSlot *self;
    void *state;
    void (*process)(void *state, List *work);
    void (*finish)(void *state);
    uint32_t input_count;
    uint32_t ready[8];
    uint32_t subscribed[8];
    FrameSubscription *first_sub;
    FrameSubscription *last_sub;
    List *work;                 // null when the module was not set up
} ModuleSlot;

#ifdef __cplusplus
}
#endif
