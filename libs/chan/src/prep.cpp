// Preparation of the boards of one node for live values: checks, then one transducer
// and one amplifier block per channel, sent with the group commands of each board kind.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <vector>

#include "chan.h"
#include "hwverify.h"
#include "qem_hardmods.h"

using namespace chan;

namespace chan {

// Shows the text in the main window under the QEM caption, with kPrepMsg as the message kind.
void PrepMsg(const std::string &text) { Notify(QEM_MAIN_WND, text, "TEXT_CAP_QEM", kPrepMsg); }

// With rawSignal zero, a calibrated channel and a transducer record, the result is the channel's
// full-scale limits with the record's calibration slope and intercept. In every other case it is
// the caller's signal limits with identity scaling. For example, rawSignal 1 gives {sigLo, sigHi,
// 1, 0}.
Ampl AmplOf(const _genchan *c, int rawSignal, float sigLo, float sigHi) {
    const auto *x = static_cast<const _genxdcr *>(c->XdcrRec);
    if (!rawSignal && IsCalibrated(c) && x != nullptr)
        return Ampl{c->FSMin, c->FSMax, x->CalSlope, x->CalIntercept};
    return Ampl{sigLo, sigHi, 1.0f, 0.0f};
}

// Called on each exit once the control link has opened; a nonzero close status goes to
// SortOutCommError.
void CloseAndReport(TSharedGlobal *g) {
    const uint32_t status = ControlLinkClose(g);
    if (status != 0)
        SortOutCommError(g, status);
}

// Shared path for every group kind, in this order: check the member, open the link, run the board
// checks, check each channel's decimation, build the blocks, send the transducer blocks, then send
// the amplifier blocks. Returns 1 only if every step succeeds. Any failure after the link opens
// still closes it.
int PrepGroup(const KindOps &k, const TSpeKIVCardDevMember &m, int rawSignal, float masterRate, int skipCheck) {
    // A null set or an unmatched member code arrives here as a zero member and is reported as an
    // internal error naming the kind; no link is opened.
    if (m.DevCount == 0 || m.ChanList == nullptr) {
        PrepMsg(F("TEXT_QEM_INTERNAL_ERROR", k.name));
        return 0;
    }
    auto *first = static_cast<_genchan *>(m.ChanList->data);
    // The first channel's Shared pointer serves the whole group; with no shared global there is no
    // link to open, so the call fails without a message.
    TSharedGlobal *g = first != nullptr ? first->Shared : nullptr;
    if (g == nullptr)
        return 0;
    if (!ControlLinkOpen(g, 1))
        return 0;
    // skipCheck bypasses only the board checks; the decimation check below still runs.
    if (!skipCheck && !k.checks(g, m)) {
        CloseAndReport(g);
        return 0;
    }
    // A channel whose rate gives no decimation factor cannot be set up: nothing is sent.
    for (_ptrList *e = m.ChanList; e != nullptr; e = e->next) {
        auto *c = static_cast<_genchan *>(e->data);
        if (Decimation(masterRate, c->SampleRate) == 0) {
            PrepMsg(F("TEXT_CHAN_BAD_DECIMATION", FirstID(c), static_cast<double>(c->SampleRate),
                      static_cast<double>(masterRate)));
            CloseAndReport(g);
            return 0;
        }
    }
    // The blocks sit back to back in zeroed buffers, one slice per channel. With 3 channels and
    // amplSize 20 the buffer is 60 bytes and the third channel's block starts at byte 40. Channels
    // beyond ChanCount are never built.
    const size_t n = static_cast<size_t>(m.ChanCount);
    std::vector<uint8_t> xdcr(n * k.xdcrSize), ampl(n * k.amplSize);
    _ptrList *xlist = nullptr, *alist = nullptr;
    bool ok = true;
    size_t i = 0;
    // The loop stops after the first failed build, but that channel's pointers have already been
    // added. The lists point into the vectors, so the vectors must outlive the sends.
    for (_ptrList *e = m.ChanList; ok && e != nullptr && i < n; e = e->next, ++i) {
        auto *c = static_cast<_genchan *>(e->data);
        void *xb = &xdcr[i * k.xdcrSize];
        void *ab = &ampl[i * k.amplSize];
        ok = k.build(c, Decimation(masterRate, c->SampleRate), rawSignal, xb, ab);
        PtrListAdd(&xlist, xb);
        PtrListAdd(&alist, ab);
    }
    // The optional hook runs only after every build has succeeded, before anything is sent.
    if (ok && k.afterBuild)
        k.afterBuild();
    // The amplifier blocks are sent only if the transducer send returned nonzero.
    if (ok)
        ok = k.sendXdcr(g->CommLink, m.DevCount, m.DevList, xlist) != 0;
    if (ok)
        ok = k.sendAmpl(g->CommLink, m.DevCount, m.DevList, alist) != 0;
    // The lists are released here, while the vectors their entries point into are still alive.
    PtrListDest(&xlist);
    PtrListDest(&alist);
    CloseAndReport(g);
    return ok ? 1 : 0;
}

} // namespace chan

namespace {


// The channels of the kind, walked board by board in step with each board's mask bits.
class Cursor {
public:
    explicit Cursor(_ptrList *list) : at_(list) {}
    // Returns null once the list is used up. A mask with more bits than there are channels
    // therefore yields null entries, which the checks reject.
    _genchan *next() {
        if (at_ == nullptr)
            return nullptr;
        auto *c = static_cast<_genchan *>(at_->data);
        at_ = at_->next;
        return c;
    }

private:
    _ptrList *at_;
};

// The number of channels a mask word selects; for example, 0x0B gives 3.
int SetBits(uint32_t word) { return __builtin_popcount(word); }


// The member starts zeroed and is filled only for a non-null set, so a null set gives DevCount 0.
TSpeKIVCardDevMember Member(TSpeKIVCardDevSet *set, int code) {
    TSpeKIVCardDevMember m{};
    if (set != nullptr)
        FormGenCardDevMember(set, code, &m);
    return m;
}


// The board's configuration is prepared for up to three banks. A bank count outside 1..3 fails
// without sending anything; otherwise success is a nonzero reply from the send.
bool DioHardConfig(TSharedGlobal *g, const char *node, const char *board) {
    uint8_t config[3 * KIV_DIOCONFIG_SIZE] = {};
    int32_t banks = 0;
    PrepDioHardConfigParms(g, node, board, config, &banks);
    return banks >= 1 && banks <= 3 && SetDioHardConfigParms(g->CommLink, board, config, banks) != 0;
}

} // namespace

// ---- pulse counters ----

QEM_CAPI int PrepGrpGenDigPCXdcr(int kind, TSpeKIVCardDevSet *set, int rawSignal, float masterRate, int skipCheck) {
    // Kind 2 means DIO boards with member code 115; any other kind means MPB boards with member
    // code 105.
    const bool dio = kind == 2;
    const char *model = dio ? "MS_DIO" : "MS_MPB";
    KindOps k;
    k.name = "PrepGrpGenDigPCXdcr";
    k.xdcrSize = KIV_GENDIGPC_XDCR_SIZE;
    k.amplSize = 20;
    // Channels are drawn from the cursor in board order and then in mask-bit order, so the channel
    // list must follow the same order. Each board is checked against its first channel.
    k.checks = [&](TSharedGlobal *g, const TSpeKIVCardDevMember &m) {
        Cursor cur(m.ChanList);
        // lastCounter persists across banks and boards. A bank without counters is therefore
        // checked with the most recent counter found before it.
        _genchan *lastCounter = nullptr;
        for (_devList *d = m.DevList; d != nullptr; d = d->next) {
            // A DIO board has three banks of 8 bits; an MPB board has one bank of 10 bits. In
            // both, the two lowest bits are not counters.
            const int banks = dio ? 3 : 1;
            const int counters = dio ? 6 : 8;
            _genchan *boardFirst = nullptr;
            std::vector<_genchan *> chans;
            for (int w = 0; w < banks; ++w)
                for (int bit = 0; bit < 2 + counters; ++bit)
                    if (d->mask[w] & (1u << bit))
                        chans.push_back(cur.next());
            // Null when the board's masks select no bits or when the channel list runs out first.
            boardFirst = chans.empty() ? nullptr : chans[0];
            if (boardFirst == nullptr || !VerifyDigPCBoardHardware(g, d->id, model, boardFirst))
                return false;
            size_t at = 0;
            for (int w = 0; w < banks; ++w) {
                const _genchan *bankFirst = nullptr;
                for (int bit = 0; bit < 2 + counters; ++bit) {
                    if ((d->mask[w] & (1u << bit)) == 0)
                        continue;
                    _genchan *c = chans[at++];
                    // Bits 0 and 1 take no part in the rate or configuration checks. For example,
                    // DIO mask 0x0C selects counters at bits 2 and 3, and their rates must be
                    // equal.
                    if (c == nullptr || bit < 2)
                        continue;
                    if (bankFirst == nullptr)
                        bankFirst = c;
                    else if (!(c->SampleRate == bankFirst->SampleRate)) {
                        PrepMsg(T("TEXT_DIGPC_BADRATES"));
                        return false;
                    }
                    lastCounter = c;
                }
                // Before the first counter there is nothing of this kind to hold against
                // the board's configuration.
                if (dio && lastCounter != nullptr && !VerifyDioDigPCHardConfig(QEM_MAIN_WND, lastCounter, 0))
                    return false;
            }
            // For DIO boards the hardware configuration is sent during the checks, before any
            // transducer block.
            if (dio && !DioHardConfig(g, boardFirst->NodeName, d->id))
                return false;
        }
        return true;
    };
    // Zero signal limits are passed, so a raw or uncalibrated counter gets limits 0..0 with
    // identity scaling.
    k.build = [&](_genchan *c, int32_t dec, int raw, void *xb, void *ab) {
        const Ampl a = AmplOf(c, raw, 0.0f, 0.0f);
        return GenDigPCXdcrConstruct(c, kind, c->XdcrRec, dec, xb) != 0 &&
               GenDigPCAmplConstruct(a.lo, a.hi, a.slope, a.intercept, ab) != 0;
    };
    k.sendXdcr = [&](MiStCommObject *comm, int n, _devList *d, _ptrList *l) {
        return SetGenDigPCGrpXdcrParms(comm, kind, n, d, l);
    };
    k.sendAmpl = [&](MiStCommObject *comm, int n, _devList *d, _ptrList *l) {
        return SetGenDigPCGrpAmplParms(comm, kind, n, d, l);
    };
    return PrepGroup(k, Member(set, dio ? 115 : 105), rawSignal, masterRate, skipCheck);
}

// ---- universal digital inputs ----

namespace {

// The first channel to claim a line records its threshold settings and owner; every later channel
// on that line is compared with them.
struct UdbLine {
    bool taken = false;
    int32_t mode = 0, period = 0, lower = 0, upper = 0;
    std::string owner;
};
// Output power is held per connector, thresholds per line.
struct UdbConnector {
    bool powerTaken = false;
    int32_t power = 0;
    std::string powerOwner;
    UdbLine line[2];
};

// Only supply modes 0 and 1 have names; any other mode yields empty text in the message.
const char *PowerName(const TSharedGlobal *g, int mode) {
    return (g->SupplyNames != nullptr && (mode == 0 || mode == 1)) ? g->SupplyNames[mode] : "";
}

bool UdbBoardChecks(TSharedGlobal *g, _devList *d, Cursor &cur) {
    const int count = SetBits(d->mask[1]) + SetBits(d->mask[2]) + SetBits(d->mask[3] & 0xFFFFu);
    std::vector<_genchan *> chans;
    for (int i = 0; i < count; ++i)
        chans.push_back(cur.next());
    if (chans.empty() || chans[0] == nullptr || !VerifyUdbBoardHardware(g, d->id, chans[0]))
        return false;
    UdbConnector conn[16];
    for (_genchan *c : chans) {
        if (c == nullptr || c->XdcrRec == nullptr)
            return false;
        if (!UnivDigVerify_Power_Thresholds(QEM_MAIN_WND, c))
            return false;
        char board[KIV_CONNID_SIZE] = {};
        int32_t kind = 0, index = 0;
        if (!UdbDigConnIDParse(c->ConnID, board, &kind, &index))
            return false;
        const int n = kind == 3 ? index : index / 2;
        // The result must fit the 16 connectors held above; anything outside 0..15 fails without a
        // message.
        if (n < 0 || n > 15)
            return false;
        const auto *x = static_cast<const _univdigxdcr *>(c->XdcrRec);
        UdbConnector &u = conn[n];
        if (!u.powerTaken) {
            u.powerTaken = true;
            u.power = x->OutputPower;
            u.powerOwner = FirstID(c);
        } else if (u.power != x->OutputPower) {
            PrepMsg(F("TEXT_UDB_POWER_INCONSISTENT", PowerName(g, x->OutputPower), FirstID(c), PowerName(g, u.power),
                      u.powerOwner.c_str()));
            return false;
        }
        for (int line = 0; line < 2; ++line) {
            if (kind != 3 && line != index % 2)
                continue;
            UdbLine &l = u.line[line];
            if (!l.taken) {
                l.taken = true;
                l.mode = x->ThresholdMode;
                l.period = x->ThresholdIntPeriodOption;
                l.lower = x->LowerThreshold;
                l.upper = x->UpperThreshold;
                l.owner = FirstID(c);
                continue;
            }
            // Modes agree when they are equal or both nonzero. Mode 0 then compares the
            // integration period, while a nonzero mode compares both thresholds. So modes 1 and 2
            // with equal thresholds pass, but modes 0 and 1 fail.
            bool agree = x->ThresholdMode == l.mode || (x->ThresholdMode != 0 && l.mode != 0);
            if (agree)
                agree = x->ThresholdMode == 0 ? x->ThresholdIntPeriodOption == l.period
                                              : (x->LowerThreshold == l.lower && x->UpperThreshold == l.upper);
            if (!agree) {
                PrepMsg(F("TEXT_UDB_THRESH_INCONSISTENT", FirstID(c), l.owner.c_str()));
                return false;
            }
        }
    }
    return true;
}

} // namespace

QEM_CAPI int PrepGrpUnivDigXdcr(TSpeKIVCardDevSet *set, int rawSignal, float masterRate, int skipCheck) {
    KindOps k;
    k.name = "PrepGrpUnivDigXdcr";
    k.xdcrSize = KIV_UNIVDIG_XDCR_SIZE;
    k.amplSize = 20;
    // All boards share one cursor, so each board takes the channels that follow the previous
    // board's.
    k.checks = [](TSharedGlobal *g, const TSpeKIVCardDevMember &m) {
        Cursor cur(m.ChanList);
        for (_devList *d = m.DevList; d != nullptr; d = d->next)
            if (!UdbBoardChecks(g, d, cur))
                return false;
        return true;
    };
    k.build = [](_genchan *c, int32_t dec, int raw, void *xb, void *ab) {
        const Ampl a = AmplOf(c, raw, 0.0f, 0.0f);
        return UnivDigXdcrConstruct(c, c->XdcrRec, dec, xb) != 0 &&
               UnivDigAmplConstruct(a.lo, a.hi, a.slope, a.intercept, ab) != 0;
    };
    // The group send functions are assigned directly, so their signatures must match the KindOps
    // slots.
    k.sendXdcr = SetUnivDigGrpXdcrParms;
    k.sendAmpl = SetUnivDigGrpAmplParms;
    return PrepGroup(k, Member(set, 120), rawSignal, masterRate, skipCheck);
}

// ---- high level ----

QEM_CAPI int PrepGrpHiLevXdcr(TSpeKIVCardDevSet *set, int rawSignal, float masterRate, int skipCheck) {
    KindOps k;
    k.name = "PrepGrpHiLevXdcr";
    k.xdcrSize = KIV_HILEV_XDCR_SIZE;
    k.amplSize = 24;
    // Channels are counted from the low 16 bits of mask word 0. veryFirst spans every board, so
    // all high-level channels in the group must share one rate.
    k.checks = [](TSharedGlobal *g, const TSpeKIVCardDevMember &m) {
        Cursor cur(m.ChanList);
        const _genchan *veryFirst = nullptr;
        for (_devList *d = m.DevList; d != nullptr; d = d->next) {
            std::vector<_genchan *> chans;
            for (int i = 0; i < SetBits(d->mask[0] & 0xFFFFu); ++i)
                chans.push_back(cur.next());
            if (chans.empty() || chans[0] == nullptr ||
                !VerifyChanBoardHardware(g, chans[0]->NodeName, d->id, "MS_HILEV"))
                return false;
            for (_genchan *c : chans) {
                if (c == nullptr)
                    return false;
                if (veryFirst == nullptr)
                    veryFirst = c;
                else if (!(c->SampleRate == veryFirst->SampleRate)) {
                    PrepMsg(T("TEXT_HILEV_BADRATES"));
                    return false;
                }
            }
        }
        return true;
    };
    k.build = [](_genchan *c, int32_t dec, int raw, void *xb, void *ab) {
        // A missing transducer record gives range 0. The range selects the raw signal limits and
        // is passed on to the amplifier block as well.
        const int range = c->XdcrRec != nullptr ? static_cast<const _hilevxdcr *>(c->XdcrRec)->XdcrMode : 0;
        float lo = 0.0f, hi = 0.0f;
        HiLevGetSigLimits(range, &lo, &hi);
        const Ampl a = AmplOf(c, raw, lo, hi);
        return HiLevXdcrConstruct(c, c->XdcrRec, dec, xb) != 0 &&
               HiLevAmplConstruct(range, a.lo, a.hi, a.slope, a.intercept, ab) != 0;
    };
    k.sendXdcr = SetHiLevGrpXdcrParms;
    k.sendAmpl = SetHiLevGrpAmplParms;
    return PrepGroup(k, Member(set, 101), rawSignal, masterRate, skipCheck);
}

// ---- thermocouples ----

QEM_CAPI int PrepGrpGenTCXdcr(TSpeKIVCardDevSet *set, int xdcrType, int rawSignal, float masterRate, int skipCheck) {
    KindOps k;
    k.name = "PrepGrpGenTCXdcr";
    k.xdcrSize = KIV_GENTC_XDCR_SIZE;
    k.amplSize = 20;
    // Type 110 boards use only the low 8 mask bits; other types use all 32.
    const uint32_t boardBits = xdcrType == 110 ? 0xFFu : 0xFFFFFFFFu;
    k.checks = [&](TSharedGlobal *g, const TSpeKIVCardDevMember &m) {
        Cursor cur(m.ChanList);
        for (_devList *d = m.DevList; d != nullptr; d = d->next) {
            std::vector<_genchan *> chans;
            for (int i = 0; i < SetBits(d->mask[0] & boardBits); ++i)
                chans.push_back(cur.next());
            if (chans.empty() || chans[0] == nullptr ||
                !VerifyChanBoardHardware(g, chans[0]->NodeName, d->id, chans[0]->HardType))
                return false;
            for (_genchan *c : chans) {
                if (c == nullptr)
                    return false;
                // Rates are compared only within a board, against that board's first channel.
                if (!(c->SampleRate == chans[0]->SampleRate)) {
                    const char *hard = XdcrGenTCHardNameStr(xdcrType);
                    PrepMsg(F("TEXT_GENTC_BADRATES", d->id, hard != nullptr ? hard : ""));
                    return false;
                }
            }
        }
        return true;
    };
    k.build = [](_genchan *c, int32_t dec, int raw, void *xb, void *ab) {
        const int tc = c->XdcrRec != nullptr ? static_cast<const _gentcxdcr *>(c->XdcrRec)->TCType : 0;
        float lo = 0.0f, hi = 0.0f;
        TCGetSigLimits(tc, &lo, &hi);
        const Ampl a = AmplOf(c, raw, lo, hi);
        return GenTCXdcrConstruct(c, c->XdcrRec, dec, xb) != 0 &&
               GenTCAmplConstruct(a.lo, a.hi, a.slope, a.intercept, ab) != 0;
    };
    // xdcrType is captured by value here, while the checks lambda holds references that stay valid
    // only during PrepGroup.
    k.sendXdcr = [xdcrType](MiStCommObject *comm, int n, _devList *d, _ptrList *l) {
        return SetGenTCGrpXdcrParms(comm, xdcrType, n, d, l);
    };
    k.sendAmpl = [xdcrType](MiStCommObject *comm, int n, _devList *d, _ptrList *l) {
        return SetGenTCGrpAmplParms(comm, xdcrType, n, d, l);
    };
    // Only types 110 and 113 get a member; any other type leaves it zeroed, and PrepGroup reports
    // an internal error.
    TSpeKIVCardDevMember m{};
    if (xdcrType == 110 || xdcrType == 113)
        m = Member(set, xdcrType);
    return PrepGroup(k, m, rawSignal, masterRate, skipCheck);
}

// ---- single channels ----

QEM_CAPI int PrepGenDigPCXdcr(int kind, _genchan *channel, int rawSignal, float masterRate, int skipCheck) {
    // The group path does the work; kind and options pass through unchanged.
    return Single(channel, [&](TSpeKIVCardDevSet *s) {
        return PrepGrpGenDigPCXdcr(kind, s, rawSignal, masterRate, skipCheck);
    });
}
QEM_CAPI int PrepUnivDigXdcr(_genchan *channel, int rawSignal, float masterRate, int skipCheck) {
    return Single(channel, [&](TSpeKIVCardDevSet *s) { return PrepGrpUnivDigXdcr(s, rawSignal, masterRate, skipCheck); });
}
QEM_CAPI int PrepHiLevXdcr(_genchan *channel, int rawSignal, float masterRate, int skipCheck) {
    return Single(channel, [&](TSpeKIVCardDevSet *s) { return PrepGrpHiLevXdcr(s, rawSignal, masterRate, skipCheck); });
}
QEM_CAPI int PrepGenTCXdcr(_genchan *channel, int rawSignal, float masterRate, int skipCheck) {
    // The type is read once from the channel; it picks the member code and the mask width in the
    // group call.
    const int type = XdcrTypeOf(channel);
    return Single(channel, [&](TSpeKIVCardDevSet *s) {
        return PrepGrpGenTCXdcr(s, type, rawSignal, masterRate, skipCheck);
    });
}

// Handles one bitwise channel without PrepGroup. Kind 1 is an MPB board and kind 2 a DIO board;
// any other kind fails before the link opens. A connector ID that fails to parse closes the link
// without a message.
QEM_CAPI int PrepGenBWIXdcr(int kind, _genchan *channel, float masterRate, int skipCheck) {
    if (channel == nullptr || channel->Shared == nullptr || (kind != 1 && kind != 2))
        return 0;
    TSharedGlobal *g = channel->Shared;
    if (!ControlLinkOpen(g, 1))
        return 0;
    char board[KIV_CONNID_SIZE] = {};
    int32_t bank = 0, mask = 0;
    bool ok = kind == 1 ? MpbDigConnIDParse(channel->ConnID, board, &mask) != 0
                        : DioDigConnIDParse(channel->ConnID, board, &bank, &mask) != 0;
    if (ok && !skipCheck) {
        ok = VerifyChanBoardHardware(g, channel->NodeName, board, kind == 1 ? "MS_MPB" : "MS_DIO") != 0;
        if (ok && kind == 2)
            ok = VerifyDioDigBitIOHardConfig(QEM_MAIN_WND, channel, 0) != 0 &&
                 DioHardConfig(g, channel->NodeName, board);
    }
    // The decimation is reported only if parsing and the checks passed; an earlier failure already
    // explains the outcome.
    const int32_t dec = Decimation(masterRate, channel->SampleRate);
    if (ok && dec == 0) {
        PrepMsg(F("TEXT_CHAN_BAD_DECIMATION", FirstID(channel), static_cast<double>(channel->SampleRate),
                  static_cast<double>(masterRate)));
        ok = false;
    }
    if (ok) {
        // Rate, decimation factor and a third word left 0, little-endian.
        uint8_t block[KIV_GENBWIO_XDCR_SIZE] = {};
        uint32_t rateBits = 0;
        // The float's four bytes are copied as a bit pattern, not converted to an integer.
        memcpy(&rateBits, &channel->SampleRate, 4);
        // The shifts write each word low byte first whatever the host order. For example,
        // decimation 10 puts 0A 00 00 00 in bytes 4..7.
        const uint32_t words[2] = {rateBits, static_cast<uint32_t>(dec)};
        for (int w = 0; w < 2; ++w)
            for (int b = 0; b < 4; ++b)
                block[w * 4 + b] = static_cast<uint8_t>(words[w] >> (8 * b));
        ok = SetGenBWIOXdcrParms(g->CommLink, kind, channel->ConnID, block) != 0;
    }
    CloseAndReport(g);
    return ok ? 1 : 0;
}
