// A rack of simulated expansion boards inside the test's own server: each board's end of
// its reader link is itself a slot of the server, whose reader hands the server's command
// packets to the board model and writes the answers back, so that a main loop pass moves
// commands and answers without threads. The rack owns the server's clock and sleep seams:
// time moves only when code sleeps through the seam (or by pass_ms per main loop pass), and
// each slept millisecond moves the boards' master clock, so board data keeps pace with the
// waits of the code under test.
//
// Header only: tests that use it link the application library.
#pragma once

#include "applcatn/sysdev.h"
#include "sim/devices.h"
#include "sim/expboard.h"
#include "sim/hlsboard.h"
#include "vbus/e_server.h"
#include "vbus/sv_expmod2.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vesk::testing {

class BoardRack {
public:
    struct Board {
        SimExpBoard model;
        int slot = -1;
        int server_id = -1; // the board's client (reader slot) in the server
        int board_id = -1;  // the board's own end, a slot of the same server
        std::string device, host; // the reader device, when the board sits behind one
        std::unique_ptr<SimHlsBoard> hls; // an HLS board answers in place of the model
        explicit Board(int channels) : model(channels) {}
        std::string feed(const std::string &bytes) { return hls ? hls->feed(bytes) : model.feed(bytes); }
        std::string clock(uint32_t ticks) { return hls ? hls->clock(ticks) : model.clock(ticks); }
    };

    explicit BoardRack(e_Server *sv) : sv_(sv)
    {
        the() = this;
        now_ = {1000000, 0};
        e_sv_set_clock(clock);
        e_sv_set_sleep(sleep);
        e_sv_hook_add(sv_, &sv_->pass_hooks, on_pass, this, 0);
        // Stands in for the loop timer: a pass never waits for ever for a board that has
        // nothing to say yet.
        keep_busy();
    }
    ~BoardRack()
    {
        e_sv_hook_remove(sv_, &sv_->pass_hooks, on_pass, this);
        if (busy_id_ >= 0 && e_sv_client(sv_, busy_id_))
            e_sv_delete_client(sv_, busy_id_);
        for (auto &b : boards_) {
            if (e_sv_client(sv_, b->board_id))
                e_sv_delete_client(sv_, b->board_id);
            if (e_sv_client(sv_, b->server_id))
                e_sv_delete_client(sv_, b->server_id);
            if (b->slot >= 0)
                Sys_SlotArray[b->slot] = BoardSlot{};
        }
        e_sv_set_clock(nullptr);
        e_sv_set_sleep(nullptr);
        the() = nullptr;
    }

    // A board in a slot: the slot's record filled (name, kind, client, row), the server's
    // client made and set up with the client kind's setup (sv_expmod2_setup when none).
    Board &add(int slot, uint32_t kind, const char *name, int (*setup)(e_Server *, int) = nullptr, int channels = 16,
               e_Relation *row = nullptr)
    {
        auto b = std::make_unique<Board>(channels);
        int sp[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0)
            abort();
        fcntl(sp[0], F_SETFL, O_NONBLOCK);
        fcntl(sp[1], F_SETFL, O_NONBLOCK);
        e_Client *c = e_sv_new_client(sv_, sp[0]);
        c->mode = ModeDevice;
        c->name = strdup(name);
        c->connector = strdup(name);
        c->board_slot = slot;
        c->src_id = static_cast<unsigned short>(c->client_id);
        b->server_id = c->client_id;
        e_Client *bc = e_sv_new_client(sv_, sp[1]);
        bc->name = strdup("SimBoard");
        bc->reader = board_reader;
        b->board_id = bc->client_id;
        b->slot = slot;
        BoardSlot &s = Sys_SlotArray[slot];
        s = BoardSlot{};
        snprintf(s.name, sizeof s.name, "%s", name);
        s.kind = kind;
        s.client = static_cast<int16_t>(b->server_id);
        s.row = row;
        boards_.push_back(std::move(b));
        Board &ref = *boards_.back();
        (setup ? setup : sv_expmod2_setup)(sv_, ref.server_id);
        return ref;
    }

    // An HLS board (its model with smart module ports) in a slot, as add makes the others.
    Board &add_hls(int slot, uint32_t kind, const char *name, int (*setup)(e_Server *, int), int channels = 16,
                   e_Relation *row = nullptr)
    {
        Board &b = add(slot, kind, name, [](e_Server *, int) { return 1; }, channels, row);
        b.hls = std::make_unique<SimHlsBoard>(channels);
        setup(sv_, b.server_id);
        return b;
    }

    // A board behind a simulated board reader device: the server's client is made as the
    // device file makes it (the device opened through the board device interface), and the
    // model answers on the simulator's board end of that device.
    Board &add_device(int slot, uint32_t kind, const char *name, const char *device_path,
                      int (*setup)(e_Server *, int), int channels = 16, e_Relation *row = nullptr)
    {
        auto b = std::make_unique<Board>(channels);
        int id = e_sv_add_source(sv_, device_path, name);
        if (id < 0)
            abort();
        e_Client *c = sv_->clients[id];
        c->settings = e_rel_set_value(c->settings ? c->settings : e_rel_new(0, 0), "device", device_path);
        c->board_slot = slot;
        b->server_id = id;
        b->device = device_path;
        const char *root = getenv("VESK_ROOT");
        b->host = std::string(root ? root : "") + device_path;
        int fd = dup(sim_reader_board_fd(b->host));
        fcntl(fd, F_SETFL, O_NONBLOCK);
        e_Client *bc = e_sv_new_client(sv_, fd);
        bc->name = strdup("SimBoard");
        bc->reader = board_reader;
        b->board_id = bc->client_id;
        b->slot = slot;
        BoardSlot &s = Sys_SlotArray[slot];
        s = BoardSlot{};
        snprintf(s.name, sizeof s.name, "%s", name);
        s.kind = kind;
        s.client = static_cast<int16_t>(id);
        s.row = row;
        boards_.push_back(std::move(b));
        Board &ref = *boards_.back();
        if (setup)
            setup(sv_, id);
        return ref;
    }

    // Runs main loop passes until the boards and the server have nothing more to say.
    void settle(int max_passes = 64)
    {
        for (int i = 0; i < max_passes && readable(); i++)
            e_sv_main_loop(sv_);
    }
    // Moves every board's master clock by ticks and lets the server read what they sent.
    void step(uint32_t ticks)
    {
        for (auto &b : boards_) {
            if (!b->host.empty())
                b->model.processor_running = sim_reader_state(b->host).running;
            std::string out = b->clock(ticks);
            if (!out.empty())
                e_sv_write(sv_, b->board_id, out.data(), static_cast<int>(out.size()));
        }
        settle();
    }
    // A slot that is always readable, so that main loop passes never wait (the rack makes
    // it at once).
    void keep_busy()
    {
        if (busy_id_ >= 0)
            return;
        int fd = open("/dev/zero", O_RDONLY | O_CLOEXEC);
        e_Client *c = e_sv_new_client(sv_, fd);
        c->name = strdup("Busy");
        c->reader = discard;
        busy_id_ = c->client_id;
        // It wakes every pass as the loop timer would (without counting ticks).
        sv_->loop_timer = busy_id_;
    }
    Board &board(size_t i) { return *boards_[i]; }
    // The test's time (seconds and microseconds since an arbitrary start).
    struct timeval now() const { return now_; }
    void advance_ms(long ms)
    {
        long us = now_.tv_usec + (ms % 1000) * 1000;
        now_.tv_sec += ms / 1000 + us / 1000000;
        now_.tv_usec = us % 1000000;
        if (pace_ && !boards_.empty())
            pending_ticks_ += static_cast<double>(ms) * boards_.front()->model.master_clock / 1000.0;
    }
    // Milliseconds per main loop pass (0: time moves only in sleeps).
    long pass_ms = 0;
    // Whether slept time moves the boards' master clock.
    void pace(bool on) { pace_ = on; }
    int sleeps = 0;

private:
    static BoardRack *&the()
    {
        static BoardRack *r = nullptr;
        return r;
    }
    static void clock(struct timeval *tv) { *tv = the()->now_; }
    static void sleep(int ms)
    {
        BoardRack *r = the();
        r->sleeps++;
        r->advance_ms(ms);
        r->flush_ticks();
    }
    void flush_ticks()
    {
        uint32_t t = static_cast<uint32_t>(pending_ticks_);
        if (t == 0)
            return;
        pending_ticks_ -= t;
        for (auto &b : boards_) {
            if (!b->host.empty())
                b->model.processor_running = sim_reader_state(b->host).running;
            std::string out = b->clock(t);
            if (!out.empty())
                e_sv_write(sv_, b->board_id, out.data(), static_cast<int>(out.size()));
        }
    }
    static int on_pass(e_Server *sv, void *arg, void *)
    {
        auto *r = static_cast<BoardRack *>(arg);
        if (r->pass_ms)
            r->advance_ms(r->pass_ms);
        // Fragmented answers go out one piece per pass.
        for (auto &b : r->boards_) {
            if (!b->model.pending_pieces.empty()) {
                std::string piece = b->model.pending_pieces.front();
                b->model.pending_pieces.erase(b->model.pending_pieces.begin());
                e_sv_write(sv, b->board_id, piece.data(), static_cast<int>(piece.size()));
            }
        }
        return 0;
    }
    static int board_reader(e_Server *sv, int id, char *, int count)
    {
        e_Client *c = e_sv_client(sv, id);
        if (!c)
            return -1;
        if (count <= 0) {
            e_sv_mark_deleting(sv, id, 4);
            return 1;
        }
        for (auto &b : the()->boards_) {
            if (b->board_id != id)
                continue;
            std::string out = b->feed(std::string(c->input, static_cast<size_t>(c->input_length)));
            c->input_length = 0;
            if (!out.empty())
                e_sv_write(sv, id, out.data(), static_cast<int>(out.size()));
        }
        return 1;
    }
    static int discard(e_Server *sv, int id, char *, int)
    {
        if (e_Client *c = e_sv_client(sv, id))
            c->input_length = 0;
        return 1;
    }
    bool readable()
    {
        std::vector<struct pollfd> fds;
        for (auto &b : boards_) {
            for (int id : {b->server_id, b->board_id}) {
                e_Client *c = e_sv_client(sv_, id);
                if (c && c->fd >= 0)
                    fds.push_back({c->fd, POLLIN, 0});
            }
            if (!b->model.pending_pieces.empty())
                return true;
        }
        return !fds.empty() && poll(fds.data(), fds.size(), 0) > 0;
    }

    e_Server *sv_;
    std::vector<std::unique_ptr<Board>> boards_;
    struct timeval now_ = {1000000, 0};
    bool pace_ = true;
    double pending_ticks_ = 0;
    int busy_id_ = -1;
};

} // namespace vesk::testing
