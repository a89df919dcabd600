// Profiles: ordered name/value settings lists (a List of ProfileEntry). Setting a name
// again appends another entry; lookups find the first, so the first value set wins.
#pragma once

#include <stdint.h>

#include "applcatn/frame.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef List Profile;

// One entry: a single allocation holding the fixed fields and both texts.
typedef struct ProfileEntry {
    struct ProfileEntry *link;
    struct ProfileEntry *self;
    char *name;
    char *value;
} ProfileEntry;

// Key masks of prof_copy_keys.
enum {
    PROF_KEY_BAUDRATE = 1,
    PROF_KEY_CONNECTOR = 2,
    PROF_KEY_DESCRIPTION = 4,
    PROF_KEY_DEVICEID = 8,
    PROF_KEY_FSMAX = 16,
    PROF_KEY_FSMIN = 32,
    PROF_KEY_HARDINTERFACE = 64,
    PROF_KEY_ID = 128,
    PROF_KEY_MSGCLASS = 256,
    PROF_KEY_MSGTYPE = 512,
    PROF_KEY_TYPE = 1024,
    PROF_KEY_UNITS = 2048,
    PROF_KEY_ID_FROM_ID0 = 4096
};

// An empty profile (list_new).
Profile *prof_new(void);
// Appends copies of both texts; the stored value, or null when refused.
char *prof_set(Profile *profile, const char *name, const char *value);
// The value of the first entry of that name, or null.
char *prof_get(Profile *profile, const char *name);
// Sets the source's value of name in the destination; that value, or null when absent.
char *prof_copy(Profile *dst, Profile *src, const char *name);
// Copies the keys chosen by mask bits, lowest bit first; the value stored for bit 4096
// when that bit is set, else null.
char *prof_copy_keys(Profile *dst, Profile *src, uint32_t mask);
// Frees every entry and the profile.
void prof_delete(Profile *profile);

#ifdef __cplusplus
}
#endif
