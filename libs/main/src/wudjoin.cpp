// Joining the component files of a PC card data set copied from the card into one data-set
// file, and the generation log that the upload writes too.
#include <ctype.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "main_internal.h"
#include "qemids.h"
#include "qempcfile.h"
#include "shim.h"
#include "wud_internal.h"

using namespace qemmain;
using namespace qemwud;

namespace qemwud {

// Reads one global keyword of the open data set as text. found is whether the lookup returned
// nonzero, and err (only when non-null) receives the error code it left. The buffer handed back is
// freed after copying, so the caller owns the result, which is empty when the key is not found.
std::string keywordText(FILE *f, const char *name, bool *found, int32_t *err) {
    uint32_t len = 0;
    uint8_t *data = nullptr;
    int32_t e = 0;
    *found = WUD_GlbKeywordData(f, name, &len, &data, &e) != 0;
    if (err != nullptr)
        *err = e;
    std::string text = *found ? std::string(reinterpret_cast<char *>(data)) : std::string();
    free(data);
    return text;
}

// Counts the consecutive keys DF_EndRunError_1, _2, … up to the first one missing. With _1 and _2
// present and _3 absent it returns 2, and any later keys past a gap are not counted. Only when
// tellLinks is set and the failed lookup left an error is the missing key reported as a corrupt
// link.
uint32_t countAbnormalRuns(FILE *f, bool tellLinks) {
    uint32_t m = 0;
    for (;;) {
        char name[40];
        // Key numbers start at 1 while m counts the keys already found, hence m + 1.
        snprintf(name, sizeof name, "DF_EndRunError_%lu", static_cast<unsigned long>(m + 1));
        bool found = false;
        int32_t err = 0;
        keywordText(f, name, &found, &err);
        if (!found) {
            if (err && tellLinks)
                notify(FormatString(msg("TEXT_CORRUPT_GLB_KEY_LINK"), name), QEM_ICON_ERROR, QEM_BUTTONS_OK);
            return m;
        }
        ++m;
    }
}

// i = 0 is the root file. i = 7 gives "folder/wud00007.wuc"; %05lu is a minimum width, so 123456
// keeps all six digits.
std::string componentName(const std::string &folder, uint32_t i) {
    return FormatString("%s/wud%05lu%s", folder.c_str(), static_cast<unsigned long>(i), ".wuc");
}

// The data set's file name from its setup name: the last path component only, characters
// a file name may not safely hold replaced, ".wud" and the node suffix appended.
std::string outputName(const std::string &setupName, unsigned long node, unsigned long count) {
    // Backslash, slash and colon all end a directory part: "C:\setups\run 1.stp" leaves "run
    // 1.stp".
    const size_t sep = setupName.find_last_of("\\/:");
    std::string name = sep == std::string::npos ? setupName : setupName.substr(sep + 1);
    for (char &c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        // A character that is not alphanumeric, or a byte above 127, survives only if it is one of
        // " _-.()", so "run#1" becomes "run_1". The '\0' test is needed because strchr finds the
        // terminator for '\0'.
        if (!isalnum(u) || u > 127)
            if (strchr(" _-.()", c) == nullptr || c == '\0')
                c = '_';
    }
    // An empty or all-dot name becomes "wud", so the result is never ".wud" or "..wud".
    if (name.find_first_not_of('.') == std::string::npos)
        name = "wud";
    name += ".wud";
    // The suffix goes after ".wud" and only for multi-node setups whose whole name stays within
    // 255 characters; node 2 of 3 gives "run 1.stp.wud (2 of 3)".
    if (count > 1) {
        const std::string suffix = FormatString(" (%lu of %lu)", node, count);
        if (name.size() + suffix.size() <= 255)
            name += suffix;
    }
    return name;
}

// The log is opened first, and failing that nothing else happens. The data set is then reopened
// only to read the run error texts, and is closed before the per-file sections are written.
void WriteWUDGenerationLog(const char *path, uint32_t firstFile, uint32_t numFiles, uint32_t shortFiles,
                        uint32_t longFiles, uint32_t invalidFiles, uint32_t abnormalRuns,
                        const std::vector<uint32_t> &required, const std::vector<uint32_t> &actual,
                        const std::vector<uint32_t> &invalid) {
    // The copy has spare room past the terminator; StripOffExt shortens it in place before ".log"
    // is appended.
    std::vector<char> logName(strlen(path) + 8);
    memcpy(logName.data(), path, strlen(path) + 1);
    StripOffExt(logName.data());
    const std::string logPath = std::string(logName.data()) + ".log";
    FILE *log = openLogNoFollow(logPath);
    if (log == nullptr) {
        PCFilOpenErrMsg(logPath.c_str());
        return;
    }
    FILE *set = WUD_OpenFile(path, 1, WUD_KIND_PCM, nullptr, nullptr, 0);
    if (set == nullptr) {
        PCFilOpenErrMsg(path);
        fclose(log);
        return;
    }
    fprintf(log, "Wud File Generation Log\n\n");
    fprintf(log, "%s\n\n", path);
    if (abnormalRuns > 0) {
        fprintf(log, "Num abnormal end runs = %lu\n", static_cast<unsigned long>(abnormalRuns));
        // The keys are walked again up to the first missing one, independent of the abnormalRuns
        // count passed in.
        for (unsigned long r = 1;; ++r) {
            char name[40];
            snprintf(name, sizeof name, "DF_EndRunError_%lu", r);
            bool found = false;
            const std::string text = keywordText(set, name, &found, nullptr);
            if (!found)
                break;
            fprintf(log, "Run#%s\n", text.c_str());
        }
    }
    WUD_CloseFile(set);
    fprintf(log, "\n");
    fprintf(log, "Num PC Card data files = %lu\n", static_cast<unsigned long>(numFiles));
    fprintf(log, "\n");
    fprintf(log, "Num short files = %lu\n", static_cast<unsigned long>(shortFiles));
    fprintf(log, "Num long files = %lu\n", static_cast<unsigned long>(longFiles));
    // Files firstFile .. firstFile + numFiles - 1 are listed, also bounded by the vector sizes.
    // Required 1000 with actual 600 prints "Last 400 of 1000 bytes zero padded"; actual 1200
    // prints "Last 200 of 1200 bytes truncated".
    const uint32_t last = firstFile + numFiles;
    for (uint32_t i = firstFile; i < last && i < required.size() && i < actual.size(); ++i) {
        if (actual[i] < required[i])
            fprintf(log, " wud%05lu.wuc : Last %lu of %lu bytes zero padded\n", static_cast<unsigned long>(i),
                    static_cast<unsigned long>(required[i] - actual[i]), static_cast<unsigned long>(required[i]));
        else if (actual[i] > required[i])
            fprintf(log, " wud%05lu.wuc : Last %lu of %lu bytes truncated\n", static_cast<unsigned long>(i),
                    static_cast<unsigned long>(actual[i] - required[i]), static_cast<unsigned long>(actual[i]));
    }
    fprintf(log, "\n");
    fprintf(log, "Num invalid histogram files = %lu\n", static_cast<unsigned long>(invalidFiles));
    for (uint32_t i = firstFile; i < last && i < invalid.size(); ++i)
        if (invalid[i])
            fprintf(log, " wud%05lu.wuc : Invalid histogram file\n", static_cast<unsigned long>(i));
    fclose(log);
    // The log is shown only when the user answers yes.
    if (tell(PQemMain->ViewerText("TEXT_WUD_ERRLOGFILE"), QEM_ICON_QUESTION, QEM_BUTTONS_YESNO) == QEM_ANSWER_YES)
        PQemMain->DisplayTextFile(logPath.c_str(), 0);
}

// Marks the channels of the suspect component files (0-based positions among numFiles) in
// the open data set; false after TEXT_MARK_BAD_CHS_FAIL.
bool markSuspects(FILE *set, uint32_t numFiles, const std::vector<uint32_t> &positions) {
    // With nothing to mark, the data set is left untouched and the call succeeds.
    if (positions.empty())
        return true;
    uint32_t count = 0, *offsets = nullptr;
    int32_t corrupt = 0;
    // Turns the file positions into count channel offsets in a buffer that is freed below whether
    // marking succeeds or not.
    WUD_GetChanListNames(set, numFiles, static_cast<uint32_t>(positions.size()), positions.data(), &count, &offsets,
                         &corrupt);
    const bool ok = MarkWUDSuspectChannels(set, count, offsets) != 0;
    free(offsets);
    if (!ok)
        notify(msg("TEXT_MARK_BAD_CHS_FAIL"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
    return ok;
}

}  // namespace qemwud

namespace {

// Both the copy buffer size and the largest single write: a 600000-byte component is written as
// 262144, 262144 and 75712 bytes.
constexpr size_t kPiece = 262144;

// Why the copy ended early; it selects the error message shown after the loop, and abort (user
// cancel) shows none.
enum class Stop { none, open, read, write, abort };

}  // namespace

// Asks nothing: the work directory plus name, converted by localPath, is cut to QEM_PATH_LEN - 2
// characters and copied into path, which must hold QEM_PATH_LEN bytes. It always returns 1.
int32_t QemMain::ChooseConsolidatePath(void *, const char *, const char *name, char *path) {
    std::string chosen = localPath((std::string(SharedGlobal.Paths[QEM_PATH_WORKDIR]) + "/" + name).c_str());
    if (chosen.size() > QEM_PATH_LEN - 2)
        chosen.resize(QEM_PATH_LEN - 2);
    snprintf(path, QEM_PATH_LEN, "%s", chosen.c_str());
    return 1;
}

// The status shows success whenever the file was written, but the result is 1 only when it was
// also clean.
int32_t QemMain::EndWUCConsolidate(const char *, uint32_t, const char *, int32_t written, int32_t clean) {
    SetStatusMsg(2, msg(written ? "TEXT_CONSOLIDATESUCCESS" : "TEXT_NONE"));
    return written && clean ? 1 : 0;
}

// Opens the root wud00000.wuc, checks how much of it reads, reads the setup and node names, and
// counts abnormal runs. It takes the component count N and each required size from the root,
// measures every component, then checks the total and the free disk space. Components 0..N are
// then copied into a replacement file at exactly their required sizes, short ones zero-padded and
// long ones cut. Finally it marks suspect channels, commits, and writes a log if needed.
int32_t QemMain::DoWUCConsolidate(void *parent, const char *folderIn, char *out) {
    const std::string folder = folderIn != nullptr ? folderIn : "";
    InitKIVWait();
    const std::string rootName = componentName(folder, 0);
    FILE *root = WUD_OpenFile(rootName.c_str(), 1, WUD_KIND_PCM, nullptr, nullptr, 1);
    if (root == nullptr) {
        ExitKIVWait();
        return 0;
    }
    // Closes root if it is still open and ends the wait state. After root is closed below, later
    // failures call ExitKIVWait directly.
    auto fail = [&]() {
        if (root != nullptr)
            WUD_CloseFile(root);
        root = nullptr;
        ExitKIVWait();
        return 0;
    };
    std::vector<uint8_t> buf;
    try {
        buf.resize(kPiece);
    } catch (const std::bad_alloc &) {
        notify("Memory allocation failure!", QEM_ICON_ERROR, QEM_BUTTONS_OK);
        return fail();
    }
    // How much of the root can be read at all.
    const int64_t rootSize = fileLength(root);
    // Counts what fread actually returns in 1024-byte steps, so a read error stops the count
    // early. clearerr resets the stream's error and end flags before root is used again.
    uint64_t readable = 0;
    if (rootSize > 0 && fseek_set_ex(root, 0) == 0) {
        size_t n;
        while ((n = fread(buf.data(), 1, 1024, root)) > 0)
            readable += n;
        clearerr(root);
    }
    // Warns if the length was unknown or not every byte was read: a 10000-byte root whose reads
    // stop after 8192 bytes reports "8192 of the 10000".
    if (rootSize < 0 || readable < static_cast<uint64_t>(rootSize))
        notify(FormatString("Only the first %lu of the %lu bytes in the file wud00000.wuc could be read! Data losses are "
                            "expected!",
                            static_cast<unsigned long>(readable), static_cast<unsigned long>(std::max<int64_t>(rootSize, 0))),
               QEM_ICON_ERROR, QEM_BUTTONS_OK, "TEXT_CAP_QEMWARN");
    if (readable > UINT32_MAX) {
        notify(FormatString(msg("TEXT_UPLOAD_TOO_LARGE"), "4,294,967,296"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
        return fail();
    }
    // Every size is kept as uint32_t, which the check above guarantees.
    const uint32_t rootLength = static_cast<uint32_t>(readable);

    std::string setupName, nodeName;
    // Both keys are required, and either one missing aborts. key[3] is 'S' only in
    // "DF_SetupFileName".
    for (const char *key : {"DF_SetupFileName", "DF_NodeFileName"}) {
        bool found = false;
        int32_t err = 0;
        const std::string text = keywordText(root, key, &found, &err);
        if (!found) {
            if (err)
                notify(FormatString(msg("TEXT_CORRUPT_GLB_KEY_LINK"), key), QEM_ICON_ERROR, QEM_BUTTONS_OK);
            notify(FormatString("Could not find Global Keyword <%s> data!", key), QEM_ICON_ERROR, QEM_BUTTONS_OK);
            return fail();
        }
        (key[3] == 'S' ? setupName : nodeName) = text;
    }
    setupName = setupName.substr(0, 255);
    nodeName = nodeName.substr(0, 11);
    unsigned long nodeNumber = 1, nodeCount = 1;
    // A node name ending "…test_2_3" means node 2 of 3. Anything else, including a partial
    // "test_2", falls back to 1 of 1, since sscanf must convert both numbers.
    const size_t test = nodeName.find("test");
    if (test == std::string::npos ||
        sscanf(nodeName.c_str() + test + 4, "_%lu_%lu", &nodeNumber, &nodeCount) != 2) {
        nodeNumber = 1;
        nodeCount = 1;
    }
    // Abnormal runs only warn; the join continues, but the result is then not clean and a log is
    // written.
    const uint32_t abnormal = countAbnormalRuns(root, true);
    if (abnormal > 0) {
        notify(FormatString(msg("TEXT_WUD_BAD_RUNS"), static_cast<unsigned long>(abnormal)), QEM_ICON_ERROR,
               QEM_BUTTONS_OK);
        notify(msg("TEXT_WUD_BAD_RUNS_MORE"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
    }

    bool damaged = false;
    uint32_t N = 0;
    int32_t corrupt = 0, mismatch = 0;
    // On a corrupt link, N covers only the references found before it, and the result is flagged
    // damaged.
    WUD_NumRDAFiles(root, &N, &corrupt, 0);
    if (corrupt) {
        damaged = true;
        notify(msg("TEXT_CORRUPT_WUD_FILE"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
        notify(FormatString("Only the first %lu PC Card file references were found before the corrupt link was "
                            "encountered!",
                            static_cast<unsigned long>(N)),
               QEM_ICON_ERROR, QEM_BUTTONS_OK);
    }
    // Index 0 is the root and 1..N the components, hence N + 1 entries and the data() + 1
    // pointers. A nonzero endWord[i] makes the copy loop check the file's last four bytes.
    std::vector<uint32_t> required(N + 1, 0), actual(N + 1, 0), endWord(N + 1, 0), invalid(N + 1, 0);
    // base goes in as the readable root length; whatever the call leaves becomes the root's
    // required size.
    uint32_t base = rootLength;
    const int32_t code = WUD_RDAFileSizes(root, &base, N, required.data() + 1, endWord.data() + 1, &corrupt, &mismatch, 0);
    required[0] = base;
    actual[0] = rootLength;
    WUD_CloseFile(root);
    root = nullptr;
    // A nonzero code is only shown as debug information; the join continues.
    if (code != 0)
        notify(FormatString("WUD_RDAFileSizes() error = %d", code), QEM_ICON_NONE, QEM_BUTTONS_OK, "Error Debug Info");
    if (corrupt || mismatch) {
        damaged = true;
        notify(msg("TEXT_CORRUPT_WUD_FILE"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
    }
    uint64_t total = 0;
    uint32_t shortFiles = 0, longFiles = 0;
    // The root's actual size is its readable length. Components are measured by opening them: an
    // unopenable file counts as 0 bytes, and lengths are clamped to the uint32_t range. The root
    // is included in the short and long counts, and total (the output size) is the sum of required
    // sizes.
    for (uint32_t i = 0; i <= N; ++i) {
        if (i > 0) {
            const int64_t len = [&] {
                FILE *c = _hack_fopen(componentName(folder, i).c_str(), "rb");
                const int64_t l = c != nullptr ? fileLength(c) : 0;
                if (c != nullptr)
                    fclose(c);
                return l;
            }();
            actual[i] = static_cast<uint32_t>(std::clamp<int64_t>(len, 0, UINT32_MAX));
        }
        shortFiles += actual[i] < required[i];
        longFiles += actual[i] > required[i];
        total += required[i];
    }
    if (shortFiles > 0)
        notify(FormatString(msg("TEXT_MISSING_PCMCIA_DATA"), static_cast<unsigned long>(shortFiles),
                            static_cast<unsigned long>(N)),
               QEM_ICON_ERROR, QEM_BUTTONS_OK);
    if (longFiles > 0)
        notify(FormatString("%lu of the %lu required PC Card component files are long!",
                            static_cast<unsigned long>(longFiles), static_cast<unsigned long>(N)),
               QEM_ICON_ERROR, QEM_BUTTONS_OK, "Qem Internal");
    // root is already closed here, so only the wait state is ended.
    if (total > UINT32_MAX) {
        char size[32];
        snprintf(size, sizeof size, "%llu", static_cast<unsigned long long>(total));
        notify(FormatString(msg("TEXT_UPLOAD_TOO_LARGE"), size), QEM_ICON_ERROR, QEM_BUTTONS_OK);
        ExitKIVWait();
        return 0;
    }

    std::vector<char> chosen(QEM_PATH_LEN, '\0');
    if (!ChooseConsolidatePath(parent, folder.c_str(), outputName(setupName, nodeNumber, nodeCount).c_str(),
                               chosen.data())) {
        ExitKIVWait();
        return 0;
    }
    // The length bound matches the cut made by ChooseConsolidatePath.
    std::string outPath(chosen.data(), strnlen(chosen.data(), QEM_PATH_LEN - 2));
    // out receives the path before anything is written, so it is set even when a later step fails.
    if (out != nullptr) {
        // The caller's buffer holds a path of up to 1023 characters.
        snprintf(out, QEM_PATH_LEN - 1, "%s", outPath.c_str());
    }
    char drive = 0;
    DWORD freeBytes = 0;
    // Space is checked only when GetAvailPCBytesEx succeeds. total is at most UINT32_MAX here, so
    // the cast below is exact.
    if (GetAvailPCBytesEx(outPath.c_str(), &drive, &freeBytes, 0) && freeBytes < total) {
        char have[32], want[32];
        SprintCommaDWord(freeBytes, have);
        SprintCommaDWord(static_cast<uint32_t>(total), want);
        notify(PCDiskSpaceText(msg("TEXT_NO_DISK_SPACE"), msg("TEXT_NO_DISK_SPACE_DIR"), outPath.c_str(), drive, have,
                               want),
               QEM_ICON_WARNING, QEM_BUTTONS_OK);
        ExitKIVWait();
        return 0;
    }
    ExitKIVWait();

    // Per its declaration, the file is written under a temporary name and is only renamed over
    // outPath by commit; the destructor drops it on every early return.
    Replacement output;
    if (!output.begin(outPath.c_str())) {
        if (PCFileWriteAccess(outPath.c_str(), 1))
            PCFilOpenErrMsg(outPath.c_str());
        return 0;
    }
    SetStatusMsg(2, msg("TEXT_CONSOLIDATEGOING"));
    void *progress = nullptr;
    // Progress is counted in bytes written against total and reported in percent.
    CreateFTPProgress(&progress, static_cast<long>(total), msg("TEXT_CONSOLIDATE_PCMCIA_FILES"), "[wud#####.wuc]",
                      outPath.c_str());
    UpdateFTPProgress(progress, 0);
    Stop stop = Stop::none;
    std::string stopFile;
    uint64_t done = 0;
    uint32_t invalidFiles = 0;
    std::vector<bool> suspect(N + 1, false);
    for (uint32_t i = 0; i <= N && stop == Stop::none; ++i) {
        const std::string name = componentName(folder, i);
        // Bytes taken from the source. Required 1000 and actual 1200 copies 1000; actual 600
        // copies 600 and then writes 400 zeros.
        uint32_t usable = std::min(required[i], actual[i]);
        FILE *c = nullptr;
        // The component is opened only if there is data to copy or an end word to check. Failing
        // to open it is fatal only when data is needed; otherwise c stays null and the file
        // becomes invalid below.
        if (usable > 0 || endWord[i]) {
            c = _hack_fopen(name.c_str(), "rb");
            if (c == nullptr && usable > 0) {
                stop = Stop::open;
                stopFile = name;
                break;
            }
        }
        uint32_t written = 0;
        // Each pass writes exactly piece bytes whatever the source gave, so component i always
        // starts at the sum of the earlier required sizes.
        while (written < required[i] && stop == Stop::none) {
            const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(kPiece, required[i] - written));
            if (written < usable) {
                const uint32_t want = std::min(piece, usable - written);
                const size_t got = fseek_set_ex(c, written) == 0 ? fread(buf.data(), 1, want, c) : 0;
                // On a short read, usable and actual shrink to what was read, and the whole piece,
                // including the bytes that were read, is written as zeros. Reading 100000 of
                // 262144 bytes at offset 0 sets actual to 100000, and the file is then suspect and
                // marked.
                if (got < want) {
                    PCFilReadErrMsg(name.c_str());
                    actual[i] = usable = written + static_cast<uint32_t>(got);
                    memset(buf.data(), 0, piece);
                } else if (want < piece) {
                    memset(buf.data() + want, 0, piece - want);
                }
            } else {
                memset(buf.data(), 0, piece);
            }
            if (fwrite(buf.data(), 1, piece, output.file) != piece) {
                stop = Stop::write;
                stopFile = outPath;
                break;
            }
            written += piece;
            done += piece;
            // The percentage uses the 64-bit byte count; a total of 0 shows 100. A false return
            // from UpdateFTPProgress means the user cancelled.
            if (!UpdateFTPProgress(progress, total ? static_cast<int>(done * 100 / total) : 100))
                stop = Stop::abort;
        }
        if (stop == Stop::none && endWord[i]) {
            // The file must be complete, hold at least 4 bytes, and its last four bytes (from the
            // real end, even if the file is long) must read as little-endian 1; otherwise it is
            // invalid. Failing to read them stops the join.
            if (c != nullptr && actual[i] >= required[i] && actual[i] >= 4) {
                uint8_t w[4];
                if (fseek_set_ex(c, actual[i] - 4) != 0 || fread(w, 1, 4, c) != 4) {
                    stop = Stop::read;
                    stopFile = name;
                } else if (get32(w) != 1) {
                    invalid[i] = 1;
                }
            } else {
                invalid[i] = 1;
            }
            invalidFiles += invalid[i];
        }
        // The root counts as well; any suspect file makes the result not clean.
        suspect[i] = invalid[i] || actual[i] != required[i];
        if (c != nullptr)
            fclose(c);
    }
    // Closing the progress display can also report a cancel.
    if (!DestroyFTPProgress(progress) && stop == Stop::none)
        stop = Stop::abort;
    // The flush makes pending write errors surface before marking and commit.
    if (fflush(output.file) != 0 && stop == Stop::none) {
        stop = Stop::write;
        stopFile = outPath;
    }
    if (stop == Stop::open)
        PCFilOpenErrMsg(stopFile.c_str());
    else if (stop == Stop::write)
        PCFilWriteErrMsg(stopFile.c_str());
    else if (stop == Stop::read)
        PCFilReadErrMsg(stopFile.c_str());
    bool ok = stop == Stop::none;
    bool anySuspect = false;
    if (ok) {
        if (invalidFiles > 0)
            tell(FormatString(msg("TEXT_PCMHISTS_INVALID"), static_cast<unsigned long>(invalidFiles)),
                 QEM_ICON_INFORMATION, QEM_BUTTONS_OK);
        // Only components 1..N are marked, at 0-based positions i - 1, and only if short or
        // invalid. Long files still affect the clean flag but are not marked.
        std::vector<uint32_t> positions;
        for (uint32_t i = 0; i <= N; ++i) {
            anySuspect = anySuspect || suspect[i];
            if (i > 0 && (actual[i] < required[i] || invalid[i]))
                positions.push_back(i - 1);
        }
        ok = markSuspects(output.file, N, positions);
    }
    // The file is renamed into place only if every step succeeded; otherwise the temporary file is
    // removed.
    if (ok)
        ok = output.commit();
    else
        output.drop();
    if (ok)
        SaveLastDataFileDir(&SharedGlobal, outPath.c_str());
    // A log is written only after a successful commit, and only for abnormal runs, short files or
    // invalid files; long files alone never cause one. firstFile 1 keeps the root out of the
    // listing.
    if (ok && (abnormal > 0 || shortFiles > 0 || invalidFiles > 0))
        WriteWUDGenerationLog(outPath.c_str(), 1, N, shortFiles, longFiles, invalidFiles, abnormal, required, actual,
                           invalid);
    // written is the commit result. clean also needs no suspect file, no abnormal run, and no
    // corrupt link or size mismatch.
    return EndWUCConsolidate(folder.c_str(), N, outPath.c_str(), ok ? 1 : 0,
                             !anySuspect && abnormal == 0 && !damaged ? 1 : 0);
}
