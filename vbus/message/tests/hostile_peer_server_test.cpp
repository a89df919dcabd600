// Hostile and careless peers on port 2345 against the real veskserver: links planted in the
// peer-writable directories, requests that would make the server hold memory and
// descriptors without end, requests that would stall or wedge the main loop, "stop" aimed
// at the device's own slots, and a flood of connections that never finish a request line.
// A peer ends at most its own request or connection.
#include "vesk/testing/name_server.h"
#include "vesk/testing/server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using vesk::testing::connect_tcp;
using vesk::testing::silent_name_server;
using vesk::testing::ServerTest;

namespace hostile_peer_server_test {

using Clock = std::chrono::steady_clock;

std::string status_line(const std::string &r) { return r.substr(0, r.find("\r\n")); }
std::string body(const std::string &r)
{
    auto at = r.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : r.substr(at + 4);
}

bool send_text(int fd, const std::string &text)
{
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Reads until the text arrived; false when the peer closed or time ran out first.
bool read_until(int fd, std::string *got, const std::string &text, int ms = 10000)
{
    while (got->find(text) == std::string::npos) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return false;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return got->find(text) != std::string::npos;
        got->append(buf, static_cast<size_t>(n));
    }
    return true;
}

// A request left open: sent, its head read.
int open_request(const std::string &path, std::string *head = nullptr)
{
    int fd = connect_tcp(2345);
    if (fd < 0 || !send_text(fd, "GET " + path + " HTTP/1.0\r\n\r\n")) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    std::string got;
    read_until(fd, &got, "\r\n\r\n");
    if (head)
        *head = got;
    return fd;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class HostilePeer : public ServerTest {
protected:
    bool start()
    {
        root().mark_plus();
        return start_server();
    }
    std::string get(const std::string &path) { return server().exchange("GET " + path + " HTTP/1.0\r\n\r\n"); }

    // The client table as clientinfo shows it, one block per client.
    std::vector<std::string> clients()
    {
        std::string b = body(get("/clientinfo"));
        std::vector<std::string> blocks;
        size_t at = 0;
        while ((at = b.find("Client: ", at)) != std::string::npos) {
            size_t end = b.find("\n\n", at);
            blocks.push_back(b.substr(at, end == std::string::npos ? std::string::npos : end - at + 1));
            if (end == std::string::npos)
                break;
            at = end;
        }
        return blocks;
    }
    int count_clients(const std::string &text)
    {
        int n = 0;
        for (const auto &b : clients())
            n += b.find(text) != std::string::npos;
        return n;
    }
    // The id of the first client whose block holds the text; -1 when none.
    int client_id(const std::string &text)
    {
        for (const auto &b : clients())
            if (b.find(text) != std::string::npos)
                return std::stoi(b.substr(8));
        return -1;
    }
    int server_descriptors()
    {
        int n = 0;
        std::string dir = "/proc/" + std::to_string(server().pid()) + "/fd";
        if (DIR *d = opendir(dir.c_str())) {
            while (readdir(d))
                n++;
            closedir(d);
        }
        return n - 2;
    }
    // Milliseconds until "nothing" is answered whole.
    long nothing_ms(std::string *reply)
    {
        auto t0 = Clock::now();
        *reply = get("/nothing");
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
    }
    // With every stream place taken, each of the requests is refused as a stream, while a
    // request that does not stream is still served.
    void expect_refused_as_streams(const std::vector<std::string> &paths)
    {
        for (const std::string &path : paths) {
            SCOPED_TRACE(path);
            std::string r = get(path);
            EXPECT_EQ(status_line(r), "HTTP/1.0 503 Error") << r;
            EXPECT_EQ(body(r), "Too many streams\r\n");
        }
        std::string reply;
        nothing_ms(&reply);
        EXPECT_EQ(status_line(reply), "HTTP/1.0 200 OK");
    }
};

// ---- files outside their roots ----

TEST_F(HostilePeer, PlantedLinksAndForeignFilesAreNeverFollowedNorReplaced)
{
    const std::string table = "description\tbitlength\toutputformat\tconnector\nSECRETROW\t8\tF\tVBus_1\n";
    const std::string outside = root().scratch() + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    {
        std::ofstream(outside + "/table.txt") << table;
        std::ofstream(outside + "/victim.txt") << "keep me";
    }
    ASSERT_TRUE(root().write("/ram/.keep", ""));
    ASSERT_EQ(symlink((outside + "/table.txt").c_str(), root().path("/ram/chan.txt").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), root().path("/ram/via").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/victim.txt").c_str(), root().path("/hd/evil.log").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), root().path("/hd/sub").c_str()), 0);
    const std::string yub = std::string("YUB\x01\x02\x03", 6) + std::string(1000, 'r');
    ASSERT_TRUE(root().write("/hd/record.yub", yub));
    ASSERT_TRUE(start());

    for (const char *path : {"/vbusheader?ChannelFile=chan.txt", "/vbusheader?ChannelFile=/ram/chan.txt",
                             "/vbusheader?ChannelFile=via/table.txt", "/vbusdata?ChannelFile=via/table.txt"}) {
        SCOPED_TRACE(path);
        std::string r = get(path);
        EXPECT_EQ(r.find("SECRETROW"), std::string::npos) << r;
    }
    struct Case {
        const char *log_file;
        const char *why;
    } refused[] = {
        {"evil.log", "Too many levels of symbolic links"}, // a link to a file outside
        {"/hd/evil.log", "Too many levels of symbolic links"},
        {"sub/new.log", ""},                   // a link as a middle component
        {"record.yub", "File exists"},         // a recording is not a log of ours
        {"/hd/record.yub", "File exists"},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.log_file);
        std::string r = get(std::string("/vbusdatalog?LogFile=") + c.log_file);
        EXPECT_EQ(status_line(r), "HTTP/1.0 404 Error") << r;
        EXPECT_NE(body(r).find(std::string("Access to file \"") + c.log_file + "\" denied: " + c.why), std::string::npos)
            << r;
    }
    EXPECT_EQ(slurp(outside + "/victim.txt"), "keep me");
    EXPECT_EQ(slurp(outside + "/table.txt"), table);
    EXPECT_FALSE(access((outside + "/new.log").c_str(), F_OK) == 0);
    struct stat st;
    ASSERT_EQ(lstat(root().path("/hd/evil.log").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(root().read("/hd/record.yub"), yub);

    // A log the server made itself may be named again: it starts afresh.
    EXPECT_EQ(status_line(get("/vbusdatalog?LogFile=bus.log")), "HTTP/1.0 200 OK");
    EXPECT_EQ(status_line(get("/stoplog?File=bus.log")), "HTTP/1.0 200 OK");
    EXPECT_EQ(status_line(get("/vbusdatalog?LogFile=bus.log")), "HTTP/1.0 200 OK");
    EXPECT_TRUE(root().exists("/hd/bus.log"));
    EXPECT_TRUE(server().running());
}

// ---- memory and descriptors ----

TEST_F(HostilePeer, ClientdbTagsStopAtTheLimitPerClient)
{
    ASSERT_TRUE(start());
    // A peer's own long-lived connection: the device's slots take no tags at all.
    int debug = open_request("/debug");
    ASSERT_GE(debug, 0);
    const std::string value(100, 'v');
    int accepted = 0, refused = 0;
    for (int i = 0; i < 200; i++) {
        std::string r = get("/clientdb?client=DEBUG&tag=t" + std::to_string(i) + "&value=" + value);
        if (status_line(r) == "HTTP/1.0 200 OK")
            accepted++;
        else if (status_line(r) == "HTTP/1.0 413 Error")
            refused++;
        else
            ADD_FAILURE() << r;
    }
    EXPECT_GT(accepted, 0);
    EXPECT_LE(accepted, 32);
    EXPECT_EQ(accepted + refused, 200);
    // A tag it has may still change; a value over the size never lands.
    EXPECT_EQ(status_line(get("/clientdb?client=DEBUG&tag=t0&value=changed")), "HTTP/1.0 200 OK");
    std::string big = get("/clientdb?client=DEBUG&tag=t0&value=" + std::string(8000, 'x'));
    EXPECT_EQ(status_line(big), "HTTP/1.0 413 Error") << big;
    std::string listener;
    for (const auto &b : clients())
        if (b.find("name: DEBUG") != std::string::npos)
            listener = b;
    EXPECT_NE(listener.find("  t0: changed\n"), std::string::npos) << listener;
    EXPECT_EQ(listener.find("t199"), std::string::npos);
    EXPECT_EQ(listener.find("xxxx"), std::string::npos);
    close(debug);
}

TEST_F(HostilePeer, ClosedStreamPeersLeaveNoClientNorDescriptorBehind)
{
    ASSERT_TRUE(start());
    int before = server_descriptors();
    for (int batch = 0; batch < 15; batch++) {
        std::vector<int> fds;
        for (int i = 0; i < 20; i++) {
            std::string head;
            int fd = open_request("/vbusqemserver", &head);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(status_line(head), "HTTP/1.0 200 OK") << head;
            fds.push_back(fd);
        }
        for (int fd : fds)
            close(fd);
        // The server sees them go on its next passes.
        for (int k = 0; k < 50 && count_clients("ModeQEMServer") > 0; k++)
            usleep(20000);
        ASSERT_EQ(count_clients("ModeQEMServer"), 0) << "batch " << batch;
    }
    EXPECT_LE(server_descriptors(), before + 1);

    // Streams held open stop at their limit; the next peer hears why.
    std::vector<int> held;
    std::string head;
    for (int i = 0; i < 40; i++) {
        int fd = open_request("/vbusqemserver", &head);
        ASSERT_GE(fd, 0);
        held.push_back(fd);
        if (status_line(head) != "HTTP/1.0 200 OK")
            break;
    }
    EXPECT_EQ(status_line(head), "HTTP/1.0 503 Error") << head;
    EXPECT_EQ(held.size(), 33u);
    std::string reply;
    nothing_ms(&reply);
    EXPECT_EQ(status_line(reply), "HTTP/1.0 200 OK");
    for (int fd : held)
        close(fd);
}

// The test requests and the task engine's requests hold their connection as streams do,
// and count against the same limit.
TEST_F(HostilePeer, TestAndTaskRequestsCountAsStreams)
{
    ASSERT_TRUE(start());
    std::vector<int> held;
    std::string head;
    for (int i = 0; i < 40; i++) {
        const char *path = i % 2 == 0 ? "/timeouttest?Timeout=100000" : "/vbusqemserver";
        int fd = open_request(path, &head);
        ASSERT_GE(fd, 0);
        held.push_back(fd);
        if (status_line(head) != "HTTP/1.0 200 OK")
            break;
    }
    EXPECT_EQ(status_line(head), "HTTP/1.0 503 Error") << head;
    EXPECT_EQ(held.size(), 33u);
    expect_refused_as_streams({"/timeouttest?Timeout=5", "/pftrace?TraceNewTasks=1", "/pftest?Dir=/hd",
                               "/httpproxy?url=http://127.0.0.1:1/x"});
    for (int fd : held)
        close(fd);
    // Once they are gone, the next one is served.
    for (int k = 0; k < 100 && status_line(head) != "HTTP/1.0 200 OK"; k++) {
        int fd = open_request("/timeouttest?Timeout=1", &head);
        ASSERT_GE(fd, 0);
        close(fd);
        if (status_line(head) != "HTTP/1.0 200 OK")
            usleep(20000);
    }
    EXPECT_EQ(status_line(head), "HTTP/1.0 200 OK") << head;
}

// A web server that takes connections and never answers: each proxied request to it holds
// the peer's connection and the proxy's own for as long as the peer stays, as a stream does.
TEST_F(HostilePeer, ProxiedRequestsToASilentServerCountAsStreams)
{
    int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    struct sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    ASSERT_EQ(listen(silent, 64), 0);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr *>(&at), &len), 0);
    const std::string proxy = "/httpproxy?url=http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/x";
    // The proxy's connection, once it arrived; -1 when none came.
    auto proxied = [&] {
        struct pollfd p = {silent, POLLIN, 0};
        return poll(&p, 1, 10000) == 1 ? accept4(silent, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    };
    ASSERT_TRUE(start());
    std::vector<int> held;
    for (int i = 0; i < 32; i++) {
        int peer = connect_tcp(2345);
        ASSERT_GE(peer, 0);
        held.push_back(peer);
        ASSERT_TRUE(send_text(peer, "GET " + proxy + " HTTP/1.0\r\n\r\n"));
        int far = proxied();
        ASSERT_GE(far, 0) << "proxied request " << i;
        held.push_back(far);
    }
    expect_refused_as_streams({proxy, "/debug", "/timeouttest?Timeout=5"});
    for (int fd : held)
        close(fd);
    // Once their peers are gone, the next one is proxied.
    int peer = -1, far = -1;
    for (int k = 0; k < 100 && far < 0; k++) {
        if (peer >= 0)
            close(peer);
        peer = connect_tcp(2345);
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(send_text(peer, "GET " + proxy + " HTTP/1.0\r\n\r\n"));
        struct pollfd p[2] = {{silent, POLLIN, 0}, {peer, POLLIN, 0}};
        ASSERT_GT(poll(p, 2, 10000), 0);
        if (p[0].revents & POLLIN)
            far = accept4(silent, nullptr, nullptr, SOCK_CLOEXEC);
        else
            usleep(20000);
    }
    EXPECT_GE(far, 0);
    close(peer);
    if (far >= 0)
        close(far);
    close(silent);
}

TEST_F(HostilePeer, AFloodOfLogClientsLeavesTheNextConnectionServed)
{
    ASSERT_TRUE(start());
    int ok = 0;
    std::string last;
    for (int i = 0; i < 100; i++) {
        last = get("/vbusdatalog?LogFile=flood" + std::to_string(i) + ".log");
        ok += status_line(last) == "HTTP/1.0 200 OK";
    }
    EXPECT_EQ(ok, 16);
    EXPECT_NE(body(last).find("Too many open files"), std::string::npos) << last;
    std::string reply;
    nothing_ms(&reply);
    EXPECT_EQ(reply, "HTTP/1.0 200 OK\r\n" + reply.substr(17, reply.find("\r\n\r\n") - 15) + "\r\nOK\r\n\r\n");
    EXPECT_EQ(body(get("/stoplog?File=ALL")), "OK\r\n");
    EXPECT_EQ(status_line(get("/vbusdatalog?LogFile=after.log")), "HTTP/1.0 200 OK");
}

// ---- a request that would stall the loop ----

// An outgoing fetch whose host never resolves holds only its own request: the loop goes
// on answering.
class HostilePeerUnresolved : public HostilePeer, public ::testing::WithParamInterface<const char *> {};

TEST_P(HostilePeerUnresolved, AHostThatNeverResolvesHoldsOnlyItsOwnRequest)
{
    std::string why;
    int s = silent_name_server(&why);
    if (s < 0)
        GTEST_SKIP() << why;
    ASSERT_TRUE(start());
    int peer = connect_tcp(2345);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(send_text(peer, std::string("GET ") + GetParam() + " HTTP/1.0\r\n\r\n"));
    // Wait until the question reached the name server: the look-up is under way. The
    // scheduler fetches on a loop tick.
    struct pollfd p = {s, POLLIN, 0};
    int asked = 0;
    for (int i = 0; i < 100 && asked != 1; i++) {
        ASSERT_TRUE(server().step_ticks(1));
        asked = poll(&p, 1, 100);
    }
    ASSERT_EQ(asked, 1);
    for (int i = 0; i < 3; i++) {
        std::string reply;
        long ms = nothing_ms(&reply);
        EXPECT_EQ(body(reply), "OK\r\n\r\n");
        EXPECT_LT(ms, 100) << "the loop waited for the name server";
    }
    close(peer);
    close(s);
}

INSTANTIATE_TEST_SUITE_P(Fetches, HostilePeerUnresolved,
                         ::testing::Values("/httpproxy?url=http://never.resolves.example/x",
                                           "/scheduler?url=http://never.resolves.example/list"));

TEST_F(HostilePeer, TheProxyNeverFetchesFromTheServerItself)
{
    ASSERT_TRUE(start());
    for (const char *url : {"http://127.0.0.1:2345/nothing", "http://localhost:2345/clientinfo",
                            "http://127.7.7.7:2345/nothing", "http://0.0.0.0:2345/nothing"}) {
        SCOPED_TRACE(url);
        std::string r = get(std::string("/httpproxy?url=") + url);
        EXPECT_EQ(status_line(r), "HTTP/1.0 404 Error") << r;
        EXPECT_EQ(body(r), std::string("Failed for url ") + url + "\r\n");
    }
    EXPECT_TRUE(server().running());
}

TEST_F(HostilePeer, SetwasteAtItsMaximaLeavesTheServerAnswering)
{
    ASSERT_TRUE(start());
    std::string r = get("/setwaste?MainLoop=2147483647&TimerPercent=1000000000");
    EXPECT_EQ(body(r), "Main loop waste set to 328061\nTimer waste set to 328061\n");
    r = get("/setwaste?MainLoop=2000000000&Timer=2000000000");
    EXPECT_EQ(body(r), "Main loop waste set to 328061\nTimer waste set to 328061\n");
    ASSERT_TRUE(server().step_ticks(200));
    ASSERT_TRUE(server().wait_ticks_taken(std::chrono::seconds(5)));
    std::string reply;
    EXPECT_LT(nothing_ms(&reply), 1000);
    EXPECT_EQ(body(reply), "OK\r\n\r\n");
    EXPECT_EQ(body(get("/setwaste")), "Main loop waste set to 0\nTimer waste set to 0\n");
}

TEST_F(HostilePeer, ABlockingTracePeerThatNeverReadsIsClosedAfterItsDeadline)
{
    for (int i = 0; i < 400; i++)
        ASSERT_TRUE(root().write("/hd/big/file" + std::to_string(i), "x"));
    ASSERT_TRUE(start());
    // A peer with a small window that never reads what it asked for.
    int trace = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 2048;
    setsockopt(trace, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(2345);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(trace, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    ASSERT_TRUE(send_text(trace, "GET /pftrace?TraceNewTasks=1&TaskRE=iterator&TraceMask=ffffffff&InfoMask=ffffffff"
                                 "&BacktraceMask=ffffffff&BlockingIO=1&DoFlush=1 HTTP/1.0\r\n\r\n"));
    int walk = open_request("/pftest?Dir=/hd/big");
    ASSERT_GE(walk, 0);
    // The walk takes a file a tick and the trace reports each step; the trace peer's
    // window is full long before the walk ends.
    for (int round = 0; round < 10; round++) {
        ASSERT_TRUE(server().step_ticks(50));
        std::string reply;
        long ms = nothing_ms(&reply);
        ASSERT_EQ(body(reply), "OK\r\n\r\n") << "round " << round << " after " << ms << " ms";
        // At most one write deadline (2 s) and a partial write before it.
        EXPECT_LT(ms, 6000);
    }
    // The trace peer was let go.
    std::string left = vesk::testing::read_all(trace, std::chrono::seconds(10));
    EXPECT_NE(left.find("HTTP/1.0 200 OK"), std::string::npos);
    EXPECT_TRUE(server().wait_log("within its write time limit, closed"));
    close(trace);
    close(walk);
}

TEST_F(HostilePeer, PeerExpressionsWithBackReferencesOrOverlongAreRefused)
{
    ASSERT_TRUE(start());
    for (std::string re : {std::string("(a)%5C1"), std::string("%5E(.*)%5C1%24"), std::string(300, 'a'),
                           std::string("(a%7B32%7D)%7B32%7D%7B32%7D"), std::string("a%7B1000%7D")}) {
        SCOPED_TRACE(re);
        std::string r = get("/pftrace?TraceNewTasks=1&TaskRE=" + re);
        EXPECT_EQ(status_line(r), "HTTP/1.0 404 Error") << r;
        EXPECT_EQ(body(r), "TaskRE refused\r\n");
    }
    // An ordinary expression still traces.
    std::string head;
    int fd = open_request("/pftrace?TraceNewTasks=1&TaskRE=iter%5Ba-z%5D%2Bor", &head);
    EXPECT_EQ(status_line(head), "HTTP/1.0 200 OK") << head;
    close(fd);
}

// ---- "stop" and the device's own slots ----

TEST_F(HostilePeer, StopRefusesTheListenerTheLoopTimerAndDiscovery)
{
    ASSERT_TRUE(start());
    int listener = client_id("name: VESK_2345");
    int timer = client_id("name: LoopTimer");
    int discovery = client_id("name: DISCOVERY");
    ASSERT_GE(listener, 0);
    ASSERT_GE(timer, 0);
    ASSERT_GE(discovery, 0);
    for (int id : {listener, timer, discovery}) {
        SCOPED_TRACE(id);
        std::string r = get("/stop?Connection=" + std::to_string(id));
        EXPECT_EQ(status_line(r), "HTTP/1.0 403 Error") << r;
        EXPECT_EQ(body(r), "Client " + std::to_string(id) + " belongs to the device\r\n");
    }
    // Still listening, still ticking, still discoverable.
    EXPECT_EQ(body(get("/nothing")), "OK\r\n\r\n");
    int tt = open_request("/timeouttest?Timeout=3");
    ASSERT_GE(tt, 0);
    ASSERT_TRUE(server().step_ticks(4));
    std::string rest;
    EXPECT_TRUE(read_until(tt, &rest, "CLEANUP, Timeout = 0")) << rest;
    close(tt);
    EXPECT_TRUE(vesk::testing::udp_port_bound(7734));
    EXPECT_EQ(client_id("name: DISCOVERY"), discovery);

    // A peer's own connection still closes.
    int other = open_request("/debug");
    ASSERT_GE(other, 0);
    int debug_id = client_id("name: DEBUG");
    ASSERT_GE(debug_id, 0);
    EXPECT_EQ(body(get("/stop?Connection=" + std::to_string(debug_id))), "OK\r\n");
    EXPECT_TRUE(vesk::testing::wait_peer_close(other));
    close(other);
}

// ---- "clientdb" and the device's own slots ----

TEST_F(HostilePeer, ClientdbRefusesTheDevicesOwnSlotsAndTheServersTags)
{
    // A board of its own, so that a device client is in the table.
    std::string rack = root().scratch() + "/one.rack";
    std::ofstream(rack) << "name\tkind\taddress\tserial\tversion\tdb_serial\tdevice\tchannels\tvolts\tprocessor\teeprom\t"
                           "tcevisible\nBrg_3\t23\t3\tQXBRG.02-1\tv1.0\t\t/dev/vesk/brg3\t16\t0.5,1.5\t\t\t\n";
    vesk::testing::RackProcess boards(root());
    ASSERT_TRUE(vesk::testing::write_boot_files(root()));
    ASSERT_TRUE(boards.start(rack));
    ASSERT_TRUE(start_server({"-qem", "-db", "/Vesk/hw.db"}));
    ASSERT_TRUE(server().wait_log("BOOT_")) << server().log();
    const std::string secret = root().scratch() + "/secret";
    std::ofstream(secret) << "keep me";
    for (const char *name : {"VESK_2345", "LoopTimer", "DISCOVERY", "Brg_3"}) {
        SCOPED_TRACE(name);
        int id = client_id(std::string("name: ") + name + "\n");
        ASSERT_GE(id, 0);
        std::string r = get(std::string("/clientdb?client=") + name + "&tag=device&value=" + secret);
        EXPECT_EQ(status_line(r), "HTTP/1.0 403 Error") << r;
        EXPECT_EQ(body(r), "Client " + std::to_string(id) + " belongs to the device\r\n");
    }
    // A peer's connection takes a tag of the peer's own, never one the server reads.
    int other = open_request("/debug");
    ASSERT_GE(other, 0);
    struct Case {
        const char *tag;
        const char *status;
    } cases[] = {{"device", "HTTP/1.0 403 Error"}, {"AbortOnClose", "HTTP/1.0 403 Error"}, {"url", "HTTP/1.0 403 Error"},
                 {"note", "HTTP/1.0 200 OK"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        std::string r = get(std::string("/clientdb?client=DEBUG&tag=") + c.tag + "&value=1");
        EXPECT_EQ(status_line(r), c.status) << r;
    }
    close(other);
    EXPECT_EQ(slurp(secret), "keep me");
    EXPECT_TRUE(server().running()) << server().log();
    EXPECT_EQ(body(get("/nothing")), "OK\r\n\r\n");
}

// ---- connections that never finish their request line ----

// A connection to 2345 made without the second-long wait of a connect whose first SYN the
// server's one-deep accept queue dropped: on loopback a handshake that was not dropped is
// done within a millisecond, so an attempt is given up after one and made again until the
// server has taken the one before.
int connect_quickly()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(2345);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            return fd;
        struct pollfd p = {fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        if (errno == EINPROGRESS && poll(&p, 1, 1) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
            err == 0)
            return fd;
        close(fd);
    }
    return -1;
}

TEST_F(HostilePeer, HalfOpenConnectionsGiveWayToAWholeRequest)
{
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < 1400)
        GTEST_SKIP() << "needs 1400 descriptors";
    struct rlimit more = rl;
    more.rlim_cur = rl.rlim_max == RLIM_INFINITY || rl.rlim_max > 4096 ? 4096 : rl.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &more), 0);
    ASSERT_TRUE(start());
    std::vector<int> half;
    for (int i = 0; i < 1100; i++) {
        int fd = connect_quickly();
        ASSERT_GE(fd, 0) << i;
        send_text(fd, "GET /nothi");
        half.push_back(fd);
    }
    // The whole request comes on a connection of the same kind: a blocking connect whose
    // SYN met the full accept queue would wait a second for its retry.
    const int whole = connect_quickly();
    ASSERT_GE(whole, 0);
    ASSERT_TRUE(send_text(whole, "GET /nothing HTTP/1.0\r\n\r\n"));
    const std::string reply = vesk::testing::read_all(whole, std::chrono::seconds(10));
    close(whole);
    EXPECT_EQ(body(reply), "OK\r\n\r\n") << reply;
    // The oldest went first; the newest are still held.
    EXPECT_TRUE(vesk::testing::wait_peer_close(half.front(), std::chrono::seconds(5)));
    EXPECT_FALSE(vesk::testing::wait_peer_close(half.back(), std::chrono::milliseconds(100)));
    for (int fd : half)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &rl);
    EXPECT_TRUE(server().running());
}

}  // namespace hostile_peer_server_test
