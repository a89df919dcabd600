// kivboards: what the device link library knows about connectors and boards: the texts
// that name a connector, the transducer kinds and their card device sets, the smart module
// serials and firmware versions, and the board data commands. The connector texts are
// pure text functions; nothing here shows a message unless its comment says so.
//
// Buffer sizes: a connector ID is at most 12 characters (13 with its NUL), a node name
// and a whole network connection ID at most 255 (256). Parsers refuse longer texts;
// formers write an empty text where the result would not fit.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kivmstack.h"

#define KIV_CONNID_MAX 12
#define KIV_CONNID_SIZE 13
#define KIV_NETCONNID_MAX 255
#define KIV_NETCONNID_SIZE 256

// ---- connection identifiers ----

QEM_CAPI void NetworkConnIDParse(const char *id, char *node, char *connector);
QEM_CAPI void FormNetworkConnID(const char *node, const char *connector, char *out);
QEM_CAPI void FormAbbrNetworkConnID(const char *node, int width, const char *connector, char *out);
QEM_CAPI void FormAbbrNetworkNodeID(char *out, const char *node, int width);

QEM_CAPI int MpbDigConnIDParse(const char *connector, char *board, int32_t *kindMask);
QEM_CAPI int DioDigConnIDParse(const char *connector, char *board, int32_t *bank, int32_t *kindMask);
QEM_CAPI int ParseDIOXdcrBankSuffix(const char *suffix, int32_t *bank, int32_t *kindMask);
QEM_CAPI int UdbDigConnIDParse(const char *connector, char *board, int32_t *connectorKind, int32_t *index);
QEM_CAPI int HiLevConnIDParse(const char *connector, char *board, int32_t *channel);
QEM_CAPI int HlssConnIDParse(const char *connector, char *board, int32_t *channel);
QEM_CAPI int BridgeConnIDParse(const char *connector, char *board, int32_t *channel);
QEM_CAPI int LoLevConnIDParse(const char *connector, char *board, int32_t *channel);
QEM_CAPI int VirtualConnIDParse(int xdcrType, const char *connector, char *board, int32_t *channel);
QEM_CAPI int GenTCConnIDParse(int xdcrType, const char *connector, char *board, int32_t *channel);
QEM_CAPI int ParseStdTCXdcrBankSuffix(const char *suffix, int32_t *channel);

QEM_CAPI void FormMpbDigConnID(const char *board, int32_t kindMask, char *out);
QEM_CAPI void FormDioDigConnID(const char *board, int32_t kindMask, int32_t bank, char *out);
QEM_CAPI void FormDIOXdcrBankSuffix(int xdcrType, int32_t bank, int32_t counter, char *out);
QEM_CAPI void FormUdbDigConnID(const char *board, int32_t connectorKind, int32_t index, char *out);
QEM_CAPI void FormHiLevConnID(const char *board, int32_t channel, char *out);
QEM_CAPI void FormHlssConnID(const char *board, int32_t channel, char *out);
QEM_CAPI void FormBridgeConnID(const char *board, int32_t channel, char *out);
QEM_CAPI void FormLoLevConnID(const char *board, int32_t channel, char *out);
QEM_CAPI void FormVirtualConnID(const char *board, int32_t channel, char *out);
QEM_CAPI void FormGenTCConnID(int xdcrType, const char *board, int32_t channel, char *out);
QEM_CAPI void FormStdTCXdcrBankSuffix(int32_t channel, char *out);

// ---- transducer kinds and card device sets ----

#define KIV_CDS_COUNT 15

struct TSpeKIVCardDevSet {
    int32_t DevCount[KIV_CDS_COUNT];
    _devList *DevList[KIV_CDS_COUNT];
    int32_t ChanCount[KIV_CDS_COUNT];
    _ptrList *ChanList[KIV_CDS_COUNT];
    int32_t *Positions[KIV_CDS_COUNT];
    int32_t TotalDevs;
    int32_t TotalChans;
};

struct TSpeKIVCardDevMember {
    int32_t DevCount;
    int32_t ChanCount;
    _devList *DevList;
    _ptrList *ChanList;
    int32_t *Positions;
};

QEM_CAPI int CDSIndexFromXdcrType(int code);
QEM_CAPI int XdcrTypeFromCDSIndex(int index);
QEM_CAPI int GetGenXdcrCDSType(const _genchan *channel);
QEM_CAPI _genxdcr *GetGenericXdcr(const _genchan *channel);
QEM_CAPI int GenXdcrConnIDParse(int index, const char *connector, char *board, int32_t *channel);
QEM_CAPI void FormGenXdcrConnID(int index, const char *board, int32_t channel, char *out);
QEM_CAPI void CreateCardDevLists(_ptrList *channels, TSpeKIVCardDevSet *set);
QEM_CAPI void FormGenCardDevMember(TSpeKIVCardDevSet *set, int code, TSpeKIVCardDevMember *member);
QEM_CAPI void FreeCardDevLists(TSpeKIVCardDevSet *set);

// ---- smart module serials, firmware versions and shunt modes ----

QEM_CAPI int ParseSmartBridgeSN(const char *serial, int32_t *bridgeType, int32_t *upDown, float *resistance);
QEM_CAPI int ParseSmartIsoTCSN(const char *serial);
QEM_CAPI int IsSmartBridgeType(int type);
QEM_CAPI int IsSmartBridgeExXdcr(int type);
QEM_CAPI int GetSmartTypeFromChanMode(const _genchan *channel);
// Shows TEXT_PASSTHRU_KEYWORD_BAD_CHAR when the keyword is refused.
QEM_CAPI int ValidSMPassThruKeyword(HWND owner, const char *keyword, TSharedGlobal *shared, const char *section);
QEM_CAPI int CheckFirmCodeVersion(const char *actual, const char *required);
QEM_CAPI int DioPCHardModeFromXdcrMode(int mode);
QEM_CAPI int DioPCModeHardConsistent(int16_t hardwareMode, int mode);
QEM_CAPI int IsShuntSpanMode(int mode, const _genxdcr *block);
QEM_CAPI int CalUsesKIVShunt(const _genxdcr *block);
QEM_CAPI int Get1stShuntCalIdx(const _genxdcr *block);

// ---- board data, drive and miscellaneous commands ----

// One data check record: the device's 48 bytes, then two values the caller fills (the
// saturations towards the minimum and the maximum, in percent). The reader takes each
// field from its place in the device's bytes, never the record as it lies in memory.
struct TKIVDataChkParms {
    char Name[32];
    float FSMin;
    float FSMax;
    float DataMin;
    float DataMax;
    float Result1;
    float Result2;
};
// The record's name on the desktop. The type keeps its link library name, which the
// exported auto range helpers carry in their symbols.
using DataChkEntry = TKIVDataChkParms;

#define KIV_DATACHK_WIRE 48
static_assert(sizeof(DataChkEntry) == 56 && offsetof(DataChkEntry, FSMin) == 32 &&
              offsetof(DataChkEntry, DataMax) == 44 && offsetof(DataChkEntry, Result1) == KIV_DATACHK_WIRE);
#define KIV_DATACHK_MAX 4096     // records of one 'D' reply
#define KIV_RESFILES_MAX 4096    // resource files of one 'q' reply
#define KIV_ATA_FILES_MAX 100000 // files GetATAStatus sums before it gives up
#define KIV_ECN_WAIT_MS 15000

QEM_CAPI int MemBufToRdskMem(MiStCommObject *comm, int unused, const void *data, uint32_t length, uint32_t offset);
QEM_CAPI int MemBufFromRdskMem(MiStCommObject *comm, int unused, void *buffer, uint32_t length, uint32_t offset);
QEM_CAPI int GetKIVDataChkParms(MiStCommObject *comm, uint16_t selector, int32_t *count, _ptrList **list);
QEM_CAPI int GetParentSlotID(MiStCommObject *comm, const char *board, uint32_t *slot);
QEM_CAPI int ReadCharLocks(MiStCommObject *comm, int boardKind, uint32_t slot, int32_t *status, int16_t *first,
                           int16_t *second);
// The buffer holds QEM_ECN_BLOCK_MAX bytes; a longer block is refused (status 1).
QEM_CAPI int ReadECNData(MiStCommObject *comm, uint32_t slot, int32_t *length, void *buffer, int32_t *status);
QEM_CAPI int WriteECNData(MiStCommObject *comm, uint32_t slot, uint32_t length, const void *data, int32_t *status);
QEM_CAPI int GetATAStatus(MiStCommObject *comm, const char *drive, int32_t *files, int32_t *bytes);
QEM_CAPI int PurgeATADrive(MiStCommObject *comm, const char *drive, int mode, uint32_t timeoutMs, int32_t *failed);
QEM_CAPI int StartATADriveTest(MiStCommObject *comm, const char *drive, int mode, const uint32_t parameters[3],
                               int32_t *started);
QEM_CAPI int StatusATADriveTest(MiStCommObject *comm, const char *drive, int mode, uint32_t cancel, int32_t *running,
                                int32_t *error, int32_t *blocks, int32_t *elapsed, int32_t *extra);
QEM_CAPI int GetVirtResFileList(int kind, MiStCommObject *comm, int32_t *count, _tstrList **list, uint32_t **sizes);
QEM_CAPI int ResetDioQuadDecoderCount(MiStCommObject *comm, const char *connector);
QEM_CAPI int ResetUdbQuadDecoderCount(MiStCommObject *comm, const char *connector);

// ---- filter sets and virtual configuration files ----

// Result codes of LoadQEMFilterSets: 1-4 the family whose count is missing, 5 the
// transducer library's LoadKIVFilters failed.
QEM_CAPI int LoadQEMFilterSets(TSharedGlobal *shared, int *code, int notify);
QEM_CAPI void FreeQEMFilterSets(TSharedGlobal *shared);
// Kind codes 1 vehicle bus, 2 Cat PCM, 3 Cat ECM, 4 processor board serial bus, 5 DIO
// GPS, 6 DIO vehicle-bus bank (the vehicle-bus slot).
// The kind's data base directory beneath the installation ("VBus_db", ...); null for an
// unknown kind.
QEM_CAPI const char *VirtDataBaseDir(int kind);
QEM_CAPI void LoadVirtConfigFileParms(int kind, TSharedGlobal *shared);
QEM_CAPI void FreeVirtConfigFileParms(int kind, TSharedGlobal *shared);
// The file of data base `name` of interface `iface` in the kind's data base directory of
// the installation: "<installation>\\<directory>\\<interface>\\<name>.txt". Both names come
// from setups and from the device, so either one holding a separator, "..", a leading
// "." or a control character, an empty one, an interface over 15 characters, a name of
// 64 or more, or an unknown kind gives 0 and an empty `path`; else 1 and the path (0 when
// it does not fit). `relative`, when given, always receives the part from the data base
// directory on, for the message that tells a missing file.
QEM_CAPI int VirtDataBaseFile(int kind, const TSharedGlobal *shared, const char *iface, const char *name, char *path,
                              size_t pathSize, char *relative, size_t relativeSize);

// ---- free connectors ----

// Smart module filters of the smart-module high-level searches; any other value keeps
// only connectors whose smart module type equals it.
#define KIV_SMART_WITH 32753
#define KIV_SMART_WITHOUT 32754
#define KIV_SMART_ANY 32755

QEM_CAPI int NextAvailMpbDigNetConn(TSharedGlobal *shared, const char *kind, int mode, char *node, char *connector);
QEM_CAPI int NextAvailDioDigNetConn(TSharedGlobal *shared, const char *kind, char *node, char *connector);
QEM_CAPI int NextAvailUdbDigNetConn(TSharedGlobal *shared, const char *kind, int mode, char *node, char *connector);
QEM_CAPI int NextAvailHiLevNetConn(TSharedGlobal *shared, char *node, char *connector);
QEM_CAPI int NextAvailBridgeNetConn(TSharedGlobal *shared, char *node, char *connector);
QEM_CAPI int NextAvailLoLevNetConn(TSharedGlobal *shared, char *node, char *connector);
QEM_CAPI int NextAvailIsoTCNetConn(TSharedGlobal *shared, char *node, char *connector);
QEM_CAPI int NextAvailStdTCNetConn(TSharedGlobal *shared, char *node, char *connector);
QEM_CAPI int NextAvailHlssNetConn(int smartFilter, TSharedGlobal *shared, char *node, char *connector);
QEM_CAPI int NextAvailVBusMsgNetConn(int requireInterfaces, TSharedGlobal *shared, char *node, char *connector);
QEM_CAPI int NextAvailDioVbmMsgNetConn(int requireInterfaces, TSharedGlobal *shared, char *node, char *connector);
QEM_CAPI int ChkKIVAvailDMNetConn(TSharedGlobal *shared, const char *dataModeType, char *node, char *connector);

QEM_CAPI void AvailNetConnReOrder(int count, _tstrList *found, _tstrList **list, const char *node,
                                  const char *connector);
QEM_CAPI int ListAvailMpbDigNetConn(TSharedGlobal *shared, const char *kind, int mode, _tstrList **list,
                                    const char *node, const char *connector);
QEM_CAPI int ListAvailDioDigNetConn(TSharedGlobal *shared, const char *kind, _tstrList **list, const char *node,
                                    const char *connector);
QEM_CAPI int ListAvailDioDigPCModeNetConn(const _genchan *channel, _tstrList **list);
QEM_CAPI int ListAvailUdbDigNetConn(TSharedGlobal *shared, const char *kind, int connectorKind, _tstrList **list,
                                    const char *node, const char *connector);
QEM_CAPI int ListAvailHiLevNetConn(TSharedGlobal *shared, _tstrList **list, const char *node, const char *connector);
QEM_CAPI int ListAvailBridgeNetConn(TSharedGlobal *shared, _tstrList **list, const char *node, const char *connector);
QEM_CAPI int ListAvailLoLevNetConn(TSharedGlobal *shared, _tstrList **list, const char *node, const char *connector);
QEM_CAPI int ListAvailIsoTCNetConn(TSharedGlobal *shared, _tstrList **list, const char *node, const char *connector);
QEM_CAPI int ListAvailStdTCNetConn(TSharedGlobal *shared, _tstrList **list, const char *node, const char *connector);
QEM_CAPI int ListAvailHlssNetConn(int smartFilter, TSharedGlobal *shared, _tstrList **list, const char *node,
                                  const char *connector);
QEM_CAPI int ListAvailVirtualNetConn(TSharedGlobal *shared, const char *moduleType, _tstrList **list,
                                     const char *node, const char *moduleConnector);
QEM_CAPI int ListAvailVirtualDBNetConn(TSharedGlobal *shared, int limitFlag, int limit, const int32_t *wanted,
                                       const char *node, const char *board, _tstrList **list, const char *chanNode,
                                       const char *chanConnector);
QEM_CAPI int ListAvailVBusMsgNetConn(int requireInterfaces, TSharedGlobal *shared, _tstrList **list,
                                     const char *node, const char *connector);
QEM_CAPI int ListAvailDioVbmMsgNetConn(int requireInterfaces, TSharedGlobal *shared, _tstrList **list,
                                       const char *node, const char *connector);

QEM_CAPI int MatchAvailHiLevNetConn(TSharedGlobal *shared, const char *node, const char *connector);
QEM_CAPI int MatchAvailLoLevNetConn(TSharedGlobal *shared, const char *node, const char *connector);
QEM_CAPI int MatchAvailBridgeNetConn(TSharedGlobal *shared, const char *node, const char *connector);
QEM_CAPI int MatchAvailIsoTCNetConn(TSharedGlobal *shared, const char *node, const char *connector);
QEM_CAPI int MatchAvailStdTCNetConn(TSharedGlobal *shared, const char *node, const char *connector);
QEM_CAPI int MatchAvailVBusMsgNetConn(TSharedGlobal *shared, const char *node, const char *connector);
QEM_CAPI int MatchAvailDioVbmMsgNetConn(TSharedGlobal *shared, const char *node, const char *connector);
QEM_CAPI int MatchAvailHlssNetConn(int smartFilter, TSharedGlobal *shared, const char *node, const char *connector);
QEM_CAPI int MatchAvailMpbDigNetConn(TSharedGlobal *shared, const char *kind, int mode, const char *node,
                                     const char *connector);
QEM_CAPI int MatchAvailDioDigNetConn(TSharedGlobal *shared, const char *kind, const char *node,
                                     const char *connector);
QEM_CAPI int MatchAvailUdbDigNetConn(TSharedGlobal *shared, const char *kind, int connectorKind, const char *node,
                                     const char *connector);
QEM_CAPI int MatchAvailVirtualNetConn(TSharedGlobal *shared, const char *xdcrPrefix, const char *node,
                                      const char *connector);

QEM_CAPI int GetNetXdcrMaxCopies(TSharedGlobal *shared, const _genchan *channel, _tstrList **list, int defaultCount);
QEM_CAPI int InNetConnIDExists(const char *netConnID, TSharedGlobal *shared);
QEM_CAPI int OutNetConnIDExists(const char *netConnID, TSharedGlobal *shared);
QEM_CAPI int UdbInDevArrIdxFromXdcrMode(int mode);

// ---- board capability questions ----

QEM_CAPI int GetHlssSmartTypeFromNetConnID(TSharedGlobal *shared, const char *node, const char *connector);
QEM_CAPI int Hlss_Is_Vesk_Lite(const _genchan *channel);
QEM_CAPI int Brg_Has_Analog_Outs(const _genchan *channel);
QEM_CAPI int UDB_DaughterBoardType(TSharedGlobal *shared, const char *node, const char *board);
QEM_CAPI void GetDIOFirmwareVBB_Banks(const _genhard *dio, char *name, int32_t *count);
QEM_CAPI int DIO_VehBusModule_InUse(const _genhard *dio, int bank, int half, char *name);
QEM_CAPI int GetNetDioBankDigIO(TSharedGlobal *shared, const char *node, const char *connector, uint16_t *outputBits);
QEM_CAPI int GetMPBHardFrameSize(TSharedGlobal *shared, const char *node, int32_t *largeFrames);

// ---- amplifier information and signal limits ----

QEM_CAPI int ReadLoLevAmpl(MiStCommObject *comm, const char *connector, float *gain1, float *gain2, float *offset,
                           float *fineAdjust, float *fsMin, float *fsMax);
QEM_CAPI int ReadHiLevAmpl(MiStCommObject *comm, const char *connector, float *fsMin, float *fsMax);
QEM_CAPI int ReadHlssAmpl(MiStCommObject *comm, const char *connector, float *fsMin, float *fsMax);
QEM_CAPI int ReadHlssChanInfo(MiStCommObject *comm, const char *connector, uint32_t capacity, char *text);
QEM_CAPI int ReadBridgeAmpl(MiStCommObject *comm, const char *connector, float *fsMin, float *fsMax);
QEM_CAPI int ReadBridgeChanInfo(MiStCommObject *comm, const char *connector, uint32_t capacity, char *text);
// The device answers these only while a run is started; otherwise they send nothing: 0.
QEM_CAPI int GetLoLevAOMParms(MiStCommObject *comm, const char *connector, float *scale, float *offset,
                              float *scaleFactor);
QEM_CAPI int GetHlssAOMParms(MiStCommObject *comm, const char *connector, float *scale, float *offset);
QEM_CAPI int GetBridgeAOMParms(MiStCommObject *comm, const char *connector, float *scale, float *offset);
QEM_CAPI int GetKIVFullScales(MiStCommObject *comm, const _genchan *channel, float *fsMin, float *fsMax,
                              int *compare);

QEM_CAPI void MpbDigPCGetSigLimits(int mode, float *minimum, float *maximum);
QEM_CAPI void DioDigPCGetSigLimits(int mode, float *minimum, float *maximum);
QEM_CAPI void UnivDigGetSigLimits(int mode, float *minimum, float *maximum);
QEM_CAPI void HiLevGetSigLimits(int range, float *minimum, float *maximum);
QEM_CAPI void HlssGetSigLimits(int smartType, int range, float *minimum, float *maximum);
QEM_CAPI void TCGetSigLimits(int tcType, float *minimum, float *maximum);
QEM_CAPI int ChkXdcrFSSigLimit(const char *prefix, int smartType, int mode, float *fsMin, float *fsMax,
                               float intercept, float slope);

// ---- hardware queries ----

// The operations of a hardware module type that the board queries call by name
// (<prefix>Init, <prefix>KIVLoad, <prefix>KIVLoad_1, <prefix>KIVLoad_2); a library
// defines them with exactly these shapes.
typedef int32_t (*QemBoardInit)(_genhard *board);
typedef int32_t (*QemBoardKIVLoad)(_genhard *board, MiStCommObject *comm, int notify, FILE *log, int *step);
typedef int32_t (*QemBoardKIVLoadPart)(_genhard *board, MiStCommObject *comm, int notify);

// The board IDs until the empty one (at most 32), then one kind byte per board (9 a
// smart-module high-level board, 0 any other) in a malloc'd array; null without boards.
QEM_CAPI int QueryKIVHardList(MiStCommObject *comm, _tstrList **ids, uint8_t **kinds);
// The boards with analog outputs.
QEM_CAPI int QueryKIVAOHardList(MiStCommObject *comm, _tstrList **ids);
// Only for boards that QueryKIVHardList reports with kind 0: the device refuses the
// others. Shows the unknown-model, missing-type and firmware messages when notify is set
// (the firmware one not in batch mode); a missing module operation ends the program.
QEM_CAPI int QueryHardBoard(MiStCommObject *comm, _genhard *board, int notify, FILE *log, int *step);
// All smart-module high-level boards of a device in one request (kind 9); boards holds
// their records in the order of the device list.
QEM_CAPI int QuerySmartHardBoardSet(MiStCommObject *comm, int readMode, int kind, int count, _devList *devices,
                                    _ptrList *boards, int notify, FILE *log, int *step);
// The characterization block of a board: present 0 reads nothing. Size 0 for board kinds
// without a block.
QEM_CAPI int QueryHardCharData(MiStCommObject *comm, const _genhard *board, uint8_t *present, void *buffer,
                               uint32_t size);

// ---- hardware module list ----


// Builds the list of the open node's boards from the board IDs and kind bytes of
// QueryKIVHardList; 1 when every board was read, else 0 with the list freed.
QEM_CAPI int QueryKIVHardModList(TSharedGlobal *shared, _tstrList *ids, const uint8_t *kinds, _genhard **list,
                                 float *rate, int interactive, FILE *log, int *step);
QEM_CAPI _genhard **DestKIVHardModList(_genhard **list);
QEM_CAPI int HardBoardExists(MiStCommObject *comm, const char *board, int *found, int notify);
QEM_CAPI int VerifyECNLogged(const _genhard *board, uint32_t ecn);
