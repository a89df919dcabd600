// The digital I/O board: three banks (a lite board one), GPS clock, recorder interface
// controls, and the checks that keep vehicle-bus modules, GPS and counters consistent
// with the firmware.
#include "ops.h"
#include "qem_diocounters.h"
#include "qemrecent.h"

using namespace hard;

namespace {

constexpr int kBankEntries = 26; // pulse counters 1-6, inputs 1-12, outputs 1-8
// Holds one 26-entry block per bank at offset bank * 26, 78 entries in all, even on a lite board.
constexpr int kDioAvail = 3 * kBankEntries;
const char *const kDioFile = "Vesk/DIO_V1_5.efd";
const char *const kDio2VbcFile = "Vesk/DIO_2VBC_V1_5.efd";

_diomod *dio(_genhard *item) { return static_cast<_diomod *>(item->ModRec); }

// A lite board has only bank A. Every loop over read, saved or listed banks stops at this count.
int banksOf(const _diomod *m) { return m->Lite ? 1 : 3; }

// Gives the index into kDIOFirmware, or -1 for any other text. The compare stops at the field's
// size, so the field needs no terminator.
int firmwareIndex(const _diomod *m) {
    for (int i = 0; i < 2; ++i)
        if (strncmp(m->FirmwareType, kDIOFirmware[i], sizeof m->FirmwareType) == 0) return i;
    return -1;
}

// Gives the number of leading banks lent to vehicle-bus modules, or 0 when the call leaves n
// unchanged.
int vbbBanks(_genhard *item) {
    int32_t n = 0;
    GetDIOFirmwareVBB_Banks(item, nullptr, &n);
    return n;
}

// A bank's pulse counters are free for channels where the board counts and no
// vehicle-bus module takes the bank (only a full board lends banks).
bool countersFree(_genhard *item, int bank) {
    const _diomod *m = dio(item);
    // The firmware must allow counting on the bank first. On a full board, banks below the lent
    // count are then excluded; with 1 lent bank, for example, only B and C can count.
    if (!QemDioBankCounts(m->FirmwareType, sizeof m->FirmwareType, m->Lite, bank)) return false;
    return m->Lite || bank >= vbbBanks(item);
}

// Gives 10000 at a master rate of exactly 100000 and 10240 otherwise, including when there is no
// shared state.
uint32_t defaultDelay(const _genhard *item) { return masterRate(item) == 100000.0f ? 10000u : 10240u; }

// Defaults for one bank: all 12 inputs enabled (bits 0-11), 5 V output, TTL mode at a threshold of
// 1800, counters off with sources 1, 3, 5, 7, 9 and 11, and no vehicle-bus modules attached.
void defaultBank(_diobank &b) {
    b.InputMask = 0x0FFF;
    b.OutputPower = 5;
    b.ThresholdMode = 0;
    b.InputThreshold = 1800;
    for (int i = 0; i < 6; ++i) {
        b.PCModes[i] = 0;
        b.PCSources[i] = static_cast<uint16_t>(1 + 2 * i);
    }
    b.VBMAttached[0] = b.VBMAttached[1] = 0;
}

// inputs: pulse counters and inputs; outputs: the outputs.
void setAvail(_genhard *item, bool inputs, bool outputs) {
    if (item->Avail == nullptr) return;
    _diomod *m = dio(item);
    for (int b = 0; b < 3; ++b) {
        // Banks B and C of a lite board stay in the array but are marked absent.
        int32_t present = (!m->Lite || b == 0) ? 1 : 0;
        int32_t *e = item->Avail + b * kBankEntries;
        if (inputs) {
            // Counter entries follow countersFree rather than presence, so the firmware and the
            // lent banks decide them.
            for (int i = 0; i < 6; ++i) e[i] = countersFree(item, b) ? 1 : 0;
            for (int i = 6; i < 18; ++i) e[i] = present;
        }
        if (outputs)
            for (int i = 18; i < 26; ++i) e[i] = present;
    }
}

void buildAvail(_genhard *item) {
    // Lite must be set before setAvail and banksOf read it. The array is allocated once and reused
    // by later loads.
    dio(item)->Lite = isLite(item) ? 1 : 0;
    if (item->Avail == nullptr) item->Avail = newAvail(kDioAvail, 0);
    setAvail(item, true, true);
}

// Rebuilds SpecText. With the Dravon interface active, base is 10000 at a 100000 master rate and
// 8192 otherwise; rate = base / decimate and delay = MDIDelay / base. For example, the default
// delay of 10240 at base 8192 shows 1.25 secs, and a decimate of 0 counts as 2.
void spec(_genhard *item) {
    _diomod *m = dio(item);
    item->SpecText[0] = '\0';
    specf(item, "ECNs=%lu", static_cast<unsigned long>(m->ECN.Count));
    int fw = firmwareIndex(m);
    // Shows 0 vehicle-bus inputs for DIO firmware, 2 for DIO_2VBC, and nothing for unknown
    // firmware.
    if (fw >= 0) specf(item, " [VehBus Inputs=%d]", fw == 0 ? 0 : 2);
    if (m->MDIActive) {
        double base = masterRate(item) == 100000.0f ? 10000.0 : 8192.0;
        float rate = static_cast<float>(base / (m->MDIDecimate != 0 ? m->MDIDecimate : 2));
        float delay = static_cast<float>(m->MDIDelay / base);
        specf(item, " [Dravon Rate=%g:Delay=%g secs]", static_cast<double>(rate), static_cast<double>(delay));
    }
    // The clocking note appears only when a GPS model is known.
    if (m->GPSModel[0] != '\0') specf(item, m->GPSClockActive ? " [GPS Clocking]" : " [No GPS Clocking]");
    specBadChar(item, m->BadCharData);
}

void show(const char *text) { notify(text, QEM_NOTIFY_TYPE(QEM_ICON_INFORMATION, QEM_BUTTONS_OK)); }

// Both conditions are always checked, so one load can log two faults. The result is 0 if either
// holds.
int gpsChecks(_genhard *item, bool owner) {
    _diomod *m = dio(item);
    int ok = 1;
    // The owner's dialog shows the fault; a load logs it against the item's section.
    auto fault = [&](const char *key) {
        char text[512];
        snprintf(text, sizeof text, msg(key), item->NodeName, item->BoardID);
        if (owner)
            show(text);
        else
            LogQEMSetupEntry(item->Shared, text, QEM_LOG_ERROR, item->Section, nullptr);
        ok = 0;
    };
    if (m->GPSClockActive && m->GPSModel[0] == '\0') fault("TEXT_DIO_NOGPS_FOR_SYNC");
    if (m->GPSClockActive && m->MDIActive) fault("TEXT_DIO_MDI_GPS_ACTIVE");
    return ok;
}

const char *const kHalves[2] = {"1-4", "5-8"};

// With only < 0 every present bank is checked, otherwise just that one. The first pass flags
// modules on banks the firmware does not lend; the second checks the settings each module needs.
int vehBusChecks(_genhard *item, bool owner, int only = -1) {
    _diomod *m = dio(item);
    int lent = vbbBanks(item);
    int ok = 1;
    char text[512], key[32];
    for (int b = 0; b < banksOf(m); ++b)
        for (int h = 0; h < 2; ++h)
            if ((only < 0 || b == only) && b >= lent && DIO_VehBusModule_InUse(item, b, h, nullptr)) {
                snprintf(text, sizeof text, msg("TEXT_BAD_DIOVBB_BANK"), item->BoardID, 'A' + b, kHalves[h]);
                if (owner)
                    show(text);
                else
                    LogQEMSetupEntry(item->Shared, text, QEM_LOG_WARNING, nullptr, nullptr);
                ok = 0;
            }
    for (int b = 0; b < banksOf(m); ++b)
        for (int h = 0; h < 2; ++h) {
            if ((only >= 0 && b != only) || !DIO_VehBusModule_InUse(item, b, h, nullptr)) continue;
            const _diobank &bank = m->Bank[b];
            // Half 0 uses inputs 1-4 (bits 0-3) and half 1 uses inputs 5-8 (bits 4-7); all four
            // bits of the half must be enabled.
            const uint16_t bits = h == 0 ? 0x000F : 0x00F0;
            struct Problem {
                bool bad;
                const char *key;
                const char *keyFmt;
            } problems[3] = {{bank.OutputPower != 12, "TEXT_BAD_DIOVBB_POWER", "OutputPower_%d"},
                             {bank.InputThreshold != 2500, "TEXT_BAD_DIOVBB_THRESH", "InputThreshold_%d"},
                             {(bank.InputMask & bits) != bits, "TEXT_BAD_DIOVBB_IO_BIT", "InputMask_%d"}};
            for (int p = 0; p < 3; ++p) {
                if (!problems[p].bad) continue;
                if (p == 0)
                    snprintf(text, sizeof text, msg(problems[p].key), item->BoardID, 'A' + b, 12);
                else if (p == 1)
                    snprintf(text, sizeof text, msg(problems[p].key), item->BoardID, 'A' + b, 2500);
                else
                    snprintf(text, sizeof text, msg(problems[p].key), item->BoardID, 'A' + b, kHalves[h]);
                ok = 0;
                // With an owner the first setting fault is shown and checking stops. Without one
                // every fault is logged and checking goes on.
                if (owner) {
                    show(text);
                    return 0;
                }
                snprintf(key, sizeof key, problems[p].keyFmt, b + 1);
                LogQEMSetupEntry(item->Shared, text, QEM_LOG_WARNING, nullptr, key);
            }
        }
    return ok;
}

int pulseCounterCheck(_genhard *item, bool owner, int only = -1) {
    _diomod *m = dio(item);
    // A lite board always passes. On a full board, any counter with a non-zero mode on a bank
    // whose counters are not free is a fault.
    if (m->Lite) return 1;
    char name[32] = "";
    GetDIOFirmwareVBB_Banks(item, name, nullptr);
    // The message names the firmware by its vehicle-bus name, or else by FirmwareType. %.* bounds
    // the copy to the field, so an unterminated field still gives a terminated name.
    if (name[0] == '\0') snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof m->FirmwareType), m->FirmwareType);
    int ok = 1;
    for (int b = 0; b < 3; ++b)
        for (int c = 0; c < 6; ++c) {
            if (countersFree(item, b) || (only >= 0 && b != only) || m->Bank[b].PCModes[c] == 0) continue;
            char text[512], key[40];
            snprintf(text, sizeof text, msg("TEXT_BAD_PULSE_DIOFIRM"), item->BoardID, name, 'A' + b);
            if (owner) {
                show(text);
                return 0;
            }
            // Logs each counter under its own bank and counter key, both 1-based.
            snprintf(key, sizeof key, "PulseCountMode_%d_%d", b + 1, c + 1);
            LogQEMSetupEntry(item->Shared, text, QEM_LOG_WARNING, nullptr, key);
            ok = 0;
        }
    return ok;
}

void copyBanks(_genhard *from, _genhard *to) {
    _diomod *a = dio(from), *b = dio(to);
    b->Bank[0] = a->Bank[0];
    // Bank A is always copied. Banks B and C are copied only when both boards are full, since a
    // lite record keeps settings for bank A alone.
    if (!a->Lite && !b->Lite) {
        b->Bank[1] = a->Bank[1];
        b->Bank[2] = a->Bank[2];
    }
}

} // namespace

HARD_OP(MS_DIO, Init)(_genhard *item) {
    // calloc zeroes every field the defaults below leave out, including Lite and the ECN count.
    // The availability array waits for buildAvail in a load.
    auto *m = static_cast<_diomod *>(calloc(1, sizeof(_diomod)));
    item->ModRec = m;
    item->SpecText = newSpec();
    for (_diobank &b : m->Bank) defaultBank(b);
    snprintf(m->FirmwareType, sizeof m->FirmwareType, "%s", kDIOFirmware[0]);
    m->MDIDecimate = 2;
    // Uses the item's master rate at creation time.
    m->MDIDelay = defaultDelay(item);
    return 1;
}

HARD_OP(MS_DIO, Copy)(_genhard *item, _genhard *dest) {
    return copyBoard(item, dest, sizeof(_diomod), kDioAvail);
}

HARD_OP(MS_DIO, Destroy)(_genhard *item) {
    return freeBoard(item);
}

HARD_OP(MS_DIO, Load)(_genhard *item, TQEMReadProfileState *s) {
    _diomod *m = dio(item);
    // The firmware type is read before buildAvail because countersFree uses it to mark the counter
    // entries.
    readKey(item, s, "FirmwareType", kDIOFirmware[0], m->FirmwareType, sizeof m->FirmwareType);
    buildAvail(item);
    LoadECNInfo(item, &m->ECN, s);
    m->BadCharData = readLong(item, s, "BadCharData", "0") != 0 ? 1 : 0;
    for (int b = 0; b < banksOf(m); ++b) {
        _diobank &bank = m->Bank[b];
        char key[40], text[64];
        snprintf(key, sizeof key, "InputMask_%d", b + 1);
        readKey(item, s, key, "FFF", text, sizeof text);
        // The hex mask always gets bits 8-11 set; "3" gives 0x0F03, and the default "FFF" gives
        // 0x0FFF.
        bank.InputMask = static_cast<uint16_t>(strtoul(text, nullptr, 16) | 0x0F00);
        // A mode text that matches no name, including the empty default, leaves User Defined
        // (index 2).
        bank.ThresholdMode = 2;
        snprintf(key, sizeof key, "ThresholdMode_%d", b + 1);
        readKey(item, s, key, "", text, sizeof text);
        for (int i = 0; i < 3; ++i)
            if (strcmp(text, kThresholdModes[i]) == 0) bank.ThresholdMode = static_cast<uint16_t>(i);
        snprintf(key, sizeof key, "InputThreshold_%d", b + 1);
        unsigned long th = readULong(item, s, key, "0") & 0xFFFF;
        // After cutting to 16 bits, a threshold of 0 or above 4800 falls back to 1800.
        bank.InputThreshold = static_cast<uint16_t>(th == 0 || th > 4800 ? 1800 : th);
        snprintf(key, sizeof key, "OutputPower_%d", b + 1);
        unsigned long pw = readULong(item, s, key, "5") & 0xFFFF;
        // Only a power of 12 is kept; every other value becomes 5.
        bank.OutputPower = static_cast<uint16_t>(pw == 12 ? 12 : 5);
    }
    char old[16];
    // Only the presence of the old counter key matters. Its value is not read; the entry is only
    // logged as converted.
    readKey(item, s, "PulseCountSource_1_1", "x", old, sizeof old);
    if (strcmp(old, "x") != 0)
        LogQEMSetupEntry(item->Shared, "Converted DIO pulse counter format.", QEM_LOG_AUTOSET, item->Section,
                         "PulseCountSource_1_1");
    m->GPSClockActive = static_cast<int32_t>(readLong(item, s, "GPS_Clock_Active", "0"));
    m->MDIActive = readLong(item, s, "MDI_Active", "0") != 0 ? 1 : 0;
    // The default delay follows the master rate, so a file without the key gives the same value as
    // a fresh Init.
    m->MDIDelay = static_cast<uint32_t>(readULong(item, s, "MDI_Delay", defaultDelay(item) == 10000u ? "10000" : "10240"));
    unsigned long d = readULong(item, s, "MDI_Decimate", "2");
    // Clamped to 2..65535: 0 or 1 become 2, and 70000 becomes 65535.
    m->MDIDecimate = d < 2 ? 2u : d > 65535 ? 65535u : static_cast<uint32_t>(d);
    readKey(item, s, "GPSModel", "", m->GPSModel, sizeof m->GPSModel);
    // Faults are logged against the section rather than shown, and they do not fail the load.
    gpsChecks(item, false);
    spec(item);
    return 1;
}

HARD_OP(MS_DIO, Save)(_genhard *item, int32_t *, TQEMWriteProfileState *s) {
    _diomod *m = dio(item);
    SaveECNInfo(item, &m->ECN, s);
    writeKeyf(item, s, "BadCharData", "%d", m->BadCharData);
    writeKey(item, s, "FirmwareType", m->FirmwareType);
    // Only present banks are written, matching the load loop.
    for (int b = 0; b < banksOf(m); ++b) {
        const _diobank &bank = m->Bank[b];
        char key[40];
        snprintf(key, sizeof key, "InputMask_%d", b + 1);
        writeKeyf(item, s, key, "%hX", bank.InputMask);
        snprintf(key, sizeof key, "ThresholdMode_%d", b + 1);
        writeKey(item, s, key, tableName(kThresholdModes, 3, bank.ThresholdMode));
        snprintf(key, sizeof key, "InputThreshold_%d", b + 1);
        writeKeyf(item, s, key, "%hu", bank.InputThreshold);
        snprintf(key, sizeof key, "OutputPower_%d", b + 1);
        writeKeyf(item, s, key, "%hu", bank.OutputPower);
    }
    // The cast through uint32_t writes a negative flag as its 32-bit unsigned value.
    writeKeyf(item, s, "GPS_Clock_Active", "%lu", static_cast<unsigned long>(static_cast<uint32_t>(m->GPSClockActive)));
    writeKeyf(item, s, "MDI_Active", "%lu", static_cast<unsigned long>(static_cast<uint32_t>(m->MDIActive)));
    writeKeyf(item, s, "MDI_Delay", "%lu", static_cast<unsigned long>(m->MDIDelay));
    writeKeyf(item, s, "MDI_Decimate", "%lu", static_cast<unsigned long>(m->MDIDecimate));
    writeKey(item, s, "GPSModel", m->GPSModel);
    return 1;
}

// Lists only present banks; the Dravon delay and decimate appear only while the interface is
// active.
HARD_OP(MS_DIO, FilList)(_genhard *item, FILE *f) {
    _diomod *m = dio(item);
    FilListECNInfo(&m->ECN, f);
    fprintf(f, "    Char Data Valid   = %s\n", m->BadCharData ? "No" : "Yes");
    fprintf(f, "    Firmware Type     = %s\n", m->FirmwareType);
    for (int b = 0; b < banksOf(m); ++b) {
        const _diobank &bank = m->Bank[b];
        char c = static_cast<char>('A' + b);
        fprintf(f, "    Input Bit Mask %c  = %0hx\n", c, bank.InputMask);
        fprintf(f, "    Threshold Mode %c  = %s\n", c, tableName(kThresholdModes, 3, bank.ThresholdMode));
        fprintf(f, "    Inp Threshold %c   = %hu millivolts\n", c, bank.InputThreshold);
        fprintf(f, "    Out Power %c       = %hu volts\n", c, bank.OutputPower);
    }
    fprintf(f, "    GPS Clock Active  = %s\n", m->GPSClockActive ? "Yes" : "No");
    fprintf(f, "    Dravon Active    = %s\n", m->MDIActive ? "Yes" : "No");
    if (m->MDIActive) {
        fprintf(f, "    Dravon Delay     = %lu\n", static_cast<unsigned long>(m->MDIDelay));
        fprintf(f, "    Dravon Decimate  = %lu\n", static_cast<unsigned long>(m->MDIDecimate));
    }
    return 1;
}

HARD_OP(MS_DIO, TabDelList)(_genhard *item, FILE *f) {
    FilTabDelECNInfo(&dio(item)->ECN, f);
    return 1;
}

HARD_OP(MS_DIO, KIVLoad)(_genhard *item, MiStCommObject *comm, int interactive, FILE *log, int *step) {
    CMStackIoLink *l = link(comm);
    if (l == nullptr) return 0;
    _diomod *m = dio(item);
    // buildAvail runs first so that Lite is known before banksOf decides how many bank words the
    // reply carries. The order is bad-data, entry-valid, GPS model, firmware type, then two module
    // words per bank.
    buildAvail(item);
    uint16_t bad = l->readWord();
    uint16_t valid = l->readWord();
    // readText ends each text inside its field.
    readText(l, m->GPSModel, sizeof m->GPSModel);
    readText(l, m->FirmwareType, sizeof m->FirmwareType);
    for (int b = 0; b < banksOf(m); ++b) {
        m->Bank[b].VBMAttached[0] = l->readWord();
        m->Bank[b].VBMAttached[1] = l->readWord();
    }
    // A broken reply ends here, before any message is built from its fields.
    if (l->Error()) return readFailed(comm);
    m->BadCharData = bad != 0 ? 1 : 0;
    // The model is rewritten in place only after the error check.
    fixGPSModel(m->GPSModel);
    int fw = firmwareIndex(m);
    if (fw >= 0) {
        const char *file = fw == 0 ? kDioFile : kDio2VbcFile;
        // When the version check asks for an update, boards at v1.0, v1.1 or v1.2 also get a note
        // that is shown and, with a log, written to it.
        if (firmwareCheck(item, interactive, log, step, "v1.5", file)) {
            const char *cv = item->CodeVersion;
            if (strcmp(cv, "v1.0") == 0 || strcmp(cv, "v1.1") == 0 || strcmp(cv, "v1.2") == 0) {
                notifyf(QEM_NOTIFY_TYPE(QEM_ICON_ERROR, QEM_BUTTONS_OK), msg("TEXT_DIOFIRMUPGRADENOTE"), kDioFile,
                        kDio2VbcFile);
                if (log != nullptr) {
                    fprintf(log, msg("TEXT_DIOFIRMUPGRADENOTE"), kDioFile, kDio2VbcFile);
                    fputs("\n\n", log);
                }
            }
        }
    }
    if (!finishKIVLoad(item, comm, interactive, m->BadCharData, valid, &m->ECN)) return 0;
    spec(item);
    return 1;
}

HARD_OP(MS_DIO, ResetInAvail)(_genhard *item) {
    setAvail(item, true, false);
    return 1;
}

HARD_OP(MS_DIO, ResetOutAvail)(_genhard *item) {
    setAvail(item, false, true);
    return 1;
}

HARD_OP(MS_DIO, Compare)(_genhard *a, _genhard *b) {
    _diomod *ma = dio(a), *mb = dio(b);
    // Copies the banks, the Dravon settings and, once the GPS models match, the clock flag from a
    // into b, so these never cause a mismatch. b is changed even when the result is 0.
    copyBanks(a, b);
    mb->MDIActive = ma->MDIActive;
    mb->MDIDecimate = ma->MDIDecimate;
    mb->MDIDelay = ma->MDIDelay;
    if (strncmp(ma->GPSModel, mb->GPSModel, sizeof ma->GPSModel) != 0) return 0;
    mb->GPSClockActive = ma->GPSClockActive;
    // The remaining fields must match: edition, bad-data flag, ECN list and firmware type.
    return ma->Lite == mb->Lite && ma->BadCharData == mb->BadCharData && CompareECNInfo(&ma->ECN, &mb->ECN) &&
                   strncmp(ma->FirmwareType, mb->FirmwareType, sizeof ma->FirmwareType) == 0
               ? 1
               : 0;
}

HARD_OP(MS_DIO, ECNInfo)(_genhard *item, _ecninfo **out) {
    *out = &dio(item)->ECN;
    return 1;
}

HARD_OP(MS_DIO, CopyConfig)(_genhard *item, _genhard *dest, int rateChanged) {
    _diomod *m = dio(item), *d = dio(dest);
    copyBanks(item, dest);
    // When the rate changed, dest gets the decimate and delay of a fresh Init for its own master
    // rate instead of the source's values.
    if (rateChanged) {
        d->MDIDecimate = 2;
        d->MDIDelay = defaultDelay(dest);
    } else {
        d->MDIDecimate = m->MDIDecimate;
        d->MDIDelay = m->MDIDelay;
    }
    d->MDIActive = m->MDIActive;
    d->GPSClockActive = m->GPSClockActive;
    return 1;
}

HARD_OP(MS_DIO, Chk4Run)(_genhard *item) {
    // Stops at the first failing group, so the owner sees one problem at a time.
    if (!gpsChecks(item, true)) return 0;
    if (!vehBusChecks(item, true)) return 0;
    return pulseCounterCheck(item, true);
}

HARD_OP(MS_DIO, ChkLoadX)(_genhard *item) {
    // Both checks run even when the first fails, so every finding reaches the setup log.
    int a = vehBusChecks(item, false);
    int b = pulseCounterCheck(item, false);
    return a && b ? 1 : 0;
}

HARD_OP(MS_DIO, BldSpecStr)(_genhard *item) {
    spec(item);
    return 1;
}

// The names of the checks that the virtual modules and the channel library share.
// With an owner the findings are shown, without one they go to the setup log.
QEM_CAPI int32_t DIOChkClockInterfaces(HWND owner, _genhard *item) { return gpsChecks(item, owner != nullptr); }
// A bank of 0 or more checks only that bank; a negative value checks all of them.
QEM_CAPI int32_t DIOChkVehBusBanks(HWND owner, int bank, _genhard *item) {
    return vehBusChecks(item, owner != nullptr, bank);
}
QEM_CAPI int32_t DIOChkPulseCounterBanks(HWND owner, int bank, _genhard *item) {
    return pulseCounterCheck(item, owner != nullptr, bank);
}
