// The RAM disk store: one battery-backed block ("/dev/ramdisk", mapped shared) that
// holds a header and a chain of files laid back to back in creation order. Only the
// last file can grow, shrink or go away. Every structural word is kept three times
// and read by a 2-of-3 vote that repairs a single damaged copy.
//
// All positions inside the store are byte offsets from the start of the mapping; all
// words are 32-bit little-endian. The layouts are read and written field by field,
// never through a structure laid over the bytes.
//
// The store has no lock of its own: the main thread uses it under the server lock and
// the link service thread's file commands run while no test runs. The votes share one
// scratch text, so they are not reentrant.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Header layout.
enum {
    RDSK_HDR_SELF = 0,       // 3 x u32, always 0
    RDSK_HDR_MAGIC = 12,     // 3 x char[16]
    RDSK_MAGIC_LEN = 16,
    RDSK_HDR_TOTAL = 60,     // 3 x u32
    RDSK_HDR_USED = 72,      // 3 x u32: offset of the first free byte
    RDSK_HDR_SIZE = 84,
    RDSK_ROOT = 84,          // the root entry "!" that starts the chain
    RDSK_FORMATTED_USED = 232
};

// File entry layout (148-byte header; the data follows it).
enum {
    RDSK_ENT_SELF = 0,       // 3 x u32: store offset of this header
    RDSK_ENT_NEXT = 12,      // 3 x u32: next header, 0 for the last file
    RDSK_ENT_NAME = 24,      // 3 x char[32], NUL-terminated
    RDSK_NAME_LEN = 32,
    RDSK_NAME_MAX = 31,
    RDSK_ENT_SIZE = 120,     // 3 x u32: data size
    RDSK_ENT_CHECK = 132,    // u32 byte sum of the data, 0 = not checked
    RDSK_ENT_YEAR = 136,     // u16 x 6: year, month, day, hour, minute, second (UTC)
    RDSK_ENT_HDR = 148
};

// The smallest usable store.
#define RDSK_MIN_SIZE 1048576u

// The magic text: "RAMDISK-" and the link protocol version.
#define RDSK_MAGIC "RAMDISK-v4.8"

// The system records, at the front of the store for ever.
#define RDSK_LOGBOOK_NAME "\\system\\LogBook"
#define RDSK_RUNREQ_NAME "\\system\\RunReq"
#define RDSK_RUNPARMS_NAME "\\system\\RunParms"

// Modes of the operations that can meet damage: in reporting mode damage is reported
// (error location in the store's source and an error flag) and the call carries on; in
// quiet mode damage only sets the caller's 16-bit damage indicator (which may be null)
// and the call yields null or 0 at once.
enum { RDSK_REPORT = 0, RDSK_QUIET = 1 };

// A file entry: an address inside the mapping (opaque: use the accessors below).
typedef struct RdskFileEntry RdskFileEntry;

// A reader over one file's data: reads the mapping in place, holds no copy.
typedef struct RdskReader {
    struct RdskReader *self;
    const uint8_t *data;
    uint32_t length;
    uint32_t position;
} RdskReader;

// ---- the mapping ----
// Maps the store device (a device path, "/dev/ramdisk" on the device) shared for
// reading and writing. 0 on success; RDSK_MAP_OPEN when it cannot be opened or mapped,
// RDSK_MAP_SMALL when it is smaller than RDSK_MIN_SIZE (or larger than 32-bit offsets
// reach). A mapping that exists already is dropped first.
enum { RDSK_MAP_OK = 0, RDSK_MAP_OPEN = 1, RDSK_MAP_SMALL = 2 };
int rdsk_map(const char *device_path);
// Drops the mapping (what a restart of the server does); the bytes stay in the device.
void rdsk_unmap(void);
uint8_t *rdsk_base(void);          // null while nothing is mapped
uint32_t rdsk_device_size(void);

// ---- mount and format ----
// A power failure can end any update of the store between two of its writes. The store
// grows its used size before the file that takes the bytes (create, extend) and shrinks it
// after the file gave them back (shrink, delete), so that what such a failure leaves is a
// used size behind the end of the last file and never a file reaching past it: the mount
// cuts the used size back to that end (logged) before it checks the store.
int rdsk_mount(int force_format, uint16_t *format_requested);
int rdsk_check(void);
// Bytes the used size was cut back by at the last mount (0 when the store was whole).
uint32_t rdsk_mount_cut(void);
void rdsk_format_header(void);
// The data of the three system records located by the last mount (null before).
uint8_t *rdsk_logbook(void);
uint8_t *rdsk_runreq(void);
uint8_t *rdsk_runparms(void);

// ---- files ----
RdskFileEntry *rdsk_create(const char *name);
// The address an rdsk_extend(count) would return, null when the store has no room for
// it; nothing changes. A caller fills the bytes there first, so that they are whole the
// moment the file holds them.
void *rdsk_free_space(uint32_t count);
void *rdsk_extend(uint32_t count);
void rdsk_shrink(RdskFileEntry *entry, uint32_t count);
int rdsk_delete(RdskFileEntry *entry, int mode, uint16_t *damage);
RdskFileEntry *rdsk_find_file(const char *name, int mode, uint16_t *damage);
RdskFileEntry *rdsk_last_file(int mode, uint16_t *damage);
// The file whose data hold every byte from offset to offset + length (a length of 0 at
// its data's end included); null when no file's data do, or on damage.
RdskFileEntry *rdsk_file_holding(uint32_t offset, uint32_t length, int mode, uint16_t *damage);
uint32_t rdsk_checksum(RdskFileEntry *entry, int mode, uint16_t *damage);
void rdsk_seal_checksums(void);
int rdsk_verify_checksums(int mode, uint16_t *damage);
void rdsk_delete_user_files(int mode, uint16_t *damage);

// Entry accessors: store offset of the entry, its data (148 bytes after it) and its
// voted size (0 with the damage indicator set when the copies all differ, quiet mode).
uint32_t rdsk_entry_offset(const RdskFileEntry *entry);
uint8_t *rdsk_file_data(RdskFileEntry *entry);
uint32_t rdsk_file_size(RdskFileEntry *entry, int mode, uint16_t *damage);

// ---- votes ----
uint32_t rdsk_validate_3rword(void *triple, int mode, uint16_t *damage);
const char *rdsk_vote_name(RdskFileEntry *entry, int mode, uint16_t *damage);
void *rdsk_vote_self(void);
const char *rdsk_vote_magic(void);
uint32_t rdsk_vote_total(void);
uint32_t rdsk_vote_used(void);

// ---- readers ----
RdskReader *rdsk_open(RdskFileEntry *entry);
void rdsk_close(RdskReader *reader);
void rdsk_rewind(RdskReader *reader);
int rdsk_eof(RdskReader *reader);
uint8_t rdsk_read_byte(RdskReader *reader);
uint16_t rdsk_read_u16(RdskReader *reader);
uint32_t rdsk_read_u32(RdskReader *reader);
size_t rdsk_read_line(RdskReader *reader, char *buffer, size_t capacity, int *at_end);
size_t rdsk_read_script_line(RdskReader *reader, char *buffer, size_t capacity);

#ifdef __cplusplus
}

#include <string>

// The text of the run parameters field of len bytes at offset at, up to its first NUL (a
// text that fills its field has none); "" without the run parameters.
std::string rdsk_runparms_text(uint32_t at, size_t len);
#endif
