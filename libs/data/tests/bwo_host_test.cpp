// Bit-wise digital outputs, called by name, against hand-built boards.
#include "data_fixture.h"
#include "qem_hardmods.h"
#include "qem_xdcrrecs.h"

namespace datatest {
namespace {

// Three hand-built boards on NodeA: the processor board, a DIO board and a UDB, added in that
// order. avail_[0], [1] and [2] and boards_[2] rely on that order.
class Bwo : public DataFixture {
protected:
    void SetUp() override {
        DataFixture::SetUp();
        // Base rate 98304 with ordinary pipe frames gives the 12.8 output rate most cases expect.
        g_->MasterSampleRate = 98304.0f;
        mpb_.LargePipeFrames = 0;
        dio_.Bank[1].InputMask = 0x0F01; // bit 1 of bank b is an input
        // The UDB has no daughter board, which the batch test below relies on for its
        // daughter-board mismatch.
        udb_.DaughterBoard = 0;
        add("MPB1", "MS_MPB", &mpb_);
        add("DIO1", "MS_DIO", &dio_);
        add("UDB1", "MS_UDB", &udb_);
    }
    // The shared state points into this fixture's vectors, so those pointers are cleared before
    // the base teardown destroys the data modes.
    void TearDown() override {
        g_->HardList = nullptr;
        g_->HardItems = nullptr;
        g_->NumHard = 0;
        DataFixture::TearDown();
    }
    // Each board gets 128 availability slots, all set to 1, and is chained after the previous
    // board. HardItems is re-pointed on every add because push_back can move items_' buffer.
    // Earlier Avail pointers stay valid because moving an inner vector keeps its buffer.
    void add(const char *id, const char *prefix, void *rec) {
        auto h = std::make_unique<_genhard>();
        snprintf(h->BoardID, sizeof h->BoardID, "%s", id);
        snprintf(h->NodeName, sizeof h->NodeName, "%s", "NodeA");
        h->Prefix = const_cast<char *>(prefix);
        h->ModRec = rec;
        avail_.push_back(std::vector<int32_t>(128, 1));
        h->Avail = avail_.back().data();
        if (!boards_.empty())
            boards_.back()->Next = h.get();
        items_.push_back(h.get());
        boards_.push_back(std::move(h));
        g_->HardList = boards_.front().get();
        g_->HardItems = items_.data();
        g_->NumHard = static_cast<uint32_t>(items_.size());
    }
    // Makes a record on the given connector, checks Load against expect (the log is printed on
    // mismatch), then runs SetRate so SampleRate reflects the board.
    _gendata *bwo(const char *prefix, const char *connector, const std::vector<std::string> &inputs,
                  const std::string &lines, int expect = 1) {
        _gendata *d = create(prefix, inputs);
        snprintf(d->Connector, sizeof d->Connector, "%s", connector);
        EXPECT_EQ(load(d, lines), expect) << logText();
        op(d, "SetRate");
        return d;
    }
    _mpbmod mpb_{};
    _diomod dio_{};
    _udbmod udb_{};
    std::vector<std::vector<int32_t>> avail_;
    std::vector<std::unique_ptr<_genhard>> boards_;
    std::vector<_genhard *> items_;
};

// Each row gives a prefix, an input count (all L25), the section lines and the expected load
// result. A failing row names the message and the key it must be logged under.
TEST_F(Bwo, LoadChecks) {
    struct Case {
        const char *name, *prefix;
        int inputs;
        const char *lines;
        int expect;
        const char *message, *key;
    } cases[] = {
        {"dig ok", "MS_DIGBWO", 2, "Bit_1=1 1 0\nBit_2=10 5 1\n", 1, nullptr, nullptr},
        {"dig bit 11", "MS_DIGBWO", 1, "Bit_1=11 1 0\n", 0, "TEXT_DIGWOMS_OUT_OF_RANGE", "Bit_1"},
        {"dio bit 9", "MS_DIOBWO", 1, "Bit_1=9 1 0\n", 0, "TEXT_DIGWOMS_OUT_OF_RANGE", "Bit_1"},
        {"mode 6", "MS_DIGBWO", 1, "Bit_1=1 6 0\n", 0, "TEXT_DIGWOMS_OUTBIT_OR", "Bit_1"},
        {"init 2", "MS_DIGBWO", 1, "Bit_1=1 1 2\n", 0, "TEXT_DIGWOMS_INITSTATE", "Bit_1"},
        {"missing", "MS_DIGBWO", 1, "", 0, "TEXT_DIGWOMS_OUT_OF_RANGE", "Bit_1"},
        {"duplicate", "MS_DIGBWO", 2, "Bit_1=3 1 0\nBit_2=3 1 0\n", 0, "<Bit_1>", "Bit_2"},
        {"udb power 2", "MS_UDBBWO", 1, "MaxInputChs=8\nBit_1=1 1 0 2\n", 0, "TEXT_DIGWOMS_POWER_OR", "Bit_1"},
        {"udb bit 9 of 8", "MS_UDBBWO", 1, "Bit_1=9 1 0 0\n", 0, "TEXT_DIGWOMS_OUT_OF_RANGE", "Bit_1"},
        {"udb 16", "MS_UDBBWO", 1, "MaxInputChs=16\nDaughterBoard=1\nBit_1=16 1 1 1\n", 1, nullptr, nullptr},
        {"udb 17", "MS_UDBBWO", 1, "MaxInputChs=17\nBit_1=17 1 0 0\n", 0, "TEXT_DIGWOMS_OUT_OF_RANGE",
         "MaxInputChs"},
        {"udb 17 inputs", "MS_UDBBWO", 17, "MaxInputChs=16\n", 0, "TEXT_DIGWOMS_OUT_OF_RANGE", "NumInputChs"},
    };
    // A passing row must log nothing and must survive a save, load and save round trip unchanged
    // with empty spec text. A failing row looks for "[DataItem_1] [key]" in the log. In the
    // duplicate row the message quotes <Bit_1> under Bit_2's key; with 17 inputs against
    // MaxInputChs=16, the message falls under NumInputChs.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh log per row, so one row's messages cannot satisfy the next row's search.
        clearLog();
        _gendata *d = create(c.prefix, std::vector<std::string>(static_cast<size_t>(c.inputs), "L25"));
        EXPECT_EQ(load(d, c.lines), c.expect);
        if (c.message == nullptr) {
            EXPECT_EQ(logText(), "");
            _gendata *e = create(c.prefix, std::vector<std::string>(static_cast<size_t>(c.inputs), "L25"));
            ASSERT_EQ(load(e, saveLines(d)), 1);
            EXPECT_EQ(save(e), save(d));
            EXPECT_STREQ(d->SpecText, "");
        } else {
            EXPECT_NE(logText().find(c.message), std::string::npos) << logText();
            EXPECT_NE(logText().find(std::string("[DataItem_1] [") + c.key + "]"), std::string::npos) << logText();
        }
    }
}

// SampleRate comes from the board: 98304 gives 12.8 and 100000 gives 12.5, and large pipe frames
// give a fifth of that (2.56, 2.5) with ToggleCount 2 instead of 7. Verify expects a 25.6 input to
// pass at 12.8, while 12.8 and 100 fail there; 100 passes at 12.5. A non-logical input and one on
// NodeB fail.
TEST_F(Bwo, RatesAndInputs) {
    struct Case {
        const char *name;
        float base;
        int32_t large;
        const char *input;
        int expect;
        float rate;
        const char *toggle;
    } cases[] = {
        {"25.6 at 12.8", 98304, 0, "L25", 1, 12.8f, "ToggleCount 7\n"},
        {"12.8 at 12.8", 98304, 0, "L12", 0, 12.8f, "ToggleCount 7\n"},
        {"100 at 12.8", 98304, 0, "L1", 0, 12.8f, "ToggleCount 7\n"},
        {"100 at 12.5", 100000, 0, "L1", 1, 12.5f, "ToggleCount 7\n"},
        {"large frames", 98304, 1, "L12", 1, 2.56f, "ToggleCount 2\n"},
        {"large frames 100k", 100000, 1, "L1", 1, 2.5f, "ToggleCount 2\n"},
        {"not logical", 98304, 0, "F1", 0, 12.8f, nullptr},
        {"other node", 98304, 0, "LB", 0, 12.8f, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_->MasterSampleRate = c.base;
        mpb_.LargePipeFrames = c.large;
        _gendata *d = bwo("MS_DIGBWO", "MPB1.bwo", {c.input}, "Bit_1=2 1 0\n");
        EXPECT_FLOAT_EQ(d->SampleRate, c.rate);
        host_.clearRecords();
        // Seeded with 9 so the check proves Verify writes 0 rather than leaving the value.
        int32_t pcm = 9;
        EXPECT_EQ(verify(d, kWindow, &pcm), c.expect);
        EXPECT_EQ(pcm, 0);
        if (c.toggle != nullptr) {
            EXPECT_NE(batch(d).find(c.toggle), std::string::npos);
        }
    }
}

// NodeZ has no board, so SetRate fails and leaves the rate at 33; Verify and ChkLoadX then fail as
// well.
TEST_F(Bwo, MissingProcessorBoard) {
    _gendata *d = bwo("MS_DIGBWO", "MPB1.bwo", {"L25"}, "Bit_1=2 1 0\n");
    d->SampleRate = 33.0f;
    snprintf(d->NodeName, sizeof d->NodeName, "%s", "NodeZ");
    EXPECT_EQ(op(d, "SetRate"), 0);
    EXPECT_FLOAT_EQ(d->SampleRate, 33.0f);
    int32_t pcm = 0;
    EXPECT_EQ(verify(d, kWindow, &pcm), 0);
    EXPECT_EQ(op2(d, "ChkLoadX", 1), 0);
}

// InitBitState 4 is bit 3 set to 1 (1<<2), and the mask 0x14 is 1<<2 | 1<<4 for bits 3 and 5.
// SetUnAvail must clear exactly the two DIO slots the assertions name.
TEST_F(Bwo, BatchLinesAndBits) {
    _gendata *d = bwo("MS_DIOBWO", "DIO1.bbwo", {"L25", "L25"}, "Bit_1=3 2 1\nBit_2=5 1 0\n");
    EXPECT_EQ(batch(d), "PROF_set %dm_DM1 Connector DIO1\nPROF_set %dm_DM1 BankIndex 1\n"
                        "PROF_set %dm_DM1 Bit.0 3\nPROF_set %dm_DM1 OutputMode.0 2\n"
                        "PROF_set %dm_DM1 Bit.1 5\nPROF_set %dm_DM1 OutputMode.1 1\n"
                        "PROF_set %dm_DM1 InitBitState 4\nPROF_set %dm_DM1 ToggleCount 7\n");
    EXPECT_EQ(op(d, "SetUnAvail"), 1);
    const std::vector<int32_t> &a = avail_[1];
    EXPECT_EQ(a[26 + 3 + 17], 0);
    EXPECT_EQ(a[26 + 5 + 17], 0);
    EXPECT_EQ(std::count(a.begin(), a.end(), 0), 2);
    uint16_t mask = 0;
    EXPECT_EQ(op2(d, "BitUsage", reinterpret_cast<intptr_t>(&mask)), 1);
    EXPECT_EQ(mask, 0x14);

    // InitBitState 32768 is 1<<15, bit 16 loaded with initial state 1.
    _gendata *u = bwo("MS_UDBBWO", "UDB1.bwo", {"L25"}, "MaxInputChs=16\nDaughterBoard=1\nBit_1=16 1 1 1\n");
    EXPECT_EQ(batch(u), "PROF_set %dm_DM1 Connector UDB1\nPROF_set %dm_DM1 Bit.0 16\n"
                        "PROF_set %dm_DM1 OutputMode.0 1\nPROF_set %dm_DM1 PowerMode.0 1\n"
                        "PROF_set %dm_DM1 InitBitState 32768\nPROF_set %dm_DM1 ToggleCount 7\n");
    EXPECT_EQ(op(u, "SetUnAvail"), 1);
    EXPECT_EQ(avail_[2][16 + 79], 0);
    // The board has no daughter board, the data mode was made with one.
    int32_t pcm = 0;
    host_.clearRecords();
    EXPECT_EQ(verify(u, kWindow, &pcm), 0);
    ASSERT_EQ(host_.notices().size(), 1u);
    EXPECT_NE(host_.notices()[0].text.find("TEXT_WRONG_UDB_DB_TYPE"), std::string::npos);

    // On the processor board, bits 1 and 10 clear slots 18 and 27, each 17 past its bit number.
    _gendata *m = bwo("MS_DIGBWO", "MPB1.bwo", {"L25", "L25"}, "Bit_1=1 1 0\nBit_2=10 1 1\n");
    EXPECT_EQ(op(m, "SetUnAvail"), 1);
    EXPECT_EQ(avail_[0][18], 0);
    EXPECT_EQ(avail_[0][27], 0);
}

// A universal digital input that powers its sensor from the connector an output bit drives
// must agree with that bit's power mode. Bit 3 of the data mode (12 V) meets input 3 of
// the board, reached through either half of a digital connector or a quadrature decoder.
TEST_F(Bwo, UdbPowerModesAgreeWithTheInputChannels) {
    struct Case {
        const char *what;
        const char *conn;
        const char *node;
        int32_t power;
        int32_t expect;
    } cases[] = {
        {"same power", "UDB1.di03A", "NodeA", 1, 1},
        {"other power, first half", "UDB1.di03A", "NodeA", 0, 0},
        {"other power, second half", "UDB1.di03B", "NodeA", 0, 0},
        {"other power, quadrature decoder", "UDB1.qd03", "NodeA", 0, 0},
        {"an input no bit drives", "UDB1.di04A", "NodeA", 0, 1},
        {"another board", "UDB2.di03A", "NodeA", 0, 1},
        {"another node", "UDB1.di03A", "NodeB", 0, 1},
    };
    // Bit 3 is loaded with power mode 1. F1 is then dressed as a UDB input whose connector, node
    // and output power each row changes.
    _gendata *u = bwo("MS_UDBBWO", "UDB1.bwo", {"L25"}, "MaxInputChs=16\nBit_1=3 1 1 1\n");
    _genchan *c = chan("F1");
    ASSERT_NE(c, nullptr);
    _univdigxdcr rec{};
    c->XdcrRec = &rec;
    c->Prefix = const_cast<char *>("XDMS_UDBIN");
    // Only rows that reach input 3 of UDB1 on NodeA with a different power fail. They fail with
    // one notice that names both power settings and the channel, and every other row gives no
    // notice.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        snprintf(c->ConnID, sizeof c->ConnID, "%s", k.conn);
        snprintf(c->NodeName, sizeof c->NodeName, "%s", k.node);
        rec.OutputPower = k.power;
        int32_t pcm = 0;
        host_.clearRecords();
        EXPECT_EQ(verify(u, kWindow, &pcm), k.expect);
        if (k.expect == 0) {
            ASSERT_EQ(host_.notices().size(), 1u);
            EXPECT_NE(host_.notices()[0].text.find("TEXT_DM_UDB_POWER_INCONSISTENT"), std::string::npos);
            EXPECT_NE(host_.notices()[0].text.find("12 Volt @ 120 ma"), std::string::npos);
            EXPECT_NE(host_.notices()[0].text.find("5 Volt @ 200 ma"), std::string::npos);
            EXPECT_NE(host_.notices()[0].text.find("<F1>"), std::string::npos);
        } else {
            EXPECT_TRUE(host_.notices().empty());
        }
    }
    // Without a window the mismatch is logged under the channel's key and the daughter
    // board mismatch does not hide it.
    snprintf(c->ConnID, sizeof c->ConnID, "%s", "UDB1.di03A");
    snprintf(c->NodeName, sizeof c->NodeName, "%s", "NodeA");
    rec.OutputPower = 0;
    static_cast<_udbmod *>(boards_[2]->ModRec)->DaughterBoard = 1;
    int32_t pcm = 0;
    EXPECT_EQ(verify(u, nullptr, &pcm), 0);
    const std::string log = logText();
    EXPECT_NE(log.find("TEXT_WRONG_UDB_DB_TYPE"), std::string::npos) << log;
    EXPECT_NE(log.find("TEXT_DM_UDB_POWER_INCONSISTENT"), std::string::npos) << log;
    EXPECT_NE(log.find("OutputPower"), std::string::npos) << log;
    // rec lives on this stack frame, so F1 must let go of it before the shared channel outlives
    // the test.
    c->XdcrRec = nullptr;
    c->Prefix = nullptr;
}

// A processor-board bit already used as an input must be refused with a single notice.
TEST_F(Bwo, ConflictAndConfigurationChecks) {
    avail_[0][7 + 2] = 0; // bit 2 of the processor board is a digital input
    _gendata *m = bwo("MS_DIGBWO", "MPB1.bwo", {"L25"}, "Bit_1=2 1 0\n");
    int32_t pcm = 0;
    host_.clearRecords();
    EXPECT_EQ(verify(m, kWindow, &pcm), 0);
    ASSERT_EQ(host_.notices().size(), 1u);
    EXPECT_NE(host_.notices()[0].text.find("TEXT_DIGWOMS_INANDOUT"), std::string::npos);

    // Bit 1 of bank b is marked an input in SetUp, so the DIO output on connector bbwo is refused.
    _gendata *dio = bwo("MS_DIOBWO", "DIO1.bbwo", {"L25"}, "Bit_1=1 1 0\n");
    host_.clearRecords();
    EXPECT_EQ(verify(dio, kWindow, &pcm), 0);
    ASSERT_EQ(host_.notices().size(), 1u);
    EXPECT_NE(host_.notices()[0].text.find("TEXT_BAD_DIO_BWO_HDW_SRC"), std::string::npos);

    // A DIO data mode on a board of another kind passes the DIO checks; a processor
    // board data mode on another kind fails.
    _gendata *other = bwo("MS_DIOBWO", "UDB1.abwo", {"L25"}, "Bit_1=1 1 0\n");
    EXPECT_EQ(verify(other, kWindow, &pcm), 1);
    _gendata *wrong = bwo("MS_DIGBWO", "DIO1.bwo", {"L25"}, "Bit_1=1 1 0\n");
    EXPECT_EQ(verify(wrong, kWindow, &pcm), 0);
}

// Decimation is the base rate over the output rate: 98304/12.8 = 7680, 100000/12.5 = 8000,
// 98304/2.56 = 38400 and 100000/2.5 = 40000.
TEST_F(Bwo, XdcrImages) {
    struct Case {
        const char *name;
        float base;
        int32_t large;
        uint32_t decimation;
    } cases[] = {{"12.8", 98304, 0, 7680}, {"12.5", 100000, 0, 8000}, {"2.56", 98304, 1, 38400}, {"2.5", 100000, 1, 40000}};
    // Reads a little-endian 32-bit word at a byte offset of the image.
    auto word = [](const std::vector<uint8_t> &img, size_t at) {
        return static_cast<uint32_t>(img[at]) | static_cast<uint32_t>(img[at + 1]) << 8 |
               static_cast<uint32_t>(img[at + 2]) << 16 | static_cast<uint32_t>(img[at + 3]) << 24;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_->MasterSampleRate = c.base;
        mpb_.LargePipeFrames = c.large;
        _gendata *d = bwo("MS_DIGBWO", "MPB1.bwo", {"L25"}, "Bit_1=1 1 0\n");
        std::vector<uint8_t> img(1024, 0);
        // The preset 0x80 must come back as 0x81, so the call adds to the first word rather than
        // overwriting it.
        img[0] = 0x80;
        auto xdcr = fn<int32_t (*)(_gendata *, int32_t, void *)>("MS_DIGBWOXdcrFile");
        ASSERT_EQ(xdcr(d, 0, img.data()), 1);
        EXPECT_EQ(word(img, 0), 0x81u);
        float rate = 0;
        const uint32_t bits = word(img, 8);
        // memcpy reinterprets the stored bits as a float without breaking aliasing rules.
        memcpy(&rate, &bits, sizeof rate);
        EXPECT_FLOAT_EQ(rate, d->SampleRate);
        EXPECT_EQ(word(img, 12), c.decimation);

        _gendata *b = bwo("MS_DIOBWO", "DIO1.cbwo", {"L25"}, "Bit_1=2 1 0\n");
        std::vector<uint8_t> dimg(2508, 0);
        ASSERT_EQ(fn<int32_t (*)(_gendata *, int32_t, void *)>("MS_DIOBWOXdcrFile")(b, 0, dimg.data()), 1);
        EXPECT_EQ(word(dimg, 836 * 2 + 60), 1u);
        EXPECT_EQ(word(dimg, 836 * 2 + 72), c.decimation);
        // The word at 60 stays zero, so the DIO call on connector cbwo writes only at the later
        // position.
        EXPECT_EQ(word(dimg, 60), 0u);
    }
    _gendata *u = bwo("MS_UDBBWO", "UDB1.pc01A", {"L25"}, "Bit_1=1 1 0 0\n");
    std::vector<uint8_t> uimg(11552, 0);
    // A UDB output on connector pc01A gets no image; the call returns 0.
    EXPECT_EQ(fn<int32_t (*)(_gendata *, int32_t, void *)>("MS_UDBBWOXdcrFile")(u, 0, uimg.data()), 0);
}

// A known board and kind gives a true result and valid 1. An unknown board MPB9 fails but keeps
// valid 1. An unknown connector kind fails and sets valid to 0.
TEST_F(Bwo, AvailConn) {
    _gendata *d = bwo("MS_DIGBWO", "MPB1.bwo", {"L25"}, "Bit_1=1 1 0\n");
    int32_t valid = 0;
    EXPECT_EQ(op2(d, "AvailConn", reinterpret_cast<intptr_t>(&valid)), 1);
    EXPECT_EQ(valid, 1);
    snprintf(d->Connector, sizeof d->Connector, "%s", "MPB9.bwo");
    EXPECT_EQ(op2(d, "AvailConn", reinterpret_cast<intptr_t>(&valid)), 0);
    EXPECT_EQ(valid, 1);
    snprintf(d->Connector, sizeof d->Connector, "%s", "MPB1.xyz");
    EXPECT_EQ(op2(d, "AvailConn", reinterpret_cast<intptr_t>(&valid)), 0);
    EXPECT_EQ(valid, 0);
}

} // namespace
} // namespace datatest
