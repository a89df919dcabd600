// The server object in the test's own process, for tests of the server core that call its
// functions directly instead of speaking to a veskserver:
//
//   class MyTest : public ::testing::Test {
//   protected:
//       void SetUp() override { sv = vesk::testing::open_server(root); ASSERT_NE(sv, nullptr); }
//       void TearDown() override { vesk::testing::close_server(sv); }
//       vesk::testing::DeviceRoot root;
//       e_Server *sv = nullptr;
//   };
//
// Header only: the tests that use it link the server library; the helper library does not.
#pragma once

#include "vbus/e_server.h"
#include "vesk/testing/server.h"

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

namespace vesk::testing {

// Makes the server object under whatever VESK_ROOT the caller has set up, for fixtures that
// keep their own device tree. With `lock`, takes the lock as the main thread holds it outside
// select (so that a main loop pass the test runs can let it go). Null when it could not be made.
inline e_Server *make_server(bool lock = true)
{
    e_Server *sv = e_sv_create();
    if (sv && lock)
        pthread_mutex_lock(&sv->lock);
    return sv;
}

// Deletes every slot the caller left, the hook lists, the counters and the hand-off
// connection, lets the lock go when make_server took it and frees the object. The Yub
// output stays the caller's to close: some must close it before their tree goes away.
inline void free_server(e_Server *sv, bool locked = true)
{
    if (!sv)
        return;
    for (int id = 0; id < sv->nclients; id++)
        if (sv->clients[id])
            e_sv_delete_client(sv, id);
    e_sv_hooks_clear(sv, &sv->tick_hooks);
    e_sv_hooks_clear(sv, &sv->pass_hooks);
    if (sv->handoff_fd >= 0)
        close(sv->handoff_fd);
    if (locked)
        pthread_mutex_unlock(&sv->lock);
    free(sv->perf);
    free(sv->clients);
    free(sv->fd_map);
    free(sv->pending);
    free(sv);
}

// Makes the server object with VESK_ROOT naming the tree, its lock taken (see make_server).
inline e_Server *open_server(const DeviceRoot &root)
{
    setenv("VESK_ROOT", root.root().c_str(), 1);
    return make_server();
}

// free_server, then VESK_ROOT is unset again.
inline void close_server(e_Server *sv)
{
    free_server(sv);
    unsetenv("VESK_ROOT");
}

} // namespace vesk::testing
