// What the hardware transducer types share: the image writer, the key reader, the setup
// log, default IDs and rates, spec strings, the batch block, and the exported calibration
// records and functions the core's group calibration calls.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>

#include "chan.h"
#include "qem_filters.h"
#include "qembatch.h"

// ---- exported records and functions of the types ----


// The calibration records and operations the group calibration calls are declared in
// qemchan.h.

// The low-level shunt step is the common shunt item: shunt number, pre-shunt engineering
// value and signal, span engineering value and signal, desensitisation, success, channel.
typedef ShuntStepResult LoLevShuntStep;

QEM_CAPI int GetBridgeCalValue(TSharedGlobal *shared, _genchan *channel, float eng, float *value, int noPrompt);
QEM_CAPI int GetBridgeCalSpan(TSharedGlobal *shared, _genchan *channel, float eng, float *span);

QEM_CAPI int32_t _GenDigPCCurrentHardSource;
QEM_CAPI int GetGenDigPCCalValueCurrentHardSource(TSharedGlobal *shared, _genchan *channel, float eng, float *value,
                                                  int noPrompt);

QEM_CAPI int LOLEVELGrpCalPrep(TSpeKIVCardDevSet *set, float masterRate);

QEM_CAPI int LoadHlssXdcrKeys(_genchan *channel, TQEMReadProfileState *state, int32_t check);
QEM_CAPI int GetHlssCalValue(TSharedGlobal *shared, _genchan *channel, float eng, float *value, int noPrompt);

QEM_CAPI int ChkLoLevExcitFS(HWND owner, _genchan *channel, int reportMode);
QEM_CAPI float GetLoLevExcitVolts(int mode);
QEM_CAPI int ChkLoLevExcitProp(HWND owner, _genchan *channel);
QEM_CAPI int ChkLoLevExcitCurrent(HWND owner, _genchan *channel);
QEM_CAPI int ChkLoLevECN(_genchan *channel);
QEM_CAPI int HlssFSSigChk(HWND window, _genchan *channel, void *record, int mode, int *adjusted);
QEM_CAPI int BridgeFSSigChk(HWND window, _genchan *channel, void *record, int mode, int *adjusted);

QEM_CAPI int ChkBridgeExcitCurrent(HWND window, _genchan *channel, int bridgeType, float excitation,
                                   float resistance);
QEM_CAPI int SetBridgeDefaultConfig(int kind, const char *description, _genchan *channel);
QEM_CAPI int SetLoLevDefaultConfig(_genchan *channel, int preset, const char *name);
QEM_CAPI int SetMpbDigPCDefaultConfig(int kind, const char *description, _genchan *channel);
QEM_CAPI int SetDioDigPCDefaultConfig(int kind, const char *description, _genchan *channel);
QEM_CAPI int SetHlssDefaultConfig(int kind, const char *description, _genchan *channel);
QEM_CAPI int InitHlssSmartModParms(_genchan *channel);
QEM_CAPI int SetHlssSmartModDefaults(_genchan *channel);
QEM_CAPI int HlssXdcrDestroy(_genchan *channel);
QEM_CAPI int ChkLoLevSixWireShuntECN(HWND owner, _genchan *channel, int warningCaption);
QEM_CAPI int GetHlssExcitMode(float volts);
QEM_CAPI float GetHlssExcitVolts(int mode);
QEM_CAPI int ProgHlssSmartModule(_genchan *channel, const char *text, TSharedGlobal *shared, int32_t *verified,
                                 int32_t *status);
QEM_CAPI int LoadHlssSmartUserData(const char *netConnID, _genchan *channel, int32_t *rateMatch);

QEM_CAPI int32_t _GenTCCurrentXdcrType;
QEM_CAPI int GetGenTCCalValue(TSharedGlobal *shared, int xdcrType, _genchan *channel, float eng, float *value,
                              int noPrompt);
QEM_CAPI int GetGenTCCalValueCurrentXdcrType(TSharedGlobal *shared, _genchan *channel, float eng, float *value,
                                             int noPrompt);
QEM_CAPI int GetGenTCSpanValue(HWND owner, TSharedGlobal *shared, int xdcrType, _genchan *channel, float eng,
                               float *span);
QEM_CAPI int GenTCGrpZeroAdjRead(HWND owner, TSharedGlobal *shared, int xdcrType, TSpeKIVCardDevSet *set, float target,
                                 float *values, int noPrompt);
QEM_CAPI int SetGenTCDefaultConfig(int xdcrType, int kind, const char *description, _genchan *channel);
// The thermocouple kind of the isolated board the channel's connector names; 0 when it
// names none.
QEM_CAPI int GenTCBoardTCType(_genchan *channel, int32_t *kind);
// The bit-wise input checks of a channel's bits against the board's outputs; messages
// to the owner (null: the setup log).
QEM_CAPI int VerifyMpbDigBWIBits(HWND owner, _genchan *channel, int warningCaption);
QEM_CAPI int VerifyDioDigBWIBits(HWND owner, _genchan *channel, int warningCaption);
QEM_CAPI char *XDDigBWIBldSpecStr(int board, _genchan *channel, char *);
// 0 for "32 Bit Unsigned" with the frequency or quadrature mode and for "32 Bit Integer"
// with any mode but the quadrature decoder; else 1.
QEM_CAPI int DigPCModeValidForDataType(int dataType, int mode);
QEM_CAPI int32_t XDMS_ISOTCCopy(_genchan *source, _genchan *target, int32_t);
QEM_CAPI int32_t XDMS_ISOTCDestroy(_genchan *channel);
QEM_CAPI int SetGenTCDefaultRate(_genchan *channel);

// Table value at the input by linear interpolation; 1000000 outside the table.
QEM_CAPI double TCTableLookup(double value, const float *table, uint32_t size, double step, double first);
QEM_CAPI void MakeTCConvTables(void);

QEM_CAPI char *XDSimMsgBldSpecStr(_genchan *channel, char *text);
QEM_CAPI char *XDSimFGBldSpecStr(_genchan *channel, char *text);
QEM_CAPI char *XDSimFileBldSpecStr(_genchan *channel, char *text);
QEM_CAPI int SetSimMsgDefaults(int kind, int, _genchan *channel);
QEM_CAPI int SetSimFGDefaults(int kind, int, _genchan *channel);

// The operations of the types built here, for the callers that link the library's
// objects instead of reaching them by name (fuzz targets, benchmarks).
#define XDCR_TYPE_OPS(P)                                                                                              \
    QEM_CAPI int32_t P##Init(_genchan *);                                                                            \
    QEM_CAPI int32_t P##Copy(_genchan *, _genchan *, int32_t);                                                      \
    QEM_CAPI int32_t P##Destroy(_genchan *);                                                                         \
    QEM_CAPI int32_t P##Load(_genchan *, TQEMReadProfileState *, int32_t);                                          \
    QEM_CAPI int32_t P##Save(_genchan *, TQEMWriteProfileState *);                                                  \
    QEM_CAPI int32_t P##FilList(_genchan *, FILE *);                                                                \
    QEM_CAPI int32_t P##BatchKIV(_genchan *);                                                                       \
    QEM_CAPI int32_t P##SetUnAvail(_genchan *);                                                                     \
    QEM_CAPI int32_t P##ChkLoadX(_genchan *);
XDCR_TYPE_OPS(XDMS_BRIDGE)
XDCR_TYPE_OPS(XDMS_DIGPC)
XDCR_TYPE_OPS(XDMS_DIOPC)
XDCR_TYPE_OPS(XDMS_LOLEV)
XDCR_TYPE_OPS(XDMS_DIGBWI)
XDCR_TYPE_OPS(XDMS_DIOBWI)
XDCR_TYPE_OPS(XDMS_HLSS)
XDCR_TYPE_OPS(XDMS_ISOTC)
XDCR_TYPE_OPS(XDMS_STDTC)
XDCR_TYPE_OPS(XDSIMMSG)
XDCR_TYPE_OPS(XDSIMFG)
XDCR_TYPE_OPS(XDSIMFIL)
QEM_CAPI int32_t XDMS_ISOTCXdcrFile(_genchan *, int32_t window, int32_t slot, void *image);
QEM_CAPI int32_t XDMS_STDTCXdcrFile(_genchan *, int32_t window, int32_t slot, void *image);
QEM_CAPI int32_t XDSIMFILFileRef(_genchan *, _tstrList **files, int32_t *count);
QEM_CAPI int32_t XDMS_BRIDGEXdcrFile(_genchan *, int32_t window, int32_t slot, void *image);
QEM_CAPI int32_t XDMS_LOLEVXdcrFile(_genchan *, int32_t window, int32_t slot, void *image);
QEM_CAPI int32_t XDMS_HLSSXdcrFile(_genchan *, int32_t window, int32_t slot, void *image);
QEM_CAPI int32_t XDMS_DIGPCXdcrFile(_genchan *, int32_t selector, void *image);
QEM_CAPI int32_t XDMS_DIOPCXdcrFile(_genchan *, int32_t selector, void *image);
QEM_CAPI int32_t XDMS_DIGBWIXdcrFile(_genchan *, int32_t selector, void *image);
QEM_CAPI int32_t XDMS_DIOBWIXdcrFile(_genchan *, int32_t selector, void *image);

// The universal digital inputs and the high-level board.
XDCR_TYPE_OPS(XDMS_UDBIN)
XDCR_TYPE_OPS(XDMS_HILEV)
QEM_CAPI int32_t XDMS_UDBINXdcrFile(_genchan *, int32_t selector, void *image);
QEM_CAPI int32_t XDMS_HILEVXdcrFile(_genchan *, int32_t window, int32_t slot, void *image);
QEM_CAPI int UnivDigDataTypeValid(int dataType, int mode);
QEM_CAPI int UnivDigXlatXdcrMode(TSharedGlobal *shared, const char *name);
QEM_CAPI int ChkUnivDigRateWarn(HWND owner, _genchan *channel);
QEM_CAPI int SetUnivDigDefaultConfig(int kind, const char *description, _genchan *channel);
QEM_CAPI int UnivDigXdcrCopy(_genchan *source, _genchan *target);
QEM_CAPI int UnivDigXdcrDestroy(_genchan *channel);
QEM_CAPI int SetHiLevDefaultConfig(int index, const char *text, _genchan *channel);
QEM_CAPI int HiLevXdcrCopy(_genchan *source, _genchan *target);
QEM_CAPI int HiLevXdcrDestroy(_genchan *channel);
QEM_CAPI int UnivDigReadAverage(TSharedGlobal *shared, _genchan *channel, float *value);
QEM_CAPI int GetUnivDigCalValue(TSharedGlobal *shared, _genchan *channel, float eng, float *value, int noPrompt);
QEM_CAPI int GetUnivDigSpanValue(HWND owner, TSharedGlobal *shared, _genchan *channel, float eng, float *span);
QEM_CAPI int UnivDigGrpZeroAdjRead(HWND owner, TSharedGlobal *shared, TSpeKIVCardDevSet *set, float target,
                                   float *values, int reset, int noPrompt);
QEM_CAPI int GetHiLevCalValue(TSharedGlobal *shared, _genchan *channel, float *value);
QEM_CAPI int HiLevCalExtValue(TSharedGlobal *shared, _genchan *channel, float eng, float *value, int noPrompt);
QEM_CAPI int HiLevCalExtSpan(HWND owner, TSharedGlobal *shared, _genchan *channel, float eng, float *span);

namespace xdcr {

// ---- little-endian image writer ----

inline void Put32(void *image, size_t offset, uint32_t v) {
    auto *b = static_cast<uint8_t *>(image) + offset;
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t Get32(const void *image, size_t offset) {
    const auto *b = static_cast<const uint8_t *>(image) + offset;
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}
inline void PutI(void *image, size_t offset, int32_t v) { Put32(image, offset, static_cast<uint32_t>(v)); }
inline void PutF(void *image, size_t offset, float f) {
    uint32_t v = 0;
    memcpy(&v, &f, sizeof v);
    Put32(image, offset, v);
}
inline void Or32(void *image, size_t offset, uint32_t bits) { Put32(image, offset, Get32(image, offset) | bits); }
// At most size - 1 characters and a NUL.
inline void PutStr(void *image, size_t offset, size_t size, const char *text) {
    auto *b = static_cast<char *>(image) + offset;
    memset(b, 0, size);
    if (text != nullptr)
        memcpy(b, text, strnlen(text, size - 1));
}
// The texts every transducer block starts with: first ID, quantity, units, description.
void PutHead(void *block, const _genchan *c);
// The filter files of a channel on the high level smart or bridge board's filter chain.
int32_t HlsFilterList(_genchan *c, const char *filter, float breakFreq, TFilterFileList *out);
// The five-word amplifier block.
void PutAmpl(void *block, float lo, float hi, float slope, float intercept);

// floor(r + 0.5) as the device divides: 0 outside 1 .. 2^31-1.
int32_t RoundCount(double r);
// The low-rate count of the filtered analog kinds.
int32_t LowRateCount(float masterRate, float rate);
// The two divider stages of a counting board's channel: the decimation alone, unless the
// rate is below what the board's counters span (`limit` Hz, or `decLimit` when the master
// rate is decimal); then a second stage averages over `base` (or `decBase`) seconds.
void SplitDecimation(int32_t decimation, float rate, double decLimit, double decBase, double limit, double base,
                     uint32_t *first, uint32_t *second);

// ---- keys ----

struct Keys {
    _genchan *c;
    TQEMReadProfileState *state;
    std::string get(const char *key, const char *def, int size = 256) const;
    float getFloat(const char *key, const char *def) const;
    // The leading integer of the value, or fallback when it holds none.
    int getInt(const char *key, const char *def, int fallback) const;
};

// ---- log and messages ----

void Log(_genchan *c, const std::string &text, int level, const char *key);
// Information box over the owner, or a log entry of the level under the channel's section.
void TellOrLog(HWND owner, _genchan *c, const std::string &text, int level, const char *key,
               const char *caption = "TEXT_CAP_QEM");
void MarkCorrected(_genchan *c);
bool AutoCorrect(const _genchan *c);

// ---- record ownership ----

// Record and spec string of a new channel; false when memory ran out.
bool NewRecord(_genchan *c, size_t size, const char *hardType);
bool CopyRecord(const _genchan *source, _genchan *target, size_t size);
void FreeRecord(_genchan *c);

// ---- defaults ----

// Replaces the channel's IDs by one new ID of the form with the smallest number 1-999
// no channel or computed channel uses; false (no ID) when all are taken.
bool NewDefaultID(_genchan *c, const char *form);
// The type's rate list walked from its next-to-last entry towards its first, the first
// rate above 99 Hz; 0 when none.
float DefaultRate(TSharedGlobal *g, int xdcrType);
void SetDescription(_genchan *c, const char *text);
void SetToday(_genchan *c);

// ---- texts ----

std::string DataTypeName(int code);
std::string BreakText(float breakFreq);
// "[%s] FS=%g/%g %s Filt@ %s" of the filtered analog kinds.
void BuildFilteredSpec(_genchan *c, float breakFreq, const char *tail = "");
bool InList(int code, std::initializer_list<int> list);
const char *Label(TQemLabels names, int count, int index);
int LabelIndex(TQemLabels names, int count, const std::string &name);
inline const char *TrueFalse(int v) { return v ? "TRUE" : "FALSE"; }
// "TRUE" 1, "FALSE" 0, else -1.
int ParseTrueFalse(const std::string &v);

// ---- batch block ----

// The type's own lines: when any is refused nothing of the channel is written, the user is
// told which channel, and 0 comes back.
class Batch : public BatchLines {
public:
    explicit Batch(_genchan *c);
    // GenXdcrBatchKIV first (when withGeneric), then the collected lines.
    int commit(bool withGeneric, _genxdcr *block, float factor);

private:
    _genchan *c_;
};

// ---- refusals ----

// The group edit of the types that have none: tells the user with the type's name and
// changes nothing (0).
int32_t NoGroupEdits(_ptrList *list);

// ---- boards ----

_genhard *BoardOfChannel(_genchan *c, const char *hardType);
// The number after ".c", or 0.
int ConnNumber(const char *connector);

} // namespace xdcr
