// Updaters and requesters behind a consumer's filters, and the request ring of a source:
// one request per requester, one sent at a time, retired by its answer or its time-out.
#include "filter_test_util.h"

using namespace filtertest;

namespace {

// Every byte string the source is asked to send, in order; g_sender_result is what the sender
// returns, so a test can make it refuse with 0.
std::vector<std::string> g_sent;
int g_sender_result = 1;
int recording_sender(e_Server *, int, const char *bytes, int length)
{
    g_sent.emplace_back(bytes, static_cast<size_t>(length));
    return g_sender_result;
}

class Requests : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        // The globals outlive each test, so every test resets them.
        g_sent.clear();
        g_sender_result = 1;
        src = timed_source("VBus_1", 1000);
        other = timed_source("VBus_2", 1000);
        // Only VBus_1 gets a request ring and a sender; VBus_2 cannot send requests.
        client(src)->requests = e_sv_request_ring_new();
        client(src)->request_sender = recording_sender;
        owner = pair_client("consumer");
    }
    // Writes the channel table and sets up the consumer's filters with these extra settings, which
    // must succeed.
    void setup(const std::string &table, const char *settings)
    {
        ASSERT_TRUE(root.write("/ram/r.txt", table));
        Rel s = rel((std::string("ChannelFile=r.txt&") + settings).c_str());
        ASSERT_EQ(e_sv_setup_filters(sv, owner, s.get()), 1);
    }
    e_DataSink *sink() { return client(owner)->sink; }
    e_Filter *find(const std::string &desc)
    {
        for (int i = 0; i < sink()->filter_count; i++)
            if (sink()->filter[i].description && desc == sink()->filter[i].description)
                return &sink()->filter[i];
        return nullptr;
    }
    // Entries in the ring: the byte distance from head to tail modulo the buffer, over the entry
    // size. A 64-byte buffer of 8-byte entries with head 56 and tail 8 gives (8 - 56 + 64) % 64 /
    // 8 = 2. No ring counts as 0.
    int queued() { return client(src)->requests ? (client(src)->requests->tail - client(src)->requests->head + client(src)->requests->buf_size) % client(src)->requests->buf_size / client(src)->requests->elem_size : 0; }
    int src = -1, other = -1, owner = -1;
};

// Only a both carries a request (hex 0141) and is active in the table; b has a request but is
// inactive, c has none, and d reads the other source.
const char *k_table = "description\tconnector\tmask\tvalue\tbitpos\tbitlength\toutputformat\tactive\trequest\trequestrate\tsamplerate\n"
                      "a\tVBus_1\tFF\t41\t8\t8\tF\t1\t0141\t10\t10\n"
                      "b\tVBus_1\tFF\t42\t8\t8\tF\t0\t0142\t10\t10\n"
                      "c\tVBus_1\tFF\t43\t8\t8\tF\t0\t\t\t10\n"
                      "d\tVBus_2\tFF\t44\t8\t8\tF\t0\t\t\t10\n";

TEST_F(Requests, ExtraFiltersPerSourceAndPerActiveFilter)
{
    struct Case {
        const char *settings;
        std::vector<std::string> extras;
        int active_a;
    } cases[] = {
        {"Active=1", {"REQUESTER: a", "UPDATER", "UPDATER"}, 1},
        {"Active=0", {"UPDATER", "UPDATER"}, 0},
        {"", {"UPDATER", "UPDATER"}, 0},
        {"Active=1&ExtraFilters=0", {}, 1},
    };
    // Filters 0 to 3 are the table's rows and the extras follow them: with Active=1 a requester
    // for a, then one updater per source; without Active=1 the table's active column is not
    // applied, and ExtraFilters=0 adds nothing.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings);
        setup(k_table, c.settings);
        ASSERT_EQ(client(owner)->queue->nchannels, 4);
        std::vector<std::string> extras;
        for (int i = 4; i < sink()->filter_count; i++) {
            const e_Filter &x = sink()->filter[i];
            extras.push_back(x.description);
            EXPECT_EQ(x.initialized, 1);
            EXPECT_EQ(x.filter_len, 0);
            EXPECT_EQ(x.rawout_size, 0);
        }
        EXPECT_EQ(extras, c.extras);
        EXPECT_EQ(find("a")->active, c.active_a);
        EXPECT_EQ(find("b")->active, 0);
        // Requester and filter point at each other, the requester's interval of 100 comes from
        // requestrate 10 at 1000 ticks a second, and the updaters follow in source order.
        if (c.extras.size() == 3) {
            e_Filter *r = find("REQUESTER: a");
            EXPECT_EQ(r->partner.filter_idx, 0);
            EXPECT_EQ(find("a")->partner.filter_idx, 4);
            EXPECT_EQ(r->request_interval, 100u);
            EXPECT_EQ(r->request_stale, 200u);
            EXPECT_EQ(sink()->filter[5].source.connector, src);
            EXPECT_EQ(sink()->filter[6].source.connector, other);
        }
    }
}

TEST_F(Requests, OneRequestAtATimeRetiredByItsAnswerOrItsTimeOut)
{
    setup(k_table, "Active=1");
    e_Filter *a = find("a");
    struct Step {
        unsigned char first;
        int stamp;
        int sent, queued, pending;
    } steps[] = {
        {0x00, 0, 1, 1, 1},   // queued and sent at once
        {0x00, 50, 1, 1, 1},  // waiting for the answer: nothing more
        {0x41, 60, 2, 1, 1},  // the answer retires it; the next is due and goes
        {0x00, 200, 2, 1, 1}, // deadline 60 + 200 not passed
        {0x00, 261, 2, 0, 0}, // timed out and dropped in the same packet that found it pending
        {0x00, 300, 3, 1, 1},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.stamp);
        // A request goes out at most once until its answer or its stale time: the one sent at 60
        // is given up at 60 + 200 = 260, so the packet at 261 drops it.
        decode(src, {s.first, 0x05}, s.stamp);
        EXPECT_EQ(static_cast<int>(g_sent.size()), s.sent);
        EXPECT_EQ(queued(), s.queued);
        EXPECT_EQ(find("REQUESTER: a")->pending, s.pending);
    }
    // Every send is a's request, decoded from the table's hex 0141.
    for (const auto &b : g_sent)
        EXPECT_EQ(b, std::string("\x01\x41", 2));
    EXPECT_EQ(a->partner.filter_idx, 4);
}

TEST_F(Requests, AStrayAnswerRetiresNothing)
{
    setup(k_table, "Active=1");
    e_Filter *b = find("b");
    b->active = 1; // two requesters' worth of requests, the second queued by hand
    e_Filter *ra = find("REQUESTER: a");
    ra->active = 0;
    // The chains are rebuilt after the active flags change, before b's request is queued.
    e_sv_rebuild_filter_chains(sv);
    b->request_interval = 100;
    b->partner = b->self; // b stands for its own requester
    e_sv_request_queue(sv, client(src), b, 0);
    ASSERT_EQ(queued(), 1);
    e_sv_requests_pump(sv, src, 0);
    ASSERT_EQ(g_sent.size(), 1u);
    decode(src, {0x41, 0}, 10); // a's answer, but a asked nothing
    EXPECT_EQ(queued(), 1);
    EXPECT_EQ(b->pending, 1);
    decode(src, {0x42, 0}, 20); // b's own answer
    EXPECT_EQ(b->pending, 0);
    EXPECT_EQ(queued(), 0);
}

TEST_F(Requests, WithoutASenderTheFirstRequestStaysAtTheHead)
{
    // Without a sender the request is never sent and stays queued however far the stamps move.
    client(src)->request_sender = nullptr;
    setup(k_table, "Active=1");
    for (int t : {0, 100, 1000, 5000}) {
        decode(src, {0x00}, t);
        EXPECT_EQ(queued(), 1) << t;
    }
    g_sender_result = 0; // a sender that refuses leaves it there too
    client(src)->request_sender = recording_sender;
    decode(src, {0x00}, 6000);
    EXPECT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(queued(), 1);
    // Flushing empties the ring and clears the requester's pending flag.
    e_sv_requests_flush(sv, src);
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(find("REQUESTER: a")->pending, 0);
}

TEST_F(Requests, AFullRingDropsTheNewRequestAndClearsItsOverflow)
{
    // One filter more than the ring has slots, all on the stack, each queueing a request at stamp
    // 5.
    std::vector<e_Filter> rs(E_REQUEST_RING_SLOTS + 1);
    unsigned char req[] = {1, 2};
    for (size_t i = 0; i < rs.size(); i++) {
        rs[i].self = {static_cast<int16_t>(owner), static_cast<int16_t>(i)};
        rs[i].active = 1;
        rs[i].request = req;
        rs[i].request_length = 2;
        rs[i].request_interval = 10;
        e_sv_request_queue(sv, client(src), &rs[i], 5);
    }
    // A ring of N slots holds N - 1 requests, since head equal to tail means empty: the last two
    // filters find it full, their requests are dropped and their pending stays 0.
    EXPECT_EQ(queued(), E_REQUEST_RING_SLOTS - 1);
    EXPECT_EQ(rs[E_REQUEST_RING_SLOTS - 2].pending, 1);
    EXPECT_EQ(rs[E_REQUEST_RING_SLOTS - 1].pending, 0);
    // The dropped request also leaves the ring's overflow flag reset.
    EXPECT_EQ(client(src)->requests->overflow, 0);
    EXPECT_EQ(rs[0].request_next, 10u);
    for (auto &r : rs)
        r.request = nullptr; // not owned
    client(src)->requests->head = client(src)->requests->tail; // forget the stack filters
}

TEST_F(Requests, UpdatersMakeScansReadyAndWakeTheWriter)
{
    // Active=0 leaves only the two updaters; Rate=10 makes scans 100 ticks apart.
    setup(k_table, "Active=0&Rate=10");
    client(owner)->writer = [](e_Server *, int) { return 1; };
    e_DataQueue *q = client(owner)->queue;
    ASSERT_EQ(q->scan_interval, 100u);
    // Once each source has a packet past 100, scan 0 is ready and the owner's descriptor is marked
    // for writing; byte 0x10 is stored as 16.
    decode(src, {0x41, 0x10}, 150);
    decode(other, {0x44, 0x20}, 150);
    EXPECT_EQ(dataq_ready_count(q), 1);
    EXPECT_TRUE(FD_ISSET(client(owner)->fd, &sv->write_set));
    float v;
    memcpy(&v, dataq_scan(q, 1), 4);
    EXPECT_FLOAT_EQ(v, 16.0f);
}

TEST_F(Requests, AFilterWithAResponseAnswersEveryMatchingPacket)
{
    // A response row: each packet matching mask FF and value 41 makes the source send AA 55,
    // whatever bytes follow.
    setup("description\tconnector\tmask\tvalue\tresponse\n"
          "ack\tVBus_1\tFF\t41\tAA55\n",
          "ExtraFilters=0");
    decode(src, {0x41}, 0);
    decode(src, {0x42}, 10);
    decode(src, {0x41, 0x01}, 20);
    EXPECT_EQ(g_sent, (std::vector<std::string>{"\xAA\x55", "\xAA\x55"}));
    client(src)->request_sender = nullptr; // a source that cannot send: nothing happens
    decode(src, {0x41}, 30);
    EXPECT_EQ(g_sent.size(), 2u);
}

TEST_F(Requests, AFilterWithAResponseStillStoresItsFieldForItsOwner)
{
    setup("description\tconnector\tmask\tvalue\tbitpos\tbitlength\toutputformat\tresponse\n"
          "ack\tVBus_1\tFF\t41\t8\t8\tF\tAA55\n",
          "ExtraFilters=0");
    // The response does not replace decoding: byte 07 at bit 8 still lands in the sink's raw data
    // as 7.
    decode(src, {0x41, 0x07}, 0);
    EXPECT_EQ(g_sent, (std::vector<std::string>{"\xAA\x55"}));
    float v = 0;
    ASSERT_GE(sink()->raw_data_size, 4);
    memcpy(&v, sink()->raw_data + find("ack")->rawout_offset, 4);
    EXPECT_FLOAT_EQ(v, 7.0f);
}

int g_writer_calls = 0;
int g_writer_result = 1;
// Empties the queue as a writer would after sending, counts its calls and returns the result the
// case sets.
int popping_writer(e_Server *sv, int id)
{
    g_writer_calls++;
    e_DataQueue *q = e_sv_client(sv, id)->queue;
    while (dataq_count(q) > 0)
        dataq_pop_scan(q);
    return g_writer_result;
}

TEST_F(Requests, AnOverflowGivesTheWriterOneChance)
{
    struct Case {
        int writer_result;
        int deleting;
        float value;
    } cases[] = {{1, 0, 7.0f}, {-1, 4, 7.0f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.writer_result);
        setup(k_table, "Rate=10&ExtraFilters=0");
        client(owner)->writer = popping_writer;
        client(owner)->deleting = 0;
        g_writer_calls = 0;
        g_writer_result = c.writer_result;
        e_DataQueue *q = client(owner)->queue;
        // The queue holds 100 scans; stamp 12000 is scan 120, 121 scans from scan 0, so the
        // updater overflows, the writer is called once, and the overflow is cleared afterwards.
        ASSERT_EQ(q->nscans, 100);
        decode(src, {0x41, 0x07}, 120 * 100); // 121 scans away: more than the ring holds
        EXPECT_EQ(g_writer_calls, 1);
        EXPECT_EQ(q->out_q->overflow, 0);
        EXPECT_EQ(client(owner)->deleting, c.deleting);
        ASSERT_GT(dataq_count(q), 0);
        float v;
        // The scans written after the writer emptied the queue still hold 7 from byte 07.
        memcpy(&v, dataq_scan(q, dataq_count(q) - 1), 4);
        EXPECT_FLOAT_EQ(v, c.value);
    }
}

} // namespace
