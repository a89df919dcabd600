// simrack <rack file> [device file path]: plays the boards of a rack file for a veskserver
// in another process. It writes the hardware list and the device file (default
// "/Vesk/hw.db") under VESK_ROOT, listens on each board's reader device path and answers
// the server as the board would. Board data follow the master clock of the simulated
// register window: the boards move by the ticks the window's counter moved. Ends on
// SIGTERM or SIGINT. Every command a board is sent is appended, one line each, to
// "<reader device path>.transcript" under VESK_ROOT, so that tests in another process can
// check what the server told the board.
#include "sim/busmod.h"
#include "sim/devices.h"
#include "sim/digboards.h"
#include "sim/expboard.h"
#include "sim/hlsboard.h"
#include "sim/rack.h"
#include "sim/tcboard.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

struct Slot {
    SimRackBoard spec;
    std::string host;
    int listener = -1;
    int conn = -1;
    std::unique_ptr<SimExpBoard> model;
    std::unique_ptr<SimThermocoupleBanks> banks; // thermocouple boards (kinds 17 and 21)
    std::unique_ptr<SimHlsBoard> hls;  // an HLS board answers in place of the model
    std::unique_ptr<SimBusModule> bus; // a bus module board: it speaks through its parent
    size_t logged = 0;                 // transcript lines already in the file
    const std::vector<std::string> &transcript() const { return hls ? hls->transcript : model->transcript; }
    void log_transcript()
    {
        const std::vector<std::string> &t = transcript();
        if (logged >= t.size())
            return;
        if (FILE *f = fopen((host + ".transcript").c_str(), "ae")) {
            for (; logged < t.size(); logged++)
                fprintf(f, "%s\n", t[logged].c_str());
            fclose(f);
        }
    }
    std::string feed(const std::string &bytes) { return hls ? hls->feed(bytes) : model->feed(bytes); }
    std::string clock(uint32_t ticks)
    {
        std::string out = hls ? hls->clock(ticks) : model->clock(ticks);
        if (banks)
            out += banks->clock(ticks);
        return out;
    }
};

bool write_all(int fd, const std::string &bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            struct pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: simrack <rack file> [device file path]\n");
        return 2;
    }
    const char *r = getenv("VESK_ROOT");
    const std::string root = r ? r : "";
    std::vector<SimRackBoard> boards;
    std::string error;
    if (!sim_rack_read(argv[1], &boards, &error) ||
        sim_rack_write_files(root, argc == 3 ? argv[2] : "/Vesk/hw.db", boards, &error) != 0) {
        fprintf(stderr, "simrack: %s\n", error.c_str());
        return 1;
    }
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    signal(SIGPIPE, SIG_IGN);
    std::vector<Slot> slots(boards.size());
    for (size_t i = 0; i < boards.size(); i++) {
        Slot &s = slots[i];
        s.spec = boards[i];
        s.host = root + s.spec.device;
        unlink((s.host + ".transcript").c_str());
        s.listener = sim_reader_listen(s.host);
        if (s.listener < 0) {
            fprintf(stderr, "simrack: cannot listen at %s\n", s.host.c_str());
            return 1;
        }
        s.model = std::make_unique<SimExpBoard>(s.spec.channels);
        for (size_t c = 0; c < s.spec.volts.size() && c < s.model->input_volts.size(); c++)
            s.model->input_volts[c] = s.spec.volts[c];
        s.model->processor = s.spec.processor;
        s.model->counter_divider = s.spec.counter_divider;
        s.model->input_divider = s.spec.input_divider;
        s.model->firmware = sim_make_firmware(*s.model, s.spec);
        if (s.spec.kind == "17" || s.spec.kind == "21") {
            // The "volts" column gives the channels' temperatures.
            s.banks = std::make_unique<SimThermocoupleBanks>(*s.model, s.spec.kind == "17" ? 8 : 32);
            for (size_t c = 0; c < s.spec.volts.size() && c < 32; c++)
                s.banks->temperatures[c] = static_cast<float>(s.spec.volts[c]);
        }
        if (s.spec.kind == "19" || s.spec.kind == "4115") {
            s.hls = std::make_unique<SimHlsBoard>(s.spec.channels);
            for (size_t c = 0; c < s.spec.volts.size() && c < s.hls->board.input_volts.size(); c++)
                s.hls->board.input_volts[c] = s.spec.volts[c];
            for (const auto &[ch, serial] : s.spec.modules)
                s.hls->plug(ch, std::make_unique<SimSmartModule>(serial));
        }
    }
    // A vehicle bus module has no reader of its own: its parent board carries its ports.
    for (Slot &s : slots) {
        if (s.spec.name.compare(0, 4, "VBM_") != 0 || s.spec.parent.empty())
            continue;
        for (Slot &p : slots)
            if (p.spec.name == s.spec.parent && !p.hls) {
                s.bus = std::make_unique<SimBusModule>();
                p.model->port_devices.push_back(s.bus.get());
            }
    }
    printf("simrack: %zu boards ready\n", slots.size());
    fflush(stdout);
    const std::string window = root + "/dev/mem";
    uint16_t last = sim_window_peek16(window, 0x803C);
    while (!g_stop) {
        std::vector<struct pollfd> fds;
        for (Slot &s : slots)
            fds.push_back({s.conn >= 0 ? s.conn : s.listener, POLLIN, 0});
        int n = poll(fds.data(), fds.size(), 10);
        if (n < 0 && errno != EINTR)
            break;
        for (size_t i = 0; i < slots.size(); i++) {
            Slot &s = slots[i];
            if (!(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            if (s.conn < 0) {
                s.conn = accept(s.listener, nullptr, nullptr);
                continue;
            }
            char buf[4096];
            ssize_t got = read(s.conn, buf, sizeof buf);
            if (got <= 0) {
                close(s.conn);
                s.conn = -1;
                continue;
            }
            std::string out = s.feed(std::string(buf, static_cast<size_t>(got)));
            s.log_transcript();
            for (const std::string &piece : s.model->pending_pieces)
                out += piece;
            s.model->pending_pieces.clear();
            if (!out.empty() && !write_all(s.conn, out)) {
                close(s.conn);
                s.conn = -1;
            }
        }
        uint16_t now = sim_window_peek16(window, 0x803C);
        uint16_t ticks = static_cast<uint16_t>(now - last);
        last = now;
        if (now == 0xFFFF || ticks == 0)
            continue;
        for (Slot &s : slots) {
            if (s.conn < 0)
                continue;
            s.model->processor_running = sim_reader_state(s.host).running;
            std::string out = s.clock(ticks);
            if (!out.empty() && !write_all(s.conn, out)) {
                close(s.conn);
                s.conn = -1;
            }
        }
    }
    for (Slot &s : slots) {
        if (s.conn >= 0)
            close(s.conn);
        if (s.listener >= 0)
            close(s.listener);
        unlink(s.host.c_str());
    }
    return 0;
}
