// The run tables of the data modes and what the emergency shutdown does with them.
#include "applcatn/runstat.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "applcatn/pcmcia.h"
#include "applcatn/sysflags.h"
#include "applcatn/wud.h"
#include "vesk/root.h"
#include "vesk/e_report.h"

// Both tables are null until something installs them; every function below returns at once while
// its table is null.
SysI16StackRunStat *Sys_I16StackRunStat = nullptr;
SysPCMRunFileStat *Sys_PCMRunFileStat = nullptr;

namespace {

constexpr const char *kSource = "Vesk/Applcatn/Sysutls";
constexpr uint32_t kTable = SYS_RUN_TABLE_SIZE;

} // namespace

extern "C" {

void sys_convert_i16_stacks(void)
{
    SysI16StackRunStat *t = Sys_I16StackRunStat;
    if (!t)
        return;
    // The count is clamped to the table size, so a count beyond it never indexes past the arrays.
    const uint32_t count = t->count < kTable ? t->count : kTable;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t *stack = t->stack[i];
        if (!stack)
            continue;
        // A null count pointer counts as an empty stack.
        const uint32_t n = t->stack_count[i] ? *t->stack_count[i] : 0;
        for (uint32_t k = 0; k < n; ++k) {
            uint32_t slot;
            memcpy(&slot, &stack[k], sizeof slot);
            // Each 32-bit slot holds a raw int16 in its low half and is rewritten in place as a
            // float: raw 0xFFFE gives -2, and with scale 0.5 and offset 1 that becomes 0.0.
            const int16_t raw = static_cast<int16_t>(slot & 0xFFFFu);
            const float value = static_cast<float>(raw) * t->scale[i] + t->offset[i];
            memcpy(&stack[k], &value, sizeof value);
        }
        // Clearing the pointer keeps a second call from converting the floats again.
        t->stack[i] = nullptr;
    }
}

void sys_close_run_files(void)
{
    SysPCMRunFileStat *t = Sys_PCMRunFileStat;
    if (!t)
        return;
    const uint32_t count = t->file_count < kTable ? t->file_count : kTable;
    for (uint32_t i = 0; i < count; ++i) {
        if (t->files[i]) {
            fclose(t->files[i]);
            // Cleared so that a later call cannot close the same file twice.
            t->files[i] = nullptr;
        }
    }
}

void sys_save_mirrored_buffers(void)
{
    SysPCMRunFileStat *t = Sys_PCMRunFileStat;
    if (!t)
        return;
    const uint32_t count = t->buffer_count < kTable ? t->buffer_count : kTable;
    for (uint32_t i = 0; i < count; ++i) {
        if (!t->buffer[i])
            continue;
        // A negative length is written as 0 bytes.
        const size_t length = t->buffer_length[i] > 0 ? static_cast<size_t>(t->buffer_length[i]) : 0;
        if (!wud_card_overwrite(static_cast<uint32_t>(t->buffer_file[i]), t->buffer[i], length)) {
            // A failed overwrite is reported and the loop goes on with the next buffer.
            e_report(95, kSource, ERR_PCMDiskError);
        }
    }
}

} // extern "C"
