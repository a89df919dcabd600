// Test initialisation: the run parameters and the initialise request of one node.
#include "kivmstack.h"
#include "main_internal.h"
#include "testcmd.h"

using namespace qemmain;

namespace {

// The remote control lines and limits of the run parameters: the processor board's
// settings for source 1, the DIO board's otherwise.
void putRemoteSettings(RunParms &p, uint16_t remoteSource) {
    const TSharedGlobal &g = SharedGlobal;
    const bool mpb = remoteSource == 1;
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
    RunParms p;
    p.setU32(runparms::NodeType, static_cast<uint32_t>(nodeType));
    p.setU16(runparms::RemoteControl, remoteSource);
    p.setU16(runparms::RemoteSuspend, 0);
    putRemoteSettings(p, remoteSource);
    for (int i = 0; i < 8; ++i)
        p.b[runparms::TrigDefined + i] = static_cast<uint8_t>(parms.UserTriggers[i] & 0xff);
    // The names were checked against their rooms before any node was asked; what would
    // still not fit is cut at its room rather than spilling into the next field.
    const std::string setup(setupName != nullptr ? setupName : "");
    p.setText(runparms::SetupName, runparms::SetupNameRoom,
              setup.substr(0, runparms::SetupNameRoom - 1).c_str());
    const std::string test(parms.TestName, strnlen(parms.TestName, sizeof parms.TestName));
    p.setText(runparms::DeviceSetupName, runparms::TestNameRoom, test.substr(0, runparms::TestNameRoom - 1).c_str());
    p.setText(runparms::DataSetName, runparms::TestNameRoom, test.substr(0, runparms::TestNameRoom - 1).c_str());
    p.setU32(runparms::RefShuntSize, static_cast<uint32_t>(parms.RefShuntSize));
    p.setU32(runparms::Fixed432, 3);
    p.setU32(runparms::Fixed436, 150);
    const std::string gps(parms.GPSClockBoard, strnlen(parms.GPSClockBoard, sizeof parms.GPSClockBoard));
    p.setText(runparms::GPSClockBoard, runparms::GPSClockBoardRoom,
              gps.substr(0, runparms::GPSClockBoardRoom - 1).c_str());
    return p;
}

} // namespace qemmain

int32_t QemMain::DoInit_Main(TKIVTestInitParms *parms, const char *setupName, uint16_t remoteSource, int32_t nodeType) {
    if (parms == nullptr)
        return 0;
    WaitCursor cursor(true);
    if (!OpenControlPanel())
        return 0;
    const RunParms p = initRunParms(*parms, setupName, remoteSource, nodeType);
    int32_t result = SetKIVRunParms(SharedGlobal.CommLink, p.b);
    if (result) {
        TGenKIVRunState request{};
        request.TestInitialized = 1;
        uint8_t block[KIV_RUNREQUEST_SIZE];
        encodeRunRequest(request, block);
        result = SetKIVRunRequest(SharedGlobal.CommLink, block);
    }
    if (result)
        result = waitForDevice(kWaitInitMs, cursor, runStatePoll([](const TGenKIVRunState &s) {
                                   return s.TestInitialized != 0 && s.PostRunTasks == 0;
                               }));
    closeControlPanel(this);
    return result ? 1 : 0;
}
