// The single device commands: the settings in the device's non-volatile memory, its
// clock, its log, and reset, format and file deletion of its RAM disk. Each runs on the
// node the caller opened and opens the control sub-link itself.
#include <sys/stat.h>
#include <time.h>

#include <functional>

#include "devctl.h"
#include "kivboards.h"
#include "qemdates.h"
#include "qemids.h"
#include "qemlookup.h"
#include "qempcfile.h"
#include "shim.h"

using namespace qemmain;

namespace {

// Shows an information box with one OK button, under the standard caption unless another caption
// is named.
void inform(const char *key, const char *caption = "TEXT_CAP_QEM") {
    tell(msg(key), QEM_ICON_INFORMATION, QEM_BUTTONS_OK, caption);
}

// The three message keys of one device setting: the refusal shown while a test is initialised, the
// status shown while the new value is written, and the status shown after success.
struct SettingKeys {
    const char *refusal;
    const char *request;
    const char *success;
};
constexpr SettingKeys kRate{"TEXT_NOSETKIVRATE_INIT", "TEXT_SETKIVRATEREQUEST", "TEXT_SETKIVRATESUCCESS"};
constexpr SettingKeys kResetOpts{"TEXT_NOSETRESETOPTS_INIT", "TEXT_SETRESETOPTSREQUEST", "TEXT_SETRESETOPTSSUCCESS"};
constexpr SettingKeys kInvert{"TEXT_NOSETAOMINVERT_INIT", "TEXT_SETAOMINVERTREQUEST", "TEXT_SETAOMINVERTSUCCESS"};
constexpr SettingKeys kDigital{"TEXT_NOSETKIVDIGIO_INIT", "TEXT_SETKIVDIGIOREQUEST", "TEXT_SETKIVDIGIOSUCCESS"};

// The run state refusals every setting shares: a reset lock, then an initialised test.
bool settingAllowed(const SettingKeys &keys) {
    // A failed run state query refuses without a message of its own here.
    TGenKIVRunState state{};
    if (!PQemMain->GetRunState(&state))
        return false;
    if (state.ResetLock) {
        tellResetLock();
        return false;
    }
    if (state.TestInitialized) {
        inform(keys.refusal);
        return false;
    }
    return true;
}

// The frame of a setting: wait cursor, refusals, the control sub-link around body (which
// reads and, for a setter, writes), and the final status of a setter. body sets *wrote
// when it changed the device.
int32_t setting(const SettingKeys &keys, bool digital, bool setter, bool resetsDevice,
                const std::function<bool(MiStCommObject *, bool *)> &body) {
    WaitCursor cursor(true);
    bool ok = settingAllowed(keys);
    if (digital) {
        // The board kind is asked whatever the run state said.
        int32_t kind = 1;
        // An unknown kind refuses. Kind 3 refuses with its own message, and any other kind that is
        // found is let through.
        const bool known = QueryProcessorBoardKind(&kind) != 0;
        if (ok && !known)
            ok = false;
        if (ok && kind == 3) {
            inform("TEXT_NOSETKIVDIGIO_VLITE");
            ok = false;
        }
    }
    bool wrote = false;
    // body runs only while the control sub-link is open, and the link is closed whatever body
    // returns.
    if (ok) {
        if (!PQemMain->OpenControlPanel()) {
            ok = false;
        } else {
            ok = body(SharedGlobal.CommLink, &wrote);
            closeControlPanel(PQemMain);
        }
    }
    // The reset flag is cleared only when a value was written, everything succeeded, and the
    // setting resets the device. Of the settings here, only the rate passes true.
    if (ok && wrote && resetsDevice)
        PQemMain->ClearResetFlag();
    cursor.off();
    // Getters leave the status line alone; a setter ends by showing success or TEXT_NONE.
    if (setter)
        PQemMain->SetStatusMsg(2, msg(ok ? keys.success : "TEXT_NONE"));
    return ok ? 1 : 0;
}

// Writes the new value unless the device holds it already.
bool change(const SettingKeys &keys, bool same, const std::function<bool()> &write, bool *wrote) {
    // *wrote is set before the write, so a failed write still counts as written. The caller clears
    // the reset flag only when ok, though.
    if (same)
        return true;
    PQemMain->SetStatusMsg(2, msg(keys.request));
    *wrote = true;
    return write();
}

} // namespace

// Looks for the processor board among the device's boards and sets *kind. It is 1 by default, 3
// for a serial starting "VL", and 2 when the serial gives a board model above 9. The first MS_MPB
// board ends the search. A failed list or board query makes the result 0, keeping whatever kind
// was set. A nonzero close status goes to SortOutCommError without changing the result.
int32_t qemmain::QueryProcessorBoardKind(int32_t *kind) {
    if (kind == nullptr)
        return 0;
    *kind = 1;
    // When the link cannot be opened, the kind stays 1 and the result is 0.
    if (!ControlLinkOpen(&SharedGlobal, 1))
        return 0;
    _tstrList *ids = nullptr;
    uint8_t *kinds = nullptr;
    // ids and kinds run in parallel: kinds[index] belongs to the index-th id.
    int32_t ok = QueryKIVHardList(SharedGlobal.CommLink, &ids, &kinds) ? 1 : 0;
    int index = 0;
    for (_tstrList *id = ids; ok && id != nullptr; id = id->next, ++index) {
        // The device answers a board query only for the boards it lists with kind 0; the
        // smart-module boards are never the processor board.
        if (kinds != nullptr && kinds[index] != 0)
            continue;
        // Each board is a zeroed record with TypeIdx -1, filled by QueryHardBoard and freed before
        // the next board.
        auto *board = static_cast<_genhard *>(calloc(1, sizeof(_genhard)));
        if (board == nullptr) {
            ok = 0;
            break;
        }
        board->TypeIdx = -1;
        board->Shared = &SharedGlobal;
        snprintf(board->BoardID, sizeof board->BoardID, "%s", id->text);
        bool found = false;
        if (!QueryHardBoard(SharedGlobal.CommLink, board, 0, nullptr, nullptr)) {
            ok = 0;
        } else if (board->Prefix != nullptr && strcmp(board->Prefix, "MS_MPB") == 0) {
            found = true;
            if (strncmp(board->SerialNum, "VL", 2) == 0)
                *kind = 3;
            else if (GetBoardModelFromSN(board->SerialNum) > 9)
                *kind = 2;
        }
        DestKIVHardModList(&board);
        if (found)
            break;
    }
    TStrListDest(&ids);
    free(kinds);
    const uint32_t status = ControlLinkClose(&SharedGlobal);
    if (status != 0)
        SortOutCommError(&SharedGlobal, status);
    return ok;
}

// The current rate is read first and ChooseKIVRate may change the wanted value. An exact match
// with the current rate writes nothing. This is the only setting that clears the reset flag after
// a write.
int32_t QemMain::DoSetKIVRate(float rate) {
    return setting(kRate, false, true, true, [&](MiStCommObject *c, bool *wrote) {
        float now = 0;
        if (!GetKIVRate(c, &now))
            return false;
        float want = rate;
        if (!ChooseKIVRate(now, &want))
            return false;
        return change(kRate, now == want, [&] { return SetKIVRate(c, want) != 0; }, wrote);
    });
}

// A null pointer fails at once without touching the device. Getters go through the same refusals
// and link as setters, but show no status.
int32_t QemMain::DoGetKIVRate(float *rate) {
    if (rate == nullptr)
        return 0;
    return setting(kRate, false, false, false, [&](MiStCommObject *c, bool *) { return GetKIVRate(c, rate) != 0; });
}

int32_t QemMain::DoSetResetOpts(int32_t watchdogOff, int32_t noNewRun) {
    return setting(kResetOpts, false, true, false, [&](MiStCommObject *c, bool *wrote) {
        uint32_t a = 0, b = 0;
        if (!GetKIVResetOpts(c, &a, &b))
            return false;
        int32_t wantA = watchdogOff, wantB = noNewRun;
        if (!ChooseResetOpts(static_cast<int32_t>(a), static_cast<int32_t>(b), &wantA, &wantB))
            return false;
        // Both options are compared as unsigned after the choice, and they are written together in
        // one call when either differs.
        const bool same = a == static_cast<uint32_t>(wantA) && b == static_cast<uint32_t>(wantB);
        return change(
            kResetOpts, same,
            [&] { return SetKIVResetOpts(c, static_cast<uint32_t>(wantA), static_cast<uint32_t>(wantB)) != 0; },
            wrote);
    });
}

int32_t QemMain::DoGetResetOpts(int32_t *watchdogOff, int32_t *noNewRun) {
    // Both pointers must be given. Each is filled only after a successful read.
    if (watchdogOff == nullptr || noNewRun == nullptr)
        return 0;
    return setting(kResetOpts, false, false, false, [&](MiStCommObject *c, bool *) {
        uint32_t a = 0, b = 0;
        if (!GetKIVResetOpts(c, &a, &b))
            return false;
        *watchdogOff = static_cast<int32_t>(a);
        *noNewRun = static_cast<int32_t>(b);
        return true;
    });
}

int32_t QemMain::DoSetKIVAOMInvert(int32_t invert) {
    return setting(kInvert, false, true, false, [&](MiStCommObject *c, bool *wrote) {
        uint32_t now = 0;
        if (!GetKIVAOMInvert(c, &now))
            return false;
        int32_t want = invert;
        if (!ChooseKIVAOMInvert(static_cast<int32_t>(now), &want))
            return false;
        // The inversion is written only when the chosen value differs from the device's.
        return change(
            kInvert, now == static_cast<uint32_t>(want),
            [&] { return SetKIVAOMInvert(c, static_cast<uint32_t>(want)) != 0; }, wrote);
    });
}

int32_t QemMain::DoGetKIVAOMInvert(int32_t *invert) {
    if (invert == nullptr)
        return 0;
    return setting(kInvert, false, false, false, [&](MiStCommObject *c, bool *) {
        uint32_t now = 0;
        if (!GetKIVAOMInvert(c, &now))
            return false;
        *invert = static_cast<int32_t>(now);
        return true;
    });
}

int32_t QemMain::DoSetKIVDigitalIO(uint16_t word) {
    // This setting also checks the board kind. setting refuses it on a kind 3 processor board, or
    // when the kind cannot be found.
    return setting(kDigital, true, true, false, [&](MiStCommObject *c, bool *wrote) {
        uint16_t now = 0;
        if (!GetMpbDigitalIO(c, &now))
            return false;
        uint16_t want = word;
        if (!ChooseKIVDigitalIO(now, &want))
            return false;
        return change(kDigital, now == want, [&] { return SetMpbDigitalIO(c, want) != 0; }, wrote);
    });
}

int32_t QemMain::DoGetKIVDigitalIO(uint16_t *word) {
    if (word == nullptr)
        return 0;
    return setting(kDigital, true, false, false,
                   [&](MiStCommObject *c, bool *) { return GetMpbDigitalIO(c, word) != 0; });
}

// The default choices accept the asked values unchanged and never cancel. A 0 from a choice would
// end the setting as a failure before any write.
int32_t QemMain::ChooseKIVRate(float, float *) { return 1; }
int32_t QemMain::ChooseResetOpts(int32_t, int32_t, int32_t *, int32_t *) { return 1; }
int32_t QemMain::ChooseKIVAOMInvert(int32_t, int32_t *) { return 1; }
int32_t QemMain::ChooseKIVDigitalIO(uint16_t, uint16_t *) { return 1; }

// ---- the clock ----

namespace {

// The computer's UTC clock through the replaceable wall clock.
bool hostClock(time_t *now) {
    *now = TAPI_Unix_Time(nullptr);
    // A result of -1 means the clock could not be read.
    return *now != static_cast<time_t>(-1);
}

// Formats n with the singular or plural pattern, or gives nothing for zero: unit(1, ...) gives "1
// hour " and unit(2, ...) gives "2 hours ".
std::string unit(long n, const char *one, const char *many) {
    if (n == 0)
        return "";
    return FormatString(n == 1 ? one : many, static_cast<int>(n));
}

} // namespace

// Describes the absolute difference in hours, minutes and seconds, reading the device time as UTC,
// and says "behind" when the computer's time is later. "and " goes before the last nonzero part
// when another part precedes it. For example, 3725 s gives "1 hour 2 minutes and 5 seconds behind"
// and 3660 s gives "1 hour and 1 minute behind". An invalid device clock gives "(Not set!)"
// instead.
std::string qemmain::clockComparison(time_t host, const struct tm *device, int invalid) {
    if (invalid)
        return "(Not set!)";
    const double d = difftime(host, mktime_utc(device));
    const long whole = static_cast<long>(d < 0 ? -d : d);
    const long h = whole / 3600, m = whole % 3600 / 60, s = whole % 60;
    const char *joinMinutes = (s == 0 && h != 0 && m != 0) ? "and " : "";
    const char *joinSeconds = (s != 0 && (h != 0 || m != 0)) ? "and " : "";
    const char *direction = d > 0 ? "behind" : (d < 0 ? "ahead of" : "the same as");
    return FormatString("The Vesk UTC time is %s%s%s%s%s%s the computer's UTC time\n\n(Please see 'Set KIV Clock' in "
                        "the Qem help for more information.)",
                        unit(h, "%d hour ", "%d hours ").c_str(), joinMinutes,
                        unit(m, "%d minute ", "%d minutes ").c_str(), joinSeconds,
                        unit(s, "%d second ", "%d seconds ").c_str(), direction);
}

// The refusals of a setting come first. The device time is shown against the computer's for
// confirmation while the link stays open. The host clock is read again after the answer, so the
// time sent does not lag by the time spent on the question. Only success sets the status line.
int32_t QemMain::DoSetClock() {
    WaitCursor cursor(true);
    bool ok = settingAllowed(SettingKeys{"TEXT_NOSETCLOCK_INIT", "", ""});
    if (ok && !OpenControlPanel())
        ok = false;
    else if (ok) {
        struct tm device {};
        int invalid = 0;
        time_t host = 0;
        ok = GetKIVTime(SharedGlobal.CommLink, &device, &invalid) != 0;
        if (ok && !hostClock(&host)) {
            inform("TEXT_NOHOSTCLOCK");
            ok = false;
        }
        if (ok) {
            const std::string text = FormatString(msg("TEXT_RESETCLOCK"),
                                                  clockComparison(host, &device, invalid).c_str());
            // Only a Yes answer goes on to write the time.
            ok = tell(text, QEM_ICON_QUESTION, QEM_BUTTONS_YESNO) == QEM_ANSWER_YES;
        }
        if (ok && !hostClock(&host)) {
            inform("TEXT_NOHOSTCLOCK");
            ok = false;
        }
        if (ok) {
            // The device takes the whole broken-down time (it uses the day of the year).
            struct tm utc {};
            // gmtime_r fills tm_yday along with the other fields.
            ok = gmtime_r(&host, &utc) != nullptr && SetKIVTime(SharedGlobal.CommLink, &utc) != 0;
        }
        closeControlPanel(this);
    }
    cursor.off();
    if (ok)
        SetStatusMsg(2, msg("TEXT_SETCLOCKSUCCESS"));
    return ok ? 1 : 0;
}

// ---- the device's log ----

namespace {

// The loaded setup's own file may not be overwritten by a log.
bool isLoadedSetup(const char *name) {
    // Compares device and inode numbers, so another spelling of, or link to, the same file is
    // caught. When no setup is loaded, or the named file does not exist yet, the name is never
    // taken for the setup.
    const char *setup = SharedGlobal.Paths[QEM_PATH_SETUP];
    if (setup[0] == '\0')
        return false;
    struct stat a {}, b {};
    const std::string first = d2u_path(name);
    if (stat(first.c_str(), &a) != 0)
        return false;
    return stat(d2u_path(setup), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

int32_t QemMain::DoDiagnostic(const char *name) {
    char chosen[QEM_PATH_LEN] = {};
    // With no name, the user is asked for one, and a cancelled dialog ends the command. A name
    // that is given must pass ValidQEMFileName.
    if (name == nullptr) {
        // The windowed program asks for the log file under the log's own name and type; a
        // name it chose is a log, not a setup, so the setup's extension is not asked of it.
        if (!AsksForLocalFile() ||
            !ChooseSaveFile(QEM_PATH_SETUPDIR, "Save [Kiv Log File] As", "Kiv log file (*.log)\0*.log\0\0", "log",
                            chosen))
            return 0;
        name = chosen;
    } else if (!ValidQEMFileName(name)) {
        return 0;
    }
    if (isLoadedSetup(name)) {
        notify(FormatString(msg("TEXT_DIAGNOSTIC_SETUPFILE"), name), QEM_ICON_ERROR, QEM_BUTTONS_OK);
        return 0;
    }
    WaitCursor cursor(true);
    TGenKIVRunState state{};
    bool ok = GetRunState(&state) != 0;
    // A reset lock only warns here; the log is still read.
    if (ok && state.ResetLock)
        inform("TEXT_LINX_RESETLOCK", "TEXT_CAP_QEMWARN");
    if (ok && !OpenControlPanel())
        ok = false;
    else if (ok) {
        SetStatusMsg(2, msg("TEXT_DIAGNOSTICREQUEST"));
        // The log replaces the file only when it is whole.
        TPCFileReplace replace{};
        FILE *f = BeginPCFileReplace(name, &replace);
        if (f == nullptr) {
            // The open error is shown only when PCFileWriteAccess passes the file.
            if (PCFileWriteAccess(name, 1))
                PCFilOpenErrMsg(name);
            ok = false;
        } else {
            const bool copied = CopyKIVLog2PCFile(&SharedGlobal, f) != 0;
            const bool written = EndPCFileReplace(f, &replace, copied ? 1 : 0) != 0;
            if (copied && !written) {
                char drive = 0;
                // freeBytes starts at 1, so a failed space query is reported as a write error and
                // not as a full disk.
                DWORD freeBytes = 1;
                if (GetAvailPCBytes(name, &drive, &freeBytes, 0) && freeBytes == 0)
                    PCFilDiskFullMsg(name, drive);
                else
                    PCFilWriteErrMsg(name);
            }
            ok = copied && written;
        }
        closeControlPanel(this);
    }
    cursor.off();
    if (ok) {
        SetStatusMsg(2, FormatString(msg("TEXT_DIAGNOSTICSUCCESS"), name).c_str());
        // The finished log is displayed after the status line names it.
        DisplayTextFile(name, 1);
    } else {
        SetStatusMsg(2, msg("TEXT_NONE"));
    }
    return ok ? 1 : 0;
}

// ---- reset, format and file deletion ----

namespace {

// refuseResetLock also gates the refusal during an initialised test. resets clears the device's
// reset flag after success.
struct Maintenance {
    bool refuseResetLock; // else only warned
    const char *confirm;
    const char *request;
    const char *success;
    int (*operation)(MiStCommObject *);
    bool resets;
};

// Checks the run state, asks the user to confirm, then runs the operation while the control
// sub-link is open. The status line always ends with success or TEXT_NONE, unlike setters that are
// refused before writing.
int32_t maintenance(const Maintenance &m) {
    WaitCursor cursor(true);
    TGenKIVRunState state{};
    bool ok = PQemMain->GetRunState(&state) != 0;
    if (ok && state.ResetLock) {
        if (m.refuseResetLock) {
            tellResetLock();
            ok = false;
        } else {
            inform("TEXT_LINX_RESETLOCK", "TEXT_CAP_QEMWARN");
        }
    }
    if (ok && m.refuseResetLock && state.TestInitialized) {
        inform("TEXT_NO_CLEARRDSK_INIT");
        ok = false;
    }
    if (ok)
        ok = tell(msg(m.confirm), QEM_ICON_INFORMATION, QEM_BUTTONS_YESNO) == QEM_ANSWER_YES;
    if (ok) {
        PQemMain->SetStatusMsg(2, msg(m.request));
        if (!PQemMain->OpenControlPanel()) {
            ok = false;
        } else {
            // The command's wait cursor is still on: the cursor does not nest.
            ok = m.operation(SharedGlobal.CommLink) != 0;
            closeControlPanel(PQemMain);
        }
        if (ok && m.resets)
            PQemMain->ClearResetFlag();
    }
    cursor.off();
    PQemMain->SetStatusMsg(2, msg(ok ? m.success : "TEXT_NONE"));
    return ok ? 1 : 0;
}

} // namespace

// Reset and format only warn of a reset lock, and they clear the reset flag when done.
int32_t QemMain::DoReset() {
    return maintenance({false, "TEXT_VERIFYRESET", "TEXT_RESETREQUEST", "TEXT_RESETSUCCESS", ResetKIV, true});
}

int32_t QemMain::DoFormat() {
    return maintenance(
        {false, "TEXT_VERIFYFORMAT", "TEXT_FORMATREQUEST", "TEXT_FORMATSUCCESS", FormatKIVRAMDisk, true});
}

// Clearing the RAM disk files is refused under a reset lock or an initialised test, and it leaves
// the reset flag as it is.
int32_t QemMain::DoClearKIVRdsk() {
    return maintenance({true, "TEXT_VERIFYCLEAR_RDSK", "TEXT_CLEAR_RDSKREQUEST", "TEXT_CLEAR_RDSKSUCCESS",
                        ClearKIVFiles, false});
}

// ---- the channels resident on the device ----

ResidentChannels::~ResidentChannels() {
    // Frees the pointer list, then, when a channel chain was loaded, hands it to the channel
    // library's ChanDeleteListInit.
    PtrListDest(&list_);
    if (head_ != nullptr) {
        using Delete = void (*)(TSharedGlobal *, _genchan **);
        auto del = reinterpret_cast<Delete>(chanLibEntry("ChanDeleteListInit"));
        if (del == nullptr)
            CallDLLError("ChanDeleteListInit");
        del(&SharedGlobal, &head_);
    }
}

// Loads the resident channels through the library's LoadInitChanList into head_ and list_. The
// open node's name is passed when openNodeOnly is set; otherwise nullptr is passed.
bool ResidentChannels::load(bool openNodeOnly) {
    using Load = int (*)(TSharedGlobal *, _genchan **, _ptrList **, const char *);
    auto fn = reinterpret_cast<Load>(chanLibEntry("LoadInitChanList"));
    if (fn == nullptr)
        CallDLLError("LoadInitChanList");
    return fn(&SharedGlobal, &head_, &list_, openNodeOnly ? openNodeName() : nullptr) != 0;
}
