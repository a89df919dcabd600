// Profiles: name/value lists of one device, module or of the whole run.
#include "applcatn/prof.h"

#include <stdlib.h>
#include <string.h>

#include "applcatn/shell.h"
#include "applcatn/sysflags.h"
#include "vesk/e_report.h"

namespace {

const char kSource[] = "Vesk/Applcatn/Prof";

// Checks a profile before use: null reports a bad request at null_line, and a profile whose self
// field does not point back at itself logs both addresses and reports an internal error at
// self_line; either case gives false.
bool profile_ok(Profile *p, unsigned long null_line, unsigned long self_line)
{
    if (!p) {
        e_report(null_line, kSource, ERR_BadRequest);
        return false;
    }
    if (p->self != p) {
        sys_log_mismatch(reinterpret_cast<unsigned long>(p), reinterpret_cast<unsigned long>(p->self));
        e_report(self_line, kSource, ERR_Internal);
        return false;
    }
    return true;
}

// Pairs one mask bit with the key name that prof_copy_keys copies when that bit is set.
struct KeyBit {
    uint32_t bit;
    const char *name;
};

constexpr KeyBit kKeys[] = {
    {PROF_KEY_BAUDRATE, "BaudRate"}, {PROF_KEY_CONNECTOR, "Connector"},
    {PROF_KEY_DESCRIPTION, "Description"}, {PROF_KEY_DEVICEID, "DeviceID"},
    {PROF_KEY_FSMAX, "FSMax"}, {PROF_KEY_FSMIN, "FSMin"},
    {PROF_KEY_HARDINTERFACE, "HardInterface"}, {PROF_KEY_ID, "ID"},
    {PROF_KEY_MSGCLASS, "MsgClass"}, {PROF_KEY_MSGTYPE, "MsgType"},
    {PROF_KEY_TYPE, "Type"}, {PROF_KEY_UNITS, "Units"},
};

} // namespace

extern "C" {

Profile *prof_new(void)
{
    return list_new();
}

// Always adds a new entry, even when the name is already present; nothing is replaced.
char *prof_set(Profile *profile, const char *name, const char *value)
{
    if (!profile || !name || !value) {
        e_report(33, kSource, ERR_BadRequest);
        return nullptr;
    }
    if (!profile_ok(profile, 33, 35))
        return nullptr;
    const size_t nlen = strlen(name) + 1;
    const size_t vlen = strlen(value) + 1;
    // Keeps header plus name plus value, each counted with its NUL, from wrapping size_t before
    // the malloc.
    if (nlen > SIZE_MAX - vlen - sizeof(ProfileEntry)) {
        e_report(39, kSource, ERR_Memory);
        return nullptr;
    }
    // One block holds the header, then the name, then the value, so the single free in prof_delete
    // releases all three.
    auto *e = static_cast<ProfileEntry *>(malloc(sizeof(ProfileEntry) + nlen + vlen));
    if (!e) {
        e_report(39, kSource, ERR_Memory);
        return nullptr;
    }
    e->self = e;
    e->name = reinterpret_cast<char *>(e + 1);
    e->value = e->name + nlen;
    memcpy(e->name, name, nlen);
    memcpy(e->value, value, vlen);
    list_append(profile, e);
    // The returned pointer is the stored copy, which lives as long as the entry does.
    return e->value;
}

char *prof_get(Profile *profile, const char *name)
{
    if (!name) {
        e_report(91, kSource, ERR_BadRequest);
        return nullptr;
    }
    if (!profile_ok(profile, 91, 93))
        return nullptr;
    // Linear search that returns the first entry whose name matches.
    for (auto *e = static_cast<ProfileEntry *>(profile->first); e; e = e->link)
        if (strcmp(e->name, name) == 0)
            return e->value;
    return nullptr;
}

// Null when src lacks the name or when the set fails.
char *prof_copy(Profile *dst, Profile *src, const char *name)
{
    char *v = prof_get(src, name);
    return v ? prof_set(dst, name, v) : nullptr;
}

char *prof_copy_keys(Profile *dst, Profile *src, uint32_t mask)
{
    // Keys missing from src are skipped without error.
    for (const KeyBit &k : kKeys)
        if (mask & k.bit)
            prof_copy(dst, src, k.name);
    // Without PROF_KEY_ID_FROM_ID0 the result is always null; with it, the result is the stored
    // "ID" value.
    if (!(mask & PROF_KEY_ID_FROM_ID0))
        return nullptr;
    // A source without "ID.0" hands a null value on: that is a bad request.
    return prof_set(dst, "ID", prof_get(src, "ID.0"));
}

void prof_delete(Profile *profile)
{
    if (!profile_ok(profile, 115, 117))
        return;
    // The shell's table of script profiles must not keep a freed one.
    shell_forget_profile(profile);
    // Entries are popped and freed one at a time before the list itself goes.
    while (void *e = list_pop(profile))
        free(e);
    list_free(profile);
}

} // extern "C"
