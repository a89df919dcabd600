// The data-set quick view ("wud_qchk.log") and the demultiplexing of frame-multiplexed
// channel groups.
#include <stdarg.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "main_internal.h"
#include "qemids.h"
#include "qempcfile.h"
#include "shim.h"
#include "wud_internal.h"

using namespace qemmain;
using namespace qemwud;

namespace {

// The quick view's log: every line through one printf-like call.
struct Log {
    // The stream every line goes to; the log does not open or close it, and WUDQuickView closes it
    // after the run.
    FILE *f;
    // Hands the variadic arguments to vfprintf. The format attribute counts the implicit this as
    // argument 1, so the compiler checks each call's arguments against its format string.
    void operator()(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        vfprintf(f, fmt, ap);
        va_end(ap);
    }
};

// Returns the text of a fixed-width field, which stops at the first NUL, at width bytes, or at the
// end of the area's bytes, whichever comes first. It is empty when pos lies outside the area.
// Example: width 32, a.n 40, pos 20 scans only 20 bytes.
std::string fieldText(const Area &a, uint32_t pos, uint32_t width) {
    if (!a.has(pos, 1))
        return "";
    const uint32_t n = std::min<uint32_t>(width, a.n - pos);
    const char *p = reinterpret_cast<const char *>(a.b + pos);
    return std::string(p, strnlen(p, n));
}

// These type codes carry a pre-trigger block: record() prints four extra words for them and moves
// the inline data 16 bytes further on.
bool isPreTrigger(int t) { return t == 2 || t == 102; }
// These type codes hold bins, and record() hands them to bins() instead of the raw byte dump.
bool isBins(int t) { return t == 4 || t == 5 || t == 6 || t == 104 || t == 105 || t == 106; }

class QuickView {
public:
    // The file length is taken once here, and every later read is bounded by it.
    QuickView(FILE *file, FILE *log) : file_(file), out_{log}, length_(fileLength(file)) {}

    // Reads the header at offset 0, then follows the channel chain from the header's pointer until
    // a zero pointer. channel() supplies each next offset, and the listing stops at the first
    // false it returns.
    void run() {
        Area h;
        read(h, 0);
        uint32_t cur = 0;
        // A header too short to hold the pointer field ends the listing at once with a damage
        // report at offset 0.
        if (!h.u32(HDR_PTRS, &cur)) {
            damage(0);
            return;
        }
        // The loop ends because channel() reports damage and returns false whenever the next
        // pointer does not move past the current one, so offsets strictly increase.
        while (cur != 0) {
            out_("\nCh_Offset = %ld : ", static_cast<long>(cur));
            if (!channel(cur, &cur))
                return;
        }
    }

private:
    // Reads at most count bytes at offset into the area; the end-of-file report when the
    // read reached the end of the file.
    void read(Area &a, uint32_t offset, uint32_t count = kAreaRead) {
        // The area keeps whatever bytes could be read; callers check each field with has/u16/u32
        // before using it.
        a.read(file_, offset, length_, count);
        if (a.eof)
            out_("\n\n*** Read past EOF (offset %lu)!\n\n", static_cast<unsigned long>(offset));
    }
    // Always returns false, so a caller can report damage and end the listing in one return
    // statement.
    bool damage(uint32_t offset) {
        out_("\n*** Damaged Wud area (offset %lu) : listing ends here!\n", static_cast<unsigned long>(offset));
        return false;
    }
    // Lists one channel; false ends the listing. *next: the next channel area.
    bool channel(uint32_t cur, uint32_t *next) {
        Area ca;
        read(ca, cur);
        uint32_t seq = 0, fwd = 0;
        uint16_t run = 0;
        // Needs the whole area up to CA_PTRS_END before reading any field; the pointer fields read
        // further down with get32 are not checked again.
        if (!ca.has(0, CA_PTRS_END) || !ca.u32(SA_SEQ, &seq) || !ca.u32(SA_NEXT, &fwd) || !ca.u16(CA_RUN, &run))
            return damage(cur);
        out_("Logical_Ch = %lu : Next_Ch_Offset = %ld\n", static_cast<unsigned long>(seq), static_cast<long>(fwd));
        out_("Name = %s : Data Mode = %s : Run = %hu\n", fieldText(ca, CA_NAME, 32).c_str(),
             fieldText(ca, CA_DMNAME, 12).c_str(), run);
        const int t = ca.type();
        // Type 202 is listed as damaged and ends the listing.
        if (t == 202)
            return damage(cur);
        if (isRemote(t))
            out_("RemoteDataAccess%s\n", isMux(t) ? " : FrameMultiplex" : "");
        // The descriptor pointer is at CA_PTRS, the first data record 4 bytes after it, and the
        // stack record 20 bytes after it.
        const uint32_t first = get32(ca.b + CA_PTRS + 4), stack = get32(ca.b + CA_PTRS + 20), desc = get32(ca.b + CA_PTRS);
        // A zero descriptor pointer ends the whole listing quietly, with no damage report.
        if (desc == 0)
            return false;
        Area d;
        read(d, desc);
        uint16_t dims = 0, sampleType = 0;
        uint32_t recSize = 0, flags = 0;
        if (!d.u16(DD_DIMS, &dims) || !d.u16(DD_TYPE, &sampleType) || !d.u32(DD_RECSIZE, &recSize) ||
            !d.u32(DD_FLAGS, &flags))
            return damage(desc);
        char typeName[64] = {};
        GetDataTypeString(typeName, sampleType, 0);
        out_("Num Dims = %hu : Data Type = %s\n", dims, typeName);
        out_("DataRecordSize = %lu\n", static_cast<unsigned long>(recSize));
        out_("ValidFlags = 0x%08lx\n", static_cast<unsigned long>(flags));
        out_("WholeChannelMin = %g : WholeChannelMax = %g\n", getf(d.b + DD_MIN), getf(d.b + DD_MAX));
        // Each dimension entry is DIM_SIZE bytes long starting at DD_DIM0, with a 32-byte label 12
        // bytes in. Example: entry 2 starts at DD_DIM0 + 2 * DIM_SIZE.
        for (uint32_t i = 0; i < dims; ++i) {
            const uint32_t at = DD_DIM0 + DIM_SIZE * i;
            uint32_t points = 0;
            if (!d.u32(at, &points) || !d.has(at + 12, 32))
                return damage(desc);
            out_("Dim #%d -> NumPointsOrBins = %lu : Label = %s\n", static_cast<int>(i), static_cast<unsigned long>(points),
                 fieldText(d, at + 12, 32).c_str());
            // For type 150 the entry after dimension i holds the frame and message counts. They
            // are printed with index 0 and no further dimensions are listed.
            if (t == 150) {
                uint32_t frames = 0, messages = 0;
                if (!d.u32(at + DIM_SIZE, &frames) || !d.u32(at + DIM_SIZE + 4, &messages))
                    return damage(desc);
                out_("Dim #%d -> Frames = %lu\n", 0, static_cast<unsigned long>(frames));
                out_("Dim #%d -> Messages = %lu\n", 0, static_cast<unsigned long>(messages));
                break;
            }
        }
        // A negative size from GetDataTypeSize is clamped to 0, so the sample dumps then print "No
        // Data".
        const uint32_t s = static_cast<uint32_t>(std::max(0, GetDataTypeSize(sampleType)));
        // Records are walked along their SA_NEXT pointers. A pointer that does not move forward is
        // damage, which also guarantees the walk ends.
        for (uint32_t rec = first; rec != 0;) {
            uint32_t after = 0;
            if (!record(t, s, rec, stack, &after))
                return false;
            if (after != 0 && after <= rec)
                return damage(rec);
            rec = after;
        }
        *next = fwd;
        // Same forward-only rule as for records, and it is what ends run()'s loop. *next is
        // already set, but run() stops on false.
        if (fwd != 0 && fwd <= cur)
            return damage(cur);
        return true;
    }

    // Prints the record header and works out where its data is: inline at rec + DR_RDA, 16 bytes
    // later for pre-trigger types, or at the remote offset for remote types. It then dispatches by
    // type to messages, bins or a raw dump.
    bool record(int t, uint32_t s, uint32_t rec, uint32_t stack, uint32_t *after) {
        Area r;
        read(r, rec);
        uint32_t size = 0, firstPoint = 0, points = 0;
        if (!r.u32(4, &size) || !r.u32(SA_NEXT, after) || !r.u32(DR_FIRST, &firstPoint) || !r.u32(DR_POINTS, &points))
            return damage(rec);
        out_("\nSAP->size = %lu SA Offset = %lu\n", static_cast<unsigned long>(size), static_cast<unsigned long>(rec));
        out_("FirstPointInRec = %lu : NumPointsInRec = %lu\n", static_cast<unsigned long>(firstPoint),
             static_cast<unsigned long>(points));
        // Held in 64 bits so rec + DR_RDA + 16 cannot wrap; readData refuses anything past 32
        // bits.
        uint64_t data = static_cast<uint64_t>(rec) + DR_RDA;
        if (isPreTrigger(t)) {
            uint32_t len = 0, start = 0, lo = 0, hi = 0;
            if (!r.u32(76, &len) || !r.u32(80, &start) || !r.u32(84, &lo) || !r.u32(88, &hi))
                return damage(rec);
            out_("LengthOfPreTrigger = %lu : StartOfPreTrigger = %lu\n", static_cast<unsigned long>(len),
                 static_cast<unsigned long>(start));
            out_("PreTriggerCounter (64 bit) = 0x%08lx%08lx\n", static_cast<unsigned long>(lo),
                 static_cast<unsigned long>(hi));
            data += 16;
        }
        if (isRemote(t)) {
            // Type 102 is both pre-trigger and remote, and its remote block sits at DR_RDA_BURST
            // rather than DR_RDA.
            const uint32_t rp = t == 102 ? DR_RDA_BURST : DR_RDA;
            uint32_t rdo = 0, index = 0;
            if (!r.u32(rp, &rdo) || !r.u32(rp + 12, &index))
                return damage(rec);
            out_("RemoteDataOffset = %lu : ChanIndex = %lu\n", static_cast<unsigned long>(rdo),
                 static_cast<unsigned long>(index));
            if (isMux(t)) {
                uint32_t fs = 0, mo = 0, mb = 0, fi = 0, nm = 0;
                if (!r.u32(DR_FRAMESIZE, &fs) || !r.u32(DR_MUXOFFSET, &mo) || !r.u32(DR_MUXBYTES, &mb) ||
                    !r.u32(DR_FILEINDEX, &fi) || !r.u32(DR_NUMMUX, &nm))
                    return damage(rec);
                out_("FrameSize = %lu : MuxFrameOffset = %lu : MuxFrameBytes = %lu\n", static_cast<unsigned long>(fs),
                     static_cast<unsigned long>(mo), static_cast<unsigned long>(mb));
                out_("FileIndex = %lu : NumMuxChs = %lu\n", static_cast<unsigned long>(fi),
                     static_cast<unsigned long>(nm));
            }
            // The remote offset replaces the inline position entirely, including any pre-trigger
            // skip.
            data = rdo;
        }
        if (t == 150)
            return messages(points, s, data);
        if (isBins(t))
            return bins(t, points, data, stack);
        // Shows at most 128 bytes. The product is formed in 64 bits, so 100 points of 4-byte
        // samples give 400, cut to 128.
        return dump(std::min<uint64_t>(static_cast<uint64_t>(points) * s, 128), data, 0);
    }

    // n bytes at data into the area; false (damage reported) when the file ends before.
    bool readData(Area &a, uint64_t data, uint32_t n) {
        // Offsets beyond 32 bits cannot be read and are reported as damage at offset 0.
        if (data > UINT32_MAX)
            return damage(0);
        read(a, static_cast<uint32_t>(data), n);
        // Fewer bytes than asked means the file ended first.
        if (a.n < n)
            return damage(static_cast<uint32_t>(data));
        return true;
    }
    // Prints bytes from..n-1 in hex. Line breaks follow the absolute index, so with from = 10 the
    // first line holds only bytes 10 to 15.
    void bytes(const Area &a, uint32_t from, uint32_t n) {
        for (uint32_t i = from; i < n; ++i) {
            if (i % 16 == 0)
                out_("\n");
            out_(" %02hx", static_cast<unsigned short>(a.b[i]));
        }
        out_("\n");
    }
    // The third parameter is not used.
    bool dump(uint64_t n, uint64_t data, uint32_t) {
        if (n == 0) {
            out_("*** No Data ***\n");
            return true;
        }
        Area a;
        if (!readData(a, data, static_cast<uint32_t>(n)))
            return false;
        bytes(a, 0, static_cast<uint32_t>(n));
        return true;
    }
    bool messages(uint32_t points, uint32_t s, uint64_t data) {
        // Up to 138 bytes: a 10-byte frame header plus up to 128 bytes of message data.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(points) * s, 138));
        if (n == 0) {
            out_("*** No Data ***\n");
            return true;
        }
        Area a;
        if (!readData(a, data, n))
            return false;
        uint32_t from = 0;
        // With fewer than 10 bytes no header is decoded and every byte is dumped raw.
        if (n >= 10) {
            // The low 15 bits give the frame size and the top bit the end-of-message flag,
            // followed by two 32-bit tick words. Example: 0x8040 gives FrameSize 64 and EOM 1.
            const uint16_t w = get16(a.b);
            out_("FrameSize = %lu : Tick count = %lu : %lu : EOM = %hu\n", static_cast<unsigned long>(w & 0x7FFF),
                 static_cast<unsigned long>(get32(a.b + 2)), static_cast<unsigned long>(get32(a.b + 6)),
                 static_cast<unsigned short>((w & 0x8000) ? 1 : 0));
            from = 10;
        }
        bytes(a, from, n);
        return true;
    }
    // Prints up to 128 32-bit bin counts, 8 per line and zero-padded to 10 digits, then the extra
    // values some bin types carry.
    bool bins(int t, uint32_t points, uint64_t data, uint32_t stack) {
        const uint32_t c = std::min<uint32_t>(points, 128);
        if (c == 0) {
            out_("*** No Bins ***\n");
        } else {
            Area a;
            if (!readData(a, data, 4 * c))
                return false;
            for (uint32_t i = 0; i < c; ++i) {
                if (i % 8 == 0)
                    out_("\n");
                out_(" %010lu", static_cast<unsigned long>(get32(a.b + 4 * i)));
            }
            out_("\n");
        }
        if (t == 5 || t == 105) {
            Area a;
            // The two values follow all points bins, not just the ones shown, so their position
            // uses points rather than c.
            if (!readData(a, data + 4ull * points, 8))
                return false;
            out_("\n");
            for (int i = 0; i < 2; ++i)
                out_(" PV%d=%g", i + 1, getf(a.b + 4 * i));
            out_("\n");
        }
        // Types 4 and 104 may point to a separate stack record, from which up to 6 values are
        // printed.
        if ((t == 4 || t == 104) && stack != 0) {
            out_("\nRainflow Stack Record : Offset = %ld\n", static_cast<long>(stack));
            Area r;
            read(r, stack);
            uint32_t first = 0, pts = 0, count = 0;
            if (!r.u32(DR_FIRST, &first) || !r.u32(DR_POINTS, &pts) || !r.u32(DR_STACK, &count))
                return damage(stack);
            out_("FirstPointInRec = %lu : NumPointsInRec = %lu\n", static_cast<unsigned long>(first),
                 static_cast<unsigned long>(pts));
            const uint32_t shown = std::min<uint32_t>(count, 6);
            Area v;
            const Area *values = &r;
            uint32_t at = DR_RDA;
            // For type 104 the values are at the record's remote offset instead of inline at
            // DR_RDA.
            if (t == 104) {
                uint32_t rdo = 0, index = 0;
                if (!r.u32(DR_RDA, &rdo) || !r.u32(DR_RDA + 12, &index))
                    return damage(stack);
                out_("RemoteDataOffset = %lu : ChanIndex = %lu\n", static_cast<unsigned long>(rdo),
                     static_cast<unsigned long>(index));
                read(v, rdo);
                values = &v;
                at = 0;
            }
            // Every value shown must lie inside the bytes read; otherwise the stack record is
            // reported as damaged.
            if (!values->has(at, 4 * shown))
                return damage(stack);
            for (uint32_t i = 0; i < shown; ++i)
                out_(" PV%d=%g", static_cast<int>(i + 1), getf(values->b + at + 4 * i));
            out_("\n");
        }
        return true;
    }

    // The data-set stream is only read and positioned here; QuickView never closes it.
    FILE *file_;
    Log out_;
    int64_t length_;
};

// ---- translation ----

struct XChannel {
    // s is the sample size; area, desc and first are the offsets of the channel area, descriptor
    // and first record. rdaAt is where the remote-offset words are rewritten, muxOffset is the
    // channel's slice offset inside each frame, and frameSize is that slice's length.
    uint32_t s = 0, points = 0, area = 0, desc = 0, first = 0, rdaAt = 0, muxOffset = 0, frameSize = 0;
    // bytes is frameSize times the group's frame count, the size of the channel's block once it is
    // demultiplexed. blockPos is where that block starts within the group's region.
    uint64_t bytes = 0, blockPos = 0;
    // The block's absolute file offset, set by translate and written by rewriteHeads.
    uint32_t newOffset = 0;
};
struct XGroup {
    // numMux is the expected member count, start the offset of the interleaved data, muxBytes the
    // bytes per frame, and p the points per frame, all taken from the group's first channel.
    uint32_t numMux = 0, start = 0, muxBytes = 0, p = 0;
    uint64_t frames = 0;
    // Any failed check clears this, and a single inconsistent group stops the whole translation.
    bool consistent = true;
    std::vector<size_t> channels;
};

// readError is returned only when a channel-area read fails with the stream's error flag set.
enum class Pass { ok, readError, damaged };

// The groups of the data set, walked along copy 0 of every pointer. Every value that
// decides where bytes go is checked against the file before anything is written.
Pass collect(FILE *f, std::vector<XChannel> &chans, std::vector<XGroup> &groups) {
    const int64_t length = fileLength(f);
    Area h, ca, d, r;
    if (!h.read(f, 0, length) || !h.has(0, HDR_SIZE))
        return Pass::damaged;
    // pos counts the members already taken into the current group; at 0 the next mux channel opens
    // a new group from its own record values.
    uint32_t cur = get32(h.b + HDR_PTRS), pos = 0;
    while (cur != 0) {
        if (!ca.read(f, cur, length) || !ca.has(0, CA_PTRS_END))
            return ferror(f) ? Pass::readError : Pass::damaged;
        const uint32_t next = get32(ca.b + SA_NEXT), first = get32(ca.b + CA_PTRS + 4), desc = get32(ca.b + CA_PTRS);
        if (next != 0 && next <= cur)
            return Pass::damaged;
        // A channel with no first record or no descriptor ends the walk, and the groups collected
        // so far stand.
        if (first == 0 || desc == 0)
            break;
        const int t = ca.type();
        if (t == 202)
            return Pass::damaged;
        // Only frame-multiplexed channels are collected; all others are passed over.
        if (isMux(t)) {
            uint16_t sampleType = 0;
            if (!d.read(f, desc, length) || !d.u16(DD_TYPE, &sampleType) || !r.read(f, first, length) ||
                !r.has(0, DR_MUX_END))
                return Pass::damaged;
            XChannel c;
            c.s = static_cast<uint32_t>(std::max(0, GetDataTypeSize(sampleType)));
            c.points = get32(r.b + DR_POINTS);
            c.area = cur;
            c.desc = desc;
            c.first = first;
            c.rdaAt = first + DR_RDA;
            c.muxOffset = get32(r.b + DR_MUXOFFSET);
            c.frameSize = get32(r.b + DR_FRAMESIZE);
            const uint32_t numMux = get32(r.b + DR_NUMMUX);
            if (c.s == 0 || numMux == 0)
                return Pass::damaged;
            if (pos == 0) {
                XGroup g;
                g.numMux = numMux;
                g.start = get32(r.b + DR_RDA);
                g.muxBytes = get32(r.b + DR_MUXBYTES);
                // Example: frameSize 512 with 2-byte samples gives p = 256, and 1000 points give
                // frames = ceil(1000 / 256) = 4.
                g.p = c.frameSize / c.s;
                if (g.p == 0 || g.muxBytes == 0)
                    return Pass::damaged;
                g.frames = (static_cast<uint64_t>(c.points) + g.p - 1) / g.p;
                groups.push_back(g);
            }
            XGroup &g = groups.back();
            const uint64_t frames = (static_cast<uint64_t>(c.points) + g.p - 1) / g.p;
            // Each member must have the group's frame count and a whole number of samples per
            // frame, and its slice must fit inside the frame.
            if (frames != g.frames || c.frameSize != static_cast<uint64_t>(g.p) * c.s ||
                static_cast<uint64_t>(c.muxOffset) + c.frameSize > g.muxBytes)
                g.consistent = false;
            c.bytes = static_cast<uint64_t>(c.frameSize) * g.frames;
            g.channels.push_back(chans.size());
            chans.push_back(c);
            // After numMux members pos wraps to 0, so the next mux channel starts a new group.
            if (++pos >= g.numMux)
                pos = 0;
        }
        cur = next;
    }
    for (XGroup &g : groups) {
        uint64_t frameBytes = 0;
        for (size_t i : g.channels)
            frameBytes += chans[i].frameSize;
        const uint64_t total = static_cast<uint64_t>(g.muxBytes) * g.frames;
        // A group cut short at the end of the chain, slices that add up to more than a frame, or
        // data that reaches past the end of the file all make the group inconsistent.
        if (frameBytes > g.muxBytes || g.channels.size() != g.numMux || total / g.muxBytes != g.frames ||
            length < 0 || static_cast<uint64_t>(g.start) + total > static_cast<uint64_t>(length))
            g.consistent = false;
    }
    return Pass::ok;
}

// The copy buffer: half of the largest power of two up to 32 MiB that can be had. Its
// bytes are not cleared: every byte is read into before it is written out.
struct CopyBuf {
    uint8_t *p = nullptr;
    size_t n = 0;
    CopyBuf() = default;
    CopyBuf(const CopyBuf &) = delete;
    CopyBuf &operator=(const CopyBuf &) = delete;
    ~CopyBuf() { free(p); }
    uint8_t *data() { return p; }
    size_t size() const { return n; }
    bool empty() const { return p == nullptr; }
};

// Tries sizes from 32 MiB down to 2 KiB, halving each time. At the first size malloc grants, it
// frees that block and keeps half of it: if 32 MiB succeeds, the buffer is 16 MiB. If nothing
// succeeds the buffer stays empty.
void copyBuffer(CopyBuf &buf) {
    for (size_t size = 33554432; size >= 2048; size /= 2) {
        void *probe = malloc(size);
        if (probe == nullptr)
            continue;
        free(probe);
        buf.p = static_cast<uint8_t *>(malloc(size / 2));
        if (buf.p != nullptr) {
            buf.n = size / 2;
            return;
        }
    }
}

// Copies n bytes in chunks of the buffer's size, then flushes the target. Callers pass a non-empty
// buffer; translate refuses to go on when a frame does not fit.
bool copyRange(FILE *from, uint64_t fromAt, FILE *to, uint64_t toAt, uint64_t n, CopyBuf &buf) {
    if (fseeko(from, static_cast<off_t>(fromAt), SEEK_SET) != 0 || fseeko(to, static_cast<off_t>(toAt), SEEK_SET) != 0)
        return false;
    while (n > 0) {
        const size_t k = static_cast<size_t>(std::min<uint64_t>(n, buf.size()));
        if (fread(buf.data(), 1, k, from) != k)
            return false;
        if (fwrite(buf.data(), 1, k, to) != k)
            return false;
        n -= k;
    }
    return fflush(to) == 0;
}

// io and data choose which failure messages WUDXlatMuxFrames shows.
enum class XFail { none, io, data };

// For each group, gives every member a contiguous block in chain order and builds the
// demultiplexed group in the scratch file, which is resized to the group's total. It reads whole
// frames in batches, writes each slice to its channel's block, then copies the scratch contents
// back over the interleaved region, so the region keeps its size.
XFail translate(FILE *work, FILE *scratch, std::vector<XChannel> &chans, std::vector<XGroup> &groups,
                CopyBuf &buf) {
    for (XGroup &g : groups) {
        const uint64_t total = static_cast<uint64_t>(g.muxBytes) * g.frames;
        uint64_t block = 0;
        for (size_t i : g.channels) {
            chans[i].blockPos = block;
            block += chans[i].bytes;
        }
        // Block positions are assigned even when the group holds no data; only the copying is
        // skipped.
        if (total == 0)
            continue;
        // A batch must hold at least one whole frame.
        if (g.muxBytes > buf.size())
            return XFail::io;
        // Empties the scratch file and extends it to total bytes by writing one byte at the end.
        // Any bytes not covered by a block read back as zero and are copied over the region with
        // the rest.
        if (ftruncate(fileno(scratch), 0) != 0 || fseeko(scratch, static_cast<off_t>(total - 1), SEEK_SET) != 0 ||
            fputc(0, scratch) == EOF || fflush(scratch) != 0)
            return XFail::io;
        // Example: a 16 MiB buffer and 4096-byte frames give 4096 frames per read.
        const uint64_t perRead = buf.size() / g.muxBytes;
        uint64_t done = 0;
        if (fseeko(work, static_cast<off_t>(g.start), SEEK_SET) != 0)
            return XFail::data;
        while (done < g.frames) {
            const uint64_t n = std::min(perRead, g.frames - done);
            const size_t bytes = static_cast<size_t>(n * g.muxBytes);
            if (fseeko(work, static_cast<off_t>(g.start + done * g.muxBytes), SEEK_SET) != 0 ||
                fread(buf.data(), 1, bytes, work) != bytes)
                return XFail::data;
            for (size_t i : g.channels) {
                const XChannel &c = chans[i];
                // The channel's write position is its block start plus the frames already done
                // times its slice size.
                if (fseeko(scratch, static_cast<off_t>(c.blockPos + done * c.frameSize), SEEK_SET) != 0)
                    return XFail::data;
                for (uint64_t k = 0; k < n; ++k)
                    if (fwrite(buf.data() + k * g.muxBytes + c.muxOffset, 1, c.frameSize, scratch) != c.frameSize)
                        return XFail::data;
            }
            done += n;
        }
        if (fflush(scratch) != 0)
            return XFail::data;
        for (size_t i : g.channels)
            chans[i].newOffset = static_cast<uint32_t>(g.start + chans[i].blockPos);
        // Writes all total bytes back at g.start, replacing the interleaved frames with the
        // channel blocks.
        if (!copyRange(scratch, 0, work, g.start, total, buf))
            return XFail::data;
    }
    return XFail::none;
}

// Reads the AREA_HEAD bytes at at, stores type low byte first at SA_TYPE, and writes the head back
// in place.
bool retype(FILE *work, uint32_t at, int16_t type) {
    uint8_t head[AREA_HEAD];
    if (fseek_set_ex(work, at) != 0 || fread(head, 1, sizeof head, work) != sizeof head)
        return false;
    head[SA_TYPE] = static_cast<uint8_t>(type);
    head[SA_TYPE + 1] = static_cast<uint8_t>(static_cast<uint16_t>(type) >> 8);
    return fseek_set_ex(work, at) == 0 && fwrite(head, 1, sizeof head, work) == sizeof head;
}

bool rewriteHeads(FILE *work, const std::vector<XChannel> &chans) {
    for (const XChannel &c : chans) {
        uint8_t t[2];
        if (fseek_set_ex(work, c.area + SA_TYPE) != 0 || fread(t, 1, 2, work) != 2)
            return false;
        // The new type is the stored type minus 100, read from the channel area: a stored 105
        // becomes 5. The same value goes to the area, its descriptor and its first record.
        const int16_t single = static_cast<int16_t>(get16(t) - 100);
        if (!retype(work, c.area, single) || !retype(work, c.desc, single) || !retype(work, c.first, single))
            return false;
        uint8_t rda[12];
        // All three 32-bit words at rdaAt get the same new offset.
        for (int k = 0; k < 3; ++k)
            put32(rda + 4 * k, c.newOffset);
        if (fseek_set_ex(work, c.rdaAt) != 0 || fwrite(rda, 1, sizeof rda, work) != sizeof rda)
            return false;
    }
    return fflush(work) == 0;
}

}  // namespace

// The user's answer is returned unchanged unless it is yes. Otherwise the log is written in the
// work directory, the quick view runs if a stream was given, and the result of showing the log is
// returned.
int32_t QemMain::WUDQuickView(const char *, FILE *stream, const char *title) {
    const int answer = notify(msg("TEXT_WUD_QUICKVIEW_WARN"), QEM_ICON_QUESTION, QEM_BUTTONS_YESNO, "TEXT_CAP_QEMWARN");
    if (answer != QEM_ANSWER_YES)
        return answer;
    const std::string logPath = std::string(SharedGlobal.Paths[QEM_PATH_WORKDIR]) + "/wud_qchk.log";
    FILE *log = openLogNoFollow(logPath);
    if (log == nullptr) {
        // The open error is shown only when PCFileWriteAccess returns nonzero for the path.
        if (PCFileWriteAccess(logPath.c_str(), 1))
            PCFilOpenErrMsg(logPath.c_str());
        return 0;
    }
    InitKIVWait();
    fprintf(log, "%s\n", title != nullptr ? title : "");
    if (stream != nullptr)
        QuickView(stream, log).run();
    ExitKIVWait();
    fclose(log);
    return DisplayTextFile(logPath.c_str(), 1);
}

// Every path returns 0; outcomes reach the user only through messages.
int32_t QemMain::WUDXlatMuxFrames(const char *path, int32_t quiet) {
    if (path == nullptr)
        return 0;
    FILE *f = _hack_fopen(path, "rb");
    if (f == nullptr) {
        PCFilOpenErrMsg(path);
        return 0;
    }
    char ident[32] = {};
    uint8_t head[HDR_PTRS];
    // ident is zeroed and gets at most 31 bytes, so it stays NUL-terminated; a short header leaves
    // it empty.
    if (fread(head, 1, sizeof head, f) == sizeof head)
        memcpy(ident, head + HDR_IDENT, 31);
    const uint32_t kind = WUD_IdentKind(ident);
    if (kind == 0)
        notify(msg("TEXT_FILE_NOT_V1P1_WUD"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
    // Kind 0 gets a message first; every kind other than WUD_KIND_PCM then returns without
    // changing anything.
    if (kind != WUD_KIND_PCM) {
        fclose(f);
        return 0;
    }
    std::vector<XChannel> chans;
    std::vector<XGroup> groups;
    const Pass pass = collect(f, chans, groups);
    // Only read here; the file is opened again for the copy.
    fclose(f);
    if (pass == Pass::readError) {
        PCFilReadErrMsg(path);
        return 0;
    }
    // With no groups all_of is true, so only damage or an inconsistent group is refused here.
    const bool consistent = std::all_of(groups.begin(), groups.end(), [](const XGroup &g) { return g.consistent; });
    if (pass == Pass::damaged || !consistent) {
        notify(msg("TEXT_WUD_FILEDEMUX_NOGO"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
        return 0;
    }
    // No multiplexed groups means there is nothing to translate.
    if (groups.empty())
        return 0;
    if (!quiet && tell(msg("TEXT_MULTIPLEXED_RECORD"), QEM_ICON_QUESTION, QEM_BUTTONS_YESNO) != QEM_ANSWER_YES)
        return 0;
    uint64_t need = 0;
    // The scratch file is emptied and reused for each group, so the largest single group is what
    // must fit.
    for (const XGroup &g : groups)
        need = std::max<uint64_t>(need, static_cast<uint64_t>(g.muxBytes) * g.frames);
    char drive = 0;
    DWORD freeBytes = 0;
    // The free count saturates at 32 bits: the largest count means "at least that much",
    // so it refuses nothing.
    if (GetAvailPCBytesEx(path, &drive, &freeBytes, 0) && freeBytes < need && freeBytes != UINT32_MAX) {
        char have[32], want[32];
        SprintCommaDWord(freeBytes, have);
        // The wanted count shown is capped at the 32-bit maximum, like the free count.
        SprintCommaDWord(static_cast<uint32_t>(std::min<uint64_t>(need, UINT32_MAX)), want);
        notify(PCDiskSpaceText(msg("TEXT_NO_DISK_SPACE"), msg("TEXT_NO_DISK_SPACE_DIR"), path, drive, have, want),
               QEM_ICON_WARNING, QEM_BUTTONS_OK);
        return 0;
    }
    if (!quiet && tell(msg("TEXT_BACKUP_FILE"), QEM_ICON_QUESTION, QEM_BUTTONS_YESNO) != QEM_ANSWER_YES)
        return 0;

    // The work happens on a copy beside the file, renamed over it at the end: a failure at
    // any step leaves the original as it was.
    Replacement work, scratch;
    FILE *orig = _hack_fopen(path, "rb");
    if (orig == nullptr || !work.begin(path)) {
        if (orig != nullptr)
            fclose(orig);
        if (PCFileWriteAccess(path, 1))
            PCFilOpenErrMsg(path);
        return 0;
    }
    CopyBuf buf;
    copyBuffer(buf);
    const int64_t length = fileLength(orig);
    // Copies the whole original into the work file. The original is closed before the empty-buffer
    // check, so it is closed on every path.
    bool copied = !buf.empty() && length >= 0 && copyRange(orig, 0, work.file, 0, static_cast<uint64_t>(length), buf);
    fclose(orig);
    if (buf.empty()) {
        notify(msg("TEXT_MEM_ALLOC_FAIL"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
        return 0;
    }
    static const char kXlatIdent[] = "Kelto6130PCMDataFile-v1.1";
    // The identifier is written at HDR_IDENT together with its terminating NUL, since sizeof
    // counts it.
    copied = copied && fseek_set_ex(work.file, HDR_IDENT) == 0 && fwrite(kXlatIdent, 1, sizeof kXlatIdent, work.file) ==
                                                                      sizeof kXlatIdent;
    if (!copied) {
        PCFilWriteErrMsg(path);
        return 0;
    }
    if (!scratch.begin(path)) {
        PCFilOpenErrMsg(path);
        return 0;
    }
    void *wait = nullptr;
    InitKIVWaitMsg(&wait, msg("TEXT_DEMULTIPLEXING_DATA_FRAMES"));
    const DWORD start = GetTickCount();
    XFail fail = translate(work.file, scratch.file, chans, groups, buf);
    // The scratch file is dropped whether or not the translation succeeded.
    scratch.drop();
    // Heads are rewritten only after every group is done, because translate is what sets each
    // newOffset.
    if (fail == XFail::none && !rewriteHeads(work.file, chans))
        fail = XFail::data;
    const DWORD end = GetTickCount();
    ExitKIVWaitMsg(wait);
    // The work copy replaces the original only when every step before it succeeded.
    if (fail == XFail::none && !work.commit())
        fail = XFail::io;
    if (fail != XFail::none) {
        work.drop();
        notify(msg("TEXT_WUD_DEMUXFILE_FAIL"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
        if (fail == XFail::data)
            notify(msg("TEXT_WUD_DEMUXFILE_BAD"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
        return 0;
    }
    // The elapsed milliseconds are divided by 1000 and 1 is added: 2500 ms shows 3, and 3000 ms
    // shows 4.
    notify(FormatString(msg("TEXT_WUD_FORMAT_TRANS"), static_cast<unsigned long>((end - start) / 1000 + 1)),
           QEM_ICON_INFORMATION, QEM_BUTTONS_OK);
    return 0;
}
