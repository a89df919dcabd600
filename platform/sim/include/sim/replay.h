// Recorded byte streams of serial instruments and adapters, played back through a
// pseudo-terminal or a board reader node (the program simreplay, or a test in-process).
//
// A recording is text, one chunk per line: the chunk's time in milliseconds from the start,
// then its bytes as hexadecimal pairs (blanks between them allowed) and/or quoted text with
// the escapes \r \n \t \\ \" and \xHH. Lines that are empty or begin with '#' are skipped.
//
//   # status "VPW operation", then a bus message split over two chunks
//   0    91 07
//   5    05 00 48 6B
//   7    10 41
//   20   "$GPGGA,...*47\r\n"
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct SimChunk {
    uint32_t at_ms = 0;
    std::string bytes;
};

// The chunks of a recording's text; false with the line and the reason in *error. Times
// must not go back.
bool sim_replay_parse(const std::string &text, std::vector<SimChunk> *out, std::string *error);
// The same from a file (host path).
bool sim_replay_load(const std::string &host_path, std::vector<SimChunk> *out, std::string *error);
// Every byte of the chunks in order.
std::string sim_replay_bytes(const std::vector<SimChunk> &chunks);
// One packet of the serial reader device: u16 length (6 + bytes), u16 port, u32 stamp,
// the bytes, one pad byte to even length (all little-endian).
std::string sim_replay_reader_packet(uint16_t port, uint32_t stamp, const std::string &bytes);

struct SimReplayOptions {
    double speed = 1.0;       // 0: no waiting between chunks
    bool packets = false;     // wrap each chunk as a reader packet
    uint16_t port = 1;
    double clock_rate = 10000; // master clock ticks per second for the packets' stamps
};

// Writes the chunks to the descriptor at their times (scaled by 1/speed); the number of
// bytes written, or -1 with errno.
long sim_replay_play(int fd, const std::vector<SimChunk> &chunks, const SimReplayOptions &options);
