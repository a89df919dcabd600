// The base functions every computed channel type builds on.
#include "soft.h"

using namespace soft;

namespace {

// Each ID gets its own zeroed QEM_ITEM_ID_SIZE buffer, so long IDs are cut. A failed entry
// allocation leaves that slot null while the rest are still copied. A count of 0 or null IDs gives
// null.
char **copyIds(int32_t count, char **ids) {
    if (count <= 0 || ids == nullptr)
        return nullptr;
    char **out = static_cast<char **>(calloc(static_cast<size_t>(count), sizeof(char *)));
    if (out == nullptr)
        return nullptr;
    for (int32_t i = 0; i < count; ++i) {
        out[i] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
        if (out[i] != nullptr && ids[i] != nullptr)
            snprintf(out[i], QEM_ITEM_ID_SIZE, "%s", ids[i]);
    }
    return out;
}

// An ID counts as defined when GetChanIDIdx finds it, or when any channel already in the ordered
// list carries it among its IDs.
bool definedBefore(_gensoft *s, const char *id, _ptrList *ordered) {
    if (GetChanIDIdx(id, s->Shared) >= 0)
        return true;
    for (_ptrList *p = ordered; p != nullptr; p = p->next) {
        const _gensoft *o = static_cast<const _gensoft *>(p->data);
        if (o == nullptr || o->IDs == nullptr)
            continue;
        for (int32_t i = 0; i < o->NumIDs; ++i)
            if (o->IDs[i] != nullptr && strcmp(o->IDs[i], id) == 0)
                return true;
    }
    return false;
}

// Walks the inputs with one property check; reports the first failing input.
template <class Check>
int32_t walkInputs(HWND window, _gensoft *s, const char *key, Check fails) {
    // The loop stops at the first failing input, reports it through a fresh Checker and returns 0.
    // Null entries are skipped.
    for (int32_t i = 0; i < s->NumInputChs && s->InputChIDs != nullptr; ++i) {
        const char *in = s->InputChIDs[i];
        if (in == nullptr || !fails(in))
            continue;
        Checker c{s, window};
        c.relation(FormatString(msg(key), firstId(s), in));
        return 0;
    }
    return 1;
}

} // namespace

const char *StatModeStr[3] = {"Min", "Max", "Range"};

// Fields are reset to a single-ID, single-input, 32-type state. Parms and SpecText are not
// touched, so each Init in these files calls this first and then sets its own values.
QEM_CAPI int32_t GenSoftInit(_gensoft *s) {
    if (s == nullptr)
        return 0;
    s->MaxIDs = 1;
    s->NumIDs = 0;
    s->IDs = nullptr;
    s->MultiOutProps = 0;
    s->IsMessage = 0;
    s->SampleRate = 0.0f;
    s->ChanDataType = 32;
    s->FSMin = 0.0f;
    s->FSMax = 0.0f;
    s->Description[0] = '\0';
    s->Type[0] = '\0';
    s->Units[0] = '\0';
    s->MaxInputChs = 1;
    s->NumInputChs = 0;
    s->InputChIDs = nullptr;
    s->IsLogical = 0;
    s->IsBitmap = 0;
    s->HasValidFlags = 0;
    s->Inherits = 0;
    s->NodeName[0] = '\0';
    return 1;
}

// Only the ID lists are duplicated into dst. When a copy yields null, the count is set to 0 so it
// never claims entries that are not there.
QEM_CAPI int32_t GenSoftCopy(_gensoft *src, _gensoft *dst) {
    if (src == nullptr || dst == nullptr)
        return 0;
    dst->IDs = copyIds(src->NumIDs, src->IDs);
    if (dst->IDs == nullptr)
        dst->NumIDs = 0;
    dst->InputChIDs = copyIds(src->NumInputChs, src->InputChIDs);
    if (dst->InputChIDs == nullptr)
        dst->NumInputChs = 0;
    return 1;
}

// Lists are freed only when their count is positive. Pointers and counts are cleared in every
// case, so a second call frees nothing.
QEM_CAPI int32_t GenSoftDestroy(_gensoft *s) {
    if (s == nullptr)
        return 0;
    if (s->NumIDs > 0)
        DeleteChanList(&s->NumIDs, s->IDs);
    s->IDs = nullptr;
    s->NumIDs = 0;
    if (s->NumInputChs > 0)
        DeleteChanList(&s->NumInputChs, s->InputChIDs);
    s->InputChIDs = nullptr;
    s->NumInputChs = 0;
    return 1;
}

// Returns 1 when any input, or extra, is not yet defined, i.e. referenced before definition. It
// returns 0 when all are defined and also for a null channel.
QEM_CAPI int32_t GenSoftRefB4Def(_gensoft *s, const char *extra, _ptrList *ordered) {
    if (s == nullptr)
        return 0;
    for (int32_t i = 0; i < s->NumInputChs && s->InputChIDs != nullptr; ++i)
        if (s->InputChIDs[i] != nullptr && !definedBefore(s, s->InputChIDs[i], ordered))
            return 1;
    if (extra != nullptr && !definedBefore(s, extra, ordered))
        return 1;
    return 0;
}

// An input fails only when its node name is known and differs from the channel's NodeName. Inputs
// with no known node pass.
QEM_CAPI int32_t GenSoftNodeVerify(HWND window, _gensoft *s) {
    if (s == nullptr)
        return 0;
    return walkInputs(window, s, "TEXT_GENSOFT_BADNODE", [s](const char *in) {
        char *node = nullptr;
        return GetChanNetNode(in, s->Shared, &node) && node != nullptr && strcmp(node, s->NodeName) != 0;
    });
}

// An input fails when GetChanIsMessage answers that it is a message channel.
QEM_CAPI int32_t GenSoftVerifyNoMsgChs(HWND window, _gensoft *s) {
    if (s == nullptr)
        return 0;
    return walkInputs(window, s, "TEXT_GENSOFT_BAD_MSG_CH", [s](const char *in) {
        int32_t isMessage = 0;
        return GetChanIsMessage(in, s->Shared, &isMessage) && isMessage;
    });
}

// Example: an input at 1000 with factor 10 gives 100 down, or 10000 up. If 10000 is above
// MasterSampleRate, the rate becomes 0 and the function returns 0. A factor of 0 or less also
// returns 0.
QEM_CAPI int32_t GenericSetDecRate(_gensoft *s, int32_t up, int32_t factor, HWND window, int32_t report) {
    if (s == nullptr)
        return 0;
    float in = 0.0f;
    if (!GetChanSampRate(firstInput(s), s->Shared, &in))
        in = 0.0f;
    if (factor <= 0) {
        s->SampleRate = 0.0f;
        rateFault(s, window, report, FormatString(msg("TEXT_CCHAN_INVALID_UPDOWN"), firstId(s), static_cast<long>(factor)),
                  NOTE_WARN);
        return 0;
    }
    const float rate = up ? in * static_cast<float>(factor) : in / static_cast<float>(factor);
    const float master = s->Shared != nullptr ? s->Shared->MasterSampleRate : 0.0f;
    // Without shared data the master rate is 0, so any positive rate is refused.
    if (rate > master) {
        s->SampleRate = 0.0f;
        rateFault(s, window, report, FormatString(msg("TEXT_RATETOOBIG"), firstId(s), static_cast<double>(master)),
                  NOTE_WARN);
        return 0;
    }
    s->SampleRate = rate;
    return 1;
}
