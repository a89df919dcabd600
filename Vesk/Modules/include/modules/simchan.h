// Simulated channels: devices that make data with no board, paced by the master sample
// clock, so that a setup can run on a device without sensors.
//   "XDSIMFG"  function generator (sine, triangle, square with decay, drift and cycles)
//   "XDSIMFIL" replay of float32 samples from the RAM-disk file "\sim\" + "FileVesk"
//   "XDSIMMSG" message generator, message records of a chosen size at a fixed interval
// The set-ups are setup_XDSIMFG, setup_XDSIMFIL and setup_XDSIMMSG (modules/setups.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Source path of the simulated channels in error locations.
#define SIMCHAN_SOURCE "Vesk/Modules/Xdsim"

enum { SIM_SINE = 1, SIM_TRIANGLE = 2, SIM_SQUARE = 3 };

// The waveform state of the function generator (also the file replay's level state).
// Exposed so that the waveform can be checked without a clock.
typedef struct SimWave {
    int32_t waveform;   // SIM_SINE, SIM_TRIANGLE, SIM_SQUARE
    int32_t cycles;     // periods still to generate
    float amplitude;    // times decay every sample
    float offset;       // plus drift every sample
    float decay;
    float drift;
    float step;         // phase step per sample
    float duty;         // 0..1
    float phase;        // 0 to below 1
    float held;         // last value produced
} SimWave;

// Fills count values of the waveform, carrying the state on (cycles at 0: the held value).
void sim_wave_fill(SimWave *wave, float *values, uint32_t count);

#ifdef __cplusplus
}
#endif
