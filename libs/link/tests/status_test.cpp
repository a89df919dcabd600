// The status block, its flags and their messages, the setup-task checks and run control.
#include "link_fixture.h"

#include "kivfiles.h"

namespace linktest {
namespace status_test {

// A status block with the run state words, the flag word and recognisable fields.
std::string statusBlock(uint32_t flags, std::vector<uint32_t> run = {0, 0, 0, 0, 0, 0, 0}) {
    // The block is seven run words of 4 bytes (28), 456 'p' bytes, 76 'c' bytes and seven 4-byte
    // fields (28): 28 + 456 + 76 + 28 = 588. This is the size the EXPECT checks, so a caller that
    // passes a different count of run words fails that check.
    std::string b;
    for (uint32_t w : run)
        b += u32(w);
    b += std::string(456, 'p');
    b += std::string(76, 'c');
    // The tests read the first of these fields back as RamDiskSize (1000000), the third as
    // ErrorFlags and the sixth as PCMDataSize (4096).
    b += u32(1000000) + u32(2000) + u32(flags) + u32(0) + u32(3) + u32(4096) + u32(1);
    EXPECT_EQ(b.size(), 588u);
    return b;
}

// Only the run words, 4 bytes each. Seven words make the 28-byte run state and run request blocks
// that the 'r' and 'R' exchanges carry.
std::string stateBlock(std::vector<uint32_t> run) {
    std::string b;
    for (uint32_t w : run)
        b += u32(w);
    return b;
}

class Status : public LinkTest {};

TEST_F(Status, EveryFlagBitDecodes) {
    // Bit 6 and bits 29-31 name no flag.
    const int bitOf[KIVERR_COUNT] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14,
                                     15, 16, 17, 18, 21, 22, 23, 24, 25, 19, 20, 26, 27, 28};
    // One status reply is queued for each single-bit flag word, from bit 0 to bit 31. The loop
    // below reads them back in the same order.
    FakeDevice::Script s = cp();
    for (int bit = 0; bit < 32; ++bit)
        s.expect("?").send(statusBlock(1u << bit));
    control(s);
    for (int bit = 0; bit < 32; ++bit) {
        TSpeKIVTestStatus st;
        TSpeKIVErrStatus e;
        memset(&e, 0x55, sizeof e);
        // The memset fills every flag with 0x55, which is neither 0 nor 1, so each flag the check
        // below finds as 0 or 1 must have been written by ReadKIVStatus.
        ASSERT_EQ(ReadKIVStatus(comm(), &st, &e, 1), 1) << bit;
        EXPECT_EQ(st.ErrorFlags, 1u << bit);
        EXPECT_EQ(st.RamDiskSize, 1000000u);
        EXPECT_EQ(st.PCMDataSize, 4096u);
        for (int i = 0; i < KIVERR_COUNT; ++i)
            EXPECT_EQ(e.Flag[i], bitOf[i] == bit ? 1 : 0) << "bit " << bit << " flag " << i;
    }
}

TEST_F(Status, ShortStatusIsAReadErrorWithItsDebugMessage) {
    // Only 500 of the 588 bytes arrive before the link is cut. The short read gives result 0, link
    // status 1 and one debug notice of type 0x101.
    control(cp().expect("?").send(statusBlock(0).substr(0, 500)).cut());
    TSpeKIVTestStatus st;
    TSpeKIVErrStatus e;
    EXPECT_EQ(ReadKIVStatus(comm(), &st, &e, 1), 0);
    EXPECT_EQ(link()->KIVLinkStatus, 1u);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_EQ(host.notices()[0].text, "<[[TEXT_BADBLOCKREAD]]>Bad readBlock() of TSpeKIVTestStatus");
    EXPECT_EQ(host.notices()[0].caption, "<[[TEXT_CAP_QEMDEBUG]]>QEM Debug");
    EXPECT_EQ(host.notices()[0].type, 0x101u);
}

TEST_F(Status, UnansweredStatusTimesOut) {
    control(cp().stall());
    TSpeKIVTestStatus st;
    TSpeKIVErrStatus e;
    const uint32_t start = clock.now();
    EXPECT_EQ(ReadKIVStatus(comm(), &st, &e, 0), 0);
    // With the last argument 0, the unanswered read waits exactly 10000 clock units. It then
    // leaves link status 4, the status that ControlLinkClose reports for the cut consolidation
    // further down.
    EXPECT_EQ(clock.now() - start, 10000u);
    EXPECT_EQ(link()->KIVLinkStatus, 4u);
}

TSpeKIVErrStatus flags(std::initializer_list<int> set) {
    // Value-initialised, so every flag not named is 0. Naming a flag twice just sets it to 1
    // again.
    TSpeKIVErrStatus e{};
    for (int i : set)
        e.Flag[i] = 1;
    return e;
}

TEST_F(Status, InformShowsWhatIsDue) {
    struct Case {
        const char *what;
        TSpeKIVErrStatus e;
        int always;
        int result;
        std::vector<std::string> captions;
    } cases[] = {
        {"nothing", flags({}), 0, 0, {}},
        {"warm boot alone, always", flags({KIVERR_WarmBoot}), 1, 0, {}},
        {"warm boot alone", flags({KIVERR_WarmBoot}), 0, 1, {"Vesk Status Message"}},
        {"error without warm boot", flags({KIVERR_Memory}), 0, 1,
         {"<[[TEXT_CAP_QEM]]>QEM Message", "Vesk Error Message"}},
        {"error with warm boot", flags({KIVERR_Memory, KIVERR_WarmBoot}), 1, 1, {"Vesk Error Message"}},
        {"error and status", flags({KIVERR_Memory, KIVERR_WarmBoot, KIVERR_BadNVRAM}), 1, 1,
         {"Vesk Error Message", "Vesk Status Message"}},
    };
    // An always argument of 1 hides the status message when warm boot is the only flag. An error
    // without warm boot brings an extra QEM message before the error message. The result is 1
    // whenever something is shown, and every notice has type 0x301.
    for (const Case &c : cases) {
        host.clearRecords();
        EXPECT_EQ(InformKIVErrStat(&c.e, c.always, 0, 0), c.result) << c.what;
        EXPECT_EQ(captions(), c.captions) << c.what;
        for (unsigned t : types())
            EXPECT_EQ(t, 0x301u) << c.what;
    }
    host.clearRecords();
    // TimeOut alone: the first of its two notices is the one saying the warm-boot flag was not set
    // with the error.
    const TSpeKIVErrStatus e = flags({KIVERR_TimeOut});
    InformKIVErrStat(&e, 0, 0, 0);
    ASSERT_EQ(host.notices().size(), 2u);
    EXPECT_EQ(host.notices()[0].text, "<[[TEXT_NORESETONERROR]]>WarmBoot flag not set on Vesk reset/error condition!!!");
}

TEST_F(Status, MessagesListTheFlagsInTheirOrder) {
    char caption[KIV_ERRMSG_CAPTION];
    char text[KIV_ERRMSG_TEXT];
    // The check at 124 starts from -1, so it shows that the call wrote overflow.
    int overflow = -1;
    const TSpeKIVErrStatus all = [] {
        TSpeKIVErrStatus e;
        for (int &f : e.Flag)
            f = 1;
        return e;
    }();
    // Arguments: kind 0 (error), deferred 1 (the "Deferred" caption) and variant 1 (the new help
    // text). With every flag set this form reports overflow 1.
    FormKIVErrStatMsg(caption, text, &all, 0, 1, 1, &overflow);
    EXPECT_STREQ(caption, "Deferred Vesk Error Message");
    EXPECT_EQ(overflow, 1);
    const std::string errors = std::string("<[[TEXT_MISTERRNEWHELP]]>The following Vesk error flags were set in attempting "
                                           "to execute a control panel task - this resulted in a Vesk reset which caused a "
                                           "QEM/Vesk Exception.\n\n") +
                               "<[[TEXT_ERRSTATINTERNAL]]> Internal<[[TEXT_ERRSTATTIMEOUT]]> TimeOut"
                               "<[[TEXT_ERRSTATINVALIDCONN]]> InvalidConnector<[[TEXT_ERRSTATMEMORY]]> Memory"
                               "<[[TEXT_ERRSTATBADREQUEST]]> BadRequest<[[TEXT_ERRSTATPARITYERR]]> ParityError"
                               "<[[TEXT_ERRSTATMISSINT]]> MissedInterrupt<[[TEXT_ERRSTATRINGBUFIF]]> RingBufInterface"
                               "<[[TEXT_ERRSTATCARDEXCEPT]]> CardException<[[TEXT_ERRSTATDEVICEOFLOW]]> DeviceOverFlow"
                               "<[[TEXT_ERRSTATQUEUEOFLOW]]> QueueOverFlow<[[TEXT_ERRSTATRINGINVALID]]> RingBufInvalid";
    // Each of the 12 error flags appears as its message tag and a space-led name, in the order
    // fixed here. No status flag appears in the error form.
    EXPECT_EQ(text, errors);
    // Kind 1 with the same flags lists the 16 status flags instead and reports overflow 0. 12 + 16
    // gives the 28 flags that KIVERR_COUNT covers.
    FormKIVErrStatMsg(caption, text, &all, 1, 0, 0, &overflow);
    EXPECT_STREQ(caption, "Vesk Status Message");
    EXPECT_EQ(overflow, 0);
    const std::string status = std::string("<[[TEXT_MISTSTATHELP]]>The following Vesk status flags were set at a previous "
                                           "time.\n\n") +
                               "<[[TEXT_ERRSTATRDSKF]]> RAMDiskFull<[[TEXT_ERRSTATRDSKC]]> RAMDiskCorrupt"
                               "<[[TEXT_ERRSTATMATH]]> MathException<[[TEXT_ERRSTATRAINFLOW]]> Rainflow"
                               "<[[TEXT_ERRSTATBADNVRAM]]> BadNVRAM<[[TEXT_ERRSTATPARITYSTAT]]> ParityStatus"
                               "<[[TEXT_ERRSTATWARMBOOT]]> VeskReset<[[TEXT_ERRSTATPCMDSKF]]> PCMDiskFull"
                               "<[[TEXT_ERRSTATPCMDISKERR]]> PCMDiskError<[[TEXT_ERRSTATPCMACCESS]]> PCMAccessError"
                               "<[[TEXT_ERRSTATPCMDATALOSS]]> PCMDataLosses<[[TEXT_ERRSTATCHARERR]]> CharChecksum"
                               "<[[TEXT_ERRSTATBOOTERR]]> BootError<[[TEXT_ERRSTATPCMWUDBAD]]> PCMWudCorrupt"
                               "<[[TEXT_ERRSTATSMARTMODERR]]> SmartModuleError<[[TEXT_ERRSTATCAL]]> Calibration";
    EXPECT_EQ(text, status);
    const TSpeKIVErrStatus one = flags({KIVERR_Internal});
    // Variant 0 selects the old help prefix, and Internal alone gives overflow 0.
    FormKIVErrStatMsg(caption, text, &one, 0, 0, 0, &overflow);
    EXPECT_EQ(overflow, 0);
    EXPECT_EQ(std::string(text).find("<[[TEXT_MISTERROLDHELP]]>"), 0u);
}

TEST_F(Status, CheckInitializedWithoutMessagesLeavesTheFlagsOnTheDevice) {
    attach();
    // 'r' words are the device's flag bits, not 0 or 1.
    device.add(cp().expect("r" + u8(1)).send(stateBlock({0, 0x2, 0, 0, 0, 0, 0})));
    int initialized = -1;
    // The second run word 0x2 is nonzero, so the check reports initialized 1 and returns 1. With
    // the last argument 0 it reads only the run state, not the full status.
    EXPECT_EQ(CheckKIVInitialized(shared.get(), &initialized, 0), 1);
    EXPECT_EQ(initialized, 1);
    // The check opens its own link and closes it again, so the communication block holds no link
    // afterwards.
    EXPECT_EQ(comm()->Link, nullptr);
    // A nonzero first word makes the check return 0 without a notice. With messages on, that same
    // word brings the reset-lock refusal in the next test.
    device.add(cp().expect("r" + u8(1)).send(stateBlock({0x100, 0, 0, 0, 0, 0, 0})));
    EXPECT_EQ(CheckKIVInitialized(shared.get(), &initialized, 0), 0);
    EXPECT_TRUE(host.notices().empty());
}

TEST_F(Status, CheckInitializedWithMessagesReadsTheStatus) {
    attach();
    device.add(cp().expect("?").send(statusBlock(1u << 10, {1, 0, 0, 0, 0, 0, 0})));
    int initialized = -1;
    // With messages on, the full status is read. Warm boot (bit 10) together with a nonzero first
    // run word gives 0 and initialized 0.
    EXPECT_EQ(CheckKIVInitialized(shared.get(), &initialized, 1), 0);
    EXPECT_EQ(initialized, 0);
    // The warm-boot status message, then the reset-lock refusal.
    ASSERT_EQ(host.notices().size(), 2u);
    EXPECT_EQ(host.notices()[0].caption, "Vesk Status Message");
    EXPECT_EQ(host.notices()[1].text,
              "<[[TEXT_LINX_RESETLOCK]]>Request denied - the Vesk is in the process of initializing from a reset!");
    // A broken status exchange reports its status word.
    host.clearRecords();
    // The status request is cut before any reply.
    device.add(cp().expect("?").cut());
    EXPECT_EQ(CheckKIVInitialized(shared.get(), &initialized, 1), 0);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_NE(host.notices()[0].text.find("TEXT_READTIMEOUT"), std::string::npos);
}

TEST_F(Status, SetupTaskChecks) {
    attach();
    struct Case {
        const char *what;
        std::vector<uint32_t> run;
        uint8_t rateFlag;
        int result;
        int reason;
        std::string message;
    } cases[] = {
        {"ready", {0, 0, 0, 0, 0, 0, 0}, 0, 1, 0, ""},
        {"initialised", {0, 1, 0, 0, 0, 0, 0}, 0, 0, 1,
         "<[[TEXT_NO_SET_SC_INITIALIZED]]>Cannot set up Vesk signal conditioners when a test is initialized!"
         "<[[TEXT_SEE_PRERUN_OPTIONS]]>\n\n(See the Prerun Options provided in the Test Control menu.)"},
        {"other rate", {0, 0, 0, 0, 0, 0, 0}, 1, 0, 2,
         "<[[TEXT_BAD_MASTER_RATE]]>The Master Sample Rate defined on the Vesk unit (98304 Hz) is inconsistent with "
         "that of the hardware setup definition (100000 Hz)."},
    };
    for (const Case &c : cases) {
        host.clearRecords();
        std::string nv = nvBlock();
        // Byte 12 of the NV block picks the unit's master rate: 0 reads back as 100000 Hz and 1 as
        // 98304 Hz. 98304 Hz differs from the setup's 100000 Hz and gives reason 2.
        nv[12] = static_cast<char>(c.rateFlag);
        device.add(cp().expect("?").send(statusBlock(0, c.run)));
        // An initialised test (reason 1) stops the check before the NV block is asked for, so no
        // 'N' exchange is queued for it.
        if (c.reason != 1) device.add(cp().expect("N" + u8(1)).send(nv));
        float rate = 0;
        int reason = -1;
        EXPECT_EQ(PrepKIVSetupTask(shared.get(), &rate, 1, &reason, 1), c.result) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
        if (c.message.empty()) {
            EXPECT_TRUE(host.notices().empty()) << c.what;
        } else {
            ASSERT_EQ(host.notices().size(), 1u) << c.what;
            EXPECT_EQ(host.notices()[0].text, c.message) << c.what;
        }
        if (c.reason != 1) {
            // The rate is filled in from the NV block even when the task is refused for the rate.
            EXPECT_EQ(rate, c.rateFlag ? 98304.0f : 100000.0f);
        }
    }
}

TEST_F(Status, RunControlBlocks) {
    const std::string parms(456, 'q');
    const std::string req = stateBlock({0, 1, 0, 1, 0, 0, 0});
    // Each set ('P'/'R' with 2) sends the whole block after its byte and expects one
    // acknowledgement byte of 0. Each get (with 1) receives the block: 456 parameter bytes, or 28
    // bytes for request and state.
    control(cp()
                .expect("P" + u8(1)).send(parms)
                .expect("P" + u8(2) + parms).send(u8(0))
                .expect("R" + u8(1)).send(req)
                .expect("R" + u8(2) + req).send(u8(0))
                .expect("r" + u8(1)).send(stateBlock({0, 2, 0, 4, 0, 0, 0}))
                .expect("p" + u8(1)).send(u8(0))
                .expect("P" + u8(2) + parms).cut());
    char buf[456];
    EXPECT_EQ(GetKIVRunParms(comm(), buf), 1);
    EXPECT_EQ(std::string(buf, 456), parms);
    EXPECT_EQ(SetKIVRunParms(comm(), parms.data()), 1);
    char r[28];
    EXPECT_EQ(GetKIVRunRequest(comm(), r), 1);
    EXPECT_EQ(SetKIVRunRequest(comm(), req.data()), 1);
    TGenKIVRunState st;
    // TestInitialized and RunStarted come from the second and fourth run words (2 and 4 here).
    EXPECT_EQ(GetKIVRunState(comm(), &st), 1);
    EXPECT_EQ(st.TestInitialized, 2u);
    EXPECT_EQ(st.RunStarted, 4u);
    // The suspend value goes out as the byte after 'p'.
    EXPECT_EQ(SetKIVRemoteSuspend(comm(), 1), 1);
    // The block went out, but without its acknowledgement the set failed.
    EXPECT_EQ(SetKIVRunParms(comm(), parms.data()), 0);
    // After the cut the close reports link status 1, as in the short-status case.
    EXPECT_EQ(ControlLinkClose(shared.get()), 1u);
}

TEST_F(Status, ReportReadsAndShows) {
    // Bit 12 of the flag word is the one the report names as BadNVRAM.
    control(cp().expect("?").send(statusBlock(1u << 12)));
    EXPECT_EQ(ReportKIVErrStat(comm()), 1);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_NE(host.notices()[0].text.find(" BadNVRAM"), std::string::npos);
}

// A request the device ends the link on: a device that goes on (no reset lock, no
// WarmBoot) and tells of BadRequest refused it, and that is what is told, naming the
// request; a device that reset, or one that cannot be asked, gets the messages of a broken
// link. The flags the status read took are told as ever.
TEST_F(Status, BrokenReplyOfARunningDeviceIsToldAsItsRefusal) {
    // Bit positions in the flag word: BadRequest 4, WarmBoot 10, Internal 0.
    constexpr uint32_t kBadRequest = 1u << 4, kWarmBoot = 1u << 10, kInternal = 1u << 0;
    const std::string refused = "<[[TEXT_KIVREQUEST_REFUSED]]>The Vesk unit <127.0.0.1> refused the request for the "
                                "run index of its data set. The unit did not reset: its test and data are as they were.";
    struct Case {
        const char *what;
        bool asked;     // a device answers the status read on a new link
        uint32_t flags; // its flag word
        std::vector<uint32_t> run;
        int result;
        bool readError;       // the broken link's messages
        const char *flagText; // a flag message that follows, or null
    } cases[] = {
        {"refused", true, kBadRequest, {0, 0, 0, 0, 0, 0, 0}, 1, false, nullptr},
        {"refused, another error kept", true, kBadRequest | kInternal, {0, 0, 0, 0, 0, 0, 0}, 1, false, " Internal"},
        {"reset", true, kBadRequest | kWarmBoot, {0, 0, 0, 0, 0, 0, 0}, 0, true, " BadRequest"},
        {"resetting", true, kBadRequest, {1, 0, 0, 0, 0, 0, 0}, 0, true, " BadRequest"},
        {"broken, no bad request", true, 0, {0, 1, 0, 0, 0, 0, 0}, 0, true, nullptr},
        {"gone", false, 0, {}, 0, true, nullptr},
    };
    // The consolidation waits for its reply: the end of the link ends the wait.
    const struct {
        const char *what;
        uint32_t flags;
        int result;
    } waits[] = {{"wait refused", kBadRequest, 1}, {"wait, device reset", kBadRequest | kWarmBoot, 0}};
    attach();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host.clearRecords();
        // The run index request ('u' with 4) is cut. The second script either answers the status
        // read on a fresh link with the case's flags, or ends that link before any request.
        device.add(cp().expect("u" + u8(4)).cut());
        if (c.asked)
            device.add(cp().expect("?").send(statusBlock(c.flags, c.run)));
        else
            device.add(FakeDevice::Script().name("ControlPanel").cut());
        ASSERT_EQ(ControlLinkOpen(shared.get(), 1), 1);
        uint16_t count = 0;
        uint32_t head = 0, bad = 0;
        uint16_t *numbers = nullptr;
        uint32_t *bytes = nullptr, *first = nullptr, *files = nullptr;
        EXPECT_EQ(WudRunInfo(comm(), &count, &head, &numbers, &bytes, &first, &files, &bad), 0);
        const uint32_t status = ControlLinkClose(shared.get());
        // A cut reply leaves status 1. Only the two cases with BadRequest, no warm boot and a zero
        // first run word come out as a refusal (1). A nonzero second run word without BadRequest
        // still counts as broken.
        EXPECT_EQ(status, 1u);
        EXPECT_EQ(SortOutKIVRefusal(shared.get(), status, "the run index of its data set"), c.result);
        std::string all;
        for (const auto &n : host.notices())
            all += n.text + "\n";
        // The refusal text appears exactly when the result is 1. The broken-link messages appear
        // exactly in the cases marked readError.
        EXPECT_EQ(all.find(refused) != std::string::npos, c.result == 1) << all;
        EXPECT_EQ(all.find("TEXT_CPREADERR") != std::string::npos, c.readError) << all;
        EXPECT_EQ(all.find("TEXT_EXTENDED_ERROR_A") != std::string::npos, c.readError) << all;
        if (c.flagText != nullptr) {
            EXPECT_NE(all.find(c.flagText), std::string::npos) << all;
        }
        // A refusal is never mistaken for the reset of the device.
        if (c.result == 1) {
            EXPECT_EQ(all.find(" BadRequest"), std::string::npos) << all;
        }
    }
    for (const auto &w : waits) {
        SCOPED_TRACE(w.what);
        host.clearRecords();
        device.add(cp().expect("u" + u8(1)).cut());
        device.add(cp().expect("?").send(statusBlock(w.flags)));
        ASSERT_EQ(ControlLinkOpen(shared.get(), 1), 1);
        uint32_t first = 0, corrupt = 0;
        EXPECT_EQ(WudConsolidate(comm(), 0, nullptr, nullptr, &first, &corrupt), 0);
        const uint32_t status = ControlLinkClose(shared.get());
        // The consolidation's wait ends with status 4, the timeout status. When it is not a
        // refusal, the messages name the read timeout.
        EXPECT_EQ(status, 4u);
        EXPECT_EQ(SortOutKIVRefusal(shared.get(), status, "the sizes"), w.result);
        std::string all;
        for (const auto &n : host.notices())
            all += n.text + "\n";
        EXPECT_EQ(all.find("refused the request for the sizes.") != std::string::npos, w.result == 1) << all;
        EXPECT_EQ(all.find("TEXT_READTIMEOUT") != std::string::npos, w.result == 0) << all;
    }
    // Nothing broke: nothing to tell, nothing asked.
    host.clearRecords();
    // Status 0 means nothing broke: the result is 0, there is no notice and no device exchange is
    // queued.
    EXPECT_EQ(SortOutKIVRefusal(shared.get(), 0, "the run index of its data set"), 0);
    EXPECT_TRUE(host.notices().empty());
}

}  // namespace status_test
} // namespace linktest
