// Prepares the RAM disk of a device tree before a veskserver starts on it, as the desktop
// leaves it after uploading a setup: the setup, batch script, reference shunt and PC card
// files, the run parameters and the run request. The store is formatted here and the
// hardware status bit that would make the boot format it again is set, so the server
// mounts what was prepared. Header only; the caller links the application library.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "applcatn/pcmcia.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_run.h"
#include "sim/devices.h"

namespace vesk::testing {

struct RamDiskPrep {
    std::string short_name = "t";
    std::string long_name = "Test rig";
    std::string data_name = "t";
    std::string setup_text = "[Setup]\r\n";
    std::vector<std::string> batch;       // lines of "\batch\<short>.bat"
    std::string refshunt = "rsc";         // "\refshunt\<short>.rsc"; empty: none
    bool card = false;                    // PC card storage on
    uint32_t sync_mode = SYNC_INTERNAL;
    uint16_t remote_mode = 0;
    uint8_t remote_input = 0;
    uint16_t run_number = 1;
    uint32_t initialise = 1, run = 0;
    // The desktop's error budget: 3 errors within the first 150 s of a run.
    uint32_t error_budget = 3, budget_window = 150;
    std::vector<std::pair<std::string, std::string>> files;  // further RAM-disk files
    uint32_t bytes = 1u << 20;
};

namespace ramdisk_prep_detail {
inline bool add(const std::string &name, const std::string &bytes)
{
    if (!rdsk_create(name.c_str()))
        return false;
    if (bytes.empty())
        return true;
    void *p = rdsk_extend(static_cast<uint32_t>(bytes.size()));
    if (!p)
        return false;
    memcpy(p, bytes.data(), bytes.size());
    return true;
}
} // namespace ramdisk_prep_detail

// root: the host directory of the device tree. False when anything failed.
inline bool prepare_ramdisk(const std::string &root, const RamDiskPrep &p)
{
    using ramdisk_prep_detail::add;
    const char *old = getenv("VESK_ROOT");
    const std::string saved = old ? old : "";
    setenv("VESK_ROOT", root.c_str(), 1);
    bool ok = false;
    do {
        {
            const std::string dev = root + "/dev/ramdisk";
            FILE *f = fopen(dev.c_str(), "wb");
            if (!f)
                break;
            const bool sized = ftruncate(fileno(f), p.bytes) == 0;
            fclose(f);
            if (!sized)
                break;
        }
        if (rdsk_map("/dev/ramdisk") != RDSK_MAP_OK)
            break;
        if (!rdsk_mount(1, nullptr)) {
            rdsk_unmap();
            break;
        }
        std::string config(PCMCIA_CONFIG_MIN_SIZE, '\0');
        config[PCMCIA_STORAGE_ON] = p.card ? 1 : 0;
        config[PCMCIA_RUN_DATA_CLOSED] = 1;
        config[PCMCIA_COPY_REMOVABLE] = 1;
        std::string batch;
        for (const std::string &l : p.batch)
            batch += l + "\r\n";
        bool files = add(PCMCIA_CONFIG_NAME, config) && add("\\setup\\" + p.short_name + ".qem", p.setup_text) &&
                     add("\\batch\\" + p.short_name + ".bat", batch);
        if (files && !p.refshunt.empty())
            files = add("\\refshunt\\" + p.short_name + ".rsc", p.refshunt);
        for (const auto &f : p.files)
            files = files && add(f.first, f.second);
        uint8_t *rp = rdsk_runparms();
        uint8_t *rq = rdsk_runreq();
        if (files && rp && rq) {
            auto text = [&](uint32_t at, size_t len, const std::string &s) {
                memset(rp + at, 0, len);
                memcpy(rp + at, s.data(), s.size() < len ? s.size() : len - 1);
            };
            text(RUNPARMS_SHORT_NAME, RUNPARMS_SHORT_NAME_LEN, p.short_name);
            text(RUNPARMS_LONG_NAME, RUNPARMS_LONG_NAME_LEN, p.long_name);
            text(RUNPARMS_DATA_NAME, RUNPARMS_DATA_NAME_LEN, p.data_name);
            rec_put_u32(rp + RUNPARMS_SYNC_MODE, p.sync_mode);
            rec_put_u16(rp + RUNPARMS_REMOTE_MODE, p.remote_mode);
            rp[RUNPARMS_REMOTE_INPUT] = p.remote_input;
            rec_put_u16(rp + RUNPARMS_RUN_NUMBER, p.run_number);
            rec_put_u32(rp + RUNPARMS_ERROR_BUDGET, p.error_budget);
            rec_put_u32(rp + RUNPARMS_BUDGET_WINDOW, p.budget_window);
            rec_put_u32(rp + RUNPARMS_SHUNT_SIZE, static_cast<uint32_t>(p.refshunt.size()));
            rec_put_u32(rq + RUNREQ_INITIALISE, p.initialise);
            rec_put_u32(rq + RUNREQ_RUN, p.run);
            rdsk_seal_checksums();
            ok = true;
        }
        rdsk_unmap();
        // The store keeps its contents: the boot must not format it.
        const std::string window = root + "/dev/mem";
        if (ok && access(window.c_str(), F_OK) != 0) {
            FILE *w = fopen(window.c_str(), "wb");
            ok = w && ftruncate(fileno(w), 65536) == 0;
            if (w)
                fclose(w);
        }
        ok = ok && sim_window_poke16(window, 0x803A, 1) == 0;
    } while (false);
    if (old)
        setenv("VESK_ROOT", saved.c_str(), 1);
    else
        unsetenv("VESK_ROOT");
    return ok;
}

} // namespace vesk::testing
