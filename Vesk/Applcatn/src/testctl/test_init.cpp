// Test initialisation: storage checks, the Yub output, the data set with the setup's
// records, the PC card copy, the board slots of the test and their channel preparation.
#include "applcatn/test_init.h"

#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <string>
#include <vector>

#include "applcatn/pcmcia.h"
#include "applcatn/rdsk.h"
#include "applcatn/remote.h"
#include "applcatn/runstat.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_boards.h"
#include "applcatn/test_run.h"
#include "applcatn/wud.h"
#include "vbus/e_server.h"
#include "vesk/e_rel.h"
#include "vesk/root.h"
#include "vesk/e_report.h"

namespace {

uint8_t *runparms() { return rdsk_runparms(); }

void put_parm(uint32_t at, uint32_t v)
{
    if (uint8_t *p = runparms())
        rec_put_u32(p + at, v);
}

// The desktop sees the test not initialised.
void clear_request(bool preview_too)
{
    uint8_t *rq = rdsk_runreq();
    if (!rq)
        return;
    rec_put_u32(rq + RUNREQ_RUN, 0);
    rec_put_u32(rq + RUNREQ_INITIALISE, 0);
    if (preview_too)
        rec_put_u32(rq + RUNREQ_PREVIEW, 0);
}

bool wud_off()
{
    e_Server *sv = sys_server();
    return sv && sv->wud_off;
}

bool yub_off()
{
    e_Server *sv = sys_server();
    return !sv || sv->yub_off;
}

uint32_t store_offset(const void *p) { return static_cast<uint32_t>(static_cast<const uint8_t *>(p) - rdsk_base()); }

// The storage device identifies itself through its identity file.
bool storage_present()
{
    FILE *f = fopen(e_path("/var/state/hd_ident").c_str(), "re");
    if (!f)
        return false;
    fclose(f);
    return true;
}

// The card's magic file and component file 0 of a new data set.
bool prepare_card(uint8_t *config)
{
    if (!pcm_write_magic(config)) {
        clear_request(false);
        sys_set_flags(SYS_ERROR_FLAGS, ERR_PCMAccess);
        sys_log("Trace #1 : STAT_ERR_PCMAccessError", 1);
        return false;
    }
    FILE *c0 = wud_card_create(0);
    if (!c0) {
        clear_request(false);
        sys_set_flags(SYS_ERROR_FLAGS, ERR_PCMAccess);
        sys_log("Trace #2 : STAT_ERR_PCMAccessError", 1);
        return false;
    }
    if (FILE *old = wud_component0())
        fclose(old);
    wud_set_component0(c0);
    rec_put_u32(config + PCMCIA_FILE_COUNT, 1);
    rec_put_u32(config + PCMCIA_BYTE_TOTAL, 0);
    rec_put_u32(config + PCMCIA_COPY_REMOVABLE, 0);
    rec_put_u32(config + PCMCIA_COPY_DAMAGED, 0);
    rec_put_u32(config + PCMCIA_RUN_DATA_CLOSED, 0);
    return true;
}

// A keyword whose value is a whole RAM-disk file and a NUL; false when the file is
// missing.
bool file_keyword(const std::string &file, const char *name, uint32_t *length, uint32_t *offset)
{
    RdskFileEntry *e = rdsk_find_file(file.c_str(), RDSK_QUIET, nullptr);
    if (!e)
        return false;
    wud_add_file_keyword(e, name, length, offset, 0);
    return true;
}

void text_keyword(const char *name, const std::string &value)
{
    wud_add_keyword(value.c_str(), static_cast<uint32_t>(value.size() + 1), name, 0);
}

// The numbered families of files that initialisation copies into keywords n = 1, 2, ...
// until the first missing number.
struct Family {
    const char *dir, *ext, *name_fmt;
};
constexpr Family kFamilies[] = {{"statemap", "sma", "DF_StateMap_%lu"},
                                {"catflow", "cal", "DF_CatFlow_%lu"},
                                {"catfluid", "fld", "DF_CatFluid_%lu"}};

// Adds the keywords of one family or, with add false, tells whether the data set holds
// every one of them.
bool numbered_keywords(const Family &f, bool add)
{
    for (unsigned long n = 1;; ++n) {
        char file[64], name[40];
        snprintf(file, sizeof file, "\\%s\\%s%lu.%s", f.dir, "fil", n, f.ext);
        snprintf(name, sizeof name, f.name_fmt, n);
        if (!add) {
            if (!rdsk_find_file(file, RDSK_QUIET, nullptr))
                return true;
            if (!wud_find_keyword(name))
                return false;
        } else if (!file_keyword(file, name, nullptr, nullptr)) {
            return true;
        }
    }
}

// A data set that a power failure cut short while initialisation made it lacks its state
// area or the setup records (the reference shunt record is the last of them): with no run
// in it yet, it is deleted and made again from the same files, rather than run on without
// what every run and every upload reads.
void drop_half_made_data_set(const std::string &data_file)
{
    RdskFileEntry *set = rdsk_find_file(data_file.c_str(), RDSK_QUIET, nullptr);
    if (!set || set != rdsk_last_file(RDSK_QUIET, nullptr))
        return;
    // Without its identifier the file never became a data set at all.
    if (wud_file() == set) {
        bool whole = wud_state_area() && wud_find_keyword("DF_RefShuntFile");
        if (whole && !wud_off())
            for (const Family &f : kFamilies)
                whole = whole && numbered_keywords(f, false);
        if (whole || WUD_verify_HdrPtrs(wud_base(), WUD_HPTR_CHANNELS, 1, nullptr) != 0)
            return;
    }
    uint16_t damage = 0;
    if (rdsk_delete(set, RDSK_QUIET, &damage) && !damage)
        sys_logf(1, "Test initialize: the data set %s was cut short while it was made: made again",
                 data_file.c_str());
}

bool add_records(const std::string &short_name, const std::string &long_name, bool pcm)
{
    RdskFileEntry *setup = rdsk_find_file(("\\setup\\" + short_name + ".qem").c_str(), RDSK_REPORT, nullptr);
    if (!setup) {
        clear_request(false);
        e_report(541, TEST_SOURCE, ERR_Internal);
        return false;
    }
    uint32_t length = 0, offset = 0;
    wud_add_file_keyword(setup, "DF_SetupFile", &length, &offset, 0);
    put_parm(RUNPARMS_SETUP_OFFSET, offset);
    put_parm(RUNPARMS_SETUP_SIZE, length - 1);
    put_parm(RUNPARMS_HARDITEM_OFFSET, find_hard_item(offset));

    text_keyword("DF_SetupFileName", long_name);
    if (!wud_off())
        text_keyword("DF_NodeFileName", short_name);
    StorageInfo info;
    if (pcm && sys_get_storage_info(&info))
        text_keyword("DF_PCMCIAConfig", std::string(info.product) + "\n" + info.second + "\n");

    uint8_t *log = wud_add_keyword_sized(nullptr, 16385, "DF_KIV_LogFile", 16, 16385, 0);
    if (uint8_t *lb = rdsk_logbook())
        rec_put_u32(lb + LOGBOOK_LOG_OFFSET, store_offset(wud_keyword_value(log)));

    std::string desc_text(2049, '\0');
    desc_text.replace(0, 18, "Run Descriptions\r\n");
    uint8_t *desc = wud_add_keyword_sized(desc_text.data(), 2049, "DF_RunDescFile", 16, 2049, 0);
    put_parm(RUNPARMS_DESC_OFFSET, store_offset(wud_keyword_value(desc)));
    put_parm(RUNPARMS_DESC_LENGTH, 18);

    RdskFileEntry *shunt = rdsk_find_file(("\\refshunt\\" + short_name + ".rsc").c_str(), RDSK_QUIET, nullptr);
    if (!shunt) {
        clear_request(false);
        e_report(645, TEST_SOURCE, ERR_Internal);
        return false;
    }
    // The whole record goes into the area before the area joins the set: a data set that
    // holds this keyword holds it whole (see drop_half_made_data_set).
    static const char kShunt[] = "Binary Ref Shunt Check File";
    const uint32_t shunt_size = rdsk_file_size(shunt, RDSK_REPORT, nullptr);
    std::string record(kShunt, sizeof kShunt);
    const uint8_t *rp = runparms();
    uint8_t size_word[4];
    rec_put_u32(size_word, rp ? rec_get_u32(rp + RUNPARMS_SHUNT_SIZE) : shunt_size);
    record.append(reinterpret_cast<const char *>(size_word), 4);
    record.append(reinterpret_cast<const char *>(rdsk_file_data(shunt)), shunt_size);
    record.push_back('\0');
    uint8_t *rs = wud_add_keyword_holding(record.data(), static_cast<uint32_t>(record.size()),
                                          static_cast<uint32_t>(sizeof kShunt), "DF_RefShuntFile", 16, 0);
    put_parm(RUNPARMS_SHUNT_OFFSET, store_offset(wud_keyword_value(rs) + sizeof kShunt + 4));

    if (!wud_off())
        for (const Family &f : kFamilies)
            numbered_keywords(f, true);
    return true;
}

// The group masks of one board kind code; false for a kind no group takes.
bool add_to_masks(uint32_t kind, uint32_t bit)
{
    TestSlotMasks &m = Test_slot_masks;
    switch (kind) {
    // The lite edition's processor board is a processor board here as at boot.
    case 255: case 4351: m.mpb |= bit; break;
    case 1: m.llb |= bit; break;
    case 2: m.hlb |= bit; break;
    case 3: case 254: case 274: case 278: case 513: case 4350: case 4370: case 4374: m.bus1 |= bit; break;
    case 18: case 4114: m.bus2 |= bit; break;
    case 17: m.tc1 |= bit; break;
    case 21: m.tc2 |= bit; break;
    case 19: case 4115: m.hls |= bit; break;
    case 22: case 4118: m.dio |= bit; break;
    case 23: case 4119: m.brg |= bit; break;
    case 24: case 4120: m.udb |= bit; break;
    default: return false;
    }
    m.all |= bit;
    return true;
}

void build_slot_masks(const std::string &short_name)
{
    for (int i = 0; i < SYS_SLOT_COUNT; ++i) {
        char slot[SYS_SLOT_NAME_LEN + 1];
        memcpy(slot, Sys_SlotArray[i].name, SYS_SLOT_NAME_LEN);
        slot[SYS_SLOT_NAME_LEN] = 0;
        if (!slot[0])
            continue;
        RdskFileEntry *xdcr =
            rdsk_find_file(("\\xdcr\\" + short_name + "." + slot).c_str(), RDSK_QUIET, nullptr);
        if (!xdcr)
            continue;
        if (!add_to_masks(Sys_SlotArray[i].kind, 1u << i)) {
            // The file came from the peer with the setup: it is refused and its board left
            // out of the test (the error word and the log say so), not the device shut down.
            sys_error_at(837, TEST_SOURCE);
            sys_logf(1, "Test initialize: \\xdcr\\%s.%s refused: board kind %lu takes no part in a run",
                     short_name.c_str(), slot, static_cast<unsigned long>(Sys_SlotArray[i].kind));
            sys_mark_error_flags(ERR_BadRequest);
        }
    }
    // The working copies live at the front of the RAM disk since the boot; they are
    // filled, never made here (the data set must stay the last file).
    sys_load_slot_settings(Test_slot_masks.all);
}

void prepare_channels()
{
    const TestSlotMasks &m = Test_slot_masks;
    if (m.llb) {
        LLBQX01_configure_channels(m.llb, 1);
        LLBQX01_filter_channels(m.llb, 1, 1);
        LLBQX01_center_channels(m.llb, 1);
    }
    if (m.hls) {
        HLSQX01_excite_channels(m.hls, 1);
        HLSQX01_filter_channels(m.hls, 1);
        HLSQX01_center_channels(m.hls, 1);
    }
    if (m.brg) {
        BRGQX01_excite_channels(m.brg, 1);
        BRGQX01_filter_channels(m.brg, 1);
        BRGQX01_center_channels(m.brg, 1);
    }
}

bool prepare_sync()
{
    const uint8_t *p = runparms();
    const uint32_t mode = p ? rec_get_u32(p + RUNPARMS_SYNC_MODE) : static_cast<uint32_t>(SYNC_INTERNAL);
    if (mode == SYNC_DRAVON_MASTER) {
        if (!dravon_configure()) {
            sys_log("Dravon recorder interface not found", 1);
            clear_request(true);
            return false;
        }
        dravon_set_record_mode(0);
        dravon_start();
    }
    if (mode == SYNC_GPS_MASTER || mode == SYNC_GPS) {
        const std::string slot = rdsk_runparms_text(RUNPARMS_GPS_SLOT, RUNPARMS_GPS_SLOT_LEN);
        int index = -1;
        if (!sys_find_slot(slot.c_str(), &index)) {
            sys_logf(1, "GPS board slot %s not found", slot.c_str());
            clear_request(true);
            return false;
        }
    }
    return true;
}

void prepare_remote()
{
    const uint8_t *p = runparms();
    if (!p || rec_get_u16(p + RUNPARMS_REMOTE_MODE) != 2)
        return;
    for (int i = 0; i < SYS_SLOT_COUNT; ++i)
        if (Test_slot_masks.dio & (1u << i)) {
            if (i != 0)
                DIOQX01_configure_channels(1u << i, 1);
            return;
        }
}

} // namespace

extern "C" {

uint32_t find_hard_item(uint32_t setup_offset)
{
    const uint8_t *rp = runparms();
    uint8_t *base = rdsk_base();
    if (!rp || !base || setup_offset == 0)
        return 0;
    const uint32_t size = rec_get_u32(rp + RUNPARMS_SETUP_SIZE);
    const uint32_t used = rdsk_vote_used();
    if (setup_offset >= used || size > used - setup_offset)
        return 0;
    static const char kItem[] = "[HardItem_1]";
    const char *s = reinterpret_cast<const char *>(base + setup_offset);
    const void *hit = memmem(s, size, kItem, sizeof kItem - 1);
    return hit ? store_offset(hit) : 0;
}

int Test_initialize(int quick)
{
    const std::string short_name = rdsk_runparms_text(RUNPARMS_SHORT_NAME, RUNPARMS_SHORT_NAME_LEN);
    const std::string long_name = rdsk_runparms_text(RUNPARMS_LONG_NAME, RUNPARMS_LONG_NAME_LEN);
    const std::string data_name = rdsk_runparms_text(RUNPARMS_DATA_NAME, RUNPARMS_DATA_NAME_LEN);

    if (!yub_off() && !storage_present()) {
        sys_log("Test initialize failed:  Yub data cannot be collected without a storage device.  Either insert a "
                "PC Card, select a different storage method on the Vesk's Hardware web page, or disable Yub.",
                1);
        clear_request(false);
        sys_set_flags(SYS_ERROR_FLAGS, ERR_PCMAccess);
        return 0;
    }
    // A bare test control without a server has no Yub writer to open.
    if (sys_server() && !sys_open_yub_output()) {
        sys_log("Test initialize failed:  Failed to start up Yub data collection.", 1);
        clear_request(false);
        sys_set_flags(SYS_ERROR_FLAGS, ERR_PCMAccess);
        return 0;
    }

    put_parm(RUNPARMS_RUN_TIME, 0);
    if (Sys_I16StackRunStat)
        Sys_I16StackRunStat->count = 0;
    if (Sys_PCMRunFileStat) {
        Sys_PCMRunFileStat->file_count = 0;
        Sys_PCMRunFileStat->buffer_count = 0;
    }
    Test_slot_masks = TestSlotMasks{};

    uint8_t *config = pcm_config_data();
    if (!config) {
        clear_request(false);
        e_report(456, TEST_SOURCE, ERR_BadRequest);
        return 0;
    }
    const bool pcm = rec_get_u32(config + PCMCIA_STORAGE_ON) != 0;

    const std::string data_file = "\\data\\" + data_name + ".wud";
    drop_half_made_data_set(data_file);
    if (!rdsk_find_file(data_file.c_str(), RDSK_QUIET, nullptr)) {
        if (pcm && !prepare_card(config))
            return 0;
        if (!wud_create(data_file.c_str(), pcm)) {
            sys_error_at(__LINE__, TEST_SOURCE);
            sys_emergency_shutdown();
        }
        if (!add_records(short_name, long_name, pcm))
            return 0;
        // Without a last-setup record there is nothing to point at: 0 says so.
        RdskFileEntry *rtd = rdsk_find_file(("\\last\\" + short_name + ".rtd").c_str(), RDSK_QUIET, nullptr);
        put_parm(RUNPARMS_LAST_RTD, rtd ? store_offset(rdsk_file_data(rtd)) : 0);
        rdsk_seal_checksums();
        sys_copy_log_to_dataset();
        if (pcm)
            Test_make_pcm_removable(nullptr);
    } else if (pcm && !pcm_check_magic(1)) {
        sys_log("Test initialize: the PC card is not the one of this data set", 1);
        return 0;
    }

    build_slot_masks(short_name);
    if (!quick)
        prepare_channels();
    if (!prepare_sync())
        return 0;
    prepare_remote();

    sys_set_flags(SYS_STATUS_FLAGS, STAT_TestInitialised);
    sys_log("\nTEST_Initialized", 1);
    std::string shown = long_name.substr(0, 48);
    if (long_name.size() > 48)
        shown += "...";
    sys_log((" File = " + shown).c_str(), 0);
    return 1;
}

int Test_initialize_new(int quick)
{
    const std::string data_file =
        "\\data\\" + rdsk_runparms_text(RUNPARMS_DATA_NAME, RUNPARMS_DATA_NAME_LEN) + ".wud";
    if (rdsk_find_file(data_file.c_str(), RDSK_QUIET, nullptr)) {
        // An ended test's set: kept, it would give the new test the old one's header,
        // setup records and runs (and with another storage, the wrong card identifier).
        if (!Test_reinitialize() || rdsk_find_file(data_file.c_str(), RDSK_QUIET, nullptr)) {
            sys_logf(1, "Test initialize failed:  the data set %s of the ended test cannot be deleted",
                     data_file.c_str());
            clear_request(false);
            return 0;
        }
    }
    return Test_initialize(quick);
}

void test_power_status_keyword(int run)
{
    e_Relation *r = sys_read_power_status();
    std::string text;
    if (!r) {
        text = "ALLOCATION_FOR_POWER_STATUS_FAILED -\r\n";
    } else {
        for (int i = 0; i < r->count; ++i) {
            text += e_rel_idx_name(r, i);
            text += ' ';
            text += e_rel_idx_value(r, i);
            text += "\r\n";
        }
        e_rel_free(r);
    }
    if (wud_off())
        return;
    char name[40];
    snprintf(name, sizeof name, "DF_PowerStatus_%d", run);
    wud_add_keyword(text.c_str(), static_cast<uint32_t>(text.size() + 1), name, 1);
}

} // extern "C"
