// Live values of groups and connectors ('V'), sample buffers ('B') and the bit-wise
// digital words ('v') of the boards that sample.
#include <math.h>
#include <string.h>

#include <vector>

#include "format.h"
#include "group_internal.h"
#include "kivboards.h"
#include "kivparms.h"
#include "link_internal.h"
#include "qem_items.h"

using namespace kivlink;

namespace {

// Base reply wait in milliseconds for every request in this file; the group reads and sample
// buffers add their own time on top.
constexpr uint32_t kBaseWait = 15000;
// Extra wait per device of a plain group read: 5 devices wait 15000 + 5 × 200 = 16000 ms.
constexpr uint32_t kPerDevice = 200;
// Largest magnitude a live value may have; anything beyond it, infinities included, is reported
// instead of returned.
constexpr double kLegal = 1e30;

// Reads exactly n bytes into buffer. Zero bytes succeed without touching the link. A count above
// 32 bits or a null buffer fails with status 1 before anything is read, because fail gives 0 and
// the comparison turns it into false.
bool readAll(CMStackIoLink *link, void *buffer, uint64_t n) {
    if (n == 0) return true;
    if (n > UINT32_MAX || buffer == nullptr) return fail(link, KIVLINK_READ) != 0;
    const uint32_t got = link->readBlock(buffer, static_cast<uint32_t>(n));
    if (got == n) return readOk(link);
    // A short block on a link with no error is told apart from a broken read by its own status.
    fail(link, link->Error() ? KIVLINK_READ : KIVLINK_SHORTREAD);
    return false;
}

// Walks the list while counting position down, so position 2 names the third entry. A list that is
// too short, or an entry with no data, gives "" so the message below can still be built.
const char *connectorOf(_ptrList *channels, int position) {
    for (_ptrList *c = channels; c != nullptr; c = c->next, --position)
        if (position == 0) {
            const auto *ch = static_cast<const _genchan *>(c->data);
            return ch != nullptr ? ch->ConnID : "";
        }
    return "";
}

// The group value read. mode < 0: the family has no read mode byte; zeroMessage: a device
// count of 0 is the caller's fault (message, 0) rather than nothing to do (1).
int groupValues(MiStCommObject *comm, int kind, int mode, int channels, _ptrList *channelList, int count,
                _devList *devices, float *values, uint64_t waitMs, bool zeroMessage) {
    // With no link there is nowhere to leave a status, so the command just fails.
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr) return 0;
    // Which families take a zero count as the caller's fault is chosen by each public wrapper
    // below.
    if (count == 0) {
        if (!zeroMessage) return 1;
        cardCountMessage();
        return 0;
    }
    // Zero channels with a null values array are allowed; then nothing is read back except the
    // reply's end.
    if (checkGroup(kind, count, devices) < 0 || channels < 0 || (channels > 0 && values == nullptr)) return 0;
    // One value comes per channel the masks select: another count would read past the
    // reply's end or leave values behind for the next request.
    const int selected = replyChannels('V', kind, devices);
    // A negative count from replyChannels skips this comparison, and the caller's channel count is
    // trusted.
    if (selected >= 0 && selected != channels) {
        cardCountMessage();
        return 0;
    }
    // Request layout: 'V', the board kind, an optional mode byte, the device count byte, the
    // device list and a closing 0.
    link->writeByte('V');
    link->writeByte(static_cast<uint8_t>(kind));
    // Families without a read mode pass -1, and then no mode byte is sent at all.
    if (mode >= 0) link->writeByte(static_cast<uint8_t>(mode));
    link->writeByte(static_cast<uint8_t>(count));
    WriteDevList(link, kind, devices);
    link->writeByte(0);
    // A failed flush leaves status 2 and a missing reply leaves status 3, both set by the helpers.
    if (!flush(link)) return 0;
    if (!awaitReply(link, waitMs)) return 0;
    // The values come through a buffer of the stack, a piece at a time: a meter reads many
    // times a second, and a read must not cost an allocation.
    uint8_t raw[1024];
    // 1024 / 4 = 256 floats per piece. For example, 600 channels are read as 256, 256 and 88
    // values.
    constexpr int kPiece = static_cast<int>(sizeof raw / 4);
    for (int at = 0; at < channels; at += kPiece) {
        const int n = channels - at < kPiece ? channels - at : kPiece;
        // On a failed piece the values written so far stay in the caller's array and the result is
        // 0.
        if (!readAll(link, raw, 4 * static_cast<uint64_t>(n))) return 0;
        for (int i = 0; i < n; ++i)
            values[at + i] = getFloat(raw + 4 * i);
    }
    // The end of the reply is checked before the values are judged, so a value error is only
    // reported for a reply that was read to its end.
    if (!replyEnded(link)) return 0;
    // Only the first bad value is reported. For example, 2e30 fails the range test, and the box
    // names that value and its connector.
    for (int i = 0; i < channels; ++i) {
        const double v = values[i];
        // NaN is no value either.
        if (v >= -kLegal && v <= kLegal) continue;
        // When channelList is shorter than the values, the connector shows as "".
        notify(FormatString(text("TEXT_ILLEGAL_VALUE"), v, connectorOf(channelList, i)), "TEXT_CAP_QEM", kErrorOk);
        return 0;
    }
    return 1;
}

// Wait for groups with no read mode: 10 devices give 15000 + 10 × 200 = 17000 ms.
uint64_t plainWait(int count) { return kBaseWait + static_cast<uint64_t>(kPerDevice) * static_cast<uint64_t>(count); }

// The single forms: the connector's entry and a channel record that names it.
int singleValue(MiStCommObject *comm, Family f, int selector, const char *connector, float *value,
                int (*read)(MiStCommObject *, int, int, _ptrList *, _devList *, float *, int), int mode) {
    // An entry that is not ok, or a null value pointer, ends the call before anything is sent.
    SingleEntry entry(f, selector, connector);
    if (!entry.ok() || value == nullptr) return 0;
    // The channel record is zeroed and given the connector, truncated to the field, so that a
    // range error can name it.
    _genchan channel{};
    snprintf(channel.ConnID, sizeof channel.ConnID, "%s", connector);
    _ptrList *channels = nullptr;
    // The list points at the local record, so it is destroyed before channel goes out of scope.
    PtrListAdd(&channels, &channel);
    // The group form is called with one channel and the entry's device list.
    const int r = read(comm, selector, 1, channels, entry.devices, value, mode);
    PtrListDest(&channels);
    return r;
}

} // namespace

// A device count of 0 returns 1 here, so an empty group counts as nothing to do.
int GetUnivDigGrpValues(MiStCommObject *comm, int channels, _ptrList *channelList, int count, _devList *devices,
                        float *values) {
    return groupValues(comm, LBK_UNIVDIG, -1, channels, channelList, count, devices, values, plainWait(count), false);
}

// The selector picks the board kind through familyKind. As with the universal digital read, a
// count of 0 is nothing to do.
int GetGenDigPCGrpValues(MiStCommObject *comm, int selector, int channels, _ptrList *channelList, int count,
                         _devList *devices, float *values) {
    return groupValues(comm, familyKind(Family::GenDigPC, selector), -1, channels, channelList, count, devices,
                       values, plainWait(count), false);
}

// From here on a device count of 0 shows the group message and fails.
int GetHiLevGrpVoltages(MiStCommObject *comm, int channels, _ptrList *channelList, int count, _devList *devices,
                        float *values) {
    return groupValues(comm, LBK_HILEV, -1, channels, channelList, count, devices, values, plainWait(count), true);
}

// Mode 2 waits 20000 ms per device with no base, so 3 devices wait 60000 ms. A negative count gets
// no time, and every other mode waits only the base.
int GetHlssGrpVoltages(MiStCommObject *comm, int channels, _ptrList *channelList, int count, _devList *devices,
                       int mode, float *values) {
    const uint64_t wait = mode == 2 ? 20000ull * static_cast<uint64_t>(count > 0 ? count : 0) : kBaseWait;
    return groupValues(comm, LBK_HLSS, mode, channels, channelList, count, devices, values, wait, true);
}

// The board kind comes from the transducer type; the rest follows the plain group read.
int GetGenVirtGrpSigValues(MiStCommObject *comm, int xdcrType, int channels, _ptrList *channelList, int count,
                           _devList *devices, float *values) {
    return groupValues(comm, XdcrTypeToLinkBoardKind(xdcrType), -1, channels, channelList, count, devices, values,
                       plainWait(count), true);
}

// Mode 2 waits 6000 ms plus 10000 ms per device, so 2 devices wait 26000 ms; other modes wait the
// base.
int GetLoLevGrpVoltages(MiStCommObject *comm, int channels, _ptrList *channelList, int count, _devList *devices,
                        int mode, float *values) {
    const uint64_t wait = mode == 2 ? 6000ull + 10000ull * static_cast<uint64_t>(count > 0 ? count : 0) : kBaseWait;
    return groupValues(comm, LBK_LOLEV, mode, channels, channelList, count, devices, values, wait, true);
}

// Same wait rule as the Hlss read: 20000 ms per device in mode 2, otherwise the base.
int GetBridgeGrpVoltages(MiStCommObject *comm, int channels, _ptrList *channelList, int count, _devList *devices,
                         int mode, float *values) {
    const uint64_t wait = mode == 2 ? 20000ull * static_cast<uint64_t>(count > 0 ? count : 0) : kBaseWait;
    return groupValues(comm, LBK_BRIDGE, mode, channels, channelList, count, devices, values, wait, true);
}

// Same path as the virtual signal read, with the kind again taken from the transducer type.
int GetGenTCGrpTemps(MiStCommObject *comm, int xdcrType, int channels, _ptrList *channelList, int count,
                     _devList *devices, float *values) {
    return groupValues(comm, XdcrTypeToLinkBoardKind(xdcrType), -1, channels, channelList, count, devices, values,
                       plainWait(count), true);
}

// The single value reads through their group forms.
#define SINGLE_VALUE(Name, Fam, Call)                                                                                 \
    int Name(MiStCommObject *comm, const char *connector, float *value) {                                           \
        return singleValue(                                                                                          \
            comm, Fam, 0, connector, value,                                                                          \
            [](MiStCommObject *c, int, int n, _ptrList *l, _devList *d, float *v, int) { return Call(c, n, l, 1, d, v); }, \
            -1);                                                                                                     \
    }
// The lambdas capture nothing, so they convert to the plain function pointer that singleValue
// takes. The mode travels through singleValue's last argument into the group call.
#define SINGLE_VALUE_MODE(Name, Fam, Call)                                                                            \
    int Name(MiStCommObject *comm, const char *connector, int mode, float *value) {                                 \
        return singleValue(                                                                                          \
            comm, Fam, 0, connector, value,                                                                          \
            [](MiStCommObject *c, int, int n, _ptrList *l, _devList *d, float *v, int m) {                           \
                return Call(c, n, l, 1, d, m, v);                                                                    \
            },                                                                                                       \
            mode);                                                                                                   \
    }
// The selector goes both to the entry lookup and to the group call.
#define SINGLE_VALUE_SELECTOR(Name, Fam, Call)                                                                        \
    int Name(MiStCommObject *comm, int selector, const char *connector, float *value) {                             \
        return singleValue(                                                                                          \
            comm, Fam, selector, connector, value,                                                                   \
            [](MiStCommObject *c, int s, int n, _ptrList *l, _devList *d, float *v, int) {                           \
                return Call(c, s, n, l, 1, d, v);                                                                    \
            },                                                                                                       \
            -1);                                                                                                     \
    }

// Each line defines a public single read with the group function's arguments adapted to one
// connector.
SINGLE_VALUE(GetUnivDigValue, Family::UnivDig, GetUnivDigGrpValues)
SINGLE_VALUE(GetHiLevVoltage, Family::HiLev, GetHiLevGrpVoltages)
SINGLE_VALUE_MODE(GetHlssVoltage, Family::Hlss, GetHlssGrpVoltages)
SINGLE_VALUE_MODE(GetLoLevVoltage, Family::LoLev, GetLoLevGrpVoltages)
SINGLE_VALUE_MODE(GetBridgeVoltage, Family::Bridge, GetBridgeGrpVoltages)
SINGLE_VALUE_SELECTOR(GetGenDigPCValue, Family::GenDigPC, GetGenDigPCGrpValues)
SINGLE_VALUE_SELECTOR(GetGenVirtSigValue, Family::GenVirt, GetGenVirtGrpSigValues)
SINGLE_VALUE_SELECTOR(GetGenTCTemp, Family::GenTC, GetGenTCGrpTemps)

// ---- sample buffers ----

namespace {

// Sampling time plus the base wait: 2.5 s waits 2500 + 15000 = 17500 ms. Times of 4e9 ms or more
// also get only the base.
uint64_t bufferWait(float seconds) {
    const double ms = static_cast<double>(seconds) * 1000.0;
    // A negative or unreadable time takes only the base wait.
    const uint64_t extra = ms >= 1.0 && ms < 4.0e9 ? static_cast<uint64_t>(ms) : 0;
    return extra + kBaseWait;
}

// Request: 'B', kind, device count byte, channels and samples as dwords, an optional flag word,
// the device list and a closing 0. The reply is one run of samples × sampleSize bytes per channel,
// stored back to back, so buffer must hold channels × samples × sampleSize bytes. Here a count of
// 0 always shows the message.
int groupBuffers(MiStCommObject *comm, int kind, int channels, int count, _devList *devices, int flag,
                 uint32_t samples, void *buffer, float seconds, uint32_t sampleSize) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr) return 0;
    if (count == 0) {
        cardCountMessage();
        return 0;
    }
    if (checkGroup(kind, count, devices) < 0 || channels < 0) return 0;
    link->writeByte('B');
    link->writeByte(static_cast<uint8_t>(kind));
    link->writeByte(static_cast<uint8_t>(count));
    link->writeDWord(static_cast<uint32_t>(channels));
    link->writeDWord(samples);
    if (flag >= 0) link->writeWord(static_cast<uint16_t>(flag));
    WriteDevList(link, kind, devices);
    link->writeByte(0);
    if (!flush(link) || !awaitReply(link, bufferWait(seconds))) return 0;
    auto *out = static_cast<uint8_t *>(buffer);
    // For example, 1000 samples of 2 bytes make a 2000-byte run, and 4 channels fill 8000 bytes.
    const uint64_t run = static_cast<uint64_t>(samples) * sampleSize;
    for (int i = 0; i < channels; ++i) {
        if (!readAll(link, out, run)) return 0;
        out += run;
    }
    return 1;
}

// Ends a request that the caller has already written: flush, wait for as long as the sampling
// takes, then read the whole block.
int singleBuffer(MiStCommObject *comm, CMStackIoLink *link, uint64_t bytes, void *buffer, float seconds) {
    (void)comm;
    if (!flush(link) || !awaitReply(link, bufferWait(seconds))) return 0;
    return readAll(link, buffer, bytes) ? 1 : 0;
}

} // namespace

// A nonzero flag sends flag word 1 and expects 2-byte samples. Zero sends flag word 0 with 4-byte
// samples, so the word is always sent.
int GetHiLevGrpBuffers(MiStCommObject *comm, int channels, int count, _devList *devices, int flag, uint32_t samples,
                       void *buffer, float seconds) {
    return groupBuffers(comm, LBK_HILEV, channels, count, devices, flag != 0 ? 1 : 0, samples, buffer, seconds,
                        flag != 0 ? 2 : 4);
}

// No flag word is sent, and the samples are 4 bytes each.
int GetGenVirtGrpBuffers(MiStCommObject *comm, int xdcrType, int channels, int count, _devList *devices,
                         uint32_t samples, void *buffer, float seconds) {
    return groupBuffers(comm, XdcrTypeToLinkBoardKind(xdcrType), channels, count, devices, -1, samples, buffer,
                        seconds, 4);
}

// One channel of one device through the group path, so buffer needs samples × 2 or samples × 4
// bytes, depending on flag.
int GetHiLevBuff(MiStCommObject *comm, const char *connector, int flag, uint32_t samples, void *buffer,
                 float seconds) {
    SingleEntry entry(Family::HiLev, 0, connector);
    if (!entry.ok()) return 0;
    return GetHiLevGrpBuffers(comm, 1, 1, entry.devices, flag, samples, buffer, seconds);
}

int GetGenVirtBuff(MiStCommObject *comm, int xdcrType, const char *connector, uint32_t samples, void *buffer,
                   float seconds) {
    SingleEntry entry(Family::GenVirt, xdcrType, connector);
    if (!entry.ok()) return 0;
    return GetGenVirtGrpBuffers(comm, xdcrType, 1, 1, entry.devices, samples, buffer, seconds);
}

// Parses the connector into board, kind and index; a connector that does not parse sends nothing.
int GetUnivDigBuff(MiStCommObject *comm, const char *connector, uint32_t samples, void *buffer, float seconds) {
    CMStackIoLink *link = linkOf(comm);
    char board[KIV_CONNID_SIZE];
    int32_t kind = 0, index = 0;
    if (link == nullptr || UdbDigConnIDParse(connector, board, &kind, &index) != 1) return 0;
    link->writeByte('B');
    link->writeByte(LBK_UNIVDIG);
    link->writeString(board);
    link->writeByte(static_cast<uint8_t>(kind));
    // Quadrature decoders are numbered alone; the others count A and B inputs in pairs.
    link->writeByte(static_cast<uint8_t>(kind == 3 ? index : index / 2));
    // Inside a pair, index % 2 says which input is meant: index 5 of a non-decoder kind sends pair
    // 2 and input 1. Decoders always send 0.
    link->writeDWord(static_cast<uint32_t>(kind == 3 ? 0 : index % 2));
    link->writeDWord(samples);
    // Each sample is 4 bytes.
    return singleBuffer(comm, link, 4ull * samples, buffer, seconds);
}

// Selector 1 uses the connector form without a bank, and any other selector uses the form with
// one; the bank byte is only sent for the latter.
int GetGenDigPCBuff(MiStCommObject *comm, int selector, const char *connector, uint32_t samples, void *buffer,
                    float seconds) {
    CMStackIoLink *link = linkOf(comm);
    char board[KIV_CONNID_SIZE];
    int32_t bank = 0, mask = 0;
    if (link == nullptr) return 0;
    const bool parsed = selector == 1 ? MpbDigConnIDParse(connector, board, &mask) == 1
                                      : DioDigConnIDParse(connector, board, &bank, &mask) == 1;
    if (!parsed) return 0;
    link->writeByte('B');
    link->writeByte(static_cast<uint8_t>(familyKind(Family::GenDigPC, selector)));
    link->writeString(board);
    if (selector != 1) link->writeByte(static_cast<uint8_t>(bank));
    link->writeDWord(static_cast<uint32_t>(mask));
    link->writeDWord(samples);
    return singleBuffer(comm, link, 4ull * samples, buffer, seconds);
}

namespace {

// Shared by the Hlss, low-level and bridge buffers: the parser gives board and channel, a flag of
// 0 or more adds a flag word, and a positive flag halves the sample size to 2 bytes.
int channelBuffer(MiStCommObject *comm, int kind, int (*parse)(const char *, char *, int32_t *),
                  const char *connector, int flag, uint32_t samples, void *buffer, float seconds) {
    CMStackIoLink *link = linkOf(comm);
    char board[KIV_CONNID_SIZE];
    int32_t channel = 0;
    if (link == nullptr || parse(connector, board, &channel) != 1) return 0;
    link->writeByte('B');
    link->writeByte(static_cast<uint8_t>(kind));
    link->writeString(board);
    link->writeDWord(static_cast<uint32_t>(channel));
    link->writeDWord(samples);
    if (flag >= 0) link->writeWord(static_cast<uint16_t>(flag));
    // For example, 500 samples with flag 1 read 1000 bytes, and with flag 0 they read 2000.
    return singleBuffer(comm, link, static_cast<uint64_t>(samples) * (flag > 0 ? 2 : 4), buffer, seconds);
}

} // namespace

// The flag is folded to 0 or 1 before it is sent.
int GetHlssBuff(MiStCommObject *comm, const char *connector, int flag, uint32_t samples, void *buffer, float seconds) {
    return channelBuffer(comm, LBK_HLSS, HlssConnIDParse, connector, flag != 0 ? 1 : 0, samples, buffer, seconds);
}

int GetLoLevBuff(MiStCommObject *comm, const char *connector, int flag, uint32_t samples, void *buffer,
                 float seconds) {
    return channelBuffer(comm, LBK_LOLEV, LoLevConnIDParse, connector, flag != 0 ? 1 : 0, samples, buffer, seconds);
}

int GetBridgeBuff(MiStCommObject *comm, const char *connector, int flag, uint32_t samples, void *buffer,
                  float seconds) {
    return channelBuffer(comm, LBK_BRIDGE, BridgeConnIDParse, connector, flag != 0 ? 1 : 0, samples, buffer,
                         seconds);
}

// A transducer type with no board kind (below 1) is rejected before anything is written. No flag
// word is sent, and the samples are 4 bytes.
int GetGenTCBuff(MiStCommObject *comm, int xdcrType, const char *connector, uint32_t samples, void *buffer,
                 float seconds) {
    CMStackIoLink *link = linkOf(comm);
    char board[KIV_CONNID_SIZE];
    int32_t channel = 0;
    const int kind = XdcrTypeToLinkBoardKind(xdcrType);
    if (link == nullptr || kind < 1 || GenTCConnIDParse(xdcrType, connector, board, &channel) != 1) return 0;
    link->writeByte('B');
    link->writeByte(static_cast<uint8_t>(kind));
    link->writeString(board);
    link->writeDWord(static_cast<uint32_t>(channel));
    link->writeDWord(samples);
    return singleBuffer(comm, link, 4ull * samples, buffer, seconds);
}

// ---- bit-wise digital words ----

int GetGenMiStDigBWI(MiStCommObject *comm, int selector, const char *connector, uint16_t *word) {
    // Reads the 16-bit digital word. Selector 1 is an MPB board and 2 a DIO board with a bank
    // byte; any other selector fails before parsing.
    CMStackIoLink *link = linkOf(comm);
    char board[KIV_CONNID_SIZE];
    int32_t bank = 0, mask = 0;
    if (link == nullptr || word == nullptr || (selector != 1 && selector != 2)) return 0;
    const bool parsed = selector == 1 ? MpbDigConnIDParse(connector, board, &mask) == 1
                                      : DioDigConnIDParse(connector, board, &bank, &mask) == 1;
    if (!parsed) return 0;
    link->writeByte('v');
    link->writeByte(selector == 1 ? LBK_MPB : LBK_DIO);
    link->writeString(board);
    if (selector == 2) link->writeByte(static_cast<uint8_t>(bank));
    // Dword 2 here. The write below sends 1 in the same place for MPB and DIO.
    link->writeDWord(2);
    if (!flush(link) || !awaitReply(link, kBaseWait)) return 0;
    // The word is read before the error check, so *word stays untouched when the read fails.
    const uint16_t w = link->readWord();
    if (!readOk(link)) return 0;
    *word = w;
    return 1;
}

// Selectors 1 and 2 parse as in the read. Selector 3 parses the universal digital form, and its
// first number goes out as a word ahead of the caller's mask and word.
int SetGenMiStDigBWO(MiStCommObject *comm, int selector, const char *connector, uint16_t mask, uint16_t word) {
    CMStackIoLink *link = linkOf(comm);
    char board[KIV_CONNID_SIZE];
    int32_t a = 0, b = 0;
    if (link == nullptr) return 0;
    bool parsed = false;
    switch (selector) {
    case 1: parsed = MpbDigConnIDParse(connector, board, &b) == 1; break;
    case 2: parsed = DioDigConnIDParse(connector, board, &a, &b) == 1; break;
    case 3: parsed = UdbDigConnIDParse(connector, board, &a, &b) == 1; break;
    default: return 0;
    }
    if (!parsed) return 0;
    link->writeByte('v');
    link->writeByte(selector == 1 ? LBK_MPB : selector == 2 ? LBK_DIO : LBK_UNIVDIG);
    link->writeString(board);
    if (selector == 2) link->writeByte(static_cast<uint8_t>(a));
    if (selector == 3) {
        link->writeWord(static_cast<uint16_t>(a));
        link->writeWord(mask);
        link->writeWord(word);
    } else {
        link->writeDWord(1);
        link->writeWord(word);
    }
    // The device answers with an acknowledgement byte: kAckDone means done, and any other byte
    // fails with status 1.
    if (!flush(link) || !awaitReply(link, kBaseWait)) return 0;
    return readAck(link) ? 1 : 0;
}
