// The channel list of the test initialised on a device (loaded from the setup the fake
// device holds, through a type reached by name) and the value operations of the group
// meter: scaling, saturation limits, meter types and the low-level excitation limit.
#include <math.h>
#include <sys/stat.h>

#include "chan_fixture.h"
#include "kivfiles.h"

namespace {

using namespace chantest;

class Values : public ChanTest {};

TEST_F(Values, LowLevelBridgeExcitationLimit) {
    struct Case {
        int type;
        float ohms, mA, volts;
    };
    const Case cases[] = {
        {1, 350.0f, 42.0f, 14.7f},  {1, 1000.0f, 29.0f, 22.0f}, // 29 before the cap
        {2, 350.0f, 42.0f, 22.0f},                               // about 28.4 before the cap
        {3, 120.0f, 21.0f, 4.98f},  {0, 350.0f, 42.0f, 22.0f},  {0, 0.0f, 0.0f, 22.0f},
        {4, 350.0f, 42.0f, 0.0f},   {-1, 350.0f, 42.0f, 0.0f},
    };
    // The type, resistance and current are streamed into the message so a failure names its case;
    // otherwise the loop reports only the shared assertion.
    for (const Case &c : cases)
        EXPECT_NEAR(CHN(GetLoLevBridgeMaxExcit)(c.type, c.ohms, c.mA), c.volts, 0.005f)
            << c.type << " " << c.ohms << " " << c.mA;
}

// The scaler takes the channel, the signal, an engineering flag and the actual excitation. With
// proportional excitation and a date set, the engineering result uses the configured 5 V: 0.1 × 5
// = 0.5, then 2 × 0.5 + 1 = 2.0. The plain result is the signal times the actual excitation, 0.1 ×
// 4.9 = 0.49.
TEST_F(Values, BridgeScalingWithExcitation) {
    Chan *b = add("XDMS_BRIDGE", 118, sizeof(_bridgexdcr), "B1", "BR1.1");
    b->x<_bridgexdcr>()->Excitation = 5.0f;
    b->x<_bridgexdcr>()->ExcitProportional = 1;
    b->gen()->CalSlope = 2.0f;
    b->gen()->CalIntercept = 1.0f;
    // A non-empty calibration date is what marks the channel as calibrated; clearing its first
    // byte further down undoes that.
    snprintf(b->c.CalDate, sizeof b->c.CalDate, "12/01/26");
    auto scale = CHN(_TAPI_ScaleSigData);
    EXPECT_FLOAT_EQ(scale(&b->c, 0.1f, 1, 4.9f), 2.0f);
    EXPECT_FLOAT_EQ(scale(&b->c, 0.1f, 0, 4.9f), 0.49f);
    // Without excitation scaling the configured and actual excitations play no part.
    b->x<_bridgexdcr>()->ExcitProportional = 0;
    // 2 × 0.1 + 1 = 1.2 with the flag, and the bare 0.1 without it.
    EXPECT_FLOAT_EQ(scale(&b->c, 0.1f, 1, 4.9f), 1.2f);
    EXPECT_FLOAT_EQ(scale(&b->c, 0.1f, 0, 4.9f), 0.1f);
    // Uncalibrated: the signal, even with the engineering flag.
    b->x<_bridgexdcr>()->ExcitProportional = 1;
    b->c.CalDate[0] = '\0';
    // The engineering flag is set, yet the result is the plain proportional 0.49, because the
    // channel is no longer calibrated.
    EXPECT_FLOAT_EQ(scale(&b->c, 0.1f, 1, 4.9f), 0.49f);
}

// For a high-level channel the excitation argument plays no part. Uncalibrated, the signal 3 comes
// back unchanged with either flag. Once dated, the engineering result is 50 × 3 − 50 = 100, while
// the plain one stays 3.
TEST_F(Values, OtherTypesScaleOnlyWhenCalibrated) {
    Chan *h = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H1", "HL1.1");
    h->gen()->CalSlope = 50.0f;
    h->gen()->CalIntercept = -50.0f;
    auto scale = CHN(_TAPI_ScaleSigData);
    EXPECT_FLOAT_EQ(scale(&h->c, 3.0f, 1, 7.0f), 3.0f);
    EXPECT_FLOAT_EQ(scale(&h->c, 3.0f, 0, 7.0f), 3.0f);
    snprintf(h->c.CalDate, sizeof h->c.CalDate, "12/01/26");
    EXPECT_FLOAT_EQ(scale(&h->c, 3.0f, 1, 7.0f), 100.0f);
    EXPECT_FLOAT_EQ(scale(&h->c, 3.0f, 0, 7.0f), 3.0f);
}

// The match is exact and case sensitive, so the lower-case prefix, the one with a trailing X, the
// soft type and the empty string all give 0. The BWI prefixes count only when the flag is 1; the
// other listed meter prefixes are accepted with flag 0 or 2.
TEST_F(Values, MeterTypes) {
    struct Case {
        const char *prefix;
        int flag, expected;
    };
    const Case cases[] = {
        {"XDMS_HILEV", 0, 1},  {"XDMS_BRIDGE", 2, 1}, {"XDMS_CATECM", 0, 1}, {"XDMS_DIGBWI", 0, 0},
        {"XDMS_DIGBWI", 1, 1}, {"XDMS_DIGBWI", 2, 0}, {"XDMS_DIOBWI", 1, 1}, {"XDMS_DIOBWI", -1, 0},
        {"xdms_hilev", 0, 0},  {"XDMS_HILEVX", 0, 0}, {"SOFT_CALC", 1, 0},   {"", 1, 0},
    };
    for (const Case &c : cases) {
        _genchan ch{};
        // Prefix is a non-const pointer, so the literal is cast; the case array outlives each
        // call.
        ch.Prefix = const_cast<char *>(c.prefix);
        EXPECT_EQ(CHN(_TAPI_ChkValidDVMChanPrefix)(&ch, c.flag), c.expected) << c.prefix << " " << c.flag;
    }
    // A zeroed channel has a null Prefix, and the check is expected to give 0 for it.
    _genchan none{};
    EXPECT_EQ(CHN(_TAPI_ChkValidDVMChanPrefix)(&none, 1), 0);
}

// Each block adds a channel of another kind and passes the engineering flag as the first argument.
// lo and hi start at −1 so that any output left unwritten shows.
TEST_F(Values, SaturationLimitsOfTheNonAnalogTypes) {
    auto limits = CHN(_TAPI_GetChanSatLimits);
    float lo = -1, hi = -1;

    Chan *tc = add("XDMS_STDTC", 110, sizeof(_gentcxdcr), "T1", "TC1.1");
    tc->x<_gentcxdcr>()->TCType = 2;
    tc->gen()->CalSlope = 2.0f;
    tc->gen()->CalIntercept = 3.0f;
    float tlo = 0, thi = 0;
    // The thermocouple's own signal range for type 2 is the reference for every expectation in
    // this block.
    CHN(TCGetSigLimits)(2, &tlo, &thi);
    // Makes sure the reference is a real range before anything is compared against it.
    ASSERT_LT(tlo, thi);
    // Uncalibrated: the thermocouple's limits whatever the flag.
    EXPECT_EQ(limits(1, &tc->c, &lo, &hi), 1);
    EXPECT_FLOAT_EQ(lo, tlo);
    EXPECT_FLOAT_EQ(hi, thi);
    // Dating the channel turns scaling on. With the flag, each limit becomes limit × 2 + 3; with
    // flag 0 the raw thermocouple limits come back.
    snprintf(tc->c.CalDate, sizeof tc->c.CalDate, "12/01/26");
    EXPECT_EQ(limits(1, &tc->c, &lo, &hi), 1);
    EXPECT_FLOAT_EQ(lo, tlo * 2.0f + 3.0f);
    EXPECT_FLOAT_EQ(hi, thi * 2.0f + 3.0f);
    EXPECT_EQ(limits(0, &tc->c, &lo, &hi), 1);
    EXPECT_FLOAT_EQ(lo, tlo);

    // The bus parameter type: 0 to 2^n - 1 of its source data size.
    Chan *bus = add("XDMS_DIOVBB", 108, sizeof(_genvirtxdcr), "V1", "VB1.1");
    // 12 bits give 2^12 − 1 = 4095 as the top, and the signal maximum of 7 is ignored for this
    // type.
    bus->x<_genvirtxdcr>()->SrcDataBitLength = 12;
    bus->x<_genvirtxdcr>()->SigDataMax = 7.0f;
    EXPECT_EQ(limits(0, &bus->c, &lo, &hi), 1);
    EXPECT_FLOAT_EQ(lo, 0.0f);
    EXPECT_FLOAT_EQ(hi, 4095.0f);

    // The other virtual types: their signal minimum and maximum.
    Chan *v = add("XDMS_VBUS", 107, sizeof(_genvirtxdcr), "V2", "VB1.2");
    v->x<_genvirtxdcr>()->SigDataMin = -5.0f;
    v->x<_genvirtxdcr>()->SigDataMax = 5.0f;
    // Only the slope is set, so the intercept stays at its default; −5 × 10 = −50 and 5 × 10 = 50
    // bear out an intercept of 0.
    v->gen()->CalSlope = 10.0f;
    snprintf(v->c.CalDate, sizeof v->c.CalDate, "12/01/26");
    EXPECT_EQ(limits(1, &v->c, &lo, &hi), 1);
    EXPECT_FLOAT_EQ(lo, -50.0f);
    EXPECT_FLOAT_EQ(hi, 50.0f);

    // A channel outside the card device set kinds has no limits.
    Chan *bwi = add("XDMS_DIGBWI", 106, sizeof(_digbwixdcr), "D1", "MPB.1");
    // Both outputs are reset to −1 so that the zeroing on failure is visible.
    lo = hi = -1;
    EXPECT_EQ(limits(1, &bwi->c, &lo, &hi), 0);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 0.0f);
}

// The Values cases open no device link; for a bridge channel under those conditions the call is
// expected to return 0.
TEST_F(Values, AnalogLimitsWithoutALinkFail) {
    Chan *b = add("XDMS_BRIDGE", 118, sizeof(_bridgexdcr), "B1", "BR1.1");
    float lo = -1, hi = -1;
    EXPECT_EQ(CHN(_TAPI_GetChanSatLimits)(0, &b->c, &lo, &hi), 0);
}

// ---- the channel list of the initialised test ----

class InitList : public ChanTest {
protected:
    // Loads the fake transducer library in addition to the base set, so that the XDMS_FAKE prefix
    // can be resolved by name.
    std::vector<std::string> extraLibs() const override { return {QEMFAKEXDCR_PATH}; }

    // The fake device's port is handed to the I/O layer before the base set-up runs. Then one
    // module entry for XDMS_FAKE is registered, the first path points at the temporary folder, and
    // a comm object with a network object on the link port is created for the loader.
    void SetUp() override {
        IopSetTestPort(device.port());
        ChanTest::SetUp();
        TBaseModuleEntry e{};
        snprintf(e.name, sizeof e.name, "Fake");
        snprintf(e.prefix, sizeof e.prefix, "XDMS_FAKE");
        mods.push_back(e);
        // ChanMods points into the vector's storage, so mods must not grow after this line; a
        // reallocation would leave the pointer dangling.
        g->ChanMods = mods.data();
        g->NumChanMods = 1;
        snprintf(g->Paths[0], QEM_PATH_LEN, "%s", tmp.c_str());
        ASSERT_NE(CreateMiStCommObject(g.get()), nullptr);
        g->CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "127.0.0.1", 5000, 61440);
        ASSERT_NE(g->CommLink->Network, nullptr);
    }
    // Teardown runs in reverse order: the selection and channel lists go first, then the links,
    // the comm object and the network object. The shared pointers are cleared before the base
    // teardown runs, and any unmet part of the device script is reported.
    void TearDown() override {
        PtrListDest(&selection);
        CHN(ChanDeleteListInit)(g.get(), &head);
        CloseSubLink(g.get());
        NetNodeClose(g.get());
        FreeMiStCommObject(g.get());
        DestroyNetworkObject();
        g->CommLink = nullptr;
        g->ChanMods = nullptr;
        g->NumChanMods = 0;
        IopSetTestPort(0);
        EXPECT_EQ(device.failures(), "");
        ChanTest::TearDown();
    }

    // The device answers the run parameters and then the stored setup.
    void stored(const std::string &setup) {
        // The run parameters are KIV_RUNPARMS_SIZE zero bytes, carrying only the setup offset
        // (2000) and the setup's size. The loader must then ask with M for exactly that size at
        // that offset. Each call queues one session, so every load needs its own call.
        std::string parms(KIV_RUNPARMS_SIZE, '\0');
        parms.replace(KIV_RUNPARMS_SETUPOFFSET, 4, u32(2000));
        parms.replace(KIV_RUNPARMS_SETUPSIZE, 4, u32(static_cast<uint32_t>(setup.size())));
        device.add(FakeDevice::Script()
                       .open("ControlPanel")
                       .expect("P" + u8(1))
                       .send(parms)
                       .expect("M" + u8(1) + u32(static_cast<uint32_t>(setup.size())) + u32(2000))
                       .send(setup));
    }
    // Builds section n with the given prefix, node and ID, a fixed connector and rate, and full
    // scale −10 to 10. numIds is text so that a case can give an out-of-range count.
    static std::string item(int n, const std::string &prefix, const std::string &node, const std::string &id,
                            const std::string &numIds = "1") {
        return "[ChanItem_" + std::to_string(n) + "]\nPrefix=" + prefix + "\nNodeName=" + node +
               "\nNumIDs=" + numIds + "\nID_1=" + id + "\nConnector=HL1.1\nSampleRate=100\nDescription_1=d\nType_1=t\n" +
               "Units_1=V\nFS_Min_1=-10\nFS_Max_1=10\n";
    }
    // Walks the loaded list in order; a channel with no ID array shows as "?".
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (_genchan *c = head; c != nullptr; c = c->Next)
            out.push_back(c->IDs != nullptr ? c->IDs[0] : "?");
        return out;
    }
    // Each selection entry holds a _genchan pointer, read here by its first ID.
    std::vector<std::string> selected() const {
        std::vector<std::string> out;
        for (_ptrList *p = selection; p != nullptr; p = p->next)
            out.push_back(static_cast<_genchan *>(p->data)->IDs[0]);
        return out;
    }
    // True when a file of this name exists in the temporary folder; every test expects none after
    // a load, whether it succeeded or failed.
    bool copyLeft() const {
        struct stat st{};
        return stat((tmp + "/FileVesk.tci").c_str(), &st) == 0;
    }

    FakeDevice device;
    // Declared after device, so the device is already constructed when the clock is built around
    // it.
    SteppedClock clock{&device};
    std::vector<TBaseModuleEntry> mods;
    _genchan *head = nullptr;
    _ptrList *selection = nullptr;
};

// Of the three items, two are on 10.0.0.1. All three are loaded in file order, but only A and C,
// whose node matches, are selected.
TEST_F(InitList, SelectsTheChannelsOfTheNode) {
    const std::string setup = "[Main]\nNumChanItems=3\n" + item(1, "XDMS_FAKE", "10.0.0.1", "A") +
                              item(2, "XDMS_FAKE", "10.0.0.2", "B") + item(3, "XDMS_FAKE", "10.0.0.1", "C");
    _genchan *desktop = g->ChanList;
    stored(setup);
    // The last argument is the node address whose channels go into the selection.
    ASSERT_EQ(CHN(LoadInitChanList)(g.get(), &head, &selection, "10.0.0.1"), 1);
    EXPECT_EQ(ids(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(selected(), (std::vector<std::string>{"A", "C"}));
    EXPECT_STREQ(head->NodeName, "10.0.0.1");
    EXPECT_FLOAT_EQ(head->FSMin, -10.0f);
    EXPECT_EQ(head->Section, nullptr);
    EXPECT_EQ(head->Shared, g.get());
    // The loaded list is kept apart from the shared channel list, which still points where it did
    // before the load.
    EXPECT_EQ(g->ChanList, desktop);
    EXPECT_EQ(g->FileIsCurrent, 1u);
    EXPECT_FALSE(copyLeft());
    EXPECT_TRUE(host.notices().empty());

    // Deleting the list also sets head back to null.
    CHN(ChanDeleteListInit)(g.get(), &head);
    EXPECT_EQ(head, nullptr);
    PtrListDest(&selection);

    // Without an address every channel; without a selection list only the load.
    g->FileIsCurrent = 0;
    stored(setup);
    ASSERT_EQ(CHN(LoadInitChanList)(g.get(), &head, &selection, nullptr), 1);
    EXPECT_EQ(selected(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(g->FileIsCurrent, 0u);
    CHN(ChanDeleteListInit)(g.get(), &head);
    PtrListDest(&selection);
    // A null selection argument still loads the whole list.
    stored(setup);
    ASSERT_EQ(CHN(LoadInitChanList)(g.get(), &head, nullptr, "10.0.0.1"), 1);
    EXPECT_EQ(ids().size(), 3u);
}

// Every case returns 0, leaves head and the selection empty, and leaves no copy behind. The notice
// count separates the silent cases (no count key, a count of zero) from those with one message: a
// negative count, a count above 5000, an unknown prefix, more items than sections, and an ID count
// beyond what the type accepts.
TEST_F(InitList, FailedLoadsLeaveNothing) {
    struct Case {
        const char *name;
        std::string setup;
        size_t messages;
    };
    const Case cases[] = {
        {"no count", "[Main]\nOther=1\n", 0},
        {"zero", "[Main]\nNumChanItems=0\n", 0},
        {"negative", "[Main]\nNumChanItems=-3\n" + item(1, "XDMS_FAKE", "n", "A"), 1},
        {"too many", "[Main]\nNumChanItems=5001\n" + item(1, "XDMS_FAKE", "n", "A"), 1},
        {"unknown prefix",
         "[Main]\nNumChanItems=3\n" + item(1, "XDMS_FAKE", "n", "A") + item(2, "XDMS_GONE", "n", "B") +
             item(3, "XDMS_FAKE", "n", "C"),
         1},
        {"missing section", "[Main]\nNumChanItems=2\n" + item(1, "XDMS_FAKE", "n", "A"), 1},
        {"ID count beyond the type", "[Main]\nNumChanItems=1\n" + item(1, "XDMS_FAKE", "n", "A", "9999"),
         1},
    };
    for (const Case &c : cases) {
        host.clearRecords();
        stored(c.setup);
        // head is not reset, so each case also checks that the previous failure left it null.
        selection = nullptr;
        EXPECT_EQ(CHN(LoadInitChanList)(g.get(), &head, &selection, nullptr), 0) << c.name;
        EXPECT_EQ(head, nullptr) << c.name;
        EXPECT_EQ(selection, nullptr) << c.name;
        EXPECT_EQ(host.notices().size(), c.messages) << c.name;
        EXPECT_FALSE(copyLeft()) << c.name;
    }
}

// The message names the prefix that could not be found and is shown under the QEM caption.
TEST_F(InitList, UnknownPrefixNamesIt) {
    stored("[Main]\nNumChanItems=2\n" + item(1, "XDMS_FAKE", "n", "A") + item(2, "XDMS_GONE", "n", "B"));
    EXPECT_EQ(CHN(LoadInitChanList)(g.get(), &head, &selection, nullptr), 0);
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_EQ(texts()[0],
              M("TEXT_CHANUNAVAIL", "The Transducer channel module <XDMS_GONE> is invalid and cannot be loaded!"));
    EXPECT_EQ(host.notices()[0].caption, M("TEXT_CAP_QEM", "QEM Message"));
}

// The device closes the session right after the run-parameter request, so the setup is never asked
// for.
TEST_F(InitList, DeviceRefusalLoadsNothing) {
    device.add(FakeDevice::Script().open("ControlPanel").expect("P" + u8(1)).cut());
    EXPECT_EQ(CHN(LoadInitChanList)(g.get(), &head, &selection, nullptr), 0);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(selection, nullptr);
    EXPECT_FALSE(copyLeft());
}

} // namespace
