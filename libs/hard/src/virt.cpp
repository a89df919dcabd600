// The virtual hardware modules: six prefixes on one implementation, their interface
// lists and the bank module's parent check.
#include "ops.h"
#include "qemlists.h"
#include "qemlookup.h"
#include "qem_filters.h"
#include "qemrecent.h"

using namespace hard;

namespace {

// Bounds of what a setup file may ask for; beyond them the key is refused.
constexpr long kMaxInterfaces = 64;
// A NumDataBases_i count that is negative or above 1024 is logged and treated as 0. This bounds
// the checksum array vLoad allocates.
constexpr long kMaxDataBases = 1024;

// These two-entry tables are indexed through tableName by VBMConnIdx, WordLenType and InputType.
const char *const kHalfNames[2] = {"1-4", "5-8"};
const char *const kWordLenNames[2] = {"Variable", "12 Bit"};
const char *const kInputModeNames[2] = {"TTL", "RS422"};

_virtmod *vm(_genhard *item) { return static_cast<_virtmod *>(item->ModRec); }
// A virtual item's Avail holds a TVirtAvail placed there by vInit, not an int32_t array. This cast
// undoes vInit's cast, so it only suits items set up by vInit.
TVirtAvail *va(_genhard *item) { return reinterpret_cast<TVirtAvail *>(item->Avail); }

// Kinds 1, 4 and 6 carry passive mode, query rate, source address and baud per interface. Kind 2
// carries _catpcmsettings instead.
bool busKind(int kind) { return kind == 1 || kind == 4 || kind == 6; }
bool hasBaud(const char *name) { return strcmp(name, "CAN") == 0 || strcmp(name, "PWM") == 0; }

// Kind 2 gets 254 channel flags; every other kind gets 128.
int channelsOf(int kind) { return kind == 2 ? 254 : 128; }

} // namespace

// ---- the interface list ----

namespace {
_hardinterface *newInterface(int kind, const char *name) {
    auto *e = static_cast<_hardinterface *>(calloc(1, sizeof(_hardinterface)));
    // A null name becomes an empty one, and snprintf cuts long names to fit Name.
    snprintf(e->Name, sizeof e->Name, "%s", name != nullptr ? name : "");
    if (busKind(kind)) {
        e->Passive = 1;
        // Only CAN and PWM entries own a float baud in Settings: 400000 for CAN and 41600 for PWM.
        // vLoad then overwrites these from the BaudRate key.
        if (hasBaud(e->Name)) {
            auto *baud = static_cast<float *>(malloc(sizeof(float)));
            *baud = strcmp(e->Name, "CAN") == 0 ? 400000.0f : 41600.0f;
            e->Settings = baud;
        }
    } else if (kind == 2) {
        // Kind 2 entries get a zeroed _catpcmsettings block.
        e->Settings = calloc(1, sizeof(_catpcmsettings));
    }
    return e;
}
} // namespace

// A new entry for the data base folder, appended to the list.
QEM_CAPI _virtiface *AddVirtHardInterface(int kind, _ptrList **list, const _virtdb *definition) {
    // A null definition returns null and adds nothing. A null list only skips the append.
    if (definition == nullptr) return nullptr;
    _hardinterface *e = newInterface(kind, definition->Name);
    if (list != nullptr) PtrListAdd(list, e);
    return e;
}

// Both the data base folders of a kind and the interface entries begin with their
// 16-byte name, so one lookup serves both lists.
QEM_CAPI void *FindNamedListEntry(_ptrList *list, const char *name) {
    if (name == nullptr) return nullptr;
    for (_ptrList *p = list; p != nullptr; p = p->next) {
        const char *entry = static_cast<const char *>(p->data);
        // Returns the first entry in list order whose first 16 bytes match. Null entries are
        // skipped.
        if (entry != nullptr && strncmp(entry, name, 16) == 0) return p->data;
    }
    return nullptr;
}

QEM_CAPI int FindNamedListPosition(_ptrList *list, const char *name) {
    // Returns the zero-based index of the first entry whose whole Name equals name, or -1.
    // Example: finding VPW in the list CAN, VPW yields 1.
    int i = 0;
    for (_ptrList *p = list; p != nullptr; p = p->next, ++i) {
        auto *e = static_cast<_hardinterface *>(p->data);
        if (e != nullptr && strcmp(e->Name, name) == 0) return i;
    }
    return -1;
}

QEM_CAPI void FreeVirtHardInterface(_hardinterface *e) {
    // Releases the data base names, checksum array and settings block the entry owns, then the
    // entry itself.
    if (e == nullptr) return;
    TStrListDest(&e->DBs);
    free(e->Checksums);
    free(e->Settings);
    free(e);
}

QEM_CAPI void FreeVirtHardInterfaceList(_ptrList **list) {
    // Frees each entry, then the list nodes, and leaves *list null so it can be filled again at
    // once, as vLoad does.
    if (list == nullptr) return;
    for (_ptrList *p = *list; p != nullptr; p = p->next) FreeVirtHardInterface(static_cast<_hardinterface *>(p->data));
    PtrListDest(list);
    *list = nullptr;
}

// The settings' size follows the kind and the name, which both entries share.
QEM_CAPI void CopyVirtHardInterface(int kind, const _hardinterface *src, _hardinterface *dest) {
    // dest's own buffers are released first, so dest must hold valid or null pointers, as a
    // calloc'd entry does. After the struct copy, the three owned pointers are set to null so dest
    // does not share src's buffers. Each one is then rebuilt as dest's own copy.
    TStrListDest(&dest->DBs);
    free(dest->Checksums);
    free(dest->Settings);
    *dest = *src;
    dest->DBs = nullptr;
    dest->Checksums = nullptr;
    dest->Settings = nullptr;
    for (_tstrList *s = src->DBs; s != nullptr; s = s->next) TStrListAdd(&dest->DBs, s->text);
    // Checksums are copied for NumDBs slots only.
    if (src->Checksums != nullptr && src->NumDBs > 0) {
        size_t n = sizeof(uint32_t) * static_cast<size_t>(src->NumDBs);
        dest->Checksums = static_cast<uint32_t *>(malloc(n));
        memcpy(dest->Checksums, src->Checksums, n);
    }
    if (src->Settings != nullptr) {
        // The kind argument decides the size: kind 2 copies a _catpcmsettings, and every other
        // kind copies one float.
        size_t n = kind == 2 ? sizeof(_catpcmsettings) : sizeof(float);
        dest->Settings = malloc(n);
        memcpy(dest->Settings, src->Settings, n);
    }
}

QEM_CAPI void CopyVirtHardInterfaceList(int kind, _ptrList *src, _ptrList **dest) {
    for (_ptrList *p = src; p != nullptr; p = p->next) {
        // Each copy starts zeroed so CopyVirtHardInterface frees only null pointers. Copies are
        // appended, so entries already in dest are kept.
        auto *e = static_cast<_hardinterface *>(calloc(1, sizeof(_hardinterface)));
        CopyVirtHardInterface(kind, static_cast<_hardinterface *>(p->data), e);
        PtrListAdd(dest, e);
    }
}

// ---- the shared implementation ----

namespace {

void buildSpec(_genhard *item) {
    _virtmod *m = vm(item);
    item->SpecText[0] = '\0';
    // For kind 1 with one CAN interface, ECN count 3, no address override and baud 500000, the
    // text becomes "ECNs=3 [CAN : Baud=500000]".
    specf(item, "ECNs=%lu [", static_cast<unsigned long>(m->ECN.Count));
    // 'A' plus VBMBankIdx turns the bank index into a letter, so index 1 gives B.
    if (m->KindCode == 6)
        specf(item, "%s-%s Bank %c:%s] [", m->VBMHardParentID, m->VBMHardInterface, 'A' + m->VBMBankIdx,
              tableName(kHalfNames, 2, m->VBMConnIdx));
    // With no interfaces the text ends with "Not Configured]" and the per-interface part is
    // skipped.
    if (m->Interfaces == nullptr) {
        specf(item, "Not Configured]");
        return;
    }
    int n = 0;
    for (_ptrList *p = m->Interfaces; p != nullptr; p = p->next, ++n)
        specf(item, "%s%s", n != 0 ? ":" : "", static_cast<_hardinterface *>(p->data)->Name);
    // Extra details are added only when exactly one interface is configured.
    if (n == 1) {
        auto *e = static_cast<_hardinterface *>(m->Interfaces->data);
        if (busKind(m->KindCode)) {
            if (e->SrcAddrOverride) specf(item, " : Addr=0x%02hX", static_cast<unsigned short>(e->SrcAddr));
            if (hasBaud(e->Name) && e->Settings != nullptr)
                specf(item, " : Baud=%g", static_cast<double>(*static_cast<float *>(e->Settings)));
        } else if (m->KindCode == 2 && e->Settings != nullptr) {
            auto *s = static_cast<_catpcmsettings *>(e->Settings);
            specf(item, " %s:%s", tableName(kWordLenNames, 2, s->WordLenType),
                  tableName(kInputModeNames, 2, s->InputType));
        }
        // Kinds 2 and 3 also name the data base when their single interface has exactly one.
        if ((m->KindCode == 2 || m->KindCode == 3) && e->NumDBs == 1 && e->DBs != nullptr)
            specf(item, " <%s>", e->DBs->text);
    }
    specf(item, "]");
}

int vInit(int kind, _genhard *item) {
    // KindCode chooses which branches every shared function below takes. The TVirtAvail holds
    // channelsOf(kind) flags and is stored in Avail by cast, which va reverses.
    auto *m = static_cast<_virtmod *>(calloc(1, sizeof(_virtmod)));
    item->ModRec = m;
    item->SpecText = newSpec();
    auto *a = static_cast<TVirtAvail *>(calloc(1, sizeof(TVirtAvail)));
    a->NumChans = channelsOf(kind);
    a->Free = newAvail(a->NumChans, 1);
    a->MsgFree = 1;
    item->Avail = reinterpret_cast<int32_t *>(a);
    InitECNInfo(&m->ECN);
    m->KindCode = kind;
    return 1;
}

int vCopy(_genhard *item, _genhard *dest) {
    _virtmod *m = vm(item);
    auto *d = static_cast<_virtmod *>(malloc(sizeof(_virtmod)));
    *d = *m;
    d->Interfaces = nullptr;
    CopyVirtHardInterfaceList(m->KindCode, m->Interfaces, &d->Interfaces);
    dest->ModRec = d;
    dest->SpecText = newSpec();
    memcpy(dest->SpecText, item->SpecText, QEM_SPEC_SIZE);
    TVirtAvail *a = va(item);
    auto *b = static_cast<TVirtAvail *>(calloc(1, sizeof(TVirtAvail)));
    // Free is copied for NumChans entries. With no source Avail, dest gets a zeroed TVirtAvail
    // with no channels.
    if (a != nullptr) {
        b->NumChans = a->NumChans;
        b->MsgFree = a->MsgFree;
        b->Free = newAvail(a->NumChans, 0);
        memcpy(b->Free, a->Free, sizeof(int32_t) * static_cast<size_t>(a->NumChans));
    }
    dest->Avail = reinterpret_cast<int32_t *>(b);
    return 1;
}

int vDestroy(_genhard *item) {
    // The interface list and the Free array are released here before freeBoard handles the item.
    if (_virtmod *m = vm(item)) FreeVirtHardInterfaceList(&m->Interfaces);
    if (TVirtAvail *a = va(item)) free(a->Free);
    return freeBoard(item);
}

void logRefused(_genhard *item, const char *key, long limit) {
    char text[256];
    // The message text is used as a format that receives the limit.
    snprintf(text, sizeof text, msg("TEXT_VIRT_COUNT_REFUSED"), limit);
    LogQEMSetupEntry(item->Shared, text, QEM_LOG_ERROR, item->Section, key);
}

int vLoad(_genhard *item, TQEMReadProfileState *s) {
    _virtmod *m = vm(item);
    // Old interfaces are freed first, so loading twice does not duplicate entries. NumInterfaces
    // stays 0 until the loop completes.
    FreeVirtHardInterfaceList(&m->Interfaces);
    m->NumInterfaces = 0;
    LoadECNInfo(item, &m->ECN, s);
    if (m->KindCode == 6) {
        readKey(item, s, "VBM_HardInterface", "", m->VBMHardInterface, sizeof m->VBMHardInterface);
        readKey(item, s, "VBM_HardParentID", "", m->VBMHardParentID, sizeof m->VBMHardParentID);
        m->VBMBankIdx = static_cast<int16_t>(readLong(item, s, "VBM_BankIdx", "0"));
        m->VBMConnIdx = static_cast<int16_t>(readLong(item, s, "VBM_ConnIdx", "0"));
    }
    long count = readLong(item, s, "NumHardInterfaces", "0");
    // A count outside 0..64 is logged and treated as 0, which leaves the item "Not Configured".
    // Keys are numbered from 1: HardInterface_i, NumDataBases_i, then DataBase_i_j and
    // DBChecksum_i_j.
    if (count < 0 || count > kMaxInterfaces) {
        logRefused(item, "NumHardInterfaces", kMaxInterfaces);
        count = 0;
    }
    for (long i = 1; i <= count; ++i) {
        char key[64], name[16];
        snprintf(key, sizeof key, "HardInterface_%ld", i);
        readKey(item, s, key, "", name, sizeof name);
        _hardinterface *e = newInterface(m->KindCode, name);
        snprintf(key, sizeof key, "NumDataBases_%ld", i);
        long dbs = readLong(item, s, key, "0");
        if (dbs < 0 || dbs > kMaxDataBases) {
            logRefused(item, key, kMaxDataBases);
            dbs = 0;
        }
        e->NumDBs = static_cast<int32_t>(dbs);
        // There is one checksum slot per data base. Checksums are stored as hex text, so "A0"
        // reads as 160.
        if (dbs > 0) e->Checksums = static_cast<uint32_t *>(calloc(static_cast<size_t>(dbs), sizeof(uint32_t)));
        for (long j = 1; j <= dbs; ++j) {
            char db[64];
            snprintf(key, sizeof key, "DataBase_%ld_%ld", i, j);
            readKey(item, s, key, "", db, sizeof db);
            TStrListAdd(&e->DBs, db);
            snprintf(key, sizeof key, "DBChecksum_%ld_%ld", i, j);
            char text[32];
            readKey(item, s, key, "0", text, sizeof text);
            e->Checksums[j - 1] = static_cast<uint32_t>(strtoul(text, nullptr, 16));
        }
        if (busKind(m->KindCode)) {
            snprintf(key, sizeof key, "PassiveMode_%ld", i);
            // PassiveMode defaults to 1, and QueryRate and SrcAddrOverride default to 0.
            e->Passive = static_cast<int32_t>(readLong(item, s, key, "1"));
            snprintf(key, sizeof key, "QueryRate_%ld", i);
            char text[64];
            readKey(item, s, key, "0", text, sizeof text);
            e->QueryRate = strtof(text, nullptr);
            snprintf(key, sizeof key, "SrcAddrOverride_%ld", i);
            e->SrcAddrOverride = static_cast<uint16_t>(readLong(item, s, key, "0"));
            e->SrcAddr = 0;
            if (e->SrcAddrOverride) {
                snprintf(key, sizeof key, "SourceAddr_%ld", i);
                readKey(item, s, key, "0x0", text, sizeof text);
                // SourceAddr is read only when the override is set. It is parsed as hex and kept
                // to its low 8 bits, so "0x1F3" stores 0xF3.
                e->SrcAddr = static_cast<uint8_t>(strtoul(text, nullptr, 16));
            }
            if (hasBaud(e->Name) && e->Settings != nullptr) {
                snprintf(key, sizeof key, "BaudRate_%ld", i);
                // When the key is missing, CAN defaults to 41670 and PWM to 10400.
                readKey(item, s, key, strcmp(e->Name, "CAN") == 0 ? "41670" : "10400", text, sizeof text);
                *static_cast<float *>(e->Settings) = strtof(text, nullptr);
            }
        } else if (m->KindCode == 2) {
            // newInterface gives every kind 2 entry a Settings block, so these values go straight
            // into it.
            auto *st = static_cast<_catpcmsettings *>(e->Settings);
            snprintf(key, sizeof key, "WordLenType_%ld", i);
            st->WordLenType = static_cast<int16_t>(readLong(item, s, key, "0"));
            snprintf(key, sizeof key, "InputType_%ld", i);
            st->InputType = static_cast<int16_t>(readLong(item, s, key, "0"));
        }
        PtrListAdd(&m->Interfaces, e);
    }
    // The count is stored only after all entries are built, and the spec text is then rebuilt from
    // the loaded list.
    m->NumInterfaces = static_cast<int16_t>(count);
    buildSpec(item);
    return 1;
}

int vSave(_genhard *item, TQEMWriteProfileState *s) {
    _virtmod *m = vm(item);
    SaveECNInfo(item, &m->ECN, s);
    if (m->KindCode == 6) {
        writeKey(item, s, "VBM_HardInterface", m->VBMHardInterface);
        writeKey(item, s, "VBM_HardParentID", m->VBMHardParentID);
        writeKeyf(item, s, "VBM_BankIdx", "%d", m->VBMBankIdx);
        writeKeyf(item, s, "VBM_ConnIdx", "%d", m->VBMConnIdx);
    }
    int n = 0;
    // The counts written come from the lists themselves, not from NumInterfaces or NumDBs, so each
    // saved count matches the entries written after it.
    for (_ptrList *p = m->Interfaces; p != nullptr; p = p->next) ++n;
    writeKeyf(item, s, "NumHardInterfaces", "%d", n);
    int i = 0;
    for (_ptrList *p = m->Interfaces; p != nullptr; p = p->next) {
        auto *e = static_cast<_hardinterface *>(p->data);
        ++i;
        char key[64];
        snprintf(key, sizeof key, "HardInterface_%d", i);
        writeKey(item, s, key, e->Name);
        int dbs = 0;
        for (_tstrList *d = e->DBs; d != nullptr; d = d->next) ++dbs;
        snprintf(key, sizeof key, "NumDataBases_%d", i);
        writeKeyf(item, s, key, "%d", dbs);
        int j = 0;
        for (_tstrList *d = e->DBs; d != nullptr; d = d->next) {
            ++j;
            snprintf(key, sizeof key, "DataBase_%d_%d", i, j);
            writeKey(item, s, key, d->text);
            snprintf(key, sizeof key, "DBChecksum_%d_%d", i, j);
            // A data base with no matching checksum slot is written as 0.
            uint32_t sum = (e->Checksums != nullptr && j <= e->NumDBs) ? e->Checksums[j - 1] : 0;
            // %lX writes upper-case hex without a prefix, which vLoad's base-16 strtoul reads
            // back.
            writeKeyf(item, s, key, "%lX", static_cast<unsigned long>(sum));
        }
        if (busKind(m->KindCode)) {
            snprintf(key, sizeof key, "PassiveMode_%d", i);
            writeKeyf(item, s, key, "%d", e->Passive);
            snprintf(key, sizeof key, "QueryRate_%d", i);
            writeKeyf(item, s, key, "%g", static_cast<double>(e->QueryRate));
            snprintf(key, sizeof key, "SrcAddrOverride_%d", i);
            writeKeyf(item, s, key, "%hu", static_cast<unsigned short>(e->SrcAddrOverride));
            if (e->SrcAddrOverride) {
                snprintf(key, sizeof key, "SourceAddr_%d", i);
                writeKeyf(item, s, key, "0x%02hX", static_cast<unsigned short>(e->SrcAddr));
            }
            if (hasBaud(e->Name) && e->Settings != nullptr) {
                snprintf(key, sizeof key, "BaudRate_%d", i);
                writeKeyf(item, s, key, "%g", static_cast<double>(*static_cast<float *>(e->Settings)));
            }
        } else if (m->KindCode == 2 && e->Settings != nullptr) {
            auto *st = static_cast<_catpcmsettings *>(e->Settings);
            snprintf(key, sizeof key, "WordLenType_%d", i);
            writeKeyf(item, s, key, "%d", st->WordLenType);
            snprintf(key, sizeof key, "InputType_%d", i);
            writeKeyf(item, s, key, "%d", st->InputType);
        }
    }
    return 1;
}

int vFilList(_genhard *item, FILE *f) {
    _virtmod *m = vm(item);
    FilListECNInfo(&m->ECN, f);
    if (m->KindCode == 6) {
        fprintf(f, "    VBM HardIF        = %s\n", m->VBMHardInterface);
        fprintf(f, "    VBM Parent HardID = %s\n", m->VBMHardParentID);
        fprintf(f, "    VBM Bank          = %c\n", 'A' + m->VBMBankIdx);
        // VBMConnIdx is listed through kHalfNames. The second line reuses the "VBM Bank" label.
        fprintf(f, "    VBM Bank          = %s\n", tableName(kHalfNames, 2, m->VBMConnIdx));
    }
    // This prints the stored NumInterfaces, not a count of the list.
    fprintf(f, "    # Hard Interfaces = %hd\n", m->NumInterfaces);
    for (_ptrList *p = m->Interfaces; p != nullptr; p = p->next) {
        auto *e = static_cast<_hardinterface *>(p->data);
        fprintf(f, "    Hard Interface    = %s\n", e->Name);
        fputs("    * Data Bases      = ", f);
        // Data base names are joined with a comma before every name but the first.
        for (_tstrList *d = e->DBs; d != nullptr; d = d->next) fprintf(f, "%s%s", d != e->DBs ? "," : "", d->text);
        fputs("\n", f);
        if (busKind(m->KindCode)) {
            fprintf(f, "    * Passive Mode    = %s\n", e->Passive ? "True" : "False");
            fprintf(f, "    * Query Rate      = %g Hz\n", static_cast<double>(e->QueryRate));
            if (e->SrcAddrOverride)
                fprintf(f, "    * Source Address  = [Override --> 0x%02hX]\n", static_cast<unsigned short>(e->SrcAddr));
            else
                fprintf(f, "    * Source Address  = [Data Base Defined]\n");
            if (hasBaud(e->Name) && e->Settings != nullptr)
                fprintf(f, "    * Baud Rate       = %g\n", static_cast<double>(*static_cast<float *>(e->Settings)));
        } else if (m->KindCode == 2 && e->Settings != nullptr) {
            auto *st = static_cast<_catpcmsettings *>(e->Settings);
            fprintf(f, "    * Word Length     = %s\n", tableName(kWordLenNames, 2, st->WordLenType));
            fprintf(f, "    * Input Mode      = %s\n", tableName(kInputModeNames, 2, st->InputType));
        }
    }
    return 1;
}

int vKIVLoad(_genhard *item, MiStCommObject *comm, int interactive, FILE *log, int *step) {
    CMStackIoLink *l = link(comm);
    if (l == nullptr) return 0;
    _virtmod *m = vm(item);
    // The first word is a validity flag. A value of 0 stops the load, with a notice only when
    // interactive, and returns 0 before the record is touched.
    uint16_t valid = l->readWord();
    if (l->Error()) return readFailed(comm);
    if (valid == 0) {
        if (interactive)
            notifyf(QEM_NOTIFY_TYPE(QEM_ICON_ERROR, QEM_BUTTONS_OK), msg("TEXT_BADRAMDISKSLOT"), item->SerialNum);
        return 0;
    }
    if (m->KindCode == 6) {
        // For kind 6 the interface name, parent ID, bank and half come next. One error check
        // covers all four reads.
        readText(l, m->VBMHardInterface, sizeof m->VBMHardInterface);
        readText(l, m->VBMHardParentID, sizeof m->VBMHardParentID);
        uint16_t bank = l->readWord();
        uint16_t half = l->readWord();
        if (l->Error()) return readFailed(comm);
        const char *required = nullptr, *file = nullptr;
        // The interface name picks the firmware version to require. An unknown name only skips the
        // check, with a notice when interactive, and the load goes on.
        if (strcmp(m->VBMHardInterface, "VPW") == 0) {
            required = "v2.2";
            file = "Vesk/VPW_V2_2.efd";
        } else if (strcmp(m->VBMHardInterface, "CAN") == 0) {
            required = "v2.4";
            file = msg("TEXT_NOFIRMFILEEXISTS");
        } else if (strcmp(m->VBMHardInterface, "J1708") == 0) {
            required = "v2.3";
            file = "Vesk/J1708_V2_3.efd";
        } else if (interactive) {
            notifyf(QEM_NOTIFY_TYPE(QEM_ICON_ERROR, QEM_BUTTONS_OK),
                    "DIO board %s : Unknown Hardware Interface Name <%s> queried! Unable to proceed with firmware "
                    "control version check.",
                    item->BoardID, m->VBMHardInterface);
        }
        if (required != nullptr) firmwareCheck(item, interactive, log, step, required, file);
        // Bank must be 0..2 and half 0..1. The notice is shown even when not interactive, and bad
        // indices are not stored, though the two names already are.
        if (bank > 2 || half > 1) {
            notifyf(QEM_NOTIFY_TYPE(QEM_ICON_ERROR, QEM_BUTTONS_OK),
                    "DIO board %s : Invalid Bank index <%hd> or Connector index <%d> queried!", item->BoardID,
                    static_cast<short>(bank), static_cast<int>(half));
            return 0;
        }
        m->VBMBankIdx = static_cast<int16_t>(bank);
        m->VBMConnIdx = static_cast<int16_t>(half);
    }
    if (!KIVLoadECNInfo(comm, item, interactive, &m->ECN)) return 0;
    if (m->KindCode == 5) {
        // For kind 5, CodeVersion is cut to the text after its last underscore, so "A_B_12"
        // becomes "12". Without an underscore, or with one only as the first character, it is
        // unchanged.
        const char *last = strrchr(item->CodeVersion, '_');
        if (last != nullptr && last != item->CodeVersion) memmove(item->CodeVersion, last + 1, strlen(last + 1) + 1);
    }
    buildSpec(item);
    return 1;
}

int vCompare(_genhard *a, _genhard *b) {
    _virtmod *ma = vm(a), *mb = vm(b);
    // Items of different kinds differ at once. Otherwise b takes a's interfaces, count and spec
    // text before the ECN blocks are compared, so b carries a's configuration whatever the result.
    if (ma->KindCode != mb->KindCode) return 0;
    FreeVirtHardInterfaceList(&mb->Interfaces);
    CopyVirtHardInterfaceList(ma->KindCode, ma->Interfaces, &mb->Interfaces);
    mb->NumInterfaces = ma->NumInterfaces;
    memcpy(b->SpecText, a->SpecText, QEM_SPEC_SIZE);
    return CompareECNInfo(&ma->ECN, &mb->ECN);
}

int vCopyConfig(_genhard *item, _genhard *dest) {
    _virtmod *m = vm(item), *d = vm(dest);
    // For kind 6, config is copied only between items with the same parent ID; a mismatch still
    // returns 1. dest keeps its own ECN and VBM fields.
    if (m->KindCode == 6 && strcmp(m->VBMHardParentID, d->VBMHardParentID) != 0) return 1;
    FreeVirtHardInterfaceList(&d->Interfaces);
    CopyVirtHardInterfaceList(m->KindCode, m->Interfaces, &d->Interfaces);
    d->NumInterfaces = m->NumInterfaces;
    return 1;
}

int vResetIn(_genhard *item) {
    if (TVirtAvail *a = va(item)) {
        // Every channel flag and MsgFree are set back to 1.
        for (int i = 0; i < a->NumChans; ++i) a->Free[i] = 1;
        a->MsgFree = 1;
    }
    return 1;
}

void report(_genhard *item, bool owner, const char *text) {
    // With owner set the finding is shown as a notice box. Otherwise it becomes a warning in the
    // setup log under the key ID.
    if (owner)
        notify(text, QEM_NOTIFY_TYPE(QEM_ICON_INFORMATION, QEM_BUTTONS_OK));
    else
        LogQEMSetupEntry(item->Shared, text, QEM_LOG_WARNING, item->Section, "ID");
}

} // namespace

namespace {
int parentCheck(_genhard *item, bool owner) {
    _virtmod *m = vm(item);
    char text[512];
    // The parent is looked up by VBMHardParentID on the item's node. A missing parent, or one
    // whose firmware reports fewer banks than VBMBankIdx+1, is reported and gives 0. Example: bank
    // index 2 (C) needs at least 3 banks.
    int idx = GetNetHardIDIdx(item->NodeName, m->VBMHardParentID, item->Shared);
    if (idx < 0) {
        snprintf(text, sizeof text, msg("TEXT_NO_DIOVBB_PARENT"), item->BoardID, m->VBMHardParentID);
        report(item, owner, text);
        return 0;
    }
    char name[64] = "";
    int32_t banks = 0;
    GetDIOFirmwareVBB_Banks(item->Shared->HardItems[idx], name, &banks);
    if (banks < m->VBMBankIdx + 1) {
        snprintf(text, sizeof text, msg("TEXT_BAD_DIOVBB_DIOFIRM"), item->BoardID, name, 'A' + m->VBMBankIdx);
        report(item, owner, text);
        return 0;
    }
    return 1;
}
} // namespace

// The Linux desktop always has its main window: the findings are shown.
QEM_CAPI int32_t ChkDioVbbParent(_genhard *item) { return parentCheck(item, true); }

QEM_CAPI int32_t MS_GenVirtBldSpecStr(_genhard *item) {
    buildSpec(item);
    return 1;
}

// Defines the whole exported set for one prefix, each operation forwarding to the shared functions
// with kind K fixed. Only kind 6 runs the parent check. Chk4Run shows a notice and returns the
// check's result, while ChkLoadX logs a warning and always returns 1.
#define VIRT_KIND(P, K)                                                                                                \
    HARD_OP(P, Init)(_genhard * item) { return vInit(K, item); }                                                       \
    HARD_OP(P, Copy)(_genhard * item, _genhard * dest) { return vCopy(item, dest); }                                   \
    HARD_OP(P, Destroy)(_genhard * item) { return vDestroy(item); }                                                    \
    HARD_OP(P, Load)(_genhard * item, TQEMReadProfileState * s) { return vLoad(item, s); }                             \
    HARD_OP(P, Save)(_genhard * item, int32_t *, TQEMWriteProfileState *s) { return vSave(item, s); }                  \
    HARD_OP(P, FilList)(_genhard * item, FILE * f) { return vFilList(item, f); }                                       \
    HARD_OP(P, TabDelList)(_genhard * item, FILE * f) {                                                                \
        FilTabDelECNInfo(&vm(item)->ECN, f);                                                                           \
        return 1;                                                                                                      \
    }                                                                                                                  \
    HARD_OP(P, KIVLoad)(_genhard * item, MiStCommObject * comm, int interactive, FILE *log, int *step) {               \
        return vKIVLoad(item, comm, interactive, log, step);                                                           \
    }                                                                                                                  \
    HARD_OP(P, ResetInAvail)(_genhard * item) { return vResetIn(item); }                                               \
    HARD_OP(P, ResetOutAvail)(_genhard *) { return 1; }                                                                \
    HARD_OP(P, Compare)(_genhard * a, _genhard * b) { return vCompare(a, b); }                                         \
    HARD_OP(P, ECNInfo)(_genhard * item, _ecninfo * *out) {                                                            \
        *out = &vm(item)->ECN;                                                                                         \
        return 1;                                                                                                      \
    }                                                                                                                  \
    HARD_OP(P, CopyConfig)(_genhard * item, _genhard * dest) { return vCopyConfig(item, dest); }                       \
    HARD_OP(P, Chk4Run)(_genhard * item) { return K == 6 ? parentCheck(item, true) : 1; }                             \
    HARD_OP(P, ChkLoadX)(_genhard * item) {                                                                            \
        if (K == 6) parentCheck(item, false);                                                                          \
        return 1;                                                                                                      \
    }

// These numbers become KindCode, the value every branch above tests; for example, MS_DIOVBB is 6.
VIRT_KIND(MS_VBUS, 1)
VIRT_KIND(MS_CATPCM, 2)
VIRT_KIND(MS_CATECM, 3)
VIRT_KIND(MS_MPBSER, 4)
VIRT_KIND(MS_DIOGPS, 5)
VIRT_KIND(MS_DIOVBB, 6)
