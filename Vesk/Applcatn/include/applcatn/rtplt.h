// The real-time plot: the running minimum and maximum of data nodes and block captures of
// consecutive samples, served to the desktop's run-time displays over the link
// (rtplt_main, declared in link.h).
//
// Locks: node_table_sem keeps the node table in place against the test stop while a
// command looks at it; node_stats_sem guards the extremes, the latest value and the
// capture list and counts against frame_publish on the main thread. Neither is held
// while the connection is read or written: a command copies what it needs under them and
// writes afterwards, so a slow desktop never stalls the run loop.
#pragma once

#include <stdint.h>

#include "applcatn/node.h"

#ifdef __cplusplus
extern "C" {
#endif

// The most samples one capture may ask for; a larger request is answered 0.
#define RTPLT_CAPTURE_MAX (1u << 20)

// The caller holds node_stats_sem for these three.
// Sets the raw extremes to the start values of the node's sample type and switches
// tracking on. 0 (nothing changed) for a type other than the seven plot types.
int rtplt_reset_minmax(DataNode *node);
// Switches tracking off.
void rtplt_stop_minmax(DataNode *node);
// The latest value and, with extremes set, the minimum and maximum since the last call,
// in engineering units (restarting the extremes). 0 for a type other than the seven.
int rtplt_get_values(DataNode *node, float *min, float *max, float *value, int extremes);

#ifdef __cplusplus
}
#endif
