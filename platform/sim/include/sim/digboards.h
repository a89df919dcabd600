// Firmware of the simulated command boards without analog channels: the DIO board (banks
// "IO_BANK_A".."IO_BANK_C", 16-bit input words on port = bank, 24-byte scans of six
// counters on port 256 + bank, output sinks per line), the universal digital board
// (connectors "IOC1".."IOC16", five channels each, data on the port the start names) and
// the recorder interface board. The DIO and universal boards carry the recorder interface
// ("MDINTF") and the GPS clock ("TIMING") too. Each refuses logical units it does not have
// (ERRNO=3), so a wrong unit shows in a test.
#pragma once

#include "sim/expboard.h"

#include <stdint.h>

#include <string>
#include <vector>

// The recorder interface ("MDINTF") as the boards keep it.
struct SimRecorder {
    bool enabled = false;
    bool clock_on = false;
    int record_mode = -1;
    long divider = -1;
    long clocks_before_zero = -1;
    int test_starts = 0;
    bool refuse_test_start = false;  // TEST_START answers ERRNO=3
    // Takes MDINTF settings and TEST_START; false when the command is none of its.
    bool command(const SimCommand &cmd, std::string &err);
};

class SimDioFirmware : public SimFirmware {
public:
    SimDioFirmware(SimExpBoard &board, int kind, const std::string &app_name, const std::string &gps_model);
    void command(SimExpBoard &board, const SimCommand &cmd, std::vector<std::string> &lines, std::string &err) override;
    std::string clock(SimExpBoard &board, uint32_t ticks) override;
    // The next PPS edge keeps its distance from the board's time.
    void stamp_restarted(SimExpBoard &board, uint32_t was) override;

    struct Bank {
        bool input_running = false, counter_running = false;
        int input_port = -1, counter_port = -1;
        uint32_t input_divider = 0, counter_divider = 0;
        uint32_t input_phase = 0, counter_phase = 0;
        uint16_t input_word = 0;        // the level of the 16 input lines
        uint16_t input_step = 0;        // added to the word after each sample
        uint32_t counts[6] = {};        // the counters' registers
        uint32_t steps[6] = {1, 2, 3, 4, 5, 6}; // added after each scan
        std::string sinks[8];           // last OUTPUT_SINK per line ("" never written)
        std::string modes[6];
        long sources[6] = {-1, -1, -1, -1, -1, -1};
        bool shutdown = true;
    };
    int banks;
    std::vector<Bank> bank;
    SimRecorder recorder;
    bool gps_timing = false;       // the clock runs locked to GPS
    std::string timing_mode;
    bool timing_run = false;
    int samples_per_packet = 16;   // input words (or counter scans) per data packet

    // The GPS port: while "SET LUN=GPS RUN=ON", the receiver bytes the test queued go out on
    // RX_PORT as kind 1 packets of at most chunk bytes, stamped with the board time of the
    // step that sends them; PPS edges every pps_period ticks (0: none) as kind 2 packets
    // stamped with the edge's own time; a time tick (a packet too short for a kind) every
    // heartbeat interval ("SET HEARTBEAT_INTERVAL=", milliseconds).
    struct Gps {
        bool running = false;
        int port = -1;
        int baud = 0, divisor = 1, latency = 0, terminator = -1;
        std::string pending;
        size_t chunk = 64;
        uint32_t pps_period = 0, next_pps = 0;
        uint32_t heartbeat_ms = 0, heartbeat_phase = 0;
    };
    Gps gps;
    void gps_receive(const std::string &bytes) { gps.pending += bytes; }
    // Edges from the next multiple of period on.
    void gps_pps(uint32_t period, uint32_t first) { gps.pps_period = period; gps.next_pps = first; }
    static std::string gps_packet(uint16_t port, uint32_t stamp, int kind, const std::string &data);

private:
    int bank_of(const std::string &lun) const;
};

class SimUdbFirmware : public SimFirmware {
public:
    // Connector count 4 (kind 4120), 8, or 16 for kind 24 with a "DBUDB" daughter board.
    SimUdbFirmware(SimExpBoard &board, int kind, const std::string &db_serial, const std::string &app_name,
                   const std::string &gps_model);
    void command(SimExpBoard &board, const SimCommand &cmd, std::vector<std::string> &lines, std::string &err) override;
    std::string clock(SimExpBoard &board, uint32_t ticks) override;

    // Channel order of a connector: input 0, input 1, pulse counter 0, pulse counter 1,
    // quadrature counter 0.
    struct Channel {
        bool running = false;
        int port = -1;
        uint32_t divider = 0, phase = 0;
        std::string mode;               // "PERIOD", "EVENT" or "" (pulse counters)
        uint32_t count = 0, step = 1;   // counters: register and increment per sample
        float value = 1.5f;             // pulse counters in "PERIOD": the float of each pair
        uint16_t bits = 0, bit_count = 0; // inputs: the word being gathered
        bool level = false;             // inputs: toggles each sample
    };
    struct Connector {
        bool shutdown = true;
        std::string excitation, sink;
        Channel ch[5];
    };
    int connectors;
    std::vector<Connector> ioc;
    SimRecorder recorder;

private:
    int connector_of(const std::string &lun) const;
};

class SimMdiFirmware : public SimFirmware {
public:
    void command(SimExpBoard &board, const SimCommand &cmd, std::vector<std::string> &lines, std::string &err) override;
    std::string clock(SimExpBoard &, uint32_t) override { return {}; }
    SimRecorder recorder;
};

struct SimRackBoard;
// The firmware of a rack board's kind, or none (the board is the bridge model alone).
std::unique_ptr<SimFirmware> sim_make_firmware(SimExpBoard &board, const SimRackBoard &spec);
