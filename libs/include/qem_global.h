// The shared global state of the desktop libraries: one instance, created by the test
// library and exported as SharedGlobal. Every desktop library receives a pointer to it
// and reads or writes its own fields; none of them allocates or frees the record.
// It is a process-local record, never written to a file or a socket as it lies.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "qem_calldll.h"

#define QEM_PATH_SLOTS 12
#define QEM_PATH_LEN 1025
// Path slots by number.
#define QEM_PATH_WORKDIR 0    // working directory
#define QEM_PATH_USERINI 1    // "QemMS.ini"
#define QEM_PATH_RESINI 2     // "QemMSRes.ini"
#define QEM_PATH_SETUP 3      // current setup file; empty for an untitled setup
#define QEM_PATH_INSTALL 4    // install directory
#define QEM_PATH_SETUPDIR 5   // last setup directory
#define QEM_PATH_DATADIR 6    // last data file directory
#define QEM_PATH_CATPCMDIR 7  // last CAT PCM set directory
#define QEM_PATH_CATECMDIR 8  // last CAT ECM set directory
#define QEM_PATH_CATFLOWDIR 9 // last CAT flow file directory
#define QEM_PATH_BATCH 10     // batch file of the command line: non-empty means batch mode
#define QEM_PATH_USEROPT 11   // path given with the desktop program's "-u" option

#define QEM_LABEL_TABLES 66
#define QEM_VERSION_LEN 6

struct _netnode;
struct _genhard;
struct _genchan;
struct _gensoft;
struct _gendata;
struct MiStCommObject;
struct MiStCommPrefs;
struct _filtertable;
struct _virtdbdir;
struct TForeignSections;

typedef const char *const *TQemLabels;

typedef struct TSharedGlobal {
    // Header and paths.
    HWND MainWnd; // owner of message boxes; 0 without a desktop program
    // Link pair of the device link library (the open network object with its control
    // sub-link) and the link preferences, both made by CreateMiStCommObject.
    struct MiStCommObject *CommLink;
    struct MiStCommPrefs *CommPrefs;
    // The device batch script while a test initialisation writes it; null otherwise.
    FILE *BatchFile;
    char Paths[QEM_PATH_SLOTS][QEM_PATH_LEN];

    // Values of the user ini file, first block.
    int32_t VerifyCtrlStep;
    int32_t UseDescLabel;
    float CalToFSPercent;
    float ShuntDevPercent;
    float ClockDelta;
    int32_t ChainAutoRange2Stop;
    int32_t ChainDeMux2Upload;
    int32_t UnusedChanWarnMode;
    int32_t TrackTimHisMinMax;
    int32_t DefPipeFrameSize_5x;
    int32_t DoRemoteRamDisk;

    // Setup state and item lists.
    float MasterSampleRate; // samples per second; 0 when none is set
    struct TForeignSections *ForeignSections;
    void *IdenRecord;
    struct _netnode *NodeList;
    struct _genhard *HardList;
    struct _genchan *ChanList;
    struct _gensoft *SoftList;
    struct _gendata *DataList;
    uint32_t NumNodes;
    uint32_t NumHard;
    uint32_t NumChan;
    uint32_t NumSoft;
    uint32_t NumData;
    // Derived by the list upkeep, one entry per item in list order; they own only
    // themselves and point into the records.
    char **NodeNames;
    char **HardIDs;
    char **ChanConnIDs;
    char **DataConnIDs;
    char **ChanNodeAddrs;
    char **DataNodeAddrs;
    char **ChanIDs;
    char **SoftIDs;
    char **DataIDs;
    struct _netnode **NodeItems;
    struct _genhard **HardItems;
    struct _genchan **ChanItems;
    struct _gensoft **SoftItems;
    struct _gendata **DataItems;

    // Item-type registry.
    int32_t NumHardMods;
    int32_t NumChanMods;
    int32_t NumSoftMods;
    int32_t NumDataMods;
    TBaseModuleEntry *IdenMod;
    TBaseModuleEntry *HardMods;
    TBaseModuleEntry *ChanMods;
    TBaseModuleEntry *SoftMods;
    TBaseModuleEntry *DataMods;
    int32_t CatPcm; // 1 when a registered hardware type has the prefix "MS_CATPCM"

    // Filter sets.
    uint32_t NumHLSStdFilters;
    uint32_t NumHLSPwrFilters;
    struct _filtertable *HLSStdFilters;
    struct _filtertable *HLSPwrFilters;
    uint32_t NumLLBStdFilters;
    uint32_t NumLLBPwrFilters;
    struct _filtertable *LLBStdFilters;
    struct _filtertable *LLBPwrFilters;

    // Display preferences of the Windows desktop program; 0 on Linux.
    int32_t RTDisplayMode;
    int32_t RTDispScreenColor;
    int32_t RTDispTraceColor;
    int32_t RTDispStripMode;
    int32_t RTDispGridLines;
    int32_t ScopeScreenColor;
    int32_t ScopeTraceColor;
    int32_t ScopeAutoScale;
    int32_t ScopePrerunLine;
    int32_t ScopeGridLines;
    int32_t GrpDvmDisplayMode;

    // Remote control settings: the processor board's digital lines, then a DIO board's.
    int16_t RemoteControlMode;
    int16_t RemoteRunStopInBit;
    int16_t RemoteRunningOutBit;
    int16_t RemoteAlarmOutBit;
    int16_t RemoteRAMMemLowOutBit;
    int16_t RemotePCMMemLowOutBit;
    float RemoteRAMMemLowPercent;
    float RemotePCMMemLowPercent;
    int16_t DIO_RemoteControlMode;
    int16_t DIO_RemoteRunStopInBit;
    int16_t DIO_RemoteRunningOutBit;
    int16_t DIO_RemoteAlarmOutBit;
    int16_t DIO_RemoteRAMMemLowOutBit;
    int16_t DIO_RemotePCMMemLowOutBit;
    float DIO_RemoteRAMMemLowPercent;
    float DIO_RemotePCMMemLowPercent;

    // Setup-file version and load log.
    char FileVersion[QEM_VERSION_LEN];
    char ReadFileVersion[QEM_VERSION_LEN];
    uint32_t FileIsCurrent;
    uint32_t LoadModified;
    uint32_t LogErrors;
    uint32_t LogWarnings;
    uint32_t LogAutoSets;
    uint32_t LoadFailures;
    FILE *LogFile;
    uint32_t AutoSetCorrect;

    // Option text tables, first block (constant tables of the utility library).
    TQemLabels TrigModeNames;
    TQemLabels TrigCondNames;
    TQemLabels DataTypeNames;
    TQemLabels BinModeNames;
    TQemLabels CycleFormNames;
    TQemLabels OutputModeNames;
    TQemLabels LevelNames;
    TQemLabels QuantityNames;
    TQemLabels RateQuantityNames;
    TQemLabels PulseQuantityNames;
    TQemLabels CalModeNames1;
    TQemLabels CalModeNames2;
    TQemLabels CalModeNames3;
    TQemLabels BridgeTypeNames;
    TQemLabels RezeroModeNames;
    TQemLabels WaveformNames;
    TQemLabels FileFormatNames;
    TQemLabels ShuntValueNames;
    TQemLabels ShuntTargetNames;
    TQemLabels TrigCond3Names;

    // Virtual hardware data bases.
    struct _virtdbdir *VBusDB;
    struct _virtdbdir *CatPDB;
    struct _virtdbdir *CatEDB;
    struct _virtdbdir *MSerDB;
    struct _virtdbdir *DGPSDB;

    // Values of the user ini file, second block.
    int32_t DoInitFSCheckLLB; // the three checks are consecutive: LLB, HLS, BRG
    int32_t DoInitFSCheckHLS;
    int32_t DoInitFSCheckBRG;
    int32_t LLBShuntCalModePref;
    int32_t UseDefaultLLBCalFilters;
    int16_t AOMFileFormatPref;
    int32_t PromptForRunDesc;
    int32_t VerifyInitPCMPurge;
    int32_t AllowInitNoCal;
    int32_t SetCommOnFileOpen;

    // Option text tables, second block.
    TQemLabels VoltageNames;
    TQemLabels RateList1Dec;
    TQemLabels RateList1Bin;
    TQemLabels RateList2Dec;
    TQemLabels RateList2Bin;
    TQemLabels RateList3Dec;
    TQemLabels RateList3Bin;
    TQemLabels RateList4Dec;
    TQemLabels RateList4Bin;
    TQemLabels RateList5Dec;
    TQemLabels RateList5Bin;
    TQemLabels RateList6Dec;
    TQemLabels RateList6Bin;
    TQemLabels RateList7Dec;
    TQemLabels RateList7Bin;
    TQemLabels RateList8Dec;
    TQemLabels RateList8Bin;
    TQemLabels RateList9Dec;
    TQemLabels RateList9Bin;
    TQemLabels RateList10Dec;
    TQemLabels RateList10Bin;
    TQemLabels RateList11Dec;
    TQemLabels RateList11Bin;
    TQemLabels RateList12Dec;
    TQemLabels RateList12Bin;
    TQemLabels PulseModeNames1;
    TQemLabels PulseModeNames2;
    TQemLabels PulseModeNames3;
    TQemLabels TCTypeNames;
    TQemLabels SignalLevelNames;
    TQemLabels ResolutionNames;
    TQemLabels ModuleTypeNames;
    TQemLabels OutputCondNames;
    TQemLabels OutputCond2Names;
    TQemLabels DIOModeNames;
    TQemLabels PulseCountModeNames;
    TQemLabels ThresholdNames;
    TQemLabels DIOBoardNames;
    TQemLabels MaskCondNames;
    TQemLabels ThresholdNames2;
    TQemLabels SupplyNames;
    TQemLabels ExtenderNames;
    TQemLabels UDBNames;
    TQemLabels TimeoutNames;
    TQemLabels AOExtenderNames;
    TQemLabels SockBufNames;

    // Nonzero: the calculator shows its tokens and postfix program while compiling.
    int32_t DebugFlag;
} TSharedGlobal;
