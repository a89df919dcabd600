// Our Yub reader library: opens a Yub data file as a parsed view (blocks checked by
// sync word, repeated size and CRC-32; the XML metadata of group 0 joined and parsed),
// offers its tags, channels, id maps and element tree, and compiles and runs the
// stream decoders that the metadata declares.
//
// Everything the library returns is released with yub_release() unless said otherwise.
// Texts returned as "char *" are allocated with malloc and freed by the caller.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct yub_Context yub_Context;
typedef struct yub_File yub_File;
typedef struct yub_Xml yub_Xml;               // a parsed XML document
typedef struct yub_XmlElement yub_XmlElement; // an element inside a document or file view
typedef struct yub_IdMap yub_IdMap;
typedef struct yub_Iterator yub_Iterator;
typedef struct yub_Channel yub_Channel;
typedef struct yub_Tag yub_Tag;
typedef struct yub_Decoder yub_Decoder;

// Interned attribute name: compare by pointer with yub_xml_get_attribute_s.
typedef const char *yub_Symbol;

// Sync word of every block, and the fixed framing sizes.
#define YUB_SYNC_WORD 0x51EDA7A0u
#define YUB_BLOCK_OVERHEAD 20u
#define YUB_BLOCK_MIN 21u

// ---- context -------------------------------------------------------------------------
yub_Context *yub_context_new(void);
void yub_context_done(yub_Context *ctx);
// The attribute that names a group number in the metadata ("group").
yub_Symbol yub_context_group_attribute(yub_Context *ctx);
// Interns a name so that it can be used with yub_xml_get_attribute_s.
yub_Symbol yub_context_intern(yub_Context *ctx, const char *name);

// Releases anything this library returned (file view, document, iterator, decoder).
void yub_release(void *object);

// ---- file views -----------------------------------------------------------------------
// Opens and parses an existing file; null when it cannot be read or its metadata does not
// parse. Damaged blocks are skipped (the walk resynchronises on the next valid block).
yub_File *yub_file_open(yub_Context *ctx, const char *path);
// The same over bytes in memory (copied).
yub_File *yub_file_open_mem(yub_Context *ctx, const void *data, size_t len);

// Block census of the view.
typedef struct yub_BlockInfo {
    uint64_t offset;   // file offset of the block's first byte
    uint32_t size;     // whole block length
    uint32_t group;
    uint32_t checksum; // 0 when the block carries none
} yub_BlockInfo;
size_t yub_file_block_count(const yub_File *file);
const yub_BlockInfo *yub_file_block(const yub_File *file, size_t index);
// Bytes of the file that belong to no valid block (damage), and the number of damaged runs.
uint64_t yub_file_damaged_bytes(const yub_File *file);
size_t yub_file_damaged_runs(const yub_File *file);
uint64_t yub_file_length(const yub_File *file);
// The payload of one block (pointer into the view; valid while the view lives).
const uint8_t *yub_file_block_payload(const yub_File *file, size_t index, size_t *len);
// All payloads of a group joined in file order (malloc'ed; *len gets the length); null
// when the group has no block. A terminating NUL is added beyond *len.
uint8_t *yub_file_group_bytes(const yub_File *file, uint32_t group, size_t *len);
// The joined XML metadata as read (not owned by the caller).
const char *yub_file_xml_text(const yub_File *file, size_t *len);

// Tag value text of the first tag with this id: the element text, or for a tag that names a
// group the group's payloads joined. Caller frees; null when no such tag.
char *yub_get_tag(yub_File *file, const char *tag_id);

// Id maps of a view: the group numbers, decoder ids, channel ids and test ids it uses.
const yub_IdMap *yub_file_group_ids(const yub_File *file);
const yub_IdMap *yub_file_decoder_ids(const yub_File *file);
const yub_IdMap *yub_file_channel_ids(const yub_File *file);
const yub_IdMap *yub_file_test_ids(const yub_File *file);
// Highest id of the map, -1 when it is empty.
long yub_id_map_get_max_id(const yub_IdMap *map);
size_t yub_id_map_count(const yub_IdMap *map);
int yub_id_map_has(const yub_IdMap *map, long id);

// ---- XML element tree -----------------------------------------------------------------
// Next element in document order after prev (the root when prev is null), null at the end.
const yub_XmlElement *yub_xml_walk_next(const yub_File *file, const yub_XmlElement *prev);
const yub_XmlElement *yub_xml_root(const yub_Xml *doc);
const yub_XmlElement *yub_xml_doc_walk_next(const yub_Xml *doc, const yub_XmlElement *prev);
const char *yub_xml_get_name(const yub_XmlElement *element);
const char *yub_xml_get_text(const yub_XmlElement *element);
const yub_XmlElement *yub_xml_parent(const yub_XmlElement *element);
size_t yub_xml_child_count(const yub_XmlElement *element);
const yub_XmlElement *yub_xml_child(const yub_XmlElement *element, size_t index);
// An attribute's text, or null.
const char *yub_xml_get_attribute(const yub_XmlElement *element, const char *name);
const char *yub_xml_get_attribute_s(const yub_XmlElement *element, yub_Symbol name);
// Parses one XML text into a document; null on a syntax error.
yub_Xml *yub_xml_parse_string(yub_Context *ctx, const char *text);

// ---- channels and tags ----------------------------------------------------------------
yub_Iterator *yub_get_all_channels(yub_File *file);
yub_Iterator *yub_get_tags(yub_File *file);
// Next item (a yub_Channel * or yub_Tag *, owned by the view), null at the end.
void *yub_iterator_next(yub_Iterator *it);

long yub_get_id(const yub_Channel *channel);
const char *yub_get_name(const yub_Channel *channel); // null when it has none
const yub_XmlElement *yub_channel_xml(const yub_Channel *channel);

const char *yub_tag_get_id(const yub_Tag *tag);
long yub_tag_get_group(const yub_Tag *tag); // -1 when the tag names no group
const yub_XmlElement *yub_tag_xml(const yub_Tag *tag);
// The tag's value as bytes (malloc'ed, NUL added beyond *len); null when it has none.
uint8_t *yub_tag_get_value_b(yub_File *file, const yub_Tag *tag, size_t *len);

// ---- decoders -------------------------------------------------------------------------
// Compiles the first `decoder` element of a document; null when it is not a valid program.
yub_Decoder *yub_decoder_new(yub_Context *ctx, const yub_Xml *xml);
// Compiles the decoder of that id declared in a file view; null when none or invalid.
yub_Decoder *yub_file_decoder(yub_File *file, long id);
// Identifies equal programs: a hash of the decoder's canonical XML without its id.
uint32_t yub_decoder_signature(const yub_Decoder *decoder);

// One sample: the numbered values v0, v1, ... that the program had set when it emitted it.
typedef struct yub_Sample {
    const double *v;       // values v0 .. v(count - 1); NaN where unset
    size_t count;
    const uint8_t *raw;    // the last raw read of a "v" variable (message bytes), else null
    size_t raw_len;
    int raw_index;         // which v the raw read filled, -1 when none
} yub_Sample;
typedef int (*yub_SampleFn)(void *user, const yub_Sample *sample); // non-zero stops

// Runs the decoder over one payload; the number of samples, or -1 when the payload does not
// match the program (short data, a failed value check, a run-away program).
long yub_decoder_run(const yub_Decoder *decoder, const void *payload, size_t len,
                     yub_SampleFn fn, void *user);

#ifdef __cplusplus
}
#endif
