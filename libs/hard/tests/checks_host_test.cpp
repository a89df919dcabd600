// The checks of a loaded setup and before a run: the DIO board's vehicle-bus and pulse
// counter checks and the bank module's parent check, against a hardware list.
#include "hard_fixture.h"

namespace {

using namespace hardtest;

class Checks : public HardTest {
protected:
    // Registers the items as the setup's hardware list.
    void setList(std::vector<_genhard *> list) {
        boards = std::move(list);
        shared->HardItems = boards.data();
        shared->NumHard = static_cast<uint32_t>(boards.size());
    }
    void TearDown() override {
        shared->HardItems = nullptr;
        shared->NumHard = 0;
        HardTest::TearDown();
    }
    _genhard *dio(const char *firmware, const char *serial = "QX.01-1") {
        _genhard *h = loadFrom("MS_DIO", std::string("FirmwareType=") + firmware + "\nInputMask_1=F0F\n", serial);
        snprintf(h->BoardID, sizeof h->BoardID, "DIO1");
        return h;
    }
    _genhard *vbb(int bank, int half) {
        _genhard *h = loadFrom("MS_DIOVBB", "VBM_HardInterface=CAN\nVBM_HardParentID=DIO1\nVBM_BankIdx=" +
                                                std::to_string(bank) + "\nVBM_ConnIdx=" + std::to_string(half) + "\n");
        snprintf(h->BoardID, sizeof h->BoardID, "DVB1");
        return h;
    }
    std::vector<_genhard *> boards;
};

TEST_F(Checks, ParentCheckFollowsTheParentsFirmware) {
    struct Case {
        const char *firmware;
        int bank;
        int result;
        const char *text;
    } cases[] = {
        {"DIO", 0, 0,
         "For the DIO VBB module <ID = DVB1>, the current firmware <DIO> loaded on the parent DIO hardware board does "
         "not support using Bank A for Vehicle Bus modules!"},
        {"DIO_2VBC", 0, 1, nullptr},
        {"DIO_2VBC", 1, 0,
         "For the DIO VBB module <ID = DVB1>, the current firmware <DIO_2VBC> loaded on the parent DIO hardware board "
         "does not support using Bank B for Vehicle Bus modules!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.firmware) + " bank " + std::to_string(c.bank));
        host.clearRecords();
        _genhard *d = dio(c.firmware);
        _genhard *v = vbb(c.bank, 0);
        setList({d, v});
        EXPECT_EQ(call1(v, "Chk4Run"), c.result);
        if (c.text == nullptr) {
            EXPECT_TRUE(host.notices().empty());
        } else {
            ASSERT_EQ(host.notices().size(), 1u);
            EXPECT_EQ(host.notices()[0].text, M("TEXT_BAD_DIOVBB_DIOFIRM", c.text));
        }
        // After a load the same finding goes to the setup log, and the result is 1.
        EXPECT_EQ(call1(v, "ChkLoadX"), 1);
    }
}

TEST_F(Checks, AMissingParentIsReported) {
    _genhard *v = vbb(0, 0);
    setList({v});
    EXPECT_EQ(call1(v, "Chk4Run"), 0);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_EQ(host.notices()[0].text,
              M("TEXT_NO_DIOVBB_PARENT", "For the DIO VBB module <ID = DVB1>, the parent DIO hardware board <ID = DIO1> "
                                         "is not defined in the current Hardware Setup list!"));
}

TEST_F(Checks, DioVehicleBusChecks) {
    // Bank A on connectors 1-4 with 0x0F0F passes the input bits, but power and threshold are wrong.
    _genhard *d = dio("DIO_2VBC");
    _genhard *v = vbb(0, 0);
    setList({d, v});
    EXPECT_EQ(call1(d, "Chk4Run"), 0);
    ASSERT_EQ(host.notices().size(), 1u); // stops at its first problem
    EXPECT_EQ(host.notices()[0].text,
              M("TEXT_BAD_DIOVBB_POWER", "For the DIO board <ID = DIO1 Bank A>, the power must be set to 12 volts for "
                                         "Vehicle Bus module usage!"));
    auto *m = static_cast<_diomod *>(d->ModRec);
    m->Bank[0].OutputPower = 12;
    m->Bank[0].InputThreshold = 2500;
    host.clearRecords();
    EXPECT_EQ(call1(d, "Chk4Run"), 1);
    // Connectors 5-8 of bank A with 0x0F0F are outputs.
    static_cast<_virtmod *>(v->ModRec)->VBMConnIdx = 1;
    EXPECT_EQ(call1(d, "Chk4Run"), 0);
    EXPECT_NE(host.notices().back().text.find("Inputs for bits <5-8>"), std::string::npos);
    // A module on bank B is beyond what the firmware lends.
    static_cast<_virtmod *>(v->ModRec)->VBMBankIdx = 1;
    host.clearRecords();
    EXPECT_EQ(call1(d, "ChkLoadX"), 0);
    EXPECT_NE(log.text().find("For the DIO board <ID = DIO1 Bank B>, the board firmware does not support the Vehicle "
                              "Bus module on <Conn 5-8>!"),
              std::string::npos)
        << log.text();
}

TEST_F(Checks, PulseCountersOnALentBankAreReported) {
    _genhard *d = dio("DIO_2VBC");
    setList({d});
    static_cast<_diomod *>(d->ModRec)->Bank[0].PCModes[2] = 1;
    EXPECT_EQ(call1(d, "ChkLoadX"), 0);
    EXPECT_NE(log.text().find("For the DIO board <ID = DIO1>, the current firmware <DIO_2VBC> loaded does not support "
                              "using any Pulse Counters on Bank A!"),
              std::string::npos);
    EXPECT_NE(log.text().find("PulseCountMode_1_3"), std::string::npos);
    // A lite board always passes.
    _genhard *lite = dio("DIO", "VL.01-1");
    static_cast<_diomod *>(lite->ModRec)->Bank[0].PCModes[0] = 1;
    setList({lite});
    EXPECT_EQ(call1(lite, "ChkLoadX"), 1);
}

// The board counts pulses on bank A under "DIO" and on banks A and B under "DIO_2VBC",
// where bank A goes to vehicle-bus modules; an unknown firmware counts on no bank. The
// desktop offers channels only the rest, and reports a counter mode set anywhere else.
TEST_F(Checks, PulseCountersOnlyWhereTheBoardCountsAndLendsNone) {
    struct Case {
        const char *firmware, *name;
        bool free[3];
    } cases[] = {
        {"DIO", "DIO", {true, false, false}},
        {"DIO_2VBC", "DIO_2VBC", {false, true, false}},
        {"DIO_3X", "DIO_3X", {false, false, false}},
    };
    for (const Case &c : cases)
        for (int bank = 0; bank < 3; ++bank) {
            SCOPED_TRACE(std::string(c.firmware) + " bank " + std::to_string(bank));
            _genhard *d = dio(c.firmware);
            setList({d});
            ASSERT_NE(d->Avail, nullptr);
            for (int b = 0; b < 3; ++b)
                for (int counter = 0; counter < 6; ++counter)
                    EXPECT_EQ(d->Avail[b * 26 + counter], c.free[b] ? 1 : 0) << b << "/" << counter;
            static_cast<_diomod *>(d->ModRec)->Bank[bank].PCModes[4] = 2;
            const size_t before = log.text().size();
            EXPECT_EQ(call1(d, "ChkLoadX"), c.free[bank] ? 1 : 0);
            const std::string refusal = std::string("For the DIO board <ID = DIO1>, the current firmware <") + c.name +
                                        "> loaded does not support using any Pulse Counters on Bank " +
                                        static_cast<char>('A' + bank) + "!";
            EXPECT_EQ(log.text().find(refusal, before) != std::string::npos, !c.free[bank]) << log.text();
        }
}

} // namespace
