// The parts of the system utilities that follow the uploaded setup: the slots' settings
// against the setup's transducer files, and the Yub output opened for the setup.
#include <stdint.h>
#include <string.h>

#include <string>

#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_run.h"
#include "vbus/e_server.h"
#include "vesk/e_yub.h"

namespace {

// A name part that the desktop or the hardware database hands us becomes part of a RAM
// disk name; a separator in it would put the file under another directory.
bool plain_name(const std::string &name)
{
    if (name.empty())
        return false;
    for (const char c : name)
        if (c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

// The short setup name, or "" when there is none or it is not a plain name (logged).
std::string short_setup_name()
{
    const std::string name = rdsk_runparms_text(RUNPARMS_SHORT_NAME, RUNPARMS_SHORT_NAME_LEN);
    if (!name.empty() && !plain_name(name)) {
        sys_logf(0, "Setup name refused: it holds a path separator or a control character");
        return "";
    }
    return name;
}

std::string slot_name(int index)
{
    const char *n = Sys_SlotArray[index].name;
    return std::string(n, strnlen(n, SYS_SLOT_NAME_LEN));
}

// The file's data when it holds at least size bytes. *present tells whether it exists at
// all (a store entry too damaged to vote on counts as missing).
uint8_t *file_of_size(const std::string &name, uint32_t size, bool *present)
{
    uint16_t damage = 0;
    RdskFileEntry *e = rdsk_find_file(name.c_str(), RDSK_QUIET, &damage);
    *present = e && !damage;
    if (!*present)
        return nullptr;
    const uint32_t have = rdsk_file_size(e, RDSK_QUIET, &damage);
    if (damage || have < size)
        return nullptr;
    return rdsk_file_data(e);
}

// The slot's test setup transducer file and its settings file, both of at least the slot's
// settings size; false when the slot takes no part or a file is short (logged when told).
bool slot_files(const std::string &setup, int i, uint8_t **from_setup, uint8_t **slot_data, bool tell)
{
    const uint32_t size = Sys_SlotArray[i].settings_size;
    if (size == 0)
        return false;
    const std::string slot = slot_name(i);
    if (!plain_name(slot))
        return false;
    const std::string xdcr = "\\xdcr\\" + setup + "." + slot;
    const std::string settings = "\\system\\." + slot;
    bool xdcr_there = false, settings_there = false;
    *from_setup = file_of_size(xdcr, size, &xdcr_there);
    *slot_data = file_of_size(settings, size, &settings_there);
    if (!xdcr_there || !settings_there)
        return false;  // the slot's board takes no part in this setup
    if (!*from_setup || !*slot_data) {
        if (tell)
            sys_logf(0, "Slot %s: %s or %s holds fewer than %lu bytes; not copied", slot.c_str(), xdcr.c_str(),
                     settings.c_str(), static_cast<unsigned long>(size));
        return false;
    }
    return true;
}

uint32_t copy_slot_settings(uint32_t mask, bool into_settings)
{
    if (!rdsk_base())
        return 0;
    const std::string setup = short_setup_name();
    if (setup.empty())
        return 0;
    uint32_t copied = 0;
    for (int i = 0; i < SYS_SLOT_COUNT; ++i) {
        const uint32_t size = Sys_SlotArray[i].settings_size;
        uint8_t *from_setup = nullptr, *slot_data = nullptr;
        if (!(mask & (1u << i)) || !slot_files(setup, i, &from_setup, &slot_data, true))
            continue;
        if (into_settings)
            memmove(slot_data, from_setup, size);
        else
            memmove(from_setup, slot_data, size);
        copied |= 1u << i;
    }
    return copied;
}

} // namespace

extern "C" {

uint32_t sys_load_slot_settings(uint32_t slot_mask)
{
    return copy_slot_settings(slot_mask, true);
}

uint32_t sys_save_slot_settings(uint32_t slot_mask)
{
    return copy_slot_settings(slot_mask, false);
}

const uint8_t *sys_slot_setup_settings(int index)
{
    if (index < 0 || index >= SYS_SLOT_COUNT || !rdsk_base())
        return nullptr;
    const std::string setup = short_setup_name();
    uint8_t *from_setup = nullptr, *slot_data = nullptr;
    return !setup.empty() && slot_files(setup, index, &from_setup, &slot_data, false) ? from_setup : nullptr;
}

int sys_open_yub_output(void)
{
    e_Server *sv = sys_server();
    if (!sv)
        return 0;
    const std::string setup = short_setup_name();
    if (!setup.empty() && rdsk_base()) {
        uint16_t damage = 0;
        RdskFileEntry *e = rdsk_find_file(("\\setup\\" + setup + ".qem").c_str(), RDSK_QUIET, &damage);
        const uint32_t len = e && !damage ? rdsk_file_size(e, RDSK_QUIET, &damage) : 0;
        if (e && !damage) {
            const std::string long_name = rdsk_runparms_text(RUNPARMS_LONG_NAME, RUNPARMS_LONG_NAME_LEN);
            e_yub_free(sv->yub);
            sv->yub = nullptr;
            sv->yub = e_yub_open(sv, long_name.c_str(), E_YUB_BASE_DIR,
                                 reinterpret_cast<const char *>(rdsk_file_data(e)), len);
            if (sv->yub && sv->yub->next_test > 1) {
                // The run number field has 16 bits; a count beyond it must not wrap the
                // numbers back to the start. A file with fewer tests than runs already
                // numbered (a file begun anew, a run left out of it) must not take the
                // numbers back either: a run number is never given twice.
                const uint32_t count = sv->yub->next_test > 0xFFFFu ? 0xFFFFu : sv->yub->next_test;
                if (uint8_t *p = rdsk_runparms())
                    if (count > rec_get_u16(p + RUNPARMS_RUN_NUMBER))
                        rec_put_u16(p + RUNPARMS_RUN_NUMBER, static_cast<uint16_t>(count));
            }
        }
    }
    return sv->yub != nullptr;
}

} // extern "C"
