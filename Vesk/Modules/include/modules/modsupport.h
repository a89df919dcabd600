// What every computed channel shares: reading its numeric keys, subscribing to its inputs,
// taking and describing its output nodes, taking the frames of one process call, and
// filling output frames of its own frame size.
//
// Every helper reports a failure itself at the caller's source and line (sys_error_at,
// then the flag) and returns false or null, so a set-up only has to give up.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applcatn/frame.h"
#include "applcatn/node.h"
#include "applcatn/prof.h"
#include "applcatn/slots.h"

// Where a failure is reported: the module's source name and a line of the caller.
struct ModWhere {
    const char *source;
    unsigned long line;
};

void mod_report(ModWhere at, uint32_t flag);
// A record that is not the module's own: null is a bad request, a wrong self pointer an
// internal error (logged with both addresses).
bool mod_check_self(const void *state, const void *self, ModWhere at);

// ---- keys ----
// A missing key, a text that is not wholly a number, an integer outside lo..hi or a real
// that is not finite is a bad request at the caller's place (logged with the key).
bool mod_key_int(Profile *p, const char *key, long long lo, long long hi, long long *out, ModWhere at);
bool mod_key_real(Profile *p, const char *key, double *out, ModWhere at);
// A sample rate ("SampleRate", "InputSampleRate"): a finite real above 0.
bool mod_key_rate(Profile *p, const char *key, float *out, ModWhere at);
// Keys a module treats as optional (the time history reads its set-up this way): an
// absent key reads as "" or 0 and nothing is reported; a number is read as far as it goes.
const char *mod_text_or_empty(Profile *p, const char *key);
long mod_long_or_zero(Profile *p, const char *key);
double mod_real_or_zero(Profile *p, const char *key);
// The frame size of the module's "SampleRate".
bool mod_frame_size(Profile *p, uint32_t *frame_size, ModWhere at);

// ---- sample types ----
// Bytes of a sample of the type (1, 2 or 4 for the types computed channels handle), 0 for
// any other type.
uint32_t mod_sample_width(uint32_t type);

// ---- inputs and outputs ----
// Subscribes the slot to the node numbered by the key; when accepted is given, the node's
// sample type must be one of its n types (else a bad request). The node, or null.
DataNode *mod_input(ModuleSlot *slot, Profile *p, const char *key, const uint32_t *accepted, size_t n,
                    ModWhere at);
// The node numbered by the key with the output sample type, its scale and offset set and
// the keys of mask copied from meta into its profile (mask 0 copies nothing). A scale
// that is not a number leaves the node's scale and offset as they are.
DataNode *mod_output(Profile *p, const char *key, uint32_t type, float scale, float offset, Profile *meta,
                     uint32_t mask, ModWhere at);

// ---- frames of one process call ----
// Drops every frame left in the work list.
void mod_drain(List *work);
// Takes n frames out of the work list into frames[]. With same_count, every frame must
// hold the first frame's sample count: modules that pair samples by index would read past
// a shorter frame. On a missing frame or a count that differs, ERR_Internal is reported,
// every frame is dropped and false returned. The work list is left empty either way.
bool mod_take(List *work, DataFrame **frames, uint32_t n, bool same_count, ModWhere at);
void mod_free_frames(DataFrame **frames, uint32_t n);
// A new frame for count samples of width bytes (ERR_Memory reported when none).
DataFrame *mod_new_frame(uint32_t count, uint32_t width, ModWhere at);
// Gives the frame count samples and the next sequence number and publishes it.
void mod_publish(DataNode *node, DataFrame *frame, uint32_t count, uint32_t *sequence);

// ---- output frames of the module's own frame size ----
struct ModFill {
    DataNode *node;
    DataFrame *frame;      // being filled, or null
    uint32_t frame_size;
    uint32_t width;
    uint32_t sequence;     // of the next published frame
    ModWhere at;           // reported when no frame can be made
};

void modfill_init(ModFill *f, DataNode *node, uint32_t frame_size, uint32_t width, ModWhere at);
// Makes a frame to fill when none is; false when there is no memory (reported).
bool modfill_open(ModFill *f);
// Publishes the frame being filled with the samples it holds and the next sequence
// number (finish's partial frame); an empty frame is dropped.
void modfill_flush(ModFill *f);
// Drops the frame being filled without publishing it.
void modfill_free(ModFill *f);

// Appends one sample, publishing the frame when it is full.
template <class T>
inline bool modfill_put(ModFill *f, T v)
{
    if (!f->frame && !modfill_open(f))
        return false;
    static_cast<T *>(f->frame->samples)[f->frame->count++] = v;
    if (f->frame->count == f->frame_size)
        modfill_flush(f);
    return true;
}

// ---- files the desktop sent into the RAM disk ----
struct RdskReader;
// Opens the RAM-disk file of the folder (such as "\\statemap\\") named by the key's text.
// A name that is empty, too long or holds a folder separator (it would leave the folder),
// or a file that is not there, is a bad request. The reader (close it with rdsk_close),
// or null.
RdskReader *mod_open_file(Profile *p, const char *key, const char *folder, ModWhere at);
