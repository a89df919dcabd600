// The command-line batch mode: a file of "Command=value" lines that open, save and
// initialise a setup, set the link preferences and zero-adjust channels, and a result
// log beside it.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "format.h"
#include "kivmstack.h"
#include "msgtable.h"
#include "qem_calldll.h"
#include "qemapp.h"
#include "qemids.h"
#include "qemlookup.h"

namespace {

// Records the first failing line, which ends the run and goes into the log.
struct Failure {
    std::string command;
    // Only ParseZeroAdjustArgs fills this field; it becomes a third line in the log.
    std::string detail; // the zero-adjust arguments' error
};

// What a failed line prints after "failed: ": the operation that failed, or why the line
// could not run it, so that a script's caller learns it where no message says it.
using Why = std::string;

// Rewrites the log from scratch. On success it holds "OK" with no newline; on failure it holds
// "Fail", the command name and any detail, one per line. An empty or null path, or a file that
// cannot be opened, means no log is written and no error is raised.
void writeLog(const char *logPath, bool good, const Failure &failure) {
    if (logPath == nullptr || logPath[0] == '\0')
        return;
    FILE *log = fopen(logPath, "w");
    if (log == nullptr)
        return;
    if (good) {
        fputs("OK", log);
    } else {
        fprintf(log, "Fail\n%s\n", failure.command.c_str());
        if (!failure.detail.empty())
            fprintf(log, "%s\n", failure.detail.c_str());
    }
    fclose(log);
}

constexpr const char *kNoSetup = "no setup file is open";

// An empty setup path means no setup is open.
bool currentSetup() { return SharedGlobal.Paths[QEM_PATH_SETUP][0] != '\0'; }

// Always returns false, so `call() != 0 || failWith(...)` sets the reason only when the call
// failed and still yields the call's result.
bool failWith(Why &why, const std::string &text) {
    why = text;
    return false;
}

bool openSetup(QemMainWin &doc, const char *file, Why &why) {
    int32_t hardLoaded = 0;
    return doc.ExecFileOpen(file, nullptr, hardLoaded, 0) != 0 || failWith(why, "ExecFileOpen");
}

bool commPrefs(QemBatchHost &host, const char *value, Why &why) {
    char address[256] = {};
    float timeout = 0;
    unsigned long size = 0;
    // The address is bounded by the preference it goes into.
    if (sscanf(value, "%255s %g %lu", address, &timeout, &size) != 3)
        return failWith(why, "expected an address, a connect time-out and a socket buffer size");
    TSharedGlobal &g = SharedGlobal;
    if (g.CommPrefs == nullptr)
        return failWith(why, "no link preferences");
    memcpy(g.CommPrefs->NetworkAddr, address, sizeof address);
    g.CommPrefs->ConnectTimeout = timeout;
    g.CommPrefs->SockBufsize = static_cast<uint32_t>(size);
    // The preference change runs between InitKIVWait and ExitKIVWait. On failure, the main window
    // gets kCmdCommState with 0 and then, 100 ms later, with -1.
    InitKIVWait();
    const bool ok = SetKIVCommPrefs(&g, g.Paths[QEM_PATH_USERINI]) != 0;
    if (!ok && host.mainWnd != nullptr) {
        SendMessage(host.mainWnd, WM_COMMAND, kCmdCommState, 0);
        TickWait(100);
        SendMessage(host.mainWnd, WM_COMMAND, kCmdCommState, -1);
    }
    ExitKIVWait();
    if (!ok) {
        // The trial opened without messages; the link keeps why it did not open.
        KIVOpenFailure open{};
        GetKIVOpenFailure(&open);
        why = "SetKIVCommPrefs";
        if (open.Result != 0)
            why += open.Address[0] != '\0' ? FormatString(" could not open %s: %s", open.Address, open.Reason)
                                            : FormatString(": %s", open.Reason);
    }
    return ok;
}

bool zeroAdjust(const char *value, Failure &failure, Why &why) {
    float zero = 0;
    _ptrList *channels = nullptr;
    std::string node;
    long nodeIndex = -1;
    // A parse error is kept both in failure.detail, for the log, and in `why`, for standard
    // output.
    if (!ParseZeroAdjustArgs(value, &zero, &channels, &node, &nodeIndex, &failure.detail))
        return failWith(why, failure.detail);
    TSharedGlobal &g = SharedGlobal;
    // The entry point is looked up in the first channel module's library when one is registered,
    // and otherwise through a null handle.
    FARPROC proc = g.NumChanMods > 0 && g.ChanMods != nullptr ? GetProcAddressW(g.ChanMods[0].lib, "CHANBatchZeroAdjust")
                                                            : GetProcAddressW(nullptr, "CHANBatchZeroAdjust");
    if (proc == nullptr) {
        PtrListDest(&channels);
        CallDLLError("CHANBatchZeroAdjust");
    }
    const auto adjust = reinterpret_cast<QemBatchZeroAdjustProc>(proc);
    // The parser has already checked that nodeIndex is a valid node index.
    const int ok = adjust(zero, channels, g.NodeItems[nodeIndex], nodeIndex, &g);
    PtrListDest(&channels);
    return ok != 0 || failWith(why, "CHANBatchZeroAdjust");
}

} // namespace

// For example, "/x/run.bat" gives "/x/run.log", while "/x/run.txt" or "/x/run.BAT" gives an empty
// string, and then no log is written.
std::string QemBatchLogPath(const std::string &batchPath) {
    // Only the name's own extension: a ".bat" earlier in the path is some folder's.
    static const std::string ext = ".bat";
    if (batchPath.size() < ext.size() || batchPath.compare(batchPath.size() - ext.size(), ext.size(), ext) != 0)
        return "";
    return batchPath.substr(0, batchPath.size() - ext.size()) + ".log";
}

// Runs lines from `file` using the caller's buffer of kBatchLineSize bytes, stopping after the
// first failed command. It writes the log, reports the exit choice through exitFlag when that is
// non-null, and returns 1 only if every run command succeeded.
int QemExecBatchCommands(QemBatchHost &host, FILE *file, char *line, const char *logPath, int *exitFlag) {
    int exit = 0;
    bool onOK = false;
    bool good = true;
    Failure failure;
    QemMainWin &doc = *host.doc;
    while (good && fgets(line, static_cast<int>(kBatchLineSize), file) != nullptr) {
        size_t n = strlen(line);
        // A full buffer with no newline is only an error if more input follows. If the next read
        // hits EOF, this was just a last line without a newline.
        if (n == kBatchLineSize - 1 && line[n - 1] != '\n') {
            const int next = fgetc(file);
            if (next != EOF) {
                // A line the buffer cannot hold would run as pieces that nobody wrote.
                good = false;
                failure.command = "Line longer than 65535 bytes";
                break;
            }
        }
        // Trailing newlines, carriage returns, tabs and spaces are removed, so Windows line
        // endings and stray padding do not become part of the value.
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == '\t' || line[n - 1] == ' '))
            line[--n] = '\0';
        // Blank lines, lines starting with "//", lines with no '=', and unknown commands (below)
        // are all skipped without any output or failure.
        if (n == 0 || strncmp(line, "//", 2) == 0)
            continue;
        char *eq = strchr(line, '=');
        if (eq == nullptr)
            continue;
        *eq = '\0';
        const char *command = line;
        const char *value = eq + 1;
        bool ok = true;
        Why why;
        // Values other than Always, Never and OnOK are ignored. Once OnOK is seen, it overrides
        // every other setting, because it is applied after the loop.
        if (strcmp(command, "Set_ExitQEM") == 0) {
            if (strcmp(value, "Always") == 0)
                exit = 1;
            else if (strcmp(value, "Never") == 0)
                exit = 0;
            else if (strcmp(value, "OnOK") == 0)
                onOK = true;
        } else if (strcmp(command, "OpenSetup") == 0) {
            ok = openSetup(doc, value, why);
        } else if (strcmp(command, "SaveSetup") == 0) {
            // "*" saves to the open setup. Any other value becomes the setup path first and is
            // then saved with FileSaveAs.
            if (strcmp(value, "*") == 0) {
                ok = (currentSetup() || failWith(why, kNoSetup)) && (doc.FileSave() != 0 || failWith(why, "FileSave"));
            } else if (strlen(value) < QEM_PATH_LEN) {
                snprintf(SharedGlobal.Paths[QEM_PATH_SETUP], QEM_PATH_LEN, "%s", value);
                ok = doc.FileSaveAs() != 0 || failWith(why, "FileSaveAs");
            } else {
                ok = failWith(why, "the setup file name is too long");
            }
        } else if (strcmp(command, "CommPrefs") == 0) {
            ok = commPrefs(host, value, why);
        } else if (strcmp(command, "InitTest") == 0) {
            if (strcmp(value, "*") == 0)
                ok = currentSetup() || failWith(why, kNoSetup);
            else
                ok = openSetup(doc, value, why);
            // DoInit runs only if a setup was already open or the open just succeeded.
            ok = ok && (doc.DoInit() != 0 || failWith(why, "DoInit"));
        } else if (strcmp(command, "ZeroAdjust") == 0) {
            ok = zeroAdjust(value, failure, why);
        } else {
            continue;
        }
        if (ok)
            printf("batch: %s=%s: done\n", command, value);
        else
            printf("batch: %s=%s: failed: %s\n", command, value, why.c_str());
        // Each command's result is flushed right away, so a caller reading a pipe sees progress
        // line by line.
        fflush(stdout);
        if (!ok) {
            good = false;
            failure.command = command;
        }
    }
    writeLog(logPath, good, failure);
    // With OnOK, the exit flag follows the outcome: 1 after success, 0 after a failure.
    if (onOK)
        exit = good ? 1 : 0;
    if (exitFlag != nullptr)
        *exitFlag = exit;
    return good ? 1 : 0;
}

// The value reads "<zero> <count> <id>...", for example "0.5 2 CH01 CH02". Tokens are split on
// spaces only, and tokens beyond the count are ignored. Each listed channel must exist, be
// calibrated (CalDate not empty and not "n/a") and be on the same node as the first one.
int ParseZeroAdjustArgs(const char *value, float *zeroValue, _ptrList **channels, std::string *nodeName,
                        long *nodeIndex, std::string *error) {
    TSharedGlobal &g = SharedGlobal;
    *channels = nullptr;
    std::vector<std::string> tokens;
    for (const char *p = value != nullptr ? value : ""; *p != '\0';) {
        while (*p == ' ')
            ++p;
        const char *start = p;
        while (*p != '\0' && *p != ' ')
            ++p;
        if (p > start)
            tokens.emplace_back(start, p);
    }
    // Every failure destroys the channel list built so far and leaves the message in *error.
    auto fail = [&](const std::string &text) {
        PtrListDest(channels);
        *error = text;
        return 0;
    };
    if (tokens.empty() || sscanf(tokens[0].c_str(), "%g", zeroValue) != 1)
        return fail("Bad <ZeroAdjustValue> value!");
    long count = 0;
    if (tokens.size() < 2 || sscanf(tokens[1].c_str(), "%ld", &count) != 1 || count <= 0)
        return fail("Bad <NumChs> value!");
    std::string node;
    size_t read = 2;
    // The value read - 2 is the number of channel IDs consumed so far.
    for (; read < tokens.size() && static_cast<long>(read - 2) < count; ++read) {
        const std::string &id = tokens[read];
        const int idx = GetChanIDIdx(id.c_str(), &g);
        if (idx < 0 || g.ChanItems == nullptr || g.ChanItems[idx] == nullptr)
            return fail(FormatString("Can't find channel <%s>!", id.c_str()));
        _genchan *chan = g.ChanItems[idx];
        if (read == 2)
            node = chan->NodeName;
        else if (node != chan->NodeName)
            return fail("Channels not all on same Network Node");
        if (chan->CalDate[0] == '\0' || strcmp(chan->CalDate, "n/a") == 0)
            return fail(FormatString("Channel <%s> not calibrated!", id.c_str()));
        if (PtrListAdd(channels, chan) < 0)
            return fail("Out of memory");
    }
    // The message reports `read`, which counts the two leading tokens: "0.5 3 CH01" fails with
    // "<3>".
    if (static_cast<long>(read - 2) < count)
        return fail(FormatString("Not enough parameters <%ld> found on command line!", static_cast<long>(read)));
    // The loop consumed at least one ID, because count is at least 1, so `node` is set by this
    // point.
    const int at = GetNetNodeIDIdx(node.c_str(), &g);
    if (at < 0 || g.NodeItems == nullptr)
        return fail("Could not find Network Node!");
    *nodeName = node;
    *nodeIndex = at;
    return 1;
}
