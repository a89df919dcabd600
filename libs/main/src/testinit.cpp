// Test initialisation: the four passes over the setup's nodes, the first checks on each
// node, its verification, its script and files, and the initialise request.
#include <fcntl.h>
#include <math.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "kivboards.h"
#include "kivfiles.h"
#include "kivmstack.h"
#include "main_internal.h"
#include "qem_hardmods.h"
#include "qemdates.h"
#include "qemlookup.h"
#include "qempcfile.h"
#include "shim.h"
#include "tablefiles.h"
#include "testcmd.h"

using namespace qemmain;

namespace {

// The remote control lines and limits of the run parameters: the processor board's
// settings for source 1, the DIO board's otherwise.
void putRemoteSettings(RunParms &p, uint16_t remoteSource) {
    const TSharedGlobal &g = SharedGlobal;
    // Source 1 takes the processor board's globals. Any other value, 0 included, takes the DIO
    // board's, so a test without remote control still carries the DIO lines and limits.
    const bool mpb = remoteSource == 1;
    // Each line number is narrowed to a single byte, at offsets 8 and 12 to 15; only the two
    // percentages are 32-bit floats.
    p.b[runparms::RunStopInBit] = static_cast<uint8_t>(mpb ? g.RemoteRunStopInBit : g.DIO_RemoteRunStopInBit);
    p.b[runparms::RunningOutBit] = static_cast<uint8_t>(mpb ? g.RemoteRunningOutBit : g.DIO_RemoteRunningOutBit);
    p.b[runparms::AlarmOutBit] = static_cast<uint8_t>(mpb ? g.RemoteAlarmOutBit : g.DIO_RemoteAlarmOutBit);
    p.b[runparms::RAMMemLowOutBit] =
        static_cast<uint8_t>(mpb ? g.RemoteRAMMemLowOutBit : g.DIO_RemoteRAMMemLowOutBit);
    p.b[runparms::PCMMemLowOutBit] =
        static_cast<uint8_t>(mpb ? g.RemotePCMMemLowOutBit : g.DIO_RemotePCMMemLowOutBit);
    p.setF32(runparms::RAMMemLowPercent, mpb ? g.RemoteRAMMemLowPercent : g.DIO_RemoteRAMMemLowPercent);
    p.setF32(runparms::PCMMemLowPercent, mpb ? g.RemotePCMMemLowPercent : g.DIO_RemotePCMMemLowPercent);
}

} // namespace

namespace qemmain {

// The run parameters a test initialisation writes; every other byte is zero.
RunParms initRunParms(const TKIVTestInitParms &parms, const char *setupName, uint16_t remoteSource, int32_t nodeType) {
    // RunParms starts zero-filled, so the fields not set below stay 0: the description, run
    // number, run time and preview flag.
    RunParms p;
    p.setU32(runparms::NodeType, static_cast<uint32_t>(nodeType));
    p.setU16(runparms::RemoteControl, remoteSource);
    p.setU16(runparms::RemoteSuspend, 0);
    putRemoteSettings(p, remoteSource);
    // Only the low byte of each trigger value is kept, so a value of 0x100 would be stored as 0.
    for (int i = 0; i < 8; ++i)
        p.b[runparms::TrigDefined + i] = static_cast<uint8_t>(parms.UserTriggers[i] & 0xff);
    // The names were checked against their rooms before any node was asked; what would
    // still not fit is cut at its room rather than spilling into the next field.
    const std::string setup(setupName != nullptr ? setupName : "");
    p.setText(runparms::SetupName, runparms::SetupNameRoom,
              setup.substr(0, runparms::SetupNameRoom - 1).c_str());
    // TestName may fill all 12 bytes without a NUL, so its length is bounded by strnlen rather
    // than strlen.
    const std::string test(parms.TestName, strnlen(parms.TestName, sizeof parms.TestName));
    // The same test name goes to both the device setup name and the data set name. Cutting it to
    // 11 characters means setText always succeeds.
    p.setText(runparms::DeviceSetupName, runparms::TestNameRoom, test.substr(0, runparms::TestNameRoom - 1).c_str());
    p.setText(runparms::DataSetName, runparms::TestNameRoom, test.substr(0, runparms::TestNameRoom - 1).c_str());
    p.setU32(runparms::RefShuntSize, static_cast<uint32_t>(parms.RefShuntSize));
    p.setU32(runparms::Fixed432, 3);
    p.setU32(runparms::Fixed436, 150);
    // The GPS board name is set only in the record of the node that holds the GPS clock board;
    // every other node's field stays zero.
    const std::string gps(parms.GPSClockBoard, strnlen(parms.GPSClockBoard, sizeof parms.GPSClockBoard));
    p.setText(runparms::GPSClockBoard, runparms::GPSClockBoardRoom,
              gps.substr(0, runparms::GPSClockBoardRoom - 1).c_str());
    return p;
}

} // namespace qemmain

// Writes the run parameters, then a request with only TestInitialized set, then waits for the
// device. Each step runs only if the one before succeeded, and the control link is closed whatever
// happened.
int32_t QemMain::DoInit_Main(TKIVTestInitParms *parms, const char *setupName, uint16_t remoteSource, int32_t nodeType) {
    if (parms == nullptr)
        return 0;
    // The cursor is handed to waitForDevice, which may turn it off when the count-down opens; its
    // destructor ends it on every other path.
    WaitCursor cursor(true);
    if (!OpenControlPanel())
        return 0;
    const RunParms p = initRunParms(*parms, setupName, remoteSource, nodeType);
    int32_t result = SetKIVRunParms(SharedGlobal.CommLink, p.b);
    if (result) {
        TGenKIVRunState request{};
        // encodeRunRequest sends each of the seven words as 0 or 1, so this block carries a 1 only
        // in its second word.
        request.TestInitialized = 1;
        uint8_t block[KIV_RUNREQUEST_SIZE];
        encodeRunRequest(request, block);
        result = SetKIVRunRequest(SharedGlobal.CommLink, block);
    }
    if (result) {
        // A device that cannot initialise the test (no storage for its data, a PC card it
        // cannot write) drops the request and says why in its flags. Once the state shows
        // the request taken up (no change pending) and still no test, the request read
        // back tells a slow device from one that dropped it; the latter is told at once,
        // with the device's reasons, rather than waited out.
        bool dropped = false;
        // dropped is captured by reference, so the caller learns whether the Failed result came
        // from a read error or from the device's refusal.
        result = waitForDevice(kWaitInitMs, cursor, [&dropped]() {
            TGenKIVRunState s{};
            if (!GetKIVRunState(SharedGlobal.CommLink, &s))
                return Poll::Failed;
            if (s.TestInitialized != 0)
                return s.PostRunTasks == 0 ? Poll::Done : Poll::Pending;
            if (s.RunStateChange != 0)
                return Poll::Pending;
            uint8_t back[KIV_RUNREQUEST_SIZE];
            if (!GetKIVRunRequest(SharedGlobal.CommLink, back))
                return Poll::Failed;
            // The request block read back still holding TestInitialized means the device has not
            // acted on it yet.
            if (decodeRequest(back).TestInitialized != 0)
                return Poll::Pending;
            // Failed ends the wait at once with 0 instead of running out the 30 s limit.
            dropped = true;
            return Poll::Failed;
        });
        if (dropped)
            tellDroppedRequest("TEXT_TESTINITABORT");
    }
    // The control link is closed on every path once it has opened, whatever the wait returned.
    closeControlPanel(this);
    return result ? 1 : 0;
}

// ---- the passes over the setup's nodes ----

namespace {

// A record with a null prefix never matches.
bool prefixIs(const char *prefix, const char *name) { return prefix != nullptr && strcmp(prefix, name) == 0; }

bool onNode(const _genhard *h, const _netnode *n) { return strcmp(h->NodeName, n->NodeName) == 0; }

// The record of the setup's processor board on the node, or null.
const _mpbmod *mpbRecord(const _netnode *n) {
    // The first processor board record on the node wins; any later one is ignored.
    for (const _genhard *h = SharedGlobal.HardList; h != nullptr; h = h->Next)
        if (prefixIs(h->Prefix, "MS_MPB") && onNode(h, n))
            return static_cast<const _mpbmod *>(h->ModRec);
    return nullptr;
}

bool nodeHasChannelType(const _netnode *n, const char *prefix) {
    for (const _genchan *c = SharedGlobal.ChanList; c != nullptr; c = c->Next)
        if (prefixIs(c->Prefix, prefix) && strcmp(c->NodeName, n->NodeName) == 0)
            return true;
    return false;
}

void initError(const std::string &text) { notify(text, QEM_ICON_ERROR, QEM_BUTTONS_OK); }

// The test's name on the node: "test" alone, or with the node number and count.
std::string testNameOf(uint32_t nodeNumber, uint32_t nodeCount) {
    // With nodeCount 3, node 2 is named test_2_3. The 99-node limit in DoInit keeps the longest
    // name at test_99_99, 10 characters, inside the 12-byte field.
    if (nodeCount <= 1)
        return "test";
    return "test_" + std::to_string(nodeNumber) + "_" + std::to_string(nodeCount);
}

// The setup file's name without directory and extension.
std::string setupStem() {
    // The directory is stripped first, so a dot in a directory name is never taken for the
    // extension. For example, "C:\setups\rig.v2.qem" becomes "rig.v2".
    std::string name = SharedGlobal.Paths[QEM_PATH_SETUP];
    // Either separator: a host may hand the path in its own form.
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

// The entries belong to the list; the list operations free only its cells.
void freeRefShunts(_ptrList **list) {
    // Each entry is freed and its pointer cleared before PtrListDest frees the cells.
    for (_ptrList *p = *list; p != nullptr; p = p->next) {
        free(p->data);
        p->data = nullptr;
    }
    PtrListDest(list);
}

// Frees every list of one record. DoInit's finish runs this for each node's record, reached or
// not.
void freeParmsLists(TKIVTestInitParms &p) {
    TStrListDest(&p.SimFiles);
    TStrListDest(&p.StateMapFiles);
    TStrListDest(&p.FlowFiles);
    TStrListDest(&p.FluidFiles);
    TStrListDest(&p.ModuleNames);
    TStrListDest(&p.HSFilterFiles);
    TStrListDest(&p.LLFilterFiles);
    freeRefShunts(&p.RefShunts);
}

// What a new test clears on the open node before its files go there: the PC card when
// the test stores on it, then the old data files.
int32_t clearNode(QemMain *doc, const _netnode *n, const TKIVTestInitParms &parms) {
    // The card is purged only when the first 32-bit word of the PC card configuration is nonzero.
    // The old files are cleared only after a purge that succeeded or was not needed.
    WaitCursor cursor(true);
    if (!doc->OpenControlPanel())
        return 0;
    int32_t result = 1;
    if (getLE32(parms.PCMConfig.Bytes) != 0)
        result = purgeNodeCard(n->NodeName);
    if (result)
        result = ClearKIVFiles(SharedGlobal.CommLink);
    closeControlPanel(doc);
    return result ? 1 : 0;
}

// record points at the board's module record, and isDio says whether it is a _diomod or an
// _mdimod. node is the board's node index in the list, -1 until a board is found.
struct BoardSource {
    const void *record = nullptr;
    bool isDio = false;
    std::string name;
    long node = -1;
};

} // namespace

// Does nothing. DoInit calls it once every node has taken the initialise request.
void QemMain::DoInitWindowedChecks() {}

// Runs four passes over the node list: the first checks and board sources, verification, clearing
// and files, and the initialise request. The first failure ends it. Per-node records are created
// only after the first pass and are freed through finish on every later exit.
int32_t QemMain::DoInit() {
    TSharedGlobal &g = SharedGlobal;
    // A node of type 5 stops the initialisation before any node is opened.
    for (const _netnode *n = g.NodeList; n != nullptr; n = n->Next)
        if (n->NodeType == 5) {
            initError(msg("TEXT_INIT_GPSMASTER"));
            return 0;
        }
    int32_t asked = 0;
    // Unsaved changes must be saved first unless saving is disabled. In batch mode nobody can
    // answer, so the command fails instead.
    if (IsDirty && _TAPI_Unix_GetDisableSave() == 0) {
        if (batchMode()) {
            notify(msg("TEXT_INIT_BATCH_UNSAVED"), QEM_ICON_ERROR, QEM_BUTTONS_OK, "TEXT_CAP_QEMBATCH");
            return 0;
        }
        const std::string path = g.Paths[QEM_PATH_SETUP];
        const std::string text = path.empty() ? std::string(msg("TEXT_UNSAVEDASINIT"))
                                              : FormatString(msg("TEXT_UNSAVEDINIT"), path.c_str());
        if (notify(text, QEM_ICON_QUESTION, QEM_BUTTONS_YESNO) != QEM_ANSWER_YES)
            return 0;
        if (!FileSave())
            return 0;
        // asked = 1 makes DoPrepInit_1 end a test already on a device without asking again, and
        // skip its verify question.
        asked = 1;
    }
    // This is checked after any save, so a setup saved just now under a new name passes.
    if (g.Paths[QEM_PATH_SETUP][0] == '\0') {
        initError(msg("TEXT_INIT_NOSETUP"));
        return 0;
    }
    // The device keeps the setup's name and the test names in fields of fixed room:
    // what would not fit is refused before any node is asked.
    const std::string stem = setupStem();
    // One byte of the 256-byte field is kept for the NUL: a stem of 255 characters passes, and one
    // of 256 is refused.
    if (stem.size() >= runparms::SetupNameRoom) {
        initError(FormatString(msg("TEXT_INIT_SETUP_NAME_LONG"), stem.c_str()));
        return 0;
    }
    if (g.NumNodes > 99) {
        initError(FormatString(msg("TEXT_INIT_TOO_MANY_NODES"), 99u));
        return 0;
    }

    int32_t result = 1;
    int32_t boardKind = 0;
    BoardSource dravon, gps;
    int dravonCount = 0, gpsCount = 0;
    long k = 0;
    // boardKind ends as the kind of the last node whose type is not 2, or 0 when that node has no
    // processor board record.
    for (_netnode *n = g.NodeList; result && n != nullptr; n = n->Next, ++k) {
        if (!OpenNetNode(n, k)) {
            result = 0;
            break;
        }
        SetStatusMsg(2, msg("TEXT_INITKIVCHECKS"));
        result = DoPrepInit_1(&asked);
        CloseNetNode();
        if (!result)
            break;
        if (n->NodeType != 2) {
            const _mpbmod *m = mpbRecord(n);
            boardKind = m != nullptr ? m->BoardKind : 0;
        }
        // On a type-4 node only the first MDI board counts, while each DIO board with MDIActive
        // adds one. dravonCount sums over all nodes, so sources on two different nodes are refused
        // as well.
        if (n->NodeType == 4) {
            bool mdiFound = false;
            int here = 0;
            for (const _genhard *h = g.HardList; h != nullptr; h = h->Next) {
                if (!onNode(h, n) || h->ModRec == nullptr)
                    continue;
                if (prefixIs(h->Prefix, "MS_MDI") && !mdiFound) {
                    mdiFound = true;
                    dravon = {h->ModRec, false, h->BoardID, k};
                    ++dravonCount, ++here;
                } else if (prefixIs(h->Prefix, "MS_DIO") && static_cast<const _diomod *>(h->ModRec)->MDIActive) {
                    dravon = {h->ModRec, true, h->BoardID, k};
                    ++dravonCount, ++here;
                }
            }
            if (here == 0) {
                initError(msg("TEXT_DRAVON_NO_SOURCE"));
                result = 0;
                break;
            }
            if (dravonCount > 1) {
                initError(msg("TEXT_DRAVON_TWO_SOURCES"));
                result = 0;
                break;
            }
        }
        // gpsCount also sums over the nodes seen so far, while gpsHere counts only this node's
        // boards.
        int gpsHere = 0;
        std::string gpsBoardHere;
        for (const _genhard *h = g.HardList; h != nullptr; h = h->Next)
            if (onNode(h, n) && prefixIs(h->Prefix, "MS_DIO") && h->ModRec != nullptr &&
                static_cast<const _diomod *>(h->ModRec)->GPSClockActive) {
                gps = {h->ModRec, true, h->BoardID, k};
                ++gpsCount, ++gpsHere;
                gpsBoardHere = h->BoardID;
            }
        // A node of type 5 or 6 needs a GPS board of its own, no second one in the setup, and an
        // XDMS_DIOGPS channel. A GPS board on any other node is refused.
        if (n->NodeType == 5 || n->NodeType == 6) {
            if (gpsHere == 0) {
                initError(msg("TEXT_GPS_NO_SOURCE"));
                result = 0;
            } else if (gpsCount > 1) {
                initError(msg("TEXT_GPS_TWO_SOURCES"));
                result = 0;
            } else if (!nodeHasChannelType(n, "XDMS_DIOGPS")) {
                initError(msg("TEXT_GPS_NO_CHANNEL"));
                result = 0;
            }
        } else if (gpsHere > 0) {
            initError(FormatString(msg("TEXT_GPS_WRONG_NODE"), gpsBoardHere.c_str()));
            result = 0;
        }
        // The two sources are compared by board ID, so one board may not serve as both.
        if (result && dravon.record != nullptr && gps.record != nullptr && dravon.name == gps.name) {
            initError(msg("TEXT_GPS_DRAVON_SAME"));
            result = 0;
        }
    }
    // Synchronised testing across devices needs the processor boards' change.
    for (const _netnode *n = g.NodeList; result && n != nullptr; n = n->Next) {
        // Nodes of type 1 and 6 are not checked. On the others, a processor board of kind 3 ends
        // the search for that node. Otherwise a board whose model, taken from its serial number,
        // is 6 or below needs change 1241 logged.
        if (n->NodeType == 1 || n->NodeType == 6)
            continue;
        for (const _genhard *h = g.HardList; h != nullptr; h = h->Next) {
            if (!prefixIs(h->Prefix, "MS_MPB") || !onNode(h, n))
                continue;
            if (h->ModRec != nullptr && static_cast<const _mpbmod *>(h->ModRec)->BoardKind == 3)
                break;
            if (GetBoardModelFromSN(h->SerialNum) <= 6 && !VerifyECNLogged(h, 1241)) {
                initError(FormatString(msg("TEXT_VESK_SYNCH_MPB"), 1241ul));
                result = 0;
                break;
            }
        }
    }
    if (!result) {
        SetStatusMsg(2, msg("TEXT_NONE"));
        return 0;
    }

    const uint32_t count = g.NumNodes;
    // One record per node, and at least one, zero-filled so every list pointer starts null.
    std::vector<TKIVTestInitParms> parms(count > 0 ? count : 1);
    for (auto &p : parms)
        memset(&p, 0, sizeof p);
    // The GPS board name goes only into its node's record, and only when that index is inside the
    // vector.
    if (gps.record != nullptr && gps.node >= 0 && static_cast<uint32_t>(gps.node) < count)
        snprintf(parms[gps.node].GPSClockBoard, sizeof parms[gps.node].GPSClockBoard, "%s", gps.name.c_str());

    int32_t remote = 0;
    // Remote control is considered only when a processor board was found. Kind 3 takes the DIO
    // mode; any other kind takes the processor board's mode. Mode 1 turns it on, and mode 2 asks.
    if (boardKind != 0) {
        const int mode = boardKind == 3 ? g.DIO_RemoteControlMode : g.RemoteControlMode;
        if (mode == 1)
            remote = 1;
        // Nobody answers in batch mode: remote control hands the run to outside
        // switches, so it is only ever switched on by a real Yes.
        else if (mode == 2 && !batchMode())
            remote = notify(msg("TEXT_REMOTE_CONTROL_QUERY"), QEM_ICON_QUESTION, QEM_BUTTONS_YESNO) == QEM_ANSWER_YES;
    }

    // Every exit after the records exist goes through finish. It sets the status line and frees
    // every list of every record, then returns r so a caller can write return finish(0).
    auto finish = [&](int32_t r) {
        SetStatusMsg(2, msg(r ? "TEXT_INITSUCCESS" : "TEXT_NONE"));
        for (auto &p : parms)
            freeParmsLists(p);
        return r;
    };

    if (!VerifyTestHardware())
        return finish(0);

    uint16_t remoteSource = 0;
    int32_t softChanged = 0;
    k = 0;
    // Type-2 nodes never get remote control. remoteSource ends as 1 or 2, taken from the last node
    // where it was requested: 2 when that node's board kind is 3.
    for (_netnode *n = g.NodeList; result && n != nullptr && static_cast<uint32_t>(k) < count; n = n->Next, ++k) {
        if (!OpenNetNode(n, k)) {
            result = 0;
            break;
        }
        SetStatusMsg(2, msg("TEXT_SETUPVERIFY"));
        int32_t changed = 0;
        const int32_t nodeRemote = n->NodeType == 2 ? 0 : remote;
        result = DoPrepInit_2(n, &parms[k], &changed, nodeRemote);
        if (result && nodeRemote)
            remoteSource = parms[k].BoardKind == 3 ? 2 : 1;
        // A change of soft module order on any node is handled once, by SoftOrderActions, after
        // every node is verified.
        if (changed)
            softChanged = 1;
        CloseNetNode();
    }
    if (!result)
        return finish(0);

    if (remote) {
        // When remote control was chosen but no node produced a source, for example when every
        // node is type 2, remoteSource stays 0. The notice then lists the board kind and both mode
        // settings.
        if (remoteSource == 1 || remoteSource == 2)
            noticeUnlessBatch(FormatString(msg("TEXT_REMOTE_CONTROL_ENABLED"), remoteSource == 1 ? "MPB" : "DIO"),
                              QEM_ICON_INFORMATION);
        else
            noticeUnlessBatch(FormatString(msg("TEXT_REMOTE_CONTROL_DEBUG"), boardKind, g.RemoteControlMode,
                                           g.DIO_RemoteControlMode),
                              QEM_ICON_INFORMATION);
    }
    if (softChanged && !SoftOrderActions(1, 1, 1, 1))
        return finish(0);

    // Every question of every node has been answered by now: only here are the cards
    // purged and the old data files deleted, so that a No anywhere left every device with
    // its files.
    k = 0;
    // Node numbers start at 1, so the first node's script is FileVesk_1.bat. dioRemote is set only
    // when the source is the DIO board and the node is not type 2.
    for (_netnode *n = g.NodeList; result && n != nullptr && static_cast<uint32_t>(k) < count; n = n->Next, ++k) {
        if (!OpenNetNode(n, k)) {
            result = 0;
            break;
        }
        SetStatusMsg(2, msg("TEXT_PREPDOWNLOAD"));
        result = clearNode(this, n, parms[k]);
        const int32_t dioRemote = (n->NodeType != 2 && remoteSource == 2) ? 1 : 0;
        if (result)
            result = DoPrepInit_3(static_cast<uint32_t>(k + 1), &parms[k], stem.c_str(), dioRemote);
        CloseNetNode();
    }
    if (!result)
        return finish(0);

    // Only the first type-4 node gets the config file; the loop breaks after it. The 21-byte block
    // holds the delay at 0 and the decimation at 4. The board name starts at 8 with up to 12 bytes
    // and no guaranteed NUL, and byte 20 stays zero.
    if (dravon.record != nullptr) {
        k = 0;
        for (_netnode *n = g.NodeList; n != nullptr; n = n->Next, ++k) {
            if (n->NodeType != 4)
                continue;
            uint8_t block[21] = {};
            uint32_t setting, divider;
            if (dravon.isDio) {
                const auto *d = static_cast<const _diomod *>(dravon.record);
                setting = d->MDIDelay;
                divider = d->MDIDecimate;
            } else {
                const auto *m = static_cast<const _mdimod *>(dravon.record);
                setting = m->Delay;
                divider = m->Decimate;
            }
            putLE32(block, setting);
            putLE32(block + 4, divider);
            memcpy(block + 8, dravon.name.c_str(), dravon.name.size() < 12 ? dravon.name.size() : 12);
            if (!OpenNetNode(n, k))
                return finish(0);
            result = MemBufToKIVFile(&g, block, sizeof block, "\\dravon\\config");
            CloseNetNode();
            break;
        }
        if (!result)
            return finish(0);
    }

    k = 0;
    for (_netnode *n = g.NodeList; result && n != nullptr && static_cast<uint32_t>(k) < count; n = n->Next, ++k) {
        if (!OpenNetNode(n, k)) {
            result = 0;
            break;
        }
        SetStatusMsg(2, msg("TEXT_INITREQUEST"));
        // Each node gets its own record, so its own test name, shunt size and PC card
        // configuration go into its run parameters.
        result = DoInit_Main(&parms[k], stem.c_str(), remoteSource, static_cast<int32_t>(n->NodeType));
        CloseNetNode();
    }
    // finish sets the status line and frees the lists on both outcomes; its return value is not
    // needed here.
    finish(result);
    if (!result)
        return 0;
    DoInitWindowedChecks();

    if (dravon.record != nullptr) {
        // The base is 10000 only when the master rate is exactly 100000, and 8192 otherwise. With
        // a decimation of 4 and base 8192, the notice shows 2048.
        const float base = g.MasterSampleRate == 100000.0f ? 10000.0f : 8192.0f;
        const uint32_t divider = dravon.isDio ? static_cast<const _diomod *>(dravon.record)->MDIDecimate
                                              : static_cast<const _mdimod *>(dravon.record)->Decimate;
        // A divider of 0 would divide by zero: the clock then runs at the base.
        const float rate = divider != 0 ? base / static_cast<float>(divider) : base;
        noticeUnlessBatch(FormatString(msg("TEXT_DRVN_NOTIFY_INIT"), static_cast<double>(rate)),
                          QEM_ICON_INFORMATION);
    }
    if (!batchMode()) {
        for (const _genhard *h = g.HardList; h != nullptr; h = h->Next) {
            // A tip is offered only for HLSS boards whose serial starts with QXHLS, whose model is
            // below 4, and that lack change 1286, unless the user's ini asks for no tip.
            if (!prefixIs(h->Prefix, "MS_HLSS") || strncmp(h->SerialNum, "QXHLS", 5) != 0 ||
                GetBoardModelFromSN(h->SerialNum) >= 4 || VerifyECNLogged(h, 1286))
                continue;
            char value[16] = {};
            GetPrivateProfileString("NewFeatureTips", "NoTip_HLSS_ECN_1286", "0", value, sizeof value,
                                    g.Paths[QEM_PATH_USERINI]);
            int noTip = 0;
            // A value that does not parse counts as 0, so the tip is still shown.
            if (sscanf(value, "%d", &noTip) != 1)
                noTip = 0;
            if (noTip != 0)
                continue;
            const int answer = notify(FormatString(msg("TEMP_TIP_HLSS_ECN_1286"), h->SerialNum), QEM_ICON_QUESTION,
                                      QEM_BUTTONS_YESNOCANCEL, "TEXT_TIP_QEM");
            // Cancel stores the setting that silences the tip for later runs. Yes only shows the
            // TEXT_NO_HELP_API warning.
            if (answer == QEM_ANSWER_CANCEL)
                WritePrivateProfileString("NewFeatureTips", "NoTip_HLSS_ECN_1286", "1", g.Paths[QEM_PATH_USERINI]);
            else if (answer == QEM_ANSWER_YES)
                notify(msg("TEXT_NO_HELP_API"), QEM_ICON_WARNING, QEM_BUTTONS_OK);
        }
    }
    return 1;
}

// ---- first checks on a node ----

int32_t QemMain::DoPrepInit_1(int32_t *asked) {
    // The first checks on the open node: its run state, then the watchdog and the clock. *asked is
    // shared by every node of one DoInit, so each question of this kind is asked at most once per
    // initialisation.
    if (asked == nullptr)
        return 0;
    TSharedGlobal &g = SharedGlobal;
    int32_t result = 0;
    {
        WaitCursor cursor(true);
        TGenKIVRunState state{};
        result = GetRunState(&state);
        // The cursor stays off while dialogs are shown and goes back on only around the parameter
        // read.
        cursor.off();
        if (result) {
            // These refusals are shown in batch mode too: the batch must learn why it
            // got no test.
            if (state.ResetLock) {
                notify(msg("TEXT_LINX_RESETLOCK"), QEM_ICON_INFORMATION, QEM_BUTTONS_OK);
                result = 0;
            } else if (state.RunStarted || state.RunPreview) {
                notify(msg("TEXT_NOINIT_RUN"), QEM_ICON_INFORMATION, QEM_BUTTONS_OK);
                result = 0;
            } else if (state.TestInitialized) {
                // A test already initialised is ended without a question once someone has answered
                // or in batch mode. Otherwise the question names the setup read from the device's
                // run parameters, with .qem appended.
                if (*asked || batchMode()) {
                    result = DoEndFromInit();
                } else {
                    RunParms parms;
                    cursor.on();
                    int32_t got = 0;
                    if (OpenControlPanel()) {
                        got = GetKIVRunParms(g.CommLink, parms.b);
                        closeControlPanel(this);
                    }
                    cursor.off();
                    if (!got) {
                        result = 0;
                    } else {
                        const std::string name = parms.text(runparms::SetupName, runparms::SetupNameRoom) + ".qem";
                        if (notify(FormatString(msg("TEXT_ENDBEFOREINIT"), name.c_str()), QEM_ICON_QUESTION,
                                   QEM_BUTTONS_YESNO) == QEM_ANSWER_YES) {
                            result = DoEndFromInit();
                            *asked = 1;
                        } else {
                            result = 0;
                        }
                    }
                }
            } else if (g.VerifyCtrlStep != 0 && !*asked && !batchMode()) {
                // The verify question is asked only when VerifyCtrlStep is set, only once, and
                // never in batch mode; No ends the check.
                result = notify(msg("TEXT_VERIFYINIT"), QEM_ICON_QUESTION, QEM_BUTTONS_YESNO) == QEM_ANSWER_YES;
                *asked = 1;
            }
        }
    }
    if (!result)
        return 0;

    WaitCursor cursor(true);
    if (!OpenControlPanel())
        return 0;
    uint32_t watchdogOff = 0, second = 0;
    result = GetKIVResetOpts(g.CommLink, &watchdogOff, &second);
    // A disabled watchdog is put as a question in interactive use and is accepted without one in
    // batch mode.
    if (result && watchdogOff != 0 && !batchMode())
        result = notify(msg("TEXT_INITNOWATCHDOG"), QEM_ICON_ERROR, QEM_BUTTONS_YESNO, "TEXT_CAP_QEMWARN") ==
                 QEM_ANSWER_YES;
    struct tm device {};
    int notSet = 0;
    if (result)
        result = GetKIVTime(g.CommLink, &device, &notSet);
    // A device whose clock was never set is always refused, batch mode included.
    if (result && notSet) {
        initError(msg("TEXT_NOINIT_CLOCK"));
        result = 0;
    }
    if (result) {
        const time_t host = TAPI_Unix_Time(nullptr);
        const time_t deviceSeconds = mktime_utc(&device);
        // When the host time comes back as -1, the device's own time is shown, as weekday, date
        // and clock, for the user to accept.
        if (host == static_cast<time_t>(-1)) {
            struct tm local {};
            localtime_r(&deviceSeconds, &local);
            char date[16] = {};
            char pattern[16] = "**/**/**";
            FormatDate(&local, date, pattern);
            char clock[16];
            snprintf(clock, sizeof clock, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
            const char *day =
                (local.tm_wday >= 0 && local.tm_wday < 7 && RC_DayofWeek[local.tm_wday] != nullptr) ? RC_DayofWeek[local.tm_wday] : "";
            const std::string text = FormatString("%s %s %s", day, date, clock);
            result = notify(FormatString(msg("TEXT_INITNOHOSTCLOCK"), text.c_str()), QEM_ICON_QUESTION,
                            QEM_BUTTONS_YESNO) == QEM_ANSWER_YES;
        } else {
            // The gap is compared in minutes with ClockDelta. A gap of 90 seconds is 1.5 minutes
            // and is shown as 1, and gaps above 10000 minutes are shown as 10000. In batch mode
            // the gap is accepted.
            const double minutes =
                fabs(static_cast<double>(deviceSeconds) - static_cast<double>(host)) / 60.0;
            if (minutes > static_cast<double>(g.ClockDelta) && !batchMode()) {
                const double shown = minutes > 10000.0 ? 10000.0 : floor(minutes);
                result = notify(FormatString(msg("TEXT_INITDIFFCLOCK"), shown), QEM_ICON_QUESTION,
                                QEM_BUTTONS_YESNO, "TEXT_CAP_QEMWARN") == QEM_ANSWER_YES;
            }
        }
    }
    closeControlPanel(this);
    return result ? 1 : 0;
}

// ---- per-node verification ----

int32_t QemMain::DoPrepInit_2(_netnode *node, TKIVTestInitParms *parms, int32_t *softOrderChanged, int32_t remote) {
    // Verifies the setup on the open node and fills the record's file lists, triggers, PC card
    // configuration, frame size and board kind. It then puts the unused-channel and
    // connection-preference questions.
    if (node == nullptr || parms == nullptr || softOrderChanged == nullptr)
        return 0;
    TSharedGlobal &g = SharedGlobal;
    {
        // The cursor covers only the link open. It is off during the verification and its
        // questions.
        WaitCursor cursor(true);
        if (!OpenControlPanel())
            return 0;
    }
    int32_t result = VerifyTestSetup(&parms->ModuleNames, &parms->SimFiles, &parms->RefShunts, &parms->FluidFiles,
                                     &parms->FlowFiles, &parms->StateMapFiles, parms->UserTriggers, &parms->PCMConfig,
                                     softOrderChanged, remote, &parms->PipeFrameSize, &parms->BoardKind);
    if (result && !batchMode()) {
        _tstrList *unused = nullptr;
        const int32_t n = GetUnusedNetChsList(node->NodeName, g.UnusedChanWarnMode, &unused);
        if (n > 0) {
            std::string list;
            int i = 0;
            // At most 16 names are shown, four to a line: the fifth name starts a new line after
            // its comma. With 20 unused channels, 16 are listed followed by ", ...", and the count
            // shows 20.
            for (_tstrList *s = unused; s != nullptr && i < 16; s = s->next, ++i) {
                if (i > 0) {
                    list += ", ";
                    if (i % 4 == 0)
                        list += "\n";
                }
                list += s->text;
            }
            if (n > 16)
                list += ", ...";
            const char *key = g.UnusedChanWarnMode == 1 ? "TEXT_WARN_UNUSED_CHS_DM_CC" : "TEXT_WARN_UNUSED_CHS_DM";
            result = notify(FormatString(msg(key), static_cast<long>(n), list.c_str()), QEM_ICON_QUESTION,
                            QEM_BUTTONS_YESNO) == QEM_ANSWER_YES;
        }
        TStrListDest(&unused);
    }
    // Only the node whose address matches the link preferences is compared. A differing time-out
    // or socket buffer size is listed, and outside batch mode the user must accept it.
    if (result && CompareIPAddress(node->NodeName, g.CommPrefs->NetworkAddr)) {
        std::string detail;
        if (g.CommPrefs->ConnectTimeout != node->ConnectTimeout)
            detail += FormatString("\nConnect TimeOut [%g ? %g] secs", static_cast<double>(g.CommPrefs->ConnectTimeout),
                                   static_cast<double>(node->ConnectTimeout));
        if (g.CommPrefs->SockBufsize != node->SockBufsize)
            detail += FormatString("\nSocket Buffer = [%lu ? %lu] bytes", static_cast<unsigned long>(g.CommPrefs->SockBufsize),
                                   static_cast<unsigned long>(node->SockBufsize));
        if (!detail.empty() && !batchMode())
            result = notify(FormatString(msg("TEXT_MISMATCH_COMM_PREF"), node->NodeName, detail.c_str()),
                            QEM_ICON_QUESTION, QEM_BUTTONS_YESNO, "TEXT_CAP_QEMWARN") == QEM_ANSWER_YES;
    }
    // The device's old data files are deleted by DoInit once every node has said Yes.
    WaitCursor cursor(true);
    closeControlPanel(this);
    return result ? 1 : 0;
}

// ---- channels nobody uses ----

int32_t QemMain::ChanUsedInCC(const char *node, const char *chanID) {
    // A channel counts as used when a soft module on the node lists it as an input, or when that
    // module type's UsesChan entry, found through typeOp, returns nonzero.
    if (node == nullptr || chanID == nullptr)
        return 0;
    TSharedGlobal &g = SharedGlobal;
    for (_gensoft *s = g.SoftList; s != nullptr; s = s->Next) {
        if (strcmp(s->NodeName, node) != 0)
            continue;
        for (int32_t i = 0; i < s->NumInputChs && s->InputChIDs != nullptr; ++i)
            if (s->InputChIDs[i] != nullptr && strcmp(s->InputChIDs[i], chanID) == 0)
                return 1;
        const TypeOp op = typeOp(g.SoftMods, g.NumSoftMods, s->TypeIdx, s->Prefix, "UsesChan");
        FARPROC p = GetProcAddressW(op.lib, op.name);
        if (p == nullptr) {
            CallDLLError(op.name);
        }
        if (reinterpret_cast<int32_t (*)(_gensoft *, const char *)>(p)(s, chanID))
            return 1;
    }
    return 0;
}

int32_t QemMain::ChanUsedInDM(const char *node, const char *chanID) {
    if (node == nullptr || chanID == nullptr)
        return 0;
    for (_gendata *d = SharedGlobal.DataList; d != nullptr; d = d->Next) {
        if (strcmp(d->NodeName, node) != 0)
            continue;
        for (int32_t i = 0; i < d->NumInputs && d->Inputs != nullptr; ++i)
            if (d->Inputs[i] != nullptr && strcmp(d->Inputs[i], chanID) == 0)
                return 1;
        // The trigger channel counts only when TrigSet is 2, or when it is 1 with a nonzero
        // TrigCond.
        const bool triggered = (d->TrigSet == 1 && d->TrigCond != 0) || d->TrigSet == 2;
        if (triggered && strcmp(d->TrigChan, chanID) == 0)
            return 1;
    }
    return 0;
}

// Mode 3 turns the list off. Mode 1 also counts use by soft modules, and any other mode counts
// only data mode use. Both hardware and soft channels of the node are listed, and n counts only
// the names whose add returned 0 or more.
int32_t QemMain::GetUnusedNetChsList(const char *node, long warnMode, _tstrList **list) {
    if (list == nullptr)
        return 0;
    *list = nullptr;
    if (warnMode == 3 || node == nullptr)
        return 0;
    int32_t n = 0;
    auto unused = [&](const char *id) {
        if (warnMode == 1)
            return !ChanUsedInCC(node, id) && !ChanUsedInDM(node, id);
        return !ChanUsedInDM(node, id);
    };
    for (_genchan *c = SharedGlobal.ChanList; c != nullptr; c = c->Next) {
        if (strcmp(c->NodeName, node) != 0)
            continue;
        for (int32_t i = 0; i < c->NumIDs && c->IDs != nullptr; ++i)
            if (c->IDs[i] != nullptr && unused(c->IDs[i]) && TStrListAdd(list, c->IDs[i]) >= 0)
                ++n;
    }
    for (_gensoft *s = SharedGlobal.SoftList; s != nullptr; s = s->Next) {
        if (strcmp(s->NodeName, node) != 0)
            continue;
        for (int32_t i = 0; i < s->NumIDs && s->IDs != nullptr; ++i)
            if (s->IDs[i] != nullptr && unused(s->IDs[i]) && TStrListAdd(list, s->IDs[i]) >= 0)
                ++n;
    }
    return n;
}

// ---- the node's script and files ----

namespace {

// A name from the setup that is joined beneath a directory: one plain component.
bool plainFileName(const char *name) {
    // Refuses empty, "." and ".." names and any name with a separator or a control character, so
    // the joined path stays inside the hsfilter or sfilter directory.
    if (name == nullptr || name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    for (const char *p = name; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/' || static_cast<unsigned char>(*p) < 0x20)
            return false;
    return true;
}

// The batch file is opened afresh, never through a link placed in its name.
FILE *openScript(const std::string &pcPath) {
    const std::string path = d2u_path(pcPath.c_str());
    if (path.empty())
        return nullptr;
    // O_NOFOLLOW refuses a symbolic link in the last path component, and O_TRUNC empties a script
    // left by an earlier run.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "w");
    // No FILE owns the descriptor when fdopen fails, so it is closed here.
    if (f == nullptr)
        close(fd);
    return f;
}

int32_t sendFile(const std::string &pc, const std::string &device, const char *title) {
    int xfer = 0;
    KIVFileXferParms p{pc.c_str(), device.c_str(), 1, 1, title, &xfer, nullptr};
    return FileXferToKIV(&SharedGlobal, &p) ? 1 : 0;
}

void putText(uint8_t *dest, size_t room, const char *text) {
    // Copies at most room - 1 bytes and writes no NUL itself; the zeroed record supplies it. A
    // 20-character id in the 13-byte field keeps 12 characters.
    const size_t n = text != nullptr ? strnlen(text, room - 1) : 0;
    if (n > 0)
        memcpy(dest, text, n);
}

// One run time display record.
void putRtd(std::vector<uint8_t> *b, const char *id, const char *units, float fsMin, float fsMax, float rate,
            int32_t dataType, int32_t word) {
    // Each record is 52 bytes: id at 0 to 12, units at 13 to 31, minimum at 32, maximum at 36,
    // rate at 40, data type at 44, a 16-bit word at 48, and 50 to 51 left zero.
    uint8_t r[52] = {};
    putText(r, 13, id);
    putText(r + 13, 19, units);
    putLEF32(r + 32, fsMin);
    putLEF32(r + 36, fsMax);
    putLEF32(r + 40, rate);
    putLE32(r + 44, static_cast<uint32_t>(dataType));
    putLE16(r + 48, static_cast<uint16_t>(word));
    b->insert(b->end(), r, r + sizeof r);
}

// Hardware channels come first, then soft channels. A soft channel's units, range and data type
// are looked up by its id.
std::vector<uint8_t> rtdRecords(const char *node) {
    std::vector<uint8_t> b;
    for (const _genchan *c = SharedGlobal.ChanList; c != nullptr; c = c->Next) {
        if (strcmp(c->NodeName, node) != 0)
            continue;
        for (int32_t i = 0; i < c->NumIDs && c->IDs != nullptr; ++i)
            putRtd(&b, c->IDs[i], c->Units, c->FSMin, c->FSMax, c->SampleRate, c->ChanDataType, c->IsLogical);
    }
    for (const _gensoft *s = SharedGlobal.SoftList; s != nullptr; s = s->Next) {
        if (strcmp(s->NodeName, node) != 0)
            continue;
        for (int32_t i = 0; i < s->NumIDs && s->IDs != nullptr; ++i) {
            char *units = nullptr;
            float fsMin = 0.0f, fsMax = 0.0f;
            int32_t type = 0;
            GetChanUnits(s->IDs[i], &SharedGlobal, &units);
            GetChanFS(s->IDs[i], &SharedGlobal, &fsMin, &fsMax);
            GetChanDataType(s->IDs[i], &SharedGlobal, &type);
            putRtd(&b, s->IDs[i], units != nullptr ? units : "", fsMin, fsMax, s->SampleRate, type, s->IsLogical);
        }
    }
    return b;
}

// For example, numbered("\\sim", 2, ".sim") gives "\sim\fil2.sim".
std::string numbered(const char *dir, int n, const char *ext) {
    return std::string(dir) + "\\fil" + std::to_string(n) + ext;
}

} // namespace

// Writes the node's script on the PC and sends it with the setup. Then come the filter files,
// transducer information, display records, reference shunts, table files, simulation files and
// finally the PC card configuration. It stops at the first failure.
int32_t QemMain::DoPrepInit_3(uint32_t nodeNumber, TKIVTestInitParms *parms, const char *setupName, int32_t dioRemote) {
    (void)setupName;
    if (parms == nullptr)
        return 0;
    TSharedGlobal &g = SharedGlobal;
    const char *node = openNodeName();
    if (node == nullptr)
        return 0;
    WaitCursor cursor(true);
    const std::string batchPath = std::string(g.Paths[QEM_PATH_WORKDIR]) + "/FileVesk_" + std::to_string(nodeNumber) + ".bat";
    const std::string test = testNameOf(nodeNumber, g.NumNodes);
    // The name must fit with its NUL in the 12-byte field before it is copied in.
    if (test.size() >= sizeof parms->TestName)
        return 0;
    snprintf(parms->TestName, sizeof parms->TestName, "%s", test.c_str());

    FILE *f = openScript(batchPath);
    if (f == nullptr) {
        // The open error is shown only when the write-access check returns 1.
        if (PCFileWriteAccess(batchPath.c_str(), 1) == 1)
            PCFilOpenErrMsg(batchPath.c_str());
        return 0;
    }
    // The list writers write through g.BatchFile, which is cleared again once the file is closed.
    g.BatchFile = f;
    int32_t written = BatchKIVProlog(parms->ModuleNames);
    // Every writer runs so that all refusals are told at once; a script with an item
    // left out is never sent.
    if (!PChanMod->BatchKIVList(&parms->NumDevices))
        written = 0;
    if (!PSoftMod->BatchKIVList(&parms->NumModules))
        written = 0;
    if (!PDataMod->BatchKIVList(&parms->NumModules, static_cast<uint32_t>(parms->Spare)))
        written = 0;
    BatchKIVSummary(parms->NumDevices, parms->NumModules, parms->PipeFrameSize);
    fflush(f);
    // The error state is read after the flush, so a failed buffered write is caught. A failed
    // close counts too.
    const bool writeFailed = ferror(f) != 0;
    const bool closeFailed = fclose(f) != 0;
    g.BatchFile = nullptr;
    if (writeFailed || closeFailed) {
        char drive = 'c';
        DWORD available = 0;
        // When free space cannot be read, or some space remains, a plain write error is shown.
        // Zero bytes free is shown as a full disk on that drive.
        if (!GetAvailPCBytes(batchPath.c_str(), &drive, &available, 0) || available > 0)
            PCFilWriteErrMsg(batchPath.c_str());
        else
            PCFilDiskFullMsg(batchPath.c_str(), drive);
        DeletePCFile(batchPath.c_str());
        return 0;
    }
    if (!written) {
        DeletePCFile(batchPath.c_str());
        return 0;
    }
    cursor.off();

    SetStatusMsg(2, msg("TEXT_DOWNLOADING"));
    // The script goes to \batch\<test>.bat. The setup follows as \setup\<test>.qem only if the
    // script transfer succeeded.
    int32_t result = sendFile(batchPath, "\\batch\\" + test + ".bat", "Download Batch File to KIV");
    if (result) {
        // The transfer gets a copy: the setup path slot is never handed out.
        const std::string setupPath = g.Paths[QEM_PATH_SETUP];
        result = sendFile(setupPath, "\\setup\\" + test + ".qem", "Download Test Setup File to KIV");
    }
    cursor.on();
    if (result) {
        SetStatusMsg(2, msg("TEXT_WRTFILTERFILES"));
        PChanMod->FilterFileList(&parms->HSFilterFiles, &parms->LLFilterFiles);
        const std::string install = g.Paths[QEM_PATH_INSTALL];
        // HSFilterFiles come from the install directory's hsfilter and go with type 1.
        // LLFilterFiles come from sfilter and go with type 2.
        for (_tstrList *s = parms->HSFilterFiles; result && s != nullptr; s = s->next) {
            if (!plainFileName(s->text)) {
                PCFilOpenErrMsg(s->text != nullptr ? s->text : "");
                result = 0;
                break;
            }
            const std::string pc = install + "/hsfilter/" + s->text;
            const std::string dev = std::string("\\hsfilter\\") + s->text;
            result = FTPFilterFile(1, &g, pc.c_str(), dev.c_str());
        }
        for (_tstrList *s = parms->LLFilterFiles; result && s != nullptr; s = s->next) {
            if (!plainFileName(s->text)) {
                PCFilOpenErrMsg(s->text != nullptr ? s->text : "");
                result = 0;
                break;
            }
            const std::string pc = install + "/sfilter/" + s->text;
            const std::string dev = std::string("\\sfilter\\") + s->text;
            result = FTPFilterFile(2, &g, pc.c_str(), dev.c_str());
        }
    }
    if (result) {
        cursor.off();
        // The cursor is off while SaveXdcrChanInfo runs and is turned back on after it.
        result = SaveXdcrChanInfo(test.c_str(), dioRemote);
        cursor.on();
    }
    if (result) {
        SetStatusMsg(2, msg("TEXT_WRTRTDINFO"));
        std::vector<uint8_t> rtd = rtdRecords(node);
        // Each record is 52 bytes, so 520 bytes of records give NumRTDisplay 10.
        parms->NumRTDisplay = static_cast<int32_t>(rtd.size() / 52);
        result = MemBufToKIVFile(&g, rtd.data(), static_cast<uint32_t>(rtd.size()), ("\\batch\\" + test + ".rtd").c_str());
        if (result) {
            const uint8_t zeros[72] = {};
            result = MemBufToKIVFile(&g, zeros, sizeof zeros, ("\\last\\" + test + ".rtd").c_str());
        }
    }
    if (result) {
        SetStatusMsg(2, msg("TEXT_WRTREFSHUNTINFO"));
        std::vector<RefShuntFileEntry> entries;
        // Each shunt value is copied bit for bit into a 32-bit word. The list is freed before the
        // size check, so it is gone on both outcomes.
        for (_ptrList *p = parms->RefShunts; p != nullptr; p = p->next) {
            const auto *e = static_cast<const TRefShuntEntry *>(p->data);
            if (e == nullptr)
                continue;
            uint32_t bits;
            memcpy(&bits, &e->ShuntValue, 4);
            entries.push_back({e->ChanID != nullptr ? e->ChanID : "", e->Units != nullptr ? e->Units : "", bits});
        }
        freeRefShunts(&parms->RefShunts);
        if (entries.size() > kRefShuntMaxEntries) {
            initError(FormatString(msg("TEXT_REFSHUNT_TOO_MANY"), static_cast<unsigned long>(entries.size()),
                                   static_cast<unsigned long>(kRefShuntMaxEntries)));
            result = 0;
        } else {
            const std::vector<uint8_t> file = buildRefShuntFile(entries);
            // The file's byte size is stored in the record; DoInit_Main later writes it into the
            // run parameters.
            parms->RefShuntSize = static_cast<int32_t>(file.size());
            result = MemBufToKIVFile(&g, file.data(), static_cast<uint32_t>(file.size()),
                                     ("\\refshunt\\" + test + ".rsc").c_str());
        }
    }
    if (result && (parms->StateMapFiles != nullptr || parms->FlowFiles != nullptr || parms->FluidFiles != nullptr)) {
        // Each kind of table file is numbered from 1, so two state maps and one flow file become
        // fil1.smb, fil2.smb and fil1.cal.
        int n = 1;
        if (parms->StateMapFiles != nullptr)
            SetStatusMsg(2, msg("TEXT_WRTTABLEFILES"));
        for (_tstrList *s = parms->StateMapFiles; result && s != nullptr; s = s->next)
            result = DownLoadStateMap(s->text, n++);
        n = 1;
        if (result && parms->FlowFiles != nullptr)
            SetStatusMsg(2, msg("TEXT_WRTTABLEFILES"));
        for (_tstrList *s = parms->FlowFiles; result && s != nullptr; s = s->next)
            result = DownLoadCatFlow(s->text, n++);
        n = 1;
        if (result && parms->FluidFiles != nullptr)
            SetStatusMsg(2, msg("TEXT_WRTTABLEFILES"));
        for (_tstrList *s = parms->FluidFiles; result && s != nullptr; s = s->next)
            result = DownLoadCatFluid(s->text, n++);
    }
    if (result && parms->SimFiles != nullptr) {
        SetStatusMsg(2, msg("TEXT_WRTSIMFILES"));
        int n = 1;
        for (_tstrList *s = parms->SimFiles; result && s != nullptr; s = s->next)
            result = DownLoadSimFile(s->text, numbered("\\sim", n++, ".sim").c_str());
    }
    // The PC card configuration is written last, only after every other file has gone.
    if (result)
        result = MemBufToKIVFile(&g, parms->PCMConfig.Bytes, KIV_PCMCONFIG_SIZE, "\\pcmcia\\config");
    return result ? 1 : 0;
}

// ---- table files ----

namespace {

// A PC file read whole into memory, at most limit bytes; false when it cannot be read.
bool readPCFile(const char *pcPath, std::string *text, size_t limit = 64u * 1024u * 1024u) {
    // The default limit is 64 MiB. A file larger than the limit, or a read error, gives false.
    FILE *in = fopen(d2u_path(pcPath), "rb");
    if (in == nullptr)
        return false;
    text->clear();
    char buffer[4096];
    size_t n;
    bool ok = true;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) {
        if (text->size() + n > limit) {
            ok = false;
            break;
        }
        text->append(buffer, n);
    }
    if (ferror(in))
        ok = false;
    fclose(in);
    return ok;
}

// A scratch file of our own in the working directory, removed when it goes.
struct ScratchFile {
    std::string path; // with "/" separators
    int fd = -1;
    // mkstemp creates a new, unique file. On failure path stays empty, so the destructor unlinks
    // nothing.
    ScratchFile() {
        const char *dir = d2u_path(SharedGlobal.Paths[QEM_PATH_WORKDIR]);
        std::string tmpl = dir[0] != '\0' ? dir : ".";
        tmpl.append("/FileVeskXXXXXX");
        fd = mkstemp(tmpl.data());
        if (fd >= 0)
            path = tmpl;
    }
    ~ScratchFile() {
        if (fd >= 0)
            close(fd);
        if (!path.empty())
            unlink(path.c_str());
    }
    // Partial writes are continued from where they stopped; a write that returns 0 or less fails.
    bool writeAll(const void *data, size_t size) {
        const auto *p = static_cast<const uint8_t *>(data);
        while (size > 0) {
            const ssize_t w = write(fd, p, size);
            if (w <= 0)
                return false;
            p += w;
            size -= static_cast<size_t>(w);
        }
        return true;
    }
};

void warn(const std::string &text) { notify(text, QEM_ICON_WARNING, QEM_BUTTONS_OK); }

// A text file sent with "File = <path>" after it.
int32_t sendWithTrailer(const char *pcPath, const std::string &text, const char *lead, const std::string &device) {
    // With lead "\n" and path a.smt, the file ends with the text followed by "\nFile = a.smt".
    const std::string copy = text + FormatString("%sFile = %s", lead, pcPath);
    return MemBufToKIVFile(&SharedGlobal, copy.data(), static_cast<uint32_t>(copy.size()), device.c_str());
}

} // namespace

// The text is converted into binary values in a scratch file. That file is closed before the
// transfer and removed when scratch goes out of scope.
int32_t QemMain::DownLoadSimFile(const char *pcPath, const char *devicePath) {
    if (pcPath == nullptr || devicePath == nullptr)
        return 0;
    std::string text;
    if (!CanOpenPCFile(pcPath) || !readPCFile(pcPath, &text)) {
        warn(FormatString(msg("TEXT_SIMOPENFAIL"), pcPath));
        return 0;
    }
    ScratchFile scratch;
    if (scratch.fd < 0) {
        warn(FormatString(msg("TEXT_PCCREATEFILFAIL"), "FileVesk.$$$"));
        return 0;
    }
    std::vector<uint8_t> values;
    unsigned long bad = 0;
    switch (convertSimText(text, &values, &bad)) {
    case SimResult::BadField:
        warn(FormatString(msg("TEXT_SIMFILFIELDBAD"), bad, pcPath));
        return 0;
    case SimResult::Empty:
        warn(FormatString(msg("TEXT_SIMFILEEMPTY"), pcPath));
        return 0;
    case SimResult::Ok:
        break;
    }
    if (!scratch.writeAll(values.data(), values.size())) {
        warn(FormatString(msg("TEXT_PCFILEWRTFAIL"), scratch.path.c_str()));
        return 0;
    }
    close(scratch.fd);
    scratch.fd = -1;
    // For more than 10000 bytes the transfer runs with its fourth flag set and the wait cursor
    // turned off, which is restored afterwards.
    const bool big = values.size() > 10000;
    int xfer = 0;
    KIVFileXferParms p{scratch.path.c_str(), devicePath, 1, big ? 1 : 0, "Download Simulation File to KIV", &xfer,
                       nullptr};
    if (big)
        ExitKIVWait();
    const int32_t r = FileXferToKIV(&SharedGlobal, &p) ? 1 : 0;
    if (big)
        InitKIVWait();
    return r;
}

// The converted table goes to \statemap\filN.smb. The source text, with its file line appended,
// goes to \statemap\filN.sma under the same N.
int32_t QemMain::DownLoadStateMap(const char *pcPath, int32_t n) {
    if (pcPath == nullptr)
        return 0;
    std::string text;
    if (!CanOpenPCFile(pcPath) || !readPCFile(pcPath, &text, qemtables::kStateMapFileLimit)) {
        warn(FormatString(msg("TEXT_SM_OPENFAIL"), pcPath));
        return 0;
    }
    std::vector<uint8_t> table;
    int entry = 0;
    switch (convertStateMap(text, &table, &entry)) {
    case StateMapResult::BadValues:
        warn(FormatString(msg("TEXT_SMFIL_BADVALUES"), pcPath, entry));
        return 0;
    case StateMapResult::BadMinMax:
        warn(FormatString(msg("TEXT_SMFIL_BADMINMAX"), pcPath, entry));
        return 0;
    case StateMapResult::TooMany:
        warn(FormatString(msg("TEXT_SMFIL_BADNUMENTRIES"), pcPath, kStateMapMaxEntries));
        return 0;
    case StateMapResult::Empty:
        warn(FormatString(msg("TEXT_SMFIL_ZEROENTRIES"), pcPath));
        return 0;
    case StateMapResult::Ok:
        break;
    }
    if (!MemBufToKIVFile(&SharedGlobal, table.data(), static_cast<uint32_t>(table.size()),
                         numbered("\\statemap", n, ".smb").c_str()))
        return 0;
    return sendWithTrailer(pcPath, text, "\n", numbered("\\statemap", n, ".sma"));
}

// The fluid file is sent as it was read, with three newlines and its file line appended, as
// \catfluid\filN.fld.
int32_t QemMain::DownLoadCatFluid(const char *pcPath, int32_t n) {
    if (pcPath == nullptr)
        return 0;
    std::string text;
    if (!CanOpenPCFile(pcPath) || !readPCFile(pcPath, &text)) {
        warn(FormatString(msg("TEXT_CATFLUID_OPENFAIL"), pcPath));
        return 0;
    }
    return sendWithTrailer(pcPath, text, "\n\n\n", numbered("\\catfluid", n, ".fld"));
}

// The flow file is sent as it was read, with three newlines and its file line appended, as
// \catflow\filN.cal.
int32_t QemMain::DownLoadCatFlow(const char *pcPath, int32_t n) {
    if (pcPath == nullptr)
        return 0;
    std::string text;
    if (!CanOpenPCFile(pcPath) || !readPCFile(pcPath, &text)) {
        warn(FormatString(msg("TEXT_CATFLOW_OPENFAIL"), pcPath));
        return 0;
    }
    return sendWithTrailer(pcPath, text, "\n\n\n", numbered("\\catflow", n, ".cal"));
}
