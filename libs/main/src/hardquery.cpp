// The hardware query over every network node, the virtual hardware data bases fetched
// from a device, and the engineering change master lists.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "kivboards.h"
#include "kivfiles.h"
#include "kivmstack.h"
#include "main_internal.h"
#include "qemids.h"
#include "qempcfile.h"
#include "qemtabfile.h"
#include "shim.h"
#include "virtres.h"

using namespace qemmain;

namespace {

// The release the firmware instructions bring the devices up to.
constexpr const char *kRelease = "V3.9.0";

// Turns a path into the form the POSIX calls below take, via `d2u_path`.
std::string unixPath(const std::string &p) { return d2u_path(p.c_str()); }

// `lstat` does not follow links, so a link to a directory is not counted as a directory.
bool isDirectory(const std::string &p) {
    struct stat st {};
    return lstat(unixPath(p).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory lies beneath the base once both are resolved: no link placed in it leads
// the data base files elsewhere.
bool beneath(const std::string &base, const std::string &dir) {
    // Both paths are fully resolved first. The base must be a prefix, followed in the directory by
    // '/'. For base /i/db, the directory /i/db/x passes. /i/dbx fails because its next character
    // is 'x', and /i/db itself fails because the next character is the end of the string. A failed
    // `realpath` also fails.
    char rb[PATH_MAX], rd[PATH_MAX];
    if (realpath(unixPath(base).c_str(), rb) == nullptr || realpath(unixPath(dir).c_str(), rd) == nullptr)
        return false;
    const size_t n = strlen(rb);
    return strncmp(rb, rd, n) == 0 && rd[n] == '/';
}

// A fresh scratch file for a transfer, never one reached through a link someone placed.
bool createScratch(const std::string &path) {
    // An existing entry is removed first, and `O_EXCL` with `O_NOFOLLOW` fails if anything takes
    // its place before the open. The file is left empty and closed; the upload writes into it
    // afterwards.
    const std::string p = unixPath(path);
    struct stat st {};
    if (lstat(p.c_str(), &st) == 0 && unlink(p.c_str()) != 0)
        return false;
    const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Each entry's description and the entry itself are freed, and the slot is nulled, before the list
// nodes go. A null board is ignored.
void freeBoard(ECNMasterBoard *b) {
    if (b == nullptr)
        return;
    for (_ptrList *e = b->Entries; e != nullptr; e = e->next) {
        auto *entry = static_cast<ECNMasterEntry *>(e->data);
        if (entry != nullptr)
            free(entry->Description);
        free(entry);
        e->data = nullptr;
    }
    PtrListDest(&b->Entries);
    free(b);
}

// Base-10 parse. It fails when no digits are read or the value is outside `[lo, hi]`. Trailing
// text is ignored: "12x" gives 12.
bool parseLong(const char *text, long lo, long hi, long *out) {
    char *end = nullptr;
    const long v = strtol(text, &end, 10);
    if (end == text || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

} // namespace

// Checks that every node can be queried, and returns 1 only if all pass. With no nodes yet, one
// network open and close proves the link. Then one type-1 node is built from the comm preferences
// and becomes the whole node list. Each node is then opened, and its run state is read. A failed
// read, a reset lock or an initialized test stops the walk after that node is closed.
int32_t _TAPI_CHardModule::DoPrepQuery() {
    TSharedGlobal &g = SharedGlobal;
    if (PQemMain == nullptr || g.CommPrefs == nullptr)
        return 0;
    if (g.NodeList == nullptr) {
        InitKIVWait();
        if (!PQemMain->OpenNetwork()) {
            ExitKIVWait();
            return 0;
        }
        PQemMain->CloseNetwork();
        ExitKIVWait();
        auto *n = static_cast<_netnode *>(calloc(1, sizeof(_netnode)));
        if (n == nullptr)
            return 0;
        copyText(n->NodeName, sizeof n->NodeName, g.CommPrefs->NetworkAddr);
        n->NodeType = 1;
        n->ConnectTimeout = g.CommPrefs->ConnectTimeout;
        n->SockBufsize = g.CommPrefs->SockBufsize;
        g.NodeList = n;
        UpdateGlbNodeList(&g);
        if (PIdenMod != nullptr)
            PIdenMod->RemoteUpdateWndList();
    }
    InitKIVWait();
    int32_t result = 1;
    long index = 0;
    for (_netnode *n = g.NodeList; n != nullptr && result; n = n->Next, ++index) {
        if (!PQemMain->OpenNetNode(n, index)) {
            result = 0;
            break;
        }
        TGenKIVRunState state{};
        if (!PQemMain->GetRunState(&state)) {
            result = 0;
        } else if (state.ResetLock != 0) {
            tell(msg("TEXT_LINX_RESETLOCK"), QEM_ICON_INFORMATION, QEM_BUTTONS_OK);
            result = 0;
        } else if (state.TestInitialized != 0) {
            tell(msg("TEXT_NOQUERY_INIT"), QEM_ICON_INFORMATION, QEM_BUTTONS_OK);
            result = 0;
        }
        PQemMain->CloseNetNode();
    }
    ExitKIVWait();
    return result;
}

// Queries every node for its boards and chains their lists into `queried`. The first node with a
// type from 3 to 5 (or the first node when none has one) also supplies the virtual data bases.
// Every node that reports boards must give the same rate. Any failure frees what was gathered and
// returns 0. Otherwise `ConfirmKIVHardList` decides the result. The setup is marked dirty only
// when it returns 1 and reports a replacement.
int32_t _TAPI_CHardModule::DoQuery(int32_t *replaced) {
    TSharedGlobal &g = SharedGlobal;
    int32_t dummy = 0;
    // `replaced` is optional; without it the flag goes into a local.
    if (replaced == nullptr)
        replaced = &dummy;
    *replaced = 0;
    if (PQemMain == nullptr)
        return 0;
    const std::string path = std::string(g.Paths[QEM_PATH_WORKDIR]) + "/Vesk_FirmwareUpdateInfo.txt";
    InitKIVWait();
    // Written anew by every query, never through a link placed in its name.
    FILE *f = nullptr;
    {
        const int fd = open(unixPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        // When `fdopen` fails, the descriptor is closed so that nothing leaks.
        if (fd >= 0 && (f = fdopen(fd, "w")) == nullptr)
            close(fd);
    }
    if (f == nullptr) {
        notify(FormatString(msg("TEXT_QUERY_NO_FIRM_FILE"), path.c_str()), QEM_ICON_ERROR, QEM_BUTTONS_OK);
        ExitKIVWait();
        return 0;
    }
    fputs(msg("TEXT_QUERY_FIRMUPDATE_1"), f);
    fputs(FormatString(msg("TEXT_QUERY_FIRMUPDATE_1a"), g.Paths[QEM_PATH_INSTALL]).c_str(), f);
    fputs(PQemMain->ViewerText("TEXT_QUERY_FIRMUPDATE_1b"), f);
    // The first node with type 3, 4 or 5 wins; without one, the first node is used.
    _netnode *resource = g.NodeList;
    for (_netnode *n = g.NodeList; n != nullptr; n = n->Next)
        if (n->NodeType >= 3 && n->NodeType <= 5) {
            resource = n;
            break;
        }
    int32_t ok = 1;
    int updates = 0;
    // A network with no board at all reports no rate: the setup's own stays.
    float refRate = g.MasterSampleRate;
    bool haveRate = false;
    _genhard *queried = nullptr;
    long index = 0;
    // The loop stops at the first failure. The node that failed is still closed first, except when
    // opening it failed.
    for (_netnode *n = g.NodeList; n != nullptr && ok; n = n->Next, ++index) {
        fputs(FormatString(msg("TEXT_QUERY_FIRMUPDATE_2"), n->NodeName).c_str(), f);
        if (!PQemMain->OpenNetNode(n, index)) {
            ok = 0;
            break;
        }
        if (PQemMain->OpenControlPanel()) {
            PQemMain->SetStatusMsg(2, msg("TEXT_QUERYREQUEST"));
            _tstrList *ids = nullptr;
            uint8_t *kinds = nullptr;
            _genhard *nodeList = nullptr;
            float rate = 0.0f;
            bool boards = false;
            if (QueryKIVHardList(g.CommLink, &ids, &kinds) &&
                QueryKIVHardModList(&g, ids, kinds, &nodeList, &rate, 1, f, &updates)) {
                // The rate is only read from a node that has boards; one without reports
                // none and is left out of the comparison.
                boards = ids != nullptr;
                // Each node's boards are appended at the tail of the chain, so node order is kept.
                if (queried == nullptr)
                    queried = nodeList;
                else if (nodeList != nullptr)
                    listTail(queried)->Next = nodeList;
            } else {
                ok = 0;
            }
            TStrListDest(&ids);
            free(kinds);
            if (ok && boards) {
                if (!haveRate) {
                    refRate = rate;
                    haveRate = true;
                } else if (rate != refRate) {
                    notify(msg("TEXT_MSRS_INCONSISTENT"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
                    ok = 0;
                }
            }
            // A data base the device did not give fails the query: the failure was told
            // (a link failure when the sub-link closes below), and a query that went on
            // would take the hardware over with the data bases of before.
            if (ok && n == resource)
                ok = UploadVirtResFiles(1) && UploadVirtResFiles(4) && UploadVirtResFiles(5) ? 1 : 0;
            // The panel is closed even after a failure, and a nonzero status is sorted out as a
            // communication error.
            const int32_t status = PQemMain->CloseControlPanel();
            if (status != 0)
                SortOutCommError(&g, static_cast<uint32_t>(status));
        } else {
            ok = 0;
        }
        PQemMain->CloseNetNode();
    }
    // The closing text goes into the file only when at least one board needs a firmware update.
    if (updates != 0)
        fputs(msg("TEXT_QUERY_FIRMUPDATE_R"), f);
    fclose(f);
    ExitKIVWait();
    if (!ok) {
        if (queried != nullptr)
            DestKIVHardModList(&queried);
        return 0;
    }
    const int32_t result = ConfirmKIVHardList(queried, refRate, replaced);
    if (result == 1 && *replaced) {
        IsDirty = 1;
        PQemMain->SetStatusMsg(1, msg("TEXT_MODIFIED"));
    }
    // The offer to show the file is skipped in batch mode. On a 0 answer, the file is displayed.
    if (updates != 0 && !batchMode() &&
        notify(FormatString(PQemMain->ViewerText("TEXT_QUERY_FIRMUPDATE_Q"), static_cast<long>(updates), kRelease,
                            path.c_str()),
               QEM_ICON_QUESTION, QEM_BUTTONS_YESNO) == 0)
        PQemMain->DisplayTextFile(path.c_str(), 0);
    return result;
}

// Fetches one kind's data base files from the device into the installation. Config parameters are
// reloaded before the file list is asked for. `files` and `sizes` run in parallel; a missing size
// is 0. Each name is judged before any write. Odd names are skipped silently, and other bad names
// are told and skipped. The first directory, scratch or upload failure stops the loop and returns
// 0.
int32_t _TAPI_CHardModule::UploadVirtResFiles(int32_t kind) {
    TSharedGlobal &g = SharedGlobal;
    const char *dbDir = VirtDataBaseDir(kind);
    if (dbDir == nullptr)
        return 0;
    const char *display = GetVirtHardNameStr(kind);
    display = display != nullptr ? display : "";
    if (PQemMain != nullptr)
        PQemMain->SetStatusMsg(2, FormatString(msg("TEXT_UPDATING_VIRTHARD_RES"), display).c_str());
    FreeVirtConfigFileParms(kind, &g);
    LoadVirtConfigFileParms(kind, &g);
    int32_t count = 0;
    _tstrList *files = nullptr;
    uint32_t *sizes = nullptr;
    if (!GetVirtResFileList(kind, g.CommLink, &count, &files, &sizes)) {
        TStrListDest(&files);
        free(sizes);
        return 0;
    }
    const std::string base = std::string(g.Paths[QEM_PATH_INSTALL]) + "/" + dbDir;
    int32_t ok = 1;
    bool reload = false;
    int i = 0;
    for (_tstrList *e = files; e != nullptr && ok; e = e->next, ++i) {
        const std::string devPath = e->text != nullptr ? e->text : "";
        const uint32_t size = (sizes != nullptr && i < count) ? sizes[i] : 0;
        std::string iface, db;
        const VirtResName judged = splitVirtResPath(devPath, &iface, &db);
        // Parsing sorts each device path into a case. Only `Ok` names go on to a directory and
        // file write below.
        if (judged == VirtResName::Odd)
            continue;
        if (judged == VirtResName::LongIface) {
            tell(FormatString(msg("TEXT_VIRTHARD_UPLOAD_ERR"), display, iface.c_str(), 15), QEM_ICON_INFORMATION,
                   QEM_BUTTONS_OK);
            continue;
        }
        if (judged == VirtResName::LongDb) {
            tell(FormatString(msg("TEXT_VIRTHARD_UPLOAD_DB"), display, db.c_str(), 63), QEM_ICON_INFORMATION,
                   QEM_BUTTONS_OK);
            continue;
        }
        // The device names the folder and file this writes into: only plain names, one
        // inner dot, ever reach the installation.
        if (judged != VirtResName::Ok) {
            tell(FormatString(msg("TEXT_VIRTHARD_BAD_NAME"), display, devPath.c_str()), QEM_ICON_INFORMATION,
                   QEM_BUTTONS_OK);
            continue;
        }
        const std::string dir = base + "/" + iface;
        // A directory that cannot be made, or is still not a directory afterwards, fails the whole
        // upload. A newly made directory also forces a config reload.
        if (!isDirectory(dir)) {
            if (_tmkdir(dir.c_str()) != 0 || !isDirectory(dir)) {
                notify(FormatString(msg("TEXT_VIRTHARD_INTERF_DIR"), display, iface.c_str()), QEM_ICON_ERROR,
                       QEM_BUTTONS_OK);
                ok = 0;
                break;
            }
            reload = true;
        }
        // Checked even for directories that already existed, so that a link swapped in for one is
        // caught.
        if (!beneath(base, dir)) {
            notify(FormatString(msg("TEXT_VIRTHARD_INTERF_DIR"), display, iface.c_str()), QEM_ICON_ERROR,
                   QEM_BUTTONS_OK);
            ok = 0;
            break;
        }
        const std::string tmp = dir + "/" + db + ".tmp";
        const std::string txt = dir + "/" + db + ".txt";
        // The scratch file is deleted on any failure, so no partial ".tmp" is left behind.
        if (!createScratch(tmp) || !KIVFileUpload(&g, tmp.c_str(), devPath.c_str(), size)) {
            DeletePCFile(tmp.c_str());
            ok = 0;
            break;
        }
        // A new data base is kept and announced. An identical one is discarded. A different one
        // replaces the old only if the user answers 0 (yes).
        if (!CanOpenPCFile(txt.c_str())) {
            _trename(tmp.c_str(), txt.c_str());
            tell(FormatString(msg("TEXT_VIRTHARD_NEW_DB"), display, iface.c_str(), db.c_str()),
                   QEM_ICON_INFORMATION, QEM_BUTTONS_OK);
            reload = true;
        } else if (PCFileCompare(tmp.c_str(), txt.c_str())) {
            DeletePCFile(tmp.c_str());
        } else if (tell(FormatString(msg("TEXT_VIRTHARD_NEW_DB_VER"), display, iface.c_str(), db.c_str()),
                          QEM_ICON_QUESTION, QEM_BUTTONS_YESNO) == 0) {
            DeletePCFile(txt.c_str());
            _trename(tmp.c_str(), txt.c_str());
            reload = true;
        } else {
            DeletePCFile(tmp.c_str());
        }
    }
    TStrListDest(&files);
    free(sizes);
    // Reloads only when a directory was made or a data base changed.
    if (reload) {
        FreeVirtConfigFileParms(kind, &g);
        LoadVirtConfigFileParms(kind, &g);
    }
    return ok;
}

// Builds one board per run of rows that share "Board and Rev". A repeat that is not next to its
// earlier rows starts a new board. Rows with an empty board are skipped. Rows whose notification
// is neither "Y" nor "N" add no entry, though their board is still created. Any unreadable field,
// a revision after the dot outside 0 to 99, or an ECO number outside 1000 to 9999 marks the file
// corrupt. All boards are then freed.
int32_t _TAPI_CHardModule::CreateMasterECNLists(_ptrList **lists) {
    if (lists == nullptr)
        return 0;
    const std::string path = std::string(SharedGlobal.Paths[QEM_PATH_INSTALL]) + "/ECN_masterlist.txt";
    FILE *f = _hack_fopen(path.c_str(), "r");
    if (f == nullptr) {
        PCFilOpenErrMsg(path.c_str());
        return 0;
    }
    bool corrupt = false;
    {
        // The table lives in this block, so it is gone before `fclose`.
        CTabFile table(f);
        const int rows = table.EntryCount();
        if (rows <= 0)
            corrupt = true;
        ECNMasterBoard *board = nullptr;
        for (int r = 0; r < rows && !corrupt; ++r) {
            char boardRev[16] = {};
            if (!table.ReadFieldValue(r, "Board and Rev", boardRev, 16, nullptr)) {
                corrupt = true;
                break;
            }
            if (boardRev[0] == '\0')
                continue;
            const char *dot = strchr(boardRev, '.');
            long rev = 0;
            // "A.07" passes, with rev 7. "A" with no dot, or "A.x", marks the file corrupt.
            if (dot == nullptr || !parseLong(dot + 1, 0, 99, &rev)) {
                corrupt = true;
                break;
            }
            if (board == nullptr || strcmp(board->BoardRev, boardRev) != 0) {
                board = static_cast<ECNMasterBoard *>(calloc(1, sizeof(ECNMasterBoard)));
                if (board == nullptr || PtrListAdd(lists, board) < 0) {
                    free(board);
                    corrupt = true;
                    break;
                }
                copyText(board->BoardRev, sizeof board->BoardRev, boardRev);
            }
            char notifyText[16] = {};
            if (!table.ReadFieldValue(r, "Customer notification", notifyText, 16, nullptr)) {
                corrupt = true;
                break;
            }
            if (strcmp(notifyText, "Y") != 0 && strcmp(notifyText, "N") != 0)
                continue;
            char ecoText[16] = {};
            long eco = 0;
            if (!table.ReadFieldValue(r, "ECO number", ecoText, 16, nullptr) || !parseLong(ecoText, 1000, 9999, &eco)) {
                corrupt = true;
                break;
            }
            // The buffer is zero-filled and one longer than the 1000 characters it can hold, so
            // the copy is always terminated.
            std::unique_ptr<char[]> desc(new char[1001]());
            if (!table.ReadFieldValue(r, "Brief description", desc.get(), 1001, nullptr)) {
                corrupt = true;
                break;
            }
            auto *entry = static_cast<ECNMasterEntry *>(calloc(1, sizeof(ECNMasterEntry)));
            char *copy = entry != nullptr ? strdup(desc.get()) : nullptr;
            if (entry == nullptr || copy == nullptr || PtrListAdd(&board->Entries, entry) < 0) {
                free(copy);
                free(entry);
                corrupt = true;
                break;
            }
            entry->Number = static_cast<int32_t>(eco);
            entry->Description = copy;
            entry->Notify = notifyText[0] == 'Y' ? 1 : 0;
            // `NumEntries` counts every kept row; `NumNotify` counts only those marked "Y".
            ++board->NumEntries;
            if (entry->Notify)
                ++board->NumNotify;
        }
    }
    fclose(f);
    if (corrupt) {
        // Frees every board in `*lists`, not just those from this read, before the corruption is
        // reported.
        DestroyMasterECNLists(lists);
        notify(FormatString("The Master ECN file <%s> appears to be corrupt!", path.c_str()), QEM_ICON_ERROR,
               QEM_BUTTONS_OK);
        return 0;
    }
    return 1;
}

// Each board is freed and its slot nulled before the list itself goes. A null `lists` is ignored.
void _TAPI_CHardModule::DestroyMasterECNLists(_ptrList **lists) {
    if (lists == nullptr)
        return;
    for (_ptrList *e = *lists; e != nullptr; e = e->next) {
        freeBoard(static_cast<ECNMasterBoard *>(e->data));
        e->data = nullptr;
    }
    PtrListDest(lists);
}
