// The live displays' rules per kind of channel: signal limits, the meter's factor, the
// device reads and the conversion into the chosen units.
#include <math.h>

#include "kivboards.h"
#include "kivparms.h"
#include "livedlg.h"
#include "qem_xdcrrecs.h"

namespace {

// Returns null when the channel has no shared globals, so every device read below then receives a
// null link instead of dereferencing a missing block.
MiStCommObject *Link(const LiveChannel &l) { return l.shared != nullptr ? l.shared->CommLink : nullptr; }

// The HLSS limits' second argument: the thermocouple type of a thermocouple module, the
// excitation of a bridge module, else the input range.
int HlssParam(const _hlssxdcr *r) {
    // For module type 5, a missing parameter block gives -1 instead of a dereference.
    if (r->SmartType == 5)
        return r->SmartParms != nullptr ? static_cast<const _smarttcparms *>(r->SmartParms)->TCType : -1;
    if (IsSmartBridgeType(r->SmartType)) {
        if (r->SmartParms == nullptr) return -1;
        const float e = static_cast<const _smartbridgeparms *>(r->SmartParms)->Excitation;
        // The float excitation is truncated toward zero, so 5.0 gives 5 and 2.7 gives 2. NaN,
        // infinity or a magnitude of 1e9 or more gives -1, which keeps the conversion to int in
        // range.
        return isfinite(e) && fabsf(e) < 1e9f ? static_cast<int>(e) : -1;
    }
    return r->XdcrMode;
}

// Whether the output follows the excitation, and the excitation the record defines.
bool Proportional(const LiveChannel &l, float *defined) {
    *defined = 0.0f;
    // The out-value is zeroed first, so the default case and a failed HLSS lookup both leave 0 as
    // the defined excitation.
    switch (l.type) {
    case LiveType::Hlss: {
        int32_t scaling = 0;
        // Proportional only when the lookup succeeds and also reports a nonzero scaling. The
        // defined excitation is whatever that call wrote.
        return GetHlssExcitParms(l.record, &scaling, defined) != 0 && scaling != 0;
    }
    case LiveType::Bridge: {
        // Bridge and low-level records carry the flag and the excitation themselves, so both come
        // straight from the record.
        const auto *r = static_cast<const _bridgexdcr *>(l.record);
        *defined = r->Excitation;
        return r->ExcitProportional != 0;
    }
    case LiveType::LoLev: {
        const auto *r = static_cast<const _lolevxdcr *>(l.record);
        *defined = r->Excitation;
        return r->ExcitProportional != 0;
    }
    default: return false;
    }
}

} // namespace

// Both limits start at 0, so a type that matches no case reports the range [0, 0].
void LiveSigLimits(const LiveChannel &l, float *lower, float *upper) {
    *lower = *upper = 0.0f;
    switch (l.type) {
    case LiveType::HiLev: HiLevGetSigLimits(static_cast<const _hilevxdcr *>(l.record)->XdcrMode, lower, upper); break;
    case LiveType::Hlss: {
        const auto *r = static_cast<const _hlssxdcr *>(l.record);
        HlssGetSigLimits(r->SmartType, HlssParam(r), lower, upper);
        break;
    }
    // Bridge and low-level channels always use a fixed -10 to 10, whatever their record holds.
    case LiveType::Bridge:
    case LiveType::LoLev:
        *lower = -10.0f;
        *upper = 10.0f;
        break;
    case LiveType::GenTC: TCGetSigLimits(static_cast<const _gentcxdcr *>(l.record)->TCType, lower, upper); break;
    case LiveType::GenVirt: {
        const auto *r = static_cast<const _genvirtxdcr *>(l.record);
        // For type 108 the lower limit stays 0. With 12 bits the upper limit is 2^12 - 1 = 4095,
        // and a count of 0 is raised to 1, giving 1.
        if (r->Gen.XdcrType == 108) {
            // A word of the record's bit count; counted in double, so 32 bits do not
            // overflow, and a count out of reason taken at its nearest bound.
            const int bits = r->DataBitLength < 1 ? 1 : r->DataBitLength > 32 ? 32 : r->DataBitLength;
            *upper = static_cast<float>(ldexp(1.0, bits) - 1.0);
        } else {
            *lower = r->SigDataMin;
            *upper = r->SigDataMax;
        }
        break;
    }
    case LiveType::UnivDig: UnivDigGetSigLimits(static_cast<const _univdigxdcr *>(l.record)->XdcrMode, lower, upper); break;
    case LiveType::GenDigPC: {
        const int mode = static_cast<const _digpcxdcr *>(l.record)->XdcrMode;
        // Board kind 1 takes the Mpb limits; every other board kind takes the Dio limits.
        if (l.boardKind == 1) MpbDigPCGetSigLimits(mode, lower, upper);
        else DioDigPCGetSigLimits(mode, lower, upper);
        break;
    }
    }
}

// 9.99 is the factor for every type except two. UnivDig gets 1.1 unless its mode is 4, and
// GenDigPC gets 1.1 unless it is on board kind 1 with mode 3.
float LiveSigFactor(const LiveChannel &l) {
    switch (l.type) {
    case LiveType::UnivDig: return static_cast<const _univdigxdcr *>(l.record)->XdcrMode == 4 ? 9.99f : 1.1f;
    case LiveType::GenDigPC:
        return l.boardKind == 1 && static_cast<const _digpcxdcr *>(l.record)->XdcrMode == 3 ? 9.99f : 1.1f;
    default: return 9.99f;
    }
}

// Forwards to the device read for the channel's kind, using the link and the channel's ConnID, and
// returns that read's result. A kind that matches no case returns 0 and leaves value untouched.
int LiveReadValue(const LiveChannel &l, float *value) {
    MiStCommObject *link = Link(l);
    const char *conn = l.chan->ConnID;
    switch (l.type) {
    case LiveType::HiLev: return GetHiLevVoltage(link, conn, value);
    case LiveType::Hlss: return GetHlssVoltage(link, conn, 1, value);
    case LiveType::Bridge: return GetBridgeVoltage(link, conn, 1, value);
    case LiveType::GenTC: return GetGenTCTemp(link, l.gen()->XdcrType, conn, value);
    case LiveType::GenVirt: return GetGenVirtSigValue(link, l.gen()->XdcrType, conn, value);
    case LiveType::LoLev: return GetLoLevVoltage(link, conn, 1, value);
    case LiveType::UnivDig: return GetUnivDigValue(link, conn, value);
    case LiveType::GenDigPC: return GetGenDigPCValue(link, l.boardKind, conn, value);
    }
    return 0;
}

// Same dispatch as the single read, but fills buffer with samples values over the given seconds. A
// kind that matches no case returns 0.
int LiveReadFrame(const LiveChannel &l, uint32_t samples, float *buffer, float seconds) {
    MiStCommObject *link = Link(l);
    const char *conn = l.chan->ConnID;
    switch (l.type) {
    case LiveType::HiLev: return GetHiLevBuff(link, conn, 0, samples, buffer, seconds);
    case LiveType::Hlss: return GetHlssBuff(link, conn, 0, samples, buffer, seconds);
    case LiveType::Bridge: return GetBridgeBuff(link, conn, 0, samples, buffer, seconds);
    case LiveType::GenTC: return GetGenTCBuff(link, l.gen()->XdcrType, conn, samples, buffer, seconds);
    case LiveType::GenVirt: return GetGenVirtBuff(link, l.gen()->XdcrType, conn, samples, buffer, seconds);
    case LiveType::LoLev: return GetLoLevBuff(link, conn, 0, samples, buffer, seconds);
    case LiveType::UnivDig: return GetUnivDigBuff(link, conn, samples, buffer, seconds);
    case LiveType::GenDigPC: return GetGenDigPCBuff(link, l.boardKind, conn, samples, buffer, seconds);
    }
    return 0;
}

// In engineering units a proportional channel is first scaled by the record's defined excitation,
// then put through the calibration line. For example, 0.002 with a defined 10, slope 500 and
// intercept 1 gives 0.02 * 500 + 1 = 11. Otherwise a proportional value is scaled by the channel's
// own excitation field, not the record's.
float LiveConvert(const LiveChannel &l, int engineering, float value) {
    float defined = 0.0f;
    const bool proportional = Proportional(l, &defined);
    if (engineering) {
        if (proportional) value *= defined;
        return value * l.gen()->CalSlope + l.gen()->CalIntercept;
    }
    return proportional ? value * l.excitation : value;
}

// Help topic 2305 for low-level channels, 2306 for every other kind.
DWORD LiveDvmHelp(const LiveChannel &l) { return l.type == LiveType::LoLev ? 2305 : 2306; }

// On failure the user is told and closable is set before the window is destroyed, so the flag
// already holds while it tears down. A false return means the dialog window is gone.
bool LiveArmTimer(CDialog *dlg, UINT ms, int &running, int &closable) {
    if (dlg->SetTimer(kLiveTimer, ms) != 0) {
        running = 1;
        return true;
    }
    running = 0;
    ChnMessage(dlg, ChnString(4), ChnBox::Exclaim);
    closable = 1;
    dlg->DestroyWindow();
    return false;
}
