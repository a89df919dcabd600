// In-process fixture of the HTTP test, data and device requests: each request's connection
// is one end of a socket pair whose other end the test reads; the application's test state
// is a record the test sets, behind the operations table the application would install.
#pragma once

#include "vbus/sv_app.h"
#include "vbus/sv_http.h"
#include "vbus/sv_http_test.h"
#include "vesk/e_rel.h"
#include "vesk/testing/inproc_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace http_test {

// The application's side as the requests see it.
struct FakeApp {
    // Test state that read_state copies out whole; run_request and set_run_number also write into
    // it, so a later read shows their effect until the test overwrites it.
    e_sv_TestState state{};
    // When false, read_state returns 0 and leaves the caller's record untouched.
    bool have_state = true;
    // Each entry is in the order a, p, r, e, the same words run_request stores into
    // state.request[1] to state.request[4].
    std::vector<std::vector<uint32_t>> requests; // run requests raised (words 1-4)
    std::vector<int> run_numbers;
    std::string description;
    std::string run_log;
    // Indexed directly by the trigger op's first argument; the tests use Triggern at index n, so
    // entries 1 to 8 carry the triggers.
    uint8_t triggers[9] = {};
    // Value the reinitialize op returns; a test sets 0 to make re-initialisation fail.
    int reinit_result = 1;
    int reinit_calls = 0;
    int removable_calls = 0;
    // True makes card_holds_data_set answer 0, otherwise it answers 1.
    bool card_unusable = false;
    // Register and value pairs in the order write_divider received them.
    std::vector<std::pair<uint32_t, uint32_t>> dividers;
    std::vector<std::string> log;
    std::vector<std::pair<std::string, std::string>> files; // RAM disk, in chain order
    bool keywords_open = true;
    int keyword_sessions = 0;
    // A global keyword is stored with nothing before the '|'.
    std::vector<std::string> keywords; // "channel|name=value"
    std::string refuse_keyword;        // a name whose setting fails
    // A node absent from this map makes node_values return -1 without writing any output.
    std::map<int, float> values;       // node -> latest value (valid)
    // Per node (min, max); when a node has a value but no entry here, min and max both fall back
    // to that value.
    std::map<int, std::pair<float, float>> extremes;
    std::vector<int> stopped;
};

// The ops below are captureless lambdas, so they reach the fake through this pointer; SetUp points
// it at the fixture's app and TearDown clears it, so no op may run outside a test.
inline FakeApp *g_app = nullptr;
// Control codes the set_control hook received, in order; SetUp empties it.
inline std::vector<int> g_controls;

inline const e_sv_TestOps &fake_ops()
{
    // Built once on first call and shared by every test, so nothing here may hold per-test state;
    // each op reads g_app at call time.
    static e_sv_TestOps ops = [] {
        e_sv_TestOps o{};
        o.read_state = [](e_sv_TestState *s) {
            if (!g_app->have_state)
                return 0;
            *s = g_app->state;
            return 1;
        };
        // Besides recording the words, stores them in state.request[1..4] and raises
        // E_SV_TEST_CHANGING, so the next read_state reports a change in progress until the test
        // writes a new status.
        o.run_request = [](uint32_t a, uint32_t p, uint32_t r, uint32_t e) {
            g_app->requests.push_back({a, p, r, e});
            g_app->state.request[1] = a;
            g_app->state.request[2] = p;
            g_app->state.request[3] = r;
            g_app->state.request[4] = e;
            g_app->state.status |= E_SV_TEST_CHANGING;
        };
        o.set_run_number = [](int n) {
            g_app->run_numbers.push_back(n);
            g_app->state.run_number = n;
        };
        o.set_description = [](const char *t) { g_app->description = t; };
        o.append_run_log = [](const char *l) { g_app->run_log += l; };
        o.set_run_time = [](uint32_t s) { g_app->state.run_time = s; };
        // Only 0 or 1 is stored; any other v reads the current value, e.g. v = 7 on a stored 1
        // returns 1 and changes nothing.
        o.trigger = [](int i, int v) {
            if (v == 0 || v == 1)
                g_app->triggers[i] = static_cast<uint8_t>(v);
            return static_cast<int>(g_app->triggers[i]);
        };
        o.reinitialize = [] {
            g_app->reinit_calls++;
            return g_app->reinit_result;
        };
        o.make_pcm_removable = [] { g_app->removable_calls++; };
        o.card_holds_data_set = [] { return g_app->card_unusable ? 0 : 1; };
        o.write_divider = [](uint32_t reg, uint32_t v) { g_app->dividers.push_back({reg, v}); };
        o.log = [](const char *t) { g_app->log.push_back(t); };
        // Visits files in vector order and stops at the first visit that returns 0.
        o.ramdisk_walk = [](e_sv_ramdisk_visit_fn fn, void *ctx) {
            for (auto &[n, d] : g_app->files)
                if (!fn(ctx, n.c_str(), d.data(), static_cast<long>(d.size())))
                    return;
        };
        // Returns the first file with the name; data points into the fake's string and stays valid
        // only while files is unchanged.
        o.ramdisk_find = [](const char *name, const void **data, long *size) {
            for (auto &[n, d] : g_app->files)
                if (n == name) {
                    *data = d.data();
                    *size = static_cast<long>(d.size());
                    return 1;
                }
            return 0;
        };
        o.keywords_begin = [] {
            g_app->keyword_sessions++;
            return g_app->keywords_open ? 1 : 0;
        };
        // Records the setting even when it is refused; returns 0 only when the name equals
        // refuse_keyword.
        o.set_global_keyword = [](const char *n, const char *v) {
            g_app->keywords.push_back(std::string("|") + n + "=" + v);
            return n != g_app->refuse_keyword ? 1 : 0;
        };
        o.set_channel_keyword = [](const char *c, const char *n, const char *v) {
            g_app->keywords.push_back(std::string(c) + "|" + n + "=" + v);
            return n != g_app->refuse_keyword ? 1 : 0;
        };
        o.keywords_end = [] {};
        o.node_values = [](int node, int minmax, float *v, float *mn, float *mx) {
            auto it = g_app->values.find(node);
            if (it == g_app->values.end())
                return -1;
            *v = it->second;
            if (minmax) {
                auto e = g_app->extremes.find(node);
                *mn = e != g_app->extremes.end() ? e->second.first : *v;
                *mx = e != g_app->extremes.end() ? e->second.second : *v;
            }
            return 1;
        };
        o.node_stop_minmax = [](int node) { g_app->stopped.push_back(node); };
        return o;
    }();
    return ops;
}

class HttpFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // g_app must be set before the ops are installed and the server opened; the state defaults
        // (initialised, run 4, card complete) are what the tests assume unless they overwrite
        // them.
        g_app = &app;
        g_controls.clear();
        app.state.status = E_SV_TEST_INITIALISED;
        strcpy(app.state.setup, "test");
        strcpy(app.state.setup_long, "Test rig");
        strcpy(app.state.data_file, "t");
        app.state.card_complete = 1;
        app.state.run_number = 4;
        e_sv_install_test_ops(&fake_ops());
        e_sv_AppHooks h{};
        h.set_control = [](int code) { g_controls.push_back(code); };
        e_sv_install_app(&h);
        sv = vesk::testing::open_server(root);
        // A fatal failure here stops the test before its body runs.
        ASSERT_NE(sv, nullptr);
    }
    void TearDown() override
    {
        // Closes the test's ends of the socket pairs first, then the server, then uninstalls ops
        // and hooks, and only last clears g_app.
        for (int fd : peers)
            close(fd);
        vesk::testing::close_server(sv);
        e_sv_install_test_ops(nullptr);
        e_sv_install_app(nullptr);
        g_app = nullptr;
    }
    // A connection whose request relation holds the pairs, in order.
    int conn(const std::vector<std::pair<std::string, std::string>> &q)
    {
        int sp[2];
        // sp[0] becomes the server's client socket and sp[1] the end the test reads.
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
        // Both ends are non-blocking so out() can read until the pair is empty instead of waiting;
        // F_SETFL does not touch the close-on-exec descriptor flag.
        fcntl(sp[0], F_SETFL, O_NONBLOCK);
        fcntl(sp[1], F_SETFL, O_NONBLOCK);
        e_Client *c = e_sv_new_client(sv, sp[0]);
        c->mode = ModeClient;
        c->name = strdup("2345");
        c->settings = e_rel_new(0, 0);
        for (size_t i = 0; i < q.size(); i++) {
            // Using the current count as the index gives each pair its own entry, name and value
            // together, in the order given.
            int idx = c->settings->count;
            e_rel_add_name(&c->settings, idx, q[i].first.data(), static_cast<int>(q[i].first.size()));
            e_rel_add_value(&c->settings, idx, q[i].second.data(), static_cast<int>(q[i].second.size()));
        }
        // The handler's tick budget; tests that run past it expect the client to be gone.
        c->handler_budget = E_SV_HTTP_REQUEST_BUDGET;
        peers.push_back(sp[1]);
        peer_of[c->client_id] = sp[1];
        return c->client_id;
    }
    // Starts a request on a connection as the reader does.
    int request(e_sv_handler_fn h, const std::vector<std::pair<std::string, std::string>> &q)
    {
        int id = conn(q);
        e_Client *c = e_sv_client(sv, id);
        c->handler = h;
        c->handler_state = 0;
        // Runs the handler once with state 0, as the reader does on arrival; it may delete the
        // client, so flushing is done only if it still exists.
        h(sv, id);
        if (e_sv_client(sv, id))
            e_sv_flush(sv, id);
        return id;
    }
    void tick(int n = 1)
    {
        for (int i = 0; i < n; i++) {
            // Marks exactly one tick pending so each e_sv_ticks call advances one step, then
            // flushes every live client so its output reaches the peer socket.
            sv->ticks_pending = 1;
            e_sv_ticks(sv);
            for (int id = 0; id < sv->nclients; id++)
                if (sv->clients[id])
                    e_sv_flush(sv, id);
        }
    }
    bool alive(int id)
    {
        e_Client *c = e_sv_client(sv, id);
        // A client marked deleting counts as gone even while still in the table.
        return c && !c->deleting;
    }
    int state_of(int id)
    {
        e_Client *c = e_sv_client(sv, id);
        // Returns 0 for a client that no longer exists, so 0 alone does not prove the handler is
        // at its first state.
        return c ? c->handler_state : 0;
    }
    std::string out(int id)
    {
        if (e_sv_client(sv, id))
            e_sv_flush(sv, id);
        std::string s;
        char buf[65536];
        ssize_t n;
        // Reads until read returns 0 or fails with no data on the non-blocking socket; the data is
        // consumed, so a second call returns only output written since.
        while ((n = read(peer_of[id], buf, sizeof buf)) > 0)
            s.append(buf, static_cast<size_t>(n));
        return s;
    }
    // Returns the whole reply when it has no CRLF, and an empty string for an empty reply.
    static std::string status_line(const std::string &reply) { return reply.substr(0, reply.find("\r\n")); }
    static std::string body(const std::string &reply)
    {
        size_t at = reply.find("\r\n\r\n");
        // Returns the whole reply when there is no blank line ending the headers.
        return at == std::string::npos ? reply : reply.substr(at + 4);
    }
    static std::string header(const std::string &reply, const std::string &name)
    {
        // Searching for a CRLF before the name means the status line never matches and the match
        // is case-sensitive.
        size_t at = reply.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return std::string();
        // Skips the CRLF, the name and ": ", e.g. for "Date" the value starts 8 characters past
        // the match; with no CRLF after it, the value runs to the end.
        at += name.size() + 4;
        return reply.substr(at, reply.find("\r\n", at) - at);
    }

    // A fresh FakeApp per test; g_app points here for the test's duration.
    FakeApp app;
    vesk::testing::DeviceRoot root;
    e_Server *sv = nullptr;
    std::vector<int> peers;
    // Client id to the test's socket end, used by out().
    std::map<int, int> peer_of;
};

} // namespace http_test
