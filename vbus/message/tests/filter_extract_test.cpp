// Value extraction takes the field out of the packet however it likes; the value must be
// the one the groups of 8 bits give when they are placed one by one as the format says.
// Every format, every bit position and length up to 40, random packets.
#include "vbus/filter.h"
#include "vesk/testing/inproc_server.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// 8 bits starting at bit p (bit 0 = top bit of byte 0); bits outside the packet are 0.
unsigned bits8(const std::vector<unsigned char> &pkt, int64_t p)
{
    // For pkt {0xAB} and p = 4, the bits read are 1011 and then four bits past the end, giving
    // 0xB0.
    unsigned v = 0;
    for (int i = 0; i < 8; i++) {
        int64_t b = p + i;
        unsigned bit = 0;
        if (b >= 0 && b / 8 < static_cast<int64_t>(pkt.size()))
            bit = (pkt[static_cast<size_t>(b / 8)] >> (7 - b % 8)) & 1;
        v = v << 1 | bit;
    }
    return v;
}

// Formats whose groups are placed lowest first: the LSB ones and, since their packet is read
// reversed, the MSBX ones.
bool little(int f)
{
    return f == E_FMT_ULSB || f == E_FMT_SLSB || f == E_FMT_FLSB || f == E_FMT_UMSBX || f == E_FMT_SMSBX ||
           f == E_FMT_FMSBX;
}
// Any format whose value lies from E_FMT_UMSBX to E_FMT_FMSBX counts as reversed.
bool reversed(int f) { return f >= E_FMT_UMSBX && f <= E_FMT_FMSBX; }
bool is_signed(int f) { return f == E_FMT_SMSB || f == E_FMT_SLSB || f == E_FMT_SMSBX || f == E_FMT_SLSBX; }

// The field as the groups give it, before any scaling.
uint32_t expected_field(std::vector<unsigned char> pkt, int fmt, int pos, int len)
{
    // pkt is a copy, so reversing it leaves the caller's packet alone.
    if (reversed(fmt))
        std::reverse(pkt.begin(), pkt.end());
    const int n = (len + 7) / 8;
    uint64_t raw = 0;
    // Fields longer than 32 bits leave raw at 0.
    if (len <= 32) {
        for (int k = 0; k < n; k++) {
            // Group k is the k-th run of 8 bits counted back from the field's end. When len is not
            // a multiple of 8, the last group starts before pos, and the mask below clears those
            // bits. For pos 4 and len 12 over {0xAB, 0xCD}, group 0 is 0xCD and group 1 is 0xAB.
            uint64_t g = bits8(pkt, int64_t(pos) + len - 8 - 8 * k);
            // MSB formats place group 0 lowest, while little ones place it at ((len - 1) & ~7),
            // here 8. So UMSB gives 0xABCD and ULSB 0xCDAB, which mask to 0xBCD and 0xDAB.
            int at = little(fmt) ? ((len - 1) & ~7) - 8 * k : 8 * k;
            raw |= g << at;
        }
        // A zero length masks everything away, giving 0.
        raw &= (uint64_t(1) << len) - 1;
    }
    uint32_t field = static_cast<uint32_t>(raw);
    // Sign-extends from bit len - 1 for lengths 1 to 31; at 32 the field already fills the word.
    if (is_signed(fmt) && len > 0 && len < 32 && (field >> (len - 1)) & 1)
        field |= ~((uint32_t(1) << len) - 1);
    return field;
}

TEST(FilterExtract, EveryFormatPositionAndLengthGivesTheGroupsValue)
{
    const int formats[] = {E_FMT_RAW,   E_FMT_UMSB,  E_FMT_ULSB,  E_FMT_SMSB,  E_FMT_SLSB,
                           E_FMT_FLSB,  E_FMT_FMSB,  E_FMT_UMSBX, E_FMT_ULSBX, E_FMT_SMSBX,
                           E_FMT_SLSBX, E_FMT_FLSBX, E_FMT_FMSBX};
    // A fixed seed makes every run check the same packets.
    std::mt19937 rng(20261212);
    for (int round = 0; round < 4; round++) {
        // 9 bytes are 72 bits, and pos + len <= 72 keeps every field inside the packet.
        std::vector<unsigned char> pkt(9);
        for (auto &b : pkt)
            b = static_cast<unsigned char>(rng());
        for (int fmt : formats)
            for (int len = 0; len <= 40; len++)
                for (int pos = 0; pos + len <= 72; pos++) {
                    e_Filter f;
                    memset(&f, 0, sizeof f);
                    f.bit_pos = pos;
                    f.bit_len = len;
                    f.dataformat = fmt;
                    // 0.5 and -3 are exact in binary, so the expected float comes from the same
                    // operations and can be compared bit for bit.
                    f.multiplier = 0.5f;
                    f.offset = -3.0f;
                    f.output_format = E_OUT_U4;
                    f.rawout_size = 4;
                    std::vector<unsigned char> copy = pkt;
                    // out starts as a pattern, so a call that leaves it unwritten fails.
                    uint32_t out = 0xA5A5A5A5u;
                    float value = 0;
                    ASSERT_EQ(filter_extract(nullptr, &f, copy.data(), static_cast<int>(copy.size()), &out, &value), 1);
                    EXPECT_EQ(copy, pkt) << "packet left changed";
                    const uint32_t field = expected_field(pkt, fmt, pos, len);
                    EXPECT_EQ(out, field) << "format " << fmt << " pos " << pos << " len " << len;
                    float want;
                    // Only FLSB and FMSB give the field's bits as the float, unscaled; the
                    // reversed float formats are scaled here as unsigned.
                    if (fmt == E_FMT_FLSB || fmt == E_FMT_FMSB)
                        memcpy(&want, &field, 4);
                    else if (is_signed(fmt))
                        want = static_cast<float>(static_cast<int32_t>(field)) * 0.5f + -3.0f;
                    else
                        want = static_cast<float>(field) * 0.5f + -3.0f;
                    // memcmp compares bits, so NaN patterns from the float formats compare equal
                    // too.
                    EXPECT_EQ(memcmp(&value, &want, 4), 0) << "format " << fmt << " pos " << pos << " len " << len;
                    // Stops at the first failing case instead of reporting every later one.
                    if (HasFailure())
                        return;
                }
    }
}

// A field whose last bit lies past the packet is refused.
TEST(FilterExtract, AFieldPastThePacketIsRefused)
{
    // Bit 9 plus 8 bits ends at bit 16, which is in byte 2 of a 2-byte packet, so it is refused. 7
    // bits end at bit 15, the packet's last bit. A null output pointer is accepted.
    unsigned char pkt[2] = {1, 2};
    e_Filter f;
    memset(&f, 0, sizeof f);
    f.bit_pos = 9;
    f.bit_len = 8;
    f.dataformat = E_FMT_UMSB;
    float v;
    EXPECT_EQ(filter_extract(nullptr, &f, pkt, 2, nullptr, &v), 0);
    f.bit_len = 7;
    EXPECT_EQ(filter_extract(nullptr, &f, pkt, 2, nullptr, &v), 1);
}

// Every output format over random packets of every length a bus gives (short ones too, where
// a field's bytes cannot be loaded in one piece) and random fields, against the groups as the
// bits give them: the output bytes, the bytes left alone past them and the float.
struct Expected {
    // ok is the expected return value. out is the output buffer as it must look after the call,
    // with unwritten bytes left at 0x5A.
    int ok;
    std::vector<unsigned char> out;
    float value;
};

Expected expected_outputs(const std::vector<unsigned char> &pkt, int fmt, int pos, int len, int code, int room,
                          float mult, float off)
{
    Expected e{0, std::vector<unsigned char>(static_cast<size_t>(room), 0x5A), 0.0f};
    // Refused when the packet is empty or when the byte holding the field's last bit lies outside
    // it.
    if (pkt.empty() || (int64_t(pos) + len - 1) / 8 >= static_cast<int64_t>(pkt.size()))
        return e;
    e.ok = 1;
    const uint32_t field = expected_field(pkt, fmt, pos, len);
    if (fmt == E_FMT_FLSB || fmt == E_FMT_FMSB)
        memcpy(&e.value, &field, 4);
    else if (is_signed(fmt))
        e.value = static_cast<float>(static_cast<int32_t>(field)) * mult + off;
    else
        e.value = static_cast<float>(field) * mult + off;
    std::vector<unsigned char> tmp;
    auto bytes_of = [&](const void *p, int n) { tmp.assign(static_cast<const unsigned char *>(p), static_cast<const unsigned char *>(p) + n); };
    switch (code) {
    // Raw copy: the n bytes ending at the field's last bit, the first masked to the field's top
    // len % 8 bits (all of it when that is 0). For pos 4 and len 12 over {0xAB, 0xCD}, this gives
    // 0xAB & 0x0F, then 0xCD: {0x0B, 0xCD}. No byte order or sign applies.
    case 0: {
        std::vector<unsigned char> seen = pkt;
        if (reversed(fmt))
            std::reverse(seen.begin(), seen.end());
        const int n = (len + 7) / 8;
        static const unsigned char top[8] = {0xff, 0x01, 0x03, 0x07, 0x0f, 0x1f, 0x3f, 0x7f};
        for (int i = 0; i < n; i++)
            tmp.push_back(static_cast<unsigned char>(bits8(seen, int64_t(pos) + len - 8 * n + 8 * i) & (i ? 0xff : top[len % 8])));
        break;
    }
    // F and NF write the float value's bytes, NF in reverse order. The U and S codes write the
    // field in host order, cut to their width; NU2 and NU4 write it high byte first.
    case E_OUT_F:
        bytes_of(&e.value, 4);
        break;
    case E_OUT_NF:
        bytes_of(&e.value, 4);
        std::reverse(tmp.begin(), tmp.end());
        break;
    case E_OUT_U1:
    case E_OUT_S1:
        tmp = {static_cast<unsigned char>(field)};
        break;
    case E_OUT_U2:
    case E_OUT_S2: {
        uint16_t v = static_cast<uint16_t>(field);
        bytes_of(&v, 2);
        break;
    }
    case E_OUT_U4:
    case E_OUT_S4:
        bytes_of(&field, 4);
        break;
    case E_OUT_NU2:
        tmp = {static_cast<unsigned char>(field >> 8), static_cast<unsigned char>(field)};
        break;
    case E_OUT_NU4:
        tmp = {static_cast<unsigned char>(field >> 24), static_cast<unsigned char>(field >> 16),
               static_cast<unsigned char>(field >> 8), static_cast<unsigned char>(field)};
        break;
    default: // other sample types write nothing
        break;
    }
    // Only room bytes are kept; anything the format gives beyond that is cut.
    for (size_t i = 0; i < tmp.size() && i < e.out.size(); i++)
        e.out[i] = tmp[i];
    return e;
}

TEST(FilterExtract, RandomFieldsOfShortAndLongPacketsInEveryOutputFormat)
{
    const int formats[] = {E_FMT_RAW,   E_FMT_UMSB,  E_FMT_ULSB,  E_FMT_SMSB,  E_FMT_SLSB,
                           E_FMT_FLSB,  E_FMT_FMSB,  E_FMT_UMSBX, E_FMT_ULSBX, E_FMT_SMSBX,
                           E_FMT_SLSBX, E_FMT_FLSBX, E_FMT_FMSBX};
    const int outputs[] = {0,        E_OUT_F,  E_OUT_U1, E_OUT_U2,  E_OUT_U4,  E_OUT_S1, E_OUT_S2,
                           E_OUT_S4, E_OUT_NF, E_OUT_NU2, E_OUT_NU4, 4880,     4896};
    std::mt19937 rng(19);
    for (int round = 0; round < 200000; round++) {
        // Packets run from 0 to 16 bytes, so some are empty.
        std::vector<unsigned char> pkt(rng() % 17);
        for (auto &b : pkt)
            b = static_cast<unsigned char>(rng());
        const int fmt = formats[rng() % std::size(formats)];
        const int code = outputs[rng() % std::size(outputs)];
        const int len = static_cast<int>(rng() % 41);
        // pos runs up to 8 bits past the last byte, so many fields are refused.
        const int pos = static_cast<int>(rng() % (8 * pkt.size() + 9));
        // mult steps by 1/64 within ±15.625, and off steps by 1/16 within ±62.5.
        const float mult = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 64.0f;
        const float off = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 16.0f;
        e_Filter f;
        memset(&f, 0, sizeof f);
        f.bit_pos = pos;
        f.bit_len = len;
        f.dataformat = fmt;
        f.multiplier = mult;
        f.offset = off;
        f.output_format = code;
        // For a nonzero code, its low byte is taken as a bit count and rounded up to bytes; for
        // the raw copy, the field's own length sets the size.
        f.rawout_size = code ? ((code & 0xFF) + 7) / 8 : (len + 7) / 8;
        const Expected want = expected_outputs(pkt, fmt, pos, len, code, f.rawout_size, mult, off);
        std::vector<unsigned char> copy = pkt;
        std::vector<unsigned char> out(static_cast<size_t>(f.rawout_size), 0x5A);
        float value = 0;
        const int ok = filter_extract(nullptr, &f, copy.data(), static_cast<int>(copy.size()), out.data(), &value);
        ASSERT_EQ(ok, want.ok) << "format " << fmt << " pos " << pos << " len " << len << " packet " << pkt.size();
        ASSERT_EQ(copy, pkt) << "packet left changed";
        // A refused call is checked only for its return and for leaving the packet unchanged.
        if (!ok)
            continue;
        ASSERT_EQ(out, want.out) << "format " << fmt << " output " << code << " pos " << pos << " len " << len
                                 << " packet " << pkt.size();
        ASSERT_EQ(memcmp(&value, &want.value, 4), 0) << "format " << fmt << " pos " << pos << " len " << len;
    }
}

// Decoding walks the chains through pointers that the chain build fills in: a consumer
// that goes away, or a decoder that changes filters, must never leave decoding with a
// pointer to a filter that is gone.
int g_decoded;
int count_decoder(e_Server *, int, e_SourceRef *, int, e_Filter *, unsigned char *, int)
{
    g_decoded++;
    return 1;
}
int appending_decoder(e_Server *sv, int, e_SourceRef *, int owner, e_Filter *, unsigned char *, int)
{
    g_decoded++;
    // Grows (and so moves) the owner's filter array while its group is being walked.
    if (e_Filter *f = e_sv_append_filter(sv, owner, nullptr, "connector", "SRC", "mask", "FF", "value", "07",
                                         nullptr, nullptr))
        f->decoder = count_decoder;
    return 1;
}

TEST(FilterDecode, FiltersThatGoAwayAreNeverReachedAgain)
{
    e_Server *sv = vesk::testing::make_server();
    ASSERT_NE(sv, nullptr);
    // Source client with no socket (-1), connector SRC and src_iface 0xFFFF.
    e_Client *src = e_sv_new_client(sv, -1);
    src->connector = strdup("SRC");
    src->src_iface = 0xFFFF;
    const int src_id = src->client_id;
    int owners[2];
    for (int k = 0; k < 2; k++) {
        owners[k] = e_sv_new_client(sv, -1)->client_id;
        for (int i = 0; i < 3; i++) {
            // bitpos 8 and bitlength 8 put the field in byte 1, so the 2-byte packet {7, 42} fits
            // every filter.
            e_Filter *f = e_sv_append_filter(sv, owners[k], nullptr, "connector", "SRC", "mask", "FF", "value", "07",
                                             "bitpos", "8", "bitlength", "8", nullptr, nullptr);
            ASSERT_NE(f, nullptr);
            f->decoder = k == 0 && i == 0 ? appending_decoder : count_decoder;
        }
    }
    unsigned char pkt[2] = {7, 42};
    g_decoded = 0;
    // The first filter's append ends decoding of this packet after one call.
    e_sv_decode(sv, src_id, pkt, 2);
    // The first filter grew its owner's array: the packet ends there.
    EXPECT_EQ(g_decoded, 1);
    // The filter is fetched afresh after the append. With appending gone, all filters run: owner
    // 0's three, its appended one, then owner 1's three.
    e_sv_client(sv, owners[0])->sink->filter[0].decoder = count_decoder;
    g_decoded = 0;
    e_sv_decode(sv, src_id, pkt, 2);
    EXPECT_EQ(g_decoded, 3 + 1 + 3);
    // Deleting owner 0 leaves owner 1's three filters; deleting both leaves none.
    e_sv_delete_client(sv, owners[0]);
    g_decoded = 0;
    e_sv_decode(sv, src_id, pkt, 2);
    EXPECT_EQ(g_decoded, 3);
    e_sv_delete_client(sv, owners[1]);
    g_decoded = 0;
    e_sv_decode(sv, src_id, pkt, 2);
    EXPECT_EQ(g_decoded, 0);
    vesk::testing::free_server(sv);
}

} // namespace
