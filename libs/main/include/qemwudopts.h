// What the data-set file options read from a Wud data set on the PC: the global keyword
// chain, a keyword's text, the reference shunt block, the message channels and their
// messages as text. The file is outside input: every offset, length and count is checked
// against the file's size in 64 bits, names end within their fields, and a walk whose
// next link does not lead forward stops there.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "qem_export.h"

// Where a keyword's data lies and how long it is.
struct TWudKeywordPlace {
    uint64_t area;
    uint64_t data;
    uint32_t length;
};

enum {
    WUD_WALK_FOUND = 0,
    WUD_WALK_NOT_FOUND = 1,  // the chain ended without the name
    WUD_WALK_BACKWARD = 2,   // a next link that is not 0 and not beyond the current area
    WUD_WALK_DAMAGED = 3,    // an area, a name or a keyword's data outside the file
};

// Calls visit for each global keyword in chain order until it returns false. Returns
// WUD_WALK_FOUND when visit stopped the walk, else why the walk ended.
QEM_API int32_t WUD_WalkKeywords(FILE *set, uint64_t fileSize,
                                 const std::function<bool(const char *name, const TWudKeywordPlace &place)> &visit);
// The keyword named exactly name.
QEM_API int32_t WUD_FindKeyword(FILE *set, uint64_t fileSize, const char *name, TWudKeywordPlace *place);

enum {
    WUD_TEXT_OK = 0,
    WUD_TEXT_NO_NUL = 1,  // all the data copied without its terminator
    WUD_TEXT_READ = 2,
    WUD_TEXT_WRITE = 3,
};
// Copies a keyword's text to out in pieces of at most 65535 bytes; the piece after which
// fewer than 10 bytes would remain ends at its first NUL. crlf writes each LF as CR LF.
QEM_API int32_t WUD_CopyKeywordText(FILE *set, const TWudKeywordPlace &place, FILE *out, int32_t crlf);
// At most max bytes of a keyword's text, up to its first NUL; false when unreadable.
QEM_API bool WUD_KeywordText(FILE *set, const TWudKeywordPlace &place, uint32_t max, std::string *text);

enum {
    WUD_SHUNT_OK = 0,
    WUD_SHUNT_NONE = 1,     // the block holds no records
    WUD_SHUNT_DAMAGED = 2,  // sizes that leave the file or cannot hold the records
};
// The reference shunt block stored after the keyword's data: a 32-bit size after the
// data, then that many bytes; the first 16-bit word counts 120-byte records after it.
QEM_API int32_t WUD_RefShuntBlock(FILE *set, uint64_t fileSize, const TWudKeywordPlace &place,
                                  std::vector<uint8_t> *block);

// One message channel of the data set.
struct TWudMsgChannel {
    char name[32];
    char label[32];
    uint16_t run;
    int32_t type;  // 0 the first message type name (text), 1 raw bytes
    uint32_t frames, messages, totalBytes;
    double ticksPerSecond;
    uint32_t dataOffset;
    int32_t valid;
};

// The message channels (data type code 150) in chain order. firstTypeName: the message
// type that marks text. keywordLinks is set when a channel's keywords had broken links.
QEM_API std::vector<TWudMsgChannel> WUD_MessageChannels(FILE *set, uint64_t fileSize, const char *firstTypeName,
                                                        int32_t *keywordLinks);
// Number of message channels, 0 when there are none.
QEM_API uint32_t WUD_CountMessageChannels(FILE *set, uint64_t fileSize);

enum {
    WUD_SAVE_OK = 0,
    WUD_SAVE_READ = 1,  // a failed seek or read, or a message block that cannot be one
    WUD_SAVE_WRITE = 2,
};
// Writes the channels' messages as text: "# name (label)", then one "RX" line per
// message with its time in seconds and its bytes in hexadecimal; a blank line between
// channels and a new line at the end.
QEM_API int32_t WUD_SaveMessageChannels(FILE *set, uint64_t fileSize, const TWudMsgChannel *channels, size_t count,
                                        FILE *out);

// A byte count with thousands separators ("4,294,967,296"): sizes of data sets and
// uploads pass 4 GiB.
QEM_API std::string WUD_CommaBytes(uint64_t bytes);
