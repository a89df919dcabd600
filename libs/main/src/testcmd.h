// What the test commands of the document share: the run state and run parameter blocks
// as the device lays them out, the per-node record of a test initialisation, the wait
// cursor that never nests, the loop that waits for the device, and the steps of the
// command pattern (node list of the initialised test, node walk, control link close).
#pragma once

#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>

#include "kivmstack.h"
#include "main_internal.h"

// The device's PC card configuration of a test: 76 bytes, little-endian, kept as the
// bytes that go to "\pcmcia\config".
struct TSpeKIVPCMConfig {
    uint8_t Bytes[KIV_PCMCONFIG_SIZE];
};

// One network node's share of a test initialisation. DoInit makes one per node,
// zero-filled, and frees the lists after the last node.
struct TKIVTestInitParms {
    int32_t BoardKind;      // processor board kind; 3: remote control through a DIO board
    int32_t NumDevices;     // device profiles written to the script so far
    int32_t NumModules;     // module profiles written to the script so far
    int32_t Spare;          // handed to the data mode list writer, which ignores it
    int32_t NumRTDisplay;   // run time display records of the node
    int32_t RefShuntSize;   // bytes of the reference shunt file; RunParms offset 420
    int32_t UserTriggers[8]; // nonzero for each interactive trigger the setup defines
    char TestName[12];      // "test" or "test_%lu_%lu"
    char GPSClockBoard[12]; // connection name of the DIO board generating the GPS clock
    int32_t PipeFrameSize;  // "PipeFrameSize_5x" of the node's processor board
    _tstrList *SimFiles;
    _tstrList *StateMapFiles;
    _tstrList *FlowFiles;
    _tstrList *FluidFiles;
    _tstrList *ModuleNames;
    _tstrList *HSFilterFiles;
    _tstrList *LLFilterFiles;
    _ptrList *RefShunts; // of TRefShuntEntry, owned by the list
    void *RTDisplayBuffer;
    TSpeKIVPCMConfig PCMConfig;
};

namespace qemmain {

// ---- little-endian fields of the device blocks ----

inline void putLE32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline void putLE16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putLEF32(uint8_t *p, float v) {
    uint32_t bits;
    memcpy(&bits, &v, 4);
    putLE32(p, bits);
}
inline uint32_t getLE32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t getLE16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline float getLEF32(const uint8_t *p) {
    const uint32_t bits = getLE32(p);
    float v;
    memcpy(&v, &bits, 4);
    return v;
}

// ---- run state words and the run request ----

// The request block of the run state: seven words, each sent as 0 or 1.
inline void encodeRunRequest(const TGenKIVRunState &s, uint8_t out[KIV_RUNREQUEST_SIZE]) {
    const uint32_t words[7] = {s.ResetLock, s.TestInitialized, s.RunPreview, s.RunStarted,
                               s.PostRunTasks, s.RunStateChange, s.PowerFail};
    for (int i = 0; i < 7; ++i)
        putLE32(out + 4 * i, words[i] != 0 ? 1u : 0u);
}

// The run request words that a request block read back from the device holds.
inline TGenKIVRunState decodeRequest(const uint8_t *b) {
    TGenKIVRunState s{};
    s.TestInitialized = getLE32(b + 4);
    s.RunPreview = getLE32(b + 8);
    s.RunStarted = getLE32(b + 12);
    s.PostRunTasks = getLE32(b + 16);
    return s;
}

// ---- the run parameter block ----

// Byte offsets of the fields the desktop reads or writes. The run description is 64
// bytes: the device keeps its own words from 392 on (the setup copy's place among
// them), which the desktop sends back as it read them.
namespace runparms {
constexpr size_t NodeType = 0;
constexpr size_t RemoteControl = 4;
constexpr size_t RemoteSuspend = 6;
constexpr size_t RunStopInBit = 8;
constexpr size_t RunningOutBit = 12;
constexpr size_t AlarmOutBit = 13;
constexpr size_t RAMMemLowOutBit = 14;
constexpr size_t PCMMemLowOutBit = 15;
constexpr size_t RAMMemLowPercent = 16;
constexpr size_t PCMMemLowPercent = 20;
constexpr size_t TrigDefined = 24;
constexpr size_t TrigStates = 32;
constexpr size_t RunNumber = 40;
constexpr size_t Cleared44 = 44;
constexpr size_t SetupName = 48;
constexpr size_t SetupNameRoom = 256;
constexpr size_t DeviceSetupName = 304;
constexpr size_t DataSetName = 316;
constexpr size_t TestNameRoom = 12;
constexpr size_t Description = 328;
constexpr size_t DescriptionRoom = 64;
constexpr size_t RefShuntSize = 420;
constexpr size_t RunTime = 424;
constexpr size_t Cleared428 = 428;
constexpr size_t Fixed432 = 432;
constexpr size_t Fixed436 = 436;
constexpr size_t PreviewFlag = 440;
constexpr size_t GPSClockBoard = 444;
constexpr size_t GPSClockBoardRoom = 12;
} // namespace runparms

struct RunParms {
    uint8_t b[KIV_RUNPARMS_SIZE] = {};

    uint32_t u32(size_t off) const { return getLE32(b + off); }
    uint16_t u16(size_t off) const { return getLE16(b + off); }
    float f32(size_t off) const { return getLEF32(b + off); }
    void setU32(size_t off, uint32_t v) { putLE32(b + off, v); }
    void setU16(size_t off, uint16_t v) { putLE16(b + off, v); }
    void setF32(size_t off, float v) { putLEF32(b + off, v); }
    // The text, NUL-terminated inside the field's room, the rest zero; false (the field
    // untouched) when it does not fit.
    bool setText(size_t off, size_t room, const char *text) {
        const size_t n = text != nullptr ? strlen(text) : 0;
        if (n >= room)
            return false;
        memset(b + off, 0, room);
        if (n > 0)
            memcpy(b + off, text, n);
        return true;
    }
    // The text of a field, read to its room even when the device left no NUL.
    std::string text(size_t off, size_t room) const {
        return std::string(reinterpret_cast<const char *>(b + off), strnlen(reinterpret_cast<const char *>(b + off), room));
    }
};

// Remote control runs when a test is initialised and its run parameters ask for it
// without a suspension.
inline bool remoteCtrlActive(uint32_t initialised, const uint8_t *parms) {
    return initialised != 0 && getLE16(parms + runparms::RemoteControl) != 0 &&
           getLE16(parms + runparms::RemoteSuspend) == 0;
}
inline bool remoteCtrlActive(const TSpeKIVTestStatus &s) {
    return remoteCtrlActive(s.RunState.TestInitialized, s.RunParms);
}
// Why a task on the running test (stop, triggers) is refused, as a message key; null
// when the node can take it.
inline const char *runningTaskRefusal(const TSpeKIVTestStatus &status) {
    const TGenKIVRunState &s = status.RunState;
    if (s.ResetLock)
        return "TEXT_LINX_RESETLOCK";
    if (!s.RunStarted && !s.RunPreview)
        return "TEXT_NOTESTRUNNING";
    if (remoteCtrlActive(status))
        return "TEXT_NOTASK_REMOTECTRL";
    return nullptr;
}

// The run parameters a test initialisation writes for one node.
RunParms initRunParms(const TKIVTestInitParms &parms, const char *setupName, uint16_t remoteSource, int32_t nodeType);

// ---- the wait cursor ----

// InitKIVWait and ExitKIVWait do not nest: this keeps whether the cursor is on, so that
// every path ends it exactly once. It ends with the scope.
class WaitCursor {
public:
    WaitCursor() = default;
    explicit WaitCursor(bool start) {
        if (start)
            on();
    }
    ~WaitCursor() { off(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
    void on() {
        if (!on_) {
            InitKIVWait();
            on_ = true;
        }
    }
    void off() {
        if (on_) {
            ExitKIVWait();
            on_ = false;
        }
    }
    bool isOn() const { return on_; }

private:
    bool on_ = false;
};

// ---- waiting for the device ----

// Limits of the device waits in milliseconds.
constexpr uint32_t kWaitInitMs = 30000;
constexpr uint32_t kWaitRunMs = 60000;
constexpr uint32_t kWaitStopMs = 40000;
constexpr uint32_t kWaitEndMs = 10000;
constexpr uint32_t kWaitSuspendMs = 80000;

// What one poll of the device found.
enum class Poll { Failed, Pending, Done };

// Polls every 500 ms until the poll reports completion (1), a failed read, the user's
// abort in the count-down display, or the limit (one time-out message). After 15 s the
// wait cursor is dropped (through cursor, so the caller's end does not drop it again)
// and the count-down display opens. Returns 1 on completion.
int32_t waitForDevice(uint32_t limitMs, WaitCursor &cursor, const std::function<Poll()> &poll);

// The usual poll: the run state words through the open control link, done when check
// says so.
std::function<Poll()> runStatePoll(const std::function<bool(const TGenKIVRunState &)> &done);

// A request the device dropped, told with the abort text of the key and then the
// device's own error and status messages, which say why.
void tellDroppedRequest(const char *abortKey);

// ---- the command pattern ----

// The node list of the test initialised on the device of the link preferences.
struct InitNodeList {
    int32_t initialised = 0;
    uint32_t number = 0;
    uint32_t count = 0;
    _netnode *list = nullptr;
    InitNodeList() = default;
    InitNodeList(const InitNodeList &) = delete;
    InitNodeList &operator=(const InitNodeList &) = delete;
    ~InitNodeList() { release(); }
    void release();
};

// Step 1 of every command on an initialised test: under the wait cursor, open the link
// of the preferences, read the node list, close it. 0 on failure.
int32_t readInitNodeList(QemMain *doc, InitNodeList *out);

// "There is no test initialized." (information).
void tellNoTestInit();

// Opens each node of the list in turn (under the wait cursor when asked), calls
// step(node, index) and closes the node; stops at the first step or open that fails.
// Returns 1 when every node went well.
int32_t forEachNode(QemMain *doc, _netnode *list, bool cursorAroundOpen,
                    const std::function<int32_t(_netnode *, long)> &step);

// Closes the control link and hands a nonzero status to SortOutCommError.
void closeControlPanel(QemMain *doc);

// The refusal shared by the commands for a device that starts up after a reset.
void tellResetLock();
// The refusal of a task while remote control is active.
void tellRemoteCtrlActive();

// Purges the PC card of the node's processor board, the test's storage, once the test
// initialisation's questions have all been answered; 1 when it was purged.
int32_t purgeNodeCard(const char *node);

} // namespace qemmain
