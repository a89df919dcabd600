// The test library: the shared global state and its start-up, the setup document
// QemMain and the five item module objects. Everything is used from one thread.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "qem_export.h"
#include "qem_global.h"
#include "qem_iden.h"
#include "qem_items.h"
#include "qemlists.h"
#include "qemprofile.h"
#include "qemwin.h"

struct TGenKIVRunState;
struct TSpeKIVTestStatus;
struct TSpeKIVErrStatus;
struct TSpeKIVPCMConfig;
struct TKIVTestInitParms;
struct TWUCFileUploadInfo;
struct TSpeKIVCardDevSet;

// Setup sections that no module reads, kept in file order and written back unchanged.
struct TForeignSections {
    uint32_t Count;
    char **Names;
    _strList **Keys;
    _strList **Values;
};

// A reference shunt a test needs: borrowed from its channel record.
struct TRefShuntEntry {
    const char *ChanID;
    const char *Units;
    float ShuntValue; // the number that starts the shunt's name ("10 KOhm" gives 10)
};

// The engineering change master lists: one board entry per "Board and Rev" run of rows.
struct ECNMasterEntry {
    int32_t Number;
    char *Description; // owned
    int32_t Notify;    // 1 for "Y"
};
struct ECNMasterBoard {
    char BoardRev[16];
    int32_t NumEntries;
    int32_t NumNotify;
    _ptrList *Entries; // of ECNMasterEntry
};

// The window of one item list, as the desktop program registers it with its module.
// The library calls it after it changed the list; it never creates or frees a window,
// so the destructor is not the library's to call. A list with several selected lines
// reads (count, indices); the hardware window reads the first argument as the line to
// select (negative: the first) and ignores the second.
class QEM_API _TAPI_CUserWndList {
public:
    _TAPI_CUserWndList();
    _TAPI_CUserWndList(const _TAPI_CUserWndList &);
    _TAPI_CUserWndList &operator=(const _TAPI_CUserWndList &);
    virtual void UpdateWndList(long count, long *selection);
    virtual int GetSelIdx();

protected:
    ~_TAPI_CUserWndList();
};

// The identification and network node window.
class QEM_API _TAPI_CIdenWnd : public _TAPI_CUserWndList {
public:
    _TAPI_CIdenWnd();
    _TAPI_CIdenWnd(const _TAPI_CIdenWnd &);
    _TAPI_CIdenWnd &operator=(const _TAPI_CIdenWnd &);
    virtual void UpdateIden();

protected:
    ~_TAPI_CIdenWnd();
};

class QEM_API _TAPI_CIdenModule {
public:
    _TAPI_CIdenModule();
    virtual void CheckNodeTypes(int32_t *changed);
    virtual void CheckNewNodeType(_netnode *node);
    virtual int32_t CheckDuplicateNodeName(const char *name);
    virtual ~_TAPI_CIdenModule();
    virtual void CreateChild();
    virtual void DestroyChild();
    virtual void AddItem(int32_t position, _netnode *node);
    virtual _netnode *DeleteItem(int32_t position);
    virtual _netnode *GetItem(int32_t position);
    virtual void DeleteNodeList();
    virtual int32_t LoadNodeListInit(const char *file, uint32_t nodeNumber, uint32_t *nodeCount, _netnode **list);
    virtual void DeleteNodeListInit(_netnode **list);
    virtual void RemoteUpdateWndList();
    virtual void DeleteIden();
    virtual void LoadIden(TQEMReadProfileState *profile);
    virtual void SaveIden(TQEMWriteProfileState *profile);
    virtual void WrtListFile(FILE *stream);
    virtual void LoadForeignSections(TQEMReadProfileState *profile);
    virtual int32_t SaveForeignSections(TQEMWriteProfileState *profile);
    virtual void DeleteForeignSections();

    _TAPI_CIdenWnd *Wnd;
};

class QEM_API _TAPI_CHardModule {
public:
    _TAPI_CHardModule();
    virtual int32_t HardListsDiffer(_genhard *first, _genhard *second);
    virtual ~_TAPI_CHardModule();
    virtual void CreateChild();
    virtual void DestroyChild();
    virtual long GetPositionFromSelIdx(long selection);
    virtual void AddItem(int32_t position, _genhard *record);
    virtual _genhard *DeleteItem(int32_t position);
    virtual _genhard *GetItem(int32_t position);
    virtual void DeleteList(_genhard **head, int32_t update);
    virtual int32_t LoadList(TQEMReadProfileState *profile);
    virtual int32_t VerifyKIVHardList();
    virtual int32_t ConfirmKIVHardList(_genhard *queried, float rate, int32_t *replaced);
    virtual void WrtTabDelFile(FILE *stream);
    virtual void RemoteUpdateWndList();
    virtual void PropagateNodeDelete(const char *nodeName);
    virtual void PropagateNodeEdit(const char *oldName, const char *newName);
    virtual void ImportNode(const char *nodeName, TQEMReadProfileState *profile);
    virtual void SortListByNode();
    virtual void SaveList(TQEMWriteProfileState *profile);
    virtual void WrtListFile(FILE *stream);
    virtual int32_t CreateMasterECNLists(_ptrList **lists);
    virtual void DestroyMasterECNLists(_ptrList **lists);
    virtual int32_t UploadVirtResFiles(int32_t kind);
    virtual int32_t DoPrepQuery();
    virtual int32_t DoQuery(int32_t *replaced);

    _TAPI_CUserWndList *WndList;

private:
    void CopyHardConfig(_genhard *setup, _genhard *queried, int32_t rateChanged);
    int32_t GetNumHardItems(TQEMReadProfileState *profile);
    int32_t GetHardType(const char *section, TQEMReadProfileState *profile);
    void AssignGenericHard(_genhard *record, int32_t typeIndex);
    void LoadHardItem(_genhard *record, const char *section, TQEMReadProfileState *profile);
    void LoadSections(TQEMReadProfileState *profile, const char *onlyNode);
};

class QEM_API _TAPI_CChanModule {
public:
    _TAPI_CChanModule();
    virtual ~_TAPI_CChanModule();
    virtual void CreateChild();
    virtual void DestroyChild();
    virtual void AddItem(int32_t position, _genchan *record);
    virtual void AddBlockItems(int32_t position, _genchan *chain);
    virtual _genchan *DeleteItem(int32_t position);
    virtual _genchan *GetItem(int32_t position);
    virtual void DeleteList();
    virtual void LoadList(TQEMReadProfileState *profile);
    virtual void SaveList(TQEMWriteProfileState *profile);
    virtual void WrtListFile(FILE *stream);
    // 0 when an item's lines were left out (told to the user) or its type refused.
    virtual int32_t BatchKIVList(int32_t *counter);
    virtual int32_t DoInitFSCheck();
    virtual void VerifyLoad();
    virtual unsigned long Verify_MPBISR(HWND owner, const char *nodeName, int32_t captionMode);
    virtual void FilterFileList(_tstrList **highLevel, _tstrList **lowLevel);
    virtual long GetPositionByID(_genchan *record);
    virtual void SortListByNode();
    virtual int32_t ValidNetConnID(_genchan *record, int32_t checkAvail);
    virtual int32_t VerifyNetList(const char *nodeName, _tstrList **prefixes, _tstrList **files, _ptrList **shunts);
    virtual void RunGrpDisplay(int32_t kind, _netnode *node, long link, int32_t count, _ptrList *chans, float value,
                               int32_t flag);
    virtual void RunDisplay(int32_t kind, _netnode *node, long link, _genchan *chan, float value, int32_t flag);
    virtual void DispAmplifier(_netnode *node, long link, _genchan *chan, float value);
    virtual int32_t RunCalOptions(int32_t mode, _netnode *node, long link, int32_t count, _ptrList *chans, float value,
                                  int32_t flag);
    virtual void SmartModuleOptions(_netnode *node, long link, int32_t count, _ptrList *chans);
    virtual void RemoteUpdateWndList();
    virtual void PropagateNodeDelete(const char *nodeName);
    virtual void PropagateNodeEdit(const char *oldName, const char *newName);
    virtual void ImportNode(const char *nodeName, TQEMReadProfileState *profile);
    virtual void RemoteGrpChanDelete(long count, long *positions);

    _TAPI_CUserWndList *WndList;

private:
    int32_t GetNumChanItems(TQEMReadProfileState *profile);
    int32_t GetChanType(const char *section, TQEMReadProfileState *profile);
    int32_t LoadChanItem(const char *nodeName, _genchan *record, const char *section, int32_t typeIndex,
                         TQEMReadProfileState *profile);
    void LoadSections(TQEMReadProfileState *profile, const char *onlyNode);
};

class QEM_API _TAPI_CSoftModule {
public:
    _TAPI_CSoftModule();
    virtual ~_TAPI_CSoftModule();
    virtual void CreateChild();
    virtual void DestroyChild();
    virtual void AddItem(int32_t position, _gensoft *record);
    virtual _gensoft *DeleteItem(int32_t position);
    virtual _gensoft *GetItem(int32_t position);
    virtual void DeleteList();
    virtual void LoadList(TQEMReadProfileState *profile);
    virtual void SaveList(TQEMWriteProfileState *profile);
    virtual void WrtListFile(FILE *stream);
    virtual int32_t BatchKIVList(int32_t *counter);
    virtual int32_t OrderSoftList(_gensoft **head, int32_t *reordered, int32_t mode);
    virtual int32_t VerifyList_1(const char *nodeName);
    virtual int32_t VerifyList_2(const char *nodeName, _tstrList **prefixes, _tstrList **fluids, _tstrList **flows,
                                 _tstrList **stateMaps, int32_t *triggers);
    virtual void VerifyLoad_1(const char *nodeName);
    virtual void VerifyLoad_2(const char *nodeName);
    virtual long GetPositionByID(_gensoft *record);
    virtual void SortListByNode();
    virtual void PropagateNodeDelete(const char *nodeName);
    virtual void PropagateNodeEdit(const char *oldName, const char *newName);
    virtual void ImportNode(const char *nodeName, TQEMReadProfileState *profile);
    virtual void RemoteUpdateWndList();

    _TAPI_CUserWndList *WndList;

private:
    int32_t GetNumSoftItems(TQEMReadProfileState *profile);
    int32_t GetSoftType(const char *section, TQEMReadProfileState *profile);
    int32_t LoadSoftItem(const char *nodeName, _gensoft *record, const char *section, int32_t typeIndex,
                         TQEMReadProfileState *profile);
    void LoadSections(TQEMReadProfileState *profile, const char *onlyNode);
};

class QEM_API _TAPI_CDataModule {
public:
    _TAPI_CDataModule();
    virtual ~_TAPI_CDataModule();
    virtual void CreateChild();
    virtual void DestroyChild();
    virtual void AddItem(int32_t position, _gendata *record);
    virtual _gendata *DeleteItem(int32_t position);
    virtual _gendata *GetItem(int32_t position);
    virtual void DeleteList();
    virtual void LoadList(TQEMReadProfileState *profile);
    virtual void SaveList(TQEMWriteProfileState *profile);
    virtual void WrtListFile(FILE *stream);
    virtual int32_t BatchKIVList(int32_t *counter, uint32_t unused);
    virtual int32_t CheckPCMStorage(const char *nodeName);
    virtual long GetPositionByID(_gendata *record);
    virtual void SortListByNode();
    virtual int32_t ValidNetConnID(_gendata *record, int32_t checkAvail);
    virtual int32_t VerifyNetList(const char *nodeName, _tstrList **modules, int32_t *usesPCM);
    virtual void PropagateNodeDelete(const char *nodeName);
    virtual void PropagateNodeEdit(const char *oldName, const char *newName);
    virtual void ImportNode(const char *nodeName, TQEMReadProfileState *profile);
    virtual void VerifyLoad();
    virtual void RemoteUpdateWndList();

    _TAPI_CUserWndList *WndList;

private:
    int32_t GetNumDataItems(TQEMReadProfileState *profile);
    int32_t GetDataType(const char *section, TQEMReadProfileState *profile);
    int32_t LoadDataItem(const char *nodeName, _gendata *record, const char *section, int32_t typeIndex,
                         TQEMReadProfileState *profile);
    void LoadSections(TQEMReadProfileState *profile, const char *onlyNode);
};

// The runs of a device's RAM-disk data set as an upload offers them: the head's bytes, then
// per run its number, its bytes in the image, its first card component file (1-based) and
// its number of card files; cardBytes[i] is the required length of card file i + 1.
struct TWudRunList {
    uint32_t headBytes;
    uint16_t count;
    const uint16_t *numbers;
    const uint32_t *bytes, *firstFile, *fileCount;
    uint32_t cardFiles;
    const uint32_t *cardBytes;
};

// What an upload takes and how its file is named. allRuns: the whole data set; otherwise
// the count runs listed by index in runs (room for one per run, in the device's order),
// with the head's keywords (withHead) or only the data set's 184-byte header.
// underscores: "_2_of_3" instead of " (2 of 3)".
struct TWudUploadChoice {
    int32_t allRuns;
    int32_t withHead;
    int32_t underscores;
    uint32_t count;
    uint32_t *runs;
};

// The setup document. The order of the virtual operations is fixed: the desktop
// program's class overrides them by position.
class QEM_API QemMain {
public:
    QemMain();
    virtual int32_t BatchKIVSummary(int32_t a, int32_t b, int32_t c);
    virtual int32_t BatchKIVProlog(_tstrList *lines);
    virtual int32_t VerifyTestSetup(_tstrList **a, _tstrList **b, _ptrList **c, _tstrList **d, _tstrList **e,
                                    _tstrList **f, int32_t *g, TSpeKIVPCMConfig *config, int32_t *h, int32_t i,
                                    int32_t *j, int32_t *k);
    virtual int32_t VerifyTestHardware();
    virtual int32_t DownLoadSimFile(const char *a, const char *b);
    virtual int32_t DownLoadStateMap(const char *a, int32_t b);
    virtual int32_t DownLoadCatFluid(const char *a, int32_t b);
    virtual int32_t DownLoadCatFlow(const char *a, int32_t b);
    virtual int32_t ChanUsedInCC(const char *a, const char *b);
    virtual int32_t ChanUsedInDM(const char *a, const char *b);
    virtual int32_t GetUnusedNetChsList(const char *a, long b, _tstrList **c);
    virtual int32_t SaveXdcrChanInfo(const char *a, int32_t b);
    virtual int32_t SetStatusMsg(long pane, const char *text);
    virtual int32_t SetStatusCommStat(long state);
    virtual int32_t NotifyVersionTranslate(const char *text);
    virtual void FileInitNew();
    virtual int32_t FileReadCritical(TQEMReadProfileState *profile, int32_t *isCurrent, char *version);
    virtual void ExtractHardSetup(const char *file, int32_t &hardLoaded);
    virtual void SoftOrderInitActions(int32_t init);
    virtual int32_t SoftOrderActions(int32_t init, int32_t ordered, int32_t reordered, int32_t askToSave);
    virtual int32_t VerifySoftOrder(int32_t init, const char *nodeName, int32_t *reordered, int32_t *ordered);
    virtual int32_t VerifyLoadSetup();
    virtual TQEMReadProfileState *InitLogFile(int32_t import, const char *file, char *logName);
    virtual void ValidateXModAndCloseLog(int32_t import, TQEMReadProfileState *profile, const char *logName);
    virtual int32_t CheckVersionCompatibility(TQEMReadProfileState *profile);
    virtual int32_t FileRead(const char *hardFile, int32_t &hardLoaded, int32_t loadAnyway);
    virtual int32_t PreFileOpenChk();
    virtual void FileOpenSetCommPrefs();
    virtual int32_t ExecFileOpen(const char *file, const char *hardFile, int32_t &hardLoaded, int32_t loadAnyway);
    virtual int32_t FileWrite(const char *file);
    virtual void FileList(FILE *stream);
    virtual void FileListTabDel(FILE *stream);
    virtual int32_t DisplayTextFile(const char *file, int32_t ask);
    virtual void SetStatusTitle();
    virtual int32_t FileSave();
    virtual int32_t OpenNetNode(_netnode *node, long index);
    virtual int32_t CloseNetNode();
    virtual int32_t OpenNetwork();
    virtual int32_t CloseNetwork();
    virtual int32_t OpenControlPanel();
    virtual int32_t CloseControlPanel();
    virtual int32_t OpenRTPlotComm();
    virtual int32_t CloseRTPlotComm();
    virtual int32_t RTPlotCommInUse();
    virtual int32_t DoGetStatus(TSpeKIVTestStatus *status, TGenKIVRunState *state, char *a, char *b, long *c);
    virtual int32_t DoGetStatus_Main(TSpeKIVTestStatus *status, TGenKIVRunState *state, char *a, char *b, long *c);
    virtual int32_t ReadKIVRunStatus(TSpeKIVTestStatus *status, TSpeKIVErrStatus *err, int32_t flag);
    virtual int32_t ReadKIVRunState(TGenKIVRunState *state, TSpeKIVErrStatus *err, int32_t flag);
    virtual int32_t GetRunState(TGenKIVRunState *state);
    virtual int32_t ClearResetFlag();
    virtual int32_t DoPrepInit_1(int32_t *a);
    virtual int32_t DoPrepInit_2(_netnode *node, TKIVTestInitParms *parms, int32_t *a, int32_t b);
    virtual int32_t DoPrepInit_3(uint32_t a, TKIVTestInitParms *parms, const char *b, int32_t c);
    virtual int32_t DoInit_Main(TKIVTestInitParms *parms, const char *a, uint16_t b, int32_t c);
    virtual int32_t DoInit();
    virtual int32_t _TAPI_Rezero(int32_t count, char **ids);
    virtual int32_t DoRefShunt();
    virtual int32_t DoAOMFile(char **files);
    virtual int32_t DoAOMFile_Main(const char *a, uint32_t b, uint32_t c);
    virtual int32_t DoRemoteCtrl_Main();
    virtual int32_t DoRemoteCtrl();
    virtual int32_t DoPrepRun_1(int32_t a, int32_t b, uint16_t *c, int32_t *d, int32_t e, int32_t *f);
    virtual int32_t DoRun_Main(uint16_t a, const char *b, int32_t c);
    virtual int32_t DoRun(int32_t preview, const char *text);
    virtual int32_t DoPrepShunts_1(TSpeKIVTestStatus *status);
    virtual int32_t DoShunts_Main(TSpeKIVTestStatus *status, _ptrList *list);
    virtual int32_t DoShunts();
    virtual int32_t DoGetUserTrig(int32_t *a, int32_t *b);
    virtual int32_t DoSetUserTrig(int32_t *a);
    virtual int32_t DoPrepStop_1(int32_t *a, TSpeKIVErrStatus *err, TSpeKIVTestStatus *status, int32_t *b, int32_t c);
    virtual int32_t DoStop_Main(TSpeKIVTestStatus *status, int32_t a);
    virtual int32_t DoStop();
    virtual int32_t DoPrepEnd_1(int32_t a);
    virtual int32_t DoEnd_Main();
    virtual int32_t DoEnd();
    virtual int32_t DoEndFromInit();
    virtual int32_t RemoteCtrlChange(int32_t a);
    virtual int32_t DoUpload(void *a, const char *b);
    virtual int32_t UploadWUCFile(void *a, _netnode *node, long b, TWUCFileUploadInfo *info);
    virtual int32_t DoUpload_Main(void *a, _netnode *node, long b, uint32_t c, char *d);
    virtual int32_t DoWUCConsolidate(void *a, const char *b, char *c);
    virtual int32_t DoChainXlatMuxFrames();
    virtual int32_t DoGetSetup(const char *a);
    virtual int32_t LoadInitNodeList(int32_t *a, uint32_t *b, uint32_t *c, _netnode **list);
    virtual int32_t DoClearKIVRdsk();
    virtual int32_t DoFormat();
    virtual int32_t DoReset();
    virtual int32_t DoSetKIVRate(float rate);
    virtual int32_t DoSetResetOpts(int32_t a, int32_t b);
    virtual int32_t DoSetKIVAOMInvert(int32_t a);
    virtual int32_t DoSetKIVDigitalIO(uint16_t a);
    virtual int32_t DoGetKIVRate(float *rate);
    virtual int32_t DoGetResetOpts(int32_t *a, int32_t *b);
    virtual int32_t DoGetKIVAOMInvert(int32_t *a);
    virtual int32_t DoGetKIVDigitalIO(uint16_t *a);
    virtual int32_t DoSetClock();
    virtual int32_t DoDiagnostic(const char *a);
    virtual int32_t WUDQuickView(const char *a, FILE *stream, const char *b);
    virtual int32_t WUDXlatMuxFrames(const char *a, int32_t b);
    virtual ~QemMain();
    // Saves an untouched copy of the setup being opened before the reader changes it;
    // 0 makes the opening stop. This build keeps none and goes on.
    virtual int32_t BackupQEMprofile();
    // The text of a key that names the program a text file is shown with ("with
    // NotePad"): the key's own text in this build, which has no viewer; the windowed
    // program, which opens such files in the desktop's viewer, names that instead.
    virtual const char *ViewerText(const char *key);

    int32_t checkDIOPCprofileCompat(TQEMReadProfileState *profile);

    // Nonzero when a device upload given no local file asks the engineer for one: a
    // windowed program outside batch mode. Elsewhere such a call is refused.
    int32_t AsksForLocalFile();

    uint8_t AskToSave;
    void *TitleWnd;

protected:
    // The upload's questions to the engineer; without windows it takes every run with the
    // head under the proposed name and stays with the node asked for.
    // Nonzero to go on with choice as it is left (it arrives as all runs, the head, spaces).
    virtual int32_t ChooseUploadRuns(void *parent, const TWudRunList &runs, TWudUploadChoice *choice);
    // Nonzero to upload into path (a buffer of 1024 bytes, the name proposed in it).
    virtual int32_t ChooseUploadPath(void *parent, const char *devicePath, char *path);
    // Nonzero to upload the data sets of the test's other nodes as well.
    virtual int32_t AskUploadOtherNodes(uint32_t others);
    // Nonzero when an upload given no file name can ask the engineer for one (in
    // ChooseUploadPath); without, it refuses.
    virtual int32_t CanAskUploadPath();
    // A local file to write, asked for in a save dialog with the title, the filter (pairs of
    // NUL-ended texts, an empty one last), the default extension and the start directory
    // (a path slot of the shared state); path (QEM_PATH_LEN bytes) holds the proposed name.
    // Nonzero when a name (never an empty one) was chosen; this build has no dialog and
    // chooses none.
    virtual int32_t ChooseSaveFile(int32_t dirSlot, const char *title, const char *filter, const char *ext,
                                   char *path);
    // A run's start: nonzero to go on with the description (room for 64 bytes; it
    // arrives as the argument) for the run after lastRun, at most room characters.
    virtual int32_t AskRunDescription(uint16_t lastRun, int32_t room, char *description);
    // The interactive triggers: nonzero to send states (eight, arriving as the argument);
    // defined and current are the status block's eight bytes each.
    virtual int32_t ChooseUserTriggers(const uint8_t *defined, const uint8_t *current, int32_t *states);
    // The checks a windowed program makes of each node once DoInit's fourth pass has
    // initialised them all; they do not change DoInit's result. This build has none.
    virtual void DoInitWindowedChecks();
    // The file a consolidation writes: name is the data set's file name (from its setup
    // name), folder the component files' folder; path (QEM_PATH_LEN bytes) receives the
    // file's path. Nonzero to write there; this build writes the name into the working
    // folder without asking.
    virtual int32_t ChooseConsolidatePath(void *parent, const char *folder, const char *name, char *path);
    // A consolidation's end: written when the data set at path was written, clean when it
    // needed no padding, cutting or marks and holds no abnormally ended run; numFiles
    // component files after the root went into it. Sets the status and gives the
    // command's result, nonzero only for a clean data set.
    virtual int32_t EndWUCConsolidate(const char *folder, uint32_t numFiles, const char *path, int32_t written,
                                      int32_t clean);

    // The steps where a windowed program asks the user. Each returns 0 when the user
    // declined (the command then ends without a change); this build takes what the
    // command was given.

    // A device setting: the value read from the device and the one to write (it holds
    // the command's argument on entry).
    virtual int32_t ChooseKIVRate(float now, float *rate);
    virtual int32_t ChooseResetOpts(int32_t nowWatchdogOff, int32_t nowNoNewRun, int32_t *watchdogOff,
                                    int32_t *noNewRun);
    virtual int32_t ChooseKIVAOMInvert(int32_t now, int32_t *invert);
    virtual int32_t ChooseKIVDigitalIO(uint16_t now, uint16_t *word);
    // A node's test status once read; 0 counts as a failed read.
    virtual int32_t ShowKIVStatus(const TSpeKIVTestStatus *status, const TGenKIVRunState *runRequest,
                                  const char *dataFile, const char *setupFile, long dataSize);
    // The reference shunt checks themselves, once the node's table was read and matched
    // its channels: the run they are made before, the channels (in the table's order) and
    // their grouping, the table's RAM disk address, and the table (size bytes), which a
    // check may change. 0 when a check failed. This build runs none.
    virtual int32_t RunRefShuntChecks(uint16_t run, _ptrList *channels, TSpeKIVCardDevSet *set, uint32_t offset,
                                      uint8_t *table, uint32_t size);
};

QEM_CAPI TSharedGlobal SharedGlobal;
QEM_CAPI uint8_t IsDirty;
QEM_CAPI char KIVName[16];
QEM_CAPI char *RC_DayofWeek[7];
QEM_CAPI QemMain *PQemMain;
QEM_CAPI _TAPI_CIdenModule *PIdenMod;
QEM_CAPI _TAPI_CHardModule *PHardMod;
QEM_CAPI _TAPI_CChanModule *PChanMod;
QEM_CAPI _TAPI_CSoftModule *PSoftMod;
QEM_CAPI _TAPI_CDataModule *PDataMod;

QEM_CAPI BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
// Rezeroes the set's boards kind by kind on the open control link; with lists, then
// re-reads the amplifier blocks of the second set into them. 1 when every request went.
QEM_CAPI int RezeroXdcrs(TSpeKIVCardDevSet *set, TSpeKIVCardDevSet *second, _ptrList **lists);
QEM_CAPI void _TAPI_InitSharedGlobal(void);
QEM_CAPI void _TAPI_GetIniFileParms(void);
// The display preferences' keys of [Defaults] in the ini _TAPI_GetIniFileParms located;
// the windowed program reads them at start.
QEM_CAPI void _TAPI_GetIniDisplayParms(void);
QEM_CAPI int32_t _TAPI_LoadFileModules_Filters_DBs(void);
// Empties and deletes each item module that exists, leaving its pointer null.
QEM_CAPI void _TAPI_DeleteItemModules(void);
QEM_CAPI void _TAPI_ExitInstance(uint8_t *librariesLoaded, uint8_t *linksCreated);
// 1 when stored; 0 for a null path or one over 1024 characters (slot 4 unchanged).
QEM_CAPI int32_t TAPI_Set_InstallDir(const char *path);
QEM_CAPI void *TAPI_Instance_Create(void);
QEM_CAPI void TAPI_Instance_Destroy(void);

// ---- the host's C functions: each returns 0 and touches nothing without an instance ----

QEM_CAPI int32_t TAPI_Setup_CommPrefs(const char *nodeName, float connectTimeout, uint32_t sockBufsize);
QEM_CAPI void TAPI_Setup_Delete(void);
QEM_CAPI int32_t TAPI_Setup_LoadFromPCFile(const char *path);
QEM_CAPI int32_t TAPI_Setup_SaveToPCFile(const char *path);
QEM_CAPI int32_t TAPI_Setup_HardwareQuery(void);
QEM_CAPI int32_t TAPI_Setup_IsModified(void);
QEM_CAPI int32_t TAPI_Setup_VerifyForInitialize_NoComm(void);

QEM_CAPI int32_t TAPI_SetKIV_Rate(float masterRate);
QEM_CAPI int32_t TAPI_SetKIV_ResetOpts(int32_t option1, int32_t option2);
QEM_CAPI int32_t TAPI_SetKIV_AOMInvertOption(int32_t invert);
QEM_CAPI int32_t TAPI_SetKIV_DigitalOutMask(uint16_t mask);
QEM_CAPI int32_t TAPI_GetKIV_Rate(float *masterRate);
QEM_CAPI int32_t TAPI_GetKIV_ResetOpts(int32_t *option1, int32_t *option2);
QEM_CAPI int32_t TAPI_GetKIV_AOMInvertOption(int32_t *invert);
QEM_CAPI int32_t TAPI_GetKIV_DigitalOutMask(uint16_t *mask);
QEM_CAPI int32_t TAPI_SetKIV_Clock(void);
QEM_CAPI int32_t TAPI_SetKIV_Reset(void);
QEM_CAPI int32_t TAPI_SetKIV_ClearRAMDisk(void);
QEM_CAPI int32_t TAPI_SetKIV_FormatRAMDisk(void);
QEM_CAPI int32_t TAPI_GetKIV_LogFile(const char *pcFile);
QEM_CAPI int32_t TAPI_GetKIV_TestStatus(TSpeKIVTestStatus *status, TGenKIVRunState *state, long *value);

QEM_CAPI int32_t TAPI_Test_Initialize(void);
QEM_CAPI int32_t TAPI_Test_RunPreview(void);
QEM_CAPI int32_t TAPI_Test_RunStart(const char *description);
QEM_CAPI int32_t TAPI_Test_SaveAOMFile(char **files);
QEM_CAPI int32_t TAPI_Test_InstallShunts(void);
QEM_CAPI int32_t TAPI_Test_PrerunRezero(int32_t count, char **ids);
QEM_CAPI int32_t TAPI_Test_GetInteractiveTrigs(int32_t *first, int32_t *second);
QEM_CAPI int32_t TAPI_Test_SetInteractiveTrigs(int32_t *states);
QEM_CAPI int32_t TAPI_Test_RunStop(void);
QEM_CAPI int32_t TAPI_Test_End(void);
QEM_CAPI int32_t TAPI_Test_GetSetupFile(const char *pcFile);
QEM_CAPI int32_t TAPI_Test_GetDataFile(const char *pcFile);
QEM_CAPI int32_t TAPI_Test_WUCConsolidate(const char *firstComponent, const char *output);
