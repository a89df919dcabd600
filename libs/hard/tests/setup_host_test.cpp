// Setup keys, listings and spec strings of every kind through their operations by name:
// the ECN list, edge cases of each kind, and load-save-load round trips.
#include "hard_fixture.h"

namespace {

using namespace hardtest;

// The fixture adds nothing to HardTest.
class Setup : public HardTest {};

TEST_F(Setup, EcnListAndListingsAreByteExact) {
    // The listing pads the number to six digits (001234) and shows date 120448 as [12/04/48]. The
    // save writes it back padded, and for MS_HILEV adds BadCharData=0.
    _genhard *h = loadFrom("MS_HILEV", "ECNCount=1\nECNNumber_1=1234\nECNeDate_1=120448\n");
    EXPECT_EQ(listing(h), "    ECN Count         = 1\n     ECN Entry #01    = 001234 [12/04/48]\n"
                          "    Char Data Valid   = Yes\n");
    // The tab-delimited form shows only the count and the numbers.
    EXPECT_EQ(listing(h, "TabDelList"), "\tCount=1 [001234]");
    EXPECT_STREQ(h->SpecText, "ECNs=1");
    EXPECT_EQ(save(h), "[HardItem_1]\nECNCount=1\nECNNumber_1=001234\nECNeDate_1=120448\nBadCharData=0\n");
}

TEST_F(Setup, EcnEdgeCases) {
    struct Case {
        std::string keys, list, tab;
    } cases[] = {
        {"", "    ECN Count         = 0\n", "\tCount=0"},
        {"ECNCount=2\n", // missing entries take the defaults
         "    ECN Count         = 2\n     ECN Entry #01    = 999999 [12/04/48]\n"
         "     ECN Entry #02    = 999999 [12/04/48]\n",
         "\tCount=2 [999999,999999]"},
        {"ECNCount=1\nECNNumber_1=1234567\nECNeDate_1=10148\n",
         "    ECN Count         = 1\n     ECN Entry #01    = 1234567 [01/01/48]\n", "\tCount=1 [1234567]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        _genhard *h = loadFrom("VL_PWR", c.keys);
        EXPECT_EQ(listing(h), c.list);
        EXPECT_EQ(listing(h, "TabDelList"), c.tab);
    }
}

TEST_F(Setup, AnEcnCountAboveSixtyKeepsTheFirstSixty) {
    std::string keys = "ECNCount=1000\n";
    // The count is 1000 with 61 entries given, but only the first 60 are kept: Count is 60 and
    // Entry[59] is number 60.
    for (int i = 1; i <= 61; ++i) keys += "ECNNumber_" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    _genhard *h = loadFrom("VL_PWR", keys);
    _ecninfo *e = nullptr;
    ASSERT_EQ(call2(h, "ECNInfo", &e), 1);
    // For VL_PWR the ECN record returned is ModRec itself.
    ASSERT_EQ(e, h->ModRec);
    EXPECT_EQ(e->Count, 60u);
    EXPECT_EQ(e->Entry[59].Number, 60u);
    EXPECT_STREQ(h->SpecText, "ECNs=60");
}

TEST_F(Setup, EcnListsCompareInOrder) {
    _genhard *a = loadFrom("MS_LOLEV", "ECNCount=2\nECNNumber_1=1\nECNNumber_2=2\n");
    _genhard *b = loadFrom("MS_LOLEV", "ECNCount=2\nECNNumber_1=2\nECNNumber_2=1\n");
    _genhard *c = loadFrom("MS_LOLEV", "ECNCount=2\nECNNumber_1=1\nECNNumber_2=2\n");
    // The same numbers in swapped order compare unequal; only the same order gives 1.
    EXPECT_EQ(call2(a, "Compare", b), 0);
    EXPECT_EQ(call2(a, "Compare", c), 1);
}

TEST_F(Setup, AnalogBoards) {
    struct Case {
        const char *prefix, *serial, *keys, *spec, *saved;
        // avail is summed over 8 entries for MS_ISOTC, 32 for MS_STDTC and 16 for the rest,
        // matching the loop's bounds.
        int avail;
    } cases[] = {
        {"MS_ISOTC", "QX.01-1", "TCType=3\n", "ECNs=0 [Type K]", "TCType=3\nECNCount=0\nBadCharData=0\n", 8},
        {"MS_ISOTC", "QX.01-1", "TCType=9\nBadCharData=5\n", "ECNs=0 [(Unknown)] [BadCharData]",
         "TCType=9\nECNCount=0\nBadCharData=1\n", 8},
        {"MS_STDTC", "QX.01-1", "TCType=3\n", "ECNs=0", "ECNCount=0\nBadCharData=0\n", 32},
        {"MS_BRIDGE", "QX.01-1", "DaughterBoard=1\n", "ECNs=0 [Daughter Board=Analog Outputs Extender]",
         "ECNCount=0\nBadCharData=0\nDaughterBoard=1\n", 16},
        {"MS_BRIDGE", "VL.01-1", "DaughterBoard=1\n", "ECNs=0", "ECNCount=0\nBadCharData=0\n", 4},
        {"MS_BRIDGE", "QX.01-1", "DaughterBoard=7\n", "ECNs=0 [Daughter Board=(Unknown)]",
         "ECNCount=0\nBadCharData=0\nDaughterBoard=7\n", 16},
        {"MS_HILEV", "QX.01-1", "BadCharData=1\n", "ECNs=0 [BadCharData]", "ECNCount=0\nBadCharData=1\n", 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + " " + c.keys);
        _genhard *h = loadFrom(c.prefix, c.keys, c.serial);
        EXPECT_STREQ(h->SpecText, c.spec);
        EXPECT_EQ(save(h), std::string("[HardItem_1]\n") + c.saved);
        int n = 0;
        for (int i = 0; i < 32; ++i) {
            if (std::string(c.prefix) != "MS_STDTC" && i >= 16) break;
            if (std::string(c.prefix) == "MS_ISOTC" && i >= 8) break;
            n += h->Avail[i];
        }
        EXPECT_EQ(n, c.avail);
    }
}

TEST_F(Setup, TwoBridgesDifferingOnlyInEditionCompareEqual) {
    // Two bridges differing only in serial edition, and with no keys, compare equal.
    _genhard *a = loadFrom("MS_BRIDGE", "", "VL.01-1");
    _genhard *b = loadFrom("MS_BRIDGE", "", "QX.01-1");
    EXPECT_EQ(call2(a, "Compare", b), 1);
}

TEST_F(Setup, ProcessorBoard) {
    // With 5x frames the spec shows 2.56 Hz, and without them 12.8 Hz: 12.8 / 5 = 2.56.
    shared->MasterSampleRate = 98304.0f;
    // No PipeFrameSize_5x key is given, yet the save writes PipeFrameSize_5x=1. The serial "  SN9"
    // lists as SN9 but saves with its leading spaces.
    _genhard *h = loadFrom("MS_MPB", "PCMCardState=3\nPCMModelNum=CARD\nPCMSerialNum=  SN9\nPCMFormat=RAMDISK\n");
    EXPECT_STREQ(h->SpecText, "ECNs=0 [Frames@2.56 Hz] [RAMDISK CARD SN=SN9]");
    EXPECT_EQ(listing(h), "    ECN Count         = 0\n    PipeFrameSize     = 5x\n    PC Card State     = PC ATA Card\n"
                          "    Card Model #      = CARD\n    Card Serial #     = SN9\n    Card Format Type  = RAMDISK\n");
    EXPECT_EQ(save(h), "[HardItem_1]\nECNCount=0\nPipeFrameSize_5x=1\nPCMCardState=3\nPCMModelNum=CARD\n"
                       "PCMSerialNum=  SN9\nPCMFormat=RAMDISK\n");
    // Card state 1 shows "(No Card in Slot!)" and clears the model number, even though one was
    // given.
    _genhard *zero = loadFrom("MS_MPB", "PipeFrameSize_5x=0\nPCMCardState=1\nPCMModelNum=X\n");
    EXPECT_STREQ(zero->SpecText, "ECNs=0 [Frames@12.8 Hz] [(No Card in Slot!)]");
    EXPECT_EQ(static_cast<_mpbmod *>(zero->ModRec)->PCMModelNum[0], '\0');
    // Differing only in the frame size: equal, and the queried one takes the setup's.
    EXPECT_EQ(call2(zero, "Compare", loadFrom("MS_MPB", "PCMCardState=1\n")), 1);
    EXPECT_EQ(static_cast<_mpbmod *>(items.back()->ModRec)->LargePipeFrames, 0);
    // A lite board has no array; its resets and its copy cope.
    _genhard *lite = loadFrom("MS_MPB", "", "VL.01-1");
    EXPECT_EQ(lite->Avail, nullptr);
    EXPECT_EQ(call1(lite, "ResetInAvail"), 1);
    _genhard copy = *lite;
    EXPECT_EQ(call2(lite, "Copy", &copy), 1);
    EXPECT_EQ(copy.Avail, nullptr);
    call1(&copy, "Destroy");
}

TEST_F(Setup, UniversalDigitalAndRecorderInterface) {
    _genhard *fresh = make("MS_UDB");
    int n = 0;
    for (int i = 0; i < 96; ++i) n += fresh->Avail[i];
    // A freshly made MS_UDB has all 96 entries set; after a load only 48 are set.
    EXPECT_EQ(n, 96);
    _genhard *h = loadFrom("MS_UDB", "");
    n = 0;
    for (int i = 0; i < 96; ++i) n += h->Avail[i];
    EXPECT_EQ(n, 48);
    EXPECT_STREQ(h->SpecText, "ECNs=0 [Daughter Board=None]");
    EXPECT_EQ(listing(h), "    ECN Count         = 0\n    Char Data Valid   = Yes\n    Firmware Type     = UDB\n"
                          "    Daughter Board    = None\n");

    // Decimate 0 is stored as 2. A Delay of 4000000000 is kept, since it fits an unsigned 32-bit
    // value.
    _genhard *m = loadFrom("MS_MDI", "Decimate=0\nDelay=4000000000\n");
    EXPECT_EQ(static_cast<_mdimod *>(m->ModRec)->Decimate, 2u);
    EXPECT_EQ(static_cast<_mdimod *>(m->ModRec)->Delay, 4000000000u);
    _genhard *d = loadFrom("MS_MDI", "Decimate=2\nDelay=10000\n");
    // Decimate 2 with Delay 10000 gives "Rate=5000:Delay=1 secs".
    EXPECT_STREQ(d->SpecText, "ECNs=0 [Rate=5000:Delay=1 secs]");
    EXPECT_EQ(listing(d), "    ECN Count         = 0\n    Delay             = 10000\n    Decimate          = 2\n");
}

TEST_F(Setup, DioBanksAndSpec) {
    shared->MasterSampleRate = 98304.0f;
    // Input mask "00F" is stored as 0x0F0F. The unknown threshold mode becomes 2. Threshold 4801
    // is stored as 1800 and output power 7 as 5.
    _genhard *h = loadFrom("MS_DIO", "FirmwareType=DIO_2VBC\nMDI_Active=1\nMDI_Delay=10240\nMDI_Decimate=2\n"
                                     "GPSModel=Generic\nInputMask_1=00F\nThresholdMode_1=Bogus\n"
                                     "InputThreshold_1=4801\nOutputPower_1=7\n");
    EXPECT_STREQ(h->SpecText, "ECNs=0 [VehBus Inputs=2] [Dravon Rate=4096:Delay=1.25 secs] [No GPS Clocking]");
    auto *m = static_cast<_diomod *>(h->ModRec);
    EXPECT_EQ(m->Bank[0].InputMask, 0x0F0F);
    EXPECT_EQ(m->Bank[0].ThresholdMode, 2);
    EXPECT_EQ(m->Bank[0].InputThreshold, 1800);
    EXPECT_EQ(m->Bank[0].OutputPower, 5);
    // Bank A's counters are lent to vehicle-bus modules.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(h->Avail[i], 0);
    // Entries past bank A's counters, such as 26, stay set.
    EXPECT_EQ(h->Avail[26], 1);
    _genhard *fresh = make("MS_DIO");
    // A fresh board's mode is 0, so the 2 above comes from the unknown name rather than from
    // make().
    EXPECT_EQ(static_cast<_diomod *>(fresh->ModRec)->Bank[0].ThresholdMode, 0);

    _genhard *lite = loadFrom("MS_DIO", "MDI_Decimate=70000\n", "VL.01-1");
    // On a VL. board 70000 is clipped to 65535. Entries 26 to 77 are clear, and bank B is neither
    // saved nor listed.
    EXPECT_EQ(static_cast<_diomod *>(lite->ModRec)->MDIDecimate, 65535u);
    for (int i = 26; i < 78; ++i) EXPECT_EQ(lite->Avail[i], 0);
    const std::string saved = save(lite);
    EXPECT_EQ(saved.find("InputMask_2"), std::string::npos);
    EXPECT_EQ(listing(lite).find("Bank B"), std::string::npos);
}

TEST_F(Setup, DioGpsChecksGoToTheSetupLog) {
    // The GPS clock is on with no GPSModel, and the recorder interface is on too. Both conflicts
    // go to the setup log, naming Node1:B1.
    loadFrom("MS_DIO", "GPS_Clock_Active=1\nMDI_Active=1\n");
    const std::string text = log.text();
    EXPECT_NE(text.find("Cannot have QXDIO/GPS Clock active on board [Node1:B1] that has no GPS module!"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Cannot have both the QXDIO/GPS Clock and the Dravon Interface controls active on the same "
                        "board [Node1:B1]!"),
              std::string::npos);
}

TEST_F(Setup, VirtualModules) {
    // Only ECN keys are given, so the interface part reads "[Not Configured]".
    _genhard *none = loadFrom("MS_VBUS", "ECNCount=1\nECNNumber_1=5\n");
    EXPECT_STREQ(none->SpecText, "ECNs=1 [Not Configured]");
    // Bank index 1 with connector 1 reads "Bank B:5-8". With no baud given, 41670 is shown and
    // saved. The save also adds NumDataBases_1=0, PassiveMode_1=1 and QueryRate_1=0.
    _genhard *vbb = loadFrom("MS_DIOVBB", "VBM_HardInterface=CAN\nVBM_HardParentID=DIO1\nVBM_BankIdx=1\n"
                                          "VBM_ConnIdx=1\nNumHardInterfaces=1\nHardInterface_1=CAN\n"
                                          "SrcAddrOverride_1=1\nSourceAddr_1=0x1F\n");
    EXPECT_STREQ(vbb->SpecText, "ECNs=0 [DIO1-CAN Bank B:5-8] [CAN : Addr=0x1F : Baud=41670]");
    EXPECT_EQ(save(vbb), "[HardItem_1]\nECNCount=0\nVBM_HardInterface=CAN\nVBM_HardParentID=DIO1\nVBM_BankIdx=1\n"
                         "VBM_ConnIdx=1\nNumHardInterfaces=1\nHardInterface_1=CAN\nNumDataBases_1=0\n"
                         "PassiveMode_1=1\nQueryRate_1=0\nSrcAddrOverride_1=1\nSourceAddr_1=0x1F\n"
                         "BaudRate_1=41670\n");
    // WordLenType 1 lists as 12 Bit and InputType 1 as RS422. Here Avail holds a TVirtAvail with
    // 254 channels.
    _genhard *pcm = loadFrom("MS_CATPCM", "NumHardInterfaces=1\nHardInterface_1=PCM\nNumDataBases_1=1\n"
                                          "DataBase_1_1=engine\nDBChecksum_1_1=ABC\nWordLenType_1=1\nInputType_1=1\n");
    EXPECT_STREQ(pcm->SpecText, "ECNs=0 [PCM 12 Bit:RS422 <engine>]");
    EXPECT_EQ(reinterpret_cast<TVirtAvail *>(pcm->Avail)->NumChans, 254);
    const std::string listed = listing(pcm);
    EXPECT_NE(listed.find("    * Data Bases      = engine\n    * Word Length     = 12 Bit\n"
                          "    * Input Mode      = RS422\n"),
              std::string::npos)
        << listed;
    // J1708 has no baud rate; the address is neither read nor written without override.
    _genhard *j = loadFrom("MS_MPBSER", "NumHardInterfaces=1\nHardInterface_1=J1708\nSourceAddr_1=0x22\n");
    EXPECT_EQ(save(j).find("SourceAddr"), std::string::npos);
    EXPECT_EQ(save(j).find("BaudRate"), std::string::npos);
    // Different kinds never compare equal and copy nothing.
    EXPECT_EQ(call2(vbb, "Compare", none), 0);
    // The failed compare leaves none's spec text as it was.
    EXPECT_STREQ(none->SpecText, "ECNs=1 [Not Configured]");
}

TEST_F(Setup, VirtualInterfaceCountsBeyondTheLimitAreRefused) {
    // A count of 100000 interfaces is refused outright, leaving NumInterfaces at 0.
    _genhard *h = loadFrom("MS_VBUS", "NumHardInterfaces=100000\n");
    EXPECT_EQ(static_cast<_virtmod *>(h->ModRec)->NumInterfaces, 0);
    // A count of 2000000000 databases leaves NumDBs at 0. The log names the key and the 1024
    // limit.
    _genhard *g = loadFrom("MS_VBUS", "NumHardInterfaces=1\nHardInterface_1=CAN\nNumDataBases_1=2000000000\n");
    EXPECT_EQ(static_cast<_hardinterface *>(static_cast<_virtmod *>(g->ModRec)->Interfaces->data)->NumDBs, 0);
    EXPECT_NE(log.text().find("NumDataBases_1"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("The count is negative or above its limit of 1024; no entries were loaded."),
              std::string::npos);
}

TEST_F(Setup, VirtualCopyCompareAndCopyConfigAreDeep) {
    _genhard *a = loadFrom("MS_VBUS", "NumHardInterfaces=2\nHardInterface_1=CAN\nNumDataBases_1=1\n"
                                      "DataBase_1_1=j1939\nHardInterface_2=PWM\n");
    _genhard *q = make("MS_VBUS");
    // Comparing with a fresh board returns 1 and leaves q's spec text reading as a's.
    EXPECT_EQ(call2(a, "Compare", q), 1);
    EXPECT_STREQ(q->SpecText, "ECNs=0 [CAN:PWM]");
    _genhard copy = *a;
    EXPECT_EQ(call2(a, "Copy", &copy), 1);
    EXPECT_NE(copy.ModRec, a->ModRec);
    call1(&copy, "Destroy");
    // CopyConfig alone does not build the spec. ResetInAvail and then MS_GenVirt's BldSpecStr are
    // called before d reads "[CAN:PWM]".
    auto copyConfig = reinterpret_cast<int32_t (*)(_genhard *, _genhard *)>(fn("MS_VBUS", "CopyConfig"));
    _genhard *d = make("MS_VBUS");
    EXPECT_EQ(copyConfig(a, d), 1);
    EXPECT_EQ(call1(d, "ResetInAvail"), 1);
    EXPECT_EQ(reinterpret_cast<int32_t (*)(_genhard *)>(fn("MS_GenVirt", "BldSpecStr"))(d), 1);
    EXPECT_STREQ(d->SpecText, "ECNs=0 [CAN:PWM]");
}

TEST_F(Setup, SmartModulesNumberAcrossBoards) {
    const std::string path = tmp + "/smart.qem";
    // Row 1 is valid. Row 2's unknown type is logged and not loaded. Row 3 has index 0, so nothing
    // is loaded whatever its type. SmartItem_1 supplies the one serial.
    std::string text = "[HardItem_1]\nSmartIndex_1=1\nSmartType_1=Isolated Thermocouple\n"
                       "SmartIndex_2=2\nSmartType_2=Bogus\nSmartIndex_3=0\nSmartType_3=Full Bridge\n"
                       "[SmartItem_1]\nNodeName=Node1\nConnector=B1.c01\nSN=SMITC1-1234\nCode=v1.0\nA=1\n";
    std::ofstream(path) << text;
    _genhard *h = make("MS_HLSS");
    TQEMReadProfileState *state = nullptr;
    ASSERT_EQ(CreateQEMReadProfiler(0, path.c_str(), 64, &state), 1);
    EXPECT_EQ(call2(h, "Load", state), 1);
    DestroyQEMReadProfiler(state);
    auto *m = static_cast<_hlssmod *>(h->ModRec);
    EXPECT_EQ(m->Smart[2], nullptr); // index 0: nothing, whatever the type says
    EXPECT_EQ(m->Smart[1], nullptr); // unknown type name: logged
    EXPECT_NE(log.text().find("The Smart Module serial number is invalid and was not loaded!"), std::string::npos);
    ASSERT_NE(m->Smart[0], nullptr);
    {
        EXPECT_STREQ(h->SpecText, "ECNs=0 [Smart Chs=1]");
        EXPECT_STREQ(m->Smart[0]->SerialNum, "SMITC1-1234");
        // Saving renumbers modules from the count passed in: 3 becomes 4. The module is written as
        // SmartIndex_1=4 with a [SmartItem_4] section.
        int32_t count = 3;
        const std::string saved = save(h, &count);
        EXPECT_EQ(count, 4);
        EXPECT_NE(saved.find("SmartIndex_1=4\nSmartType_1=Isolated Thermocouple\n"), std::string::npos) << saved;
        EXPECT_NE(saved.find("[SmartItem_4]\nNodeName=Node1\nConnector="), std::string::npos) << saved;
    }
}

} // namespace
