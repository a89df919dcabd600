// The device's status block, its error flags and the run control blocks.
#include <string.h>

#include "format.h"
#include "link_internal.h"

using namespace kivlink;

namespace {

// E marks a flag that anyOf counts as an error, S one it counts as a status; InformKIVErrStat
// picks the error message, the status message or both by these classes.
enum Class { E, S };
// One row per flag: bit is its position in the device's 32-bit error word, and key is the text
// entry that FormKIVErrStatMsg appends when the flag is set.
struct FlagRow {
    int bit;
    Class cls;
    const char *key;
};
// Index order of TSpeKIVErrStatus.
constexpr FlagRow kFlags[KIVERR_COUNT] = {
    {0, E, "TEXT_ERRSTATINTERNAL"},     {1, E, "TEXT_ERRSTATTIMEOUT"},     {2, E, "TEXT_ERRSTATINVALIDCONN"},
    {3, E, "TEXT_ERRSTATMEMORY"},       {4, E, "TEXT_ERRSTATBADREQUEST"},  {5, S, "TEXT_ERRSTATCAL"},
    {7, S, "TEXT_ERRSTATRDSKF"},        {8, S, "TEXT_ERRSTATMATH"},        {9, S, "TEXT_ERRSTATPARITYSTAT"},
    {10, S, "TEXT_ERRSTATWARMBOOT"},    {11, S, "TEXT_ERRSTATRAINFLOW"},   {12, S, "TEXT_ERRSTATBADNVRAM"},
    {13, S, "TEXT_ERRSTATRDSKC"},       {14, E, "TEXT_ERRSTATMISSINT"},    {15, E, "TEXT_ERRSTATPARITYERR"},
    {16, S, "TEXT_ERRSTATPCMDSKF"},     {17, S, "TEXT_ERRSTATPCMACCESS"},  {18, S, "TEXT_ERRSTATPCMDATALOSS"},
    {21, S, "TEXT_ERRSTATPCMDISKERR"},  {22, S, "TEXT_ERRSTATCHARERR"},    {23, S, "TEXT_ERRSTATBOOTERR"},
    {24, E, "TEXT_ERRSTATRINGBUFIF"},   {25, E, "TEXT_ERRSTATCARDEXCEPT"}, {19, E, "TEXT_ERRSTATDEVICEOFLOW"},
    {20, E, "TEXT_ERRSTATQUEUEOFLOW"},  {26, E, "TEXT_ERRSTATRINGINVALID"}, {27, S, "TEXT_ERRSTATPCMWUDBAD"},
    {28, S, "TEXT_ERRSTATSMARTMODERR"},
};

// The order in which the messages list the flags.
constexpr int kErrorOrder[] = {KIVERR_Internal,         KIVERR_TimeOut,       KIVERR_InvalidConnector,
                               KIVERR_Memory,           KIVERR_BadRequest,    KIVERR_ParityError,
                               KIVERR_MissedInterrupt,  KIVERR_RingBufInterface, KIVERR_CardException,
                               KIVERR_DeviceOverFlow,   KIVERR_QueueOverFlow, KIVERR_RingBufInvalid};
// Holds every S flag, the warm boot among them. A set warm boot is therefore listed whenever the
// status message shows, even though anyOf can leave it out of the choice to show that message.
constexpr int kStatusOrder[] = {KIVERR_RAMDiskFull,    KIVERR_RAMDiskCorrupt,  KIVERR_MathException, KIVERR_RainFlow,
                                KIVERR_BadNVRAM,       KIVERR_ParityStatus,    KIVERR_WarmBoot,      KIVERR_PCMDiskFull,
                                KIVERR_PCMDiskError,   KIVERR_PCMAccessError,  KIVERR_PCMDataLosses, KIVERR_ChrChkSumError,
                                KIVERR_BootError,      KIVERR_PCMWudCorrupt,   KIVERR_SmartModuleError,
                                KIVERR_Calibration};

// Row i takes bit kFlags[i].bit, so a slot's index and its bit can differ: for word 0x80 only slot
// 6, the row with bit 7, becomes 1. Bit 6 and bits 29 to 31 have no row and are dropped.
void decodeFlags(uint32_t word, TSpeKIVErrStatus *errStatus) {
    for (int i = 0; i < KIVERR_COUNT; ++i)
        errStatus->Flag[i] = (word >> kFlags[i].bit) & 1u ? 1 : 0;
}

// Fills the seven run-state fields from consecutive 32-bit words at offsets 0 to 24, so p must
// hold at least 28 bytes. The status block and the 'r' block both open with this layout.
void decodeRunState(const uint8_t *p, TGenKIVRunState *s) {
    uint32_t *words[7] = {&s->ResetLock,    &s->TestInitialized, &s->RunPreview, &s->RunStarted,
                          &s->PostRunTasks, &s->RunStateChange,  &s->PowerFail};
    for (int i = 0; i < 7; ++i)
        *words[i] = getU32(p + 4 * i);
}

// With withWarmBoot false the warm-boot slot is skipped, so a warm boot alone does not count as a
// status to report.
bool anyOf(const TSpeKIVErrStatus *e, Class cls, bool withWarmBoot) {
    for (int i = 0; i < KIVERR_COUNT; ++i)
        if (kFlags[i].cls == cls && (withWarmBoot || i != KIVERR_WarmBoot) && e->Flag[i]) return true;
    return false;
}

} // namespace

// Sends '?', reads one fixed-size block and copies fields from fixed offsets: run state at 0, run
// parameters at 28, PCM configuration at 484, seven words from 560 to 584. Null arguments or no
// link return 0 before anything is sent. A timeout fails with KIVLINK_TIMEOUT and a short block
// with KIVLINK_READ, the codes SortOutKIVRefusal reads as a link the device ended.
int ReadKIVStatus(MiStCommObject *comm, TSpeKIVTestStatus *status, TSpeKIVErrStatus *errStatus, int notifyUser) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr || status == nullptr || errStatus == nullptr) return 0;
    link->writeByte('?');
    if (!flush(link)) return 0;
    // 10000 ms is the least wait; ReadQueueReady raises it to the network's read timeout when that
    // is longer.
    if (!ReadQueueReady(link, 1, 10000, "ReadKIVStatus")) return fail(link, KIVLINK_TIMEOUT);
    uint8_t block[KIV_STATUS_SIZE];
    if (link->readBlock(block, sizeof block) != sizeof block) {
        if (notifyUser)
            notify(FormatString(text("TEXT_BADBLOCKREAD"), "TSpeKIVTestStatus"), "TEXT_CAP_QEMDEBUG", kErrorOk);
        return fail(link, KIVLINK_READ);
    }
    decodeRunState(block, &status->RunState);
    memcpy(status->RunParms, block + 28, KIV_RUNPARMS_SIZE);
    memcpy(status->PCMConfig, block + 484, KIV_PCMCONFIG_SIZE);
    status->RamDiskSize = getU32(block + 560);
    status->RamDiskFree = getU32(block + 564);
    status->ErrorFlags = getU32(block + 568);
    status->PCMCheckFailed = getU32(block + 572);
    status->PCMFileCount = getU32(block + 576);
    status->PCMDataSize = getU32(block + 580);
    status->PCMDataSetMounted = getU32(block + 584);
    // The raw word stays in status->ErrorFlags, while errStatus gets one 0 or 1 per flag.
    decodeFlags(status->ErrorFlags, errStatus);
    return 1;
}

// Reads the whole status block but hands back only the run state, when runState is not null, and
// the decoded flags. errStatus must not be null, because ReadKIVStatus refuses it.
int CheckKIVStatus(MiStCommObject *comm, TGenKIVRunState *runState, TSpeKIVErrStatus *errStatus, int notifyUser) {
    TSpeKIVTestStatus status;
    if (!ReadKIVStatus(comm, &status, errStatus, notifyUser)) return 0;
    if (runState != nullptr) *runState = status.RunState;
    return 1;
}

// Returns 1 after a good read even when no flag was set and nothing was shown.
int ReportKIVErrStat(MiStCommObject *comm) {
    TSpeKIVTestStatus status;
    TSpeKIVErrStatus errStatus;
    if (!ReadKIVStatus(comm, &status, &errStatus, 1)) return 0;
    InformKIVErrStat(&errStatus, 0, 0, 0);
    return 1;
}

// The caption gets "Deferred " in front when deferred. The body is the help text followed by the
// text of each set flag, in the message's order. Both are cut to KIV_ERRMSG_CAPTION and
// KIV_ERRMSG_TEXT bytes, and any null output is skipped.
void FormKIVErrStatMsg(char *caption, char *message, const TSpeKIVErrStatus *errStatus, int isStatus, int deferred,
                       int newHelp, int *overflow) {
    std::string cap = deferred ? "Deferred " : "";
    cap += isStatus ? "Vesk Status Message" : "Vesk Error Message";
    std::string body;
    int over = 0;
    if (isStatus) {
        body = text("TEXT_MISTSTATHELP");
        for (int i : kStatusOrder)
            if (errStatus->Flag[i]) body += text(kFlags[i].key);
    } else {
        body = text(newHelp ? "TEXT_MISTERRNEWHELP" : "TEXT_MISTERROLDHELP");
        for (int i : kErrorOrder)
            if (errStatus->Flag[i]) {
                body += text(kFlags[i].key);
                // Only the error message can set overflow, when the device or queue overflow flag
                // is listed; the status message leaves it 0.
                if (i == KIVERR_DeviceOverFlow || i == KIVERR_QueueOverFlow) over = 1;
            }
    }
    // Passing the text as a "%s" argument keeps any percent sign in it from being read as a
    // format.
    if (caption != nullptr) snprintf(caption, KIV_ERRMSG_CAPTION, "%s", cap.c_str());
    if (message != nullptr) snprintf(message, KIV_ERRMSG_TEXT, "%s", body.c_str());
    if (overflow != nullptr) *overflow = over;
}

namespace {
// Null until SetKIVErrStatDialogProc installs a procedure; while one is set, every message
// InformKIVErrStat shows goes to it instead of a notice.
KIVErrStatDialogProc g_errStatDialog = nullptr;

// One message of the flags: in the windowed program's dialog, else as a notice.
void showErrStat(const TSpeKIVErrStatus *errStatus, int isStatus, int deferred, int newHelp) {
    if (g_errStatDialog != nullptr) {
        g_errStatDialog(errStatus, isStatus, deferred, newHelp);
        return;
    }
    char caption[KIV_ERRMSG_CAPTION];
    char message[KIV_ERRMSG_TEXT];
    int overflow = 0;
    FormKIVErrStatMsg(caption, message, errStatus, isStatus, deferred, newHelp, &overflow);
    UserNotify(QEM_OWNER_DEFAULT, message, caption, kInformationOk);
}
} // namespace

void SetKIVErrStatDialogProc(KIVErrStatDialogProc proc) { g_errStatDialog = proc; }

// Shows the error message when any E flag is set. It then shows the status message when any S flag
// other than the warm boot is set, or when the warm boot is set with no error and always is 0. For
// example, with only the warm boot set: always 0 shows the status message and returns 1, always 1
// shows nothing and returns 0.
int InformKIVErrStat(const TSpeKIVErrStatus *errStatus, int always, int deferred, int newHelp) {
    if (errStatus == nullptr) return 0;
    const bool errors = anyOf(errStatus, E, true);
    const bool warmBoot = errStatus->Flag[KIVERR_WarmBoot] != 0;
    if (errors && !warmBoot) notify(text("TEXT_NORESETONERROR"), "TEXT_CAP_QEM", kInformationOk);
    const bool statusDue = anyOf(errStatus, S, false) || (!errors && !always && warmBoot);
    bool shown = false;
    if (errors) {
        showErrStat(errStatus, 0, deferred, newHelp);
        shown = true;
    }
    if (statusDue) {
        showErrStat(errStatus, 1, deferred, newHelp);
        shown = true;
    }
    return shown ? 1 : 0;
}

// Returns 1 when a failed request proves to be one the device refused: the device ended the link,
// and its status then shows the bad-request flag with no reset lock and no warm boot. Every other
// failure goes to SortOutCommError and returns 0; status 0 returns 0 with nothing told.
int SortOutKIVRefusal(TSharedGlobal *shared, uint32_t status, const char *request) {
    if (status == 0) return 0;
    // A link the device ended reads as a failed read, or as a wait for a reply that ended.
    const bool readFailed = status == KIVLINK_READ || status == KIVLINK_SHORTREAD || status == KIVLINK_TIMEOUT;
    MiStCommObject *comm = shared != nullptr ? shared->CommLink : nullptr;
    TSpeKIVTestStatus block{};
    TSpeKIVErrStatus flags{};
    bool read = false;
    // The link the refusal ended is gone; a new one asks the device how it is.
    if (readFailed && request != nullptr && comm != nullptr && comm->Network != nullptr && ControlLinkOpen(shared, 0)) {
        read = ReadKIVStatus(shared->CommLink, &block, &flags, 0) != 0;
        ControlLinkClose(shared);
    }
    if (read && block.RunState.ResetLock == 0 && flags.Flag[KIVERR_WarmBoot] == 0 &&
        flags.Flag[KIVERR_BadRequest] != 0) {
        // comm is not null here, because read is true only after its network was checked.
        const char *address = comm->Network->Address();
        notify(FormatString(text("TEXT_KIVREQUEST_REFUSED"),
                            address != nullptr && address[0] != '\0' ? FormatString(" <%s>", address).c_str() : "",
                            request),
               "TEXT_CAP_QEM", kWarningOk);
        // The refusal is told; what else the device raised is told as ever.
        flags.Flag[KIVERR_BadRequest] = 0;
        InformKIVErrStat(&flags, 0, 0, 0);
        return 1;
    }
    SortOutCommError(shared, status);
    // The status read took the device's flags: they are not lost.
    if (read) InformKIVErrStat(&flags, 0, 0, 0);
    return 0;
}

// Opens the control link, reads the run state and closes the link before telling any flags.
// Returns 1 when the device is not reset-locked. initialized is written before that check, so the
// caller gets it even when 0 comes back for a reset lock.
int CheckKIVInitialized(TSharedGlobal *shared, int *initialized, int notifyUser) {
    if (!ControlLinkOpen(shared, notifyUser)) return 0;
    MiStCommObject *comm = shared->CommLink;
    TGenKIVRunState state{};
    TSpeKIVErrStatus errStatus{};
    // The status block hands over the device's error flags, which it then clears; a
    // caller that shows nothing reads the run state alone and leaves them for the next.
    const int ok = notifyUser ? CheckKIVStatus(comm, &state, &errStatus, notifyUser) : GetKIVRunState(comm, &state);
    if (!ok) {
        const uint32_t status = ControlLinkClose(shared);
        if (notifyUser) IssueCommErrorMsg(status, comm->Network != nullptr ? comm->Network->Address() : "");
        return 0;
    }
    if (initialized != nullptr) *initialized = state.TestInitialized != 0 ? 1 : 0;
    ControlLinkClose(shared);
    if (notifyUser) InformKIVErrStat(&errStatus, 0, 0, 0);
    if (state.ResetLock == 0) return 1;
    if (notifyUser) notify(text("TEXT_LINX_RESETLOCK"), "TEXT_CAP_QEM", kInformationOk);
    return 0;
}

// reason tells why 0 came back: 1 when the test is already initialized, 2 when the rates differ, 0
// for a link failure. For example, a device rate of 1000 against a master rate of 500 gives the
// warning, reason 2 and a return of 0, with deviceRate still set to 1000.
int PrepKIVSetupTask(TSharedGlobal *shared, float *deviceRate, int prerunHint, int *reason, int notifyUser) {
    int dummyReason = 0;
    if (reason == nullptr) reason = &dummyReason;
    *reason = 0;
    int initialized = 0;
    if (!CheckKIVInitialized(shared, &initialized, notifyUser)) return 0;
    if (initialized) {
        if (notifyUser) {
            std::string message = text("TEXT_NO_SET_SC_INITIALIZED");
            if (prerunHint) message += text("TEXT_SEE_PRERUN_OPTIONS");
            notify(message, "TEXT_CAP_QEM", kInformationOk);
        }
        *reason = 1;
        return 0;
    }
    if (!ControlLinkOpen(shared, notifyUser)) return 0;
    float rate = 0.0f;
    int result = GetKIVRate(shared->CommLink, &rate);
    if (result) {
        if (deviceRate != nullptr) *deviceRate = rate;
        // Any difference counts, also an unordered one (a rate that is not a number).
        if (!(rate == shared->MasterSampleRate)) {
            if (notifyUser)
                notify(FormatString(text("TEXT_BAD_MASTER_RATE"), static_cast<double>(rate),
                                    static_cast<double>(shared->MasterSampleRate)),
                       "TEXT_CAP_QEM", kWarningOk);
            *reason = 2;
            result = 0;
        }
    }
    const uint32_t status = ControlLinkClose(shared);
    if (status != 0) SortOutCommError(shared, status);
    return result;
}

namespace {

// SetKIVBlock only sends; the acknowledgement byte is read here, so a refusal of the block fails
// the set.
int setWithAck(char letter, MiStCommObject *comm, const void *block, uint32_t size) {
    if (!SetKIVBlock(letter, comm, block, size)) return 0;
    return readAck(linkOf(comm)) ? 1 : 0;
}

} // namespace

// Get and set of one block share the letter; GetKIVBlock sends subcommand 1 and SetKIVBlock sends
// 2.
int GetKIVRunParms(MiStCommObject *comm, void *block) { return GetKIVBlock('P', comm, block, KIV_RUNPARMS_SIZE); }
int SetKIVRunParms(MiStCommObject *comm, const void *block) {
    return setWithAck('P', comm, block, KIV_RUNPARMS_SIZE);
}
int GetKIVRunRequest(MiStCommObject *comm, void *block) {
    return GetKIVBlock('R', comm, block, KIV_RUNREQUEST_SIZE);
}
int SetKIVRunRequest(MiStCommObject *comm, const void *block) {
    return setWithAck('R', comm, block, KIV_RUNREQUEST_SIZE);
}

int GetKIVRunState(MiStCommObject *comm, TGenKIVRunState *state) {
    uint8_t block[KIV_RUNSTATE_SIZE];
    if (state == nullptr || !GetKIVBlock('r', comm, block, sizeof block)) return 0;
    decodeRunState(block, state);
    return 1;
}

// suspend is sent as one byte, so only its low 8 bits reach the device.
int SetKIVRemoteSuspend(MiStCommObject *comm, int suspend) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr) return 0;
    link->writeByte('p');
    link->writeByte(static_cast<uint8_t>(suspend));
    if (!flush(link)) return 0;
    return readAck(link) ? 1 : 0;
}

