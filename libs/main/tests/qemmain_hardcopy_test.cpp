// Taking over queried boards of the hardware module library's types: the setup's board
// configuration is copied onto the queried boards, the first matching setup board wins,
// and processor boards that match none take the ini default.
#include <gtest/gtest.h>

#include <filesystem>

#include "kivboards.h"
#include "qem_hardmods.h"
#include "qemfixture.h"
#include "qemgolden.h"
#include "qemupkeep.h"

using qemfixture::Instance;

namespace {

// Fixture for tests that build boards and setups by hand: each test gets a fresh real-channel
// installation with the software and hardware libraries loaded into one instance, a strict host
// and a batch path already set. Boards made by board() are chained into SharedGlobal.HardList, and
// setups are opened through the instance, so every test starts from the state these steps leave.
class HardCopy : public ::testing::Test {
protected:
    // Each ASSERT here ends SetUp, and gtest then skips the test body, so no test runs against a
    // missing installation or an unloaded library.
    void SetUp() override {
        install_ = qemgolden::realChannelInstallation();
        ASSERT_FALSE(install_.empty());
        in_ = std::make_unique<Instance>(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
        ASSERT_TRUE(in_->loaded()) << in_->error();
        ASSERT_NE(in_->handle(), nullptr);
        in_->host().setStrict(true);
        snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "copy.bat");
    }
    void TearDown() override {
        // The instance is released before the folder is removed, so its use of the installation
        // ends before the files go.
        in_.reset();
        std::filesystem::remove_all(install_);
    }
    // Builds one board record of the module type whose prefix equals type. The loop does not
    // break, so if two types shared a prefix the last would be used. The record is zeroed by
    // calloc, so Next starts null, and ModRec, which dio() and mpb() cast, is left to the type's
    // "<prefix>Init" entry called through CallDLL. Every board made here belongs to node "nodeA"
    // with code "v1.0"; only the ID and serial number vary.
    static _genhard *board(const char *type, const char *id, const char *sn) {
        int32_t index = -1;
        for (int32_t i = 0; i < SharedGlobal.NumHardMods; ++i)
            if (strcmp(SharedGlobal.HardMods[i].prefix, type) == 0)
                index = i;
        EXPECT_GE(index, 0) << type;
        auto *h = static_cast<_genhard *>(calloc(1, sizeof(_genhard)));
        h->TypeIdx = index;
        h->Prefix = SharedGlobal.HardMods[index].prefix;
        h->Shared = &SharedGlobal;
        CallDLL(nullptr, (std::string(type) + "Init").c_str(), h);
        h->ModuleLoaded = 1;
        snprintf(h->BoardID, sizeof h->BoardID, "%s", id);
        snprintf(h->NodeName, sizeof h->NodeName, "%s", "nodeA");
        snprintf(h->SerialNum, sizeof h->SerialNum, "%s", sn);
        snprintf(h->CodeVersion, sizeof h->CodeVersion, "%s", "v1.0");
        return h;
    }
    // Links the boards in the given order through a pointer to the last Next field, so the head
    // needs no special case: chain({a, b}) gives head a with a->Next == b, and b->Next keeps its
    // calloc null. An empty list returns nullptr.
    static _genhard *chain(std::initializer_list<_genhard *> boards) {
        _genhard *head = nullptr, **tail = &head;
        for (_genhard *b : boards) {
            *tail = b;
            tail = &b->Next;
        }
        return head;
    }
    // Both casts are only meaningful for a board of the matching type, since ModRec's layout comes
    // from that type's Init.
    static _diomod *dio(_genhard *h) { return static_cast<_diomod *>(h->ModRec); }
    static _mpbmod *mpb(_genhard *h) { return static_cast<_mpbmod *>(h->ModRec); }
    std::string install_;
    std::unique_ptr<Instance> in_;
};

// qd matches s1 and s2, and the copy must come from s1, the earlier one in the setup chain:
// 0x0F01, not 0x0F02. qm takes sm's LargePipeFrames 1, and qn, which has no match, must end with 1
// from the ini default. The serials differ, so the lists differ and replaced must become 1.
TEST_F(HardCopy, FirstMatchingSetupBoardConfiguresTheQueriedOne) {
    // Two setup DIO boards match the queried one by node, type and ID (their serial
    // numbers differ from it, so only the configuration copy touches it).
    _genhard *s1 = board("MS_DIO", "DIO_5", "S1");
    _genhard *s2 = board("MS_DIO", "DIO_5", "S2");
    _genhard *sm = board("MS_MPB", "MPB_0", "M1");
    dio(s1)->Bank[0].InputMask = 0x0F01;
    dio(s2)->Bank[0].InputMask = 0x0F02;
    mpb(sm)->LargePipeFrames = 1;
    SharedGlobal.HardList = chain({s1, s2, sm});
    SharedGlobal.MasterSampleRate = 100000.0f;
    // Called after HardList is assigned, as every test here does before the hardware module reads
    // the list.
    UpdateGlbHardList(&SharedGlobal);
    // The default the processor board without a matching setup board is expected to take.
    SharedGlobal.DefPipeFrameSize_5x = 1;

    _genhard *qd = board("MS_DIO", "DIO_5", "Q1");
    _genhard *qm = board("MS_MPB", "MPB_0", "M2");
    _genhard *qn = board("MS_MPB", "MPB_9", "M3"); // matches no setup board
    // The queried values differ from the setup ones (0x0F00 against 0x0F01, 0 against 1), so a
    // value equal to the setup's afterwards can only come from the copy.
    dio(qd)->Bank[0].InputMask = 0x0F00;
    mpb(qm)->LargePipeFrames = 0;
    mpb(qn)->LargePipeFrames = 0;
    // Starts at 0 here and at 1 in the next test, so the two tests together show the call writes
    // the flag both ways.
    int32_t replaced = 0;
    // A host proceeds: the differing list is taken over without a question.
    ASSERT_EQ(PHardMod->ConfirmKIVHardList(chain({qd, qm, qn}), 100000.0f, &replaced), 1);
    EXPECT_EQ(replaced, 1);
    // The queried chain became the shared list, with qd at its head as chained.
    ASSERT_EQ(SharedGlobal.HardList, qd);
    EXPECT_EQ(dio(qd)->Bank[0].InputMask, 0x0F01);
    EXPECT_EQ(mpb(qm)->LargePipeFrames, 1);
    EXPECT_EQ(mpb(qn)->LargePipeFrames, 1); // the ini default
    // Three queried boards, so the count follows the new list and not the three setup boards that
    // came before.
    EXPECT_EQ(SharedGlobal.NumHard, 3u);
    EXPECT_TRUE(in_->host().notices().empty());
}

TEST_F(HardCopy, SettingsCarryOverToBoardsOfTheSameSerialNumber) {
    // The same DIO board queried again: its setup settings reach the queried record
    // through the type's comparison, and the lists are then equal.
    _genhard *s = board("MS_DIO", "DIO_5", "S1");
    // Only the setup board carries this mask; the test then checks that the lists count as equal
    // and the setup board stays in place.
    dio(s)->Bank[1].InputMask = 0x0F0F;
    SharedGlobal.HardList = s;
    SharedGlobal.MasterSampleRate = 100000.0f;
    UpdateGlbHardList(&SharedGlobal);
    _genhard *q = board("MS_DIO", "DIO_5", "S1");
    int32_t replaced = 1;
    ASSERT_EQ(PHardMod->ConfirmKIVHardList(q, 100000.0f, &replaced), 1);
    EXPECT_EQ(replaced, 0);
    // The queried record is not taken in: the setup board s is still the head of the list.
    EXPECT_EQ(SharedGlobal.HardList, s);
}

} // namespace

namespace {

// Only the two bus message types skip the availability check: their connector must name
// the bus board alone.
TEST_F(HardCopy, BusMessageConnectorsNameTheBoardOnly) {
    // result is the expected return of VerifyNetList and also decides the notices: none on 1,
    // exactly one on 0. A bus message type is refused when its connector names a channel of the
    // board ("VBUS_1.c01"), while an ordinary type with a channel connector passes.
    struct Case {
        const char *prefix;
        const char *connector;
        int result;
    } cases[] = {
        {"XDVBUSMSG", "VBUS_1", 1},
        {"XDVBUSMSG", "VBUS_1.c01", 0},
        {"FXCHAN", "CON1.c01", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + " " + c.connector);
        // Each case reopens the same file name with a new setup holding the fixture's hardware
        // plus one MS_VBUS board with a CAN interface, and the single channel under test on it.
        ASSERT_EQ(in_->open("bus.qem",
                            qemfixture::setup("MasterSampleRate=100000\nNumHardItems=2\nNumNetNodes=1\n"
                                              "NumChanItems=1\n",
                                              qemfixture::node(1, "nodeA") + qemfixture::hardware() +
                                                  "[HardItem_2]\nPrefix=MS_VBUS\nNodeName=nodeA\nID=VBUS_1\n"
                                                  "Code=v2.0\nSN=QXVBUS.01-1\nNumHardInterfaces=1\n"
                                                  "HardInterface_1=CAN\nBaudRate_1=250000\n\n"
                                                  "[ChanItem_1]\nPrefix=" + c.prefix +
                                                  "\nNodeName=nodeA\nNumIDs=1\nID_1=M1\nConnector=" + c.connector +
                                                  "\nSampleRate=1000\nVB_HardInterface=CAN\n\n")),
                  1)
            << in_->log();
        ASSERT_EQ(SharedGlobal.NumHard, 2u) << in_->log();
        ASSERT_EQ(SharedGlobal.NumChan, 1u) << in_->log();
        // Records from the load are cleared, so only notices from the check itself are counted.
        in_->host().clearRecords();
        _tstrList *prefixes = nullptr, *files = nullptr;
        _ptrList *shunts = nullptr;
        EXPECT_EQ(PChanMod->VerifyNetList("nodeA", &prefixes, &files, &shunts), c.result);
        EXPECT_EQ(in_->host().notices().size(), c.result ? 0u : 1u)
            << (in_->host().notices().empty() ? "" : in_->host().notices()[0].text);
        TStrListDest(&prefixes);
        TStrListDest(&files);
    }
}

} // namespace

namespace {

// The check of a setup for a test without a device, on a processor board of the
// hardware library: its card, the storage the data modes ask for and the interrupt rate.
TEST_F(HardCopy, VerifyForInitializeWithoutADevice) {
    // cardState and format fill the processor board's PCMCardState and PCMFormat, storage fills
    // the time history's PCMStorage, and remoteRamDisk sets DoRemoteRamDisk. Every case expects at
    // most one notice, with type as its kind: for example card state 3 with format RAMDISK asks a
    // 0x402 question, where answer 0 passes and 1 fails, while card state 1 with storage 1 fails
    // with a 0x201 notice.
    struct Case {
        const char *name;
        const char *cardState, *format;
        const char *storage;  // the time history's "PCMStorage"
        int remoteRamDisk;
        const char *chanRate; // a pulse counter's rate on the processor board, or none
        int answer;           // to the one question, -1 when none
        int result;
        const char *told;
        unsigned type;
    } cases[] = {
        {"card, nothing stored on it", "3", "ATA", "0", 0, "", -1, 1, "no PC Card storage is specified", 0x301},
        {"card, storage", "3", "ATA", "1", 0, "", -1, 1, "", 0},
        {"DRAM as card, Yes", "3", "RAMDISK", "1", 0, "", 0, 1, "The DRAM memory is volatile", 0x402},
        {"DRAM as card, No", "3", "RAMDISK", "1", 0, "", 1, 0, "The DRAM memory is volatile", 0x402},
        {"no card, storage", "1", "", "1", 0, "", -1, 0,
         "PC Card storage is specified in the data mode set, ", 0x201},
        {"no card, RAM disk header", "1", "", "0", 1, "", -1, 0,
         "PC Card is specified for storage of the RAM disk header file, ", 0x201},
        {"no card, nothing stored", "1", "", "0", 0, "", -1, 1, "", 0},
        // The interrupt runs at a tenth of the master rate: 2500 Hz divides it by 4.
        {"inputs above 1024 Hz, No", "1", "", "0", 0, "2500", 1, 0, "above 1024 Hz", 0x402},
        {"inputs at 1000 Hz", "1", "", "0", 0, "1000", -1, 1, "", 0},
    };
    // The batch path is set only while each setup loads and cleared before the check, so the
    // check's question is answered from the scripted list. unscripted() staying empty shows that
    // no other question was asked.
    SharedGlobal.Paths[QEM_PATH_BATCH][0] = '\0';
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = qemfixture::setup(
            "MasterSampleRate=100000\nNumHardItems=1\nNumNetNodes=1\nNumChanItems=1\nNumDataItems=1\n",
            qemfixture::node(1, "nodeA") +
                "[HardItem_1]\nPrefix=MS_MPB\nNodeName=nodeA\nID=MPB_0\nCode=v4.8\nSN=QXMPB.01-1\nPCMCardState=" +
                c.cardState + "\nPCMFormat=" + c.format + "\n\n" +
                (c.chanRate[0] == '\0'
                     ? std::string("[ChanItem_1]\nPrefix=FXCHAN\nNodeName=nodeA\nNumIDs=1\nID_1=C1\nConnector=n/a\n"
                                   "SampleRate=1000\n\n")
                     : qemgolden::counterChannel(1, "C1", c.chanRate)) +
                "[DataItem_1]\nPrefix=MS_TIMHIS\nNodeName=nodeA\nID=TH1\nInputChs=1\nInputCh_1=C1\nConnector=n/a\n"
                "TrigCond=Always On\nDataType=Float32\nHaveTimeChan=0\nPCMStorage=" + c.storage + "\n\n");
        snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "load.bat");
        ASSERT_EQ(in_->open("nocomm.qem", text), 1) << in_->log();
        SharedGlobal.Paths[QEM_PATH_BATCH][0] = '\0';
        ASSERT_EQ(SharedGlobal.NumHard, 1u) << in_->log();
        SharedGlobal.DoRemoteRamDisk = c.remoteRamDisk;
        // The preferences name nodeA, and no network object is made here, so the check examines
        // the node the preferences name.
        snprintf(SharedGlobal.CommPrefs->NetworkAddr, 256, "nodeA");
        in_->host().clearRecords();
        if (c.answer >= 0)
            in_->host().scriptAnswers({c.answer});
        EXPECT_EQ(TAPI_Setup_VerifyForInitialize_NoComm(), c.result);
        if (c.told[0] == '\0') {
            // gtest evaluates the streamed text only when the expectation fails, so notices()[0]
            // is read only when a notice exists.
            EXPECT_TRUE(in_->host().notices().empty()) << in_->host().notices()[0].text;
        } else {
            ASSERT_EQ(in_->host().notices().size(), 1u);
            EXPECT_TRUE(in_->host().notices()[0].text.find(c.told) != std::string::npos)
                << in_->host().notices()[0].text;
            EXPECT_EQ(in_->host().notices()[0].type, c.type);
            // For 0x201 notices the told column holds only the start of the text, so the sentence
            // about the missing card is checked on its own.
            if (c.type == 0x201u) {
                EXPECT_NE(in_->host().notices()[0].text.find("but there is no valid PC Card inserted!"),
                          std::string::npos);
            }
        }
        EXPECT_TRUE(in_->host().unscripted().empty());
    }
}

// board() puts the record on nodeA, so the check must find card storage on nodeA with card state
// 3, and not on nodeB, which has no board. With card state 1 the same node has none.
TEST_F(HardCopy, CardStorageOfANode) {
    _genhard *m = board("MS_MPB", "MPB_0", "QXMPB.01-1");
    SharedGlobal.HardList = m;
    UpdateGlbHardList(&SharedGlobal);
    mpb(m)->PCMCardState = 3;
    EXPECT_EQ(PDataMod->CheckPCMStorage("nodeA"), 1);
    EXPECT_EQ(PDataMod->CheckPCMStorage("nodeB"), 0);
    mpb(m)->PCMCardState = 1;
    EXPECT_EQ(PDataMod->CheckPCMStorage("nodeA"), 0);
}

} // namespace

namespace {

// A channel of the fixture's type, or of a filtered type of the transducer library on a
// board of the setup ("HLSS_7", "LoLev_4", "LoLev_5") at 100 Hz with the fixture's
// Butterworth 8P table.
std::string fixtureChan(int n, const std::string &id) {
    // A channel of the fixture's type with no connector and no calibration fields, sampled at 100
    // Hz.
    return "[ChanItem_" + std::to_string(n) + "]\nPrefix=FXCHAN\nNodeName=nodeA\nNumIDs=1\nID_1=" + id +
           "\nConnector=n/a\nSampleRate=100\n\n";
}
// The default extra gives a calibration date; passing "" leaves the channel without one, which the
// checks treat as not calibrated. The full scale is ±10 on XDMS_HLSS and ±0.005 on other prefixes,
// each with its own excitation or bridge fields.
std::string filteredChan(int n, const char *prefix, const std::string &id, const std::string &connector,
                         const char *breakFreq, const std::string &extra = "CalDate=01/02/26\n") {
    std::string s = "[ChanItem_" + std::to_string(n) + "]\nPrefix=" + prefix + "\nNodeName=nodeA\nNumIDs=1\nID_1=" +
                    id + "\nConnector=" + connector +
                    "\nSampleRate=100\nUnits_1=mV\nCalSlope=1\nCalIntercept=0\n"
                    "CalSteps=2\nCalMode_1=Defined Value\nCalEngValue_1=0\nCalSigValue_1=0\nCalMode_2=Defined Span\n"
                    "CalEngValue_2=1\nCalSigValue_2=1\nPrerunZeroMode=Never\nFilter=Butterworth 8P\nBreakFreq=" +
                    breakFreq + "\n" + extra;
    if (strcmp(prefix, "XDMS_HLSS") == 0)
        s += "FS_Min_1=-10\nFS_Max_1=10\nXdcrMode=1\nExcitRange=24\nSmartType=None\n";
    else
        s += "FS_Min_1=-0.005\nFS_Max_1=0.005\nExcitMode=2\nExcitProportional=TRUE\nBridge_Type=1\nBridge_Resist=350\n"
             "SixWireShunt=0\nShuntTarget=0\nDoLeadWireCorr=FALSE\nExLeadWireOhms=0\n";
    return s + "\n";
}

// Opens a setup with four hardware items: the fixture's own hardware as item 1, then HLSS_7,
// LoLev_4 and LoLev_5. count must equal the number of ChanItem sections passed. The batch path
// stays "load.bat" afterwards, so callers that ask questions must clear it.
int openChannels(Instance &in, const std::string &sections, int count) {
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "load.bat");
    return in.open("chans.qem",
                   qemfixture::setup("MasterSampleRate=100000\nNumHardItems=4\nNumNetNodes=1\nNumChanItems=" +
                                         std::to_string(count) + "\n",
                                     qemfixture::node(1, "nodeA") + qemfixture::hardware() +
                                         "[HardItem_2]\nPrefix=MS_HLSS\nNodeName=nodeA\nID=HLSS_7\nCode=v1.0\n"
                                         "SN=QX.01-0004\n\n[HardItem_3]\nPrefix=MS_LOLEV\nNodeName=nodeA\nID=LoLev_4\n"
                                         "Code=v1.0\nSN=QX.01-0005\n\n[HardItem_4]\nPrefix=MS_LOLEV\nNodeName=nodeA\n"
                                         "ID=LoLev_5\nCode=v1.0\nSN=QX.01-0006\n\n" +
                                         sections));
}

// Copies the texts in list order; a null list gives an empty vector.
std::vector<std::string> texts(_tstrList *list) {
    std::vector<std::string> out;
    for (; list != nullptr; list = list->next)
        out.push_back(list->text);
    return out;
}

TEST_F(HardCopy, FilterNamesOfTheOpenNode) {
    // The channels' own stages come from the tables' 30 Hz entries; the calibration
    // filters (15 Hz at 100 Hz) follow, a name the channels already gave only once.
    ASSERT_EQ(openChannels(*in_,
                           filteredChan(1, "XDMS_HLSS", "H1", "HLSS_7.c01", "30") +
                               filteredChan(2, "XDMS_HLSS", "H2", "HLSS_7.c02", "30") +
                               filteredChan(3, "XDMS_LOLEV", "L1", "LoLev_4.c01", "30") +
                               filteredChan(4, "XDMS_LOLEV", "L2", "LoLev_4.c02", "15") + fixtureChan(5, "F1"),
                           5),
              1)
        << in_->log();
    ASSERT_EQ(SharedGlobal.NumChan, 5u) << in_->log();
    // FilterFileList takes its node from the network object, so one is created for nodeA, then
    // dropped and destroyed before another is created for nodeB.
    SharedGlobal.CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "nodeA", 5000, 61440);
    _tstrList *high = nullptr, *low = nullptr;
    PChanMod->FilterFileList(&high, &low);
    EXPECT_EQ(texts(high), (std::vector<std::string>{"two.cof", "one.cof"}));
    EXPECT_EQ(texts(low), (std::vector<std::string>{"E", "F", "A", "B"}));
    TStrListDest(&high);
    TStrListDest(&low);
    SharedGlobal.CommLink->Network = nullptr;
    DestroyNetworkObject();
    // Another node: no channel there, no calibration filters either.
    SharedGlobal.CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "nodeB", 5000, 61440);
    PChanMod->FilterFileList(&high, &low);
    // Both lists must stay null for a node without channels, with no calibration filters added.
    EXPECT_EQ(high, nullptr);
    EXPECT_EQ(low, nullptr);
    SharedGlobal.CommLink->Network = nullptr;
    DestroyNetworkObject();
}

TEST_F(HardCopy, ReferenceShuntsAndUncalibratedChannels) {
    std::string sections;
    int n = 0;
    // The second shunt of the ini's list; a channel without a calibration date is not
    // calibrated.
    sections += filteredChan(++n, "XDMS_LOLEV", "Ref1", "LoLev_4.c01", "15", "CalDate=01/02/26\nRefShuntIdx=2\n");
    // The eleven uncalibrated channels fill LoLev_4.c02 to c08 and then LoLev_5.c01 to c04: i=7
    // gives "LoLev_4.c08" and i=8 gives "LoLev_5.c0" + (8-7) = "LoLev_5.c01". n ends at 12.
    for (int i = 1; i <= 11; ++i)
        sections += filteredChan(++n, "XDMS_LOLEV", "Unc" + std::to_string(i),
                                 (i < 8 ? "LoLev_4.c0" + std::to_string(i + 1) : "LoLev_5.c0" + std::to_string(i - 7)),
                                 "15", "");
    ASSERT_EQ(openChannels(*in_, sections, n), 1) << in_->log();
    SharedGlobal.Paths[QEM_PATH_BATCH][0] = '\0';
    // With this set, uncalibrated channels lead to one question, listing at most ten names and
    // then "...". Answer 0 lets the check pass and answer 1 fails it.
    SharedGlobal.AllowInitNoCal = 1;
    for (int answer : {0, 1}) {
        SCOPED_TRACE(answer);
        in_->host().clearRecords();
        in_->host().scriptAnswers({answer});
        _tstrList *prefixes = nullptr, *files = nullptr;
        _ptrList *shunts = nullptr;
        EXPECT_EQ(PChanMod->VerifyNetList("nodeA", &prefixes, &files, &shunts), answer == 0 ? 1 : 0);
        ASSERT_EQ(in_->host().notices().size(), 1u);
        const std::string asked = in_->host().notices()[0].text;
        EXPECT_NE(asked.find("There are <11> transducer channels <Unc1, Unc2, Unc3, Unc4, Unc5, Unc6, Unc7, Unc8, "
                             "Unc9, Unc10,...> that are not calibrated."),
                  std::string::npos)
            << asked;
        EXPECT_EQ(in_->host().notices()[0].type, 1026u);
        // Whatever the answer, the shunt list holds only the one reference channel, with its units
        // and the value of the ini's second shunt.
        ASSERT_NE(shunts, nullptr);
        const auto *e = static_cast<const TRefShuntEntry *>(shunts->data);
        EXPECT_STREQ(e->ChanID, "Ref1");
        EXPECT_STREQ(e->Units, "mV");
        EXPECT_FLOAT_EQ(e->ShuntValue, 20.0f);
        EXPECT_EQ(shunts->next, nullptr);
        // Each entry's data is released with free before the list itself is destroyed.
        for (_ptrList *p = shunts; p != nullptr; p = p->next)
            free(p->data);
        PtrListDest(&shunts);
        TStrListDest(&prefixes);
        TStrListDest(&files);
    }
    // Without the ini default an uncalibrated channel stops the check at once.
    SharedGlobal.AllowInitNoCal = 0;
    in_->host().clearRecords();
    _tstrList *prefixes = nullptr, *files = nullptr;
    _ptrList *shunts = nullptr;
    EXPECT_EQ(PChanMod->VerifyNetList("nodeA", &prefixes, &files, &shunts), 0);
    ASSERT_EQ(in_->host().notices().size(), 1u);
    // Only the first uncalibrated channel is named, since the check stops there.
    EXPECT_NE(in_->host().notices()[0].text.find("Transducer channel <Unc1> is not calibrated."), std::string::npos);
    for (_ptrList *p = shunts; p != nullptr; p = p->next)
        free(p->data);
    PtrListDest(&shunts);
    TStrListDest(&prefixes);
    TStrListDest(&files);
}

} // namespace

namespace {

// With a node open, the check examines that node, whatever the preferences name.
TEST_F(HardCopy, VerifyForInitializeExaminesTheOpenNode) {
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "load.bat");
    const std::string text = qemfixture::setup(
        "MasterSampleRate=100000\nNumHardItems=1\nNumNetNodes=2\nNumChanItems=1\n",
        qemfixture::node(1, "nodeA") + qemfixture::node(2, "nodeB", 2) +
            "[HardItem_1]\nPrefix=MS_MPB\nNodeName=nodeA\nID=MPB_0\nCode=v4.8\nSN=QXMPB.01-1\nPCMCardState=1\n\n"
            "[ChanItem_1]\nPrefix=FXCHAN\nNodeName=nodeA\nNumIDs=1\nID_1=C1\nConnector=n/a\nSampleRate=1000\n\n");
    // The setup has two nodes, but only nodeA has a board and a channel.
    ASSERT_EQ(in_->open("open.qem", text), 1) << in_->log();
    snprintf(SharedGlobal.CommPrefs->NetworkAddr, 256, "nodeB");
    in_->host().clearRecords();
    EXPECT_EQ(TAPI_Setup_VerifyForInitialize_NoComm(), 0); // nodeB has no channel
    // A network object for nodeA stands for the open node; the preferences still name nodeB, and
    // now the check passes.
    SharedGlobal.CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "nodeA", 5000, 61440);
    EXPECT_EQ(TAPI_Setup_VerifyForInitialize_NoComm(), 1);
    SharedGlobal.CommLink->Network = nullptr;
    DestroyNetworkObject();
}

} // namespace
