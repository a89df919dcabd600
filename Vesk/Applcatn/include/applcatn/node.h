// Data nodes: the numbered points of a run's data flow. Node numbers are handed out while
// the batch script runs; the test start then makes the table, which stays in place until
// the run stops.
#pragma once

#include <semaphore.h>
#include <stdint.h>

#include "applcatn/frame.h"
#include "applcatn/prof.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DataNode {
    struct DataNode *self;
    FrameSubscription *first_sub;
    FrameSubscription *last_sub;
    Profile *profile;           // "ID", "Units", "Description", "FSMin", "FSMax", ...
    uint32_t sample_type;       // e_SampleType code, 0 until a publisher sets it
    uint16_t minmax_on;
    uint32_t raw_min;           // raw 32 bits (float bits for type 32)
    uint32_t raw_max;
    uint32_t latest;            // last raw sample of the last published frame
    uint16_t latest_valid;
    float scale;                // engineering value = offset + scale x raw
    float offset;
    uint16_t capture_on;        // block capture of the real-time plot
    uint32_t capture_limit;
    uint32_t captured;
    List *capture;
} DataNode;

// The node statistics semaphore (minimum, maximum and latest value) and the node table
// semaphore, both process-local with the value 1 from start-up.
extern sem_t node_stats_sem;
extern sem_t node_table_sem;

// The next node number (the node count, which then goes up by one).
long node_allocate(void);
long node_count(void);
// Sets the node count to 0 (the test start does it before the batch script).
void node_reset_count(void);

// Makes one node per handed-out number. 1 on success; no memory is reported
// (ERR_Memory) and gives 0 with no table.
int node_table_create(void);
// Frees the nodes' profiles, capture queues and the table. Subscriptions belong to the
// module slots and are freed with them first (frame_free_subscriptions).
void node_table_free(void);
// The node table (null when no test is set up) and the number of nodes it holds (0
// without one), which can differ from node_count while the batch script numbers nodes.
DataNode *node_table(void);
long node_table_size(void);

// The node of a number; a nonzero sample type is stored as the node's type. A number
// beyond the table is a bad request and gives null.
DataNode *node_get(long number, uint32_t sample_type);

// Master clock ticks that n samples at rate Hz span, floor(n x clock / rate + 0.5), with
// the 8192 or 10000 Hz clock. A result that does not fit 16 bits is reported and its low
// 16 bits are returned.
uint16_t node_clock_divider(uint32_t n, float rate);

#ifdef __cplusplus
}
#endif
