// Data modes in the Yub file: the stream decoders and the metadata that describe each
// data mode of the loaded setup, and the outputs through which the run-time data modes
// write their samples, reversals, changes and histograms during a run.
//
// The outputs reach the application's frames, data nodes, module slots and profiles only
// through the e_YubFrameHooks table below, so that this library links and is tested
// without the application. The application's one installer fills every entry with
// e_yub_set_frame_hooks() (e_yub_frame_hooks_unwired() names any it missed); an entry
// left null has the stand-alone behaviour written next to it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vesk/e_rel.h"
#include "vesk/e_sample.h"
#include "vesk/e_yub.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct e_YubHistogram e_YubHistogram;  // e_yubhist.h

// ---- data mode table ------------------------------------------------------------------
typedef enum e_YubDecoderForm {
    E_YUB_FORM_NONE = 0,
    E_YUB_FORM_SEQUENTIAL,
    E_YUB_FORM_BIN_TABLE,
    E_YUB_FORM_HISTOGRAM,
    E_YUB_FORM_BURST,
    E_YUB_FORM_MESSAGE,
} e_YubDecoderForm;

// Kinds of data mode output.
enum {
    E_YUB_KIND_NO_OUTPUT = -1,
    E_YUB_KIND_UNKNOWN = 0,
    E_YUB_KIND_SEQUENTIAL = 1,
    E_YUB_KIND_HISTOGRAM = 2,
    E_YUB_KIND_MESSAGE = 3,
    E_YUB_KIND_BURST = 4,
};

typedef struct e_YubDatamodeInfo {
    const char *type;       // "TIMHIS"
    e_YubDecoderForm form;
    int kind;
    const char *type_name;  // null when none
    int has_mode;
} e_YubDatamodeInfo;

// The table row of a data mode type, null when the type is not in the table.
const e_YubDatamodeInfo *e_yub_datamode_info(const char *type);
// The kind of a type: E_YUB_KIND_UNKNOWN for a type that is not in the table.
int e_yub_datamode_kind(const char *type);
// "range_mean", "range_only", "from_to" or "UNKNOWN" (also for null).
const char *e_yub_mode_name(const char *mode);
// "float", "uint", "int" or null; the bits are code & 0xFF.
const char *e_yub_xml_type(e_SampleType code);

// ---- key maps -------------------------------------------------------------------------
// A pattern may hold "%d" for the channel's ID number; a null tag skips the key. The map
// ends with a null pattern.
typedef struct e_YubKeyMap {
    const char *pattern;
    const char *tag;
} e_YubKeyMap;

extern const e_YubKeyMap e_yub_channel_map[];
extern const e_YubKeyMap e_yub_bin_axis_map[];

// ---- decoders and data mode metadata --------------------------------------------------
long e_yub_register_decoder(e_YubFile *f, const char *type, const char *xml_type, int bits, int count,
                            e_YubDecoderForm form);
long e_yub_register_datamode_decoder(e_YubFile *f, const char *type, e_SampleType sample_type, int count);
int e_yub_write_datamodes(e_YubFile *f);
void e_yub_datamode_metadata(e_YubFile *f, const e_Relation *section);
void e_yub_datamode_tags(e_YubFile *f, const e_Relation *dm_section, const e_Relation *ch_section,
                         const e_YubKeyMap *map, int number, e_SampleType sample_type);
// Input i of a data mode. Every out pointer may be null; *name is malloc'ed and owned by
// the caller; *id_text points into the section.
int e_yub_input_channel(e_YubFile *f, const e_Relation *dm_section, int i, const char **id_text, char **name,
                        const e_Relation **ch_section, int *number);
int e_yub_count_inputs(e_YubFile *f, const char *dm_id);
e_SampleType e_yub_output_type(e_YubFile *f, const e_Relation *dm_section, const e_Relation *ch_section);
// One whole dim element; e_yub_dim_open leaves it open for the caller's tags.
int e_yub_dim(e_YubFile *f, int index, const char *label, const char *units, double scale, double offset,
              long decoder, int value);
int e_yub_dim_open(e_YubFile *f, int index, const char *label, const char *units, double scale, double offset,
                   long decoder, int value);
// The section's "Prefix" without a leading "MS_" (pointing into the section), or null.
const char *e_yub_datamode_type(e_YubFile *f, const e_Relation *section);

// ---- data mode outputs ----------------------------------------------------------------
typedef struct e_YubSampleDesc {
    e_SampleType type;
    uint32_t bytes;   // (bits + 7) / 8; only the output description uses it
    float offset;
    float scale;
} e_YubSampleDesc;

typedef struct e_YubSampleBuf e_YubSampleBuf;

// Channel record of an output.
typedef struct e_YubDmChannel {
    uint32_t id;                // the run's channel id, (uint32_t)-1 until set up
    e_Relation *section;        // owned copy
    char *name;                 // owned
    int group_slot;             // -1 until set up
    double sample_rate;
    uint32_t frame_samples;
    e_YubSampleDesc in;         // input samples; scale 1 and offset 0 after init
    e_Converter in_conv;        // input type to conv_type
    e_SampleType conv_type;     // what in_conv writes: the input type unless a kind converts
    uint64_t in_count;
    e_YubSampleDesc out;
    e_Converter out_conv;       // input type to output type
    uint64_t out_count;
    e_YubHistogram *hist;       // owned
    e_YubSampleBuf *sbuf;       // owned
    void *hist_state;           // owned (malloc)
    uint32_t conv_count, conv_capacity;
    void *conv;                 // converted samples, conv_type
    uint64_t kind_area[8];      // the data mode kind's own
    int input_number;           // n of "inode.%d", -1 for "bnode"
} e_YubDmChannel;

typedef struct e_YubOutputOps {
    int (*setup)(e_YubFile *f, void *module_slot, void *profile);
    int (*write)(e_YubDatamode *dm, void *queue);
    int (*finish)(e_YubDatamode *dm);
} e_YubOutputOps;

struct e_YubDatamode {
    int no_output;
    int consume_input;
    e_YubFile *file;
    char *id;
    char *type;
    e_Relation *section;        // owned copy of the "DataItem_" section
    int channel_count, channel_capacity;
    e_YubDmChannel *channels;
    e_YubDmChannel *extra;      // owned
    int32_t reserve;
    void *profile;
    void *module_slot;
    void *module_private;       // freed with the output when consume_input is set
    e_YubOutputOps ops;
};

// The no-output set; the kinds' sets are written with the data modes.
extern const e_YubOutputOps e_yub_no_output_ops;

// Services of the application for the outputs (frames, nodes, modules, profiles).
typedef struct e_YubFrameHooks {
    // The DataNode of a number (node_get with type 0), null when none.
    void *(*node_get)(int number);
    // The node's sample type, scale and offset. Default: float32, 1, 0.
    void (*node_transform)(void *node, e_SampleType *type, float *scale, float *offset);
    // frame_subscribe. Default: nothing.
    void *(*frame_subscribe)(void *module_slot, void *node);
    // Queue access: list_first, the item after a frame in its queue (its link word),
    // list_pop. Defaults read a queue as {self, first, last} and a frame's link word.
    void *(*list_first)(void *queue);
    void *(*frame_next)(void *frame);
    void *(*list_pop)(void *queue);
    // A frame's samples and sample count.
    const void *(*frame_samples)(void *frame, uint32_t *count);
    void (*frame_free)(void *frame);
    // prof_get. Default: none.
    const char *(*prof_get)(void *profile, const char *name);
    // frame_size_for_rate with the setup's five-times flag. Default: rate / 12.5, at least 2.
    uint32_t (*frame_size_for_rate)(float rate);
    // The module's private (state) record, freed with free(). Default: none.
    void *(*module_private)(void *module_slot);
    // Sample clock of the server in ticks per second. Default: 10000.
    int (*sample_clock)(e_Server *sv);
} e_YubFrameHooks;

void e_yub_set_frame_hooks(const e_YubFrameHooks *hooks);
const e_YubFrameHooks *e_yub_frame_hooks(void);
// The name of the first entry still null or at its stand-alone default, or null when every
// entry is wired.
const char *e_yub_frame_hooks_unwired(void);
// Fills the data mode entries of the writer's services (metadata, reserve, sample
// counts, free).
void e_yub_datamode_services(e_YubServices *s);

int e_yub_datamode_attach(e_YubFile *f, const e_YubOutputOps *ops, e_YubDatamode **out, void *module_slot,
                          void *profile);
e_YubDatamode *e_yub_datamode_new(e_YubFile *f, void *module_slot, void *profile);
int e_yub_datamode_add_channel(e_YubDatamode *dm, int input, int size);
void e_yub_datamode_init_channel(e_YubDatamode *dm, e_YubDmChannel *ch, const e_Relation *section);
void e_yub_datamode_setup_channel_sbuf(e_YubDatamode *dm, int index, int size);
void *e_yub_datamode_input_node(e_YubDatamode *dm, const e_YubDmChannel *ch);
// Refuses (Yub error "R", no converters left) a channel whose sample type differs in width
// from that of its input node, whose frames it reads; 1 when they agree or the node is
// unknown.
int e_yub_datamode_check_node_type(e_YubDatamode *dm, e_YubDmChannel *ch);
void e_yub_get_input_transform(e_YubDatamode *dm, const e_YubDmChannel *ch, e_YubSampleDesc *out);
void e_yub_datamode_input_transform(e_YubDatamode *dm, const e_YubDmChannel *ch, e_YubSampleDesc *out);
void e_yub_datamode_write_xform(e_YubDatamode *dm, e_YubDmChannel *ch);
double e_yub_datamode_hysteresis(e_YubDatamode *dm, const e_YubDmChannel *ch);
// Where a walk of the work queue stands: start it zeroed, and pass it for the channels of
// one queue in turn, so that the queue is walked once rather than once per channel.
typedef struct e_YubFrameWalk {
    void *frame;
    int at;
} e_YubFrameWalk;
// The frame of channel c in the work queue: its own input's even when set-up refused an
// earlier input, whose frame the module still receives; null when there is none. walk: a
// walk of this queue to go on from, or null to walk it from its first frame.
void *e_yub_datamode_channel_frame(e_YubDatamode *dm, void *queue, int c, e_YubFrameWalk *walk);
void e_yub_datamode_convert_input_frames(e_YubDatamode *dm, void *queue);
// Makes the channel's input converter write samples of another type (a histogram kind
// counts float32); 0 when the pair has no converter, and the channel then converts nothing.
int e_yub_datamode_convert_to(e_YubDmChannel *ch, e_SampleType type);
void *e_yub_datamode_append(e_YubDatamode *dm, int channel, const void *samples, uint32_t n);
void e_yub_datamode_drain(e_YubDatamode *dm, void *queue);
int e_yub_datamode_output_full(e_YubDatamode *dm);
void e_yub_datamode_sample_counts(e_YubDatamode *dm);
void e_yub_datamode_free(e_YubDatamode *dm);
int32_t e_yub_datamode_reserve(const e_YubDatamode *dm);

float e_yub_type_min(e_SampleType code);
float e_yub_type_max(e_SampleType code);

// ---- typed sample buffers -------------------------------------------------------------
typedef uint32_t (*e_YubSbufProcess)(e_YubSampleBuf *b, const void *samples, uint32_t n, void *out);
typedef void (*e_YubSbufGather)(const void *samples, void *out, const int32_t *indices, uint32_t count,
                                const void *kept, const int32_t *three);

struct e_YubSampleBuf {
    e_Server *server;
    e_SampleType type;
    double hysteresis;
    union { double f64; float f32; int64_t i64; uint64_t u64; } hyst;  // in the sample type
    int state;              // 0 new, 1 seeking a peak, 2 seeking a valley, 3 undecided
    int change_mode;        // 0 finds reversals
    uint64_t last, max, min;           // values in the sample type, stored in 8 bytes
    int32_t cur, peak, valley;         // indices in the current block (-1..-3: kept values)
    uint64_t kept[3];                  // kept[k - 1] is the value under index -k
    uint32_t count, capacity;
    int32_t *indices;
    e_YubSbufProcess process;
    e_YubSbufProcess record_changes;
    e_YubSbufGather gather;
};

e_YubSampleBuf *e_yub_sample_buf_new(e_Server *sv, e_SampleType type, double hysteresis, int change_mode);
void e_yub_sample_buf_free(e_YubSampleBuf *b);

#ifdef __cplusplus
}
#endif
