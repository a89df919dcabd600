// qemmschn: the transducer core. The generic channel record and calibration block of
// every hardware transducer type, calibration arithmetic and checks, the digital filter
// tables, the generic setup keys, listing and batch lines, checks against the hardware
// and between channels, the sample rate lists and the preparation of boards for live
// values. Everything here is reached by name from the other desktop libraries.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "kivboards.h"
#include "kivparms.h"
#include "qem_export.h"
#include "qem_filters.h"
#include "qem_global.h"
#include "qem_items.h"
#include "qem_xdcrrecs.h"
#include "qemprofile.h"
#include "qemwin.h"

// The owner of messages where the build has no windows.
#define QEM_MAIN_WND ((HWND)1)

// ---- channel record and generic block ----

QEM_CAPI BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
QEM_CAPI void GenXdcrInit(_genchan *channel, int xdcrType, _genxdcr *block);
QEM_CAPI void GenXdcrCopy(_genchan *target, const _genchan *source);
QEM_CAPI void GenXdcrDestroy(_genchan *channel);

QEM_CAPI char *RC_PrerunZeroMode[5];
QEM_CAPI char *RC_BridgeType[4];
QEM_CAPI char *RC_SimFGMode[4];
QEM_CAPI char *RC_MessageType[2];

// ---- calibration modes and arithmetic ----

// The result of a zero adjustment of one channel.
typedef struct TZeroAdjRecord {
    _genchan *Channel;
    float Adjustment; // engineering units
} TZeroAdjRecord;

// The transducer mode of a digital type's mode name (0 when the name is none of its modes),
// as the processor board's and DIO board's pulse counters and the universal digital board
// keep it in a setup.
QEM_CAPI int MpbDigPCXlatXdcrMode(TSharedGlobal *shared, const char *name);
QEM_CAPI int DioDigPCXlatXdcrMode(TSharedGlobal *shared, const char *name);
QEM_CAPI int UnivDigXlatXdcrMode(TSharedGlobal *shared, const char *name);

// What a type's callback reads for the multi-point calibration.
typedef int (*TMPCalReader)(TSharedGlobal *shared, _genchan *channel, float, float *value, int);

QEM_CAPI int GetNumCalModes(const _genxdcr *block);
QEM_CAPI TQemLabels GetCalModeStrArray(TSharedGlobal *shared, const _genxdcr *block);
QEM_CAPI float GetShuntResistFromIdx(TSharedGlobal *shared, const _genxdcr *block, int shuntIndex);
QEM_CAPI int GenXdcrCalModeClass(const char *typePrefix, const _genxdcr *block);
QEM_CAPI void CalUsesSpanStep(const _genxdcr *block, int *usesShuntSpan, int *usesDefinedSpan, int *usesExternalSpan);
QEM_CAPI int CalUsesDefinesOnly(const _genchan *channel);
QEM_CAPI void GenXdcrCalDel(_genchan *channel, _genxdcr *block);
QEM_CAPI float GenXdcrMaxCalDev(double slope1, double intercept1, double slope2, double intercept2, double eng1,
                                double eng2);
QEM_CAPI void GenXdcrCalcZeroAdj(const char *calDate, const _genxdcr *block, int *applies, float *adjustment);
QEM_CAPI void GenXdcrZeroAdjInfo(HWND window, const TZeroAdjRecord *record);
QEM_CAPI float GetEquivShuntStrain(int positive, float armResistance, float shuntResistance, float gaugeFactor,
                                   float bridgeFactor);
QEM_CAPI float GetShuntMillivolts(int positive, float armResistance, float shuntResistance, float excitationVolts);
QEM_CAPI float GetLeadWireCorrFactor(int bridgeType, float bridgeResistance, float shuntResistance,
                                     float leadResistance);
QEM_CAPI float GetDesenseFactor(int bridgeType, float bridgeResistance, float leadResistance);
QEM_CAPI float ScaleByLeadWireRatio(float a, float b, float c, float d);
// Runs the multi-point wizard on the channel; 1 when the user finished it, with the
// fitted line written (engineering value = signal x slope + offset).
QEM_CAPI int MPExtCalRun(_genchan *channel, TMPCalReader reader, float *offset, float *slope);
// The wizard lives with the windows: the windowed companion installs it here when it
// loads (null removes it); without it the run does nothing and returns 0.
typedef int (*TMPExtCalProc)(_genchan *channel, TMPCalReader reader, float *offset, float *slope);
QEM_CAPI void SetMPExtCalProc(TMPExtCalProc proc);

// ---- calibration and full-scale checks ----

QEM_CAPI int GenXdcrLoadCalTable(HWND window, _genchan *channel, _genxdcr *block);
QEM_CAPI int StrValidShuntCalDef(HWND window, _genchan *channel, _genxdcr *block, int *excitationProportional,
                                 int kOhmSpanAllowed);
QEM_CAPI int StrValidLeadWireCorr(HWND window, _genchan *channel, _genxdcr *block, int sixWireShunt,
                                  int *leadWireCorrection);
QEM_CAPI int ChkValidPrerunFS(HWND window, _genchan *channel, _genxdcr *block, int action);
QEM_CAPI int CheckGoodCal(HWND window, _genchan *channel, float calSpan);
QEM_CAPI int GenXdcrFSSigChk(HWND window, _genchan *channel, _genxdcr *block, float signalMin, float signalMax,
                             int action, int *adjusted);
QEM_CAPI int ReportShuntDev(HWND window, TSharedGlobal *shared, const char *channelId, int bridgeType,
                            float deviationPercent, float bridgeOhms, float leadOhms, int informOnly, int *rejected);
QEM_CAPI int VerifyDisplaySampleRate(HWND window, _genchan *channel, int display);
QEM_CAPI int SameHardBoardConn(const char *connectorA, const char *connectorB);
QEM_CAPI int GetMaxGrpDvmChs(int mode);

// ---- digital filter tables ----

#define QEM_FILTER_LINE_MAX 1023 // characters of a table line, its line end included
#define QEM_FILTER_WORD 16       // stage names and coefficient file names

typedef struct _filter4entry {
    float SampleRate;
    float BreakFreq;
    int32_t Default;
    char StageName[4][QEM_FILTER_WORD];
    uint32_t StageValue[4];
} _filter4entry;

#pragma pack(push, 4)
typedef struct _filter16entry {
    float SampleRate;
    float BreakFreq;
    int32_t Default;
    int32_t Second;
    double MaxAccumGain;
    double TotalGain;
    int32_t StageCount; // 0-16
    char StageFile[16][QEM_FILTER_WORD];
    int32_t Decimate[16];
} _filter16entry;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(_filter4entry) == 92, "a 4-stage entry is 92 bytes");
static_assert(sizeof(_filter16entry) == 356, "a 16-stage entry is 356 bytes");
#endif

QEM_CAPI int32_t NullLLBStdFilterIdx;
QEM_CAPI int32_t BW8LLBStdFilterIdx;
QEM_CAPI int32_t NullLLBPwrFilterIdx;
QEM_CAPI int32_t BW8LLBPwrFilterIdx;
QEM_CAPI int32_t NullHLSStdFilterIdx;
QEM_CAPI int32_t BW8HLSStdFilterIdx;
QEM_CAPI int32_t NullHLSPwrFilterIdx;
QEM_CAPI int32_t BW8HLSPwrFilterIdx;

QEM_CAPI int LoadKIVFilters(TSharedGlobal *shared);
QEM_CAPI void DelKIVFilters(TSharedGlobal *shared);
QEM_CAPI int Load4StageFilterTable(_filtertable *filter, TSharedGlobal *shared, int amplifierKind, int *isNone,
                                   int *isButterworth8);
QEM_CAPI int Load16StageFilterTable(_filtertable *filter, TSharedGlobal *shared, int amplifierKind, int *isNone,
                                    int *isButterworth8);
// stages: the entry's stage names (4-stage) or stage count (16-stage) and what follows.
QEM_CAPI int Get4StageFilterEntry(const _filtertable *filter, float sampleRate, float breakFrequency, void **stages);
QEM_CAPI int Get16StageFilterEntry(const _filtertable *filter, float sampleRate, float breakFrequency,
                                   void **stages);
QEM_CAPI int GetLLBStdFilter(TSharedGlobal *shared, int filterIndex, float sampleRate, float breakFrequency,
                             void **stages);
QEM_CAPI int GetLLBPwrFilter(TSharedGlobal *shared, int filterIndex, float sampleRate, float breakFrequency,
                             void **stages);
QEM_CAPI int GetHLSStdFilter(TSharedGlobal *shared, int filterIndex, float sampleRate, float breakFrequency,
                             void **stages);
QEM_CAPI int GetHLSPwrFilter(TSharedGlobal *shared, int filterIndex, float sampleRate, float breakFrequency,
                             void **stages);

// ---- filter parameter selection ----

QEM_CAPI int GetLLBFilterParms(HWND window, float masterRate, TSharedGlobal *shared, const char *channelId,
                               const char *filterName, float sampleRate, float breakFrequency, void **stages);
QEM_CAPI int GetHLSFilterParms(HWND window, float masterRate, TSharedGlobal *shared, const char *channelId,
                               const char *filterName, float sampleRate, float breakFrequency, void **stages);
QEM_CAPI int GetLLBCalFilterParms(HWND window, float masterRate, TSharedGlobal *shared, const char *channelId,
                                  float *calSampleRate, void **stages);
QEM_CAPI int GetHLSCalFilterParms(HWND window, float masterRate, TSharedGlobal *shared, const char *channelId,
                                  float *calSampleRate, void **stages);
QEM_CAPI float ExpModDefBreakFreq(TSharedGlobal *shared, int filterIndex, float sampleRate);
QEM_CAPI int ExpModValidFilter(_genchan *channel, int xdcrType, const char *filterName, float *breakFrequency);
QEM_CAPI int ExpModValidBreakFreq(_genchan *channel, int rateIndex, int filterIndex, float *breakFrequency);
QEM_CAPI _genchan *FindCloseChanMode(_genchan *channel);
QEM_CAPI int ReportCalibrationErrors(TSharedGlobal *shared);

// ---- generic setup keys, listing and batch lines ----

QEM_CAPI int GenXdcrLoad(_genchan *channel, _genxdcr *block, TQEMReadProfileState *state, int verify);
QEM_CAPI void GenXdcrSave(_genchan *channel, _genxdcr *block, TQEMWriteProfileState *state);
QEM_CAPI void GenXdcrFilList(_genchan *channel, _genxdcr *block, FILE *listing);
QEM_CAPI int GenXdcrBatchKIV(_genchan *channel, _genxdcr *block, float slopeFactor);
QEM_CAPI int GenXdcrCheckRate(_genchan *channel, int xdcrType);

// ---- hardware verification ----

QEM_CAPI int VerifyHlssChanHardware(TSharedGlobal *shared, TSpeKIVCardDevSet *set);
QEM_CAPI int VerifyDioDigBitIOHardConfig(HWND owner, _genchan *channel, int captionFlag);
QEM_CAPI int GetDioDigPCHardConfig(_genchan *channel, int32_t *bank, int32_t *counter, uint16_t *source);
QEM_CAPI int SetDioDigPCHardConfig(_genchan *channel, uint16_t source, int reset);
QEM_CAPI int VerifyDioDigPCHardConfig(HWND owner, _genchan *channel, int captionFlag);

// ---- consistency checks ----

QEM_CAPI int GetBridgeExcitMode(float volts);
// The excitation of a row of the bridge's list: 0, 5 or 10 volts (0 outside it).
QEM_CAPI float GetBridgeExcitVolts(int row);
QEM_CAPI int BridgeXdcrCopy(_genchan *source, _genchan *target);
QEM_CAPI int BridgeXdcrDestroy(_genchan *channel);
QEM_CAPI int LoLevXdcrCopy(_genchan *source, _genchan *target);
QEM_CAPI int LoLevXdcrDestroy(_genchan *channel);
QEM_CAPI int GetLoLevExcitMode(float volts);
QEM_CAPI int ChkMpbDigPCConsistent(HWND owner, _genchan *channel, int captionFlag);
QEM_CAPI int ChkDioDigPCConsistent(HWND owner, _genchan *channel, int captionFlag);
QEM_CAPI int ChkUdbDigAllConsistent(HWND owner, _genchan *channel, int captionFlag);
QEM_CAPI int ChkHiLevConsistent(HWND owner, _genchan *channel, int captionFlag);
QEM_CAPI int ChkHlssConsistent(HWND owner, _genchan *channel, int captionFlag);
QEM_CAPI int ChkBridgeConsistent(HWND owner, _genchan *channel, int captionFlag);
QEM_CAPI int ChkGenVirtConsistent(HWND owner, _genchan *channel, int captionFlag, int frameRateSwitch);
QEM_CAPI int ChkLoLevConsistent(HWND owner, _genchan *channel, int selector, int captionFlag);
QEM_CAPI int ChkGenTCConsistent(HWND owner, _genchan *channel, int captionFlag);
QEM_CAPI int ChkVehBusECN(HWND owner, const char *node, const char *board, TSharedGlobal *shared);
QEM_CAPI int ChkMPBISRRatesConsistent(HWND owner, const char *node, _genchan *extra, TSharedGlobal *shared,
                                      int captionFlag);
QEM_CAPI int CHANChkMPBISRRates(HWND owner, const char *node, TSharedGlobal *shared, int captionFlag);

// ---- the replay channel's value file ----

typedef struct SimFileStats {
    uint32_t Points;   // numbers read before the end or the bad field
    float Min, Max;    // of the numbers read; 0 without any
    uint32_t BadField; // 1-based position of the first field that is not a number; 0 for none
} SimFileStats;

// 1 when the file was read to its end or to its first bad field; 0 when it is not a
// regular file that opens.
QEM_CAPI int XDSimFileCheck(const char *path, SimFileStats *stats);

// ---- sample rate lists ----

QEM_CAPI const char *const *GetChanSampleRateList(TSharedGlobal *shared, int xdcrType, int16_t *count,
                                                  const char *const **list);

// ---- preparation of groups ----

QEM_CAPI int PrepGrpGenDigPCXdcr(int kind, TSpeKIVCardDevSet *set, int rawSignal, float masterRate, int skipCheck);
QEM_CAPI int PrepGrpUnivDigXdcr(TSpeKIVCardDevSet *set, int rawSignal, float masterRate, int skipCheck);
QEM_CAPI int PrepGrpHiLevXdcr(TSpeKIVCardDevSet *set, int rawSignal, float masterRate, int skipCheck);
QEM_CAPI int PrepGrpGenTCXdcr(TSpeKIVCardDevSet *set, int xdcrType, int rawSignal, float masterRate, int skipCheck);
QEM_CAPI int PrepGenDigPCXdcr(int kind, _genchan *channel, int rawSignal, float masterRate, int skipCheck);
QEM_CAPI int PrepUnivDigXdcr(_genchan *channel, int rawSignal, float masterRate, int skipCheck);
QEM_CAPI int PrepHiLevXdcr(_genchan *channel, int rawSignal, float masterRate, int skipCheck);
QEM_CAPI int PrepGenTCXdcr(_genchan *channel, int rawSignal, float masterRate, int skipCheck);
QEM_CAPI int PrepGenBWIXdcr(int kind, _genchan *channel, float masterRate, int skipCheck);
// The filtered kinds: calMode sends the calibration filters and rate and the amplifier
// blocks without centring; actual (one float per channel of the kind, or null) receives
// the excitation the device applies once the blocks are in place.
QEM_CAPI int PrepGrpHlssXdcr(TSpeKIVCardDevSet *set, int rawSignal, float masterRate, int skipCheck, int calMode,
                             float *actual);
QEM_CAPI int PrepGrpBridgeXdcr(TSpeKIVCardDevSet *set, int rawSignal, float masterRate, int skipCheck, int calMode,
                               float *actual);
QEM_CAPI int PrepGrpLoLevXdcr(TSpeKIVCardDevSet *set, int rawSignal, float masterRate, int skipCheck, int calMode,
                              float *actual);
QEM_CAPI int PrepGrpGenVirtXdcr(TSpeKIVCardDevSet *set, int xdcrType, int rawSignal, float masterRate,
                                int skipCheck);
QEM_CAPI int PrepGenVirtXdcr(_genchan *channel, int rawSignal, float masterRate, int skipCheck);
// Every kind of the set in turn; the arrays are the actual excitations of the filtered kinds.
QEM_CAPI int PrepMiStXdcrs(TSpeKIVCardDevSet *set, int rawSignal, float masterRate, int skipCheck, int calMode,
                           float *loLevExcit, float *hlssExcit, float *bridgeExcit);
QEM_CAPI int PrepHlssXdcr(_genchan *channel, int rawSignal, float masterRate, int skipCheck, int calMode,
                          float *actual);
QEM_CAPI int PrepBridgeXdcr(_genchan *channel, int rawSignal, float masterRate, int skipCheck, int calMode,
                            float *actual);
QEM_CAPI int PrepLoLevXdcr(_genchan *channel, int rawSignal, float masterRate, int skipCheck, int calMode,
                           float *actual);

// ---- channel list of the initialised test and live values ----

// selection: pointers into the loaded list are appended (node null: every channel).
QEM_CAPI int LoadInitChanList(TSharedGlobal *shared, _genchan **head, _ptrList **selection, const char *node);
QEM_CAPI void ChanDeleteListInit(TSharedGlobal *shared, _genchan **head);
QEM_CAPI int _TAPI_ReadSigData(float *values, TSpeKIVCardDevSet *set, TSharedGlobal *shared, int index);
QEM_CAPI float _TAPI_ScaleSigData(_genchan *channel, float raw, int engineering, float actualExcitation);
QEM_CAPI int _TAPI_GetChanSatLimits(int engineering, _genchan *channel, float *low, float *high);
QEM_CAPI int _TAPI_ChkValidDVMChanPrefix(const _genchan *channel, int bitwise);
QEM_CAPI float GetLoLevBridgeMaxExcit(int32_t bridgeType, float ohms, float milliamps);

// ---- group channel lists and the group meter ----

// mode 0 deleting, 1 group meter (channels it cannot show are left out), 2 calibrating.
QEM_CAPI int _TAPI_Group_ParseChannels(TSharedGlobal **instance, int mode, const char *nodeName, int count,
                                       const char *names, _ptrList **channels);

typedef struct GroupDvm GroupDvm;
QEM_CAPI GroupDvm *TAPI_GroupDVM_Create(TSharedGlobal **instance, const char *nodeName, int count, const char *names);
// count and ignored play no part; rate: the device's master rate; resident: the device
// holds an initialised test.
QEM_CAPI GroupDvm *_TAPI_GroupDVM_Create(int ownList, long count, _ptrList **channels, struct _netnode *node,
                                         long nodeIndex, long ignored, float rate, int resident);
QEM_CAPI int TAPI_GroupDVM_SetUnitsMode(GroupDvm *meter, int unitsMode);
QEM_CAPI int TAPI_GroupDVM_GetSatLimits(GroupDvm *meter, float *minimums, float *maximums);
QEM_CAPI int TAPI_GroupDVM_Read(GroupDvm *meter, float *values);
QEM_CAPI int TAPI_GroupDVM_Destroy(GroupDvm *meter);

// ---- group calibration, zero adjustment, checks and deletion ----

// One channel of a parallel shunt calibration; the type's shunt operation fills the
// fields marked out.
typedef struct GroupShuntItem {
    int32_t ZeroStep;     // index of the PreShunt Value step
    int32_t ShuntStep;    // index of the shunt span step
    int32_t ShuntNumber;  // shunt span mode - 6
    int32_t Reserved;
    float ZeroEngValue;
    float ZeroSignal;     // out
    float ShuntEngValue;
    float ShuntSignal;    // out: the span signal
    float SignalFactor;   // out: desensitisation factor, 1 when none applies
    int32_t Accepted;     // out
    _genchan *Channel;
} GroupShuntItem;
typedef GroupShuntItem ShuntStepResult;

// The shunt calibration loop's log: its open file and one statistics record per channel
// of the looped class, which the shunt checks update.
typedef struct ShuntLoopStat {
    char ConnID[16];
    int32_t Count;
    double Sum;
    double Min;
    double Max;
} ShuntLoopStat;
typedef struct ShuntLoopLog {
    FILE *File;
    ShuntLoopStat *Stats;
} ShuntLoopLog;

// A calibration run as a check: the new slope and intercept, the channel's block already
// holding its previous calibration again. Allocated with malloc; the caller frees it.
typedef struct GroupCalCheckRecord {
    _genchan *Channel;
    _genxdcr *Block;
    float Slope;
    float Intercept;
} GroupCalCheckRecord;
typedef GroupCalCheckRecord CalCheckResult;
typedef TZeroAdjRecord ZeroAdjResult;

// The argument blocks of the types' calibration operations, passed by value.
typedef struct CalRunRequest {
    _genchan *Channel;
    struct _netnode *Node;
    long NodeArg;
    void *Record;
    int32_t CheckFlag;
    float MasterRate; // 0: ask the device
    int32_t SkipCheck;
    int32_t NoPrompt;
} CalRunRequest;
// The short form: no check flag, no no-prompt flag (the run always asks).
typedef struct CalRunShortRequest {
    _genchan *Channel;
    struct _netnode *Node;
    long NodeArg;
    void *Record;
    float MasterRate;
    int32_t SkipCheck;
} CalRunShortRequest;
// The counters: board kind first (1 processor board, any other DIO).
typedef struct CounterCalRunRequest {
    int32_t Kind;
    _genchan *Channel;
    struct _netnode *Node;
    long NodeArg;
    void *Record;
    float MasterRate;
    int32_t SkipCheck;
} CounterCalRunRequest;
typedef struct LoLevCalRunArgs {
    _genchan *Channel;
    struct _netnode *Node;
    long NodeArg;
    void *Record;
    int32_t CheckFlag;
    float MasterRate;
    int32_t SkipCheck;
    int32_t NoPrompt;
    int32_t ShuntRangeMode;
} LoLevCalRunArgs;
typedef struct ZeroAdjRequest {
    TSpeKIVCardDevSet *Set;
    struct _netnode *Node;
    long NodeArg;
    int32_t NoPrompt;
    float Target;
    _ptrList **Results; // one ZeroAdjResult per channel
    float MasterRate;
    int32_t SkipCheck;
} ZeroAdjRequest;
// Thermocouple and virtual types: the type code after the node argument.
typedef struct TypedZeroAdjRequest {
    TSpeKIVCardDevSet *Set;
    struct _netnode *Node;
    long NodeArg;
    int32_t TypeCode;
    int32_t NoPrompt;
    float Target;
    _ptrList **Results;
    float MasterRate;
    int32_t SkipCheck;
} TypedZeroAdjRequest;
typedef struct CounterZeroAdjRequest {
    int32_t Kind;
    TSpeKIVCardDevSet *Set;
    struct _netnode *Node;
    long NodeArg;
    int32_t NoPrompt;
    float Target;
    _ptrList **Results;
    float MasterRate;
    int32_t SkipCheck;
} CounterZeroAdjRequest;

// Scheme code positions of the plan.
#define GROUPCAL_CLASSES 15
typedef struct GroupCalPlan {
    int32_t Count[GROUPCAL_CLASSES];
    _ptrList *Channels[GROUPCAL_CLASSES];
} GroupCalPlan;

QEM_CAPI int TAPI_GroupCal_RunCals(TSharedGlobal **instance, const char *nodeName, int count, const char *names);
QEM_CAPI int TAPI_GroupCal_ZeroAdjust(TSharedGlobal **instance, float target, const char *nodeName, int count,
                                      const char *names);
QEM_CAPI int TAPI_GroupCal_DeleteCals(TSharedGlobal **instance, const char *nodeName, int count, const char *names);
// The steps the calibration dialogs share with the exports.
QEM_CAPI void _TAPI_GroupCal_CountCalClasses(_ptrList *channels, GroupCalPlan *plan);
QEM_CAPI void _TAPI_GroupCal_ConfirmExtParallel(GroupCalPlan *plan);
QEM_CAPI int _TAPI_GroupCal_ConfirmOrder(HWND owner, const GroupCalPlan *plan, int checkFlag, int loops);
// The plan's classes in order; the result: whether any channel received a new calibration.
QEM_CAPI int _TAPI_GroupCal_DoRunCals(GroupCalPlan *plan, struct _netnode *node, int nodeIndex, TSharedGlobal *shared,
                                      float rate, int skip);
QEM_CAPI int _TAPI_GroupCal_External(int kind, int scheme, int count, _ptrList *channels, struct _netnode *node,
                                     int nodeIndex, int32_t *resultFlags, int planConfirmed, int checkFlag,
                                     float rate, int skip, ShuntLoopLog *loopLog);
QEM_CAPI int _TAPI_GroupCal_CheckClass(int kind, int scheme, int count, _ptrList *channels, struct _netnode *node,
                                       int nodeIndex, int planConfirmed, _ptrList **records, float rate, int skip,
                                       ShuntLoopLog *loopLog);
QEM_CAPI int _TAPI_GroupCal_CheckCals(_ptrList *channels, struct _netnode *node, int nodeIndex, _ptrList **records,
                                      float rate, int skip);
// result (or null): the result of the last kind's operation.
QEM_CAPI int _TAPI_GroupCal_DoZeroAdjust(_ptrList *channels, struct _netnode *node, int nodeIndex,
                                         TSharedGlobal *shared, float rate, int skip, float target, int *result);
QEM_CAPI int _TAPI_GroupCal_DoDeleteCals(int count, _ptrList *channels, HWND owner);

// Calibration of the types (interactive runs, checks, group readings, shunts, zero
// adjustment, full-scale checks and SpecText lines).
QEM_CAPI int GenDigPCCalRun(CounterCalRunRequest request);
QEM_CAPI int HiLevCalRun(CalRunShortRequest request);
QEM_CAPI int HlssCalRun(CalRunRequest request);
QEM_CAPI int LoLevCalRun(LoLevCalRunArgs request);
QEM_CAPI int GenTCCalRun(CalRunRequest request);
QEM_CAPI int BridgeCalRun(CalRunRequest request);
QEM_CAPI int UnivDigCalRun(CalRunShortRequest request);
QEM_CAPI int GenVirtCalRun(CalRunShortRequest request);
QEM_CAPI CalCheckResult *GenDigPCCalCheck(int kind, _genchan *channel, struct _netnode *node, long nodeArg,
                                          void *record, float rate, int skip);
QEM_CAPI CalCheckResult *HiLevCalCheck(_genchan *channel, struct _netnode *node, long nodeArg, void *record,
                                       float rate, int skip);
QEM_CAPI CalCheckResult *HlssCalCheck(_genchan *channel, struct _netnode *node, long nodeArg, void *record,
                                      float rate, int skip);
QEM_CAPI CalCheckResult *LoLevCalCheck(_genchan *channel, struct _netnode *node, long nodeArg, void *record,
                                       float rate, int skip);
QEM_CAPI CalCheckResult *GenTCCalCheck(_genchan *channel, struct _netnode *node, long nodeArg, void *record,
                                       float rate, int skip);
QEM_CAPI CalCheckResult *BridgeCalCheck(_genchan *channel, struct _netnode *node, long nodeArg, void *record,
                                        float rate, int skip);
QEM_CAPI CalCheckResult *UnivDigCalCheck(_genchan *channel, struct _netnode *node, long nodeArg, void *record,
                                         float rate, int skip);
QEM_CAPI CalCheckResult *GenVirtCalCheck(_genchan *channel, struct _netnode *node, long nodeArg, void *record,
                                         float rate, int skip);
QEM_CAPI int GetGrpHiLevCalValues(HWND owner, TSharedGlobal *shared, TSpeKIVCardDevSet *set, float engValue,
                                  float *values, int noPrompt);
QEM_CAPI int GetGrpHlssCalValues(TSharedGlobal *shared, TSpeKIVCardDevSet *set, float engValue, float *values,
                                 int noPrompt);
QEM_CAPI int GetGrpLoLevCalValues(TSharedGlobal *shared, TSpeKIVCardDevSet *set, float engValue, float *values,
                                  int noPrompt);
QEM_CAPI int GetGrpBridgeCalValues(TSharedGlobal *shared, TSpeKIVCardDevSet *set, float engValue, float *values,
                                   int noPrompt);
QEM_CAPI int GetGrpGenVirtCalValues(HWND owner, TSharedGlobal *shared, int typeCode, TSpeKIVCardDevSet *set,
                                    float engValue, float *values, int noPrompt);
QEM_CAPI int GetLoLevCalShunt(void *record, TSharedGlobal *shared, TSpeKIVCardDevSet *set, ShuntStepResult *items,
                              int preShunt, int checkFlag, int rangeMode, int noPrompt, ShuntLoopLog *loopLog);
QEM_CAPI int GetHlssCalShunt(void *record, TSharedGlobal *shared, TSpeKIVCardDevSet *set, ShuntStepResult *items,
                             int preShunt, int checkFlag, int noPrompt, ShuntLoopLog *loopLog);
QEM_CAPI int GetBridgeCalShunt(void *record, TSharedGlobal *shared, TSpeKIVCardDevSet *set, ShuntStepResult *items,
                               int preShunt, int checkFlag, int noPrompt, ShuntLoopLog *loopLog);
QEM_CAPI int GenDigPCGrpZeroAdj(CounterZeroAdjRequest request);
QEM_CAPI int HiLevGrpZeroAdj(ZeroAdjRequest request);
QEM_CAPI int HlssGrpZeroAdj(ZeroAdjRequest request);
QEM_CAPI int LoLevGrpZeroAdj(ZeroAdjRequest request);
QEM_CAPI int BridgeGrpZeroAdj(ZeroAdjRequest request);
QEM_CAPI int UnivDigGrpZeroAdj(ZeroAdjRequest request);
QEM_CAPI int GenTCGrpZeroAdj(TypedZeroAdjRequest request);
QEM_CAPI int GenVirtGrpZeroAdj(TypedZeroAdjRequest request);
QEM_CAPI int GenDigPCFSSigChk(HWND owner, _genchan *channel, void *record, int mode, int *adjusted);
QEM_CAPI int LoLevFSSigChk(HWND owner, _genchan *channel, _genxdcr *block, int mode, int *adjusted);
QEM_CAPI int GenTCFSSigChk(HWND owner, _genchan *channel, void *record, int mode, int *adjusted);
QEM_CAPI int UnivDigFSSigChk(HWND owner, _genchan *channel, void *record, int mode, int *adjusted);
QEM_CAPI char *XDGenDigPCBldSpecStr(int kind, _genchan *channel);
QEM_CAPI char *XDHiLevBldSpecStr(_genchan *channel);
QEM_CAPI char *XDHlssBldSpecStr(_genchan *channel);
QEM_CAPI char *XDLoLevBldSpecStr(_genchan *channel);
QEM_CAPI char *XDGenTCBldSpecStr(_genchan *channel);
QEM_CAPI char *XDBridgeBldSpecStr(_genchan *channel);
QEM_CAPI char *XDUnivDigBldSpecStr(_genchan *channel);
QEM_CAPI char *XDVirtualBldSpecStr(_genchan *channel);

// ---- operations of the transducer types that the core calls ----

QEM_CAPI int GenDigPCXdcrConstruct(_genchan *channel, int kind, void *record, int32_t decimation, void *block);
QEM_CAPI int GenDigPCAmplConstruct(float rangeLow, float rangeHigh, float slope, float intercept, void *block);
QEM_CAPI int UnivDigXdcrConstruct(_genchan *channel, void *record, int32_t decimation, void *block);
QEM_CAPI int UnivDigAmplConstruct(float rangeLow, float rangeHigh, float slope, float intercept, void *block);
QEM_CAPI int HiLevXdcrConstruct(_genchan *channel, void *record, int32_t decimation, void *block);
QEM_CAPI int HiLevAmplConstruct(int rangeCode, float rangeLow, float rangeHigh, float slope, float intercept,
                                void *block);
QEM_CAPI int GenTCXdcrConstruct(_genchan *channel, void *record, int32_t decimation, void *block);
QEM_CAPI int GenTCAmplConstruct(float rangeLow, float rangeHigh, float slope, float intercept, void *block);
QEM_CAPI int UnivDigVerify_Power_Thresholds(HWND owner, _genchan *channel);
QEM_CAPI const char *XdcrGenTCHardNameStr(int xdcrType);
QEM_CAPI const char *XdcrVirtHardNameStr(int xdcrType);
// selection: the filter entry the lookup chose for the channel.
QEM_CAPI int HlssXdcrConstruct(_genchan *channel, void *record, float masterRate, float rate, void *selection,
                               void *block);
QEM_CAPI int HlssAmplConstruct(int rangeCode, float rangeLow, float rangeHigh, float slope, float intercept,
                               void *block);
QEM_CAPI int BridgeXdcrConstruct(_genchan *channel, void *record, float masterRate, float rate, void *selection,
                                 void *block);
QEM_CAPI int BridgeAmplConstruct(float rangeLow, float rangeHigh, float slope, float intercept, void *block);
QEM_CAPI int LoLevXdcrConstruct(_genchan *channel, void *record, float rate, void *selection, void *block);
QEM_CAPI int LoLevAmplConstruct(float rangeLow, float rangeHigh, float slope, float intercept, void *block);
// The entry of the channel's virtual module whose name is the channel's interface, or null.
QEM_CAPI struct _hardinterface *GenVirtXdcrHardIF(_genchan *channel);
// overridden: set when the module's master settings override the channel's active querying.
QEM_CAPI int GenVirtXdcrConstruct(_genchan *channel, struct _hardinterface *iface, int32_t decimation, void *block,
                                  int32_t *overridden);
QEM_CAPI int GenVirtAmplConstruct(_genchan *channel, float rangeLow, float rangeHigh, float slope, float intercept,
                                  void *block);
// The excitation a smart-module transducer block read from the device says is applied.
QEM_CAPI float GetHlssExcitActual(const void *block);
// The smart-module record's excitation scaling flag and configured excitation (volts).
QEM_CAPI int GetHlssExcitParms(void *record, int32_t *scaling, float *excitation);
