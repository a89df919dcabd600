// The non-volatile settings, the clock and the maintenance commands.
#include "link_fixture.h"

#include <stdio.h>

namespace linktest {
namespace settings_test {

// Adds nothing to LinkTest; the tests build their scripts with cp() and control().
class Settings : public LinkTest {};

// Returns a copy of nv with bytes written over it from offset at. nv is taken by value, so the
// caller's block is unchanged. The length stays the same while the bytes fit: with(nv, 12, u8(1))
// changes byte 12 only.
std::string with(std::string nv, size_t at, const std::string &bytes) {
    nv.replace(at, bytes.size(), bytes);
    return nv;
}

TEST_F(Settings, SettersWriteTheirFieldAndKeepTheRest) {
    std::string nv = nvBlock();
    // From byte 35 on, each byte holds its own index. A setter that rebuilt these bytes instead of
    // copying the block it read would show up in the written block.
    for (size_t i = 35; i < nv.size(); ++i)
        nv[i] = static_cast<char>(i); // desktop bytes the setters must keep
    // written is the whole block the setter must send back. after is the command expected once the
    // write is acknowledged, and is empty when none follows.
    struct Case {
        const char *what;
        int (*set)(MiStCommObject *);
        std::string written;
        std::string after; // the follow-up after the acknowledgement
    } cases[] = {
        {"rate 98304", [](MiStCommObject *c) { return SetKIVRate(c, 98304.0f); }, with(nv, 12, u8(1)),
         "!" + cstr("RESET")},
        {"rate 50000", [](MiStCommObject *c) { return SetKIVRate(c, 50000.0f); }, with(nv, 12, u8(1)),
         "!" + cstr("RESET")},
        {"rate 100000", [](MiStCommObject *c) { return SetKIVRate(c, 100000.0f); }, with(nv, 12, u8(0)),
         "!" + cstr("RESET")},
        {"mask bits 0 and 31", [](MiStCommObject *c) { return SetKIVHardMask(c, 0x80000001u); },
         with(nv, 18, u8(2) + u32(0x80000001u)), "!" + cstr("FORMAT")},
        {"reset options 0 or 1", [](MiStCommObject *c) { return SetKIVResetOpts(c, 7, 0x10000); },
         with(nv, 14, u16(1) + u16(0)), ""},
        {"digital I/O", [](MiStCommObject *c) { return SetMpbDigitalIO(c, 0x12345); }, with(nv, 23, u16(0x2345)),
         "d"},
        {"AO inversion 0 or 1", [](MiStCommObject *c) { return SetKIVAOMInvert(c, 2); }, with(nv, 25, u16(1)), ""},
    };
    // Traced from the table: 98304 and 50000 both store 1 at byte 12, and 100000 stores 0. Reset
    // options 7 and 0x10000 store 1 and 0. The digital I/O word 0x12345 stores 0x2345, and AO
    // inversion 2 stores 1.
    for (const Case &c : cases) {
        // Each setter reads the block with N 1, writes the changed block with N 2 and needs a 0
        // acknowledgement.
        FakeDevice::Script s = cp().expect("N" + u8(1)).send(nv).expect("N" + u8(2) + c.written).send(u8(0));
        if (!c.after.empty()) s.expect(c.after);
        // Only the d follow-up is answered; the ! commands get no reply.
        if (c.after == "d") s.send(u8(0));
        control(s);
        const uint32_t waited = clock.waited();
        EXPECT_EQ(c.set(comm()), 1) << c.what;
        // The size check leaves out the empty follow-up and d. Only the ! commands add 2250 to the
        // clock's waiting.
        if (c.after.size() > 1) {
            EXPECT_EQ(clock.waited() - waited, 2250u) << c.what;
        }
        EXPECT_EQ(ControlLinkClose(shared.get()), 0u) << c.what;
        DestroyNetworkObject();
        comm()->Network = nullptr;
    }
    EXPECT_TRUE(device.wait_sessions(std::size(cases)));
}

TEST_F(Settings, Getters) {
    // Byte 12 is set to 1. Bytes 14 to 26 then hold reset options 1 and 1, count 3, mask
    // 0x00070001, digital I/O 0xbeef and AO inversion 1, at the offsets the setters wrote.
    std::string nv = nvBlock();
    nv = with(nv, 12, u8(1));
    nv = with(nv, 14, u16(1) + u16(1) + u8(3) + u32(0x00070001) + u16(0xbeef) + u16(1));
    // Each getter reads the whole block afresh, so five getters need five N 1 exchanges.
    control(cp()
                .expect("N" + u8(1)).send(nv)
                .expect("N" + u8(1)).send(nv)
                .expect("N" + u8(1)).send(nv)
                .expect("N" + u8(1)).send(nv)
                .expect("N" + u8(1)).send(nv));
    float rate = 0;
    EXPECT_EQ(GetKIVRate(comm(), &rate), 1);
    // A 1 in byte 12 reads back as 98304.
    EXPECT_EQ(rate, 98304.0f);
    uint32_t a = 9, b = 9;
    EXPECT_EQ(GetKIVResetOpts(comm(), &a, &b), 1);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 1u);
    uint32_t mask = 0;
    uint16_t count = 0;
    EXPECT_EQ(GetKIVHardMask(comm(), &mask, &count), 1);
    EXPECT_EQ(mask, 0x00070001u);
    EXPECT_EQ(count, 3);
    uint16_t word = 0;
    EXPECT_EQ(GetMpbDigitalIO(comm(), &word), 1);
    EXPECT_EQ(word, 0xbeef);
    uint32_t invert = 0;
    EXPECT_EQ(GetKIVAOMInvert(comm(), &invert), 1);
    EXPECT_EQ(invert, 1u);
}

TEST_F(Settings, ASetterWritesNothingWhenItCannotRead) {
    // Only 40 bytes of the block arrive before the cut. The setter returns 0, never sends N 2, and
    // the close reports 5.
    control(cp().expect("N" + u8(1)).send(nvBlock().substr(0, 40)).cut());
    EXPECT_EQ(SetKIVRate(comm(), 98304.0f), 0);
    EXPECT_EQ(ControlLinkClose(shared.get()), 5u);
    EXPECT_EQ(request(0), "N" + u8(1));
}

TEST_F(Settings, SocketParametersAlreadyStoredWriteNothing) {
    // The block already holds 20000 and 4096, so the setter returns 1 after the read alone.
    control(cp().expect("N" + u8(1)).send(nvBlock(20000, 4096)));
    EXPECT_EQ(SetKIVSocketParms(comm(), 20000, 4096), 1);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
    EXPECT_EQ(request(0), "N" + u8(1));
}

TEST_F(Settings, Clock) {
    // Field order, as SetKIVTime later sends from the struct: second, minute, hour, day of month,
    // month, weekday, 16-bit year, 16-bit day of year, then a final byte.
    const std::string good = u8(30) + u8(45) + u8(16) + u8(12) + u8(11) + u8(6) + u16(126) + u16(345) + u8(0);
    const std::string year69 = u8(0) + u8(0) + u8(0) + u8(1) + u8(0) + u8(3) + u16(69) + u16(0) + u8(0);
    const std::string badDay = u8(0) + u8(0) + u8(0) + u8(0) + u8(0) + u8(3) + u16(100) + u16(0) + u8(0);
    control(cp()
                .expect("W" + u8(1)).send(good)
                .expect("W" + u8(1)).send(year69)
                .expect("W" + u8(1)).send(badDay)
                .expect("W" + u8(2) + good).send(u8(0)));
    struct tm t;
    int out = -1;
    // out is 0 for the good time and 1 for year 69 and for day of month 0. Every one of these
    // calls still returns 1.
    EXPECT_EQ(GetKIVTime(comm(), &t, &out), 1);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(t.tm_year, 126);
    EXPECT_EQ(t.tm_yday, 345);
    EXPECT_EQ(t.tm_mon, 11);
    EXPECT_EQ(GetKIVTime(comm(), &t, &out), 1);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(GetKIVTime(comm(), &t, &out), 1);
    EXPECT_EQ(out, 1);
    struct tm set{};
    set.tm_sec = 30;
    set.tm_min = 45;
    set.tm_hour = 16;
    set.tm_mday = 12;
    set.tm_mon = 11;
    set.tm_wday = 6;
    set.tm_year = 126;
    set.tm_yday = 345;
    // The write sends W 2 with the same bytes that were read back as good.
    EXPECT_EQ(SetKIVTime(comm(), &set), 1);
}

TEST_F(Settings, Commands) {
    // Each trigger goes out as one byte, so 0x104 is sent as 4 while 0xff stays 0xff.
    const uint32_t triggers[8] = {1, 2, 3, 0x104, 5, 6, 7, 0xff};
    control(cp()
                .expect("t" + u8(1) + u8(2) + u8(3) + u8(4) + u8(5) + u8(6) + u8(7) + u8(0xff)).send(u8(0))
                .expect("!" + cstr("FILEDEL")).send(u8(0))
                .expect("!" + cstr("FILEDEL")).send(u8(1)));
    EXPECT_EQ(SetKIVUserTriggers(comm(), triggers), 1);
    // A 0 reply counts as success. A 1 makes the call return 0 and sets status 1.
    EXPECT_EQ(ClearKIVFiles(comm()), 1);
    EXPECT_EQ(ClearKIVFiles(comm()), 0);
    EXPECT_EQ(link()->KIVLinkStatus, 1u);
}

TEST_F(Settings, FormatAndResetOnlyWait) {
    // Neither command is ever answered; each returns 1 after a fixed wait of 2000.
    control(cp().expect("!" + cstr("FORMAT")).expect("!" + cstr("RESET")).stall());
    uint32_t waited = clock.waited();
    EXPECT_EQ(FormatKIVRAMDisk(comm()), 1);
    EXPECT_EQ(clock.waited() - waited, 2000u);
    waited = clock.waited();
    EXPECT_EQ(ResetKIV(comm()), 1);
    EXPECT_EQ(clock.waited() - waited, 2000u);
}

TEST_F(Settings, LogCopy) {
    const std::string path = ::testing::TempDir() + "kivlog.txt";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Each piece arrives as a cstr. The file gets the pieces joined with nothing put between them,
    // and the empty last piece adds nothing.
    control(cp()
                .expect("@")
                .send(cstr("<** LogBook Start **>") + cstr("line one\n") + cstr("\n<** LogBook End **>\n") +
                      cstr("slot table") + cstr("")));
    EXPECT_EQ(CopyKIVLog2PCFile(shared.get(), f), 1);
    fclose(f);
    FILE *r = fopen(path.c_str(), "r");
    char buf[256] = {};
    const size_t n = fread(buf, 1, sizeof buf - 1, r);
    fclose(r);
    remove(path.c_str());
    EXPECT_EQ(std::string(buf, n), "<** LogBook Start **>line one\n\n<** LogBook End **>\nslot table");
}

TEST_F(Settings, LogCopyStopsAtItsLimit) {
    FILE *f = fopen("/dev/null", "w");
    ASSERT_NE(f, nullptr);
    const std::string line = cstr(std::string(511, 'x'));
    std::string flood;
    // The loop runs KIV_LOG_LIMIT / line.size() + 2 times, so the flood passes the limit by more
    // than one line.
    for (uint32_t i = 0; i <= KIV_LOG_LIMIT / line.size() + 1; ++i)
        flood += line;
    control(cp().expect("@").send(flood));
    // Reaching the limit makes the copy return 0 and sets status 1.
    EXPECT_EQ(CopyKIVLog2PCFile(shared.get(), f), 0);
    EXPECT_EQ(link()->KIVLinkStatus, 1u);
    fclose(f);
}

TEST_F(Settings, LogLineLongerThanTheLimitIsAReadError) {
    FILE *f = fopen("/dev/null", "w");
    // 511 characters pass in the test above, but a single line of 513 is refused the same way.
    control(cp().expect("@").send(cstr(std::string(513, 'x'))));
    EXPECT_EQ(CopyKIVLog2PCFile(shared.get(), f), 0);
    EXPECT_EQ(link()->KIVLinkStatus, 1u);
    fclose(f);
}

TEST_F(Settings, SmartTransducerResetOnlyInTheStateTheDeviceTakesIt) {
    // run holds seven state words. Only the first case, word 1 equal to 2 with words 2, 3 and 4
    // zero, sends L. The other cases each change one of these words.
    struct Case {
        std::vector<uint32_t> run;
        bool sent;
    } cases[] = {
        {{0, 2, 0, 0, 0, 0, 0}, true},       {{0, 0, 0, 0, 0, 0, 0}, false},
        {{0, 2, 0x4000, 0, 0, 0, 0}, false}, {{0, 2, 0, 4, 0, 0, 0}, false},
        {{0, 2, 0, 0, 8, 0, 0}, false},
    };
    for (const Case &c : cases) {
        std::string state;
        for (uint32_t w : c.run)
            state += u32(w);
        FakeDevice::Script s = cp().expect("r" + u8(1)).send(state);
        if (c.sent) s.expect("L").send(u8(0));
        control(s);
        // A refused state returns 0 without sending L and without failing the link, so the close
        // still returns 0.
        EXPECT_EQ(ResetKIVLinxXdcrs(comm()), c.sent ? 1 : 0);
        EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
        DestroyNetworkObject();
        comm()->Network = nullptr;
    }
    ASSERT_TRUE(device.wait_sessions(std::size(cases)));
    // In the all-zero case the session ends right after the state read.
    EXPECT_EQ(device.sessions()[1].received, cstr("ControlPanel") + "r" + u8(1));
}

TEST_F(Settings, SmartTransducerResetWaitsItsTime) {
    // Word 1 is 2 and the rest are zero, so L is sent. The device stalls, and the call gives up
    // after 45000 with status 4.
    control(cp().expect("r" + u8(1)).send(u32(0) + u32(2) + std::string(20, '\0')).expect("L").stall());
    const uint32_t start = clock.now();
    EXPECT_EQ(ResetKIVLinxXdcrs(comm()), 0);
    EXPECT_EQ(clock.now() - start, 45000u);
    EXPECT_EQ(link()->KIVLinkStatus, 4u);
}

}  // namespace settings_test
} // namespace linktest
