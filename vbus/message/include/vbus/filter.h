// Message filters, decode chains, data sinks, data queues, updaters and requests.
//
// A consumer client (an HTTP data stream, the application's callback client) owns a data
// sink: its filters and a raw output record with each filter's latest value at a fixed
// place. Source clients call e_sv_decode for every packet; the decode chains of the source
// find the filters whose mask and value the packet carries, and their decoders put the
// values into the owner's data queue, which turns them into time-aligned scans.
//
// All of it runs on the main thread or under the server lock (e_sv_legacy_lock). Chains
// hold references (client id, filter index), never pointers, and every lookup re-checks
// the slot and the index.
#pragma once

#include "vbus/e_server.h"
#include "vesk/e_rel.h"
#include "vesk/e_ring.h"
#include "vesk/e_tab.h"

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct e_FilterRef {
    int16_t client_id;
    int16_t filter_idx;
} e_FilterRef;

// A source reference: the source client id and its interface code (0xFFFF each while
// unknown). Compared as the 4 bytes it is.
typedef struct e_SourceRef {
    uint16_t connector;
    uint16_t interface;
} e_SourceRef;

typedef struct e_Filter e_Filter;

// How decoding takes a filter's field out of a packet without asking its formats again:
// made by the chain build from the four fields in built_from, and used only while the
// filter still holds those values (kind 0: extract step by step).
typedef struct e_ExtractPlan {
    int built_from[4];       // bit_pos, bit_len, dataformat, output_format
    int need;                // bytes the packet must hold: the field's last byte + 1
    uint32_t window_mask;    // the 8n bits of the field's whole bytes (n = its bytes)
    uint32_t field_mask;     // its bit_len bits
    uint32_t sign_bit;       // the field's top bit where it is signed and shorter than 32 bits
    unsigned char kind;      // 1: 4-byte load, 2: 8-byte load, 3: byte by byte (all ending at need - 1)
    unsigned char shift;     // right shift that puts the field's last bit at bit 0
    unsigned char conv;      // little-endian, signed, float bits (filter.cpp)
    unsigned char swap_shift; // 32 - 8n: little-endian bytes after their swap
    unsigned char out;       // output kind (filter.cpp)
    unsigned char out_len;   // bytes the output writes (the raw record must give as many)
    // The usual case (a 4- or 8-byte load, integer field, float output) as one code that
    // picks a straight-line way (filter.cpp; 0: none), and 32 - bit_len for its sign.
    unsigned char fast;
    unsigned char fast_shift;
} e_ExtractPlan;

// decoder(server, source client id, source reference of the source, owner client id,
// filter, packet, length). The packet may be reversed in place for the time of the call.
typedef int (*e_sv_decoder_fn)(e_Server *sv, int src_id, e_SourceRef *src_ref, int owner_id, e_Filter *f,
                               unsigned char *packet, int length);

struct e_Filter {
    e_FilterRef self;
    int initialized;         // 0 after set-up; 1 for extra and adopted filters; bit 2: needs an updater
    e_Relation *db;          // owned settings
    char *id;
    char *description;
    char *connector;
    char *interface;
    e_SourceRef source;
    uint16_t interface_mask;
    int filter_len;
    int filter_offset;
    unsigned char *mask;     // filter_len bytes
    unsigned char *value;    // filter_len bytes, already masked
    int bit_pos, bit_len;
    int dataformat;
    int output_format;
    char *units;
    float offset, multiplier;
    float min, max;
    unsigned char *invalid_val; // rawout_size + 1 bytes
    float sample_rate;
    int rawout_offset, rawout_size;
    uint32_t stale_after;    // ticks
    uint32_t stale_time;     // ticks
    // 1 once a scan found the channel stale, until its next value: stamps wrap, so the
    // comparison alone would call a channel fresh again once it had been silent for 2^31
    // ticks. -1 while it has had no value and no scan found it stale (stale_after is then
    // no stale time), 0 otherwise.
    int stale_state;
    int active;
    unsigned char *request;
    int request_length;
    uint32_t request_interval, request_next, request_stale;
    int pending;
    e_FilterRef partner;
    unsigned char *response;
    int response_length;
    e_FilterRef next_filter;
    e_sv_decoder_fn decoder;
    // next_filter as a pointer, set by the chain build for decoding (null at a group's
    // end); valid until filters change, when the chains are built again before any use.
    e_Filter *next_in_group;
    // The owner's slot (self.client_id), set by the chain build like next_in_group: the
    // slot stays while the owner keeps its filters, and releasing them rebuilds the chains.
    e_Client *owner;
    e_ExtractPlan plan;
};

// "dataformat" codes.
enum {
    E_FMT_RAW = 1, E_FMT_UMSB = 2, E_FMT_ULSB = 3, E_FMT_SMSB = 4, E_FMT_SLSB = 5,
    E_FMT_FLSB = 6, E_FMT_FMSB = 7, E_FMT_UMSBX = 10, E_FMT_ULSBX = 11, E_FMT_SMSBX = 12,
    E_FMT_SLSBX = 13, E_FMT_FLSBX = 14, E_FMT_FMSBX = 15
};
// "outputformat" codes of the output types table.
enum {
    E_OUT_F = 32, E_OUT_U1 = 264, E_OUT_U2 = 272, E_OUT_U4 = 288, E_OUT_S1 = 776, E_OUT_S2 = 784,
    E_OUT_S4 = 800, E_OUT_NF = 4128, E_OUT_NU2 = 4368, E_OUT_NU4 = 4384
};
// Longest bit field a filter may name (bits); longer ones are refused at set-up.
enum { E_FILTER_MAX_BITS = 8 * 4096 };
// A data queue longer than 100 scans stays within this many bytes.
#define E_SV_QUEUE_BYTES_MAX (16LL * 1024 * 1024)

typedef struct e_HashSlot {
    int hash;                // -1 with client id -1: empty
    e_FilterRef ref;
} e_HashSlot;

// A group's key for decoding: the group's value bytes as one number, and its first filter.
typedef struct e_ChainKey {
    uint64_t key;
    e_Filter *head;          // null: empty entry
} e_ChainKey;

typedef struct e_ChainNode {
    e_FilterRef first;
    struct e_ChainNode *next;
    unsigned hash_mask;      // table size - 1
    e_HashSlot *table;
    int groups;
    // The first filter and each table slot's first filter as pointers, set by the chain
    // build so that decoding need not look them up through their clients.
    e_Filter *first_filter;
    e_Filter **slot_filter;
    // Chains whose filters look at no more than 8 bytes are decoded on their bytes as one
    // number: the masked key picks the group directly. Set by the chain build (keys null:
    // the chain is decoded through its hash table).
    uint64_t key_mask;       // the mask bytes in the order the packet holds them
    int key_offset, key_len;
    uint16_t iface_mask, iface_value;
    unsigned key_shift;      // 64 - log2(key table size)
    e_ChainKey *keys;
    e_Filter *always;        // the one group of a chain without key bits, else null
    int key_need;            // key_offset + key_len: a shorter packet matches no group
    unsigned key_last;       // key table size - 1
    // A chain of one group: its key and first filter, compared without the table (null:
    // more groups, or none).
    uint64_t only_key;
    e_Filter *only;
} e_ChainNode;

typedef struct e_DataSink {
    void *user_data;
    int debug;
    const char *error_message;
    e_Filter *filter;
    int filter_count;
    unsigned char *raw_data;
    int raw_data_size;
    float output_sample_rate;
    float queue_seconds;     // 0: 3 seconds
    long interval_gcd;
} e_DataSink;

typedef struct e_SourceMask {
    e_SourceRef ref;
    uint32_t *bits;          // bitsetsize bytes
} e_SourceMask;

typedef struct e_DataQueue {
    int nchannels;
    e_DataSink *sink;
    uint32_t scan_interval;
    uint32_t head_stamp;
    uint32_t last_validate;
    uint32_t next_stale_check;
    // Some channel was stale at the last check, so the next scan is checked too:
    // next_stale_check (a stale time behind it) may lie 2^31 ticks back by then and look
    // ahead. stale_checked: a check was made; before the first, next_stale_check's 0 is
    // no stale time at all.
    int stale_due, stale_checked;
    int nscans;
    int scansize;
    int bitsetsize;
    int stale_off, invalid_off, notready_off;
    int framesize;
    int template_size;
    int scans_out;
    e_Ring *out_q;
    unsigned char *template_bits;
    e_SourceMask *masks;
    int nmasks;
    // Scans held, kept by dataq_push_scan and dataq_pop_scan, the only two that move the
    // ring's ends: every decoded value asks, and the ring's positions are a chain of loads
    // and a division away.
    int held;
    // Scans 0 to anded_k - 1 have had anded_mask's not-ready bits taken out since the pop
    // count was anded_pops: a source's next packet starts after them (taking the same bits
    // out again changes nothing, and nothing puts them back into a scan once pushed).
    const e_SourceMask *anded_mask;
    int anded_pops, anded_k;
    // Scans 0 to ready_known - 1 have no not-ready bit left: a held scan's bits are only
    // ever taken out, so dataq_ready_count need not look at them again.
    int ready_known;
    // Counts what can change dataq_ready_count's answer (a push, a pop, not-ready bits
    // taken out); the answer is kept with the count it was found at, plus one.
    uint64_t nr_changes, ready_at;
    int ready_answer;
    // The stamps of the source quiet_ref (the one made ready last) that would change
    // nothing in the queue: those with quiet_last - stamp below quiet_len (0: none). Set by
    // source_ready from quiet_end, the end of the first scan the source has not finished,
    // and quiet_gap, from there to the next scan's start; a push lengthens the gap, an
    // overflow ends them. The queue's stamps and interval are set only before it has taken
    // any.
    uint32_t quiet_ref, quiet_last, quiet_len, quiet_end, quiet_gap;
    // The newest scan (scan held - 1) while a scan is held: only a push moves it.
    unsigned char *newest;
    // The last offset in a scan's record where 4 bytes fit (scansize - 4).
    int64_t last_word;
} e_DataQueue;

// One queued request of a source (an element of the source's request ring).
typedef struct e_Request {
    e_FilterRef filter;
    const unsigned char *bytes;
    int length;
    int sent;
    uint32_t deadline;
} e_Request;
enum { E_REQUEST_RING_SLOTS = 60 };

// ---- filters ----
// Fills the filter from settings, which the filter owns from then on (also on failure).
// Null on success, else the error text.
const char *e_sv_filter_setup(e_Server *sv, e_Filter *f, e_Relation *settings);
unsigned char *e_sv_parse_hex(const e_Relation *settings, const char *name, int *bits);
int filter_extract(e_Server *sv, e_Filter *f, unsigned char *packet, int length, void *raw_out, float *float_out);
int filter_match(const e_Filter *f, const unsigned char *packet, int length);
void filter_dump(const e_Filter *f, FILE *out, const char *prefix);
void filter_free(e_Filter *f);
void filters_free(e_Filter *f, int count);
int e_sv_setup_filters(e_Server *sv, int id, e_Relation *settings);
e_Filter *e_sv_append_filter(e_Server *sv, int id, const e_Relation *base, ...);
int e_sv_reconfigure(e_Server *sv, int id, e_Relation *settings);
void e_sv_rebuild_filter_chains(e_Server *sv);
void e_sv_decode(e_Server *sv, int src_id, unsigned char *packet, int length);
int e_sv_value_decoder(e_Server *sv, int src_id, e_SourceRef *src_ref, int owner_id, e_Filter *f,
                       unsigned char *packet, int length);
e_Filter *e_sv_filter_by_ref(e_Server *sv, e_FilterRef ref);
void e_sv_chain_free(e_ChainNode *chain);
// Name of a dataformat code's entry ("UMSB"), and the code of a name (RAW when unknown).
int e_sv_dataformat_code(const char *name);
// Frees what the filter layer keeps in a client (sink, queue, chains, request ring); the
// slot deletion calls it.
void e_sv_filters_release(e_Server *sv, e_Client *c);
// Counts every change of filters or chains; a decode stops when it changes under it.
extern unsigned long e_sv_filter_generation;

// The device directory that a filter setting ("File", "ChannelFile") may name a file in
// (opened with e_open_beneath: relative, or a device path beginning with it).
#define E_SV_FILTER_DIR "/ram"

// ---- data sinks ----
e_DataSink *datasink_new(void);
e_DataSink *datasink_load(e_Server *sv, e_DataSink *sink, const char *table_path, const e_Relation *settings);
// The same with the channel table already open (taken over; null: it could not be opened).
e_DataSink *datasink_load_tab(e_Server *sv, e_DataSink *sink, e_Tab *tab, const e_Relation *settings);
void datasink_reset_raw(e_DataSink *sink);
void datasink_set_rates(e_Server *sv, e_DataSink *sink, float rate, float time_base);
void datasink_free(e_DataSink *sink);
void datasink_dump(const e_DataSink *sink, FILE *out, const char *name);
// nearest(b / r) as the processor rounds (ties to even); 0 when it is not a finite number
// that fits.
long e_sv_ticks_of(double time_base, double rate);

// ---- data queues ----
e_DataQueue *dataq_new(e_DataSink *sink, int nscans);
void dataq_free(e_DataQueue *q);
// Sets the ticks between scans and forgets what the queue kept from the old interval.
void dataq_set_interval(e_DataQueue *q, uint32_t interval);
int dataq_push_scan(e_DataQueue *q);
int dataq_source_ready(e_DataQueue *q, e_SourceRef ref, uint32_t stamp);
int dataq_put_value(e_DataQueue *q, int channel, uint32_t stamp, int raw_offset, const void *bytes, int length);
// Scans ready to be taken from the head. A consumer asks after every packet, and the answer
// kept since the last change is nearly always still good: that much is inline.
int dataq_recount(e_DataQueue *q);
static inline int dataq_ready_count(e_DataQueue *q)
{
    if (!q)
        return 0;
    if (q->ready_at == q->nr_changes + 1)
        return q->ready_answer;
    return dataq_recount(q);
}
void dataq_pop_scan(e_DataQueue *q);
// Scans held; address of scan k from the head (null when not held).
int dataq_count(const e_DataQueue *q);
unsigned char *dataq_scan(e_DataQueue *q, int k);
void dataq_dump(e_DataQueue *q, FILE *out, const char *name);
void dataq_dump_scan(e_DataQueue *q, FILE *out, int k);

// ---- updaters, requesters, requests ----
int e_sv_add_extra_filters(e_Server *sv, int id, int active);
int e_sv_updater_decoder(e_Server *sv, int src_id, e_SourceRef *src_ref, int owner_id, e_Filter *f,
                         unsigned char *packet, int length);
int e_sv_requester_decoder(e_Server *sv, int src_id, e_SourceRef *src_ref, int owner_id, e_Filter *f,
                           unsigned char *packet, int length);
void e_sv_request_queue(e_Server *sv, e_Client *src, e_Filter *r, uint32_t stamp);
void e_sv_requests_pump(e_Server *sv, int src_id, uint32_t stamp);
int e_sv_request_done(e_Server *sv, int src_id);
void e_sv_requests_flush(e_Server *sv, int id);
// A request ring of E_REQUEST_RING_SLOTS for a source kind that sends requests.
e_Ring *e_sv_request_ring_new(void);

#ifdef __cplusplus
}
#endif
