// The Wud data-set reader: format check, votes, keyword look-up and the walks over the
// data chain that count, size and list component files.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "main_internal.h"
#include "qemids.h"
#include "qempcfile.h"
#include "shim.h"
#include "wud_internal.h"

using namespace qemmain;

namespace qemwud {

// Flushes pending writes first so the size reported by fstat includes them; returns -1 on a null
// stream or any failure, which Area::read treats as no length bound.
int64_t fileLength(FILE *f) {
    struct stat st;
    if (f == nullptr || fflush(f) != 0 || fstat(fileno(f), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

// Clears the buffer, count and flags first, so a failed read leaves n at 0 and b zeroed. count is
// capped at kAreaRead. A short read still succeeds if any byte came in, with eof set, and clearerr
// keeps the stream's EOF flag from affecting later reads.
bool Area::read(FILE *f, uint32_t offset, int64_t length, uint32_t count) {
    n = 0;
    off = offset;
    eof = false;
    memset(b, 0, sizeof b);
    if (count > kAreaRead)
        count = kAreaRead;
    // An offset at or past a known length fails without seeking and sets eof.
    if (length >= 0 && static_cast<int64_t>(offset) >= length) {
        eof = true;
        return false;
    }
    if (fseek_set_ex(f, offset) != 0)
        return false;
    n = static_cast<uint32_t>(fread(b, 1, count, f));
    eof = n < count;
    clearerr(f);
    return n > 0;
}

std::string localPath(const char *path) {
    // A null path gives an empty string, and backslashes become forward slashes.
    std::string s = path != nullptr ? path : "";
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

FILE *openLogNoFollow(const std::string &path) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and O_TRUNC
    // empties an existing log.
    const int fd = open(localPath(path.c_str()).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "w");
    // Closes the descriptor when no stream can be made from it, so it does not leak.
    if (f == nullptr)
        close(fd);
    return f;
}

bool Replacement::begin(const char *target) {
    char r[QEM_PATH_LEN + 64], t[QEM_PATH_LEN + 64];
    // OpenPCFileReplace fills r and t, which are kept as real and tmp; t names a file that is
    // removed again if no stream can be made on it.
    const int fd = OpenPCFileReplace(target, r, t, sizeof r);
    if (fd < 0)
        return false;
    file = fdopen(fd, "w+b");
    if (file == nullptr) {
        close(fd);
        unlink(t);
        return false;
    }
    real = r;
    tmp = t;
    return true;
}

bool Replacement::commit() {
    if (file == nullptr)
        return false;
    // fclose is placed first in the next expression so the file is closed even when the flush
    // failed.
    bool ok = fflush(file) == 0 && ferror(file) == 0;
    ok = fclose(file) == 0 && ok;
    file = nullptr;
    // On success the temporary file replaces real by rename; on any failure it is unlinked, and
    // tmp is cleared in both cases.
    if (ok && rename(tmp.c_str(), real.c_str()) == 0) {
        tmp.clear();
        return true;
    }
    unlink(tmp.c_str());
    tmp.clear();
    return false;
}

// After a commit, file is null and tmp empty, so drop then does nothing.
void Replacement::drop() {
    if (file != nullptr)
        fclose(file);
    file = nullptr;
    if (!tmp.empty())
        unlink(tmp.c_str());
    tmp.clear();
}

namespace {

// The 2-of-3 vote over copies a, b, c (copy 0, 1, 2).
uint32_t vote(uint8_t *a, uint8_t *b, uint8_t *c, int32_t *err) {
    int32_t dummy = 0;
    int32_t &e = err != nullptr ? *err : dummy;
    e = 0;
    // A 2-of-3 vote on three 4-byte words. When a matches c but not b, b is rewritten in the
    // buffer; when b matches c, a is rewritten; when a matches b, c is left as is. All three
    // differing sets err to 1 and returns 0. For example, a=5, b=7, c=5 returns 5 and sets b to 5.
    const uint32_t va = get32(a), vb = get32(b), vc = get32(c);
    if (va == vb)
        return va;
    if (va == vc) {
        put32(b, va);
        return va;
    }
    if (vb == vc) {
        put32(a, vb);
        return vb;
    }
    e = 1;
    return 0;
}

void tellCorruptLink(uint32_t cur, uint32_t next) {
    notify(FormatString("Corrupt forwardOffset <%lu --> %lu>", static_cast<unsigned long>(cur),
                        static_cast<unsigned long>(next)),
           QEM_ICON_ERROR, QEM_BUTTONS_OK);
}

// One step of a chain: the voted forward offset of the area just read; false on a failed
// vote or a link that does not lead forward (told when tellLinks).
bool nextLink(Area &a, uint32_t *next, bool tellLinks) {
    if (!a.has(44, 4))
        return false;
    int32_t err = 0;
    *next = WUD_verify_SAPnext(a.b, &err);
    if (err)
        return false;
    // A link must point strictly past the current area, so chains only move forward through the
    // file and cannot loop.
    if (*next != 0 && *next <= a.off) {
        if (tellLinks)
            tellCorruptLink(a.off, *next);
        return false;
    }
    return true;
}

// The voted triple at pos; false when it lies beyond the bytes read or the vote failed
// (*voteFailed then says which).
bool triple(Area &a, uint32_t pos, uint32_t *v, bool *voteFailed = nullptr) {
    if (voteFailed != nullptr)
        *voteFailed = false;
    // A triple is three 4-byte copies, so 12 bytes must have been read.
    if (!a.has(pos, 12))
        return false;
    int32_t err = 0;
    *v = WUD_validate_3RWord(a.b + pos, &err);
    if (err && voteFailed != nullptr)
        *voteFailed = true;
    return !err;
}

bool readHeader(FILE *f, Area &a, int64_t length) { return a.read(f, 0, length) && a.has(0, HDR_SIZE); }

// Returns 1 when name is found, giving a malloc'd copy of the data with an extra NUL for the
// caller to free; otherwise returns 0. *err tells a damaged chain (1) from a name that is not
// present (0). fromHeader starts at the voted header pointer 3; otherwise it starts at first.
int32_t keywordWalk(FILE *file, uint32_t first, bool fromHeader, const char *name, uint32_t *len, uint8_t **data,
                    int32_t *err) {
    int32_t dummyErr = 0;
    int32_t &e = err != nullptr ? *err : dummyErr;
    if (len != nullptr)
        *len = 0;
    if (data != nullptr)
        *data = nullptr;
    e = 0;
    if (file == nullptr || name == nullptr)
        return 0;
    const int64_t length = fileLength(file);
    Area a;
    uint32_t cur = first;
    if (fromHeader) {
        if (!readHeader(file, a, length)) {
            e = 1;
            return 0;
        }
        cur = WUD_verify_HdrPtrs(a.b, 3, &e);
        if (e)
            return 0;
    }
    const size_t want = strlen(name);
    while (cur != 0) {
        if (!a.read(file, cur, length) || !a.has(0, KW_NAME)) {
            e = 1;
            return 0;
        }
        uint32_t next = 0;
        // The link is voted before the name is compared, so a damaged link fails the look-up even
        // in the area that holds the name.
        if (!nextLink(a, &next, true)) {
            e = 1;
            return 0;
        }
        const char *areaName = reinterpret_cast<const char *>(a.b + KW_NAME);
        // The name and its NUL must lie inside what was read.
        if (want > 0 && a.has(KW_NAME, static_cast<uint32_t>(want + 1)) && memcmp(areaName, name, want + 1) == 0) {
            const uint32_t dist = get32(a.b + KW_DIST), n = get32(a.b + KW_LEN);
            const uint64_t at = static_cast<uint64_t>(cur) + KW_NAME + dist;
            // An unknown file length is refused, and the data offset must fit the 32-bit seek used
            // below.
            if (length < 0 || at + n > static_cast<uint64_t>(length) || at > UINT32_MAX) {
                e = 1;
                return 0;
            }
            // One extra byte is allocated so the data can be used as a C string, as the strcmp in
            // WUD_MessageChannels does.
            uint8_t *buf = static_cast<uint8_t *>(malloc(static_cast<size_t>(n) + 1));
            if (buf == nullptr) {
                e = 1;
                return 0;
            }
            if (fseek_set_ex(file, static_cast<uint32_t>(at)) != 0 || fread(buf, 1, n, file) != n) {
                free(buf);
                clearerr(file);
                e = 1;
                return 0;
            }
            buf[n] = 0;
            if (len != nullptr)
                *len = n;
            if (data != nullptr)
                *data = buf;
            else
                free(buf);
            return 1;
        }
        cur = next;
    }
    return 0;
}

// A null list selects nothing.
bool inList(uint32_t p, uint32_t listCount, const uint32_t *list) {
    for (uint32_t i = 0; list != nullptr && i < listCount; ++i)
        if (list[i] == p)
            return true;
    return false;
}

// Type 102 keeps its RDA triple at DR_RDA_BURST; every other type keeps it at DR_RDA.
uint32_t rdaPos(int type) { return type == 102 ? DR_RDA_BURST : DR_RDA; }

}  // namespace
}  // namespace qemwud

using namespace qemwud;

// The offset is unsigned 32-bit, so only the first 4 GiB of a file can be reached this way;
// returns -1 for a null stream.
QEM_CAPI int fseek_set_ex(FILE *file, uint32_t offset) {
    if (file == nullptr)
        return -1;
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET);
}

QEM_CAPI uint32_t WUD_IdentKind(const char *ident) {
    if (ident == nullptr)
        return 0;
    // Each compare length equals the length of its literal, so only the prefix must match and any
    // text after it is ignored; an unknown ident gives 0, which no kindMask accepts.
    if (strncmp(ident, "Kelto6130DataFile-v1.1", 22) == 0)
        return WUD_KIND_RAM;
    if (strncmp(ident, "Kelto6130PCMDataFile-v1.1", 25) == 0)
        return WUD_KIND_PCM_XLAT;
    if (strncmp(ident, "KeltoVeskPCMDataFile-v1.1", 25) == 0)
        return WUD_KIND_PCM;
    return 0;
}

// Opens the file read-only or for update and takes 31 bytes at HDR_IDENT as its ident. idOut, when
// given, receives 32 bytes: the ident or an empty string. A file whose kind is not in kindMask is
// closed and null is returned; the void pointer is not used.
QEM_CAPI FILE *WUD_OpenFile(const char *path, int32_t readOnly, uint32_t kindMask, void *, char *idOut,
                            int32_t report) {
    if (path == nullptr) {
        if (idOut != nullptr)
            idOut[0] = '\0';
        return nullptr;
    }
    FILE *f = _hack_fopen(path, readOnly ? "rb" : "r+b");
    if (f == nullptr) {
        if (idOut != nullptr)
            idOut[0] = '\0';
        if (report)
            PCFilOpenErrMsg(path);
        return nullptr;
    }
    uint8_t head[HDR_PTRS];
    char ident[32] = {};
    // A file shorter than HDR_PTRS bytes leaves the ident empty, so it is rejected below.
    if (fread(head, 1, sizeof head, f) == sizeof head)
        memcpy(ident, head + HDR_IDENT, 31);
    clearerr(f);
    if (idOut != nullptr)
        memcpy(idOut, ident, sizeof ident);
    if ((WUD_IdentKind(ident) & kindMask) == 0) {
        fclose(f);
        if (report)
            notify(msg("TEXT_FILE_NOT_V1P1_WUD"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
        return nullptr;
    }
    // Rewinds so callers start at offset 0 with the error flags cleared.
    rewind(f);
    return f;
}

QEM_CAPI int WUD_CloseFile(FILE *file) { return file != nullptr ? fclose(file) : EOF; }

QEM_CAPI uint32_t WUD_verify_HdrPtrs(uint8_t *header, int32_t index, int32_t *err) {
    // The three copies of each pointer lie 32 bytes apart, and index & 7 keeps the index to 8
    // slots. Index 3 reads the copies at HDR_PTRS + 12, + 44 and + 76.
    uint8_t *p = header + HDR_PTRS + 4 * (index & 7);
    return vote(p, p + 32, p + 64, err);
}

QEM_CAPI uint32_t WUD_verify_ChanPtrs(uint8_t *channel, int32_t index, int32_t *err) {
    // Same layout as the header pointers, starting at CA_PTRS of a channel area.
    uint8_t *p = channel + CA_PTRS + 4 * (index & 7);
    return vote(p, p + 32, p + 64, err);
}

QEM_CAPI uint32_t WUD_verify_SAPnext(uint8_t *area, int32_t *err) {
    // The three copies of the next link lie 16 bytes apart.
    uint8_t *p = area + SA_NEXT;
    return vote(p, p + 16, p + 32, err);
}

// Here the three copies are adjacent.
QEM_CAPI uint32_t WUD_validate_3RWord(uint8_t *triple, int32_t *err) { return vote(triple, triple + 4, triple + 8, err); }

QEM_CAPI int32_t WUD_GlbKeywordData(FILE *file, const char *name, uint32_t *len, uint8_t **data, int32_t *err) {
    return keywordWalk(file, 0, true, name, len, data, err);
}

QEM_CAPI int32_t WUD_ChanKeywordData(FILE *file, uint32_t offset, const char *name, uint32_t *len, uint8_t **data,
                                     int32_t *err) {
    return keywordWalk(file, offset, false, name, len, data, err);
}

// Counts component files along the voted channel chain. Each non-mux remote channel is one file,
// and type 104 adds a second. Each run of numMux mux channels, with numMux taken from every
// member's first record, makes one file, so six mux channels with numMux 3 count as 2. Areas that
// are not remote are skipped, and type 202 stops the walk as corrupt.
QEM_CAPI void WUD_NumRDAFiles(FILE *file, uint32_t *countOut, int32_t *corruptOut, int32_t repair) {
    uint32_t count = 0, g = 0;
    bool missing = false, corrupt = false;
    const int64_t length = fileLength(file);
    Area a, r;
    int32_t err = 0;
    uint32_t cur = 0;
    if (file == nullptr || !readHeader(file, a, length)) {
        corrupt = true;
    } else {
        cur = WUD_verify_HdrPtrs(a.b, 0, &err);
        if (err) {
            corrupt = true;
            cur = 0;
        }
    }
    while (cur != 0) {
        uint32_t next = 0;
        if (!a.read(file, cur, length) || !nextLink(a, &next, true) || !a.has(0, CA_PTRS_END)) {
            corrupt = true;
            break;
        }
        const int t = a.type();
        if (t == 202) {
            corrupt = true;
            break;
        }
        if (!isRemote(t)) {
            cur = next;
            continue;
        }
        const uint32_t first = WUD_verify_ChanPtrs(a.b, 1, &err);
        if (err) {
            corrupt = true;
            break;
        }
        // A remote channel without a first record ends the count quietly when it is the last area.
        // Otherwise it may be skipped only in repair mode and outside a partly counted mux group,
        // since skipping mid-group would shift the grouping.
        if (first == 0) {
            if (next == 0)
                break;
            if (!repair || (isMux(t) && g != 0)) {
                corrupt = true;
                break;
            }
            missing = true;
            cur = next;
            continue;
        }
        if (!r.read(file, first, length)) {
            corrupt = true;
            break;
        }
        if (isMux(t)) {
            uint32_t m = 0;
            if (!triple(r, DR_NUMMUX, &m) || m == 0) {
                corrupt = true;
                break;
            }
            // g counts the members of the current mux group; an unfinished group at the end of the
            // chain adds nothing.
            if (++g >= m) {
                ++count;
                g = 0;
            }
        } else {
            ++count;
            if (t == 104)
                ++count;
        }
        cur = next;
    }
    // Skipped channels still mark the set corrupt, even in repair mode.
    if (repair && missing)
        corrupt = true;
    if (countOut != nullptr)
        *countOut = count;
    if (corruptOut != nullptr)
        *corruptOut = corrupt ? 1 : 0;
}

// For each component file, computes its byte size and whether it ends with an end word, and checks
// that the data offsets run on contiguously from *base. Code 0 means no failure; 1–15 mean vote or
// index failures, 101–106 offset mismatches, and WUD_RDA_DAMAGED structural damage. In repair
// mode, bad RDA and mux-byte triples are rewritten in the file.
QEM_CAPI int32_t WUD_RDAFileSizes(FILE *file, uint32_t *base, uint32_t numFiles, uint32_t *sizes, uint32_t *endWord,
                                  int32_t *corruptOut, int32_t *mismatchOut, int32_t repair) {
    // Output entries are zeroed first, so files the walk never reaches read as size 0.
    for (uint32_t i = 0; i < numFiles; ++i) {
        if (sizes != nullptr)
            sizes[i] = 0;
        if (endWord != nullptr)
            endWord[i] = 0;
    }
    bool corrupt = false, mismatch = false, voteErr = false;
    int32_t code = 0;
    uint32_t rdaRepairs = 0, mfbRepairs = 0;
    const int64_t length = fileLength(file);
    // The running offset O is held in 64 bits so that going past UINT32_MAX can be detected
    // instead of wrapping.
    uint64_t O = base != nullptr ? *base : 0;
    uint32_t f = 0, k = 0, j = 0;
    Area a, d, r;
    int32_t err = 0;
    uint32_t cur = 0;
    auto damaged = [&] {
        corrupt = true;
        code = WUD_RDA_DAMAGED;
    };
    if (file == nullptr || base == nullptr || sizes == nullptr || endWord == nullptr || !readHeader(file, a, length)) {
        corrupt = true;
    } else {
        cur = WUD_verify_HdrPtrs(a.b, 0, &err);
        if (err) {
            corrupt = true;
            cur = 0;
        }
    }
    while (cur != 0 && code == 0 && f < numFiles) {
        uint32_t next = 0;
        if (!a.read(file, cur, length) || !nextLink(a, &next, false) || !a.has(0, CA_PTRS_END)) {
            damaged();
            break;
        }
        const int t = a.type();
        if (t == 202) {
            damaged();
            break;
        }
        if (!isRemote(t)) {
            cur = next;
            continue;
        }
        const uint32_t desc = WUD_verify_ChanPtrs(a.b, 0, &err);
        if (err) {
            code = 1;
            voteErr = true;
            break;
        }
        const uint32_t first = WUD_verify_ChanPtrs(a.b, 1, &err);
        if (err) {
            code = 2;
            voteErr = true;
            break;
        }
        uint32_t stack = 0;
        if (t == 104) {
            stack = WUD_verify_ChanPtrs(a.b, 5, &err);
            if (err) {
                code = 3;
                voteErr = true;
                break;
            }
        }
        // A missing descriptor, record or stack pointer is skipped in repair mode when more areas
        // follow; otherwise the walk ends here with code 0 and no corrupt flag.
        if (desc == 0 || first == 0 || (t == 104 && stack == 0)) {
            if (next != 0 && repair) {
                cur = next;
                continue;
            }
            break;
        }
        uint16_t sampleType = 0;
        uint32_t burst = 0, recSize = 0;
        if (!d.read(file, desc, length) || !d.u16(DD_TYPE, &sampleType) || !d.u32(DD_MAX, &burst) ||
            !d.u32(DD_RECSIZE, &recSize)) {
            damaged();
            break;
        }
        // A negative data-type size is clamped to 0, which gives code 4.
        const uint32_t s = static_cast<uint32_t>(std::max(0, GetDataTypeSize(sampleType)));
        if (s == 0) {
            corrupt = true;
            code = 4;
            break;
        }
        // Only type 102 uses the burst size; it must then have records of at least BURST_HEAD
        // bytes so that recSize - BURST_HEAD below cannot wrap.
        if (t != 102)
            burst = 0;
        if (t == 102 && recSize < BURST_HEAD) {
            damaged();
            break;
        }
        const uint32_t rp = rdaPos(t);
        // Non-mux records need their RDA and channel-index triples (24 bytes); mux records need
        // everything up to DR_MUX_END.
        if (!r.read(file, first, length) || !r.has(0, isMux(t) ? DR_MUX_END : rp + 24)) {
            damaged();
            break;
        }
        uint32_t chanIndex = 0, frameSize = 0, muxOffset = 0, numMux = 0, muxBytes = 0, fileIndex = 0;
        bool vf = false;
        if (!triple(r, rp + 12, &chanIndex)) {
            code = 5;
            voteErr = true;
            break;
        }
        if (isMux(t)) {
            if (!triple(r, DR_FRAMESIZE, &frameSize)) {
                code = 6;
                voteErr = true;
                break;
            }
            if (!triple(r, DR_MUXOFFSET, &muxOffset)) {
                code = 7;
                voteErr = true;
                break;
            }
            if (!triple(r, DR_NUMMUX, &numMux)) {
                code = 9;
                voteErr = true;
                break;
            }
            if (!triple(r, DR_MUXBYTES, &muxBytes)) {
                if (!repair) {
                    code = 8;
                    voteErr = true;
                    break;
                }
                // A mux-byte triple that fails its vote is rebuilt as numMux * frameSize,
                // truncated to 32 bits, in all three copies.
                const uint64_t rebuilt = static_cast<uint64_t>(numMux) * frameSize;
                muxBytes = static_cast<uint32_t>(rebuilt);
                for (int c = 0; c < 3; ++c)
                    put32(r.b + DR_MUXBYTES + 4 * c, muxBytes);
                ++mfbRepairs;
            }
            if (!triple(r, DR_FILEINDEX, &fileIndex)) {
                code = 10;
                voteErr = true;
                break;
            }
            if (numMux == 0 || frameSize < s) {
                damaged();
                break;
            }
        }
        ++k;
        // k numbers the remote channels and stack areas in chain order, and each channel index
        // must equal it: 1, 2, 3 and so on.
        if (chanIndex != k) {
            corrupt = true;
            code = 11;
            break;
        }
        const uint32_t rdaRepairsBefore = rdaRepairs, mfbRepairsBefore = mfbRepairs;
        uint32_t rda = 0;
        const bool rdaOk = triple(r, rp, &rda, &vf);
        // In repair mode, an RDA triple that failed its vote or differs from the running offset is
        // overwritten in all three copies with O.
        if (repair && (!rdaOk || rda != O)) {
            for (int c = 0; c < 3; ++c)
                put32(r.b + rp + 4 * c, static_cast<uint32_t>(O));
            ++rdaRepairs;
        } else if (!rdaOk) {
            code = 101;
            mismatch = true;
            break;
        } else if (rda != O) {
            // The first remote data may start beyond the root's length (the root is then
            // padded), or before it (a root copied with surplus bytes), but never at or
            // before the areas that describe it: those lie in the root, and taking such an
            // offset as the base would cut the root's own areas off the data set. That is
            // an offset never set (0 before the device's fix-up) and differs from the
            // running offset.
            if (k == 1 && rda > std::max({cur, desc, first})) {
                O = rda;
                *base = rda;
            } else {
                code = 102;
                mismatch = true;
                break;
            }
        }
        // Writes back only when this area was repaired: 84 bytes from the RDA triple for a mux
        // record, or 24 for the RDA and index triples otherwise.
        if (repair && (rdaRepairs != rdaRepairsBefore || mfbRepairs != mfbRepairsBefore)) {
            const uint32_t bytes = isMux(t) ? 84 : 24;
            if (fseek_set_ex(file, first + rp) != 0 || fwrite(r.b + rp, 1, bytes, file) != bytes ||
                fflush(file) != 0) {
                clearerr(file);
                damaged();
                break;
            }
        }
        uint32_t points = 0;
        if (!r.u32(DR_POINTS, &points)) {
            damaged();
            break;
        }
        if (isMux(t)) {
            if (fileIndex != f + 1) {
                corrupt = true;
                code = 12;
                break;
            }
            // A mux channel contributes its points times the sample size, rounded up to a whole
            // frame: 10 points of 2 bytes with 8-byte frames give 20, rounded up to 24.
            const uint64_t bytes = static_cast<uint64_t>(points) * s;
            const uint64_t add = (bytes + frameSize - 1) / frameSize * frameSize;
            if (sizes[f] + add > UINT32_MAX) {
                damaged();
                break;
            }
            sizes[f] += static_cast<uint32_t>(add);
            // When the last member of a group is added, the file is complete, and O moves past it
            // to where the next file must start.
            if (++j >= numMux) {
                O += sizes[f];
                if (O > UINT32_MAX) {
                    damaged();
                    break;
                }
                j = 0;
                if (++f >= numFiles)
                    break;
            }
            cur = next;
            continue;
        }
        // A single channel: its record chain.
        uint32_t burstLeft = burst;
        // Without a burst size, a record contributes points * s bytes. With one, each record takes
        // at most recSize - BURST_HEAD bytes from the remaining burst budget, whatever its points
        // say: a burst of 1000 with 400 per record gives 400, 400, 200, then 0.
        auto portion = [&](uint32_t pts) -> uint64_t {
            if (burst == 0)
                return static_cast<uint64_t>(pts) * s;
            const uint32_t p = std::min(burstLeft, recSize - BURST_HEAD);
            burstLeft -= p;
            return p;
        };
        uint64_t c = portion(points);
        // The extra 8 bytes for type 105 and the 4-byte end word for types 104–106 are added to
        // the first record only.
        if (t == 105)
            c += 8;
        if (t == 104 || t == 105 || t == 106) {
            c += 4;
            endWord[f] = 1;
        }
        bool stop = false;
        Area *rec = &r;
        for (;;) {
            if (sizes[f] + c > UINT32_MAX || O + c > UINT32_MAX) {
                damaged();
                stop = true;
                break;
            }
            sizes[f] += static_cast<uint32_t>(c);
            O += c;
            uint32_t nextRec = 0;
            if (!rec->has(44, 4)) {
                damaged();
                stop = true;
                break;
            }
            nextRec = WUD_verify_SAPnext(rec->b, &err);
            if (err) {
                code = 13;
                voteErr = true;
                stop = true;
                break;
            }
            if (nextRec == 0)
                break;
            // Records must lie strictly forward, and each one's RDA must equal the running offset,
            // so a file's records are stored back to back.
            if (nextRec <= rec->off || !r.read(file, nextRec, length) || !r.has(0, rp + 12) ||
                !r.u32(DR_POINTS, &points)) {
                damaged();
                stop = true;
                break;
            }
            if (!triple(r, rp, &rda)) {
                code = 103;
                mismatch = true;
                stop = true;
                break;
            }
            if (rda != O) {
                code = 104;
                mismatch = true;
                stop = true;
                break;
            }
            c = portion(points);
        }
        if (stop)
            break;
        if (++f >= numFiles)
            break;
        // A type 104 channel is followed by its stack file, which takes the next index k and the
        // next offset; a count of 10 gives 4 * 10 + 4 = 44 bytes, including the end word.
        if (t == 104) {
            uint32_t count = 0, stackIndex = 0;
            if (!r.read(file, stack, length) || !r.has(0, DR_RDA + 24) || !r.u32(DR_STACK, &count)) {
                damaged();
                break;
            }
            if (!triple(r, DR_RDA + 12, &stackIndex)) {
                code = 14;
                voteErr = true;
                break;
            }
            if (stackIndex != ++k) {
                corrupt = true;
                code = 15;
                break;
            }
            if (!triple(r, DR_RDA, &rda)) {
                code = 105;
                mismatch = true;
                break;
            }
            if (rda != O) {
                code = 106;
                mismatch = true;
                break;
            }
            const uint64_t bytes = 4ull * count + 4;
            if (O + bytes > UINT32_MAX) {
                damaged();
                break;
            }
            sizes[f] = static_cast<uint32_t>(bytes);
            endWord[f] = 1;
            O += bytes;
            if (++f >= numFiles)
                break;
        }
        cur = next;
    }
    // A vote failure or an offset mismatch also marks the set as corrupt.
    if (corrupt || voteErr || mismatch)
        corrupt = true;
    // In repair mode, the repair counts are shown even when both are zero.
    if (repair)
        notify(FormatString("Repair Mode : RDA repairs = %lu : MFB repairs = %lu.", static_cast<unsigned long>(rdaRepairs),
                            static_cast<unsigned long>(mfbRepairs)),
               QEM_ICON_ERROR, QEM_BUTTONS_OK, "Qem Internal");
    if (corruptOut != nullptr)
        *corruptOut = corrupt ? 1 : 0;
    if (mismatchOut != nullptr)
        *mismatchOut = mismatch ? 1 : 0;
    return code;
}

// Makes two passes over the voted channel chain. The first counts the remote areas to size the
// offset array. The second numbers component files the same way WUD_NumRDAFiles does and records
// the offset of each area whose file number is in fileList. *offsetsOut is null when nothing is
// selected; otherwise the caller frees it.
QEM_CAPI void WUD_GetChanListNames(FILE *file, uint32_t numFiles, uint32_t listCount, const uint32_t *fileList,
                                   uint32_t *countOut, uint32_t **offsetsOut, int32_t *corruptOut) {
    bool corrupt = false;
    uint32_t count = 0;
    uint32_t *offsets = nullptr;
    const int64_t length = fileLength(file);
    Area a, r;
    int32_t err = 0;
    uint32_t head = 0;
    if (file == nullptr || !readHeader(file, a, length)) {
        corrupt = true;
    } else {
        head = WUD_verify_HdrPtrs(a.b, 0, &err);
        if (err) {
            corrupt = true;
            head = 0;
        }
    }
    // First pass: how many entries the answer can have.
    uint32_t channels = 0;
    for (uint32_t cur = head; cur != 0;) {
        uint32_t next = 0;
        if (!a.read(file, cur, length) || !nextLink(a, &next, false) || !a.has(0, CA_PTRS_END)) {
            corrupt = true;
            break;
        }
        if (a.type() == 202) {
            corrupt = true;
            break;
        }
        if (isRemote(a.type()))
            ++channels;
        cur = next;
    }
    if (channels > 0)
        offsets = static_cast<uint32_t *>(calloc(channels, sizeof(uint32_t)));
    uint32_t p = 0, j = 0;
    for (uint32_t cur = head; cur != 0 && offsets != nullptr && count < channels;) {
        uint32_t next = 0;
        if (!a.read(file, cur, length) || !nextLink(a, &next, false) || !a.has(0, CA_PTRS_END)) {
            corrupt = true;
            break;
        }
        const int t = a.type();
        if (t == 202) {
            corrupt = true;
            break;
        }
        if (!isRemote(t)) {
            cur = next;
            continue;
        }
        const uint32_t first = WUD_verify_ChanPtrs(a.b, 1, &err);
        if (err)
            corrupt = true;
        if (err || first == 0)
            break;
        uint32_t chanIndex = 0, numMux = 0, fileIndex = 0;
        if (!r.read(file, first, length) || !triple(r, rdaPos(t) + 12, &chanIndex) ||
            (isMux(t) && (!triple(r, DR_NUMMUX, &numMux) || !triple(r, DR_FILEINDEX, &fileIndex) || numMux == 0))) {
            corrupt = true;
            break;
        }
        // The test uses the file number before it advances, so every member of a selected mux
        // group is recorded.
        bool selected = inList(p, listCount, fileList);
        if (isMux(t)) {
            if (++j >= numMux) {
                ++p;
                j = 0;
            }
        } else {
            ++p;
            if (t == 104) {
                // A type 104 area holds files p and p+1 and is selected when either is listed.
                selected = selected || inList(p, listCount, fileList);
                ++p;
            }
        }
        if (selected)
            offsets[count++] = cur;
        if (p >= numFiles)
            break;
        cur = next;
    }
    // An empty answer is returned as null, with the array freed.
    if (count == 0) {
        free(offsets);
        offsets = nullptr;
    }
    if (countOut != nullptr)
        *countOut = count;
    if (offsetsOut != nullptr)
        *offsetsOut = offsets;
    else
        free(offsets);
    if (corruptOut != nullptr)
        *corruptOut = corrupt ? 1 : 0;
}

// Marks each listed channel by writing "#" before its name in the 32-byte name field. Names that
// already start with "#" are left alone, so repeated calls do not stack marks. It returns 0 at the
// first failure; names marked before it stay marked.
QEM_CAPI int32_t MarkWUDSuspectChannels(FILE *file, uint32_t count, const uint32_t *offsets) {
    if (file == nullptr || (count > 0 && offsets == nullptr))
        return 0;
    const int64_t length = fileLength(file);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = static_cast<uint64_t>(offsets[i]) + CA_NAME;
        uint8_t name[32];
        if (length < 0 || at + 32 > static_cast<uint64_t>(length) || fseek_set_ex(file, static_cast<uint32_t>(at)) != 0 ||
            fread(name, 1, 32, file) != 32) {
            clearerr(file);
            return 0;
        }
        if (name[0] == '#')
            continue;
        const size_t n = strnlen(reinterpret_cast<const char *>(name), 32);
        // An empty name, or one with no NUL within its 32 bytes, fails the whole call.
        if (n == 0 || n > 31)
            return 0;
        uint8_t marked[32] = {};
        marked[0] = '#';
        // The "#" plus at most 30 original characters leaves room for a NUL; for example, "Chan1"
        // becomes "#Chan1" followed by zeros.
        memcpy(marked + 1, name, std::min<size_t>(n, 30));
        if (fseek_set_ex(file, static_cast<uint32_t>(at)) != 0 || fwrite(marked, 1, 32, file) != 32 ||
            fflush(file) != 0) {
            clearerr(file);
            return 0;
        }
    }
    return 1;
}
