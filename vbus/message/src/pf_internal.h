// Pieces the pf engine's own sources share; not part of its interface.
#pragma once

#include "vbus/pf.h"

// Prints the message on standard error and aborts: misuse and exhausted task memory.
[[noreturn]] void pf_die(const char *message);

// Unwinds the task stack so that point becomes the allocation pointer.
void pf_stack_unwind(pf_Task *task, void *point);

int pf_list_contains(const pf_TaskList *list, const pf_Task *task);
void pf_list_push(pf_TaskList **list, pf_Task *task);
void pf_list_append(pf_TaskList **list, pf_Task *task);
int pf_list_remove(pf_TaskList **list, pf_Task *task);
pf_Task **pf_list_snapshot(const pf_TaskList *list, int *count);
