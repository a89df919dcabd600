// A setup with every kind goes through load and save as the test library does: the saved
// bytes are golden, and load, save, load, save gives the same bytes again.
#include "hard_fixture.h"
#include "hardsetup.h"

namespace {

using namespace hardtest;

// Thirteen HardItem sections with MS_DIO and MS_HLSS twice each. DIO2 and HSS2 carry VL. serials.
// DVB1 names DIO1 as its parent. The SmartIndex values 1 to 5 refer to the five SmartItem
// sections.
const char *const kSetup =
    "[HardItem_1]\nPrefix=MS_MPB\nNodeName=Node1\nID=MPB1\nCode=v3.1\nSN=QX.12-0001\nECNCount=1\n"
    "ECNNumber_1=1234\nECNeDate_1=120448\nPipeFrameSize_5x=0\nPCMCardState=3\nPCMModelNum=CF 1GB\n"
    "PCMSerialNum=  77\nPCMFormat=DOS VFAT\n"
    "[HardItem_2]\nPrefix=MS_DIO\nNodeName=Node1\nID=DIO1\nCode=v1.5\nSN=QX.01-0002\nFirmwareType=DIO_2VBC\n"
    "InputMask_1=F0F\nOutputPower_1=12\nInputThreshold_1=2500\nThresholdMode_2=Zero Crossing\nMDI_Active=1\n"
    "MDI_Delay=20000\nMDI_Decimate=4\nGPSModel=Generic\n"
    "[HardItem_3]\nPrefix=MS_DIO\nNodeName=Node1\nID=DIO2\nCode=v1.5\nSN=VL.01-0003\nGPS_Clock_Active=0\n"
    "[HardItem_4]\nPrefix=MS_HLSS\nNodeName=Node1\nID=HSS1\nCode=v1.0\nSN=QX.01-0004\n"
    "SmartIndex_1=1\nSmartType_1=Isolated Thermocouple\nSmartIndex_5=2\nSmartType_5=Isolated Thermocouple\n"
    "SmartIndex_16=3\nSmartType_16=Isolated Thermocouple\n"
    "[HardItem_5]\nPrefix=MS_HLSS\nNodeName=Node1\nID=HSS2\nCode=v1.0\nSN=VL.01-0005\n"
    "SmartIndex_2=4\nSmartType_2=Isolated Thermocouple\nSmartIndex_4=5\nSmartType_4=Isolated Thermocouple\n"
    "[HardItem_6]\nPrefix=MS_BRIDGE\nNodeName=Node1\nID=BRG1\nCode=v1.0\nSN=QX.01-0006\nDaughterBoard=1\n"
    "[HardItem_7]\nPrefix=MS_VBUS\nNodeName=Node1\nID=VBB1\nCode=v2.0\nSN=QX.01-0007\nNumHardInterfaces=3\n"
    "HardInterface_1=CAN\nNumDataBases_1=2\nDataBase_1_1=j1939\nDBChecksum_1_1=1A2B\nDataBase_1_2=obd\n"
    "DBChecksum_1_2=FF\nBaudRate_1=250000\nHardInterface_2=PWM\nPassiveMode_2=0\nQueryRate_2=2.5\n"
    "HardInterface_3=J1708\nSrcAddrOverride_3=1\nSourceAddr_3=0x80\n"
    "[HardItem_8]\nPrefix=MS_DIOVBB\nNodeName=Node1\nID=DVB1\nCode=v2.4\nSN=QX.01-0008\nVBM_HardInterface=CAN\n"
    "VBM_HardParentID=DIO1\nVBM_BankIdx=0\nVBM_ConnIdx=1\nNumHardInterfaces=1\nHardInterface_1=CAN\n"
    "[HardItem_9]\nPrefix=MS_ISOTC\nNodeName=Node1\nID=ITC1\nCode=v1.0\nSN=QX.01-0009\nTCType=2\n"
    "[HardItem_10]\nPrefix=MS_UDB\nNodeName=Node1\nID=UDB1\nCode=v1.0ir7\nSN=QX.01-0010\nDaughterBoard=1\n"
    "[HardItem_11]\nPrefix=MS_MDI\nNodeName=Node1\nID=MDI1\nCode=v1.0\nSN=QX.01-0011\n"
    "[HardItem_12]\nPrefix=VL_PWR\nNodeName=Node1\nID=PWR1\nCode=n/p\nSN=VLPWR.00-0000\n"
    "[HardItem_13]\nPrefix=MS_CATPCM\nNodeName=Node1\nID=CTP1\nCode=v2.1\nSN=QX.01-0013\n"
    "[SmartItem_1]\nSN=SMITC1-0001\nCode=v1.1\nOffset=0.5\nUI_Name=left\n"
    "[SmartItem_2]\nSN=SMITC1-0002\nCode=v1.1\n"
    "[SmartItem_3]\nSN=SMITC1-0003\nCode=v1.1\n"
    "[SmartItem_4]\nSN=SMITC1-0004\nCode=v1.2\n"
    "[SmartItem_5]\nSN=SMITC1-0005\nCode=v1.2\nGain=2\n";

class RoundTrip : public HardTest {
protected:
    // Symbol lookup passed to hardsetup so it can reach each kind's operations by name.
    static void *find(const char *name) { return Host::find(name); }
    // Creates a writer with 64, saves the list into it, flushes to tmp/saved.qem, destroys the
    // writer, and returns the file's bytes.
    std::string saveList(const std::vector<_genhard *> &list) {
        TQEMWriteProfileState *w = nullptr;
        EXPECT_EQ(CreateQEMWriteProfiler(64, &w), 1);
        hardsetup::save(find, list, w);
        const std::string path = tmp + "/saved.qem";
        EXPECT_EQ(FlushQEMWriteProfiler(path.c_str(), w), 1);
        DestroyQEMWriteProfiler(w);
        return readFile(path);
    }
    // Writes text to tmp/setup.qem, then loads it through a read profiler. load fills prefixes as
    // it goes.
    std::vector<_genhard *> loadText(const std::string &text, std::vector<std::string> &prefixes) {
        const std::string path = tmp + "/setup.qem";
        std::ofstream(path) << text;
        TQEMReadProfileState *r = nullptr;
        EXPECT_EQ(CreateQEMReadProfiler(1, path.c_str(), 64, &r), 1);
        auto list = hardsetup::load(find, r, shared.get(), prefixes);
        DestroyQEMReadProfiler(r);
        return list;
    }
};

TEST_F(RoundTrip, EveryKindSavesToGoldenBytesAndRoundTrips) {
    std::vector<std::string> p1, p2;
    auto first = loadText(kSetup, p1);
    // One board per HardItem section.
    ASSERT_EQ(first.size(), 13u);
    const std::string saved = saveList(first);
    // HARD_UPDATE_GOLDEN=1 rewrites the golden file after a deliberate format change.
    if (getenv("HARD_UPDATE_GOLDEN") != nullptr) std::ofstream(std::string(QEMMSHRD_GOLDEN_DIR) + "/every_kind.qem") << saved;
    const std::string golden = readFile(std::string(QEMMSHRD_GOLDEN_DIR) + "/every_kind.qem");
    EXPECT_EQ(saved, golden);
    // The second load reads the saved bytes. Saving it again must reproduce them exactly.
    auto second = loadText(saved, p2);
    EXPECT_EQ(saveList(second), saved);
    // Every pair compares equal with the setup's own.
    for (size_t i = 0; i < first.size(); ++i) {
        SCOPED_TRACE(first[i]->Prefix);
        // MS_HLSS's Compare takes a third output, replaced, which must come back 0. Other kinds go
        // through call2.
        if (std::string(first[i]->Prefix) == "MS_HLSS") {
            int32_t replaced = -1;
            auto cmp = reinterpret_cast<int32_t (*)(_genhard *, _genhard *, int32_t *)>(fn("MS_HLSS", "Compare"));
            EXPECT_EQ(cmp(first[i], second[i], &replaced), 1);
            EXPECT_EQ(replaced, 0);
        } else {
            EXPECT_EQ(call2(first[i], "Compare", second[i]), 1);
        }
        // Spec texts must agree after the second load as well.
        EXPECT_STREQ(first[i]->SpecText, second[i]->SpecText);
    }
    // Copies of the kinds that have one are their own and clean to destroy.
    for (_genhard *h : first) {
        // Kinds without a Copy operation are skipped.
        if (fn(h->Prefix, "Copy") == nullptr) continue;
        // The copy starts as a bytewise copy of the header. Copy must then give it its own ModRec,
        // so destroying the copy leaves h intact.
        _genhard copy = *h;
        EXPECT_EQ(call2(h, "Copy", &copy), 1);
        EXPECT_STREQ(copy.SpecText, h->SpecText);
        EXPECT_NE(copy.ModRec, h->ModRec);
        call1(&copy, "Destroy");
    }
    // chkLoadX runs on the first list before both lists are destroyed.
    hardsetup::chkLoadX(find, first);
    hardsetup::destroy(find, first);
    hardsetup::destroy(find, second);
}

} // namespace
