// The board side of the expansion-board packet link, for the simulated boards and the
// tests that play a board: packets are u16 length (port plus payload), u16 port, payload
// and a pad byte when the length is odd, all little-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct SimPacket {
    uint16_t port = 0;
    std::string payload;
};

// One packet's bytes (the pad byte is 0).
std::string sim_packet(uint16_t port, const std::string &payload);
// A response text on control port n (0..255), one packet per line, then "ERRNO=..." as
// its last packet unless errno_text is empty.
std::string sim_response(int n, const std::vector<std::string> &lines, const std::string &errno_text = "OK");
// A data packet: the 32-bit time stamp, then the data.
std::string sim_data_packet(uint16_t port, uint32_t stamp, const std::string &data);

// Splits whole packets off the front of the stream; a partial packet stays in it.
std::vector<SimPacket> sim_split_packets(std::string &stream);
// Command text of a packet from the server (the payload without a trailing NUL pad).
std::string sim_packet_text(const SimPacket &p);

// Reads what is waiting on a descriptor without blocking and splits it into packets
// (a partial packet stays in carry).
std::vector<SimPacket> sim_read_packets(int fd, std::string &carry);
