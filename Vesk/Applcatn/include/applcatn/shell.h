// The setup shell: runs the batch script that the desktop stores in the RAM disk
// ("\batch\%s.bat"). One line at a time, into one 256-byte result buffer: commands with
// nested commands "( )", variable references "%name" and quoted text.
//
// Profiles and set-ups travel through a script as "0x%lX" texts. They are handles into
// tables the shell owns (the profiles this script created, the registry's entries), never
// addresses: a text that names nothing in those tables is refused as a bad script line,
// and nothing is called through it. The run start turns the engine profile's texts back
// with shell_lookup_profile and shell_call_setup.
//
// Main thread only, under the server lock; not reentrant.
#pragma once

#include <stddef.h>

#include "applcatn/prof.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { SHELL_BUF_SIZE = 256 };

// The run-time modules' registry as the shell reads it ("MODULE_address" and the set-up
// calls of the run start). The modules sit above the shell and hand it over at start-up
// with shell_set_registry; until then every module name is refused.
typedef void (*ModuleSetup)(void *slot, Profile *profile);

typedef struct ModuleRegistryEntry {
    const char *name;
    ModuleSetup setup;
} ModuleRegistryEntry;

typedef struct ShellRegistry {
    const ModuleRegistryEntry *entries; // count entries
    int count;
    // The index of the entry whose name equals the text exactly, or -1.
    int (*index_of)(const char *name);
} ShellRegistry;

// Installs the registry (not copied: it lives as long as the program); null removes it.
void shell_set_registry(const ShellRegistry *registry);

// Runs a whole script file of the RAM disk (its full name, "\batch\x.bat"). 1 when every
// line ran; 0 after a refused line (reported; the script stops there).
int shell_run_batch(const char *name);

// The pieces of shell_run_batch, for callers that feed lines themselves: begin makes the
// shell variables and forgets the profiles of the previous script (deleting those never
// handed to anyone); end deletes the variables.
int shell_begin_script(void);
void shell_end_script(void);
// Puts a line (at most 254 characters) into the line buffer with the cursor at its start;
// a longer line is refused (reported) and gives 0.
int shell_load_line(const char *line);
// Executes the line at the cursor and leaves its result text at the start of result
// (SHELL_BUF_SIZE bytes). 1, or 0 when the line was refused (reported).
int shell_execute_line(char *result);
// Reads the next token at the cursor into buffer (SHELL_BUF_SIZE bytes). 1, or 0 refused.
int shell_next_token(char *buffer);

// The engine profile named by the last "LINX_setup", or null.
Profile *shell_engine_profile(void);
// The profile a "0x%lX" text names (one made by this script and not yet deleted), or
// null: a text that names none is reported as a bad request.
Profile *shell_lookup_profile(const char *text);
// Calls the set-up a "0x%lX" text names (a registry entry) with the slot and profile.
// 1 when called; 0 when the text names no entry (reported as a bad request, nothing
// called).
int shell_call_setup(const char *text, void *slot, Profile *profile);

// prof_delete tells the shell, so that its table never holds a freed profile.
void shell_forget_profile(Profile *profile);
// Deletes every profile the last script made that is still alive (the engine profile
// included).
void shell_release_profiles(void);

#ifdef __cplusplus
}
#endif
