// Yub data file writer: the block stream (blocks, groups, index, disk-full handling,
// quarantine, error reports), the file handle with open/resume/close, and the XML
// metadata with the test run operations.
//
// The writer talks to the server core, the application's error services and the data
// mode outputs only through the e_YubServices table below, so that this library links
// and is tested on its own. On the device the application's one installer fills every
// entry at start-up (e_yub_services_unwired() names any it missed); an entry left null
// has the stand-alone behaviour written next to it.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include "vesk/e_rel.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define E_YUB_PRINTF(f, a) __attribute__((format(printf, f, a)))
#define E_YUB_SENTINEL __attribute__((sentinel))
#else
#define E_YUB_PRINTF(f, a)
#define E_YUB_SENTINEL
#endif

typedef struct e_Server e_Server;             // server object (vbus/message)
typedef struct e_YubDatamode e_YubDatamode;   // one data mode output of a run
typedef struct yub_Context yub_Context;       // our Yub library (platform/yub)

// Fixed layout values of the block stream.
#define E_YUB_SYNC_WORD 0x51EDA7A0u
#define E_YUB_OVERHEAD 20u        // 12-byte header + 8-byte trailer
#define E_YUB_GROUP_XML 0
#define E_YUB_GROUP_INDEX 1
#define E_YUB_GROUP_LOG 2
#define E_YUB_INDEX_ENTRY 12u
#define E_YUB_INDEX_CAPACITY 1200u  // exactly 100 entries per index block
#define E_YUB_CRISIS_INITIAL 0x40000
#define E_YUB_BASE_DIR "/hd/yub"  // device path; resolved with e_path()
#define E_YUB_LOG_MARKER "\n*** Log entries from other tests omitted here. ***\n"

// Error word bits raised by e_yub_error (the application's error flag names).
#define E_YUB_ERR_INTERNAL 0x1u
#define E_YUB_ERR_MEMORY 0x8u
#define E_YUB_ERR_BAD_REQUEST 0x10u
#define E_YUB_ERR_PCM_DATA_LOSSES 0x40000u

// ---- block buffer ---------------------------------------------------------------------
typedef struct e_YubBuf {
    uint32_t in_use;
    uint32_t owned;
    uint32_t group;
    uint32_t used;
    uint32_t capacity;
    uint32_t growable;
    uint32_t overflow;
    uint32_t checksum;
    int fd;               // mapped buffers only, else -1
    uint32_t mapped_len;  // 0 for a memory buffer
    uint8_t *data;        // capacity + 20 bytes: header, payload, room for the trailer
} e_YubBuf;

e_YubBuf *e_yub_buf_new(e_YubBuf *b, uint32_t capacity, uint32_t group);
e_YubBuf *e_yub_buf_map(e_YubBuf *b, uint32_t capacity, uint32_t group, const char *path);
void e_yub_buf_reset(e_YubBuf *b, uint32_t group);
void e_yub_buf_set_group(e_YubBuf *b, uint32_t group);
int e_yub_buf_reserve(e_YubBuf *b, uint32_t n);
int e_yub_buf_append(e_YubBuf *b, const void *bytes, uint32_t n);
int e_yub_buf_vprintf(e_YubBuf *b, const char *fmt, va_list ap) E_YUB_PRINTF(2, 0);
int e_yub_buf_printf(e_YubBuf *b, const char *fmt, ...) E_YUB_PRINTF(2, 3);
uint32_t e_yub_buf_finish(e_YubBuf *b, int checksum);
void e_yub_buf_free(e_YubBuf *b);

// ---- file handle ----------------------------------------------------------------------
typedef struct e_YubSlot {
    uint32_t checksum;
    e_YubBuf buf;
} e_YubSlot;

typedef struct e_YubChannel {
    char *name;
    int group_slot;   // -1 when the channel has no data group
    uint32_t id;
    uint32_t base_id;
} e_YubChannel;

typedef struct e_YubDecoderRec {
    char key[128];
    uint32_t id;
    uint32_t signature;
} e_YubDecoderRec;

typedef struct e_YubFile {
    e_Relation *settings;        // "yub_base_dir", "yub_dir_name", "yub_dir", "yub_base_file",
                                 // "yub_name_file", "yub_crisis_buf" (host paths)
    int slot_count, slot_capacity;
    e_YubSlot *slots;
    int datamode_count, datamode_capacity;
    e_YubDatamode **datamodes;
    int fd;                      // data file, -1 when none
    e_Server *server;
    int client_id;               // server client of the data file, -1 when none
    int xml_slot, index_slot, log_slot;
    char *prev_log;              // log text found in a resumed file
    int xml_depth;
    int xml_errors;
    char xml_error[513];
    long setup_group;            // group of the stored setup of a resumed file, -1
    e_Relation *setup;           // parsed test setup (e_ts_parse), owned
    int channel_buf_size;
    const char *byte_order;      // "little"
    int wud_off, yub_off;
    int output_error, disk_full;
    int run_number;
    yub_Context *yub;
    int32_t crisis_size;
    char *node_name;
    int index_on;
    uint64_t end_offset;
    uint32_t next_group, next_decoder, next_channel, next_test;
    long bin_channel, bin_decoder;
    int channel_count, channel_capacity;
    e_YubChannel *channels;
    int decoder_count, decoder_capacity;
    e_YubDecoderRec *decoders;
    // Index entries found by the resume walk, kept until the data file is attached.
    size_t pending_count;
    uint64_t *pending_offsets;
    uint32_t *pending_groups;
    int in_log_append;           // guards the log path against re-entry
} e_YubFile;

// ---- services of the neighbours -------------------------------------------------------
typedef struct e_YubServices {
    // Server log: one text, no newline added. Default: standard error.
    void (*log)(e_Server *sv, const char *text);
    // Time stamp before a log line. Default: local time on standard error.
    void (*log_timestamp)(e_Server *sv);
    // The application's error flags (sys_set_flags): word 0 is the error word.
    // Default: the flag is logged on standard error.
    void (*set_flags)(int word, uint32_t bits);
    // The application's flag test (sys_test_flags). Default: no flag set (0).
    int (*test_flags)(int word, uint32_t bits);
    // The application's error location report (sys_error_at). Default: standard error.
    void (*error_at)(unsigned long line, const char *path);
    // Server output switches. Default: both on (flags 0).
    void (*output_switches)(e_Server *sv, int *wud_off, int *yub_off);
    // Registers the data file descriptor as a server client (no shut-down, log name,
    // exception interest only); the client id or -1. Default: no client (-1).
    int (*new_file_client)(e_Server *sv, int fd, const char *log_name);
    // Raises the client's deleting level to 1; the server then closes the descriptor.
    // Without it the writer closes the descriptor itself.
    void (*mark_deleting)(e_Server *sv, int client_id);
    // LogBook text after the first occurrence of marker, malloc'ed (e_sv_logbook_since):
    // *not_found 0; the whole text with *not_found 1 when the marker does not occur or is
    // null. Default: no LogBook (nothing is copied).
    char *(*logbook_since)(e_Server *sv, const char *marker, int *not_found);
    // "serial" of the index-th server client whose configuration has "qemname" equal to
    // qemname, or null after the last. Default: none (the unit has no node name).
    const char *(*client_serial)(e_Server *sv, const char *qemname, int index);
    // Data mode metadata of the setup for a new file. Default: nothing, true.
    int (*write_datamodes)(e_YubFile *f);
    // Data mode outputs: reserve bytes, sample count tags, free. Defaults: 0, nothing, free().
    int32_t (*datamode_reserve)(const e_YubDatamode *dm);
    void (*datamode_sample_counts)(e_YubDatamode *dm);
    void (*datamode_free)(e_YubDatamode *dm);
    // The data file write seam. Default: write(2).
    ssize_t (*write)(int fd, const void *buf, size_t n);
} e_YubServices;

// Installs the table (copied; null restores every default).
void e_yub_set_services(const e_YubServices *services);
const e_YubServices *e_yub_services(void);
// The name of the first entry still null or at its stand-alone default, or null when every
// entry is wired (the start-up of the device wires them all).
const char *e_yub_services_unwired(void);

// ---- groups ---------------------------------------------------------------------------
int e_yub_group_new(e_YubFile *f, uint32_t capacity);
long e_yub_group_number(e_YubFile *f, int slot);
e_YubBuf *e_yub_group_buf(e_YubFile *f, int slot);
int e_yub_group_append(e_YubFile *f, int slot, const void *bytes, uint32_t n);
int e_yub_group_vprintf(e_YubFile *f, int slot, const char *fmt, va_list ap) E_YUB_PRINTF(3, 0);
int e_yub_group_printf(e_YubFile *f, int slot, const char *fmt, ...) E_YUB_PRINTF(3, 4);
int e_yub_write_block(e_YubFile *f, int slot);
void e_yub_index_add(e_YubFile *f, uint32_t group, uint64_t offset);
int e_yub_flush(e_YubFile *f);
void e_yub_group_free(e_YubFile *f, int slot);

// ---- disk space, quarantine, errors ---------------------------------------------------
int create_crisis_buffer(e_YubFile *f, int32_t size, const char *mode);
int e_yub_release_crisis_buffer(e_YubFile *f);
void e_yub_quarantine(e_YubFile *f);
void e_yub_error(e_YubFile *f, const char *source, int line, const char *letters, const char *fmt, ...)
    E_YUB_PRINTF(5, 6);
// Settings value by key, null when absent.
const char *e_yub_setting(const e_YubFile *f, const char *key);

// ---- open, resume, close --------------------------------------------------------------
// base_dir is a device path (normally E_YUB_BASE_DIR), resolved with e_path().
e_YubFile *e_yub_open(e_Server *sv, const char *setup_name, const char *base_dir, const char *setup_text,
                      size_t setup_len);
e_YubFile *e_yub_file_new(e_Server *sv, const char *path);
int e_yub_attach_file(e_YubFile *f, e_Server *sv, const char *path);
int e_yub_resume(e_YubFile *f, const char *path);
int e_ts_parse_qem(e_YubFile *f, const char *text, size_t len);
void e_yub_write_log(e_YubFile *f);
void e_yub_close(e_YubFile *f);
void e_yub_free(e_YubFile *f);
FILE *e_create_file(e_Server *sv, const char *path, const char *mode);
int e_mkdir(e_Server *sv, const char *path, mode_t mode);
void e_yub_debug_hook(void);

// The logger's entry: appends one log text to the log group of the open handle and
// writes the log block when the text holds a newline. Safe against re-entry.
void e_yub_log_append(e_YubFile *f, const char *text);

// Channel records (used by resume and by the data mode metadata).
e_YubChannel *e_yub_channel_find(e_YubFile *f, const char *name);
e_YubChannel *e_yub_channel_add(e_YubFile *f, const char *name, uint32_t id, uint32_t base_id);

// ---- XML metadata ---------------------------------------------------------------------
int e_yub_xml(e_YubFile *f, const char *fmt, ...) E_YUB_PRINTF(2, 3);
int e_yub_xml_printf(e_YubFile *f, const char *fmt, ...) E_YUB_PRINTF(2, 3);
int e_yub_vxml(e_YubFile *f, const char *fmt, va_list ap) E_YUB_PRINTF(2, 0);
int e_yub_xml_line(e_YubFile *f, const char *fmt, ...) E_YUB_PRINTF(2, 3);
int e_yub_xml_fail(e_YubFile *f, const char *fmt, ...) E_YUB_PRINTF(2, 3);
const char *e_yub_xml_indent(const e_YubFile *f);
int e_yub_xml_text(e_YubFile *f, const char *fmt, ...) E_YUB_PRINTF(2, 3);
// Attribute pairs: (format, value) ... ending with a null format. The format is the
// attribute name and one conversion: "%d" takes a long, "%u" an unsigned int, "%s" a
// text, "%g" and "%f" a double. A format that is only the conversion gives the element
// text instead (the element is then complete).
int e_yub_xml_open(e_YubFile *f, const char *name, ...) E_YUB_SENTINEL;
int e_yub_xml_empty(e_YubFile *f, const char *name, ...) E_YUB_SENTINEL;
int e_yub_xml_close(e_YubFile *f, const char *name);
int e_yub_xml_comment(e_YubFile *f, const char *fmt, ...) E_YUB_PRINTF(2, 3);
// The format "%T" (E_YUB_TIME_NOW) writes the current local time.
int e_yub_xml_tag(e_YubFile *f, const char *id, const char *fmt, ...) E_YUB_PRINTF(3, 4);
extern const char E_YUB_TIME_NOW[];
int e_yub_xml_tag_for(e_YubFile *f, long test, long ch, long dim, const char *id, const char *fmt, ...)
    E_YUB_PRINTF(6, 7);
int _e_yub_xml_attributes(e_YubFile *f, const char *name, va_list ap);

int e_yub_write_header(e_YubFile *f);
int e_yub_tag_data(e_YubFile *f, const char *id, const char *format, const void *bytes, size_t n);
int e_yub_test_start(e_YubFile *f, int run_number);
int e_yub_test_groups(e_YubFile *f);
int e_yub_test_channels(e_YubFile *f);
int e_yub_test_start_done(e_YubFile *f);
int e_yub_test_stop_begin(e_YubFile *f);
int e_yub_test_stop(e_YubFile *f);

// Namespace of the metadata's root element.
#define E_YUB_XMLNS "urn:vesk:yub:1.0"

#ifdef __cplusplus
}
#endif
