// What the data-set operations share: one area read into a buffer that remembers how many
// bytes it got, little-endian field access that refuses anything beyond them, and the
// storage type classes.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "qemwud.h"

namespace qemwud {

constexpr uint32_t kAreaRead = 1000;

enum : uint32_t {
    AREA_HEAD = 56,
    SA_NEXT = 8,
    SA_SEQ = 48,
    SA_KIND = 52,
    SA_TYPE = 54,
    HDR_IDENT = 56,
    HDR_PTRS = 88,
    HDR_SIZE = 184,
    CA_NAME = 56,
    CA_RUN = 88,
    CA_DMNAME = 92,
    CA_PTRS = 104,
    CA_PTRS_END = 200,
    DD_DIMS = 56,
    DD_TYPE = 58,
    DD_MAX = 80,
    DD_MIN = 84,
    DD_FLAGS = 88,
    DD_RECSIZE = 100,
    DD_DIM0 = 104,
    DIM_SIZE = 92,
    DR_FIRST = 56,
    DR_POINTS = 60,
    DR_STACK = 64,
    DR_RDA = 76,
    DR_RDA_BURST = 92,
    DR_FRAMESIZE = 100,
    DR_MUXOFFSET = 112,
    DR_MUXBYTES = 124,
    DR_FILEINDEX = 136,
    DR_NUMMUX = 148,
    DR_MUX_END = 160,
    KW_DIST = 56,
    KW_LEN = 60,
    KW_NAME = 64,
    BURST_HEAD = 116,
};

inline uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline float getf(const uint8_t *p) {
    const uint32_t v = get32(p);
    float f;
    memcpy(&f, &v, sizeof f);
    return f;
}

// Length of the open stream's file, or -1.
int64_t fileLength(FILE *f);

// One area: up to 1000 bytes read at its offset. Every field access names its width and
// fails for a field beyond the bytes read.
struct Area {
    uint8_t b[kAreaRead + 4] = {};
    uint32_t n = 0;
    uint32_t off = 0;
    bool eof = false;  // the read reached the end of the file

    // False when the offset lies at or beyond the end of the file, or nothing was read.
    bool read(FILE *f, uint32_t offset, int64_t length, uint32_t count = kAreaRead);
    bool has(uint32_t pos, uint32_t width) const { return static_cast<uint64_t>(pos) + width <= n; }
    bool u16(uint32_t pos, uint16_t *v) const {
        if (!has(pos, 2))
            return false;
        *v = get16(b + pos);
        return true;
    }
    bool u32(uint32_t pos, uint32_t *v) const {
        if (!has(pos, 4))
            return false;
        *v = get32(b + pos);
        return true;
    }
    int16_t type() const { return static_cast<int16_t>(get16(b + SA_TYPE)); }
};

inline bool isRemoteSingle(int t) { return (t >= 101 && t <= 106) || t == 150; }
inline bool isMux(int t) { return t == 201 || t == 203; }
inline bool isRemote(int t) { return isRemoteSingle(t) || isMux(t); }

// A path as the Windows build writes it ('\' separators) for the local file system.
std::string localPath(const char *path);
// A fixed-name log in a shared folder: created or emptied, never through a link placed there.
FILE *openLogNoFollow(const std::string &path);

// A file being replaced: written under a temporary name beside the target and renamed
// over it on commit; dropped (deleted) otherwise.
struct Replacement {
    FILE *file = nullptr;
    std::string real, tmp;
    bool begin(const char *target);
    // Closes and renames; false (temporary removed) when anything failed.
    bool commit();
    void drop();
    ~Replacement() { drop(); }
};

// The generation log beside the data set at path (its extension replaced by ".log"): the
// abnormal runs, the short, long and invalid component files firstFile .. firstFile +
// numFiles - 1 (arrays indexed by file number), then the offer to show it.
void WriteWUDGenerationLog(const char *path, uint32_t firstFile, uint32_t numFiles, uint32_t shortFiles,
                           uint32_t longFiles, uint32_t invalidFiles, uint32_t abnormalRuns,
                           const std::vector<uint32_t> &required, const std::vector<uint32_t> &actual,
                           const std::vector<uint32_t> &invalid);
// Marks the channels of the listed component files (0-based positions among numFiles) in
// the open data set; false after TEXT_MARK_BAD_CHS_FAIL.
bool markSuspects(FILE *set, uint32_t numFiles, const std::vector<uint32_t> &positions);

}  // namespace qemwud
