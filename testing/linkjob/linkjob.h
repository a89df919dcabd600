// The link job: one desktop session against a booted "veskserver -qem" spoken directly over
// the link protocol by the tests' link client, below the desktop libraries. It uploads a setup, its batch script (two function generators stored by
// a time history), the reference shunt file and the PC card configuration; initialises
// and starts the test; follows the live extremes and captures a block of each generator
// with the real-time plot; stops the run, checks and streams the data set's component
// files, ends the test and, given the device tree, runs yubinfo on the Yub file.
//
// Every device error flag, short reply or value that is not the generator's is an error:
// the result then fails and says why.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace vesk::linkjob {

struct Options {
    std::string address = "127.0.0.1";
    uint16_t port = 7734;
    // Lets the device's time go on between polls: one loop-timer tick stepped by a test,
    // or a short sleep against a device whose timer runs by itself.
    std::function<void()> step;
    // Polls of the status (with a step before each) before a state change counts as lost.
    int max_polls = 500;
    // Steps of the run before the plot reads the extremes.
    int run_steps = 30;
    // Samples of each generator captured by the plot.
    uint32_t capture = 64;
    // PC card storage on in the uploaded configuration.
    bool card = true;
    // The time history keeps each channel's extremes in its data set ("TrackMinMax").
    bool track_min_max = false;
    // Another desktop's plot while the run goes on: when set, it runs in place of the
    // driver's own RealTimePlot session and gives the errors it found (none: empty).
    std::function<std::vector<std::string>()> plot;
    // Another desktop's session once the run has stopped and the data set was checked,
    // before the test ends: when set, it takes the link and gives the errors it found.
    std::function<std::vector<std::string>()> after_stop;
    // Another job in place of the two generators: its setup and batch texts (both given,
    // or neither), and further files uploaded before them (RAM-disk name and bytes).
    std::string setup;
    std::string batch;
    std::vector<std::pair<std::string, std::string>> files;
    // The unit's node name in the setup (the desktop names a device by its address). When
    // set, the setup's hardware list names the device's processor board by the serial the
    // device reports for it, the job's channels and data mode sit on that node, and a data
    // mode of another node stands beside them: the Yub file must describe the job's data
    // mode and not the other node's. Empty: the setup names no node.
    std::string node_name;
    // The device tree (VESK_ROOT) and the yubinfo program; either empty skips yubinfo.
    std::string root;
    std::string yubinfo;
    std::ostream *out = nullptr;
};

struct Result {
    bool ok = false;
    std::vector<std::string> errors;
    // Captured values per channel ID.
    std::map<std::string, std::vector<float>> captured;
    // Extremes per channel ID from the last read.
    std::map<std::string, std::pair<float, float>> extremes;
    // Component files streamed: name and size.
    std::vector<std::pair<std::string, size_t>> components;
    std::string yub_file;
    std::string yubinfo_output;
    // The processor board the setup's hardware list named (slot name and serial).
    std::string board, serial;
};

// The two generators: the value of sample i of channel "a" or "b".
float generator_value(const std::string &channel, uint64_t i);

Result run(const Options &o);

} // namespace vesk::linkjob
