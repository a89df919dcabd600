// The setup shell: a small command interpreter for the batch script of a test setup.
#include "applcatn/shell.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "applcatn/node.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysflags.h"
#include "vesk/e_report.h"

namespace {

const char kSource[] = "Vesk/Applcatn/Shell";

// Handles: profiles of this script from kProfileBase, registry entries from kSetupBase.
// Neither range can be a null handle, and the two never overlap.
constexpr unsigned long kProfileBase = 0x10000;
// A registry handle is kSetupBase plus the entry index: index 3 gives 0x20003.
constexpr unsigned long kSetupBase = 0x20000;
// Caps the profile count at 0x10000, which keeps every profile handle below kSetupBase.
constexpr size_t kMaxProfiles = kSetupBase - kProfileBase;

// The longest line the interpreter takes: the 256-byte buffer with room for the NUL and
// the line end.
constexpr size_t kMaxLine = SHELL_BUF_SIZE - 2;

// The current script line; g_cursor indexes its next unread character, and token and exec advance
// it.
char g_line[SHELL_BUF_SIZE];
size_t g_cursor = 0;
// Receives the result of each batch line, and each line overwrites the one before.
char g_result[SHELL_BUF_SIZE];
// Variables of SHL_set and SHL_get; non-null only between shell_begin_script and shell_end_script,
// and shell_execute_line refuses to run without it.
Profile *g_vars = nullptr;
// Set by LINX_setup and not copied; cleared when that profile is forgotten or the profiles are
// released.
Profile *g_engine = nullptr;
// Handle kProfileBase + i names index i; a deleted profile leaves a null slot, so the other
// handles stay valid.
std::vector<Profile *> g_profiles;
const ShellRegistry *g_registry = nullptr;

// Reports at the given number and returns false, so a caller can write return fail(n).
bool fail(unsigned long line)
{
    e_report(line, kSource, ERR_BadRequest);
    return false;
}

// Copies text with its NUL into buf; a text that does not fit is refused.
bool put(char *buf, size_t cap, const char *text)
{
    // n counts the NUL: "abc" needs a cap of 4.
    const size_t n = strlen(text) + 1;
    if (n > cap) {
        sys_logf(0, "Shell: result of %lu characters does not fit the line buffer",
                 static_cast<unsigned long>(n - 1));
        return fail(240);
    }
    // memmove stays correct even if text lies inside buf.
    memmove(buf, text, n);
    return true;
}

void skip_blanks()
{
    while (g_line[g_cursor] == ' ')
        ++g_cursor;
}

// "0x%lX" or plain hexadecimal, nothing else.
bool parse_handle(const char *text, unsigned long *out)
{
    const char *p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    unsigned long v = 0;
    size_t digits = 0;
    for (; *p; ++p, ++digits) {
        int d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
        else
            return false;
        // At most 2 * sizeof v digits are taken; the next digit is refused before v is multiplied,
        // so v cannot overflow.
        if (digits >= 2 * sizeof v)
            return false;
        v = v * 16 + static_cast<unsigned long>(d);
    }
    // A bare "0x" or an empty text is refused.
    if (digits == 0)
        return false;
    *out = v;
    return true;
}

// Example: "0x10002" gives index 2, which fails if that slot is out of range or was deleted.
Profile *profile_of(const char *text)
{
    unsigned long v = 0;
    if (parse_handle(text, &v) && v >= kProfileBase && v - kProfileBase < g_profiles.size())
        if (Profile *p = g_profiles[v - kProfileBase])
            return p;
    sys_logf(1, "Shell: \"%.40s\" names no profile of this script", text);
    fail(520);
    return nullptr;
}

// Declared ahead because token and exec call each other for parenthesised commands.
bool exec(char *buf, size_t cap);

// Reads one token into buf: a parenthesised command (its result), %name (a variable's value), a
// quoted string, or a bare word; false only after a report.
bool token(char *buf, size_t cap)
{
    // With cap 0, put cannot fit the NUL, so this always fails without writing.
    if (cap == 0)
        return put(buf, cap, "");
    skip_blanks();
    const char c = g_line[g_cursor];
    if (c == '(') {
        ++g_cursor;
        if (!exec(buf, cap))
            return false;
        skip_blanks();
        const char close = g_line[g_cursor];
        // The cursor never moves past the NUL, so later reads stay at the line end.
        if (close)
            ++g_cursor;
        if (close != ')')
            return fail(278);
        return true;
    }
    if (c == '%') {
        ++g_cursor;
        // The variable name is itself a token, so %"a b" and %(SHL_get x) both work.
        if (!token(buf, cap))
            return false;
        const char *value = prof_get(g_vars, buf);
        if (!value) {
            sys_logf(0, "Shell: no variable %.40s", buf);
            return fail(291);
        }
        // The value overwrites the name in buf.
        return put(buf, cap, value);
    }
    size_t n = 0;
    auto append = [&](char ch) {
        // Keeps one byte for the NUL: a cap of 4 holds 3 characters.
        if (n + 1 >= cap) {
            sys_log("Shell: token does not fit the line buffer", 0);
            return fail(300);
        }
        buf[n++] = ch;
        return true;
    };
    if (c == '"') {
        ++g_cursor;
        for (;;) {
            const char q = g_line[g_cursor];
            if (q == '"') {
                ++g_cursor;
                break;
            }
            // A quoted string must close on the same line.
            if (q == '\n')
                return fail(311);
            if (q == '\0')
                return fail(313);
            if (!append(q))
                return false;
            ++g_cursor;
        }
    } else {
        // A bare word stops at ')' without consuming it, so the enclosing '(' branch finds it.
        for (char w; (w = g_line[g_cursor]) != ' ' && w != ')' && w != '\n' && w != '\0'; ++g_cursor)
            if (!append(w))
                return false;
    }
    buf[n] = '\0';
    return true;
}

// Reads k argument tokens into buf one behind the other; args[i] points at each.
bool read_args(char *buf, size_t cap, int k, char **args)
{
    // Packs the tokens back to back, and each gets only the space still left: with cap 256, a
    // first argument "ab" uses 3 bytes and the second gets 253.
    char *at = buf;
    size_t left = cap;
    for (int i = 0; i < k; ++i) {
        if (left == 0) {
            sys_log("Shell: arguments do not fit the line buffer", 0);
            return fail(330);
        }
        if (!token(at, left))
            return false;
        args[i] = at;
        const size_t used = strlen(at) + 1;
        at += used;
        left -= used;
    }
    return true;
}

bool print_handle(char *buf, size_t cap, unsigned long v)
{
    char text[32];
    snprintf(text, sizeof text, "0x%lX", v);
    return put(buf, cap, text);
}

bool exec(char *buf, size_t cap)
{
    // The command name is compared before read_args overwrites buf with the arguments.
    if (!token(buf, cap))
        return false;
    char *a[3] = {};
    // A blank line does nothing and succeeds.
    if (buf[0] == '\0')
        return true;
    if (strcmp(buf, "SHL_rem") == 0 || strcmp(buf, "MODULE_load") == 0) {
        // The rest of the line is skipped by moving the cursor onto its NUL.
        g_cursor += strlen(g_line + g_cursor);
        return true;
    }
    if (strcmp(buf, "SHL_set") == 0) {
        if (!read_args(buf, cap, 2, a))
            return false;
        const char *v = prof_set(g_vars, a[0], a[1]);
        return v ? put(buf, cap, v) : fail(400);
    }
    if (strcmp(buf, "SHL_get") == 0) {
        if (!read_args(buf, cap, 1, a))
            return false;
        const char *v = prof_get(g_vars, a[0]);
        if (!v)
            sys_logf(0, "Shell: SHL_get of %.40s, which is not set", a[0]);
        // An unset variable gives an empty result and a log entry, not a failure.
        return put(buf, cap, v ? v : "");
    }
    if (strcmp(buf, "PROF_create") == 0) {
        if (g_profiles.size() >= kMaxProfiles) {
            sys_log("Shell: too many profiles in one script", 0);
            return fail(420);
        }
        Profile *p = prof_new();
        if (!p)
            return false;
        g_profiles.push_back(p);
        // The first profile of a script gets handle 0x10000.
        return print_handle(buf, cap, kProfileBase + g_profiles.size() - 1);
    }
    if (strcmp(buf, "PROF_set") == 0) {
        if (!read_args(buf, cap, 3, a))
            return false;
        Profile *p = profile_of(a[0]);
        if (!p)
            return false;
        const char *v = prof_set(p, a[1], a[2]);
        return v ? put(buf, cap, v) : fail(432);
    }
    if (strcmp(buf, "PROF_get") == 0) {
        if (!read_args(buf, cap, 2, a))
            return false;
        Profile *p = profile_of(a[0]);
        if (!p)
            return false;
        const char *v = prof_get(p, a[1]);
        if (!v)
            sys_logf(0, "Shell: PROF_get of %.40s, which is not set", a[1]);
        return put(buf, cap, v ? v : "");
    }
    if (strcmp(buf, "MODULE_address") == 0) {
        if (!read_args(buf, cap, 1, a))
            return false;
        if (!g_registry) {
            sys_logf(1, "Shell: MODULE_address %.40s: no module registry installed", a[0]);
            return fail(__LINE__);
        }
        const int i = g_registry->index_of(a[0]);
        // An unknown module name gives handle 0 rather than a failure; shell_call_setup refuses
        // that handle.
        return print_handle(buf, cap, i < 0 ? 0ul : kSetupBase + static_cast<unsigned long>(i));
    }
    if (strcmp(buf, "LINX_setup") == 0) {
        if (!read_args(buf, cap, 1, a))
            return false;
        Profile *p = profile_of(a[0]);
        if (!p)
            return false;
        g_engine = p;
        return true;
    }
    if (strcmp(buf, "LINX_create") == 0) {
        char text[32];
        // The result is the new node number in decimal.
        snprintf(text, sizeof text, "%ld", node_allocate());
        return put(buf, cap, text);
    }
    sys_logf(0, "Shell: unknown command %.40s", buf);
    return fail(452);
}

} // namespace

extern "C" {

// Deletes the previous script's profiles and variables; returns 0 when the new variable profile
// cannot be made.
int shell_begin_script(void)
{
    shell_release_profiles();
    if (g_vars)
        prof_delete(g_vars);
    g_vars = prof_new();
    g_line[0] = '\0';
    g_cursor = 0;
    return g_vars != nullptr;
}

void shell_end_script(void)
{
    if (g_vars)
        prof_delete(g_vars);
    g_vars = nullptr;
}

int shell_load_line(const char *line)
{
    // The line is emptied first, so a refused line leaves nothing to execute.
    g_line[0] = '\0';
    g_cursor = 0;
    if (!line)
        return fail(350);
    const size_t n = strlen(line);
    if (n > kMaxLine) {
        sys_logf(1, "Shell: script line of %lu characters refused", static_cast<unsigned long>(n));
        return fail(352);
    }
    memcpy(g_line, line, n + 1);
    return 1;
}

// Runs from the current cursor; result must hold SHELL_BUF_SIZE bytes.
int shell_execute_line(char *result)
{
    if (!result)
        return fail(361);
    if (!g_vars) {
        sys_log("Shell: no script is running", 0);
        return fail(363);
    }
    return exec(result, SHELL_BUF_SIZE) ? 1 : 0;
}

int shell_next_token(char *buffer)
{
    if (!buffer)
        return fail(270);
    return token(buffer, SHELL_BUF_SIZE) ? 1 : 0;
}

// Runs each line of the named script in a fresh context and stops at the first failing line; the
// variables end with the script, but the profiles and g_engine stay until the next
// shell_begin_script.
int shell_run_batch(const char *name)
{
    if (!name)
        return fail(203);
    if (!shell_begin_script())
        return 0;
    RdskFileEntry *e = rdsk_find_file(name, RDSK_REPORT, nullptr);
    if (!e) {
        sys_logf(0, "Shell: no script %.64s", name);
        shell_end_script();
        return fail(212);
    }
    RdskReader *r = rdsk_open(e);
    if (!r) {
        shell_end_script();
        return 0;
    }
    int ok = 1;
    // Two bytes more than a line may hold, so that a longer line shows as one.
    char line[kMaxLine + 3];
    while (ok && !rdsk_eof(r)) {
        const size_t n = rdsk_read_script_line(r, line, sizeof line);
        if (n > kMaxLine) {
            sys_logf(1, "Shell: script line longer than %lu characters refused", static_cast<unsigned long>(kMaxLine));
            ok = fail(225);
            break;
        }
        memcpy(g_line, line, n + 1);
        g_cursor = 0;
        ok = shell_execute_line(g_result);
    }
    // The reader is closed and the script ended on success and failure alike.
    rdsk_close(r);
    shell_end_script();
    return ok;
}

Profile *shell_engine_profile(void)
{
    return g_engine;
}

Profile *shell_lookup_profile(const char *text)
{
    // The comma expression reports and then returns null.
    if (!text)
        return fail(510), nullptr;
    return profile_of(text);
}

// Calls the set-up of the registry entry the handle names: "0x20003" calls entries[3].setup(slot,
// profile).
int shell_call_setup(const char *text, void *slot, Profile *profile)
{
    unsigned long v = 0;
    if (!text || !g_registry || !parse_handle(text, &v) || v < kSetupBase ||
        v - kSetupBase >= static_cast<unsigned long>(g_registry->count) || !g_registry->entries[v - kSetupBase].setup) {
        sys_logf(1, "Shell: \"%.40s\" names no module set-up", text ? text : "");
        return fail(540);
    }
    g_registry->entries[v - kSetupBase].setup(slot, profile);
    return 1;
}

void shell_set_registry(const ShellRegistry *registry) { g_registry = registry; }

// Slots are nulled rather than erased, so the handles of the remaining profiles keep their
// indexes.
void shell_forget_profile(Profile *profile)
{
    for (Profile *&p : g_profiles)
        if (p == profile)
            p = nullptr;
    if (g_engine == profile)
        g_engine = nullptr;
}

void shell_release_profiles(void)
{
    // prof_delete calls shell_forget_profile, which nulls the slot being visited; the vector keeps
    // its size, so indexing by i stays valid until the clear.
    for (size_t i = 0; i < g_profiles.size(); ++i)
        if (Profile *p = g_profiles[i])
            prof_delete(p);
    g_profiles.clear();
    g_engine = nullptr;
}

} // extern "C"
