// A simulated vehicle bus module behind an expansion board: text commands on its control
// port (0x2000 + n) answered "code|text", transmit requests on its data port (0x2800 + n),
// periodic transmit slots, and bus traffic that the test queues, sent on the data port
// with the module's time deltas. The board model hands it the packets of its ports.
#pragma once

#include "sim/expboard.h"

#include <stdint.h>

#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <vector>

class SimBusModule : public SimPortDevice {
public:
    std::string packet(SimExpBoard &board, const SimPacket &p) override;
    std::string clock(SimExpBoard &board, uint32_t ticks) override;

    // One bus message: header byte (0x40 | n for a bus message, 0xC0 | n for an extended
    // one) and its bytes, sent delta ticks after the one before it.
    struct Message {
        uint8_t header;
        std::string bytes;
        uint32_t delta;
    };
    // Queued traffic goes out at the next clock step while the module runs, all in one
    // data packet stamped with the module's time.
    void queue(uint8_t header, const std::string &bytes, uint32_t delta = 0);
    // The data packet of messages as the module builds it (stamp, then each message and
    // its delta in 7-bit groups).
    static std::string data_packet(uint16_t data_port, uint32_t stamp, const std::vector<Message> &messages);
    static std::string delta_bytes(uint32_t delta);

    int control_port = -1, data_port = -1; // learnt from the first packet on each
    std::vector<std::string> transcript;   // control commands in order
    std::vector<std::string> transmitted;  // bytes of each transmit request
    int slots = 4;                         // periodic transmit slots of the module
    struct Periodic {
        std::string request, mask, value, handle;
        unsigned long increment = 0;
    };
    std::map<std::string, Periodic> periodics; // by handle
    bool running = false;
    std::map<std::string, std::string> settings; // NAME=value commands
    // Faults: a command with this text answers code 5; answers are not sent while silent.
    std::string refuse;
    bool silent = false;
    // Faults of time: every answer comes slow_ms after its command (a module busy with
    // something else), and the answer to the next command with the text late_command comes
    // late_ms after it, or (late_ms -1) only once released. The module answers its commands
    // one after another, so an answer held back holds back the answers behind it.
    int slow_ms = 0;
    std::string late_command;
    int late_ms = 0;
    // Takes a fault as a test words it: "none" (which also releases what is held),
    // "silent", "slow MS", "late MS COMMAND", "hold COMMAND" (late until released) or
    // "release"; false (nothing changed) when the line says none of these.
    bool set_fault(const std::string &line);
    // The answers held back whose time has come by now, as packets in order.
    std::string due(std::chrono::steady_clock::time_point now);
    uint32_t stamp = 0;

private:
    std::string answer(const std::string &text);
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> held_;
    Periodic pending_;
    std::vector<Message> queued_;
};

// CAT data links: "CAT_PCM" (port 0) and "CAT_ECM" (port 1) units with RUN, RUN_PORT,
// RESET and the PCM settings. While a link runs, the frames and messages the test queued
// go out at the next clock step: PCM frames as they are, ECM messages as channel byte,
// flag byte and message bytes.
class SimCatFirmware : public SimFirmware {
public:
    void command(SimExpBoard &board, const SimCommand &cmd, std::vector<std::string> &lines, std::string &err) override;
    std::string clock(SimExpBoard &board, uint32_t ticks) override;
    struct Link {
        bool running = false;
        int port = -1;
        int resets = 0;
        std::vector<std::string> queued;
    };
    Link pcm, ecm;
    void queue_pcm(const std::string &frame) { pcm.queued.push_back(frame); }
    void queue_ecm(uint8_t chan, uint8_t flags, const std::string &message);
};
