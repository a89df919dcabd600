// The single device commands, the setup upload, the analog output calibration file,
// rezero and the reference shunt checks against the fake device.
#include <gtest/gtest.h>

#include <time.h>

#include <filesystem>
#include <functional>

#include "fakedevice.h"
#include "kivboards.h"
#include "kivmstack.h"
#include "kivparms.h"
#include "qemfixture.h"
#include "recordingmain.h"
#include "testctl_fixture.h"

namespace {

using namespace testctl;
using qemfixture::readAll;

class DevCmds : public CtlFixture {
protected:
    // Returns the fixture's stored block, first passed to the callback so a case can change single
    // bytes in it. With no callback it is the unchanged block, which the settings cases use as the
    // device's current state.
    std::string nv(std::function<void(std::string &)> change = nullptr) {
        std::string b = nvBlock();
        if (change)
            change(b);
        return b;
    }
    // True when any host notice so far contains the fragment. It ignores order and count, so the
    // tests that need exactly one notice check the size separately.
    bool told(const std::string &part) {
        for (const auto &n : in.host().notices())
            if (n.text.find(part) != std::string::npos)
                return true;
        return false;
    }
    // Looks only at status pane 2. rfind with position 0 is a prefix test, so the key must open
    // the text, wrapped as <[[key]]>.
    bool statusSaid(const std::string &key) {
        for (const auto &[pane, s] : doc.status)
            if (pane == 2 && s.rfind("<[[" + key + "]]>", 0) == 0)
                return true;
        return false;
    }
};

// ---- settings ----

TEST_F(DevCmds, SettingsWriteOnlyWhatChanged) {
    // Each row runs one setter against a scripted device. before edits the block the device first
    // reports. write is the whole block expected after "N" with 2, and empty means the command may
    // only read. resets means the command must also send a reset.
    struct Case {
        const char *name;
        std::function<int32_t()> run;
        std::function<void(std::string &)> before; // the device's block
        std::string write;                          // the block written, empty: none
        std::string after;                          // bytes after the write's acknowledgement
        const char *success;
        // Only the rate row sets this. In the reset options row byte 14 is already 1, so
        // DoSetResetOpts(1, 0) changes nothing and nothing is written.
        bool resets;
    } cases[] = {
        {"rate unchanged", [] { return PQemMain->DoSetKIVRate(100000.0f); }, nullptr, "", "",
         "TEXT_SETKIVRATESUCCESS", false},
        {"rate 98304 resets the device", [] { return PQemMain->DoSetKIVRate(98304.0f); }, nullptr,
         nv([](std::string &b) { b[12] = 1; }), "", "TEXT_SETKIVRATESUCCESS", true},
        {"reset options unchanged", [] { return PQemMain->DoSetResetOpts(1, 0); },
         [](std::string &b) { b[14] = 1; }, "", "", "TEXT_SETRESETOPTSSUCCESS", false},
        {"reset options", [] { return PQemMain->DoSetResetOpts(1, 1); }, [](std::string &b) { b[14] = 1; },
         nv([](std::string &b) { b[14] = 1, b[16] = 1; }), "", "TEXT_SETRESETOPTSSUCCESS", false},
        {"invert", [] { return PQemMain->DoSetKIVAOMInvert(1); }, nullptr, nv([](std::string &b) { b[25] = 1; }), "",
         "TEXT_SETAOMINVERTSUCCESS", false},
    };
    // Each case opens its own node and closes the network at the end, because the resetting case
    // leaves the network closed and later cases need a fresh one.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        openNode();
        expectStatus(Dev{});
        // The first read of the block ("N" with 1) decides whether anything differs from the
        // requested setting.
        FakeDevice::Script s = cp().expect("N" + u8(1)).send(nv(c.before));
        // A write reads the block again and changes only its own bytes.
        if (!c.write.empty())
            s.expect("N" + u8(1)).send(nv(c.before)).expect("N" + u8(2) + c.write).send(u8(0));
        // The reset command gets no answer from the script; the device is expected to drop away
        // after it.
        if (c.resets)
            s.expect("!" + cstr("RESET"));
        play(std::move(s));
        EXPECT_EQ(c.run(), 1);
        EXPECT_EQ(lastKey(), c.success);
        // The request key is picked from the success key of the row. It must appear in pane 2
        // exactly when a block is written, so unchanged settings show only the success text.
        EXPECT_EQ(statusSaid(c.success == std::string("TEXT_SETKIVRATESUCCESS") ? "TEXT_SETKIVRATEREQUEST"
                             : c.success == std::string("TEXT_SETRESETOPTSSUCCESS") ? "TEXT_SETRESETOPTSREQUEST"
                                                                                    : "TEXT_SETAOMINVERTREQUEST"),
                  !c.write.empty());
        // Only a new rate resets the device and closes the network.
        EXPECT_EQ(told("The Vesk has been reset"), c.resets);
        // The network pointer is null exactly in the resetting case.
        EXPECT_EQ(SharedGlobal.CommLink->Network == nullptr, c.resets);
        expectCursorOnce();
        expectAllPlayed();
        // Runs after every case so the next openNode does not find a network still open.
        PQemMain->CloseNetwork();
    }
}

TEST_F(DevCmds, GettersRead) {
    openNode();
    expectStatus(Dev{});
    // Byte 12 set to 1 is read back as the 98304 rate, the same byte the setter row for 98304
    // writes.
    play(cp().expect("N" + u8(1)).send(nv([](std::string &b) { b[12] = 1; })));
    float rate = 0;
    EXPECT_EQ(PQemMain->DoGetKIVRate(&rate), 1);
    EXPECT_EQ(rate, 98304.0f);
    expectStatus(Dev{});
    // Only byte 16 is set, so the first option comes back 0 and the second 1. This matches the
    // setter row, where DoSetResetOpts(1, 1) sets bytes 14 and 16.
    play(cp().expect("N" + u8(1)).send(nv([](std::string &b) { b[16] = 1; })));
    int32_t a = -1, b = -1;
    EXPECT_EQ(PQemMain->DoGetResetOpts(&a, &b), 1);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    // Digital I/O: the boards are asked for the processor board first (none here: the
    // classic kind).
    expectStatus(Dev{});
    // The empty string answers the board query, so no processor board is found before the block is
    // read.
    play(cp().expect("Q").send(cstr("")));
    // Bytes 23 and 24 are the low and high byte of the word: 0x05 + (0x02 << 8) = 0x0205.
    play(cp().expect("N" + u8(1)).send(nv([](std::string &blk) { blk[23] = 0x05, blk[24] = 0x02; })));
    uint16_t word = 0;
    EXPECT_EQ(PQemMain->DoGetKIVDigitalIO(&word), 1);
    EXPECT_EQ(word, 0x0205);
    // The getters never write a status text.
    EXPECT_TRUE(doc.pane(2).empty() || lastKey() != "TEXT_SETKIVDIGIOSUCCESS");
    expectNoNotices();
    expectAllPlayed();
}

TEST_F(DevCmds, SettingsRefusals) {
    struct Case {
        const char *name;
        std::function<int32_t()> run;
        Dev status;
        bool boardQuery; // the digital I/O commands ask the boards in any case
        const char *told;
    } cases[] = {
        {"rate, test initialised", [] { return PQemMain->DoSetKIVRate(98304.0f); }, initialised(), false,
         "Master Sample Rate cannot be set"},
        {"rate getter, reset lock", [] {
             float r;
             return PQemMain->DoGetKIVRate(&r);
         },
         withRun(Dev{}, 0, 1), false, "initializing from a reset"},
        {"reset options", [] { return PQemMain->DoSetResetOpts(0, 0); }, initialised(), false,
         "reset options cannot be set"},
        {"invert", [] { return PQemMain->DoSetKIVAOMInvert(0); }, initialised(), false,
         "Invert option cannot be set"},
        {"digital I/O: the run state first, the boards still asked", [] { return PQemMain->DoSetKIVDigitalIO(3); },
         initialised(), true, "Digital I/O configuration cannot be set"},
        {"clock", [] { return PQemMain->DoSetClock(); }, initialised(), false, "real time clock cannot be set"},
        {"RAM disk files, test initialised", [] { return PQemMain->DoClearKIVRdsk(); }, initialised(), false,
         "must be ended before deleting"},
        {"RAM disk files, reset lock", [] { return PQemMain->DoClearKIVRdsk(); }, withRun(Dev{}, 0, 1), false,
         "initializing from a reset"},
    };
    // One open node serves every row. resetRecords clears the notices of the previous row, so each
    // row can require exactly one notice.
    openNode();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        resetRecords();
        expectStatus(c.status);
        // Only the digital I/O row answers the board query, since that command asks the boards
        // before it looks at the run state.
        if (c.boardQuery)
            play(cp().expect("Q").send(cstr("")));
        // Each refusal returns 0 with one notice of type 0x301 and one cursor change.
        EXPECT_EQ(c.run(), 0);
        ASSERT_EQ(in.host().notices().size(), 1u);
        EXPECT_NE(in.host().notices()[0].text.find(c.told), std::string::npos) << in.host().notices()[0].text;
        EXPECT_EQ(in.host().notices()[0].type, 0x301u);
        expectCursorOnce();
        expectAllPlayed();
    }
}

// ---- the clock ----

std::string timeBlock(const struct tm &t) {
    // Packs struct tm fields as gmtime_r fills them: seconds, minutes, hour, month day, month and
    // weekday as single bytes, then year and year day as 16-bit values, then the DST flag. So the
    // year stays years since 1900 and the month stays zero-based.
    return u8(static_cast<uint8_t>(t.tm_sec)) + u8(static_cast<uint8_t>(t.tm_min)) +
           u8(static_cast<uint8_t>(t.tm_hour)) + u8(static_cast<uint8_t>(t.tm_mday)) +
           u8(static_cast<uint8_t>(t.tm_mon)) + u8(static_cast<uint8_t>(t.tm_wday)) +
           u16(static_cast<uint16_t>(t.tm_year)) + u16(static_cast<uint16_t>(t.tm_yday)) +
           u8(static_cast<uint8_t>(t.tm_isdst));
}

// Each row sets the device clock a given number of seconds away from a fixed host time. The row
// then checks the wording of the comparison notice and declines the offered correction.
TEST_F(DevCmds, ClockComparisonTexts) {
    const time_t host = 1765000000; // a UTC instant in 2025
    struct Case {
        const char *name;
        long behind; // device clock = host - behind
        bool invalid;
        const char *text;
    } cases[] = {
        {"3725 s", 3725, false, "The Vesk UTC time is 1 hour 2 minutes and 5 seconds behind the computer's"},
        {"3720 s", 3720, false, "The Vesk UTC time is 1 hour and 2 minutes behind the computer's"},
        {"3605 s", 3605, false, "The Vesk UTC time is 1 hour and 5 seconds behind the computer's"},
        {"equal", 0, false, "The Vesk UTC time is the same as the computer's"},
        {"ahead", -7322, false, "The Vesk UTC time is 2 hours 2 minutes and 2 seconds ahead of the computer's"},
        {"one minute", 60, false, "The Vesk UTC time is 1 minute behind the computer's"},
        {"not set", 0, true, "(Not set!)"},
    };
    // Fixes the host wall clock so every row's difference is exact.
    ASSERT_TRUE(in.host().setWallClock(host));
    openNode();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        resetRecords();
        expectStatus(Dev{});
        // A negative behind puts the device ahead. For example -7322 = -(7200 + 120 + 2) gives "2
        // hours 2 minutes and 2 seconds ahead". In the same way 3725 = 3600 + 120 + 5.
        const time_t device = host - c.behind;
        struct tm t {};
        gmtime_r(&device, &t);
        // A year field of 0 marks the device clock as not set, whatever the rest of the block
        // holds.
        if (c.invalid)
            t.tm_year = 0;
        // The "W" read with 1 fetches the device's time block before the question is put.
        play(cp().expect("W" + u8(1)).send(timeBlock(t)));
        // Declining leaves the device untouched: no "W" write is scripted, the call returns 0, and
        // no success text is shown.
        in.host().scriptAnswers({QEM_ANSWER_NO});
        EXPECT_EQ(PQemMain->DoSetClock(), 0);
        ASSERT_EQ(in.host().notices().size(), 1u);
        EXPECT_NE(in.host().notices()[0].text.find(c.text), std::string::npos) << in.host().notices()[0].text;
        EXPECT_FALSE(statusSaid("TEXT_SETCLOCKSUCCESS"));
        expectAllPlayed();
    }
    // Yes: the computer's time goes to the device whole.
    resetRecords();
    expectStatus(Dev{});
    struct tm now {};
    gmtime_r(&host, &now);
    // After a yes the same time read is followed by a "W" write with 2, carrying the host time
    // packed exactly like the read, and the device acknowledges with 0.
    play(cp().expect("W" + u8(1)).send(timeBlock(now)).expect("W" + u8(2) + timeBlock(now)).send(u8(0)));
    in.host().scriptAnswers({QEM_ANSWER_YES});
    EXPECT_EQ(PQemMain->DoSetClock(), 1);
    EXPECT_EQ(lastKey(), "TEXT_SETCLOCKSUCCESS");
    // The computer's clock cannot be read.
    resetRecords();
    // With a wall clock of -1 the device is still read first, and the command then fails because
    // the host time is unavailable.
    ASSERT_TRUE(in.host().setWallClock(-1));
    expectStatus(Dev{});
    play(cp().expect("W" + u8(1)).send(timeBlock(now)));
    EXPECT_EQ(PQemMain->DoSetClock(), 0);
    EXPECT_TRUE(told("Unable to read the host real time clock"));
    expectCursorOnce();
    expectAllPlayed();
    // Restores the normal clock so later tests read real time.
    in.host().resetWallClock();
}

// ---- log, reset, format, RAM disk files ----

TEST_F(DevCmds, DeviceLogIntoAPCFile) {
    openNode();
    // Refused before the device is asked: another extension, the open setup's own file.
    EXPECT_EQ(PQemMain->DoDiagnostic(in.path("log.txt").c_str()), 0);
    EXPECT_EQ(PQemMain->DoDiagnostic(nullptr), 0);
    qemfixture::writeAll(in.path("open.qem"), qemfixture::setup(qemfixture::kNodeMain, qemfixture::node(1, "nodeA")));
    // Registers open.qem as the open setup so the command can compare against it.
    snprintf(SharedGlobal.Paths[QEM_PATH_SETUP], QEM_PATH_LEN, "%s", in.path("open.qem").c_str());
    const std::string before = readAll(in.path("open.qem"));
    // The alias has another name but resolves to the open setup. The refusal therefore follows the
    // file itself, and the setup's bytes must stay the same.
    std::filesystem::create_symlink(in.path("open.qem"), in.path("alias.qem"));
    resetRecords();
    EXPECT_EQ(PQemMain->DoDiagnostic(in.path("alias.qem").c_str()), 0);
    EXPECT_TRUE(told("it is the setup file that is open"));
    EXPECT_EQ(readAll(in.path("open.qem")), before);
    // The log, with a reset lock only warned about.
    resetRecords();
    // The reset lock only produces a warning here. The first scripted answer, OK, acknowledges it,
    // and the later No answers the question that follows.
    expectStatus(withRun(Dev{}, 0, 1));
    // The log arrives as a series of strings, and an empty string ends it. The file holds the
    // concatenated lines.
    play(cp().expect("@").send(cstr("line one\n") + cstr("line two\n") + cstr("")));
    in.host().scriptAnswers({QEM_ANSWER_OK, QEM_ANSWER_NO});
    EXPECT_EQ(PQemMain->DoDiagnostic(in.path("log.qem").c_str()), 1);
    EXPECT_EQ(readAll(in.path("log.qem")), "line one\nline two\n");
    EXPECT_NE(doc.last(2).find("KIV log information written to file"), std::string::npos);
    ASSERT_GE(in.host().notices().size(), 1u);
    EXPECT_EQ(in.host().notices()[0].caption.find("Warning") != std::string::npos, true);
    // A log cut off by the device keeps the old file.
    resetRecords();
    expectStatus(Dev{});
    // cut ends the connection before the closing empty string. The command fails and the earlier
    // log file stays intact.
    play(cp().expect("@").send(cstr("partial\n")).cut());
    EXPECT_EQ(PQemMain->DoDiagnostic(in.path("log.qem").c_str()), 0);
    EXPECT_EQ(readAll(in.path("log.qem")), "line one\nline two\n");
    EXPECT_EQ(lastKey(), "TEXT_NONE");
    // No temporary file whose name contains ".~" may be left in the working directory after the
    // failed write.
    for (const auto &e : std::filesystem::directory_iterator(in.dir()))
        EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << e.path();
    expectAllPlayed();
}

TEST_F(DevCmds, ResetFormatAndFileDeletion) {
    openNode();
    // Format declined: nothing sent.
    expectStatus(Dev{});
    // Declining the format plays no script, so nothing may reach the device and the status stays
    // at TEXT_NONE.
    in.host().scriptAnswers({QEM_ANSWER_NO});
    EXPECT_EQ(PQemMain->DoFormat(), 0);
    EXPECT_EQ(lastKey(), "TEXT_NONE");
    // File deletion.
    resetRecords();
    expectStatus(Dev{});
    // The "!" command carries a named action. FILEDEL is acknowledged with a 0 byte.
    play(cp().expect("!" + cstr("FILEDEL")).send(u8(0)));
    in.host().scriptAnswers({QEM_ANSWER_YES});
    EXPECT_EQ(PQemMain->DoClearKIVRdsk(), 1);
    EXPECT_EQ(lastKey(), "TEXT_CLEAR_RDSKSUCCESS");
    expectCursorOnce();
    // Reset under a reset lock: warned, then done, and the network is closed.
    resetRecords();
    expectStatus(withRun(Dev{}, 0, 1));
    // As in the rate case, the reset gets no reply. OK acknowledges the reset lock warning and YES
    // confirms the reset.
    play(cp().expect("!" + cstr("RESET")));
    in.host().scriptAnswers({QEM_ANSWER_OK, QEM_ANSWER_YES});
    EXPECT_EQ(PQemMain->DoReset(), 1);
    EXPECT_EQ(lastKey(), "TEXT_RESETSUCCESS");
    EXPECT_TRUE(told("The Vesk has been reset"));
    EXPECT_EQ(SharedGlobal.CommLink->Network, nullptr);
    expectCursorOnce();
    expectAllPlayed();
}

// ---- setup upload ----

TEST_F(DevCmds, SetupUpload) {
    openNode();
    // A .txt target is refused before any status is read.
    EXPECT_EQ(PQemMain->DoGetSetup(in.path("copy.txt").c_str()), 0);
    // first set to null means the device listing is never requested. An empty string means the
    // listing comes back with no files.
    struct Case {
        const char *name;
        Dev status;
        const char *first; // first file of "\setup", null: not listed
        const char *told;
    } cases[] = {
        {"running", running(false), nullptr, "cannot be uploaded when the test run"},
        {"remote control active", remote(initialised(), 1, 0), nullptr, "suspend the remote control mode"},
        {"nothing to upload", initialised(), "", "There is no test setup file to upload."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        resetRecords();
        expectStatus(c.status);
        if (c.first != nullptr)
            expectListing("\\setup\\", c.first);
        EXPECT_EQ(PQemMain->DoGetSetup(in.path("copy.qem").c_str()), 0);
        ASSERT_EQ(in.host().notices().size(), 1u);
        EXPECT_NE(in.host().notices()[0].text.find(c.told), std::string::npos);
    }
    // Suspended remote control and a reset lock: uploaded (the first file listed).
    resetRecords();
    // The remote control here is suspended and a reset lock is set. The upload still proceeds,
    // after a warning acknowledged by OK.
    expectStatus(withRun(remote(initialised(), 1, 1), 0, 1));
    // Of the two files listed only the first, a.qem, is fetched.
    play(ft().expect(u32(0) + "D" + cstr("\\setup\\")).send(cstr("a.qem") + cstr("b.qem") + cstr("")));
    const std::string content = "[Main]\nNumNetNodes=0\n";
    const std::string handle = u32(0x10);
    // File transfer in three steps on handle 0x10. "O" opens the path and returns the handle and
    // size. "I" returns the size and six 16-bit fields. "R" reads from offset 0 for the full size,
    // and the reply repeats the size before the bytes.
    play(ft()
             .expect(u32(0) + "O" + cstr("\\setup\\a.qem") + u32(0))
             .send(handle + u32(static_cast<uint32_t>(content.size())))
             .expect(handle + "I")
             .send(u32(static_cast<uint32_t>(content.size())) + u16(2026) + u16(1) + u16(2) + u16(3) + u16(4) + u16(5))
             .expect(handle + "R" + u32(0) + u32(static_cast<uint32_t>(content.size())))
             .send(u32(static_cast<uint32_t>(content.size())) + content));
    in.host().scriptAnswers({QEM_ANSWER_OK, QEM_ANSWER_NO});
    EXPECT_EQ(PQemMain->DoGetSetup(in.path("copy.qem").c_str()), 1);
    EXPECT_EQ(readAll(in.path("copy.qem")), content);
    EXPECT_EQ(lastKey(), "TEXT_GETSETUPSUCCESS");
    expectAllPlayed();
}

// A windowed program given no file asks for it: the setup copy under its device path
// once the device named it, the log under the log's own title. A cancel ends the command
// with nothing written or sent; batch mode and a program without windows refuse at once.
TEST_F(DevCmds, UploadsWithoutAFileAskForOne) {
    openNode();
    // With askable set, a null file makes each command ask for a name instead of refusing.
    doc.askable = 1;
    // Cancelled: the setup's question comes after the device's listing, the log's first.
    expectStatus(initialised());
    expectListing("\\setup\\", "a.qem");
    EXPECT_EQ(PQemMain->DoGetSetup(nullptr), 0);
    EXPECT_EQ(PQemMain->DoDiagnostic(nullptr), 0);
    // The setup question comes only after the listing named \setup\a.qem and uses that device
    // path. The log question uses its fixed title. Cancelling both leaves nothing played beyond
    // the listing.
    EXPECT_EQ(doc.asked, (std::vector<std::string>{"Save [\\setup\\a.qem] As", "Save [Kiv Log File] As"}));
    EXPECT_EQ(lastKey(), "TEXT_NONE");
    expectAllPlayed();
    // Chosen: the setup copy and the log go into the files chosen.
    resetRecords();
    doc.asked.clear();
    // Both later questions are answered by doc.choice, which is changed between the two commands.
    doc.choice = in.path("chosen.qem");
    expectStatus(initialised());
    expectListing("\\setup\\", "a.qem");
    const std::string content = "[Main]\nNumNetNodes=0\n";
    const std::string handle = u32(0x10);
    const std::string size = u32(static_cast<uint32_t>(content.size()));
    play(ft()
             .expect(u32(0) + "O" + cstr("\\setup\\a.qem") + u32(0))
             .send(handle + size)
             .expect(handle + "I")
             .send(size + u16(2026) + u16(1) + u16(2) + u16(3) + u16(4) + u16(5))
             .expect(handle + "R" + u32(0) + size)
             .send(size + content));
    in.host().scriptAnswers({QEM_ANSWER_NO});
    EXPECT_EQ(PQemMain->DoGetSetup(nullptr), 1);
    EXPECT_EQ(readAll(in.path("chosen.qem")), content);
    doc.choice = in.path("device.log");
    expectStatus(Dev{});
    play(cp().expect("@").send(cstr("logged\n") + cstr("")));
    in.host().scriptAnswers({QEM_ANSWER_NO});
    EXPECT_EQ(PQemMain->DoDiagnostic(nullptr), 1);
    EXPECT_EQ(readAll(in.path("device.log")), "logged\n");
    // The two questions of the chosen pass; the cancelled ones were cleared earlier.
    EXPECT_EQ(doc.asked.size(), 2u);
    expectAllPlayed();
    // Refused before anything is asked or sent.
    resetRecords();
    doc.asked.clear();
    // A batch path makes both commands refuse silently: nothing is asked, no notice is shown and
    // nothing is sent.
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", in.path("job.bat").c_str());
    EXPECT_EQ(PQemMain->DoGetSetup(nullptr), 0);
    EXPECT_EQ(PQemMain->DoDiagnostic(nullptr), 0);
    SharedGlobal.Paths[QEM_PATH_BATCH][0] = '\0';
    // The batch path is cleared first so that this pass shows a document without askable set also
    // refuses.
    doc.askable = 0;
    EXPECT_EQ(PQemMain->DoGetSetup(nullptr), 0);
    EXPECT_EQ(PQemMain->DoDiagnostic(nullptr), 0);
    EXPECT_TRUE(doc.asked.empty());
    EXPECT_TRUE(in.host().notices().empty());
    expectAllPlayed();
}

// ---- analog output calibration file ----

class AOMFile : public DevCmds {
protected:
    // One running node whose setup copy holds two low-level channels on channels 5 and 1
    // of one board and a bridge channel on a board with outputs.
    void expectRunningNode(const std::string &stem) {
        // A running test that is not previewing; the previewing variant is refused in
        // RefusalsAndHostileStems.
        Dev d = running(false);
        // The stem written at offset 48 of the parameters names the output file, for example
        // rig.aox or rig.aom.
        d.parms.replace(48, stem.size(), stem);
        d.set16(40, 4);
        // expectNodeList is called with {3}, and the same 3 is the node number in every "T", "A"
        // and "E" request below.
        expectNodeList(d, {3});
        expectOpen();
        expectStatus(d);
    }
    void expectChannelReads() {
        // The "o" reply lists Brg_3 as the only board with outputs, so the Brg_9 channel is never
        // read and never appears in the file.
        play(cp().expect("o").send(cstr("Brg_3") + cstr("")));
        expectChannels({{"XDMS_LOLEV", "low5", "LL1.c05"},
                        {"XDMS_BRIDGE", "brg", "Brg_3.c02"},
                        {"XDMS_LOLEV", "low1", "LL1.c01"},
                        {"XDMS_BRIDGE", "noout", "Brg_9.c01"}});
        // A zero-filled set-up block: ID at offset 0 and units at offset 32. The size is 152 for
        // the low-level channels here and 440 for the bridge.
        auto block = [](const std::string &id, const std::string &units, size_t size) {
            std::string b(size, '\0');
            b.replace(0, id.size(), id);
            b.replace(32, units.size(), units);
            return b;
        };
        // Two floats for the engineering range, followed by 12 zero bytes, making a 20-byte
        // amplifier entry.
        auto ampl = [](float lo, float hi) { return f32(lo) + f32(hi) + std::string(12, '\0'); };
        // Eight 32-bit words with only the first carrying channel bits. 0x11 covers LL1.c01 and
        // LL1.c05, and 0x02 covers Brg_3.c02.
        auto mask = [](uint32_t w0) {
            std::string m = u32(w0);
            for (int i = 0; i < 7; ++i)
                m += u32(0);
            return m;
        };
        const std::string running = state({0, 1, 0, 1, 0, 0, 0});
        // One "T" and one "A" request per board cover all of its channels. Then each channel gets
        // a run-state check ("r") followed by its own "E" request, by channel index: 0 and 4 on
        // LL1, 1 on Brg_3.
        play(cp()
                 .expect("T" + u8(3) + u8(1) + u8(1) + cstr("LL1") + mask(0x11) + u8(0))
                 .send(block("low5", "psi", 152) + block("low1", "kN", 152))
                 .expect("A" + u8(3) + u8(1) + u8(1) + cstr("LL1") + mask(0x11) + u8(0))
                 .send(ampl(-100, 100) + ampl(0, 50))
                 .expect("r" + u8(1))
                 .send(running)
                 .expect("E" + u8(3) + cstr("LL1") + u8(0))
                 .send(f32(2) + f32(1) + f32(5))
                 .expect("r" + u8(1))
                 .send(running)
                 .expect("E" + u8(3) + cstr("LL1") + u8(4))
                 .send(f32(0) + f32(3) + f32(1))
                 .expect("T" + u8(13) + u8(1) + u8(1) + cstr("Brg_3") + mask(0x02) + u8(0))
                 .send(block("brg", "ue", 440))
                 .expect("A" + u8(13) + u8(1) + u8(1) + cstr("Brg_3") + mask(0x02) + u8(0))
                 .send(ampl(-1000, 1000))
                 .expect("r" + u8(1))
                 .send(running)
                 .expect("E" + u8(13) + cstr("Brg_3") + u8(1))
                 .send(f32(100) + f32(0)));
    }
};

TEST_F(AOMFile, TabFileSortsTheLowLevelChannelsByConnector) {
    SharedGlobal.AOMFileFormatPref = 2;
    expectRunningNode("rig");
    expectChannelReads();
    in.host().scriptAnswers({QEM_ANSWER_NO});
    // An array whose only entry is null leads to the same stem-named file as passing nullptr in
    // ProfileKeepsTheSetOrder.
    char *names[1] = {nullptr};
    EXPECT_EQ(PQemMain->DoAOMFile(names), 1);
    // The rows come out by connector, so low1 (c01) precedes low5 (c05) although it is listed
    // later. The volt columns agree with (Eng − Offset) / Scale: (−100 − 1) / 10 = −10.1 and (100
    // − 1) / 10 = 9.9. For low1 the scale is 0 and both volt values are 0.
    const std::string text = readAll(in.path("rig.aox"));
    EXPECT_EQ(text,
              "SetupFile=" + std::string(SharedGlobal.Paths[QEM_PATH_WORKDIR]) +
                  "/rig.qem\nRunNumber=4\nNumXdcrChs=3\n\n"
              "ID\tUnits\tNodeName\tConnector\tEng_FSMin\tEng_FSMax\tScale\tOffset\tVolts_FSMin\tVolts_FSMax\t\n"
              "low1\tkN\t127.0.0.1\tLL1.c01\t0\t50\t0\t3\t0\t0\t\n"
              "low5\tpsi\t127.0.0.1\tLL1.c05\t-100\t100\t10\t1\t-10.1\t9.9\t\n"
              "brg\tue\t127.0.0.1\tBrg_3.c02\t-1000\t1000\t100\t0\t-10\t10\t\n");
    EXPECT_EQ(lastKey(), "TEXT_AOMFILESUCCESS");
    expectAllPlayed();
}

TEST_F(AOMFile, ProfileKeepsTheSetOrder) {
    SharedGlobal.AOMFileFormatPref = 1;
    expectRunningNode("rig");
    expectChannelReads();
    in.host().scriptAnswers({QEM_ANSWER_NO});
    EXPECT_EQ(PQemMain->DoAOMFile(nullptr), 1);
    // Profile format (.aom) keeps the order in which the channels were listed. It numbers sections
    // up to [XdcrCh_3] and leaves out the channel without outputs.
    const std::string text = readAll(in.path("rig.aom"));
    const size_t first = text.find("ID=low5"), second = text.find("ID=low1"), third = text.find("ID=brg");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(text.find("NumXdcrChs=3"), std::string::npos);
    EXPECT_NE(text.find("[XdcrCh_3]"), std::string::npos);
    EXPECT_EQ(text.find("noout"), std::string::npos);
    expectAllPlayed();
}

TEST_F(AOMFile, RefusalsAndHostileStems) {
    struct Case {
        const char *name;
        Dev status;
        std::string stem;
        const char *told;
    } cases[] = {
        {"previewing only", running(true), "rig", "Test must be running"},
        {"initialised only", initialised(), "rig", "Test must be running"},
        {"remote control", remote(running(false), 1, 0), "rig", "suspend the remote control mode"},
        {"empty stem", running(false), "", "does not name a file"},
        {"dot dot", running(false), "..", "does not name a file"},
        {"path ending in a separator", running(false), "..\\..\\", "does not name a file"},
        {"control character", running(false), "ri\ng", "does not name a file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        resetRecords();
        Dev d = c.status;
        // An empty stem replaces nothing, so the parameters keep whatever they held before at
        // offset 48.
        d.parms.replace(48, c.stem.size(), c.stem);
        expectNodeList(d, {3});
        expectOpen();
        expectStatus(d);
        // Every refusal comes after the status read and before any channel is read.
        EXPECT_EQ(PQemMain->DoAOMFile(nullptr), 0);
        ASSERT_EQ(in.host().notices().size(), 1u);
        EXPECT_NE(in.host().notices()[0].text.find(c.told), std::string::npos) << in.host().notices()[0].text;
        expectAllPlayed();
    }
    // Only the last component of a stem with a path names the file, in the current
    // directory.
    resetRecords();
    SharedGlobal.AOMFileFormatPref = 2;
    // Only rig, the last part after the backslashes, is used, and the file lands in the working
    // directory.
    expectRunningNode("..\\..\\etc\\rig");
    expectChannelReads();
    in.host().scriptAnswers({QEM_ANSWER_NO});
    EXPECT_EQ(PQemMain->DoAOMFile(nullptr), 1);
    EXPECT_TRUE(std::filesystem::exists(in.path("rig.aox")));
    expectAllPlayed();
}

TEST_F(AOMFile, NoApplicableChannelsSucceedsWithoutAFile) {
    Dev d = running(false);
    d.parms.replace(48, 3, "rig");
    expectNodeList(d, {3});
    expectOpen();
    expectStatus(d);
    // The empty "o" list means no board has outputs. The bridge channel and the FXCHAN channel are
    // therefore both left out.
    play(cp().expect("o").send(cstr("")));
    expectChannels({{"XDMS_BRIDGE", "noout", "Brg_9.c01"}, {"FXCHAN", "sim", "n/a"}});
    // Having nothing to write still counts as success: the command shows a notice and creates no
    // file.
    EXPECT_EQ(PQemMain->DoAOMFile(nullptr), 1);
    EXPECT_TRUE(told("There are no applicable transducer channels"));
    EXPECT_FALSE(std::filesystem::exists(in.path("rig.aom")));
    expectAllPlayed();
}

// ---- rezero and reference shunts ----

// A board's device list entry as the group requests carry it: the board and its mask.
std::string devEntry(int (*parse)(const char *, char *, int32_t *), const std::vector<std::string> &connectors) {
    char board[KIV_CONNID_SIZE] = {};
    uint32_t word0 = 0;
    for (const auto &c : connectors) {
        int32_t channel = 0;
        parse(c.c_str(), board, &channel);
        // Each connector sets the bit of its parsed channel in the first word. The AOM masks show
        // c01 and c05 of LL1 making 0x11.
        word0 |= 1u << channel;
    }
    // The board name as a C string, then eight 32-bit mask words, of which seven are zero.
    std::string m = cstr(board) + u32(word0);
    for (int i = 0; i < 7; ++i)
        m += u32(0);
    return m;
}

TEST_F(DevCmds, RezeroPausesByKind) {
    struct Kind {
        uint8_t kind;
        int (*parse)(const char *, char *, int32_t *);
        uint32_t amplSize;
    };
    // The kind byte sent in the requests and the size of the amplifier block read for that kind.
    const Kind hiLev{2, HiLevConnIDParse, 24}, loLev{3, LoLevConnIDParse, 20}, bridge{13, BridgeConnIDParse, 20};
    struct Case {
        const char *name;
        std::vector<Chan> chans;
        std::vector<std::pair<Kind, std::string>> amplReads; // in the order the amplifier lists are read
        std::vector<std::pair<Kind, std::string>> rezeros;   // in the order of the rezero requests
        uint32_t paused;
    } cases[] = {
        {"high and low level: no pause",
         {{"XDMS_LOLEV", "l", "LL1.c05"}, {"XDMS_HILEV", "h", "HL1.c01"}},
         {{hiLev, "HL1.c01"}, {loLev, "LL1.c05"}},
         {{hiLev, "HL1.c01"}, {loLev, "LL1.c05"}},
         0},
        {"bridge after low level: a second before and after",
         {{"XDMS_BRIDGE", "b", "Brg_3.c01"}, {"XDMS_LOLEV", "l", "LL1.c05"}},
         {{bridge, "Brg_3.c01"}, {loLev, "LL1.c05"}},
         {{loLev, "LL1.c05"}, {bridge, "Brg_3.c01"}},
         2000},
    };
    openNode();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        resetRecords();
        expectStatus(initialised());
        expectChannels(c.chans);
        FakeDevice::Script s = cp();
        // Amplifier blocks are read in the listed order, each answered with zero bytes of its
        // kind's size.
        for (const auto &[k, conn] : c.amplReads)
            s.expect("A" + u8(k.kind) + u8(1) + u8(1) + devEntry(k.parse, {conn}) + u8(0))
                .send(std::string(k.amplSize, '\0'));
        // Each rezero request ("0") carries one board entry and is acknowledged with 0.
        for (const auto &[k, conn] : c.rezeros)
            s.expect("0" + u8(k.kind) + u8(1) + devEntry(k.parse, {conn}) + u8(0)).send(u8(0));
        play(std::move(s));
        std::vector<std::string> names;
        for (const Chan &ch : c.chans)
            names.push_back(ch.id);
        // The char pointers point into names, so names must not grow or be reassigned while ids is
        // in use.
        std::vector<char *> ids;
        for (auto &n : names)
            ids.push_back(n.data());
        const uint32_t before = clock.waited();
        EXPECT_EQ(PQemMain->_TAPI_Rezero(static_cast<int32_t>(ids.size()), ids.data()), 1);
        // Only the waits made during this call count. A bridge rezero after a low-level one adds
        // 2000, and high and low level together add none.
        EXPECT_EQ(clock.waited() - before, c.paused);
        expectNoNotices();
        expectCursorOnce();
        expectAllPlayed();
    }
    // An empty list sends nothing to rezero.
    resetRecords();
    expectStatus(initialised());
    expectChannels({{"XDMS_LOLEV", "l", "LL1.c05"}});
    play(cp());
    // An empty list reads nothing from the device and still succeeds.
    EXPECT_EQ(PQemMain->_TAPI_Rezero(0, nullptr), 1);
    expectAllPlayed();
}

TEST_F(DevCmds, RezeroRefusesAnUnknownChannelBeforeAnyRezero) {
    openNode();
    expectStatus(initialised());
    expectChannels({{"XDMS_LOLEV", "l", "LL1.c05"}, {"FXCHAN", "sim", "n/a"}});
    char sim[] = "sim";
    char *ids[] = {sim};
    // The FXCHAN channel is refused by name before any amplifier read or rezero request; the
    // script stays empty.
    EXPECT_EQ(PQemMain->_TAPI_Rezero(1, ids), 0);
    EXPECT_TRUE(told("Channel \"sim\" doesn't exist or is not applicable for rezeroing"));
    expectAllPlayed();
    // Refusals from the status.
    struct Case {
        Dev status;
        const char *told;
    } cases[] = {
        {Dev{}, "must be initialized before running the rezero"},
        {running(true), "cannot be run while a test is running"},
        {remote(initialised(), 2, 0), "suspend the remote control mode"},
    };
    // Each status refusal returns 0 before the channel list is examined.
    for (const auto &c : cases) {
        resetRecords();
        expectStatus(c.status);
        EXPECT_EQ(PQemMain->_TAPI_Rezero(1, ids), 0);
        EXPECT_TRUE(told(c.told));
    }
    expectAllPlayed();
}

// A low-level channel record at 100 Hz on the fixture's Butterworth 8P table.
const char *const kLoLev = "SampleRate=100\nFS_Min_1=-0.005\nFS_Max_1=0.005\nCalDate=01/02/26\nCalSlope=1\n"
                           "CalIntercept=0\nFilter=Butterworth 8P\nBreakFreq=15\nExcitMode=2\n"
                           "ExcitProportional=TRUE\nBridge_Type=1\nBridge_Resist=350\n";

TEST_F(DevCmds, ReferenceShuntTable) {
    // The transducer library prepares the reference shunt channels of the low-level board
    // "LL1": the stages of their filter are on the device already; their set-up and
    // amplifier blocks (checked byte for byte by the library's own tests) go to the board.
    auto expectLowLevelPreparation = [this](const std::vector<std::string> &connectors) {
        std::string stages;
        for (const char *n : {"A", "B", "C", "D"})
            stages += cstr(n);
        // Stages A to D are already listed in \sfilter\, so the preparation only checks the
        // listing and copies nothing.
        play(ft().expect(u32(0) + "D" + cstr("\\sfilter\\")).send(stages + cstr("")));
        const std::string devs = u8(1) + devEntry(LoLevConnIDParse, connectors) + u8(0);
        // "T" and "A" carry the board entry for both connectors. take consumes the blocks sent to
        // the board: KIV_LOLEV_XDCR_SIZE bytes per channel for set-up and 20 bytes per channel for
        // the amplifier.
        play(cp()
                 .expect("T" + u8(3) + u8(2) + devs)
                 .take(connectors.size() * KIV_LOLEV_XDCR_SIZE)
                 .send(u8(0))
                 .expect("A" + u8(3) + u8(3) + devs)
                 .take(connectors.size() * 20)
                 .send(u8(0)));
    };
    // A 16-bit count followed by 120-byte entries, each with the ID at its start and zero padding,
    // then extra zero bytes.
    auto table = [](int16_t count, const std::vector<std::string> &ids, uint32_t extra = 0) {
        std::string t = u16(static_cast<uint16_t>(count));
        for (const auto &id : ids) {
            std::string e(120, '\0');
            e.replace(0, id.size(), id);
            t += e;
        }
        return t + std::string(extra, '\0');
    };
    struct Case {
        const char *name;
        uint32_t size;     // the size the status reports
        std::string table; // what the device's memory holds (empty: not read)
        int result;
    } cases[] = {
        {"matches", 242, table(2, {"r1", "r2"}), 1},
        {"other order", 242, table(2, {"r2", "r1"}), 0},
        {"one missing", 122, table(1, {"r1"}), 0},
        {"count above the table", 242, table(3, {"r1", "r2"}), 0},
        {"negative count", 242, table(-2, {"r1", "r2"}), 0},
        {"ID without its end", 242, u16(2) + std::string(120, 'x') + table(0, {"r2"}).substr(2), 0},
        {"size too small", 1, "", 0},
        {"size too large", 2 + 120u * 32767u + 1u, "", 0},
    };
    openNode();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        resetRecords();
        Dev d = initialised();
        // The values at 416 and 420 come back in the "M" read: the size first, then 5000.
        d.set32(416, 5000);
        d.set32(420, c.size);
        expectStatus(d);
        expectChannels({{"XDMS_LOLEV", "r1", "LL1.c05", std::string(kLoLev) + "RefShuntIdx=2\n"},
                        {"XDMS_LOLEV", "nors", "LL1.c06", kLoLev},
                        {"XDMS_LOLEV", "r2", "LL1.c07", std::string(kLoLev) + "RefShuntIdx=1\n"}});
        FakeDevice::Script rate = cp().expect("N" + u8(1)).send(nvBlock());
        play(std::move(rate));
        // Only r1 and r2 carry RefShuntIdx, so only c05 and c07 are prepared and nors is left out.
        expectLowLevelPreparation({"LL1.c05", "LL1.c07"});
        // The two size rows stop before the memory read. The table must be between 2 + 120 × 1 =
        // 122 and 2 + 120 × 32767 bytes, so a size of 1 and the maximum plus one are both
        // rejected. Examples: 242 = 2 + 2 × 120 and 122 = 2 + 120.
        if (!c.table.empty())
            play(cp()
                     .expect("M" + u8(1) + u32(c.size) + u32(5000))
                     .send(c.table + std::string(c.size > c.table.size() ? c.size - c.table.size() : 0, '\0')));
        if (c.result)
            play(cp());
        EXPECT_EQ(PQemMain->DoRefShunt(), c.result);

        // Every rejected table gives the same internal-error notice, and only rejected tables give
        // it.
        EXPECT_EQ(told("Qem internal error : DoRefShunt xdcr channels!"), c.result == 0);
        // The command's wait message once; the filter copy of the preparation shows its own.
        int own = 0;
        for (const auto &h : in.host().hookCalls())
            own += h.hook == "InitKIVWaitMsg" && h.text.find("TEXT_REFSHUNTSETUP") != std::string::npos ? 1 : 0;
        EXPECT_EQ(own, 1);
        // Every wait message that was opened must also be closed, on success and on failure.
        EXPECT_EQ(count("InitKIVWaitMsg"), count("ExitKIVWaitMsg"));
        expectAllPlayed();
    }
}

TEST_F(DevCmds, ReferenceShuntRefusals) {
    struct Case {
        const char *name;
        Dev status;
        const char *told;
    } cases[] = {
        {"not initialised", Dev{}, "must be initialized to perform the reference shunt"},
        {"running", running(false), "cannot be performed while a test is running"},
        {"remote control", remote(initialised(), 1, 0), "suspend the remote control mode"},
        {"card not reachable", withPcm(initialised(), 484, 1), "PC Card inaccessible"},
    };
    openNode();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        resetRecords();
        expectStatus(c.status);
        EXPECT_EQ(PQemMain->DoRefShunt(), 0);
        EXPECT_TRUE(told(c.told));
        // Each refusal still closes the wait message exactly once.
        EXPECT_EQ(count("ExitKIVWaitMsg"), 1);
    }
    // No channel with a reference shunt.
    resetRecords();
    // Two withPcm calls, at 484 and 520, let the command reach the channel check. With no
    // RefShuntIdx channel it stops there.
    expectStatus(withPcm(withPcm(initialised(), 484, 1), 520, 1));
    expectChannels({{"XDMS_LOLEV", "l", "LL1.c05"}});
    EXPECT_EQ(PQemMain->DoRefShunt(), 0);
    EXPECT_TRUE(told("There are no applicable transducer channels"));
    expectAllPlayed();
}

} // namespace
