// Fake item types for the list upkeep: each operation writes one line about its call.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fakeupkeep.h"
#include "qem_items.h"
#include "qemwin.h"

namespace {

// Grows with each call until FakeUpkeepClear; FakeUpkeepCalls hands out its text.
std::string g_calls;
// UPK_CHInit adds one and UPK_CHDestroy takes one away, so zero after a test means every Init was
// matched by a Destroy.
int g_live = 0;

// Builds one line as op, a space, the item (or "?" when null), then more as given, so more must
// bring its own leading space.
void note(const char *op, const char *item, const std::string &more = "") {
    g_calls += op;
    g_calls += ' ';
    g_calls += item ? item : "?";
    g_calls += more;
    g_calls += '\n';
}

// The owner handle is printed as an integer; owner 1 and arg 0 give " owner=1 arg=0".
std::string ownerArg(HWND owner, intptr_t arg) {
    return " owner=" + std::to_string(reinterpret_cast<intptr_t>(owner)) + " arg=" + std::to_string(arg);
}

// The first ID names a computed channel; with no IDs the name is "?".
const char *softName(const _gensoft *s) {
    return s->NumIDs > 0 && s->IDs ? s->IDs[0] : "?";
}

// A channel without IDs is named by its connection ID instead.
const char *chanName(const _genchan *c) {
    return c->NumIDs > 0 && c->IDs ? c->IDs[0] : c->ConnID;
}

// The operations that only record their call.
int32_t noteBoard(const char *op, void *arg) {
    // The argument is taken to be a board record; a null argument is not checked.
    note(op, static_cast<_genhard *>(arg)->BoardID);
    return 1;
}

int32_t noteSoft(const char *op, void *arg) {
    note(op, softName(static_cast<_gensoft *>(arg)));
    return 1;
}

int32_t noteData(const char *op, void *arg) {
    note(op, static_cast<_gendata *>(arg)->ID);
    return 1;
}

// The rate operations take the rate their parameter block points at, when it has one.
void takeRate(float *rate, const void *params) {
    // Without a parameter block the rate stays as it was.
    if (params)
        *rate = *static_cast<const float *>(params);
}

} // namespace

// The pointer is only good until the next note or clear changes the string.
extern "C" QEM_API const char *FakeUpkeepCalls(void) {
    return g_calls.c_str();
}

extern "C" QEM_API void FakeUpkeepClear(void) {
    g_calls.clear();
}

extern "C" QEM_API int FakeUpkeepLive(void) {
    return g_live;
}

// Hardware boards.
extern "C" QEM_API int32_t UPK_HWResetInAvail(void *arg) { return noteBoard("ResetInAvail", arg); }

extern "C" QEM_API int32_t UPK_HWResetOutAvail(void *arg) { return noteBoard("ResetOutAvail", arg); }

// Transducer channels.
extern "C" QEM_API int32_t UPK_CHInit(void *arg) {
    // The channel's own fields are not checked here.
    auto *c = static_cast<_genchan *>(arg);
    // Only what the caller set before Init may be relied on here.
    const bool ready = c->Next == nullptr && c->Shared != nullptr && c->Prefix != nullptr;
    // "not-ready" in the record shows that Init ran before the caller set Next, Shared and Prefix.
    note("Init", ready ? c->Prefix : "not-ready");
    // These fixed values are the ones the tests look for to see that a new channel starts without
    // them; XdcrRec is freed by UPK_CHDestroy.
    c->XdcrRec = malloc(16);
    c->ObjectID = FAKEUPK_INIT_OBJECTID;
    c->TransducerID = FAKEUPK_INIT_XDCRID;
    snprintf(c->LongUnits, sizeof c->LongUnits, "%s", "default long units");
    snprintf(c->LongDescription, sizeof c->LongDescription, "%s", "default long description");
    snprintf(c->Units, sizeof c->Units, "%s", "volts");
    c->ChanDataType = 32;
    ++g_live;
    return 1;
}

extern "C" QEM_API int32_t UPK_CHDestroy(void *arg) {
    auto *c = static_cast<_genchan *>(arg);
    note("Destroy", chanName(c));
    free(c->XdcrRec);
    // Nulled so that the channel no longer points at the freed block.
    c->XdcrRec = nullptr;
    --g_live;
    return 1;
}

extern "C" QEM_API int32_t UPK_CHSetUnAvail(void *arg) {
    note("SetUnAvail", chanName(static_cast<_genchan *>(arg)));
    return 1;
}

// Computed channels.
extern "C" QEM_API int32_t UPK_SCSetInherit(void *arg) { return noteSoft("SetInherit", arg); }

// The flag argument is written to the record as "arg".
extern "C" QEM_API int32_t UPK_SCSetRate(void *arg, HWND owner, int32_t flag) {
    auto *s = static_cast<_gensoft *>(arg);
    note("SetRate", softName(s), ownerArg(owner, flag));
    // The call is noted before the rate is taken, so it is recorded even without parameters.
    takeRate(&s->SampleRate, s->Parms);
    return 1;
}

extern "C" QEM_API int32_t UPK_SNSetInherit(void *arg) { return noteSoft("SetInherit", arg); }

// Data modes.
extern "C" QEM_API int32_t GENDATASetRate(_gendata *d, HWND owner, int32_t flag) {
    // Exported under its generic name, not a prefix, so it serves every data mode that lacks its
    // own SetRate.
    note("GENDATASetRate", d->ID, ownerArg(owner, flag));
    takeRate(&d->SampleRate, d->Params);
    return 1;
}

extern "C" QEM_API int32_t UPK_DMSetUnAvail(void *arg) { return noteData("SetUnAvail", arg); }

extern "C" QEM_API int32_t MS_DIGBWOSetUnAvail(void *arg) { return noteData("SetUnAvail", arg); }

// Each output kind notes its own operation name so the tests can tell which kind's SetRate ran.
extern "C" QEM_API int32_t MS_DIGBWOSetRate(void *arg) { return noteData("DigSetRate", arg); }

namespace {

int32_t noteVerify(const char *op, void *arg, HWND owner, int32_t *flag) {
    auto *d = static_cast<_gendata *>(arg);
    // "flag" or "noflag" records whether the caller passed somewhere to put the answer.
    note(op, d->ID, " owner=" + std::to_string(reinterpret_cast<intptr_t>(owner)) + (flag ? " flag" : " noflag"));
    if (flag)
        *flag = 1;
    return 1;
}

} // namespace

extern "C" QEM_API int32_t MS_DIGBWOVerify(void *arg, HWND owner, int32_t *flag) {
    return noteVerify("Verify", arg, owner, flag);
}

// The two other digital output kinds, whose rates follow the frame rate as well.
extern "C" QEM_API int32_t MS_DIOBWOSetUnAvail(void *arg) { return noteData("SetUnAvail", arg); }
extern "C" QEM_API int32_t MS_DIOBWOSetRate(void *arg) { return noteData("DioSetRate", arg); }
extern "C" QEM_API int32_t MS_DIOBWOVerify(void *arg, HWND owner, int32_t *flag) {
    return noteVerify("DioVerify", arg, owner, flag);
}
extern "C" QEM_API int32_t MS_UDBBWOSetUnAvail(void *arg) { return noteData("SetUnAvail", arg); }
extern "C" QEM_API int32_t MS_UDBBWOSetRate(void *arg) { return noteData("UdbSetRate", arg); }
extern "C" QEM_API int32_t MS_UDBBWOVerify(void *arg, HWND owner, int32_t *flag) {
    return noteVerify("UdbVerify", arg, owner, flag);
}
