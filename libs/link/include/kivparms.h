// kivparms: the group commands of the control sub-link: parameter blocks, parameter list
// arrays, acquisition starts and stops, live values, shunts, smart modules and board
// set-up. The caller's control sub-link must be open; a failure leaves the sub-link's
// status word and shows no message.
//
// Group rule: a device count of 0 returns 1 and sends nothing; a type code without a
// board kind, a count that differs from the device list, and a connector ID its parser
// refuses return 0 and send nothing. Items of a group (blocks, values) follow the device
// list: entry by entry, by ascending mask word, then ascending bit.
#pragma once

#include <stdint.h>

#include "kivmstack.h"
#include "qem_shuntparms.h"

// The board kind byte of every group command.
enum LinkBoardKind {
    LBK_MPB = 1,
    LBK_HILEV = 2,
    LBK_LOLEV = 3,
    LBK_VBUS = 4,
    LBK_ISOTC = 5,
    LBK_CATPCM = 6,
    LBK_CATECM = 7,
    LBK_MPBSER = 8,
    LBK_HLSS = 9,
    LBK_STDTC = 10,
    LBK_DIO = 11,
    LBK_DIOGPS = 12,
    LBK_BRIDGE = 13,
    LBK_DIOVBB = 14,
    LBK_UNIVDIG = 15,
};

// Transducer parameter block sizes ('T'); the amplifier blocks ('A') are 20 bytes, 24 on
// high-level and smart-module high-level boards, 28 on virtual boards.
#define KIV_UNIVDIG_XDCR_SIZE 124
#define KIV_GENDIGPC_XDCR_SIZE 104
#define KIV_GENBWIO_XDCR_SIZE 12
#define KIV_HILEV_XDCR_SIZE 100
#define KIV_HLSS_XDCR_SIZE 448
#define KIV_GENVIRT_XDCR_SIZE 295
#define KIV_LOLEV_XDCR_SIZE 152
#define KIV_BRIDGE_XDCR_SIZE 440
#define KIV_GENTC_XDCR_SIZE 108

// ---- group parameter blocks ----
// GenDigPC: selector 1 the processor board (kind 1), any other a DIO board (kind 11).
// The centre flag of the low-level and bridge amplifier sets: nonzero stores the blocks
// and centres the analog outputs; 0 only takes the scaling over.

QEM_CAPI int GetUnivDigGrpXdcrParms(MiStCommObject *comm, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int SetUnivDigGrpXdcrParms(MiStCommObject *comm, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int GetUnivDigGrpAmplParms(MiStCommObject *comm, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int SetUnivDigGrpAmplParms(MiStCommObject *comm, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int GetUnivDigXdcrParms(MiStCommObject *comm, const char *connector, void *block);
QEM_CAPI int SetUnivDigXdcrParms(MiStCommObject *comm, const char *connector, void *block);
QEM_CAPI int GetUnivDigAmplParms(MiStCommObject *comm, const char *connector, void *block);
QEM_CAPI int SetUnivDigAmplParms(MiStCommObject *comm, const char *connector, void *block);
QEM_CAPI int GetHiLevGrpXdcrParms(MiStCommObject *comm, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int SetHiLevGrpXdcrParms(MiStCommObject *comm, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int GetHiLevGrpAmplParms(MiStCommObject *comm, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int SetHiLevGrpAmplParms(MiStCommObject *comm, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int GetHiLevXdcrParms(MiStCommObject *comm, const char *connector, void *block);
QEM_CAPI int SetHiLevXdcrParms(MiStCommObject *comm, const char *connector, void *block);
QEM_CAPI int GetHiLevAmplParms(MiStCommObject *comm, const char *connector, void *block);
QEM_CAPI int SetHiLevAmplParms(MiStCommObject *comm, const char *connector, void *block);
QEM_CAPI int GetHlssGrpXdcrParms(MiStCommObject *comm, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int SetHlssGrpXdcrParms(MiStCommObject *comm, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int GetHlssGrpAmplParms(MiStCommObject *comm, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int SetHlssGrpAmplParms(MiStCommObject *comm, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int GetHlssXdcrParms(MiStCommObject *comm, const char *connector, void *block);
QEM_CAPI int SetHlssXdcrParms(MiStCommObject *comm, const char *connector, void *block);
QEM_CAPI int GetHlssAmplParms(MiStCommObject *comm, const char *connector, void *block);
QEM_CAPI int SetHlssAmplParms(MiStCommObject *comm, const char *connector, void *block);
QEM_CAPI int GetLoLevGrpXdcrParms(MiStCommObject *comm, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int SetLoLevGrpXdcrParms(MiStCommObject *comm, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int GetLoLevGrpAmplParms(MiStCommObject *comm, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int SetLoLevGrpAmplParms(int centre, MiStCommObject *comm, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int GetLoLevXdcrParms(MiStCommObject *comm, const char *connector, void *block);
QEM_CAPI int SetLoLevXdcrParms(MiStCommObject *comm, const char *connector, void *block);
QEM_CAPI int GetLoLevAmplParms(MiStCommObject *comm, const char *connector, void *block);
QEM_CAPI int SetLoLevAmplParms(int centre, MiStCommObject *comm, const char *connector, void *block);
QEM_CAPI int GetBridgeGrpXdcrParms(MiStCommObject *comm, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int SetBridgeGrpXdcrParms(MiStCommObject *comm, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int GetBridgeGrpAmplParms(MiStCommObject *comm, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int SetBridgeGrpAmplParms(int centre, MiStCommObject *comm, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int GetBridgeXdcrParms(MiStCommObject *comm, const char *connector, void *block);
QEM_CAPI int SetBridgeXdcrParms(MiStCommObject *comm, const char *connector, void *block);
QEM_CAPI int GetBridgeAmplParms(MiStCommObject *comm, const char *connector, void *block);
QEM_CAPI int SetBridgeAmplParms(int centre, MiStCommObject *comm, const char *connector, void *block);
QEM_CAPI int GetGenDigPCGrpXdcrParms(MiStCommObject *comm, int selector, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int SetGenDigPCGrpXdcrParms(MiStCommObject *comm, int selector, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int GetGenDigPCGrpAmplParms(MiStCommObject *comm, int selector, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int SetGenDigPCGrpAmplParms(MiStCommObject *comm, int selector, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int GetGenDigPCXdcrParms(MiStCommObject *comm, int selector, const char *connector, void *block);
QEM_CAPI int SetGenDigPCXdcrParms(MiStCommObject *comm, int selector, const char *connector, void *block);
QEM_CAPI int GetGenDigPCAmplParms(MiStCommObject *comm, int selector, const char *connector, void *block);
QEM_CAPI int SetGenDigPCAmplParms(MiStCommObject *comm, int selector, const char *connector, void *block);
QEM_CAPI int GetGenVirtGrpXdcrParms(MiStCommObject *comm, int xdcrType, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int SetGenVirtGrpXdcrParms(MiStCommObject *comm, int xdcrType, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int GetGenVirtGrpAmplParms(MiStCommObject *comm, int xdcrType, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int SetGenVirtGrpAmplParms(MiStCommObject *comm, int xdcrType, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int GetGenVirtXdcrParms(MiStCommObject *comm, int xdcrType, const char *connector, void *block);
QEM_CAPI int SetGenVirtXdcrParms(MiStCommObject *comm, int xdcrType, const char *connector, void *block);
QEM_CAPI int GetGenVirtAmplParms(MiStCommObject *comm, int xdcrType, const char *connector, void *block);
QEM_CAPI int SetGenVirtAmplParms(MiStCommObject *comm, int xdcrType, const char *connector, void *block);
QEM_CAPI int GetGenTCGrpXdcrParms(MiStCommObject *comm, int xdcrType, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int SetGenTCGrpXdcrParms(MiStCommObject *comm, int xdcrType, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int GetGenTCGrpAmplParms(MiStCommObject *comm, int xdcrType, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int SetGenTCGrpAmplParms(MiStCommObject *comm, int xdcrType, int count, _devList *devices, _ptrList *blocks);
QEM_CAPI int GetGenTCXdcrParms(MiStCommObject *comm, int xdcrType, const char *connector, void *block);
QEM_CAPI int SetGenTCXdcrParms(MiStCommObject *comm, int xdcrType, const char *connector, void *block);
QEM_CAPI int GetGenTCAmplParms(MiStCommObject *comm, int xdcrType, const char *connector, void *block);
QEM_CAPI int SetGenTCAmplParms(MiStCommObject *comm, int xdcrType, const char *connector, void *block);

// Selector 1 processor board, 2 DIO board, 3 universal digital board; others return 0.
QEM_CAPI int GetGenBWIOXdcrParms(MiStCommObject *comm, int selector, const char *connector, void *block);
QEM_CAPI int SetGenBWIOXdcrParms(MiStCommObject *comm, int selector, const char *connector, void *block);
QEM_CAPI int MakeGenVirtChanFile(MiStCommObject *comm, int xdcrType, int count, _devList *devices);

// ---- parameter list arrays ----
// lists: fifteen heads indexed by CDSIndex; list i holds one amplifier block per channel
// of kind i in channel order, all in one block array owned by its first element.

struct TSpeKIVCardDevSet;
QEM_CAPI int _TAPI_CreateXdcrAmplParmsListArray(TSharedGlobal *shared, TSpeKIVCardDevSet *set, _ptrList **lists);
QEM_CAPI int _TAPI_UpdateXdcrAmplParmsListArray(TSharedGlobal *shared, TSpeKIVCardDevSet *set, _ptrList **lists);
QEM_CAPI void _TAPI_UpdateCdsFromXdcrParmsListArray(TSharedGlobal *shared, TSpeKIVCardDevSet *set, _ptrList **lists);
QEM_CAPI int _TAPI_DeleteXdcrAmplParmsListArray(TSharedGlobal *shared, TSpeKIVCardDevSet *set, _ptrList **lists);

// ---- acquisition starts and stops ----
// option: nonzero frame mode (before buffer reads), 0 single samples (before value reads).
// The smart-module high-level, virtual and thermocouple single starts switch the
// measurement clock off before and on after; a failure in between leaves it off.
QEM_CAPI int StartGrpUnivDigDDC(MiStCommObject *comm, int count, _devList *devices, int option);
QEM_CAPI int StopGrpUnivDigDDC(MiStCommObject *comm, int count, _devList *devices);
QEM_CAPI int StartUnivDigDDC(MiStCommObject *comm, const char *connector, int option);
QEM_CAPI int StopUnivDigDDC(MiStCommObject *comm, const char *connector);
QEM_CAPI int StartGrpGenDigitalDDC(MiStCommObject *comm, int selector, int count, _devList *devices, int option);
QEM_CAPI int StopGrpGenDigitalDDC(MiStCommObject *comm, int selector, int count, _devList *devices);
QEM_CAPI int StartGenDigitalDDC(MiStCommObject *comm, int selector, const char *connector, int option);
QEM_CAPI int StopGenDigitalDDC(MiStCommObject *comm, int selector, const char *connector);
QEM_CAPI int StartGrpHiLevADC(MiStCommObject *comm, int count, _devList *devices, int option);
QEM_CAPI int StopGrpHiLevADC(MiStCommObject *comm, int count, _devList *devices);
QEM_CAPI int StartHiLevADC(MiStCommObject *comm, const char *connector, int option);
QEM_CAPI int StopHiLevADC(MiStCommObject *comm, const char *connector);
QEM_CAPI int StartGrpHlssADC(MiStCommObject *comm, int count, _devList *devices, int option);
QEM_CAPI int StopGrpHlssADC(MiStCommObject *comm, int count, _devList *devices);
QEM_CAPI int StartHlssADC(MiStCommObject *comm, const char *connector, int option);
QEM_CAPI int StopHlssADC(MiStCommObject *comm, const char *connector);
QEM_CAPI int StartGrpGenVirtADC(MiStCommObject *comm, int xdcrType, int count, _devList *devices, int option);
QEM_CAPI int StopGrpGenVirtADC(MiStCommObject *comm, int xdcrType, int count, _devList *devices);
QEM_CAPI int StartGenVirtADC(MiStCommObject *comm, int xdcrType, const char *connector, int option);
QEM_CAPI int StopGenVirtADC(MiStCommObject *comm, int xdcrType, const char *connector);
QEM_CAPI int StartGrpLoLevADC(MiStCommObject *comm, int count, _devList *devices, int option);
QEM_CAPI int StopGrpLoLevADC(MiStCommObject *comm, int count, _devList *devices);
QEM_CAPI int StartLoLevADC(MiStCommObject *comm, const char *connector, int option);
QEM_CAPI int StopLoLevADC(MiStCommObject *comm, const char *connector);
QEM_CAPI int StartGrpBridgeADC(MiStCommObject *comm, int count, _devList *devices, int option);
QEM_CAPI int StopGrpBridgeADC(MiStCommObject *comm, int count, _devList *devices);
QEM_CAPI int StartBridgeADC(MiStCommObject *comm, const char *connector, int option);
QEM_CAPI int StopBridgeADC(MiStCommObject *comm, const char *connector);
QEM_CAPI int StartGrpGenTCADC(MiStCommObject *comm, int xdcrType, int count, _devList *devices, int option);
QEM_CAPI int StopGrpGenTCADC(MiStCommObject *comm, int xdcrType, int count, _devList *devices);
QEM_CAPI int StartGenTCADC(MiStCommObject *comm, int xdcrType, const char *connector, int option);
QEM_CAPI int StopGenTCADC(MiStCommObject *comm, int xdcrType, const char *connector);
QEM_CAPI int StartGrpStdTCADC(MiStCommObject *comm, int count, _devList *devices, int option);
QEM_CAPI int StopGrpStdTCADC(MiStCommObject *comm, int count, _devList *devices);
QEM_CAPI int StartStdTCADC(MiStCommObject *comm, const char *connector, int option);
QEM_CAPI int StopStdTCADC(MiStCommObject *comm, const char *connector);
// Shows TEXT_MSR_CLOCK_OFF when any step fails.
QEM_CAPI int StartDataAcquisition(MiStCommObject *comm, TSpeKIVCardDevSet *set, int option);
QEM_CAPI int StopDataAcquisition(MiStCommObject *comm, TSpeKIVCardDevSet *set);

// ---- live values and buffers ----
// Values: one float per selected channel in channel order; channelList (the channel
// records in that order) names the channel of an illegal value (outside +-1e30, or NaN),
// which shows TEXT_ILLEGAL_VALUE and gives 0 after the array is filled. A device count of
// 0 returns 1 for the digital reads and shows TEXT_QEM_IE_XDCR (0) for the others.
// mode: 1 current values, 2 locate the zero first.

QEM_CAPI int GetUnivDigGrpValues(MiStCommObject *comm, int channels, _ptrList *channelList, int count,
                                 _devList *devices, float *values);
QEM_CAPI int GetGenDigPCGrpValues(MiStCommObject *comm, int selector, int channels, _ptrList *channelList, int count,
                                  _devList *devices, float *values);
QEM_CAPI int GetHiLevGrpVoltages(MiStCommObject *comm, int channels, _ptrList *channelList, int count,
                                 _devList *devices, float *values);
QEM_CAPI int GetHlssGrpVoltages(MiStCommObject *comm, int channels, _ptrList *channelList, int count,
                                _devList *devices, int mode, float *values);
QEM_CAPI int GetGenVirtGrpSigValues(MiStCommObject *comm, int xdcrType, int channels, _ptrList *channelList,
                                    int count, _devList *devices, float *values);
QEM_CAPI int GetLoLevGrpVoltages(MiStCommObject *comm, int channels, _ptrList *channelList, int count,
                                 _devList *devices, int mode, float *values);
QEM_CAPI int GetBridgeGrpVoltages(MiStCommObject *comm, int channels, _ptrList *channelList, int count,
                                  _devList *devices, int mode, float *values);
QEM_CAPI int GetGenTCGrpTemps(MiStCommObject *comm, int xdcrType, int channels, _ptrList *channelList, int count,
                              _devList *devices, float *values);

QEM_CAPI int GetUnivDigValue(MiStCommObject *comm, const char *connector, float *value);
QEM_CAPI int GetGenDigPCValue(MiStCommObject *comm, int selector, const char *connector, float *value);
QEM_CAPI int GetHiLevVoltage(MiStCommObject *comm, const char *connector, float *value);
QEM_CAPI int GetHlssVoltage(MiStCommObject *comm, const char *connector, int mode, float *value);
QEM_CAPI int GetGenVirtSigValue(MiStCommObject *comm, int xdcrType, const char *connector, float *value);
QEM_CAPI int GetLoLevVoltage(MiStCommObject *comm, const char *connector, int mode, float *value);
QEM_CAPI int GetBridgeVoltage(MiStCommObject *comm, const char *connector, int mode, float *value);
QEM_CAPI int GetGenTCTemp(MiStCommObject *comm, int xdcrType, const char *connector, float *value);

// Buffers: only for groups started in frame mode (a nonzero start option) whose channels
// share one sample rate. flag nonzero: 2-byte samples, else 4 bytes. The first reply
// byte is awaited seconds * 1000 + 15000 ms.
QEM_CAPI int GetHiLevGrpBuffers(MiStCommObject *comm, int channels, int count, _devList *devices, int flag,
                                uint32_t samples, void *buffer, float seconds);
QEM_CAPI int GetGenVirtGrpBuffers(MiStCommObject *comm, int xdcrType, int channels, int count, _devList *devices,
                                  uint32_t samples, void *buffer, float seconds);
QEM_CAPI int GetHiLevBuff(MiStCommObject *comm, const char *connector, int flag, uint32_t samples, void *buffer,
                          float seconds);
QEM_CAPI int GetGenVirtBuff(MiStCommObject *comm, int xdcrType, const char *connector, uint32_t samples,
                            void *buffer, float seconds);
QEM_CAPI int GetUnivDigBuff(MiStCommObject *comm, const char *connector, uint32_t samples, void *buffer,
                            float seconds);
QEM_CAPI int GetGenDigPCBuff(MiStCommObject *comm, int selector, const char *connector, uint32_t samples,
                             void *buffer, float seconds);
QEM_CAPI int GetHlssBuff(MiStCommObject *comm, const char *connector, int flag, uint32_t samples, void *buffer,
                         float seconds);
QEM_CAPI int GetLoLevBuff(MiStCommObject *comm, const char *connector, int flag, uint32_t samples, void *buffer,
                          float seconds);
QEM_CAPI int GetBridgeBuff(MiStCommObject *comm, const char *connector, int flag, uint32_t samples, void *buffer,
                           float seconds);
QEM_CAPI int GetGenTCBuff(MiStCommObject *comm, int xdcrType, const char *connector, uint32_t samples, void *buffer,
                          float seconds);

// Selector 1 processor board, 2 DIO board (3 universal digital board: outputs only).
QEM_CAPI int GetGenMiStDigBWI(MiStCommObject *comm, int selector, const char *connector, uint16_t *word);
QEM_CAPI int SetGenMiStDigBWO(MiStCommObject *comm, int selector, const char *connector, uint16_t mask,
                              uint16_t word);

// ---- calibration shunts, smart modules and rezero lists ----
// The channel count of a shunt calibration or install must be the number of channels the
// masks select (bits 0-15 of mask word 0; 0-7 on the low-level board), else
// TEXT_QEM_IE_XDCR is shown and nothing is sent. Records follow the channel order.

QEM_CAPI int HlssGrpCalShunt(MiStCommObject *comm, int channels, int count, _devList *devices, _shuntparms *records);
QEM_CAPI int LoLevGrpCalShunt(MiStCommObject *comm, int channels, int count, _devList *devices, _shuntparms *records,
                              int shuntKind);
QEM_CAPI int BridgeGrpCalShunt(MiStCommObject *comm, int channels, int count, _devList *devices,
                               _shuntparms *records);
// settings: one value per channel; the device takes the low byte as the shunt selection.
QEM_CAPI int GenXdcrShuntsInstall(MiStCommObject *comm, int kind, int channels, int count, _devList *devices,
                                  const uint32_t *settings);
// The text holds at most 2041 characters; status receives the device's result code.
QEM_CAPI int HlssSmartUserDataWrite(MiStCommObject *comm, const char *connector, const char *text, int32_t *status);
// direction 0 writes the LED words, nonzero reads them; words: the selected channels.
QEM_CAPI int HlssSmartLEDControl(MiStCommObject *comm, int direction, int words, int count, _devList *devices,
                                 uint32_t *leds, int32_t *status);
// Data kinds 1-4 (72 bytes) and 5 (52 bytes); status 0: no such data, nothing read.
QEM_CAPI int HlssSmartCharDataRead(MiStCommObject *comm, const char *connector, uint32_t dataKind, uint32_t bytes,
                                   void *buffer, int32_t *status);

QEM_CAPI int RezeroGenDigPCXdcrList(MiStCommObject *comm, int selector, int count, _devList *devices);
QEM_CAPI int RezeroUnivDigXdcrList(MiStCommObject *comm, int count, _devList *devices);
QEM_CAPI int RezeroHiLevXdcrList(MiStCommObject *comm, int count, _devList *devices);
QEM_CAPI int RezeroHlssXdcrList(MiStCommObject *comm, int count, _devList *devices);
QEM_CAPI int RezeroBridgeXdcrList(MiStCommObject *comm, int count, _devList *devices);
QEM_CAPI int RezeroLoLevXdcrList(MiStCommObject *comm, int count, _devList *devices);
QEM_CAPI int RezeroGenVirtXdcrList(MiStCommObject *comm, int xdcrType, int count, _devList *devices);
QEM_CAPI int RezeroGenTCXdcrList(MiStCommObject *comm, int xdcrType, int count, _devList *devices);

// ---- board configuration ----

#define KIV_DIOCONFIG_SIZE 60 // one record of fifteen 32-bit values per bank
#define KIV_HILEVCONFIG_SIZE 4
#define KIV_LOLEVCONFIG_SIZE 95

QEM_CAPI int SetUdbPowerModes(MiStCommObject *comm, const char *connector, uint16_t bankMask, uint16_t levels);
// config: room for 3 records; banks receives 1 (lite edition) or 3, 0 for a board the
// hardware list does not hold.
QEM_CAPI void PrepDioHardConfigParms(TSharedGlobal *shared, const char *node, const char *board, void *config,
                                     int32_t *banks);
// banks: what PrepDioHardConfigParms gave (1-3).
QEM_CAPI int SetDioHardConfigParms(MiStCommObject *comm, const char *board, const void *config, int32_t banks);
QEM_CAPI int HiLevConfigAll(MiStCommObject *comm, const char *board, const void *block);
QEM_CAPI int LoLevConfigAll(MiStCommObject *comm, const char *board, const void *block);
