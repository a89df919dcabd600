// The record operations and checks every data mode type shares.
#include "data.h"

using namespace data;

// Sets every shared field to its default. Prefix must already be set, since it picks MaxInputs:
// 255 for the BRSHIS prefix, 256 for any other or a null one. Inputs starts empty and unallocated.
QEM_CAPI void GenDataInit(_gendata *d) {
    d->ID[0] = '\0';
    d->MessageInput = 0;
    d->SampleRate = 0.0f;
    d->MaxInputs = (d->Prefix != nullptr && strcmp(d->Prefix, "BRSHIS") == 0) ? 255 : 256;
    d->NumInputs = 0;
    d->Inputs = nullptr;
    d->TrigSet = 1;
    d->TrigCond = 0;
    d->TrigChan[0] = '\0';
    d->DataStorage = 1;
    d->OwnRate = 0;
    d->MasterFirst = 0;
    d->HaveTimeChan = 0;
    d->NodeName[0] = '\0';
    snprintf(d->Connector, sizeof d->Connector, "%s", "n/a");
    snprintf(d->BoardType, sizeof d->BoardType, "%s", "n/a");
}

// Gives dst its own input list. dst->NumInputs must already hold the count, because it is read
// from dst and not from src; each name is then copied from src by index. A zero or negative count
// leaves dst with no list, and a failed pointer-array allocation sets the count to 0.
QEM_CAPI void GenDataCopy(_gendata *src, _gendata *dst) {
    if (dst->NumInputs <= 0) {
        dst->NumInputs = 0;
        dst->Inputs = nullptr;
        return;
    }
    const int n = dst->NumInputs;
    dst->Inputs = static_cast<char **>(calloc(static_cast<size_t>(n), sizeof(char *)));
    if (dst->Inputs == nullptr) {
        dst->NumInputs = 0;
        return;
    }
    for (int i = 0; i < n; ++i) {
        dst->Inputs[i] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
        if (dst->Inputs[i] != nullptr)
            snprintf(dst->Inputs[i], QEM_ITEM_ID_SIZE, "%s", input(src, i));
    }
}

// Frees the list only when both the count and the pointer are set, then clears both, so a repeated
// call frees nothing.
QEM_CAPI void GenDataDestroy(_gendata *d) {
    if (d->NumInputs != 0 && d->Inputs != nullptr)
        DeleteChanList(&d->NumInputs, d->Inputs);
    d->Inputs = nullptr;
    d->NumInputs = 0;
}

namespace {
// The trigger channel takes part when TrigSet is 1 with a nonzero condition, or when TrigSet is 2
// whatever the condition. TrigSet 1 with TrigCond 0 is not gated.
bool gated(const _gendata *d) { return (d->TrigSet == 1 && d->TrigCond != 0) || d->TrigSet == 2; }
} // namespace

// Stores the inputs' common rate and returns 1. When the inputs disagree, the rate becomes 0 and 0
// is returned. Messages go out only when notify is set.
QEM_CAPI int32_t GenData_SetRate(HWND window, _gendata *d, int32_t trigCheck, int32_t notify, int32_t warning) {
    const char *cap = caption(warning);
    float rate = 0.0f;
    if (!SameSampleRates(d->NumInputs, d->Inputs, d->Shared, &rate)) {
        d->SampleRate = 0.0f;
        if (notify)
            report(d, window, FormatString(msg("TEXT_BADDATARATE"), d->ID), cap);
        return 0;
    }
    d->SampleRate = rate;
    // This check runs after SampleRate is stored, so a trigger mismatch returns 0 but keeps the
    // input rate. A trigger channel whose rate cannot be read passes.
    if (trigCheck && gated(d)) {
        float trigRate = 0.0f;
        if (GetChanSampRate(d->TrigChan, d->Shared, &trigRate) && !SampleRatesMatch(trigRate, d->SampleRate)) {
            if (notify)
                report(d, window, FormatString(msg("TEXT_DM_BADTRIGRATE"), d->ID, d->TrigChan), cap);
            return 0;
        }
    }
    return 1;
}

// With a window, the checks stop at the first fault, as a dialog needs. Without one, every fault
// is reported and 0 comes at the end. An unknown channel with a window and warning set is only a
// warning. A misplaced message channel always stops at once.
QEM_CAPI int32_t GenData_Verify(HWND window, _gendata *d, int32_t warning) {
    const char *warnCap = caption(warning);
    TSharedGlobal *g = d->Shared;
    // A message-input record uses only its first input, which must be a known message channel.
    if (d->MessageInput) {
        const char *in = input(d, 0);
        int32_t isMessage = 0;
        if (!GetChanIsMessage(in, g, &isMessage)) {
            report(d, window, FormatString(msg("TEXT_BADDATAINPID"), d->ID, in), warnCap);
            return (window != nullptr && warning) ? 1 : 0;
        }
        if (!isMessage) {
            report(d, window, FormatString(msg("TEXT_GENDATA_NOT_MSG_CH"), d->ID, in));
            return 0;
        }
        return 1;
    }
    int32_t result = 1;
    for (int i = 0; i < d->NumInputs; ++i) {
        const char *in = input(d, i);
        // Every property of the input is read at once: a channel found for one is found
        // for all.
        int32_t logical = 0, isMessage = 0, type = 0;
        char *node = nullptr;
        if (!GetChanInputProps(in, g, &logical, &isMessage, &node, &type)) {
            report(d, window, FormatString(msg("TEXT_BADDATAINPID"), d->ID, in), warnCap);
            if (window != nullptr) {
                if (!warning)
                    return 0;
            } else {
                result = 0;
            }
            continue;
        }
        if (isMessage) {
            report(d, window, FormatString(msg("TEXT_GENDATA_BAD_MSG_CH"), d->ID, in));
            return 0;
        }
        if (node != nullptr && strcmp(node, d->NodeName) != 0) {
            report(d, window, FormatString(msg("TEXT_GENDATA_BADNODE"), d->ID, in));
            if (window != nullptr)
                return 0;
            result = 0;
        }
        // With three inputs and HaveTimeChan set, only index 2 is checked as the time channel.
        // With MasterFirst set, only index 0 is checked as the master.
        const int32_t master = (d->MasterFirst && i == 0) ? 1 : 0;
        const int32_t time = (d->HaveTimeChan && i == d->NumInputs - 1) ? 1 : 0;
        if (!dataTypeAllowed(d, master, time, type)) {
            report(d, window, FormatString(msg("TEXT_GENDATA_BAD_DATA_TYPE"), d->ID, in, typeName(type, 0).c_str()));
            if (window != nullptr)
                return 0;
            result = 0;
        }
    }
    if (gated(d)) {
        int32_t isMessage = 0;
        if (GetChanIsMessage(d->TrigChan, g, &isMessage) && isMessage) {
            report(d, window, FormatString(msg("TEXT_GENDATA_BAD_MSG_CH"), d->ID, d->TrigChan));
            return 0;
        }
        int32_t logical = 0;
        if (!GetChanIsLogical(d->TrigChan, g, &logical)) {
            report(d, window, FormatString(msg("TEXT_BADTRIGID"), d->ID, d->TrigChan), warnCap);
            if (window != nullptr) {
                if (!warning)
                    return 0;
            } else {
                result = 0;
            }
        } else if (!logical) {
            report(d, window, FormatString(msg("TEXT_NOTLOGICTRIG"), d->ID, d->TrigChan));
            if (window != nullptr)
                return 0;
            result = 0;
        }
    }
    return result;
}

namespace data {
// Tells whether type code t may feed an input of this Kind, given its master or time role. Codes
// are compared under the local names flt, i16, i8, u32 and u8. An unlisted Kind allows any type
// unless it is negative, and DM_NONE allows none. For example, a DM_PVSLICE time input of code 288
// passes, but a master of that code is refused.
int32_t dataTypeAllowed(const _gendata *d, int32_t master, int32_t time, int32_t t) {
    const bool flt = t == 32, i16 = t == 784, i8 = t == 776, u32 = t == 288, u8 = t == 264;
    switch (d->Kind) {
    case DM_NONE:
        return 0;
    case DM_TIMHIS:
    case DM_EVSLICE:
        return time ? (flt || u32) : 1;
    case DM_BRSHIS:
        return 1;
    case DM_PEKVAL:
        return flt || i16 || i8;
    case DM_PVSLICE:
        if (time)
            return flt || u32;
        if (master)
            return flt || i16 || i8;
        return 1;
    case DM_PVMATR:
    case DM_RANFLW:
    case DM_TIMLEV:
    case DM_TAL_1D:
        return flt || i16;
    case DM_DIGBWO:
    case DM_MSGLOG:
    case DM_DIOBWO:
        return u8;
    default:
        return d->Kind < 0 ? 0 : 1;
    }
}
} // namespace data

// Only inputs that are not channel IDs but are soft items can be time channels, recognised by the
// prefix TIMECHAN; inputs found in neither list are skipped. The last input must be a time channel
// exactly when HaveTimeChan is set, and no other input may be one.
QEM_CAPI int32_t TimeChanVerify(HWND window, _gendata *d) {
    int32_t result = 1;
    TSharedGlobal *g = d->Shared;
    for (int i = 0; i < d->NumInputs; ++i) {
        const char *in = input(d, i);
        bool timeChan = false;
        if (GetChanIDIdx(in, g) < 0) {
            const int s = GetSoftIDIdx(in, g);
            if (s < 0)
                continue;
            const _gensoft *soft = g->SoftItems != nullptr ? g->SoftItems[s] : nullptr;
            timeChan = soft != nullptr && soft->Prefix != nullptr && strcmp(soft->Prefix, "TIMECHAN") == 0;
        }
        std::string problem;
        if (i == d->NumInputs - 1 && d->HaveTimeChan) {
            if (!timeChan)
                problem = FormatString(msg("TEXT_GENDATA_NOTTIMECHN"), d->ID, in);
        } else if (timeChan) {
            problem = FormatString(msg("TEXT_GENDATA_TIMECHAN"), d->ID, in);
        }
        if (!problem.empty()) {
            report(d, window, problem);
            if (window != nullptr)
                return 0;
            result = 0;
        }
    }
    return result;
}

// Store type 0 needs no full scale. Otherwise each code-32 input, except the trailing time
// channel, needs hi above lo. Inputs whose type or full scale cannot be read are skipped. Lo 0
// with hi 0 fails.
QEM_CAPI int32_t ChanFSVerify(HWND window, _gendata *d, int16_t storeType, int32_t warning) {
    if (storeType == 0)
        return 1;
    const char *cap = caption(warning);
    const int n = d->HaveTimeChan ? d->NumInputs - 1 : d->NumInputs;
    int32_t result = 1;
    for (int i = 0; i < n; ++i) {
        const char *in = input(d, i);
        int32_t type = 0;
        if (!GetChanDataType(in, d->Shared, &type) || type != 32)
            continue;
        float lo = 0.0f, hi = 0.0f;
        if (!GetChanFS(in, d->Shared, &lo, &hi))
            continue;
        if (!(hi > lo)) {
            report(d, window,
                   FormatString(msg("TEXT_FSUNDEFINED"), d->ID, in, optName(RC_FloatStoreType, storeType)), cap);
            if (window != nullptr)
                return 0;
            result = 0;
        }
    }
    return result;
}

// Always checks the trigger rate and reports with warning off.
QEM_CAPI int32_t GENDATASetRate(_gendata *d, HWND window, int32_t notify) {
    return GenData_SetRate(window, d, 1, notify, 0);
}

QEM_CAPI int32_t GENDATAVerify(_gendata *d, HWND window) { return GenData_Verify(window, d, 0); }
