// The decoding path as it stood before its speed work (decode_frozen.cpp): the yardstick
// that the decode benchmark runs beside today's path, on the same server, in the same run.
#pragma once
#include "vbus/filter.h"

namespace decode_frozen {
void decode(e_Server *sv, int src_id, unsigned char *packet, int length);
// The consumer's side of the old queue, which the benchmark's loop runs after each packet.
int ready_count(e_DataQueue *q);
void pop_scan(e_DataQueue *q);
} // namespace decode_frozen
