// Test setup reader: the desktop program's sectioned setup text ("[Section]" lines
// followed by "key=value" lines) parsed into a relation of sections, and the item
// lookups that the Yub writer and the modules use.
//
// The setup relation has one entry per section that holds at least one key, in file
// order: name = section name, value = the ADDRESS of that section's relation, stored
// as sizeof(void *) raw bytes (an in-memory structure, never written anywhere). Each
// section relation holds its keys in file order (repeats allowed, lookups find the
// first).
//
// A "slot" is where such an address is stored inside the setup relation. It is not
// necessarily aligned: read it with e_ts_slot_relation(), never by dereferencing.
// Slots stay valid as long as the setup relation is neither changed nor freed.
#pragma once

#include <stddef.h>
#include <string.h>

#include "vesk/e_rel.h"

#ifdef __cplusplus
extern "C" {
#endif

// Parses len bytes of text. Syntax errors are reported on standard error and end
// the parse (error X only skips its line); the sections read so far are returned.
// Null only when memory ran out.
e_Relation *e_ts_parse(const char *text, size_t len);
// Frees every section relation and the setup relation; null is fine.
void e_ts_free(e_Relation *setup);

// The relation stored in a slot (null for a null slot).
static inline e_Relation *e_ts_slot_relation(const void *slot)
{
    e_Relation *r = NULL;
    if (slot)
        memcpy(&r, slot, sizeof r);
    return r;
}

// Slot of the first section of that name, or null.
const void *e_ts_section(const e_Relation *setup, const char *name);
// Slot of the first section whose name begins with prefix and whose "ID" equals id.
const void *e_ts_find_item(const e_Relation *setup, const char *prefix, const char *id);
const void *e_ts_find_data_item(const e_Relation *setup, const char *id);  // "DataItem_"
const void *e_ts_find_hard_item(const e_Relation *setup, const char *id);  // "HardItem_"
// Slot of the first "ChanItem_" or "SoftItem_" section with an "ID_<n>" key whose
// value is the channel name; n goes to *number when given. Null when none.
const void *e_ts_find_channel_item(const e_Relation *setup, const char *channel, int *number);

// Effective sample rate of an item through its chain of inputs ("SampleRate",
// "Prefix" DSAMPLE / USAMPLE with "Factor", "InputCh_<k>"); 1.0 when unknown. A chain
// whose inputs lead back to an item already on it is reported on standard error and
// gives 1.0.
double e_ts_sample_rate(const e_Relation *setup, const void *slot);

#ifdef __cplusplus
}
#endif
