// The main job's run, as a user's script drives the desktop software: the test library
// (with every desktop library it needs) loaded into a headless host and driven only
// through its host functions. With a prepared setup of two function generators stored by
// a time history on the PC card it sets the link preferences, loads the setup,
// initialises the test (or continues the one the desktop program initialised), starts a
// run with a description, polls the status, checks live values of both generators through
// the link library's real-time display, stops the run, fetches the data set, consolidates
// the card's component files, ends the test and runs yubinfo on the Yub file.
//
// A host function that fails, a box with the error or warning icon, a data set that is
// missing, not a Wud data set or without both generators, and yubinfo failing or missing a
// generator fail the job, each with its reason.
#pragma once

#include <stdint.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "vesk/testing/wud_set.h"

namespace vesk::maindriver {

// One generator of the job's setup: its channel ID and its wave (a square's duty is half
// the period).
struct Generator {
    const char *id;
    bool sine;
    float scale, offset;
    uint32_t period;
    // Its first n values from its start.
    std::vector<float> sequence(size_t n) const;
};

// Generator a: sine, offset 0.5, amplitude 2, period 100; b: square of 1 about 0, period 50.
extern const Generator kGenerators[2];

// The setup's channels span -10 to 10 V in 16-bit counts: a value is the generator's
// within one count.
inline constexpr double kOneCount = 20.0 / 65535.0;

struct Options {
    // The prepared setup file.
    std::string setup;
    // The device's address (link preferences; every node of the setup is reached there).
    std::string address = "127.0.0.1";
    // A complete installation directory (resource and user ini files, filter tables).
    std::string install;
    // The desktop libraries, in loading order.
    std::vector<std::string> libraries;
    // The scratch working directory: user ini, fetched and consolidated data sets.
    std::string work;
    // The device tree (VESK_ROOT), for the card's component files and the Yub file, and the
    // yubinfo program.
    std::string root;
    std::string yubinfo;
    // Continue a test already initialised on the device instead of initialising it again.
    bool continue_test = false;
    // Between status polls: lets the device's time go on.
    std::function<void()> step;
    int max_polls = 1000;
    // Samples of each generator captured live.
    uint32_t capture = 64;
    std::ostream *out = nullptr;
};

struct Result {
    bool ok = false;
    std::vector<std::string> errors;
    // The fetched and the consolidated data sets as the checker read them.
    std::string fetched, consolidated;
    vesk::testing::WudSet fetched_set, consolidated_set;
    std::string yub_file, yubinfo_output;
};

// The installation the job runs with: a copy of the desktop program's installation files
// (its resource ini file registers the desktop libraries' own item types). False with *why.
bool make_installation(const std::string &dir, std::string *why);

// The desktop libraries of this build, in loading order.
std::vector<std::string> built_libraries();

// Problems of a data set for the job: empty when it is a Wud data set holding both
// generators with their values.
std::vector<std::string> check_data_set(const vesk::testing::WudSet &set);

// The lines that describe a data set: format, channels, points and first values.
std::string describe_data_set(const vesk::testing::WudSet &set);

// A card's component file by its name ("wud<5 digits>.wuc").
bool is_component_file(const std::string &name);

// The whole contents of a file; empty when it is missing.
std::string read_file(const std::string &path);

Result run(const Options &o);

} // namespace vesk::maindriver
