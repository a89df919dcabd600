// The test data requests: "testgetwud" bytes per second for a 64 MiB data set of two
// component files over a loopback TCP connection (the reader on its own thread, the loop
// ticks stepped as fast as the server takes them), and the cost of one "realtime" tick
// with 64 channels in text and in binary form.
//
// The server is the in-process object with the application's test state played by a
// small table, so that only the requests' own work is measured.
#include "vbus/e_server.h"
#include "vbus/sv_http.h"
#include "vbus/sv_http_test.h"
#include "vesk/e_rel.h"
#include "vesk/testing/inproc_server.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr long kComponentBytes = 32L << 20;
constexpr int kChannels = 64;

struct Played {
    long card_files = 0;
    uint32_t status = E_SV_TEST_INITIALISED;
    std::string rtd;
} g_played;

e_sv_TestOps played_ops()
{
    e_sv_TestOps o{};
    o.read_state = [](e_sv_TestState *s) {
        s->status = g_played.status;
        strcpy(s->setup, "test");
        strcpy(s->setup_long, "Bench");
        strcpy(s->data_file, "t");
        s->card_files = g_played.card_files;
        return 1;
    };
    o.ramdisk_find = [](const char *name, const void **data, long *size) {
        static const char image[] = "image";
        if (strcmp(name, "\\batch\\test.rtd") == 0) {
            *data = g_played.rtd.data();
            *size = static_cast<long>(g_played.rtd.size());
            return 1;
        }
        *data = image;
        *size = 5;
        return 1;
    };
    o.node_values = [](int node, int minmax, float *v, float *mn, float *mx) {
        *v = static_cast<float>(node) * 0.25f;
        if (minmax) {
            *mn = *v - 1;
            *mx = *v + 1;
        }
        return 1;
    };
    return o;
}

// A loopback TCP connection: the server's end and the reader's end.
bool loopback_pair(int *server_end, int *reader_end)
{
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (l < 0 || bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 || listen(l, 1) < 0 ||
        getsockname(l, reinterpret_cast<sockaddr *>(&a), &len) < 0)
        return false;
    int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c < 0 || connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0)
        return false;
    int s = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    close(l);
    if (s < 0)
        return false;
    fcntl(s, F_SETFL, O_NONBLOCK);
    *server_end = s;
    *reader_end = c;
    return true;
}

int start(e_Server *sv, e_sv_handler_fn h, int fd, const std::vector<std::pair<const char *, const char *>> &q)
{
    e_Client *c = e_sv_new_client(sv, fd);
    c->mode = ModeClient;
    c->settings = e_rel_new(0, 0);
    for (auto &[n, v] : q)
        c->settings = e_rel_set_value(c->settings, n, v);
    c->handler = h;
    c->handler_state = 0;
    c->handler_budget = E_SV_HTTP_REQUEST_BUDGET;
    h(sv, c->client_id);
    return c->client_id;
}

void BM_TestGetWud64MiB(benchmark::State &state)
{
    vesk::testing::DeviceRoot root;
    std::string chunk(kComponentBytes, 'w');
    root.write("/hd/Vesk/wud00000.wuc", chunk);
    root.write("/hd/Vesk/wud00001.wuc", chunk);
    g_played = Played{};
    g_played.card_files = 2;
    g_played.status = 0;
    e_sv_TestOps ops = played_ops();
    e_sv_install_test_ops(&ops);
    e_Server *sv = vesk::testing::open_server(root);
    long long received_total = 0;
    for (auto _ : state) {
        int s = -1, r = -1;
        if (!loopback_pair(&s, &r)) {
            state.SkipWithError("no loopback connection");
            break;
        }
        std::atomic<long long> got{0};
        std::thread reader([&] {
            std::vector<char> buf(1 << 20);
            ssize_t n;
            while ((n = read(r, buf.data(), buf.size())) > 0)
                got += n;
        });
        int id = start(sv, e_sv_http_testgetwud, s, {});
        while (e_Client *c = e_sv_client(sv, id)) {
            if (c->deleting) {
                e_sv_flush(sv, id);
                e_sv_delete_client(sv, id);
                break;
            }
            // A tick comes every 40 ms; here the next one comes as soon as the connection
            // takes bytes again, so that a reader that falls behind never spends the
            // handler's budget of ticks without progress.
            struct pollfd p = {s, POLLOUT, 0};
            poll(&p, 1, 40);
            sv->ticks_pending = 1;
            e_sv_ticks(sv);
        }
        reader.join();
        close(r);
        if (got.load() < 2 * kComponentBytes) {
            state.SkipWithError("the data set did not arrive whole");
            break;
        }
        received_total += got.load();
    }
    state.SetBytesProcessed(received_total);
    vesk::testing::close_server(sv);
    e_sv_install_test_ops(nullptr);
}
BENCHMARK(BM_TestGetWud64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RealtimeTick64Channels(benchmark::State &state)
{
    vesk::testing::DeviceRoot root;
    g_played = Played{};
    g_played.status = E_SV_TEST_INITIALISED | E_SV_TEST_RUNNING;
    for (int i = 0; i < kChannels; i++) {
        std::string e(52, '\0');
        std::string name = "ch" + std::to_string(i);
        memcpy(&e[0], name.data(), name.size());
        memcpy(&e[13], "V", 1);
        g_played.rtd += e;
    }
    e_sv_TestOps ops = played_ops();
    e_sv_install_test_ops(&ops);
    e_Server *sv = vesk::testing::open_server(root);
    int sp[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp);
    fcntl(sp[0], F_SETFL, O_NONBLOCK);
    fcntl(sp[1], F_SETFL, O_NONBLOCK);
    const bool binary = state.range(0) != 0;
    int id = start(sv, e_sv_http_realtime, sp[0],
                   {{"Rate", "25"}, {"MinMax", "1"}, {"Headers", "0"}, {"Binary", binary ? "1" : "0"}});
    std::vector<char> drain(1 << 16);
    for (auto _ : state) {
        sv->ticks_pending = 1;
        e_sv_ticks(sv);
        while (read(sp[1], drain.data(), drain.size()) > 0) {
        }
    }
    if (!e_sv_client(sv, id))
        state.SkipWithError("the stream ended");
    close(sp[1]);
    vesk::testing::close_server(sv);
    e_sv_install_test_ops(nullptr);
}
BENCHMARK(BM_RealtimeTick64Channels)->Arg(0)->Arg(1)->ArgName("binary");

} // namespace
