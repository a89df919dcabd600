// A source's updater on its consumer's queue, packet by packet: the overflow it reports and
// the writer it wakes, also for the packets whose stamps change nothing in the queue.
#include "filter_test_util.h"

using namespace filtertest;

namespace {

class Updater : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        src = timed_source("VBus_1", 1000);
        other = timed_source("VBus_2", 1000);
        owner = pair_client("consumer");
        ASSERT_TRUE(root.write("/ram/u.txt", "description\tconnector\tmask\tvalue\tbitpos\tbitlength\toutputformat\n"
                                             "a\tVBus_1\tFF\t41\t8\t8\tF\n"
                                             "d\tVBus_2\tFF\t44\t8\t8\tF\n"));
        Rel s = rel("ChannelFile=u.txt&Rate=10");
        ASSERT_EQ(e_sv_setup_filters(sv, owner, s.get()), 1);
        q = client(owner)->queue;
        ASSERT_NE(q, nullptr);
        ASSERT_EQ(q->scan_interval, 100u);
    }
    // What decoding one packet wrote to standard error (where the server's log goes).
    std::string logged(int source, std::vector<unsigned char> packet, int stamp)
    {
        testing::internal::CaptureStderr();
        decode(source, std::move(packet), stamp);
        return testing::internal::GetCapturedStderr();
    }
    static bool overflow_logged(const std::string &log)
    {
        return log.find("Output queue overflow (in UPDATER)") != std::string::npos;
    }
    int src = -1, other = -1, owner = -1;
    e_DataQueue *q = nullptr;
};

// Source 1's stamps need nothing new in the queue; a value of source 2 far ahead overflows
// it. Every packet of source 1 reports the overflow until a writer clears it, also those
// whose stamps needed nothing before.
TEST_F(Updater, EveryPacketReportsAnOverflowUntilItIsCleared)
{
    struct Step {
        int source;
        int stamp;
        bool overflow_logged;
    } steps[] = {
        {1, 150, false}, {1, 160, false}, // made ready, then a stamp that needs nothing
        {2, 120 * 100, true},             // 121 scans away: more than the ring holds
        {1, 170, true},  {1, 180, true},  // no new scan, none finished: still reported
        {0, 0, false},                    // a writer clears the overflow
        {1, 190, false}, {1, 195, false},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(st.stamp);
        if (st.source == 0) {
            q->out_q->overflow = 0;
            continue;
        }
        const std::string log =
            st.source == 1 ? logged(src, {0x42}, st.stamp) : logged(other, {0x44, 0x07}, st.stamp);
        EXPECT_EQ(overflow_logged(log), st.overflow_logged) << log;
        if (st.source == 1) {
            EXPECT_EQ(q->last_validate, static_cast<uint32_t>(st.stamp));
        }
    }
}

// While a scan is ready, each packet of a source wakes the writer, also one whose stamp
// changes nothing in the queue; without a scan ready, none does.
TEST_F(Updater, EveryPacketWakesTheWriterWhileAScanIsReady)
{
    client(owner)->writer = [](e_Server *, int) { return 1; };
    const int fd = client(owner)->fd;
    struct Step {
        int source;
        int stamp;
        bool woken;
    } steps[] = {
        {1, 150, false}, {1, 160, false}, // scan 0 waits for source 2
        {2, 150, true},                   // scan 0 ready
        {1, 170, true},  {1, 180, true},  {2, 160, true},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(st.stamp);
        FD_CLR(fd, &sv->write_set);
        decode(st.source == 1 ? src : other, {0x00}, st.stamp);
        EXPECT_EQ(FD_ISSET(fd, &sv->write_set) != 0, st.woken);
    }
    EXPECT_EQ(dataq_ready_count(q), 1);
}

} // namespace
