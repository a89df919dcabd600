// In-process server for the filter, queue and request tests: the lock held as the main
// thread holds it, clients on socket pairs, relations from query strings.
#pragma once

#include "vbus/e_server.h"
#include "vbus/filter.h"
#include "vesk/e_rel.h"
#include "vesk/testing/inproc_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace filtertest {

struct RelFree {
    void operator()(e_Relation *r) const { e_rel_free(r); }
};
using Rel = std::unique_ptr<e_Relation, RelFree>;
inline Rel rel(const char *query) { return Rel(e_rel_decode_query_string(query, 0)); }

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        sv = vesk::testing::open_server(root);
        ASSERT_NE(sv, nullptr);
    }
    void TearDown() override
    {
        vesk::testing::close_server(sv);
        for (int fd : peers)
            close(fd);
    }
    // A client on one end of a socket pair (the other end kept in peers, closed at the end).
    int pair_client(const char *connector = nullptr, int *peer = nullptr)
    {
        int sp[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
        fcntl(sp[0], F_SETFL, O_NONBLOCK);
        fcntl(sp[1], F_SETFL, O_NONBLOCK);
        e_Client *c = e_sv_new_client(sv, sp[0]);
        EXPECT_NE(c, nullptr);
        c->mode = ModeClient;
        if (connector) {
            c->connector = strdup(connector);
            c->name = strdup(connector);
        }
        c->src_iface = 0xFFFF;
        peers.push_back(sp[1]);
        if (peer)
            *peer = sp[1];
        return c->client_id;
    }
    e_Client *client(int id) { return e_sv_client(sv, id); }
    // Source with a configure hook that reports its time base, as a client kind would.
    int timed_source(const char *connector, float ticks_per_second)
    {
        int id = pair_client(connector);
        e_Client *c = client(id);
        c->sample_clock = ticks_per_second;
        c->bound_channels = 1;
        c->configure = [](e_Server *, int, e_Relation *settings) { return settings ? 1 : 0; };
        return id;
    }
    void decode(int src, std::vector<unsigned char> packet, int stamp)
    {
        client(src)->time_stamp = stamp;
        e_sv_decode(sv, src, packet.data(), static_cast<int>(packet.size()));
    }

    vesk::testing::DeviceRoot root;
    e_Server *sv = nullptr;
    std::vector<int> peers;
};

inline std::string read_peer(int fd)
{
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

} // namespace filtertest
