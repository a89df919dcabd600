// A simulated rack of boards described by a rack file: a tab-separated table with a header
// line and one row per board. Columns: "name" (the device name, "Brg_3"), "kind" (board kind
// code), "address", "serial", "version", "db_serial", "device" (the reader device path);
// model columns, all optional: "channels" (16), "volts" (input volts of the channels,
// separated by commas; on a thermocouple board their temperatures), "processor" (1: the
// board sends processor board scans),
// "counter_divider", "input_divider", "eeprom" (the board memory device number 0..7 that
// the board carries; its memory is made, 0xFF when new), "app_name" and "gps_model" (what
// the DIO and universal digital firmware report), "modules" (the smart modules of an HLS
// board by channel and serial: "3:SMSTRF1UA-1234,6:SMITC1-1234"), "ecns" (the board's engineering
// change list as the hardware list keeps it: "1239;20030115,1298;20040302"), and the device file's
// "module_address", "parent" and "interface" of a board hung on another one (a DIO's GPS
// board or vehicle-bus bank board: "parent" DIO_5, "module_address" "IO_BANK_B CHANNEL=1"). The board kind chooses the
// firmware (sim_make_firmware, sim/digboards.h). A line "card_size", a tab and a size
// ("6G", "512M", bytes) is no board: it gives the simulated PC card's size (sim/card.h).
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

struct SimRackBoard {
    std::string name, kind, address, serial, version, db_serial, device;
    int channels = 16;
    std::vector<double> volts;
    bool processor = false;
    uint32_t counter_divider = 0, input_divider = 0;
    int eeprom = -1;
    std::string app_name, gps_model;
    std::string module_address, parent, interface;
    std::vector<std::pair<int, std::string>> modules;
    std::string ecns;
    // "tcevisible" 0: the hardware list marks the board as one the device does not use.
    bool visible = true;
};

// The boards of a rack file and, when it states one, the card's size into *card_bytes
// (left alone otherwise); false with a reason when a row cannot be used.
bool sim_rack_read(const std::string &host_path, std::vector<SimRackBoard> *boards, std::string *error,
                   uint64_t *card_bytes = nullptr);
// Writes, under the host root, "/var/state/hw.txt" (one row per board: name, kind, address,
// serial, version, db_serial, tcevisible, and parent, interface, module_address when a board
// names a parent or interface, and ecns when a board has an engineering change list) and the device file at db_device_path (qemname, device,
// module_address, server_buffer_hint, serial, and then parent and interface), and makes the board memories that do not
// exist yet. Names and values holding a tab or a line end are refused. 0, or -1 with the
// reason.
int sim_rack_write_files(const std::string &root, const std::string &db_device_path,
                         const std::vector<SimRackBoard> &boards, std::string *error);
