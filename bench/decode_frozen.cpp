// The decoding path as it stood before its speed work, kept only as the yardstick the
// decode benchmark measures against in the same run. Not linked into the server.
#include "decode_frozen.h"
#include "vbus/filter.h"
#include "vesk/e_ring.h"
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace decode_frozen {
namespace {
// Time stamps wrap; order is the sign of the difference.
bool after(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }
// Strictly earlier in wrap-around order: before(0xFFFFFFFB, 5) is true because the difference is
// -10 as int32. Both this and after only order stamps less than 2^31 ticks apart.
bool before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

// Bit i of a set is bit i % 32 of 32-bit little-endian word i / 32: byte i / 8, bit i % 8.
// Scans need not be word aligned, so the sets are worked on byte by byte.
void bit_set(unsigned char *set, int i) { set[i / 8] = static_cast<unsigned char>(set[i / 8] | 1u << (i % 8)); }
// fq_put_value uses this to clear a channel's bit in a scan's stale set once a fresh value lands
// there.
void bit_clear(unsigned char *set, int i) { set[i / 8] = static_cast<unsigned char>(set[i / 8] & ~(1u << (i % 8))); }
// This is a range check on the enum, so any format numbered from E_FMT_UMSBX to E_FMT_FMSBX counts
// as reversed, and the order of that enum matters.
bool fmt_reversed(int f) { return f >= E_FMT_UMSBX && f <= E_FMT_FMSBX; }
bool fmt_little(int f)
{
    // The three MSBX formats count as little-endian here. f_extract reverses the whole packet for
    // them before assembling the field in little-endian order.
    return f == E_FMT_ULSB || f == E_FMT_SLSB || f == E_FMT_FLSB || f == E_FMT_UMSBX || f == E_FMT_SMSBX ||
           f == E_FMT_FMSBX;
}
bool fmt_signed(int f) { return f == E_FMT_SMSB || f == E_FMT_SLSB || f == E_FMT_SMSBX || f == E_FMT_SLSBX; }
// Float formats reuse the 32 field bits as they are, with no multiplier or offset.
bool fmt_float(int f) { return f == E_FMT_FLSB || f == E_FMT_FMSB; }
// 8 bits of the packet starting at bit p (bit 0 = most significant bit of byte 0); bits
// outside the packet read as 0.
unsigned bits8_at(const unsigned char *pkt, int64_t len, int64_t p)
{
    // This is floor division, so negative bit positions land on the byte before the packet. For p
    // = -3, idx = -((3 + 7) / 8) = -1. For p = 13, idx = 1.
    int64_t idx = p >= 0 ? p / 8 : -((-p + 7) / 8);
    // sh is always 0..7: p = -3 gives -3 - (-8) = 5, and p = 13 gives 13 - 8 = 5.
    int sh = static_cast<int>(p - idx * 8);
    // Either byte of the pair may lie outside the packet and then reads as 0, so fields near
    // either end need no special case.
    unsigned hi = idx >= 0 && idx < len ? pkt[idx] : 0;
    unsigned lo = idx + 1 >= 0 && idx + 1 < len ? pkt[idx + 1] : 0;
    // The 16 joined bits are shifted right by 8 - sh, so the low 8 bits are bits sh..sh+7 counted
    // from the top of hi. With sh = 0 this is hi itself; with sh = 5 it is the last three bits of
    // hi followed by the first five of lo.
    return ((hi << 8 | lo) >> (8 - sh)) & 0xFF;
}

// Reverses in place; n of 0 or 1 leaves p as it is.
void reverse_bytes(unsigned char *p, int n)
{
    for (int i = 0, j = n - 1; i < j; i++, j--) {
        unsigned char t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}

// A float as four output bytes, in host order or reversed (the network order outputs).
int float_bytes(unsigned char *out, float v, bool reversed)
{
    // Copies the float's host representation byte for byte, with no conversion.
    memcpy(out, &v, 4);
    if (reversed)
        reverse_bytes(out, 4);
    return 4;
}

// Hashes the packet window masked byte by byte; decode compares the result with each slot's stored
// hash. For value {0x12, 0x34} and mask {0xFF, 0xFF}: h = 0x12 * 3 = 0x36, then (0x36 * 13) ^
// (0x34 * 3) = 0x2BE ^ 0x9C = 0x222.
uint32_t chain_hash(const unsigned char *value, const unsigned char *mask, int n)
{
    uint32_t h = 0;
    for (int i = 0; i < n; i++)
        h = h * 13u ^ (static_cast<uint32_t>(value[i] & mask[i]) * 3u);
    return h;
}
// Number of scans held, from the byte distance between the head and tail offsets, wrapped by
// buf_size. For head 96, tail 32, buf_size 128 and elem_size 16: -64 + 128 = 64 bytes, so 4 scans.
int fq_count(const e_DataQueue *q)
{
    if (!q || !q->out_q)
        return 0;
    const e_Ring *r = q->out_q;
    int bytes = r->tail - r->head;
    if (bytes < 0)
        bytes += r->buf_size;
    return bytes / r->elem_size;
}

// k counts from the oldest held scan, whose time is head_stamp, so scan k starts at head_stamp + k
// * scan_interval.
unsigned char *fq_scan(e_DataQueue *q, int k)
{
    if (!q || k < 0)
        return nullptr;
    return static_cast<unsigned char *>(ring_peek(q->out_q, k));
}
// Appends one scan whose time is head_stamp + k * scan_interval, k being the count before the
// push. Returns 0 when the ring is full or ring_put fails.
int fq_push_scan(e_DataQueue *q)
{
    if (!q || !q->out_q)
        return 0;
    e_Ring *r = q->out_q;
    int k = fq_count(q);
    unsigned char *scan = reinterpret_cast<unsigned char *>(r) + r->tail;
    if (k > 0) {
        // Room is checked before anything is written: a tail that would step onto head means full.
        // overflow is then set, and the decoders react to it by calling the owner's writer once.
        int next_tail = r->tail + r->elem_size;
        if (next_tail >= r->end_elem)
            next_tail = r->first_elem;
        if (next_tail == r->head) {
            r->overflow = 1;
            return 0;
        }
        // A new scan starts as a copy of the newest, so every channel's last value carries forward
        // until replaced or marked stale.
        const unsigned char *newest = static_cast<unsigned char *>(ring_peek(r, k - 1));
        memcpy(scan, newest, static_cast<size_t>(q->framesize));
    } else {
        // The very first scan has no predecessor: its value area is filled with 0xFF and the
        // template_size bytes after it are zeroed.
        memset(scan, 0xFF, static_cast<size_t>(q->scansize));
        memset(scan + q->scansize, 0, static_cast<size_t>(q->template_size));
    }
    // Stale bits are not inherited from the copied scan; each scan starts from template_bits.
    memcpy(scan + q->stale_off, q->template_bits, static_cast<size_t>(q->template_size));
    if (!ring_put(r, nullptr))
        return 0;
    uint32_t t = q->head_stamp + static_cast<uint32_t>(k) * q->scan_interval;
    // The filter walk is skipped until the new scan's time passes next_stale_check, the earliest
    // stale_after found by the last walk.
    if (!after(t, q->next_stale_check))
        return 1;
    e_DataSink *sink = q->sink;
    int n = sink && sink->filter_count < q->nchannels ? sink->filter_count : q->nchannels;
    if (n <= 0)
        return 1;
    uint32_t next = sink->filter[0].stale_after;
    for (int i = 0; i < n; i++) {
        e_Filter &f = sink->filter[i];
        // A filter whose stale_after is before this scan's time gets its invalid_val written into
        // its raw slot, when that fits inside the scan, and its stale bit set.
        if (before(f.stale_after, t)) {
            if (f.invalid_val && f.rawout_size > 0 && f.rawout_offset >= 0 &&
                static_cast<int64_t>(f.rawout_offset) + f.rawout_size <= q->scansize)
                memcpy(scan + f.rawout_offset, f.invalid_val, static_cast<size_t>(f.rawout_size));
            bit_set(scan + q->stale_off, i);
        }
        // Filters that are already stale also count here, so while any channel stays stale
        // next_stale_check stays behind t and the walk runs on every push.
        if (before(f.stale_after, next))
            next = f.stale_after;
    }
    q->next_stale_check = next;
    return 1;
}

// Pushes scans until the newest one's time is after the stamp. A queue without a scan
// interval never gets there and takes no data.
int extend(e_DataQueue *q, uint32_t stamp)
{
    // Returns 1 once a scan covering stamp is held. With head_stamp 1000, interval 10 and 3 scans
    // held, stamp 1025 needs nothing (t = 1030). Stamp 1030 pushes scan 3, after which t = 1040
    // ends the loop.
    if (!q || q->scan_interval == 0)
        return 0;
    for (;;) {
        int k = fq_count(q);
        uint32_t t = q->head_stamp + static_cast<uint32_t>(k) * q->scan_interval;
        if (after(t, stamp))
            return 1;
        if (!fq_push_scan(q))
            return 0;
    }
}

int fq_source_ready(e_DataQueue *q, e_SourceRef ref, uint32_t stamp)
{
    if (!extend(q, stamp))
        return 0;
    const e_SourceMask *m = nullptr;
    // The loop has no break, so when several masks carry the same ref, the last one is used.
    for (int i = 0; i < q->nmasks; i++)
        if (memcmp(&q->masks[i].ref, &ref, sizeof ref) == 0)
            m = &q->masks[i];
    if (!m)
        return 0;
    int held = fq_count(q);
    // Only scans that end strictly before stamp are touched. With head_stamp 1000, interval 10 and
    // stamp 1025, scans 0 and 1 (ending 1010 and 1020) are updated; scan 2 ends at 1030 and stops
    // the loop.
    for (int k = 0; k < held; k++) {
        uint32_t end = q->head_stamp + static_cast<uint32_t>(k + 1) * q->scan_interval;
        if (!before(end, stamp))
            break;
        unsigned char *nr = fq_scan(q, k) + q->notready_off;
        const auto *mb = reinterpret_cast<const unsigned char *>(m->bits);
        // ANDing with the source's mask clears every not-ready bit that is 0 in the mask and keeps
        // the rest.
        for (int b = 0; b < q->bitsetsize; b++)
            nr[b] &= mb[b];
    }
    q->last_validate = stamp;
    return 1;
}

// Records one channel value at stamp and carries it into later held scans up to the channel's
// stale time. Returns 0 for a bad channel, a failed extend or a missing filter.
int fq_put_value(e_DataQueue *q, int channel, uint32_t stamp, int raw_offset, const void *bytes, int length)
{
    if (!q || channel < 0 || channel >= q->nchannels)
        return 0;
    if (!extend(q, stamp))
        return 0;
    e_Filter *f = q->sink && channel < q->sink->filter_count ? &q->sink->filter[channel] : nullptr;
    if (!f)
        return 0;
    // stale_after is refreshed even when the stamp is older than the queue head; such a value is
    // then dropped and 1 is returned.
    f->stale_after = stamp + f->stale_time;
    if (before(stamp, q->head_stamp))
        return 1;
    // When the bytes do not fit inside the scan, only the stale bits are cleared.
    bool fits = bytes && length > 0 && raw_offset >= 0 && static_cast<int64_t>(raw_offset) + length <= q->scansize;
    int held = fq_count(q);
    // Writing starts at the scan that contains stamp. With head 1000, interval 10, stale_time 25
    // and stamp 1013 (stale_after 1038), over 5 held scans, scans 1 to 3 (1010, 1020, 1030) are
    // written and 1040 stops the loop.
    for (int k = static_cast<int>((stamp - q->head_stamp) / q->scan_interval); k < held; k++) {
        uint32_t t = q->head_stamp + static_cast<uint32_t>(k) * q->scan_interval;
        if (after(t, f->stale_after))
            break;
        unsigned char *scan = fq_scan(q, k);
        if (fits)
            memcpy(scan + raw_offset, bytes, static_cast<size_t>(length));
        bit_clear(scan + q->stale_off, channel);
    }
    return 1;
}

// Counts the leading scans whose not-ready bitset is all zero and stops at the first scan with any
// bit set.
int fq_ready_count(e_DataQueue *q)
{
    int held = fq_count(q);
    int k = 0;
    for (; k < held; k++) {
        const unsigned char *nr = fq_scan(q, k) + q->notready_off;
        bool ready = true;
        for (int b = 0; b < q->bitsetsize; b++)
            if (nr[b])
                ready = false;
        if (!ready)
            break;
    }
    // The newest held scan is never counted: with 4 held and all ready the result is 3, with the
    // first 2 ready it is 2, and with none held it is 0.
    return k == held && k > 0 ? k - 1 : k;
}

// Drops the oldest scan whether it is ready or not. Advancing head_stamp by one interval keeps the
// time of each remaining scan k at head_stamp + k * scan_interval.
void fq_pop_scan(e_DataQueue *q)
{
    if (!q || fq_count(q) == 0)
        return;
    q->scans_out++;
    q->head_stamp += q->scan_interval;
    e_Ring *r = q->out_q;
    r->head += r->elem_size;
    if (r->head >= r->end_elem)
        r->head = r->first_elem;
}
// Reads a bit_len-bit field at bit_pos (bit 0 is the top bit of byte 0) and writes its scaled
// float and raw output bytes. For reversed formats the packet is reversed in place and restored
// before the only successful return.
int f_extract(e_Server *, e_Filter *f, unsigned char *packet, int length, void *raw_out,
                              float *float_out)
{
    if (!f || !packet || length <= 0 || f->bit_pos < 0 || f->bit_len < 0)
        return 0;
    const int64_t pos = f->bit_pos, blen = f->bit_len;
    // Index of the byte that holds the field's last bit, which must lie in the packet. pos 12 with
    // len 10 gives (21) / 8 = 2, so length must be at least 3.
    const int64_t last = (pos + blen - 1) / 8;
    if (last >= length)
        return 0;
    const int fm = f->dataformat;
    if (fmt_reversed(fm))
        reverse_bytes(packet, length);

    const int64_t n = (blen + 7) / 8;
    uint64_t raw = 0;
    // Only fields of up to 32 bits are assembled; longer ones leave raw at 0. Groups are read
    // backwards from the field's end. For a 16-bit big-endian field, the last byte goes to shift
    // 0. For a little-endian one, (15 & ~7) - 0 = 8 puts the last byte on top.
    if (blen <= 32) {
        for (int64_t k = 0; k < n; k++) {
            uint64_t g = bits8_at(packet, length, pos + blen - 8 - 8 * k);
            int64_t at = fmt_little(fm) ? ((blen - 1) & ~int64_t(7)) - 8 * k : 8 * k;
            if (at >= 0 && at < 64)
                raw |= g << at;
        }
        // Drops the bits that the first, partial group took from before the field: blen 12 keeps
        // raw & 0xFFF.
        if (blen < 64)
            raw &= (uint64_t(1) << blen) - 1;
    }
    uint32_t field = static_cast<uint32_t>(raw);
    // Sign-extends fields narrower than 32 bits: blen 12 with field 0x800 becomes 0xFFFFF800,
    // which is -2048.
    if (fmt_signed(fm) && blen > 0 && blen < 32 && (field >> (blen - 1)) & 1)
        field |= ~((uint32_t(1) << blen) - 1);
    float value;
    if (fmt_float(fm))
        memcpy(&value, &field, 4);
    else if (fmt_signed(fm))
        value = static_cast<float>(static_cast<int32_t>(field)) * f->multiplier + f->offset;
    else
        value = static_cast<float>(field) * f->multiplier + f->offset;
    if (float_out)
        *float_out = value;

    if (raw_out) {
        auto *out = static_cast<unsigned char *>(raw_out);
        const int room = f->rawout_size;
        unsigned char tmp[4];
        int tn = 0;
        // output_format chooses the raw shape. Unknown formats write nothing, and no format ever
        // writes more than rawout_size bytes.
        switch (f->output_format) {
        case 0: {
            // Case 0 copies the field's own bytes, aligned so that the field ends on a byte edge.
            // top[blen % 8] keeps the low blen % 8 bits of the first byte, or all 8 when that is
            // 0. For blen 12 at pos 4: start 0, first byte & 0x0f, then bits 8..15.
            int64_t start = pos + blen - 8 * n;
            static const unsigned char top[8] = {0xff, 0x01, 0x03, 0x07, 0x0f, 0x1f, 0x3f, 0x7f};
            for (int64_t i = 0; i < n && i < room; i++) {
                unsigned b = bits8_at(packet, length, start + 8 * i);
                if (i == 0)
                    b &= top[blen % 8];
                out[i] = static_cast<unsigned char>(b);
            }
            break;
        }
        case E_OUT_F:
        case E_OUT_NF:
            tn = float_bytes(tmp, value, f->output_format == E_OUT_NF);
            break;
        case E_OUT_U1:
        case E_OUT_S1:
            tmp[0] = static_cast<unsigned char>(field & 0xFF);
            tn = 1;
            break;
        // The 2- and 4-byte plain formats keep host byte order through memcpy; the NU formats
        // below are spelled out most significant byte first.
        case E_OUT_U2:
        case E_OUT_S2: {
            uint16_t v = static_cast<uint16_t>(field);
            memcpy(tmp, &v, 2);
            tn = 2;
            break;
        }
        case E_OUT_U4:
        case E_OUT_S4:
            memcpy(tmp, &field, 4);
            tn = 4;
            break;
        case E_OUT_NU2:
            tmp[0] = static_cast<unsigned char>(field >> 8);
            tmp[1] = static_cast<unsigned char>(field);
            tn = 2;
            break;
        case E_OUT_NU4:
            tmp[0] = static_cast<unsigned char>(field >> 24);
            tmp[1] = static_cast<unsigned char>(field >> 16);
            tmp[2] = static_cast<unsigned char>(field >> 8);
            tmp[3] = static_cast<unsigned char>(field);
            tn = 4;
            break;
        default:
            break;
        }
        // Copies the lesser of tn and rawout_size.
        if (tn > 0)
            memcpy(out, tmp, static_cast<size_t>(tn < room ? tn : room));
    }
    if (fmt_reversed(fm))
        reverse_bytes(packet, length);
    return 1;
}
// Compares the packet bytes at filter_offset, masked, with value as it stands, so value bits
// outside the mask must be 0 for any match. A window that runs past the packet never matches.
bool value_match(const e_Filter *q, const unsigned char *packet, int length)
{
    if (q->filter_offset < 0 || static_cast<int64_t>(q->filter_offset) + q->filter_len > length)
        return false;
    const unsigned char *p = packet + q->filter_offset;
    for (int i = 0; i < q->filter_len; i++)
        if ((p[i] & q->mask[i]) != q->value[i])
            return false;
    return true;
}

// decode calls these local copies in place of the server's e_sv_value_decoder and
// e_sv_updater_decoder whenever a filter holds those pointers.
int value_decoder(e_Server *sv, int src_id, e_SourceRef *, int owner_id, e_Filter *f, unsigned char *packet, int length);
int updater_decoder(e_Server *sv, int src_id, e_SourceRef *src_ref, int owner_id, e_Filter *, unsigned char *, int);

} // namespace

// Runs every matching filter of the source for one packet. For each chain, the first filter gives
// the interface mask and the hashed window; the chain's table is then probed linearly until an
// empty slot. At each slot with an equal hash, its linked filters run in order while they match.
void decode(e_Server *sv, int src_id, unsigned char *packet, int length)
{
    e_Client *src = e_sv_client(sv, src_id);
    if (!src || length < 0 || (!packet && length > 0))
        return;
    // A null packet with zero length gets this one-byte buffer, so the offsets and pointers below
    // stay valid.
    static unsigned char empty[1];
    if (!packet)
        packet = empty;
    // Chains are rebuilt before any decode that would otherwise walk references to filters
    // that moved or went away.
    if (sv->filters_changed)
        e_sv_rebuild_filter_chains(sv);
    src->packets_decoded++;
    // Any decoder that bumps e_sv_filter_generation makes decode return, so the chain nodes and
    // filters held here are never used after a change.
    const unsigned long gen = e_sv_filter_generation;
    for (e_ChainNode *node = src->chains; node; node = node->next) {
        e_Filter *P = e_sv_filter_by_ref(sv, node->first);
        if (!P) {
            fprintf(stderr,
                    "PID %d, decode[%d:%d]: client_id = %d, len = %d, chain = 0x%x, f = 0x0000!!!!!, MAJOR BADNESS!!!\n",
                    static_cast<int>(getpid()), src->src_id, src->src_iface, src_id, length,
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(node)));
            return;
        }
        if ((P->source.interface & P->interface_mask) != (src->src_iface & P->interface_mask))
            continue;
        // filter_offset equal to length is allowed: n becomes 0 and the hash is 0.
        if (!node->table || P->filter_offset < 0 || P->filter_offset > length)
            continue;
        // A short packet hashes only the bytes it has: filter_len 4 at offset 6 in an 8-byte
        // packet hashes 2 bytes.
        int n = P->filter_len < length - P->filter_offset ? P->filter_len : length - P->filter_offset;
        uint32_t h = chain_hash(packet + P->filter_offset, P->mask, n);
        unsigned size = node->hash_mask + 1;
        unsigned slot = h & node->hash_mask;
        // At most size slots are probed, wrapping through the mask; a slot whose ref has a
        // negative client_id ends the search.
        for (unsigned probe = 0; probe < size; probe++, slot = (slot + 1) & node->hash_mask) {
            e_HashSlot hs = node->table[slot];
            if (hs.ref.client_id < 0)
                break;
            if (hs.hash != static_cast<int>(h))
                continue;
            bool head_matched = false;
            e_FilterRef ref = hs.ref;
            // The guard caps the next_filter walk at 65536 filters per slot.
            for (int guard = 0; guard < 65536; guard++) {
                e_Filter *Q = e_sv_filter_by_ref(sv, ref);
                // A filter that does not match ends this slot's run. If the slot's first filter
                // did not match, probing goes on to later slots.
                if (!Q || !value_match(Q, packet, length))
                    break;
                head_matched = true;
                e_FilterRef next = Q->next_filter;
                int owner = ref.client_id;
                e_SourceRef sref = {static_cast<uint16_t>(src_id), src->src_iface};
                if (Q->decoder == ::e_sv_value_decoder)
                    value_decoder(sv, src_id, &sref, owner, Q, packet, length);
                else if (Q->decoder == ::e_sv_updater_decoder)
                    updater_decoder(sv, src_id, &sref, owner, Q, packet, length);
                else if (Q->decoder)
                    Q->decoder(sv, src_id, &sref, owner, Q, packet, length);
                // A decoder that changed filters or chains ends this packet: what we hold
                // may be gone.
                if (e_sv_filter_generation != gen || !e_sv_client(sv, src_id))
                    return;
                // The filter is looked up again by ref after the decoder ran. When it is active,
                // expects a reply, and its partner is pending, the request is closed and the
                // source's queue pumped. The time is the source's time_stamp minus the owner's
                // tick_base, or minus 0 when the owner is gone.
                Q = e_sv_filter_by_ref(sv, ref);
                if (Q && Q->active && Q->request_length > 0) {
                    e_Filter *r = e_sv_filter_by_ref(sv, Q->partner);
                    if (r && r->pending) {
                        e_sv_request_done(sv, src_id);
                        e_Client *oc = e_sv_client(sv, owner);
                        src = e_sv_client(sv, src_id);
                        if (src)
                            e_sv_requests_pump(sv, src_id,
                                               static_cast<uint32_t>(src->time_stamp) - static_cast<uint32_t>(oc ? oc->tick_base : 0));
                    }
                    if (e_sv_filter_generation != gen || !e_sv_client(sv, src_id))
                        return;
                }
                // src is reread because the calls above go through the server and may have changed
                // it.
                src = e_sv_client(sv, src_id);
                ref = next;
                if (ref.client_id < 0)
                    break;
            }
            // The first slot whose head filter matched ends this chain; the remaining chains still
            // run.
            if (head_matched)
                break;
        }
    }
}

namespace {

e_Client *owner_of(e_Server *sv, int owner_id) { return e_sv_client(sv, owner_id); }

// Sends the filter's response to the source, then extracts the field into the owner's raw record,
// or into an 8-byte local when the record has no room. It then queues the value at channel
// filter_idx. Always returns 1.
int value_decoder(e_Server *sv, int src_id, e_SourceRef *, int owner_id, e_Filter *f,
                                  unsigned char *packet, int length)
{
    e_Client *src = e_sv_client(sv, src_id);
    e_Client *o = owner_of(sv, owner_id);
    if (!src || !o || !f)
        return 1;
    // The stamp is relative to the owner, with uint32 wrap: time_stamp 5000 and tick_base 4000
    // give t = 1000.
    uint32_t t = static_cast<uint32_t>(src->time_stamp) - static_cast<uint32_t>(o->tick_base);
    if (f->response && f->response_length > 0 && src->request_sender)
        src->request_sender(sv, src_id, reinterpret_cast<const char *>(f->response), f->response_length);
    // The owner is looked up again after the request was sent.
    o = owner_of(sv, owner_id);
    if (!o)
        return 1;
    e_DataSink *sink = o->sink;
    // The field goes into the raw record only where the record really has room for it.
    unsigned char local[8];
    unsigned char *raw = nullptr;
    bool in_record = sink && sink->raw_data && f->rawout_offset >= 0 && f->rawout_size >= 0 &&
                     static_cast<int64_t>(f->rawout_offset) + f->rawout_size <= sink->raw_data_size;
    if (in_record)
        raw = sink->raw_data + f->rawout_offset;
    else if (f->rawout_size <= static_cast<int>(sizeof local))
        raw = local;
    float value;
    if (!f_extract(sv, f, packet, length, raw, &value))
        return 1;
    e_DataQueue *q = o->queue;
    if (!q || !raw)
        return 1;
    int channel = f->self.filter_idx;
    if (fq_put_value(q, channel, t, f->rawout_offset, raw, f->rawout_size))
        return 1;
    // A failed put with overflow set gets one call to the owner's writer and then a single retry.
    // A writer error marks the owner for deletion.
    if (o->writer && q->out_q->overflow) {
        q->out_q->overflow = 0;
        if (o->writer(sv, owner_id) < 0)
            e_sv_mark_deleting(sv, owner_id, 4);
        o = owner_of(sv, owner_id);
        // The writer may have removed the owner or changed its queue, so the retry runs only when
        // both are as before.
        if (!o || o->queue != q)
            return 1;
        fq_put_value(q, channel, t, f->rawout_offset, raw, f->rawout_size);
    }
    if (q->out_q->overflow)
        e_sv_logf(sv, "Output queue overflow (channel %s), input=%s, timestamp=%lu, output queue range [%lu, %lu)\n",
                  f->description ? f->description : "", src->connector ? src->connector : "", static_cast<unsigned long>(t),
                  static_cast<unsigned long>(q->head_stamp),
                  static_cast<unsigned long>(q->head_stamp + static_cast<uint32_t>(fq_count(q)) * q->scan_interval));
    return 1;
}
// Marks the source ready up to its owner-relative stamp in the owner's queue. It retries once
// through the writer on overflow and flags the owner when a ready scan exists, then pumps the
// source's requests with its plain time_stamp.
int updater_decoder(e_Server *sv, int src_id, e_SourceRef *src_ref, int owner_id, e_Filter *,
                                    unsigned char *, int)
{
    e_Client *s = e_sv_client(sv, src_id);
    e_Client *o = e_sv_client(sv, owner_id);
    if (!s || !o)
        return 1;
    if (e_DataQueue *q = o->queue) {
        uint32_t t = static_cast<uint32_t>(s->time_stamp) - static_cast<uint32_t>(o->tick_base);
        e_SourceRef ref = src_ref ? *src_ref : e_SourceRef{static_cast<uint16_t>(src_id), s->src_iface};
        // The writer retry runs only when marking failed with overflow set. A missing mask also
        // fails but leaves overflow clear.
        if (!fq_source_ready(q, ref, t) && q->out_q->overflow && o->writer) {
            q->out_q->overflow = 0;
            if (o->writer(sv, owner_id) < 0)
                e_sv_mark_deleting(sv, owner_id, 4);
            o = e_sv_client(sv, owner_id);
            if (!o || o->queue != q)
                return 1;
            fq_source_ready(q, ref, t);
        }
        if (q->out_q->overflow)
            e_sv_logf(sv, "Output queue overflow (in UPDATER), input=%s, timestamp=%lu, output queue range [%lu, %lu)\n",
                      s->connector ? s->connector : "", static_cast<unsigned long>(t),
                      static_cast<unsigned long>(q->head_stamp),
                      static_cast<unsigned long>(q->head_stamp + q->scan_interval * static_cast<uint32_t>(fq_count(q))));
        // Ready scans exist for the writer to take, so the owner's select flags get 4.
        if (o->writer && fq_ready_count(q) > 0)
            e_sv_select_flags(sv, owner_id, 4);
    }
    // s is reread since the writer may have run.
    s = e_sv_client(sv, src_id);
    if (s && s->requests)
        e_sv_requests_pump(sv, src_id, static_cast<uint32_t>(s->time_stamp));
    return 1;
}

} // namespace

int ready_count(e_DataQueue *q) { return fq_ready_count(q); }
void pop_scan(e_DataQueue *q) { fq_pop_scan(q); }

} // namespace decode_frozen
