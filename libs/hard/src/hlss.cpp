// The smart-module high level board and its smart module list: one smart module record
// per channel, in setup sections of their own, read from the device in a combined query.
#include <string>

#include "ops.h"
#include "qemlists.h"
#include "qemrecent.h"

using namespace hard;

namespace {

// The index of a name here is the smart type kept in SmartType and written as SmartType_n; Load
// maps the name back by searching this table, and a name it does not find gives 0, "None".
const char *const kSmartTypes[6] = {"None", "Full Bridge", "Half Bridge", "Quarter Bridge", "Universal Bridge",
                                    "Isolated Thermocouple"};
// The highest valid smart type and the last index of kSmartTypes; KIVLoad_1 treats any larger type
// word as a broken reply.
constexpr int kMaxSmartType = 5;
// A data line longer than this is cut to this many characters before it is split at its '='.
constexpr int kLinePart = 512;

_hlssmod *hlss(_genhard *item) { return static_cast<_hlssmod *>(item->ModRec); }
// A lite board uses 4 channels and any other 16; the 16-entry arrays are still cleared in full, so
// unused channels stay empty.
int channelsOf(const _hlssmod *m) { return m->Lite ? 4 : 16; }

// Refreshes Lite from isLite before marking channels, so channelsOf is current; the list is
// allocated only once. For a lite board entries 0-3 become 1 and entries 4-15 become 0.
void buildAvail(_genhard *item) {
    hlss(item)->Lite = isLite(item) ? 1 : 0;
    if (item->Avail == nullptr) item->Avail = newAvail(16, 0);
    for (int i = 0; i < 16; ++i) item->Avail[i] = (i < channelsOf(hlss(item))) ? 1 : 0;
}

// Accepts null, so an empty channel can be cleared; both key/value lists are destroyed before the
// record itself is freed.
void freeSmart(_smartmod *s) {
    if (s == nullptr) return;
    KeyValueListDest(&s->CharData);
    KeyValueListDest(&s->UserData);
    free(s);
}

// Leaves the channel empty with type 0, so calling it again on the same channel does nothing
// harmful.
void clearChannel(_hlssmod *m, int c) {
    freeSmart(m->Smart[c]);
    m->Smart[c] = nullptr;
    m->SmartType[c] = 0;
}

// A pair that a setup file cannot carry: a line end, or a "[..." key with a "...]" value,
// which would read back as a section line.
bool unsafePair(const char *key, const char *value) {
    // Example: key "[A" with value "B]" would be written as the line "[A=B]", which would read
    // back as a section header.
    if (strpbrk(key, "\r\n") != nullptr || strpbrk(value, "\r\n") != nullptr) return true;
    size_t vl = strlen(value);
    return key[0] == '[' && vl != 0 && value[vl - 1] == ']';
}

// Empty or unsafe pairs are dropped; "UI_" keys go to UserData only when ValidSMPassThruKeyword
// accepts them, and every other key goes to CharData.
void addPair(_smartmod *s, const char *key, const char *value, HWND owner, TSharedGlobal *shared,
             const char *section) {
    if (key[0] == '\0' || unsafePair(key, value)) return;
    if (strncmp(key, "UI_", 3) == 0) {
        if (ValidSMPassThruKeyword(owner, key, shared, section)) KeyValueListAdd(&s->UserData, key, value);
    } else {
        KeyValueListAdd(&s->CharData, key, value);
    }
}

// The module's data text: lines ended by "\n"; a last line without one is dropped.
void parseDataText(_smartmod *s, const char *text) {
    // Example: "a=1\r\nb=2" adds a=1 and drops "b=2" because no '\n' follows it. A line without
    // '=' is skipped, and "x=y=z" gives key "x" with value "y=z".
    const char *p = text;
    while (*p != '\0') {
        const char *end = strchr(p, '\n');
        if (end == nullptr) break;
        std::string line(p, static_cast<size_t>(end - p));
        if (line.size() > kLinePart) line.resize(kLinePart);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        size_t eq = line.find('=');
        if (eq != std::string::npos) {
            std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            addPair(s, key.c_str(), value.c_str(), QEM_OWNER_DEFAULT, nullptr, nullptr);
        }
        // Skips every following '\r' and '\n', so blank lines never reach the parser.
        p = end + 1;
        while (*p == '\r' || *p == '\n') ++p;
    }
}

// Counts all 16 channels, not only the first channelsOf, which is safe because channels beyond
// that are always kept empty.
int countSmart(const _hlssmod *m) {
    int n = 0;
    for (int c = 0; c < 16; ++c)
        if (m->Smart[c] != nullptr) ++n;
    return n;
}

// Rebuilt from an empty text: with 3 ECNs and two modules it is "ECNs=3", then whatever
// specBadChar adds, then " [Smart Chs=2]".
void spec(_genhard *item) {
    _hlssmod *m = hlss(item);
    item->SpecText[0] = '\0';
    specf(item, "ECNs=%lu", static_cast<unsigned long>(m->ECN.Count));
    specBadChar(item, m->BadCharData);
    int n = countSmart(m);
    if (n > 0) specf(item, " [Smart Chs=%ld]", static_cast<long>(n));
}

// Types 1-4 need a serial that parses as a bridge serial and type 5 one that parses as an isolated
// thermocouple serial; type 0 or any other type fails, so Load keeps no module without a known
// type.
bool serialValid(int type, const char *serial) {
    if (type >= 1 && type <= 4) {
        int32_t bridge = 0, updown = 0;
        float r = 0;
        return ParseSmartBridgeSN(serial, &bridge, &updown, &r) != 0;
    }
    if (type == 5) return ParseSmartIsoTCSN(serial) != 0;
    return false;
}

// Any nonzero result of KeyValueListCompare is taken to mean the two lists are equal.
bool listsEqual(_ptrList *a, _ptrList *b) { return KeyValueListCompare(a, b) != 0; }

} // namespace

// The zeroed record starts with every channel empty and of type 0; the availability list is built
// later, by Load or KIVLoad_1.
HARD_OP(MS_HLSS, Init)(_genhard *item) {
    item->ModRec = calloc(1, sizeof(_hlssmod));
    item->SpecText = newSpec();
    return 1;
}

// The smart module records are freed first, while the record that points to them still exists, and
// then freeBoard frees the record itself.
HARD_OP(MS_HLSS, Destroy)(_genhard *item) {
    if (_hlssmod *m = hlss(item))
        for (int c = 0; c < 16; ++c) clearChannel(m, c);
    return freeBoard(item);
}

// buildAvail runs first so that channelsOf uses the current Lite flag; all 16 channels are then
// cleared, but only the board's own channels are read.
HARD_OP(MS_HLSS, Load)(_genhard *item, TQEMReadProfileState *s) {
    _hlssmod *m = hlss(item);
    buildAvail(item);
    LoadECNInfo(item, &m->ECN, s);
    m->BadCharData = readLong(item, s, "BadCharData", "0") != 0 ? 1 : 0;
    for (int c = 0; c < 16; ++c) clearChannel(m, c);
    for (int c = 0; c < channelsOf(m); ++c) {
        char key[40], typeKey[40];
        snprintf(key, sizeof key, "SmartIndex_%d", c + 1);
        long index = readLong(item, s, key, "0");
        // An index of 0 or less, or a missing key, means the channel holds no module.
        if (index <= 0) continue;
        snprintf(typeKey, sizeof typeKey, "SmartType_%d", c + 1);
        char typeName[32];
        readKey(item, s, typeKey, "", typeName, sizeof typeName);
        int type = 0;
        // The loop does not stop at a match, so the last matching name wins; a name that matches
        // nothing leaves type 0, which serialValid then rejects.
        for (int t = 0; t <= kMaxSmartType; ++t)
            if (strcmp(typeName, kSmartTypes[t]) == 0) type = t;
        char section[40], serial[32];
        snprintf(section, sizeof section, "SmartItem_%ld", index);
        GetQEMProfileString(section, "SN", "", serial, sizeof serial, s);
        // A bad serial is logged against this item's SmartType key, and the channel stays empty.
        if (!serialValid(type, serial)) {
            LogQEMSetupEntry(item->Shared, msg("TEXT_BAD_SMARTMOD_SN"), QEM_LOG_ERROR, item->Section, typeKey);
            continue;
        }
        auto *sm = static_cast<_smartmod *>(calloc(1, sizeof(_smartmod)));
        snprintf(sm->SerialNum, sizeof sm->SerialNum, "%s", serial);
        GetQEMProfileString(section, "Code", "", sm->CodeVersion, sizeof sm->CodeVersion, s);
        _strList *keys = nullptr, *values = nullptr;
        GetQEMProfileSection(section, s, &keys, &values);
        // Keys and values are walked in step, stopping at the end of the shorter list; the four
        // keys that Save writes itself are not copied into the lists.
        for (_strList *k = keys, *v = values; k != nullptr && v != nullptr; k = k->next, v = v->next) {
            if (strcmp(k->text, "SN") == 0 || strcmp(k->text, "Code") == 0 || strcmp(k->text, "NodeName") == 0 ||
                strcmp(k->text, "Connector") == 0)
                continue;
            // A pair whose "key=value" line plus its terminator would reach 256 bytes is dropped:
            // a 10-character key with a 244-character value gives 256, which is skipped.
            if (strlen(k->text) + strlen(v->text) + 2 >= 256) continue;
            addPair(sm, k->text, v->text, nullptr, item->Shared, section);
        }
        // The type and record are stored only once the module has passed every check.
        m->SmartType[c] = type;
        m->Smart[c] = sm;
    }
    spec(item);
    return 1;
}

// count is a running counter shared by every item that is saved, and each saved channel takes
// index count+1 and then raises it. With count 4 the channel goes to SmartItem_5 and count becomes
// 5, which keeps section names distinct across boards.
HARD_OP(MS_HLSS, Save)(_genhard *item, int32_t *count, TQEMWriteProfileState *s) {
    _hlssmod *m = hlss(item);
    SaveECNInfo(item, &m->ECN, s);
    writeKeyf(item, s, "BadCharData", "%d", m->BadCharData);
    for (int c = 0; c < channelsOf(m); ++c) {
        // A channel with no module writes no SmartIndex key, so Load reads the default "0" and
        // leaves it empty.
        if (m->SmartType[c] == 0 || m->Smart[c] == nullptr) continue;
        const _smartmod *sm = m->Smart[c];
        long index = static_cast<long>(*count) + 1;
        char key[40], section[40], connector[KIV_CONNID_SIZE] = "";
        snprintf(key, sizeof key, "SmartIndex_%d", c + 1);
        writeKeyf(item, s, key, "%ld", index);
        snprintf(key, sizeof key, "SmartType_%d", c + 1);
        writeKey(item, s, key, tableName(kSmartTypes, 6, m->SmartType[c]));
        snprintf(section, sizeof section, "SmartItem_%ld", index);
        // NodeName and Connector are only written out; Load skips both of them when it reads the
        // section back.
        WriteQEMProfileString(section, "NodeName", item->NodeName, s);
        FormHlssConnID(item->BoardID, c, connector);
        WriteQEMProfileString(section, "Connector", connector, s);
        WriteQEMProfileString(section, "SN", sm->SerialNum, s);
        WriteQEMProfileString(section, "Code", sm->CodeVersion, s);
        // CharData and UserData share one section; on Load, addPair sends the "UI_" keys back to
        // UserData.
        for (_ptrList *lists[2] = {sm->CharData, sm->UserData}; _ptrList *l : lists)
            for (_ptrList *p = l; p != nullptr; p = p->next) {
                auto *kv = static_cast<_keyvalue *>(p->data);
                if (!unsafePair(kv->key, kv->value)) WriteQEMProfileString(section, kv->key, kv->value, s);
            }
        ++*count;
    }
    return 1;
}

// "Char Data Valid" shows the inverse of BadCharData.
HARD_OP(MS_HLSS, FilList)(_genhard *item, FILE *f) {
    _hlssmod *m = hlss(item);
    FilListECNInfo(&m->ECN, f);
    fprintf(f, "    Char Data Valid   = %s\n", m->BadCharData ? "No" : "Yes");
    for (int c = 0; c < channelsOf(m); ++c) {
        const _smartmod *sm = m->Smart[c];
        if (sm == nullptr) continue;
        fprintf(f, "    Ch%02d Smart Type   = %s\n", c + 1, tableName(kSmartTypes, 6, m->SmartType[c]));
        fprintf(f, "     Smart Module SN  = %s\n", sm->SerialNum);
        fprintf(f, "     Smart Module CV  = %s\n", sm->CodeVersion);
        fputs("     *** UserData Start\n", f);
        for (_ptrList *lists[2] = {sm->CharData, sm->UserData}; _ptrList *l : lists)
            for (_ptrList *p = l; p != nullptr; p = p->next) {
                auto *kv = static_cast<_keyvalue *>(p->data);
                fprintf(f, "     %s = %s\n", kv->key, kv->value);
            }
        fputs("     *** UserData End\n", f);
    }
    return 1;
}

HARD_OP(MS_HLSS, TabDelList)(_genhard *item, FILE *f) {
    FilTabDelECNInfo(&hlss(item)->ECN, f);
    return 1;
}

// Reply order: a bad-data word, a valid word, then for each channel a type word; a nonzero type is
// followed by the serial text, the code text, a signed length and length+1 bytes of data text.
HARD_OP(MS_HLSS, KIVLoad_1)(_genhard *item, MiStCommObject *comm, int interactive) {
    CMStackIoLink *l = link(comm);
    if (l == nullptr) return 0;
    _hlssmod *m = hlss(item);
    buildAvail(item);
    uint16_t bad = l->readWord();
    uint16_t valid = l->readWord();
    if (l->Error()) return readFailed(comm);
    // Channels are cleared only after both header words have been read without error.
    for (int c = 0; c < 16; ++c) clearChannel(m, c);
    for (int c = 0; c < channelsOf(m); ++c) {
        uint16_t type = l->readWord();
        if (l->Error()) return readFailed(comm);
        if (type == 0) continue;
        // The name table has six entries: a type beyond it is a broken reply.
        if (type > kMaxSmartType) return readFailed(comm);
        auto *sm = static_cast<_smartmod *>(calloc(1, sizeof(_smartmod)));
        // The record is attached before its fields are read, so if a later read fails the partial
        // record stays in the channel until the next clear or Destroy frees it.
        m->Smart[c] = sm;
        m->SmartType[c] = type;
        readText(l, sm->SerialNum, sizeof sm->SerialNum);
        readText(l, sm->CodeVersion, sizeof sm->CodeVersion);
        // The length is read as a signed word, and a negative value fails the query. A length of
        // 10 gives an 11-byte zeroed buffer and a read of 11 bytes.
        int16_t length = static_cast<int16_t>(l->readWord());
        if (l->Error() || length < 0) return readFailed(comm);
        std::string text(static_cast<size_t>(length) + 1, '\0');
        l->readString(text.data(), static_cast<uint32_t>(length) + 1);
        if (l->Error()) return readFailed(comm);
        parseDataText(sm, text.c_str());
    }
    // BadCharData changes only after every channel has been read.
    m->BadCharData = bad != 0 ? 1 : 0;
    if (m->BadCharData && interactive)
        notifyf(QEM_NOTIFY_TYPE(QEM_ICON_ERROR, QEM_BUTTONS_OK), msg("TEXT_BADCHARDATA"), item->SerialNum);
    // A zero valid word returns 0 whether or not the message is shown.
    if (valid != 0) return 1;
    if (interactive)
        notifyf(QEM_NOTIFY_TYPE(QEM_ICON_ERROR, QEM_BUTTONS_OK), msg("TEXT_BADRAMDISKSLOT"), item->SerialNum);
    return 0;
}

// The second half of the query reads the ECN list; the spec string is rebuilt only when that read
// succeeds.
HARD_OP(MS_HLSS, KIVLoad_2)(_genhard *item, MiStCommObject *comm, int interactive) {
    if (!KIVLoadECNInfo(comm, item, interactive, &hlss(item)->ECN)) return 0;
    spec(item);
    return 1;
}

// Restores the channel pattern set by buildAvail, using the stored Lite flag; it does nothing
// before a list exists.
HARD_OP(MS_HLSS, ResetInAvail)(_genhard *item) {
    if (item->Avail != nullptr)
        for (int i = 0; i < 16; ++i) item->Avail[i] = i < channelsOf(hlss(item)) ? 1 : 0;
    return 1;
}

HARD_OP(MS_HLSS, ResetOutAvail)(_genhard *) { return 1; }

// Stops at the first channel that differs. replaced is set to 1 only when both channels hold
// modules of the same type whose serials differ; BadCharData and the ECN lists are compared last.
HARD_OP(MS_HLSS, Compare)(_genhard *a, _genhard *b, int32_t *replaced) {
    _hlssmod *ma = hlss(a), *mb = hlss(b);
    if (replaced != nullptr) *replaced = 0;
    for (int c = 0; c < 16; ++c) {
        if (ma->SmartType[c] != mb->SmartType[c]) return 0;
        const _smartmod *sa = ma->Smart[c], *sb = mb->Smart[c];
        if (sa == nullptr && sb == nullptr) continue;
        if (sa == nullptr || sb == nullptr) return 0;
        if (strcmp(sa->SerialNum, sb->SerialNum) != 0) {
            if (replaced != nullptr) *replaced = 1;
            return 0;
        }
        if (strcmp(sa->CodeVersion, sb->CodeVersion) != 0 || !listsEqual(sa->CharData, sb->CharData) ||
            !listsEqual(sa->UserData, sb->UserData))
            return 0;
    }
    return ma->BadCharData == mb->BadCharData && CompareECNInfo(&ma->ECN, &mb->ECN) ? 1 : 0;
}

// The pointer points into the record and stays valid until Destroy frees it.
HARD_OP(MS_HLSS, ECNInfo)(_genhard *item, _ecninfo **out) {
    *out = &hlss(item)->ECN;
    return 1;
}
HARD_OP(MS_HLSS, Chk4Run)(_genhard *) { return 1; }
HARD_OP(MS_HLSS, ChkLoadX)(_genhard *) { return 1; }
