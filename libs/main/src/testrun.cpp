// Starting a preview or a test run on every node, the interactive triggers, the shunt
// resistors of the bridge and smart high-level channels, and the test status.
#include <vector>

#include "devctl.h"
#include "kivboards.h"
#include "kivfiles.h"
#include "kivparms.h"
#include "qem_xdcrrecs.h"
#include "qempcfile.h"

using namespace qemmain;

namespace {

// Shows the message for a text key with the information icon and a single OK button; the caption
// key defaults to TEXT_CAP_QEM, and only DoGetStatus_Main passes the warning caption instead.
void inform(const char *key, const char *caption = "TEXT_CAP_QEM") {
    tell(msg(key), QEM_ICON_INFORMATION, QEM_BUTTONS_OK, caption);
}

// The description room a node reports: what its used-length word leaves beside the next
// run number, at most 63.
int32_t descriptionRoom(const uint8_t *parms) {
    // The used-length word at byte 400 is read as a signed 32-bit value and widened to 64 bits, so
    // the subtraction below cannot overflow even for a corrupt word.
    const int64_t used = static_cast<int32_t>(getLE32(parms + 400));
    // The next run number is the stored one plus one, and its decimal text counts against the
    // room; for example, a stored 41 gives "42", which takes two characters.
    const unsigned next = static_cast<unsigned>(getLE16(parms + runparms::RunNumber)) + 1u;
    // Worked example: used 1990 and next run 42 give 2044 - 1990 - 2 = 52 characters of room.
    const int64_t room = 2044 - used - static_cast<int64_t>(FormatString("%u", next).size());
    // Zero or negative room reports 0. Anything above 62 reports 63, so a room of 100 becomes 63
    // and a room of 52 stays 52.
    if (room <= 0)
        return 0;
    return room > 62 ? 63 : static_cast<int32_t>(room);
}

} // namespace

// Returns 1 only when every node started. It checks the length, reads the node list, prepares each
// node, stops a running preview for a real run, and then starts the nodes one at a time.
int32_t QemMain::DoRun(int32_t preview, const char *description) {
    // A preview never carries a description, and a null description counts as empty.
    const char *text = (!preview && description != nullptr) ? description : "";
    const size_t length = strlen(text);
    // The device keeps 63 characters at most: a longer description is refused whole
    // before any node is asked, never cut.
    if (length > runparms::DescriptionRoom - 1) {
        notify(FormatString(msg("TEXT_RUNDESC_TOO_LONG"), static_cast<unsigned long>(length),
                            static_cast<int>(runparms::DescriptionRoom - 1)),
               QEM_ICON_ERROR, QEM_BUTTONS_OK);
        return 0;
    }
    InitNodeList nodes;
    if (!readInitNodeList(this, &nodes))
        return 0;
    if (!nodes.initialised) {
        tellNoTestInit();
        return 0;
    }
    // Any node of type 4 sets dravonMaster. That makes DoPrepRun_1 refuse a real run while no
    // preview is active, and it adds an information message once all nodes are prepared.
    bool dravonMaster = false;
    for (_netnode *n = nodes.list; n != nullptr; n = n->Next)
        if (n->NodeType == 4)
            dravonMaster = true;
    uint16_t runNumber = 0;
    // Starts at 63, the most descriptionRoom can report, and is lowered to the smallest room any
    // node reports; nodes reporting 50 and 40 leave 40.
    int32_t room = 63;
    int32_t previewing = 0;
    uint16_t firstRun = 0;
    int32_t firstPreviewing = 0;
    // Node index 0 is the reference. Every later node's run number and preview state are compared
    // with its values: a preview mismatch only warns, while a run number mismatch fails with 0.
    int32_t ok = forEachNode(this, nodes.list, true, [&](_netnode *, long i) {
        uint16_t r = 0;
        int32_t nodeRoom = 0;
        // Only the first node gets firstNode set, so the setup confirmation in DoPrepRun_1 is
        // asked at most once.
        if (!DoPrepRun_1(dravonMaster ? 1 : 0, i == 0 ? 1 : 0, &r, &nodeRoom, preview, &previewing))
            return 0;
        if (i == 0) {
            firstRun = r;
            firstPreviewing = previewing;
        } else {
            if (previewing != firstPreviewing)
                notify(msg("TEXT_NETRUN_BADPREVIEWING"), QEM_ICON_ERROR, QEM_BUTTONS_OK, "TEXT_CAP_QEMWARN");
            if (r != firstRun) {
                notify(msg("TEXT_NETRUN_BADRUNNUM"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
                return 0;
            }
        }
        runNumber = r;
        room = nodeRoom < room ? nodeRoom : room;
        return 1;
    });
    // A second check against the smallest node room: a 45-character description with room 40 is
    // refused here, before any node is started.
    if (ok && static_cast<int32_t>(length) > room) {
        notify(FormatString(msg("TEXT_RUNDESC_TOO_LONG"), static_cast<unsigned long>(length), static_cast<int>(room)),
               QEM_ICON_ERROR, QEM_BUTTONS_OK);
        ok = 0;
    }
    if (ok && dravonMaster)
        inform(preview ? "TEXT_DRVN_NOTIFY_PREVIEW" : "TEXT_DRVN_NOTIFY_RUN");
    // A run started while a preview runs stops the preview first.
    if (ok && !preview && previewing && !DoStop())
        ok = 0;
    // The windowed program asks for the description here; without windows it is the
    // argument.
    char chosen[runparms::DescriptionRoom] = {};
    // The length was capped at DescriptionRoom - 1, and the array is zero-filled, so its last byte
    // stays zero and chosen is always terminated.
    memcpy(chosen, text, length);
    // AskRunDescription returns 1 without touching chosen, so the argument text is used as it is.
    if (ok && !preview && !AskRunDescription(runNumber, room, chosen))
        ok = 0;
    text = chosen;
    if (ok) {
        // Slaves first, so that they wait for their master.
        std::vector<std::pair<_netnode *, long>> order;
        // Two passes build the start order: type 2 nodes first, then all others, each keeping its
        // index in the list for OpenNetNode. Types [4,2,1,2] give indexes 1, 3, 0, 2.
        long index = 0;
        for (_netnode *n = nodes.list; n != nullptr; n = n->Next, ++index)
            if (n->NodeType == 2)
                order.emplace_back(n, index);
        index = 0;
        for (_netnode *n = nodes.list; n != nullptr; n = n->Next, ++index)
            if (n->NodeType != 2)
                order.emplace_back(n, index);
        for (const auto &[node, i] : order) {
            if (!OpenNetNode(node, i)) {
                ok = 0;
                break;
            }
            // Each node is opened, started and closed before the next one. The first failure stops
            // the loop, and nodes already started are left running.
            ok = DoRun_Main(runNumber, text, preview);
            CloseNetNode();
            if (!ok)
                break;
        }
    }
    nodes.release();
    // A failure leaves TEXT_NONE as the status, so no success message stays on screen.
    SetStatusMsg(2, msg(!ok ? "TEXT_NONE" : (preview ? "TEXT_PREVIEWSUCCESS" : "TEXT_RUNSUCCESS")));
    return ok ? 1 : 0;
}

// Checks the currently open node and returns 1 when it may start. Run number, preview state and
// description room are written out before any refusal is chosen.
int32_t QemMain::DoPrepRun_1(int32_t dravonMaster, int32_t firstNode, uint16_t *runNumber, int32_t *room,
                             int32_t preview, int32_t *previewing) {
    if (runNumber == nullptr || room == nullptr || previewing == nullptr)
        return 0;
    WaitCursor cursor(true);
    *previewing = 0;
    TSpeKIVTestStatus status{};
    TSpeKIVErrStatus errors{};
    if (!ReadKIVRunStatus(&status, &errors, 1))
        return 0;
    const TGenKIVRunState &s = status.RunState;
    *runNumber = getLE16(status.RunParms + runparms::RunNumber);
    *previewing = s.RunPreview != 0 ? 1 : 0;
    *room = descriptionRoom(status.RunParms);
    // The first matching reason wins. A real run is allowed during a preview, because DoRun stops
    // that preview, but a preview is refused when one is already active.
    const char *refusal = nullptr;
    if (s.ResetLock)
        refusal = "TEXT_LINX_RESETLOCK";
    else if (!s.TestInitialized)
        refusal = "TEXT_NORUN_INIT";
    else if (!preview && (s.RunStarted || s.PostRunTasks))
        refusal = "TEXT_NORUN_RUN";
    else if (preview && (s.RunStarted || s.RunPreview || s.PostRunTasks))
        refusal = "TEXT_NOPREVIEW_PREVIEW";
    else if (remoteCtrlActive(status))
        refusal = "TEXT_NOTASK_REMOTECTRL";
    else if (statusWord(status, pcmword::Storage) != 0 && statusWord(status, pcmword::Checked) == 0)
        refusal = "TEXT_PCM_CARD_NOTVERIFIED";
    if (refusal != nullptr) {
        inform(refusal);
        return 0;
    }
    const char *setup = SharedGlobal.Paths[QEM_PATH_SETUP];
    // Applies only to the first node, while it previews, when a setup path is known and IsDirty is
    // set. If the device's setup name equals the local file name without path and extension (a
    // local rig.stp gives rig), anything other than Yes aborts.
    if (firstNode && *previewing && setup[0] != '\0' && IsDirty) {
        char stem[QEM_PATH_LEN];
        copyPath(stem, setup);
        StripOffExt(stem);
        const std::string own = StripOffPath(stem);
        RunParms held;
        memcpy(held.b, status.RunParms, sizeof held.b);
        if (own == held.text(runparms::SetupName, runparms::SetupNameRoom) &&
            tell(FormatString(msg("TEXT_VERIFYRUNSETUP"), setup), QEM_ICON_QUESTION, QEM_BUTTONS_YESNO,
                 "TEXT_CAP_QEMWARN") != QEM_ANSWER_YES)
            return 0;
    }
    // With a type 4 node present, a real run needs a preview already running on this node.
    if (dravonMaster && !preview && !*previewing) {
        inform("TEXT_DRVN_NORUN_NOPREVIEW");
        return 0;
    }
    return 1;
}

// Rereads the open node's status, writes the run parameters and then the run request through the
// control panel, and polls until the device shows the started state. The panel is closed on every
// path after it opened.
int32_t QemMain::DoRun_Main(uint16_t runNumber, const char *description, int32_t preview) {
    WaitCursor cursor(true);
    TSpeKIVTestStatus status{};
    TSpeKIVErrStatus errors{};
    if (!ReadKIVRunStatus(&status, &errors, 1))
        return 0;
    SetStatusMsg(2, msg(preview ? "TEXT_PREVIEWREQUEST" : "TEXT_RUNREQUEST"));
    if (!OpenControlPanel())
        return 0;
    // The block goes back as it was read but for the fields of the start.
    RunParms p;
    memcpy(p.b, status.RunParms, sizeof p.b);
    // RunTime is cleared and the preview flag set. Only a real run advances the number, so stored
    // 41 becomes 42, the same number descriptionRoom counted; the 16-bit cast wraps 65535 to 0.
    p.setU32(runparms::RunTime, 0);
    p.setU32(runparms::PreviewFlag, preview ? 1u : 0u);
    if (!preview)
        p.setU16(runparms::RunNumber, static_cast<uint16_t>(runNumber + 1));
    // If the text does not fit, ok becomes 0 and neither the parameters nor the request are sent.
    int32_t ok = p.setText(runparms::Description, runparms::DescriptionRoom, description != nullptr ? description : "")
                     ? 1
                     : 0;
    ok = ok && SetKIVRunParms(SharedGlobal.CommLink, p.b);
    if (ok) {
        // The request starts zeroed, and only TestInitialized plus the one flag for this start are
        // set.
        TGenKIVRunState request{};
        request.TestInitialized = 1;
        request.RunPreview = preview ? 1 : 0;
        request.RunStarted = preview ? 0 : 1;
        uint8_t block[KIV_RUNREQUEST_SIZE];
        encodeRunRequest(request, block);
        ok = SetKIVRunRequest(SharedGlobal.CommLink, block);
    }
    if (ok) {
        bool dropped = false;
        // Polls for up to kWaitRunMs. It is done once the wanted flag shows in the run state, and
        // it fails on a read error or when the request read back no longer carries the flag. The
        // second case counts as dropped and is reported after the wait.
        ok = waitForDevice(kWaitRunMs, cursor, [&]() {
            TGenKIVRunState s{};
            uint8_t back[KIV_RUNREQUEST_SIZE];
            if (!GetKIVRunState(SharedGlobal.CommLink, &s) || !GetKIVRunRequest(SharedGlobal.CommLink, back))
                return Poll::Failed;
            if (preview ? s.RunPreview != 0 : s.RunStarted != 0)
                return Poll::Done;
            const TGenKIVRunState asked = decodeRequest(back);
            if (preview ? asked.RunPreview == 0 : asked.RunStarted == 0) {
                dropped = true;
                return Poll::Failed;
            }
            return Poll::Pending;
        });
        if (dropped)
            tellDroppedRequest("TEXT_TESTRUNABORT");
    }
    closeControlPanel(this);
    return ok ? 1 : 0;
}

// ---- interactive triggers ----

namespace {

// The status of the open node for the triggers; false after a refusal.
bool triggerStatus(TSpeKIVTestStatus *status) {
    TSpeKIVErrStatus errors{};
    // Uses the global PQemMain, reads the status with the same third argument as the run path, and
    // refuses on a reset lock or an uninitialised test.
    if (!PQemMain->ReadKIVRunStatus(status, &errors, 1))
        return false;
    if (status->RunState.ResetLock) {
        tellResetLock();
        return false;
    }
    if (!status->RunState.TestInitialized) {
        inform("TEXT_NOUSERTRIG_INIT");
        return false;
    }
    return true;
}

} // namespace

int32_t QemMain::DoGetUserTrig(int32_t *defined, int32_t *states) {
    if (defined == nullptr || states == nullptr)
        return 0;
    WaitCursor cursor(true);
    TSpeKIVTestStatus status{};
    if (!triggerStatus(&status))
        return 0;
    // Eight trigger slots. Each byte is sign-extended through int8_t, so 0xFF reads as -1.
    for (int i = 0; i < 8; ++i) {
        defined[i] = static_cast<int8_t>(status.RunParms[runparms::TrigDefined + i]);
        states[i] = static_cast<int8_t>(status.RunParms[runparms::TrigStates + i]);
    }
    return 1;
}

// Both accept without changing anything. The chosen trigger states are therefore the caller's own,
// and the description is the argument.
int32_t QemMain::AskRunDescription(uint16_t, int32_t, char *) { return 1; }
int32_t QemMain::ChooseUserTriggers(const uint8_t *, const uint8_t *, int32_t *) { return 1; }

int32_t QemMain::DoSetUserTrig(int32_t *states) {
    // Nothing is sent without the states.
    if (states == nullptr)
        return 0;
    WaitCursor cursor(true);
    TSpeKIVTestStatus status{};
    if (!triggerStatus(&status))
        return 0;
    // At least one slot must be defined, otherwise nothing is offered or sent.
    bool anyDefined = false;
    for (int i = 0; i < 8; ++i)
        anyDefined = anyDefined || status.RunParms[runparms::TrigDefined + i] != 0;
    if (!anyDefined) {
        inform("TEXT_NO_INTERACTIVE_TRIGGERS");
        return 0;
    }
    cursor.off();
    SetStatusMsg(2, msg("TEXT_USERTRIGREQUEST"));
    int32_t chosen[8];
    // The choice works on a copy, so the caller's states array is never written.
    memcpy(chosen, states, sizeof chosen);
    if (!ChooseUserTriggers(status.RunParms + runparms::TrigDefined, status.RunParms + runparms::TrigStates, chosen)) {
        SetStatusMsg(2, msg("TEXT_NONE"));
        return 0;
    }
    cursor.on();
    int32_t ok = 0;
    if (OpenControlPanel()) {
        uint32_t words[8];
        for (int i = 0; i < 8; ++i)
            words[i] = static_cast<uint32_t>(chosen[i]);
        ok = SetKIVUserTriggers(SharedGlobal.CommLink, words) ? 1 : 0;
        closeControlPanel(this);
    }
    cursor.off();
    SetStatusMsg(2, msg(ok ? "TEXT_USERTRIGSUCCESS" : "TEXT_NONE"));
    return ok;
}

// ---- shunt resistors ----

namespace {

// A channel with no prefix never matches.
bool prefixIs(const _genchan *c, const char *p) { return c->Prefix != nullptr && strcmp(c->Prefix, p) == 0; }

// The shunt number of a channel: its first shunt span calibration step, counted from the
// type's first shunt mode, negative for an inverted shunt. 0 when it has none.
int32_t shuntNumber(const _genchan *c, bool inverted) {
    // Only the first shunt span step counts. With a first shunt index of 5 and a step mode of 6,
    // the number is 2, or -2 when inverted.
    const _genxdcr *g = GetGenericXdcr(c);
    if (g == nullptr)
        return 0;
    for (const _calstep &step : g->Step)
        if (IsShuntSpanMode(step.Mode, g)) {
            const int32_t n = step.Mode - Get1stShuntCalIdx(g) + 1;
            return inverted ? -n : n;
        }
    return 0;
}

} // namespace

// Loads the resident channels and keeps the bridge and HLSS channels whose calibration uses a KIV
// shunt. After one confirmation it installs each node's share while that node is open, and stops
// at the first failure.
int32_t QemMain::DoShunts() {
    InitNodeList nodes;
    if (!readInitNodeList(this, &nodes))
        return 0;
    if (!nodes.initialised) {
        tellNoTestInit();
        return 0;
    }
    ResidentChannels resident;
    bool loaded;
    {
        WaitCursor cursor(true);
        // Because && short-circuits, the channels load only if the network opened, and
        // CloseNetwork runs in both cases.
        loaded = OpenNetwork() && resident.load(false);
        CloseNetwork();
    }
    if (!loaded)
        return 0;
    std::vector<_genchan *> selected;
    for (_ptrList *e = resident.list(); e != nullptr; e = e->next) {
        auto *c = static_cast<_genchan *>(e->data);
        if ((prefixIs(c, "XDMS_BRIDGE") || prefixIs(c, "XDMS_HLSS")) && GetGenericXdcr(c) != nullptr &&
            CalUsesKIVShunt(GetGenericXdcr(c)))
            selected.push_back(c);
    }
    if (selected.empty()) {
        inform("TEXT_NOTESTXDCR_CHS");
        return 0;
    }
    if (tell(FormatString(msg("TEXT_VERIFY_INSTALL_SHUNTS"), static_cast<long>(selected.size())), QEM_ICON_QUESTION,
             QEM_BUTTONS_YESNO) != QEM_ANSWER_YES)
        return 0;
    int32_t ok = 1;
    long index = 0;
    // Nodes without a selected channel are skipped and leave the status message alone. After each
    // node that is attempted, the status shows success or TEXT_NONE.
    for (_netnode *n = nodes.list; n != nullptr && ok; n = n->Next, ++index) {
        _ptrList *mine = nullptr;
        for (_genchan *c : selected)
            if (CompareIPAddress(c->NodeName, n->NodeName))
                PtrListAdd(&mine, c);
        if (mine == nullptr)
            continue;
        if (!OpenNetNode(n, index)) {
            ok = 0;
        } else {
            TSpeKIVTestStatus status{};
            // DoShunts_Main runs only after DoPrepShunts_1 accepted the node's status.
            ok = DoPrepShunts_1(&status) && DoShunts_Main(&status, mine) ? 1 : 0;
            CloseNetNode();
        }
        PtrListDest(&mine);
        SetStatusMsg(2, msg(ok ? "TEXT_RUNSHUNTSSUCCESS" : "TEXT_NONE"));
    }
    return ok;
}

int32_t QemMain::DoPrepShunts_1(TSpeKIVTestStatus *status) {
    if (status == nullptr)
        return 0;
    WaitCursor cursor(true);
    TSpeKIVErrStatus errors{};
    if (!ReadKIVRunStatus(status, &errors, 0))
        return 0;
    // Any reason the running task gives blocks the install, and the user only sees that reason.
    const char *refusal = runningTaskRefusal(*status);
    if (refusal != nullptr) {
        inform(refusal);
        return 0;
    }
    return 1;
}

int32_t QemMain::DoShunts_Main(TSpeKIVTestStatus *, _ptrList *channels) {
    WaitCursor cursor(true);
    if (!OpenControlPanel())
        return 0;
    SetStatusMsg(2, msg("TEXT_RUNSHUNTSREQUEST"));
    TSpeKIVCardDevSet set{};
    CreateCardDevLists(channels, &set);
    int32_t ok = 1;
    struct Group {
        int cds;
        int kind;
    };
    // Card device set 12 holds the bridge channels and set 2 the HLSS channels, and each group
    // goes out in its own install call. A group is skipped when it is empty or an earlier step
    // failed.
    for (const Group &grp : {Group{12, LBK_BRIDGE}, Group{2, LBK_HLSS}}) {
        if (!ok || set.ChanCount[grp.cds] <= 0)
            continue;
        std::vector<uint32_t> numbers;
        for (_ptrList *e = set.ChanList[grp.cds]; e != nullptr; e = e->next) {
            const auto *c = static_cast<const _genchan *>(e->data);
            bool inverted = false;
            if (grp.cds == 12) {
                // A ShuntTarget of 1 marks an inverted shunt, which gives a negative number.
                inverted = static_cast<const _bridgexdcr *>(c->XdcrRec)->ShuntTarget == 1;
            } else {
                const auto *h = static_cast<const _hlssxdcr *>(c->XdcrRec);
                // An HLSS channel that is not a smart bridge, or has no parameters, fails the
                // whole group before anything is sent for it.
                if (!IsSmartBridgeType(h->SmartType) || h->SmartParms == nullptr) {
                    ok = 0;
                    break;
                }
                inverted = static_cast<const _smartbridgeparms *>(h->SmartParms)->ShuntTarget == 1;
            }
            // Negative numbers travel as their two's-complement bit pattern, so -2 becomes
            // 0xFFFFFFFE. The order follows the channel list of the device set.
            numbers.push_back(static_cast<uint32_t>(shuntNumber(c, inverted)));
        }
        if (ok)
            ok = GenXdcrShuntsInstall(SharedGlobal.CommLink, grp.kind, set.ChanCount[grp.cds], set.DevCount[grp.cds],
                                      set.DevList[grp.cds], numbers.data())
                     ? 1
                     : 0;
    }
    // The device lists are freed and the panel closed whatever the outcome.
    FreeCardDevLists(&set);
    closeControlPanel(this);
    return ok;
}

// ---- the test status ----

int32_t QemMain::DoGetStatus(TSpeKIVTestStatus *status, TGenKIVRunState *runRequest, char *dataFile, char *setupFile,
                             long *dataSize) {
    WaitCursor cursor(true);
    if (!OpenNetwork())
        return 0;
    InitNodeList nodes;
    // The node list is loaded with the network open, and a failed load closes the network before
    // returning 0.
    const int32_t read = LoadInitNodeList(&nodes.initialised, &nodes.number, &nodes.count, &nodes.list);
    cursor.off();
    if (!read) {
        CloseNetwork();
        return 0;
    }
    const int32_t ok = DoGetStatus_Main(status, runRequest, dataFile, setupFile, dataSize);
    CloseNetwork();
    return ok;
}

int32_t QemMain::DoGetStatus_Main(TSpeKIVTestStatus *status, TGenKIVRunState *runRequest, char *dataFile,
                                  char *setupFile, long *dataSize) {
    // All five outputs are required, so a null pointer returns 0 before any read.
    if (status == nullptr || runRequest == nullptr || dataFile == nullptr || setupFile == nullptr ||
        dataSize == nullptr)
        return 0;
    WaitCursor cursor(true);
    TSpeKIVErrStatus errors{};
    if (!ReadKIVRunStatus(status, &errors, 1))
        return 0;
    const TGenKIVRunState &s = status->RunState;
    // A reset lock only warns and goes on, while a power failure or a run state change ends the
    // status read.
    if (s.ResetLock)
        inform("TEXT_LINX_RESETLOCK", "TEXT_CAP_QEMWARN");
    if (s.PowerFail) {
        inform("TEXT_LINX_POWERFAIL");
        return 0;
    }
    if (s.RunStateChange) {
        inform("TEXT_LINX_STATECHANGE");
        return 0;
    }
    // Cleared first, so a missing file leaves its name empty and the size 0.
    dataFile[0] = setupFile[0] = '\0';
    *dataSize = 0;
    if (!ChkKIVFileExists(&SharedGlobal, 1, dataFile))
        return 0;
    if (dataFile[0] != '\0') {
        // What the data set takes of the RAM disk, shown beside the disk's size and free
        // bytes: with remote RAM disk storage the part moved to the card is rightly left out.
        *dataSize = static_cast<long>(GetKIVFileSize(&SharedGlobal, (std::string("\\data\\") + dataFile).c_str()));
        // When a data file is found, a size of 0 counts as a failure.
        if (*dataSize == 0)
            return 0;
    }
    if (!ChkKIVFileExists(&SharedGlobal, 2, setupFile))
        return 0;
    if (!OpenControlPanel())
        return 0;
    // Zeroed, so a short read never leaves stray bytes in the decoded request.
    uint8_t block[KIV_RUNREQUEST_SIZE] = {};
    const bool gotRequest = GetKIVRunRequest(SharedGlobal.CommLink, block) != 0;
    closeControlPanel(this);
    if (!gotRequest)
        return 0;
    *runRequest = decodeRequest(block);
    cursor.off();
    SetStatusMsg(2, msg("TEXT_NONE"));
    // The PCM warnings appear only when there is a data file and the storage word is set. Each is
    // shown on its own, and none stops the status display.
    if (dataFile[0] != '\0' && statusWord(*status, pcmword::Storage) != 0) {
        if (statusWord(*status, pcmword::CorruptLinks) != 0)
            notify(msg("TEXT_PCM_WUD_CORRUPT"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
        if (statusWord(*status, pcmword::AbnormalRuns) != 0)
            notify(FormatString(msg("TEXT_ABNORMAL_ENDRUN"),
                                static_cast<unsigned long>(statusWord(*status, pcmword::AbnormalRuns)),
                                static_cast<unsigned long>(statusWord(*status, pcmword::LastAbnormalRun))),
                   QEM_ICON_ERROR, QEM_BUTTONS_OK);
        if (!s.TestInitialized && statusWord(*status, pcmword::DataSetOpen) != 0 &&
            statusWord(*status, pcmword::RootUpdated) == 0)
            notify(msg("TEXT_PCM_WUD_ROOTMISSING"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
    }
    // ShowKIVStatus returns 1 without showing anything, so a status read that reaches this point
    // reports success.
    return ShowKIVStatus(status, runRequest, dataFile, setupFile, *dataSize) ? 1 : 0;
}

int32_t QemMain::ShowKIVStatus(const TSpeKIVTestStatus *, const TGenKIVRunState *, const char *, const char *, long) {
    return 1;
}
