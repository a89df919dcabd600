// Run, stop, end and remote control of an initialised test against the fake device: the
// requests each command sends, what completes its waits, the refusals, and the wait
// cursor begun and ended once on every path.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "fakedevice.h"
#include "kivmstack.h"
#include "qemfixture.h"
#include "recordingmain.h"
#include "testctl_fixture.h"

using vesk::testing::FakeDevice;

namespace {

using namespace testctl;

// Adds nothing to CtlFixture; each test queues, through its helpers, the exchanges the fake device
// must see (node list, opening, status reads and played scripts), and each script passed to play()
// is one session of requests and replies.
class TestCtl : public CtlFixture {};

// ---- stop ----

TEST_F(TestCtl, StopCompletesOnThePCCardWords) {
    // The second case's name shows that, for a run, 536 set with 532 clear does not end the wait:
    // its first two polls do not end it and the third, {1, 1}, does. In preview the second poll,
    // with 536 set, ends it. The third case's name says the same of 532 alone, and its second
    // poll, {1, 1}, ends its wait.
    struct Case {
        const char *name;
        bool preview;
        // Words of the polls of the first wait: {root updated (536), wrapped up (532)}.
        std::vector<std::pair<uint32_t, uint32_t>> polls;
        int result;
    } cases[] = {
        {"preview: 536 is enough", true, {{0, 0}, {1, 0}}, 1},
        {"run: 536 alone is not", false, {{1, 0}, {1, 0}, {1, 1}}, 1},
        {"run: 532 alone is not", false, {{0, 1}, {1, 1}}, 1},
    };
    // Records are reset for each case, so the notice, key and cursor checks below see only that
    // case's stop.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        resetRecords();
        expectNodeList(running(c.preview), {3});
        expectOpen();
        Dev before = running(c.preview);
        // Word 484 is set both before the stop and in every poll. With it, the cases trace the
        // first wait to an end decided by the polled words 536 and 532.
        before.pcm(484, 1);
        expectStatus(before);
        FakeDevice::Script s = cp();
        // The stop request gets its one-byte acknowledgement before any poll; each "?" poll is
        // then answered with a whole status block built from the case's pair.
        s.expect("R" + u8(2) + request(1, 0, 0)).send(u8(0));
        for (const auto &[root, wrap] : c.polls) {
            Dev d = initialised();
            d.pcm(484, 1);
            d.pcm(536, root);
            d.pcm(532, wrap);
            s.expect("?").send(d.block());
        }
        // A second wait follows on the run state: the first read still holds a 1 in the fifth
        // place and the second clears it. A scripted read left unplayed or one short would show up
        // in the expectations below.
        s.expect("r" + u8(1)).send(state({0, 1, 0, 0, 1, 0, 0}));
        s.expect("r" + u8(1)).send(state({0, 1, 0, 0, 0, 0, 0}));
        play(std::move(s));
        // Every case gets 1, whatever the mode: only the number of polls the wait needs differs.
        EXPECT_EQ(doc.DoStop(), c.result);
        EXPECT_EQ(lastKey(), "TEXT_STOPSUCCESS");
        // Begun and ended exactly once, even though the stop waits twice.
        expectCursorOnce();
        expectNoNotices();
    }
}

// The first session is the master's. Its wait is cut at the poll, so that stop fails. The second
// session, the slave's stop, still runs to its end. The third argument of expectNodeList is passed
// as the test sets it.
TEST_F(TestCtl, StopTriesEveryNodeAndFailsWhenTheMasterFailed) {
    // Master (type 3) listed after its slave: the master is stopped first, then the slave.
    expectNodeList(running(false), {2, 3}, 2);
    expectOpen();
    expectStatus(running(false));
    // cut() ends the session after the "?" arrives, so the master's poll gets no status block.
    play(cp().expect("R" + u8(2) + request(1, 0, 0)).send(u8(0)).expect("?").cut());
    expectOpen();
    expectStatus(running(false));
    play(cp()
                   .expect("R" + u8(2) + request(1, 0, 0))
                   .send(u8(0))
                   .expect("?")
                   .send(initialised().block())
                   .expect("r" + u8(1))
                   .send(state({0, 1, 0, 0, 0, 0, 0})));
    // 0 because the master failed, though the slave's stop went through.
    EXPECT_EQ(doc.DoStop(), 0);
    // The slave was still stopped.
    EXPECT_EQ(lastKey(), "TEXT_STOPSUCCESS");
    expectAllPlayed();
}

// With only a slave listed, a warning comes first as the host's question. NO returns 0 before
// anything is sent. YES runs the same stop exchange as for a master and returns 1.
TEST_F(TestCtl, StopOfSlavesOnlyAsksFirst) {
    for (int answer : {QEM_ANSWER_NO, QEM_ANSWER_YES}) {
        SCOPED_TRACE(answer);
        resetRecords();
        expectNodeList(running(false), {2});
        // The host's reply to that question is scripted before the call; the fixture gives it back
        // when DoStop asks.
        in.host().scriptAnswers({answer});
        // Only the YES path opens the node, so for NO any stop request would meet a device with no
        // script and fail the test.
        if (answer == QEM_ANSWER_YES) {
            expectOpen();
            expectStatus(running(false));
            play(cp()
                           .expect("R" + u8(2) + request(1, 0, 0))
                           .send(u8(0))
                           .expect("?")
                           .send(initialised().block())
                           .expect("r" + u8(1))
                           .send(state({0, 1, 0, 0, 0, 0, 0})));
        }
        EXPECT_EQ(doc.DoStop(), answer == QEM_ANSWER_YES ? 1 : 0);
        // The slave warning is the first notice on both paths, and its type is the same for NO and
        // YES.
        ASSERT_GE(in.host().notices().size(), 1u);
        EXPECT_NE(in.host().notices()[0].text.find("Slave test run or preview should not be stopped"),
                  std::string::npos);
        EXPECT_EQ(in.host().notices()[0].type, 0x102u);
    }
}

// Each case is refused after one status read: DoStop returns 0 with one notice, no control request
// is sent, the key stays TEXT_NONE and the cursor is still begun and ended once.
TEST_F(TestCtl, StopRefusals) {
    struct Case {
        const char *name;
        Dev status;
        const char *told;
    } cases[] = {
        {"nothing running", initialised(), "There is no test run or preview in progress."},
        {"reset lock", withRun(running(false), 0, 1), "initializing from a reset"},
        {"remote control active", remote(running(false), 1, 0), "suspend the remote control mode"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        resetRecords();
        // The node list reports an initialised node; only the status read just after it decides
        // the refusal.
        expectNodeList(initialised(), {3});
        expectOpen();
        expectStatus(c.status);
        EXPECT_EQ(doc.DoStop(), 0);
        ASSERT_EQ(in.host().notices().size(), 1u);
        EXPECT_NE(in.host().notices()[0].text.find(c.told), std::string::npos) << in.host().notices()[0].text;
        EXPECT_EQ(lastKey(), "TEXT_NONE");
        expectCursorOnce();
    }
}

// ---- end and remote control ----

TEST_F(TestCtl, EndUnderRemoteControlSuspendsFirstAndResumesAfterARefusal) {
    // Under remote control, DoEnd first suspends it: "p" 1 is acknowledged, then the parameters
    // are read back until they show the suspension. The second read is the one that ends this
    // wait. Only then is the status read again to decide whether the end may go on.
    for (bool refusedAfter : {false, true}) {
        SCOPED_TRACE(refusedAfter ? "refused after the suspension" : "ended");
        resetRecords();
        // The same remote arguments as the "suspend" case of RemoteControlSuspendAndResume below,
        // so remote control is active here, not suspended.
        const Dev active = remote(initialised(), 1, 0);
        expectNodeListOpen(active, {3});
        expectStatus(active);
        Dev suspended = remote(initialised(), 1, 1);
        play(cp()
                       .expect("p" + u8(1))
                       .send(u8(0))
                       .expect("P" + u8(1))
                       .send(active.parms)
                       .expect("P" + u8(1))
                       .send(suspended.parms));
        if (refusedAfter) {
            // A run shown after the suspension refuses the end. The suspension is undone with "p"
            // 0 before DoEnd returns 0, so remote control is left as it was found.
            expectStatus(withRun(remote(running(false), 1, 1), 3, 1));
            play(cp().expect("p" + u8(0)).send(u8(0)));
        } else {
            // Nothing refuses: the end request (request 0, 0, 0) is sent and its wait ends on a
            // state of all zeros.
            expectStatus(suspended);
            play(cp()
                           .expect("R" + u8(2) + request(0, 0, 0))
                           .send(u8(0))
                           .expect("r" + u8(1))
                           .send(state({0, 0, 0, 0, 0, 0, 0})));
        }
        EXPECT_EQ(doc.DoEnd(), refusedAfter ? 0 : 1);
        EXPECT_EQ(lastKey(), refusedAfter ? "TEXT_NONE" : "TEXT_ENDSUCCESS");
        expectAllPlayed();
        if (refusedAfter) {
            ASSERT_EQ(in.host().notices().size(), 1u);
            EXPECT_NE(in.host().notices()[0].text.find("cannot be ended when a test run"), std::string::npos);
        } else {
            expectNoNotices();
        }
    }
}

// With three nodes, the device named in the preferences, node 2, is ended first with its session
// already open, then nodes 1 and 3. Node 3's request is cut, so DoEnd returns 0, though nodes 2
// and 1 were still ended.
TEST_F(TestCtl, EndOfThreeNodesEndsThePreferenceDeviceFirstAndFailsWhenAnyFailed) {
    // The device of the preferences is node 2 of 3.
    expectNodeListOpen(initialised(), {2, 3, 2}, 2);
    for (int node : {2, 1, 3}) {
        // Node 2 was opened by expectNodeListOpen, so only the other nodes need an open queued.
        if (node != 2)
            expectOpen();
        expectStatus(initialised());
        if (node == 3) {
            play(cp().expect("R" + u8(2) + request(0, 0, 0)).cut());
            continue;
        }
        play(cp()
                       .expect("R" + u8(2) + request(0, 0, 0))
                       .send(u8(0))
                       .expect("r" + u8(1))
                       .send(state({0, 0, 0, 0, 0, 0, 0})));
    }
    EXPECT_EQ(doc.DoEnd(), 0);
    expectAllPlayed();
}

// Every scripted read of the state still shows the end pending. With no expectAllPlayed after the
// call, reads the wait leaves unused do not fail the test. The timeout must produce exactly one
// notice.
TEST_F(TestCtl, EndWaitTimesOutAfterTenSeconds) {
    expectNodeListOpen(initialised(), {3});
    expectStatus(initialised());
    FakeDevice::Script s = cp();
    s.expect("R" + u8(2) + request(0, 0, 0)).send(u8(0));
    for (int i = 0; i < 21; ++i)
        s.expect("r" + u8(1)).send(state({0, 1, 0, 0, 0, 0, 0}));
    play(std::move(s));
    EXPECT_EQ(doc.DoEnd(), 0);
    int timeouts = 0;
    for (const auto &n : in.host().notices())
        timeouts += n.text.find("timed out on a KIV control task") != std::string::npos ? 1 : 0;
    EXPECT_EQ(timeouts, 1);
    // The end's wait shows no wait-progress dialog, even when it runs until it times out.
    EXPECT_EQ(count("CreateWaitProgress"), 0);
}

// Each case gives one notice. Not under remote control, the answer is never used and nothing is
// sent. A declined suspension sends nothing. A suspension sends "p" 1 and reads the parameters
// back. A resumption sends only "p" 0 and reads nothing back.
TEST_F(TestCtl, RemoteControlSuspendAndResume) {
    struct Case {
        const char *name;
        Dev status;
        int answer;
        bool sends;
        int result;
        const char *told;
    } cases[] = {
        {"not under remote control", initialised(), QEM_ANSWER_YES, false, 0, "applicable only for a test"},
        {"suspend, declined", remote(initialised(), 2, 0), QEM_ANSWER_NO, false, 0, "do you want to suspend it?"},
        {"suspend", remote(initialised(), 2, 0), QEM_ANSWER_YES, true, 1, "do you want to suspend it?"},
        {"resume", remote(initialised(), 1, 1), QEM_ANSWER_YES, true, 1, "do you want to re-enable it?"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        resetRecords();
        expectNodeListOpen(c.status, {3});
        expectStatus(c.status);
        in.host().scriptAnswers({c.answer});
        // A zero 16-bit word at byte 6 of the status picks the suspension path; the resume case,
        // with remote(..., 1, 1), takes the other branch.
        const bool suspend = getLE16(c.status, 6) == 0;
        if (c.sends && suspend)
            play(cp()
                           .expect("p" + u8(1))
                           .send(u8(0))
                           .expect("P" + u8(1))
                           .send(remote(initialised(), 2, 1).parms));
        else if (c.sends)
            play(cp().expect("p" + u8(0)).send(u8(0)));
        EXPECT_EQ(doc.DoRemoteCtrl(), c.result);
        ASSERT_EQ(in.host().notices().size(), 1u);
        EXPECT_NE(in.host().notices()[0].text.find(c.told), std::string::npos) << in.host().notices()[0].text;
        expectAllPlayed();
    }
}

// ---- run and preview ----

TEST_F(TestCtl, RunRequestAndRunParameters) {
    // The block goes back as read but for run time, preview flag, run number and
    // description; bytes 392-419 are the device's own.
    Dev before = initialised();
    before.set16(40, 6);
    // 77 at byte 424 shows that DoRun clears these four bytes rather than passing them on.
    before.set32(424, 77);
    // Each byte of 392-419 holds its own index, so any change made by DoRun would break the match
    // with the sent block.
    for (size_t i = 392; i < 420; ++i)
        before.parms[i] = static_cast<char>(i);
    // The whole 64-byte field from 328 is rewritten: "pull test 3" is 11 bytes, plus 53 zeros, so
    // none of the old 10 characters survive.
    before.parms.replace(328, 10, "old words!");
    expectNodeList(before, {3});
    expectOpen();
    expectStatus(before);
    expectOpen();
    expectStatus(before);
    std::string sent = before.parms;
    sent.replace(40, 2, std::string("\x07\x00", 2));
    sent.replace(328, 64, std::string("pull test 3") + std::string(53, '\0'));
    sent.replace(424, 4, u32(0));
    sent.replace(440, 4, u32(0));
    // The parameters go out before the run request (1, 0, 1). The wait then alternates state reads
    // with reading the request back: the first state has a 0 in the fourth place, the second a 1,
    // and that second round ends it.
    play(cp()
                   .expect("P" + u8(2) + sent)
                   .send(u8(0))
                   .expect("R" + u8(2) + request(1, 0, 1))
                   .send(u8(0))
                   .expect("r" + u8(1))
                   .send(state({0, 1, 0, 0, 0, 0, 0}))
                   .expect("R" + u8(1))
                   .send(request(1, 0, 1))
                   .expect("r" + u8(1))
                   .send(state({0, 1, 0, 1, 0, 0, 0}))
                   .expect("R" + u8(1))
                   .send(request(1, 0, 1)));
    EXPECT_EQ(doc.DoRun(0, "pull test 3"), 1);
    EXPECT_EQ(lastKey(), "TEXT_RUNSUCCESS");
    expectNoNotices();
    expectAllPlayed();
}

// After the run request, the device hands the request back as (1, 0, 0) with its last value
// cleared. DoRun then polls the status once, reports the run aborted and returns 0, keeping the
// key at TEXT_NONE and the cursor balanced.
TEST_F(TestCtl, RunDroppedByTheDevice) {
    expectNodeList(initialised(), {3});
    expectOpen();
    expectStatus(initialised());
    expectOpen();
    expectStatus(initialised());
    Dev sent = initialised();
    // Run number 0 goes out as 1.
    sent.set16(40, 1);
    play(cp()
                   .expect("P" + u8(2) + sent.parms)
                   .send(u8(0))
                   .expect("R" + u8(2) + request(1, 0, 1))
                   .send(u8(0))
                   .expect("r" + u8(1))
                   .send(state({0, 1, 0, 0, 0, 0, 0}))
                   .expect("R" + u8(1))
                   .send(request(1, 0, 0))
                   .expect("?")
                   .send(initialised().block()));
    EXPECT_EQ(doc.DoRun(0, ""), 0);
    ASSERT_GE(in.host().notices().size(), 1u);
    EXPECT_NE(in.host().notices()[0].text.find("has been aborted by the KIV"), std::string::npos);
    EXPECT_EQ(lastKey(), "TEXT_NONE");
    expectCursorOnce();
}

// A preview in progress passes the checks, but DoRun first stops it through the whole stop path:
// the node list is read again, and then the stop request and its two waits. Only after that does
// it read the status once more and send the run.
TEST_F(TestCtl, RunOfAPreviewStopsThePreviewFirst) {
    const Dev previewing = running(true);
    expectNodeList(previewing, {3});
    expectOpen();
    expectStatus(previewing); // check pass
    // The stop of the preview.
    expectNodeList(previewing, {3});
    expectOpen();
    expectStatus(previewing);
    play(cp()
                   .expect("R" + u8(2) + request(1, 0, 0))
                   .send(u8(0))
                   .expect("?")
                   .send(initialised().block())
                   .expect("r" + u8(1))
                   .send(state({0, 1, 0, 0, 0, 0, 0})));
    // Then the run, one number up.
    expectOpen();
    expectStatus(initialised());
    Dev sent = initialised();
    sent.set16(40, 1);
    play(cp()
                   .expect("P" + u8(2) + sent.parms)
                   .send(u8(0))
                   .expect("R" + u8(2) + request(1, 0, 1))
                   .send(u8(0))
                   .expect("r" + u8(1))
                   .send(state({0, 1, 0, 1, 0, 0, 0}))
                   .expect("R" + u8(1))
                   .send(request(1, 0, 1)));
    // A null description goes out as the all-zero field of the initialised parameters, since
    // sent.parms changes only the run number.
    EXPECT_EQ(doc.DoRun(0, nullptr), 1);
    EXPECT_EQ(lastKey(), "TEXT_RUNSUCCESS");
    expectAllPlayed();
}

// The first loop holds the status reads of the checks, in list order 3, 2, 1. The second holds the
// runs, in order 2, 3, 1. Each parameter block keeps its own node type at byte 0 and carries the
// description "x" at byte 328.
TEST_F(TestCtl, SlavesAreAskedToRunFirst) {
    // Nodes: master (3), slave (2), stand alone (1): requests go to the slave, then the
    // master, then the stand alone node. Each node's status says its own node type.
    expectNodeList(initialised(), {3, 2, 1});
    for (int type : {3, 2, 1}) {
        expectOpen();
        Dev d = initialised();
        d.set32(0, static_cast<uint32_t>(type));
        expectStatus(d);
    }
    for (int type : {2, 3, 1}) {
        expectOpen();
        Dev d = initialised();
        d.set32(0, static_cast<uint32_t>(type));
        expectStatus(d);
        d.set16(40, 1);
        d.parms[328] = 'x';
        play(cp()
                       .expect("P" + u8(2) + d.parms)
                       .send(u8(0))
                       .expect("R" + u8(2) + request(1, 0, 1))
                       .send(u8(0))
                       .expect("r" + u8(1))
                       .send(state({0, 1, 0, 1, 0, 0, 0}))
                       .expect("R" + u8(1))
                       .send(request(1, 0, 1)));
    }
    EXPECT_EQ(doc.DoRun(0, "x"), 1);
    // An empty failure record means each request matched its script, so the order of the nodes
    // held.
    EXPECT_EQ(device.failures(), "");
}

TEST_F(TestCtl, RunChecksAcrossNodes) {
    // Different preview states warn and go on; different run numbers refuse.
    Dev a = initialised(), b = initialised();
    // Node b reports run number 3 against node a's 0. That refuses the run after both status
    // reads, with one notice and no request sent.
    b.set16(40, 3);
    expectNodeList(a, {3, 2});
    expectOpen();
    expectStatus(a);
    expectOpen();
    expectStatus(b);
    EXPECT_EQ(doc.DoRun(1, nullptr), 0);
    ASSERT_EQ(in.host().notices().size(), 1u);
    EXPECT_NE(in.host().notices()[0].text.find("same run number"), std::string::npos);
    // The type differs from the 0x301 of the single-node refusals in DescriptionRoomAndRefusals.
    EXPECT_EQ(in.host().notices()[0].type, 0x101u);
}

TEST_F(TestCtl, DescriptionRoomAndRefusals) {
    struct Case {
        const char *name;
        int32_t used;
        uint16_t run;
        int32_t room;
    } cases[] = {
        {"small use: 63", 100, 0, 63},
        {"just 62", 2044 - 62 - 1, 0, 62},
        {"exactly one", 2044 - 1 - 3, 99, 1}, // run 100 has three digits
        {"nothing left", 2044 - 3, 99, 0},
        {"overused", 5000, 0, 0},
        {"negative use", -100, 0, 63},
    };
    // The node is opened once; each case then queues only the status read DoPrepRun_1 makes.
    openNode();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Dev d = initialised();
        d.set32(400, static_cast<uint32_t>(c.used));
        d.set16(40, c.run);
        expectStatus(d);
        uint16_t run = 0;
        int32_t room = -1, previewing = -1;
        EXPECT_EQ(doc.DoPrepRun_1(0, 1, &run, &room, 0, &previewing), 1);
        EXPECT_EQ(room, c.room);
        // The run number given back is the one the status holds, not the next one.
        EXPECT_EQ(run, c.run);
        EXPECT_EQ(previewing, 0);
    }
    // The refusals in their order.
    struct Refusal {
        const char *name;
        Dev status;
        int preview;
        const char *told;
    } refusals[] = {
        {"reset lock", withRun(initialised(), 0, 1), 0, "initializing from a reset"},
        {"not initialised", Dev{}, 0, "must be initialized before a run"},
        {"run running", running(false), 0, "already in progress or hasn't completed"},
        {"post-run tasks", withRun(initialised(), 4, 1), 0, "already in progress or hasn't completed"},
        {"preview while previewing", running(true), 1, "run or preview is already in progress"},
        {"remote control", remote(initialised(), 1, 0), 0, "suspend the remote control mode"},
        {"PC card not checked", withPcm(initialised(), 484, 1), 0, "required PC Card is not inserted"},
    };
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.name);
        in.host().clearRecords();
        expectStatus(r.status);
        uint16_t run = 0;
        int32_t room = 0, previewing = 0;
        EXPECT_EQ(doc.DoPrepRun_1(0, 1, &run, &room, r.preview, &previewing), 0);
        ASSERT_EQ(in.host().notices().size(), 1u);
        EXPECT_NE(in.host().notices()[0].text.find(r.told), std::string::npos) << in.host().notices()[0].text;
        EXPECT_EQ(in.host().notices()[0].type, 0x301u);
    }
    // A checked PC card passes.
    in.host().clearRecords();
    // Word 484 set alone is refused above; with mounted set as well, the same status passes.
    Dev checked = withPcm(initialised(), 484, 1);
    checked.mounted = 1;
    expectStatus(checked);
    uint16_t run = 0;
    int32_t room = 0, previewing = 0;
    EXPECT_EQ(doc.DoPrepRun_1(0, 1, &run, &room, 0, &previewing), 1);
}

TEST_F(TestCtl, LongDescriptionRefusedBeforeAnyNodeIsAsked) {
    // 64 characters are refused before any session is opened, so the limit is 63.
    EXPECT_EQ(doc.DoRun(0, std::string(64, 'd').c_str()), 0);
    ASSERT_EQ(in.host().notices().size(), 1u);
    EXPECT_NE(in.host().notices()[0].text.find("holds 64 characters"), std::string::npos);
    EXPECT_TRUE(device.sessions().empty());
    // Longer than a node's room: refused after the checks, before any request.
    Dev d = initialised();
    // Used 2033 with run 0 leaves 2044 - 2033 - 1 = 10, one short of the 11 characters of "eleven
    // char".
    d.set32(400, 2044 - 10 - 1);
    expectNodeList(d, {3});
    expectOpen();
    expectStatus(d);
    in.host().clearRecords();
    EXPECT_EQ(doc.DoRun(0, "eleven char"), 0);
    ASSERT_EQ(in.host().notices().size(), 1u);
    EXPECT_NE(in.host().notices()[0].text.find("room for 10"), std::string::npos);
    expectAllPlayed();
}

// ---- shunts ----

TEST_F(TestCtl, ShuntsNeedApplicableChannelsAndARun) {
    // No bridge or smart high-level channel: told, nothing installed.
    expectNodeList(running(false), {3});
    expectOpen();
    // Neither channel is a bridge or a smart high-level one, so DoShunts stops after the channel
    // list, with no status read.
    expectChannels({{"XDMS_LOLEV", "l", "LL1.c05"}, {"FXCHAN", "sim", "n/a"}});
    EXPECT_EQ(doc.DoShunts(), 0);
    ASSERT_EQ(in.host().notices().size(), 1u);
    EXPECT_NE(in.host().notices()[0].text.find("There are no applicable transducer channels"), std::string::npos);
    expectAllPlayed();
    // The checks of one node before an installation.
    struct Case {
        const char *name;
        Dev status;
        const char *told;
    } cases[] = {
        {"nothing running", initialised(), "There is no test run or preview in progress."},
        {"reset lock", withRun(running(false), 0, 1), "initializing from a reset"},
        {"remote control", remote(running(true), 2, 0), "suspend the remote control mode"},
    };
    // Each check case reads one status from the node opened here and returns 0 with one notice.
    openNode();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        resetRecords();
        expectStatus(c.status);
        TSpeKIVTestStatus status{};
        EXPECT_EQ(doc.DoPrepShunts_1(&status), 0);
        ASSERT_EQ(in.host().notices().size(), 1u);
        EXPECT_NE(in.host().notices()[0].text.find(c.told), std::string::npos);
    }
    resetRecords();
    // The third remote argument set, as in the resume case above, does not block shunts under a
    // run.
    expectStatus(remote(running(false), 2, 1));
    TSpeKIVTestStatus status{};
    EXPECT_EQ(doc.DoPrepShunts_1(&status), 1);
    expectNoNotices();
    expectAllPlayed();
}

// ---- triggers and status ----

TEST_F(TestCtl, InteractiveTriggers) {
    openNode();
    Dev d = initialised();
    // The results fit one signed byte per trigger, read from byte 24 for the definitions and from
    // byte 32 for the states.
    d.parms[24] = 1;
    d.parms[26] = static_cast<char>(0xff);
    d.parms[32] = 1;
    expectStatus(d);
    int32_t defined[8] = {}, states[8] = {};
    EXPECT_EQ(doc.DoGetUserTrig(defined, states), 1);
    EXPECT_EQ(defined[0], 1);
    EXPECT_EQ(defined[2], -1); // the byte is signed
    EXPECT_EQ(states[0], 1);
    // Set: the low bytes of the states.
    expectStatus(d);
    // Only the low byte of each state is sent, so 0x101 goes out as 1.
    int32_t want[8] = {1, 0, 0x101, 0, 0, 0, 0, 0};
    play(cp().expect("t" + std::string("\x01\x00\x01\x00\x00\x00\x00\x00", 8)).send(u8(0)));
    EXPECT_EQ(doc.DoSetUserTrig(want), 1);
    EXPECT_EQ(lastKey(), "TEXT_USERTRIGSUCCESS");
    // No trigger defined: refused before anything is sent; no states: nothing at all.
    expectStatus(initialised());
    EXPECT_EQ(doc.DoSetUserTrig(want), 0);
    EXPECT_EQ(doc.DoSetUserTrig(nullptr), 0);
    expectAllPlayed();
}

TEST_F(TestCtl, StatusOfTheTest) {
    struct Case {
        const char *name;
        // A case with a nonzero seventh run byte stops after the status, with no listing. An empty
        // data file returns 0 before the setup listing and the request read. No data file skips
        // only the size query. The abnormal-run count in the notice matches the 2 put in word 548.
        Dev status;
        const char *dataFile;
        uint32_t size;
        int result;
        const char *told; // a message expected, or ""
    } cases[] = {
        {"data file", withPcm(initialised(), 484, 1), "test.wud", 1234, 1, ""},
        {"no data file", initialised(), "", 0, 1, ""},
        {"empty data file", initialised(), "test.wud", 0, 0, ""},
        {"abnormal runs", withPcm(withPcm(withPcm(initialised(), 484, 1), 548, 2), 544, 7), "test.wud", 10, 1,
         "2 of the test runs in this test ended abnormally"},
        {"power fail", withRun(initialised(), 6, 1), "", 0, 0, "power shutdown"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        resetRecords();
        expectNodeListOpen(c.status, {3}, 1, "test.wud");
        expectStatus(c.status);
        // The "power fail" case sets this byte through withRun(..., 6, 1).
        const bool stops = c.status.run[6] != 0;
        if (!stops) {
            expectListing("\\data\\", c.dataFile);
            if (c.dataFile[0] != '\0')
                expectFileSize(std::string("\\data\\") + c.dataFile, c.size);
            if (c.result) {
                expectListing("\\setup\\", "test.qem");
                play(cp().expect("R" + u8(1)).send(request(1, 0, 1)));
            }
        }
        TSpeKIVTestStatus status{};
        TGenKIVRunState runRequest{};
        // Output buffers start as "x", so an empty name in the "no data file" case shows that
        // DoGetStatus wrote them.
        char data[256] = "x", setup[256] = "x";
        long size = -1;
        EXPECT_EQ(doc.DoGetStatus(&status, &runRequest, data, setup, &size), c.result);
        if (c.result) {
            EXPECT_STREQ(data, c.dataFile);
            EXPECT_STREQ(setup, "test.qem");
            EXPECT_EQ(size, static_cast<long>(c.size));
            EXPECT_EQ(runRequest.RunStarted, 1u);
        }
        if (c.told[0] == '\0') {
            expectNoNotices();
        } else {
            ASSERT_EQ(in.host().notices().size(), 1u);
            EXPECT_NE(in.host().notices()[0].text.find(c.told), std::string::npos) << in.host().notices()[0].text;
        }
        expectAllPlayed();
    }
}

} // namespace

namespace {

using namespace testctl;

// A master and a slave on two fake devices: each node's requests reach its own device.
class TwoDevices : public CtlFixture {
protected:
    // Network locking is bypassed, the test port points at the master's device and the preference
    // address names it, so the node list is fetched from the master.
    void SetUp() override {
        CtlFixture::SetUp();
        in.host().lockNetwork(nullptr);
        IopSetTestPort(master.port());
        snprintf(SharedGlobal.CommPrefs->NetworkAddr, sizeof SharedGlobal.CommPrefs->NetworkAddr, "127.0.0.2");
    }
    // Each device must have met every scripted request; base teardown runs last so both checks see
    // all sessions.
    void TearDown() override {
        EXPECT_EQ(master.failures(), "");
        EXPECT_EQ(slave.failures(), "");
        CtlFixture::TearDown();
    }
    static std::string twoNodes() {
        return "[Main]\nNumNetNodes=2\n\n[NetNode_1]\nNodeName=127.0.0.2\nNodeType=3\nConnectTimeout=10\n"
               "SockBufsize=61440\n\n[NetNode_2]\nNodeName=127.0.0.3\nNodeType=2\nConnectTimeout=10\n"
               "SockBufsize=61440\n\n";
    }
    // One node list session from the given device. The parameters give the setup text's offset
    // 1000 and its size, and the "M" read with those values returns the two-node text. The node
    // list read, status, data listing and parameter read come before it, in that order.
    void nodeList(FakeDevice &d, const Dev &status) {
        std::string parms(KIV_RUNPARMS_SIZE, '\0');
        const std::string text = twoNodes();
        parms.replace(KIV_RUNPARMS_SETUPOFFSET, 4, u32(1000));
        parms.replace(KIV_RUNPARMS_SETUPSIZE, 4, u32(static_cast<uint32_t>(text.size())));
        parms.replace(KIV_RUNPARMS_SETUPHEADSIZE, 4, u32(static_cast<uint32_t>(text.size())));
        d.add(cp().expect("N" + u8(1)).send(nvBlock()));
        d.add(cp().expect("?").send(status.block()));
        d.add(ft().expect(u32(0) + "D" + cstr("\\data\\")).send(cstr("test_1_2.wud") + cstr("")));
        d.add(cp()
                  .expect("P" + u8(1))
                  .send(parms)
                  .expect("M" + u8(1) + u32(static_cast<uint32_t>(text.size())) + u32(1000))
                  .send(text));
    }
    // The stop of one node, read with a running status. A failing stop is cut after its poll, as
    // in StopTriesEveryNodeAndFailsWhenTheMasterFailed.
    void stopScripts(FakeDevice &d, bool fails) {
        d.add(cp().expect("N" + u8(1)).send(nvBlock()));
        d.add(cp().expect("?").send(running(false).block()));
        if (fails) {
            d.add(cp().expect("R" + u8(2) + request(1, 0, 0)).send(u8(0)).expect("?").cut());
            return;
        }
        d.add(cp()
                  .expect("R" + u8(2) + request(1, 0, 0))
                  .send(u8(0))
                  .expect("?")
                  .send(initialised().block())
                  .expect("r" + u8(1))
                  .send(state({0, 1, 0, 0, 0, 0, 0})));
    }
    FakeDevice master{"127.0.0.2", 0};
    // Built after master, as declared, because it takes master.port(); reordering the fields would
    // read a port not yet set.
    FakeDevice slave{"127.0.0.3", master.port()};
    // The clock is stepped over both devices, so the waits of each node advance with either
    // session.
    SteppedClock both{std::vector<const FakeDevice *>{&master, &slave}};
};

TEST_F(TwoDevices, StopReachesEachNodeAndFailsWithItsMaster) {
    for (bool masterFails : {false, true}) {
        SCOPED_TRACE(masterFails ? "the master fails" : "both stop");
        // Session counts are taken before each pass, so the second pass counts only its own
        // sessions.
        const size_t m0 = master.sessions().size(), s0 = slave.sessions().size();
        nodeList(master, initialised());
        stopScripts(master, masterFails);
        stopScripts(slave, false);
        // A master whose stop fails makes DoStop return 0, though the slave still stops.
        EXPECT_EQ(doc.DoStop(), masterFails ? 0 : 1);
        // The calls wait until the devices have recorded the new sessions before their contents
        // are checked.
        EXPECT_TRUE(master.wait_sessions(m0 + 6));
        EXPECT_TRUE(slave.wait_sessions(s0 + 3));
        // The slave's stop went to the slave's own device.
        const auto sessions = slave.sessions();
        ASSERT_GE(sessions.size(), s0 + 3);
        EXPECT_NE(sessions.back().received.find("R" + u8(2) + request(1, 0, 0)), std::string::npos);
    }
}

} // namespace
