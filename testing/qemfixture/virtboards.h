// The virtual modules of node "nodeA", set up on the installation fixture's data bases:
// setup sections from hardware item `first` on. The vehicle bus module (VB1) has two
// interfaces, CAN with two data bases and J1708 with one; the Cat PCM (PCM1), Cat ECM
// (ECM1), serial (SER1), DIO GPS (GPS1) and DIO vehicle bus (DVB1, on bank A of DIO1 of
// chanboards.h) modules one each. The checksums are the files' byte sums.
#pragma once

#include <string>

namespace qemfixture {

// Checksums of the fixture's data base files, by the path from the data base directory on.
struct VirtDataBaseSum {
    const char *relative;
    unsigned sum;
};
inline constexpr VirtDataBaseSum kVirtDataBaseSums[] = {
    {"CatE_db/ECM/engine.txt", 0x62AA},   {"CatE_db/ECM/messages.txt", 0x3EC3}, {"CatE_db/ECM2/trans.txt", 0x433D},
    {"CatP_db/PCM/engine.txt", 0xB527},   {"CatP_db/PCM2/trans.txt", 0x6A59},   {"DGPS_db/NMEA/gps.txt", 0x5B8B},
    {"DGPS_db/NMEA2/gps2.txt", 0x3FAE},   {"MSer_db/J1708/serial.txt", 0x5667}, {"MSer_db/RS232/ascii.txt", 0x4580},
    {"VBus_db/CAN/engine.txt", 0xED6F},   {"VBus_db/CAN/trans.txt", 0x5DD5},    {"VBus_db/J1708/body.txt", 0x545D},
    {"VBus_db/J1708/nounits.txt", 0x428C},
};

inline std::string virtualBoards(int first) {
    auto item = [first](int n, const std::string &body) {
        return "[HardItem_" + std::to_string(first + n) + "]\n" + body + "\n";
    };
    return item(0, "Prefix=MS_VBUS\nNodeName=nodeA\nID=VB1\nCode=v2.0\nSN=QXVBUS.01-1\nECNCount=0\n"
                   "NumHardInterfaces=2\nHardInterface_1=CAN\nNumDataBases_1=2\nDataBase_1_1=engine\n"
                   "DBChecksum_1_1=ED6F\nDataBase_1_2=trans\nDBChecksum_1_2=5DD5\nPassiveMode_1=1\nQueryRate_1=0\n"
                   "BaudRate_1=250000\nHardInterface_2=J1708\nNumDataBases_2=1\nDataBase_2_1=body\n"
                   "DBChecksum_2_1=545D\nPassiveMode_2=1\nQueryRate_2=0\n") +
           item(1, "Prefix=MS_CATPCM\nNodeName=nodeA\nID=PCM1\nCode=v2.1\nSN=QXPCM.01-1\nECNCount=0\n"
                   "NumHardInterfaces=1\nHardInterface_1=PCM\nNumDataBases_1=1\nDataBase_1_1=engine\n"
                   "DBChecksum_1_1=B527\nWordLenType_1=1\nInputType_1=1\n") +
           item(2, "Prefix=MS_CATECM\nNodeName=nodeA\nID=ECM1\nCode=v2.1\nSN=QXECM.01-1\nECNCount=0\n"
                   "NumHardInterfaces=1\nHardInterface_1=ECM\nNumDataBases_1=1\nDataBase_1_1=engine\n"
                   "DBChecksum_1_1=62AA\n") +
           item(3, "Prefix=MS_MPBSER\nNodeName=nodeA\nID=SER1\nCode=v2.0\nSN=QXSER.01-1\nECNCount=0\n"
                   "NumHardInterfaces=1\nHardInterface_1=J1708\nNumDataBases_1=1\nDataBase_1_1=serial\n"
                   "DBChecksum_1_1=5667\nPassiveMode_1=1\nQueryRate_1=0\n") +
           item(4, "Prefix=MS_DIOGPS\nNodeName=nodeA\nID=GPS1\nCode=v2.0\nSN=QXGPS.01-1\nECNCount=0\n"
                   "NumHardInterfaces=1\nHardInterface_1=NMEA\nNumDataBases_1=1\nDataBase_1_1=gps\n"
                   "DBChecksum_1_1=5B8B\n") +
           item(5, "Prefix=MS_DIOVBB\nNodeName=nodeA\nID=DVB1\nCode=v2.4\nSN=QXDVB.01-1\nECNCount=0\n"
                   "VBM_HardInterface=CAN\nVBM_HardParentID=DIO1\nVBM_BankIdx=0\nVBM_ConnIdx=1\n"
                   "NumHardInterfaces=1\nHardInterface_1=CAN\nNumDataBases_1=1\nDataBase_1_1=engine\n"
                   "DBChecksum_1_1=ED6F\nPassiveMode_1=1\nQueryRate_1=0\nBaudRate_1=250000\n");
}

} // namespace qemfixture
