// The transducer library's checks against the boards of the real device server ("-qem")
// on a simulated rack: the DIO vehicle-bus module usage, the lite DIO board's one bank,
// the smart modules found on the smart-module board against the channels, the universal
// digital board's firmware and daughter board, and a smart-module board that is refused
// from its kind byte without being asked for its data.
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "chan_fixture.h"
#include "vesk/testing/server.h"

namespace {

using namespace chantest;
using vesk::testing::DeviceRoot;
using vesk::testing::RackProcess;
using vesk::testing::ServerProcess;

const char *const kHeader = "name\tkind\taddress\tserial\tversion\tdb_serial\tdevice\tchannels\tvolts\tprocessor\teeprom"
                            "\ttcevisible\tmodules\tparent\tmodule_address\tapp_name\tinterface\n";
// The boards the checks meet on the full edition, with the firmware this desktop expects:
// a vehicle-bus bank module on the DIO board's bank B, bus channel 1 (connectors 5-8).
const char *const kRack =
    "MPB_0\t255\t0\tSN-2001\tv4.8\t\t/dev/vesk/mpb\t\t\t1\t2\t\t\t\t\t\t\t\n"
    "DIO_5\t22\t5\tQXDIO.01-4\tv1.5\t\t/dev/vesk/dio5\t\t\t\t\t\t\t\t\tDIO_2VBC\t\n"
    "UDB_7\t24\t7\tQXUDB.01-2\tv1.0ir7\tDBUDB-3\t/dev/vesk/udb7\t\t\t\t\t\t\t\t\t\t\n"
    "HLSS_8\t19\t8\tQXHLS.01-5\tv1.10\t\t/dev/vesk/hls8\t16\t1.0,2.0\t\t\t\t3:SMSTRF1UA-1234\t\t\t\t\n"
    "VBM_15\t513\t15\tQXDVB.01-1\tv1.0\t\t/dev/vesk/vbm15\t\t\t\t\t\t\tDIO_5\tIO_BANK_B CHANNEL=1\t\tJ1939\n";
// The lite edition: its processor board and its one-bank DIO board.
const char *const kLiteRack = "MPB_0\t4351\t0\tSN-2002\tv4.8\t\t/dev/vesk/mpb\t\t\t1\t2\t\t\t\t\t\t\t\n"
                              "DIO_5\t4118\t5\tVLDIO.01-1\tv1.5\t\t/dev/vesk/dio5\t\t\t\t\t\t\t\t\t\t\n";

class BoardServer : public ChanTest {
protected:
    bool withHard() const override { return true; }
    virtual const char *rackBoards() const { return kRack; }
    virtual bool lite() const { return false; }

    void SetUp() override {
        const std::string rack = root_.path("/checks.rack");
        std::ofstream(rack) << kHeader << rackBoards();
        ASSERT_TRUE(vesk::testing::write_boot_files(root_));
        if (lite())
            std::ofstream(root_.path("/Vesk/.is-an-vesk-lite")) << "";
        ASSERT_TRUE(rack_.start(rack));
        ASSERT_TRUE(server_.start({"-no-fork", "-qem", "-db", "/Vesk/hw.db"}));
        // The smart-module board finds its modules in manager rounds paced by the loop timer.
        ASSERT_TRUE(server_.step_through_boot(rack_)) << server_.log();
        ASSERT_TRUE(server_.wait_listening()) << server_.log();
        int fd = -1;
        for (int i = 0; i < 200 && (fd = vesk::testing::connect_tcp(KIV_LINK_PORT)) < 0; ++i)
            usleep(50000);
        ASSERT_GE(fd, 0) << server_.log();
        close(fd);
        IopSetTestPort(KIV_LINK_PORT);
        ChanTest::SetUp();
        for (const char *p : {"MS_MPB", "MS_DIO", "MS_UDB", "MS_HILEV", "MS_LOLEV", "MS_HLSS", "MS_BRIDGE", "MS_DIOVBB"}) {
            TBaseModuleEntry e{};
            snprintf(e.name, sizeof e.name, "%s", p);
            snprintf(e.prefix, sizeof e.prefix, "%s", p);
            mods.push_back(e);
        }
        g->HardMods = mods.data();
        g->NumHardMods = static_cast<int32_t>(mods.size());
        ASSERT_NE(CreateMiStCommObject(g.get()), nullptr);
        snprintf(g->CommPrefs->NetworkAddr, sizeof g->CommPrefs->NetworkAddr, "127.0.0.1");
        g->CommPrefs->ConnectTimeout = 5.0f;
        g->CommPrefs->SockBufsize = 61440;
        ASSERT_EQ(NetNodePrefOpen(g.get(), 1), 0) << server_.log();
    }
    void TearDown() override {
        if (g && g->CommLink != nullptr) {
            CloseSubLink(g.get());
            NetNodeClose(g.get());
            FreeMiStCommObject(g.get());
            g->CommLink = nullptr;
        }
        DestroyNetworkObject();
        IopSetTestPort(0);
        if (g) {
            g->HardMods = nullptr;
            g->NumHardMods = 0;
        }
        ChanTest::TearDown();
        // The device stayed up through every refusal.
        EXPECT_TRUE(server_.running()) << server_.log();
        server_.stop();
    }
    // The setup's record of a DIO board.
    _diomod *setupDio(const char *id, const char *serial, const char *firmware = "DIO") {
        _genhard *h = board("MS_DIO", id, serial, sizeof(_diomod));
        auto *m = static_cast<_diomod *>(h->ModRec);
        snprintf(m->FirmwareType, sizeof m->FirmwareType, "%s", firmware);
        m->Lite = serial[0] == 'V';
        for (auto &b : m->Bank) {
            b.InputMask = 0x0F00;
            b.OutputPower = 5;
            b.InputThreshold = 2500;
        }
        return m;
    }
    // A DIO vehicle-bus bank module of the setup on the board, bank and half.
    void vbb(const char *parent, int bank, int half) {
        _genhard *h = board("MS_DIOVBB", "VBB1", "QX.01-7", sizeof(_virtmod));
        auto *m = static_cast<_virtmod *>(h->ModRec);
        snprintf(m->VBMHardParentID, sizeof m->VBMHardParentID, "%s", parent);
        m->VBMBankIdx = static_cast<int16_t>(bank);
        m->VBMConnIdx = static_cast<int16_t>(half);
    }
    bool told(const std::string &key) const {
        for (const auto &n : host.notices())
            if (n.text.find("<[[" + key + "]]>") != std::string::npos) return true;
        return false;
    }
    std::string all() const {
        std::string out;
        for (const auto &n : host.notices()) out += n.text + "\n";
        return out;
    }
    // The device still answers on the node after a check.
    void stillAnswers() {
        TSpeKIVTestStatus st{};
        TSpeKIVErrStatus err{};
        ASSERT_EQ(ControlLinkOpen(g.get(), 1), 1) << server_.log();
        EXPECT_EQ(ReadKIVStatus(g->CommLink, &st, &err, 0), 1) << server_.log();
        EXPECT_EQ(ControlLinkClose(g.get()), 0u);
    }

    DeviceRoot root_;
    RackProcess rack_{root_};
    ServerProcess server_{root_};
    std::vector<TBaseModuleEntry> mods;
};

TEST_F(BoardServer, SmartModuleBoardIsRefusedFromItsKindByte) {
    Chan *c = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H1", "HLSS_8.c01", "Node1", 100);
    EXPECT_EQ(CHN(PrepHiLevXdcr)(&c->c, 0, 100000, 0), 0);
    ASSERT_EQ(texts().size(), 1u) << all();
    EXPECT_EQ(texts()[0], M("TEXT_WRONGBOARDTYPE", "Board <HLSS_8> is not a MS_HILEV board!"));
    stillAnswers();
}

TEST_F(BoardServer, UniversalDigitalFirmwareAndDaughterBoardBothTold) {
    _genhard *h = board("MS_UDB", "UDB_7", "QXUDB.01-2", sizeof(_udbmod));
    auto *setup = static_cast<_udbmod *>(h->ModRec);
    snprintf(setup->FirmwareType, sizeof setup->FirmwareType, "UDB_OTHER");
    setup->DaughterBoard = 1;
    Chan *c = add("XDMS_UDBIN", 120, sizeof(_univdigxdcr), "U1", "UDB_7.di03A");
    EXPECT_EQ(CHN(PrepUnivDigXdcr)(&c->c, 0, 100000, 0), 0);
    // The board reports no firmware text and no daughter board: both told, in this order.
    ASSERT_EQ(texts().size(), 2u) << all();
    EXPECT_EQ(texts()[0], M("TEXT_WRONGBOARDFIRMTYPE", "The firmware <> loaded on board <UDB_7> is not the same as the "
                                                       "firmware <UDB_OTHER> defined in the Hardware Setup for this "
                                                       "board!"));
    EXPECT_EQ(texts()[1].rfind("<[[TEXT_WRONGDAUGHTERBOARDTYPE]]>The daughter board type <None> present on board "
                               "<UDB_7>",
                               0),
              0u);
    stillAnswers();
}

// The board reports its bus bank module on bank B, connectors 5-8: the setup must have it
// there, and the bank must then be set for it (12 V, 2500 mV, inputs on 5-8).
TEST_F(BoardServer, DioVehicleBusModuleUsage) {
    _diomod *m = setupDio("DIO_5", "QXDIO.01-4", "DIO_2VBC");
    Chan *c = add("XDMS_DIOBWI", 114, sizeof(_digbwixdcr), "W1", "DIO_5.bbwi", "Node1", 100);
    struct Case {
        const char *what;
        int bank, half; // of the setup's module, bank -1: none
        uint16_t power, threshold, inputs;
        const char *key; // null: the board passes
    } cases[] = {
        {"module where the board has it", 1, 1, 12, 2500, 0x0FF0, nullptr},
        {"no module in the setup", -1, 0, 12, 2500, 0x0FF0, "TEXT_BAD_DIO_VBM_CONFIG"},
        {"module on the other connectors", 1, 0, 12, 2500, 0x0FF0, "TEXT_BAD_DIO_VBM_CONFIG"},
        {"module on another bank", 2, 1, 12, 2500, 0x0FF0, "TEXT_BAD_DIO_VBM_CONFIG"},
        {"bank at 5 V", 1, 1, 5, 2500, 0x0FF0, "TEXT_BAD_DIO_VBM_CONFIG2"},
        {"bank threshold 2000 mV", 1, 1, 12, 2000, 0x0FF0, "TEXT_BAD_DIO_VBM_CONFIG2"},
        {"connector 8 not an input", 1, 1, 12, 2500, 0x0F70, "TEXT_BAD_DIO_VBM_CONFIG2"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        host.clearRecords();
        while (boards.size() > 1) {
            boards.pop_back();
            boardPrefixes.pop_back();
            boardRecs.pop_back();
        }
        hardTable.resize(1);
        hardTable[0]->Next = nullptr;
        g->NumHard = 1;
        if (k.bank >= 0) vbb("DIO_5", k.bank, k.half);
        m->Bank[1].OutputPower = k.power;
        m->Bank[1].InputThreshold = k.threshold;
        m->Bank[1].InputMask = k.inputs;
        const int r = CHN(PrepGenBWIXdcr)(2, &c->c, 100000, 0);
        if (k.key == nullptr) {
            for (const auto &n : host.notices()) EXPECT_EQ(n.text.find("VBM_CONFIG"), std::string::npos) << n.text;
            EXPECT_EQ(r, 1) << all();
        } else {
            EXPECT_EQ(r, 0);
            ASSERT_EQ(texts().size(), 1u) << all();
            EXPECT_EQ(texts()[0].rfind(std::string("<[[") + k.key + "]]>", 0), 0u) << all();
        }
        stillAnswers();
    }
}

// The rack's smart-module board carries one module, on channel 4 ("3:" in the rack row): the
// channels of the setup are checked against what the board's module query finds.
TEST_F(BoardServer, SmartModulesAgainstTheChannels) {
    struct Case {
        const char *what;
        const char *conn;
        int chanType;
        const char *chanSN;
        const char *text; // null: the board fits
    } cases[] = {
        {"no module wanted where none is", "HLSS_8.c02", 0, "", nullptr},
        {"a module wanted where none is", "HLSS_8.c02", 1, "F1234",
         "The required Smart Module <F1234> for channel <2> of board <HLSS_8> was not found in the hardware query!"},
        {"another module than the one found", "HLSS_8.c04", 1, "F1234",
         "The required Smart Module <F1234> for channel <4> of board <HLSS_8> does not match the Smart Module S/N"},
        {"a module the channel does not want", "HLSS_8.c04", 0, "",
         "There is a Smart Module connected to channel <4> of board <HLSS_8> that is not compatible with the "
         "current Transducer Channel defintion!"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        host.clearRecords();
        for (auto &ch : chans) CHN(GenXdcrDestroy)(&ch->c);
        chans.clear();
        Chan *c = add("XDMS_HLSS", 112, sizeof(_hlssxdcr), "S2", k.conn, "Node1", 100);
        c->x<_hlssxdcr>()->SmartType = k.chanType;
        snprintf(c->x<_hlssxdcr>()->SmartModSN, 32, "%s", k.chanSN);
        ASSERT_EQ(ControlLinkOpen(g.get(), 1), 1) << server_.log();
        _ptrList *l = nullptr;
        PtrListAdd(&l, &c->c);
        TSpeKIVCardDevSet st{};
        CreateCardDevLists(l, &st);
        PtrListDest(&l);
        EXPECT_EQ(CHN(VerifyHlssChanHardware)(g.get(), &st), k.text == nullptr ? 1 : 0) << all();
        FreeCardDevLists(&st);
        CloseSubLink(g.get());
        if (k.text != nullptr) {
            ASSERT_FALSE(host.notices().empty());
            EXPECT_NE(host.notices().back().text.find(k.text), std::string::npos) << host.notices().back().text;
        } else {
            for (const auto &n : host.notices()) ADD_FAILURE() << n.text;
        }
        stillAnswers();
    }
}

class LiteServer : public BoardServer {
protected:
    const char *rackBoards() const override { return kLiteRack; }
    bool lite() const override { return true; }
};

TEST_F(LiteServer, LiteDioIsCheckedOnBankAOnly) {
    setupDio("DIO_5", "VLDIO.01-1", "DIO_LITE");
    Chan *c = add("XDMS_DIOBWI", 114, sizeof(_digbwixdcr), "W1", "DIO_5.abwi", "Node1", 100);
    c->x<_digbwixdcr>()->Bits[0] = 9;
    // Bank A as the setup has it: the board passes and takes its configuration and block.
    EXPECT_EQ(CHN(PrepGenBWIXdcr)(2, &c->c, 100000, 0), 1) << all();
    EXPECT_TRUE(host.notices().empty()) << all();
    // A vehicle-bus module on bank A that the board does not report.
    vbb("DIO_5", 0, 0);
    EXPECT_EQ(CHN(PrepGenBWIXdcr)(2, &c->c, 100000, 0), 0);
    EXPECT_TRUE(told("TEXT_BAD_DIO_VBM_CONFIG")) << all();
    stillAnswers();
}

} // namespace
