// The boards of node "nodeA" that the transducer types' tests set channels on, as
// setup sections from hardware item `first` on: a processor board (MPB_0), a DIO board of
// three banks (DIO1) and a lite one (DIO2), a high-level board (HLV1), an isolated
// thermocouple board of type K (ITC1) and a standard one (STC1).
#pragma once

#include <string>

namespace qemfixture {

inline std::string channelBoards(int first) {
    auto item = [first](int n, const std::string &body) {
        return "[HardItem_" + std::to_string(first + n) + "]\n" + body + "\n";
    };
    std::string dio;
    for (int b = 1; b <= 3; ++b)
        dio += "InputMask_" + std::to_string(b) + "=FFF\nThresholdMode_" + std::to_string(b) +
               "=Zero Crossing\nInputThreshold_" + std::to_string(b) + "=1800\nOutputPower_" + std::to_string(b) +
               "=5\n";
    return item(0, "Prefix=MS_MPB\nNodeName=nodeA\nID=MPB_0\nCode=v4.8\nSN=QXMPB.01-1\n") +
           item(1, "Prefix=MS_DIO\nNodeName=nodeA\nID=DIO1\nCode=v1.5\nSN=QX.01-0002\nECNCount=0\nBadCharData=0\n"
                   "FirmwareType=DIO\n" + dio + "GPS_Clock_Active=0\nMDI_Active=0\nMDI_Delay=10000\nMDI_Decimate=2\n"
                   "GPSModel=\n") +
           item(2, "Prefix=MS_DIO\nNodeName=nodeA\nID=DIO2\nCode=v1.5\nSN=VL.01-0003\nECNCount=0\nBadCharData=0\n"
                   "FirmwareType=DIO\nInputMask_1=FFF\nThresholdMode_1=Zero Crossing\nInputThreshold_1=1800\n"
                   "OutputPower_1=5\nGPS_Clock_Active=0\nMDI_Active=0\nMDI_Delay=10000\nMDI_Decimate=2\nGPSModel=\n") +
           item(3, "Prefix=MS_HILEV\nNodeName=nodeA\nID=HLV1\nCode=v1.0\nSN=QXHLB.01-1\nECNCount=0\nBadCharData=0\n") +
           item(4, "Prefix=MS_ISOTC\nNodeName=nodeA\nID=ITC1\nCode=v1.0\nSN=QX.01-0009\nTCType=3\nECNCount=0\n"
                   "BadCharData=0\n") +
           item(5, "Prefix=MS_STDTC\nNodeName=nodeA\nID=STC1\nCode=v1.0\nSN=QXSTC.01-1\nECNCount=0\nBadCharData=0\n");
}

// Two low-level boards of node "nodeA" from hardware item `first` on: LLB1 without
// engineering changes and LLB2 with change 1298 logged (no six-wire shunt on it).
inline std::string lowLevelBoards(int first) {
    auto item = [first](int n, const std::string &body) {
        return "[HardItem_" + std::to_string(first + n) + "]\n" + body + "\n";
    };
    return item(0, "Prefix=MS_LOLEV\nNodeName=nodeA\nID=LLB1\nCode=v1.0\nSN=QXLLB.01-1\nECNCount=0\nBadCharData=0\n") +
           item(1, "Prefix=MS_LOLEV\nNodeName=nodeA\nID=LLB2\nCode=v1.0\nSN=QXLLB.01-2\nECNCount=1\n"
                   "ECNNumber_1=1298\nECNeDate_1=60126\nBadCharData=0\n");
}

} // namespace qemfixture
