// The board operations that the run start and stop call, per board family, each on the
// slot mask of the boards of its kind in the test (selector 1: the setup's channels).
// The board modules define them; until a family is built its stand-in refuses the call
// (test_run_boards_unbuilt.cpp), so a test with such a board cannot run as if it were
// there. Families whose mask is empty are never called.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void MPB_E10_configure_channels(uint32_t mask, uint32_t selector);
void DIOQX01_configure_channels(uint32_t mask, uint32_t selector);
void UDBQX01_configure_channels(uint32_t mask, uint32_t selector);
void HLBQX01_configure_channels(uint32_t mask, uint32_t selector);
void LLBQX01_configure_channels(uint32_t mask, uint32_t selector);
void ITBQX01_configure_channels(uint32_t mask, uint32_t selector);
void VBBQX01_configure_channels(uint32_t mask, uint32_t selector);
void HLSQX01_set_expiration_time(uint32_t mask, uint32_t mode);
void HLSQX01_excite_channels(uint32_t mask, uint32_t selector);
void BRGQX01_excite_channels(uint32_t mask, uint32_t selector);
void HLSQX01_filter_channels(uint32_t mask, uint32_t selector);
void LLBQX01_filter_channels(uint32_t mask, uint32_t selector, uint32_t loading);
void BRGQX01_filter_channels(uint32_t mask, uint32_t selector);

void MPB_E10_load_channel_scaling(uint32_t mask, uint32_t selector);
void DIOQX01_load_channel_scaling(uint32_t mask, uint32_t selector);
void UDBQX01_load_channel_scaling(uint32_t mask, uint32_t selector);
void HLBQX01_load_channel_scaling(uint32_t mask, uint32_t selector);
void ITBQX01_load_channel_scaling(uint32_t mask, uint32_t selector);
void VBBQX01_load_channel_scaling(uint32_t mask, uint32_t selector);
void HLSQX01_center_channels(uint32_t mask, uint32_t selector);
void BRGQX01_center_channels(uint32_t mask, uint32_t selector);
void LLBQX01_center_channels(uint32_t mask, uint32_t selector);

void MPB_E10_stop_channels(uint32_t mask);
void DIOQX01_stop_channels(uint32_t mask);
void UDBQX01_stop_channels(uint32_t mask);
void HLBQX01_stop_channels(uint32_t mask);
void HLSQX01_stop_channels(uint32_t mask);
void BRGQX01_stop_channels(uint32_t mask);
void LLBQX01_stop_channels(uint32_t mask);
void ITBQX01_stop_channels(uint32_t mask);
void VBBQX01_stop_channels(uint32_t mask);

void MPB_E10_start_channels(uint32_t mask, uint32_t mode, uint32_t third);
void DIOQX01_start_channels(uint32_t mask, uint32_t mode);
void UDBQX01_start_channels(uint32_t mask, uint32_t mode);
void HLBQX01_start_channels(uint32_t mask, uint32_t mode, uint32_t third);
void HLSQX01_start_channels(uint32_t mask, uint32_t mode, uint32_t third);
void BRGQX01_start_channels(uint32_t mask, uint32_t mode);
void LLBQX01_start_channels(uint32_t mask, uint32_t mode, uint32_t third);
void ITBQX01_start_channels(uint32_t mask, uint32_t mode);
void VBBQX01_start_channels(uint32_t mask, uint32_t mode);

// The reset sequence of the register-mapped boards; LLBQX01_reset_fpga gives 0 when the
// reset failed.
void MPB_E10_prepare_reset(uint32_t mask);
void HLBQX01_prepare_reset(uint32_t mask);
int LLBQX01_reset_fpga(uint32_t mask);
void MPB_E10_end_reset(uint32_t mask);
void HLBQX01_end_reset(uint32_t mask);
void LLBQX01_end_reset(uint32_t mask);

#ifdef __cplusplus
}
#endif
