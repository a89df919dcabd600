// The real-time plot commands on the 'R' sub-link.
#include "link_fixture.h"

namespace linktest {
namespace rtplot_test {

// Each test scripts the fake device's side of one plot session. plot() attaches, queues the script
// and only then opens the sub-link, so the open is the script's first exchange. The assertion on
// the open's result ends the test before any command if the open fails.
class RTPlot : public LinkTest {
protected:
    void plot(FakeDevice::Script script) {
        attach();
        device.add(script);
        ASSERT_EQ(RTPlotLinkOpen(shared.get(), 1), 1);
    }
    // Every script starts with the open naming RealTimePlot, which is why each recorded session
    // begins with cstr("RealTimePlot").
    static FakeDevice::Script rp() { return FakeDevice::Script().open("RealTimePlot"); }
};

TEST_F(RTPlot, MinMaxChannels) {
    // The device answers ? with 1. It takes O with channel 2 and answers 1, and answers 0 to C
    // with channel 9. To R it sends two zero state bytes, then a min and a max for each of two
    // channels.
    plot(rp()
             .expect("?").send(u8(1))
             .expect("O" + u32(2)).send(u8(1))
             .expect("C" + u32(9)).send(u8(0))
             .expect("R").send(u8(0) + u8(0) + FakeDevice::f32(-1.5f) + FakeDevice::f32(2.5f) +
                               FakeDevice::f32(0.0f) + FakeDevice::f32(10.0f)));
    EXPECT_EQ(RTPlotLinkInUse(shared.get()), 1);
    EXPECT_EQ(SetRTDispMinMaxChanActive(shared.get(), 1, 2), 1);
    // The device's 0 comes back as the call's result, and the next check shows it leaves
    // KIVLinkStatus at 0.
    EXPECT_EQ(SetRTDispMinMaxChanActive(shared.get(), 0, 9), 0);
    EXPECT_EQ(link()->KIVLinkStatus, 0u);
    float mins[2], maxs[2];
    uint8_t busy = 9, pf = 9;
    // busy and pf start at 9, so the zeros show the state bytes were copied. Channel 0 gets -1.5
    // and 2.5, and channel 1 gets 0 and 10.
    EXPECT_EQ(ReadRTDispMinMaxChs(shared.get(), 2, mins, maxs, &busy, &pf), 1);
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(pf, 0);
    EXPECT_EQ(mins[0], -1.5f);
    EXPECT_EQ(maxs[0], 2.5f);
    EXPECT_EQ(maxs[1], 10.0f);
}

TEST_F(RTPlot, StateBytesStopEveryReadingCommand) {
    // Each non-zero pair raises busy, pf or both, and each pair is tried in its own session.
    for (const std::string &state : {u8(1) + u8(0), u8(0) + u8(1), u8(1) + u8(1)}) {
        // Every reading letter is answered with the two state bytes alone, and the script expects
        // nothing after a letter. A call that went on to send its channel word or count would
        // therefore break the session.
        plot(rp().expect("R").send(state).expect("s").send(state).expect("r").send(state).expect("q").send(state));
        uint8_t busy = 9, pf = 9;
        float mins[1] = {7}, maxs[1] = {7};
        // The call still returns 1 and reports the state, but mins keeps its 7: nothing past the
        // state bytes is read.
        EXPECT_EQ(ReadRTDispMinMaxChs(shared.get(), 1, mins, maxs, &busy, &pf), 1);
        EXPECT_EQ(busy, static_cast<uint8_t>(state[0]));
        EXPECT_EQ(pf, static_cast<uint8_t>(state[1]));
        EXPECT_EQ(mins[0], 7.0f);
        EXPECT_EQ(StartRTDispBlockChan(shared.get(), 1, 100, &busy, &pf), 1);
        uint8_t ready = 9;
        char data[4] = {'k', 'e', 'e', 'p'};
        // Likewise ready stays 9 and data keeps its bytes when the state stops the read.
        EXPECT_EQ(ReadRTDispBlockChan(shared.get(), 1, 4, data, &ready, &busy, &pf, nullptr, nullptr), 1);
        EXPECT_EQ(ready, 9);
        EXPECT_EQ(StopRTDispBlockChan(shared.get(), 1, &busy, &pf), 1);
        // A close result of 0 shows that stopping on the state left no failure in the status word.
        EXPECT_EQ(RTPlotLinkClose(shared.get()), 0u);
        // The network is torn down and the pointer cleared, so the next plot() attaches to a new
        // session.
        DestroyNetworkObject();
        comm()->Network = nullptr;
    }
    // Three passes make three sessions, and the first one's bytes show the four letters were sent
    // bare.
    ASSERT_TRUE(device.wait_sessions(3));
    // Nothing after any of the four letters.
    EXPECT_EQ(device.sessions()[0].received, cstr("RealTimePlot") + "Rsrq");
}

TEST_F(RTPlot, BlockCapture) {
    const std::string go = u8(0) + u8(0);
    // s carries channel 3 and a count of 2. The first r finds nothing ready (0). The second finds
    // ready 1 with a scale, an offset and two 16-bit samples. q stops the capture, and the last r
    // is never answered.
    plot(rp()
             .expect("s").send(go).expect(u32(3) + u32(2)).send(u8(1))
             .expect("r").send(go).expect(u32(3)).send(u8(0))
             .expect("r").send(go).expect(u32(3)).send(u8(1) + FakeDevice::f32(0.5f) + FakeDevice::f32(-1.0f) + u16(100) + u16(200))
             .expect("q").send(go).expect(u32(3)).send(u8(1))
             .expect("r").send(go).expect(u32(3)));
    uint8_t busy, pf, ready = 9;
    EXPECT_EQ(StartRTDispBlockChan(shared.get(), 3, 2, &busy, &pf), 1);
    char data[4] = {'k', 'e', 'e', 'p'};
    // With ready 0 the buffer keeps what it held.
    EXPECT_EQ(ReadRTDispBlockChan(shared.get(), 3, 4, data, &ready, &busy, &pf, nullptr, nullptr), 1);
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(std::string(data, 4), "keep");
    uint32_t w1 = 0, w2 = 0;
    // w1 and w2 receive the raw bits of the scale and offset floats, which memcpy turns back into
    // 0.5 and -1.0.
    EXPECT_EQ(ReadRTDispBlockChan(shared.get(), 3, 4, data, &ready, &busy, &pf, &w1, &w2), 1);
    EXPECT_EQ(ready, 1);
    float scale, offset;
    memcpy(&scale, &w1, 4);
    memcpy(&offset, &w2, 4);
    EXPECT_EQ(scale, 0.5f);
    EXPECT_EQ(offset, -1.0f);
    // The four data bytes are the two samples exactly as the device sent them.
    EXPECT_EQ(std::string(data, 4), u16(100) + u16(200));
    EXPECT_EQ(StopRTDispBlockChan(shared.get(), 3, &busy, &pf), 1);
    // No capture armed: the device answers nothing.
    const uint32_t start = clock.now();
    // The unanswered read returns 0 only after the fake clock has moved 10000. The failure leaves
    // status 1, which the close returns.
    EXPECT_EQ(ReadRTDispBlockChan(shared.get(), 3, 4, data, &ready, &busy, &pf, nullptr, nullptr), 0);
    EXPECT_EQ(clock.now() - start, 10000u);
    EXPECT_EQ(RTPlotLinkClose(shared.get()), 1u);
}

// The end command goes out alone on a link in step with the device; after a failed
// exchange nothing is sent (the device may still be inside the request) and the status
// word the failure left stays for the close.
TEST_F(RTPlot, EndCommandOnlyOnALinkInStep) {
    // After the in-use query the device expects one 0 byte, the end command, and nothing else.
    plot(rp().expect("?").send(u8(1)).expect(u8(0)));
    EXPECT_EQ(RTPlotLinkInUse(shared.get()), 1);
    EXPECT_EQ(RTPlotLinkEnd(shared.get()), 1);
    EXPECT_EQ(RTPlotLinkClose(shared.get()), 0u);
    DestroyNetworkObject();
    comm()->Network = nullptr;

    // This device takes the state and the channel word and then never answers, so the read fails
    // and the link is out of step.
    plot(rp().expect("r").send(u8(0) + u8(0)).expect(u32(3)));
    uint8_t busy, pf, ready;
    char data[4];
    EXPECT_EQ(ReadRTDispBlockChan(shared.get(), 3, 4, data, &ready, &busy, &pf, nullptr, nullptr), 0);
    // Out of step, End returns 0 and sends nothing, and the close still returns the 1 the timeout
    // left.
    EXPECT_EQ(RTPlotLinkEnd(shared.get()), 0);
    EXPECT_EQ(RTPlotLinkClose(shared.get()), 1u);
    // After the close there is no link to end.
    EXPECT_EQ(RTPlotLinkEnd(shared.get()), 0) << "no link";
    ASSERT_TRUE(device.wait_sessions(2));
    // The recorded bytes show the end command went out only in the first session.
    EXPECT_EQ(device.sessions()[0].received, cstr("RealTimePlot") + "?" + u8(0));
    EXPECT_EQ(device.sessions()[1].received, cstr("RealTimePlot") + "r" + u32(3));
}

TEST_F(RTPlot, ShortCaptureBlock) {
    const std::string go = u8(0) + u8(0);
    // Ready 1 and both words arrive, but only 2 of the 4 data bytes come before the session is
    // cut. The read fails and the close reports 5.
    plot(rp().expect("r").send(go).expect(u32(0)).send(u8(1) + u32(0) + u32(0) + "ab").cut());
    uint8_t busy, pf, ready;
    char data[4];
    EXPECT_EQ(ReadRTDispBlockChan(shared.get(), 0, 4, data, &ready, &busy, &pf, nullptr, nullptr), 0);
    EXPECT_EQ(RTPlotLinkClose(shared.get()), 5u);
}

// A device may hand a reply to the network in any pieces: the state bytes alone, then
// the rest, or even a byte at a time. Each shape reads as the whole reply, at once.
TEST_F(RTPlot, RepliesInPiecesReadAsOne) {
    enum Shape { Whole, StateThenRest, ByteByByte };
    // Split replies break after the head: the state bytes, or the capture's ready byte.
    const auto pieces = [](FakeDevice::Script &s, const std::string &bytes, Shape shape,
                           size_t head) -> FakeDevice::Script & {
        switch (shape) {
        case Whole: s.send(bytes); break;
        case StateThenRest: s.send(bytes.substr(0, head)).send(bytes.substr(head)); break;
        case ByteByByte:
            for (char c : bytes)
                s.send(std::string(1, c));
            break;
        }
        // Returning the same script by reference lets the caller chain the next expect onto it.
        return s;
    };
    const std::string go = u8(0) + u8(0);
    // Two state bytes, then min and max for channel 0 and then for channel 1.
    const std::string minmax = go + FakeDevice::f32(-1.5f) + FakeDevice::f32(2.5f) + FakeDevice::f32(0.25f) +
                               FakeDevice::f32(10.0f);
    // Ready 1, scale 0.5, offset -1.0 and three 16-bit samples, which make six data bytes.
    const std::string block = u8(1) + FakeDevice::f32(0.5f) + FakeDevice::f32(-1.0f) + u16(100) + u16(200) + u16(300);
    for (Shape shape : {Whole, StateThenRest, ByteByByte}) {
        // Failures are labelled with the shape's number.
        SCOPED_TRACE(shape);
        FakeDevice::Script s = rp().expect("R");
        pieces(s, minmax, shape, 2).expect("r");
        // The r answer here is only the state pair, which split arrives one byte at a time before
        // the channel word is sent.
        pieces(s, go, shape, 1).expect(u32(4));
        pieces(s, block, shape, 1);
        plot(s);
        const uint32_t start = clock.now();
        float mins[2] = {}, maxs[2] = {};
        uint8_t busy = 9, pf = 9, ready = 9;
        EXPECT_EQ(ReadRTDispMinMaxChs(shared.get(), 2, mins, maxs, &busy, &pf), 1);
        EXPECT_EQ(busy, 0);
        EXPECT_EQ(pf, 0);
        EXPECT_EQ(mins[0], -1.5f);
        EXPECT_EQ(maxs[0], 2.5f);
        EXPECT_EQ(mins[1], 0.25f);
        EXPECT_EQ(maxs[1], 10.0f);
        char data[6] = {};
        uint32_t w1 = 0, w2 = 0;
        // Channel 4, six bytes: however the block was split, all three samples must come out
        // whole.
        EXPECT_EQ(ReadRTDispBlockChan(shared.get(), 4, 6, data, &ready, &busy, &pf, &w1, &w2), 1);
        EXPECT_EQ(ready, 1);
        EXPECT_EQ(std::string(data, 6), u16(100) + u16(200) + u16(300));
        float scale;
        memcpy(&scale, &w1, 4);
        EXPECT_EQ(scale, 0.5f);
        // No wait ran out on the way: the pieces were read as they came.
        EXPECT_EQ(clock.now(), start);
        // Each shape must also leave the status word at 0.
        EXPECT_EQ(RTPlotLinkClose(shared.get()), 0u);
        DestroyNetworkObject();
        comm()->Network = nullptr;
    }
}

}  // namespace rtplot_test
} // namespace linktest
