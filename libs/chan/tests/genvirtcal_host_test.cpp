// Calibration of the virtual parameter channels against the fake device: the single and
// the group reading, the same-rate rule of a group, and a run without the device.
#include "chan_fixture.h"

#include "../src/genvirt.h"

namespace {

using namespace chantest;

// Builds one device-list entry: the board name, then eight 32-bit words with word0 first and seven
// zeros. The tests pass 7 for v001–v003 together and 2 for v002 alone.
std::string entry(const std::string &board, uint32_t word0) {
    std::string out = cstr(board) + u32(word0);
    for (int w = 1; w < 8; ++w)
        out += u32(0);
    return out;
}

class VirtCal : public ChanTest {
protected:
    // The fake device's port is set before the base set-up and the link objects are created after
    // it. Either ASSERT ends SetUp early if a creation returns null.
    void SetUp() override {
        IopSetTestPort(device.port());
        ChanTest::SetUp();
        ASSERT_NE(CreateMiStCommObject(g.get()), nullptr);
        g->CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "127.0.0.1", 5000, 61440);
        ASSERT_NE(g->CommLink->Network, nullptr);
    }
    // Tears down in the reverse order of SetUp. failures() must be empty, so every expectation
    // scripted on the device has to have been met.
    void TearDown() override {
        CloseSubLink(g.get());
        NetNodeClose(g.get());
        FreeMiStCommObject(g.get());
        DestroyNetworkObject();
        g->CommLink = nullptr;
        IopSetTestPort(0);
        EXPECT_EQ(device.failures(), "");
        ChanTest::TearDown();
    }
    static FakeDevice::Script cp() { return FakeDevice::Script().open("ControlPanel"); }
    // HardType is taken from the prefix past its first five characters, so "XDMS_VBUS" gives
    // "MS_VBUS". The prefix must therefore be at least five characters long.
    Chan *virt(const char *prefix, int code, const char *id, const char *conn, float rate) {
        Chan *c = add(prefix, code, sizeof(_genvirtxdcr), id, conn, "Node1", rate);
        snprintf(c->c.HardType, sizeof c->c.HardType, "MS_%s", prefix + 5);
        return c;
    }
    // Wraps the channels in a pointer list and a card device set, runs the group reading and frees
    // both before handing back its result. values receives one entry per channel.
    int groupRead(std::vector<Chan *> list, int code, float *values, int noPrompt) {
        _ptrList *l = nullptr;
        for (Chan *c : list)
            PtrListAdd(&l, &c->c);
        TSpeKIVCardDevSet set{};
        CreateCardDevLists(l, &set);
        const int r = CHN(GetGrpGenVirtCalValues)(QEM_MAIN_WND, g.get(), code, &set, 5.0f, values, noPrompt);
        FreeCardDevLists(&set);
        PtrListDest(&l);
        return r;
    }
    // Refers to the host's global of that name, which the tests write to choose the current
    // transducer type.
    int32_t &current() { return *static_cast<int32_t *>(Host::find("_GenGenVirtCurrentXdcrType")); }

    FakeDevice device;
    SteppedClock clock{&device};
};

TEST_F(VirtCal, GroupOfThreeBusChannelsAtTenHertzReadsTwentySamplesEach) {
    Chan *a = virt("XDMS_VBUS", 107, "V1", "VB1.v001", 10);
    Chan *b = virt("XDMS_VBUS", 107, "V2", "VB1.v002", 10);
    Chan *c = virt("XDMS_VBUS", 107, "V3", "VB1.v003", 10);
    // The buffer is channel after channel, 20 floats each, alternating n and n+0.5. Channels 1, 2
    // and 3 therefore average 1.25, 2.25 and 3.25.
    std::string samples;
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 20; ++i)
            samples += f32(static_cast<float>(ch + 1) + (i % 2 ? 0.5f : 0.0f));
    const std::string list = entry("VB1", 7) + u8(0);
    // Start, block read of 3 channels by 20 samples, then stop, each on the same entry list. An
    // unexpected or missing message shows up in failures().
    device.add(cp()
                   .expect("S" + u8(4) + u8(1) + u8(1) + list)
                   .send(u8(0))
                   .expect("B" + u8(4) + u8(1) + u32(3) + u32(20) + list)
                   .send(samples)
                   .expect("s" + u8(4) + u8(1) + list)
                   .send(u8(0)));
    ASSERT_EQ(ControlLinkOpen(g.get(), 1), 1);
    // A single OK answers the one prompt shown for the whole group.
    host.scriptAnswers({1});
    float values[3] = {};
    EXPECT_EQ(groupRead({a, b, c}, 107, values, 0), 1);
    ControlLinkClose(g.get());
    EXPECT_FLOAT_EQ(values[0], 1.25f);
    EXPECT_FLOAT_EQ(values[1], 2.25f);
    EXPECT_FLOAT_EQ(values[2], 3.25f);
    ASSERT_EQ(host.notices().size(), 1u); // one prompt for the group
    EXPECT_NE(host.notices()[0].text.find("on 3 "), std::string::npos) << host.notices()[0].text;
    EXPECT_NE(host.notices()[0].text.find("Vehicle Bus"), std::string::npos) << host.notices()[0].text;
    EXPECT_NE(host.notices()[0].caption.find("TEXT_QEM_GROUP_CAL"), std::string::npos);
}

TEST_F(VirtCal, GroupRefusals) {
    struct Case {
        std::vector<float> rates;
        int code;
        std::vector<int> answers;
        int noPrompt;
        size_t notices;
        const char *text; // in the last notice
    };
    // With noPrompt 0 the ready prompt is answered first. The mixed-rate case with three channels
    // therefore records two notices, with the refusal last.
    const Case cases[] = {
        // Mixed rates: refused with the same-rate message before anything is read.
        {{10, 20}, 107, {}, 1, 1, "Sample Rate for all selected channels is the same"},
        {{10, 10, 20}, 107, {1}, 0, 2, "Sample Rate for all selected channels is the same"},
        // The prompt cancelled.
        {{10, 10}, 107, {2}, 0, 1, "TEXT_GENVIRT_CALIB_READY"},
        {{10}, 107, {2}, 0, 1, "TEXT_VERIFY_TRANSOUT_STABLE"},
        // No channel of the type in the set: 0 before anything is touched.
        {{10}, 108, {}, 0, 0, nullptr},
    };
    // Each case adds fresh channels, but only that case's channels go into the list passed to the
    // reading.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.rates.size());
        host.clearRecords();
        std::vector<Chan *> list;
        for (size_t i = 0; i < k.rates.size(); ++i)
            list.push_back(virt("XDMS_VBUS", 107, ("R" + std::to_string(i)).c_str(),
                                ("VB1.v00" + std::to_string(i + 1)).c_str(), k.rates[i]));
        host.scriptAnswers({k.answers.begin(), k.answers.end()});
        std::vector<float> values(list.size(), -1.0f);
        EXPECT_EQ(groupRead(list, k.code, values.data(), k.noPrompt), 0);
        ASSERT_EQ(host.notices().size(), k.notices);
        if (k.text != nullptr) {
            EXPECT_NE(host.notices().back().text.find(k.text), std::string::npos) << host.notices().back().text;
        }
        // Every value still being -1 shows that no refused or cancelled case wrote a result.
        for (float v : values)
            EXPECT_EQ(v, -1.0f);
    }
    // No case opened a session, so each refusal comes before any contact with the device.
    EXPECT_TRUE(device.sessions().empty());
}

TEST_F(VirtCal, SingleReadingOfTheCurrentTypeAveragesItsSamples) {
    Chan *c = virt("XDMS_CATPCM", 108, "P1", "CP1.v002", 10);
    std::string samples;
    // Alternating 2 and 4 over 20 samples averages to 3.
    for (int i = 0; i < 20; ++i)
        samples += f32(i % 2 ? 4.0f : 2.0f);
    const std::string list = entry("CP1", 2) + u8(0);
    device.add(cp()
                   .expect("O" + u8(2))
                   .send(u8(1))
                   .expect("S" + u8(6) + u8(1) + u8(1) + list)
                   .send(u8(0))
                   .expect("O" + u8(1))
                   .send(u8(1))
                   .expect("B" + u8(6) + u8(1) + u32(1) + u32(20) + list)
                   .send(samples)
                   .expect("s" + u8(6) + u8(1) + list)
                   .send(u8(0)));
    ASSERT_EQ(ControlLinkOpen(g.get(), 1), 1);
    // Set to the channel's own code 108, so the reading of the current type goes ahead.
    current() = 108;
    float v = 0;
    EXPECT_EQ(CHN(GetGenVirtCalValueCurrentXdcrType)(g.get(), &c->c, 1, &v, 1), 1);
    ControlLinkClose(g.get());
    EXPECT_FLOAT_EQ(v, 3.0f);
    std::string waits;
    for (const auto &h : host.hookCalls())
        waits += h.hook + " " + h.text + "\n";
    EXPECT_NE(waits.find("TEXT_CHAN_DATA_READING"), std::string::npos) << waits;
    EXPECT_NE(waits.find("TEXT_VIRTHARD_CATPCM"), std::string::npos) << waits;
}

TEST_F(VirtCal, RunOfDefinedStepsNeedsNoDeviceAndNamesItsType) {
    Chan *c = virt("XDMS_CATPCM", 108, "P1", "CP1.v002", 10);
    _genxdcr *gen = c->gen();
    gen->CalSteps = 2;
    // The defined value of 10 at 0 V and a defined span of 30 over 2 V give a slope of 30/2 = 15.
    // The intercept is 10 − 15·0 = 10.
    gen->Step[0] = {2, 10.0f, 0.0f};
    gen->Step[1] = {3, 30.0f, 2.0f};
    // Starting from 107 shows that the run switches the current type to the channel's 108.
    current() = 107;
    EXPECT_EQ(CHN(GenVirtCalRun)(CalRunShortRequest{&c->c, nullptr, 0, gen, 100000.0f, 1}), 1);
    EXPECT_EQ(current(), 108);
    EXPECT_FLOAT_EQ(gen->CalSlope, 15.0f);
    EXPECT_FLOAT_EQ(gen->CalIntercept, 10.0f);
    EXPECT_NE(c->c.CalDate[0], '\0');
    // A check run restores the record and the date.
    c->c.CalDate[0] = '\0';
    gen->CalSlope = 1;
    // The check computes the same slope of 15 into a separately allocated result, which the caller
    // frees. It leaves CalSlope at 1 and the cleared date untouched.
    CalCheckResult *r = CHN(GenVirtCalCheck)(&c->c, nullptr, 0, gen, 100000.0f, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_FLOAT_EQ(r->Slope, 15.0f);
    EXPECT_EQ(gen->CalSlope, 1.0f);
    EXPECT_EQ(c->c.CalDate[0], '\0');
    free(r);
    EXPECT_TRUE(device.sessions().empty());
}

TEST_F(VirtCal, ZeroAdjustmentOfAnEmptyGroupTouchesNothing) {
    Chan *c = virt("XDMS_CATPCM", 108, "P1", "CP1.v002", 10);
    _ptrList *l = nullptr;
    PtrListAdd(&l, &c->c);
    TSpeKIVCardDevSet set{};
    CreateCardDevLists(l, &set);
    _ptrList *results = nullptr;
    // Asks for type 107 while the set holds only a 108 channel. The expectations that follow show
    // no result, notice, hook call or session.
    EXPECT_EQ(CHN(GenVirtGrpZeroAdj)(TypedZeroAdjRequest{&set, nullptr, 0, 107, 1, 0.0f, &results, 100000.0f, 1}), 0);
    FreeCardDevLists(&set);
    PtrListDest(&l);
    EXPECT_EQ(results, nullptr);
    EXPECT_TRUE(host.notices().empty());
    EXPECT_TRUE(host.hookCalls().empty());
    EXPECT_TRUE(device.sessions().empty());
}

} // namespace
