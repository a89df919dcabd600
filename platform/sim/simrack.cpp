// simrack <rack file> [device file path]: plays the boards of a rack file for a veskserver
// in another process. It writes the hardware list and the device file (default
// "/Vesk/hw.db") under VESK_ROOT, listens on each board's reader device path and answers
// the server as the board would. Board data follow the master clock of the simulated
// register window: the boards move by the ticks the window's counter moved. Ends on
// SIGTERM or SIGINT. Every command a board is sent is appended, one line each, to
// "<reader device path>.transcript" under VESK_ROOT, so that tests in another process can
// check what the server told the board.
//
// A test in another process changes a board's inputs while the server runs by writing
// "<reader device path>.inputs" under VESK_ROOT: the channels' values as in the rack file's
// "volts" column (volts; on a thermocouple board temperatures; on the high level board
// whole volts, its counts at unit gain). The file is read again whenever it changes; once
// its values are in the board, "<reader device path>.inputs.taken" holds the same text, so
// that the test knows from when on the board sends them. "<reader device path>.bridges"
// sets, the same way, the resistance of each bridge channel's arms in ohms (350 unless
// told), from which a switched-in shunt moves the channel's input. On the low level board
// "<reader device path>.mailbox" says how its mailbox answers from the next byte on:
// "answer" (as it should), "error" (0x99) or "silent" (it stops answering).
//
// Faults the same way, in "<device path>.fault" (taken when "<device path>.fault.taken"
// holds the same text): a vehicle bus module's row ("VBM_", played behind its parent board)
// takes "silent" (reads its commands and answers none), "slow MS" (every answer MS
// milliseconds after its command), "late MS COMMAND" (the answer to the next COMMAND MS
// milliseconds after it; the module answers in order, so the answers behind it wait too),
// "hold COMMAND" (that answer waits until the file says "release") or "none". Its control commands go to "<device path>.transcript" as they come. A
// vehicle-bus adapter's row ("VBus_") is played as the adapter (sim/avtadapter.h): "end"
// ends the stream the server has open now, as a lost adapter does, "end all" ends every
// stream as soon as the server opens it, "none" lets them be. Its transcript has "open"
// for each stream the server opened, "reset" for each reset and every message the server
// sent, in hexadecimal.
//
// The register boards (kinds 2 and 1) live on the register window: their board memory is
// written to the memory device of their board number ("/dev/vesk/eeprom/<n>") before the
// server reads it, and the server's register stores reach them through
// "/dev/vesk/registers" (sim/reghook.h), so that the low level board's mailbox answers
// inside the store as on the part. The low level board's transcript is its mailbox's.
// Board data follow the count of every tick the counter moved (sim_window_ticks_map), so
// none is lost however fast a test moves the counter.
//
// The rack file's "card_size" line (512 MiB without one) goes to "/dev/vesk/card.size"
// under VESK_ROOT, where the device's card-space query finds the simulated card's size
// (sim/card.h).
//
// The device's battery-backed RAM disk ("/dev/ramdisk" under VESK_ROOT) keeps its store
// through a restart of the server, of simrack or of both on the same tree, as it keeps it
// through a power failure on the device: each server that boots there reads bit 0 of the
// status register 0x803A as 1 once an earlier boot wrote the RAM disk, and as 0 on a new
// (all-zero) one, which it then formats. VESK_SIM_FLAT_BATTERY=1 in the server's
// environment plays a flat battery: the bit reads 0 and every boot formats the store.
//
// A test that steps the server's loop timer itself gives simrack one end of a stream socket
// as the descriptor named by VESK_SIMRACK_SYNC_FD. For each byte it writes there, simrack
// first answers everything the server had sent the boards by then, then writes one byte
// back: a tick stepped after that reply finds every board's answer already with the server,
// however late this process was scheduled, as on the rack where a module echoes long before
// the next tick.
#include "sim/avtadapter.h"
#include "sim/busmod.h"
#include "sim/card.h"
#include "sim/devices.h"
#include "sim/digboards.h"
#include "sim/expboard.h"
#include "sim/filestamp.h"
#include "sim/hlboard.h"
#include "sim/hlsboard.h"
#include "sim/llboard.h"
#include "sim/rack.h"
#include "sim/reghook.h"
#include "sim/tcboard.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <math.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kHighLevelDivider = 0x8032;
constexpr uint32_t kLowLevelTicksPerScan = 100;
constexpr size_t kWindowSize = 65536;

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

// The descriptor of VESK_SIMRACK_SYNC_FD, or -1 when it names none that is open.
int sync_descriptor()
{
    const char *v = getenv("VESK_SIMRACK_SYNC_FD");
    if (!v || !*v)
        return -1;
    char *end = nullptr;
    errno = 0;
    const long fd = strtol(v, &end, 10);
    if (errno != 0 || *end != '\0' || fd < 3 || fd > 1023 || fcntl(static_cast<int>(fd), F_GETFD) < 0)
        return -1;
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
}

struct Slot {
    SimRackBoard spec;
    std::string host;
    int listener = -1;
    int conn = -1;
    std::unique_ptr<SimExpBoard> model;
    std::unique_ptr<SimThermocoupleBanks> banks; // thermocouple boards (kinds 17 and 21)
    std::unique_ptr<SimHlsBoard> hls;  // an HLS board answers in place of the model
    std::unique_ptr<SimHighLevelBoard> high; // register boards: no commands on the reader
    std::unique_ptr<SimLowLevelBoard> low;
    std::unique_ptr<SimBusModule> bus; // a bus module board: it speaks through its parent
    Slot *parent = nullptr;            // the bus module's
    std::unique_ptr<SimAvtAdapter> avt; // a vehicle-bus adapter: it owns the connection
    bool end_all = false;              // the adapter's streams end as soon as they are opened
    size_t logged = 0;                 // transcript lines already in the file
    // The values files a test writes while the server runs, and the server's state file
    // of the reader, which says whether the board runs.
    SimFileStamp inputs_file, bridges_file, mailbox_file, fault_file, state_file;
    std::string inputs_path, bridges_path, mailbox_path, fault_path, state_path, transcript_path;
    bool running = false;
    void set_inputs(const std::string &text)
    {
        const std::vector<double> v = numbers(text);
        for (size_t c = 0; c < v.size(); c++) {
            if (high && c < static_cast<size_t>(SimHighLevelBoard::kChannels)) {
                // The server turns counts into volts as counts / gain - stored offset.
                const double counts = (v[c] + high->cal[c].offset[0]) * high->cal[c].gain[0];
                high->counts[c] =
                    static_cast<int16_t>(counts > 32767.0 ? 32767 : counts < -32768.0 ? -32768 : lround(counts));
            }
            if (low && c < static_cast<size_t>(SimLowLevelBoard::kChannels))
                low->volts[c] = v[c];
            if (hls && c < hls->board.input_volts.size())
                hls->board.input_volts[c] = v[c];
            if (banks && c < 32)
                banks->temperatures[c] = static_cast<float>(v[c]);
            if (c < model->input_volts.size())
                model->input_volts[c] = v[c];
        }
    }
    // The bridge arms' resistance per channel (ohms), which sets what a shunt moves.
    void set_bridges(const std::string &text)
    {
        const std::vector<double> v = numbers(text);
        for (size_t c = 0; c < v.size() && c < model->bridge_ohms.size(); c++)
            model->bridge_ohms[c] = v[c];
    }
    // How the low level board's mailbox answers: an unknown word changes nothing.
    void set_mailbox(const std::string &text)
    {
        if (!low)
            return;
        const std::string word = text.substr(0, text.find_first_of(" \t\r\n"));
        const struct {
            const char *word;
            SimLowLevelBoard::Fault fault;
        } kWords[] = {{"answer", SimLowLevelBoard::Fault::None},
                      {"error", SimLowLevelBoard::Fault::Error},
                      {"silent", SimLowLevelBoard::Fault::Silent}};
        for (const auto &w : kWords)
            if (word == w.word) {
                low->fault = w.fault;
                low->fault_after = low->bytes_seen;
            }
    }
    void set_fault(const std::string &text)
    {
        const std::string line = text.substr(0, text.find('\n'));
        if (bus) {
            if (!bus->set_fault(line))
                fprintf(stderr, "simrack: %s: fault \"%s\" not known\n", spec.name.c_str(), line.c_str());
        } else if (avt) {
            end_all = line == "end all";
            if (line == "end" || end_all)
                end_stream();
        }
    }
    // The adapter's stream ends: the server reads the end of its file.
    void end_stream()
    {
        if (avt && conn >= 0)
            avt->set_descriptor(-1);
        conn = -1;
    }
    void poll_inputs()
    {
        poll_file(inputs_path, inputs_file, &Slot::set_inputs);
        poll_file(bridges_path, bridges_file, &Slot::set_bridges);
        poll_file(mailbox_path, mailbox_file, &Slot::set_mailbox);
        if (bus || avt)
            poll_file(fault_path, fault_file, &Slot::set_fault);
    }
    // Whether the server has the board running, read again only when its state changed.
    bool poll_running()
    {
        switch (state_file.poll(state_path)) {
        case SimFileStamp::Gone:
            running = false;
            break;
        case SimFileStamp::Changed:
            running = sim_reader_state(host).running;
            break;
        case SimFileStamp::Same:
            break;
        }
        return running;
    }
    static std::vector<double> numbers(const std::string &text)
    {
        std::vector<double> v;
        for (const char *at = text.c_str(); *at != '\0';) {
            char *end = nullptr;
            const double x = strtod(at, &end);
            if (end == at)
                break;
            v.push_back(x);
            at = end;
            while (*at == ',' || *at == ' ' || *at == '\n' || *at == '\r' || *at == '\t')
                at++;
        }
        return v;
    }
    // Takes a values file when it is new or has changed since it was last read; once its
    // values are in the board, "<file>.taken" holds the same text.
    void poll_file(const std::string &path, SimFileStamp &w, void (Slot::*apply)(const std::string &))
    {
        if (w.poll(path) != SimFileStamp::Changed)
            return;
        FILE *f = fopen(path.c_str(), "re");
        if (!f)
            return;
        char text[4096] = {};
        const size_t n = fread(text, 1, sizeof text - 1, f);
        fclose(f);
        text[n] = '\0';
        (this->*apply)(text);
        const std::string taken = path + ".taken", part = taken + ".part";
        if (FILE *t = fopen(part.c_str(), "we")) {
            const bool ok = fwrite(text, 1, n, t) == n;
            if (fclose(t) == 0 && ok)
                rename(part.c_str(), taken.c_str());
        }
    }
    const std::vector<std::string> &transcript() const
    {
        return bus ? bus->transcript : hls ? hls->transcript : low ? low->transcript : model->transcript;
    }
    void log_transcript()
    {
        if (avt)
            append_transcript(avt->transcript(logged), 0);
        else
            append_transcript(transcript(), logged);
    }
    void append_transcript(const std::vector<std::string> &t, size_t from)
    {
        if (from >= t.size())
            return;
        if (FILE *f = fopen(transcript_path.c_str(), "ae")) {
            for (size_t i = from; i < t.size(); i++, logged++)
                fprintf(f, "%s\n", t[i].c_str());
            fclose(f);
        }
    }
    std::string feed(const std::string &bytes)
    {
        if (high || low)
            return std::string();
        return hls ? hls->feed(bytes) : model->feed(bytes);
    }
    std::string clock(uint32_t ticks, const unsigned char *window)
    {
        if (high) {
            uint16_t divider;
            memcpy(&divider, window + kHighLevelDivider, 2);
            std::string out;
            for (const std::string &scan : high->clock(ticks, divider))
                out += scan;
            return out;
        }
        if (low) {
            // The mailbox programs no scan rate the model keeps: one scan each 100 ticks.
            std::string out;
            for (const std::string &block : low->clock(ticks, kLowLevelTicksPerScan))
                out += block;
            return out;
        }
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

// Puts the bytes at that offset of a board memory device, made 0xFF when new.
bool write_board_memory(const std::string &path, off_t at, const std::string &bytes)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (ok && st.st_size < 8192) {
        const std::string blank(8192 - static_cast<size_t>(st.st_size), '\xFF');
        ok = pwrite(fd, blank.data(), blank.size(), st.st_size) == static_cast<ssize_t>(blank.size());
    }
    ok = ok && pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return ok;
}

// Our own mapping of the window file: the one the board device interface gives would start
// a second master clock in this process.
unsigned char *map_window(const std::string &path)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return nullptr;
    struct stat st;
    void *p = MAP_FAILED;
    if (fstat(fd, &st) == 0 &&
        (st.st_size >= static_cast<off_t>(kWindowSize) || ftruncate(fd, static_cast<off_t>(kWindowSize)) == 0))
        p = mmap(nullptr, kWindowSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<unsigned char *>(p);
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
    uint64_t card_bytes = kSimCardDefaultBytes;
    if (!sim_rack_read(argv[1], &boards, &error, &card_bytes) ||
        sim_rack_write_files(root, argc == 3 ? argv[2] : "/Vesk/hw.db", boards, &error) != 0) {
        fprintf(stderr, "simrack: %s\n", error.c_str());
        return 1;
    }
    mkdir((root + "/dev").c_str(), 0755);
    mkdir((root + "/dev/vesk").c_str(), 0755);
    if (!sim_card_set_size(root + kSimCardSizeFile, card_bytes)) {
        fprintf(stderr, "simrack: cannot write %s\n", kSimCardSizeFile);
        return 1;
    }
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    signal(SIGPIPE, SIG_IGN);
    const std::string window = root + "/dev/mem";
    unsigned char *regs = map_window(window);
    uint64_t *total = sim_window_ticks_map(window);
    if (!regs || !total) {
        fprintf(stderr, "simrack: cannot map %s\n", window.c_str());
        return 1;
    }
    std::vector<Slot> slots(boards.size());
    for (size_t i = 0; i < boards.size(); i++) {
        Slot &s = slots[i];
        s.spec = boards[i];
        s.host = root + s.spec.device;
        s.inputs_path = s.host + ".inputs";
        s.bridges_path = s.host + ".bridges";
        s.mailbox_path = s.host + ".mailbox";
        s.fault_path = s.host + ".fault";
        // The reader keeps its state there (sim/devices.h).
        s.state_path = s.host + ".state";
        s.transcript_path = s.host + ".transcript";
        unlink(s.transcript_path.c_str());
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
        if (s.spec.name.compare(0, 5, "VBus_") == 0)
            s.avt = std::make_unique<SimAvtAdapter>(s.host, -1);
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
        if (s.spec.kind == "2" || s.spec.kind == "1") {
            // The register block and the board memory device are the board number's.
            const uint16_t number = static_cast<uint16_t>(atoi(s.spec.address.c_str()) & 7);
            // Its reader's listener made "/dev/vesk" already.
            mkdir((root + "/dev/vesk/eeprom").c_str(), 0755);
            const std::string memory = root + "/dev/vesk/eeprom/" + std::to_string(number);
            bool ok;
            if (s.spec.kind == "2") {
                s.high = std::make_unique<SimHighLevelBoard>();
                s.high->identity = s.spec.serial;
                ok = write_board_memory(memory, 0, s.high->memory());
            } else {
                s.low = std::make_unique<SimLowLevelBoard>(number);
                s.low->identity = s.spec.serial;
                for (size_t c = 0; c < s.spec.volts.size() && c < SimLowLevelBoard::kChannels; c++)
                    s.low->volts[c] = s.spec.volts[c];
                ok = write_board_memory(memory, 0, s.low->characterization()) &&
                     write_board_memory(memory, 0x1E00, s.low->change_record());
                s.low->attach(window);
            }
            if (!ok) {
                fprintf(stderr, "simrack: cannot write %s\n", memory.c_str());
                return 1;
            }
        }
    }
    const bool any_low = std::any_of(slots.begin(), slots.end(), [](const Slot &s) { return s.low != nullptr; });
    std::vector<int> stores; // connections of server processes that send register stores
    const std::string registers = root + "/dev/vesk/registers";
    const int store_listener = sim_register_listen(registers);
    if (store_listener < 0) {
        fprintf(stderr, "simrack: cannot listen at %s\n", registers.c_str());
        return 1;
    }
    // A vehicle bus module has no reader of its own: its parent board carries its ports.
    for (Slot &s : slots) {
        if (s.spec.name.compare(0, 4, "VBM_") != 0 || s.spec.parent.empty())
            continue;
        for (Slot &p : slots)
            if (p.spec.name == s.spec.parent && !p.hls) {
                s.bus = std::make_unique<SimBusModule>();
                s.parent = &p;
                p.model->port_devices.push_back(s.bus.get());
            }
    }
    printf("simrack: %zu boards ready\n", slots.size());
    fflush(stdout);
    // A board's connection: taken when the server opens the reader, then each command the
    // server sent answered at once.
    auto serve = [&](Slot &s) {
        if (s.conn < 0) {
            s.conn = accept(s.listener, nullptr, nullptr);
            if (s.conn >= 0 && s.avt) {
                s.avt->set_descriptor(s.conn);
                if (s.end_all)
                    s.end_stream();
                s.log_transcript();
            }
            return;
        }
        if (s.avt) {
            char b;
            if (recv(s.conn, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
                s.end_stream(); // the server closed it
            else
                s.avt->pump();
            s.log_transcript();
            return;
        }
        char buf[4096];
        ssize_t got = read(s.conn, buf, sizeof buf);
        if (got <= 0) {
            close(s.conn);
            s.conn = -1;
            return;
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
    };
    // Serves the boards until none has anything more from the server.
    auto serve_all_waiting = [&] {
        std::vector<struct pollfd> ready;
        for (;;) {
            ready.clear();
            for (Slot &s : slots)
                ready.push_back({s.conn >= 0 ? s.conn : s.listener, POLLIN, 0});
            if (poll(ready.data(), ready.size(), 0) <= 0)
                return;
            for (size_t i = 0; i < slots.size(); i++)
                if (ready[i].revents & (POLLIN | POLLHUP))
                    serve(slots[i]);
        }
    };
    int sync = sync_descriptor();
    uint64_t last = __atomic_load_n(total, __ATOMIC_RELAXED);
    std::vector<struct pollfd> fds;
    while (!g_stop) {
        fds.clear();
        for (Slot &s : slots)
            fds.push_back({s.conn >= 0 ? s.conn : s.listener, POLLIN, 0});
        fds.push_back({store_listener, POLLIN, 0});
        for (int c : stores)
            fds.push_back({c, POLLIN, 0});
        const size_t sync_at = fds.size();
        if (sync >= 0)
            fds.push_back({sync, POLLIN, 0});
        int n = poll(fds.data(), fds.size(), 10);
        if (n < 0 && errno != EINTR)
            break;
        // Register stores first: the server waits inside each one.
        for (size_t i = 0; i < stores.size(); i++) {
            if (!(fds[slots.size() + 1 + i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            SimRegisterStore st;
            ssize_t got = recv(stores[i], &st, sizeof st, MSG_DONTWAIT);
            // Without a board of our own hooked the store would come back to us.
            if (got == static_cast<ssize_t>(sizeof st) && st.offset < kWindowSize - 1 && any_low) {
                sim_register_written(regs, st.offset, st.value);
                for (Slot &s : slots)
                    if (s.low)
                        s.log_transcript();
            }
            if (got > 0 && send(stores[i], "", 1, MSG_NOSIGNAL) == 1)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            close(stores[i]);
            stores[i] = -1;
        }
        stores.erase(std::remove(stores.begin(), stores.end(), -1), stores.end());
        if (fds[slots.size()].revents & POLLIN) {
            int c = accept4(store_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0)
                stores.push_back(c);
        }
        for (Slot &s : slots)
            s.poll_inputs();
        for (size_t i = 0; i < slots.size(); i++)
            if (fds[i].revents & (POLLIN | POLLHUP))
                serve(slots[i]);
        // What does not wait for the server: a bus module's answers whose time has come,
        // and the resets of an adapter (control requests, which its stream does not show).
        const auto time = std::chrono::steady_clock::now();
        for (Slot &s : slots) {
            if (s.bus) {
                const std::string out = s.bus->due(time);
                Slot &p = *s.parent;
                if (!out.empty() && p.conn >= 0 && !write_all(p.conn, out)) {
                    close(p.conn);
                    p.conn = -1;
                }
                s.log_transcript();
            } else if (s.avt && s.conn >= 0) {
                s.avt->pump();
                s.log_transcript();
            }
        }
        if (sync >= 0 && (fds[sync_at].revents & (POLLIN | POLLHUP | POLLERR))) {
            char asked[64];
            const ssize_t got = read(sync, asked, sizeof asked);
            if (got > 0) {
                // What the server sent before the question is in our sockets by now.
                serve_all_waiting();
                write_all(sync, std::string(static_cast<size_t>(got), 'y'));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                close(sync);
                sync = -1;
            }
        }
        const uint64_t now = __atomic_load_n(total, __ATOMIC_RELAXED);
        const uint64_t moved = now - last;
        last = now;
        if (moved == 0)
            continue;
        const uint32_t ticks = moved > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(moved);
        for (Slot &s : slots) {
            if (s.conn < 0 || s.avt)
                continue;
            const bool running = s.poll_running();
            s.model->processor_running = running;
            if ((s.high || s.low) && !running)
                continue;
            std::string out = s.clock(ticks, regs);
            if (!out.empty() && !write_all(s.conn, out)) {
                close(s.conn);
                s.conn = -1;
            }
        }
    }
    for (int c : stores)
        close(c);
    close(store_listener);
    if (sync >= 0)
        close(sync);
    unlink(registers.c_str());
    for (Slot &s : slots) {
        if (s.low)
            s.low->detach();
        if (s.avt)
            s.end_stream();
        if (s.conn >= 0)
            close(s.conn);
        if (s.listener >= 0)
            close(s.listener);
        unlink(s.host.c_str());
    }
    return 0;
}
