// Settings that a board, bank, connector or logical module applies to all its channels
// must agree between those channels; the processor board's interrupt routine must reach
// every rate it serves.
#include <math.h>
#include <string.h>

#include <functional>

#include "chan.h"
#include "qem_datarecs.h"
#include "qem_hardmods.h"

using namespace chan;

// Sorts a bridge excitation voltage into three classes by strict thresholds: 10 V gives 2, exactly
// 9 V gives 1, 4 V gives 0. The consistency checks compare these classes, not the voltages.
QEM_CAPI int GetBridgeExcitMode(float volts) {
    if (volts > 9.0f)
        return 2;
    if (volts > 4.0f)
        return 1;
    return 0;
}

// Five classes, each bound exclusive: 22 V gives 4, 21 V and 20 V give 3, 12 V gives 2, 5 V gives
// 1, 4 V gives 0.
QEM_CAPI int GetLoLevExcitMode(float volts) {
    if (volts > 21.0f)
        return 4;
    if (volts > 19.0f)
        return 3;
    if (volts > 9.0f)
        return 2;
    if (volts > 4.0f)
        return 1;
    return 0;
}

namespace {

// A null on either side never matches, so two missing names do not count as the same.
bool Is(const char *a, const char *b) { return a != nullptr && b != nullptr && strcmp(a, b) == 0; }

// With an owner the text goes to a message box; without one it goes to the setup log as a warning
// under the given section and key. The flag only picks the caption.
void Report(HWND owner, int captionFlag, TSharedGlobal *g, const std::string &text, const char *name,
            const char *key) {
    Tell(owner, text, captionFlag ? "TEXT_CAP_QEMWARN" : "TEXT_CAP_QEM", kInfo, g, kLogWarning, name, key);
}

// Every other channel of the setup with the channel's type name and node.
void ForPeers(_genchan *c, const std::function<bool(_genchan *)> &visit) {
    // A null setup gives a count of 0, so nothing is visited. Channels sharing this channel's
    // connector ID are skipped as well as the channel itself. The walk stops as soon as the
    // visitor returns false.
    TSharedGlobal *g = c->Shared;
    for (uint32_t i = 0; i < ChanCount(g); ++i) {
        _genchan *p = g->ChanItems[i];
        if (p == nullptr || p == c || !Is(p->Prefix, c->Prefix) || !Is(p->NodeName, c->NodeName) ||
            Is(p->ConnID, c->ConnID))
            continue;
        if (!visit(p))
            return;
    }
}

// Written as a negated equality so that a NaN rate differs from every rate, another NaN included.
bool RatesDiffer(const _genchan *a, const _genchan *b) { return !(a->SampleRate == b->SampleRate); }

std::string RatesText(const _genchan *c, const _genchan *p) {
    return F("TEXT_RATES_INCONSISTENT", static_cast<double>(c->SampleRate), FirstID(c),
             static_cast<double>(p->SampleRate), FirstID(p));
}

// The rate check over the peers that the predicate accepts.
int RateCheck(HWND owner, _genchan *c, int captionFlag, const std::function<bool(_genchan *)> &samePiece) {
    // Returns 0 for a null channel or setup. Otherwise it returns 1 unless a peer that the
    // predicate accepts has another rate; it stops at the first such peer, so at most one message
    // is given.
    if (c == nullptr || c->Shared == nullptr)
        return 0;
    int ok = 1;
    ForPeers(c, [&](_genchan *p) {
        if (!samePiece(p) || !RatesDiffer(c, p))
            return true;
        Report(owner, captionFlag, c->Shared, RatesText(c, p), nullptr, "SampleRate");
        ok = 0;
        return false;
    });
    return ok;
}

// A connector that does not parse gets a fixed placeholder board name, so it matches only other
// unparseable connectors.
std::string MpbBoard(const char *connector) {
    char board[KIV_CONNID_SIZE] = {};
    int32_t mask = 0;
    return MpbDigConnIDParse(connector, board, &mask) ? board : "\x01";
}

// The bank stays -1 when the connector does not parse.
struct DioPlace {
    std::string board;
    int32_t bank = -1;
};

DioPlace DioOf(const char *connector) {
    char board[KIV_CONNID_SIZE] = {};
    int32_t bank = 0, mask = 0;
    if (!DioDigConnIDParse(connector, board, &bank, &mask))
        return DioPlace{"\x01", -1};
    return DioPlace{board, bank};
}

} // namespace

// Only peers on the same board as this channel are compared.
QEM_CAPI int ChkMpbDigPCConsistent(HWND owner, _genchan *channel, int captionFlag) {
    if (channel == nullptr)
        return 0;
    const std::string board = MpbBoard(channel->ConnID);
    return RateCheck(owner, channel, captionFlag, [&](_genchan *p) { return MpbBoard(p->ConnID) == board; });
}

// Peers must share both board and bank; unparseable connectors match each other through the
// placeholder name and bank -1.
QEM_CAPI int ChkDioDigPCConsistent(HWND owner, _genchan *channel, int captionFlag) {
    if (channel == nullptr)
        return 0;
    const DioPlace at = DioOf(channel->ConnID);
    return RateCheck(owner, channel, captionFlag, [&](_genchan *p) {
        const DioPlace q = DioOf(p->ConnID);
        return q.board == at.board && q.bank == at.bank;
    });
}

// Every channel of the same type and node is compared, whatever its connector.
QEM_CAPI int ChkHiLevConsistent(HWND owner, _genchan *channel, int captionFlag) {
    return RateCheck(owner, channel, captionFlag, [](_genchan *) { return true; });
}

QEM_CAPI int ChkGenTCConsistent(HWND owner, _genchan *channel, int captionFlag) {
    if (channel == nullptr)
        return 0;
    // The channel's own transducer type is passed to the parser, so the type of each peer's record
    // decides how its connector is read.
    auto boardOf = [](const _genchan *c) {
        char board[KIV_CONNID_SIZE] = {};
        int32_t ch = 0;
        return GenTCConnIDParse(XdcrTypeOf(c), c->ConnID, board, &ch) ? std::string(board) : std::string("\x01");
    };
    const std::string board = boardOf(channel);
    return RateCheck(owner, channel, captionFlag, [&](_genchan *p) { return boardOf(p) == board; });
}

// Reports nothing and always passes.
QEM_CAPI int ChkHlssConsistent(HWND, _genchan *, int) { return 1; }

// Selector 1 checks rates and filters, 2 checks excitation, and 3 checks both; any other value
// checks nothing and returns 1. All differences with one peer are reported before the walk stops,
// so one pair can give up to three messages.
QEM_CAPI int ChkLoLevConsistent(HWND owner, _genchan *channel, int selector, int captionFlag) {
    if (channel == nullptr || channel->Shared == nullptr || channel->XdcrRec == nullptr)
        return 0;
    const std::string board = BoardOf(channel->ConnID);
    const auto *x = static_cast<const _lolevxdcr *>(channel->XdcrRec);
    const bool rates = selector == 1 || selector == 3;
    const bool excit = selector == 2 || selector == 3;
    int ok = 1;
    ForPeers(channel, [&](_genchan *p) {
        const auto *y = static_cast<const _lolevxdcr *>(p->XdcrRec);
        if (y == nullptr || BoardOf(p->ConnID) != board)
            return true;
        bool found = false;
        if (rates && RatesDiffer(channel, p)) {
            Report(owner, captionFlag, channel->Shared, RatesText(channel, p), nullptr, "SampleRate");
            found = true;
        }
        // The filter names are compared only within the field's size; the break frequency uses the
        // same NaN-aware inequality as the rates.
        if (rates && (strncmp(x->Filter, y->Filter, sizeof x->Filter) != 0 || !(x->BreakFreq == y->BreakFreq))) {
            Report(owner, captionFlag, channel->Shared,
                   F("TEXT_FILTERS_INCONSISTENT", x->Filter, static_cast<double>(x->BreakFreq), FirstID(channel),
                     y->Filter, static_cast<double>(y->BreakFreq), FirstID(p)),
                   nullptr, nullptr);
            found = true;
        }
        // Excitations are compared by class: 20 V against 21 V agree (both 3), while 21 V against
        // 22 V differ.
        if (excit && GetLoLevExcitMode(x->Excitation) != GetLoLevExcitMode(y->Excitation)) {
            Report(owner, captionFlag, channel->Shared,
                   F("TEXT_EXCIT_INCONSISTENT", static_cast<double>(x->Excitation), FirstID(channel),
                     static_cast<double>(y->Excitation), FirstID(p)),
                   nullptr, "ExcitMode");
            found = true;
        }
        if (found)
            ok = 0;
        return !found;
    });
    return ok;
}

QEM_CAPI int ChkBridgeConsistent(HWND owner, _genchan *channel, int captionFlag) {
    if (channel == nullptr || channel->Shared == nullptr || channel->XdcrRec == nullptr)
        return 0;
    char board[KIV_CONNID_SIZE] = {};
    int32_t ch = 0;
    if (!BridgeConnIDParse(channel->ConnID, board, &ch))
        return 0;
    const _genhard *h = FindHard(channel->Shared, channel->NodeName, board);
    // A connector that parses but names no hardware record in the setup is reported and refused.
    if (h == nullptr) {
        // Without the board nothing can be compared; a silent refusal would end a closing
        // check with no reason given.
        Report(owner, captionFlag, channel->Shared, F("TEXT_DLG_HARD_UNDEF", board), FirstID(channel), "Connector");
        return 0;
    }
    // A board counts as banked unless its serial number has at least 8 characters and the eighth
    // is '1'. With ch = 6 the bank is 1, and the message gives the one-based range 5..8 and
    // channel 7.
    const bool banked = !(strlen(h->SerialNum) >= 8 && h->SerialNum[7] == '1');
    const int bank = ch / 4;
    const auto *x = static_cast<const _bridgexdcr *>(channel->XdcrRec);
    int ok = 1;
    ForPeers(channel, [&](_genchan *p) {
        char pb[KIV_CONNID_SIZE] = {};
        int32_t pc = 0;
        const auto *y = static_cast<const _bridgexdcr *>(p->XdcrRec);
        if (y == nullptr || !BridgeConnIDParse(p->ConnID, pb, &pc) || strcmp(pb, board) != 0)
            return true;
        // On a banked board only channels in the same group of four must agree; on an unbanked
        // board every channel of the board must agree.
        if (banked && pc / 4 != bank)
            return true;
        if (GetBridgeExcitMode(x->Excitation) == GetBridgeExcitMode(y->Excitation))
            return true;
        const std::string text =
            banked ? F("TEXT_EXCIT_INCONSISTENT_BANK", 4 * bank + 1, 4 * bank + 4, ch + 1, FirstID(channel), pc + 1,
                       FirstID(p))
                   : F("TEXT_EXCIT_INCONSISTENT_NOBANK", ch + 1, FirstID(channel), pc + 1, FirstID(p));
        Report(owner, captionFlag, channel->Shared, text, FirstID(channel), "ExcitMode");
        ok = 0;
        return false;
    });
    return ok;
}

namespace {

struct UdbPlace {
    std::string board;
    int32_t kind = 0;  // 1 input, 2 pulse counter, 3 quadrature decoder
    int32_t index = 0;
    int32_t connector = -1;
};

UdbPlace UdbOf(const char *connector) {
    UdbPlace u;
    char board[KIV_CONNID_SIZE] = {};
    if (!UdbDigConnIDParse(connector, board, &u.kind, &u.index))
        return UdbPlace{"\x01", 0, 0, -1};
    u.board = board;
    // A quadrature decoder's index is its connector; other kinds share two indices per connector,
    // so index 5 gives connector 2.
    u.connector = u.kind == 3 ? u.index : u.index / 2;
    return u;
}

// A zero mode against a nonzero one always differs. With both nonzero only the two thresholds are
// compared, so two different nonzero modes with equal thresholds pass. With both zero only the
// integration period option counts.
bool ThresholdsDiffer(const _univdigxdcr *a, const _univdigxdcr *b) {
    if ((a->ThresholdMode == 0) != (b->ThresholdMode == 0))
        return true;
    if (a->ThresholdMode != 0)
        return a->LowerThreshold != b->LowerThreshold || a->UpperThreshold != b->UpperThreshold;
    return a->ThresholdIntPeriodOption != b->ThresholdIntPeriodOption;
}

// Only modes 0 and 1 have a supply name; any other mode, or a setup without names, gives an empty
// string.
const char *PowerName(const TSharedGlobal *g, int mode) {
    return (g->SupplyNames != nullptr && (mode == 0 || mode == 1)) ? g->SupplyNames[mode] : "";
}

} // namespace

QEM_CAPI int ChkUdbDigAllConsistent(HWND owner, _genchan *channel, int captionFlag) {
    if (channel == nullptr || channel->Shared == nullptr || channel->XdcrRec == nullptr)
        return 0;
    TSharedGlobal *g = channel->Shared;
    const UdbPlace at = UdbOf(channel->ConnID);
    // A connector that does not parse has connector -1 and is refused.
    if (at.connector < 0)
        return 0;
    const auto *x = static_cast<const _univdigxdcr *>(channel->XdcrRec);
    int ok = 1;
    ForPeers(channel, [&](_genchan *p) {
        const UdbPlace q = UdbOf(p->ConnID);
        const auto *y = static_cast<const _univdigxdcr *>(p->XdcrRec);
        if (y == nullptr || q.board != at.board || q.connector != at.connector)
            return true;
        // Thresholds are compared when either side is a quadrature decoder or both indices have
        // the same parity. For example, indices 4 and 5 share connector 2 but are not compared for
        // thresholds; only their output power must match.
        const bool compareThresholds = at.kind == 3 || q.kind == 3 || (at.index % 2) == (q.index % 2);
        if (compareThresholds && ThresholdsDiffer(x, y)) {
            Report(owner, captionFlag, g, F("TEXT_UDB_THRESH_INCONSISTENT", FirstID(channel), FirstID(p)), nullptr,
                   "ThresholdMode");
            ok = 0;
            return false;
        }
        if (x->OutputPower != y->OutputPower) {
            Report(owner, captionFlag, g,
                   F("TEXT_UDB_POWER_INCONSISTENT", PowerName(g, x->OutputPower), FirstID(channel),
                     PowerName(g, y->OutputPower), FirstID(p)),
                   nullptr, "OutputPower");
            ok = 0;
            return false;
        }
        return true;
    });
    if (!ok)
        return 0;
    // Each MS_UDBBWO data item on the same node and board must give this connector (bit =
    // connector + 1, so connector 2 is bit 3) the channel's power mode. Only the first entry with
    // that bit is checked, and the entry count is clamped to the maximum.
    for (uint32_t i = 0; g->DataItems != nullptr && i < g->NumData; ++i) {
        const _gendata *d = g->DataItems[i];
        if (d == nullptr || !Is(d->Prefix, "MS_UDBBWO") || !Is(d->NodeName, channel->NodeName) ||
            d->Params == nullptr || BoardOf(d->Connector) != at.board)
            continue;
        const auto *b = static_cast<const _bwoudb *>(d->Params);
        const int n = d->NumInputs < QEM_UDBBWO_MAXBITS ? d->NumInputs : QEM_UDBBWO_MAXBITS;
        for (int k = 0; k < n; ++k) {
            if (b->Entry[k].Bit != at.connector + 1)
                continue;
            if (b->Entry[k].PowerMode != x->OutputPower) {
                Report(owner, captionFlag, g,
                       F("TEXT_UDB_POWER_INCONSISTENT2", PowerName(g, x->OutputPower), FirstID(channel),
                         PowerName(g, b->Entry[k].PowerMode), b->Entry[k].Bit, d->ID),
                       nullptr, "OutputPower");
                return 0;
            }
            break;
        }
    }
    return 1;
}

QEM_CAPI int ChkGenVirtConsistent(HWND owner, _genchan *channel, int captionFlag, int frameRateSwitch) {
    if (channel == nullptr || channel->Shared == nullptr || channel->XdcrRec == nullptr)
        return 0;
    TSharedGlobal *g = channel->Shared;
    const int type = XdcrTypeOf(channel);
    auto moduleOf = [type](const _genchan *c) {
        char board[KIV_CONNID_SIZE] = {};
        int32_t ch = 0;
        return VirtualConnIDParse(type, c->ConnID, board, &ch) ? std::string(board) : std::string("\x01");
    };
    const std::string module = moduleOf(channel);
    // True only when this channel is the first of its type and node in setup order; only that
    // channel runs the frame-rate check.
    bool isFirst = false;
    for (uint32_t i = 0; i < ChanCount(g); ++i) {
        const _genchan *p = g->ChanItems[i];
        if (p != nullptr && Is(p->NodeName, channel->NodeName) && Is(p->Prefix, channel->Prefix)) {
            isFirst = Is(p->ConnID, channel->ConnID);
            break;
        }
    }
    int ok = 1;
    bool rateTold = false, fillTold = false;
    // Each kind of difference is reported once; the walk ends once both kinds have been reported.
    ForPeers(channel, [&](_genchan *p) {
        if (moduleOf(p) != module)
            return true;
        if (!rateTold && RatesDiffer(channel, p)) {
            Report(owner, captionFlag, g, RatesText(channel, p), nullptr, "SampleRate");
            rateTold = true;
            ok = 0;
        }
        if (!fillTold && channel->HasValidFlags != p->HasValidFlags) {
            Report(owner, captionFlag, g, F("TEXT_INVALID_FILL_INCONSISTENT", FirstID(channel), FirstID(p)), nullptr,
                   "SampleRate");
            fillTold = true;
            ok = 0;
        }
        return !(rateTold && fillTold);
    });
    // The frame-rate check runs only when the module checks passed, the switch is set, the channel
    // is first, it has this transducer type, and no batch path is set.
    if (ok && frameRateSwitch && isFirst && type == 108 && !BatchMode(g)) {
        const float frame = static_cast<const _genvirtxdcr *>(channel->XdcrRec)->DataFrameRate;
        const float rate = channel->SampleRate;
        const char *caption = captionFlag ? "TEXT_CAP_QEMWARN" : "TEXT_CAP_QEM";
        // With rate 1000 and frame 1010, 1.02 × 1000 exceeds 1010, so the first warning is shown;
        // it fails only when the channel has no valid flags. A frame of 1100 exceeds 1050, so the
        // second warning gives the ratio 1.1. Frames between 1.02 and 1.05 times the rate pass
        // silently. Neither warning is logged without an owner.
        if (1.02f * rate > frame) {
            if (owner != nullptr)
                Notify(owner, F("TEXT_CATPCM_FRAMERATE_WARN1", static_cast<double>(frame), static_cast<double>(rate)),
                       caption, kInfo);
            if (channel->HasValidFlags == 0)
                ok = 0;
        }
        if (frame > 1.05f * rate && owner != nullptr)
            Notify(owner,
                   F("TEXT_CATPCM_FRAMERATE_WARN2", static_cast<double>(frame), static_cast<double>(frame / rate),
                     static_cast<double>(rate)),
                   caption, kInfo);
    }
    return ok;
}

QEM_CAPI int ChkVehBusECN(HWND, const char *node, const char *board, TSharedGlobal *shared) {
    // Returns 0 when no serial number or hardware record is found for the board. Models above 3
    // pass, as do boards with that ECN logged; any other board gets an error over the main window.
    const char *sn = GetNetHardBoardSN(node, board, shared);
    if (sn == nullptr)
        return 0;
    const int idx = GetNetHardSNIdx(node, sn, "MS_HILEV", shared);
    if (idx < 0 || shared->HardItems == nullptr || static_cast<uint32_t>(idx) >= shared->NumHard)
        return 0;
    const _genhard *h = shared->HardItems[idx];
    if (GetBoardModelFromSN(h->SerialNum) > 3)
        return 1;
    if (VerifyECNLogged(h, 1235))
        return 1;
    Notify(QEM_MAIN_WND, F("TEXT_VEHBUS_ECN", 1235UL), "TEXT_CAP_QEM", kError);
    return 0;
}

// The interrupt rate is a tenth of the master rate, or a twelfth when the master is exactly 98304
// (giving 8192). The rates are those of the two processor-board channel types on the node, plus
// the extra channel, plus MS_DIGBWO data items. With none of these it returns -1.
QEM_CAPI int ChkMPBISRRatesConsistent(HWND owner, const char *node, _genchan *extra, TSharedGlobal *shared,
                                      int captionFlag) {
    if (shared == nullptr || node == nullptr)
        return 0;
    const double isr = shared->MasterSampleRate == 98304.0f ? shared->MasterSampleRate / 12.0
                                                             : shared->MasterSampleRate / 10.0;
    std::vector<double> rates;
    // The check runs for every node over every channel and data mode, and few of them
    // are of the processor board's types: the type's first letter turns the others away
    // before any name is compared.
    auto take = [&](const _genchan *c) {
        if (c != nullptr && c->Prefix != nullptr && c->Prefix[0] == 'X' &&
            (Is(c->Prefix, "XDMS_DIGPC") || Is(c->Prefix, "XDMS_DIGBWI")) && Is(c->NodeName, node))
            rates.push_back(c->SampleRate);
    };
    for (uint32_t i = 0; i < ChanCount(shared); ++i)
        take(shared->ChanItems[i]);
    take(extra);
    for (uint32_t i = 0; shared->DataItems != nullptr && i < shared->NumData; ++i) {
        const _gendata *d = shared->DataItems[i];
        if (d != nullptr && d->Prefix != nullptr && d->Prefix[0] == 'M' && Is(d->Prefix, "MS_DIGBWO") &&
            Is(d->NodeName, node))
            rates.push_back(d->SampleRate);
    }
    if (rates.empty())
        return -1;
    auto fail = [&] {
        Report(owner, captionFlag, shared, F("TEXT_MPBRATES_INCONSISTENT", isr / 4.0), nullptr, "SampleRate");
        return 0;
    };
    double fastest = 0.0;
    std::vector<uint32_t> dec;
    for (double r : rates) {
        // A rate that is not a positive number has no decimation: it cannot be served.
        if (!(r > 0.0) || !isfinite(r))
            return fail();
        // Each rate's decimation is rounded to the nearest integer; a value beyond the unsigned
        // 32-bit range cannot be stored and fails.
        const double q = floor(isr / r + 0.5);
        if (!(q <= 4294967295.0))
            return fail();
        dec.push_back(static_cast<uint32_t>(q));
        fastest = r > fastest ? r : fastest;
    }
    // The fastest rate's decimation is itself in the list. It becomes zero when that rate exceeds
    // twice the interrupt rate.
    uint32_t d = static_cast<uint32_t>(floor(isr / fastest + 0.5));
    if (d == 0)
        return fail();
    // Replacing d by the smallest nonzero remainder repeats until every decimation divides evenly;
    // the result is their greatest common divisor. For decimations 12 and 18, d goes from 12 to 6.
    // Divisors below 4 fail, and the message names a quarter of the interrupt rate.
    for (;;) {
        uint32_t smallest = 0;
        for (uint32_t n : dec) {
            const uint32_t rem = n % d;
            if (rem != 0 && (smallest == 0 || rem < smallest))
                smallest = rem;
        }
        if (smallest == 0)
            break;
        d = smallest;
    }
    if (d >= 4)
        return static_cast<int>(d);
    return fail();
}

// The same check over the setup alone, with no extra channel.
QEM_CAPI int CHANChkMPBISRRates(HWND owner, const char *node, TSharedGlobal *shared, int captionFlag) {
    return ChkMPBISRRatesConsistent(owner, node, nullptr, shared, captionFlag);
}
