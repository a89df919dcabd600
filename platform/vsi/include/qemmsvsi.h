// The spectrum library the live spectrum display and the data mode's spectrum use: one
// running average of power spectra per process, driven from the GUI thread only.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define VSI_API __attribute__((visibility("default")))

// Drops the running average and the last result.
VSI_API void VSpectrumReset(void);
// Adds one frame of n samples (2..2048) to the running average whose frame weight halves
// every halfLife frames (0: the latest frame alone; above 100000 counts as 100000).
// 0 when the frame was taken; 1 for a null frame, a count out of range or a sample that
// is not finite, which leave the average and the result as they were.
VSI_API int VSpectrumAccumulate(const float *x, int n, unsigned long halfLife);
// Number of powers in the last result (n / 2), 0 before the first.
VSI_API int VSpectrumSize(void);
// The powers of the last result, bin k at k x rate / n Hz, bin 0 the square of the mean;
// the square root of bin k is the amplitude of a sine on it. Owned by the library, valid
// until the next accumulate or reset; null while the size is 0.
VSI_API float *VSpectrumAddress(void);

#ifdef __cplusplus
}
#endif
