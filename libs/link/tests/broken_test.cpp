// Every command family against a device whose reply stops at each byte, or never comes:
// the command fails with its status word and the next sub-link works.
#include "link_fixture.h"

#include <algorithm>
#include <functional>
#include <stdio.h>

namespace linktest {
namespace broken_test {

// One entry per command family: the sub-link letter, the exact request bytes the scripted device
// expects, the full reply it would send, the call under test, and the status words allowed for
// each cut point.
struct Command {
    const char *name;
    char letter; // sub-link
    std::string request;
    std::string reply;
    std::function<int(TSharedGlobal *)> run;
    // Status words a reply cut after `got` bytes may leave (a write after the device's
    // close fails as a write or as the read that follows it).
    std::function<std::vector<uint32_t>(size_t got)> status;
    // A second part of the request that goes out once `split` reply bytes came.
    std::string more = {};
    // Used only when `more` is non-empty: the script sends reply bytes [0, split), expects `more`,
    // then sends the rest up to `got`. When `got` is at or below `split`, the second part is never
    // expected, so the host's write of it goes to a cut device.
    size_t split = 0;
};

// Builds a fresh table on each call. Each reply's length decides which cut points the tests walk,
// so resizing a reply changes the coverage.
std::vector<Command> commands() {
    const std::string nv = nvBlock();
    std::string statusBlock(588, '\0');
    const std::string go = u8(0) + u8(0);
    // Each status lambda maps the number of reply bytes received to the status words CloseSubLink
    // may report. For example, "status" allows 4 only when nothing came back and 1 once any byte
    // arrived. "settings write" allows 5 below 91 bytes and 1 or 2 from 91 bytes on.
    std::vector<Command> list = {
        {"status", 'C', "?", statusBlock,
         [](TSharedGlobal *s) {
             TSpeKIVTestStatus st;
             TSpeKIVErrStatus e;
             return ReadKIVStatus(s->CommLink, &st, &e, 0);
         },
         [](size_t got) { return std::vector<uint32_t>{got == 0 ? 4u : 1u}; }},
        {"run state", 'C', "r" + u8(1), std::string(28, '\0'),
         [](TSharedGlobal *s) {
             TGenKIVRunState st;
             return GetKIVRunState(s->CommLink, &st);
         },
         [](size_t) { return std::vector<uint32_t>{5}; }},
        {"settings", 'C', "N" + u8(1), nv,
         [](TSharedGlobal *s) {
             float rate;
             return GetKIVRate(s->CommLink, &rate);
         },
         [](size_t) { return std::vector<uint32_t>{5}; }},
        {"clock", 'C', "W" + u8(1), std::string(11, '\1'),
         [](TSharedGlobal *s) {
             struct tm t;
             int out;
             return GetKIVTime(s->CommLink, &t, &out);
         },
         [](size_t) { return std::vector<uint32_t>{5}; }},
        {"run parameters set", 'C', "P" + u8(2) + std::string(456, 'p'), u8(0),
         [](TSharedGlobal *s) {
             const std::string p(456, 'p');
             return SetKIVRunParms(s->CommLink, p.data());
         },
         [](size_t) { return std::vector<uint32_t>{1}; }},
        {"suspend", 'C', "p" + u8(0), u8(0), [](TSharedGlobal *s) { return SetKIVRemoteSuspend(s->CommLink, 0); },
         [](size_t) { return std::vector<uint32_t>{1}; }},
        {"file delete", 'C', "!" + cstr("FILEDEL"), u8(0), [](TSharedGlobal *s) { return ClearKIVFiles(s->CommLink); },
         [](size_t) { return std::vector<uint32_t>{1}; }},
        {"settings write", 'C', "N" + u8(1), nv + u8(0),
         [](TSharedGlobal *s) { return SetKIVSocketParms(s->CommLink, 20000, 61440); },
         [](size_t got) { return got < 91 ? std::vector<uint32_t>{5} : std::vector<uint32_t>{1, 2}; }},
        {"log", 'C', "@", cstr("<** LogBook Start **>") + cstr("x") + cstr(""),
         [](TSharedGlobal *s) {
             // The log goes to /dev/null so the copy has a real sink. The result is held so fclose
             // runs before returning it.
             FILE *f = fopen("/dev/null", "w");
             const int r = CopyKIVLog2PCFile(s, f);
             fclose(f);
             return r;
         },
         [](size_t) { return std::vector<uint32_t>{1}; }},
        {"group start", 'C', "S" + u8(3) + u8(1) + u8(1) + cstr("LLB1") + u32(1) + std::string(28, '\0') + u8(0), u8(0),
         [](TSharedGlobal *s) {
             _devList *d = nullptr;
             // Builds a one-device list whose "LLB1" entry matches the request bytes. It is
             // destroyed after the call, whatever the call returned.
             DevListAdd(&d, "LLB1", 0, 1);
             const int r = StartKIVGroup(s->CommLink, 3, 1, d, 1);
             DevListDest(&d);
             return r;
         },
         [](size_t) { return std::vector<uint32_t>{4}; }},
        {"plot min/max", 'R', "R", go + u32(0) + u32(0),
         [](TSharedGlobal *s) {
             float lo, hi;
             uint8_t b, p;
             return ReadRTDispMinMaxChs(s, 1, &lo, &hi, &b, &p);
         },
         [](size_t) { return std::vector<uint32_t>{1}; }},
        {"plot capture", 'R', "r", go + u8(1) + u32(0) + u32(0) + "abcd",
         [](TSharedGlobal *s) {
             uint8_t b, p, ready;
             char data[4];
             return ReadRTDispBlockChan(s, 0, 4, data, &ready, &b, &p, nullptr, nullptr);
         },
         [](size_t got) {
             // Exactly 2 bytes is the header, equal to `split`. The script cuts there without
             // expecting `more`, so the host's write of u32(0) can fail as a write or as the read
             // after it.
             if (got == 2) return std::vector<uint32_t>{1, 2};
             // The reply is 15 bytes (2 + 1 + 4 + 4 + 4). Cuts at 0, 1 and 3 through 10 allow only
             // 1, and cuts at 11 through 14, where only the "abcd" data is missing, allow only 5.
             return std::vector<uint32_t>{got >= 11 ? 5u : 1u};
         },
         u32(0), 2},
    };
    return list;
}

class Broken : public LinkTest {
protected:
    // Picks the application name the scripted device expects at open: 'R' entries open the
    // real-time plot link, any other letter the control panel.
    static const char *app(char letter) { return letter == 'R' ? "RealTimePlot" : "ControlPanel"; }
    // The script of a command whose reply stops after `got` bytes (then cut or stall).
    static FakeDevice::Script script(const Command &c, size_t got, bool stall) {
        // The device expects the open and the full request, sends the first `got` reply bytes,
        // then stalls or closes. For example, plot capture with got 5 sends 2 bytes, expects
        // u32(0), then sends reply bytes [2, 5).
        FakeDevice::Script s = FakeDevice::Script().open(app(c.letter));
        s.expect(c.request);
        if (!c.more.empty() && got > c.split) {
            s.send(c.reply.substr(0, c.split)).expect(c.more).send(c.reply.substr(c.split, got - c.split));
        } else {
            s.send(c.reply.substr(0, got));
        }
        if (stall) s.stall();
        else s.cut();
        return s;
    }
    // Opens the sub-link that matches the command's letter; the tests require 1 from either open.
    int open(char letter) { return letter == 'R' ? RTPlotLinkOpen(shared.get(), 0) : ControlLinkOpen(shared.get(), 0); }
};

// Replies of up to 100 bytes are cut at every byte. Longer ones are cut at the first 40 bytes,
// every multiple of 97, and the last 30. For n = 588 that is 0–39, 97, 194, 291, 388, 485 and
// 559–587. A cut at n itself, the whole reply, is never tried.
std::vector<size_t> cutPoints(size_t n) {
    std::vector<size_t> out;
    for (size_t i = 0; i < n; ++i)
        if (n <= 100 || i < 40 || i % 97 == 0 || i + 30 > n) out.push_back(i);
    return out;
}

// Every command is cut at every chosen byte. The call must return 0 and the sub-link's close
// status must be one the entry allows, and afterwards the link must still serve a plain control
// call.
TEST_F(Broken, RepliesCutAtEveryByte) {
    attach();
    for (const Command &c : commands()) {
        for (size_t got : cutPoints(c.reply.size())) {
            // Queues exactly one script, which the open just below consumes.
            device.add(script(c, got, false));
            ASSERT_EQ(open(c.letter), 1) << c.name;
            EXPECT_EQ(c.run(shared.get()), 0) << c.name << " cut after " << got;
            const uint32_t status = CloseSubLink(shared.get());
            const auto allowed = c.status(got);
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), status), allowed.end())
                << c.name << " cut after " << got << ": status " << status;
        }
    }
    // The link still works.
    device.add(cp().expect("O" + u8(2)).send(u8(1)));
    // A fresh control session, with the request "O" plus u8(2) answered by one byte, must still
    // succeed. The host must have raised no notices across all the cut sessions.
    ASSERT_EQ(ControlLinkOpen(shared.get(), 0), 1);
    EXPECT_EQ(SetKIVMsrClock(comm(), 0), 1);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
    EXPECT_TRUE(host.notices().empty());
}

// Each command's device takes the request and never replies. The call must fail, and the time
// spent on the fixture's clock must be exactly 10000 units, since both bounds below are 10000.
TEST_F(Broken, StalledRepliesEndAtTheirTimeOut) {
    attach();
    for (const Command &c : commands()) {
        device.add(script(c, 0, true));
        ASSERT_EQ(open(c.letter), 1) << c.name;
        // Measured around the call only, so the open and the close add nothing to `spent`.
        const uint32_t start = clock.now();
        EXPECT_EQ(c.run(shared.get()), 0) << c.name;
        const uint32_t spent = clock.now() - start;
        const uint32_t status = CloseSubLink(shared.get());
        // A wait of its own (status 4) or the transport's read time-out.
        EXPECT_TRUE(status == 4u || status == 1u || status == 5u) << c.name << " " << status;
        EXPECT_GE(spent, 10000u) << c.name;
        EXPECT_LE(spent, 10000u) << c.name;
    }
}

// The device closes right after the open. Writes must then fail, and the control link's close
// status must be 2 or 1.
TEST_F(Broken, WritesToAClosedDeviceFailWithStatus2) {
    attach();
    device.add(cp().cut());
    ASSERT_EQ(ControlLinkOpen(shared.get(), 0), 1);
    // Wait until the device has closed its end.
    ASSERT_TRUE(device.wait_sessions(1));
    uint8_t block[KIV_NVRAM_SIZE] = {};
    int result = 1;
    // Repeats the write while it still returns 1, up to 50 times; the test needs only one of them
    // to fail.
    for (int i = 0; i < 50 && result == 1; ++i)
        result = SetKIVNvRamMem(comm(), block, 0);
    EXPECT_EQ(result, 0);
    const uint32_t status = ControlLinkClose(shared.get());
    EXPECT_TRUE(status == 2u || status == 1u) << status;
}

}  // namespace broken_test
} // namespace linktest
