// The data modes of testing/mainjob/everymode.qem and what each of them must hold of the
// main job's generators (a: sine, offset 0.5, amplitude 2, period 100; b: square of 1 about
// 0, period 50), for the power failure rig's tests and its stress program.
//
// Each data mode is checked by what its generators make of it, modestly: the time history
// holds the generators' samples from the run's start; each burst is a stretch of the
// generators' samples, the same stretch of both, one burst for each rise of the trigger
// (0.1 s into the run and every 0.5 s after); the peak-valley sequences and the slices'
// masters turn between the generators' extremes and the slices' slave holds b's levels; the
// rainflow histogram counts one cycle of range 4 per period of a, the peak-valley matrix
// two reversals per period, both in the one cell they fall into; the time-at-level counts
// lie in the bins of a's span and b's two levels. In a run that ended as the desktop asked
// the counts also match the run's length (the time history's samples).
#pragma once

#include <string>
#include <vector>

#include "vesk/testing/wud_set.h"

namespace vesk::maindriver {

enum class Mode { TimeHistory, BurstHistory, PeakValley, Rainflow, CycleHistogram, TimeAtLevel, Slices };

struct DataMode {
    Mode mode;
    const char *name; // for messages and figures: "time history", ...
    const char *item; // the data mode's ID in the setup
    std::vector<const char *> inputs;
};

// Every data mode of the setup, the time history first.
extern const std::vector<DataMode> kDataModes;


// What one run of one data mode holds.
struct ModeCheck {
    // Every input of the data mode has its channel in the run.
    bool present = false;
    // The mode's values, over its inputs: samples (time and burst histories), turning
    // points (peak-valley, the slices' master), cycles or reversals (rainflow, matrix),
    // counts (time at level).
    long values = 0;
    std::vector<std::string> problems;
};

// The run's samples per generator as the time history holds them; -1 without it.
long run_samples(const vesk::testing::WudSet &set, int run);

// The values (as ModeCheck counts them) that `samples` samples per generator make in a
// data mode: what a run of that length holds when nothing is lost (give or take a value
// at the run's end for the turning points and the cycles).
long expected_values(const DataMode &m, long samples);

// Samples per generator, from their start, in the bytes of a component file that the time
// history writes on the card: whole records of one block per generator (a's samples, then
// b's, float32). 0 for a file of another data mode.
long time_history_file_samples(const std::string &bytes);

// The most samples per generator that one of the component files of a card directory
// holds as the time history writes them, among the files that `before` (a directory with
// an earlier copy of the card, or empty) did not hold: the time history's file of the run
// that began after that copy.
long time_history_on_card(const std::string &dir, const std::string &before = {});

// Checks one run of one data mode. `whole`: the run ended as the desktop asked, and its
// counts must match its length (run_samples); otherwise only what the mode holds must be
// the generators'.
ModeCheck check_mode(const vesk::testing::WudSet &set, const DataMode &m, int run, bool whole);

} // namespace vesk::maindriver
