// What the sources of the transducer core share inside the library.
#pragma once

#include <functional>
#include <string>

#include "format.h"
#include "qem_export.h"
#include "msgtable.h"
#include "qemchan.h"
#include "qemids.h"
#include "qemlists.h"
#include "qemlookup.h"
#include "qemrecent.h"

namespace chan {

// Message box types: icon x 256 + buttons.
constexpr UINT kError = 257;
constexpr UINT kWarning = 513;
constexpr UINT kInfo = 769;
constexpr UINT kInfoOkCancel = 771;
constexpr UINT kQuestion = 1026;

// Setup log kinds.
constexpr int kLogError = 2;
constexpr int kLogWarning = 3;
constexpr int kLogAutoSet = 5;

inline std::string T(const char *key) { return _get_string_entry(key); }

// The key's text used as a format; its arguments must match its placeholders.
template <typename... A>
std::string F(const char *key, A... args) {
    std::string fmt = _get_string_entry(key);
    return FormatString(fmt.c_str(), args...);
}

inline int Notify(HWND owner, const std::string &text, const char *captionKey, UINT type) {
    return UserNotify(owner, text.c_str(), _get_string_entry(captionKey), type);
}

// The checks' one way of telling: a message over the owner, or without one a setup log
// entry of the kind with the section and key.
inline void Tell(HWND owner, const std::string &text, const char *captionKey, UINT type, TSharedGlobal *shared,
                 int kind, const char *section, const char *key) {
    if (owner != nullptr)
        Notify(owner, text, captionKey, type);
    else
        LogQEMSetupEntry(shared, text.c_str(), kind, section, key);
}

inline bool BatchMode(const TSharedGlobal *shared) {
    return shared != nullptr && shared->Paths[QEM_PATH_BATCH][0] != '\0';
}

inline const char *FirstID(const _genchan *c) {
    return (c != nullptr && c->NumIDs > 0 && c->IDs != nullptr && c->IDs[0] != nullptr) ? c->IDs[0] : "";
}

inline bool IsCalibrated(const _genchan *c) { return c->CalDate[0] != '\0'; }

// The transducer type the channel's record was made with, 0 without a record: the
// channel's own type decides, not its prefix.
inline int XdcrTypeOf(const _genchan *c) {
    return c != nullptr && c->XdcrRec != nullptr ? static_cast<const _genxdcr *>(c->XdcrRec)->XdcrType : 0;
}

// The connector ID up to its first "." (the board ID), cut to the board ID's size. The
// dialog companion uses it too.
QEM_API std::string BoardOf(const char *connector);

// The setup's hardware record of the board, or null.
_genhard *FindHard(TSharedGlobal *shared, const char *node, const char *board);

// The integer part of master / rate + 0.5 in extended precision; 0 when it does not
// lie in 1 .. 2^31-1 (a rate of 0, a negative or a non-finite one).
int32_t Decimation(float masterRate, float rate);

// Mode classes of a calibration step.
bool IsValueMode(int mode);
bool IsShuntSpan(int mode, const _genxdcr *block);
bool IsSpanMode(int mode, const _genxdcr *block);

// The channel array of the setup: count and records (null-safe).
inline uint32_t ChanCount(const TSharedGlobal *s) { return s != nullptr && s->ChanItems != nullptr ? s->NumChan : 0; }

// ---- preparation of groups ----

constexpr UINT kPrepMsg = 0x301;
// The preparations' messages: information icon, OK, over the main window.
void PrepMsg(const std::string &text);

struct Ampl {
    float lo, hi, slope, intercept;
};

// The amplifier values of a channel: its calibration, or the identity over the kind's
// signal range.
Ampl AmplOf(const _genchan *c, int rawSignal, float sigLo, float sigHi);

// What one kind adds to the common procedure.
struct KindOps {
    const char *name;
    size_t xdcrSize;
    size_t amplSize;
    std::function<bool(TSharedGlobal *, const TSpeKIVCardDevMember &)> checks;
    std::function<bool(_genchan *, int32_t decimation, int rawSignal, void *xdcr, void *ampl)> build;
    std::function<int(MiStCommObject *, int, _devList *, _ptrList *)> sendXdcr;
    std::function<int(MiStCommObject *, int, _devList *, _ptrList *)> sendAmpl;
    // Runs once every block is built, before anything is sent.
    std::function<void()> afterBuild;
};

// The common procedure: checks, one transducer and one amplifier block per channel, the
// kind's two commands.
int PrepGroup(const KindOps &k, const TSpeKIVCardDevMember &m, int rawSignal, float masterRate, int skipCheck);

// Closes the control sub-link and reports a nonzero closing status. The dialog companion
// uses it too.
QEM_API void CloseAndReport(TSharedGlobal *g);

// The channel list of one kind run through the single form.
template <typename F>
int Single(_genchan *channel, F group) {
    if (channel == nullptr)
        return 0;
    _ptrList *list = nullptr;
    PtrListAdd(&list, channel);
    TSpeKIVCardDevSet set{};
    CreateCardDevLists(list, &set);
    const int r = group(&set);
    FreeCardDevLists(&set);
    PtrListDest(&list);
    return r;
}

// Loads the channel sections of a setup file into the list (appended to what the head
// holds); 1 when every section loaded. The caller destroys the list whatever the result.
int LoadInitChanFile(TSharedGlobal *shared, _genchan **head, const char *path);

} // namespace chan
