// The data-set file options' own reading of a Wud data set: the first copy of each link
// word without a vote, as the options have always read it, but nothing taken on trust.
#include <math.h>

#include <cmath>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qemids.h"
#include "qemwudopts.h"
#include "wud_internal.h"

using namespace qemwud;

namespace {

constexpr uint32_t HDR_FIRST_CHAN = 88, HDR_FIRST_KEYWORD = 100;
constexpr uint32_t CA_DESC = 104, CA_DATA = 108, CA_KEYWORDS = 112;
constexpr uint32_t DD_POINTS = 104, DD_PERIOD = 112, DD_LABEL = 116, DD_FRAMES = 196, DD_MESSAGES = 200;
constexpr int16_t kMessageChannel = 150;
constexpr size_t kTextPiece = 65535, kTail = 10, kBlockHead = 10;
constexpr uint32_t kShuntRecord = 120;

// Fails rather than seek when the offset cannot fit a signed 64-bit file position, and a short
// read also counts as failure, so the whole buffer is filled whenever this returns true.
bool readAt(FILE *f, uint64_t offset, void *buf, size_t n) {
    if (offset > static_cast<uint64_t>(INT64_MAX) || fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0)
        return false;
    return fread(buf, 1, n, f) == n;
}

// A NUL-terminated text of at most field - 1 characters at pos; false when it does not end
// within the field or the bytes read.
bool fieldText(const Area &a, uint32_t pos, uint32_t field, char *out, size_t outSize) {
    // The has check comes first because a.n - pos below would wrap to a huge value if pos lay at
    // or past the bytes read.
    if (!a.has(pos, 1))
        return false;
    // The NUL is searched for only within both the field and the bytes actually read; for example,
    // with a field of 32 and only 10 bytes read past pos, just those 10 bytes are searched.
    const uint32_t avail = std::min<uint32_t>(field, a.n - pos);
    const void *nul = memchr(a.b + pos, 0, avail);
    if (nul == nullptr)
        return false;
    const size_t len = static_cast<const uint8_t *>(nul) - (a.b + pos);
    // The copy includes the NUL, so a 5-character text needs an outSize of at least 6.
    if (len + 1 > outSize)
        return false;
    memcpy(out, a.b + pos, len + 1);
    return true;
}

// The next link of an area leads forward or ends the chain.
enum class Next { end, forward, backward };
// Reads only the first copy of the link word, with no vote, and treats an unreadable word like a
// zero link. A link equal to the area's own offset counts as backward, so a self-link can never
// loop.
Next nextOf(const Area &a, uint32_t *next) {
    if (!a.u32(SA_NEXT, next))
        return Next::end;
    if (*next == 0)
        return Next::end;
    return *next > a.off ? Next::forward : Next::backward;
}

}  // namespace

// Walks the global keyword chain from the header link and hands each name and place to visit. It
// returns FOUND when visit asks to stop, NOT_FOUND at a zero or unreadable link, BACKWARD at a
// link that does not move forward, and DAMAGED when an area, its name or its data range fails a
// check.
int32_t WUD_WalkKeywords(FILE *set, uint64_t fileSize,
                         const std::function<bool(const char *, const TWudKeywordPlace &)> &visit) {
    if (set == nullptr)
        return WUD_WALK_DAMAGED;
    // Area::read takes a signed length, so a file size beyond INT64_MAX is clamped rather than
    // allowed to wrap negative.
    const int64_t length = static_cast<int64_t>(std::min<uint64_t>(fileSize, INT64_MAX));
    Area head;
    uint32_t at = 0;
    if (!head.read(set, 0, length) || !head.u32(HDR_FIRST_KEYWORD, &at))
        return WUD_WALK_DAMAGED;
    while (at != 0) {
        Area a;
        if (at >= fileSize || !a.read(set, at, length))
            return WUD_WALK_DAMAGED;
        uint32_t dist = 0, len = 0;
        // Names are NUL-terminated within the bytes read.
        char name[kAreaRead];
        // The name buffer and the searched field are both kAreaRead bytes, so any name that ends
        // within the bytes read fits.
        if (!a.u32(KW_DIST, &dist) || !a.u32(KW_LEN, &len) || !fieldText(a, KW_NAME, kAreaRead, name, sizeof name))
            return WUD_WALK_DAMAGED;
        // The data starts dist bytes past the name field of the area; an area at 1000 with dist 40
        // puts its data at 1000 + KW_NAME + 40, computed in 64 bits so it cannot wrap.
        const TWudKeywordPlace place{at, static_cast<uint64_t>(at) + KW_NAME + dist, len};
        if (place.data + len > fileSize)
            return WUD_WALK_DAMAGED;
        if (!visit(name, place))
            return WUD_WALK_FOUND;
        uint32_t next = 0;
        const Next n = nextOf(a, &next);
        if (n == Next::backward)
            return WUD_WALK_BACKWARD;
        at = n == Next::forward ? next : 0;
    }
    return WUD_WALK_NOT_FOUND;
}

// Compares names exactly with strcmp, so the first match in chain order wins; *place is written
// only on a match, which comes back as WUD_WALK_FOUND.
int32_t WUD_FindKeyword(FILE *set, uint64_t fileSize, const char *name, TWudKeywordPlace *place) {
    if (name == nullptr || place == nullptr)
        return WUD_WALK_DAMAGED;
    return WUD_WalkKeywords(set, fileSize, [&](const char *n, const TWudKeywordPlace &p) {
        if (strcmp(n, name) != 0)
            return true;
        *place = p;
        return false;
    });
}

// Streams place.length bytes from place.data to out in kTextPiece chunks. It stops at the first
// NUL found in a searched piece and returns OK, or returns NO_NUL after copying every byte without
// finding one. With crlf set, a CR is written before each LF.
int32_t WUD_CopyKeywordText(FILE *set, const TWudKeywordPlace &place, FILE *out, int32_t crlf) {
    if (set == nullptr || out == nullptr)
        return WUD_TEXT_READ;
    std::vector<uint8_t> buf(kTextPiece);
    uint64_t at = place.data;
    size_t left = place.length;
    auto put = [&](const uint8_t *p, size_t n) {
        if (!crlf)
            return fwrite(p, 1, n, out) == n;
        for (size_t i = 0; i < n; ++i) {
            if (p[i] == '\n' && fputc('\r', out) == EOF)
                return false;
            if (fputc(p[i], out) == EOF)
                return false;
        }
        return true;
    };
    while (left > 0) {
        const size_t piece = std::min(left, kTextPiece);
        if (!readAt(set, at, buf.data(), piece))
            return WUD_TEXT_READ;
        // Only a piece that ends within kTail bytes of the end is searched for a NUL. With length
        // 70000, the first piece of 65535 leaves 4465 and is copied whole, while the second leaves
        // 0 and is searched; a NUL in an unsearched piece is written out like any other byte.
        if (left - piece < kTail) {
            const void *nul = memchr(buf.data(), 0, piece);
            if (nul != nullptr)
                return put(buf.data(), static_cast<const uint8_t *>(nul) - buf.data()) ? WUD_TEXT_OK : WUD_TEXT_WRITE;
        }
        if (!put(buf.data(), piece))
            return WUD_TEXT_WRITE;
        at += piece;
        left -= piece;
    }
    return WUD_TEXT_NO_NUL;
}

// Reads at most max bytes of the keyword's data and keeps the text before the first NUL, with no
// NUL required. A length of 100 with max 40 reads 40 bytes; a length of zero reads nothing and
// yields an empty text with true.
bool WUD_KeywordText(FILE *set, const TWudKeywordPlace &place, uint32_t max, std::string *text) {
    if (set == nullptr || text == nullptr)
        return false;
    std::string buf(std::min(place.length, max), '\0');
    if (!readAt(set, place.data, buf.data(), buf.size()))
        return false;
    buf.resize(strnlen(buf.data(), buf.size()));
    *text = std::move(buf);
    return true;
}

// The 4-byte size word sits directly after the keyword's data, and the block of that size follows
// it. The block opens with a signed 16-bit record count, followed by that many kShuntRecord-byte
// records. For example, a size of 242 holds a count of 2, since 2 + 2 * 120 = 242.
int32_t WUD_RefShuntBlock(FILE *set, uint64_t fileSize, const TWudKeywordPlace &place, std::vector<uint8_t> *block) {
    if (set == nullptr || block == nullptr)
        return WUD_SHUNT_DAMAGED;
    const uint64_t sizeAt = place.data + place.length;
    uint8_t word[4];
    if (sizeAt + 4 > fileSize || !readAt(set, sizeAt, word, 4))
        return WUD_SHUNT_DAMAGED;
    const uint32_t size = get32(word);
    // A size under 2 could not hold the count word, and the block must end within the file.
    if (size < 2 || sizeAt + 4 + size > fileSize)
        return WUD_SHUNT_DAMAGED;
    block->resize(size);
    if (!readAt(set, sizeAt + 4, block->data(), size))
        return WUD_SHUNT_DAMAGED;
    const int16_t n = static_cast<int16_t>(get16(block->data()));
    // The count is checked against the size in 64 bits, and a negative count is rejected.
    if (n < 0 || 2 + static_cast<uint64_t>(kShuntRecord) * static_cast<uint64_t>(n) > size)
        return WUD_SHUNT_DAMAGED;
    // With zero records the block is still filled, and NONE tells the caller it holds no records.
    return n == 0 ? WUD_SHUNT_NONE : WUD_SHUNT_OK;
}

namespace {

// Calls visit for each run/channel area in chain order until it returns false.
void walkChannels(FILE *set, uint64_t fileSize, const std::function<bool(const Area &)> &visit) {
    // Clamped for the same reason as in WUD_WalkKeywords: Area::read takes a signed length.
    const int64_t length = static_cast<int64_t>(std::min<uint64_t>(fileSize, INT64_MAX));
    Area head;
    uint32_t at = 0;
    if (!head.read(set, 0, length) || !head.u32(HDR_FIRST_CHAN, &at))
        return;
    // Any failed read, zero link or non-forward link ends the walk silently, so callers see only
    // the areas visited before it.
    while (at != 0 && at < fileSize) {
        Area a;
        if (!a.read(set, at, length) || !visit(a))
            return;
        uint32_t next = 0;
        if (nextOf(a, &next) != Next::forward)
            return;
        at = next;
    }
}

bool isMessageChannel(const Area &a) {
    uint16_t type = 0;
    // The type word is compared as a signed 16-bit value.
    return a.u16(SA_TYPE, &type) && static_cast<int16_t>(type) == kMessageChannel;
}

}  // namespace

uint32_t WUD_CountMessageChannels(FILE *set, uint64_t fileSize) {
    uint32_t count = 0;
    if (set != nullptr)
        walkChannels(set, fileSize, [&](const Area &a) {
            // Adds 1 for each area that passes isMessageChannel.
            count += isMessageChannel(a);
            return true;
        });
    return count;
}

// Builds one entry for each message channel in chain order. A failed check clears valid but still
// appends the entry, so callers must test valid. A message channel whose descriptor link reads as
// zero ends the walk, and the entries gathered so far are returned.
std::vector<TWudMsgChannel> WUD_MessageChannels(FILE *set, uint64_t fileSize, const char *firstTypeName,
                                                int32_t *keywordLinks) {
    std::vector<TWudMsgChannel> out;
    if (set == nullptr)
        return out;
    const int64_t length = static_cast<int64_t>(std::min<uint64_t>(fileSize, INT64_MAX));
    walkChannels(set, fileSize, [&](const Area &a) {
        if (!isMessageChannel(a))
            return true;
        uint32_t desc = 0, data = 0, keywords = 0;
        // The result is not checked: an unreadable link leaves desc at 0, which ends the walk
        // below.
        a.u32(CA_DESC, &desc);
        if (desc == 0)
            return false;
        TWudMsgChannel c{};
        c.valid = 1;
        // type defaults to 1 and becomes 0 only when the channel's MessageType keyword text equals
        // firstTypeName.
        c.type = 1;
        uint16_t run = 0;
        if (!fieldText(a, CA_NAME, 32, c.name, sizeof c.name) || !a.u16(CA_RUN, &run))
            c.valid = 0;
        c.run = run;
        Area d;
        uint16_t sampleType = 0;
        uint32_t periodBits = 0;
        if (desc >= fileSize || !d.read(set, desc, length) || !d.u16(DD_TYPE, &sampleType) ||
            !d.u32(DD_POINTS, &c.totalBytes) || !d.u32(DD_PERIOD, &periodBits) ||
            !fieldText(d, DD_LABEL, 32, c.label, sizeof c.label) || !d.u32(DD_FRAMES, &c.frames) ||
            !d.u32(DD_MESSAGES, &c.messages)) {
            c.valid = 0;
        } else {
            float period;
            memcpy(&period, &periodBits, sizeof period);
            // Message data must use a sample type of size 1.
            if (GetDataTypeSize(sampleType) != 1)
                c.valid = 0;
            // A period that is no time at all gives no clock for the messages.
            if (!(std::isfinite(period) && period > 0.0f)) {
                c.valid = 0;
            } else {
                // Rounds the reciprocal of the period; a period of 0.001 gives 1000 ticks per
                // second, and 0.0004 gives 2500.
                c.ticksPerSecond = floor(1.0 / static_cast<double>(period) + 0.5);
            }
        }
        // The keyword look-up goes through the voted walk, which allocates text for the caller to
        // free. Its err marks a damaged chain, and *keywordLinks is only ever set to 1 here, never
        // cleared.
        if (a.u32(CA_KEYWORDS, &keywords) && firstTypeName != nullptr) {
            uint32_t len = 0;
            uint8_t *text = nullptr;
            int32_t err = 0;
            if (WUD_ChanKeywordData(set, keywords, "MessageType", &len, &text, &err) && text != nullptr &&
                strcmp(reinterpret_cast<const char *>(text), firstTypeName) == 0)
                c.type = 0;
            free(text);
            if (err != 0 && keywordLinks != nullptr)
                *keywordLinks = 1;
        }
        Area r;
        uint32_t points = 0;
        // The data record's point count must equal the descriptor's byte total, and the data range
        // must lie within the file.
        if (!a.u32(CA_DATA, &data) || data >= fileSize || !r.read(set, data, length) || !r.u32(DR_POINTS, &points) ||
            !r.u32(DR_RDA, &c.dataOffset) || points != c.totalBytes ||
            static_cast<uint64_t>(c.dataOffset) + c.totalBytes > fileSize)
            c.valid = 0;
        out.push_back(c);
        return true;
    });
    return out;
}

namespace {

// A channel's bytes read forward in large pieces: a message block is a few bytes, and a
// seek and a read for each cost more than the text made of it.
class ForwardReader {
public:
    // Serves the byte range [from, to) in order through a window of kWindow bytes. A pointer
    // returned by take stays valid only until the next take, which may shift the window.
    ForwardReader(FILE *f, uint64_t from, uint64_t to) : f_(f), next_(from), end_(to) {}
    // The next n bytes (n at most kWindow), or null when the file does not hold them.
    const uint8_t *take(size_t n) {
        // When fewer than n unused bytes remain, they are moved to the front and the rest of the
        // window is refilled, never reading past end_.
        if (have_ - used_ < n) {
            std::memmove(buf_.data(), buf_.data() + used_, have_ - used_);
            have_ -= used_;
            used_ = 0;
            const uint64_t room = static_cast<uint64_t>(buf_.size() - have_);
            const size_t want = static_cast<size_t>(std::min(room, end_ - next_));
            if (want > 0) {
                if (!readAt(f_, next_, buf_.data() + have_, want))
                    return nullptr;
                next_ += want;
                have_ += want;
            }
            // Returns null when the range or the file ends before n bytes are available.
            if (have_ < n)
                return nullptr;
        }
        const uint8_t *p = buf_.data() + used_;
        used_ += n;
        return p;
    }
    // The window is 1 MiB (1048576 bytes); a request larger than this could never be met, so take
    // would return null.
    static constexpr size_t kWindow = 1u << 20;

private:
    FILE *f_;
    uint64_t next_, end_;
    std::vector<uint8_t> buf_ = std::vector<uint8_t>(kWindow);
    size_t have_ = 0, used_ = 0;
};

} // namespace

// Writes a "# name (label)" line for each channel, then one "RX seconds:" line per message, with
// each block's body bytes as space-separated hex pairs. It returns READ when channel data is out
// of range or a block chain breaks, after first writing the text made so far, and WRITE on any
// output failure.
int32_t WUD_SaveMessageChannels(FILE *set, uint64_t fileSize, const TWudMsgChannel *channels, size_t count,
                                FILE *out) {
    if (set == nullptr || out == nullptr || (count > 0 && channels == nullptr))
        return WUD_SAVE_WRITE;
    // The text is made in memory and written in large pieces.
    std::string text;
    // Text is flushed once it reaches 256 KiB (262144 bytes).
    constexpr size_t kFlushAt = 256u << 10;
    const auto flush = [&]() {
        const bool written = fwrite(text.data(), 1, text.size(), out) == text.size();
        text.clear();
        return written;
    };
    static const char hex[] = "0123456789ABCDEF";
    for (size_t k = 0; k < count; ++k) {
        const TWudMsgChannel &c = channels[k];
        if (static_cast<uint64_t>(c.dataOffset) + c.totalBytes > fileSize)
            return flush() ? WUD_SAVE_READ : WUD_SAVE_WRITE;
        if (k > 0)
            text += "\n\n";
        char line[96];
        // %.31s reads at most 31 bytes of each field, so the line stays within its 96 bytes.
        snprintf(line, sizeof line, "# %.31s (%.31s)", c.name, c.label);
        text += line;
        ForwardReader in(set, c.dataOffset, static_cast<uint64_t>(c.dataOffset) + c.totalBytes);
        uint64_t left = c.totalBytes;
        bool starts = true;
        while (left > 0) {
            // A remainder shorter than a block head counts as a broken chain.
            const uint8_t *head = left < kBlockHead ? nullptr : in.take(kBlockHead);
            if (head == nullptr)
                return flush() ? WUD_SAVE_READ : WUD_SAVE_WRITE;
            const uint16_t word = get16(head);
            // The low 15 bits give the block length including its head; the top bit marks a block
            // whose next block continues the same message. A word of 0x8012 gives a length of 18,
            // a body of 8 bytes, and no new RX line for the next block.
            const uint32_t blockLen = word & 0x7fffu;
            // A block shorter than its own head, or reaching past the channel's bytes, is
            // not a block: what follows cannot be found.
            if (blockLen < kBlockHead || blockLen > left)
                return flush() ? WUD_SAVE_READ : WUD_SAVE_WRITE;
            if (starts) {
                // The time is the word at head+6 plus the word at head+2 times 65536 ticks. Words
                // of 1 and 500 at 1000 ticks per second give (65536 + 500) / 1000 = 66.036
                // seconds.
                const double ticks = static_cast<double>(get32(head + 6)) + static_cast<double>(get32(head + 2)) * 65536.0;
                snprintf(line, sizeof line, "\nRX %.7f:", ticks / c.ticksPerSecond);
                text += line;
            }
            starts = (word & 0x8000u) == 0;
            const size_t bytes = blockLen - kBlockHead;
            // A block of exactly kBlockHead bytes has no body; head only stands in as a non-null
            // pointer and no bytes are read from it.
            const uint8_t *body = bytes > 0 ? in.take(bytes) : head;
            if (body == nullptr)
                return flush() ? WUD_SAVE_READ : WUD_SAVE_WRITE;
            const size_t at = text.size();
            // Each body byte takes three characters: a space and two hex digits.
            text.resize(at + 3 * bytes);
            char *o = text.data() + at;
            for (size_t i = 0; i < bytes; ++i) {
                *o++ = ' ';
                *o++ = hex[body[i] >> 4];
                *o++ = hex[body[i] & 15];
            }
            left -= blockLen;
            if (text.size() >= kFlushAt && !flush())
                return WUD_SAVE_WRITE;
        }
    }
    // A final newline is added only when at least one channel was written.
    if (count > 0)
        text += '\n';
    if (!flush())
        return WUD_SAVE_WRITE;
    return fflush(out) == 0 && !ferror(out) ? WUD_SAVE_OK : WUD_SAVE_WRITE;
}

// Inserts a comma before each group of three digits counted from the right: 1234567 has 7 digits
// and gets commas before positions 1 and 4, giving "1,234,567", while 0 gives "0".
std::string WUD_CommaBytes(uint64_t v) {
    const std::string digits = std::to_string(v);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}
