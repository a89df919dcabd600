// Transducer kinds by code and by dense index, and the card device sets: the channels of
// one node grouped per kind into device lists with channel masks, in the order in which
// the group commands carry their per-channel items.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "kivboards.h"

namespace {

// Pairs a transducer type code with the exact channel prefix of its kind.
struct Kind {
    int code;
    const char *prefix;
};
// By card device set index.
constexpr Kind kKinds[KIV_CDS_COUNT] = {
    {105, "XDMS_DIGPC"},  {101, "XDMS_HILEV"},  {112, "XDMS_HLSS"},   {102, "XDMS_LOLEV"}, {107, "XDMS_VBUS"},
    {111, "XDMS_MPBSER"}, {108, "XDMS_CATPCM"}, {109, "XDMS_CATECM"}, {110, "XDMS_ISOTC"}, {113, "XDMS_STDTC"},
    {115, "XDMS_DIOPC"},  {117, "XDMS_DIOGPS"}, {118, "XDMS_BRIDGE"}, {119, "XDMS_DIOVBB"}, {120, "XDMS_UDBIN"},
};
// These three indices (the XDMS_DIGPC, XDMS_DIOPC and XDMS_UDBIN entries) use digital masks; every
// other index is a numbered channel kind.
constexpr int kMpb = 0, kDio = 10, kUdb = 14;

// Mask word and bit of a connector of kind t; false when it does not parse.
bool maskOf(int t, const char *connector, char *board, int *word, uint32_t *bit) {
    // For MPB the parsed value is already the bit and the word is 0. For DIO the word is the bank
    // and the bit is the parsed mask. For UDB the bit is 1 shifted by the parsed index. Generic
    // channels split into 32-bit words, so channel 37 gives word 1 and bit 0x20.
    int32_t a = 0, b = 0;
    switch (t) {
    case kMpb:
        if (!MpbDigConnIDParse(connector, board, &a)) return false;
        *word = 0;
        *bit = static_cast<uint32_t>(a);
        return true;
    case kDio:
        if (!DioDigConnIDParse(connector, board, &a, &b)) return false;
        *word = a;
        *bit = static_cast<uint32_t>(b);
        return true;
    case kUdb:
        if (!UdbDigConnIDParse(connector, board, &a, &b)) return false;
        *word = a;
        *bit = 1u << b;
        return true;
    default:
        if (!GenXdcrConnIDParse(t, connector, board, &a)) return false;
        *word = a / 32;
        *bit = 1u << (a % 32);
        return true;
    }
}

// The canonical connector of a mask bit.
void formOf(int t, const char *board, int word, int bitNo, char *out) {
    // Works the other way round from a bit number. The MPB and DIO formers take the single-bit
    // mask 1<<bitNo instead.
    switch (t) {
    case kMpb: FormMpbDigConnID(board, static_cast<int32_t>(1u << bitNo), out); break;
    case kDio: FormDioDigConnID(board, static_cast<int32_t>(1u << bitNo), word, out); break;
    case kUdb: FormUdbDigConnID(board, word, bitNo, out); break;
    default: FormGenXdcrConnID(t, board, word * 32 + bitNo, out); break;
    }
}

// The mask words and bit counts that kind t walks.
int wordCount(int t) {
    if (t == kMpb) return 1;
    if (t == kDio) return 3;
    if (t == kUdb) return 4;
    // Rounds the channel count up to whole words, so 40 channels take 2 words.
    return (CDSIndexChannelCount(t) + 31) / 32;
}
int bitCount(int t, int word) {
    if (t == kMpb) return 10;
    if (t == kDio) return 8;
    // UDB words 0 and 3 hold 16 bits, and words 1 and 2 hold 32.
    if (t == kUdb) return word == 0 || word == 3 ? 16 : 32;
    // The last generic word holds only the remainder, so 40 channels leave 8 bits in word 1.
    const int left = CDSIndexChannelCount(t) - word * 32;
    return left < 32 ? left : 32;
}

} // namespace

// Linear search by code; an unknown code gives -1.
int CDSIndexFromXdcrType(int code) {
    for (int t = 0; t < KIV_CDS_COUNT; ++t)
        if (kKinds[t].code == code) return t;
    return -1;
}

// An index outside the table gives 0.
int XdcrTypeFromCDSIndex(int index) { return index >= 0 && index < KIV_CDS_COUNT ? kKinds[index].code : 0; }

// The prefix must match exactly; a null channel, a null prefix or an unknown prefix gives -1.
int GetGenXdcrCDSType(const _genchan *channel) {
    if (channel == nullptr || channel->Prefix == nullptr) return -1;
    for (int t = 0; t < KIV_CDS_COUNT; ++t)
        if (strcmp(channel->Prefix, kKinds[t].prefix) == 0) return t;
    return -1;
}

_genxdcr *GetGenericXdcr(const _genchan *channel) {
    // XdcrRec is cast only for channels of a known kind; others give null.
    return GetGenXdcrCDSType(channel) >= 0 ? static_cast<_genxdcr *>(channel->XdcrRec) : nullptr;
}

// Indices 0, 10 and 14, like any unknown index, return 0 here; maskOf parses those three kinds
// itself. The virtual and thermocouple parsers get the kind's type code rather than its index.
int GenXdcrConnIDParse(int index, const char *connector, char *board, int32_t *channel) {
    switch (index) {
    case 1: return HiLevConnIDParse(connector, board, channel);
    case 2: return HlssConnIDParse(connector, board, channel);
    case 3: return LoLevConnIDParse(connector, board, channel);
    case 4:
    case 5:
    case 6:
    case 7:
    case 11:
    case 13: return VirtualConnIDParse(XdcrTypeFromCDSIndex(index), connector, board, channel);
    case 8:
    case 9: return GenTCConnIDParse(XdcrTypeFromCDSIndex(index), connector, board, channel);
    case 12: return BridgeConnIDParse(connector, board, channel);
    default: return 0;
    }
}

// Any index without a case writes nothing to out.
void FormGenXdcrConnID(int index, const char *board, int32_t channel, char *out) {
    switch (index) {
    case 1: FormHiLevConnID(board, channel, out); break;
    case 2: FormHlssConnID(board, channel, out); break;
    case 3: FormLoLevConnID(board, channel, out); break;
    case 4:
    case 5:
    case 6:
    case 7:
    case 11:
    case 13: FormVirtualConnID(board, channel, out); break;
    case 8:
    case 9: FormGenTCConnID(XdcrTypeFromCDSIndex(index), board, channel, out); break;
    case 12: FormBridgeConnID(board, channel, out); break;
    default: break;
    }
}

// Zeroes set first, so lists it already held are overwritten, not freed. The first pass records
// every channel's position in input, even channels of unknown kinds, so positions index the
// caller's list. It ORs each parsed bit into its board's mask. The second pass walks each kind's
// boards in list order, then words and bits upward, and picks the channel for each set bit.
void CreateCardDevLists(_ptrList *channels, TSpeKIVCardDevSet *set) {
    if (set == nullptr) return;
    memset(set, 0, sizeof *set);
    // Each channel's connector as the formers write it, so that "HLB1.c3" is found again
    // as "HLB1.c03"; the first channel of a connector wins, per kind.
    std::vector<_genchan *> input;
    std::unordered_map<std::string, int> first;
    for (_ptrList *e = channels; e != nullptr; e = e->next) {
        _genchan *ch = static_cast<_genchan *>(e->data);
        const int position = static_cast<int>(input.size());
        input.push_back(ch);
        const int t = GetGenXdcrCDSType(ch);
        if (t < 0) continue;
        char board[KIV_CONNID_SIZE];
        int word = 0;
        uint32_t bit = 0;
        // A word outside 0 to 7 or an empty bit drops the channel.
        if (!maskOf(t, ch->ConnID, board, &word, &bit) || word < 0 || word > 7 || bit == 0) continue;
        // When a parsed MPB or DIO mask has several bits set, only the lowest one names the key,
        // while the whole mask goes into the board's bits.
        int bitNo = __builtin_ctz(bit);
        char canonical[KIV_CONNID_SIZE];
        formOf(t, board, word, bitNo, canonical);
        if (canonical[0] == '\0') continue;
        // The kind prefix keeps equal connector text of two kinds apart. emplace keeps the earlier
        // position when a connector repeats.
        first.emplace(std::to_string(t) + ':' + canonical, position);
        _devList *dev = DevListFind(set->DevList[t], board);
        // DevCount counts boards, not channels; a board already listed only gains bits.
        if (dev != nullptr) dev->mask[word] |= bit;
        else {
            DevListAdd(&set->DevList[t], board, word, bit);
            ++set->DevCount[t];
        }
    }
    for (int t = 0; t < KIV_CDS_COUNT; ++t) {
        if (set->DevList[t] == nullptr) continue;
        std::vector<int32_t> positions;
        std::vector<_genchan *> listed;
        for (_devList *dev = set->DevList[t]; dev != nullptr; dev = dev->next)
            for (int word = 0; word < wordCount(t); ++word)
                for (int bitNo = 0; bitNo < bitCount(t, word); ++bitNo) {
                    if ((dev->mask[word] & (1u << bitNo)) == 0) continue;
                    char conn[KIV_CONNID_SIZE];
                    formOf(t, dev->id, word, bitNo, conn);
                    const auto it = first.find(std::to_string(t) + ':' + conn);
                    // A mask bit that no input channel formed leaves no entry in the lists.
                    if (it == first.end()) continue;
                    listed.push_back(input[static_cast<size_t>(it->second)]);
                    positions.push_back(it->second);
                }
        // Built from its end: appending walks the whole list each time.
        for (size_t i = listed.size(); i-- > 0;)
            if (PtrListInsert(&set->ChanList[t], listed[i], 0) == nullptr) {
                // A failed insert destroys the partial list and clears positions, so ChanCount for
                // that kind becomes 0.
                PtrListDest(&set->ChanList[t]);
                positions.clear();
                break;
            }
        set->ChanCount[t] = static_cast<int32_t>(positions.size());
        if (!positions.empty()) {
            // Positions[t][i] is the input-list position of the i-th channel of ChanList[t].
            set->Positions[t] = static_cast<int32_t *>(malloc(positions.size() * sizeof(int32_t)));
            if (set->Positions[t] != nullptr) memcpy(set->Positions[t], positions.data(), positions.size() * 4);
        }
        // The totals add up only kinds that have at least one board.
        set->TotalDevs += set->DevCount[t];
        set->TotalChans += set->ChanCount[t];
    }
}

// Copies pointers, so the member shares the set's lists and must not outlive FreeCardDevLists. An
// unknown code zeroes the member.
void FormGenCardDevMember(TSpeKIVCardDevSet *set, int code, TSpeKIVCardDevMember *member) {
    if (set == nullptr || member == nullptr) return;
    const int t = CDSIndexFromXdcrType(code);
    if (t < 0) {
        memset(member, 0, sizeof *member);
        return;
    }
    member->DevCount = set->DevCount[t];
    member->ChanCount = set->ChanCount[t];
    member->DevList = set->DevList[t];
    member->ChanList = set->ChanList[t];
    member->Positions = set->Positions[t];
}

// Frees every kind's lists and positions. The counts and totals keep their values.
void FreeCardDevLists(TSpeKIVCardDevSet *set) {
    if (set == nullptr) return;
    for (int t = 0; t < KIV_CDS_COUNT; ++t) {
        PtrListDest(&set->ChanList[t]);
        DevListDest(&set->DevList[t]);
        free(set->Positions[t]);
        set->Positions[t] = nullptr;
    }
}
