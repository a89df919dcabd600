// Stopping a run or preview, ending a test, and suspending or resuming its remote
// control, on every node of the initialised test.
#include "devctl.h"

using namespace qemmain;

namespace {

// Shows the text for the key in an information box with only an OK button. The caption key
// defaults to TEXT_CAP_QEM.
void inform(const char *key, const char *caption = "TEXT_CAP_QEM") {
    tell(msg(key), QEM_ICON_INFORMATION, QEM_BUTTONS_OK, caption);
}

// True only when the user answers Yes. Any other answer counts as No.
bool ask(const char *key) { return tell(msg(key), QEM_ICON_QUESTION, QEM_BUTTONS_YESNO) == QEM_ANSWER_YES; }

// Builds a run request whose only set field is the initialised flag, encodes it into the
// fixed-size block and sends it over the shared link. The value-initialised request leaves every
// other field zero. DoStop_Main passes 1, while DoEnd_Main passes 0 and then waits for
// TestInitialized to drop.
bool sendRequest(uint32_t initialised) {
    TGenKIVRunState request{};
    request.TestInitialized = initialised;
    uint8_t block[KIV_RUNREQUEST_SIZE];
    encodeRunRequest(request, block);
    return SetKIVRunRequest(SharedGlobal.CommLink, block) != 0;
}

// The checks before an end; false after their information.
bool endAllowed(const TSpeKIVTestStatus &status) {
    const TGenKIVRunState &s = status.RunState;
    const char *refusal = nullptr;
    // The first failing check wins, in this order: reset lock, no initialised test, a run or
    // preview going on. Only that one message is shown.
    if (s.ResetLock)
        refusal = "TEXT_LINX_RESETLOCK";
    else if (!s.TestInitialized)
        refusal = "TEXT_NO_TEST_INIT";
    else if (s.RunStarted || s.RunPreview)
        refusal = "TEXT_NOEND_RUN";
    if (refusal != nullptr)
        inform(refusal);
    return refusal == nullptr;
}

} // namespace

// Returns 0 when the node list cannot be read. It also returns 0, after telling the user, when no
// test is initialised and no node is listed.
int32_t QemMain::DoStop() {
    InitNodeList nodes;
    if (!readInitNodeList(this, &nodes))
        return 0;
    if (!nodes.initialised && nodes.list == nullptr) {
        inform("TEXT_NOTESTRUNNING");
        return 0;
    }
    // Type 2 nodes are slaves and any other node counts as the master. When several non-slave
    // nodes exist, the last one in the list is kept, together with its position.
    bool slaves = false;
    _netnode *master = nullptr;
    long masterIndex = -1, index = 0;
    for (_netnode *n = nodes.list; n != nullptr; n = n->Next, ++index) {
        if (n->NodeType == 2) {
            slaves = true;
        } else {
            master = n;
            masterIndex = index;
        }
    }
    bool stopped = false;
    // One node: the stop and its device messages. With quiet, a node with nothing to stop
    // (its master's stop ended its run) counts as done.
    auto stopNode = [&](_netnode *node, long i, bool askUser, bool quiet) {
        if (!OpenNetNode(node, i)) {
            SetStatusMsg(2, msg("TEXT_NONE"));
            return false;
        }
        TSpeKIVTestStatus status{};
        TSpeKIVErrStatus errors{};
        int32_t readOk = 0, previewing = 0;
        // Refusals and the verify question appear only when askUser is set. readOk tells whether
        // the status could be read, even when preparation refused the stop.
        bool ok = DoPrepStop_1(&readOk, &errors, &status, &previewing, askUser ? 1 : 0) != 0;
        if (ok)
            ok = DoStop_Main(&status, previewing) != 0;
        else if (quiet && readOk)
            ok = true;
        // The node is closed before the status and error messages, whatever the result.
        CloseNetNode();
        if (ok)
            stopped = true;
        SetStatusMsg(2, msg(ok ? "TEXT_STOPSUCCESS" : "TEXT_NONE"));
        // Device error status is reported whenever it was read, even after a failed stop.
        if (readOk)
            InformKIVErrStat(&errors, 0, 0, 0);
        return ok;
    };
    // Every node is tried; the stop fails when any node failed.
    bool allOk = true;
    // With a master, it is stopped first with questions, then each slave quietly. A master failure
    // still lets the slaves be tried.
    if (master != nullptr) {
        allOk = stopNode(master, masterIndex, true, false);
        index = 0;
        for (_netnode *n = nodes.list; n != nullptr; n = n->Next, ++index)
            if (n->NodeType == 2 && !stopNode(n, index, false, true))
                allOk = false;
    } else if (slaves) {
        // With only slaves listed, the user must confirm stopping them alone. Each slave is then
        // stopped with its own questions.
        if (tell(msg("TEXT_STOPSLAVERUN"), QEM_ICON_ERROR, QEM_BUTTONS_YESNO) != QEM_ANSWER_YES)
            return 0;
        index = 0;
        for (_netnode *n = nodes.list; n != nullptr; n = n->Next, ++index)
            if (!stopNode(n, index, true, false))
                allOk = false;
    }
    // Repeats the success text at the end when any node stopped, since a later failing node may
    // have set the status line to none.
    if (stopped)
        SetStatusMsg(2, msg("TEXT_STOPSUCCESS"));
    // An initialised test with an empty list has neither master nor slave, and returns 1 without
    // stopping anything.
    return allOk ? 1 : 0;
}

// Returns 0 on a null argument, an unreadable status, a refusal from runningTaskRefusal, or a No
// to the verify question. Otherwise it records whether a preview is on, for DoStop_Main.
int32_t QemMain::DoPrepStop_1(int32_t *readOk, TSpeKIVErrStatus *errors, TSpeKIVTestStatus *status,
                              int32_t *previewing, int32_t askUser) {
    if (readOk == nullptr || errors == nullptr || status == nullptr || previewing == nullptr)
        return 0;
    WaitCursor cursor(true);
    *previewing = 0;
    *readOk = ReadKIVRunStatus(status, errors, 0);
    if (!*readOk)
        return 0;
    const TGenKIVRunState &s = status->RunState;
    const char *refusal = runningTaskRefusal(*status);
    if (refusal != nullptr) {
        if (askUser)
            inform(refusal);
        return 0;
    }
    *previewing = s.RunPreview ? 1 : 0;
    if (SharedGlobal.VerifyCtrlStep != 0 && askUser && !ask("TEXT_VERIFYSTOP"))
        return 0;
    return 1;
}

// Sends a stop request, then waits in two phases of up to kWaitStopMs each. The second phase runs
// only when the first succeeded.
int32_t QemMain::DoStop_Main(TSpeKIVTestStatus *, int32_t previewing) {
    WaitCursor cursor(true);
    if (!OpenControlPanel())
        return 0;
    SetStatusMsg(2, msg("TEXT_STOPREQUEST"));
    int32_t ok = sendRequest(1) ? 1 : 0;
    if (ok) {
        // Stopped once neither a run nor a preview goes on and the PC card, when the test
        // stores on one, has updated its root file (and wrapped up the run's files).
        ok = waitForDevice(kWaitStopMs, cursor, [previewing]() {
            TSpeKIVTestStatus st{};
            TSpeKIVErrStatus errors{};
            if (!ReadKIVStatus(SharedGlobal.CommLink, &st, &errors, 0))
                return Poll::Failed;
            const bool card = statusWord(st, pcmword::Storage) != 0;
            // In a preview the wrap-up word is not required; the root file update alone suffices.
            const bool wrapped = statusWord(st, pcmword::RootUpdated) != 0 &&
                                 (statusWord(st, pcmword::WrapUp) != 0 || previewing);
            return (!st.RunState.RunStarted && !st.RunState.RunPreview && (!card || wrapped)) ? Poll::Done
                                                                                              : Poll::Pending;
        });
        // Turns the wait cursor back on for the second phase.
        cursor.on();
    }
    if (ok) {
        SetStatusMsg(2, msg("TEXT_ENDRUNREQUEST"));
        ok = waitForDevice(kWaitStopMs, cursor, runStatePoll([](const TGenKIVRunState &s) { return s.PostRunTasks == 0; }));
    }
    // The panel is closed on every path that opened it, whether the request succeeded or failed.
    closeControlPanel(this);
    return ok;
}

// Ends the test on the preferences device, then on each other node. Returns 1 only when every node
// ended, and a failure on one node does not skip the others.
int32_t QemMain::DoEnd() {
    WaitCursor cursor(true);
    if (!OpenNetwork())
        return 0;
    InitNodeList nodes;
    const int32_t read = LoadInitNodeList(&nodes.initialised, &nodes.number, &nodes.count, &nodes.list);
    cursor.off();
    if (!read) {
        CloseNetwork();
        return 0;
    }
    // The device of the preferences first, then every other node without a question; the
    // end fails when any node failed.
    int32_t ok = DoPrepEnd_1(0);
    if (ok) {
        SetStatusMsg(2, msg("TEXT_ENDREQUEST"));
        ok = DoEnd_Main();
    }
    CloseNetwork();
    SetStatusMsg(2, msg(ok ? "TEXT_ENDSUCCESS" : "TEXT_NONE"));
    bool allOk = ok != 0;
    // A single-node list needs no second pass.
    if (nodes.count > 1) {
        long index = 0;
        for (_netnode *n = nodes.list; n != nullptr; n = n->Next, ++index) {
            // nodes.number is 1-based, so the node at position number-1 is the preferences device.
            // It was already handled through the network connection above, so it is skipped here.
            if (static_cast<uint32_t>(index + 1) == nodes.number)
                continue;
            int32_t r = OpenNetNode(n, index);
            if (r) {
                r = DoPrepEnd_1(1);
                if (r) {
                    SetStatusMsg(2, msg("TEXT_ENDREQUEST"));
                    r = DoEnd_Main();
                }
                CloseNetNode();
            }
            SetStatusMsg(2, msg(r ? "TEXT_ENDSUCCESS" : "TEXT_NONE"));
            if (!r)
                allOk = false;
        }
    }
    return allOk ? 1 : 0;
}

// Ends the test on the currently open connection without the verify question. The preparation's
// checks still apply.
int32_t QemMain::DoEndFromInit() {
    if (!DoPrepEnd_1(1))
        return 0;
    return DoEnd_Main();
}

// Checks that an end is allowed and asks for confirmation unless noQuestion is set or verification
// is off. It also suspends active remote control. Returns 1 only when DoEnd_Main may follow.
int32_t QemMain::DoPrepEnd_1(int32_t noQuestion) {
    WaitCursor cursor(true);
    TSpeKIVTestStatus status{};
    TSpeKIVErrStatus errors{};
    if (!ReadKIVRunStatus(&status, &errors, 1) || !endAllowed(status))
        return 0;
    if (SharedGlobal.VerifyCtrlStep != 0 && !noQuestion && !ask("TEXT_VERIFYEND"))
        return 0;
    if (remoteCtrlActive(status)) {
        // An end under active remote control suspends it first; it is resumed when the
        // test may not be ended after all.
        cursor.off();
        const bool suspended = RemoteCtrlChange(1) != 0;
        cursor.on();
        if (!suspended)
            return 0;
        // The status is read again after the suspension and checked anew. A refusal at this point
        // resumes remote control (0) before returning.
        if (!ReadKIVRunStatus(&status, &errors, 1) || !endAllowed(status)) {
            cursor.off();
            RemoteCtrlChange(0);
            cursor.on();
            return 0;
        }
    }
    return 1;
}

// Asks the device to clear the initialised flag, then waits up to kWaitEndMs until the device
// reports no initialised test.
int32_t QemMain::DoEnd_Main() {
    WaitCursor cursor(true);
    if (!OpenControlPanel())
        return 0;
    int32_t ok = sendRequest(0) ? 1 : 0;
    if (ok)
        ok = waitForDevice(kWaitEndMs, cursor,
                           runStatePoll([](const TGenKIVRunState &s) { return s.TestInitialized == 0; }));
    closeControlPanel(this);
    return ok;
}

// A nonzero argument suspends and 0 resumes. Only a suspension is awaited, until the RemoteSuspend
// word of the run parameters turns nonzero within kWaitSuspendMs. A resume returns as soon as the
// request is accepted.
int32_t QemMain::RemoteCtrlChange(int32_t suspend) {
    WaitCursor cursor(true);
    if (!OpenControlPanel())
        return 0;
    int32_t ok = SetKIVRemoteSuspend(SharedGlobal.CommLink, suspend ? 1 : 0) ? 1 : 0;
    if (ok && suspend)
        ok = waitForDevice(kWaitSuspendMs, cursor, []() {
            uint8_t parms[KIV_RUNPARMS_SIZE];
            if (!GetKIVRunParms(SharedGlobal.CommLink, parms))
                return Poll::Failed;
            // The word is read little-endian at its offset in the raw parameter block.
            return getLE16(parms + runparms::RemoteSuspend) != 0 ? Poll::Done : Poll::Pending;
        });
    closeControlPanel(this);
    return ok;
}

// Refused under reset lock, without an initialised test, or when the RemoteControl word of the run
// parameters is 0. Otherwise it toggles remote control after a Yes.
int32_t QemMain::DoRemoteCtrl_Main() {
    WaitCursor cursor(true);
    TSpeKIVTestStatus status{};
    TSpeKIVErrStatus errors{};
    if (!ReadKIVRunStatus(&status, &errors, 1))
        return 0;
    if (status.RunState.ResetLock) {
        tellResetLock();
        return 0;
    }
    if (!status.RunState.TestInitialized || getLE16(status.RunParms + runparms::RemoteControl) == 0) {
        inform("TEXT_NOREMOTECTRLOPT");
        return 0;
    }
    cursor.off();
    // A RemoteSuspend of 0 gives suspend 1 and the suspension question. Any nonzero value gives 0
    // and the resume question.
    const int32_t suspend = getLE16(status.RunParms + runparms::RemoteSuspend) == 0 ? 1 : 0;
    if (!ask(suspend ? "TEXT_REMOTESUSPEND" : "TEXT_REMOTERESUME"))
        return 0;
    return RemoteCtrlChange(suspend);
}

// Uses the same node pass as DoEnd: the preferences device through the network connection, then
// every other node. Each node asks its own question, and a No or failure on any node makes the
// result 0 without stopping the pass.
int32_t QemMain::DoRemoteCtrl() {
    WaitCursor cursor(true);
    if (!OpenNetwork())
        return 0;
    InitNodeList nodes;
    const int32_t read = LoadInitNodeList(&nodes.initialised, &nodes.number, &nodes.count, &nodes.list);
    cursor.off();
    if (!read) {
        CloseNetwork();
        return 0;
    }
    int32_t ok = DoRemoteCtrl_Main();
    CloseNetwork();
    if (nodes.count > 1) {
        long index = 0;
        for (_netnode *n = nodes.list; n != nullptr; n = n->Next, ++index) {
            if (static_cast<uint32_t>(index + 1) == nodes.number)
                continue;
            if (!OpenNetNode(n, index)) {
                ok = 0;
                continue;
            }
            if (!DoRemoteCtrl_Main())
                ok = 0;
            CloseNetNode();
        }
    }
    return ok;
}
