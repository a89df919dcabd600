// The task engine's requests on the real veskserver: "pftest" walking a tree one file per
// loop-timer tick, "pfinfo" listing the tasks, "pftrace" reporting new tasks and events.
#include "vesk/testing/server.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

using vesk::testing::connect_tcp;
using vesk::testing::ServerTest;

namespace pf_server_test {

// Returns everything after the first blank line. Text without a header end gives an empty body.
std::string body(const std::string &r)
{
    auto at = r.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : r.substr(at + 4);
}

// One open request; reads what arrives without waiting for the close.
struct Conn {
    int fd = -1;
    std::string got;
    explicit Conn(const std::string &path)
    {
        fd = connect_tcp(2345);
        std::string req = "GET " + path + " HTTP/1.0\r\n\r\n";
        if (fd >= 0 && send(fd, req.data(), req.size(), MSG_NOSIGNAL) != (ssize_t)req.size()) {
            close(fd);
            fd = -1;
        }
    }
    ~Conn()
    {
        if (fd >= 0)
            close(fd);
    }
    // Reads until the text arrived; false when the peer closed or time ran out first.
    bool until(const std::string &text, int ms = 10000)
    {
        while (got.find(text) == std::string::npos) {
            struct pollfd p = {fd, POLLIN, 0};
            // A timeout or a poll error ends the wait with false. A closed peer still counts as
            // success if the text came in with the final read.
            if (poll(&p, 1, ms) <= 0)
                return false;
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return got.find(text) != std::string::npos;
            got.append(buf, (size_t)n);
        }
        return true;
    }
    // Reads until the body holds at least n lines.
    bool lines(size_t n)
    {
        for (;;) {
            auto at = got.find("\r\n\r\n");
            // Only the newlines after the header end are counted, and the count is zero while the
            // headers are still incomplete. "HTTP...\r\n\r\na\nb\n" counts as 2.
            size_t count = at == std::string::npos ? 0 : (size_t)std::count(got.begin() + (long)at + 4, got.end(), '\n');
            if (count >= n)
                return true;
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
                return false;
            char buf[4096];
            ssize_t r = recv(fd, buf, sizeof buf, 0);
            // A peer that closes before enough lines have arrived gives false.
            if (r <= 0)
                return false;
            got.append(buf, (size_t)r);
        }
    }
    // Whatever arrives within a short while.
    void drain(int ms = 200)
    {
        struct pollfd p = {fd, POLLIN, 0};
        // Stops after ms with no data, or when the peer closes. Everything read so far stays in
        // got.
        while (poll(&p, 1, ms) > 0) {
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            got.append(buf, (size_t)n);
        }
    }
};

class PfServer : public ServerTest {
protected:
    // Three files, one of them in a subdirectory, so a complete walk yields exactly three paths.
    void fixture_tree()
    {
        ASSERT_TRUE(root().write("/hd/fixture/a", "1"));
        ASSERT_TRUE(root().write("/hd/fixture/b", "2"));
        ASSERT_TRUE(root().write("/hd/fixture/sub/c", "3"));
    }
    // A request answered whole, stepping the timer while it keeps us waiting.
    std::string ask(const std::string &path)
    {
        return server().exchange("GET " + path + " HTTP/1.0\r\n\r\n", 2345, 50);
    }
};

// Splits text at each '\n'. A final piece with no newline is dropped, so "a\nb" gives only "a".
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0, nl;
    while ((nl = text.find('\n', at)) != std::string::npos) {
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

// Headers arrive at once and the body stays empty until the first tick. Each of the next three
// ticks adds exactly one path. A further tick writes the closing count, and one more tick closes
// the connection.
TEST_F(PfServer, PftestWalksTheTreeOneFilePerTick)
{
    fixture_tree();
    ASSERT_TRUE(start_server());
    Conn c("/pftest?Dir=/hd/fixture");
    ASSERT_GE(c.fd, 0);
    ASSERT_TRUE(c.until("\r\n\r\n")) << c.got;
    EXPECT_EQ(c.got.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << c.got;
    c.drain();
    EXPECT_EQ(body(c.got), "");  // nothing before the first tick

    std::set<std::string> seen;
    for (int tick = 1; tick <= 3; tick++) {
        ASSERT_TRUE(server().step_ticks(1));
        ASSERT_TRUE(server().wait_ticks_taken());
        // Waiting for tick lines and then draining shows that exactly one new line came with this
        // tick and no extra one arrived.
        ASSERT_TRUE(c.lines(tick)) << c.got;
        c.drain(100);
        ASSERT_EQ(lines_of(body(c.got)).size(), (size_t)tick) << c.got;
    }
    // The walk's order is not fixed, so only the set of paths is compared.
    for (const std::string &l : lines_of(body(c.got)))
        seen.insert(l);
    EXPECT_EQ(seen, (std::set<std::string>{"/hd/fixture/a", "/hd/fixture/b", "/hd/fixture/sub/c"}));

    ASSERT_TRUE(server().step_ticks(1));
    ASSERT_TRUE(c.until("--- done, 3 files found\n")) << c.got;
    ASSERT_TRUE(server().step_ticks(1));
    EXPECT_TRUE(vesk::testing::wait_peer_close(c.fd));
}

TEST_F(PfServer, PftestAnswersForMissingAndRefusedDirectories)
{
    fixture_tree();
    ASSERT_TRUE(root().write("/Vesk/secret/x", "s"));
    ASSERT_EQ(symlink(root().path("/Vesk/secret").c_str(), root().path("/hd/link").c_str()), 0);
    ASSERT_TRUE(start_server());
    // A missing or absent Dir walks nothing. Every path containing "..", a link, a name that only
    // shares the "/hd" prefix, a directory outside the allowed ones and a plain file is refused
    // with 403. The refusal is the same even where the named directories do not exist.
    struct Case {
        const char *path;
        const char *status;
        const char *body;
    } cases[] = {
        {"/pftest", "HTTP/1.0 200 OK", "--- done, 0 files found\n"},
        {"/pftest?Dir=/hd/nothing", "HTTP/1.0 200 OK", "--- done, 0 files found\n"},
        {"/pftest?Dir=/hd/fixture/sub", "HTTP/1.0 200 OK", "/hd/fixture/sub/c\n--- done, 1 files found\n"},
        {"/pftest?Dir=/hd/../Vesk", "HTTP/1.0 403 Error", "Directory not allowed: /hd/../Vesk\r\n\r\n"},
        {"/pftest?Dir=/hd/fixture/../../Vesk", "HTTP/1.0 403 Error",
         "Directory not allowed: /hd/fixture/../../Vesk\r\n\r\n"},
        {"/pftest?Dir=/Vesk/secret", "HTTP/1.0 403 Error", "Directory not allowed: /Vesk/secret\r\n\r\n"},
        {"/pftest?Dir=/hd/link", "HTTP/1.0 403 Error", "Directory not allowed: /hd/link\r\n\r\n"},
        {"/pftest?Dir=/hdx", "HTTP/1.0 403 Error", "Directory not allowed: /hdx\r\n\r\n"},
        // No data directory "/ram" in this tree: ".." is refused all the same.
        {"/pftest?Dir=/ram/../Vesk", "HTTP/1.0 403 Error", "Directory not allowed: /ram/../Vesk\r\n\r\n"},
        {"/pftest?Dir=/hd/missing/../../Vesk", "HTTP/1.0 403 Error",
         "Directory not allowed: /hd/missing/../../Vesk\r\n\r\n"},
        {"/pftest?Dir=/hd/fixture/a", "HTTP/1.0 403 Error", "Directory not allowed: /hd/fixture/a\r\n\r\n"},
    };
    for (const Case &k : cases) {
        std::string r = ask(k.path);
        // The status line is the text up to the first CRLF.
        EXPECT_EQ(r.substr(0, r.find("\r\n")), k.status) << k.path;
        EXPECT_EQ(body(r), k.body) << k.path;
    }
}

TEST_F(PfServer, PfinfoWithoutTasksHasOnlyTheHeadings)
{
    ASSERT_TRUE(start_server());
    std::string r = ask("/pfinfo");
    EXPECT_EQ(r.substr(0, r.find("\r\n")), "HTTP/1.0 200 OK");
    EXPECT_NE(r.find("Content-type: text/html\r\n"), std::string::npos);
    // With no task alive, the page holds only the two headings, with nothing under either of them.
    EXPECT_EQ(body(r), "<html><head><title>veskserver PF info</title></head><body>\n"
                       "<h2>Active tasks:</h2>\n"
                       "<h2>Idle tasks:</h2>\n"
                       "</body></html>\n");
}

TEST_F(PfServer, PfinfoShowsARunningTaskAndItsBacktrace)
{
    ASSERT_TRUE(start_server());
    // The open trace connection keeps its handler task alive and running, so pfinfo has one active
    // task to list.
    Conn trace("/pftrace?TraceNewTasks=1");
    ASSERT_TRUE(trace.until("\r\n\r\n")) << trace.got;
    std::string b = body(ask("/pfinfo"));
    size_t active = b.find("<h2>Active tasks:</h2>\n"), idle = b.find("<h2>Idle tasks:</h2>\n");
    ASSERT_NE(active, std::string::npos) << b;
    ASSERT_NE(idle, std::string::npos) << b;
    std::smatch m;
    // The index entry links to the task's address and shows the same address. Quotes in the
    // description appear as &quot; in the HTML.
    std::regex index("<tt><a href=\"#(0x[0-9a-f]+)\">(0x[0-9a-f]+)</a></tt>: Handler for HTTP request "
                     "&quot;pftrace&quot; \\(client ID [0-9]+\\)<br>\n");
    // Only the active section is searched, so a match under the idle heading would not count.
    std::string active_part = b.substr(active, idle - active);
    ASSERT_TRUE(std::regex_search(active_part, m, index)) << b;
    std::string task = m[1];
    EXPECT_EQ(m[2], task);
    // The task's detail block needs its anchor, its description, two backtrace frames and the two
    // trace links built from its address.
    for (const std::string &piece :
         {std::string("<a name=\"") + task + "\"><h3>Handler for HTTP request &quot;pftrace&quot;",
          std::string("<pre>\ntask: ") + task + "  description: &quot;Handler for HTTP request &quot;pftrace&quot;",
          std::string("<h4>Backtrace:</h4>\n<pre>\n0: req_pftrace_pf(esv = "), std::string("1: req_pf_toplevel(esv = "),
          std::string("<a href=\"/pftrace?Task=") + task + "&TraceMask=0x00000c00\">Output</a> |\n",
          std::string("<a href=\"/pftrace?Task=") + task + "&TraceMask=0xffffffff\">+PF Guts</a>\n</p>\n"})
        EXPECT_NE(active_part.find(piece), std::string::npos) << piece << "\n" << b;
}

TEST_F(PfServer, PftraceReportsNewTasksAndTracesTheMatchingOnes)
{
    fixture_tree();
    ASSERT_TRUE(start_server());
    // TaskRE=iterator matches the walk's "Directory traversal iterator" task but not the pftest
    // handler task, so only the walk is traced.
    Conn trace("/pftrace?TraceNewTasks=1&TaskRE=iterator&TraceMask=3");
    ASSERT_TRUE(trace.until("\r\n\r\n")) << trace.got;
    EXPECT_EQ(trace.got.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);

    Conn walk("/pftest?Dir=/hd/fixture");
    ASSERT_TRUE(trace.until("CALL: recursively_find_files")) << trace.got;
    std::string t = body(trace.got);
    // The regex is anchored at the start, so the handler's untraced creation must be the first
    // line of the trace body.
    EXPECT_TRUE(std::regex_search(t, std::regex("^\\(New task 0x[0-9a-f]+ \\(\"Handler for HTTP request \"pftest\" "
                                                "\\(client ID [0-9]+\\)\"\\) created - not tracing\\)\n")))
        << t;
    EXPECT_TRUE(std::regex_search(t, std::regex("\\(New task 0x[0-9a-f]+ \\(\"Directory traversal iterator for "
                                                "\"/hd/fixture\"\"\\) created - tracing\\)\n")))
        << t;

    // The walk goes on one tick at a time; its nested call and returns are traced.
    for (int i = 0; i < 6 && walk.got.find("--- done") == std::string::npos; i++) {
        ASSERT_TRUE(server().step_ticks(1));
        ASSERT_TRUE(server().wait_ticks_taken());
        walk.drain(100);
    }
    ASSERT_TRUE(walk.until("--- done, 3 files found\n")) << walk.got;
    // A traced task reports its deletion, so this wait lasts until the iterator task has been
    // freed.
    ASSERT_TRUE(trace.until("deleted)\n")) << trace.got;
    t = body(trace.got);
    EXPECT_NE(t.find("RETURN: recursively_find_files"), std::string::npos) << t;
    EXPECT_TRUE(std::regex_search(t, std::regex("\\(Traced task 0x[0-9a-f]+ \\(\"Directory traversal iterator for "
                                                "\"/hd/fixture\"\"\\) deleted\\)\n")))
        << t;
}

TEST_F(PfServer, PftraceWithNothingToTraceIs404AndAClosedTraceIsFreed)
{
    ASSERT_TRUE(start_server());
    // The four paths cover no matching task, no parameters, a regex that cannot compile and an
    // unknown task address. Each one traces nothing and gets the same 404.
    for (const char *path : {"/pftrace?TaskRE=no-task-has-this-name", "/pftrace", "/pftrace?TaskRE=(",
                             "/pftrace?Task=0x1234"}) {
        std::string r = ask(path);
        EXPECT_EQ(r.substr(0, r.find("\r\n")), "HTTP/1.0 404 Error") << path;
        EXPECT_EQ(body(r), "No tasks traced\r\n") << path;
    }
    {
        Conn trace("/pftrace?TraceNewTasks=1");
        ASSERT_TRUE(trace.until("\r\n\r\n"));
        EXPECT_NE(body(ask("/pfinfo")).find("pftrace"), std::string::npos);
    }  // the browser goes away
    std::string b;
    // Ticks are stepped, up to 20 of them, until pfinfo no longer lists the trace handler whose
    // browser has closed.
    for (int i = 0; i < 20; i++) {
        server().step_ticks(1);
        b = body(ask("/pfinfo"));
        if (b.find("pftrace") == std::string::npos)
            break;
    }
    EXPECT_EQ(b.find("pftrace"), std::string::npos) << b;
    // The server must still be running after the closed trace has been freed.
    EXPECT_TRUE(server().running());
}

}  // namespace pf_server_test
