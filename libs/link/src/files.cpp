// Files of the device's RAM disk over the file-transfer sub-link: copies with progress and
// abort, memory buffers, sizes and listings, filter coefficient uploads, and the setup
// stored with the last data set.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "filetext.h"
#include "format.h"
#include "kivfiles.h"
#include "kivboards.h"
#include "link_internal.h"
#include "qemids.h"
#include "qempcfile.h"
#include "shared_tables.h"
#include "shim.h"

using namespace kivlink;

namespace {

// Open modes passed to CMStackFile: read for copies from the device, remove to delete a file, and
// replace for copies to the device.
constexpr uint32_t kModeRead = 0;
constexpr uint32_t kModeRemove = 2;
constexpr uint32_t kModeReplace = 6;
// The same 32-unit stream chunk that the data-set upload uses.
constexpr uint32_t kStreamUnits = 32;

// An empty address when there is no network lets messages be built without a link.
const char *address(TSharedGlobal *shared) {
    CEtherNetLink *n = shared->CommLink != nullptr ? shared->CommLink->Network : nullptr;
    return n != nullptr ? n->Address() : "";
}

CEtherNetLink *network(TSharedGlobal *shared) { return shared->CommLink->Network; }

bool connected(TSharedGlobal *shared) {
    return shared != nullptr && shared->CommLink != nullptr && shared->CommLink->Network != nullptr;
}

// The file-transfer sub-link for the life of one operation.
struct FtpLink {
    TSharedGlobal *shared;
    bool open;
    // open is true only when OpenSubLink returns 1.
    FtpLink(TSharedGlobal *s, int notifyUser) : shared(s), open(OpenSubLink('F', s, notifyUser) == 1) {}
    // Only a sub-link that this object opened is closed, so each early return in the callers
    // closes it.
    ~FtpLink() {
        if (open) CloseSubLink(shared);
    }
    CMStackIoLink *link() const { return shared->CommLink->Link; }
};

// Removes a device file (what a failed copy to the device left) on a sub-link of its own.
void removeDeviceFile(TSharedGlobal *shared, const char *path, int notifyUser) {
    // The caller's own sub-link must already be closed; the transfer functions close theirs by
    // scope before calling this.
    FtpLink ftp(shared, notifyUser);
    if (!ftp.open) return;
    // Opening in remove mode does the removal; the object is not used further, and its error is
    // not checked.
    CMStackFile file(ftp.link(), path, kModeRemove);
}

void logWord(FILE *log, const char *word) {
    if (log != nullptr) fputs(word, log);
}

int percent(uint64_t done, uint64_t size) {
    // Size 0 counts as done, and the double keeps done * 100 from overflowing: 1500 of 4000 gives
    // 37.
    return size == 0 ? 100 : static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(size));
}

// The free-space check before a copy to the PC; false (and the message, always) when the
// drive is known to be too small.
bool enoughSpace(const char *pcPath, uint32_t needed) {
    char drive = 0;
    DWORD available = 0;
    // Free space that cannot be found counts as enough.
    if (!GetAvailPCBytes(pcPath, &drive, &available, 0) || available >= needed) return true;
    char have[32], want[32];
    SprintCommaDWord(available, have);
    SprintCommaDWord(needed, want);
    notify(PCDiskSpaceText(text("TEXT_INSUFF_DISKSPACE"), text("TEXT_INSUFF_DISKSPACE_DIR"), pcPath, drive, have, want),
           "TEXT_CAP_QEM", kWarningOk);
    return false;
}

// The setup and batch files go in the number style of the device's other desktop: the
// rewrite lands in a temporary file of our own, which the caller removes.
std::string rewriteForDevice(const char *source) {
    // The whole source is read into memory; any open or read failure returns the empty path, which
    // callers take as failure.
    FILE *in = fopen(d2u_path(source), "rb");
    if (in == nullptr) return "";
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0)
        text.append(buffer, n);
    const bool readFailed = ferror(in) != 0;
    fclose(in);
    if (readFailed) return "";
    const std::string rewritten = rewriteSetupText(text);
    std::error_code ec;
    const std::string dir = std::filesystem::temp_directory_path(ec).string();
    if (ec) return "";
    // Two private temporary names: the rewritten text goes to the first, the newline conversion
    // writes the second, the first is removed on every later path, and only the second is
    // returned.
    std::string plain = dir + "/qemconvXXXXXX", windows = dir + "/qemconvXXXXXX";
    const int fdPlain = mkstemp(plain.data());
    if (fdPlain < 0) return "";
    const int fdWin = mkstemp(windows.data());
    if (fdWin < 0) {
        close(fdPlain);
        unlink(plain.c_str());
        return "";
    }
    // Only the second file's name is needed, so its descriptor is closed at once.
    close(fdWin);
    bool ok = true;
    // write may take fewer bytes than asked, so the loop resumes at the remaining offset; a zero
    // or failed write ends it.
    for (size_t done = 0; ok && done < rewritten.size();) {
        const ssize_t w = write(fdPlain, rewritten.data() + done, rewritten.size() - done);
        if (w <= 0) ok = false;
        else done += static_cast<size_t>(w);
    }
    close(fdPlain);
    ok = ok && convert_to_windows_newlines(plain.c_str(), windows.c_str()) == 1;
    unlink(plain.c_str());
    if (!ok) {
        unlink(windows.c_str());
        return "";
    }
    return windows;
}

bool needsRewrite(const char *destination) {
    // Only these two exact, case-sensitive device paths get the rewrite.
    return strcmp(destination, "\\setup\\test.qem") == 0 || strcmp(destination, "\\batch\\test.bat") == 0;
}

struct TempFile {
    std::string path;
    // An empty path means no file was made.
    ~TempFile() {
        if (!path.empty()) unlink(path.c_str());
    }
};

struct Progress {
    void *handle = nullptr;
    bool shown = false;
    // The dialog starts at 0 percent.
    void create(long size, const char *title, const char *src, const char *dst) {
        CreateFTPProgress(&handle, size, title != nullptr ? title : "", src, dst);
        UpdateFTPProgress(handle, 0);
        shown = true;
    }
    // false: the user cancelled.
    bool update(int value) { return !shown || UpdateFTPProgress(handle, value) != 0; }
    // shown is cleared before the call, so a second destroy, such as the destructor after an
    // explicit one, does nothing; the callers treat a false result as a cancel.
    bool destroy() {
        if (!shown) return true;
        shown = false;
        return DestroyFTPProgress(handle) != 0;
    }
    // Closes a dialog that an early return left open.
    ~Progress() { destroy(); }
};

} // namespace

int FileXferToKIV(TSharedGlobal *shared, KIVFileXferParms *p) {
    int dummy = 0;
    if (p == nullptr) return 0;
    // Without a result pointer the codes go to a local and are dropped.
    int *result = p->result != nullptr ? p->result : &dummy;
    *result = KIVXFER_OK;
    if (shared == nullptr || p->source == nullptr || p->destination == nullptr) {
        *result = KIVXFER_SRCOPEN;
        return 0;
    }
    TempFile rewritten;
    const char *source = p->source;
    // Setup and batch files are sent from the rewritten temporary copy, which TempFile removes on
    // return; messages still name the caller's file.
    if (needsRewrite(p->destination)) {
        rewritten.path = rewriteForDevice(p->source);
        if (rewritten.path.empty()) {
            if (p->notify) PCFilOpenErrMsg(p->source);
            *result = KIVXFER_SRCOPEN;
            logWord(p->log, " IoSrcOpenError! ");
            return 0;
        }
        source = rewritten.path.c_str();
    }
    auto pc = std::make_unique<PCFILE>(source, 0);
    if (pc->Error()) {
        if (p->notify) PCFilOpenErrMsg(p->source);
        *result = KIVXFER_SRCOPEN;
        logWord(p->log, " IoSrcOpenError! ");
        return 0;
    }
    bool readError = false, writeError = false, aborted = false;
    {
        FtpLink ftp(shared, p->notify);
        if (!ftp.open) {
            *result = KIVXFER_DESTOPEN;
            logWord(p->log, " IoDestOpenError! ");
            return 0;
        }
        CMStackFile file(ftp.link(), p->destination, kModeReplace);
        if (file.Error()) {
            if (p->notify) CommFilOpenErrMsg(p->destination, address(shared));
            *result = KIVXFER_DESTOPEN;
            logWord(p->log, " IoDestOpenError! ");
            return 0;
        }
        int32_t size = 0;
        int y, mo, d, h, mi, s;
        pc->Info(&size, &y, &mo, &d, &h, &mi, &s);
        // A failed size read sets its code here, so the generic error message below is skipped for
        // it.
        if (pc->Error() || size < 0) {
            if (p->notify) PCFilReadErrMsg(p->source);
            *result = KIVXFER_READ;
            logWord(p->log, " IoSizeReadError! ");
            readError = true;
        }
        Progress progress;
        // No dialog is shown when the size could not be read.
        if (!readError && p->progress) progress.create(size, p->title, p->source, p->destination);
        const uint32_t block = network(shared)->WriteBlockSize();
        std::vector<uint8_t> buffer(block);
        uint32_t done = 0;
        while (!readError && !writeError && !aborted && done < static_cast<uint32_t>(size)) {
            const uint32_t want = static_cast<uint32_t>(size) - done < block ? static_cast<uint32_t>(size) - done : block;
            const int32_t got = pc->Read(buffer.data(), static_cast<int32_t>(want));
            // A file that yields less than its size said is a read error: what follows
            // would never come.
            if (got <= 0 || pc->Error()) {
                readError = true;
                break;
            }
            if (file.Write(buffer.data(), static_cast<uint32_t>(got)) != static_cast<uint32_t>(got)) {
                writeError = true;
                break;
            }
            done += static_cast<uint32_t>(got);
            // A cancel takes effect after the block just written.
            if (!progress.update(percent(done, static_cast<uint32_t>(size)))) aborted = true;
        }
        if (progress.shown) {
            // On a clean finish the short wait lets the dialog show 100 percent before it closes.
            if (!readError && !writeError && !aborted) TickWait(100);
            // A failed close of the dialog counts as a cancel.
            if (!progress.destroy()) aborted = true;
        }
    }
    // The PC file is closed before the device file is removed.
    pc.reset();
    if (readError || writeError) {
        // Only an error that has no code yet gets the log word, message and code here, so the
        // first error found wins.
        if (*result == KIVXFER_OK) {
            if (readError) {
                logWord(p->log, " IoReadError! ");
                if (p->notify) PCFilReadErrMsg(p->source);
                *result = KIVXFER_READ;
            } else {
                logWord(p->log, " IoWriteError! ");
                if (p->notify) CommFilWriteErrMsg(p->destination, address(shared));
                *result = KIVXFER_WRITE;
            }
            if (p->notify) notify(text("TEXT_FTPABORTED"), "TEXT_CAP_QEM", kWarningOk);
        }
        // The next test would load a cut setup: no partial file stays.
        removeDeviceFile(shared, p->destination, p->notify);
        return 0;
    }
    if (aborted) {
        // A cancelled copy is removed as well, and the function fails without setting an error
        // code.
        removeDeviceFile(shared, p->destination, p->notify);
        return 0;
    }
    return 1;
}

int FileXferFromKIV(TSharedGlobal *shared, KIVFileXferParms *p) {
    int dummy = 0;
    if (p == nullptr) return 0;
    int *result = p->result != nullptr ? p->result : &dummy;
    *result = KIVXFER_OK;
    if (shared == nullptr || p->source == nullptr || p->destination == nullptr) {
        *result = KIVXFER_SRCOPEN;
        return 0;
    }
    bool readError = false, writeError = false, aborted = false, pcOpened = false;
    {
        FtpLink ftp(shared, p->notify);
        if (!ftp.open) {
            *result = KIVXFER_SRCOPEN;
            logWord(p->log, " IoSrcOpenError! ");
            return 0;
        }
        CMStackFile file(ftp.link(), p->source, kModeRead);
        if (file.Error()) {
            if (p->notify) CommFilOpenErrMsg(p->source, address(shared));
            *result = KIVXFER_SRCOPEN;
            logWord(p->log, " IoSrcOpenError! ");
            return 0;
        }
        // The PC file is deleted first and then created anew; it closes at the end of this scope,
        // before any DeletePCFile below.
        PCFILE pc(p->destination, PCFILE_DELETE_FIRST | PCFILE_CREATE);
        if (pc.Error()) {
            if (p->notify) PCFilOpenErrMsg(p->destination);
            *result = KIVXFER_DESTOPEN;
            logWord(p->log, " IoDestOpenError! ");
            return 0;
        }
        pcOpened = true;
        uint32_t size = 0;
        // A failed size read, or a known shortage of PC disk space (KIVXFER_DISKSPACE), sets the
        // code here, so no data moves and the generic message below is skipped.
        if (!file.Info(&size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
            if (p->notify) CommFilReadErrMsg(p->source, address(shared));
            *result = KIVXFER_READ;
            logWord(p->log, " IoSizeReadError! ");
            readError = true;
        } else if (!enoughSpace(p->destination, size)) {
            *result = KIVXFER_DISKSPACE;
            logWord(p->log, " DiskAvailableError! ");
            readError = true;
        }
        Progress progress;
        if (!readError && p->progress) progress.create(static_cast<long>(size), p->title, p->source, p->destination);
        CEtherNetLink *net = network(shared);
        const uint32_t chunkMax = kStreamUnits * net->StreamUnit();
        const uint32_t block = net->ReadBlockSize();
        std::vector<uint8_t> buffer(block);
        void *wait = nullptr;
        uint32_t done = 0;
        while (!readError && !writeError && !aborted && done < size) {
            const uint32_t chunk = size - done < chunkMax ? size - done : chunkMax;
            // Each chunk is announced to the device first, and the whole announced length must be
            // accepted.
            if (file.PrepStreamRead(chunk) != chunk) {
                readError = true;
                break;
            }
            for (uint32_t inChunk = 0; inChunk < chunk;) {
                const uint32_t piece = chunk - inChunk < block ? chunk - inChunk : block;
                if (file.StreamRead(buffer.data(), piece) != piece) {
                    readError = true;
                    break;
                }
                inChunk += piece;
                // After a cancel the device still sends the rest of the announced chunk, so it is
                // read to keep the stream in step; the outer loop then ends.
                if (aborted) continue; // the rest of the chunk is read and dropped
                if (pc.Write(buffer.data(), static_cast<int32_t>(piece)) != static_cast<int32_t>(piece)) {
                    writeError = true;
                    break;
                }
                done += piece;
                if (!progress.update(percent(done, size))) {
                    aborted = true;
                    // The wait message covers that flush and is closed when the dialog goes.
                    InitKIVWaitMsg(&wait, "Flushing Ethernet Stream");
                }
            }
        }
        if (progress.shown) {
            if (aborted) ExitKIVWaitMsg(wait);
            if (!readError && !writeError && !aborted) TickWait(100);
            if (!progress.destroy()) aborted = true;
        }
    }
    if (readError || writeError) {
        if (*result == KIVXFER_OK) {
            if (readError) {
                logWord(p->log, " IoReadError! ");
                if (p->notify) CommFilReadErrMsg(p->source, address(shared));
                *result = KIVXFER_READ;
            } else {
                logWord(p->log, " IoWriteError! ");
                if (p->notify) PCFilWriteErrMsg(p->destination);
                *result = KIVXFER_WRITE;
            }
            if (p->notify) notify(text("TEXT_FTPABORTED"), "TEXT_CAP_QEM", kWarningOk);
        }
        // The PC file exists by this point, so a failed copy leaves no part of it behind.
        if (pcOpened) DeletePCFile(p->destination);
        return 0;
    }
    if (aborted) {
        DeletePCFile(p->destination);
        return 0;
    }
    return 1;
}

int MemBufToKIVFile(TSharedGlobal *shared, const void *data, uint32_t size, const char *devicePath) {
    // A zero size with null data creates an empty device file.
    if (!connected(shared) || devicePath == nullptr || (data == nullptr && size > 0)) return 0;
    // Errors are shown to the user here.
    FtpLink ftp(shared, 1);
    if (!ftp.open) return 0;
    CMStackFile file(ftp.link(), devicePath, kModeReplace);
    if (file.Error()) {
        CommFilOpenErrMsg(devicePath, address(shared));
        return 0;
    }
    const uint32_t block = network(shared)->WriteBlockSize();
    const auto *bytes = static_cast<const uint8_t *>(data);
    // Written in pieces of the network's write block size; a failure leaves the partial device
    // file, which FTPFilterFile removes for its own uploads.
    for (uint32_t done = 0; done < size;) {
        const uint32_t piece = size - done < block ? size - done : block;
        if (file.Write(bytes + done, piece) != piece) {
            CommFilWriteErrMsg(devicePath, address(shared));
            return 0;
        }
        done += piece;
    }
    return 1;
}

int MemBufFromKIVFile(TSharedGlobal *shared, void **data, uint32_t *size, const char *devicePath) {
    if (data == nullptr || size == nullptr) return 0;
    *data = nullptr;
    *size = 0;
    // The outputs were cleared first, so every failure returns null and zero.
    if (!connected(shared) || devicePath == nullptr) return 0;
    FtpLink ftp(shared, 1);
    if (!ftp.open) return 0;
    CMStackFile file(ftp.link(), devicePath, kModeRead);
    if (file.Error()) {
        CommFilOpenErrMsg(devicePath, address(shared));
        return 0;
    }
    uint32_t length = 0;
    // Files larger than KIV_MEMBUF_MAX are refused before any allocation.
    if (!file.Info(&length, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) || length > KIV_MEMBUF_MAX) {
        CommFilReadErrMsg(devicePath, address(shared));
        return 0;
    }
    // At least one byte is allocated, so an empty file still gives a non-null buffer; the caller
    // frees it with free.
    auto *buffer = static_cast<uint8_t *>(malloc(length > 0 ? length : 1));
    if (buffer == nullptr) {
        CommFilReadErrMsg(devicePath, address(shared));
        return 0;
    }
    const uint32_t block = network(shared)->ReadBlockSize();
    for (uint32_t done = 0; done < length;) {
        const uint32_t piece = length - done < block ? length - done : block;
        if (file.Read(buffer + done, piece) != piece) {
            free(buffer);
            CommFilReadErrMsg(devicePath, address(shared));
            return 0;
        }
        done += piece;
    }
    *data = buffer;
    *size = length;
    return 1;
}

uint32_t GetKIVFileSize(TSharedGlobal *shared, const char *devicePath) {
    if (!connected(shared) || devicePath == nullptr) return 0;
    FtpLink ftp(shared, 1);
    if (!ftp.open) return 0;
    CMStackFile file(ftp.link(), devicePath, kModeRead);
    uint32_t size = 0;
    // Any failure returns 0, the same value that an empty file gives.
    if (file.Error() || !file.Info(&size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        CommFilReadErrMsg(devicePath, address(shared));
        return 0;
    }
    return size;
}

int ListKIVDirFiles(TSharedGlobal *shared, const char *directory, int32_t *count, _tstrList **names) {
    if (count == nullptr || names == nullptr) return 0;
    *count = 0;
    *names = nullptr;
    if (!connected(shared) || directory == nullptr) return 0;
    FtpLink ftp(shared, 1);
    if (!ftp.open) return 0;
    // "*" lists every entry of the directory.
    CMStackDir dir(ftp.link(), directory, "*");
    if (dir.Error()) {
        CommDirOpenErrMsg(directory, address(shared));
        return 0;
    }
    // Names are read into 256 bytes.
    char name[256];
    while (dir.Query(name, sizeof name)) {
        // The list belongs to the caller, who frees it with TStrListDest.
        TStrListAdd(names, name);
        ++*count;
    }
    // A query error after the last name drops both the partial list and the count.
    if (dir.Error()) {
        CommDirQueryErrMsg(directory, address(shared));
        TStrListDest(names);
        *count = 0;
        return 0;
    }
    return 1;
}

int ChkKIVFileExists(TSharedGlobal *shared, int type, char *name) {
    static const char *const kDirs[] = {"\\data", "\\setup", "\\batch"};
    // Type 1 selects \data, type 2 \setup and type 3 \batch.
    if (type < 1 || type > 3 || name == nullptr) return 0;
    int32_t count = 0;
    _tstrList *list = nullptr;
    const int result = ListKIVDirFiles(shared, kDirs[type - 1], &count, &list);
    // name gets the first listed name, or the empty text for an empty directory, so a 1 with an
    // empty name means the directory holds nothing; name must hold 256 bytes.
    if (result) snprintf(name, 256, "%s", list != nullptr ? list->text : "");
    TStrListDest(&list);
    return result;
}

int FTPFilterFile(int mode, TSharedGlobal *shared, const char *pcPath, const char *devicePath) {
    if (shared == nullptr || pcPath == nullptr || devicePath == nullptr) return 0;
    FILE *in = fopen(d2u_path(pcPath), "r");
    if (in == nullptr) {
        PCFilOpenErrMsg(pcPath);
        return 0;
    }
    std::vector<uint8_t> block;
    // buildFilterBlock turns the text file into the device block for the mode, and each kind of
    // failure has its own message.
    const FilterFileResult r = buildFilterBlock(in, mode, &block);
    fclose(in);
    switch (r) {
    case FilterFileResult::ReadError: PCFilReadErrMsg(pcPath); return 0;
    case FilterFileResult::BadGain:
        notify(FormatString(text("TEXT_BAD_GAIN_FILTERFILE"), pcPath), "TEXT_CAP_QEM", kErrorOk);
        return 0;
    case FilterFileResult::BadTap:
        notify(FormatString(text("TEXT_BAD_TAP_FILTERFILE"), pcPath), "TEXT_CAP_QEM", kErrorOk);
        return 0;
    case FilterFileResult::Ok: break;
    }
    if (MemBufToKIVFile(shared, block.data(), static_cast<uint32_t>(block.size()), devicePath)) return 1;
    // A failed upload removes whatever reached the device.
    removeDeviceFile(shared, devicePath, 1);
    return 0;
}

namespace {

// Names come in fixed 16-byte fields.
constexpr size_t kFilterNameSize = 16;

int sendFilters(TSharedGlobal *shared, int mode, const char *dir, const char *names, uint32_t count) {
    int32_t listed = 0;
    _tstrList *list = nullptr;
    // The device directory is listed first, so names already there are skipped.
    if (!ListKIVDirFiles(shared, dir, &listed, &list)) return 0;
    int result = 1;
    for (uint32_t i = 0; i < count && result; ++i) {
        // A name fills its 16 bytes at most; one without a NUL ends at the field.
        const std::string name(names + i * kFilterNameSize, strnlen(names + i * kFilterNameSize, kFilterNameSize));
        if (StrListFind(list, name.c_str()) != nullptr) continue;
        // dir + 1 drops the leading backslash: in \sfilter, the name lp1 comes from
        // installDir/sfilter/lp1 and goes to \sfilter\lp1.
        const std::string pcPath = std::string(installDir(shared)) + "/" + (dir + 1) + "/" + name;
        const std::string devicePath = std::string(dir) + "\\" + name;
        // A sent name joins the list, so a name repeated in the set goes only once; the first
        // failure stops the loop with 0.
        if (!FTPFilterFile(mode, shared, pcPath.c_str(), devicePath.c_str())) result = 0;
        else TStrListAdd(&list, name.c_str());
    }
    TStrListDest(&list);
    return result;
}

} // namespace

int FTP4StageFilters(TSharedGlobal *shared, int mode, const char *names) {
    // Mode 2 only, with two names in 32 bytes.
    if (mode != 2 || !connected(shared) || names == nullptr) return 0;
    return sendFilters(shared, mode, "\\sfilter", names, 2);
}

int FTP16StageFilters(TSharedGlobal *shared, int mode, const void *set) {
    if (mode != 1 || !connected(shared) || set == nullptr) return 0;
    const auto *bytes = static_cast<const uint8_t *>(set);
    // The set begins with a 32-bit name count, followed by that many 16-byte names.
    const uint32_t count = getU32(bytes);
    return sendFilters(shared, mode, "\\hsfilter", reinterpret_cast<const char *>(bytes + 4), count);
}

int ExtractQEMSetupToPC(TSharedGlobal *shared, char *path, int headOnly) {
    if (shared == nullptr || path == nullptr) return 0;
    // The setup is written to FileVesk.tci in the work directory, and path, QEM_PATH_LEN bytes
    // long, returns that name.
    const std::string name = std::string(workDir(shared)) + "/FileVesk.tci";
    snprintf(path, QEM_PATH_LEN, "%s", name.c_str());
    auto out = std::make_unique<PCFILE>(path, PCFILE_DELETE_FIRST | PCFILE_CREATE);
    if (out->Error()) {
        if (PCFileWriteAccess(path, 1)) PCFilOpenErrMsg(path);
        return 0;
    }
    // Without the control link, the new empty file is removed.
    if (!ControlLinkOpen(shared, 1)) {
        out.reset();
        DeletePCFile(path);
        return 0;
    }
    MiStCommObject *comm = shared->CommLink;
    int result = 0;
    uint8_t parms[KIV_RUNPARMS_SIZE];
    if (GetKIVRunParms(comm, parms)) {
        // The run parameters give where the stored setup starts in RAM-disk memory and, depending
        // on headOnly, the length of its head or of the whole setup.
        const uint32_t start = getU32(parms + KIV_RUNPARMS_SETUPOFFSET);
        const uint32_t length = getU32(parms + (headOnly ? KIV_RUNPARMS_SETUPHEADSIZE : KIV_RUNPARMS_SETUPSIZE));
        const uint32_t block = comm->Network->ReadBlockSize();
        std::vector<uint8_t> buffer(block);
        result = 1;
        for (uint32_t done = 0; done < length;) {
            const uint32_t piece = length - done < block ? length - done : block;
            // Each piece is read from RAM-disk memory at start + done and written at once; the
            // first failure stops the copy.
            if (!MemBufFromRdskMem(comm, 0, buffer.data(), piece, start + done) ||
                out->Write(buffer.data(), static_cast<int32_t>(piece)) != static_cast<int32_t>(piece)) {
                result = 0;
                break;
            }
            done += piece;
        }
    }
    // The control link is closed whatever the result, and a nonzero status is passed to
    // SortOutCommError.
    const uint32_t status = ControlLinkClose(shared);
    if (status != 0) SortOutCommError(shared, status);
    // The file is closed before it may be deleted.
    out.reset();
    // A cut setup must not be taken for the stored one.
    if (!result) DeletePCFile(path);
    return result;
}
