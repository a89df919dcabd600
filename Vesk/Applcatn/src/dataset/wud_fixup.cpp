// The PC card pointer fix-up of a Wud data set and the upload by re-zero segments.
//
// The walks read the data set through a bounded view (the RAM image, an image in memory
// or the card's component file 0): every field is read only after its offset was checked
// against the view's size, and every chain must move forward, so a damaged data set ends
// a walk instead of reading outside it or looping.
#include "applcatn/wud_fixup.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "applcatn/pcmcia.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/wud.h"
#include "applcatn/wud_view.h"
#include "vesk/e_crash.h"
#include "vesk/e_file.h"
#include "vesk/e_report.h"
#include "vesk/root.h"

namespace {

using View = WudView;

bool single_type(uint16_t t) { return (t >= 101 && t <= 106) || t == 150; }
bool interleaved_type(uint16_t t) { return t == 201 || t == 203; }
bool card_type(uint16_t t) { return single_type(t) || interleaved_type(t); }
// Fields from 76 on of a burst history data area lie behind its 16-byte burst block.
uint32_t shift_of(uint16_t t) { return t == WUD_TYPE_BRSHIS_PCM ? 16u : 0u; }

enum : uint32_t { kDataOffset = 76, kSamples = 60 };
// A single-channel card data area is 100 bytes (burst history: 116 plus its block), shorter
// than an interleaved one: only the fields the fix-up touches must lie inside the image,
// or the data set's last area would read as a mismatch.
enum : uint32_t { kSingleAreaEnd = kDataOffset + 12 };

// Check numbers of the two forms, by what failed.
enum What {
    kPtr0, kSampleType, kPtr1, kPtr5, kSeqVote, kIl100, kIl112, kIl124, kIl148, kIl136, kSeqOrder, kFileOrder,
    kNextVote, kSeq2Vote, kSeq2Order, kChainNext
};
int check_number(What w, bool card)
{
    static const int ram[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 13};
    static const int crd[] = {3, 4, 1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 200};
    return card ? crd[w] : ram[w];
}

struct Fixup {
    View &v;
    bool card;
    uint32_t files;
    uint32_t *sizes;
    uint32_t *prefix;
    int mismatch = 0;
    int check = 0;
    uint64_t p = 0;
    uint32_t chains = 0;
    uint32_t file_index = 0;     // component files used so far
    // The bytes each component file holds on the card (null: not checked). The counts of
    // the data set grow only after a record was handed to the card, but a power failure
    // can lose what the card had not written yet while the battery keeps the counts: no
    // count is trusted beyond the file, or every later file would be consolidated at the
    // wrong place.
    const uint64_t *held = nullptr;
    bool cut = false;            // a file held less than the counts said
    // The runs of such files, each once, in the order of the walk: every one goes down as
    // abnormal, not only the latest.
    std::vector<uint16_t> cut_runs{};
    std::vector<bool> run_cut = std::vector<bool>(65536);
    uint16_t run = 0;            // the run of the channel being walked
    // The walk of the card form: every count cut back on the card is cut in the RAM image
    // too, where it still holds the area.
    bool mirror = false;
    // Only finds what the walk would do: nothing is written.
    bool dry = false;

    void fail(What w)
    {
        check = check_number(w, card);
        mismatch = 1;
    }
    bool add_size(uint32_t fi, uint64_t bytes)
    {
        if (fi >= files) {
            mismatch = 1;
            return false;
        }
        if (bytes && held && held[fi] == WUD_CARD_FILE_MISSING)
            note_cut();
        const uint64_t s = static_cast<uint64_t>(sizes[fi]) + bytes;
        if (s > UINT32_MAX) {
            mismatch = 1;
            return false;
        }
        sizes[fi] = static_cast<uint32_t>(s);
        return true;
    }
    bool advance(uint64_t bytes)
    {
        p += bytes;
        if (p > UINT32_MAX) {
            mismatch = 1;
            return false;
        }
        return true;
    }
    // The next area of a chain after area at: 0 at its end; false with the walk ended.
    bool next_of(uint64_t at, uint32_t *next)
    {
        if (!v.vote(at + WUD_AH_NEXT, WUD_AH_COPY, next)) {
            fail(kNextVote);
            return false;
        }
        if (*next != 0 && *next <= at) {
            mismatch = 1;  // a chain must move forward
            return false;
        }
        return true;
    }
    // The bytes file fi holds (UINT64_MAX: not known). A missing file has no length to
    // cut back to: the counts stay, and the run only goes down as abnormal (add_size).
    uint64_t held_by(uint32_t fi) const
    {
        if (!held || fi >= files || held[fi] == WUD_CARD_FILE_MISSING)
            return UINT64_MAX;
        return held[fi];
    }
    // The bytes file fi holds beyond those the walk gave it so far.
    uint64_t room_in(uint32_t fi) const
    {
        const uint64_t h = held_by(fi);
        if (h == UINT64_MAX)
            return UINT64_MAX;
        return h > sizes[fi] ? h - sizes[fi] : 0;
    }
    // The walk's own fields (the consolidated offsets, an area length): what every fix-up
    // writes again from the counts, so their order does not matter.
    bool put(uint64_t off, uint32_t value) { return dry || v.put32(off, value); }
    bool put3(uint64_t off, uint32_t value) { return dry || v.put3(off, 4, value); }
    bool put_cut(uint64_t area, uint32_t at, uint32_t value)
    {
        if (dry)
            return true;
        if (!v.put32(area + at, value))
            return false;
        if (!mirror)
            return true;
        // At once, not at the end of the walk: the order of the cut's writes (cut_samples)
        // holds for what the next copy writes over the card from the RAM image.
        const uint64_t end = wud_image_size();
        uint8_t *base = wud_base();
        uint8_t *a = area <= UINT32_MAX ? wud_area_at(static_cast<uint32_t>(area)) : nullptr;
        if (a && base && static_cast<uint64_t>(a - base) + at + 4 <= end) {
            rec_put_u32(a + at, value);
            e_store_order();
        }
        return true;
    }
    void note_cut()
    {
        cut = true;
        if (!run_cut[run]) {
            run_cut[run] = true;
            cut_runs.push_back(run);
        }
    }
    // An area's sample count cut to kept, its chain having before samples in the areas
    // ahead of it. The channel header's point count goes first, and only down, to what the
    // chain holds after the cut: a power failure between the two leaves a header that
    // counts no more than the areas hold (as one between a record's two counts does) and an
    // area still longer than its file, which the next check cuts again to the same values.
    // The other order would leave the area cut and the header counting samples no area
    // holds, with nothing left for the check to find.
    bool cut_samples(uint64_t area, uint64_t hdr, uint64_t before, uint32_t kept)
    {
        const uint32_t points_at = static_cast<uint32_t>(WUD_AREA_HDR) + CDH_AXIS1 + AXIS_POINTS;
        uint32_t points = 0;
        if (!v.u32(hdr + points_at, &points)) {
            mismatch = 1;
            return false;
        }
        const uint64_t most = before + kept;
        if (points > most) {
            if (!put_cut(hdr, points_at, static_cast<uint32_t>(most)) || !card_written()) {
                mismatch = 1;
                return false;
            }
            e_store_order();
            if (!dry)
                e_crash_point("wud.cut.points");
        }
        if (!put_cut(area, kSamples, kept)) {
            mismatch = 1;
            return false;
        }
        note_cut();
        return true;
    }
    // On the card form, what was written is on the card before anything after it.
    bool card_written() { return dry || v.fd < 0 || fdatasync(v.fd) == 0; }

    // The sequence number of a card data area, which must be expected.
    bool sequence(uint64_t area, uint16_t type, uint32_t expected, What vote_fail, What order_fail)
    {
        uint32_t seq = 0;
        if (!v.vote(area + WUD_PCM_SEQUENCE + shift_of(type), 4, &seq)) {
            fail(vote_fail);
            return false;
        }
        if (seq != expected) {
            fail(order_fail);
            return false;
        }
        return true;
    }

    bool single(uint16_t type, uint64_t hdr, uint64_t first, uint64_t second, uint32_t ss)
    {
        if (!sequence(first, type, chains + 1, kSeqVote, kSeqOrder))
            return false;
        const uint32_t fi = file_index++;
        if (fi >= files) {
            mismatch = 1;
            return false;
        }
        const uint32_t shift = shift_of(type);
        uint32_t total = 0, area_len = 0;
        if (type == WUD_TYPE_BRSHIS_PCM && (!v.u32(hdr + WUD_AREA_HDR + CDH_MAX, &total) ||
                                            !v.u32(hdr + WUD_AREA_HDR + CDH_AREA_LENGTH, &area_len))) {
            mismatch = 1;
            return false;
        }
        if (type == WUD_TYPE_BRSHIS_PCM && total && total > room_in(fi)) {
            // The bursts run on across the areas: the total is what the file holds.
            total = static_cast<uint32_t>(room_in(fi));
            if (!put_cut(hdr, static_cast<uint32_t>(WUD_AREA_HDR) + CDH_MAX, total)) {
                mismatch = 1;
                return false;
            }
            note_cut();
        }
        // Histogram images are written whole at the finish: a file short of one holds no
        // count to cut back to, and the run only goes down as abnormal.
        const bool image = type >= WUD_TYPE_RANFLW_PCM && type <= WUD_TYPE_TIMLEV_PCM;
        uint64_t left = total;
        uint64_t last_bytes = 0;
        uint64_t counted = 0;  // the samples of the chain's areas walked so far
        for (uint64_t d = first; d;) {
            uint32_t samples = 0;
            if (!v.in(d, kSingleAreaEnd + shift) || !v.u32(d + kSamples, &samples)) {
                mismatch = 1;
                return false;
            }
            uint64_t bytes = static_cast<uint64_t>(samples) * ss;
            if (!image && !(type == WUD_TYPE_BRSHIS_PCM && total) && bytes > room_in(fi)) {
                const uint32_t kept = static_cast<uint32_t>(room_in(fi) / ss);
                if (!cut_samples(d, hdr, counted, kept))
                    return false;
                samples = kept;
                bytes = static_cast<uint64_t>(kept) * ss;
            }
            counted += samples;
            if (type == WUD_TYPE_BRSHIS_PCM && total) {
                const uint64_t room = area_len > 116 ? area_len - 116u : 0;
                bytes = left < room ? left : room;
                left -= bytes;
            }
            if (type == WUD_TYPE_PVMATR_PCM)
                bytes += 8;
            if (image) {
                bytes += 4;
                prefix[fi] = 1;
                if (bytes > room_in(fi))
                    note_cut();
            }
            if (!put3(d + kDataOffset + shift, static_cast<uint32_t>(p)) || !add_size(fi, bytes) ||
                !advance(bytes))
                return false;
            last_bytes = bytes;
            uint32_t next = 0;
            if (!next_of(d, &next))
                return false;
            d = next;
        }
        ++chains;
        if (type == WUD_TYPE_RANFLW_PCM && second) {
            if (!sequence(second, type, chains + 1, kSeq2Vote, kSeq2Order))
                return false;
            uint32_t words = 0;
            if (!v.in(second, kSingleAreaEnd) || !v.u32(second + 64, &words)) {
                mismatch = 1;
                return false;
            }
            const uint32_t fi2 = file_index++;
            const uint64_t bytes = 4ull * words + 4;
            if (fi2 >= files) {
                mismatch = 1;
                return false;
            }
            if (bytes > room_in(fi2))
                note_cut();
            prefix[fi2] = 1;
            if (!put3(second + kDataOffset, static_cast<uint32_t>(p)) || !add_size(fi2, bytes) ||
                !advance(bytes))
                return false;
            ++chains;
        }
        if (type != WUD_TYPE_BRSHIS_PCM && !(type >= WUD_TYPE_RANFLW_PCM && type <= WUD_TYPE_TIMLEV_PCM) &&
            (last_bytes + 100 > UINT32_MAX || !put(hdr + WUD_AREA_HDR + CDH_AREA_LENGTH,
                                                   static_cast<uint32_t>(last_bytes + 100)))) {
            mismatch = 1;
            return false;
        }
        return true;
    }

    // Interleaved channels: those of one component file share one position.
    uint32_t group_count = 0;   // channels of the open file (0: none open)
    uint32_t group_seen = 0;
    uint64_t group_total = 0;

    bool interleaved(uint16_t type, uint64_t hdr, uint64_t first, uint32_t ss)
    {
        if (!sequence(first, type, chains + 1, kSeqVote, kSeqOrder))
            return false;
        uint32_t block = 0, f112 = 0, f124 = 0, count = 0, fileno = 0;
        if (!v.vote(first + WUD_PCM_BLOCK_BYTES, 4, &block)) return fail(kIl100), false;
        if (!v.vote(first + WUD_PCM_BLOCK_OFFSET, 4, &f112)) return fail(kIl112), false;
        if (!v.vote(first + WUD_PCM_RECORD_LENGTH, 4, &f124)) return fail(kIl124), false;
        if (!v.vote(first + WUD_PCM_INPUTS, 4, &count)) return fail(kIl148), false;
        if (!v.vote(first + WUD_PCM_FILE_NUMBER, 4, &fileno)) return fail(kIl136), false;
        if (group_count == 0) {
            if (fileno != file_index + 1 || count == 0) {
                fail(kFileOrder);
                return false;
            }
            ++file_index;
            group_count = count;
            group_seen = 0;
            group_total = 0;
        } else if (fileno != file_index) {
            fail(kFileOrder);
            return false;
        }
        const uint32_t fi = file_index - 1;
        // A record holds one block of every channel of the file, and only the file's last
        // record can be short: the channel has as many samples as whole records the file
        // holds give it.
        uint64_t most = UINT64_MAX;
        if (held_by(fi) != UINT64_MAX && f124 && block >= ss)
            most = held_by(fi) / f124 * (block / ss);
        uint64_t samples = 0;
        for (uint64_t d = first; d;) {
            uint32_t n = 0;
            if (!v.in(d, WUD_PCM_AREA_LENGTH) || !v.u32(d + kSamples, &n) ||
                !put3(d + kDataOffset, static_cast<uint32_t>(p))) {
                mismatch = 1;
                return false;
            }
            if (samples + n > most) {
                const uint32_t kept = static_cast<uint32_t>(most - samples);
                if (!cut_samples(d, hdr, samples, kept))
                    return false;
                n = kept;
            }
            samples += n;
            uint32_t next = 0;
            if (!next_of(d, &next))
                return false;
            d = next;
        }
        uint64_t bytes = samples * ss;
        if (block)
            bytes = (bytes + block - 1) / block * block;
        if (bytes > room_in(fi))
            note_cut();  // records of no known length: nothing to cut back to
        if (!add_size(fi, bytes))
            return false;
        group_total += bytes;
        ++chains;
        if (++group_seen >= group_count) {
            group_count = 0;
            return advance(group_total);
        }
        return true;
    }

    void walk()
    {
        uint32_t ca = 0;
        if (!v.vote(WUD_HDR_PTRS + 4 * WUD_HPTR_CHANNELS, WUD_HDR_PTR_COPY, &ca)) {
            fail(kChainNext);
            return;
        }
        while (ca) {
            uint16_t type = 0;
            if (!v.in(ca, WUD_CA_SIZE) || !v.u16(ca + WUD_AH_TYPE, &type)) {
                mismatch = 1;
                return;
            }
            if (card_type(type)) {
                if (!v.u16(ca + WUD_CA_RUN, &run)) {
                    mismatch = 1;
                    return;
                }
                uint32_t hdr = 0, first = 0, second = 0;
                if (!v.vote(ca + WUD_CA_PTRS + 4 * WUD_CPTR_HEADER, WUD_CA_PTR_COPY, &hdr))
                    return fail(kPtr0);
                if (!v.vote(ca + WUD_CA_PTRS + 4 * WUD_CPTR_FIRST_DATA, WUD_CA_PTR_COPY, &first))
                    return fail(kPtr1);
                if (type == WUD_TYPE_RANFLW_PCM &&
                    !v.vote(ca + WUD_CA_PTRS + 4 * WUD_CPTR_DATA2, WUD_CA_PTR_COPY, &second))
                    return fail(kPtr5);
                if (!hdr || !first || (type == WUD_TYPE_RANFLW_PCM && !second)) {
                    // A channel whose set-up a power failure cut short holds no data yet and
                    // ends the walk where it is the last; with channels behind it, their
                    // files would be placed without its own: the set and the card disagree.
                    uint32_t next = 0;
                    if (!v.vote(ca + WUD_AH_NEXT, WUD_AH_COPY, &next) || next != 0)
                        mismatch = 1;
                    return;
                }
                uint16_t code = 0;
                if (!v.in(hdr, static_cast<uint64_t>(WUD_AREA_HDR) + CDH_AREA_LENGTH + 4) || !v.u16(hdr + WUD_AREA_HDR + CDH_TYPE, &code)) {
                    mismatch = 1;
                    return;
                }
                const uint32_t ss = wud_sample_size(code, 0);
                if (!ss)
                    return fail(kSampleType);
                if (single_type(type)) {
                    if (group_count) {
                        // A file of interleaved channels that ends early.
                        group_count = 0;
                        if (!advance(group_total))
                            return;
                    }
                    if (!single(type, hdr, first, second, ss))
                        return;
                } else if (!interleaved(type, hdr, first, ss)) {
                    return;
                }
            }
            uint32_t next = 0;
            if (!v.vote(ca + WUD_AH_NEXT, WUD_AH_COPY, &next))
                return fail(kChainNext);
            if (next != 0 && next <= ca) {
                mismatch = 1;
                return;
            }
            ca = next;
        }
    }
};

int run_fixup(View &v, uint64_t start, bool card, uint32_t files, uint32_t *sizes, uint32_t *prefix, int *mismatch,
              const uint64_t *held = nullptr, int *cut = nullptr, std::vector<uint16_t> *cut_runs = nullptr, bool mirror = false,
              bool dry = false)
{
    if (cut)
        *cut = 0;
    if (cut_runs)
        cut_runs->clear();
    if (files && (!sizes || !prefix)) {
        e_report(__LINE__, WUD_SOURCE, ERR_BadRequest);
        if (mismatch)
            *mismatch = 1;
        return 0;
    }
    for (uint32_t i = 0; i < files; ++i)
        sizes[i] = prefix[i] = 0;
    Fixup f{v, card, files, sizes, prefix};
    f.p = start;
    f.held = held;
    f.mirror = mirror;
    f.dry = dry;
    if (!v.kelto())
        f.mismatch = 1;
    else
        f.walk();
    if (v.io_error)
        f.mismatch = 1;
    if (f.check && !dry)
        sys_logf(0, card ? "ERR_Wud_remote_updatePCMPtrs = %d" : "ERR_Wud_updatePCMPtrs = %d", f.check);
    if (mismatch)
        *mismatch = f.mismatch;
    if (cut)
        *cut = f.cut ? 1 : 0;
    if (cut_runs)
        *cut_runs = std::move(f.cut_runs);
    return f.check;
}

uint32_t displacement_of_image()
{
    uint8_t *sa = wud_state_area();
    return sa ? wud_vote3(sa + WUD_SA_DISPLACEMENT, 1, nullptr) : 0;
}

// ---- re-zero segments ----

constexpr char kRezero[] = "DF_XdcrRezero_";
constexpr size_t kRezeroLen = sizeof kRezero - 1;

// The name of a keyword area at off ("" when it cannot be read), at most 63 characters.
std::string keyword_name(View &v, uint64_t off)
{
    uint32_t field = 0;
    if (!v.u32(off + WUD_KW_NAME_FIELD, &field))
        return {};
    char name[64] = {};
    const size_t n = field < sizeof name - 1 ? field : sizeof name - 1;
    if (!v.read(off + WUD_KW_NAME, name, n))
        return {};
    name[n] = '\0';
    return name;
}

struct Keyword {
    uint32_t offset;
    uint16_t number;
};

// The re-zero keywords of the global chain in order; false on a failed vote or a chain
// that does not move forward.
bool rezero_keywords(View &v, std::vector<Keyword> *out, uint32_t *last_global)
{
    uint32_t off = 0;
    if (!v.vote(WUD_HDR_PTRS + 4 * WUD_HPTR_GLOBALS, WUD_HDR_PTR_COPY, &off))
        return false;
    if (last_global)
        *last_global = 0;
    while (off) {
        if (!v.in(off, WUD_KW_NAME))
            return false;
        const std::string name = keyword_name(v, off);
        if (name.compare(0, kRezeroLen, kRezero) == 0) {
            unsigned short n = 0;
            if (sscanf(name.c_str() + kRezeroLen, "%hu", &n) != 1)
                n = 0;
            out->push_back({off, n});
        }
        if (last_global)
            *last_global = off;
        uint32_t next = 0;
        if (!v.vote(off + WUD_AH_NEXT, WUD_AH_COPY, &next) || (next && next <= off))
            return false;
        off = next;
    }
    return true;
}

// One walk of the fix-up on either form; limits as held below, or null.
int fixup_pass(bool remote, uint32_t files, const uint64_t *limits, uint32_t *sizes, uint32_t *prefix, int *mismatch,
               int *cut, std::vector<uint16_t> *cut_runs, bool dry = false)
{
    if (!remote) {
        uint8_t *base = wud_base();
        if (!base || displacement_of_image() != 0) {
            // Without a data set, or with one trimmed to the card, the RAM image is not the
            // whole data set.
            if (mismatch)
                *mismatch = 1;
            return 0;
        }
        View v;
        v.mem = base;
        v.size = wud_image_size();
        return run_fixup(v, v.size, false, files, sizes, prefix, mismatch, limits, cut, cut_runs, false, dry);
    }
    const int fd = wud_card_open_existing(0, dry ? 0 : 1);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size > UINT32_MAX) {
        if (fd >= 0)
            close(fd);
        if (mismatch)
            *mismatch = 1;
        return 0;
    }
    View v;
    v.fd = fd;
    v.size = static_cast<uint64_t>(st.st_size);
    // Component file 0 is the displacement and the data set long: its size.
    // The card copy is cut in the RAM image too where it still holds the areas (a trim may
    // have left them on the card alone): the next copy writes the image over the card.
    const int check = run_fixup(v, v.size, true, files, sizes, prefix, mismatch, limits, cut, cut_runs, limits != nullptr,
                                dry);
    if (close(fd) != 0 && mismatch)
        *mismatch = 1;
    return check;
}

// The fix-up trusting no count beyond what each component file holds (dry: found, not
// written).
int held_passes(bool remote, uint32_t files, const uint64_t *held, uint32_t *sizes, uint32_t *prefix, int *mismatch,
                int *cut, std::vector<uint16_t> *cut_runs, bool dry)
{
    if (cut)
        *cut = 0;
    if (cut_runs)
        cut_runs->clear();
    int bad = 0;
    int check = fixup_pass(remote, files, nullptr, sizes, prefix, &bad, nullptr, nullptr, dry);
    if (mismatch)
        *mismatch = bad;
    if (check || bad || !held || files == 0)
        return check;
    // Only a file shorter than the counts of all its channels limits them: a longer one
    // holds records the counts had not taken in yet. A missing file counted for anything
    // is a loss too, but limits nothing.
    std::vector<uint64_t> limits(files, UINT64_MAX);
    bool short_file = false;
    for (uint32_t i = 0; i < files; ++i)
        if (held[i] == WUD_CARD_FILE_MISSING ? sizes[i] > 0 : held[i] < sizes[i]) {
            limits[i] = held[i];
            short_file = true;
        }
    if (!short_file)
        return 0;
    check = fixup_pass(remote, files, limits.data(), sizes, prefix, &bad, cut, cut_runs, dry);
    if (mismatch)
        *mismatch = bad;
    return check;
}

}  // namespace

extern "C" {

int wud_update_card_pointers_in_image(uint8_t *image, uint32_t size, uint32_t start_position, int card_form,
                                      uint32_t files, uint32_t *sizes, uint32_t *prefix, int *mismatch)
{
    View v;
    v.mem = image;
    v.size = image ? size : 0;
    return run_fixup(v, start_position, card_form != 0, files, sizes, prefix, mismatch);
}

int wud_update_card_pointers(uint32_t files, uint32_t *sizes, uint32_t *prefix, int *mismatch)
{
    return fixup_pass(false, files, nullptr, sizes, prefix, mismatch, nullptr, nullptr);
}

int wud_update_card_pointers_remote(uint32_t files, uint32_t *sizes, uint32_t *prefix, int *mismatch)
{
    return fixup_pass(true, files, nullptr, sizes, prefix, mismatch, nullptr, nullptr);
}

void wud_card_file_sizes(uint32_t files, uint64_t *held)
{
    if (!held)
        return;
    const bool ours = pcm_check_magic(0) != 0;
    bool missing = false;
    for (uint32_t i = 0; i < files; ++i) {
        held[i] = UINT64_MAX;
        char path[4096];
        struct stat st {};
        if (wud_card_path(i + 1, path, sizeof path) < 0)
            continue;
        // A link placed on the card is no component file: its size tells nothing.
        if (lstat(path, &st) == 0) {
            if (S_ISREG(st.st_mode))
                held[i] = static_cast<uint64_t>(st.st_size);
        } else if (errno == ENOENT) {
            held[i] = WUD_CARD_FILE_MISSING;
            missing = true;
        }
    }
    // A file that is not there is no file of 0 bytes: a length of 0 would cut every count
    // of its channels for good. It is a loss only when the look was made on this test's
    // card all along, through a directory that reads; a card taken out or changed half way,
    // or a directory that does not read, says nothing of the files.
    if (!missing)
        return;
    char path[4096];
    bool sure = ours && wud_card_path(1, path, sizeof path) >= 0;
    if (sure) {
        char *slash = strrchr(path, '/');
        if (slash)
            *slash = '\0';
        const int dir = open(slash ? path : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        sure = dir >= 0;
        if (dir >= 0)
            close(dir);
    }
    sure = sure && pcm_check_magic(0);
    for (uint32_t i = 0; !sure && i < files; ++i)
        if (held[i] == WUD_CARD_FILE_MISSING)
            held[i] = UINT64_MAX;
}

int wud_update_card_pointers_held(int remote, uint32_t files, const uint64_t *held, uint32_t *sizes,
                                  uint32_t *prefix, int *mismatch, int *cut, uint16_t *cut_run)
{
    std::vector<uint16_t> runs;
    const int check = held_passes(remote != 0, files, held, sizes, prefix, mismatch, cut, &runs, false);
    if (cut_run)
        *cut_run = runs.empty() ? 0 : *std::max_element(runs.begin(), runs.end());
    return check;
}

uint32_t wud_data_offset_of(uint8_t *channel)
{
    if (!channel)
        return 0;
    const uint16_t type = rec_get_u16(channel + WUD_AH_TYPE);
    if (!card_type(type))
        return 0;
    uint16_t failed = 0;
    const uint32_t first = WUD_verify_ChanPtrs(channel, WUD_CPTR_FIRST_DATA, 1, &failed);
    uint8_t *d = failed ? nullptr : wud_area_at(first);
    if (!d)
        return 0;
    const uint32_t at = kDataOffset + shift_of(type);
    const uint8_t *base = wud_base();
    if (!base || static_cast<uint64_t>(d - base) + at + 12 > wud_image_size())
        return 0;
    return wud_vote3(d + at, 1, nullptr);
}

void wud_rezero_index_free(WudRezeroIndex *x)
{
    if (!x)
        return;
    free(x->numbers);
    free(x->lengths);
    free(x->first_files);
    free(x->file_counts);
    x->numbers = nullptr;
    x->lengths = x->first_files = x->file_counts = nullptr;
}

int wud_rezero_index(WudRezeroIndex *out)
{
    if (!out)
        return 0;
    memset(out, 0, sizeof *out);
    View v;
    if (!wud_view_of_set(&v, false)) {
        // No data set, or a trimmed one without this test's card copy: the caller refuses
        // the request; the device goes on.
        sys_log("wud_rezero_index: no whole data set to index", 0);
        return 0;
    }
    std::vector<Keyword> kws;
    if (!rezero_keywords(v, &kws, nullptr)) {
        out->bad = 1;
        return 1;
    }
    if (kws.size() > 0xFFFF)
        kws.resize(0xFFFF);
    const uint32_t k = static_cast<uint32_t>(kws.size());
    out->count = static_cast<uint16_t>(k);
    if (k == 0) {
        out->first_offset = static_cast<uint32_t>(v.size);
        return 1;
    }
    out->first_offset = kws[0].offset;
    out->numbers = static_cast<uint16_t *>(calloc(k, sizeof(uint16_t)));
    out->lengths = static_cast<uint32_t *>(calloc(k, sizeof(uint32_t)));
    out->first_files = static_cast<uint32_t *>(calloc(k, sizeof(uint32_t)));
    out->file_counts = static_cast<uint32_t *>(calloc(k, sizeof(uint32_t)));
    if (!out->numbers || !out->lengths || !out->first_files || !out->file_counts) {
        wud_rezero_index_free(out);
        e_report(__LINE__, WUD_SOURCE, ERR_Memory);
        return 0;
    }
    for (uint32_t i = 0; i < k; ++i) {
        out->numbers[i] = kws[i].number;
        const uint64_t end = i + 1 < k ? kws[i + 1].offset : v.size;
        out->lengths[i] = static_cast<uint32_t>(end - kws[i].offset);
    }
    // The component files of each segment, in chain order.
    uint32_t ca = 0;
    if (!v.vote(WUD_HDR_PTRS + 4 * WUD_HPTR_CHANNELS, WUD_HDR_PTR_COPY, &ca)) {
        out->bad = 1;
        return 1;
    }
    uint32_t running = 0;        // component files counted so far
    uint32_t open_file = 0;      // the interleaved file being counted
    while (ca) {
        uint16_t type = 0;
        if (!v.in(ca, WUD_CA_SIZE) || !v.u16(ca + WUD_AH_TYPE, &type)) {
            out->bad = 1;
            return 1;
        }
        if (card_type(type)) {
            if (ca < kws[0].offset) {
                // The run start writes its re-zero keyword before any channel: this data
                // set was not made by a run.
                sys_error_at(__LINE__, WUD_SOURCE);
                wud_rezero_index_free(out);
                return 0;
            }
            uint32_t seg = 0;
            while (seg + 1 < k && kws[seg + 1].offset < ca)
                ++seg;
            uint32_t added = 0, first_new = 0;
            if (single_type(type)) {
                open_file = 0;
                first_new = running + 1;
                added = type == WUD_TYPE_RANFLW_PCM ? 2 : 1;
            } else {
                uint32_t first = 0, fileno = 0;
                if (!v.vote(ca + WUD_CA_PTRS + 4 * WUD_CPTR_FIRST_DATA, WUD_CA_PTR_COPY, &first) ||
                    !v.in(first, WUD_PCM_AREA_LENGTH) || !v.vote(first + WUD_PCM_FILE_NUMBER, 4, &fileno)) {
                    out->bad = 1;
                    return 1;
                }
                if (fileno != open_file) {
                    if (fileno != running + 1)
                        out->bad = 1;
                    open_file = fileno;
                    first_new = running + 1;
                    added = 1;
                }
            }
            if (added) {
                if (out->first_files[seg] == 0)
                    out->first_files[seg] = first_new;
                out->file_counts[seg] += added;
                running += added;
            }
        }
        uint32_t next = 0;
        if (!v.vote(ca + WUD_AH_NEXT, WUD_AH_COPY, &next) || (next && next <= ca)) {
            out->bad = 1;
            return 1;
        }
        ca = next;
    }
    return 1;
}

}  // extern "C"

int wud_card_cut_due(int remote, uint32_t files, const uint64_t *held, std::vector<uint16_t> *runs)
{
    std::vector<uint32_t> sizes(files), prefix(files);
    int mismatch = 0, cut = 0;
    std::vector<uint16_t> cut_runs{};
    const int check =
        held_passes(remote != 0, files, held, sizes.data(), prefix.data(), &mismatch, &cut, &cut_runs, true);
    const bool due = cut && !check && !mismatch;
    if (runs)
        *runs = due ? std::move(cut_runs) : std::vector<uint16_t>{};
    return due ? 1 : 0;
}

namespace {

// Where an offset of the data set lies in the extraction file: the head stays, the range
// moves down by the bytes between them, anything else is gone (0).
struct Relocation {
    uint64_t head_end, range_start, range_end;
    uint32_t map(uint32_t o) const
    {
        if (o == 0)
            return 0;
        if (o < head_end)
            return o;
        if (o >= range_start && o < range_end)
            return static_cast<uint32_t>(o - (range_start - head_end));
        return 0;
    }
};

bool map3(View &v, uint64_t off, uint32_t stride, const Relocation &r)
{
    uint32_t o = 0;
    return v.vote(off, stride, &o) && v.put3(off, stride, r.map(o));
}

}  // namespace

extern "C" uint32_t wud_extract_rezero_range(int with_head, uint16_t first, uint16_t last, char *out_path,
                                             size_t path_size, uint32_t *status_out)
{
    uint32_t status_local = 0;
    uint32_t &status = status_out ? *status_out : status_local;
    status = 0;
    if (out_path && path_size)
        snprintf(out_path, path_size, "%s", WUD_EXTRACT_PATH);
    View v;
    if (!wud_view_of_set(&v, false)) {
        // No data set, or a trimmed one without this test's card copy: refused.
        status = 1;
        return 0;
    }
    if (!v.kelto()) {
        status = 1;
        return 0;
    }
    const bool whole = first == 0 && last == 0;
    if (!whole && (first == 0 || first > last)) {
        status = 2;
        return 0;
    }
    std::vector<Keyword> kws;
    if (!rezero_keywords(v, &kws, nullptr)) {
        status = 3;
        return 0;
    }
    const uint64_t first_kw = kws.empty() ? v.size : kws[0].offset;
    uint64_t start = first_kw, end = v.size;
    if (!whole) {
        size_t i = 0;
        while (i < kws.size() && kws[i].number != first)
            ++i;
        size_t j = i;
        while (j < kws.size() && kws[j].number != last)
            ++j;
        if (i == kws.size() || j == kws.size()) {
            status = 1;
            return 0;
        }
        start = kws[i].offset;
        end = j + 1 < kws.size() ? kws[j + 1].offset : v.size;
    }
    const uint64_t head_end = with_head ? first_kw : static_cast<uint64_t>(WUD_HDR_SIZE);
    if (start < head_end || first_kw < WUD_HDR_SIZE) {
        // A keyword inside the header: no data set made it.
        status = 1;
        return 0;
    }
    const Relocation r{head_end, start, end};

    // The first selected channel and where its data starts.
    uint32_t first_channel = 0, data_start = 0, seq_base = 0;
    {
        uint32_t ca = 0;
        if (!v.vote(WUD_HDR_PTRS + 4 * WUD_HPTR_CHANNELS, WUD_HDR_PTR_COPY, &ca)) {
            status = 7;
            return 0;
        }
        while (ca) {
            uint16_t run = 0, type = 0;
            if (!v.in(ca, WUD_CA_SIZE) || !v.u16(ca + WUD_CA_RUN, &run) || !v.u16(ca + WUD_AH_TYPE, &type)) {
                status = 7;
                return 0;
            }
            if (!first_channel && (whole || (run >= first && run <= last))) {
                if (ca < start || ca >= end) {
                    status = 6;
                    return 0;
                }
                first_channel = ca;
            }
            if (first_channel && card_type(type) && (!data_start || !seq_base)) {
                uint32_t d = 0, off = 0, seq = 0;
                if (!v.vote(ca + WUD_CA_PTRS + 4 * WUD_CPTR_FIRST_DATA, WUD_CA_PTR_COPY, &d)) {
                    status = 7;
                    return 0;
                }
                if (d && v.in(d, WUD_PCM_SINGLE_LENGTH + shift_of(type))) {
                    if (v.vote(d + kDataOffset + shift_of(type), 4, &off) && off && !data_start)
                        data_start = off;
                    if (v.vote(d + WUD_PCM_SEQUENCE + shift_of(type), 4, &seq) && seq && !seq_base)
                        seq_base = seq;
                }
            }
            uint32_t next = 0;
            if (!v.vote(ca + WUD_AH_NEXT, WUD_AH_COPY, &next) || (next && next <= ca)) {
                status = 7;
                return 0;
            }
            ca = next;
        }
    }

    // The new file in memory: head and range, relocated.
    std::vector<uint8_t> buf;
    try {
        buf.resize(head_end + (end - start));
    } catch (...) {
        status = 5;
        return 0;
    }
    if (!v.read(0, buf.data(), head_end) || !v.read(start, buf.data() + head_end, end - start)) {
        status = 5;
        return 0;
    }
    View out;
    out.mem = buf.data();
    out.size = buf.size();
    // The range follows the head in the new file, where the offsets its areas still hold
    // lie the bytes between them further on.
    const WudLayout before_relocation{static_cast<uint32_t>(head_end), static_cast<uint32_t>(start - head_end)};
    const uint32_t new_size = static_cast<uint32_t>(buf.size());
    const uint32_t data_shift = data_start > new_size ? data_start - new_size : 0;
    const uint32_t seq_shift = seq_base > 1 ? seq_base - 1 : 0;
    uint32_t last_head_global = 0;  // new offset of the head's last global area
    for (uint64_t pos = 0; pos < out.size;) {
        // The areas lie back to back, each taking its extent of the image (read before its
        // offset moves: the next area's still names where it followed in the data set).
        uint32_t len = 0, self = 0;
        uint16_t kind = 0, type = 0;
        if (!out.vote(pos + WUD_AH_LENGTH, WUD_AH_COPY, &len) || !out.vote(pos + WUD_AH_SELF, WUD_AH_COPY, &self) ||
            len < WUD_AREA_HDR || !out.in(pos, WUD_AREA_HDR)) {
            status = 3;
            return 0;
        }
        len = wud_area_image_extent(out.mem, out.size, before_relocation, pos, len);
        if (!out.in(pos, len) || !out.u16(pos + WUD_AH_KIND, &kind) || !out.u16(pos + WUD_AH_TYPE, &type)) {
            status = 3;
            return 0;
        }
        bool ok = map3(out, pos + WUD_AH_SELF, WUD_AH_COPY, r) && map3(out, pos + WUD_AH_NEXT, WUD_AH_COPY, r) &&
                  map3(out, pos + WUD_AH_PREV, WUD_AH_COPY, r);
        const int16_t k = static_cast<int16_t>(kind);
        if (ok && k == WUD_KIND_HEADER && pos == 0) {
            for (int i = 0; ok && i < 8; ++i)
                ok = map3(out, WUD_HDR_PTRS + 4 * i, WUD_HDR_PTR_COPY, r);
            ok = ok && out.put3(WUD_HDR_PTRS + 4 * WUD_HPTR_CHANNELS, WUD_HDR_PTR_COPY, r.map(first_channel));
        } else if (ok && k == WUD_KIND_CHANNEL && len >= WUD_CA_SIZE) {
            for (int i : {WUD_CPTR_HEADER, WUD_CPTR_FIRST_DATA, WUD_CPTR_KEYWORDS, WUD_CPTR_LAST_DATA, WUD_CPTR_DATA2})
                ok = ok && map3(out, pos + WUD_CA_PTRS + 4 * i, WUD_CA_PTR_COPY, r);
        } else if (ok && (k == WUD_KIND_DATA || k == WUD_KIND_DATA2) && card_type(type) &&
                   len >= WUD_PCM_SINGLE_LENGTH + shift_of(type) && pos >= head_end) {
            uint32_t off = 0, seq = 0;
            const uint64_t at = pos + kDataOffset + shift_of(type), sq = pos + WUD_PCM_SEQUENCE + shift_of(type);
            ok = out.vote(at, 4, &off) && out.vote(sq, 4, &seq);
            if (!ok)
                status = 7;
            ok = ok && out.put3(at, 4, off > data_shift ? off - data_shift : 0) &&
                 out.put3(sq, 4, seq > seq_shift ? seq - seq_shift : 0);
        } else if (ok && k == WUD_KIND_CHAN_HEADER &&
                   ((type >= 4 && type <= 6) || (type >= WUD_TYPE_RANFLW_PCM && type <= WUD_TYPE_TIMLEV_PCM))) {
            uint16_t axes = 0;
            ok = out.u16(pos + WUD_AREA_HDR + CDH_AXES, &axes);
            for (uint32_t a = 0; ok && a < axes; ++a) {
                const uint64_t rec = pos + WUD_AREA_HDR + CDH_AXIS1 + static_cast<uint64_t>(a) * AXIS_SIZE;
                if (rec + AXIS_SIZE > pos + len)
                    break;
                ok = map3(out, rec + AXIS_EDGES, 4, r);
            }
        } else if (ok && k == WUD_KIND_GLOBAL_KEYWORD && pos < head_end) {
            last_head_global = static_cast<uint32_t>(pos);
        }
        if (!ok) {
            if (!status)
                status = 3;
            return 0;
        }
        pos += len;
    }
    // The head's global chain goes on with the range's.
    const uint32_t range_globals = start < end ? r.map(static_cast<uint32_t>(start)) : 0;
    if (last_head_global) {
        if (!out.put3(last_head_global + WUD_AH_NEXT, WUD_AH_COPY, range_globals)) {
            status = 5;
            return 0;
        }
        if (range_globals && !out.put3(range_globals + WUD_AH_PREV, WUD_AH_COPY, last_head_global)) {
            status = 5;
            return 0;
        }
    } else if (!out.put3(WUD_HDR_PTRS + 4 * WUD_HPTR_GLOBALS, WUD_HDR_PTR_COPY, range_globals)) {
        status = 5;
        return 0;
    }

    // A leftover goes; the file is made new, never through a link placed in its stead.
    const std::string path = e_path(WUD_EXTRACT_PATH);
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        status = 4;
        return 0;
    }
    const bool written = e_write_full(fd, buf.data(), buf.size()) == buf.size();
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
        unlink(path.c_str());
        status = written ? 5 : 4;
        return 0;
    }
    return new_size;
}
