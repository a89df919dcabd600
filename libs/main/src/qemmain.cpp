// The setup document: new setup, reading, checking, writing and listing a setup file.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "kivmstack.h"
#include "main_internal.h"
#include "qemdates.h"
#include "qemids.h"
#include "qempcfile.h"
#include "shim.h"

using namespace qemmain;

namespace {

// Passed as the capacity to each read profiler made here, in ExtractHardSetup and InitLogFile;
// kWriteCapacity goes only to the write profiler in FileWrite.
constexpr uint32_t kReadCapacity = 5000;
constexpr uint32_t kWriteCapacity = 10000;

// A read that the document could not finish leaves an untitled setup behind, so that a
// save can never write the empty document over the good file.
void makeUntitled() { SharedGlobal.Paths[QEM_PATH_SETUP][0] = '\0'; }

// The load log is opened afresh for each read, never through a link placed in its name.
// A log left by an earlier read is deleted and made anew rather than cut to nothing: the
// file system writes a file cut to nothing and written again out to disk as it is
// closed, which cost a small setup's load a third of its time. Anything but a plain
// file at the name is left to the open, which refuses a link.
FILE *openLog(const char *name) {
    // An empty converted path is treated as no usable name, so no log is opened and InitLogFile
    // sees nullptr.
    const char *path = d2u_path(name);
    if (path[0] == '\0')
        return nullptr;
    struct stat st;
    // Deletion is tried only for a plain file; when lstat fails because no log exists yet, or
    // unlink fails, control falls through to the truncating open below.
    if (lstat(path, &st) == 0 && S_ISREG(st.st_mode) && unlink(path) == 0) {
        // Only a file made here and now is taken: a name back since the delete is refused.
        const int fresh = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fresh < 0)
            return nullptr;
        // If fdopen fails, the descriptor is closed here because no FILE owns it yet; on success,
        // closing the returned FILE closes the descriptor too.
        FILE *f = fdopen(fresh, "w");
        if (f == nullptr)
            close(fresh);
        return f;
    }
    // Reached when nothing exists at the name, when the entry is not a plain file, or when unlink
    // failed: O_CREAT makes a missing log and O_TRUNC empties a plain file that could not be
    // deleted.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "w");
    if (f == nullptr)
        close(fd);
    return f;
}

// Every progress line of a read, the pass headers and the final counts alike, goes through this
// one call.
void note(const std::string &text) { logEntry(QEM_LOG_NOTE, text, nullptr, nullptr); }

// Whichever separator, backslash or slash, comes later wins: for "dir\\sub/x.qem" the slash is
// later, giving "x.qem"; with neither separator the whole path is returned.
const char *fileNameOf(const char *path) {
    const char *slash = strrchr(path, '\\');
    const char *unix = strrchr(path, '/');
    const char *last = slash > unix ? slash : unix;
    return last != nullptr ? last + 1 : path;
}

} // namespace

// AskToSave starts at 1, so PreFileOpenChk asks about unsaved changes unless it is cleared.
QemMain::QemMain() : AskToSave(1), TitleWnd(nullptr) {}
QemMain::~QemMain() = default;

// The status setters show nothing and always report success; no caller here uses their results.
int32_t QemMain::SetStatusMsg(long, const char *) { return 1; }
int32_t QemMain::SetStatusCommStat(long) { return 1; }
void QemMain::SetStatusTitle() {}

// A null text is shown as an empty message, and the button notify reports is returned.
int32_t QemMain::NotifyVersionTranslate(const char *text) {
    return notify(text != nullptr ? text : "", QEM_ICON_INFORMATION, QEM_BUTTONS_OK);
}

// Empties the document: identity data first, then the four lists inside one ListsEmptying scope,
// then a child window is made for any module that lacks one. A null module pointer is skipped at
// each step, and the document ends unmodified.
void QemMain::FileInitNew() {
    if (PIdenMod != nullptr) {
        PIdenMod->DeleteIden();
        PIdenMod->DeleteForeignSections();
        PIdenMod->DeleteNodeList();
    }
    SharedGlobal.MasterSampleRate = 0;
    {
        // ListsEmptying lives only for the four DeleteList calls and ends with this block, before
        // any window is created.
        const ListsEmptying emptying;
        if (PHardMod != nullptr)
            PHardMod->DeleteList(&SharedGlobal.HardList, 1);
        if (PChanMod != nullptr)
            PChanMod->DeleteList();
        if (PSoftMod != nullptr)
            PSoftMod->DeleteList();
        if (PDataMod != nullptr)
            PDataMod->DeleteList();
    }
    // Windows are made only where none exists, so emptying an open document does not duplicate
    // them.
    if (PIdenMod != nullptr && PIdenMod->Wnd == nullptr)
        PIdenMod->CreateChild();
    if (PHardMod != nullptr && PHardMod->WndList == nullptr)
        PHardMod->CreateChild();
    if (PChanMod != nullptr && PChanMod->WndList == nullptr)
        PChanMod->CreateChild();
    if (PSoftMod != nullptr && PSoftMod->WndList == nullptr)
        PSoftMod->CreateChild();
    if (PDataMod != nullptr && PDataMod->WndList == nullptr)
        PDataMod->CreateChild();
    // Cleared last; during FileRead, ValidateXModAndCloseLog may set it again after the lists
    // load.
    IsDirty = 0;
}

// The file passes only if its FileVersion equals the current one or is "1.1", the one older
// version accepted. Anything else, including the "Error!" default handed to readKey, is refused
// with a message and 0. TargetKIV is checked only after that and must equal KIVName, with an
// absent key read as empty.
int32_t QemMain::FileReadCritical(TQEMReadProfileState *profile, int32_t *isCurrent, char *version) {
    const std::string found = readKey("Main", "FileVersion", "Error!", 16, profile);
    if (found == SharedGlobal.FileVersion) {
        if (isCurrent != nullptr)
            *isCurrent = 1;
    } else if (found == "1.1") {
        if (isCurrent != nullptr)
            *isCurrent = 0;
        // version is filled only for the older file and must hold QEM_VERSION_LEN bytes; snprintf
        // cuts longer text.
        if (version != nullptr)
            snprintf(version, QEM_VERSION_LEN, "%s", found.c_str());
    } else {
        notify(FormatString(msg("TEXT_BADFILEVERSION"), SharedGlobal.Paths[QEM_PATH_SETUP], found.c_str(),
                            SharedGlobal.FileVersion),
               QEM_ICON_ERROR, QEM_BUTTONS_OK);
        return 0;
    }
    const std::string target = readKey("Main", "TargetKIV", "", 16, profile);
    if (target != KIVName) {
        notify(FormatString(msg("TEXT_WRONGTARGETKIV"), target.c_str(), KIVName), QEM_ICON_ERROR, QEM_BUTTONS_OK);
        return 0;
    }
    return 1;
}

// Reads only the hardware list from a second setup file, after the same critical checks. The file
// already open as the setup is refused with a notice. hardLoaded takes LoadList's result only when
// the profiler was made, the checks passed and PHardMod exists; otherwise it keeps its value.
void QemMain::ExtractHardSetup(const char *file, int32_t &hardLoaded) {
    if (file == nullptr)
        return;
    if (strcmp(file, SharedGlobal.Paths[QEM_PATH_SETUP]) == 0) {
        notify(msg("TEXT_ORIGINAL_QEM_SETUP"), QEM_ICON_INFORMATION, QEM_BUTTONS_OK);
        return;
    }
    TQEMReadProfileState *p = nullptr;
    int32_t current = 0;
    char version[QEM_VERSION_LEN] = {};
    if (CreateQEMReadProfiler(1, file, kReadCapacity, &p) && FileReadCritical(p, &current, version) &&
        PHardMod != nullptr) {
        hardLoaded = PHardMod->LoadList(p);
        IsDirty = 1;
        SetStatusMsg(1, msg("TEXT_MODIFIED"));
    }
    // Reached on every path, so a profiler that was made but refused by the checks is destroyed
    // too.
    DestroyQEMReadProfiler(p);
}

// Starts a read: it resets the counters, opens the load or import log in the work directory, opens
// the setup for reading and runs the critical checks. On any failure it releases what it opened,
// leaves g.LogFile null and returns nullptr. On success the caller owns the profiler and the open
// g.LogFile, which FileRead's early exits or ValidateXModAndCloseLog close.
TQEMReadProfileState *QemMain::InitLogFile(int32_t import, const char *file, char *logName) {
    TSharedGlobal &g = SharedGlobal;
    g.LogErrors = g.LogWarnings = g.LogAutoSets = g.LoadFailures = 0;
    // Every read starts from an unmodified load, whatever an earlier read left.
    g.LoadModified = 0;
    const std::string full =
        std::string(g.Paths[QEM_PATH_WORKDIR]) + "/" + (import ? "ImportQEM.log" : "LoadQEM.log");
    const char *name = full.c_str();
    // logName needs QEM_PATH_LEN bytes: a path that fits is copied with its terminator, and one
    // that does not is cut, then blanked just below.
    if (logName != nullptr)
        memcpy(logName, name, std::min(full.size() + 1, static_cast<size_t>(QEM_PATH_LEN)));
    // A log path of QEM_PATH_LEN characters or more is refused before any file is touched.
    if (full.size() >= QEM_PATH_LEN) {
        if (logName != nullptr)
            logName[0] = '\0';
        PCFilOpenErrMsg(name);
        return nullptr;
    }
    g.LogFile = openLog(name);
    if (g.LogFile == nullptr) {
        // The open error is shown only when PCFileWriteAccess(name, 1) returns nonzero; otherwise
        // nullptr is returned without a message.
        if (PCFileWriteAccess(name, 1))
            PCFilOpenErrMsg(name);
        return nullptr;
    }
    TQEMReadProfileState *p = nullptr;
    int32_t current = 0;
    char version[QEM_VERSION_LEN] = {};
    bool ok = CreateQEMReadProfiler(1, file, kReadCapacity, &p) != 0;
    if (ok) {
        // Read before the critical checks, defaulting to "1": "0" gives 0 and any other number
        // that stays nonzero once cut to int16_t gives 1, for example "2" gives 1.
        g.AutoSetCorrect = static_cast<int16_t>(toLong(readKey("Main", "AutoSetCorrect", "1", 16, p))) != 0 ? 1 : 0;
        ok = FileReadCritical(p, &current, version) != 0;
    }
    if (!ok) {
        DestroyQEMReadProfiler(p);
        fclose(g.LogFile);
        g.LogFile = nullptr;
        notify(msg("TEXT_SETUP_OPEN_ABORT"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
        return nullptr;
    }
    // ReadFileVersion is written only for an older file; for a current file it keeps what an
    // earlier read left, and FileIsCurrent decides whether it is used.
    if (current) {
        g.FileIsCurrent = 1;
    } else {
        g.FileIsCurrent = 0;
        snprintf(g.ReadFileVersion, sizeof g.ReadFileVersion, "%s", version);
    }
    note(msg(import ? "TEXT_IMPORT_VALIDATION_LOG" : "TEXT_OPENSETUP_VALIDATION_LOG"));
    note(FormatString("File = %s", g.Paths[QEM_PATH_SETUP]));
    note(FormatString("AutoSetCorrect Mode = %s", g.AutoSetCorrect ? "True" : "False"));
    // Pass 1 is the run of module LoadList calls that FileRead makes next; Pass 2 is noted in
    // ValidateXModAndCloseLog.
    note("Pass 1 : Validate Modules");
    return p;
}

int32_t QemMain::CheckVersionCompatibility(TQEMReadProfileState *profile) { return checkDIOPCprofileCompat(profile); }

// Ends a read begun by InitLogFile: it runs the dependency pass only when no load failure was
// counted, settles the dirty flag, reports a translation from the older format, destroys the
// profiler, closes the log and then offers it. In batch mode the messages are kept rather than
// asked, and the log is never offered.
void QemMain::ValidateXModAndCloseLog(int32_t import, TQEMReadProfileState *profile, const char *logName) {
    TSharedGlobal &g = SharedGlobal;
    // A load failure skips Pass 2 and counts as a modification, which marks the document dirty
    // just below.
    if (g.LoadFailures != 0) {
        g.LoadModified = 1;
    } else {
        note("Pass 2 : Validate Module Dependencies");
        VerifyLoadSetup();
    }
    // IsDirty is set here for three reasons: a modified load, a translated older file, or any
    // auto-set. It is never cleared here, so a clean read keeps the 0 that FileInitNew left.
    if (g.LoadModified)
        IsDirty = 1;
    if (!g.FileIsCurrent) {
        std::string text = FormatString(msg("TEXT_SETUPXLAT1"), fileNameOf(g.Paths[QEM_PATH_SETUP]),
                                        g.ReadFileVersion, g.FileVersion);
        // The message ends with XLAT3 when the load was modified and with XLAT2 otherwise.
        text += msg(g.LoadModified ? "TEXT_SETUPXLAT3" : "TEXT_SETUPXLAT2");
        if (batchMode())
            keep(text, QEM_ICON_INFORMATION);
        else
            NotifyVersionTranslate(text.c_str());
        IsDirty = 1;
    }
    if (g.LogAutoSets != 0)
        IsDirty = 1;
    SetStatusMsg(1, msg(IsDirty ? "TEXT_MODIFIED" : "TEXT_NONE"));
    DestroyQEMReadProfiler(profile);
    ExitKIVWait();
    // The counts are the last entry, written before the log is closed.
    note(FormatString("Errors = %lu, Warnings = %lu, Auto Sets = %lu", static_cast<unsigned long>(g.LogErrors),
                      static_cast<unsigned long>(g.LogWarnings), static_cast<unsigned long>(g.LogAutoSets)));
    if (g.LogFile != nullptr) {
        fclose(g.LogFile);
        g.LogFile = nullptr;
    }
    if (batchMode()) {
        if (g.LoadFailures != 0 && !import)
            keep(msg("TEXT_SETUP_OPEN_ERRORS"), QEM_ICON_ERROR);
        return;
    }
    // Offered only when some error, warning or auto-set was counted; a Yes opens the log with ask
    // 0, so DisplayTextFile does not ask a second time.
    if (g.LogErrors != 0 || g.LogWarnings != 0 || g.LogAutoSets != 0) {
        const std::string q = FormatString(ViewerText("TEXT_OPENSETUPLOG"), static_cast<unsigned long>(g.LogErrors),
                                           static_cast<unsigned long>(g.LogWarnings),
                                           static_cast<unsigned long>(g.LogAutoSets), logName != nullptr ? logName : "");
        if (notify(q, QEM_ICON_QUESTION, QEM_BUTTONS_YESNO) == QEM_ANSWER_YES)
            DisplayTextFile(logName, 0);
    }
    // Shown after the log offer, and never for an import.
    if (g.LoadFailures != 0 && !import)
        notify(msg("TEXT_SETUP_OPEN_ERRORS"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
}

// Pass 2 checks channels, then each node's software items and their order, then data, then each
// node's channel MPBISR. It returns 0 as soon as a node's order check fails, a node's list stays
// out of order, or the user declines to save after a reorder; the nodes and checks after that
// point are skipped.
int32_t QemMain::VerifyLoadSetup() {
    TSharedGlobal &g = SharedGlobal;
    if (PChanMod != nullptr)
        PChanMod->VerifyLoad();
    bool anyReordered = false;
    for (_netnode *n = g.NodeList; n != nullptr; n = n->Next) {
        if (PSoftMod != nullptr)
            PSoftMod->VerifyLoad_1(n->NodeName);
        int32_t reordered = 0, ordered = 1;
        if (!VerifySoftOrder(0, n->NodeName, &reordered, &ordered))
            return 0;
        anyReordered = anyReordered || reordered;
        // With askToSave = !ordered, no question is ever asked per node. An ordered node goes on,
        // and an unordered one always ends Pass 2 with 0, after the save advice when its list was
        // moved.
        if (!SoftOrderActions(0, ordered, reordered, !ordered) || !ordered)
            return 0;
        if (PSoftMod != nullptr)
            PSoftMod->VerifyLoad_2(n->NodeName);
    }
    // One question covers every node's reorder: the user must answer Yes and the save must
    // succeed, or Pass 2 ends with 0.
    if (anyReordered && !SoftOrderActions(0, 1, 1, 1))
        return 0;
    if (PDataMod != nullptr)
        PDataMod->VerifyLoad();
    for (_netnode *n = g.NodeList; n != nullptr; n = n->Next)
        if (PChanMod != nullptr)
            PChanMod->Verify_MPBISR(nullptr, n->NodeName, 1);
    return 1;
}

// Finds the contiguous run of SoftList items for nodeName, cuts it out, lets OrderSoftList order
// that run alone and splices it back between the same neighbours. A second run, as in A A B A for
// node A, is refused with a message and 0. No list, no name or no matching item returns 1 with
// reordered 0 and ordered 1.
int32_t QemMain::VerifySoftOrder(int32_t init, const char *nodeName, int32_t *reordered, int32_t *ordered) {
    // The dummies let a caller pass null for either flag.
    int32_t dummyR = 0, dummyO = 0;
    if (reordered == nullptr)
        reordered = &dummyR;
    if (ordered == nullptr)
        ordered = &dummyO;
    *reordered = 0;
    *ordered = 1;
    _gensoft *&head = SharedGlobal.SoftList;
    if (head == nullptr || nodeName == nullptr)
        return 1;
    _gensoft *before = nullptr, *first = nullptr, *last = nullptr;
    bool ended = false;
    for (_gensoft *prev = nullptr, *p = head; p != nullptr; prev = p, p = p->Next) {
        const bool mine = strcmp(p->NodeName, nodeName) == 0;
        if (mine && ended) {
            notify(msg("TEXT_BAD_SOFT_NODE_ORDER"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
            return 0;
        }
        if (mine && first == nullptr) {
            first = p;
            before = prev;
        }
        if (mine)
            last = p;
        // ended records that the run has been left, so any later match belongs to a second run.
        if (!mine && first != nullptr)
            ended = true;
    }
    if (first == nullptr)
        return 1;
    // The run is cut off after its last item so OrderSoftList sees only this node's items, and
    // after keeps the rest of the list for the splice.
    _gensoft *after = last->Next;
    last->Next = nullptr;
    _gensoft *run = first;
    *ordered = PSoftMod != nullptr ? PSoftMod->OrderSoftList(&run, reordered, init) : 1;
    if (run == nullptr)
        run = first; // nothing handed back: keep the run as it was
    // The ordered run goes back where the old one was: after before, or as the new head when the
    // run started the list.
    if (before != nullptr)
        before->Next = run;
    else
        head = run;
    // listTail finds the run's new last item, since ordering may change which item is last, and
    // the rest of the list is hung back on it.
    listTail(run)->Next = after;
    if (*reordered)
        SoftOrderInitActions(init);
    return 1;
}

// After a reorder, this refreshes the global soft list and its window and marks the document
// modified. During initialisation the text goes to noticeUnlessBatch; during a load it goes only
// to the log.
void QemMain::SoftOrderInitActions(int32_t init) {
    UpdateGlbSoftList(&SharedGlobal, 0, nullptr);
    if (PSoftMod != nullptr)
        PSoftMod->RemoteUpdateWndList();
    IsDirty = 1;
    SetStatusMsg(1, msg("TEXT_MODIFIED"));
    if (init) {
        noticeUnlessBatch(msg("TEXT_COMPCHAN_LIST_REORDERED"), QEM_ICON_INFORMATION);
    } else {
        note(msg("TEXT_COMPCHAN_LIST_REORDERED"));
    }
}

// Not ordered but reordered gives the save advice and returns 1, leaving the outcome to the
// caller. Ordered, reordered and askToSave needs a Yes and a successful save for 1; otherwise it
// returns 0, with a log note during a load. Every other combination returns 1 without a message.
int32_t QemMain::SoftOrderActions(int32_t init, int32_t ordered, int32_t reordered, int32_t askToSave) {
    if (!ordered && reordered) {
        const std::string text = std::string(msg("TEXT_COMPCHAN_LIST_REORDERED")) + msg("TEXT_SAVE_SETUP_ADVICE");
        noticeUnlessBatch(text, QEM_ICON_ERROR);
        if (!init)
            note(text);
        return 1;
    }
    if (ordered && reordered && askToSave) {
        const std::string text = std::string(msg("TEXT_COMPCHAN_LIST_REORDERED")) + msg("TEXT_SAVE_SETUP_PROCEED") +
                                 msg(init ? "TEXT_INITIALIZATION" : "TEXT_SETUP_LOAD_VALID");
        // FileSave refuses an untitled document, so that case also ends in 0.
        if (notify(text, QEM_ICON_QUESTION, QEM_BUTTONS_YESNO) == QEM_ANSWER_YES && FileSave())
            return 1;
        if (!init)
            note(msg("TEXT_XMODULE_VALIDATION_TEMINATED"));
        return 0;
    }
    return 1;
}

namespace {

// The lists grow item by item while a setup is read and every item looks IDs up in them:
// for as long as the read lasts those lookups answer from indexes, and the item types'
// operations, found by name for every item, are found once.
struct ReadIndexes {
    ReadIndexes() {
        IndexGlbLists(&SharedGlobal, 1);
        TAPI_Unix_HoldProcNames(1);
        holdReadOps(true);
    }
    ~ReadIndexes() {
        holdReadOps(false);
        TAPI_Unix_HoldProcNames(0);
        IndexGlbLists(&SharedGlobal, 0);
    }
    ReadIndexes(const ReadIndexes &) = delete;
    ReadIndexes &operator=(const ReadIndexes &) = delete;
};

} // namespace

// Reads the setup named in g.Paths. The checks and the DIO compatibility prompt come before
// FileInitNew empties the document, and the hardware list loads first. Without hardware from this
// file or hardFile, and without loadAnyway, the read stops and leaves an empty, untitled document.
// ReadIndexes lives for the whole call, validation included.
int32_t QemMain::FileRead(const char *hardFile, int32_t &hardLoaded, int32_t loadAnyway) {
    TSharedGlobal &g = SharedGlobal;
    const ReadIndexes indexes;
    char logName[QEM_PATH_LEN] = {};
    TQEMReadProfileState *p = InitLogFile(0, g.Paths[QEM_PATH_SETUP], logName);
    if (p == nullptr)
        return 0;
    // A refusal here comes before FileInitNew, so the document keeps its contents and ExecFileOpen
    // restores its name.
    if (!CheckVersionCompatibility(p)) {
        DestroyQEMReadProfiler(p);
        fclose(g.LogFile);
        g.LogFile = nullptr;
        return 0;
    }
    InitKIVWait();
    FileInitNew();
    // hardLoaded is written on every path that passed the checks; ExtractHardSetup may set it from
    // the second file.
    hardLoaded = PHardMod != nullptr ? PHardMod->LoadList(p) : 0;
    if (!hardLoaded && hardFile != nullptr && hardFile[0] != '\0')
        ExtractHardSetup(hardFile, hardLoaded);
    if (!hardLoaded && !loadAnyway) {
        DestroyQEMReadProfiler(p);
        fclose(g.LogFile);
        g.LogFile = nullptr;
        ExitKIVWait();
        makeUntitled();
        return 0;
    }
    // Identity and foreign sections come next, then the hardware window is refreshed before
    // channels, software and data load in that order.
    if (PIdenMod != nullptr) {
        PIdenMod->LoadIden(p);
        PIdenMod->LoadForeignSections(p);
    }
    if (PHardMod != nullptr)
        PHardMod->RemoteUpdateWndList();
    if (PChanMod != nullptr)
        PChanMod->LoadList(p);
    if (PSoftMod != nullptr)
        PSoftMod->LoadList(p);
    if (PDataMod != nullptr)
        PDataMod->LoadList(p);
    // Closes the log and destroys p, so no fclose follows here.
    ValidateXModAndCloseLog(0, p, logName);
    ExitKIVWait();
    return 1;
}

// Returns 1 when the document may be replaced: nothing is unsaved, asking is off, the user saves
// successfully, or the user declines to save. Cancel, or a failed save, returns 0; an untitled
// document always fails the save.
int32_t QemMain::PreFileOpenChk() {
    if (!IsDirty || !AskToSave)
        return 1;
    const char *file = SharedGlobal.Paths[QEM_PATH_SETUP];
    const std::string q =
        file[0] != '\0' ? FormatString(msg("TEXT_UNSAVED"), file) : std::string(msg("TEXT_UNSAVED_UNTITLED"));
    const int answer = notify(q, QEM_ICON_QUESTION, QEM_BUTTONS_YESNOCANCEL);
    if (answer == QEM_ANSWER_YES)
        return FileSave() ? 1 : 0;
    if (answer == QEM_ANSWER_NO)
        return 1;
    return 0;
}

// Leaves the comm preferences alone when some node already matches them in name, timeout and
// buffer size. Otherwise it takes the first node of type 3, or the first node when there is none,
// copies its settings in and applies them. On failure the comm status shows 0, then -1 after
// TickWait(100).
void QemMain::FileOpenSetCommPrefs() {
    TSharedGlobal &g = SharedGlobal;
    MiStCommPrefs *prefs = g.CommPrefs;
    if (prefs == nullptr || g.NodeList == nullptr)
        return;
    for (_netnode *n = g.NodeList; n != nullptr; n = n->Next)
        if (strcmp(n->NodeName, prefs->NetworkAddr) == 0 && n->ConnectTimeout == prefs->ConnectTimeout &&
            n->SockBufsize == prefs->SockBufsize)
            return;
    _netnode *use = g.NodeList;
    for (_netnode *n = g.NodeList; n != nullptr; n = n->Next)
        if (n->NodeType == 3) {
            use = n;
            break;
        }
    // snprintf cuts a node name longer than the NetworkAddr field.
    snprintf(prefs->NetworkAddr, sizeof prefs->NetworkAddr, "%s", use->NodeName);
    prefs->ConnectTimeout = use->ConnectTimeout;
    prefs->SockBufsize = use->SockBufsize;
    InitKIVWait();
    if (!SetKIVCommPrefs(&g, g.Paths[QEM_PATH_USERINI])) {
        SetStatusCommStat(0);
        TickWait(100);
        SetStatusCommStat(-1);
    }
    ExitKIVWait();
}

// The name is refused before anything changes when it is null, invalid, or QEM_PATH_LEN characters
// or longer. The setup path is switched to file before FileRead, because the read and its log take
// the name from g.Paths; the old name is kept in remembered for restoring.
int32_t QemMain::ExecFileOpen(const char *file, const char *hardFile, int32_t &hardLoaded, int32_t loadAnyway) {
    TSharedGlobal &g = SharedGlobal;
    if (file == nullptr || !ValidQEMFileName(file) || strlen(file) >= QEM_PATH_LEN)
        return 0;
    char remembered[QEM_PATH_LEN];
    copyPath(remembered, g.Paths[QEM_PATH_SETUP]);
    copyPath(g.Paths[QEM_PATH_SETUP], file);
    SetStatusMsg(2, msg("TEXT_LOADINGSETUP"));
    const int32_t ok = FileRead(hardFile, hardLoaded, loadAnyway);
    SetStatusMsg(2, msg("TEXT_NONE"));
    if (ok) {
        SetStatusTitle();
        // The folder is remembered, and the comm preferences updated, only after a successful
        // read.
        SaveLastSetupDir(&g, file, 1);
        if (g.SetCommOnFileOpen)
            FileOpenSetCommPrefs();
    } else if (g.Paths[QEM_PATH_SETUP][0] != '\0') {
        // Refused before the document was emptied: the old document keeps its name. A
        // read that failed later has left an untitled setup (FileRead).
        copyPath(g.Paths[QEM_PATH_SETUP], remembered);
    }
    return ok;
}

// Writes the sections in a fixed order: Main keys, identity, hardware, channels, software, data,
// then foreign sections. The file name reaches only FlushQEMWriteProfiler, and only a successful
// flush clears IsDirty. A null file or a failed profiler returns 0 and leaves the document dirty.
int32_t QemMain::FileWrite(const char *file) {
    TSharedGlobal &g = SharedGlobal;
    SetStatusMsg(2, msg("TEXT_SAVINGSETUP"));
    InitKIVWait();
    TQEMWriteProfileState *w = nullptr;
    int32_t written = 0;
    if (file != nullptr && CreateQEMWriteProfiler(kWriteCapacity, &w)) {
        writeKey(w, "Main", "QEMVersion", "V3.9.0");
        // These are the keys that FileReadCritical checks on the next read.
        writeKey(w, "Main", "FileVersion", g.FileVersion);
        writeKey(w, "Main", "TargetKIV", KIVName);
        if (PIdenMod != nullptr)
            PIdenMod->SaveIden(w);
        if (PHardMod != nullptr)
            PHardMod->SaveList(w);
        if (PChanMod != nullptr)
            PChanMod->SaveList(w);
        if (PSoftMod != nullptr)
            PSoftMod->SaveList(w);
        if (PDataMod != nullptr)
            PDataMod->SaveList(w);
        if (PIdenMod != nullptr)
            PIdenMod->SaveForeignSections(w);
        written = FlushQEMWriteProfiler(file, w) ? 1 : 0;
    }
    if (written) {
        SetStatusMsg(2, msg("TEXT_FILESAVEDONE"));
        IsDirty = 0;
        SetStatusMsg(1, msg("TEXT_NONE"));
    } else {
        SetStatusMsg(2, msg("TEXT_NONE"));
    }
    // Destroyed on every path, whether or not the write succeeded.
    DestroyQEMWriteProfiler(w);
    ExitKIVWait();
    return written;
}

// An untitled document, which is also what a failed read leaves, is never written, and the call
// returns 0.
int32_t QemMain::FileSave() {
    if (SharedGlobal.Paths[QEM_PATH_SETUP][0] == '\0')
        return 0;
    return FileWrite(SharedGlobal.Paths[QEM_PATH_SETUP]);
}

// Writes a readable listing: a header with the current local time, the file version and the file
// name, then each module's section, separated by form feeds. The date line is skipped when time or
// localtime_r fails.
void QemMain::FileList(FILE *stream) {
    if (stream == nullptr)
        return;
    TSharedGlobal &g = SharedGlobal;
    InitKIVWait();
    fputs("*** Qem Setup File Listing\n\n", stream);
    const time_t now = time(nullptr);
    struct tm when;
    if (now != static_cast<time_t>(-1) && localtime_r(&now, &when) != nullptr) {
        char date[64] = {};
        char pattern[] = "**/**/**";
        FormatDate(&when, date, pattern);
        // tm_wday is kept within 0 to 6 before indexing RC_DayofWeek, and a null entry prints as
        // "".
        const int day = when.tm_wday >= 0 && when.tm_wday < 7 ? when.tm_wday : 0;
        fprintf(stream, "  File Creation Date  = %s %s %02d:%02d:%02d\n", RC_DayofWeek[day] ? RC_DayofWeek[day] : "",
                date, when.tm_hour, when.tm_min, when.tm_sec);
    }
    fprintf(stream, "  Qem Setup File Version  = %s\n", g.FileVersion);
    fprintf(stream, "  Qem Setup File Name = %s\n\n",
            g.Paths[QEM_PATH_SETUP][0] != '\0' ? g.Paths[QEM_PATH_SETUP] : "[No File]");
    if (PIdenMod != nullptr)
        PIdenMod->WrtListFile(stream);
    fputs("\f", stream);
    if (PHardMod != nullptr)
        PHardMod->WrtListFile(stream);
    fputs("\f", stream);
    if (PChanMod != nullptr)
        PChanMod->WrtListFile(stream);
    fputs("\f", stream);
    if (PSoftMod != nullptr)
        PSoftMod->WrtListFile(stream);
    fputs("\f", stream);
    if (PDataMod != nullptr)
        PDataMod->WrtListFile(stream);
    ExitKIVWait();
}

// Only the hardware list has a tab-delimited form here; a null stream writes nothing.
void QemMain::FileListTabDel(FILE *stream) {
    InitKIVWait();
    if (PHardMod != nullptr && stream != nullptr)
        PHardMod->WrtTabDelFile(stream);
    ExitKIVWait();
}

// With ask set, any answer but Yes is returned at once; otherwise the answer to the failure notice
// is returned. The file name is not used.
int32_t QemMain::DisplayTextFile(const char *, int32_t ask) {
    if (ask) {
        const int answer = notify(msg("TEXT_VIEW_WITH_NOTEPAD"), QEM_ICON_QUESTION, QEM_BUTTONS_YESNO);
        if (answer != QEM_ANSWER_YES)
            return answer;
    }
    // This build has no editor to start.
    return notify(msg("TEXT_NOTEPAD_OPEN_FAIL"), QEM_ICON_WARNING, QEM_BUTTONS_OK);
}

const char *QemMain::ViewerText(const char *key) { return msg(key); }

// Scans HardItem_1 up to the smaller of NumHardItems and highestSection; for example, a count of 5
// with sections up to 3 checks items 1 to 3, and a missing or non-positive count checks none. The
// first MS_DIO item with a PulseCountMode_1_1 key prompts: Cancel returns 0, Yes returns
// BackupQEMprofile's result, and No returns 1.
int32_t QemMain::checkDIOPCprofileCompat(TQEMReadProfileState *profile) {
    const int32_t announced = toInt(readKey("Main", "NumHardItems", "0", 16, profile));
    const int32_t n = announced > 0 ? std::min<int32_t>(announced, highestSection(profile, "HardItem_")) : 0;
    for (int32_t i = 1; i <= n; ++i) {
        const std::string section = numberedName("HardItem_", i);
        // The "x" defaults mark an absent key: an absent Prefix never equals MS_DIO, and an absent
        // PulseCountMode_1_1 reads as "x", so the item is skipped.
        if (readKey(section.c_str(), "Prefix", "x", 16, profile) != "MS_DIO")
            continue;
        if (readKey(section.c_str(), "PulseCountMode_1_1", "x", 16, profile) == "x")
            continue;
        const int answer = notify(msg("TEXT_DIOPC_TRANSLATE_BACKUP"), QEM_ICON_QUESTION, QEM_BUTTONS_YESNOCANCEL);
        if (answer == QEM_ANSWER_CANCEL)
            return 0;
        if (answer == QEM_ANSWER_YES)
            return BackupQEMprofile();
        return 1;
    }
    return 1;
}

// Returns 1 without writing anything, so a Yes lets the read go on.
int32_t QemMain::BackupQEMprofile() { return 1; }
