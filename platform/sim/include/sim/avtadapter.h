// Simulated vehicle-bus adapter on a board reader node: the server's "VBus_" client talks
// to it as to the real adapter. It answers the commands the client sends (interface
// switch, options, CAN set-up and transmits), reports a reset (control request 1 on the
// node) with its 5-byte start-up report, and runs a loader with 256 KB of flash memory
// for reflashing. Messages of its own (bus messages, status, errors, option reports) are
// sent on the test's word.
//
// Drive it with pump() from the test (nothing blocks), or let start() run it on a thread
// while the server side blocks (the reflash reads its replies with a bounded wait).
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SimAvtAdapter {
public:
    static constexpr uint32_t kFlashSize = 0x40000;

    // The adapter behind the board end of the node at this host path, opened by a server
    // in this process (the end is looked up anew at every round: a reopen gives a new one).
    explicit SimAvtAdapter(std::string host_path);
    // The adapter on a descriptor of its own (a connection accepted on sim_reader_listen);
    // the host path still tells the resets. The descriptor is closed with the object.
    SimAvtAdapter(std::string host_path, int fd);
    ~SimAvtAdapter();
    SimAvtAdapter(const SimAvtAdapter &) = delete;
    SimAvtAdapter &operator=(const SimAvtAdapter &) = delete;

    // Firmware version byte of the start-up report (default 0x43).
    void set_firmware(uint8_t v);
    // Start in the loader after a reset (the report then says 45).
    void set_boot_in_loader(bool on);
    // Read every command and answer none.
    void set_silent(bool on);
    // A write to this flash address keeps the old byte (a worn cell); -1 for none.
    void set_stuck_address(long address);
    // The adapter's 16-bit time counter for the next bus messages.
    void set_clock(uint16_t ticks);

    // Resets made so far are not answered (an adapter that was not there yet).
    void forget_resets();
    // The adapter on another descriptor of its own (the server opened its node again), or
    // on none (-1): the one it had is closed. The adapter keeps its state: only a reset
    // brings it back to its power-on state.
    void set_descriptor(int fd);
    // One round: a reset taken, every waiting command read and answered. Never blocks.
    // True when anything happened.
    bool pump();
    void start();
    void stop();
    // Nothing of the client's waits to be read or answered.
    bool idle() const;

    // Raw bytes from the adapter.
    bool send(const std::vector<uint8_t> &bytes);
    // A bus message: header, time stamp when stamps are on, a status byte, the data.
    bool send_bus(const std::vector<uint8_t> &data, uint8_t status = 0);
    bool send_status(uint8_t code);
    bool send_error(uint8_t code, const std::vector<uint8_t> &extra = {});

    // What the client sent: every byte, and the transmits taken from it (bus messages as
    // sent, CAN frames as identifier bytes followed by the data).
    std::vector<uint8_t> received() const;
    std::vector<std::vector<uint8_t>> transmitted() const;
    void clear_received();
    // What happened to the adapter from line `from` on: "open" for each new descriptor,
    // "reset" for each reset taken, and every command message read, as hexadecimal bytes
    // ("E1 99").
    std::vector<std::string> transcript(size_t from = 0) const;
    int resets() const;
    int interface_code() const;  // 0xFFFF until a switch
    bool time_stamps() const;
    bool in_loader() const;
    int erases() const;
    int writes() const;
    std::vector<uint8_t> flash() const;

private:
    int board_fd() const;
    bool send_locked(const std::vector<uint8_t> &bytes);
    void take_reset();
    void command(const uint8_t *m, int n);
    void loader_command(const uint8_t *m, int n);

    std::string path_;
    int own_fd_ = -1;
    mutable std::mutex m_;
    std::vector<uint8_t> in_;        // bytes of an unfinished command
    std::vector<uint8_t> received_;
    std::vector<std::vector<uint8_t>> transmitted_;
    std::vector<std::string> transcript_;
    std::vector<uint8_t> flash_;
    std::vector<uint8_t> can_id_;
    int stops_seen_ = 0;
    int resets_ = 0;
    uint8_t firmware_ = 0x43;
    bool boot_in_loader_ = false;
    bool silent_ = false;
    long stuck_ = -1;
    bool loader_ = false;
    bool stamps_ = false;
    int iface_ = 0xFFFF;
    uint16_t clock_ = 0;
    uint8_t btr0_ = 0, btr1_ = 0;
    int erases_ = 0, writes_ = 0;
    std::atomic<bool> run_{false};
    std::thread th_;
};
