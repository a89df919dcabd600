// kivmstack: the desktop side of the device link. One device at a time: the shared
// global state holds the open network object and its one current sub-link; every caller
// opens the node, opens a sub-link, issues commands, closes the sub-link, reports a
// nonzero closing status once (SortOutCommError) and closes the node.
//
// A command function sends one request on the current sub-link and returns 1 or 0; it
// shows no message and leaves the sub-link's status word (KIVLINK_*, qemmsiop.h).
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <string>
#include <vector>

#include "qem_export.h"
#include "qem_global.h"
#include "qem_items.h"
#include "qemlists.h"
#include "qemmsiop.h"
#include "qemwin.h"

struct MiStCommObject {
    CEtherNetLink *Network; // null while no node is open
    CMStackIoLink *Link;    // the current sub-link, null when none is open
};

struct MiStCommPrefs {
    char NetworkAddr[256];
    float ConnectTimeout; // seconds
    uint32_t SockBufsize; // bytes
};
static_assert(sizeof(MiStCommPrefs) == 264, "the preferences block is 264 bytes");

// The port of the device's link service.
#define KIV_LINK_PORT 7734
// The protocol version this release speaks.
#define KIV_LINK_VERSION "v4.8"

// ---- run state, status block and error flags ----

#define KIV_RUNSTATE_SIZE 28
#define KIV_RUNPARMS_SIZE 456
#define KIV_RUNREQUEST_SIZE 28
#define KIV_PCMCONFIG_SIZE 76
#define KIV_STATUS_SIZE 588
#define KIV_NVRAM_SIZE 91
#define KIV_TIME_SIZE 11

// Offsets in the run parameters of the words the device sets when a test starts.
#define KIV_RUNPARMS_SETUPOFFSET 404
#define KIV_RUNPARMS_SETUPSIZE 408
#define KIV_RUNPARMS_SETUPHEADSIZE 412

struct TGenKIVRunState {
    uint32_t ResetLock;
    uint32_t TestInitialized;
    uint32_t RunPreview;
    uint32_t RunStarted;
    uint32_t PostRunTasks;
    uint32_t RunStateChange;
    uint32_t PowerFail;
};

// The status block as decoded from the device's 588 bytes.
struct TSpeKIVTestStatus {
    TGenKIVRunState RunState;
    uint8_t RunParms[KIV_RUNPARMS_SIZE];
    uint8_t PCMConfig[KIV_PCMCONFIG_SIZE];
    uint32_t RamDiskSize;
    uint32_t RamDiskFree;
    uint32_t ErrorFlags;
    uint32_t PCMCheckFailed;
    uint32_t PCMFileCount;
    uint32_t PCMDataSize;
    uint32_t PCMDataSetMounted;
};

// One boolean per device error flag, in this order.
enum {
    KIVERR_Internal, KIVERR_TimeOut, KIVERR_InvalidConnector, KIVERR_Memory, KIVERR_BadRequest,
    KIVERR_Calibration, KIVERR_RAMDiskFull, KIVERR_MathException, KIVERR_ParityStatus, KIVERR_WarmBoot,
    KIVERR_RainFlow, KIVERR_BadNVRAM, KIVERR_RAMDiskCorrupt, KIVERR_MissedInterrupt, KIVERR_ParityError,
    KIVERR_PCMDiskFull, KIVERR_PCMAccessError, KIVERR_PCMDataLosses, KIVERR_PCMDiskError, KIVERR_ChrChkSumError,
    KIVERR_BootError, KIVERR_RingBufInterface, KIVERR_CardException, KIVERR_DeviceOverFlow, KIVERR_QueueOverFlow,
    KIVERR_RingBufInvalid, KIVERR_PCMWudCorrupt, KIVERR_SmartModuleError,
    KIVERR_COUNT
};
struct TSpeKIVErrStatus {
    int32_t Flag[KIVERR_COUNT];
};

// Buffer sizes of FormKIVErrStatMsg.
#define KIV_ERRMSG_CAPTION 64
#define KIV_ERRMSG_TEXT 2048

// ---- link set-up, preferences and nodes ----

QEM_CAPI BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
// The addresses of the defaults ini file's [NetNodeList] ("NetNodeCount" of them,
// "NetAddress_1" on), as the communication and node dialogs offer them.
QEM_API std::vector<std::string> ReadNetNodeAddresses(const char *iniPath);
QEM_CAPI MiStCommObject *CreateMiStCommObject(TSharedGlobal *shared);
QEM_CAPI void FreeMiStCommObject(TSharedGlobal *shared);
QEM_CAPI void LoadKIVCommPrefs(TSharedGlobal *shared, const char *iniPath);
QEM_CAPI int SetKIVCommPrefs(TSharedGlobal *shared, const char *iniPath);
// 0 opened, 1 in use, 2 connection failed, 3 no preference defined, 4 socket parameters
// not accepted. A null node opens the preference connection.
QEM_CAPI int NetNodeOpen(_netnode *node, int index, TSharedGlobal *shared, int notify);
QEM_CAPI int NetNodeOpenByName(const char *name, TSharedGlobal *shared, int notify);
QEM_CAPI int NetNodePrefOpen(TSharedGlobal *shared, int notify);
QEM_CAPI void NetNodeClose(TSharedGlobal *shared);
QEM_CAPI int NetPrefReOpen(TSharedGlobal *shared, uint32_t waitMs, const char *caption, int *aborted);
QEM_CAPI int NetNodeReOpen(_netnode *node, int index, TSharedGlobal *shared, uint32_t waitMs, const char *caption,
                           int *aborted);
QEM_CAPI int CompareIPAddress(const char *first, const char *second);
// Why the last open of a connection (NetNodeOpen, NetNodePrefOpen and what opens through
// them: SetKIVCommPrefs, the re-opens) did not succeed, for a caller that opened without
// messages and still owes someone the reason, such as a command-line batch: the open's
// result (0 when it opened, else as NetNodeOpen), the address it tried and the reason in
// words. A connection the device did not take has the transport's own reason
// ("Connection refused", "Connection timed out", "No route to host", "Unknown host", ...);
// a link the device took but did not keep, the link failure's message.
typedef struct KIVOpenFailure {
    int Result;
    char Address[257];
    char Reason[256];
} KIVOpenFailure;
QEM_CAPI void GetKIVOpenFailure(KIVOpenFailure *failure);

// ---- sub-links and framing ----

QEM_CAPI int OpenSubLink(char letter, TSharedGlobal *shared, int notify);
QEM_CAPI uint32_t CloseSubLink(TSharedGlobal *shared);
QEM_CAPI int ControlLinkOpen(TSharedGlobal *shared, int notify);
QEM_CAPI uint32_t ControlLinkClose(TSharedGlobal *shared);
QEM_CAPI int RTPlotLinkOpen(TSharedGlobal *shared, int notify);
QEM_CAPI uint32_t RTPlotLinkClose(TSharedGlobal *shared);
QEM_CAPI int ReadQueueReady(CMStackIoLink *link, uint32_t count, uint32_t timeoutMs, const char *label);

QEM_CAPI int GetKIVBlock(char letter, MiStCommObject *comm, void *buffer, uint32_t size);
QEM_CAPI int SetKIVBlock(char letter, MiStCommObject *comm, const void *buffer, uint32_t size);
QEM_CAPI int GetKIVGroupBlocks(char letter, int kind, MiStCommObject *comm, int count, _devList *devices,
                               _ptrList *blocks, uint32_t size);
QEM_CAPI int SetKIVGroupBlocks(char letter, int kind, int operation, MiStCommObject *comm, int count,
                               _devList *devices, _ptrList *blocks, uint32_t size);
QEM_CAPI int SetKIVMsrClock(MiStCommObject *comm, int on);
QEM_CAPI int StartKIVGroup(MiStCommObject *comm, int kind, int count, _devList *devices, int mode);
QEM_CAPI int StopKIVGroup(MiStCommObject *comm, int kind, int count, _devList *devices);
QEM_CAPI int RezeroKIVGroup(MiStCommObject *comm, int kind, int count, _devList *devices);
QEM_CAPI void WriteDevList(CMStackIoLink *link, int kind, _devList *devices);
QEM_CAPI int XdcrTypeToLinkBoardKind(int xdcrType);
QEM_CAPI int CDSIndexChannelCount(int cdsIndex);

// ---- communication error messages ----

QEM_CAPI void NetOpenErrorMsg(const char *address);
QEM_CAPI void NetCloseErrorMsg(const char *address);
QEM_CAPI void CommOpenErrorMsg(const char *address);
QEM_CAPI void CommReadErrorMsg(const char *address);
QEM_CAPI void CommWriteErrorMsg(const char *address);
QEM_CAPI void CommTimeOutErrorMsg(const char *address);
QEM_CAPI void CommFilOpenErrMsg(const char *file, const char *address);
QEM_CAPI void CommFilReadErrMsg(const char *file, const char *address);
QEM_CAPI void CommFilWriteErrMsg(const char *file, const char *address);
QEM_CAPI void CommDirOpenErrMsg(const char *dir, const char *address);
QEM_CAPI void CommDirQueryErrMsg(const char *dir, const char *address);
QEM_CAPI void IssueCommErrorMsg(uint32_t status, const char *address);
QEM_CAPI void SortOutCommError(TSharedGlobal *shared, uint32_t status);
// A command whose reply broke off (a failed read, or a wait for it that ended) may have
// been refused: the device ends the link on a request it will not serve and keeps
// BadRequest for the next status read. When the device, asked on a new link, is running
// (no reset lock, no WarmBoot) and tells of BadRequest, the refusal is shown naming the
// request (its other flags follow as usual) and 1 is returned; otherwise
// SortOutCommError(shared, status) (and the flags read, if any) and 0. Nothing for 0.
QEM_CAPI int SortOutKIVRefusal(TSharedGlobal *shared, uint32_t status, const char *request);
QEM_CAPI void KIVVersionErrorMsg(TSharedGlobal *shared, const char *expectedVersion, const char *address);

// ---- device status and run control ----

QEM_CAPI int ReadKIVStatus(MiStCommObject *comm, TSpeKIVTestStatus *status, TSpeKIVErrStatus *errStatus, int notify);
QEM_CAPI int CheckKIVStatus(MiStCommObject *comm, TGenKIVRunState *runState, TSpeKIVErrStatus *errStatus,
                            int notify);
QEM_CAPI int ReportKIVErrStat(MiStCommObject *comm);
QEM_CAPI int InformKIVErrStat(const TSpeKIVErrStatus *errStatus, int always, int deferred, int newHelp);
// The windowed program's hooks: the dialog that shows one message of the flags (instead
// of a notice), and the link state changes (node index + 1 opened, 0 the preference,
// -1 closed). Null removes a hook.
typedef void (*KIVErrStatDialogProc)(const TSpeKIVErrStatus *errStatus, int isStatus, int deferred, int newHelp);
QEM_CAPI void SetKIVErrStatDialogProc(KIVErrStatDialogProc proc);
typedef void (*KIVLinkChangeProc)(int state);
QEM_CAPI void SetKIVLinkChangeProc(KIVLinkChangeProc proc);
QEM_CAPI void FormKIVErrStatMsg(char *caption, char *text, const TSpeKIVErrStatus *errStatus, int isStatus,
                                int deferred, int newHelp, int *overflow);
QEM_CAPI int CheckKIVInitialized(TSharedGlobal *shared, int *initialized, int notify);
QEM_CAPI int PrepKIVSetupTask(TSharedGlobal *shared, float *deviceRate, int prerunHint, int *reason, int notify);
QEM_CAPI int GetKIVRunParms(MiStCommObject *comm, void *block);
QEM_CAPI int SetKIVRunParms(MiStCommObject *comm, const void *block);
QEM_CAPI int GetKIVRunRequest(MiStCommObject *comm, void *block);
QEM_CAPI int SetKIVRunRequest(MiStCommObject *comm, const void *block);
QEM_CAPI int GetKIVRunState(MiStCommObject *comm, TGenKIVRunState *state);
QEM_CAPI int SetKIVRemoteSuspend(MiStCommObject *comm, int suspend);

// ---- settings and maintenance ----

QEM_CAPI int GetKIVNvRamMem(MiStCommObject *comm, uint8_t *block);
QEM_CAPI int SetKIVNvRamMem(MiStCommObject *comm, const uint8_t *block, int after);
QEM_CAPI int GetKIVRate(MiStCommObject *comm, float *rate);
QEM_CAPI int SetKIVRate(MiStCommObject *comm, float rate);
QEM_CAPI int GetKIVResetOpts(MiStCommObject *comm, uint32_t *a, uint32_t *b);
QEM_CAPI int SetKIVResetOpts(MiStCommObject *comm, uint32_t a, uint32_t b);
QEM_CAPI int GetKIVHardMask(MiStCommObject *comm, uint32_t *mask, uint16_t *count);
QEM_CAPI int SetKIVHardMask(MiStCommObject *comm, uint32_t mask);
QEM_CAPI int GetMpbDigitalIO(MiStCommObject *comm, uint16_t *word);
QEM_CAPI int SetMpbDigitalIO(MiStCommObject *comm, uint32_t word);
QEM_CAPI int GetKIVAOMInvert(MiStCommObject *comm, uint32_t *invert);
QEM_CAPI int SetKIVAOMInvert(MiStCommObject *comm, uint32_t invert);
QEM_CAPI int SetKIVSocketParms(MiStCommObject *comm, uint32_t readTimeoutMs, uint32_t sockBufsize);
QEM_CAPI int GetKIVTime(MiStCommObject *comm, struct tm *time, int *outOfRange);
QEM_CAPI int SetKIVTime(MiStCommObject *comm, const struct tm *time);
QEM_CAPI int SetKIVUserTriggers(MiStCommObject *comm, const uint32_t *triggers);
QEM_CAPI int ClearKIVFiles(MiStCommObject *comm);
QEM_CAPI int FormatKIVRAMDisk(MiStCommObject *comm);
QEM_CAPI int ResetKIV(MiStCommObject *comm);
QEM_CAPI int CopyKIVLog2PCFile(TSharedGlobal *shared, FILE *file);
QEM_CAPI int ResetKIVLinxXdcrs(MiStCommObject *comm);

// The most of the device's log that CopyKIVLog2PCFile takes.
#define KIV_LOG_LIMIT (1024u * 1024u)

// ---- real-time plot ----

QEM_CAPI int RTPlotLinkInUse(TSharedGlobal *shared);
QEM_CAPI int SetRTDispMinMaxChanActive(TSharedGlobal *shared, int on, uint32_t channel);
QEM_CAPI int ReadRTDispMinMaxChs(TSharedGlobal *shared, int count, float *mins, float *maxs, uint8_t *busy,
                                 uint8_t *powerFail);
QEM_CAPI int StartRTDispBlockChan(TSharedGlobal *shared, uint32_t channel, uint32_t samples, uint8_t *busy,
                                  uint8_t *powerFail);
QEM_CAPI int ReadRTDispBlockChan(TSharedGlobal *shared, uint32_t channel, uint32_t bytes, void *data,
                                 uint8_t *ready, uint8_t *busy, uint8_t *powerFail, uint32_t *word1,
                                 uint32_t *word2);
QEM_CAPI int StopRTDispBlockChan(TSharedGlobal *shared, uint32_t channel, uint8_t *busy, uint8_t *powerFail);
// Ends the plot session on the sub-link (the device switches off every minimum and maximum
// and every capture): 1 when the end command went out. A sub-link whose exchange failed
// sends nothing and keeps its status word.
QEM_CAPI int RTPlotLinkEnd(TSharedGlobal *shared);
