// Uploading a node's data set from the device into one local data-set file: the device's
// consolidation and card file state, the stream of every component file with resumption
// after link failures, the marks of incomplete files and the generation log.
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "kivfiles.h"
#include "kivmstack.h"
#include "main_internal.h"
#include "qemids.h"
#include "qemwudopts.h"
#include "qempcfile.h"
#include "shim.h"
#include "wud_internal.h"

using namespace qemmain;
using namespace qemwud;


namespace {

constexpr uint32_t kStreamUnits = 32;
constexpr uint32_t kReconnectWaitMs = 30000;
constexpr uint64_t kUploadLimit = 0x100000000ull;  // 4 GiB

// Fields of the status block's PC card configuration (offsets from its start, byte 484).
enum : uint32_t {
    PCM_STORAGE_ON = 0,
    PCM_FILES = 28,
    // The card's root file holds the RAM image as it stands: the device sets the word when
    // it has written the copy whole and clears it from a run's start until the copy is
    // written again, so it stays clear after a stop that found the card out or unwritable.
    PCM_COPY_CURRENT = 52,
    PCM_COPY_DAMAGED = 56,
    PCM_ABNORMAL_RUNS = 64,
    // Remote RAM disk storage: the device moves the older part of the RAM image to the
    // card's root file at each run start, so the RAM-disk file is no longer the data set.
    PCM_REMOTE_STORAGE = 72,
};

uint32_t pcmWord(const TSpeKIVTestStatus &s, uint32_t at) { return get32(s.PCMConfig + at); }

// Single runs are taken by the device's run index of its RAM-disk image and its image of
// chosen runs. With remote RAM disk storage that image has lost its older runs to the
// card's root file, and the device keeps neither for it: only the whole data set can be
// taken. The key of the text that tells the person so, or null where runs can be chosen.
const char *wholeSetOnly(const TSpeKIVTestStatus &s) {
    const bool remote = pcmWord(s, PCM_STORAGE_ON) != 0 && pcmWord(s, PCM_REMOTE_STORAGE) != 0;
    return remote ? "TEXT_UPLOAD_REMOTE_WHOLE" : nullptr;
}

// The device's run information of its RAM-disk image: the head, then per run its number,
// its bytes in the image, its first component file and its number of component files.
struct RunInfo {
    uint32_t bad = 0, head = 0;
    std::vector<uint16_t> numbers;
    std::vector<uint32_t> bytes, firstFile, fileCount;
};

bool readRunInfo(TSharedGlobal &g, RunInfo *info) {
    if (!ControlLinkOpen(&g, 1))
        return false;
    uint16_t count = 0;
    uint16_t *numbers = nullptr;
    uint32_t *bytes = nullptr, *first = nullptr, *files = nullptr;
    const bool ok = WudRunInfo(g.CommLink, &count, &info->head, &numbers, &bytes, &first, &files, &info->bad) != 0;
    if (ok && count > 0) {
        info->numbers.assign(numbers, numbers + count);
        info->bytes.assign(bytes, bytes + count);
        info->firstFile.assign(first, first + count);
        info->fileCount.assign(files, files + count);
    }
    free(numbers);
    free(bytes);
    free(first);
    free(files);
    SortOutKIVRefusal(&g, ControlLinkClose(&g), msg("TEXT_REQ_RUNINDEX"));
    return ok;
}

// All runs with the head must be the whole image, and the runs' component files must be
// 1..N in order: anything else means the device's index and its data set disagree.
bool runInfoAgrees(const RunInfo &r, uint32_t imageBytes, uint32_t N) {
    uint64_t bytes = r.head;
    uint64_t files = 0;
    for (size_t i = 0; i < r.bytes.size(); ++i) {
        bytes += r.bytes[i];
        if (r.fileCount[i] == 0)
            continue;
        if (r.firstFile[i] != files + 1)
            return false;
        files += r.fileCount[i];
    }
    return bytes == imageBytes && files == N;
}


// A partial upload: the first and last run chosen, the card files they own and the size
// of the image the device has to make of them.
struct PartialRuns {
    bool valid = false;
    uint16_t firstRun = 0, lastRun = 0;
    uint32_t firstFile = 1, files = 0;
    uint64_t imageBytes = 0;
};

PartialRuns partialRuns(const RunInfo &r, const TWudUploadChoice &c, uint32_t N) {
    PartialRuns p;
    const size_t n = r.numbers.size();
    if (c.count > n || (c.count > 0 && c.runs == nullptr))
        return p;
    p.imageBytes = c.withHead ? r.head : HDR_SIZE;
    uint64_t first = 0, files = 0;
    for (uint32_t k = 0; k < c.count; ++k) {
        const uint32_t at = c.runs[k];
        if (at >= n)
            return p;
        p.imageBytes += r.bytes[at];
        if (r.fileCount[at] == 0)
            continue;
        if (files == 0)
            first = r.firstFile[at];
        files += r.fileCount[at];
    }
    if (c.count > 0) {
        p.firstRun = r.numbers[c.runs[0]];
        p.lastRun = r.numbers[c.runs[c.count - 1]];
    }
    // Card file numbers come from the device: they must name files it reported.
    if (files > 0 && (first < 1 || first + files - 1 > N))
        return p;
    p.firstFile = files > 0 ? static_cast<uint32_t>(first) : 1;
    p.files = static_cast<uint32_t>(files);
    p.valid = true;
    return p;
}

// The device makes an image of the chosen runs in its RAM disk; it is streamed as the
// data set's head and removed again, also when the stream failed or the size was wrong.
bool uploadPartialImage(QemMain &doc, void *parent, _netnode *node, long nodeIndex, TWUCFileUploadInfo *info,
                        bool withHead, const PartialRuns &part) {
    TSharedGlobal &g = SharedGlobal;
    char temp[256] = {};
    uint32_t size = 0, status = 0;
    if (!CreateTempRamWUDFile(g.CommLink, withHead ? 1 : 0, part.firstRun, part.lastRun, temp, &size, &status))
        return false;
    int32_t code = static_cast<int32_t>(status);
    if (code == 0 && size != part.imageBytes)
        code = -1;
    if (code != 0) {
        if (status == 0)
            DestroyTempRamWUDFile(g.CommLink, temp);
        notify(FormatString(msg("TEXT_UPLOAD_PARTIAL_ERR"), code), QEM_ICON_ERROR, QEM_BUTTONS_OK);
        return false;
    }
    int32_t bad = 0;
    info->devicePath = temp;
    info->checkEndWord = 0;
    info->badEnd = &bad;
    info->requiredBytes = info->deviceBytes = size;
    const bool ok = doc.UploadWUCFile(parent, node, nodeIndex, info) != 0;
    DestroyTempRamWUDFile(g.CommLink, temp);
    return ok;
}

}  // namespace

int32_t QemMain::ChooseUploadRuns(void *, const TWudRunList &, TWudUploadChoice *) { return 1; }
int32_t QemMain::ChooseUploadPath(void *, const char *, char *) { return 1; }
int32_t QemMain::AskUploadOtherNodes(uint32_t) { return 0; }
int32_t QemMain::CanAskUploadPath() { return 0; }
int32_t QemMain::ChooseSaveFile(int32_t, const char *, const char *, const char *, char *) { return 0; }
int32_t QemMain::AsksForLocalFile() { return !batchMode() && CanAskUploadPath() ? 1 : 0; }

int32_t QemMain::DoChainXlatMuxFrames() { return SharedGlobal.ChainDeMux2Upload; }

int32_t QemMain::UploadWUCFile(void *, _netnode *node, long nodeIndex, TWUCFileUploadInfo *info) {
    if (info == nullptr || info->file == nullptr || info->devicePath == nullptr || info->abortFlag == nullptr ||
        info->commFailures == nullptr || info->reconnects == nullptr || info->writeError == nullptr ||
        info->badEnd == nullptr || info->doneBytes == nullptr)
        return 0;
    TSharedGlobal &g = SharedGlobal;
    MiStCommObject *comm = g.CommLink;
    const uint32_t required = info->requiredBytes, device = std::min(info->deviceBytes, required);
    uint32_t unit = 512, block = 2048;
    if (comm != nullptr && comm->Network != nullptr) {
        unit = comm->Network->StreamUnit();
        block = comm->Network->ReadBlockSize();
    }
    const uint32_t C = kStreamUnits * unit, B = std::max<uint32_t>(block, 1);
    std::vector<uint8_t> buf(B);
    uint32_t done = 0;
    bool ok = true, linkOk = true, cancelled = false;
    uint8_t tail[4] = {};
    uint32_t tailBytes = 0;
    int failuresInRow = 0;
    for (;;) {
        if (!linkOk) {
            ++*info->commFailures;
            ControlLinkClose(&g);
            if (++failuresInRow > WUD_UPLOAD_MAX_RECONNECTS) {
                cancelled = true;
            } else {
                bool reopened = false;
                for (int tries = 0; tries < WUD_UPLOAD_MAX_RECONNECTS && !reopened && !cancelled; ++tries) {
                    int aborted = 0;
                    const int r = node != nullptr ? NetNodeReOpen(node, static_cast<int>(nodeIndex), &g, kReconnectWaitMs,
                                                                  msg("TEXT_UPLOAD_RECONNECT"), &aborted)
                                                  : NetPrefReOpen(&g, kReconnectWaitMs, msg("TEXT_UPLOAD_RECONNECT"),
                                                                  &aborted);
                    if (aborted) {
                        cancelled = true;
                    } else if (r == 1) {
                        if (ControlLinkOpen(&g, 0)) {
                            reopened = true;
                            linkOk = true;
                            ++*info->reconnects;
                        } else {
                            NetNodeClose(&g);
                        }
                    }
                }
                if (!reopened)
                    cancelled = true;
            }
            if (cancelled) {
                notify(FormatString(msg("TEXT_UPLOAD_RECONNECT_CAP"), *info->commFailures), QEM_ICON_ERROR,
                       QEM_BUTTONS_OK);
                break;
            }
            comm = g.CommLink;
            if (done >= required)
                break;
        }
        if (device > 0 && done < device && !OpenKIVFile(comm, done, B, info->devicePath)) {
            linkOk = false;
            continue;
        }
        const bool opened = device > 0 && done < device;
        while (done < required) {
            uint32_t stream = 0, zeros = 0;
            if (done < device)
                stream = std::min(device - done, C);
            else
                zeros = required - done;
            if (stream > 0 && !PrepStreamReadKIVFile(comm, stream)) {
                linkOk = false;
                break;
            }
            while (stream + zeros > 0) {
                const uint32_t chunk = std::min(stream + zeros, B);
                if (stream > 0) {
                    if (!StreamReadKIVFile(comm, chunk, buf.data())) {
                        linkOk = false;
                        break;
                    }
                } else {
                    memset(buf.data(), 0, chunk);
                }
                if (!*info->abortFlag) {
                    if (fwrite(buf.data(), 1, chunk, info->file) != chunk) {
                        *info->writeError = 1;
                        ok = false;
                        break;
                    }
                    done += chunk;
                    failuresInRow = 0;
                    // The last four bytes written so far, across chunks.
                    if (chunk >= 4) {
                        memcpy(tail, buf.data() + chunk - 4, 4);
                    } else {
                        memmove(tail, tail + chunk, 4 - chunk);
                        memcpy(tail + 4 - chunk, buf.data(), chunk);
                    }
                    tailBytes = std::min<uint32_t>(tailBytes + chunk, 4);
                    *info->doneBytes += chunk;
                    const int percent = info->totalBytes > 0
                                            ? static_cast<int>(std::min<uint64_t>(*info->doneBytes * 100 / info->totalBytes, 100))
                                            : 100;
                    if (!UpdateFTPProgress(info->progress, percent)) {
                        *info->abortFlag = 1;
                        InitKIVWaitMsg(&info->waitMsg, "Flushing Ethernet Stream");
                    }
                }
                if (stream > 0)
                    stream -= chunk;
                else
                    zeros -= chunk;
            }
            if (!linkOk || !ok || *info->abortFlag)
                break;
        }
        if (opened && ok && linkOk && !CloseKIVFile(comm)) {
            linkOk = false;
            continue;
        }
        if (!linkOk && ok)
            continue;
        break;
    }
    if (cancelled)
        ok = false;
    if (ok && !*info->abortFlag && info->checkEndWord) {
        if (device < required || required < 4 || tailBytes < 4 || tail[0] != 1)
            *info->badEnd = 1;
    }
    return ok ? 1 : 0;
}

int32_t QemMain::DoUpload_Main(void *parent, _netnode *node, long nodeIndex, uint32_t nodeCount, char *path) {
    if (path == nullptr)
        return 0;
    TSharedGlobal &g = SharedGlobal;
    InitKIVWait();
    TSpeKIVTestStatus status;
    TSpeKIVErrStatus flags;
    memset(&status, 0, sizeof status);
    if (!ReadKIVRunStatus(&status, &flags, 1)) {
        ExitKIVWait();
        return 0;
    }
    const bool pcmOn = pcmWord(status, PCM_STORAGE_ON) != 0;
    const bool verified = status.PCMDataSetMounted != 0;
    const uint32_t files = pcmWord(status, PCM_FILES);
    const uint32_t N = pcmOn && files > 0 ? files - 1 : 0;
    const uint32_t abnormal = pcmWord(status, PCM_ABNORMAL_RUNS);
    // With remote storage the RAM-disk file may have lost its older runs to the card: its
    // run index, its partial images and its copy are not the data set's, and the root
    // comes from the card at the length the device's consolidation gives it.
    const char *const wholeOnly = wholeSetOnly(status);
    const bool remote = wholeOnly != nullptr;
    const bool ramImage = !remote;
    char name[256] = {};
    bool refused = false;
    auto refuse = [&](const std::string &text, int icon) {
        tell(text, icon, QEM_BUTTONS_OK);
        refused = true;
    };
    if (status.RunState.ResetLock)
        tell(msg("TEXT_LINX_RESETLOCK"), QEM_ICON_INFORMATION, QEM_BUTTONS_OK, "TEXT_CAP_QEMWARN");
    if (status.RunState.RunStarted || status.RunState.RunPreview) {
        refuse(msg("TEXT_NOUPLOAD_RUN"), QEM_ICON_INFORMATION);
    } else if (get16(status.RunParms + 4) != 0 && get16(status.RunParms + 6) == 0) {
        refuse(msg("TEXT_NOTASK_REMOTECTRL"), QEM_ICON_INFORMATION);
    } else if (!pcmOn || verified) {
        if (!ChkKIVFileExists(&g, 1, name)) {
            ExitKIVWait();
            return 0;
        }
        if (name[0] == '\0') {
            refuse(msg("TEXT_NOUPLOAD_DATA"), QEM_ICON_INFORMATION);
        } else {
            const char *dot = strrchr(name, '.');
            if (dot == nullptr || strcasecmp(dot + 1, "wud") != 0)
                refuse(msg("TEXT_NOFILE2UPLOAD"), QEM_ICON_INFORMATION);
        }
    } else {
        refuse(msg("TEXT_PCM_CARD_NOTVERIFIED"), QEM_ICON_INFORMATION);
    }
    if (!refused && files > 1 && (status.PCMCheckFailed != 0 || status.PCMFileCount == 0))
        refuse(FormatString(msg("TEXT_PCMCIA_MISMATCH"), static_cast<unsigned long>(N)), QEM_ICON_ERROR);
    // Only the card's root file holds what was moved off the RAM disk: without it, or with
    // a copy the device could not keep consistent, the data set cannot be given whole.
    if (!refused && remote && (status.PCMCheckFailed != 0 || status.PCMFileCount == 0))
        refuse(msg("TEXT_UPLOAD_REMOTE_NOCARD"), QEM_ICON_ERROR);
    if (!refused && remote && pcmWord(status, PCM_COPY_DAMAGED) != 0)
        refuse(msg("TEXT_UPLOAD_REMOTE_DAMAGED"), QEM_ICON_ERROR);
    // A copy left behind the RAM image lacks what the last run added, and the RAM disk no
    // longer holds what was moved off it: neither is the data set.
    const bool copyCurrent = pcmWord(status, PCM_COPY_CURRENT) != 0;
    if (!refused && remote && !copyCurrent)
        refuse(msg("TEXT_UPLOAD_REMOTE_STALE"), QEM_ICON_ERROR);
    if (abnormal > 0) {
        notify(FormatString(msg("TEXT_WUD_BAD_RUNS"), static_cast<unsigned long>(abnormal)), QEM_ICON_ERROR,
               QEM_BUTTONS_OK);
        notify(msg("TEXT_WUD_BAD_RUNS_MORE"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
    }
    if (refused) {
        ExitKIVWait();
        return 0;
    }

    // Arrays by component file number (0: the root).
    std::vector<uint32_t> required(N + 1, 0), endWord(N + 1, 0), card(N + 1, 0), badEnd(N + 1, 0);
    uint32_t rootLength = 0, shortFiles = 0, longFiles = 0;
    bool corrupt = false;
    if (N > 0 || remote) {
        SetStatusMsg(2, msg("TEXT_UPLOADPREP"));
        bool linkOk = ControlLinkOpen(&g, 1) != 0;
        uint32_t corruptFlag = 0, sum = 0;
        linkOk = linkOk && WudConsolidate(g.CommLink, N, required.data() + 1, endWord.data() + 1, &rootLength,
                                          &corruptFlag);
        if (linkOk && corruptFlag) {
            corrupt = true;
            notify(msg("TEXT_CORRUPT_WUD_FILE"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
        }
        const bool consolidated = linkOk;
        linkOk = linkOk && WudPCMFileStat(g.CommLink, N, card.data() + 1, &sum);
        SortOutKIVRefusal(&g, ControlLinkClose(&g), msg(consolidated ? "TEXT_REQ_CARDSIZES" : "TEXT_REQ_CONSOLIDATE"));
        if (!linkOk) {
            SetStatusMsg(2, msg("TEXT_NONE"));
            ExitKIVWait();
            return 0;
        }
        for (uint32_t i = 1; i <= N; ++i) {
            shortFiles += card[i] < required[i];
            longFiles += card[i] > required[i];
        }
        if (shortFiles > 0)
            notify(FormatString(msg("TEXT_MISSING_PCMCIA_DATA"), static_cast<unsigned long>(shortFiles),
                                static_cast<unsigned long>(N)),
                   QEM_ICON_ERROR, QEM_BUTTONS_OK);
        if (longFiles > 0)
            notify(FormatString("%lu of the %lu required PC Card component files are long!",
                                static_cast<unsigned long>(longFiles), static_cast<unsigned long>(N)),
                   QEM_ICON_ERROR, QEM_BUTTONS_OK, "Qem Internal");
    }
    // The run information has to be read, and to agree with the image and the card files,
    // whatever is taken.
    RunInfo runs;
    if (ramImage) {
        if (!readRunInfo(g, &runs)) {
            SetStatusMsg(2, msg("TEXT_NONE"));
            ExitKIVWait();
            return 0;
        }
        if (runs.bad != 0 && !corrupt) {
            corrupt = true;
            notify(msg("TEXT_CORRUPT_WUD_FILE"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
        }
    }
    std::vector<uint32_t> chosen(runs.numbers.size() + 1);
    TWudUploadChoice choice{1, 1, 0, 0, chosen.data()};
    if (ramImage) {
        const TWudRunList list{runs.head,
                               static_cast<uint16_t>(runs.numbers.size()),
                               runs.numbers.data(),
                               runs.bytes.data(),
                               runs.firstFile.data(),
                               runs.fileCount.data(),
                               N,
                               required.data() + 1};
        ExitKIVWait();
        const int32_t go = ChooseUploadRuns(parent, list, &choice);
        InitKIVWait();
        if (!go) {
            SetStatusMsg(2, msg("TEXT_NONE"));
            ExitKIVWait();
            return 0;
        }
    } else {
        // Where the runs would be chosen: the person learns why none can be, once.
        tell(msg(wholeOnly), QEM_ICON_INFORMATION, QEM_BUTTONS_OK);
    }
    const PartialRuns part = choice.allRuns ? PartialRuns{} : partialRuns(runs, choice, N);
    if (!choice.allRuns && !part.valid) {
        // The device's run index names card files it never reported: nothing to trust.
        notify(msg("TEXT_CORRUPT_WUD_FILE"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
        SetStatusMsg(2, msg("TEXT_NONE"));
        ExitKIVWait();
        return 0;
    }
    if (!choice.allRuns && choice.count == 0) {
        // The device's image request names a range of runs, and an empty one (first = last
        // = 0) means every run: it cannot make an image of the keywords alone, so nothing is
        // asked of it rather than a copy of the whole data set that the size check refuses.
        notify(FormatString(msg("TEXT_UPLOAD_PARTIAL_ERR"), -1), QEM_ICON_ERROR, QEM_BUTTONS_OK);
        SetStatusMsg(2, msg("TEXT_NONE"));
        ExitKIVWait();
        return 0;
    }
    const bool partial = !choice.allRuns;
    const uint32_t firstFile = partial ? part.firstFile : 1, numFiles = partial ? part.files : N;
    SetStatusMsg(2, msg("TEXT_UPLOADREQUEST"));
    // The caller's buffer holds a path of up to 1023 characters; the suffixes go there.
    const bool under = choice.underscores != 0;
    auto append = [&](const std::string &suffix) {
        if (strlen(path) + suffix.size() <= QEM_PATH_LEN - 2)
            strcat(path, suffix.c_str());
    };
    if (nodeCount > 1)
        append(FormatString(under ? "_%lu_of_%lu" : " (%lu of %lu)", static_cast<unsigned long>(nodeIndex + 1),
                            static_cast<unsigned long>(nodeCount)));
    if (partial && part.firstRun == part.lastRun)
        append(FormatString(under ? "_run_%lu" : " (run %lu)", static_cast<unsigned long>(part.firstRun)));
    else if (partial)
        append(FormatString(under ? "_runs_%lu_%lu" : " (runs %lu_%lu)", static_cast<unsigned long>(part.firstRun),
                            static_cast<unsigned long>(part.lastRun)));
    const std::string ramPath = std::string("\\data\\") + name;
    ExitKIVWait();
    const int32_t named = ChooseUploadPath(parent, ramPath.c_str(), path);
    InitKIVWait();
    if (!named) {
        SetStatusMsg(2, msg("TEXT_NONE"));
        ExitKIVWait();
        return 0;
    }
    if (!pcmOn || (files < 2 && !remote))
        rootLength = GetKIVFileSize(&g, ramPath.c_str());
    if (ramImage && !runInfoAgrees(runs, rootLength, N) && !corrupt) {
        corrupt = true;
        notify(msg("TEXT_CORRUPT_WUD_FILE"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
    }
    const uint64_t headBytes = partial ? part.imageBytes : rootLength;
    uint64_t total = headBytes;
    for (uint32_t i = firstFile; i < firstFile + numFiles; ++i)
        total += required[i];
    if (total >= kUploadLimit) {
        notify(FormatString(msg("TEXT_UPLOAD_TOO_LARGE"), WUD_CommaBytes(total).c_str()), QEM_ICON_ERROR, QEM_BUTTONS_OK);
        SetStatusMsg(2, msg("TEXT_NONE"));
        ExitKIVWait();
        return 0;
    }
    char drive = 0;
    DWORD freeBytes = 0;
    if (GetAvailPCBytesEx(path, &drive, &freeBytes, 0) && freeBytes < total) {
        char have[32];
        SprintCommaDWord(freeBytes, have);
        notify(PCDiskSpaceText(msg("TEXT_NO_DISK_SPACE"), msg("TEXT_NO_DISK_SPACE_DIR"), path, drive, have,
                               WUD_CommaBytes(total).c_str()),
               QEM_ICON_WARNING, QEM_BUTTONS_OK);
        SetStatusMsg(2, msg("TEXT_NONE"));
        ExitKIVWait();
        return 0;
    }
    ExitKIVWait();

    SetStatusMsg(2, msg("TEXT_UPLOADGOING"));
    // The upload is written under a temporary name and takes the path's place only when
    // complete: a failure leaves an existing file as it was.
    Replacement out;
    if (!out.begin(path)) {
        if (PCFileWriteAccess(path, 1))
            PCFilOpenErrMsg(path);
        SetStatusMsg(2, msg("TEXT_NONE"));
        return 0;
    }
    fclose(out.file);
    out.file = nullptr;
    // The card's root stands in for the RAM-disk file only while the device vouches that it
    // is a copy of it: without remote storage the RAM-disk file is the data set's root, and a
    // copy the device has not brought up to date lacks what was added to the set since.
    const bool rootClean = abnormal == 0 && shortFiles == 0 && copyCurrent;
    bool copiedRam = false, ok = true;
    if (!partial && (!pcmOn || !rootClean) && ramImage) {
        int result = 0;
        KIVFileXferParms x{ramPath.c_str(), out.tmp.c_str(), 1, 1, "Upload KIV Test Data to Host PC", &result, nullptr};
        ok = FileXferFromKIV(&g, &x) != 0;
        copiedRam = ok;
        if (ok) {
            TGenKIVRunState state;
            GetRunState(&state);
        }
        // The card files follow the root at the length the device's consolidation gave
        // for it: a RAM copy of another length would put every one of them, and every link
        // into them, at the wrong place. The copy is cut or padded to that length, as a
        // card file is, and the data set is reported damaged.
        struct stat st {};
        if (ok && pcmOn && N > 0 && stat(out.tmp.c_str(), &st) == 0 &&
            static_cast<uint64_t>(st.st_size) != rootLength) {
            if (truncate(out.tmp.c_str(), static_cast<off_t>(rootLength)) != 0) {
                PCFilWriteErrMsg(path);
                ok = false;
            }
            if (!corrupt) {
                corrupt = true;
                notify(msg("TEXT_CORRUPT_WUD_FILE"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
            }
        }
    }
    const bool streams = pcmOn || partial;
    if (!streams && !copiedRam)
        ok = false;  // nothing on the device to take
    int32_t aborted = 0, failures = 0, reconnects = 0, writeError = 0;
    uint32_t invalidFiles = 0;
    std::vector<uint32_t> suspectPositions;
    std::vector<uint32_t> actual(card);
    bool anySuspect = false;
    if (ok && streams) {
        out.file = fopen(out.tmp.c_str(), copiedRam ? "a+b" : "w+b");
        ok = out.file != nullptr;
        if (!ok)
            PCFilOpenErrMsg(path);
    }
    bool linkOpen = false;
    if (ok && streams) {
        linkOpen = ControlLinkOpen(&g, 1) != 0;
        ok = linkOpen;
    }
    if (ok && streams) {
        SetStatusMsg(2, msg("TEXT_UPLOADPCM"));
        const uint64_t toCome = copiedRam ? total - rootLength : total;
        void *progress = nullptr;
        if (partial)
            CreateFTPProgress(&progress, static_cast<long>(toCome), msg("TEXT_UPLOAD_SELECTED_RUNS"),
                              "*/wud00000.wuc, [*.wuc]", path);
        else
            CreateFTPProgress(&progress, static_cast<long>(toCome), msg("TEXT_UPLOAD_PCMCIA_FILES"), "[wud#####.wuc]",
                              path);
        UpdateFTPProgress(progress, 0);
        uint64_t doneBytes = 0;
        TWUCFileUploadInfo info{};
        info.file = out.file;
        info.progress = progress;
        info.abortFlag = &aborted;
        info.commFailures = &failures;
        info.reconnects = &reconnects;
        info.writeError = &writeError;
        info.totalBytes = toCome;
        info.doneBytes = &doneBytes;
        char device[64];
        if (partial) {
            ok = uploadPartialImage(*this, parent, node, nodeIndex, &info, choice.withHead != 0, part);
        } else if (!copiedRam) {
            snprintf(device, sizeof device, "/hd/Vesk/wud%05d.wuc", 0);
            int32_t bad = 0;
            info.devicePath = device;
            info.checkEndWord = 0;
            info.badEnd = &bad;
            info.requiredBytes = info.deviceBytes = rootLength;
            ok = UploadWUCFile(parent, node, nodeIndex, &info) != 0;
        }
        for (uint32_t i = firstFile; i < firstFile + numFiles && ok && !aborted; ++i) {
            snprintf(device, sizeof device, "/hd/Vesk/wud%05u.wuc", i);
            int32_t bad = 0;
            info.devicePath = device;
            info.checkEndWord = endWord[i] ? 1 : 0;
            info.badEnd = &bad;
            info.requiredBytes = required[i];
            info.deviceBytes = std::min(required[i], card[i]);
            ok = UploadWUCFile(parent, node, nodeIndex, &info) != 0;
            badEnd[i] = bad ? 1 : 0;
            invalidFiles += badEnd[i];
            if (badEnd[i] || card[i] < required[i]) {
                anySuspect = true;
                suspectPositions.push_back(i - firstFile);
            }
        }
        if (aborted)
            ExitKIVWaitMsg(info.waitMsg);
        if (!DestroyFTPProgress(progress))
            aborted = 1;
    }
    if (!ok && writeError)
        PCFilWriteErrMsg(path);
    if (failures > 0)
        tell(FormatString(msg("TEXT_UPLOAD_COMM_FAILS"), reconnects, failures), QEM_ICON_INFORMATION, QEM_BUTTONS_OK);
    if (ok && !aborted && invalidFiles > 0)
        tell(FormatString(msg("TEXT_PCMHISTS_INVALID"), static_cast<unsigned long>(invalidFiles)),
             QEM_ICON_INFORMATION, QEM_BUTTONS_OK);
    if (ok && !aborted && !suspectPositions.empty() && out.file != nullptr) {
        // Opened for update again: after the RAM file's copy the stream appends, and
        // would put every mark at the end of the file.
        const bool written = fflush(out.file) == 0 && ferror(out.file) == 0;
        fclose(out.file);
        out.file = written ? fopen(out.tmp.c_str(), "r+b") : nullptr;
        if (!written) {
            PCFilWriteErrMsg(path);
            ok = false;
        } else if (out.file == nullptr) {
            if (PCFileWriteAccess(path, 1))
                PCFilOpenErrMsg(path);
            ok = false;
        } else {
            ok = markSuspects(out.file, numFiles, suspectPositions);
        }
    }
    if (linkOpen) {
        const uint32_t st = ControlLinkClose(&g);
        if (st != 0)
            SortOutCommError(&g, st);
    }
    if (out.file == nullptr && ok && !aborted) {
        // A RAM-only upload: the file is complete as the copy left it.
        out.file = fopen(out.tmp.c_str(), "rb");
        ok = out.file != nullptr;
    }
    const bool success = ok && !aborted && out.commit();
    if (!success)
        out.drop();
    else
        SaveLastDataFileDir(&g, path); // a folder the data set could not be written to is none to come back to
    if (success && numFiles > 0 && (abnormal > 0 || shortFiles > 0 || invalidFiles > 0)) {
        WriteWUDGenerationLog(path, firstFile, numFiles, shortFiles, longFiles, invalidFiles, abnormal, required,
                              actual, badEnd);
    }
    SetStatusMsg(2, msg(success ? "TEXT_UPLOADSUCCESS" : "TEXT_NONE"));
    return success && !anySuspect && !corrupt && abnormal == 0 ? 1 : 0;
}

int32_t QemMain::DoUpload(void *parent, const char *path) {
    // No name: each node's name is asked for, proposed with only its suffixes.
    if (path == nullptr && !CanAskUploadPath())
        return 0;
    if (path == nullptr)
        path = "";
    InitKIVWait();
    if (!OpenNetwork()) {
        ExitKIVWait();
        return 0;
    }
    int32_t state = 0;
    uint32_t number = 0, count = 0;
    _netnode *list = nullptr;
    const int32_t loaded = LoadInitNodeList(&state, &number, &count, &list);
    ExitKIVWait();
    if (!loaded) {
        CloseNetwork();
        return 0;
    }
    if (number == 0) {
        CloseNetwork();
        tell(msg("TEXT_NOUPLOAD_DATA"), QEM_ICON_INFORMATION, QEM_BUTTONS_OK);
        if (list != nullptr && PIdenMod != nullptr)
            PIdenMod->DeleteNodeListInit(&list);
        return 0;
    }
    _netnode *node = list;
    for (uint32_t i = 1; node != nullptr && i < number; ++i)
        node = node->Next;
    auto uploadNode = [&](_netnode *n, uint32_t index) {
        char copy[QEM_PATH_LEN] = {};
        snprintf(copy, sizeof copy, "%s", path);
        const int32_t r = DoUpload_Main(parent, n, static_cast<long>(index), count, copy);
        CloseNetNode();
        if (r && DoChainXlatMuxFrames())
            WUDXlatMuxFrames(copy, 1);
        return r;
    };
    const int32_t result = uploadNode(node, number - 1);
    if (count > 1 && AskUploadOtherNodes(count - 1)) {
        uint32_t index = 0;
        for (_netnode *other = list; other != nullptr; other = other->Next, ++index) {
            if (other == node)
                continue;
            InitKIVWait();
            const int32_t opened = OpenNetNode(other, static_cast<long>(index));
            ExitKIVWait();
            if (opened)
                uploadNode(other, index);
        }
    }
    if (list != nullptr && PIdenMod != nullptr)
        PIdenMod->DeleteNodeListInit(&list);
    return result;
}
