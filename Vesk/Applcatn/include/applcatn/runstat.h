// The run tables through which the data modes hand their open storage to the emergency
// shutdown: the int16 value stacks and the PC card component files (open files and
// memory buffers that mirror component files). The boot allocates them; test
// initialisation and each run start empty them; the data modes fill them.
#pragma once

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { SYS_RUN_TABLE_SIZE = 256 };

// Stacks of 32-bit slots whose low 16 bits hold an int16 value. At the shutdown every
// registered stack becomes float32 values in place (raw x scale + offset).
typedef struct SysI16StackRunStat {
    uint32_t count;
    int32_t *stack[SYS_RUN_TABLE_SIZE];
    uint32_t *stack_count[SYS_RUN_TABLE_SIZE];
    float scale[SYS_RUN_TABLE_SIZE];
    float offset[SYS_RUN_TABLE_SIZE];
} SysI16StackRunStat;

// The PC card storage state of a run: the open component files and the memory buffers
// that are written from byte 0 over their component file.
typedef struct SysPCMRunFileStat {
    uint32_t file_count;
    FILE *files[SYS_RUN_TABLE_SIZE];
    uint32_t buffer_count;
    int32_t buffer_file[SYS_RUN_TABLE_SIZE];
    void *buffer[SYS_RUN_TABLE_SIZE];
    int32_t buffer_length[SYS_RUN_TABLE_SIZE];
} SysPCMRunFileStat;

// Null until the boot allocates them.
extern SysI16StackRunStat *Sys_I16StackRunStat;
extern SysPCMRunFileStat *Sys_PCMRunFileStat;

// What the emergency shutdown does with the tables.
void sys_convert_i16_stacks(void);
void sys_close_run_files(void);
// Writes every registered buffer over its component file; a failure to open, seek or
// write is reported (ERR_PCMDiskError) and the next buffer is still written.
void sys_save_mirrored_buffers(void);

#ifdef __cplusplus
}
#endif
