// The computed channel library: the parameter blocks of its channel types, as the
// type operations keep them at the head of a record's Parms, and the exports that
// are not type operations. Every type operation is reached by name (prefix followed
// by the operation's name) and takes the _gensoft record first.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "qem_export.h"
#include "qem_global.h"
#include "qem_items.h"
#include "qemlists.h"
#include "qemwin.h"

#define SOFT_SPECTEXT_SIZE 256
#define DESKCALC_EXPR_SIZE 256

typedef struct _deskcalc {
    char InFixExpr[DESKCALC_EXPR_SIZE]; // line breaks as CR LF
    int32_t NumTokens;
    int32_t *TokenTypes;  // 1, 2, 3 channel; 11 number; 20 operator
    int32_t *TokenValues; // input index, number index or device operator code
    int32_t NumFloats;
    int32_t StackSize;
    float *Floats;
} _deskcalc;

typedef struct _anom_detect {
    uint8_t ActiveBitMap; // 0x1 flat line, 0x2 drift, 0x4 limits, 0x8 kurtosis
    float FlatLineGate;
    float DriftGate;
    float Limit_Min;
    float Limit_Max;
    float Kurtosis_Max;
    float InputSampleRate; // Hz, for the device script
    int32_t Factor;        // window length and divider of the output rate
} _anom_detect;

typedef struct _timebase {
    int32_t Lag; // nonzero: lag, 0: lead
    int16_t ShiftCount;
} _timebase;

typedef struct _timechan {
    int32_t DoDoubleSum;
} _timechan;

typedef struct _fatdamage {
    float InputSampleRate; // Hz, before decimation
    int32_t DownSampleFactor;
    float Hyst;
    int32_t OutputUnits; // 0 damage, 1 percent life, 2 microdamage
    float ScaleFactor;
    int32_t SumOnTrigTrue;
    char TrigChan[13];
    int32_t FatigueModel; // 0 load-life, 1 stress-life, 2 strain-life
    float LoadLife[3];    // P', b, endurance limit
    float StressLife[3];  // S', b, endurance limit
    float StrainLife[5];  // E, sf', ef', b, c
} _fatdamage;

typedef struct _equivload {
    OutputProps Output2; // the closed cycle output, where the channel look-ups read it
    float InputSampleRate;
    float Slope;
    float Hyst;
    int32_t DownSampleFactor;
} _equivload;

#define CATVFLOW_PATH_SIZE 1025

typedef struct _catvflow {
    char FileName[CATVFLOW_PATH_SIZE];  // flowmeter calibration file (".cal") on the PC
    char FileName2[CATVFLOW_PATH_SIZE]; // fluid calibration file (".fld") on the PC
    int32_t DoPressureCorr;             // 1: the third input corrects for pressure
    int32_t FluidFileNum;               // 1-based in the node's fluid files, set by FileRef2
    int32_t FlowFileNum;                // 1-based in the node's calibration files, set by FileRef
} _catvflow;

typedef struct _statemap {
    char FileName[1025]; // the map file on the PC
    int32_t UseDefaultOut;
    float DefaultOut;
    float LatchPeriod; // seconds
    int32_t MapFileNum; // 1-based in the node's map files, set by FileRef
} _statemap;

typedef struct _sumer {
    float InitialValue;
    float ScaleFactor;
    int32_t SumOnTrigTrue;    // integrate only while the trigger is true
    int32_t ResetEnable;      // the trigger resets the sum
    int32_t ResetOnSumExceed; // the limit resets the sum
    char SumExceedValue[32];  // judged by the input's data type
    int16_t TrigCond;         // 1 to 3
    char TrigChan[13];
    int32_t DoDoubleSum;
} _sumer;

typedef struct _pulse {
    int32_t Factor; // output rate divider, 10 or more
    float CalScale;
    float MinFreq; // Hz
} _pulse;

typedef struct _sgnspeed {
    int32_t ChkRollover;
} _sgnspeed;

typedef struct _smooth {
    int16_t TapCount;
} _smooth;

typedef struct _sampler {
    int32_t IsUp;
    int32_t Factor;
} _sampler;

typedef struct _tracker {
    int16_t Kind; // 1 minimum, 2 maximum, 3 range
    int32_t ResetEnable;
    int16_t TrigCond;
    char TrigChan[QEM_ITEM_ID_SIZE];
} _tracker;

typedef struct _statistics {
    int32_t Mode;
    int32_t Percentile;
    float InputSampleRate;
    int32_t Factor;
} _statistics;

typedef struct _trig_gen {
    float DelayPeriod;
    float OnPeriod;
    float OffPeriod;
} _trig_gen;

typedef struct _trig_int {
    uint16_t TrigIndex;
    int32_t TrigInvert;
} _trig_int;

typedef struct _timetrig {
    int16_t TrigCond;
    int32_t UseTrigDelay;
    float DelayPeriod;
    int16_t DelayMode;
    int32_t UseTrigSustain;
    float SustainPeriod;
    int16_t SustainMode;
} _timetrig;

typedef struct _bitmtrig {
    int16_t BitmapCheckMode;
    uint32_t Mask;
    int32_t Invert;
} _bitmtrig;

typedef struct _trigzero {
    int16_t TrigCond;
    char TrigChan[QEM_ITEM_ID_SIZE];
    uint32_t SuppressionValue; // read as float32, uint32 or int32 by the input's type
    char SuppressionText[32];  // the value as read, parsed again once the input's type is known
} _trigzero;

typedef struct _run_stop {
    int32_t Unused;
} _run_stop;

typedef struct _run_crash {
    int32_t Mode;
} _run_crash;

// The crash modes of the test run crasher, by Mode - 1.
QEM_CAPI const char *RunCrasherModeLabels[8];
// Kind names of the trackers, by Kind - 1.
QEM_CAPI const char *StatModeStr[3];
// The statistics channel's statistics, by Mode.
QEM_CAPI const char *const StatModeNames[6];
// The output data types of the elapsed time channel: the count, then the codes.
QEM_CAPI const int32_t TimeChanDataTypes[3];

// An item's SpecText (the line that sums it up), as its setup Load and its dialog's OK write it.
QEM_CAPI void AnomDetectSpecText(_gensoft *item);
QEM_CAPI void BitmTrigSpecText(_gensoft *item);
QEM_CAPI void EngScaleSpecText(_gensoft *item);
// The expression as the setup file stores it (every line break as two backslashes), cut
// after 128 characters with ",..".
QEM_CAPI void DeskCalcExprSpecText(_gensoft *item);
// Compiles the block's expression for the item: with verify 0 the program, the inputs
// and the output type are made anew; with verify 1 only the channel kinds follow the
// setup. 0 after the parser's report (shown over the window, or logged without one), or
// when an input is on another node.
QEM_CAPI int DeskCalcCompile(HWND window, _gensoft *item, _deskcalc *block, int verify);
QEM_CAPI void EquivLoadSpecText(_gensoft *item);
QEM_CAPI void CatVFlowSpecText(_gensoft *item);
QEM_CAPI void StateMapSpecText(_gensoft *item);
QEM_CAPI void FatDamageSpecText(_gensoft *item);
QEM_CAPI void SumerSpecText(_gensoft *item);
QEM_CAPI void SamplerSpecText(_gensoft *item);
QEM_CAPI void TrackerSpecText(_gensoft *item);
QEM_CAPI void TrigZeroSpecText(_gensoft *item);
QEM_CAPI void TimeTrigSpecText(_gensoft *item);
QEM_CAPI void TrigGenSpecText(_gensoft *item);
QEM_CAPI void StatisticsSpecText(_gensoft *item);
QEM_CAPI void SgnSpeedSpecText(_gensoft *item);
QEM_CAPI void SmoothSpecText(_gensoft *item);
QEM_CAPI void TimeBaseSpecText(_gensoft *item);
QEM_CAPI void TimeChanSpecText(_gensoft *item);
QEM_CAPI void TrigIntSpecText(_gensoft *item);
// The trigger generator's periods as whole samples at the item's rate (an on or off
// count of 0 is 1); 0 when the item has no rate.
QEM_CAPI int32_t TrigGenSampleCounts(_gensoft *item, uint32_t *delay, uint32_t *on, uint32_t *off);
// The zero suppression value by the data type of the item's one input (float otherwise):
// the text read (0 and the value 0 for a text refused or not read) and written.
QEM_CAPI int32_t TrigZeroParseValue(_gensoft *item, const char *text, uint32_t *value);
QEM_CAPI void TrigZeroFormatValue(_gensoft *item, uint32_t value, char *text, size_t size);
// Whether the integrator's exceed value is one decimal number that an input of the data
// type can reach (within 32 bits for the 32-bit integer types).
QEM_CAPI int32_t SumerExceedValueReads(const char *text, int32_t inputType);
// The fatigue damage models and output units, by their index in the block.
QEM_CAPI const char *const FatDamageModels[3];
QEM_CAPI const char *const FatDamageUnits[3];
QEM_CAPI void FlagGateSpecText(_gensoft *item);
QEM_CAPI void PulseSpecText(_gensoft *item);
QEM_CAPI void RunCrashSpecText(_gensoft *item);
QEM_CAPI void RunStopSpecText(_gensoft *item);

QEM_CAPI int32_t GenSoftInit(_gensoft *item);
QEM_CAPI int32_t GenSoftCopy(_gensoft *source, _gensoft *dest);
QEM_CAPI int32_t GenSoftDestroy(_gensoft *item);
// 1 when an input (or the extra ID) is neither a transducer channel nor an output of
// a record in the ordered list.
QEM_CAPI int32_t GenSoftRefB4Def(_gensoft *item, const char *extra, _ptrList *ordered);
QEM_CAPI int32_t GenSoftNodeVerify(HWND window, _gensoft *item);
QEM_CAPI int32_t GenSoftVerifyNoMsgChs(HWND window, _gensoft *item);
QEM_CAPI int32_t GenericSetDecRate(_gensoft *item, int32_t up, int32_t factor, HWND window, int32_t report);
